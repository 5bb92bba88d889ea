#include "imaging/TiffLzw.h"

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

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

// One strip on its way through the coder: its bytes, its codes and its table.
template <unsigned SlotBits>
class TLzwLane
{
public:
    static constexpr uint32_t TableSize = 1u << SlotBits;

    // The clear code goes out, and the strip's first byte is the first prefix.
    void Begin(const uint8_t *Data, size_t Size, uint8_t *Out, uint32_t *Slots)
    {
        FData = Data;
        FEnd = Data + Size;
        FStart = FOut = Out;
        FSlots = Slots;
        FEmpty = Size == 0;
        Put(CodeClear, FWidth);
        if (Size > 0)
            FPrefix = *FData++;
    }

    size_t Left() const { return size_t(FEnd - FData); }

    // Byte K of the next two. Their bits wait in FBits until Flush.
    template <unsigned K>
    void Step()
    {
        Step(FData[K]);
    }

    // After the two bytes: a word goes out if 32 bits are in (see Flush).
    void Taken()
    {
        FData += 2;
        Flush();
    }

    // The size of the compressed strip, once End is done.
    size_t Packed() const { return size_t(FOut - FStart); }

    // The last byte when one is left, then the last codes.
    void End()
    {
        if (FEmpty) {
            // Nothing between the clear code and the end code.
            Put(CodeEnd, FWidth);
            Finish();
            return;
        }
        if (FData < FEnd) {
            Step(*FData++);
            Flush();
        }
        Put(FPrefix, FWidth);
        // The reader adds a code for the last one too, and may widen its codes for it.
        if (++FNext == CodeLimit) {
            Put(CodeClear, FWidth);
            FWidth = BitsMin;
        } else if (FNext > (1u << FWidth) - 1) {
            ++FWidth;
        }
        Put(CodeEnd, FWidth);
        Finish();
    }

private:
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

    // Codes most significant bit first, as TIFF wants them: they gather in a 64-bit word whose
    // low FCount bits are still to go out (at most 31 between bytes), 32 bits at a time.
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

    // A word goes out if 32 bits are in, stored either way (a store not kept is overwritten by
    // the next): two bytes add at most 24 bits to the 31 that may wait, so once every two bytes.
    void Flush()
    {
        StoreBig32(FOut, uint32_t(FBits >> ((FCount - 32) & 63)));
        const unsigned full = FCount >> 5;
        FOut += full * 4;
        FCount -= full * 32;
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

    void Step(uint32_t c)
    {
        const uint32_t key = ((FPrefix << 8) | c) ^ KeyFlip;
        uint32_t at = HomeSlot(FPrefix, c);
        uint32_t slot = FSlots[at];
        // The probe stops at an empty slot or at this string: one test (the product is 0 when
        // either is), so that whether the string is known, a coin toss on photo data, never
        // steers a branch. Probes past the first are rare.
        for (;;) {
            const uint32_t taken = slot >> 12;
            if (uint64_t(taken) * (taken ^ key) == 0)
                break;
            at = (at + 1) & (TableSize - 1);
            slot = FSlots[at];
        }
        // A new string: the prefix goes out and the string gets the next code; a known one
        // becomes the prefix. Both worked out without a branch.
        const uint32_t isNew = slot == 0 ? ~0u : 0u;
        const unsigned w = FWidth & isNew;
        FBits = (FBits << w) | (FPrefix & isNew);
        FCount += w;
        FSlots[at] = slot | (((key << 12) | FNext) & isNew);
        FNext += isNew & 1;
        FPrefix = slot != 0 ? (slot & 0xFFF) : c;
        if (FNext > FLimit) [[unlikely]] {
            if (FWidth < BitsMax) {
                ++FWidth;
                FLimit = FWidth < BitsMax ? (1u << FWidth) - 1 : CodeLimit;
            } else {
                Flush(); // room for the clear code
                Put(CodeClear, FWidth);
                std::memset(FSlots, 0, TableSize * sizeof(uint32_t));
                FWidth = BitsMin;
                FLimit = (1u << FWidth) - 1;
                FNext = CodeFirst;
            }
        }
    }

    const uint8_t *FData = nullptr;
    const uint8_t *FEnd = nullptr;
    uint8_t *FStart = nullptr;
    uint8_t *FOut = nullptr;
    uint32_t *FSlots = nullptr;
    uint64_t FBits = 0;
    unsigned FCount = 0;
    unsigned FWidth = BitsMin;
    unsigned FNext = CodeFirst;
    // Once FNext passes this, the codes widen, or at the widest the table is full.
    unsigned FLimit = (1u << BitsMin) - 1;
    uint32_t FPrefix = 0;
    bool FEmpty = false;
};

// Count (at most N) strips, two bytes of each in turn: one strip's lookups wait for each other,
// but those of different strips do not, so the core works on all of them at once. Each strip's
// codes are those it would get alone. Whenever one runs out, the others go on with one fewer.
template <unsigned SlotBits, unsigned N>
void CodeLanes(TLzwLane<SlotBits> *const *Lanes, unsigned Count)
{
    if constexpr (N > 1) {
        if (Count < N) {
            CodeLanes<SlotBits, N - 1>(Lanes, Count);
            return;
        }
    }
    if (Count == 0)
        return;
    // The lanes as local objects, each reached by a constant index only, so that their state can
    // live in registers.
    TLzwLane<SlotBits> lane[N];
    const auto each = [&](auto What) {
        [&]<unsigned... K>(std::integer_sequence<unsigned, K...>) {
            (What(lane[K], K), ...);
        }(std::make_integer_sequence<unsigned, N>{});
    };
    size_t rounds = SIZE_MAX;
    each([&](TLzwLane<SlotBits> &L, unsigned K) {
        L = *Lanes[K];
        rounds = std::min(rounds, L.Left() / 2);
    });
    for (; rounds > 0; --rounds) {
        each([](TLzwLane<SlotBits> &L, unsigned) { L.template Step<0>(); });
        each([](TLzwLane<SlotBits> &L, unsigned) { L.template Step<1>(); });
        each([](TLzwLane<SlotBits> &L, unsigned) { L.Taken(); });
    }
    TLzwLane<SlotBits> *rest[N] = {};
    unsigned more = 0;
    each([&](TLzwLane<SlotBits> &L, unsigned K) {
        *Lanes[K] = L;
        if (L.Left() < 2)
            Lanes[K]->End();
        else
            rest[more++] = Lanes[K];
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
        std::unique_ptr<uint32_t[]> tables[N];
        unsigned m = 0;
        for (unsigned k = 0; k < n; ++k) {
            if (strips[k].Size > 0)
                tables[k] = std::make_unique<uint32_t[]>(TLane::TableSize);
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

void TiffDifferencedRow(const uint32_t *Pixels, int Width, int Channels, uint8_t *Out)
{
    // Each pixel's difference to the one before, all four channels at once in one word (no carry
    // crosses a byte), then its samples in file order: red, green, blue (and alpha).
    constexpr uint32_t High = 0x80808080u;
    const auto difference = [](uint32_t A, uint32_t B) { return ((A | High) - (B & ~High)) ^ ((A ^ ~B) & High); };
    uint32_t before = 0;
    int x = 0;
    if constexpr (std::endian::native == std::endian::little) {
        // A word 0xAARRGGBB byte-swapped is 0xBBGGRRAA: shifted down by 8 it stores as R, G, B, 0;
        // turned by 8 as R, G, B, A. With three samples the stores overlap by a byte, so the last
        // pixel is left to the loop below.
        if (Channels == 3) {
            for (; x + 1 < Width; ++x, Out += 3) {
                const uint32_t d = difference(Pixels[x], before);
                before = Pixels[x];
                const uint32_t rgb = __builtin_bswap32(d) >> 8;
                std::memcpy(Out, &rgb, 4);
            }
        } else {
            for (; x < Width; ++x, Out += 4) {
                const uint32_t d = difference(Pixels[x], before);
                before = Pixels[x];
                const uint32_t rgba = std::rotr(__builtin_bswap32(d), 8);
                std::memcpy(Out, &rgba, 4);
            }
        }
    }
    for (; x < Width; ++x) {
        const uint32_t d = difference(Pixels[x], before);
        before = Pixels[x];
        *Out++ = uint8_t(d >> 16);
        *Out++ = uint8_t(d >> 8);
        *Out++ = uint8_t(d);
        if (Channels == 4)
            *Out++ = uint8_t(d >> 24);
    }
}
