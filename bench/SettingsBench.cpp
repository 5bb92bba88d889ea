// What a big settings file costs the print dialog (see README.md): the time from the start of the
// process to the dialog showing its first preview, and a save of one sheet to PDF up to the
// save-complete notice, with the settings file empty and with 20,000 values of the host and of
// other products in it. Each run is a process of its own, so start-up is measured whole.
//   orvo_settings_bench [RUNS]
#include "app/AppSteps.h"
#include "print_dialog/DlgPrint.h"
#include "print_dialog/SaveFileChooser.h"
#include "platform/SettingsStore.h"

#include <QApplication>
#include <QDateTime>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QImage>
#include <QImageReader>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0 : Values[Values.size() / 2];
}

// A settings file as a host that has lived for years leaves it: its own key full of values
// (strings, numbers, binary data) and keys of other products beside it.
QByteArray ForeignSettings(int Values)
{
    QByteArray text = "Windows Registry Editor Version 5.00\r\n";
    const int keys = 40;
    for (int k = 0; k < keys; ++k) {
        text += k == 0 ? QByteArray("\r\n[HKEY_CURRENT_USER\\Software\\Orvo Software\\Bramblo3D]\r\n")
                       : "\r\n[HKEY_CURRENT_USER\\Software\\Vendor " + QByteArray::number(k % 7) + "\\Product "
                             + QByteArray::number(k) + "\\Recent]\r\n";
        for (int v = k; v < Values; v += keys) {
            const QByteArray name = "\"Value " + QByteArray::number(v) + "\"=";
            switch (v % 3) {
            case 0:
                text += name + "\"/home/user/Pictures/2026/IMG_" + QByteArray::number(v) + ".jpg\"\r\n";
                break;
            case 1:
                text += name + "dword:" + QByteArray::number(v, 16).rightJustified(8, '0') + "\r\n";
                break;
            default:
                text += name + "hex:01,02,03,04,05,06,07,08,09,0a,0b,0c,0d,0e,0f,10,11,12,13,14,15,16,\\\r\n"
                               "  17,18,19,1a,1b,1c,1d,1e,1f,20\r\n";
                break;
            }
        }
    }
    return text;
}

// One run in this process: start-up to the first preview, then a save of one sheet to PDF.
int RunOnce(const QString &Picture, const QString &Output, QElapsedTimer &SinceStart, int argc, char **argv)
{
    // As the program's own start does.
    TRegistry::ReadAhead();
    QApplication application(argc, argv);
    PrepareApplication();
    RunStartupSteps();
    double startMs = 0, saveMs = 0;
    {
        TFormPrint form(nullptr, {Picture});
        form.show();
        QCoreApplication::processEvents();
        // The start timer's work at once rather than a second later.
        form.TimerStart->stop();
        form.TimerStartTimer();
        startMs = double(SinceStart.nsecsElapsed()) / 1e6;

        SetSaveDialogAnswers({{Output, 1}});
        QTimer closer; // the save-complete notice asks what to open: nothing
        closer.setInterval(20);
        QObject::connect(&closer, &QTimer::timeout, [] {
            if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                modal->reject();
        });
        closer.start();
        QElapsedTimer save;
        save.start();
        form.SavePDFItemClick(form.findChild<QAction *>(QStringLiteral("SavePDFItem")));
        saveMs = double(save.nsecsElapsed()) / 1e6;
    }
    RunShutdownSteps();
    if (!QFile::exists(Output))
        return 1;
    std::printf("%.1f %.1f\n", startMs, saveMs);
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    QElapsedTimer sinceStart;
    sinceStart.start();
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    if (argc == 4 && QByteArray(argv[1]) == "--one")
        return RunOnce(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]), sinceStart, 1, argv);

    QCoreApplication application(argc, argv);
    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 7;
    QTemporaryDir home;
    // A 3000 x 2000 photo made from the shared camera photo.
    QImageReader reader(QStringLiteral(ORVO_BENCH_DIR "/photos/012mp-bus.jpg"));
    reader.setAutoTransform(true);
    const QString picture = home.path() + QStringLiteral("/photo.jpg");
    if (!reader.read().scaled(3000, 2000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(picture, "JPEG", 90)) {
        std::fprintf(stderr, "orvo_settings_bench: no picture\n");
        return 1;
    }

    struct TVariant
    {
        const char *Label;
        QByteArray Settings;
        std::vector<double> Start, Save;
    };
    TVariant variants[] = {{"empty settings file", QByteArray(), {}, {}},
                           {"20,000 foreign values", ForeignSettings(20000), {}, {}}};
    std::printf("%d runs each, one process per run, on the offscreen platform\n", runs);
    // The variants take turns, so a busy moment of the machine hits both.
    for (int run = 0; run < runs; ++run) {
        for (TVariant &v : variants) {
            const QString root = home.path() + QStringLiteral("/run");
            QDir(root).removeRecursively();
            QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
            for (const char *name : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME", "XDG_RUNTIME_DIR"}) {
                const QString folder = root + QLatin1Char('/') + QLatin1String(name);
                QDir().mkpath(folder);
                QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
                env.insert(QLatin1String(name), folder);
            }
            if (!v.Settings.isEmpty()) {
                QDir().mkpath(root + QStringLiteral("/XDG_CONFIG_HOME/Orvo Software"));
                QFile store(root + QStringLiteral("/XDG_CONFIG_HOME/Orvo Software/HKEY_CURRENT_USER.reg"));
                if (!store.open(QIODevice::WriteOnly) || store.write(v.Settings) != v.Settings.size())
                    return 1;
                // Written by an earlier session, not a moment ago.
                store.setFileTime(QDateTime::currentDateTime().addSecs(-3600), QFileDevice::FileModificationTime);
            }
            QProcess child;
            child.setProcessEnvironment(env);
            child.start(QCoreApplication::applicationFilePath(),
                        {QStringLiteral("--one"), picture, root + QStringLiteral("/out.pdf")});
            if (!child.waitForFinished(600000) || child.exitCode() != 0) {
                std::fprintf(stderr, "orvo_settings_bench: a run failed: %s\n", child.readAllStandardError().constData());
                return 1;
            }
            const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
            v.Start.push_back(figures.value(0).toDouble());
            v.Save.push_back(figures.value(1).toDouble());
        }
    }
    const double start0 = Median(variants[0].Start), save0 = Median(variants[0].Save);
    for (const TVariant &v : variants) {
        const double start = Median(v.Start), save = Median(v.Save);
        std::printf("%-24s start to first preview %7.1f ms (%+.1f %%)   save to notice %7.1f ms (%+.1f %%)\n", v.Label,
                    start, (start / start0 - 1) * 100, save, (save / save0 - 1) * 100);
    }
    const double startRatio = Median(variants[1].Start) / start0, saveRatio = Median(variants[1].Save) / save0;
    std::printf("target: within 10 %% of an empty file: start %s, save %s\n", startRatio <= 1.1 ? "met" : "MISSED",
                saveRatio <= 1.1 ? "met" : "MISSED");
    return 0;
}
