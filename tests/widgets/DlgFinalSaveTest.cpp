// The save-complete notice shown modally: which button opens what, Enter, the close box, its
// fixed texts under another language, and its look.
#include "widgets/DlgFinalSave.h"

#include "TestHelpers.h"
#include "TestPaths.h"
#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "platform/ShellServices.h"
#include "platform/UserFolders.h"
#include "widgets/MessageBox.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <functional>
#include <vector>

namespace {

// Records what the notice asks the desktop to do.
class TShellRecorder : public TShellServices
{
public:
    void OpenFile(const QString &FileName) override { Calls.push_back(QStringLiteral("open ") + FileName); }
    bool RevealFile(const QString &FileName) override
    {
        Calls.push_back(QStringLiteral("reveal ") + FileName);
        return Reveals;
    }
    bool Reveals = true; // false: no file manager took the request
    std::vector<QString> Calls;
};

class FinalSaveTest : public ::testing::Test
{
protected:
    void SetUp() override { SetShellServices(&Shell); }
    void TearDown() override { SetShellServices(nullptr); }

    TShellRecorder Shell;
};

TEST_F(FinalSaveTest, EachWayOfClosingOpensWhatItSays)
{
    const QString Saved = QStringLiteral("/home/user/Out/my layout.pdf");
    struct Row
    {
        const char *How;
        std::function<void(TFormFinalSave *)> Act;
        int Result;
        std::vector<QString> Calls;
    };
    const std::vector<Row> Rows = {
        {"open file button", [](TFormFinalSave *F) { QTest::mouseClick(F->Button2, Qt::LeftButton); }, 1,
         {QStringLiteral("open ") + Saved}},
        {"open folder button", [](TFormFinalSave *F) { QTest::mouseClick(F->Button1, Qt::LeftButton); }, 1,
         {QStringLiteral("reveal ") + Saved}},
        // Enter right after the window opens goes to the focused "open file" button.
        {"enter",
         [](TFormFinalSave *F) {
             ASSERT_EQ(QApplication::focusWidget(), F->Button2);
             QTest::keyClick(F->Button2, Qt::Key_Return);
         },
         1,
         {QStringLiteral("open ") + Saved}},
        {"close box", [](TFormFinalSave *F) { F->close(); }, 0, {}},
        // The third choice beside the two: open neither, by a click or by Tab to it and Space.
        {"close button", [](TFormFinalSave *F) { QTest::mouseClick(F->Button3, Qt::LeftButton); }, 0, {}},
        {"close button from the keyboard",
         [](TFormFinalSave *F) {
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
             ASSERT_EQ(QApplication::focusWidget(), F->Button3);
             QTest::keyClick(F->Button3, Qt::Key_Space);
         },
         0,
         {}},
        {"escape", [](TFormFinalSave *F) { QTest::keyClick(F->Button2, Qt::Key_Escape); }, 0, {}},
    };
    for (const Row &R : Rows) {
        SCOPED_TRACE(R.How);
        Shell.Calls.clear();
        TFormFinalSave Form;
        Form.FileName = Saved;
        QTimer::singleShot(0, &Form, [&] {
            if (QTest::qWaitForWindowActive(&Form))
                R.Act(&Form);
            else
                Form.done(-1);
        });
        EXPECT_EQ(Form.exec(), R.Result);
        EXPECT_FALSE(Form.isVisible());
        EXPECT_EQ(Shell.Calls, R.Calls);
    }
}

// "Open folder" with no file manager to take it says where the file is.
TEST_F(FinalSaveTest, OpenFolderWithoutAFileManagerSaysWhereTheFileIs)
{
    for (const bool reveals : {true, false}) {
        SCOPED_TRACE(reveals ? "a file manager" : "none");
        Shell.Reveals = reveals;
        SetMessageBoxAnswers({IDOK});
        TFormFinalSave Form;
        Form.FileName = QStringLiteral("/home/user/Out/layout.pdf");
        Form.Button1Click();
        EXPECT_EQ(Form.result(), 1);
        ASSERT_EQ(AnsweredMessageBoxes().size(), reveals ? 0u : 1u);
        if (!reveals) {
            EXPECT_TRUE(AnsweredMessageBoxes()[0].Text.endsWith(QStringLiteral("\r\n/home/user/Out/layout.pdf")));
            EXPECT_EQ(AnsweredMessageBoxes()[0].Flags, unsigned(MB_ICONINFORMATION));
        }
        ClearMessageBoxAnswers();
    }
}

TEST_F(FinalSaveTest, NoFileNameOpensNothing)
{
    TFormFinalSave Form;
    Form.Button1Click();
    Form.Button2Click();
    EXPECT_TRUE(Shell.Calls.empty());
}

// The notice follows the interface language like every other window: its message and buttons
// from the language file's [FormFinalSave], its caption from the interface strings; without a
// file it keeps its built-in Russian texts.
TEST_F(FinalSaveTest, TextsFollowTheInterfaceLanguage)
{
    TLanguageFolder NoFiles;
    struct Row
    {
        int Code;        // -1: no language file at all
        QString Caption; // the interface string of the file
        QString Message;
        QString OpenFile;
        QString OpenFolder;
        QString Close;
    };
    const std::vector<Row> Rows = {
        {-1, QStringLiteral("Печать"), QStringLiteral("Файл успешно сохранен. Хотите открыть его для просмотра?"),
         QStringLiteral("Открыть файл"), QStringLiteral("Открыть папку с файлом"), QStringLiteral("Закрыть")},
        {0, QStringLiteral("Print"), QStringLiteral("The file has been saved. Do you want to open it to view it?"),
         QStringLiteral("Open file"), QStringLiteral("Open containing folder"), QStringLiteral("Close")},
        {2, QStringLiteral("Drucken"), QStringLiteral("Die Datei wurde gespeichert. Möchten Sie sie zum Ansehen öffnen?"),
         QStringLiteral("Datei öffnen"), QStringLiteral("Ordner mit der Datei öffnen"), QStringLiteral("Schließen")},
        {1, QStringLiteral("Imprimer"),
         QStringLiteral("Le fichier a été enregistré. Voulez-vous l'ouvrir pour le consulter\u00a0?"),
         QStringLiteral("Ouvrir le fichier"), QStringLiteral("Ouvrir le dossier du fichier"), QStringLiteral("Fermer")},
        {3, QStringLiteral("Stampa"), QStringLiteral("Il file è stato salvato. Vuoi aprirlo per visualizzarlo?"),
         QStringLiteral("Apri il file"), QStringLiteral("Apri la cartella del file"), QStringLiteral("Chiudi")},
        {5, QStringLiteral("Печать"), QStringLiteral("Файл успешно сохранен. Хотите открыть его для просмотра?"),
         QStringLiteral("Открыть файл"), QStringLiteral("Открыть папку с файлом"), QStringLiteral("Закрыть")},
    };
    for (const Row &R : Rows) {
        SCOPED_TRACE(R.Code);
        SetExecutableFolder(R.Code < 0 ? NoFiles.Path() : TestPaths::RuntimeBin());
        LoadDefaultInterfaceStrings();
        ReloadInterfaceStrings(R.Code < 0 ? 0 : R.Code);
        ASSERT_EQ(LangCode, R.Code);
        TFormFinalSave Form;
        EXPECT_EQ(Form.windowTitle(), R.Caption);
        EXPECT_EQ(Form.Label1->text(), R.Message);
        EXPECT_EQ(Form.Button2->text(), R.OpenFile);
        EXPECT_EQ(Form.Button1->text(), R.OpenFolder);
        EXPECT_EQ(Form.Button3->text(), R.Close);
        EXPECT_TRUE(Form.FileName.isEmpty());
        // The words fit: the buttons their captions, the message its two lines.
        Form.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
        for (const QPushButton *Button : {Form.Button1, Form.Button2, Form.Button3})
            EXPECT_LE(Button->sizeHint().width(), Button->width()) << Button->text().toStdString();
        EXPECT_LE(Form.Label1->heightForWidth(Form.Label1->width()), Form.Label1->height());
        EXPECT_TRUE(Form.grab().save(TestPaths::Output(QStringLiteral("final-save-%1.png").arg(R.Code))));
    }
    LoadDefaultInterfaceStrings();
    IniLangFinalization();
    SetExecutableFolder(QString());
}

// Screenshot for the README; the question icon is drawn where the picture sits.
TEST_F(FinalSaveTest, ScreenshotShowsTheQuestionIcon)
{
    TFormFinalSave Form;
    EXPECT_EQ(Form.windowTitle(), QStringLiteral("Печать"));
    Form.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&Form));
    const QImage Shot = Form.grab().toImage();
    ASSERT_TRUE(Shot.save(TestPaths::Output(QStringLiteral("final-save.png"))));
    const QColor Background = Form.palette().color(QPalette::Window);
    const qreal Scale = Shot.devicePixelRatio();
    auto Differs = [&](const QRect &Area) {
        int Count = 0;
        for (int y = Area.top(); y <= Area.bottom(); ++y)
            for (int x = Area.left(); x <= Area.right(); ++x) {
                const QColor C = Shot.pixelColor(qRound(x * Scale), qRound(y * Scale));
                Count += qAbs(C.red() - Background.red()) + qAbs(C.green() - Background.green()) +
                             qAbs(C.blue() - Background.blue()) >
                         60;
            }
        return Count;
    };
    const QRect Icon = Form.Image1->geometry();
    // The icon's outline and mark stand out from the window (its light face may not), and the
    // space right of the label is empty.
    EXPECT_GT(Differs(Icon), Icon.width() * Icon.height() / 10);
    EXPECT_EQ(Differs(QRect(Form.width() - 40, 16, 30, 30)), 0);
}

} // namespace
