#include "formats_editor/DlgFormatsEditor.h"

#include "imaging/OrvoImageUtils.h"
#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "support/Logs.h"
#include "widgets/DlgProgress.h"
#include "widgets/KdSpinEdit.h"
#include "widgets/MessageBox.h"
#include "widgets/TranslateForm.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLineEdit>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QStyle>
#include <QStyledItemDelegate>
#include <QTimer>
#include <QWindow>

#include <algorithm>

namespace {

const TPageUnitLimits *LimitsOf(int Units)
{
    return PageUnitLimits(Units);
}

// Every line of the format list is 20 pixels high.
class TListLineDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem &Option, const QModelIndex &Index) const override
    {
        return {QStyledItemDelegate::sizeHint(Option, Index).width(), 20};
    }
};

// The texts of a failed save and of a refused name. They are not among the window's own
// controls, so they are read like the other run-time texts, with the built-in text as the default.
QString EditorText(const char *Key, const QString &Default)
{
    return ReadLangString(QStringLiteral("VERSION215"), QLatin1String(Key), Default);
}

QString NameRefusal(TFormatNameProblem Problem, const QString &Name)
{
    if (Problem == TFormatNameProblem::Empty)
        return EditorText("MSG_ERR_PAGE_FORMAT_NAME_EMPTY", QStringLiteral("Введите название формата бумаги."));
    return EditorText("MSG_ERR_PAGE_FORMAT_NAME_TAKEN",
                      QStringLiteral("Формат бумаги «%1» уже есть. Введите другое название."))
        .arg(Name.trimmed());
}

// Why writing FileName failed, as far as the file system tells.
QString SaveFailureReason(const QString &FileName, bool FolderExists)
{
    const QFileInfo File(FileName);
    if (!FolderExists)
        return EditorText("MSG_ERR_SAVE_PAGE_FORMATS_FOLDER", QStringLiteral("Не удалось создать папку %1."))
            .arg(QDir::toNativeSeparators(File.absolutePath()));
    if (File.exists() && !File.isFile())
        return EditorText("MSG_ERR_SAVE_PAGE_FORMATS_NOT_FILE",
                             QStringLiteral("По этому пути находится папка или другой объект, а не файл."));
    if (!QFileInfo(File.absolutePath()).isWritable() || (File.exists() && !File.isWritable()))
        return EditorText("MSG_ERR_SAVE_PAGE_FORMATS_ACCESS", QStringLiteral("Нет прав на запись."));
    return EditorText("MSG_ERR_SAVE_PAGE_FORMATS_WRITE",
                         QStringLiteral("Файл не удалось записать целиком; возможно, диск переполнен."));
}

} // namespace

TFormFormatsEditor::TFormFormatsEditor(QWidget *Owner)
    : QDialog(Owner, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint)
{
    setupUi(this);
    // What the form cannot say: the owner-drawn line height, the buttons' pictures from the
    // style, and the keys and focus changes that the window watches.
    ListFormats->setItemDelegate(new TListLineDelegate(ListFormats));
    ButtonAdd->setIcon(style()->standardIcon(QStyle::SP_FileDialogNewFolder));
    ButtonDel->setIcon(style()->standardIcon(QStyle::SP_TrashIcon));
    ButtonSave->setIcon(style()->standardIcon(QStyle::SP_DialogSaveButton));
    ButtonCancel->setIcon(style()->standardIcon(QStyle::SP_DialogCancelButton));
    for (QWidget *Watched : std::initializer_list<QWidget *>{ListFormats, EditName, ComboBoxUnits1, ComboBoxUnits2})
        Watched->installEventFilter(this);

    // Event bindings.
    connect(ListFormats, &QListWidget::currentRowChanged, this, [this](int Row) { ListFormatsRowChanged(Row); });
    connect(ListFormats, &QListWidget::itemClicked, this, [this] { ListFormatsClick(); });
    connect(ListFormats, &QListWidget::itemDoubleClicked, this, [this] { ButtonSaveClick(); });
    connect(ButtonAdd, &QPushButton::clicked, this, [this] { ButtonAddClick(); });
    connect(ButtonDel, &QPushButton::clicked, this, [this] { ButtonDelClick(); });
    connect(ButtonSave, &QPushButton::clicked, this, [this] { ButtonSaveClick(); });
    connect(ButtonCancel, &QPushButton::clicked, this, [this] { done(FormatsEditorCancelled); });
    connect(EditName, &QLineEdit::textChanged, this, [this] { EditNameChange(); });
    for (TsKdDecimalSpinEdit *Edit : {EditW, EditH}) {
        connect(Edit, &TsKdDecimalSpinEdit::Change, this, [this] { EditNameChange(); });
        connect(Edit, &TsKdDecimalSpinEdit::Exit, this, [this] { ListFormatsClick(); });
    }
    connect(ComboBoxUnits1, &QComboBox::currentIndexChanged, this, [this] { EditNameChange(); });
    connect(ComboBoxUnits2, &QComboBox::currentIndexChanged, this, [this] { ComboBoxUnits2Change(); });

    TranslateForm(this, QString());
    PageFormatsManager = std::make_unique<TPageFormatsManager>();
    UpdatingComponents = false;
}

TFormFormatsEditor::~TFormFormatsEditor() = default;

void TFormFormatsEditor::LoadFromPageFormats(int PageFormatIndex, int PageFormatsGroup, const QString &LoadFileName,
                                             const QString &SaveFileName)
{
    this->PageFormatsGroup = PageFormatsGroup;
    PageFormatsManagerFileName = SaveFileName;
    FTyped.clear();
    PageFormatsManager->ReadFromINI(LoadFileName, PageFormatsGroup);
    {
        // The list and the formats agree only once every line is there.
        const QSignalBlocker Quiet(ListFormats);
        ListFormats->clear();
        for (const auto &Format : PageFormatsManager->Formats)
            AddListLine(Format->FormatName);
        ListFormats->setCurrentRow(PageFormatIndex >= 0 && PageFormatIndex < ListFormats->count() ? PageFormatIndex
                                                                                                   : -1);
    }
    ShowSelectedFormat();
    Modify = false;
}

int TFormFormatsEditor::SelectedIndex() const
{
    const int Row = ListFormats->currentRow();
    return Row >= 0 && ListFormats->item(Row)->isSelected() ? Row : -1;
}

TPageFormat *TFormFormatsEditor::SelectedFormat() const
{
    const int Index = SelectedIndex();
    if (Index < 0 || Index >= PageFormatsManager->Count())
        return nullptr;
    return PageFormatsManager->Formats[size_t(Index)].get();
}

void TFormFormatsEditor::AddListLine(const QString &Name)
{
    ListFormats->addItem(Name);
}

void TFormFormatsEditor::ListFormatsClick()
{
    ShowSelectedFormat();
}

void TFormFormatsEditor::ListFormatsRowChanged(int Row)
{
    const int Left = FShownRow;
    ListFormatsClick();
    // Leaving a line whose name cannot stay: back to it once the click or key that moved the
    // selection is done (the list is still handling it now).
    if (Left < 0 || Left == Row || Left >= PageFormatsManager->Count() ||
        CheckFormatName(*PageFormatsManager, Left, PageFormatsManager->Formats[size_t(Left)]->FormatName) ==
            TFormatNameProblem::None)
        return;
    const int Refusals = FRefusals;
    QTimer::singleShot(0, this, [this, Left, Refusals] {
        // Unless the name was refused meanwhile (a double click that saves).
        if (FRefusals == Refusals)
            RefuseBadName(Left);
    });
}

bool TFormFormatsEditor::RefuseBadName(int Index)
{
    if (Index < 0 || Index >= PageFormatsManager->Count())
        return false;
    const QString Name = PageFormatsManager->Formats[size_t(Index)]->FormatName;
    const TFormatNameProblem Problem = CheckFormatName(*PageFormatsManager, Index, Name);
    if (Problem == TFormatNameProblem::None)
        return false;
    if (FRefusing)
        return true;
    FRefusing = true;
    ++FRefusals;
    // The line with the name the user is to mend, its name in the edit as typed, selected.
    if (SelectedIndex() != Index) {
        const QSignalBlocker Quiet(ListFormats);
        ListFormats->setCurrentRow(Index);
    }
    ShowSelectedFormat();
    EditName->setFocus(Qt::OtherFocusReason);
    EditName->selectAll();
    ShowMessageBox(NameRefusal(Problem, Name), MB_OK | MB_ICONEXCLAMATION);
    EditName->setFocus(Qt::OtherFocusReason);
    FRefusing = false;
    return true;
}

QString TFormFormatsEditor::NewFormatName() const
{
    const QString Base = CAPTION_PAGE_DEF_NAME;
    QString Name = Base;
    for (int n = 2; CheckFormatName(*PageFormatsManager, -1, Name) != TFormatNameProblem::None && n < 10000; ++n)
        Name = Base + QLatin1Char(' ') + QString::number(n);
    return Name;
}

void TFormFormatsEditor::ShowSelectedFormat()
{
    struct TRestore
    {
        bool &Flag;
        bool Old;
        ~TRestore() { Flag = Old; }
    } Restore{UpdatingComponents, UpdatingComponents};
    UpdatingComponents = true;

    const TPageFormat *Format = SelectedFormat();
    FShownRow = Format ? SelectedIndex() : -1;
    if (Format) {
        if (!EditName->hasFocus())
            EditName->setText(Format->FormatName);
        SetUnitLimits(Format->PageUnits);
        if (!EditW->hasFocus())
            ShowSize(EditW, ShownW, Format, Format->PageWidth);
        if (!EditH->hasFocus())
            ShowSize(EditH, ShownH, Format, Format->PageHeight);
        // A unit code that no line stands for (a hand-edited file) selects no line.
        const int Line = LimitsOf(Format->PageUnits) ? int(Format->PageUnits) : -1;
        ComboBoxUnits1->setCurrentIndex(Line);
        ComboBoxUnits2->setCurrentIndex(Line);
        UpdatePreview();
    }
    ButtonDel->setEnabled(Format && ListFormats->count() > 1);
}

void TFormFormatsEditor::ShowSize(TsKdDecimalSpinEdit *Edit, TShownSize &Shown, const TPageFormat *Format,
                                  double Size)
{
    // A stored size beyond the edit's limits (a hand-edited file, a large paper in millimetres)
    // is shown as it is: the limits make room for it while it is shown, so that neither showing
    // nor leaving the edit changes it.
    if (Size > double(Edit->MaxValue()))
        Edit->SetMaxValue(Size);
    if (Size < double(Edit->MinValue()))
        Edit->SetMinValue(Size);
    Edit->SetValue(Size);
    Shown = {Format, Edit->Text(), Size};
}

double TFormFormatsEditor::EditedSize(TsKdDecimalSpinEdit *Edit, const TShownSize &Shown, const TPageFormat *Format,
                                      int Units)
{
    // Untouched since shown: the stored number, not its rounded picture.
    if (Untouched(Edit, Shown, Format))
        return Shown.Value;
    // What the user enters keeps to the limits of the unit.
    const TPageUnitLimits *Limits = LimitsOf(Units);
    const double MinValue = Limits ? Limits->MinValue : double(Edit->MinValue());
    const double MaxValue = Limits ? Limits->MaxValue : double(Edit->MaxValue());
    return std::clamp(double(Edit->Value()), std::min(MinValue, MaxValue), MaxValue);
}

bool TFormFormatsEditor::Untouched(const TsKdDecimalSpinEdit *Edit, const TShownSize &Shown, const TPageFormat *Format)
{
    return Shown.Format == Format && Edit->Text() == Shown.Text;
}

void TFormFormatsEditor::SetUnitLimits(int Units)
{
    const TPageUnitLimits *Limits = LimitsOf(Units);
    if (!Limits)
        return;
    for (TsKdDecimalSpinEdit *Edit : {EditH, EditW}) {
        Edit->SetDecimalPlaces(Limits->DecimalPlaces);
        Edit->SetMinValue(Limits->MinValue);
        Edit->SetMaxValue(Limits->MaxValue);
        Edit->SetIncrement(Limits->Increment);
    }
}

void TFormFormatsEditor::UpdatePreview()
{
    const int A = RoundHalfEven(double(EditW->Value()) * 1000);
    const int B = RoundHalfEven(double(EditH->Value()) * 1000);
    // Always upright: the smaller side across.
    const QRect Area = PanelClientPreview->contentsRect();
    const TRect Fitted = FitRectProportional({Area.left(), Area.top(), Area.left() + Area.width(),
                                              Area.top() + Area.height()},
                                             std::min(A, B), std::max(A, B), 2, 2);
    ShapePreview->setGeometry(Fitted.Left, Fitted.Top, Fitted.Width(), Fitted.Height());
}

void TFormFormatsEditor::EditNameChange()
{
    if (UpdatingComponents)
        return;
    TPageFormat *Format = SelectedFormat();
    if (!Format)
        return;
    // No line selected in the unit list (an unknown code from the file): the unit stays.
    const int OldUnits = int(Format->PageUnits);
    const int Units = ComboBoxUnits1->currentIndex() >= 0 ? ComboBoxUnits1->currentIndex() : OldUnits;
    double Width = EditedSize(EditW, ShownW, Format, OldUnits);
    double Height = EditedSize(EditH, ShownH, Format, OldUnits);
    TTypedSizes &Typed =
        FTyped.try_emplace(Format, TTypedSizes{{OldUnits, Format->PageWidth}, {OldUnits, Format->PageHeight}})
            .first->second;
    if (!Untouched(EditW, ShownW, Format))
        Typed.Width = {OldUnits, Width};
    if (!Untouched(EditH, ShownH, Format))
        Typed.Height = {OldUnits, Height};
    if (Units != OldUnits) {
        // Another unit for the same paper: the numbers follow, as the edits can show them,
        // converted from what was typed (back in its own unit, exactly that).
        Width = ConvertPageSize(TPageUnits(Typed.Width.Units), TPageUnits(Units), Typed.Width.Value, Format->PageDpi);
        Height =
            ConvertPageSize(TPageUnits(Typed.Height.Units), TPageUnits(Units), Typed.Height.Value, Format->PageDpi);
    }
    Format->FormatName = EditName->text();
    Format->PageWidth = Width;
    Format->PageHeight = Height;
    Format->PageUnits = static_cast<TPageUnits>(Units);
    ListFormats->item(SelectedIndex())->setText(Format->FormatName);
    ShowSelectedFormat();
    Modify = true;
}

void TFormFormatsEditor::ComboBoxUnits2Change()
{
    if (UpdatingComponents)
        return;
    {
        const QSignalBlocker Quiet(ComboBoxUnits1);
        ComboBoxUnits1->setCurrentIndex(ComboBoxUnits2->currentIndex());
    }
    EditNameChange();
}

void TFormFormatsEditor::ButtonAddClick()
{
    // The line being edited keeps the selection until its name can stay.
    if (RefuseBadName(SelectedIndex()))
        return;
    auto Format = std::make_unique<TPageFormat>();
    // Named so that it can be told from the others: "New format", "New format 2" ...
    Format->FormatName = NewFormatName();
    Format->PageWidth = 210;
    Format->PageHeight = 297;
    Format->PageUnits = puMm;
    Format->FormatGroup = PageFormatsGroup;
    const QString Name = Format->FormatName;
    PageFormatsManager->Add(std::move(Format));
    AddListLine(Name);
    ListFormats->setCurrentRow(ListFormats->count() - 1);
    ShowSelectedFormat();
    Modify = true;
}

void TFormFormatsEditor::ButtonDelClick()
{
    if (UpdatingComponents || !SelectedFormat() || ListFormats->count() <= 1)
        return;
    if (ShowMessageBox(MSG_QUE_PAGE_FORMAT_DEL, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    // The question may have let events through: take the selection as it is now.
    const int Index = SelectedIndex();
    if (Index < 0 || Index >= PageFormatsManager->Count() || ListFormats->count() <= 1)
        return;
    FTyped.erase(PageFormatsManager->Formats[size_t(Index)].get());
    PageFormatsManager->Remove(Index);
    {
        const QSignalBlocker Quiet(ListFormats);
        delete ListFormats->takeItem(Index);
        ListFormats->setCurrentRow(std::min(Index, ListFormats->count() - 1));
    }
    ShowSelectedFormat();
    Modify = true;
}

bool TFormFormatsEditor::ButtonSaveClick()
{
    // The dialog remembers its paper by name: no format goes out without one of its own. The
    // line being edited first, so that a name typed there is the one refused, not the older one.
    if (RefuseBadName(SelectedIndex()))
        return false;
    for (int i = 0; i < PageFormatsManager->Count(); ++i)
        if (RefuseBadName(i))
            return false;
    const QString FileName = PageFormatsManagerFileName;
    const bool FolderExists = !FileName.isEmpty() && QDir().mkpath(QFileInfo(FileName).absolutePath());
    if (!FolderExists || !PageFormatsManager->SaveToIni(FileName)) {
        const QString Reason = SaveFailureReason(FileName, FolderExists);
        WriteLog(QStringLiteral("ButtonSaveClick - EXCEPT: ") + FileName + QLatin1Char(' ') + Reason);
        ShowMessageBox(EditorText("MSG_ERR_SAVE_PAGE_FORMATS",
                                     QStringLiteral("Не удалось сохранить форматы бумаги в файл")) +
                           QStringLiteral(":\n") + QDir::toNativeSeparators(FileName) + QLatin1Char('\n') + Reason,
                       MB_OK | MB_ICONHAND);
        return false;
    }
    Modify = false;
    done(FormatsEditorSaved);
    return true;
}

bool TFormFormatsEditor::FormCloseQuery()
{
    if (result() == FormatsEditorSaved || result() == FormatsEditorCancelled || !Modify)
        return true;
    switch (ShowMessageBox(MSG_QUE_NOT_SAVE_PAGE_FORMATS, MB_YESNOCANCEL | MB_ICONQUESTION)) {
    case IDYES:
        // A save that fails keeps the window open with the edits.
        return ButtonSaveClick();
    case IDNO:
        return true;
    default:
        return false;
    }
}

void TFormFormatsEditor::showEvent(QShowEvent *Event)
{
    setResult(0);
    QWidget *Owner = parentWidget();
    if (Owner && Owner->isWindow()) {
        const QMargins Frame = windowHandle() ? windowHandle()->frameMargins() : QMargins();
        move(TProgressForm::CenteredOn(Owner->frameGeometry(), size().grownBy(Frame)));
    }
    QDialog::showEvent(Event);
}

void TFormFormatsEditor::closeEvent(QCloseEvent *Event)
{
    if (!isVisible()) {
        Event->accept();
        return;
    }
    if (!FormCloseQuery()) {
        Event->ignore();
        return;
    }
    Event->accept();
    // Saving from the question has ended the run already, with its own result.
    if (isVisible())
        done(FormatsEditorClosed);
}

void TFormFormatsEditor::reject()
{
    close();
}

void TFormFormatsEditor::keyPressEvent(QKeyEvent *Event)
{
    if (Event->key() == Qt::Key_Escape && Event->modifiers() == Qt::NoModifier) {
        Event->accept();
        ButtonCancel->click();
        return;
    }
    QDialog::keyPressEvent(Event);
}

bool TFormFormatsEditor::eventFilter(QObject *Watched, QEvent *Event)
{
    if (Watched == ListFormats && Event->type() == QEvent::KeyPress) {
        // ListFormatsKeyDown: Delete presses the delete button; every other key is the list's.
        if (static_cast<QKeyEvent *>(Event)->key() == Qt::Key_Delete) {
            ButtonDel->click();
            return true;
        }
    } else if ((Watched == EditName || Watched == ComboBoxUnits1 || Watched == ComboBoxUnits2) &&
               Event->type() == QEvent::FocusOut) {
        // Leaving a control shows the format as stored; switching windows or opening the unit
        // list does not leave it.
        const Qt::FocusReason Reason = static_cast<QFocusEvent *>(Event)->reason();
        if (Reason != Qt::ActiveWindowFocusReason && Reason != Qt::PopupFocusReason)
            ListFormatsClick();
    }
    return QDialog::eventFilter(Watched, Event);
}

int ShowFormatsEditor(QWidget *Owner, int PageFormatIndex, int PageFormatsGroup, const QString &LoadFileName,
                      const QString &SaveFileName, int *SelectedIndex)
{
    // On the heap and guarded: the owner may go away while the editor runs.
    QPointer<TFormFormatsEditor> Editor = new TFormFormatsEditor(Owner);
    Editor->LoadFromPageFormats(PageFormatIndex, PageFormatsGroup, LoadFileName, SaveFileName);
    const int Result = Editor->exec();
    if (SelectedIndex)
        *SelectedIndex = Editor ? Editor->SelectedIndex() : -1;
    delete Editor.data();
    return Result;
}
