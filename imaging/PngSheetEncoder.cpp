#include "imaging/PngSheetEncoder.h"

#include "support/Geometry.h"
#include "imaging/PredictedZlib.h"

#include <isa-l/crc.h>
#include <zlib.h>

#include <cstring>

namespace {

// Image data goes out in chunks of this size: large enough that chunk headers cost nothing,
// small enough to keep one in memory.
constexpr int IdatBytes = 256 * 1024;
// Fast beats small for a sheet: level 1 takes half the time of the default level for a file a
// few per cent larger.
constexpr int SheetLevel = 1;

void PutUint32(uchar *Out, quint32 Value)
{
    Out[0] = uchar(Value >> 24);
    Out[1] = uchar(Value >> 16);
    Out[2] = uchar(Value >> 8);
    Out[3] = uchar(Value);
}

bool WriteAll(QIODevice &Device, const char *Data, qint64 Size)
{
    return Size == 0 || Device.write(Data, Size) == Size;
}

bool WriteChunk(QIODevice &Device, const char Type[4], const uchar *Data, qint64 Size)
{
    uchar head[8];
    PutUint32(head, quint32(Size));
    std::memcpy(head + 4, Type, 4);
    // ISA-L's CRC-32 is zlib's (the reflected IEEE polynomial, started from 0), several times as
    // fast on the image data; the chunks are checked here, on the thread that writes them.
    uint32_t crc = crc32_gzip_refl(0, head + 4, 4);
    if (Size > 0)
        crc = crc32_gzip_refl(crc, Data, uint64_t(Size));
    uchar tail[4];
    PutUint32(tail, quint32(crc));
    return WriteAll(Device, reinterpret_cast<const char *>(head), 8)
           && WriteAll(Device, reinterpret_cast<const char *>(Data), Size)
           && WriteAll(Device, reinterpret_cast<const char *>(tail), 4);
}

} // namespace

QByteArray PngProfileName(const QString &Description)
{
    QByteArray name;
    for (const QChar c : Description) {
        const char16_t u = c.unicode();
        const bool printable = (u >= 0x21 && u <= 0x7E) || (u >= 0xA1 && u <= 0xFF);
        if (printable) {
            name.append(char(uchar(u)));
        } else if (u == 0x20 || u == 0xA0 || u == 0x09) {
            // Blanks of any kind become one space, and only between words.
            if (!name.isEmpty() && !name.endsWith(' '))
                name.append(' ');
        }
        // Other characters (outside Latin-1, control characters) cannot be written: dropped.
    }
    name.truncate(79);
    while (name.endsWith(' '))
        name.chop(1);
    return name.isEmpty() ? QByteArrayLiteral("ICC profile") : name;
}

struct TPngSheetEncoder::TState
{
    QIODevice *Device = nullptr;
    TJobError *Error = nullptr;
    QByteArray Idat;
    bool DeviceFailed = false;
    TPredictedZlibWriter Stream;
};

TPngSheetEncoder::TPngSheetEncoder() = default;
TPngSheetEncoder::~TPngSheetEncoder() = default;

bool TPngSheetEncoder::Begin(QIODevice &Device, int Width, int Height, bool Alpha, int Dpi,
                             const TColorProfile &Profile, TJobError *Error)
{
    if (Width <= 0 || Height <= 0) {
        *Error = TJobError::Of(TJobErrorKind::NoPixels);
        return false;
    }
    FState = std::make_unique<TState>();
    FState->Device = &Device;
    FState->Error = Error;

    static const uchar signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (!WriteAll(Device, reinterpret_cast<const char *>(signature), 8))
        return false;

    uchar ihdr[13];
    PutUint32(ihdr, quint32(Width));
    PutUint32(ihdr + 4, quint32(Height));
    ihdr[8] = 8;              // bits per sample
    ihdr[9] = Alpha ? 6 : 2;  // RGBA or RGB
    ihdr[10] = 0;             // deflate
    ihdr[11] = 0;             // the five row filters
    ihdr[12] = 0;             // not interlaced
    if (!WriteChunk(Device, "IHDR", ihdr, 13))
        return false;

    if (!Profile.IsDefaultSrgb()) {
        const QByteArray &icc = Profile.Icc();
        QByteArray chunk = PngProfileName(Profile.Description());
        chunk.append('\0');
        chunk.append('\0'); // compressed with deflate
        uLongf packedSize = compressBound(uLong(icc.size()));
        const qsizetype head = chunk.size();
        chunk.resize(head + qsizetype(packedSize));
        if (compress2(reinterpret_cast<Bytef *>(chunk.data() + head), &packedSize,
                      reinterpret_cast<const Bytef *>(icc.constData()), uLong(icc.size()), Z_BEST_COMPRESSION)
            != Z_OK) {
            *Error = TJobError::Of(TJobErrorKind::ProfileNotCompressed);
            return false;
        }
        chunk.resize(head + qsizetype(packedSize));
        if (!WriteChunk(Device, "iCCP", reinterpret_cast<const uchar *>(chunk.constData()), chunk.size()))
            return false;
    }

    uchar phys[9];
    const quint32 dpm = quint32(RoundHalfEven(Dpi * (1.0 / 0.0254)));
    PutUint32(phys, dpm);
    PutUint32(phys + 4, dpm);
    phys[8] = 1; // pixels per metre
    if (!WriteChunk(Device, "pHYs", phys, 9))
        return false;

    FState->Idat.reserve(IdatBytes);
    TState *st = FState.get();
    return Stream(st->Stream.Begin(Width, Height, Alpha ? TSampleLayout::Rgba : TSampleLayout::Rgb, SheetLevel,
                                   [st](const uchar *Data, qint64 Size) {
                                       while (Size > 0) {
                                           const qint64 take = std::min<qint64>(Size, IdatBytes - st->Idat.size());
                                           st->Idat.append(reinterpret_cast<const char *>(Data), take);
                                           Data += take;
                                           Size -= take;
                                           if (st->Idat.size() == IdatBytes) {
                                               if (!WriteChunk(*st->Device, "IDAT",
                                                               reinterpret_cast<const uchar *>(st->Idat.constData()),
                                                               st->Idat.size())) {
                                                   st->DeviceFailed = true;
                                                   return false;
                                               }
                                               st->Idat.resize(0); // keeps its room for the next chunk
                                           }
                                       }
                                       return true;
                                   }));
}

// A stream step that failed: the device knows why when it refused, else the data could not be
// compressed.
bool TPngSheetEncoder::Stream(bool Ok)
{
    if (Ok)
        return true;
    if (!FState->DeviceFailed)
        *FState->Error = TJobError::Of(TJobErrorKind::DataNotCompressed);
    return false;
}

bool TPngSheetEncoder::AddRows(const QImage &Rows)
{
    return FState && Stream(FState->Stream.AddRows(Rows));
}

bool TPngSheetEncoder::Finish()
{
    if (!FState)
        return false;
    if (!FState->Stream.Complete()) {
        *FState->Error = TJobError::Of(TJobErrorKind::RowsMissing);
        return false;
    }
    QIODevice &device = *FState->Device;
    const QByteArray &idat = FState->Idat;
    if (!idat.isEmpty() && !WriteChunk(device, "IDAT", reinterpret_cast<const uchar *>(idat.constData()), idat.size()))
        return false;
    return WriteChunk(device, "IEND", nullptr, 0);
}

bool EncodePngSheet(QIODevice &Device, const QImage &Image, int Dpi, const TColorProfile &Profile, QString *Error)
{
    if (Image.isNull() || Image.width() <= 0 || Image.height() <= 0) {
        *Error = QStringLiteral("The sheet has no pixels");
        return false;
    }
    TPngSheetEncoder encoder;
    TJobError error;
    const bool ok = encoder.Begin(Device, Image.width(), Image.height(), Image.hasAlphaChannel(), Dpi, Profile, &error)
                    && encoder.AddRows(Image) && encoder.Finish();
    *Error = JobErrorInEnglish(error);
    return ok;
}
