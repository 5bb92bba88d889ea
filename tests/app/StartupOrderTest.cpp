// The modules' start-up steps run in their fixed order and their shut-down steps in reverse;
// this checks what that order means for a run, and what a start without a picture does.
#include "app/AppSteps.h"
#include "app/PictureChooser.h"
#include "platform/ProductIdentity.h"
#include "print_dialog/DlgPrint.h"
#include "support/OrvoAppDataUtils.h"
#include "imaging/OrvoImageUtils.h"
#include "layout/ContactSheet.h"
#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "platform/SettingsStore.h"
#include "platform/UserFolders.h"
#include "support/Logs.h"
#include "support/OrvoFilesUtils.h"

#include "TestHelpers.h"
#include "TestPaths.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTemporaryDir>

#include <deque>
#include <vector>

namespace {

void WriteFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << qPrintable(path);
    f.write(bytes);
}

QStringList LogLines(const QString &dataHome, const QString &product)
{
    QFile f(dataHome + QStringLiteral("/Orvo Software/") + product + QStringLiteral("/_log_")
            + FormatLogDate(QDate::currentDate()) + QStringLiteral(".txt"));
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QStringList lines = QString::fromUtf8(f.readAll()).split(QStringLiteral("\r\n"));
    lines.removeAll(QString());
    for (QString &line : lines)
        line = line.section(QStringLiteral("_:"), 1);
    return lines;
}

TEST(StartupOrder, ModulesInTheirOrder)
{
    QStringList modules;
    for (const TModuleSteps &steps : ModuleSteps())
        modules << QLatin1String(steps.Module);
    EXPECT_EQ(modules, (QStringList{QStringLiteral("IniLang"), QStringLiteral("OrvoLocalization"), QStringLiteral("Logs"),
                                    QStringLiteral("OrvoImageUtils"), QStringLiteral("OrvoFilesUtils"),
                                    QStringLiteral("DlgPrint")}));
}

TEST(StartupOrder, StepsAndTheirEffectsOverARun)
{
    QTemporaryDir exe, config, data;
    ASSERT_TRUE(exe.isValid() && config.isValid() && data.isValid());
    const QByteArray savedConfig = qgetenv("XDG_CONFIG_HOME"), savedData = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_CONFIG_HOME", config.path().toUtf8());
    qputenv("XDG_DATA_HOME", data.path().toUtf8());
    SetExecutableFolder(exe.path());

    WriteFile(exe.path() + QStringLiteral("/Lang/English.ini"), "[VERSION215]\nCAPTION_OF=of\nCAPTION_SAVING=Saving\n");
    WriteFile(exe.path() + QStringLiteral("/Lang/German.ini"), "[VERSION215]\nCAPTION_OF=von\n");
    QFile font(QStringLiteral("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"));
    ASSERT_TRUE(font.open(QIODevice::ReadOnly)) << "scripts/install-deps installs fonts-dejavu-core";
    WriteFile(exe.path() + QStringLiteral("/Resources/Fonts/Sans.ttf"), font.readAll());
    {
        // The host product's switches live under the default product's key.
        TRegistry reg;
        ASSERT_TRUE(reg.OpenKey(QStringLiteral("\\Software\\Orvo Software\\Bramblo3D"), true));
        ASSERT_TRUE(reg.WriteString(QStringLiteral("Language"), QStringLiteral("German")));
        ASSERT_TRUE(reg.WriteString(QStringLiteral("WriteLogDll"), QString()));
    }

    // Start-up, in order.
    RunStartupSteps();
    EXPECT_EQ(LangCode, 2);
    EXPECT_EQ(CAPTION_OF, QStringLiteral("von"));
    EXPECT_EQ(CAPTION_SAVING, QStringLiteral("Saving"));
    EXPECT_TRUE(LogEnabled);
    EXPECT_EQ(RegisteredPrivateFonts().size(), 1);
    // The picture module starts after the log, so its marks are the first lines after the log's own;
    // the print dialog module comes last.
    EXPECT_EQ(LogLines(data.path(), QStringLiteral("Bramblo3D")),
              (QStringList{QStringLiteral("Initialization Logs"), QStringLiteral("OrvoImageUtils - initS"),
                           QStringLiteral("OrvoImageUtils - initE"), QStringLiteral("DlgPrint - initS"),
                           QStringLiteral("DlgPrint - initE")}));
    // The data folder is the default product's: the command line has not been read yet.
    ASSERT_NE(AppDataManager, nullptr);
    EXPECT_EQ(AppDataManager->AppDirectory, data.path() + QStringLiteral("/Orvo Software/Bramblo3D/"));

    // The command line names another product while the dialog is created: the language and
    // the log switch stay those of the default product, the log lines move to the new one.
    ProductName = QStringLiteral("Host Two");
    EXPECT_EQ(LangCode, 2);

    // Shut-down, in reverse: the print dialog module first, while the log still works.
    RunShutdownSteps();
    EXPECT_EQ(LogLines(data.path(), QStringLiteral("Host Two")),
              (QStringList{QStringLiteral("DlgPrint - finS"), QStringLiteral("DlgPrint - finE"),
                           QStringLiteral("OrvoImageUtils - finS"), QStringLiteral("OrvoImageUtils - finE")}));
    EXPECT_EQ(AppDataManager, nullptr);
    EXPECT_TRUE(RegisteredPrivateFonts().isEmpty());
    EXPECT_TRUE(CAPTION_OF.isEmpty());
    EXPECT_TRUE(ProductName.isEmpty());
    IniLangFinalization();
    EXPECT_TRUE(LangFileName.isEmpty());
    EXPECT_EQ(CurrentLangFile(), nullptr);

    LogEnabled = false;
    CompanyName = DefaultCompanyName();
    ProductName = DefaultProductName();
    LoadDefaultInterfaceStrings();
    SetExecutableFolder(QString());
    qputenv("XDG_CONFIG_HOME", savedConfig);
    qputenv("XDG_DATA_HOME", savedData);
}

} // namespace

namespace {

// Only a first argument of -h, --help or --version asks for a text instead of the dialog; "--"
// first lets a picture named like an option through; the host's positional line is untouched.
TEST(HostCommandLine, OptionsOnlyFirstAndTheRestAsGiven)
{
    const QString help = QStringLiteral("--help"), version = QStringLiteral("--version"), dash = QStringLiteral("--");
    const QString picture = QStringLiteral("/tmp/IMG 1.jpg"), del = QStringLiteral("OrvoPrintDel");
    struct Row
    {
        QStringList Arguments;
        THostCommand Command;
        QStringList Positional;
    };
    const std::vector<Row> rows = {
        {{}, THostCommand::Run, {}},
        {{picture, del, QStringLiteral(" X ")}, THostCommand::Run, {picture, del, QStringLiteral(" X ")}},
        {{help}, THostCommand::Help, {}},
        {{QStringLiteral("-h")}, THostCommand::Help, {}},
        {{help, picture}, THostCommand::Help, {}},
        {{version}, THostCommand::Version, {}},
        {{dash, help}, THostCommand::Run, {help}},
        {{dash, version, del}, THostCommand::Run, {version, del}},
        {{dash}, THostCommand::Run, {}},
        {{dash, dash}, THostCommand::Run, {dash}},
        // Options are recognised only in first place: later arguments belong to the host.
        {{picture, help}, THostCommand::Run, {picture, help}},
        {{picture, QString(), version}, THostCommand::Run, {picture, QString(), version}},
        {{QString()}, THostCommand::Run, {QString()}},
        {{QStringLiteral("-help")}, THostCommand::Run, {QStringLiteral("-help")}},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(qPrintable(r.Arguments.join(QLatin1Char('|'))));
        const THostCommandLine line = ReadHostCommandLine(r.Arguments);
        EXPECT_EQ(int(line.Command), int(r.Command));
        EXPECT_EQ(line.Arguments, r.Positional);
        if (r.Command == THostCommand::Run) {
            EXPECT_EQ(line.DialogArguments(), r.Positional);
        }
    }
}

// --open first: every later argument is a file, made absolute against the current folder, and
// the dialog gets them after --open; a bad name is refused before anything starts.
TEST(HostCommandLine, OpenTakesFilesAndMakesThemAbsolute)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString before = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(dir.path()));
    const QString here = QDir::currentPath();
    const QString open = QStringLiteral("--open"), dash = QStringLiteral("--");
    const QString longName(5000, QLatin1Char('x'));
    struct Row
    {
        QStringList Arguments;
        THostCommand Command;
        QStringList Files; // for Open
        const char *Error; // part of the message, for Invalid
    };
    const std::vector<Row> rows = {
        {{open, QStringLiteral("/photos/a.jpg"), QStringLiteral("b c.jpg"), QStringLiteral("sub/d.heic")},
         THostCommand::Open,
         {QStringLiteral("/photos/a.jpg"), here + QStringLiteral("/b c.jpg"), here + QStringLiteral("/sub/d.heic")},
         ""},
        {{open, QStringLiteral("./e.jpg"), QStringLiteral("sub/../f.jpg")}, THostCommand::Open,
         {here + QStringLiteral("/e.jpg"), here + QStringLiteral("/f.jpg")}, ""},
        // From the menu the desktop entry's %F gives nothing: the chooser asks, as without arguments.
        {{open}, THostCommand::Open, {}, ""},
        {{open, dash, QStringLiteral("-a.jpg"), dash, open}, THostCommand::Open,
         {here + QStringLiteral("/-a.jpg"), here + QStringLiteral("/--"), here + QStringLiteral("/--open")}, ""},
        {{open, QStringLiteral("-a.jpg")}, THostCommand::Invalid, {}, "unknown option \"-a.jpg\""},
        {{open, QStringLiteral("/a.jpg"), QStringLiteral("--help")}, THostCommand::Invalid, {}, "unknown option \"--help\""},
        {{open, QStringLiteral("/a.jpg"), QString()}, THostCommand::Invalid, {}, "empty file name"},
        {{open, longName}, THostCommand::Invalid, {}, "longer than 4096 bytes"},
        // Not first, or after "--": the host's picture, as before.
        {{dash, open, QStringLiteral("a.jpg")}, THostCommand::Run, {open, QStringLiteral("a.jpg")}, ""},
        {{QStringLiteral("a.jpg"), open, QStringLiteral("b.jpg")}, THostCommand::Run,
         {QStringLiteral("a.jpg"), open, QStringLiteral("b.jpg")}, ""},
        {{QStringLiteral("--open=a.jpg")}, THostCommand::Run, {QStringLiteral("--open=a.jpg")}, ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(qPrintable(r.Arguments.join(QLatin1Char('|')).left(200)));
        const THostCommandLine line = ReadHostCommandLine(r.Arguments);
        EXPECT_EQ(int(line.Command), int(r.Command));
        if (r.Command == THostCommand::Invalid) {
            EXPECT_TRUE(line.Arguments.isEmpty());
            EXPECT_TRUE(line.Error.contains(QLatin1String(r.Error))) << qPrintable(line.Error);
            EXPECT_TRUE(line.DialogArguments().isEmpty());
            continue;
        }
        EXPECT_EQ(line.Arguments, r.Files);
        EXPECT_EQ(line.DialogArguments(), r.Command == THostCommand::Open && !r.Files.isEmpty() ? QStringList{open} + r.Files
                                                                                                : r.Files);
    }
    QDir::setCurrent(before);
}

// The dialog's index sheets head their pages in the interface language; until a program sets
// it (the export command never does) the header is English.
TEST(SheetLanguage, TheDialogsIndexSheetHeaderSpeaksTheInterfaceLanguage)
{
    EXPECT_EQ(TContactSheetChoice().PageText, QStringLiteral("Page %1 of %2"));
    TLanguageFolder noFiles;
    const struct
    {
        int Language; // -1: no language file, the built-in texts
        const char *Header;
    } rows[] = {
        {-1, "Страница 3 из 7"}, {0, "Page 3 of 7"}, {1, "Page 3 sur 7"}, {2, "Seite 3 von 7"},
        {3, "Pagina 3 di 7"},    {5, "Страница 3 из 7"},
    };
    for (const auto &r : rows) {
        SCOPED_TRACE(r.Language);
        SetExecutableFolder(r.Language < 0 ? noFiles.Path() : TestPaths::RuntimeBin());
        LoadDefaultInterfaceStrings();
        ReloadInterfaceStrings(r.Language < 0 ? 0 : r.Language);
        ASSERT_EQ(LangCode, r.Language);
        UseInterfaceLanguageInSheets();
        EXPECT_EQ(TContactSheetChoice().PageText.arg(3).arg(7), QString::fromUtf8(r.Header));
    }
    IniLangFinalization();
    LoadDefaultInterfaceStrings();
    SetExecutableFolder(QString());
    SetDefaultContactSheetPageText(QStringLiteral("Page %1 of %2"));
}

// A start with no argument at all (from the desktop's menu) asks for the picture when there is a
// display; every other start goes on with its arguments as they are.
TEST(StartWithoutPicture, TheChooserAsksOnlyWhenNothingWasGiven)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString picture = dir.filePath(QStringLiteral("photo.jpg"));
    struct Row
    {
        const char *How;
        QStringList Arguments;
        bool Display;
        std::deque<QString> Answers;
        bool GoesOn;
        QStringList After;
        size_t Shown;
    };
    const std::vector<Row> rows = {
        {"chosen", {}, true, {picture}, true, {picture}, 1},
        {"cancelled", {}, true, {QString()}, false, {}, 1},
        {"no display", {}, false, {picture}, false, {}, 0},
        {"blank from a host", {QString()}, true, {picture}, true, {QString()}, 0},
        {"blanks from a host", {QStringLiteral("  ")}, true, {picture}, true, {QStringLiteral("  ")}, 0},
        {"a picture", {picture, QStringLiteral("OrvoPrintDel")}, true, {QString()}, true,
         {picture, QStringLiteral("OrvoPrintDel")}, 0},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.How);
        SetPictureChooserAnswers(r.Answers);
        QStringList arguments = r.Arguments;
        EXPECT_EQ(ChoosePictureWhenNoneGiven(arguments, r.Display), r.GoesOn);
        if (r.GoesOn) {
            EXPECT_EQ(arguments, r.After);
        }
        EXPECT_EQ(ShownPictureChoosers().size(), r.Shown);
    }
    ClearPictureChooserAnswers();
    // The tests run on Qt's offscreen platform: nobody would see a chooser.
    EXPECT_FALSE(HasDisplay());
}

// The chooser speaks the interface language, opens in the pictures folder (else the home
// folder) and offers what the loader reads: every test picture the loader knows, and every
// picture type the desktop entry says the program opens.
TEST(StartWithoutPicture, TheChooserOffersThePicturesTheLoaderReads)
{
    struct Row
    {
        int Language; // -1: no language file
        const char *Caption;
        const char *Pictures;
        const char *All;
    };
    TLanguageFolder noFiles;
    const Row rows[] = {
        {-1, "Выберите изображение для печати", "Изображения", "Все файлы"},
        {0, "Choose a picture to print", "Pictures", "All files"},
        {2, "Bild zum Drucken auswählen", "Bilder", "Alle Dateien"},
    };
    QStringList patterns;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.Language);
        SetExecutableFolder(r.Language < 0 ? noFiles.Path() : TestPaths::RuntimeBin());
        LoadLanguage(r.Language < 0 ? 0 : r.Language);
        ASSERT_EQ(LangCode, r.Language);
        SetPictureChooserAnswers({QString()});
        EXPECT_TRUE(ChoosePicture().isEmpty());
        ASSERT_EQ(ShownPictureChoosers().size(), 1u);
        const TShownPictureChooser shown = ShownPictureChoosers()[0];
        EXPECT_EQ(shown.Caption, QString::fromUtf8(r.Caption));
        ASSERT_EQ(shown.NameFilters.size(), 2);
        const QString prefix = QString::fromUtf8(r.Pictures) + QStringLiteral(" (");
        ASSERT_TRUE(shown.NameFilters[0].startsWith(prefix)) << shown.NameFilters[0].toStdString();
        EXPECT_EQ(shown.NameFilters[1], QString::fromUtf8(r.All) + QStringLiteral(" (*)"));
        patterns = shown.NameFilters[0].mid(prefix.size()).chopped(1).split(QLatin1Char(' '));
        const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
        EXPECT_EQ(shown.Folder, QFileInfo(pictures).isDir() ? pictures : QDir::homePath());
    }
    ClearPictureChooserAnswers();
    IniLangFinalization();
    SetExecutableFolder(QString());

    const auto offered = [&](const QString &FileName) {
        for (const QString &p : patterns)
            if (QDir::match(p, FileName))
                return true;
        return false;
    };
    int pictures = 0;
    QDirIterator it(TestPaths::Shared(QString()), QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        if (!UprightPictureFileSize(file).isValid())
            continue;
        ++pictures;
        EXPECT_TRUE(offered(QFileInfo(file).fileName())) << file.toStdString();
    }
    EXPECT_GT(pictures, 30);

    QFile desktop(QStringLiteral(ORVO_SOURCE_DIR "/packaging/com.orvosoftware.orvoprint.desktop"));
    ASSERT_TRUE(desktop.open(QIODevice::ReadOnly));
    QStringList types;
    for (const QByteArray &line : desktop.readAll().split('\n'))
        if (line.startsWith("MimeType="))
            types = QString::fromUtf8(line.mid(9)).split(QLatin1Char(';'), Qt::SkipEmptyParts);
    ASSERT_GT(types.size(), 20);
    const QMimeDatabase mime;
    for (const QString &type : types) {
        const QStringList globs = mime.mimeTypeForName(type).globPatterns();
        if (globs.isEmpty())
            continue; // unknown to this system's MIME database
        bool any = false;
        for (const QString &glob : globs)
            any = any || patterns.contains(glob.toLower());
        EXPECT_TRUE(any) << type.toStdString() << ": " << globs.join(QLatin1Char(' ')).toStdString() << " not in "
                         << patterns.join(QLatin1Char(' ')).toStdString();
    }
}

} // namespace
