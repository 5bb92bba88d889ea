/*
 * Builds fixtures for the tests: deterministic noise sheets, layout settings from a TTestLayout,
 * PDF pages rendered through pdftoppm, pictures flattened over white, and whole sheets pushed
 * through a TSheetSink. TFileSizeLimit and TLanguageFolder change process-wide state for their
 * lifetime and restore it in their destructors.
 */
#include "TestHelpers.h"

#include "TestProcess.h"

#include "platform/UserFolders.h"

#include <QDir>
#include <QFile>

#include <csignal>

TBitmap32 NoiseSheet(int Width, int Height, uint32_t Start)
{
    TBitmap32 sheet(Width, Height, 0xFFFFFFFFu);
    uint32_t state = Start;
    for (int y = 0; y < Height; ++y)
        for (int x = 0; x < Width; ++x) {
            // A linear congruential step; the top 24 bits of the state become the RGB and alpha is
            // forced to 0xFF. The same Start always gives the same pixels.
            state = state * 1664525u + 1013904223u;
            sheet.SetPixel(x, y, 0xFF000000u | (state >> 8));
        }
    return sheet;
}

QStringList FolderEntries(const QString &Folder)
{
    return QDir(Folder).entryList(QDir::Files | QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
                                  QDir::Name);
}

QImage RenderPdfPage(const QString &Pdf, int Page, int Dpi, const QString &Folder)
{
    // With -singlefile pdftoppm writes prefix.png with no page suffix: page 3 becomes
    // Folder/page3.png.
    const QString prefix = QDir(Folder).filePath(QStringLiteral("page%1").arg(Page));
    const QString number = QString::number(Page);
    const TProgramRun run = RunProgram(QStringLiteral("pdftoppm"),
                                       {QStringLiteral("-r"), QString::number(Dpi), QStringLiteral("-f"), number,
                                        QStringLiteral("-l"), number, QStringLiteral("-singlefile"),
                                        QStringLiteral("-png"), Pdf, prefix});
    if (run.Exit != 0)
        return QImage();
    return QImage(prefix + QStringLiteral(".png")).convertToFormat(QImage::Format_RGB32);
}

TPageFormat TestPageFormat(TPageUnits Units, double Width, double Height)
{
    TPageFormat f;
    f.FormatGroup = 6;
    f.FormatName = QStringLiteral("test");
    f.PageUnits = Units;
    f.PageWidth = Width;
    f.PageHeight = Height;
    return f;
}

TPageFormat TTestLayout::A4Format()
{
    TPageFormat f;
    f.FormatName = QStringLiteral("A4");
    f.PageUnits = puMm;
    f.PageWidth = 210;
    f.PageHeight = 297;
    return f;
}

TLayoutSettings LayoutSettings(const TTestLayout &Layout)
{
    TLayoutSettings s;
    s.Format = Layout.Format;
    s.Dpi = Layout.Dpi;
    s.Orientation = Layout.Orientation;
    s.MarginLeft = s.MarginTop = s.MarginRight = s.MarginBottom = {Layout.Margins, 0};
    s.Spacing = Layout.Spacing;
    s.PictureWidth = Layout.PictureWidth;
    s.PictureHeight = Layout.PictureHeight;
    s.Placement = Layout.Placement;
    s.MarkerStyle = Layout.Markers;
    s.Copies = Layout.Copies;
    s.Mode = Layout.Mode;
    s.ScreenWidth = Layout.ScreenWidth;
    return s;
}

TFileSizeLimit::TFileSizeLimit(rlim_t Bytes)
{
    if (getrlimit(RLIMIT_FSIZE, &FSaved) != 0)
        return;
    // Ignoring SIGXFSZ first makes a write past the limit fail with EFBIG instead of ending the
    // process; only the soft limit is lowered.
    FOldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit limited = FSaved;
    limited.rlim_cur = Bytes;
    FActive = setrlimit(RLIMIT_FSIZE, &limited) == 0;
}

TFileSizeLimit::~TFileSizeLimit()
{
    // Restores the limit first, then the earlier handler.
    setrlimit(RLIMIT_FSIZE, &FSaved);
    std::signal(SIGXFSZ, FOldHandler);
}

TLanguageFolder::TLanguageFolder()
{
    QDir(FDir.path()).mkpath(QStringLiteral("Lang"));
    SetExecutableFolder(FDir.path());
}

TLanguageFolder::~TLanguageFolder()
{
    SetExecutableFolder(QString());
}

bool TLanguageFolder::Write(const QString &Name, const QByteArray &Bytes) const
{
    QFile f(FDir.path() + QStringLiteral("/Lang/") + Name);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(Bytes) == Bytes.size();
}

QImage OverWhite(const QImage &Image)
{
    const QImage argb = Image.convertToFormat(QImage::Format_ARGB32);
    QImage out(argb.size(), QImage::Format_RGB32);
    for (int y = 0; y < out.height(); ++y) {
        const auto *in = reinterpret_cast<const QRgb *>(argb.constScanLine(y));
        auto *o = reinterpret_cast<QRgb *>(out.scanLine(y));
        for (int x = 0; x < out.width(); ++x) {
            const int a = qAlpha(in[x]);
            // Each channel is blended over white with rounding: alpha 128 turns 0 into (0 +
            // 255*127 + 127)/255 = 127; alpha 255 keeps the colour, alpha 0 gives 255.
            const auto over = [a](int c) { return (c * a + 255 * (255 - a) + 127) / 255; };
            o[x] = qRgb(over(qRed(in[x])), over(qGreen(in[x])), over(qBlue(in[x])));
        }
    }
    return out;
}

bool SendWholeSheet(TSheetSink &Sink, const TBitmap32 &Sheet, bool Repeat, bool Final)
{
    if (Repeat)
        return Sink.RepeatPage(Final);
    TSheetPage page;
    page.Width = Sheet.Width();
    page.Height = Sheet.Height();
    page.Opaque = Sheet.IsOpaque();
    page.Final = Final;
    // The && chain stops at the first refused step, so EndPage follows only a successful band.
    return Sink.BeginPage(page) && Sink.PageBand(page.Opaque ? RowsAsOpaque(Sheet.Image()) : Sheet.Image())
           && Sink.EndPage();
}

QByteArray ReadAll(const QString &File)
{
    QFile f(File);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool WriteAll(const QString &File, const QByteArray &Bytes)
{
    QFile f(File);
    // Qt's WriteOnly truncates an existing file.
    return f.open(QIODevice::WriteOnly) && f.write(Bytes) == Bytes.size();
}
