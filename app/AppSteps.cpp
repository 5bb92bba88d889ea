#include "app/AppSteps.h"

#include "app/PictureChooser.h"
#include "app/SingleInstanceCheck.h"
#include "imaging/OrvoImageUtils.h"
#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "localization/QtTranslations.h"
#include "print_dialog/DlgPrint.h"
#include "support/Logs.h"
#include "support/OrvoFilesUtils.h"

#include <QApplication>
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
    else if (first == QLatin1String("--"))
        result.Arguments.removeFirst();
    if (result.Command != THostCommand::Run)
        result.Arguments.clear();
    return result;
}

QString HostUsage()
{
    return QStringLiteral(
        "Usage: orvoprint [PICTURE [DELETE-REQUEST [PRODUCT]]]\n"
        "       orvoprint -- PICTURE [DELETE-REQUEST [PRODUCT]]\n"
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
        "  -h, --help      show this help\n"
        "  --version       show the version\n"
        "\n"
        "One dialog runs per user and desktop session: a second start brings it to the front,\n"
        "where it loads its own picture again, and ends; its arguments are not passed on.\n"
        "The exit status is 0 however the run ends.\n"
        "Layouts without a window: orvoprint-export --help.\n");
}

QString HostVersion()
{
    return QStringLiteral("orvoprint " ORVO_VERSION "\n");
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

int RunMainBlock(const QStringList &Arguments)
{
    // Qt's own texts (message box buttons, the save and page set-up dialogs) in the language the
    // start-up steps chose; English when Qt has no catalogue for it.
    InstallQtTranslations(LangCode);
    std::unique_ptr<TSingleInstance> instance = TSingleInstance::ForThisSession();
    instance->SetActivationToken(ActivationTokenOfThisStart());
    if (SingleInstanceCheck(*instance) == TInstanceAttempt::HandedOver)
        return 0;

    // Started from the menu: the user picks the picture first. Here, after the check, so that a
    // second start from the menu brings the running window forward instead.
    QStringList arguments = Arguments;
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
