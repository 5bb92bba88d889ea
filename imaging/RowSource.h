#pragma once

#include "imaging/Bitmap32.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

// A picture delivered top to bottom, a band of rows at a time, as it is decoded: only a sliding
// window of rows is ever held, so a picture of any size takes the memory of a few bands. The
// rows are exactly those the whole picture would have when decoded at the same size.
class TRowSource
{
public:
    virtual ~TRowSource();
    TRowSource(const TRowSource &) = delete;
    TRowSource &operator=(const TRowSource &) = delete;

    // The picture's size as decoded.
    QSize Size() const { return FSize; }

    // Rows [From, To) of the picture as a bitmap whose first row is row From (opaque ARGB32). It
    // shares the source's window and holds until the next call. From never goes back: rows
    // above the last call's From are gone. False when the decode failed (Failure says why) or
    // was stopped (Stopped()).
    bool Rows(int From, int To, TBitmap32 &View);
    // Rows [From, To) of the picture into Lines (To - From rows of Size().width() pixels each),
    // decoded there straight away: the rows the call before delivered that are asked for again
    // are copied from where that call put them, which must still hold them (they may be these
    // same lines, further down). From and To never go back.
    bool RowsInto(int From, int To, uint32_t *const *Lines);

    // A second decoder for the lower rows, on a thread of its own: it decodes rows [From, To)
    // while this one decodes the rows above them, and holds them until they are asked for, so a
    // picture's decode takes two cores. They are the very rows the one decode gives. From must be
    // a multiple of PieceStep() above 0, and this called before any rows are asked for; rows
    // below To are not to be asked for then. False when the source cannot (or there is no memory
    // or thread for it): the rows then all come from the one decode.
    virtual bool DecodeLowerPiece(int From, int To);
    // The rows a second decoder's first row must be a multiple of; 0 when the source has none.
    virtual int PieceStep() const { return 0; }
    // What a second decoder pays to pass over a row it does not deliver, as a share of what
    // decoding that row costs.
    virtual double PassOverCost() const { return 1; }

    // Asked every few rows while decoding; true ends the decode there.
    void SetStop(std::function<bool()> Stop) { FStop = std::move(Stop); }
    // Ends the decode at the next few rows, from any thread.
    void Abandon() { FAbandoned = true; }
    bool Stopped() const { return FStopped; }
    // Why the decode failed (the decoder's words, for the log); empty while it has not.
    const QString &Failure() const { return FFailure; }

protected:
    explicit TRowSource(QSize Size) : FSize(Size) {}
    // Decodes the picture's next Count rows into Lines (Size().width() opaque ARGB32 pixels
    // each). False when the decoder fails; Fail says why.
    virtual bool ReadRows(uint32_t *const *Lines, int Count) = 0;
    bool Fail(const QString &Why)
    {
        if (FFailure.isEmpty())
            FFailure = Why;
        return false;
    }
    // For a decoder that goes further between two looks at the stop than a few rows (a row of
    // tiles): true once the decode is to end, which then counts as stopped.
    bool StopAsked()
    {
        if (FAbandoned || (FStop && FStop()))
            FStopped = true;
        return FStopped;
    }
    // Abandon() was called: for a thread of the source's own, which must not call the stop.
    bool AbandonAsked() const { return FAbandoned; }

private:
    bool DecodeRows(uint32_t *const *Lines, int Count);

    QSize FSize;
    QImage FWindow;     // Rows' rows: from the last call's From on
    std::vector<uint32_t *> FLast; // where the last call put its rows, from FLastTop on
    int FLastTop = 0;
    int FDecoded = 0;   // rows decoded so far
    QString FFailure;
    bool FStopped = false;
    std::atomic<bool> FAbandoned{false};
    std::function<bool()> FStop;
};

// The most the rows a second decoder holds may take.
constexpr qint64 LowerPieceBytes = qint64(64) << 20;

// Whether a second decoder pays for the rows up to Last of a picture Width wide: the machine has
// Cores of two or more, and the rows are many enough that decoding them takes well over what a
// thread costs to start.
bool SecondDecoderPays(int Width, int Last, unsigned Cores);
// Where a second decoder starts on the rows up to Last of a picture Width wide, so that it ends
// with the first: on a multiple of Step, the first decoding the rows above and the second passing
// over them at PassOverCost of decoding one. -1 when the rows it would hold take more than
// LowerPieceBytes or it would have none.
int LowerPieceStart(int Width, int Last, int Step, double PassOverCost);

// Opens a JPEG picture file for streaming at the size the loader would decode it at for a wish of
// at least MinSize (invalid: the full size), when its rows come in order and upright: a baseline
// JPEG of 8-bit samples (grey, YCbCr, RGB, CMYK or YCCK) with no EXIF turn. Null when the file is
// none of those or its header is doubtful: it is then decoded whole, as before, which judges it.
std::unique_ptr<TRowSource> OpenJpegRowSource(const QString &Path, QSize MinSize);
// The same from the file's bytes, which the caller keeps while the source lives.
std::unique_ptr<TRowSource> OpenJpegRowSource(const uchar *Data, qint64 Size, QSize MinSize);

// Opens a PNG picture file for streaming, when its rows come in order, upright and opaque: 8 or
// 16-bit grey or RGB samples, not interlaced, no colour key, no EXIF turn, and chunks the loader
// takes. Null otherwise: it is then decoded whole, as before.
std::unique_ptr<TRowSource> OpenPngRowSource(const QString &Path);
std::unique_ptr<TRowSource> OpenPngRowSource(const uchar *Data, qint64 Size);

// Opens a TIFF picture file for streaming, when its first picture's rows come in order and
// upright: 8-bit RGB samples side by side (no alpha), in strips, uncompressed or compressed
// without loss (LZW, Deflate, PackBits), top-left orientation. Null otherwise: it is then
// decoded whole, as before.
std::unique_ptr<TRowSource> OpenTiffRowSource(const QString &Path);
// The same from a file's bytes already in memory, which must outlive the source.
std::unique_ptr<TRowSource> OpenTiffRowSource(const uchar *Data, qint64 Size);
