// Helper process for the settings store tests: writes Count integer values named <Prefix><i>
// into one key, each write a separate read-modify-write of the shared store file.
#include "platform/SettingsStore.h"

#include <QCoreApplication>
#include <QStringList>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() != 3)
        return 2;
    const QString prefix = args[1];
    const int count = args[2].toInt();
    for (int i = 0; i < count; ++i) {
        TRegistry registry;
        if (!registry.OpenKey(QStringLiteral("\\Software\\Orvo Software\\Race"), true)
            || !registry.WriteInteger(prefix + QString::number(i), i))
            return 1;
    }
    return 0;
}
