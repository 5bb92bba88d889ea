#pragma once

#include <QImage>
#include <QMarginsF>
#include <QPixmap>
#include <QWidget>

class QVariantAnimation;

// How large the preview asks for its sheets and its copy of the picture, in the primary screen's
// own pixels: at 200 % a screen 1920 pixels wide is 960 wide to the windows, and a sheet of 960
// pixels would be shown enlarged and blurred over the 1920 pixels the preview really has.
// The width of the screen in device pixels (1920 without a screen).
int PreviewScreenWidth();
// The device pixels per window pixel that the preview copy of the picture is made for: 1 at
// 100 %, up to 2 at 200 % and more (the copy is decoded at most 1600 pixels a side).
qreal PreviewPixelRatio();

// The preview control: shows one sheet scaled to fit, centred, smoothly resampled, on the
// workspace colour, and pushes the old sheet out with the new one when the page changes.
class TPreviewView : public QWidget
{
    Q_OBJECT
    // The length of the push between pages in milliseconds; settable in the form.
    Q_PROPERTY(int TransitionDuration READ TransitionDuration WRITE SetTransitionDuration)

public:
    enum TDirection {
        tedUp,   // the new page comes after the old one: it rises from below
        tedDown, // the new page comes before: it comes down from above
    };

    explicit TPreviewView(QWidget *Parent = nullptr);
    ~TPreviewView() override;

    // The sheet to show (shared, not copied); a null image empties the preview.
    void SetBitmap(const QImage &Sheet);
    const QImage &Bitmap() const { return FSheet; }

    // Strips along the sheet's edges to shade (the printer cannot print there), as fractions of
    // the sheet's width (left, right) and height (top, bottom). Zero margins shade nothing.
    void SetShadedStrips(const QMarginsF &Fractions);
    QMarginsF ShadedStrips() const { return FShade; }

    // The push transition: PrepareTransition keeps what the control shows now; RunTransition,
    // after the new sheet is set, pushes that picture out over Duration milliseconds. The
    // animation runs on the event loop; a new transition, or a new size, ends a running one at
    // once. A hidden control shows the new sheet at once.
    void PrepareTransition(TDirection Direction);
    void RunTransition();
    bool TransitionRunning() const;
    int TransitionDuration() const { return FDuration; }
    void SetTransitionDuration(int Milliseconds);

    // What the last transition did, and how many ran, for the window's tests.
    TDirection LastDirection() const { return FDirection; }
    int TransitionsRun() const { return FTransitions; }

    // Where the sheet is drawn inside the control: scaled to fit with its proportions kept,
    // centred; empty for an empty sheet.
    QRectF SheetRect() const;

signals:
    // The mouse was dragged over the sheet from From to To (sheet pixels), button held: while it
    // moves, in steps, and for the rest when it is let go.
    void Dragged(QPointF From, QPointF To);
    // The left button went down over the sheet at At (sheet pixels): a drag may start there.
    void Pressed(QPointF At);

protected:
    void paintEvent(QPaintEvent *Event) override;
    void resizeEvent(QResizeEvent *Event) override;
    void mousePressEvent(QMouseEvent *Event) override;
    void mouseMoveEvent(QMouseEvent *Event) override;
    void mouseReleaseEvent(QMouseEvent *Event) override;

private:
    QPixmap Render() const;
    void FinishTransition();

    QPointF SheetPoint(QPointF WidgetPoint) const;
    QImage FSheet;
    bool FDragging = false;
    QPointF FDragFrom; // sheet pixels
    QMarginsF FShade;
    mutable QPixmap FScaled; // the sheet at the size it is shown, made on demand
    QPixmap FOld;            // the picture being pushed out
    QPixmap FNew;
    bool FPrepared = false;
    TDirection FDirection = tedUp;
    int FTransitions = 0;
    int FDuration = 200;
    qreal FProgress = 1; // 0 … 1 while a transition runs
    QVariantAnimation *FAnimation = nullptr;
};
