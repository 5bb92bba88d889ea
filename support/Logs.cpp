#include "support/Logs.h"

#include "platform/SettingsStore.h"
#include "platform/UserFolders.h"
#include "platform/ProductIdentity.h"

#include <QFile>
#include <QRegularExpression>

bool LogEnabled = false;

bool IsLogEnabled()
{
    try {
        TRegistry registry;
        registry.SetRootKey(TRegistry::HKEY_CURRENT_USER);
        // The company part is fixed here on purpose: the host product writes the switch there.
        if (!registry.OpenKey(QStringLiteral("Software\\Orvo Software\\") + ProductName, false))
            return false;
        const bool result = registry.ValueExists(QStringLiteral("WriteLogDll"));
        registry.CloseKey();
        return result;
    } catch (...) {
        return false;
    }
}

QString FormatLogDate(const QDate &Date)
{
    return QStringLiteral("%1.%2.%3").arg(Date.day()).arg(Date.month()).arg(Date.year());
}

QString FormatLogStamp(const QDateTime &Moment, const QLocale &Locale)
{
    QString stamp = Locale.toString(Moment.date(), QLocale::ShortFormat);
    const QTime time = Moment.time();
    if (time.hour() == 0 && time.minute() == 0 && time.second() == 0)
        return stamp;
    // Qt's long time format carries the time zone, which the log never showed: drop it.
    QString format = Locale.timeFormat(QLocale::LongFormat);
    static const QRegularExpression zone(QStringLiteral("\\s*\\(?\\bt+\\b\\)?"));
    format.remove(zone);
    return stamp + QLatin1Char(' ') + Locale.toString(time, format.trimmed());
}

QString LogFileName(const QDate &Date)
{
    if (AppDataBaseFolder().isEmpty())
        return QString();
    // A data folder that cannot be created leaves the bare name, resolved in the current folder.
    return GetUserDataFolder() + QStringLiteral("_log_") + FormatLogDate(Date) + QStringLiteral(".txt");
}

void WriteLog(const QString &Message)
{
    if (!LogEnabled)
        return;
    try {
        const QDateTime now = QDateTime::currentDateTime();
        const QString path = LogFileName(now.date());
        if (path.isEmpty())
            return;
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
            return;
        const QString line = FormatLogStamp(now, QLocale::system()) + QStringLiteral("_:") + Message
                             + QStringLiteral("\r\n");
        file.write(line.toUtf8());
        file.close();
    } catch (...) {
        // The log must never take its caller down.
    }
}

void LogsInitialization()
{
    LogEnabled = IsLogEnabled();
    WriteLog(QStringLiteral("Initialization Logs"));
}

void LogsFinalization()
{
}
