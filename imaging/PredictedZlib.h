#pragma once

#include <QImage>

#include <cstdint>
#include <functional>

// Which samples of an ARGB32/RGB32 image a predicted stream carries, 8 bits each.
enum class TSampleLayout : uint8_t {
    Rgb,   // red, green, blue
    Rgba,  // red, green, blue, alpha (not premultiplied)
    Alpha, // alpha alone
};

// Writes Image's rows in Layout as one zlib stream of PNG-filtered rows (a filter-type byte,
// then the filtered samples): the image data of a PNG file, and of a PDF image with
// /Predictor 15. The rows are filtered and deflated in bands on every core, each band an
// independent run of deflate blocks, joined into one stream with one Adler-32. Out receives
// the stream in order; when it returns false the encoding stops and the result is false.
// Level is the zlib compression level (1-9).
bool WritePredictedZlib(const QImage &Image, TSampleLayout Layout, int Level,
                        const std::function<bool(const uchar *Data, qint64 Size)> &Out);
