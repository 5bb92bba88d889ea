// The print dialog's preview: colours, the warning and the copy's resolution, the page navigator.
#include "FormPrintFixture.h"

namespace {

// The preview shows the picture's colours as the screen (sRGB) shows them: a picture in a wide
// colour space is converted, as ImageMagick converts it.
TEST_F(FormPrintTest, PreviewShowsAWideGamutPictureInScreenColours)
{
    const QString icc = QStringLiteral("/usr/share/color/icc/ghostscript/");
    const QString picture = Dir.path() + QStringLiteral("/romm.png");
    const QString expected = Dir.path() + QStringLiteral("/expected.png");
    ASSERT_EQ(RunProgram(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("400x300"),
                                                     QStringLiteral("xc:rgb(200,40,60)"), QStringLiteral("-profile"),
                                                     icc + QStringLiteral("rommrgb.icc"), picture})
                  .Exit,
              0);
    ASSERT_EQ(RunProgram(QStringLiteral("convert"), {picture, QStringLiteral("-intent"), QStringLiteral("Relative"),
                                                     QStringLiteral("-black-point-compensation"), QStringLiteral("-profile"),
                                                     icc + QStringLiteral("srgb.icc"), expected})
                  .Exit,
              0);
    const QRgb want = QImage(expected).pixel(0, 0);
    ASSERT_GT(std::abs(qRed(want) - 200) + std::abs(qGreen(want) - 40), 30); // the profile matters here
    TFormPrint *f = Open({picture});
    f->TimerStartTimer();
    ASSERT_FALSE(f->PrewIMG.Empty());
    const QRgb shown = f->PrewIMG.Pixel(f->PrewIMG.Width() / 2, f->PrewIMG.Height() / 2);
    EXPECT_LE(std::abs(qRed(shown) - qRed(want)), 2);
    EXPECT_LE(std::abs(qGreen(shown) - qGreen(want)), 2);
    EXPECT_LE(std::abs(qBlue(shown) - qBlue(want)), 2);
}

TEST_F(FormPrintTest, WarningAndCopyResolution)
{
    // 1800 × 1200 fit on A4 landscape (297 mm wide): the copy is as wide as the sheet.
    TFormPrint *f = OpenLoaded(1800, 1200);
    const double expected = 1800 / (297 / 25.4);
    EXPECT_NEAR(f->CopyResolution(), expected, 0.5);
    EXPECT_TRUE(f->CopyResolutionLabel->text().contains(QString::number(qRound(expected))));
    EXPECT_TRUE(f->WarningPanel->isHidden());
    // Top-left at natural size on 10 × 15 cm is too big: reduced by far more than 7 %.
    f->PositionBox->setCurrentIndex(0);
    f->FormatsBox->setCurrentIndex(f->FormatsBox->findText(QStringLiteral("A6")));
    f->DpiBox->setCurrentIndex(0);
    f->DrawPages(dpPreview);
    EXPECT_FALSE(f->WarningPanel->isHidden());
    // A small picture stretched over A4 prints coarsely: the column says so.
    Form.reset();
    f = OpenLoaded(300, 200);
    EXPECT_LT(f->CopyResolution(), TFormPrint::LowCopyResolution);
    EXPECT_TRUE(f->CopyResolutionLabel->text().contains(QString::number(qRound(f->CopyResolution()))));
    EXPECT_TRUE(f->CopyResolutionLabel->styleSheet().contains(QStringLiteral("255, 66, 66")));
}

// The navigator: a sequence of steps on a layout of some sheets and what each shows.
TEST_F(FormPrintTest, NavigatorSequences)
{
    struct Step
    {
        std::function<void(TFormPrint *)> Do;
        int Shown;        // current page, 0-based
        QString Edit;     // edit text afterwards
        bool Back, Next;  // buttons enabled
        int Transitions;  // pushes played so far (after the first layout's)
        int Direction;    // direction of the last push
    };
    auto type = [](const QString &Text) {
        return [Text](TFormPrint *f) {
            f->PageNumberEdit->setText(Text);
        };
    };
    auto enter = [](TFormPrint *f) { f->PageNumberEditKeyDown(Qt::Key_Return); };
    auto next = [](TFormPrint *f) { f->NextPageButtonClick(); };
    auto back = [](TFormPrint *f) { f->BackPageButtonClick(); };
    auto copies = [](int N) {
        return [N](TFormPrint *f) {
            f->CalendarsEdit->SetValue(N);
            f->DrawPages(dpPreview);
        };
    };
    constexpr int Up = TPreviewView::tedUp, Down = TPreviewView::tedDown;
    struct Sequence
    {
        const char *Name;
        int Pages;
        std::vector<Step> Steps;
    };
    const std::vector<Sequence> sequences = {
        {"next from the first of three", 3, {{next, 1, QStringLiteral("2"), true, true, 1, Up}}},
        {"typing past the end and below the start", 3,
         {{[&](TFormPrint *f) { type(QStringLiteral("7"))(f); enter(f); }, 2, QStringLiteral("3"), true, false, 1, Up},
          {[&](TFormPrint *f) { type(QStringLiteral("0"))(f); enter(f); }, 0, QStringLiteral("1"), false, true, 2, Down}}},
        {"an empty edit left shows the last page", 3,
         {{[&](TFormPrint *f) { type(QString())(f); f->PageNumberEditExit(); }, 2, QStringLiteral("3"), true, false, 1,
           Up}}},
        {"retyping the page shown plays nothing", 3,
         {{[&](TFormPrint *f) { type(QStringLiteral("1"))(f); enter(f); }, 0, QStringLiteral("1"), false, true, 0, Up}}},
        {"typed but not confirmed, then next", 5,
         {{next, 1, QStringLiteral("2"), true, true, 1, Up},
          {[&](TFormPrint *f) { type(QStringLiteral("4"))(f); next(f); }, 4, QStringLiteral("5"), true, false, 2, Up},
          {back, 3, QStringLiteral("4"), true, true, 3, Down}}},
        {"fewer sheets after a re-layout", 5,
         {{[&](TFormPrint *f) { type(QStringLiteral("4"))(f); enter(f); }, 3, QStringLiteral("4"), true, true, 1, Up},
          {copies(2), 1, QStringLiteral("2"), true, false, 2, Down},
          {copies(2), 1, QStringLiteral("2"), true, false, 2, Down}}},
        {"one sheet", 1, {{next, 0, QStringLiteral("1"), false, false, 0, Up}}},
    };
    for (const Sequence &s : sequences) {
        SCOPED_TRACE(s.Name);
        TFormPrint *f = OpenLoaded();
        f->CalendarsEdit->SetValue(s.Pages);
        f->DrawPages(dpPreview);
        ASSERT_EQ(int(f->Pages.size()), s.Pages);
        EXPECT_EQ(f->PageNumberLabel->text(), QStringLiteral("из %1").arg(s.Pages));
        EXPECT_EQ(f->CurrentPage, 0);
        const int base = f->Image32->TransitionsRun();
        int stepNumber = 0;
        for (const Step &step : s.Steps) {
            SCOPED_TRACE(++stepNumber);
            step.Do(f);
            EXPECT_EQ(f->CurrentPage, step.Shown);
            EXPECT_EQ(f->PageNumberEdit->text(), step.Edit);
            EXPECT_EQ(f->BackPageButton->isEnabled(), step.Back);
            EXPECT_EQ(f->NextPageButton->isEnabled(), step.Next);
            EXPECT_EQ(f->Image32->TransitionsRun() - base, step.Transitions);
            if (step.Transitions > 0) {
                EXPECT_EQ(int(f->Image32->LastDirection()), step.Direction);
            }
            // The sheet shown is the page's own.
            EXPECT_EQ(f->Image32->Bitmap().constBits(), f->Pages[size_t(step.Shown)].Image().constBits());
        }
        Form.reset();
    }
}

TEST_F(FormPrintTest, NoPagesEmptyTheNavigator)
{
    TFormPrint *f = OpenLoaded();
    f->Pages.clear();
    f->PageNumberEditChange();
    EXPECT_EQ(f->PageNumberLabel->text(), QStringLiteral("из 0"));
    EXPECT_EQ(f->PageNumberEdit->text(), QStringLiteral("0"));
    EXPECT_FALSE(f->PageNumberEdit->isEnabled());
    EXPECT_FALSE(f->BackPageButton->isEnabled());
    EXPECT_FALSE(f->NextPageButton->isEnabled());
    EXPECT_TRUE(f->Image32->Bitmap().isNull());
    EXPECT_EQ(f->CurrentPage, -1);
}

} // namespace
