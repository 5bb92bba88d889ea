// What the print dialog's tests share: a fixture with the test's own settings store and data
// folder, and a few helpers. The tests are split by what they drive: FormPrintTest.cpp (controls,
// command line, loading, activation, closing, keyboard, list drawing), FormPrintSettingsTest.cpp
// (format list, saved settings, preview requests, formats editor), FormPrintPreviewTest.cpp
// (preview and navigator) and FormPrintSaveTest.cpp (save and its outcomes).
// The executable runs without printers (its spooler address leads nowhere).
#pragma once

#include "print_dialog/DlgPrint.h"

#include "FindControl.h"

#include "TestPaths.h"
#include "TestProcess.h"
#include "imaging/OrvoImageUtils.h"
#include "localization/IniLang.h"
#include "localization/OrvoLocalization.h"
#include "formats_editor/DlgFormatsEditor.h"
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

inline QString Plain(QString Text)
{
    return Text.remove(QLatin1Char('&'));
}

// A picture of the given size with a pattern, so every copy on a sheet shows.
inline QString WritePicture(const QString &Folder, const QString &Name, int Width, int Height)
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

// Waits until the dialog has loaded every picture of its list (each loads off the GUI thread).
inline void WaitForPictures(TFormPrint *f)
{
    ASSERT_TRUE(QTest::qWaitFor([f] { return !f->PicturesLoading(); }, 30000));
    QCoreApplication::processEvents();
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

inline QStringList Items(const QComboBox *Box)
{
    QStringList items;
    for (int i = 0; i < Box->count(); ++i)
        items << Box->itemText(i);
    return items;
}
