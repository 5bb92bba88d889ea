#include "imaging/TiffLzw.h"

#include <bit>
#include <cstring>
#include <memory>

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
constexpr uint32_t TableSize = 1u << TableBits;
constexpr uint32_t KeyFlip = 0xFFFFF;

// Where the probe for (Prefix, Byte) starts. The prefix is on the coder's critical path (each
// lookup waits for the one before), so it only goes through a shift and an add; the byte, known
// early, is mixed by a multiply. Codes of one byte that follow each other land four slots apart,
// which keeps the linear probes short (on photo sheets 1 in 15 lookups needs a second).
inline uint32_t HomeSlot(uint32_t Prefix, uint32_t Byte)
{
    const uint32_t salt = (Byte * 2654435761u) >> (32 - TableBits);
    return (Prefix * 4 + salt) & (TableSize - 1);
}

inline void StoreBig32(uint8_t *Out, uint32_t Word)
{
    if constexpr (std::endian::native == std::endian::little)
        Word = __builtin_bswap32(Word);
    std::memcpy(Out, &Word, 4);
}

} // namespace

size_t TiffLzwBound(size_t Size)
{
    // At worst every byte costs a 12-bit code, plus the clear codes and the end code.
    return Size + Size / 2 + Size / 1024 + 16 + Slack;
}

size_t TiffLzwEncode(const uint8_t *Data, size_t Size, uint8_t *Out)
{
    // Codes most significant bit first, as TIFF wants them: they gather in a 64-bit word whose
    // low `count` bits are still to go out (at most 31 between bytes), 32 bits at a time.
    uint8_t *out = Out;
    uint64_t bits = 0;
    unsigned count = 0;
    const auto put = [&](unsigned Code, unsigned Width) {
        bits = (bits << Width) | Code;
        count += Width;
        if (count >= 32) {
            count -= 32;
            StoreBig32(out, uint32_t(bits >> count));
            out += 4;
        }
    };
    const auto finish = [&] {
        while (count >= 8) {
            count -= 8;
            *out++ = uint8_t(bits >> count);
        }
        if (count > 0)
            *out++ = uint8_t(bits << (8 - count));
        return size_t(out - Out);
    };

    unsigned width = BitsMin;
    unsigned next = CodeFirst;
    // Once next passes this, the codes widen, or at the widest the table is full.
    unsigned limit = (1u << width) - 1;
    put(CodeClear, width);
    if (Size == 0) {
        put(CodeEnd, width);
        return finish();
    }

    const auto table = std::make_unique<uint32_t[]>(TableSize);
    uint32_t *const slots = table.get();
    uint32_t prefix = Data[0];
    // A word goes out if 32 bits are in, stored either way (a store not kept is overwritten by
    // the next): two bytes add at most 24 bits to the 31 that may wait, so once every two bytes.
    const auto flush = [&] {
        StoreBig32(out, uint32_t(bits >> ((count - 32) & 63)));
        const unsigned full = count >> 5;
        out += full * 4;
        count -= full * 32;
    };
    // One byte of the strip; its bits wait in `bits` until a word goes out.
    const auto step = [&](uint32_t c) {
        const uint32_t key = ((prefix << 8) | c) ^ KeyFlip;
        uint32_t at = HomeSlot(prefix, c);
        uint32_t slot = slots[at];
        // The probe stops at an empty slot or at this string: one test (the product is 0 when
        // either is), so that whether the string is known, a coin toss on photo data, never
        // steers a branch. Probes past the first are rare.
        for (;;) {
            const uint32_t taken = slot >> 12;
            if (uint64_t(taken) * (taken ^ key) == 0)
                break;
            at = (at + 1) & (TableSize - 1);
            slot = slots[at];
        }
        // A new string: the prefix goes out and the string gets the next code; a known one
        // becomes the prefix. Both worked out without a branch.
        const uint32_t isNew = slot == 0 ? ~0u : 0u;
        const unsigned w = width & isNew;
        bits = (bits << w) | (prefix & isNew);
        count += w;
        slots[at] = slot | (((key << 12) | next) & isNew);
        next += isNew & 1;
        prefix = slot != 0 ? (slot & 0xFFF) : c;
        if (next > limit) [[unlikely]] {
            if (width < BitsMax) {
                ++width;
                limit = width < BitsMax ? (1u << width) - 1 : CodeLimit;
            } else {
                flush(); // room for the clear code
                put(CodeClear, width);
                std::memset(slots, 0, TableSize * sizeof(uint32_t));
                width = BitsMin;
                limit = (1u << width) - 1;
                next = CodeFirst;
            }
        }
    };
    size_t i = 1;
    for (; i + 1 < Size; i += 2) {
        step(Data[i]);
        step(Data[i + 1]);
        flush();
    }
    if (i < Size) {
        step(Data[i]);
        flush();
    }
    put(prefix, width);
    // The reader adds a code for the last one too, and may widen its codes for it.
    if (++next == CodeLimit) {
        put(CodeClear, width);
        width = BitsMin;
    } else if (next > (1u << width) - 1) {
        ++width;
    }
    put(CodeEnd, width);
    return finish();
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
