#pragma once

#include <QString>

// What the desktop shell does for us with a file we have written: open it in the application the
// user's desktop associates with its type, or show it in the file manager. Paths are handed over
// as URLs or arguments, never as part of a shell command line.
class TShellServices
{
public:
    virtual ~TShellServices() = default;

    // Opens FileName with the desktop's default application for its type. Failures are not
    // reported: the desktop tells the user itself when nothing can open the file.
    virtual void OpenFile(const QString &FileName) = 0;
    // Shows the folder of FileName in the file manager with the file selected; when no file
    // manager takes the request, opens the folder instead. False when neither could be asked
    // for (no file manager, nothing to open folders with): the caller tells the user.
    virtual bool RevealFile(const QString &FileName) = 0;
};

// The services in use: the desktop's own unless a test or a host set others.
TShellServices &ShellServices();
// The desktop's own services; each platform's implementation file defines it.
TShellServices &DesktopShellServices();
// Services is not owned and must outlive its use; nullptr goes back to the desktop's own.
void SetShellServices(TShellServices *Services);
