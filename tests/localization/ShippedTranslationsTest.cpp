// The language files we ship, checked against the live windows (print dialog, formats editor,
// progress window, save-complete notice). Which texts window translation sets is found out from the windows
// themselves: a probe file gives every text slot of every named control a marker, and the slots
// that show their marker afterwards are the ones translation reaches. So the checks follow the
// windows when a control is added or renamed:
// - every text that translation would set and that holds words in the built-in window has a key
//   in every shipped file, and a window built from a non-Russian file shows no Russian at all;
// - no key names a control, property or list entry that translation would not reach;
// - the texts built at run time are all there, with their "%1" placeholders;
// - the files read the same whatever the system's code page.
#include "FindControl.h"
#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "formats_editor/DlgFormatsEditor.h"
#include "platform/TextCodec.h"
#include "platform/UserFolders.h"
#include "print_dialog/DlgPrint.h"
#include "print_dialog/PrinterOptionsDialog.h"
#include "support/IniFile.h"
#include "widgets/DlgFinalSave.h"
#include "widgets/DlgProgress.h"
#include "widgets/KdSpinEdit.h"

#include "TestHelpers.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QAction>
#include <QComboBox>
#include <QCommandLinkButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMap>
#include <QRegularExpression>
#include <QSet>
#include <QStringDecoder>
#include <QTest>
#include <QTimer>
#include <QMenu>
#include <QFileInfo>

#include <functional>
#include <memory>

namespace {

QString ShippedFolder()
{
    return TestPaths::RuntimeBin() + QStringLiteral("/Lang/");
}

// The shipped files by language code (the codes the program loads them with).
QMap<int, QString> ShippedFiles()
{
    QMap<int, QString> files;
    const QStringList present = QDir(ShippedFolder()).entryList({QStringLiteral("*.ini")}, QDir::Files);
    for (int code : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 999})
        if (present.contains(LanguageFileNameOfCode(code)))
            files.insert(code, LanguageFileNameOfCode(code));
    return files;
}

bool IsRussianFile(const QString &Name)
{
    return Name == QLatin1String("Russian.ini");
}

bool HasLetter(const QString &Text)
{
    for (QChar c : Text)
        if (c.isLetter())
            return true;
    return false;
}

bool HasCyrillic(const QString &Text)
{
    for (QChar c : Text)
        if (c.script() == QChar::Script_Cyrillic)
            return true;
    return false;
}

// Mnemonics are added by the dialog after translation; they are not part of the text.
QString WithoutMnemonic(QString Text)
{
    return Text.remove(QLatin1Char('&'));
}

// Every text a user can see (or hear from a screen reader) on a window, by the key that would
// translate it. Read through the controls' own getters, independently of how translation sets them.
QMap<QString, QString> VisibleTexts(QWidget *Window)
{
    QMap<QString, QString> texts;
    const QString w = Window->objectName();
    texts.insert(w + QStringLiteral(".Caption"), Window->windowTitle());
    for (QObject *o : Window->findChildren<QObject *>()) {
        if (o->objectName().isEmpty() || o->objectName().startsWith(QLatin1String("qt_")))
            continue;
        const QString prefix = w + QLatin1Char('.') + o->objectName() + QLatin1Char('.');
        auto put = [&](const char *Property, const QString &Text) { texts.insert(prefix + QLatin1String(Property), Text); };
        if (auto *b = qobject_cast<QCommandLinkButton *>(o))
            put("CommandLinkHint", b->description());
        if (auto *b = qobject_cast<QAbstractButton *>(o))
            put("Caption", WithoutMnemonic(b->text()));
        if (auto *l = qobject_cast<QLabel *>(o))
            put("Caption", WithoutMnemonic(l->text()));
        if (auto *g = qobject_cast<QGroupBox *>(o))
            put("Caption", WithoutMnemonic(g->title()));
        if (auto *a = qobject_cast<QAction *>(o); a && !a->isSeparator()) {
            put("Caption", WithoutMnemonic(a->text()));
            // Without a tool tip of its own an action shows its text, less mnemonic and ellipsis.
            QString shown = WithoutMnemonic(a->text());
            if (shown.endsWith(QStringLiteral("...")))
                shown.chop(3);
            put("Hint", a->toolTip() == shown ? QString() : a->toolTip());
        }
        if (auto *e = qobject_cast<QLineEdit *>(o)) {
            put("Text", e->text());
            put("TextHint", e->placeholderText());
        }
        if (auto *s = qobject_cast<QAbstractSpinBox *>(o))
            put("Text", s->text());
        if (auto *c = qobject_cast<QComboBox *>(o)) {
            put("TextHint", c->placeholderText());
            for (int j = 0; j < c->count(); ++j)
                texts.insert(prefix + QStringLiteral("items[%1]").arg(j), c->itemText(j));
        }
        if (auto *l = qobject_cast<QListWidget *>(o))
            for (int j = 0; j < l->count(); ++j)
                texts.insert(prefix + QStringLiteral("items[%1]").arg(j), l->item(j)->text());
        if (auto *widget = qobject_cast<QWidget *>(o)) {
            put("Hint", widget->toolTip());
            put("AccessibleName", widget->accessibleName());
            // Edit controls of our own made of several widgets declare their text as a property.
            const bool known = qobject_cast<QLineEdit *>(o) || qobject_cast<QAbstractSpinBox *>(o) ||
                               qobject_cast<QComboBox *>(o) || qobject_cast<QLabel *>(o) ||
                               qobject_cast<QAbstractButton *>(o);
            const int index = o->metaObject()->indexOfProperty("text");
            if (!known && index >= 0 && o->metaObject()->property(index).isWritable())
                put("Text", o->property("text").toString());
        }
    }
    return texts;
}

struct TWindowCase
{
    const char *Name;     // object name of the window, which is its section
    const char *Extra;    // a second section its translation reads, or null
    std::function<std::unique_ptr<QWidget>()> Create;
};

const std::vector<TWindowCase> &Windows()
{
    static const std::vector<TWindowCase> windows = {
        // No picture on the command line: the dialog builds and translates all its controls, and
        // leaves the progress window (a window of its own) uncreated.
        {"FormPrint", "VERSION300", [] { return std::unique_ptr<QWidget>(new TFormPrint(nullptr, QStringList())); }},
        {"FormFormatsEditor", nullptr, [] { return std::unique_ptr<QWidget>(new TFormFormatsEditor(nullptr)); }},
        {"ProgressForm", nullptr, [] { return std::unique_ptr<QWidget>(new TProgressForm(nullptr)); }},
        {"FormFinalSave", nullptr, [] { return std::unique_ptr<QWidget>(new TFormFinalSave(nullptr)); }},
        {"FormPrinterOptions", nullptr, [] { return std::unique_ptr<QWidget>(new TFormPrinterOptions(nullptr)); }},
    };
    return windows;
}

// Texts built while the program runs, read from a section of the language file by key.
// Placeholders: the text holds %1 up to %<Placeholders>, and none above.
struct TRunTimeText
{
    const char *Section;
    const char *Key;
    int Placeholders;
};

const TRunTimeText RunTimeTexts[] = {
    {"VERSION215", "CAPTION_OF", 0},
    {"VERSION215", "CAPTION_PRINT_PAGES", 0},
    {"VERSION215", "CAPTION_CONTACT_SHEET_PAGE", 2},
    {"VERSION215", "CAPTION_SAVING", 0},
    {"VERSION215", "CAPTION_PREPARE", 0},
    {"VERSION215", "CAPTION_ENDING", 0},
    {"VERSION215", "CAPTION_PAGE_DEF_NAME", 0},
    {"VERSION215", "CAPTION_FILE_NAME_DEF_PRINT", 0},
    {"VERSION215", "CAPTION_FINAL_SAVE_PRINT", 0},
    {"VERSION215", "MSG_QUE_PAGE_FORMAT_DEL", 0},
    {"VERSION215", "MSG_QUE_NOT_SAVE_PAGE_FORMATS", 0},
    {"VERSION215", "MSG_NO_PRINTERS", 0},
    {"VERSION215", "MSG_NO_SETTINGS_PRINTER", 0},
    {"VERSION215", "CAPTION_WND_SEARCH_FOR_CLOSE", 0},
    {"VERSION215", "CAPTION_FILES_1", 0},
    {"VERSION215", "CAPTION_FILES_2", 0},
    {"VERSION215", "CAPTION_FILES_3", 0},
    {"VERSION215", "CAPTION_FILES_4", 0},
    // The formats editor's messages when the formats cannot be saved.
    {"VERSION215", "MSG_ERR_SAVE_PAGE_FORMATS", 0},
    {"VERSION215", "MSG_ERR_SAVE_PAGE_FORMATS_FOLDER", 1},
    {"VERSION215", "MSG_ERR_SAVE_PAGE_FORMATS_NOT_FILE", 0},
    {"VERSION215", "MSG_ERR_SAVE_PAGE_FORMATS_ACCESS", 0},
    {"VERSION215", "MSG_ERR_SAVE_PAGE_FORMATS_WRITE", 0},
    // The picture chooser of a start from the menu.
    {"VERSION215", "CAPTION_OPEN_PICTURE", 0},
    {"VERSION215", "CAPTION_FILES_PICTURES", 0},
    {"VERSION215", "CAPTION_FILES_ALL", 0},
    // The formats editor's refusal of an empty name and of another format's name.
    {"VERSION215", "MSG_ERR_PAGE_FORMAT_NAME_EMPTY", 0},
    {"VERSION215", "MSG_ERR_PAGE_FORMAT_NAME_TAKEN", 1},
    // The save and print errors the print dialog shows (localization/JobErrors.cpp).
    {"VERSION215", "MSG_ERR_JOB_CANNOT_WRITE", 2},
    {"VERSION215", "MSG_ERR_JOB_CANNOT_WRITE_FILE", 1},
    {"VERSION215", "MSG_ERR_JOB_CANNOT_WRITE_IN", 2},
    {"VERSION215", "MSG_ERR_JOB_NO_FILE_NAME", 0},
    {"VERSION215", "MSG_ERR_JOB_RESOLUTION", 1},
    {"VERSION215", "MSG_ERR_JOB_JPEG_QUALITY", 1},
    {"VERSION215", "MSG_ERR_JOB_NO_SHEET", 0},
    {"VERSION215", "MSG_ERR_JOB_PDF_NOT_OPEN", 0},
    {"VERSION215", "MSG_ERR_JOB_PDF_PAGE_TOO_SMALL", 0},
    {"VERSION215", "MSG_ERR_JOB_TIFF_NOT_OPEN", 0},
    {"VERSION215", "MSG_ERR_JOB_SHEET_FILE_NOT_OPEN", 0},
    {"VERSION215", "MSG_ERR_JOB_BAND_OUTSIDE", 0},
    {"VERSION215", "MSG_ERR_JOB_NO_PIXELS", 0},
    {"VERSION215", "MSG_ERR_JOB_JPEG_TOO_LARGE", 1},
    {"VERSION215", "MSG_ERR_JOB_PROFILE_COMPRESS", 0},
    {"VERSION215", "MSG_ERR_JOB_DATA_COMPRESS", 0},
    {"VERSION215", "MSG_ERR_JOB_LINK_TO_NOTHING", 1},
    {"VERSION215", "MSG_ERR_JOB_IS_FOLDER", 0},
    {"VERSION215", "MSG_ERR_JOB_NOT_REGULAR", 0},
    {"VERSION215", "MSG_ERR_JOB_READ_ONLY", 0},
    {"VERSION215", "MSG_ERR_JOB_NO_FOLDER", 0},
    {"VERSION215", "MSG_ERR_JOB_FILE_NOT_OPEN", 0},
    {"VERSION215", "MSG_ERR_JOB_FILE_INCOMPLETE", 0},
    {"VERSION215", "MSG_ERR_JOB_FILE_NOT_WRITTEN", 0},
    {"VERSION215", "MSG_ERR_JOB_DATA_NOT_WRITTEN", 0},
    {"VERSION215", "MSG_ERR_JOB_TIFF_TOO_LARGE", 0},
    {"VERSION215", "MSG_ERR_JOB_ROWS_MISSING", 0},
    {"VERSION215", "MSG_ERR_JOB_PRINT_RESOLUTION", 0},
    {"VERSION215", "MSG_ERR_JOB_NO_PRINTER", 0},
    {"VERSION215", "MSG_ERR_JOB_PRINT_DOCUMENT_CREATE", 1},
    {"VERSION215", "MSG_ERR_JOB_PRINT_DOCUMENT_WRITE", 1},
    {"VERSION215", "MSG_ERR_JOB_PRINT_NOT_OPEN", 0},
    {"VERSION215", "MSG_ERR_JOB_PRINT_SHEET_EMPTY", 0},
    {"VERSION215", "MSG_ERR_JOB_PAGE_NOT_ADDED", 0},
    {"VERSION215", "MSG_ERR_JOB_PRINTER_REFUSED", 2},
    {"VERSION215", "MSG_ERR_JOB_PRINTER_GONE", 1},
    {"VERSION215", "MSG_ERR_JOB_PRINT_SERVER_UNREACHABLE", 1},
    {"VERSION215", "MSG_ERR_JOB_PRINTER_REJECTING", 1},
    {"VERSION215", "MSG_ERR_JOB_PRINTER_STOPPED", 1},
    {"VERSION215", "MSG_ERR_JOB_PRINTER_UNREACHABLE", 1},
    {"VERSION215", "MSG_ERR_JOB_PRINTER_SILENT", 1},
    {"VERSION215", "MSG_ERR_JOB_OPTION_REFUSED", 1},
    {"VERSION215", "MSG_ERR_JOB_NO_PRINTERS", 0},
    {"VERSION215", "MSG_ERR_JOB_UNKNOWN_PRINTER", 2},
    {"VERSION215", "MSG_ERR_JOB_NO_PRINTER_SELECTED", 0},
    {"VERSION215", "MSG_ERR_JOB_NOT_BORDERLESS", 3},
    {"VERSION215", "MSG_ERR_JOB_OPTIONS_UNKNOWN", 1},
    {"VERSION215", "MSG_ERR_JOB_OPTION_BY_LAYOUT", 1},
    {"VERSION215", "MSG_ERR_JOB_OPTION_MISSING", 2},
    {"VERSION215", "MSG_ERR_JOB_OPTION_NO_OPTIONS", 1},
    {"VERSION215", "MSG_ERR_JOB_OPTION_VALUE", 3},
    {"VERSION215", "MSG_ERR_JOB_DOCUMENT_NOT_TAKEN", 1},
    {"VERSION215", "MSG_ERR_JOB_DOCUMENT_REFUSED", 1},
    {"VERSION215", "MSG_ERR_JOB_DOCUMENT_NOT_SENT", 1},
    {"VERSION215", "MSG_ERR_JOB_DOCUMENT_UNREADABLE", 0},
    {"VERSION215", "MSG_ERR_JOB_CANCELLED", 1},
    {"VERSION215", "MSG_ERR_JOB_NOT_PRINTED", 2},
    {"VERSION215", "MSG_ERR_JOB_GIVEN_UP", 0},
    {"VERSION215", "MSG_JOB_WAITS", 1},
    {"VERSION215", "MSG_JOB_WAITS_STOPPED", 0},
    {"VERSION215", "MSG_ERR_SYS_ENOSPC", 0},
    {"VERSION215", "MSG_ERR_SYS_EDQUOT", 0},
    {"VERSION215", "MSG_ERR_SYS_EFBIG", 0},
    {"VERSION215", "MSG_ERR_SYS_EACCES", 0},
    {"VERSION215", "MSG_ERR_SYS_EPERM", 0},
    {"VERSION215", "MSG_ERR_SYS_EROFS", 0},
    {"VERSION215", "MSG_ERR_SYS_EIO", 0},
    {"VERSION215", "MSG_ERR_SYS_ENOENT", 0},
    {"VERSION215", "MSG_ERR_SYS_ENOTDIR", 0},
    {"VERSION215", "MSG_ERR_SYS_EISDIR", 0},
    {"VERSION215", "MSG_ERR_SYS_ENAMETOOLONG", 0},
    {"VERSION215", "MSG_ERR_SYS_EEXIST", 0},
    {"VERSION215", "MSG_ERR_SYS_ELOOP", 0},
    {"VERSION215", "MSG_ERR_SYS_EMFILE", 0},
    {"VERSION215", "MSG_ERR_SYS_ENOMEM", 0},
    // The print dialog's resolution of one copy on paper.
    {"VERSION300", "COPY_RESOLUTION", 1},
    {"VERSION300", "COPY_RESOLUTION_LOW", 1},
    // The print dialog's list of pictures: its chooser, its messages, the least sharp picture.
    {"VERSION300", "CAPTION_ADD_PICTURES", 0},
    {"VERSION300", "MSG_PICTURES_NOT_ADDED", 0},
    {"VERSION300", "MSG_NO_PICTURES", 0},
    {"VERSION300", "COPY_RESOLUTION_OF", 2},
    {"VERSION300", "COPY_RESOLUTION_OF_LOW", 2},
    {"VERSION300", "MSG_PICTURE_SIZE_TOO_LARGE", 1},
    {"VERSION300", "MSG_PICTURES_NO_ROOM", 0},
    {"VERSION300", "MSG_PICTURE_MARKS_OFF_PAPER", 1},
    {"VERSION300", "MSG_PICTURE_MARKS_IN_STRIP", 1},
    {"VERSION300", "MSG_PICTURE_MARKS_OVER_COPY", 1},
    {"VERSION300", "MSG_MARKS_OVER_COPIES", 0},
    {"VERSION300", "MSG_CONTACT_GRID_NO_ROOM", 2},
    // The print dialog's preview messages, warning-line reasons, and print and save messages.
    {"VERSION300", "CAPTION_PREVIEW_LOADING", 0},
    {"VERSION300", "CAPTION_PREVIEW_LOADING_SHARE", 1},
    {"VERSION300", "MSG_PICTURE_UNREADABLE", 0},
    {"VERSION300", "MSG_PICTURE_NOT_FOUND", 0},
    {"VERSION300", "MSG_PICTURE_INVALID_FORMAT", 0},
    {"VERSION300", "MSG_PICTURE_NO_MEMORY", 0},
    {"VERSION300", "MSG_PICTURE_STOPPED", 0},
    {"VERSION300", "MSG_PICTURE_DAMAGED", 1},
    {"VERSION300", "MSG_PICTURE_UNSUPPORTED", 1},
    {"VERSION300", "MSG_NO_ROOM_FOR_COPY", 0},
    {"VERSION300", "MSG_PAPER_WITHOUT_SIZE", 0},
    {"VERSION300", "MSG_NO_COPY_LAID_OUT", 0},
    {"VERSION300", "MSG_MARKS_IN_STRIP", 0},
    {"VERSION300", "MSG_MARKS_OFF_PAPER", 0},
    {"VERSION300", "MSG_QUE_REPLACE_FILES", 1},
    {"VERSION300", "MSG_OUTPUT_IS_PICTURE", 0},
    {"VERSION300", "MSG_SETTINGS_NOT_STORED", 0},
    {"VERSION300", "MSG_PICTURE_CHANGED", 0},
    {"VERSION300", "MSG_SAVE_STOPPED_KEPT", 1},
    {"VERSION300", "MSG_PRINTER_LACKS_PAPER", 4},
    {"VERSION300", "MSG_NO_FILE_MANAGER", 0},
    // Copies at a print size.
    {"VERSION300", "CAPTION_CUSTOM_SIZE", 0},
    {"VERSION300", "MSG_PRINT_SIZE_TOO_LARGE", 0},
    {"VERSION300", "MSG_NO_PRINT_SIZE", 0},
    // The printer's own options in its properties window.
    {"VERSION300", "PRINTER_DEFAULT_CHOICE", 0},
    {"VERSION300", "PRINTER_PROFILE_NONE", 0},
    {"VERSION300", "PRINTER_PROFILE_FILTER", 0},
    {"VERSION300", "PRINTER_PROFILE_UNUSABLE", 2},
    {"VERSION300", "PRINTER_MEDIA_STATIONERY", 0},
    {"VERSION300", "PRINTER_MEDIA_PHOTOGRAPHIC", 0},
    {"VERSION300", "PRINTER_MEDIA_GLOSSY", 0},
    {"VERSION300", "PRINTER_MEDIA_HIGH_GLOSS", 0},
    {"VERSION300", "PRINTER_MEDIA_SEMI_GLOSS", 0},
    {"VERSION300", "PRINTER_MEDIA_MATTE", 0},
    {"VERSION300", "PRINTER_MEDIA_FINE_ART", 0},
    {"VERSION300", "PRINTER_QUALITY_DRAFT", 0},
    {"VERSION300", "PRINTER_QUALITY_NORMAL", 0},
    {"VERSION300", "PRINTER_QUALITY_HIGH", 0},
    {"VERSION300", "PRINTER_TRAY_AUTO", 0},
    {"VERSION300", "PRINTER_TRAY_MAIN", 0},
    {"VERSION300", "PRINTER_TRAY_PHOTO", 0},
    {"VERSION300", "PRINTER_TRAY_MANUAL", 0},
    {"VERSION300", "PRINTER_COLOR_COLOR", 0},
    {"VERSION300", "PRINTER_COLOR_MONOCHROME", 0},
    {"VERSION300", "PRINTER_COLOR_AUTO", 0},
};

// The interface strings as the program holds them after loading a language.
const QString *const InterfaceStrings[] = {
    &CAPTION_OF,          &CAPTION_PRINT_PAGES,         &CAPTION_SAVING,           &CAPTION_PREPARE,
    &CAPTION_ENDING,      &CAPTION_PAGE_DEF_NAME,       &CAPTION_FILE_NAME_DEF_PRINT, &CAPTION_FINAL_SAVE_PRINT,
    &MSG_QUE_PAGE_FORMAT_DEL, &MSG_QUE_NOT_SAVE_PAGE_FORMATS, &MSG_NO_PRINTERS,    &MSG_NO_SETTINGS_PRINTER,
    &CAPTION_WND_SEARCH_FOR_CLOSE, &CAPTION_FILES_1,    &CAPTION_FILES_2,          &CAPTION_FILES_3,
    &CAPTION_FILES_4,     &CAPTION_CONTACT_SHEET_PAGE,
};

// What translation reaches in one window, found out once for all files.
struct TWindowKeys
{
    QSet<QString> Slots;   // every text slot of the window as built
    QSet<QString> Applied; // keys whose text translation sets (and that stays set)
    QSet<QString> Needed;  // of those, the ones whose built-in text holds words
};

class ShippedTranslationsTest : public ::testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        DlgPrintInitialization();
        for (const TWindowCase &w : Windows())
            Keys()[QLatin1String(w.Name)] = Probe(w);
        DlgPrintFinalization();
    }

    void SetUp() override
    {
        SetExecutableFolder(TestPaths::RuntimeBin());
        DlgPrintInitialization();
    }

    void TearDown() override
    {
        DlgPrintFinalization();
        IniLangFinalization();
        LangCode = -1;
        LoadDefaultInterfaceStrings();
        SetExecutableFolder(QString());
    }

    static QMap<QString, TWindowKeys> &Keys()
    {
        static QMap<QString, TWindowKeys> keys;
        return keys;
    }

    static TWindowKeys Probe(const TWindowCase &Window)
    {
        TWindowKeys result;
        // The window as built in, without any language file, on the shipped paper formats.
        SetExecutableFolder(TestPaths::RuntimeBin());
        IniLangFinalization();
        LangCode = -1;
        const QMap<QString, QString> builtIn = VisibleTexts(Window.Create().get());
        for (auto it = builtIn.cbegin(); it != builtIn.cend(); ++it)
            result.Slots.insert(it.key());

        // A probe file that gives each text slot a marker of its own; the same paper formats.
        TLanguageFolder folder;
        EXPECT_TRUE(QDir(folder.Path()).mkpath(QStringLiteral("Resources")));
        EXPECT_TRUE(QFile::copy(TestPaths::RuntimeBin() + QStringLiteral("/Resources/PrintFormats.ini"),
                                folder.Path() + QStringLiteral("/Resources/PrintFormats.ini")));
        QByteArray probe = "[" + QByteArray(Window.Name) + "]\n";
        QMap<QString, QString> markers;
        int n = 0;
        for (auto it = builtIn.cbegin(); it != builtIn.cend(); ++it) {
            const QString marker = QStringLiteral("zq%1qz").arg(++n);
            markers.insert(it.key(), marker);
            probe += it.key().toUtf8() + '=' + marker.toUtf8() + '\n';
        }
        EXPECT_TRUE(folder.Write(QStringLiteral("Custom.ini"), probe));
        LoadLanguage(999);
        EXPECT_EQ(LangCode, 999);
        const QMap<QString, QString> probed = VisibleTexts(Window.Create().get());
        IniLangFinalization();
        LangCode = -1;

        for (auto it = markers.cbegin(); it != markers.cend(); ++it) {
            if (probed.value(it.key()) != it.value())
                continue;
            result.Applied.insert(it.key());
            if (HasLetter(builtIn.value(it.key())))
                result.Needed.insert(it.key());
        }
        return result;
    }
};

TEST_F(ShippedTranslationsTest, TheProbeSeesWhatTranslationReaches)
{
    const TWindowKeys &print = Keys().value(QStringLiteral("FormPrint"));
    for (const char *key : {"FormPrint.PrintButton.Caption", "FormPrint.GroupBoxPrinter.Caption",
                            "FormPrint.DpiBox.items[2]", "FormPrint.LabelOffset.Caption", "FormPrint.SaveJPGItem4.Caption",
                            "FormPrint.PageNumberLabel.Caption"})
        EXPECT_TRUE(print.Needed.contains(QLatin1String(key))) << key;
    // What screen readers call the preview and its page arrows.
    for (const char *key : {"FormPrint.Image32.AccessibleName", "FormPrint.BackPageButton.AccessibleName",
                            "FormPrint.NextPageButton.AccessibleName"})
        EXPECT_TRUE(print.Needed.contains(QLatin1String(key))) << key;
    // Filled after translation, from the formats file: format names are never translated.
    EXPECT_TRUE(print.Applied.contains(QStringLiteral("FormPrint.PositionBox.items[4]")));
    EXPECT_TRUE(print.Slots.contains(QStringLiteral("FormPrint.FormatsBox.items[0]")));
    EXPECT_FALSE(print.Applied.contains(QStringLiteral("FormPrint.FormatsBox.items[0]")));
    // Numbers are no words.
    EXPECT_FALSE(print.Needed.contains(QStringLiteral("FormPrint.PageNumberEdit.Text")));
    EXPECT_FALSE(print.Needed.contains(QStringLiteral("FormPrint.FieldTop.Text")));
    EXPECT_TRUE(Keys().value(QStringLiteral("FormFormatsEditor")).Needed.contains(
        QStringLiteral("FormFormatsEditor.ComboBoxUnits2.items[3]")));
    EXPECT_TRUE(Keys().value(QStringLiteral("ProgressForm")).Needed.contains(QStringLiteral("ProgressForm.CancelButton.Caption")));
    for (const char *key : {"FormFinalSave.Label1.Caption", "FormFinalSave.Button1.Caption", "FormFinalSave.Button2.Caption",
                            "FormFinalSave.Button3.Caption"})
        EXPECT_TRUE(Keys().value(QStringLiteral("FormFinalSave")).Needed.contains(QLatin1String(key))) << key;
}

TEST_F(ShippedTranslationsTest, TheLanguagesOfTheLanguageChoiceAreShipped)
{
    const QMap<int, QString> files = ShippedFiles();
    for (int code : {0, 1, 2, 3, 5})
        EXPECT_TRUE(files.contains(code)) << LanguageFileNameOfCode(code).toStdString();
}

TEST_F(ShippedTranslationsTest, EveryTextOfEveryWindowHasAKey)
{
    for (const QString &name : ShippedFiles()) {
        const TIniFile file(ShippedFolder() + name, TIniValues::AsWritten);
        for (const TWindowCase &w : Windows()) {
            const QString section = QLatin1String(w.Name);
            for (const QString &key : Keys().value(section).Needed) {
                const bool present = !file.ReadString(section, key, QString()).trimmed().isEmpty() ||
                                     (w.Extra && !file.ReadString(QLatin1String(w.Extra), key, QString()).trimmed().isEmpty());
                EXPECT_TRUE(present) << name.toStdString() << " has no text for " << key.toStdString();
            }
        }
    }
}

TEST_F(ShippedTranslationsTest, NoKeyNamesWhatTranslationDoesNotReach)
{
    QMap<QString, const TWindowCase *> bySection;
    for (const TWindowCase &w : Windows())
        bySection.insert(QString(QLatin1String(w.Name)).toLower(), &w);
    QMap<QString, QSet<QString>> runTime; // section (lower case) -> keys (lower case)
    for (const TRunTimeText &t : RunTimeTexts)
        runTime[QString(QLatin1String(t.Section)).toLower()].insert(QString(QLatin1String(t.Key)).toLower());

    for (const QString &name : ShippedFiles()) {
        const TIniFile file(ShippedFolder() + name, TIniValues::AsWritten);
        for (const QString &section : file.ReadSections()) {
            const QString s = section.toLower();
            const TWindowCase *window = bySection.value(s);
            if (!window && s == QLatin1String("version300"))
                window = bySection.value(QStringLiteral("formprint"));
            EXPECT_TRUE(window || runTime.contains(s)) << name.toStdString() << ": no window reads [" << section.toStdString() << "]";
            QSet<QString> applied;
            if (window) {
                const QString w = QLatin1String(window->Name);
                for (const QString &k : Keys().value(w).Applied)
                    applied.insert(k.toLower());
                applied.insert((w + QStringLiteral(".Caption")).toLower());
            }
            for (const QString &key : file.ReadSectionKeys(section)) {
                const QString k = key.toLower();
                EXPECT_TRUE(applied.contains(k) || runTime.value(s).contains(k))
                    << name.toStdString() << " [" << section.toStdString() << "] " << key.toStdString()
                    << " names no control text, list entry or run-time text";
            }
        }
    }
}

TEST_F(ShippedTranslationsTest, RunTimeTextsArePresentWithTheirPlaceholders)
{
    for (const QString &name : ShippedFiles()) {
        const TIniFile file(ShippedFolder() + name, TIniValues::AsWritten);
        for (const TRunTimeText &t : RunTimeTexts) {
            const QString value = file.ReadString(QLatin1String(t.Section), QLatin1String(t.Key), QString());
            EXPECT_FALSE(value.trimmed().isEmpty()) << name.toStdString() << " lacks " << t.Key;
            for (int n = 1; n <= t.Placeholders; ++n)
                EXPECT_TRUE(value.contains(QStringLiteral("%%1").arg(n))) << name.toStdString() << " " << t.Key << " lacks %" << n;
            EXPECT_FALSE(value.contains(QStringLiteral("%%1").arg(t.Placeholders + 1)))
                << name.toStdString() << " " << t.Key;
        }
    }
}

// A key the code reads that is not in the table above would never be checked: every key-like
// literal of the program's sources must be one of them.
TEST_F(ShippedTranslationsTest, TheTableKnowsEveryRunTimeKeyOfTheCode)
{
    QSet<QString> known;
    for (const TRunTimeText &t : RunTimeTexts)
        known.insert(QLatin1String(t.Key));
    const QRegularExpression literal(QStringLiteral("\"((?:MSG|CAPTION|COPY)_[A-Z0-9_]+)\""));
    int files = 0;
    for (const char *folder : {"app", "localization", "print_dialog", "page_formats", "widgets", "tools"}) {
        QDirIterator it(QStringLiteral(ORVO_SOURCE_DIR "/") + QLatin1String(folder),
                        {QStringLiteral("*.cpp"), QStringLiteral("*.h")}, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile f(it.next());
            ASSERT_TRUE(f.open(QIODevice::ReadOnly));
            ++files;
            const QString text = QString::fromUtf8(f.readAll());
            for (auto m = literal.globalMatch(text); m.hasNext();) {
                const QString key = m.next().captured(1);
                EXPECT_TRUE(known.contains(key)) << f.fileName().toStdString() << " reads " << key.toStdString()
                                                 << ", which the shipped files are not checked for";
            }
        }
    }
    EXPECT_GT(files, 10);
}

// Built from each non-Russian file, no window shows a Russian word, and neither do the texts the
// program builds at run time.
TEST_F(ShippedTranslationsTest, NoRussianIsLeftInOtherLanguages)
{
    const QMap<int, QString> files = ShippedFiles();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        if (IsRussianFile(it.value()))
            continue;
        LoadDefaultInterfaceStrings();
        ReloadInterfaceStrings(it.key());
        ASSERT_EQ(LangCode, it.key()) << it.value().toStdString();
        for (const QString *s : InterfaceStrings)
            EXPECT_FALSE(HasCyrillic(*s)) << it.value().toStdString() << ": " << s->toStdString();
        for (const TRunTimeText &t : RunTimeTexts) {
            const QString text = ReadLangString(QLatin1String(t.Section), QLatin1String(t.Key), QStringLiteral("Русский"));
            EXPECT_FALSE(HasCyrillic(text)) << it.value().toStdString() << " " << t.Key;
        }
        for (const TWindowCase &w : Windows()) {
            const std::unique_ptr<QWidget> window = w.Create();
            const QMap<QString, QString> texts = VisibleTexts(window.get());
            for (auto t = texts.cbegin(); t != texts.cend(); ++t)
                EXPECT_FALSE(HasCyrillic(t.value()))
                    << it.value().toStdString() << ": " << t.key().toStdString() << " shows " << t.value().toStdString();
        }
    }
}

// The files are read with a byte-order mark first, else as UTF-8 when valid, else in the
// system's legacy code page: a file with anything beyond ASCII carries the UTF-8 mark, so no
// code page can change it. Every line is a comment, a section or a key=value pair.
TEST_F(ShippedTranslationsTest, FilesReadTheSameUnderEveryCodePage)
{
    for (const QString &name : ShippedFiles()) {
        QFile f(ShippedFolder() + name);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly)) << name.toStdString();
        const QByteArray bytes = f.readAll();
        const bool ascii = std::all_of(bytes.cbegin(), bytes.cend(), [](char c) { return uchar(c) < 0x80; });
        const bool bom = bytes.startsWith("\xEF\xBB\xBF");
        EXPECT_TRUE(ascii || bom) << name.toStdString() << " holds non-ASCII text without the UTF-8 mark";
        QStringDecoder utf8(QStringDecoder::Utf8);
        const QString strict = utf8.decode(bom ? bytes.mid(3) : bytes);
        EXPECT_FALSE(utf8.hasError()) << name.toStdString() << " is not valid UTF-8";
        EXPECT_EQ(DecodeTextFile(bytes), strict) << name.toStdString();

        QString section;
        QSet<QString> keys;
        int lineNumber = 0;
        for (const QString &raw : strict.split(QLatin1Char('\n'))) {
            ++lineNumber;
            const QString line = StripLangText(raw);
            const std::string where = name.toStdString() + ":" + std::to_string(lineNumber);
            if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
                continue;
            if (line.startsWith(QLatin1Char('[')) && line.endsWith(QLatin1Char(']'))) {
                section = line.mid(1, line.size() - 2).trimmed();
                keys.clear();
                continue;
            }
            EXPECT_FALSE(section.isEmpty()) << where << ": a line before the first section is never read";
            const qsizetype eq = line.indexOf(QLatin1Char('='));
            ASSERT_GT(eq, 0) << where << ": not a key=value line";
            const QString key = StripLangText(line.left(eq)).toLower();
            const QString value = StripLangText(line.mid(eq + 1));
            EXPECT_FALSE(keys.contains(key)) << where << ": the key comes twice; only one is read";
            keys.insert(key);
            EXPECT_FALSE(value.isEmpty()) << where << ": an empty value leaves the built-in text";
            EXPECT_FALSE(value.startsWith(QStringLiteral("||")) || value.endsWith(QStringLiteral("||")))
                << where << ": a line break at either end is read differently by windows and messages";
            EXPECT_FALSE(value.contains(QChar::ReplacementCharacter)) << where;
        }
    }
}

// Controls whose words do not fit them as the window lays them out: a label, button or group box
// narrower than its text needs, a list narrower than its longest translated entry.
QStringList CutOffTexts(QWidget *Window, const TWindowKeys &Keys)
{
    QStringList cut;
    const QString w = Window->objectName();
    for (QWidget *c : Window->findChildren<QWidget *>()) {
        if (c->objectName().isEmpty() || c->isWindow() || !c->isVisibleTo(Window))
            continue;
        const QString prefix = w + QLatin1Char('.') + c->objectName() + QLatin1Char('.');
        QSize need;
        if (auto *l = qobject_cast<QLabel *>(c)) {
            if (!Keys.Needed.contains(prefix + QStringLiteral("Caption")))
                continue;
            // A wrapping label needs the height of its lines at its width.
            if (l->wordWrap()) {
                if (l->heightForWidth(l->width()) > l->height())
                    cut << QStringLiteral("%1 is %2 high, its lines need %3")
                               .arg(c->objectName())
                               .arg(l->height())
                               .arg(l->heightForWidth(l->width()));
                continue;
            }
            need = l->minimumSizeHint();
        } else if (qobject_cast<QAbstractButton *>(c)) {
            if (!Keys.Needed.contains(prefix + QStringLiteral("Caption")))
                continue;
            need = c->sizeHint();
        } else if (auto *g = qobject_cast<QGroupBox *>(c)) {
            // The title only: a group squeezing its controls is the layout's matter, not the words'.
            if (!Keys.Needed.contains(prefix + QStringLiteral("Caption")))
                continue;
            need = QSize(g->fontMetrics().horizontalAdvance(WithoutMnemonic(g->title())) + 16, 0);
        } else if (qobject_cast<QComboBox *>(c)) {
            if (!Keys.Needed.contains(prefix + QStringLiteral("items[0]")))
                continue;
            need = c->sizeHint();
        } else {
            continue;
        }
        if (c->width() < need.width())
            cut << QStringLiteral("%1 is %2 wide, its text needs %3").arg(c->objectName()).arg(c->width()).arg(need.width());
    }
    return cut;
}

// Each window in each shipped language, at the size it opens with: every translated text fits.
// The print dialog is shown on a picture with its preview, and saved as a picture for review.
TEST_F(ShippedTranslationsTest, TextsFitTheirControls)
{
    const QString picture = TestPaths::Shared(QStringLiteral("exif-orientation/Landscape_1.jpg"));
    ASSERT_TRUE(QFile::exists(picture));
    const QMap<int, QString> files = ShippedFiles();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        LoadDefaultInterfaceStrings();
        ReloadInterfaceStrings(it.key());
        ASSERT_EQ(LangCode, it.key());
        const QString language = QFileInfo(it.value()).baseName();
        {
            TFormPrint form(nullptr, {picture});
            form.show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
            form.TimerStartTimer();
            form.UpdatePreviewTimer->stop();
            // The preview's sheet comes in with its push animation.
            QTest::qWait(500);
            const QStringList cut = CutOffTexts(&form, Keys().value(QStringLiteral("FormPrint")));
            EXPECT_TRUE(cut.isEmpty()) << language.toStdString() << ": " << cut.join(QStringLiteral("; ")).toStdString();
            EXPECT_TRUE(form.grab().save(TestPaths::Output(QStringLiteral("print-dialog-%1.png").arg(language))));
            // The save menu, as it pops up.
            Find<QMenu>(form, "SaveAsPopupMenu")->popup(Find<QPushButton>(form, "SaveAsButton")->mapToGlobal(QPoint(0, Find<QPushButton>(form, "SaveAsButton")->height())));
            ASSERT_TRUE(QTest::qWaitForWindowExposed(Find<QMenu>(form, "SaveAsPopupMenu")));
            EXPECT_TRUE(Find<QMenu>(form, "SaveAsPopupMenu")->grab().save(TestPaths::Output(QStringLiteral("save-menu-%1.png").arg(language))));
            Find<QMenu>(form, "SaveAsPopupMenu")->hide();
        }
        for (const TWindowCase &w : Windows()) {
            if (QLatin1String(w.Name) == QLatin1String("FormPrint"))
                continue;
            const std::unique_ptr<QWidget> window = w.Create();
            window->show();
            ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
            const QStringList cut = CutOffTexts(window.get(), Keys().value(QLatin1String(w.Name)));
            EXPECT_TRUE(cut.isEmpty()) << language.toStdString() << " " << w.Name << ": "
                                       << cut.join(QStringLiteral("; ")).toStdString();
            EXPECT_TRUE(window->grab().save(TestPaths::Output(QStringLiteral("%1-%2.png").arg(QLatin1String(w.Name), language))));
        }
        // The progress window's line shows the stages of a job, built at run time.
        TProgressForm progress(nullptr);
        progress.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&progress));
        for (const QString &stage : {CAPTION_PRINT_PAGES, CAPTION_PREPARE, CAPTION_ENDING, CAPTION_WND_SEARCH_FOR_CLOSE}) {
            progress.SetText(stage);
            EXPECT_LE(progress.Label1->minimumSizeHint().width(), progress.Label1->width())
                << language.toStdString() << ": " << progress.Label1->text().toStdString();
        }
    }
}

// In every shipped language the margins group keeps its fields at their designed width and a gap
// between its two pairs: the settings column grows rather than squeezing them.
TEST_F(ShippedTranslationsTest, MarginFieldsKeepTheirWidthInEveryLanguage)
{
    const QMap<int, QString> files = ShippedFiles();
    for (auto it = files.cbegin(); it != files.cend(); ++it) {
        LoadDefaultInterfaceStrings();
        ReloadInterfaceStrings(it.key());
        const std::string language = QFileInfo(it.value()).baseName().toStdString();
        TFormPrint form(nullptr, {QStringLiteral("/no/such/picture.jpg")});
        form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
        for (TsKdDecimalSpinEdit *field : {Find<TsKdDecimalSpinEdit>(form, "FieldTop"), Find<TsKdDecimalSpinEdit>(form, "FieldBottom"), Find<TsKdDecimalSpinEdit>(form, "FieldLeft"), Find<TsKdDecimalSpinEdit>(form, "FieldRight"), Find<TsKdDecimalSpinEdit>(form, "FieldOffset")})
            EXPECT_EQ(field->width(), field->maximumWidth()) << language << " " << field->objectName().toStdString();
        const QLabel *units[] = {form.findChild<QLabel *>(QStringLiteral("FieldTopUnit")),
                                 form.findChild<QLabel *>(QStringLiteral("FieldLeftUnit"))};
        const QLabel *next[] = {Find<QLabel>(form, "LabelBottom"), Find<QLabel>(form, "LabelRight")};
        for (int i = 0; i < 2; ++i) {
            ASSERT_NE(units[i], nullptr);
            EXPECT_GE(next[i]->x() - (units[i]->x() + units[i]->fontMetrics().horizontalAdvance(units[i]->text())), 12)
                << language << " " << next[i]->objectName().toStdString();
        }
        EXPECT_GE(Find<QFrame>(form, "SettingsPanel")->width(), 319) << language;
        EXPECT_EQ(Find<QWidget>(form, "ButtonsPanel")->width(), Find<QFrame>(form, "SettingsPanel")->width()) << language;
    }
}

} // namespace
