// Printing sheets on the test server's cups-pdf queues and reading back what the printer made.
#include "CupsTestServer.h"
#include "TestHelpers.h"

#include "printing/PrintSink.h"
#include "printing/Printers.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>
#include <QTemporaryDir>

#include <algorithm>
#include <csignal>
#include <tuple>
#include <utility>

#include <sys/resource.h>

namespace {

using CupsTestServer::TPdfInfo;

bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 8 && std::abs(qGreen(a) - qGreen(b)) <= 8
        && std::abs(qBlue(a) - qBlue(b)) <= 8;
}

std::string Describe(QRgb c)
{
    return QStringLiteral("rgb(%1,%2,%3)").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c)).toStdString();
}

class PrintSinkTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString missing = CupsTestServer::Missing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
        ASSERT_TRUE(Spool.isValid());
        ASSERT_TRUE(Work.isValid());
    }

    void UseQueue(TPrinterObject &Printers, const QString &Queue)
    {
        ASSERT_TRUE(Printers.SetPrinterIndex(static_cast<int>(Printers.PrinterNames().indexOf(Queue)))) << Queue.toStdString();
    }

    QStringList PdfFiles() const { return QDir(CupsTestServer::PdfFolder()).entryList({QStringLiteral("*.pdf")}, QDir::Files); }

    QTemporaryDir Spool; // the sink's private document goes here, so a leftover is visible
    QTemporaryDir Work;
};

struct PlacementCase
{
    const char *Name;
    CupsTestServer::TestQueue Queue;
    QPageLayout::Orientation Orientation;
    int OffsetX, OffsetY; // printable area's corner on the page at RenderDpi
};

const int RenderDpi = 100;

class PrintPlacementTest : public PrintSinkTest, public ::testing::WithParamInterface<PlacementCase>
{
};

// Three sheets of 2 × 3 inches at 200 dpi, the third a repeat of the second: each must come out
// as one page of the printer's paper, at its physical size, at the printable area's corner.
TEST_P(PrintPlacementTest, EachSheetIsOnePageAtPhysicalSizeFromThePrintableCorner)
{
    const PlacementCase &c = GetParam();
    TPrinterObject printers;
    UseQueue(printers, CupsTestServer::QueueName(c.Queue));
    printers.SetOrientation(c.Orientation);

    const int dpi = 200;
    const QRgb colours[3] = {qRgb(220, 20, 20), qRgb(20, 160, 40), qRgb(20, 160, 40)};
    TPrintSink sink(printers);
    sink.SpoolFolder = Spool.path();
    sink.JobTitle = QStringLiteral("IMG_0412.jpg");
    ASSERT_TRUE(sink.Open(TSheetJobInfo{dpi, 3, 2 * dpi, 3 * dpi, {}})) << sink.Error().toStdString();
    for (int i = 0; i < 3; ++i) {
        TBitmap32 sheet(2 * dpi, 3 * dpi, colours[i]);
        ASSERT_TRUE(SendWholeSheet(sink, sheet, i == 2, i == 2)) << sink.Error().toStdString();
    }
    ASSERT_TRUE(sink.Finish(TJobEnd::Completed)) << sink.Error().toStdString();
    ASSERT_GT(sink.JobId(), 0);
    EXPECT_TRUE(QDir(Spool.path()).isEmpty()) << "the spooled document was left behind";

    QString error;
    const QString pdf = CupsTestServer::WaitForJobPdf(sink.JobId(), &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    TPdfInfo info;
    ASSERT_TRUE(CupsTestServer::PdfInfo(pdf, &info)) << pdf.toStdString();
    EXPECT_EQ(info.Pages, 3);
    EXPECT_EQ(info.Title, QStringLiteral("IMG_0412.jpg")) << "the job's name";
    // The queue's paper is portrait A4 whatever the orientation: a landscape page is turned
    // onto it, its top edge along the paper's left edge.
    EXPECT_NEAR(info.Width, 595, 0.5);
    EXPECT_NEAR(info.Height, 842, 0.5);
    const bool landscape = c.Orientation == QPageLayout::Landscape;

    // The sheet covers [OffsetX, OffsetX + 200) × [OffsetY, OffsetY + 300) at 100 dpi; look two
    // pixels inside and outside each edge, clear of the edge's antialiasing.
    const int left = c.OffsetX, top = c.OffsetY, right = left + 2 * RenderDpi, bottom = top + 3 * RenderDpi;
    const QRgb white = qRgb(255, 255, 255);
    for (int page = 1; page <= 3; ++page) {
        SCOPED_TRACE(page);
        const QImage image = RenderPdfPage(pdf, page, RenderDpi, Work.path());
        ASSERT_FALSE(image.isNull());
        const QRgb colour = colours[page - 1];
        const struct
        {
            int X, Y;
            QRgb Expected;
        } probes[] = {
            {left + 2, top + 2, colour},           {right - 3, top + 2, colour},
            {left + 2, bottom - 3, colour},         {right - 3, bottom - 3, colour},
            {right + 2, top + 2, white},            {left + 2, bottom + 2, white},
            {left - 3, top + 2, left > 3 ? white : colour},
            {left + 2, top - 3, top > 3 ? white : colour},
        };
        for (const auto &p : probes) {
            // From the page as laid out to the paper as printed.
            int x = std::max(0, p.X), y = std::max(0, p.Y);
            if (landscape)
                std::tie(x, y) = std::pair(y, image.height() - 1 - x);
            ASSERT_TRUE(image.valid(x, y)) << x << "," << y;
            EXPECT_TRUE(Near(image.pixel(x, y), p.Expected))
                << "at " << x << "," << y << ": " << Describe(image.pixel(x, y)) << " instead of " << Describe(p.Expected);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Queues, PrintPlacementTest,
    ::testing::Values(
        PlacementCase{"FullPagePortrait", CupsTestServer::TestQueue::FullPage, QPageLayout::Portrait, 0, 0},
        PlacementCase{"InsetPortrait", CupsTestServer::TestQueue::Inset, QPageLayout::Portrait, 25, 25},
        PlacementCase{"InsetLandscape", CupsTestServer::TestQueue::Inset, QPageLayout::Landscape, 25, 25},
        PlacementCase{"OffsetPortrait", CupsTestServer::TestQueue::Offset, QPageLayout::Portrait, 25, 100},
        // Landscape: the paper's 0.5 inch bottom strip is the page's left, its 0.25 inch left
        // strip the page's top.
        PlacementCase{"OffsetLandscape", CupsTestServer::TestQueue::Offset, QPageLayout::Landscape, 50, 25}),
    [](const auto &info) { return std::string(info.param.Name); });

TEST_F(PrintSinkTest, ACancelledJobNeverReachesTheSpooler)
{
    TPrinterObject printers;
    UseQueue(printers, CupsTestServer::Queue());
    const QList<int> jobsBefore = CupsTestServer::JobIds();
    const QStringList pdfsBefore = PdfFiles();

    TPrintSink sink(printers);
    sink.SpoolFolder = Spool.path();
    ASSERT_TRUE(sink.Open(TSheetJobInfo{300, 3, 300, 300, {}})) << sink.Error().toStdString();
    const TBitmap32 sheet(300, 300, qRgb(0, 0, 200));
    ASSERT_TRUE(SendWholeSheet(sink, sheet, false, false));
    ASSERT_TRUE(SendWholeSheet(sink, sheet, true, false));
    EXPECT_TRUE(sink.Finish(TJobEnd::Cancelled));
    EXPECT_EQ(sink.JobId(), 0);
    EXPECT_TRUE(QDir(Spool.path()).isEmpty()) << "the unsent document was left behind";
    EXPECT_EQ(CupsTestServer::JobIds(), jobsBefore);

    // The next job that does complete gets the very next id and is the only new output, so
    // the cancelled one was never submitted and made no PDF.
    TPrintSink next(printers);
    next.SpoolFolder = Spool.path();
    ASSERT_TRUE(next.Open(TSheetJobInfo{300, 1, 300, 300, {}}));
    ASSERT_TRUE(SendWholeSheet(next, sheet, false, true));
    ASSERT_TRUE(next.Finish(TJobEnd::Completed)) << next.Error().toStdString();
    QString error;
    const QString pdf = CupsTestServer::WaitForJobPdf(next.JobId(), &error);
    ASSERT_FALSE(pdf.isEmpty()) << error.toStdString();
    const int lastBefore = jobsBefore.isEmpty() ? 0 : *std::max_element(jobsBefore.begin(), jobsBefore.end());
    EXPECT_EQ(next.JobId(), lastBefore + 1);
    QStringList pdfsAfter = PdfFiles();
    for (const QString &name : pdfsBefore)
        pdfsAfter.removeOne(name);
    EXPECT_EQ(pdfsAfter, QStringList{QFileInfo(pdf).fileName()});
}

TEST_F(PrintSinkTest, AJobWithoutSheetsIsNotSubmitted)
{
    TPrinterObject printers;
    UseQueue(printers, CupsTestServer::Queue());
    const QList<int> jobsBefore = CupsTestServer::JobIds();
    TPrintSink sink(printers);
    sink.SpoolFolder = Spool.path();
    ASSERT_TRUE(sink.Open(TSheetJobInfo{300, 0, 300, 300, {}}));
    EXPECT_TRUE(sink.Finish(TJobEnd::Completed));
    EXPECT_EQ(sink.JobId(), 0);
    EXPECT_EQ(CupsTestServer::JobIds(), jobsBefore);
    EXPECT_TRUE(QDir(Spool.path()).isEmpty());
}

TEST_F(PrintSinkTest, AQueueThatVanishedBeforeSubmissionIsAFailureNotASuccess)
{
    const QString queue = QStringLiteral("OrvoVanishing");
    ASSERT_TRUE(CupsTestServer::Run(QStringLiteral("lpadmin"),
                                    {QStringLiteral("-p"), queue, QStringLiteral("-E"), QStringLiteral("-v"),
                                     QStringLiteral("orvo:") + CupsTestServer::PdfFolder(), QStringLiteral("-m"),
                                     QStringLiteral("raw")}));
    TPrinterObject printers;
    UseQueue(printers, queue);
    TPrintSink sink(printers);
    sink.SpoolFolder = Spool.path();
    const bool opened = sink.Open(TSheetJobInfo{300, 1, 300, 300, {}});
    const bool paged = opened && SendWholeSheet(sink, TBitmap32(300, 300, qRgb(0, 0, 0)), false, true);
    ASSERT_TRUE(CupsTestServer::Run(QStringLiteral("lpadmin"), {QStringLiteral("-x"), queue}));
    ASSERT_TRUE(opened) << sink.Error().toStdString();
    ASSERT_TRUE(paged) << sink.Error().toStdString();

    EXPECT_FALSE(sink.Finish(TJobEnd::Completed));
    EXPECT_TRUE(sink.Error().contains(queue)) << sink.Error().toStdString();
    EXPECT_EQ(sink.JobId(), 0);
    EXPECT_TRUE(QDir(Spool.path()).isEmpty());
}

// A print document that did not reach the disk whole (here a file size limit stands for a full
// temporary folder) is a failure, and nothing is handed to the spooler.
TEST_F(PrintSinkTest, ADocumentCutShortByTheDiskIsNotSubmitted)
{
    TPrinterObject printers;
    UseQueue(printers, CupsTestServer::Queue());
    const QList<int> jobsBefore = CupsTestServer::JobIds();
    const TBitmap32 noisy = NoiseSheet(600, 600, 99);

    TPrintSink sink(printers);
    sink.SpoolFolder = Spool.path();
    bool paged = false, finished = false;
    {
        TFileSizeLimit limit(64 * 1024);
        ASSERT_TRUE(limit.Active());
        paged = sink.Open(TSheetJobInfo{300, 1, 600, 600, {}}) && SendWholeSheet(sink, noisy, false, true);
        finished = paged && sink.Finish(TJobEnd::Completed);
    }

    // The failure shows as the page is written, or at the latest as the document is finished.
    EXPECT_FALSE(paged && finished);
    EXPECT_TRUE(sink.Error().contains(QStringLiteral("File too large"))) << sink.Error().toStdString();
    EXPECT_EQ(sink.JobId(), 0);
    EXPECT_EQ(CupsTestServer::JobIds(), jobsBefore);
    EXPECT_TRUE(QDir(Spool.path()).isEmpty());
}

} // namespace
