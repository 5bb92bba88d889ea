// Saving from the print dialog through the same writers as orvoprint-export, and what follows a
// save, a cancel and a failure.
#include "FormPrintFixture.h"

namespace {

// Closes the save-complete notice when it shows and remembers the file it named.
class TNoticeCloser
{
public:
    TNoticeCloser()
    {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *notice = qobject_cast<TFormFinalSave *>(w); notice && notice->isVisible()) {
                    Shown << notice->FileName;
                    notice->reject();
                }
        });
        FTimer.start();
    }
    QStringList Shown;

private:
    QTimer FTimer;
};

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
TEST_F(FormPrintTest, SaveGivesTheSameFilesAsTheExportCommand)
{
    const QString picture = TestPaths::Shared(QStringLiteral("exif-orientation/Landscape_6.jpg"));
    struct Row
    {
        const char *Name;
        QAction *TFormPrint::*Item;
        QString File;
        QStringList Export;
        int Files;
    };
    const std::vector<Row> rows = {
        {"png, three sheets", &TFormPrint::SavePNGItem, QStringLiteral("sheet.png"),
         {QStringLiteral("--type"), QStringLiteral("png")}, 3},
        {"tiff", &TFormPrint::SaveTIFFItem, QStringLiteral("sheets.tif"),
         {QStringLiteral("--type"), QStringLiteral("tiff")}, 1},
        {"pdf", &TFormPrint::SavePDFItem, QStringLiteral("sheets.pdf"),
         {QStringLiteral("--type"), QStringLiteral("pdf")}, 1},
        {"jpeg 80", &TFormPrint::SaveJPGItem3, QStringLiteral("sheet.jpg"),
         {QStringLiteral("--type"), QStringLiteral("jpeg"), QStringLiteral("--quality"), QStringLiteral("80")}, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        QFile::remove(TRegistry::StoreFileName());
        Open({picture});
        TFormPrint *f = Form.get();
        f->TimerStartTimer();
        f->show();
        // Five copies, two to a sheet, with crosses, on A5 at 200 dpi with margins.
        f->FormatsBox->setCurrentIndex(f->FormatsBox->findText(QStringLiteral("A5")));
        f->DpiBox->setCurrentIndex(0);
        f->OrientationBox->setCurrentIndex(1);
        f->PositionBox->setCurrentIndex(0);
        f->MarkersBox->setCurrentIndex(2);
        f->CalendarsEdit->SetValue(5);
        f->FieldLeft->SetValue(7);
        f->FieldTop->SetValue(4);
        f->FieldRight->SetValue(0);
        f->FieldBottom->SetValue(12);
        f->FieldOffset->SetValue(3);
        const QString mine = Dir.path() + QStringLiteral("/dialog-%1/").arg(row.File);
        const QString theirs = Dir.path() + QStringLiteral("/export-%1/").arg(row.File);
        QDir().mkpath(mine);
        QDir().mkpath(theirs);
        SetSaveDialogAnswers({{mine + row.File, 0}});
        TNoticeCloser closer;
        f->SavePDFItemClick(f->*row.Item);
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
                f->SavePDFItemClick(f->SavePNGItem);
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

// Cancel in the progress window: the copies stop, the document is abandoned, no notice; the
// settings are still written and the dialog closes.
TEST_F(FormPrintTest, CancellingASaveInTheProgressWindow)
{
    TFormPrint *f = OpenLoaded(600, 400);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    f->CalendarsEdit->SetValue(40);
    f->PositionBox->setCurrentIndex(3);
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
            ProgressForm->CancelButton->click();
    });
    f->SavePDFItemClick(f->SavePDFItem);
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(caption, CAPTION_SAVING + QStringLiteral("..."));
    EXPECT_TRUE(closer.Shown.isEmpty());
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(AnsweredMessageBoxes().empty());
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->result(), 2);
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Position")), 3);
}

TEST_F(FormPrintTest, AFailedSaveKeepsTheDialogAndTheSettings)
{
    StoreInteger(QStringLiteral("PrintDlg_Dpi"), 1);
    TFormPrint *f = OpenLoaded();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    f->DpiBox->setCurrentIndex(0);
    f->FieldTop->SetValue(9);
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
    f->SavePDFItemClick(f->SavePDFItem);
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
    EXPECT_EQ(f->DpiBox->currentIndex(), 0);
    EXPECT_EQ(TFormPrint::FieldValue(f->FieldTop), 9);
    EXPECT_FALSE(f->JobRunning());
    EXPECT_FALSE(reloadStartedInJob);
    EXPECT_FALSE(shownInJob);
    EXPECT_TRUE(f->TimerStart->isActive());
}

TEST_F(FormPrintTest, SaveDialogTypesExtensionsAndQualities)
{
    const QString picture = WritePicture(Dir.path(), QStringLiteral("p.png"), 400, 300);
    struct Row
    {
        const char *Name;
        QAction *TFormPrint::*Item;
        TSaveDialogAnswer Answer;
        QString Written;
        int ShownIndex;
        QString ShownExt;
    };
    const std::vector<Row> rows = {
        {"pdf", &TFormPrint::SavePDFItem, {QStringLiteral("a"), 0}, QStringLiteral("a.pdf"), 1, QStringLiteral("pdf")},
        {"tiff without an extension", &TFormPrint::SaveTIFFItem, {QStringLiteral("b"), 0}, QStringLiteral("b.tif"), 2,
         QStringLiteral("tif")},
        {"jpeg 65 switched to png", &TFormPrint::SaveJPGItem4, {QStringLiteral("c"), 3}, QStringLiteral("c.png"), 4,
         QStringLiteral("jpg")},
        {"pdf switched to jpeg", &TFormPrint::SavePDFItem, {QStringLiteral("d"), 4}, QStringLiteral("d.jpg"), 1,
         QStringLiteral("pdf")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        TFormPrint *f = Open({picture});
        f->TimerStartTimer();
        TSaveDialogAnswer answer = row.Answer;
        answer.FileName = Dir.path() + QLatin1Char('/') + answer.FileName;
        SetSaveDialogAnswers({answer});
        TNoticeCloser closer;
        f->SavePDFItemClick(f->*row.Item);
        ASSERT_EQ(ShownSaveDialogs().size(), 1u);
        EXPECT_EQ(ShownSaveDialogs()[0].FilterIndex, row.ShownIndex);
        EXPECT_EQ(ShownSaveDialogs()[0].DefaultExt, row.ShownExt);
        EXPECT_EQ(ShownSaveDialogs()[0].FileName, CAPTION_FILE_NAME_DEF_PRINT);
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
    f->SavePDFItemClick(f->SavePNGItem);
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(StoredInteger(QStringLiteral("PrintDlg_Dpi")).has_value());
}

} // namespace
