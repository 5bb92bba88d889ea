#pragma once

#include <QComboBox>
#include <QPixmap>
#include <QStyledItemDelegate>

#include <functional>

class QPainter;

// The owner-drawn look of the dialog's printer, paper format and placement lists: a selected
// row gets a vertical gradient of the highlight colour, lighter at the top; every row shows a
// picture and then its text on one line, vertically centred. The pictures are drawn here in
// code, so every size is crisp and no artwork has to be shipped.

// Color with its HLS luminance raised by Steps on the 0-240 scale of the system colour dialogs
// (Qt's lightness runs 0-255), capped at white.
QColor LightenColor(const QColor &Color, int Steps);

// Background of one row: the gradient of the highlight colour (lightened by 45 at the top edge,
// by 10 at the bottom) when Selected, else the list's base colour.
void DrawListRowBackground(QPainter *Painter, const QRect &Rect, bool Selected, const QPalette &Palette);

// A printer or paper format row: the picture 5 pixels in from the row's left edge, centred
// vertically with at least a pixel above and below (a picture taller than that is drawn smaller,
// never cut off), then the text 34 pixels in, cut with an ellipsis when too long.
void DrawPictureRow(QPainter *Painter, const QRect &Rect, const QPixmap &Picture, const QString &Text,
                    bool Selected, const QPalette &Palette, const QFont &Font);
// A placement row: the large picture with a 10-pixel gap in rows at least as high as it, else
// the small one with a 5-pixel gap; the picture at the row's left edge, centred vertically.
void DrawPlacementRow(QPainter *Painter, const QRect &Rect, int Placement, const QString &Text, bool Selected,
                      const QPalette &Palette, const QFont &Font);

// Sizes of the pictures.
inline constexpr QSize ListPictureSize(24, 24);
inline constexpr QSize PlacementPictureSize(47, 29);
inline constexpr QSize PlacementMiniSize(24, 15);

// A printer (the printer list, 24 × 24; the print progress window, 48 × 48).
QPixmap PrinterPicture(int Side);
// A sheet of paper with a turned corner (the paper format list).
QPixmap PageFormatPicture(int Side);
// A disk (the save progress window).
QPixmap SavePicture(int Side);
// The file type pictures of the save menu (0 PDF, 1 TIFF, 2 PNG, 3 JPEG), Side × Side.
QPixmap FileTypePicture(int Type, int Side);
// A small sheet with the copy placed as placement mode Placement (0 top-left grid, 1 fill,
// 2 fit, 3 stretch, 4 centre, 5 print size) does it, in a picture of Size.
QPixmap PlacementPicture(int Placement, QSize Size);

// Rows of the printer and paper format lists: fixed height 22, so their pictures are
// ItemHeight - 2 = 20 pixels high.
class TPictureListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    TPictureListDelegate(const QPixmap &Picture, QObject *Parent);

    void paint(QPainter *Painter, const QStyleOptionViewItem &Option, const QModelIndex &Index) const override;
    QSize sizeHint(const QStyleOptionViewItem &Option, const QModelIndex &Index) const override;

    static constexpr int ItemHeight = 22;

private:
    QPixmap FPicture;
};

// Rows of the placement list: 35 pixels high in the drop-down list.
class TPlacementListDelegate : public QStyledItemDelegate
{
    Q_OBJECT

public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter *Painter, const QStyleOptionViewItem &Option, const QModelIndex &Index) const override;
    QSize sizeHint(const QStyleOptionViewItem &Option, const QModelIndex &Index) const override;

    static constexpr int ItemHeight = 35;
};

// A drop-down list whose closed box draws its current item the way the rows are drawn (with the
// row drawing of its delegate), highlighted while the box has the focus.
class TOwnerDrawComboBox : public QComboBox
{
    Q_OBJECT

public:
    using TDrawItem = std::function<void(QPainter *, const QRect &, int Index, bool Selected)>;

    explicit TOwnerDrawComboBox(QWidget *Parent = nullptr);

    // Draws one item; set by the dialog together with the list's delegate.
    TDrawItem DrawItem;

protected:
    void paintEvent(QPaintEvent *Event) override;
};
