/*
 * Enforces the single-instance rule with a lock file and a local socket in a private per-user
 * folder. TryOnce either takes the lock, or connects to the holder's channel, asks for its caption
 * and, on a match, sends the token, restore and hand-over or open lines. Check repeats TryOnce
 * until the result is not NotFound. The owner calls Publish to listen, and AcceptConnections
 * passes each connection's bytes through its own TChannelRequests, which turns complete lines into
 * requests that become signals in arrival order. The encoders here and the two readers share one
 * line format, so they must change together.
 */
#include "platform/SingleInstance.h"

#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QPointer>
#include <QStringDecoder>
#include <QTimer>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// A second start sends this line to ask for the owner's caption; Take matches it whole, so
// trailing text makes it an unknown line.
constexpr char CaptionQuery[] = "caption";
// The answer carries the caption percent-encoded (UTF-8), so a caption with line breaks or any
// other character stays one line and is compared whole.
constexpr char CaptionAnswer[] = "caption ";
// A peer that sends endless text without a line break is not one of us. Our own messages are
// short, a file line at most three bytes for every byte of the longest path; an answer holds a
// caption, three bytes for every byte of it at most.
constexpr qsizetype MaxLineLength = 16384;
// Checked at compile time: the longest file line, its prefix plus 3 × 4096 = 12288 encoded bytes,
// must stay under the 16384-byte limit.
static_assert(MaxLineLength > qsizetype(sizeof OpenFileMessage) + 3 * MaxOpenFileNameBytes);
// An answer reader gives up once 256 KiB are buffered without a complete line.
constexpr qsizetype MaxAnswerLength = 256 * 1024;

QString SystemError(int Code)
{
    return QString::fromLocal8Bit(std::strerror(Code));
}

// The text of a percent-encoded UTF-8 line. A caption or token may start with U+FEFF, which
// QString::fromUtf8 would take for a byte-order mark and drop.
QString PercentDecodedText(const QByteArray &Encoded)
{
    QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
    return utf8(QByteArray::fromPercentEncoding(Encoded));
}

// Takes complete lines off the front of Buffer.
QList<QByteArray> TakeLines(QByteArray &Buffer)
{
    QList<QByteArray> lines;
    qsizetype end;
    // Bytes after the last newline stay in Buffer for the next call; a Buffer without a newline
    // gives no lines.
    while ((end = Buffer.indexOf('\n')) >= 0) {
        lines.append(Buffer.left(end));
        Buffer.remove(0, end + 1);
    }
    return lines;
}

// Runs this thread's events until Done says so or TimeoutMs has passed; true when Done.
template <typename TDone>
bool WaitFor(QLocalSocket &Socket, int TimeoutMs, TDone Done)
{
    // When the condition already holds or the socket is not connected at all, there is nothing to
    // wait for and the result is taken at once.
    if (Done() || Socket.state() == QLocalSocket::UnconnectedState)
        return Done();
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Each socket event re-tests the condition, so the loop ends as soon as Done holds rather than
    // at the timeout.
    auto check = [&] {
        if (Done())
            loop.quit();
    };
    QObject::connect(&Socket, &QLocalSocket::connected, &loop, check);
    QObject::connect(&Socket, &QLocalSocket::readyRead, &loop, check);
    QObject::connect(&Socket, &QLocalSocket::bytesWritten, &loop, check);
    // A disconnect or an error ends the wait early; the final Done() still decides the result.
    QObject::connect(&Socket, &QLocalSocket::disconnected, &loop, &QEventLoop::quit);
    QObject::connect(&Socket, &QLocalSocket::errorOccurred, &loop, &QEventLoop::quit);
    timer.start(TimeoutMs);
    loop.exec();
    return Done();
}

} // namespace

bool TChannelRequests::Take(const QByteArray &Bytes, QList<TRequest> &Requests, QStringList *Tokens,
                            QList<QStringList> *Files)
{
    // Once dropped, a reader refuses everything, so the caller keeps cutting that peer off.
    if (FDropped)
        return false;
    FBuffer += Bytes;
    const QList<QByteArray> lines = TakeLines(FBuffer);
    // Only the unfinished last line remains in FBuffer; past 16384 bytes the assignment marks the
    // peer dropped and the negation returns false.
    if (FBuffer.size() > MaxLineLength)
        return !(FDropped = true);
    for (const QByteArray &line : lines) {
        // While an open request still expects files, every line goes to TakeOpenLine, which
        // refuses any line that is not a file line; a file line outside a request reaches it with
        // a zero count and is refused for not being an open line.
        if (FOpenCount > 0 || line.startsWith(OpenMessage) || line.startsWith(OpenFileMessage)) {
            if (!TakeOpenLine(line, Requests, Files))
                return !(FDropped = true);
        } else if (line == CaptionQuery) {
            Requests.append(rqCaption);
        } else if (line.startsWith(ActivateMessage)) {
            // The token is appended together with its rqActivate, so requests and tokens stay
            // paired and AcceptConnections can take tokens from the front.
            const QString token = PercentDecodedText(line.mid(qsizetype(std::strlen(ActivateMessage))));
            // An empty token stands for nothing.
            if (token.isEmpty())
                continue;
            Requests.append(rqActivate);
            if (Tokens)
                Tokens->append(token);
        } else if (line == RestoreMessage)
            Requests.append(rqRestore);
        else if (line == HandOverMessage)
            Requests.append(rqHandOver);
    }
    return true;
}

bool TChannelRequests::TakeOpenLine(const QByteArray &Line, QList<TRequest> &Requests, QList<QStringList> *Files)
{
    if (FOpenCount == 0) {
        // "open <count>": digits only, no sign, no blanks, within the limit.
        const QByteArray count = Line.mid(qsizetype(std::strlen(OpenMessage)));
        // At most six digits and no leading zero: "open 0" and "open 01" fail, while "open 999999"
        // still fits an int and is then refused by the MaxOpenFiles check.
        if (!Line.startsWith(OpenMessage) || count.isEmpty() || count.size() > 6 || count.startsWith('0'))
            return false;
        for (const char c : count)
            if (c < '0' || c > '9')
                return false;
        FOpenCount = count.toInt();
        // A new request starts with an empty list of files.
        FOpenFiles.clear();
        // For example, "open 1000" is accepted and "open 1001" gets the peer dropped.
        return FOpenCount <= MaxOpenFiles;
    }
    if (!Line.startsWith(OpenFileMessage))
        return false;
    // Exactly what OpenRequestLines writes: unreserved characters and %XX.
    const QByteArray encoded = Line.mid(qsizetype(std::strlen(OpenFileMessage)));
    // The loop steps over each %XX as one unit; a "%4" at the end fails because i + 2 reaches the
    // size.
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        const char c = encoded[i];
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-'
                           || c == '.' || c == '_' || c == '~';
        if (plain)
            continue;
        if (c != '%' || i + 2 >= encoded.size() || !std::isxdigit(static_cast<unsigned char>(encoded[i + 1]))
            || !std::isxdigit(static_cast<unsigned char>(encoded[i + 2])))
            return false;
        i += 2;
    }
    // Decoding "%00" would give a NUL byte, which the next check refuses, along with empty,
    // relative or over-long paths.
    const QByteArray path = QByteArray::fromPercentEncoding(encoded);
    if (path.isEmpty() || path.size() > MaxOpenFileNameBytes || !path.startsWith('/') || path.contains('\0'))
        return false;
    // decodeName turns the file-name bytes back into a QString, the reverse of the encodeName the
    // sender used.
    FOpenFiles.append(QFile::decodeName(path));
    // The last file completes the request: one rqOpen and its whole list are appended together,
    // keeping Requests and Files in step.
    if (--FOpenCount == 0) {
        Requests.append(rqOpen);
        if (Files)
            Files->append(FOpenFiles);
        FOpenFiles.clear();
    }
    return true;
}

QByteArray OpenRequestLines(const QStringList &Files)
{
    QByteArray lines;
    // Splits the list into requests of at most MaxOpenFiles, so 2500 files give counts of 1000,
    // 1000 and 500. toPercentEncoding leaves only letters, digits and -._~ plain, exactly the
    // characters TakeOpenLine accepts unencoded.
    for (qsizetype first = 0; first < Files.size(); first += MaxOpenFiles) {
        const QStringList part = Files.mid(first, MaxOpenFiles);
        lines += OpenMessage + QByteArray::number(part.size()) + '\n';
        for (const QString &file : part)
            lines += OpenFileMessage + QFile::encodeName(file).toPercentEncoding() + '\n';
    }
    return lines;
}

QByteArray ActivationTokenLine(const QString &Token)
{
    // Percent-encoding keeps line breaks in the token from splitting the line.
    return ActivateMessage + Token.toUtf8().toPercentEncoding() + '\n';
}

QByteArray CaptionAnswerLine(const QString &Caption)
{
    return CaptionAnswer + Caption.toUtf8().toPercentEncoding() + '\n';
}

bool TChannelAnswer::Take(const QByteArray &Bytes)
{
    FBuffer += Bytes;
    for (const QByteArray &line : TakeLines(FBuffer)) {
        // Only the first caption line counts; any other line, and any later caption, is ignored.
        if (!FAnswered && line.startsWith(CaptionAnswer)) {
            FCaption = PercentDecodedText(line.mid(qsizetype(std::strlen(CaptionAnswer))));
            FAnswered = true;
        }
    }
    // At this point the buffer holds only the unfinished line, so the size limit applies to a
    // single line.
    return FAnswered || FBuffer.size() > MaxAnswerLength;
}

QString SingleInstanceFolder(QString *Error)
{
    auto fail = [Error](const QString &Reason) {
        if (Error)
            *Error = Reason;
        return QString();
    };
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder is used only when it is set, absolute and an existing folder. Otherwise
    // the temporary folder gets a name with the effective user id, so users who share it get
    // separate folders.
    const bool haveRuntime = !runtime.isEmpty() && QDir::isAbsolutePath(runtime) && QFileInfo(runtime).isDir();
    const QString folder = haveRuntime
                               ? QDir::cleanPath(runtime) + QStringLiteral("/OrvoPrint")
                               : QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/OrvoPrint-")
                                     + QString::number(::geteuid());
    const QByteArray path = QFile::encodeName(folder);
    // An existing entry is accepted here because the checks below decide whether it may be used.
    if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return fail(QStringLiteral("Cannot create the folder \"%1\": %2").arg(folder, SystemError(errno)));
    struct stat info;
    // lstat looks at the entry itself, so a symbolic link is not followed and fails the folder
    // test.
    if (::lstat(path.constData(), &info) != 0)
        return fail(QStringLiteral("Cannot read the folder \"%1\": %2").arg(folder, SystemError(errno)));
    if (!S_ISDIR(info.st_mode))
        return fail(QStringLiteral("\"%1\" is not a folder").arg(folder));
    if (info.st_uid != ::geteuid())
        return fail(QStringLiteral("The folder \"%1\" belongs to another user").arg(folder));
    // Any group or other permission bit refuses the folder; the message shows the mode in octal,
    // such as 755.
    if ((info.st_mode & 0077) != 0)
        return fail(QStringLiteral("The folder \"%1\" is open to other users (mode %2)")
                        .arg(folder, QString::number(info.st_mode & 0777, 8)));
    return folder;
}

QString DesktopSessionTag()
{
    QString tag;
    const QString wayland = qEnvironmentVariable("WAYLAND_DISPLAY");
    const QString x11 = qEnvironmentVariable("DISPLAY");
    if (!wayland.isEmpty()) {
        // Only the last path part of the Wayland display is kept, e.g. "wayland-0".
        tag = QStringLiteral("wayland-") + wayland.section(QLatin1Char('/'), -1);
    } else if (!x11.isEmpty()) {
        // ":0" and ":0.0" are the same session; only the screen differs.
        const qsizetype colon = x11.lastIndexOf(QLatin1Char(':'));
        QString display = x11;
        if (colon >= 0) {
            const qsizetype dot = x11.indexOf(QLatin1Char('.'), colon);
            if (dot >= 0)
                display = x11.left(dot);
        }
        tag = QStringLiteral("x11-") + display;
    } else {
        tag = QStringLiteral("console");
    }
    // Every other character becomes '_', so the tag can be part of the lock and socket file names.
    for (QChar &c : tag) {
        const char16_t u = c.unicode();
        const bool plain = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9')
                           || u == u'.' || u == u'_' || u == u'-';
        if (!plain)
            c = QLatin1Char('_');
    }
    return tag;
}

TSingleInstance::TSingleInstance(const QString &Folder, const QString &Name, QObject *Parent)
    : QObject(Parent), FFolder(Folder), FName(Name)
{
}

TSingleInstance::~TSingleInstance()
{
    Unpublish();
}

std::unique_ptr<TSingleInstance> TSingleInstance::ForThisSession(QObject *Parent)
{
    // The instance is made even when the folder is refused; its folder is then empty, and TryOnce
    // reports Unavailable with this error.
    QString error;
    const QString folder = SingleInstanceFolder(&error);
    auto instance = std::make_unique<TSingleInstance>(
        folder, QLatin1String(SingleInstanceName) + QLatin1Char('-') + DesktopSessionTag(), Parent);
    instance->FError = error;
    return instance;
}

QString TSingleInstance::LockFileName() const
{
    return FFolder + QLatin1Char('/') + FName + QStringLiteral(".lock");
}

QString TSingleInstance::ChannelName() const
{
    return FFolder + QLatin1Char('/') + FName + QStringLiteral(".sock");
}

TInstanceAttempt TSingleInstance::TryOnce(const QString &Caption)
{
    // A process that already owns the lock stays the owner without touching the lock again.
    if (FLock)
        return TInstanceAttempt::Owner;
    if (FFolder.isEmpty()) {
        // A reason left by SingleInstanceFolder is kept rather than replaced.
        if (FError.isEmpty())
            FError = QStringLiteral("No folder for the single-instance lock");
        return TInstanceAttempt::Unavailable;
    }
    auto lock = std::make_unique<QLockFile>(LockFileName());
    // Only a dead holder makes a lock stale: a running instance may hold it for days.
    lock->setStaleLockTime(0);
    // A zero timeout means the attempt never waits for the holder.
    if (lock->tryLock(0)) {
        FLock = std::move(lock);
        return TInstanceAttempt::Owner;
    }
    // LockFailedError means another process holds the lock; any other error means the lock cannot
    // be used at all.
    if (lock->error() != QLockFile::LockFailedError) {
        FError = QStringLiteral("Cannot take the lock \"%1\"").arg(LockFileName());
        return TInstanceAttempt::Unavailable;
    }
    // The failed lock object is released so that nothing is held after an attempt that is not
    // Owner.
    lock.reset();

    QLocalSocket socket;
    socket.connectToServer(ChannelName());
    if (!WaitFor(socket, AnswerTimeoutMs, [&] { return socket.state() == QLocalSocket::ConnectedState; })) {
        // Not listening yet: the running instance is still starting.
        emit Waiting();
        return TInstanceAttempt::NotFound;
    }
    TChannelAnswer answer;
    socket.write(CaptionQuery);
    socket.write("\n");
    // Take returns true when the caption line has arrived or the peer has sent too much, which
    // ends the wait early; otherwise the wait runs to the timeout.
    WaitFor(socket, AnswerTimeoutMs, [&] { return answer.Take(socket.readAll()); });
    // Gone meanwhile, too busy to answer, or a window in another language.
    if (!answer.Answered() || answer.Caption() != Caption) {
        emit Waiting();
        return TInstanceAttempt::NotFound;
    }
    // A token is short; one too long for a line of the channel would get the whole hand-over
    // dropped, so it stays here.
    const QByteArray tokenLine = ActivationTokenLine(FActivationToken);
    // All lines are queued before a single wait: the token first, then restore, then the hand-over
    // or open lines, the order in which the owner emits its signals.
    if (!FActivationToken.isEmpty() && tokenLine.size() <= MaxLineLength)
        socket.write(tokenLine);
    socket.write(RestoreMessage);
    socket.write("\n");
    // Files to open make the running dialog add them; without, it reloads its own picture.
    if (FOpenFiles.isEmpty()) {
        socket.write(HandOverMessage);
        socket.write("\n");
    } else {
        socket.write(OpenRequestLines(FOpenFiles));
    }
    // The hand-over counts only when every byte has left this side within the timeout; the socket
    // is disconnected either way.
    const bool sent = WaitFor(socket, AnswerTimeoutMs, [&] { return socket.bytesToWrite() == 0; });
    socket.disconnectFromServer();
    if (!sent) {
        emit Waiting();
        return TInstanceAttempt::NotFound;
    }
    return TInstanceAttempt::HandedOver;
}

TInstanceAttempt TSingleInstance::Check(const QString &Caption, int RetryMs)
{
    for (;;) {
        const TInstanceAttempt attempt = TryOnce(Caption);
        // NotFound is the only result that is retried, and the loop sets no limit of its own.
        if (attempt != TInstanceAttempt::NotFound)
            return attempt;
        QEventLoop pause;
        // A local event loop is used instead of sleeping, so this thread's events keep running
        // during the pause.
        QTimer::singleShot(RetryMs, &pause, &QEventLoop::quit);
        pause.exec();
    }
}

bool TSingleInstance::Publish(const QString &Caption)
{
    if (!FLock) {
        FError = QStringLiteral("Only the running instance answers on the channel");
        return false;
    }
    // The caption is updated even when the channel is already listening, so a second call changes
    // what later queries hear.
    FCaption = Caption;
    if (FServer)
        return true;
    // We hold the lock, so a channel left behind belongs to a dead instance.
    QLocalServer::removeServer(ChannelName());
    FServer = new QLocalServer(this);
    // UserAccessOption limits connections to the same user.
    FServer->setSocketOptions(QLocalServer::UserAccessOption);
    if (!FServer->listen(ChannelName())) {
        FError = QStringLiteral("Cannot open the channel \"%1\": %2").arg(ChannelName(), FServer->errorString());
        // A failed server is deleted and FServer cleared, so a later Publish starts again from
        // scratch.
        delete FServer;
        FServer = nullptr;
        return false;
    }
    connect(FServer, &QLocalServer::newConnection, this, &TSingleInstance::AcceptConnections);
    return true;
}

void TSingleInstance::Unpublish()
{
    if (!FServer)
        return;
    // Later, not now: this may run inside a handler of one of the server's connections.
    FServer->disconnect(this);
    FServer->close();
    FServer->deleteLater();
    FServer = nullptr;
}

void TSingleInstance::AcceptConnections()
{
    while (FServer && FServer->hasPendingConnections()) {
        QLocalSocket *socket = FServer->nextPendingConnection();
        // Each connection gets its own reader, held by the lambda, so partial lines and open
        // requests are tracked per peer.
        auto reader = std::make_shared<TChannelRequests>();
        // The socket deletes itself after its peer disconnects.
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, reader] {
            // A connection of a channel that has been closed meanwhile is not answered.
            if (!FServer || socket->parent() != FServer)
                return;
            QList<TChannelRequests::TRequest> requests;
            QStringList tokens;
            QList<QStringList> files;
            // A peer that the reader drops is cut off at once, without any answer.
            if (!reader->Take(socket->readAll(), requests, &tokens, &files)) {
                socket->abort();
                return;
            }
            // A slot may delete the socket; the QPointer notices that before the next request.
            QPointer<QLocalSocket> alive(socket);
            // Requests run in arrival order. Tokens and file lists are taken from the front
            // because the reader appended them in the same order as their requests.
            for (const TChannelRequests::TRequest request : requests) {
                if (request == TChannelRequests::rqCaption) {
                    // The answer goes back on the same socket and is flushed, so the waiting
                    // second start gets it without delay.
                    socket->write(CaptionAnswerLine(FCaption));
                    socket->flush();
                } else if (request == TChannelRequests::rqActivate) {
                    if (!tokens.isEmpty())
                        emit ActivationTokenReceived(tokens.takeFirst());
                } else if (request == TChannelRequests::rqRestore) {
                    emit RestoreRequested();
                } else if (request == TChannelRequests::rqHandOver) {
                    emit HandOverRequested();
                } else if (request == TChannelRequests::rqOpen) {
                    if (!files.isEmpty())
                        emit OpenRequested(files.takeFirst());
                }
                // Whoever handles a signal may have closed the channel meanwhile.
                if (!alive || !FServer || socket->parent() != FServer)
                    return;
            }
        });
    }
}
