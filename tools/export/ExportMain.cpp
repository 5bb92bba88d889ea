// orvoprint-export: lays out copies of one picture and saves or prints the sheets without a
// window, on the same layout, renderer and writers as the print dialog.
#include "tools/export/ExportOptions.h"

#include "platform/ProductIdentity.h"
#include "imaging/OrvoImageUtils.h"
#include "imaging/SheetWriters.h"
#include "page_formats/OrvoPageFormatManager.h"
#include "platform/UserFolders.h"
#include "print_dialog/layout/DrawPagesJob.h"
#include "print_dialog/printing/PrintSink.h"
#include "print_dialog/printing/Printers.h"

#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

// The print dialog lists the paper formats of this group.
constexpr int DialogFormatGroup = 6;

std::atomic<bool> Interrupted{false};

extern "C" void OnInterrupt(int)
{
    Interrupted.store(true);
    // A second Ctrl-C ends the program at once.
    std::signal(SIGINT, SIG_DFL);
}

void PrintLine(FILE *Stream, const QString &Text)
{
    const QByteArray bytes = Text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), Stream);
    std::fputc('\n', Stream);
    std::fflush(Stream);
}

int Fail(TExportStatus Status, const QString &Message)
{
    PrintLine(stderr, QStringLiteral("orvoprint-export: ") + Message);
    return Status;
}

// The formats file the dialog reads: the per-user copy when it exists, else the one shipped
// beside the executable. Looked up without creating the per-user folder.
QString DialogFormatsFile()
{
    const QString base = AppDataBaseFolder();
    if (!base.isEmpty()) {
        const QString user = base + QLatin1Char('/') + CompanyName + QLatin1Char('/') + ProductName
                             + QStringLiteral("/PrintFormats.ini");
        if (QFileInfo(user).isFile())
            return user;
    }
    return ExecutableFolder() + QStringLiteral("Resources/PrintFormats.ini");
}

QJsonArray Array(std::initializer_list<int> Values)
{
    QJsonArray a;
    for (int v : Values)
        a.append(v);
    return a;
}

// Sheet k of n and the copies placed, redrawn in place on a terminal.
class TProgressBar
{
public:
    explicit TProgressBar(bool Enabled) : FEnabled(Enabled) {}
    void Update(int Copies, int Placed, int PerSheet, int Sheets)
    {
        if (!FEnabled || Copies <= 0)
            return;
        const int sheet = Placed > 0 ? qMin(Sheets, (Placed - 1) / qMax(1, PerSheet) + 1) : 1;
        constexpr int Width = 30;
        const int filled = Width * Placed / Copies;
        const QString bar = QString(filled, QLatin1Char('#')) + QString(Width - filled, QLatin1Char('.'));
        const QString line = QStringLiteral("\rSheet %1 of %2 [%3] %4 of %5 copies placed")
                                 .arg(sheet).arg(Sheets).arg(bar).arg(Placed).arg(Copies);
        const QByteArray bytes = line.toLocal8Bit();
        std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
        std::fflush(stderr);
        FShown = true;
    }
    void End()
    {
        if (FShown)
            std::fputc('\n', stderr);
        FShown = false;
    }

private:
    bool FEnabled;
    bool FShown = false;
};

int ListFormats(const TExportOptions &Options)
{
    const QString file = Options.FormatsFile.isEmpty() ? DialogFormatsFile() : Options.FormatsFile;
    TPageFormatsManager manager;
    manager.ReadFromINI(file, DialogFormatGroup);
    if (manager.Count() == 0)
        return Fail(esUsage, QStringLiteral("No paper formats in \"%1\"").arg(QDir::toNativeSeparators(file)));
    for (const auto &format : manager.Formats)
        PrintLine(stdout, format->FormatName);
    return esOk;
}

int ListPrinters()
{
    TPrinterObject &printers = Printers();
    const int current = printers.PrinterIndex();
    for (int i = 0; i < printers.Count(); ++i)
        PrintLine(stdout, printers.PrinterNames()[i] + (i == current ? QStringLiteral(" (default)") : QString()));
    return esOk;
}

int Run(const TExportOptions &Options)
{
    // Paper format: by name, else the first whose name contains "A4", else the first.
    const QString formatsFile = Options.FormatsFile.isEmpty() ? DialogFormatsFile() : Options.FormatsFile;
    TPageFormatsManager manager;
    manager.ReadFromINI(formatsFile, DialogFormatGroup);
    if (manager.Count() == 0)
        return Fail(esUsage, QStringLiteral("No paper formats in \"%1\"").arg(QDir::toNativeSeparators(formatsFile)));
    const TPageFormat *format = nullptr;
    if (!Options.Format.isEmpty()) {
        for (const auto &f : manager.Formats)
            if (f->FormatName == Options.Format) {
                format = f.get();
                break;
            }
        if (!format) {
            QStringList names;
            for (const auto &f : manager.Formats)
                names << f->FormatName;
            return Fail(esUsage, QStringLiteral("Unknown paper format \"%1\"; available: %2")
                                     .arg(Options.Format, names.join(QStringLiteral(", "))));
        }
    } else {
        for (const auto &f : manager.Formats)
            if (f->FormatName.contains(QStringLiteral("A4"))) {
                format = f.get();
                break;
            }
        if (!format)
            format = manager.Formats.front().get();
    }

    // The picture, decoded once: its size drives the defaults and the run draws from it.
    TBitmap32 picture;
    const QString loadError = LoadPictureToBitmap32(&picture, Options.Picture, -1, -1);
    if (!loadError.isEmpty() || picture.Empty())
        return Fail(esPicture, QStringLiteral("Cannot load the picture \"%1\": %2")
                                   .arg(QDir::toNativeSeparators(Options.Picture),
                                        loadError.isEmpty() ? QStringLiteral("empty picture") : loadError));

    TLayoutSettings settings;
    settings.Format = *format;
    settings.Dpi = Options.Dpi;
    settings.Orientation = Options.Orientation.value_or(picture.Width() > picture.Height() ? 0 : 1);
    settings.Spacing = Options.Spacing;
    settings.Copies = Options.Copies;
    settings.Placement = Options.Placement;
    settings.MarkerStyle = Options.Markers;
    settings.PictureWidth = picture.Width();
    settings.PictureHeight = picture.Height();
    TMarginField *fields[4] = {&settings.MarginLeft, &settings.MarginTop, &settings.MarginRight, &settings.MarginBottom};

    TPrinterObject *printers = nullptr;
    if (Options.Print) {
        printers = &Printers();
        if (printers->Count() == 0)
            return Fail(esPrint, QStringLiteral("No printers found"));
        if (!Options.Queue.isEmpty()) {
            const qsizetype index = printers->PrinterNames().indexOf(Options.Queue);
            if (index < 0 || !printers->SetPrinterIndex(int(index)))
                return Fail(esPrint, QStringLiteral("Unknown printer \"%1\"; available: %2")
                                         .arg(Options.Queue, printers->PrinterNames().join(QStringLiteral(", "))));
        }
        if (printers->PrinterIndex() < 0)
            return Fail(esPrint, QStringLiteral("No printer selected"));
        printers->SetOrientation(settings.Orientation == 0 ? QPageLayout::Landscape : QPageLayout::Portrait);
        TPrinterMargins margins;
        TPrinterResolution resolution;
        GetPrinterMargins(*printers, margins, resolution);
        settings.Mode = dpPrint;
        settings.PrinterMargins = margins;
        // As the dialog's margin fields: the printer's unprintable margin is each field's minimum
        // (and its value unless a larger one is asked for).
        const float minimums[4] = {margins.Left, margins.Top, margins.Right, margins.Bottom};
        for (int m = 0; m < 4; ++m) {
            fields[m]->Minimum = ConvertPageUnits(puInc, puMm, minimums[m], float(Options.Dpi));
            fields[m]->Value = qMax(Options.Margins[m].value_or(0.0), fields[m]->Minimum);
        }
    } else {
        settings.Mode = dpSave;
        for (int m = 0; m < 4; ++m)
            fields[m]->Value = Options.Margins[m].value_or(0.0);
    }

    if (Options.DryRun) {
        const TSheetGeometry g = ComputeSheetGeometry(settings);
        const TSize page = SheetPageSizeInPoints(g.SheetWidth, g.SheetHeight, g.Dpi);
        QJsonObject json;
        json.insert(QStringLiteral("sheet_px"), Array({g.SheetWidth, g.SheetHeight}));
        json.insert(QStringLiteral("dpi"), g.Dpi);
        json.insert(QStringLiteral("margins_px"), Array({g.MarginLeft, g.MarginTop, g.MarginRight, g.MarginBottom}));
        json.insert(QStringLiteral("spacing_px"), g.Spacing);
        json.insert(QStringLiteral("marker_px"), g.MarkerLength);
        json.insert(QStringLiteral("first"), Array({g.First.Left, g.First.Top, g.First.Right, g.First.Bottom}));
        json.insert(QStringLiteral("grid"), Array({g.Columns, g.Rows}));
        json.insert(QStringLiteral("sheets"), g.SheetCount);
        json.insert(QStringLiteral("warning"), g.Warning);
        json.insert(QStringLiteral("page_pt"), Array({page.cx, page.cy}));
        PrintLine(stdout, QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
        return esOk;
    }

    std::unique_ptr<TSheetFileWriter> writer;
    std::unique_ptr<TPrintSink> printSink;
    TSheetSink *sink = nullptr;
    if (Options.Print) {
        printSink = std::make_unique<TPrintSink>(*printers);
        sink = printSink.get();
    } else {
        writer = CreateSheetFileWriter(*Options.Type, Options.Output, Options.Quality);
        sink = writer.get();
    }

    const TSheetGeometry planned = ComputeSheetGeometry(settings);
    TProgressBar bar(!Options.Quiet && isatty(STDERR_FILENO));
    TDrawPagesCallbacks callbacks;
    // For the tests of Ctrl-C: the program interrupts itself as copy k begins, through the
    // same signal a terminal sends.
    bool interruptOk = false;
    const int interruptAt = qEnvironmentVariableIntValue("ORVO_EXPORT_INTERRUPT_AT", &interruptOk);
    callbacks.Progress = [&](int Maximum, int Position) {
        bar.Update(Maximum, Position, planned.CopiesPerSheet(), planned.SheetCount);
        if (interruptOk && Position == interruptAt)
            std::raise(SIGINT);
    };
    callbacks.Stopped = [] { return Interrupted.load(); };

    TPictureSource source;
    source.Path = Options.Picture;
    source.Full = &picture;
    const TDrawPagesResult result = RunDrawPages(settings, source, nullptr, sink, callbacks);
    bar.End();

    if (result.Stopped || Interrupted.load()) {
        if (writer && !writer->WrittenFiles().isEmpty())
            for (const QString &file : writer->WrittenFiles())
                PrintLine(stdout, file);
        return Fail(esInterrupted, Options.Print ? QStringLiteral("Interrupted: nothing was sent to the printer")
                                                 : QStringLiteral("Interrupted: the output is incomplete"));
    }
    if (!result.Ok) {
        if (!result.Geometry.Drawable)
            return Fail(esUsage, result.Error.isEmpty() ? QStringLiteral("Nothing can be laid out") : result.Error);
        return Fail(Options.Print ? esPrint : esOutput,
                    result.Error.isEmpty() ? QStringLiteral("The output failed") : result.Error);
    }
    if (!Options.Quiet) {
        if (printSink)
            PrintLine(stdout, QStringLiteral("%1-%2").arg(printers->PrinterName()).arg(printSink->JobId()));
        else
            for (const QString &file : writer->WrittenFiles())
                PrintLine(stdout, file);
    }
    return esOk;
}

} // namespace

// Qt's own notes (a missing runtime folder, a font without a file) are not for the user of a
// script: only errors that end something are shown, so a failure stays one clear line.
void QuietMessages(QtMsgType Type, const QMessageLogContext &, const QString &Message)
{
    if (Type == QtCriticalMsg || Type == QtFatalMsg)
        PrintLine(stderr, Message);
}

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("ORVO_EXPORT_DEBUG"))
        qInstallMessageHandler(QuietMessages);
    // A command for scripts and hosts without a display: never ask for a window system.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);

    QStringList arguments = QCoreApplication::arguments();
    arguments.removeFirst();
    TExportOptions options;
    QString error;
    if (!ParseExportArguments(arguments, &options, &error)) {
        return Fail(esUsage, error + QStringLiteral(" (see --help)"));
    }
    if (options.Help) {
        PrintLine(stdout, ExportUsage().trimmed());
        return esOk;
    }
    if (options.ListFormats)
        return ListFormats(options);
    if (options.ListPrinters)
        return ListPrinters();

    std::signal(SIGINT, OnInterrupt);
    return Run(options);
}
