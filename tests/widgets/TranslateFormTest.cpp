// Window translation on a small form of the control kinds our dialogs use.
#include "localization/IniLang.h"
#include "widgets/TranslateForm.h"
#include "platform/UserFolders.h"

#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QDialog>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTemporaryDir>
#include <QTimer>

namespace {

// Creates a T with an object name. qobject_cast yields nullptr for a parent that is not a widget,
// which makes the new object top-level.
template <typename T>
T *Named(QObject *parent, const char *name)
{
    auto *o = new T(qobject_cast<QWidget *>(parent));
    o->setObjectName(QLatin1String(name));
    return o;
}

// An edit control built from several widgets, declaring its text as a property.
class TCompositeEdit : public QWidget
{
    Q_OBJECT
    Q_PROPERTY(QString text READ Text WRITE SetText)
public:
    // The text lives in the inner line edit, reached through the text property; Edit is public so
    // the test can read its placeholder.
    explicit TCompositeEdit(QWidget *parent) : QWidget(parent), Edit(new QLineEdit(this)) {}
    QString Text() const { return Edit->text(); }
    void SetText(const QString &v) { Edit->setText(v); }
    QLineEdit *Edit;
};

// A window named FormPrint with the kinds of controls the print dialog has.
struct TSampleForm
{
    // Window is held by value and is the parent of every control, so all of them are deleted with
    // the form; the other members do not own anything.
    QWidget Window;
    QGroupBox *Group;
    QPushButton *Print;
    QCommandLinkButton *Link;
    QLabel *Label;
    QLineEdit *Edit;
    QComboBox *Markers;
    QListWidget *Formats;
    QSpinBox *Spin;
    QMenu *Menu;
    QAction *SavePdf;
    QDialog *Dialog;
    TCompositeEdit *FieldTop;
    QProgressBar *Progress;

    TSampleForm()
    {
        // "FormPrint" is both the section name and the first part of every key, as in
        // FormPrint.PrintButton.Caption.
        Window.setObjectName(QStringLiteral("FormPrint"));
        Window.setWindowTitle(QStringLiteral("built-in"));
        Group = Named<QGroupBox>(&Window, "GroupBoxOptions");
        // The built-in Russian texts are what must survive a missing or empty key.
        Group->setTitle(QStringLiteral("Фотографии:"));
        Print = Named<QPushButton>(Group, "PrintButton"); // nested in a group box
        Print->setText(QStringLiteral("Печать"));
        Link = Named<QCommandLinkButton>(&Window, "LinkButton");
        Label = Named<QLabel>(&Window, "Label1");
        Label->setText(QStringLiteral("label"));
        Edit = Named<QLineEdit>(&Window, "PageNumberEdit");
        Markers = Named<QComboBox>(&Window, "MarkersBox");
        Markers->addItems({QStringLiteral("Нет"), QStringLiteral("Обычные"), QStringLiteral("Крестики")});
        Formats = Named<QListWidget>(&Window, "ListFormats");
        Formats->addItems({QStringLiteral("A4"), QStringLiteral("A5")});
        Spin = Named<QSpinBox>(&Window, "CalendarsEdit");
        Spin->setRange(1, 99);
        Menu = Named<QMenu>(&Window, "SaveAsPopupMenu");
        SavePdf = Menu->addAction(QStringLiteral("Файл в формате PDF"));
        SavePdf->setObjectName(QStringLiteral("SavePDFItem"));
        Dialog = Named<QDialog>(&Window, "SaveDialog");
        FieldTop = Named<TCompositeEdit>(&Window, "FieldTop");
        Progress = Named<QProgressBar>(&Window, "ProgressBar");
        // A named timer is a child that is not a widget; its key in the file must change nothing.
        auto *timer = new QTimer(&Window);
        timer->setObjectName(QStringLiteral("TimerStart"));
    }
};

class TranslateFormTest : public ::testing::Test
{
protected:
    // Finalisation after each test, so that one test's loaded language does not carry into the
    // next.
    void TearDown() override { IniLangFinalization(); }
    // Writes the bytes as English.ini and loads language 0; LangCode 0 shows the file was taken. A
    // failed assertion here leaves only this helper, not the test.
    void LoadEnglish(const QByteArray &bytes)
    {
        ASSERT_TRUE(Lang.Write(QStringLiteral("English.ini"), bytes));
        LoadLanguage(0);
        ASSERT_EQ(LangCode, 0);
    }
    TLanguageFolder Lang;
};

// Key names match whatever their case, as the lowercase group key shows. Properties that a kind of
// control does not carry are ignored, as are item indexes beyond the list.
TEST_F(TranslateFormTest, KeysReachEveryKindOfControl)
{
    LoadEnglish("[FormPrint]\n"
                "FormPrint.Caption=Print||Dialog\n"
                "formprint.groupboxoptions.caption=Photos:\n"
                "FormPrint.PrintButton.Caption=||Print\n"
                "FormPrint.PrintButton.Hint=Prints the sheets\n"
                "FormPrint.LinkButton.Caption=Link\n"
                "FormPrint.LinkButton.CommandLinkHint=Note line\n"
                "FormPrint.Label1.Caption=First||Second\n"
                "FormPrint.Label1.Text=labels carry no Text\n"
                "FormPrint.PageNumberEdit.Text=7\n"
                "FormPrint.PageNumberEdit.TextHint=page\n"
                "FormPrint.PageNumberEdit.Caption=edits carry no Caption\n"
                "FormPrint.MarkersBox.items[1]=Normal\n"
                "FormPrint.MarkersBox.items[5]=beyond the list\n"
                "FormPrint.MarkersBox.TextHint=choose\n"
                "FormPrint.ListFormats.items[0]=Letter\n"
                "FormPrint.CalendarsEdit.Text=42\n"
                "FormPrint.SavePDFItem.Caption=PDF file\n"
                "FormPrint.SaveDialog.Hint=dialogs carry no text\n"
                "FormPrint.TimerStart.Caption=timers carry no text\n"
                "FormPrint.FieldTop.Text=12\n"
                "FormPrint.FieldTop.TextHint=mm\n"
                "FormPrint.ProgressBar.Text=read-only text\n"
                "FormPrint.ProgressBar.Hint=progress\n"
                // What screen readers call a control, for every kind of control.
                "FormPrint.PrintButton.AccessibleName=Print the sheets\n"
                "FormPrint.ProgressBar.AccessibleName=Progress of the layout\n"
                "FormPrint.PageNumberEdit.AccessibleName=Page number\n");
    TSampleForm form;
    TranslateForm(&form.Window);

    // The window title keeps "||" literally, while the captions of controls turn it into a line
    // break.
    EXPECT_EQ(form.Window.windowTitle(), QStringLiteral("Print||Dialog")); // the window's own caption as read
    EXPECT_EQ(form.Group->title(), QStringLiteral("Photos:"));
    // "||Print" becomes "\r\nPrint": a leading break is kept, not trimmed.
    EXPECT_EQ(form.Print->text(), QStringLiteral("\r\nPrint")); // leading break kept in windows
    EXPECT_EQ(form.Print->toolTip(), QStringLiteral("Prints the sheets"));
    EXPECT_EQ(form.Link->text(), QStringLiteral("Link"));
    EXPECT_EQ(form.Link->description(), QStringLiteral("Note line"));
    EXPECT_EQ(form.Label->text(), QStringLiteral("First\r\nSecond"));
    EXPECT_EQ(form.Edit->text(), QStringLiteral("7"));
    EXPECT_EQ(form.Edit->placeholderText(), QStringLiteral("page"));
    // items[5] on a three-item combo adds nothing and changes nothing.
    EXPECT_EQ(form.Markers->count(), 3);
    EXPECT_EQ(form.Markers->itemText(0), QStringLiteral("Нет"));
    EXPECT_EQ(form.Markers->itemText(1), QStringLiteral("Normal"));
    EXPECT_EQ(form.Markers->placeholderText(), QStringLiteral("choose"));
    EXPECT_EQ(form.Formats->count(), 2);
    EXPECT_EQ(form.Formats->item(0)->text(), QStringLiteral("Letter"));
    // The Text key on a spin box sets its numeric value.
    EXPECT_EQ(form.Spin->value(), 42);
    EXPECT_EQ(form.SavePdf->text(), QStringLiteral("PDF file"));
    EXPECT_TRUE(form.Dialog->toolTip().isEmpty());
    EXPECT_EQ(form.FieldTop->Text(), QStringLiteral("12"));
    EXPECT_EQ(form.FieldTop->Edit->placeholderText(), QStringLiteral("mm"));
    EXPECT_EQ(form.Progress->toolTip(), QStringLiteral("progress"));
    // The progress bar's text is made from its value, so a Text key cannot set it.
    EXPECT_NE(form.Progress->text(), QStringLiteral("read-only text"));
    EXPECT_EQ(form.Print->accessibleName(), QStringLiteral("Print the sheets"));
    EXPECT_EQ(form.Progress->accessibleName(), QStringLiteral("Progress of the layout"));
    EXPECT_EQ(form.Edit->accessibleName(), QStringLiteral("Page number"));
    // With no AccessibleName key for the label, its accessible name stays empty.
    EXPECT_TRUE(form.Label->accessibleName().isEmpty());
}

// An empty or blank value keeps the built-in text. A named section is applied only when it is
// passed, and then only its own keys change.
TEST_F(TranslateFormTest, EmptyValuesKeepAndSecondSectionOverrides)
{
    LoadEnglish("[FormPrint]\n"
                "FormPrint.PrintButton.Caption=\n"
                "FormPrint.Label1.Caption=   \n"
                "FormPrint.MarkersBox.items[0]=None\n"
                "FormPrint.MarkersBox.items[2]=Crosses\n"
                "[VERSION300]\n"
                "FormPrint.MarkersBox.items[2]=Crosshairs\n");
    TSampleForm form;
    TranslateForm(&form.Window);
    EXPECT_EQ(form.Print->text(), QStringLiteral("Печать"));
    EXPECT_EQ(form.Label->text(), QStringLiteral("label"));
    EXPECT_EQ(form.Markers->itemText(2), QStringLiteral("Crosses"));
    TranslateForm(&form.Window, QStringLiteral("VERSION300"));
    // Items set by the first pass stay, because the second pass clears nothing.
    EXPECT_EQ(form.Markers->itemText(0), QStringLiteral("None")); // nothing cleared between passes
    EXPECT_EQ(form.Markers->itemText(2), QStringLiteral("Crosshairs"));
}

// With no English.ini, LangCode is -1 and the form keeps every built-in text.
TEST_F(TranslateFormTest, NoCurrentFileLeavesTheWindowAsBuilt)
{
    LoadLanguage(0); // no English.ini in the folder
    ASSERT_EQ(LangCode, -1);
    TSampleForm form;
    TranslateForm(&form.Window);
    EXPECT_EQ(form.Window.windowTitle(), QStringLiteral("built-in"));
    EXPECT_EQ(form.Print->text(), QStringLiteral("Печать"));
    // SetTextProperty ignores empty values and properties the kind does not carry.
    SetTextProperty(form.Print, QStringLiteral("Caption"), QString());
    SetTextProperty(form.Print, QStringLiteral("TextHint"), QStringLiteral("x"));
    // SetTextProperty wants the exact property name, so "caption" changes nothing.
    SetTextProperty(form.Print, QStringLiteral("caption"), QStringLiteral("x")); // names match exactly
    EXPECT_EQ(form.Print->text(), QStringLiteral("Печать"));
    SetTextProperty(form.Print, QStringLiteral("Caption"), QStringLiteral("Print"));
    EXPECT_EQ(form.Print->text(), QStringLiteral("Print"));
}

} // namespace

#include "TranslateFormTest.moc"
