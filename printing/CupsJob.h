#pragma once

#include "imaging/JobError.h"
#include "printing/QueueOptions.h"

#include <QString>

// One print job through the print server's own library (libcups): the queue's options checked,
// the job created with them, the document streamed to it in blocks from a file, then followed
// until the printer has it (printing it, done, or held), no longer. A failure comes as a kind with
// the server's or the printer's reasons as its detail ("the printer is out of paper"); a job that
// fails after it was created is cancelled, so nothing half-sent prints.
class TCupsJob
{
public:
    TCupsJob(const QString &Queue, const QString &Title);

    // The job's options, as CUPS takes them on a command line ("media" = "iso_a4_210x297mm").
    TJobOptions Options;
    // Options the user chose, checked against the queue before the job is created.
    TJobOptions Choices;
    // The queue's options as the caller already read them for this print; when known, Choices
    // are checked against these and the server is not asked again.
    TQueueOptions Offered;
    // How long a job is followed at most while the printer reports trouble (out of paper): long
    // enough to see the server give the job up; past it the job waits in the queue with a notice.
    int FollowMs = 3000;

    // Submits the PDF document at Path. False with Failure() when the queue refuses a choice,
    // cannot be reached or is stopped, or when the job did not reach the printer.
    bool Submit(const QString &Path);

    int JobId() const { return FJobId; }
    const TJobError &Failure() const { return FError; }
    QString Error() const { return JobErrorInEnglish(FError); }
    // A problem the printer reports while the job waits for it ("the printer is out of paper"):
    // the job stays queued and prints once the problem is gone. Empty when there is none.
    const TJobError &Notice() const { return FNotice; }
    // How the job stood when the following ended: "completed", "processing", "pending" ...
    QString State() const { return FState; }

private:
    bool Follow(void *Http, const QString &PrinterUri);
    // A failure of this job's queue, with the server's or the printer's words.
    TJobError Failed(TJobErrorKind Kind, const QString &Words = QString()) const;

    QString FQueue;
    QString FTitle;
    int FJobId = 0;
    TJobError FError;
    TJobError FNotice;
    QString FState;
};
