/*
 * Reads from the print server which paper sizes a queue lists and whether it takes custom sizes.
 * For a wanted page, it picks the media name a job should ask for and the unprintable strips that
 * come with it. ReadQueuePapers fills a TQueuePapers once per queue, with sizes and strips in
 * hundredths of a millimetre as PWG gives them. MatchQueuePaper works only on that result and does
 * not contact the server. The Describe functions turn sizes into text for messages.
 */
#include "printing/QueuePaper.h"

#include <cups/cups.h>

#include <QByteArray>

#include <algorithm>
#include <cstdlib>
#include <memory>

namespace {

// A number with up to two decimals and no trailing zeros, as sizes are named: 148.50 → "148.5".
QString Number(double Value)
{
    // 210 gives "210.00", then "210.", then "210"; 148.5 gives "148.50", then "148.5".
    QString text = QString::number(Value, 'f', 2);
    while (text.endsWith(QLatin1Char('0')))
        text.chop(1);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    return text;
}

bool InInches(const QString &Name)
{
    // PWG names end in their own unit: "na_letter_8.5x11in", "iso_a4_210x297mm".
    return Name.endsWith(QLatin1String("in"));
}

int LargestValue(ipp_attribute_t *Attribute)
{
    int largest = 0;
    // Yields 0 when the attribute is missing or empty.
    for (int i = 0; Attribute && i < ippGetCount(Attribute); ++i)
        largest = std::max(largest, ippGetInteger(Attribute, i));
    return largest;
}

float Inches(int Hundredths)
{
    // Hundredths of a millimetre to inches, at 2540 per inch: 635 gives 0.25.
    return static_cast<float>(Hundredths / 2540.0);
}

TPrinterMargins StripsOf(int Left, int Top, int Right, int Bottom)
{
    TPrinterMargins m;
    m.Left = Inches(Left);
    m.Top = Inches(Top);
    m.Right = Inches(Right);
    m.Bottom = Inches(Bottom);
    return m;
}

struct TDestDeleter
{
    void operator()(cups_dest_t *Dest) const { cupsFreeDests(1, Dest); }
};
struct TInfoDeleter
{
    void operator()(cups_dinfo_t *Info) const { cupsFreeDestInfo(Info); }
};

} // namespace

TQueuePapers ReadQueuePapers(const QString &Queue)
{
    TQueuePapers papers;
    if (Queue.isEmpty())
        return papers;
    const QByteArray name = Queue.toUtf8();
    const std::unique_ptr<cups_dest_t, TDestDeleter> dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, name.constData(), nullptr));
    // Each early return leaves Known false and no sizes.
    if (!dest)
        return papers;
    const std::unique_ptr<cups_dinfo_t, TInfoDeleter> info(cupsCopyDestInfo(CUPS_HTTP_DEFAULT, dest.get()));
    if (!info)
        return papers;
    papers.Known = true;

    ipp_attribute_t *media = cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest.get(), info.get(), CUPS_MEDIA);
    bool min = false, max = false;
    for (int i = 0; media && i < ippGetCount(media); ++i) {
        const char *keyword = ippGetString(media, i, nullptr);
        if (!keyword)
            continue;
        // The size is in the name; a name that does not parse is no size we can match.
        const pwg_media_t *pwg = pwgMediaForPWG(keyword);
        // Entries whose size cannot be parsed, or whose size is not positive, are skipped.
        if (!pwg || pwg->width <= 0 || pwg->length <= 0)
            continue;
        const QString text = QString::fromUtf8(keyword);
        // The custom_min_ and custom_max_ entries give the bounds for custom sizes and are not
        // listed as sizes.
        if (text.startsWith(QLatin1String("custom_min_"))) {
            papers.MinWidth = pwg->width;
            papers.MinLength = pwg->length;
            min = true;
            continue;
        }
        if (text.startsWith(QLatin1String("custom_max_"))) {
            papers.MaxWidth = pwg->width;
            papers.MaxLength = pwg->length;
            max = true;
            continue;
        }
        TQueueMedia m;
        m.Name = text;
        // A custom name has no name for people, only its size.
        if (!text.startsWith(QLatin1String("custom_")) && pwg->ppd && *pwg->ppd)
            m.Text = QString::fromUtf8(pwg->ppd);
        m.Width = pwg->width;
        m.Length = pwg->length;
        cups_size_t size = {};
        // The strips come from cupsGetDestMediaByName; when that fails they keep their initial
        // values.
        if (cupsGetDestMediaByName(CUPS_HTTP_DEFAULT, dest.get(), info.get(), keyword, CUPS_MEDIA_FLAGS_DEFAULT, &size)) {
            m.Left = size.left;
            m.Top = size.top;
            m.Right = size.right;
            m.Bottom = size.bottom;
        }
        // A PPD's "A4.Fullbleed" or "A4.Borderless" comes as a size of its own.
        m.BorderlessVariant = text.contains(QLatin1String("fullbleed")) || text.contains(QLatin1String("borderless"));
        if (m.BorderlessVariant)
            m.Left = m.Top = m.Right = m.Bottom = 0;
        papers.Sizes.append(m);
    }
    // Custom sizes are offered only when both bounds were found.
    papers.Custom = min && max;
    if (papers.Custom) {
        // The smallest strips the queue can print with at all; a custom size gets those.
        papers.Left = LargestValue(cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest.get(), info.get(), "media-left-margin"));
        papers.Top = LargestValue(cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest.get(), info.get(), "media-top-margin"));
        papers.Right = LargestValue(cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest.get(), info.get(), "media-right-margin"));
        papers.Bottom = LargestValue(cupsFindDestSupported(CUPS_HTTP_DEFAULT, dest.get(), info.get(), "media-bottom-margin"));
    }
    if (ipp_attribute_t *standard = cupsFindDestDefault(CUPS_HTTP_DEFAULT, dest.get(), info.get(), CUPS_MEDIA))
        papers.Default = QString::fromUtf8(ippGetString(standard, 0, nullptr));
    return papers;
}

TQueuePaper MatchQueuePaper(const TQueuePapers &Papers, double WidthMm, double HeightMm, bool Borderless)
{
    TQueuePaper result;
    // An unknown queue or an empty list returns the result with its initial values.
    if (!Papers.Known || Papers.Sizes.isEmpty())
        return result;
    // Fills result and returns a copy of it; the code below changes result further after some
    // calls.
    const auto listed = [&result](const TQueueMedia &m, TPaperFit Fit) {
        result.Fit = Fit;
        result.Media = m.Name;
        result.Width = m.Width;
        result.Length = m.Length;
        result.Strips = StripsOf(m.Left, m.Top, m.Right, m.Bottom);
        return result;
    };
    // The negated tests also catch NaN. A 0 × 0 request takes the queue's default size, or the
    // first listed one when no size has the default's name.
    if (!(WidthMm > 0) || !(HeightMm > 0)) {
        for (const TQueueMedia &m : Papers.Sizes)
            if (m.Name == Papers.Default)
                return listed(m, TPaperFit::Listed);
        return listed(Papers.Sizes.first(), TPaperFit::Listed);
    }

    // Compared as portrait, short side first: the queue feeds its sizes one way only.
    const int shortSide = qRound(std::min(WidthMm, HeightMm) * 100);
    const int longSide = qRound(std::max(WidthMm, HeightMm) * 100);
    // The distance ignores orientation: a listed 21000 × 29700 against that request gives 0.
    const auto distance = [&](const TQueueMedia &m) {
        return std::abs(std::min(m.Width, m.Length) - shortSide) + std::abs(std::max(m.Width, m.Length) - longSide);
    };
    const auto same = [&](const TQueueMedia &m) {
        return std::abs(std::min(m.Width, m.Length) - shortSide) <= SameMediaTolerance
               && std::abs(std::max(m.Width, m.Length) - longSide) <= SameMediaTolerance;
    };
    // A borderless variant is asked for only to print borderless.
    const TQueueMedia *closest = nullptr;
    // Borderless variants are never picked as closest, and on a tie the earlier size stays. Only
    // when every size is a variant does the first one stand in.
    for (const TQueueMedia &m : Papers.Sizes)
        if (!m.BorderlessVariant && (!closest || distance(m) < distance(*closest)))
            closest = &m;
    if (!closest)
        closest = &Papers.Sizes.first();
    // Both sides within SameMediaTolerance count as the same paper.
    if (same(*closest)) {
        listed(*closest, TPaperFit::Listed);
        if (Borderless) {
            // The queue's own borderless size of the paper, else the size itself when it has no strips.
            const TQueueMedia *edgeless = nullptr;
            for (const TQueueMedia &m : Papers.Sizes)
                if (m.BorderlessVariant && same(m) && (!edgeless || distance(m) < distance(*edgeless)))
                    edgeless = &m;
            if (!edgeless && closest->Left == 0 && closest->Top == 0 && closest->Right == 0 && closest->Bottom == 0)
                edgeless = closest;
            if (edgeless) {
                result.Media = edgeless->Name;
                // Only the media name and the strips change; Width and Length stay those of the
                // closest size.
                result.Strips = TPrinterMargins();
                result.Borderless = true;
            }
        }
        return result;
    }

    // The short side is checked against the width bounds and the long side against the length
    // bounds, all in hundredths of a millimetre.
    if (Papers.Custom && shortSide >= Papers.MinWidth && shortSide <= Papers.MaxWidth && longSide >= Papers.MinLength
        && longSide <= Papers.MaxLength) {
        result.Fit = TPaperFit::Custom;
        // A request of 100 × 148 mm gives "Custom.100x148mm", and 89.5 mm is written as "89.5".
        result.Media = QStringLiteral("Custom.%1x%2mm").arg(Number(shortSide / 100.0), Number(longSide / 100.0));
        result.Width = shortSide;
        result.Length = longSide;
        result.Strips = StripsOf(Papers.Left, Papers.Top, Papers.Right, Papers.Bottom);
        return result;
    }
    // With no matching size and no custom fit, the closest size is returned with Fit Missing, and
    // Nearest lets callers name it.
    listed(*closest, TPaperFit::Missing);
    result.Nearest = *closest;
    return result;
}

QString DescribePaperMm(double WidthMm, double HeightMm)
{
    return QStringLiteral("%1 × %2 mm").arg(Number(WidthMm), Number(HeightMm));
}

QString DescribeQueueMedia(const TQueueMedia &Media)
{
    // A name ending in "in" is shown in inches: 21590 / 2540 gives 8.5.
    const QString size = InInches(Media.Name)
                             ? QStringLiteral("%1 × %2 in").arg(Number(Media.Width / 2540.0), Number(Media.Length / 2540.0))
                             : DescribePaperMm(Media.Width / 100.0, Media.Length / 100.0);
    // With a text, the result reads like "A4 (210 × 297 mm)".
    return Media.Text.isEmpty() ? size : QStringLiteral("%1 (%2)").arg(Media.Text, size);
}

QStringList DescribeQueueSizes(const TQueuePapers &Papers)
{
    QStringList sizes;
    for (const TQueueMedia &m : Papers.Sizes)
        sizes << DescribeQueueMedia(m);
    return sizes;
}
