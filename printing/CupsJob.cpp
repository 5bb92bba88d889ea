#include "printing/CupsJob.h"

#include <cups/cups.h>

#include <QByteArray>
#include <QByteArrayList>
#include <QDeadlineTimer>
#include <QFile>
#include <QThread>

#include <algorithm>
#include <memory>

namespace {

const int ConnectTimeoutMs = 30000;
const qint64 BlockSize = 64 * 1024; // the document goes to the server in blocks this size
// The job's state is asked for first after this long, then each time half as long again, up to
// the longest wait: a job the scheduler starts at once is seen at once, a slow one is not asked
// after many times.
const int FirstPollMs = 5;
const int LongestPollMs = 250;

struct TDestDeleter
{
    void operator()(cups_dest_t *Dest) const { cupsFreeDests(1, Dest); }
};
struct TInfoDeleter
{
    void operator()(cups_dinfo_t *Info) const { cupsFreeDestInfo(Info); }
};
struct THttpDeleter
{
    void operator()(http_t *Http) const { httpClose(Http); }
};
struct TIppDeleter
{
    void operator()(ipp_t *Ipp) const { ippDelete(Ipp); }
};
using TIpp = std::unique_ptr<ipp_t, TIppDeleter>;

QString LastError()
{
    return QString::fromUtf8(cupsLastErrorString());
}

QStringList Strings(ipp_attribute_t *Attribute)
{
    QStringList list;
    for (int i = 0; Attribute && i < ippGetCount(Attribute); ++i)
        if (const char *s = ippGetString(Attribute, i, nullptr))
            list << QString::fromUtf8(s);
    return list;
}

// The printer's reasons in words, once each; empty when none says anything wrong.
QString ReasonsText(const QStringList &Reasons)
{
    QStringList texts;
    for (const QString &reason : Reasons) {
        const QString text = PrinterReasonText(reason);
        if (!text.isEmpty() && !texts.contains(text))
            texts << text;
    }
    return texts.join(QStringLiteral("; "));
}

bool HasTrouble(const QStringList &Reasons)
{
    for (const QString &reason : Reasons)
        if (reason.endsWith(QLatin1String("-error")) || reason == QLatin1String("paused")
            || reason == QLatin1String("offline-report") || reason == QLatin1String("media-needed"))
            return true;
    return false;
}

const char *DestOption(const cups_dest_t *Dest, const char *Name)
{
    return cupsGetOption(Name, Dest->num_options, Dest->options);
}

} // namespace

TCupsJob::TCupsJob(const QString &Queue, const QString &Title)
    : FQueue(Queue)
    , FTitle(Title.isEmpty() ? QStringLiteral("OrvoPrint") : Title)
{
}

TJobError TCupsJob::Failed(TJobErrorKind Kind, const QString &Words) const
{
    TJobError error = TJobError::Of(Kind, FQueue);
    error.Text = Words;
    return error;
}

bool TCupsJob::Submit(const QString &Path)
{
    FJobId = 0;
    FError = TJobError();
    FNotice = TJobError();
    FState.clear();

    QFile document(Path);
    if (!document.open(QIODevice::ReadOnly)) {
        FError = Failed(TJobErrorKind::DocumentUnreadable, document.errorString());
        return false;
    }

    const QByteArray queue = FQueue.toUtf8();
    const std::unique_ptr<cups_dest_t, TDestDeleter> dest(cupsGetNamedDest(CUPS_HTTP_DEFAULT, queue.constData(), nullptr));
    if (!dest) {
        // A server that does not answer is not a printer that went away.
        if (cupsLastError() >= IPP_STATUS_ERROR_INTERNAL)
            FError = Failed(TJobErrorKind::ServerUnreachable, LastError());
        else
            FError = Failed(TJobErrorKind::PrinterGone);
        return false;
    }

    // A stopped queue would keep the job until someone resumes it: say so now, send nothing.
    const QStringList reasons =
        QString::fromUtf8(DestOption(dest.get(), "printer-state-reasons")).split(QLatin1Char(','), Qt::SkipEmptyParts);
    const QString why = ReasonsText(reasons);
    if (QLatin1String(DestOption(dest.get(), "printer-is-accepting-jobs")) == QLatin1String("false")) {
        FError = Failed(TJobErrorKind::PrinterRejecting, why);
        return false;
    }
    if (QByteArray(DestOption(dest.get(), "printer-state")).toInt() == IPP_PSTATE_STOPPED) {
        FError = Failed(TJobErrorKind::PrinterStopped,
                        why == PrinterReasonText(QStringLiteral("paused")) ? QString() : why);
        return false;
    }

    // The user's choices, in the queue's spelling, before anything is created.
    if (!Choices.isEmpty()) {
        const TQueueOptions offered = Offered.Known ? Offered : ReadQueueOptions(FQueue);
        if (offered.Known) {
            const TJobError refused = CheckJobOptions(offered, &Choices, FQueue);
            if (refused.Failed()) {
                FError = TJobError::Of(TJobErrorKind::OptionRefused, FQueue).Because(refused);
                return false;
            }
        }
    }

    // The job goes to the print server that listed the queue (its socket, or host and port).
    const std::unique_ptr<http_t, THttpDeleter> http(httpConnect2(cupsServer(), ippPort(), nullptr, AF_UNSPEC,
                                                                  cupsEncryption(), 1, ConnectTimeoutMs, nullptr));
    if (!http) {
        FError = Failed(TJobErrorKind::PrinterUnreachable, LastError());
        return false;
    }
    const std::unique_ptr<cups_dinfo_t, TInfoDeleter> info(cupsCopyDestInfo(http.get(), dest.get()));
    if (!info) {
        FError = Failed(TJobErrorKind::PrinterSilent, LastError());
        return false;
    }

    cups_option_t *options = nullptr;
    int count = 0;
    // The paper's type and tray travel inside media-col: only there does the server hand them to
    // a queue's driver (its MediaType and InputSlot) and to a driverless printer; given alone,
    // they are recorded on the job and printed on the default paper from the default tray.
    QByteArrayList mediaCol;
    for (const TJobOptions *list : {&Options, &Choices})
        for (const auto &option : *list) {
            const QByteArray name = option.first.toUtf8();
            QByteArray value = option.second.toUtf8();
            if (name == MediaTypeOption || name == TrayOption) {
                mediaCol << name + "=\"" + value + '"';
                continue;
            }
            // The server takes an enumeration by its number: "print-quality=high" would arrive as 0.
            bool number = false;
            value.toInt(&number);
            if (!number) {
                const int enumerated = ippEnumValue(name.constData(), value.constData());
                if (enumerated > 0)
                    value = QByteArray::number(enumerated);
            }
            count = cupsAddOption(name.constData(), value.constData(), count, &options);
        }
    if (!mediaCol.isEmpty())
        count = cupsAddOption("media-col", ("{" + mediaCol.join(' ') + "}").constData(), count, &options);
    int jobId = 0;
    const QByteArray title = FTitle.toUtf8();
    const ipp_status_t created = cupsCreateDestJob(http.get(), dest.get(), info.get(), &jobId, title.constData(), count, options);
    cupsFreeOptions(count, options);
    if (created > IPP_STATUS_OK_CONFLICTING || jobId <= 0) {
        FError = Failed(TJobErrorKind::JobRefused, LastError());
        return false;
    }

    // From here on a failure cancels the job, so nothing half-sent is printed.
    const auto fail = [&](const TJobError &Error) {
        FError = Error;
        cupsCancelDestJob(http.get(), dest.get(), jobId);
        return false;
    };
    if (cupsStartDestDocument(http.get(), dest.get(), info.get(), jobId, title.constData(), CUPS_FORMAT_PDF, 0, nullptr, 1)
        != HTTP_STATUS_CONTINUE)
        return fail(Failed(TJobErrorKind::DocumentNotTaken, LastError()));
    QByteArray block(BlockSize, Qt::Uninitialized);
    bool sent = true;
    TJobError sendError;
    for (;;) {
        const qint64 n = document.read(block.data(), BlockSize);
        if (n < 0) {
            sent = false;
            sendError = Failed(TJobErrorKind::DocumentUnreadable, document.errorString());
            break;
        }
        if (n == 0)
            break;
        if (cupsWriteRequestData(http.get(), block.constData(), size_t(n)) != HTTP_STATUS_CONTINUE) {
            sent = false;
            sendError = Failed(TJobErrorKind::DocumentNotSent, LastError());
            break;
        }
    }
    const ipp_status_t finished = cupsFinishDestDocument(http.get(), dest.get(), info.get());
    if (!sent)
        return fail(sendError);
    if (finished > IPP_STATUS_OK_CONFLICTING)
        return fail(Failed(TJobErrorKind::DocumentRefused, LastError()));

    FJobId = jobId;
    const char *uri = DestOption(dest.get(), "printer-uri-supported");
    if (!Follow(http.get(), uri ? QString::fromUtf8(uri) : QString())) {
        FJobId = 0;
        return false;
    }
    return true;
}

// Follows the job until the printer has it: printing it, done with it, or given it up. A job
// held in the queue, or waiting behind another job the printer is busy with, is left to the
// spooler at once. Only while the printer reports trouble (out of paper) is the job watched
// longer, up to FollowMs, so that a job the server then gives up is reported in words.
bool TCupsJob::Follow(void *HttpHandle, const QString &PrinterUri)
{
    http_t *http = static_cast<http_t *>(HttpHandle);
    const QByteArray uri = PrinterUri.toUtf8();
    const QDeadlineTimer deadline(FollowMs);
    int pollMs = FirstPollMs;
    for (;;) {
        ipp_t *request = ippNewRequest(IPP_OP_GET_JOB_ATTRIBUTES);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
        ippAddInteger(request, IPP_TAG_OPERATION, IPP_TAG_INTEGER, "job-id", FJobId);
        ippAddString(request, IPP_TAG_OPERATION, IPP_TAG_NAME, "requesting-user-name", nullptr, cupsUser());
        static const char *const wanted[] = {"job-state", "job-state-reasons", "job-printer-state-reasons",
                                             "job-printer-state-message"};
        ippAddStrings(request, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 4, nullptr, wanted);
        const TIpp job(cupsDoRequest(http, request, "/"));
        if (!job || cupsLastError() > IPP_STATUS_OK_CONFLICTING) {
            // The job was accepted; losing sight of it afterwards is not its failure.
            FState = QStringLiteral("unknown");
            return true;
        }
        const int state = ippGetInteger(ippFindAttribute(job.get(), "job-state", IPP_TAG_ENUM), 0);
        FState = QString::fromUtf8(ippEnumString("job-state", state));
        switch (state) {
        case IPP_JSTATE_COMPLETED: FNotice = TJobError(); return true;
        case IPP_JSTATE_HELD: return true; // kept in the queue until someone releases it
        case IPP_JSTATE_CANCELED:
            FError = Failed(TJobErrorKind::JobCancelled);
            FError.Number = FJobId;
            return false;
        case IPP_JSTATE_ABORTED: {
            FNotice = TJobError();
            QString words = ReasonsText(Strings(ippFindAttribute(job.get(), "job-printer-state-reasons", IPP_TAG_KEYWORD)));
            if (words.isEmpty())
                words = Strings(ippFindAttribute(job.get(), "job-printer-state-message", IPP_TAG_TEXT)).join(QString());
            FError = Failed(TJobErrorKind::JobNotPrinted, words);
            FError.Number = FJobId;
            return false;
        }
        default: break;
        }

        // Waiting or printing: a printer that reports trouble keeps the job until it is fixed.
        ipp_t *printerRequest = ippNewRequest(IPP_OP_GET_PRINTER_ATTRIBUTES);
        ippAddString(printerRequest, IPP_TAG_OPERATION, IPP_TAG_URI, "printer-uri", nullptr, uri.constData());
        static const char *const printerWanted[] = {"printer-state", "printer-state-reasons"};
        ippAddStrings(printerRequest, IPP_TAG_OPERATION, IPP_TAG_KEYWORD, "requested-attributes", 2, nullptr,
                      printerWanted);
        const TIpp printer(cupsDoRequest(http, printerRequest, "/"));
        const QStringList reasons = printer ? Strings(ippFindAttribute(printer.get(), "printer-state-reasons", IPP_TAG_KEYWORD))
                                            : QStringList();
        const int printerState = printer ? ippGetInteger(ippFindAttribute(printer.get(), "printer-state", IPP_TAG_ENUM), 0) : 0;
        if (state == IPP_JSTATE_STOPPED || HasTrouble(reasons)) {
            // The job may still be given up in a moment; if not, it waits for the printer.
            const QString words = ReasonsText(reasons);
            FNotice = Failed(TJobErrorKind::JobWaits, words);
            FNotice.Number = FJobId;
            if (deadline.hasExpired())
                return true; // the spooler goes on without us
        } else {
            FNotice = TJobError();
            // The printer has it, or is busy with the jobs before it: nothing more to wait for.
            if (state == IPP_JSTATE_PROCESSING || printerState == IPP_PSTATE_PROCESSING)
                return true;
            // Pending on an idle printer: the scheduler starts it in a moment. A scheduler that
            // never does leaves it to the spooler all the same.
            if (deadline.hasExpired())
                return true;
        }
        QThread::msleep(static_cast<unsigned long>(pollMs));
        pollMs = std::min(LongestPollMs, pollMs + pollMs / 2 + 1);
    }
}
