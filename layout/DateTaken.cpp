#include "layout/DateTaken.h"

#include <QFile>

#include <limits>
#include <mutex>
#include <string>

// Exiv2 0.27's headers still hand out std::auto_ptr.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
#include <exiv2/exiv2.hpp>

namespace {

// Exiv2 writes its warnings to standard error: a caption has no use for them, and a script
// reading orvoprint-export's errors must not see them.
void QuietLibrary()
{
    static std::once_flag once;
    std::call_once(once, [] {
        Exiv2::LogMsg::setLevel(Exiv2::LogMsg::mute);
        // Dates are read on the job's helper threads too: the XMP parser is set up once, first.
        Exiv2::XmpParser::initialize();
#ifdef EXV_ENABLE_BMFF
        Exiv2::enableBMFF(true);
#endif
    });
}

// "2024:07:15 14:03:22", as EXIF writes dates; XMP writes ISO 8601.
QDateTime ParseDate(const std::string &Text)
{
    const QString text = QString::fromStdString(Text).trimmed();
    QDateTime date = QDateTime::fromString(text.left(19), QStringLiteral("yyyy:MM:dd HH:mm:ss"));
    if (!date.isValid())
        date = QDateTime::fromString(text, Qt::ISODate);
    if (!date.isValid())
        date = QDateTime::fromString(text.left(10), QStringLiteral("yyyy-MM-dd"));
    return date;
}

// The date in an opened picture's metadata; a file Exiv2 cannot read has none.
QDateTime DateIn(Exiv2::Image::AutoPtr Image)
{
    if (!Image.get())
        return {};
    Image->readMetadata();
    const Exiv2::ExifData &exif = Image->exifData();
    for (const char *key : {"Exif.Photo.DateTimeOriginal", "Exif.Photo.DateTimeDigitized", "Exif.Image.DateTime"}) {
        const auto it = exif.findKey(Exiv2::ExifKey(key));
        if (it != exif.end()) {
            const QDateTime date = ParseDate(it->toString());
            if (date.isValid())
                return date;
        }
    }
    const Exiv2::XmpData &xmp = Image->xmpData();
    for (const char *key : {"Xmp.exif.DateTimeOriginal", "Xmp.photoshop.DateCreated", "Xmp.xmp.CreateDate"}) {
        const auto it = xmp.findKey(Exiv2::XmpKey(key));
        if (it != xmp.end()) {
            const QDateTime date = ParseDate(it->toString());
            if (date.isValid())
                return date;
        }
    }
    return {};
}

} // namespace

QDateTime PictureDateTaken(const QString &FileName)
{
    QuietLibrary();
    if (!QFile::exists(FileName))
        return {};
    try {
        return DateIn(Exiv2::ImageFactory::open(std::string(QFile::encodeName(FileName).constData())));
    } catch (...) {
        // A file Exiv2 cannot read has no date to show.
    }
    return {};
}

QDateTime PictureDateTaken(const uchar *Data, qint64 Size)
{
    QuietLibrary();
    if (!Data || Size <= 0 || Size > std::numeric_limits<long>::max())
        return {};
    try {
        return DateIn(Exiv2::ImageFactory::open(Data, long(Size)));
    } catch (...) {
        // As above: no date.
    }
    return {};
}
#pragma GCC diagnostic pop
