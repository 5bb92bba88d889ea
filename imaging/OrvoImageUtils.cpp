/*
 * Wraps the picture loader for callers. LoadPicture checks the bitmap pointer and the path, then
 * hands the file to a TPictureFile (the caller's or a fresh one) and turns a failed allocation
 * into a NoMemory error with an emptied bitmap. The text-returning LoadPictureToBitmap32 overloads
 * run LoadPicture with a fresh context and word its error through LoadErrorText.
 * FitRectProportional gives the letterboxed rectangle that ResizeBitmap32 uses for KeepAspect, and
 * PictureFilePatterns gathers the extensions of the decoders, of Qt's readers and of the MIME
 * database for a file chooser.
 */
#include "imaging/OrvoImageUtils.h"

#include "imaging/decoders/PictureDecoders.h"
#include "support/Logs.h"

#include <QFileInfo>
#include <QImageReader>
#include <QMimeDatabase>

#include <new>

QString LoadPictureToBitmap32(TBitmap32 *Bitmap32, const QString &FileName, int Width, int Height)
{
    return LoadPictureToBitmap32(Bitmap32, FileName, TPictureSizeHint{Width, Height, false});
}

QSize UprightPictureFileSize(const QString &FileName)
{
    TPictureFile file(FileName);
    return file.UprightSize();
}

TLoadError LoadPicture(TBitmap32 *Bitmap32, const QString &FileName, const TPictureSizeHint &Hint, TDecodeContext &Context,
                       TPictureFile *File)
{
    // The checks run in order: null bitmap, then an empty or missing path, then a folder; none of
    // them touches the bitmap.
    if (!Bitmap32)
        return {TLoadErrorKind::NoBitmap, QString()};
    const QFileInfo info(FileName);
    if (FileName.isEmpty() || !info.exists())
        return {TLoadErrorKind::NotFound, QString()};
    if (info.isDir())
        return {TLoadErrorKind::Folder, QString()};
    // An allocation that fails (Qt's readers, the conversions) ends the load, not the program.
    try {
        if (File)
            return File->Load(*Bitmap32, Hint, Context);
        TPictureFile file(FileName);
        return file.Load(*Bitmap32, Hint, Context);
    } catch (const std::bad_alloc &) {
        // The bitmap is emptied so that a half-filled picture is not taken for a loaded one.
        Bitmap32->SetSize(0, 0);
        return {TLoadErrorKind::NoMemory, NoMemoryText()};
    }
}

QString LoadPictureToBitmap32(TBitmap32 *Bitmap32, const QString &FileName, const TPictureSizeHint &Hint)
{
    TDecodeContext context;
    return LoadErrorText(LoadPicture(Bitmap32, FileName, Hint, context));
}

TRect FitRectProportional(const TRect &Rect, int Width, int Height, uint8_t HAlign, uint8_t VAlign)
{
    TRect result = Rect;
    if (Width < 1 || Height < 1)
        return result;
    const double rw = Rect.Width();
    const double rh = Rect.Height();
    // k is the picture's width over its height and m the rectangle's; a wider picture fills the
    // width and is centred vertically. For example, Rect 0,0,100,100 and a 200×100 picture give
    // k=2 > m=1, a height of 50 and Top = (100-50)/2 = 25, so the result is 0,25,100,75. When Rect
    // has no height, m is 0 and the first branch is taken.
    const double k = static_cast<double>(Width) / Height;
    const double m = rh != 0 ? rw / rh : 0;
    if (k > m) {
        result.Left = Rect.Left;
        result.Top = RoundHalfEven((rh - rw / k) / 2 + Rect.Top);
        result.Right = result.Left + Rect.Width();
        result.Bottom = result.Top + RoundHalfEven(rw / k);
    } else {
        const double q = static_cast<double>(Height) / Width;
        result.Left = RoundHalfEven((rw - rh / q) / 2 + Rect.Left);
        result.Top = Rect.Top;
        result.Right = result.Left + RoundHalfEven(rh / q);
        result.Bottom = result.Top + Rect.Height();
    }
    const int fw = result.Width();
    const int fh = result.Height();
    // Alignment moves the fitted box but keeps its size: 0 and 1 pin it to one edge, and any other
    // value keeps the centring worked out above.
    if (HAlign == 0) {
        result.Left = Rect.Left;
        result.Right = Rect.Left + fw;
    } else if (HAlign == 1) {
        result.Right = Rect.Right;
        result.Left = Rect.Right - fw;
    }
    if (VAlign == 0) {
        result.Top = Rect.Top;
        result.Bottom = Rect.Top + fh;
    } else if (VAlign == 1) {
        result.Bottom = Rect.Bottom;
        result.Top = Rect.Bottom - fh;
    }
    return result;
}

bool ResizeBitmap32(TBitmap32 *Bitmap, int Width, int Height, bool KeepAspect, TResampler Resampler)
{
    if (!Bitmap)
        return false;
    // An unchanged size returns at once, so no resampling happens and Resampler is not used.
    if (Bitmap->Width() == Width && Bitmap->Height() == Height)
        return true;
    TBitmap32 copy = *Bitmap; // shares the pixels; the resize below detaches the target
    copy.Resampler = Resampler;
    if (KeepAspect) {
        const TRect fitted = FitRectProportional({0, 0, Width, Height}, copy.Width(), copy.Height());
        Width = fitted.Width();
        Height = fitted.Height();
    }
    // Bitmap's own draw mode and resampler are saved and restored, so the caller's settings
    // survive; only the source copy gets opaque drawing and the chosen resampler.
    const TDrawMode mode = Bitmap->DrawMode;
    const TResampler resampler = Bitmap->Resampler;
    Bitmap->SetSize(Width, Height);
    copy.DrawMode = dmOpaque; // a resize copies the pixels, alpha included
    Bitmap->Draw(Bitmap->BoundsRect(), copy.BoundsRect(), copy);
    Bitmap->DrawMode = mode;
    Bitmap->Resampler = resampler;
    return true;
}

QImage Bitmap32ToIEBitmap(const TBitmap32 &Bitmap)
{
    return Bitmap.Image();
}

void OrvoImageUtilsInitialization()
{
    WriteLog(QStringLiteral("OrvoImageUtils - initS"));
    WriteLog(QStringLiteral("OrvoImageUtils - initE"));
}

void OrvoImageUtilsFinalization()
{
    WriteLog(QStringLiteral("OrvoImageUtils - finS"));
    WriteLog(QStringLiteral("OrvoImageUtils - finE"));
}

QStringList PictureFilePatterns()
{
    QStringList extensions = DecoderFileExtensions();
    for (const QByteArray &format : QImageReader::supportedImageFormats())
        extensions << QString::fromLatin1(format).toLower();
    // The other names of those types (.jpe, .jfif ...), as the system's MIME database knows them.
    const QMimeDatabase mime;
    // Only plain "*.ext" globs are kept; a pattern with a further wildcard cannot be turned into a
    // single extension.
    for (const QByteArray &type : QImageReader::supportedMimeTypes())
        for (const QString &glob : mime.mimeTypeForName(QString::fromLatin1(type)).globPatterns())
            if (glob.startsWith(QLatin1String("*.")) && !glob.mid(2).contains(QLatin1Char('*')))
                extensions << glob.mid(2).toLower();
    // Names that neither Qt nor the MIME database give, of files Qt's reader knows by their
    // content: a portable anymap (PBM, PGM or PPM inside), and a multi-picture JPEG from stereo
    // cameras, read as its first frame.
    extensions << QStringLiteral("pnm") << QStringLiteral("mpo");
    // Every entry is lower case by now, so duplicates such as "jpg" from two sources merge into
    // one.
    extensions.sort();
    extensions.removeDuplicates();
    QStringList patterns;
    for (const QString &extension : extensions)
        patterns << QStringLiteral("*.") + extension;
    return patterns;
}

QString LoadErrorForUser(const QString &LoadError)
{
    static const QString internal = QStringLiteral("LoadPictureToBitmap32: ");
    // Only a leading loader prefix is cut; any other text, the empty success text included, passes
    // through unchanged.
    return LoadError.startsWith(internal) ? LoadError.mid(internal.size()) : LoadError;
}
