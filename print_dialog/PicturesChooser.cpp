/*
 * Opens the pictures chooser, or, when tests have queued answers, returns the next queued answer
 * without showing any window. The queue and the count of answers taken live in function-local
 * statics that SetPicturesChooserAnswers resets together, so AnsweredPicturesChoosers counts only
 * from the last reset.
 */
#include "print_dialog/PicturesChooser.h"

#include "imaging/OrvoImageUtils.h"
#include "localization/IniLang.h"
#include "widgets/FileDialogSize.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

// Function-local, so the queue exists on first use from any caller; each ChoosePictures call takes
// and removes the front entry.
std::deque<QStringList> &Answers()
{
    static std::deque<QStringList> answers;
    return answers;
}

int &Answered()
{
    static int answered = 0;
    return answered;
}

QString ChooserText(const char *Section, const char *Key, const char *Default)
{
    return ReadLangString(QLatin1String(Section), QLatin1String(Key), QString::fromUtf8(Default));
}

} // namespace

QStringList ChoosePictures(QWidget *Owner)
{
    if (!Answers().empty()) {
        QStringList chosen;
        // Each queued name is made absolute against the current folder and cleaned, so
        // "a/../b.jpg" comes back as the full path of "b.jpg", as the dialog would give it; an
        // empty entry yields an empty list, read as Cancel.
        for (const QString &file : Answers().front())
            chosen << QDir::cleanPath(QFileInfo(file).absoluteFilePath());
        Answers().pop_front();
        ++Answered();
        return chosen;
    }
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Falls back to the home folder when the platform reports no pictures folder or that folder
    // does not exist.
    const QString folder = !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
    QFileDialog dialog(Owner, ChooserText("VERSION300", "CAPTION_ADD_PICTURES", "Добавить изображения в задание"), folder);
    dialog.setObjectName(QStringLiteral("AddPicturesDialog"));
    // Qt's own dialog, as the other choosers: the same look in every desktop.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFiles);
    dialog.setSizeGripEnabled(true);
    dialog.setNameFilters({
        ChooserText("VERSION215", "CAPTION_FILES_PICTURES", "Изображения") + QStringLiteral(" (")
            + PictureFilePatterns().join(QLatin1Char(' ')) + QLatin1Char(')'),
        ChooserText("VERSION215", "CAPTION_FILES_ALL", "Все файлы") + QStringLiteral(" (*)"),
    });
    GiveFileDialogRoom(&dialog);
    // Cancel or closing the window returns an empty list.
    if (dialog.exec() != QDialog::Accepted)
        return {};
    return dialog.selectedFiles();
}

void SetPicturesChooserAnswers(std::deque<QStringList> NewAnswers)
{
    Answers() = std::move(NewAnswers);
    Answered() = 0;
}

int AnsweredPicturesChoosers()
{
    return Answered();
}
