#pragma once

#include "imaging/JobError.h"

#include <QByteArray>
#include <QImage>
#include <QIODevice>
#include <QString>

#include <memory>

// Writes Image as a baseline JPEG file to Device at Quality (1-100), with 4:2:0 chroma
// subsampling, Dpi as the JFIF density in dots per inch, and Icc embedded as its colour profile
// when not empty. Alpha is not stored: the colour of each pixel is written as it stands.
// False when a write to Device fails (Device then knows why) or, with *Error set, when the image
// cannot be encoded.
bool EncodeJpegSheet(QIODevice &Device, const QImage &Image, int Quality, int Dpi, const QByteArray &Icc,
                     QString *Error);

// The same file for a sheet handed over in bands of rows, top to bottom: Begin writes the head,
// AddRows compresses the rows as they come, Finish the end once every row is in. Each step
// returns false as EncodeJpegSheet does.
class TJpegSheetEncoder
{
public:
    TJpegSheetEncoder();
    ~TJpegSheetEncoder();
    TJpegSheetEncoder(const TJpegSheetEncoder &) = delete;
    TJpegSheetEncoder &operator=(const TJpegSheetEncoder &) = delete;

    bool Begin(QIODevice &Device, int Width, int Height, int Quality, int Dpi, const QByteArray &Icc,
               TJobError *Error);
    bool AddRows(const QImage &Rows);
    bool Finish();

private:
    struct TState;
    bool Failed();
    std::unique_ptr<TState> FState;
};
