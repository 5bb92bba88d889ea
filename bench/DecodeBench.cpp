// Times LoadPictureToBitmap32 on picture files, in full and at the size the copies of a layout
// need (the size wish the export command and the print dialog pass), and prints the median.
// Usage: orvo_decode_bench RUNS COPIES DPI FILE...
//   COPIES: copies on A4 at DPI, placement fill (1: one copy fills the sheet; 4: a 2 x 2 grid)
#include "imaging/OrvoImageUtils.h"
#include "layout/DrawPagesJob.h"
#include "layout/JobRequest.h"
#include "layout/SheetLayout.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QGuiApplication>

#include <algorithm>
#include <cstdio>

#include <sys/resource.h>
#include <time.h>
#include <thread>
#include <vector>

namespace {

TPageFormat A4()
{
    TPageFormat f;
    f.FormatName = QStringLiteral("A4");
    f.PageUnits = puMm;
    f.PageWidth = 210;
    f.PageHeight = 297;
    return f;
}

// Median milliseconds of Runs loads, and the size the last one gave.
double MedianMs(int Runs, const QString &File, const TPictureSizeHint &Hint, QSize *Size)
{
    std::vector<double> times;
    for (int i = 0; i < Runs; ++i) {
        TBitmap32 b;
        QElapsedTimer t;
        t.start();
        const QString error = LoadPictureToBitmap32(&b, File, Hint);
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        if (!error.isEmpty()) {
            std::fprintf(stderr, "%s: %s\n", qPrintable(File), qPrintable(error));
            return -1;
        }
        *Size = QSize(b.Width(), b.Height());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Processor time this process has used, in milliseconds (all its threads).
double CpuMs()
{
    rusage use{};
    getrusage(RUSAGE_SELF, &use);
    return (double(use.ru_utime.tv_sec + use.ru_stime.tv_sec) * 1e3) + double(use.ru_utime.tv_usec + use.ru_stime.tv_usec) / 1e3;
}

// Median milliseconds of loading File twice in full: one load after the other when Parallel is
// false, else on two threads at once. Cores is set to the processor time those loads had over
// their wall time: the cores the process actually got. On a machine busy with other work it
// stays far below the machine's cores whatever the loads do, and no ratio means anything then.
double TwiceMs(int Runs, const QString &File, bool Parallel, double *Cores)
{
    std::vector<double> times;
    double cpu = 0, wall = 0;
    for (int i = 0; i < Runs; ++i) {
        TBitmap32 a, b;
        QElapsedTimer t;
        const double cpuBefore = CpuMs();
        t.start();
        if (Parallel) {
            std::thread other([&] { LoadPictureToBitmap32(&b, File); });
            LoadPictureToBitmap32(&a, File);
            other.join();
        } else {
            LoadPictureToBitmap32(&a, File);
            LoadPictureToBitmap32(&b, File);
        }
        times.push_back(double(t.nsecsElapsed()) / 1e6);
        wall += times.back();
        cpu += CpuMs() - cpuBefore;
    }
    *Cores = wall > 0 ? cpu / wall : 0;
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

// Processor time of the calling thread alone, in milliseconds.
double ThreadCpuMs()
{
    timespec t{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
    return double(t.tv_sec) * 1e3 + double(t.tv_nsec) / 1e6;
}

// Where the processor time of one load in full goes (medians of Runs): the loading thread's own
// (parsing, our conversions, the parts a library does not spread) and the library's helper
// threads' (the rest of the process's). Unlike wall times these do not depend on the other work
// of the machine.
void LoadThreads(int Runs, const QString &File, double *Own, double *Helpers)
{
    std::vector<double> own, helpers;
    for (int i = 0; i < Runs; ++i) {
        TBitmap32 b;
        const double processBefore = CpuMs(), threadBefore = ThreadCpuMs();
        LoadPictureToBitmap32(&b, File);
        const double thread = ThreadCpuMs() - threadBefore;
        own.push_back(thread);
        helpers.push_back(std::max(0.0, CpuMs() - processBefore - thread));
    }
    std::sort(own.begin(), own.end());
    std::sort(helpers.begin(), helpers.end());
    *Own = own[own.size() / 2];
    *Helpers = helpers[helpers.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 5) {
        std::fprintf(stderr, "usage: orvo_decode_bench RUNS COPIES DPI FILE...\n");
        return 2;
    }
    const int runs = std::max(1, args[1].toInt());
    const int copies = std::max(1, args[2].toInt());
    const int dpi = args[3].toInt();
    std::printf("%-28s %12s %10s %14s %10s %8s\n", "file", "full size", "full ms", "reduced size", "reduced ms", "ratio");
    for (int i = 4; i < args.size(); ++i) {
        const QString file = args[i];
        const QSize header = UprightPictureFileSize(file);
        TJobRequest request;
        request.Format = A4();
        request.Dpi = dpi;
        request.Copies = copies;
        request.Placement = TPlacement::Fill;
        const TLayoutSettings settings = MakeLayoutSettings(request, header.width(), header.height());
        const TPictureSizeHint need = PictureSizeForCopies(ComputeSheetGeometry(settings), header.width(), header.height());
        QSize fullSize, reducedSize;
        const double full = MedianMs(runs, file, TPictureSizeHint{}, &fullSize);
        const double reduced = MedianMs(runs, file, need, &reducedSize);
        std::printf("%-28s %12s %10.0f %14s %10.0f %8.2f   (copies need at least %d x %d)\n",
                    qPrintable(QFileInfo(file).fileName()),
                    qPrintable(QStringLiteral("%1x%2").arg(fullSize.width()).arg(fullSize.height())), full,
                    qPrintable(QStringLiteral("%1x%2").arg(reducedSize.width()).arg(reducedSize.height())), reduced,
                    full > 0 ? reduced / full : 0.0, need.Width, need.Height);
    }
    // Loads on two threads do not wait for each other: two at once take well under twice one.
    // Beside each time, the cores the process got meanwhile (processor time over wall time).
    std::printf("\n%-28s %14s %6s %14s %6s %8s\n", "file, loaded twice in full", "one by one ms", "cores", "two threads ms",
                "cores", "ratio");
    for (int i = 4; i < args.size(); ++i) {
        double serialCores = 0, parallelCores = 0;
        const double serial = TwiceMs(runs, args[i], false, &serialCores);
        const double parallel = TwiceMs(runs, args[i], true, &parallelCores);
        std::printf("%-28s %14.0f %6.2f %14.0f %6.2f %8.2f\n", qPrintable(QFileInfo(args[i]).fileName()), serial, serialCores,
                    parallel, parallelCores, parallel > 0 ? serial / parallel : 0.0);
    }
    // A load's own thread works alone while its helpers wait, and the helpers' work spreads over
    // the cores: one load after the other take at best 2 x (own + helpers / cores), two at once
    // at best 2 x (own + helpers) / cores (all cores busy), and no less than one load alone. The
    // ratio of the two is the best two threads can do whatever the machine's load.
    const int cores = std::max(1, int(std::thread::hardware_concurrency()));
    std::printf("\n%-28s %10s %12s %14s   (%d cores)\n", "file, one load in full", "own cpu ms", "helpers ms",
                "best ratio", cores);
    for (int i = 4; i < args.size(); ++i) {
        double own = 0, helpers = 0;
        LoadThreads(runs, args[i], &own, &helpers);
        const double serial = 2 * (own + helpers / cores);
        const double parallel = std::max(2 * (own + helpers) / cores, own + helpers / cores);
        std::printf("%-28s %10.0f %12.0f %14.2f\n", qPrintable(QFileInfo(args[i]).fileName()), own, helpers,
                    parallel > 0 ? serial / parallel : 0.0);
    }
    return 0;
}
