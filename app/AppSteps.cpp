#include "app/AppSteps.h"

#include "app/PictureChooser.h"
#include "app/SingleInstanceCheck.h"
#include "imaging/OrvoImageUtils.h"
#include "layout/ContactSheet.h"
#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "localization/QtTranslations.h"
#include "print_dialog/DlgPrint.h"
#include "support/Logs.h"
#include "support/OrvoFilesUtils.h"

#include <QApplication>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>

const std::vector<TModuleSteps> &ModuleSteps()
{
    static const std::vector<TModuleSteps> steps = {
        {"IniLang", IniLangInitialization, IniLangFinalization},
        {"OrvoLocalization", OrvoLocalizationInitialization, OrvoLocalizationFinalization},
        {"Logs", LogsInitialization, LogsFinalization},
        {"OrvoImageUtils", OrvoImageUtilsInitialization, OrvoImageUtilsFinalization},
        {"OrvoFilesUtils", OrvoFilesUtilsInitialization, OrvoFilesUtilsFinalization},
        {"DlgPrint", DlgPrintInitialization, DlgPrintFinalization},
    };
    return steps;
}

void RunStartupSteps()
{
    for (const TModuleSteps &steps : ModuleSteps())
        steps.Initialization();
}

void RunShutdownSteps()
{
    const std::vector<TModuleSteps> &steps = ModuleSteps();
    for (auto it = steps.rbegin(); it != steps.rend(); ++it)
        it->Finalization();
}

namespace {

const QString OpenOption = QStringLiteral("--open");

// The files of --open (the arguments after it), absolute; Invalid for a name it cannot take.
THostCommandLine ReadOpenFiles(const QStringList &Files)
{
    THostCommandLine result;
    result.Command = THostCommand::Open;
    const auto refuse = [&result](const QString &Why) {
        result.Command = THostCommand::Invalid;
        result.Arguments.clear();
        result.Error = Why;
        return result;
    };
    bool namesOnly = false;
    for (const QString &file : Files) {
        if (!namesOnly && file == QLatin1String("--")) {
            namesOnly = true;
            continue;
        }
        if (file.isEmpty())
            return refuse(QStringLiteral("--open: an empty file name"));
        if (!namesOnly && file.startsWith(QLatin1Char('-')))
            return refuse(QStringLiteral("--open: unknown option \"%1\" (a file named so follows --)").arg(file));
        const QString absolute = QFileInfo(file).absoluteFilePath();
        if (QFile::encodeName(absolute).size() > MaxOpenFileNameBytes)
            return refuse(QStringLiteral("--open: a file name longer than %1 bytes").arg(MaxOpenFileNameBytes));
        result.Arguments << absolute;
    }
    return result;
}

} // namespace

THostCommandLine ReadHostCommandLine(const QStringList &Arguments)
{
    THostCommandLine result;
    result.Arguments = Arguments;
    if (Arguments.isEmpty())
        return result;
    const QString &first = Arguments.constFirst();
    if (first == QLatin1String("-h") || first == QLatin1String("--help"))
        result.Command = THostCommand::Help;
    else if (first == QLatin1String("--version"))
        result.Command = THostCommand::Version;
    else if (first == OpenOption)
        return ReadOpenFiles(Arguments.mid(1));
    else if (first == QLatin1String("--"))
        result.Arguments.removeFirst();
    if (result.Command != THostCommand::Run)
        result.Arguments.clear();
    return result;
}

QStringList THostCommandLine::DialogArguments() const
{
    if (Command != THostCommand::Open)
        return Arguments;
    // Without files (the menu's start through the desktop entry) the chooser asks, as for a
    // start without arguments.
    if (Arguments.isEmpty())
        return {};
    return QStringList{OpenOption} + Arguments;
}

QString HostUsage()
{
    return QStringLiteral(
        "Usage: orvoprint [PICTURE [DELETE-REQUEST [PRODUCT]]]\n"
        "       orvoprint -- PICTURE [DELETE-REQUEST [PRODUCT]]\n"
        "       orvoprint --open [--] FILE...\n"
        "       orvoprint --help | --version\n"
        "\n"
        "Opens the print dialog for PICTURE: copies of it laid out on sheets of paper, printed\n"
        "or saved as PDF, TIFF, PNG or JPEG.\n"
        "\n"
        "  PICTURE         the picture file; without any argument a chooser asks for it, and a\n"
        "                  blank one ends the program at once\n"
        "  DELETE-REQUEST  a text holding OrvoPrintDel: the picture is deleted when the dialog\n"
        "                  closes (\"\" asks for nothing)\n"
        "  PRODUCT         the host product whose settings the dialog uses (default Bramblo3D)\n"
        "  --              the next argument is the picture, even when it starts with a dash\n"
        "  --open FILE...  the dialog with every FILE in one job (the desktop's \"Open with\" of\n"
        "                  several pictures); a running dialog adds them to its job; after\n"
        "                  --open, -- lets files named like options follow\n"
        "  -h, --help      show this help\n"
        "  --version       show the version\n"
        "\n"
        "One dialog runs per user and desktop session: a second start brings it to the front,\n"
        "where it loads its own picture again, and ends; its arguments are not passed on,\n"
        "except the files of --open, which the running dialog adds.\n"
        "The exit status is 0 however the run ends; 2 for a command line it cannot read.\n"
        "Layouts without a window: orvoprint-export --help.\n");
}

QString HostVersion()
{
    return QStringLiteral("orvoprint " ORVO_VERSION "\n");
}

void UseInterfaceLanguageInSheets()
{
    SetDefaultContactSheetPageText(CAPTION_CONTACT_SHEET_PAGE);
}

void PrepareApplication()
{
    QCoreApplication::setApplicationName(QStringLiteral("orvoprint"));
    QCoreApplication::setOrganizationName(QStringLiteral("Orvo Software"));
    // The desktop entry's name: a Wayland desktop matches windows to it (their application id) for
    // the icon and name it shows, and for the activation tokens its launcher hands out.
    QGuiApplication::setDesktopFileName(QStringLiteral("com.orvosoftware.orvoprint"));
    QApplication::setStyle(QStringLiteral("Fusion"));
}

bool HasDisplay()
{
    const QString platform = QGuiApplication::platformName();
    return !platform.isEmpty() && platform != QLatin1String("offscreen") && platform != QLatin1String("minimal");
}

bool ChoosePictureWhenNoneGiven(QStringList &Arguments, bool Display)
{
    if (!Arguments.isEmpty())
        return true;
    if (!Display)
        return false;
    WriteLog(QStringLiteral("ChoosePicture - Start"));
    const QString picture = ChoosePicture();
    WriteLog(picture.isEmpty() ? QStringLiteral("ChoosePicture - Cancelled")
                               : QStringLiteral("ChoosePicture - ") + picture);
    if (picture.isEmpty())
        return false;
    Arguments = QStringList{picture};
    return true;
}

int RunMainBlock(const THostCommandLine &Line)
{
    // Qt's own texts (message box buttons, the save and page set-up dialogs) in the language the
    // start-up steps chose; English when Qt has no catalogue for it.
    InstallQtTranslations(LangCode);
    UseInterfaceLanguageInSheets();
    std::unique_ptr<TSingleInstance> instance = TSingleInstance::ForThisSession();
    instance->SetActivationToken(ActivationTokenOfThisStart());
    if (Line.Command == THostCommand::Open)
        instance->SetOpenFiles(Line.Arguments);
    if (SingleInstanceCheck(*instance) == TInstanceAttempt::HandedOver)
        return 0;

    // Started from the menu: the user picks the picture first. Here, after the check, so that a
    // second start from the menu brings the running window forward instead.
    QStringList arguments = Line.DialogArguments();
    if (!ChoosePictureWhenNoneGiven(arguments, HasDisplay()))
        return 0;

    // The dialog reads the command line while it is created; it goes before the shut-down steps run.
    TFormPrint formPrint(nullptr, arguments);
    if (formPrint.ShouldQuit())
        return 0;
    // The token comes before the request to come forward, whose activation spends it.
    QObject::connect(instance.get(), &TSingleInstance::ActivationTokenReceived, &formPrint, &OfferActivationToken);
    QObject::connect(instance.get(), &TSingleInstance::RestoreRequested, &formPrint, &TFormPrint::RestoreFromHandOver);
    QObject::connect(instance.get(), &TSingleInstance::HandOverRequested, &formPrint, &TFormPrint::HandOver);
    // A later `--open` start's files join this dialog's job.
    QObject::connect(instance.get(), &TSingleInstance::OpenRequested, &formPrint, &TFormPrint::AddPictures);
    // Print, save and cancel close the dialog; that ends the message loop.
    QObject::connect(&formPrint, &QDialog::finished, qApp, &QCoreApplication::quit, Qt::QueuedConnection);
    formPrint.show();
    // Shown and active, as a main window starts; its first activation loads the picture.
    formPrint.activateWindow();
    PublishMainWindow(*instance, formPrint);
    QApplication::exec();
    instance->Unpublish();
    return 0;
}
