// Printer profiles: the files offered and refused, and the preview's soft proof, which must show
// what Little CMS's own tificc shows of the same picture through the same printer profile, with
// the out-of-gamut pixels marked where tificc marks them.
#include "imaging/PrinterProfile.h"

#include "TestProcess.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <lcms2.h>

#include <algorithm>
#include <cstdlib>

namespace {

const QString IccFolder = QStringLiteral("/usr/share/color/icc/ghostscript/");

// A printer of a small gamut on a warm, slightly grey paper: sRGB's saturated colours lie
// outside it, and simulating its paper white changes white.
QByteArray SmallGamutPrinter()
{
    const cmsCIExyY white{0.3457, 0.3585, 1.0};
    const cmsCIExyYTRIPLE primaries{{0.60, 0.34, 1.0}, {0.32, 0.55, 1.0}, {0.17, 0.12, 1.0}};
    cmsToneCurve *gamma = cmsBuildGamma(nullptr, 2.2);
    cmsToneCurve *curves[3] = {gamma, gamma, gamma};
    cmsHPROFILE profile = cmsCreateRGBProfile(&white, &primaries, curves);
    cmsFreeToneCurve(gamma);
    cmsSetDeviceClass(profile, cmsSigOutputClass);
    cmsMLU *mlu = cmsMLUalloc(nullptr, 1);
    cmsMLUsetASCII(mlu, "en", "US", "Small gamut printer");
    cmsWriteTag(profile, cmsSigProfileDescriptionTag, mlu);
    cmsMLUfree(mlu);
    const cmsCIEXYZ paper{0.85 * 0.9642, 0.85 * 1.0, 0.78 * 0.8249};
    cmsWriteTag(profile, cmsSigMediaWhitePointTag, &paper);
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    QByteArray icc(qsizetype(size), '\0');
    cmsSaveProfileToMem(profile, icc.data(), &size);
    cmsCloseProfile(profile);
    return icc;
}

// Hue across, from full colour at the top through paler rows to a grey ramp in the bottom quarter.
QImage SaturatedPicture(int Width, int Height)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            const double saturation = y < Height * 3 / 4 ? 1.0 - double(y) / Height : 0.0;
            const double value = 0.35 + 0.65 * double(x % 37) / 36.0;
            image.setPixel(x, y, QColor::fromHsvF(double(x) / Width * 0.999, saturation, value).rgb());
        }
    return image;
}

bool WriteFile(const QString &Path, const QByteArray &Data)
{
    QFile file(Path);
    return file.open(QIODevice::WriteOnly) && file.write(Data) == Data.size();
}

class PrinterProfileTest : public ::testing::Test
{
protected:
    void SetUp() override { ASSERT_TRUE(FDir.isValid()); }
    QString Path(const QString &Name) const { return FDir.filePath(Name); }

    // Picture through tificc with Arguments, read back as 8-bit RGB.
    QImage Tificc(const QImage &Picture, const QStringList &Arguments)
    {
        const QString png = Path(QStringLiteral("in.png")), in = Path(QStringLiteral("in.tif")),
                      out = Path(QStringLiteral("out.tif")), back = Path(QStringLiteral("out.png"));
        for (const QString &f : {in, out, back})
            QFile::remove(f);
        EXPECT_TRUE(Picture.save(png));
        EXPECT_EQ(RunProgram(QStringLiteral("convert"), {png, QStringLiteral("-depth"), QStringLiteral("8"), in}).Exit, 0);
        const TProgramRun run = RunProgram(QStringLiteral("tificc"), Arguments + QStringList{in, out});
        EXPECT_EQ(run.Exit, 0) << run.Err.toStdString() << " (tificc: package liblcms2-utils)";
        EXPECT_EQ(RunProgram(QStringLiteral("convert"), {out, back}).Exit, 0);
        return QImage(back).convertToFormat(QImage::Format_RGB32);
    }

    QTemporaryDir FDir;
};

TEST_F(PrinterProfileTest, ProfileFilesAreOfferedAndRefusedByWhatTheyHold)
{
    const QByteArray small = SmallGamutPrinter();
    ASSERT_TRUE(QDir(FDir.path()).mkpath(QStringLiteral("icc/vendor")));
    ASSERT_TRUE(WriteFile(Path(QStringLiteral("icc/small.icc")), small));
    ASSERT_TRUE(QFile::copy(IccFolder + QStringLiteral("a98.icc"), Path(QStringLiteral("icc/vendor/wide.ICM"))));
    ASSERT_TRUE(QFile::copy(IccFolder + QStringLiteral("default_cmyk.icc"), Path(QStringLiteral("icc/cmyk.icc"))));
    ASSERT_TRUE(WriteFile(Path(QStringLiteral("icc/notes.icc")), "not a profile"));
    ASSERT_TRUE(WriteFile(Path(QStringLiteral("icc/cut.icc")), small.left(small.size() / 2)));

    const QList<TOfferedProfile> offered = OfferedPrinterProfiles({Path(QStringLiteral("icc"))});
    ASSERT_EQ(offered.size(), 2);
    EXPECT_EQ(offered[0].File, Path(QStringLiteral("icc/vendor/wide.ICM")));
    EXPECT_EQ(offered[0].Description, QStringLiteral("Artifex Software A98 ICC Profile"));
    EXPECT_EQ(offered[1].File, Path(QStringLiteral("icc/small.icc")));
    EXPECT_EQ(offered[1].Description, QStringLiteral("Small gamut printer"));

    struct Case
    {
        const char *File;
        const char *Why; // a part of the reason; empty: read
    };
    const Case cases[] = {
        {"icc/small.icc", ""},
        {"icc/cmyk.icc", "not for an RGB printer"},
        {"icc/notes.icc", "no ICC profile"},
        {"icc/cut.icc", "cut short"},
        {"icc", "folder"},
        {"icc/missing.icc", "No such file"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.File);
        TOutputConversion output;
        const QString why = ReadPrinterProfileFile(Path(QString::fromLatin1(c.File)), &output);
        EXPECT_TRUE(why.contains(QString::fromLatin1(c.Why))) << why.toStdString();
        EXPECT_EQ(why.isEmpty(), *c.Why == '\0');
        EXPECT_EQ(output.Icc, *c.Why ? QByteArray() : small);
    }
}

TEST_F(PrinterProfileTest, SoftProofIsWhatTificcShowsWithGamutPixelsMarked)
{
    const QByteArray icc = SmallGamutPrinter();
    const QString printer = Path(QStringLiteral("printer.icc"));
    ASSERT_TRUE(WriteFile(printer, icc));
    const QImage picture = SaturatedPicture(360, 120);
    const QRgb grey = qRgb(128, 128, 128);
    const QRgb tificcAlarm = qRgb(127, 127, 127); // Little CMS's default alarm, which tificc keeps

    struct Row
    {
        const char *Name;
        TRenderingIntent Intent;
        bool Bpc, PaperWhite, Gamut;
    };
    const Row rows[] = {
        {"relative", TRenderingIntent::RelativeColorimetric, false, false, false},
        {"perceptual bpc", TRenderingIntent::Perceptual, true, false, false},
        {"relative paper white", TRenderingIntent::RelativeColorimetric, true, true, false},
        {"saturation gamut", TRenderingIntent::Saturation, false, false, true},
        {"relative bpc gamut paper white", TRenderingIntent::RelativeColorimetric, true, true, true},
    };
    QImage plain; // the first row's proof
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Name);
        // -n: the sheet is sRGB, not what the TIFF's chromaticity tags (ImageMagick's) would make of it.
        QStringList args = {QStringLiteral("-n"), QStringLiteral("-t%1").arg(int(r.Intent)), QStringLiteral("-p") + printer,
                            QStringLiteral("-m%1").arg(r.PaperWhite ? 3 : 1)};
        if (r.Bpc)
            args << QStringLiteral("-b");
        if (r.Gamut)
            args << QStringLiteral("-g");
        const QImage expected = Tificc(picture, args);
        ASSERT_EQ(expected.size(), picture.size());

        TSoftProof proof;
        TSoftProofSettings settings;
        settings.Printer.Icc = icc;
        settings.Printer.Intent = r.Intent;
        settings.Printer.Bpc = r.Bpc;
        settings.PaperWhite = r.PaperWhite;
        settings.GamutWarning = r.Gamut;
        settings.GamutAlarm = grey;
        ASSERT_TRUE(proof.Setup(settings));
        const QImage shown = proof.Apply(picture);
        ASSERT_EQ(shown.size(), picture.size());

        int largest = 0, marked = 0, markedGrey = 0;
        for (int y = 0; y < picture.height(); ++y)
            for (int x = 0; x < picture.width(); ++x) {
                const QRgb e = expected.pixel(x, y), s = shown.pixel(x, y);
                if (r.Gamut && e == tificcAlarm) {
                    EXPECT_EQ(s, grey) << x << "," << y;
                    ++marked;
                    markedGrey += y >= picture.height() * 3 / 4;
                    continue;
                }
                largest = std::max({largest, std::abs(qRed(e) - qRed(s)), std::abs(qGreen(e) - qGreen(s)),
                                    std::abs(qBlue(e) - qBlue(s))});
            }
        EXPECT_EQ(largest, 0);
        if (r.Gamut) {
            // Full red is beyond this printer; its greys are not.
            EXPECT_EQ(shown.pixel(0, 0), grey);
            EXPECT_GT(marked, picture.width() * picture.height() / 10);
            EXPECT_EQ(markedGrey, 0);
        }
        if (plain.isNull())
            plain = shown;
        QImage white(1, 1, QImage::Format_RGB32);
        white.fill(Qt::white);
        // With paper white the paper's warm grey shows instead of the screen's white.
        EXPECT_EQ(proof.Apply(white).pixel(0, 0) == qRgb(255, 255, 255), !r.PaperWhite);
    }
    // The proof shows the printer's colours, not the picture's own.
    EXPECT_NE(plain, picture);

    // No profile: nothing to proof with, the sheet stays as it is.
    TSoftProof none;
    EXPECT_FALSE(none.Setup({}));
    EXPECT_FALSE(none.Active());
    EXPECT_EQ(none.Apply(picture), picture);
}

} // namespace
