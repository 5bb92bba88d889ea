// The print dialog's preview: a new layout on request (the preview timer), the sheets drawn
// into the preview, the copy's resolution and the printer's strips shown with them, and the
// page navigator under the preview.
#include "print_dialog/DlgPrint.h"

#include "imaging/OrvoImageUtils.h"
#include "print_dialog/PrinterOptionsDialog.h"
#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "print_dialog/PreviewView.h"
#include "layout/SheetLayout.h"
#include "layout/SheetRenderer.h"
#include "printing/Printers.h"
#include "support/Logs.h"
#include "widgets/ThemeColors.h"

#include <QDir>
#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

#include <algorithm>

void TFormPrint::UpdatePreviewTimerTimer()
{
    UpdatePreviewTimer->stop();
    if (FJobRunning) {
        FPreviewPending = true;
        return;
    }
    QCoreApplication::processEvents();
    DrawPages(dpPreview);
}

void TFormPrint::RestartPreviewTimer()
{
    ++FPreviewRequests;
    UpdatePreviewTimer->start();
    // Whether print and save can run and the copy's resolution follow the edit at once, the
    // preview 1.5 s later.
    UpdateCopyResolution();
    UpdateJobState();
}

void TFormPrint::ImagePanelResize()
{
    PagesSubPanel->adjustSize();
    PagesSubPanel->move((PagesPanel->width() - PagesSubPanel->width()) / 2, 0);
    ProgressPanel->move((ImagePanel->width() - ProgressPanel->width()) / 2,
                        (ImagePanel->height() - ProgressPanel->height() - PagesPanel->height()) / 2);
    // The preview's message: in the middle of the preview, as wide as its longest line (within
    // bounds) and as high as its text then needs.
    int widest = 0;
    for (const QString &line : PreviewMessage->text().split(QLatin1Char('\n')))
        widest = qMax(widest, PreviewMessage->fontMetrics().horizontalAdvance(line));
    const int frame = 2 * (PreviewMessage->margin() + PreviewMessage->frameWidth()) + 4;
    const int width = qMax(1, std::min({ImagePanel->width() - 40, 460, widest + frame}));
    const int height = qMin(qMax(1, ImagePanel->height() - PagesPanel->height()), PreviewMessage->heightForWidth(width));
    PreviewMessage->setGeometry((ImagePanel->width() - width) / 2,
                                (ImagePanel->height() - height - PagesPanel->height()) / 2, width, height);
}

void TFormPrint::DrawPages(TDrawPagesMode Mode)
{
    if (Mode != dpPreview) {
        BeginJob();
        bool stopped = false;
        TJobRequest request = JobRequestFromControls();
        request.Output = Mode == dpPrint ? TJobOutput::Printer : TJobOutput::File;
        RunJob(request, &stopped);
        return;
    }
    // While the picture loads there is nothing to lay out: the load ends with a preview.
    if (FormatsBox->currentIndex() < 0 || FPictureLoading)
        return;
    if (SeveralPictures()) {
        DrawEntriesPreview();
        return;
    }
    FLayoutRunning = true;
    ProgressPanel->raise();
    ProgressPanel->show();
    ImagePanel->repaint();

    TJobRequest request = JobRequestFromControls();
    request.Output = TJobOutput::Preview;
    // As wide as the screen in its own pixels, so the preview is sharp at every scale.
    request.ScreenWidth = PreviewScreenWidth();
    // The dialog's format takes the output resolution, as its sizes are read at it.
    if (auto *f = reinterpret_cast<TPageFormat *>(FormatsBox->currentData().value<quintptr>()))
        f->PageDpi = request.Dpi;
    const TLayoutSettings settings = MakeLayoutSettings(request, OriginalWidth, OriginalHeight);
    TPreviewSink sink(Pages);
    TPictureSource source;
    source.Preview = &PrewIMG;
    const TDrawPagesResult result = RunDrawPages(settings, source, sink, PreviewLayoutCallbacks());
    EndPreviewLayout(result.Geometry.Warning);
}

TDrawPagesCallbacks TFormPrint::PreviewLayoutCallbacks()
{
    TDrawPagesCallbacks callbacks;
    // Shared, so a copy of the callbacks still runs the hook only once.
    auto ran = std::make_shared<bool>(false);
    callbacks.Progress = [this, ran](int, int) {
        if (DuringPreviewLayout && !*ran) {
            *ran = true;
            DuringPreviewLayout();
        }
    };
    return callbacks;
}

// The sheets are drawn: the page shown, the warnings and the buttons follow them.
void TFormPrint::EndPreviewLayout(bool Warning)
{
    ++FPreviewLayouts;
    FPreviewWarning = Warning;
    ProgressPanel->hide();
    FLayoutRunning = false;
    PageNumberEditChange();
    UpdateCopyResolution();
    UpdateShadedStrips();
    UpdateJobState();
    if (FEditDuringLayout) {
        // An edit that arrived while the sheets were drawn is not lost: one more preview follows.
        FEditDuringLayout = false;
        RestartPreviewTimer();
    }
}

void TFormPrint::PreviewPressed(QPointF At)
{
    FDragSheet = FDragCell = -1;
    if (!SeveralPictures() || FLayoutRunning || FJobRunning || CurrentPage < 0)
        return;
    // The drag moves the picture it began on, wherever the mouse goes from there.
    const TEntriesPlan plan = ScaleEntriesPlan(EntriesPlanFromControls(), PreviewScreenWidth());
    FDragCell = EntryCellAt(plan, CurrentPage, At.x(), At.y());
    if (FDragCell >= 0)
        FDragSheet = CurrentPage;
}

void TFormPrint::PreviewDragged(QPointF From, QPointF To)
{
    if (FLayoutRunning || FJobRunning)
        return;
    if (SeveralPictures()) {
        if (FDragSheet < 0 || FDragSheet != CurrentPage)
            return;
        const TEntriesPlan plan = ScaleEntriesPlan(EntriesPlanFromControls(), PreviewScreenWidth());
        if (DragEntryCrop(FPictures, plan, FDragSheet, FDragCell, To.x() - From.x(), To.y() - From.y()) < 0)
            return;
        ++FPreviewRequests;
        DrawPages(dpPreview);
        return;
    }
    if (PositionBox->currentIndex() != int(TPlacement::PrintSize))
        return;
    TJobRequest request = JobRequestFromControls();
    request.Output = TJobOutput::Preview;
    request.ScreenWidth = PreviewScreenWidth();
    const TSheetGeometry g = ComputeSheetGeometry(MakeLayoutSettings(request, OriginalWidth, OriginalHeight));
    if (!g.Drawable || g.Cells.empty() || g.CopyFit != TCopyFit::Crop)
        return;
    // Measured on the first copy; every copy shows the picture at the same scale.
    DragCropCentre(OriginalWidth, OriginalHeight, g.Cells.front(), g, To.x() - From.x(), To.y() - From.y(), &FCropX,
                   &FCropY);
    // Laid out at once, without letting other events in first: the next step of the drag waits.
    ++FPreviewRequests;
    DrawPages(dpPreview);
}

TSheetGeometry TFormPrint::PaperGeometry() const
{
    TJobRequest request = JobRequestFromControls();
    request.Output = TJobOutput::File;
    return ComputeSheetGeometry(MakeLayoutSettings(request, OriginalWidth, OriginalHeight));
}

void TFormPrint::UpdateCopyResolution()
{
    if (SeveralPictures()) {
        UpdateEntriesCopyResolution(EntriesPlanFromControls());
        return;
    }
    FCopyResolutionPicture.clear();
    // The copy's size on paper at the output resolution, against the picture pixels it shows.
    TJobRequest request = JobRequestFromControls();
    request.Output = TJobOutput::File;
    FCopyResolution = ::CopyResolution(MakeLayoutSettings(request, OriginalWidth, OriginalHeight));
    if (FCopyResolution <= 0) {
        CopyResolutionLabel->clear();
        return;
    }
    const QString ppi = QString::number(qRound(FCopyResolution));
    if (FCopyResolution < LowCopyResolution) {
        CopyResolutionLabel->setText(ReadLangString(QStringLiteral("VERSION300"), QStringLiteral("COPY_RESOLUTION_LOW"),
                                                    QStringLiteral("Разрешение копии: %1 ppi — мало для чёткой печати"))
                                         .arg(ppi));
        const QColor red = WarningTextColor(palette());
        CopyResolutionLabel->setStyleSheet(QStringLiteral("color: rgb(%1, %2, %3); font-weight: bold;")
                                               .arg(red.red())
                                               .arg(red.green())
                                               .arg(red.blue()));
    } else {
        CopyResolutionLabel->setText(ReadLangString(QStringLiteral("VERSION300"), QStringLiteral("COPY_RESOLUTION"),
                                                    QStringLiteral("Разрешение копии: %1 ppi"))
                                         .arg(ppi));
        CopyResolutionLabel->setStyleSheet(QString());
    }
}

bool TFormPrint::PrinterStrips(TPrinterMargins *Strips)
{
    *Strips = {};
    if (PrintersBox->currentIndex() < 0 || Printers().PrinterIndex() < 0)
        return false;
    SetOrientationOfPrinter();
    TPrinterResolution resolution;
    GetPrinterMargins(Printers(), *Strips, resolution);
    return true;
}

void TFormPrint::UpdateShadedStrips()
{
    // With a printer, the preview shades the strips along the paper's edges it cannot print on.
    QMarginsF fractions;
    TPrinterMargins strips;
    if (!Pages.empty() && PrinterStrips(&strips)) {
        const TSheetGeometry g = PaperGeometry();
        if (g.PaperWidth > 0 && g.PaperHeight > 0) {
            const double widthIn = double(g.PaperWidth) / g.Dpi;
            const double heightIn = double(g.PaperHeight) / g.Dpi;
            fractions = QMarginsF(strips.Left / widthIn, strips.Top / heightIn, strips.Right / widthIn,
                                  strips.Bottom / heightIn);
        }
    }
    Image32->SetShadedStrips(fractions);
}

namespace {

QString DialogText(const char *Key, const char *Default)
{
    return ReadLangString(QStringLiteral("VERSION300"), QLatin1String(Key), QString::fromUtf8(Default));
}

// Why no copy can be laid out, as the warning line tells it.
QString LayoutProblemText(const TSheetGeometry &g)
{
    switch (g.ProblemKind) {
    case TLayoutProblem::NoRoom:
        return DialogText("MSG_NO_ROOM_FOR_COPY",
                          "Поля не оставляют места для копии: уменьшите поля или выберите бумагу больше.");
    case TLayoutProblem::PrintSizeTooLarge:
        return DialogText("MSG_PRINT_SIZE_TOO_LARGE", "Размер отпечатка больше области печати: выберите размер меньше, "
                                                      "поля меньше или бумагу больше.");
    case TLayoutProblem::NoPrintSize:
        return DialogText("MSG_NO_PRINT_SIZE", "У размера отпечатка нет ширины или высоты.");
    case TLayoutProblem::NoPaper:
        return DialogText("MSG_PAPER_WITHOUT_SIZE", "У формата бумаги нет ширины или высоты: выберите другой формат "
                                                    "или исправьте его в настройке форматов.");
    default:
        return DialogText("MSG_NO_COPY_LAID_OUT", "С этими настройками копию разместить нельзя.");
    }
}

} // namespace

bool TFormPrint::ReadyForJob() const
{
    if (SeveralPictures())
        return !PicturesLoading() && !FPictures.Empty() && EntriesPlanFromControls().Drawable;
    return !FPictureLoading && FPictureLoaded && FPictureError.isEmpty() && PaperGeometry().Drawable;
}

void TFormPrint::UpdatePreviewMessage()
{
    if (!FCreated)
        return;
    // The preview's own message: the picture is on its way (with how far its decode is, when the
    // decoder tells), or could not be read.
    QString message;
    if (SeveralPictures()) {
        // The list's job: its pictures show in the list, the preview says only what is missing.
        if (FPictures.Empty())
            message = PicturesLoading() ? DialogText("CAPTION_PREVIEW_LOADING", "Загрузка изображения...")
                                        : DialogText("MSG_NO_PICTURES", "В задании нет изображений: добавьте их.");
    } else if (FPictureLoading && FLoadPercent >= 0) {
        message = DialogText("CAPTION_PREVIEW_LOADING_SHARE", "Загрузка изображения... %1 %").arg(FLoadPercent);
    } else if (FPictureLoading || !FPictureLoaded) {
        message = DialogText("CAPTION_PREVIEW_LOADING", "Загрузка изображения...");
    } else if (!FPictureError.isEmpty()) {
        message = DialogText("MSG_PICTURE_UNREADABLE", "Не удалось прочитать изображение:") + QLatin1Char('\n')
                  + QDir::toNativeSeparators(PathStr) + QLatin1Char('\n') + FPictureError;
    }
    PreviewMessage->setText(message);
    PreviewMessage->setVisible(!message.isEmpty());
    if (!message.isEmpty()) {
        ImagePanelResize();
        PreviewMessage->raise();
    }
}

void TFormPrint::UpdateJobState()
{
    // Edits the form and the translation make while the window is built change nothing yet.
    if (!FCreated)
        return;
    UpdatePreviewMessage();
    if (SeveralPictures()) {
        UpdateEntriesJobState();
        return;
    }
    PositionBox->setEnabled(true);

    // The warning line: what stops the job first, then what spoils it, then the reduction.
    const TSheetGeometry g = PaperGeometry();
    const bool pictureReady = !FPictureLoading && FPictureLoaded && FPictureError.isEmpty();
    QString warning;
    TPrinterMargins strips;
    const TMarkersCut cut = pictureReady && g.Drawable && g.MarkerStyle != TMarkerStyle::None && PrinterStrips(&strips)
                                ? MarkersCutOff(g, strips)
                                : TMarkersCut::None;
    if (pictureReady && g.HasFormat && !g.Drawable)
        warning = LayoutProblemText(g);
    else if (cut == TMarkersCut::OffPaper)
        warning = DialogText("MSG_MARKS_OFF_PAPER", "Маркеры обрезки выходят за край бумаги и не будут напечатаны: "
                                                    "увеличьте поля.");
    else if (cut == TMarkersCut::InStrips)
        warning = DialogText("MSG_MARKS_IN_STRIP", "Маркеры обрезки попадают на непечатаемые края принтера и будут "
                                                   "обрезаны: увеличьте поля.");
    else if (pictureReady && FPreviewWarning)
        warning = FReducedWarningText;
    // Hidden, the line keeps its own caption (what the language files translate).
    WarningPanel->setText(warning.isEmpty() ? FReducedWarningText : warning);
    WarningPanel->setVisible(!warning.isEmpty());

    // Before the first load a press waits for the picture; after it, a job needs the picture and
    // a layout that places copies. While the picture decodes both are off: the job would lay out
    // settings the preview has not shown yet (the saved ones are applied once it is there).
    const bool canRun = !FPictureLoading && (!FPictureLoaded || (pictureReady && g.Drawable));
    SaveAsButton->setEnabled(canRun);
    PrintButton->setEnabled(canRun && PrintersBox->currentIndex() >= 0);
}

void TFormPrint::PageNumberEditChange()
{
    WriteLog(QStringLiteral("PageNumberEditChange - Start"));
    const int count = static_cast<int>(Pages.size());
    PageNumberLabel->setText(CAPTION_OF + QLatin1Char(' ') + QString::number(count));
    bool ok = false;
    int number = PageNumberEdit->text().toInt(&ok);
    if (!ok)
        number = count;
    int index = number - 1;
    if (index < 0)
        index = 0;
    if (index >= count)
        index = count - 1;
    WriteLog(QStringLiteral("PageNumberEditChange - 1"));
    bool prepared = false;
    if (index != CurrentPage) {
        Image32->PrepareTransition(CurrentPage > index ? TPreviewView::tedDown : TPreviewView::tedUp);
        prepared = true;
    }
    WriteLog(QStringLiteral("PageNumberEditChange - 2"));
    Image32->SetBitmap(index >= 0 ? ShownSheet(index) : QImage());
    WriteLog(QStringLiteral("PageNumberEditChange - 3"));
    CurrentPage = index;
    PageNumberEdit->setText(QString::number(index + 1));
    PageNumberEdit->setEnabled(index >= 0);
    BackPageButton->setEnabled(index > 0);
    NextPageButton->setEnabled(index < count - 1);
    WriteLog(QStringLiteral("PageNumberEditChange - 4"));
    if (prepared)
        Image32->RunTransition();
    WriteLog(QStringLiteral("PageNumberEditChange - end"));
}

void TFormPrint::UpdateSoftProof()
{
    TSoftProofSettings settings;
    if (PrintersBox->currentIndex() >= 0) {
        TPrinterChoices choices = PrinterChoicesFor(Printers().PrinterName());
        ReadChosenPrinterProfile(&choices);
        settings.Printer = choices.Profile;
    }
    // The preview's sheets are sRGB (the preview copy of the picture is converted so).
    settings.PaperWhite = PaperWhiteBox->isChecked();
    settings.GamutWarning = GamutWarningBox->isChecked();
    const bool profile = FSoftProof.Setup(settings);
    SoftProofBox->setEnabled(profile);
    PaperWhiteBox->setEnabled(profile && SoftProofBox->isChecked());
    GamutWarningBox->setEnabled(profile && SoftProofBox->isChecked());
}

QImage TFormPrint::ShownSheet(int Index) const
{
    const QImage sheet = Pages[size_t(Index)].Image();
    return SoftProofBox->isChecked() && SoftProofBox->isEnabled() ? FSoftProof.Apply(sheet) : sheet;
}

void TFormPrint::NextPageButtonClick()
{
    bool ok = false;
    int number = PageNumberEdit->text().toInt(&ok);
    if (!ok)
        number = static_cast<int>(Pages.size());
    PageNumberEdit->setText(QString::number(number + 1));
    PageNumberEditChange();
}

void TFormPrint::BackPageButtonClick()
{
    bool ok = false;
    int number = PageNumberEdit->text().toInt(&ok);
    if (!ok)
        number = static_cast<int>(Pages.size());
    PageNumberEdit->setText(QString::number(number - 1));
    PageNumberEditChange();
}

void TFormPrint::PageNumberEditExit()
{
    PageNumberEditChange();
}

bool TFormPrint::PageNumberEditKeyDown(int Key)
{
    if (Key != Qt::Key_Return && Key != Qt::Key_Enter)
        return false;
    PageNumberEditChange();
    return true;
}
