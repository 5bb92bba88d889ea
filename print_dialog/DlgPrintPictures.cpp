// The print dialog's list of pictures beside the preview: adding (the chooser, a drop from a
// file manager, another start's hand-over), removing and reordering pictures, each picture's
// copies and print size, and the preview, resolution and job state of a job of several pictures.
#include "print_dialog/DlgPrint.h"

#include "localization/IniLang.h"
#include "localization/JobErrors.h"
#include "localization/OrvoLocalization.h"
#include "layout/PrintSizes.h"
#include "print_dialog/PictureLoader.h"
#include "print_dialog/PicturesChooser.h"
#include "print_dialog/PreviewView.h"
#include "support/Logs.h"
#include "widgets/KdSpinEdit.h"
#include "widgets/MessageBox.h"
#include "widgets/ThemeColors.h"

#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QKeyEvent>
#include <QMimeData>
#include <QPushButton>
#include <QTimer>
#include <QUrl>

#include <algorithm>

namespace {

// Looks a key up in the VERSION300 section through ReadLangString and hands it the built-in text
// as its default; the messages below then fill that text's %1 and %2 with arg().
QString ListText(const char *Key, const char *Default)
{
    return ReadLangString(QStringLiteral("VERSION300"), QLatin1String(Key), QString::fromUtf8(Default));
}

// The local files among dropped or handed-over addresses.
QStringList LocalFiles(const QMimeData *Data)
{
    // Null data, or data that carries no URLs, gives an empty list, which callers take as nothing
    // to add; URLs that are not local files, and local URLs whose path is empty, are skipped.
    QStringList files;
    if (!Data || !Data->hasUrls())
        return files;
    for (const QUrl &url : Data->urls())
        if (url.isLocalFile() && !url.toLocalFile().isEmpty())
            files << url.toLocalFile();
    return files;
}

// Each row stores its picture's path under this role. TakeOrderFromRows finds a row's entry again
// by comparing it with the paths FPictures holds, so both must hold the same absolute path.
constexpr int PictureRole = Qt::UserRole;

// A row's picture: the preview copy reduced to the list's icon size, sharp on the screen.
QIcon Thumbnail(const QImage &Preview, int Side)
{
    // A null preview gives an empty icon instead of a scaled empty image.
    if (Preview.isNull())
        return QIcon();
    const qreal ratio = PreviewPixelRatio();
    // The image is scaled to Side times the pixel ratio and then tagged with that ratio, so the
    // icon fills Side logical pixels and uses every physical one. With Side 64 and ratio 2 the
    // pixmap is at most 128 × 128, and it keeps its aspect ratio.
    QPixmap icon = QPixmap::fromImage(Preview.scaled(QSize(Side, Side) * ratio, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    icon.setDevicePixelRatio(ratio);
    return QIcon(icon);
}

// The caption list's items: name, date, both, none.
constexpr int CaptionParts[] = {cpName, cpDate, cpName | cpDate, 0};

} // namespace

// The position of Parts in CaptionParts, so cpName | cpDate gives 2. A value that is not in the
// table falls back to 0, the name item.
int CaptionIndex(int Parts)
{
    const auto *at = std::find(std::begin(CaptionParts), std::end(CaptionParts), Parts);
    return at == std::end(CaptionParts) ? 0 : int(at - std::begin(CaptionParts));
}

QString CaptionWords(int Index)
{
    // Index is clamped into the table first, so -1 reads as the name item and 9 reads as the last
    // item, none.
    switch (CaptionParts[std::clamp(Index, 0, int(std::size(CaptionParts)) - 1)]) {
    case cpName: return QStringLiteral("name");
    case cpDate: return QStringLiteral("date");
    case cpName | cpDate: return QStringLiteral("name,date");
    default: return QStringLiteral("none");
    }
}

// Creates the list's loader and connects the list, its buttons and the per-picture controls. A
// second call would create another loader and repeat every connection.
void TFormPrint::SetUpPicturesList()
{
    FListLoader = new TPictureLoader(this);
    // Files from a file manager may be dropped anywhere on the window, the list included (whose
    // own drags only move its rows).
    setAcceptDrops(true);
    // Filtering both the viewport and the list lets PicturesListEvent see Delete presses and
    // outside drops, whichever of the two receives them.
    PicturesList->viewport()->installEventFilter(this);
    PicturesList->installEventFilter(this);
    // Nothing is selected yet, so there is nothing to remove.
    RemovePictureButton->setEnabled(false);
    // Ended carries the loader's ticket, and ListPictureEnded drops any ticket that is stale or
    // still running.
    connect(FListLoader, &TPictureLoader::Ended, this, [this](quint64 Ticket) { ListPictureEnded(Ticket); });
    connect(AddPicturesButton, &QPushButton::clicked, this, [this] { AddPicturesButtonClick(); });
    connect(RemovePictureButton, &QPushButton::clicked, this, [this] { RemovePictureButtonClick(); });
    connect(PicturesList, &QListWidget::itemSelectionChanged, this, [this] { PicturesListSelectionChange(); });
    // A drag inside the list moves its rows; the job takes their order once the move is done.
    connect(PicturesList->model(), &QAbstractItemModel::rowsMoved, this,
            [this] { QTimer::singleShot(0, this, [this] { TakeOrderFromRows(); }); });
    // The copies and print size controls belong to the pictures selected in the list. These run
    // after the controls' own handlers, which ask for the new preview.
    connect(CalendarsEdit, &TsKdDecimalSpinEdit::Change, this, [this] { StorePictureChoices(); });
    for (TsKdDecimalSpinEdit *field : {CopyWidthEdit, CopyHeightEdit})
        connect(field, &TsKdDecimalSpinEdit::Change, this, [this] { StorePictureChoices(); });
    for (QComboBox *box : {PrintSizeBox, CopyFitBox})
        connect(box, &QComboBox::activated, this, [this] { StorePictureChoices(); });
    // The mode decides which size controls apply, whether rows show copies and size, and how the
    // preview is laid out.
    connect(PicturesModeBox, &QComboBox::activated, this, [this] { PicturesModeChange(); });
    // The caption choice changes only the preview.
    connect(CaptionBox, &QComboBox::activated, this, [this] { RestartPreviewTimer(); });
    for (QSpinBox *edit : {ContactColumnsEdit, ContactRowsEdit})
        connect(edit, &QSpinBox::valueChanged, this, [this] {
            // Value changes made while the dialog fills its own controls must not restart the
            // preview; only edits by the user do.
            if (!UpdatingComponents)
                RestartPreviewTimer();
        });
}

TContactSheetChoice TFormPrint::ContactSheetFromControls() const
{
    TContactSheetChoice choice;
    // A default choice is returned unless the job has several pictures and the mode box is on its
    // second item, so a grid exists only in that case.
    if (!SeveralPictures() || PicturesModeBox->currentIndex() != 1)
        return choice;
    choice.Columns = ContactColumnsEdit->value();
    choice.Rows = ContactRowsEdit->value();
    // Clamped the same way as in CaptionWords, so an index out of range never reads past the
    // table.
    choice.Captions = CaptionParts[std::clamp(CaptionBox->currentIndex(), 0, int(std::size(CaptionParts)) - 1)];
    choice.PageText = CAPTION_CONTACT_SHEET_PAGE;
    return choice;
}

void TFormPrint::PicturesModeChange()
{
    UpdatePrintSizeControls();
    UpdatePictureRows();
    RestartPreviewTimer();
}

bool TFormPrint::SeveralPictures() const
{
    // Until the user changes the list, the job is the start's picture, laid out as always.
    return FListEdited && (PicturesLoading() || !(FPictures.Count() == 1 && FPictures.IndexOf(PathStr) == 0));
}

// Reads the copies, size and fit controls as they stand. Copies are at least 1 even when the field
// shows 0 or less. A size with zero or negative width or height becomes the first standard print
// size. Fit index 1 means Whole, and any other index means Crop.
TJobEntry TFormPrint::EntryFromControls(const QString &File) const
{
    TJobEntry entry;
    entry.Picture = File;
    entry.Copies = std::max(1, static_cast<int>(FieldValue(CalendarsEdit)));
    entry.Size = PrintSizeFromControls();
    if (entry.Size.Width <= 0 || entry.Size.Height <= 0)
        entry.Size = StandardPrintSizes().front();
    entry.Fit = CopyFitBox->currentIndex() == 1 ? TCopyFit::Whole : TCopyFit::Crop;
    return entry;
}

// Blank names are skipped. Paths are made absolute, and a path that is already in the job, already
// queued or loading now is skipped, so a file dropped twice is added once. If no new path is left,
// nothing changes.
void TFormPrint::AddPictures(const QStringList &Files)
{
    bool queued = false;
    for (const QString &file : Files) {
        if (file.trimmed().isEmpty())
            continue;
        const QString path = QFileInfo(file).absoluteFilePath();
        if (FPictures.IndexOf(path) >= 0 || FPicturesQueue.contains(path) || path == FListLoadFile)
            continue;
        FPicturesQueue << path;
        queued = true;
    }
    if (!queued)
        return;
    WriteLog(QStringLiteral("AddPictures - %1 queued").arg(FPicturesQueue.size()));
    // Before FListEdited flips, the start's entry takes the values shown now and keeps its stored
    // pixel size. After the flip, SeveralPictures can become true and the controls then belong to
    // the selected rows.
    if (!FListEdited) {
        // The start's picture becomes the first entry of the job with the copies and size shown.
        if (const int host = FPictures.IndexOf(PathStr); host >= 0)
            FPictures.Replace(host, EntryFromControls(PathStr), FPictures.Size(host));
        FListEdited = true;
    }
    // Several pictures are packages of print sizes: each picture its own copies and size.
    UpdatePrintSizeControls();
    // Starts a load only when the loader is idle; otherwise the queue drains as each load ends.
    LoadNextListPicture();
    UpdateJobState();
}

void TFormPrint::LoadNextListPicture()
{
    // One picture loads at a time. While FListLoading is set, queued paths wait for
    // ListPictureEnded to call here again.
    if (FListLoading || FPicturesQueue.isEmpty())
        return;
    // FListLoadFile holds the path being loaded, and AddPictures checks it so that path is not
    // queued again in the meantime.
    FListLoadFile = FPicturesQueue.takeFirst();
    FListLoading = true;
    FListLoader->Start(FListLoadFile, PreviewPixelRatio());
}

void TFormPrint::ListPictureEnded(quint64 Ticket)
{
    // Only the loader's latest ticket counts, and only once it has stopped running, so an older
    // load's result cannot be taken for the current file.
    if (Ticket != FListLoader->Ticket() || FListLoader->Running(Ticket))
        return;
    FListLoading = false;
    // A load that ends without delivering a result adds neither an entry nor a failure line, and
    // the queue moves on.
    if (FListLoader->Delivered(Ticket)) {
        const TPreviewPicture &picture = FListLoader->Result();
        // Read errors and pictures with zero width or height are collected with their native path,
        // so the user gets one message at the end instead of one box per file.
        if (picture.Error.Kind != TLoadErrorKind::None || picture.Width < 1 || picture.Height < 1) {
            FPicturesFailed << QDir::toNativeSeparators(FListLoadFile) + QStringLiteral(": ")
                                   + PictureErrorForUser(picture.Error);
        } else if (FPictures.Append(EntryFromControls(FListLoadFile), QSize(picture.Width, picture.Height))) {
            AddPictureRow(FPictures.Count() - 1, picture.Preview.Image());
        }
    }
    FListLoadFile.clear();
    // While paths remain queued, the list, the controls and the preview wait until the last load
    // ends.
    if (!FPicturesQueue.isEmpty()) {
        LoadNextListPicture();
        return;
    }
    // The last of them: the list, the controls, the preview and what can run follow.
    WriteLog(QStringLiteral("AddPictures - %1 in the job").arg(FPictures.Count()));
    // With rows present and none selected, the first row is made current so the controls have a
    // picture to show.
    if (PicturesList->selectedItems().isEmpty() && PicturesList->count() > 0)
        PicturesList->setCurrentRow(0);
    UpdatePictureRows();
    UpdatePrintSizeControls();
    RestartPreviewTimer();
    if (!FPicturesFailed.isEmpty()) {
        const QString text = ListText("MSG_PICTURES_NOT_ADDED", "Эти изображения не удалось прочитать, они не добавлены:")
                             + QStringLiteral("\r\n") + FPicturesFailed.join(QStringLiteral("\r\n"));
        // Cleared before the box is shown, so a later batch reports only its own failures.
        FPicturesFailed.clear();
        ShowMessageBox(text, MB_ICONEXCLAMATION);
    }
}

// Puts the start's picture, PathStr, into the job when its own load ends, which can be after
// pictures added alongside it have been read.
void TFormPrint::HostPictureLoaded(const TPreviewPicture &Picture)
{
    const int host = FPictures.IndexOf(PathStr);
    const bool readable = Picture.Error.Kind == TLoadErrorKind::None && Picture.Width > 0 && Picture.Height > 0;
    if (!readable) {
        // A start's picture that cannot be read is not part of the job.
        if (host >= 0) {
            // The entry and its row share an index, so both are removed together.
            FPictures.Remove(host);
            delete PicturesList->takeItem(host);
        }
    } else if (host >= 0) {
        // Read again (a hand-over): the same place in the list, the picture as it is now.
        FPictures.Replace(host, FPictures.Entry(host), QSize(Picture.Width, Picture.Height));
        PicturesList->item(host)->setIcon(Thumbnail(Picture.Preview.Image(), PicturesList->iconSize().width()));
    } else if (!FHostListed) {
        // First in the job, before the pictures added with it that were read sooner.
        FPictures.Append(EntryFromControls(PathStr), QSize(Picture.Width, Picture.Height));
        // Appended and then moved to index 0, and the row is inserted at 0 to match. FHostListed
        // makes sure this happens at most once, so a start's picture the user removed is not
        // brought back by a later read.
        FPictures.Move(FPictures.Count() - 1, 0);
        AddPictureRow(0, Picture.Preview.Image());
    }
    if (readable)
        FHostListed = true;
    if (PicturesList->selectedItems().isEmpty() && PicturesList->count() > 0) {
        // Signals are blocked so the selection handlers do not run and push this row's values into
        // the controls.
        const QSignalBlocker quiet(PicturesList);
        PicturesList->setCurrentRow(0);
    }
    UpdatePictureRows();
    // The count is logged only when no other picture is still queued or loading.
    if (FListEdited && FPicturesQueue.isEmpty() && !FListLoading)
        WriteLog(QStringLiteral("AddPictures - %1 in the job").arg(FPictures.Count()));
}

// Index must already be a valid entry in FPictures; the row is inserted at the same index so rows
// and entries stay parallel.
void TFormPrint::AddPictureRow(int Index, const QImage &Preview)
{
    auto *item = new QListWidgetItem;
    item->setData(PictureRole, FPictures.Entry(Index).Picture);
    item->setToolTip(QDir::toNativeSeparators(FPictures.Entry(Index).Picture));
    item->setIcon(Thumbnail(Preview, PicturesList->iconSize().width()));
    // Rows take no drop on themselves: a dragged row goes between two others.
    item->setFlags(item->flags() & ~Qt::ItemIsDropEnabled);
    PicturesList->insertItem(Index, item);
}

void TFormPrint::UpdatePictureRows()
{
    const bool several = SeveralPictures();
    // Only indices that both the list and FPictures have are written, so a difference in length
    // never reads past either.
    for (int i = 0; i < PicturesList->count() && i < FPictures.Count(); ++i) {
        const TJobEntry &e = FPictures.Entry(i);
        QString text = QFileInfo(e.Picture).fileName();
        // Copies and print size become a second line only with several pictures outside the second
        // mode; an entry with 3 copies gets "3 × " followed by its size text.
        if (several && PicturesModeBox->currentIndex() != 1)
            text += QStringLiteral("\n%1 × %2").arg(e.Copies).arg(PrintSizeText(e.Size));
        PicturesList->item(i)->setText(text);
    }
    RemovePictureButton->setEnabled(!PicturesList->selectedItems().isEmpty());
}

void TFormPrint::TakeOrderFromRows()
{
    // The rows as the drag left them, each found by its picture.
    bool moved = false;
    // Rows are walked from the top, and each row's entry is moved to that row's index. Rows above
    // are already in place, so each move only shifts entries that come later. A row whose path is
    // not found is left alone.
    for (int row = 0; row < PicturesList->count(); ++row) {
        const int at = FPictures.IndexOf(PicturesList->item(row)->data(PictureRole).toString());
        if (at >= 0 && at != row)
            moved = FPictures.Move(at, row) || moved;
    }
    // A drag that leaves every row where it was refreshes nothing.
    if (!moved)
        return;
    FListEdited = true;
    UpdatePictureRows();
    UpdatePrintSizeControls();
    RestartPreviewTimer();
}

void TFormPrint::AddPicturesButtonClick()
{
    // An empty choice adds nothing.
    const QStringList files = ChoosePictures(this);
    if (!files.isEmpty())
        AddPictures(files);
}

void TFormPrint::RemovePictureButtonClick()
{
    QList<int> rows;
    for (const QListWidgetItem *item : PicturesList->selectedItems())
        rows << PicturesList->row(item);
    if (rows.isEmpty())
        return;
    // Removing from the highest row down keeps the indices still to be removed valid. With rows 1
    // and 3 selected, removing 3 first leaves row 1 on the same picture.
    std::sort(rows.begin(), rows.end(), std::greater<int>());
    {
        // Signals stay blocked through every removal, and the selection handler then runs once
        // after the block ends.
        const QSignalBlocker quiet(PicturesList);
        for (int row : rows) {
            FPictures.Remove(row);
            delete PicturesList->takeItem(row);
        }
        if (PicturesList->count() > 0)
            PicturesList->setCurrentRow(std::min(rows.back(), PicturesList->count() - 1));
    }
    FListEdited = true;
    PicturesListSelectionChange();
    UpdatePictureRows();
    UpdatePrintSizeControls();
    RestartPreviewTimer();
}

void TFormPrint::PicturesListSelectionChange()
{
    RemovePictureButton->setEnabled(!PicturesList->selectedItems().isEmpty());
    ShowSelectedPictureChoices();
}

void TFormPrint::ShowSelectedPictureChoices()
{
    // The controls follow the selected row only when the job has several pictures.
    if (!SeveralPictures())
        return;
    const int row = PicturesList->currentRow();
    // There must be a current row that is inside the job and also selected; otherwise the controls
    // keep what they show.
    if (row < 0 || row >= FPictures.Count() || !PicturesList->item(row)->isSelected())
        return;
    const TJobEntry &e = FPictures.Entry(row);
    // The flag is saved and restored rather than simply cleared, so a call made while the dialog
    // is already filling its controls leaves it set. While it is set, StorePictureChoices does not
    // write these same values back.
    const bool wasUpdating = UpdatingComponents;
    UpdatingComponents = true;
    CalendarsEdit->SetValue(e.Copies);
    SetPrintSizeControls(e.Size);
    CopyFitBox->setCurrentIndex(e.Fit == TCopyFit::Whole ? 1 : 0);
    UpdatingComponents = wasUpdating;
}

void TFormPrint::StorePictureChoices()
{
    // With several rows selected, one edit gives every selected entry the same copies, size and
    // fit.
    if (UpdatingComponents || !SeveralPictures())
        return;
    // The empty picture name is unused; only copies, size and fit are taken from the result.
    const TJobEntry shown = EntryFromControls(QString());
    for (const QListWidgetItem *item : PicturesList->selectedItems()) {
        TJobEntry &e = FPictures.Entry(PicturesList->row(item));
        e.Copies = shown.Copies;
        e.Size = shown.Size;
        e.Fit = shown.Fit;
    }
    UpdatePictureRows();
    UpdateCopyResolution();
    UpdateJobState();
}

bool TFormPrint::DropPictures(const QMimeData *Data)
{
    // Returns true whenever local files were present, even if AddPictures then skips every one of
    // them as already in the job.
    const QStringList files = LocalFiles(Data);
    if (files.isEmpty())
        return false;
    AddPictures(files);
    return true;
}

void TFormPrint::dragEnterEvent(QDragEnterEvent *Event)
{
    // The window takes a drag only when it carries local files and no job is running.
    if (!LocalFiles(Event->mimeData()).isEmpty() && !FJobRunning)
        Event->acceptProposedAction();
}

void TFormPrint::dropEvent(QDropEvent *Event)
{
    if (!FJobRunning && DropPictures(Event->mimeData()))
        Event->acceptProposedAction();
}

bool TFormPrint::PicturesListEvent(QObject *Watched, QEvent *Event)
{
    // Delete on the list removes the selected rows and is consumed so the list does not handle the
    // key itself.
    if (Watched == PicturesList && Event->type() == QEvent::KeyPress
        && static_cast<QKeyEvent *>(Event)->key() == Qt::Key_Delete) {
        RemovePictureButtonClick();
        return true;
    }
    // Files from outside dropped on the list are added; the list's own rows only move. Drag
    // events reach the list or its viewport, whichever takes drops.
    if (Watched != PicturesList->viewport() && Watched != PicturesList)
        return false;
    switch (Event->type()) {
    case QEvent::DragEnter:
    case QEvent::DragMove: {
        auto *drag = static_cast<QDragMoveEvent *>(Event);
        // The list's own row drags, and drags carrying no local file, are left to the list's
        // default handling.
        if (drag->source() == PicturesList || LocalFiles(drag->mimeData()).isEmpty())
            return false;
        // Reporting a copy tells the source that the files were copied, not moved.
        drag->setDropAction(Qt::CopyAction);
        drag->accept();
        return true;
    }
    case QEvent::Drop: {
        auto *drop = static_cast<QDropEvent *>(Event);
        // A running job, or a drop with no local file, is passed on unhandled.
        if (drop->source() == PicturesList || FJobRunning || !DropPictures(drop->mimeData()))
            return false;
        drop->setDropAction(Qt::CopyAction);
        drop->accept();
        return true;
    }
    default:
        return false;
    }
}

TEntriesPlan TFormPrint::EntriesPlanFromControls() const
{
    TJobRequest request = JobRequestFromControls();
    request.Output = TJobOutput::File;
    // The sheets are the job's: no picture's placement or copies decide them (as the job does).
    request.Placement = TPlacement::TopLeft;
    request.Copies = 1;
    // Covers every entry with its stored pixel size, together with the contact-sheet choice the
    // request carries.
    return PlanEntrySheets(MakeLayoutSettings(request, 1, 1), FPictures.Entries(), FPictures.Sizes(),
                           request.ContactSheet);
}

// Draws the multi-picture preview into Pages in this call. The progress panel is raised and the
// image panel repainted first so the panel shows during the work, and EndPreviewLayout then
// completes the step.
void TFormPrint::DrawEntriesPreview()
{
    FLayoutRunning = true;
    ProgressPanel->raise();
    ProgressPanel->show();
    ImagePanel->repaint();

    const TEntriesPlan plan = EntriesPlanFromControls();
    // An empty job reports no problem. Otherwise the problem of an undrawable plan is kept for
    // UpdateEntriesJobState to show.
    FEntriesProblem = FPictures.Empty() || plan.Drawable ? QString() : plan.Problem;
    if (plan.Drawable) {
        // The sheets as the save lays them out, scaled to the screen's width and drawn the same
        // way (each picture decoded at the size its cells there need).
        TJobRequest request = JobRequestFromControls();
        request.Output = TJobOutput::Preview;
        TLayoutSettings settings = MakeLayoutSettings(request, 1, 1);
        settings.Mode = dpPreview;
        // The preview is drawn with no printer profile, unlike the request it is built from.
        settings.PrinterProfile = {};
        TPreviewSink sink(Pages);
        const TDrawEntriesResult result = RunDrawEntries(ScaleEntriesPlan(plan, PreviewScreenWidth()), settings,
                                                         FPictures.Entries(), sink, PreviewLayoutCallbacks());
        // On failure no pages are kept, and the error names the picture's native path when the
        // result gives one.
        if (!result.Ok) {
            Pages.clear();
            FEntriesProblem = result.Picture.isEmpty()
                                  ? result.Error
                                  : QDir::toNativeSeparators(result.Picture) + QStringLiteral(": ") + result.Error;
        }
    } else {
        Pages.clear();
    }
    EndPreviewLayout(false);
}

void TFormPrint::UpdateEntriesCopyResolution(const TEntriesPlan &Plan)
{
    // The picture that prints least sharply is the one named.
    const std::vector<double> ppi = EntryResolutions(Plan, FPictures.Sizes());
    // Keeps the smallest positive resolution and ignores zero or negative values. Values of 300, 0
    // and 180 pick 180 from the third entry.
    int lowest = -1;
    for (size_t i = 0; i < ppi.size(); ++i)
        if (ppi[i] > 0 && (lowest < 0 || ppi[i] < ppi[size_t(lowest)]))
            lowest = int(i);
    FCopyResolution = lowest >= 0 ? ppi[size_t(lowest)] : 0;
    FCopyResolutionPicture = lowest >= 0 ? FPictures.Entry(lowest).Picture : QString();
    // With no positive resolution, the label is emptied and the stored resolution is 0.
    if (lowest < 0) {
        CopyResolutionLabel->clear();
        CopyResolutionLabel->setStyleSheet(QString());
        return;
    }
    const QString name = QFileInfo(FCopyResolutionPicture).fileName();
    const QString value = QString::number(qRound(FCopyResolution));
    // Below LowCopyResolution the text is bold in the warning colour; the other branches reset the
    // stylesheet to drop that style.
    if (FCopyResolution < LowCopyResolution) {
        CopyResolutionLabel->setText(
            ListText("COPY_RESOLUTION_OF_LOW", "%1: %2 ppi — мало для чёткой печати").arg(name, value));
        const QColor red = WarningTextColor(palette());
        CopyResolutionLabel->setStyleSheet(QStringLiteral("color: rgb(%1, %2, %3); font-weight: bold;")
                                               .arg(red.red())
                                               .arg(red.green())
                                               .arg(red.blue()));
    } else {
        // arg fills %1 with the name and %2 with the value, whichever order they appear in the
        // text.
        CopyResolutionLabel->setText(ListText("COPY_RESOLUTION_OF", "Наименьшее разрешение: %2 ppi (%1)").arg(name, value));
        CopyResolutionLabel->setStyleSheet(QString());
    }
}

void TFormPrint::UpdateEntriesJobState()
{
    const TEntriesPlan plan = EntriesPlanFromControls();
    const auto named = [this](int Entry) { return QFileInfo(FPictures.Entry(Entry).Picture).fileName(); };
    // As for one picture: what stops the job first, then what spoils it.
    QString warning;
    if (!FPictures.Empty() && !plan.Drawable) {
        // The first check names a single picture whose print size does not fit. Next comes a grid
        // that fits no sheet while the sheet itself is drawable, and last a general lack of room.
        if (plan.ProblemEntry >= 0)
            warning = ListText("MSG_PICTURE_SIZE_TOO_LARGE",
                               "Размер отпечатка изображения %1 больше области печати: выберите размер меньше, "
                               "поля меньше или бумагу больше.")
                          .arg(named(plan.ProblemEntry));
        else if (plan.Contact.Active() && plan.Sheet.Drawable)
            warning = ListText("MSG_CONTACT_GRID_NO_ROOM",
                               "Сетка %1 × %2 изображений с подписями не помещается на бумагу: уменьшите число "
                               "столбцов или строк, поля или выберите бумагу больше.")
                          .arg(plan.Contact.Columns)
                          .arg(plan.Contact.Rows);
        else
            warning = ListText("MSG_PICTURES_NO_ROOM", "Изображения не помещаются на бумагу: уменьшите поля или "
                                                       "выберите бумагу больше.");
    } else if (!FEntriesProblem.isEmpty()) {
        warning = FEntriesProblem;
    } else if (!FPictures.Empty() && plan.Sheet.MarkerStyle != TMarkerStyle::None) {
        // Crop marks drawn over another copy, or lost by the paper or the printer; the picture is
        // named when they are its alone.
        const TEntryMarksOver over = EntryMarksOverCopies(plan);
        TPrinterMargins strips;
        // When PrinterStrips gives no margins, a default TEntryMarksCut is used instead of
        // checking the strips.
        const TEntryMarksCut cut = PrinterStrips(&strips) ? EntryMarksCutOff(plan, strips) : TEntryMarksCut{};
        const auto marks = [&](int Entry, const char *OneKey, const char *One, const char *AllKey, const char *All) {
            // Entry >= 0 names that one picture; otherwise the text speaks of all the pictures.
            return Entry >= 0 ? ListText(OneKey, One).arg(named(Entry)) : ListText(AllKey, All);
        };
        // Overlap is checked first, then marks off the paper, then marks in the printer's strips;
        // only the first of these that applies is shown.
        if (over.Any)
            warning = marks(over.Entry, "MSG_PICTURE_MARKS_OVER_COPY",
                            "Маркеры обрезки изображения %1 заходят на другую копию: увеличьте отступы между копиями.",
                            "MSG_MARKS_OVER_COPIES",
                            "Маркеры обрезки заходят на другие копии: увеличьте отступы между копиями.");
        else if (cut.Cut == TMarkersCut::OffPaper)
            warning = marks(cut.Entry, "MSG_PICTURE_MARKS_OFF_PAPER",
                            "Маркеры обрезки изображения %1 выходят за край бумаги и не будут напечатаны: увеличьте "
                            "поля.",
                            "MSG_MARKS_OFF_PAPER",
                            "Маркеры обрезки выходят за край бумаги и не будут напечатаны: увеличьте поля.");
        else if (cut.Cut == TMarkersCut::InStrips)
            warning = marks(cut.Entry, "MSG_PICTURE_MARKS_IN_STRIP",
                            "Маркеры обрезки изображения %1 попадают на непечатаемые края принтера и будут обрезаны: "
                            "увеличьте поля.",
                            "MSG_MARKS_IN_STRIP",
                            "Маркеры обрезки попадают на непечатаемые края принтера и будут обрезаны: увеличьте поля.");
    }
    // When there is no warning, the panel still receives FReducedWarningText but is hidden.
    WarningPanel->setText(warning.isEmpty() ? FReducedWarningText : warning);
    WarningPanel->setVisible(!warning.isEmpty());
    // With several pictures the job fixes the placement, matching the TopLeft set in
    // EntriesPlanFromControls, so the position box stays off.
    PositionBox->setEnabled(false);
    // Saving needs every picture loaded, a job that is not empty and a drawable plan; printing
    // also needs a printer chosen in the box.
    const bool canRun = !PicturesLoading() && !FPictures.Empty() && plan.Drawable;
    SaveAsButton->setEnabled(canRun);
    PrintButton->setEnabled(canRun && PrintersBox->currentIndex() >= 0);
}
