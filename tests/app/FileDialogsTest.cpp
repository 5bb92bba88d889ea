// The program's file dialogs (Qt's own) open large enough to show every column of their file
// list whole: name, size, type and date.
#include "app/PictureChooser.h"
#include "print_dialog/SaveFileChooser.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTreeView>

#include <cstdio>
#include <functional>

namespace {

TEST(FileDialogs, OpenWideEnoughForEveryColumn)
{
    ClearPictureChooserAnswers();
    ClearSaveDialogAnswers();
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // A file for the list to show, with a long name as photos have.
    const QString listed = dir.filePath(QStringLiteral("IMG_20261213_221507_holiday_at_the_lake.jpg"));
    QFile file(listed);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(QByteArray(123456, 'x'));
    file.close();
    // The picture chooser opens in the pictures folder, else the home folder: a home of the
    // test's own, holding the file too.
    const QByteArray home = qgetenv("HOME");
    QTemporaryDir ownHome;
    ASSERT_TRUE(ownHome.isValid());
    qputenv("HOME", QFile::encodeName(ownHome.path()));
    QFile::copy(listed, QDir::home().filePath(QFileInfo(listed).fileName()));

    struct Row
    {
        const char *Name;
        QString Folder; // where the dialog opens
        std::function<void()> Open;
    };
    const Row rows[] = {
        {"the picture chooser", QDir::homePath(), [] { ChoosePicture(nullptr); }},
        {"the save dialog", dir.path(), [&dir] {
             TSaveDialog save;
             save.Filter = QStringLiteral("PDF|*.pdf|JPEG|*.jpg;*.jpeg");
             save.DefaultExt = QStringLiteral("pdf");
             save.FileName = dir.filePath(QStringLiteral("layout.pdf"));
             save.Execute(nullptr);
         }},
    };
    for (const Row &row : rows) {
        SCOPED_TRACE(row.Name);
        bool seen = false;
        QTimer::singleShot(0, [&] {
            auto *dialog = qobject_cast<QFileDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                ADD_FAILURE() << "no file dialog";
                return;
            }
            seen = true;
            auto *list = dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
            auto *model = dialog->findChild<QFileSystemModel *>();
            if (!list || !model || !QTest::qWaitForWindowExposed(dialog)) {
                ADD_FAILURE() << "the dialog's file list";
                dialog->reject();
                return;
            }
            // The row of the file, once the model has read the folder.
            const QString shown = QDir(row.Folder).filePath(QFileInfo(listed).fileName());
            for (int wait = 0; wait < 100 && model->index(shown, 3).data().toString().isEmpty(); ++wait)
                QTest::qWait(50);
            EXPECT_FALSE(model->index(shown, 3).data().toString().isEmpty());
            const QHeaderView *header = list->header();
            EXPECT_EQ(header->count(), 4);
            const int width = list->viewport()->width();
            std::printf("%s: %d x %d, the list %d wide\n", row.Name, dialog->width(), dialog->height(), width);
            for (int column = 0; column < header->count(); ++column) {
                SCOPED_TRACE(column);
                EXPECT_FALSE(header->isSectionHidden(column));
                EXPECT_GE(header->sectionViewportPosition(column), 0);
                EXPECT_LE(header->sectionViewportPosition(column) + header->sectionSize(column), width);
                // What the list writes in the column fits it, the date above all; the name may
                // be cut, as long names are.
                if (column > 0) {
                    const QString text = model->index(shown, column).data().toString();
                    EXPECT_LE(list->fontMetrics().horizontalAdvance(text), header->sectionSize(column))
                        << text.toStdString();
                }
            }
            EXPECT_FALSE(list->horizontalScrollBar()->isVisible());
            dialog->reject();
        });
        row.Open();
        EXPECT_TRUE(seen);
    }
    qputenv("HOME", home);
}

} // namespace
