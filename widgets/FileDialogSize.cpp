#include "widgets/FileDialogSize.h"

#include <QDateTime>
#include <QEvent>
#include <QFileDialog>
#include <QHeaderView>
#include <QLayout>
#include <QLocale>
#include <QScreen>
#include <QScrollBar>
#include <QStyle>
#include <QTreeView>

#include <algorithm>

namespace {

// The columns' texts as the list writes them at their longest (an hour past noon in December, a
// size of four digits, a type name of two words), for the columns to be at least that wide.
int ColumnNeed(const QTreeView *List, int Column)
{
    const QFontMetrics metrics = List->fontMetrics();
    const int padding = 2 * metrics.averageCharWidth() + 2 * List->style()->pixelMetric(QStyle::PM_FocusFrameHMargin);
    QString widest;
    switch (Column) {
    case 1: widest = QLocale::system().formattedDataSize(qint64(1023.99 * 1024)); break;
    case 2: widest = QStringLiteral("Xxxx document"); break;
    case 3: widest = QLocale::system().toString(QDateTime(QDate(2000, 12, 28), QTime(22, 58)), QLocale::ShortFormat); break;
    default: return 0;
    }
    return metrics.horizontalAdvance(widest) + padding;
}

// Sizes the dialog when it is shown, when its parts have their real widths; once.
class TFileDialogSizer : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *Watched, QEvent *Event) override
    {
        auto *dialog = qobject_cast<QFileDialog *>(Watched);
        if (dialog && Event->type() == QEvent::Show) {
            dialog->removeEventFilter(this);
            Fit(dialog);
            deleteLater();
        }
        return false;
    }

private:
    static void Fit(QFileDialog *Dialog)
    {
        auto *list = Dialog->findChild<QTreeView *>(QStringLiteral("treeView"));
        if (!list)
            return;
        QHeaderView *header = list->header();
        int columns = 0;
        for (int i = 0; i < header->count(); ++i) {
            if (header->isSectionHidden(i))
                continue;
            if (i < header->count() - 1 || !header->stretchLastSection())
                header->resizeSection(i, std::max(header->sectionSize(i), ColumnNeed(list, i)));
            columns += i == header->count() - 1 ? std::max(header->sectionSize(i), ColumnNeed(list, i))
                                                : header->sectionSize(i);
        }
        const QScreen *screen = Dialog->screen();
        const QSize room = screen ? screen->availableGeometry().size() - QSize(32, 64) : QSize(1 << 20, 1 << 20);
        // The splitter gives the list what the dialog gains; twice, in case it shares some out.
        for (int pass = 0; pass < 2; ++pass) {
            const int lacking = columns + list->verticalScrollBar()->sizeHint().width() + 2 * list->frameWidth()
                                - list->width();
            if (lacking <= 0)
                break;
            Dialog->resize(std::min(Dialog->width() + lacking, std::max(room.width(), Dialog->width())), Dialog->height());
            if (Dialog->layout())
                Dialog->layout()->activate();
        }
        // Rows to look through: higher than the few the dialog opens with.
        Dialog->resize(Dialog->width(),
                       std::min(std::max(Dialog->height(), Dialog->width() * 5 / 8), std::max(room.height(), Dialog->height())));
    }
};

} // namespace

void GiveFileDialogRoom(QFileDialog *Dialog)
{
    if (Dialog)
        Dialog->installEventFilter(new TFileDialogSizer(Dialog));
}
