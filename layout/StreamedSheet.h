#pragma once

#include "imaging/Bitmap32.h"
#include "imaging/OrvoImageUtils.h"
#include "imaging/RowSource.h"
#include "layout/SheetLayout.h"

#include <QImage>
#include <QSize>
#include <QString>

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// A sheet that shows its one copy straight from the picture file as it is decoded: each band of
// the sheet asks for the picture rows it samples, the decoder goes forward to them keeping only a
// sliding window, and the band gets exactly the pixels a whole decoded picture would give it.
class TStreamedCopy
{
public:
    explicit TStreamedCopy(std::unique_ptr<TRowSource> Rows) : FRows(std::move(Rows)) {}
    ~TStreamedCopy();
    TStreamedCopy(const TStreamedCopy &) = delete;
    TStreamedCopy &operator=(const TStreamedCopy &) = delete;

    // The picture's size as it is decoded.
    QSize PictureSize() const { return FRows->Size(); }

    // Draws rows [Top, Top + Band.Height()) of a sheet of Geometry with its one copy, as
    // DrawSheetBand would from the whole picture. Bands come top to bottom, each once, all of
    // the same height but the last. While bands are drawn, a thread of its own decodes the rows
    // of the bands after them, a few bands ahead. Throws when the decode fails (Failed); a
    // stopped decode leaves the band unfinished (Stopped).
    void DrawBand(TBitmap32 &Band, int Top, const TSheetGeometry &Geometry);
    // Starts decoding the rows of the sheet's bands (BandRows high) at once, so that they come
    // while the job reads the picture's profile and opens its output. Without it, the first
    // band starts the decode.
    void Start(const TSheetGeometry &Geometry, int BandRows);

    // Whether a second decoder on a thread of its own decodes the lower part of the rows the
    // bands need while the first decodes the upper part: where it pays (SecondDecoderPays), or
    // always where the picture's decoder can and the rows it holds fit LowerPieceBytes. Set
    // before the decode starts.
    enum class TSecondDecoder { WherePays, Always };
    void SetSecondDecoder(TSecondDecoder Way) { FSecondDecoder = Way; }
    // The first picture row the second decoder decodes, once the decode has started with one;
    // -1 while there is none.
    int LowerPieceFrom() const;

    // Ends the decode within a few rows, from any thread.
    void Abandon();
    // Asked while a band waits for its rows on the thread that set it; true ends the decode.
    void SetStop(std::function<bool()> Stop) { FStop = std::move(Stop); }
    bool Stopped() const;
    // The decoder failed or complained: the picture must go the whole way, which judges it.
    bool Failed() const { return !Failure().isEmpty(); }
    QString Failure() const;

private:
    struct TSpan
    {
        int First = 0, Last = 0; // picture rows [First, Last)
        bool Empty() const { return First >= Last; }
    };
    // A band's picture rows, decoded.
    struct TDecoded
    {
        int Band = 0;
        TSpan Span;
        QImage Rows; // at least the span's rows, from its first on
    };
    TSpan SpanOf(int Top, int Height, const TSheetGeometry &Geometry) const;
    // The span of band Band of the sheet being drawn.
    TSpan BandSpan(int Band) const;
    void StartLowerPiece();
    void Decode();

    std::unique_ptr<TRowSource> FRows; // used by the decoding thread alone once it runs
    std::function<bool()> FStop;
    std::thread FThread;
    // The sheet's bands, set before the thread starts and read by it.
    TSheetGeometry FGeometry;
    int FBandRows = 0;
    int FBands = 0;
    TSecondDecoder FSecondDecoder = TSecondDecoder::WherePays;
    mutable std::mutex FLock;
    std::condition_variable FChanged;
    int FNext = 0;                // the band the decoding thread decodes next
    std::deque<TDecoded> FReady;  // bands decoded, in order, not yet drawn
    std::vector<QImage> FSpare;   // rows drawn bands handed back, for later decodes to fill
    bool FQuit = false;
    int FLowerFrom = -1;
    bool FStopped = false;
    QString FFailure;
};

// True when every sheet of Geometry shows the picture once, as a fill or one copy (a poster):
// then nothing of the picture needs keeping between its bands.
bool ShowsCopyOnce(const TSheetGeometry &Geometry);

// The picture file opened for a sheet that shows its copy once, at the size a decode for Need
// gives; null when the sheet shows more, or the picture cannot come in rows (kinds that come only
// whole, a turned picture, alpha): it is then decoded whole.
std::unique_ptr<TStreamedCopy> OpenStreamedCopy(const QString &Path, const TSheetGeometry &Geometry,
                                                const TPictureSizeHint &Need);
// The same from a picture file already open, whose bytes the copy reads: File outlives it.
std::unique_ptr<TStreamedCopy> OpenStreamedCopy(const TPictureFile &File, const TSheetGeometry &Geometry,
                                                const TPictureSizeHint &Need);
