// A sheet that shows its copy once is drawn from the picture as it is decoded, band by band: it
// must have exactly the pixels of the sheet drawn from the picture decoded whole, at the same
// reduced size, whatever the placement, the scale and where the bands cut the picture's rows.
#include "TestHelpers.h"
#include "TestProcess.h"

#include "imaging/Jpeg2000RowSource.h"
#include "imaging/RowSource.h"
#include "imaging/OrvoImageUtils.h"
#include "imaging/PictureFile.h"
#include "layout/DrawPagesJob.h"
#include "layout/StreamedSheet.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QImage>
#include <QImageWriter>
#include <QRgba64>
#include <QTemporaryDir>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <jpeglib.h>
#include <tiffio.h>

namespace {

enum class TKind {
    Ycc420, Ycc422, Ycc444, Grey, Cmyk, Ycc440, Ycc411, Ycc420Restarts,
    Png8, Png16, PngGrey8, PngGrey16,
    TiffRows, TiffLzw, TiffDeflate,
    Jp2Rgb, Jp2RgbLossy, Jp2Grey, Jp2Grey16,
};

bool IsPng(TKind Kind)
{
    return Kind >= TKind::Png8 && Kind <= TKind::PngGrey16;
}

bool IsTiff(TKind Kind)
{
    return Kind >= TKind::TiffRows && Kind <= TKind::TiffDeflate;
}

bool IsJp2(TKind Kind)
{
    return Kind >= TKind::Jp2Rgb;
}

// The picture's file name, with the extension of its kind.
QString PictureName(TKind Kind)
{
    return IsPng(Kind)    ? QStringLiteral("picture.png")
           : IsTiff(Kind) ? QStringLiteral("picture.tif")
           : IsJp2(Kind)  ? QStringLiteral("picture.jp2")
                          : QStringLiteral("picture.jpg");
}

// A photo-like picture: smooth gradients under fine detail, so every resampling tap counts.
uint8_t Sample(int x, int y, int c)
{
    const int wave = ((x * 7 + y * 3 + c * 50) % 97) + ((x ^ y) & 16);
    return uint8_t((x * 2 + y + c * 60 + wave) & 0xFF);
}

// An opaque PNG of 8 or 16-bit samples, grey or RGB, as Qt writes them; the 16-bit samples have
// low bytes of their own, so rounding them to 8 bits shows.
bool WritePng(const QString &File, int Width, int Height, TKind Kind)
{
    const bool grey = Kind == TKind::PngGrey8 || Kind == TKind::PngGrey16;
    const bool deep = Kind == TKind::Png16 || Kind == TKind::PngGrey16;
    QImage image(Width, Height,
                 grey ? (deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8)
                      : (deep ? QImage::Format_RGBX64 : QImage::Format_RGB32));
    for (int y = 0; y < Height; ++y) {
        uchar *line = image.scanLine(y);
        for (int x = 0; x < Width; ++x) {
            const auto deepSample = [&](int c) { return quint16(Sample(x, y, c) * 256 + (x * 13 + y * 7 + c * 5) % 256); };
            if (grey && deep)
                reinterpret_cast<quint16 *>(line)[x] = deepSample(0);
            else if (grey)
                line[x] = Sample(x, y, 0);
            else if (deep)
                reinterpret_cast<QRgba64 *>(line)[x] = QRgba64::fromRgba64(deepSample(0), deepSample(1), deepSample(2), 0xFFFF);
            else
                reinterpret_cast<QRgb *>(line)[x] = qRgb(Sample(x, y, 0), Sample(x, y, 1), Sample(x, y, 2));
        }
    }
    return image.save(File, "PNG");
}

// An 8-bit RGB TIFF written by libtiff: uncompressed strips of one row, LZW strips of seven rows
// with the horizontal predictor, or one Deflate strip.
bool WriteTiff(const QString &File, int Width, int Height, TKind Kind)
{
    TIFF *t = TIFFOpen(QFile::encodeName(File).constData(), "w");
    if (!t)
        return false;
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(Width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(Height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_COMPRESSION, Kind == TKind::TiffRows  ? COMPRESSION_NONE
                                         : Kind == TKind::TiffLzw ? COMPRESSION_LZW
                                                                  : COMPRESSION_ADOBE_DEFLATE);
    if (Kind != TKind::TiffRows)
        TIFFSetField(t, TIFFTAG_PREDICTOR, PREDICTOR_HORIZONTAL);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(Kind == TKind::TiffRows ? 1 : Kind == TKind::TiffLzw ? 7 : Height));
    std::vector<uint8_t> row(size_t(Width) * 3);
    bool ok = true;
    for (int y = 0; y < Height && ok; ++y) {
        for (int x = 0; x < Width; ++x)
            for (int c = 0; c < 3; ++c)
                row[size_t(x * 3 + c)] = Sample(x, y, c);
        ok = TIFFWriteScanline(t, row.data(), uint32_t(y), 0) >= 0;
    }
    TIFFClose(t);
    return ok;
}

// A JPEG 2000 picture in tiles of Tiles (none: one tile), made by OpenJPEG's own compressor from
// a PPM or PGM of the samples: lossless, or lossy at 20:1 (the irreversible wavelet), RGB, or
// grey of 8 or 16 bits (low bytes of their own, so dropping them shows). Extra goes to the
// compressor as it is. Empty when it was made, else what the compressor said.
QString WriteJp2(const QString &File, int Width, int Height, TKind Kind, QSize Tiles, const QStringList &Extra = {})
{
    const bool grey = Kind == TKind::Jp2Grey || Kind == TKind::Jp2Grey16, deep = Kind == TKind::Jp2Grey16;
    QByteArray pnm = QStringLiteral("P%1\n%2 %3\n%4\n").arg(grey ? 5 : 6).arg(Width).arg(Height).arg(deep ? 65535 : 255).toLatin1();
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x)
            for (int c = 0; c < (grey ? 1 : 3); ++c) {
                pnm.append(char(Sample(x, y, c)));
                if (deep)
                    pnm.append(char((x * 13 + y * 7) % 256));
            }
    const QString samples = File + (grey ? QStringLiteral(".pgm") : QStringLiteral(".ppm"));
    if (!WriteAll(samples, pnm))
        return QStringLiteral("cannot write ") + samples;
    QStringList args{QStringLiteral("-i"), samples, QStringLiteral("-o"), File};
    if (Tiles.isValid())
        args << QStringLiteral("-t") << QStringLiteral("%1,%2").arg(Tiles.width()).arg(Tiles.height());
    if (Kind == TKind::Jp2RgbLossy)
        args << QStringLiteral("-r") << QStringLiteral("20");
    const TProgramRun made = RunProgram(QStringLiteral("opj_compress"), args + Extra);
    QFile::remove(samples);
    return made.Exit == 0 && QFile::exists(File) ? QString() : QStringLiteral("opj_compress: ") + made.Err + made.Out;
}

// Writes a baseline JPEG with libjpeg itself, so the colour space and the chroma sampling are
// the ones asked for.
bool WriteJpeg(const QString &File, int Width, int Height, TKind Kind)
{
    if (IsPng(Kind))
        return WritePng(File, Width, Height, Kind);
    if (IsTiff(Kind))
        return WriteTiff(File, Width, Height, Kind);
    FILE *out = std::fopen(QFile::encodeName(File).constData(), "wb");
    if (!out)
        return false;
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    jpeg_stdio_dest(&info, out);
    info.image_width = JDIMENSION(Width);
    info.image_height = JDIMENSION(Height);
    const int components = Kind == TKind::Grey ? 1 : Kind == TKind::Cmyk ? 4 : 3;
    info.input_components = components;
    info.in_color_space = Kind == TKind::Grey ? JCS_GRAYSCALE : Kind == TKind::Cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 92, TRUE);
    // The luma's sampling against the chroma's one by one: 2 x 2 (4:2:0) but where the kind says.
    if (Kind == TKind::Ycc422 || Kind == TKind::Ycc444 || Kind == TKind::Ycc440 || Kind == TKind::Ycc411) {
        info.comp_info[0].h_samp_factor = Kind == TKind::Ycc422 ? 2 : Kind == TKind::Ycc411 ? 4 : 1;
        info.comp_info[0].v_samp_factor = Kind == TKind::Ycc440 ? 2 : 1;
    }
    if (Kind == TKind::Ycc420Restarts)
        info.restart_in_rows = 1;
    jpeg_start_compress(&info, TRUE);
    std::vector<JSAMPLE> row(size_t(Width) * size_t(components));
    for (int y = 0; y < Height; ++y) {
        for (int x = 0; x < Width; ++x)
            for (int c = 0; c < components; ++c)
                row[size_t(x * components + c)] = Sample(x, y, c);
        JSAMPROW line = row.data();
        jpeg_write_scanlines(&info, &line, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return std::fclose(out) == 0;
}

// Collects the sheets of a print or save run whole (the bands gathered).
class TSheets : public TPreviewSink
{
public:
    TSheets() : TPreviewSink(Pages) {}
    TBitmaps Pages;
};

struct TLayoutCase
{
    const char *Name;
    TKind Kind;
    int PictureWidth, PictureHeight;
    int SheetWidth, SheetHeight; // pixels
    double Margins;              // mm (ten pixels each)
    TPlacement Placement;
    TMarkerStyle Markers;
    QSize Decoded; // worked out by hand from the copy's scale and the decoder's M/8 steps
    QSize Tiles = QSize(); // of a JPEG 2000 picture
};

// Sheets at 254 dpi (ten pixels a millimetre) in pixels, so each case names its sizes exactly.
// The scale of a stretched copy is the larger of its two ratios, and the decoder takes the
// smallest of 3/8, 5/8, 3/4, 7/8 and 1 whose size (rounded up) keeps both sides at least that.
const TLayoutCase Cases[] = {
    // 1203 x 803 into 451 x 301: 0.3749 -> at least 451 x 302; 3/8 gives 452 x 302.
    {"Stretch3of8", TKind::Ycc420, 1203, 803, 451, 301, 0, TPlacement::Stretch, TMarkerStyle::None, {452, 302}},
    // into 452 x 302: 0.3761 -> at least 453 x 302; 3/8 is a pixel short, 5/8 gives 752 x 502.
    {"Stretch5of8", TKind::Ycc420, 1203, 803, 452, 302, 0, TPlacement::Stretch, TMarkerStyle::None, {752, 502}},
    // into 900 x 600: 0.7481 -> at least 900 x 601; 3/4 gives 903 x 603.
    {"Stretch3of4", TKind::Ycc422, 1203, 803, 900, 600, 0, TPlacement::Stretch, TMarkerStyle::None, {903, 603}},
    // into 1000 x 700: 0.8717 -> at least 1049 x 700; 7/8 gives 1053 x 703.
    {"Stretch7of8", TKind::Ycc444, 1203, 803, 1000, 700, 0, TPlacement::Stretch, TMarkerStyle::None, {1053, 703}},
    // into 1100 x 790: 0.9838; 7/8 is short, the whole picture.
    {"StretchWhole", TKind::Ycc420, 1203, 803, 1100, 790, 0, TPlacement::Stretch, TMarkerStyle::None, {1203, 803}},
    // A tall picture over the bands (128 rows each) of a tall sheet: 611 x 1999 into
    // 400 x 1300: 0.6547 -> at least 400 x 1309; 5/8 gives 382 wide, 3/4 gives 459 x 1500.
    {"TallStretch3of4", TKind::Ycc420, 611, 1999, 400, 1300, 0, TPlacement::Stretch, TMarkerStyle::None, {459, 1500}},
    // into 230 x 760 (six bands): 0.3802 -> at least 233 x 760; 5/8 gives 382 x 1250.
    {"TallStretch5of8Grey", TKind::Grey, 611, 1999, 230, 760, 0, TPlacement::Stretch, TMarkerStyle::None, {382, 1250}},
    // Filled, margins and crop marks: the copy begins and ends inside bands, and only the middle
    // rows of the picture are shown.
    {"TallFillMarks", TKind::Ycc420, 611, 1999, 300, 1400, 3, TPlacement::Fill, TMarkerStyle::Normal, {}},
    {"WideFillMarks", TKind::Ycc420, 1203, 803, 420, 1500, 4, TPlacement::Fill, TMarkerStyle::Crosses, {}},
    // Enlarged: every picture row feeds a few sheet rows, and bands cut between them.
    {"FillEnlarged", TKind::Ycc420, 611, 1999, 700, 2400, 2, TPlacement::Fill, TMarkerStyle::Lines, {611, 1999}},
    {"FitEnlargedGrey", TKind::Grey, 611, 1999, 800, 1900, 5, TPlacement::Fit, TMarkerStyle::Normal, {611, 1999}},
    // Natural size in the middle of a large sheet: rows copied one for one.
    {"Center", TKind::Ycc422, 611, 1999, 1000, 2600, 0, TPlacement::Center, TMarkerStyle::Crosses, {611, 1999}},
    // CMYK pictures are decoded at full size either way.
    {"CmykStretch", TKind::Cmyk, 611, 1999, 230, 760, 0, TPlacement::Stretch, TMarkerStyle::None, {611, 1999}},
    {"CmykFill", TKind::Cmyk, 1203, 803, 420, 1500, 2, TPlacement::Fill, TMarkerStyle::Normal, {1203, 803}},
    // PNG pictures come at full size; 16-bit samples are rounded to 8 bits as the loader rounds.
    {"Png8Stretch", TKind::Png8, 611, 1999, 230, 760, 0, TPlacement::Stretch, TMarkerStyle::None, {611, 1999}},
    {"Png16Fill", TKind::Png16, 1203, 803, 420, 1500, 2, TPlacement::Fill, TMarkerStyle::Normal, {1203, 803}},
    {"PngGrey8Fit", TKind::PngGrey8, 611, 1999, 800, 1900, 5, TPlacement::Fit, TMarkerStyle::Crosses, {611, 1999}},
    {"PngGrey16Stretch", TKind::PngGrey16, 611, 1999, 400, 1300, 0, TPlacement::Stretch, TMarkerStyle::None, {611, 1999}},
    // TIFF pictures come at full size, whatever their strips and compression.
    {"TiffRowsFill", TKind::TiffRows, 1203, 803, 420, 1500, 2, TPlacement::Fill, TMarkerStyle::Normal, {1203, 803}},
    {"TiffLzwStretch", TKind::TiffLzw, 611, 1999, 230, 760, 0, TPlacement::Stretch, TMarkerStyle::None, {611, 1999}},
    {"TiffDeflateFit", TKind::TiffDeflate, 611, 1999, 800, 1900, 5, TPlacement::Fit, TMarkerStyle::Crosses, {611, 1999}},
    // JPEG 2000 pictures of several tiles come a row of tiles at a time, at the level the whole
    // decode takes: the largest halving that keeps the copy's scale. Tile rows end inside bands
    // and inside the rows a band samples.
    // 1203 x 803 into 451 x 301: at least 451 x 302; halved once 602 x 402, twice 301 wide.
    {"Jp2StretchHalved", TKind::Jp2Rgb, 1203, 803, 451, 301, 0, TPlacement::Stretch, TMarkerStyle::None, {602, 402}, {100, 37}},
    // into 250 x 160: 0.2078 -> at least 250 x 167; halved twice 301 x 201, thrice 151 wide.
    {"Jp2LossyStretchQuartered", TKind::Jp2RgbLossy, 1203, 803, 250, 160, 0, TPlacement::Stretch, TMarkerStyle::None, {301, 201}, {64, 64}},
    // 611 x 1999 into 230 x 760 (six bands): 0.3802 -> at least 233 x 760; halved 306 x 1000,
    // twice 153 wide.
    {"Jp2TallStretchHalved", TKind::Jp2Rgb, 611, 1999, 230, 760, 0, TPlacement::Stretch, TMarkerStyle::None, {306, 1000}, {64, 100}},
    {"Jp2GreyFillMarks", TKind::Jp2Grey, 611, 1999, 300, 1400, 3, TPlacement::Fill, TMarkerStyle::Normal, {}, {128, 96}},
    // Full size (no halving keeps the fitted copy's 0.90): 16-bit grey to 8 bits as the whole
    // decode drops the low bits.
    {"Jp2Grey16FitEnlarged", TKind::Jp2Grey16, 611, 1999, 800, 1900, 5, TPlacement::Fit, TMarkerStyle::Crosses, {611, 1999}, {256, 200}},
    {"Jp2Center", TKind::Jp2Rgb, 611, 1999, 1000, 2600, 0, TPlacement::Center, TMarkerStyle::Crosses, {611, 1999}, {100, 37}},
};

class StreamedSheet : public ::testing::TestWithParam<TLayoutCase>
{
};

TEST_P(StreamedSheet, HasTheWholePicturesPixels)
{
    const TLayoutCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(PictureName(c.Kind));
    if (IsJp2(c.Kind))
        ASSERT_EQ(WriteJp2(path, c.PictureWidth, c.PictureHeight, c.Kind, c.Tiles), QString());
    else
        ASSERT_TRUE(WriteJpeg(path, c.PictureWidth, c.PictureHeight, c.Kind));

    const TLayoutSettings settings = LayoutSettings({.Format = TestPageFormat(puPx, c.SheetWidth, c.SheetHeight),
                                                     .Dpi = 254,
                                                     .Margins = c.Margins,
                                                     .PictureWidth = c.PictureWidth,
                                                     .PictureHeight = c.PictureHeight,
                                                     .Placement = c.Placement,
                                                     .Markers = c.Markers});
    const TSheetGeometry g = ComputeSheetGeometry(settings);
    ASSERT_TRUE(g.Drawable) << g.Problem.toStdString();
    ASSERT_EQ(g.SheetWidth, c.SheetWidth);
    ASSERT_EQ(g.SheetHeight, c.SheetHeight);
    const TPictureSizeHint need = PictureSizeForCopies(g, c.PictureWidth, c.PictureHeight);

    // Today's way: the picture decoded whole at the size the copy needs.
    TBitmap32 whole;
    ASSERT_EQ(LoadPictureToBitmap32(&whole, path, need), QString());
    if (c.Decoded.isValid()) {
        ASSERT_EQ(QSize(whole.Width(), whole.Height()), c.Decoded);
    }
    TSheets expected;
    TPictureSource full;
    full.Path = path;
    full.Full = &whole;
    ASSERT_TRUE(RunDrawPages(settings, full, expected).Ok);

    // A job streams from the file it opened once (its mapped bytes), and starts the decode as
    // soon as it has it; the path opens the file itself, and the first band starts the decode.
    // A JPEG's rows may come from two decoders, the lower part of them decoded on a thread of
    // its own (here whatever the picture's size), the bands' spans crossing where it begins.
    enum class TWay { Path, Bytes, TwoDecoders };
    TPictureFile file(path);
    for (const TWay way : {TWay::Path, TWay::Bytes, TWay::TwoDecoders}) {
        SCOPED_TRACE(way == TWay::Path    ? "from the path"
                     : way == TWay::Bytes ? "from the opened file's bytes, started"
                                          : "from the bytes, started, with a second decoder");
        const std::unique_ptr<TStreamedCopy> streamed = way == TWay::Path ? OpenStreamedCopy(path, g, need)
                                                                          : OpenStreamedCopy(file, g, need);
        ASSERT_TRUE(streamed) << "the picture was not streamed";
        EXPECT_EQ(streamed->PictureSize(), QSize(whole.Width(), whole.Height()));
        if (way == TWay::TwoDecoders)
            streamed->SetSecondDecoder(TStreamedCopy::TSecondDecoder::Always);
        if (way != TWay::Path)
            streamed->Start(g, SheetBandRows(g.SheetWidth, g.SheetHeight, true));
        TSheets sheets;
        TPictureSource rows;
        rows.Path = path;
        rows.Streamed = streamed.get();
        const TDrawPagesResult drawn = RunDrawPages(settings, rows, sheets);
        ASSERT_TRUE(drawn.Ok) << drawn.Error.toStdString();
        EXPECT_FALSE(streamed->Failed()) << streamed->Failure().toStdString();
        if (way == TWay::TwoDecoders && !IsPng(c.Kind) && !IsTiff(c.Kind) && !IsJp2(c.Kind)) {
            EXPECT_GT(streamed->LowerPieceFrom(), 0) << "no second decoder";
        }

        ASSERT_EQ(sheets.Pages.size(), 1u);
        ASSERT_EQ(expected.Pages.size(), 1u);
        const QImage &got = sheets.Pages[0].Image(), &want = expected.Pages[0].Image();
        ASSERT_EQ(got.size(), want.size());
        int differing = 0, firstRow = -1;
        for (int y = 0; y < got.height(); ++y)
            if (std::memcmp(got.constScanLine(y), want.constScanLine(y), size_t(got.width()) * 4) != 0) {
                ++differing;
                if (firstRow < 0)
                    firstRow = y;
            }
        EXPECT_EQ(differing, 0) << "first differing row " << firstRow;
    }
}

INSTANTIATE_TEST_SUITE_P(Layouts, StreamedSheet, ::testing::ValuesIn(Cases),
                         [](const ::testing::TestParamInfo<TLayoutCase> &I) { return std::string(I.param.Name); });

struct TIntoCase
{
    const char *Name;
    TKind Kind;
    QSize MinSize;     // the size wished for, which sets a JPEG decoder's scale
    int LowerNear = 0; // a second decoder from the nearest row above this one it may start on
};

// 611 x 1999 from each kind of source: JPEGs at full size, at 3/8 (230 x 750), 5/8 (382 x 1250),
// 3/4 (459 x 1500) and 7/8 (535 x 1750), PNG and TIFF at full size. (JPEG 2000's rows of tiles
// come through the same calls; the layout table draws sheets from them.) A JPEG's lower rows may
// come from a second decoder, for every chroma sampling, restart markers, grey and CMYK.
const TIntoCase IntoCases[] = {
    {"Ycc420FiveEighths", TKind::Ycc420, {382, 1249}}, {"Ycc444Whole", TKind::Ycc444, {}},
    {"GreyThreeEighths", TKind::Grey, {230, 750}},    {"Cmyk", TKind::Cmyk, {}},
    {"Png16", TKind::Png16, {}},                       {"TiffLzw", TKind::TiffLzw, {}},
    {"TwoDecodersYcc420FiveEighths", TKind::Ycc420, {382, 1249}, 700},
    {"TwoDecodersYcc422ThreeQuarters", TKind::Ycc422, {459, 1500}, 777},
    {"TwoDecodersYcc444Whole", TKind::Ycc444, {}, 1000},
    {"TwoDecodersYcc440SevenEighths", TKind::Ycc440, {535, 1750}, 900},
    {"TwoDecodersYcc411ThreeEighths", TKind::Ycc411, {230, 750}, 400},
    {"TwoDecodersGreyFiveEighths", TKind::Grey, {382, 1249}, 640},
    {"TwoDecodersCmyk", TKind::Cmyk, {}, 1203},
    {"TwoDecodersRestartsWhole", TKind::Ycc420Restarts, {}, 1111},
};

class RowSourceInto : public ::testing::TestWithParam<TIntoCase>
{
};

// Rows decoded straight into the caller's lines come out as the loader decodes the picture
// whole. They are asked for as a streamed sheet asks: the first few dropped, spans sharing a few
// rows with the one before (which lie in the other of two buffers used in turn), one gap of rows
// no span takes, and a span that starts where the one before ended. Where a second decoder takes
// the lower rows, a span crosses where it starts, which must be a row of the piece step.
TEST_P(RowSourceInto, GivesTheRowsOfTheWholeDecode)
{
    const TIntoCase &c = GetParam();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(PictureName(c.Kind));
    ASSERT_TRUE(WriteJpeg(path, 611, 1999, c.Kind));
    TBitmap32 whole;
    ASSERT_EQ(LoadPictureToBitmap32(&whole, path, TPictureSizeHint{c.MinSize.width(), c.MinSize.height(), c.MinSize.isValid()}),
              QString());

    const std::unique_ptr<TRowSource> rows = IsPng(c.Kind)    ? OpenPngRowSource(path)
                                             : IsTiff(c.Kind) ? OpenTiffRowSource(path)
                                                              : OpenJpegRowSource(path, c.MinSize);
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->Size(), QSize(whole.Width(), whole.Height()));
    const int width = rows->Size().width(), height = rows->Size().height();
    if (c.LowerNear > 0) {
        const int step = rows->PieceStep();
        ASSERT_GT(step, 1);
        const int from = c.LowerNear / step * step;
        EXPECT_FALSE(rows->DecodeLowerPiece(from + 1, height));
        ASSERT_TRUE(rows->DecodeLowerPiece(from, height));
    }
    QImage buffers[2] = {QImage(width, 120, QImage::Format_ARGB32), QImage(width, 120, QImage::Format_ARGB32)};
    std::vector<uint32_t *> lines;
    int from = 13, to = 113, turn = 0, spans = 0, differing = 0, firstRow = -1;
    for (;;) {
        lines.resize(size_t(to - from));
        for (int k = 0; k < to - from; ++k)
            lines[size_t(k)] = reinterpret_cast<uint32_t *>(buffers[turn].scanLine(k));
        ASSERT_TRUE(rows->RowsInto(from, to, lines.data())) << from << " to " << to << ": " << rows->Failure().toStdString();
        ++spans;
        for (int k = 0; k < to - from; ++k)
            if (std::memcmp(lines[size_t(k)], whole.ScanLine(from + k), size_t(width) * 4) != 0) {
                ++differing;
                if (firstRow < 0)
                    firstRow = from + k;
            }
        if (to == height)
            break;
        from = to == 210 ? 240 : to == 340 ? 340 : to - 3;
        to = std::min(height, from + 100);
        turn = 1 - turn;
    }
    EXPECT_GT(spans, 5);
    EXPECT_EQ(differing, 0) << "first differing row " << firstRow;
    // Rows never go back.
    lines.resize(10);
    EXPECT_FALSE(rows->RowsInto(height - 20, height - 10, lines.data()));
}

INSTANTIATE_TEST_SUITE_P(Sources, RowSourceInto, ::testing::ValuesIn(IntoCases),
                         [](const ::testing::TestParamInfo<TIntoCase> &I) { return std::string(I.param.Name); });

// A picture cut off in the second decoder's rows fails as it fails with one decoder, in the
// decoder's own words, once the rows above those are delivered.
TEST(RowSourceLowerPiece, CutOffInItsRowsFailsAsWithOneDecoder)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString whole = dir.filePath(QStringLiteral("whole.jpg")), cut = dir.filePath(QStringLiteral("cut.jpg"));
    ASSERT_TRUE(WriteJpeg(whole, 611, 1999, TKind::Ycc420));
    const QByteArray bytes = ReadAll(whole);
    ASSERT_TRUE(WriteAll(cut, bytes.left(bytes.size() * 8 / 10)));
    constexpr int From = 992; // a multiple of 4:2:0's 16 rows at full size
    const auto read = [&](bool Two, int *Reached, QString *Failure) {
        const std::unique_ptr<TRowSource> rows = OpenJpegRowSource(cut, QSize());
        ASSERT_TRUE(rows);
        if (Two) {
            ASSERT_TRUE(rows->DecodeLowerPiece(From, rows->Size().height()));
        }
        TBitmap32 view;
        int y = 0;
        while (y < rows->Size().height() && rows->Rows(y, std::min(y + 100, rows->Size().height()), view))
            y += 100;
        *Reached = y;
        *Failure = rows->Failure();
        EXPECT_FALSE(rows->Stopped());
    };
    int oneReached = 0, twoReached = 0;
    QString oneFailure, twoFailure;
    read(false, &oneReached, &oneFailure);
    read(true, &twoReached, &twoFailure);
    EXPECT_FALSE(oneFailure.isEmpty());
    EXPECT_GT(oneReached, From); // the cut lies in the lower rows
    EXPECT_LT(oneReached, 1999);
    EXPECT_EQ(twoFailure, oneFailure);
    EXPECT_GT(twoReached, From);
    EXPECT_LT(twoReached, 1999);
}

// A second decoder holds its rows until they are asked for: for a poster's 100-megapixel picture
// (every row shown) they would take far more than their budget, and the one decoder keeps them;
// for an A4 sheet's 24-megapixel one at 5/8 the second decoder starts on an iMCU row below the
// middle (it passes over the rows above, cheaper than decoding them). Only a machine of three
// cores or more runs it: with two, the other stages of the job take the second core.
TEST(RowSourceLowerPiece, StartsWhereItPaysWithinTheBudget)
{
    const double cost = 0.5;
    EXPECT_EQ(LowerPieceStart(11640, 8730, 16, cost), -1);
    const int from = LowerPieceStart(3564, 2520, 10, cost);
    EXPECT_EQ(from % 10, 0);
    EXPECT_GT(from, 2520 / 2);
    EXPECT_LT(from, 2520);
    EXPECT_LE(qint64(2520 - from) * 3564 * 4, LowerPieceBytes);
    EXPECT_TRUE(SecondDecoderPays(3564, 2520, 3));
    EXPECT_FALSE(SecondDecoderPays(3564, 2520, 2));
    EXPECT_FALSE(SecondDecoderPays(3564, 2520, 1));
    EXPECT_FALSE(SecondDecoderPays(1500, 2000, 8));
}

// What the picture cannot give in rows in order keeps the whole way: sheets that show the copy
// more than once, turned pictures, progressive JPEGs, PNGs and TIFFs with alpha, other kinds.
TEST(StreamedSheetRefused, WhatComesOnlyWholeOrIsShownTwice)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString jpeg = dir.filePath(QStringLiteral("plain.jpg"));
    ASSERT_TRUE(WriteJpeg(jpeg, 300, 200, TKind::Ycc420));
    const TSheetGeometry once = ComputeSheetGeometry(LayoutSettings(
        {.Format = TestPageFormat(puPx, 200, 300), .Dpi = 254, .PictureWidth = 300, .PictureHeight = 200,
         .Placement = TPlacement::Fill}));
    ASSERT_TRUE(OpenStreamedCopy(jpeg, once, {}));

    const TSheetGeometry twice = ComputeSheetGeometry(LayoutSettings(
        {.Format = TestPageFormat(puPx, 700, 500), .Dpi = 254, .Spacing = 0, .PictureWidth = 300,
         .PictureHeight = 200, .Placement = TPlacement::TopLeft, .Copies = 4}));
    ASSERT_GT(twice.CopiesPerSheet(), 1);
    EXPECT_FALSE(OpenStreamedCopy(jpeg, twice, {}));

    // An EXIF orientation of 6 (turn clockwise) in an APP1 segment after the SOI marker.
    QFile plainFile(jpeg);
    ASSERT_TRUE(plainFile.open(QIODevice::ReadOnly));
    const QByteArray plain = plainFile.readAll();
    const QByteArray exif = QByteArray::fromHex("FFE10022457869660000" // APP1, 34 bytes, "Exif\0\0"
                                                "4D4D002A00000008"     // big-endian TIFF header
                                                "0001"                 // one entry
                                                "011200030000000100060000" // Orientation = 6
                                                "00000000");
    const QString turned = dir.filePath(QStringLiteral("turned.jpg"));
    {
        QFile f(turned);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(plain.left(2) + exif + plain.mid(2));
    }
    ASSERT_EQ(UprightPictureFileSize(turned), QSize(200, 300)); // the loader does turn it
    EXPECT_FALSE(OpenStreamedCopy(turned, once, {}));

    const QString progressive = dir.filePath(QStringLiteral("progressive.jpg"));
    QImage image(300, 200, QImage::Format_RGB32);
    image.fill(0xFF336699u);
    {
        QImageWriter writer(progressive, "jpeg");
        writer.setProgressiveScanWrite(true);
        ASSERT_TRUE(writer.write(image));
    }
    EXPECT_FALSE(OpenStreamedCopy(progressive, once, {}));

    // A PNG with alpha (blended over the paper) against an opaque one.
    QImage translucent(300, 200, QImage::Format_ARGB32);
    translucent.fill(0x80336699u);
    const QString alpha = dir.filePath(QStringLiteral("alpha.png"));
    ASSERT_TRUE(translucent.save(alpha, "PNG"));
    EXPECT_FALSE(OpenStreamedCopy(alpha, once, {}));
    const QString opaque = dir.filePath(QStringLiteral("opaque.png"));
    ASSERT_TRUE(image.save(opaque, "PNG"));
    EXPECT_TRUE(OpenStreamedCopy(opaque, once, {}));

    // A TIFF with alpha, as Qt writes a translucent picture.
    const QString tiffAlpha = dir.filePath(QStringLiteral("alpha.tif"));
    ASSERT_TRUE(translucent.save(tiffAlpha, "TIFF"));
    EXPECT_FALSE(OpenStreamedCopy(tiffAlpha, once, {}));

    const QString bmp = dir.filePath(QStringLiteral("picture.bmp"));
    ASSERT_TRUE(image.save(bmp, "BMP"));
    EXPECT_FALSE(OpenStreamedCopy(bmp, once, {}));
}

// A JPEG 2000 picture keeps the whole decode where rows of tiles gain nothing or would not be
// its pixels: one tile, tiles in several parts, components sampled coarser, a fourth component
// (alpha to the loader).
TEST(StreamedSheetRefused, Jpeg2000OfOneTileOrTurnedOtherwise)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const TSheetGeometry once = ComputeSheetGeometry(LayoutSettings(
        {.Format = TestPageFormat(puPx, 200, 300), .Dpi = 254, .PictureWidth = 300, .PictureHeight = 200,
         .Placement = TPlacement::Fill}));
    const QString tiled = dir.filePath(QStringLiteral("tiled.jp2"));
    ASSERT_EQ(WriteJp2(tiled, 300, 200, TKind::Jp2Rgb, {64, 64}), QString());
    EXPECT_TRUE(OpenStreamedCopy(tiled, once, {}));

    const QString whole = dir.filePath(QStringLiteral("one-tile.jp2"));
    ASSERT_EQ(WriteJp2(whole, 300, 200, TKind::Jp2Rgb, {}), QString());
    EXPECT_FALSE(OpenStreamedCopy(whole, once, {}));

    // Tiles in tile-parts by resolution: OpenJPEG's whole decode refuses some such files (a code
    // block's segment too long) that one tile at a time takes.
    const QString parts = dir.filePath(QStringLiteral("parts.jp2"));
    ASSERT_EQ(WriteJp2(parts, 300, 200, TKind::Jp2Rgb, {64, 64}, {QStringLiteral("-TP"), QStringLiteral("R")}), QString());
    EXPECT_FALSE(OpenStreamedCopy(parts, once, {}));

    const QString sampled = dir.filePath(QStringLiteral("sampled.j2k"));
    ASSERT_EQ(WriteJp2(sampled, 300, 200, TKind::Jp2Rgb, {64, 64}, {QStringLiteral("-s"), QStringLiteral("2,2")}), QString());
    EXPECT_FALSE(OpenStreamedCopy(sampled, once, {}));

    // Four 8-bit components from raw samples: the loader takes the fourth for alpha.
    QByteArray raw;
    for (int y = 0; y < 200; ++y)
        for (int x = 0; x < 300; ++x)
            for (int c = 0; c < 4; ++c)
                raw.append(char(Sample(x, y, c)));
    const QString rawFile = dir.filePath(QStringLiteral("four.raw")), four = dir.filePath(QStringLiteral("four.j2k"));
    ASSERT_TRUE(WriteAll(rawFile, raw));
    const TProgramRun made = RunProgram(QStringLiteral("opj_compress"),
                                        {QStringLiteral("-i"), rawFile, QStringLiteral("-o"), four, QStringLiteral("-F"),
                                         QStringLiteral("300,200,4,8,u"), QStringLiteral("-t"), QStringLiteral("64,64")});
    ASSERT_EQ(made.Exit, 0) << made.Err.toStdString();
    TBitmap32 loaded;
    ASSERT_EQ(LoadPictureToBitmap32(&loaded, four), QString());
    EXPECT_TRUE(loaded.Image().hasAlphaChannel());
    EXPECT_FALSE(OpenStreamedCopy(four, once, {}));
}

// A row of tiles takes many tiles: the stop is asked before each, and a stop there ends the
// rows with no failure. 300 x 200 in tiles of 64: five tiles a row of tiles.
TEST(StreamedSheetStop, Jpeg2000RowsAskBeforeEachTile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(QStringLiteral("tiled.jp2"));
    ASSERT_EQ(WriteJp2(path, 300, 200, TKind::Jp2Rgb, {64, 64}), QString());

    int asked = 0;
    std::unique_ptr<TRowSource> rows = OpenJpeg2000RowSource(path, QSize());
    ASSERT_TRUE(rows);
    ASSERT_EQ(rows->Size(), QSize(300, 200));
    rows->SetStop([&] { return ++asked > 1000; });
    TBitmap32 view;
    // Rows 0 to 9: once before the rows, then once before each of the first row's five tiles.
    ASSERT_TRUE(rows->Rows(0, 10, view)) << rows->Failure().toStdString();
    EXPECT_EQ(asked, 6);
    // Rows 10 to 63 lie in the tiles decoded: asked once for each 16 rows, no tile more.
    ASSERT_TRUE(rows->Rows(10, 64, view));
    EXPECT_EQ(asked, 6 + 4);

    asked = 0;
    rows = OpenJpeg2000RowSource(path, QSize());
    ASSERT_TRUE(rows);
    rows->SetStop([&] { return ++asked == 4; }); // before the third tile
    EXPECT_FALSE(rows->Rows(0, 10, view));
    EXPECT_TRUE(rows->Stopped());
    EXPECT_TRUE(rows->Failure().isEmpty()) << rows->Failure().toStdString();
    EXPECT_EQ(asked, 4);
}

} // namespace
