#pragma once

#include <QByteArray>
#include <QImage>
#include <QRectF>
#include <QString>

#include <memory>
#include <vector>

class TPredictedZlibWriter;

class QIODevice;

// A PDF document whose pages each show one sheet image, written straight to a device as the
// pages come, so memory stays near one sheet whatever the page count.
//
// Images are stored losslessly: rows PNG-filtered (/Predictor 15) and deflated on every core.
// Their colour space is the ICC profile given (/ICCBased), or /DeviceRGB without one; a sheet
// with transparency gets a soft mask. A repeated sheet references the image objects of the
// page before, so its pixels are stored once.
class TPdfDocument
{
public:
    explicit TPdfDocument(QIODevice &Out);
    ~TPdfDocument();

    // The header. Creator names the program in the document information.
    bool Begin(const QString &Creator);
    // A new page of PageSize points showing Sheet in Place (points, from the page's top-left
    // corner). Icc is the profile of the sheet's numbers (empty: device RGB). SameAsPrevious:
    // the sheet's pixels and profile are those of the page before, whose image is used again.
    bool AddPage(const QSizeF &PageSize, const QRectF &Place, const QImage &Sheet, const QByteArray &Icc,
                 bool SameAsPrevious);
    // The same page with its sheet handed over in bands of rows: BeginPage, AddRows for every
    // row from top to bottom (none when SameAsPrevious), EndPage. Width × Height is the sheet's
    // size; Opaque says before the first row whether it needs a soft mask, whose stream is then
    // gathered in memory beside the image and written after it.
    bool BeginPage(const QSizeF &PageSize, const QRectF &Place, int Width, int Height, bool Opaque,
                   const QByteArray &Icc, bool SameAsPrevious);
    bool AddRows(const QImage &Rows);
    bool EndPage();
    // Pages from the next one on lie on their paper turned a quarter counter-clockwise (the
    // page's top along the paper's left edge): the document's page is the paper, PageSize turned,
    // and the sheet is drawn turned on it. For a printer whose paper is fed the other way round.
    void SetTurnedPages(bool Turned) { FTurned = Turned; }
    // The document is made for the output device of the profile Icc (its sheets are in that
    // profile): the catalog names it as the output intent, described by Name, so a RIP or a lab
    // prints the numbers as they are. Empty: none.
    void SetOutputIntent(const QByteArray &Icc, const QString &Name)
    {
        FIntentIcc = Icc;
        FIntentName = Name;
    }
    // The page tree, the document information and the cross-reference table. False when a
    // write failed.
    bool End();

    int PageCount() const { return int(FPages.size()); }

private:
    int NewObject();
    bool BeginObject(int Number);
    bool Write(const QByteArray &Data);
    int ColorSpaceObject(const QByteArray &Icc);
    bool WriteMask();

    QIODevice &FOut;
    qint64 FOffset = 0;
    bool FFailed = false;
    std::vector<qint64> FObjectOffsets; // by object number - 1; -1 until written
    std::vector<int> FPages;            // page objects, in order
    int FCatalog = 0;
    int FPagesRoot = 0;
    int FLastImage = 0;                 // image object of the last page
    QByteArray FProfileIcc;             // the profile written last and its object
    int FProfileObject = 0;
    QString FCreator;
    QByteArray FIntentIcc;
    QString FIntentName;

    // The page being written.
    QSizeF FPageSize;
    QRectF FPlace;
    int FImage = 0;             // its image object
    int FImageLength = 0;       // the object holding the image stream's length
    qint64 FImageStart = 0;     // where the image stream began
    int FMask = 0;              // its soft mask object, 0 without one
    QByteArray FMaskStream;     // the soft mask's stream, gathered while the image is written
    int FMaskWidth = 0, FMaskHeight = 0;
    std::unique_ptr<TPredictedZlibWriter> FColors;
    std::unique_ptr<TPredictedZlibWriter> FAlpha;
    bool FInPage = false;
    bool FTurned = false;
};

// A number as PDF writes it: up to four decimals, no trailing zeros, never an exponent.
QByteArray PdfNumber(double Value);
