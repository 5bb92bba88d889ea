#pragma once

#include <QSize>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>

// A JPEG 2000 picture of several tiles, decoded one row of tiles at a time at the resolution
// level the whole decode takes for the same wish, its pixels turned exactly as the whole decode
// turns them: only the rows of tiles begun and not yet handed out are held, never the picture.
class TJpeg2000TileRows
{
public:
    enum class TRead { Ok, Stopped, Failed };

    virtual ~TJpeg2000TileRows() = default;
    // The picture's size at the level decoded.
    virtual QSize Size() const = 0;
    // The picture's next Count rows into Lines (Size().width() opaque ARGB32 pixels each), top to
    // bottom. Stop is asked before each tile is decoded; true ends the decode there (Stopped).
    virtual TRead ReadRows(uint32_t *const *Lines, int Count, const std::function<bool()> &Stop) = 0;
    // Why the decode failed, in the decoder's words; empty while it has not.
    virtual QString Failure() const = 0;
};

// The tile rows of the codestream in Data (a JP2 file or a bare codestream, which must outlive
// the result) for a wish of at least MinSize (invalid: the full size). Null where rows of tiles
// gain nothing or would not be the whole decode's pixels: one tile, a grid or tiles not starting
// at the origin, tiles in several tile-parts, components sampled coarser, alpha, a palette or
// channel definitions, YCC, CMYK or e-sYCC colour, more than 16 bits a sample, or a header the
// whole decode would refuse. Such a picture is decoded whole, which judges it.
std::unique_ptr<TJpeg2000TileRows> OpenJpeg2000TileRows(const uchar *Data, qint64 Size, QSize MinSize);
