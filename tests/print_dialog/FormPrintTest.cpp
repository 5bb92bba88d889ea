// The print dialog driven in-process: its controls and defaults, the command line, the paper
// format list, saved settings, the preview timers, the page navigator, activation and hand-over,
// deletion of the picture, and saving through the same writers as orvoprint-export.
// This executable runs without printers (its spooler address leads nowhere).
#include "print_dialog/DlgPrint.h"

#include "TestPaths.h"
#include "TestProcess.h"
#include "imaging/OrvoImageUtils.h"
#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "page_formats/editor/DlgFormatsEditor.h"
#include "platform/ProductIdentity.h"
#include "platform/SettingsStore.h"
#include "platform/UserFolders.h"
#include "print_dialog/ListDelegates.h"
#include "print_dialog/PreviewView.h"
#include "print_dialog/SaveFileChooser.h"
#include "support/OrvoAppDataUtils.h"
#include "widgets/DlgFinalSave.h"
#include "widgets/DlgProgress.h"
#include "widgets/KdSpinEdit.h"
#include "widgets/MessageBox.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <functional>
#include <memory>
#include <optional>
#include <variant>
#include <vector>

namespace {

QString Plain(QString Text)
{
    return Text.remove(QLatin1Char('&'));
}

// A picture of the given size with a pattern, so every copy on a sheet shows.
QString WritePicture(const QString &Folder, const QString &Name, int Width, int Height)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    QPainter p(&image);
    QLinearGradient g(0, 0, Width, Height);
    g.setColorAt(0, QColor(30, 90, 200));
    g.setColorAt(1, QColor(240, 200, 40));
    p.fillRect(image.rect(), g);
    p.setPen(QPen(Qt::black, qMax(1, Width / 100)));
    p.drawEllipse(QRect(Width / 4, Height / 4, Width / 2, Height / 2));
    p.end();
    const QString path = Folder + QLatin1Char('/') + Name;
    EXPECT_TRUE(image.save(path));
    return path;
}

class FormPrintTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The test empties the settings store and the data folder: only ever the test's own.
        ASSERT_FALSE(qEnvironmentVariableIsEmpty("XDG_CONFIG_HOME") || qEnvironmentVariableIsEmpty("XDG_DATA_HOME"))
            << "run through ctest, which gives the test its own folders";
        SetExecutableFolder(TestPaths::RuntimeBin());
        ProductName = DefaultProductName();
        QFile::remove(TRegistry::StoreFileName());
        QDir(AppDataBaseFolder() + QStringLiteral("/Orvo Software")).removeRecursively();
        DlgPrintInitialization();
        ClearMessageBoxAnswers();
        ClearSaveDialogAnswers();
        ASSERT_TRUE(Dir.isValid());
    }

    void TearDown() override
    {
        Form.reset();
        DlgPrintFinalization();
        ClearMessageBoxAnswers();
        ClearSaveDialogAnswers();
        ProductName = DefaultProductName();
        SetExecutableFolder(QString());
    }

    TFormPrint *Open(const QStringList &Arguments)
    {
        Form = std::make_unique<TFormPrint>(nullptr, Arguments);
        return Form.get();
    }

    // A dialog on a picture, loaded as the start timer does it.
    TFormPrint *OpenLoaded(int Width = 1200, int Height = 800)
    {
        const QString picture = WritePicture(Dir.path(), QStringLiteral("picture.png"), Width, Height);
        Open({picture});
        Form->TimerStartTimer();
        return Form.get();
    }

    static void StoreInteger(const QString &Name, qint32 Value)
    {
        TRegistry r;
        ASSERT_TRUE(OpenSettingsKey(&r));
        ASSERT_TRUE(r.WriteInteger(Name, Value));
    }
    static void StoreString(const QString &Name, const QString &Value)
    {
        TRegistry r;
        ASSERT_TRUE(OpenSettingsKey(&r));
        ASSERT_TRUE(r.WriteString(Name, Value));
    }
    static std::optional<qint32> StoredInteger(const QString &Name)
    {
        TRegistry r;
        qint32 v = 0;
        if (!OpenSettingsKey(&r) || !r.ReadInteger(Name, v))
            return std::nullopt;
        return v;
    }
    static std::optional<QString> StoredString(const QString &Name)
    {
        TRegistry r;
        QString v;
        if (!OpenSettingsKey(&r) || !r.ReadString(Name, v))
            return std::nullopt;
        return v;
    }
    static QByteArray StoreBytes()
    {
        QFile f(TRegistry::StoreFileName());
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QTemporaryDir Dir;
    std::unique_ptr<TFormPrint> Form;
};

QStringList Items(const QComboBox *Box)
{
    QStringList items;
    for (int i = 0; i < Box->count(); ++i)
        items << Box->itemText(i);
    return items;
}

TEST_F(FormPrintTest, ControlsCaptionsListsAndDefaults)
{
    TFormPrint *f = Open({QStringLiteral("/no/such/picture.jpg")});
    EXPECT_EQ(f->objectName(), QStringLiteral("FormPrint"));
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Печать"));
    EXPECT_FALSE(f->Compact());

    const std::vector<std::pair<QString, QString>> captions = {
        {Plain(f->GroupBoxPrinter->title()), QStringLiteral("Принтер:")},
        {Plain(f->PrinterSettingsButton->text()), QStringLiteral("Свойства")},
        {Plain(f->GroupBoxPage->title()), QStringLiteral("Бумага:")},
        {Plain(f->ButtonFormatsEditor->text()), QStringLiteral("Настройка")},
        {Plain(f->GroupBoxPosition->title()), QStringLiteral("Положение:")},
        {f->GroupBoxParams->title(), QStringLiteral("Параметры:")},
        {Plain(f->LabelDpi->text()), QStringLiteral("Разрешение:")},
        {Plain(f->LabelOrientation->text()), QStringLiteral("Ориентация:")},
        {f->GroupBoxOptions->title(), QStringLiteral("Фотографии:")},
        {Plain(f->LabelCopies->text()), QStringLiteral("Количество:")},
        {Plain(f->LabelMarkers->text()), QStringLiteral("Маркеры обрезки:")},
        {f->GroupBox2->title(), QStringLiteral("Поля (миллиметры):")},
        {Plain(f->LabelTop->text()), QStringLiteral("Верхнее:")},
        {Plain(f->LabelBottom->text()), QStringLiteral("Нижнее:")},
        {Plain(f->LabelLeft->text()), QStringLiteral("Левое:")},
        {Plain(f->LabelRight->text()), QStringLiteral("Правое:")},
        {Plain(f->LabelOffset->text()), QStringLiteral("Отступы между копиями:")},
        {f->WarningPanel->text(), QStringLiteral("Предупреждение: Размер фотографии изменен для умещения ее на листе.")},
        {f->ProgressLabel->text(), QStringLiteral("Пожалуйста, подождите...")},
        {f->PageNumberEdit->text(), QStringLiteral("1")},
        {f->PageNumberLabel->text(), QStringLiteral("из 1")},
        {Plain(f->SaveAsButton->text()), QStringLiteral("Сохранить макет как...")},
        {Plain(f->PrintButton->text()), QStringLiteral("Печать")},
        {Plain(f->CancelButton->text()), QStringLiteral("Отмена")},
    };
    for (const auto &[shown, expected] : captions)
        EXPECT_EQ(shown, expected);
    EXPECT_TRUE(f->PrintButton->font().bold());

    EXPECT_EQ(Items(f->PositionBox), (QStringList{QStringLiteral("Левый верхний угол"), QStringLiteral("Заполнение"),
                                                  QStringLiteral("По размеру"), QStringLiteral("Растянуть"),
                                                  QStringLiteral("По центру")}));
    EXPECT_EQ(Items(f->DpiBox), (QStringList{QStringLiteral("200 dpi - экономичное "),
                                             QStringLiteral("300 dpi - стандарт "), QStringLiteral("600 dpi - премиум")}));
    EXPECT_EQ(Items(f->OrientationBox), (QStringList{QStringLiteral("Альбомная"), QStringLiteral("Книжная")}));
    EXPECT_EQ(Items(f->MarkersBox), (QStringList{QStringLiteral("Нет"), QStringLiteral("Обычные"),
                                                 QStringLiteral("Крестики"), QStringLiteral("Линии")}));
    EXPECT_EQ(f->PositionBox->currentIndex(), 2);
    EXPECT_EQ(f->DpiBox->currentIndex(), 1);
    EXPECT_EQ(f->OrientationBox->currentIndex(), 0);
    EXPECT_EQ(f->MarkersBox->currentIndex(), 0);

    struct Field
    {
        TsKdDecimalSpinEdit *Edit;
        double Value, Min, Max;
        int Length;
    };
    for (const Field &e : {Field{f->CalendarsEdit, 1, 1, 99, 2}, Field{f->FieldTop, 0, 0, 99999, 3},
                           Field{f->FieldBottom, 0, 0, 99999, 3}, Field{f->FieldLeft, 0, 0, 99999, 3},
                           Field{f->FieldRight, 0, 0, 99999, 3}, Field{f->FieldOffset, 5, 0, 99999, 3}}) {
        SCOPED_TRACE(e.Edit->objectName().toStdString());
        EXPECT_EQ(double(e.Edit->Value()), e.Value);
        EXPECT_EQ(double(e.Edit->MinValue()), e.Min);
        EXPECT_EQ(double(e.Edit->MaxValue()), e.Max);
        EXPECT_EQ(e.Edit->MaxLength(), e.Length);
        EXPECT_EQ(e.Edit->DecimalPlaces(), 0);
        EXPECT_EQ(double(e.Edit->Increment()), 1);
    }

    EXPECT_EQ(f->TimerStart->interval(), 1000);
    EXPECT_EQ(f->UpdatePreviewTimer->interval(), 1500);
    EXPECT_FALSE(f->TimerStart->isActive());
    EXPECT_FALSE(f->UpdatePreviewTimer->isActive());
    EXPECT_FALSE(f->BackPageButton->isEnabled());
    EXPECT_FALSE(f->NextPageButton->isEnabled());
    EXPECT_TRUE(f->WarningPanel->isHidden());
    EXPECT_TRUE(f->ProgressPanel->isHidden());
    EXPECT_EQ(f->Image32->TransitionDuration(), 200);
    EXPECT_TRUE(f->Pages.empty());
    EXPECT_EQ(f->CurrentPage, -1);

    // The save menu: entries, order, tags and JPEG qualities.
    QStringList menu;
    for (QAction *a : f->SaveAsPopupMenu->actions())
        menu << (a->isSeparator() ? QStringLiteral("-")
                                  : QStringLiteral("%1 %2 %3").arg(a->text()).arg(a->property("Tag").toInt())
                                        .arg(a->property("Quality").toInt()));
    EXPECT_EQ(menu, (QStringList{QStringLiteral("Файл в формате PDF 0 100"), QStringLiteral("Файл в формате TIFF 1 100"),
                                 QStringLiteral("-"), QStringLiteral("Файлы PNG 2 100"), QStringLiteral("-"),
                                 QStringLiteral("Файлы JPEG (качество 100%) 3 100"),
                                 QStringLiteral("Файлы JPEG (качество 90%) 3 90"),
                                 QStringLiteral("Файлы JPEG (качество 80%) 3 80"),
                                 QStringLiteral("Файлы JPEG (качество 65%) 3 65")}));
    EXPECT_EQ(f->SaveDialog->Filter,
              QStringLiteral("Файлы PDF|*.pdf|Файлы TIFF|*.tiff;*.tif|Файлы PNG|*.png|Файлы JPG|*.jpg;*.jpeg"));
    // The progress window exists, hidden, owned by the dialog.
    ASSERT_NE(ProgressForm, nullptr);
    EXPECT_EQ(ProgressForm->parent(), f);
    EXPECT_TRUE(ProgressForm->isHidden());
}

TEST_F(FormPrintTest, CommandLineTable)
{
    struct Row
    {
        QStringList Args;
        bool Quit;
        QString Path, Param2, Product;
    };
    const QString product = DefaultProductName();
    const std::vector<Row> rows = {
        {{}, true, {}, {}, product},
        {{QStringLiteral("   ")}, true, QStringLiteral("   "), {}, product},
        {{QStringLiteral("/p/a b.jpg")}, false, QStringLiteral("/p/a b.jpg"), {}, product},
        {{QStringLiteral("/p.jpg"), QStringLiteral("xOrvoPrintDelx")}, false, QStringLiteral("/p.jpg"),
         QStringLiteral("xOrvoPrintDelx"), product},
        {{QStringLiteral("/p.jpg"), QString(), QStringLiteral("   ")}, false, QStringLiteral("/p.jpg"), {}, product},
        {{QStringLiteral("/p.jpg"), QString(), QStringLiteral(" X ")}, false, QStringLiteral("/p.jpg"), {},
         QStringLiteral(" X ")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Args.join(QLatin1Char('|')).toStdString());
        ProductName = product;
        TFormPrint *f = Open(row.Args);
        EXPECT_EQ(f->ShouldQuit(), row.Quit);
        EXPECT_EQ(f->PathStr, row.Path);
        EXPECT_EQ(f->Param2, row.Param2);
        EXPECT_EQ(ProductName, row.Product);
        // The caption by which a second start finds the window is set either way.
        EXPECT_EQ(f->windowTitle(), CAPTION_WND_SEARCH_FOR_CLOSE);
        Form.reset();
    }
}

TEST_F(FormPrintTest, LoadFormatsSelectsTheFirstNameWithA4)
{
    struct Row
    {
        QStringList Names;
        int Selected;
    };
    const std::vector<Row> rows = {
        {{QStringLiteral("Letter"), QStringLiteral("Photo A4"), QStringLiteral("A4")}, 1},
        {{QStringLiteral("A4 wide"), QStringLiteral("A4")}, 0},
        {{QStringLiteral("Letter"), QStringLiteral("a4"), QStringLiteral("10x15")}, 0},
        {{QStringLiteral("10x15"), QStringLiteral("xA4x")}, 1},
        {{}, -1},
    };
    const QString file = AppDataManager->AppDirectory + QStringLiteral("PrintFormats.ini");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Names.join(QLatin1Char(',')).toStdString());
        QString text = QStringLiteral("[Formats]\r\nCount=%1\r\n").arg(row.Names.size() + 1);
        int n = 0;
        for (const QString &name : row.Names)
            text += QStringLiteral("[Format%1]\r\nGroup=6\r\nName=%2\r\nUnits=1\r\nW=100\r\nH=150\r\nDPI=300\r\n")
                        .arg(++n)
                        .arg(name);
        // A format of another program's group is not listed.
        text += QStringLiteral("[Format%1]\r\nGroup=5\r\nName=A4 other\r\nUnits=1\r\nW=1\r\nH=1\r\nDPI=300\r\n").arg(++n);
        QFile out(file);
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text.toUtf8());
        out.close();
        TFormPrint *f = Open({QStringLiteral("/p.jpg")});
        EXPECT_EQ(Items(f->FormatsBox), row.Names);
        EXPECT_EQ(f->FormatsBox->currentIndex(), row.Selected);
        Form.reset();
    }
    // Without the per-user copy the shipped file is read.
    QFile::remove(file);
    TFormPrint *f = Open({QStringLiteral("/p.jpg")});
    EXPECT_GT(f->FormatsBox->count(), 1);
    EXPECT_EQ(f->FormatsBox->currentText(), QStringLiteral("A4"));
}

// What LoadSettings makes of stored values: one of a wrong type is skipped and the others are
// still restored; an index outside its list keeps the selection the list had.
TEST_F(FormPrintTest, LoadSettingsTable)
{
    using TValue = std::variant<qint32, QString>;
    struct Row
    {
        const char *Name;
        std::vector<std::pair<QString, TValue>> Stored;
        int Markers, Position, Dpi, Orientation;
        double Top, Right, Left, Bottom, Offset;
        QString Format;
    };
    // Defaults after loading a 1200 × 800 picture: orientation landscape (0), 300 dpi (1), fit (2).
    const std::vector<Row> rows = {
        {"nothing stored", {}, 0, 2, 1, 0, 0, 0, 0, 0, 5, QStringLiteral("A4")},
        {"everything",
         {{QStringLiteral("PrintDlg_Markers"), 2},
          {QStringLiteral("PrintDlg_FieldTop"), 11},
          {QStringLiteral("PrintDlg_FieldRight"), 12},
          {QStringLiteral("PrintDlg_FieldLeft"), 13},
          {QStringLiteral("PrintDlg_FieldBottom"), 14},
          {QStringLiteral("PrintDlg_FieldOffset"), 3},
          {QStringLiteral("PrintDlg_Position"), 4},
          {QStringLiteral("PrintDlg_Dpi"), 2},
          {QStringLiteral("PrintDlg_Orientation"), 1},
          {QStringLiteral("PrintDlg_Format"), QStringLiteral("A5")}},
         2, 4, 2, 1, 11, 12, 13, 14, 3, QStringLiteral("A5")},
        {"markers of the wrong type do not stop the rest",
         {{QStringLiteral("PrintDlg_Markers"), QStringLiteral("2")},
          {QStringLiteral("PrintDlg_FieldTop"), 7},
          {QStringLiteral("PrintDlg_Dpi"), 0},
          {QStringLiteral("PrintDlg_Format"), QStringLiteral("A3")}},
         0, 2, 0, 0, 7, 0, 0, 0, 5, QStringLiteral("A3")},
        {"format of the wrong type",
         {{QStringLiteral("PrintDlg_Format"), 5}, {QStringLiteral("PrintDlg_Orientation"), 1}},
         0, 2, 1, 1, 0, 0, 0, 0, 5, QStringLiteral("A4")},
        {"indexes outside the lists keep the selections",
         {{QStringLiteral("PrintDlg_Markers"), 7},
          {QStringLiteral("PrintDlg_Position"), -1},
          {QStringLiteral("PrintDlg_Dpi"), 3},
          {QStringLiteral("PrintDlg_Orientation"), 2}},
         0, 2, 1, 0, 0, 0, 0, 0, 5, QStringLiteral("A4")},
        {"format names match exactly",
         {{QStringLiteral("PrintDlg_Format"), QStringLiteral("a5")}}, 0, 2, 1, 0, 0, 0, 0, 0, 5,
         QStringLiteral("A4")},
        {"fields are clamped to their minimum",
         {{QStringLiteral("PrintDlg_FieldLeft"), -4}, {QStringLiteral("PrintDlg_FieldOffset"), 250}},
         0, 2, 1, 0, 0, 0, 0, 0, 250, QStringLiteral("A4")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        QFile::remove(TRegistry::StoreFileName());
        for (const auto &[name, value] : row.Stored) {
            if (std::holds_alternative<qint32>(value))
                StoreInteger(name, std::get<qint32>(value));
            else
                StoreString(name, std::get<QString>(value));
        }
        TFormPrint *f = OpenLoaded();
        EXPECT_EQ(f->MarkersBox->currentIndex(), row.Markers);
        EXPECT_EQ(f->PositionBox->currentIndex(), row.Position);
        EXPECT_EQ(f->DpiBox->currentIndex(), row.Dpi);
        EXPECT_EQ(f->OrientationBox->currentIndex(), row.Orientation);
        EXPECT_EQ(TFormPrint::FieldValue(f->FieldTop), row.Top);
        EXPECT_EQ(TFormPrint::FieldValue(f->FieldRight), row.Right);
        EXPECT_EQ(TFormPrint::FieldValue(f->FieldLeft), row.Left);
        EXPECT_EQ(TFormPrint::FieldValue(f->FieldBottom), row.Bottom);
        EXPECT_EQ(TFormPrint::FieldValue(f->FieldOffset), row.Offset);
        EXPECT_EQ(f->FormatsBox->currentText(), row.Format);
        Form.reset();
    }
}

TEST_F(FormPrintTest, SaveSettingsWritesEveryValueAndRoundsHalvesToEven)
{
    TFormPrint *f = OpenLoaded();
    f->MarkersBox->setCurrentIndex(3);
    f->PositionBox->setCurrentIndex(0);
    f->DpiBox->setCurrentIndex(2);
    f->OrientationBox->setCurrentIndex(1);
    f->FormatsBox->setCurrentIndex(f->FormatsBox->findText(QStringLiteral("A5")));
    // Fractions reach the fields through their minimum (a printer's strip) or typed text.
    f->FieldTop->SetText(QStringLiteral("2,5"));
    f->FieldRight->SetValue(3);
    f->FieldLeft->SetMinValue(3.5);
    f->FieldLeft->SetValue(3.5);
    f->FieldBottom->SetValue(40);
    f->FieldOffset->SetValue(0);
    f->SaveSettings();
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Markers")), 3);
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Position")), 0);
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Dpi")), 2);
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Orientation")), 1);
    EXPECT_EQ(StoredString(QStringLiteral("PrintDlg_Format")), QStringLiteral("A5"));
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_FieldTop")), 2);
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_FieldRight")), 3);
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_FieldLeft")), 4);
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_FieldBottom")), 40);
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_FieldOffset")), 0);
    // The number of copies is not kept.
    EXPECT_FALSE(StoredInteger(QStringLiteral("PrintDlg_Copies")).has_value());

    // Round trip into a new dialog.
    Form.reset();
    f = OpenLoaded();
    EXPECT_EQ(f->MarkersBox->currentIndex(), 3);
    EXPECT_EQ(f->PositionBox->currentIndex(), 0);
    EXPECT_EQ(f->DpiBox->currentIndex(), 2);
    EXPECT_EQ(f->OrientationBox->currentIndex(), 1);
    EXPECT_EQ(f->FormatsBox->currentText(), QStringLiteral("A5"));
    EXPECT_EQ(TFormPrint::FieldValue(f->FieldLeft), 4);
    EXPECT_EQ(TFormPrint::FieldValue(f->FieldBottom), 40);
}

TEST_F(FormPrintTest, SettingsGoToTheKeyOfTheProductOnTheCommandLine)
{
    const QString picture = WritePicture(Dir.path(), QStringLiteral("p.png"), 300, 200);
    TFormPrint *f = Open({picture, QString(), QStringLiteral("OtherHost")});
    f->TimerStartTimer();
    f->DpiBox->setCurrentIndex(0);
    f->SaveSettings();
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Dpi")), 0); // read under OtherHost now
    ProductName = DefaultProductName();
    EXPECT_FALSE(StoredInteger(QStringLiteral("PrintDlg_Dpi")).has_value());
}

TEST_F(FormPrintTest, ThreeQuickEditsGiveOneRelayoutWhenTheTimerFires)
{
    TFormPrint *f = OpenLoaded();
    const int before = f->PreviewLayouts();
    EXPECT_FALSE(f->UpdatePreviewTimer->isActive());
    int requests = f->PreviewRequests();
    // Three edits, each restarting the 1500 ms count; none lays out by itself.
    const std::vector<std::function<void()>> edits = {
        [f] { QTest::keyClicks(f->FieldLeft->Editor(), QStringLiteral("1")); },
        [f] { QTest::keyClicks(f->FieldLeft->Editor(), QStringLiteral("2")); },
        [f] { f->CalendarsEdit->SetValue(4); },
    };
    for (const auto &edit : edits) {
        edit();
        ASSERT_TRUE(f->UpdatePreviewTimer->isActive());
        EXPECT_EQ(f->PreviewRequests(), ++requests);
        EXPECT_EQ(f->PreviewLayouts(), before);
    }
    EXPECT_EQ(f->UpdatePreviewTimer->interval(), 1500);
    // The timer falls due once.
    f->UpdatePreviewTimerTimer();
    EXPECT_EQ(f->PreviewLayouts(), before + 1);
    EXPECT_FALSE(f->UpdatePreviewTimer->isActive());
    EXPECT_EQ(f->Pages.size(), 4u);
    // And with the real timer: exactly one layout follows a burst.
    f->MarkersBox->setCurrentIndex(2);
    f->FormatsBoxChange(f->MarkersBox);
    f->FormatsBoxChange(f->MarkersBox);
    QTRY_COMPARE_WITH_TIMEOUT(f->PreviewLayouts(), before + 2, 10000);
    QTest::qWait(0);
    EXPECT_FALSE(f->UpdatePreviewTimer->isActive());
    EXPECT_EQ(f->PreviewLayouts(), before + 2);
}

TEST_F(FormPrintTest, WhichEditsRequestAPreview)
{
    TFormPrint *f = OpenLoaded();
    struct Row
    {
        const char *Name;
        std::function<void()> Edit;
        bool Updating;
        bool Requests;
    };
    const std::vector<Row> rows = {
        {"margin", [f] { f->FieldTop->SetValue(9); }, false, true},
        {"margin while the dialog sets its controls", [f] { f->FieldTop->SetValue(8); }, true, false},
        {"spacing while the dialog sets its controls", [f] { f->FieldOffset->SetValue(2); }, true, true},
        {"placement", [f] { f->PositionBoxChange(f->PositionBox); }, false, true},
        {"placement while the dialog sets its controls", [f] { f->PositionBoxChange(f->PositionBox); }, true, false},
        {"orientation without a printer", [f] { f->PrintersBoxChange(f->OrientationBox); }, false, true},
        {"resolution", [f] { f->FormatsBoxChange(f->DpiBox); }, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        f->UpdatePreviewTimer->stop();
        f->UpdatingComponents = row.Updating;
        row.Edit();
        f->UpdatingComponents = false;
        EXPECT_EQ(f->UpdatePreviewTimer->isActive(), row.Requests);
    }
}

TEST_F(FormPrintTest, AnEditWhileALayoutRunsGetsOneMorePreview)
{
    TFormPrint *f = OpenLoaded();
    bool panelShown = false;
    f->DuringPreviewLayout = [f, &panelShown] {
        panelShown = f->ProgressPanel->isVisibleTo(f);
        f->FieldRight->SetValue(12);
        f->PositionBoxChange(f->PositionBox);
    };
    f->UpdatePreviewTimer->stop();
    f->DrawPages(dpPreview);
    f->DuringPreviewLayout = nullptr;
    EXPECT_TRUE(panelShown);
    EXPECT_TRUE(f->ProgressPanel->isHidden());
    EXPECT_TRUE(f->UpdatePreviewTimer->isActive());
    const int before = f->PreviewLayouts();
    f->UpdatePreviewTimerTimer();
    EXPECT_EQ(f->PreviewLayouts(), before + 1);
    EXPECT_FALSE(f->UpdatePreviewTimer->isActive());
}

TEST_F(FormPrintTest, LoadingThePicture)
{
    struct Row
    {
        int Width, Height;
        int PreviewWidth, PreviewHeight;
        int Orientation;
    };
    for (const Row &row : {Row{4000, 3000, 800, 600, 0}, Row{900, 900, 600, 600, 1}, Row{300, 600, 400, 800, 1},
                           Row{1200, 400, 800, 267, 0}}) {
        SCOPED_TRACE(testing::Message() << row.Width << "x" << row.Height);
        TFormPrint *f = OpenLoaded(row.Width, row.Height);
        EXPECT_EQ(f->OriginalWidth, row.Width);
        EXPECT_EQ(f->OriginalHeight, row.Height);
        EXPECT_EQ(f->OriginalDPI, 300);
        EXPECT_EQ(f->PrewIMG.Width(), row.PreviewWidth);
        EXPECT_EQ(f->PrewIMG.Height(), row.PreviewHeight);
        EXPECT_EQ(f->OrientationBox->currentIndex(), row.Orientation);
        EXPECT_EQ(f->DpiBox->currentIndex(), 1);
        EXPECT_TRUE(f->OrigIMG.Empty());
        EXPECT_EQ(f->Pages.size(), 1u);
        EXPECT_EQ(f->CurrentPage, 0);
        EXPECT_FALSE(f->UpdatePreviewTimer->isActive());
        Form.reset();
    }
    // A picture that cannot be read: an empty preview sheet, the dialog stays usable.
    TFormPrint *f = Open({Dir.path() + QStringLiteral("/missing.jpg")});
    f->TimerStartTimer();
    EXPECT_EQ(f->OriginalWidth, 0);
    EXPECT_EQ(f->OriginalHeight, 0);
    EXPECT_EQ(f->OrientationBox->currentIndex(), 1);
    EXPECT_LE(f->Pages.size(), 1u);
    EXPECT_TRUE(f->CancelButton->isEnabled());
}

// Camera pictures: the full size as shown (EXIF orientation applied) even when the preview copy
// was decoded at a reduced size, and the copy upright.
TEST_F(FormPrintTest, LoadingCameraPictures)
{
    struct Row
    {
        const char *File;
        int Width, Height;
        int PreviewWidth, PreviewHeight;
        int Orientation;
    };
    for (const Row &row : {Row{"photos/012mp-bus.jpg", 4032, 3024, 800, 600, 0},
                           Row{"exif-orientation/Landscape_6.jpg", 1800, 1200, 800, 533, 0},
                           Row{"exif-orientation/Portrait_8.jpg", 1200, 1800, 533, 800, 1},
                           Row{"exif-orientation/Portrait_1.jpg", 1200, 1800, 533, 800, 1}}) {
        SCOPED_TRACE(row.File);
        TFormPrint *f = Open({TestPaths::Shared(QString::fromLatin1(row.File))});
        f->TimerStartTimer();
        EXPECT_EQ(f->OriginalWidth, row.Width);
        EXPECT_EQ(f->OriginalHeight, row.Height);
        EXPECT_EQ(f->PrewIMG.Width(), row.PreviewWidth);
        EXPECT_EQ(f->PrewIMG.Height(), row.PreviewHeight);
        EXPECT_EQ(f->OrientationBox->currentIndex(), row.Orientation);
        // The same upright picture as a full decode, reduced the same way, within a few levels.
        TBitmap32 full;
        ASSERT_TRUE(LoadPictureToBitmap32(&full, f->PathStr).isEmpty());
        ResizeBitmap32(&full, row.PreviewWidth, row.PreviewHeight, false);
        long difference = 0;
        for (int y = 0; y < full.Height(); y += 7)
            for (int x = 0; x < full.Width(); x += 7)
                difference += std::abs(qGray(full.Pixel(x, y)) - qGray(f->PrewIMG.Pixel(x, y)));
        const long samples = long((full.Height() + 6) / 7) * ((full.Width() + 6) / 7);
        EXPECT_LT(double(difference) / samples, 6.0);
        Form.reset();
    }
}

// The preview shows the picture's colours as the screen (sRGB) shows them: a picture in a wide
// colour space is converted, as ImageMagick converts it.
TEST_F(FormPrintTest, PreviewShowsAWideGamutPictureInScreenColours)
{
    const QString icc = QStringLiteral("/usr/share/color/icc/ghostscript/");
    const QString picture = Dir.path() + QStringLiteral("/romm.png");
    const QString expected = Dir.path() + QStringLiteral("/expected.png");
    ASSERT_EQ(RunProgram(QStringLiteral("convert"), {QStringLiteral("-size"), QStringLiteral("400x300"),
                                                     QStringLiteral("xc:rgb(200,40,60)"), QStringLiteral("-profile"),
                                                     icc + QStringLiteral("rommrgb.icc"), picture})
                  .Exit,
              0);
    ASSERT_EQ(RunProgram(QStringLiteral("convert"), {picture, QStringLiteral("-intent"), QStringLiteral("Relative"),
                                                     QStringLiteral("-black-point-compensation"), QStringLiteral("-profile"),
                                                     icc + QStringLiteral("srgb.icc"), expected})
                  .Exit,
              0);
    const QRgb want = QImage(expected).pixel(0, 0);
    ASSERT_GT(std::abs(qRed(want) - 200) + std::abs(qGreen(want) - 40), 30); // the profile matters here
    TFormPrint *f = Open({picture});
    f->TimerStartTimer();
    ASSERT_FALSE(f->PrewIMG.Empty());
    const QRgb shown = f->PrewIMG.Pixel(f->PrewIMG.Width() / 2, f->PrewIMG.Height() / 2);
    EXPECT_LE(std::abs(qRed(shown) - qRed(want)), 2);
    EXPECT_LE(std::abs(qGreen(shown) - qGreen(want)), 2);
    EXPECT_LE(std::abs(qBlue(shown) - qBlue(want)), 2);
}

TEST_F(FormPrintTest, WarningAndCopyResolution)
{
    // 1800 × 1200 fit on A4 landscape (297 mm wide): the copy is as wide as the sheet.
    TFormPrint *f = OpenLoaded(1800, 1200);
    const double expected = 1800 / (297 / 25.4);
    EXPECT_NEAR(f->CopyResolution(), expected, 0.5);
    EXPECT_TRUE(f->CopyResolutionLabel->text().contains(QString::number(qRound(expected))));
    EXPECT_TRUE(f->WarningPanel->isHidden());
    // Top-left at natural size on 10 × 15 cm is too big: reduced by far more than 7 %.
    f->PositionBox->setCurrentIndex(0);
    f->FormatsBox->setCurrentIndex(f->FormatsBox->findText(QStringLiteral("A6")));
    f->DpiBox->setCurrentIndex(0);
    f->DrawPages(dpPreview);
    EXPECT_FALSE(f->WarningPanel->isHidden());
    // A small picture stretched over A4 prints coarsely: the column says so.
    Form.reset();
    f = OpenLoaded(300, 200);
    EXPECT_LT(f->CopyResolution(), TFormPrint::LowCopyResolution);
    EXPECT_TRUE(f->CopyResolutionLabel->text().contains(QString::number(qRound(f->CopyResolution()))));
    EXPECT_TRUE(f->CopyResolutionLabel->styleSheet().contains(QStringLiteral("255, 66, 66")));
}

// The navigator: a sequence of steps on a layout of some sheets and what each shows.
TEST_F(FormPrintTest, NavigatorSequences)
{
    struct Step
    {
        std::function<void(TFormPrint *)> Do;
        int Shown;        // current page, 0-based
        QString Edit;     // edit text afterwards
        bool Back, Next;  // buttons enabled
        int Transitions;  // pushes played so far (after the first layout's)
        int Direction;    // direction of the last push
    };
    auto type = [](const QString &Text) {
        return [Text](TFormPrint *f) {
            f->PageNumberEdit->setText(Text);
        };
    };
    auto enter = [](TFormPrint *f) { f->PageNumberEditKeyDown(Qt::Key_Return); };
    auto next = [](TFormPrint *f) { f->NextPageButtonClick(); };
    auto back = [](TFormPrint *f) { f->BackPageButtonClick(); };
    auto copies = [](int N) {
        return [N](TFormPrint *f) {
            f->CalendarsEdit->SetValue(N);
            f->DrawPages(dpPreview);
        };
    };
    constexpr int Up = TPreviewView::tedUp, Down = TPreviewView::tedDown;
    struct Sequence
    {
        const char *Name;
        int Pages;
        std::vector<Step> Steps;
    };
    const std::vector<Sequence> sequences = {
        {"next from the first of three", 3, {{next, 1, QStringLiteral("2"), true, true, 1, Up}}},
        {"typing past the end and below the start", 3,
         {{[&](TFormPrint *f) { type(QStringLiteral("7"))(f); enter(f); }, 2, QStringLiteral("3"), true, false, 1, Up},
          {[&](TFormPrint *f) { type(QStringLiteral("0"))(f); enter(f); }, 0, QStringLiteral("1"), false, true, 2, Down}}},
        {"an empty edit left shows the last page", 3,
         {{[&](TFormPrint *f) { type(QString())(f); f->PageNumberEditExit(); }, 2, QStringLiteral("3"), true, false, 1,
           Up}}},
        {"retyping the page shown plays nothing", 3,
         {{[&](TFormPrint *f) { type(QStringLiteral("1"))(f); enter(f); }, 0, QStringLiteral("1"), false, true, 0, Up}}},
        {"typed but not confirmed, then next", 5,
         {{next, 1, QStringLiteral("2"), true, true, 1, Up},
          {[&](TFormPrint *f) { type(QStringLiteral("4"))(f); next(f); }, 4, QStringLiteral("5"), true, false, 2, Up},
          {back, 3, QStringLiteral("4"), true, true, 3, Down}}},
        {"fewer sheets after a re-layout", 5,
         {{[&](TFormPrint *f) { type(QStringLiteral("4"))(f); enter(f); }, 3, QStringLiteral("4"), true, true, 1, Up},
          {copies(2), 1, QStringLiteral("2"), true, false, 2, Down},
          {copies(2), 1, QStringLiteral("2"), true, false, 2, Down}}},
        {"one sheet", 1, {{next, 0, QStringLiteral("1"), false, false, 0, Up}}},
    };
    for (const Sequence &s : sequences) {
        SCOPED_TRACE(s.Name);
        TFormPrint *f = OpenLoaded();
        f->CalendarsEdit->SetValue(s.Pages);
        f->DrawPages(dpPreview);
        ASSERT_EQ(int(f->Pages.size()), s.Pages);
        EXPECT_EQ(f->PageNumberLabel->text(), QStringLiteral("из %1").arg(s.Pages));
        EXPECT_EQ(f->CurrentPage, 0);
        const int base = f->Image32->TransitionsRun();
        int stepNumber = 0;
        for (const Step &step : s.Steps) {
            SCOPED_TRACE(++stepNumber);
            step.Do(f);
            EXPECT_EQ(f->CurrentPage, step.Shown);
            EXPECT_EQ(f->PageNumberEdit->text(), step.Edit);
            EXPECT_EQ(f->BackPageButton->isEnabled(), step.Back);
            EXPECT_EQ(f->NextPageButton->isEnabled(), step.Next);
            EXPECT_EQ(f->Image32->TransitionsRun() - base, step.Transitions);
            if (step.Transitions > 0) {
                EXPECT_EQ(int(f->Image32->LastDirection()), step.Direction);
            }
            // The sheet shown is the page's own.
            EXPECT_EQ(f->Image32->Bitmap().constBits(), f->Pages[size_t(step.Shown)].Image().constBits());
        }
        Form.reset();
    }
}

TEST_F(FormPrintTest, NoPagesEmptyTheNavigator)
{
    TFormPrint *f = OpenLoaded();
    f->Pages.clear();
    f->PageNumberEditChange();
    EXPECT_EQ(f->PageNumberLabel->text(), QStringLiteral("из 0"));
    EXPECT_EQ(f->PageNumberEdit->text(), QStringLiteral("0"));
    EXPECT_FALSE(f->PageNumberEdit->isEnabled());
    EXPECT_FALSE(f->BackPageButton->isEnabled());
    EXPECT_FALSE(f->NextPageButton->isEnabled());
    EXPECT_TRUE(f->Image32->Bitmap().isNull());
    EXPECT_EQ(f->CurrentPage, -1);
}

TEST_F(FormPrintTest, FirstActivationLoadsLaterOnesKeepTheUsersChoices)
{
    const QString picture = WritePicture(Dir.path(), QStringLiteral("p.png"), 640, 480);
    TFormPrint *f = Open({picture});
    f->show();
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f));
    ASSERT_TRUE(f->TimerStart->isActive());
    EXPECT_EQ(f->TimerStart->interval(), 1000);
    f->TimerStartTimer();
    EXPECT_FALSE(f->TimerStart->isActive());
    EXPECT_EQ(f->OriginalWidth, 640);
    // The user picks portrait and 600 dpi; another window comes and goes.
    f->OrientationBox->setCurrentIndex(1);
    f->DpiBox->setCurrentIndex(2);
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f));
    EXPECT_FALSE(f->TimerStart->isActive());
    EXPECT_EQ(f->OrientationBox->currentIndex(), 1);
    EXPECT_EQ(f->DpiBox->currentIndex(), 2);
    // A hand-over reloads: the picture is read again and the preselections come back.
    f->HandOver();
    EXPECT_TRUE(f->TimerStart->isActive());
    f->TimerStartTimer();
    EXPECT_EQ(f->OrientationBox->currentIndex(), 0);
    EXPECT_EQ(f->DpiBox->currentIndex(), 1);
    // Restoring from minimised.
    f->showMinimized();
    f->RestoreFromHandOver();
    EXPECT_FALSE(f->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(f->isVisible());
}

TEST_F(FormPrintTest, ShowsCentredInTheWorkArea)
{
    TFormPrint *f = Open({QStringLiteral("/p.jpg")});
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    const QRect work = f->screen()->availableGeometry();
    const QRect frame = f->frameGeometry();
    EXPECT_EQ(frame.left(), work.left() + (work.width() - frame.width()) / 2);
    EXPECT_EQ(frame.top(), work.top() + (work.height() - frame.height()) / 2);
    EXPECT_GE(f->width(), f->minimumWidth());
    EXPECT_EQ(f->height(), f->minimumHeight());
}

TEST_F(FormPrintTest, DeletionOfThePictureWhenTheDialogGoes)
{
    struct Row
    {
        const char *Param2;
        bool Deleted;
    };
    for (const Row &row : {Row{"OrvoPrintDel", true}, Row{"--OrvoPrintDel--", true}, Row{"orvoprintdel", false},
                           Row{"", false}}) {
        SCOPED_TRACE(row.Param2);
        const QString picture = WritePicture(Dir.path(), QStringLiteral("del.png"), 50, 40);
        TFormPrint *f = Open({picture, QString::fromLatin1(row.Param2)});
        f->show();
        f->CancelButtonClick();
        EXPECT_FALSE(f->isVisible());
        EXPECT_EQ(f->result(), 2);
        EXPECT_TRUE(QFile::exists(picture)); // the file goes with the dialog, not before
        Form.reset();
        EXPECT_EQ(QFile::exists(picture), !row.Deleted);
    }
}

TEST_F(FormPrintTest, CancelWritesNoSettings)
{
    TFormPrint *f = OpenLoaded();
    const QByteArray before = StoreBytes();
    f->show();
    f->DpiBox->setCurrentIndex(2);
    f->FieldTop->SetValue(20);
    QTest::keyClick(f, Qt::Key_Escape);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->result(), 2);
    EXPECT_EQ(StoreBytes(), before);
}

TEST_F(FormPrintTest, ShowModalExWithoutACallbackReturnsCancelAfterApplyingSettings)
{
    StoreInteger(QStringLiteral("PrintDlg_Dpi"), 0);
    TFormPrint *f = Open({QStringLiteral("/p.jpg")});
    const int result = f->ShowModalEx(3000, 2000, 600, [](TBitmap32 &) {}, nullptr);
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->OriginalWidth, 3000);
    EXPECT_EQ(f->OriginalDPI, 600);
    EXPECT_EQ(f->DpiBox->currentIndex(), 0);        // saved value over the preselection
    EXPECT_EQ(f->OrientationBox->currentIndex(), 0); // from the shape
    EXPECT_EQ(f->PrintersBox->count(), 0);          // no printers on this machine
    EXPECT_FALSE(f->PrintButton->isEnabled());
    EXPECT_FALSE(f->PrinterSettingsButton->isEnabled());
}

TEST_F(FormPrintTest, PrintWithoutPrintersSaysSoAndStays)
{
    TFormPrint *f = OpenLoaded();
    f->show();
    SetMessageBoxAnswers({IDOK});
    f->PrintButtonClick();
    ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
    EXPECT_EQ(AnsweredMessageBoxes()[0].Text, MSG_NO_PRINTERS);
    EXPECT_EQ(AnsweredMessageBoxes()[0].Flags, unsigned(MB_ICONINFORMATION));
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(StoredInteger(QStringLiteral("PrintDlg_Dpi")).has_value());
}

TEST_F(FormPrintTest, KeyboardAccess)
{
    TFormPrint *f = OpenLoaded();
    // Every mnemonic is different.
    QStringList keys;
    for (QWidget *w : f->findChildren<QWidget *>()) {
        QString text;
        if (auto *b = qobject_cast<QPushButton *>(w))
            text = b->text();
        else if (auto *l = qobject_cast<QLabel *>(w))
            text = l->text();
        else if (auto *g = qobject_cast<QGroupBox *>(w))
            text = g->title();
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        if (at >= 0 && at + 1 < text.size())
            keys << text.mid(at + 1, 1).toLower();
    }
    // All seventeen captioned controls have one.
    EXPECT_EQ(keys.size(), 17);
    EXPECT_EQ(keys.removeDuplicates(), 0);
    // So do the English captions, where the letters of "Copies:" are all in earlier captions.
    ASSERT_TRUE(QFile::exists(TestPaths::RuntimeBin() + QStringLiteral("/Lang/English.ini")));
    LoadLanguage(0);
    {
        TFormPrint english(nullptr, {QStringLiteral("/p.jpg")});
        EXPECT_TRUE(english.LabelCopies->text().contains(QLatin1Char('&')))
            << english.LabelCopies->text().toStdString();
        QStringList englishKeys;
        for (QWidget *w : english.findChildren<QWidget *>()) {
            QString text;
            if (auto *b = qobject_cast<QPushButton *>(w))
                text = b->text();
            else if (auto *l = qobject_cast<QLabel *>(w))
                text = l->text();
            else if (auto *g = qobject_cast<QGroupBox *>(w))
                text = g->title();
            const qsizetype at = text.indexOf(QLatin1Char('&'));
            if (at >= 0 && at + 1 < text.size())
                englishKeys << text.mid(at + 1, 1).toLower();
        }
        EXPECT_EQ(englishKeys.size(), 17);
        EXPECT_EQ(englishKeys.removeDuplicates(), 0);
    }
    IniLangFinalization();
    LangCode = -1;
    // Accessible names from the captions.
    EXPECT_EQ(f->PrintersBox->accessibleName(), QStringLiteral("Принтер:"));
    EXPECT_EQ(f->FieldOffset->accessibleName(), QStringLiteral("Отступы между копиями:"));
    EXPECT_EQ(f->DpiBox->accessibleName(), QStringLiteral("Разрешение:"));
    // The page edit is never reached by Tab; the navigator buttons take no focus.
    EXPECT_EQ(f->PageNumberEdit->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(f->NextPageButton->focusPolicy(), Qt::NoFocus);
    // Tab goes down the settings column.
    EXPECT_EQ(f->PrintersBox->nextInFocusChain(), f->PrinterSettingsButton);
    EXPECT_EQ(f->FieldOffset->Editor()->nextInFocusChain(), f->SaveAsButton);
    // Enter in the page edit shows the page and does not close the dialog.
    f->show();
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f));
    f->TimerStart->stop();
    f->CalendarsEdit->SetValue(3);
    f->DrawPages(dpPreview);
    f->PageNumberEdit->setFocus();
    f->PageNumberEdit->setText(QStringLiteral("3"));
    QTest::keyClick(f->PageNumberEdit, Qt::Key_Return);
    EXPECT_TRUE(f->isVisible());
    EXPECT_EQ(f->CurrentPage, 2);
    QTest::keyClick(f, Qt::Key_PageUp);
    EXPECT_EQ(f->CurrentPage, 1);
}

// Closes the save-complete notice when it shows and remembers the file it named.
class TNoticeCloser
{
public:
    TNoticeCloser()
    {
        FTimer.setInterval(20);
        QObject::connect(&FTimer, &QTimer::timeout, [this] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *notice = qobject_cast<TFormFinalSave *>(w); notice && notice->isVisible()) {
                    Shown << notice->FileName;
                    notice->reject();
                }
        });
        FTimer.start();
    }
    QStringList Shown;

private:
    QTimer FTimer;
};

QImage ReadImage(const QString &File, int Index = 0)
{
    QImageReader reader(File);
    reader.jumpToImage(Index);
    return reader.read();
}

QString PdfInfo(const QString &File)
{
    const TProgramRun run = RunProgram(QStringLiteral("pdfinfo"), {QStringLiteral("-l"), QStringLiteral("99"), File});
    EXPECT_EQ(run.Exit, 0) << run.Err.toStdString();
    QStringList sizes;
    for (const QString &line : run.Out.split(QLatin1Char('\n')))
        if (line.startsWith(QStringLiteral("Page")) && line.contains(QStringLiteral("size")))
            sizes << line.simplified();
    return sizes.join(QLatin1Char('\n'));
}

// The dialog's save and orvoprint-export with the same settings write the same sheets.
TEST_F(FormPrintTest, SaveGivesTheSameFilesAsTheExportCommand)
{
    const QString picture = TestPaths::Shared(QStringLiteral("exif-orientation/Landscape_6.jpg"));
    struct Row
    {
        const char *Name;
        QAction *TFormPrint::*Item;
        QString File;
        QStringList Export;
        int Files;
    };
    const std::vector<Row> rows = {
        {"png, three sheets", &TFormPrint::SavePNGItem, QStringLiteral("sheet.png"),
         {QStringLiteral("--type"), QStringLiteral("png")}, 3},
        {"tiff", &TFormPrint::SaveTIFFItem, QStringLiteral("sheets.tif"),
         {QStringLiteral("--type"), QStringLiteral("tiff")}, 1},
        {"pdf", &TFormPrint::SavePDFItem, QStringLiteral("sheets.pdf"),
         {QStringLiteral("--type"), QStringLiteral("pdf")}, 1},
        {"jpeg 80", &TFormPrint::SaveJPGItem3, QStringLiteral("sheet.jpg"),
         {QStringLiteral("--type"), QStringLiteral("jpeg"), QStringLiteral("--quality"), QStringLiteral("80")}, 3},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        QFile::remove(TRegistry::StoreFileName());
        Open({picture});
        TFormPrint *f = Form.get();
        f->TimerStartTimer();
        f->show();
        // Five copies, two to a sheet, with crosses, on A5 at 200 dpi with margins.
        f->FormatsBox->setCurrentIndex(f->FormatsBox->findText(QStringLiteral("A5")));
        f->DpiBox->setCurrentIndex(0);
        f->OrientationBox->setCurrentIndex(1);
        f->PositionBox->setCurrentIndex(0);
        f->MarkersBox->setCurrentIndex(2);
        f->CalendarsEdit->SetValue(5);
        f->FieldLeft->SetValue(7);
        f->FieldTop->SetValue(4);
        f->FieldRight->SetValue(0);
        f->FieldBottom->SetValue(12);
        f->FieldOffset->SetValue(3);
        const QString mine = Dir.path() + QStringLiteral("/dialog-%1/").arg(row.File);
        const QString theirs = Dir.path() + QStringLiteral("/export-%1/").arg(row.File);
        QDir().mkpath(mine);
        QDir().mkpath(theirs);
        SetSaveDialogAnswers({{mine + row.File, 0}});
        TNoticeCloser closer;
        f->SavePDFItemClick(f->*row.Item);
        EXPECT_FALSE(f->isVisible());
        EXPECT_EQ(f->result(), 2);
        ASSERT_EQ(closer.Shown, QStringList{mine + row.File});
        EXPECT_TRUE(AnsweredMessageBoxes().empty());
        EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Markers")), 2);
        EXPECT_EQ(StoredString(QStringLiteral("PrintDlg_Format")), QStringLiteral("A5"));

        QStringList args = {picture, QStringLiteral("-o"), theirs + row.File, QStringLiteral("--format"),
                            QStringLiteral("A5"), QStringLiteral("--dpi"), QStringLiteral("200"),
                            QStringLiteral("--orientation"), QStringLiteral("portrait"), QStringLiteral("--placement"),
                            QStringLiteral("top-left"), QStringLiteral("--markers"), QStringLiteral("crosses"),
                            QStringLiteral("--copies"), QStringLiteral("5"), QStringLiteral("--margins"),
                            QStringLiteral("7,4,0,12"), QStringLiteral("--spacing"), QStringLiteral("3"),
                            QStringLiteral("--quiet")};
        args << row.Export;
        const TProgramRun run = RunProgram(TestPaths::RuntimeBin() + QStringLiteral("/orvoprint-export"), args);
        ASSERT_EQ(run.Exit, 0) << run.Err.toStdString();

        const QStringList mineFiles = QDir(mine).entryList(QDir::Files, QDir::Name);
        const QStringList theirFiles = QDir(theirs).entryList(QDir::Files, QDir::Name);
        EXPECT_EQ(mineFiles.size(), row.Files);
        EXPECT_EQ(mineFiles, theirFiles);
        for (const QString &name : mineFiles) {
            SCOPED_TRACE(name.toStdString());
            if (name.endsWith(QStringLiteral(".pdf"))) {
                const QString info = PdfInfo(mine + name);
                EXPECT_TRUE(info.contains(QStringLiteral("Page 1 size")));
                EXPECT_EQ(info, PdfInfo(theirs + name));
                // Rendered pages are the same pixels.
                for (const QString &folder : {mine, theirs})
                    ASSERT_EQ(RunProgram(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("50"),
                                                                      QStringLiteral("-png"), folder + name,
                                                                      folder + QStringLiteral("render")})
                                  .Exit,
                              0);
                for (const QString &page : QDir(mine).entryList({QStringLiteral("render*.png")}))
                    EXPECT_EQ(QImage(mine + page), QImage(theirs + page)) << page.toStdString();
                continue;
            }
            QImageReader a(mine + name), b(theirs + name);
            EXPECT_EQ(a.imageCount(), b.imageCount());
            for (int i = 0; i < qMax(1, a.imageCount()); ++i) {
                const QImage x = ReadImage(mine + name, i), y = ReadImage(theirs + name, i);
                ASSERT_FALSE(x.isNull());
                EXPECT_EQ(x.size(), y.size());
                EXPECT_EQ(x.dotsPerMeterX(), y.dotsPerMeterX());
                EXPECT_TRUE(x == y) << "sheet " << i;
            }
        }
        // A5 at 200 dpi, portrait: 1165 × 1654 pixels.
        const QImage first = ReadImage(mine + mineFiles.value(0));
        if (!mineFiles.value(0).endsWith(QStringLiteral(".pdf"))) {
            EXPECT_EQ(first.size(), QSize(1165, 1654));
        }
        Form.reset();
    }
}

// The program's event loop ends when a save has finished, although the dialog was hidden
// during the job; a cancelled dialog ends it the usual way.
TEST_F(FormPrintTest, ASaveOrCancelEndsTheEventLoop)
{
    for (const bool save : {true, false}) {
        SCOPED_TRACE(save ? "save" : "cancel");
        TFormPrint *f = OpenLoaded(300, 200);
        f->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
        SetSaveDialogAnswers({{Dir.path() + QStringLiteral("/run.png"), 0}});
        TNoticeCloser closer;
        QTimer::singleShot(0, f, [f, save] {
            if (save)
                f->SavePDFItemClick(f->SavePNGItem);
            else
                f->CancelButtonClick();
        });
        QTimer::singleShot(30000, [] { QCoreApplication::exit(3); });
        EXPECT_EQ(QApplication::exec(), 0);
        EXPECT_FALSE(f->isVisible());
        EXPECT_EQ(QFile::exists(Dir.path() + QStringLiteral("/run.png")), save);
        EXPECT_EQ(closer.Shown.size(), save ? 1 : 0);
        Form.reset();
        QFile::remove(Dir.path() + QStringLiteral("/run.png"));
    }
}

// Cancel in the progress window: the copies stop, the document is abandoned, no notice; the
// settings are still written and the dialog closes.
TEST_F(FormPrintTest, CancellingASaveInTheProgressWindow)
{
    TFormPrint *f = OpenLoaded(600, 400);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    f->CalendarsEdit->SetValue(40);
    f->PositionBox->setCurrentIndex(3);
    const QString target = Dir.path() + QStringLiteral("/cancelled.pdf");
    SetSaveDialogAnswers({{target, 0}});
    TNoticeCloser closer;
    bool progressShown = false;
    QString caption;
    // The user presses the progress window's cancel button as the job lets events through.
    QTimer::singleShot(0, f, [&progressShown, &caption] {
        progressShown = ProgressForm && ProgressForm->isVisible();
        caption = ProgressForm ? ProgressForm->windowTitle() : QString();
        if (ProgressForm)
            ProgressForm->CancelButton->click();
    });
    f->SavePDFItemClick(f->SavePDFItem);
    EXPECT_TRUE(progressShown);
    EXPECT_EQ(caption, CAPTION_SAVING + QStringLiteral("..."));
    EXPECT_TRUE(closer.Shown.isEmpty());
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_TRUE(AnsweredMessageBoxes().empty());
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->result(), 2);
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Position")), 3);
}

TEST_F(FormPrintTest, AFailedSaveKeepsTheDialogAndTheSettings)
{
    StoreInteger(QStringLiteral("PrintDlg_Dpi"), 1);
    TFormPrint *f = OpenLoaded();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    f->DpiBox->setCurrentIndex(0);
    f->FieldTop->SetValue(9);
    const QByteArray before = StoreBytes();
    // A reload that falls due during the job waits until it has ended.
    // A second start's "restore" during the job leaves the dialog hidden.
    bool reloadStartedInJob = true;
    bool shownInJob = true;
    QTimer::singleShot(0, f, [f, &reloadStartedInJob, &shownInJob] {
        f->RestoreFromHandOver();
        shownInJob = f->isVisible();
        f->HandOver();
        reloadStartedInJob = f->TimerStart->isActive();
    });
    const QString target = Dir.path() + QStringLiteral("/gone/folder/layout.pdf");
    SetSaveDialogAnswers({{target, 0}});
    SetMessageBoxAnswers({IDOK});
    TNoticeCloser closer;
    f->SavePDFItemClick(f->SavePDFItem);
    ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
    EXPECT_FALSE(AnsweredMessageBoxes()[0].Text.isEmpty());
    EXPECT_EQ(AnsweredMessageBoxes()[0].Flags, unsigned(MB_ICONHAND));
    EXPECT_TRUE(closer.Shown.isEmpty());
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(ProgressForm->isVisible());
    EXPECT_FALSE(QFile::exists(target));
    EXPECT_EQ(StoreBytes(), before);
    EXPECT_EQ(f->DpiBox->currentIndex(), 0);
    EXPECT_EQ(TFormPrint::FieldValue(f->FieldTop), 9);
    EXPECT_FALSE(f->JobRunning());
    EXPECT_FALSE(reloadStartedInJob);
    EXPECT_FALSE(shownInJob);
    EXPECT_TRUE(f->TimerStart->isActive());
}

TEST_F(FormPrintTest, SaveDialogTypesExtensionsAndQualities)
{
    const QString picture = WritePicture(Dir.path(), QStringLiteral("p.png"), 400, 300);
    struct Row
    {
        const char *Name;
        QAction *TFormPrint::*Item;
        TSaveDialogAnswer Answer;
        QString Written;
        int ShownIndex;
        QString ShownExt;
    };
    const std::vector<Row> rows = {
        {"pdf", &TFormPrint::SavePDFItem, {QStringLiteral("a"), 0}, QStringLiteral("a.pdf"), 1, QStringLiteral("pdf")},
        {"tiff without an extension", &TFormPrint::SaveTIFFItem, {QStringLiteral("b"), 0}, QStringLiteral("b.tif"), 2,
         QStringLiteral("tif")},
        {"jpeg 65 switched to png", &TFormPrint::SaveJPGItem4, {QStringLiteral("c"), 3}, QStringLiteral("c.png"), 4,
         QStringLiteral("jpg")},
        {"pdf switched to jpeg", &TFormPrint::SavePDFItem, {QStringLiteral("d"), 4}, QStringLiteral("d.jpg"), 1,
         QStringLiteral("pdf")},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        TFormPrint *f = Open({picture});
        f->TimerStartTimer();
        TSaveDialogAnswer answer = row.Answer;
        answer.FileName = Dir.path() + QLatin1Char('/') + answer.FileName;
        SetSaveDialogAnswers({answer});
        TNoticeCloser closer;
        f->SavePDFItemClick(f->*row.Item);
        ASSERT_EQ(ShownSaveDialogs().size(), 1u);
        EXPECT_EQ(ShownSaveDialogs()[0].FilterIndex, row.ShownIndex);
        EXPECT_EQ(ShownSaveDialogs()[0].DefaultExt, row.ShownExt);
        EXPECT_EQ(ShownSaveDialogs()[0].FileName, CAPTION_FILE_NAME_DEF_PRINT);
        const QString written = Dir.path() + QLatin1Char('/') + row.Written;
        EXPECT_TRUE(QFile::exists(written));
        EXPECT_EQ(closer.Shown, QStringList{written});
        // The type that counts is the one the dialog ended with.
        QFile file(written);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        const QByteArray head = file.read(8);
        if (row.Written.endsWith(QStringLiteral(".pdf")))
            EXPECT_TRUE(head.startsWith("%PDF"));
        else
            EXPECT_EQ(QImageReader(written).format(), row.Written.endsWith(QStringLiteral(".png")) ? QByteArray("png")
                                                       : row.Written.endsWith(QStringLiteral(".jpg")) ? QByteArray("jpeg")
                                                                                                 : QByteArray("tiff"));
        Form.reset();
    }
    // Cancelling the save dialog changes nothing.
    QFile::remove(TRegistry::StoreFileName());
    TFormPrint *f = Open({picture});
    f->TimerStartTimer();
    f->show();
    SetSaveDialogAnswers({{QString(), 0}});
    f->SavePDFItemClick(f->SavePNGItem);
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(StoredInteger(QStringLiteral("PrintDlg_Dpi")).has_value());
}

// The "Настройка" button opens the formats editor on the dialog's list; a save there reloads
// the list from the per-user file and selects what the editor had selected, a cancel changes
// nothing.
TEST_F(FormPrintTest, FormatsEditorButton)
{
    TFormPrint *f = OpenLoaded();
    const QString perUser = AppDataManager->AppDirectory + QStringLiteral("PrintFormats.ini");
    ASSERT_FALSE(QFile::exists(perUser));
    const int a4 = f->FormatsBox->currentIndex();
    ASSERT_GE(a4, 0);
    struct Seen
    {
        int Selected = -2;
        int Count = 0;
    } seen;
    auto driveEditor = [&seen](std::function<void(TFormFormatsEditor *)> Act) {
        auto *timer = new QTimer;
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [timer, &seen, Act] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *editor = qobject_cast<TFormFormatsEditor *>(w); editor && editor->isVisible()) {
                    timer->stop();
                    timer->deleteLater();
                    seen.Selected = editor->SelectedIndex();
                    seen.Count = editor->ListFormats->count();
                    Act(editor);
                    return;
                }
        });
        timer->start();
    };
    // Cancelled: the list stays, no preview is asked for.
    f->UpdatePreviewTimer->stop();
    driveEditor([](TFormFormatsEditor *e) { e->ButtonCancel->click(); });
    f->ButtonFormatsEditorClick();
    EXPECT_EQ(seen.Selected, a4);
    EXPECT_EQ(seen.Count, f->FormatsBox->count());
    EXPECT_EQ(f->FormatsBox->currentIndex(), a4);
    EXPECT_FALSE(f->UpdatePreviewTimer->isActive());
    EXPECT_FALSE(QFile::exists(perUser));
    // Saved with the first line selected and renamed.
    driveEditor([](TFormFormatsEditor *e) {
        e->ListFormats->setCurrentRow(0);
        e->ListFormatsClick();
        e->EditName->setText(QStringLiteral("Renamed"));
        e->ButtonSaveClick();
    });
    f->ButtonFormatsEditorClick();
    EXPECT_TRUE(QFile::exists(perUser));
    EXPECT_EQ(f->FormatsBox->currentIndex(), 0);
    EXPECT_EQ(f->FormatsBox->currentText(), QStringLiteral("Renamed"));
    EXPECT_TRUE(f->UpdatePreviewTimer->isActive());
    // A new dialog reads the per-user file.
    Form.reset();
    f = OpenLoaded();
    EXPECT_EQ(f->FormatsBox->itemText(0), QStringLiteral("Renamed"));
}

TEST(ListDrawing, LightenOnTheZeroTo240Scale)
{
    struct Row
    {
        QColor Color;
        int Steps;
        int Lightness; // Qt's 0-255 scale
    };
    for (const Row &row : {Row{QColor::fromHsl(200, 180, 100), 45, 148}, Row{QColor::fromHsl(200, 180, 100), 10, 111},
                           Row{QColor::fromHsl(10, 50, 250), 45, 255}, Row{QColor(Qt::black), 10, 11}}) {
        const QColor lighter = LightenColor(row.Color, row.Steps);
        EXPECT_EQ(lighter.toHsl().lightness(), row.Lightness);
        if (row.Color.toHsl().hslSaturation() > 0 && row.Lightness < 255) {
            EXPECT_NEAR(lighter.toHsl().hslHue(), row.Color.toHsl().hslHue(), 2);
        }
    }
}

TEST(ListDrawing, SelectedRowsGetTheGradientAndPicturesHaveTheirSizes)
{
    QPalette palette;
    palette.setColor(QPalette::Highlight, QColor(0, 120, 215));
    QImage row(200, 22, QImage::Format_ARGB32);
    row.fill(Qt::transparent);
    {
        QPainter p(&row);
        DrawPictureRow(&p, row.rect(), PageFormatPicture(24), QStringLiteral("A4"), true, palette, QFont());
    }
    const QColor top = LightenColor(palette.color(QPalette::Highlight), 45);
    const QColor bottom = LightenColor(palette.color(QPalette::Highlight), 10);
    const QColor seenTop = row.pixelColor(199, 0), seenBottom = row.pixelColor(199, 21);
    EXPECT_NEAR(seenTop.red(), top.red(), 6);
    EXPECT_NEAR(seenTop.blue(), top.blue(), 6);
    EXPECT_NEAR(seenBottom.red(), bottom.red(), 6);
    EXPECT_NEAR(seenBottom.blue(), bottom.blue(), 6);
    // The picture starts 5 pixels in: the column before it is the background.
    EXPECT_EQ(row.pixelColor(2, 11).rgb(), row.pixelColor(199, 11).rgb());
    EXPECT_EQ(PrinterPicture(24).size(), QSize(24, 24));
    EXPECT_EQ(PlacementPicture(3, PlacementPictureSize).size(), QSize(47, 29));
    EXPECT_EQ(PlacementPicture(3, PlacementMiniSize).size(), QSize(24, 15));
    // The five placement pictures differ from each other.
    QList<QImage> pictures;
    for (int i = 0; i < 5; ++i)
        pictures << PlacementPicture(i, PlacementPictureSize).toImage();
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            EXPECT_NE(pictures[i], pictures[j]) << i << " " << j;
    TPlacementListDelegate placement;
    TPictureListDelegate formats(PageFormatPicture(24), nullptr);
    QStyleOptionViewItem option;
    EXPECT_EQ(placement.sizeHint(option, QModelIndex()).height(), 35);
    EXPECT_EQ(formats.sizeHint(option, QModelIndex()).height(), 22);
}

} // namespace

namespace {

// The window as a user sees it after loading: the sheet in the middle of the preview on the
// workspace colour, the copy on the sheet. The picture is kept for a look by eye.
TEST_F(FormPrintTest, WindowAfterLoading)
{
    TFormPrint *f = OpenLoaded(1800, 1200);
    f->CalendarsEdit->SetValue(2);
    f->MarkersBox->setCurrentIndex(2);
    f->DrawPages(dpPreview);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    // Next page: the push runs, and ends with the new sheet in place.
    const int pushes = f->Image32->TransitionsRun();
    f->NextPageButtonClick();
    EXPECT_EQ(f->Image32->TransitionsRun(), pushes + 1);
    EXPECT_TRUE(f->Image32->TransitionRunning());
    QTRY_VERIFY(!f->Image32->TransitionRunning());
    const QImage shot = f->grab().toImage();
    shot.save(TestPaths::Output(QStringLiteral("form-print.png")));
    const QRectF sheet = f->Image32->SheetRect();
    ASSERT_FALSE(sheet.isEmpty());
    const QPoint origin = f->Image32->mapTo(f, QPoint(0, 0));
    // Outside the sheet: the workspace colour; the sheet's corner: white paper (no margins).
    const QColor workspace = f->Image32->palette().color(QPalette::Dark);
    const QPoint outside = origin + QPoint(2, 2);
    if (sheet.left() > 4 || sheet.top() > 4) {
        EXPECT_EQ(shot.pixelColor(outside).rgb(), workspace.rgb());
    }
    const QPoint corner = origin + sheet.toRect().bottomRight() - QPoint(2, 2);
    EXPECT_GT(qGray(shot.pixel(corner)), 200);
    EXPECT_EQ(f->PageNumberLabel->text(), QStringLiteral("из 2"));
}

} // namespace
