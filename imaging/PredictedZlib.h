#pragma once

#include <QImage>

#include <cstdint>
#include <functional>
#include <memory>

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
// Level is zlib's scale of compression levels (0-9); level 1, the fastest, is deflated by
// ISA-L's deflate, which makes about the same size as zlib's level 1 in a fifth of the time.
bool WritePredictedZlib(const QImage &Image, TSampleLayout Layout, int Level,
                        const std::function<bool(const uchar *Data, qint64 Size)> &Out);

// The same stream for an image handed over in parts of rows, top to bottom, so the whole image
// never has to be in memory: Begin writes the zlib header, each AddRows the deflated rows
// (filtered and deflated in bands on every core), and the part with the last row the end of the
// stream. The stream does not depend on how the image was cut into parts beyond where its
// deflate blocks end. A false return stops the stream (Out refused, or rows that do not fit).
class TPredictedZlibWriter
{
public:
    TPredictedZlibWriter();
    ~TPredictedZlibWriter();
    TPredictedZlibWriter(const TPredictedZlibWriter &) = delete;
    TPredictedZlibWriter &operator=(const TPredictedZlibWriter &) = delete;

    bool Begin(int Width, int Height, TSampleLayout Layout, int Level,
               std::function<bool(const uchar *Data, qint64 Size)> Out);
    // Rows: the next rows, Width wide (ARGB32 or RGB32; other formats are converted).
    bool AddRows(const QImage &Rows);
    // Every row is in and the stream is complete.
    bool Complete() const;

private:
    struct TState;
    bool AddRowsFrom(const QImage &Rows, int Count);
    std::unique_ptr<TState> FState;
};
