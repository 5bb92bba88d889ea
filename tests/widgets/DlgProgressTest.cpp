// The progress window: its texts, the ways to cancel, centring on its owner, translation, and a
// job running on the GUI thread that must notice a cancel at its next copy.
#include "widgets/DlgProgress.h"

#include "TestPaths.h"
#include "localization/IniLang.h"
#include "platform/UserFolders.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGroupBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Each test gets a fresh owner window, shown at a fixed place and size, with one progress form
// parented to it; the tests reuse that single form across all their rows.
class ProgressFormTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Owner = std::make_unique<QWidget>();
        // The owner is placed and shown before the form exists, so the form has an on-screen
        // window to centre on when it is shown.
        Owner->setGeometry(200, 100, 600, 400);
        Owner->show();
        Form = new TProgressForm(Owner.get());
    }

    void ShowForm()
    {
        Form->show();
        Form->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(Form));
    }

    // Posts what the window system would deliver for a user's action, to be handled only when
    // the running job next lets events through.
    void PostUserCancel(const std::string &How)
    {
        // Posted events sit in the queue until something processes events, so nothing reaches the
        // form until the job's next poll. The press carries LeftButton as the held buttons; the
        // release carries NoButton, because no button is held after it. Both use the button's
        // centre in its own coordinates.
        if (How == "click") {
            const QPointF At = QRectF(Form->CancelButton->rect()).center();
            const QPointF Global = Form->CancelButton->mapToGlobal(At);
            QCoreApplication::postEvent(Form->CancelButton, new QMouseEvent(QEvent::MouseButtonPress, At, Global,
                                                                            Qt::LeftButton, Qt::LeftButton,
                                                                            Qt::NoModifier));
            QCoreApplication::postEvent(Form->CancelButton, new QMouseEvent(QEvent::MouseButtonRelease, At, Global,
                                                                            Qt::LeftButton, Qt::NoButton,
                                                                            Qt::NoModifier));
        } else if (How == "escape") {
            QCoreApplication::postEvent(Form->CancelButton, new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape,
                                                                          Qt::NoModifier));
        } else if (How == "close") {
            // The close request goes to the form itself, not to the button, as a close box would
            // send it.
            QCoreApplication::postEvent(Form, new QCloseEvent);
        }
    }

    std::unique_ptr<QWidget> Owner; // owns Form
    TProgressForm *Form = nullptr;
};

TEST_F(ProgressFormTest, BuiltInTextsAndEllipsis)
{
    // The global starts null. After it is set to this form, deleting the form must clear it.
    EXPECT_EQ(ProgressForm, nullptr); // the print dialog sets the process-wide one
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Печать..."));
    EXPECT_EQ(Form->Label1->text(), QStringLiteral("Страница..."));
    EXPECT_EQ(Form->CancelButton->text(), QStringLiteral("Отмена"));
    EXPECT_EQ(Form->size(), QSize(430, 140));
    // Each setter appends an ellipsis, so "Завершение" becomes "Завершение...".
    Form->SetText(QStringLiteral("Завершение"));
    EXPECT_EQ(Form->Label1->text(), QStringLiteral("Завершение..."));
    Form->SetCaption(QStringLiteral("Сохранение"));
    EXPECT_EQ(Form->windowTitle(), QStringLiteral("Сохранение..."));
    ProgressForm = Form;
    delete Form;
    EXPECT_EQ(ProgressForm, nullptr); // never left dangling
}

TEST_F(ProgressFormTest, EveryWayToCancelSetsStoppedAndOnlyClosingHides)
{
    struct Row
    {
        const char *How;
        std::function<void(TProgressForm *)> Act;
        bool VisibleAfter;
    };
    // Only the close request hides the form. The button, Escape and Enter all leave it visible
    // with Stopped set.
    const std::vector<Row> Rows = {
        {"button", [](TProgressForm *F) { QTest::mouseClick(F->CancelButton, Qt::LeftButton); }, true},
        {"escape", [](TProgressForm *F) { QTest::keyClick(F->CancelButton, Qt::Key_Escape); }, true},
        {"enter", [](TProgressForm *F) { QTest::keyClick(F->CancelButton, Qt::Key_Return); }, true},
        {"close", [](TProgressForm *F) { F->close(); }, false},
    };
    for (const Row &R : Rows) {
        SCOPED_TRACE(R.How);
        ShowForm();
        EXPECT_FALSE(Form->Stopped);
        R.Act(Form);
        EXPECT_TRUE(Form->Stopped);
        EXPECT_EQ(Form->isVisible(), R.VisibleAfter);
        // Showing the form again must clear Stopped, or the next job would stop before its first
        // copy.
        Form->hide();
        // The next show starts afresh.
        ShowForm();
        EXPECT_FALSE(Form->Stopped);
        Form->hide();
    }
}

// CenteredOn computes each offset as (owner size − own size) / 2 and adds it to the owner's
// corner, using C++ integer division that truncates toward zero.
TEST_F(ProgressFormTest, CentresOnItsOwnerWithHalvesTowardZero)
{
    struct Row
    {
        QRect Owner;
        QSize This;
        QPoint Expected;
    };
    // First row: 300 − 436 = −136, halved to −68, so x = 100 − 68 = 32. 200 − 167 = 33, halved to
    // 16, so y = 66. Second row: −135 / 2 gives −67, not −68.
    const std::vector<Row> Rows = {
        {{100, 50, 300, 200}, {436, 167}, {32, 66}},   // wider than the owner: 68 to the left
        {{0, 0, 301, 201}, {436, 168}, {-67, 16}},     // -135 / 2 and 33 / 2 both toward zero
        {{200, 100, 800, 600}, {436, 167}, {382, 316}},
    };
    for (const Row &R : Rows)
        EXPECT_EQ(TProgressForm::CenteredOn(R.Owner, R.This), R.Expected);

    // Odd differences, where halving toward zero and Qt's own centring on the parent differ.
    Owner->setGeometry(300, 300, 301, 101);
    ShowForm();
    // Frame geometry includes the window decorations. The two asserts require odd differences, so
    // that truncation and any other rounding give different results.
    const QRect OwnerFrame = Owner->frameGeometry();
    const QRect FormFrame = Form->frameGeometry();
    ASSERT_NE((OwnerFrame.width() - FormFrame.width()) % 2, 0);
    ASSERT_NE((OwnerFrame.height() - FormFrame.height()) % 2, 0);
    const QPoint Offset = FormFrame.topLeft() - OwnerFrame.topLeft();
    EXPECT_EQ(Offset.x(), (OwnerFrame.width() - FormFrame.width()) / 2);
    EXPECT_EQ(Offset.y(), (OwnerFrame.height() - FormFrame.height()) / 2);
}

// A job of a few hundred copies on the GUI thread, polling once per copy as the layout does: a
// cancel arriving while copy 200 is drawn is seen when copy 201 begins, whichever way it comes.
TEST_F(ProgressFormTest, CancelDuringJobOnGuiThreadIsSeenAtTheNextCopy)
{
    // The cancel is posted during copy 200, after its progress is set. The poll at the start of
    // copy 201 handles the queued events and breaks, so Done stays 200 and the bar stays at 200.
    // For "none", PostUserCancel posts nothing and all 400 copies run.
    constexpr int Copies = 400;
    for (const std::string How : {"none", "click", "escape", "close"}) {
        SCOPED_TRACE(How);
        ShowForm();
        // The form is reused across runs, so the bar is reset to zero before each one.
        Form->SetProgress(Copies, 0);
        int Done = 0;
        for (int k = 1; k <= Copies; ++k) {
            if (Form->PollStopped())
                break;
            Form->SetProgress(Copies, k);
            if (k == 200)
                PostUserCancel(How);
            Done = k;
        }
        if (How == "none") {
            EXPECT_EQ(Done, Copies);
            EXPECT_FALSE(Form->Stopped);
            EXPECT_EQ(Form->ProgressBar->value(), Copies);
        } else {
            EXPECT_EQ(Done, 200);
            EXPECT_TRUE(Form->Stopped);
            EXPECT_EQ(Form->ProgressBar->value(), 200);
        }
        Form->hide();
    }
}

TEST_F(ProgressFormTest, TranslatesItselfFromTheLanguageFile)
{
    QTemporaryDir Folder;
    ASSERT_TRUE(Folder.isValid());
    ASSERT_TRUE(QDir(Folder.path()).mkpath(QStringLiteral("Lang")));
    QFile Ini(Folder.filePath(QStringLiteral("Lang/Custom.ini")));
    ASSERT_TRUE(Ini.open(QIODevice::WriteOnly));
    // The [FormPrint] section repeats a key with another value. The expected "Page..." shows that
    // only [ProgressForm] is read.
    Ini.write("[ProgressForm]\n"
              "ProgressForm.Caption=Printing...\n"
              "ProgressForm.CancelButton.Caption=Cancel\n"
              "ProgressForm.Label1.Caption=Page...\n"
              "[FormPrint]\n"
              "ProgressForm.Label1.Caption=Wrong section\n");
    Ini.close();
    SetExecutableFolder(Folder.path());
    // 999 is not a code from the shipped language files, so LangCode can only be 999 if the file
    // written here was loaded.
    LoadLanguage(999);
    ASSERT_EQ(LangCode, 999);
    TProgressForm Translated;
    // The language data is released and the folder reset before the checks, which pass only if the
    // form copied its texts when it was constructed.
    IniLangFinalization();
    SetExecutableFolder(QString());
    EXPECT_EQ(Translated.windowTitle(), QStringLiteral("Printing..."));
    EXPECT_EQ(Translated.CancelButton->text(), QStringLiteral("Cancel"));
    EXPECT_EQ(Translated.Label1->text(), QStringLiteral("Page..."));
}

TEST_F(ProgressFormTest, PictureWithoutAlphaIsTransparentInItsCornerColour)
{
    // Format_RGB32 has no alpha channel. SetImage then treats the top-left pixel's colour (white
    // here) as transparent and keeps the red square opaque.
    QImage Opaque(48, 48, QImage::Format_RGB32);
    Opaque.fill(Qt::white);
    QPainter(&Opaque).fillRect(12, 12, 24, 24, Qt::red);
    Form->SetImage(Opaque);
    QImage Shown = Form->Image1->pixmap().toImage();
    EXPECT_EQ(qAlpha(Shown.pixel(0, 0)), 0);
    EXPECT_EQ(Shown.pixel(24, 24), qRgb(255, 0, 0));

    // A picture with its own alpha keeps it.
    QImage WithAlpha(48, 48, QImage::Format_ARGB32);
    WithAlpha.fill(Qt::white);
    // An all-white ARGB32 picture stays opaque white even at a corner, so no colour key is applied
    // when the image has its own alpha.
    Form->SetImage(WithAlpha);
    Shown = Form->Image1->pixmap().toImage();
    EXPECT_EQ(Shown.pixel(0, 47), qRgb(255, 255, 255));
}

// Screenshots for the README; the bar's fill reaches further right as the position grows.
TEST_F(ProgressFormTest, ScreenshotShowsTheBarFillMovingRight)
{
    Form->SetImage(Form->style()->standardIcon(QStyle::SP_DriveHDIcon).pixmap(32, 32).toImage());
    Form->SetCaption(QStringLiteral("Печать"));
    Form->SetText(QStringLiteral("Создание страниц"));
    ShowForm();
    // The bar's rectangle is mapped into form coordinates, because the screenshot is a grab of the
    // whole form.
    const QRect Bar(Form->ProgressBar->mapTo(Form, QPoint(0, 0)), Form->ProgressBar->size());
    const int Y = Bar.center().y();
    // A pixel counts as fill when it is strongly saturated and more blue than red. Background and
    // groove pixels fail this test.
    auto IsFill = [](QRgb P) {
        const QColor C(P);
        return C.hsvSaturation() > 80 && C.blue() > C.red();
    };
    struct Row
    {
        int Percent;
        const char *File;
    };
    for (const Row &R : std::vector<Row>{{30, "progress-30.png"}, {80, "progress-80.png"}}) {
        SCOPED_TRACE(R.Percent);
        Form->SetProgress(100, R.Percent);
        const QImage Shot = Form->grab().toImage();
        ASSERT_TRUE(Shot.save(TestPaths::Output(QString::fromLatin1(R.File))));
        // The grabbed image may hold more pixels than logical units, so logical coordinates are
        // multiplied by its rounded device pixel ratio.
        const int Scale = qRound(Shot.devicePixelRatio());
        // At(p) samples the bar's middle row at p percent of its width. At 30%, it expects fill at
        // 20% and none at 40%.
        auto At = [&](int Percent) { return Shot.pixel((Bar.left() + Bar.width() * Percent / 100) * Scale, Y * Scale); };
        EXPECT_TRUE(IsFill(At(R.Percent - 10)));
        EXPECT_FALSE(IsFill(At(R.Percent + 10)));
    }
}

} // namespace
