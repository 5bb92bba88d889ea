#include "TestXvfb.h"

#include <QElapsedTimer>

TXvfb::TXvfb(const QString &Screen)
{
    // -displayfd: the server picks a free display and tells its number on standard output.
    // -noreset: no reset between two programs, when nobody could connect for a moment.
    FServer.start(QStringLiteral("Xvfb"), {QStringLiteral("-displayfd"), QStringLiteral("1"), QStringLiteral("-screen"),
                                           QStringLiteral("0"), Screen, QStringLiteral("-nolisten"),
                                           QStringLiteral("tcp"), QStringLiteral("-noreset")});
    if (!FServer.waitForStarted(10000))
        return;
    QElapsedTimer clock;
    clock.start();
    while (!FServer.canReadLine() && FServer.state() == QProcess::Running && clock.elapsed() < 20000)
        FServer.waitForReadyRead(50);
    const QByteArray number = FServer.readLine().trimmed();
    if (!number.isEmpty())
        FDisplay = QLatin1Char(':') + QString::fromLatin1(number);
}

TXvfb::~TXvfb()
{
    FServer.terminate();
    if (!FServer.waitForFinished(5000)) {
        FServer.kill();
        FServer.waitForFinished();
    }
}
