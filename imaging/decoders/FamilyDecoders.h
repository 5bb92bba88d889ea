#pragma once

#include "imaging/decoders/PictureDecoders.h"

#include <new>
#include <stdexcept>
#include <vector>

// One pair of routines per family, behind the rows of PictureDecoders(): the header's account of
// the picture, and the decode. Each decode checks what it reads against the buffer's end; the
// size checks common to all (pixel limit, file too short) are made by TOpenedPicture::Decode
// before it is called. HEIF and camera raw keep their library's state between open and decode,
// so their open gives an opened picture of their own. HEIF, camera raw, DICOM and the metafiles
// are decoded in the decoder module (DecoderModule.h); their probes are the registry's.

TPictureInfo ReadTgaInfo(const uchar *Data, qint64 Size);
TDecodedPicture DecodeTga(const uchar *Data, qint64 Size);

TPictureInfo ReadPcxInfo(const uchar *Data, qint64 Size);
TDecodedPicture DecodePcx(const uchar *Data, qint64 Size, TDecodeContext &Context);
// The first page of a DCX file: where it starts and how long it is; false when there is none.
bool DcxFirstPage(const uchar *Data, qint64 Size, qint64 *Offset, qint64 *Length);

TPictureInfo ReadPsdInfo(const uchar *Data, qint64 Size);
TDecodedPicture DecodePsd(const uchar *Data, qint64 Size, TDecodeContext &Context);
QByteArray PsdIccProfile(const uchar *Data, qint64 Size);

TPictureInfo ReadAniInfo(const uchar *Data, qint64 Size);
TDecodedPicture DecodeAni(const uchar *Data, qint64 Size);

TPictureInfo ReadJpeg2000Info(const uchar *Data, qint64 Size);
TDecodedPicture DecodeJpeg2000(const uchar *Data, qint64 Size, const TDecodeWish &Wish);
QByteArray Jpeg2000IccProfile(const uchar *Data, qint64 Size);

std::unique_ptr<TOpenedPicture> OpenHeif(const uchar *Data, qint64 Size);
TProbe ProbeHeif(const uchar *Data, qint64 Size);

std::unique_ptr<TOpenedPicture> OpenCameraRaw(const uchar *Data, qint64 Size);
TProbe ProbeCameraRaw(const uchar *Data, qint64 Size, const QString &Extension);
QStringList CameraRawExtensions();

TPictureInfo ReadDicomInfo(const uchar *Data, qint64 Size);
TDecodedPicture DecodeDicom(const uchar *Data, qint64 Size, TDecodeContext &Context);

TPictureInfo ReadWmfInfo(const uchar *Data, qint64 Size, double ScreenDpi);
TDecodedPicture DecodeWmf(const uchar *Data, qint64 Size, const TDecodeWish &Wish);
TPictureInfo ReadEmfInfo(const uchar *Data, qint64 Size, double ScreenDpi);
TDecodedPicture DecodeEmf(const uchar *Data, qint64 Size, const TDecodeWish &Wish);
// Draws an SVG document at Target size on a transparent picture.
TDecodedPicture RasteriseSvg(const QByteArray &Svg, QSize Target, const QString &Kind);

// Buffer resized to Count elements; false when the memory for them is not there, which the
// decoder reports (NoMemoryFailure) instead of ending the program. AllocateBuffer also counts
// them against the decode's budget.
template <typename T>
bool TryResize(std::vector<T> &Buffer, size_t Count)
{
    try {
        Buffer.resize(Count);
        return true;
    } catch (const std::bad_alloc &) {
        return false;
    } catch (const std::length_error &) {
        return false;
    }
}

// Image (ARGB32) with every alpha set to 255, as Format_RGB32.
QImage OpaqueImage(QImage Image);

// Little-endian and big-endian reads; the caller has checked the bounds.
inline quint32 Le16(const uchar *p) { return quint32(p[0]) | quint32(p[1]) << 8; }
inline quint32 Le32(const uchar *p) { return Le16(p) | Le16(p + 2) << 16; }
inline quint32 Be16(const uchar *p) { return quint32(p[0]) << 8 | quint32(p[1]); }
inline quint32 Be32(const uchar *p) { return Be16(p) << 16 | Be16(p + 2); }
inline quint64 Be64(const uchar *p) { return quint64(Be32(p)) << 32 | Be32(p + 4); }
