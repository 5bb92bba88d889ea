// The colour profile a picture file carries, as ReadPictureProfile finds it: files tagged by
// ImageMagick and exiftool, not by us.
#include "imaging/ColorProfile.h"

#include "TestProcess.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QTemporaryDir>

#include <zlib.h>

namespace {

// The ghostscript profile folder these tests read from; paths are made by plain string
// concatenation, so the trailing slash is needed.
const QString IccFolder = QStringLiteral("/usr/share/color/icc/ghostscript/");

// Gives an empty array when the file cannot be opened, which callers treat as a missing file (for
// example the profile check in the first test).
QByteArray FileBytes(const QString &Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

class ColorProfileTest : public ::testing::Test
{
protected:
    // Each test starts with a fresh temporary folder that holds a 64 x 48 PNG of one flat colour
    // and no profile; a fatal failure here stops the test before its body runs.
    void SetUp() override
    {
        ASSERT_TRUE(FDir.isValid());
        QImage picture(64, 48, QImage::Format_RGB32);
        picture.fill(qRgb(200, 40, 90));
        ASSERT_TRUE(picture.save(Path(QStringLiteral("plain.png"))));
    }
    QString Path(const QString &Name) const { return FDir.filePath(Name); }

    // The plain picture as File, through ImageMagick with Options.
    QString Convert(const QStringList &Options, const QString &File)
    {
        // ImageMagick's arguments run input, options, output, and it picks the output type from
        // the file extension; a failed run is only recorded, so the path is returned either way.
        const TProgramRun run =
            RunProgram(QStringLiteral("convert"), QStringList{Path(QStringLiteral("plain.png"))} + Options + QStringList{Path(File)});
        EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
        return Path(File);
    }

    QTemporaryDir FDir;
};

TEST_F(ColorProfileTest, EmbeddedProfilesOfEveryPictureTypeAreFound)
{
    // Both profiles in each of the four formats, 2 x 4 = 8 files, must give back the embedded
    // profile byte for byte and not the default.
    for (const char *profile : {"a98.icc", "rommrgb.icc"}) {
        const QByteArray icc = FileBytes(IccFolder + QString::fromLatin1(profile));
        ASSERT_FALSE(icc.isEmpty()) << profile;
        for (const char *type : {"jpg", "png", "tif", "webp"}) {
            SCOPED_TRACE(std::string(profile) + " in " + type);
            const QString file = Convert({QStringLiteral("-profile"), IccFolder + QString::fromLatin1(profile)},
                                         QStringLiteral("tagged.") + QString::fromLatin1(type));
            const TColorProfile found = ReadPictureProfile(file);
            EXPECT_EQ(found.Icc(), icc);
            EXPECT_FALSE(found.IsDefaultSrgb());
        }
    }
    // A profile file read as a picture carries no embedded profile, so it falls back to the sRGB
    // description, as a missing file does below.
    EXPECT_EQ(ReadPictureProfile(IccFolder + QStringLiteral("a98.icc")).Description(), QStringLiteral("sRGB"));
    EXPECT_TRUE(ReadPictureProfile(Path(QStringLiteral("plain.png"))).IsDefaultSrgb());
    EXPECT_TRUE(ReadPictureProfile(Path(QStringLiteral("missing.jpg"))).IsDefaultSrgb());
}

TEST_F(ColorProfileTest, ExifAdobeRgbHintWithoutProfileGivesAdobeRgb)
{
    // A JPEG with no profile at all, so the Adobe RGB reading can only come from the EXIF tags
    // that exiftool adds next.
    const QString file = Convert({QStringLiteral("-quality"), QStringLiteral("90")}, QStringLiteral("camera.jpg"));
    // How a camera set to Adobe RGB marks its files: "uncalibrated" plus the "R03" index.
    const TProgramRun tag = RunProgram(QStringLiteral("exiftool"),
                                       {QStringLiteral("-overwrite_original"), QStringLiteral("-ColorSpace=Uncalibrated"),
                                        QStringLiteral("-InteropIndex=R03"), file});
    ASSERT_EQ(tag.Exit, 0) << tag.Err.toStdString();
    const TColorProfile found = ReadPictureProfile(file);
    EXPECT_EQ(found.Description(), QStringLiteral("Adobe RGB (1998)"));

    // The profile made for it is Adobe RGB: ImageMagick converts its pure green to what it
    // makes of ghostscript's Adobe RGB profile.
    QFile iccFile(Path(QStringLiteral("made.icc")));
    ASSERT_TRUE(iccFile.open(QIODevice::WriteOnly));
    iccFile.write(found.Icc());
    iccFile.close();
    // Converts pure green from Profile to sRGB with relative intent and reads one pixel; the old
    // output is removed first so a failed run cannot leave the previous call's result to be read.
    auto greenInSrgb = [&](const QString &Profile) {
        const QString out = Path(QStringLiteral("green.png"));
        QFile::remove(out);
        const TProgramRun run = RunProgram(QStringLiteral("convert"),
                                           {QStringLiteral("xc:#00FF00"), QStringLiteral("-profile"), Profile,
                                            QStringLiteral("-intent"), QStringLiteral("Relative"), QStringLiteral("-profile"),
                                            IccFolder + QStringLiteral("srgb.icc"), out});
        EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
        return QImage(out).pixel(0, 0);
    };
    const QRgb ours = greenInSrgb(iccFile.fileName());
    const QRgb reference = greenInSrgb(IccFolder + QStringLiteral("a98.icc"));
    // Each channel may differ from the ghostscript profile's result by at most 2 of 255 levels.
    EXPECT_LE(std::abs(qRed(ours) - qRed(reference)), 2);
    EXPECT_LE(std::abs(qGreen(ours) - qGreen(reference)), 2);
    EXPECT_LE(std::abs(qBlue(ours) - qBlue(reference)), 2);

    // Marked sRGB: nothing to do.
    const TProgramRun srgb = RunProgram(QStringLiteral("exiftool"),
                                        {QStringLiteral("-overwrite_original"), QStringLiteral("-ColorSpace=sRGB"), file});
    ASSERT_EQ(srgb.Exit, 0) << srgb.Err.toStdString();
    // Only ColorSpace was rewritten and the R03 index is still in the file, so an sRGB ColorSpace
    // must outweigh that index.
    EXPECT_TRUE(ReadPictureProfile(file).IsDefaultSrgb());
}

// Profiles that cannot describe an RGB picture's numbers are left out: the picture is sRGB.
TEST_F(ColorProfileTest, UnusableProfilesFallBackToSrgb)
{
    // A grey profile in a colour JPEG.
    const QString grey = Convert({}, QStringLiteral("grey.jpg"));
    // The "<=" form makes exiftool store the grey profile file's bytes as the JPEG's ICC profile.
    const TProgramRun embed = RunProgram(QStringLiteral("exiftool"),
                                         {QStringLiteral("-overwrite_original"),
                                          QStringLiteral("-icc_profile<=") + IccFolder + QStringLiteral("sgray.icc"), grey});
    ASSERT_EQ(embed.Exit, 0) << embed.Err.toStdString();
    EXPECT_TRUE(ReadPictureProfile(grey).IsDefaultSrgb());

    // An iCCP chunk whose profile is damaged: a valid zlib stream of the first half of a profile.
    QByteArray png = FileBytes(Convert({QStringLiteral("-profile"), IccFolder + QStringLiteral("a98.icc")},
                                       QStringLiteral("damaged.png")));
    // The chunk's 4-byte length sits just before its type, so the type must be found past offset 4
    // for those bytes to lie inside the file.
    const int at = int(png.indexOf("iCCP"));
    ASSERT_GT(at, 4);
    // The profile's first 200 bytes, deflated, give a chunk that decompresses cleanly but holds a
    // truncated profile.
    const QByteArray half = FileBytes(IccFolder + QStringLiteral("a98.icc")).left(200);
    uLongf packedSize = compressBound(uLong(half.size()));
    QByteArray packed(qsizetype(packedSize), '\0');
    ASSERT_EQ(compress(reinterpret_cast<Bytef *>(packed.data()), &packedSize,
                       reinterpret_cast<const Bytef *>(half.constData()), uLong(half.size())),
              Z_OK);
    packed.truncate(qsizetype(packedSize));
    // Chunk type, then the profile name "icc", its null terminator and compression method 0, then
    // the data; the type is kept in body because the CRC covers it.
    QByteArray body = QByteArray("iCCP") + QByteArray("icc\0\0", 5) + packed;
    QByteArray chunk(4, '\0');
    // The length field counts only the data after the 4-byte type, written big-endian.
    const quint32 length = quint32(body.size() - 4);
    for (int i = 0; i < 4; ++i)
        chunk[i] = char((length >> (24 - 8 * i)) & 0xFF);
    const quint32 crc = quint32(crc32(0, reinterpret_cast<const Bytef *>(body.constData()), uInt(body.size())));
    chunk += body;
    for (int i = 0; i < 4; ++i)
        chunk += char((crc >> (24 - 8 * i)) & 0xFF);
    // A chunk takes 12 bytes beyond its data (length, type, CRC), so an old length of 300 replaces
    // 312 bytes starting at the length field.
    const quint32 oldLength = (quint8(png[at - 4]) << 24) | (quint8(png[at - 3]) << 16) | (quint8(png[at - 2]) << 8)
                              | quint8(png[at - 1]);
    png.replace(at - 4, qsizetype(oldLength) + 12, chunk);
    QFile out(Path(QStringLiteral("damaged.png")));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write(png);
    out.close();
    // pngcheck passing shows the new chunk's length and CRC are well formed, so only the profile
    // inside it is bad.
    const TProgramRun check = RunProgram(QStringLiteral("pngcheck"), {out.fileName()});
    ASSERT_EQ(check.Exit, 0) << check.Out.toStdString(); // a well-formed file with a bad profile
    EXPECT_TRUE(ReadPictureProfile(out.fileName()).IsDefaultSrgb());

    QString why;
    // A CMYK profile cannot describe RGB numbers, so FromIcc gives the sRGB default and writes its
    // reason into why.
    EXPECT_TRUE(TColorProfile::FromIcc(FileBytes(IccFolder + QStringLiteral("default_cmyk.icc")), &why).IsDefaultSrgb());
    EXPECT_FALSE(why.isEmpty());
}

} // namespace
