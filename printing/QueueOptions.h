#pragma once

#include "imaging/JobError.h"
#include "layout/JobRequest.h" // TPrinterChoices

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>

// The job options a print queue offers, as the print server (CUPS) describes them for driverless
// queues and PPD queues alike: IPP names and values ("media-type" = "photographic-glossy").

// The options a photo print is made of, in the order they are shown.
inline constexpr const char *MediaTypeOption = "media-type";
inline constexpr const char *PrintQualityOption = "print-quality";
inline constexpr const char *TrayOption = "media-source";
inline constexpr const char *ColorModeOption = "print-color-mode";

struct TQueueOption
{
    QString Name;       // "media-type"
    QStringList Values; // what a job may ask for; enumerations by their IPP words ("high", not 5)
    QStringList Texts;  // the queue's own words for each value where the server gives them, else the value
    QString Default;    // the queue's default; empty when it names none
    int Min = 0, Max = 0; // a number from a range ("copies" 1-9999): Values is then empty
    bool IsRange() const { return Values.isEmpty() && Max >= Min && Max > 0; }
    // "draft, normal, high" or "1-9999", for messages and listings.
    QString Allowed() const;
};

struct TQueueOptions
{
    bool Known = false; // false: the server could not describe the queue
    QList<TQueueOption> Options; // the photo options the queue has first, then the others it takes
    const TQueueOption *Find(const QString &Name) const;
    QStringList Names() const;
};

// Asks the print server about Queue's options. Options the program sets itself for every job
// (the paper, the scaling, the orientation, the job's name) are left out: they follow the layout.
TQueueOptions ReadQueueOptions(const QString &Queue);

// A job's choices, name and value, in the order given.
using TJobOptions = QList<QPair<QString, QString>>;

// The choices as job options, the named ones first.
TJobOptions ChoicesAsOptions(const TPrinterChoices &Choices);

// Checks Choices against what the queue takes, putting each value in the queue's own spelling
// (letter case). No failure when every choice is taken; otherwise the first choice refused and
// what the queue takes instead, in the queue's own terms.
TJobError CheckJobOptions(const TQueueOptions &Options, TJobOptions *Choices, const QString &Queue);

// Words for a printer state reason the server reports ("media-empty-error": "the printer is out of
// paper"); empty for a reason that says nothing wrong ("none", reports).
QString PrinterReasonText(const QString &Reason);
