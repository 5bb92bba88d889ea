#include "imaging/PdfDocument.h"

#include "imaging/PredictedZlib.h"

#include <QDateTime>
#include <QIODevice>

#include <cmath>

namespace {

// A text string of the document information: UTF-16 with its byte-order mark, in hex.
QByteArray PdfText(const QString &Text)
{
    QByteArray utf16 = "FEFF";
    for (const QChar c : Text)
        utf16 += QByteArray::number(c.unicode(), 16).rightJustified(4, '0').toUpper();
    return '<' + utf16 + '>';
}

QByteArray PdfDate(const QDateTime &When)
{
    const QDateTime utc = When.toUTC();
    return "(D:" + utc.toString(QStringLiteral("yyyyMMddHHmmss")).toLatin1() + "Z)";
}

} // namespace

QByteArray PdfNumber(double Value)
{
    if (!std::isfinite(Value))
        return "0";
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
    FObjectOffsets.push_back(-1);
    return int(FObjectOffsets.size());
}

bool TPdfDocument::Write(const QByteArray &Data)
{
    if (FFailed)
        return false;
    if (FOut.write(Data) != Data.size()) {
        FFailed = true;
        return false;
    }
    FOffset += Data.size();
    return true;
}

bool TPdfDocument::BeginObject(int Number)
{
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
    if (FProfileObject != 0 && Icc == FProfileIcc)
        return FProfileObject;
    const int number = NewObject();
    BeginObject(number);
    Write("<< /N 3 /Alternate /DeviceRGB /Length " + QByteArray::number(Icc.size()) + " >>\nstream\n");
    Write(Icc);
    Write("\nendstream\nendobj\n");
    FProfileIcc = Icc;
    FProfileObject = number;
    return number;
}

// One image stream: the sheet's colours in ColorSpace, or (AlphaOnly) its alpha as a soft mask.
// The length follows the stream as an object of its own, since it is known only at the end.
bool TPdfDocument::WriteImage(int Number, const QImage &Sheet, bool AlphaOnly, const QByteArray &ColorSpace, int Mask)
{
    const int length = NewObject();
    const int colors = AlphaOnly ? 1 : 3;
    QByteArray head = "<< /Type /XObject /Subtype /Image /Width " + QByteArray::number(Sheet.width()) + " /Height "
                      + QByteArray::number(Sheet.height()) + " /ColorSpace " + ColorSpace
                      + " /BitsPerComponent 8 /Filter /FlateDecode /DecodeParms << /Predictor 15 /Colors "
                      + QByteArray::number(colors) + " /BitsPerComponent 8 /Columns "
                      + QByteArray::number(Sheet.width()) + " >>";
    if (Mask != 0)
        head += " /SMask " + QByteArray::number(Mask) + " 0 R";
    head += " /Length " + QByteArray::number(length) + " 0 R >>\nstream\n";
    if (!BeginObject(Number) || !Write(head))
        return false;
    const qint64 start = FOffset;
    // Level 1, as for PNG files: on a photo sheet it takes half the time of the default level
    // for a file a few per cent larger.
    const bool encoded = WritePredictedZlib(Sheet, AlphaOnly ? TSampleLayout::Alpha : TSampleLayout::Rgb, 1,
                                            [this](const uchar *Data, qint64 Size) {
                                                return Write(QByteArray::fromRawData(
                                                    reinterpret_cast<const char *>(Data), qsizetype(Size)));
                                            });
    const qint64 size = FOffset - start;
    if (!encoded || !Write("\nendstream\nendobj\n"))
        return false;
    return BeginObject(length) && Write(QByteArray::number(size) + "\nendobj\n");
}

bool TPdfDocument::AddPage(const QSizeF &PageSize, const QRectF &Place, const QImage &Sheet, const QByteArray &Icc,
                           bool SameAsPrevious)
{
    if (FFailed || FCatalog == 0 || Sheet.isNull())
        return false;
    int image = FLastImage;
    if (!SameAsPrevious || image == 0) {
        const QByteArray colorSpace =
            Icc.isEmpty() ? QByteArray("/DeviceRGB") : "[/ICCBased " + QByteArray::number(ColorSpaceObject(Icc)) + " 0 R]";
        int mask = 0;
        if (Sheet.hasAlphaChannel()) {
            mask = NewObject();
            if (!WriteImage(mask, Sheet, true, "/DeviceGray", 0))
                return false;
        }
        image = NewObject();
        if (!WriteImage(image, Sheet, false, colorSpace, mask))
            return false;
        FLastImage = image;
    }
    // The image fills the unit square; the matrix stretches it onto Place, PDF's y axis upwards.
    const QByteArray content = "q " + PdfNumber(Place.width()) + " 0 0 " + PdfNumber(Place.height()) + ' '
                               + PdfNumber(Place.left()) + ' ' + PdfNumber(PageSize.height() - Place.bottom())
                               + " cm /Im" + QByteArray::number(image) + " Do Q\n";
    const int contents = NewObject();
    BeginObject(contents);
    Write("<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream\nendobj\n");
    const int page = NewObject();
    BeginObject(page);
    Write("<< /Type /Page /Parent " + QByteArray::number(FPagesRoot) + " 0 R /MediaBox [0 0 "
          + PdfNumber(PageSize.width()) + ' ' + PdfNumber(PageSize.height()) + "] /Resources << /XObject << /Im"
          + QByteArray::number(image) + ' ' + QByteArray::number(image) + " 0 R >> >> /Contents "
          + QByteArray::number(contents) + " 0 R >>\nendobj\n");
    FPages.push_back(page);
    return !FFailed;
}

bool TPdfDocument::End()
{
    if (FFailed || FCatalog == 0)
        return false;
    BeginObject(FCatalog);
    Write("<< /Type /Catalog /Pages " + QByteArray::number(FPagesRoot) + " 0 R >>\nendobj\n");
    QByteArray kids;
    for (const int page : FPages)
        kids += QByteArray::number(page) + " 0 R ";
    BeginObject(FPagesRoot);
    Write("<< /Type /Pages /Kids [" + kids.trimmed() + "] /Count " + QByteArray::number(FPages.size())
          + " >>\nendobj\n");
    const int info = NewObject();
    BeginObject(info);
    Write("<< /Creator " + PdfText(FCreator) + " /Producer " + PdfText(FCreator) + " /CreationDate "
          + PdfDate(QDateTime::currentDateTime()) + " >>\nendobj\n");

    const qint64 xref = FOffset;
    QByteArray table = "xref\n0 " + QByteArray::number(FObjectOffsets.size() + 1) + "\n0000000000 65535 f \n";
    for (const qint64 offset : FObjectOffsets) {
        if (offset < 0) { // reserved and never written: a fault of ours, not a document to hand out
            FFailed = true;
            return false;
        }
        table += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    }
    Write(table);
    Write("trailer\n<< /Size " + QByteArray::number(FObjectOffsets.size() + 1) + " /Root "
          + QByteArray::number(FCatalog) + " 0 R /Info " + QByteArray::number(info) + " 0 R >>\nstartxref\n"
          + QByteArray::number(xref) + "\n%%EOF\n");
    return !FFailed;
}
