#include "widgets/DlgProgress.h"

#include "widgets/TranslateForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QImage>
#include <QKeyEvent>
#include <QPixmap>
#include <QPushButton>
#include <QStyle>
#include <QWindow>

QPointer<TProgressForm> ProgressForm;

TProgressForm::TProgressForm(QWidget *Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint)
{
    setupUi(this);
    // The form has a fixed size, so the button's right and bottom anchors keep it in place.
    CancelButton->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    CancelButton->setFocus();
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });

    TranslateForm(this);
}

TProgressForm::~TProgressForm() = default;

void TProgressForm::SetImage(const QImage &Graphic)
{
    QImage Picture = Graphic.convertToFormat(QImage::Format_ARGB32);
    // A picture without alpha is transparent where it has its bottom-left pixel's colour, the
    // way job pictures drawn on a plain background are meant to be shown.
    if (!Graphic.hasAlphaChannel() && !Picture.isNull()) {
        const QRgb Key = Picture.pixel(0, Picture.height() - 1);
        for (int y = 0; y < Picture.height(); ++y) {
            auto *Line = reinterpret_cast<QRgb *>(Picture.scanLine(y));
            for (int x = 0; x < Picture.width(); ++x)
                if (Line[x] == Key)
                    Line[x] = 0;
        }
    }
    Image1->setPixmap(QPixmap::fromImage(Picture));
}

void TProgressForm::SetText(const QString &Text)
{
    Label1->setText(Text + QStringLiteral("..."));
}

void TProgressForm::SetCaption(const QString &NewCaption)
{
    setWindowTitle(NewCaption + QStringLiteral("..."));
}

void TProgressForm::SetProgress(int Maximum, int Position)
{
    // A range of 0..0 would turn the bar into a busy indicator; an empty job shows an empty bar.
    ProgressBar->setRange(0, qMax(Maximum, 1));
    ProgressBar->setValue(qBound(0, Position, ProgressBar->maximum()));
}

bool TProgressForm::PollStopped()
{
    QCoreApplication::processEvents();
    return Stopped;
}

QPoint TProgressForm::CenteredOn(const QRect &OwnerFrame, const QSize &ThisFrame)
{
    return {OwnerFrame.left() + (OwnerFrame.width() - ThisFrame.width()) / 2,
            OwnerFrame.top() + (OwnerFrame.height() - ThisFrame.height()) / 2};
}

void TProgressForm::showEvent(QShowEvent *Event)
{
    Stopped = false;
    QWidget *Owner = parentWidget();
    if (Owner && Owner->isWindow()) {
        // While the window is being shown its platform window knows the frame before Qt's own
        // frame geometry does.
        const QMargins Frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        const QSize FrameSize = size().grownBy(Frame);
        move(CenteredOn(Owner->frameGeometry(), FrameSize));
    }
    QDialog::showEvent(Event);
}

void TProgressForm::closeEvent(QCloseEvent *Event)
{
    // Closing asks to cancel like the button does; the window only hides, the job ends the run.
    Stopped = true;
    Event->accept();
    hide();
}

void TProgressForm::keyPressEvent(QKeyEvent *Event)
{
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        Event->accept();
        CancelButton->click();
        return;
    }
    QDialog::keyPressEvent(Event);
}

void TProgressForm::CancelButtonClick()
{
    Stopped = true;
}
