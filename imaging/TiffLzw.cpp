#include "imaging/TiffLzw.h"

namespace {

constexpr unsigned CodeClear = 256;
constexpr unsigned CodeEnd = 257;
constexpr unsigned CodeFirst = 258;
constexpr int BitsMin = 9;
constexpr unsigned CodeLimit = (1u << 12) - 2; // a table reaching this code is started afresh

// Codes most significant bit first, as TIFF wants them, into a buffer sized for the worst case.
class TBitWriter
{
public:
    explicit TBitWriter(uint8_t *Out) : FStart(Out), FOut(Out) {}
    void Put(unsigned Code, int Bits)
    {
        FBuffer = (FBuffer << Bits) | Code;
        FCount += Bits;
        while (FCount >= 8) {
            FCount -= 8;
            *FOut++ = uint8_t(FBuffer >> FCount);
        }
        FBuffer &= (1u << FCount) - 1;
    }
    // Writes the last partial byte; the number of bytes written.
    size_t Flush()
    {
        if (FCount > 0)
            *FOut++ = uint8_t(FBuffer << (8 - FCount));
        FCount = 0;
        FBuffer = 0;
        return size_t(FOut - FStart);
    }

private:
    uint8_t *FStart;
    uint8_t *FOut;
    uint32_t FBuffer = 0;
    int FCount = 0;
};

// The string table: (prefix code, next byte) -> code, open addressing. Each slot holds the
// generation, the key and the code in one word, so a probe is one load; starting afresh only
// moves the generation on, so a clear costs nothing.
class TStringTable
{
public:
    TStringTable() : FSlots(Size, 0) {}
    void Clear() { ++FGeneration; }
    // The code of Key (20 bits), or -1 with Slot set to where Key would go.
    int Find(uint32_t Key, uint32_t &Slot) const
    {
        const uint64_t live = uint64_t(FGeneration) << 32;
        const uint64_t wanted = live | (uint64_t(Key) << 12);
        uint32_t i = (Key * 2654435761u) >> (32 - SizeBits);
        for (;;) {
            const uint64_t slot = FSlots[i];
            if ((slot & ~uint64_t(0xFFFFFFFF)) != live)
                break;
            if ((slot & ~uint64_t(0xFFF)) == wanted) {
                Slot = i;
                return int(slot & 0xFFF);
            }
            i = (i + 1) & (Size - 1);
        }
        Slot = i;
        return -1;
    }
    void Add(uint32_t Slot, uint32_t Key, unsigned Code)
    {
        FSlots[Slot] = (uint64_t(FGeneration) << 32) | (uint64_t(Key) << 12) | Code;
    }

private:
    static constexpr int SizeBits = 13; // twice the 4096 codes: short probes
    static constexpr uint32_t Size = 1u << SizeBits;
    std::vector<uint64_t> FSlots;
    uint32_t FGeneration = 1;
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

void TiffHorizontalDifference(uint8_t *Row, size_t RowBytes, int Channels)
{
    for (size_t i = RowBytes; i-- > size_t(Channels);)
        Row[i] = uint8_t(Row[i] - Row[i - size_t(Channels)]);
}
