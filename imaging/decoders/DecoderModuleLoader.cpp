#include "imaging/decoders/DecoderModule.h"

#include <QFileInfo>
#include <QStringList>

#ifndef ORVO_DECODERS_BUILT_IN
#include <dlfcn.h>
#endif

namespace {

struct TLoaded
{
    const TDecoderModule *Table = nullptr;
    QString Failure;
};

#ifdef ORVO_DECODERS_BUILT_IN

// A build that links the module's code into its programs (the fuzz tree) has nothing to load.
TLoaded Load()
{
    return {OrvoPictureDecoderModule(), QString()};
}

#else

// The folder of the running program, with a trailing separator; empty when it cannot be told.
QString ProgramFolder()
{
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    const QString path = self.canonicalFilePath();
    return path.isEmpty() ? QString() : QFileInfo(path).absolutePath() + QLatin1Char('/');
}

TLoaded Load()
{
    const QString folder = ProgramFolder();
    if (folder.isEmpty())
        return {nullptr, QStringLiteral("the program's own folder cannot be found")};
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
            tried << QString::fromLocal8Bit(dlerror());
            continue;
        }
        using TEntry = const TDecoderModule *(*)();
        const auto entry = reinterpret_cast<TEntry>(dlsym(handle, ORVO_DECODER_MODULE_ENTRY));
        const TDecoderModule *table = entry ? entry() : nullptr;
        if (!table || table->Version != DecoderModuleVersion) {
            tried << clean + QStringLiteral(": of another build of the program");
            continue;
        }
        return {table, QString()};
    }
    return {nullptr, tried.join(QStringLiteral("; "))};
}

#endif

const TLoaded &Loaded()
{
    static const TLoaded loaded = Load();
    return loaded;
}

} // namespace

const TDecoderModule *DecoderModule()
{
    return Loaded().Table;
}

QString DecoderModuleFailure()
{
    return Loaded().Failure;
}

TPictureInfo DecoderModuleMissing(const QString &Kind)
{
    return InfoFailure(TDecodeFailure::Unsupported,
                       UnsupportedText(Kind) + QStringLiteral(" (its decoders, %1, cannot be loaded)").arg(QStringLiteral(ORVO_DECODER_MODULE_FILE)),
                       DecoderModuleFailure());
}
