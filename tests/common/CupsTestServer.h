#pragma once

#include <QMap>
#include <QString>
#include <QStringList>

// The private CUPS scheduler that scripts/cups-server starts for the tests, reached through the
// variables it exports (CUPS_SERVER and the ORVO_CUPS_* names).
namespace CupsTestServer {

// Empty when the server's variables are set; otherwise what to do about it.
QString Missing();
QString Queue();        // full-page printable area
QString MarginsQueue(); // printable area 0.25 inch inside each edge
QString OffsetQueue();  // unequal strips: 0.25 inch left, 1 top, 0.75 right, 0.5 bottom
QString FixedQueue();   // only A3 (0.5 inch strips), A4 and Letter (none), no custom sizes;
                        // empty on an older server
QString PdfFolder();
QString PhotoQueue();   // media types, qualities, two trays, colour mode, borderless sizes
QString NoPaperQueue(); // out of paper: every job is aborted with media-empty-error
QString EveQueue();     // driverless (IPP Everywhere) queue on ippeveprinter
QString EveUri();       // ippeveprinter's own address

enum class TestQueue { FullPage, Inset, Offset };
QString QueueName(TestQueue Queue);    // where the queues write their PDFs

// Runs a command-line tool with an argument list; false when it cannot run or exits non-zero.
bool Run(const QString &Program, const QStringList &Arguments, QString *Output = nullptr);

// The id of the job a print run reported as its last line ("<queue>-<id>"), or 0.
int PrintedJobId(const QString &Output);

// Ids of every job the server knows (pending, processing and completed).
QList<int> JobIds();
// Waits until job Id has completed and its PDF exists; returns that PDF's path, or empty with
// the reason in Error.
QString WaitForJobPdf(int Id, QString *Error);
// The same for the one job that is new since Before (JobIds() taken earlier); empty with the
// reason in Error when there is none or more than one.
QString WaitForNewJobPdf(const QList<int> &Before, QString *Error);

// The attributes the server holds for job Id, read with ipptool (Get-Job-Attributes): name → value
// as ipptool prints it ("print-quality" → "high"). Empty when the job cannot be read.
QMap<QString, QString> JobAttributes(int Id);
// The options the queue's driver got for job Id (its PPD choices among them: "MediaType" →
// "Glossy"), as the server's backend wrote them down once the job reached it. Empty when the
// job has not reached it.
QMap<QString, QString> JobDriverOptions(int Id);
// Waits until ippeveprinter has a job named Name and returns its attributes as JobAttributes
// does; empty with the reason in Error when none comes.
QMap<QString, QString> EveJobAttributes(const QString &Name, QString *Error);

// pdfinfo's page count, the first page's size in points and the document title (the server's
// backend takes it from the print job's name).
struct TPdfInfo
{
    QString Title;
    int Pages = 0;
    double Width = 0;
    double Height = 0;
};
bool PdfInfo(const QString &Path, TPdfInfo *Info);

} // namespace CupsTestServer
