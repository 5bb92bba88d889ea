#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// LZW as TIFF stores it (compression 5): codes of 9 to 12 bits packed from the most significant
// bit, the code width growing one code early, a clear code (256) first and whenever the table is
// full, an end code (257) last. Each strip is compressed on its own, so strips can be compressed
// in parallel and handed to libtiff as raw strips; libtiff's own decoder reads the result.
void TiffLzwEncode(const uint8_t *Data, size_t Size, std::vector<uint8_t> &Out);

// TIFF's horizontal predictor (predictor 2) for 8-bit samples, in place: each sample of a row
// becomes its difference to the same sample of the pixel before it.
void TiffHorizontalDifference(uint8_t *Row, size_t RowBytes, int Channels);
