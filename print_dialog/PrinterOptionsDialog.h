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

    // The printer profile list offers the RGB output profiles of these folders (default: the
    // system's and the user's colour profile folders); set before Load.
    void SetProfileFolders(const QStringList &Folders) { FProfileFolders = Folders; }
    // FileName as the profile of the media type shown, added to the list when it is not there;
    // empty when done, else why it cannot be a printer profile (the choice then stays).
    QString ChooseProfileFile(const QString &FileName);

private:
    void ShowProfile(const QString &MediaType);
    void KeepProfile();
    void ProfileButtonClick();
    void UpdateProfileControls();

    TPrinterChoices FLoaded;
    QStringList FProfileFolders;
    // The profile of each media type as edited here, and the media type the controls show.
    std::map<QString, TPrinterChoices::TProfileFile> FProfiles;
    QString FProfileMedia;
};

// A value of one of the printer's options for people, in the interface language: our words for
// the values every photo printer has, else the queue's own (QueueText), else the value itself.
QString PrinterValueText(const QString &Option, const QString &Value, const QString &QueueText = QString());

// The remembered choices of a printer as one settings value ("media-type=fine-art;print-quality=high")
// and back; names and values the print server uses hold neither ";" nor "=". A printer profile
// is "icc-profile:MEDIA=INTENT,BPC,FILE" with the file's name percent-encoded.
QString PrinterChoicesKey(const TPrinterChoices &Choices);
// Reads the printer profile chosen for Choices' media type into Choices->Profile (none chosen:
// no profile). Empty when done, else why the profile cannot be used, for the user.
QString ReadChosenPrinterProfile(TPrinterChoices *Choices);
TPrinterChoices PrinterChoicesFromKey(const QString &Key);
