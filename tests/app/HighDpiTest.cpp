// The real orvoprint program on X servers whose desktop asks for 100 %, 150 % and 200 % (the
// Xft.dpi resource, as desktops set it): the window grows with the scale, the 9/11 rule for low
// screens decides from the work area in window pixels, and the preview is drawn in the screen's
// own pixels: at 200 % its sheet is twice as many pixels across and keeps the detail between
// neighbouring pixels that a picture merely enlarged would lose. The screenshots are kept in the
// test's output folder.
#include "TestPaths.h"
#include "TestProcess.h"
#include "TestXvfb.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <cmath>
#include <functional>
#include <sys/stat.h>

namespace {

// The sheet in a screenshot of the dialog: the longest run of pure white pixels on one row is
// the white paper above the copy, as wide as the sheet is shown.
struct TSheetRun
{
    int Width = 0;
    int Row = -1;
    int Left = 0;
};

TSheetRun FindSheet(const QImage &Shot)
{
    TSheetRun best;
    for (int y = 0; y < Shot.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(Shot.constScanLine(y));
        int run = 0;
        for (int x = 0; x < Shot.width(); ++x) {
            run = (line[x] & 0xffffff) == 0xffffff ? run + 1 : 0;
            if (run > best.Width)
                best = {run, y, x - run + 1};
        }
    }
    return best;
}

// The mean difference in grey between horizontal neighbours over the middle of the copy: the
// detail a picture shows per screen pixel. Enlarging a picture twice spreads each step over two
// pixels and about halves it.
double Detail(const QImage &Shot, const TSheetRun &Sheet)
{
    const int x0 = Sheet.Left + Sheet.Width / 4, x1 = Sheet.Left + Sheet.Width * 3 / 4;
    const int y0 = Sheet.Row + Sheet.Width / 5, y1 = qMin(Shot.height(), y0 + Sheet.Width / 4);
    double sum = 0;
    long count = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            sum += std::abs(qGray(Shot.pixel(x + 1, y)) - qGray(Shot.pixel(x, y)));
            ++count;
        }
    return count ? sum / count : 0;
}

struct TShot
{
    QImage Window;
    TSheetRun Sheet;
    double Detail = 0;
};

class HighDpi : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FRoot.isValid());
        for (const char *folder : {"runtime", "config/Orvo Software", "data", "home"})
            ASSERT_TRUE(QDir().mkpath(Path(QLatin1String(folder))));
        ASSERT_EQ(::chmod(QFile::encodeName(Path(QStringLiteral("runtime"))).constData(), 0700), 0);
        QFile settings(Path(QStringLiteral("config/Orvo Software/HKEY_CURRENT_USER.reg")));
        ASSERT_TRUE(settings.open(QIODevice::WriteOnly));
        settings.write("Windows Registry Editor Version 5.00\r\n\r\n"
                       "[HKEY_CURRENT_USER\\Software\\Orvo Software\\Bramblo3D]\r\n\"WriteLogDll\"=\"\"\r\n");
    }

    QString Path(const QString &Relative) const { return FRoot.path() + QLatin1Char('/') + Relative; }

    int LoadsLogged() const
    {
        int count = 0;
        QDirIterator it(Path(QStringLiteral("data/Orvo Software/Bramblo3D")), {QStringLiteral("_log_*.txt")});
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                count += int(f.readAll().count("_:TimerStart - End\r\n"));
        }
        return count;
    }

    // The dialog on a landscape photo on an X screen of Screen pixels whose desktop asks for
    // Dpi dots per inch (96 is 100 %), captured once its preview is drawn.
    TShot Shoot(const QString &Screen, int Dpi, const QString &Name)
    {
        TXvfb x(Screen + QStringLiteral("x24"));
        EXPECT_FALSE(x.Display().isEmpty()) << "Xvfb did not start";
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char *name : {"WAYLAND_DISPLAY", "QT_QPA_PLATFORMTHEME", "QT_SCALE_FACTOR", "QT_SCREEN_SCALE_FACTORS",
                                 "QT_ENABLE_HIGHDPI_SCALING", "QT_FONT_DPI"})
            env.remove(QLatin1String(name));
        env.insert(QStringLiteral("DISPLAY"), x.Display());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("runtime")));
        env.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("config")));
        env.insert(QStringLiteral("XDG_DATA_HOME"), Path(QStringLiteral("data")));
        env.insert(QStringLiteral("HOME"), Path(QStringLiteral("home")));
        // No printer: the sheet's edges are white paper, not shaded as a printer's strips are.
        env.insert(QStringLiteral("CUPS_SERVER"), Path(QStringLiteral("no-spooler.sock")));
        // What a desktop's scale setting writes for X programs.
        const TProgramRun xprop = RunProgram(
            QStringLiteral("xprop"), {QStringLiteral("-root"), QStringLiteral("-f"), QStringLiteral("RESOURCE_MANAGER"),
                                      QStringLiteral("8s"), QStringLiteral("-set"), QStringLiteral("RESOURCE_MANAGER"),
                                      QStringLiteral("Xft.dpi:\t%1\n").arg(Dpi)},
            env, 20000);
        EXPECT_EQ(xprop.Exit, 0) << qPrintable(xprop.Err);

        const int loadsBefore = LoadsLogged();
        QProcess program;
        program.setProcessEnvironment(env);
        program.start(TestPaths::RuntimeBin() + QStringLiteral("/orvoprint"),
                      {TestPaths::Shared(QStringLiteral("exif-orientation/Landscape_1.jpg"))});
        EXPECT_TRUE(program.waitForStarted(10000));
        QString window;
        WaitUntil([&] {
            window = RunProgram(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                                            QStringLiteral("--pid"), QString::number(program.processId())},
                                env, 20000)
                         .Out.trimmed();
            return !window.isEmpty() || program.state() == QProcess::NotRunning;
        }, 60000, 200);
        TShot shot;
        EXPECT_FALSE(window.isEmpty()) << "no window";
        EXPECT_TRUE(WaitUntil([&] { return LoadsLogged() > loadsBefore; }, 60000, 200)) << "no preview";
        if (!window.isEmpty()) {
            QTest::qWait(1500); // the first page's push
            const QString file = QDir(qEnvironmentVariable("ORVO_TEST_OUTPUT_DIR", FRoot.path())).filePath(Name);
            QDir().mkpath(QFileInfo(file).absolutePath());
            const TProgramRun import = RunProgram(QStringLiteral("import"), {QStringLiteral("-window"), window, file}, env, 60000);
            EXPECT_EQ(import.Exit, 0) << qPrintable(import.Err);
            shot.Window = QImage(file).convertToFormat(QImage::Format_RGB32);
            shot.Sheet = FindSheet(shot.Window);
            shot.Detail = Detail(shot.Window, shot.Sheet);
        }
        program.kill();
        program.waitForFinished(10000);
        return shot;
    }

    QTemporaryDir FRoot;
};

TEST_F(HighDpi, ThePreviewIsDrawnInTheScreensOwnPixels)
{
    struct TCase
    {
        const char *Screen; // in device pixels; 1280 x 1024 window pixels at every scale
        int Dpi;
        double Scale;
        const char *Name;
    };
    const TCase cases[] = {
        {"1280x1024", 96, 1.0, "dialog-100.png"},
        {"1920x1536", 144, 1.5, "dialog-150.png"},
        {"2560x2048", 192, 2.0, "dialog-200.png"},
    };
    TShot normal;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        const TShot shot = Shoot(QLatin1String(c.Screen), c.Dpi, QLatin1String(c.Name));
        ASSERT_FALSE(shot.Window.isNull());
        ASSERT_GT(shot.Sheet.Width, 300) << "no sheet in the preview";
        std::printf("%s: window %d x %d, sheet %d pixels across, detail %.2f\n", c.Name, shot.Window.width(),
                    shot.Window.height(), shot.Sheet.Width, shot.Detail);
        if (c.Scale == 1.0) {
            normal = shot;
            continue;
        }
        // The whole window, larger by the scale: nothing of it is cut off or left at its old size.
        EXPECT_NEAR(shot.Window.width(), normal.Window.width() * c.Scale, 2);
        EXPECT_NEAR(shot.Window.height(), normal.Window.height() * c.Scale, 2);
        // The sheet spans the scale's times as many pixels...
        EXPECT_NEAR(shot.Sheet.Width, normal.Sheet.Width * c.Scale, 3);
        // ...and they hold detail of their own: a picture enlarged from the 100 % one keeps
        // about 1 / scale of its neighbour differences (measured: 0.6 at 200 % before the
        // preview was drawn in device pixels), one drawn in device pixels nearly all of them.
        EXPECT_GT(shot.Detail, 0.8 * normal.Detail) << "the preview is an enlarged picture";
    }
}

TEST_F(HighDpi, TheRuleForLowScreensDecidesFromTheWorkAreaInWindowPixels)
{
    // 1200 device pixels high is high enough at 100 %, but 600 window pixels at 200 % are lower
    // than the dialog: it is then laid out at 9/11 of its size (in window pixels).
    const TShot tall = Shoot(QStringLiteral("1280x1200"), 96, QStringLiteral("dialog-1200-100.png"));
    const TShot low = Shoot(QStringLiteral("2560x1200"), 192, QStringLiteral("dialog-1200-200.png"));
    ASSERT_FALSE(tall.Window.isNull());
    ASSERT_FALSE(low.Window.isNull());
    std::printf("100 %%: %d x %d; 200 %% on 1200 pixels: %d x %d\n", tall.Window.width(), tall.Window.height(),
                low.Window.width(), low.Window.height());
    EXPECT_NEAR(low.Window.width(), 2.0 * tall.Window.width() * 9 / 11, 2 * 12);
    EXPECT_LE(low.Window.height(), 1200);
}

TEST_F(HighDpi, TheWindowAndItsTitleBarFitTheLowestScreenAtTwiceTheScale)
{
    // 1920 × 1080 device pixels at 200 % are 960 × 540 window pixels: the window leaves room for
    // a title bar of 40 window pixels (its settings column scrolls instead), and still shows the
    // sheet.
    const TShot shot = Shoot(QStringLiteral("1920x1080"), 192, QStringLiteral("dialog-1080-200.png"));
    ASSERT_FALSE(shot.Window.isNull());
    std::printf("200 %% on 1080 pixels: %d x %d\n", shot.Window.width(), shot.Window.height());
    EXPECT_LE(shot.Window.height(), 1080 - 2 * 40);
    EXPECT_GT(shot.Sheet.Width, 200);
}

} // namespace
