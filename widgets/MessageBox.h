#pragma once

#include <QString>

#include <deque>
#include <vector>

// The program's one message box. Flags and results keep the Windows values, which the callers
// and the language files were written against.
enum : unsigned {
    MB_OK = 0x0,
    MB_OKCANCEL = 0x1,
    MB_YESNOCANCEL = 0x3,
    MB_YESNO = 0x4,
    MB_ICONHAND = 0x10,
    MB_ICONQUESTION = 0x20,
    MB_ICONEXCLAMATION = 0x30,
    MB_ICONINFORMATION = 0x40,
};
enum : int { IDOK = 1, IDCANCEL = 2, IDYES = 6, IDNO = 7 };

// Shows Text with the buttons and icon of Flags and returns the button pressed (IDOK, IDCANCEL,
// IDYES, IDNO; closing the box counts as Cancel, or as OK/No where there is no Cancel). When
// another window than the main window is active, the box belongs to it and carries its caption;
// otherwise it belongs to the main window and carries the main window's caption.
int ShowMessageBox(const QString &Text, unsigned Flags);

// For tests: the next boxes are answered with these results, in order, without being shown;
// each answered box is recorded. With no answers left, boxes are shown again.
struct TAnsweredBox
{
    QString Text;
    QString Caption;
    unsigned Flags = 0;
};
void SetMessageBoxAnswers(std::deque<int> Answers);
const std::vector<TAnsweredBox> &AnsweredMessageBoxes();
void ClearMessageBoxAnswers();
