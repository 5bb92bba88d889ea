// How long the print dialog stops answering while its picture loads (see README.md). On the
// offscreen platform, with per-user folders of its own, the dialog is shown and its start timer's
// load runs on PICTURE; a timer due on every turn of the event loop notes the longest time
// between two turns. Printed per run: the longest wait, the turns taken, the time to the first
// preview, and the picture's size as laid out. The wait is measured to the millisecond.
//   orvo_load_freeze_bench PICTURE [RUNS]
#include "BenchFolders.h"
#include "app/AppSteps.h"
#include "print_dialog/DlgPrint.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double Ms(qint64 Nanoseconds)
{
    return double(Nanoseconds) / 1e6;
}

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0 : Values[Values.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    UseBenchFolders(home);
    QApplication application(argc, argv);
    PrepareApplication();
    RunStartupSteps();
    if (argc < 2) {
        std::fprintf(stderr, "usage: orvo_load_freeze_bench PICTURE [RUNS]\n");
        return 2;
    }
    const QString picture = QString::fromLocal8Bit(argv[1]);
    const int runs = argc > 2 ? std::max(1, QString::fromLocal8Bit(argv[2]).toInt()) : 3;
    std::printf("%s, %lld bytes, %d runs\n", qPrintable(QFileInfo(picture).fileName()),
                static_cast<long long>(QFileInfo(picture).size()), runs);

    std::vector<double> waits, totals;
    for (int run = 0; run < runs; ++run) {
        TFormPrint form(nullptr, {picture});
        form.show();
        QCoreApplication::processEvents();
        form.TimerStart->stop();
        QElapsedTimer clock;
        qint64 lastTurn = 0, longestWait = 0, turns = 0;
        // Due every millisecond: the time between two of its calls is how long the loop did not
        // turn (a timer due at once on every turn would keep a core busy and slow the load down).
        QTimer ticker;
        ticker.setTimerType(Qt::PreciseTimer);
        ticker.setInterval(1);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 now = clock.nsecsElapsed();
            longestWait = std::max(longestWait, now - lastTurn);
            lastTurn = now;
            ++turns;
        });
        ticker.start();
        clock.start();
        // As the start timer calls it: load, printer and settings, two previews.
        form.TimerStartTimer();
        const qint64 total = clock.nsecsElapsed();
        longestWait = std::max(longestWait, total - lastTurn);
        ticker.stop();
        waits.push_back(Ms(longestWait));
        totals.push_back(Ms(total));
        std::printf("run %d: longest wait %.0f ms, %lld turns, first preview after %.0f ms, picture %d x %d%s\n",
                    run + 1, Ms(longestWait), static_cast<long long>(turns), Ms(total), form.OriginalWidth,
                    form.OriginalHeight, form.PictureError().isEmpty() ? "" : " (not read)");
    }
    std::printf("median: longest wait %.0f ms, first preview after %.0f ms\n", Median(waits), Median(totals));
    RunShutdownSteps();
    return 0;
}
