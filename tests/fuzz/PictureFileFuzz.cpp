// A picture file as anyone may hand it over: its upright size read from the header, as the
// dialog and the export command lay out from it, then loaded as they load it: in full, fitted
// into a smaller size (the preview), or at least a size (the copies of an export), which sends
// JPEG pictures through the reduced decode. A load that succeeds must agree with the header:
// the full picture has the header's size, a fitted one the size fitted from it, and one asked
// for at least a size has at least that and at most the header's. Metafiles are drawings, drawn
// at a size made from the hint instead of fitted into it: the hint's width when the hint is wider
// than tall, else its height, the other side following the header's proportions.
//
// The input is the file; its length picks the way it is loaded, so every input meets all three.
// The file's name is ORVO_FUZZ_PICTURE_NAME: without an extension the kind is told from the
// content alone; the targets of the decoders of our own and of the decoder libraries' glue give
// their kind's extension, which decides for kinds without a magic number (TGA, DICOM, raw).
#include "FuzzSupport.h"

#include "imaging/Jpeg2000RowSource.h"
#include "imaging/OrvoImageUtils.h"
#include "imaging/decoders/PictureDecoders.h"

#include <QFileInfo>

#include <cmath>
#include <cstring>

#ifndef ORVO_FUZZ_PICTURE_NAME
#define ORVO_FUZZ_PICTURE_NAME "picture"
#endif

namespace {

QString SizeText(const QSize &Size)
{
    return QStringLiteral("%1 x %2").arg(Size.width()).arg(Size.height());
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv)
{
    FuzzInitialize(Argc, Argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString fileName = FuzzFolder() + QLatin1Char('/') + QLatin1String(ORVO_FUZZ_PICTURE_NAME);
    WriteFuzzFile(fileName, Data, Size);
    const QSize header = UprightPictureFileSize(fileName);

    TPictureSizeHint hint;
    const int way = header.isValid() ? int(Size % 3) : 0;
    if (way == 1)
        hint = {std::max(1, header.width() / 3), std::max(1, header.height() / 3), false};
    else if (way == 2)
        hint = {std::max(1, header.width() / 2), std::max(1, header.height() / 2), true};
    TBitmap32 bitmap;
    const QString error = LoadPictureToBitmap32(&bitmap, fileName, hint);
    const QSize loaded(bitmap.Width(), bitmap.Height());
    if (!error.isEmpty()) {
        FUZZ_CHECK(error == QLatin1String("Invalid image format") || error.startsWith(QLatin1String("LoadPictureToBitmap32: ")),
                   error);
        return 0;
    }
    FUZZ_CHECK(loaded.width() >= 1 && loaded.height() >= 1, SizeText(loaded));
    if (!header.isValid())
        return 0;
    const QString detail = QStringLiteral("header %1, loaded %2, way %3").arg(SizeText(header), SizeText(loaded)).arg(way);
    const TPictureDecoder *decoder = FindPictureDecoder(Data, qint64(Size), QFileInfo(fileName).suffix().toLower());
    const bool drawing = decoder && decoder->Scalable();
    if (way == 0) {
        FUZZ_CHECK(loaded == header, detail);
    } else if (way == 1 && drawing) {
        // The side that follows may be rounded either way.
        const bool byWidth = hint.Width > hint.Height;
        const double follows = byWidth ? double(hint.Width) * header.height() / header.width()
                                       : double(hint.Height) * header.width() / header.height();
        const int given = byWidth ? loaded.width() : loaded.height(), other = byWidth ? loaded.height() : loaded.width();
        FUZZ_CHECK(given == (byWidth ? hint.Width : hint.Height) && std::abs(other - std::max(1.0, follows)) < 1.0, detail);
    } else if (way == 1) {
        const QSize fitted = header.width() > hint.Width || header.height() > hint.Height
                                 ? header.scaled(hint.Width, hint.Height, Qt::KeepAspectRatio).expandedTo(QSize(1, 1))
                                 : header;
        FUZZ_CHECK(loaded == fitted, detail);
    } else {
        FUZZ_CHECK(loaded.width() >= hint.Width && loaded.height() >= hint.Height && loaded.width() <= header.width()
                       && loaded.height() <= header.height(),
                   detail);
    }
    // A JPEG 2000 picture of several tiles, a row of tiles at a time as a sheet streams it for
    // the same wish, gives the loaded picture's rows, or fails (the job then decodes it whole).
    if (way != 1) {
        const std::unique_ptr<TRowSource> rows
            = OpenJpeg2000RowSource(Data, qint64(Size), way == 2 ? QSize(hint.Width, hint.Height) : QSize());
        if (rows) {
            FUZZ_CHECK(rows->Size() == loaded, detail + QStringLiteral(", rows of tiles %1").arg(SizeText(rows->Size())));
            const QImage &image = bitmap.Image();
            TBitmap32 view;
            for (int y = 0; y < loaded.height() && rows->Rows(y, std::min(y + 64, loaded.height()), view); y += 64)
                for (int k = 0; k < view.Height(); ++k)
                    FUZZ_CHECK(std::memcmp(view.Image().constScanLine(k), image.constScanLine(y + k), size_t(loaded.width()) * 4) == 0,
                               detail + QStringLiteral(", row %1").arg(y + k));
        }
    }
    return 0;
}
