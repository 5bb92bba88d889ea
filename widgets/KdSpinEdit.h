#pragma once

#include <QString>
#include <QWidget>

#include <functional>

class QLineEdit;
class QToolButton;
class QKeyEvent;

// A one-line edit for decimal numbers with a pair of spin buttons. It shows its value with a
// fixed number of decimal places and an optional suffix (a unit such as " mm"), keeps typed text
// to a number, clamps to an optional range and steps by Increment with the buttons, the Up and
// Down keys and whole mouse-wheel notches. After a step down that the minimum cut short, the next
// step up returns to the value the step started from rather than overshooting it.
//
// The decimal separator is the default QLocale's. Reading Value never fails: text that is not a
// number reads as the last good value, clamped.
class TsKdDecimalSpinEdit : public QWidget
{
    Q_OBJECT
    // Lets code that sets texts by property name (window translation) reach the edit's text.
    Q_PROPERTY(QString text READ Text WRITE SetText)
    // Settable in the forms (Designer lists them as dynamic properties of the promoted widget).
    // The form sets them in its own order: the decimals and limits first, then the value, which
    // is clamped to them.
    Q_PROPERTY(int DecimalPlaces READ DecimalPlaces WRITE SetDecimalPlaces)
    Q_PROPERTY(double Increment READ Increment WRITE SetIncrement)
    Q_PROPERTY(double MinValue READ MinValue WRITE SetMinValue)
    Q_PROPERTY(double MaxValue READ MaxValue WRITE SetMaxValue)
    Q_PROPERTY(int MaxLength READ MaxLength WRITE SetMaxLength)
    Q_PROPERTY(QString AddChar READ AddChar WRITE SetAddChar)
    Q_PROPERTY(bool ReadOnly READ ReadOnly WRITE SetReadOnly)
    Q_PROPERTY(bool EditorEnabled READ EditorEnabled WRITE SetEditorEnabled)
    Q_PROPERTY(double Value READ Value WRITE SetValue)

public:
    explicit TsKdDecimalSpinEdit(QWidget *Parent = nullptr);
    ~TsKdDecimalSpinEdit() override;

    // The number in the text, unclamped while the text is as typed.
    long double Value();
    // Clamps X, forgets a remembered step-back value and shows X in the control's format.
    void SetValue(long double X);

    long double MinValue() const { return FMinValue; }
    long double MaxValue() const { return FMaxValue; }
    long double Increment() const { return FIncrement; }
    // The text keeps its form until the next re-render.
    void SetMinValue(long double V) { FMinValue = V; }
    void SetMaxValue(long double V) { FMaxValue = V; }
    void SetIncrement(long double V) { FIncrement = V; }

    int DecimalPlaces() const { return fDecimalPlaces; }
    void SetDecimalPlaces(int Places);

    QString AddChar() const { return FAddChar; }
    void SetAddChar(const QString &Suffix);

    // The range applies only when MinValue and MaxValue differ.
    long double ClampValue(long double X) const;
    // The text cut before its first character that cannot belong to a number.
    QString TextTrim() const;
    // Keeps signs and digits, turns ".", "," and the locale's separator into the locale's
    // separator and drops everything else.
    static QString NormalizeNumberText(const QString &Text);
    // X in fixed-point notation with Places decimals and the locale's separator.
    static QString FormatValue(long double X, int Places);
    // Strict decimal parse of normalised text: optional sign, digits, at most one separator.
    static bool ParseNumberText(const QString &Text, long double &Result);
    static QChar DecimalSeparator();

    QString Text() const;
    void SetText(const QString &Text);
    // 0 means no limit.
    int MaxLength() const;
    void SetMaxLength(int Length);

    bool ReadOnly() const { return FReadOnly; }
    void SetReadOnly(bool Value);
    // False: the text cannot be typed into, only stepped.
    bool EditorEnabled() const { return FEditorEnabled; }
    void SetEditorEnabled(bool Value);

    // One step up or down: what the spin buttons and the Up and Down keys do.
    virtual void UpClick();
    virtual void DownClick();

    // When set, the buttons and keys call these instead of stepping.
    std::function<void(TsKdDecimalSpinEdit *)> OnUpClick;
    std::function<void(TsKdDecimalSpinEdit *)> OnDownClick;

    QLineEdit *Editor() const { return FEdit; }
    QToolButton *UpButton() const { return FUpButton; }
    QToolButton *DownButton() const { return FDownButton; }

    QSize sizeHint() const override;

signals:
    // The text changed (typed, pasted or rendered); raised before the control's own handling.
    void Change();
    // Keyboard focus left the control for another control; raised before the clamp.
    void Exit();

protected:
    void wheelEvent(QWheelEvent *Event) override;

private:
    friend class TKdSpinLineEdit;

    // True when the character may reach the edit.
    bool KeyPressAccepted(QChar Key) const;
    // Handles a key of the edit; false lets the edit handle it itself.
    bool EditKeyPress(QKeyEvent *Event);
    void EditChanged();
    void EditExit();

    QString FAddChar;
    long double FOldValue = 0;
    long double FMinValue = 0;
    long double FMaxValue = 0;
    long double FIncrement = 1;
    int fDecimalPlaces = 2;
    bool NextUpExists = false;
    long double NextUpValue = 0;

    bool FReadOnly = false;
    bool FEditorEnabled = true;
    QLineEdit *FEdit = nullptr;
    QToolButton *FUpButton = nullptr;
    QToolButton *FDownButton = nullptr;
};
