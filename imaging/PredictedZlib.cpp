#include "imaging/PredictedZlib.h"

#include "imaging/ParallelBands.h"

#include <isa-l/igzip_lib.h>
#include <zlib.h>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include <algorithm>
#include <bit>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <system_error>
#include <exception>
#include <thread>
#include <vector>

namespace {

// How each row picks its filter. Adaptive tries all five and keeps the one whose bytes, taken
// as signed, sum to the least: the usual guess at what deflate packs best.
enum class TRowFilter : uint8_t {
    Up,
    Paeth,
    Adaptive,
};

// About this much filtered data per band: small enough that every core gets several bands on a
// sheet, large enough that the seams between bands cost nothing measurable.
constexpr qint64 BandBytes = 512 * 1024;
// Deflate's window: each band starts with the previous band's last 32 KB as its dictionary,
// so matches across the seam are not lost.
constexpr qint64 WindowBytes = 32 * 1024;

int SamplesPerPixel(TSampleLayout Layout)
{
    switch (Layout) {
    case TSampleLayout::Rgb:
        return 3;
    case TSampleLayout::Rgba:
        return 4;
    case TSampleLayout::Alpha:
        return 1;
    }
    return 3;
}

// Row Y of an image handed over in parts: the pixels (ARGB32 or RGB32 words), and the bits to set
// in each word so that an opaque format reads opaque.
struct TRowSource
{
    std::function<const uint32_t *(int Y)> Row;
    uint32_t AlphaOr = 0;
    int Width = 0;
};

// Row Y as samples in Layout, into Out (Width × samples bytes).
void PackRow(const TRowSource &Image, int Y, TSampleLayout Layout, uchar *Out)
{
    const uint32_t *src = Image.Row(Y);
    const int width = Image.Width;
    // RGB32 promises 0xFF in the top byte, but an image built over foreign memory need not
    // keep that promise; an opaque format is written opaque.
    const uint32_t alphaOr = Image.AlphaOr;
    switch (Layout) {
    case TSampleLayout::Rgb: {
        int x = 0;
        if constexpr (std::endian::native == std::endian::little) {
            // 0xAARRGGBB byte-swapped and shifted down by 8 stores as R, G, B, 0: one store a
            // pixel, the next pixel's store overwriting the zero. The last pixel goes byte by byte.
            for (; x + 1 < width; ++x, Out += 3) {
                const uint32_t rgb = __builtin_bswap32(src[x]) >> 8;
                std::memcpy(Out, &rgb, 4);
            }
        }
        for (; x < width; ++x, Out += 3) {
            const uint32_t p = src[x];
            Out[0] = uchar(p >> 16);
            Out[1] = uchar(p >> 8);
            Out[2] = uchar(p);
        }
        break;
    }
    case TSampleLayout::Rgba:
        for (int x = 0; x < width; ++x, Out += 4) {
            const uint32_t p = src[x] | alphaOr;
            if constexpr (std::endian::native == std::endian::little) {
                const uint32_t rgba = std::rotr(__builtin_bswap32(p), 8); // stores as R, G, B, A
                std::memcpy(Out, &rgba, 4);
            } else {
                Out[0] = uchar(p >> 16);
                Out[1] = uchar(p >> 8);
                Out[2] = uchar(p);
                Out[3] = uchar(p >> 24);
            }
        }
        break;
    case TSampleLayout::Alpha:
        for (int x = 0; x < width; ++x)
            Out[x] = uchar((src[x] | alphaOr) >> 24);
        break;
    }
}

inline uchar PaethPredict(int A, int B, int C)
{
    const int pa = std::abs(B - C);
    const int pb = std::abs(A - C);
    const int pc = std::abs(A + B - 2 * C);
    return uchar(pa <= pb && pa <= pc ? A : pb <= pc ? B : C);
}

// Filter Type of the packed row Cur (previous row Prev; zeros above the first row) into Out.
void FilterRow(int Type, const uchar *Cur, const uchar *Prev, int Length, int Bpp, uchar *Out)
{
    switch (Type) {
    case 0:
        std::memcpy(Out, Cur, size_t(Length));
        break;
    case 1:
        for (int i = 0; i < Bpp && i < Length; ++i)
            Out[i] = Cur[i];
        for (int i = Bpp; i < Length; ++i)
            Out[i] = uchar(Cur[i] - Cur[i - Bpp]);
        break;
    case 2:
        for (int i = 0; i < Length; ++i)
            Out[i] = uchar(Cur[i] - Prev[i]);
        break;
    case 3:
        for (int i = 0; i < Bpp && i < Length; ++i)
            Out[i] = uchar(Cur[i] - (Prev[i] >> 1));
        for (int i = Bpp; i < Length; ++i)
            Out[i] = uchar(Cur[i] - ((Cur[i - Bpp] + Prev[i]) >> 1));
        break;
    default: {
        for (int i = 0; i < Bpp && i < Length; ++i)
            Out[i] = uchar(Cur[i] - Prev[i]); // Paeth with nothing to the left is Up
        int i = Bpp;
#ifdef __SSE2__
        // Eight samples at a time: the encoder predicts from the row as it is (not from what a
        // decoder rebuilds), so neighbouring samples do not wait on each other. Same choice, same
        // ties, as PaethPredict.
        const __m128i zero = _mm_setzero_si128();
        const auto widen = [&](const uchar *p) {
            return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), zero);
        };
        const auto absolute = [&](__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(zero, v)); };
        for (; i + 8 <= Length; i += 8) {
            const __m128i a = widen(Cur + i - Bpp), b = widen(Prev + i), c = widen(Prev + i - Bpp);
            const __m128i bc = _mm_sub_epi16(b, c), ac = _mm_sub_epi16(a, c);
            const __m128i pa = absolute(bc), pb = absolute(ac), pc = absolute(_mm_add_epi16(bc, ac));
            // a where pa <= pb and pa <= pc; else b where pb <= pc; else c.
            const __m128i notA = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
            const __m128i notB = _mm_cmpgt_epi16(pb, pc);
            const __m128i bOrC = _mm_or_si128(_mm_andnot_si128(notB, b), _mm_and_si128(notB, c));
            const __m128i predicted = _mm_or_si128(_mm_andnot_si128(notA, a), _mm_and_si128(notA, bOrC));
            const __m128i diff = _mm_and_si128(_mm_sub_epi16(widen(Cur + i), predicted), _mm_set1_epi16(0xFF));
            _mm_storel_epi64(reinterpret_cast<__m128i *>(Out + i), _mm_packus_epi16(diff, zero));
        }
#endif
        for (; i < Length; ++i)
            Out[i] = uchar(Cur[i] - PaethPredict(Cur[i - Bpp], Prev[i], Prev[i - Bpp]));
        break;
    }
    }
}

uint64_t SignedSum(const uchar *Data, int Length)
{
    uint64_t sum = 0;
    for (int i = 0; i < Length; ++i)
        sum += uint64_t(std::abs(int(int8_t(Data[i]))));
    return sum;
}

// Packs and filters rows [From, To) of Image into Out, one filter-type byte before each row.
void FilterRows(const TRowSource &Image, TSampleLayout Layout, TRowFilter Filter, int From, int To, uchar *Out,
                std::vector<uchar> &Scratch)
{
    const int bpp = SamplesPerPixel(Layout);
    const int length = Image.Width * bpp;
    Scratch.assign(size_t(length) * 4, 0);
    uchar *prev = Scratch.data();
    uchar *cur = prev + length;
    uchar *trial = cur + length;
    uchar *best = trial + length;
    if (From > 0)
        PackRow(Image, From - 1, Layout, prev);
    for (int y = From; y < To; ++y) {
        PackRow(Image, y, Layout, cur);
        uchar *row = Out + qint64(y - From) * (length + 1);
        switch (Filter) {
        case TRowFilter::Up:
            row[0] = 2;
            FilterRow(2, cur, prev, length, bpp, row + 1);
            break;
        case TRowFilter::Paeth:
            row[0] = 4;
            FilterRow(4, cur, prev, length, bpp, row + 1);
            break;
        case TRowFilter::Adaptive: {
            int bestType = 0;
            uint64_t bestSum = SignedSum(cur, length);
            std::memcpy(best, cur, size_t(length));
            for (int type = 1; type <= 4; ++type) {
                FilterRow(type, cur, prev, length, bpp, trial);
                const uint64_t sum = SignedSum(trial, length);
                if (sum < bestSum) {
                    bestSum = sum;
                    bestType = type;
                    std::swap(best, trial);
                }
            }
            row[0] = uchar(bestType);
            std::memcpy(row + 1, best, size_t(length));
            break;
        }
        }
        std::swap(prev, cur);
    }
}

// A band's deflated bytes: a buffer that is not cleared when it is made or grown (deflate
// writes every byte that counts).
class TDeflated
{
public:
    uchar *Data() { return FBuffer.get(); }
    const uchar *Data() const { return FBuffer.get(); }
    size_t Size() const { return FSize; }
    size_t Room() const { return FRoom; }
    // Room for at least Bytes in all, the bytes so far kept.
    void Reserve(size_t Bytes)
    {
        if (Bytes <= FRoom)
            return;
        auto bigger = std::make_unique_for_overwrite<uchar[]>(Bytes);
        if (FSize > 0)
            std::memcpy(bigger.get(), FBuffer.get(), FSize);
        FBuffer = std::move(bigger);
        FRoom = Bytes;
    }
    void SetSize(size_t Bytes) { FSize = std::min(Bytes, FRoom); }

private:
    std::unique_ptr<uchar[]> FBuffer;
    size_t FSize = 0;
    size_t FRoom = 0;
};

struct TBandOutput
{
    TDeflated Data;          // raw deflate blocks, ending on a byte boundary
    uLong Adler = 1;         // of the band's filtered rows
    qint64 Length = 0;       // filtered bytes in the band
    bool Ok = false;
};

// Deflates Size bytes at Data as one band of raw deflate blocks into Band.Data, with the
// Dictionary bytes before Data (at most deflate's window) as the band's history. The last band
// finishes the deflate stream; the others end with a sync flush so the next band's blocks can
// follow on a byte boundary. Each returns false when the library failed.
bool DeflateWithZlib(const uchar *Data, qint64 Size, qint64 Dictionary, int Level, bool Last, TBandOutput &Band)
{
    z_stream zs{};
    if (deflateInit2(&zs, Level, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK)
        return false;
    if (Dictionary > 0 && deflateSetDictionary(&zs, Data - Dictionary, uInt(Dictionary)) != Z_OK) {
        deflateEnd(&zs);
        return false;
    }
    // Room for incompressible data plus the flush marker; grown if that ever falls short.
    Band.Data.Reserve(deflateBound(&zs, uLong(Size)) + 64);
    zs.next_in = const_cast<Bytef *>(Data);
    qint64 left = Size;
    const int flush = Last ? Z_FINISH : Z_SYNC_FLUSH;
    size_t produced = 0;
    for (;;) {
        const uInt feed = uInt(std::min<qint64>(left, 1 << 30));
        zs.avail_in = feed;
        left -= feed;
        zs.next_out = Band.Data.Data() + produced;
        zs.avail_out = uInt(std::min<size_t>(Band.Data.Room() - produced, 1u << 30));
        const uInt outBefore = zs.avail_out;
        const int result = deflate(&zs, left > 0 ? Z_NO_FLUSH : flush);
        produced += outBefore - zs.avail_out;
        left += zs.avail_in;
        if (result == Z_STREAM_END)
            break;
        if (result != Z_OK && result != Z_BUF_ERROR) {
            deflateEnd(&zs);
            return false;
        }
        // A sync flush is complete when deflate left output room to spare.
        if (!Last && left == 0 && zs.avail_out > 0)
            break;
        if (zs.avail_out == 0 && produced == Band.Data.Room()) {
            Band.Data.SetSize(produced);
            Band.Data.Reserve(Band.Data.Room() * 2);
        }
    }
    deflateEnd(&zs);
    Band.Data.SetSize(produced);
    return true;
}

// The same with ISA-L's deflate, for the fastest level: on photo sheets its second level takes
// a fifth of the CPU time of zlib's first for a file of about the same size (within a per cent
// either way on the sheets we measured). Its first level is barely faster and looser.
constexpr int IsalLevel = 2;
constexpr size_t IsalLevelBuffer = ISAL_DEF_LVL2_MEDIUM;

bool DeflateWithIsal(const uchar *Data, qint64 Size, qint64 Dictionary, bool Last, TBandOutput &Band)
{
    // The stream's state holds its history buffer and hash table: too big for a thread's stack.
    const auto stream = std::make_unique<isal_zstream>();
    const auto levelBuffer = std::make_unique_for_overwrite<uint8_t[]>(IsalLevelBuffer);
    isal_zstream &zs = *stream;
    isal_deflate_init(&zs);
    zs.level = IsalLevel;
    zs.level_buf = levelBuffer.get();
    zs.level_buf_size = uint32_t(IsalLevelBuffer);
    zs.gzip_flag = IGZIP_DEFLATE; // raw blocks: the zlib wrapper is ours
    if (Dictionary > 0 && isal_deflate_set_dict(&zs, const_cast<uint8_t *>(Data - Dictionary), uint32_t(Dictionary)) != COMP_OK)
        return false;
    // Stored blocks cost 5 bytes in 64 KB; the block headers and the flush marker fit in the rest.
    Band.Data.Reserve(size_t(Size + Size / 64 + 1024));
    zs.next_in = const_cast<uint8_t *>(Data);
    qint64 left = Size;
    zs.flush = SYNC_FLUSH;
    size_t produced = 0;
    for (;;) {
        const uint32_t feed = uint32_t(std::min<qint64>(left, 1 << 30));
        zs.avail_in += feed;
        left -= feed;
        zs.end_of_stream = Last && left == 0 ? 1 : 0;
        zs.next_out = Band.Data.Data() + produced;
        zs.avail_out = uint32_t(std::min<size_t>(Band.Data.Room() - produced, 1u << 30));
        const uint32_t outBefore = zs.avail_out;
        const uint32_t inBefore = zs.avail_in;
        if (isal_deflate(&zs) != COMP_OK)
            return false;
        produced += outBefore - zs.avail_out;
        // Done when every byte is in and the last block (final, or the flush marker) is out.
        const isal_zstate_state state = zs.internal_state.state;
        if (left == 0 && zs.avail_in == 0 && (Last ? state == ZSTATE_END : state == ZSTATE_NEW_HDR))
            break;
        if (zs.avail_out == 0) {
            Band.Data.SetSize(produced);
            Band.Data.Reserve(Band.Data.Room() * 2);
        } else if (zs.avail_in == inBefore && outBefore == zs.avail_out && left == 0) {
            return false; // no progress with room on both sides: the library is stuck
        }
    }
    Band.Data.SetSize(produced);
    return true;
}

// Filters and deflates rows [From, To) into Band.
void DeflateBand(const TRowSource &Image, TSampleLayout Layout, TRowFilter Filter, int Level, int From, int To,
                 bool Last, TBandOutput &Band)
{
    const qint64 rowBytes = qint64(Image.Width) * SamplesPerPixel(Layout) + 1;
    // The rows before the band that fill deflate's window are filtered again here, as the band
    // before filtered them, to serve as the dictionary.
    const int primeRows = From == 0 ? 0 : int(std::min<qint64>(From, (WindowBytes + rowBytes - 1) / rowBytes));
    const int first = From - primeRows;
    // Every byte is written by the filter: no need to clear it first.
    const auto filtered = std::make_unique_for_overwrite<uchar[]>(size_t((To - first) * rowBytes));
    std::vector<uchar> scratch;
    FilterRows(Image, Layout, Filter, first, To, filtered.get(), scratch);
    const uchar *data = filtered.get() + primeRows * rowBytes;
    Band.Length = (To - From) * rowBytes;
    Band.Adler = isal_adler32(1, data, uint64_t(Band.Length));
    const qint64 dictionary = std::min<qint64>(WindowBytes, primeRows * rowBytes);
    Band.Ok = Level == 1 ? DeflateWithIsal(data, Band.Length, dictionary, Last, Band)
                         : DeflateWithZlib(data, Band.Length, dictionary, Level, Last, Band);
}

// Rows of a zlib band before its first, filtered again as its dictionary; plus the row above
// them that the filter of the first looks at.
int HistoryRows(int Width, TSampleLayout Layout)
{
    const qint64 rowBytes = qint64(Width) * SamplesPerPixel(Layout) + 1;
    return int((WindowBytes + rowBytes - 1) / rowBytes) + 1;
}

} // namespace

struct TPredictedZlibWriter::TState
{
    int Width = 0;
    int Height = 0;
    TSampleLayout Layout = TSampleLayout::Rgb;
    TRowFilter Filter = TRowFilter::Paeth;
    int Level = 1;
    std::function<bool(const uchar *Data, qint64 Size)> Out;
    int RowsPerBand = 1;
    int RowsIn = 0;          // rows handed over so far
    uLong Adler = 1;
    bool Failed = false;
    bool Ended = false;
    // The last rows handed over, copied: the next part's first band filters them again.
    QImage History;
    int HistoryTop = 0;      // the image row of History's first row
    int HistoryCount = 0;
};

TPredictedZlibWriter::TPredictedZlibWriter() = default;
TPredictedZlibWriter::~TPredictedZlibWriter() = default;

bool TPredictedZlibWriter::Begin(int Width, int Height, TSampleLayout Layout, int Level,
                                 std::function<bool(const uchar *Data, qint64 Size)> Out)
{
    FState = std::make_unique<TState>();
    TState &st = *FState;
    st.Width = std::max(0, Width);
    st.Height = std::max(0, Height);
    st.Layout = Layout;
    st.Level = std::clamp(Level, 0, 9);
    st.Out = std::move(Out);
    st.Adler = adler32_z(0, nullptr, 0);

    const qint64 rowBytes = qint64(st.Width) * SamplesPerPixel(Layout) + 1;
    const qint64 total = rowBytes * st.Height;
    const int workers = int(WorkerCount());
    st.RowsPerBand = int(std::max<qint64>(1, BandBytes / rowBytes));
    // A small image still gets a band per core when the bands stay worth a dictionary.
    if (st.Height > 0 && (st.Height + st.RowsPerBand - 1) / st.RowsPerBand < workers
        && total / workers >= 4 * WindowBytes)
        st.RowsPerBand = (st.Height + workers - 1) / workers;

    // The zlib header: deflate with a 32 KB window, the level's speed hint, the check bits.
    const int speedHint = st.Level <= 1 ? 0 : st.Level <= 5 ? 1 : st.Level == 6 ? 2 : 3;
    uchar header[2] = {0x78, uchar(speedHint << 6)};
    header[1] = uchar(header[1] + 31 - ((header[0] * 256 + header[1]) % 31));
    if (!st.Out(header, 2)) {
        st.Failed = true;
        return false;
    }
    if (st.Height == 0) // no rows: one empty final block
        return AddRowsFrom({}, 0);
    return true;
}

bool TPredictedZlibWriter::AddRows(const QImage &Source)
{
    if (!FState || FState->Failed || Source.isNull())
        return false;
    const QImage rows = Source.format() == QImage::Format_RGB32 || Source.format() == QImage::Format_ARGB32
                            ? Source
                            : Source.convertToFormat(Source.hasAlphaChannel() ? QImage::Format_ARGB32
                                                                              : QImage::Format_RGB32);
    if (rows.width() != FState->Width || FState->RowsIn + rows.height() > FState->Height) {
        FState->Failed = true;
        return false;
    }
    return AddRowsFrom(rows, rows.height());
}

bool TPredictedZlibWriter::AddRowsFrom(const QImage &Rows, int Count)
{
    TState &st = *FState;
    const int top = st.RowsIn;       // image row of Rows' first row
    const int end = top + Count;     // rows [top, end) are new
    TRowSource source;
    source.Width = st.Width;
    source.AlphaOr = Rows.isNull() || Rows.hasAlphaChannel() ? 0u : 0xFF000000u;
    const QImage &history = st.History;
    const int historyTop = st.HistoryTop;
    source.Row = [&Rows, &history, top, historyTop](int Y) {
        return Y >= top ? reinterpret_cast<const uint32_t *>(Rows.constScanLine(Y - top))
                        : reinterpret_cast<const uint32_t *>(history.constScanLine(Y - historyTop));
    };

    // The bands of this part: whole bands of the stream's banding, cut short at the part's end.
    std::vector<std::pair<int, int>> bandRows;
    for (int from = top; from < end;) {
        const int to = std::min(end, (from / st.RowsPerBand + 1) * st.RowsPerBand);
        bandRows.emplace_back(from, to);
        from = to;
    }
    if (st.Height == 0)
        bandRows.emplace_back(0, 0);
    const int bandCount = int(bandRows.size());
    const int lastRow = st.Height;

    // A pipeline: every thread takes the next band; the calling thread also hands finished
    // bands to Out in order. At most `window` bands are made ahead of the one Out gets next, so
    // memory holds a few bands, not the whole image, and no thread waits for a whole round.
    const int workers = int(WorkerCount());
    const int window = std::min(bandCount, workers * 2 + 2);
    std::vector<TBandOutput> pending(static_cast<size_t>(window)); // band B goes into slot B % window
    std::vector<char> ready(size_t(window), 0);
    std::mutex lock;
    std::condition_variable changed;
    int next = 0;      // the next band to make
    int emitted = 0;   // bands handed to Out
    bool stop = false; // Out refused, a band failed, or all are out
    const auto make = [&](int Band) {
        const auto [from, to] = bandRows[size_t(Band)];
        TBandOutput band;
        DeflateBand(source, st.Layout, st.Filter, st.Level, from, to, to == lastRow, band);
        return band;
    };
    // What a helper threw (making a band allocates): kept for the calling thread, which throws
    // it again once every helper has ended; an exception must not leave a thread.
    std::exception_ptr thrown;
    // Takes the next band, makes it outside the lock and files it for the calling thread.
    const auto makeNext = [&](std::unique_lock<std::mutex> &held) {
        const int band = next++;
        held.unlock();
        TBandOutput made;
        std::exception_ptr failure;
        try {
            made = make(band);
        } catch (...) {
            failure = std::current_exception();
        }
        held.lock();
        if (failure) {
            if (!thrown)
                thrown = failure;
            stop = true;
        } else {
            pending[size_t(band % window)] = std::move(made);
            ready[size_t(band % window)] = 1;
        }
        changed.notify_all();
    };
    const auto helper = [&] {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            changed.wait(held, [&] { return stop || next >= bandCount || next < emitted + window; });
            if (stop || next >= bandCount)
                return;
            makeNext(held);
        }
    };
    std::vector<std::thread> helpers;
    helpers.reserve(size_t(std::max(0, std::min(workers, bandCount) - 1))); // no allocation once threads run
    for (int t = 1; t < std::min(workers, bandCount); ++t) {
        try {
            helpers.emplace_back(helper);
        } catch (const std::system_error &) {
            break; // no more threads to be had: the ones running (or this one alone) do the work
        }
    }

    bool failed = false;
    {
        std::unique_lock<std::mutex> held(lock);
        for (;;) {
            while (!failed && emitted < bandCount && ready[size_t(emitted % window)]) {
                TBandOutput band = std::move(pending[size_t(emitted % window)]);
                ready[size_t(emitted % window)] = 0;
                held.unlock();
                bool ok = band.Ok;
                std::exception_ptr outThrew;
                if (ok) {
                    st.Adler = adler32_combine64(st.Adler, band.Adler, band.Length);
                    try {
                        ok = band.Data.Size() == 0 || st.Out(band.Data.Data(), qint64(band.Data.Size()));
                    } catch (...) {
                        // The helpers are still running: they are stopped and waited for first.
                        outThrew = std::current_exception();
                        ok = false;
                    }
                }
                band = TBandOutput(); // its memory goes before the next band is made
                held.lock();
                if (outThrew && !thrown)
                    thrown = outThrew;
                failed = !ok;
                if (ok)
                    ++emitted;
                changed.notify_all();
            }
            if (failed || thrown || emitted == bandCount)
                break;
            if (next < bandCount && next < emitted + window) {
                makeNext(held);
            } else {
                // The band Out needs next is being made by a helper.
                changed.wait(held, [&] { return thrown || bool(ready[size_t(emitted % window)]); });
            }
        }
        stop = true;
        changed.notify_all();
    }
    for (std::thread &t : helpers)
        t.join();
    if (thrown) {
        st.Failed = true;
        std::rethrow_exception(thrown);
    }
    if (failed) {
        st.Failed = true;
        return false;
    }
    st.RowsIn = end;

    if (end < st.Height) {
        // Keep the rows the next part's first band looks back on.
        const int keep = std::min(end, HistoryRows(st.Width, st.Layout));
        const int keepTop = end - keep;
        QImage kept(st.Width, keep, Rows.format());
        if (kept.isNull()) {
            st.Failed = true;
            return false;
        }
        for (int y = keepTop; y < end; ++y)
            std::memcpy(kept.scanLine(y - keepTop), source.Row(y), size_t(st.Width) * sizeof(uint32_t));
        st.History = std::move(kept);
        st.HistoryTop = keepTop;
        return true;
    }
    st.History = QImage();
    st.Ended = true;
    const uchar trailer[4] = {uchar(st.Adler >> 24), uchar(st.Adler >> 16), uchar(st.Adler >> 8), uchar(st.Adler)};
    if (!st.Out(trailer, 4)) {
        st.Failed = true;
        return false;
    }
    return true;
}

bool TPredictedZlibWriter::Complete() const
{
    return FState && FState->Ended && !FState->Failed;
}

bool WritePredictedZlib(const QImage &Image, TSampleLayout Layout, int Level,
                        const std::function<bool(const uchar *Data, qint64 Size)> &Out)
{
    TPredictedZlibWriter writer;
    const int height = Image.isNull() ? 0 : Image.height();
    if (!writer.Begin(Image.isNull() ? 0 : Image.width(), height, Layout, Level, Out))
        return false;
    if (height > 0 && !writer.AddRows(Image))
        return false;
    return writer.Complete();
}
