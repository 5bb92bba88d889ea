// DICOM through GDCM: the first frame, 8- or 16-bit grey (through the file's own window when it
// has one, else the frame's range) or RGB. GDCM decodes every compressed transfer syntax itself.
#include "imaging/decoders/FamilyDecoders.h"

#include <gdcmImageHelper.h>
#include <gdcmImageReader.h>
#include <gdcmReader.h>
#include <gdcmTrace.h>

#include <QtEndian>

#include <cmath>
#include <istream>
#include <streambuf>

namespace {

const QString Kind = QStringLiteral("DICOM");

// Compressed frames (JPEG-LS, JPEG 2000, RLE) of flat pictures are tiny; an honest file still
// carries a byte for every few thousand pixels.
constexpr qint64 PixelsPerByteAtMost = 4096;

// The bytes as a stream GDCM reads from, without a copy.
class TMemoryBuffer : public std::streambuf
{
public:
    TMemoryBuffer(const uchar *Data, qint64 Size)
    {
        char *begin = reinterpret_cast<char *>(const_cast<uchar *>(Data));
        setg(begin, begin, begin + Size);
    }

protected:
    pos_type seekoff(off_type Offset, std::ios_base::seekdir Dir, std::ios_base::openmode) override
    {
        const off_type base = Dir == std::ios_base::beg ? 0 : Dir == std::ios_base::cur ? gptr() - eback() : egptr() - eback();
        return seekpos(pos_type(base + Offset), std::ios_base::in);
    }
    pos_type seekpos(pos_type Position, std::ios_base::openmode) override
    {
        const off_type at = off_type(Position);
        if (at < 0 || at > egptr() - eback())
            return pos_type(off_type(-1));
        setg(eback(), eback() + at, egptr());
        return Position;
    }
};

void QuietGdcm()
{
    static const bool quiet = [] {
        gdcm::Trace::SetDebug(false);
        gdcm::Trace::SetWarning(false);
        gdcm::Trace::SetError(false);
        return true;
    }();
    (void)quiet;
}

struct THeader
{
    unsigned Width = 0, Height = 0, Frames = 1;
    gdcm::PixelFormat Format;
    bool Encapsulated = false;
};

bool ReadHeader(const uchar *Data, qint64 Size, THeader *H, QString *Why)
{
    QuietGdcm();
    TMemoryBuffer buffer(Data, Size);
    std::istream stream(&buffer);
    gdcm::Reader reader;
    reader.SetStream(stream);
    try {
        if (!reader.ReadUpToTag(gdcm::Tag(0x7FE0, 0x0010))) {
            *Why = QStringLiteral("its data elements cannot be read");
            return false;
        }
        const gdcm::File &file = reader.GetFile();
        if (!file.GetDataSet().FindDataElement(gdcm::Tag(0x0028, 0x0010)) || !file.GetDataSet().FindDataElement(gdcm::Tag(0x0028, 0x0011))) {
            *Why = QStringLiteral("it holds no picture");
            return false;
        }
        const std::vector<unsigned int> dims = gdcm::ImageHelper::GetDimensionsValue(file);
        H->Width = dims.size() > 0 ? dims[0] : 0;
        H->Height = dims.size() > 1 ? dims[1] : 0;
        H->Frames = dims.size() > 2 ? std::max(1u, dims[2]) : 1;
        H->Format = gdcm::ImageHelper::GetPixelFormatValue(file);
        H->Encapsulated = file.GetHeader().GetDataSetTransferSyntax().IsEncapsulated();
    } catch (...) {
        *Why = QStringLiteral("its data elements cannot be read");
        return false;
    }
    if (H->Width == 0 || H->Height == 0 || H->Width > 0xFFFF || H->Height > 0xFFFF) {
        *Why = QStringLiteral("it claims a picture of %1 x %2 pixels").arg(H->Width).arg(H->Height);
        return false;
    }
    return true;
}

// The first value of a text element with several values ("40\400"), when it is a number.
bool FirstNumber(const gdcm::DataSet &Set, gdcm::Tag Tag, double *Value)
{
    if (!Set.FindDataElement(Tag))
        return false;
    const gdcm::ByteValue *bytes = Set.GetDataElement(Tag).GetByteValue();
    if (!bytes || bytes->GetLength() == 0)
        return false;
    const QByteArray text = QByteArray(bytes->GetPointer(), qsizetype(bytes->GetLength())).split('\\').value(0).trimmed();
    bool ok = false;
    *Value = text.toDouble(&ok);
    return ok && std::isfinite(*Value);
}

} // namespace

TPictureInfo ReadDicomInfo(const uchar *Data, qint64 Size)
{
    THeader h;
    QString why;
    if (!ReadHeader(Data, Size, &h, &why))
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(Kind, why));
    TPictureInfo info;
    info.Size = QSize(int(h.Width), int(h.Height));
    const qint64 pixels = qint64(h.Width) * h.Height;
    const qint64 frameBytes = pixels * h.Format.GetSamplesPerPixel() * ((h.Format.GetBitsAllocated() + 7) / 8);
    info.MinimumFileBytes = h.Encapsulated ? pixels / PixelsPerByteAtMost : frameBytes;
    return info;
}

TDecodedPicture DecodeDicom(const uchar *Data, qint64 Size)
{
    THeader h;
    QString why;
    if (!ReadHeader(Data, Size, &h, &why))
        return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, why));
    const int samples = h.Format.GetSamplesPerPixel();
    const int allocated = h.Format.GetBitsAllocated();
    if ((samples != 1 && samples != 3) || (allocated != 8 && allocated != 16))
        return DecodeFailure(TDecodeFailure::Unsupported,
                             UnsupportedText(Kind, QStringLiteral("of %1 samples of %2 bits").arg(samples).arg(allocated)));
    // Every frame is decoded at once: that is what the limit has to allow.
    const qint64 frameBytes = qint64(h.Width) * h.Height * samples * (allocated / 8);
    if (frameBytes * h.Frames > MaxPicturePixels * 4)
        return DecodeFailure(TDecodeFailure::Unsupported, QStringLiteral("the file holds %1 frames, more than can be decoded at once").arg(h.Frames));

    TMemoryBuffer buffer(Data, Size);
    std::istream stream(&buffer);
    gdcm::ImageReader reader;
    reader.SetStream(stream);
    std::vector<char> pixels;
    gdcm::PhotometricInterpretation::PIType pi = gdcm::PhotometricInterpretation::UNKNOWN;
    unsigned planar = 0;
    double slope = 1, intercept = 0, centre = 0, width = 0;
    bool window = false;
    try {
        if (!reader.Read())
            return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("its picture cannot be read")));
        const gdcm::Image &image = reader.GetImage();
        const unsigned long length = image.GetBufferLength();
        if (qint64(length) < frameBytes || qint64(length) > frameBytes * h.Frames)
            return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("its picture is not the size its header claims")));
        pixels.resize(length);
        if (!image.GetBuffer(pixels.data()))
            return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("its picture data cannot be decoded")));
        pi = image.GetPhotometricInterpretation();
        planar = image.GetPlanarConfiguration();
        slope = image.GetSlope();
        intercept = image.GetIntercept();
        const gdcm::DataSet &set = reader.GetFile().GetDataSet();
        window = FirstNumber(set, gdcm::Tag(0x0028, 0x1050), &centre) && FirstNumber(set, gdcm::Tag(0x0028, 0x1051), &width)
                 && width >= 1;
    } catch (...) {
        return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("its picture cannot be read")));
    }

    const int w = int(h.Width), ht = int(h.Height);
    QImage out(w, ht, QImage::Format_RGB32);
    if (out.isNull())
        return DecodeFailure(TDecodeFailure::Unsupported, QStringLiteral("not enough memory for the picture"));
    const auto *bytes = reinterpret_cast<const uchar *>(pixels.data());
    const qint64 count = qint64(w) * ht;
    if (samples == 3) {
        if (pi != gdcm::PhotometricInterpretation::RGB && pi != gdcm::PhotometricInterpretation::YBR_FULL
            && pi != gdcm::PhotometricInterpretation::YBR_FULL_422)
            return DecodeFailure(TDecodeFailure::Unsupported, UnsupportedText(Kind, QStringLiteral("in this colour model")));
        // GDCM hands JPEG-coded colour over as the luma and chroma it was coded in.
        const bool ybr = pi == gdcm::PhotometricInterpretation::YBR_FULL || pi == gdcm::PhotometricInterpretation::YBR_FULL_422;
        const int step = allocated / 8;
        for (qint64 i = 0; i < count; ++i) {
            int c[3];
            for (int s = 0; s < 3; ++s) {
                const qint64 at = (planar ? s * count + i : i * 3 + s) * step;
                c[s] = step == 2 ? qFromLittleEndian<quint16>(bytes + at) >> 8 : bytes[at];
            }
            if (ybr) {
                const double y = c[0], cb = c[1] - 128.0, cr = c[2] - 128.0;
                c[0] = std::clamp(int(std::lround(y + 1.402 * cr)), 0, 255);
                c[1] = std::clamp(int(std::lround(y - 0.344136 * cb - 0.714136 * cr)), 0, 255);
                c[2] = std::clamp(int(std::lround(y + 1.772 * cb)), 0, 255);
            }
            reinterpret_cast<QRgb *>(out.scanLine(int(i / w)))[i % w] = qRgb(c[0], c[1], c[2]);
        }
    } else {
        if (pi != gdcm::PhotometricInterpretation::MONOCHROME1 && pi != gdcm::PhotometricInterpretation::MONOCHROME2)
            return DecodeFailure(TDecodeFailure::Unsupported, UnsupportedText(Kind, QStringLiteral("in this colour model")));
        // The stored values (bits stored, signed or not), through the modality's rescale.
        const int stored = std::clamp<int>(h.Format.GetBitsStored(), 1, allocated);
        const bool isSigned = h.Format.GetPixelRepresentation() == 1;
        std::vector<double> values(static_cast<size_t>(count));
        double low = INFINITY, high = -INFINITY;
        for (qint64 i = 0; i < count; ++i) {
            qint64 v = allocated == 16 ? qint64(qFromLittleEndian<quint16>(bytes + i * 2)) : qint64(bytes[i]);
            v &= (qint64(1) << stored) - 1;
            if (isSigned && (v & (qint64(1) << (stored - 1))))
                v -= qint64(1) << stored;
            const double x = double(v) * slope + intercept;
            values[size_t(i)] = x;
            low = std::min(low, x);
            high = std::max(high, x);
        }
        if (!window) { // the frame's own range
            centre = (low + high + 1) / 2;
            width = std::max(1.0, high - low + 1);
        }
        const bool invert = pi == gdcm::PhotometricInterpretation::MONOCHROME1;
        for (qint64 i = 0; i < count; ++i) {
            // The linear window function of the standard.
            const double x = values[size_t(i)];
            double y;
            if (width <= 1)
                y = x < centre ? 0 : 255;
            else if (x <= centre - 0.5 - (width - 1) / 2)
                y = 0;
            else if (x > centre - 0.5 + (width - 1) / 2)
                y = 255;
            else
                y = ((x - (centre - 0.5)) / (width - 1) + 0.5) * 255;
            int g = std::clamp(int(std::lround(y)), 0, 255);
            if (invert)
                g = 255 - g;
            reinterpret_cast<QRgb *>(out.scanLine(int(i / w)))[i % w] = qRgb(g, g, g);
        }
    }
    TDecodedPicture result;
    result.Image = std::move(out);
    return result;
}
