/*
 * Works out per-user and program folders: a base data folder from XDG_DATA_HOME or HOME, the
 * product's folder under it (created on request), and the executable folder, which a process-wide
 * override can replace. DataFolder prefers an installed share/orvoprint tree found from the
 * executable folder. Non-empty results, except AppDataBaseFolder's, end with '/'.
 */
#include "platform/UserFolders.h"

#include "platform/ProductIdentity.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace {

// The override lives in a function-local static; an empty string means none is set.
QString &ExecutableFolderOverride()
{
    static QString folder;
    return folder;
}

QString WithSeparator(const QString &folder)
{
    // Adds '/' only when missing: "/a" becomes "/a/", "/a/" stays, so joined parts never double
    // it.
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

} // namespace

QString AppDataBaseFolder()
{
    const QString xdg = qEnvironmentVariable("XDG_DATA_HOME");
    // A relative XDG_DATA_HOME is ignored and HOME is used instead.
    if (!xdg.isEmpty() && QDir::isAbsolutePath(xdg))
        return QDir::cleanPath(xdg);
    const QString home = qEnvironmentVariable("HOME");
    if (home.isEmpty() || !QDir::isAbsolutePath(home))
        return QString();
    return QDir::cleanPath(home + QStringLiteral("/.local/share"));
}

QString ProductDataFolder()
{
    const QString base = AppDataBaseFolder();
    if (base.isEmpty())
        return QString();
    return WithSeparator(WithSeparator(base) + WithSeparator(CompanyName) + ProductFolderName(ProductName));
}

QString GetUserDataFolder()
{
    const QString folder = ProductDataFolder();
    if (folder.isEmpty())
        return QString();
    // An existing folder is kept; mkpath also creates missing parents, and its failure gives an
    // empty result.
    if (!QFileInfo(folder).isDir() && !QDir().mkpath(folder))
        return QString();
    return folder;
}

QString ExecutableFolder()
{
    const QString &override = ExecutableFolderOverride();
    if (!override.isEmpty())
        return WithSeparator(override);
    return WithSeparator(QCoreApplication::applicationDirPath());
}

void SetExecutableFolder(const QString &Folder)
{
    ExecutableFolderOverride() = Folder;
}

QString DataFolder()
{
    const QString executable = ExecutableFolder();
    // A relative folder (no application object yet) would make "../share" hang on the current one.
    if (!QDir::isAbsolutePath(executable))
        return executable;
    // From "/usr/bin/", cleanPath turns "/usr/bin/../share/orvoprint" into "/usr/share/orvoprint",
    // then '/' is added.
    const QString installed = QDir::cleanPath(executable + QStringLiteral("../share/orvoprint")) + QLatin1Char('/');
    if (QFileInfo(installed + QStringLiteral("Resources")).isDir() || QFileInfo(installed + QStringLiteral("Lang")).isDir())
        return installed;
    return executable;
}
