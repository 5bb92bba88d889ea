// Windows metafiles, drawn at the size asked for on a transparent picture: WMF played by libwmf
// onto a Qt painter, EMF turned into SVG by libemf2svg and drawn by Qt SVG.
#include "imaging/decoders/FamilyDecoders.h"

#include <QPainter>
#include <QPainterPath>
#include <QSvgRenderer>

#include <emf2svg.h>
#include <libwmf/api.h>
#include <libwmf/defs.h>
#include <libwmf/ipa.h>
#include <libwmf/macro.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace {

const QString WmfKind = QStringLiteral("WMF");
const QString EmfKind = QStringLiteral("EMF");

// Metafiles are drawings of a few hundred kilobytes; a larger one is most likely not a drawing.
constexpr qint64 MaxMetafileBytes = 64 << 20;

// libwmf plays the records and hands each drawing call, in device coordinates, to these
// routines, which paint it with Qt at the size asked for. (libwmf's own SVG device rounds
// colours to named ones, and its bitmap device paints no transparency.)
struct TWmfPainter
{
    QPainter *Painter = nullptr;
};

QPainter *PainterOf(wmfAPI *Api)
{
    return static_cast<TWmfPainter *>(Api->device_data)->Painter;
}

QColor Colour(const wmfRGB *Rgb)
{
    return QColor(Rgb->r, Rgb->g, Rgb->b);
}

QPointF Point(const wmfD_Coord &C)
{
    return QPointF(C.x, C.y);
}

QRectF Rect(const wmfD_Coord &TL, const wmfD_Coord &BR)
{
    return QRectF(Point(TL), Point(BR)).normalized();
}

// The pen and brush of the device context on the painter; false when nothing would be drawn.
void UsePen(QPainter *P, wmfDC *Dc)
{
    const wmfPen *pen = WMF_DC_PEN(Dc);
    const int style = pen ? WMF_PEN_STYLE(pen) : PS_NULL;
    if (!pen || style == PS_NULL) {
        P->setPen(Qt::NoPen);
        return;
    }
    QPen qpen(Colour(WMF_PEN_COLOR(pen)));
    qpen.setWidthF(std::max(WMF_PEN_WIDTH(pen), WMF_PEN_HEIGHT(pen))); // 0: one device pixel
    switch (style) {
    case PS_DASH: qpen.setStyle(Qt::DashLine); break;
    case PS_DOT: qpen.setStyle(Qt::DotLine); break;
    case PS_DASHDOT: qpen.setStyle(Qt::DashDotLine); break;
    case PS_DASHDOTDOT: qpen.setStyle(Qt::DashDotDotLine); break;
    default: break;
    }
    qpen.setCapStyle(WMF_PEN_ENDCAP(pen) == PS_ENDCAP_SQUARE ? Qt::SquareCap
                     : WMF_PEN_ENDCAP(pen) == PS_ENDCAP_FLAT ? Qt::FlatCap
                                                              : Qt::RoundCap);
    qpen.setJoinStyle(WMF_PEN_JOIN(pen) == PS_JOIN_MITER ? Qt::MiterJoin
                      : WMF_PEN_JOIN(pen) == PS_JOIN_BEVEL ? Qt::BevelJoin
                                                            : Qt::RoundJoin);
    P->setPen(qpen);
}

void UseBrush(QPainter *P, wmfDC *Dc)
{
    const wmfBrush *brush = WMF_DC_BRUSH(Dc);
    if (!brush || WMF_BRUSH_STYLE(brush) == BS_NULL) {
        P->setBrush(Qt::NoBrush);
        return;
    }
    if (WMF_BRUSH_STYLE(brush) == BS_HATCHED) {
        static const Qt::BrushStyle hatches[] = {Qt::HorPattern, Qt::VerPattern, Qt::FDiagPattern,
                                                 Qt::BDiagPattern, Qt::CrossPattern, Qt::DiagCrossPattern};
        const int hatch = WMF_BRUSH_HATCH(brush);
        P->setBrush(QBrush(Colour(WMF_BRUSH_COLOR(brush)), hatch >= 0 && hatch < 6 ? hatches[hatch] : Qt::SolidPattern));
        P->setBackgroundMode(WMF_DC_OPAQUE(Dc) ? Qt::OpaqueMode : Qt::TransparentMode);
        P->setBackground(Colour(WMF_DC_BACKGROUND(Dc)));
        return;
    }
    // Solid; pattern brushes are painted in their colour.
    P->setBrush(Colour(WMF_BRUSH_COLOR(brush)));
}

void Shape(wmfAPI *Api, wmfDC *Dc, const QPainterPath &Path, bool Filled)
{
    QPainter *p = PainterOf(Api);
    UsePen(p, Dc);
    if (Filled)
        UseBrush(p, Dc);
    else
        p->setBrush(Qt::NoBrush);
    p->drawPath(Path);
}

void DrawEllipse(wmfAPI *Api, wmfDrawArc_t *A)
{
    QPainterPath path;
    path.addEllipse(Rect(A->TL, A->BR));
    Shape(Api, A->dc, path, true);
}

// Arcs, pies and chords run anticlockwise on the screen from the start point to the end point.
void ArcShape(wmfAPI *Api, wmfDrawArc_t *A, int Kind) // 0 arc, 1 pie, 2 chord
{
    const QRectF box = Rect(A->TL, A->BR);
    const QPointF c = box.center();
    const auto angle = [&](const wmfD_Coord &P) {
        return std::atan2(-(P.y - c.y()) * box.width(), (P.x - c.x()) * box.height()) * 180 / M_PI;
    };
    const double start = angle(A->start);
    double sweep = angle(A->end) - start;
    if (sweep <= 0)
        sweep += 360;
    QPainterPath path;
    if (Kind == 1) {
        path.moveTo(c);
        path.arcTo(box, start, sweep);
        path.closeSubpath();
    } else {
        path.arcMoveTo(box, start);
        path.arcTo(box, start, sweep);
        if (Kind == 2)
            path.closeSubpath();
    }
    Shape(Api, A->dc, path, Kind != 0);
}

void DrawPie(wmfAPI *Api, wmfDrawArc_t *A) { ArcShape(Api, A, 1); }
void DrawChord(wmfAPI *Api, wmfDrawArc_t *A) { ArcShape(Api, A, 2); }
void DrawArc(wmfAPI *Api, wmfDrawArc_t *A) { ArcShape(Api, A, 0); }

void DrawLine(wmfAPI *Api, wmfDrawLine_t *L)
{
    QPainterPath path(Point(L->from));
    path.lineTo(Point(L->to));
    Shape(Api, L->dc, path, false);
}

QPolygonF Polygon(const wmfD_Coord *Points, int Count)
{
    QPolygonF polygon;
    for (int i = 0; i < Count; ++i)
        polygon << Point(Points[i]);
    return polygon;
}

void PolyLine(wmfAPI *Api, wmfPolyLine_t *L)
{
    QPainterPath path;
    path.addPolygon(Polygon(L->pt, L->count));
    Shape(Api, L->dc, path, false);
}

void DrawPolygon(wmfAPI *Api, wmfPolyLine_t *L)
{
    QPainterPath path;
    path.addPolygon(Polygon(L->pt, L->count));
    path.closeSubpath();
    path.setFillRule(WMF_DC_POLYFILL(L->dc) == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    Shape(Api, L->dc, path, true);
}

void DrawPolyPolygon(wmfAPI *Api, wmfPolyPoly_t *L)
{
    QPainterPath path;
    for (int i = 0; i < L->npoly; ++i) {
        path.addPolygon(Polygon(L->pt[i], L->count[i]));
        path.closeSubpath();
    }
    path.setFillRule(WMF_DC_POLYFILL(L->dc) == WINDING ? Qt::WindingFill : Qt::OddEvenFill);
    Shape(Api, L->dc, path, true);
}

void DrawRectangle(wmfAPI *Api, wmfDrawRectangle_t *R)
{
    QPainterPath path;
    if (R->width > 0 || R->height > 0)
        path.addRoundedRect(Rect(R->TL, R->BR), R->width / 2, R->height / 2);
    else
        path.addRect(Rect(R->TL, R->BR));
    Shape(Api, R->dc, path, true);
}

void DrawPixel(wmfAPI *Api, wmfDrawPixel_t *P)
{
    PainterOf(Api)->fillRect(QRectF(Point(P->pt), QSizeF(P->pixel_width, P->pixel_height)), Colour(&P->color));
}

// Block fills of the raster operations that need no destination: the brush, black or white.
void RopDraw(wmfAPI *Api, wmfROP_Draw_t *R)
{
    QPainter *p = PainterOf(Api);
    const QRectF box = Rect(R->TL, R->BR);
    switch (R->ROP) {
    case 0x00F00021: { // PATCOPY
        const wmfBrush *brush = WMF_DC_BRUSH(R->dc);
        if (brush && WMF_BRUSH_STYLE(brush) != BS_NULL)
            p->fillRect(box, Colour(WMF_BRUSH_COLOR(brush)));
        break;
    }
    case 0x00000042: p->fillRect(box, Qt::black); break; // BLACKNESS
    case 0x00FF0062: p->fillRect(box, Qt::white); break; // WHITENESS
    default: break;
    }
}

void BmpRead(wmfAPI *Api, wmfBMP_Read_t *Read)
{
    wmf_ipa_bmp_read(Api, Read);
}

void BmpFree(wmfAPI *Api, wmfBMP *Bmp)
{
    wmf_ipa_bmp_free(Api, Bmp);
}

void BmpDraw(wmfAPI *Api, wmfBMP_Draw_t *B)
{
    if (!B->bmp.data || B->crop.w == 0 || B->crop.h == 0 || B->crop.w > 0x4000 || B->crop.h > 0x4000)
        return;
    QImage image(B->crop.w, B->crop.h, QImage::Format_ARGB32);
    if (image.isNull())
        return;
    for (unsigned y = 0; y < B->crop.h; ++y) {
        auto *row = reinterpret_cast<QRgb *>(image.scanLine(int(y)));
        for (unsigned x = 0; x < B->crop.w; ++x) {
            wmfRGB rgb{};
            const int opacity = wmf_ipa_bmp_color(Api, &B->bmp, &rgb, B->crop.x + x, B->crop.y + y);
            row[x] = qRgba(rgb.r, rgb.g, rgb.b, opacity < 0 ? 0 : 255);
        }
    }
    // Bitmaps are stored bottom row first.
    image = std::move(image).mirrored(false, true);
    const QRectF target(Point(B->pt), QSizeF(B->crop.w * B->pixel_width, B->crop.h * B->pixel_height));
    PainterOf(Api)->drawImage(target, image);
}

void DrawText(wmfAPI *Api, wmfDrawText_t *T)
{
    if (!T->str || T->font_height <= 0)
        return;
    QPainter *p = PainterOf(Api);
    const wmfFont *font = WMF_DC_FONT(T->dc);
    QFont qfont(font && WMF_FONT_NAME(font) ? QString::fromLatin1(WMF_FONT_NAME(font)) : QString());
    qfont.setPixelSize(std::max(1, int(std::lround(T->font_height))));
    if (font) {
        qfont.setWeight(WMF_FONT_WEIGHT(font) >= 600 ? QFont::Bold : QFont::Normal);
        qfont.setItalic(WMF_FONT_ITALIC(font));
        qfont.setUnderline(WMF_TEXT_UNDERLINE(font));
        qfont.setStrikeOut(WMF_TEXT_STRIKEOUT(font));
    }
    p->save();
    p->setFont(qfont);
    p->setPen(Colour(WMF_DC_TEXTCOLOR(T->dc)));
    p->translate(Point(T->pt));
    if (font && WMF_FONT_ESCAPEMENT(font) != 0)
        p->rotate(-WMF_FONT_ESCAPEMENT(font) / 10.0);
    p->drawText(QPointF(0, 0), QString::fromLatin1(T->str));
    p->restore();
}

void RegionPaint(wmfAPI *Api, wmfPolyRectangle_t *R)
{
    const wmfBrush *brush = WMF_DC_BRUSH(R->dc);
    if (!brush || WMF_BRUSH_STYLE(brush) == BS_NULL)
        return;
    for (unsigned i = 0; i < R->count; ++i)
        PainterOf(Api)->fillRect(Rect(R->TL[i], R->BR[i]), Colour(WMF_BRUSH_COLOR(brush)));
}

void RegionClip(wmfAPI *Api, wmfPolyRectangle_t *R)
{
    QPainter *p = PainterOf(Api);
    if (R->count == 0) {
        p->setClipping(false);
        return;
    }
    QPainterPath clip;
    for (unsigned i = 0; i < R->count; ++i)
        clip.addRect(Rect(R->TL[i], R->BR[i]));
    p->setClipPath(clip);
}

void Nothing(wmfAPI *) {}
void NoFlood(wmfAPI *, wmfFlood_t *) {}
void NoUserData(wmfAPI *, wmfUserData_t *) {}
void NoFrame(wmfAPI *, wmfPolyRectangle_t *) {}

// The device libwmf calls for each drawing record.
void QtDevice(wmfAPI *Api)
{
    auto *f = static_cast<wmfFunctionReference *>(Api->function_reference);
    f->device_open = Nothing;
    f->device_close = Nothing;
    f->device_begin = Nothing;
    f->device_end = Nothing;
    f->flood_interior = NoFlood;
    f->flood_exterior = NoFlood;
    f->draw_pixel = DrawPixel;
    f->draw_pie = DrawPie;
    f->draw_chord = DrawChord;
    f->draw_arc = DrawArc;
    f->draw_ellipse = DrawEllipse;
    f->draw_line = DrawLine;
    f->poly_line = PolyLine;
    f->draw_polygon = DrawPolygon;
    f->draw_polypolygon = DrawPolyPolygon;
    f->draw_rectangle = DrawRectangle;
    f->rop_draw = RopDraw;
    f->bmp_draw = BmpDraw;
    f->bmp_read = BmpRead;
    f->bmp_free = BmpFree;
    f->draw_text = DrawText;
    f->udata_init = NoUserData;
    f->udata_copy = NoUserData;
    f->udata_set = NoUserData;
    f->udata_free = NoUserData;
    f->region_frame = NoFrame;
    f->region_paint = RegionPaint;
    f->region_clip = RegionClip;
    Api->device_data = wmf_malloc(Api, sizeof(TWmfPainter));
    if (Api->device_data)
        *static_cast<TWmfPainter *>(Api->device_data) = TWmfPainter();
}

// One libwmf player over the bytes.
class TWmf
{
public:
    TWmf(const uchar *Data, qint64 Size)
    {
        wmfAPI_Options options{};
        options.function = QtDevice;
        // libwmf writes its complaints to a stream of ours, for this decode's notes, instead
        // of standard error.
        FLog = open_memstream(&FLogText, &FLogSize);
        options.error_out = FLog;
        options.debug_out = FLog;
        // Errors only: its debug log names every record, megabytes for a large or hostile file.
        const unsigned long log = FLog ? WMF_OPT_LOG_ERROR | WMF_OPT_NO_DEBUG : WMF_OPT_NO_ERROR | WMF_OPT_NO_DEBUG;
        FError = wmf_api_create(&FApi, WMF_OPT_FUNCTION | WMF_OPT_IGNORE_NONFATAL | log, &options);
        if (FError != wmf_E_None) {
            FApi = nullptr;
            return;
        }
        FError = wmf_mem_open(FApi, const_cast<uchar *>(Data), long(Size));
        if (FError == wmf_E_None)
            FError = wmf_scan(FApi, 0, &FBox);
    }
    ~TWmf()
    {
        if (FApi)
            wmf_api_destroy(FApi);
        if (FLog) {
            std::fclose(FLog);
            // The first lines say what went wrong; a damaged file can repeat them thousands of times.
            constexpr qsizetype MostLogBytes = 4096;
            if (TDecodeContext *decode = TDecodeScope::Current(); decode && FLogText)
                for (const QString &line : QString::fromLocal8Bit(FLogText, std::min(qsizetype(FLogSize), MostLogBytes))
                                               .split(QLatin1Char('\n'), Qt::SkipEmptyParts))
                    decode->Note(QStringLiteral("libwmf: ") + line);
            std::free(FLogText);
        }
    }
    TWmf(const TWmf &) = delete;
    TWmf &operator=(const TWmf &) = delete;

    bool Ok() const { return FApi && FApi->device_data && FError == wmf_E_None; }
    QString Why() const
    {
        switch (FError) {
        case wmf_E_InsMem: return QStringLiteral("not enough memory to play it");
        case wmf_E_BadFile: return QStringLiteral("its records break the format");
        case wmf_E_BadFormat: return QStringLiteral("it is no metafile libwmf knows");
        case wmf_E_EOF: return QStringLiteral("it ends inside a record");
        default: return QStringLiteral("libwmf cannot play it (error %1)").arg(int(FError));
        }
    }
    // The drawing's size at Dpi.
    QSize Size(double Dpi)
    {
        unsigned int w = 0, h = 0;
        if (!Ok() || wmf_display_size(FApi, &w, &h, Dpi, Dpi) != wmf_E_None)
            return {};
        return QSize(int(std::min(w, 1u << 30)), int(std::min(h, 1u << 30)));
    }
    // Plays the drawing onto Canvas: a placeable file's frame, else the drawing's own extent,
    // stretched over it. libwmf gives device coordinates in points, after the file's window
    // origin and extent and its mapping mode: the placeable frame, in the file's own units, is
    // where the drawing lies only when the window starts at 0,0 in units of the frame. Where the
    // drawing lies outside it, the drawing's extent is the frame, as other players take it.
    bool Draw(QImage &Canvas)
    {
        if (!Ok())
            return false;
        const QRectF drawn = QRectF(QPointF(FBox.TL.x, FBox.TL.y), QPointF(FBox.BR.x, FBox.BR.y)).normalized();
        QRectF frame = drawn;
        if (FApi->File && FApi->File->placeable && FApi->File->pmh && FApi->File->pmh->Inch > 0) {
            const wmfPlaceableMetaHeader *p = FApi->File->pmh;
            const double toPoints = 72.0 / p->Inch;
            const QRectF placed = QRectF(QPointF(qint16(p->Left) * toPoints, qint16(p->Top) * toPoints),
                                         QPointF(qint16(p->Right) * toPoints, qint16(p->Bottom) * toPoints))
                                      .normalized();
            // A pen's half width may reach past the frame's edge.
            const double slack = 0.02 * std::max(placed.width(), placed.height());
            if (placed.width() > 0 && placed.height() > 0 && placed.adjusted(-slack, -slack, slack, slack).contains(drawn))
                frame = placed;
        }
        if (!(frame.width() > 0) || !(frame.height() > 0))
            return false;
        QPainter painter(&Canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        painter.scale(Canvas.width() / frame.width(), Canvas.height() / frame.height());
        painter.translate(-frame.left(), -frame.top());
        static_cast<TWmfPainter *>(FApi->device_data)->Painter = &painter;
        FError = wmf_play(FApi, 0, &FBox);
        static_cast<TWmfPainter *>(FApi->device_data)->Painter = nullptr;
        return FError == wmf_E_None;
    }

private:
    std::FILE *FLog = nullptr;
    char *FLogText = nullptr;
    size_t FLogSize = 0;
    wmfAPI *FApi = nullptr;
    wmf_error_t FError = wmf_E_None;
    wmfD_Rect FBox{};
};

// libwmf sets aside room for the largest record its header names before it reads one, so a few
// bytes that claim a record of gigabytes cost gigabytes. No record is longer than its file.
QString WmfHeaderFault(const uchar *Data, qint64 Size)
{
    const qint64 at = Size >= 4 && Le32(Data) == 0x9AC6CDD7u ? 22 : 0; // after the placeable header
    if (Size < at + 18)
        return QStringLiteral("its header is cut off");
    const qint64 largestRecord = qint64(Le32(Data + at + 12)) * 2; // in 16-bit words
    if (largestRecord > Size - at)
        return QStringLiteral("its header names a record of %1 bytes in a file of %2").arg(largestRecord).arg(Size);
    return QString();
}

// No drawing is a thousand times as long as it is wide. Beyond that a frame is damaged, and
// drawing onto a picture of its proportions (a pixel wide, a hundred thousand long) takes Qt's
// painter seconds for a single shape.
bool ProportionsOfADrawing(QSizeF Size)
{
    constexpr double MostLengthPerWidth = 1000;
    return Size.width() * MostLengthPerWidth >= Size.height() && Size.height() * MostLengthPerWidth >= Size.width();
}

struct TEmfHeader
{
    QSizeF Millimetres;
    QString Why;
};

TEmfHeader ReadEmfHeader(const uchar *Data, qint64 Size)
{
    TEmfHeader h;
    if (Size < 88 || Le32(Data) != 1 || std::memcmp(Data + 40, " EMF", 4) != 0) {
        h.Why = QStringLiteral("its header is missing");
        return h;
    }
    const qint64 headerSize = Le32(Data + 4), fileSize = Le32(Data + 48);
    if (headerSize < 88 || headerSize > Size) {
        h.Why = QStringLiteral("its header is cut off");
        return h;
    }
    if (fileSize > Size) {
        h.Why = QStringLiteral("it is cut off: its header counts %1 bytes, the file has %2").arg(fileSize).arg(Size);
        return h;
    }
    // The picture frame, in hundredths of a millimetre, both corners included.
    const qint64 left = qint32(Le32(Data + 24)), top = qint32(Le32(Data + 28));
    const qint64 right = qint32(Le32(Data + 32)), bottom = qint32(Le32(Data + 36));
    h.Millimetres = QSizeF(double(right - left) / 100.0, double(bottom - top) / 100.0);
    if (h.Millimetres.width() <= 0 || h.Millimetres.height() <= 0 || h.Millimetres.width() > 1e5 || h.Millimetres.height() > 1e5
        || !ProportionsOfADrawing(h.Millimetres))
        h.Why = QStringLiteral("its frame is %1 x %2 mm").arg(h.Millimetres.width()).arg(h.Millimetres.height());
    return h;
}

// A drawing's own size, when no size is wished: at the screen's resolution, but at most 16
// megapixels (about a metre square) and 8192 pixels on its longer side. A frame of many metres
// would take a gigabyte to draw, and Qt's painter spends its time per row of each shape, so a
// long narrow drawing of 16 megapixels (150 x 100,000 pixels) takes seconds. The copies ask for
// the size they need anyway.
QSize OwnSize(QSize AtScreen)
{
    constexpr double MostPixels = 16'000'000, MostSide = 8192;
    const double pixels = double(AtScreen.width()) * AtScreen.height();
    const double side = std::max(AtScreen.width(), AtScreen.height());
    const double scale = std::min({1.0, std::sqrt(MostPixels / pixels), MostSide / side});
    if (scale >= 1.0)
        return AtScreen;
    return QSize(std::max(1, int(AtScreen.width() * scale)), std::max(1, int(AtScreen.height() * scale)));
}

QSize AtDpi(QSizeF Millimetres, double Dpi)
{
    return OwnSize(QSize(std::max(1, int(std::lround(Millimetres.width() / 25.4 * Dpi))),
                         std::max(1, int(std::lround(Millimetres.height() / 25.4 * Dpi)))));
}

} // namespace

TPictureInfo ReadWmfInfo(const uchar *Data, qint64 Size, double ScreenDpi)
{
    if (Size > MaxMetafileBytes)
        return InfoFailure(TDecodeFailure::Unsupported, UnsupportedText(WmfKind, QStringLiteral("of more than 64 MB")));
    const QString refused = WmfHeaderFault(Data, Size);
    if (!refused.isEmpty())
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(WmfKind, refused));
    TWmf wmf(Data, Size);
    if (!wmf.Ok())
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(WmfKind, wmf.Why()));
    TPictureInfo info;
    info.Size = OwnSize(wmf.Size(ScreenDpi));
    if (info.Size.width() < 1 || info.Size.height() < 1)
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(WmfKind, QStringLiteral("its drawing has no size")));
    if (!ProportionsOfADrawing(info.Size))
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(WmfKind, QStringLiteral("its drawing is %1 x %2 pixels").arg(info.Size.width()).arg(info.Size.height())));
    return info;
}

TDecodedPicture DecodeWmf(const uchar *Data, qint64 Size, const TDecodeWish &Wish)
{
    const TPictureInfo info = ReadWmfInfo(Data, Size, Wish.ScreenDpi);
    if (!info.Ok())
        return DecodeFailure(info.Failure, info.Why);
    TWmf wmf(Data, Size);
    QImage canvas(ScalableTargetSize(info.Size, Wish), QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return DecodeFailure(TDecodeFailure::Unsupported, QStringLiteral("not enough memory for the picture"));
    canvas.fill(Qt::transparent);
    if (!wmf.Draw(canvas))
        return DecodeFailure(TDecodeFailure::Damaged, DamagedText(WmfKind, wmf.Why()));
    TDecodedPicture result;
    result.Image = canvas.convertToFormat(QImage::Format_ARGB32);
    return result;
}

TPictureInfo ReadEmfInfo(const uchar *Data, qint64 Size, double ScreenDpi)
{
    if (Size > MaxMetafileBytes)
        return InfoFailure(TDecodeFailure::Unsupported, UnsupportedText(EmfKind, QStringLiteral("of more than 64 MB")));
    const TEmfHeader h = ReadEmfHeader(Data, Size);
    if (!h.Why.isEmpty())
        return InfoFailure(TDecodeFailure::Damaged, DamagedText(EmfKind, h.Why));
    TPictureInfo info;
    info.Size = AtDpi(h.Millimetres, ScreenDpi);
    return info;
}

TDecodedPicture DecodeEmf(const uchar *Data, qint64 Size, const TDecodeWish &Wish)
{
    const TPictureInfo info = ReadEmfInfo(Data, Size, Wish.ScreenDpi);
    if (!info.Ok())
        return DecodeFailure(info.Failure, info.Why);
    QByteArray contents(reinterpret_cast<const char *>(Data), qsizetype(Size)); // the converter wants it writable
    // The header's description (the names of the program and the picture) plays no part in the
    // drawing, and the converter reads it without looking where it ends: its count and offset
    // are cleared in the converter's copy (the header is 88 bytes at least, checked above).
    std::memset(contents.data() + 60, 0, 8);
    generatorOptions options{};
    options.nameSpace = const_cast<char *>("");
    options.verbose = false;
    options.emfplus = false; // the plain records every EMF+ file also carries
    options.svgDelimiter = true;
    options.imgWidth = info.Size.width();
    options.imgHeight = info.Size.height();
    char *out = nullptr;
    size_t length = 0;
    const int ok = emf2svg(contents.data(), size_t(contents.size()), &out, &length, &options);
    const QByteArray svg = ok && out ? QByteArray(out, qsizetype(length)) : QByteArray();
    std::free(out);
    if (svg.isEmpty())
        return DecodeFailure(TDecodeFailure::Damaged, DamagedText(EmfKind, QStringLiteral("its records cannot be drawn")));
    return RasteriseSvg(svg, ScalableTargetSize(info.Size, Wish), EmfKind);
}

TDecodedPicture RasteriseSvg(const QByteArray &Svg, QSize Target, const QString &Kind)
{
    QSvgRenderer renderer(Svg);
    if (!renderer.isValid())
        return DecodeFailure(TDecodeFailure::Damaged, DamagedText(Kind, QStringLiteral("its drawing cannot be rendered")));
    // The drawing keeps its own proportions. A file whose frame (the size it claims) and drawing
    // disagree is drawn centred on the frame; stretched to it, one side could be scaled a
    // hundred thousand times the other, and stroking lines at such a scale takes seconds.
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);
    QImage canvas(Target, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull())
        return DecodeFailure(TDecodeFailure::Unsupported, QStringLiteral("not enough memory for the picture"));
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(0, 0, Target.width(), Target.height()));
    }
    TDecodedPicture result;
    result.Image = canvas.convertToFormat(QImage::Format_ARGB32);
    return result;
}
