// A machine without printers: this test runs against a spooler address where nothing answers.
#include "printing/PrintSink.h"
#include "printing/Printers.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

// With no queue reachable, the list has no entries and the index stays at -1, so there is no
// current printer.
TEST(NoPrinter, ListIsEmptyAndMarginsTakeTheirFallbacks)
{
    TPrinterObject printers;
    EXPECT_EQ(printers.Count(), 0);
    EXPECT_EQ(printers.PrinterIndex(), -1);
    EXPECT_TRUE(printers.PrinterName().isEmpty());
    EXPECT_EQ(printers.Printer(), nullptr);
    EXPECT_FALSE(printers.SetPrinterIndex(0));

    // Values left over from an earlier printer must not survive.
    TPrinterMargins margins{1.5f, 2.5f, 3.5f, 4.5f};
    TPrinterResolution dpi{72, 144};
    GetPrinterMargins(printers, margins, dpi);
    EXPECT_EQ(margins.Left, 0.0f);
    EXPECT_EQ(margins.Top, 0.0f);
    EXPECT_EQ(margins.Right, 0.0f);
    EXPECT_EQ(margins.Bottom, 0.0f);
    // Without a printer, the resolution falls back to 600 dpi on both axes while every margin
    // becomes zero.
    EXPECT_EQ(dpi.X, 600);
    EXPECT_EQ(dpi.Y, 600);
}

TEST(NoPrinter, PrintingFailsWithAMessageAndLeavesNothing)
{
    QTemporaryDir spool;
    ASSERT_TRUE(spool.isValid());
    TPrinterObject printers;
    TPrintSink sink(printers);
    sink.SpoolFolder = spool.path();
    // The sheet cannot be opened because no printer is selected, and the sink is left holding an
    // error text.
    EXPECT_FALSE(sink.Open(TSheetJobInfo{300, 1, 100, 100, {}}));
    EXPECT_FALSE(sink.Error().isEmpty());
    // Ending the failed job still reports success, and no job id is ever assigned.
    EXPECT_TRUE(sink.Finish(TJobEnd::Failed));
    EXPECT_EQ(sink.JobId(), 0);
    // No spool file may be left behind after the failure.
    EXPECT_TRUE(QDir(spool.path()).isEmpty());
}
