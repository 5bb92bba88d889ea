// Cancel in the real progress window on an X server (Xvfb), clicked with xdotool while the one
// sheet of an A0 job at 600 dpi is being drawn (the job's last sheet): a save shows no notice,
// leaves the user's old file byte for byte and nothing else in its folder; a print sends nothing
// to the test spooler.
#include "FormPrintFixture.h"

#include "CupsTestServer.h"
#include "TestHelpers.h"
#include "printing/Printers.h"

#include <QProcess>

#include <atomic>
#include <chrono>
#include <thread>

namespace {

// A0 in the user's own formats file, beside A4 (which the list selects first).
void WriteFormatsWithA0()
{
    const QString file = AppDataManager->AppDirectory + QStringLiteral("PrintFormats.ini");
    QFile out(file);
    ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
    out.write("[Formats]\r\nCount=2\r\n"
              "[Format1]\r\nGroup=6\r\nName=A4\r\nUnits=1\r\nW=210\r\nH=297\r\nDPI=300\r\n"
              "[Format2]\r\nGroup=6\r\nName=A0\r\nUnits=1\r\nW=841\r\nH=1189\r\nDPI=300\r\n");
}

// One copy filling A0 at 600 dpi: one sheet of 19866 × 28087 pixels.
void ShowOneA0Sheet(TFormPrint *f)
{
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    f->TimerStartTimer();
    const int a0 = Find<TOwnerDrawComboBox>(f, "FormatsBox")->findText(QStringLiteral("A0"));
    ASSERT_GE(a0, 0);
    Find<TOwnerDrawComboBox>(f, "FormatsBox")->setCurrentIndex(a0);
    Find<QComboBox>(f, "DpiBox")->setCurrentIndex(2);
    Find<QComboBox>(f, "OrientationBox")->setCurrentIndex(1);
    Find<TOwnerDrawComboBox>(f, "PositionBox")->setCurrentIndex(1);
    Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->SetValue(1);
    f->UpdatePreviewTimerTimer();
    ASSERT_EQ(f->PaperGeometry().SheetCount, 1);
}

// Presses the progress window's Cancel with the pointer, through the X server, once the job has
// drawn a tenth of its sheet; the job's thread waits until the window has taken the click, so
// the stop falls in the middle of the sheet.
struct TCancelMidSheet
{
    std::atomic<bool> Clicked{false};
    int At = -1;
    int Of = 0;
    bool TimedOut = false;

    std::function<void(int, int)> Hook()
    {
        QObject::connect(Find<QPushButton>(ProgressForm, "CancelButton"), &QAbstractButton::clicked, [this] { Clicked = true; });
        return [this](int Maximum, int Position) {
            if (At >= 0 || Maximum < 10 || Position * 10 < Maximum)
                return;
            At = Position;
            Of = Maximum;
            // Where the button is, asked on the window's thread.
            QPoint centre;
            QString window;
            QMetaObject::invokeMethod(
                ProgressForm,
                [&] {
                    QPushButton *cancel = Find<QPushButton>(ProgressForm, "CancelButton");
                    centre = cancel->mapTo(ProgressForm, cancel->rect().center());
                    window = QString::number(ProgressForm->winId());
                },
                Qt::BlockingQueuedConnection);
            QProcess::execute(QStringLiteral("xdotool"),
                              {QStringLiteral("mousemove"), QStringLiteral("--window"), window,
                               QString::number(centre.x()), QString::number(centre.y()), QStringLiteral("click"),
                               QStringLiteral("1")});
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
            while (!Clicked && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            TimedOut = !Clicked;
        };
    }
};

} // namespace

TEST_F(FormPrintTest, CancelMidSheetOfAnA0SaveKeepsTheOldFile)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    WriteFormatsWithA0();
    const QString picture = WritePicture(Dir.path(), QStringLiteral("picture.png"), 1200, 1800);
    struct Row
    {
        const char *Name;
        const char *Item; // the save menu entry's object name
        QString File;
    };
    const Row rows[] = {
        {"pdf", "SavePDFItem", QStringLiteral("poster.pdf")},
        {"tiff", "SaveTIFFItem", QStringLiteral("poster.tif")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        const QString folder = Dir.path() + QStringLiteral("/out-%1/").arg(QLatin1String(row.Name));
        ASSERT_TRUE(QDir().mkpath(folder));
        const QByteArray old = "the user's own " + row.File.toUtf8();
        {
            QFile file(folder + row.File);
            ASSERT_TRUE(file.open(QIODevice::WriteOnly));
            file.write(old);
        }
        TFormPrint *f = Open({picture});
        ShowOneA0Sheet(f);
        SetSaveDialogAnswers({{folder + row.File, 0}});
        SetMessageBoxAnswers({IDYES}); // replace the old file
        TCancelMidSheet cancel;
        f->DuringJobProgress = cancel.Hook();
        TNoticeCloser closer;
        f->SavePDFItemClick(Find<QAction>(f, row.Item));

        EXPECT_FALSE(cancel.TimedOut) << "the click did not reach the progress window";
        EXPECT_GT(cancel.At, 0);
        EXPECT_LT(cancel.At, cancel.Of - 1);
        EXPECT_TRUE(closer.Shown.isEmpty());
        EXPECT_TRUE(f->isVisible());
        EXPECT_FALSE(f->JobRunning());
        EXPECT_EQ(FolderEntries(folder), QStringList{row.File});
        QFile file(folder + row.File);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_EQ(file.readAll(), old);
        ClearMessageBoxAnswers();
        Form.reset();
    }
}

TEST_F(FormPrintTest, CancelMidSheetOfAnA0PrintSendsNothing)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const QString missing = CupsTestServer::Missing();
    ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    qputenv("LPDEST", CupsTestServer::Queue().toLocal8Bit());
    Printers().Refresh();
    WriteFormatsWithA0();
    const QString picture = WritePicture(Dir.path(), QStringLiteral("picture.png"), 1200, 1800);
    TFormPrint *f = Open({picture});
    ShowOneA0Sheet(f);
    ASSERT_EQ(Find<TOwnerDrawComboBox>(f, "PrintersBox")->currentText(), CupsTestServer::Queue());
    const QList<int> jobsBefore = CupsTestServer::JobIds();
    const QStringList pdfsBefore = FolderEntries(CupsTestServer::PdfFolder());
    SetMessageBoxAnswers({IDYES, IDYES}); // should the queue lack A0: print on it all the same
    TCancelMidSheet cancel;
    f->DuringJobProgress = cancel.Hook();
    f->PrintButtonClick();

    EXPECT_FALSE(cancel.TimedOut) << "the click did not reach the progress window";
    EXPECT_GT(cancel.At, 0);
    EXPECT_LT(cancel.At, cancel.Of - 1);
    EXPECT_FALSE(f->JobRunning());
    EXPECT_EQ(CupsTestServer::JobIds(), jobsBefore);
    EXPECT_EQ(FolderEntries(CupsTestServer::PdfFolder()), pdfsBefore);
    qunsetenv("LPDEST");
}
