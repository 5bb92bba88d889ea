// The real orvoprint program on a private X server (Xvfb): its window, the single instance
// between two processes, the delete request and the settings file. Windows are seen and driven
// with xdotool; what the program did inside is read from its diagnostic log.
#include "TestPaths.h"
#include "TestXvfb.h"
#include "TestProcess.h"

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
#include <set>
#include <sys/stat.h>

namespace {

// The window's caption in a language file; in English.ini, the caption of the language the
// program chooses under the tests' C locale without a "Language" value.
QString ExpectedCaption(const char *LanguageFile = "English.ini")
{
    QFile file(TestPaths::RuntimeBin() + QStringLiteral("/Lang/") + QLatin1String(LanguageFile));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    for (const QByteArray &line : file.readAll().split('\n')) {
        if (line.startsWith("CAPTION_WND_SEARCH_FOR_CLOSE="))
            return QString::fromUtf8(line.mid(line.indexOf('=') + 1).trimmed());
    }
    return QString();
}
const QString Caption = ExpectedCaption();
constexpr int WindowTimeoutMs = 60000;


class ApplicationWindow : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(FRoot.isValid());
        ASSERT_FALSE(FX.Display().isEmpty()) << "Xvfb did not start (scripts/install-deps installs xvfb)";
        ASSERT_FALSE(Caption.isEmpty());
        for (const char *folder : {"runtime", "config", "data", "home", "pictures"})
            ASSERT_TRUE(QDir().mkpath(Path(QLatin1String(folder))));
        ASSERT_EQ(::chmod(QFile::encodeName(Path(QStringLiteral("runtime"))).constData(), 0700), 0);
        FEnv = QProcessEnvironment::systemEnvironment();
        FEnv.insert(QStringLiteral("DISPLAY"), FX.Display());
        FEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        FEnv.remove(QStringLiteral("WAYLAND_DISPLAY"));
        FEnv.remove(QStringLiteral("QT_QPA_PLATFORMTHEME"));
        FEnv.insert(QStringLiteral("XDG_RUNTIME_DIR"), Path(QStringLiteral("runtime")));
        FEnv.insert(QStringLiteral("XDG_CONFIG_HOME"), Path(QStringLiteral("config")));
        FEnv.insert(QStringLiteral("XDG_DATA_HOME"), Path(QStringLiteral("data")));
        FEnv.insert(QStringLiteral("HOME"), Path(QStringLiteral("home")));
        // The log shows what the running instance does: switch it on for the host product.
        WriteSettingsFile("\"WriteLogDll\"=\"\"\r\n");
        FPicture = Path(QStringLiteral("pictures/landscape.jpg"));
        ASSERT_TRUE(QFile::copy(TestPaths::Shared(QStringLiteral("exif-orientation/Landscape_1.jpg")), FPicture));
    }

    void TearDown() override
    {
        for (auto &process : FStarted) {
            if (process->state() != QProcess::NotRunning) {
                ::kill(pid_t(process->processId()), SIGCONT);
                process->kill();
                process->waitForFinished(5000);
            }
        }
    }

    QString Path(const QString &Relative) const { return FRoot.path() + QLatin1Char('/') + Relative; }
    QString SettingsFile() const { return Path(QStringLiteral("config/Orvo Software/HKEY_CURRENT_USER.reg")); }
    QString Program() const { return TestPaths::RuntimeBin() + QStringLiteral("/orvoprint"); }

    void WriteSettingsFile(const QByteArray &Values)
    {
        QDir().mkpath(QFileInfo(SettingsFile()).absolutePath());
        QFile f(SettingsFile());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\Orvo Software\\Bramblo3D]\r\n"
                + Values);
    }
    static QByteArray ReadFile(const QString &Path)
    {
        QFile f(Path);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QProcess *Start(const QStringList &Arguments)
    {
        auto process = std::make_unique<QProcess>();
        process->setProcessEnvironment(FEnv);
        process->start(Program(), Arguments);
        EXPECT_TRUE(process->waitForStarted(10000)) << qPrintable(process->errorString());
        FStarted.push_back(std::move(process));
        return FStarted.back().get();
    }

    // Runs an X tool on the test's display; its standard output, empty on failure.
    QString X(const QString &Tool, const QStringList &Arguments) const
    {
        QProcessEnvironment env = FEnv;
        const TProgramRun run = RunProgram(Tool, Arguments, env, 20000);
        return run.Exit == 0 ? run.Out : QString();
    }

    // The mapped top-level windows of a process.
    QStringList Windows(qint64 Pid) const
    {
        return X(QStringLiteral("xdotool"), {QStringLiteral("search"), QStringLiteral("--onlyvisible"),
                                             QStringLiteral("--pid"), QString::number(Pid)})
            .split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    }
    QString WindowName(const QString &Window) const
    {
        return X(QStringLiteral("xdotool"), {QStringLiteral("getwindowname"), Window}).trimmed();
    }
    // Waits for the process's one window and returns it; empty when none came.
    QString WaitForWindow(QProcess *Process) const
    {
        QStringList windows;
        WaitUntil([&] { windows = Windows(Process->processId()); return !windows.isEmpty() || Process->state() == QProcess::NotRunning; },
                  WindowTimeoutMs, 200);
        if (windows.size() != 1)
            ADD_FAILURE() << "windows of " << Process->processId() << ": " << qPrintable(windows.join(QLatin1Char(' ')))
                          << (Process->state() == QProcess::NotRunning
                                  ? " (ended with " + std::to_string(ExitCode(Process)) + ": "
                                        + Process->readAllStandardError().toStdString() + ")"
                                  : std::string());
        return windows.size() == 1 ? windows.first() : QString();
    }
    // Focuses the window and types keys into it, as a user would.
    void Keys(const QString &Window, const QStringList &Keys) const
    {
        X(QStringLiteral("xdotool"), {QStringLiteral("windowfocus"), QStringLiteral("--sync"), Window});
        QStringList arguments{QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("--delay"),
                              QStringLiteral("150")};
        X(QStringLiteral("xdotool"), arguments + Keys);
    }
    static bool Ended(QProcess *Process, int TimeoutMs = WindowTimeoutMs)
    {
        return Process->state() == QProcess::NotRunning || Process->waitForFinished(TimeoutMs);
    }
    static int ExitCode(QProcess *Process)
    {
        return Process->exitStatus() == QProcess::NormalExit ? Process->exitCode() : -1;
    }

    // The log lines of a product (all days), without their time stamps.
    QStringList LogLines(const QString &Product = QStringLiteral("Bramblo3D")) const
    {
        QStringList lines;
        QDirIterator it(Path(QStringLiteral("data/Orvo Software/") + Product), {QStringLiteral("_log_*.txt")});
        while (it.hasNext()) {
            for (const QString &line : QString::fromLatin1(ReadFile(it.next())).split(QStringLiteral("\r\n"), Qt::SkipEmptyParts))
                lines << line.section(QStringLiteral("_:"), 1);
        }
        return lines;
    }
    int LogCount(const QString &Line, const QString &Product = QStringLiteral("Bramblo3D")) const
    {
        return int(LogLines(Product).count(Line));
    }
    bool WaitForLog(const QString &Line, int Count, const QString &Product = QStringLiteral("Bramblo3D")) const
    {
        return WaitUntil([&] { return LogCount(Line, Product) >= Count; }, WindowTimeoutMs, 200);
    }

    // Runs a start that must hand over: it ends with 0 and never shows a window of its own.
    void ExpectHandOver(QProcess *Second)
    {
        std::set<QString> seen;
        WaitUntil([&] {
            for (const QString &w : Windows(Second->processId()))
                seen.insert(w);
            return Second->state() == QProcess::NotRunning;
        }, WindowTimeoutMs, 50);
        ASSERT_TRUE(Ended(Second));
        EXPECT_EQ(ExitCode(Second), 0) << Second->readAllStandardError().constData();
        EXPECT_TRUE(seen.empty()) << "the second start showed a window";
    }

    QTemporaryDir FRoot;
    TXvfb FX;
    QProcessEnvironment FEnv;
    QString FPicture;
    std::vector<std::unique_ptr<QProcess>> FStarted;
};

const QString LoadStart = QStringLiteral("TimerStart - Start");
const QString LoadEnd = QStringLiteral("TimerStart - End");

TEST_F(ApplicationWindow, ASecondStartHandsOverAndTheFirstReloads)
{
    QProcess *first = Start({FPicture});
    const QString window = WaitForWindow(first);
    ASSERT_FALSE(window.isEmpty()) << first->readAllStandardError().constData();
    EXPECT_EQ(WindowName(window), Caption);
    ASSERT_TRUE(WaitForLog(LoadEnd, 1));
    EXPECT_EQ(LogCount(LoadStart), 1);

    // The second start names another picture and product: neither reaches the running one.
    QProcess *second = Start({Path(QStringLiteral("pictures/other.jpg")), QString(), QStringLiteral("Other")});
    ExpectHandOver(second);
    ASSERT_TRUE(WaitForLog(LoadEnd, 2)) << "the running instance did not load its picture again";
    EXPECT_EQ(LogCount(LoadStart), 2);
    const QStringList lines = LogLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("PathStr = ") + FPicture));
    EXPECT_FALSE(lines.contains(QStringLiteral("PathStr = ") + Path(QStringLiteral("pictures/other.jpg"))));
    EXPECT_EQ(Windows(first->processId()), QStringList{window});

    Keys(window, {QStringLiteral("Escape")});
    ASSERT_TRUE(Ended(first));
    EXPECT_EQ(ExitCode(first), 0);
}

// The desktop entry's start with the files a file manager selected (%F), then a second such
// start: its files join the running dialog's job; nothing is dropped or loaded again.
TEST_F(ApplicationWindow, TheEntrysStartOpensEveryFileAndASecondOneAddsItsFiles)
{
    QStringList files;
    for (int i = 1; i <= 5; ++i) {
        files << Path(QStringLiteral("pictures/photo %1.jpg").arg(i));
        ASSERT_TRUE(QFile::copy(TestPaths::Shared(QStringLiteral("exif-orientation/Landscape_%1.jpg").arg(i)), files.last()));
    }
    // The entry's command line as a launcher expands it.
    QStringList exec;
    for (const QByteArray &line : ReadFile(QStringLiteral(ORVO_DESKTOP_ENTRY)).split('\n'))
        if (line.startsWith("Exec="))
            exec = QString::fromUtf8(line.mid(5)).split(QLatin1Char(' '), Qt::SkipEmptyParts);
    ASSERT_EQ(exec.value(0), QStringLiteral("orvoprint"));
    ASSERT_TRUE(exec.contains(QStringLiteral("%F")));
    const auto launch = [&](const QStringList &Files) {
        QStringList arguments;
        for (const QString &a : exec.mid(1))
            arguments << (a == QLatin1String("%F") ? Files : QStringList{a});
        return Start(arguments);
    };

    QProcess *first = launch(files.mid(0, 3));
    const QString window = WaitForWindow(first);
    ASSERT_FALSE(window.isEmpty()) << first->readAllStandardError().constData();
    ASSERT_TRUE(WaitForLog(QStringLiteral("AddPictures - 3 in the job"), 1)) << qPrintable(LogLines().join(QLatin1Char('\n')));

    QProcess *second = launch(files.mid(3));
    ExpectHandOver(second);
    ASSERT_TRUE(WaitForLog(QStringLiteral("AddPictures - 5 in the job"), 1)) << qPrintable(LogLines().join(QLatin1Char('\n')));
    EXPECT_EQ(LogCount(LoadStart), 1) << "the running dialog loaded its own picture again";
    EXPECT_EQ(Windows(first->processId()), QStringList{window});

    Keys(window, {QStringLiteral("Escape")});
    ASSERT_TRUE(Ended(first));
    EXPECT_EQ(ExitCode(first), 0);
}

TEST_F(ApplicationWindow, AStartWhileTheFirstIsStillStartingHandsOverOnceTheWindowExists)
{
    // Catch the first instance between taking the lock and showing its window, and hold it there.
    const QString folder = Path(QStringLiteral("runtime/OrvoPrint"));
    QProcess *first = nullptr;
    for (int attempt = 0; attempt < 10 && !first; ++attempt) {
        QProcess *candidate = Start({FPicture});
        auto hasFile = [&](const char *Suffix) {
            return !QDir(folder).entryList({QStringLiteral("*") + QLatin1String(Suffix)}, QDir::Files | QDir::System).isEmpty();
        };
        WaitUntil([&] { return hasFile(".lock") || candidate->state() == QProcess::NotRunning; }, WindowTimeoutMs, 1);
        ::kill(pid_t(candidate->processId()), SIGSTOP);
        if (hasFile(".lock") && !hasFile(".sock") && Windows(candidate->processId()).isEmpty()) {
            first = candidate;
        } else {
            ::kill(pid_t(candidate->processId()), SIGCONT);
            candidate->kill();
            candidate->waitForFinished(5000);
        }
    }
    ASSERT_NE(first, nullptr) << "never caught the first start before its window";

    QProcess *second = Start({FPicture});
    // It waits: the lock is held and no window answers.
    EXPECT_FALSE(second->waitForFinished(2000));
    EXPECT_TRUE(Windows(second->processId()).isEmpty());

    ::kill(pid_t(first->processId()), SIGCONT);
    ExpectHandOver(second);
    const QString window = WaitForWindow(first);
    ASSERT_FALSE(window.isEmpty());
    EXPECT_EQ(WindowName(window), Caption);
    EXPECT_TRUE(WaitForLog(LoadEnd, 1));

    Keys(window, {QStringLiteral("Escape")});
    ASSERT_TRUE(Ended(first));
    EXPECT_EQ(ExitCode(first), 0);
}

TEST_F(ApplicationWindow, AfterTheFirstHasEndedANewStartOpensItsOwnWindow)
{
    // Closed by the user, or gone without clean-up (its lock and channel stay behind).
    for (const bool killed : {false, true}) {
        SCOPED_TRACE(killed ? "first killed" : "first cancelled");
        QProcess *first = Start({FPicture});
        const QString firstWindow = WaitForWindow(first);
        ASSERT_FALSE(firstWindow.isEmpty());
        if (killed) {
            first->kill();
        } else {
            Keys(firstWindow, {QStringLiteral("Escape")});
        }
        ASSERT_TRUE(Ended(first));
        if (!killed) {
            EXPECT_EQ(ExitCode(first), 0);
        }

        QProcess *next = Start({FPicture});
        const QString window = WaitForWindow(next);
        ASSERT_FALSE(window.isEmpty()) << next->readAllStandardError().constData();
        EXPECT_EQ(WindowName(window), Caption);
        Keys(window, {QStringLiteral("Escape")});
        ASSERT_TRUE(Ended(next));
        EXPECT_EQ(ExitCode(next), 0);
    }
}

// --help and --version answer on standard output and end, without a display and before any
// start-up step (no log line).
TEST_F(ApplicationWindow, HelpAndVersionNeedNoDisplay)
{
    QProcessEnvironment env = FEnv;
    for (const char *name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QLatin1String(name));
    const struct
    {
        QStringList Arguments;
        const char *Out; // a pattern of the whole output
    } cases[] = {
        {{QStringLiteral("--help")}, "^Usage: orvoprint \\[PICTURE \\[DELETE-REQUEST \\[PRODUCT\\]\\]\\]\\n.*--version.*\\n$"},
        {{QStringLiteral("-h"), FPicture}, "^Usage: orvoprint .*\\n$"},
        {{QStringLiteral("--version")}, "^orvoprint [0-9]+\\.[0-9]+(\\.[0-9]+)?\\n$"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(qPrintable(c.Arguments.join(QLatin1Char(' '))));
        const TProgramRun run = RunProgram(Program(), c.Arguments, env, 20000);
        EXPECT_EQ(run.Exit, 0) << qPrintable(run.Err);
        EXPECT_TRUE(QRegularExpression(QLatin1String(c.Out), QRegularExpression::DotMatchesEverythingOption)
                        .match(run.Out)
                        .hasMatch())
            << qPrintable(run.Out);
        EXPECT_TRUE(run.Err.isEmpty()) << qPrintable(run.Err);
    }
    EXPECT_TRUE(LogLines().isEmpty()) << qPrintable(LogLines().join(QLatin1Char('|')));
}

// A picture named like an option, after "--": the dialog lays it out.
TEST_F(ApplicationWindow, APictureNamedLikeAnOptionAfterTwoDashes)
{
    ASSERT_TRUE(QFile::copy(FPicture, Path(QStringLiteral("pictures/--help"))));
    auto process = std::make_unique<QProcess>();
    process->setProcessEnvironment(FEnv);
    process->setWorkingDirectory(Path(QStringLiteral("pictures")));
    process->start(Program(), {QStringLiteral("--"), QStringLiteral("--help")});
    ASSERT_TRUE(process->waitForStarted(10000));
    QProcess *started = process.get();
    FStarted.push_back(std::move(process));
    const QString window = WaitForWindow(started);
    ASSERT_FALSE(window.isEmpty());
    EXPECT_EQ(WindowName(window), Caption);
    ASSERT_TRUE(WaitForLog(LoadEnd, 1));
    const QStringList lines = LogLines();
    EXPECT_TRUE(lines.contains(QStringLiteral("PathStr = --help"))) << qPrintable(lines.join(QLatin1Char('|')));
    EXPECT_TRUE(lines.contains(QStringLiteral("PathStr file exists ok")));
    EXPECT_TRUE(lines.contains(QStringLiteral("OriginalWidth = 1800"))) << qPrintable(lines.join(QLatin1Char('|')));
    EXPECT_TRUE(started->readAllStandardOutput().isEmpty());
    Keys(window, {QStringLiteral("Escape")});
    ASSERT_TRUE(Ended(started));
    EXPECT_EQ(ExitCode(started), 0);
}

// Without a "Language" value the program speaks the desktop's language, and so do Qt's own
// dialogs (the save dialog's title is Qt's text); a value, when there is one, still wins.
TEST_F(ApplicationWindow, TheDesktopsLanguageWhenTheSettingsNameNone)
{
    const QString german = ExpectedCaption("German.ini"), french = ExpectedCaption("French.ini");
    ASSERT_FALSE(german.isEmpty());
    ASSERT_FALSE(french.isEmpty());
    for (const char *name : {"LC_ALL", "LC_MESSAGES", "LANGUAGE"})
        FEnv.remove(QLatin1String(name));
    FEnv.insert(QStringLiteral("LANG"), QStringLiteral("de_DE.UTF-8"));

    QProcess *process = Start({FPicture});
    const QString window = WaitForWindow(process);
    ASSERT_FALSE(window.isEmpty());
    EXPECT_EQ(WindowName(window), german);
    ASSERT_TRUE(WaitForLog(LoadEnd, 1));
    // "Layout speichern unter..." gets L (Drucken has D, Abbrechen A); its first entry, PDF.
    Keys(window, {QStringLiteral("alt+l")});
    QTest::qWait(500);
    X(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150"),
                                  QStringLiteral("Down"), QStringLiteral("Return")});
    QString fileDialog;
    ASSERT_TRUE(WaitUntil([&] {
        for (const QString &w : Windows(process->processId()))
            if (w != window && !WindowName(w).isEmpty() && WindowName(w) != german)
                fileDialog = w;
        return !fileDialog.isEmpty();
    }, WindowTimeoutMs, 200)) << "no save dialog";
    EXPECT_EQ(WindowName(fileDialog), QStringLiteral("Speichern unter"));
    Keys(fileDialog, {QStringLiteral("Escape")});
    QTest::qWait(500);
    Keys(window, {QStringLiteral("Escape")});
    ASSERT_TRUE(Ended(process));

    WriteSettingsFile("\"WriteLogDll\"=\"\"\r\n\"Language\"=\"French\"\r\n");
    QProcess *chosen = Start({FPicture});
    const QString chosenWindow = WaitForWindow(chosen);
    ASSERT_FALSE(chosenWindow.isEmpty());
    EXPECT_EQ(WindowName(chosenWindow), french);
    Keys(chosenWindow, {QStringLiteral("Escape")});
    ASSERT_TRUE(Ended(chosen));
}

TEST_F(ApplicationWindow, ABlankPictureEndsAtOnceWithoutAWindow)
{
    // A blank first argument from a host; no argument at all where nobody could see a chooser.
    struct TCase
    {
        QStringList Arguments;
        const char *Platform;
    };
    const TCase cases[] = {
        {{QString()}, "xcb"},
        {{QStringLiteral("   ")}, "xcb"},
        {{}, "offscreen"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(qPrintable(c.Arguments.join(QLatin1Char('|')) + QLatin1Char(' ') + QLatin1String(c.Platform)));
        FEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QLatin1String(c.Platform));
        QProcess *process = Start(c.Arguments);
        FEnv.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        std::set<QString> seen;
        WaitUntil([&] {
            for (const QString &w : Windows(process->processId()))
                seen.insert(w);
            return process->state() == QProcess::NotRunning;
        }, WindowTimeoutMs, 50);
        ASSERT_TRUE(Ended(process));
        const QByteArray errors = process->readAllStandardError();
        EXPECT_EQ(ExitCode(process), 0) << errors.toStdString();
        EXPECT_TRUE(seen.empty());
        EXPECT_TRUE(errors.isEmpty()) << errors.toStdString();
    }
    // The shut-down steps ran too.
    const QStringList lines = LogLines();
    EXPECT_EQ(lines.count(QStringLiteral("DlgPrint - finE")), 3);
    EXPECT_FALSE(lines.contains(QStringLiteral("ChoosePicture - Start")));
}

// Started from the desktop's menu, with no argument at all: a picture chooser comes up in the
// interface language; the picture chosen there is laid out as if a host had named it, and
// Cancel ends the program.
TEST_F(ApplicationWindow, AStartWithoutArgumentsAsksForThePicture)
{
    const QString chooserCaption = QStringLiteral("Choose a picture to print");
    for (const bool choose : {false, true}) {
        SCOPED_TRACE(choose ? "chosen" : "cancelled");
        QDir(Path(QStringLiteral("data"))).removeRecursively();
        QProcess *process = Start({});
        const QString chooser = WaitForWindow(process);
        ASSERT_FALSE(chooser.isEmpty());
        EXPECT_EQ(WindowName(chooser), chooserCaption);
        if (!choose) {
            Keys(chooser, {QStringLiteral("Escape")});
            ASSERT_TRUE(Ended(process));
            EXPECT_EQ(ExitCode(process), 0);
            EXPECT_TRUE(LogLines().contains(QStringLiteral("ChoosePicture - Cancelled")));
            EXPECT_EQ(LogCount(LoadStart), 0);
            EXPECT_EQ(LogCount(QStringLiteral("DlgPrint - finE")), 1);
            continue;
        }
        // The file name field has the keyboard: the picture's path, then Enter.
        QTest::qWait(500);
        Keys(chooser, {QStringLiteral("ctrl+a")});
        X(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), FPicture});
        X(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
        QString window;
        ASSERT_TRUE(WaitUntil([&] {
            for (const QString &w : Windows(process->processId()))
                if (WindowName(w) == Caption)
                    window = w;
            return !window.isEmpty() || process->state() == QProcess::NotRunning;
        }, WindowTimeoutMs, 200));
        ASSERT_FALSE(window.isEmpty()) << "no print dialog after the chooser";
        ASSERT_TRUE(WaitForLog(LoadEnd, 1));
        EXPECT_TRUE(LogLines().contains(QStringLiteral("PathStr = ") + FPicture));
        EXPECT_EQ(Windows(process->processId()), QStringList{window});
        // The picture is the user's own: closing leaves it where it was.
        Keys(window, {QStringLiteral("Escape")});
        ASSERT_TRUE(Ended(process));
        EXPECT_EQ(ExitCode(process), 0);
        EXPECT_TRUE(QFile::exists(FPicture));
    }
}

TEST_F(ApplicationWindow, TheDeleteRequestRemovesThePictureWhenTheWindowCloses)
{
    struct TCase
    {
        const char *Request;
        bool Deleted;
    };
    const TCase cases[] = {
        {"OrvoPrintDel", true},
        {"--keep:OrvoPrintDel:now", true},
        {"orvoprintdel", false}, // the word is case-sensitive
        {"", false},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Request);
        const QString picture = Path(QStringLiteral("pictures/delete-me.jpg"));
        QFile::remove(picture);
        ASSERT_TRUE(QFile::copy(FPicture, picture));
        QProcess *process = Start({picture, QString::fromUtf8(c.Request)});
        const QString window = WaitForWindow(process);
        ASSERT_FALSE(window.isEmpty());
        EXPECT_TRUE(QFile::exists(picture));
        Keys(window, {QStringLiteral("Escape")});
        ASSERT_TRUE(Ended(process));
        EXPECT_EQ(ExitCode(process), 0);
        EXPECT_EQ(QFile::exists(picture), !c.Deleted);
    }
}

TEST_F(ApplicationWindow, TheThirdParameterNamesTheProductOnceTheDialogIsCreated)
{
    struct TCase
    {
        const char *Parameter;
        const char *Product; // whose log and settings key the dialog uses
    };
    const TCase cases[] = {
        {" Host Two ", " Host Two "}, // taken as it is, blanks included
        {"   ", "Bramblo3D"},         // blank: the default stays
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Parameter);
        QDir(Path(QStringLiteral("data"))).removeRecursively();
        const QString product = QString::fromUtf8(c.Product);
        QProcess *process = Start({FPicture, QString(), QString::fromUtf8(c.Parameter)});
        const QString window = WaitForWindow(process);
        ASSERT_FALSE(window.isEmpty());
        // The log switch is the default product's; the picture's lines go to the named one.
        ASSERT_TRUE(WaitForLog(LoadEnd, 1, product));
        EXPECT_TRUE(LogLines(product).contains(QStringLiteral("PathStr = ") + FPicture));
        // The modules started before the command line was read: their lines are the default's.
        EXPECT_EQ(LogCount(QStringLiteral("Initialization Logs")), 1);
        Keys(window, {QStringLiteral("Escape")});
        ASSERT_TRUE(Ended(process));
        EXPECT_EQ(ExitCode(process), 0);
        EXPECT_EQ(LogCount(QStringLiteral("DlgPrint - finE"), product), 1);
        // The saved settings are read under the named product's key, which is made for it.
        EXPECT_TRUE(QString::fromUtf8(ReadFile(SettingsFile()))
                        .contains(QStringLiteral("[HKEY_CURRENT_USER\\Software\\Orvo Software\\") + product + QLatin1Char(']')));
    }
}

TEST_F(ApplicationWindow, ASaveWritesTheSettingsFileAndCancelLeavesItAsItWas)
{
    const QByteArray before = ReadFile(SettingsFile());
    ASSERT_FALSE(before.isEmpty());

    QProcess *cancelled = Start({FPicture});
    const QString cancelledWindow = WaitForWindow(cancelled);
    ASSERT_FALSE(cancelledWindow.isEmpty());
    ASSERT_TRUE(WaitForLog(LoadEnd, 1));
    Keys(cancelledWindow, {QStringLiteral("Escape")});
    ASSERT_TRUE(Ended(cancelled));
    EXPECT_EQ(ExitCode(cancelled), 0);
    EXPECT_EQ(ReadFile(SettingsFile()), before);

    QProcess *saved = Start({FPicture});
    const QString window = WaitForWindow(saved);
    ASSERT_FALSE(window.isEmpty());
    ASSERT_TRUE(WaitForLog(LoadEnd, 2));
    // "Save layout as..." (Alt+S), its first type (PDF), then the file name in the save dialog.
    Keys(window, {QStringLiteral("alt+s")});
    QTest::qWait(500);
    X(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150"),
                                  QStringLiteral("Down"), QStringLiteral("Return")});
    // The save dialog: a window of its own with its own title (the menu has gone by then).
    QString fileDialog;
    ASSERT_TRUE(WaitUntil([&] {
        for (const QString &w : Windows(saved->processId()))
            if (w != window && !WindowName(w).isEmpty() && WindowName(w) != Caption)
                fileDialog = w;
        return !fileDialog.isEmpty();
    }, WindowTimeoutMs, 200)) << "no save dialog";
    const QString pdf = Path(QStringLiteral("pictures/layout.pdf"));
    QTest::qWait(500);
    Keys(fileDialog, {QStringLiteral("ctrl+a")});
    X(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), pdf});
    X(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});

    // The progress window shows while the sheets are written; then the save-complete notice, which
    // carries the dialog's caption, asks what to open: nothing.
    QString notice;
    ASSERT_TRUE(WaitUntil([&] {
        for (const QString &w : Windows(saved->processId()))
            if (w != window && w != fileDialog && WindowName(w) == Caption)
                notice = w;
        return !notice.isEmpty() || saved->state() == QProcess::NotRunning;
    }, WindowTimeoutMs, 200));
    if (!notice.isEmpty())
        Keys(notice, {QStringLiteral("Escape")});
    ASSERT_TRUE(Ended(saved));
    EXPECT_EQ(ExitCode(saved), 0);

    const TProgramRun info = RunProgram(QStringLiteral("pdfinfo"), {pdf});
    if (info.Exit != 0)
        ADD_FAILURE() << "files: " << qPrintable(QDir(Path(QStringLiteral("pictures"))).entryList().join(QLatin1Char(' ')))
                      << " home: " << qPrintable(QDir(Path(QStringLiteral("home"))).entryList().join(QLatin1Char(' ')))
                      << " log: " << qPrintable(LogLines().filter(QStringLiteral("ave")).join(QLatin1Char('|')));
    EXPECT_EQ(info.Exit, 0) << qPrintable(info.Err);
    EXPECT_TRUE(info.Out.contains(QRegularExpression(QStringLiteral("Pages:\\s+1\\n")))) << qPrintable(info.Out);
    const QString settings = QString::fromUtf8(ReadFile(SettingsFile()));
    EXPECT_NE(settings.toUtf8(), before);
    EXPECT_TRUE(settings.contains(QStringLiteral("\"WriteLogDll\"=\"\""))) << qPrintable(settings);
    EXPECT_TRUE(settings.contains(QStringLiteral("\"PrintDlg_Format\"="))) << qPrintable(settings);
}

// A save over files that exist: the real save dialog does not ask on its own, the program asks
// once before writing (No: back to the dialog, nothing written), and after the save "Open folder"
// on a desktop without a file manager tells where the file is instead of doing nothing.
TEST_F(ApplicationWindow, ASaveAsksOnceAboutFilesItWouldReplace)
{
    struct TCase
    {
        const char *Name;
        const char *Answer; // the key pressed on the question
        bool Written;
    };
    const TCase cases[] = {
        {"kept", "Escape", false},
        {"replaced", "Return", true},
    };
    const QString target = Path(QStringLiteral("pictures/layout.png"));
    const QByteArray mine("the user's own layout");
    int asked = 0;
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Name);
        {
            QFile f(target);
            ASSERT_TRUE(f.open(QIODevice::WriteOnly));
            f.write(mine);
        }
        // No file manager on this desktop: no session bus, nothing that opens folders.
        const QProcessEnvironment full = FEnv;
        FEnv.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"),
                    QStringLiteral("unix:path=") + Path(QStringLiteral("runtime/no-bus")));
        FEnv.insert(QStringLiteral("PATH"), Path(QStringLiteral("runtime")));
        QProcess *process = Start({FPicture});
        FEnv = full;
        const QString window = WaitForWindow(process);
        ASSERT_FALSE(window.isEmpty());
        const int loads = LogCount(LoadEnd);
        ASSERT_TRUE(WaitForLog(LoadEnd, std::max(loads, 1)));
        // "Save layout as..." (Alt+S), PNG files (the third entry), the name in the save dialog.
        Keys(window, {QStringLiteral("alt+s")});
        QTest::qWait(500);
        X(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("--delay"), QStringLiteral("150"),
                                      QStringLiteral("Down"), QStringLiteral("Down"), QStringLiteral("Down"),
                                      QStringLiteral("Return")});
        QString fileDialog;
        ASSERT_TRUE(WaitUntil([&] {
            for (const QString &w : Windows(process->processId()))
                if (w != window && !WindowName(w).isEmpty() && WindowName(w) != Caption)
                    fileDialog = w;
            return !fileDialog.isEmpty();
        }, WindowTimeoutMs, 200)) << "no save dialog";
        // The one question is the program's own (its log says so), not the save dialog's. On a
        // busy machine typed keys can go astray: the name is typed again while the save dialog
        // is still there and nothing asked.
        ++asked;
        const QString asking = QStringLiteral("SaveAs - asking to replace 1 file(s)");
        bool askedNow = false;
        for (int attempt = 0; attempt < 3 && !askedNow; ++attempt) {
            QTest::qWait(500);
            if (!Windows(process->processId()).contains(fileDialog))
                break;
            Keys(fileDialog, {QStringLiteral("ctrl+a")});
            X(QStringLiteral("xdotool"), {QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("20"), target});
            X(QStringLiteral("xdotool"), {QStringLiteral("key"), QStringLiteral("Return")});
            askedNow = WaitUntil([&] { return LogCount(asking) >= asked; }, 15000, 200);
        }
        ASSERT_TRUE(askedNow || WaitForLog(asking, asked))
            << "windows: " << qPrintable(Windows(process->processId()).join(QLatin1Char(' ')));
        QString box;
        ASSERT_TRUE(WaitUntil([&] {
            for (const QString &w : Windows(process->processId()))
                if (w != window && w != fileDialog)
                    box = w;
            return !box.isEmpty();
        }, WindowTimeoutMs, 200));
        EXPECT_FALSE(Windows(process->processId()).contains(fileDialog)) << "the save dialog asked too";
        QTest::qWait(300);
        Keys(box, {QString::fromLatin1(c.Answer)});

        if (!c.Written) {
            EXPECT_TRUE(WaitForLog(QStringLiteral("SaveAs - replace answer 7"), 1));
            // Back in the dialog; nothing was written.
            QTest::qWait(500);
            EXPECT_EQ(Windows(process->processId()), QStringList{window});
            EXPECT_EQ(ReadFile(target), mine);
            Keys(window, {QStringLiteral("Escape")});
            ASSERT_TRUE(Ended(process));
            EXPECT_EQ(ExitCode(process), 0);
            EXPECT_EQ(ReadFile(target), mine);
            continue;
        }
        // Written; the notice comes (after the progress window, with the dialog's caption).
        // "Open folder" is its second button, one Tab from the first.
        QString notice;
        ASSERT_TRUE(WaitUntil([&] {
            for (const QString &w : Windows(process->processId()))
                if (w != window && w != box && w != fileDialog && WindowName(w) == Caption)
                    notice = w;
            return !notice.isEmpty() || process->state() == QProcess::NotRunning;
        }, WindowTimeoutMs, 200));
        ASSERT_FALSE(notice.isEmpty()) << "no notice";
        const TProgramRun identify = RunProgram(QStringLiteral("identify"), {target});
        EXPECT_EQ(identify.Exit, 0) << qPrintable(identify.Err);
        EXPECT_TRUE(identify.Out.contains(QStringLiteral(" PNG "))) << qPrintable(identify.Out);
        QTest::qWait(300);
        Keys(notice, {QStringLiteral("Tab"), QStringLiteral("space")});
        // Nothing can show the folder: a message says where the file is, and the run ends when
        // it is dismissed.
        QString message;
        ASSERT_TRUE(WaitUntil([&] {
            for (const QString &w : Windows(process->processId()))
                if (w != window && w != notice)
                    message = w;
            return !message.isEmpty() || process->state() == QProcess::NotRunning;
        }, WindowTimeoutMs, 200));
        ASSERT_FALSE(message.isEmpty()) << "\"Open folder\" did nothing visible";
        QTest::qWait(300);
        Keys(message, {QStringLiteral("Return")});
        ASSERT_TRUE(Ended(process));
        EXPECT_EQ(ExitCode(process), 0);
    }
}

} // namespace
