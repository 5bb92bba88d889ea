// The colour profile of any picture file: the ICC profile found in a JPEG (APP2 chunks, or Adobe
// RGB named in the EXIF data), PNG (iCCP), TIFF or WebP (ICCP), or, for any other bytes, the
// bytes taken as ICC data themselves. A profile that is accepted must then convert a picture to
// sRGB, as a print does, keeping its alpha.
#include "FuzzSupport.h"

#include "imaging/ColorProfile.h"

#include <cstring>

namespace {

bool IsPictureFile(const uint8_t *Data, size_t Size)
{
    if (Size < 12)
        return false;
    return (Data[0] == 0xFF && Data[1] == 0xD8) || std::memcmp(Data, "\x89PNG", 4) == 0
           || (std::memcmp(Data, "RIFF", 4) == 0 && std::memcmp(Data + 8, "WEBP", 4) == 0)
           || (Data[0] == 'I' && Data[1] == 'I') || (Data[0] == 'M' && Data[1] == 'M');
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv)
{
    FuzzInitialize(Argc, Argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    TColorProfile profile;
    if (IsPictureFile(Data, Size)) {
        const QString fileName = FuzzFolder() + QStringLiteral("/picture");
        WriteFuzzFile(fileName, Data, Size);
        profile = ReadPictureProfile(fileName);
    } else {
        QString why;
        profile = TColorProfile::FromIcc(QByteArray(reinterpret_cast<const char *>(Data), qsizetype(Size)), &why);
        FUZZ_CHECK(!profile.IsDefaultSrgb() || !why.isEmpty(), QString());
    }
    if (profile.IsDefaultSrgb())
        return 0;
    FUZZ_CHECK(!profile.Description().isEmpty(), QString());

    // A picture of every grey and a few colours, half of it see-through.
    QImage image(64, 8, QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, qRgba(x * 4, (x * 4 + y * 32) & 0xFF, 255 - x * 4, y < 4 ? 255 : x * 4));
    const QImage before = image;
    FUZZ_CHECK(ConvertToSrgb(image, profile), FuzzEscaped(profile.Description()));
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            FUZZ_CHECK(qAlpha(image.pixel(x, y)) == qAlpha(before.pixel(x, y)), QStringLiteral("%1,%2").arg(x).arg(y));
    return 0;
}
