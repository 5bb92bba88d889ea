// orvoprint PICTURE [DELETE-REQUEST] [PRODUCT]: the print dialog for one picture.
#include "app/AppSteps.h"

#include <QApplication>

int main(int argc, char **argv)
{
    QApplication application(argc, argv);
    PrepareApplication();
    RunStartupSteps();
    const int exitCode = RunMainBlock(QApplication::arguments().mid(1));
    RunShutdownSteps();
    return exitCode;
}
