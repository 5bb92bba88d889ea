#pragma once

#include <QString>

// Per-user folders and the program's own folder.

// The per-user application data folder: $XDG_DATA_HOME, or ~/.local/share when that is unset or
// not absolute. Empty when neither can be told (no home folder). No trailing separator.
QString AppDataBaseFolder();

// AppDataBaseFolder() + "/" + CompanyName + "/" + ProductName + "/", created with its parents
// when missing. Empty when there is no base folder or the folder cannot be created.
QString GetUserDataFolder();

// The folder of the running executable with a trailing separator: language files, resources
// and fonts are found beside it. A host embedding the code, or a test, may point it elsewhere.
QString ExecutableFolder();
void SetExecutableFolder(const QString &Folder); // empty: back to the real one
