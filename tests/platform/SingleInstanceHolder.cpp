// A running instance in a process of its own, for the single-instance tests: takes the lock,
// answers with the caption it is given and prints every message a second start sends, one line
// each (the files of an open request after it, one line each). Ends after the hand-over message
// or an open request.
//   single_instance_holder FOLDER NAME CAPTION
#include "platform/SingleInstance.h"

#include <QCoreApplication>

#include <cstdio>

namespace {

void Say(const char *Line)
{
    std::printf("%s\n", Line);
    std::fflush(stdout);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: single_instance_holder FOLDER NAME CAPTION\n");
        return 2;
    }
    const QString caption = QString::fromLocal8Bit(argv[3]);
    TSingleInstance instance(QString::fromLocal8Bit(argv[1]), QString::fromLocal8Bit(argv[2]));
    if (instance.TryOnce(caption) != TInstanceAttempt::Owner || !instance.Publish(caption)) {
        std::fprintf(stderr, "single_instance_holder: %s\n", qPrintable(instance.Error()));
        return 1;
    }
    QObject::connect(&instance, &TSingleInstance::RestoreRequested, [] { Say(RestoreMessage); });
    QObject::connect(&instance, &TSingleInstance::HandOverRequested, &app, [&app] {
        Say(HandOverMessage);
        app.quit();
    });
    QObject::connect(&instance, &TSingleInstance::OpenRequested, &app, [&app](const QStringList &Files) {
        Say("open");
        for (const QString &file : Files)
            Say(file.toLocal8Bit().constData());
        app.quit();
    });
    Say("ready");
    return app.exec();
}
