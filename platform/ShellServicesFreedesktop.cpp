/*
 * Provides the shell services for freedesktop.org desktops. Opening hands an absolute file URL to
 * QDesktopServices. Revealing first asks a file manager over the session bus to show the file, and
 * opens its folder only when that call fails.
 */
#include "platform/ShellServicesFreedesktop.h"

#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>
#include <QStringList>
#include <QUrl>

TShellServices &DesktopShellServices()
{
    // A function-local static, made on first use and shared by every caller.
    static TFreedesktopShellServices Services;
    return Services;
}

void TFreedesktopShellServices::OpenFile(const QString &FileName)
{
    OpenUrl(QUrl::fromLocalFile(QFileInfo(FileName).absoluteFilePath()));
}

bool TFreedesktopShellServices::RevealFile(const QString &FileName)
{
    const QFileInfo File(FileName);
    // The || runs OpenUrl on the folder only when ShowItems returned false.
    return ShowItems(QUrl::fromLocalFile(File.absoluteFilePath())) || OpenUrl(QUrl::fromLocalFile(File.absolutePath()));
}

QDBusConnection TFreedesktopShellServices::Bus()
{
    return QDBusConnection::sessionBus();
}

bool TFreedesktopShellServices::OpenUrl(const QUrl &Url)
{
    return QDesktopServices::openUrl(Url);
}

bool TFreedesktopShellServices::ShowItems(const QUrl &File)
{
    QDBusConnection Connection = Bus();
    if (!Connection.isConnected())
        return false;
    QDBusMessage Call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
        QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
    // The URIs to show and a start-up notification id (none).
    Call << QStringList{File.toString(QUrl::FullyEncoded)} << QString();
    // Blocks for up to ShowItemsTimeoutMs; an error reply or a timeout gives false.
    const QDBusMessage Reply = Connection.call(Call, QDBus::Block, ShowItemsTimeoutMs);
    return Reply.type() == QDBusMessage::ReplyMessage;
}
