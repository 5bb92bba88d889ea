#include "imaging/decoders/DecoderModule.h"

#include <QFileInfo>
#include <QStringList>

#include <atomic>
#include <mutex>

#ifndef ORVO_DECODERS_BUILT_IN
#include "DecoderModuleStamp.h"

#include <cstring>
#include <dlfcn.h>
#include <sys/mman.h>
#include <sys/resource.h>
#endif

namespace {

// How one attempt to load the module ended.
struct TAttempt
{
    const TDecoderModule *Table = nullptr;
    QString Failure;
    bool NoMemory = false; // the memory ran out, or would have, while it was loaded
};

#ifdef ORVO_DECODERS_BUILT_IN

// A build that links the module's code into its programs (the fuzz tree) has nothing to load.
TAttempt Load()
{
    TAttempt attempt;
    attempt.Table = OrvoPictureDecoderModule();
    return attempt;
}

#else

// The folder of the running program, with a trailing separator; empty when it cannot be told.
QString ProgramFolder()
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString path = self.canonicalFilePath();
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath() + QLatin1Char('/');
}

// Under a limit on the address space (ulimit -v) the module is loaded only with room left for
// its libraries and what their start-up code allocates (46 MB together): GDCM builds its
// dictionary as it is loaded, and an allocation that fails there ends the program, since nothing
// can catch it inside the loader. Short of that room the picture has no memory to load in.
constexpr size_t RoomToLoadBytes = size_t(64) << 20;

bool RoomToLoad()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY)
        return true;
    void *room = mmap(nullptr, RoomToLoadBytes, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (room == MAP_FAILED)
        return false;
    munmap(room, RoomToLoadBytes);
    return true;
}

TAttempt Load()
{
    TAttempt attempt;
    if (!RoomToLoad()) {
        attempt.Failure = QStringLiteral("less than %1 MB of address space left to load it").arg(RoomToLoadBytes >> 20);
        attempt.NoMemory = true;
        return attempt;
    }
    const QString folder = ProgramFolder();
    if (folder.isEmpty()) {
        attempt.Failure = QStringLiteral("the program's own folder cannot be found");
        return attempt;
    }
    const QString file = QStringLiteral(ORVO_DECODER_MODULE_FILE);
    QStringList tried;
    for (const QString &path : {folder + file, folder + QStringLiteral("../lib/orvoprint/") + file}) {
        const QString clean = QFileInfo(path).absoluteFilePath();
        if (!QFileInfo(clean).isFile()) {
            tried << clean + QStringLiteral(": not found");
            continue;
        }
        // Never closed: the pictures it opens keep code of it.
        void *handle = dlopen(QFile::encodeName(clean).constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            const QString why = QString::fromLocal8Bit(dlerror());
            // Mapping its libraries is where a limit on the address space stops it.
            if (why.contains(QLatin1String("allocate memory")) || why.contains(QLatin1String("map segment")))
                attempt.NoMemory = true;
            tried << why;
            continue;
        }
        using TEntry = const TDecoderModule *(*)();
        const auto entry = reinterpret_cast<TEntry>(dlsym(handle, ORVO_DECODER_MODULE_ENTRY));
        const TDecoderModule *table = entry ? entry() : nullptr;
        if (!table || table->Version != DecoderModuleVersion || std::strcmp(table->Stamp, ORVO_DECODER_MODULE_STAMP) != 0) {
            tried << clean + QStringLiteral(": of another build of the program");
            continue;
        }
        attempt.Table = table;
        return attempt;
    }
    attempt.Failure = tried.join(QStringLiteral("; "));
    return attempt;
}

#endif

// Loaded once; an attempt that failed is made again by the next picture of those kinds (the
// memory may be there then, or the module installed).
std::atomic<const TDecoderModule *> LoadedTable{nullptr};
std::mutex AttemptLock;
TAttempt LastAttempt;

} // namespace

const TDecoderModule *DecoderModule()
{
    if (const TDecoderModule *table = LoadedTable.load(std::memory_order_acquire))
        return table;
    const std::lock_guard<std::mutex> lock(AttemptLock);
    if (!LoadedTable.load(std::memory_order_relaxed)) {
        LastAttempt = Load();
        LoadedTable.store(LastAttempt.Table, std::memory_order_release);
    }
    return LoadedTable.load(std::memory_order_relaxed);
}

TPictureInfo DecoderModuleMissing(const QString &Kind)
{
    TAttempt last;
    {
        const std::lock_guard<std::mutex> lock(AttemptLock);
        last = LastAttempt;
    }
    if (last.NoMemory)
        return InfoFailure(TDecodeFailure::NoMemory, NoMemoryText(), last.Failure);
    return InfoFailure(TDecodeFailure::Unsupported,
                       UnsupportedText(Kind) + QStringLiteral(" (its decoders, %1, cannot be loaded)").arg(QStringLiteral(ORVO_DECODER_MODULE_FILE)),
                       last.Failure);
}
