// The modules' start-up steps run in their fixed order and their shut-down steps in reverse;
// this checks what that order means for a run.
#include "app/AppSteps.h"
#include "platform/ProductIdentity.h"
#include "print_dialog/DlgPrint.h"
#include "support/OrvoAppDataUtils.h"
#include "imaging/OrvoImageUtils.h"
#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "platform/SettingsStore.h"
#include "platform/UserFolders.h"
#include "support/Logs.h"
#include "support/OrvoFilesUtils.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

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
