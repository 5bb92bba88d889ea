#pragma once

#include "imaging/Bitmap32.h"

#include <QImage>
#include <QRectF>

#include <vector>

class QPainter;

// Draws sheets onto the pages of a PDF document (a QPdfWriter's painter), losslessly and at
// their full resolution. The PDF writer and the print document both go through here.
//
// A sheet goes in as horizontal bands, each its own image object: Qt's PDF engine copies every
// image it stores into an RGB buffer and an alpha buffer first, which for a whole 600 dpi sheet
// would more than double the memory of the run. Band edges fall on whole sheet rows, so the page
// shows exactly the sheet's pixels. A repeated sheet is drawn from the same QImages as before,
// so the document references the image objects already stored (Qt finds them by the images'
// cache keys before it reads any pixel) - but only when the buffer is the one those images
// wrap: a sheet built anew gets its own bands, never a pointer into freed memory.
class TPdfSheetPage
{
public:
    // Draws Sheet into Target (painter units) on the current page. The painter's lossless hint
    // is set here: without it Qt stores pictures as JPEG. The sheet must stay alive and
    // unchanged until the next Draw or Clear.
    void Draw(QPainter &Painter, const TBitmap32 &Sheet, bool SameAsPrevious, const QRectF &Target);
    // Forgets the bands of the last sheet.
    void Clear();

private:
    std::vector<QImage> FBands;
    const uchar *FBandsBits = nullptr;
    QSize FBandsSize;
};
