// A picture file is opened once per load: by the dialog's load (size, pixels, colour profile of
// the preview) and by a job that lays it out, decodes it and saves its sheets, whichever reader
// its kind goes to.
#include "OpenCounter.h"
#include "TestHelpers.h"
#include "TestPaths.h"
#include "TestProcess.h"

#include "imaging/decoders/DecodeContext.h"
#include "print_dialog/PictureLoader.h"
#include "printing/SheetJob.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

namespace {

QString Conformance(const char *Name)
{
    return TestPaths::Shared(QStringLiteral("conformance/files/") + QLatin1String(Name));
}

// One file of each kind the readers take: Qt's readers (with the checks of ours in front) and
// each decoder of our own or behind a library; a camera raw (DNG) is made at test time.
QStringList OneFileOfEachKind(const QTemporaryDir &Dir)
{
    QStringList files = {
        TestPaths::Shared(QStringLiteral("photos/012mp-bus.jpg")),
        TestPaths::Shared(QStringLiteral("pngsuite/basn2c16.png")),
        TestPaths::Shared(QStringLiteral("misc/hopper.gif")),
        TestPaths::Shared(QStringLiteral("misc/pil136.tiff")),
        TestPaths::Shared(QStringLiteral("misc/hopper_orientation_6.webp")),
        Conformance("bmp/pil_bmp-g-rgb24.bmp"),
        Conformance("ico/pil_python.ico"),
        Conformance("heif/pil_avif-hopper.avif"),
        Conformance("jp2/pil_comment.jp2"),
        Conformance("dicom/pyd_MR_small.dcm"),
        Conformance("psd/pil_hopper_merged.psd"),
        Conformance("tga/pil_tga-common-200x32_rgb_tl_raw.tga"),
        Conformance("pcx/pil_pil184.pcx"),
        Conformance("wmf/pil_drawing.wmf"),
        Conformance("emf/pil_drawing.emf"),
    };
    // A 96 x 64 DNG of a grey ramp, written by the samples script.
    QByteArray rgb;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 96; ++x)
            rgb += QByteArray(3, char(x * 2 + y));
    const QString raw = Dir.filePath(QStringLiteral("ramp.rgb"));
    const QString dng = Dir.filePath(QStringLiteral("ramp.dng"));
    QFile out(raw);
    if (out.open(QIODevice::WriteOnly) && out.write(rgb) == rgb.size()) {
        out.close();
        const TProgramRun made = RunProgram(QStringLiteral("python3"), {QStringLiteral(ORVO_PICTURE_SAMPLES_SCRIPT),
                                                                        QStringLiteral("--dng-from-rgb"), raw,
                                                                        QStringLiteral("96"), QStringLiteral("64"), dng});
        if (made.Exit == 0)
            files.append(dng);
    }
    return files;
}

} // namespace

TEST(PictureOpens, TheDialogsLoadOpensEachKindOnce)
{
    QTemporaryDir dir;
    const QStringList files = OneFileOfEachKind(dir);
    ASSERT_EQ(files.size(), 16) << "the DNG could not be made";
    for (const QString &file : files) {
        SCOPED_TRACE(file.toStdString());
        ASSERT_TRUE(QFile::exists(file));
        TOpenCounter counter(file);
        TDecodeContext context;
        const TPreviewPicture loaded = LoadPreviewPicture(file, 1.0, context);
        EXPECT_FALSE(loaded.Error.Failed()) << LoadErrorText(loaded.Error).toStdString();
        EXPECT_FALSE(loaded.Preview.Empty());
        EXPECT_EQ(counter.Opens(), 1);
    }
}

// A save of one copy filling the sheet (JPEG and PNG come in rows as the sheet is drawn, the
// others are decoded whole) and of two copies of 2 x 3 cm on it (every kind decoded whole), each
// from one open of the file.
TEST(PictureOpens, AJobOpensEachKindOnce)
{
    QTemporaryDir dir;
    const QStringList files = OneFileOfEachKind(dir);
    ASSERT_EQ(files.size(), 16) << "the DNG could not be made";
    for (const QString &file : files) {
        for (const int copies : {1, 2}) {
            SCOPED_TRACE(file.toStdString() + ", copies " + std::to_string(copies));
            const bool fill = copies == 1;
            TJobRequest request;
            request.Format = TestPageFormat(puMm, 60, 90);
            request.Orientation = TOrientation::Portrait;
            request.Dpi = 200;
            request.Placement = fill ? TPlacement::Fill : TPlacement::PrintSize;
            request.CopySize = TPrintSize{2, 3, puCm};
            request.Copies = copies;
            request.Output = TJobOutput::File;
            request.FileType = TSheetFileType::Png;
            request.OutputFile = QDir(dir.path()).filePath(QStringLiteral("sheet.png"));
            TSheetJobInput input;
            input.Picture = file;
            TOpenCounter counter(file);
            TSheetJob job(request, input);
            const TSheetJobResult &result = job.Run();
            ASSERT_TRUE(result.Ok) << result.Reason.toStdString();
            ASSERT_EQ(result.Made.size(), 1);
            EXPECT_EQ(ComputeSheetGeometry(job.Settings()).CopiesPerSheet() == 1, fill); // more copies fit beside them
            EXPECT_EQ(counter.Opens(), 1);
        }
    }
}
