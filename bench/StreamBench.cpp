// The single stages of a one-copy fill sheet, each alone, for bench/streamed-sheet: the picture's
// rows decoded at the size the sheet needs (nothing drawn), by one decoder and by two (the lower
// rows on a thread of their own), and a finished sheet encoded into each output format (nothing
// decoded). Prints the median milliseconds of each.
// Usage: orvo_stream_bench RUNS PICTURE.jpg SHEET.png OUTDIR
//   PICTURE: the job's JPEG (A4 at 300 dpi, fill, one copy); SHEET: that job's sheet as a PNG
#include "imaging/ImageMemory.h"
#include "imaging/RowSource.h"
#include "imaging/SheetWriters.h"
#include "layout/DrawPagesJob.h"
#include "layout/JobRequest.h"
#include "layout/SheetLayout.h"
#include "printing/JobSink.h"

#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QImageReader>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

namespace {

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0 : Values[Values.size() / 2];
}

double MedianMs(int Runs, const std::function<bool()> &Work)
{
    std::vector<double> times;
    for (int i = 0; i < Runs; ++i) {
        QElapsedTimer t;
        t.start();
        if (!Work())
            return -1;
        times.push_back(double(t.nsecsElapsed()) / 1e6);
    }
    return Median(times);
}

TJobRequest FillRequest(TSheetFileType Type, const QString &File)
{
    TJobRequest r;
    TPageFormat a4;
    a4.FormatName = QStringLiteral("A4");
    a4.PageUnits = puMm;
    a4.PageWidth = 210;
    a4.PageHeight = 297;
    r.Format = a4;
    r.Dpi = 300;
    r.Placement = TPlacement::Fill;
    r.Copies = 1;
    r.Output = TJobOutput::File;
    r.FileType = Type;
    r.OutputFile = File;
    return r;
}

} // namespace

int main(int argc, char **argv)
{
    KeepFreedImageMemory(); // as the programs do
    QGuiApplication app(argc, argv);
    if (argc != 5) {
        std::fprintf(stderr, "usage: orvo_stream_bench RUNS PICTURE.jpg SHEET.png OUTDIR\n");
        return 2;
    }
    const int runs = std::max(1, QString::fromLocal8Bit(argv[1]).toInt());
    const QString picture = QString::fromLocal8Bit(argv[2]);
    const QString sheetFile = QString::fromLocal8Bit(argv[3]);
    const QDir out(QString::fromLocal8Bit(argv[4]));

    // Decode alone: every row of the picture at the size the sheet needs.
    const QSize size = QImageReader(picture).size();
    const TLayoutSettings settings = MakeLayoutSettings(FillRequest(TSheetFileType::Png, QString()), size.width(),
                                                        size.height(), {});
    const TPictureSizeHint need = PictureSizeForCopies(ComputeSheetGeometry(settings), size.width(), size.height());
    const QSize min = need.AtLeast ? QSize(need.Width, need.Height) : QSize();
    // Once with the one decoder, once with the lower rows on a second decoder of their own,
    // started where both end together.
    QSize decoded;
    int lowerFrom = -1;
    const auto decodeAll = [&](bool Two) {
        const std::unique_ptr<TRowSource> rows = OpenJpegRowSource(picture, min);
        if (!rows)
            return false;
        decoded = rows->Size();
        if (Two) {
            lowerFrom = LowerPieceStart(decoded.width(), decoded.height(), rows->PieceStep(), rows->PassOverCost());
            if (lowerFrom <= 0 || !rows->DecodeLowerPiece(lowerFrom, decoded.height()))
                return false;
        }
        TBitmap32 view;
        for (int top = 0; top < decoded.height(); top += 256)
            if (!rows->Rows(top, std::min(decoded.height(), top + 256), view))
                return false;
        return true;
    };
    const double decode = MedianMs(runs, [&] { return decodeAll(false); });
    std::printf("decode alone (rows at %d x %d): %.0f ms\n", decoded.width(), decoded.height(), decode);
    const double decodeTwo = MedianMs(runs, [&] { return decodeAll(true); });
    std::printf("decode alone, rows from %d on by a second decoder: %.0f ms\n", lowerFrom, decodeTwo);

    // Encode alone: the finished sheet handed to each writer in bands, as the job hands it.
    const QImage sheet = QImage(sheetFile).convertToFormat(QImage::Format_RGB32);
    if (sheet.isNull()) {
        std::fprintf(stderr, "no sheet in %s\n", argv[3]);
        return 1;
    }
    const struct
    {
        TSheetFileType Type;
        const char *Name;
    } types[] = {{TSheetFileType::Jpeg, "jpg"}, {TSheetFileType::Png, "png"}, {TSheetFileType::Tiff, "tif"},
                 {TSheetFileType::Pdf, "pdf"}};
    for (const auto &t : types) {
        const QString file = out.filePath(QStringLiteral("encoded.") + QLatin1String(t.Name));
        const double ms = MedianMs(runs, [&] {
            const std::unique_ptr<TSheetSink> sink = CreateJobSink(FillRequest(t.Type, file), nullptr);
            TSheetJobInfo info;
            info.Dpi = 300;
            info.SheetCount = 1;
            info.SheetWidth = sheet.width();
            info.SheetHeight = sheet.height();
            TSheetPage page;
            page.Width = sheet.width();
            page.Height = sheet.height();
            page.Final = true;
            if (!sink || !sink->Open(info) || !sink->BeginPage(page))
                return false;
            constexpr int Rows = 512;
            for (int top = 0; top < sheet.height(); top += Rows) {
                const int n = std::min(Rows, sheet.height() - top);
                if (!sink->PageBand(QImage(sheet.constScanLine(top), sheet.width(), n, sheet.bytesPerLine(),
                                           QImage::Format_RGB32)))
                    return false;
            }
            return sink->EndPage() && sink->Finish(TJobEnd::Completed);
        });
        std::printf("encode alone %s: %.0f ms\n", t.Name, ms);
    }
    return 0;
}
