/*
 * Lets libtiff read a TIFF straight from memory: OpenTiffBytes gives TIFFClientOpenExt a small
 * cursor over the caller's bytes and callbacks that read, seek, report the size and map them,
 * while writes are refused. The open options send libtiff's errors into the caller's string,
 * keeping only the first, and drop its warnings. The cursor is heap-allocated; once the open
 * succeeds the handle owns it and CloseBytes frees it at TIFFClose.
 */
#include "imaging/TiffBytes.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

int KeepFirstError(TIFF *, void *User, const char *, const char *Format, va_list Args)
{
    auto *first = static_cast<QString *>(User);
    // Once the string holds text later errors are dropped; vsnprintf cuts a long message to 255
    // bytes.
    if (first && first->isEmpty()) {
        char text[256];
        std::vsnprintf(text, sizeof text, Format, Args);
        *first = QString::fromLocal8Bit(text).trimmed();
    }
    return 1;
}

int IgnoreWarning(TIFF *, void *, const char *, const char *, va_list)
{
    return 1;
}

// Where libtiff reads in the bytes; owned by the open handle, freed by its close.
struct TTiffBytes
{
    const uchar *Data = nullptr;
    qint64 Size = 0;
    qint64 At = 0;
};

tmsize_t ReadBytes(thandle_t Handle, void *Buffer, tmsize_t Count)
{
    auto *b = static_cast<TTiffBytes *>(Handle);
    // Copies at most what is left, and nothing at or past the end or for a negative Count.
    // Example: Size 100, At 90, Count 32 copies 10 bytes and leaves At at 100.
    const qint64 n = std::clamp<qint64>(b->Size - b->At, 0, std::max<qint64>(0, Count));
    if (n > 0)
        std::memcpy(Buffer, b->Data + b->At, size_t(n));
    b->At += n;
    return tmsize_t(n);
}

tmsize_t WriteNothing(thandle_t, void *, tmsize_t)
{
    return -1;
}

toff_t SeekBytes(thandle_t Handle, toff_t Offset, int Whence)
{
    auto *b = static_cast<TTiffBytes *>(Handle);
    const qint64 base = Whence == SEEK_CUR ? b->At : Whence == SEEK_END ? b->Size : 0;
    const qint64 to = base + qint64(Offset);
    // A position past the end is accepted and later reads there return 0 bytes; only one before
    // the start fails.
    if (to < 0)
        return toff_t(-1);
    b->At = to;
    return toff_t(to);
}

int CloseBytes(thandle_t Handle)
{
    delete static_cast<TTiffBytes *>(Handle);
    return 0;
}

toff_t SizeOfBytes(thandle_t Handle)
{
    return toff_t(static_cast<TTiffBytes *>(Handle)->Size);
}

int MapBytes(thandle_t Handle, void **Base, toff_t *Size)
{
    auto *b = static_cast<TTiffBytes *>(Handle);
    *Base = const_cast<uchar *>(b->Data);
    *Size = toff_t(b->Size);
    return 1;
}

void UnmapNothing(thandle_t, void *, toff_t)
{
}

} // namespace

TIFFOpenOptions *QuietTiffOptions(QString *FirstError)
{
    TIFFOpenOptions *options = TIFFOpenOptionsAlloc();
    if (options) {
        TIFFOpenOptionsSetErrorHandlerExtR(options, KeepFirstError, FirstError);
        TIFFOpenOptionsSetWarningHandlerExtR(options, IgnoreWarning, nullptr);
    }
    return options;
}

TIFF *OpenTiffBytes(const uchar *Data, qint64 Size, QString *FirstError)
{
    TIFFOpenOptions *options = QuietTiffOptions(FirstError);
    if (!options)
        return nullptr;
    // A null pointer or a non-positive size becomes zero bytes, so libtiff sees an empty file
    // rather than reading from Data.
    auto *bytes = new TTiffBytes{Data, Data && Size > 0 ? Size : 0, 0};
    TIFF *tiff = TIFFClientOpenExt("picture", "r", bytes, ReadBytes, WriteNothing, SeekBytes, CloseBytes, SizeOfBytes,
                                   MapBytes, UnmapNothing, options);
    TIFFOpenOptionsFree(options);
    // A failed open leaves the client's handle to the caller; a handle that opened frees it
    // when closed.
    if (!tiff)
        delete bytes;
    return tiff;
}
