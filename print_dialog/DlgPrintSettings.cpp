// The print dialog's settings: the paper format list and its formats file, the formats editor,
// the settings saved in the settings key, the change handlers that turn every edit of a layout
// setting into one delayed preview, and the job request read from the controls.
#include "print_dialog/DlgPrint.h"

#include "imaging/OrvoImageUtils.h"
#include "localization/IniLang.h"
#include "formats_editor/DlgFormatsEditor.h"
#include "platform/ProductIdentity.h"
#include "platform/SettingsStore.h"
#include "platform/UserFolders.h"
#include "print_dialog/PrinterOptionsDialog.h"
#include "layout/PrintSizes.h"
#include "printing/JobSink.h"
#include "printing/Printers.h"
#include "support/Logs.h"
#include "support/OrvoAppDataUtils.h"
#include "widgets/KdSpinEdit.h"
#include "widgets/MessageBox.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <cmath>

namespace {

// The formats file of the dialog: the per-user copy in the data folder of the application data
// manager when it exists, else the shipped one. The editor writes that same per-user copy.
QString PerUserFormatsFile()
{
    if (AppDataManager && !AppDataManager->AppDirectory.isEmpty())
        return AppDataManager->AppDirectory + QStringLiteral("PrintFormats.ini");
    const QString folder = GetUserDataFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("PrintFormats.ini");
}

QString ShippedFormatsFile()
{
    return DataFolder() + QStringLiteral("Resources/PrintFormats.ini");
}

QString FormatsFileToRead()
{
    const QString user = PerUserFormatsFile();
    return !user.isEmpty() && QFileInfo(user).isFile() ? user : ShippedFormatsFile();
}

// The units of the custom size's unit list, in its order.
constexpr TPageUnits CopyUnits[3] = {puMm, puCm, puInc};

int CopyUnitIndex(TPageUnits Unit)
{
    return Unit == puMm ? 0 : Unit == puInc ? 2 : 1;
}

} // namespace

void TFormPrint::FillPrintSizeBox()
{
    // The sizes in the words of the unit list, so they read in the interface's language.
    PrintSizeBox->clear();
    for (const TPrintSize &size : StandardPrintSizes()) {
        const QString unit = CopyUnitBox->itemText(CopyUnitIndex(size.Unit));
        PrintSizeBox->addItem(QString::number(size.Width) + QStringLiteral(" × ") + QString::number(size.Height)
                              + QLatin1Char(' ') + unit);
    }
    PrintSizeBox->addItem(ReadLangString(QStringLiteral("VERSION300"), QStringLiteral("CAPTION_CUSTOM_SIZE"),
                                         QStringLiteral("Другой размер...")));
    SetPrintSizeControls({10, 15, puCm});
}

TPrintSize TFormPrint::PrintSizeFromControls() const
{
    const int index = PrintSizeBox->currentIndex();
    const auto &sizes = StandardPrintSizes();
    if (index >= 0 && index < int(sizes.size()))
        return sizes[size_t(index)];
    TPrintSize size;
    size.Width = FieldValue(CopyWidthEdit);
    size.Height = FieldValue(CopyHeightEdit);
    size.Unit = CopyUnits[std::clamp(CopyUnitBox->currentIndex(), 0, 2)];
    return size;
}

void TFormPrint::SetPrintSizeControls(const TPrintSize &Size)
{
    const bool updating = UpdatingComponents;
    UpdatingComponents = true;
    const auto &sizes = StandardPrintSizes();
    const auto found = std::find(sizes.begin(), sizes.end(), Size);
    PrintSizeBox->setCurrentIndex(found != sizes.end() ? int(found - sizes.begin()) : int(sizes.size()));
    CopyUnitBox->setCurrentIndex(CopyUnitIndex(Size.Unit));
    FUnitIndex = CopyUnitBox->currentIndex();
    CopyWidthEdit->SetValue(Size.Width);
    CopyHeightEdit->SetValue(Size.Height);
    UpdatingComponents = updating;
}

void TFormPrint::PrintSizeBoxChange()
{
    const int index = PrintSizeBox->currentIndex();
    const auto &sizes = StandardPrintSizes();
    // A standard size shows in the fields too, where it can be changed into a custom one.
    if (index >= 0 && index < int(sizes.size()))
        SetPrintSizeControls(sizes[size_t(index)]);
    FieldLeftChange(PrintSizeBox);
}

void TFormPrint::CopySizeEditChange()
{
    if (UpdatingComponents)
        return;
    // An edited size is the custom one, unless it is a standard size again.
    TPrintSize size;
    size.Width = FieldValue(CopyWidthEdit);
    size.Height = FieldValue(CopyHeightEdit);
    size.Unit = CopyUnits[std::clamp(CopyUnitBox->currentIndex(), 0, 2)];
    const auto &sizes = StandardPrintSizes();
    const auto found = std::find(sizes.begin(), sizes.end(), size);
    const bool updating = UpdatingComponents;
    UpdatingComponents = true;
    PrintSizeBox->setCurrentIndex(found != sizes.end() ? int(found - sizes.begin()) : int(sizes.size()));
    UpdatingComponents = updating;
    FieldLeftChange(CopyWidthEdit);
}

void TFormPrint::CopyUnitBoxChange()
{
    // Another unit keeps the size on paper: the numbers are converted.
    const int index = std::clamp(CopyUnitBox->currentIndex(), 0, 2);
    const TPageUnits from = CopyUnits[std::clamp(FUnitIndex, 0, 2)], to = CopyUnits[index];
    FUnitIndex = index;
    if (from == to)
        return;
    const auto convert = [&](TsKdDecimalSpinEdit *Field) {
        const double v = ConvertPageUnits(from, to, static_cast<float>(FieldValue(Field)), 300.0f);
        Field->SetValue(std::round(v * 10) / 10);
    };
    const bool updating = UpdatingComponents;
    UpdatingComponents = true;
    convert(CopyWidthEdit);
    convert(CopyHeightEdit);
    UpdatingComponents = updating;
    CopySizeEditChange();
}

void TFormPrint::CropCentreButtonClick()
{
    if (SeveralPictures()) {
        // The list's pictures each keep their own crop: the selected ones go back to the middle.
        for (const QListWidgetItem *item : PicturesList->selectedItems()) {
            TJobEntry &e = FPictures.Entry(PicturesList->row(item));
            e.CropX = e.CropY = 0.5;
        }
        RestartPreviewTimer();
        return;
    }
    FCropX = FCropY = 0.5;
    FieldLeftChange(CropCentreButton);
}

void TFormPrint::UpdatePrintSizeControls()
{
    // A job of several pictures is one of print sizes whatever the placement says; the crop is
    // each picture's own there, moved by dragging that picture in the preview.
    const bool several = SeveralPictures();
    const bool contact = several && PicturesModeBox->currentIndex() == 1;
    const bool printSize = PositionBox->currentIndex() == int(TPlacement::PrintSize) && !several;
    PrintSizePanel->setVisible(printSize || (several && !contact));
    // The mode is the list's: an index sheet shows every picture once, so copies do not apply.
    PicturesModeBox->setEnabled(several);
    ContactSheetPanel->setVisible(contact);
    CalendarsEdit->setEnabled(!contact);
    // The preview takes the mouse only to move a crop.
    const bool dragsCrop = printSize || (several && !contact);
    PreviewPanel->setAttribute(Qt::WA_TransparentForMouseEvents, !dragsCrop);
    Image32->setCursor(dragsCrop ? Qt::OpenHandCursor : Qt::ArrowCursor);
}

TJobRequest TFormPrint::JobRequestFromControls() const
{
    TJobRequest request;
    const int format = FormatsBox->currentIndex();
    if (format >= 0) {
        if (const auto *f = reinterpret_cast<const TPageFormat *>(FormatsBox->itemData(format).value<quintptr>()))
            request.Format = *f;
    }
    switch (OrientationBox->currentIndex()) {
    case 0: request.Orientation = TOrientation::Landscape; break;
    case 1: request.Orientation = TOrientation::Portrait; break;
    default: break;
    }
    request.Dpi = DpiFromIndex(DpiBox->currentIndex());
    TsKdDecimalSpinEdit *const margins[4] = {FieldLeft, FieldTop, FieldRight, FieldBottom};
    for (int m = 0; m < 4; ++m)
        request.Margins[m] = FieldValue(margins[m]);
    request.Spacing = FieldValue(FieldOffset);
    request.Copies = static_cast<int>(FieldValue(CalendarsEdit));
    if (MarkersBox->currentIndex() >= 0)
        request.Markers = static_cast<TMarkerStyle>(MarkersBox->currentIndex());
    if (PositionBox->currentIndex() >= 0)
        request.Placement = static_cast<TPlacement>(PositionBox->currentIndex());
    request.CopySize = PrintSizeFromControls();
    request.ContactSheet = ContactSheetFromControls();
    request.CopyFit = CopyFitBox->currentIndex() == 1 ? TCopyFit::Whole : TCopyFit::Crop;
    request.CropX = FCropX;
    request.CropY = FCropY;
    request.PrinterChoices = PrinterChoicesFor(Printers().PrinterName());
    if (request.PrinterChoices.Borderless) {
        // Borderless only on a paper the printer has so; on another the strips stay.
        const QSizeF paper = request.Format ? PaperSizeMm(*request.Format, request.Dpi) : QSizeF();
        request.PrinterChoices.Borderless =
            MatchQueuePaper(Printers().QueuePapers(), paper.width(), paper.height(), true).Borderless;
    }
    return request;
}

namespace {

// The choices of each printer are one value of their own, named after the queue.
QString PrinterChoicesValueName(const QString &Queue)
{
    return QStringLiteral("PrintDlg_PrinterOptions_") + Queue;
}

} // namespace

QString TFormPrint::PrinterProfileProblem() const
{
    if (PrintersBox->currentIndex() < 0)
        return QString();
    TPrinterChoices choices = PrinterChoicesFor(Printers().PrinterName());
    return ReadChosenPrinterProfile(&choices);
}

TPrinterChoices TFormPrint::PrinterChoicesFor(const QString &Queue) const
{
    if (Queue.isEmpty())
        return {};
    const auto known = FPrinterChoices.find(Queue);
    if (known != FPrinterChoices.end())
        return known->second;
    TPrinterChoices choices;
    TRegistry registry;
    QString key;
    if (OpenSettingsKey(&registry) && registry.ValueExists(PrinterChoicesValueName(Queue))
        && registry.ReadString(PrinterChoicesValueName(Queue), key))
        choices = PrinterChoicesFromKey(key);
    FPrinterChoices[Queue] = choices;
    return choices;
}

double TFormPrint::FieldValue(TsKdDecimalSpinEdit *Field)
{
    return static_cast<double>(Field->ClampValue(Field->Value()));
}

void TFormPrint::LoadFormats()
{
    WriteLog(QStringLiteral("LoadFormats - Start"));
    const QString file = FormatsFileToRead();
    WriteLog(QStringLiteral("LoadFormats - 1"));
    PageFormatsManager->ReadFromINI(file, DialogFormatGroup);
    WriteLog(QStringLiteral("LoadFormats - 2"));
    FormatsBox->clear();
    for (TPageFormat *format : PageFormatsManager->GetFormats(DialogFormatGroup))
        if (format)
            FormatsBox->addItem(format->FormatName, QVariant::fromValue(reinterpret_cast<quintptr>(format)));
    WriteLog(QStringLiteral("LoadFormats - 3"));
    FormatsBox->setCurrentIndex(-1);
    if (const TPageFormat *initial = DefaultPageFormat(*PageFormatsManager))
        FormatsBox->setCurrentIndex(FormatsBox->findData(QVariant::fromValue(reinterpret_cast<quintptr>(initial))));
}

void TFormPrint::LoadSettings()
{
    if (MarkersBox->currentIndex() < 0 && MarkersBox->count() > 0)
        MarkersBox->setCurrentIndex(0);
    TRegistry registry;
    if (!OpenSettingsKey(&registry))
        return;
    // Each value on its own: one of a wrong type is skipped (the next save then writes it
    // properly), and an index outside its list keeps the selection the list had.
    auto readInteger = [&](const QString &Name, qint32 &Value) {
        if (!registry.ValueExists(Name))
            return false;
        if (!registry.ReadInteger(Name, Value)) {
            WriteLog(QStringLiteral("LoadSettings - skipped ") + Name);
            return false;
        }
        return true;
    };
    auto readIndex = [&](const QString &Name, QComboBox *Box) {
        qint32 value = 0;
        if (readInteger(Name, value) && value >= 0 && value < Box->count())
            Box->setCurrentIndex(value);
    };
    auto readField = [&](const QString &Name, TsKdDecimalSpinEdit *Field) {
        qint32 value = 0;
        if (readInteger(Name, value))
            Field->SetValue(value);
    };
    readIndex(QStringLiteral("PrintDlg_Markers"), MarkersBox);
    readField(QStringLiteral("PrintDlg_FieldTop"), FieldTop);
    readField(QStringLiteral("PrintDlg_FieldRight"), FieldRight);
    readField(QStringLiteral("PrintDlg_FieldLeft"), FieldLeft);
    readField(QStringLiteral("PrintDlg_FieldBottom"), FieldBottom);
    readField(QStringLiteral("PrintDlg_FieldOffset"), FieldOffset);
    readIndex(QStringLiteral("PrintDlg_Position"), PositionBox);
    readIndex(QStringLiteral("PrintDlg_Dpi"), DpiBox);
    readIndex(QStringLiteral("PrintDlg_Orientation"), OrientationBox);
    // The print size as the command line writes it ("10x15cm"); one that does not read keeps
    // the size shown.
    const QString copySizeName = QStringLiteral("PrintDlg_CopySize");
    QString copySize;
    TPrintSize size;
    if (registry.ValueExists(copySizeName) && registry.ReadString(copySizeName, copySize)
        && ParsePrintSize(copySize, &size))
        SetPrintSizeControls(size);
    readIndex(QStringLiteral("PrintDlg_CopyFit"), CopyFitBox);
    // A job of several pictures: prints at sizes or an index sheet, its grid ("4x5") and captions
    // ("name,date") as the command line writes them.
    readIndex(QStringLiteral("PrintDlg_PicturesMode"), PicturesModeBox);
    QString grid, caption;
    int columns = 0, rows = 0, parts = 0;
    if (registry.ValueExists(QStringLiteral("PrintDlg_ContactGrid"))
        && registry.ReadString(QStringLiteral("PrintDlg_ContactGrid"), grid) && ParseContactGrid(grid, &columns, &rows)) {
        ContactColumnsEdit->setValue(columns);
        ContactRowsEdit->setValue(rows);
    }
    if (registry.ValueExists(QStringLiteral("PrintDlg_Caption"))
        && registry.ReadString(QStringLiteral("PrintDlg_Caption"), caption) && ParseCaptionParts(caption, &parts))
        CaptionBox->setCurrentIndex(CaptionIndex(parts));
    // The soft proof's toggles: 1 the proof, 2 paper white, 4 the gamut warning.
    if (qint32 proof = 0; readInteger(QStringLiteral("PrintDlg_SoftProof"), proof)) {
        SoftProofBox->setChecked(proof & 1);
        PaperWhiteBox->setChecked(proof & 2);
        GamutWarningBox->setChecked(proof & 4);
    }
    const QString formatName = QStringLiteral("PrintDlg_Format");
    if (registry.ValueExists(formatName)) {
        QString name;
        if (registry.ReadString(formatName, name)) {
            const int index = FormatsBox->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
            if (index >= 0)
                FormatsBox->setCurrentIndex(index);
        } else {
            WriteLog(QStringLiteral("LoadSettings - skipped ") + formatName);
        }
    }
    if (MarkersBox->currentIndex() < 0 && MarkersBox->count() > 0)
        MarkersBox->setCurrentIndex(0);
    UpdatePrintSizeControls();
}

bool TFormPrint::SaveSettings()
{
    TRegistry registry;
    bool stored = OpenSettingsKey(&registry);
    if (stored) {
        // All values in one pass over the settings file, however many other values it holds.
        registry.BeginUpdate();
        const std::pair<QString, qint32> values[] = {
            {QStringLiteral("PrintDlg_Markers"), MarkersBox->currentIndex()},
            {QStringLiteral("PrintDlg_FieldTop"), RoundHalfEven(FieldValue(FieldTop))},
            {QStringLiteral("PrintDlg_FieldRight"), RoundHalfEven(FieldValue(FieldRight))},
            {QStringLiteral("PrintDlg_FieldLeft"), RoundHalfEven(FieldValue(FieldLeft))},
            {QStringLiteral("PrintDlg_FieldBottom"), RoundHalfEven(FieldValue(FieldBottom))},
            {QStringLiteral("PrintDlg_FieldOffset"), RoundHalfEven(FieldValue(FieldOffset))},
        };
        for (const auto &[name, value] : values)
            stored = stored && registry.WriteInteger(name, value);
        stored = stored
                 && registry.WriteString(QStringLiteral("PrintDlg_Format"),
                                         FormatsBox->currentIndex() >= 0 ? FormatsBox->currentText() : QString());
        const std::pair<QString, qint32> lists[] = {
            {QStringLiteral("PrintDlg_Dpi"), DpiBox->currentIndex()},
            {QStringLiteral("PrintDlg_Position"), PositionBox->currentIndex()},
            {QStringLiteral("PrintDlg_Orientation"), OrientationBox->currentIndex()},
        };
        for (const auto &[name, value] : lists)
            stored = stored && registry.WriteInteger(name, value);
        stored = stored && registry.WriteString(QStringLiteral("PrintDlg_CopySize"), PrintSizeKey(PrintSizeFromControls()));
        stored = stored && registry.WriteInteger(QStringLiteral("PrintDlg_CopyFit"), CopyFitBox->currentIndex());
        stored = stored && registry.WriteInteger(QStringLiteral("PrintDlg_PicturesMode"), PicturesModeBox->currentIndex());
        stored = stored
                 && registry.WriteString(QStringLiteral("PrintDlg_ContactGrid"),
                                         QStringLiteral("%1x%2").arg(ContactColumnsEdit->value()).arg(ContactRowsEdit->value()));
        stored = stored && registry.WriteString(QStringLiteral("PrintDlg_Caption"), CaptionWords(CaptionBox->currentIndex()));
        stored = stored
                 && registry.WriteInteger(QStringLiteral("PrintDlg_SoftProof"),
                                          (SoftProofBox->isChecked() ? 1 : 0) | (PaperWhiteBox->isChecked() ? 2 : 0)
                                              | (GamutWarningBox->isChecked() ? 4 : 0));
        for (const QString &queue : FChoicesChanged)
            stored = stored && registry.WriteString(PrinterChoicesValueName(queue), PrinterChoicesKey(FPrinterChoices[queue]));
        // The folder of this run's save, proposed by the next one.
        if (!FSaveFolder.isEmpty())
            stored = stored && registry.WriteString(SaveFolderValueName(), FSaveFolder);
        stored = registry.EndUpdate() && stored;
    }
    if (stored)
        return true;
    // The print or save is done; the user learns that the next start will not know these choices.
    WriteLog(QStringLiteral("SaveSettings - not stored: ") + registry.LastError());
    QString why = registry.LastError();
    if (why.isEmpty())
        why = QDir::toNativeSeparators(TRegistry::StoreFileName());
    ShowMessageBox(ReadLangString(QStringLiteral("VERSION300"), QStringLiteral("MSG_SETTINGS_NOT_STORED"),
                                  QStringLiteral("Не удалось сохранить настройки:"))
                       + QStringLiteral("\r\n") + why,
                   MB_ICONEXCLAMATION);
    return false;
}

void TFormPrint::FormatsBoxChange(QObject *Sender)
{
    if (Printers().PrinterIndex() != -1)
        SetOrientationOfPrinter();
    if (Sender == FormatsBox && !UpdatingComponents && PrintersBox->currentIndex() >= 0) {
        // Another paper may have other unprintable strips on this printer: then the margins start
        // again from them, as for another printer.
        TPrinterMargins strips;
        TPrinterResolution resolution;
        GetPrinterMargins(Printers(), strips, resolution);
        if (strips.Left != FPrinterMargins.Left || strips.Top != FPrinterMargins.Top
            || strips.Right != FPrinterMargins.Right || strips.Bottom != FPrinterMargins.Bottom) {
            PrintersBoxChange(nullptr);
            return;
        }
    }
    RestartPreviewTimer();
}

void TFormPrint::FieldLeftChange(QObject *Sender)
{
    if (UpdatingComponents)
        return;
    if (FLayoutRunning) {
        FEditDuringLayout = true;
        return;
    }
    FormatsBoxChange(Sender);
}

void TFormPrint::PositionBoxChange(QObject *Sender)
{
    FieldLeftChange(Sender);
}

void TFormPrint::ButtonFormatsEditorClick()
{
    WriteLog(QStringLiteral("ButtonFormatsEditorClick - Start"));
    const QString saveFile = PerUserFormatsFile();
    const QString loadFile = !saveFile.isEmpty() && QFileInfo(saveFile).isFile() ? saveFile : ShippedFormatsFile();
    int selected = -1;
    if (ShowFormatsEditor(this, FormatsBox->currentIndex(), DialogFormatGroup, loadFile, saveFile, &selected)
        == FormatsEditorSaved) {
        LoadFormats();
        if (selected >= 0 && selected < FormatsBox->count())
            FormatsBox->setCurrentIndex(selected);
        FormatsBoxChange(FormatsBox);
        FormatsBox->update();
    }
    WriteLog(QStringLiteral("ButtonFormatsEditorClick - end"));
}
