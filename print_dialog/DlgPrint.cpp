// The print dialog: creation and closing, loading the picture, the printer, keyboard access,
// and the one place where the form's controls and the timers are wired to their handlers.
// The preview and the page navigator are in DlgPrintPreview.cpp, the format list and saved
// settings in DlgPrintSettings.cpp, print and save in DlgPrintJob.cpp.
#include "print_dialog/DlgPrint.h"

#include "imaging/OrvoImageUtils.h"
#include "imaging/SheetWriters.h"
#include "localization/IniLang.h"
#include "localization/JobErrors.h"
#include "localization/OrvoLocalization.h"
#include "platform/ProductIdentity.h"
#include "print_dialog/ListDelegates.h"
#include "print_dialog/Mnemonics.h"
#include "print_dialog/PictureLoader.h"
#include "layout/PictureStamp.h"
#include "print_dialog/PreviewView.h"
#include "print_dialog/PrinterPropertiesDialog.h"
#include "print_dialog/SaveFileChooser.h"
#include "printing/JobSink.h"
#include "printing/Printers.h"
#include "support/Logs.h"
#include "support/OrvoAppDataUtils.h"
#include "widgets/DlgProgress.h"
#include "widgets/KdSpinEdit.h"
#include "widgets/MessageBox.h"
#include "widgets/ThemeColors.h"
#include "widgets/TranslateForm.h"

#include <QApplication>
#include <QEvent>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QGridLayout>
#include <QKeyEvent>
#include <QRegularExpressionValidator>
#include <QScrollBar>
#include <QScreen>
#include <QShortcut>
#include <QTimer>

#include <cmath>

TAppDataManager *AppDataManager = nullptr;

void DlgPrintInitialization()
{
    WriteLog(QStringLiteral("DlgPrint - initS"));
    AppDataManager = new TAppDataManager(ProductName);
    WriteLog(QStringLiteral("DlgPrint - initE"));
}

void DlgPrintFinalization()
{
    WriteLog(QStringLiteral("DlgPrint - finS"));
    delete AppDataManager;
    AppDataManager = nullptr;
    WriteLog(QStringLiteral("DlgPrint - finE"));
}

namespace {

// The window as designed: a client area of 954 pixels wide; the smallest window is 928 × 677
// with its frame, which leaves about 922 × 648 inside a usual frame and title bar.
constexpr int DesignWidth = 954;
constexpr QSize MinimumClient(922, 648);
// The lowest work area that shows the window at its designed size.
constexpr int MinimumWorkAreaHeight = 677;
// Vertical gaps in the settings column of the scaled-down window.
constexpr int CompactGap = 4;
// Room left for the title bar and frame a desktop adds: a window of the work area's height less
// this fits with them (the settings column scrolls when the window is lower than it).
constexpr int TitleBarAllowance = 40;

// The text that asks for the picture to be deleted when the dialog goes.
const QString &DeleteRequestWord()
{
    static const QString word = QStringLiteral("OrvoPrintDel");
    return word;
}

} // namespace

TFormPrint::TFormPrint(QWidget *Owner, const QStringList &Arguments)
    : QDialog(Owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint)
{
    setupUi(this);
    SetUpControls();
    ConnectEvents();
    FormCreate(Arguments);
}

TFormPrint::~TFormPrint()
{
    // The picture file goes with the dialog when the host asked for it, whatever the run did.
    Pages.clear();
    Image32->SetBitmap(QImage());
    // The format list refers to the formats; empty it before they go.
    FormatsBox->clear();
    PageFormatsManager.reset();
    OrigIMG = TBitmap32();
    PrewIMG = TBitmap32();
    if (Param2.contains(DeleteRequestWord()))
        QFile::remove(PathStr);
}

namespace {

// The warning's red, legible on the window colour of a light or a dark palette.
void ColourWarning(QLabel *Warning, const QPalette &Palette)
{
    QPalette colours = Warning->palette();
    colours.setColor(QPalette::WindowText, WarningTextColor(Palette));
    Warning->setPalette(colours);
}

} // namespace

QStringList TFormPrint::CommandLineArguments()
{
    return QCoreApplication::arguments().mid(1);
}

void TFormPrint::SetUpControls()
{
    // The settings column scrolls where the window is lower than the column: on the lowest work
    // areas (540 window pixels at 200 %), and with the print size's controls shown.
    SettingsScroll = new QScrollArea(this);
    SettingsScroll->setObjectName(QStringLiteral("SettingsScroll"));
    SettingsScroll->setFrameShape(QFrame::NoFrame);
    SettingsScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    SettingsScroll->setWidgetResizable(true);
    delete TopLayout->replaceWidget(SettingsPanel, SettingsScroll);
    SettingsScroll->setWidget(SettingsPanel);

    // The preview shows, it takes no input, on the workspace colour.
    PreviewPanel->setBackgroundRole(QPalette::Dark);
    PreviewPanel->setAttribute(Qt::WA_TransparentForMouseEvents);
    // The preview keeps its size whether the warning shows or not.
    QSizePolicy keep = WarningPanel->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    WarningPanel->setSizePolicy(keep);
    WarningPanel->hide();
    ColourWarning(WarningPanel, palette());

    PageNumberEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), PageNumberEdit));
    // The wait panel floats over the preview while a layout runs (ImagePanelResize places it).
    ProgressImage->setPixmap(PrinterPicture(48));
    ProgressPanel->adjustSize();
    ProgressPanel->hide();

    // The owner-drawn lists: their rows and closed boxes draw a picture and the text.
    // The pictures are made at the size the rows show them, one pixel clear above and below.
    const int pictureSide = TPictureListDelegate::ItemHeight - 2;
    const QPixmap printerPicture = PrinterPicture(pictureSide);
    PrintersBox->setItemDelegate(new TPictureListDelegate(printerPicture, PrintersBox));
    PrintersBox->setMinimumHeight(TPictureListDelegate::ItemHeight + 4);
    PrintersBox->DrawItem = [this, printerPicture](QPainter *P, const QRect &R, int Index, bool Selected) {
        DrawPictureRow(P, R, printerPicture, PrintersBox->itemText(Index), Selected, PrintersBox->palette(),
                       PrintersBox->font());
    };
    const QPixmap formatPicture = PageFormatPicture(pictureSide);
    FormatsBox->setItemDelegate(new TPictureListDelegate(formatPicture, FormatsBox));
    FormatsBox->setMinimumHeight(TPictureListDelegate::ItemHeight + 4);
    FormatsBox->DrawItem = [this, formatPicture](QPainter *P, const QRect &R, int Index, bool Selected) {
        DrawPictureRow(P, R, formatPicture, FormatsBox->itemText(Index), Selected, FormatsBox->palette(),
                       FormatsBox->font());
    };
    PositionBox->setItemDelegate(new TPlacementListDelegate(PositionBox));
    PositionBox->setMinimumHeight(PlacementMiniSize.height() + 10);
    PositionBox->DrawItem = [this](QPainter *P, const QRect &R, int Index, bool Selected) {
        DrawPlacementRow(P, R, Index, PositionBox->itemText(Index), Selected, PositionBox->palette(),
                         PositionBox->font());
    };

    // Pictures are drawn in code, so every size is crisp.
    SaveAsButton->setIcon(QIcon(SavePicture(24)));
    PrintButton->setIcon(QIcon(PrinterPicture(24)));
    SavePDFItem->setIcon(QIcon(FileTypePicture(0, 32)));
    SaveTIFFItem->setIcon(QIcon(FileTypePicture(1, 32)));
    SavePNGItem->setIcon(QIcon(FileTypePicture(2, 32)));
    SaveJPGItem1->setIcon(QIcon(FileTypePicture(3, 32)));

    SaveDialog = new TSaveDialog(this);
    TimerStart = new QTimer(this);
    TimerStart->setObjectName(QStringLiteral("TimerStart"));
    TimerStart->setInterval(1000);
    UpdatePreviewTimer = new QTimer(this);
    UpdatePreviewTimer->setObjectName(QStringLiteral("UpdatePreviewTimer"));
    UpdatePreviewTimer->setInterval(1500);
    FLoader = new TPictureLoader(this);
}

void TFormPrint::ConnectEvents()
{
    // Lists report only the user's choices (activated), as code that selects an item must not
    // count as an edit; the number fields report every change of their value.
    connect(TimerStart, &QTimer::timeout, this, [this] { TimerStartTimer(); });
    connect(UpdatePreviewTimer, &QTimer::timeout, this, [this] { UpdatePreviewTimerTimer(); });
    connect(FLoader, &TPictureLoader::Progress, this, [this](int Percent) {
        FLoadPercent = Percent;
        UpdatePreviewMessage();
    });
    ImagePanel->installEventFilter(this);   // ImagePanelResize
    PageNumberEdit->installEventFilter(this); // PageNumberEditKeyDown, PageNumberEditExit

    connect(PrintersBox, &QComboBox::activated, this, [this] { PrintersBoxChange(PrintersBox); });
    connect(OrientationBox, &QComboBox::activated, this, [this] { PrintersBoxChange(OrientationBox); });
    connect(PrinterSettingsButton, &QPushButton::clicked, this, [this] { PrinterSettingsButtonClick(); });

    connect(BackPageButton, &QToolButton::clicked, this, [this] { BackPageButtonClick(); });
    connect(NextPageButton, &QToolButton::clicked, this, [this] { NextPageButtonClick(); });
    // The navigator from the keyboard, since its buttons take no focus.
    auto *pageUp = new QShortcut(QKeySequence(Qt::Key_PageUp), this);
    connect(pageUp, &QShortcut::activated, this, [this] {
        if (BackPageButton->isEnabled())
            BackPageButtonClick();
    });
    auto *pageDown = new QShortcut(QKeySequence(Qt::Key_PageDown), this);
    connect(pageDown, &QShortcut::activated, this, [this] {
        if (NextPageButton->isEnabled())
            NextPageButtonClick();
    });

    connect(PrintButton, &QPushButton::clicked, this, [this] { PrintButtonClick(); });
    // The button carries its menu, which opens as the button goes down (mouse press, Space or its
    // mnemonic), not on the click that follows the release: a Wayland compositor grants a popup
    // only for the latest input event, and after the key's release the menu was refused unseen.
    SaveAsButton->setMenu(SaveAsPopupMenu);
    connect(SaveAsPopupMenu, &QMenu::triggered, this, [this](QAction *Item) { SavePDFItemClick(Item); });
    SaveDialog->OnTypeChange = [this] { SaveDialogTypeChange(); };
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });

    connect(FormatsBox, &QComboBox::activated, this, [this] { FormatsBoxChange(FormatsBox); });
    connect(MarkersBox, &QComboBox::activated, this, [this] { FormatsBoxChange(MarkersBox); });
    for (QCheckBox *box : {SoftProofBox, PaperWhiteBox, GamutWarningBox})
        connect(box, &QCheckBox::toggled, this, [this] {
            UpdateSoftProof();
            PageNumberEditChange();
        });
    connect(DpiBox, &QComboBox::activated, this, [this] { FormatsBoxChange(DpiBox); });
    connect(FieldOffset, &TsKdDecimalSpinEdit::Change, this, [this] { FormatsBoxChange(FieldOffset); });
    connect(CalendarsEdit, &TsKdDecimalSpinEdit::Change, this, [this] { FormatsBoxChange(CalendarsEdit); });
    for (TsKdDecimalSpinEdit *field : {FieldLeft, FieldTop, FieldRight, FieldBottom})
        connect(field, &TsKdDecimalSpinEdit::Change, this, [this, field] { FieldLeftChange(field); });
    connect(PositionBox, &QComboBox::activated, this, [this] {
        UpdatePrintSizeControls();
        PositionBoxChange(PositionBox);
    });
    connect(PrintSizeBox, &QComboBox::activated, this, [this] { PrintSizeBoxChange(); });
    for (TsKdDecimalSpinEdit *field : {CopyWidthEdit, CopyHeightEdit})
        connect(field, &TsKdDecimalSpinEdit::Change, this, [this] { CopySizeEditChange(); });
    connect(CopyUnitBox, &QComboBox::activated, this, [this] { CopyUnitBoxChange(); });
    connect(CopyFitBox, &QComboBox::activated, this, [this] { FieldLeftChange(CopyFitBox); });
    connect(CropCentreButton, &QPushButton::clicked, this, [this] { CropCentreButtonClick(); });
    connect(Image32, &TPreviewView::Dragged, this, [this](QPointF From, QPointF To) { PreviewDragged(From, To); });
    connect(Image32, &TPreviewView::Pressed, this, [this](QPointF At) { PreviewPressed(At); });
    connect(ButtonFormatsEditor, &QPushButton::clicked, this, [this] { ButtonFormatsEditorClick(); });
    SetUpPicturesList();
}

bool TFormPrint::eventFilter(QObject *Watched, QEvent *Event)
{
    if (PicturesListEvent(Watched, Event))
        return true;
    if (Watched == ImagePanel && Event->type() == QEvent::Resize)
        ImagePanelResize();
    if (Watched == PageNumberEdit) {
        if (Event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(Event);
            if (PageNumberEditKeyDown(key->key()))
                return true;
        } else if (Event->type() == QEvent::FocusOut) {
            PageNumberEditExit();
        }
    }
    return QDialog::eventFilter(Watched, Event);
}

void TFormPrint::FormCreate(const QStringList &Arguments)
{
    // 1-2. A work area lower than the window: everything at 9/11 of its size, fonts included.
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const int workHeight = screen ? screen->availableGeometry().height() : MinimumWorkAreaHeight;
    QSize minimum = MinimumClient;
    int width = DesignWidth;
    if (workHeight < MinimumWorkAreaHeight) {
        FCompact = true;
        auto scaled = [](QFont Font) {
            if (Font.pixelSize() > 0)
                Font.setPixelSize(qMax(1, int(std::nearbyint(Font.pixelSize() * 9.0 / 11.0))));
            else
                Font.setPointSizeF(Font.pointSizeF() * 9.0 / 11.0);
            return Font;
        };
        setFont(scaled(font()));
        WarningPanel->setFont(scaled(WarningPanel->font()));
        QFont bold = PrintButton->font();
        bold.setPointSizeF(font().pointSizeF() > 0 ? font().pointSizeF() : bold.pointSizeF());
        PrintButton->setFont(bold);
        minimum = QSize(minimum.width() * 9 / 11, minimum.height() * 9 / 11);
        width = width * 9 / 11;
        SettingsPanel->setFixedWidth(319 * 9 / 11 + 20);
        PicturesPanel->setFixedWidth(PicturesPanel->minimumWidth() * 9 / 11);
        // The gaps between and inside the groups are the style's, not the font's: at their full
        // size the column would need more height than the scaled window has, and the layout
        // would squeeze the fields and lists flat. They shrink with the rest.
        for (QLayout *l : SettingsPanel->findChildren<QLayout *>()) {
            auto *box = qobject_cast<QBoxLayout *>(l);
            if (auto *grid = qobject_cast<QGridLayout *>(l))
                grid->setVerticalSpacing(qMin(grid->verticalSpacing(), CompactGap));
            else if (box && (box->direction() == QBoxLayout::TopToBottom || box->direction() == QBoxLayout::BottomToTop))
                box->setSpacing(qMin(box->spacing(), CompactGap));
            const QMargins m = l->contentsMargins();
            l->setContentsMargins(m.left(), qMin(m.top(), CompactGap), m.right(), qMin(m.bottom(), CompactGap));
        }
    }
    // The title bar must fit on the work area too.
    minimum.setHeight(qMax(1, qMin(minimum.height(), workHeight - TitleBarAllowance)));
    setMinimumSize(minimum);
    // The list of pictures beside the preview widens the window where the work area allows it.
    const int workWidth = screen ? screen->availableGeometry().width() : width;
    width = qMax(width, qMin(width + PicturesPanel->minimumWidth(), workWidth - TitleBarAllowance));
    resize(width, minimum.height());

    // 3. Translation: the window's own section, then the later additions.
    TranslateForm(this);
    TranslateForm(this, QStringLiteral("VERSION300"));
    FReducedWarningText = WarningPanel->text();
    // 4.
    PositionBox->setCurrentIndex(2);
    FillPrintSizeBox();
    UpdatePrintSizeControls();
    // 5. The program's title in the task bar is the window's own caption (set below); Qt's
    // application display name is left alone, as Qt would append it to every window title.
    // 6.
    SaveDialog->Filter = SheetFormatsFilter(InterfaceText);
    // 7. The caption by which a second start finds this window.
    setWindowTitle(CAPTION_WND_SEARCH_FOR_CLOSE);
    AssignKeyboardAccess();
    FitSettingsColumn();
    // 8-9.
    UpdatingComponents = false;
    PageFormatsManager = std::make_unique<TPageFormatsManager>();
    LoadFormats();
    // 10-12.
    ReadCommandLine(Arguments);
    if (PathStr.trimmed().isEmpty()) {
        FShouldQuit = true;
        return;
    }
    // 13.
    ProgressForm = new TProgressForm(this);
    ProgressForm->hide();
    // Until the picture has loaded, the controls show what is known: the printers there are, and
    // that the picture is on its way.
    FillPrintersBox();
    PrinterSettingsButton->setEnabled(PrintersBox->currentIndex() >= 0);
    FCreated = true;
    UpdateJobState();
    if (!FStartPictures.isEmpty())
        AddPictures(FStartPictures);
}

void TFormPrint::ReadCommandLine(const QStringList &Arguments)
{
    // "--open F1 F2 ...": the first picture is laid out as a host's, the others are added to it.
    if (Arguments.value(0) == QLatin1String("--open")) {
        PathStr = Arguments.value(1);
        FStartPictures = Arguments.mid(2);
        return;
    }
    PathStr = Arguments.value(0);
    Param2 = Arguments.value(1);
    const QString product = Arguments.value(2);
    if (!product.trimmed().isEmpty())
        ProductName = product;
}

void TFormPrint::AssignKeyboardAccess()
{
    // The labels' buddies are in the form: a label's mnemonic moves the focus to its control.
    // Mnemonics for every captioned control; the bottom buttons first, as they matter most.
    const QList<QPushButton *> buttons = {PrintButton, CancelButton, SaveAsButton, PrinterSettingsButton,
                                          ButtonFormatsEditor};
    const QList<QGroupBox *> groups = {GroupBoxPrinter, GroupBoxPage, GroupBoxPosition};
    const QList<QLabel *> labels = {LabelDpi, LabelOrientation, LabelCopies, LabelMarkers, LabelTop,
                                    LabelBottom,      LabelLeft,   LabelRight,  LabelOffset};
    QStringList captions;
    for (QPushButton *b : buttons)
        captions << b->text();
    for (QGroupBox *g : groups)
        captions << g->title();
    for (QLabel *l : labels)
        captions << l->text();
    const QStringList marked = WithMnemonics(captions);
    qsizetype next = 0;
    for (QPushButton *b : buttons)
        b->setText(marked.at(next++));
    for (QGroupBox *g : groups)
        g->setTitle(marked.at(next++));
    for (QLabel *l : labels)
        l->setText(marked.at(next++));
    // The list's captions take the letters the others leave, so those keep theirs (Alt+S saves
    // in every language); where none is left a caption goes without.
    QStringList withList = marked;
    withList << AddPicturesButton->text() << RemovePictureButton->text() << PicturesLabel->text()
             << LabelContactGrid->text() << LabelCaption->text();
    withList = WithMnemonics(withList);
    AddPicturesButton->setText(withList.at(next++));
    RemovePictureButton->setText(withList.at(next++));
    PicturesLabel->setText(withList.at(next++));
    LabelContactGrid->setText(withList.at(next++));
    LabelCaption->setText(withList.at(next++));
    PicturesList->setAccessibleName(WithoutMnemonic(PicturesLabel->text()));
    PicturesModeBox->setAccessibleName(WithoutMnemonic(PicturesLabel->text()));
    ContactColumnsEdit->setAccessibleName(WithoutMnemonic(LabelContactGrid->text()));
    ContactRowsEdit->setAccessibleName(WithoutMnemonic(LabelContactGrid->text()));
    CaptionBox->setAccessibleName(WithoutMnemonic(LabelCaption->text()));

    // Accessible names from the captions that tell what each control holds.
    PrintersBox->setAccessibleName(WithoutMnemonic(GroupBoxPrinter->title()));
    FormatsBox->setAccessibleName(WithoutMnemonic(GroupBoxPage->title()));
    PositionBox->setAccessibleName(WithoutMnemonic(GroupBoxPosition->title()));
    const std::pair<QLabel *, QWidget *> named[] = {
        {LabelDpi, DpiBox},         {LabelOrientation, OrientationBox}, {LabelCopies, CalendarsEdit},
        {LabelMarkers, MarkersBox}, {LabelTop, FieldTop},               {LabelBottom, FieldBottom},
        {LabelLeft, FieldLeft},     {LabelRight, FieldRight},           {LabelOffset, FieldOffset}};
    for (const auto &[label, control] : named) {
        control->setAccessibleName(WithoutMnemonic(label->text()));
        if (auto *field = qobject_cast<TsKdDecimalSpinEdit *>(control))
            field->Editor()->setAccessibleName(WithoutMnemonic(label->text()));
    }
    PageNumberEdit->setAccessibleName(WithoutMnemonic(PageNumberLabel->text()));

    // Tab order: the settings column top to bottom, the buttons, then the list of pictures.
    QWidget *order[] = {PrintersBox,           PrinterSettingsButton, FormatsBox,           ButtonFormatsEditor,
                        PositionBox,           DpiBox,                OrientationBox,       CalendarsEdit->Editor(),
                        MarkersBox,            FieldTop->Editor(),    FieldBottom->Editor(), FieldLeft->Editor(),
                        FieldRight->Editor(),  FieldOffset->Editor(), SaveAsButton,         PrintButton,
                        CancelButton,          PicturesList,          AddPicturesButton,    RemovePictureButton,
                        PicturesModeBox,       ContactColumnsEdit,    ContactRowsEdit,      CaptionBox};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TFormPrint::FitSettingsColumn()
{
    // The column keeps its designed width unless a language's labels need more (the margins
    // group in French): then it grows, and the print and cancel buttons under it with it.
    const int column = qMax(SettingsPanel->minimumWidth(), SettingsPanel->minimumSizeHint().width());
    SettingsPanel->setFixedWidth(column);
    SettingsScroll->setFixedWidth(column + SettingsScroll->verticalScrollBar()->sizeHint().width());
    ButtonsPanel->setFixedWidth(qMax(ButtonsPanel->minimumWidth(), column));
    // The copy's resolution keeps two lines whether it shows one, two or none, so the groups
    // under it stay where they are when it changes.
    CopyResolutionLabel->setFixedHeight(2 * CopyResolutionLabel->fontMetrics().lineSpacing());
    // The list's column as designed, or as wide as its two buttons' texts need.
    PicturesPanel->setFixedWidth(qMax(PicturesPanel->minimumWidth(), PicturesPanel->minimumSizeHint().width()));
}

void TFormPrint::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    if (!Event->spontaneous()) {
        FormShow();
        // The first appearance counts as the first activation: a Wayland compositor may show the
        // window without activating it (it grants focus only on the user's request), and the
        // picture must load all the same.
        FormActivate();
    }
}

void TFormPrint::FormShow()
{
    const QScreen *screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect work = screen->availableGeometry();
    const QSize frame = frameGeometry().size();
    move(work.left() + (work.width() - frame.width()) / 2, work.top() + (work.height() - frame.height()) / 2);
}

void TFormPrint::changeEvent(QEvent *Event)
{
    QDialog::changeEvent(Event);
    if (Event->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
    // The desktop switched between a light and a dark theme.
    if (Event->type() == QEvent::PaletteChange) {
        ColourWarning(WarningPanel, palette());
        UpdateCopyResolution();
    }
}

void TFormPrint::FormActivate()
{
    // Only the first activation loads the picture: coming back to the window from another one
    // must not throw away the choices the user has made since.
    if (FLoadedOnce)
        return;
    FLoadedOnce = true;
    TimerStart->start();
}

void TFormPrint::HandOver()
{
    if (FJobRunning) {
        FHandOverPending = true;
        return;
    }
    FLoadedOnce = true;
    TimerStart->start();
}

void TFormPrint::RestoreFromHandOver()
{
    // During a print or save the dialog stays hidden: the progress window comes forward.
    if (FJobRunning) {
        if (ProgressForm && ProgressForm->isVisible()) {
            ProgressForm->raise();
            ProgressForm->activateWindow();
        }
        return;
    }
    setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    show();
    raise();
    activateWindow();
}

int TFormPrint::ShowModalEx(int OriginalW, int OriginalH, int OriginalDPI_, TOnGetBitmap32Event OnGetPreviewBitmap32_,
                            TOnGetBitmap32Event OnGetOriginalBitmap32_)
{
    OriginalWidth = OriginalW;
    OriginalHeight = OriginalH;
    OriginalDPI = OriginalDPI_;
    OnGetPreviewBitmap32 = std::move(OnGetPreviewBitmap32_);
    OnGetOriginalBitmap32 = std::move(OnGetOriginalBitmap32_);
    UpdateOriginalSizes();
    if (!OnGetPreviewBitmap32 || !OnGetOriginalBitmap32)
        return 2;
    return exec();
}

void TFormPrint::reject()
{
    done(2);
}

void TFormPrint::done(int Result)
{
    // The picture would only be laid out in a window that is gone.
    FLoader->Stop();
    QDialog::done(Result);
}

int TFormPrint::exec()
{
    ++FExecDepth;
    const int result = QDialog::exec();
    --FExecDepth;
    return result;
}

void TFormPrint::CancelButtonClick()
{
    close();
}

void TFormPrint::TimerStartTimer()
{
    WriteLog(QStringLiteral("TimerStart - Start"));
    TimerStart->stop();
    // A load has happened: a later first activation does not repeat it.
    FLoadedOnce = true;
    if (FJobRunning) {
        // A reload in the middle of a print or save would lay out inside the job; it waits.
        FHandOverPending = true;
        return;
    }
    if (!LoadPicture())
        return; // a newer load took its place, or the window closed
    OriginalDPI = 300;
    UpdateOriginalSizes();
    WriteLog(QStringLiteral("TimerStart - 4"));
    // One preview now; the request that the settings above left pending is cancelled, as it
    // would only lay out the same sheets again.
    WriteLog(QStringLiteral("TimerStart - 5"));
    UpdatePreviewTimerTimer();
    WriteLog(QStringLiteral("TimerStart - End"));
}

bool TFormPrint::LoadPicture()
{
    WriteLog(QStringLiteral("TimerStart - 1"));
    // A large picture takes seconds to decode: it is read on the loader's thread while this one
    // keeps painting and answering, the preview saying that the picture is on its way. A load
    // already running (a hand-over while the first picture still decodes) is stopped unseen.
    FLoader->DuringLoad = DuringPictureLoad;
    const quint64 ticket = FLoader->Start(PathStr, PreviewPixelRatio());
    FPictureLoading = true;
    FLoadPercent = -1;
    UpdateJobState();
    if (FLoader->Running(ticket)) {
        QEventLoop loop;
        connect(FLoader, &TPictureLoader::Ended, &loop, [&loop, ticket, this] {
            if (!FLoader->Running(ticket))
                loop.quit();
        });
        loop.exec();
    }
    // The loop also ends when the program quits under it: the load is not waited for then.
    if (FLoader->Running(ticket))
        FLoader->Stop();
    if (!FLoader->Delivered(ticket)) {
        if (FLoader->Ticket() == ticket) {
            FPictureLoading = false;
            UpdateJobState();
        }
        return false;
    }
    const TPreviewPicture &picture = FLoader->Result();
    FPictureLoading = false;
    OrigIMG = TBitmap32();
    PrewIMG = picture.Preview;
    const QString error = LoadErrorText(picture.Error);
    WriteLog(QStringLiteral("LoadPictureToBitmap32 resule = ") + error);
    WriteLog(QStringLiteral("PathStr = ") + PathStr);
    WriteLog(QFileInfo::exists(PathStr) ? QStringLiteral("PathStr file exists ok")
                                        : QStringLiteral("PathStr file exists not ok"));
    OriginalWidth = picture.Width;
    OriginalHeight = picture.Height;
    WriteLog(QStringLiteral("OriginalWidth = ") + QString::number(OriginalWidth));
    WriteLog(QStringLiteral("OriginalHeight = ") + QString::number(OriginalHeight));
    WriteLog(QStringLiteral("TimerStart - 2"));
    FPictureLoaded = true;
    FPictureError = PictureErrorForUser(picture.Error);
    FPictureStamp = picture.Stamp;
    HostPictureLoaded(picture);
    WriteLog(QStringLiteral("TimerStart - 3"));
    UpdateJobState();
    return true;
}

bool TFormPrint::WaitForPicture()
{
    // Pressed before the first load: the load runs now, as the job cannot do without it.
    if (!FPictureLoaded && !FPictureLoading && !FJobRunning)
        TimerStartTimer();
    UpdateJobState();
    return ReadyForJob();
}

void TFormPrint::UpdateOriginalSizes()
{
    WriteLog(QStringLiteral("UpdateOriginalSizes - Start"));
    DpiBox->setCurrentIndex(OriginalDPI == 200 ? 0 : OriginalDPI == 600 ? 2 : 1);
    WriteLog(QStringLiteral("UpdateOriginalSizes - 1"));
    OrientationBox->setCurrentIndex(OriginalWidth > OriginalHeight ? 0 : 1);
    WriteLog(QStringLiteral("UpdateOriginalSizes - 2"));
    if (LangCode >= 0)
        LoadLanguage(LangCode);
    WriteLog(QStringLiteral("UpdateOriginalSizes - 3"));
    FillPrintersBox();
    WriteLog(QStringLiteral("UpdateOriginalSizes - 6"));
    PrintersBoxChange(nullptr);
    WriteLog(QStringLiteral("UpdateOriginalSizes - 7"));
    UpdatingComponents = true;
    LoadSettings();
    if (PrintersBox->currentIndex() >= 0) {
        // The saved paper's strips on this printer are the margins' lower limits; a saved margin
        // below them rises to them.
        SetOrientationOfPrinter();
        TPrinterResolution resolution;
        GetPrinterMargins(Printers(), FPrinterMargins, resolution);
        const std::array<double, 4> minimums = MarginMinimumsMm(FPrinterMargins, DpiFromIndex(DpiBox->currentIndex()));
        TsKdDecimalSpinEdit *const fields[4] = {FieldLeft, FieldTop, FieldRight, FieldBottom};
        for (int m = 0; m < 4; ++m)
            fields[m]->SetMinValue(minimums[m]);
    }
    UpdatingComponents = false;
    WriteLog(QStringLiteral("UpdateOriginalSizes - 8"));
    UpdateCopyResolution();
    WriteLog(QStringLiteral("UpdateOriginalSizes - 9"));
    WriteLog(QStringLiteral("UpdateOriginalSizes - End"));
}

void TFormPrint::FillPrintersBox()
{
    TPrinterObject &printers = Printers();
    const QSignalBlocker quiet(PrintersBox);
    PrintersBox->clear();
    WriteLog(QStringLiteral("UpdateOriginalSizes - 4"));
    PrintersBox->addItems(printers.PrinterNames());
    WriteLog(QStringLiteral("UpdateOriginalSizes - 5"));
    PrintersBox->setCurrentIndex(PrintersBox->count() > 0 ? printers.PrinterIndex() : -1);
}

void TFormPrint::SetOrientationOfPrinter()
{
    // The paper goes with it: the printer's strips are those of the chosen paper on that printer.
    if (const auto *format = reinterpret_cast<const TPageFormat *>(FormatsBox->currentData().value<quintptr>())) {
        const QSizeF paper = PaperSizeMm(*format, DpiFromIndex(DpiBox->currentIndex()));
        Printers().SetPaper(paper.width(), paper.height());
    }
    Printers().SetBorderless(PrinterChoicesFor(Printers().PrinterName()).Borderless);
    switch (OrientationBox->currentIndex()) {
    case 0: Printers().SetOrientation(QPageLayout::Landscape); break;
    case 1: Printers().SetOrientation(QPageLayout::Portrait); break;
    default: break;
    }
}

void TFormPrint::ApplyMarginMinimums(const TPrinterMargins &Margins)
{
    const std::array<double, 4> minimums = MarginMinimumsMm(Margins, DpiFromIndex(DpiBox->currentIndex()));
    TsKdDecimalSpinEdit *const fields[4] = {FieldLeft, FieldTop, FieldRight, FieldBottom};
    for (int m = 0; m < 4; ++m)
        fields[m]->SetMinValue(minimums[m]);
    WriteLog(QStringLiteral("PrintersBoxChange - 5"));
    for (int m = 0; m < 4; ++m)
        fields[m]->SetValue(minimums[m]);
}

void TFormPrint::PrintersBoxChange(QObject *Sender)
{
    WriteLog(QStringLiteral("PrintersBoxChange - Start"));
    const bool selected = PrintersBox->currentIndex() >= 0;
    PrinterSettingsButton->setEnabled(selected);
    UpdateJobState(); // the print button: a printer, and a picture to print

    WriteLog(QStringLiteral("PrintersBoxChange - 1"));
    if (!selected) {
        // Without a printer the orientation still changes the sheets.
        if (Sender == OrientationBox)
            RestartPreviewTimer();
        WriteLog(QStringLiteral("PrintersBoxChange - End"));
        return;
    }
    if (!Printers().SetPrinterIndex(PrintersBox->currentIndex()))
        WriteLog(QStringLiteral("PrintersBoxChange - EXCEPT 1"));
    WriteLog(QStringLiteral("PrintersBoxChange - 2"));
    SetOrientationOfPrinter();
    UpdateSoftProof();
    WriteLog(QStringLiteral("PrintersBoxChange - 3"));
    TPrinterResolution resolution;
    GetPrinterMargins(Printers(), FPrinterMargins, resolution);
    WriteLog(QStringLiteral("PrintersBoxChange - 4"));
    const bool wasUpdating = UpdatingComponents;
    UpdatingComponents = true;
    ApplyMarginMinimums(FPrinterMargins);
    WriteLog(QStringLiteral("PrintersBoxChange - 6"));
    RestartPreviewTimer();
    WriteLog(QStringLiteral("PrintersBoxChange - 7"));
    UpdatingComponents = wasUpdating;
    WriteLog(QStringLiteral("PrintersBoxChange - End"));
}

void TFormPrint::PrinterSettingsButtonClick()
{
    if (Printers().PrinterIndex() < 0)
        return;
    const QString queue = Printers().PrinterName();
    TPrinterChoices choices = PrinterChoicesFor(queue);
    const TPrinterPropertiesResult result = ShowPrinterProperties(this, queue, &choices);
    if (!result.Error.isEmpty())
        ShowMessageBox(MSG_NO_SETTINGS_PRINTER + QStringLiteral("\r\n") + result.Error, MB_ICONINFORMATION);
    if (result.Result == 1) {
        FPrinterChoices[queue] = choices;
        if (!FChoicesChanged.contains(queue))
            FChoicesChanged << queue;
        PrintersBoxChange(nullptr);
    }
}
