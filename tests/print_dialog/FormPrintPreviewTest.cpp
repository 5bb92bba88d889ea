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

// The mean length of the brightness gradient (forward differences), a measure of how much detail
// a picture shows.
double MeanGradient(const QImage &Image)
{
    const QImage grey = Image.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y + 1 < grey.height(); ++y) {
        const uchar *row = grey.constScanLine(y), *below = grey.constScanLine(y + 1);
        for (int x = 0; x + 1 < grey.width(); ++x)
            sum += std::hypot(double(row[x + 1]) - row[x], double(below[x]) - row[x]);
    }
    return sum / (double(grey.width() - 1) * (grey.height() - 1));
}

// The mean difference of the brightness of two pictures of one size.
double MeanDifference(const QImage &A, const QImage &B)
{
    const QImage a = A.convertToFormat(QImage::Format_Grayscale8), b = B.convertToFormat(QImage::Format_Grayscale8);
    double sum = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            sum += std::abs(int(a.constScanLine(y)[x]) - int(b.constScanLine(y)[x]));
    return sum / (double(a.width()) * a.height());
}

// The preview copy of a photo keeps its detail: the same picture as ImageMagick's area average
// (-scale) to the same size, and at least as sharp.
TEST_F(FormPrintTest, PreviewCopyOfAPhotoIsAsSharpAsAnAreaAverage)
{
    const QString photo = TestPaths::Shared(QStringLiteral("photos/012mp-bus.jpg"));
    TFormPrint *f = Open({photo});
    f->TimerStartTimer();
    ASSERT_FALSE(f->PrewIMG.Empty());
    const QImage copy = f->PrewIMG.Image();
    EXPECT_EQ(copy.size(), QSize(800, 600)); // 4032 x 3024
    const QString box = Dir.path() + QStringLiteral("/box.png");
    const TProgramRun run = RunProgram(QStringLiteral("convert"),
                                       {photo, QStringLiteral("-auto-orient"), QStringLiteral("-scale"),
                                        QStringLiteral("%1x%2!").arg(copy.width()).arg(copy.height()), box});
    ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();
    const QImage reference(box);
    ASSERT_EQ(reference.size(), copy.size());
    EXPECT_LT(MeanDifference(copy, reference), 3.0);
    const double ours = MeanGradient(copy), areaAverage = MeanGradient(reference);
    std::printf("mean gradient: preview copy %.2f, area average %.2f\n", ours, areaAverage);
    EXPECT_GE(ours, areaAverage);
}

TEST_F(FormPrintTest, WarningAndCopyResolution)
{
    // 1800 × 1200 fit on A4 landscape (297 mm wide): the copy is as wide as the sheet.
    TFormPrint *f = OpenLoaded(1800, 1200);
    const double expected = 1800 / (297 / 25.4);
    EXPECT_NEAR(f->CopyResolution(), expected, 0.5);
    EXPECT_TRUE(Find<QLabel>(f, "CopyResolutionLabel")->text().contains(QString::number(qRound(expected))));
    EXPECT_TRUE(Find<QLabel>(f, "WarningPanel")->isHidden());
    // Top-left at natural size on 10 × 15 cm is too big: reduced by far more than 7 %.
    Find<TOwnerDrawComboBox>(f, "PositionBox")->setCurrentIndex(0);
    Find<TOwnerDrawComboBox>(f, "FormatsBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "FormatsBox")->findText(QStringLiteral("A6")));
    Find<QComboBox>(f, "DpiBox")->setCurrentIndex(0);
    f->DrawPages(dpPreview);
    EXPECT_FALSE(Find<QLabel>(f, "WarningPanel")->isHidden());
    // A small picture stretched over A4 prints coarsely: the column says so.
    Form.reset();
    f = OpenLoaded(300, 200);
    EXPECT_LT(f->CopyResolution(), TFormPrint::LowCopyResolution);
    EXPECT_TRUE(Find<QLabel>(f, "CopyResolutionLabel")->text().contains(QString::number(qRound(f->CopyResolution()))));
    EXPECT_TRUE(Find<QLabel>(f, "CopyResolutionLabel")->styleSheet().contains(QStringLiteral("255, 66, 66")));
    // From the copy's printed size: 4032 pixels fitted across 80 mm (10 × 15 cm less 10 mm all
    // round) are 1280 ppi, although the cell is rounded to 945 × 710 sheet pixels.
    Form.reset();
    f = OpenLoaded(4032, 3024);
    Find<TOwnerDrawComboBox>(f, "FormatsBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "FormatsBox")->findText(QStringLiteral("10 × 15 cm")));
    Find<QComboBox>(f, "OrientationBox")->setCurrentIndex(1);
    Find<TOwnerDrawComboBox>(f, "PositionBox")->setCurrentIndex(2);
    for (TsKdDecimalSpinEdit *field : {Find<TsKdDecimalSpinEdit>(f, "FieldLeft"), Find<TsKdDecimalSpinEdit>(f, "FieldTop"), Find<TsKdDecimalSpinEdit>(f, "FieldRight"), Find<TsKdDecimalSpinEdit>(f, "FieldBottom")})
        field->SetValue(10);
    f->DrawPages(dpPreview);
    EXPECT_NEAR(f->CopyResolution(), 4032 / (80 / 25.4), 0.01);
    EXPECT_EQ(Find<QLabel>(f, "CopyResolutionLabel")->text(), QStringLiteral("Разрешение копии: 1280 ppi"));
}

// What the preview says, what the warning line says and which of save and print can start: while
// the picture loads, when it cannot be read, when no copy fits.
TEST_F(FormPrintTest, PreviewStatesAndWhichJobsCanStart)
{
    const QString good = WritePicture(Dir.path(), QStringLiteral("good.png"), 1200, 800);
    const QString broken = Dir.path() + QStringLiteral("/broken.jpg");
    {
        QFile file(broken);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("\xFF\xD8\xFF\xE0 this is no picture");
    }
    const QString missing = Dir.path() + QStringLiteral("/missing.jpg");
    auto reason = [](const QString &File) {
        TBitmap32 b;
        return LoadErrorForUser(LoadPictureToBitmap32(&b, File));
    };
    auto load = [](TFormPrint *f) { f->TimerStartTimer(); };
    // The state follows the edit at once; the preview laid out after it keeps it.
    auto margins = [](int Left, int Right) {
        return [Left, Right](TFormPrint *f) {
            f->TimerStartTimer();
            Find<TsKdDecimalSpinEdit>(f, "FieldLeft")->SetValue(Left);
            Find<TsKdDecimalSpinEdit>(f, "FieldRight")->SetValue(Right);
            EXPECT_TRUE(f->UpdatePreviewTimer->isActive());
            f->UpdatePreviewTimerTimer();
        };
    };
    const QString loading = QStringLiteral("Загрузка изображения...");
    const QString unreadable = QStringLiteral("Не удалось прочитать изображение:\n");
    const QString noRoom = QStringLiteral("Поля не оставляют места для копии: уменьшите поля или выберите бумагу больше.");
    struct Row
    {
        const char *Name;
        QString Picture;
        std::function<void(TFormPrint *)> Do;
        QString Message; // what the preview says; empty: nothing
        QString Warning; // the warning line; empty: hidden
        bool Save;
    };
    const std::vector<Row> rows = {
        {"before the picture has loaded", good, [](TFormPrint *) {}, loading, QString(), true},
        {"loaded", good, load, QString(), QString(), true},
        // The kind of failure in the interface language (here the built-in texts), the decoder's
        // own account after it.
        {"a file that is no picture", broken, load,
         unreadable + QDir::toNativeSeparators(broken) + QStringLiteral("\nФайл повреждён (") + reason(broken) + QLatin1Char(')'),
         QString(), false},
        {"a missing file", missing, load, unreadable + QDir::toNativeSeparators(missing) + QStringLiteral("\nФайл не найден"),
         QString(), false},
        // Said as the export command says it, in the interface language (here the built-in texts).
        {"a folder", Dir.path(), load,
         unreadable + QDir::toNativeSeparators(Dir.path()) + QStringLiteral("\nэто папка"), QString(), false},
        // A4 landscape (the picture is wide) is 297 mm wide.
        {"margins that leave no room", good, margins(150, 150), QString(), noRoom, false},
        {"margins mended", good, [&](TFormPrint *f) { margins(150, 150)(f); Find<TsKdDecimalSpinEdit>(f, "FieldRight")->SetValue(100); }, QString(),
         QString(), true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        TFormPrint *f = Open({row.Picture});
        f->show();
        row.Do(f);
        EXPECT_EQ(Find<QLabel>(f, "PreviewMessage")->isVisible(), !row.Message.isEmpty());
        if (!row.Message.isEmpty()) {
            EXPECT_EQ(Find<QLabel>(f, "PreviewMessage")->text(), row.Message);
        }
        EXPECT_EQ(Find<QLabel>(f, "WarningPanel")->isVisible(), !row.Warning.isEmpty());
        if (!row.Warning.isEmpty()) {
            EXPECT_EQ(Find<QLabel>(f, "WarningPanel")->text(), row.Warning);
        }
        EXPECT_EQ(Find<QPushButton>(f, "SaveAsButton")->isEnabled(), row.Save);
        EXPECT_FALSE(Find<QPushButton>(f, "PrintButton")->isEnabled()); // no printers here
        // For a look at each state, once the window has settled.
        QTest::qWait(300);
        f->grab().save(TestPaths::Output(QStringLiteral("preview-state-%1.png").arg(&row - rows.data())));
        EXPECT_FALSE(Find<QPushButton>(f, "PrinterSettingsButton")->isEnabled());
        // A save that cannot run does not get as far as the save dialog.
        if (f->PictureLoaded() && !row.Save) {
            SetSaveDialogAnswers({{Dir.path() + QStringLiteral("/never.pdf"), 0}});
            f->SavePDFItemClick(Find<QAction>(f, "SavePDFItem"));
            EXPECT_TRUE(ShownSaveDialogs().empty());
            EXPECT_FALSE(QFile::exists(Dir.path() + QStringLiteral("/never.pdf")));
            ClearSaveDialogAnswers();
        }
        Form.reset();
    }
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
            Find<QLineEdit>(f, "PageNumberEdit")->setText(Text);
        };
    };
    auto enter = [](TFormPrint *f) { f->PageNumberEditKeyDown(Qt::Key_Return); };
    auto next = [](TFormPrint *f) { f->NextPageButtonClick(); };
    auto back = [](TFormPrint *f) { f->BackPageButtonClick(); };
    auto copies = [](int N) {
        return [N](TFormPrint *f) {
            Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->SetValue(N);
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
        Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->SetValue(s.Pages);
        f->DrawPages(dpPreview);
        ASSERT_EQ(int(f->Pages.size()), s.Pages);
        EXPECT_EQ(Find<QLabel>(f, "PageNumberLabel")->text(), QStringLiteral("из %1").arg(s.Pages));
        EXPECT_EQ(f->CurrentPage, 0);
        const int base = Find<TPreviewView>(f, "Image32")->TransitionsRun();
        int stepNumber = 0;
        for (const Step &step : s.Steps) {
            SCOPED_TRACE(++stepNumber);
            step.Do(f);
            EXPECT_EQ(f->CurrentPage, step.Shown);
            EXPECT_EQ(Find<QLineEdit>(f, "PageNumberEdit")->text(), step.Edit);
            EXPECT_EQ(Find<QToolButton>(f, "BackPageButton")->isEnabled(), step.Back);
            EXPECT_EQ(Find<QToolButton>(f, "NextPageButton")->isEnabled(), step.Next);
            EXPECT_EQ(Find<TPreviewView>(f, "Image32")->TransitionsRun() - base, step.Transitions);
            if (step.Transitions > 0) {
                EXPECT_EQ(int(Find<TPreviewView>(f, "Image32")->LastDirection()), step.Direction);
            }
            // The sheet shown is the page's own.
            EXPECT_EQ(Find<TPreviewView>(f, "Image32")->Bitmap().constBits(), f->Pages[size_t(step.Shown)].Image().constBits());
        }
        Form.reset();
    }
}

TEST_F(FormPrintTest, NoPagesEmptyTheNavigator)
{
    TFormPrint *f = OpenLoaded();
    f->Pages.clear();
    f->PageNumberEditChange();
    EXPECT_EQ(Find<QLabel>(f, "PageNumberLabel")->text(), QStringLiteral("из 0"));
    EXPECT_EQ(Find<QLineEdit>(f, "PageNumberEdit")->text(), QStringLiteral("0"));
    EXPECT_FALSE(Find<QLineEdit>(f, "PageNumberEdit")->isEnabled());
    EXPECT_FALSE(Find<QToolButton>(f, "BackPageButton")->isEnabled());
    EXPECT_FALSE(Find<QToolButton>(f, "NextPageButton")->isEnabled());
    EXPECT_TRUE(Find<TPreviewView>(f, "Image32")->Bitmap().isNull());
    EXPECT_EQ(f->CurrentPage, -1);
}

} // namespace
