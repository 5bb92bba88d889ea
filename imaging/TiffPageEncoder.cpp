#include "imaging/TiffPageEncoder.h"

#include "imaging/OutputFile.h"
#include "imaging/ParallelBands.h"
#include "imaging/TiffLzw.h"

#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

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

// Strips held at once, from the one being filled to those compressed and not yet written: a few
// a core, so a helper never waits for the job's thread to write and the job's thread rarely waits
// for the helpers.
size_t StripPlaces()
{
    return WorkerCount() * 2 + 2;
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

// The strips of a page are compressed on helper threads while the job draws its next bands, and
// come back in page order for the job's thread to write. The rows of a strip are differenced
// straight into one of a few places, where the strip stays until it is written: the places bound
// the memory (a few strips, whatever the page), and when all are taken the job's thread
// compresses a strip itself rather than wait.
class TTiffPageEncoder::TStripCoder
{
public:
    using TWrite = std::function<bool(const uint8_t *Data, size_t Size)>;

    // Write writes a compressed strip, on the job's thread.
    TStripCoder(size_t StripBytes, size_t Places, unsigned Helpers, TWrite Write)
        : FStripBytes(StripBytes), FPlaces(Places), FHelpers(Helpers), FWrite(std::move(Write))
    {
    }
    ~TStripCoder() { Stop(); }
    TStripCoder(const TStripCoder &) = delete;
    TStripCoder &operator=(const TStripCoder &) = delete;

    // Where the samples of the next strip go (room for a whole strip). A place is made for it
    // first: strips compressed are written, and while every place is taken this thread
    // compresses one, or waits for a helper. Null when a write failed.
    uint8_t *NextStrip()
    {
        if (!WriteDone(FPlaces.size() - 1))
            return nullptr;
        TPlace &place = FPlaces[FFilled % FPlaces.size()];
        if (!place.Samples)
            place.Samples = std::make_unique_for_overwrite<uint8_t[]>(FStripBytes);
        return place.Samples.get();
    }

    // The strip NextStrip gave, Bytes of it filled, goes to the helpers; Last when it is the
    // page's last.
    void Submit(size_t Bytes, bool Last)
    {
        if (FThreads.empty() && FHelpers > 0)
            StartHelpers();
        bool ready;
        {
            std::lock_guard<std::mutex> held(FLock);
            FPlaces[FFilled % FPlaces.size()].Bytes = Bytes;
            ++FFilled;
            FLast = Last;
            ready = HelperCanStart();
        }
        if (ready)
            FWork.notify_one();
    }

    // Writes the compressed strips in page order until at most Keep are left unwritten; false
    // when a write failed. What compressing a strip threw (it allocates) is thrown here, once the
    // helpers have ended.
    bool WriteDone(size_t Keep)
    {
        std::unique_lock<std::mutex> held(FLock);
        for (;;) {
            if (FThrown) {
                const std::exception_ptr thrown = FThrown;
                held.unlock();
                Stop();
                std::rethrow_exception(thrown);
            }
            while (FWritten < FFilled && FPlaces[FWritten % FPlaces.size()].Done) {
                TPlace &place = FPlaces[FWritten % FPlaces.size()];
                held.unlock(); // nobody else touches a compressed strip
                const bool ok = FWrite(place.Packed.get(), place.PackedBytes);
                held.lock();
                if (!ok)
                    return false;
                place.Done = false;
                ++FWritten;
            }
            if (FFilled - FWritten <= Keep)
                return true;
            if (FStarted < FFilled)
                CompressNext(held);
            else // the strip to write next is in a helper's hands
                FDone.wait(held, [&] { return FThrown || FPlaces[FWritten % FPlaces.size()].Done; });
        }
    }

    // Ends the helpers; strips not yet written are dropped.
    void Stop()
    {
        {
            std::lock_guard<std::mutex> held(FLock);
            FQuit = true;
        }
        FWork.notify_all();
        for (std::thread &t : FThreads)
            t.join();
        FThreads.clear();
    }

private:
    struct TPlace
    {
        std::unique_ptr<uint8_t[]> Samples; // the differenced rows
        size_t Bytes = 0;
        std::unique_ptr<uint8_t[]> Packed;  // the strip's LZW codes
        size_t PackedBytes = 0;
        bool Done = false;                  // Packed holds the strip, not yet written
    };

    void StartHelpers()
    {
        FThreads.reserve(FHelpers);
        for (unsigned t = 0; t < FHelpers; ++t) {
            try {
                FThreads.emplace_back([this] { Help(); });
            } catch (const std::system_error &) {
                break; // no more threads to be had: the job's thread compresses what is left
            }
        }
    }

    void Help()
    {
        std::unique_lock<std::mutex> held(FLock);
        for (;;) {
            FWork.wait(held, [&] { return FQuit || FThrown || HelperCanStart(); });
            if (FQuit || FThrown)
                return;
            CompressNext(held);
        }
    }

    // A helper waits until it can take TiffLzwTogether strips at once (the coder is faster on
    // several), or the page's last strip is in. Strips arrive one at a time as the job draws, so
    // a helper taking what is there would mostly code them alone. The job's thread never waits
    // for a second strip: it compresses whatever is filled when it needs a place.
    bool HelperCanStart() const
    {
        return FFilled - FStarted >= TiffLzwTogether || (FLast && FStarted < FFilled);
    }

    // Compresses the next strips waiting, up to TiffLzwTogether of them in one go, outside the
    // lock. Only strips already filled are taken.
    void CompressNext(std::unique_lock<std::mutex> &Held)
    {
        TTiffLzwStrip strips[TiffLzwTogether];
        TPlace *places[TiffLzwTogether];
        size_t count = 0;
        while (count < TiffLzwTogether && FStarted < FFilled) {
            places[count] = &FPlaces[FStarted++ % FPlaces.size()];
            strips[count].Data = places[count]->Samples.get();
            strips[count].Size = places[count]->Bytes;
            ++count;
        }
        Held.unlock();
        std::exception_ptr failure;
        try {
            for (size_t k = 0; k < count; ++k) {
                if (!places[k]->Packed)
                    places[k]->Packed = std::make_unique_for_overwrite<uint8_t[]>(TiffLzwBound(FStripBytes));
                strips[k].Out = places[k]->Packed.get();
            }
            TiffLzwEncodeStrips(strips, count);
            for (size_t k = 0; k < count; ++k)
                places[k]->PackedBytes = strips[k].Packed;
        } catch (...) {
            failure = std::current_exception(); // it must not leave a helper's thread
        }
        Held.lock();
        if (failure) {
            if (!FThrown)
                FThrown = failure;
            FWork.notify_all();
        } else {
            for (size_t k = 0; k < count; ++k)
                places[k]->Done = true;
        }
        FDone.notify_one();
    }

    const size_t FStripBytes;
    std::vector<TPlace> FPlaces; // strip S in place S % size
    const unsigned FHelpers;
    const TWrite FWrite;
    std::vector<std::thread> FThreads;
    std::mutex FLock;
    std::condition_variable FWork; // a strip to compress, or the end
    std::condition_variable FDone; // a strip compressed, or a failure
    // Strips counted from the page's first: filled and handed over, taken by a thread to
    // compress, written. FFilled changes on the job's thread only.
    size_t FFilled = 0;
    size_t FStarted = 0;
    size_t FWritten = 0;
    bool FLast = false; // the page's last strip is filled
    bool FQuit = false;
    std::exception_ptr FThrown;
};

TTiffPageEncoder::TTiffPageEncoder() = default;
TTiffPageEncoder::~TTiffPageEncoder() = default;

bool TTiffPageEncoder::NotOpen()
{
    return Fail(TEncoderFailure::Refused, TJobErrorKind::TiffNotOpen);
}

bool TTiffPageEncoder::WriteFailed()
{
    const TJobError reason = FFile && FFile->Device().Failed() ? TJobError::OfSystem(FFile->Device().FailedErrno())
                                                               : TJobError::Of(TJobErrorKind::FileNotWritten);
    FFile = nullptr;
    FCoder.reset();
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
    FCoder.reset();
    FStrip = nullptr;
    FStripRows = 0;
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
    const size_t rowBytes = size_t(Page.Width) * (Page.Opaque ? 3 : 4);
    FCoder = std::make_unique<TStripCoder>(rowBytes * FStrips.RowsPerStrip, StripPlaces(), WorkerCount(),
                                           [this](const uint8_t *Data, size_t Size) {
                                               FStrips.Offsets.push_back(FOffset);
                                               FStrips.Sizes.push_back(Size);
                                               return Write(QByteArray::fromRawData(
                                                   reinterpret_cast<const char *>(Data), qsizetype(Size)));
                                           });
    return true;
}

bool TTiffPageEncoder::PageBand(const QImage &Rows)
{
    if (!FFile)
        return NotOpen();
    if (!FCoder || Rows.width() != FStrips.Width || FRowsIn + Rows.height() > FStrips.Height
        || (Rows.format() != QImage::Format_ARGB32 && Rows.format() != QImage::Format_RGB32))
        return Fail(TEncoderFailure::Refused, TJobErrorKind::BandOutside);
    const int channels = FStrips.Alpha ? 4 : 3;
    const size_t rowBytes = size_t(FStrips.Width) * size_t(channels);
    // The rows are differenced into their strips here, so the band is free again when this
    // returns; each strip goes to the helpers as soon as its last row is in.
    for (int y = 0; y < Rows.height(); ++y) {
        if (!FStrip && !(FStrip = FCoder->NextStrip()))
            return WriteFailed();
        TiffDifferencedRow(reinterpret_cast<const uint32_t *>(Rows.constScanLine(y)), FStrips.Width, channels,
                           FStrip + FStripRows * rowBytes);
        ++FStripRows;
        ++FRowsIn;
        if (FStripRows == FStrips.RowsPerStrip || FRowsIn == FStrips.Height) {
            FCoder->Submit(FStripRows * rowBytes, FRowsIn == FStrips.Height);
            FStrip = nullptr;
            FStripRows = 0;
        }
    }
    // Strips compressed meanwhile go out now; the others wait for a later band.
    return FCoder->WriteDone(StripPlaces()) || WriteFailed();
}

bool TTiffPageEncoder::EndPage()
{
    if (!FFile)
        return NotOpen();
    if (!FRepeat && FRowsIn != FStrips.Height) {
        FFile = nullptr;
        FCoder.reset();
        return Fail(TEncoderFailure::Write, TJobErrorKind::RowsMissing);
    }
    if (!FRepeat && FCoder) {
        // The last strips: every thread compresses until all are written.
        if (!FCoder->WriteDone(0))
            return WriteFailed();
        FCoder.reset();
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
    FCoder.reset();
    FFile = nullptr;
}

bool TTiffPageEncoder::EndFile()
{
    if (!FFile)
        return NotOpen();
    return FFile->Device().Flush() || WriteFailed();
}
