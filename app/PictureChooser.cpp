/*
 * Picks one picture file for a start without a picture. It first builds what the chooser offers: a
 * caption, name filters and a start folder. It then takes the next queued answer if there is one,
 * and otherwise shows a Qt file dialog. Two function-local statics, the answer queue and the
 * record of shown choosers, are shared by ChoosePicture and the three test functions. Each answer
 * is used once, front first, and when the queue runs dry the real dialog appears again.
 */
#include "app/PictureChooser.h"

#include "imaging/OrvoImageUtils.h"
#include "localization/IniLang.h"
#include "widgets/FileDialogSize.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

std::deque<QString> &Answers()
{
    static std::deque<QString> answers;
    return answers;
}

std::vector<TShownPictureChooser> &Shown()
{
    static std::vector<TShownPictureChooser> shown;
    return shown;
}

// Its texts are built at run time, like the other interface strings.
QString ChooserText(const char *Key, const QString &Default)
{
    return ReadLangString(QStringLiteral("VERSION215"), QLatin1String(Key), Default);
}

// Where photos usually are; the home folder when there is no pictures folder.
QString StartFolder()
{
    const QString pictures = QStandardPaths::writableLocation(QStandardPaths::PicturesLocation);
    // Falls back to the home folder when the pictures location is empty or does not exist as a
    // directory.
    return !pictures.isEmpty() && QFileInfo(pictures).isDir() ? pictures : QDir::homePath();
}

} // namespace

QString ChoosePicture(QWidget *Owner)
{
    TShownPictureChooser offered;
    offered.Caption = ChooserText("CAPTION_OPEN_PICTURE", QStringLiteral("Выберите изображение для печати"));
    // The first filter reads as the translated caption followed by the loader's patterns,
    // space-separated, in parentheses.
    offered.NameFilters = {
        ChooserText("CAPTION_FILES_PICTURES", QStringLiteral("Изображения")) + QStringLiteral(" (") +
            PictureFilePatterns().join(QLatin1Char(' ')) + QLatin1Char(')'),
        ChooserText("CAPTION_FILES_ALL", QStringLiteral("Все файлы")) + QStringLiteral(" (*)"),
    };
    offered.Folder = StartFolder();

    // An answered call is recorded and never opens a window; an empty answer means Cancel, and any
    // other is made absolute and cleaned, so "a/../b.jpg" run in /home/u gives /home/u/b.jpg.
    if (!Answers().empty()) {
        const QString answer = Answers().front();
        Answers().pop_front();
        Shown().push_back(offered);
        return answer.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(answer).absoluteFilePath());
    }

    QFileDialog dialog(Owner, offered.Caption, offered.Folder);
    dialog.setObjectName(QStringLiteral("OpenPictureDialog"));
    // Qt's own dialog, as for saving: the same look in every desktop, and no desktop service needed.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setSizeGripEnabled(true);
    dialog.setNameFilters(offered.NameFilters);
    GiveFileDialogRoom(&dialog);
    // An empty result makes ChoosePictureWhenNoneGiven end the run.
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return QString();
    return dialog.selectedFiles().constFirst();
}

void SetPictureChooserAnswers(std::deque<QString> NewAnswers)
{
    // Replacing the queue also forgets earlier records, so ShownPictureChoosers lists only calls
    // answered from this queue.
    Answers() = std::move(NewAnswers);
    Shown().clear();
}

const std::vector<TShownPictureChooser> &ShownPictureChoosers()
{
    return Shown();
}

void ClearPictureChooserAnswers()
{
    Answers().clear();
    Shown().clear();
}
