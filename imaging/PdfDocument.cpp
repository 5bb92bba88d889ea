/*
 * Writes a PDF to a sequential QIODevice in one pass. NewObject reserves object numbers, and
 * BeginObject records each object's byte offset as Write passes data on. Begin reserves the
 * catalog and page tree, but End writes them last, along with the info object and the
 * cross-reference table built from the recorded offsets. Each page runs BeginPage, then AddRows,
 * then EndPage. Its image stream is deflated as the rows arrive, and its length goes into a
 * separate object written afterwards. The first failed write sets FFailed, and every later call
 * then refuses to write.
 */
#include "imaging/PdfDocument.h"

#include "imaging/PredictedZlib.h"

#include <QDateTime>
#include <QIODevice>

#include <cmath>

namespace {

// A text string of the document information: UTF-16 with its byte-order mark, in hex.
QByteArray PdfText(const QString &Text)
{
    // The byte-order mark is followed by each UTF-16 code unit as four uppercase hex digits, so
    // "A" becomes <FEFF0041>. A character outside the BMP comes out as its two surrogate units.
    QByteArray utf16 = "FEFF";
    for (const QChar c : Text)
        utf16 += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return '<' + utf16 + '>';
}

QByteArray PdfDate(const QDateTime &When)
{
    const QDateTime utc = When.toUTC();
    // The time is converted to UTC first, so the trailing Z is correct whatever the local zone.
    return "(D:" + utc.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + "Z)";
}

} // namespace

QByteArray PdfNumber(double Value)
{
    if (!std::isfinite(Value))
        return "0";
    // Worked through the code: 12.5 gives "12.5000" and then "12.5"; 3.0 gives "3.0000", then
    // "3.", then "3"; -0.00001 gives "-0.0000", then "-0", which the last line turns into "0".
    QByteArray text = QByteArray::number(Value, 'f', 4);
    if (text.contains('.')) {
        while (text.endsWith('0'))
            text.chop(1);
        if (text.endsWith('.'))
            text.chop(1);
    }
    return text == "-0" ? QByteArray("0") : text;
}

TPdfDocument::TPdfDocument(QIODevice &Out) : FOut(Out) {}

int TPdfDocument::NewObject()
{
    // Object numbers start at 1, and number N lives at index N - 1. The -1 marks a reserved object
    // whose offset End has not yet seen written.
    FObjectOffsets.push_back(-1);
    return int(FObjectOffsets.size());
}

bool TPdfDocument::Write(const QByteArray &Data)
{
    if (FFailed)
        return false;
    // A short write sets FFailed for good. Many later Write and BeginObject results go unchecked,
    // and the final return of EndPage and End reports them.
    if (FOut.write(Data) != Data.size()) {
        FFailed = true;
        return false;
    }
    FOffset += Data.size();
    return true;
}

bool TPdfDocument::BeginObject(int Number)
{
    // The offset is taken before the "N 0 obj" header, which is where a cross-reference entry must
    // point.
    FObjectOffsets[size_t(Number - 1)] = FOffset;
    return Write(QByteArray::number(Number) + " 0 obj\n");
}

bool TPdfDocument::Begin(const QString &Creator)
{
    FCreator = Creator;
    FCatalog = NewObject();
    FPagesRoot = NewObject();
    // The comment of high bytes tells transfer programs the file is binary.
    return Write("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n");
}

int TPdfDocument::ColorSpaceObject(const QByteArray &Icc)
{
    // Only the most recently written profile is remembered, compared byte for byte. Alternating
    // between two profiles writes a new object each time.
    if (FProfileObject != 0 && Icc == FProfileIcc)
        return FProfileObject;
    const int number = NewObject();
    BeginObject(number);
    // This profile stream is stored uncompressed, so its length is known and written directly.
    Write("<< /N 3 /Alternate /DeviceRGB /Length " + QByteArray::number(Icc.size()) + " >>\nstream\n");
    Write(Icc);
    Write("\nendstream\nendobj\n");
    FProfileIcc = Icc;
    FProfileObject = number;
    return number;
}

namespace {

// An image dictionary up to its stream: Colors samples in ColorSpace, PNG-predicted and deflated.
QByteArray ImageHead(int Width, int Height, int Colors, const QByteArray &ColorSpace, int Mask, int Length)
{
    QByteArray head = "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(Width) + " /Height "
                      + QByteArray::number(Height) + " /ColorSpace " + ColorSpace
                      + " /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors "
                      + QByteArray::number(Colors) + " /BitsPerComponent 8 /Columns " + QByteArray::number(Width)
                      + " >>";
    if (Mask != 0)
        head += " /SMask " + QByteArray::number(Mask) + " 0 R";
    // Length is an indirect reference because the deflated size is only known once the stream
    // ends; EndPage writes that object afterwards.
    head += " /Length " + QByteArray::number(Length) + " 0 R >>\nstream\n";
    return head;
}

// Level 1, as for PNG files: on a photo sheet it takes half the time of the default level for a
// file a few per cent larger.
constexpr int ImageLevel = 1;

} // namespace

TPdfDocument::~TPdfDocument() = default;

bool TPdfDocument::AddPage(const QSizeF &PageSize, const QRectF &Place, const QImage &Sheet, const QByteArray &Icc,
                           bool SameAsPrevious)
{
    if (Sheet.isNull())
        return false;
    // With SameAsPrevious but no earlier finished image, repeat is false, so the sheet's rows are
    // written as a new image.
    const bool repeat = SameAsPrevious && FLastImage != 0;
    if (!BeginPage(PageSize, Place, Sheet.width(), Sheet.height(), !Sheet.hasAlphaChannel(), Icc, SameAsPrevious))
        return false;
    return (repeat || AddRows(Sheet)) && EndPage();
}

bool TPdfDocument::BeginPage(const QSizeF &PageSize, const QRectF &Place, int Width, int Height, bool Opaque,
                             const QByteArray &Icc, bool SameAsPrevious)
{
    if (FFailed || FCatalog == 0 || FInPage || Width < 1 || Height < 1)
        return false;
    FPageSize = PageSize;
    FPlace = Place;
    FInPage = true;
    FMask = 0;
    // FLastImage is set only in EndPage after a complete image, so reuse never points at a
    // half-written one.
    if (SameAsPrevious && FLastImage != 0) {
        FImage = FLastImage; // used again, unread: no rows follow
        return true;
    }
    const QByteArray colorSpace =
        Icc.isEmpty() ? QByteArray("/DeviceRGB") : "[/ICCBased " + QByteArray::number(ColorSpaceObject(Icc)) + " 0 R]";
    if (!Opaque) {
        // The mask's stream can only follow the image's: it is gathered meanwhile.
        FMask = NewObject();
        FMaskWidth = Width;
        FMaskHeight = Height;
        FMaskStream.clear();
        FAlpha = std::make_unique<TPredictedZlibWriter>();
        const bool begun = FAlpha->Begin(Width, Height, TSampleLayout::Alpha, ImageLevel, [this](const uchar *Data, qint64 Size) {
            FMaskStream.append(reinterpret_cast<const char *>(Data), qsizetype(Size));
            return true;
        });
        if (!begun)
            return false;
    }
    // FImageLength is reserved now but written after the stream, once its size is known.
    FImage = NewObject();
    FImageLength = NewObject();
    if (!BeginObject(FImage) || !Write(ImageHead(Width, Height, 3, colorSpace, FMask, FImageLength)))
        return false;
    // This is taken after the header, so FOffset - FImageStart in EndPage counts only the
    // compressed stream bytes.
    FImageStart = FOffset;
    FColors = std::make_unique<TPredictedZlibWriter>();
    // Compressed output goes straight through Write, so it advances FOffset and is stopped by a
    // failed write.
    return FColors->Begin(Width, Height, TSampleLayout::Rgb, ImageLevel, [this](const uchar *Data, qint64 Size) {
        return Write(QByteArray::fromRawData(reinterpret_cast<const char *>(Data), qsizetype(Size)));
    });
}

bool TPdfDocument::AddRows(const QImage &Rows)
{
    if (FFailed || !FInPage)
        return false;
    // FColors is null only on a page that reuses the previous image.
    if (!FColors)
        return true; // a repeated image: nothing to write
    if (!FColors->AddRows(Rows))
        return false;
    // Each band goes to both writers, so the mask stays row for row with the image.
    return !FAlpha || FAlpha->AddRows(Rows);
}

bool TPdfDocument::WriteMask()
{
    const int length = NewObject();
    const bool ok = BeginObject(FMask)
                    && Write(ImageHead(FMaskWidth, FMaskHeight, 1, "/DeviceGray", 0, length) + FMaskStream
                             + "\nendstream\nendobj\n")
                    && BeginObject(length) && Write(QByteArray::number(FMaskStream.size()) + "\nendobj\n");
    FMaskStream.clear();
    return ok;
}

bool TPdfDocument::EndPage()
{
    if (FFailed || !FInPage)
        return false;
    // FInPage is cleared before any check, so a page that fails here cannot be continued or ended
    // twice.
    FInPage = false;
    if (FColors) {
        const bool complete = FColors->Complete() && (!FAlpha || FAlpha->Complete());
        FColors.reset();
        FAlpha.reset();
        if (!complete)
            return false; // rows missing: the image is not whole
        // For example, with FImageStart at 1000 and FOffset at 51000 after the last row, the
        // length object holds 50000.
        const qint64 size = FOffset - FImageStart;
        if (!Write("\nendstream\nendobj\n") || !BeginObject(FImageLength)
            || !Write(QByteArray::number(size) + "\nendobj\n"))
            return false;
        if (FMask != 0 && !WriteMask())
            return false;
        FLastImage = FImage;
    }
    const int image = FImage;
    const QRectF &Place = FPlace;
    const QSizeF &PageSize = FPageSize;
    // The image fills the unit square; the matrix stretches it onto Place, PDF's y axis upwards.
    // A turned page is first turned onto its paper: page (x, y) lands on paper (height - y, x).
    const QByteArray turn = FTurned ? "0 1 -1 0 " + PdfNumber(PageSize.height()) + " 0 cm " : QByteArray();
    const QSizeF media = FTurned ? PageSize.transposed() : PageSize;
    // For example, Place (36, 36, 520 × 770) on a 595 × 842 page has bottom 806, giving "520 0 0
    // 770 36 36 cm": the image's lower edge sits 36 points above the paper's bottom.
    const QByteArray content = "q " + turn + PdfNumber(Place.width()) + " 0 0 " + PdfNumber(Place.height()) + ' '
                               + PdfNumber(Place.left()) + ' ' + PdfNumber(PageSize.height() - Place.bottom())
                               + " cm /Im" + QByteArray::number(image) + " Do Q\n";
    const int contents = NewObject();
    // These writes go unchecked; a failure among them makes the final !FFailed return false.
    BeginObject(contents);
    Write("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream\nendobj\n");
    const int page = NewObject();
    BeginObject(page);
    Write("<< /Type /Page /Parent " + QByteArray::number(FPagesRoot) + " 0 R /MediaBox [0 0 "
          + PdfNumber(media.width()) + ' ' + PdfNumber(media.height()) + "] /Resources << /XObject << /Im"
          + QByteArray::number(image) + ' ' + QByteArray::number(image) + " 0 R >> >> /Contents "
          + QByteArray::number(contents) + " 0 R >>\nendobj\n");
    FPages.push_back(page);
    return !FFailed;
}

bool TPdfDocument::End()
{
    if (FFailed || FCatalog == 0)
        return false;
    QByteArray intents;
    if (!FIntentIcc.isEmpty()) {
        // Not a registered printing condition: "Custom", described by the profile's own name.
        intents = " /OutputIntents [<< /Type /OutputIntent /S /GTS_PDFX /OutputConditionIdentifier (Custom) /Info "
                  + PdfText(FIntentName) + " /DestOutputProfile " + QByteArray::number(ColorSpaceObject(FIntentIcc))
                  + " 0 R >>]";
    }
    BeginObject(FCatalog);
    Write("<< /Type /Catalog /Pages " + QByteArray::number(FPagesRoot) + " 0 R" + intents + " >>\nendobj\n");
    QByteArray kids;
    for (const int page : FPages)
        kids += QByteArray::number(page) + " 0 R ";
    BeginObject(FPagesRoot);
    Write("<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " + QByteArray::number(FPages.size())
          + " >>\nendobj\n");
    // The info object is reserved only now, so it is numbered after everything else and written at
    // once.
    const int info = NewObject();
    BeginObject(info);
    Write("<< /Creator " + PdfText(FCreator) + " /Producer " + PdfText(FCreator) + " /CreationDate "
          + PdfDate(QDateTime::currentDateTime()) + " >>\nendobj\n");

    const qint64 xref = FOffset;
    // Entry 0 heads the free list, so the count is objects + 1. Every entry is exactly 20 bytes:
    // ten offset digits, the generation, a type letter, and a space plus newline.
    QByteArray table = "xref\n0 " + QByteArray::number(FObjectOffsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qint64 offset : FObjectOffsets) {
        if (offset < 0) { // reserved and never written: a fault of ours, not a document to hand out
            FFailed = true;
            return false;
        }
        table += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    Write(table);
    // /Size repeats the entry count, object 0 included, and startxref points at the "xref" keyword
    // recorded above.
    Write("trailer\n<< /Size " + QByteArray::number(FObjectOffsets.size() + 1) + " /Root "
          + QByteArray::number(FCatalog) + " 0 R /Info " + QByteArray::number(info) + " 0 R >>\nstartxref\n"
          + QByteArray::number(xref) + "\n%%EOF\n");
    return !FFailed;
}
