/*
 * Keeps the services that SetShellServices installed and uses the desktop's own while none is set.
 */
#include "platform/ShellServices.h"

namespace {

TShellServices *CurrentServices = nullptr;

} // namespace

TShellServices &ShellServices()
{
    return CurrentServices ? *CurrentServices : DesktopShellServices();
}

void SetShellServices(TShellServices *Services)
{
    CurrentServices = Services;
}
