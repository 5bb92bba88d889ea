// The print dialog's preview: a new layout on request (the preview timer), the sheets drawn
// into the preview, the copy's resolution and the printer's strips shown with them, and the
// page navigator under the preview.
#include "print_dialog/DlgPrint.h"

#include "imaging/OrvoImageUtils.h"
#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "print_dialog/PreviewView.h"
#include "print_dialog/layout/SheetLayout.h"
#include "print_dialog/printing/Printers.h"
#include "support/Logs.h"
#include "widgets/ThemeColors.h"

#include <QGuiApplication>
#include <QScreen>
#include <QTimer>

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
}

void TFormPrint::ImagePanelResize()
{
    PagesSubPanel->adjustSize();
    PagesSubPanel->move((PagesPanel->width() - PagesSubPanel->width()) / 2, 0);
    ProgressPanel->move((ImagePanel->width() - ProgressPanel->width()) / 2,
                        (ImagePanel->height() - ProgressPanel->height() - PagesPanel->height()) / 2);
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
    if (FormatsBox->currentIndex() < 0)
        return;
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
    TDrawPagesCallbacks callbacks;
    bool hookRan = false;
    callbacks.Progress = [this, &hookRan](int, int) {
        if (DuringPreviewLayout && !hookRan) {
            hookRan = true;
            DuringPreviewLayout();
        }
    };
    const TDrawPagesResult result = RunDrawPages(settings, source, sink, callbacks);
    ++FPreviewLayouts;
    WarningPanel->setVisible(result.Geometry.Warning);

    ProgressPanel->hide();
    FLayoutRunning = false;
    PageNumberEditChange();
    UpdateCopyResolution();
    UpdateShadedStrips();
    if (FEditDuringLayout) {
        // An edit that arrived while the sheets were drawn is not lost: one more preview follows.
        FEditDuringLayout = false;
        RestartPreviewTimer();
    }
}

void TFormPrint::UpdateCopyResolution()
{
    // The copy's size on paper at the output resolution, against the picture pixels it shows.
    TJobRequest request = JobRequestFromControls();
    request.Output = TJobOutput::File;
    const TSheetGeometry g = ComputeSheetGeometry(MakeLayoutSettings(request, OriginalWidth, OriginalHeight));
    FCopyResolution = 0;
    const int cellWidth = g.First.Right - g.First.Left;
    const int cellHeight = g.First.Bottom - g.First.Top;
    if (g.Drawable && cellWidth > 0 && cellHeight > 0 && OriginalWidth > 0 && OriginalHeight > 0) {
        TRect used{0, 0, OriginalWidth, OriginalHeight};
        // Filling crops the picture to the cell's proportions: only the middle part is printed.
        if (request.Placement == TPlacement::Fill)
            used = CenterImage(used, g.First);
        const double x = double(used.Right - used.Left) * g.Dpi / cellWidth;
        const double y = double(used.Bottom - used.Top) * g.Dpi / cellHeight;
        FCopyResolution = std::min(x, y);
    }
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

void TFormPrint::UpdateShadedStrips()
{
    // With a printer, the preview shades the strips along the paper's edges it cannot print on.
    QMarginsF fractions;
    if (PrintersBox->currentIndex() >= 0 && Printers().PrinterIndex() >= 0 && !Pages.empty()) {
        SetOrientationOfPrinter();
        TPrinterMargins strips;
        TPrinterResolution resolution;
        GetPrinterMargins(Printers(), strips, resolution);
        TJobRequest request = JobRequestFromControls();
        request.Output = TJobOutput::File;
        const TSheetGeometry g = ComputeSheetGeometry(MakeLayoutSettings(request, OriginalWidth, OriginalHeight));
        if (g.PaperWidth > 0 && g.PaperHeight > 0) {
            const double widthIn = double(g.PaperWidth) / g.Dpi;
            const double heightIn = double(g.PaperHeight) / g.Dpi;
            fractions = QMarginsF(strips.Left / widthIn, strips.Top / heightIn, strips.Right / widthIn,
                                  strips.Bottom / heightIn);
        }
    }
    Image32->SetShadedStrips(fractions);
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
    Image32->SetBitmap(index >= 0 ? Pages[size_t(index)].Image() : QImage());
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
