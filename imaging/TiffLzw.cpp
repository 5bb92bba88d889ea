#include "imaging/TiffLzw.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace {

constexpr unsigned CodeClear = 256;
constexpr unsigned CodeEnd = 257;
constexpr unsigned CodeFirst = 258;
constexpr int BitsMin = 9;
constexpr unsigned CodeLimit = (1u << 12) - 2; // a table reaching this code is started afresh

// Codes most significant bit first, as TIFF wants them, into a buffer sized for the worst case.
// The codes gather in a 64-bit word that goes out 32 bits at a time.
class TBitWriter
{
public:
    explicit TBitWriter(uint8_t *Out) : FStart(Out), FOut(Out) {}
    void Put(unsigned Code, int Bits)
    {
        FBuffer = (FBuffer << Bits) | Code;
        FCount += Bits;
        if (FCount >= 32) {
            FCount -= 32;
            const uint32_t word = uint32_t(FBuffer >> FCount);
            FOut[0] = uint8_t(word >> 24);
            FOut[1] = uint8_t(word >> 16);
            FOut[2] = uint8_t(word >> 8);
            FOut[3] = uint8_t(word);
            FOut += 4;
        }
    }
    // Writes the last bits, the last byte filled with zeros; the number of bytes written.
    size_t Flush()
    {
        while (FCount >= 8) {
            FCount -= 8;
            *FOut++ = uint8_t(FBuffer >> FCount);
        }
        if (FCount > 0)
            *FOut++ = uint8_t(FBuffer << (8 - FCount));
        FCount = 0;
        FBuffer = 0;
        return size_t(FOut - FStart);
    }

private:
    uint8_t *FStart;
    uint8_t *FOut;
    uint64_t FBuffer = 0; // the low FCount bits are still to go out
    int FCount = 0;
};

// The string table: (prefix code, next byte) -> code, open addressing. A slot holds the key and
// the code in one word (0: empty; a real entry's code is never 0), so a probe is one load.
// Starting afresh clears it (64 KB, a few microseconds every few thousand codes).
class TStringTable
{
public:
    TStringTable() : FSlots(Size, 0) {}
    void Clear() { std::fill(FSlots.begin(), FSlots.end(), 0u); }
    // The code of Key (20 bits), or -1 with Slot set to where Key would go.
    int Find(uint32_t Key, uint32_t &Slot) const
    {
        uint32_t i = (Key * 2654435761u) >> (32 - SizeBits);
        for (;;) {
            const uint32_t slot = FSlots[i];
            if ((slot >> 12) == Key && slot != 0) {
                Slot = i;
                return int(slot & 0xFFF);
            }
            if (slot == 0)
                break;
            i = (i + 1) & (Size - 1);
        }
        Slot = i;
        return -1;
    }
    void Add(uint32_t Slot, uint32_t Key, unsigned Code) { FSlots[Slot] = (Key << 12) | Code; }

private:
    // Four times the 4096 codes: on photo sheets a quarter less time than twice, from shorter
    // probes; larger tables fall out of the caches.
    static constexpr int SizeBits = 14;
    static constexpr uint32_t Size = 1u << SizeBits;
    std::vector<uint32_t> FSlots;
};

} // namespace

void TiffLzwEncode(const uint8_t *Data, size_t Size, std::vector<uint8_t> &Out)
{
    // At worst every byte costs a 12-bit code, plus the clear codes and the end code.
    Out.resize(Size + Size / 2 + Size / 1024 + 16);
    TBitWriter bits(Out.data());
    TStringTable table;
    int width = BitsMin;
    unsigned maxCode = (1u << width) - 1;
    unsigned next = CodeFirst;
    bits.Put(CodeClear, width);
    if (Size == 0) {
        bits.Put(CodeEnd, width);
        Out.resize(bits.Flush());
        return;
    }

    unsigned prefix = Data[0];
    for (size_t i = 1; i < Size; ++i) {
        const uint8_t c = Data[i];
        const uint32_t key = (uint32_t(prefix) << 8) | c;
        uint32_t slot;
        const int code = table.Find(key, slot);
        if (code >= 0) {
            prefix = unsigned(code);
            continue;
        }
        bits.Put(prefix, width);
        prefix = c;
        if (next == CodeLimit) {
            // The clear code goes out at the current width; the reader then starts at 9 bits.
            bits.Put(CodeClear, width);
            table.Clear();
            width = BitsMin;
            maxCode = (1u << width) - 1;
            next = CodeFirst;
        } else {
            table.Add(slot, key, next++);
            if (next > maxCode) {
                ++width;
                maxCode = (1u << width) - 1;
            }
        }
    }
    bits.Put(prefix, width);
    // The reader adds a code for the last one too, and may widen its codes for it.
    if (++next == CodeLimit) {
        bits.Put(CodeClear, width);
        width = BitsMin;
    } else if (next > maxCode) {
        ++width;
    }
    bits.Put(CodeEnd, width);
    Out.resize(bits.Flush());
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
