#pragma once

#include "layout/LayoutSettings.h" // TPrinterMargins
#include "printing/QueuePaper.h"

#include <QPageLayout>
#include <QRectF>
#include <QString>
#include <QStringList>

#include <map>
#include <memory>

class QPrinter;

// The printer's own resolution in dots per inch, filled together with TPrinterMargins.
struct TPrinterResolution
{
    int X = 600;
    int Y = 600;
};

// The printers of the system (Qt Print Support over CUPS): the installed queues in the system's
// order, the current one (the system's default at start, -1 when there is none), the orientation
// that is handed to it and the paper the jobs ask it for. The program uses one of these (Printers()); tests may make
// their own.
class TPrinterObject
{
public:
    TPrinterObject();
    ~TPrinterObject();
    TPrinterObject(const TPrinterObject &) = delete;
    TPrinterObject &operator=(const TPrinterObject &) = delete;

    // Reads the printer list again and makes the system's default printer current (the first
    // printer when no default is set, -1 when there are none).
    void Refresh();

    const QStringList &PrinterNames() const { return FNames; }
    int Count() const { return static_cast<int>(FNames.size()); }
    int PrinterIndex() const { return FIndex; }
    // Name of the current printer; empty when there is none.
    QString PrinterName() const;

    // Makes the printer at Index current. An index outside the list changes nothing and
    // returns false, so the previous printer stays.
    bool SetPrinterIndex(int Index);

    QPageLayout::Orientation Orientation() const { return FOrientation; }
    void SetOrientation(QPageLayout::Orientation Orientation);

    // The paper the jobs ask for: the chosen format's width and height in millimetres, as the
    // format gives them (0 × 0: the queue's default paper).
    void SetPaper(double WidthMm, double HeightMm);
    // Whether the jobs ask for the paper borderless, where the queue has it so (QueuePaper().Borderless).
    void SetBorderless(bool Borderless) { FBorderless = Borderless; }
    // How the current queue takes that paper: by a size it lists, as a custom size, or not at all.
    // What a queue takes is read from the print server once, until Refresh.
    TQueuePaper QueuePaper();
    const TQueuePapers &QueuePapers();
    // Whether the page in the current orientation lies on that paper turned a quarter (a
    // landscape page on paper fed portrait).
    bool PageTurned();

    // The resolution the printable area is measured at, in dots per inch: Qt Print Support's
    // high resolution, which its CUPS printers keep whatever the queue offers, so the margins
    // round as they always have.
    static constexpr int Resolution = 1200;

    // The current printer set up with the current orientation, at Resolution; null when there is
    // no current printer. Owned by this object. Made only when asked for: the paper, the strips
    // and the jobs of a queue the server describes come from libcups.
    QPrinter *Printer();

    // The paper of QueuePaper() as the page lies in the current orientation and the printable area
    // on it, in inches from the page's top-left corner. A turned page lies on the paper a quarter
    // turn counter-clockwise (its top along the paper's left edge), so its unprintable strips are
    // the paper's, turned with it. A queue the server does not describe gives Qt's page of the
    // printer. False without a current printer.
    bool PageRects(QRectF &Paper, QRectF &Printable);

    // Frees the printer object of Printer(); the next call makes a new one.
    void ReleasePrinter();

private:
    QStringList FNames;
    int FIndex = -1;
    QPageLayout::Orientation FOrientation = QPageLayout::Portrait;
    std::unique_ptr<QPrinter> FPrinter;
    double FPaperWidthMm = 0;
    double FPaperHeightMm = 0;
    bool FBorderless = false;
    std::map<QString, TQueuePapers> FQueuePapers; // by queue name
};

// The one printer object of the program, created on first use (after the application object).
TPrinterObject &Printers();

// Fills Margins and Dpi from the current printer of Printers: the margins from the difference
// between its paper's full rectangle and its printable rectangle (PageRects), at the printer's
// resolution.
// Without a current printer the margins are 0 and both resolutions 600.
void GetPrinterMargins(TPrinterObject &Printers, TPrinterMargins &Margins, TPrinterResolution &Dpi);
void GetPrinterMargins(TPrinterMargins &Margins, TPrinterResolution &Dpi);
