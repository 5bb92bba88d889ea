// The print dialog's paper format list, saved settings, the preview timer's requests and the
// formats editor button.
#include "FormPrintFixture.h"

namespace {

TEST_F(FormPrintTest, LoadFormatsSelectsTheFirstNameWithA4)
{
    // Names are the formats expected in the box, in file order, and Selected is the index expected
    // to be current after opening.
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
    // The per-user formats file is rewritten for each row and removed after the loop, so the last
    // check falls back to the shipped file.
    const QString file = AppDataManager->AppDirectory + QStringLiteral("PrintFormats.ini");
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Names.join(QLatin1Char(',')).toStdString());
        // Count is one more than the listed names because a group 5 section is always appended;
        // three names give Count=4 and sections Format1 to Format4.
        QString text = QStringLiteral("[Formats]\r\nCount=%1\r\n").arg(row.Names.size() + 1);
        // n numbers the sections from 1 and carries on into the extra group 5 section, so section
        // numbers never repeat.
        int n = 0;
        for (const QString &name : row.Names)
            text += QStringLiteral("[Format%1]\r\nGroup=6\r\nName=%2\r\nUnits=1\r\nW=100\r\nH=150\r\nDPI=300\r\n")
                        .arg(++n)
                        .arg(name);
        // A format of another program's group is not listed.
        text += QStringLiteral("[Format%1]\r\nGroup=5\r\nName=A4 other\r\nUnits=1\r\nW=1\r\nH=1\r\nDPI=300\r\n").arg(++n);
        QFile out(file);
        // Truncate stops a longer text from an earlier row from leaving stale sections after this
        // row's shorter text.
        ASSERT_TRUE(out.open(QIODevice::WriteOnly | QIODevice::Truncate));
        out.write(text.toUtf8());
        out.close();
        TFormPrint *f = Open({QStringLiteral("/p.jpg")});
        // Only group 6 names appear: "A4 other" has group 5 and is left out, even though it
        // contains A4.
        EXPECT_EQ(Items(Find<TOwnerDrawComboBox>(f, "FormatsBox")), row.Names);
        // The rows show the match is a case-sensitive substring search with the first match
        // winning. "Photo A4" beats "A4" at index 1, "xA4x" matches, and "a4" does not, so 0 is
        // kept. An empty list gives -1.
        EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "FormatsBox")->currentIndex(), row.Selected);
        // Destroying the dialog makes the next Open read the rewritten file rather than reuse this
        // list.
        Form.reset();
    }
    // Without the per-user copy the shipped file is read.
    QFile::remove(file);
    TFormPrint *f = Open({QStringLiteral("/p.jpg")});
    EXPECT_GT(Find<TOwnerDrawComboBox>(f, "FormatsBox")->count(), 1);
    EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "FormatsBox")->currentText(), QStringLiteral("A4"));
}

// What LoadSettings makes of stored values: one of a wrong type is skipped and the others are
// still restored; an index outside its list keeps the selection the list had.
TEST_F(FormPrintTest, LoadSettingsTable)
{
    using TValue = std::variant<qint32, QString>;
    // Stored holds the values written before the dialog opens. The remaining fields are what the
    // controls should show once loading is done.
    struct Row
    {
        const char *Name;
        std::vector<std::pair<QString, TValue>> Stored;
        // These are combo box indexes. The last two error rows show that Dpi accepts 0 to 2,
        // Orientation 0 to 1, and that 7 and -1 are rejected for Markers and Position.
        int Markers, Position, Dpi, Orientation;
        // Field values are compared exactly as doubles. Offset defaults to 5 and every other field
        // defaults to 0.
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
        // The store is removed so that no value written by an earlier row reaches this one.
        QFile::remove(TRegistry::StoreFileName());
        for (const auto &[name, value] : row.Stored) {
            // The variant's alternative picks the store call, which is how a setting of the wrong
            // type gets written.
            if (std::holds_alternative<qint32>(value))
                StoreInteger(name, std::get<qint32>(value));
            else
                StoreString(name, std::get<QString>(value));
        }
        TFormPrint *f = OpenLoaded();
        EXPECT_EQ(Find<QComboBox>(f, "MarkersBox")->currentIndex(), row.Markers);
        EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "PositionBox")->currentIndex(), row.Position);
        EXPECT_EQ(Find<QComboBox>(f, "DpiBox")->currentIndex(), row.Dpi);
        EXPECT_EQ(Find<QComboBox>(f, "OrientationBox")->currentIndex(), row.Orientation);
        // FieldValue reads the spin edit as a double. In the clamping row, -4 comes back as 0,
        // while 250 for the offset is kept.
        EXPECT_EQ(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldTop")), row.Top);
        EXPECT_EQ(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldRight")), row.Right);
        EXPECT_EQ(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldLeft")), row.Left);
        EXPECT_EQ(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldBottom")), row.Bottom);
        EXPECT_EQ(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldOffset")), row.Offset);
        EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "FormatsBox")->currentText(), row.Format);
        // Each row needs a fresh dialog, because LoadSettings runs while the dialog opens.
        Form.reset();
    }
}

// Fields are saved as integers with halves rounded to even: "2,5" is stored as 2 and 3.5 as 4.
TEST_F(FormPrintTest, SaveSettingsWritesEveryValueAndRoundsHalvesToEven)
{
    TFormPrint *f = OpenLoaded();
    Find<QComboBox>(f, "MarkersBox")->setCurrentIndex(3);
    Find<TOwnerDrawComboBox>(f, "PositionBox")->setCurrentIndex(0);
    Find<QComboBox>(f, "DpiBox")->setCurrentIndex(2);
    Find<QComboBox>(f, "OrientationBox")->setCurrentIndex(1);
    Find<TOwnerDrawComboBox>(f, "FormatsBox")->setCurrentIndex(Find<TOwnerDrawComboBox>(f, "FormatsBox")->findText(QStringLiteral("A5")));
    // Fractions reach the fields through their minimum (a printer's strip) or typed text.
    Find<TsKdDecimalSpinEdit>(f, "FieldTop")->SetText(QStringLiteral("2,5"));
    // Whole values are stored unchanged, which sets them apart from the two fractional fields.
    Find<TsKdDecimalSpinEdit>(f, "FieldRight")->SetValue(3);
    // The minimum is raised first so that SetValue(3.5) is accepted as it stands rather than held
    // to a lower step.
    Find<TsKdDecimalSpinEdit>(f, "FieldLeft")->SetMinValue(3.5);
    Find<TsKdDecimalSpinEdit>(f, "FieldLeft")->SetValue(3.5);
    Find<TsKdDecimalSpinEdit>(f, "FieldBottom")->SetValue(40);
    Find<TsKdDecimalSpinEdit>(f, "FieldOffset")->SetValue(0);
    // Every assertion below reads the store directly, so it checks what SaveSettings wrote and not
    // what the controls show.
    f->SaveSettings();
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Markers")), 3);
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Position")), 0);
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Dpi")), 2);
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Orientation")), 1);
    EXPECT_EQ(StoredString(QStringLiteral("PrintDlg_Format")), QStringLiteral("A5"));
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_FieldTop")), 2);
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_FieldRight")), 3);
    // 3.5 lies halfway between 3 and 4, and the even neighbour is 4.
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_FieldLeft")), 4);
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_FieldBottom")), 40);
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_FieldOffset")), 0);
    // The number of copies is not kept.
    EXPECT_FALSE(StoredInteger(QStringLiteral("PrintDlg_Copies")).has_value());

    // Round trip into a new dialog.
    Form.reset();
    // The reopened dialog shows the rounded integers, so FieldLeft comes back as 4 and not 3.5.
    f = OpenLoaded();
    EXPECT_EQ(Find<QComboBox>(f, "MarkersBox")->currentIndex(), 3);
    EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "PositionBox")->currentIndex(), 0);
    EXPECT_EQ(Find<QComboBox>(f, "DpiBox")->currentIndex(), 2);
    EXPECT_EQ(Find<QComboBox>(f, "OrientationBox")->currentIndex(), 1);
    EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "FormatsBox")->currentText(), QStringLiteral("A5"));
    EXPECT_EQ(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldLeft")), 4);
    EXPECT_EQ(TFormPrint::FieldValue(Find<TsKdDecimalSpinEdit>(f, "FieldBottom")), 40);
}

TEST_F(FormPrintTest, SettingsGoToTheKeyOfTheProductOnTheCommandLine)
{
    const QString picture = WritePicture(Dir.path(), QStringLiteral("p.png"), 300, 200);
    // The third argument names the product whose key the settings go under.
    TFormPrint *f = Open({picture, QString(), QStringLiteral("OtherHost")});
    // The start-up timer's handler is called directly instead of waiting for it to fire.
    f->TimerStartTimer();
    Find<QComboBox>(f, "DpiBox")->setCurrentIndex(0);
    f->SaveSettings();
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_Dpi")), 0); // read under OtherHost now
    // With the default product restored, the same key reads as absent, so the value was written
    // only under OtherHost.
    ProductName = DefaultProductName();
    EXPECT_FALSE(StoredInteger(QStringLiteral("PrintDlg_Dpi")).has_value());
}

TEST_F(FormPrintTest, ThreeQuickEditsGiveOneRelayoutWhenTheTimerFires)
{
    TFormPrint *f = OpenLoaded();
    // Layouts and requests are counted from here, because opening the dialog may already have done
    // some of both.
    const int before = f->PreviewLayouts();
    EXPECT_FALSE(f->UpdatePreviewTimer->isActive());
    int requests = f->PreviewRequests();
    // Three edits, each restarting the 1500 ms count; none lays out by itself.
    const std::vector<std::function<void()>> edits = {
        [f] { QTest::keyClicks(Find<TsKdDecimalSpinEdit>(f, "FieldLeft")->Editor(), QStringLiteral("1")); },
        [f] { QTest::keyClicks(Find<TsKdDecimalSpinEdit>(f, "FieldLeft")->Editor(), QStringLiteral("2")); },
        [f] { Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->SetValue(4); },
    };
    // Each edit must raise the request count by one and keep the timer running, without laying
    // anything out yet.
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
    // The layout reflects the last edit, CalendarsEdit set to 4, as four pages.
    EXPECT_EQ(f->Pages.size(), 4u);
    // And with the real timer: exactly one layout follows a burst.
    Find<QComboBox>(f, "MarkersBox")->setCurrentIndex(2);
    // MarkersBox is passed as the sender to FormatsBoxChange, the handler shared by several combo
    // boxes. Both calls only restart the timer.
    f->FormatsBoxChange(Find<QComboBox>(f, "MarkersBox"));
    f->FormatsBoxChange(Find<QComboBox>(f, "MarkersBox"));
    // This waits up to 10 seconds for the real timer to fire on its own.
    QTRY_COMPARE_WITH_TIMEOUT(f->PreviewLayouts(), before + 2, 10000);
    // Pending events are processed here, so a second firing would show up as an extra layout.
    QTest::qWait(0);
    EXPECT_FALSE(f->UpdatePreviewTimer->isActive());
    EXPECT_EQ(f->PreviewLayouts(), before + 2);
}

TEST_F(FormPrintTest, WhichEditsRequestAPreview)
{
    TFormPrint *f = OpenLoaded();
    // Updating is the UpdatingComponents value set around the edit. Requests says whether the
    // preview timer should be running afterwards.
    struct Row
    {
        const char *Name;
        std::function<void()> Edit;
        bool Updating;
        bool Requests;
    };
    const std::vector<Row> rows = {
        {"margin", [f] { Find<TsKdDecimalSpinEdit>(f, "FieldTop")->SetValue(9); }, false, true},
        {"margin while the dialog sets its controls", [f] { Find<TsKdDecimalSpinEdit>(f, "FieldTop")->SetValue(8); }, true, false},
        {"spacing while the dialog sets its controls", [f] { Find<TsKdDecimalSpinEdit>(f, "FieldOffset")->SetValue(2); }, true, true},
        {"placement", [f] { f->PositionBoxChange(Find<TOwnerDrawComboBox>(f, "PositionBox")); }, false, true},
        {"placement while the dialog sets its controls", [f] { f->PositionBoxChange(Find<TOwnerDrawComboBox>(f, "PositionBox")); }, true, false},
        {"orientation without a printer", [f] { f->PrintersBoxChange(Find<QComboBox>(f, "OrientationBox")); }, false, true},
        {"resolution", [f] { f->FormatsBoxChange(Find<QComboBox>(f, "DpiBox")); }, false, true},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        // The timer is stopped before each row so that isActive reflects only that row's edit.
        f->UpdatePreviewTimer->stop();
        f->UpdatingComponents = row.Updating;
        row.Edit();
        // The flag is cleared again so it cannot suppress requests in the next row.
        f->UpdatingComponents = false;
        EXPECT_EQ(f->UpdatePreviewTimer->isActive(), row.Requests);
    }
}

TEST_F(FormPrintTest, AnEditWhileALayoutRunsGetsOneMorePreview)
{
    TFormPrint *f = OpenLoaded();
    bool panelShown = false;
    // The hook runs in the middle of DrawPages. It records whether the progress panel is showing
    // and then makes two edits that would each ask for a preview.
    f->DuringPreviewLayout = [f, &panelShown] {
        panelShown = Find<QFrame>(f, "ProgressPanel")->isVisibleTo(f);
        Find<TsKdDecimalSpinEdit>(f, "FieldRight")->SetValue(12);
        f->PositionBoxChange(Find<TOwnerDrawComboBox>(f, "PositionBox"));
    };
    // With the timer stopped, a running timer afterwards can only come from the edits made inside
    // the hook.
    f->UpdatePreviewTimer->stop();
    f->DrawPages(dpPreview);
    f->DuringPreviewLayout = nullptr;
    EXPECT_TRUE(panelShown);
    EXPECT_TRUE(Find<QFrame>(f, "ProgressPanel")->isHidden());
    // The edits made during the layout left a request pending instead of being dropped.
    EXPECT_TRUE(f->UpdatePreviewTimer->isActive());
    const int before = f->PreviewLayouts();
    f->UpdatePreviewTimerTimer();
    // The pending request yields exactly one more layout, after which the timer stops.
    EXPECT_EQ(f->PreviewLayouts(), before + 1);
    EXPECT_FALSE(f->UpdatePreviewTimer->isActive());
}

// The "Настройка" button opens the formats editor on the dialog's list; a save there reloads
// the list from the per-user file and selects what the editor had selected, a cancel changes
// nothing.
TEST_F(FormPrintTest, FormatsEditorButton)
{
    TFormPrint *f = OpenLoaded();
    const QString perUser = AppDataManager->AppDirectory + QStringLiteral("PrintFormats.ini");
    // With no per-user file, the list comes from the shipped file, and only a save in the editor
    // creates this one.
    ASSERT_FALSE(QFile::exists(perUser));
    const int a4 = Find<TOwnerDrawComboBox>(f, "FormatsBox")->currentIndex();
    ASSERT_GE(a4, 0);
    struct Seen
    {
        // -2 differs from -1, which means no selection, so it shows that the editor was never
        // reached.
        int Selected = -2;
        int Count = 0;
    } seen;
    // The test reads the results as soon as ButtonFormatsEditorClick returns, so the editor has to
    // be driven while that call is still running. A 20 ms timer polls the top-level widgets until
    // a visible editor appears.
    auto driveEditor = [&seen](std::function<void(TFormFormatsEditor *)> Act) {
        auto *timer = new QTimer;
        timer->setInterval(20);
        QObject::connect(timer, &QTimer::timeout, [timer, &seen, Act] {
            for (QWidget *w : QApplication::topLevelWidgets())
                if (auto *editor = qobject_cast<TFormFormatsEditor *>(w); editor && editor->isVisible()) {
                    // The timer is stopped and, having no parent, scheduled for deletion, so it
                    // acts only once.
                    timer->stop();
                    timer->deleteLater();
                    // Selection and count are taken before Act changes anything, so they show what
                    // the dialog passed to the editor.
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
    // The editor opened on the same number of formats as the dialog's box.
    EXPECT_EQ(seen.Count, Find<TOwnerDrawComboBox>(f, "FormatsBox")->count());
    EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "FormatsBox")->currentIndex(), a4);
    EXPECT_FALSE(f->UpdatePreviewTimer->isActive());
    // Cancelling writes no per-user file.
    EXPECT_FALSE(QFile::exists(perUser));
    // Saved with the first line selected and renamed.
    driveEditor([](TFormFormatsEditor *e) {
        e->ListFormats->setCurrentRow(0);
        // ListFormatsClick loads the selected row into the edit fields, so the rename applies to
        // row 0.
        e->ListFormatsClick();
        e->EditName->setText(QStringLiteral("Renamed"));
        e->ButtonSaveClick();
    });
    f->ButtonFormatsEditorClick();
    EXPECT_TRUE(QFile::exists(perUser));
    EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "FormatsBox")->currentIndex(), 0);
    EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "FormatsBox")->currentText(), QStringLiteral("Renamed"));
    // A save asks for a preview by starting the timer, which a cancel never does.
    EXPECT_TRUE(f->UpdatePreviewTimer->isActive());
    // A new dialog reads the per-user file.
    Form.reset();
    f = OpenLoaded();
    // The reopened dialog lists the renamed format first, read back from the per-user file.
    EXPECT_EQ(Find<TOwnerDrawComboBox>(f, "FormatsBox")->itemText(0), QStringLiteral("Renamed"));
}

} // namespace
