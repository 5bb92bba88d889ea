#include "imaging/TiffPageEncoder.h"

#include "imaging/OutputFile.h"
#include "imaging/ParallelBands.h"
#include "imaging/TiffLzw.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <memory>

#include <unistd.h>

namespace {

// Large enough that LZW works on long runs, small enough that a strip is cheap to hold: about
// a megabyte of RGB per strip.
uint32_t RowsPerStripFor(int Width, int Channels)
{
    const qint64 rowBytes = qint64(Width) * Channels;
    const qint64 rows = rowBytes > 0 ? (qint64(1) << 20) / rowBytes : 1;
    return static_cast<uint32_t>(std::clamp<qint64>(rows, 1, 65535));
}

// Field types and tags of the directories we write.
enum : uint16_t { tShort = 3, tLong = 4, tRational = 5, tAscii = 2, tUndefined = 7, tLong8 = 16 };
enum : uint16_t {
    NewSubfileType = 254, ImageWidth = 256, ImageLength = 257, BitsPerSample = 258, Compression = 259,
    Photometric = 262, StripOffsets = 273, Orientation = 274, SamplesPerPixel = 277, RowsPerStrip = 278,
    StripByteCounts = 279, XResolution = 282, YResolution = 283, PlanarConfig = 284, ResolutionUnit = 296,
    PageNumber = 297, Software = 305, Predictor = 317, ExtraSamples = 338, IccProfile = 34675,
};

// One directory entry: its values already in the file's byte order (little-endian).
struct TEntry
{
    uint16_t Tag;
    uint16_t Type;
    uint64_t Count;
    QByteArray Values;
};

template <typename T>
void Append(QByteArray &Out, T Value)
{
    const T le = qToLittleEndian(Value);
    Out.append(reinterpret_cast<const char *>(&le), sizeof le);
}

QByteArray Shorts(std::initializer_list<uint16_t> Values)
{
    QByteArray out;
    for (const uint16_t v : Values)
        Append(out, v);
    return out;
}

TEntry Short(uint16_t Tag, uint16_t Value)
{
    return {Tag, tShort, 1, Shorts({Value})};
}

TEntry Long(uint16_t Tag, uint32_t Value)
{
    QByteArray out;
    Append(out, Value);
    return {Tag, tLong, 1, out};
}

TEntry Rational(uint16_t Tag, uint32_t Numerator)
{
    QByteArray out;
    Append(out, Numerator);
    Append(out, uint32_t(1));
    return {Tag, tRational, 1, out};
}

TEntry Offsets(uint16_t Tag, const std::vector<uint64_t> &Values, bool Big)
{
    QByteArray out;
    for (const uint64_t v : Values) {
        if (Big)
            Append(out, v);
        else
            Append(out, uint32_t(v));
    }
    return {Tag, Big ? tLong8 : tLong, Values.size(), out};
}

} // namespace

bool TTiffPageEncoder::NotOpen()
{
    return Fail(TEncoderFailure::Refused, TJobErrorKind::TiffNotOpen);
}

bool TTiffPageEncoder::WriteFailed()
{
    const TJobError reason = FFile && FFile->Device().Failed() ? TJobError::OfSystem(FFile->Device().FailedErrno())
                                                               : TJobError::Of(TJobErrorKind::FileNotWritten);
    FFile = nullptr;
    return Fail(TEncoderFailure::Write, reason);
}

bool TTiffPageEncoder::Write(const QByteArray &Data)
{
    if (FFile->Device().write(Data) != Data.size())
        return false;
    FOffset += uint64_t(Data.size());
    return true;
}

// Values and directories start on even offsets, as TIFF asks.
bool TTiffPageEncoder::Pad()
{
    return FOffset % 2 == 0 || Write(QByteArray(1, '\0'));
}

bool TTiffPageEncoder::BeginFile(TOutputFile &File, const TSheetJobInfo &Info)
{
    FFile = &File;
    FInfo = Info;
    FPages = 0;
    FStrips = {};
    FOffset = 0;
    // Classic TIFF addresses 4 GB; a job whose uncompressed sheets could pass that gets BigTIFF.
    const double rawBytes = double(Info.SheetCount) * Info.SheetWidth * Info.SheetHeight * 4.0;
    FBig = rawBytes > 3.5e9;
    QByteArray header("II");
    if (FBig) {
        Append(header, uint16_t(43));
        Append(header, uint16_t(8));
        Append(header, uint16_t(0));
        FNextLinkAt = 8;
        Append(header, uint64_t(0));
    } else {
        Append(header, uint16_t(42));
        FNextLinkAt = 4;
        Append(header, uint32_t(0));
    }
    return Write(header) ? true : WriteFailed();
}

bool TTiffPageEncoder::WriteStrips(const std::vector<const uint32_t *> &Rows, bool Final)
{
    const int width = FStrips.Width;
    const int channels = FStrips.Alpha ? 4 : 3;
    const size_t rowBytes = size_t(width) * size_t(channels);
    const uint32_t perStrip = FStrips.RowsPerStrip;
    const uint32_t rows = uint32_t(Rows.size());
    const uint32_t strips = Final ? (rows + perStrip - 1) / perStrip : rows / perStrip;

    // Strips are packed, differenced and compressed on every core, a batch at a time, and
    // written in order; a batch bounds the compressed data held.
    const uint32_t batch = WorkerCount() * 4;
    std::vector<std::vector<uint8_t>> compressed(batch);
    for (uint32_t first = 0; first < strips; first += batch) {
        const uint32_t count = std::min(strips - first, batch);
        ForEachBand(int(count), [&](int index) {
            const uint32_t s = first + uint32_t(index);
            const uint32_t y0 = s * perStrip;
            const uint32_t n = std::min(perStrip, rows - y0);
            const size_t stripBytes = rowBytes * n;
            const auto strip = std::make_unique_for_overwrite<uint8_t[]>(stripBytes);
            for (uint32_t y = 0; y < n; ++y)
                TiffDifferencedRow(Rows[y0 + y], width, channels, strip.get() + y * rowBytes);
            TiffLzwEncode(strip.get(), stripBytes, compressed[size_t(index)]);
        });
        for (uint32_t i = 0; i < count; ++i) {
            const std::vector<uint8_t> &data = compressed[i];
            FStrips.Offsets.push_back(FOffset);
            FStrips.Sizes.push_back(data.size());
            if (!Write(QByteArray::fromRawData(reinterpret_cast<const char *>(data.data()), qsizetype(data.size()))))
                return false;
        }
    }
    return true;
}

// The directory of the page whose strips FStrips describes, linked from the directory before.
bool TTiffPageEncoder::WriteDirectory()
{
    const TStrips &s = FStrips;
    const uint16_t samples = s.Alpha ? 4 : 3;
    // Page numbers are 16-bit; the total is left unknown (0) when it does not fit.
    const int total = FInfo.SheetCount >= FPages + 1 && FInfo.SheetCount <= 65535 ? FInfo.SheetCount : 0;
    std::vector<TEntry> entries = {
        Long(NewSubfileType, 2), // a page of a multi-page file
        Long(ImageWidth, uint32_t(s.Width)),
        Long(ImageLength, uint32_t(s.Height)),
        {BitsPerSample, tShort, samples, s.Alpha ? Shorts({8, 8, 8, 8}) : Shorts({8, 8, 8})},
        Short(Compression, 5), // LZW
        Short(Photometric, 2), // RGB
        Offsets(StripOffsets, s.Offsets, FBig),
        Short(Orientation, 1), // top-left
        Short(SamplesPerPixel, samples),
        Long(RowsPerStrip, s.RowsPerStrip),
        Offsets(StripByteCounts, s.Sizes, FBig),
        Rational(XResolution, uint32_t(FInfo.Dpi)),
        Rational(YResolution, uint32_t(FInfo.Dpi)),
        Short(PlanarConfig, 1), // samples of a pixel together
        Short(ResolutionUnit, 2), // inch
        {PageNumber, tShort, 2, Shorts({uint16_t(std::min(FPages, 65535)), uint16_t(total)})},
        {Software, tAscii, 10, QByteArray("OrvoPrint", 10)},
        Short(Predictor, 2), // horizontal differencing
    };
    if (s.Alpha)
        entries.push_back({ExtraSamples, tShort, 1, Shorts({2})}); // unassociated alpha
    // The sheet's colour space: the picture's profile; without one the numbers are sRGB.
    const QByteArray &icc = FInfo.Profile.Icc();
    if (!icc.isEmpty())
        entries.push_back({IccProfile, tUndefined, uint64_t(icc.size()), icc});

    // Values that do not fit in their entry go first, then the directory.
    const int inlineBytes = FBig ? 8 : 4;
    std::vector<uint64_t> valueAt(entries.size(), 0);
    for (size_t i = 0; i < entries.size(); ++i) {
        if (entries[i].Values.size() <= inlineBytes)
            continue;
        if (!Pad())
            return false;
        valueAt[i] = FOffset;
        if (!Write(entries[i].Values))
            return false;
    }
    if (!Pad())
        return false;
    if (!FBig && FOffset > 0xFFFFFFF0u) {
        Fail(TEncoderFailure::Write, TJobErrorKind::TiffTooLarge);
        return false;
    }
    const uint64_t directoryAt = FOffset;
    QByteArray directory;
    if (FBig)
        Append(directory, uint64_t(entries.size()));
    else
        Append(directory, uint16_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const TEntry &e = entries[i];
        Append(directory, e.Tag);
        Append(directory, e.Type);
        QByteArray field = valueAt[i] != 0 ? QByteArray() : e.Values;
        if (FBig) {
            Append(directory, e.Count);
            if (valueAt[i] != 0)
                Append(field, valueAt[i]);
        } else {
            Append(directory, uint32_t(e.Count));
            if (valueAt[i] != 0)
                Append(field, uint32_t(valueAt[i]));
        }
        directory += field.leftJustified(inlineBytes, '\0');
    }
    const uint64_t nextLinkAt = directoryAt + uint64_t(directory.size());
    if (FBig)
        Append(directory, uint64_t(0));
    else
        Append(directory, uint32_t(0));
    if (!Write(directory))
        return false;

    // The directory before (or the header) now points here.
    QByteArray link;
    if (FBig)
        Append(link, directoryAt);
    else
        Append(link, uint32_t(directoryAt));
    if (!FFile->Device().Flush())
        return false;
    if (::pwrite(FFile->Handle(), link.constData(), size_t(link.size()), off_t(FNextLinkAt)) != link.size()) {
        Fail(TEncoderFailure::Write, TJobError::OfSystem(errno));
        return false;
    }
    FNextLinkAt = nextLinkAt;
    return true;
}

bool TTiffPageEncoder::RepeatPage(bool)
{
    if (!FFile)
        return NotOpen();
    if (FPages == 0 || FStrips.Offsets.empty())
        return Fail(TEncoderFailure::Refused, TJobErrorKind::NoSheet);
    FRepeat = true;
    return EndPage();
}

bool TTiffPageEncoder::BeginPage(const TSheetPage &Page)
{
    if (!FFile)
        return NotOpen();
    FRepeat = false;
    FRowsIn = 0;
    FCarry.clear();
    FCarryRows = 0;
    if (Page.Width < 1 || Page.Height < 1)
        return Fail(TEncoderFailure::Refused, TJobErrorKind::NoPixels);
    FStrips = {};
    FStrips.Width = Page.Width;
    FStrips.Height = Page.Height;
    FStrips.Alpha = !Page.Opaque;
    FStrips.RowsPerStrip = RowsPerStripFor(Page.Width, Page.Opaque ? 3 : 4);
    const uint32_t strips = (uint32_t(Page.Height) + FStrips.RowsPerStrip - 1) / FStrips.RowsPerStrip;
    FStrips.Offsets.reserve(strips);
    FStrips.Sizes.reserve(strips);
    return true;
}

bool TTiffPageEncoder::PageBand(const QImage &Rows)
{
    if (!FFile)
        return NotOpen();
    if (Rows.width() != FStrips.Width || FRowsIn + Rows.height() > FStrips.Height
        || (Rows.format() != QImage::Format_ARGB32 && Rows.format() != QImage::Format_RGB32))
        return Fail(TEncoderFailure::Refused, TJobErrorKind::BandOutside);
    FRowsIn += Rows.height();
    const bool final = FRowsIn == FStrips.Height;
    // The rows of this band's strips: the carried rows of the strip begun in the band before,
    // then this band's own.
    std::vector<const uint32_t *> rows;
    rows.reserve(size_t(FCarryRows + Rows.height()));
    for (int y = 0; y < FCarryRows; ++y)
        rows.push_back(FCarry.data() + size_t(y) * size_t(FStrips.Width));
    for (int y = 0; y < Rows.height(); ++y)
        rows.push_back(reinterpret_cast<const uint32_t *>(Rows.constScanLine(y)));
    if (!WriteStrips(rows, final))
        return WriteFailed();
    // The rows of an unfinished strip wait for the next band.
    const size_t done = final ? rows.size() : rows.size() / FStrips.RowsPerStrip * FStrips.RowsPerStrip;
    std::vector<uint32_t> carry((rows.size() - done) * size_t(FStrips.Width));
    for (size_t y = done; y < rows.size(); ++y)
        std::copy_n(rows[y], FStrips.Width, carry.begin() + ptrdiff_t((y - done) * size_t(FStrips.Width)));
    FCarry = std::move(carry);
    FCarryRows = int(rows.size() - done);
    return true;
}

bool TTiffPageEncoder::EndPage()
{
    if (!FFile)
        return NotOpen();
    if (!FRepeat && FRowsIn != FStrips.Height) {
        FFile = nullptr;
        return Fail(TEncoderFailure::Write, TJobErrorKind::RowsMissing);
    }
    if (!WriteDirectory()) {
        if (FFailure.Kind != TEncoderFailure::None) {
            FFile = nullptr;
            return false;
        }
        return WriteFailed();
    }
    ++FPages;
    return true;
}

void TTiffPageEncoder::DropFile()
{
    FFile = nullptr;
}

bool TTiffPageEncoder::EndFile()
{
    if (!FFile)
        return NotOpen();
    return FFile->Device().Flush() || WriteFailed();
}
