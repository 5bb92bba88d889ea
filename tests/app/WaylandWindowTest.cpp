// The real orvoprint program as a Wayland client of the private Weston compositors that
// scripts/wayland-server starts: its one window, the hand-over between two starts in one session,
// a window of its own in another session, the fallback to X11 without Wayland, and a save driven
// by the keyboard as a user types it. What the program asked of the compositor and what the
// compositor answered is read from the program's own protocol log (WAYLAND_DEBUG=client).
#include "TestPaths.h"
#include "TestProcess.h"
#include "TestXvfb.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <functional>
#include <map>
#include <sys/stat.h>

namespace {

constexpr int WindowTimeoutMs = 60000;

QString Env(const char *Name)
{
    return qEnvironmentVariable(Name);
}

// Empty when the compositors' variables are set; otherwise what to do about it.
QString MissingCompositors()
{
    for (const char *name : {"ORVO_WAYLAND_DISPLAY", "ORVO_WAYLAND_OTHER_DISPLAY", "ORVO_WAYLAND_INPUT_DISPLAY",
                             "ORVO_WAYLAND_INPUT_X11"})
        if (Env(name).isEmpty())
            return QStringLiteral("%1 is not set: start the test compositors with "
                                  "eval \"$(scripts/wayland-server start)\" (scripts/test does it)")
                .arg(QLatin1String(name));
    return QString();
}

QString EnglishCaption(const char *Key)
{
    QFile file(TestPaths::RuntimeBin() + QStringLiteral("/Lang/English.ini"));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    const QByteArray prefix = QByteArray(Key) + '=';
    for (const QByteArray &line : file.readAll().split('\n'))
        if (line.startsWith(prefix))
            return QString::fromUtf8(line.mid(prefix.size()).trimmed());
    return QString();
}
const QString Caption = EnglishCaption("CAPTION_WND_SEARCH_FOR_CLOSE");

// The top-level windows a program made, from its protocol log: each xdg_toplevel with the last
// title it set and whether the compositor configured it (the window was taken on and shown).
struct TToplevel
{
    QString Title;
    bool Configured = false;
};

QList<TToplevel> ToplevelsInLog(const QString &LogFile)
{
    QFile file(LogFile);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    static const QRegularExpression created(QStringLiteral(R"re(-> xdg_surface@\d+\.get_toplevel\(new id xdg_toplevel@(\d+)\))re"));
    static const QRegularExpression title(QStringLiteral(R"re(-> xdg_toplevel@(\d+)\.set_title\("(.*)"\))re"));
    static const QRegularExpression configured(QStringLiteral(R"re(\] xdg_toplevel@(\d+)\.configure\()re"));
    static const QRegularExpression destroyed(QStringLiteral(R"re(-> xdg_toplevel@(\d+)\.destroy\(\))re"));
    QList<TToplevel> all;
    std::map<QString, qsizetype> live; // protocol object id -> index in all (ids are reused)
    while (!file.atEnd()) {
        const QString line = QString::fromUtf8(file.readLine());
        QRegularExpressionMatch m;
        if ((m = created.match(line)).hasMatch()) {
            live[m.captured(1)] = all.size();
            all.append(TToplevel{});
        } else if ((m = title.match(line)).hasMatch() && live.count(m.captured(1))) {
            all[live[m.captured(1)]].Title = m.captured(2);
        } else if ((m = configured.match(line)).hasMatch() && live.count(m.captured(1))) {
            all[live[m.captured(1)]].Configured = true;
        } else if ((m = destroyed.match(line)).hasMatch()) {
            live.erase(m.captured(1));
        }
    }
    return all;
}

class WaylandWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString missing = MissingCompositors();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
        ASSERT_TRUE(FRoot.isValid());
        ASSERT_FALSE(Caption.isEmpty());
        for (const char *folder : {"runtime", "config", "data", "home", "pictures", "logs"})
            ASSERT_TRUE(QDir().mkpath(Path(QLatin1String(folder))));
        ASSERT_EQ(::chmod(QFile::encodeName(Path(QStringLiteral("runtime"))).constData(), 0700), 0);
        FEnv = QProcessEnvironment::systemEnvironment();
        // Qt chooses its platform itself: Wayland first when there is a Wayland display. Without
        // an X display there is nothing to fall back to, so a window is a Wayland window.
        for (const char *name : {"QT_QPA_PLATFORM", "QT_QPA_PLATFORMTHEME", "DISPLAY", "XDG_SESSION_TYPE",
                                 "XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"})
            FEnv.remove(QLatin1String(name));
        FEnv.insert(QStringLiteral("WAYLAND_DISPLAY"), Env("ORVO_WAYLAND_DISPLAY"));
        FEnv.insert(QStringLiteral("WAYLAND_DEBUG"), QStringLiteral("client"));
        FEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("runtime")));
        FEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("config")));
        FEnv.insert(QStringLiteral("XDG_DATA_HOME"), Path(QStringLiteral("data")));
        FEnv.insert(QStringLiteral("HOME"), Path(QStringLiteral("home")));
        WriteSettingsFile("\"WriteLogDll\"=\"\"\r\n");
        FPicture = Path(QStringLiteral("pictures/landscape.jpg"));
        ASSERT_TRUE(QFile::copy(TestPaths::Shared(QStringLiteral("exif-orientation/Landscape_1.jpg")), FPicture));
    }

    void TearDown() override
    {
        for (auto &process : FStarted) {
            if (process->state() != QProcess::NotRunning) {
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QString Path(const QString &Relative) const { return FRoot.path() + QLatin1Char('/') + Relative; }
    QString Program() const { return TestPaths::RuntimeBin() + QStringLiteral("/orvoprint"); }

    void WriteSettingsFile(const QByteArray &Values)
    {
        const QString file = Path(QStringLiteral("config/Orvo Software/HKEY_CURRENT_USER.reg"));
        QDir().mkpath(QFileInfo(file).absolutePath());
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Orvo Software\\Bramblo3D]\r\n"
                + Values);
    }

    // Starts the program with Changes over the test's environment; its protocol log goes to a
    // file of its own, whose name ProtocolLog() gives.
    QProcess *Start(const QStringList &Arguments, const std::map<QString, QString> &Changes = {})
    {
        QProcessEnvironment env = FEnv;
        for (const auto &[name, value] : Changes) {
            if (value.isNull())
                env.remove(name);
            else
                env.insert(name, value);
        }
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(env);
        process->setStandardErrorFile(Path(QStringLiteral("logs/%1.log").arg(FStarted.size())));
        process->start(Program(), Arguments);
        EXPECT_TRUE(process->waitForStarted(10000)) << qPrintable(process->errorString());
        FStarted.push_back(std::move(process));
        return FStarted.back().get();
    }
    QString ProtocolLog(const QProcess *Process) const
    {
        for (size_t i = 0; i < FStarted.size(); ++i)
            if (FStarted[i].get() == Process)
                return Path(QStringLiteral("logs/%1.log").arg(i));
        return QString();
    }
    QList<TToplevel> Toplevels(const QProcess *Process) const { return ToplevelsInLog(ProtocolLog(Process)); }
    // Waits until the process has a configured window with Title; false when none came.
    bool WaitForWindow(const QProcess *Process, const QString &Title) const
    {
        return WaitUntil([&] {
            for (const TToplevel &t : Toplevels(Process))
                if (t.Title == Title && t.Configured)
                    return true;
            return Process->state() == QProcess::NotRunning;
        }, WindowTimeoutMs, 200) && Process->state() != QProcess::NotRunning;
    }
    static bool Ended(QProcess *Process, int TimeoutMs = WindowTimeoutMs)
    {
        return Process->state() == QProcess::NotRunning || Process->waitForFinished(TimeoutMs);
    }
    static int ExitCode(const QProcess *Process)
    {
        return Process->exitStatus() == QProcess::NormalExit ? Process->exitCode() : -1;
    }

    QStringList LogLines() const
    {
        QStringList lines;
        QDirIterator it(Path(QStringLiteral("data/Orvo Software/Bramblo3D")), {QStringLiteral("_log_*.txt")});
        while (it.hasNext()) {
            QFile f(it.next());
            if (f.open(QIODevice::ReadOnly))
                for (const QString &line : QString::fromLatin1(f.readAll()).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
                    lines << line.section(QStringLiteral("_:"), 1);
        }
        return lines;
    }
    int LogCount(const QString &Line) const { return int(LogLines().count(Line)); }
    bool WaitForLog(const QString &Line, int Count) const
    {
        return WaitUntil([&] { return LogCount(Line) >= Count; }, WindowTimeoutMs, 200);
    }

    QTemporaryDir FRoot;
    QProcessEnvironment FEnv;
    QString FPicture;
    std::vector<std::unique_ptr<QProcess>> FStarted;
};

const QString LoadEnd = QStringLiteral("TimerStart - End");

TEST_F(WaylandWindow, OneWindowAndASecondStartInTheSameSessionHandsOver)
{
    QProcess *first = Start({FPicture});
    ASSERT_TRUE(WaitForWindow(first, Caption)) << "no window";
    ASSERT_TRUE(WaitForLog(LoadEnd, 1));

    // The desktop's launcher gave the second start an activation token: it goes to the running
    // window with the hand-over.
    QProcess *second = Start({Path(QStringLiteral("pictures/other.jpg"))},
                             {{QStringLiteral("XDG_ACTIVATION_TOKEN"), QStringLiteral("orvo-test-token")}});
    ASSERT_TRUE(Ended(second));
    EXPECT_EQ(ExitCode(second), 0);
    EXPECT_TRUE(Toplevels(second).isEmpty()) << "the second start made a window";
    // It did talk to the compositor: it is a Wayland client that chose to end.
    QFile secondLog(ProtocolLog(second));
    ASSERT_TRUE(secondLog.open(QIODevice::ReadOnly));
    EXPECT_TRUE(secondLog.readAll().contains("wl_registry")) << "the second start never reached the compositor";

    ASSERT_TRUE(WaitForLog(LoadEnd, 2)) << "the running instance did not load its picture again";
    EXPECT_TRUE(LogLines().contains(QStringLiteral("PathStr = ") + FPicture));
    EXPECT_FALSE(LogLines().contains(QStringLiteral("PathStr = ") + Path(QStringLiteral("pictures/other.jpg"))));
    const QList<TToplevel> windows = Toplevels(first);
    ASSERT_EQ(windows.size(), 1);
    EXPECT_EQ(windows.first().Title, Caption);
    EXPECT_EQ(first->state(), QProcess::Running);
}

TEST_F(WaylandWindow, AStartInAnotherSessionOpensItsOwnWindow)
{
    QProcess *first = Start({FPicture});
    ASSERT_TRUE(WaitForWindow(first, Caption));
    // The same user with the same runtime folder, on another compositor.
    QProcess *other = Start({FPicture}, {{QStringLiteral("WAYLAND_DISPLAY"), Env("ORVO_WAYLAND_OTHER_DISPLAY")}});
    ASSERT_TRUE(WaitForWindow(other, Caption)) << "the start in the other session made no window of its own";
    EXPECT_EQ(first->state(), QProcess::Running);
    EXPECT_EQ(Toplevels(first).size(), 1);
    EXPECT_EQ(Toplevels(other).size(), 1);
    const QStringList locks =
        QDir(Path(QStringLiteral("runtime/OrvoPrint"))).entryList({QStringLiteral("*.lock")}, QDir::Files | QDir::Hidden);
    EXPECT_EQ(locks.size(), 2) << qPrintable(locks.join(QLatin1Char(' ')));
}

TEST_F(WaylandWindow, WithoutAWaylandDisplayTheProgramRunsOnX11)
{
    TXvfb x;
    ASSERT_FALSE(x.Display().isEmpty()) << "Xvfb did not start";
    struct TCase
    {
        const char *Label;
        QString Wayland; // null: no WAYLAND_DISPLAY at all
    };
    const TCase cases[] = {
        {"no Wayland display", QString()},
        {"a Wayland display nobody serves", Path(QStringLiteral("runtime/wayland-gone"))},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Label);
        QProcess *process = Start({FPicture}, {{QStringLiteral("WAYLAND_DISPLAY"), c.Wayland},
                                               {QStringLiteral("DISPLAY"), x.Display()}});
        QString window;
        QProcessEnvironment xEnv = FEnv;
        xEnv.insert(QStringLiteral("DISPLAY"), x.Display());
        WaitUntil([&] {
            window = RunProgram(QStringLiteral("xdotool"),
                                {QStringLiteral("search"), QStringLiteral("--onlyvisible"), QStringLiteral("--pid"),
                                 QString::number(process->processId())},
                                xEnv, 20000)
                         .Out.trimmed();
            return !window.isEmpty() || process->state() == QProcess::NotRunning;
        }, WindowTimeoutMs, 200);
        ASSERT_FALSE(window.isEmpty()) << "no X11 window";
        EXPECT_EQ(RunProgram(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), window}, xEnv, 20000).Out.trimmed(),
                  Caption);
        process->kill();
        ASSERT_TRUE(Ended(process));
    }
}

TEST_F(WaylandWindow, ASaveThroughTheDialogWritesTheFile)
{
    // The compositor with a keyboard: typed into its X server, handed to its Wayland clients.
    const QString input = Env("ORVO_WAYLAND_INPUT_DISPLAY");
    QProcessEnvironment xEnv = FEnv;
    xEnv.insert(QStringLiteral("DISPLAY"), Env("ORVO_WAYLAND_INPUT_X11"));
    auto xdotool = [&](const QStringList &Arguments) {
        return RunProgram(QStringLiteral("xdotool"), Arguments, xEnv, 20000);
    };
    const QString compositor =
        xdotool({QStringLiteral("search"), QStringLiteral("--class"), QStringLiteral("Weston Compositor")}).Out.trimmed();
    ASSERT_FALSE(compositor.isEmpty()) << "no compositor window on " << qPrintable(Env("ORVO_WAYLAND_INPUT_X11"));
    // Keys go to the compositor, which gives them to its focused window.
    auto keys = [&](const QStringList &Keys) {
        xdotool({QStringLiteral("windowfocus"), QStringLiteral("--sync"), compositor});
        xdotool(QStringList{QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150")} + Keys);
    };

    QProcess *process = Start({FPicture}, {{QStringLiteral("WAYLAND_DISPLAY"), input}});
    ASSERT_TRUE(WaitForWindow(process, Caption));
    ASSERT_TRUE(WaitForLog(LoadEnd, 1));
    QTest::qWait(500);
    // "Save layout as..." opens its menu as a popup, which the compositor grants only for the
    // latest input event: typed as a user types, Alt+S pressed and let go at once, the menu
    // opens; Escape closes it. Space on the focused button opens it too: "Spacing between copies"
    // (Alt+W) focuses its field, and the button comes next in the tab order.
    auto menus = [&] {
        QFile log(ProtocolLog(process));
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().count(".get_popup(")) : -1;
    };
    auto refused = [&] {
        QFile log(ProtocolLog(process));
        return log.open(QIODevice::ReadOnly) ? int(log.readAll().count(".popup_done()")) : -1;
    };
    keys({QStringLiteral("alt+s")});
    ASSERT_TRUE(WaitUntil([&] { return menus() >= 1; }, 10000, 100)) << "Alt+S opened no menu";
    QTest::qWait(500);
    EXPECT_EQ(refused(), 0) << "the compositor refused the menu of Alt+S";
    keys({QStringLiteral("Escape")});
    QTest::qWait(500);
    ASSERT_EQ(process->state(), QProcess::Running) << "Escape reached the dialog: the menu was not open";
    keys({QStringLiteral("alt+w"), QStringLiteral("Tab"), QStringLiteral("space")});
    ASSERT_TRUE(WaitUntil([&] { return menus() >= 2; }, 10000, 100)) << "Space opened no menu";
    QTest::qWait(500);
    // Escape closed the first menu (the client's own doing); the compositor refused none.
    EXPECT_EQ(refused(), 0) << "the compositor refused the menu of Space";
    // Its first entry, PDF, then the file name in the save dialog, a window of its own.
    keys({QStringLiteral("Down"), QStringLiteral("Return")});
    const QString saveTitle = QStringLiteral("Save As");
    ASSERT_TRUE(WaitForWindow(process, saveTitle)) << "no save dialog";
    QTest::qWait(500);
    const QString pdf = Path(QStringLiteral("pictures/layout.pdf"));
    keys({QStringLiteral("ctrl+a")});
    xdotool({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), pdf});
    keys({QStringLiteral("Return")});

    // The progress window, then the notice after the save, which carries the dialog's caption.
    ASSERT_TRUE(WaitUntil([&] {
        int captioned = 0;
        for (const TToplevel &t : Toplevels(process))
            captioned += t.Title == Caption && t.Configured;
        return captioned >= 2 || process->state() == QProcess::NotRunning;
    }, WindowTimeoutMs, 200)) << "no notice after the save";
    QStringList titles;
    for (const TToplevel &t : Toplevels(process))
        titles << t.Title;
    EXPECT_TRUE(titles.contains(QStringLiteral("Saving..."))) << qPrintable(titles.join(QLatin1Char('|')));
    QTest::qWait(500);
    keys({QStringLiteral("Escape")});
    ASSERT_TRUE(Ended(process));
    EXPECT_EQ(ExitCode(process), 0);

    const TProgramRun info = RunProgram(QStringLiteral("pdfinfo"), {pdf});
    EXPECT_EQ(info.Exit, 0) << qPrintable(info.Err);
    EXPECT_TRUE(info.Out.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << qPrintable(info.Out);
}

} // namespace
