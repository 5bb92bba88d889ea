// A picture file is opened once per load: by the dialog's load (size, pixels, colour profile of
// the preview) and by a job that lays it out, decodes it and saves its sheets, whichever reader
// its kind goes to. A job of several pictures (the command's, the dialog's list) reads every
// picture's header before it opens its output, then decodes each from one more open.
#include "FormPrintFixture.h"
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

namespace {

// A JPEG (with the date it was taken), a PNG and a TIFF: the readers of the several-picture
// jobs' usual pictures, each file once.
QStringList SeveralPictures()
{
    return {TestPaths::Shared(QStringLiteral("photos/012mp-bus.jpg")),
            TestPaths::Shared(QStringLiteral("pngsuite/basn2c16.png")),
            TestPaths::Shared(QStringLiteral("misc/pil136.tiff"))};
}

// The opens of each of Files by one run of orvoprint-export, counted by the counter library
// preloaded into it (and into any program it starts).
std::map<QString, int> ExportOpens(const QStringList &Arguments, const QStringList &Files, const QString &Folder)
{
    const QString report = QDir(Folder).filePath(QStringLiteral("opens.txt"));
    QFile::remove(report);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("LD_PRELOAD"), QStringLiteral(ORVO_OPEN_COUNT_PRELOAD));
    env.insert(QStringLiteral("ORVO_COUNT_OPENS"), Files.join(QLatin1Char('\n')));
    env.insert(QStringLiteral("ORVO_COUNT_OPENS_REPORT"), report);
    const TProgramRun run = RunProgram(TestPaths::RuntimeBin() + QStringLiteral("/orvoprint-export"), Arguments, env);
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    std::map<QString, int> opens;
    const QByteArray lines = ReadAll(report);
    EXPECT_FALSE(lines.isEmpty()) << "the preloaded counter wrote no report";
    for (const QByteArray &line : lines.split('\n')) {
        const qsizetype tab = line.indexOf('\t');
        if (tab > 0)
            opens[QFile::decodeName(line.mid(tab + 1))] += line.left(tab).toInt();
    }
    return opens;
}

} // namespace

// Three pictures in one run of the command: as packages of print sizes (two copies of each),
// and on an index sheet whose captions name each picture and the date it was taken (read from
// the bytes the decode opened). Each file: its header, then its decode.
TEST(PictureOpens, TheCommandOpensEachOfSeveralPicturesForItsHeaderAndItsDecode)
{
    QTemporaryDir dir;
    const QStringList files = SeveralPictures();
    const QString pdf = QDir(dir.path()).filePath(QStringLiteral("sheets.pdf"));
    const QStringList common = {QStringLiteral("--format"), QStringLiteral("A5"), QStringLiteral("--dpi"),
                                QStringLiteral("200"), QStringLiteral("--quiet"), QStringLiteral("-o"), pdf};
    const struct
    {
        const char *Name;
        QStringList Arguments;
    } rows[] = {
        {"print sizes", {QStringLiteral("--copy-size"), QStringLiteral("6x4cm"), QStringLiteral("--copies"), QStringLiteral("2")}},
        {"contact sheet", {QStringLiteral("--contact-sheet"), QStringLiteral("2x2"), QStringLiteral("--caption"),
                           QStringLiteral("name,date")}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.Name);
        QFile::remove(pdf);
        const std::map<QString, int> opens = ExportOpens(files + row.Arguments + common, files, dir.path());
        EXPECT_TRUE(QFile::exists(pdf));
        for (const QString &file : files)
            EXPECT_EQ(opens.count(file) ? opens.at(file) : -1, 2) << file.toStdString();
    }
}

namespace {

class PictureOpensInTheDialog : public FormPrintTest
{
};

} // namespace

// Three pictures added to the dialog's list are each opened once by the list's load, once by a
// preview of the sheets, and by the save for their headers and their decodes.
TEST_F(PictureOpensInTheDialog, AddingThreePicturesThenSavingOpensEachOnceAStep)
{
    TFormPrint *f = OpenLoaded();
    ASSERT_TRUE(f->PictureLoaded());
    f->UpdatePreviewTimer->stop();
    const QStringList files = SeveralPictures();
    TOpenCounter counter(files);
    f->AddPictures(files);
    WaitForPictures(f);
    ASSERT_EQ(f->JobPictures().Count(), 4);
    for (const QString &file : files)
        EXPECT_EQ(counter.Opens(file), 1) << "loaded for the list: " << file.toStdString();

    counter.Restart();
    f->UpdatePreviewTimer->stop();
    const int layouts = f->PreviewLayouts();
    f->UpdatePreviewTimerTimer();
    ASSERT_EQ(f->PreviewLayouts(), layouts + 1);
    ASSERT_FALSE(f->Pages.empty());
    for (const QString &file : files)
        EXPECT_EQ(counter.Opens(file), 1) << "previewed: " << file.toStdString();

    counter.Restart();
    const QString pdf = Dir.filePath(QStringLiteral("sheets.pdf"));
    SetSaveDialogAnswers({{pdf, 0}});
    TNoticeCloser closer;
    f->SavePDFItemClick(Find<QAction>(f, "SavePDFItem"));
    ASSERT_EQ(closer.Shown, QStringList{pdf});
    for (const QString &file : files)
        EXPECT_EQ(counter.Opens(file), 2) << "saved: " << file.toStdString();
}
