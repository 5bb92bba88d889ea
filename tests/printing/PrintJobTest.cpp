// A whole print run: the layout job builds the sheets over the printer's printable area and the
// print sink sends them to the test server's queue with 0.25 inch unprintable margins.
#include "CupsTestServer.h"
#include "TestHelpers.h"

#include "layout/DrawPagesJob.h"
#include "printing/PrintSink.h"
#include "printing/Printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

namespace {

const int Dpi = 300;
const int RenderDpi = 100;
const QRgb Blue = qRgb(30, 60, 200);
const QRgb Red = qRgb(210, 30, 30);
const QRgb White = qRgb(255, 255, 255);

bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8
        && std::abs(qBlue(a) - qBlue(b)) <= 8;
}

class PrintJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString missing = CupsTestServer::Missing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
        ASSERT_TRUE(Spool.isValid());
        ASSERT_TRUE(Work.isValid());
        const int queue = static_cast<int>(Printers.PrinterNames().indexOf(CupsTestServer::MarginsQueue()));
        ASSERT_TRUE(Printers.SetPrinterIndex(queue));
        Printers.SetOrientation(QPageLayout::Portrait);

        // A 4 × 3 inch picture at 300 dpi, blue on the left and red on the right, so a copy
        // that is shifted, scaled or mirrored shows.
        Picture = TBitmap32(4 * Dpi, 3 * Dpi, Blue);
        Picture.Draw({2 * Dpi, 0, 4 * Dpi, 3 * Dpi}, {0, 0, 1, 1}, TBitmap32(1, 1, Red));

        // What the dialog does for a print: the printer's margins, and margin fields at their
        // minimums (the printer's margins in millimetres).
        TPrinterResolution printerDpi;
        GetPrinterMargins(Printers, Settings.PrinterMargins, printerDpi);
        const auto field = [](float inches) {
            const double mm = static_cast<double>(inches) * 25.4;
            return TMarginField{mm, mm};
        };
        Settings.MarginLeft = field(Settings.PrinterMargins.Left);
        Settings.MarginTop = field(Settings.PrinterMargins.Top);
        Settings.MarginRight = field(Settings.PrinterMargins.Right);
        Settings.MarginBottom = field(Settings.PrinterMargins.Bottom);
        TPageFormat a4;
        a4.FormatName = QStringLiteral("A4");
        a4.PageUnits = puMm;
        a4.PageWidth = 210;
        a4.PageHeight = 297;
        a4.PageDpi = Dpi;
        Settings.Format = a4;
        Settings.Dpi = Dpi;
        Settings.Orientation = TOrientation::Portrait;
        Settings.Spacing = 5;
        Settings.Copies = 4;
        Settings.Placement = TPlacement::TopLeft;
        Settings.PictureWidth = Picture.Width();
        Settings.PictureHeight = Picture.Height();
        Settings.Mode = dpPrint;
    }

    QImage Render(const QString &Pdf, int Page) { return RenderPdfPage(Pdf, Page, RenderDpi, Work.path()); }

    TPrinterObject Printers;
    TBitmap32 Picture;
    TLayoutSettings Settings;
    QTemporaryDir Spool;
    QTemporaryDir Work;
};

TEST_F(PrintJobTest, CopiesLandAtTheirPlaceFromThePrintableCornerAtNaturalSize)
{
    ASSERT_NEAR(Settings.PrinterMargins.Left, 0.25f, 1e-4);
    TPrintSink sink(Printers);
    sink.SpoolFolder = Spool.path();
    const TDrawPagesResult result = RunDrawPages(Settings, TPictureSource{QString(), &Picture, nullptr, {}}, sink);
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    const TSheetGeometry &g = result.Geometry;
    // The layout must leave the copies at natural size for this check to mean anything.
    ASSERT_EQ(g.First.Right - g.First.Left, Picture.Width());
    ASSERT_EQ(g.First.Bottom - g.First.Top, Picture.Height());
    ASSERT_GE(result.SheetsMade, 2);
    ASSERT_GT(sink.JobId(), 0);

    QString error;
    const QString pdf = CupsTestServer::WaitForJobPdf(sink.JobId(), &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    CupsTestServer::TPdfInfo info;
    ASSERT_TRUE(CupsTestServer::PdfInfo(pdf, &info));
    EXPECT_EQ(info.Pages, result.SheetsMade);
    EXPECT_NEAR(info.Width, 595, 0.5);
    EXPECT_NEAR(info.Height, 842, 0.5);

    // Every cell of every sheet: the copies placed show blue then red; cells left empty on the
    // last sheet stay white. Sheet pixels map to the paper through the printable corner.
    const double corner = Settings.PrinterMargins.Left * RenderDpi;
    const auto toPaper = [&](int sheetPx) { return static_cast<int>(corner + sheetPx * double(RenderDpi) / Dpi); };
    int copy = 0;
    for (int page = 1; page <= result.SheetsMade; ++page) {
        SCOPED_TRACE(page);
        const QImage image = Render(pdf, page);
        ASSERT_FALSE(image.isNull());
        for (int row = 0; row < g.Rows; ++row) {
            for (int col = 0; col < g.Columns; ++col, ++copy) {
                const TRect cell = g.Cell(col, row);
                const bool placed = copy < Settings.Copies;
                const int left = toPaper(cell.Left), right = toPaper(cell.Right);
                const int top = toPaper(cell.Top), bottom = toPaper(cell.Bottom);
                const int middle = toPaper((cell.Left + cell.Right) / 2);
                const struct
                {
                    int X, Y;
                    QRgb Expected;
                } probes[] = {
                    {left + 2, top + 2, placed ? Blue : White},
                    {middle - 3, bottom - 3, placed ? Blue : White},
                    {middle + 3, top + 2, placed ? Red : White},
                    {right - 3, bottom - 3, placed ? Red : White},
                    {right + 3, top + 2, White}, // in the spacing or the right margin
                    {left + 2, bottom + 3, White},
                    {left - 3, top - 3, White},
                };
                for (const auto &p : probes)
                    EXPECT_TRUE(Near(image.pixel(p.X, p.Y), p.Expected))
                        << "copy " << copy << " at " << p.X << "," << p.Y << ": " << std::hex << image.pixel(p.X, p.Y);
            }
        }
    }
}

TEST_F(PrintJobTest, CancellingDuringTheRunSubmitsNothing)
{
    Settings.Copies = 6;
    const QList<int> jobsBefore = CupsTestServer::JobIds();
    TPrintSink sink(Printers);
    sink.SpoolFolder = Spool.path();
    bool stop = false;
    TDrawPagesCallbacks callbacks;
    // The user cancels as the last sheet begins: one step of the job is left.
    callbacks.Progress = [&](int Maximum, int Position) { stop = Maximum > 0 && Position >= Maximum - 1; };
    callbacks.Stopped = [&] { return stop; };
    const TDrawPagesResult result =
        RunDrawPages(Settings, TPictureSource{QString(), &Picture, nullptr, {}}, sink, callbacks);
    EXPECT_TRUE(result.Stopped);
    EXPECT_GE(result.SheetsMade, 1);
    EXPECT_EQ(sink.JobId(), 0);
    EXPECT_EQ(CupsTestServer::JobIds(), jobsBefore);
    EXPECT_TRUE(QDir(Spool.path()).isEmpty());
}

// The queue with unequal strips (0.25 inch left, 1 top, 0.75 right, 0.5 bottom of the paper as it
// is fed): whatever the orientation, a stretched copy covers exactly the paper less those strips,
// and a top-left copy starts at the printable corner of the page. Checked on the printed page:
// the edges of everything that is not white, and which way the picture's halves lie.
struct TStripsCase
{
    const char *Name;
    TOrientation Orientation;
    TPlacement Placement;
};

class PrintedOnUnequalStrips : public PrintJobTest, public ::testing::WithParamInterface<TStripsCase>
{
};

TEST_P(PrintedOnUnequalStrips, TheCopyLiesInThePrintableAreaOfThePaper)
{
    const TStripsCase &c = GetParam();
    const bool landscape = c.Orientation == TOrientation::Landscape;
    ASSERT_TRUE(Printers.SetPrinterIndex(static_cast<int>(Printers.PrinterNames().indexOf(CupsTestServer::OffsetQueue()))));
    Printers.SetOrientation(landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    TPrinterResolution printerDpi;
    GetPrinterMargins(Printers, Settings.PrinterMargins, printerDpi);
    const auto field = [](float inches) {
        const double mm = static_cast<double>(inches) * 25.4;
        return TMarginField{mm, mm};
    };
    Settings.MarginLeft = field(Settings.PrinterMargins.Left);
    Settings.MarginTop = field(Settings.PrinterMargins.Top);
    Settings.MarginRight = field(Settings.PrinterMargins.Right);
    Settings.MarginBottom = field(Settings.PrinterMargins.Bottom);
    Settings.Orientation = c.Orientation;
    Settings.Placement = c.Placement;
    Settings.Copies = 1;

    TPrintSink sink(Printers);
    sink.SpoolFolder = Spool.path();
    const TDrawPagesResult result = RunDrawPages(Settings, TPictureSource{QString(), &Picture, nullptr, {}}, sink);
    ASSERT_TRUE(result.Ok) << result.Error.toStdString();
    ASSERT_EQ(result.SheetsMade, 1);
    QString error;
    const QString pdf = CupsTestServer::WaitForJobPdf(sink.JobId(), &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    const QImage paper = Render(pdf, 1);
    ASSERT_FALSE(paper.isNull());
    // The paper as fed, portrait A4 whatever the orientation.
    ASSERT_LT(paper.width(), paper.height());
    const double paperW = double(paper.width()) / RenderDpi, paperH = double(paper.height()) / RenderDpi;

    // The page in inches from its own top-left corner; a landscape page lies on the paper turned
    // a quarter counter-clockwise (its top edge along the paper's left edge).
    const auto toPaper = [&](double x, double y) { return landscape ? QPointF(y, paperH - x) : QPointF(x, y); };
    const double pageW = landscape ? paperH : paperW;
    const QRectF printablePaper(QPointF(0.25, 1.0), QPointF(paperW - 0.75, paperH - 0.5));
    // The printable area on the page: the paper's, seen from the page.
    const QRectF printablePage = landscape ? QRectF(QPointF(0.5, 0.25), QPointF(pageW - 1.0, paperW - 0.75)) : printablePaper;
    const QRectF copy = c.Placement == TPlacement::Stretch
                            ? printablePage
                            : QRectF(printablePage.topLeft(), QSizeF(Picture.Width() / double(Dpi), Picture.Height() / double(Dpi)));
    const QRectF expected = QRectF(toPaper(copy.left(), copy.top()), toPaper(copy.right(), copy.bottom())).normalized();

    // Everything that is not white, found on the printed pixels.
    int left = paper.width(), top = paper.height(), right = -1, bottom = -1;
    for (int y = 0; y < paper.height(); ++y) {
        const auto *line = reinterpret_cast<const QRgb *>(paper.constScanLine(y));
        for (int x = 0; x < paper.width(); ++x)
            if (!Near(line[x], White)) {
                left = std::min(left, x);
                right = std::max(right, x + 1);
                top = std::min(top, y);
                bottom = std::max(bottom, y + 1);
            }
    }
    ASSERT_GE(right, 0) << "nothing was printed";
    const auto px = [](double inches) { return inches * RenderDpi; };
    EXPECT_NEAR(left, px(expected.left()), 2) << "left edge on the paper";
    EXPECT_NEAR(top, px(expected.top()), 2) << "top edge on the paper";
    EXPECT_NEAR(right, px(expected.right()), 2) << "right edge on the paper";
    EXPECT_NEAR(bottom, px(expected.bottom()), 2) << "bottom edge on the paper";
    // Never in a strip the printer cannot print.
    EXPECT_GE(left, px(printablePaper.left()) - 1);
    EXPECT_GE(top, px(printablePaper.top()) - 1);
    EXPECT_LE(right, px(printablePaper.right()) + 1);
    EXPECT_LE(bottom, px(printablePaper.bottom()) + 1);

    // The picture's blue left half and red right half, where the page puts them.
    const double middle = (copy.top() + copy.bottom()) / 2;
    const QPointF blue = toPaper(copy.left() + copy.width() / 4, middle);
    const QPointF red = toPaper(copy.left() + copy.width() * 3 / 4, middle);
    EXPECT_TRUE(Near(paper.pixel(int(px(blue.x())), int(px(blue.y()))), Blue));
    EXPECT_TRUE(Near(paper.pixel(int(px(red.x())), int(px(red.y()))), Red));
}

INSTANTIATE_TEST_SUITE_P(
    OffsetQueue, PrintedOnUnequalStrips,
    ::testing::Values(TStripsCase{"PortraitStretch", TOrientation::Portrait, TPlacement::Stretch},
                      TStripsCase{"LandscapeStretch", TOrientation::Landscape, TPlacement::Stretch},
                      TStripsCase{"PortraitTopLeft", TOrientation::Portrait, TPlacement::TopLeft},
                      TStripsCase{"LandscapeTopLeft", TOrientation::Landscape, TPlacement::TopLeft}),
    [](const auto &info) { return std::string(info.param.Name); });

} // namespace
