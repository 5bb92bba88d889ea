#include "CupsTestServer.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QProcess>
#include <QRegularExpression>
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

QString QueueName(TestQueue Queue)
{
    switch (Queue) {
    case TestQueue::FullPage: return CupsTestServer::Queue();
    case TestQueue::Inset: return MarginsQueue();
    case TestQueue::Offset: return OffsetQueue();
    }
    return QString();
}

bool Run(const QString &Program, const QStringList &Arguments, QString *Output)
{
    QProcess process;
    process.start(Program, Arguments);
    if (!process.waitForStarted(30000))
        return false;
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
    static const QRegularExpression line(QStringLiteral("^\\S+-(\\d+)\\s"), QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(out); it.hasNext();)
        ids.append(it.next().captured(1).toInt());
    return ids;
}

QString WaitForJobPdf(int Id, QString *Error)
{
    const QDeadlineTimer deadline(JobWaitMs);
    const QRegularExpression completed(QStringLiteral("^\\S+-%1\\s").arg(Id), QRegularExpression::MultilineOption);
    // The server's backend names each job's document after the job's id.
    const QStringList pattern = {QStringLiteral("job_%1.pdf").arg(Id)};
    for (;;) {
        QString out;
        Run(QStringLiteral("lpstat"), {QStringLiteral("-W"), QStringLiteral("completed"), QStringLiteral("-o")}, &out);
        if (completed.match(out).hasMatch()) {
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

QMap<QString, QString> JobAttributes(int Id)
{
    QMap<QString, QString> attributes;
    // The server's socket is the host of the job's address, percent-encoded.
    // (Joined, not through arg(): the encoded socket path holds "%2F".)
    const QString uri = QStringLiteral("ipp://") + QString::fromLatin1(QUrl::toPercentEncoding(Env("CUPS_SERVER")))
                        + QStringLiteral("/jobs/") + QString::number(Id);
    QString out;
    if (!Run(QStringLiteral("ipptool"), {QStringLiteral("-tv"), uri, QStringLiteral("get-job-attributes.test")}, &out))
        return attributes;
    // "        media-type (keyword) = photographic-glossy", after the test's result line.
    const qsizetype received = out.indexOf(QLatin1String("RECEIVED:"));
    static const QRegularExpression line(QStringLiteral("^\\s+([a-z0-9-]+) \\(([^)]*)\\) = (.*)$"),
                                         QRegularExpression::MultilineOption);
    for (auto it = line.globalMatch(out, received < 0 ? 0 : received); it.hasNext();) {
        const QRegularExpressionMatch m = it.next();
        attributes.insert(m.captured(1), m.captured(3).trimmed());
    }
    return attributes;
}

int PrintedJobId(const QString &Output)
{
    const QRegularExpressionMatch m = QRegularExpression(QStringLiteral("-(\\d+)\\n$")).match(Output);
    return m.hasMatch() ? m.captured(1).toInt() : 0;
}

QString WaitForNewJobPdf(const QList<int> &Before, QString *Error)
{
    QList<int> added = JobIds();
    for (int id : Before)
        added.removeAll(id);
    if (added.size() != 1) {
        *Error = QStringLiteral("%1 new jobs instead of one").arg(added.size());
        return QString();
    }
    return WaitForJobPdf(added.first(), Error);
}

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
    Info->Width = size.captured(1).toDouble();
    Info->Height = size.captured(2).toDouble();
    return true;
}

} // namespace CupsTestServer
