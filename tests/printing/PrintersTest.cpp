// The printer list, the current printer and the printable margins, read from the private CUPS
// server of the tests (scripts/cups-server).
#include "CupsTestServer.h"

#include "page_formats/OrvoPageFormatManager.h"
#include "printing/Printers.h"

#include <gtest/gtest.h>

#include <QPrinter>
#include <QPrinterInfo>

namespace {

// Checks TPrinterObject against the tests' CUPS server: the queue list and its order match lpstat
// -e, the current printer starts at the server's default or the user's LPDEST, an out-of-range
// index changes nothing, and GetPrinterMargins reports each test queue's printable margins in
// inches in both orientations. Each test builds its own TPrinterObject, so the list and the
// default are read fresh each time. SetUp stops a test at once when CupsTestServer::Missing names
// anything, so no assertion runs against a server that is not ready.
class PrintersTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString missing = CupsTestServer::Missing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
    }
};

// Runs lpstat -e and keeps one destination per nonempty line; a failed run is only a nonfatal
// failure, so the caller may get an empty list.
QStringList LpstatDestinations()
{
    QString out;
    EXPECT_TRUE(CupsTestServer::Run(QStringLiteral("lpstat"), {QStringLiteral("-e")}, &out));
    return out.split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

TEST_F(PrintersTest, ListsTheSpoolersQueuesInItsOrderWithTheDefaultCurrent)
{
    TPrinterObject printers;
    const QStringList expected = LpstatDestinations();
    ASSERT_TRUE(expected.contains(CupsTestServer::Queue()));
    ASSERT_TRUE(expected.contains(CupsTestServer::MarginsQueue()));
    EXPECT_EQ(printers.PrinterNames(), expected);

    QString out;
    ASSERT_TRUE(CupsTestServer::Run(QStringLiteral("lpstat"), {QStringLiteral("-d")}, &out));
    // "system default destination: OrvoPDF"
    const QString systemDefault = out.section(QLatin1Char(':'), 1).trimmed();
    ASSERT_FALSE(systemDefault.isEmpty()) << out.toStdString();
    EXPECT_EQ(printers.PrinterName(), systemDefault);
    EXPECT_EQ(printers.PrinterIndex(), expected.indexOf(systemDefault));
}

TEST_F(PrintersTest, AUsersOwnDefaultWinsOverTheServers)
{
    // The user's choice of default (LPDEST) is the system's default for this user.
    qputenv("LPDEST", CupsTestServer::MarginsQueue().toLocal8Bit());
    // LPDEST is set only while the object is built, so the default must be read in the
    // constructor.
    TPrinterObject printers;
    // Unset before checking, so a failed expectation cannot leak this default into later tests.
    qunsetenv("LPDEST");
    EXPECT_EQ(printers.PrinterName(), CupsTestServer::MarginsQueue());
}

TEST_F(PrintersTest, AnIndexOutsideTheListKeepsThePreviousPrinter)
{
    TPrinterObject printers;
    const int margins = static_cast<int>(printers.PrinterNames().indexOf(CupsTestServer::MarginsQueue()));
    ASSERT_GE(margins, 0);
    ASSERT_TRUE(printers.SetPrinterIndex(margins));
    // Below the first index, one past the last and well past it: each must be refused and leave
    // the margins queue selected.
    for (int bad : {-1, printers.Count(), printers.Count() + 5}) {
        EXPECT_FALSE(printers.SetPrinterIndex(bad)) << bad;
        EXPECT_EQ(printers.PrinterIndex(), margins) << bad;
        EXPECT_EQ(printers.PrinterName(), CupsTestServer::MarginsQueue()) << bad;
    }
}

using CupsTestServer::QueueName;
using CupsTestServer::TestQueue;

struct MarginCase
{
    const char *Name;
    TestQueue Queue;
    QPageLayout::Orientation Orientation;
    float Left, Top, Right, Bottom; // inches
};

class PrinterMarginsTest : public PrintersTest, public ::testing::WithParamInterface<MarginCase>
{
};

TEST_P(PrinterMarginsTest, ComeFromThePrintersPrintableArea)
{
    const MarginCase &c = GetParam();
    TPrinterObject printers;
    const QString queue = QueueName(c.Queue);
    // A queue missing from the list gives indexOf -1, which SetPrinterIndex refuses, so the test
    // stops here.
    ASSERT_TRUE(printers.SetPrinterIndex(static_cast<int>(printers.PrinterNames().indexOf(queue))));
    // Set before the margins are read, as they depend on the orientation.
    printers.SetOrientation(c.Orientation);

    TPrinterMargins margins;
    TPrinterResolution dpi;
    // Fills the margins in inches and the resolution from the printer as now set.
    GetPrinterMargins(printers, margins, dpi);

    // A resolution the queue offers, the one Qt Print Support renders this printer's pages at.
    const QList<int> offered = QPrinterInfo::printerInfo(queue).supportedResolutions();
    EXPECT_TRUE(offered.contains(dpi.X)) << dpi.X;
    EXPECT_EQ(dpi.Y, dpi.X);
    EXPECT_NEAR(margins.Left, c.Left, 1e-4);
    EXPECT_NEAR(margins.Top, c.Top, 1e-4);
    EXPECT_NEAR(margins.Right, c.Right, 1e-4);
    EXPECT_NEAR(margins.Bottom, c.Bottom, 1e-4);
    // As the margin fields take them: millimetres, fractions kept (0.25 inch is 6.35 mm).
    EXPECT_NEAR(ConvertPageUnits(puInc, puMm, margins.Left, static_cast<float>(dpi.X)), c.Left * 25.4f, 1e-3);
    EXPECT_NEAR(ConvertPageUnits(puInc, puMm, margins.Top, static_cast<float>(dpi.Y)), c.Top * 25.4f, 1e-3);

    // The orientation reached the printer.
    ASSERT_NE(printers.Printer(), nullptr);
    EXPECT_EQ(printers.Printer()->pageLayout().orientation(), c.Orientation);
    const QRectF paper = printers.Printer()->paperRect(QPrinter::Point);
    // The paper rectangle in points follows the orientation: only a landscape page is wider than
    // tall.
    EXPECT_EQ(paper.width() > paper.height(), c.Orientation == QPageLayout::Landscape);
}

// Worked from the Offset queue's portrait margins (left 0.25, top 1, right 0.75, bottom 0.5):
// turned for landscape, the page's left is the paper's bottom 0.5, its top the paper's left 0.25,
// its right the paper's top 1, its bottom the paper's right 0.75.
INSTANTIATE_TEST_SUITE_P(Queues, PrinterMarginsTest,
                         ::testing::Values(
                             MarginCase{"FullPagePortrait", TestQueue::FullPage, QPageLayout::Portrait, 0, 0, 0, 0},
                             MarginCase{"FullPageLandscape", TestQueue::FullPage, QPageLayout::Landscape, 0, 0, 0, 0},
                             MarginCase{"InsetPortrait", TestQueue::Inset, QPageLayout::Portrait, 0.25f, 0.25f, 0.25f, 0.25f},
                             MarginCase{"InsetLandscape", TestQueue::Inset, QPageLayout::Landscape, 0.25f, 0.25f, 0.25f, 0.25f},
                             MarginCase{"OffsetPortrait", TestQueue::Offset, QPageLayout::Portrait, 0.25f, 1, 0.75f, 0.5f},
                             // The landscape page lies on the paper turned a quarter counter-clockwise:
                             // its top along the paper's left edge, its left along the paper's bottom.
                             MarginCase{"OffsetLandscape", TestQueue::Offset, QPageLayout::Landscape, 0.5f, 0.25f, 1, 0.75f}),
                         [](const auto &info) { return std::string(info.param.Name); });

} // namespace
