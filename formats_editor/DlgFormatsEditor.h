#pragma once

#include "page_formats/OrvoPageFormatManager.h"

#include "ui_DlgFormatsEditor.h"

#include <QDialog>
#include <QString>

#include <map>
#include <memory>

// Modal results of the formats editor.
inline constexpr int FormatsEditorSaved = 1;      // the formats were written: the caller reloads its list
inline constexpr int FormatsEditorClosed = 2;     // closed by the close box without saving
inline constexpr int FormatsEditorCancelled = 11; // the cancel button or Escape: changes dropped

// Opens the paper formats editor over Owner, modally, on the formats of PageFormatsGroup read
// from LoadFileName, with line PageFormatIndex selected (-1: none). Saving writes SaveFileName
// (the per-user PrintFormats.ini; its folder is created when missing). Returns the modal result
// above; SelectedIndex, when given, receives the line selected in the editor at the end, which
// is the index to select in the caller's reloaded list after FormatsEditorSaved:
//
//     int Index = -1;
//     if (ShowFormatsEditor(this, FormatsBox->currentIndex(), DialogFormatGroup, LoadName, SaveName,
//                           &Index) == FormatsEditorSaved) { LoadFormats(); FormatsBox->setCurrentIndex(Index); }
int ShowFormatsEditor(QWidget *Owner, int PageFormatIndex, int PageFormatsGroup, const QString &LoadFileName,
                      const QString &SaveFileName, int *SelectedIndex = nullptr);

// The window in which the user adds, deletes, renames and resizes the paper formats of one group
// and writes them to the per-user formats file. It keeps its own formats: the caller sees the
// changes only by reading the file again after the save result.
//
// Line i of ListFormats is always PageFormatsManager->Formats[i]; every operation on the
// selection does nothing when no line is selected.
//
// The controls are laid out in DlgFormatsEditor.ui (open it in Qt Designer to see the window);
// this class holds what they do, wired in its constructor.
class TFormFormatsEditor : public QDialog, public Ui::DlgFormatsEditor
{
    Q_OBJECT

public:
    explicit TFormFormatsEditor(QWidget *Owner = nullptr);
    ~TFormFormatsEditor() override;

    // Reads the formats of PageFormatsGroup from LoadFileName, lists them, selects line
    // PageFormatIndex (an index outside the list selects nothing) and remembers SaveFileName as
    // the file the save writes. Leaves the editor unmodified.
    void LoadFromPageFormats(int PageFormatIndex, int PageFormatsGroup, const QString &LoadFileName,
                             const QString &SaveFileName);
    // The selected line, or -1.
    int SelectedIndex() const;

    // What the controls do; public so that the window can be driven line by line in tests.
    void ListFormatsClick();
    // Another line selected: shows it. A line left with a name that cannot stay (empty, or one
    // another format has) is selected again with its name refused, once the list is done.
    void ListFormatsRowChanged(int Row);
    void ButtonAddClick();
    void ButtonDelClick();
    // Writes the formats and closes with FormatsEditorSaved. A name that cannot stay, or a write
    // that fails, is reported in a message box and the window stays open with the edits;
    // returns false then.
    bool ButtonSaveClick();
    void EditNameChange();
    void ComboBoxUnits2Change();
    // True when the window may close; asks about unsaved changes when it was not closed by
    // saving or cancelling.
    bool FormCloseQuery();

    void ShowSelectedFormat();
    // Decimal places, minimum, maximum and step of both size edits for one unit; a code outside
    // the four units changes nothing.
    void SetUnitLimits(int Units);
    void UpdatePreview();

    // Set while the controls are filled from a format: the change handlers stay quiet.
    bool UpdatingComponents = false;
    // The formats differ from what was loaded or last saved.
    bool Modify = false;
    int PageFormatsGroup = 0;
    QString PageFormatsManagerFileName;
    std::unique_ptr<TPageFormatsManager> PageFormatsManager;

protected:
    void showEvent(QShowEvent *Event) override;
    void closeEvent(QCloseEvent *Event) override;
    void keyPressEvent(QKeyEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

public slots:
    // Every other way of dismissing the dialog goes through the closing question.
    void reject() override;

private:
    // What a size edit showed of the selected format, so that an edit the user has not touched
    // gives back the stored number rather than its rounded or limited picture of it.
    struct TShownSize
    {
        const TPageFormat *Format = nullptr;
        QString Text;
        double Value = 0;
    };

    TPageFormat *SelectedFormat() const;
    void ShowSize(TsKdDecimalSpinEdit *Edit, TShownSize &Shown, const TPageFormat *Format, double Size);
    double EditedSize(TsKdDecimalSpinEdit *Edit, const TShownSize &Shown, const TPageFormat *Format, int Units);
    // Whether the edit still shows what ShowSize put there for Format.
    static bool Untouched(const TsKdDecimalSpinEdit *Edit, const TShownSize &Shown, const TPageFormat *Format);
    void AddListLine(const QString &Name);
    // When the name of the format at Index is empty or another format's: selects that line, puts
    // the keyboard in its name and says why in a message box. False when the name can stay.
    bool RefuseBadName(int Index);
    // The default name of a new format, numbered when a format has it already.
    QString NewFormatName() const;

    TShownSize ShownW;
    TShownSize ShownH;
    // Each size as the user typed it, or as the file gave it, and the unit it is in: a change of
    // unit converts from it, so that going to another unit and back gives the typed number again
    // rather than a rounded conversion of a rounded one (44 in, 1118 mm, 44 in).
    struct TTypedSize
    {
        int Units = 0;
        double Value = 0;
    };
    struct TTypedSizes
    {
        TTypedSize Width, Height;
    };
    std::map<const TPageFormat *, TTypedSizes> FTyped;
    int FShownRow = -1;      // the line the controls show
    bool FRefusing = false;  // a refusal's message box is open
    int FRefusals = 0;       // refusals shown so far
};
