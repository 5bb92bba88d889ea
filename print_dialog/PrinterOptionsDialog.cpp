/*
 * Shows a print queue's own options (media type, quality, tray, colour mode), borderless printing
 * with its bleed, and a colour profile for each media type, and turns these choices to and from
 * one text key. Load fills every list from the queue's offered options and the saved choices;
 * Choices reads them back, starting from the loaded choices so fields the dialog does not show
 * survive. The profile controls show one media type's profile at a time: FProfiles holds the
 * profile of every media type, FProfileMedia names the one shown, and KeepProfile stores the shown
 * one before ShowProfile switches. PrinterChoicesKey and PrinterChoicesFromKey write and read the
 * same "name=value" parts joined by ";".
 */
#include "print_dialog/PrinterOptionsDialog.h"

#include "imaging/PrinterProfile.h"
#include "localization/IniLang.h"
#include "widgets/FileDialogSize.h"
#include "widgets/MessageBox.h"
#include "widgets/TranslateForm.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QSignalBlocker>
#include <QUrl>

#include <algorithm>

namespace {

// The values every photo printer names alike, and our words for them (the built-in texts are
// Russian; the language files give the others).
struct TValueText
{
    // Option is the queue option's name and Value the value as the queue names it; Key is the
    // language-file key and Text the built-in text used without one.
    const char *Option;
    const char *Value;
    const char *Key;
    const char *Text;
};
// Looked up by option and value together, since "auto" appears under both the tray and the colour
// mode, each with its own key.
const TValueText ValueTexts[] = {
    {MediaTypeOption, "stationery", "PRINTER_MEDIA_STATIONERY", "Обычная бумага"},
    {MediaTypeOption, "photographic", "PRINTER_MEDIA_PHOTOGRAPHIC", "Фотобумага"},
    {MediaTypeOption, "photographic-glossy", "PRINTER_MEDIA_GLOSSY", "Глянцевая фотобумага"},
    {MediaTypeOption, "photographic-high-gloss", "PRINTER_MEDIA_HIGH_GLOSS", "Высокоглянцевая фотобумага"},
    {MediaTypeOption, "photographic-semi-gloss", "PRINTER_MEDIA_SEMI_GLOSS", "Полуглянцевая фотобумага"},
    {MediaTypeOption, "photographic-matte", "PRINTER_MEDIA_MATTE", "Матовая фотобумага"},
    {MediaTypeOption, "fine-art", "PRINTER_MEDIA_FINE_ART", "Художественная бумага"},
    {PrintQualityOption, "draft", "PRINTER_QUALITY_DRAFT", "Черновое"},
    {PrintQualityOption, "normal", "PRINTER_QUALITY_NORMAL", "Обычное"},
    {PrintQualityOption, "high", "PRINTER_QUALITY_HIGH", "Высокое"},
    {TrayOption, "auto", "PRINTER_TRAY_AUTO", "Автоматически"},
    {TrayOption, "main", "PRINTER_TRAY_MAIN", "Основной лоток"},
    {TrayOption, "photo", "PRINTER_TRAY_PHOTO", "Лоток для фотобумаги"},
    {TrayOption, "manual", "PRINTER_TRAY_MANUAL", "Ручная подача"},
    {ColorModeOption, "color", "PRINTER_COLOR_COLOR", "Цветная"},
    {ColorModeOption, "monochrome", "PRINTER_COLOR_MONOCHROME", "Оттенки серого"},
    {ColorModeOption, "auto", "PRINTER_COLOR_AUTO", "Автоматически"},
};

// A printer profile's entry in a printer's remembered choices, followed by the media type.
const QString ProfileKeyPrefix = QStringLiteral("icc-profile:");

// Every text of this dialog is read from the VERSION300 section, falling back to the built-in
// text.
QString Lang(const char *Key, const char *Default)
{
    return ReadLangString(QStringLiteral("VERSION300"), QLatin1String(Key), QString::fromUtf8(Default));
}

void Fill(QComboBox *Box, QLabel *Label, const TQueueOption *Option, const QString &Chosen)
{
    // An option the queue does not offer hides both the list and its label and leaves the list
    // empty, so Choices reads an empty value for it.
    Box->clear();
    Box->setVisible(Option != nullptr);
    Label->setVisible(Option != nullptr);
    if (!Option)
        return;
    // The first entry, with empty data, leaves the choice to the printer's own setting.
    Box->addItem(Lang("PRINTER_DEFAULT_CHOICE", "Как задано в принтере"), QString());
    for (qsizetype i = 0; i < Option->Values.size(); ++i)
        Box->addItem(PrinterValueText(Option->Name, Option->Values[i],
                                      i < Option->Texts.size() ? Option->Texts[i] : QString()),
                     Option->Values[i]);
    const int at = Box->findData(Chosen);
    // A Chosen value the queue no longer offers (-1), or an empty one, which matches the first
    // entry, both select the printer's default.
    Box->setCurrentIndex(at > 0 ? at : 0);
}

} // namespace

QString PrinterValueText(const QString &Option, const QString &Value, const QString &QueueText)
{
    // Known values get the translated text; any other value shows the queue's text, or the raw
    // value when the queue gives none.
    for (const TValueText &t : ValueTexts)
        if (t.Value && Option == QLatin1String(t.Option) && Value == QLatin1String(t.Value))
            return Lang(t.Key, t.Text);
    return QueueText.isEmpty() ? Value : QueueText;
}

QString PrinterChoicesKey(const TPrinterChoices &Choices)
{
    QStringList parts;
    // Each pair ChoicesAsOptions gives is written as name=value.
    for (const auto &choice : ChoicesAsOptions(Choices))
        parts << choice.first + QLatin1Char('=') + choice.second;
    // Written only when borderless is on; a key without this part reads back as off.
    if (Choices.Borderless)
        parts << QStringLiteral("borderless=") + QString::number(Choices.BleedMm);
    for (const auto &[media, profile] : Choices.ProfileFiles)
        if (!profile.File.isEmpty())
            parts << ProfileKeyPrefix + media + QLatin1Char('=') + QString::number(int(profile.Intent))
                         + (profile.Bpc ? QStringLiteral(",1,") : QStringLiteral(",0,"))
                         + QString::fromLatin1(QUrl::toPercentEncoding(profile.File));
    return parts.join(QLatin1Char(';'));
}

QString ReadChosenPrinterProfile(TPrinterChoices *Choices)
{
    // Cleared first, so a media type without a profile, or a file that fails to read, leaves no
    // conversion from an earlier call.
    Choices->Profile = {};
    const auto chosen = Choices->ProfileFiles.find(Choices->MediaType);
    if (chosen == Choices->ProfileFiles.end() || chosen->second.File.isEmpty())
        return QString();
    // Intent and BPC go into the conversion before the file is read into that same conversion.
    Choices->Profile.Intent = chosen->second.Intent;
    Choices->Profile.Bpc = chosen->second.Bpc;
    const QString why = ReadPrinterProfileFile(chosen->second.File, &Choices->Profile);
    if (why.isEmpty())
        return QString();
    // On failure the partly filled conversion is dropped; an empty return means either no profile
    // or a profile read without error.
    Choices->Profile = {};
    return Lang("PRINTER_PROFILE_UNUSABLE", "Профиль принтера «%1» не подходит: %2")
        .arg(QDir::toNativeSeparators(chosen->second.File), why);
}

TPrinterChoices PrinterChoicesFromKey(const QString &Key)
{
    TPrinterChoices choices;
    // A part without "=", with an empty name or with an empty value is skipped; for a repeated
    // name of a known option the later part wins.
    for (const QString &part : Key.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq <= 0 || eq + 1 >= part.size())
            continue;
        const QString name = part.left(eq);
        const QString value = part.mid(eq + 1);
        // A profile part counts only with exactly three fields, a numeric intent and a non-empty
        // file; the intent is clamped to 0 … 3, and any BPC field other than "0" counts as on.
        if (name.startsWith(ProfileKeyPrefix)) {
            const QStringList fields = value.split(QLatin1Char(','));
            bool ok = false;
            const int intent = fields.value(0).toInt(&ok);
            TPrinterChoices::TProfileFile profile;
            profile.File = QUrl::fromPercentEncoding(fields.value(2).toLatin1());
            profile.Intent = TRenderingIntent(std::clamp(intent, 0, 3));
            profile.Bpc = fields.value(1) != QLatin1String("0");
            if (ok && fields.size() == 3 && !profile.File.isEmpty())
                choices.ProfileFiles[name.mid(ProfileKeyPrefix.size())] = profile;
        } else if (name == QLatin1String(MediaTypeOption))
            choices.MediaType = value;
        else if (name == QLatin1String(PrintQualityOption))
            choices.Quality = value;
        else if (name == QLatin1String(TrayOption))
            choices.Tray = value;
        else if (name == QLatin1String(ColorModeOption))
            choices.ColorMode = value;
        else if (name == QLatin1String("borderless")) {
            bool ok = false;
            const double bleed = value.toDouble(&ok);
            // A bleed that does not parse turns borderless off and sets the bleed to 1; one that
            // parses is clamped to 0 … MaxBleedMm.
            choices.Borderless = ok;
            choices.BleedMm = ok ? std::clamp(bleed, 0.0, MaxBleedMm) : 1;
        }
        else
            choices.Other.append({name, value});
    }
    return choices;
}

TFormPrinterOptions::TFormPrinterOptions(QWidget *Owner)
    : QDialog(Owner)
{
    setupUi(this);
    connect(ButtonOK, &QPushButton::clicked, this, &QDialog::accept);
    connect(ButtonCancel, &QPushButton::clicked, this, &QDialog::reject);
    // The bleed can be edited only while borderless is checked.
    connect(BorderlessBox, &QCheckBox::toggled, BleedEdit, &QWidget::setEnabled);
    // The profile belongs to the paper: another media type shows its own.
    connect(MediaTypeBox, &QComboBox::currentIndexChanged, this, [this] {
        // The profile shown for the previous media type is stored before the new one's is shown;
        // ShowProfile overwrites FProfileMedia, so the order matters.
        KeepProfile();
        // A hidden media list (the queue offers no media type) keeps its profile under the empty
        // media type.
        ShowProfile(MediaTypeBox->isHidden() ? QString() : MediaTypeBox->currentData().toString());
    });
    connect(ProfileBox, &QComboBox::currentIndexChanged, this, &TFormPrinterOptions::UpdateProfileControls);
    connect(ProfileButton, &QPushButton::clicked, this, &TFormPrinterOptions::ProfileButtonClick);
    TranslateForm(this, QString());
}

void TFormPrinterOptions::ShowProfile(const QString &MediaType)
{
    FProfileMedia = MediaType;
    const auto known = FProfiles.find(MediaType);
    const TPrinterChoices::TProfileFile profile = known != FProfiles.end() ? known->second : TPrinterChoices::TProfileFile();
    // Blocked so changing the list does not run UpdateProfileControls midway; it runs once at the
    // end.
    const QSignalBlocker blocker(ProfileBox);
    // A media type without a profile selects the first entry, which has empty data.
    int at = profile.File.isEmpty() ? 0 : ProfileBox->findData(profile.File);
    if (at < 0) {
        // A file of the user's outside the offered folders (or gone since: the print says so).
        const QString description = PrinterProfileDescription(profile.File);
        ProfileBox->addItem(description.isEmpty() ? QFileInfo(profile.File).fileName() : description, profile.File);
        at = ProfileBox->count() - 1;
        ProfileBox->setItemData(at, QDir::toNativeSeparators(profile.File), Qt::ToolTipRole);
    }
    ProfileBox->setCurrentIndex(at);
    // The intent list's index equals the rendering intent's value, as the clamps to 0 … 3
    // elsewhere rely on.
    IntentBox->setCurrentIndex(int(profile.Intent));
    BpcBox->setChecked(profile.Bpc);
    UpdateProfileControls();
}

void TFormPrinterOptions::KeepProfile()
{
    const QString file = ProfileBox->currentData().toString();
    if (file.isEmpty()) {
        // Choosing the empty entry removes the media type's profile rather than storing an empty
        // file.
        FProfiles.erase(FProfileMedia);
        return;
    }
    FProfiles[FProfileMedia] = {file, TRenderingIntent(std::clamp(IntentBox->currentIndex(), 0, 3)), BpcBox->isChecked()};
}

void TFormPrinterOptions::UpdateProfileControls()
{
    const bool chosen = !ProfileBox->currentData().toString().isEmpty();
    IntentBox->setEnabled(chosen);
    BpcBox->setEnabled(chosen);
    // Each entry keeps its full path in the tooltip role, shown for the current one.
    ProfileBox->setToolTip(ProfileBox->currentData(Qt::ToolTipRole).toString());
}

QString TFormPrinterOptions::ChooseProfileFile(const QString &FileName)
{
    // The file is read into a throwaway conversion only to check that it can be used; nothing of
    // it is kept.
    TOutputConversion check;
    check.Intent = TRenderingIntent(std::clamp(IntentBox->currentIndex(), 0, 3));
    const QString why = ReadPrinterProfileFile(FileName, &check);
    if (!why.isEmpty())
        return why;
    // Stored as an absolute path, so findData finds the same file when it is chosen again.
    const QString file = QFileInfo(FileName).absoluteFilePath();
    int at = ProfileBox->findData(file);
    if (at < 0) {
        ProfileBox->addItem(PrinterProfileDescription(file), file);
        at = ProfileBox->count() - 1;
        ProfileBox->setItemData(at, QDir::toNativeSeparators(file), Qt::ToolTipRole);
    }
    ProfileBox->setCurrentIndex(at);
    return QString();
}

void TFormPrinterOptions::ProfileButtonClick()
{
    QFileDialog dialog(this);
    dialog.setObjectName(QStringLiteral("ProfileDialogWindow"));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setNameFilters({Lang("PRINTER_PROFILE_FILTER", "Профили ICC") + QStringLiteral(" (*.icc *.icm *.ICC *.ICM)")});
    const QString current = ProfileBox->currentData().toString();
    // Opens at the folder of the current profile, or else at the first folder profiles are offered
    // from.
    dialog.setDirectory(!current.isEmpty() ? QFileInfo(current).absolutePath() : PrinterProfileFolders().constFirst());
    GiveFileDialogRoom(&dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return;
    const QString file = dialog.selectedFiles().constFirst();
    const QString why = ChooseProfileFile(file);
    if (!why.isEmpty())
        ShowMessageBox(Lang("PRINTER_PROFILE_UNUSABLE", "Профиль принтера «%1» не подходит: %2")
                           .arg(QDir::toNativeSeparators(file), why),
                       MB_ICONEXCLAMATION);
}

void TFormPrinterOptions::Load(const QString &Queue, const TQueueOptions &Options, bool OffersBorderless,
                               const TPrinterChoices &Choices)
{
    // FLoaded keeps the fields the dialog does not show, such as Other, for Choices to carry over.
    FLoaded = Choices;
    FProfiles = Choices.ProfileFiles;
    LabelPrinter->setText(Queue);
    {
        // Blocked while the list is refilled, so UpdateProfileControls does not run on a
        // half-filled list.
        const QSignalBlocker blocker(ProfileBox);
        ProfileBox->clear();
        ProfileBox->addItem(Lang("PRINTER_PROFILE_NONE", "Нет (sRGB)"), QString());
        for (const TOfferedProfile &p : OfferedPrinterProfiles(FProfileFolders)) {
            ProfileBox->addItem(p.Description, p.File);
            ProfileBox->setItemData(ProfileBox->count() - 1, QDir::toNativeSeparators(p.File), Qt::ToolTipRole);
        }
    }
    {
        // Blocked so filling the media list does not run KeepProfile with the previous
        // FProfileMedia; ShowProfile is called right after instead.
        const QSignalBlocker blocker(MediaTypeBox);
        Fill(MediaTypeBox, LabelMediaType, Options.Find(QLatin1String(MediaTypeOption)), Choices.MediaType);
    }
    ShowProfile(MediaTypeBox->isHidden() ? QString() : MediaTypeBox->currentData().toString());
    Fill(QualityBox, LabelQuality, Options.Find(QLatin1String(PrintQualityOption)), Choices.Quality);
    Fill(TrayBox, LabelTray, Options.Find(QLatin1String(TrayOption)), Choices.Tray);
    Fill(ColorModeBox, LabelColorMode, Options.Find(QLatin1String(ColorModeOption)), Choices.ColorMode);
    BorderlessBox->setVisible(OffersBorderless);
    // Borderless stays unchecked when the queue does not offer it, whatever was saved.
    BorderlessBox->setChecked(OffersBorderless && Choices.Borderless);
    LabelBleed->setVisible(OffersBorderless);
    BleedEdit->setVisible(OffersBorderless);
    BleedEdit->setValue(std::clamp(Choices.BleedMm, 0.0, MaxBleedMm));
    BleedEdit->setEnabled(BorderlessBox->isChecked());
    // Shown only when every option control is hidden.
    LabelNoOptions->setVisible(MediaTypeBox->isHidden() && QualityBox->isHidden() && TrayBox->isHidden()
                               && ColorModeBox->isHidden() && !OffersBorderless);
    adjustSize();
}

TPrinterChoices TFormPrinterOptions::Choices() const
{
    TPrinterChoices choices = FLoaded;
    // A list the queue does not offer keeps nothing: a choice it cannot take would refuse the job.
    const auto chosen = [](const QComboBox *Box) {
        // A hidden list, or one with no entry selected, gives an empty value, meaning the
        // printer's own setting.
        return Box->isHidden() || Box->currentIndex() < 0 ? QString() : Box->currentData().toString();
    };
    choices.MediaType = chosen(MediaTypeBox);
    choices.Quality = chosen(QualityBox);
    choices.Tray = chosen(TrayBox);
    choices.ColorMode = chosen(ColorModeBox);
    choices.Borderless = !BorderlessBox->isHidden() && BorderlessBox->isChecked();
    choices.ProfileFiles = FProfiles;
    // The shown profile is read from the controls directly, because KeepProfile runs only on a
    // media change and the latest edits are not yet in FProfiles.
    const QString file = ProfileBox->currentData().toString();
    if (file.isEmpty())
        choices.ProfileFiles.erase(FProfileMedia);
    else
        choices.ProfileFiles[FProfileMedia] = {file, TRenderingIntent(std::clamp(IntentBox->currentIndex(), 0, 3)),
                                               BpcBox->isChecked()};
    // With borderless off, the bleed loaded with the choices is kept unchanged.
    if (choices.Borderless)
        choices.BleedMm = BleedEdit->value();
    return choices;
}
