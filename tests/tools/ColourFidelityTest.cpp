// A picture's colours survive the layout: a picture tagged with a wide-gamut profile is saved as
// PNG, JPEG, TIFF and PDF and printed, and each result, read by colour-managed programs that are
// not ours (ImageMagick with Little CMS for the image files, poppler's renderer for the PDF and
// for the page the print queue made), must show what the picture shows when those same
// programs read it.
#include "CupsTestServer.h"
#include "TestHelpers.h"
#include "TestPaths.h"
#include "TestProcess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <lcms2.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace {

const QString IccFolder = QStringLiteral("/usr/share/color/icc/ghostscript/");

QString SrgbProfile()
{
    return IccFolder + QStringLiteral("srgb.icc");
}

TProgramRun Export(const QStringList &Arguments)
{
    return RunProgram(TestPaths::RuntimeBin() + QStringLiteral("/orvoprint-export"), Arguments);
}

// Smooth, strongly saturated colours, the ones a wider gamut changes most: hue across, from
// full colour at the top through paler rows to a grey ramp at the bottom.
QImage SaturatedPicture(int Width, int Height)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x) {
            const double saturation = y < Height * 3 / 4 ? 1.0 - double(y) / Height : 0.0;
            const double value = 0.35 + 0.65 * double(x % 97) / 96.0;
            image.setPixel(x, y, QColor::fromHsvF(double(x) / Width * 0.999, saturation, value).rgb());
        }
    }
    return image;
}

// The pixels of Image (a file ImageMagick reads) in sRGB: converted from its embedded profile
// with relative colorimetric intent and black-point compensation, or taken as they are when it
// has none, as a viewer does.
QImage ReadAsSrgb(const QString &Image, const QString &Folder)
{
    const QString out = Folder + QStringLiteral("/srgb-view.png");
    QFile::remove(out);
    const TProgramRun run = RunProgram(QStringLiteral("convert"),
                                       {Image + QStringLiteral("[0]"), QStringLiteral("-intent"), QStringLiteral("Relative"),
                                        QStringLiteral("-black-point-compensation"), QStringLiteral("-profile"),
                                        SrgbProfile(), QStringLiteral("-depth"), QStringLiteral("8"),
                                        QStringLiteral("+profile"), QStringLiteral("*"), out});
    if (run.Exit != 0) {
        ADD_FAILURE() << "convert failed on " << Image.toStdString() << ": " << run.Err.toStdString();
        return {};
    }
    return QImage(out).convertToFormat(QImage::Format_RGB32);
}

struct TDifference
{
    double Mean = 1e9;
    int P99 = 255;
};

// Per-channel differences between Expected and the part of Actual at (X, Y).
TDifference Compare(const QImage &Expected, const QImage &Actual, int X, int Y)
{
    TDifference d;
    if (Expected.isNull() || Actual.width() < X + Expected.width() || Actual.height() < Y + Expected.height())
        return d;
    std::vector<int> histogram(256, 0);
    double sum = 0;
    qint64 n = 0;
    for (int y = 0; y < Expected.height(); ++y) {
        for (int x = 0; x < Expected.width(); ++x) {
            const QRgb e = Expected.pixel(x, y);
            const QRgb a = Actual.pixel(X + x, Y + y);
            for (const int diff : {std::abs(qRed(e) - qRed(a)), std::abs(qGreen(e) - qGreen(a)),
                                   std::abs(qBlue(e) - qBlue(a))}) {
                ++histogram[size_t(diff)];
                sum += diff;
                ++n;
            }
        }
    }
    d.Mean = sum / double(n);
    qint64 seen = 0;
    for (int v = 0; v < 256; ++v) {
        seen += histogram[size_t(v)];
        if (seen >= n * 99 / 100) {
            d.P99 = v;
            break;
        }
    }
    return d;
}

// CIEDE2000 differences between the colours of Expected and of the part of Actual at (X, Y),
// both holding numbers of the RGB profile Icc, seen through that profile.
struct TDeltaE
{
    double Mean = 1e9;
    double Max = 1e9;
};

TDeltaE DeltaE2000(const QImage &Expected, const QImage &Actual, int X, int Y, const QString &Icc)
{
    TDeltaE d;
    if (Expected.isNull() || Actual.width() < X + Expected.width() || Actual.height() < Y + Expected.height())
        return d;
    const std::unique_ptr<void, decltype(&cmsCloseProfile)> device(cmsOpenProfileFromFile(Icc.toLocal8Bit().constData(), "r"),
                                                                   &cmsCloseProfile);
    const std::unique_ptr<void, decltype(&cmsCloseProfile)> lab(cmsCreateLab4Profile(nullptr), &cmsCloseProfile);
    if (!device || !lab)
        return d;
    const std::unique_ptr<void, decltype(&cmsDeleteTransform)> toLab(
        cmsCreateTransform(device.get(), TYPE_RGB_8, lab.get(), TYPE_Lab_DBL, INTENT_ABSOLUTE_COLORIMETRIC, 0),
        &cmsDeleteTransform);
    if (!toLab)
        return d;
    double sum = 0, largest = 0;
    qint64 n = 0;
    for (int y = 0; y < Expected.height(); ++y)
        for (int x = 0; x < Expected.width(); ++x) {
            const QRgb e = Expected.pixel(x, y), a = Actual.pixel(X + x, Y + y);
            const cmsUInt8Number rgb[6] = {cmsUInt8Number(qRed(e)), cmsUInt8Number(qGreen(e)), cmsUInt8Number(qBlue(e)),
                                           cmsUInt8Number(qRed(a)), cmsUInt8Number(qGreen(a)), cmsUInt8Number(qBlue(a))};
            cmsCIELab labs[2];
            cmsDoTransform(toLab.get(), rgb, labs, 2);
            const double delta = cmsCIE2000DeltaE(&labs[0], &labs[1], 1, 1, 1);
            sum += delta;
            largest = std::max(largest, delta);
            ++n;
        }
    d.Mean = sum / double(n);
    d.Max = largest;
    return d;
}

class ColourFidelity : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        ASSERT_TRUE(QFile::exists(SrgbProfile())) << "ghostscript's ICC profiles are missing";
        ASSERT_TRUE(SaturatedPicture(480, 320).save(Path(QStringLiteral("raw.png"))));
    }

    QString Path(const QString &Name) const { return FDir.filePath(Name); }

    // The raw picture tagged with Profile (its numbers unchanged), as File.
    QString Tagged(const QString &Profile, const QString &File)
    {
        const QString path = Path(File);
        const TProgramRun run = RunProgram(QStringLiteral("convert"),
                                           {Path(QStringLiteral("raw.png")), QStringLiteral("-profile"),
                                            IccFolder + Profile, QStringLiteral("-quality"), QStringLiteral("100"), path});
        EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
        return path;
    }

    // Where the copy lands on the sheet, from the dry run.
    QPoint CopyCorner(const QString &Picture, const QStringList &Layout)
    {
        const TProgramRun dry = Export(QStringList{Picture} + Layout
                                       + QStringList{QStringLiteral("--dry-run"), QStringLiteral("-o"), Path(QStringLiteral("x.pdf"))});
        const QJsonArray first = QJsonDocument::fromJson(dry.Out.toUtf8()).object()[QStringLiteral("first")].toArray();
        EXPECT_EQ(first.size(), 4) << dry.Out.toStdString() << dry.Err.toStdString();
        return first.size() == 4 ? QPoint(first[0].toInt(), first[1].toInt()) : QPoint(-1, -1);
    }

    QTemporaryDir FDir;
};

const QStringList Layout = {QStringLiteral("--format"), QStringLiteral("A5"), QStringLiteral("--dpi"), QStringLiteral("200"),
                            QStringLiteral("--placement"), QStringLiteral("top-left"), QStringLiteral("--copies"),
                            QStringLiteral("1")};

TEST_F(ColourFidelity, SavedFilesShowThePictureAsItIs)
{
    struct Input { const char *Profile, *File; };
    const Input inputs[] = {{"a98.icc", "adobe.png"}, {"a98.icc", "adobe.jpg"}, {"rommrgb.icc", "romm.tif"},
                            {"rommrgb.icc", "romm.webp"}};
    for (const Input &in : inputs) {
        SCOPED_TRACE(in.File);
        const QString picture = Tagged(QString::fromLatin1(in.Profile), QString::fromLatin1(in.File));
        const QImage expected = ReadAsSrgb(picture, FDir.path());
        ASSERT_EQ(expected.size(), QSize(480, 320));
        // Read raw, the picture would look different: the test picture is one where that shows.
        const TDifference raw = Compare(expected, QImage(Path(QStringLiteral("raw.png"))).convertToFormat(QImage::Format_RGB32), 0, 0);
        EXPECT_GT(raw.P99, 16) << "the profile changes too little for the test to mean anything";
        RecordProperty(std::string(in.File) + " read as sRGB",
                       QStringLiteral("mean %1, 99th percentile %2").arg(raw.Mean, 0, 'f', 2).arg(raw.P99).toStdString());

        const QPoint at = CopyCorner(picture, Layout);
        for (const char *type : {"png", "jpg", "tif", "pdf"}) {
            SCOPED_TRACE(type);
            const QString out = Path(QStringLiteral("sheet.") + QString::fromLatin1(type));
            const TProgramRun run = Export(QStringList{picture} + Layout + QStringList{QStringLiteral("-o"), out});
            ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
            const QImage shown = QString::fromLatin1(type) == QLatin1String("pdf")
                                     ? RenderPdfPage(out, 1, 200, FDir.path())
                                     : ReadAsSrgb(out, FDir.path());
            const TDifference d = Compare(expected, shown, at.x(), at.y());
            RecordProperty(std::string(in.File) + " as " + type,
                           QStringLiteral("mean %1, 99th percentile %2").arg(d.Mean, 0, 'f', 2).arg(d.P99).toStdString());
            EXPECT_LT(d.Mean, 2.5);
            EXPECT_LT(d.P99, 16);
        }
    }
}

TEST_F(ColourFidelity, APrintedPageShowsThePictureAsItIs)
{
    if (!CupsTestServer::Missing().isEmpty())
        GTEST_SKIP() << CupsTestServer::Missing().toStdString();
    const QString picture = Tagged(QStringLiteral("rommrgb.icc"), QStringLiteral("romm.jpg"));
    const QImage expected = ReadAsSrgb(picture, FDir.path());
    ASSERT_EQ(expected.size(), QSize(480, 320));
    // Portrait, as the queue's paper: the page the queue makes is then the sheet, unturned.
    const QStringList printLayout = {QStringLiteral("--orientation"), QStringLiteral("portrait"),
                                     QStringLiteral("--dpi"), QStringLiteral("200"), QStringLiteral("--placement"),
                                     QStringLiteral("top-left"), QStringLiteral("--copies"), QStringLiteral("1")};
    const TProgramRun run = Export(QStringList{picture, QStringLiteral("--print"), CupsTestServer::Queue()} + printLayout);
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    const int job = CupsTestServer::PrintedJobId(run.Out);
    ASSERT_GT(job, 0) << run.Out.toStdString();
    QString error;
    const QString pdf = CupsTestServer::WaitForJobPdf(job, &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    const QImage page = RenderPdfPage(pdf, 1, 200, FDir.path());
    const TProgramRun dry = Export(QStringList{picture, QStringLiteral("--print"), CupsTestServer::Queue()} + printLayout
                                   + QStringList{QStringLiteral("--dry-run")});
    const QJsonArray first = QJsonDocument::fromJson(dry.Out.toUtf8()).object()[QStringLiteral("first")].toArray();
    ASSERT_EQ(first.size(), 4) << dry.Out.toStdString() << dry.Err.toStdString();
    const TDifference d = Compare(expected, page, first[0].toInt(), first[1].toInt());
    RecordProperty("romm.jpg printed (sRGB)", QStringLiteral("mean %1, 99th percentile %2").arg(d.Mean, 0, 'f', 2).arg(d.P99).toStdString());
    EXPECT_LT(d.Mean, 2.5);
    EXPECT_LT(d.P99, 16);
}

// Sheets made for a printer profile hold the numbers Little CMS's own tificc makes of the picture
// with that profile, intent and black-point compensation, and carry the profile; printed, the job
// tells the printer not to convert them again.
TEST_F(ColourFidelity, SheetsInAPrinterProfileAreWhatTificcMakes)
{
    // A wide-gamut picture: each intent and black-point compensation treat its colours their way.
    const QString picture = Tagged(QStringLiteral("rommrgb.icc"), QStringLiteral("romm.tif"));
    const QPoint at = CopyCorner(picture, Layout);
    struct Row
    {
        const char *Profile;
        const char *Intent;
        int Number; // as tificc numbers it
        bool Bpc;
    };
    const Row rows[] = {
        {"a98.icc", "perceptual", 0, true},  {"a98.icc", "relative", 1, true},  {"a98.icc", "saturation", 2, true},
        {"a98.icc", "absolute", 3, false},   {"srgb.icc", "relative", 1, false}, {"srgb.icc", "perceptual", 0, true},
    };
    for (const Row &r : rows) {
        const QString name = QStringLiteral("%1 %2%3").arg(QLatin1String(r.Profile), QLatin1String(r.Intent),
                                                            r.Bpc ? QStringLiteral(" bpc") : QString());
        SCOPED_TRACE(name.toStdString());
        const QString profile = IccFolder + QLatin1String(r.Profile);
        const QString reference = Path(QStringLiteral("tificc.tif"));
        QFile::remove(reference);
        QStringList tificc = {QStringLiteral("-t%1").arg(r.Number), QStringLiteral("-o") + profile};
        if (r.Bpc)
            tificc << QStringLiteral("-b");
        const TProgramRun converted = RunProgram(QStringLiteral("tificc"), tificc + QStringList{picture, reference});
        ASSERT_EQ(converted.Exit, 0) << converted.Err.toStdString() << " (tificc: package liblcms2-utils)";
        const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB32);
        ASSERT_EQ(expected.size(), QSize(480, 320));

        const QString sheet = Path(QStringLiteral("sheet.tif"));
        QStringList args = QStringList{picture} + Layout
                           + QStringList{QStringLiteral("--printer-profile"), profile, QStringLiteral("--intent"),
                                         QLatin1String(r.Intent), QStringLiteral("-o"), sheet};
        if (!r.Bpc)
            args << QStringLiteral("--no-bpc");
        const TProgramRun run = Export(args);
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        const TDeltaE d = DeltaE2000(expected, QImage(sheet).convertToFormat(QImage::Format_RGB32), at.x(), at.y(), profile);
        RecordProperty(name.toStdString(), QStringLiteral("mean dE00 %1, max %2").arg(d.Mean, 0, 'f', 3).arg(d.Max, 0, 'f', 3).toStdString());
        EXPECT_LE(d.Mean, 0.5);
        EXPECT_LE(d.Max, 2.0);
        // The sheet carries the printer's profile, byte for byte.
        const QString embedded = Path(QStringLiteral("embedded.icc"));
        QFile::remove(embedded);
        ASSERT_EQ(RunProgram(QStringLiteral("convert"), {sheet + QStringLiteral("[0]"), embedded}).Exit, 0);
        QFile a(embedded), b(profile);
        ASSERT_TRUE(a.open(QIODevice::ReadOnly) && b.open(QIODevice::ReadOnly));
        EXPECT_EQ(a.readAll(), b.readAll());
    }

    // The conversion matters for this picture: its own numbers seen through the printer profile
    // are far from what tificc made of it.
    const QImage raw = QImage(Path(QStringLiteral("raw.png"))).convertToFormat(QImage::Format_RGB32);
    const QString reference = Path(QStringLiteral("tificc.tif"));
    QFile::remove(reference);
    ASSERT_EQ(RunProgram(QStringLiteral("tificc"), {QStringLiteral("-t1"), QStringLiteral("-o") + IccFolder + QStringLiteral("srgb.icc"),
                                                   picture, reference}).Exit, 0);
    EXPECT_GT(DeltaE2000(QImage(reference).convertToFormat(QImage::Format_RGB32), raw, 0, 0, IccFolder + QStringLiteral("srgb.icc")).Mean,
              3.0);

    // Printed with a profile: the job says the sheets need no colour management.
    if (!CupsTestServer::Missing().isEmpty())
        GTEST_SKIP() << CupsTestServer::Missing().toStdString();
    const TProgramRun printed = Export({picture, QStringLiteral("--print"), CupsTestServer::Queue(), QStringLiteral("--printer-profile"),
                                        IccFolder + QStringLiteral("a98.icc"), QStringLiteral("--intent"), QStringLiteral("perceptual")});
    ASSERT_EQ(printed.Exit, 0) << printed.Err.toStdString();
    const int job = CupsTestServer::PrintedJobId(printed.Out);
    ASSERT_GT(job, 0) << printed.Out.toStdString();
    QString error;
    ASSERT_FALSE(CupsTestServer::WaitForJobPdf(job, &error).isEmpty()) << error.toStdString();
    EXPECT_EQ(CupsTestServer::JobAttributes(job).value(QStringLiteral("cm-calibration")), QStringLiteral("true"));

    // A profile that is not for an RGB printer, or no profile at all, is refused before anything is made.
    for (const QString &bad : {IccFolder + QStringLiteral("default_cmyk.icc"), picture}) {
        const TProgramRun refused = Export(QStringList{picture} + Layout
                                           + QStringList{QStringLiteral("--printer-profile"), bad, QStringLiteral("-o"),
                                                         Path(QStringLiteral("refused.tif"))});
        EXPECT_EQ(refused.Exit, 2) << refused.Err.toStdString();
        EXPECT_TRUE(refused.Err.contains(QStringLiteral("cannot be used"))) << refused.Err.toStdString();
        EXPECT_FALSE(QFile::exists(Path(QStringLiteral("refused.tif"))));
    }
}

// A lab's or a RIP's files: every output written for a printer profile holds tificc's numbers
// of the picture in that profile and carries the profile (the PDF as its output intent, with the
// profile as the intent's destination), as other programs read them back.
TEST_F(ColourFidelity, EveryOutputForAPrinterProfileCarriesIt)
{
    const QString picture = Tagged(QStringLiteral("rommrgb.icc"), QStringLiteral("romm.tif"));
    const QPoint at = CopyCorner(picture, Layout);
    const QString profile = IccFolder + QStringLiteral("a98.icc");
    QFile profileFile(profile);
    ASSERT_TRUE(profileFile.open(QIODevice::ReadOnly));
    const QByteArray icc = profileFile.readAll();
    const QString reference = Path(QStringLiteral("tificc.tif"));
    const TProgramRun converted = RunProgram(QStringLiteral("tificc"), {QStringLiteral("-t0"), QStringLiteral("-b"),
                                                                        QStringLiteral("-o") + profile, picture, reference});
    ASSERT_EQ(converted.Exit, 0) << converted.Err.toStdString();
    const QImage expected = QImage(reference).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(expected.size(), QSize(480, 320));

    // A JPEG sheet is held against tificc's numbers put through a JPEG of the same quality and
    // chroma subsampling (the copy's blocks lie on the sheet's), so the compression's own loss,
    // large at this picture's sharp steps, is the same on both sides; but for the copy's outer
    // two pixels, where the decoder's chroma upsampling mixes in the paper beside it.
    ASSERT_EQ(at.x() % 16, 0);
    ASSERT_EQ(at.y() % 16, 0);
    const QString referenceJpeg = Path(QStringLiteral("tificc.jpg"));
    ASSERT_EQ(RunProgram(QStringLiteral("convert"), {reference, QStringLiteral("-quality"), QStringLiteral("100"),
                                                     QStringLiteral("-sampling-factor"), QStringLiteral("2x2"), referenceJpeg})
                  .Exit,
              0);
    const QImage expectedJpeg = QImage(referenceJpeg).convertToFormat(QImage::Format_RGB32).copy(2, 2, 480 - 4, 320 - 4);
    for (const char *typeName : {"tif", "pdf", "png", "jpg"}) {
        const QString type = QString::fromLatin1(typeName);
        SCOPED_TRACE(typeName);
        const QString sheet = Path(QStringLiteral("lab.") + type);
        const TProgramRun run = Export(QStringList{picture} + Layout
                                       + QStringList{QStringLiteral("--printer-profile"), profile, QStringLiteral("--intent"),
                                                     QStringLiteral("perceptual"), QStringLiteral("-o"), sheet});
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        // The sheet's own numbers: the PDF's image as it is stored, unconverted.
        QString numbers = sheet;
        QString embedded = Path(QStringLiteral("embedded-") + type + QStringLiteral(".icc"));
        if (type == QLatin1String("pdf")) {
            const QString prefix = Path(QStringLiteral("pdfimage"));
            ASSERT_EQ(RunProgram(QStringLiteral("pdfimages"), {QStringLiteral("-png"), sheet, prefix}).Exit, 0);
            numbers = prefix + QStringLiteral("-000.png");
            // The catalog's output intent names the profile as its destination.
            const TProgramRun trailer = RunProgram(QStringLiteral("qpdf"), {QStringLiteral("--show-object=trailer"), sheet});
            const QRegularExpressionMatch root = QRegularExpression(QStringLiteral("/Root (\\d+) 0 R")).match(trailer.Out);
            ASSERT_TRUE(root.hasMatch()) << trailer.Out.toStdString();
            const TProgramRun catalog = RunProgram(QStringLiteral("qpdf"), {QStringLiteral("--show-object=") + root.captured(1), sheet});
            EXPECT_TRUE(catalog.Out.contains(QStringLiteral("/Type /OutputIntent"))) << catalog.Out.toStdString();
            EXPECT_TRUE(catalog.Out.contains(QStringLiteral("/S /GTS_PDFX"))) << catalog.Out.toStdString();
            const QRegularExpressionMatch dest =
                QRegularExpression(QStringLiteral("/DestOutputProfile (\\d+) 0 R")).match(catalog.Out);
            ASSERT_TRUE(dest.hasMatch()) << catalog.Out.toStdString();
            // The stream's bytes as qpdf decodes them (to standard output, hence the shell).
            embedded = Path(QStringLiteral("dest.icc"));
            const TProgramRun stream = RunProgram(QStringLiteral("sh"), {QStringLiteral("-c"), QStringLiteral("qpdf --show-object=\"$0\" --filtered-stream-data \"$1\" > \"$2\""),
                                                                        dest.captured(1), sheet, embedded});
            ASSERT_EQ(stream.Exit, 0) << stream.Err.toStdString();
        } else {
            ASSERT_EQ(RunProgram(QStringLiteral("convert"), {sheet + QStringLiteral("[0]"), embedded}).Exit, 0);
        }
        QFile carried(embedded);
        ASSERT_TRUE(carried.open(QIODevice::ReadOnly));
        EXPECT_EQ(carried.readAll(), icc);

        const bool jpeg = type == QLatin1String("jpg");
        const TDeltaE d = DeltaE2000(jpeg ? expectedJpeg : expected, QImage(numbers).convertToFormat(QImage::Format_RGB32),
                                     at.x() + (jpeg ? 2 : 0), at.y() + (jpeg ? 2 : 0), profile);
        RecordProperty(typeName, QStringLiteral("mean dE00 %1, max %2").arg(d.Mean, 0, 'f', 3).arg(d.Max, 0, 'f', 3).toStdString());
        EXPECT_LE(d.Mean, 0.5);
        EXPECT_LE(d.Max, 2.0);
    }
}

} // namespace
