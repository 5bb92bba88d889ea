// The reduced JPEG decode on any bytes: the size it promises for a wish, and the picture it
// decodes at that size. A decode either delivers a picture of exactly the promised size, opaque,
// or says why it did not.
#include "FuzzSupport.h"

#include "imaging/JpegScaledDecode.h"

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv)
{
    FuzzInitialize(Argc, Argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QSize full = JpegScaledSize(Data, qint64(Size), QSize());
    if (!full.isValid())
        return 0;
    // A wish of about a third of each side: the decoder picks 3/8 (or 1/2, 5/8 ... of it).
    const QSize wish(std::max(1, full.width() / 3), std::max(1, full.height() / 3));
    const QSize promised = JpegScaledSize(Data, qint64(Size), wish);
    FUZZ_CHECK(promised.isValid() && promised.width() >= wish.width() && promised.height() >= wish.height()
                   && promised.width() <= full.width() && promised.height() <= full.height(),
               QStringLiteral("%1 x %2").arg(promised.width()).arg(promised.height()));
    const TJpegScaledDecode decoded = DecodeJpegScaled(Data, qint64(Size), wish);
    if (decoded.Image.isNull()) {
        FUZZ_CHECK(!decoded.Failure.isEmpty(), QString());
        return 0;
    }
    FUZZ_CHECK(decoded.Image.size() == promised, QStringLiteral("%1 x %2").arg(decoded.Image.width()).arg(decoded.Image.height()));
    FUZZ_CHECK(decoded.Image.format() == QImage::Format_ARGB32, QString::number(int(decoded.Image.format())));
    FUZZ_CHECK(qAlpha(decoded.Image.pixel(0, 0)) == 255 && qAlpha(decoded.Image.pixel(promised.width() - 1, promised.height() - 1)) == 255,
               QString());
    return 0;
}
