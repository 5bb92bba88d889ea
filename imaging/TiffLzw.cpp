#include "imaging/TiffLzw.h"

#include "imaging/Bitmap32.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define ORVO_TIFF_AVX2 1
#endif

namespace {

constexpr unsigned CodeClear = 256;
constexpr unsigned CodeEnd = 257;
constexpr unsigned CodeFirst = 258;
constexpr unsigned BitsMin = 9;
constexpr unsigned BitsMax = 12;
constexpr unsigned CodeLimit = (1u << BitsMax) - 2; // a table reaching this code is started afresh

// Bytes past the end of the codes that the word stores may touch.
constexpr size_t Slack = 8;

// The string table: (prefix code, next byte) -> code, open addressing. A slot holds the key and
// the code in one word, so a probe is one load. The key is stored with its 20 bits inverted: a
// prefix is never 4095, so no stored key is 0 and an empty slot is simply 0. Starting afresh
// clears it (64 KB, a few microseconds every few thousand codes).
// Four times the 4096 codes: on photo sheets a quarter less time than twice, from shorter probes;
// larger tables fall out of the caches.
constexpr unsigned TableBits = 14;
constexpr uint32_t KeyFlip = 0xFFFFF;

inline void StoreBig32(uint8_t *Out, uint32_t Word)
{
    if constexpr (std::endian::native == std::endian::little)
        Word = __builtin_bswap32(Word);
    std::memcpy(Out, &Word, 4);
}

// A strip's string table and the codes noted since it was last cleared, in one block so that one
// pointer reaches both: the codes sit at the index of the string each adds (CodeFirst onwards),
// which also tells their width.
template <unsigned SlotBits>
struct TLzwTables
{
    static constexpr uint32_t TableSize = 1u << SlotBits;
    uint32_t Slots[TableSize];
    uint16_t Codes[1u << BitsMax];
};

// What each byte of a strip works on, held in local variables while the strips are coded (the
// compiler keeps them in registers): the table, the string so far and the next free code.
template <unsigned SlotBits>
struct TLzwState
{
    TLzwTables<SlotBits> *Tables = nullptr;
    uint32_t Prefix = 0;
    unsigned Next = CodeFirst;
};

// One strip on its way through the coder: its bytes, its bits and where they go. Between table
// clears the coder only notes its codes; they are packed into bits when the table starts afresh
// and at the end, so the byte loop carries no bit buffer.
template <unsigned SlotBits>
class TLzwLane
{
public:
    using TTables = TLzwTables<SlotBits>;
    using TState = TLzwState<SlotBits>;
    static constexpr uint32_t TableSize = TTables::TableSize;

    // The clear code goes out, and the strip's first byte is the first prefix.
    void Begin(const uint8_t *Data, size_t Size, uint8_t *Out, TTables *Tables)
    {
        FData = Data;
        FEnd = Data + Size;
        FStart = FOut = Out;
        State.Tables = Tables;
        FEmpty = Size == 0;
        Put(CodeClear, BitsMin);
        if (Size > 0)
            State.Prefix = *FData++;
    }

    const uint8_t *Data() const { return FData; }
    size_t Left() const { return size_t(FEnd - FData); }
    void Taken(size_t Bytes) { FData += Bytes; }

    // The size of the compressed strip, once End is done.
    size_t Packed() const { return size_t(FOut - FStart); }

    // The last byte when one is left, then the last codes.
    void End()
    {
        if (FEmpty) {
            // Nothing between the clear code and the end code.
            Put(CodeEnd, BitsMin);
            Finish();
            return;
        }
        if (FData < FEnd)
            Step(State, *FData++, *this);
        PackCodes(State.Next);
        unsigned width = Width(State.Next);
        Put(State.Prefix, width);
        // The reader adds a code for the last one too, and may widen its codes for it.
        if (++State.Next == CodeLimit) {
            Put(CodeClear, width);
            width = BitsMin;
        } else if (State.Next > (1u << width) - 1) {
            ++width;
        }
        Put(CodeEnd, width);
        Finish();
    }

    // One byte of the strip whose state S is. Lane is only needed when the table is full.
    [[gnu::always_inline]] static void Step(TState &S, uint32_t c, TLzwLane &Lane)
    {
        uint32_t *const table = S.Tables->Slots;
        const uint32_t key = ((S.Prefix << 8) | c) ^ KeyFlip;
        uint32_t at = HomeSlot(S.Prefix, c);
        uint32_t slot = table[at];
        // The probe stops at an empty slot or at this string: one test (the product is 0 when
        // either is), so that whether the string is known, a coin toss on photo data, never
        // steers a branch. Probes past the first are rare.
        for (;;) {
            const uint32_t taken = slot >> 12;
            if (uint64_t(taken) * (taken ^ key) == 0)
                break;
            at = (at + 1) & (TableSize - 1);
            slot = table[at];
        }
        // A new string: the prefix is noted as the code that goes out and the string gets the
        // next code; a known one becomes the prefix. Both worked out without a branch (a note
        // not kept is overwritten by the next).
        const uint32_t isNew = slot == 0 ? ~0u : 0u;
        S.Tables->Codes[S.Next] = uint16_t(S.Prefix);
        table[at] = slot | (((key << 12) | S.Next) & isNew);
        S.Next += isNew & 1;
        S.Prefix = slot != 0 ? (slot & 0xFFF) : c;
        if (S.Next > CodeLimit) [[unlikely]] {
            Lane.Restart();
            S.Next = CodeFirst;
        }
    }

    TState State;

private:
    // The width of the code that goes out while Next is the next free code.
    static unsigned Width(unsigned Next) { return std::max<unsigned>(BitsMin, std::bit_width(Next)); }

    // Where the probe for (Prefix, Byte) starts. The prefix is on the coder's critical path
    // (each lookup waits for the one before), so it only goes through a shift and an add; the
    // byte, known early, is mixed by a multiply. Codes of one byte that follow each other land
    // four slots apart, which keeps the linear probes short (on photo sheets 1 in 15 lookups
    // needs a second).
    static uint32_t HomeSlot(uint32_t Prefix, uint32_t Byte)
    {
        const uint32_t salt = (Byte * 2654435761u) >> (32 - SlotBits);
        return (Prefix * 4 + salt) & (TableSize - 1);
    }

    // The table is full: its codes go out, then the clear code, and it starts afresh.
    [[gnu::noinline]] void Restart()
    {
        PackCodes(CodeLimit + 1);
        Put(CodeClear, BitsMax);
        std::memset(State.Tables->Slots, 0, sizeof(State.Tables->Slots));
    }

    // Codes most significant bit first, as TIFF wants them: they gather in a 64-bit word whose
    // low FCount bits are still to go out (at most 31 between codes), 32 bits at a time.
    void Put(unsigned Code, unsigned Width)
    {
        FBits = (FBits << Width) | Code;
        FCount += Width;
        if (FCount >= 32) {
            FCount -= 32;
            StoreBig32(FOut, uint32_t(FBits >> FCount));
            FOut += 4;
        }
    }

    // The codes noted before Next into bits, a run of one width at a time: two codes (at most
    // 24 bits) and then a word stored either way (a store not kept is overwritten by the next).
    void PackCodes(unsigned Next)
    {
        const uint16_t *const codes = State.Tables->Codes;
        uint64_t bits = FBits;
        unsigned count = FCount;
        uint8_t *out = FOut;
        const auto flush = [&] {
            StoreBig32(out, uint32_t(bits >> ((count - 32) & 63)));
            const unsigned full = count >> 5;
            out += full * 4;
            count -= full * 32;
        };
        unsigned at = CodeFirst;
        for (unsigned width = BitsMin; at < Next; ++width) {
            const unsigned runEnd = std::min(Next, 1u << width);
            for (; at + 1 < runEnd; at += 2) {
                bits = (bits << width) | codes[at];
                bits = (bits << width) | codes[at + 1];
                count += 2 * width;
                flush();
            }
            if (at < runEnd) {
                bits = (bits << width) | codes[at++];
                count += width;
                flush();
            }
        }
        FBits = bits;
        FCount = count;
        FOut = out;
    }

    void Finish()
    {
        while (FCount >= 8) {
            FCount -= 8;
            *FOut++ = uint8_t(FBits >> FCount);
        }
        if (FCount > 0)
            *FOut++ = uint8_t(FBits << (8 - FCount));
    }

    const uint8_t *FData = nullptr;
    const uint8_t *FEnd = nullptr;
    uint8_t *FStart = nullptr;
    uint8_t *FOut = nullptr;
    uint64_t FBits = 0;
    unsigned FCount = 0;
    bool FEmpty = false;
};

// Count (at most N) strips, a byte of each in turn: one strip's lookups wait for each other, but
// those of different strips do not, so the core works on all of them at once. Each strip's codes
// are those it would get alone. Whenever one runs out, the others go on with one fewer.
template <unsigned SlotBits, unsigned N>
void CodeLanes(TLzwLane<SlotBits> *const *Lanes, unsigned Count)
{
    using TLane = TLzwLane<SlotBits>;
    if constexpr (N > 1) {
        if (Count < N) {
            CodeLanes<SlotBits, N - 1>(Lanes, Count);
            return;
        }
    }
    if (Count == 0)
        return;
    // Each strip's state and bytes as local variables, reached by constant indices only, so that
    // they can live in registers; the strips go on at one offset.
    typename TLane::TState state[N];
    const uint8_t *data[N];
    const auto each = [&](auto What) {
        [&]<unsigned... K>(std::integer_sequence<unsigned, K...>) {
            (What(K), ...);
        }(std::make_integer_sequence<unsigned, N>{});
    };
    size_t size = SIZE_MAX;
    each([&](unsigned K) {
        state[K] = Lanes[K]->State;
        data[K] = Lanes[K]->Data();
        size = std::min(size, Lanes[K]->Left());
    });
    // The last byte is left to End.
    const size_t taken = size - 1;
    for (size_t i = 0; i < taken; ++i)
        each([&](unsigned K) { TLane::Step(state[K], data[K][i], *Lanes[K]); });
    TLane *rest[N] = {};
    unsigned more = 0;
    each([&](unsigned K) {
        TLane &lane = *Lanes[K];
        lane.State = state[K];
        lane.Taken(taken);
        if (lane.Left() < 2)
            lane.End();
        else
            rest[more++] = &lane;
    });
    if constexpr (N > 1)
        CodeLanes<SlotBits, N - 1>(rest, more);
}

template <unsigned SlotBits, unsigned N>
void EncodeTogether(TTiffLzwStrip *Strips, size_t Count)
{
    using TLane = TLzwLane<SlotBits>;
    for (size_t first = 0; first < Count; first += N) {
        TTiffLzwStrip *const strips = Strips + first;
        const unsigned n = unsigned(std::min<size_t>(N, Count - first));
        TLane lanes[N];
        TLane *coded[N] = {};
        std::unique_ptr<typename TLane::TTables> tables[N];
        unsigned m = 0;
        for (unsigned k = 0; k < n; ++k) {
            if (strips[k].Size > 0)
                tables[k] = std::make_unique<typename TLane::TTables>();
            lanes[k].Begin(strips[k].Data, strips[k].Size, strips[k].Out, tables[k].get());
            if (lanes[k].Left() < 2)
                lanes[k].End();
            else
                coded[m++] = &lanes[k];
        }
        CodeLanes<SlotBits, N>(coded, m);
        for (unsigned k = 0; k < n; ++k)
            strips[k].Packed = lanes[k].Packed();
    }
}

} // namespace

size_t TiffLzwBound(size_t Size)
{
    // At worst every byte costs a 12-bit code, plus the clear codes and the end code.
    return Size + Size / 2 + Size / 1024 + 16 + Slack;
}

size_t TiffLzwEncode(const uint8_t *Data, size_t Size, uint8_t *Out)
{
    TTiffLzwStrip strip{Data, Size, Out, 0};
    EncodeTogether<TableBits, 1>(&strip, 1);
    return strip.Packed;
}

void TiffLzwEncodeStrips(TTiffLzwStrip *Strips, size_t Count)
{
    EncodeTogether<TableBits, TiffLzwTogether>(Strips, Count);
}

namespace {

// Pixels [From, To) of a row differenced into Out, which receives their samples: each pixel's
// difference to the one before, all four channels at once in one word (no carry crosses a byte),
// then its samples in file order: red, green, blue (and alpha).
void DifferencedPixels(const uint32_t *Pixels, int From, int To, int Channels, uint8_t *Out)
{
    constexpr uint32_t High = 0x80808080u;
    const auto difference = [](uint32_t A, uint32_t B) { return ((A | High) - (B & ~High)) ^ ((A ^ ~B) & High); };
    uint32_t before = From > 0 ? Pixels[From - 1] : 0;
    int x = From;
    if constexpr (std::endian::native == std::endian::little) {
        // A word 0xAARRGGBB byte-swapped is 0xBBGGRRAA: shifted down by 8 it stores as R, G, B, 0;
        // turned by 8 as R, G, B, A. With three samples the stores overlap by a byte, so the last
        // pixel is left to the loop below.
        if (Channels == 3) {
            for (; x + 1 < To; ++x, Out += 3) {
                const uint32_t d = difference(Pixels[x], before);
                before = Pixels[x];
                const uint32_t rgb = __builtin_bswap32(d) >> 8;
                std::memcpy(Out, &rgb, 4);
            }
        } else {
            for (; x < To; ++x, Out += 4) {
                const uint32_t d = difference(Pixels[x], before);
                before = Pixels[x];
                const uint32_t rgba = std::rotr(__builtin_bswap32(d), 8);
                std::memcpy(Out, &rgba, 4);
            }
        }
    }
    for (; x < To; ++x) {
        const uint32_t d = difference(Pixels[x], before);
        before = Pixels[x];
        *Out++ = uint8_t(d >> 16);
        *Out++ = uint8_t(d >> 8);
        *Out++ = uint8_t(d);
        if (Channels == 4)
            *Out++ = uint8_t(d >> 24);
    }
}

#ifdef ORVO_TIFF_AVX2
// Eight pixels at a time from pixel 1 on (the pixel before each is loaded from one word back):
// the bytes subtracted, then each 128-bit half's four pixels reordered to R, G, B (A) by a byte
// shuffle. Three samples a pixel make 12 bytes a half, stored as 16 that the next store
// overwrites, so the loop stops while at least two pixels (6 bytes) are left after a block.
// Returns where it stopped; the rest is for DifferencedPixels.
__attribute__((target("avx2"))) int DifferencedAvx2(const uint32_t *Pixels, int Width, int Channels, uint8_t *Out)
{
    int x = 1;
    Out += Channels;
    if (Channels == 3) {
        const __m256i order = _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1, //
                                               2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -1, -1, -1, -1);
        for (; x + 10 <= Width; x += 8, Out += 24) {
            const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(Pixels + x));
            const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(Pixels + x - 1));
            const __m256i rgb = _mm256_shuffle_epi8(_mm256_sub_epi8(now, before), order);
            _mm_storeu_si128(reinterpret_cast<__m128i *>(Out), _mm256_castsi256_si128(rgb));
            _mm_storeu_si128(reinterpret_cast<__m128i *>(Out + 12), _mm256_extracti128_si256(rgb, 1));
        }
    } else {
        const __m256i order = _mm256_setr_epi8(2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15, //
                                               2, 1, 0, 3, 6, 5, 4, 7, 10, 9, 8, 11, 14, 13, 12, 15);
        for (; x + 8 <= Width; x += 8, Out += 32) {
            const __m256i now = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(Pixels + x));
            const __m256i before = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(Pixels + x - 1));
            _mm256_storeu_si256(reinterpret_cast<__m256i *>(Out), _mm256_shuffle_epi8(_mm256_sub_epi8(now, before), order));
        }
    }
    return x;
}
#endif

} // namespace

void TiffDifferencedRow(const uint32_t *Pixels, int Width, int Channels, uint8_t *Out)
{
    int x = 0;
#ifdef ORVO_TIFF_AVX2
    // The drawing's choice of instruction set (made once, or set by tests) applies here too.
    if (Width > 1 && ResampleSimd() == TResampleSimd::Avx2) {
        DifferencedPixels(Pixels, 0, 1, Channels, Out);
        x = DifferencedAvx2(Pixels, Width, Channels, Out);
    }
#endif
    DifferencedPixels(Pixels, x, Width, Channels, Out + size_t(x) * size_t(Channels));
}
