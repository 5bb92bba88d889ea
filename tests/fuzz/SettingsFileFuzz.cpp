// The settings file as any program may leave it: read it, and when it reads, write it out again
// and read that back. What comes back must be what was read, and writing it once more must give
// the same bytes. A lookup in a key as read finds what it finds once the key is in use.
#include "FuzzSupport.h"
#include "SettingsCompare.h"

#include "platform/SettingsFile.h"

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv)
{
    FuzzInitialize(Argc, Argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    const QByteArray bytes = QByteArray::fromRawData(reinterpret_cast<const char *>(Data), qsizetype(Size));
    TStore read;
    QString error;
    if (!ParseStoreFile(bytes, read, error)) {
        FUZZ_CHECK(!error.isEmpty(), QStringLiteral("a file that does not read says why"));
        return 0;
    }
    // A value looked up before its key's names are folded together is the one found after.
    for (const TStoreKey &key : read.Keys) {
        TStoreKey folded = key;
        folded.Normalise();
        for (const TStoreValue &v : key.Values) {
            const TStoreValue *before = key.Find(v.Name), *after = folded.Find(v.Name);
            FUZZ_CHECK(before && after && before->Type == after->Type && before->Integer == after->Integer && before->Text == after->Text,
                       FuzzEscaped(v.Name));
        }
    }
    const QByteArray written = FormatStoreFile(read);
    TStore again;
    FUZZ_CHECK(ParseStoreFile(written, again, error), error + QStringLiteral("\n") + QString::fromUtf8(written));
    const QString difference = StoreDifference(read, again);
    FUZZ_CHECK(difference.isEmpty(), difference);
    FUZZ_CHECK(FormatStoreFile(again) == written, QString::fromUtf8(written));
    return 0;
}
