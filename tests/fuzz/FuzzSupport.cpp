#include "FuzzSupport.h"

#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

#include <sanitizer/common_interface_defs.h>

#include <cstdio>
#include <cstdlib>
#include <unistd.h>

namespace {

QString &Folder()
{
    static QString folder;
    return folder;
}

// Standard error as it was at the start. The picture loader lends standard error to a temporary
// file while a decoder runs, so reports go to a copy of it that nothing redirects.
int &ReportFd()
{
    static int fd = 2;
    return fd;
}

void RemoveFolder()
{
    if (!Folder().isEmpty())
        QDir(Folder()).removeRecursively();
}

void DropMessage(QtMsgType, const QMessageLogContext &, const QString &)
{
    // Decoders and Qt complain about every damaged input: thousands of lines a second.
}

} // namespace

void FuzzInitialize(int *, char ***Argv)
{
    ReportFd() = ::dup(2);
    if (ReportFd() < 0)
        ReportFd() = 2;
    __sanitizer_set_report_fd(reinterpret_cast<void *>(static_cast<intptr_t>(ReportFd())));

    // Memory-backed where there is such a folder: every input may be written as a file.
    const QByteArray base = QFileInfo(QStringLiteral("/dev/shm")).isWritable() ? QByteArrayLiteral("/dev/shm")
                                                                               : QFile::encodeName(QDir::tempPath());
    QByteArray pattern = base + "/orvo-fuzz-XXXXXX";
    if (!::mkdtemp(pattern.data())) {
        std::perror("mkdtemp");
        std::abort();
    }
    Folder() = QFile::decodeName(pattern);
    std::atexit(RemoveFolder);
    for (const char *name : {"home", "config", "data", "cache", "bin"})
        QDir().mkpath(Folder() + QLatin1Char('/') + QLatin1String(name));
    QDir().mkdir(Folder() + QStringLiteral("/runtime"));
    QFile::setPermissions(Folder() + QStringLiteral("/runtime"), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", pattern + "/home");
    qputenv("XDG_CONFIG_HOME", pattern + "/config");
    qputenv("XDG_DATA_HOME", pattern + "/data");
    qputenv("XDG_CACHE_HOME", pattern + "/cache");
    qputenv("XDG_RUNTIME_DIR", pattern + "/runtime");
    qputenv("QT_QPA_PLATFORM", "offscreen");

    // The program runs with a GUI application object (image plugins, fonts for SVG text).
    // It gets its own arguments: libFuzzer reads the real ones after this returns.
    static int argc = 1;
    static char *argv[] = {(*Argv)[0], nullptr};
    static QGuiApplication *application = new QGuiApplication(argc, argv);
    (void)application;
    SetExecutableFolder(Folder() + QStringLiteral("/bin/"));
    qInstallMessageHandler(DropMessage);
}

QString FuzzFolder()
{
    return Folder();
}

void WriteFuzzFile(const QString &Path, const uint8_t *Data, size_t Size)
{
    QFile file(Path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate)
        || file.write(reinterpret_cast<const char *>(Data), qint64(Size)) != qint64(Size)) {
        FuzzFail("the input can be written as a file", Path + QStringLiteral(": ") + file.errorString());
    }
}

QByteArray ReadFuzzFile(const QString &Path)
{
    QFile file(Path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void FuzzFail(const char *Check, const QString &Detail)
{
    const QByteArray text = QByteArrayLiteral("\n==FUZZ CHECK FAILED: ") + Check + "\n" + Detail.toUtf8() + "\n\n";
    const ssize_t written = ::write(ReportFd(), text.constData(), size_t(text.size()));
    (void)written;
    std::abort();
}

QString FuzzEscaped(const QString &Text)
{
    QString out;
    for (const QChar c : Text) {
        if (c.unicode() >= 0x20 && c.unicode() < 0x7F && c != QLatin1Char('\\'))
            out += c;
        else
            out += QStringLiteral("\\u%1").arg(c.unicode(), 4, 16, QLatin1Char('0'));
    }
    return out;
}
