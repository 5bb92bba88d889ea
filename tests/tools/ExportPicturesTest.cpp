// orvoprint-export with several pictures: packages of print sizes, contact sheets and job files.
// The program runs as scripts run it; its sheets are read back by other programs (pdftoppm,
// ImageMagick, tiffinfo, tesseract) and compared with what its dry run says.
#include "tools/export/ExportOptions.h"

#include "CupsTestServer.h"
#include "TestPaths.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <algorithm>

namespace {

TProgramRun Export(const QStringList &Arguments)
{
    return RunProgram(TestPaths::RuntimeBin() + QStringLiteral("/orvoprint-export"), Arguments);
}

QStringList L(std::initializer_list<const char *> List)
{
    QStringList l;
    for (const char *s : List)
        l << QString::fromUtf8(s);
    return l;
}

// A picture of one colour, written into Dir.
QString Plain(const QTemporaryDir &Dir, const QString &Name, int Width, int Height, QRgb Colour)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    image.fill(Colour);
    const QString path = Dir.filePath(Name);
    return image.save(path, nullptr, 95) ? path : QString();
}

void WriteText(const QString &Path, const QByteArray &Text)
{
    QFile file(Path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Text);
}

// A pixel of a picture file as ImageMagick reads it.
QColor PixelOf(const QString &File, int X, int Y)
{
    const TProgramRun run = RunProgram(QStringLiteral("convert"),
                                       {File, QStringLiteral("-crop"), QStringLiteral("1x1+%1+%2").arg(X).arg(Y),
                                        QStringLiteral("-depth"), QStringLiteral("8"), QStringLiteral("txt:-")});
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("#[0-9A-F]{6}")).match(run.Out);
    return m.hasMatch() ? QColor(m.captured(0)) : QColor();
}

bool Near(const QColor &A, QRgb B)
{
    const QColor b(B);
    return A.isValid() && std::abs(A.red() - b.red()) <= 12 && std::abs(A.green() - b.green()) <= 12
           && std::abs(A.blue() - b.blue()) <= 12;
}

// Page N of a PDF as pdftoppm renders it at Dpi, as a PNG file.
QString RenderPage(const QString &Pdf, int Page, int Dpi, const QString &Prefix)
{
    const QString n = QString::number(Page);
    const TProgramRun run = RunProgram(QStringLiteral("pdftoppm"),
                                       {QStringLiteral("-r"), QString::number(Dpi), QStringLiteral("-f"), n,
                                        QStringLiteral("-l"), n, QStringLiteral("-singlefile"), QStringLiteral("-png"),
                                        Pdf, Prefix});
    return run.Exit == 0 ? Prefix + QStringLiteral(".png") : QString();
}

QRect Rect(const QJsonValue &V)
{
    const QJsonArray a = V.toArray();
    return a.size() == 4 ? QRect(a[0].toInt(), a[1].toInt(), a[2].toInt(), a[3].toInt()) : QRect();
}

QJsonObject DryRun(const QStringList &Arguments)
{
    const TProgramRun run = Export(Arguments + L({"--dry-run"}));
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    return QJsonDocument::fromJson(run.Out.toUtf8()).object();
}

QStringList FilesIn(const QString &Folder, const QString &Pattern)
{
    return QDir(Folder).entryList({Pattern}, QDir::Files, QDir::Name);
}

} // namespace

// Command lines and job files of several pictures: what is accepted, the entries it makes, and
// the message of what is refused, naming the place in a job file.
TEST(ExportPicturesOptions, CommandLinesAndJobFiles)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const auto job = [&](const char *Name, const char *Text) {
        const QString path = dir.filePath(QString::fromUtf8(Name));
        WriteText(path, QByteArray(Text));
        return path;
    };
    const QString good = job("good.json", R"({"pictures": [{"file": "a.jpg", "copies": 1, "size": "13x18cm"},
        {"file": "b.jpg", "copies": 4, "size": "2.5x3.5in", "fit": "whole", "crop-at": [0.5, 0.25]}],
        "format": "A4", "dpi": 600, "margins": [5, 5, 5, 5], "markers": "lines", "output": "x.pdf"})");
    struct Row
    {
        QStringList Args;
        bool Ok;
        const char *ErrorPart;
    };
    const QString jobArg = QStringLiteral("--job");
    // A job file of 16 MB is still read; one byte more is not a job file (blanks pad the JSON).
    const auto padded = [&](const char *Name, qsizetype Size) {
        QByteArray text(R"({"pictures": [{"file": "a.jpg", "size": "10x15cm"}], "output": "x.pdf"})");
        text += QByteArray(Size - text.size(), ' ');
        const QString path = dir.filePath(QString::fromUtf8(Name));
        WriteText(path, text);
        return path;
    };
    const Row rows[] = {
        {{jobArg, padded("16mb.json", 16 << 20)}, true, ""},
        {{jobArg, padded("over.json", (16 << 20) + 1)}, false, "over.json\": larger than 16 MB; not a job file"},
        {L({"a.jpg", "b.jpg", "--copy-size", "10x15cm", "-o", "x.pdf"}), true, ""},
        {L({"a.jpg", "b.jpg", "-o", "x.pdf"}), false, "No print size for \"a.jpg\""},
        {L({"a.jpg", "b.jpg", "--copy-size", "10x15cm", "--placement", "fit", "-o", "x.pdf"}), false, "--placement cannot"},
        {L({"a.jpg", "b.jpg", "--contact-sheet", "4x5", "-o", "x.pdf"}), true, ""},
        {L({"a.jpg", "--contact-sheet", "4x5", "--caption", "date,name", "-o", "x.pdf"}), true, ""},
        {L({"a.jpg", "b.jpg", "--contact-sheet", "0x5", "-o", "x.pdf"}), false, "CxR with both from 1 to 50"},
        {L({"a.jpg", "b.jpg", "--contact-sheet", "4x5", "--copy-size", "10x15cm", "-o", "x.pdf"}), false,
         "cannot go with --copy-size"},
        {L({"a.jpg", "b.jpg", "--contact-sheet", "4x5", "--copies", "2", "-o", "x.pdf"}), false, "cannot go with --copies"},
        {L({"a.jpg", "b.jpg", "--copy-size", "10x15cm", "--caption", "name", "-o", "x.pdf"}), false,
         "--caption applies to a contact sheet"},
        {L({"a.jpg", "--contact-sheet", "2x2", "--caption", "name,size", "-o", "x.pdf"}), false, "name, date, name,date or none"},
        {{jobArg, good}, true, ""},
        {{jobArg, good, QStringLiteral("c.jpg")}, false, "either in the job file or on the command line"},
        {{jobArg, job("broken.json", "{\"pictures\": [\n  {\"file\": \"a.jpg\",, }\n]}")}, false,
         "broken.json\", line 2, column 20: not JSON"},
        {{jobArg, job("list.json", "[\"a.jpg\"]")}, false, "must hold one JSON object"},
        {{jobArg, job("unknown.json", R"({"pictures": ["a.jpg"], "colour": "red"})")}, false, "key \"colour\": unknown key"},
        {{jobArg, job("dpi.json", R"({"pictures": ["a.jpg"], "dpi": 500})")}, false,
         "key \"dpi\": Resolution must be 200, 300 or 600"},
        {{jobArg, job("flag.json", R"({"pictures": ["a.jpg"], "quiet": "yes"})")}, false, "key \"quiet\": must be true or false"},
        {{jobArg, job("entrykey.json", R"({"pictures": ["a.jpg", {"file": "b.jpg", "colour": 1}]})")}, false,
         "pictures[1]: unknown key \"colour\""},
        {{jobArg, job("copies.json", R"({"pictures": [{"file": "b.jpg", "copies": 2.5, "size": "10x15cm"}]})")}, false,
         "pictures[0]: \"copies\" must be a whole number"},
        {{jobArg, job("size.json", R"({"pictures": [{"file": "b.jpg", "size": "10x15"}]})")}, false, "pictures[0]: \"size\":"},
        {{jobArg, job("empty.json", R"({"pictures": []})")}, false, "lists no pictures"},
        {{jobArg, dir.filePath(QStringLiteral("none.json"))}, false, "none.json\": no such file"},
    };
    for (const Row &r : rows) {
        TExportOptions options;
        QString error;
        EXPECT_EQ(ParseExportArguments(r.Args, &options, &error), r.Ok) << r.Args.join(QLatin1Char(' ')).toStdString();
        if (!r.Ok) {
            EXPECT_TRUE(error.contains(QString::fromUtf8(r.ErrorPart))) << error.toStdString();
        }
    }

    // The entries: each picture's own values, else the command line's; the command line's
    // options win over the file's; names relative to the job file's folder.
    TExportOptions o;
    ASSERT_TRUE(ParseExportArguments({jobArg, good, QStringLiteral("--dpi"), QStringLiteral("300"),
                                      QStringLiteral("--copy-fit"), QStringLiteral("crop"), QStringLiteral("--copy-size"),
                                      QStringLiteral("9x13cm")},
                                     &o, nullptr));
    EXPECT_EQ(o.Dpi, 300);
    EXPECT_EQ(o.Markers, TMarkerStyle::Lines);
    EXPECT_EQ(o.Output, QStringLiteral("x.pdf"));
    ASSERT_EQ(o.Entries.size(), 2u);
    EXPECT_EQ(o.Entries[0].Picture, dir.filePath(QStringLiteral("a.jpg")));
    EXPECT_EQ(o.Entries[0].Copies, 1);
    EXPECT_EQ(o.Entries[0].Size, (TPrintSize{13, 18, puCm}));
    EXPECT_EQ(o.Entries[0].Fit, TCopyFit::Crop);
    EXPECT_EQ(o.Entries[1].Copies, 4);
    EXPECT_EQ(o.Entries[1].Size, (TPrintSize{2.5, 3.5, puInc}));
    EXPECT_EQ(o.Entries[1].Fit, TCopyFit::Whole);
    EXPECT_EQ(o.Entries[1].CropY, 0.25);
    ASSERT_TRUE(ParseExportArguments(L({"a.jpg", "b.jpg", "--copy-size", "4x6in", "--copies", "2", "--turn", "never",
                                        "-o", "x.pdf"}),
                                     &o, nullptr));
    ASSERT_EQ(o.Entries.size(), 2u);
    for (const TJobEntry &e : o.Entries) {
        EXPECT_EQ(e.Copies, 2);
        EXPECT_EQ(e.Size, (TPrintSize{4, 6, puInc}));
        EXPECT_FALSE(e.Turn);
    }
    // One picture on the command line is the one-picture job it always was.
    ASSERT_TRUE(ParseExportArguments(L({"a.jpg", "--copy-size", "4x6in", "-o", "x.pdf"}), &o, nullptr));
    EXPECT_TRUE(o.Entries.empty());
}

class ExportPictures : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
    QString Path(const char *Name) const { return FDir.filePath(QString::fromUtf8(Name)); }
    QTemporaryDir FDir;
};

// "1 × 13 × 18 + 4 × wallet" of two pictures shares one A4 sheet: 13 × 18 cm is 1535 × 2126
// pixels at 300 dpi and a wallet (2.5 × 3.5 in) 750 × 1050, and beside the large print
// 2480 - 1535 - 59 = 886 pixels are left, room for three wallets upright (3 × 1050 + 2 × 59 =
// 3268 of 3508), and below it 3508 - 2126 - 59 = 1323, room for one more turned (750 high). The
// sheet printed to PDF and rendered by pdftoppm shows each picture's colour where the dry run
// puts it, and paper between.
TEST_F(ExportPictures, PackageSheetShowsEachPictureWhereTheDryRunSays)
{
    const QRgb red = qRgb(220, 30, 30), blue = qRgb(30, 60, 220);
    const QString portrait = Plain(FDir, QStringLiteral("portrait.jpg"), 1300, 1800, red);
    const QString wallet = Plain(FDir, QStringLiteral("wallet.png"), 900, 600, blue);
    const QString jobFile = Path("package.json");
    WriteText(jobFile, R"({"pictures": [{"file": "portrait.jpg", "copies": 1, "size": "13x18cm"},
                          {"file": "wallet.png", "copies": 4, "size": "2.5x3.5in"}],
                          "format": "A4", "orientation": "portrait", "spacing": 5})");
    const QJsonObject plan = DryRun({QStringLiteral("--job"), jobFile});
    ASSERT_EQ(plan.value(QStringLiteral("sheets")).toInt(), 1) << QJsonDocument(plan).toJson().toStdString();
    const QJsonArray cells = plan.value(QStringLiteral("pages")).toArray()[0].toObject().value(QStringLiteral("cells")).toArray();
    ASSERT_EQ(cells.size(), 5);
    const QRect area(0, 0, 2480, 3508);
    std::vector<QRect> rects;
    for (qsizetype i = 0; i < cells.size(); ++i) {
        const QJsonObject c = cells[i].toObject();
        const QRect r = Rect(c.value(QStringLiteral("cell")));
        // Entries in order, each at its own size either way round.
        EXPECT_EQ(c.value(QStringLiteral("entry")).toInt(), i == 0 ? 0 : 1);
        const QSize want = i == 0 ? QSize(1535, 2126) : QSize(750, 1050);
        EXPECT_TRUE(r.size() == want || r.size() == want.transposed()) << i << ": " << r.width() << "x" << r.height();
        EXPECT_TRUE(area.contains(r)) << i;
        for (const QRect &o : rects)
            EXPECT_FALSE(o.intersects(r)) << i;
        rects.push_back(r);
    }

    const QString pdf = Path("package.pdf");
    const TProgramRun run = Export({QStringLiteral("--job"), jobFile, QStringLiteral("-o"), pdf});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    const QString page = RenderPage(pdf, 1, 300, Path("page"));
    ASSERT_FALSE(page.isEmpty());
    for (size_t i = 0; i < rects.size(); ++i) {
        const QPoint c = rects[i].center();
        EXPECT_TRUE(Near(PixelOf(page, c.x(), c.y()), i == 0 ? red : blue)) << i;
        // A few pixels inside each corner: the crop covers the whole cell.
        EXPECT_TRUE(Near(PixelOf(page, rects[i].left() + 4, rects[i].top() + 4), i == 0 ? red : blue)) << i;
        EXPECT_TRUE(Near(PixelOf(page, rects[i].right() - 4, rects[i].bottom() - 4), i == 0 ? red : blue)) << i;
    }
    // The spacing between the large print and the wallet right of it is paper.
    EXPECT_TRUE(Near(PixelOf(page, rects[0].right() + 30, rects[0].center().y()), qRgb(255, 255, 255)));
}

// Two of each of three pictures at 10 × 15 cm, given on the command line, as a multi-page TIFF:
// three fit an A4 sheet, so six make two sheets, in the order given; tiffinfo counts the pages
// and ImageMagick finds each picture's colour in the cells the dry run lists for it.
TEST_F(ExportPictures, SeveralPicturesOnTheCommandLineTwoOfEach)
{
    const QRgb colours[3] = {qRgb(220, 30, 30), qRgb(30, 170, 40), qRgb(30, 60, 220)};
    QStringList pictures;
    for (int i = 0; i < 3; ++i)
        pictures << Plain(FDir, QStringLiteral("p%1.jpg").arg(i), 1800, 1200, colours[i]);
    const QStringList args = pictures + L({"--copy-size", "10x15cm", "--copies", "2", "--format", "A4"});
    const QJsonObject plan = DryRun(args);
    const QJsonArray pages = plan.value(QStringLiteral("pages")).toArray();
    ASSERT_EQ(pages.size(), 2);
    const QString tif = Path("two-of-each.tif");
    const TProgramRun run = Export(args + QStringList{QStringLiteral("-o"), tif});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    const TProgramRun info = RunProgram(QStringLiteral("tiffinfo"), {tif});
    EXPECT_EQ(info.Out.count(QStringLiteral("TIFF Directory")), 2) << info.Out.toStdString();
    QList<int> order;
    for (qsizetype p = 0; p < pages.size(); ++p) {
        const QString frame = tif + QStringLiteral("[%1]").arg(p);
        for (const QJsonValue &v : pages[p].toObject().value(QStringLiteral("cells")).toArray()) {
            const QJsonObject c = v.toObject();
            const int entry = c.value(QStringLiteral("entry")).toInt();
            order << entry;
            EXPECT_EQ(c.value(QStringLiteral("picture")).toString(), QDir::toNativeSeparators(pictures[entry]));
            const QPoint centre = Rect(c.value(QStringLiteral("image"))).center();
            EXPECT_TRUE(Near(PixelOf(frame, centre.x(), centre.y()), colours[entry])) << p << " " << entry;
        }
    }
    EXPECT_EQ(order, (QList<int>{0, 0, 1, 1, 2, 2}));
}

// An index sheet of five pictures in a 2 × 2 grid: two sheets, each picture once and whole in
// its cell (its proportions kept), a caption under it read back by OCR (tesseract) from the
// sheet as pdftoppm renders it: the file name, and the date the picture's EXIF data says it was
// taken (written by exiftool); the header names the folder and the page.
TEST_F(ExportPictures, ContactSheetCaptionsReadBackByOcr)
{
    const QString tesseract = QStandardPaths::findExecutable(QStringLiteral("tesseract"));
    ASSERT_FALSE(tesseract.isEmpty()) << "tesseract-ocr is installed by scripts/install-deps";
    const char *names[5] = {"harbour.jpg", "meadow.jpg", "bridge.png", "castle.jpg", "forest.jpg"};
    const QRgb colours[5] = {qRgb(220, 30, 30), qRgb(30, 170, 40), qRgb(30, 60, 220), qRgb(230, 200, 20),
                             qRgb(140, 40, 160)};
    // In a folder of a plain word: OCR reads the header's folder by its last part.
    ASSERT_TRUE(QDir(FDir.path()).mkdir(QStringLiteral("holiday")));
    QStringList pictures;
    for (int i = 0; i < 5; ++i) {
        const QString name = QStringLiteral("holiday/") + QString::fromUtf8(names[i]);
        pictures << Plain(FDir, name, i == 2 ? 800 : 1600, i == 2 ? 1200 : 1000, colours[i]);
    }
    const TProgramRun tag = RunProgram(QStringLiteral("exiftool"), {QStringLiteral("-q"), QStringLiteral("-overwrite_original"),
                                                                  QStringLiteral("-DateTimeOriginal=2021:08:14 09:41:00"),
                                                                  pictures[0]});
    ASSERT_EQ(tag.Exit, 0) << tag.Err.toStdString();

    const QStringList args = pictures + L({"--contact-sheet", "2x2", "--caption", "name,date", "--margins", "10,10,10,10"});
    const QJsonObject plan = DryRun(args);
    const QJsonArray pages = plan.value(QStringLiteral("pages")).toArray();
    ASSERT_EQ(pages.size(), 2);
    ASSERT_EQ(pages[0].toObject().value(QStringLiteral("cells")).toArray().size(), 4);
    ASSERT_EQ(pages[1].toObject().value(QStringLiteral("cells")).toArray().size(), 1);
    const QString pdf = Path("index.pdf");
    const TProgramRun run = Export(args + QStringList{QStringLiteral("-o"), pdf});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();

    const auto ocr = [&](const QString &Page, const QRect &R) {
        // Enlarged twice: tesseract reads small print best at about 40 pixels a line.
        const QString crop = Path("crop.png");
        RunProgram(QStringLiteral("convert"), {Page, QStringLiteral("-crop"),
                                               QStringLiteral("%1x%2+%3+%4").arg(R.width()).arg(R.height()).arg(R.x()).arg(R.y()),
                                               QStringLiteral("+repage"), QStringLiteral("-resize"), QStringLiteral("200%"), crop});
        return RunProgram(tesseract, {crop, QStringLiteral("-"), QStringLiteral("--psm"), QStringLiteral("6")}).Out.simplified();
    };
    for (qsizetype p = 0; p < pages.size(); ++p) {
        const QString page = RenderPage(pdf, int(p) + 1, 300, Path("sheet"));
        ASSERT_FALSE(page.isEmpty());
        const QJsonObject sheet = pages[p].toObject();
        const QString header = ocr(page, Rect(sheet.value(QStringLiteral("header"))));
        EXPECT_TRUE(header.contains(QStringLiteral("Page %1 of 2").arg(p + 1))) << header.toStdString();
        EXPECT_TRUE(QString(header).remove(QLatin1Char(' ')).endsWith(QStringLiteral("/holidayPage%1of2").arg(p + 1)))
            << header.toStdString();
        for (const QJsonValue &v : sheet.value(QStringLiteral("cells")).toArray()) {
            const QJsonObject c = v.toObject();
            const int entry = c.value(QStringLiteral("entry")).toInt();
            const QRect image = Rect(c.value(QStringLiteral("image")));
            const QSize size = QImage(pictures[entry]).size();
            // Whole, proportions kept: the longer side fills its cell, the shorter one follows.
            EXPECT_NEAR(double(image.width()) / image.height(), double(size.width()) / size.height(), 0.01) << entry;
            EXPECT_TRUE(Near(PixelOf(page, image.center().x(), image.center().y()), colours[entry])) << entry;
            EXPECT_TRUE(Near(PixelOf(page, image.left() + 3, image.top() + 3), colours[entry])) << entry;
            const QString caption = ocr(page, Rect(c.value(QStringLiteral("caption"))));
            EXPECT_TRUE(caption.contains(QString::fromUtf8(names[entry]))) << entry << ": " << caption.toStdString();
            EXPECT_EQ(caption.contains(QStringLiteral("2021-08-14 09:41")), entry == 0) << caption.toStdString();
        }
    }
}

// A picture that cannot be loaded, among good ones, names itself and ends the job with status 3
// before any output is in place: a missing file (found before anything is drawn) and one cut
// off after its header (found while its sheet is drawn). Job files that are not JSON, name an
// unknown key or list no pictures end with status 2. Every time the file the user already had
// is left as it was, and nothing else appears.
TEST_F(ExportPictures, BadInputNamesItselfAndWritesNothing)
{
    QStringList good;
    for (int i = 0; i < 3; ++i)
        good << Plain(FDir, QStringLiteral("good%1.jpg").arg(i), 1800, 1200, qRgb(40 * i, 100, 200));
    // A real photo cut off halfway: its header is whole, its pixels are not.
    QFile photo(TestPaths::Shared(QStringLiteral("photos/012mp-bus.jpg")));
    ASSERT_TRUE(photo.open(QIODevice::ReadOnly));
    const QString cut = Path("cut.jpg");
    WriteText(cut, photo.read(photo.size() / 2));
    WriteText(Path("notjson.json"), "pictures: good0.jpg\n");
    WriteText(Path("unknown.json"), R"({"pictures": ["good0.jpg"], "papr": "A4"})");
    WriteText(Path("empty.json"), R"({"pictures": []})");
    const QString missing = Path("missing.jpg");
    const QString out = FDir.filePath(QStringLiteral("out"));
    ASSERT_TRUE(QDir().mkpath(out));
    struct Row
    {
        QStringList Args;
        int Status;
        QString Says;
    };
    const QStringList size = L({"--copy-size", "10x15cm"});
    const Row rows[] = {
        {QStringList{good[0], missing, good[1]} + size, 3, QStringLiteral("\"%1\": File not found").arg(missing)},
        {QStringList{good[0], good[1], good[2], good[0], cut} + size, 3, QStringLiteral("\"%1\"").arg(cut)},
        {QStringList{good[0], cut, good[1]} + L({"--contact-sheet", "3x3"}), 3, QStringLiteral("\"%1\"").arg(cut)},
        // Last on the sheet, and on a second sheet: the bands above it are out before it is read.
        {QStringList{good[0], good[1], good[2], good[0], good[1], good[2], good[0], good[1], cut} + L({"--contact-sheet", "3x3"}),
         3, QStringLiteral("\"%1\"").arg(cut)},
        {QStringList{good[0], good[1], good[2], good[0], cut} + L({"--contact-sheet", "2x2"}), 3,
         QStringLiteral("\"%1\"").arg(cut)},
        {{QStringLiteral("--job"), Path("notjson.json")}, 2, QStringLiteral("line 1, column 1: not JSON")},
        {{QStringLiteral("--job"), Path("unknown.json")}, 2, QStringLiteral("key \"papr\": unknown key")},
        {{QStringLiteral("--job"), Path("empty.json")}, 2, QStringLiteral("lists no pictures")},
    };
    for (const char *type : {"pdf", "png"}) {
        for (const QString &old : FilesIn(out, QStringLiteral("*")))
            QFile::remove(out + QLatin1Char('/') + old);
        const QString target = out + QStringLiteral("/sheets.") + QString::fromLatin1(type);
        for (const Row &r : rows) {
            WriteText(target, "the user's own file");
            const TProgramRun run = Export(r.Args + QStringList{QStringLiteral("-o"), target});
            EXPECT_EQ(run.Exit, r.Status) << r.Args.join(QLatin1Char(' ')).toStdString() << "\n" << run.Err.toStdString();
            EXPECT_TRUE(run.Err.contains(r.Says)) << run.Err.toStdString();
            EXPECT_EQ(run.Err.trimmed().count(QLatin1Char('\n')), 0) << run.Err.toStdString();
            EXPECT_EQ(FilesIn(out, QStringLiteral("*")), QStringList{QFileInfo(target).fileName()}) << type;
            QFile kept(target);
            ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
            EXPECT_EQ(kept.readAll(), QByteArray("the user's own file"));
        }
    }
}

// Several pictures printed through the private print server: one job, its sheets the dry run's
// (the queue's printable area is the sheet), and on the printed PDF, rendered by pdftoppm, each
// picture's colour where the dry run puts it.
TEST_F(ExportPictures, PrintsSeveralPicturesAsOneJob)
{
    const QString missing = CupsTestServer::Missing();
    if (!missing.isEmpty())
        GTEST_SKIP() << missing.toStdString();
    const QRgb colours[4] = {qRgb(220, 30, 30), qRgb(30, 170, 40), qRgb(30, 60, 220), qRgb(230, 200, 20)};
    QStringList pictures;
    for (int i = 0; i < 4; ++i)
        pictures << Plain(FDir, QStringLiteral("print%1.jpg").arg(i), i == 3 ? 1200 : 1800, i == 3 ? 1800 : 1200, colours[i]);
    const QStringList args = pictures + QStringList{QStringLiteral("--copy-size"), QStringLiteral("10x15cm"),
                                                    QStringLiteral("--print"), CupsTestServer::Queue()};
    const QJsonObject plan = DryRun(args);
    const QJsonArray pages = plan.value(QStringLiteral("pages")).toArray();
    ASSERT_EQ(pages.size(), 2); // three 10 x 15 cm cells to an A4 sheet
    const TProgramRun run = Export(args);
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    const int job = CupsTestServer::PrintedJobId(run.Out);
    ASSERT_GT(job, 0) << run.Out.toStdString();
    QString error;
    const QString pdf = CupsTestServer::WaitForJobPdf(job, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    CupsTestServer::TPdfInfo info;
    ASSERT_TRUE(CupsTestServer::PdfInfo(pdf, &info));
    EXPECT_EQ(info.Pages, 2);
    for (qsizetype p = 0; p < pages.size(); ++p) {
        const QString page = RenderPage(pdf, int(p) + 1, 300, Path("printed"));
        ASSERT_FALSE(page.isEmpty());
        for (const QJsonValue &v : pages[p].toObject().value(QStringLiteral("cells")).toArray()) {
            const QJsonObject c = v.toObject();
            const QPoint centre = Rect(c.value(QStringLiteral("image"))).center();
            const int entry = c.value(QStringLiteral("entry")).toInt();
            EXPECT_TRUE(Near(PixelOf(page, centre.x(), centre.y()), colours[entry])) << p << " " << entry;
        }
    }
}
