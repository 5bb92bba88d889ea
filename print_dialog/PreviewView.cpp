/*
 * Draws one sheet image scaled to fit and centred, with shaded strips over edges the printer
 * cannot reach, and animates a push between an old and a new rendering when the page changes.
 * Render builds a pixmap of the whole control, reusing a cached scaled sheet until the sheet, the
 * shading or the size changes. PrepareTransition must capture the old rendering before the new
 * sheet is set; RunTransition then renders the new one and starts the animation, whose value
 * drives paintEvent. Mouse presses and drags over the sheet are mapped to sheet pixels and
 * reported as Pressed and Dragged.
 */
#include "print_dialog/PreviewView.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QVariantAnimation>

#include <cmath>

int PreviewScreenWidth()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return 1920;
    // The geometry is in window pixels; multiplying by the ratio gives device pixels, e.g. 1280 ×
    // 1.5 = 1920.
    return qRound(screen->geometry().width() * screen->devicePixelRatio());
}

qreal PreviewPixelRatio()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    // Clamped to 1 … 2: a ratio of 2.5 gives 2, and 0.75 gives 1.
    return qBound<qreal>(1, screen ? screen->devicePixelRatio() : 1, 2);
}

TPreviewView::TPreviewView(QWidget *Parent) : QWidget(Parent)
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    FAnimation = new QVariantAnimation(this);
    FAnimation->setDuration(FDuration);
    FAnimation->setStartValue(0.0);
    FAnimation->setEndValue(1.0);
    FAnimation->setEasingCurve(QEasingCurve::OutCubic);
    connect(FAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant &Value) {
        FProgress = Value.toReal();
        update();
    });
    // Clears both captured pictures, so paintEvent goes back to plain rendering.
    connect(FAnimation, &QVariantAnimation::finished, this, [this] { FinishTransition(); });
}

TPreviewView::~TPreviewView() = default;

void TPreviewView::SetTransitionDuration(int Milliseconds)
{
    FDuration = qMax(0, Milliseconds);
    FAnimation->setDuration(FDuration);
}

void TPreviewView::SetBitmap(const QImage &Sheet)
{
    FSheet = Sheet;
    // Dropping the cached copy makes the next Render rescale from the new sheet.
    FScaled = QPixmap();
    update();
}

void TPreviewView::SetShadedStrips(const QMarginsF &Fractions)
{
    // Unchanged strips keep the cached scaled sheet and skip a repaint.
    if (Fractions == FShade)
        return;
    FShade = Fractions;
    FScaled = QPixmap();
    update();
}

QRectF TPreviewView::SheetRect() const
{
    if (FSheet.isNull() || width() <= 0 || height() <= 0)
        return {};
    // E.g. a 2000 × 1000 sheet in a 600 × 400 control is shown 600 × 300, placed at (0, 50).
    const QSizeF shown = QSizeF(FSheet.size()).scaled(QSizeF(size()), Qt::KeepAspectRatio);
    return {(width() - shown.width()) / 2, (height() - shown.height()) / 2, shown.width(), shown.height()};
}

QPixmap TPreviewView::Render() const
{
    const qreal ratio = devicePixelRatioF();
    QPixmap canvas(size() * ratio);
    canvas.setDevicePixelRatio(ratio);
    canvas.fill(palette().color(QPalette::Dark));
    const QRectF target = SheetRect();
    if (target.isEmpty())
        return canvas;
    // Scaling a sheet as wide as the screen once per size, not on every paint.
    const QSize device = (target.size() * ratio).toSize();
    if (FScaled.isNull() || FScaled.size() != device) {
        FScaled = QPixmap::fromImage(FSheet.scaled(device, Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
        FScaled.setDevicePixelRatio(ratio);
    }
    QPainter p(&canvas);
    p.drawPixmap(target.topLeft(), FScaled);
    // Left and right strips take the full height; top and bottom lie between them, so the corners
    // are not shaded twice and darkened.
    if (!FShade.isNull()) {
        const QColor shade(90, 90, 90, 70);
        const qreal l = target.width() * FShade.left(), r = target.width() * FShade.right();
        const qreal t = target.height() * FShade.top(), b = target.height() * FShade.bottom();
        p.fillRect(QRectF(target.left(), target.top(), l, target.height()), shade);
        p.fillRect(QRectF(target.right() - r, target.top(), r, target.height()), shade);
        p.fillRect(QRectF(target.left() + l, target.top(), target.width() - l - r, t), shade);
        p.fillRect(QRectF(target.left() + l, target.bottom() - b, target.width() - l - r, b), shade);
    }
    return canvas;
}

void TPreviewView::PrepareTransition(TDirection Direction)
{
    // A running push is completed first, so the picture captured is the settled view rather than a
    // frame in mid-animation.
    if (TransitionRunning()) {
        FAnimation->stop();
        FinishTransition();
    }
    FDirection = Direction;
    // Render uses the current sheet, so this must run before the new sheet is set.
    FOld = Render();
    FPrepared = true;
}

void TPreviewView::RunTransition()
{
    if (!FPrepared)
        return;
    FPrepared = false;
    ++FTransitions;
    // Nothing to animate on a hidden control, nor when its size changed since the old picture
    // was taken.
    if (!isVisible() || FOld.size() != size() * devicePixelRatioF()) {
        FOld = QPixmap();
        update();
        return;
    }
    FNew = Render();
    // Starting from 0 makes the first frame show the old picture in place.
    FProgress = 0;
    FAnimation->setDuration(FDuration);
    FAnimation->start();
    update();
}

bool TPreviewView::TransitionRunning() const
{
    return FAnimation->state() == QAbstractAnimation::Running;
}

void TPreviewView::FinishTransition()
{
    FOld = QPixmap();
    FNew = QPixmap();
    FProgress = 1;
    update();
}

void TPreviewView::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (!FOld.isNull() && !FNew.isNull() && FProgress < 1) {
        // Push: both pictures move together by the same offset, the new one following the old.
        const int h = height();
        // E.g. height 400 at progress 0.5: shift 200; for tedUp the old picture is drawn at y −200
        // and the new one at −200 + 400 = 200, rising from below.
        const int shift = int(h * FProgress);
        const int sign = FDirection == tedUp ? -1 : 1;
        p.drawPixmap(0, sign * shift, FOld);
        p.drawPixmap(0, sign * shift - sign * h, FNew);
        return;
    }
    p.drawPixmap(0, 0, Render());
}

void TPreviewView::resizeEvent(QResizeEvent *Event)
{
    // A new size leaves both captured pictures at the wrong size, so the push ends at once.
    if (TransitionRunning()) {
        FAnimation->stop();
        FinishTransition();
    }
    FScaled = QPixmap();
    QWidget::resizeEvent(Event);
}

QPointF TPreviewView::SheetPoint(QPointF WidgetPoint) const
{
    const QRectF shown = SheetRect();
    if (shown.isEmpty() || FSheet.isNull())
        return {};
    // A linear map; points outside the sheet give coordinates outside its range.
    return {(WidgetPoint.x() - shown.left()) * FSheet.width() / shown.width(),
            (WidgetPoint.y() - shown.top()) * FSheet.height() / shown.height()};
}

void TPreviewView::mousePressEvent(QMouseEvent *Event)
{
    // A press outside the sheet starts no drag, but FDragFrom is still updated.
    FDragging = Event->button() == Qt::LeftButton && !FSheet.isNull() && SheetRect().contains(Event->position());
    FDragFrom = SheetPoint(Event->position());
    if (FDragging) {
        setCursor(Qt::ClosedHandCursor);
        emit Pressed(FDragFrom);
    }
    QWidget::mousePressEvent(Event);
}

void TPreviewView::mouseMoveEvent(QMouseEvent *Event)
{
    // The picture follows the mouse while it is held, in steps of a few sheet pixels.
    if (FDragging && (Event->buttons() & Qt::LeftButton)) {
        const QPointF to = SheetPoint(Event->position());
        // Steps of at least 4 sheet pixels in summed x and y distance; smaller moves add up,
        // because FDragFrom only advances when a step is emitted.
        if (std::abs(to.x() - FDragFrom.x()) + std::abs(to.y() - FDragFrom.y()) >= 4) {
            emit Dragged(FDragFrom, to);
            FDragFrom = to;
        }
    }
    QWidget::mouseMoveEvent(Event);
}

void TPreviewView::mouseReleaseEvent(QMouseEvent *Event)
{
    if (FDragging && Event->button() == Qt::LeftButton) {
        FDragging = false;
        setCursor(Qt::OpenHandCursor);
        const QPointF to = SheetPoint(Event->position());
        // The remainder shorter than a step is sent on release, so the Dragged steps together
        // cover the whole movement.
        if (to != FDragFrom)
            emit Dragged(FDragFrom, to);
    }
    QWidget::mouseReleaseEvent(Event);
}
