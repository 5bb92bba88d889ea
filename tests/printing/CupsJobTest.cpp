// Print jobs through libcups on the test server: the printer's own options as the server records
// them on the job, choices the queue refuses, and queues that cannot print, each in words.
#include "CupsTestServer.h"
#include "TestHelpers.h"

#include "printing/CupsJob.h"
#include "printing/PrintSink.h"
#include "printing/Printers.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QTemporaryDir>
#include <QUuid>

#include <functional>

namespace {

// Prints one small sheet on Queue with the given choices, the way a print run does.
struct TPrinted
{
    bool Ok = false;
    int JobId = 0;
    QString Error;
    QString Notice;
};

TPrinted PrintOneSheet(const QString &Queue, const TJobOptions &Choices, const QString &Title = QStringLiteral("choices"))
{
    TPrinted printed;
    TPrinterObject printers;
    if (!printers.SetPrinterIndex(static_cast<int>(printers.PrinterNames().indexOf(Queue)))) {
        printed.Error = QStringLiteral("no queue ") + Queue;
        return printed;
    }
    QTemporaryDir spool;
    TPrintSink sink(printers);
    sink.SpoolFolder = spool.path();
    sink.JobTitle = Title;
    sink.JobChoices = Choices;
    if (!sink.Open(TSheetJobInfo{300, 1, 300, 300, {}}) || !SendWholeSheet(sink, TBitmap32(300, 300, qRgb(40, 90, 160)), false, true)) {
        printed.Error = sink.Error();
        return printed;
    }
    printed.Ok = sink.Finish(TJobEnd::Completed);
    printed.JobId = sink.JobId();
    printed.Error = sink.Error();
    printed.Notice = JobErrorInEnglish(sink.Notice());
    return printed;
}

// Runs an administration command now and its undoing when it goes out of scope.
class TQueueChange
{
public:
    TQueueChange(const QString &Do, const QString &Undo, const QString &Queue)
        : FUndo(Undo), FQueue(Queue)
    {
        Done = CupsTestServer::Run(Do, {Queue});
    }
    ~TQueueChange() { CupsTestServer::Run(FUndo, {FQueue}); }
    bool Done = false;

private:
    QString FUndo;
    QString FQueue;
};

class CupsJobTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        const QString missing = CupsTestServer::Missing();
        ASSERT_TRUE(missing.isEmpty()) << missing.toStdString();
        ASSERT_FALSE(CupsTestServer::PhotoQueue().isEmpty())
            << "ORVO_CUPS_PHOTO_QUEUE is not set: start the test server of this tree (scripts/cups-server start)";
    }
};

struct ChoiceCase
{
    const char *Name;
    TJobOptions Choices;
    QMap<QString, QString> Driver;   // the PPD's choices the queue's driver gets
    QMap<QString, QString> Recorded; // as the server keeps them on the job
};

class CupsJobChoices : public CupsJobTest, public ::testing::WithParamInterface<ChoiceCase>
{
};

TEST_P(CupsJobChoices, TheDriverGetsEveryChoice)
{
    const ChoiceCase &c = GetParam();
    const TPrinted printed = PrintOneSheet(CupsTestServer::PhotoQueue(), c.Choices);
    ASSERT_TRUE(printed.Ok) << printed.Error.toStdString();
    ASSERT_GT(printed.JobId, 0);
    QString error;
    ASSERT_FALSE(CupsTestServer::WaitForJobPdf(printed.JobId, &error).isEmpty()) << error.toStdString();
    const QMap<QString, QString> attributes = CupsTestServer::JobAttributes(printed.JobId);
    ASSERT_FALSE(attributes.isEmpty());
    EXPECT_EQ(attributes.value(QStringLiteral("job-state")), QStringLiteral("completed"));
    // The job asks for the paper and no scaling, whatever the choices.
    EXPECT_EQ(attributes.value(QStringLiteral("print-scaling")), QStringLiteral("none"));
    for (auto it = c.Recorded.cbegin(); it != c.Recorded.cend(); ++it)
        EXPECT_EQ(attributes.value(it.key()), it.value()) << it.key().toStdString();
    // Recorded on the job is not enough: the driver must print on that paper, from that tray.
    const QMap<QString, QString> driver = CupsTestServer::JobDriverOptions(printed.JobId);
    ASSERT_FALSE(driver.isEmpty());
    for (auto it = c.Driver.cbegin(); it != c.Driver.cend(); ++it)
        EXPECT_EQ(driver.value(it.key()), it.value()) << it.key().toStdString();
}

QString S(const char *Text)
{
    return QString::fromUtf8(Text);
}

INSTANTIATE_TEST_SUITE_P(
    PhotoQueue, CupsJobChoices,
    ::testing::Values(
        ChoiceCase{"GlossyHighPhotoTrayGrey",
                   {{S("media-type"), S("photographic-glossy")}, {S("print-quality"), S("high")},
                    {S("media-source"), S("photo")}, {S("print-color-mode"), S("monochrome")}},
                   {{S("MediaType"), S("Glossy")}, {S("cupsPrintQuality"), S("High")},
                    {S("InputSlot"), S("Photo")}, {S("ColorModel"), S("Gray")}},
                   {{S("print-quality"), S("high")}, {S("print-color-mode"), S("monochrome")}}},
        ChoiceCase{"FineArtDraftMainTrayColour",
                   {{S("media-type"), S("fine-art")}, {S("print-quality"), S("draft")},
                    {S("media-source"), S("main")}, {S("print-color-mode"), S("color")}},
                   {{S("MediaType"), S("FineArt")}, {S("cupsPrintQuality"), S("Draft")}, {S("InputSlot"), S("Main")}},
                   {{S("print-quality"), S("draft")}, {S("print-color-mode"), S("color")}}},
        // Typed in another letter case, a value reaches the server in the queue's spelling.
        ChoiceCase{"LetterCaseIsTheQueues", {{S("media-type"), S("Photographic-Matte")}, {S("copies"), S("2")}},
                   {{S("MediaType"), S("Matte")}}, {{S("copies"), S("2")}}}),
    [](const ::testing::TestParamInfo<ChoiceCase> &Info) { return std::string(Info.param.Name); });

TEST_F(CupsJobTest, ADriverlessPrinterGetsThePaperTypeTrayAndQuality)
{
    ASSERT_FALSE(CupsTestServer::EveQueue().isEmpty())
        << "ORVO_CUPS_EVE_QUEUE is not set: start the test server of this tree (scripts/cups-server start)";
    // ippeveprinter keeps every job it got: the job is found by a name of its own.
    const QString title = QStringLiteral("eve-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    const TPrinted printed = PrintOneSheet(CupsTestServer::EveQueue(),
                                           {{S("media-type"), S("cardstock")}, {S("print-quality"), S("high")},
                                            {S("media-source"), S("by-pass-tray")}},
                                           title);
    ASSERT_TRUE(printed.Ok) << printed.Error.toStdString();
    QString error;
    const QMap<QString, QString> job = CupsTestServer::EveJobAttributes(title, &error);
    ASSERT_FALSE(job.isEmpty()) << error.toStdString();
    EXPECT_EQ(job.value(S("print-quality")), S("high"));
    const QString media = job.value(S("media-col"));
    EXPECT_TRUE(media.contains(S("media-type=cardstock"))) << media.toStdString();
    EXPECT_TRUE(media.contains(S("media-source=by-pass-tray"))) << media.toStdString();
}

TEST_F(CupsJobTest, ARefusedChoiceNamesWhatTheQueueTakesAndSendsNothing)
{
    struct Row
    {
        TJobOptions Choices;
        QStringList Says;
    };
    const Row rows[] = {
        {{{S("media-type"), S("velvet")}},
         {S("media-type=velvet"), S("stationery, photographic-glossy, photographic-matte, fine-art")}},
        {{{S("print-quality"), S("ultra")}}, {S("print-quality=ultra"), S("draft, normal, high")}},
        {{{S("media-source"), S("tray-9")}}, {S("media-source takes: main, photo")}},
        {{{S("copies"), S("0")}}, {S("copies=0"), S("copies takes: 1-")}},
        // A good choice before a bad one sends nothing either.
        {{{S("media-type"), S("fine-art")}, {S("frobnication"), S("on")}},
         {S("has no option frobnication"), S("media-type, print-quality, media-source, print-color-mode")}},
        {{{S("media"), S("iso_a5_148x210mm")}}, {S("media follows the layout")}},
    };
    for (const Row &r : rows) {
        const QList<int> before = CupsTestServer::JobIds();
        const TPrinted printed = PrintOneSheet(CupsTestServer::PhotoQueue(), r.Choices);
        EXPECT_FALSE(printed.Ok);
        EXPECT_EQ(printed.JobId, 0);
        for (const QString &part : r.Says)
            EXPECT_TRUE(printed.Error.contains(part)) << printed.Error.toStdString() << " lacks " << part.toStdString();
        EXPECT_EQ(CupsTestServer::JobIds(), before);
    }
}

TEST_F(CupsJobTest, ChoicesAreCheckedAgainstTheOptionsTheCallerRead)
{
    // What the caller read for this print decides, not a second reading: here it says the queue
    // takes fine art paper only, though the queue itself offers glossy too.
    QTemporaryDir folder;
    QFile document(folder.filePath(QStringLiteral("sheet.pdf")));
    ASSERT_TRUE(document.open(QIODevice::WriteOnly));
    document.write("%PDF-1.4\n");
    document.close();
    TCupsJob job(CupsTestServer::PhotoQueue(), QStringLiteral("read once"));
    job.Offered.Known = true;
    TQueueOption offered;
    offered.Name = S("media-type");
    offered.Values = QStringList{S("fine-art")};
    job.Offered.Options << offered;
    job.Choices = {{S("media-type"), S("photographic-glossy")}};
    const QList<int> before = CupsTestServer::JobIds();
    EXPECT_FALSE(job.Submit(document.fileName()));
    EXPECT_TRUE(job.Error().contains(S("media-type takes: fine-art"))) << job.Error().toStdString();
    // The refusal keeps the queue's terms apart, for the dialog to frame in its own language.
    ASSERT_TRUE(job.Failure().Cause);
    EXPECT_EQ(job.Failure().Kind, TJobErrorKind::OptionRefused);
    EXPECT_EQ(job.Failure().Cause->Kind, TJobErrorKind::OptionValueRefused);
    EXPECT_EQ(job.Failure().Cause->Words, (QStringList{S("media-type"), S("photographic-glossy"), S("fine-art")}));
    EXPECT_EQ(CupsTestServer::JobIds(), before);
}

TEST_F(CupsJobTest, AQueueThatCannotPrintSaysWhy)
{
    // A stopped queue and one that refuses jobs get nothing; a printer out of paper gets the job,
    // which it then aborts, and the server's reason comes back in words.
    {
        const TQueueChange stopped(S("cupsdisable"), S("cupsenable"), CupsTestServer::PhotoQueue());
        ASSERT_TRUE(stopped.Done);
        const QList<int> before = CupsTestServer::JobIds();
        const TPrinted printed = PrintOneSheet(CupsTestServer::PhotoQueue(), {});
        EXPECT_FALSE(printed.Ok);
        EXPECT_TRUE(printed.Error.contains(S("\"OrvoPhoto\" is stopped"))) << printed.Error.toStdString();
        EXPECT_EQ(CupsTestServer::JobIds(), before);
    }
    {
        const TQueueChange rejecting(S("cupsreject"), S("cupsaccept"), CupsTestServer::PhotoQueue());
        ASSERT_TRUE(rejecting.Done);
        const QList<int> before = CupsTestServer::JobIds();
        const TPrinted printed = PrintOneSheet(CupsTestServer::PhotoQueue(), {});
        EXPECT_FALSE(printed.Ok);
        EXPECT_TRUE(printed.Error.contains(S("does not accept jobs"))) << printed.Error.toStdString();
        EXPECT_EQ(CupsTestServer::JobIds(), before);
    }
    ASSERT_FALSE(CupsTestServer::NoPaperQueue().isEmpty());
    const TPrinted noPaper = PrintOneSheet(CupsTestServer::NoPaperQueue(), {});
    EXPECT_FALSE(noPaper.Ok);
    EXPECT_EQ(noPaper.JobId, 0);
    EXPECT_TRUE(noPaper.Error.contains(S("the printer is out of paper"))) << noPaper.Error.toStdString();
    EXPECT_TRUE(noPaper.Error.contains(S("\"OrvoNoPaper\""))) << noPaper.Error.toStdString();

    // The queue is back: the same sheet prints.
    const TPrinted again = PrintOneSheet(CupsTestServer::PhotoQueue(), {});
    EXPECT_TRUE(again.Ok) << again.Error.toStdString();
}

TEST(PrinterReasons, ReasonsInWords)
{
    const struct { const char *Reason; const char *Text; } rows[] = {
        {"media-empty-error", "the printer is out of paper"},
        {"media-empty-warning", "the printer is out of paper"},
        {"media-jam-error", "the paper is jammed"},
        {"cover-open", "a cover of the printer is open"},
        {"none", ""},
        {"media-empty-report", ""}, // a report says nothing wrong
        {"com.vendor-odd-error", "the printer reports \"com.vendor-odd-error\""},
    };
    for (const auto &r : rows)
        EXPECT_EQ(PrinterReasonText(S(r.Reason)), S(r.Text)) << r.Reason;
}

} // namespace
