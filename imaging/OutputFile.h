#pragma once

#include "imaging/JobError.h"

#include <QByteArray>
#include <QIODevice>
#include <QString>

#include <memory>

#include <sys/types.h>

// Writes to a file descriptor through a buffer of its own. A write that fails or stops short
// fails with the system's reason ("No space left on device", "File too large"); Qt's own file
// device reports a short write as "Unknown error".
class TOutputDevice : public QIODevice
{
public:
    explicit TOutputDevice(int Fd);
    ~TOutputDevice() override;
    bool isSequential() const override { return true; }
    // Writes what is buffered; false with errorString() set when the system refused it.
    bool Flush();
    bool Failed() const { return FFailed; }
    // The system's error number of the failed write.
    int FailedErrno() const { return FErrno; }

protected:
    qint64 readData(char *, qint64) override { return -1; }
    qint64 writeData(const char *Data, qint64 Length) override;

private:
    bool WriteOut(const char *Data, qint64 Length);

    int FFd;
    QByteArray FBuffer;
    qint64 FWritten = 0;       // bytes written to the file so far, from its start
    qint64 FWriteBackFrom = 0; // where the data not yet sent on to the disk begins
    bool FFailed = false;
    int FErrno = 0;
};

// One output file, written in full before it takes its name. Every writer goes through here so
// that a save treats its targets the same whatever the file type:
// - the target is checked first: a folder, a read-only file, something that is not a regular
//   file, a link that leads nowhere or a missing folder is refused with a message that says so;
// - a link is written through: the file it leads to is replaced and the link stays;
// - the data goes into an unnamed temporary file in the target's folder (O_TMPFILE), so an
//   interrupted, killed or failed save leaves nothing behind; only where the file system cannot
//   make unnamed files does a private named one beside the target stand in for it;
// - Commit gives the finished file the mode of the file it replaces (else 0666 less the umask)
//   and puts it in place in one rename: the target is either the old file or the new one.
class TOutputFile
{
public:
    explicit TOutputFile(const QString &Target);
    ~TOutputFile(); // discards what was not committed
    TOutputFile(const TOutputFile &) = delete;
    TOutputFile &operator=(const TOutputFile &) = delete;

    // The checks of every save target: false with the reason when Target can never be written.
    // Real, when given, receives the file that is replaced (a link's destination).
    static bool CheckTarget(const QString &Target, TJobError *Error, QString *Real = nullptr);

    // Checks the target and creates the temporary file. False with Error() set.
    bool Open();
    // A scratch file that never takes a name: unnamed in Folder, or where the file system cannot
    // make unnamed files, named and removed at once. Read back through ReadPath(); Prepare and
    // Place do not apply. False with Error() set.
    bool OpenScratch(const QString &Folder);
    // A path that opens this very file for reading while it is open (/proc/self/fd/N).
    QString ReadPath() const;
    bool IsOpen() const { return FFd >= 0; }
    // The temporary file's descriptor, open for reading and writing; owned by this object.
    int Handle() const { return FFd; }
    // A buffered device over Handle() for encoders; its errors carry the system's reason.
    TOutputDevice &Device() { return *FDevice; }

    // The two steps of Commit, for a set of files that must appear together: Prepare flushes the
    // data, sets the mode and gives the file a hidden name beside the target; Place renames it
    // over the target. Nothing is replaced before Place.
    bool Prepare();
    bool Place();
    bool Commit() { return Prepare() && Place(); }
    // Forgets the temporary file (and its hidden name, if it had one); the target stays as it was.
    void Discard();

    QString Target() const { return FTarget; }
    const TJobError &Error() const { return FError; }

private:
    bool Fail(const TJobError &Reason);

    QString FTarget;
    QString FReal;     // the file that is replaced: the target or a link's destination
    QString FTempName; // the named temporary file, while there is one
    bool FUnnamed = false;
    int FFd = -1;
    mode_t FMode = 0644;
    std::unique_ptr<TOutputDevice> FDevice;
    TJobError FError;
};

// The system's text for an errno value, as the user reads it ("No space left on device").
QString SystemErrorText(int Errno);
