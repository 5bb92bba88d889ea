/*
 * A decimal spin control made of a line edit and two auto-repeating arrow buttons; the edit's text
 * is the value. Value() reads the text: it cuts at the first non-number character, maps '.' and
 * ',' to the locale separator and parses. Unreadable text gives the last good value, clamped.
 * SetValue clamps, formats with fDecimalPlaces and appends the suffix FAddChar. Buttons, arrow
 * keys and the wheel all step through Value() ± FIncrement into SetValue. The inner edit routes
 * keys, focus loss and the wheel to the control, which filters typed characters, keeps the suffix
 * at the end and clamps on leaving.
 */
#include "widgets/KdSpinEdit.h"

#include <QApplication>
#include <QFocusEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLineEdit>
#include <QLocale>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <charconv>
#include <cmath>
#include <string>

// The edit inside the control: hands keys and focus loss to the control first.
class TKdSpinLineEdit : public QLineEdit
{
public:
    TKdSpinLineEdit(TsKdDecimalSpinEdit *Owner)
        : QLineEdit(Owner)
        , FOwner(Owner)
    {
    }

protected:
    void keyPressEvent(QKeyEvent *Event) override
    {
        // EditKeyPress returning true means the control took or refused the key; false lets the
        // edit type it.
        if (!FOwner->EditKeyPress(Event))
            QLineEdit::keyPressEvent(Event);
    }

    void focusOutEvent(QFocusEvent *Event) override
    {
        QLineEdit::focusOutEvent(Event);
        // Switching to another application or opening a menu does not leave the control.
        if (Event->reason() != Qt::ActiveWindowFocusReason && Event->reason() != Qt::PopupFocusReason)
            FOwner->EditExit();
    }

    // The wheel over the text steps the control, whoever delivers the event.
    void wheelEvent(QWheelEvent *Event) override { FOwner->wheelEvent(Event); }

private:
    TsKdDecimalSpinEdit *FOwner;
};

namespace {

// A number is at most this long in the text; longer pasted text is cut by the edit itself.
constexpr int NoLengthLimit = 32767;

// Digits, both signs, '.', ',' and the locale separator. TextTrim stops at the first other
// character, so a suffix such as " mm" is cut off.
bool IsNumberChar(QChar C, QChar Separator)
{
    return (C >= QLatin1Char('0') && C <= QLatin1Char('9')) || C == QLatin1Char('+') ||
           C == QLatin1Char(',') || C == QLatin1Char('-') || C == QLatin1Char('.') || C == Separator;
}

} // namespace

TsKdDecimalSpinEdit::TsKdDecimalSpinEdit(QWidget *Parent)
    : QWidget(Parent)
{
    // The inner parts stay unnamed, so that window translation never takes them for controls
    // of the window.
    FEdit = new TKdSpinLineEdit(this);
    FUpButton = new QToolButton(this);
    FDownButton = new QToolButton(this);
    // The buttons take no focus, so clicking them does not move focus out of the edit and trigger
    // EditExit.
    for (QToolButton *Button : {FUpButton, FDownButton}) {
        Button->setFocusPolicy(Qt::NoFocus);
        Button->setAutoRepeat(true);
        Button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Ignored);
        Button->setFixedWidth(16);
    }
    FUpButton->setArrowType(Qt::UpArrow);
    FDownButton->setArrowType(Qt::DownArrow);

    auto *Buttons = new QVBoxLayout;
    Buttons->setContentsMargins(0, 0, 0, 0);
    Buttons->setSpacing(0);
    Buttons->addWidget(FUpButton);
    Buttons->addWidget(FDownButton);
    auto *Row = new QHBoxLayout(this);
    Row->setContentsMargins(0, 0, 0, 0);
    Row->setSpacing(0);
    Row->addWidget(FEdit, 1);
    Row->addLayout(Buttons);

    setFocusProxy(FEdit);
    setFocusPolicy(Qt::StrongFocus);
    setSizePolicy(QSizePolicy::Minimum, QSizePolicy::Fixed);

    connect(FUpButton, &QToolButton::clicked, this, [this] { UpClick(); });
    connect(FDownButton, &QToolButton::clicked, this, [this] { DownClick(); });
    connect(FEdit, &QLineEdit::textChanged, this, [this] { EditChanged(); });

    // Fills the edit with the initial value formatted at the initial decimal places.
    SetValue(FOldValue);
}

TsKdDecimalSpinEdit::~TsKdDecimalSpinEdit() = default;

QSize TsKdDecimalSpinEdit::sizeHint() const
{
    const QSize Edit = FEdit->sizeHint();
    return {Edit.width() + FUpButton->width(), Edit.height()};
}

QChar TsKdDecimalSpinEdit::DecimalSeparator()
{
    const QString Point = QLocale().decimalPoint();
    return Point.isEmpty() ? QLatin1Char('.') : Point.at(0);
}

// Equal bounds mean no range at all. For example, with min = max = 0 any X passes, while with
// 0..10, 12 becomes 10 and −1 becomes 0.
long double TsKdDecimalSpinEdit::ClampValue(long double X) const
{
    if (FMinValue == FMaxValue)
        return X;
    if (X < FMinValue)
        return FMinValue;
    if (X > FMaxValue)
        return FMaxValue;
    return X;
}

QString TsKdDecimalSpinEdit::TextTrim() const
{
    const QString Text = FEdit->text();
    const QChar Separator = DecimalSeparator();
    qsizetype End = 0;
    while (End < Text.size() && IsNumberChar(Text.at(End), Separator))
        ++End;
    return Text.left(End);
}

// For example, with ',' as the separator, "1.5" becomes "1,5". However, "1,234.5" becomes
// "1,234,5", which ParseNumberText then rejects for its second separator.
QString TsKdDecimalSpinEdit::NormalizeNumberText(const QString &Text)
{
    const QChar Separator = DecimalSeparator();
    QString Result;
    Result.reserve(Text.size());
    for (const QChar C : Text) {
        if (C == QLatin1Char('.') || C == QLatin1Char(',') || C == Separator)
            Result += Separator;
        else if (C == QLatin1Char('+') || C == QLatin1Char('-') || (C >= QLatin1Char('0') && C <= QLatin1Char('9')))
            Result += C;
    }
    return Result;
}

// A leading '+' is dropped and the separator becomes '.', so from_chars sees plain C-locale text.
// A lone sign fails for lack of a digit.
bool TsKdDecimalSpinEdit::ParseNumberText(const QString &Text, long double &Result)
{
    // Optional sign, then digits with at most one separator, and at least one digit.
    const QChar Separator = DecimalSeparator();
    std::string Plain;
    qsizetype I = 0;
    if (I < Text.size() && (Text.at(I) == QLatin1Char('+') || Text.at(I) == QLatin1Char('-'))) {
        if (Text.at(I) == QLatin1Char('-'))
            Plain += '-';
        ++I;
    }
    bool SeenSeparator = false;
    bool SeenDigit = false;
    for (; I < Text.size(); ++I) {
        const QChar C = Text.at(I);
        if (C >= QLatin1Char('0') && C <= QLatin1Char('9')) {
            Plain += char(C.unicode());
            SeenDigit = true;
        } else if (C == Separator && !SeenSeparator) {
            Plain += '.';
            SeenSeparator = true;
        } else {
            return false;
        }
    }
    if (!SeenDigit)
        return false;
    long double Parsed = 0;
    const auto [End, Error] = std::from_chars(Plain.data(), Plain.data() + Plain.size(), Parsed);
    // A number too large for the type is as unreadable as garbage.
    if (Error != std::errc() || End != Plain.data() + Plain.size() || !std::isfinite(Parsed))
        return false;
    Result = Parsed;
    return true;
}

QString TsKdDecimalSpinEdit::FormatValue(long double X, int Places)
{
    if (!std::isfinite(X))
        X = 0;
    // Up to 18 significant digits, then the fixed decimals.
    char Rounded[64];
    const auto Sci = std::to_chars(Rounded, Rounded + sizeof(Rounded), X, std::chars_format::scientific, 17);
    long double Value = X;
    if (Sci.ec == std::errc())
        std::from_chars(Rounded, Sci.ptr, Value);
    // The largest long double has under 5000 integer digits, so 5000 + Places leaves room for
    // sign, point and decimals. If to_chars still fails, the text comes out empty.
    std::string Fixed(5000 + Places, '\0');
    const auto Out = std::to_chars(Fixed.data(), Fixed.data() + Fixed.size(), Value, std::chars_format::fixed, Places);
    Fixed.resize(Out.ec == std::errc() ? Out.ptr - Fixed.data() : 0);
    // A value that rounds to zero shows no minus sign.
    if (!Fixed.empty() && Fixed.front() == '-' && Fixed.find_first_of("123456789") == std::string::npos)
        Fixed.erase(0, 1);
    QString Result = QString::fromLatin1(Fixed.data(), qsizetype(Fixed.size()));
    Result.replace(QLatin1Char('.'), DecimalSeparator());
    return Result;
}

long double TsKdDecimalSpinEdit::Value()
{
    // Unreadable or empty text gives the last good value, clamped to the current range.
    const long double Fallback = ClampValue(FOldValue);
    if (FEdit->text().isEmpty())
        return Fallback;
    const QString Trimmed = TextTrim();
    if (Trimmed.isEmpty())
        return Fallback;
    long double Parsed = 0;
    if (!ParseNumberText(NormalizeNumberText(Trimmed), Parsed))
        return Fallback;
    // A successful parse is remembered unclamped, as the fallback for later unreadable text.
    FOldValue = Parsed;
    return Parsed;
}

void TsKdDecimalSpinEdit::SetValue(long double X)
{
    NextUpExists = false;
    // setText fires textChanged, so EditChanged runs and emits Change for programmatic changes
    // too.
    FEdit->setText(FormatValue(ClampValue(X), fDecimalPlaces) + FAddChar);
}

void TsKdDecimalSpinEdit::SetDecimalPlaces(int Places)
{
    // The formatting knows 0 to 18 decimals.
    Places = qBound(0, Places, 18);
    if (Places == fDecimalPlaces)
        return;
    fDecimalPlaces = Places;
    // Value() still reads the text written with the old number of places before it is rewritten.
    SetValue(ClampValue(Value()));
}

void TsKdDecimalSpinEdit::SetAddChar(const QString &Suffix)
{
    // A single NUL character as the suffix means no suffix.
    const QString NewSuffix = Suffix == QString(QChar(0)) ? QString() : Suffix;
    if (NewSuffix == FAddChar)
        return;
    const long double Current = Value();
    FAddChar = NewSuffix;
    SetValue(Current);
}

QString TsKdDecimalSpinEdit::Text() const
{
    return FEdit->text();
}

void TsKdDecimalSpinEdit::SetText(const QString &Text)
{
    FEdit->setText(Text);
}

int TsKdDecimalSpinEdit::MaxLength() const
{
    // 32767 is QLineEdit's default maximum, reported as 0 for "no limit".
    return FEdit->maxLength() >= NoLengthLimit ? 0 : FEdit->maxLength();
}

void TsKdDecimalSpinEdit::SetMaxLength(int Length)
{
    FEdit->setMaxLength(Length <= 0 ? NoLengthLimit : Length);
}

void TsKdDecimalSpinEdit::SetReadOnly(bool Value)
{
    FReadOnly = Value;
    // The edit is read-only if either flag says so. With only the editor disabled, the buttons and
    // wheel still step, since they check FReadOnly alone.
    FEdit->setReadOnly(FReadOnly || !FEditorEnabled);
}

void TsKdDecimalSpinEdit::SetEditorEnabled(bool Value)
{
    FEditorEnabled = Value;
    FEdit->setReadOnly(FReadOnly || !FEditorEnabled);
}

void TsKdDecimalSpinEdit::UpClick()
{
    if (FReadOnly) {
        QApplication::beep();
        return;
    }
    // An OnUpClick handler replaces the default step entirely.
    if (OnUpClick) {
        OnUpClick(this);
        return;
    }
    if (NextUpExists)
        SetValue(NextUpValue);
    else
        SetValue(Value() + FIncrement);
    NextUpExists = false;
}

void TsKdDecimalSpinEdit::DownClick()
{
    if (FReadOnly) {
        QApplication::beep();
        return;
    }
    if (OnDownClick) {
        OnDownClick(this);
        return;
    }
    NextUpExists = false;
    const long double From = Value();
    SetValue(From - FIncrement);
    // Stopped by the minimum: the next step up goes back to where this step started.
    if (FMinValue != FMaxValue && From - FIncrement < FMinValue && From != FMinValue) {
        NextUpValue = From;
        NextUpExists = true;
    }
}

void TsKdDecimalSpinEdit::wheelEvent(QWheelEvent *Event)
{
    const int Delta = Event->angleDelta().y();
    if (Delta == 0) {
        Event->ignore();
        return;
    }
    Event->accept();
    // A control the user may not change stays as it is under the wheel too.
    if (FReadOnly) {
        QApplication::beep();
        return;
    }
    // Whole notches only: a partial notch re-renders the current value.
    const int Notches = Delta / 120;
    SetValue(Value() + Notches * FIncrement);
}

bool TsKdDecimalSpinEdit::KeyPressAccepted(QChar Key) const
{
    const char16_t Code = Key.unicode();
    const QChar Separator = DecimalSeparator();
    const QString Text = FEdit->text();
    // With no selection, SelStart is the cursor position and SelLength is 0.
    const int SelStart = FEdit->hasSelectedText() ? FEdit->selectionStart() : FEdit->cursorPosition();
    const qsizetype SelLength = FEdit->selectedText().size();

    // Control characters other than CR pass, such as backspace (8). A typed '+' is refused.
    bool Accepted = Key == QLatin1Char('-') || (Code >= u'0' && Code <= u'9') || Key == Separator ||
                    (Code < 32 && Code != 13);
    // The separator is refused when there are no decimals, when one is already present, or when a
    // sign lies at or after the cursor. For example, with "-5" and the cursor at 0, the '-' at
    // index 0 refuses it.
    if (Accepted && Key == Separator) {
        if (fDecimalPlaces < 1)
            Accepted = false;
        else if (Text.contains(Separator))
            Accepted = false;
        // No separator in front of a sign.
        else if (Text.indexOf(QLatin1Char('+'), SelStart) >= 0 || Text.indexOf(QLatin1Char('-'), SelStart) >= 0)
            Accepted = false;
    } else if (Accepted && Key == QLatin1Char('-')) {
        // A minus goes only at position 0 of a text without one, or over a selection of the whole
        // text. For example, "5" with the cursor at 0 accepts it; at 1 it is refused.
        const bool WholeTextSelected = SelLength == Text.size();
        if (!WholeTextSelected && (SelStart != 0 || Text.contains(QLatin1Char('-'))))
            Accepted = false;
    }
    // With the editor disabled, printable characters and backspace are refused; other control
    // characters still pass.
    if (Accepted && !FEditorEnabled && (Code >= 32 || Code == 8 || Key == QLatin1Char('.')))
        Accepted = false;
    return Accepted;
}

bool TsKdDecimalSpinEdit::EditKeyPress(QKeyEvent *Event)
{
    switch (Event->key()) {
    case Qt::Key_Up:
        Event->accept();
        UpClick();
        return true;
    case Qt::Key_Down:
        Event->accept();
        DownClick();
        return true;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // Not for the edit, but still for the window's default button.
        Event->ignore();
        return true;
    case Qt::Key_Delete:
        return false;
    default:
        break;
    }
    // Shortcuts (copy, paste, select all…) are not typed characters.
    if (Event->modifiers() & (Qt::ControlModifier | Qt::MetaModifier))
        return false;
    const QString Typed = Event->text();
    if (Typed.isEmpty())
        return false;
    // One refused character swallows the whole key press, which is accepted so that it goes no
    // further.
    for (const QChar C : Typed) {
        if (!KeyPressAccepted(C)) {
            Event->accept();
            return true;
        }
    }
    return false;
}

void TsKdDecimalSpinEdit::EditChanged()
{
    // Every change, typed or set, emits Change and forgets where a down step was stopped.
    emit Change();
    NextUpExists = false;
    if (!FEdit->hasFocus() || FAddChar.isEmpty())
        return;
    QString Text = FEdit->text();
    if (Text.isEmpty() || Text.endsWith(FAddChar))
        return;
    // Keep the suffix at the end while the user types; what is left of a partly deleted suffix
    // stays where it is.
    Text.remove(FAddChar);
    const QString Bare = FAddChar.trimmed();
    if (!Bare.isEmpty())
        Text.remove(Bare);
    Text += FAddChar;
    FEdit->setText(Text);
    // For example, with the suffix " mm", typing '3' after "12 mm" gives "12 mm3", then "123",
    // then "123 mm" with the cursor before the suffix. The setText re-enters here, but that text
    // ends with the suffix, so it returns.
    FEdit->setCursorPosition(int(Text.size() - FAddChar.size()));
}

void TsKdDecimalSpinEdit::EditExit()
{
    emit Exit();
    // Text is rewritten only when it holds an out-of-range number. Unreadable text gives an
    // in-range fallback and so stays as typed.
    const long double Current = Value();
    if (ClampValue(Current) != Current)
        SetValue(Current);
}
