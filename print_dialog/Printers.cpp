#include "print_dialog/Printers.h"

#include <QPrinter>
#include <QPrinterInfo>

TPrinterObject::TPrinterObject()
{
    Refresh();
}

TPrinterObject::~TPrinterObject() = default;

void TPrinterObject::Refresh()
{
    FPrinter.reset();
    // The spooler's own order (CUPS lists its destinations by name).
    FNames = QPrinterInfo::availablePrinterNames();
    FIndex = -1;
    if (FNames.isEmpty())
        return;
    FIndex = static_cast<int>(FNames.indexOf(QPrinterInfo::defaultPrinterName()));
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
        // The printable rectangle is the paper less the printer's own unprintable strips.
        FPrinter->setFullPage(false);
        FPrinter->setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Inch);
        FPrinter->setPageOrientation(FOrientation);
    }
    return FPrinter.get();
}

TPrinterObject &Printers()
{
    static TPrinterObject object;
    return object;
}

void GetPrinterMargins(TPrinterObject &Printers, TPrinterMargins &Margins, TPrinterResolution &Dpi)
{
    Margins = TPrinterMargins();
    Dpi = TPrinterResolution();
    QPrinter *printer = Printers.Printer();
    if (!printer)
        return;
    const int resolution = printer->resolution();
    if (resolution <= 0)
        return;
    Dpi.X = resolution;
    Dpi.Y = resolution;
    // Device pixels of the physical page and of the printable area, the area placed relative
    // to the page's top-left corner.
    const QRectF paper = printer->paperRect(QPrinter::DevicePixel);
    const QRectF page = printer->pageRect(QPrinter::DevicePixel);
    const long double x = Dpi.X;
    const long double y = Dpi.Y;
    Margins.Top = static_cast<float>(static_cast<long double>(page.top()) / y);
    Margins.Left = static_cast<float>(static_cast<long double>(page.left()) / x);
    Margins.Bottom = static_cast<float>(static_cast<long double>(paper.height() - page.height()) / y
                                        - static_cast<long double>(page.top()) / y);
    Margins.Right = static_cast<float>(static_cast<long double>(paper.width() - page.width()) / x
                                       - static_cast<long double>(page.left()) / x);
}

void GetPrinterMargins(TPrinterMargins &Margins, TPrinterResolution &Dpi)
{
    GetPrinterMargins(Printers(), Margins, Dpi);
}
