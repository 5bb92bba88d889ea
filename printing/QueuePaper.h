#pragma once

#include "layout/LayoutSettings.h" // TPrinterMargins

#include <QList>
#include <QString>
#include <QStringList>

// The paper a print queue takes, as the print server (CUPS) describes it, and which of it a job
// asks for. Lengths are in hundredths of a millimetre, CUPS's own unit, of the paper as it is fed
// (its width across the feed).

// One size the queue lists.
struct TQueueMedia
{
    QString Name; // what a job names it ("iso_a3_297x420mm")
    QString Text; // what people call it ("A3"), else Name
    int Width = 0;
    int Length = 0;
    int Left = 0, Top = 0, Right = 0, Bottom = 0; // unprintable strips of the paper as fed
    // The size is the borderless variant of another ("oe_letter-fullbleed_8.5x11in", from a
    // PPD's "Letter.Fullbleed"): a job asks for it only to print borderless.
    bool BorderlessVariant = false;
};

struct TQueuePapers
{
    bool Known = false; // false: the server did not describe the queue
    QList<TQueueMedia> Sizes;
    QString Default; // name of the size the queue uses when a job names none
    // Custom sizes: whether the queue takes them, their range and their strips.
    bool Custom = false;
    int MinWidth = 0, MinLength = 0, MaxWidth = 0, MaxLength = 0;
    int Left = 0, Top = 0, Right = 0, Bottom = 0;
};

// Asks the print server about Queue.
TQueuePapers ReadQueuePapers(const QString &Queue);

// Two sizes are the same paper when neither side differs by more than this, CUPS's own tolerance
// for matching sizes (0.5 mm): a PPD's A4 of 595 × 842 points is ISO A4.
constexpr int SameMediaTolerance = 50;

enum class TPaperFit {
    Unknown, // the queue could not be asked
    Listed,  // the queue lists a size of this paper
    Custom,  // asked for as a custom size, which the queue accepts
    Missing, // neither: the job falls back to the nearest listed size
};

// How a job asks a queue for one paper.
struct TQueuePaper
{
    TPaperFit Fit = TPaperFit::Unknown;
    QString Media;          // the job's "media" option: the listed name, "Custom.WxHmm", or the nearest's name
    int Width = 0;          // the paper as fed, hundredths of a millimetre
    int Length = 0;
    TPrinterMargins Strips; // its unprintable strips as fed, in inches
    TQueueMedia Nearest;    // Missing: the listed size closest to the paper asked for
    // Asked for borderless: whether the queue has the paper borderless (then Strips are 0 and
    // Media names the borderless size); false leaves the paper as it is with its strips.
    bool Borderless = false;
};

// The way to ask for paper of Width × Height millimetres (either way round) from a queue that
// takes Papers. Without a size (0 × 0) the queue's default paper.
// Borderless: the paper's borderless size where the queue has one.
TQueuePaper MatchQueuePaper(const TQueuePapers &Papers, double WidthMm, double HeightMm, bool Borderless = false);

// "A4 (210 × 297 mm)", "Letter (8.5 × 11 in)": a listed size for people.
QString DescribeQueueMedia(const TQueueMedia &Media);
// "100 × 150 mm": a paper size in millimetres for people.
QString DescribePaperMm(double WidthMm, double HeightMm);
// Every size the queue lists, described.
QStringList DescribeQueueSizes(const TQueuePapers &Papers);
