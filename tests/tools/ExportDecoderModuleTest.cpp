// The decoder module (orvoprint-decoders.so: HEIF, camera raw, DICOM, metafiles) as the export
// command meets it: loaded, with its libraries, only when a picture of its kinds is opened, as
// the dynamic loader itself reports (LD_DEBUG=files); and a program without it, or with a module
// of another build beside it, refuses those pictures in one clear line and still lays out every
// other picture.
#include "tools/export/ExportOptions.h"

#include "TestPaths.h"
#include "TestProcess.h"

#include "DecoderModuleStamp.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QRegularExpression>
#include <QTemporaryDir>

namespace {

QString ExportIn(const QString &Folder)
{
    return Folder + QStringLiteral("/orvoprint-export");
}

// The libraries only the module's kinds need: a picture of another kind maps none of them.
const char *const ModuleLibraries[] = {"orvoprint-decoders.so", "libheif.so", "libraw_r.so", "libgdcmMSFF.so", "libwmf-0.2.so",
                                       "libemf2svg.so", "libde265.so", "libx265.so"};

// The files the dynamic loader says it loaded (its "file=<name> [0];" lines).
QStringList LoadedFiles(const QString &LoaderLog)
{
    QStringList files;
    const QRegularExpression line(QStringLiteral("file=(\\S+) +\\[\\d+\\]; +(needed|dynamically loaded) by"));
    for (auto it = line.globalMatch(LoaderLog); it.hasNext();)
        files << QFileInfo(it.next().captured(1)).fileName();
    return files;
}

bool PdfOfOnePage(const QString &Pdf)
{
    const TProgramRun info = RunProgram(QStringLiteral("pdfinfo"), {Pdf});
    return info.Exit == 0
           && QRegularExpression(QStringLiteral("^Pages: +1$"), QRegularExpression::MultilineOption).match(info.Out).hasMatch();
}

QString SavedPng(const QTemporaryDir &Dir)
{
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(qRgb(40, 120, 200));
    const QString path = Dir.filePath(QStringLiteral("plain.png"));
    return image.save(path) ? path : QString();
}

// A copy of the program alone in Folder/bin, with its data beside it but no module there nor in
// ../lib/orvoprint/; empty when it cannot be made.
QString LoneProgram(const QTemporaryDir &Dir)
{
    const QString bin = Dir.filePath(QStringLiteral("bin"));
    if (!QDir().mkpath(bin) || !QFile::copy(ExportIn(TestPaths::RuntimeBin()), ExportIn(bin)))
        return QString();
    for (const char *data : {"Resources", "Lang"})
        if (!QFile::link(TestPaths::RuntimeBin() + QLatin1Char('/') + QLatin1String(data), bin + QLatin1Char('/') + QLatin1String(data)))
            return QString();
    return bin;
}

} // namespace

TEST(ExportDecoderModule, LoadedWithItsLibrariesOnlyForThePicturesOfItsKinds)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString png = SavedPng(dir);
    ASSERT_FALSE(png.isEmpty());
    struct TRow
    {
        QString Picture;
        bool Module;
    };
    const TRow rows[] = {
        {png, false},
        {TestPaths::Shared(QStringLiteral("exif-orientation/Landscape_6.jpg")), false},
        {TestPaths::Shared(QStringLiteral("misc/multipage.tiff")), false},
        {TestPaths::Shared(QStringLiteral("conformance/files/heif/pil_avif-hopper.avif")), true},
        {TestPaths::Shared(QStringLiteral("conformance/files/dicom/pyd_MR_small.dcm")), true},
        {TestPaths::Shared(QStringLiteral("conformance/files/wmf/pil_drawing.wmf")), true},
        {TestPaths::Shared(QStringLiteral("conformance/files/emf/pil_drawing.emf")), true},
    };
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_DEBUG"), QStringLiteral("files"));
    for (const TRow &row : rows) {
        SCOPED_TRACE(row.Picture.toStdString());
        const QString pdf = dir.filePath(QFileInfo(row.Picture).fileName() + QStringLiteral(".pdf"));
        const TProgramRun run = RunProgram(ExportIn(TestPaths::RuntimeBin()), {row.Picture, QStringLiteral("--quiet"), QStringLiteral("-o"), pdf}, env);
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
        EXPECT_TRUE(PdfOfOnePage(pdf));
        const QStringList loaded = LoadedFiles(run.Err);
        ASSERT_TRUE(loaded.contains(QStringLiteral("libQt6Core.so.6"))) << "no loader report: " << run.Err.left(2000).toStdString();
        if (row.Module)
            EXPECT_TRUE(loaded.contains(QStringLiteral("orvoprint-decoders.so"))) << loaded.join(QLatin1Char(' ')).toStdString();
        else
            for (const char *library : ModuleLibraries)
                EXPECT_FALSE(loaded.join(QLatin1Char(' ')).contains(QLatin1String(library)))
                    << library << " loaded: " << loaded.join(QLatin1Char(' ')).toStdString();
    }
}

TEST(ExportDecoderModule, WithoutTheModuleItsKindsAreRefusedAndOthersStillWork)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString bin = LoneProgram(dir);
    ASSERT_FALSE(bin.isEmpty());
    const QString png = SavedPng(dir);
    ASSERT_FALSE(png.isEmpty());

    struct TRow
    {
        const char *Picture;
        const char *Kind;
    };
    for (const TRow &row : {TRow{"conformance/files/dicom/pyd_MR_small.dcm", "DICOM"}, TRow{"conformance/files/heif/pil_avif-hopper.avif", "HEIF"},
                            TRow{"conformance/files/wmf/pil_drawing.wmf", "WMF"}}) {
        SCOPED_TRACE(row.Picture);
        const QString pdf = dir.filePath(QStringLiteral("refused.pdf"));
        const TProgramRun run = RunProgram(ExportIn(bin), {TestPaths::Shared(QLatin1String(row.Picture)), QStringLiteral("-o"), pdf});
        EXPECT_EQ(run.Exit, esPicture) << run.Err.toStdString();
        EXPECT_EQ(run.Err.count(QLatin1Char('\n')), 1) << run.Err.toStdString();
        EXPECT_TRUE(run.Err.contains(QStringLiteral("%1 pictures are not supported on this system (its decoders, orvoprint-decoders.so, cannot be loaded)")
                                         .arg(QLatin1String(row.Kind))))
            << run.Err.toStdString();
        EXPECT_FALSE(QFileInfo::exists(pdf));
    }

    const QString pdf = dir.filePath(QStringLiteral("plain.pdf"));
    const TProgramRun run = RunProgram(ExportIn(bin), {png, QStringLiteral("--quiet"), QStringLiteral("-o"), pdf});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    EXPECT_TRUE(PdfOfOnePage(pdf));
}

TEST(ExportDecoderModule, AModuleOfAnotherBuildIsRefused)
{
    // Beside a copy of the program, a copy of the module as built, then the same module with
    // another interface stamp written over its own (as a module of a build with changed headers
    // would carry).
    const QByteArray stamp = ORVO_DECODER_MODULE_STAMP;
    QFile built(TestPaths::RuntimeBin() + QStringLiteral("/orvoprint-decoders.so"));
    ASSERT_TRUE(built.open(QIODevice::ReadOnly));
    const QByteArray module = built.readAll();
    ASSERT_EQ(module.count(stamp), 1) << "the module does not carry its stamp " << stamp.constData();
    QByteArray other = module;
    QByteArray otherStamp = stamp;
    std::reverse(otherStamp.begin(), otherStamp.end());
    if (otherStamp == stamp)
        otherStamp[0] = otherStamp[0] == '0' ? '1' : '0';
    other.replace(stamp, otherStamp);

    const QString dicom = TestPaths::Shared(QStringLiteral("conformance/files/dicom/pyd_MR_small.dcm"));
    for (const bool sameBuild : {true, false}) {
        SCOPED_TRACE(sameBuild ? "the module as built" : "another stamp");
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString bin = LoneProgram(dir);
        ASSERT_FALSE(bin.isEmpty());
        QFile copy(bin + QStringLiteral("/orvoprint-decoders.so"));
        ASSERT_TRUE(copy.open(QIODevice::WriteOnly));
        ASSERT_EQ(copy.write(sameBuild ? module : other), module.size());
        copy.close();

        const QString pdf = dir.filePath(QStringLiteral("dicom.pdf"));
        const TProgramRun run = RunProgram(ExportIn(bin), {dicom, QStringLiteral("--quiet"), QStringLiteral("-o"), pdf});
        if (sameBuild) {
            ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
            EXPECT_TRUE(PdfOfOnePage(pdf));
        } else {
            EXPECT_EQ(run.Exit, esPicture) << run.Err.toStdString();
            EXPECT_EQ(run.Err.count(QLatin1Char('\n')), 1) << run.Err.toStdString();
            EXPECT_TRUE(run.Err.contains(QStringLiteral("DICOM pictures are not supported on this system"))) << run.Err.toStdString();
            EXPECT_FALSE(QFileInfo::exists(pdf));
        }
    }
}
