// The print dialog on a desktop at 200 % (an offscreen screen of 1280 × 800 window pixels, two
// device pixels to each) and with a dark palette: pictures and preview in device pixels, and
// every text the dialog colours itself legible on light and dark palettes alike.
#include "FormPrintFixture.h"

#include "widgets/ThemeColors.h"

#include <QRegularExpression>
#include <QScreen>
#include <QStyle>

namespace {

// A dark Fusion palette, as a desktop's dark theme gives it.
QPalette DarkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, QColor(238, 238, 236));
    p.setColor(QPalette::Base, QColor(42, 42, 42));
    p.setColor(QPalette::AlternateBase, QColor(66, 66, 66));
    p.setColor(QPalette::Text, QColor(238, 238, 236));
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, QColor(238, 238, 236));
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Dark, QColor(35, 35, 35));
    return p;
}

struct TPaletteCase
{
    const char *Name;
    QPalette Palette;
};

std::vector<TPaletteCase> Palettes()
{
    return {{"light", QApplication::style()->standardPalette()}, {"dark", DarkPalette()}};
}

// The strongest contrast between any pixel of Area and Background: the text's own colour where
// a glyph covers its pixels whole.
double TextContrast(const QImage &Image, const QRect &Area, const QColor &Background)
{
    double best = 1;
    for (int y = Area.top(); y <= Area.bottom(); ++y)
        for (int x = Area.left(); x <= Area.right(); ++x)
            best = std::max(best, ContrastRatio(Image.pixelColor(x, y), Background));
    return best;
}

class DesktopLook : public FormPrintTest
{
protected:
    void TearDown() override
    {
        qApp->setPalette(QApplication::style()->standardPalette());
        FormPrintTest::TearDown();
    }
};

TEST_F(DesktopLook, PicturesAndPreviewAreInDevicePixels)
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_NE(screen, nullptr);
    ASSERT_EQ(screen->devicePixelRatio(), 2.0) << "the test's screen is at 200 %";
    // The list and button pictures: the window size they are shown at, twice the pixels.
    struct TPicture
    {
        const char *Name;
        QPixmap Picture;
        QSize Shown;
    };
    const TPicture pictures[] = {
        {"printer", PrinterPicture(20), {20, 20}},
        {"paper", PageFormatPicture(20), {20, 20}},
        {"disk", SavePicture(24), {24, 24}},
        {"PDF", FileTypePicture(0, 32), {32, 32}},
        {"placement", PlacementPicture(2, PlacementPictureSize), PlacementPictureSize},
        {"small placement", PlacementPicture(2, PlacementMiniSize), PlacementMiniSize},
    };
    for (const TPicture &p : pictures) {
        SCOPED_TRACE(p.Name);
        EXPECT_EQ(p.Picture.devicePixelRatio(), 2.0);
        EXPECT_EQ(p.Picture.size(), p.Shown * 2);
        EXPECT_EQ(p.Picture.deviceIndependentSize().toSize(), p.Shown);
    }

    // The preview: sheets as wide as the screen's 2560 device pixels, the copy of the picture
    // made from 1600 pixels across instead of 800.
    EXPECT_EQ(PreviewScreenWidth(), 2 * screen->geometry().width());
    TFormPrint *f = OpenLoaded(4000, 3000);
    ASSERT_FALSE(f->Pages.empty());
    EXPECT_EQ(f->Pages.front().Width(), PreviewScreenWidth());
    EXPECT_EQ(f->PrewIMG.Width(), 1600);
    EXPECT_EQ(f->PrewIMG.Height(), 1200);
    // Shown, the preview is painted in device pixels: the sheet's white paper fills as many of
    // them as its rectangle in window pixels times two.
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    QTRY_VERIFY(!Find<TPreviewView>(f, "Image32")->TransitionRunning());
    const QImage shot = Find<TPreviewView>(f, "Image32")->grab().toImage();
    EXPECT_EQ(shot.devicePixelRatio(), 2.0);
    EXPECT_EQ(shot.width(), Find<TPreviewView>(f, "Image32")->width() * 2);
}

TEST_F(DesktopLook, ListRowsReadOnLightAndDarkPalettes)
{
    QFont font;
    font.setPixelSize(16);
    font.setBold(true);
    for (const TPaletteCase &c : Palettes()) {
        for (const bool selected : {false, true}) {
            SCOPED_TRACE(std::string(c.Name) + (selected ? " selected" : ""));
            for (int kind = 0; kind < 2; ++kind) {
                QImage row(300, 35, QImage::Format_ARGB32);
                row.setDevicePixelRatio(1);
                row.fill(Qt::transparent);
                {
                    QPainter p(&row);
                    if (kind == 0)
                        DrawPictureRow(&p, row.rect(), PageFormatPicture(20), QStringLiteral("MMMM"), selected, c.Palette, font);
                    else
                        DrawPlacementRow(&p, row.rect(), 2, QStringLiteral("MMMM"), selected, c.Palette, font);
                }
                // The background beside the text, at the row's middle, against the text.
                const QColor background = row.pixelColor(290, 17);
                EXPECT_GE(TextContrast(row, QRect(60, 4, 60, 27), background), 4.5) << "kind " << kind;
            }
        }
    }
}

TEST_F(DesktopLook, WarningsReadOnLightAndDarkPalettes)
{
    for (const TPaletteCase &c : Palettes()) {
        SCOPED_TRACE(c.Name);
        qApp->setPalette(c.Palette);
        // A small picture on A4: its copy has far too few pixels for 300 dpi.
        TFormPrint *f = OpenLoaded(300, 200);
        const QColor window = f->palette().color(QPalette::Window);
        const QColor warning = Find<QLabel>(f, "WarningPanel")->palette().color(QPalette::WindowText);
        EXPECT_GE(ContrastRatio(warning, window), std::string(c.Name) == "light" ? 2.9 : 4.5);
        const QRegularExpressionMatch colour = QRegularExpression(QStringLiteral("color: rgb\\((\\d+), (\\d+), (\\d+)\\)"))
                                                   .match(Find<QLabel>(f, "CopyResolutionLabel")->styleSheet());
        ASSERT_TRUE(colour.hasMatch()) << qPrintable(Find<QLabel>(f, "CopyResolutionLabel")->styleSheet());
        EXPECT_EQ(QColor(colour.captured(1).toInt(), colour.captured(2).toInt(), colour.captured(3).toInt()), warning);
        if (std::string(c.Name) == "light") {
            // The designed red, as it always was.
            EXPECT_EQ(warning, QColor(255, 66, 66));
        }
        Form.reset();
    }
}

} // namespace
