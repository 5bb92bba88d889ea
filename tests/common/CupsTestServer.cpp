/*
 * Drives the private CUPS scheduler and ippeveprinter the tests print to, only through
 * command-line tools started by Run: lpstat for job ids and completion, ipptool for job
 * attributes, pdfinfo for the PDFs the backend writes. Queue names, the PDF folder and the server
 * socket come from environment variables, so Missing is checked first, and the getters return
 * empty strings for unset variables. A test takes JobIds before printing, then calls
 * WaitForNewJobPdf or WaitForJobPdf and inspects the result with PdfInfo, JobAttributes or
 * JobDriverOptions. Every wait polls each 100 ms and gives up after JobWaitMs.
 */
#include "CupsTestServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QThread>
#include <QUrl>

namespace CupsTestServer {

namespace {

// Generous: a loaded machine may take a while to run the filter chain and Ghostscript.
const int JobWaitMs = 120000;

QString Env(const char *Name)
{
    return qEnvironmentVariable(Name);
}

} // namespace

QString Missing()
{
    // Only these five are required; the other getters may read unset variables and then return
    // empty. The message names the first unset one in this order.
    for (const char *name : {"CUPS_SERVER", "ORVO_CUPS_QUEUE", "ORVO_CUPS_MARGINS_QUEUE", "ORVO_CUPS_OFFSET_QUEUE",
                             "ORVO_CUPS_PDF_DIR"})
        if (Env(name).isEmpty())
            return QStringLiteral("%1 is not set: start the test printers with "
                                  "eval \"$(scripts/cups-server start)\" (scripts/test does it)")
                .arg(QLatin1String(name));
    return QString();
}

QString Queue() { return Env("ORVO_CUPS_QUEUE"); }
QString MarginsQueue() { return Env("ORVO_CUPS_MARGINS_QUEUE"); }
QString OffsetQueue() { return Env("ORVO_CUPS_OFFSET_QUEUE"); }
QString FixedQueue() { return Env("ORVO_CUPS_FIXED_QUEUE"); }
QString PdfFolder() { return Env("ORVO_CUPS_PDF_DIR"); }
QString PhotoQueue() { return Env("ORVO_CUPS_PHOTO_QUEUE"); }
QString NoPaperQueue() { return Env("ORVO_CUPS_NOPAPER_QUEUE"); }
QString EveQueue() { return Env("ORVO_CUPS_EVE_QUEUE"); }
QString EveUri() { return Env("ORVO_CUPS_EVE_URI"); }

QString QueueName(TestQueue Queue)
{
    switch (Queue) {
    case TestQueue::FullPage: return CupsTestServer::Queue();
    case TestQueue::Inset: return MarginsQueue();
    case TestQueue::Offset: return OffsetQueue();
    }
    return QString();
}

// Waits up to 30 s for the start and JobWaitMs for the exit. Only standard output is returned, and
// only when the tool finished in time; a non-zero exit still fills Output, so a caller can read
// what a failing tool printed.
bool Run(const QString &Program, const QStringList &Arguments, QString *Output)
{
    QProcess process;
    process.start(Program, Arguments);
    if (!process.waitForStarted(30000))
        return false;
    // Closing stdin lets a tool that reads it see end of input instead of waiting out the timeout.
    process.closeWriteChannel();
    if (!process.waitForFinished(JobWaitMs)) {
        process.kill();
        process.waitForFinished();
        return false;
    }
    if (Output)
        *Output = QString::fromLocal8Bit(process.readAllStandardOutput());
    return process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

QList<int> JobIds()
{
    QList<int> ids;
    QString out;
    // "OrvoPDF-12   root   2048   Sun ..." for every job, whatever its state.
    if (!Run(QStringLiteral("lpstat"), {QStringLiteral("-W"), QStringLiteral("all"), QStringLiteral("-o")}, &out))
        return ids;
    // Greedy \S+ backtracks to the last hyphen followed by digits, so "my-queue-7 ..." yields 7;
    // lines that do not match are skipped, and a failed lpstat gives an empty list.
    static const QRegularExpression line(QStringLiteral("^\\S+-(\\d+)\\s"), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(out); it.hasNext();)
        ids.append(it.next().captured(1).toInt());
    return ids;
}

QString WaitForJobPdf(int Id, QString *Error)
{
    const QDeadlineTimer deadline(JobWaitMs);
    // The trailing \s keeps job 12 from matching a line for job 123.
    const QRegularExpression completed(QStringLiteral("^\\S+-%1\\s").arg(Id), QRegularExpression::MultilineOption);
    // The server's backend names each job's document after the job's id.
    const QStringList pattern = {QStringLiteral("job_%1.pdf").arg(Id)};
    for (;;) {
        QString out;
        // A failed lpstat leaves out empty, which counts as not completed yet, so polling goes on
        // until the deadline.
        Run(QStringLiteral("lpstat"), {QStringLiteral("-W"), QStringLiteral("completed"), QStringLiteral("-o")}, &out);
        if (completed.match(out).hasMatch()) {
            // Once the job is completed the PDF is looked for once, not polled: if it is not there
            // the call fails at once with the count 0 in Error. Error must point to a string.
            const QStringList found = QDir(PdfFolder()).entryList(pattern, QDir::Files);
            if (found.size() == 1)
                return QDir(PdfFolder()).filePath(found.first());
            *Error = QStringLiteral("job %1 completed but %2 holds %3 PDFs for it")
                         .arg(Id)
                         .arg(PdfFolder())
                         .arg(found.size());
            return QString();
        }
        if (deadline.hasExpired()) {
            *Error = QStringLiteral("job %1 did not complete; lpstat -W completed -o says:\n%2").arg(Id).arg(out);
            return QString();
        }
        QThread::msleep(100);
    }
}

namespace {

// What ipptool prints after the response of a test file's request: name → value.
QMap<QString, QString> IppToolAttributes(const QString &Uri, const QString &TestFile)
{
    QMap<QString, QString> attributes;
    QString out;
    if (!Run(QStringLiteral("ipptool"), {QStringLiteral("-tv"), Uri, TestFile}, &out))
        return attributes;
    // "        media-type (keyword) = photographic-glossy", after the test's result line.
    const qsizetype received = out.indexOf(QLatin1String("RECEIVED:"));
    // Matching starts at RECEIVED: so the request's own attributes, printed above it in the same
    // format, are skipped; without that marker the whole output is read. The type in parentheses
    // is dropped, and a name seen twice keeps its last value, since QMap::insert replaces.
    static const QRegularExpression line(QStringLiteral("^\\s+([a-z0-9-]+) \\(([^)]*)\\) = (.*)$"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(out, received < 0 ? 0 : received); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        attributes.insert(m.captured(1), m.captured(3).trimmed());
    }
    return attributes;
}

} // namespace

QMap<QString, QString> JobAttributes(int Id)
{
    // The server's socket is the host of the job's address, percent-encoded.
    // (Joined, not through arg(): the encoded socket path holds "%2F".)
    const QString uri = QStringLiteral("ipp://") + QString::fromLatin1(QUrl::toPercentEncoding(Env("CUPS_SERVER")))
                        + QStringLiteral("/jobs/") + QString::number(Id);
    return IppToolAttributes(uri, QStringLiteral("get-job-attributes.test"));
}

QMap<QString, QString> JobDriverOptions(int Id)
{
    QMap<QString, QString> options;
    QFile file(QDir(PdfFolder()).filePath(QStringLiteral("job_%1.options").arg(Id)));
    if (!file.open(QIODevice::ReadOnly))
        return options;
    // One line of name=value words, as the scheduler gave them to the filters.
    const QStringList words = QString::fromUtf8(file.readAll()).simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (const QString &word : words) {
        // equals > 0 skips words with no '=' or an empty name; the value is everything after the
        // first '=', so "A=b=c" maps A to "b=c". simplified() has already turned line breaks into
        // spaces.
        const qsizetype equals = word.indexOf(QLatin1Char('='));
        if (equals > 0)
            options.insert(word.left(equals), word.mid(equals + 1));
    }
    return options;
}

QMap<QString, QString> EveJobAttributes(const QString &Name, QString *Error)
{
    QTemporaryDir folder;
    QFile test(folder.filePath(QStringLiteral("jobs.test")));
    if (!folder.isValid() || !test.open(QIODevice::WriteOnly)
        || test.write("{\n OPERATION Get-Jobs\n GROUP operation-attributes-tag\n"
                      " ATTR charset attributes-charset utf-8\n ATTR naturalLanguage attributes-natural-language en\n"
                      " ATTR uri printer-uri $uri\n ATTR keyword which-jobs all\n"
                      " ATTR keyword requested-attributes job-id,job-name\n STATUS successful-ok\n}\n")
               < 0) {
        *Error = QStringLiteral("cannot write an ipptool test file");
        return {};
    }
    // Closed before the first ipptool run so the whole request is on disk; the folder and file go
    // away when the function returns.
    test.close();
    // "job-name (nameWithoutLanguage) = ..." and "job-id (integer) = 3" for every job, in the
    // printer's order.
    static const QRegularExpression line(QStringLiteral("^\\s+job-(id|name) \\([^)]*\\) = (.*)$"),
                                         QRegularExpression::MultilineOption);
    const QDeadlineTimer deadline(JobWaitMs);
    QString out;
    for (;;) {
        Run(QStringLiteral("ipptool"), {QStringLiteral("-tv"), EveUri(), test.fileName()}, &out);
        QString id, name;
        // id and name are taken as they come, in either order; once both are set they belong to
        // one job, are compared, then cleared for the next. The first job named Name wins, and its
        // attributes are read from EveUri()/<id>.
        for (auto it = line.globalMatch(out); it.hasNext();) {
            const QRegularExpressionMatch m = it.next();
            (m.captured(1) == QLatin1String("id") ? id : name) = m.captured(2).trimmed();
            if (id.isEmpty() || name.isEmpty())
                continue;
            if (name == Name)
                return IppToolAttributes(EveUri() + QLatin1Char('/') + id, QStringLiteral("get-job-attributes.test"));
            id.clear();
            name.clear();
        }
        // A missing job, or a failed ipptool whose output holds no jobs, means another try 100 ms
        // later; on timeout Error gets the last output.
        if (deadline.hasExpired()) {
            *Error = QStringLiteral("ippeveprinter has no job named %1; its jobs:\n%2").arg(Name, out);
            return {};
        }
        QThread::msleep(100);
    }
}

int PrintedJobId(const QString &Output)
{
    // "Queue-12\n" gives 12; output without that final newline, or without a hyphen and digits
    // before it, gives 0.
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("-(\\d+)\\n$")).match(Output);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QString WaitForNewJobPdf(const QList<int> &Before, QString *Error)
{
    // Ids in Before are removed however often they appear; with none or several new jobs the call
    // fails without waiting.
    QList<int> added = JobIds();
    for (int id : Before)
        added.removeAll(id);
    if (added.size() != 1) {
        *Error = QStringLiteral("%1 new jobs instead of one").arg(added.size());
        return QString();
    }
    return WaitForJobPdf(added.first(), Error);
}

// Info is written only after both Pages and Page size are found, so a false return leaves it
// untouched.
bool PdfInfo(const QString &Path, TPdfInfo *Info)
{
    QString out;
    if (!Run(QStringLiteral("pdfinfo"), {Path}, &out))
        return false;
    const QRegularExpressionMatch pages = QRegularExpression(QStringLiteral("^Pages:\\s+(\\d+)"),
                                                             QRegularExpression::MultilineOption).match(out);
    const QRegularExpressionMatch size =
        QRegularExpression(QStringLiteral("^Page size:\\s+([\\d.]+) x ([\\d.]+) pts"), QRegularExpression::MultilineOption)
            .match(out);
    if (!pages.hasMatch() || !size.hasMatch())
        return false;
    const QRegularExpressionMatch title =
        QRegularExpression(QStringLiteral("^Title:\\s+(.*)$"), QRegularExpression::MultilineOption).match(out);
    // The backend's PDF holds the job's name as the PostScript gave it, parentheses included.
    Info->Title = title.captured(1).trimmed();
    if (Info->Title.startsWith(QLatin1Char('(')) && Info->Title.endsWith(QLatin1Char(')')))
        Info->Title = Info->Title.mid(1, Info->Title.size() - 2);
    Info->Pages = pages.captured(1).toInt();
    // A size line "595.28 x 841.89 pts" gives Width 595.28 and Height 841.89; a missing Title line
    // left the title empty, and "(Holiday)" became "Holiday".
    Info->Width = size.captured(1).toDouble();
    Info->Height = size.captured(2).toDouble();
    return true;
}

} // namespace CupsTestServer
