#pragma once

#include <cstddef>
#include <cstdint>

// LZW as TIFF stores it (compression 5): codes of 9 to 12 bits packed from the most significant
// bit, the code width growing one code early, a clear code (256) first and whenever the table is
// full, an end code (257) last. Each strip is compressed on its own, so strips can be compressed
// in parallel and handed to libtiff as raw strips; libtiff's own decoder reads the result.
//
// Out must have room for TiffLzwBound(Size) bytes (the coder stores whole words, so a few bytes
// past the result may be overwritten); returns the number of bytes of the compressed strip.
size_t TiffLzwEncode(const uint8_t *Data, size_t Size, uint8_t *Out);
size_t TiffLzwBound(size_t Size);

// Several strips compressed in one go, each to exactly the bytes TiffLzwEncode gives it alone
// (Packed receives its size). One strip's table lookups wait for each other; with several the
// core works on a few at once, which costs less time than one after the other. Strips may differ
// in length; TiffLzwTogether are taken at a time.
struct TTiffLzwStrip
{
    const uint8_t *Data = nullptr;
    size_t Size = 0;
    uint8_t *Out = nullptr; // room for TiffLzwBound(Size)
    size_t Packed = 0;
};
// Two: on an A4 photo sheet's strips a quarter less time than one at a time; three save only a
// few percent more, and leave fewer strips waiting for the other threads.
inline constexpr size_t TiffLzwTogether = 2;
void TiffLzwEncodeStrips(TTiffLzwStrip *Strips, size_t Count);

// A row of ARGB32 pixels as TIFF's 8-bit samples with its horizontal predictor (predictor 2):
// red, green, blue (and alpha when Channels is 4) of each pixel, each sample the difference to
// the same sample of the pixel before it. Out receives Width × Channels bytes, and nothing past
// them. With AVX2 (SetResampleSimd's choice, in Bitmap32.h) eight pixels go at a time.
void TiffDifferencedRow(const uint32_t *Pixels, int Width, int Channels, uint8_t *Out);
