#pragma once

#include <QString>
#include <QStringList>

// Counts the opens of files while it lives, through the C library's open calls, which the test
// program takes the place of for every library it loads (Qt's file engine, libtiff, Exiv2, ...).
// A file is known by its device and inode, so every spelling of its path counts.
// A program that uses it is built with ENABLE_EXPORTS, so the libraries see its definitions.
// Another program is watched through the preloaded library (OpenCountPreload.cpp).
class TOpenCounter
{
public:
    explicit TOpenCounter(const QString &Path);
    explicit TOpenCounter(const QStringList &Paths);
    ~TOpenCounter();
    TOpenCounter(const TOpenCounter &) = delete;
    TOpenCounter &operator=(const TOpenCounter &) = delete;
    // The opens of the first path, and of any one of them.
    int Opens() const;
    int Opens(const QString &Path) const;
    // Counts from zero again.
    void Restart();

private:
    QStringList FPaths;
};
