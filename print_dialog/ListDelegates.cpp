#include "print_dialog/ListDelegates.h"

#include "widgets/ThemeColors.h"

#include <QGuiApplication>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QStyleOptionComboBox>
#include <QStylePainter>

#include <QtMath>

#include <cmath>

QColor LightenColor(const QColor &Color, int Steps)
{
    const QColor hsl = Color.toHsl();
    // One step of the 0-240 scale is 255/240 of Qt's; rounded to the nearest whole step of Qt's.
    const int lightness = qBound(0, hsl.lightness() + int(std::lround(Steps * 255.0 / 240.0)), 255);
    return QColor::fromHsl(hsl.hslHue(), hsl.hslSaturation(), lightness, Color.alpha()).toRgb();
}

void DrawListRowBackground(QPainter *Painter, const QRect &Rect, bool Selected, const QPalette &Palette)
{
    if (!Selected) {
        Painter->fillRect(Rect, Palette.color(QPalette::Base));
        return;
    }
    Painter->fillRect(Rect, Palette.color(QPalette::Window));
    const QColor highlight = Palette.color(QPalette::Highlight);
    QLinearGradient gradient(Rect.topLeft(), Rect.bottomLeft());
    gradient.setColorAt(0, LightenColor(highlight, 45));
    gradient.setColorAt(1, LightenColor(highlight, 10));
    Painter->fillRect(Rect, gradient);
}

namespace {

// The text of a row: one line, left-aligned, vertically centred in the list's font and text
// colour. On a selected row the text colour must read on the lightened highlight: with a light
// palette it does; a dark palette's light text on it would not, and the text turns dark.
void DrawRowText(QPainter *Painter, const QRect &Rect, const QString &Text, bool Elide, bool Selected,
                 const QPalette &Palette, const QFont &Font)
{
    Painter->setFont(Font);
    QColor color = Palette.color(QPalette::Text);
    if (Selected) {
        const QColor highlight = Palette.color(QPalette::Highlight);
        const QColor top = LightenColor(highlight, 45), bottom = LightenColor(highlight, 10);
        const QColor middle((top.red() + bottom.red()) / 2, (top.green() + bottom.green()) / 2,
                            (top.blue() + bottom.blue()) / 2);
        color = ReadableTextColor(middle, color);
    }
    Painter->setPen(color);
    const QString shown = Elide ? QFontMetrics(Font).elidedText(Text, Qt::ElideRight, qMax(0, Rect.width())) : Text;
    Painter->drawText(Rect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine, shown);
}

// A transparent picture of Size window pixels, drawn in the device pixels of the sharpest screen
// (2 × 2 per window pixel at 200 %): the drawing code works in window pixels either way.
QPixmap NewPicture(QSize Size)
{
    const qreal ratio = qMax<qreal>(1, qGuiApp ? qGuiApp->devicePixelRatio() : 1);
    QPixmap pixmap(QSize(qCeil(Size.width() * ratio), qCeil(Size.height() * ratio)));
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    return pixmap;
}

// The picture in a copy: sky, sun and a green hill over the unit square, stretched into Target.
void DrawPhoto(QPainter &P, const QRectF &Target)
{
    P.save();
    P.translate(Target.topLeft());
    P.scale(Target.width(), Target.height());
    P.setPen(Qt::NoPen);
    QLinearGradient sky(0, 0, 0, 1);
    sky.setColorAt(0, QColor(70, 140, 220));
    sky.setColorAt(1, QColor(170, 210, 245));
    P.fillRect(QRectF(0, 0, 1, 1), sky);
    P.setBrush(QColor(255, 205, 60));
    P.drawEllipse(QRectF(0.58, 0.14, 0.26, 0.26));
    QPainterPath hill;
    hill.moveTo(0, 0.72);
    hill.cubicTo(0.3, 0.48, 0.6, 0.56, 1, 0.66);
    hill.lineTo(1, 1);
    hill.lineTo(0, 1);
    hill.closeSubpath();
    P.setBrush(QColor(70, 160, 80));
    P.drawPath(hill);
    P.restore();
}

} // namespace

void DrawPictureRow(QPainter *Painter, const QRect &Rect, const QPixmap &Picture, const QString &Text,
                    bool Selected, const QPalette &Palette, const QFont &Font)
{
    Painter->save();
    DrawListRowBackground(Painter, Rect, Selected, Palette);
    // The picture keeps a pixel clear above and below it: one taller than the row less two is
    // drawn smaller (a 24-pixel picture in a 22-pixel row at 20), as it would otherwise be cut
    // off at the bottom. It sits in the middle of a slot as wide as the largest picture, so the
    // text starts at the same place whatever the picture's size.
    const QSizeF natural = Picture.deviceIndependentSize();
    const int side = qMax(0, qMin(qRound(natural.height()), Rect.height() - 2));
    const int width = natural.height() > 0 ? qRound(natural.width() * side / natural.height()) : 0;
    const int slot = qMax(ListPictureSize.width(), width);
    const QRect target(Rect.left() + 5 + (slot - width) / 2, Rect.top() + (Rect.height() - side) / 2, width, side);
    Painter->setRenderHint(QPainter::SmoothPixmapTransform);
    Painter->drawPixmap(target, Picture);
    QRect textRect = Rect;
    textRect.setLeft(Rect.left() + 5 + slot + 5);
    DrawRowText(Painter, textRect, Text, true, Selected, Palette, Font);
    Painter->restore();
}

void DrawPlacementRow(QPainter *Painter, const QRect &Rect, int Placement, const QString &Text, bool Selected,
                      const QPalette &Palette, const QFont &Font)
{
    Painter->save();
    DrawListRowBackground(Painter, Rect, Selected, Palette);
    const bool small = Rect.height() < PlacementPictureSize.height();
    const QSize size = small ? PlacementMiniSize : PlacementPictureSize;
    const int gap = small ? 5 : 10;
    const QPixmap picture = PlacementPicture(Placement, size);
    Painter->drawPixmap(Rect.left(), Rect.top() + (Rect.height() - size.height()) / 2, picture);
    QRect textRect = Rect;
    textRect.setLeft(Rect.left() + size.width() + gap);
    DrawRowText(Painter, textRect, Text, false, Selected, Palette, Font);
    Painter->restore();
}

QPixmap PrinterPicture(int Side)
{
    QPixmap pixmap = NewPicture(QSize(Side, Side));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(Side / 24.0, Side / 24.0);
    // Paper in the feeder, the body, the output slot and the paper coming out.
    p.setPen(QPen(QColor(110, 110, 110), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(6.5, 2.5, 11, 7));
    QLinearGradient body(0, 9, 0, 19);
    body.setColorAt(0, QColor(150, 160, 175));
    body.setColorAt(1, QColor(85, 95, 110));
    p.setPen(QPen(QColor(60, 65, 75), 1));
    p.setBrush(body);
    p.drawRoundedRect(QRectF(2.5, 9.5, 19, 9), 2, 2);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(90, 220, 90));
    p.drawEllipse(QRectF(17, 11.5, 2, 2));
    p.setPen(QPen(QColor(110, 110, 110), 1));
    p.setBrush(Qt::white);
    p.drawRect(QRectF(6.5, 15.5, 11, 6));
    p.setPen(QPen(QColor(150, 150, 150), 1));
    p.drawLine(QPointF(8.5, 18), QPointF(15.5, 18));
    p.drawLine(QPointF(8.5, 20), QPointF(13.5, 20));
    return pixmap;
}

QPixmap PageFormatPicture(int Side)
{
    QPixmap pixmap = NewPicture(QSize(Side, Side));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(Side / 24.0, Side / 24.0);
    QPainterPath sheet;
    sheet.moveTo(5.5, 1.5);
    sheet.lineTo(14.5, 1.5);
    sheet.lineTo(19.5, 6.5);
    sheet.lineTo(19.5, 22.5);
    sheet.lineTo(5.5, 22.5);
    sheet.closeSubpath();
    p.setPen(QPen(QColor(90, 100, 115), 1));
    p.setBrush(Qt::white);
    p.drawPath(sheet);
    QPainterPath corner;
    corner.moveTo(14.5, 1.5);
    corner.lineTo(14.5, 6.5);
    corner.lineTo(19.5, 6.5);
    p.setBrush(QColor(215, 222, 232));
    p.drawPath(corner);
    // Size arrows along two edges say "dimensions".
    p.setPen(QPen(QColor(50, 120, 200), 1));
    p.drawLine(QPointF(8, 10), QPointF(17, 10));
    p.drawLine(QPointF(8, 10), QPointF(10, 8.5));
    p.drawLine(QPointF(17, 10), QPointF(15, 8.5));
    p.drawLine(QPointF(8, 12.5), QPointF(8, 20));
    p.drawLine(QPointF(8, 20), QPointF(6.8, 18));
    p.drawLine(QPointF(8, 12.5), QPointF(6.8, 14.5));
    return pixmap;
}

QPixmap SavePicture(int Side)
{
    QPixmap pixmap = NewPicture(QSize(Side, Side));
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.scale(Side / 24.0, Side / 24.0);
    QPainterPath disk;
    disk.moveTo(2.5, 2.5);
    disk.lineTo(18.5, 2.5);
    disk.lineTo(21.5, 5.5);
    disk.lineTo(21.5, 21.5);
    disk.lineTo(2.5, 21.5);
    disk.closeSubpath();
    p.setPen(QPen(QColor(30, 60, 110), 1));
    p.setBrush(QColor(50, 100, 180));
    p.drawPath(disk);
    p.setBrush(QColor(225, 230, 238));
    p.drawRect(QRectF(6.5, 2.5, 10, 7));
    p.setBrush(QColor(50, 100, 180));
    p.setPen(Qt::NoPen);
    p.drawRect(QRectF(13, 3.5, 2.5, 5));
    p.setBrush(Qt::white);
    p.setPen(QPen(QColor(30, 60, 110), 1));
    p.drawRect(QRectF(5.5, 12.5, 13, 9));
    return pixmap;
}

QPixmap FileTypePicture(int Type, int Side)
{
    static const QColor Colors[4] = {QColor(200, 40, 40), QColor(120, 80, 170), QColor(40, 140, 90),
                                     QColor(220, 130, 20)};
    static const char *const Names[4] = {"PDF", "TIF", "PNG", "JPG"};
    const int type = qBound(0, Type, 3);
    QPixmap pixmap = PageFormatPicture(Side);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    const qreal k = Side / 24.0;
    const QRectF band(1 * k, 12 * k, 22 * k, 8 * k);
    p.setPen(Qt::NoPen);
    p.setBrush(Colors[type]);
    p.drawRoundedRect(band, 1.5 * k, 1.5 * k);
    QFont font = p.font();
    font.setBold(true);
    font.setPixelSize(qMax(6, int(7 * k)));
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(band, Qt::AlignCenter, QLatin1String(Names[type]));
    return pixmap;
}

QPixmap PlacementPicture(int Placement, QSize Size)
{
    QPixmap pixmap = NewPicture(Size);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    // A portrait sheet at the left of the picture (the text follows it), as high as the picture.
    const qreal h = Size.height() - 1.0;
    const qreal w = std::round(h * 0.75);
    const QRectF sheet(0.5, 0.5, w, h);
    p.setPen(QPen(QColor(120, 128, 140), 1));
    p.setBrush(Qt::white);
    p.drawRect(sheet);
    const qreal inset = Size.height() >= PlacementPictureSize.height() ? 2 : 1;
    const QRectF area = sheet.adjusted(inset, inset, -inset, -inset);
    // The picture is landscape, 4:3, so fill, fit and stretch each look different.
    const qreal natural = area.width() * 0.45;
    const QSizeF copy(natural, natural * 0.75);
    p.setClipRect(area);
    p.setRenderHint(QPainter::Antialiasing, false);
    switch (Placement) {
    case 0: // top-left grid: two copies down from the corner
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col)
                DrawPhoto(p, QRectF(area.left() + col * (copy.width() + 1), area.top() + row * (copy.height() + 1),
                                    copy.width(), copy.height()));
        break;
    case 1: { // fill: as high as the sheet, the sides cut away
        const qreal width = area.height() * 4 / 3;
        DrawPhoto(p, QRectF(area.center().x() - width / 2, area.top(), width, area.height()));
        break;
    }
    case 2: { // fit: as wide as the sheet, centred
        const qreal height = area.width() * 3 / 4;
        DrawPhoto(p, QRectF(area.left(), area.center().y() - height / 2, area.width(), height));
        break;
    }
    case 3: // stretch: the whole sheet, out of proportion
        DrawPhoto(p, area);
        break;
    case 5: { // print size: copies of one size in a block in the middle, the last one turned
        const qreal w = (area.width() - 1) / 2, h = w * 0.75;
        const qreal top = area.center().y() - (2 * h + 2 + w) / 2;
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 2; ++col)
                DrawPhoto(p, QRectF(area.left() + col * (w + 1), top + row * (h + 1), w, h));
        DrawPhoto(p, QRectF(area.left(), top + 2 * (h + 1), h, w));
        break;
    }
    default: // centre: natural size in the middle
        DrawPhoto(p, QRectF(area.center().x() - copy.width() / 2, area.center().y() - copy.height() / 2,
                            copy.width(), copy.height()));
        break;
    }
    return pixmap;
}

TPictureListDelegate::TPictureListDelegate(const QPixmap &Picture, QObject *Parent)
    : QStyledItemDelegate(Parent), FPicture(Picture)
{
}

void TPictureListDelegate::paint(QPainter *Painter, const QStyleOptionViewItem &Option,
                                 const QModelIndex &Index) const
{
    if (!Index.isValid())
        return;
    const bool selected = Option.state & QStyle::State_Selected;
    DrawPictureRow(Painter, Option.rect, FPicture, Index.data(Qt::DisplayRole).toString(), selected, Option.palette,
                   Option.font);
}

QSize TPictureListDelegate::sizeHint(const QStyleOptionViewItem &Option, const QModelIndex &Index) const
{
    const QSize hint = QStyledItemDelegate::sizeHint(Option, Index);
    return {hint.width() + ListPictureSize.width() + 15, ItemHeight};
}

void TPlacementListDelegate::paint(QPainter *Painter, const QStyleOptionViewItem &Option,
                                   const QModelIndex &Index) const
{
    if (!Index.isValid())
        return;
    const bool selected = Option.state & QStyle::State_Selected;
    DrawPlacementRow(Painter, Option.rect, Index.row(), Index.data(Qt::DisplayRole).toString(), selected,
                     Option.palette, Option.font);
}

QSize TPlacementListDelegate::sizeHint(const QStyleOptionViewItem &Option, const QModelIndex &Index) const
{
    const QSize hint = QStyledItemDelegate::sizeHint(Option, Index);
    return {hint.width() + PlacementPictureSize.width() + 15, ItemHeight};
}

TOwnerDrawComboBox::TOwnerDrawComboBox(QWidget *Parent) : QComboBox(Parent) {}

void TOwnerDrawComboBox::paintEvent(QPaintEvent *)
{
    QStylePainter painter(this);
    QStyleOptionComboBox option;
    initStyleOption(&option);
    // The frame and arrow come from the style; the item itself is drawn like the rows.
    option.currentText.clear();
    option.currentIcon = QIcon();
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    if (currentIndex() < 0 || !DrawItem)
        return;
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    painter.setClipRect(field);
    DrawItem(&painter, field, currentIndex(), hasFocus());
}
