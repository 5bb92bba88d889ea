#include "imaging/decoders/DecodeContext.h"

#include <algorithm>

#include <sys/resource.h>

qint64 TDecodeContext::Budget() const
{
    // Under an address-space limit the libraries, the program and the picture share it: the
    // picture's buffers get at most half.
    rlimit limit{};
    if (getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        return std::min<qint64>(FBudget, qint64(limit.rlim_cur / 2));
    return FBudget;
}

bool TDecodeContext::Reserve(qint64 Bytes)
{
    if (Bytes < 0 || Bytes > Budget() - FReserved)
        return false;
    FReserved += Bytes;
    return true;
}

void TDecodeContext::Release(qint64 Bytes)
{
    FReserved = std::max<qint64>(0, FReserved - Bytes);
}

void TDecodeContext::Note(const QString &Text)
{
    // A library that complains once per row must not fill the memory with its complaints.
    const QString line = Text.simplified();
    if (line.isEmpty() || FNotes.size() >= 200 || FNotes.contains(line))
        return;
    FNotes.append(line.left(500));
}

namespace {
thread_local TDecodeContext *CurrentDecode = nullptr;
}

TDecodeScope::TDecodeScope(TDecodeContext &Context) : FPrevious(CurrentDecode)
{
    CurrentDecode = &Context;
}

TDecodeScope::~TDecodeScope()
{
    CurrentDecode = FPrevious;
}

TDecodeContext *TDecodeScope::Current()
{
    return CurrentDecode;
}

QImage AllocatePicture(TDecodeContext &Context, int Width, int Height, QImage::Format Format)
{
    if (Width < 1 || Height < 1)
        return {};
    const qint64 bytes = qint64(Width) * Height * 4;
    if (!Context.Reserve(bytes))
        return {};
    try {
        QImage image(Width, Height, Format);
        if (!image.isNull())
            return image;
    } catch (const std::bad_alloc &) {
    }
    Context.Release(bytes);
    return {};
}
