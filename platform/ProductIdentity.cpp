/*
 * Keeps the company and product names that choose the per-user settings key, opens that key
 * through a registry accessor, and turns a product name into one folder name.
 */
#include "platform/ProductIdentity.h"

#include "platform/SettingsStore.h"

QString DefaultCompanyName()
{
    return QStringLiteral("Orvo Software");
}

QString DefaultProductName()
{
    return QStringLiteral("Bramblo3D");
}

QString CompanyName = DefaultCompanyName();
QString ProductName = DefaultProductName();

bool OpenSettingsKey(TRegistry *Registry)
{
    if (!Registry)
        return false;
    try {
        Registry->SetRootKey(TRegistry::HKEY_CURRENT_USER);
        return Registry->OpenKey(QStringLiteral("\\Software\\") + CompanyName + QLatin1Char('\\') + ProductName,
                                 true);
    } catch (...) {
        return false;
    }
}

QString ProductFolderName(const QString &Product)
{
    QString name = Product;
    name.replace(QLatin1Char('/'), QLatin1Char('_'));
    // An embedded NUL becomes "_" as well, so "a\0b" gives "a_b".
    name.replace(QChar(0), QLatin1Char('_'));
    // Only a whole name of dots is filled. ".." gives "__", while "a.." stays unchanged.
    if (name == QLatin1String(".") || name == QLatin1String(".."))
        name.fill(QLatin1Char('_'));
    return name;
}
