#pragma once

#include "imaging/Bitmap32.h"
#include "imaging/SheetSink.h"
#include "layout/LayoutSettings.h"

#include <QByteArray>
#include <QImage>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

#include <sys/resource.h>

// Small helpers shared by the tests.

// Opaque pseudo-random pixels: no coder can shrink them much, and any lossy coding shows.
TBitmap32 NoiseSheet(int Width, int Height, uint32_t Start = 7);

// The bytes of File; empty when it cannot be read.
QByteArray ReadAll(const QString &File);
// Writes Bytes as File, replacing it; false when not all of them could be written.
bool WriteAll(const QString &File, const QByteArray &Bytes);

// The names in Folder (files, folders, hidden ones too), sorted.
QStringList FolderEntries(const QString &Folder);

// Page Page (from 1) of a PDF rendered by poppler's pdftoppm at Dpi, as RGB32; null when it
// cannot be rendered. Folder takes the rendered file.
QImage RenderPdfPage(const QString &Pdf, int Page, int Dpi, const QString &Folder);

// A picture over white paper, the way a sheet shows its transparency (opaque RGB32).
QImage OverWhite(const QImage &Image);

// A paper format of the layout group, named "test", Width x Height in Units.
TPageFormat TestPageFormat(TPageUnits Units, double Width, double Height);

// A layout for the tests, written with designated initializers:
//   LayoutSettings({.PictureWidth = 1200, .PictureHeight = 1800, .Copies = 5})
struct TTestLayout
{
    TPageFormat Format = A4Format();
    int Dpi = 300;
    TOrientation Orientation = TOrientation::Portrait;
    double Margins = 0; // mm, every side
    double Spacing = 5; // mm
    int PictureWidth = 0;
    int PictureHeight = 0;
    TPlacement Placement = TPlacement::TopLeft;
    TMarkerStyle Markers = TMarkerStyle::None;
    int Copies = 1;
    TDrawPagesMode Mode = dpSave;
    int ScreenWidth = 1920;

    static TPageFormat A4Format();
};
TLayoutSettings LayoutSettings(const TTestLayout &Layout);

// While it lives, files of this process cannot grow past Bytes: a write beyond fails with EFBIG
// the way a full disk fails with ENOSPC (SIGXFSZ is ignored meanwhile).
class TFileSizeLimit
{
public:
    explicit TFileSizeLimit(rlim_t Bytes);
    ~TFileSizeLimit();
    TFileSizeLimit(const TFileSizeLimit &) = delete;
    TFileSizeLimit &operator=(const TFileSizeLimit &) = delete;
    bool Active() const { return FActive; }

private:
    rlimit FSaved{};
    void (*FOldHandler)(int) = nullptr;
    bool FActive = false;
};

// A private executable folder with an empty "Lang/" beside it, made current for the
// language module while it lives.
class TLanguageFolder
{
public:
    TLanguageFolder();
    ~TLanguageFolder();
    TLanguageFolder(const TLanguageFolder &) = delete;
    TLanguageFolder &operator=(const TLanguageFolder &) = delete;

    QString Path() const { return FDir.path(); }
    // Writes Lang/<Name> with these bytes; false when it cannot.
    bool Write(const QString &Name, const QByteArray &Bytes) const;

private:
    QTemporaryDir FDir;
};

// Hands Sheet to Sink whole, as one band (or, with Repeat, as a repeat of the sheet ended last),
// the way the job hands over a preview sheet. False when the sink refused a step.
bool SendWholeSheet(TSheetSink &Sink, const TBitmap32 &Sheet, bool Repeat = false, bool Final = false);
