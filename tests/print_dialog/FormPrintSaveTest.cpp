// Saving from the print dialog through the same writers as orvoprint-export, and what follows a
// save, a cancel and a failure.
#include "FormPrintFixture.h"
#include "TestHelpers.h"

#include <QFileDialog>
#include <QLockFile>
#include <QMessageBox>
#include <QPointer>
#include <QSet>

#include <cstdio>

namespace {

QImage ReadImage(const QString &File, int Index = 0)
{
    QImageReader reader(File);
    reader.jumpToImage(Index);
    return reader.read();
}

QString PdfInfo(const QString &File)
{
    const TProgramRun run = RunProgram(QStringLiteral("pdfinfo"), {QStringLiteral("-l"), QStringLiteral("99"), File});
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    QStringList sizes;
    for (const QString &line : run.Out.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Page")) && line.contains(QStringLiteral("size")))
            sizes << line.simplified();
    return sizes.join(QLatin1Char('\n'));
}


// The dialog's save and orvoprint-export with the same settings write the same sheets.
namespace {

// Shows the form with five copies, two to a sheet, on A5 at 200 dpi: three sheets, the last
// with one copy.
void ShowFiveCopiesOnA5(TFormPrint *f)
{
    f->TimerStartTimer();
    f->show();
    Find<TOwnerDrawComboBox>(f, "FormatsBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "FormatsBox")->findText(QStringLiteral("A5")));
    Find<QComboBox>(f, "DpiBox")->setCurrentIndex(0);
    Find<QComboBox>(f, "OrientationBox")->setCurrentIndex(1);
    Find<TOwnerDrawComboBox>(f, "PositionBox")->setCurrentIndex(0);
    Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->SetValue(5);
}

} // namespace

TEST_F(FormPrintTest, SaveGivesTheSameFilesAsTheExportCommand)
{
    const QString picture = TestPaths::Shared(QStringLiteral("exif-orientation/Landscape_6.jpg"));
    struct Row
    {
        const char *Name;
        const char *Item; // the save menu entry's object name
        QString File;
        QStringList Export;
        int Files;
    };
    const std::vector<Row> rows = {
        {"png, three sheets", "SavePNGItem", QStringLiteral("sheet.png"),
         {QStringLiteral("--type"), QStringLiteral("png")}, 3},
        {"tiff", "SaveTIFFItem", QStringLiteral("sheets.tif"),
         {QStringLiteral("--type"), QStringLiteral("tiff")}, 1},
        {"pdf", "SavePDFItem", QStringLiteral("sheets.pdf"),
         {QStringLiteral("--type"), QStringLiteral("pdf")}, 1},
        {"jpeg 80", "SaveJPGItem3", QStringLiteral("sheet.jpg"),
         {QStringLiteral("--type"), QStringLiteral("jpeg"), QStringLiteral("--quality"), QStringLiteral("80")}, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        QFile::remove(TRegistry::StoreFileName());
        Open({picture});
        TFormPrint *f = Form.get();
        ShowFiveCopiesOnA5(f);
        Find<QComboBox>(f, "MarkersBox")->setCurrentIndex(2); // with crosses
        Find<TsKdDecimalSpinEdit>(f, "FieldLeft")->SetValue(7);
        Find<TsKdDecimalSpinEdit>(f, "FieldTop")->SetValue(4);
        Find<TsKdDecimalSpinEdit>(f, "FieldRight")->SetValue(0);
        Find<TsKdDecimalSpinEdit>(f, "FieldBottom")->SetValue(12);
        Find<TsKdDecimalSpinEdit>(f, "FieldOffset")->SetValue(3);
        const QString mine = Dir.path() + QStringLiteral("/dialog-%1/").arg(row.File);
        const QString theirs = Dir.path() + QStringLiteral("/export-%1/").arg(row.File);
        QDir().mkpath(mine);
        QDir().mkpath(theirs);
        SetSaveDialogAnswers({{mine + row.File, 0}});
        TNoticeCloser closer;
        f->SavePDFItemClick(Find<QAction>(f, row.Item));
        EXPECT_FALSE(f->isVisible());
        EXPECT_EQ(f->result(), 2);
        ASSERT_EQ(closer.Shown, QStringList{mine + row.File});
        EXPECT_TRUE(AnsweredMessageBoxes().empty());
        EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Markers")), 2);
        EXPECT_EQ(StoredString(QStringLiteral("PrintDlg_Format")), QStringLiteral("A5"));

        QStringList args = {picture, QStringLiteral("-o"), theirs + row.File, QStringLiteral("--format"),
                            QStringLiteral("A5"), QStringLiteral("--dpi"), QStringLiteral("200"),
                            QStringLiteral("--orientation"), QStringLiteral("portrait"), QStringLiteral("--placement"),
                            QStringLiteral("top-left"), QStringLiteral("--markers"), QStringLiteral("crosses"),
                            QStringLiteral("--copies"), QStringLiteral("5"), QStringLiteral("--margins"),
                            QStringLiteral("7,4,0,12"), QStringLiteral("--spacing"), QStringLiteral("3"),
                            QStringLiteral("--quiet")};
        args << row.Export;
        const TProgramRun run = RunProgram(TestPaths::RuntimeBin() + QStringLiteral("/orvoprint-export"), args);
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();

        const QStringList mineFiles = QDir(mine).entryList(QDir::Files, QDir::Name);
        const QStringList theirFiles = QDir(theirs).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(mineFiles.size(), row.Files);
        EXPECT_EQ(mineFiles, theirFiles);
        for (const QString &name : mineFiles) {
            SCOPED_TRACE(name.toStdString());
            if (name.endsWith(QStringLiteral(".pdf"))) {
                const QString info = PdfInfo(mine + name);
                EXPECT_TRUE(info.contains(QStringLiteral("Page 1 size")));
                EXPECT_EQ(info, PdfInfo(theirs + name));
                // Rendered pages are the same pixels.
                for (const QString &folder : {mine, theirs})
                    ASSERT_EQ(RunProgram(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("50"),
                                                                      QStringLiteral("-png"), folder + name,
                                                                      folder + QStringLiteral("render")})
                                  .Exit,
                              0);
                for (const QString &page : QDir(mine).entryList({QStringLiteral("render*.png")}))
                    EXPECT_EQ(QImage(mine + page), QImage(theirs + page)) << page.toStdString();
                continue;
            }
            QImageReader a(mine + name), b(theirs + name);
            EXPECT_EQ(a.imageCount(), b.imageCount());
            for (int i = 0; i < qMax(1, a.imageCount()); ++i) {
                const QImage x = ReadImage(mine + name, i), y = ReadImage(theirs + name, i);
                ASSERT_FALSE(x.isNull());
                EXPECT_EQ(x.size(), y.size());
                EXPECT_EQ(x.dotsPerMeterX(), y.dotsPerMeterX());
                EXPECT_TRUE(x == y) << "sheet " << i;
            }
        }
        // A5 at 200 dpi, portrait: 1165 × 1654 pixels.
        const QImage first = ReadImage(mine + mineFiles.value(0));
        if (!mineFiles.value(0).endsWith(QStringLiteral(".pdf"))) {
            EXPECT_EQ(first.size(), QSize(1165, 1654));
        }
        Form.reset();
    }
}

// The program's event loop ends when a save has finished, although the dialog was hidden
// during the job; a cancelled dialog ends it the usual way.
TEST_F(FormPrintTest, ASaveOrCancelEndsTheEventLoop)
{
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "save" : "cancel");
        TFormPrint *f = OpenLoaded(300, 200);
        f->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
        SetSaveDialogAnswers({{Dir.path() + QStringLiteral("/run.png"), 0}});
        TNoticeCloser closer;
        QTimer::singleShot(0, f, [f, save] {
            if (save)
                f->SavePDFItemClick(Find<QAction>(f, "SavePNGItem"));
            else
                f->CancelButtonClick();
        });
        QTimer::singleShot(30000, [] { QCoreApplication::exit(3); });
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_FALSE(f->isVisible());
        EXPECT_EQ(QFile::exists(Dir.path() + QStringLiteral("/run.png")), save);
        EXPECT_EQ(closer.Shown.size(), save ? 1 : 0);
        Form.reset();
        QFile::remove(Dir.path() + QStringLiteral("/run.png"));
    }
}

// Cancel in the progress window: the job stops, the document is abandoned, no notice; the
// settings are still written and the dialog comes back.
TEST_F(FormPrintTest, CancellingASaveInTheProgressWindow)
{
    TFormPrint *f = OpenLoaded(600, 400);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->SetValue(40);
    Find<TOwnerDrawComboBox>(f, "PositionBox")->setCurrentIndex(3);
    const QString target = Dir.path() + QStringLiteral("/cancelled.pdf");
    SetSaveDialogAnswers({{target, 0}});
    TNoticeCloser closer;
    bool progressShown = false;
    QString caption;
    // The user presses the progress window's cancel button as the job lets events through.
    QTimer::singleShot(0, f, [&progressShown, &caption] {
        progressShown = ProgressForm && ProgressForm->isVisible();
        caption = ProgressForm ? ProgressForm->windowTitle() : QString();
        if (ProgressForm)
            Find<QPushButton>(ProgressForm, "CancelButton")->click();
    });
    f->SavePDFItemClick(Find<QAction>(f, "SavePDFItem"));
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(caption, CAPTION_SAVING + QStringLiteral("..."));
    EXPECT_TRUE(closer.Shown.isEmpty());
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(AnsweredMessageBoxes().empty()); // nothing was kept: nothing to say
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(ProgressForm->isVisible());
    EXPECT_FALSE(f->JobRunning());
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Position")), 3);
}

// Cancel in the progress window once every band of the last sheet is written, just before that
// sheet is completed: no notice, the user's old files of that sheet stay byte for byte, and the
// dialog comes back; a PNG save keeps the sheets finished before and names them in one line.
TEST_F(FormPrintTest, CancelDuringTheLastSheetKeepsTheOldFileAndComesBack)
{
    const QString picture = TestPaths::Shared(QStringLiteral("exif-orientation/Landscape_6.jpg"));
    struct Row
    {
        const char *Name;
        const char *Item; // the save menu entry's object name
        QString File;
        QStringList Old;  // the user's files before the save
        QStringList Kept; // the sheets finished before the cancel, replacing old ones
    };
    const std::vector<Row> rows = {
        {"pdf", "SavePDFItem", QStringLiteral("sheets.pdf"), {QStringLiteral("sheets.pdf")}, {}},
        {"png, three sheets", "SavePNGItem", QStringLiteral("sheet.png"),
         {QStringLiteral("sheet.png"), QStringLiteral("sheet_2.png"), QStringLiteral("sheet_3.png")},
         {QStringLiteral("sheet.png"), QStringLiteral("sheet_2.png")}},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        const QString folder = Dir.path() + QStringLiteral("/cancel-%1/").arg(row.File);
        ASSERT_TRUE(QDir().mkpath(folder));
        for (const QString &name : row.Old) {
            QFile old(folder + name);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write("the user's " + name.toUtf8());
        }
        QFile::remove(TRegistry::StoreFileName());
        Open({picture});
        TFormPrint *f = Form.get();
        ShowFiveCopiesOnA5(f);
        SetSaveDialogAnswers({{folder + row.File, 0}});
        // Yes to replacing the old files; OK to the line about the kept sheets.
        SetMessageBoxAnswers(row.Kept.isEmpty() ? std::deque<int>{IDYES} : std::deque<int>{IDYES, IDOK});
        QAbstractButton *cancel = Find<QPushButton>(ProgressForm, "CancelButton");
        int cancelledAt = -1;
        int steps = 0;
        // One step of the job is left when every band of the last sheet is written. The click is
        // made on the window's thread while the job waits for it, so the stop is exactly there.
        f->DuringJobProgress = [&](int Maximum, int Position) {
            if (cancelledAt < 0 && Maximum > 1 && Position == Maximum - 1) {
                cancelledAt = Position;
                steps = Maximum;
                QMetaObject::invokeMethod(cancel, [cancel] { cancel->click(); }, Qt::BlockingQueuedConnection);
            }
        };
        TNoticeCloser closer;
        f->SavePDFItemClick(Find<QAction>(f, row.Item));
        EXPECT_GT(cancelledAt, 0);
        EXPECT_EQ(cancelledAt, steps - 1);
        EXPECT_TRUE(closer.Shown.isEmpty());
        EXPECT_TRUE(f->isVisible());
        EXPECT_FALSE(ProgressForm->isVisible());
        EXPECT_EQ(FolderEntries(folder), row.Old);
        for (const QString &name : row.Old) {
            QFile file(folder + name);
            ASSERT_TRUE(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            if (row.Kept.contains(name))
                EXPECT_EQ(QImageReader(folder + name).format(), QByteArray("png")) << name.toStdString();
            else
                EXPECT_EQ(bytes, "the user's " + name.toUtf8()) << name.toStdString();
        }
        const std::vector<TAnsweredBox> &boxes = AnsweredMessageBoxes();
        ASSERT_EQ(boxes.size(), row.Kept.isEmpty() ? 1u : 2u);
        if (!row.Kept.isEmpty()) {
            // The built-in Russian: no language file is loaded.
            EXPECT_EQ(boxes[1].Text, QStringLiteral("Сохранение прервано. Сохранены готовые листы: sheet.png, sheet_2.png"));
            EXPECT_EQ(boxes[1].Flags, unsigned(MB_ICONINFORMATION));
        }
        ClearMessageBoxAnswers();
        Form.reset();
    }
}

TEST_F(FormPrintTest, AFailedSaveKeepsTheDialogAndTheSettings)
{
    StoreInteger(QStringLiteral("PrintDlg_Dpi"), 1);
    TFormPrint *f = OpenLoaded();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    Find<QComboBox>(f, "DpiBox")->setCurrentIndex(0);
    Find<TsKdDecimalSpinEdit>(f, "FieldTop")->SetValue(9);
    const QByteArray before = StoreBytes();
    // A reload that falls due during the job waits until it has ended.
    // A second start's "restore" during the job leaves the dialog hidden.
    bool reloadStartedInJob = true;
    bool shownInJob = true;
    QTimer::singleShot(0, f, [f, &reloadStartedInJob, &shownInJob] {
        f->RestoreFromHandOver();
        shownInJob = f->isVisible();
        f->HandOver();
        reloadStartedInJob = f->TimerStart->isActive();
    });
    const QString target = Dir.path() + QStringLiteral("/gone/folder/layout.pdf");
    SetSaveDialogAnswers({{target, 0}});
    SetMessageBoxAnswers({IDOK});
    TNoticeCloser closer;
    f->SavePDFItemClick(Find<QAction>(f, "SavePDFItem"));
    ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
    // The writer's reason in the interface language: the built-in Russian here.
    EXPECT_EQ(AnsweredMessageBoxes()[0].Text.toStdString(),
              QStringLiteral("Не удалось записать «%1»: папка не существует").arg(QDir::toNativeSeparators(target)).toStdString());
    EXPECT_EQ(AnsweredMessageBoxes()[0].Flags, unsigned(MB_ICONHAND));
    EXPECT_TRUE(closer.Shown.isEmpty());
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(ProgressForm->isVisible());
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(StoreBytes(), before);
    EXPECT_EQ(Find<QComboBox>(f, "DpiBox")->currentIndex(), 0);
    EXPECT_EQ(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldTop")), 9);
    EXPECT_FALSE(f->JobRunning());
    EXPECT_FALSE(reloadStartedInJob);
    EXPECT_FALSE(shownInJob);
    EXPECT_TRUE(f->TimerStart->isActive());
}

// A save into a folder nobody may write in (the kernel's /sys, for root too) under German: the
// system's refusal comes in the interface language, the path as it was chosen.
TEST_F(FormPrintTest, AFailedSaveSaysWhyInTheInterfaceLanguage)
{
    LoadLanguage(2);
    ASSERT_EQ(LangCode, 2);
    TFormPrint *f = OpenLoaded(300, 200);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    const QString target = QStringLiteral("/sys/layout.png");
    SetSaveDialogAnswers({{target, 0}});
    SetMessageBoxAnswers({IDOK});
    TNoticeCloser closer;
    f->SavePDFItemClick(Find<QAction>(f, "SavePNGItem"));
    IniLangFinalization();
    LangCode = -1;
    ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
    EXPECT_EQ(AnsweredMessageBoxes()[0].Text.toStdString(),
              "„/sys/layout.png“ kann nicht geschrieben werden: Keine Berechtigung");
    EXPECT_EQ(AnsweredMessageBoxes()[0].Flags, unsigned(MB_ICONHAND));
    EXPECT_TRUE(closer.Shown.isEmpty());
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(QFileInfo::exists(target));
}

TEST_F(FormPrintTest, SaveDialogTypesExtensionsAndQualities)
{
    const QString picture = WritePicture(Dir.path(), QStringLiteral("p.png"), 400, 300);
    struct Row
    {
        const char *Name;
        const char *Item; // the save menu entry's object name
        TSaveDialogAnswer Answer;
        QString Written;
        int ShownIndex;
        QString ShownExt;
    };
    const std::vector<Row> rows = {
        {"pdf", "SavePDFItem", {QStringLiteral("a"), 0}, QStringLiteral("a.pdf"), 1, QStringLiteral("pdf")},
        {"tiff without an extension", "SaveTIFFItem", {QStringLiteral("b"), 0}, QStringLiteral("b.tif"), 2,
         QStringLiteral("tif")},
        {"jpeg 65 switched to png", "SaveJPGItem4", {QStringLiteral("c"), 3}, QStringLiteral("c.png"), 4,
         QStringLiteral("jpg")},
        {"pdf switched to jpeg", "SavePDFItem", {QStringLiteral("d"), 4}, QStringLiteral("d.jpg"), 1,
         QStringLiteral("pdf")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        QFile::remove(TRegistry::StoreFileName());
        TFormPrint *f = Open({picture});
        f->TimerStartTimer();
        TSaveDialogAnswer answer = row.Answer;
        answer.FileName = Dir.path() + QLatin1Char('/') + answer.FileName;
        SetSaveDialogAnswers({answer});
        TNoticeCloser closer;
        f->SavePDFItemClick(Find<QAction>(f, row.Item));
        ASSERT_EQ(ShownSaveDialogs().size(), 1u);
        EXPECT_EQ(ShownSaveDialogs()[0].FilterIndex, row.ShownIndex);
        EXPECT_EQ(ShownSaveDialogs()[0].DefaultExt, row.ShownExt);
        // The picture's name with the type's extension, in its folder (nothing was saved before).
        EXPECT_EQ(ShownSaveDialogs()[0].FileName, Dir.path() + QStringLiteral("/p.") + row.ShownExt);
        const QString written = Dir.path() + QLatin1Char('/') + row.Written;
        EXPECT_TRUE(QFile::exists(written));
        EXPECT_EQ(closer.Shown, QStringList{written});
        // The type that counts is the one the dialog ended with.
        QFile file(written);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(8);
        if (row.Written.endsWith(QStringLiteral(".pdf")))
            EXPECT_TRUE(head.startsWith("%PDF"));
        else
            EXPECT_EQ(QImageReader(written).format(), row.Written.endsWith(QStringLiteral(".png")) ? QByteArray("png")
                                                       : row.Written.endsWith(QStringLiteral(".jpg")) ? QByteArray("jpeg")
                                                                                                 : QByteArray("tiff"));
        Form.reset();
    }
    // Cancelling the save dialog changes nothing.
    QFile::remove(TRegistry::StoreFileName());
    TFormPrint *f = Open({picture});
    f->TimerStartTimer();
    f->show();
    SetSaveDialogAnswers({{QString(), 0}});
    f->SavePDFItemClick(Find<QAction>(f, "SavePNGItem"));
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(StoredInteger(QStringLiteral("PrintDlg_Dpi")).has_value());
}

// The save proposes the picture's name with the type's extension, in the folder of the last save
// (remembered with the settings), else in the picture's folder; never the picture itself.
TEST_F(FormPrintTest, TheSaveProposesThePicturesNameInTheFolderLastSavedTo)
{
    const QString pictures = Dir.path() + QStringLiteral("/pictures");
    const QString out = Dir.path() + QStringLiteral("/out");
    QDir().mkpath(pictures);
    QDir().mkpath(out);
    const QString picture = WritePicture(pictures, QStringLiteral("holiday.png"), 400, 300);
    struct Row
    {
        const char *Name;
        std::optional<QString> StoredFolder; // PrintDlg_SaveFolder before the dialog opens
        const char *Item; // the save menu entry's object name
        QString Proposed;
    };
    const std::vector<Row> rows = {
        {"first save: the picture's folder", std::nullopt, "SavePDFItem", pictures + QStringLiteral("/holiday.pdf")},
        {"the folder saved to last", out, "SaveJPGItem2", out + QStringLiteral("/holiday.jpg")},
        {"that folder has gone", Dir.path() + QStringLiteral("/gone"), "SaveTIFFItem",
         pictures + QStringLiteral("/holiday.tif")},
        {"the same type as the picture, beside it", std::nullopt, "SavePNGItem",
         pictures + QStringLiteral("/holiday (") + CAPTION_FILE_NAME_DEF_PRINT + QStringLiteral(").png")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        QFile::remove(TRegistry::StoreFileName());
        if (row.StoredFolder)
            StoreString(TFormPrint::SaveFolderValueName(), *row.StoredFolder);
        TFormPrint *f = Open({picture});
        f->TimerStartTimer();
        SetSaveDialogAnswers({{QString(), 0}}); // looked at, then cancelled
        f->SavePDFItemClick(Find<QAction>(f, row.Item));
        ASSERT_EQ(ShownSaveDialogs().size(), 1u);
        EXPECT_EQ(ShownSaveDialogs()[0].FileName, row.Proposed);
        Form.reset();
    }
    // A save remembers its folder with the settings; the next run proposes it.
    QFile::remove(TRegistry::StoreFileName());
    TFormPrint *f = Open({picture});
    f->TimerStartTimer();
    SetSaveDialogAnswers({{out + QStringLiteral("/layout.pdf"), 0}});
    TNoticeCloser closer;
    f->SavePDFItemClick(Find<QAction>(f, "SavePDFItem"));
    ASSERT_EQ(closer.Shown, QStringList{out + QStringLiteral("/layout.pdf")});
    EXPECT_EQ(StoredString(TFormPrint::SaveFolderValueName()), out);
    Form.reset();
    f = Open({picture});
    f->TimerStartTimer();
    SetSaveDialogAnswers({{QString(), 0}});
    f->SavePDFItemClick(Find<QAction>(f, "SavePDFItem"));
    ASSERT_EQ(ShownSaveDialogs().size(), 1u);
    EXPECT_EQ(ShownSaveDialogs()[0].FileName, out + QStringLiteral("/holiday.pdf"));
}

// Before anything is written, one question names every file of the job that exists already;
// No goes back to the dialog with nothing written. The picture itself is never written over.
TEST_F(FormPrintTest, ExistingFilesOfTheJobAreNamedInOneQuestion)
{
    const QString picture = WritePicture(Dir.path(), QStringLiteral("picture.png"), 1200, 800);
    struct Row
    {
        const char *Name;
        const char *Item; // the save menu entry's object name
        QString Target;
        QStringList Existing; // files there before, of the job's names
        int Answer;           // to the question, when there is one
        bool Asked;
        bool Written;
    };
    const std::vector<Row> rows = {
        {"later sheets exist, replaced", "SavePNGItem", QStringLiteral("layout.png"),
         {QStringLiteral("layout_2.png"), QStringLiteral("layout_3.png")}, IDYES, true, true},
        {"first and third exist, kept", "SavePNGItem", QStringLiteral("layout.png"),
         {QStringLiteral("layout.png"), QStringLiteral("layout_3.png")}, IDNO, true, false},
        {"jpeg sheets, one exists, kept", "SaveJPGItem3", QStringLiteral("sheet.jpg"),
         {QStringLiteral("sheet_2.jpg")}, IDNO, true, false},
        {"the pdf exists, replaced", "SavePDFItem", QStringLiteral("layout.pdf"),
         {QStringLiteral("layout.pdf")}, IDYES, true, true},
        {"nothing exists", "SavePNGItem", QStringLiteral("fresh.png"), {}, 0, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        const QString folder = Dir.path() + QLatin1Char('/') + QString::fromLatin1(row.Name).replace(QLatin1Char(' '), QLatin1Char('-'));
        QDir().mkpath(folder);
        for (const QString &name : row.Existing) {
            QFile f(folder + QLatin1Char('/') + name);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write("the user's own file");
        }
        QFile::remove(TRegistry::StoreFileName());
        TFormPrint *f = Open({picture});
        f->TimerStartTimer();
        f->show();
        // Three copies, one to a sheet: three sheet files for PNG and JPEG.
        Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->SetValue(3);
        Find<TOwnerDrawComboBox>(f, "PositionBox")->setCurrentIndex(2);
        SetSaveDialogAnswers({{folder + QLatin1Char('/') + row.Target, 0}});
        SetMessageBoxAnswers(row.Asked ? std::deque<int>{row.Answer} : std::deque<int>{});
        TNoticeCloser closer;
        f->SavePDFItemClick(Find<QAction>(f, row.Item));
        ASSERT_EQ(AnsweredMessageBoxes().size(), row.Asked ? 1u : 0u);
        if (row.Asked) {
            const TAnsweredBox &box = AnsweredMessageBoxes()[0];
            EXPECT_EQ(box.Flags, unsigned(MB_YESNO | MB_ICONQUESTION));
            const QStringList all = QDir(folder).entryList(QDir::Files);
            for (const QString &name : all)
                EXPECT_EQ(box.Text.contains(QDir::toNativeSeparators(folder + QLatin1Char('/') + name)),
                          row.Existing.contains(name))
                    << name.toStdString();
        }
        const QStringList files = QDir(folder).entryList(QDir::Files, QDir::Name);
        if (row.Written) {
            EXPECT_EQ(closer.Shown, QStringList{folder + QLatin1Char('/') + row.Target});
            EXPECT_FALSE(f->isVisible());
            for (const QString &name : files) {
                QFile file(folder + QLatin1Char('/') + name);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                EXPECT_NE(file.readAll(), QByteArray("the user's own file")) << name.toStdString();
            }
        } else {
            // Nothing written, nothing stored; the dialog is back.
            EXPECT_EQ(QSet<QString>(files.begin(), files.end()), QSet<QString>(row.Existing.begin(), row.Existing.end()));
            for (const QString &name : files) {
                QFile file(folder + QLatin1Char('/') + name);
                ASSERT_TRUE(file.open(QIODevice::ReadOnly));
                EXPECT_EQ(file.readAll(), QByteArray("the user's own file")) << name.toStdString();
            }
            EXPECT_TRUE(closer.Shown.isEmpty());
            EXPECT_TRUE(f->isVisible());
            EXPECT_FALSE(f->JobRunning());
            EXPECT_FALSE(StoredInteger(QStringLiteral("PrintDlg_Dpi")).has_value());
        }
        ClearMessageBoxAnswers();
        Form.reset();
    }
    // The picture's own name: refused, whatever the user would answer.
    const QByteArray before = [&] {
        QFile file(picture);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }();
    TFormPrint *f = Open({picture});
    f->TimerStartTimer();
    f->show();
    SetSaveDialogAnswers({{picture, 0}});
    SetMessageBoxAnswers({IDOK});
    f->SavePDFItemClick(Find<QAction>(f, "SavePNGItem"));
    ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
    EXPECT_EQ(AnsweredMessageBoxes()[0].Flags, unsigned(MB_ICONEXCLAMATION));
    EXPECT_TRUE(AnsweredMessageBoxes()[0].Text.contains(QDir::toNativeSeparators(picture)));
    EXPECT_TRUE(f->isVisible());
    QFile file(picture);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), before);
}

// A save pressed before the picture has loaded (the first second after start) waits for it.
TEST_F(FormPrintTest, ASavePressedBeforeThePictureHasLoadedWaitsForIt)
{
    const QString picture = WritePicture(Dir.path(), QStringLiteral("picture.png"), 1200, 800);
    TFormPrint *f = Open({picture});
    f->show();
    ASSERT_FALSE(f->PictureLoaded());
    EXPECT_TRUE(Find<QPushButton>(f, "SaveAsButton")->isEnabled());
    const QString target = Dir.path() + QStringLiteral("/early.pdf");
    SetSaveDialogAnswers({{target, 0}});
    TNoticeCloser closer;
    f->SavePDFItemClick(Find<QAction>(f, "SavePDFItem"));
    EXPECT_TRUE(AnsweredMessageBoxes().empty());
    EXPECT_EQ(closer.Shown, QStringList{target});
    EXPECT_EQ(f->OriginalWidth, 1200);
    const TProgramRun info = RunProgram(QStringLiteral("pdfinfo"), {target});
    EXPECT_EQ(info.Exit, 0) << info.Err.toStdString();
}

// Settings that cannot be stored (another program holds the settings file) are reported at the
// save, which is not lost: the file is written and the notice follows.
TEST_F(FormPrintTest, SettingsThatCannotBeStoredAreReportedAtTheSave)
{
    TFormPrint *f = OpenLoaded();
    f->show();
    Find<QComboBox>(f, "DpiBox")->setCurrentIndex(0);
    QDir().mkpath(QFileInfo(TRegistry::StoreFileName()).absolutePath());
    // Held by a live process (this one): never taken as stale.
    QLockFile other(TRegistry::StoreFileName() + QStringLiteral(".lock"));
    ASSERT_TRUE(other.tryLock(0));
    const QByteArray before = StoreBytes();
    const QString target = Dir.path() + QStringLiteral("/kept.pdf");
    SetSaveDialogAnswers({{target, 0}});
    SetMessageBoxAnswers({IDOK});
    TNoticeCloser closer;
    f->SavePDFItemClick(Find<QAction>(f, "SavePDFItem"));
    EXPECT_EQ(closer.Shown, QStringList{target});
    EXPECT_TRUE(QFile::exists(target));
    ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
    const TAnsweredBox &box = AnsweredMessageBoxes()[0];
    EXPECT_TRUE(box.Text.startsWith(QStringLiteral("Не удалось сохранить настройки:\r\n"))) << box.Text.toStdString();
    EXPECT_TRUE(box.Text.contains(QStringLiteral("locked"))) << box.Text.toStdString();
    EXPECT_EQ(box.Flags, unsigned(MB_ICONEXCLAMATION));
    EXPECT_EQ(StoreBytes(), before);
    EXPECT_FALSE(f->isVisible());
    // Once the other program lets go, settings are stored without a word.
    other.unlock();
    ClearMessageBoxAnswers();
    EXPECT_TRUE(f->SaveSettings());
    EXPECT_TRUE(AnsweredMessageBoxes().empty());
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Dpi")), 0);
}

// A picture replaced after the preview is not saved into the old layout: the save stops, the new
// picture is laid out again and the user is told; the next save lays it out right.
TEST_F(FormPrintTest, APictureChangedAfterThePreviewIsLaidOutAgainNotStretched)
{
    struct Row
    {
        const char *Name;
        int Width, Height; // the picture that takes the old one's place
    };
    for (const Row &row : {Row{"other proportions", 600, 1200}, Row{"another picture of the same size", 1200, 800}}) {
        SCOPED_TRACE(row.Name);
        QFile::remove(TRegistry::StoreFileName());
        const QString picture = WritePicture(Dir.path(), QStringLiteral("picture.png"), 1200, 800);
        TFormPrint *f = Open({picture});
        f->TimerStartTimer();
        f->show();
        Find<QComboBox>(f, "OrientationBox")->setCurrentIndex(0); // landscape, kept through the new layout
        Find<TOwnerDrawComboBox>(f, "PositionBox")->setCurrentIndex(2);
        f->DrawPages(dpPreview);
        const int layouts = f->PreviewLayouts();
        // Another file renamed over the picture, as an editor saving it does.
        QImage replacement(row.Width, row.Height, QImage::Format_RGB32);
        replacement.fill(QColor(200, 30, 30));
        const QString other = Dir.path() + QStringLiteral("/replacement.png");
        ASSERT_TRUE(replacement.save(other));
        ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(picture).constData()), 0);

        const QString target = Dir.path() + QStringLiteral("/changed.png");
        QFile::remove(target);
        SetSaveDialogAnswers({{target, 0}});
        SetMessageBoxAnswers({IDOK});
        TNoticeCloser closer;
        f->SavePDFItemClick(Find<QAction>(f, "SavePNGItem"));
        ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
        EXPECT_TRUE(AnsweredMessageBoxes()[0].Text.startsWith(QStringLiteral("Изображение изменилось")))
            << AnsweredMessageBoxes()[0].Text.toStdString();
        EXPECT_EQ(AnsweredMessageBoxes()[0].Flags, unsigned(MB_ICONEXCLAMATION));
        EXPECT_FALSE(QFile::exists(target));
        EXPECT_TRUE(closer.Shown.isEmpty());
        EXPECT_TRUE(f->isVisible());
        EXPECT_FALSE(StoredInteger(QStringLiteral("PrintDlg_Dpi")).has_value());
        // Laid out again from the new picture, with the user's choices.
        EXPECT_EQ(f->OriginalWidth, row.Width);
        EXPECT_EQ(f->OriginalHeight, row.Height);
        EXPECT_GT(f->PreviewLayouts(), layouts);
        EXPECT_EQ(Find<QComboBox>(f, "OrientationBox")->currentIndex(), 0);
        EXPECT_EQ(qRed(f->PrewIMG.Pixel(f->PrewIMG.Width() / 2, f->PrewIMG.Height() / 2)), 200);

        // Saved again: the copy on the sheet has the new picture's proportions.
        ClearMessageBoxAnswers();
        SetSaveDialogAnswers({{target, 0}});
        f->SavePDFItemClick(Find<QAction>(f, "SavePNGItem"));
        EXPECT_TRUE(AnsweredMessageBoxes().empty());
        ASSERT_EQ(closer.Shown, QStringList{target});
        const QImage sheet = ReadImage(target).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(sheet.isNull());
        QRect copy;
        for (int y = 0; y < sheet.height(); ++y)
            for (int x = 0; x < sheet.width(); ++x)
                if (qRed(sheet.pixel(x, y)) > 150 && qGreen(sheet.pixel(x, y)) < 80)
                    copy |= QRect(x, y, 1, 1);
        ASSERT_FALSE(copy.isEmpty());
        EXPECT_NEAR(double(copy.width()) / copy.height(), double(row.Width) / row.Height, 0.01);
        Form.reset();
    }
}

// The real save dialog: the name's extension follows the type the user picks (the proposal's
// and one typed alike), so a PNG is never written under the proposed ".pdf"; and it asks nothing
// about replacing a file, which the save asks once for all its files.
TEST_F(FormPrintTest, TheSaveDialogsNameFollowsTheTypeAndItAsksNothing)
{
    const QString existing = Dir.path() + QStringLiteral("/holiday.png");
    ASSERT_TRUE(QImage(10, 10, QImage::Format_RGB32).save(existing));
    struct Row
    {
        const char *Name;
        QString Typed;    // typed over the proposal; empty: the proposal stays
        QString Accepted; // the file name the dialog ends with
    };
    const Row rows[] = {
        {"the proposal follows the type", QString(), existing},
        {"a name typed with another extension", QStringLiteral("mine.tif"), Dir.path() + QStringLiteral("/mine.png")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        TSaveDialog dialog;
        dialog.Filter = QStringLiteral("PDF|*.pdf|TIFF|*.tiff;*.tif|PNG|*.png|JPEG|*.jpg;*.jpeg");
        dialog.FilterIndex = 1;
        dialog.DefaultExt = QStringLiteral("pdf");
        dialog.FileName = Dir.path() + QStringLiteral("/holiday.pdf");
        dialog.OnTypeChange = [&dialog] {
            const char *ext[] = {"pdf", "tif", "png", "jpg"};
            dialog.DefaultExt = QLatin1String(ext[qBound(1, dialog.FilterIndex, 4) - 1]);
        };
        QString shownName;
        int boxes = 0;
        QTimer::singleShot(0, [&] {
            auto *window = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!window) {
                ADD_FAILURE() << "no save dialog";
                return;
            }
            auto *name = window->findChild<QLineEdit *>(QStringLiteral("fileNameEdit"));
            auto *types = window->findChild<QComboBox *>(QStringLiteral("fileTypeCombo"));
            if (!name || !types) {
                ADD_FAILURE() << "the save dialog's fields";
                window->reject();
                return;
            }
            if (!row.Typed.isEmpty())
                name->setText(row.Typed);
            // The user picks PNG in the type list.
            types->setFocus();
            QTest::keyClick(types, Qt::Key_Down);
            QTest::keyClick(types, Qt::Key_Down);
            shownName = name->text();
            // Accepting over an existing file: a question of the dialog's own would be a box now.
            QPointer<QFileDialog> open = window;
            QTimer::singleShot(200, [&boxes, open] {
                for (QWidget *w : QApplication::topLevelWidgets())
                    if (qobject_cast<QMessageBox *>(w) && w->isVisible()) {
                        ++boxes;
                        static_cast<QMessageBox *>(w)->reject();
                    }
                if (open && open->isVisible())
                    open->reject();
            });
            QTest::keyClick(name, Qt::Key_Return);
        });
        const bool accepted = dialog.Execute(nullptr);
        QTest::qWait(300);
        EXPECT_TRUE(accepted);
        EXPECT_EQ(dialog.FilterIndex, 3);
        EXPECT_EQ(shownName, QFileInfo(row.Accepted).fileName());
        EXPECT_EQ(dialog.FileName, row.Accepted);
        EXPECT_EQ(boxes, 0);
    }
}

} // namespace

// Copies at a print size from the dialog: the size chosen in its controls, the crop dragged in the
// preview, the file saved and read back, the choices remembered for the next start.
TEST_F(FormPrintTest, PrintSizeChosenCropDraggedAndSaved)
{
    // 900 × 300 in red, green and blue thirds: a square copy shows one third.
    QImage thirds(900, 300, QImage::Format_RGB32);
    for (int x = 0; x < 900; ++x)
        for (int y = 0; y < 300; ++y)
            thirds.setPixel(x, y, x < 300 ? qRgb(255, 0, 0) : x < 600 ? qRgb(0, 255, 0) : qRgb(0, 0, 255));
    const QString picture = Dir.path() + QStringLiteral("/thirds.png");
    ASSERT_TRUE(thirds.save(picture));
    Open({picture});
    TFormPrint *f = Form.get();
    f->TimerStartTimer();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    Find<TOwnerDrawComboBox>(f, "FormatsBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "FormatsBox")->findText(QStringLiteral("A4")));
    Find<QComboBox>(f, "DpiBox")->setCurrentIndex(1);
    Find<QComboBox>(f, "OrientationBox")->setCurrentIndex(1);
    Find<TsKdDecimalSpinEdit>(f, "FieldOffset")->SetValue(0);
    Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->SetValue(1);

    // The sixth placement shows the size's controls; the others hide them.
    EXPECT_FALSE(Find<QWidget>(f, "PrintSizePanel")->isVisible());
    Find<TOwnerDrawComboBox>(f, "PositionBox")->setCurrentIndex(5);
    emit Find<TOwnerDrawComboBox>(f, "PositionBox")->activated(5);
    EXPECT_TRUE(Find<QWidget>(f, "PrintSizePanel")->isVisible());
    EXPECT_EQ(Find<QComboBox>(f, "PrintSizeBox")->count(), 19); // 18 sizes and "Custom..."

    // 30 × 40 cm does not fit A4: the warning line says so, print and save are off.
    Find<QComboBox>(f, "PrintSizeBox")->setCurrentIndex(6);
    emit Find<QComboBox>(f, "PrintSizeBox")->activated(6);
    EXPECT_TRUE(Find<QLabel>(f, "WarningPanel")->isVisible());
    EXPECT_FALSE(Find<QPushButton>(f, "SaveAsButton")->isEnabled());

    // A size typed in millimetres that is a standard one is picked in the list: 50 × 50 mm.
    Find<QComboBox>(f, "CopyUnitBox")->setCurrentIndex(0);
    emit Find<QComboBox>(f, "CopyUnitBox")->activated(0);
    Find<TsKdDecimalSpinEdit>(f, "CopyWidthEdit")->SetValue(50);
    Find<TsKdDecimalSpinEdit>(f, "CopyHeightEdit")->SetValue(50);
    EXPECT_EQ(Find<QComboBox>(f, "PrintSizeBox")->currentIndex(), 17);
    EXPECT_TRUE(Find<QPushButton>(f, "SaveAsButton")->isEnabled());
    EXPECT_FALSE(Find<QLabel>(f, "WarningPanel")->isVisible());
    f->UpdatePreviewTimerTimer();
    ASSERT_FALSE(f->Pages.empty());

    // Dragging the picture to the left moves the crop to the right, as far as it goes (the right
    // third: centre 5/6); the picture is not cropped from top to bottom, so Y stays.
    const QRectF sheet = Find<TPreviewView>(f, "Image32")->SheetRect();
    ASSERT_FALSE(sheet.isEmpty());
    const QPoint from = sheet.center().toPoint(), to(int(sheet.left()) + 2, from.y());
    QTest::mousePress(Find<TPreviewView>(f, "Image32"), Qt::LeftButton, {}, from);
    QTest::mouseMove(Find<TPreviewView>(f, "Image32"), to);
    QTest::mouseRelease(Find<TPreviewView>(f, "Image32"), Qt::LeftButton, {}, to);
    EXPECT_NEAR(f->CropX(), 5.0 / 6, 0.002);
    EXPECT_DOUBLE_EQ(f->CropY(), 0.5);

    // Saved as PNG: 50 × 50 mm at 300 dpi is 591 pixels; 4 × 5 cells on A4 (2480 × 3508) in a
    // block of 2364 × 2955, the first at (58, 276), showing the blue third.
    const QString file = Dir.path() + QStringLiteral("/sizes.png");
    SetSaveDialogAnswers({{file, 0}});
    TNoticeCloser closer;
    f->SavePDFItemClick(Find<QAction>(f, "SavePNGItem"));
    ASSERT_EQ(closer.Shown, QStringList{file});
    const TProgramRun id = RunProgram(QStringLiteral("identify"), {QStringLiteral("-format"), QStringLiteral("%w %h"), file});
    EXPECT_EQ(id.Out.trimmed(), QStringLiteral("2480 3508")) << id.Err.toStdString();
    const QImage saved = ReadImage(file);
    ASSERT_FALSE(saved.isNull());
    for (const QPoint p : {QPoint(58, 276), QPoint(648, 866), QPoint(353, 571)})
        EXPECT_EQ(saved.pixel(p), qRgb(0, 0, 255)) << p.x() << "," << p.y();
    for (const QPoint p : {QPoint(57, 276), QPoint(649, 600), QPoint(300, 867)})
        EXPECT_EQ(saved.pixel(p), qRgb(255, 255, 255)) << p.x() << "," << p.y();
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Position")), 5);
    EXPECT_EQ(StoredString(QStringLiteral("PrintDlg_CopySize")), QStringLiteral("50x50mm"));
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_CopyFit")), 0);
    Form.reset();

    // The next start comes back with the size and the placement; the crop was this job's.
    StoreInteger(QStringLiteral("PrintDlg_CopyFit"), 1);
    StoreString(QStringLiteral("PrintDlg_CopySize"), QStringLiteral("3.5x4.5cm"));
    TFormPrint *again = OpenLoaded();
    again->show();
    EXPECT_EQ(Find<TOwnerDrawComboBox>(again, "PositionBox")->currentIndex(), 5);
    EXPECT_TRUE(Find<QWidget>(again, "PrintSizePanel")->isVisible());
    EXPECT_EQ(Find<QComboBox>(again, "PrintSizeBox")->currentIndex(), 18); // 3.5 × 4.5 cm is no listed size: custom
    EXPECT_EQ(Find<QComboBox>(again, "CopyUnitBox")->currentIndex(), 1);
    EXPECT_DOUBLE_EQ(double(Find<TsKdDecimalSpinEdit>(again, "CopyWidthEdit")->Value()), 3.5);
    EXPECT_EQ(Find<QComboBox>(again, "CopyFitBox")->currentIndex(), 1);
    EXPECT_DOUBLE_EQ(again->CropX(), 0.5);
}
