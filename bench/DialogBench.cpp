// How quick the print dialog feels on a big photo (see README.md). On the offscreen platform, with
// per-user folders of its own:
//   1. from the start timer firing to the first preview built, on a 6000 x 4000 JPEG;
//   2. a preview rebuild of 99 copies;
//   3. the event loop's longest wait between two turns during a 600 dpi save of 99 copies (PDF).
//   orvo_dialog_bench [RUNS] [PICTURE]
#include "BenchFolders.h"
#include "app/AppSteps.h"
#include "print_dialog/DlgPrint.h"
#include "print_dialog/SaveFileChooser.h"
#include "widgets/KdSpinEdit.h"

#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

namespace {

double Median(std::vector<double> Values)
{
    std::sort(Values.begin(), Values.end());
    return Values.empty() ? 0 : Values[Values.size() / 2];
}

double Ms(qint64 Nanoseconds)
{
    return double(Nanoseconds) / 1e6;
}

// A 6000 x 4000 photo made from the shared camera photo, when no picture is named.
QString MakePicture(const QString &Folder)
{
    const QString source = QStringLiteral(ORVO_BENCH_DIR "/photos/012mp-bus.jpg");
    QImageReader reader(source);
    reader.setAutoTransform(true);
    const QImage photo = reader.read();
    if (photo.isNull())
        return QString();
    const QString path = Folder + QStringLiteral("/photo-6000x4000.jpg");
    if (!photo.scaled(6000, 4000, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(path, "JPEG", 90))
        return QString();
    return path;
}

} // namespace

int main(int argc, char **argv)
{
    QTemporaryDir home;
    UseBenchFolders(home);
    QApplication application(argc, argv);
    PrepareApplication();
    RunStartupSteps();

    const int runs = argc > 1 ? std::max(1, QString::fromLocal8Bit(argv[1]).toInt()) : 5;
    const QString picture = argc > 2 ? QString::fromLocal8Bit(argv[2]) : MakePicture(home.path());
    const QSize size = QImageReader(picture).size();
    if (picture.isEmpty() || !size.isValid()) {
        std::fprintf(stderr, "orvo_dialog_bench: no picture to lay out\n");
        return 1;
    }
    std::printf("picture %s, %d x %d, %d runs\n", qPrintable(QFileInfo(picture).fileName()), size.width(),
                size.height(), runs);

    // 1. The start timer: load, printer and settings, preview; the preview is on screen when it
    // returns (the last step processes the pending events, its paint among them).
    std::vector<double> load;
    int previews = 0;
    for (int run = 0; run < runs; ++run) {
        TFormPrint form(nullptr, {picture});
        form.show();
        QCoreApplication::processEvents();
        form.TimerStart->stop();
        const int before = form.PreviewLayouts();
        QElapsedTimer clock;
        clock.start();
        form.TimerStartTimer();
        load.push_back(Ms(clock.nsecsElapsed()));
        previews = form.PreviewLayouts() - before;
    }
    std::printf("start timer to first preview: median %.0f ms (target < 400 ms), %d preview layout(s) in it\n",
                Median(load), previews);

    // 2. and 3. on one loaded dialog.
    TFormPrint form(nullptr, {picture});
    form.show();
    QCoreApplication::processEvents();
    form.TimerStart->stop();
    form.TimerStartTimer();
    form.findChild<TsKdDecimalSpinEdit *>(QStringLiteral("CalendarsEdit"))->SetValue(99);
    form.UpdatePreviewTimer->stop();
    std::vector<double> rebuild;
    for (int run = 0; run < runs; ++run) {
        QElapsedTimer clock;
        clock.start();
        form.DrawPages(dpPreview);
        rebuild.push_back(Ms(clock.nsecsElapsed()));
    }
    std::printf("preview rebuild of 99 copies: median %.1f ms (target < 50 ms), %d preview sheets\n",
                Median(rebuild), int(form.Pages.size()));

    form.findChild<QComboBox *>(QStringLiteral("DpiBox"))->setCurrentIndex(2);
    form.UpdatePreviewTimer->stop();
    const QString output = home.path() + QStringLiteral("/save.pdf");
    SetSaveDialogAnswers({{output, 1}});
    QElapsedTimer loop;
    qint64 lastTurn = -1, longestWait = 0, longestFrom = 0, turns = 0;
    // A timer due at once on every turn of the loop: the time between two of its calls is how long
    // the loop did not turn.
    QTimer ticker;
    ticker.setInterval(0);
    QObject::connect(&ticker, &QTimer::timeout, [&] {
        if (!form.JobRunning()) {
            lastTurn = -1;
            return;
        }
        const qint64 now = loop.nsecsElapsed();
        if (lastTurn >= 0 && now - lastTurn > longestWait) {
            longestWait = now - lastTurn;
            longestFrom = lastTurn;
        }
        lastTurn = now;
        ++turns;
    });
    // The save-complete notice asks what to open: nothing.
    QTimer closer;
    closer.setInterval(50);
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (auto *modal = qobject_cast<QDialog *>(QApplication::activeModalWidget()))
            modal->reject();
    });
    loop.start();
    ticker.start();
    closer.start();
    form.SavePDFItemClick(form.findChild<QAction *>(QStringLiteral("SavePDFItem")));
    const qint64 saveTime = loop.nsecsElapsed();
    ticker.stop();
    closer.stop();
    std::printf("600 dpi save of 99 copies: %.1f s, %lld turns of the event loop, longest wait %.0f ms (target "
                "< 100 ms) from %.1f s into the save, %s %lld bytes\n",
                Ms(saveTime) / 1000, static_cast<long long>(turns), Ms(longestWait), Ms(longestFrom) / 1000,
                QFileInfo::exists(output) ? "PDF of" : "NO PDF,", static_cast<long long>(QFileInfo(output).size()));

    RunShutdownSteps();
    return 0;
}
