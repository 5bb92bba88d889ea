// The paper formats editor driven as a user drives it, with its questions answered by script:
// what it shows, what each button and key does to the formats, and what reaches the file.
#include "formats_editor/DlgFormatsEditor.h"

#include "TestPaths.h"
#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "platform/UserFolders.h"
#include "support/IniFile.h"
#include "widgets/KdSpinEdit.h"
#include "widgets/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QLocale>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>
#include <vector>

namespace {

// Three formats of the dialog's group with one of another tool's group among them.
const char *const ThreeFormats = "[Formats]\nCount=4\n"
                                 "[Format1]\nGroup=6\nName=A4\nUnits=1\nW=210\nH=297\nDPI=300\n"
                                 "[Format2]\nGroup=2\nName=Other tool\nUnits=1\nW=100\nH=100\nDPI=300\n"
                                 "[Format3]\nGroup=6\nName=10x15\nUnits=0\nW=10\nH=15\nDPI=300\n"
                                 "[Format4]\nGroup=6\nName=Letter\nUnits=3\nW=8.5\nH=11\nDPI=300\n";

void WriteText(const QString &Path, const QByteArray &Text)
{
    QDir().mkpath(QFileInfo(Path).absolutePath());
    QFile File(Path);
    ASSERT_TRUE(File.open(QIODevice::WriteOnly));
    ASSERT_EQ(File.write(Text), Text.size());
}

QByteArray ReadText(const QString &Path)
{
    QFile File(Path);
    return File.open(QIODevice::ReadOnly) ? File.readAll() : QByteArray();
}

class FormatsEditorTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(Folder.isValid());
        LoadFile = Folder.filePath(QStringLiteral("Resources/PrintFormats.ini"));
        // The per-user folder does not exist yet: the first save makes it.
        SaveFile = Folder.filePath(QStringLiteral("data/Orvo Software/Bramblo3D/PrintFormats.ini"));
        ClearMessageBoxAnswers();
        Owner = std::make_unique<QWidget>();
        Owner->setWindowTitle(QStringLiteral("Печать"));
        Owner->setGeometry(150, 120, 900, 700);
        Owner->show();
    }

    void TearDown() override
    {
        ClearMessageBoxAnswers();
        QLocale::setDefault(QLocale::c());
    }

    // A new editor over the owner on the formats of group 6, shown and active.
    TFormFormatsEditor *Open(int Index, const QByteArray &Formats = ThreeFormats)
    {
        WriteText(LoadFile, Formats);
        delete Editor;
        Editor = new TFormFormatsEditor(Owner.get());
        Editor->LoadFromPageFormats(Index, 6, LoadFile, SaveFile);
        Editor->show();
        Editor->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(Editor));
        return Editor;
    }

    QStringList Lines() const
    {
        QStringList Result;
        for (int i = 0; i < Editor->ListFormats->count(); ++i)
            Result << Editor->ListFormats->item(i)->text();
        return Result;
    }

    // Line i of the list is format i, always.
    void ExpectListIsTheFormats() const
    {
        ASSERT_EQ(Editor->ListFormats->count(), Editor->PageFormatsManager->Count());
        for (int i = 0; i < Editor->ListFormats->count(); ++i)
            EXPECT_EQ(Editor->ListFormats->item(i)->text(), Editor->PageFormatsManager->Formats[size_t(i)]->FormatName);
    }

    TPageFormat &Selected() const { return *Editor->PageFormatsManager->Formats[size_t(Editor->SelectedIndex())]; }

    // Puts the keyboard focus where a user's click or Tab would.
    void FocusOn(QWidget *Widget)
    {
        Widget->setFocus(Qt::TabFocusReason);
        QApplication::processEvents();
        ASSERT_TRUE(Widget->hasFocus());
    }

    // Key presses with the text of each character, letters beyond ASCII included.
    static void Type(QWidget *Widget, const QString &Text)
    {
        for (const QChar C : Text) {
            if (C.unicode() < 128)
                QTest::keyClick(Widget, char(C.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, Widget, Qt::Key_unknown, QString(C), Qt::NoModifier);
        }
    }

    void TypeInto(QWidget *Widget, const QString &Text)
    {
        FocusOn(Widget);
        QTest::keyClick(Widget, Qt::Key_A, Qt::ControlModifier);
        Type(Widget, Text);
    }

    QTemporaryDir Folder;
    QString LoadFile;
    QString SaveFile;
    std::unique_ptr<QWidget> Owner; // owns Editor
    QPointer<TFormFormatsEditor> Editor;
};

// A locale with a point and one with a comma for the decimal separator.
class FormatsEditorLocaleTest : public FormatsEditorTest, public ::testing::WithParamInterface<QLocale::Language>
{
protected:
    void SetUp() override
    {
        QLocale::setDefault(GetParam() == QLocale::German ? QLocale(QLocale::German, QLocale::Germany)
                                                          : QLocale(QLocale::English, QLocale::UnitedStates));
        FormatsEditorTest::SetUp();
    }

    // "." in Text stands for the locale's separator.
    static QString L(const char *Text)
    {
        return QString::fromUtf8(Text).replace(QLatin1Char('.'), QLocale().decimalPoint());
    }
};

INSTANTIATE_TEST_SUITE_P(PointAndComma, FormatsEditorLocaleTest, ::testing::Values(QLocale::English, QLocale::German),
                         [](const auto &Info) { return Info.param == QLocale::German ? "Comma" : "Point"; });

TEST_F(FormatsEditorTest, OpensOnTheGivenLineAndShowsItsFormat)
{
    Open(2);
    EXPECT_EQ(Editor->windowTitle(), QStringLiteral("Бумага"));
    EXPECT_EQ(Editor->size(), QSize(640, 422));
    EXPECT_EQ(Lines(), (QStringList{QStringLiteral("A4"), QStringLiteral("10x15"), QStringLiteral("Letter")}));
    ExpectListIsTheFormats();
    EXPECT_EQ(Editor->SelectedIndex(), 2);
    EXPECT_EQ(Editor->EditName->text(), QStringLiteral("Letter"));
    EXPECT_EQ(Editor->EditW->Text(), QStringLiteral("8.50"));
    EXPECT_EQ(Editor->EditH->Text(), QStringLiteral("11.00"));
    EXPECT_EQ(Editor->ComboBoxUnits1->currentText(), QStringLiteral("дюймы"));
    EXPECT_EQ(Editor->ComboBoxUnits2->currentIndex(), 3);
    EXPECT_TRUE(Editor->ButtonDel->isEnabled());
    EXPECT_FALSE(Editor->Modify);
    EXPECT_EQ(Editor->ListFormats->visualItemRect(Editor->ListFormats->item(0)).height(), 20);

    // Centred on its owner.
    const QPoint Offset = Editor->frameGeometry().center() - Owner->frameGeometry().center();
    EXPECT_LE(std::abs(Offset.x()), 1);
    EXPECT_LE(std::abs(Offset.y()), 1);

    // Nothing changed: the close box asks nothing and writes nothing.
    SetMessageBoxAnswers({IDYES});
    EXPECT_TRUE(Editor->close());
    EXPECT_TRUE(AnsweredMessageBoxes().empty());
    EXPECT_EQ(Editor->result(), FormatsEditorClosed);
    EXPECT_FALSE(QFile::exists(SaveFile));
}

TEST_F(FormatsEditorTest, IndexOutsideTheListSelectsNothingAndEditsDoNothing)
{
    for (int Index : {-1, 3}) {
        SCOPED_TRACE(Index);
        Open(Index);
        EXPECT_EQ(Editor->SelectedIndex(), -1);
        EXPECT_EQ(Editor->EditW->Text(), QStringLiteral("20.00")); // as built
        TypeInto(Editor->EditName, QStringLiteral("X"));
        TypeInto(Editor->EditW->Editor(), QStringLiteral("99"));
        EXPECT_EQ(Lines(), (QStringList{QStringLiteral("A4"), QStringLiteral("10x15"), QStringLiteral("Letter")}));
        EXPECT_EQ(Editor->PageFormatsManager->Formats[0]->PageWidth, 210);
        EXPECT_FALSE(Editor->Modify);
        SetMessageBoxAnswers({IDYES});
        Editor->ButtonDelClick();
        EXPECT_TRUE(AnsweredMessageBoxes().empty());
        EXPECT_EQ(Editor->PageFormatsManager->Count(), 3);
    }
}

// Through the entry the print dialog calls: the editor runs modally and its result and selected
// line come back; the file holds the new format.
TEST_F(FormatsEditorTest, AddThenSaveWritesTheNewFormatAndReturnsSaved)
{
    struct Row
    {
        const char *How;
        QString DefaultName;
        std::function<void(TFormFormatsEditor *)> Save;
        int SelectedAfter;
    };
    const std::vector<Row> Rows = {
        {"save button", QStringLiteral("Новый формат"),
         [](TFormFormatsEditor *E) { QTest::mouseClick(E->ButtonSave, Qt::LeftButton); }, 3},
        // The double-clicked line is the one the dialog selects afterwards.
        {"double click", QStringLiteral("New format"),
         [](TFormFormatsEditor *E) {
             const QRect Line = E->ListFormats->visualItemRect(E->ListFormats->item(1));
             QTest::mouseClick(E->ListFormats->viewport(), Qt::LeftButton, {}, Line.center());
             QTest::mouseDClick(E->ListFormats->viewport(), Qt::LeftButton, {}, Line.center());
         },
         1},
    };
    for (const Row &R : Rows) {
        SCOPED_TRACE(R.How);
        QFile::remove(SaveFile);
        WriteText(LoadFile, ThreeFormats);
        CAPTION_PAGE_DEF_NAME = R.DefaultName;
        bool Acted = false;
        QTimer::singleShot(0, [&] {
            auto *E = qobject_cast<TFormFormatsEditor *>(QApplication::activeModalWidget());
            ASSERT_NE(E, nullptr);
            ASSERT_TRUE(QTest::qWaitForWindowExposed(E));
            QTest::mouseClick(E->ButtonAdd, Qt::LeftButton);
            EXPECT_EQ(E->ListFormats->count(), 4);
            EXPECT_EQ(E->SelectedIndex(), 3);
            EXPECT_EQ(E->EditName->text(), R.DefaultName);
            EXPECT_EQ(E->EditW->Text(), QStringLiteral("210"));
            EXPECT_EQ(E->EditH->Text(), QStringLiteral("297"));
            EXPECT_EQ(E->ComboBoxUnits1->currentIndex(), 1);
            EXPECT_TRUE(E->Modify);
            R.Save(E);
            Acted = true;
        });
        // A failing step above must not leave the test waiting on a modal window.
        QTimer Watchdog;
        Watchdog.setSingleShot(true);
        QObject::connect(&Watchdog, &QTimer::timeout, [] {
            if (auto *E = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                E->done(-1);
        });
        Watchdog.start(60000);
        int Index = -2;
        const int Result = ShowFormatsEditor(Owner.get(), 0, 6, LoadFile, SaveFile, &Index);
        LoadDefaultInterfaceStrings();
        EXPECT_TRUE(Acted);
        EXPECT_EQ(Result, FormatsEditorSaved);
        EXPECT_EQ(Index, R.SelectedAfter);
        EXPECT_TRUE(AnsweredMessageBoxes().empty());

        const TIniFile Saved(SaveFile);
        EXPECT_EQ(Saved.ReadString(QStringLiteral("Formats"), QStringLiteral("Count"), {}), QStringLiteral("4"));
        const QString S = QStringLiteral("Format4");
        EXPECT_EQ(Saved.ReadString(S, QStringLiteral("Group"), {}), QStringLiteral("6"));
        EXPECT_EQ(Saved.ReadString(S, QStringLiteral("Name"), {}), R.DefaultName);
        EXPECT_EQ(Saved.ReadString(S, QStringLiteral("Units"), {}), QStringLiteral("1"));
        EXPECT_EQ(Saved.ReadString(S, QStringLiteral("W"), {}), QStringLiteral("210"));
        EXPECT_EQ(Saved.ReadString(S, QStringLiteral("H"), {}), QStringLiteral("297"));
        EXPECT_EQ(Saved.ReadString(S, QStringLiteral("DPI"), {}), QStringLiteral("0"));
        // The group's other formats, renumbered from 1, as they were.
        EXPECT_EQ(Saved.ReadString(QStringLiteral("Format2"), QStringLiteral("Name"), {}), QStringLiteral("10x15"));
        EXPECT_EQ(Saved.ReadString(QStringLiteral("Format3"), QStringLiteral("W"), {}), QStringLiteral("8.5"));
    }
}

TEST_F(FormatsEditorTest, DeleteAsksAndFollowsTheAnswer)
{
    struct Row
    {
        const char *How;
        int Start;
        int Answer;
        QStringList Remaining;
        int SelectedAfter;
    };
    const QString A4 = QStringLiteral("A4"), P10x15 = QStringLiteral("10x15"), Letter = QStringLiteral("Letter");
    const std::vector<Row> Rows = {
        {"last line, button", 2, IDYES, {A4, P10x15}, 1},   // the new last line
        {"middle line, key", 1, IDYES, {A4, Letter}, 1},    // the line that moved up
        {"first line, button", 0, IDYES, {P10x15, Letter}, 0},
        {"no, key", 1, IDNO, {A4, P10x15, Letter}, 1},
    };
    for (const Row &R : Rows) {
        SCOPED_TRACE(R.How);
        Open(R.Start);
        ClearMessageBoxAnswers();
        SetMessageBoxAnswers({R.Answer});
        if (QString::fromLatin1(R.How).endsWith(QLatin1String("key"))) {
            FocusOn(Editor->ListFormats);
            QTest::keyClick(Editor->ListFormats, Qt::Key_Delete);
        } else {
            QTest::mouseClick(Editor->ButtonDel, Qt::LeftButton);
        }
        ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
        EXPECT_EQ(AnsweredMessageBoxes()[0].Text, QStringLiteral("Удалить выбранный формат бумаги?"));
        EXPECT_EQ(AnsweredMessageBoxes()[0].Flags, 0x24u);
        EXPECT_EQ(AnsweredMessageBoxes()[0].Caption, QStringLiteral("Бумага"));
        EXPECT_EQ(Lines(), R.Remaining);
        ExpectListIsTheFormats();
        EXPECT_EQ(Editor->SelectedIndex(), R.SelectedAfter);
        EXPECT_EQ(Editor->EditName->text(), R.Remaining[R.SelectedAfter]);
        EXPECT_EQ(Editor->Modify, R.Answer == IDYES);
    }
}

TEST_F(FormatsEditorTest, TheLastFormatCannotBeDeleted)
{
    Open(0, "[Formats]\nCount=1\n[Format1]\nGroup=6\nName=A4\nUnits=1\nW=210\nH=297\nDPI=300\n");
    EXPECT_FALSE(Editor->ButtonDel->isEnabled());
    // Were a question asked, this answer would delete.
    SetMessageBoxAnswers({IDYES, IDYES});
    FocusOn(Editor->ListFormats);
    QTest::keyClick(Editor->ListFormats, Qt::Key_Delete);
    Editor->ButtonDelClick();
    EXPECT_TRUE(AnsweredMessageBoxes().empty());
    EXPECT_EQ(Lines(), QStringList{QStringLiteral("A4")});
    EXPECT_EQ(Editor->PageFormatsManager->Count(), 1);
    EXPECT_FALSE(Editor->Modify);

    // With two formats the key asks; after the deletion the button is disabled again.
    QTest::mouseClick(Editor->ButtonAdd, Qt::LeftButton);
    EXPECT_TRUE(Editor->ButtonDel->isEnabled());
    FocusOn(Editor->ListFormats);
    QTest::keyClick(Editor->ListFormats, Qt::Key_Delete);
    EXPECT_EQ(AnsweredMessageBoxes().size(), 1u);
    EXPECT_EQ(Lines(), QStringList{QStringLiteral("A4")});
    EXPECT_FALSE(Editor->ButtonDel->isEnabled());
}

TEST_P(FormatsEditorLocaleTest, RenameAndResizeRoundTripThroughTheFile)
{
    Open(1); // 10x15 cm
    EXPECT_EQ(Editor->EditW->Text(), L("10.0"));

    // The list line follows every keystroke while the edit keeps its text and caret.
    FocusOn(Editor->EditName);
    Editor->EditName->selectAll();
    const QString Name = QStringLiteral("Фото 13x18");
    for (int i = 0; i < Name.size(); ++i) {
        Type(Editor->EditName, Name.mid(i, 1));
        EXPECT_EQ(Editor->ListFormats->item(1)->text(), Name.left(i + 1));
        EXPECT_EQ(Editor->EditName->cursorPosition(), i + 1);
    }
    EXPECT_EQ(Editor->EditName->text(), Name);

    TypeInto(Editor->EditW->Editor(), L("12.7"));
    TypeInto(Editor->EditH->Editor(), L("17.8"));
    FocusOn(Editor->ListFormats); // leaving the edit shows the format as stored
    EXPECT_EQ(Selected().FormatName, Name);
    EXPECT_DOUBLE_EQ(Selected().PageWidth, 12.7);
    EXPECT_DOUBLE_EQ(Selected().PageHeight, 17.8);
    EXPECT_EQ(Editor->EditW->Text(), L("12.7"));
    EXPECT_TRUE(Editor->Modify);

    ASSERT_TRUE(Editor->ButtonSaveClick());
    EXPECT_EQ(Editor->result(), FormatsEditorSaved);
    EXPECT_FALSE(Editor->Modify);
    const QByteArray Text = ReadText(SaveFile);
    // Decimal points in the file, whatever the locale.
    EXPECT_TRUE(Text.contains("[Format2]\nGroup=6\nName=" + Name.toUtf8() + "\nUnits=0\nW=12.7\nH=17.8\nDPI=300\n"))
        << Text.constData();

    // Read back by a new editor from the saved file.
    delete Editor;
    Editor = new TFormFormatsEditor(Owner.get());
    Editor->LoadFromPageFormats(1, 6, SaveFile, SaveFile);
    EXPECT_EQ(Editor->EditName->text(), Name);
    EXPECT_EQ(Editor->EditW->Text(), L("12.7"));
    EXPECT_EQ(Editor->EditH->Text(), L("17.8"));
    EXPECT_EQ(Editor->ComboBoxUnits2->currentIndex(), 0);
}

// Another unit for the same paper: the sizes are converted and rounded to what the edits show,
// through either unit list; the file gets the numbers shown.
TEST_P(FormatsEditorLocaleTest, UnitChangeKeepsThePaper)
{
    const char *Formats = "[Formats]\nCount=3\n"
                          "[Format1]\nGroup=6\nName=A4\nUnits=1\nW=210\nH=297\nDPI=300\n"
                          "[Format2]\nGroup=6\nName=Big\nUnits=2\nW=1600\nH=1200\nDPI=300\n"
                          "[Format3]\nGroup=6\nName=Letter\nUnits=3\nW=8.5\nH=11\nDPI=600\n";
    struct Row
    {
        int Line;
        int Units;  // the line chosen in a unit list
        bool First; // in ComboBoxUnits1, else ComboBoxUnits2
        const char *W;
        const char *H;
    };
    const std::vector<Row> Rows = {
        {0, 3, false, "8.27", "11.69"}, // A4 in inches
        {0, 0, true, "21.0", "29.7"},
        {0, 2, false, "2480", "3508"},  // pixels at the format's 300 dpi
        {1, 1, true, "135", "102"},     // 1600 x 1200 pixels at 300 dpi: 135.5 x 101.6 mm
        {2, 1, false, "216", "279"},    // Letter: 215.9 x 279.4 mm
        {2, 2, true, "5100", "6600"},   // at its 600 dpi
    };
    for (const Row &R : Rows) {
        SCOPED_TRACE(R.Line * 10 + R.Units);
        QFile::remove(SaveFile);
        Open(R.Line, Formats);
        QComboBox *List = R.First ? Editor->ComboBoxUnits1 : Editor->ComboBoxUnits2;
        FocusOn(List);
        List->setCurrentIndex(R.Units);
        EXPECT_EQ(Editor->ComboBoxUnits1->currentIndex(), R.Units);
        EXPECT_EQ(Editor->ComboBoxUnits2->currentIndex(), R.Units);
        EXPECT_EQ(int(Selected().PageUnits), R.Units);
        EXPECT_EQ(Editor->EditW->Text(), L(R.W));
        EXPECT_EQ(Editor->EditH->Text(), L(R.H));
        EXPECT_DOUBLE_EQ(Selected().PageWidth, QString::fromLatin1(R.W).toDouble());
        EXPECT_DOUBLE_EQ(Selected().PageHeight, QString::fromLatin1(R.H).toDouble());
        EXPECT_TRUE(Editor->Modify);
        ASSERT_TRUE(Editor->ButtonSaveClick());
        const TIniFile Saved(SaveFile);
        const QString S = QStringLiteral("Format%1").arg(R.Line + 1);
        EXPECT_EQ(Saved.ReadString(S, QStringLiteral("Units"), {}), QString::number(R.Units));
        // Stored as portrait.
        const double W = QString::fromLatin1(R.W).toDouble(), H = QString::fromLatin1(R.H).toDouble();
        EXPECT_EQ(Saved.ReadString(S, QStringLiteral("W"), {}).toDouble(), std::min(W, H));
        EXPECT_EQ(Saved.ReadString(S, QStringLiteral("H"), {}).toDouble(), std::max(W, H));
    }

    // There and back: A4 in inches and again in millimetres is A4.
    Open(0, Formats);
    Editor->ComboBoxUnits2->setCurrentIndex(3);
    Editor->ComboBoxUnits2->setCurrentIndex(1);
    EXPECT_EQ(Selected().PageWidth, 210);
    EXPECT_EQ(Selected().PageHeight, 297);
}

// Units changed back and forth without an edit give back the numbers as typed (or as the file
// had them), not a conversion of a rounded conversion: 44 in is 1118 mm, and 44 in again, not
// 44.02. A size typed in a unit is what the next changes convert from.
TEST_F(FormatsEditorTest, UnitRoundTripsGiveBackTheTypedNumbers)
{
    const char *Formats = "[Formats]\nCount=3\n"
                          "[Format1]\nGroup=6\nName=Poster\nUnits=3\nW=44\nH=60\nDPI=300\n"
                          "[Format2]\nGroup=6\nName=Print\nUnits=3\nW=5.56\nH=7.05\nDPI=300\n"
                          "[Format3]\nGroup=6\nName=A4\nUnits=1\nW=210\nH=297\nDPI=300\n";
    struct Step
    {
        int Units;        // the unit chosen
        const char *W;    // typed into the width before choosing it; null: nothing typed
        const char *Shown[2];
    };
    struct Row
    {
        int Line;
        std::vector<Step> Steps;
        double W, H; // the format at the end
    };
    const std::vector<Row> Rows = {
        // 44 x 60 in: 1117.6 x 1524 mm.
        {0, {{1, nullptr, {"1118", "1524"}}, {3, nullptr, {"44.00", "60.00"}}}, 44, 60},
        {0, {{0, nullptr, {"111.8", "152.4"}}, {1, nullptr, {"1118", "1524"}}, {2, nullptr, {"13200", "18000"}},
             {3, nullptr, {"44.00", "60.00"}}}, 44, 60},
        // 5.56 in is 141 mm (141.224) and 14.1 cm, which would be 5.55 in: 5.56 is what comes back.
        {1, {{1, nullptr, {"141", "179"}}, {0, nullptr, {"14.1", "17.9"}}, {3, nullptr, {"5.56", "7.05"}}}, 5.56, 7.05},
        // 8.55 in typed over A4's 8.27: 217 mm (217.17); back in inches it is 8.55, not 8.54.
        {2, {{3, nullptr, {"8.27", "11.69"}}, {1, "8.55", {"217", "297"}}, {3, nullptr, {"8.55", "11.69"}}}, 8.55, 11.69},
        // And A4 is 210 x 297 mm again, whatever went between.
        {2, {{3, nullptr, {"8.27", "11.69"}}, {0, nullptr, {"21.0", "29.7"}}, {1, nullptr, {"210", "297"}}}, 210, 297},
    };
    for (const Row &R : Rows) {
        SCOPED_TRACE(R.Line);
        Open(R.Line, Formats);
        for (const Step &S : R.Steps) {
            SCOPED_TRACE(S.Units);
            if (S.W) {
                TypeInto(Editor->EditW->Editor(), QString::fromLatin1(S.W));
                FocusOn(Editor->ListFormats);
            }
            FocusOn(Editor->ComboBoxUnits2);
            Editor->ComboBoxUnits2->setCurrentIndex(S.Units);
            EXPECT_EQ(Editor->EditW->Text(), QString::fromLatin1(S.Shown[0]));
            EXPECT_EQ(Editor->EditH->Text(), QString::fromLatin1(S.Shown[1]));
        }
        EXPECT_DOUBLE_EQ(Selected().PageWidth, R.W);
        EXPECT_DOUBLE_EQ(Selected().PageHeight, R.H);
    }
    // Saved in inches after the trip: the file holds the numbers as typed.
    Open(0, Formats);
    Editor->ComboBoxUnits2->setCurrentIndex(1);
    Editor->ComboBoxUnits2->setCurrentIndex(3);
    ASSERT_TRUE(Editor->ButtonSaveClick());
    const TIniFile Saved(SaveFile);
    EXPECT_EQ(Saved.ReadString(QStringLiteral("Format1"), QStringLiteral("W"), {}), QStringLiteral("44"));
    EXPECT_EQ(Saved.ReadString(QStringLiteral("Format1"), QStringLiteral("H"), {}), QStringLiteral("60"));
}

// A name that is empty or another format's cannot stay: leaving its line, adding, saving, saving
// from the closing question or by a double click is refused with a message, and the line stays
// selected with the name as typed in its edit, ready to be mended.
TEST_F(FormatsEditorTest, EmptyAndTakenNamesAreRefused)
{
    struct Row
    {
        const char *How;
        QString Name;
        std::function<void(TFormFormatsEditor *)> Act;
        QString Message;
    };
    const QString Empty = QStringLiteral("Введите название формата бумаги.");
    const auto Taken = [](const char *Name) {
        return QStringLiteral("Формат бумаги «%1» уже есть. Введите другое название.").arg(QString::fromUtf8(Name));
    };
    const auto ClickLine = [](TFormFormatsEditor *E, int Line) {
        const QRect Rect = E->ListFormats->visualItemRect(E->ListFormats->item(Line));
        QTest::mouseClick(E->ListFormats->viewport(), Qt::LeftButton, {}, Rect.center());
        QApplication::processEvents();
    };
    const std::vector<Row> Rows = {
        {"empty, another line clicked", QString(), [&](TFormFormatsEditor *E) { ClickLine(E, 0); }, Empty},
        {"blanks, key down in the list", QStringLiteral("   "),
         [](TFormFormatsEditor *E) {
             E->ListFormats->setFocus();
             QTest::keyClick(E->ListFormats, Qt::Key_Up);
             QApplication::processEvents();
         },
         Empty},
        {"another's name, save", QStringLiteral("A4"),
         [](TFormFormatsEditor *E) { QTest::mouseClick(E->ButtonSave, Qt::LeftButton); }, Taken("A4")},
        {"another's name in other letters, add", QStringLiteral(" letter "),
         [](TFormFormatsEditor *E) { QTest::mouseClick(E->ButtonAdd, Qt::LeftButton); }, Taken("letter")},
        {"empty, yes at the closing question", QString(), [](TFormFormatsEditor *E) { EXPECT_FALSE(E->close()); },
         Empty},
        {"another's name, double click on another line", QStringLiteral("Letter"),
         [&](TFormFormatsEditor *E) {
             const QRect Rect = E->ListFormats->visualItemRect(E->ListFormats->item(0));
             QTest::mouseClick(E->ListFormats->viewport(), Qt::LeftButton, {}, Rect.center());
             QTest::mouseDClick(E->ListFormats->viewport(), Qt::LeftButton, {}, Rect.center());
             QApplication::processEvents();
         },
         Taken("Letter")},
    };
    for (const Row &R : Rows) {
        SCOPED_TRACE(R.How);
        QFile::remove(SaveFile);
        Open(1); // 10x15
        FocusOn(Editor->EditName);
        QTest::keyClick(Editor->EditName, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(Editor->EditName, Qt::Key_Backspace);
        Type(Editor->EditName, R.Name);
        ClearMessageBoxAnswers();
        // Yes to the closing question where there is one, OK to the refusals.
        SetMessageBoxAnswers(QString::fromLatin1(R.How).contains(QLatin1String("question"))
                                 ? std::deque<int>{IDYES, IDOK}
                                 : std::deque<int>{IDOK, IDOK});
        R.Act(Editor);
        // One message, the refusal (after the closing question when closing).
        ASSERT_FALSE(AnsweredMessageBoxes().empty());
        const TAnsweredBox &Box = AnsweredMessageBoxes().back();
        EXPECT_EQ(Box.Text.toStdString(), R.Message.toStdString());
        EXPECT_EQ(Box.Flags, 0x30u);
        EXPECT_EQ(Box.Caption, QStringLiteral("Бумага"));
        EXPECT_LE(AnsweredMessageBoxes().size(), 2u);
        // Nothing written or added; the line and its name as the user left them.
        EXPECT_TRUE(Editor->isVisible());
        EXPECT_FALSE(QFile::exists(SaveFile));
        EXPECT_EQ(Editor->PageFormatsManager->Count(), 3);
        EXPECT_EQ(Editor->SelectedIndex(), 1);
        EXPECT_EQ(Editor->EditName->text(), R.Name);
        EXPECT_EQ(Selected().FormatName, R.Name);
        EXPECT_EQ(QApplication::focusWidget(), Editor->EditName);
        ExpectListIsTheFormats();
        EXPECT_TRUE(Editor->Modify);

        // Mended, the same step goes through.
        TypeInto(Editor->EditName, QStringLiteral("Mine"));
        ClearMessageBoxAnswers();
        EXPECT_TRUE(Editor->ButtonSaveClick());
        EXPECT_TRUE(AnsweredMessageBoxes().empty());
        EXPECT_EQ(TIniFile(SaveFile).ReadString(QStringLiteral("Format2"), QStringLiteral("Name"), {}), QStringLiteral("Mine"));
    }
}

// New formats get names of their own, and a file that already holds two formats of one name
// cannot be saved until one is renamed or deleted.
TEST_F(FormatsEditorTest, NewFormatsAndFormatsFromTheFileHaveNamesOfTheirOwn)
{
    Open(0);
    QTest::mouseClick(Editor->ButtonAdd, Qt::LeftButton);
    QTest::mouseClick(Editor->ButtonAdd, Qt::LeftButton);
    EXPECT_EQ(Lines(), (QStringList{QStringLiteral("A4"), QStringLiteral("10x15"), QStringLiteral("Letter"),
                                    QStringLiteral("Новый формат"), QStringLiteral("Новый формат 2")}));
    EXPECT_TRUE(AnsweredMessageBoxes().empty());

    Open(0, "[Formats]\nCount=2\n"
            "[Format1]\nGroup=6\nName=A4\nUnits=1\nW=210\nH=297\nDPI=300\n"
            "[Format2]\nGroup=6\nName=A4\nUnits=1\nW=297\nH=420\nDPI=300\n");
    SetMessageBoxAnswers({IDOK, IDYES});
    EXPECT_FALSE(Editor->ButtonSaveClick());
    ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
    EXPECT_EQ(AnsweredMessageBoxes()[0].Text, QStringLiteral("Формат бумаги «A4» уже есть. Введите другое название."));
    EXPECT_FALSE(QFile::exists(SaveFile));
    // Deleting one of them mends it.
    QTest::mouseClick(Editor->ButtonDel, Qt::LeftButton);
    EXPECT_TRUE(Editor->ButtonSaveClick());
    EXPECT_EQ(TIniFile(SaveFile).ReadString(QStringLiteral("Formats"), QStringLiteral("Count"), {}), QStringLiteral("1"));
}

TEST_F(FormatsEditorTest, ClosingWithChangesAsksWhetherToSave)
{
    struct Row
    {
        int Answer;
        bool Closed;
        int Result;
        bool Written;
    };
    for (const Row &R : std::vector<Row>{{IDYES, true, FormatsEditorSaved, true},
                                         {IDNO, true, FormatsEditorClosed, false},
                                         {IDCANCEL, false, 0, false}}) {
        SCOPED_TRACE(R.Answer);
        QFile::remove(SaveFile);
        Open(0);
        QTest::mouseClick(Editor->ButtonAdd, Qt::LeftButton);
        ClearMessageBoxAnswers();
        SetMessageBoxAnswers({R.Answer});
        EXPECT_EQ(Editor->close(), R.Closed);
        ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
        EXPECT_EQ(AnsweredMessageBoxes()[0].Text,
                  QStringLiteral("Форматы бумаги были изменены. Сохранить изменения?"));
        EXPECT_EQ(AnsweredMessageBoxes()[0].Flags, 0x23u);
        EXPECT_EQ(Editor->isVisible(), !R.Closed);
        EXPECT_EQ(Editor->result(), R.Result);
        EXPECT_EQ(QFile::exists(SaveFile), R.Written);
        if (R.Written) {
            EXPECT_EQ(TIniFile(SaveFile).ReadString(QStringLiteral("Formats"), QStringLiteral("Count"), {}),
                      QStringLiteral("4"));
        }
        // Cancel keeps the window with its edits.
        if (!R.Closed) {
            EXPECT_TRUE(Editor->Modify);
            EXPECT_EQ(Editor->PageFormatsManager->Count(), 4);
        }
    }
}

TEST_F(FormatsEditorTest, EscapeAndCancelDropChangesWithoutAsking)
{
    struct Row
    {
        const char *How;
        std::function<void(TFormFormatsEditor *)> Act;
    };
    const std::vector<Row> Rows = {
        {"escape", [](TFormFormatsEditor *E) { QTest::keyClick(E->ListFormats, Qt::Key_Escape); }},
        {"escape in the name", [](TFormFormatsEditor *E) { QTest::keyClick(E->EditName, Qt::Key_Escape); }},
        {"cancel button", [](TFormFormatsEditor *E) { QTest::mouseClick(E->ButtonCancel, Qt::LeftButton); }},
    };
    for (const Row &R : Rows) {
        SCOPED_TRACE(R.How);
        WriteText(LoadFile, ThreeFormats);
        SetMessageBoxAnswers({IDYES}); // would save, were anything asked
        QTimer::singleShot(0, [&] {
            auto *E = qobject_cast<TFormFormatsEditor *>(QApplication::activeModalWidget());
            ASSERT_NE(E, nullptr);
            QTest::mouseClick(E->ButtonAdd, Qt::LeftButton);
            E->activateWindow();
            ASSERT_TRUE(QTest::qWaitForWindowActive(E));
            R.Act(E);
        });
        QTimer Watchdog;
        Watchdog.setSingleShot(true);
        QObject::connect(&Watchdog, &QTimer::timeout, [] {
            if (auto *E = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
                E->done(-1);
        });
        Watchdog.start(60000);
        EXPECT_EQ(ShowFormatsEditor(Owner.get(), 1, 6, LoadFile, SaveFile), FormatsEditorCancelled);
        EXPECT_TRUE(AnsweredMessageBoxes().empty());
        EXPECT_FALSE(QFile::exists(SaveFile));
        ClearMessageBoxAnswers();
    }
}

TEST_F(FormatsEditorTest, FailedSaveSaysWhyAndKeepsTheEdits)
{
    // A regular file where the per-user folder should go, and a folder where the file should go.
    const QString Blocker = Folder.filePath(QStringLiteral("blocker"));
    WriteText(Blocker, "not a folder");
    const QString DirAsFile = Folder.filePath(QStringLiteral("taken/PrintFormats.ini"));
    ASSERT_TRUE(QDir().mkpath(DirAsFile));
    struct Row
    {
        const char *How;
        QString Target;
        QString Reason;
        bool ByQuestion;
    };
    const std::vector<Row> Rows = {
        {"folder cannot be made", Blocker + QStringLiteral("/Orvo Software/PrintFormats.ini"),
         QStringLiteral("Не удалось создать папку ") + QDir::toNativeSeparators(Blocker + QStringLiteral("/Orvo Software")),
         false},
        {"a folder has the name", DirAsFile, QStringLiteral("а не файл"), false},
        {"yes at the closing question", DirAsFile, QStringLiteral("а не файл"), true},
    };
    for (const Row &R : Rows) {
        SCOPED_TRACE(R.How);
        Open(2);
        Editor->PageFormatsManagerFileName = R.Target;
        QTest::mouseClick(Editor->ButtonAdd, Qt::LeftButton);
        TypeInto(Editor->EditName, QStringLiteral("Mine"));
        ClearMessageBoxAnswers();
        if (R.ByQuestion) {
            SetMessageBoxAnswers({IDYES, IDOK});
            EXPECT_FALSE(Editor->close());
            ASSERT_EQ(AnsweredMessageBoxes().size(), 2u);
        } else {
            SetMessageBoxAnswers({IDOK});
            QTest::mouseClick(Editor->ButtonSave, Qt::LeftButton);
            ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
        }
        const TAnsweredBox &Box = AnsweredMessageBoxes().back();
        EXPECT_EQ(Box.Flags, 0x10u);
        EXPECT_TRUE(Box.Text.startsWith(QStringLiteral("Не удалось сохранить форматы бумаги в файл:\n") +
                                        QDir::toNativeSeparators(R.Target) + QLatin1Char('\n')))
            << Box.Text.toStdString();
        EXPECT_TRUE(Box.Text.contains(R.Reason)) << Box.Text.toStdString();
        // Still open, still modified, the edits all there.
        EXPECT_TRUE(Editor->isVisible());
        EXPECT_NE(Editor->result(), FormatsEditorSaved);
        EXPECT_TRUE(Editor->Modify);
        EXPECT_EQ(Lines(), (QStringList{QStringLiteral("A4"), QStringLiteral("10x15"), QStringLiteral("Letter"),
                                        QStringLiteral("Mine")}));
        EXPECT_TRUE(QFileInfo(DirAsFile).isDir());
        EXPECT_TRUE(QFileInfo(Blocker).isFile());
        ClearMessageBoxAnswers();
        SetMessageBoxAnswers({IDNO});
        EXPECT_TRUE(Editor->close());
    }
}

// Sizes beyond the limits of their unit (hand-edited) and 210.5 mm, which has more decimals than
// millimetres show: none of them changes by being shown, renamed around or tabbed through; a
// size the user types keeps to the limits of its unit.
TEST_F(FormatsEditorTest, SizesBeyondTheEditLimitsAreShownAndKeptUntilEdited)
{
    const char *Formats = "[Formats]\nCount=3\n"
                          "[Format1]\nGroup=6\nName=A2\nUnits=1\nW=420\nH=2000\nDPI=300\n"
                          "[Format2]\nGroup=6\nName=Big\nUnits=2\nW=40000\nH=1200\nDPI=300\n"
                          "[Format3]\nGroup=6\nName=Odd\nUnits=1\nW=210.5\nH=10\nDPI=300\n";
    Open(0, Formats);
    EXPECT_EQ(Editor->EditH->Text(), QStringLiteral("2000"));
    FocusOn(Editor->EditH->Editor());
    FocusOn(Editor->EditName);
    EXPECT_EQ(Editor->EditH->Text(), QStringLiteral("2000"));
    TypeInto(Editor->EditName, QStringLiteral("A2 large"));
    EXPECT_EQ(Selected().PageHeight, 2000);

    Editor->ListFormats->setCurrentRow(1);
    EXPECT_EQ(Editor->EditW->Text(), QStringLiteral("40000"));
    EXPECT_EQ(Editor->EditH->Text(), QStringLiteral("1200"));
    FocusOn(Editor->EditW->Editor());
    FocusOn(Editor->ListFormats);
    EXPECT_EQ(Selected().PageWidth, 40000);

    Editor->ListFormats->setCurrentRow(2);
    EXPECT_EQ(Editor->EditW->Text(), QStringLiteral("210")); // shown rounded, half to even
    EXPECT_EQ(Editor->EditH->Text(), QStringLiteral("10"));
    TypeInto(Editor->EditName, QStringLiteral("Odd one"));
    FocusOn(Editor->ListFormats);
    EXPECT_EQ(Selected().PageWidth, 210.5);
    EXPECT_EQ(Selected().PageHeight, 10);

    ASSERT_TRUE(Editor->ButtonSaveClick());
    const TIniFile Saved(SaveFile);
    const auto Value = [&](int n, const char *Key) {
        return Saved.ReadString(QStringLiteral("Format%1").arg(n), QLatin1String(Key), {});
    };
    EXPECT_EQ(Value(1, "Name"), QStringLiteral("A2 large"));
    EXPECT_EQ(Value(1, "H"), QStringLiteral("2000"));
    EXPECT_EQ(Value(2, "W"), QStringLiteral("1200")); // stored as portrait
    EXPECT_EQ(Value(2, "H"), QStringLiteral("40000"));
    EXPECT_EQ(Value(3, "W"), QStringLiteral("10"));
    EXPECT_EQ(Value(3, "H"), QStringLiteral("210.5"));

    // Typed sizes keep to the limits of their unit once the edit is left: up to a 1600 mm roll
    // in every unit, pixels up to 30,000.
    struct Row
    {
        int Units;
        const char *Typed;
        const char *Kept;
    };
    const std::vector<Row> Rows = {
        {1, "594", "594"},    {1, "1600", "1600"}, {1, "1700", "1600"}, {1, "5", "20"},
        {0, "160", "160.0"},  {0, "170", "160.0"}, {0, "1", "2.0"},
        {3, "63", "63.00"},   {3, "70", "63.00"},  {3, "0.5", "1.00"},
        {2, "30000", "30000"}, {2, "31000", "30000"}, {2, "1", "2"},
    };
    for (const Row &R : Rows) {
        SCOPED_TRACE(std::string(R.Typed) + " in unit " + std::to_string(R.Units));
        Open(2, Formats);
        Editor->ComboBoxUnits1->setCurrentIndex(R.Units);
        TypeInto(Editor->EditH->Editor(), QString::fromLatin1(R.Typed));
        FocusOn(Editor->ListFormats);
        EXPECT_EQ(Editor->EditH->Text(), QString::fromLatin1(R.Kept));
        EXPECT_EQ(Selected().PageHeight, QString::fromLatin1(R.Kept).toDouble());
    }
}

TEST_F(FormatsEditorTest, PreviewShowsTheSheetUpright)
{
    const char *Formats = "[Formats]\nCount=3\n"
                          "[Format1]\nGroup=6\nName=A4\nUnits=1\nW=210\nH=297\nDPI=300\n"
                          "[Format2]\nGroup=6\nName=A4 landscape\nUnits=1\nW=297\nH=210\nDPI=300\n"
                          "[Format3]\nGroup=6\nName=10x15\nUnits=0\nW=10\nH=15\nDPI=300\n";
    Open(0, Formats);
    EXPECT_EQ(Editor->PanelClientPreview->contentsRect(), QRect(0, 0, 369, 201));
    struct Row
    {
        int Line;
        QRect Shape;
    };
    for (const Row &R : std::vector<Row>{{0, QRect(QPoint(113, 0), QPoint(254, 200))},
                                         {1, QRect(QPoint(113, 0), QPoint(254, 200))},
                                         {2, QRect(QPoint(118, 0), QPoint(251, 200))}}) {
        SCOPED_TRACE(R.Line);
        Editor->ListFormats->setCurrentRow(R.Line);
        EXPECT_EQ(Editor->ShapePreview->geometry(), R.Shape);
    }
    // The shape follows the edits as the user types.
    Editor->ListFormats->setCurrentRow(0);
    TypeInto(Editor->EditW->Editor(), QStringLiteral("297"));
    EXPECT_EQ(Editor->ShapePreview->geometry(), QRect(84, 0, 201, 201));
}

TEST_F(FormatsEditorTest, TranslatesItselfFromTheShippedEnglishFile)
{
    SetExecutableFolder(TestPaths::RuntimeBin());
    LoadLanguage(0);
    ASSERT_EQ(LangCode, 0);
    Open(1);
    IniLangFinalization();
    SetExecutableFolder(QString());
    EXPECT_EQ(Editor->windowTitle(), QStringLiteral("Paper"));
    EXPECT_EQ(Editor->GroupBoxLeft->title(), QStringLiteral("Formats:"));
    EXPECT_EQ(Editor->ButtonSave->text(), QStringLiteral("Save"));
    EXPECT_EQ(Editor->LabelW->text(), QStringLiteral("Width:"));
    EXPECT_EQ(Editor->ComboBoxUnits2->itemText(3), QStringLiteral("inches"));
    // Translation does not touch the formats: the list holds their names.
    EXPECT_EQ(Lines(), (QStringList{QStringLiteral("A4"), QStringLiteral("10x15"), QStringLiteral("Letter")}));
    EXPECT_EQ(Editor->ComboBoxUnits1->currentText(), QStringLiteral("cm"));
}

// Screenshot for the README, on the formats the program ships: the A4 sheet in the preview with
// its dark grey outline.
TEST_F(FormatsEditorTest, ScreenshotShowsTheSheetOutline)
{
    const QByteArray Shipped = ReadText(TestPaths::RuntimeBin() + QStringLiteral("/Resources/PrintFormats.ini"));
    ASSERT_FALSE(Shipped.isEmpty());
    Open(0, Shipped);
    Editor->ListFormats->setCurrentRow(1);
    ASSERT_EQ(Editor->EditName->text(), QStringLiteral("A4"));
    ASSERT_TRUE(QTest::qWaitForWindowExposed(Editor));
    const QImage Shot = Editor->grab().toImage();
    ASSERT_TRUE(Shot.save(TestPaths::Output(QStringLiteral("formats-editor.png"))));
    const int Scale = qRound(Shot.devicePixelRatio());
    const QRect Shape(Editor->ShapePreview->mapTo(Editor, QPoint(0, 0)), Editor->ShapePreview->size());
    auto At = [&](int X, int Y) { return QColor(Shot.pixel(X * Scale, Y * Scale)); };
    const int MidY = Shape.center().y();
    EXPECT_EQ(At(Shape.left(), MidY), QColor(0x57, 0x57, 0x57));
    EXPECT_EQ(At(Shape.right(), MidY), QColor(0x57, 0x57, 0x57));
    EXPECT_EQ(At(Shape.center().x(), Shape.top()), QColor(0x57, 0x57, 0x57));
    EXPECT_EQ(At(Shape.center().x(), MidY), QColor(Qt::white));
    // Outside the sheet the preview area shows the window's background.
    EXPECT_NE(At(Shape.left() - 5, MidY), QColor(0x57, 0x57, 0x57));
    EXPECT_NE(At(Shape.left() - 5, MidY), QColor(Qt::white));
}

} // namespace
