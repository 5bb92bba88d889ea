#pragma once

#include <QString>

// Counts the opens of one file while it lives, through the C library's open calls, which the
// test program takes the place of for every library it loads (Qt's file engine, libtiff, ...).
// A program that uses it is built with ENABLE_EXPORTS, so the libraries see its definitions.
class TOpenCounter
{
public:
    explicit TOpenCounter(const QString &Path);
    ~TOpenCounter();
    TOpenCounter(const TOpenCounter &) = delete;
    TOpenCounter &operator=(const TOpenCounter &) = delete;
    int Opens() const;
};
