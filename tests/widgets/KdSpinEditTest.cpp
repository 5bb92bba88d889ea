// The decimal spin edit driven as a user drives it: typing, pasting, keys, buttons, the wheel
// and focus changes, under a point locale and under a comma locale.
#include "widgets/KdSpinEdit.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QClipboard>
#include <QDialog>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolButton>
#include <QVBoxLayout>
#include <QWheelEvent>

#include <vector>

namespace {

// A window with the spin edit and a second edit to move the focus to.
class SpinEditTest : public ::testing::TestWithParam<QLocale::Language>
{
protected:
    // Each test gets a fresh dialog under the locale of its parameter. QLocale::setDefault runs
    // before any widget is built and before Sep is read, because QLocale() with no arguments
    // returns that default. The window must become active, or setFocus leaves hasFocus false and
    // key clicks have no focused editor to reach.
    void SetUp() override
    {
        QLocale::setDefault(GetParam() == QLocale::Russian ? QLocale(QLocale::Russian, QLocale::Russia)
                                                           : QLocale(QLocale::English, QLocale::UnitedStates));
        // Sep is one character: "." under English/United States and "," under Russian/Russia.
        Sep = QLocale().decimalPoint();
        // Host is the Qt parent of every widget below, so deleting it in TearDown frees them all.
        Host = new QDialog;
        auto *Layout = new QVBoxLayout(Host);
        Spin = new TsKdDecimalSpinEdit(Host);
        Other = new QLineEdit(Host);
        DefaultButton = new QPushButton(QStringLiteral("OK"), Host);
        // Being the default button, it is what a Return press in the dialog clicks, which
        // EnterIsNotTypedButReachesTheDefaultButton counts.
        DefaultButton->setDefault(true);
        Layout->addWidget(Spin);
        Layout->addWidget(Other);
        Layout->addWidget(DefaultButton);
        Host->show();
        Host->activateWindow();
        ASSERT_TRUE(QTest::qWaitForWindowActive(Host));
    }

    void TearDown() override
    {
        delete Host;
        // Resets the default to the C locale, so neither the next parameter nor other suites
        // inherit the one under test.
        QLocale::setDefault(QLocale::c());
    }

    // Text written with "." for the decimal separator, in the locale under test.
    QString L(const char *Text) const
    {
        // Every "." is replaced, so under the comma locale L("1000.00") gives "1000,00" and
        // L("2.5\"") gives "2,5\"".
        QString Result = QString::fromUtf8(Text);
        Result.replace(QLatin1Char('.'), Sep);
        return Result;
    }

    void Focus()
    {
        Spin->setFocus(Qt::TabFocusReason);
        // A fatal assertion in a helper returns only from Focus, not from the calling test, which
        // then goes on with a failure already recorded.
        ASSERT_TRUE(Spin->Editor()->hasFocus());
    }

    void Type(const QString &Keys)
    {
        // QChar::toLatin1 returns 0 for characters outside Latin-1, and those are sent as a blank.
        for (const QChar C : Keys)
            QTest::keyClick(Spin->Editor(), C.toLatin1() ? C.toLatin1() : ' ');
    }

    QString Sep;
    QDialog *Host = nullptr;
    TsKdDecimalSpinEdit *Spin = nullptr;
    QLineEdit *Other = nullptr;
    QPushButton *DefaultButton = nullptr;
};

// Min and Max both zero means no range. For example, {20, 450, 0, "", 9999} clamps to 450 and
// shows "450" with zero places. The row -0.001 with two places rounds to zero and is shown without
// a sign.
TEST_P(SpinEditTest, WritingValueRendersFixedDecimalsAndClamps)
{
    struct Row
    {
        long double Min, Max;
        int Places;
        const char *Suffix;
        long double Written;
        const char *Shown; // "." stands for the locale's separator
    };
    const std::vector<Row> Rows = {
        {0, 0, 2, "", 1000, "1000.00"},        // no range: nothing clamped
        {0, 0, 2, "", -12345.5L, "-12345.50"},
        {20, 450, 0, "", 9999, "450"},
        {20, 450, 0, "", 3, "20"},
        {0, 0, 2, "", 21.5L, "21.50"},
        {0, 0, 0, "", 7.4L, "7"},
        {0, 0, 3, "", 0.1L, "0.100"},
        {0, 0, 2, "", -0.001L, "0.00"},     // rounds to zero: no minus sign
        {0, 0, 2, " mm", 20, "20.00 mm"},
        {0, 0, 1, "\"", 2.54L, "2.5\""},
    };
    for (const Row &R : Rows) {
        SCOPED_TRACE(R.Shown);
        // The suffix is cleared before range and places change and set again afterwards, so each
        // row starts the same whatever suffix the row before left behind.
        Spin->SetAddChar(QString());
        Spin->SetMinValue(R.Min);
        Spin->SetMaxValue(R.Max);
        Spin->SetDecimalPlaces(R.Places);
        Spin->SetAddChar(QString::fromUtf8(R.Suffix));
        Spin->SetValue(R.Written);
        EXPECT_EQ(Spin->Text(), L(R.Shown));
    }
}

TEST_P(SpinEditTest, ReadingValueFromTextFallsBackToLastGoodValue)
{
    struct Row
    {
        // Value() is called once on Before only so that 7 is stored as the last good value; the
        // unreadable rows then read back 7.
        const char *Before; // read first, so that it becomes the last good value
        const char *Text;   // set as it is, no locale replacement
        long double Expected;
    };
    // Reading stops at the first character that cannot continue a number: "12 mm" gives 12 and
    // "1e5" gives 1. Text with no leading number, such as "mm", " 5", "-", ".", or a second
    // separator as in "1.2.3", falls back to 7. Either separator is accepted, so ",5" reads 0.5
    // under both locales.
    const std::vector<Row> Rows = {
        {"7", "12 mm", 12},
        {"7", "mm", 7},
        {"7", "", 7},
        {"7", " 5", 7}, // a leading blank cuts everything
        {"7", "21.5", 21.5L},
        {"7", "21,5", 21.5L},
        {"7", "+3", 3},
        {"7", "-4,25", -4.25L},
        {"7", "1.2.3", 7},
        {"7", "1,2.3", 7},
        {"7", "-", 7},
        {"7", "5-", 7},
        {"7", "+-5", 7},
        {"7", ".", 7},
        {"7", ",5", 0.5L},
        {"7", "1e5", 1},
    };
    for (const Row &R : Rows) {
        SCOPED_TRACE(R.Text);
        Spin->SetText(QString::fromUtf8(R.Before));
        Spin->Value();
        Spin->SetText(QString::fromUtf8(R.Text));
        EXPECT_EQ(Spin->Value(), R.Expected);
    }
    // Digits beyond the range of the type are unreadable, not infinite.
    Spin->SetText(QStringLiteral("7"));
    Spin->Value();
    // Five thousand nines exceed even an 80-bit long double, whose largest value is about 1e4932,
    // so the read fails and the last good value is used rather than infinity.
    Spin->SetText(QString(5000, QLatin1Char('9')));
    EXPECT_EQ(Spin->Value(), 7);
}

// Value() returns typed text unclamped (9999), but when text cannot be read it falls back to the
// last good value clamped into the range, here 9999 to 450.
TEST_P(SpinEditTest, UnreadableTextFallsBackToTheClampedLastValue)
{
    Spin->SetMinValue(20);
    Spin->SetMaxValue(450);
    Spin->SetText(QStringLiteral("9999"));
    EXPECT_EQ(Spin->Value(), 9999); // as typed until re-rendered
    Spin->SetText(QStringLiteral("abc"));
    EXPECT_EQ(Spin->Value(), 450);
}

// Typing 9999 over the selected "20" keeps the text and reads 9999 while the editor has focus.
// Moving focus away emits Exit once and re-renders the text clamped to the maximum.
TEST_P(SpinEditTest, TypedOutOfRangeValueIsClampedWhenFocusLeaves)
{
    Spin->SetMinValue(20);
    Spin->SetMaxValue(450);
    Spin->SetDecimalPlaces(0);
    Spin->SetValue(20);
    QSignalSpy Exits(Spin, &TsKdDecimalSpinEdit::Exit);
    Focus();
    Spin->Editor()->selectAll();
    Type(QStringLiteral("9999"));
    EXPECT_EQ(Spin->Text(), QStringLiteral("9999"));
    EXPECT_EQ(Spin->Value(), 9999);
    Other->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(Exits.count(), 1);
    EXPECT_EQ(Spin->Text(), QStringLiteral("450"));

    // A value within the range keeps its text as typed.
    Spin->SetDecimalPlaces(2);
    Focus();
    Spin->Editor()->selectAll();
    Type(QStringLiteral("100"));
    Other->setFocus(Qt::TabFocusReason);
    EXPECT_EQ(Spin->Text(), QStringLiteral("100"));
}

// Each row starts from Start with the caret at Caret, or with all text selected when Caret is -1,
// then types Keys. The filter refuses a separator when there are no decimals, a second separator,
// a separator in front of a minus, a minus anywhere but position 0, and a second minus. It also
// refuses letters, plus, blank and the other locale's separator. Typing over a full selection
// replaces it, so "-" over "-5" gives "-". Backspace with the caret at 1 in "12" gives "2".
TEST_P(SpinEditTest, KeyFilterKeepsTypedTextANumber)
{
    struct Row
    {
        const char *Start; // "." stands for the locale's separator
        int Places;
        int Caret;         // -1: whole text selected
        const char *Keys;  // "." stands for the locale's separator, "," for the other one
        const char *Expected;
    };
    const std::vector<Row> Rows = {
        {"", 0, 0, "1.5", "15"},           // no separator without decimals
        {"", 2, 0, "1.5.2", "1.52"},       // one separator only
        {"-5", 2, 0, ".", "-5"},           // not in front of a minus
        {"-5", 2, 2, ".", "-5."},
        {"5", 2, 1, "-", "5"},             // minus only at the start
        {"5", 2, 0, "-", "-5"},
        {"-5", 2, 0, "-", "-5"},           // and only once
        {"-5", 2, -1, "-", "-"},           // over a fully selected text
        {"", 2, 0, "-1", "-1"},
        {"1", 2, 1, "a+ e,", "1"},         // letters, plus, blank, the other separator
        {"12", 2, 1, "\b", "2"},           // backspace is still editing
    };
    for (const Row &R : Rows) {
        SCOPED_TRACE(std::string(R.Start) + " <- " + R.Keys);
        Spin->SetDecimalPlaces(R.Places);
        Spin->SetText(L(R.Start));
        Focus();
        if (R.Caret < 0)
            Spin->Editor()->selectAll();
        else
            Spin->Editor()->setCursorPosition(R.Caret);
        QString Keys = QString::fromUtf8(R.Keys);
        // OtherSep is the separator the locale does not use; it stands in for "," in Keys.
        const QChar OtherSep = Sep == QStringLiteral(",") ? QLatin1Char('.') : QLatin1Char(',');
        for (QChar &C : Keys) {
            if (C == QLatin1Char('.'))
                C = Sep.at(0);
            else if (C == QLatin1Char(','))
                C = OtherSep;
        }
        for (const QChar C : Keys) {
            if (C == QLatin1Char('\b'))
                QTest::keyClick(Spin->Editor(), Qt::Key_Backspace);
            else
                QTest::keyClick(Spin->Editor(), C.toLatin1());
        }
        EXPECT_EQ(Spin->Text(), L(R.Expected));
    }
}

// Return leaves the text unchanged yet clicks the default button once, so the editor passes the
// key on.
TEST_P(SpinEditTest, EnterIsNotTypedButReachesTheDefaultButton)
{
    QSignalSpy Clicks(DefaultButton, &QPushButton::clicked);
    Spin->SetValue(5);
    const QString Before = Spin->Text();
    Focus();
    QTest::keyClick(Spin->Editor(), Qt::Key_Return);
    EXPECT_EQ(Spin->Text(), Before);
    EXPECT_EQ(Clicks.count(), 1);
}

// Pasting is expected to keep the clipboard text exactly as it was, including a plus or the other
// locale's separator, while Value() still reads 21.5.
TEST_P(SpinEditTest, PastedTextWithEitherSeparatorReads)
{
    Focus();
    for (const QString &Pasted : {QStringLiteral("21.5"), QStringLiteral("21,5"), QStringLiteral("+21.5")}) {
        SCOPED_TRACE(Pasted.toStdString());
        Spin->Editor()->selectAll();
        QApplication::clipboard()->setText(Pasted);
        QTest::keyClick(Spin->Editor(), Qt::Key_V, Qt::ControlModifier);
        EXPECT_EQ(Spin->Text(), Pasted);
        EXPECT_EQ(Spin->Value(), 21.5L);
    }
}

// With the editor disabled, digits and Backspace are refused and "3.00" stays. The Up key still
// steps, by 1 to "4.00".
TEST_P(SpinEditTest, EditorDisabledRefusesTypingButSteps)
{
    Spin->SetValue(3);
    Spin->SetEditorEnabled(false);
    Focus();
    Spin->Editor()->end(false);
    Type(QStringLiteral("45"));
    QTest::keyClick(Spin->Editor(), Qt::Key_Backspace);
    EXPECT_EQ(Spin->Text(), L("3.00"));
    QTest::keyClick(Spin->Editor(), Qt::Key_Up);
    EXPECT_EQ(Spin->Text(), L("4.00"));
}

// The step-back after a step down stopped by the minimum, by buttons and by keys.
TEST_P(SpinEditTest, StepDownStoppedByMinimumStepsBackUp)
{
    // Both passes reset range, increment and places first, because the second pass starts from the
    // state the first left behind, whose range ends as 0..0.
    for (const bool ByKeys : {false, true}) {
        SCOPED_TRACE(ByKeys ? "keys" : "buttons");
        Spin->SetMinValue(2);
        Spin->SetMaxValue(100);
        Spin->SetIncrement(10);
        Spin->SetDecimalPlaces(0);
        Focus();
        auto Up = [&] {
            if (ByKeys)
                QTest::keyClick(Spin->Editor(), Qt::Key_Up);
            else
                QTest::mouseClick(Spin->UpButton(), Qt::LeftButton);
        };
        auto Down = [&] {
            if (ByKeys)
                QTest::keyClick(Spin->Editor(), Qt::Key_Down);
            else
                QTest::mouseClick(Spin->DownButton(), Qt::LeftButton);
        };
        // With an increment of 10, a step down from 7 is stopped at the minimum 2. The next Up
        // returns to 7 rather than 12, and the Up after that is a plain step to 17.
        Spin->SetValue(7);
        Down();
        EXPECT_EQ(Spin->Text(), QStringLiteral("2"));
        Up();
        EXPECT_EQ(Spin->Text(), QStringLiteral("7"));
        Up();
        EXPECT_EQ(Spin->Text(), QStringLiteral("17"));

        // Starting at the minimum, Down changes nothing, so nothing is remembered and Up gives 2 +
        // 10 = 12.
        Spin->SetValue(2);
        Down();
        EXPECT_EQ(Spin->Text(), QStringLiteral("2"));
        Up();
        EXPECT_EQ(Spin->Text(), QStringLiteral("12"));

        // Typing in between forgets the value to go back to.
        Spin->SetValue(7);
        Down();
        Spin->Editor()->end(false);
        // The caret goes to the end of "2", so typing "0" makes "20", and Up steps from 20 to 30.
        Type(QStringLiteral("0")); // 20
        Up();
        EXPECT_EQ(Spin->Text(), QStringLiteral("30"));

        // Without a range nothing is remembered: down and up are plain steps.
        Spin->SetMinValue(0);
        Spin->SetMaxValue(0);
        Spin->SetValue(7);
        Down();
        Up();
        Up();
        EXPECT_EQ(Spin->Text(), QStringLiteral("17"));
    }
}

// Each 120 units of vertical angle delta is one notch, and one notch is one increment of 0.5. For
// example, 240 is two notches, 5 + 1 = 6.00. 1200 is ten notches, 5 + 5 = 10, clamped to 9.00, and
// -1200 gives 0, clamped to 1.00.
TEST_P(SpinEditTest, WheelStepsByWholeNotchesAndClamps)
{
    struct Row
    {
        int Delta;
        const char *Expected;
    };
    const std::vector<Row> Rows = {
        {120, "5.50"}, {-120, "4.50"}, {240, "6.00"}, {-360, "3.50"},
        {60, "5.00"},  // less than a notch: no step, but re-rendered
        {1200, "9.00"}, {-1200, "1.00"},
    };
    for (const Row &R : Rows) {
        SCOPED_TRACE(R.Delta);
        Spin->SetMinValue(1);
        Spin->SetMaxValue(9);
        Spin->SetIncrement(0.5L);
        // SetText rather than SetValue leaves the text as "5", so the row with 60 shows that less
        // than one notch still re-renders it as "5.00".
        Spin->SetText(QStringLiteral("5"));
        const QPoint At = Spin->Editor()->rect().center();
        // The pixel delta is empty and the angle delta carries the vertical Delta.
        QWheelEvent Wheel(At, Spin->Editor()->mapToGlobal(At), QPoint(), QPoint(0, R.Delta), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(Spin->Editor(), &Wheel);
        EXPECT_EQ(Spin->Text(), L(R.Expected));
    }
}

TEST_P(SpinEditTest, SuffixStaysAtTheEndWhileTyping)
{
    Spin->SetDecimalPlaces(2);
    Spin->SetValue(20);
    EXPECT_EQ(Spin->Text(), L("20.00"));
    Spin->SetAddChar(QStringLiteral(" mm"));
    EXPECT_EQ(Spin->Text(), L("20.00 mm"));
    EXPECT_EQ(Spin->Value(), 20);

    Focus();
    Spin->Editor()->end(false);
    QTest::keyClick(Spin->Editor(), Qt::Key_5);
    EXPECT_EQ(Spin->Text(), L("20.005 mm"));
    // Caret 6 is right after "20.005", ahead of the suffix.
    EXPECT_EQ(Spin->Editor()->cursorPosition(), 6);
    // The next digit goes where the caret was left, before the suffix.
    QTest::keyClick(Spin->Editor(), Qt::Key_1);
    EXPECT_EQ(Spin->Text(), L("20.0051 mm"));

    Spin->SetValue(20);
    Spin->Editor()->end(false);
    // End puts the caret after the suffix, so Backspace removes its last "m". The remaining " m"
    // is then kept as typed text, and the suffix is appended again after it. The caret ends at 7
    // and reading still stops at the blank, giving 20.
    QTest::keyClick(Spin->Editor(), Qt::Key_Backspace);
    EXPECT_EQ(Spin->Text(), L("20.00 m mm"));
    EXPECT_EQ(Spin->Editor()->cursorPosition(), 7);
    EXPECT_EQ(Spin->Value(), 20);

    // A suffix of one NUL counts as none.
    Spin->SetAddChar(QString(QChar(0)));
    // A suffix made of a single NUL character renders as if there were no suffix.
    EXPECT_EQ(Spin->Text(), L("20.00"));
}

// 1.26 at one place shows "1.3"; widening to four places gives "1.3000", not "1.2600", so the
// value kept is the rounded one.
TEST_P(SpinEditTest, DecimalPlacesReRenderTheValue)
{
    Spin->SetValue(1.26L);
    Spin->SetDecimalPlaces(1);
    EXPECT_EQ(Spin->Text(), L("1.3"));
    Spin->SetDecimalPlaces(4);
    EXPECT_EQ(Spin->Text(), L("1.3000"));
}

// While read-only, none of UpClick, DownClick, the Up key, typing or the wheel changes "5.00".
TEST_P(SpinEditTest, ReadOnlyAndHandlersReplaceStepping)
{
    Spin->SetValue(5);
    Spin->SetReadOnly(true);
    Focus();
    Spin->UpClick();
    Spin->DownClick();
    QTest::keyClick(Spin->Editor(), Qt::Key_Up);
    Type(QStringLiteral("9"));
    const QPoint At = Spin->Editor()->rect().center();
    QWheelEvent Wheel(At, Spin->Editor()->mapToGlobal(At), QPoint(), QPoint(0, 120), Qt::NoButton,
                      Qt::NoModifier, Qt::NoScrollPhase, false);
    QApplication::sendEvent(Spin->Editor(), &Wheel);
    EXPECT_EQ(Spin->Text(), L("5.00"));

    Spin->SetReadOnly(false);
    int Ups = 0;
    int Downs = 0;
    // Each handler counts a call only when Sender is the spin edit itself.
    Spin->OnUpClick = [&](TsKdDecimalSpinEdit *Sender) { Ups += Sender == Spin; };
    Spin->OnDownClick = [&](TsKdDecimalSpinEdit *Sender) { Downs += Sender == Spin; };
    // With handlers set, the Up button and the Down key call them once each and the value is not
    // stepped.
    QTest::mouseClick(Spin->UpButton(), Qt::LeftButton);
    QTest::keyClick(Spin->Editor(), Qt::Key_Down);
    EXPECT_EQ(Ups, 1);
    EXPECT_EQ(Downs, 1);
    EXPECT_EQ(Spin->Text(), L("5.00"));
}

// Test names end in PointLocale or CommaLocale after their parameter.
INSTANTIATE_TEST_SUITE_P(Locales, SpinEditTest, ::testing::Values(QLocale::English, QLocale::Russian),
                         [](const auto &Info) {
                             return std::string(Info.param == QLocale::Russian ? "CommaLocale" : "PointLocale");
                         });

} // namespace
