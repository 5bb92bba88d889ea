// The print dialog driven in-process: its controls and defaults, the command line, loading the
// picture, activation and hand-over, closing and deletion of the picture, keyboard access and
// the drawing of the owner-drawn lists. The other files of this executable: see FormPrintFixture.h.
#include "FormPrintFixture.h"

namespace {

TEST_F(FormPrintTest, ControlsCaptionsListsAndDefaults)
{
    TFormPrint *f = Open({QStringLiteral("/no/such/picture.jpg")});
    EXPECT_EQ(f->objectName(), QStringLiteral("FormPrint"));
    EXPECT_EQ(f->windowTitle(), QStringLiteral("Печать"));
    EXPECT_FALSE(f->Compact());

    // Captions go through Plain before comparing, except four group and label texts and the edit
    // and label values near the end, which are compared exactly as the widgets return them.
    const std::vector<std::pair<QString, QString>> captions = {
        {Plain(Find<QGroupBox>(f, "GroupBoxPrinter")->title()), QStringLiteral("Принтер:")},
        {Plain(Find<QPushButton>(f, "PrinterSettingsButton")->text()), QStringLiteral("Свойства")},
        {Plain(Find<QGroupBox>(f, "GroupBoxPage")->title()), QStringLiteral("Бумага:")},
        {Plain(Find<QPushButton>(f, "ButtonFormatsEditor")->text()), QStringLiteral("Настройка")},
        {Plain(Find<QGroupBox>(f, "GroupBoxPosition")->title()), QStringLiteral("Положение:")},
        {Find<QGroupBox>(f, "GroupBoxParams")->title(), QStringLiteral("Параметры:")},
        {Plain(Find<QLabel>(f, "LabelDpi")->text()), QStringLiteral("Разрешение:")},
        {Plain(Find<QLabel>(f, "LabelOrientation")->text()), QStringLiteral("Ориентация:")},
        {Find<QGroupBox>(f, "GroupBoxOptions")->title(), QStringLiteral("Фотографии:")},
        {Plain(Find<QLabel>(f, "LabelCopies")->text()), QStringLiteral("Количество:")},
        {Plain(Find<QLabel>(f, "LabelMarkers")->text()), QStringLiteral("Маркеры обрезки:")},
        {Find<QGroupBox>(f, "GroupBox2")->title(), QStringLiteral("Поля (миллиметры):")},
        {Plain(Find<QLabel>(f, "LabelTop")->text()), QStringLiteral("Верхнее:")},
        {Plain(Find<QLabel>(f, "LabelBottom")->text()), QStringLiteral("Нижнее:")},
        {Plain(Find<QLabel>(f, "LabelLeft")->text()), QStringLiteral("Левое:")},
        {Plain(Find<QLabel>(f, "LabelRight")->text()), QStringLiteral("Правое:")},
        {Plain(Find<QLabel>(f, "LabelOffset")->text()), QStringLiteral("Отступы между копиями:")},
        {Find<QLabel>(f, "WarningPanel")->text(), QStringLiteral("Предупреждение: Размер фотографии изменен для умещения ее на листе.")},
        {Find<QLabel>(f, "ProgressLabel")->text(), QStringLiteral("Пожалуйста, подождите...")},
        {Find<QLineEdit>(f, "PageNumberEdit")->text(), QStringLiteral("1")},
        {Find<QLabel>(f, "PageNumberLabel")->text(), QStringLiteral("из 1")},
        {Plain(Find<QPushButton>(f, "SaveAsButton")->text()), QStringLiteral("Сохранить макет как...")},
        {Plain(Find<QPushButton>(f, "PrintButton")->text()), QStringLiteral("Печать")},
        {Plain(Find<QPushButton>(f, "CancelButton")->text()), QStringLiteral("Отмена")},
    };
    // Each pair is checked on its own, so one wrong caption does not hide the others; the failure
    // message shows both strings but not the control's name.
    for (const auto &[shown, expected] : captions)
        EXPECT_EQ(shown, expected);
    EXPECT_TRUE(Find<QPushButton>(f, "PrintButton")->font().bold());

    // Items gives all entries in order, so both the wording and the order of each list are fixed
    // here.
    EXPECT_EQ(Items(Find<TOwnerDrawComboBox>(f, "PositionBox")), (QStringList{QStringLiteral("Левый верхний угол"), QStringLiteral("Заполнение"),
                                                  QStringLiteral("По размеру"), QStringLiteral("Растянуть"),
                                                  QStringLiteral("По центру"), QStringLiteral("Размер отпечатка")}));
    EXPECT_EQ(Items(Find<QComboBox>(f, "CopyFitBox")), (QStringList{QStringLiteral("Заполнить, обрезав"), QStringLiteral("Снимок целиком")}));
    // Only the second entry and the last one of the print-size list are pinned, so the entries
    // between them may change without failing this test.
    EXPECT_EQ(Find<QComboBox>(f, "PrintSizeBox")->itemText(1), QStringLiteral("10 × 15 см"));
    EXPECT_EQ(Find<QComboBox>(f, "PrintSizeBox")->itemText(Find<QComboBox>(f, "PrintSizeBox")->count() - 1), QStringLiteral("Другой размер..."));
    EXPECT_EQ(Items(Find<QComboBox>(f, "DpiBox")), (QStringList{QStringLiteral("200 dpi - экономичное "),
                                             QStringLiteral("300 dpi - стандарт "), QStringLiteral("600 dpi - премиум")}));
    EXPECT_EQ(Items(Find<QComboBox>(f, "OrientationBox")), (QStringList{QStringLiteral("Альбомная"), QStringLiteral("Книжная")}));
    EXPECT_EQ(Items(Find<QComboBox>(f, "MarkersBox")), (QStringList{QStringLiteral("Нет"), QStringLiteral("Обычные"),
                                                 QStringLiteral("Крестики"), QStringLiteral("Линии")}));
    // The construction-time selections: PositionBox at "По размеру", DpiBox at the 300 dpi entry,
    // the first orientation and no markers.
    EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "PositionBox")->currentIndex(), 2);
    EXPECT_EQ(Find<QComboBox>(f, "DpiBox")->currentIndex(), 1);
    EXPECT_EQ(Find<QComboBox>(f, "OrientationBox")->currentIndex(), 0);
    EXPECT_EQ(Find<QComboBox>(f, "MarkersBox")->currentIndex(), 0);

    // One spin edit's expected state: its starting value, its range and its MaxLength.
    struct Field
    {
        TsKdDecimalSpinEdit *Edit;
        double Value, Min, Max;
        int Length;
    };
    // CalendarsEdit starts at 1 within 1..99 with two characters; the margin edits start at 0
    // within 0..99999 with three; FieldOffset is the same except that it starts at 5.
    for (const Field &e : {Field{Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit"), 1, 1, 99, 2}, Field{Find<TsKdDecimalSpinEdit>(f, "FieldTop"), 0, 0, 99999, 3},
                           Field{Find<TsKdDecimalSpinEdit>(f, "FieldBottom"), 0, 0, 99999, 3}, Field{Find<TsKdDecimalSpinEdit>(f, "FieldLeft"), 0, 0, 99999, 3},
                           Field{Find<TsKdDecimalSpinEdit>(f, "FieldRight"), 0, 0, 99999, 3}, Field{Find<TsKdDecimalSpinEdit>(f, "FieldOffset"), 5, 0, 99999, 3}}) {
        // Without the trace, a failure inside the loop would not say which of the six edits it
        // came from.
        SCOPED_TRACE(e.Edit->objectName().toStdString());
        // The edit's values are converted to double so that EXPECT_EQ compares plain numbers with
        // the literals in the table.
        EXPECT_EQ(double(e.Edit->Value()), e.Value);
        EXPECT_EQ(double(e.Edit->MinValue()), e.Min);
        EXPECT_EQ(double(e.Edit->MaxValue()), e.Max);
        EXPECT_EQ(e.Edit->MaxLength(), e.Length);
        EXPECT_EQ(e.Edit->DecimalPlaces(), 0);
        EXPECT_EQ(double(e.Edit->Increment()), 1);
    }

    // Both timers have their intervals after construction but neither is running; the next test
    // shows TimerStart being started by the first activation.
    EXPECT_EQ(f->TimerStart->interval(), 1000);
    EXPECT_EQ(f->UpdatePreviewTimer->interval(), 1500);
    EXPECT_FALSE(f->TimerStart->isActive());
    EXPECT_FALSE(f->UpdatePreviewTimer->isActive());
    EXPECT_FALSE(Find<QToolButton>(f, "BackPageButton")->isEnabled());
    EXPECT_FALSE(Find<QToolButton>(f, "NextPageButton")->isEnabled());
    EXPECT_TRUE(Find<QLabel>(f, "WarningPanel")->isHidden());
    EXPECT_TRUE(Find<QFrame>(f, "ProgressPanel")->isHidden());
    EXPECT_EQ(Find<TPreviewView>(f, "Image32")->TransitionDuration(), 200);
    // No pages exist before a picture is loaded, and CurrentPage -1 stands for no page being
    // shown.
    EXPECT_TRUE(f->Pages.empty());
    EXPECT_EQ(f->CurrentPage, -1);

    // The save menu: entries, order, tags and JPEG qualities.
    QStringList menu;
    // Each action becomes "text tag quality" and each separator "-", so one list comparison checks
    // the wording, the order and the properties together.
    for (QAction *a : Find<QMenu>(f, "SaveAsPopupMenu")->actions())
        menu << (a->isSeparator() ? QStringLiteral("-")
                                  : QStringLiteral("%1 %2 %3").arg(a->text()).arg(a->property("Tag").toInt())
                                        .arg(a->property("Quality").toInt()));
    // Tags 0 to 3 pick the format (PDF, TIFF, PNG, JPEG); the four JPEG entries share tag 3 and
    // differ only in their Quality property.
    EXPECT_EQ(menu, (QStringList{QStringLiteral("Файл в формате PDF 0 100"), QStringLiteral("Файл в формате TIFF 1 100"),
                                 QStringLiteral("-"), QStringLiteral("Файлы PNG 2 100"), QStringLiteral("-"),
                                 QStringLiteral("Файлы JPEG (качество 100%) 3 100"),
                                 QStringLiteral("Файлы JPEG (качество 90%) 3 90"),
                                 QStringLiteral("Файлы JPEG (качество 80%) 3 80"),
                                 QStringLiteral("Файлы JPEG (качество 65%) 3 65")}));
    // The filter is a single string of alternating description and pattern parts separated by "|",
    // with several patterns for one format joined by ";".
    EXPECT_EQ(f->SaveDialog->Filter,
              QStringLiteral("Файлы PDF|*.pdf|Файлы TIFF|*.tiff;*.tif|Файлы PNG|*.png|Файлы JPG|*.jpg;*.jpeg"));
    // The progress window exists, hidden, owned by the dialog.
    ASSERT_NE(ProgressForm, nullptr);
    // ProgressForm is a global pointer, so the test checks that the dialog owns it and that it
    // starts hidden.
    EXPECT_EQ(ProgressForm->parent(), f);
    EXPECT_TRUE(ProgressForm->isHidden());
}

TEST_F(FormPrintTest, CommandLineTable)
{
    // One command line and what it should leave behind: whether the dialog asks to quit, the path,
    // the second parameter and ProductName.
    struct Row
    {
        QStringList Args;
        bool Quit;
        QString Path, Param2, Product;
    };
    const QString product = DefaultProductName();
    // With no arguments or a blank path the dialog asks to quit, and the blank path is still kept
    // verbatim. A blank third argument leaves ProductName alone, while " X " replaces it
    // untrimmed. An empty second argument gives an empty Param2.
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
        // ProductName is reset before each row because the last row changes it and would otherwise
        // leak into the rows that follow.
        ProductName = product;
        TFormPrint *f = Open(row.Args);
        EXPECT_EQ(f->ShouldQuit(), row.Quit);
        EXPECT_EQ(f->PathStr, row.Path);
        EXPECT_EQ(f->Param2, row.Param2);
        EXPECT_EQ(ProductName, row.Product);
        // The caption by which a second start finds the window is set either way.
        EXPECT_EQ(f->windowTitle(), CAPTION_WND_SEARCH_FOR_CLOSE);
        // The dialog is destroyed before the next row opens a new one.
        Form.reset();
    }
}

TEST_F(FormPrintTest, LoadingThePicture)
{
    // The picture's size, the expected preview size and the expected orientation index (0
    // landscape, 1 portrait).
    struct Row
    {
        int Width, Height;
        int PreviewWidth, PreviewHeight;
        int Orientation;
    };
    // A wider picture gives landscape; a square or taller one gives portrait. The preview keeps
    // the shape: 1200x400 becomes 800 wide and 400 * 800 / 1200 = 266.7, rounded to 267. A 300x600
    // picture is scaled up to 400x800.
    for (const Row &row : {Row{4000, 3000, 800, 600, 0}, Row{900, 900, 600, 600, 1}, Row{300, 600, 400, 800, 1},
                           Row{1200, 400, 800, 267, 0}}) {
        SCOPED_TRACE(testing::Message() << row.Width << "x" << row.Height);
        TFormPrint *f = OpenLoaded(row.Width, row.Height);
        EXPECT_EQ(f->OriginalWidth, row.Width);
        EXPECT_EQ(f->OriginalHeight, row.Height);
        // After loading, OriginalDPI is 300 for each of these pictures.
        EXPECT_EQ(f->OriginalDPI, 300);
        EXPECT_EQ(f->PrewIMG.Width(), row.PreviewWidth);
        EXPECT_EQ(f->PrewIMG.Height(), row.PreviewHeight);
        EXPECT_EQ(Find<QComboBox>(f, "OrientationBox")->currentIndex(), row.Orientation);
        EXPECT_EQ(Find<QComboBox>(f, "DpiBox")->currentIndex(), 1);
        // Once loading is done the full-size image is empty; only the preview copy is kept.
        EXPECT_TRUE(f->OrigIMG.Empty());
        EXPECT_EQ(f->Pages.size(), 1u);
        EXPECT_EQ(f->CurrentPage, 0);
        // Loading builds exactly one page and shows it, and leaves no preview update pending.
        EXPECT_FALSE(f->UpdatePreviewTimer->isActive());
        Form.reset();
    }
    // A picture that cannot be read: an empty preview sheet, the dialog stays usable.
    TFormPrint *f = Open({Dir.path() + QStringLiteral("/missing.jpg")});
    f->TimerStartTimer();
    EXPECT_EQ(f->OriginalWidth, 0);
    EXPECT_EQ(f->OriginalHeight, 0);
    EXPECT_EQ(Find<QComboBox>(f, "OrientationBox")->currentIndex(), 1);
    // Either no page or one empty sheet is accepted, but the dialog can still be cancelled.
    EXPECT_LE(f->Pages.size(), 1u);
    EXPECT_TRUE(Find<QPushButton>(f, "CancelButton")->isEnabled());
}

// Camera pictures: the full size as shown (EXIF orientation applied) even when the preview copy
// was decoded at a reduced size, and the copy upright.
TEST_F(FormPrintTest, LoadingCameraPictures)
{
    // A shared sample file with the size it should have once shown upright, and the expected
    // preview size and orientation.
    struct Row
    {
        const char *File;
        int Width, Height;
        int PreviewWidth, PreviewHeight;
        int Orientation;
    };
    // The expected sizes are the upright ones, so a file stored on its side still counts as
    // 1800x1200 when shown. Previews follow the same scaling as above: 1800x1200 gives 800 by 1200
    // * 800 / 1800 = 533.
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
        EXPECT_EQ(Find<QComboBox>(f, "OrientationBox")->currentIndex(), row.Orientation);
        // The same upright picture as a full decode, reduced the same way, within a few levels.
        TBitmap32 full;
        // LoadPictureToBitmap32 reports success with an empty message; this full decode is the
        // reference that the preview is compared against.
        ASSERT_TRUE(LoadPictureToBitmap32(&full, f->PathStr).isEmpty());
        // The reference is scaled to the preview's exact size so that pixel (x, y) means the same
        // spot in both images.
        ResizeBitmap32(&full, row.PreviewWidth, row.PreviewHeight, false);
        long difference = 0;
        // Every seventh pixel in both directions is compared as grey levels, which is enough to
        // catch a rotated or mirrored preview without comparing every pixel.
        for (int y = 0; y < full.Height(); y += 7)
            for (int x = 0; x < full.Width(); x += 7)
                difference += std::abs(qGray(full.Pixel(x, y)) - qGray(f->PrewIMG.Pixel(x, y)));
        // The number of samples is ceil(h/7) * ceil(w/7), matching the loop above: for 800x600
        // that is 115 * 86 = 9890. The mean difference must stay under 6 grey levels.
        const long samples = long((full.Height() + 6) / 7) * ((full.Width() + 6) / 7);
        EXPECT_LT(double(difference) / samples, 6.0);
        Form.reset();
    }
}

// The first activation arms the delayed load, while later activations leave the user's choices
// alone; HandOver arms the load again, and that load puts back the choices taken from the picture.
TEST_F(FormPrintTest, FirstActivationLoadsLaterOnesKeepTheUsersChoices)
{
    const QString picture = WritePicture(Dir.path(), QStringLiteral("p.png"), 640, 480);
    TFormPrint *f = Open({picture});
    f->show();
    f->activateWindow();
    // The test stops here if the platform never makes the window active, because everything after
    // it depends on activation having happened.
    ASSERT_TRUE(QTest::qWaitForWindowActive(f));
    ASSERT_TRUE(f->TimerStart->isActive());
    EXPECT_EQ(f->TimerStart->interval(), 1000);
    // The load is run by hand; it stops TimerStart, so the timer cannot fire a second load later.
    f->TimerStartTimer();
    EXPECT_FALSE(f->TimerStart->isActive());
    EXPECT_EQ(f->OriginalWidth, 640);
    // The user picks portrait and 600 dpi; another window comes and goes.
    Find<QComboBox>(f, "OrientationBox")->setCurrentIndex(1);
    Find<QComboBox>(f, "DpiBox")->setCurrentIndex(2);
    // A second top-level window takes the focus so that the dialog is activated again afterwards.
    QWidget other;
    other.show();
    other.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f));
    // Re-activation did not start the timer again, and the user's portrait and 600 dpi choices are
    // still there.
    EXPECT_FALSE(f->TimerStart->isActive());
    EXPECT_EQ(Find<QComboBox>(f, "OrientationBox")->currentIndex(), 1);
    EXPECT_EQ(Find<QComboBox>(f, "DpiBox")->currentIndex(), 2);
    // A hand-over reloads: the picture is read again and the preselections come back.
    f->HandOver();
    EXPECT_TRUE(f->TimerStart->isActive());
    f->TimerStartTimer();
    // After the reload, the 640x480 picture is landscape again and the DPI is back at the 300 dpi
    // entry.
    EXPECT_EQ(Find<QComboBox>(f, "OrientationBox")->currentIndex(), 0);
    EXPECT_EQ(Find<QComboBox>(f, "DpiBox")->currentIndex(), 1);
    // Restoring from minimised.
    f->showMinimized();
    // Restoring clears the minimised state and leaves the window visible.
    f->RestoreFromHandOver();
    EXPECT_FALSE(f->windowState() & Qt::WindowMinimized);
    EXPECT_TRUE(f->isVisible());
}

// The frame, including its decorations, is centred in the screen's available area using integer
// halves; the height is exactly the minimum and the width at least the minimum.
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
    // The second command-line argument and whether the picture file should be gone once the dialog
    // is destroyed.
    struct Row
    {
        const char *Param2;
        bool Deleted;
    };
    // The marker must appear with exactly this capitalisation but may be surrounded by other text:
    // "--OrvoPrintDel--" deletes the file, while the lower-case form and an empty argument do not.
    for (const Row &row : {Row{"OrvoPrintDel", true}, Row{"--OrvoPrintDel--", true}, Row{"orvoprintdel", false},
                           Row{"", false}}) {
        SCOPED_TRACE(row.Param2);
        // The file is written again for each row because an earlier row may have deleted it.
        const QString picture = WritePicture(Dir.path(), QStringLiteral("del.png"), 50, 40);
        TFormPrint *f = Open({picture, QString::fromLatin1(row.Param2)});
        f->show();
        f->CancelButtonClick();
        EXPECT_FALSE(f->isVisible());
        // Cancel hides the dialog with result 2 and leaves the file on disk until the dialog is
        // destroyed.
        EXPECT_EQ(f->result(), 2);
        EXPECT_TRUE(QFile::exists(picture)); // the file goes with the dialog, not before
        Form.reset();
        EXPECT_EQ(QFile::exists(picture), !row.Deleted);
    }
}

TEST_F(FormPrintTest, CancelWritesNoSettings)
{
    TFormPrint *f = OpenLoaded();
    // The settings store is captured as raw bytes, so any write at all, even of an unchanged
    // value, would make the comparison at the end fail.
    const QByteArray before = StoreBytes();
    f->show();
    Find<QComboBox>(f, "DpiBox")->setCurrentIndex(2);
    Find<TsKdDecimalSpinEdit>(f, "FieldTop")->SetValue(20);
    // Escape closes the dialog with the same result as the Cancel button, after a DPI and a margin
    // have been changed.
    QTest::keyClick(f, Qt::Key_Escape);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->result(), 2);
    EXPECT_EQ(StoreBytes(), before);
}

TEST_F(FormPrintTest, ShowModalExWithoutACallbackReturnsCancelAfterApplyingSettings)
{
    // The saved DPI is stored before the dialog is opened so that the settings applied inside
    // ShowModalEx find it.
    StoreInteger(QStringLiteral("PrintDlg_Dpi"), 0);
    TFormPrint *f = Open({QStringLiteral("/p.jpg")});
    // Size 3000x2000 at 600 dpi, a draw callback that does nothing and a null last argument; the
    // call returns 2 here with no user input, and the dialog is hidden afterwards.
    const int result = f->ShowModalEx(3000, 2000, 600, [](TBitmap32 &) {}, nullptr);
    EXPECT_EQ(result, 2);
    EXPECT_FALSE(f->isVisible());
    EXPECT_EQ(f->OriginalWidth, 3000);
    EXPECT_EQ(f->OriginalDPI, 600);
    // The saved DPI index 0 wins over the preselection, while the orientation still comes from the
    // picture being wider than tall.
    EXPECT_EQ(Find<QComboBox>(f, "DpiBox")->currentIndex(), 0);        // saved value over the preselection
    EXPECT_EQ(Find<QComboBox>(f, "OrientationBox")->currentIndex(), 0); // from the shape
    // With an empty printer list, both printing and the printer properties button are disabled.
    EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "PrintersBox")->count(), 0);          // no printers on this machine
    EXPECT_FALSE(Find<QPushButton>(f, "PrintButton")->isEnabled());
    EXPECT_FALSE(Find<QPushButton>(f, "PrinterSettingsButton")->isEnabled());
}

TEST_F(FormPrintTest, PrintWithoutPrintersSaysSoAndStays)
{
    TFormPrint *f = OpenLoaded();
    f->show();
    // The queued IDOK answers the one message box the click is expected to raise; the test then
    // checks its text and its information icon.
    SetMessageBoxAnswers({IDOK});
    f->PrintButtonClick();
    ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
    EXPECT_EQ(AnsweredMessageBoxes()[0].Text, MSG_NO_PRINTERS);
    EXPECT_EQ(AnsweredMessageBoxes()[0].Flags, unsigned(MB_ICONINFORMATION));
    // The dialog stays open, and no PrintDlg_Dpi setting has been written.
    EXPECT_TRUE(f->isVisible());
    EXPECT_FALSE(StoredInteger(QStringLiteral("PrintDlg_Dpi")).has_value());
}

TEST_F(FormPrintTest, KeyboardAccess)
{
    TFormPrint *f = OpenLoaded();
    // Every mnemonic is different.
    QStringList keys;
    // Only push buttons, labels and group boxes are scanned; the character after the first "&" is
    // the mnemonic, lower-cased so that "S" and "s" count as the same key.
    for (QWidget *w : f->findChildren<QWidget *>()) {
        QString text;
        if (auto *b = qobject_cast<QPushButton *>(w))
            text = b->text();
        else if (auto *l = qobject_cast<QLabel *>(w))
            text = l->text();
        else if (auto *g = qobject_cast<QGroupBox *>(w))
            text = g->title();
        const qsizetype at = text.indexOf(QLatin1Char('&'));
        // An "&" that ends the text has no letter after it and is skipped.
        if (at >= 0 && at + 1 < text.size())
            keys << text.mid(at + 1, 1).toLower();
    }
    // All seventeen captioned controls of the settings and the buttons have one; of the list of
    // pictures' five, those whose letters the others leave: "Сетка:" and "Подпись:" find none.
    EXPECT_EQ(keys.size(), 17 + 3);
    // removeDuplicates returns how many entries it dropped, so 0 means every mnemonic is
    // different.
    EXPECT_EQ(keys.removeDuplicates(), 0);
    // So do the English captions, where the letters of "Copies:" are all in earlier captions.
    ASSERT_TRUE(QFile::exists(TestPaths::RuntimeBin() + QStringLiteral("/Lang/English.ini")));
    // Language 0 is loaded, and a second dialog built on the stack picks up its captions, while f
    // keeps the Russian ones it was built with.
    LoadLanguage(0);
    {
        TFormPrint english(nullptr, {QStringLiteral("/p.jpg")});
        EXPECT_TRUE(Find<QLabel>(english, "LabelCopies")->text().contains(QLatin1Char('&')))
            << Find<QLabel>(english, "LabelCopies")->text().toStdString();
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
        // In English only "Remove" (v) and "Pictures:" (u) of the list find a letter left, and
        // "Save layout as..." keeps its S.
        EXPECT_EQ(englishKeys.size(), 17 + 2);
        EXPECT_EQ(Find<QPushButton>(english, "SaveAsButton")->text(), QStringLiteral("&Save layout as..."));
        EXPECT_EQ(englishKeys.removeDuplicates(), 0);
    }
    // The default language is put back so that tests running later are not affected by the English
    // captions.
    IniLangFinalization();
    LangCode = -1;
    // Accessible names from the captions.
    EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "PrintersBox")->accessibleName(), QStringLiteral("Принтер:"));
    EXPECT_EQ(Find<TsKdDecimalSpinEdit>(f, "FieldOffset")->accessibleName(), QStringLiteral("Отступы между копиями:"));
    EXPECT_EQ(Find<QComboBox>(f, "DpiBox")->accessibleName(), QStringLiteral("Разрешение:"));
    // The page edit is never reached by Tab; the navigator buttons take no focus.
    EXPECT_EQ(Find<QLineEdit>(f, "PageNumberEdit")->focusPolicy(), Qt::ClickFocus);
    EXPECT_EQ(Find<QToolButton>(f, "NextPageButton")->focusPolicy(), Qt::NoFocus);
    // Tab goes down the settings column.
    EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "PrintersBox")->nextInFocusChain(), Find<QPushButton>(f, "PrinterSettingsButton"));
    // For FieldOffset it is the inner editor, not the composite widget, that sits in the focus
    // chain just before SaveAsButton.
    EXPECT_EQ(Find<TsKdDecimalSpinEdit>(f, "FieldOffset")->Editor()->nextInFocusChain(), Find<QPushButton>(f, "SaveAsButton"));
    // Enter in the page edit shows the page and does not close the dialog.
    f->show();
    f->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(f));
    // The timer armed by the activation is stopped so that a delayed load cannot run during the
    // test and replace the pages built below.
    f->TimerStart->stop();
    // Three copies lay out as three pages, giving the page edit something to move between.
    Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->SetValue(3);
    f->DrawPages(dpPreview);
    Find<QLineEdit>(f, "PageNumberEdit")->setFocus();
    Find<QLineEdit>(f, "PageNumberEdit")->setText(QStringLiteral("3"));
    QTest::keyClick(Find<QLineEdit>(f, "PageNumberEdit"), Qt::Key_Return);
    EXPECT_TRUE(f->isVisible());
    // Page numbers in the edit start at 1 while CurrentPage starts at 0, so typing "3" shows index
    // 2; Page Up then moves back one page.
    EXPECT_EQ(f->CurrentPage, 2);
    QTest::keyClick(f, Qt::Key_PageUp);
    EXPECT_EQ(f->CurrentPage, 1);
}

// The copy's resolution line can be empty, one line or two: the groups under it stay put.
TEST_F(FormPrintTest, TheMarginsGroupStaysPutWhateverTheCopyResolutionLineShows)
{
    TFormPrint *f = OpenLoaded();
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    // The margins group's position with the label's starting text is the reference for each text
    // that follows.
    const QRect margins = Find<QGroupBox>(f, "GroupBox2")->geometry();
    const QString twoLines = QStringLiteral("Разрешение копии: 80 ppi — мало для чёткой печати, слишком мало для неё");
    // This is a precondition: the long text must be wider than the label, or the two-line case
    // would not be tested.
    ASSERT_GT(Find<QLabel>(f, "CopyResolutionLabel")->fontMetrics().horizontalAdvance(twoLines), Find<QLabel>(f, "CopyResolutionLabel")->width());
    for (const QString &text : {QString(), QStringLiteral("Разрешение копии: 300 ppi"), twoLines}) {
        SCOPED_TRACE(text.toStdString());
        Find<QLabel>(f, "CopyResolutionLabel")->setText(text);
        // Posted events are flushed so the layout has applied any change before the geometry is
        // read.
        QCoreApplication::sendPostedEvents(); // the layout's pending update
        EXPECT_EQ(Find<QGroupBox>(f, "GroupBox2")->geometry(), margins);
    }
}

TEST(ListDrawing, LightenOnTheZeroTo240Scale)
{
    // A colour, the number of lightening steps and the lightness expected afterwards.
    struct Row
    {
        QColor Color;
        int Steps;
        int Lightness; // Qt's 0-255 scale
    };
    // The steps are on a 0-240 scale and the result on Qt's 0-255 scale: 45 steps add 45 * 255 /
    // 240 = 47.8, so 100 becomes 148; 10 steps add 10.6, so 100 becomes 111 and black becomes 11.
    // A result of 250 + 48 is clamped at 255.
    for (const Row &row : {Row{QColor::fromHsl(200, 180, 100), 45, 148}, Row{QColor::fromHsl(200, 180, 100), 10, 111},
                           Row{QColor::fromHsl(10, 50, 250), 45, 255}, Row{QColor(Qt::black), 10, 11}}) {
        const QColor lighter = LightenColor(row.Color, row.Steps);
        EXPECT_EQ(lighter.toHsl().lightness(), row.Lightness);
        // Hue is only compared for coloured results that are not pure white, because grey and
        // white carry no usable hue.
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
        // One selected row is drawn with the 24-pixel page-format picture and a caption.
        DrawPictureRow(&p, row.rect(), PageFormatPicture(24), QStringLiteral("A4"), true, palette, QFont());
    }
    // The selection gradient is expected to run from the highlight lightened by 45 steps at the
    // top row to the highlight lightened by 10 steps at the bottom row; red and blue are compared
    // within 6, green is not checked.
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
    // A placement picture is 47x29 at the normal size and 24x15 at the mini size.
    EXPECT_EQ(PlacementPicture(3, PlacementPictureSize).size(), QSize(47, 29));
    EXPECT_EQ(PlacementPicture(3, PlacementMiniSize).size(), QSize(24, 15));
    // The five placement pictures differ from each other.
    QList<QImage> pictures;
    for (int i = 0; i < 5; ++i)
        pictures << PlacementPicture(i, PlacementPictureSize).toImage();
    // Each pair is compared once with QImage equality, so two identical pictures would fail with
    // their indexes shown.
    for (int i = 0; i < 5; ++i)
        for (int j = i + 1; j < 5; ++j)
            EXPECT_NE(pictures[i], pictures[j]) << i << " " << j;
    TPlacementListDelegate placement;
    TPictureListDelegate formats(PageFormatPicture(24), nullptr);
    QStyleOptionViewItem option;
    // Row heights come from the delegates alone, given an empty option and an invalid index: 35
    // for placements and 22 for formats.
    EXPECT_EQ(placement.sizeHint(option, QModelIndex()).height(), 35);
    EXPECT_EQ(formats.sizeHint(option, QModelIndex()).height(), 22);
}

// The window as a user sees it after loading: the sheet in the middle of the preview on the
// workspace colour, the copy on the sheet. The picture is kept for a look by eye.
TEST_F(FormPrintTest, WindowAfterLoading)
{
    // Two copies give two pages, and the markers are set to the third entry in the list.
    TFormPrint *f = OpenLoaded(1800, 1200);
    Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->SetValue(2);
    Find<QComboBox>(f, "MarkersBox")->setCurrentIndex(2);
    f->DrawPages(dpPreview);
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    // Next page: the push runs, and ends with the new sheet in place.
    const int pushes = Find<TPreviewView>(f, "Image32")->TransitionsRun();
    f->NextPageButtonClick();
    EXPECT_EQ(Find<TPreviewView>(f, "Image32")->TransitionsRun(), pushes + 1);
    EXPECT_TRUE(Find<TPreviewView>(f, "Image32")->TransitionRunning());
    // QTRY_VERIFY keeps processing events until the slide ends or its time limit runs out.
    QTRY_VERIFY(!Find<TPreviewView>(f, "Image32")->TransitionRunning());
    const QImage shot = f->grab().toImage();
    // The screenshot is saved to the test output folder for a look by eye; nothing reads that file
    // back.
    shot.save(TestPaths::Output(QStringLiteral("form-print.png")));
    const QRectF sheet = Find<TPreviewView>(f, "Image32")->SheetRect();
    ASSERT_FALSE(sheet.isEmpty());
    // SheetRect is in the preview's coordinates; origin turns it into coordinates of the grabbed
    // form.
    const QPoint origin = Find<TPreviewView>(f, "Image32")->mapTo(f, QPoint(0, 0));
    // Outside the sheet: the workspace colour; the sheet's corner: white paper (no margins).
    const QColor workspace = Find<TPreviewView>(f, "Image32")->palette().color(QPalette::Dark);
    const QPoint outside = origin + QPoint(2, 2);
    // The workspace colour is only checked when there is more than 4 pixels between the preview's
    // edge and the sheet, since otherwise the sample point would be on the sheet itself.
    if (sheet.left() > 4 || sheet.top() > 4) {
        EXPECT_EQ(shot.pixelColor(outside).rgb(), workspace.rgb());
    }
    // A point 2 pixels inside the sheet's bottom-right corner must be light, since no margins are
    // set.
    const QPoint corner = origin + sheet.toRect().bottomRight() - QPoint(2, 2);
    EXPECT_GT(qGray(shot.pixel(corner)), 200);
    EXPECT_EQ(Find<QLabel>(f, "PageNumberLabel")->text(), QStringLiteral("из 2"));
}

// A picture taller than its row is drawn smaller, whole, with a pixel clear above and below, in
// the middle of its slot; the text starts where it does for a picture that fits.
TEST(ListDrawing, APictureTallerThanItsRowIsDrawnWholeInsideIt)
{
    QPalette palette;
    palette.setColor(QPalette::Base, Qt::white);
    QImage row(200, 22, QImage::Format_ARGB32);
    row.fill(Qt::transparent);
    {
        QPainter p(&row);
        // An unselected printer row with no caption, drawn on a white base colour.
        DrawPictureRow(&p, row.rect(), PrinterPicture(24), QString(), false, palette, QFont());
    }
    // Counts the pixels in the first 40 columns of one scanline that are not white.
    auto inkInRow = [&](int Y) {
        int ink = 0;
        for (int x = 0; x < 40; ++x)
            ink += row.pixelColor(x, Y) != QColor(Qt::white);
        return ink;
    };
    // The top and bottom scanlines stay clear, so the picture was reduced to fit inside the
    // 22-pixel row.
    EXPECT_EQ(inkInRow(0), 0);
    EXPECT_EQ(inkInRow(21), 0);
    // The printer's paper tray, the bottom of the picture, is there just above the clear pixel.
    EXPECT_GT(inkInRow(18) + inkInRow(19) + inkInRow(20), 0);
    // The picture of 20 pixels sits in the middle of the 24-pixel slot after the 5-pixel margin.
    for (int y = 0; y < 22; ++y) {
        EXPECT_EQ(row.pixelColor(6, y), QColor(Qt::white)) << y;
        EXPECT_EQ(row.pixelColor(27, y), QColor(Qt::white)) << y;
    }
}

} // namespace
