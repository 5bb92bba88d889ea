#pragma once

#include <QChar>
#include <QString>
#include <QStringList>

// Folder listings in natural order ("img2" before "img10", case and "_" versus blank ignored),
// picture and video extension tests, and the private fonts shipped in the data folder.

// The extension tables: lower case, with the leading dot.
const QStringList &ImageExtensions();
const QStringList &VideoExtensions();

bool IsDigitChar(QChar C); // "0" to "9" only
// How many digits start at the 1-based position Pos of S; 0 beyond the end or on a non-digit.
int DigitRunLength(const QString &S, int Pos);
// -1, 0 or 1: S1 before, equal to or after S2 in natural order.
int NaturalCompare(const QString &S1, const QString &S2);
int NaturalCompareItems(const QStringList &List, int Index1, int Index2);
// Sorts the names in natural order.
void NaturalSort(QStringList &List);

bool IsImageFile(const QString &FileName);
bool IsVideoFile(const QString &FileName);

// Lists the entries of Path (names only), sub-folders into Folders and files into Files, each
// list optional and sorted in natural order; a null Folders puts sub-folders into Files. Limit
// (-1 for none) caps the file names, taken in the file system's order before sorting. The
// picture/video filters look at names only. False, lists untouched, when Path is no folder.
bool ListDirectory(const QString &Path, QStringList *Folders, QStringList *Files, int Limit = -1,
                   bool ImagesOnly = false, bool VideosOnly = false);

// Adds (or with Remove, removes again) the ".ttf" and ".otf" files of Folder as fonts of this
// process only. Files that are no usable font are skipped. Needs the GUI application object.
void RegisterPrivateFonts(const QString &Folder, bool Remove);
// Full paths of the fonts this process has added and not removed yet.
QStringList RegisteredPrivateFonts();

// Start-up step: adds the fonts of "Resources/Fonts/" in the data folder. Shut-down: removes them.
void OrvoFilesUtilsInitialization();
void OrvoFilesUtilsFinalization();
