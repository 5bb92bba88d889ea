#include "print_dialog/PictureLoader.h"

#include "imaging/ColorProfile.h"
#include "imaging/OrvoImageUtils.h"
#include "imaging/decoders/DecodeContext.h"

#include <QMetaObject>

#include <algorithm>
#include <new>
#include <stdexcept>

namespace {

// The side of the box a large picture is decoded to fill at least: twice the preview copy, so
// the copy is made from more pixels than it has.
constexpr int PreviewDecodeSide = 1600;

} // namespace

TPreviewPicture LoadPreviewPicture(const QString &File, qreal PixelRatio, TDecodeContext &Context)
{
    TPreviewPicture result;
    // The file as it is now; a print or save checks that it is still this file.
    result.Stamp = StampPictureFile(File, QSize());
    // The preview needs at most 800 pixels a side: a large picture is decoded at a reduced size
    // where its format allows it (JPEG scales while decoding), and its full size comes from the
    // file's header, turned upright as the picture is shown.
    // One open of the file serves the size, the pixels and the colour profile.
    TPictureFile picture(File);
    const QSize natural = picture.UprightSize();
    const bool reduced = natural.width() > PreviewDecodeSide || natural.height() > PreviewDecodeSide;
    // At least that many pixels, at whatever size is cheapest to decode: resized once, below, to
    // the preview copy, rather than twice (the first resize would soften it).
    const QSize decodeBox = natural.scaled(PreviewDecodeSide, PreviewDecodeSide, Qt::KeepAspectRatio).expandedTo({1, 1});
    TBitmap32 &copy = result.Preview;
    result.Error = LoadPicture(&copy, File,
                               reduced ? TPictureSizeHint{decodeBox.width(), decodeBox.height(), true}
                                       : TPictureSizeHint{-1, -1, false},
                               Context, &picture);
    if (result.Error.Failed())
        copy = TBitmap32();
    else if (copy.Empty())
        result.Error = TLoadError{TLoadErrorKind::InvalidFormat, QString()};
    result.Width = reduced && !copy.Empty() ? natural.width() : copy.Width();
    result.Height = reduced && !copy.Empty() ? natural.height() : copy.Height();
    result.Stamp.Size = QSize(result.Width, result.Height);
    if (copy.Empty())
        return result;
    // 800 × 600 window pixels: twice as many device pixels at 200 %, so copies stay sharp.
    // Reduced with Lanczos: the preview is drawn from this copy without further filtering, and a
    // photo's detail should show there as crisply as the print will have it.
    const int longSide = qRound(800 * PixelRatio), shortSide = qRound(600 * PixelRatio);
    if (result.Width > result.Height)
        ResizeBitmap32(&copy, longSide, shortSide, true, TResampler::Lanczos);
    else
        ResizeBitmap32(&copy, shortSide, longSide, true, TResampler::Lanczos);
    // The screen shows sRGB: the preview copy is converted from the picture's colour space, so it
    // shows the colours the saved files and the printer will.
    ConvertToSrgb(copy, picture.Profile());
    return result;
}

TPictureLoader::TPictureLoader(QObject *Parent) : QObject(Parent) {}

TPictureLoader::~TPictureLoader()
{
    for (const auto &run : FRuns)
        run->Stop = true;
    for (const auto &run : FRuns)
        if (run->Thread.joinable())
            run->Thread.join();
}

quint64 TPictureLoader::Start(const QString &File, qreal PixelRatio)
{
    Stop();
    Reap();
    FResult = TPreviewPicture();
    const quint64 ticket = ++FTicket;
    FEnded = false;
    FDelivered = false;
    auto run = std::make_unique<TRun>();
    TRun *r = run.get();
    FRuns.push_back(std::move(run));
    // The thread reaches this object only through its event queue; the destructor waits for it.
    r->Thread = std::thread([this, r, File, PixelRatio, ticket, hook = DuringLoad] {
        auto picture = std::make_shared<TPreviewPicture>();
        try {
            TDecodeContext context(&r->Stop);
            int told = -1;
            context.OnProgress = [&](double Done) {
                const int percent = std::clamp(int(Done * 100), 0, 100);
                if (percent != told) {
                    told = percent;
                    QMetaObject::invokeMethod(
                        this,
                        [this, ticket, percent] {
                            if (Running(ticket))
                                emit Progress(percent);
                        },
                        Qt::QueuedConnection);
                }
                if (hook)
                    hook(context);
            };
            if (hook)
                hook(context);
            *picture = LoadPreviewPicture(File, PixelRatio, context);
        } catch (const std::bad_alloc &) {
            *picture = TPreviewPicture();
            picture->Error = TLoadError{TLoadErrorKind::NoMemory, QString()};
        } catch (const std::exception &e) {
            // Nothing may leave the thread: what a library threw is the picture's failure.
            *picture = TPreviewPicture();
            picture->Error = TLoadError{TLoadErrorKind::Damaged, QString::fromLocal8Bit(e.what())};
        }
        r->Finished = true;
        QMetaObject::invokeMethod(this, [this, ticket, picture] { Deliver(ticket, picture); }, Qt::QueuedConnection);
    });
    return ticket;
}

void TPictureLoader::Stop()
{
    for (const auto &run : FRuns)
        run->Stop = true;
    if (FEnded)
        return;
    FEnded = true;
    emit Ended(FTicket);
}

void TPictureLoader::Reap()
{
    const auto finished = std::stable_partition(FRuns.begin(), FRuns.end(), [](const std::unique_ptr<TRun> &Run) {
        return !Run->Finished.load();
    });
    for (auto it = finished; it != FRuns.end(); ++it)
        (*it)->Thread.join();
    FRuns.erase(finished, FRuns.end());
}

void TPictureLoader::Deliver(quint64 Ticket, const std::shared_ptr<TPreviewPicture> &Picture)
{
    Reap();
    // A load stopped or replaced was ended already: its picture goes unseen.
    if (!Running(Ticket))
        return;
    FResult = std::move(*Picture);
    FEnded = true;
    FDelivered = true;
    emit Ended(Ticket);
}
