// Times the sheet layout and rendering of two heavy jobs and reports their peak memory:
//   1. preview of 99 copies, placement "fit", A4 at 300 dpi scaled to a 1920-pixel screen,
//      drawn from an 800 × 600 preview copy;
//   2. save of 8 copies of a 6000 × 4000 picture on A4 at 600 dpi, placement 0 with normal
//      crop marks, into an output that encodes nothing;
//   3. save of one copy "fill" against eight copies at a print size (wallet, 2.5 × 3.5 in) of the
//      same picture on A4 at 300 dpi: the sheet of eight cells should take at most 20 % longer;
//   4. a 44 × 60 in poster at 300 and at 600 dpi: one copy "fill" against eight 20 × 30 cm
//      copies, whose peak memory should stay that of the poster.
// Usage: orvo_layout_bench [runs]   (default 9; the median is printed)
#include "layout/DrawPagesJob.h"

#include <QElapsedTimer>
#include <QFile>
#include <QCoreApplication>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

// Resident memory of this process in kB, from /proc (0 when it cannot be read).
long StatusKb(const char *field)
{
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray key = QByteArray(field) + ':';
    for (const QByteArray &line : f.readAll().split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLong();
    return 0;
}

// Starts a new peak: the kernel resets the high-water mark to the current resident size.
void ResetPeak()
{
    QFile f(QStringLiteral("/proc/self/clear_refs"));
    if (f.open(QIODevice::WriteOnly))
        f.write("5");
}

// A picture with detail everywhere, so no resampling shortcut applies.
TBitmap32 Picture(int w, int h)
{
    TBitmap32 b(w, h, 0);
    for (int y = 0; y < h; ++y) {
        uint32_t *line = b.ScanLine(y);
        for (int x = 0; x < w; ++x)
            line[x] = 0xFF000000u | (static_cast<uint32_t>((x * 7) & 0xFF) << 16) |
                      (static_cast<uint32_t>((y * 5) & 0xFF) << 8) | static_cast<uint32_t>((x ^ y) & 0xFF);
    }
    b.DrawMode = dmBlend;
    return b;
}

class TNullSink : public TSheetSink
{
public:
    bool Open(const TSheetJobInfo &) override { return true; }
    // Bands are taken as they come, like a writer, not gathered into a whole sheet.
    bool BeginPage(const TSheetPage &) override { return true; }
    bool PageBand(const QImage &Rows) override
    {
        Checksum += reinterpret_cast<const uint32_t *>(Rows.constScanLine(Rows.height() / 2))[Rows.width() / 2];
        return true;
    }
    bool EndPage() override { return true; }
    bool RepeatPage(bool) override { return true; }
    bool Finish(TJobEnd) override { return true; }
    uint32_t Checksum = 0;
};

TLayoutSettings A4(int dpi, TPlacement placement, int copies, TMarkerStyle markers, int pw, int ph, TDrawPagesMode mode)
{
    TPageFormat f;
    f.PageUnits = puMm;
    f.PageWidth = 210;
    f.PageHeight = 297;
    TLayoutSettings s;
    s.Format = f;
    s.Dpi = dpi;
    s.Orientation = TOrientation::Portrait;
    s.MarginLeft = s.MarginTop = s.MarginRight = s.MarginBottom = {0, 0};
    s.Spacing = 5;
    s.Copies = copies;
    s.Placement = placement;
    s.MarkerStyle = markers;
    s.PictureWidth = pw;
    s.PictureHeight = ph;
    s.Mode = mode;
    s.ScreenWidth = 1920;
    return s;
}

struct TFigures
{
    double medianMs;
    double minMs;
    double peakMb; // above the resident size before the run, picture already loaded
};

template <typename F>
TFigures Measure(int runs, F run)
{
    std::vector<double> ms;
    double peak = 0;
    for (int i = 0; i < runs; ++i) {
        const long before = StatusKb("VmRSS");
        ResetPeak();
        QElapsedTimer t;
        t.start();
        run();
        ms.push_back(static_cast<double>(t.nsecsElapsed()) / 1e6);
        peak = std::max(peak, static_cast<double>(StatusKb("VmHWM") - before) / 1024.0);
    }
    std::sort(ms.begin(), ms.end());
    return {ms[ms.size() / 2], ms.front(), peak};
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const int runs = argc > 1 ? std::max(1, atoi(argv[1])) : 9;

    {
        const TBitmap32 preview = Picture(800, 600);
        const TLayoutSettings s = A4(300, TPlacement::Fit, 99, TMarkerStyle::Normal, 6000, 4000, dpPreview);
        TPictureSource source;
        source.Preview = &preview;
        TBitmaps pages;
        TPreviewSink sink(pages);
        int made = 0;
        const TFigures f = Measure(runs, [&] {
            pages.clear(); // the previous preview goes before the new one is built, as in the dialog
            made = RunDrawPages(s, source, sink).SheetsMade;
        });
        std::printf("preview 99 copies, fit, 1920 wide: %d sheets, median %.1f ms (min %.1f), peak +%.1f MB\n",
                    made, f.medianMs, f.minMs, f.peakMb);
    }
    {
        const TBitmap32 full = Picture(6000, 4000);
        const TLayoutSettings s = A4(600, TPlacement::TopLeft, 8, TMarkerStyle::Normal, 6000, 4000, dpSave);
        TPictureSource source;
        source.Full = &full;
        TNullSink sink;
        int made = 0;
        const TFigures f = Measure(runs, [&] { made = RunDrawPages(s, source, sink).SheetsMade; });
        std::printf("save 8 copies of 6000 x 4000, A4 600 dpi, top-left, marks: %d sheets, median %.1f ms (min %.1f), "
                    "peak +%.1f MB\n",
                    made, f.medianMs, f.minMs, f.peakMb);
    }
    const auto save = [runs](const QByteArray &Name, const TLayoutSettings &Settings, const TBitmap32 &Full) {
        TPictureSource source;
        source.Full = &Full;
        TNullSink sink;
        int made = 0;
        const TFigures f = Measure(runs, [&] { made = RunDrawPages(Settings, source, sink).SheetsMade; });
        std::printf("%s: %d sheets, median %.1f ms (min %.1f), peak +%.1f MB\n", Name.constData(), made, f.medianMs,
                    f.minMs, f.peakMb);
    };
    {
        const TBitmap32 full = Picture(6000, 4000);
        save("save 1 copy of 6000 x 4000, A4 300 dpi, fill", A4(300, TPlacement::Fill, 1, TMarkerStyle::None, 6000, 4000, dpSave),
             full);
        TLayoutSettings cells = A4(300, TPlacement::PrintSize, 8, TMarkerStyle::Lines, 6000, 4000, dpSave);
        cells.CopySize = {2.5, 3.5, puInc};
        save("save 8 copies of 6000 x 4000, A4 300 dpi, 2.5 x 3.5 in cells, cut lines", cells, full);

        for (int dpi : {300, 600}) {
            TLayoutSettings poster = A4(dpi, TPlacement::Fill, 1, TMarkerStyle::None, 6000, 4000, dpSave);
            poster.Format->PageUnits = puInc;
            poster.Format->PageWidth = 44;
            poster.Format->PageHeight = 60;
            const QByteArray at = QByteArray::number(dpi);
            save("save 1 copy of 6000 x 4000, 44 x 60 in " + at + " dpi, fill", poster, full);
            poster.Placement = TPlacement::PrintSize;
            poster.CopySize = {20, 30, puCm};
            poster.Copies = 8;
            save("save 8 copies of 6000 x 4000, 44 x 60 in " + at + " dpi, 20 x 30 cm cells", poster, full);
        }
    }
    return 0;
}
