/*
 * Keeps the process's one language file and reads texts from it. LoadLanguage first clears the
 * current file, name and code, then opens "Lang/" plus the code's file name under the data folder,
 * but only if it is a file and opens for reading. ReadLangString reads from that file and falls
 * back to Default when there is no file or the value comes back empty. IniLangFinalization
 * releases the file at shut-down.
 */
#include "localization/IniLang.h"

#include "platform/UserFolders.h"
#include "support/IniFile.h"

#include <QFile>
#include <QFileInfo>

#include <memory>

QString LangFileName;
int LangCode = -1;

namespace {

// A function-local static, so the file holder is built on first use; LoadLanguage and
// IniLangFinalization reset it.
std::unique_ptr<TIniFile> &LangFile()
{
    static std::unique_ptr<TIniFile> file;
    return file;
}

} // namespace

QString LanguageFileNameOfCode(int Code)
{
    switch (Code) {
    case 1: return QStringLiteral("French.ini");
    case 2: return QStringLiteral("German.ini");
    case 3: return QStringLiteral("Italian.ini");
    case 4: return QStringLiteral("Polish.ini");
    case 5: return QStringLiteral("Russian.ini");
    case 6: return QStringLiteral("Spanish.ini");
    case 7: return QStringLiteral("Dutch.ini");
    case 8: return QStringLiteral("Czech.ini");
    case 9: return QStringLiteral("Portuguese.ini");
    case 999: return QStringLiteral("Custom.ini");
    default: return QStringLiteral("English.ini");
    }
}

void LoadLanguage(int Code)
{
    // Everything is cleared before the new file is tried, so a failed load leaves no file, an
    // empty name and code -1 rather than the previous language.
    LangFile().reset();
    LangFileName.clear();
    LangCode = -1;
    // For example, code 4 gives DataFolder() + "Lang/Polish.ini", and an unknown code such as 42
    // gives English.ini.
    const QString path = DataFolder() + QStringLiteral("Lang/") + LanguageFileNameOfCode(Code);
    if (!QFileInfo(path).isFile())
        return;
    // A file that is there but cannot be read leaves no current file rather than failing the start.
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        return;
    probe.close();
    LangFile() = std::make_unique<TIniFile>(path, TIniValues::AsWritten);
    LangFileName = path;
    LangCode = Code;
}

const TIniFile *CurrentLangFile()
{
    return LangFile().get();
}

QString StripLangText(const QString &Text)
{
    return StripBlanksAndControls(Text);
}

namespace {

QString ReplaceLineBreaks(QString text)
{
    return text.replace(QLatin1String("||"), QLatin1String("\r\n"));
}

} // namespace

QString ReadLangString(const QString &Section, const QString &Key, const QString &Default)
{
    const TIniFile *file = CurrentLangFile();
    if (!file)
        return Default;
    QString result = Default;
    // If reading throws, result keeps Default exactly as given, unstripped.
    try {
        result = StripLangText(ReplaceLineBreaks(file->ReadString(Section, Key, Default)));
        // For example, a value of "  ||  " becomes "\r\n" and then strips to empty, so Default is
        // used instead.
        if (result.isEmpty())
            result = StripLangText(Default);
    } catch (...) {
    }
    return result;
}

QString PrepareLangText(const QString &Text)
{
    // Strips before replacing, the reverse of ReadLangString, so a "||" at either end turns into a
    // line break that stays.
    return ReplaceLineBreaks(StripLangText(Text));
}

void IniLangInitialization()
{
    LangFileName.clear();
}

void IniLangFinalization()
{
    LangFile().reset();
    LangFileName.clear();
}
