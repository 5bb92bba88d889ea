#pragma once

#include <QByteArray>
#include <QString>

// Decodes a text file's bytes the way every file we read is decoded: a byte-order mark first
// (UTF-8, UTF-16 LE/BE), then UTF-8 when the bytes are valid UTF-8, else the legacy Windows code
// page of the user's locale (1251 for Russian, 1252 otherwise). The text is always valid Unicode:
// what cannot be decoded becomes the replacement character U+FFFD.
QString DecodeTextFile(const QByteArray &bytes);

// The legacy code page name used for files without a mark that are not UTF-8.
QByteArray LegacyCodePageName();
