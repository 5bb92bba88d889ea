#pragma once

#include <QString>

// Per-user folders and the program's own folder.

// The per-user application data folder: $XDG_DATA_HOME, or ~/.local/share when that is unset or
// not absolute. Empty when neither can be told (no home folder). No trailing separator.
QString AppDataBaseFolder();

// The data folder of the current product: AppDataBaseFolder() + "/" + CompanyName + "/" + the
// product's folder name (ProductFolderName) + "/". Empty when there is no base folder.
QString ProductDataFolder();

// ProductDataFolder(), created with its parents when missing. Empty when there is no base folder
// or the folder cannot be created.
QString GetUserDataFolder();

// The folder of the running executable with a trailing separator; the program's data is found
// from it (DataFolder). A host embedding the code, or a test, may point it elsewhere.
QString ExecutableFolder();
void SetExecutableFolder(const QString &Folder); // empty: back to the real one

// The folder of the program's data (Resources/PrintFormats.ini, Resources/Fonts/, Lang/) with a
// trailing separator. An installed program keeps them in "<prefix>/share/orvoprint/" beside
// "<prefix>/bin/"; the build folder keeps them beside the executable. So: ExecutableFolder() +
// "../share/orvoprint/" when that folder holds Resources/ or Lang/, else ExecutableFolder()
// itself. Follows SetExecutableFolder; never depends on the current folder.
QString DataFolder();
