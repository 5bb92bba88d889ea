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

namespace {

// Qt's UTF-16 decoder passes a surrogate without its partner through. Such a text cannot be
// written as UTF-8 (it would come back as another text), so it becomes the replacement character,
// as a stray byte of UTF-8 does (and, with the stateless decoders, a half character at the end).
QString WithoutLoneSurrogates(QString text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        else if (text[i].isSurrogate())
            text[i] = QChar::ReplacementCharacter;
    }
    return text;
}

} // namespace

QString DecodeTextFile(const QByteArray &bytes)
{
    // One byte-order mark is the file's: a second one right after it is the text's first
    // character (Qt's decoders would drop it too, and a file written back would lose it).
    constexpr auto afterMark = QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom;
    if (bytes.startsWith("\xEF\xBB\xBF")) {
        QStringDecoder decoder(QStringConverter::Utf8, afterMark);
        return decoder(bytes.mid(3));
    }
    if (bytes.startsWith("\xFF\xFE")) {
        QStringDecoder decoder(QStringConverter::Utf16LE, afterMark);
        return WithoutLoneSurrogates(decoder(bytes.mid(2)));
    }
    if (bytes.startsWith("\xFE\xFF")) {
        QStringDecoder decoder(QStringConverter::Utf16BE, afterMark);
        return WithoutLoneSurrogates(decoder(bytes.mid(2)));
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
