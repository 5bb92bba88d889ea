/*
 * Sorts and filters folder listings, and loads fonts found in the data folder. ListDirectory reads
 * one folder's entries and splits them into folders and files. It can filter them by extension,
 * using ExtensionOf against the two extension tables, and orders both lists with NaturalSort,
 * which compares names by NaturalCompare. RegisterPrivateFonts uses the same listing to load or
 * unload font files. It keeps each loaded font's id in one shared map so that removal can find it.
 * The initialization and finalization calls pair it for the data folder's font resources.
 */
#include "support/OrvoFilesUtils.h"

#include "platform/UserFolders.h"

#include <QDir>
#include <QFileInfo>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMap>

#include <algorithm>
#include <limits>

const QStringList &ImageExtensions()
{
    // Entries are lower-case with the leading dot, because IsImageFile and IsVideoFile compare
    // them exactly against what ExtensionOf returns.
    static const QStringList table = {
        QStringLiteral(".jpg"),  QStringLiteral(".jpeg"), QStringLiteral(".tif"), QStringLiteral(".gif"),
        QStringLiteral(".pcx"),  QStringLiteral(".bmp"),  QStringLiteral(".ico"), QStringLiteral(".cur"),
        QStringLiteral(".png"),  QStringLiteral(".dcm"),  QStringLiteral(".wmf"), QStringLiteral(".emf"),
        QStringLiteral(".tga"),  QStringLiteral(".pxm"),  QStringLiteral(".wbmp"), QStringLiteral(".jp2"),
        QStringLiteral(".j2k"),  QStringLiteral(".dcx"),  QStringLiteral(".crw"), QStringLiteral(".psd"),
        QStringLiteral(".iev"),  QStringLiteral(".lyr"),  QStringLiteral(".all"), QStringLiteral(".tiff"),
        QStringLiteral(".ani"),
    };
    return table;
}

const QStringList &VideoExtensions()
{
    static const QStringList table = {
        QStringLiteral(".3gp"), QStringLiteral(".asf"),  QStringLiteral(".avi"), QStringLiteral(".avm"),
        QStringLiteral(".avs"), QStringLiteral(".dat"),  QStringLiteral(".flv"), QStringLiteral(".mkv"),
        QStringLiteral(".mov"), QStringLiteral(".mp4"),  QStringLiteral(".mpeg"), QStringLiteral(".mpg"),
        QStringLiteral(".nsv"), QStringLiteral(".ogm"),  QStringLiteral(".rm"),  QStringLiteral(".rmvb"),
        QStringLiteral(".tp"),  QStringLiteral(".ts"),   QStringLiteral(".vob"), QStringLiteral(".wmv"),
        QStringLiteral(".mts"), QStringLiteral(".m2ts"), QStringLiteral(".vro"), QStringLiteral(".dv"),
        QStringLiteral(".f4v"), QStringLiteral(".3g2"),  QStringLiteral(".m2t"),
    };
    return table;
}

bool IsDigitChar(QChar C)
{
    // Only the ASCII digits 0 to 9 count; other Unicode digits compare as ordinary characters.
    return C.unicode() >= u'0' && C.unicode() <= u'9';
}

// Pos is one-based: counting starts at index Pos - 1 and goes forward while digits follow. A Pos
// of 0 or one past the end gives 0. For "ab123c" with Pos 3 the run is "123", so the result is 3.
int DigitRunLength(const QString &S, int Pos)
{
    int count = 0;
    for (qsizetype i = qsizetype(Pos) - 1; i >= 0 && i < S.size() && IsDigitChar(S[i]); ++i)
        ++count;
    return count;
}

namespace {

QString StripBlanksAndControls(const QString &s)
{
    qsizetype begin = 0, end = s.size();
    while (begin < end && s[begin].unicode() <= 0x20)
        ++begin;
    while (end > begin && s[end - 1].unicode() <= 0x20)
        --end;
    return s.mid(begin, end - begin);
}

// A digit run as a number; runs too long for 64 bits all count as the largest value.
qint64 DigitRunValue(const QString &s, qsizetype start, int length)
{
    qint64 value = 0;
    for (qsizetype i = start; i < start + length; ++i) {
        const int digit = s[i].unicode() - u'0';
        // The test runs before multiplying, so value * 10 + digit can never pass the qint64
        // maximum.
        if (value > (std::numeric_limits<qint64>::max() - digit) / 10)
            return std::numeric_limits<qint64>::max();
        value = value * 10 + digit;
    }
    return value;
}

QString ExtensionOf(const QString &FileName)
{
    // The dot must come after the last separator of either kind, so "a.b/c" has no extension. Only
    // ASCII letters are lowered, so ".JPG" gives ".jpg".
    const qsizetype slash = std::max(FileName.lastIndexOf(QLatin1Char('/')), FileName.lastIndexOf(QLatin1Char('\\')));
    const qsizetype dot = FileName.lastIndexOf(QLatin1Char('.'));
    if (dot < 0 || dot < slash)
        return QString();
    QString ext = FileName.mid(dot);
    for (QChar &c : ext)
        if (c >= QLatin1Char('A') && c <= QLatin1Char('Z'))
            c = QChar(c.unicode() + 32);
    return ext;
}

} // namespace

int NaturalCompare(const QString &S1, const QString &S2)
{
    QString a = S1.toLower();
    QString b = S2.toLower();
    // Names that differ only by case, or by blanks and controls at either end, count as equal
    // before any other test.
    if (StripBlanksAndControls(a) == StripBlanksAndControls(b))
        return 0;
    if (a.isEmpty())
        return -1;
    if (b.isEmpty())
        return 1;
    // From here on an underscore and a space compare as the same character.
    a.replace(QLatin1Char('_'), QLatin1Char(' '));
    b.replace(QLatin1Char('_'), QLatin1Char(' '));
    const qsizetype length = std::max(a.size(), b.size());
    qsizetype i = 0;
    while (i < length) {
        // Beyond its end a string reads as the character 0, smaller than any other.
        const QChar ca = i < a.size() ? a[i] : QChar(0);
        const QChar cb = i < b.size() ? b[i] : QChar(0);
        // Digit runs compare by value, so "file9" precedes "file10" (9 against 10 at index 4).
        // Equal values advance by the shorter run, which leaves a run with leading zeros out of
        // step. For "a01" against "a1", the '1' is then compared with the end of "a1", so "a01"
        // sorts after it.
        if (IsDigitChar(ca) && IsDigitChar(cb)) {
            const int runA = DigitRunLength(a, int(i + 1));
            const int runB = DigitRunLength(b, int(i + 1));
            const qint64 va = DigitRunValue(a, i, runA);
            const qint64 vb = DigitRunValue(b, i, runB);
            if (va != vb)
                return va < vb ? -1 : 1;
            i += std::min(runA, runB);
            continue;
        }
        if (ca != cb)
            return ca.unicode() < cb.unicode() ? -1 : 1;
        ++i;
    }
    return 0;
}

int NaturalCompareItems(const QStringList &List, int Index1, int Index2)
{
    return NaturalCompare(List.at(Index1), List.at(Index2));
}

void NaturalSort(QStringList &List)
{
    // The order is not a strict weak ordering in every case (leading zeros put the walk out of
    // step), so use a sort that stays within the list whatever the comparison says.
    std::stable_sort(List.begin(), List.end(),
                     [](const QString &x, const QString &y) { return NaturalCompare(x, y) < 0; });
}

bool IsImageFile(const QString &FileName)
{
    return ImageExtensions().contains(ExtensionOf(FileName));
}

bool IsVideoFile(const QString &FileName)
{
    return VideoExtensions().contains(ExtensionOf(FileName));
}

bool ListDirectory(const QString &Path, QStringList *Folders, QStringList *Files, int Limit, bool ImagesOnly,
                   bool VideosOnly)
{
    // Returns false before touching Folders or Files, so after a failure they keep their old
    // contents.
    if (Path.isEmpty() || !QFileInfo(Path).isDir())
        return false;
    if (Folders)
        Folders->clear();
    if (Files)
        Files->clear();
    const QString folder = Path.endsWith(QLatin1Char('/')) ? Path : Path + QLatin1Char('/');
    const QStringList names = QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    for (const QString &name : names) {
        // The extension filter is checked on every entry name, folders included.
        const bool passes = (ImagesOnly && IsImageFile(name)) || (VideosOnly && IsVideoFile(name))
                            || (!ImagesOnly && !VideosOnly);
        if (!passes)
            continue;
        // With Folders null, folder names go into Files. Limit (-1 for none) caps Files in the
        // directory's unsorted order, before the sort.
        if (Folders && QFileInfo(folder + name).isDir())
            Folders->append(name);
        else if (Files && (Limit == -1 || Files->size() < Limit))
            Files->append(name);
    }
    if (Folders)
        NaturalSort(*Folders);
    if (Files)
        NaturalSort(*Files);
    return true;
}

namespace {

QMap<QString, int> &PrivateFonts()
{
    static QMap<QString, int> fonts; // full path -> application font id
    return fonts;
}

} // namespace

void RegisterPrivateFonts(const QString &Folder, bool Remove)
{
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return; // the font database needs the GUI application
    const QString folder = Folder.endsWith(QLatin1Char('/')) ? Folder : Folder + QLatin1Char('/');
    QStringList folders, files;
    // Only files directly in Folder are looked at; subfolders are listed but not walked.
    if (!ListDirectory(folder, &folders, &files, -1))
        return;
    for (const QString &name : files) {
        const QString ext = ExtensionOf(name);
        // ExtensionOf has already lowered the extension, so ".TTF" and ".OTF" match as well.
        if (ext != QLatin1String(".ttf") && ext != QLatin1String(".otf"))
            continue;
        const QString path = folder + name;
        // Removal touches only fonts this map recorded. Adding skips a path already loaded. A
        // failed load (negative id) is not recorded, so the next call tries it again.
        if (Remove) {
            const auto it = PrivateFonts().find(path);
            if (it != PrivateFonts().end()) {
                QFontDatabase::removeApplicationFont(it.value());
                PrivateFonts().erase(it);
            }
        } else if (!PrivateFonts().contains(path)) {
            const int id = QFontDatabase::addApplicationFont(path);
            if (id >= 0)
                PrivateFonts().insert(path, id);
        }
    }
}

QStringList RegisteredPrivateFonts()
{
    return PrivateFonts().keys();
}

void OrvoFilesUtilsInitialization()
{
    // Loads the data folder's fonts. The finalization call below unloads the same paths with
    // Remove set.
    RegisterPrivateFonts(DataFolder() + QStringLiteral("Resources/Fonts/"), false);
}

void OrvoFilesUtilsFinalization()
{
    RegisterPrivateFonts(DataFolder() + QStringLiteral("Resources/Fonts/"), true);
}
