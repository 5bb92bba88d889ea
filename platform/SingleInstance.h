#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <memory>

class QLocalServer;
class QLockFile;

// One running instance per user and desktop session. The running instance holds a lock file and
// answers on a local socket, both in a private folder of the user's runtime folder. A second
// start asks it for the caption of its window (the window it would look for), and when the
// caption is the one it expects, sends "restore" and then the hand-over message, or the files it
// was started to open, and ends.

// The fixed name that every instance of the tool uses for its lock and its channel.
inline constexpr char SingleInstanceName[] = "OrvoPrintSingleInstanceMtx";

// The messages of the hand-over, one line each on the channel, in the order they are sent. A
// start that the desktop gave an activation token sends it first ("activate <token>", the token
// percent-encoded): on Wayland only a window that presents such a token may come to the front.
inline constexpr char ActivateMessage[] = "activate ";
inline constexpr char RestoreMessage[] = "restore";
inline constexpr char HandOverMessage[] = "WM_MYSELF_MSG";
// A start with files to open sends them instead of the hand-over message: "open <count>", then
// "file <path>" for each, the path's bytes percent-encoded. Older instances ignore these lines.
inline constexpr char OpenMessage[] = "open ";
inline constexpr char OpenFileMessage[] = "file ";
// The limits of one open request: a path as long as the system takes one, and a count the
// running dialog can add at once. A start with more files sends several requests.
inline constexpr qsizetype MaxOpenFileNameBytes = 4096;
inline constexpr qsizetype MaxOpenFiles = 1000;

// The private folder for lock and channel: $XDG_RUNTIME_DIR/OrvoPrint, or <temp>/OrvoPrint-<uid>
// when there is no runtime folder. Created with mode 0700 when missing. Empty, with the reason in
// *Error, when it cannot be created, is not a real folder (a link, a file), belongs to someone
// else or is open to others: another user could then take or fake the lock.
QString SingleInstanceFolder(QString *Error = nullptr);

// The desktop session the names are scoped to: the Wayland display, else the X display without
// its screen number, else "console"; reduced to letters, digits, '.', '_' and '-'.
QString DesktopSessionTag();

// The running instance's side of the channel: what a second start sends, read as it arrives.
// Every complete line is one request, except an open request, which takes its file lines with
// it; lines it does not know are ignored.
class TChannelRequests
{
public:
    enum TRequest { rqCaption, rqRestore, rqHandOver, rqActivate, rqOpen };
    // Takes the bytes that arrived and appends the requests of the lines they complete, for each
    // rqActivate its activation token to *Tokens and for each rqOpen its files to *Files (when
    // given). False when the peer is to be dropped: it sent more without a line end than any of
    // our messages, or an open request that is not one (a count out of range, a file line
    // outside a request, another line inside one, a path that is not absolute or too long).
    bool Take(const QByteArray &Bytes, QList<TRequest> &Requests, QStringList *Tokens = nullptr,
              QList<QStringList> *Files = nullptr);

private:
    bool TakeOpenLine(const QByteArray &Line, QList<TRequest> &Requests, QList<QStringList> *Files);

    QByteArray FBuffer;
    qsizetype FOpenCount = 0; // files still to come of the open request being read
    QStringList FOpenFiles;
    bool FDropped = false;
};

// The lines of open requests for Files (absolute paths of at most MaxOpenFileNameBytes), at
// most MaxOpenFiles to a request. Empty for no files.
QByteArray OpenRequestLines(const QStringList &Files);

// A second start's activation token as one line of the channel, whatever the token holds.
QByteArray ActivationTokenLine(const QString &Token);

// The running instance's answer to a caption query: one line, whatever the caption holds.
QByteArray CaptionAnswerLine(const QString &Caption);

// The second start's side: the running instance's answer, read as it arrives.
class TChannelAnswer
{
public:
    // Takes the bytes that arrived; true once the answer is complete, or when the peer has sent
    // more than any answer can be (it is then no answer).
    bool Take(const QByteArray &Bytes);
    bool Answered() const { return FAnswered; }
    QString Caption() const { return FCaption; }

private:
    QByteArray FBuffer;
    QString FCaption;
    bool FAnswered = false;
};

enum class TInstanceAttempt {
    Owner,       // this process took the lock: it is the running instance
    HandedOver,  // the running instance got "restore" and the hand-over: end without a window
    NotFound,    // the lock is held but no window with our caption answered (yet): wait and retry
    Unavailable, // no private folder or lock: run without the single-instance rule
};

class TSingleInstance : public QObject
{
    Q_OBJECT

public:
    // Folder: SingleInstanceFolder(); Name: the fixed name plus the session tag, normally.
    TSingleInstance(const QString &Folder, const QString &Name, QObject *Parent = nullptr);
    ~TSingleInstance() override;

    // The usual instance: the private folder and the current desktop session. A folder that is
    // refused leaves an instance whose attempts report Unavailable (the reason in Error()).
    static std::unique_ptr<TSingleInstance> ForThisSession(QObject *Parent = nullptr);

    // The activation token that a hand-over passes on (empty: none).
    void SetActivationToken(const QString &Token) { FActivationToken = Token; }
    // Files (absolute paths) that a hand-over passes on to be opened, instead of asking the
    // running instance to reload its own picture (none: the plain hand-over).
    void SetOpenFiles(const QStringList &Files) { FOpenFiles = Files; }

    // One attempt: take the lock, or ask the lock's holder for its caption and hand over to it
    // when that equals Caption. Nothing is held after an attempt that is not Owner.
    TInstanceAttempt TryOnce(const QString &Caption);

    // The single-instance check of a start: attempts every RetryMs, processing this process's
    // events while it waits, until it is the owner, has handed over, or cannot have a lock.
    TInstanceAttempt Check(const QString &Caption, int RetryMs = 500);

    // The owner's window exists: from now on the channel answers with Caption and passes on
    // what a second start sends. False (reason in Error()) when the channel cannot be opened.
    bool Publish(const QString &Caption);
    // The window is going: stop answering (the lock is kept until this object goes).
    void Unpublish();

    bool IsOwner() const { return FLock != nullptr; }
    QString Error() const { return FError; }
    QString LockFileName() const;
    QString ChannelName() const;

    // How long an attempt waits for the running instance's answer.
    static constexpr int AnswerTimeoutMs = 2000;

signals:
    // A second start passes on the activation token its desktop gave it; RestoreRequested follows.
    void ActivationTokenReceived(const QString &Token);
    // A second start asks the window to come back from minimised, raised and active.
    void RestoreRequested();
    // A second start asks the window to load its picture again.
    void HandOverRequested();
    // A second start passes on files to open (absolute paths), after RestoreRequested.
    void OpenRequested(const QStringList &Files);
    // An attempt found the lock held and nobody answering with our caption (for tests and logs).
    void Waiting();

private:
    QString AskCaption(bool *Answered);
    bool SendHandOver();
    void AcceptConnections();

    QString FFolder;
    QString FName;
    QString FError;
    QString FCaption;
    QString FActivationToken;
    QStringList FOpenFiles;
    std::unique_ptr<QLockFile> FLock;
    QLocalServer *FServer = nullptr;
};
