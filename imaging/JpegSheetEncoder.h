#pragma once

#include <QByteArray>
#include <QImage>
#include <QIODevice>
#include <QString>

// Writes Image as a baseline JPEG file to Device at Quality (1-100), with 4:2:0 chroma
// subsampling, Dpi as the JFIF density in dots per inch, and Icc embedded as its colour profile
// when not empty. Alpha is not stored: the colour of each pixel is written as it stands.
// False when a write to Device fails (Device then knows why) or, with *Error set, when the image
// cannot be encoded.
bool EncodeJpegSheet(QIODevice &Device, const QImage &Image, int Quality, int Dpi, const QByteArray &Icc,
                     QString *Error);
