// The single-instance channel: the private folder, hand-over in order, waiting for a running
// instance that is still starting or has another caption, and taking over from one that has gone.
#include "platform/SingleInstance.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLockFile>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The caption every test publishes and checks for; all of its characters lie outside ASCII.
const QString Caption = QStringLiteral("Печать");
// The lock and channel name used on both sides of each test; each test has its own temporary
// folder, so tests never meet on this name.
const QString Name = QStringLiteral("OrvoPrintSingleInstanceMtx-test");

// Sets an environment variable for one scope (unset when Value is null).
class TScopedEnv
{
public:
    // Records whether the variable was set, and its old value, before the change, so the
    // destructor can tell an unset variable from one set to an empty value.
    TScopedEnv(const char *Name, const QByteArray &Value) : FName(Name), FHad(qEnvironmentVariableIsSet(Name)), FOld(qgetenv(Name))
    {
        // A null QByteArray unsets the variable, while an empty non-null one sets it to an empty
        // string, as the "" session case needs.
        if (Value.isNull())
            qunsetenv(Name);
        else
            qputenv(Name, Value);
    }
    // Puts back the earlier state; several of these in one scope unwind in reverse, so the oldest
    // value is restored last.
    ~TScopedEnv()
    {
        if (FHad)
            qputenv(FName, FOld);
        else
            qunsetenv(FName);
    }

private:
    // Only the pointer is kept, so Name must outlive the object; every caller passes a string
    // literal.
    const char *FName;
    bool FHad;
    QByteArray FOld;
};

// Permission bits of Path itself, not of what a link points to; 0 when the path cannot be
// examined, which no check below accepts as 0700.
unsigned ModeOf(const QString &Path)
{
    struct stat info;
    if (::lstat(QFile::encodeName(Path).constData(), &info) != 0)
        return 0;
    // Masks off the file type, e.g. 040700 for a private folder gives 0700.
    return info.st_mode & 07777;
}

// A private folder of the test's own, as SingleInstanceFolder makes it.
QString PrivateFolder(const QTemporaryDir &Runtime)
{
    // The variable is restored on return, but the folder stays under Runtime, which the caller
    // keeps alive for the test.
    TScopedEnv env("XDG_RUNTIME_DIR", Runtime.path().toUtf8());
    QString error;
    const QString folder = SingleInstanceFolder(&error);
    // EXPECT rather than ASSERT, since ASSERT cannot be used in a function that returns a value;
    // an empty result then makes the test's later steps fail.
    EXPECT_FALSE(folder.isEmpty()) << qPrintable(error);
    return folder;
}

// A state of the folder before the lookup, whether the lookup must accept it, and text its refusal
// must contain.
struct TFolderCase
{
    const char *Label;
    std::function<void(const QString &Folder)> Prepare; // Folder is $XDG_RUNTIME_DIR/OrvoPrint
    bool Accepted;
    const char *Reason; // part of the refusal message
    // Set where only root can make the state; such cases are skipped for other users instead of
    // failing.
    bool NeedsRoot;
};

TEST(SingleInstance, PrivateFolderIsCreatedForTheUserAloneAndRefusedOtherwise)
{
    const std::vector<TFolderCase> cases = {
        {"missing", [](const QString &) {}, true, "", false},
        {"private", [](const QString &f) { ASSERT_EQ(::mkdir(QFile::encodeName(f).constData(), 0700), 0); }, true, "",
         false},
        {"open to the group",
         [](const QString &f) {
             ASSERT_EQ(::mkdir(QFile::encodeName(f).constData(), 0700), 0);
             // mkdir's mode is reduced by the umask, but chmod sets the bits exactly, so the
             // folder really is open to the group.
             ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0750), 0);
         },
         false, "open to other users", false},
        {"open to all",
         [](const QString &f) {
             ASSERT_EQ(::mkdir(QFile::encodeName(f).constData(), 0700), 0);
             ASSERT_EQ(::chmod(QFile::encodeName(f).constData(), 0777), 0);
         },
         false, "open to other users", false},
        {"a link to a private folder",
         [](const QString &f) {
             const QString target = f + QStringLiteral("-target");
             // The link's target is itself private, so the link alone is why the lookup refuses
             // it.
             ASSERT_EQ(::mkdir(QFile::encodeName(target).constData(), 0700), 0);
             ASSERT_TRUE(QFile::link(target, f));
         },
         false, "is not a folder", false},
        {"a file",
         [](const QString &f) {
             QFile file(f);
             // Opening for writing leaves an empty regular file where the folder should be.
             ASSERT_TRUE(file.open(QIODevice::WriteOnly));
         },
         false, "is not a folder", false},
        {"another user's",
         [](const QString &f) {
             ASSERT_EQ(::mkdir(QFile::encodeName(f).constData(), 0700), 0);
             // Handing the folder to another id needs root, hence NeedsRoot for this case.
             ASSERT_EQ(::chown(QFile::encodeName(f).constData(), 65534, 65534), 0);
         },
         false, "belongs to another user", true},
    };
    for (const TFolderCase &c : cases) {
        SCOPED_TRACE(c.Label);
        if (c.NeedsRoot && ::geteuid() != 0)
            continue; // only root can give a folder away
        // A fresh runtime folder for each case, so Prepare always starts with nothing at the
        // expected path.
        QTemporaryDir runtime;
        ASSERT_TRUE(runtime.isValid());
        const QString expected = runtime.path() + QStringLiteral("/OrvoPrint");
        // Prepare runs before the environment is changed, since it needs only the path.
        c.Prepare(expected);
        TScopedEnv env("XDG_RUNTIME_DIR", runtime.path().toUtf8());
        QString error;
        const QString folder = SingleInstanceFolder(&error);
        // ForThisSession reads the same environment, so it is made while env is in scope, and its
        // outcome must agree with the direct lookup.
        auto instance = TSingleInstance::ForThisSession();
        if (c.Accepted) {
            EXPECT_EQ(folder, expected) << qPrintable(error);
            EXPECT_EQ(ModeOf(folder), 0700u);
            EXPECT_EQ(instance->TryOnce(Caption), TInstanceAttempt::Owner) << qPrintable(instance->Error());
            // The lock file lies directly in the accepted folder.
            EXPECT_TRUE(QFileInfo(instance->LockFileName()).absolutePath() == expected);
        } else {
            EXPECT_TRUE(folder.isEmpty());
            EXPECT_TRUE(error.contains(QLatin1String(c.Reason))) << qPrintable(error);
            // A refused folder leaves the instance Unavailable, reporting the very error text the
            // lookup gave.
            EXPECT_EQ(instance->TryOnce(Caption), TInstanceAttempt::Unavailable);
            EXPECT_EQ(instance->Error(), error);
        }
    }
}

TEST(SingleInstance, WithoutARuntimeFolderAPrivateFolderInTheTemporaryFolderServes)
{
    QTemporaryDir temp;
    ASSERT_TRUE(temp.isValid());
    // Unsetting XDG_RUNTIME_DIR forces the fallback, and TMPDIR points that fallback at a folder
    // the test removes afterwards.
    TScopedEnv runtime("XDG_RUNTIME_DIR", QByteArray());
    TScopedEnv tmp("TMPDIR", temp.path().toUtf8());
    QString error;
    const QString folder = SingleInstanceFolder(&error);
    // The fallback folder's name ends in the effective user id after a hyphen, so users sharing
    // one temporary folder get separate folders.
    EXPECT_EQ(folder, temp.path() + QStringLiteral("/OrvoPrint-") + QString::number(::geteuid())) << qPrintable(error);
    EXPECT_EQ(ModeOf(folder), 0700u);
}

TEST(SingleInstance, OneInstancePerDesktopSession)
{
    struct TCase
    {
        const char *Wayland;
        const char *X11;
        const char *Tag;
    };
    // Traced: ":0.1" loses the screen number after the dot and ':' becomes '_', giving "x11-_0".
    // When both are set, WAYLAND_DISPLAY wins, and only the last part of its path is kept. Empty
    // values count as unset and give "console".
    const TCase cases[] = {
        {nullptr, ":0", "x11-_0"},
        {nullptr, ":0.1", "x11-_0"}, // another screen of the same display is the same session
        {nullptr, ":12", "x11-_12"},
        {nullptr, "localhost:10.0", "x11-localhost_10"},
        {"wayland-0", ":0", "wayland-wayland-0"},
        {"/run/user/1000/wayland-1", nullptr, "wayland-wayland-1"},
        {nullptr, nullptr, "console"},
        {"", "", "console"},
    };
    for (const TCase &c : cases) {
        SCOPED_TRACE(c.Tag);
        // A null pointer unsets the variable, while "" sets it to an empty string; both must give
        // "console".
        TScopedEnv wayland("WAYLAND_DISPLAY", c.Wayland ? QByteArray(c.Wayland) : QByteArray());
        TScopedEnv x11("DISPLAY", c.X11 ? QByteArray(c.X11) : QByteArray());
        EXPECT_EQ(DesktopSessionTag(), QLatin1String(c.Tag));
    }
}

TEST(SingleInstance, SecondStartSendsRestoreThenHandOverAndHoldsNothing)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString folder = PrivateFolder(runtime);
    TSingleInstance first(folder, Name);
    ASSERT_EQ(first.TryOnce(Caption), TInstanceAttempt::Owner);
    ASSERT_TRUE(first.Publish(Caption)) << qPrintable(first.Error());
    // The channel's own entry must give no access to group or others.
    EXPECT_EQ(ModeOf(first.ChannelName()) & 0077, 0u);
    QStringList received;
    // Connected before any second start, because the messages are delivered while qWaitFor runs
    // the event loop below.
    QObject::connect(&first, &TSingleInstance::ActivationTokenReceived,
                     [&](const QString &Token) { received << QStringLiteral("token ") + Token; });
    QObject::connect(&first, &TSingleInstance::RestoreRequested, [&] { received << QLatin1String(RestoreMessage); });
    QObject::connect(&first, &TSingleInstance::HandOverRequested, [&] { received << QLatin1String(HandOverMessage); });

    // Without an activation token, then with one (the desktop's launcher gave the start one; any
    // text, one line on the channel however it reads), which comes before the restore.
    const QString token = QStringLiteral("launcher-7_TIME42 \n%0A/ü\n");
    // Empty tokens before and after the filled one check that the first instance reports a token
    // only when the start sent one.
    const QStringList tokens{QString(), token, QString()};
    for (const QString &startToken : tokens) {
        SCOPED_TRACE(startToken.toStdString());
        received.clear();
        // A new second start each round; it goes out of scope holding nothing, so the next round
        // finds the same owner.
        TSingleInstance second(folder, Name);
        second.SetActivationToken(startToken);
        // Check returns HandedOver once its messages are sent; the second start never becomes
        // owner.
        EXPECT_EQ(second.Check(Caption), TInstanceAttempt::HandedOver);
        EXPECT_FALSE(second.IsOwner());
        // Without a token, only the restore and the hand-over messages arrive, in that order; a
        // token, when given, comes before both.
        QStringList expected{QStringLiteral("restore"), QStringLiteral("WM_MYSELF_MSG")};
        if (!startToken.isEmpty())
            expected.prepend(QStringLiteral("token ") + startToken);
        // Waits up to 5000 ms while running the event loop, so the first instance can read the
        // channel and emit its signals.
        EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= expected.size(); }, 5000));
        EXPECT_EQ(received, expected);
    }
    // The running instance still holds the lock.
    QLockFile probe(first.LockFileName());
    // After three hand-overs the first still holds the lock: a try with zero timeout fails at
    // once.
    EXPECT_FALSE(probe.tryLock(0));
}

// A start finds the lock held and nobody answering with its caption; on its Nth wait the
// running instance does something.
struct TWaitCase
{
    const char *Label;
    const char *PublishedCaption; // null: the running instance is still starting (no window yet)
    // Takes the owning pointer by reference, so a case can end the first instance by resetting it.
    std::function<void(std::unique_ptr<TSingleInstance> &First)> OnSecondWait;
    TInstanceAttempt Expected;
};

TEST(SingleInstance, AWaitingStartHandsOverOnceTheWindowExistsOrTakesOverOnceTheFirstHasGone)
{
    // Traced: in "window appears" the first holds the lock but has published nothing, and after it
    // publishes on the second wait, the next try hands over. In the other two the first is
    // destroyed, its lock is released, and the second becomes Owner.
    const std::vector<TWaitCase> cases = {
        {"window appears", nullptr, [](auto &first) { ASSERT_TRUE(first->Publish(Caption)); },
         TInstanceAttempt::HandedOver},
        {"first ends while starting", nullptr, [](auto &first) { first.reset(); }, TInstanceAttempt::Owner},
        // Two instances in different languages never find each other's window.
        {"first in another language ends", "Print", [](auto &first) { first.reset(); }, TInstanceAttempt::Owner},
    };
    for (const TWaitCase &c : cases) {
        SCOPED_TRACE(c.Label);
        QTemporaryDir runtime;
        ASSERT_TRUE(runtime.isValid());
        const QString folder = PrivateFolder(runtime);
        auto first = std::make_unique<TSingleInstance>(folder, Name);
        ASSERT_EQ(first->TryOnce(Caption), TInstanceAttempt::Owner);
        if (c.PublishedCaption) {
            // A different caption is published, so the second start's search for its own caption
            // fails just as if nothing were published.
            ASSERT_TRUE(first->Publish(QString::fromUtf8(c.PublishedCaption)));
        }
        int handOvers = 0;
        QObject::connect(first.get(), &TSingleInstance::HandOverRequested, [&] { ++handOvers; });

        TSingleInstance second(folder, Name);
        int waits = 0;
        // Waiting is emitted on each wait inside Check; the case's action runs on the second, so
        // at least one wait passes with the first unchanged.
        QObject::connect(&second, &TSingleInstance::Waiting, [&] {
            if (++waits == 2)
                c.OnSecondWait(first);
        });
        EXPECT_EQ(second.Check(Caption, 100), c.Expected);
        // At least two waits prove the action happened during Check and not before it.
        EXPECT_GE(waits, 2);
        if (c.Expected == TInstanceAttempt::HandedOver) {
            EXPECT_TRUE(QTest::qWaitFor([&] { return handOvers == 1; }, 5000));
            EXPECT_FALSE(second.IsOwner());
        } else {
            EXPECT_TRUE(second.IsOwner());
            // The start that took over can publish at once; the ended instance's channel is not in
            // its way.
            EXPECT_TRUE(second.Publish(Caption)) << qPrintable(second.Error());
        }
    }
}

TEST(SingleInstance, AnotherProcessGetsTheHandOverInOrder)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString folder = PrivateFolder(runtime);
    QProcess holder;
    holder.start(QStringLiteral(ORVO_SINGLE_INSTANCE_HOLDER), {folder, Name, Caption});
    // The holder prints ready only after it has taken the lock and published, so the start below
    // always finds a running instance.
    ASSERT_TRUE(holder.waitForReadyRead(10000)) << holder.readAllStandardError().constData();
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("ready"));

    TSingleInstance second(folder, Name);
    EXPECT_EQ(second.Check(Caption), TInstanceAttempt::HandedOver);
    // The holder quits right after the hand-over message, so its exit code 0 and the exact output
    // prove both messages crossed processes, in order.
    ASSERT_TRUE(holder.waitForFinished(10000));
    EXPECT_EQ(holder.exitCode(), 0);
    EXPECT_EQ(holder.readAllStandardOutput(), QByteArray("restore\nWM_MYSELF_MSG\n"));
}

TEST(SingleInstance, AnyCaptionIsCarriedWholeAndComparedWhole)
{
    // A language file's "||" becomes a line break in the caption; the channel is line based.
    const QString longCaption(20000, QChar(0x0416));
    const struct
    {
        const char *Label;
        QString Published, Expected;
        TInstanceAttempt Result;
    } cases[] = {
        {"line break", QStringLiteral("Печать\nфото"), QStringLiteral("Печать\nфото"), TInstanceAttempt::HandedOver},
        {"carriage return and tab", QStringLiteral("a\r\tb"), QStringLiteral("a\r\tb"), TInstanceAttempt::HandedOver},
        {"percent and protocol words", QStringLiteral("%41 caption restore"), QStringLiteral("%41 caption restore"),
         TInstanceAttempt::HandedOver},
        {"long", longCaption, longCaption, TInstanceAttempt::HandedOver},
        {"empty", QString(), QString(), TInstanceAttempt::HandedOver},
        {"starting with U+FEFF", QStringLiteral("\uFEFFПечать"), QStringLiteral("\uFEFFПечать"), TInstanceAttempt::HandedOver},
        // Only the whole caption is ours: its first line alone is another window.
        {"first line only", QStringLiteral("Печать\nфото"), QStringLiteral("Печать"), TInstanceAttempt::NotFound},
        {"longer", QStringLiteral("Печать"), QStringLiteral("Печать\n"), TInstanceAttempt::NotFound},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Label);
        QTemporaryDir runtime;
        ASSERT_TRUE(runtime.isValid());
        const QString folder = PrivateFolder(runtime);
        TSingleInstance first(folder, Name);
        // The first instance is owner under the published caption; the second start compares its
        // own caption against that one.
        ASSERT_EQ(first.TryOnce(c.Published), TInstanceAttempt::Owner);
        ASSERT_TRUE(first.Publish(c.Published));
        QSignalSpy handOvers(&first, &TSingleInstance::HandOverRequested);
        TSingleInstance second(folder, Name);
        // TryOnce makes one attempt without waiting, so a mismatching caption gives NotFound at
        // once.
        EXPECT_EQ(second.TryOnce(c.Expected), c.Result);
        if (c.Result == TInstanceAttempt::HandedOver)
            EXPECT_TRUE(handOvers.count() == 1 || handOvers.wait(5000));
        else
            EXPECT_FALSE(handOvers.wait(300));
    }
}

TEST(SingleInstance, TheLockOfAKilledInstanceDoesNotBlockTheNextStart)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString folder = PrivateFolder(runtime);
    QProcess holder;
    holder.start(QStringLiteral(ORVO_SINGLE_INSTANCE_HOLDER), {folder, Name, Caption});
    ASSERT_TRUE(holder.waitForReadyRead(10000)) << holder.readAllStandardError().constData();
    ASSERT_EQ(holder.readLine().trimmed(), QByteArray("ready"));
    const qint64 holderPid = holder.processId();
    holder.kill(); // SIGKILL: no clean-up of lock or channel
    ASSERT_TRUE(holder.waitForFinished(10000));

    TSingleInstance next(folder, Name);
    ASSERT_TRUE(QFile::exists(next.LockFileName())); // left behind by the dead one
    qint64 pid = 0;
    QString host, app;
    // The lock's info still names the killed holder, so only a stale-lock check can let the next
    // start in.
    ASSERT_TRUE(QLockFile(next.LockFileName()).getLockInfo(&pid, &host, &app));
    EXPECT_EQ(pid, holderPid);

    // Check takes over the stale lock, and its info then names this process.
    EXPECT_EQ(next.Check(Caption), TInstanceAttempt::Owner) << qPrintable(next.Error());
    ASSERT_TRUE(QLockFile(next.LockFileName()).getLockInfo(&pid, &host, &app));
    EXPECT_EQ(pid, QCoreApplication::applicationPid());
    // The dead one's channel is replaced too.
    EXPECT_TRUE(next.Publish(Caption)) << qPrintable(next.Error());
    TSingleInstance third(folder, Name);
    // A third start reaches the new owner's channel, so the replaced channel answers.
    EXPECT_EQ(third.Check(Caption), TInstanceAttempt::HandedOver);
}

// Everything a reader makes of Bytes, given whole or in pieces of Piece bytes.
struct TTaken
{
    // Turns false when the reader rejects its input; TakeAll then feeds it nothing more.
    bool Kept = true;
    QList<TChannelRequests::TRequest> Requests;
    QStringList Tokens;
    QList<QStringList> Files;
};

// Feeds Bytes in pieces of Piece bytes, the last one possibly shorter, e.g. 10 bytes with Piece 7
// give 7 and then 3; everything read from all pieces gathers in one TTaken.
TTaken TakeAll(const QByteArray &Bytes, qsizetype Piece)
{
    TChannelRequests reader;
    TTaken taken;
    // Stops after the first rejected piece, so nothing after a fault is read.
    for (qsizetype at = 0; at < Bytes.size() && taken.Kept; at += Piece)
        taken.Kept = reader.Take(Bytes.mid(at, Piece), taken.Requests, &taken.Tokens, &taken.Files);
    return taken;
}

TEST(InstanceChannel, FilesToOpenGoOverWholeInRequestsOfBoundedSize)
{
    // One slash plus 4095 letters make 4096 bytes.
    const QString longest = QLatin1Char('/') + QString(4095, QLatin1Char('y')); // 4096 bytes
    QStringList many;
    // 1001 files, one more than a request holds.
    for (int i = 0; i < 1001; ++i)
        many << QStringLiteral("/photos/%1.jpg").arg(i);
    const struct
    {
        const char *Label;
        QStringList Files;
        QList<QStringList> Requests;
    } cases[] = {
        {"plain", {QStringLiteral("/home/u/a.jpg"), QStringLiteral("/home/u/b.heic")},
         {{QStringLiteral("/home/u/a.jpg"), QStringLiteral("/home/u/b.heic")}}},
        // Blanks, line breaks, protocol words and percent signs are the file's own.
        {"any characters",
         {QStringLiteral("/tmp/Фото 1.jpg"), QStringLiteral("/tmp/a\nrestore\nb.jpg"), QStringLiteral("/tmp/%41 file .png")},
         {{QStringLiteral("/tmp/Фото 1.jpg"), QStringLiteral("/tmp/a\nrestore\nb.jpg"), QStringLiteral("/tmp/%41 file .png")}}},
        {"the longest path", {longest}, {{longest}}},
        // 1001 files: a request of 1000 and one of 1.
        {"more than a request holds", many, {many.mid(0, 1000), many.mid(1000)}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Label);
        const QByteArray lines = OpenRequestLines(c.Files);
        // Whole, byte by byte and in 7-byte pieces, so lines split anywhere across Take calls must
        // still decode the same.
        for (const qsizetype piece : {lines.size(), qsizetype(1), qsizetype(7)}) {
            SCOPED_TRACE(piece);
            const TTaken taken = TakeAll(lines, piece);
            EXPECT_TRUE(taken.Kept);
            // One rqOpen for each expected request, e.g. 1001 files give two.
            EXPECT_EQ(taken.Requests, QList<TChannelRequests::TRequest>(c.Requests.size(), TChannelRequests::rqOpen));
            EXPECT_EQ(taken.Files, c.Requests);
        }
    }
    // No files give no bytes at all, rather than an empty request.
    EXPECT_TRUE(OpenRequestLines({}).isEmpty());
}

TEST(InstanceChannel, OlderRequestsReadAsBeforeAroundAnOpenRequest)
{
    // What a start of an earlier version sends, then a new start's open request, then words of
    // later versions, which are ignored.
    const QByteArray sent = QByteArray("caption\nactivate tok%0A1\nrestore\nWM_MYSELF_MSG\n")
                            + OpenRequestLines({QStringLiteral("/a.jpg")}) + "open\nzoom 2\nrestore\n";
    for (const qsizetype piece : {sent.size(), qsizetype(1)}) {
        const TTaken taken = TakeAll(sent, piece);
        EXPECT_TRUE(taken.Kept);
        using R = TChannelRequests;
        EXPECT_EQ(taken.Requests, (QList<R::TRequest>{R::rqCaption, R::rqActivate, R::rqRestore, R::rqHandOver, R::rqOpen,
                                                       R::rqRestore}));
        // The activate token's %0A comes back as a line break.
        EXPECT_EQ(taken.Tokens, QStringList{QStringLiteral("tok\n1")});
        EXPECT_EQ(taken.Files, QList<QStringList>{{QStringLiteral("/a.jpg")}});
    }
}

TEST(InstanceChannel, AMalformedOpenRequestDropsThePeer)
{
    // After decoding, %2F gives a slash and then 4096 letters, so the path is 4097 bytes, one over
    // the longest path accepted above.
    const QByteArray tooLong = "file %2F" + QByteArray(4096, 'z') + "\n"; // 4097 bytes of path
    const struct
    {
        const char *Label;
        QByteArray Sent;
    } cases[] = {
        {"no count", "open \n"},
        {"count zero", "open 0\n"},
        {"count over the limit", "open 1001\n"},
        {"negative count", "open -1\n"},
        {"count with a sign", "open +1\nfile %2Fa\n"},
        {"count with a leading zero", "open 01\nfile %2Fa\n"},
        {"count with a blank", "open 1 \nfile %2Fa\n"},
        {"a file outside a request", "file %2Fa\n"},
        {"another word inside a request", "open 2\nfile %2Fa\nrestore\nfile %2Fb\n"},
        {"a request inside a request", "open 2\nfile %2Fa\nopen 1\nfile %2Fb\n"},
        {"a relative path", "open 1\nfile a.jpg\n"},
        {"an empty path", "open 1\nfile \n"},
        {"a zero byte", "open 1\nfile %2Fa%00b\n"},
        {"a raw slash", "open 1\nfile /a\n"},
        {"a broken escape", "open 1\nfile %2Fa%4\n"},
        {"an escape of no hex digits", "open 1\nfile %2Fa%zz\n"},
        {"a path too long", "open 1\n" + tooLong},
        {"a line without end", "open 1\nfile %2F" + QByteArray(20000, 'a')},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.Label);
        // Whatever follows the fault is not read either.
        const QByteArray sent = c.Sent + "restore\n" + OpenRequestLines({QStringLiteral("/b.jpg")});
        for (const qsizetype piece : {sent.size(), qsizetype(1)}) {
            const TTaken taken = TakeAll(sent, piece);
            EXPECT_FALSE(taken.Kept);
            // Neither later request may come through, in any piece size.
            EXPECT_FALSE(taken.Requests.contains(TChannelRequests::rqOpen));
            EXPECT_FALSE(taken.Requests.contains(TChannelRequests::rqRestore));
            EXPECT_TRUE(taken.Files.isEmpty());
        }
    }
}

TEST(SingleInstance, ASecondStartWithFilesHandsThemOverInsteadOfTheReload)
{
    QTemporaryDir runtime;
    ASSERT_TRUE(runtime.isValid());
    const QString folder = PrivateFolder(runtime);
    TSingleInstance first(folder, Name);
    ASSERT_EQ(first.TryOnce(Caption), TInstanceAttempt::Owner);
    ASSERT_TRUE(first.Publish(Caption)) << qPrintable(first.Error());
    QStringList received;
    QObject::connect(&first, &TSingleInstance::RestoreRequested, [&] { received << QLatin1String(RestoreMessage); });
    QObject::connect(&first, &TSingleInstance::HandOverRequested, [&] { received << QLatin1String(HandOverMessage); });
    QObject::connect(&first, &TSingleInstance::OpenRequested,
                     [&](const QStringList &Files) { received << QStringLiteral("open ") + Files.join(QLatin1Char('|')); });

    TSingleInstance second(folder, Name);
    // Two files, one with a blank in its name, go with the second start.
    second.SetOpenFiles({QStringLiteral("/p/a.jpg"), QStringLiteral("/p/b c.png")});
    EXPECT_EQ(second.Check(Caption), TInstanceAttempt::HandedOver);
    // With files the first gets the restore, then the open request, and no hand-over message.
    const QStringList expected{QStringLiteral("restore"), QStringLiteral("open /p/a.jpg|/p/b c.png")};
    EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() >= expected.size(); }, 5000));
    EXPECT_EQ(received, expected);
}

} // namespace
