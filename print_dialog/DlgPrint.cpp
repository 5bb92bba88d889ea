#include "print_dialog/DlgPrint.h"

#include "imaging/ColorProfile.h"
#include "imaging/OrvoImageUtils.h"
#include "localization/IniLang.h"
#include "page_formats/editor/DlgFormatsEditor.h"
#include "localization/OrvoLocalization.h"
#include "platform/ProductIdentity.h"
#include "platform/SettingsStore.h"
#include "platform/UserFolders.h"
#include "print_dialog/ListDelegates.h"
#include "print_dialog/PreviewView.h"
#include "print_dialog/PrinterPropertiesDialog.h"
#include "print_dialog/SaveFileChooser.h"
#include "print_dialog/layout/SheetLayout.h"
#include "print_dialog/printing/JobSink.h"
#include "print_dialog/printing/Printers.h"
#include "support/Logs.h"
#include "support/OrvoAppDataUtils.h"
#include "widgets/DlgFinalSave.h"
#include "widgets/DlgProgress.h"
#include "widgets/KdSpinEdit.h"
#include "widgets/MessageBox.h"
#include "widgets/TranslateForm.h"


#include <QAction>
#include <QEventLoop>
#include <QPointer>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QFileInfo>
#include <QFocusEvent>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPrinter>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <set>
#include <thread>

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

// The text that asks for the picture to be deleted when the dialog goes.
const QString &DeleteRequestWord()
{
    static const QString word = QStringLiteral("OrvoPrintDel");
    return word;
}

// The formats file of the dialog: the per-user copy in the data folder of the application data
// manager when it exists, else the shipped one. The editor writes that same per-user copy.
QString PerUserFormatsFile()
{
    if (AppDataManager && !AppDataManager->AppDirectory.isEmpty())
        return AppDataManager->AppDirectory + QStringLiteral("PrintFormats.ini");
    const QString folder = GetUserDataFolder();
    return folder.isEmpty() ? QString() : folder + QStringLiteral("PrintFormats.ini");
}

// The side of the box a large picture is decoded into for the preview: twice the preview copy,
// so the copy is still made by area filtering from more pixels than it has.
constexpr int PreviewDecodeSide = 1600;

QString ShippedFormatsFile()
{
    return DataFolder() + QStringLiteral("Resources/PrintFormats.ini");
}

QString FormatsFileToRead()
{
    const QString user = PerUserFormatsFile();
    return !user.isEmpty() && QFileInfo(user).isFile() ? user : ShippedFormatsFile();
}

QLabel *NewLabel(const QString &Name, const QString &Text, QWidget *Parent)
{
    auto *label = new QLabel(Text, Parent);
    label->setObjectName(Name);
    return label;
}

QComboBox *NewList(QComboBox *Box, const QString &Name, const QStringList &Items)
{
    Box->setObjectName(Name);
    Box->addItems(Items);
    return Box;
}

TsKdDecimalSpinEdit *NewField(const QString &Name, QWidget *Parent, double Value, double Maximum, int Length)
{
    auto *field = new TsKdDecimalSpinEdit(Parent);
    field->setObjectName(Name);
    field->SetDecimalPlaces(0);
    field->SetIncrement(1);
    field->SetMinValue(0);
    field->SetMaxValue(Maximum);
    field->SetMaxLength(Length);
    field->SetValue(Value);
    return field;
}

QAction *NewSaveItem(QMenu *Menu, const QString &Name, const QString &Text, int Tag, int Quality,
                     const QPixmap &Picture = QPixmap())
{
    auto *item = new QAction(Text, Menu);
    item->setObjectName(Name);
    item->setProperty("Tag", Tag);
    item->setProperty("Quality", Quality);
    if (!Picture.isNull())
        item->setIcon(QIcon(Picture));
    Menu->addAction(item);
    return item;
}

QString WithoutMnemonic(QString Text)
{
    Text.replace(QStringLiteral("&&"), QStringLiteral("\x01"));
    Text.remove(QLatin1Char('&'));
    Text.replace(QStringLiteral("\x01"), QStringLiteral("&"));
    return Text;
}

// Mnemonics for a set of captions, every caption getting one where the letters allow: each
// caption prefers the first letters of its words, then its other letters, in order; a caption
// that has one already keeps it. A caption takes the first free letter it can; only when none is
// free does it move earlier ones to other letters (augmenting paths of a bipartite matching).
QStringList WithMnemonics(const QStringList &Texts)
{
    const qsizetype n = Texts.size();
    std::vector<std::vector<qsizetype>> choices(static_cast<size_t>(n)); // positions, preferred first
    std::vector<int> fixed(size_t(n), -1);                  // a position already marked, or -1
    for (qsizetype t = 0; t < n; ++t) {
        const QString &text = Texts.at(t);
        for (qsizetype i = 0; i + 1 < text.size(); ++i)
            if (text.at(i) == QLatin1Char('&')) {
                if (text.at(i + 1) != QLatin1Char('&')) {
                    fixed[size_t(t)] = int(i + 1);
                    break;
                }
                ++i;
            }
        std::vector<qsizetype> initials, others;
        for (qsizetype i = 0; i < text.size(); ++i) {
            if (!text.at(i).isLetterOrNumber())
                continue;
            const bool initial = i == 0 || !text.at(i - 1).isLetterOrNumber();
            (initial ? initials : others).push_back(i);
        }
        initials.insert(initials.end(), others.begin(), others.end());
        choices[size_t(t)] = initials;
    }
    std::map<QChar, qsizetype> owner;                        // letter -> caption holding it
    std::vector<qsizetype> chosen(size_t(n), -1);
    for (qsizetype t = 0; t < n; ++t)
        if (fixed[size_t(t)] >= 0)
            owner[Texts.at(t).at(fixed[size_t(t)]).toLower()] = t;
    std::function<bool(qsizetype, std::set<QChar> &)> assign = [&](qsizetype t, std::set<QChar> &seen) {
        for (qsizetype position : choices[size_t(t)]) {
            const QChar letter = Texts.at(t).at(position).toLower();
            if (seen.count(letter))
                continue;
            seen.insert(letter);
            const auto held = owner.find(letter);
            if (held != owner.end() && (fixed[size_t(held->second)] >= 0 || !assign(held->second, seen)))
                continue;
            owner[letter] = t;
            chosen[size_t(t)] = position;
            return true;
        }
        return false;
    };
    for (qsizetype t = 0; t < n; ++t) {
        if (fixed[size_t(t)] >= 0)
            continue;
        // A free letter first: a later caption never takes the letter of an earlier one that
        // it could do without ("Save layout as..." keeps its S against "Spacing").
        bool placed = false;
        for (qsizetype position : choices[size_t(t)]) {
            const QChar letter = Texts.at(t).at(position).toLower();
            if (owner.count(letter) == 0) {
                owner[letter] = t;
                chosen[size_t(t)] = position;
                placed = true;
                break;
            }
        }
        if (!placed) {
            std::set<QChar> seen;
            assign(t, seen);
        }
    }
    QStringList result;
    for (qsizetype t = 0; t < n; ++t) {
        QString text = Texts.at(t);
        if (fixed[size_t(t)] < 0 && chosen[size_t(t)] >= 0)
            text.insert(chosen[size_t(t)], QLatin1Char('&'));
        result << text;
    }
    return result;
}

} // namespace

TFormPrint::TFormPrint(QWidget *Owner, const QStringList &Arguments)
    : QDialog(Owner, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinimizeButtonHint |
                         Qt::WindowCloseButtonHint)
{
    CreateControls();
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

QStringList TFormPrint::CommandLineArguments()
{
    return QCoreApplication::arguments().mid(1);
}

void TFormPrint::CreateControls()
{
    setObjectName(QStringLiteral("FormPrint"));
    setWindowTitle(QStringLiteral("Печать"));
    setSizeGripEnabled(false);

    // Preview area on the left: the sheet, the warning under it and the page navigator.
    ImagePanel = new QFrame(this);
    ImagePanel->setObjectName(QStringLiteral("ImagePanel"));
    ImagePanel->installEventFilter(this);
    auto *imageLayout = new QVBoxLayout(ImagePanel);
    imageLayout->setContentsMargins(0, 0, 0, 0);
    imageLayout->setSpacing(4);

    PreviewPanel = new QFrame(ImagePanel);
    PreviewPanel->setObjectName(QStringLiteral("PreviewPanel"));
    PreviewPanel->setFrameShape(QFrame::StyledPanel);
    PreviewPanel->setFrameShadow(QFrame::Sunken);
    PreviewPanel->setAutoFillBackground(true);
    PreviewPanel->setBackgroundRole(QPalette::Dark);
    // The preview shows, it takes no input.
    PreviewPanel->setAttribute(Qt::WA_TransparentForMouseEvents);
    auto *previewLayout = new QVBoxLayout(PreviewPanel);
    previewLayout->setContentsMargins(1, 1, 1, 1);
    Image32 = new TPreviewView(PreviewPanel);
    Image32->setAccessibleName(QStringLiteral("Preview"));
    previewLayout->addWidget(Image32);
    imageLayout->addWidget(PreviewPanel, 1);

    WarningPanel = new QLabel(QStringLiteral("Предупреждение: Размер фотографии изменен для умещения ее на листе."),
                              ImagePanel);
    WarningPanel->setObjectName(QStringLiteral("WarningPanel"));
    WarningPanel->setAlignment(Qt::AlignCenter);
    WarningPanel->setWordWrap(true);
    QFont warningFont = WarningPanel->font();
    warningFont.setBold(true);
    warningFont.setPixelSize(12);
    WarningPanel->setFont(warningFont);
    QPalette warningPalette = WarningPanel->palette();
    warningPalette.setColor(QPalette::WindowText, QColor(255, 66, 66));
    WarningPanel->setPalette(warningPalette);
    // The preview keeps its size whether the warning shows or not.
    QSizePolicy keep = WarningPanel->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    WarningPanel->setSizePolicy(keep);
    WarningPanel->hide();
    imageLayout->addWidget(WarningPanel);

    PagesPanel = new QFrame(ImagePanel);
    PagesPanel->setObjectName(QStringLiteral("PagesPanel"));
    PagesSubPanel = new QFrame(PagesPanel);
    PagesSubPanel->setObjectName(QStringLiteral("PagesSubPanel"));
    auto *pagesLayout = new QHBoxLayout(PagesSubPanel);
    pagesLayout->setContentsMargins(0, 2, 0, 2);
    BackPageButton = new QToolButton(PagesSubPanel);
    BackPageButton->setObjectName(QStringLiteral("BackPageButton"));
    BackPageButton->setArrowType(Qt::UpArrow);
    BackPageButton->setAutoRaise(true);
    BackPageButton->setFocusPolicy(Qt::NoFocus);
    BackPageButton->setEnabled(false);
    BackPageButton->setAccessibleName(QStringLiteral("Previous page"));
    PageNumberEdit = new QLineEdit(QStringLiteral("1"), PagesSubPanel);
    PageNumberEdit->setObjectName(QStringLiteral("PageNumberEdit"));
    PageNumberEdit->setAlignment(Qt::AlignCenter);
    PageNumberEdit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")), PageNumberEdit));
    PageNumberEdit->setFixedWidth(44);
    // Reached by a click, never by Tab.
    PageNumberEdit->setFocusPolicy(Qt::ClickFocus);
    PageNumberEdit->installEventFilter(this);
    PageNumberLabel = NewLabel(QStringLiteral("PageNumberLabel"), QStringLiteral("из 1"), PagesSubPanel);
    PageNumberLabel->setMinimumWidth(44);
    NextPageButton = new QToolButton(PagesSubPanel);
    NextPageButton->setObjectName(QStringLiteral("NextPageButton"));
    NextPageButton->setArrowType(Qt::DownArrow);
    NextPageButton->setAutoRaise(true);
    NextPageButton->setFocusPolicy(Qt::NoFocus);
    NextPageButton->setEnabled(false);
    NextPageButton->setAccessibleName(QStringLiteral("Next page"));
    pagesLayout->addWidget(BackPageButton);
    pagesLayout->addWidget(PageNumberEdit);
    pagesLayout->addWidget(PageNumberLabel);
    pagesLayout->addWidget(NextPageButton);
    PagesSubPanel->adjustSize();
    PagesPanel->setFixedHeight(PagesSubPanel->sizeHint().height());
    imageLayout->addWidget(PagesPanel);

    // The wait panel floats over the preview while a layout runs.
    ProgressPanel = new QFrame(ImagePanel);
    ProgressPanel->setObjectName(QStringLiteral("ProgressPanel"));
    ProgressPanel->setFrameShape(QFrame::StyledPanel);
    ProgressPanel->setAutoFillBackground(true);
    auto *progressLayout = new QHBoxLayout(ProgressPanel);
    ProgressImage = new QLabel(ProgressPanel);
    ProgressImage->setObjectName(QStringLiteral("ProgressImage"));
    ProgressImage->setPixmap(PrinterPicture(48));
    ProgressImage->setFixedSize(48, 48);
    ProgressLabel = NewLabel(QStringLiteral("ProgressLabel"), QStringLiteral("Пожалуйста, подождите..."), ProgressPanel);
    progressLayout->addWidget(ProgressImage);
    progressLayout->addWidget(ProgressLabel);
    ProgressPanel->adjustSize();
    ProgressPanel->hide();

    // Settings column on the right, six groups.
    SettingsPanel = new QFrame(this);
    SettingsPanel->setObjectName(QStringLiteral("SettingsPanel"));
    SettingsPanel->setFixedWidth(319);
    auto *settingsLayout = new QVBoxLayout(SettingsPanel);
    settingsLayout->setContentsMargins(0, 0, 0, 0);

    GroupBoxPrinter = new QGroupBox(QStringLiteral("Принтер:"), SettingsPanel);
    GroupBoxPrinter->setObjectName(QStringLiteral("GroupBoxPrinter"));
    auto *printerLayout = new QHBoxLayout(GroupBoxPrinter);
    PrintersBox = new TOwnerDrawComboBox(GroupBoxPrinter);
    NewList(PrintersBox, QStringLiteral("PrintersBox"), {});
    const QPixmap printerPicture = PrinterPicture(ListPictureSize.width());
    PrintersBox->setItemDelegate(new TPictureListDelegate(printerPicture, PrintersBox));
    PrintersBox->setMinimumHeight(TPictureListDelegate::ItemHeight + 4);
    PrintersBox->DrawItem = [this, printerPicture](QPainter *P, const QRect &R, int Index, bool Selected) {
        DrawPictureRow(P, R, printerPicture, PrintersBox->itemText(Index), Selected, PrintersBox->palette(),
                       PrintersBox->font());
    };
    PrinterSettingsButton = new QPushButton(QStringLiteral("Свойства"), GroupBoxPrinter);
    PrinterSettingsButton->setObjectName(QStringLiteral("PrinterSettingsButton"));
    printerLayout->addWidget(PrintersBox, 1);
    printerLayout->addWidget(PrinterSettingsButton);
    settingsLayout->addWidget(GroupBoxPrinter);

    GroupBoxPage = new QGroupBox(QStringLiteral("Бумага:"), SettingsPanel);
    GroupBoxPage->setObjectName(QStringLiteral("GroupBoxPage"));
    auto *pageLayout = new QHBoxLayout(GroupBoxPage);
    FormatsBox = new TOwnerDrawComboBox(GroupBoxPage);
    NewList(FormatsBox, QStringLiteral("FormatsBox"), {});
    const QPixmap formatPicture = PageFormatPicture(ListPictureSize.width());
    FormatsBox->setItemDelegate(new TPictureListDelegate(formatPicture, FormatsBox));
    FormatsBox->setMinimumHeight(TPictureListDelegate::ItemHeight + 4);
    FormatsBox->DrawItem = [this, formatPicture](QPainter *P, const QRect &R, int Index, bool Selected) {
        DrawPictureRow(P, R, formatPicture, FormatsBox->itemText(Index), Selected, FormatsBox->palette(),
                       FormatsBox->font());
    };
    ButtonFormatsEditor = new QPushButton(QStringLiteral("Настройка"), GroupBoxPage);
    ButtonFormatsEditor->setObjectName(QStringLiteral("ButtonFormatsEditor"));
    pageLayout->addWidget(FormatsBox, 1);
    pageLayout->addWidget(ButtonFormatsEditor);
    settingsLayout->addWidget(GroupBoxPage);

    GroupBoxPosition = new QGroupBox(QStringLiteral("Положение:"), SettingsPanel);
    GroupBoxPosition->setObjectName(QStringLiteral("GroupBoxPosition"));
    auto *positionLayout = new QVBoxLayout(GroupBoxPosition);
    PositionBox = new TOwnerDrawComboBox(GroupBoxPosition);
    NewList(PositionBox, QStringLiteral("PositionBox"),
            {QStringLiteral("Левый верхний угол"), QStringLiteral("Заполнение"), QStringLiteral("По размеру"),
             QStringLiteral("Растянуть"), QStringLiteral("По центру")});
    PositionBox->setItemDelegate(new TPlacementListDelegate(PositionBox));
    PositionBox->setMinimumHeight(PlacementMiniSize.height() + 10);
    PositionBox->DrawItem = [this](QPainter *P, const QRect &R, int Index, bool Selected) {
        DrawPlacementRow(P, R, Index, PositionBox->itemText(Index), Selected, PositionBox->palette(),
                         PositionBox->font());
    };
    positionLayout->addWidget(PositionBox);
    settingsLayout->addWidget(GroupBoxPosition);

    GroupBoxParams = new QGroupBox(QStringLiteral("Параметры:"), SettingsPanel);
    GroupBoxParams->setObjectName(QStringLiteral("GroupBoxParams"));
    auto *paramsLayout = new QGridLayout(GroupBoxParams);
    LabelDpi = NewLabel(QStringLiteral("LabelDpi"), QStringLiteral("Разрешение:"), GroupBoxParams);
    DpiBox = NewList(new QComboBox(GroupBoxParams), QStringLiteral("DpiBox"),
                     {QStringLiteral("200 dpi - экономичное "), QStringLiteral("300 dpi - стандарт "),
                      QStringLiteral("600 dpi - премиум")});
    DpiBox->setCurrentIndex(1);
    LabelOrientation = NewLabel(QStringLiteral("LabelOrientation"), QStringLiteral("Ориентация:"), GroupBoxParams);
    OrientationBox = NewList(new QComboBox(GroupBoxParams), QStringLiteral("OrientationBox"),
                             {QStringLiteral("Альбомная"), QStringLiteral("Книжная")});
    OrientationBox->setCurrentIndex(0);
    paramsLayout->addWidget(LabelDpi, 0, 0);
    paramsLayout->addWidget(DpiBox, 0, 1);
    paramsLayout->addWidget(LabelOrientation, 1, 0);
    paramsLayout->addWidget(OrientationBox, 1, 1);
    paramsLayout->setColumnStretch(1, 1);
    settingsLayout->addWidget(GroupBoxParams);

    GroupBoxOptions = new QGroupBox(QStringLiteral("Фотографии:"), SettingsPanel);
    GroupBoxOptions->setObjectName(QStringLiteral("GroupBoxOptions"));
    auto *optionsLayout = new QGridLayout(GroupBoxOptions);
    LabelCopies = NewLabel(QStringLiteral("LabelCopies"), QStringLiteral("Количество:"), GroupBoxOptions);
    CalendarsEdit = NewField(QStringLiteral("CalendarsEdit"), GroupBoxOptions, 1, 99, 2);
    CalendarsEdit->SetMinValue(1);
    CalendarsEdit->SetValue(1);
    CalendarsEdit->setMaximumWidth(64);
    LabelMarkers = NewLabel(QStringLiteral("LabelMarkers"), QStringLiteral("Маркеры обрезки:"), GroupBoxOptions);
    MarkersBox = NewList(new QComboBox(GroupBoxOptions), QStringLiteral("MarkersBox"),
                         {QStringLiteral("Нет"), QStringLiteral("Обычные"), QStringLiteral("Крестики"),
                          QStringLiteral("Линии")});
    MarkersBox->setCurrentIndex(0);
    CopyResolutionLabel = NewLabel(QStringLiteral("CopyResolutionLabel"), QString(), GroupBoxOptions);
    CopyResolutionLabel->setWordWrap(true);
    optionsLayout->addWidget(LabelCopies, 0, 0);
    optionsLayout->addWidget(CalendarsEdit, 0, 1, Qt::AlignLeft);
    optionsLayout->addWidget(LabelMarkers, 1, 0);
    optionsLayout->addWidget(MarkersBox, 1, 1);
    optionsLayout->addWidget(CopyResolutionLabel, 2, 0, 1, 2);
    optionsLayout->setColumnStretch(1, 1);
    settingsLayout->addWidget(GroupBoxOptions);

    GroupBox2 = new QGroupBox(QStringLiteral("Поля (миллиметры):"), SettingsPanel);
    GroupBox2->setObjectName(QStringLiteral("GroupBox2"));
    auto *marginsLayout = new QGridLayout(GroupBox2);
    auto addField = [&](QLabel *&Label, const QString &LabelName, const QString &Caption,
                        TsKdDecimalSpinEdit *&Field, const QString &FieldName, double Value, int Row, int Column,
                        int Span) {
        Label = NewLabel(LabelName, Caption, GroupBox2);
        Field = NewField(FieldName, GroupBox2, Value, 99999, 3);
        Field->setMaximumWidth(64);
        marginsLayout->addWidget(Label, Row, Column);
        marginsLayout->addWidget(Field, Row, Column + Span);
        marginsLayout->addWidget(NewLabel(FieldName + QStringLiteral("Unit"), QStringLiteral("мм"), GroupBox2), Row,
                                 Column + Span + 1);
    };
    addField(LabelTop, QStringLiteral("LabelTop"), QStringLiteral("Верхнее:"), FieldTop, QStringLiteral("FieldTop"),
             0, 0, 0, 1);
    addField(LabelBottom, QStringLiteral("LabelBottom"), QStringLiteral("Нижнее:"), FieldBottom,
             QStringLiteral("FieldBottom"), 0, 0, 3, 1);
    addField(LabelLeft, QStringLiteral("LabelLeft"), QStringLiteral("Левое:"), FieldLeft, QStringLiteral("FieldLeft"),
             0, 1, 0, 1);
    addField(LabelRight, QStringLiteral("LabelRight"), QStringLiteral("Правое:"), FieldRight,
             QStringLiteral("FieldRight"), 0, 1, 3, 1);
    LabelOffset = NewLabel(QStringLiteral("LabelOffset"), QStringLiteral("Отступы между копиями:"), GroupBox2);
    FieldOffset = NewField(QStringLiteral("FieldOffset"), GroupBox2, 5, 99999, 3);
    FieldOffset->setMaximumWidth(64);
    marginsLayout->addWidget(LabelOffset, 2, 0, 1, 4);
    marginsLayout->addWidget(FieldOffset, 2, 4);
    marginsLayout->addWidget(NewLabel(QStringLiteral("FieldOffsetUnit"), QStringLiteral("мм"), GroupBox2), 2, 5);
    marginsLayout->setColumnStretch(2, 1);
    settingsLayout->addWidget(GroupBox2);
    settingsLayout->addStretch(1);

    // Bottom row: save at the left, print and cancel at the right.
    SaveAsButton = new QPushButton(QStringLiteral("Сохранить макет как..."), this);
    SaveAsButton->setObjectName(QStringLiteral("SaveAsButton"));
    SaveAsButton->setIcon(QIcon(SavePicture(24)));
    SaveAsPopupMenu = new QMenu(this);
    SaveAsPopupMenu->setObjectName(QStringLiteral("SaveAsPopupMenu"));
    SavePDFItem = NewSaveItem(SaveAsPopupMenu, QStringLiteral("SavePDFItem"), QStringLiteral("Файл в формате PDF"), 0,
                              100, FileTypePicture(0, 32));
    SaveTIFFItem = NewSaveItem(SaveAsPopupMenu, QStringLiteral("SaveTIFFItem"),
                               QStringLiteral("Файл в формате TIFF"), 1, 100, FileTypePicture(1, 32));
    SaveAsPopupMenu->addSeparator();
    SavePNGItem = NewSaveItem(SaveAsPopupMenu, QStringLiteral("SavePNGItem"), QStringLiteral("Файлы PNG"), 2, 100,
                              FileTypePicture(2, 32));
    SaveAsPopupMenu->addSeparator();
    SaveJPGItem1 = NewSaveItem(SaveAsPopupMenu, QStringLiteral("SaveJPGItem1"),
                               QStringLiteral("Файлы JPEG (качество 100%)"), 3, 100, FileTypePicture(3, 32));
    SaveJPGItem2 = NewSaveItem(SaveAsPopupMenu, QStringLiteral("SaveJPGItem2"),
                               QStringLiteral("Файлы JPEG (качество 90%)"), 3, 90);
    SaveJPGItem3 = NewSaveItem(SaveAsPopupMenu, QStringLiteral("SaveJPGItem3"),
                               QStringLiteral("Файлы JPEG (качество 80%)"), 3, 80);
    SaveJPGItem4 = NewSaveItem(SaveAsPopupMenu, QStringLiteral("SaveJPGItem4"),
                               QStringLiteral("Файлы JPEG (качество 65%)"), 3, 65);
    SaveDialog = new TSaveDialog(this);
    SaveDialog->OnTypeChange = [this] { SaveDialogTypeChange(); };

    PrintButton = new QPushButton(QStringLiteral("Печать"), this);
    PrintButton->setObjectName(QStringLiteral("PrintButton"));
    QFont bold = PrintButton->font();
    bold.setBold(true);
    PrintButton->setFont(bold);
    PrintButton->setIcon(QIcon(PrinterPicture(24)));
    CancelButton = new QPushButton(QStringLiteral("Отмена"), this);
    CancelButton->setObjectName(QStringLiteral("CancelButton"));
    // Enter in a field must not press a button; only a click, Space or a mnemonic does.
    for (QPushButton *button : {PrinterSettingsButton, ButtonFormatsEditor, SaveAsButton, PrintButton, CancelButton}) {
        button->setAutoDefault(false);
        button->setDefault(false);
    }
    for (QPushButton *button : {SaveAsButton, PrintButton, CancelButton})
        button->setMinimumHeight(32);

    auto *top = new QHBoxLayout;
    top->addWidget(ImagePanel, 1);
    top->addWidget(SettingsPanel);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(SaveAsButton);
    buttons->addStretch(1);
    auto *rightButtons = new QHBoxLayout;
    rightButtons->addWidget(PrintButton, 1);
    rightButtons->addWidget(CancelButton, 1);
    auto *rightBox = new QWidget(this);
    rightBox->setObjectName(QStringLiteral("ButtonsPanel"));
    rightBox->setLayout(rightButtons);
    rightButtons->setContentsMargins(0, 0, 0, 0);
    rightBox->setFixedWidth(319);
    buttons->addWidget(rightBox);
    auto *main = new QVBoxLayout(this);
    main->setContentsMargins(8, 8, 8, 8);
    main->addLayout(top, 1);
    main->addLayout(buttons);

    TimerStart = new QTimer(this);
    TimerStart->setObjectName(QStringLiteral("TimerStart"));
    TimerStart->setInterval(1000);
    UpdatePreviewTimer = new QTimer(this);
    UpdatePreviewTimer->setObjectName(QStringLiteral("UpdatePreviewTimer"));
    UpdatePreviewTimer->setInterval(1500);

    // Event bindings. Lists report only the user's choices (activated), as code that selects an
    // item must not count as an edit; the number fields report every change of their value.
    connect(TimerStart, &QTimer::timeout, this, [this] { TimerStartTimer(); });
    connect(UpdatePreviewTimer, &QTimer::timeout, this, [this] { UpdatePreviewTimerTimer(); });
    connect(PrintersBox, &QComboBox::activated, this, [this] { PrintersBoxChange(PrintersBox); });
    connect(OrientationBox, &QComboBox::activated, this, [this] { PrintersBoxChange(OrientationBox); });
    connect(PrinterSettingsButton, &QPushButton::clicked, this, [this] { PrinterSettingsButtonClick(); });
    connect(BackPageButton, &QToolButton::clicked, this, [this] { BackPageButtonClick(); });
    connect(NextPageButton, &QToolButton::clicked, this, [this] { NextPageButtonClick(); });
    connect(PrintButton, &QPushButton::clicked, this, [this] { PrintButtonClick(); });
    connect(SaveAsButton, &QPushButton::clicked, this, [this] { SaveAsButtonClick(); });
    connect(SaveAsPopupMenu, &QMenu::triggered, this, [this](QAction *Item) { SavePDFItemClick(Item); });
    connect(CancelButton, &QPushButton::clicked, this, [this] { CancelButtonClick(); });
    connect(FormatsBox, &QComboBox::activated, this, [this] { FormatsBoxChange(FormatsBox); });
    connect(MarkersBox, &QComboBox::activated, this, [this] { FormatsBoxChange(MarkersBox); });
    connect(DpiBox, &QComboBox::activated, this, [this] { FormatsBoxChange(DpiBox); });
    connect(FieldOffset, &TsKdDecimalSpinEdit::Change, this, [this] { FormatsBoxChange(FieldOffset); });
    connect(CalendarsEdit, &TsKdDecimalSpinEdit::Change, this, [this] { FormatsBoxChange(CalendarsEdit); });
    for (TsKdDecimalSpinEdit *field : {FieldLeft, FieldTop, FieldRight, FieldBottom})
        connect(field, &TsKdDecimalSpinEdit::Change, this, [this, field] { FieldLeftChange(field); });
    connect(PositionBox, &QComboBox::activated, this, [this] { PositionBoxChange(PositionBox); });
    connect(ButtonFormatsEditor, &QPushButton::clicked, this, [this] { ButtonFormatsEditorClick(); });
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
    }
    setMinimumSize(minimum);
    resize(width, minimum.height());

    // 3. Translation: the window's own section, then the later additions.
    TranslateForm(this);
    TranslateForm(this, QStringLiteral("VERSION300"));
    // 4.
    PositionBox->setCurrentIndex(2);
    // 5. The program's title in the task bar is the window's own caption (set below); Qt's
    // application display name is left alone, as Qt would append it to every window title.
    // 6.
    SaveDialog->Filter = CAPTION_FILES_1 + QStringLiteral("|*.pdf|") + CAPTION_FILES_2 + QStringLiteral("|*.tiff;*.tif|")
                         + CAPTION_FILES_3 + QStringLiteral("|*.png|") + CAPTION_FILES_4
                         + QStringLiteral("|*.jpg;*.jpeg");
    // 7. The caption by which a second start finds this window.
    setWindowTitle(CAPTION_WND_SEARCH_FOR_CLOSE);
    AssignKeyboardAccess();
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
}

void TFormPrint::ReadCommandLine(const QStringList &Arguments)
{
    PathStr = Arguments.value(0);
    Param2 = Arguments.value(1);
    const QString product = Arguments.value(2);
    if (!product.trimmed().isEmpty())
        ProductName = product;
}

void TFormPrint::AssignKeyboardAccess()
{
    // Buddies: a label's mnemonic moves the focus to its control.
    LabelDpi->setBuddy(DpiBox);
    LabelOrientation->setBuddy(OrientationBox);
    LabelCopies->setBuddy(CalendarsEdit->Editor());
    LabelMarkers->setBuddy(MarkersBox);
    LabelTop->setBuddy(FieldTop->Editor());
    LabelBottom->setBuddy(FieldBottom->Editor());
    LabelLeft->setBuddy(FieldLeft->Editor());
    LabelRight->setBuddy(FieldRight->Editor());
    LabelOffset->setBuddy(FieldOffset->Editor());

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

    // Tab order: the settings column top to bottom, then the buttons.
    QWidget *order[] = {PrintersBox,           PrinterSettingsButton, FormatsBox,           ButtonFormatsEditor,
                        PositionBox,           DpiBox,                OrientationBox,       CalendarsEdit->Editor(),
                        MarkersBox,            FieldTop->Editor(),    FieldBottom->Editor(), FieldLeft->Editor(),
                        FieldRight->Editor(),  FieldOffset->Editor(), SaveAsButton,         PrintButton,
                        CancelButton};
    for (size_t i = 1; i < std::size(order); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void TFormPrint::showEvent(QShowEvent *Event)
{
    QDialog::showEvent(Event);
    if (!Event->spontaneous())
        FormShow();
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

int TFormPrint::exec()
{
    ++FExecDepth;
    const int result = QDialog::exec();
    --FExecDepth;
    return result;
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
    OrigIMG = TBitmap32();
    PrewIMG = TBitmap32();
    WriteLog(QStringLiteral("TimerStart - 1"));
    // The preview needs at most 800 pixels a side: a large picture is decoded at a reduced size
    // where its format allows it (JPEG scales while decoding), and its full size comes from the
    // file's header, turned upright as the picture is shown.
    const QSize natural = UprightPictureFileSize(PathStr);
    const bool reduced = natural.width() > PreviewDecodeSide || natural.height() > PreviewDecodeSide;
    const QString error = reduced ? LoadPictureToBitmap32(&PrewIMG, PathStr, PreviewDecodeSide, PreviewDecodeSide)
                                  : LoadPictureToBitmap32(&PrewIMG, PathStr, -1, -1);
    WriteLog(QStringLiteral("LoadPictureToBitmap32 resule = ") + error);
    WriteLog(QStringLiteral("PathStr = ") + PathStr);
    WriteLog(QFileInfo::exists(PathStr) ? QStringLiteral("PathStr file exists ok")
                                        : QStringLiteral("PathStr file exists not ok"));
    if (!error.isEmpty())
        PrewIMG = TBitmap32();
    OriginalWidth = reduced && !PrewIMG.Empty() ? natural.width() : PrewIMG.Width();
    OriginalHeight = reduced && !PrewIMG.Empty() ? natural.height() : PrewIMG.Height();
    WriteLog(QStringLiteral("OriginalWidth = ") + QString::number(OriginalWidth));
    WriteLog(QStringLiteral("OriginalHeight = ") + QString::number(OriginalHeight));
    WriteLog(QStringLiteral("TimerStart - 2"));
    if (!PrewIMG.Empty()) {
        if (OriginalWidth > OriginalHeight)
            ResizeBitmap32(&PrewIMG, 800, 600, true);
        else
            ResizeBitmap32(&PrewIMG, 600, 800, true);
    }
    // The screen shows sRGB: the preview copy is converted from the picture's colour space, so
    // it shows the colours the saved files and the printer will.
    ConvertToSrgb(PrewIMG, ReadPictureProfile(PathStr));
    WriteLog(QStringLiteral("TimerStart - 3"));
    OriginalDPI = 300;
    UpdateOriginalSizes();
    WriteLog(QStringLiteral("TimerStart - 4"));
    // One preview now; the request that the settings above left pending is cancelled, as it
    // would only lay out the same sheets again.
    WriteLog(QStringLiteral("TimerStart - 5"));
    UpdatePreviewTimerTimer();
    WriteLog(QStringLiteral("TimerStart - End"));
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
    {
        TPrinterObject &printers = Printers();
        const QSignalBlocker quiet(PrintersBox);
        PrintersBox->clear();
        WriteLog(QStringLiteral("UpdateOriginalSizes - 4"));
        PrintersBox->addItems(printers.PrinterNames());
        WriteLog(QStringLiteral("UpdateOriginalSizes - 5"));
        PrintersBox->setCurrentIndex(PrintersBox->count() > 0 ? printers.PrinterIndex() : -1);
    }
    WriteLog(QStringLiteral("UpdateOriginalSizes - 6"));
    PrintersBoxChange(nullptr);
    WriteLog(QStringLiteral("UpdateOriginalSizes - 7"));
    UpdatingComponents = true;
    LoadSettings();
    UpdatingComponents = false;
    WriteLog(QStringLiteral("UpdateOriginalSizes - 8"));
    UpdateCopyResolution();
    WriteLog(QStringLiteral("UpdateOriginalSizes - 9"));
    WriteLog(QStringLiteral("UpdateOriginalSizes - End"));
}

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

bool TFormPrint::eventFilter(QObject *Watched, QEvent *Event)
{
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
    return request;
}

double TFormPrint::FieldValue(TsKdDecimalSpinEdit *Field)
{
    return static_cast<double>(Field->ClampValue(Field->Value()));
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
    const QScreen *screen = QGuiApplication::primaryScreen();
    if (screen)
        request.ScreenWidth = screen->geometry().width();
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
        CopyResolutionLabel->setStyleSheet(QStringLiteral("color: rgb(255, 66, 66); font-weight: bold;"));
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

void TFormPrint::SetOrientationOfPrinter()
{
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
    PrintButton->setEnabled(selected);
    PrinterSettingsButton->setEnabled(selected);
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
    const TPrinterPropertiesResult result = ShowPrinterProperties(this, Printers().Printer());
    if (!result.Error.isEmpty())
        ShowMessageBox(MSG_NO_SETTINGS_PRINTER + QStringLiteral("\r\n") + result.Error, MB_ICONINFORMATION);
    if (result.Result == 1)
        PrintersBoxChange(nullptr);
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
}

void TFormPrint::SaveSettings()
{
    TRegistry registry;
    if (!OpenSettingsKey(&registry))
        return;
    const std::pair<QString, qint32> values[] = {
        {QStringLiteral("PrintDlg_Markers"), MarkersBox->currentIndex()},
        {QStringLiteral("PrintDlg_FieldTop"), RoundHalfEven(FieldValue(FieldTop))},
        {QStringLiteral("PrintDlg_FieldRight"), RoundHalfEven(FieldValue(FieldRight))},
        {QStringLiteral("PrintDlg_FieldLeft"), RoundHalfEven(FieldValue(FieldLeft))},
        {QStringLiteral("PrintDlg_FieldBottom"), RoundHalfEven(FieldValue(FieldBottom))},
        {QStringLiteral("PrintDlg_FieldOffset"), RoundHalfEven(FieldValue(FieldOffset))},
    };
    for (const auto &[name, value] : values)
        if (!registry.WriteInteger(name, value))
            return;
    if (!registry.WriteString(QStringLiteral("PrintDlg_Format"),
                              FormatsBox->currentIndex() >= 0 ? FormatsBox->currentText() : QString()))
        return;
    const std::pair<QString, qint32> lists[] = {
        {QStringLiteral("PrintDlg_Dpi"), DpiBox->currentIndex()},
        {QStringLiteral("PrintDlg_Position"), PositionBox->currentIndex()},
        {QStringLiteral("PrintDlg_Orientation"), OrientationBox->currentIndex()},
    };
    for (const auto &[name, value] : lists)
        if (!registry.WriteInteger(name, value))
            return;
}

void TFormPrint::FormatsBoxChange(QObject *)
{
    if (Printers().PrinterIndex() != -1)
        SetOrientationOfPrinter();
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

void TFormPrint::PrintButtonClick()
{
    if (PrintersBox->currentIndex() < 0) {
        if (PrintersBox->count() == 0)
            ShowMessageBox(MSG_NO_PRINTERS, MB_ICONINFORMATION);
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
    SaveSettings();
    ProgressForm->hide();
    EndRun();
}

void TFormPrint::SaveAsButtonClick()
{
    SaveAsPopupMenu->popup(SaveAsButton->mapToGlobal(SaveAsButton->rect().bottomLeft()));
}

void TFormPrint::SavePDFItemClick(QAction *Item)
{
    if (!Item)
        return;
    SaveDialog->FilterIndex = Item->property("Tag").toInt() + 1;
    SaveDialogTypeChange();
    SaveDialog->Tag = Item->property("Quality").toInt();
    SaveDialog->FileName = CAPTION_FILE_NAME_DEF_PRINT;
    if (!SaveDialog->Execute(this))
        return;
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
    request.FileType = static_cast<TSheetFileType>(qBound(1, SaveDialog->FilterIndex, 4));
    request.Quality = SaveDialog->Tag;
    bool stopped = false;
    if (!RunJob(request, &stopped))
        return;
    SaveSettings();
    ProgressForm->hide();
    if (!stopped) {
        // The notice first, then the window closes: closing the last window ends the program.
        auto *notice = new TFormFinalSave(this);
        notice->FileName = SaveDialog->FileName;
        notice->exec();
        delete notice;
    }
    EndRun();
}

void TFormPrint::SaveDialogTypeChange()
{
    switch (SaveDialog->FilterIndex) {
    case 1: SaveDialog->DefaultExt = QStringLiteral("pdf"); break;
    case 2: SaveDialog->DefaultExt = QStringLiteral("tif"); break;
    case 3: SaveDialog->DefaultExt = QStringLiteral("png"); break;
    case 4: SaveDialog->DefaultExt = QStringLiteral("jpg"); break;
    default: break;
    }
}

void TFormPrint::CancelButtonClick()
{
    close();
}

// Decoding the full picture and encoding one 600 dpi sheet take seconds each; they run on a
// worker thread while this thread keeps the window system turning, so the progress window
// repaints and its cancel button is seen at once. The worker reads the stop request once per
// copy, as the job always has; the progress reaches the window through its event queue.
TFormPrint::TJobOutcome TFormPrint::RunJobOffTheGuiThread(const TLayoutSettings &Settings, TSheetSink &Sink)
{
    TJobOutcome outcome;
    std::atomic<bool> stop{false};
    QPointer<TProgressForm> progress = ProgressForm;
    TDrawPagesCallbacks callbacks;
    callbacks.Progress = [progress](int Maximum, int Position) {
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
    const QString path = PathStr;
    TBitmap32 &full = OrigIMG; // only the worker touches it until the job ends
    full = TBitmap32();
    // The picture is decoded once for the whole job, only as large as the copies need.
    const TPictureSizeHint need =
        PictureSizeForCopies(ComputeSheetGeometry(Settings), Settings.PictureWidth, Settings.PictureHeight);
    std::thread worker([&] {
        const QString loadError = LoadPictureToBitmap32(&full, path, need);
        if (!loadError.isEmpty() || full.Empty()) {
            outcome.LoadError = loadError.isEmpty() ? QStringLiteral("Invalid image format") : LoadErrorForUser(loadError);
        } else {
            TPictureSource source;
            source.Path = path;
            source.Full = &full;
            outcome.Result = RunDrawPages(Settings, source, Sink, callbacks);
        }
        QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
    });
    poll.start();
    loop.exec();
    worker.join();
    OrigIMG = TBitmap32();
    QCoreApplication::processEvents(); // the last progress steps
    return outcome;
}

bool TFormPrint::RunJob(TJobRequest Request, bool *Stopped)
{
    *Stopped = false;
    QString error;
    bool ok = true;
    TPrinterMargins strips;
    if (Request.Output == TJobOutput::Printer) {
        ok = PrepareJobPrinter(Request, JobOrientation(Request, OriginalWidth, OriginalHeight), Printers(), &strips,
                               &error);
    }
    if (ok) {
        if (auto *f = reinterpret_cast<TPageFormat *>(FormatsBox->currentData().value<quintptr>()))
            f->PageDpi = Request.Dpi;
        const TLayoutSettings settings = MakeLayoutSettings(Request, OriginalWidth, OriginalHeight, strips);
        std::unique_ptr<TSheetSink> sink = CreateJobSink(Request, &Printers());
        if (!sink) {
            ok = false;
            error = QStringLiteral("No output");
        } else {
            ProgressForm->SetText(CAPTION_PRINT_PAGES);
            const TJobOutcome outcome = RunJobOffTheGuiThread(settings, *sink);
            *Stopped = outcome.Result.Stopped;
            if (!outcome.LoadError.isEmpty()) {
                ok = false;
                error = QStringLiteral("%1\r\n%2").arg(QDir::toNativeSeparators(PathStr), outcome.LoadError);
            } else if (!outcome.Result.Ok && !outcome.Result.Stopped) {
                ok = false;
                error = !outcome.Result.Error.isEmpty() ? outcome.Result.Error : sink->Error();
                if (error.isEmpty())
                    error = QStringLiteral("The output could not be completed.");
            }
        }
    }
    if (!ok) {
        // Nothing was made: the dialog comes back as it was, with the reason.
        ProgressForm->hide();
        show();
        EndJob();
        ShowMessageBox(error, MB_ICONHAND);
        return false;
    }
    EndJob();
    return true;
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
