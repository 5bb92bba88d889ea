#pragma once

#include "imaging/Bitmap32.h"
#include "imaging/PrinterProfile.h"
#include "page_formats/OrvoPageFormatManager.h"
#include "layout/DrawPagesJob.h"
#include "layout/JobPictures.h"
#include "layout/JobRequest.h"
#include "layout/PictureStamp.h"
#include "printing/SheetJob.h"

#include "ui_DlgPrint.h"

#include <QCoreApplication>
#include <QDialog>
#include <QPointF>
#include <QScrollArea>
#include <QStringList>

#include <functional>
#include <map>
#include <memory>

class QAction;
class QDropEvent;
class QMimeData;
class QTimer;
class TAppDataManager;
class TDecodeContext;
class TPictureLoader;
struct TPreviewPicture;
class QDragEnterEvent;
class TSaveDialog;
class TsKdDecimalSpinEdit;

// Start-up step of the print dialog module: creates the application data manager of the product
// named at this moment. Shut-down step: frees it. Both mark the log.
void DlgPrintInitialization();
void DlgPrintFinalization();

// The per-user data folder of the product, alive between the two steps above.
extern TAppDataManager *AppDataManager;

// The caption list's item for TCaptionPart flags, and an item's choice as the settings and the
// command line write it ("name,date").
int CaptionIndex(int Parts);
QString CaptionWords(int Index);

// A host's way of handing over a bitmap: it fills DstBitmap.
using TOnGetBitmap32Event = std::function<void(TBitmap32 &DstBitmap)>;

// The print dialog, the program's main window: the list of the job's pictures on the left, a
// preview of the sheets beside it, the layout settings in a column on the right, save, print and
// cancel at the bottom. It lays out the picture named on the command line, or the pictures of the
// list once more are added (DlgPrintPictures.cpp), and ends the run by printing, saving or
// cancelling.
//
// Every layout goes one way: the controls fill a job request, the request becomes layout
// settings, and RunDrawPages hands the sheets to a sink (the preview's, a printer's or a file
// writer's). A change of any layout setting restarts a 1500 ms timer, so a burst of edits gives
// one new preview after the last of them.
//
// The controls are laid out in DlgPrint.ui (open it in Qt Designer to see the window); their
// object names are what the language files translate, and what the tests find them by: the
// form is the class's own. The class holds what the controls do,
// in four files: DlgPrint.cpp (creation, closing, loading the picture, the printer, keyboard
// access, and the one place where controls are wired to handlers), DlgPrintPreview.cpp (laying
// out the preview and the page navigator), DlgPrintSettings.cpp (the paper format list, the
// saved settings, the change handlers that ask for a new preview) and DlgPrintJob.cpp (print
// and save: the commands, the job on its worker thread, the progress window and the outcome).
class TFormPrint : public QDialog, private Ui::DlgPrint
{
    Q_OBJECT

public:
    // Arguments: the command line without the program's name: picture path, delete request,
    // product name.
    explicit TFormPrint(QWidget *Owner = nullptr, const QStringList &Arguments = CommandLineArguments());
    ~TFormPrint() override;

    static QStringList CommandLineArguments();

    // The picture path was blank: the program ends at once, without showing the dialog.
    bool ShouldQuit() const { return FShouldQuit; }
    // A second start of the program handed over to this one: load the picture again one second
    // later. While a print or save runs, the reload waits until the job has ended.
    void HandOver();
    // The second start asked this window to come back: restore it from minimised, raise and
    // activate it.
    void RestoreFromHandOver();

    // A host's call: takes the picture's size and resolution and the host's two bitmap
    // callbacks, fills the printer list and applies the saved settings; without both callbacks
    // returns 2 (cancel) at once, otherwise shows the dialog modally and returns its result.
    int ShowModalEx(int OriginalW, int OriginalH, int OriginalDPI, TOnGetBitmap32Event OnGetPreviewBitmap32,
                    TOnGetBitmap32Event OnGetOriginalBitmap32);

    // What the controls and timers do; public so that tests can drive the window step by step.
    void FormShow();
    void FormActivate();
    void TimerStartTimer();
    void UpdatePreviewTimerTimer();
    void ImagePanelResize();
    void UpdateOriginalSizes();
    void DrawPages(TDrawPagesMode Mode);

    void PrintersBoxChange(QObject *Sender);
    void PrinterSettingsButtonClick();

    void PageNumberEditChange();
    void NextPageButtonClick();
    void BackPageButtonClick();
    void PageNumberEditExit();
    // True when the key was Enter and the typed page was shown.
    bool PageNumberEditKeyDown(int Key);

    void PrintButtonClick();
    void SaveAsButtonClick();
    void SavePDFItemClick(QAction *Item);
    void SaveDialogTypeChange();
    void CancelButtonClick();

    void LoadFormats();
    void LoadSettings();
    // Writes the settings; when they cannot be stored, tells the user why and returns false.
    bool SaveSettings();
    // The settings value that remembers the folder of the last save, stored with the others.
    static QString SaveFolderValueName() { return QStringLiteral("PrintDlg_SaveFolder"); }
    void FormatsBoxChange(QObject *Sender);
    void FieldLeftChange(QObject *Sender);
    void PositionBoxChange(QObject *Sender);
    void ButtonFormatsEditorClick();
    // Copies at a print size: the size list (the standard sizes, then "Custom..."), the custom
    // size's fields, how the picture fills a copy and where it is cropped.
    void FillPrintSizeBox();
    TPrintSize PrintSizeFromControls() const;
    void SetPrintSizeControls(const TPrintSize &Size);
    void PrintSizeBoxChange();
    void CopySizeEditChange();
    void CopyUnitBoxChange();
    void CropCentreButtonClick();
    // Shows the print size's controls while that placement is chosen; the preview then lets the
    // picture be dragged to move the crop.
    void UpdatePrintSizeControls();
    // A drag over the preview from From to To, in preview sheet pixels: the crop of every copy
    // follows the picture along the direction in which it is cropped, and the preview is laid
    // out again at once.
    void PreviewDragged(QPointF From, QPointF To);
    // The mouse went down on the preview at At (preview sheet pixels): with the list's job, the
    // picture under it is the one a drag from there moves (each picture keeps its own crop).
    void PreviewPressed(QPointF At);
    double CropX() const { return FCropX; }
    double CropY() const { return FCropY; }

    // The user's choices as the controls show them; the caller sets the output. The printer
    // profile is read by the job (RunJob), not for every preview.
    TJobRequest JobRequestFromControls() const;
    // Why the printer profile chosen for the printer and its media type cannot be used, for
    // the user; empty when it can or none is chosen.
    QString PrinterProfileProblem() const;
    // Soft proof: the toggles follow the printer profile; the preview shows the sheet as the
    // printer will print it while the toggle is on.
    void UpdateSoftProof();
    QImage ShownSheet(int Index) const;
    // The sheets as a save would lay them out with the controls as they are.
    TSheetGeometry PaperGeometry() const;
    // A margin field's value as the layout takes it: the shown number, but never below the
    // field's minimum (a printer strip of 6.35 mm shows as 6 and counts as 6.35).
    static double FieldValue(TsKdDecimalSpinEdit *Field);

    // Controls the form does not hold: the save dialog, the timers.
    TSaveDialog *SaveDialog = nullptr;
    QScrollArea *SettingsScroll = nullptr; // holds SettingsPanel
    QTimer *TimerStart = nullptr;
    QTimer *UpdatePreviewTimer = nullptr;

    // State of the one picture the dialog lays out.
    std::unique_ptr<TPageFormatsManager> PageFormatsManager;
    TBitmaps Pages;                 // the preview sheets
    bool UpdatingComponents = false; // the dialog is setting its own controls: handlers stay quiet
    int OriginalWidth = 0;          // the picture as decoded, before the preview reduction
    int OriginalHeight = 0;
    int OriginalDPI = 300;          // resolution to preselect
    TOnGetBitmap32Event OnGetPreviewBitmap32;
    TOnGetBitmap32Event OnGetOriginalBitmap32;
    TBitmap32 OrigIMG;              // the full picture of a host that hands it over (a job decodes its own)
    TBitmap32 PrewIMG;              // the preview copy, at most 800 × 600
    QString PathStr;                // the picture, command-line parameter 1
    QString Param2;                 // the delete request, parameter 2
    int CurrentPage = -1;           // index of the sheet shown; -1: none

    // Whether the dialog was scaled down to fit a low work area when it was created.
    bool Compact() const { return FCompact; }
    // A print or save job is running.
    bool JobRunning() const { return FJobRunning; }
    // Preview layouts run so far (each DrawPages in preview mode that laid out sheets), and the
    // requests for one (restarts of the preview timer).
    int PreviewLayouts() const { return FPreviewLayouts; }
    int PreviewRequests() const { return FPreviewRequests; }
    // The copy's resolution on paper in pixels per inch (0 when there is none), and whether it is
    // below what prints sharply.
    double CopyResolution() const { return FCopyResolution; }
    static constexpr double LowCopyResolution = 150;
    // A load of the picture has run, and why it failed (empty when the picture loaded).
    bool PictureLoaded() const { return FPictureLoaded; }
    // The picture is being read on its own thread: the preview says so, print and save wait.
    bool PictureLoading() const { return FPictureLoading; }
    QString PictureError() const { return FPictureError; }
    // The picture loaded and the sheets can be laid out: print and save can run.
    bool ReadyForJob() const;

    // For tests: runs inside every preview layout, as an event handled while the sheets are
    // drawn would.
    std::function<void()> DuringPreviewLayout;
    // For tests: runs on the job's thread at each progress step of a print or save (Maximum,
    // Position as the window's bar gets them), before the job goes on.
    std::function<void(int Maximum, int Position)> DuringJobProgress;
    // For tests: runs on the loading thread before the picture is decoded and at each step of the
    // decode's progress, with the decode's context (whose stop flag a newer load raises).
    std::function<void(const TDecodeContext &Context)> DuringPictureLoad;

    // Shows the dialog modally (for a host); see ShowModalEx.
    int exec() override;

    // The job's pictures, in the order of the list beside the preview: the start's picture once
    // it has loaded, then those added. Each keeps its own copies and print size, which the
    // copies and print size controls show and change for the pictures selected in the list.
    const TJobPictures &JobPictures() const { return FPictures; }
    // The job is the list's (pictures were added, or the start's picture removed), not the one
    // picture's: the sheets are packages of every picture's copies at its print size.
    bool SeveralPictures() const;
    // Added pictures are still being read (one at a time, on the loader's thread).
    bool PicturesLoading() const { return FListLoading || !FPicturesQueue.isEmpty(); }
    // The picture whose copies print at the lowest resolution, when the job is the list's.
    QString CopyResolutionPicture() const { return FCopyResolutionPicture; }
    // The sheets of the list's job as a save would lay them out with the controls as they are.
    TEntriesPlan EntriesPlanFromControls() const;
    // The index sheet chosen for the list's job (not active for prints at sizes, or one picture).
    TContactSheetChoice ContactSheetFromControls() const;
    void PicturesModeChange();
    void AddPicturesButtonClick();
    void RemovePictureButtonClick();
    void PicturesListSelectionChange();
    // Files dropped on the window (from a file manager): added to the job.
    bool DropPictures(const QMimeData *Data);

public slots:
    // Appends Files to the job's pictures: each is read off this thread, one at a time; one that
    // cannot be read is named in a message and not added, one the list holds already is skipped.
    void AddPictures(const QStringList &Files);
    // Escape and the close box close the dialog with the cancel result.
    void reject() override;
    // Closing stops a load that is still on its way.
    void done(int Result) override;

protected:
    void dragEnterEvent(QDragEnterEvent *Event) override;
    void dropEvent(QDropEvent *Event) override;
    void showEvent(QShowEvent *Event) override;
    void changeEvent(QEvent *Event) override;
    bool eventFilter(QObject *Watched, QEvent *Event) override;

private:
    // What the form cannot say (pictures drawn in code, owner-drawn rows, validators, the state
    // controls start in) and the bindings of every control and timer to its handler.
    void SetUpControls();
    void ConnectEvents();
    void FormCreate(const QStringList &Arguments);
    void ReadCommandLine(const QStringList &Arguments);
    void SetOrientationOfPrinter();
    void RestartPreviewTimer();
    void ApplyMarginMinimums(const TPrinterMargins &Margins);
    void UpdateCopyResolution();
    void UpdateShadedStrips();
    // Loads the picture from PathStr into the preview copy and its sizes, as laid out from now on.
    // The file is read on the loader's thread while this one keeps the window alive; false when
    // the load did not end on its own (a newer one took its place, or the window closed): then
    // nothing of it is kept.
    bool LoadPicture();
    // Before the first load a print or save waits for it; false when the job cannot run (no
    // picture, or no copy fits), the reason then showing in the preview.
    bool WaitForPicture();
    // The preview's message (loading, unreadable picture), the warning line and which of print
    // and save can start, from the picture and the controls as they are.
    void UpdateJobState();
    void UpdatePreviewMessage();
    // The current printer's unprintable strips, false without a printer.
    bool PrinterStrips(TPrinterMargins *Strips);
    void FillPrintersBox();
    // The options of Queue's own the user chose for it (remembered from earlier runs).
    TPrinterChoices PrinterChoicesFor(const QString &Queue) const;
    // The file a save proposes: the picture's name with the type's extension, in the folder last
    // saved to, else the picture's.
    QString ProposedSaveFileName() const;
    // Before a save: refuses to write over the picture and asks once about every file of the
    // job that exists already. False: nothing is to be written.
    bool ConfirmOutputFiles(const TJobRequest &Request);
    void AssignKeyboardAccess();
    // Sizes that follow the language's texts, once they are translated.
    void FitSettingsColumn();
    // Ends a print or save job: runs what fell due while it ran.
    void EndJob();
    // Closes the dialog after a print or save, which ends the run.
    void EndRun();
    // Starts a print or save: from here until EndJob, reloads and previews that fall due wait.
    void BeginJob();
    // Runs a print or save of Request through its sink; false when it failed (the reason was
    // shown and the dialog is back), true when it completed or the user stopped it.
    bool RunJob(TJobRequest Request, bool *Stopped);
    // Runs the prepared Job on a worker thread while this one keeps the windows alive and hears
    // the progress window's cancel.
    TSheetJobResult RunJobOffTheGuiThread(TSheetJob &Job);

    // The list beside the preview: set up, its rows, the next added picture read, the order
    // taken over from the rows after a drag, the controls' copies and size stored in the
    // selected pictures, the preview of the list's job.
    void SetUpPicturesList();
    void AddPictureRow(int Index, const QImage &Thumbnail);
    void UpdatePictureRows();
    void LoadNextListPicture();
    void ListPictureEnded(quint64 Ticket);
    void TakeOrderFromRows();
    void StorePictureChoices();
    void ShowSelectedPictureChoices();
    void DrawEntriesPreview();
    void UpdateEntriesCopyResolution(const TEntriesPlan &Plan);
    // The callbacks of a preview layout: DuringPreviewLayout once, at its first progress.
    TDrawPagesCallbacks PreviewLayoutCallbacks();
    void EndPreviewLayout(bool Warning);
    void UpdateEntriesJobState();
    // The list's keys (Delete) and drops from outside on it.
    bool PicturesListEvent(QObject *Watched, QEvent *Event);
    void HostPictureLoaded(const TPreviewPicture &Picture);
    TJobEntry EntryFromControls(const QString &File) const;

    bool FShouldQuit = false;
    TJobPictures FPictures;
    bool FListEdited = false;      // pictures were added or removed by the user
    bool FHostListed = false;
    QStringList FStartPictures;    // pictures to add given at the start, after the first      // the start's picture has been in the list (a removal sticks)
    TPictureLoader *FListLoader = nullptr;
    bool FListLoading = false;
    QStringList FPicturesQueue;    // added pictures waiting to be read
    QString FListLoadFile;         // the one being read
    QStringList FPicturesFailed;   // those that could not be read, with why, for one message
    QString FCopyResolutionPicture;
    QString FEntriesProblem;       // why the list's job lays out no sheets, for the warning line
    int FDragSheet = -1, FDragCell = -1; // the preview cell whose picture a drag moves
    bool FCompact = false;
    bool FLoadedOnce = false;      // the first activation has armed the start timer
    bool FJobRunning = false;
    bool FLayoutRunning = false;
    bool FEditDuringLayout = false; // a change arrived while a preview was laid out
    bool FHandOverPending = false;  // a reload fell due while a job ran
    bool FPreviewPending = false;   // a preview fell due while a job ran
    int FPreviewLayouts = 0;
    int FPreviewRequests = 0;
    int FExecDepth = 0; // modal loops of exec() running
    double FCopyResolution = 0;
    TPrinterMargins FPrinterMargins; // of the selected printer, as last applied
    // The printer's own options chosen in its properties, by queue: read from the settings when
    // a queue is first asked about, written with the settings.
    mutable std::map<QString, TPrinterChoices> FPrinterChoices;
    QStringList FChoicesChanged; // the queues whose properties were confirmed in this run
    TSoftProof FSoftProof;         // the preview's proof, set up for the chosen printer profile
    bool FCreated = false;         // the window is built and translated
    bool FPictureLoaded = false;
    bool FPictureLoading = false;
    int FLoadPercent = -1;         // the running load's progress, -1 until it tells
    TPictureLoader *FLoader = nullptr;
    QString FPictureError;
    TPictureStamp FPictureStamp;   // the file as the picture was laid out from it
    bool FPreviewWarning = false;  // the last preview reduced the copy noticeably
    QString FReducedWarningText;   // the warning line's own (translated) text
    QString FSaveFolder;           // the folder of this run's save, stored with the settings
    QStringList FKeptSheetFiles;   // the sheet files a stopped save finished and kept
    double FCropX = 0.5;           // print size: the crop's centre in fractions of the picture,
    double FCropY = 0.5;           // kept for this run only
    int FUnitIndex = 1;            // the unit the custom size's fields were last shown in
};
