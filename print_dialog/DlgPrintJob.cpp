// The print dialog's print and save: the two commands, the job that draws the sheets on a
// worker thread into the printer's or the file writer's sink while the progress window shows
// how far it is, and what the dialog does with the outcome (close the run, show the notice, or
// come back with the reason).
#include "print_dialog/DlgPrint.h"

#include "imaging/OrvoImageUtils.h"
#include "imaging/SheetWriters.h"
#include "localization/IniLang.h"
#include "localization/JobErrors.h"
#include "localization/OrvoLocalization.h"
#include "print_dialog/ListDelegates.h"
#include "print_dialog/PrinterOptionsDialog.h"
#include "platform/ProductIdentity.h"
#include "platform/SettingsStore.h"
#include "print_dialog/SaveFileChooser.h"
#include "layout/SheetLayout.h"
#include "printing/JobSink.h"
#include "printing/Printers.h"
#include "printing/SheetJob.h"
#include "support/Logs.h"
#include "widgets/DlgFinalSave.h"
#include "widgets/DlgProgress.h"
#include "widgets/MessageBox.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QEventLoop>
#include <QPointer>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>

namespace {

QString DialogJobText(const char *Key, const char *Default)
{
    return ReadLangString(QStringLiteral("VERSION300"), QLatin1String(Key), QString::fromUtf8(Default));
}

// Files for one line of a message: their names, or of a long run the first and the last.
QString KeptFilesLine(const QStringList &Files)
{
    QStringList names;
    for (const QString &file : Files)
        names << QFileInfo(file).fileName();
    if (names.size() > 3)
        return QStringLiteral("%1 … %2 (%3)").arg(names.first(), names.last()).arg(names.size());
    return names.join(QStringLiteral(", "));
}

// Whether to print on the current printer: yes when it has the request's paper or takes it as a
// custom size; otherwise the user learns which paper it has nearest and decides.
bool PrintOnPrintersPaper(const TJobRequest &Request, TOrientation Orientation)
{
    TPrinterMargins strips;
    TJobError error;
    if (!Request.Format || !PrepareJobPrinter(Request, Orientation, Printers(), &strips, &error))
        return true; // the job itself reports what is wrong
    const TQueuePaper paper = Printers().QueuePaper();
    if (paper.Fit != TPaperFit::Missing)
        return true;
    const QSizeF size = PaperSizeMm(*Request.Format, Request.Dpi);
    const QString text = DialogJobText("MSG_PRINTER_LACKS_PAPER",
                                       "У принтера %1 нет бумаги «%2» (%3), и других размеров он не принимает. "
                                       "Ближайшая бумага, которая у него есть: %4.\r\nВсё равно печатать на ней?")
                             .arg(Printers().PrinterName(), Request.Format->FormatName,
                                  DescribePaperMm(size.width(), size.height()), DescribeQueueMedia(paper.Nearest));
    return ShowMessageBox(text, MB_YESNO | MB_ICONEXCLAMATION) == IDYES;
}

} // namespace

void TFormPrint::PrintButtonClick()
{
    if (PrintersBox->currentIndex() < 0) {
        if (PrintersBox->count() == 0)
            ShowMessageBox(MSG_NO_PRINTERS, MB_ICONINFORMATION);
        return;
    }
    if (!WaitForPicture())
        return;
    if (const QString problem = PrinterProfileProblem(); !problem.isEmpty()) {
        ShowMessageBox(problem, MB_ICONEXCLAMATION);
        return;
    }
    {
        TJobRequest request = JobRequestFromControls();
        request.Output = TJobOutput::Printer;
        if (!PrintOnPrintersPaper(request, JobOrientation(request, OriginalWidth, OriginalHeight)))
            return;
    }
    BeginJob();
    hide();
    ProgressForm->SetImage(PrinterPicture(48).toImage());
    ProgressForm->SetCaption(windowTitle());
    ProgressForm->SetText(windowTitle());
    ProgressForm->show();
    QCoreApplication::processEvents();
    TJobRequest request = JobRequestFromControls();
    request.Output = TJobOutput::Printer;
    bool stopped = false;
    if (!RunJob(request, &stopped))
        return;
    ProgressForm->hide();
    SaveSettings();
    EndRun();
}

void TFormPrint::SaveAsButtonClick()
{
    // Below the button (above it when the screen ends there), until an entry is chosen.
    SaveAsButton->showMenu();
}

void TFormPrint::SavePDFItemClick(QAction *Item)
{
    if (!Item)
        return;
    SaveDialog->FilterIndex = Item->property("Tag").toInt() + 1;
    SaveDialogTypeChange();
    SaveDialog->Tag = Item->property("Quality").toInt();
    if (!WaitForPicture())
        return;
    if (const QString problem = PrinterProfileProblem(); !problem.isEmpty()) {
        ShowMessageBox(problem, MB_ICONEXCLAMATION);
        return;
    }
    SaveDialog->FileName = ProposedSaveFileName();
    if (!SaveDialog->Execute(this))
        return;
    // The filter the user ended on names the format; the dialog offers no other.
    const TSheetFormat *format = SheetFormatAtFilter(SaveDialog->FilterIndex);
    if (!format)
        return;
    {
        TJobRequest request = JobRequestFromControls();
        request.Output = TJobOutput::File;
        request.OutputFile = SaveDialog->FileName;
        request.FileType = format->Id;
        if (!ConfirmOutputFiles(request))
            return;
    }
    FSaveFolder = QFileInfo(SaveDialog->FileName).absolutePath();
    BeginJob();
    hide();
    ProgressForm->SetImage(SavePicture(48).toImage());
    ProgressForm->SetCaption(CAPTION_SAVING);
    ProgressForm->SetText(CAPTION_PREPARE);
    ProgressForm->show();
    QCoreApplication::processEvents();
    TJobRequest request = JobRequestFromControls();
    request.Output = TJobOutput::File;
    request.OutputFile = SaveDialog->FileName;
    request.FileType = format->Id;
    request.Quality = SaveDialog->Tag;
    bool stopped = false;
    if (!RunJob(request, &stopped)) {
        FSaveFolder.clear();
        return;
    }
    ProgressForm->hide();
    SaveSettings();
    if (stopped) {
        // Nothing was saved as asked: the dialog comes back, and says which sheet files of a
        // PNG or JPEG save were finished before the stop and kept.
        show();
        if (!FKeptSheetFiles.isEmpty())
            ShowMessageBox(DialogJobText("MSG_SAVE_STOPPED_KEPT", "Сохранение прервано. Сохранены готовые листы: %1")
                               .arg(KeptFilesLine(FKeptSheetFiles)),
                           MB_ICONINFORMATION);
        FKeptSheetFiles.clear();
        return;
    }
    // The notice first, then the window closes: closing the last window ends the program.
    auto *notice = new TFormFinalSave(this);
    notice->FileName = SaveDialog->FileName;
    notice->exec();
    delete notice;
    EndRun();
}

QString TFormPrint::ProposedSaveFileName() const
{
    const QFileInfo picture(PathStr);
    QString folder;
    {
        TRegistry registry;
        QString stored;
        if (OpenSettingsKey(&registry) && registry.ReadString(TFormPrint::SaveFolderValueName(), stored) && !stored.isEmpty()
            && QFileInfo(stored).isDir())
            folder = stored;
    }
    if (folder.isEmpty())
        folder = picture.absolutePath();
    QString name = picture.completeBaseName();
    if (name.isEmpty())
        name = CAPTION_FILE_NAME_DEF_PRINT;
    const QString ext = SaveDialog->DefaultExt.isEmpty() ? QString() : QLatin1Char('.') + SaveDialog->DefaultExt;
    QString proposed = QDir(folder).filePath(name + ext);
    // Never the picture itself: one Enter would write the sheets over the photo.
    if (QFileInfo(proposed) == picture)
        proposed = QDir(folder).filePath(name + QStringLiteral(" (") + CAPTION_FILE_NAME_DEF_PRINT + QLatin1Char(')') + ext);
    return proposed;
}

bool TFormPrint::ConfirmOutputFiles(const TJobRequest &Request)
{
    int sheets = 1;
    QStringList pictures;
    if (SeveralPictures()) {
        sheets = qMax(1, int(EntriesPlanFromControls().Sheets.size()));
        for (const TJobEntry &e : FPictures.Entries())
            pictures << e.Picture;
    } else {
        sheets = qMax(1, ComputeSheetGeometry(MakeLayoutSettings(Request, OriginalWidth, OriginalHeight)).SheetCount);
        pictures << PathStr;
    }
    for (const QString &file : JobOutputFiles(Request.FileType, Request.OutputFile, sheets)) {
        const bool isPicture = std::any_of(pictures.cbegin(), pictures.cend(),
                                           [&file](const QString &Picture) { return QFileInfo(file) == QFileInfo(Picture); });
        if (isPicture) {
            ShowMessageBox(DialogJobText("MSG_OUTPUT_IS_PICTURE", "Макет нельзя сохранить поверх самого изображения:")
                               + QStringLiteral("\r\n") + QDir::toNativeSeparators(file),
                           MB_ICONEXCLAMATION);
            return false;
        }
    }
    const QStringList existing = ExistingJobOutputFiles(Request.FileType, Request.OutputFile, sheets);
    if (existing.isEmpty())
        return true;
    // One question for all of them, naming them (a long run of sheet files is cut short).
    constexpr int Named = 10;
    QStringList names;
    for (const QString &file : existing.mid(0, Named))
        names << QDir::toNativeSeparators(file);
    if (existing.size() > Named)
        names << QStringLiteral("… (%1)").arg(existing.size());
    const QString text = DialogJobText("MSG_QUE_REPLACE_FILES", "Эти файлы уже существуют:\r\n%1\r\nЗаменить их?")
                             .arg(names.join(QStringLiteral("\r\n")));
    WriteLog(QStringLiteral("SaveAs - asking to replace %1 file(s)").arg(existing.size()));
    const int answer = ShowMessageBox(text, MB_YESNO | MB_ICONQUESTION);
    WriteLog(QStringLiteral("SaveAs - replace answer %1").arg(answer));
    return answer == IDYES;
}

void TFormPrint::SaveDialogTypeChange()
{
    if (const TSheetFormat *format = SheetFormatAtFilter(SaveDialog->FilterIndex))
        SaveDialog->DefaultExt = format->DefaultExtension;
}

// Decoding the full picture and encoding one 600 dpi sheet take seconds each; the job runs on a
// worker thread while this thread keeps the window system turning, so the progress window
// repaints and its cancel button is seen at once. The job reads the stop request before and
// after the load and at every band of every sheet; the progress reaches the window through its
// event queue.
TSheetJobResult TFormPrint::RunJobOffTheGuiThread(TSheetJob &Job)
{
    TSheetJobResult result;
    std::atomic<bool> stop{false};
    QPointer<TProgressForm> progress = ProgressForm;
    TDrawPagesCallbacks callbacks;
    const std::function<void(int, int)> hook = DuringJobProgress;
    callbacks.Progress = [progress, hook](int Maximum, int Position) {
        if (hook)
            hook(Maximum, Position);
        QMetaObject::invokeMethod(qApp, [progress, Maximum, Position] {
            if (!progress)
                return;
            progress->SetProgress(Maximum, Position);
            if (Position == Maximum && Maximum > 0)
                progress->SetText(CAPTION_ENDING);
        }, Qt::QueuedConnection);
    };
    callbacks.Stopped = [&stop] { return stop.load(); };

    QEventLoop loop;
    QTimer poll;
    poll.setInterval(20);
    connect(&poll, &QTimer::timeout, &loop, [&stop, progress] {
        if (progress && progress->Stopped)
            stop = true;
    });
    // The button is heard at once; the poll catches Escape and the close box.
    if (progress)
        connect(progress->CancelButton, &QAbstractButton::clicked, &loop, [&stop] { stop = true; });
    std::thread worker([&] {
        try {
            result = Job.Run(callbacks);
        } catch (...) {
            // Nothing may leave the thread: what the job threw is reported like a failed output.
            result = TSheetJobResult();
            result.Failure = TSheetJobFailure::Output;
            result.Reason = ThrownReason(std::current_exception());
            result.Error = TJobError::OfWords(result.Reason);
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    poll.start();
    loop.exec();
    worker.join();
    QCoreApplication::processEvents(); // the last progress steps
    return result;
}

bool TFormPrint::RunJob(TJobRequest Request, bool *Stopped)
{
    *Stopped = false;
    // The profile of the printer's paper, read once for the job; gone since the print or save
    // asked, nothing is made.
    if (const QString problem = ReadChosenPrinterProfile(&Request.PrinterChoices); !problem.isEmpty()) {
        ProgressForm->hide();
        show();
        EndJob();
        ShowMessageBox(problem, MB_ICONHAND);
        return false;
    }
    TSheetJobInput input;
    const bool several = SeveralPictures();
    if (several) {
        // Every picture of the list, each read again from its file as its sheet is drawn.
        input.Entries = FPictures.Entries();
        input.Picture = FPictures.Empty() ? QString() : FPictures.Entry(0).Picture;
        input.JobTitle = QFileInfo(input.Picture).fileName();
        if (FPictures.Count() > 1)
            input.JobTitle += QStringLiteral(" (+%1)").arg(FPictures.Count() - 1);
    } else {
        input.Picture = PathStr;
        input.LaidOut = FPictureStamp;
        input.LaidOut->Size = QSize(OriginalWidth, OriginalHeight);
        input.JobTitle = QFileInfo(PathStr).fileName();
    }
    input.Printers = Request.Output == TJobOutput::Printer ? &Printers() : nullptr;
    input.AnyPaper = true; // the user was asked before the job about a printer without the paper
    TSheetJob job(Request, input);
    // The printer object belongs to this thread: it is made ready here, the rest runs on the worker.
    TSheetJobResult result;
    if (job.Prepare()) {
        if (auto *f = reinterpret_cast<TPageFormat *>(FormatsBox->currentData().value<quintptr>()))
            f->PageDpi = Request.Dpi;
        ProgressForm->SetText(CAPTION_PRINT_PAGES);
        result = RunJobOffTheGuiThread(job);
    } else {
        result = job.Result();
    }
    *Stopped = result.Stopped;
    FKeptSheetFiles = result.Stopped ? result.Made : QStringList();
    if (result.Ok || result.Stopped) {
        EndJob();
        // The print went out but the printer holds it (out of paper, stopped): the user learns
        // why it does not come out yet.
        if (result.Ok && result.Notice.Failed()) {
            ProgressForm->hide();
            ShowMessageBox(JobErrorForUser(result.Notice), MB_ICONINFORMATION);
        }
        return true;
    }
    QString error;
    bool changed = false;
    switch (result.Failure) {
    case TSheetJobFailure::PictureChanged:
        changed = true;
        error = DialogJobText("MSG_PICTURE_CHANGED",
                              "Изображение изменилось после того, как был построен просмотр. Ничего не "
                              "напечатано и не сохранено: новое изображение размещено заново, проверьте "
                              "просмотр и повторите.")
                + QStringLiteral("\r\n") + QDir::toNativeSeparators(PathStr);
        break;
    case TSheetJobFailure::Picture:
        changed = !several; // the preview then says why it cannot be read
        error = JobErrorForUser(result.Error);
        break;
    default:
        error = result.Error.Failed() ? JobErrorForUser(result.Error)
                                      : QStringLiteral("The output could not be completed.");
        break;
    }
    // Nothing was made: the dialog comes back as it was, with the reason.
    ProgressForm->hide();
    show();
    EndJob();
    if (changed) {
        // The file is not what was laid out: the picture as it is now is laid out again,
        // with the choices kept, before the user reads why.
        if (LoadPicture()) {
            UpdateCopyResolution();
            DrawPages(dpPreview);
        }
    }
    ShowMessageBox(error, changed && FPictureError.isEmpty() ? MB_ICONEXCLAMATION : MB_ICONHAND);
    return false;
}

void TFormPrint::BeginJob()
{
    FJobRunning = true;
}

void TFormPrint::EndJob()
{
    FJobRunning = false;
    if (FHandOverPending) {
        FHandOverPending = false;
        TimerStart->start();
    }
    if (FPreviewPending) {
        FPreviewPending = false;
        RestartPreviewTimer();
    }
}

void TFormPrint::EndRun()
{
    done(2);
    // The window is hidden during the job, and closing a hidden window does not end the program
    // the way closing the last visible one does: unless a modal loop or another window of the
    // program holds on, the run ends here.
    if (FExecDepth > 0 || !testAttribute(Qt::WA_QuitOnClose) || !QGuiApplication::quitOnLastWindowClosed())
        return;
    for (QWidget *w : QApplication::topLevelWidgets())
        if (w != this && w->isVisible() && !w->parentWidget() && w->testAttribute(Qt::WA_QuitOnClose))
            return;
    QCoreApplication::quit();
}
