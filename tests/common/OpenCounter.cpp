#include "OpenCounter.h"

#include <QFile>

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <mutex>
#include <string>

#include <dlfcn.h>
#include <fcntl.h>

// Defined in the test program, these take the place of the C library's for every library the
// program loads (Qt's file engine, libtiff, ...): each open of the watched path is counted, then
// passed on to the real call.

namespace {

std::mutex WatchedMutex;
std::string Watched;
std::atomic<int> WatchedOpens{0};

void CountOpen(const char *Path)
{
    if (!Path)
        return;
    const std::lock_guard<std::mutex> lock(WatchedMutex);
    if (!Watched.empty() && Watched == Path)
        ++WatchedOpens;
}

template <typename F>
F Real(const char *Name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, Name));
}

int ModeOf(int Flags, va_list Args)
{
    return (Flags & O_CREAT) || (Flags & O_TMPFILE) == O_TMPFILE ? va_arg(Args, int) : 0;
}

} // namespace

extern "C" {
int open(const char *Path, int Flags, ...)
{
    va_list args;
    va_start(args, Flags);
    const int mode = ModeOf(Flags, args);
    va_end(args);
    CountOpen(Path);
    static const auto real = Real<int (*)(const char *, int, ...)>("open");
    return real(Path, Flags, mode);
}
int open64(const char *Path, int Flags, ...)
{
    va_list args;
    va_start(args, Flags);
    const int mode = ModeOf(Flags, args);
    va_end(args);
    CountOpen(Path);
    static const auto real = Real<int (*)(const char *, int, ...)>("open64");
    return real(Path, Flags, mode);
}
int openat(int Folder, const char *Path, int Flags, ...)
{
    va_list args;
    va_start(args, Flags);
    const int mode = ModeOf(Flags, args);
    va_end(args);
    CountOpen(Path);
    static const auto real = Real<int (*)(int, const char *, int, ...)>("openat");
    return real(Folder, Path, Flags, mode);
}
int openat64(int Folder, const char *Path, int Flags, ...)
{
    va_list args;
    va_start(args, Flags);
    const int mode = ModeOf(Flags, args);
    va_end(args);
    CountOpen(Path);
    static const auto real = Real<int (*)(int, const char *, int, ...)>("openat64");
    return real(Folder, Path, Flags, mode);
}
FILE *fopen(const char *Path, const char *Mode)
{
    CountOpen(Path);
    static const auto real = Real<FILE *(*)(const char *, const char *)>("fopen");
    return real(Path, Mode);
}
FILE *fopen64(const char *Path, const char *Mode)
{
    CountOpen(Path);
    static const auto real = Real<FILE *(*)(const char *, const char *)>("fopen64");
    return real(Path, Mode);
}
}

TOpenCounter::TOpenCounter(const QString &Path)
{
    const std::lock_guard<std::mutex> lock(WatchedMutex);
    Watched = QFile::encodeName(Path).toStdString();
    WatchedOpens = 0;
}

TOpenCounter::~TOpenCounter()
{
    const std::lock_guard<std::mutex> lock(WatchedMutex);
    Watched.clear();
}

int TOpenCounter::Opens() const
{
    return WatchedOpens;
}
