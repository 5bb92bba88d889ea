#include "platform/TextCodec.h"

#include <QLocale>
#include <QStringDecoder>

QByteArray LegacyCodePageName()
{
    const QLocale::Language language = QLocale::system().language();
    const bool cyrillic = language == QLocale::Russian || language == QLocale::Ukrainian
                          || language == QLocale::Belarusian || language == QLocale::Bulgarian
                          || language == QLocale::Serbian || language == QLocale::Macedonian;
    return cyrillic ? QByteArrayLiteral("windows-1251") : QByteArrayLiteral("windows-1252");
}

QString DecodeTextFile(const QByteArray &bytes)
{
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.constData() + 3, bytes.size() - 3);
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringConverter::Utf16LE);
        return decoder(bytes.mid(2));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringConverter::Utf16BE);
        return decoder(bytes.mid(2));
    }
    {
        QStringDecoder utf8(QStringConverter::Utf8);
        const QString text = utf8(bytes);
        if (!utf8.hasError())
            return text;
    }
    QStringDecoder legacy(LegacyCodePageName().constData());
    if (legacy.isValid())
        return legacy(bytes);
    return QString::fromLatin1(bytes); // no code page converter at all: keep every byte
}
