#pragma once

#include <QImage>
#include <QString>

#include <optional>

// A 16-bit grey or RGB PNG with a transparent colour key (tRNS), which Qt's reader draws as
// stripes: read without the key, then the pixels of exactly that 16-bit colour made
// transparent. Nothing for any other file, or when the PNG cannot be read that way (Qt's
// reader then reports it).
std::optional<QImage> ReadPng16WithColourKey(const uchar *Data, qint64 Size);
