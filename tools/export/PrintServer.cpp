/*
 * Works out which print server address to try and whether anything answers there. ServerSetting
 * looks at $CUPS_SERVER, then the user's client.conf, then the system one; ProbePrintServer falls
 * back to the local socket file if it exists, else localhost. A setting starting with '/' is
 * probed as a local socket path; any other is split into host and port and probed over TCP, each
 * within TimeoutMs.
 */
#include "tools/export/PrintServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QTcpSocket>
#include <QTextStream>

namespace {

QString ServerNameIn(const QString &ClientConf)
{
    QFile file(ClientConf);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    while (!in.atEnd()) {
        const QString line = in.readLine().trimmed();
        if (line.startsWith(QLatin1String("ServerName"), Qt::CaseInsensitive)) {
            // "ServerName" is 10 characters, so mid(10) keeps what follows the key.
            const QString value = line.mid(10).trimmed();
            if (!value.isEmpty())
                return value;
        }
    }
    return QString();
}

QString ServerSetting()
{
    const QString fromEnvironment = qEnvironmentVariable("CUPS_SERVER");
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
    const QString user = ServerNameIn(QDir::homePath() + QStringLiteral("/.cups/client.conf"));
    if (!user.isEmpty())
        return user;
    return ServerNameIn(QStringLiteral("/etc/cups/client.conf"));
}

} // namespace

TPrintServer ProbePrintServer(int TimeoutMs)
{
    TPrintServer server;
    QString setting = ServerSetting();
    if (setting.isEmpty())
        setting = QFileInfo::exists(QStringLiteral("/run/cups/cups.sock")) ? QStringLiteral("/run/cups/cups.sock")
                                                                          : QStringLiteral("localhost");
    if (setting.startsWith(QLatin1Char('/'))) {
        server.Address = setting;
        QLocalSocket socket;
        socket.connectToServer(setting);
        server.Reachable = socket.waitForConnected(TimeoutMs);
        return server;
    }
    // host, host:port or [v6 address]:port
    QString host = setting;
    // 631 is the port used when the setting names none or its port is unreadable.
    quint16 port = 631;
    const qsizetype colon = setting.lastIndexOf(QLatin1Char(':'));
    // Exactly one colon means host:port. For example, "printhost:8631" gives host "printhost" and
    // port 8631, while "printhost:x" keeps the whole text as the host with port 631. A bare IPv6
    // address has several colons and goes whole to connectToHost.
    if (colon > 0 && setting.indexOf(QLatin1Char(':')) == colon) {
        bool ok = false;
        const uint p = setting.mid(colon + 1).toUInt(&ok);
        if (ok && p > 0 && p < 65536) {
            host = setting.left(colon);
            port = quint16(p);
        }
    } else if (setting.startsWith(QLatin1Char('[')) && colon > 0 && setting.at(colon - 1) == QLatin1Char(']')) {
        host = setting.mid(1, colon - 2);
        port = quint16(setting.mid(colon + 1).toUInt());
    }
    // Address records what was probed even when the connection fails.
    server.Address = host + QLatin1Char(':') + QString::number(port);
    QTcpSocket socket;
    socket.connectToHost(host, port);
    server.Reachable = socket.waitForConnected(TimeoutMs);
    return server;
}
