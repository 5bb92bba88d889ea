#include "imaging/Jpeg2000RowSource.h"

#include "imaging/decoders/Jpeg2000Tiles.h"

#include <QFile>

namespace {

class TJpeg2000RowSource final : public TRowSource
{
public:
    TJpeg2000RowSource(std::unique_ptr<QFile> File, std::unique_ptr<TJpeg2000TileRows> Tiles)
        : TRowSource(Tiles->Size()), FFile(std::move(File)), FTiles(std::move(Tiles))
    {
    }

protected:
    // A row of tiles takes far longer than a few rows: the stop is asked before each tile too.
    bool ReadRows(uint32_t *const *Lines, int Count) override
    {
        switch (FTiles->ReadRows(Lines, Count, [this] { return StopAsked(); })) {
        case TJpeg2000TileRows::TRead::Ok: return true;
        case TJpeg2000TileRows::TRead::Stopped: return false;
        case TJpeg2000TileRows::TRead::Failed: break;
        }
        return Fail(FTiles->Failure());
    }

private:
    std::unique_ptr<QFile> FFile; // mapped: the decoder reads its bytes; it goes after the decoder
    std::unique_ptr<TJpeg2000TileRows> FTiles;
};

// File, when given, holds the mapped bytes for the decoder; else the caller keeps them.
std::unique_ptr<TRowSource> OpenJpeg2000Rows(std::unique_ptr<QFile> File, const uchar *Data, qint64 Size, QSize MinSize)
{
    std::unique_ptr<TJpeg2000TileRows> tiles = OpenJpeg2000TileRows(Data, Size, MinSize);
    if (!tiles || !tiles->Size().isValid())
        return nullptr;
    return std::make_unique<TJpeg2000RowSource>(std::move(File), std::move(tiles));
}

} // namespace

std::unique_ptr<TRowSource> OpenJpeg2000RowSource(const QString &Path, QSize MinSize)
{
    auto file = std::make_unique<QFile>(Path);
    if (!file->open(QIODevice::ReadOnly) || file->size() < 12)
        return nullptr;
    const qint64 size = file->size();
    const uchar *data = file->map(0, size);
    if (!data)
        return nullptr;
    return OpenJpeg2000Rows(std::move(file), data, size, MinSize);
}

std::unique_ptr<TRowSource> OpenJpeg2000RowSource(const uchar *Data, qint64 Size, QSize MinSize)
{
    return OpenJpeg2000Rows(nullptr, Data, Size, MinSize);
}
