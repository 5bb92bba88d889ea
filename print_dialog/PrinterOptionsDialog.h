#pragma once

#include "layout/JobRequest.h" // TPrinterChoices
#include "printing/QueueOptions.h"

#include "ui_PrinterOptionsDialog.h"

#include <QDialog>
#include <QString>

// The printer's own options for one queue: media type, print quality, tray and colour mode, each
// shown only where the queue offers it, its values in the interface language. The first entry of
// each list leaves the choice to the printer.
//
// The controls are laid out in PrinterOptionsDialog.ui; this class fills and reads them.
class TFormPrinterOptions : public QDialog, public Ui::DlgPrinterOptions
{
    Q_OBJECT

public:
    explicit TFormPrinterOptions(QWidget *Owner = nullptr);

    // Shows what Options offers with Choices selected; a value the queue does not offer (any
    // more) shows as the printer's default. The borderless choice shows when the queue has
    // some paper borderless (OffersBorderless).
    void Load(const QString &Queue, const TQueueOptions &Options, bool OffersBorderless, const TPrinterChoices &Choices);
    // The choices as the controls show them; the loaded choices of other options are kept.
    TPrinterChoices Choices() const;

private:
    TPrinterChoices FLoaded;
};

// A value of one of the printer's options for people, in the interface language: our words for
// the values every photo printer has, else the queue's own (QueueText), else the value itself.
QString PrinterValueText(const QString &Option, const QString &Value, const QString &QueueText = QString());

// The remembered choices of a printer as one settings value ("media-type=fine-art;print-quality=high")
// and back; names and values the print server uses hold neither ";" nor "=".
QString PrinterChoicesKey(const TPrinterChoices &Choices);
TPrinterChoices PrinterChoicesFromKey(const QString &Key);
