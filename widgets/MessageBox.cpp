/*
 * Shows message boxes that take Windows-style flags and return Windows-style results, drawn with
 * QMessageBox or answered from a queue for tests. ShowMessageBox picks the owner window and
 * caption first. It then either pops the front queued answer and records the box, or runs a modal
 * QMessageBox and maps the pressed button back to an ID. The queue and the record are
 * function-local statics shared with the test hooks. SetMessageBoxAnswers empties the record, so
 * each new set of answers starts a fresh record.
 */
#include "widgets/MessageBox.h"

#include <QApplication>
#include <QMessageBox>
#include <QWidget>

namespace {

std::deque<int> &Answers()
{
    static std::deque<int> answers;
    return answers;
}

std::vector<TAnsweredBox> &Answered()
{
    static std::vector<TAnsweredBox> answered;
    return answered;
}

// The main window: the first visible top-level window that has no owner, else the first
// top-level window without one.
QWidget *MainWindow()
{
    QWidget *fallback = nullptr;
    for (QWidget *w : QApplication::topLevelWidgets()) {
        // Windows with a parent are owned dialogs. Tool tips and popups are top-level too, but
        // they must never own a box.
        if (w->parentWidget() != nullptr || w->windowType() == Qt::ToolTip || w->windowType() == Qt::Popup)
            continue;
        if (w->isVisible())
            return w;
        if (!fallback)
            fallback = w;
    }
    return fallback;
}

QMessageBox::StandardButtons ButtonsOf(unsigned Flags)
{
    // The low nibble picks the buttons: MB_YESNOCANCEL | MB_ICONQUESTION = 0x23 gives 0x3, so Yes,
    // No and Cancel. Values not listed, such as 0x2, fall back to Ok alone.
    switch (Flags & 0xF) {
    case MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_YESNOCANCEL: return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    default: return QMessageBox::Ok;
    }
}

QMessageBox::Icon IconOf(unsigned Flags)
{
    // The high nibble picks the icon: 0x23 & 0xF0 = 0x20 gives Question.
    switch (Flags & 0xF0) {
    case MB_ICONHAND: return QMessageBox::Critical;
    case MB_ICONQUESTION: return QMessageBox::Question;
    case MB_ICONEXCLAMATION: return QMessageBox::Warning;
    case MB_ICONINFORMATION: return QMessageBox::Information;
    default: return QMessageBox::NoIcon;
    }
}

int ResultOf(int Button, unsigned Flags)
{
    switch (Button) {
    case QMessageBox::Ok: return IDOK;
    case QMessageBox::Yes: return IDYES;
    case QMessageBox::No: return IDNO;
    case QMessageBox::Cancel: return IDCANCEL;
    default:
        // Closed without a button: Cancel where there is one, else the box's only way out.
        switch (Flags & 0xF) {
        case MB_YESNO: return IDNO;
        case MB_OKCANCEL:
        case MB_YESNOCANCEL: return IDCANCEL;
        default: return IDOK;
        }
    }
}

} // namespace

int ShowMessageBox(const QString &Text, unsigned Flags)
{
    QWidget *main = MainWindow();
    QWidget *active = QApplication::activeWindow();
    // A second window that is active, such as a dialog over the main window, owns the box. With no
    // active window, or with the main window active, the main window owns it; both may be null.
    QWidget *owner = active != nullptr && active != main ? active : main;
    const QString caption = owner != nullptr ? owner->windowTitle() : QString();

    // A queued answer is returned as it is, without any check that it is one of the buttons the
    // flags offer.
    if (!Answers().empty()) {
        const int answer = Answers().front();
        Answers().pop_front();
        Answered().push_back({Text, caption, Flags});
        return answer;
    }

    QMessageBox box(IconOf(Flags), caption, Text, ButtonsOf(Flags), owner);
    // With an owner only that window is blocked; with none, the whole application is.
    box.setWindowModality(owner != nullptr ? Qt::WindowModal : Qt::ApplicationModal);
    // A Yes/No box has no Cancel, so Escape maps to No there. For MB_OK the escape button is left
    // to QMessageBox.
    if (Flags & 0xF)
        box.setEscapeButton((Flags & 0xF) == MB_YESNO ? QMessageBox::No : QMessageBox::Cancel);
    const int button = box.exec();
    return ResultOf(button, Flags);
}

void SetMessageBoxAnswers(std::deque<int> Answers_)
{
    // Any answers still left from an earlier call are replaced.
    Answers() = std::move(Answers_);
    Answered().clear();
}

const std::vector<TAnsweredBox> &AnsweredMessageBoxes()
{
    return Answered();
}

void ClearMessageBoxAnswers()
{
    Answers().clear();
    Answered().clear();
}
