/*
 * Validates the entries of a job of several pictures and turns their print sizes into whole-pixel
 * cells for the packer. CheckJobEntries stops at the first problem in entry order. PackEntriesFor
 * maps each entry to exactly one packer entry through PrintSizePixels.
 */
#include "layout/PrintJobEntries.h"

#include "layout/PrintSizes.h"
#include "page_formats/OrvoPageFormatManager.h"
#include "support/Geometry.h"

#include <cmath>

TJobEntriesCheck CheckJobEntries(const std::vector<TJobEntry> &Entries)
{
    if (Entries.empty())
        return {TJobEntriesProblem::Empty, -1};
    // The total is summed as qint64 and checked only after every entry has passed, so an entry's
    // own problem is reported before the job total.
    qint64 copies = 0;
    for (size_t i = 0; i < Entries.size(); ++i) {
        const TJobEntry &e = Entries[i];
        const int at = int(i);
        if (e.Picture.trimmed().isEmpty())
            return {TJobEntriesProblem::NoPicture, at};
        if (e.Copies < 1 || e.Copies > MaxCopies)
            return {TJobEntriesProblem::Copies, at};
        // Any other unit, pixels included, gets factor 0, which makes side() fail.
        const double mm = e.Size.Unit == puMm ? 1 : e.Size.Unit == puCm ? 10 : e.Size.Unit == puInc ? 25.4 : 0;
        // Pixels are no print size: they mean another size at every resolution.
        const auto side = [mm](double v) { return mm > 0 && std::isfinite(v) && v > 0 && v * mm <= MaxPrintSizeMm; };
        if (!side(e.Size.Width) || !side(e.Size.Height))
            return {TJobEntriesProblem::NoSize, at};
        const auto fraction = [](double v) { return std::isfinite(v) && v >= 0 && v <= 1; };
        if (!fraction(e.CropX) || !fraction(e.CropY))
            return {TJobEntriesProblem::CropOutside, at};
        copies += e.Copies;
    }
    if (copies > MaxJobCopies)
        return {TJobEntriesProblem::TooManyCopies, -1};
    return {};
}

int PrintSizePixels(double Side, TPageUnits Unit, int Dpi)
{
    // The negated test also rejects NaN, which fails every comparison.
    if (!(Side > 0) || Dpi < 1 || Unit == puPx)
        return 0;
    const float dpi = static_cast<float>(Dpi);
    return RoundHalfEven(ConvertPageUnits(Unit, puPx, static_cast<float>(Side), dpi, dpi));
}

std::vector<TPackEntry> PackEntriesFor(const std::vector<TJobEntry> &Entries, int Dpi)
{
    std::vector<TPackEntry> packed;
    packed.reserve(Entries.size());
    // A side that comes out as 0 pixels makes PackMixedSizes report this entry as TooLarge.
    for (const TJobEntry &e : Entries)
        packed.push_back({PrintSizePixels(e.Size.Width, e.Size.Unit, Dpi), PrintSizePixels(e.Size.Height, e.Size.Unit, Dpi),
                          e.Copies, e.Turn});
    return packed;
}
