#pragma once

#include <QImage>
#include <QString>
#include <QStringList>

#include <atomic>
#include <functional>
#include <new>
#include <stdexcept>
#include <vector>

// What one decode is given besides the file: a flag that stops it, a place to tell how far it
// is, a memory budget for the picture's buffers, and the notes its libraries leave. Each decode
// has its own, so decodes on several threads neither wait for nor hear each other.
class TDecodeContext
{
public:
    // Large enough for the 250-megapixel picture at 4 bytes a pixel and a working copy of it.
    static constexpr qint64 DefaultBudgetBytes = qint64(2) << 30;

    TDecodeContext() = default;
    explicit TDecodeContext(const std::atomic<bool> *Stop) : FStop(Stop) {}
    TDecodeContext(const TDecodeContext &) = delete;
    TDecodeContext &operator=(const TDecodeContext &) = delete;

    // True once the caller asked the decode to stop; decoders look at it per band of rows or
    // per tile and give up with Stopped().
    bool StopRequested() const { return FStop && FStop->load(std::memory_order_relaxed); }

    // Called with the share done (0 to 1) as the decode goes; may be empty.
    std::function<void(double)> OnProgress;
    void Progress(double Done) const
    {
        if (OnProgress)
            OnProgress(Done);
    }

    // The budget for the picture's buffers taken through Reserve; the address-space limit of
    // the process (ulimit -v) lowers it further when it is smaller.
    void SetBudget(qint64 Bytes) { FBudget = Bytes; }
    qint64 Budget() const;
    // Counts Bytes against the budget: false, and nothing counted, when they do not fit.
    bool Reserve(qint64 Bytes);
    void Release(qint64 Bytes);
    qint64 Reserved() const { return FReserved; }

    // What a library said during the decode (warnings, its own reason for a failure): for the
    // diagnostic log and, when the decode fails, the detail of its error.
    void Note(const QString &Text);
    const QStringList &Notes() const { return FNotes; }

private:
    const std::atomic<bool> *FStop = nullptr;
    qint64 FBudget = DefaultBudgetBytes;
    qint64 FReserved = 0;
    QStringList FNotes;
};

// The decode running on the calling thread while it lives: library callbacks that carry no
// pointer of their own (Qt's reader reports through Qt's log, libtiff through handlers of the
// whole program) find that decode's context through Current(), so what they say goes to it and
// to no other thread's decode.
class TDecodeScope
{
public:
    explicit TDecodeScope(TDecodeContext &Context);
    ~TDecodeScope();
    TDecodeScope(const TDecodeScope &) = delete;
    TDecodeScope &operator=(const TDecodeScope &) = delete;
    static TDecodeContext *Current();

private:
    TDecodeContext *FPrevious;
};

// A picture buffer of Width × Height, counted against the context's budget: null when it does
// not fit or the memory is not there, never an exception.
QImage AllocatePicture(TDecodeContext &Context, int Width, int Height, QImage::Format Format);

// Buffer resized to Count elements within the context's budget; false when they do not fit or
// the memory for them is not there, which the decoder reports (NoMemoryFailure).
template <typename T>
bool AllocateBuffer(TDecodeContext &Context, std::vector<T> &Buffer, size_t Count)
{
    const qint64 bytes = qint64(Count) * qint64(sizeof(T));
    if (Count > size_t(1) << 40 || !Context.Reserve(bytes))
        return false;
    try {
        Buffer.resize(Count);
        return true;
    } catch (const std::bad_alloc &) {
    } catch (const std::length_error &) {
    }
    Context.Release(bytes);
    return false;
}
