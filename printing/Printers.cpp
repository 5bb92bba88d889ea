#include "printing/Printers.h"

#include "support/Logs.h"

#include <QCoreApplication>

#include <QPrinter>
#include <QPrinterInfo>

#include <cups/cups.h>

#include <cmath>

namespace {

// The destinations of the print server as its own tools list them ("name", or "name/instance" for
// a saved set of options), in its order, and the user's default among them (LPDEST, PRINTER, the
// user's lpoptions, else the server's). Read straight from libcups, which the jobs use anyway:
// Qt's printer list would load its CUPS plug-in and ask the server twice for the same list.
QStringList ReadDestinations(QString *Default)
{
    QStringList names;
    cups_dest_t *dests = nullptr;
    const int count = cupsGetDests(&dests);
    names.reserve(count);
    for (int i = 0; i < count; ++i) {
        QString name = QString::fromLocal8Bit(dests[i].name);
        if (dests[i].instance)
            name += QLatin1Char('/') + QString::fromLocal8Bit(dests[i].instance);
        if (dests[i].is_default && Default->isEmpty())
            *Default = name;
        names << name;
    }
    cupsFreeDests(count, dests);
    return names;
}

} // namespace

TPrinterObject::TPrinterObject()
{
    Refresh();
}

TPrinterObject::~TPrinterObject() = default;

void TPrinterObject::Refresh()
{
    FPrinter.reset();
    FQueuePapers.clear();
    // The spooler's own order (CUPS lists its destinations by name).
    QString defaultName;
    FNames = ReadDestinations(&defaultName);
    FIndex = -1;
    if (FNames.isEmpty())
        return;
    FIndex = static_cast<int>(FNames.indexOf(defaultName));
    if (FIndex < 0)
        FIndex = 0;
}

QString TPrinterObject::PrinterName() const
{
    return FIndex >= 0 && FIndex < FNames.size() ? FNames.at(FIndex) : QString();
}

bool TPrinterObject::SetPrinterIndex(int Index)
{
    if (Index < 0 || Index >= FNames.size())
        return false;
    if (Index != FIndex) {
        FIndex = Index;
        FPrinter.reset();
    }
    return true;
}

void TPrinterObject::SetOrientation(QPageLayout::Orientation Orientation)
{
    FOrientation = Orientation;
    if (FPrinter)
        FPrinter->setPageOrientation(Orientation);
}

QPrinter *TPrinterObject::Printer()
{
    const QString name = PrinterName();
    if (name.isEmpty())
        return nullptr;
    if (!FPrinter || FPrinter->printerName() != name) {
        const QPrinterInfo info = QPrinterInfo::printerInfo(name);
        // A queue that vanished since the list was read still gets a printer object; its
        // page layout then falls back to Qt's defaults rather than failing here.
        FPrinter = info.isNull() ? std::make_unique<QPrinter>(QPrinter::HighResolution)
                                 : std::make_unique<QPrinter>(info, QPrinter::HighResolution);
        if (info.isNull())
            FPrinter->setPrinterName(name);
        FPrinter->setFullPage(false);
        FPrinter->setPageOrientation(FOrientation);
    }
    return FPrinter.get();
}

void TPrinterObject::SetPaper(double WidthMm, double HeightMm)
{
    FPaperWidthMm = WidthMm;
    FPaperHeightMm = HeightMm;
}

const TQueuePapers &TPrinterObject::QueuePapers()
{
    const QString name = PrinterName();
    auto found = FQueuePapers.find(name);
    if (found == FQueuePapers.end())
        found = FQueuePapers.emplace(name, ReadQueuePapers(name)).first;
    return found->second;
}

TQueuePaper TPrinterObject::QueuePaper()
{
    if (PrinterName().isEmpty())
        return {};
    return MatchQueuePaper(QueuePapers(), FPaperWidthMm, FPaperHeightMm, FBorderless);
}

bool TPrinterObject::PageTurned()
{
    const TQueuePaper paper = QueuePaper();
    const bool fedWide = paper.Width > paper.Length;
    return (FOrientation == QPageLayout::Landscape) != fedWide;
}

bool TPrinterObject::PageRects(QRectF &Paper, QRectF &Printable)
{
    if (PrinterName().isEmpty())
        return false;
    const TQueuePaper paper = QueuePaper();
    if (paper.Fit != TPaperFit::Unknown) {
        const double width = paper.Width / 2540.0, length = paper.Length / 2540.0;
        const TPrinterMargins &strips = paper.Strips;
        if (PageTurned()) {
            // The page's top lies along the paper's left edge, its left along the paper's bottom.
            Paper = QRectF(0, 0, length, width);
            Printable = Paper.adjusted(strips.Bottom, strips.Left, -strips.Top, -strips.Right);
        } else {
            Paper = QRectF(0, 0, width, length);
            Printable = Paper.adjusted(strips.Left, strips.Top, -strips.Right, -strips.Bottom);
        }
        return true;
    }
    // Only a queue the server does not describe needs Qt's printer object (and its plug-in, and
    // the queue's PPD read twice): Qt reports the printer's unprintable strips (the PPD's
    // imageable area) for the paper as it is fed, portrait, whatever the orientation; turn them
    // here so they match the page.
    QPrinter *printer = Printer();
    if (!printer)
        return false;
    QPageLayout layout = printer->pageLayout();
    layout.setUnits(QPageLayout::Inch);
    layout.setOrientation(QPageLayout::Portrait);
    const QRectF portrait = layout.fullRect(QPageLayout::Inch);
    const QMarginsF strips = layout.minimumMargins();
    if (FOrientation == QPageLayout::Landscape) {
        Paper = QRectF(0, 0, portrait.height(), portrait.width());
        // The page's top lies along the paper's left edge, its left along the paper's bottom.
        Printable = Paper.adjusted(strips.bottom(), strips.left(), -strips.top(), -strips.right());
    } else {
        Paper = QRectF(0, 0, portrait.width(), portrait.height());
        Printable = Paper.adjusted(strips.left(), strips.top(), -strips.right(), -strips.bottom());
    }
    return true;
}

void TPrinterObject::ReleasePrinter()
{
    FPrinter.reset();
}

TPrinterObject &Printers()
{
    static TPrinterObject object;
    // The printer belongs to the print support of the application object: let it go while that
    // still exists rather than at the very end of the process.
    static const bool registered = [] {
        qAddPostRoutine([] { Printers().ReleasePrinter(); });
        return true;
    }();
    (void)registered;
    return object;
}

void GetPrinterMargins(TPrinterObject &Printers, TPrinterMargins &Margins, TPrinterResolution &Dpi)
{
    WriteLog(QStringLiteral("GetPrinterMargins - Start"));
    Margins = TPrinterMargins();
    Dpi = TPrinterResolution();
    if (Printers.PrinterName().isEmpty())
        return;
    WriteLog(QStringLiteral("GetPrinterMargins - 1"));
    QRectF paper, printable;
    if (!Printers.PageRects(paper, printable) || paper.isEmpty()) {
        // A printer that reports no paper keeps the fallbacks.
        WriteLog(QStringLiteral("GetPrinterMargins - EXCEPTION"));
        WriteLog(QStringLiteral("GetPrinterMargins - End"));
        return;
    }
    Dpi.X = TPrinterObject::Resolution;
    Dpi.Y = TPrinterObject::Resolution;
    WriteLog(QStringLiteral("GetPrinterMargins - 2"));
    // Device pixels of the physical page and of the printable area, and the area's offset from
    // the page's top-left corner, as a printer driver reports them.
    const long double x = Dpi.X;
    const long double y = Dpi.Y;
    const long double physicalWidth = std::round(static_cast<long double>(paper.width()) * x);
    const long double physicalHeight = std::round(static_cast<long double>(paper.height()) * y);
    const long double printableWidth = std::round(static_cast<long double>(printable.width()) * x);
    const long double printableHeight = std::round(static_cast<long double>(printable.height()) * y);
    const long double offsetX = std::round(static_cast<long double>(printable.left()) * x);
    const long double offsetY = std::round(static_cast<long double>(printable.top()) * y);
    WriteLog(QStringLiteral("GetPrinterMargins - 3"));
    WriteLog(QStringLiteral("GetPrinterMargins - 4"));
    Margins.Top = static_cast<float>(offsetY / y);
    Margins.Left = static_cast<float>(offsetX / x);
    Margins.Bottom = static_cast<float>((physicalHeight - printableHeight) / y - offsetY / y);
    Margins.Right = static_cast<float>((physicalWidth - printableWidth) / x - offsetX / x);
    WriteLog(QStringLiteral("GetPrinterMargins - 5"));
    WriteLog(QStringLiteral("GetPrinterMargins - End"));
}

void GetPrinterMargins(TPrinterMargins &Margins, TPrinterResolution &Dpi)
{
    GetPrinterMargins(Printers(), Margins, Dpi);
}
