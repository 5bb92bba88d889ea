#include "layout/MixedSizePacker.h"

#include "layout/PrintSizes.h"

#include <algorithm>
#include <cstdint>
#include <numeric>
#include <tuple>

namespace {

struct TItem
{
    int Entry;
    int Copy;
    int64_t Width;
    int64_t Height;
    bool MayTurn;
};

// Two entries lay out alike when their sizes are the same pair (either way round when both
// may be turned).
bool SameSize(const TItem &a, const TItem &b)
{
    if (a.MayTurn != b.MayTurn)
        return false;
    if (a.Width == b.Width && a.Height == b.Height)
        return true;
    return a.MayTurn && a.Width == b.Height && a.Height == b.Width;
}

bool Turned(const TItem &Item, const TRect &Rect)
{
    return Item.Width != Item.Height && Rect.Width() != Item.Width;
}

// A sheet of one size: that size's best arrangement, the copies in reading order.
bool PackOneSize(int64_t Aw, int64_t Ah, int64_t S, const TItem *Items, int Count, TPackedSheet &Sheet)
{
    const TItem &first = Items[0];
    const TCellPlan plan = PlanCopyCells(int(Aw), int(Ah), int(first.Width), int(first.Height), int(S), first.MayTurn);
    if (int(plan.Cells.size()) < Count)
        return false;
    const int ox = int((Aw - plan.BlockWidth) / 2), oy = int((Ah - plan.BlockHeight) / 2);
    Sheet.Cells.clear();
    for (int i = 0; i < Count; ++i) {
        const TRect r = plan.Cells[size_t(i)].Rect;
        const TRect at{r.Left + ox, r.Top + oy, r.Right + ox, r.Bottom + oy};
        Sheet.Cells.push_back({Items[i].Entry, Items[i].Copy, at, Turned(Items[i], at)});
    }
    return true;
}

// Guillotine packing: every cell is cut from a free rectangle and what is left of it is split
// by one straight cut into two, so the sheet can be cut apart with straight cuts right across
// each piece, as a paper trimmer cuts, and no cut line runs through a photo. A shelf packer
// keeps that too but wastes the height above every shorter cell of a shelf, which a sheet of
// mixed sizes is full of. Cells go largest first (they are the hard ones to place), each into
// the free rectangle it fits most tightly (the smaller leftover side), either way round when it
// may turn; the leftover is split along its shorter side, which keeps the larger piece whole.
bool PackGuillotine(int64_t Aw, int64_t Ah, int64_t S, const TItem *Items, int Count, TPackedSheet &Sheet)
{
    struct TFree
    {
        int64_t X, Y, W, H;
    };
    // Each cell takes its size plus the spacing after it; the area gets one spacing more, so
    // cells along its far edges end exactly at the edge.
    std::vector<TFree> free{{0, 0, Aw + S, Ah + S}};
    std::vector<int> order(static_cast<size_t>(Count));
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [Items](int a, int b) {
        const TItem &x = Items[a], &y = Items[b];
        return std::make_tuple(x.Width * x.Height, std::max(x.Width, x.Height))
               > std::make_tuple(y.Width * y.Height, std::max(y.Width, y.Height));
    });
    std::vector<TRect> placed(static_cast<size_t>(Count));
    for (const int index : order) {
        const TItem &item = Items[index];
        size_t bestFree = 0;
        bool found = false, bestTurn = false;
        std::tuple<int64_t, int64_t, int64_t, int64_t, int> bestScore;
        for (size_t f = 0; f < free.size(); ++f) {
            for (int turn = 0; turn < (item.MayTurn && item.Width != item.Height ? 2 : 1); ++turn) {
                const int64_t w = (turn ? item.Height : item.Width) + S, h = (turn ? item.Width : item.Height) + S;
                const TFree &r = free[f];
                if (w > r.W || h > r.H)
                    continue;
                const auto score = std::make_tuple(std::min(r.W - w, r.H - h), std::max(r.W - w, r.H - h), r.Y, r.X, turn);
                if (!found || score < bestScore) {
                    found = true;
                    bestScore = score;
                    bestFree = f;
                    bestTurn = turn != 0;
                }
            }
        }
        if (!found)
            return false;
        const TFree r = free[bestFree];
        free.erase(free.begin() + std::ptrdiff_t(bestFree));
        const int64_t cw = bestTurn ? item.Height : item.Width, ch = bestTurn ? item.Width : item.Height;
        const int64_t w = cw + S, h = ch + S;
        placed[size_t(index)] = TRect{int(r.X), int(r.Y), int(r.X + cw), int(r.Y + ch)};
        const int64_t lw = r.W - w, lh = r.H - h;
        TFree right, below;
        if (lw < lh) {
            right = {r.X + w, r.Y, lw, h};
            below = {r.X, r.Y + h, r.W, lh};
        } else {
            right = {r.X + w, r.Y, lw, r.H};
            below = {r.X, r.Y + h, w, lh};
        }
        for (const TFree &piece : {right, below})
            if (piece.W > S && piece.H > S)
                free.push_back(piece);
    }
    int right = 0, bottom = 0;
    for (const TRect &r : placed) {
        right = std::max(right, r.Right);
        bottom = std::max(bottom, r.Bottom);
    }
    const int ox = int((Aw - right) / 2), oy = int((Ah - bottom) / 2);
    Sheet.Cells.clear();
    for (int i = 0; i < Count; ++i) {
        const TRect &r = placed[size_t(i)];
        const TRect at{r.Left + ox, r.Top + oy, r.Right + ox, r.Bottom + oy};
        Sheet.Cells.push_back({Items[i].Entry, Items[i].Copy, at, Turned(Items[i], at)});
    }
    return true;
}

bool PackSheet(int64_t Aw, int64_t Ah, int64_t S, const TItem *Items, int Count, TPackedSheet &Sheet)
{
    const bool oneSize = std::all_of(Items, Items + Count, [Items](const TItem &i) { return SameSize(i, Items[0]); });
    return oneSize ? PackOneSize(Aw, Ah, S, Items, Count, Sheet) : PackGuillotine(Aw, Ah, S, Items, Count, Sheet);
}

} // namespace

TPackResult PackMixedSizes(int AreaWidth, int AreaHeight, int Spacing, const std::vector<TPackEntry> &Entries)
{
    TPackResult result;
    const int64_t aw = AreaWidth, ah = AreaHeight, S = std::max(0, Spacing);
    std::vector<TItem> items;
    for (size_t e = 0; e < Entries.size(); ++e) {
        const TPackEntry &entry = Entries[e];
        if (entry.Copies < 1)
            continue;
        const TItem item{int(e), 0, entry.CellWidth, entry.CellHeight, entry.MayTurn};
        TPackedSheet alone;
        if (aw < 1 || ah < 1 || item.Width < 1 || item.Height < 1 || !PackSheet(aw, ah, S, &item, 1, alone)) {
            result.TooLarge = int(e);
            return result;
        }
        for (int c = 0; c < entry.Copies; ++c)
            items.push_back({int(e), c, entry.CellWidth, entry.CellHeight, entry.MayTurn});
    }
    // Each sheet takes the longest run of the next copies that it holds: doubled until it does
    // not, then halved down to the last that does.
    const int total = int(items.size());
    for (int start = 0; start < total;) {
        const TItem *next = items.data() + start;
        const int left = total - start;
        TPackedSheet sheet, trial;
        PackSheet(aw, ah, S, next, 1, sheet); // fits: every entry was tried alone above
        int good = 1, bad = left + 1;
        for (int n = 2; good < left; n = std::min(left, n * 2)) {
            if (!PackSheet(aw, ah, S, next, n, trial)) {
                bad = n;
                break;
            }
            good = n;
            sheet = trial;
        }
        while (bad - good > 1) {
            const int n = good + (bad - good) / 2;
            if (PackSheet(aw, ah, S, next, n, trial)) {
                good = n;
                sheet = trial;
            } else {
                bad = n;
            }
        }
        result.Sheets.push_back(std::move(sheet));
        start += good;
    }
    return result;
}
