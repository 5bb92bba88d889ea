#pragma once

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// The settings store's file (see SettingsStore.h) as keys and values in memory, and the one
// reader and writer of its text: every read of the file goes through ParseStoreFile and every
// write through FormatStoreFile.

// One value as the file holds it. Types we do not handle (hex:, hex(2):, qword ...) are kept as
// their text after the "=" so a host's values survive our writes unchanged.
struct TStoreValue
{
    enum TType { vtDword, vtString, vtOther };
    QString Name; // empty for the key's default value ("@")
    TType Type = vtString;
    qint32 Integer = 0;
    QString Text; // the string, or the raw data of vtOther
};

// One key and its values in file order. Names compare without regard to case.
//
// A file holds many keys of other programs that we only ever write back: their values are read
// into Values as they stand, and only the first change or lookup through Find, Set or Remove
// builds the index and folds values of the same name into one (the last one's value in the first
// one's place). Normalise does that at once.
struct TStoreKey
{
    QString Path; // full path with the root name, pieces joined by "\"
    QList<TStoreValue> Values;
    QHash<QString, qsizetype> Index; // folded value name -> position in Values
    bool Indexed = false;            // Index is built and Values hold each name once

    TStoreValue *Find(const QString &Name);
    const TStoreValue *Find(const QString &Name) const;
    // Replaces the value of that name, or adds it at the end.
    void Set(TStoreValue Value);
    void Remove(const QString &Name);
    void Normalise();
};

// The whole file in memory, keys in file order.
struct TStore
{
    QList<TStoreKey> Keys;
    QHash<QString, qsizetype> Index; // folded key path -> position in Keys

    TStoreKey *Find(const QString &Path);
    // The key of that path, added at the end when it has no section yet.
    TStoreKey *FindOrAdd(const QString &Path);
    // A key exists when it has its own section or any key below it has one.
    bool Exists(const QString &Path) const;
    // Creates the key and every missing parent below the root, like the registry does.
    TStoreKey *Create(const QString &Path);
};

// The file's bytes, decoded as every text file we read is (DecodeTextFile), as keys and values.
// False, with the line and what is wrong with it in Error, when they are no registry export.
bool ParseStoreFile(const QByteArray &Bytes, TStore &Store, QString &Error);

// The file's bytes for Store: UTF-8 without a mark. Reading them back gives Store again.
QByteArray FormatStoreFile(const TStore &Store);

// True when Piece can be one piece of a key path in the file: not empty, no control characters
// or lone surrogates, no "]", not starting with "-" (a key line "[-...]" deletes a key).
bool ValidKeyPiece(const QString &Piece);
