// A save into a settings file as any program may leave it: read the file, change values of one
// key as TRegistry does (the key and its parents made when missing, then each write or removal),
// write the file and read it back. What is read back must be exactly what was written: the
// file's other keys and values as they were, and the changed values as they were set.
//
// The input's tail says what is changed (taken from the end, so a plain settings file is a good
// start too); the rest is the file. A file that does not read is replaced by a new one, as a
// save does after moving the unreadable file aside.
#include "FuzzSupport.h"
#include "SettingsCompare.h"

#include "platform/SettingsFile.h"

#include <fuzzer/FuzzedDataProvider.h>

namespace {

// Any UTF-16 text, lone surrogates and control characters included, from the input's tail.
QString TailText(FuzzedDataProvider &Input, int MaxLength)
{
    const int length = Input.ConsumeIntegralInRange(0, MaxLength);
    QString text;
    for (int i = 0; i < length && Input.remaining_bytes() > 0; ++i)
        text += QChar(Input.ConsumeIntegral<uint16_t>());
    return text;
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *Argc, char ***Argv)
{
    FuzzInitialize(Argc, Argv);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size)
{
    FuzzedDataProvider input(Data, Size);
    // The product's key, as a host may name it (pieces that no key line can hold are refused
    // before anything is written, so such a name gets the default product's key here).
    const QString product = TailText(input, 12);
    QString path = QStringLiteral("HKEY_CURRENT_USER\\Software\\Orvo Software");
    QString productPath = path;
    for (const QString &piece : product.split(QLatin1Char('\\'), Qt::SkipEmptyParts)) {
        if (!ValidKeyPiece(piece)) {
            productPath.clear();
            break;
        }
        productPath += QLatin1Char('\\') + piece;
    }
    path = productPath.isEmpty() || productPath == path ? path + QStringLiteral("\\Bramblo3D") : productPath;

    struct TChange
    {
        int Kind; // 0 integer, 1 string, 2 removal
        QString Name;
        qint32 Integer;
        QString Text;
    };
    QList<TChange> changes;
    const int count = input.ConsumeIntegralInRange(1, 4);
    for (int i = 0; i < count; ++i) {
        TChange change;
        change.Kind = input.ConsumeIntegralInRange(0, 2);
        change.Name = TailText(input, 16);
        change.Integer = input.ConsumeIntegral<qint32>();
        change.Text = change.Kind == 1 ? TailText(input, 24) : QString();
        changes.append(change);
    }
    const std::vector<char> file = input.ConsumeRemainingBytes<char>();

    TStore store;
    QString error;
    if (!ParseStoreFile(QByteArray(file.data(), qsizetype(file.size())), store, error))
        store = TStore();
    TStoreKey *key = store.Create(path);
    FUZZ_CHECK(key != nullptr, FuzzEscaped(path));
    for (const TChange &change : changes) {
        if (change.Kind == 2)
            key->Remove(change.Name);
        else if (change.Kind == 0)
            key->Set(TStoreValue{change.Name, TStoreValue::vtDword, change.Integer, QString()});
        else
            key->Set(TStoreValue{change.Name, TStoreValue::vtString, 0, change.Text});
    }

    const QByteArray written = FormatStoreFile(store);
    TStore back;
    FUZZ_CHECK(ParseStoreFile(written, back, error), error + QStringLiteral("\n") + FuzzEscaped(QString::fromUtf8(written)));
    const QString difference = StoreDifference(store, back);
    FUZZ_CHECK(difference.isEmpty(), difference);

    // The last change of each name is what a reader finds under that name.
    const TStoreKey *readKey = back.Find(path);
    FUZZ_CHECK(readKey != nullptr, FuzzEscaped(path));
    for (qsizetype i = changes.size() - 1; i >= 0; --i) {
        const TChange &change = changes[i];
        bool later = false;
        for (qsizetype j = i + 1; j < changes.size(); ++j)
            later = later || changes[j].Name.toCaseFolded() == change.Name.toCaseFolded();
        if (later)
            continue;
        const TStoreValue *value = readKey->Find(change.Name);
        if (change.Kind == 2) {
            FUZZ_CHECK(value == nullptr, FuzzEscaped(change.Name));
        } else {
            FUZZ_CHECK(value != nullptr, FuzzEscaped(change.Name));
            FUZZ_CHECK(value->Name == change.Name, FuzzEscaped(value->Name) + QStringLiteral(" / ") + FuzzEscaped(change.Name));
            if (change.Kind == 0)
                FUZZ_CHECK(value->Type == TStoreValue::vtDword && value->Integer == change.Integer, FuzzEscaped(change.Name));
            else
                FUZZ_CHECK(value->Type == TStoreValue::vtString && value->Text == change.Text,
                           FuzzEscaped(change.Name) + QStringLiteral(" = ") + FuzzEscaped(value->Text) + QStringLiteral(" / ")
                               + FuzzEscaped(change.Text));
        }
    }
    return 0;
}
