#include "widgets/DlgProgress.h"

#include "widgets/TranslateForm.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGroupBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QStyle>
#include <QWindow>

QPointer<TProgressForm> ProgressForm;

TProgressForm::TProgressForm(QWidget *Owner)
    : QDialog(Owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                         Qt::WindowCloseButtonHint)
{
    setObjectName(QStringLiteral("ProgressForm"));
    setWindowTitle(QStringLiteral("Печать..."));
    QFont SmallFont = font();
    SmallFont.setPointSize(8);
    setFont(SmallFont);
    setFixedSize(430, 140);

    GroupBox1 = new QGroupBox(this);
    GroupBox1->setObjectName(QStringLiteral("GroupBox1"));
    GroupBox1->setGeometry(8, 8, 417, 82);

    ProgressBar = new QProgressBar(GroupBox1);
    ProgressBar->setObjectName(QStringLiteral("ProgressBar"));
    ProgressBar->setGeometry(80, 40, 321, 20);
    ProgressBar->setTextVisible(false);
    ProgressBar->setRange(0, 100);
    ProgressBar->setValue(0);

    Image1 = new QLabel(GroupBox1);
    Image1->setObjectName(QStringLiteral("Image1"));
    Image1->setGeometry(16, 16, 48, 48);
    Image1->setAlignment(Qt::AlignCenter);

    Label1 = new QLabel(QStringLiteral("Страница..."), GroupBox1);
    Label1->setObjectName(QStringLiteral("Label1"));
    QFont LabelFont = Label1->font();
    LabelFont.setPointSize(10);
    Label1->setFont(LabelFont);
    Label1->setGeometry(80, 18, 321, 20);

    // The window has a fixed size, so the button's right and bottom anchors keep it here.
    CancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    CancelButton->setGeometry(303, 98, 122, 37);
    CancelButton->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    CancelButton->setDefault(true);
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
