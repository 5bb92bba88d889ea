#include "imaging/OutputFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The usual mode of a new file: what the umask lets through of 0666. The umask can only be read
// by setting it; it is put back at once.
mode_t NewFileMode()
{
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return 0666 & ~mask;
}

// A name beside Real that nothing uses yet, for the moment before the rename.
QByteArray SpareName(const QString &Real, int Attempt)
{
    const quint32 r = QRandomGenerator::global()->generate();
    return QFile::encodeName(Real + QStringLiteral(".%1%2.part").arg(r, 8, 16, QLatin1Char('0')).arg(Attempt));
}

} // namespace

QString SystemErrorText(int Errno)
{
    return QString::fromLocal8Bit(std::strerror(Errno));
}

namespace {

constexpr qsizetype OutputBufferSize = 1 << 20;
// Written data is sent on to the disk every this many bytes, while the job goes on: the save's
// final flush to the disk then waits for the last few megabytes, not for the whole file.
constexpr qint64 WriteBackStep = 2 << 20;

} // namespace

TOutputDevice::TOutputDevice(int Fd) : FFd(Fd)
{
    FBuffer.reserve(OutputBufferSize);
    open(QIODevice::WriteOnly | QIODevice::Unbuffered);
}

TOutputDevice::~TOutputDevice() = default;

bool TOutputDevice::WriteOut(const char *Data, qint64 Length)
{
    while (Length > 0) {
        const ssize_t n = ::write(FFd, Data, size_t(Length));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            // A write of nothing without an error: the disk took no more.
            FErrno = n < 0 ? errno : ENOSPC;
            setErrorString(SystemErrorText(FErrno));
            FFailed = true;
            return false;
        }
        Data += n;
        Length -= n;
        FWritten += n;
    }
    if (FWritten - FWriteBackFrom >= WriteBackStep) {
        // Only a start: no wait, and where the file cannot take it (a pipe) nothing happens.
        ::sync_file_range(FFd, FWriteBackFrom, FWritten - FWriteBackFrom, SYNC_FILE_RANGE_WRITE);
        FWriteBackFrom = FWritten;
    }
    return true;
}

qint64 TOutputDevice::writeData(const char *Data, qint64 Length)
{
    if (FFailed)
        return -1;
    if (FBuffer.size() + Length > OutputBufferSize) {
        if (!Flush())
            return -1;
        if (Length >= OutputBufferSize)
            return WriteOut(Data, Length) ? Length : -1;
    }
    FBuffer.append(Data, Length);
    return Length;
}

bool TOutputDevice::Flush()
{
    if (FFailed)
        return false;
    const bool ok = WriteOut(FBuffer.constData(), FBuffer.size());
    FBuffer.clear();
    return ok;
}

TOutputFile::TOutputFile(const QString &Target) : FTarget(Target) {}

TOutputFile::~TOutputFile()
{
    Discard();
}

bool TOutputFile::CheckTarget(const QString &Target, TJobError *Error, QString *Real)
{
    const auto refuse = [&](const TJobError &Why) {
        if (Error)
            *Error = TJobError::Of(TJobErrorKind::CannotWrite, Target).Because(Why);
        return false;
    };
    if (Target.isEmpty()) {
        if (Error)
            *Error = TJobError::Of(TJobErrorKind::NoFileName);
        return false;
    }
    QString real = Target;
    const QByteArray path = QFile::encodeName(Target);
    struct stat st;
    bool exists = ::lstat(path.constData(), &st) == 0;
    if (!exists && errno != ENOENT && errno != ENOTDIR)
        return refuse(TJobError::OfSystem(errno));
    if (exists && S_ISLNK(st.st_mode)) {
        // Written through: the file the link leads to is the one replaced.
        char resolved[PATH_MAX];
        if (!::realpath(path.constData(), resolved)) {
            const int error = errno;
            if (error == ENOENT || error == ENOTDIR) {
                char link[PATH_MAX];
                const ssize_t n = ::readlink(path.constData(), link, sizeof link - 1);
                const QString to = n > 0 ? QFile::decodeName(QByteArray(link, int(n))) : QString();
                TJobError nothing = TJobError::Of(TJobErrorKind::LinkToNothing);
                nothing.Text = to;
                return refuse(nothing);
            }
            return refuse(TJobError::OfSystem(error));
        }
        real = QFile::decodeName(resolved);
        exists = ::stat(resolved, &st) == 0;
        if (!exists)
            return refuse(TJobError::OfSystem(errno));
    }
    if (exists) {
        if (S_ISDIR(st.st_mode))
            return refuse(TJobError::Of(TJobErrorKind::IsFolder));
        if (!S_ISREG(st.st_mode))
            return refuse(TJobError::Of(TJobErrorKind::NotRegularFile));
        // Read-only as the user sees it: no write permission at all, even for the owner (which
        // root could ignore), or none for this user.
        if ((st.st_mode & 0222) == 0 || ::access(QFile::encodeName(real).constData(), W_OK) != 0)
            return refuse(TJobError::Of(TJobErrorKind::ReadOnly));
    } else if (!QFileInfo(QFileInfo(real).absolutePath()).isDir()) {
        return refuse(TJobError::Of(TJobErrorKind::NoFolder));
    }
    if (Real)
        *Real = real;
    return true;
}

bool TOutputFile::Fail(const TJobError &Reason)
{
    FError = TJobError::Of(TJobErrorKind::CannotWrite, FTarget).Because(Reason);
    return false;
}

bool TOutputFile::Open()
{
    Discard();
    FError = TJobError();
    if (!CheckTarget(FTarget, &FError, &FReal))
        return false;
    struct stat st;
    FMode = ::stat(QFile::encodeName(FReal).constData(), &st) == 0 ? (st.st_mode & 07777) : NewFileMode();

    const QByteArray folder = QFile::encodeName(QFileInfo(FReal).absolutePath());
    FFd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    FUnnamed = FFd >= 0;
    if (FFd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        // This file system cannot make unnamed files: a private named one beside the target.
        QByteArray name = QFile::encodeName(FReal + QStringLiteral(".XXXXXX.part"));
        FFd = ::mkostemps(name.data(), 5, O_CLOEXEC);
        if (FFd >= 0)
            FTempName = QFile::decodeName(name);
    }
    if (FFd < 0)
        return Fail(TJobError::OfSystem(errno));
    FDevice = std::make_unique<TOutputDevice>(FFd);
    return true;
}

bool TOutputFile::OpenScratch(const QString &Folder)
{
    Discard();
    FError = TJobError();
    const QByteArray folder = QFile::encodeName(Folder);
    FFd = ::open(folder.constData(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (FFd < 0 && (errno == EOPNOTSUPP || errno == EISDIR || errno == EINVAL)) {
        QByteArray name = QFile::encodeName(Folder + QStringLiteral("/orvoprint-XXXXXX"));
        FFd = ::mkostemp(name.data(), O_CLOEXEC);
        if (FFd >= 0)
            ::unlink(name.constData());
    }
    if (FFd < 0) {
        FError = TJobError::Of(TJobErrorKind::CannotWriteIn, Folder).Because(TJobError::OfSystem(errno));
        return false;
    }
    FUnnamed = false; // never linked anywhere
    FDevice = std::make_unique<TOutputDevice>(FFd);
    return true;
}

QString TOutputFile::ReadPath() const
{
    return FFd >= 0 ? QStringLiteral("/proc/self/fd/%1").arg(FFd) : QString();
}

bool TOutputFile::Prepare()
{
    if (FFd < 0)
        return Fail(TJobError::Of(TJobErrorKind::FileNotOpen));
    if (FDevice && !FDevice->Flush())
        return Fail(TJobError::OfSystem(FDevice->FailedErrno()));
    if (::fdatasync(FFd) != 0 && errno != EINVAL)
        return Fail(TJobError::OfSystem(errno));
    // Some file systems have no modes (FAT); the file then keeps what they give it.
    ::fchmod(FFd, FMode);
    if (!FUnnamed)
        return true;
    const QByteArray self = QByteArrayLiteral("/proc/self/fd/") + QByteArray::number(FFd);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray name = SpareName(FReal, attempt);
        int result = ::linkat(AT_FDCWD, self.constData(), AT_FDCWD, name.constData(), AT_SYMLINK_FOLLOW);
        if (result != 0 && errno == ENOENT)
            result = ::linkat(FFd, "", AT_FDCWD, name.constData(), AT_EMPTY_PATH); // no /proc
        if (result == 0) {
            FTempName = QFile::decodeName(name);
            FUnnamed = false;
            return true;
        }
        if (errno != EEXIST)
            return Fail(TJobError::OfSystem(errno));
    }
    return Fail(TJobError::OfSystem(EEXIST));
}

bool TOutputFile::Place()
{
    if (FTempName.isEmpty() || FUnnamed)
        return Fail(TJobError::Of(TJobErrorKind::FileIncomplete));
    if (::rename(QFile::encodeName(FTempName).constData(), QFile::encodeName(FReal).constData()) != 0) {
        const int error = errno;
        Discard();
        return Fail(TJobError::OfSystem(error));
    }
    FTempName.clear();
    Discard();
    return true;
}

void TOutputFile::Discard()
{
    FDevice.reset();
    if (FFd >= 0) {
        ::close(FFd);
        FFd = -1;
    }
    if (!FTempName.isEmpty()) {
        ::unlink(QFile::encodeName(FTempName).constData());
        FTempName.clear();
    }
    FUnnamed = false;
}
