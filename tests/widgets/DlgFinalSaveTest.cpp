// The save-complete notice shown modally: which button opens what, Enter, the close box, its
// fixed texts under another language, and its look.
#include "widgets/DlgFinalSave.h"

#include "TestPaths.h"
#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "platform/ShellServices.h"
#include "platform/UserFolders.h"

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
    void RevealFile(const QString &FileName) override { Calls.push_back(QStringLiteral("reveal ") + FileName); }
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

TEST_F(FinalSaveTest, NoFileNameOpensNothing)
{
    TFormFinalSave Form;
    Form.Button1Click();
    Form.Button2Click();
    EXPECT_TRUE(Shell.Calls.empty());
}

TEST_F(FinalSaveTest, TextsStayAsBuiltUnderAnotherLanguageButTheCaption)
{
    QTemporaryDir Folder;
    ASSERT_TRUE(Folder.isValid());
    ASSERT_TRUE(QDir(Folder.path()).mkpath(QStringLiteral("Lang")));
    QFile Ini(Folder.filePath(QStringLiteral("Lang/Custom.ini")));
    ASSERT_TRUE(Ini.open(QIODevice::WriteOnly));
    Ini.write("[VERSION215]\n"
              "CAPTION_FINAL_SAVE_PRINT=Print\n"
              "[FormFinalSave]\n"
              "FormFinalSave.Caption=Saved\n"
              "FormFinalSave.Button1.Caption=Open folder\n"
              "FormFinalSave.Button2.Caption=Open file\n"
              "FormFinalSave.Label1.Caption=The file was saved.\n");
    Ini.close();
    SetExecutableFolder(Folder.path());
    ReloadInterfaceStrings(999);
    ASSERT_EQ(LangCode, 999);
    TFormFinalSave Form;
    LoadDefaultInterfaceStrings();
    IniLangFinalization();
    SetExecutableFolder(QString());

    EXPECT_EQ(Form.windowTitle(), QStringLiteral("Print"));
    EXPECT_EQ(Form.Button1->text(), QStringLiteral("Открыть папку с файлом"));
    EXPECT_EQ(Form.Button2->text(), QStringLiteral("Открыть файл"));
    EXPECT_EQ(Form.Label1->text(), QStringLiteral("Файл успешно сохранен. Хотите открыть его для просмотра?"));
    EXPECT_TRUE(Form.FileName.isEmpty());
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
