#pragma once

#include "ui_DlgProgress.h"

#include <QDialog>
#include <QPointer>

class QImage;

// The small window shown while sheets are printed or saved: a picture of the job, a line of
// text, a progress bar and a cancel button. It does no work itself: the running job moves the
// bar through SetProgress and reads Stopped, which the cancel button, Escape and the close box
// set; a job drawn on a worker thread sees it at its next band.
//
// The controls (GroupBox1, ProgressBar, Image1, Label1, CancelButton) are laid out in
// DlgProgress.ui; this class holds what they do.
class TProgressForm : public QDialog, public Ui::DlgProgress
{
    Q_OBJECT

public:
    explicit TProgressForm(QWidget *Owner = nullptr);
    ~TProgressForm() override;

    // Shows Graphic as the job's picture. A picture without an alpha channel is made transparent
    // where it has the colour of its bottom-left pixel.
    void SetImage(const QImage &Graphic);
    // The text line shows Text followed by "...".
    void SetText(const QString &Text);
    // The caption becomes NewCaption followed by "...".
    void SetCaption(const QString &NewCaption);

    // For the running job: the bar's maximum and position.
    void SetProgress(int Maximum, int Position);
    // For the running job, once per copy: lets pending window events through (the cancel button,
    // Escape, the close box, repaints) and tells whether the user has asked to stop.
    bool PollStopped();

    // Where this window's frame goes to be centred on an owner's frame. Halves round toward zero,
    // so a window wider than its owner moves left of it by half the difference.
    static QPoint CenteredOn(const QRect &OwnerFrame, const QSize &ThisFrame);

    // True once the user has asked to cancel; false again from each show.
    bool Stopped = false;

protected:
    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;

private:
    void CancelButtonClick();
};

// The one progress window of the program, created hidden by the print dialog and owned by it.
// Cleared by Qt when the window is destroyed.
extern QPointer<TProgressForm> ProgressForm;
