#pragma once

#include "platform/ShellServices.h"

#include <QDBusConnection>

class QUrl;

// Shell services of freedesktop.org desktops: the default application through
// QDesktopServices (xdg-open and friends), the file manager through the D-Bus interface
// org.freedesktop.FileManager1 that GNOME, KDE, Xfce and others implement.
class TFreedesktopShellServices : public TShellServices
{
public:
    void OpenFile(const QString &FileName) override;
    bool RevealFile(const QString &FileName) override;

    // How long a file manager may take to answer (it may have to be started first).
    static constexpr int ShowItemsTimeoutMs = 5000;

protected:
    // The session bus; a test may hand over a private one.
    virtual QDBusConnection Bus();
    // Hands Url to the desktop's default handler for it.
    virtual bool OpenUrl(const QUrl &Url);
    // Calls ShowItems with the file's URI; false when no session bus is there or the call failed.
    virtual bool ShowItems(const QUrl &File);
};
