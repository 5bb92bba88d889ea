/*
 * Turns the lines a Qt image decoder reported into one message for the user. It drops warnings,
 * keeps at most two distinct reasons, and classes the failure as unsupported when any reason says
 * so, otherwise as damaged.
 */
#include "imaging/QtReadFailureText.h"

#include "imaging/decoders/PictureDecoders.h"

namespace {

// Any other format is simply upper-cased, so "tiff" becomes "TIFF".
QString KindName(const QByteArray &Format)
{
    if (Format == "webp")
        return QStringLiteral("WebP");
    if (Format == "jpeg")
        return QStringLiteral("JPEG");
    return QString::fromLatin1(Format).toUpper();
}

bool IsWarning(const QString &Note)
{
    // libtiff's "Warning, ..." follows the name of the routine that warns, if any.
    return Note.contains(QLatin1String("Warning,"), Qt::CaseInsensitive) || Note.contains(QLatin1String("warning:"), Qt::CaseInsensitive);
}

// libtiff's words for a variant it has no code for.
bool SaysUnsupported(const QString &Note)
{
    return Note.contains(QLatin1String("can not handle"), Qt::CaseInsensitive)
           || Note.contains(QLatin1String("not supported"), Qt::CaseInsensitive)
           || Note.contains(QLatin1String("unsupported"), Qt::CaseInsensitive);
}

} // namespace

QString QtReadFailureText(const QByteArray &Format, const QStringList &Notes, bool *Unsupported)
{
    // The flag defaults to false, so callers that pass one always get an answer.
    if (Unsupported)
        *Unsupported = false;
    // A reason longer than 160 characters keeps its first 159 and gains an ellipsis.
    constexpr int MostReasons = 2;
    constexpr int LongestReason = 160;
    QStringList reasons;
    for (const QString &note : Notes) {
        if (IsWarning(note) || note.isEmpty())
            continue;
        QString reason = note.simplified();
        // Strips the 7-character "Sorry, " prefix, so the same fault with and without it counts as
        // one reason.
        if (reason.startsWith(QLatin1String("Sorry, ")))
            reason = reason.mid(7);
        if (reason.size() > LongestReason)
            reason = reason.left(LongestReason - 1) + QChar(0x2026);
        if (!reasons.contains(reason))
            reasons.append(reason);
        // The loop stops at two distinct reasons, so thousands of repeated notes cost little.
        if (reasons.size() == MostReasons)
            break;
    }
    const QString kind = KindName(Format);
    // The first reason that reads as unsupported wins, and only that reason is shown.
    for (const QString &reason : reasons)
        if (SaysUnsupported(reason)) {
            if (Unsupported)
                *Unsupported = true;
            return UnsupportedText(kind, QStringLiteral("like this one")) + QStringLiteral(" (") + reason + QLatin1Char(')');
        }
    // With no usable reason left, a generic phrase stands in; otherwise the reasons are joined
    // with "; ".
    return DamagedText(kind, reasons.isEmpty() ? QStringLiteral("its picture data cannot be read") : reasons.join(QStringLiteral("; ")));
}
