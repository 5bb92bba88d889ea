// A language file as any translator may leave it: loaded as the program loads it at start (the
// interface strings of "VERSION215" read over their built-in texts), then every key of every
// section read as an interface string and as a window's text (PrepareLangText), the way window
// translation reads them.
#include "FuzzSupport.h"

#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "support/IniFile.h"

#include <QDir>

namespace {

bool Stripped(const QString &Text)
{
    return Text.isEmpty() || (Text.front().unicode() > 0x20 && Text.back().unicode() > 0x20);
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv)
{
    FuzzInitialize(Argc, Argv);
    QDir().mkpath(FuzzFolder() + QStringLiteral("/bin/Lang"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    WriteFuzzFile(FuzzFolder() + QStringLiteral("/bin/Lang/English.ini"), Data, Size);
    LoadDefaultInterfaceStrings();
    ReloadInterfaceStrings(0);
    FUZZ_CHECK(LangCode == 0, LangFileName);
    // Every interface string is its built-in text or a translation: never empty.
    for (const QString *text : {&CAPTION_OF, &CAPTION_PRINT_PAGES, &CAPTION_WND_SEARCH_FOR_CLOSE, &CAPTION_FILES_4})
        FUZZ_CHECK(!text->isEmpty() && Stripped(*text), FuzzEscaped(*text));

    const TIniFile *file = CurrentLangFile();
    FUZZ_CHECK(file != nullptr, LangFileName);
    const QString fallback = QStringLiteral(" Built-in ||text ");
    for (const QString &section : file->ReadSections()) {
        for (const QString &key : file->ReadSectionKeys(section)) {
            const QString text = ReadLangString(section, key, fallback);
            FUZZ_CHECK(!text.isEmpty() && Stripped(text), FuzzEscaped(section) + QLatin1Char('/') + FuzzEscaped(key)
                                                              + QStringLiteral(" = ") + FuzzEscaped(text));
            const QString prepared = PrepareLangText(file->ReadString(section, key, QString()));
            FUZZ_CHECK(!prepared.contains(QLatin1String("||")), FuzzEscaped(prepared));
        }
    }
    return 0;
}
