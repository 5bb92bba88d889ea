// Preloaded (LD_PRELOAD) into a program a test runs, with the open calls of OpenCounter.cpp:
// counts the opens of the files named in ORVO_COUNT_OPENS (one a line) and, as the program
// ends, appends "<opens>\t<file>" for each to the file named by ORVO_COUNT_OPENS_REPORT. A
// program may end through _Exit without running its destructors: the report is written there too.
#include "OpenCounter.h"

#include <QFile>

#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

namespace {

class TPreloadedCounter
{
public:
    TPreloadedCounter()
    {
        const char *files = std::getenv("ORVO_COUNT_OPENS");
        const char *report = std::getenv("ORVO_COUNT_OPENS_REPORT");
        if (!files || !report)
            return;
        FFiles = QString::fromLocal8Bit(files).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
        FReport = QFile::encodeName(QString::fromLocal8Bit(report));
        FCounter = std::make_unique<TOpenCounter>(FFiles);
    }
    ~TPreloadedCounter() { Report(); }
    // Once, however the program ends.
    void Report()
    {
        if (!FCounter || FReported)
            return;
        FReported = true;
        // Appended: a program this one starts reports as well.
        if (FILE *out = std::fopen(FReport.constData(), "a")) {
            for (const QString &file : FFiles)
                std::fprintf(out, "%d\t%s\n", FCounter->Opens(file), QFile::encodeName(file).constData());
            std::fclose(out);
        }
    }
    TPreloadedCounter(const TPreloadedCounter &) = delete;
    TPreloadedCounter &operator=(const TPreloadedCounter &) = delete;

private:
    QStringList FFiles;
    QByteArray FReport;
    std::unique_ptr<TOpenCounter> FCounter;
    bool FReported = false;
};

TPreloadedCounter Counter;

} // namespace

extern "C" void _Exit(int Status) noexcept
{
    Counter.Report();
    using TExit = void (*)(int);
    reinterpret_cast<TExit>(dlsym(RTLD_NEXT, "_Exit"))(Status);
    __builtin_unreachable();
}
