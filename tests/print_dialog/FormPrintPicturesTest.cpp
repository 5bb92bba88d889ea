// The print dialog's list of pictures on an X server (Xvfb): pictures added through the public
// slot, dropped from outside as a file manager drops them, reordered, removed, each with its own
// copies and print size, then saved; the files are read back by other programs and every
// picture is where orvoprint-export's dry run of the same job puts it.
#include "FormPrintFixture.h"

#include "TestHelpers.h"
#include "print_dialog/PicturesChooser.h"

#include <QDragEnterEvent>
#include <QDropEvent>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMimeData>
#include <QProcess>
#include <QScreen>
#include <QRegularExpression>
#include <QUrl>

#include <map>

namespace {

// Pictures of one colour each, so a sheet read back tells which picture is where.
QString WriteColour(const QString &Folder, const QString &Name, QColor Colour, int Width, int Height)
{
    QImage image(Width, Height, QImage::Format_RGB32);
    image.fill(Colour);
    const QString path = Folder + QLatin1Char('/') + Name;
    EXPECT_TRUE(image.save(path));
    return path;
}

QStringList RowPictures(const TFormPrint *f)
{
    QStringList names;
    for (const TJobEntry &e : f->JobPictures().Entries())
        names << QFileInfo(e.Picture).fileName();
    return names;
}

QStringList RowTexts(TFormPrint *f)
{
    QStringList texts;
    auto *list = Find<QListWidget>(f, "PicturesList");
    for (int i = 0; i < list->count(); ++i)
        texts << list->item(i)->text();
    return texts;
}

// Items of the size list (in the interface's units).
constexpr int Cm10x15 = 1, Cm13x18 = 2, Wallet = 13;

// Selects the list's row and gives its picture the copies and the print size (an item of the
// size list, chosen as the user would).
void ChooseForRow(TFormPrint *f, int Row, int Copies, int Size)
{
    auto *list = Find<QListWidget>(f, "PicturesList");
    list->clearSelection();
    list->setCurrentRow(Row);
    auto *sizes = Find<QComboBox>(f, "PrintSizeBox");
    sizes->setCurrentIndex(Size);
    emit sizes->activated(Size);
    Find<TsKdDecimalSpinEdit>(f, "CalendarsEdit")->SetValue(Copies);
}

// The sheets of the dry run: each sheet's cells as the picture's file name and its cell.
struct TDryCell
{
    QString Picture;
    QRect Cell;
};
std::vector<std::vector<TDryCell>> DryRunSheets(const QByteArray &Json)
{
    std::vector<std::vector<TDryCell>> sheets;
    const QJsonObject root = QJsonDocument::fromJson(Json).object();
    for (const QJsonValue &page : root.value(QStringLiteral("pages")).toArray()) {
        std::vector<TDryCell> cells;
        for (const QJsonValue &c : page.toObject().value(QStringLiteral("cells")).toArray()) {
            const QJsonArray r = c.toObject().value(QStringLiteral("cell")).toArray();
            cells.push_back({QFileInfo(c.toObject().value(QStringLiteral("picture")).toString()).fileName(),
                             QRect(r[0].toInt(), r[1].toInt(), r[2].toInt(), r[3].toInt())});
        }
        sheets.push_back(cells);
    }
    return sheets;
}

// Drags row From of List onto the upper edge of row To as a user does, with real pointer events
// through the X server (xdotool: the list's drag runs its own event loop, which synthesised
// events do not reach): press, a few steps down or up, let go. A screenshot of the screen in the
// middle of the drag goes to the test's output folder.
void DragRowWithThePointer(TFormPrint *f, QListWidget *List, int From, int To)
{
    ASSERT_EQ(QGuiApplication::platformName(), QStringLiteral("xcb"));
    const auto at = [f, List](QPoint P) { return List->viewport()->mapTo(f, P); };
    const QRect from = List->visualItemRect(List->item(From)), to = List->visualItemRect(List->item(To));
    const QPoint start = at(from.center()), end = at(QPoint(to.center().x(), to.top() + 3));
    const QString window = QString::number(f->winId());
    QStringList steps{QStringLiteral("mousemove"), QStringLiteral("--window"), window, QString::number(start.x()),
                      QString::number(start.y()), QStringLiteral("mousedown"), QStringLiteral("1")};
    for (int i = 1; i <= 6; ++i) {
        const int y = start.y() + (end.y() - start.y()) * i / 6;
        steps << QStringLiteral("sleep") << QStringLiteral("0.15") << QStringLiteral("mousemove") << QStringLiteral("--window")
              << window << QString::number(end.x()) << QString::number(y);
    }
    steps << QStringLiteral("sleep") << QStringLiteral("0.3") << QStringLiteral("mouseup") << QStringLiteral("1");
    bool shot = false;
    QProcess xdotool;
    QTimer::singleShot(900, &xdotool, [&shot] {
        shot = QGuiApplication::primaryScreen()->grabWindow(0).save(TestPaths::Output(QStringLiteral("list-drag.png")));
    });
    xdotool.start(QStringLiteral("xdotool"), steps);
    ASSERT_TRUE(xdotool.waitForStarted(5000)) << "xdotool";
    // The drag's own loop runs inside this wait, as the pointer events come.
    ASSERT_TRUE(QTest::qWaitFor([&xdotool] { return xdotool.state() == QProcess::NotRunning; }, 30000));
    EXPECT_EQ(xdotool.exitCode(), 0) << xdotool.readAllStandardError().toStdString();
    QTest::qWait(300);
    EXPECT_TRUE(shot);
}

bool Near(QColor A, QColor B)
{
    return std::abs(A.red() - B.red()) <= 8 && std::abs(A.green() - B.green()) <= 8 && std::abs(A.blue() - B.blue()) <= 8;
}

} // namespace

TEST_F(FormPrintTest, PicturesAddedDroppedReorderedAndRemovedAreSavedWhereTheExportPutsThem)
{
    const std::map<QString, QColor> colours = {{QStringLiteral("red.png"), QColor(220, 30, 30)},
                                               {QStringLiteral("green.png"), QColor(30, 180, 60)},
                                               {QStringLiteral("blue.png"), QColor(40, 60, 210)},
                                               {QStringLiteral("yellow.png"), QColor(240, 210, 40)}};
    const QString red = WriteColour(Dir.path(), QStringLiteral("red.png"), colours.at(QStringLiteral("red.png")), 1800, 1200);
    const QString green = WriteColour(Dir.path(), QStringLiteral("green.png"), colours.at(QStringLiteral("green.png")), 1200, 1800);
    // Too few pixels for a sharp wallet print: the resolution line names it.
    const QString blue = WriteColour(Dir.path(), QStringLiteral("blue.png"), colours.at(QStringLiteral("blue.png")), 300, 200);
    const QString yellow = WriteColour(Dir.path(), QStringLiteral("yellow.png"), colours.at(QStringLiteral("yellow.png")), 1400, 1000);
    const QString broken = Dir.path() + QStringLiteral("/broken.jpg");
    ASSERT_TRUE(WriteAll(broken, QByteArray("\xff\xd8\xff\xe0 not a picture at all", 26)));

    // In English, as the README shows the window.
    ASSERT_TRUE(QFile::exists(TestPaths::RuntimeBin() + QStringLiteral("/Lang/English.ini")));
    ReloadInterfaceStrings(0);
    struct TBackToBuiltIn
    {
        ~TBackToBuiltIn()
        {
            IniLangFinalization();
            LangCode = -1;
            LoadDefaultInterfaceStrings();
        }
    } backToBuiltIn;
    TFormPrint *f = Open({red});
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    f->TimerStartTimer();
    EXPECT_FALSE(f->SeveralPictures());
    EXPECT_EQ(RowPictures(f), QStringList{QStringLiteral("red.png")});

    // A4 portrait at 200 dpi, 5 mm margins, 3 mm between copies, no marks.
    auto *formats = Find<TOwnerDrawComboBox>(f, "FormatsBox");
    formats->setCurrentIndex(formats->findText(QStringLiteral("A4")));
    Find<QComboBox>(f, "DpiBox")->setCurrentIndex(0);
    Find<QComboBox>(f, "OrientationBox")->setCurrentIndex(1);
    Find<QComboBox>(f, "MarkersBox")->setCurrentIndex(0);
    for (const char *field : {"FieldLeft", "FieldTop", "FieldRight", "FieldBottom"})
        Find<TsKdDecimalSpinEdit>(f, field)->SetValue(5);
    Find<TsKdDecimalSpinEdit>(f, "FieldOffset")->SetValue(3);

    // Two through the slot, then two dropped from a file manager: one on the window, one (that
    // cannot be read) on the list. The unreadable one is named and left out.
    f->AddPictures({green, blue, red});
    WaitForPictures(f);
    EXPECT_TRUE(f->SeveralPictures());
    QMimeData onWindow;
    onWindow.setUrls({QUrl::fromLocalFile(yellow)});
    QDragEnterEvent enter(QPoint(20, 20), Qt::CopyAction, &onWindow, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f, &enter);
    EXPECT_TRUE(enter.isAccepted());
    QDropEvent drop(QPointF(20, 20), Qt::CopyAction, &onWindow, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(f, &drop);
    EXPECT_TRUE(drop.isAccepted());
    WaitForPictures(f);
    SetMessageBoxAnswers({IDOK});
    QMimeData onList;
    onList.setUrls({QUrl::fromLocalFile(broken)});
    auto *list = Find<QListWidget>(f, "PicturesList");
    // A drop goes where the drag's entry was taken: the list's viewport, which takes drops for
    // moving its rows.
    ASSERT_TRUE(list->viewport()->acceptDrops());
    QDragEnterEvent enterList(QPoint(10, 10), Qt::CopyAction, &onList, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &enterList);
    EXPECT_TRUE(enterList.isAccepted());
    QDropEvent dropOnList(QPointF(10, 10), Qt::CopyAction, &onList, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(list->viewport(), &dropOnList);
    EXPECT_TRUE(dropOnList.isAccepted());
    WaitForPictures(f);
    ASSERT_EQ(AnsweredMessageBoxes().size(), 1u);
    EXPECT_TRUE(AnsweredMessageBoxes()[0].Text.contains(QDir::toNativeSeparators(broken)))
        << AnsweredMessageBoxes()[0].Text.toStdString();
    EXPECT_EQ(RowPictures(f), (QStringList{QStringLiteral("red.png"), QStringLiteral("green.png"), QStringLiteral("blue.png"),
                                            QStringLiteral("yellow.png")}));
    EXPECT_EQ(list->count(), 4);

    // Yellow dragged with the mouse up to second place (let go on the upper edge of the second
    // row), green removed.
    DragRowWithThePointer(f, list, 3, 1);
    EXPECT_EQ(RowPictures(f), (QStringList{QStringLiteral("red.png"), QStringLiteral("yellow.png"), QStringLiteral("green.png"),
                                            QStringLiteral("blue.png")}));
    EXPECT_EQ(list->item(1)->data(Qt::UserRole).toString(), yellow);
    list->clearSelection();
    list->setCurrentRow(2);
    f->RemovePictureButtonClick();
    EXPECT_EQ(RowPictures(f), (QStringList{QStringLiteral("red.png"), QStringLiteral("yellow.png"), QStringLiteral("blue.png")}));
    EXPECT_EQ(list->count(), 3);

    // Two 10 × 15 of red, one 13 × 18 of yellow, two wallets of blue.
    ChooseForRow(f, 0, 2, Cm10x15);
    ChooseForRow(f, 1, 1, Cm13x18);
    ChooseForRow(f, 2, 2, Wallet);
    EXPECT_EQ(RowTexts(f), (QStringList{QStringLiteral("red.png\n2 × 10 × 15 cm"), QStringLiteral("yellow.png\n1 × 13 × 18 cm"),
                                         QStringLiteral("blue.png\n2 × 2.5 × 3.5 in")}));
    // Selecting a row shows its own choices.
    list->clearSelection();
    list->setCurrentRow(1);
    EXPECT_EQ(Find<QComboBox>(f, "PrintSizeBox")->currentIndex(), Cm13x18);
    EXPECT_EQ(f->CopyResolutionPicture(), blue);
    // 300 × 200 pixels turned into an upright wallet cell of 500 × 700: 200 / 2.5 in = 80 ppi.
    EXPECT_NEAR(f->CopyResolution(), 80, 0.5);
    EXPECT_TRUE(Find<QLabel>(f, "CopyResolutionLabel")->text().contains(QStringLiteral("blue.png")));

    // The same job through the command's dry run.
    const QString jobFile = Dir.path() + QStringLiteral("/job.json");
    const QString job = QStringLiteral("{\"pictures\": [{\"file\": \"%1\", \"copies\": 2, \"size\": \"10x15cm\"},"
                                       " {\"file\": \"%2\", \"copies\": 1, \"size\": \"13x18cm\"},"
                                       " {\"file\": \"%3\", \"copies\": 2, \"size\": \"2.5x3.5in\"}]}")
                            .arg(red, yellow, blue);
    ASSERT_TRUE(WriteAll(jobFile, job.toUtf8()));
    const TProgramRun dry = RunProgram(TestPaths::RuntimeBin() + QStringLiteral("/orvoprint-export"),
                                       {QStringLiteral("--job"), jobFile, QStringLiteral("--format"), QStringLiteral("A4"),
                                        QStringLiteral("--dpi"), QStringLiteral("200"), QStringLiteral("--orientation"),
                                        QStringLiteral("portrait"), QStringLiteral("--margins"), QStringLiteral("5,5,5,5"),
                                        QStringLiteral("--spacing"), QStringLiteral("3"), QStringLiteral("--markers"),
                                        QStringLiteral("none"), QStringLiteral("-o"), Dir.path() + QStringLiteral("/dry.pdf"),
                                        QStringLiteral("--dry-run")});
    ASSERT_EQ(dry.Exit, 0) << dry.Err.toStdString();
    const auto sheets = DryRunSheets(dry.Out.toUtf8());
    ASSERT_EQ(sheets.size(), 2u) << dry.Out.toStdString();
    size_t cells = 0;
    for (const auto &s : sheets)
        cells += s.size();
    EXPECT_EQ(cells, 5u);

    // The preview pages through the same two sheets.
    f->UpdatePreviewTimerTimer();
    ASSERT_EQ(f->Pages.size(), 2u);
    EXPECT_EQ(Find<QLabel>(f, "PageNumberLabel")->text(), CAPTION_OF + QStringLiteral(" 2"));
    EXPECT_TRUE(Find<QToolButton>(f, "NextPageButton")->isEnabled());
    f->NextPageButtonClick();
    EXPECT_EQ(f->CurrentPage, 1);
    // The dialog as the README shows it: the second sheet, the wallets' picture selected.
    list->clearSelection();
    list->setCurrentRow(2);
    QTest::qWait(400); // the page push animation
    EXPECT_TRUE(f->grab().save(TestPaths::Output(QStringLiteral("dialog-pictures.png"))));

    // Saved as PDF, then as TIFF (the dialog closes after a save: it is opened again each time
    // with the same list, given at the start).
    const QString pdf = Dir.path() + QStringLiteral("/sheets.pdf");
    SetSaveDialogAnswers({{pdf, 0}});
    {
        TNoticeCloser closer;
        f->SavePDFItemClick(Find<QAction>(f, "SavePDFItem"));
        ASSERT_EQ(closer.Shown, QStringList{pdf});
    }
    const TProgramRun info = RunProgram(QStringLiteral("pdfinfo"), {pdf});
    ASSERT_EQ(info.Exit, 0);
    EXPECT_TRUE(info.Out.contains(QRegularExpression(QStringLiteral("Pages:\\s+2\\n")))) << info.Out.toStdString();
    for (size_t s = 0; s < sheets.size(); ++s) {
        const QImage page = RenderPdfPage(pdf, int(s) + 1, 200, Dir.path());
        // A4 at 200 dpi is 1654 × 2339 sheet pixels; the renderer may round the page a pixel smaller.
        ASSERT_NEAR(page.width(), 1654, 1) << s;
        ASSERT_NEAR(page.height(), 2339, 1) << s;
        for (const TDryCell &c : sheets[s]) {
            SCOPED_TRACE(c.Picture.toStdString());
            for (QPoint at : {c.Cell.center(), c.Cell.topLeft() + QPoint(3, 3), c.Cell.bottomRight() - QPoint(3, 3)})
                EXPECT_TRUE(Near(page.pixelColor(at), colours.at(c.Picture)))
                    << "sheet " << s + 1 << " at " << at.x() << "," << at.y() << ": " << page.pixelColor(at).name().toStdString();
            // Just outside the cell's left edge: the paper, or the spacing to the next copy.
            EXPECT_EQ(page.pixelColor(c.Cell.left() - 2, c.Cell.center().y()), QColor(Qt::white));
        }
    }
}

TEST_F(FormPrintTest, OpenWithSeveralPicturesStartsWithAllOfThemAndSavesThemAsTiff)
{
    const QString red = WriteColour(Dir.path(), QStringLiteral("red.png"), QColor(220, 30, 30), 1200, 800);
    const QString blue = WriteColour(Dir.path(), QStringLiteral("blue.png"), QColor(40, 60, 210), 800, 1200);
    TFormPrint *f = Open({QStringLiteral("--open"), red, blue, QStringLiteral("")});
    EXPECT_FALSE(f->ShouldQuit());
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    WaitForPictures(f);
    f->TimerStartTimer();
    // The first is the first, though the second was read before it.
    EXPECT_EQ(RowPictures(f), (QStringList{QStringLiteral("red.png"), QStringLiteral("blue.png")}));
    EXPECT_TRUE(f->SeveralPictures());
    // "Add...": a cancelled chooser adds nothing; then two files chosen at once, one of them in
    // the list already.
    const QString green = WriteColour(Dir.path(), QStringLiteral("green.png"), QColor(30, 180, 60), 1000, 700);
    SetPicturesChooserAnswers({{}, {blue, green}});
    f->AddPicturesButtonClick();
    WaitForPictures(f);
    EXPECT_EQ(f->JobPictures().Count(), 2);
    f->AddPicturesButtonClick();
    WaitForPictures(f);
    EXPECT_EQ(AnsweredPicturesChoosers(), 2);
    EXPECT_EQ(RowPictures(f), (QStringList{QStringLiteral("red.png"), QStringLiteral("blue.png"), QStringLiteral("green.png")}));
    auto *formats = Find<TOwnerDrawComboBox>(f, "FormatsBox");
    formats->setCurrentIndex(formats->findText(QStringLiteral("A4")));
    Find<QComboBox>(f, "DpiBox")->setCurrentIndex(0);
    Find<QComboBox>(f, "OrientationBox")->setCurrentIndex(1);
    for (int row = 0; row < 3; ++row)
        ChooseForRow(f, row, 1, Cm10x15);
    const TEntriesPlan plan = f->EntriesPlanFromControls();
    ASSERT_EQ(plan.Sheets.size(), 1u);
    ASSERT_EQ(plan.Sheets[0].Cells.size(), 3u);

    const QString tiff = Dir.path() + QStringLiteral("/sheets.tif");
    SetSaveDialogAnswers({{tiff, 0}});
    TNoticeCloser closer;
    f->SavePDFItemClick(Find<QAction>(f, "SaveTIFFItem"));
    ASSERT_EQ(closer.Shown, QStringList{tiff});
    const TProgramRun info = RunProgram(QStringLiteral("tiffinfo"), {tiff});
    ASSERT_EQ(info.Exit, 0) << info.Err.toStdString();
    EXPECT_EQ(info.Out.count(QStringLiteral("Image Width: 1654 Image Length: 2339")), 1) << info.Out.toStdString();
    const QImage sheet = QImage(tiff).convertToFormat(QImage::Format_RGB32);
    ASSERT_EQ(sheet.size(), QSize(1654, 2339));
    const QColor colours[] = {QColor(220, 30, 30), QColor(40, 60, 210), QColor(30, 180, 60)};
    for (const TEntryCell &c : plan.Sheets[0].Cells) {
        const QPoint centre((c.Cell.Left + c.Cell.Right) / 2, (c.Cell.Top + c.Cell.Bottom) / 2);
        EXPECT_TRUE(Near(sheet.pixelColor(centre), colours[c.Entry])) << c.Entry << " " << sheet.pixelColor(centre).name().toStdString();
    }
}

TEST_F(FormPrintTest, ContactSheetOfTheListIsSavedAsTheExportLaysItOutAndItsChoicesAreKept)
{
    const QString red = WriteColour(Dir.path(), QStringLiteral("red.png"), QColor(220, 30, 30), 1200, 800);
    const QString blue = WriteColour(Dir.path(), QStringLiteral("blue.png"), QColor(40, 60, 210), 800, 1200);
    const QString yellow = WriteColour(Dir.path(), QStringLiteral("yellow.png"), QColor(240, 210, 40), 1000, 1000);
    const std::map<QString, QColor> colours = {{QStringLiteral("red.png"), QColor(220, 30, 30)},
                                               {QStringLiteral("blue.png"), QColor(40, 60, 210)},
                                               {QStringLiteral("yellow.png"), QColor(240, 210, 40)}};
    TFormPrint *f = Open({QStringLiteral("--open"), red, blue, yellow});
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    f->TimerStartTimer();
    WaitForPictures(f);
    auto *formats = Find<TOwnerDrawComboBox>(f, "FormatsBox");
    formats->setCurrentIndex(formats->findText(QStringLiteral("A5")));
    Find<QComboBox>(f, "DpiBox")->setCurrentIndex(0);
    Find<QComboBox>(f, "OrientationBox")->setCurrentIndex(1);
    for (const char *field : {"FieldLeft", "FieldTop", "FieldRight", "FieldBottom"})
        Find<TsKdDecimalSpinEdit>(f, field)->SetValue(8);
    Find<TsKdDecimalSpinEdit>(f, "FieldOffset")->SetValue(4);
    // An index sheet, 2 × 2 with the names under the pictures.
    auto *mode = Find<QComboBox>(f, "PicturesModeBox");
    EXPECT_TRUE(mode->isEnabled());
    mode->setCurrentIndex(1);
    emit mode->activated(1);
    EXPECT_TRUE(Find<QWidget>(f, "ContactSheetPanel")->isVisible());
    EXPECT_FALSE(Find<QWidget>(f, "PrintSizePanel")->isVisible());
    Find<QSpinBox>(f, "ContactColumnsEdit")->setValue(2);
    Find<QSpinBox>(f, "ContactRowsEdit")->setValue(2);
    auto *caption = Find<QComboBox>(f, "CaptionBox");
    caption->setCurrentIndex(0);
    emit caption->activated(0);
    EXPECT_EQ(RowTexts(f), (QStringList{QStringLiteral("red.png"), QStringLiteral("blue.png"), QStringLiteral("yellow.png")}));

    const TProgramRun dry = RunProgram(TestPaths::RuntimeBin() + QStringLiteral("/orvoprint-export"),
                                       {red, blue, yellow, QStringLiteral("--contact-sheet"), QStringLiteral("2x2"),
                                        QStringLiteral("--caption"), QStringLiteral("name"), QStringLiteral("--format"),
                                        QStringLiteral("A5"), QStringLiteral("--dpi"), QStringLiteral("200"),
                                        QStringLiteral("--orientation"), QStringLiteral("portrait"), QStringLiteral("--margins"),
                                        QStringLiteral("8,8,8,8"), QStringLiteral("--spacing"), QStringLiteral("4"),
                                        QStringLiteral("-o"), Dir.path() + QStringLiteral("/dry.pdf"), QStringLiteral("--dry-run")});
    ASSERT_EQ(dry.Exit, 0) << dry.Err.toStdString();
    const QJsonObject root = QJsonDocument::fromJson(dry.Out.toUtf8()).object();
    const QJsonArray pages = root.value(QStringLiteral("pages")).toArray();
    ASSERT_EQ(pages.size(), 1) << dry.Out.toStdString();
    const QJsonArray cells = pages[0].toObject().value(QStringLiteral("cells")).toArray();
    ASSERT_EQ(cells.size(), 3);

    f->UpdatePreviewTimerTimer();
    EXPECT_EQ(f->Pages.size(), 1u);
    const QString pdf = Dir.path() + QStringLiteral("/index.pdf");
    SetSaveDialogAnswers({{pdf, 0}});
    {
        TNoticeCloser closer;
        f->SavePDFItemClick(Find<QAction>(f, "SavePDFItem"));
        ASSERT_EQ(closer.Shown, QStringList{pdf});
    }
    const QImage page = RenderPdfPage(pdf, 1, 200, Dir.path());
    // A5 at 200 dpi is 1165 × 1654 sheet pixels; the renderer may round the page a pixel smaller.
    EXPECT_NEAR(page.width(), 1165, 1);
    EXPECT_NEAR(page.height(), 1654, 1);
    for (const QJsonValue &value : cells) {
        const QJsonObject c = value.toObject();
        const QString name = QFileInfo(c.value(QStringLiteral("picture")).toString()).fileName();
        SCOPED_TRACE(name.toStdString());
        const QJsonArray image = c.value(QStringLiteral("image")).toArray();
        const QRect r(image[0].toInt(), image[1].toInt(), image[2].toInt(), image[3].toInt());
        for (QPoint at : {r.center(), r.topLeft() + QPoint(3, 3), r.bottomRight() - QPoint(3, 3)})
            EXPECT_TRUE(Near(page.pixelColor(at), colours.at(name))) << at.x() << "," << at.y();
        // The caption strip holds dark text and nothing of the picture's colour.
        const QJsonArray strip = c.value(QStringLiteral("caption")).toArray();
        const QRect s(strip[0].toInt(), strip[1].toInt(), strip[2].toInt(), strip[3].toInt());
        ASSERT_FALSE(s.isEmpty());
        int dark = 0;
        for (int y = s.top(); y <= s.bottom(); ++y)
            for (int x = s.left(); x <= s.right(); ++x)
                dark += qGray(page.pixel(x, y)) < 96;
        EXPECT_GT(dark, 20);
    }
    EXPECT_EQ(StoredInteger(QStringLiteral("PrintDlg_PicturesMode")), 1);
    EXPECT_EQ(StoredString(QStringLiteral("PrintDlg_ContactGrid")), QStringLiteral("2x2"));
    EXPECT_EQ(StoredString(QStringLiteral("PrintDlg_Caption")), QStringLiteral("name"));

    // The next list opens as this one was left; a one-picture start keeps its own placement.
    Form.reset();
    StoreString(QStringLiteral("PrintDlg_Caption"), QStringLiteral("name,date"));
    f = Open({QStringLiteral("--open"), red, blue});
    f->TimerStartTimer();
    WaitForPictures(f);
    EXPECT_EQ(Find<QComboBox>(f, "PicturesModeBox")->currentIndex(), 1);
    EXPECT_EQ(Find<QSpinBox>(f, "ContactColumnsEdit")->value(), 2);
    EXPECT_EQ(Find<QSpinBox>(f, "ContactRowsEdit")->value(), 2);
    EXPECT_EQ(Find<QComboBox>(f, "CaptionBox")->currentIndex(), 2);
    EXPECT_EQ(f->ContactSheetFromControls().Captions, cpName | cpDate);
    Form.reset();
    f = Open({red});
    f->TimerStartTimer();
    EXPECT_FALSE(f->SeveralPictures());
    EXPECT_FALSE(f->ContactSheetFromControls().Active());
    EXPECT_FALSE(Find<QComboBox>(f, "PicturesModeBox")->isEnabled());
}

// The crop of a list's picture moved by dragging it in the preview: only that picture's crop
// moves, however far the mouse goes over the others, and the saved sheet shows it so.
TEST_F(FormPrintTest, DraggingAListsPictureInThePreviewMovesItsCropAlone)
{
    // Thirds of 300 pixels: a square copy shows one of them, the middle one to begin with.
    const auto thirds = [this](const char *Name, QRgb A, QRgb B, QRgb C) {
        QImage image(900, 300, QImage::Format_RGB32);
        for (int x = 0; x < 900; ++x)
            for (int y = 0; y < 300; ++y)
                image.setPixel(x, y, x < 300 ? A : x < 600 ? B : C);
        const QString path = Dir.path() + QLatin1Char('/') + QLatin1String(Name);
        EXPECT_TRUE(image.save(path));
        return path;
    };
    const QColor red(255, 0, 0), green(0, 255, 0), magenta(255, 0, 255);
    const QString rgb = thirds("rgb.png", qRgb(255, 0, 0), qRgb(0, 255, 0), qRgb(0, 0, 255));
    const QString cmy = thirds("cmy.png", qRgb(0, 255, 255), qRgb(255, 0, 255), qRgb(255, 255, 0));
    TFormPrint *f = Open({QStringLiteral("--open"), rgb, cmy});
    f->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(f));
    f->TimerStartTimer();
    WaitForPictures(f);
    ASSERT_TRUE(f->SeveralPictures());
    auto *formats = Find<TOwnerDrawComboBox>(f, "FormatsBox");
    formats->setCurrentIndex(formats->findText(QStringLiteral("A4")));
    Find<QComboBox>(f, "DpiBox")->setCurrentIndex(0);
    Find<QComboBox>(f, "OrientationBox")->setCurrentIndex(1);
    Find<QComboBox>(f, "MarkersBox")->setCurrentIndex(0);
    for (const char *field : {"FieldLeft", "FieldTop", "FieldRight", "FieldBottom"})
        Find<TsKdDecimalSpinEdit>(f, field)->SetValue(5);
    Find<TsKdDecimalSpinEdit>(f, "FieldOffset")->SetValue(3);
    constexpr int Mm50x50 = 17;
    ChooseForRow(f, 0, 1, Mm50x50);
    ChooseForRow(f, 1, 2, Mm50x50);
    f->UpdatePreviewTimerTimer();
    ASSERT_EQ(f->Pages.size(), 1u);

    // Pressed in the middle of rgb's copy, let go far to the right over the others: the picture
    // follows the mouse, so its crop goes left, as far as it goes (the red third, centre 1/6).
    const TEntriesPlan preview = ScaleEntriesPlan(f->EntriesPlanFromControls(), f->Pages[0].Width());
    ASSERT_EQ(preview.Sheets.size(), 1u);
    ASSERT_EQ(preview.Sheets[0].Cells.size(), 3u);
    ASSERT_EQ(preview.Sheets[0].Cells[0].Entry, 0);
    const TRect cell = preview.Sheets[0].Cells[0].Cell;
    auto *view = Find<TPreviewView>(f, "Image32");
    const QRectF shown = view->SheetRect();
    ASSERT_FALSE(shown.isEmpty());
    const double k = shown.width() / f->Pages[0].Width();
    const auto onView = [&](double X, double Y) { return QPointF(shown.left() + X * k, shown.top() + Y * k).toPoint(); };
    const QPoint from = onView((cell.Left + cell.Right) / 2.0, (cell.Top + cell.Bottom) / 2.0);
    const QPoint to = onView((cell.Left + cell.Right) / 2.0 + 2 * cell.Width(), (cell.Top + cell.Bottom) / 2.0);
    ASSERT_TRUE(shown.contains(to));
    const QPoint middle((cell.Left + cell.Right) / 2, (cell.Top + cell.Bottom) / 2);
    EXPECT_TRUE(Near(f->Pages[0].Image().pixelColor(middle), green));
    QTest::mousePress(view, Qt::LeftButton, {}, from);
    QTest::mouseMove(view, (from + to) / 2);
    QTest::mouseMove(view, to);
    QTest::mouseRelease(view, Qt::LeftButton, {}, to);
    EXPECT_NEAR(f->JobPictures().Entry(0).CropX, 1.0 / 6, 1e-9);
    EXPECT_EQ(f->JobPictures().Entry(0).CropY, 0.5);
    EXPECT_EQ(f->JobPictures().Entry(1).CropX, 0.5);
    EXPECT_EQ(f->JobPictures().Entry(1).CropY, 0.5);
    ASSERT_EQ(f->Pages.size(), 1u);
    EXPECT_TRUE(Near(f->Pages[0].Image().pixelColor(middle), red));

    // Saved and read back: rgb's copy is red from edge to edge, both of cmy's still magenta.
    const TEntriesPlan plan = f->EntriesPlanFromControls();
    const QString pdf = Dir.path() + QStringLiteral("/crops.pdf");
    SetSaveDialogAnswers({{pdf, 0}});
    {
        TNoticeCloser closer;
        f->SavePDFItemClick(Find<QAction>(f, "SavePDFItem"));
        ASSERT_EQ(closer.Shown, QStringList{pdf});
    }
    const QImage page = RenderPdfPage(pdf, 1, 200, Dir.path());
    ASSERT_NEAR(page.width(), 1654, 1);
    ASSERT_EQ(plan.Sheets.size(), 1u);
    for (const TEntryCell &c : plan.Sheets[0].Cells) {
        const QColor expected = c.Entry == 0 ? red : magenta;
        const int y = (c.Cell.Top + c.Cell.Bottom) / 2;
        for (const int x : {c.Cell.Left + 3, (c.Cell.Left + c.Cell.Right) / 2, c.Cell.Right - 4})
            EXPECT_TRUE(Near(page.pixelColor(x, y), expected))
                << "entry " << c.Entry << " at " << x << "," << y << ": " << page.pixelColor(x, y).name().toStdString();
    }
}
