#pragma once

#include "imaging/Bitmap32.h"
#include "imaging/PictureFile.h"
#include "layout/PictureStamp.h"

#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

class TDecodeContext;

// The picture as the dialog lays it out: the preview copy (sRGB, reduced to the preview's size),
// the picture's own size, why it could not be read, and the file as it was read.
struct TPreviewPicture
{
    TBitmap32 Preview;       // empty when the picture could not be read
    int Width = 0;           // the picture as decoded whole, upright (0 × 0 when unreadable)
    int Height = 0;
    TLoadError Error;
    TPictureStamp Stamp;
};

// Reads File into a preview copy whose long side is 800 × PixelRatio pixels (the short side
// 600 × PixelRatio); a large picture is decoded at a reduced size where its kind allows it, its
// full size coming from the header. Context stops the decode and follows its progress.
TPreviewPicture LoadPreviewPicture(const QString &File, qreal PixelRatio, TDecodeContext &Context);

// Loads the dialog's picture on a thread of its own, so the window keeps painting and answering
// while a large file decodes. One load counts at a time: a new one stops the one running (through
// its decode context's stop flag) and that one's picture is thrown away unseen.
class TPictureLoader : public QObject
{
    Q_OBJECT

public:
    explicit TPictureLoader(QObject *Parent = nullptr);
    // Stops every load and waits for its thread.
    ~TPictureLoader() override;

    // Starts loading File; returns the load's ticket. A load still running is stopped.
    quint64 Start(const QString &File, qreal PixelRatio);
    // Stops the running load; its picture is never delivered.
    void Stop();
    // Whether the load of Ticket is still on its way (not delivered, stopped or replaced).
    bool Running(quint64 Ticket) const { return Ticket == FTicket && !FEnded; }
    bool Running() const { return Running(FTicket); }
    // Whether the load of Ticket ended on its own and its picture is Result.
    bool Delivered(quint64 Ticket) const { return Ticket == FTicket && FDelivered; }
    // The last load's ticket.
    quint64 Ticket() const { return FTicket; }
    // The picture of the last load once it has ended on its own; empty before.
    const TPreviewPicture &Result() const { return FResult; }

    // For tests: runs on the loading thread before the decode and at every step of its progress.
    std::function<void(const TDecodeContext &)> DuringLoad;

signals:
    // The share of the running load done, 0 to 100, when it changes.
    void Progress(int Percent);
    // A load ended: delivered (Result), stopped or replaced.
    void Ended(quint64 Ticket);

private:
    struct TRun
    {
        std::atomic<bool> Stop{false};
        std::atomic<bool> Finished{false};
        std::thread Thread;
    };
    // Joins the threads whose loads have finished.
    void Reap();
    void Deliver(quint64 Ticket, const std::shared_ptr<TPreviewPicture> &Picture);

    std::vector<std::unique_ptr<TRun>> FRuns;
    quint64 FTicket = 0;
    bool FEnded = true;
    bool FDelivered = false;
    TPreviewPicture FResult;
};
