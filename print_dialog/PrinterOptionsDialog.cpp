#include "print_dialog/PrinterOptionsDialog.h"

#include "localization/IniLang.h"
#include "widgets/TranslateForm.h"

#include <algorithm>

namespace {

// The values every photo printer names alike, and our words for them (the built-in texts are
// Russian; the language files give the others).
struct TValueText
{
    const char *Option;
    const char *Value;
    const char *Key;
    const char *Text;
};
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

QString Lang(const char *Key, const char *Default)
{
    return ReadLangString(QStringLiteral("VERSION300"), QLatin1String(Key), QString::fromUtf8(Default));
}

void Fill(QComboBox *Box, QLabel *Label, const TQueueOption *Option, const QString &Chosen)
{
    Box->clear();
    Box->setVisible(Option != nullptr);
    Label->setVisible(Option != nullptr);
    if (!Option)
        return;
    Box->addItem(Lang("PRINTER_DEFAULT_CHOICE", "Как задано в принтере"), QString());
    for (qsizetype i = 0; i < Option->Values.size(); ++i)
        Box->addItem(PrinterValueText(Option->Name, Option->Values[i],
                                      i < Option->Texts.size() ? Option->Texts[i] : QString()),
                     Option->Values[i]);
    const int at = Box->findData(Chosen);
    Box->setCurrentIndex(at > 0 ? at : 0);
}

} // namespace

QString PrinterValueText(const QString &Option, const QString &Value, const QString &QueueText)
{
    for (const TValueText &t : ValueTexts)
        if (t.Value && Option == QLatin1String(t.Option) && Value == QLatin1String(t.Value))
            return Lang(t.Key, t.Text);
    return QueueText.isEmpty() ? Value : QueueText;
}

QString PrinterChoicesKey(const TPrinterChoices &Choices)
{
    QStringList parts;
    for (const auto &choice : ChoicesAsOptions(Choices))
        parts << choice.first + QLatin1Char('=') + choice.second;
    if (Choices.Borderless)
        parts << QStringLiteral("borderless=") + QString::number(Choices.BleedMm);
    return parts.join(QLatin1Char(';'));
}

TPrinterChoices PrinterChoicesFromKey(const QString &Key)
{
    TPrinterChoices choices;
    for (const QString &part : Key.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const qsizetype eq = part.indexOf(QLatin1Char('='));
        if (eq <= 0 || eq + 1 >= part.size())
            continue;
        const QString name = part.left(eq);
        const QString value = part.mid(eq + 1);
        if (name == QLatin1String(MediaTypeOption))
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
    connect(BorderlessBox, &QCheckBox::toggled, BleedEdit, &QWidget::setEnabled);
    TranslateForm(this, QString());
}

void TFormPrinterOptions::Load(const QString &Queue, const TQueueOptions &Options, bool OffersBorderless,
                               const TPrinterChoices &Choices)
{
    FLoaded = Choices;
    LabelPrinter->setText(Queue);
    Fill(MediaTypeBox, LabelMediaType, Options.Find(QLatin1String(MediaTypeOption)), Choices.MediaType);
    Fill(QualityBox, LabelQuality, Options.Find(QLatin1String(PrintQualityOption)), Choices.Quality);
    Fill(TrayBox, LabelTray, Options.Find(QLatin1String(TrayOption)), Choices.Tray);
    Fill(ColorModeBox, LabelColorMode, Options.Find(QLatin1String(ColorModeOption)), Choices.ColorMode);
    BorderlessBox->setVisible(OffersBorderless);
    BorderlessBox->setChecked(OffersBorderless && Choices.Borderless);
    LabelBleed->setVisible(OffersBorderless);
    BleedEdit->setVisible(OffersBorderless);
    BleedEdit->setValue(std::clamp(Choices.BleedMm, 0.0, MaxBleedMm));
    BleedEdit->setEnabled(BorderlessBox->isChecked());
    LabelNoOptions->setVisible(MediaTypeBox->isHidden() && QualityBox->isHidden() && TrayBox->isHidden()
                               && ColorModeBox->isHidden() && !OffersBorderless);
    adjustSize();
}

TPrinterChoices TFormPrinterOptions::Choices() const
{
    TPrinterChoices choices = FLoaded;
    // A list the queue does not offer keeps nothing: a choice it cannot take would refuse the job.
    const auto chosen = [](const QComboBox *Box) {
        return Box->isHidden() || Box->currentIndex() < 0 ? QString() : Box->currentData().toString();
    };
    choices.MediaType = chosen(MediaTypeBox);
    choices.Quality = chosen(QualityBox);
    choices.Tray = chosen(TrayBox);
    choices.ColorMode = chosen(ColorModeBox);
    choices.Borderless = !BorderlessBox->isHidden() && BorderlessBox->isChecked();
    if (choices.Borderless)
        choices.BleedMm = BleedEdit->value();
    return choices;
}
