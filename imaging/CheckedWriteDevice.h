#pragma once

#include "imaging/JobError.h"
#include "imaging/OutputFile.h"

#include <QIODevice>
#include <QString>

// Hands an encoder's writes to a file and remembers when one stopped short: the PDF
// engine ignores the results of its writes, and a short write (full disk, file size limit)
// leaves no error on the save file either. With AcceptAfterFailure the encoder is told every
// write succeeded: Qt's PNG writer leaks its row table when libpng aborts on a write error, so
// it is let run to its end and the failure is read from Failed() afterwards.
class TCheckedWriteDevice : public QIODevice
{
public:
    explicit TCheckedWriteDevice(QIODevice *Target, bool AcceptAfterFailure = false)
        : FTarget(Target), FAcceptAfterFailure(AcceptAfterFailure)
    {
        open(QIODevice::WriteOnly);
    }
    bool Failed() const { return FFailed; }
    // Why the write failed: the system's error of our own file device, else the target's words.
    const TJobError &Reason() const { return FReason; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *Data, qint64 Length) override
    {
        const qint64 failed = FAcceptAfterFailure ? Length : -1;
        if (FFailed)
            return failed;
        qint64 done = 0;
        while (done < Length) {
            const qint64 n = FTarget->write(Data + done, Length - done);
            if (n <= 0) {
                FFailed = true;
                const auto *own = dynamic_cast<const TOutputDevice *>(FTarget);
                if (own && own->Failed())
                    FReason = TJobError::OfSystem(own->FailedErrno());
                else if (!FTarget->errorString().isEmpty())
                    FReason = TJobError::OfWords(FTarget->errorString());
                else
                    FReason = TJobError::Of(TJobErrorKind::DataNotWritten);
                return failed;
            }
            done += n;
        }
        return done;
    }

private:
    QIODevice *FTarget;
    bool FAcceptAfterFailure;
    bool FFailed = false;
    TJobError FReason;
};
