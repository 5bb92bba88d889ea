#include "print_dialog/SaveFileChooser.h"

#include "widgets/FileDialogSize.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

namespace {

std::deque<TSaveDialogAnswer> &Answers()
{
    static std::deque<TSaveDialogAnswer> answers;
    return answers;
}

std::vector<TShownSaveDialog> &Shown()
{
    static std::vector<TShownSaveDialog> shown;
    return shown;
}

// A name typed without an extension gets the default one, as the dialog does.
QString WithDefaultExt(const QString &FileName, const QString &DefaultExt)
{
    if (DefaultExt.isEmpty() || !QFileInfo(FileName).suffix().isEmpty())
        return FileName;
    return FileName + QLatin1Char('.') + DefaultExt;
}

} // namespace

TSaveDialog::TSaveDialog(QObject *Parent) : QObject(Parent)
{
    setObjectName(QStringLiteral("SaveDialog"));
}

QStringList TSaveDialog::NameFilters() const
{
    const QStringList parts = Filter.split(QLatin1Char('|'));
    QStringList filters;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString patterns = parts.at(i + 1);
        patterns.replace(QLatin1Char(';'), QLatin1Char(' '));
        filters << parts.at(i) + QStringLiteral(" (") + patterns + QLatin1Char(')');
    }
    return filters;
}

bool TSaveDialog::Execute(QWidget *Owner)
{
    if (!Answers().empty()) {
        const TSaveDialogAnswer answer = Answers().front();
        Answers().pop_front();
        Shown().push_back({Filter, FilterIndex, DefaultExt, FileName});
        if (answer.FileName.isEmpty())
            return false;
        if (answer.FilterIndex > 0 && answer.FilterIndex != FilterIndex) {
            FilterIndex = answer.FilterIndex;
            if (OnTypeChange)
                OnTypeChange();
        }
        FileName = QDir::cleanPath(QFileInfo(WithDefaultExt(answer.FileName, DefaultExt)).absoluteFilePath());
        return true;
    }

    QFileDialog dialog(Owner);
    dialog.setObjectName(QStringLiteral("SaveDialogWindow"));
    // Qt's own dialog, so that switching the type changes the extension while it is open.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
    // The save asks itself, once, about every file it would replace (a save of PNG or JPEG
    // sheets writes several): the dialog's own question would make the user answer twice.
    dialog.setOption(QFileDialog::DontConfirmOverwrite);
    dialog.setSizeGripEnabled(true);
    const QStringList filters = NameFilters();
    dialog.setNameFilters(filters);
    if (FilterIndex >= 1 && FilterIndex <= filters.size())
        dialog.selectNameFilter(filters.at(FilterIndex - 1));
    dialog.setDefaultSuffix(DefaultExt);
    dialog.selectFile(FileName);
    GiveFileDialogRoom(&dialog);
    connect(&dialog, &QFileDialog::filterSelected, &dialog, [&](const QString &Selected) {
        const qsizetype index = filters.indexOf(Selected);
        if (index < 0)
            return;
        const QString previousExt = DefaultExt;
        FilterIndex = int(index) + 1;
        if (OnTypeChange)
            OnTypeChange();
        dialog.setDefaultSuffix(DefaultExt);
        // The proposed name follows the type: "photo.pdf" becomes "photo.png" (a name the user
        // typed with an extension of their own stays as it is).
        const QStringList typed = dialog.selectedFiles();
        if (typed.size() == 1 && !previousExt.isEmpty()) {
            const QFileInfo name(typed.constFirst());
            if (name.suffix().compare(previousExt, Qt::CaseInsensitive) == 0)
                dialog.selectFile(name.completeBaseName() + QLatin1Char('.') + DefaultExt);
        }
    });
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    FileName = dialog.selectedFiles().constFirst();
    return true;
}

void SetSaveDialogAnswers(std::deque<TSaveDialogAnswer> NewAnswers)
{
    Answers() = std::move(NewAnswers);
    Shown().clear();
}

const std::vector<TShownSaveDialog> &ShownSaveDialogs()
{
    return Shown();
}

void ClearSaveDialogAnswers()
{
    Answers().clear();
    Shown().clear();
}
