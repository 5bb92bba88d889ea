/*
 * Counts opens of chosen files by defining open, open64, openat, openat64, fopen and fopen64 in
 * place of the C library's: each passes the call to the next definition found through
 * dlsym(RTLD_NEXT), then looks up the returned descriptor by device and inode in one global table.
 * TOpenCounter fills that table in Restart and empties it in its destructor, so the table belongs
 * to whichever counter set it last, and destroying any counter stops all counting. A mutex guards
 * the table against opens from other threads.
 */
#include "OpenCounter.h"

#include <QFile>

#include <array>
#include <cstdarg>
#include <cstdio>
#include <mutex>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>

// Defined in the test program (or a library preloaded into another), these take the place of
// the C library's for every library the program loads: each open of a watched file is counted,
// then passed on to the real call.

namespace {

// Plain arrays, set up before any constructor runs: libraries open files while they load.
struct TWatched
{
    dev_t Device = 0;
    ino_t Inode = 0;
    int Opens = 0;
};
constexpr size_t MaxWatched = 64;
std::mutex WatchedMutex;
std::array<TWatched, MaxWatched> Watched{};
size_t WatchedCount = 0;

// Failed opens and an empty table return before fstat; a file listed twice has both entries
// counted.
void CountOpen(int Fd)
{
    if (Fd < 0)
        return;
    const std::lock_guard<std::mutex> lock(WatchedMutex);
    if (WatchedCount == 0)
        return;
    struct stat s;
    if (fstat(Fd, &s) != 0)
        return;
    for (size_t i = 0; i < WatchedCount; ++i)
        if (Watched[i].Device == s.st_dev && Watched[i].Inode == s.st_ino)
            ++Watched[i].Opens;
}

template <typename F>
F Real(const char *Name)
{
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, Name));
}

int ModeOf(int Flags, va_list Args)
{
    // The mode argument exists only with O_CREAT or O_TMPFILE, so only then is it read; O_TMPFILE
    // is compared whole because it includes O_DIRECTORY's bit. Otherwise 0 is passed and the real
    // call ignores it.
    return (Flags & O_CREAT) || (Flags & O_TMPFILE) == O_TMPFILE ? va_arg(Args, int) : 0;
}

bool Identify(const QString &Path, TWatched &W)
{
    struct stat s;
    if (stat(QFile::encodeName(Path).constData(), &s) != 0)
        return false;
    W = {s.st_dev, s.st_ino, 0};
    return true;
}

} // namespace

extern "C" {
int open(const char *Path, int Flags, ...)
{
    va_list args;
    va_start(args, Flags);
    const int mode = ModeOf(Flags, args);
    va_end(args);
    // Looked up once, on the first call, as the next definition after this one.
    static const auto real = Real<int (*)(const char *, int, ...)>("open");
    const int fd = real(Path, Flags, mode);
    CountOpen(fd);
    return fd;
}
int open64(const char *Path, int Flags, ...)
{
    va_list args;
    va_start(args, Flags);
    const int mode = ModeOf(Flags, args);
    va_end(args);
    static const auto real = Real<int (*)(const char *, int, ...)>("open64");
    const int fd = real(Path, Flags, mode);
    CountOpen(fd);
    return fd;
}
int openat(int Folder, const char *Path, int Flags, ...)
{
    va_list args;
    va_start(args, Flags);
    const int mode = ModeOf(Flags, args);
    va_end(args);
    static const auto real = Real<int (*)(int, const char *, int, ...)>("openat");
    const int fd = real(Folder, Path, Flags, mode);
    CountOpen(fd);
    return fd;
}
int openat64(int Folder, const char *Path, int Flags, ...)
{
    va_list args;
    va_start(args, Flags);
    const int mode = ModeOf(Flags, args);
    va_end(args);
    static const auto real = Real<int (*)(int, const char *, int, ...)>("openat64");
    const int fd = real(Folder, Path, Flags, mode);
    CountOpen(fd);
    return fd;
}
FILE *fopen(const char *Path, const char *Mode)
{
    static const auto real = Real<FILE *(*)(const char *, const char *)>("fopen");
    FILE *f = real(Path, Mode);
    if (f)
        CountOpen(fileno(f));
    return f;
}
FILE *fopen64(const char *Path, const char *Mode)
{
    static const auto real = Real<FILE *(*)(const char *, const char *)>("fopen64");
    FILE *f = real(Path, Mode);
    if (f)
        CountOpen(fileno(f));
    return f;
}
}

TOpenCounter::TOpenCounter(const QString &Path) : TOpenCounter(QStringList{Path})
{
}

TOpenCounter::TOpenCounter(const QStringList &Paths) : FPaths(Paths)
{
    Restart();
}

TOpenCounter::~TOpenCounter()
{
    const std::lock_guard<std::mutex> lock(WatchedMutex);
    WatchedCount = 0;
}

void TOpenCounter::Restart()
{
    // The new table is built unlocked and swapped in under the lock with all counts at zero; paths
    // that do not exist, and any past the 64th, are not watched.
    std::array<TWatched, MaxWatched> known{};
    size_t count = 0;
    for (const QString &path : FPaths)
        if (count < MaxWatched && Identify(path, known[count]))
            ++count;
    const std::lock_guard<std::mutex> lock(WatchedMutex);
    Watched = known;
    WatchedCount = count;
}

int TOpenCounter::Opens() const
{
    return FPaths.isEmpty() ? 0 : Opens(FPaths.first());
}

int TOpenCounter::Opens(const QString &Path) const
{
    // The path is identified anew, so another spelling of the same file finds its count, and a
    // path that no longer exists gives 0.
    TWatched file;
    if (!Identify(Path, file))
        return 0;
    const std::lock_guard<std::mutex> lock(WatchedMutex);
    for (size_t i = 0; i < WatchedCount; ++i)
        if (Watched[i].Device == file.Device && Watched[i].Inode == file.Inode)
            return Watched[i].Opens;
    return 0;
}
