#pragma once

#include <QString>

class TRegistry;

// Whose product the tool works for. CompanyName never changes; ProductName starts as the default
// host product and is replaced once by the command line while the print dialog is created.
extern QString CompanyName;
extern QString ProductName;

// The built-in values, for the start-up code and for anyone who has to restore them.
QString DefaultCompanyName();
QString DefaultProductName();

// Opens (creating when missing) HKEY_CURRENT_USER\Software\<CompanyName>\<ProductName> in the
// given accessor, reading both names at the moment of the call. False for a null accessor or when
// the key cannot be opened; never throws.
bool OpenSettingsKey(TRegistry *Registry);

// The product name as one folder name, for the per-user paths built from it: each "/" (which
// would make it several folders) becomes "_", and so does every dot of "." or ".." (which would
// climb out of the maker's folder). The settings key keeps the name exactly as given.
QString ProductFolderName(const QString &Product);
