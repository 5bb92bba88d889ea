// orvoprint-export, run as a separate program the way scripts run it: its exit statuses, its
// one-line errors, the dry-run geometry and the files it writes (checked with pdfinfo, tiffinfo
// and identify). The printing cases need the private CUPS server that scripts/test starts.
#include "tools/export/ExportOptions.h"

#include "CupsTestServer.h"
#include "TestPaths.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <csignal>
#include <sys/stat.h>
#include <functional>

namespace {

// Every run of the command in this file starts this path, directly or through the bash wrapper
// built in the hostile-case loop, so the binary under test comes from the runtime bin folder that
// TestPaths gives.
QString ExportProgram()
{
    return TestPaths::RuntimeBin() + QStringLiteral("/orvoprint-export");
}

// Env defaults to an empty environment object; tests that need a changed environment build theirs
// from the system environment first and pass the whole of it.
TProgramRun Export(const QStringList &Arguments, const QProcessEnvironment &Env = {})
{
    return RunProgram(ExportProgram(), Arguments, Env);
}

// A picture of a given size with a pattern, written into Dir.
QString MakePicture(const QTemporaryDir &Dir, const QString &Name, int Width, int Height)
{
    // The pattern changes along both axes, so a scaled, cropped or turned copy is never one flat
    // colour. Each channel wraps at 256: pixel (300, 10) is qRgb(44, 10, 54).
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            image.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x + y) & 0xFF));
    const QString path = Dir.filePath(Name);
    // QImage::save picks the encoder from the suffix; an empty path on failure lets the caller's
    // ASSERT stop the test.
    return image.save(path) ? path : QString();
}

QJsonObject ParseJson(const QString &Text)
{
    // Text that is not JSON, or JSON that is not an object, gives an empty object, so later key
    // checks fail with a message instead of crashing.
    return QJsonDocument::fromJson(Text.toUtf8()).object();
}

QList<int> Ints(const QJsonValue &Value)
{
    // A value that is not an array yields an empty list, and any element that is not a number
    // becomes 0, so a wrong shape shows up as a list mismatch.
    QList<int> list;
    for (const QJsonValue &v : Value.toArray())
        list << v.toInt();
    return list;
}

QStringList FolderEntries(const QString &Folder)
{
    // The listing is sorted by name and includes hidden entries, so a dot-file left behind by an
    // interrupted run would appear in the compared list.
    return QDir(Folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDir::Name);
}

// Each test gets its own temporary folder with a 1200 × 1800 portrait picture in it; the folder
// and everything written into it go away when the test ends.
class ExportCommand : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        // At 300 dpi on A4 two of these fit side by side (2 × 1200 + 59 spacing = 2459 ≤ 2480) but
        // not two above each other (2 × 1800 + 59 > 3508), which the sheet counts in several tests
        // rely on.
        FPortrait = MakePicture(FDir, QStringLiteral("portrait.png"), 1200, 1800);
        ASSERT_FALSE(FPortrait.isEmpty());
    }
    QString Path(const QString &Name) const { return FDir.filePath(Name); }

    QTemporaryDir FDir;
    QString FPortrait;
};

} // namespace

TEST(ExportOptions, AcceptedAndRejectedCommandLines)
{
    // ErrorPart is only a substring that the error text must contain, and it is checked only for
    // rows where Ok is false.
    struct Row { QStringList Args; bool Ok; const char *ErrorPart; };
    const auto L = [](std::initializer_list<const char *> a) {
        QStringList l;
        for (const char *s : a)
            l << QString::fromUtf8(s);
        return l;
    };
    // The table covers range limits, options that only make sense with -o or only with --print,
    // and repeated options: repeating an option with the same value passes, while two different
    // values are refused with both values quoted in the error.
    const Row rows[] = {
        {L({"p.jpg", "-o", "a.pdf"}), true, ""},
        {L({"p.jpg", "--output=a.TIF"}), true, ""},
        {L({"p.jpg", "--print"}), true, ""},
        {L({"--print", "p.jpg"}), true, ""},
        {L({"p.jpg", "--print", "Office"}), true, ""},
        {L({"p.jpg", "--dry-run"}), true, ""},
        {L({"p.jpg", "-o", "a.pdf", "--copies", "99", "--margins", "0,2.5,10,0"}), true, ""},
        {L({"p.jpg", "-o", "a.pdf", "--copies", "0"}), false, "Copies"},
        {L({"p.jpg", "-o", "a.pdf", "--copies", "100"}), false, "Copies"},
        {L({"p.jpg", "-o", "a.pdf", "--copies", "2.5"}), false, "Copies"},
        {L({"p.jpg", "-o", "a.pdf", "--margins", "1,-2,3,4"}), false, "negative"},
        {L({"p.jpg", "-o", "a.pdf", "--margins", "1,2,3"}), false, "four numbers"},
        {L({"p.jpg", "-o", "a.pdf", "--spacing", "-1"}), false, "negative"},
        {L({"p.jpg", "-o", "a.pdf", "--dpi", "150"}), false, "200, 300 or 600"},
        {L({"p.jpg", "-o", "a.jpg", "--quality", "75"}), false, "100, 90, 80 or 65"},
        {L({"p.jpg", "-o", "a.pdf", "--markers", "dots"}), false, "Markers"},
        {L({"p.jpg", "-o", "a.pdf", "--placement", "tile"}), false, "Placement"},
        {L({"p.jpg", "-o", "a.pdf", "--orientation", "up"}), false, "Orientation"},
        {L({"p.jpg", "-o", "a.bmp"}), false, "file type"},
        {L({"p.jpg", "-o", "a.pdf", "--print"}), false, "not both"},
        {L({"p.jpg"}), false, "No output"},
        {L({"-o", "a.pdf"}), false, "No picture"},
        {L({"p.jpg", "-o", "a.pdf", "--frobnicate"}), false, "Unknown option"},
        {L({"p.jpg", "-o"}), false, "needs a value"},
        {L({"p.jpg", "-o", "a.pdf", "--format", ""}), false, "--format"},
        {L({"p.jpg", "-o", "a.pdf", "--format=  "}), false, "--format"},
        {L({"p.jpg", "-o", "a.pdf", "--formats-file", ""}), false, "--formats-file"},
        {L({"p.jpg", "-o", "a.pdf", "-o", "b.pdf"}), false, "\"a.pdf\" and \"b.pdf\""},
        {L({"p.jpg", "-o", "a.pdf", "--output=a.pdf"}), true, ""}, // the same twice is no conflict
        {L({"p.jpg", "-o", "a.out", "--type", "pdf", "--type", "tiff"}), false, "\"pdf\" and \"tiff\""},
        {L({"p.jpg", "-o", "a.out", "--type", "jpg", "--type", "jpeg"}), true, ""},
        {L({"p.jpg", "--print=A", "--print=B"}), false, "\"A\" and \"B\""},
        {L({"--print=A", "p.jpg", "--print", "B"}), false, "\"A\" and \"B\""},
        {L({"--print=A", "p.jpg", "--print", "A"}), true, ""},
        {L({"p.jpg", "-o", "a.pdf", "--quality", "80"}), false, "JPEG files only, not to PDF"},
        {L({"p.jpg", "-o", "a.png", "--quality", "80"}), false, "not to PNG"},
        {L({"p.jpg", "--print", "--quality", "80"}), false, "not to --print"},
        {L({"p.jpg", "-o", "a.jpg", "--quality", "80"}), true, ""},
        {L({"p.jpg", "--print", "--media-type", "fine-art", "--tray", "photo", "--option", "copies=2"}), true, ""},
        {L({"p.jpg", "-o", "a.pdf", "--media-type", "fine-art"}), false, "--media-type is an option of the printer"},
        {L({"p.jpg", "-o", "a.pdf", "--option", "copies=2"}), false, "applies to --print"},
        {L({"p.jpg", "--print", "--print-quality", "best"}), false, "draft, normal or high, not \"best\""},
        {L({"p.jpg", "--print", "--option", "colour"}), false, "NAME=VALUE"},
        {L({"p.jpg", "--print", "--option", "=mono"}), false, "NAME=VALUE"},
        {L({"p.jpg", "--print", "--option", "sides="}), false, "NAME=VALUE"},
        {L({"p.jpg", "--print", "--media-type", "matte", "--option", "media-type=glossy"}), false, "media-type is given twice"},
        {L({"p.jpg", "--print", "--option", "copies=2", "--option", "copies=3"}), false, "copies is given twice"},
        {L({"p.jpg", "--print", "--tray", " "}), false, "--tray needs a value"},
        {L({"p.jpg", "-o", "a.pdf", "--details"}), false, "--details applies to --list-printers"},
        {L({"--list-printers", "--details"}), true, ""},
        {L({"p.jpg", "--print", "--borderless", "2.5"}), true, ""},
        {L({"p.jpg", "--print", "--borderless=4"}), false, "from 0 to 3 millimetres, not \"4\""},
        {L({"p.jpg", "--print", "--borderless", "-1"}), false, "from 0 to 3 millimetres"},
        {L({"p.jpg", "-o", "a.pdf", "--borderless"}), false, "--borderless is an option of the printer"},
    };
    for (const Row &r : rows) {
        // A fresh options object per row keeps values parsed by one row from deciding the next
        // row's outcome.
        TExportOptions options;
        QString error;
        // The joined arguments are printed on failure so the failing row can be found.
        EXPECT_EQ(ParseExportArguments(r.Args, &options, &error), r.Ok) << r.Args.join(QLatin1Char(' ')).toStdString();
        if (!r.Ok) {
            EXPECT_TRUE(error.contains(QString::fromUtf8(r.ErrorPart))) << error.toStdString();
        }
    }

    // How the plain arguments are sorted out, and the values that land in the options.
    TExportOptions o;
    // A null error pointer is passed where success is expected, so the parser must accept a null
    // error pointer.
    ASSERT_TRUE(ParseExportArguments(L({"p.jpg", "--print", "Office"}), &o, nullptr));
    EXPECT_EQ(o.Picture, QStringLiteral("p.jpg"));
    // With the picture already given, the plain argument after --print is taken as the queue name.
    EXPECT_EQ(o.Queue, QStringLiteral("Office"));
    ASSERT_TRUE(ParseExportArguments(L({"--print", "p.jpg"}), &o, nullptr));
    EXPECT_EQ(o.Picture, QStringLiteral("p.jpg"));
    // The same options object is reused from here on; an empty queue after the earlier "Office"
    // shows a parse does not keep the previous call's queue, and with a single plain argument that
    // argument is the picture.
    EXPECT_TRUE(o.Queue.isEmpty());
    ASSERT_TRUE(ParseExportArguments(L({"p.jpg", "-o", "x.jpeg", "--quality", "65", "--markers", "crosses",
                                        "--placement", "center", "--orientation", "landscape"}),
                                     &o, nullptr));
    // The type comes from the ".jpeg" suffix, as no --type is given.
    EXPECT_EQ(o.Type, TSheetFileType::Jpeg);
    EXPECT_EQ(o.Quality, 65);
    EXPECT_EQ(o.Markers, TMarkerStyle::Crosses);
    EXPECT_EQ(o.Placement, TPlacement::Center);
    EXPECT_EQ(o.Orientation, TOrientation::Landscape);
    ASSERT_TRUE(ParseExportArguments(L({"p.jpg", "--print", "--print-quality", "High", "--option",
                                        "print-color-mode = monochrome", "--media-type", "fine-art"}),
                                     &o, nullptr));
    // The quality is stored in lower case ("High" becomes "high"), and the option's spaces around
    // '=' are dropped, as the expected pair below shows.
    EXPECT_EQ(o.PrinterChoices.Quality, QStringLiteral("high"));
    EXPECT_EQ(o.PrinterChoices.MediaType, QStringLiteral("fine-art"));
    EXPECT_EQ(o.PrinterChoices.Other,
              (QList<QPair<QString, QString>>{{QStringLiteral("print-color-mode"), QStringLiteral("monochrome")}}));
    // The bleed is the number after --borderless, 1 mm without one; the picture is not taken for it.
    ASSERT_TRUE(ParseExportArguments(L({"--print", "--borderless", "p.jpg"}), &o, nullptr));
    // The argument after --borderless is not a number here, so it stays the picture and the bleed
    // takes its default.
    EXPECT_TRUE(o.PrinterChoices.Borderless);
    EXPECT_EQ(o.PrinterChoices.BleedMm, 1);
    EXPECT_EQ(o.Picture, QStringLiteral("p.jpg"));
    ASSERT_TRUE(ParseExportArguments(L({"p.jpg", "--print", "--borderless", "0"}), &o, nullptr));
    // "0" is read as a bleed of zero millimetres rather than as a second plain argument.
    EXPECT_EQ(o.PrinterChoices.BleedMm, 0);
}

namespace {

// Unreadable files hash to a fixed marker, so a file that was unreadable both before and after a
// run compares as unchanged.
QByteArray Sha256(const QString &Path)
{
    QFile f(Path);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    return f.open(QIODevice::ReadOnly) && hash.addData(&f) ? hash.result().toHex() : QByteArray("unreadable");
}

// Every entry under Folder by relative name (folders end with "/") with the hash of its bytes
// (a link: its target).
QMap<QString, QByteArray> Snapshot(const QString &Folder)
{
    QMap<QString, QByteArray> entries;
    // System is included so dangling links and special files are listed too, Hidden catches
    // dot-files, and Subdirectories finds anything the command creates inside a folder.
    QDirIterator it(Folder, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QFileInfo info = it.fileInfo();
        // Keys are relative to Folder, so the snapshots taken before and after a run compare by
        // name.
        const QString name = QDir(Folder).relativeFilePath(path);
        // Links are checked first because isDir and the hash would follow the link; keying a link
        // by its target text means writing through a link leaves its entry alone and changes only
        // its target's hash.
        if (info.isSymLink())
            entries.insert(name, QFile::symLinkTarget(path).toUtf8());
        else if (info.isDir())
            entries.insert(name + QLatin1Char('/'), QByteArray());
        else
            entries.insert(name, Sha256(path));
    }
    return entries;
}

void WriteFile(const QString &Folder, const QString &Name, const QByteArray &Bytes)
{
    QFile f(Folder + QLatin1Char('/') + Name);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(f.fileName());
    ASSERT_EQ(f.write(Bytes), Bytes.size());
}

QByteArray ReadFile(const QString &Path)
{
    QFile f(Path);
    // A missing or unreadable file gives an empty array, which the size checks on samples and
    // photos catch.
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

QByteArray EncodeImage(const QImage &Image, const char *Format, bool Progressive = false)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, Format);
    // Progressive scan matters only for JPEG here: it makes the encoder write a progressive frame,
    // which the hostile table checks for before using it.
    writer.setProgressiveScanWrite(Progressive);
    // An empty array on failure makes the later marker or size checks fail.
    return writer.write(Image) ? bytes : QByteArray();
}

// The same pattern as MakePicture, kept in memory for encoding into bytes.
QImage Pattern(int Width, int Height)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            image.setPixel(x, y, qRgb(x & 0xFF, y & 0xFF, (x + y) & 0xFF));
    return image;
}

// A real small JPEG whose frame header is made to claim Width × Height pixels.
QByteArray JpegClaiming(int Width, int Height)
{
    QByteArray jpeg = EncodeImage(Pattern(16, 16), "jpeg");
    // Only the first baseline frame marker is patched; if the encoder wrote no such marker the
    // function returns empty bytes and the case has no picture to test.
    const qsizetype sof = jpeg.indexOf(QByteArray("\xFF\xC0", 2));
    if (sof < 0)
        return QByteArray();
    // In a JPEG frame header the marker is followed by a 2-byte length and a 1-byte precision,
    // then height and width, each big-endian: 22000 is 0x55F0, so the bytes become 0x55 then 0xF0.
    jpeg[sof + 5] = char(Height >> 8);
    jpeg[sof + 6] = char(Height & 0xFF);
    jpeg[sof + 7] = char(Width >> 8);
    jpeg[sof + 8] = char(Width & 0xFF);
    return jpeg;
}

QByteArray FormatsFile(const QByteArray &Count, const QByteArray &Sections)
{
    // Count is passed as raw bytes so a case can put a huge value or text in it; the sections
    // follow unchanged.
    return "[Formats]\nCount=" + Count + "\n" + Sections;
}

// How much of a one-sheet job's output is written before it is interrupted: part of the sheet
// (an A4 sheet at 600 dpi), not yet all of it.
constexpr qint64 OneSheetSignalBytes = 200000;

// Units=1 is read as millimetres, as the per-user formats test shows (300 × 200 becomes 3543 ×
// 2362 pixels at 300 dpi).
const QByteArray A4Section = "[Format1]\nGroup=6\nName=A4\nUnits=1\nW=210\nH=297\nDPI=300\n";

// One hostile case of the export command, run in a folder of its own. Rows for other parts of
// the command (the writers, printing) go into the same table.
struct THostileCase
{
    // Shown in SCOPED_TRACE together with the command line, so a failure names its case.
    const char *What;
    // Makes the case's files in Folder: the picture, old targets, formats files.
    std::function<void(const QString &Folder)> Prepare;
    // The command line; "@/" at the start of an argument stands for the case's folder.
    QStringList Args;
    // Compared with the run's exit status: the table uses the named statuses, 128 plus the signal
    // number for signals the command handles (130 for SIGINT), and -1 for SIGKILL.
    int Exit;
    // Parts of standard error, each of which must be there; ErrLines lines in all.
    QStringList Says;
    // Counted as newlines in standard error, so 0 means the run must write nothing there.
    int ErrLines;
    // Entries the run adds to the folder (folders end with "/"); everything else that was there
    // stays byte-identical unless named in Changed.
    QStringList New = {};
    // Each entry named here must differ after the run; entries not named must keep their exact
    // bytes.
    QStringList Changed = {};
    // Changes to the environment, NAME=value.
    QStringList Env = {};
    // Standard output line by line ("@/" expanded); when empty, a failed run must print nothing.
    QStringList Out = {};
    // A file size limit for the run (ulimit -f), in KiB; 0 for none.
    int FileSizeLimitKb = 0;
    // A real signal, sent once the program has SignalAfterFiles files open in the case's folder
    // besides the picture (its output files, named or not); 0 for none.
    int Signal = 0;
    // The signal waits for at least this many output files; 1 means the first output file to open.
    int SignalAfterFiles = 1;
    // ... and once they hold this many bytes together.
    qint64 SignalAfterBytes = 0;
};

// The files process Pid has open in Folder other than Except, and their sizes added up (an
// unnamed file is measured through the descriptor, which still leads to it).
std::pair<int, qint64> OpenOutputFiles(qint64 Pid, const QString &Folder, const QString &Except)
{
    // Only Linux's /proc is read, so the check works for processes on the same machine as the
    // test.
    int count = 0;
    qint64 bytes = 0;
    // Descriptor links under /proc hold resolved paths, so the folder is compared by its canonical
    // path; a temporary folder under a linked path would otherwise never match.
    const QString prefix = QDir(Folder).canonicalPath() + QLatin1Char('/');
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(Pid));
    for (const QString &fd : fds.entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System)) {
        // A descriptor closed between listing and reading gives an empty target, which fails the
        // prefix test and is skipped.
        const QString target = QFile::symLinkTarget(fds.filePath(fd));
        if (!target.startsWith(prefix) || target == Except)
            continue;
        ++count;
        struct stat st;
        // stat on the /proc entry follows the descriptor to the open file; if it fails the file
        // still counts but adds no bytes.
        if (::stat(QFile::encodeName(fds.filePath(fd)).constData(), &st) == 0)
            bytes += st.st_size;
    }
    return {count, bytes};
}

// Turns a brace list of C strings into a QStringList, decoding each as UTF-8.
QStringList Args(std::initializer_list<const char *> List)
{
    QStringList l;
    for (const char *a : List)
        l << QString::fromUtf8(a);
    return l;
}

// Says lists the parts of standard error a case expects, built the same way as Args.
QStringList Says(std::initializer_list<const char *> List)
{
    return Args(List);
}

// Pictures of the kinds our decoders read, made once by the picture samples script.
QString PictureSample(const QString &Name)
{
    // Both statics are made once per test process: the script runs on the first call only, and the
    // folder lives until the process ends. If the script failed, every name maps to an empty path
    // and ReadFile gives no bytes, which the size check in the hostile test catches.
    static QTemporaryDir folder;
    static const bool made = RunProgram(QStringLiteral("python3"),
                                        {QStringLiteral(ORVO_PICTURE_SAMPLES_SCRIPT), folder.path()}).Exit == 0;
    return made ? folder.filePath(Name) : QString();
}

// Bytes with Value written at At (little- or big-endian, 2 or 4 bytes).
QByteArray Patched(QByteArray Bytes, qsizetype At, quint32 Value, int Width, bool Big = false)
{
    // Bytes past the end are skipped, so a short input keeps its size. Example: Value 60000
    // (0xEA60), Width 2, little-endian at 12 writes 0x60 at 12 and 0xEA at 13; Value 30000, Width
    // 4, Big writes 00 00 75 30.
    for (int i = 0; i < Width && At + i < Bytes.size(); ++i)
        Bytes[At + i] = char(Big ? Value >> (8 * (Width - 1 - i)) : Value >> (8 * i));
    return Bytes;
}

// A bare JPEG 2000 codestream (SOC, SIZ for one 8-bit component, defaults, one empty tile) claiming
// Width x Height.
QByteArray J2kClaiming(quint32 Width, quint32 Height)
{
    QByteArray b("\xFF\x4F\xFF\x51\x00\x29\x00\x00", 8);
    // Each of the eight values is appended as four big-endian bytes, so Width and Height each
    // appear twice; with Width 60000 the first four bytes are 00 00 EA 60.
    for (const quint32 v : {Width, Height, 0u, 0u, Width, Height, 0u, 0u})
        b += Patched(QByteArray(4, 0), 0, v, 4, true);
    b += QByteArray("\x00\x01\x07\x01\x01", 5);
    // The coding and quantisation defaults (5 levels, reversible), one empty tile, the end.
    b += QByteArray("\xFF\x52\x00\x0C\x00\x00\x00\x01\x00\x05\x04\x04\x00\x01", 14);
    b += QByteArray("\xFF\x5C\x00\x13\x40", 5) + QByteArray(16, '\x48');
    b += QByteArray("\xFF\x90\x00\x0A\x00\x00\x00\x00\x00\x00\x00\x01\xFF\x93", 14);
    return b + QByteArray("\xFF\xD9", 2);
}

} // namespace

TEST(ExportCommandHostile, EveryCaseEndsWithItsStatusOneClearLineAndTheFilesAsTheyMustBe)
{
    // The size check makes sure the shared camera photo, not some small stand-alone file, was
    // found before parts of it are cut off.
    const QByteArray photo = ReadFile(TestPaths::Shared(QStringLiteral("photos/012mp-bus.jpg")));
    ASSERT_GT(photo.size(), 1000000);
    // A smaller progressive copy of the photo, so one case exercises the progressive decoding
    // path; the check below confirms the progressive frame marker is really there.
    const QByteArray progressive = EncodeImage(QImage::fromData(photo).scaled(1008, 756), "jpeg", true);
    ASSERT_TRUE(progressive.contains(QByteArray("\xFF\xC2", 2)));
    // Every case's base picture: a 600 × 900 PNG that decodes without error.
    const QByteArray picture = EncodeImage(Pattern(600, 900), "png");
    // Every Prepare built here writes the good picture and an old document, so every case also
    // proves that an existing file it does not name in Changed keeps its bytes. More is captured
    // by value; the rest refers to locals that outlive the loop over the cases.
    const auto withPicture = [&](const std::function<void(const QString &)> &More = {}) {
        return [&, More](const QString &Folder) {
            WriteFile(Folder, QStringLiteral("p.png"), picture);
            WriteFile(Folder, QStringLiteral("old.pdf"), "the previous document");
            if (More)
                More(Folder);
        };
    };
    // Samples come from the folder the script fills once; a missing sample reads as empty bytes.
    const auto sample = [](const char *Name) { return ReadFile(PictureSample(QLatin1String(Name))); };
    ASSERT_GT(sample("heic-rgb.heic").size(), 100) << "no picture samples";
    const auto file = [](const char *Name, const QByteArray &Bytes) {
        return [=](const QString &Folder) { WriteFile(Folder, QLatin1String(Name), Bytes); };
    };

    // An existing file with known contents, so the snapshot can tell whether the run touched it.
    const auto old = [](const QString &Name) {
        return [=](const QString &Folder) { WriteFile(Folder, Name, "the user's old file"); };
    };
    const auto readOnly = [](const QString &Name) {
        return [=](const QString &Folder) {
            WriteFile(Folder, Name, "the user's old file");
            // Owner and group may read but nobody may write, so the command must refuse to replace
            // the file.
            QFile::setPermissions(Folder + QLatin1Char('/') + Name, QFile::ReadOwner | QFile::ReadGroup);
        };
    };
    const auto link = [](const QString &Name, const QString &Target) {
        // The target is a bare name, so the link points to a file in the same folder and the whole
        // setup moves with the case's folder.
        return [=](const QString &Folder) { QFile::link(Target, Folder + QLatin1Char('/') + Name); };
    };
    // Runs two Prepare steps in order on the same folder.
    const auto both = [](const std::function<void(const QString &)> &A, const std::function<void(const QString &)> &B) {
        return [=](const QString &Folder) {
            A(Folder);
            B(Folder);
        };
    };
    // 600 dpi, 20 copies and fill placement make a job long enough that the signal arrives while
    // the output is still being written.
    const QStringList bigJob = Args({"--dpi", "600", "--copies", "20", "--placement", "fill"});
    // A is taken by value, so appending to it leaves the shared list unchanged.
    const auto with = [](QStringList A, const QStringList &More) { return A << More; };

    // Fields after ErrLines are positional: New, Changed, Env, Out, FileSizeLimitKb, Signal,
    // SignalAfterFiles, SignalAfterBytes. For example "{}, {}, {}, {}, 0, SIGINT, 1, 100000" sends
    // SIGINT once one output file is open and holds 100000 bytes.
    std::vector<THostileCase> cases = {
        // Pictures.
        {"a folder as the picture", withPicture([](const QString &F) { QDir(F).mkdir(QStringLiteral("dir.jpg")); }),
         Args({"@/dir.jpg", "-o", "@/old.pdf"}), esPicture, Says({"dir.jpg", "is a folder"}), 1},
        {"a missing picture", withPicture(), Args({"@/none.jpg", "-o", "@/old.pdf"}), esPicture,
         Says({"none.jpg", "File not found"}), 1},
        {"the first 30 % of a camera photo", withPicture(file("cut.jpg", photo.left(photo.size() * 3 / 10))),
         Args({"@/cut.jpg", "-o", "@/old.pdf"}), esPicture, Says({"cut.jpg", "cut off"}), 1},
        {"a progressive photo without its last kilobyte",
         withPicture(file("cut.jpg", progressive.left(progressive.size() - 1024))),
         Args({"@/cut.jpg", "-o", "@/new.tif"}), esPicture, Says({"cut off"}), 1},
        {"600 bytes that claim 22000 x 22000 pixels", withPicture(file("huge.jpg", JpegClaiming(22000, 22000))),
         Args({"@/huge.jpg", "-o", "@/old.pdf"}), esPicture, Says({"22000 x 22000"}), 1},
        {"a PNG whose header checksum is wrong: the decoder's words in our one line",
         withPicture(file("crc.png", ReadFile(TestPaths::Shared(QStringLiteral("pngsuite/xhdn0g08.png"))))),
         Args({"@/crc.png", "-o", "@/old.pdf"}), esPicture, Says({"crc.png", "CRC error"}), 1},
        {"a TIFF cut short", withPicture(file("cut.tif", ReadFile(TestPaths::Shared(QStringLiteral("misc/tiff_16bit_RGBa.tiff"))).left(20000))),
         Args({"@/cut.tif", "-o", "@/old.pdf"}), esPicture, Says({"cut.tif"}), 1},

        // Pictures our own decoders and the decoder libraries read: cut off, claiming sizes their
        // bytes cannot hold or that are past the limit, claiming no pixels, a variant not read.
        {"a TGA cut in half", withPicture(file("cut.tga", sample("tga-rgb24-bottom-raw.tga").left(6000))),
         Args({"@/cut.tga", "-o", "@/old.pdf"}), esPicture, Says({"cut.tga", "damaged"}), 1},
        {"18 bytes of TGA header claiming 60000 x 4000 pixels",
         withPicture(file("huge.tga", Patched(Patched(sample("tga-rgb24-bottom-raw.tga").left(18), 12, 60000, 2), 14, 4000, 2))),
         Args({"@/huge.tga", "-o", "@/old.pdf"}), esPicture, Says({"60000 x 4000", "damaged"}), 1},
        {"a TGA of no width", withPicture(file("zero.tga", Patched(sample("tga-rgb24-top-rle-footer.tga"), 12, 0, 2))),
         Args({"@/zero.tga", "-o", "@/old.pdf"}), esPicture, Says({"TGA", "damaged", "0 x 64"}), 1},
        {"an RLE TGA cut short", withPicture(file("cut.tga", sample("tga-rgba32-bottom-rle.tga").left(300))),
         Args({"@/cut.tga", "-o", "@/old.pdf"}), esPicture, Says({"damaged"}), 1},
        {"a PCX cut short", withPicture(file("cut.pcx", sample("pcx-rgb24.pcx").left(400))),
         Args({"@/cut.pcx", "-o", "@/old.pdf"}), esPicture, Says({"damaged"}), 1},
        {"a PCX header claiming 65535 x 65535 pixels",
         withPicture(file("huge.pcx", Patched(Patched(Patched(sample("pcx-rgb24.pcx").left(128), 8, 65534, 2), 10, 65534, 2), 66, 65535, 2))),
         Args({"@/huge.pcx", "-o", "@/old.pdf"}), esPicture, Says({"65535 x 65535", "megapixels"}), 1},
        {"a PCX whose right edge lies left of its left edge",
         withPicture(file("zero.pcx", Patched(sample("pcx-palette8.pcx"), 4, 500, 2))),
         Args({"@/zero.pcx", "-o", "@/old.pdf"}), esPicture, Says({"PCX", "damaged"}), 1},
        {"a DCX whose first page lies past its end", withPicture(file("none.dcx", Patched(sample("dcx-two-pages.dcx"), 4, 0x7FFFFFF0, 4))),
         Args({"@/none.dcx", "-o", "@/old.pdf"}), esPicture, Says({"DCX", "damaged"}), 1},
        {"a PSD cut short", withPicture(file("cut.psd", sample("psd-rgb8-rle.psd").left(2000))),
         Args({"@/cut.psd", "-o", "@/old.pdf"}), esPicture, Says({"damaged"}), 1},
        {"a PSD header claiming 30000 x 30000 pixels",
         withPicture(file("huge.psd", Patched(Patched(sample("psd-rgb8-rle.psd"), 14, 30000, 4, true), 18, 30000, 4, true))),
         Args({"@/huge.psd", "-o", "@/old.pdf"}), esPicture, Says({"30000 x 30000", "megapixels"}), 1},
        {"a PSD of no height", withPicture(file("zero.psd", Patched(sample("psd-grey8-rle.psd"), 14, 0, 4, true))),
         Args({"@/zero.psd", "-o", "@/old.pdf"}), esPicture, Says({"PSD", "damaged"}), 1},
        {"a PSD in Lab colour: the kind is named", withPicture(file("lab.psd", Patched(sample("psd-rgb8-rle.psd"), 24, 9, 2, true))),
         Args({"@/lab.psd", "-o", "@/old.pdf"}), esPicture, Says({"PSD pictures in Lab colour are not supported"}), 1},
        {"an ANI without its frames", withPicture(file("cut.ani", sample("ani-two-frames.ani").left(60))),
         Args({"@/cut.ani", "-o", "@/old.pdf"}), esPicture, Says({"ANI", "damaged"}), 1},
        {"a JPEG 2000 file cut short", withPicture(file("cut.jp2", sample("jp2-rgb-lossless.jp2").left(3000))),
         Args({"@/cut.jp2", "-o", "@/old.pdf"}), esPicture, Says({"JPEG 2000", "damaged"}), 1},
        {"a JPEG 2000 header claiming 60000 x 60000 pixels", withPicture(file("huge.j2k", J2kClaiming(60000, 60000))),
         Args({"@/huge.j2k", "-o", "@/old.pdf"}), esPicture, Says({"60000 x 60000", "megapixels"}), 1},
        {"a JPEG 2000 header claiming 15000 x 15000 pixels in 60 bytes", withPicture(file("big.j2k", J2kClaiming(15000, 15000))),
         Args({"@/big.j2k", "-o", "@/old.pdf"}), esPicture, Says({"15000 x 15000", "damaged"}), 1},
        {"a JPEG 2000 header of no size", withPicture(file("zero.j2k", J2kClaiming(0, 0))),
         Args({"@/zero.j2k", "-o", "@/old.pdf"}), esPicture, Says({"JPEG 2000", "damaged"}), 1},
        {"a HEIC cut short", withPicture(file("cut.heic", sample("heic-rgb.heic").left(sample("heic-rgb.heic").size() / 2))),
         Args({"@/cut.heic", "-o", "@/old.pdf"}), esPicture, Says({"HEIC", "damaged"}), 1},
        {"a HEIC whose size box claims 20000 x 20000 pixels",
         withPicture(file("huge.heic", Patched(Patched(sample("heic-rgb.heic"), sample("heic-rgb.heic").indexOf("ispe") + 8, 20000, 4, true),
                                              sample("heic-rgb.heic").indexOf("ispe") + 12, 20000, 4, true))),
         Args({"@/huge.heic", "-o", "@/old.pdf"}), esPicture, Says({"huge.heic"}), 1},
        {"a HEIC whose size box claims no pixels",
         withPicture(file("zero.heic", Patched(sample("heic-rgb.heic"), sample("heic-rgb.heic").indexOf("ispe") + 8, 0, 4, true))),
         Args({"@/zero.heic", "-o", "@/old.pdf"}), esPicture, Says({"HEIC", "damaged"}), 1},
        {"a camera raw file cut in its sensor data", withPicture(file("cut.dng", sample("dng-rgb-rotated.dng").left(30000))),
         Args({"@/cut.dng", "-o", "@/old.pdf"}), esPicture, Says({"camera raw", "damaged"}), 1},
        {"a DICOM file cut in its pixels", withPicture(file("cut.dcm", sample("dcm-grey16-window.dcm").left(5000))),
         Args({"@/cut.dcm", "-o", "@/old.pdf"}), esPicture, Says({"damaged"}), 1},
        {"a DICOM header claiming 65535 x 65535 pixels",
         withPicture(file("huge.dcm", Patched(Patched(sample("dcm-grey16-window.dcm"),
                                                      sample("dcm-grey16-window.dcm").indexOf(QByteArray("\x28\x00\x10\x00", 4)) + 8, 65535, 2),
                                              sample("dcm-grey16-window.dcm").indexOf(QByteArray("\x28\x00\x11\x00", 4)) + 8, 65535, 2))),
         Args({"@/huge.dcm", "-o", "@/old.pdf"}), esPicture, Says({"65535 x 65535", "megapixels"}), 1},
        {"a DICOM picture of no rows",
         withPicture(file("zero.dcm", Patched(sample("dcm-grey16-window.dcm"),
                                              sample("dcm-grey16-window.dcm").indexOf(QByteArray("\x28\x00\x10\x00", 4)) + 8, 0, 2))),
         Args({"@/zero.dcm", "-o", "@/old.pdf"}), esPicture, Says({"DICOM", "damaged"}), 1},
        {"a WMF cut in a record", withPicture(file("cut.wmf", sample("wmf-shapes.wmf").left(70))),
         Args({"@/cut.wmf", "-o", "@/old.pdf"}), esPicture, Says({"WMF", "damaged"}), 1},
        {"an EMF cut short", withPicture(file("cut.emf", sample("emf-shapes.emf").left(200))),
         Args({"@/cut.emf", "-o", "@/old.pdf"}), esPicture, Says({"EMF", "damaged"}), 1},
        {"an EMF whose frame has no width", withPicture(file("zero.emf", Patched(sample("emf-shapes.emf"), 32, 0, 4))),
         Args({"@/zero.emf", "-o", "@/old.pdf"}), esPicture, Says({"EMF", "damaged"}), 1},
        {"a whole sample of every family prints", withPicture(file("p.tga", sample("tga-rgb24-top-rle-footer.tga"))),
         Args({"@/p.tga", "-o", "@/new.pdf", "--quiet"}), esOk, Says({}), 0, Args({"new.pdf"})},

        // Formats files.
        {"a formats file that is not there", withPicture(), Args({"@/p.png", "-o", "@/old.pdf", "--formats-file", "@/none.ini"}),
         esUsage, Says({"none.ini", "does not exist"}), 1},
        {"a folder as the formats file", withPicture([](const QString &F) { QDir(F).mkdir(QStringLiteral("f.ini")); }),
         Args({"@/p.png", "-o", "@/old.pdf", "--formats-file", "@/f.ini"}), esUsage, Says({"f.ini", "is a folder"}), 1},
        {"Count of the largest integer: read up to the sections, said in a warning",
         withPicture(file("f.ini", FormatsFile("2147483647", A4Section))),
         Args({"@/p.png", "-o", "@/new.pdf", "--formats-file", "@/f.ini", "--quiet"}), esOk,
         Says({"warning", "Count=2147483647"}), 1, Args({"new.pdf"})},
        {"the format asked for has a width of NaN",
         withPicture(file("f.ini", FormatsFile("2", A4Section + "[Format2]\nGroup=6\nName=Bad\nW=NaN\n"))),
         Args({"@/p.png", "-o", "@/old.pdf", "--formats-file", "@/f.ini", "--format", "Bad"}), esUsage,
         Says({"[Format2]", "\"NaN\"", "Unknown paper format \"Bad\""}), 2},
        {"units 9 and a format without a name: neither is offered",
         withPicture(file("f.ini", FormatsFile("3", "[Format1]\nGroup=6\nUnits=1\nW=1\nH=2\n"
                                                    "[Format2]\nGroup=6\nName=Odd\nUnits=9\n"
                                                    "[Format3]\nGroup=6\nName=Letter\nUnits=3\nW=8.5\nH=11\n"))),
         Args({"@/p.png", "-o", "@/new.pdf", "--formats-file", "@/f.ini", "--quiet"}), esOk,
         Says({"[Format1]", "no name", "[Format2]", "\"9\""}), 2, Args({"new.pdf"})},

        // The command line.
        {"an empty format name", withPicture(), Args({"@/p.png", "-o", "@/old.pdf", "--format", ""}), esUsage,
         Says({"--format"}), 1},
        {"an empty formats file name", withPicture(), Args({"@/p.png", "-o", "@/old.pdf", "--formats-file", ""}),
         esUsage, Says({"--formats-file"}), 1},
        {"two different outputs", withPicture(), Args({"@/p.png", "-o", "@/old.pdf", "-o", "@/b.pdf"}), esUsage,
         Says({"old.pdf", "b.pdf"}), 1},
        {"two different types", withPicture(), Args({"@/p.png", "-o", "@/out", "--type", "pdf", "--type", "png"}),
         esUsage, Says({"\"pdf\"", "\"png\""}), 1},
        {"a quality for a PDF", withPicture(), Args({"@/p.png", "-o", "@/old.pdf", "--quality", "80"}), esUsage,
         Says({"--quality", "PDF"}), 1},

        // A dry run refuses what the real run refuses.
        {"margins wider than the paper, dry run", withPicture(),
         Args({"@/p.png", "--dry-run", "--margins", "120,0,120,0"}), esUsage, Says({"margins"}), 1},
        {"margins wider than the paper", withPicture(), Args({"@/p.png", "-o", "@/old.pdf", "--margins", "120,0,120,0"}),
         esUsage, Says({"margins"}), 1},
        {"a format of negative width, dry run",
         withPicture(file("f.ini", FormatsFile("1", "[Format1]\nGroup=6\nName=Neg\nUnits=1\nW=-210\nH=297\n"))),
         Args({"@/p.png", "--dry-run", "--formats-file", "@/f.ini"}), esUsage, Says({"width"}), 1},
        {"a format of negative width",
         withPicture(file("f.ini", FormatsFile("1", "[Format1]\nGroup=6\nName=Neg\nUnits=1\nW=-210\nH=297\n"))),
         Args({"@/p.png", "-o", "@/old.pdf", "--formats-file", "@/f.ini"}), esUsage, Says({"width"}), 1},

        // Printers.
        {"a queue on a print server that does not answer", withPicture(),
         Args({"@/p.png", "--print", "NoSuchQueue"}), esPrint, Says({"\"NoSuchQueue\"", "cannot be reached", "none.sock"}), 1,
         {}, {}, Args({"CUPS_SERVER=@/none.sock"})},
        {"the default printer on a print server that does not answer", withPicture(), Args({"@/p.png", "--print"}),
         esPrint, Says({"cannot be reached"}), 1, {}, {}, Args({"CUPS_SERVER=@/none.sock"})},

        // A good run replaces its target, and only that, and names what it replaced.
        {"a whole picture over an old document", withPicture(), Args({"@/p.png", "-o", "@/old.pdf", "--quiet"}), esOk,
         Says({"replaced the existing file", "old.pdf\""}), 1, {}, Args({"old.pdf"})},
        {"PNG sheets over old second and third sheets",
         withPicture(both(old(QStringLiteral("s_2.png")), old(QStringLiteral("s_3.png")))),
         Args({"@/p.png", "-o", "@/s.png", "--copies", "3", "--placement", "fill", "--quiet"}), esOk,
         Says({"s_2.png\"", "s_3.png\""}), 2, Args({"s.png"}), Args({"s_2.png", "s_3.png"})},

        // Writers, interrupted: nothing incomplete replaces a file or stays behind.
        {"Ctrl-C during a TIFF once its first page is written", withPicture(old(QStringLiteral("x.tif"))),
         with(Args({"@/p.png", "-o", "@/x.tif"}), bigJob), 130, Says({"Interrupted"}), 1, {}, {}, {}, {}, 0, SIGINT, 1,
         100000},
        {"SIGTERM during a TIFF", withPicture(old(QStringLiteral("x.tif"))), with(Args({"@/p.png", "-o", "@/x.tif"}), bigJob),
         143, Says({"Interrupted"}), 1, {}, {}, {}, {}, 0, SIGTERM},
        {"SIGHUP during a PDF", withPicture(), with(Args({"@/p.png", "-o", "@/old.pdf"}), bigJob),
         129, Says({"Interrupted"}), 1, {}, {}, {}, {}, 0, SIGHUP},
        {"SIGKILL during a TIFF leaves no file behind", withPicture(old(QStringLiteral("x.tif"))),
         with(Args({"@/p.png", "-o", "@/x.tif"}), bigJob), -1, Says({}), 0, {}, {}, {}, {}, 0, SIGKILL},
        {"SIGKILL during PNG sheets leaves no file behind", withPicture(old(QStringLiteral("s.png"))),
         with(Args({"@/p.png", "-o", "@/s.png"}), bigJob), -1, Says({}), 0, {}, {}, {}, {}, 0, SIGKILL},
        // The signal comes while the first sheet is written: that sheet is abandoned, no later
        // sheet is made, and every old file stays.
        {"Ctrl-C during the first of six PNG sheets",
         withPicture(both(both(old(QStringLiteral("s.png")), old(QStringLiteral("s_2.png"))), old(QStringLiteral("s_3.png")))),
         Args({"@/p.png", "-o", "@/s.png", "--dpi", "600", "--copies", "6", "--placement", "fill"}), 130,
         Says({"Interrupted"}), 1, {}, {}, {}, {}, 0, SIGINT, 1, 1},
        // The signal comes as the second and last sheet begins (49 copies fill the first): the
        // first is finished, takes its name and is listed; the last is abandoned and the old
        // second stays.
        {"Ctrl-C during the last of two PNG sheets",
         withPicture(both(old(QStringLiteral("s.png")), old(QStringLiteral("s_2.png")))),
         Args({"@/p.png", "-o", "@/s.png", "--dpi", "600", "--copies", "50", "--placement", "top-left"}), 130,
         Says({"Interrupted", "replaced the existing file", "s.png\""}), 2, {}, Args({"s.png"}), {}, Args({"@/s.png"}),
         0, SIGINT, 2, 1},
        {"Ctrl-C during the last of two JPEG sheets",
         withPicture(both(old(QStringLiteral("s.jpg")), old(QStringLiteral("s_2.jpg")))),
         Args({"@/p.png", "-o", "@/s.jpg", "--dpi", "600", "--copies", "50", "--placement", "top-left"}), 130,
         Says({"Interrupted", "replaced the existing file", "s.jpg\""}), 2, {}, Args({"s.jpg"}), {}, Args({"@/s.jpg"}),
         0, SIGINT, 2, 1},

        // Writers, failing: nothing is replaced.
        {"the second PNG sheet's name is a folder: the first is not replaced either",
         withPicture(both(old(QStringLiteral("s.png")), [](const QString &F) { QDir(F).mkdir(QStringLiteral("s_2.png")); })),
         Args({"@/p.png", "-o", "@/s.png", "--copies", "2", "--placement", "fill"}), esOutput,
         Says({"s_2.png", "is a folder"}), 1},
    };
    // The same target policy and the same file size limit for every file type.
    for (const char *type : {"pdf", "tif", "png", "jpg"}) {
        // For type "pdf", name("ro") is "ro.pdf" and at("ro") is "@/ro.pdf".
        const auto name = [&](const char *Base) { return QLatin1String(Base) + QLatin1Char('.') + QLatin1String(type); };
        const auto at = [&](const char *Base) { return QStringLiteral("@/") + name(Base); };
        const QString picture = QStringLiteral("@/p.png"), to = QStringLiteral("-o");
        // The read-only file must keep its bytes, and nothing new may appear beside it.
        cases.push_back({"a read-only old file is refused", withPicture(readOnly(name("ro"))), {picture, to, at("ro")},
                         esOutput, {name("ro"), QStringLiteral("read-only")}, 1});
        // The link entry keeps its target text in the snapshot, so only the real file counts as
        // changed, and the message names the path as given, the link.
        cases.push_back({"a link is written through to its file",
                         withPicture(both(old(name("real")), link(name("link"), name("real")))),
                         {picture, to, at("link"), QStringLiteral("--quiet")}, esOk,
                         {QStringLiteral("replaced the existing file"), name("link") + QLatin1Char('"')}, 1, {},
                         {name("real")}});
        // The dangling link itself must stay and no file may be made at its target.
        cases.push_back({"a link to nothing is refused", withPicture(link(name("dangling"), name("nowhere"))),
                         {picture, to, at("dangling")}, esOutput, {name("dangling"), QStringLiteral("does not exist")}, 1});
        // A 16 KiB limit with fill placement makes the output outgrow the limit; the command must
        // report the write error with the system's text and leave the old file as it was.
        cases.push_back({"a file size limit is a write error", withPicture(old(name("big"))),
                         {picture, to, at("big"), QStringLiteral("--placement"), QStringLiteral("fill")}, esOutput,
                         {name("big"), QStringLiteral("File too large")}, 1, {}, {}, {}, {}, 16});
    }

    // A one-sheet job interrupted while its only sheet is drawn and written: the stop is heard
    // within the sheet, the old file stays byte for byte and nothing new is left, whatever the
    // format (the signal waits for the output to hold part of the sheet).
    const QStringList oneBigSheet = Args({"--dpi", "600", "--placement", "fill"});
    for (const char *type : {"pdf", "tif", "png", "jpg"}) {
        const QString name = QStringLiteral("one.") + QLatin1String(type);
        // The bytes threshold makes the signal wait until the output holds part of the sheet, so
        // the interruption is heard in the middle of drawing and writing rather than before.
        cases.push_back({"Ctrl-C during the only sheet", withPicture(old(name)),
                         QStringList{QStringLiteral("@/p.png"), QStringLiteral("-o"), QStringLiteral("@/") + name} + oneBigSheet,
                         130, Says({"Interrupted: the output is incomplete"}), 1, {}, {}, {}, {}, 0, SIGINT, 1, OneSheetSignalBytes});
    }

    // A print that is killed while its document is being written leaves no document in the
    // temporary folder (the signal waits for the document to grow past what the print system's
    // own short-lived files there hold).
    if (CupsTestServer::Missing().isEmpty())
        cases.push_back({"SIGKILL during a print leaves no document behind", withPicture(),
                         QStringList{QStringLiteral("@/p.png"), QStringLiteral("--print"), CupsTestServer::Queue()} + bigJob,
                         -1, {}, 0, {}, {}, {QStringLiteral("TMPDIR=@/")}, {}, 0, SIGKILL, 1, 1000000});
    // ... and one interrupted during its only sheet sends nothing to the queue.
    if (CupsTestServer::Missing().isEmpty())
        cases.push_back({"Ctrl-C during the only sheet of a print", withPicture(),
                         QStringList{QStringLiteral("@/p.png"), QStringLiteral("--print"), CupsTestServer::Queue()} + oneBigSheet,
                         130, Says({"Interrupted: nothing was sent to the printer"}), 1, {}, {}, {QStringLiteral("TMPDIR=@/")},
                         {}, 0, SIGINT, 1, OneSheetSignalBytes});
    else
        ADD_FAILURE() << CupsTestServer::Missing().toStdString();

    // Every case runs in a fresh temporary folder, so one case's files cannot affect another's.
    for (const THostileCase &c : cases) {
        SCOPED_TRACE(std::string(c.What) + ": " + c.Args.join(QLatin1Char(' ')).toStdString());
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        // "@/old.pdf" becomes the folder path, a slash and "old.pdf"; the same expansion applies
        // to arguments, environment values and expected output lines.
        const auto expand = [&](QString Text) { return Text.replace(QStringLiteral("@/"), dir.path() + QLatin1Char('/')); };
        // Prepare runs before the first snapshot, so the prepared files are the baseline that must
        // survive.
        c.Prepare(dir.path());
        const QMap<QString, QByteArray> before = Snapshot(dir.path());
        QStringList arguments;
        for (const QString &a : c.Args)
            arguments << expand(a);
        // The full system environment is kept and only the listed variables are set; each entry is
        // split at its first '=' and its value expanded, e.g. "CUPS_SERVER=@/none.sock" points at
        // a socket nobody listens on.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const QString &e : c.Env) {
            const qsizetype eq = e.indexOf(QLatin1Char('='));
            env.insert(e.left(eq), expand(e.mid(eq + 1)));
        }
        QString program = ExportProgram();
        // bash sets the limit and then execs the command, with the program as $0 and the arguments
        // as "$@"; exec replaces the shell, so the exit status and standard error are the
        // command's own.
        if (c.FileSizeLimitKb > 0) {
            arguments = QStringList{QStringLiteral("-c"), QStringLiteral("ulimit -f %1; exec \"$0\" \"$@\"").arg(c.FileSizeLimitKb),
                                    program} + arguments;
            program = QStringLiteral("/bin/bash");
        }
        // The picture is excluded by its canonical path, as the /proc links hold resolved paths,
        // so only output files count toward the thresholds.
        const auto ready = [&](qint64 Pid) {
            const auto [files, bytes] = OpenOutputFiles(Pid, dir.path(), QDir(dir.path()).canonicalPath() + QStringLiteral("/p.png"));
            return files >= c.SignalAfterFiles && bytes >= c.SignalAfterBytes;
        };
        // A print that does not complete leaves the queue as it was.
        const bool printing = c.Args.contains(QStringLiteral("--print")) && c.Exit != esOk;
        const QList<int> jobsBefore = printing ? CupsTestServer::JobIds() : QList<int>();
        // A case with a signal is started and watched until ready returns true, then signalled
        // once; otherwise it runs to the end.
        const TProgramRun run = c.Signal != 0 ? RunProgramWithSignal(program, arguments, env, ready, c.Signal)
                                              : RunProgram(program, arguments, env);
        if (printing) {
            EXPECT_EQ(CupsTestServer::JobIds(), jobsBefore);
        }

        EXPECT_EQ(run.Exit, c.Exit) << run.Err.toStdString();
        // Counting newlines enforces the one-line-per-message rule, e.g. a warning plus an error
        // must be exactly 2.
        EXPECT_EQ(run.Err.count(QLatin1Char('\n')), c.ErrLines) << run.Err.toStdString();
        for (const QString &part : c.Says)
            EXPECT_TRUE(run.Err.contains(part)) << "no \"" << part.toStdString() << "\" in: " << run.Err.toStdString();
        // The error text must not contain internal function names, library prefixes or stray test
        // words.
        for (const char *internal : {"LoadPictureToBitmap32", "libpng", "TIFFFetch", "foo:"})
            EXPECT_FALSE(run.Err.contains(QLatin1String(internal))) << run.Err.toStdString();
        if (!c.Out.isEmpty()) {
            QStringList out;
            for (const QString &line : c.Out)
                out << expand(line);
            // Empty lines are dropped, so the trailing newline of the listing does not count as a
            // line.
            EXPECT_EQ(run.Out.split(QLatin1Char('\n'), Qt::SkipEmptyParts), out);
        } else if (c.Exit != esOk) {
            // A failed run with no listed output must keep standard output empty, so scripts
            // cannot mistake it for a list of written files.
            EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
        }

        const QMap<QString, QByteArray> after = Snapshot(dir.path());
        QStringList added;
        for (auto it = after.begin(); it != after.end(); ++it)
            if (!before.contains(it.key()))
                added << it.key();
        // The keys of a QMap come out sorted, so New must be written in sorted order, folders with
        // their trailing slash.
        EXPECT_EQ(added, c.New) << added.join(QLatin1Char(' ')).toStdString();
        for (auto it = before.begin(); it != before.end(); ++it) {
            if (c.Changed.contains(it.key()))
                continue;
            // Any entry not in Changed must still exist and hash the same, which also catches a
            // target replaced by a partly written file.
            EXPECT_TRUE(after.contains(it.key())) << it.key().toStdString() << " is gone";
            EXPECT_EQ(after.value(it.key()), it.value()) << it.key().toStdString() << " changed";
        }
        for (const QString &changed : c.Changed)
            EXPECT_NE(after.value(changed), before.value(changed)) << changed.toStdString() << " was not written";
    }
}

TEST_F(ExportCommand, DryRunGivesTheLayoutAsJsonWithExactlyTheListedKeys)
{
    // Rows are the layout's worked examples on A4 (the shipped formats file).
    struct Row {
        // Args lacks --dry-run and -o; the loop adds both.
        QStringList Args;
        // First holds left, top, right and bottom of the first copy, while a cell holds x, y,
        // width and height; Page is in points.
        QList<int> Sheet, Margins, First, Grid, Page;
        int Dpi, Spacing, Marker, Sheets;
        bool Warning;
    };
    // A 4000 × 3000 picture for the row that turns a landscape picture onto a portrait sheet.
    const QString landscape = MakePicture(FDir, QStringLiteral("landscape.png"), 4000, 3000);
    // Row 1: A4 at 300 dpi is 2480 × 3508, 5 mm is 59 px, two 1200-wide copies fit across, so 5
    // copies take 3 sheets. Row 2: landscape at 200 dpi is 2339 × 1654, the copy is scaled to 1103
    // × 1654. Row 3: centred, (2480 − 1200) / 2 = 640 and (3508 − 1800) / 2 = 854. Row 4: 10 mm
    // margins are 118 px, and the picture spans 2244 px, the printable width.
    const Row rows[] = {
        {{FPortrait, QStringLiteral("--copies"), QStringLiteral("5"), QStringLiteral("--placement"), QStringLiteral("top-left")},
         {2480, 3508}, {0, 0, 0, 0}, {0, 0, 1200, 1800}, {2, 1}, {595, 842}, 300, 59, 59, 3, false},
        {{FPortrait, QStringLiteral("--copies"), QStringLiteral("8"), QStringLiteral("--placement"), QStringLiteral("top-left"),
          QStringLiteral("--dpi"), QStringLiteral("200"), QStringLiteral("--orientation"), QStringLiteral("landscape")},
         {2339, 1654}, {0, 0, 0, 0}, {0, 0, 1103, 1654}, {2, 1}, {842, 595}, 200, 39, 39, 4, true},
        {{FPortrait, QStringLiteral("--placement"), QStringLiteral("center")},
         {2480, 3508}, {0, 0, 0, 0}, {640, 854, 1840, 2654}, {1, 1}, {595, 842}, 300, 59, 59, 1, false},
        {{landscape, QStringLiteral("--orientation"), QStringLiteral("portrait"), QStringLiteral("--margins"),
          QStringLiteral("10,10,10,10"), QStringLiteral("--copies"), QStringLiteral("3")},
         {2480, 3508}, {118, 118, 118, 118}, {118, 912, 2362, 2596}, {1, 1}, {595, 842}, 300, 59, 59, 3, true},
    };
    // Kept in sorted order because the keys read back are sorted before the comparison.
    const QStringList keys = {QStringLiteral("cells"), QStringLiteral("dpi"), QStringLiteral("first"),
                              QStringLiteral("grid"), QStringLiteral("margins_px"), QStringLiteral("marker_px"),
                              QStringLiteral("page_pt"), QStringLiteral("per_sheet"), QStringLiteral("sheet_px"),
                              QStringLiteral("sheets"), QStringLiteral("spacing_px"), QStringLiteral("warning")};
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Args.join(QLatin1Char(' ')).toStdString());
        // -o is given with --dry-run so the test can check afterwards that the named file was
        // never created.
        const TProgramRun run = Export(r.Args + QStringList{QStringLiteral("--dry-run"), QStringLiteral("-o"), Path(QStringLiteral("never.pdf"))});
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.isEmpty()) << run.Err.toStdString();
        // Exactly one newline: one JSON object on one line, which scripts can read line by line.
        EXPECT_EQ(run.Out.count(QLatin1Char('\n')), 1); // one JSON object on one line
        const QJsonObject json = ParseJson(run.Out);
        QStringList got = json.keys();
        got.sort();
        EXPECT_EQ(got, keys);
        // The grid's copies of the first sheet, in reading order, never turned.
        EXPECT_EQ(json[QStringLiteral("per_sheet")].toInt(), r.Grid[0] * r.Grid[1]);
        const QJsonArray firstCell = json[QStringLiteral("cells")].toArray().first().toArray();
        EXPECT_EQ(firstCell.size(), 5);
        EXPECT_EQ(firstCell[0].toInt(), r.First[0]);
        // Cells store width, so the expected right edge minus the left edge must match: 1200 for
        // row 1.
        EXPECT_EQ(firstCell[2].toInt(), r.First[2] - r.First[0]);
        // None of these rows turns a copy.
        EXPECT_FALSE(firstCell[4].toBool());
        EXPECT_EQ(Ints(json[QStringLiteral("sheet_px")]), r.Sheet);
        EXPECT_EQ(json[QStringLiteral("dpi")].toInt(), r.Dpi);
        EXPECT_EQ(Ints(json[QStringLiteral("margins_px")]), r.Margins);
        EXPECT_EQ(json[QStringLiteral("spacing_px")].toInt(), r.Spacing);
        EXPECT_EQ(json[QStringLiteral("marker_px")].toInt(), r.Marker);
        EXPECT_EQ(Ints(json[QStringLiteral("first")]), r.First);
        EXPECT_EQ(Ints(json[QStringLiteral("grid")]), r.Grid);
        EXPECT_EQ(json[QStringLiteral("sheets")].toInt(), r.Sheets);
        EXPECT_EQ(json[QStringLiteral("warning")].toBool(), r.Warning);
        // The warning must be a JSON boolean, not a number or a string that toBool would also
        // accept.
        EXPECT_TRUE(json[QStringLiteral("warning")].isBool());
        EXPECT_EQ(Ints(json[QStringLiteral("page_pt")]), r.Page);
    }
    EXPECT_FALSE(QFileInfo::exists(Path(QStringLiteral("never.pdf")))); // a dry run writes nothing
}

// --format finds a shipped format as a user would type its name; a name that fits several
// formats is refused with the candidates, as any bad option.
TEST_F(ExportCommand, FormatNamesAreMatchedLoosely)
{
    // Sheet is the expected pixel size at the default 300 dpi.
    struct Row { const char *Format; QList<int> Sheet; };
    const Row rows[] = {
        {"a4", {2480, 3508}},         // 210 x 297 mm at 300 dpi
        {"10x15", {1181, 1772}},      // 10 x 15 cm
        {"10 x 15 cm", {1181, 1772}},
        {"LETTER", {2550, 3300}},     // 8.5 x 11 in
        {"4X6", {1200, 1800}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Format);
        // No -o is given, which the dry run accepts.
        const TProgramRun run = Export({FPortrait, QStringLiteral("--dry-run"), QStringLiteral("--format"), QString::fromUtf8(r.Format)});
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        EXPECT_EQ(Ints(ParseJson(run.Out)[QStringLiteral("sheet_px")]), r.Sheet);
    }

    const QString file = Path(QStringLiteral("two.ini"));
    QFile formats(file);
    ASSERT_TRUE(formats.open(QIODevice::WriteOnly));
    // Two formats whose names differ only in their unit, so "9x13" fits both; Units=3 is inches,
    // as the 2700 × 3900 sheet below shows (9 and 13 times 300 dpi).
    formats.write("[Formats]\nCount=2\n[Format1]\nGroup=6\nName=9 \xc3\x97 13 cm\nUnits=0\nW=9\nH=13\nDPI=300\n"
                  "[Format2]\nGroup=6\nName=9 \xc3\x97 13 in\nUnits=3\nW=9\nH=13\nDPI=300\n");
    formats.close();
    const TProgramRun ambiguous = Export({FPortrait, QStringLiteral("--dry-run"), QStringLiteral("--formats-file"), file,
                                          QStringLiteral("--format"), QStringLiteral("9x13")});
    // An ambiguous name is a usage error like any bad option: one line, nothing on standard
    // output.
    EXPECT_EQ(ambiguous.Exit, esUsage);
    EXPECT_TRUE(ambiguous.Out.isEmpty());
    EXPECT_EQ(ambiguous.Err.count(QLatin1Char('\n')), 1) << ambiguous.Err.toStdString();
    for (const QString &part : {QStringLiteral("\"9x13\" is ambiguous"), QStringLiteral("\"9 \u00d7 13 cm\""),
                                QStringLiteral("\"9 \u00d7 13 in\"")})
        EXPECT_TRUE(ambiguous.Err.contains(part)) << ambiguous.Err.toStdString();
    // Adding the unit to the typed name picks the one format in inches.
    const TProgramRun inches = Export({FPortrait, QStringLiteral("--dry-run"), QStringLiteral("--formats-file"), file,
                                       QStringLiteral("--format"), QStringLiteral("9x13in")});
    ASSERT_EQ(inches.Exit, 0) << inches.Err.toStdString();
    EXPECT_EQ(Ints(ParseJson(inches.Out)[QStringLiteral("sheet_px")]), (QList<int>{2700, 3900}));
    // The formats file is removed, leaving the folder as the fixture made it.
    QFile::remove(file);
}

TEST_F(ExportCommand, FormatsComeFromThePerUserFileWhenItExists)
{
    // Without a per-user copy the shipped file is read; with one, that copy.
    const QString base = QDir(qEnvironmentVariable("XDG_DATA_HOME")).filePath(QStringLiteral("Orvo Software/Bramblo3D"));
    QDir(base).removeRecursively();
    const TProgramRun shipped = Export({QStringLiteral("--list-formats")});
    ASSERT_EQ(shipped.Exit, 0) << shipped.Err.toStdString();
    // A4 must be among the shipped names, one per line.
    EXPECT_TRUE(shipped.Out.split(QLatin1Char('\n')).contains(QStringLiteral("A4")));

    ASSERT_TRUE(QDir().mkpath(base));
    QFile user(base + QStringLiteral("/PrintFormats.ini"));
    ASSERT_TRUE(user.open(QIODevice::WriteOnly));
    user.write("[Formats]\nCount=2\n[Format1]\nGroup=6\nName=Postcard\nUnits=1\nW=100\nH=150\nDPI=300\n"
               "[Format2]\nGroup=6\nName=Wide A4 sheet\nUnits=1\nW=300\nH=200\nDPI=300\n");
    user.close();
    const TProgramRun listed = Export({QStringLiteral("--list-formats")});
    // Only the per-user file's names, in file order: the shipped list is not merged in.
    EXPECT_EQ(listed.Out, QStringLiteral("Postcard\nWide A4 sheet\n"));
    // The default is the first name containing "A4": 300 × 200 mm at 300 dpi, portrait picture.
    const TProgramRun dry = Export({FPortrait, QStringLiteral("--dry-run")});
    ASSERT_EQ(dry.Exit, 0) << dry.Err.toStdString();
    // 300 / 25.4 × 300 = 3543.3 and 200 / 25.4 × 300 = 2362.2, so the sheet is 3543 × 2362.
    EXPECT_EQ(Ints(ParseJson(dry.Out)[QStringLiteral("sheet_px")]), (QList<int>{3543, 2362}));
    // Removing the per-user folder restores the shipped formats for tests that run after this one.
    QDir(base).removeRecursively();
}

TEST_F(ExportCommand, BadInputGetsOneLineAndItsOwnExitStatus)
{
    // Bytes that no decoder reads, under a JPEG suffix.
    const QString broken = Path(QStringLiteral("broken.jpg"));
    {
        QFile f(broken);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("not a picture at all");
    }
    const QString folder = Path(QStringLiteral("a-folder.pdf"));
    // A folder with a document's name, so the output check must see it is a folder before writing.
    ASSERT_TRUE(QDir().mkpath(folder));
    struct Row { QStringList Args; int Exit; const char *Part; };
    // Each row fails at a different stage: parsing, the formats file, the picture, or the output
    // path; the exit status tells which.
    const Row rows[] = {
        {{FPortrait, QStringLiteral("-o"), Path(QStringLiteral("x.pdf")), QStringLiteral("--bogus")}, esUsage, "--bogus"},
        {{FPortrait, QStringLiteral("-o"), Path(QStringLiteral("x.pdf")), QStringLiteral("--copies"), QStringLiteral("100")}, esUsage, "1 to 99"},
        {{FPortrait, QStringLiteral("-o"), Path(QStringLiteral("x.pdf")), QStringLiteral("--margins"), QStringLiteral("-1,0,0,0")}, esUsage, "negative"},
        {{FPortrait, QStringLiteral("-o"), Path(QStringLiteral("x.pdf")), QStringLiteral("--format"), QStringLiteral("B7")}, esUsage, "A4"},
        {{FPortrait, QStringLiteral("-o"), Path(QStringLiteral("x.pdf")), QStringLiteral("--margins"), QStringLiteral("120,0,120,0")}, esUsage, ""},
        {{Path(QStringLiteral("missing.jpg")), QStringLiteral("-o"), Path(QStringLiteral("x.pdf"))}, esPicture, "File not found"},
        {{broken, QStringLiteral("-o"), Path(QStringLiteral("x.pdf"))}, esPicture, "broken.jpg"},
        {{FPortrait, QStringLiteral("-o"), Path(QStringLiteral("no/such/folder/x.pdf"))}, esOutput, "folder does not exist"},
        {{FPortrait, QStringLiteral("-o"), folder}, esOutput, "it is a folder"},
        {{FPortrait, QStringLiteral("-o"), Path(QStringLiteral("x.tif")), QStringLiteral("--formats-file"), Path(QStringLiteral("none.ini"))}, esUsage, "does not exist"},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Args.join(QLatin1Char(' ')).toStdString());
        const TProgramRun run = Export(r.Args);
        EXPECT_EQ(run.Exit, r.Exit) << run.Err.toStdString();
        // Exactly one line of error for each failure, whatever its kind.
        EXPECT_EQ(run.Err.count(QLatin1Char('\n')), 1) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(QString::fromUtf8(r.Part))) << run.Err.toStdString();
        EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
    }
    // Nothing was written anywhere.
    QStringList expected = {QStringLiteral("a-folder.pdf"), QStringLiteral("broken.jpg"), QStringLiteral("portrait.png")};
    // Neither x.pdf nor x.tif nor any temporary file may remain; only the files the test made are
    // left.
    EXPECT_EQ(FolderEntries(FDir.path()), expected);
}

TEST_F(ExportCommand, WritesEveryFileTypeAtTheOutputResolution)
{
    // 1200 × 1800 at 300 dpi on A4: 2 × 1 per sheet, so 5 copies make 3 sheets.
    const QStringList common = {FPortrait, QStringLiteral("--copies"), QStringLiteral("5"), QStringLiteral("--placement"),
                                QStringLiteral("top-left"), QStringLiteral("--quiet")};
    {
        const TProgramRun run = Export(common + QStringList{QStringLiteral("-o"), Path(QStringLiteral("out.pdf"))});
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        const TProgramRun info = RunProgram(QStringLiteral("pdfinfo"), {Path(QStringLiteral("out.pdf"))});
        // 3 pages for 5 copies at 2 per sheet; A4 is 595 × 842 points (210 / 25.4 × 72 = 595.3,
        // 297 / 25.4 × 72 = 841.9).
        EXPECT_TRUE(info.Out.contains(QRegularExpression(QStringLiteral("Pages:\\s+3\\n")))) << info.Out.toStdString();
        EXPECT_TRUE(info.Out.contains(QRegularExpression(QStringLiteral("Page size:\\s+595 x 842 pts"))));
    }
    {
        // At 200 dpi one copy fits a sheet: 3 copies, 3 sheets.
        const TProgramRun run = Export({FPortrait, QStringLiteral("--copies"), QStringLiteral("3"), QStringLiteral("--placement"),
                                 QStringLiteral("top-left"), QStringLiteral("--quiet"), QStringLiteral("-o"),
                                 Path(QStringLiteral("out.tiff")), QStringLiteral("--dpi"), QStringLiteral("200")});
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        const TProgramRun info = RunProgram(QStringLiteral("tiffinfo"), {Path(QStringLiteral("out.tiff"))});
        EXPECT_TRUE(info.Err.trimmed().isEmpty()) << info.Err.toStdString();
        // At 200 dpi A4 is 1654 × 2339 pixels; 2 × 1200 + 39 > 1654, so each page holds one copy
        // and all three pages carry the 200 dpi resolution.
        EXPECT_EQ(info.Out.count(QStringLiteral("Resolution: 200, 200 pixels/inch")), 3) << info.Out.toStdString();
        EXPECT_EQ(info.Out.count(QStringLiteral("Image Width: 1654 Image Length: 2339")), 3);
    }
    {
        // Without --quiet the files written are listed on standard output; --type overrides the name.
        const TProgramRun run = Export({FPortrait, QStringLiteral("--copies"), QStringLiteral("3"), QStringLiteral("--placement"),
                                 QStringLiteral("fit"), QStringLiteral("--type"), QStringLiteral("jpeg"),
                                 QStringLiteral("--quality"), QStringLiteral("80"), QStringLiteral("-o"), Path(QStringLiteral("sheet.out"))});
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        // Later sheets get "_2", "_3" before the suffix, and the ".out" suffix is kept while
        // --type decides the content.
        const QStringList files = {Path(QStringLiteral("sheet.out")), Path(QStringLiteral("sheet_2.out")), Path(QStringLiteral("sheet_3.out"))};
        EXPECT_EQ(run.Out, files.join(QLatin1Char('\n')) + QLatin1Char('\n'));
        // identify's format string prints the format, the JPEG quality and the horizontal
        // resolution for the third sheet.
        const TProgramRun id = RunProgram(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%m %Q %x\\n"), files[2]});
        // Quality 80 as asked, and 300 because no --dpi was given.
        EXPECT_EQ(id.Out.trimmed(), QStringLiteral("JPEG 80 300")) << id.Out.toStdString() << id.Err.toStdString();
    }
}

TEST_F(ExportCommand, InterruptDiscardsThePdfAndKeepsTheOldFile)
{
    const QString target = Path(QStringLiteral("kept.pdf"));
    {
        QFile old(target);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("previous document");
    }
    // Ctrl-C as soon as the new document is open beside the old one.
    const QString picture = QFileInfo(FPortrait).canonicalFilePath();
    // The signal goes out as soon as any file other than the picture is open under the folder,
    // i.e. the new document.
    const TProgramRun run = RunProgramWithSignal(
        ExportProgram(),
        {FPortrait, QStringLiteral("--copies"), QStringLiteral("9"), QStringLiteral("--placement"), QStringLiteral("top-left"),
         QStringLiteral("-o"), target},
        {},
        [&](qint64 Pid) {
            QStringList open = OpenFilesUnder(Pid, FDir.path());
            open.removeAll(picture);
            return !open.isEmpty();
        },
        SIGINT);
    // Standard output must stay empty, since no file was finished to list.
    EXPECT_EQ(run.Exit, esInterrupted) << run.Err.toStdString();
    EXPECT_EQ(run.Err.count(QLatin1Char('\n')), 1) << run.Err.toStdString();
    EXPECT_TRUE(run.Out.isEmpty());
    QFile old(target);
    ASSERT_TRUE(old.open(QIODevice::ReadOnly));
    EXPECT_EQ(old.readAll(), QByteArray("previous document"));
    // Only the old target and the picture remain: no new document and no temporary file beside the
    // target.
    EXPECT_EQ(FolderEntries(FDir.path()), (QStringList{QStringLiteral("kept.pdf"), QStringLiteral("portrait.png")}));
}

TEST_F(ExportCommand, PrintsOnTheQueueAndUsesItsMargins)
{
    const QString missing = CupsTestServer::Missing();
    // Without the private print server started by the test script, the printing tests are skipped
    // with the reason it gives.
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();

    // The inset queue's 0.25 inch strips are the margins: the sheet is the printable area only.
    const TProgramRun dry = Export({FPortrait, QStringLiteral("--print"), CupsTestServer::MarginsQueue(), QStringLiteral("--dry-run")});
    ASSERT_EQ(dry.Exit, 0) << dry.Err.toStdString();
    const QJsonObject json = ParseJson(dry.Out);
    // A4 less 2 × 6.35 mm at 300 dpi: 197.3 × 284.3 mm.
    EXPECT_EQ(Ints(json[QStringLiteral("sheet_px")]), (QList<int>{2330, 3358})) << dry.Out.toStdString();
    EXPECT_EQ(Ints(json[QStringLiteral("margins_px")]), (QList<int>{0, 0, 0, 0}));

    // The job list is taken first, so the job the command reports can be shown to be a new one.
    const QList<int> before = CupsTestServer::JobIds();
    const TProgramRun run = Export({FPortrait, QStringLiteral("--print"), CupsTestServer::Queue(), QStringLiteral("--copies"),
                             QStringLiteral("3"), QStringLiteral("--placement"), QStringLiteral("top-left")});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    // The job number is read from the command's standard output.
    const int job = CupsTestServer::PrintedJobId(run.Out);
    ASSERT_GT(job, 0) << run.Out.toStdString();
    EXPECT_FALSE(before.contains(job));
    QString error;
    const QString pdf = CupsTestServer::WaitForJobPdf(job, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    CupsTestServer::TPdfInfo info;
    ASSERT_TRUE(CupsTestServer::PdfInfo(pdf, &info));
    // The title is the picture's file name, not its full path.
    EXPECT_EQ(info.Pages, 2); // 3 copies, 2 per sheet
    EXPECT_EQ(info.Title, QStringLiteral("portrait.png")); // the picture's name

    // Ctrl-C during a print: no job reaches the spooler.
    const QList<int> beforeCancel = CupsTestServer::JobIds();
    // Ctrl-C as soon as the print document is being written.
    const QString spool = Path(QStringLiteral("spool"));
    ASSERT_TRUE(QDir().mkpath(spool));
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("TMPDIR"), spool);
    const TProgramRun cancelled = RunProgramWithSignal(
        ExportProgram(),
        {FPortrait, QStringLiteral("--print"), CupsTestServer::Queue(), QStringLiteral("--copies"), QStringLiteral("5"),
         QStringLiteral("--placement"), QStringLiteral("top-left")},
        env, [&](qint64 Pid) { return !OpenFilesUnder(Pid, spool).isEmpty(); }, SIGINT);
    EXPECT_EQ(cancelled.Exit, esInterrupted) << cancelled.Err.toStdString();
    // Interrupted before submission: the server has exactly the jobs it had before.
    EXPECT_EQ(CupsTestServer::JobIds(), beforeCancel);

    // An unknown queue is a print error, and the message must name the queue the server does have.
    const TProgramRun unknown = Export({FPortrait, QStringLiteral("--print"), QStringLiteral("NoSuchQueue")});
    EXPECT_EQ(unknown.Exit, esPrint);
    EXPECT_TRUE(unknown.Err.contains(CupsTestServer::Queue())) << unknown.Err.toStdString();
}

// The photo queue's PPD offers media types, qualities, two trays and a colour mode: the command
// lists them, refuses what the queue does not take, and the job the server keeps shows each choice.
TEST_F(ExportCommand, PrintsWithThePrintersOwnOptions)
{
    const QString missing = CupsTestServer::Missing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    const QString queue = CupsTestServer::PhotoQueue();
    ASSERT_FALSE(queue.isEmpty()) << "ORVO_CUPS_PHOTO_QUEUE is not set";

    // The listing prints every queue name on its own line, followed by indented lines of its
    // choices.
    const TProgramRun list = Export({QStringLiteral("--list-printers"), QStringLiteral("--details")});
    ASSERT_EQ(list.Exit, 0) << list.Err.toStdString();
    // Matching the name between newlines keeps a longer queue name that contains this one from
    // matching.
    const qsizetype at = list.Out.indexOf(QStringLiteral("\n") + queue + QStringLiteral("\n"));
    ASSERT_GE(at, 0) << list.Out.toStdString();
    // Starting at the queue's line, section 1 to 8 takes the eight lines below it, which must hold
    // every choice checked next.
    const QString photo = list.Out.mid(at + 1).section(QStringLiteral("\n"), 1, 8);
    for (const char *line : {"  paper: Letter (8.5 × 11 in), ", "A4 (210 × 297 mm), ",
                             "\n  media-type: stationery, photographic-glossy, photographic-matte, fine-art\n",
                             "\n  print-quality: draft, normal (default), high\n",
                             "\n  media-source: main, photo\n",
                             "\n  print-color-mode: monochrome, color (default)"})
        EXPECT_TRUE(photo.contains(QString::fromUtf8(line))) << photo.toStdString() << "\nlacks: " << line;

    const QList<int> before = CupsTestServer::JobIds();
    // A media type the queue does not offer is refused before anything is sent.
    const TProgramRun refused =
        Export({FPortrait, QStringLiteral("--print"), queue, QStringLiteral("--media-type"), QStringLiteral("velvet")});
    EXPECT_EQ(refused.Exit, esUsage);
    // The message lists what the queue takes, in the queue's order.
    EXPECT_TRUE(refused.Err.contains(QStringLiteral("media-type takes: stationery, photographic-glossy"))) << refused.Err.toStdString();
    EXPECT_EQ(CupsTestServer::JobIds(), before);

    const TProgramRun run = Export({FPortrait, QStringLiteral("--print"), queue, QStringLiteral("--media-type"),
                                    QStringLiteral("photographic-glossy"), QStringLiteral("--print-quality"),
                                    QStringLiteral("high"), QStringLiteral("--tray"), QStringLiteral("photo"),
                                    QStringLiteral("--option"), QStringLiteral("print-color-mode=monochrome")});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    const int job = CupsTestServer::PrintedJobId(run.Out);
    ASSERT_GT(job, 0) << run.Out.toStdString();
    QString error;
    ASSERT_FALSE(CupsTestServer::WaitForJobPdf(job, &error).isEmpty()) << error.toStdString();
    const QMap<QString, QString> attributes = CupsTestServer::JobAttributes(job);
    EXPECT_EQ(attributes.value(QStringLiteral("print-quality")), QStringLiteral("high"));
    EXPECT_EQ(attributes.value(QStringLiteral("print-color-mode")), QStringLiteral("monochrome"));
    // A4 is asked for even though only quality, colour mode, media type and tray were given, so
    // the paper comes from the default format.
    EXPECT_EQ(attributes.value(QStringLiteral("media")), QStringLiteral("iso_a4_210x297mm"));
    // The paper and the tray as the queue's driver got them.
    const QMap<QString, QString> driver = CupsTestServer::JobDriverOptions(job);
    // The driver gets the PPD's own choice names for the media type and the tray, not the words
    // typed on the command line.
    EXPECT_EQ(driver.value(QStringLiteral("MediaType")), QStringLiteral("Glossy"));
    EXPECT_EQ(driver.value(QStringLiteral("InputSlot")), QStringLiteral("Photo"));
}

TEST_F(ExportCommand, PrintWithoutAnyPrinterFailsWithPrintStatus)
{
    // A spooler address where nothing answers stands for a machine without printers.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A socket path inside the test folder where nothing listens.
    env.insert(QStringLiteral("CUPS_SERVER"), Path(QStringLiteral("no-spooler.sock")));
    const TProgramRun run = Export({FPortrait, QStringLiteral("--print")}, env);
    EXPECT_EQ(run.Exit, esPrint) << run.Err.toStdString();
    EXPECT_TRUE(run.Err.contains(QStringLiteral("cannot be reached"))) << run.Err.toStdString();
    const TProgramRun list = Export({QStringLiteral("--list-printers")}, env);
    EXPECT_EQ(list.Exit, 0);
    // Listing printers with an unreachable server is not an error: it exits 0 and prints nothing.
    EXPECT_TRUE(list.Out.isEmpty());
}

namespace {

// Builds a QStringList from a brace list of UTF-8 strings, like Args.
QStringList Q(std::initializer_list<const char *> List)
{
    QStringList l;
    for (const char *s : List)
        l << QString::fromUtf8(s);
    return l;
}

// A picture of one colour, or of three vertical thirds.
QString ColourPicture(const QTemporaryDir &Dir, const QString &Name, int Width, int Height, std::initializer_list<QRgb> Thirds)
{
    // The colour of a pixel is chosen by its third: with Width 900 and three colours, x 0 to 299
    // is the first, 300 to 599 the second, 600 to 899 the third; with one colour every pixel gets
    // it.
    QImage image(Width, Height, QImage::Format_RGB32);
    const std::vector<QRgb> colours(Thirds);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            image.setPixel(x, y, colours[size_t(x * int(colours.size()) / Width)]);
    const QString path = Dir.filePath(Name);
    return image.save(path) ? path : QString();
}

// A pixel of a picture file as ImageMagick reads it: "#RRGGBB".
QString PixelOf(const QString &File, int X, int Y)
{
    // convert crops one pixel at (X, Y) and prints it as text at 8 bits per channel.
    const TProgramRun run = RunProgram(QStringLiteral("convert"),
                                       {File, QStringLiteral("-crop"), QStringLiteral("1x1+%1+%2").arg(X).arg(Y),
                                        QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("txt:-")});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("#[0-9A-F]{6}")).match(run.Out);
    // When no colour is found, the raw output and errors come back, so the failing comparison
    // shows what convert said.
    return m.hasMatch() ? m.captured(0) : run.Out + run.Err;
}

} // namespace

TEST_F(ExportCommand, CopiesAtAPrintSizeInTheDryRun)
{
    // Worked out by hand at 300 dpi: 5 mm = 59 px, 10 × 15 cm = 1181 × 1772 px, 35 × 45 mm =
    // 413 × 531 px. On A4 with 5 mm margins and no spacing, two upright cells and one turned cell
    // below them (three, where either plain grid gives two), the block centred: 59 + 437 / 2.
    // The landscape picture is turned in the upright cells.
    const QString landscape = MakePicture(FDir, QStringLiteral("landscape.png"), 3000, 2000);
    struct Row
    {
        QStringList Args;
        int PerSheet, Sheets;
        // The turned flag is turned into 0 or 1 so a row can be written as one list of ints.
        QList<QList<int>> Cells; // x, y, w, h, turned (0/1)
    };
    // Row 1: printable 2362 × 3390 inside 59 px margins; two upright cells fill 2 × 1181 = 2362,
    // one turned cell fits the remaining 1618 below. The block 1772 + 1181 = 2953 tall is centred:
    // 59 + (3390 − 2953) / 2 = 277. 4 copies at 3 per sheet make 2 sheets; the cells listed are
    // the copies on the first sheet.
    const Row rows[] = {
        {{landscape, QStringLiteral("--copy-size"), QStringLiteral("10x15cm"), QStringLiteral("--margins"),
          QStringLiteral("5,5,5,5"), QStringLiteral("--spacing"), QStringLiteral("0"), QStringLiteral("--orientation"),
          QStringLiteral("portrait"), QStringLiteral("--copies"), QStringLiteral("4")},
         3, 2, {{59, 277, 1181, 1772, 1}, {1240, 277, 1181, 1772, 1}, {59, 2049, 1772, 1181, 0}}},
        // Never turned: the upright pair only, the picture upright in it.
        {{landscape, QStringLiteral("--copy-size"), QStringLiteral("10x15cm"), QStringLiteral("--turn"), QStringLiteral("never"),
          QStringLiteral("--margins"), QStringLiteral("5,5,5,5"), QStringLiteral("--spacing"), QStringLiteral("0"),
          QStringLiteral("--orientation"), QStringLiteral("portrait"), QStringLiteral("--copies"), QStringLiteral("2")},
         2, 1, {{59, 868, 1181, 1772, 0}, {1240, 868, 1181, 1772, 0}}},
        // Eight ID photos on a 10 × 15 cm card: 2 × 4 turned cells (531 × 413) beat 2 × 3 upright;
        // block 1062 × 1652 in 1181 × 1772. The portrait picture is turned into the wide cells.
        {{FPortrait, QStringLiteral("--format"), QStringLiteral("10 × 15 cm"), QStringLiteral("--copy-size"),
          QStringLiteral("35x45mm"), QStringLiteral("--spacing"), QStringLiteral("0"), QStringLiteral("--copies"),
          QStringLiteral("3"), QStringLiteral("--copy-fit"), QStringLiteral("whole")},
         8, 1, {{59, 60, 531, 413, 1}, {590, 60, 531, 413, 1}, {59, 473, 531, 413, 1}}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Args.join(QLatin1Char(' ')).toStdString());
        const TProgramRun run = Export(r.Args + QStringList{QStringLiteral("--dry-run")});
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        const QJsonObject json = ParseJson(run.Out);
        EXPECT_EQ(json[QStringLiteral("per_sheet")].toInt(), r.PerSheet);
        EXPECT_EQ(json[QStringLiteral("sheets")].toInt(), r.Sheets);
        QList<QList<int>> cells;
        for (const QJsonValue &cell : json[QStringLiteral("cells")].toArray()) {
            const QJsonArray a = cell.toArray();
            ASSERT_EQ(a.size(), 5);
            // The fifth value must be a JSON boolean, not a number.
            EXPECT_TRUE(a[4].isBool());
            cells << QList<int>{a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt(), a[4].toBool() ? 1 : 0};
        }
        EXPECT_EQ(cells, r.Cells);
    }
}

TEST_F(ExportCommand, PrintSizeCellsAreExactInTheFilesWritten)
{
    // PNG: a 900 × 300 picture in red, green and blue thirds as 50 × 50 mm copies (591 × 591 px) on
    // A4 without spacing: 4 × 5 cells, block 2364 × 2955, the first cell at (58, 276). The crop
    // moved to the right shows the blue third; the paper around the cell stays white.
    const QString thirds = ColourPicture(FDir, QStringLiteral("thirds.png"), 900, 300,
                                         {qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255)});
    // The square crop of the 900 × 300 picture is 300 wide, so its left edge ranges from 0 to 600:
    // 0.5 gives 300, the green third; 1 gives 600, blue; 0 gives red.
    const struct
    {
        const char *CropAt;
        const char *Shown;
    } crops[] = {{"0.5,0.5", "#00FF00"}, {"1,0.5", "#0000FF"}, {"0,0", "#FF0000"}};
    for (const auto &c : crops) {
        SCOPED_TRACE(c.CropAt);
        // Each crop writes its own file, named by the expected colour without the '#', e.g.
        // "thirds-00FF00.png".
        const QString png = Path(QStringLiteral("thirds-%1.png").arg(QString::fromUtf8(c.Shown).mid(1)));
        const TProgramRun run = Export({thirds, QStringLiteral("--copy-size"), QStringLiteral("50x50mm"), QStringLiteral("--spacing"),
                                        QStringLiteral("0"), QStringLiteral("--orientation"), QStringLiteral("portrait"),
                                        QStringLiteral("--crop-at"), QString::fromUtf8(c.CropAt), QStringLiteral("--quiet"),
                                        QStringLiteral("-o"), png});
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        const QString shown = QString::fromUtf8(c.Shown);
        // 50 mm is 591 px; 4 × 591 = 2364 across A4 and 5 × 591 = 2955 down, centred at (2480 −
        // 2364) / 2 = 58 and (3508 − 2955) / 2 = 276. Points 58 and 648 are the first and last
        // column of the cell, 276 and 866 its first and last row, (353, 571) its middle.
        EXPECT_EQ(PixelOf(png, 58, 276), shown);
        EXPECT_EQ(PixelOf(png, 648, 866), shown);
        EXPECT_EQ(PixelOf(png, 353, 571), shown);
        // One pixel outside each edge is white: left of 58, right of 648 where the next cell stays
        // empty, and below 866.
        EXPECT_EQ(PixelOf(png, 57, 276), QStringLiteral("#FFFFFF"));
        EXPECT_EQ(PixelOf(png, 649, 600), QStringLiteral("#FFFFFF")); // one copy only: the next cell is empty
        EXPECT_EQ(PixelOf(png, 300, 867), QStringLiteral("#FFFFFF"));
    }

    // PDF: three 10 × 15 cm copies of a red picture on A4 with 5 mm margins, rendered back by
    // pdftoppm at 300 dpi: the cells of the dry run, to the pixel, and the page is A4.
    const QString red = ColourPicture(FDir, QStringLiteral("red.png"), 1500, 1000, {qRgb(255, 0, 0)});
    const QString pdf = Path(QStringLiteral("cells.pdf"));
    const TProgramRun run = Export({red, QStringLiteral("--copy-size"), QStringLiteral("10x15cm"), QStringLiteral("--margins"),
                                    QStringLiteral("5,5,5,5"), QStringLiteral("--spacing"), QStringLiteral("0"),
                                    QStringLiteral("--orientation"), QStringLiteral("portrait"), QStringLiteral("--copies"),
                                    QStringLiteral("3"), QStringLiteral("--quiet"), QStringLiteral("-o"), pdf});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    const TProgramRun info = RunProgram(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_TRUE(info.Out.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << info.Out.toStdString();
    const TProgramRun render = RunProgram(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"),
                                                                       QStringLiteral("-png"), pdf, Path(QStringLiteral("page"))});
    ASSERT_EQ(render.Exit, 0) << render.Err.toStdString();
    // pdftoppm numbers its pages after the given prefix, so page 1 is "page-1.png".
    const QImage page(Path(QStringLiteral("page-1.png")));
    // The page is 595 × 842 pt, so pdftoppm draws 2480 × 3509 pixels: the sheet scaled by less
    // than a pixel over its size, hence a pixel of tolerance.
    ASSERT_NEAR(page.width(), 2480, 1);
    ASSERT_NEAR(page.height(), 3508, 1);
    // A red threshold rather than exact equality, since rendering the PDF may blend the cell
    // edges.
    const auto isRed = [&page](int x, int y) { return qRed(page.pixel(x, y)) > 200 && qGreen(page.pixel(x, y)) < 60; };
    // The red run along a row or a column: first and one past the last red pixel.
    const auto runAcross = [&](int y) {
        int first = -1, end = -1;
        for (int x = 0; x < page.width(); ++x)
            if (isRed(x, y)) {
                if (first < 0)
                    first = x;
                end = x + 1;
            }
        return std::pair<int, int>(first, end);
    };
    const auto runDown = [&](int x) {
        int first = -1, end = -1;
        for (int y = 0; y < page.height(); ++y)
            if (isRed(x, y)) {
                if (first < 0)
                    first = y;
                end = y + 1;
            }
        return std::pair<int, int>(first, end);
    };
    // Upright cells (59, 277)-(1240, 2049) and (1240, 277)-(2421, 2049), the turned one
    // (59, 2049)-(1831, 3230): 10 × 15 cm is 1181 × 1772 pixels at 300 dpi.
    const auto [left, right] = runAcross(1000);
    EXPECT_NEAR(left, 59, 1);
    EXPECT_NEAR(right, 2421, 1);
    // Row 2600 lies in the turned cell only (2049 to 3230), which is 1772 wide.
    const auto [turnedLeft, turnedRight] = runAcross(2600);
    EXPECT_NEAR(turnedLeft, 59, 1);
    EXPECT_NEAR(turnedRight - turnedLeft, 1772, 1);
    // Column 600 passes through the first upright cell and the turned cell below it, so red runs
    // from 277 to 2049 + 1181 = 3230.
    const auto [top, bottom] = runDown(600);
    EXPECT_NEAR(top, 277, 1);
    EXPECT_NEAR(bottom, 3230, 1);
    // Column 2000 is right of the turned cell's edge at 1831, so only the second upright cell,
    // 1772 tall, is red there.
    const auto [uprightTop, uprightBottom] = runDown(2000); // only the second upright cell here
    EXPECT_NEAR(uprightTop, 277, 1);
    EXPECT_NEAR(uprightBottom - uprightTop, 1772, 1);
}

TEST_F(ExportCommand, BadPrintSizesAreRefusedAndNothingIsWritten)
{
    // The output named in every row; none may be created.
    const QString out = Path(QStringLiteral("x.pdf"));
    struct Row
    {
        QStringList Args;
        const char *Part;
    };
    // Each row is refused before any picture work, with a message naming the rule it breaks.
    const Row rows[] = {
        {Q({"--copy-size", "0x15cm"}), "larger than 0"},
        {Q({"--copy-size", "-10x15cm"}), "larger than 0"},
        {Q({"--copy-size", "10x15ft"}), "unknown unit"},
        {Q({"--copy-size", "10x15"}), "unit is missing"},
        {Q({"--copy-size", "large"}), "10x15cm"},
        {Q({"--copy-size", "30x40cm"}), "larger than the printable area"},
        {Q({"--copy-size", "10x15cm", "--margins", "60,60,60,60"}), "larger than the printable area"},
        {Q({"--copy-size", "10x15cm", "--crop-at", "1.5,0.5"}), "from 0 to 1"},
        {Q({"--copy-size", "10x15cm", "--crop-at", "0.5"}), "from 0 to 1"},
        {Q({"--copy-size", "10x15cm", "--crop-at", "0.5,-0.1"}), "from 0 to 1"},
        {Q({"--copy-size", "10x15cm", "--copy-fit", "fill"}), "crop or whole"},
        {Q({"--copy-size", "10x15cm", "--turn", "always"}), "auto or never"},
        {Q({"--copy-size", "10x15cm", "--placement", "fit"}), "another --placement"},
        {Q({"--placement", "print-size"}), "needs --copy-size"},
        {Q({"--crop-at", "0.2,0.2"}), "give --copy-size too"},
    };
    for (const Row &r : rows) {
        // The dry run must refuse exactly what the real run refuses.
        for (bool dry : {false, true}) {
            SCOPED_TRACE(r.Args.join(QLatin1Char(' ')).toStdString() + (dry ? " --dry-run" : ""));
            QStringList args = QStringList{FPortrait, QStringLiteral("-o"), out} + r.Args;
            if (dry)
                args << QStringLiteral("--dry-run");
            const TProgramRun run = Export(args);
            EXPECT_EQ(run.Exit, esUsage) << run.Err.toStdString();
            EXPECT_EQ(run.Err.count(QLatin1Char('\n')), 1) << run.Err.toStdString();
            EXPECT_TRUE(run.Err.contains(QString::fromUtf8(r.Part))) << run.Err.toStdString();
            EXPECT_TRUE(run.Out.isEmpty()) << run.Out.toStdString();
        }
    }
    // Thirty refused runs leave only the fixture's picture in the folder.
    EXPECT_EQ(FolderEntries(FDir.path()), QStringList{QStringLiteral("portrait.png")});
}

TEST_F(ExportCommand, PrintSizeCopiesKeepTheirSizeOnPrintedPaper)
{
    const QString missing = CupsTestServer::Missing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    // On the inset queue (0.25 inch strips) the sheet is A4's printable area, 2330 × 3358 pixels at
    // 300 dpi. 10 × 15 cm copies (1181 × 1772): one upright, or two turned one above the other, and
    // no mix gives more; the turned pair's block 1772 × 2362 is centred: (279, 498), plus the 75-pixel
    // strip on paper.
    const QString red = ColourPicture(FDir, QStringLiteral("red.png"), 1500, 1000, {qRgb(255, 0, 0)});
    const QStringList args = {red, QStringLiteral("--print"), CupsTestServer::MarginsQueue(), QStringLiteral("--copy-size"),
                              QStringLiteral("10x15cm"), QStringLiteral("--spacing"), QStringLiteral("0"),
                              QStringLiteral("--orientation"), QStringLiteral("portrait"), QStringLiteral("--copies"),
                              QStringLiteral("2")};
    const TProgramRun dry = Export(args + QStringList{QStringLiteral("--dry-run")});
    ASSERT_EQ(dry.Exit, 0) << dry.Err.toStdString();
    // The landscape picture fits the turned 1772 × 1181 cells as it is, so no cell is marked
    // turned.
    EXPECT_EQ(ParseJson(dry.Out)[QStringLiteral("cells")].toArray(),
              QJsonDocument::fromJson("[[279,498,1772,1181,false],[279,1679,1772,1181,false]]").array())
        << dry.Out.toStdString();

    const TProgramRun run = Export(args);
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    const int job = CupsTestServer::PrintedJobId(run.Out);
    ASSERT_GT(job, 0) << run.Out.toStdString();
    QString error;
    const QString pdf = CupsTestServer::WaitForJobPdf(job, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    // Only the first page is rendered, which holds both copies.
    ASSERT_EQ(RunProgram(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("300"), QStringLiteral("-png"),
                                                      QStringLiteral("-f"), QStringLiteral("1"), QStringLiteral("-l"),
                                                      QStringLiteral("1"), pdf, Path(QStringLiteral("printed"))})
                  .Exit,
              0);
    const QImage page(Path(QStringLiteral("printed-1.png")));
    ASSERT_NEAR(page.width(), 2480, 1);
    // The same threshold as for the written PDF, since the server's output passes through
    // rendering too.
    const auto isRed = [&page](int x, int y) { return qRed(page.pixel(x, y)) > 200 && qGreen(page.pixel(x, y)) < 60; };
    // The red block on paper: 1772 pixels (15 cm) across from 354, 2362 (two 10 cm copies) down from 573.
    int left = -1, right = -1, top = -1, bottom = -1;
    // Row 1200 and column 1200 both cross the red block, which covers x 354 to 2126 and y 573 to
    // 2935.
    for (int x = 0; x < page.width(); ++x)
        if (isRed(x, 1200)) {
            left = left < 0 ? x : left;
            right = x + 1;
        }
    for (int y = 0; y < page.height(); ++y)
        if (isRed(1200, y)) {
            top = top < 0 ? y : top;
            bottom = y + 1;
        }
    // Two pixels of tolerance cover rounding in both the layout and the printed page's rendering.
    EXPECT_NEAR(left, 354, 2);
    EXPECT_NEAR(right - left, 1772, 2);
    EXPECT_NEAR(top, 573, 2);
    EXPECT_NEAR(bottom - top, 2362, 2);
}
