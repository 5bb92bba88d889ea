#pragma once

#include "imaging/Bitmap32.h"
#include "imaging/ColorProfile.h"
#include "imaging/decoders/PictureDecoders.h"

#include <QFile>
#include <QSize>
#include <QString>

#include <memory>

struct TPictureSizeHint;

// Why a load failed, as a kind and the detail that goes with it; worded for the user only where
// the text is shown (LoadErrorText, the dialog's language file).
enum class TLoadErrorKind {
    None,
    NoBitmap,      // the caller gave no bitmap
    NotFound,      // no such file
    Folder,        // the name is a folder's
    InvalidFormat, // no reader knows the content
    Damaged,       // the file breaks its kind's rules; Detail says how
    Unsupported,   // a valid file of a variant that is not read; Detail says which
    NoMemory,      // more memory than the load may take
    Stopped,       // the caller stopped the load
};

struct TLoadError
{
    TLoadErrorKind Kind = TLoadErrorKind::None;
    QString Detail; // the decoder's sentence part ("the TGA file is damaged: ..."), English
    bool Failed() const { return Kind != TLoadErrorKind::None; }
};

// The checks a PNG file passes before it is decoded: its chunks' faults in libpng's words (empty
// when sound), and the smallest file that can hold its picture data (0 when the header does not
// tell).
QString PngChunkFault(const uchar *Data, qint64 Size);
qint64 SmallestPngFile(const uchar *Data, qint64 Size);

// The English text of a load error, as LoadPictureToBitmap32 returns it.
QString LoadErrorText(const TLoadError &Error);

// One picture file, opened once for everything a load needs: its size, its colour profile and
// its pixels come from the one opened and mapped file, its header read once by the decoder of
// its kind (ours, or Qt's reader with the checks it needs).
class TPictureFile
{
public:
    explicit TPictureFile(const QString &FileName);
    ~TPictureFile();
    TPictureFile(const TPictureFile &) = delete;
    TPictureFile &operator=(const TPictureFile &) = delete;

    // The picture's size as shown (orientation applied), from its header; invalid when the
    // header does not tell.
    QSize UprightSize();
    // The colour profile the picture carries (see ReadPictureProfile).
    TColorProfile Profile();
    // Decodes the picture into Bitmap at the size Hint asks for; Context stops it, tells its
    // progress and holds its memory budget and its libraries' notes.
    TLoadError Load(TBitmap32 &Bitmap, const TPictureSizeHint &Hint, TDecodeContext &Context);
    // The file's bytes as mapped, for readers that take them whole; null when they could not be
    // mapped. They live as long as this object.
    const uchar *Data() const { return FData; }
    qint64 Size() const { return FSize; }

private:
    struct TOpened;
    TOpened &Opened();

    QString FFileName;
    QString FExtension;
    QFile FFile;
    const uchar *FData = nullptr;
    qint64 FSize = 0;
    bool FUnmapped = false; // the file has bytes, but no room was left to map them
    bool FDecoded = false;  // a load has used the opened picture
    std::unique_ptr<TOpened> FOpened;
};
