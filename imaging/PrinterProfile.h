#pragma once

#include "imaging/ColorProfile.h"

#include <QImage>
#include <QRgb>
#include <QString>
#include <QStringList>

#include <memory>

// A printer profile from a file: read once, checked that sheets can be converted into it with
// Output->Intent. Empty when it was put in Output->Icc; else why not, for the user (the file
// unreadable, a folder, or no usable RGB output profile).
QString ReadPrinterProfileFile(const QString &FileName, TOutputConversion *Output);

// A profile a printer may be given, as a list offers it.
struct TOfferedProfile
{
    QString File;
    QString Description; // the profile's own name
};
// The RGB output profiles found in Folders (and their subfolders), by description; a file that
// is no such profile is left out. Without Folders: the system's colour profile folders,
// /usr/share/color/icc and the user's ~/.local/share/icc ($XDG_DATA_HOME/icc).
QList<TOfferedProfile> OfferedPrinterProfiles(const QStringList &Folders = {});
QStringList PrinterProfileFolders();
// The description of the profile in FileName; empty when it is no readable profile.
QString PrinterProfileDescription(const QString &FileName);

// The screen's view of sheets as a printer will print them: sheet colours (in the sheet's profile)
// → printer profile with its intent and black-point compensation → screen (sRGB), through Little
// CMS's proofing transform. With paper white simulated the printer's colours reach the screen
// absolute colorimetric, so its paper's white and its black show as they are; else relative.
// With the gamut warning the pixels the printer cannot reach show in GamutAlarm.
struct TSoftProofSettings
{
    TColorProfile Sheet;        // the profile of the sheets' numbers (default: sRGB)
    TOutputConversion Printer;  // the printer's profile, intent and black-point compensation
    bool PaperWhite = false;
    bool GamutWarning = false;
    QRgb GamutAlarm = qRgb(128, 128, 128);
};

class TSoftProof
{
public:
    TSoftProof();
    ~TSoftProof();
    TSoftProof(const TSoftProof &) = delete;
    TSoftProof &operator=(const TSoftProof &) = delete;

    // Builds the transform; false (and nothing active) when Settings.Printer has no usable
    // profile. The same settings again keep the transform already built.
    bool Setup(const TSoftProofSettings &Settings);
    void Clear();
    bool Active() const;
    // Sheet (RGB32 or ARGB32) as it will print, a new image; alpha kept. Sheet itself when
    // nothing is active.
    QImage Apply(const QImage &Sheet) const;

private:
    struct TState;
    std::unique_ptr<TState> FState;
};
