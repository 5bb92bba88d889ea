// INI files as any editor may leave them, read both ways the program reads them (the formats
// file's and the language files'), then one value changed and the file written and read again,
// as the formats editor saves: the changed value must read back as set, and every other value
// as it was.
#include "FuzzSupport.h"

#include "support/IniFile.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <QHash>

namespace {

// Every value of the file as a reader finds it: the first of equal sections and keys wins.
QHash<QString, QString> Values(const TIniFile &Ini)
{
    QHash<QString, QString> values;
    for (const QString &section : Ini.ReadSections()) {
        for (const QString &key : Ini.ReadSectionKeys(section)) {
            const QString id = section.toCaseFolded() + QLatin1Char('\n') + key.toCaseFolded();
            if (!values.contains(id))
                values.insert(id, Ini.ReadString(section, key, QStringLiteral("<absent>")));
        }
    }
    return values;
}

// A name the program could write: letters and digits, never empty.
QString PlainName(FuzzedDataProvider &Input)
{
    const std::string raw = Input.ConsumeBytesAsString(Input.ConsumeIntegralInRange(1, 6));
    QString name = QStringLiteral("k");
    for (const char c : raw)
        name += QLatin1Char("abcdefghijklmnopqrstuvwxyzABCDEF0123456789Format"[uchar(c) % 48]);
    return name;
}

// A value as a user may type it into a name field: any characters but line breaks.
QString AnyValue(FuzzedDataProvider &Input)
{
    const std::string raw = Input.ConsumeBytesAsString(Input.ConsumeIntegralInRange(0, 12));
    QString value;
    for (const char c : raw) {
        static const char16_t some[] = u" \t\"'=;[]#\\\u00A0\u00E9\u0424\u3000\uFEFF";
        const uchar b = uchar(c);
        value += b < 0x80 ? (b < 0x20 ? QChar(some[b % (sizeof some / sizeof *some - 1)]) : QChar(char16_t(b))) : QChar(char16_t(0x100 + b));
    }
    return value.remove(QLatin1Char('\r')).remove(QLatin1Char('\n'));
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv)
{
    FuzzInitialize(Argc, Argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QString fileName = FuzzFolder() + QStringLiteral("/File.ini");
    WriteFuzzFile(fileName, Data, Size);

    for (const TIniValues mode : {TIniValues::Unquoted, TIniValues::AsWritten}) {
        const TIniFile ini(fileName, mode);
        for (const QString &section : ini.ReadSections()) {
            FUZZ_CHECK(ini.SectionExists(section), FuzzEscaped(section));
            for (const QString &key : ini.ReadSectionKeys(section)) {
                FUZZ_CHECK(ini.ValueExists(section, key), FuzzEscaped(section) + QLatin1Char('/') + FuzzEscaped(key));
                (void)ini.ReadInteger(section, key, 0);
            }
        }
    }

    // The change comes from the input's first bytes: which section (an existing one or a new
    // name), which key and which value (any text without line breaks, as the program writes).
    FuzzedDataProvider input(Data, Size);
    TIniFile ini(fileName, TIniValues::Unquoted);
    const QHash<QString, QString> before = Values(ini);
    const QStringList sections = ini.ReadSections();
    const bool existing = !sections.isEmpty() && input.ConsumeBool();
    const QString section = existing ? sections[input.ConsumeIntegralInRange<qsizetype>(0, sections.size() - 1)]
                                     : PlainName(input);
    const QString key = PlainName(input);
    const QString value = AnyValue(input);
    if (section.trimmed().isEmpty() || section.contains(QLatin1Char(']')))
        return 0; // no name a writer gives
    ini.WriteString(section, key, value);
    if (!ini.UpdateFile())
        FuzzFail("the file is written", fileName);

    const TIniFile back(fileName, TIniValues::Unquoted);
    FUZZ_CHECK(back.ReadString(section, key, QStringLiteral("<absent>")) == value,
               FuzzEscaped(section) + QLatin1Char('/') + key + QStringLiteral(" = ")
                   + FuzzEscaped(back.ReadString(section, key, QStringLiteral("<absent>"))));
    const QHash<QString, QString> after = Values(back);
    const QString changed = section.trimmed().toCaseFolded() + QLatin1Char('\n') + key.toCaseFolded();
    for (auto it = before.constBegin(); it != before.constEnd(); ++it) {
        if (it.key() == changed)
            continue;
        FUZZ_CHECK(after.value(it.key(), QStringLiteral("<absent>")) == it.value(),
                   FuzzEscaped(it.key()) + QStringLiteral(" = ") + FuzzEscaped(it.value()) + QStringLiteral(" became ")
                       + FuzzEscaped(after.value(it.key(), QStringLiteral("<absent>"))));
    }
    for (auto it = after.constBegin(); it != after.constEnd(); ++it)
        FUZZ_CHECK(it.key() == changed || before.contains(it.key()), QStringLiteral("new: ") + FuzzEscaped(it.key()));
    return 0;
}
