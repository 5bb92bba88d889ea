#pragma once

#include <QObject>
#include <QString>

#include <deque>
#include <functional>
#include <vector>

class QWidget;

// The dialog's save dialog: a standard save-file dialog that accepts only existing folders and
// can be resized. It does not ask before replacing a file: the save asks once about all the
// files it would replace. Its state is the one the save command reads and writes: the filter
// (names and patterns alternating, separated by "|"), the 1-based filter index, the default
// extension that follows the type, the file name and a number the caller carries along (the JPEG
// quality).
class TSaveDialog : public QObject
{
    Q_OBJECT

public:
    explicit TSaveDialog(QObject *Parent = nullptr);

    QString Filter;
    int FilterIndex = 1;
    QString DefaultExt;
    QString FileName; // proposed name before Execute, the full chosen path after it
    int Tag = 0;

    // Called when the user switches the file type inside the dialog (FilterIndex is already set).
    std::function<void()> OnTypeChange;

    // Shows the dialog; false when the user cancelled (nothing changes then).
    bool Execute(QWidget *Owner);

    // The filter as Qt's name filters ("Файлы PDF (*.pdf)"), one per entry.
    QStringList NameFilters() const;
};

// Tests answer the next Execute calls without a window, as a user would: the type chosen in the
// dialog (0 keeps the one proposed) and the name typed (a name without an extension gets the
// default extension of the chosen type, as the dialog adds it); an empty name cancels. Each
// answered call is recorded with the state the dialog was shown with.
struct TSaveDialogAnswer
{
    QString FileName;
    int FilterIndex = 0;
};
struct TShownSaveDialog
{
    QString Filter;
    int FilterIndex = 0;
    QString DefaultExt;
    QString FileName;
};
void SetSaveDialogAnswers(std::deque<TSaveDialogAnswer> Answers);
const std::vector<TShownSaveDialog> &ShownSaveDialogs();
void ClearSaveDialogAnswers();
