// orvoprint-export: lays out copies of one picture and saves or prints the sheets without a
// window, on the same layout, renderer and writers as the print dialog.
#include "tools/export/ExportOptions.h"
#include "tools/export/PrintServer.h"

#include "page_formats/OrvoPageFormatManager.h"
#include "layout/DrawPagesJob.h"
#include "layout/JobRequest.h"
#include "printing/JobSink.h"
#include "printing/PrintSink.h"
#include "printing/Printers.h"
#include "printing/SheetJob.h"
#include "printing/QueueOptions.h"
#include "imaging/ImageMemory.h"
#include "imaging/JobError.h"
#include "imaging/PrinterProfile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cstdlib>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {

std::atomic<bool> Interrupted{false};
std::atomic<int> InterruptSignal{SIGINT};

extern "C" void OnInterrupt(int Signal)
{
    InterruptSignal.store(Signal);
    Interrupted.store(true);
}

// Ctrl-C, a terminal that goes away and a polite kill all stop the job the same way: the output
// is abandoned as a cancel and the program ends with 128 + the signal's number. A second one of
// the same kind ends the program at once (the handler is reset by its first delivery).
void HandleSignals()
{
    struct sigaction action = {};
    action.sa_handler = OnInterrupt;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    for (int signal : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signal, &action, nullptr);
    // Past a file size limit (ulimit -f) a write fails with EFBIG and is reported like any
    // other write error, instead of the kernel ending the program without a word.
    std::signal(SIGXFSZ, SIG_IGN);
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

QJsonArray Array(std::initializer_list<int> Values)
{
    QJsonArray a;
    for (int v : Values)
        a.append(v);
    return a;
}

// The share of the job done, redrawn in place on a terminal.
class TProgressBar
{
public:
    explicit TProgressBar(bool Enabled) : FEnabled(Enabled) {}
    void Update(int Maximum, int Position)
    {
        if (!FEnabled || Maximum <= 0)
            return;
        constexpr int Width = 30;
        const int filled = int(qint64(Width) * Position / Maximum);
        const int percent = int(qint64(100) * Position / Maximum);
        if (FShown && percent == FPercent && filled == FFilled)
            return; // a terminal line per band would be written for nothing
        FPercent = percent;
        FFilled = filled;
        const QString bar = QString(filled, QLatin1Char('#')) + QString(Width - filled, QLatin1Char('.'));
        const QString line = QStringLiteral("\r[%1] %2 %").arg(bar).arg(percent, 3);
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
    int FPercent = -1;
    int FFilled = -1;
};

void Warn(const QString &Message)
{
    PrintLine(stderr, QStringLiteral("orvoprint-export: warning: ") + Message);
}

// Reads the formats of the dialog's group that a user may choose from. A file that is not
// there is an error of its own; formats the reader left out or will not offer are warned about.
// Empty Error and a non-empty Manager on success.
void ReadOfferedFormats(const TExportOptions &Options, TPageFormatsManager *Manager, QString *Error)
{
    const QString file = Options.FormatsFile.isEmpty() ? DialogFormatsFile() : Options.FormatsFile;
    const QString shown = QDir::toNativeSeparators(file);
    const QFileInfo info(file);
    if (!info.exists()) {
        *Error = QStringLiteral("The paper formats file \"%1\" does not exist").arg(shown);
        return;
    }
    if (info.isDir()) {
        *Error = QStringLiteral("The paper formats file \"%1\" is a folder").arg(shown);
        return;
    }
    QFile probe(file);
    if (!probe.open(QIODevice::ReadOnly)) {
        *Error = QStringLiteral("Cannot read the paper formats file \"%1\": %2").arg(shown, probe.errorString());
        return;
    }
    probe.close();
    Manager->ReadFromINI(file, DialogFormatGroup);
    for (const QString &problem : Manager->ReadProblems)
        Warn(problem);
    // Formats without a name cannot be asked for: they are neither listed nor the default.
    for (int i = Manager->Count() - 1; i >= 0; --i)
        if (Manager->Formats[size_t(i)]->FormatName.trimmed().isEmpty())
            Manager->Remove(i);
    if (Manager->Count() == 0)
        *Error = QStringLiteral("No paper formats in \"%1\"").arg(shown);
}

int ListFormats(const TExportOptions &Options)
{
    TPageFormatsManager manager;
    QString error;
    ReadOfferedFormats(Options, &manager, &error);
    if (!error.isEmpty())
        return Fail(esUsage, error);
    for (const auto &format : manager.Formats)
        PrintLine(stdout, format->FormatName);
    return esOk;
}

// Why the printer asked for cannot be used, when it is not among the printers: a server that
// does not answer, a server without printers, or a name it does not know. Empty when it is there.
QString MissingPrinterText(const TExportOptions &Options)
{
    TPrinterObject &printers = Printers();
    if (Options.Queue.isEmpty() ? printers.Count() > 0 : printers.PrinterNames().contains(Options.Queue))
        return QString();
    const QString what = Options.Queue.isEmpty() ? QStringLiteral("No printer to print on")
                                                 : QStringLiteral("No printer \"%1\"").arg(Options.Queue);
    const TPrintServer server = ProbePrintServer();
    if (!server.Reachable)
        return what + QStringLiteral(": the print server at \"%1\" cannot be reached").arg(server.Address);
    if (printers.Count() == 0)
        return what + QStringLiteral(": the print server at \"%1\" has no printers").arg(server.Address);
    return what + QStringLiteral("; available: %1").arg(printers.PrinterNames().join(QStringLiteral(", ")));
}

// "photographic-glossy" and, where the queue words it otherwise, its words; the default marked.
QString DescribeOptionValues(const TQueueOption &Option)
{
    if (Option.IsRange())
        return Option.Allowed()
               + (Option.Default.isEmpty() ? QString() : QStringLiteral(" (default %1)").arg(Option.Default));
    QStringList values;
    for (qsizetype i = 0; i < Option.Values.size(); ++i) {
        QString value = Option.Values[i];
        if (i < Option.Texts.size() && Option.Texts[i] != value)
            value += QStringLiteral(" \"%1\"").arg(Option.Texts[i]);
        if (Option.Values[i] == Option.Default)
            value += QStringLiteral(" (default)");
        values << value;
    }
    return values.join(QStringLiteral(", "));
}

int ListPrinters(bool Details)
{
    TPrinterObject &printers = Printers();
    const int current = printers.PrinterIndex();
    for (int i = 0; i < printers.Count(); ++i) {
        const QString name = printers.PrinterNames()[i];
        PrintLine(stdout, name + (i == current ? QStringLiteral(" (default)") : QString()));
        if (!Details)
            continue;
        const TQueueOptions options = ReadQueueOptions(name);
        const TQueuePapers papers = ReadQueuePapers(name);
        if (!options.Known && !papers.Known) {
            PrintLine(stdout, QStringLiteral("  the print server does not describe this printer"));
            continue;
        }
        if (papers.Known) {
            QStringList sizes, borderless;
            for (const TQueueMedia &m : papers.Sizes) {
                if (!m.BorderlessVariant)
                    sizes << DescribeQueueMedia(m);
                if (!m.BorderlessVariant && !m.Left && !m.Top && !m.Right && !m.Bottom)
                    borderless << DescribeQueueMedia(m);
                if (!m.BorderlessVariant)
                    continue;
                // A borderless variant is named after the size it is a variant of.
                for (const TQueueMedia &same : papers.Sizes)
                    if (!same.BorderlessVariant && std::abs(same.Width - m.Width) <= SameMediaTolerance
                        && std::abs(same.Length - m.Length) <= SameMediaTolerance) {
                        borderless << DescribeQueueMedia(same);
                        break;
                    }
            }
            PrintLine(stdout, QStringLiteral("  paper: %1").arg(sizes.join(QStringLiteral(", "))));
            if (!borderless.isEmpty())
                PrintLine(stdout, QStringLiteral("  borderless: %1").arg(borderless.join(QStringLiteral(", "))));
        }
        for (const TQueueOption &option : options.Options)
            PrintLine(stdout, QStringLiteral("  %1: %2").arg(option.Name, DescribeOptionValues(option)));
    }
    return esOk;
}

// The user's choices of the command line as a job request.
TJobRequest RequestFromOptions(const TExportOptions &Options, const TPageFormat &Format)
{
    TJobRequest request;
    request.Format = Format;
    request.Orientation = Options.Orientation;
    request.Dpi = Options.Dpi;
    for (int m = 0; m < 4; ++m)
        request.Margins[m] = Options.Margins[m];
    request.Spacing = Options.Spacing;
    request.Copies = Options.Copies;
    request.Markers = Options.Markers;
    request.Placement = Options.Placement;
    if (Options.CopySize)
        request.CopySize = *Options.CopySize;
    request.CopyFit = Options.CopyFit;
    request.TurnCopies = Options.Turn;
    request.CropX = Options.CropX;
    request.CropY = Options.CropY;
    request.Output = Options.Print ? TJobOutput::Printer : TJobOutput::File;
    request.Queue = Options.Queue;
    request.PrinterChoices = Options.PrinterChoices;
    request.OutputFile = Options.Output;
    if (Options.Type)
        request.FileType = *Options.Type;
    request.Quality = Options.Quality;
    request.ContactSheet = Options.ContactSheet;
    return request;
}

// Several pictures: each sheet's cells with the picture each holds, in sheet pixels: "cell" the
// copy's cell, "image" where the picture shows in it (the cell for a crop), "turned" whether the
// picture is turned by 90 degrees in it.
int PrintEntriesDryRun(const TSheetJob &Job, const std::vector<TJobEntry> &Entries)
{
    const TEntriesPlan &plan = Job.EntriesPlan();
    const TSheetGeometry &g = plan.Sheet;
    const TSize page = SheetPageSizeInPoints(g.SheetWidth, g.SheetHeight, g.Dpi);
    QJsonObject json;
    json.insert(QStringLiteral("sheet_px"), Array({g.SheetWidth, g.SheetHeight}));
    json.insert(QStringLiteral("dpi"), g.Dpi);
    json.insert(QStringLiteral("margins_px"), Array({g.MarginLeft, g.MarginTop, g.MarginRight, g.MarginBottom}));
    json.insert(QStringLiteral("spacing_px"), g.Spacing);
    json.insert(QStringLiteral("page_pt"), Array({page.cx, page.cy}));
    json.insert(QStringLiteral("sheets"), int(plan.Sheets.size()));
    QJsonArray pages;
    for (size_t s = 0; s < plan.Sheets.size(); ++s) {
        const TEntrySheet &sheet = plan.Sheets[s];
        QJsonArray cells;
        for (const TEntryCell &c : sheet.Cells) {
            QJsonObject cell;
            cell.insert(QStringLiteral("picture"), QDir::toNativeSeparators(Entries[size_t(c.Entry)].Picture));
            cell.insert(QStringLiteral("entry"), c.Entry);
            cell.insert(QStringLiteral("cell"), Array({c.Cell.Left, c.Cell.Top, c.Cell.Width(), c.Cell.Height()}));
            cell.insert(QStringLiteral("image"), Array({c.Image.Left, c.Image.Top, c.Image.Width(), c.Image.Height()}));
            cell.insert(QStringLiteral("turned"), c.Turned);
            if (!c.Caption.IsEmpty())
                cell.insert(QStringLiteral("caption"),
                            Array({c.Caption.Left, c.Caption.Top, c.Caption.Width(), c.Caption.Height()}));
            cells.append(cell);
        }
        QJsonObject sheetJson;
        sheetJson.insert(QStringLiteral("cells"), cells);
        if (!sheet.Header.IsEmpty()) {
            sheetJson.insert(QStringLiteral("header"), Array({sheet.Header.Left, sheet.Header.Top, sheet.Header.Width(),
                                                               sheet.Header.Height()}));
            sheetJson.insert(QStringLiteral("folder"), HeaderFolder(plan, Entries, int(s)));
        }
        pages.append(sheetJson);
    }
    json.insert(QStringLiteral("pages"), pages);
    PrintLine(stdout, QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
    return esOk;
}

int PrintDryRun(const TLayoutSettings &Settings)
{
    // The job has refused a layout that places nothing, as the real run does.
    const TSheetGeometry g = ComputeSheetGeometry(Settings);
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
    json.insert(QStringLiteral("per_sheet"), g.CopiesPerSheet());
    // The copies of the first sheet as placed: x, y, width, height and whether the picture is
    // turned in it.
    QJsonArray cells;
    const int onFirst = std::min(g.Copies, g.CopiesPerSheet());
    for (int k = 0; k < onFirst; ++k) {
        const TRect r = g.Cell(k % g.Columns, k / g.Columns);
        QJsonArray cell = Array({r.Left, r.Top, r.Width(), r.Height()});
        cell.append(!g.Cells.empty() && g.Cells[size_t(k)].Turned);
        cells.append(cell);
    }
    json.insert(QStringLiteral("cells"), cells);
    PrintLine(stdout, QString::fromUtf8(QJsonDocument(json).toJson(QJsonDocument::Compact)));
    return esOk;
}

// A job that did not complete, in the command's words, with its exit status. A signal is heard
// until the output is completed; one that came later stopped nothing.
int Failed(const TExportOptions &Options, const TJobRequest &Request, const TSheetJobResult &Result)
{
    if (Result.Stopped) {
        // Sheet files finished before the interruption stay; say which.
        for (const QString &file : Result.Made)
            PrintLine(stdout, file);
        Fail(esInterrupted, Options.Print ? QStringLiteral("Interrupted: nothing was sent to the printer")
                                          : QStringLiteral("Interrupted: the output is incomplete"));
        return 128 + InterruptSignal.load();
    }
    const QString shown = QDir::toNativeSeparators(Result.File);
    switch (Result.Failure) {
    case TSheetJobFailure::Picture:
        return Fail(esPicture, JobErrorInEnglish(Result.Error));
    case TSheetJobFailure::PictureChanged:
        return Fail(esPicture, QStringLiteral("The picture \"%1\" changed while it was read").arg(shown));
    case TSheetJobFailure::Printer: {
        const QString missing = MissingPrinterText(Options);
        return Fail(esPrint, missing.isEmpty() ? Result.Reason : missing);
    }
    case TSheetJobFailure::PaperMissing: {
        const QSizeF paper = PaperSizeMm(*Request.Format, Request.Dpi);
        return Fail(esPrint, QStringLiteral("The printer \"%1\" has no paper of %2 (\"%3\") and takes no custom "
                                            "sizes; its sizes: %4")
                                 .arg(Printers().PrinterName(), DescribePaperMm(paper.width(), paper.height()),
                                      Request.Format->FormatName,
                                      DescribeQueueSizes(Printers().QueuePapers()).join(QStringLiteral(", "))));
    }
    case TSheetJobFailure::Layout:
        return Fail(esUsage, Result.Reason.isEmpty() ? QStringLiteral("Nothing can be laid out") : Result.Reason);
    case TSheetJobFailure::PrinterOptions:
        return Fail(esUsage, Result.Reason);
    case TSheetJobFailure::Output:
    case TSheetJobFailure::None:
        break;
    }
    return Fail(Options.Print ? esPrint : esOutput,
                Result.Error.Failed() ? JobErrorInEnglish(Result.Error) : QStringLiteral("The output failed"));
}

int Run(const TExportOptions &Options)
{
    TPageFormatsManager manager;
    QString formatsError;
    ReadOfferedFormats(Options, &manager, &formatsError);
    if (!formatsError.isEmpty())
        return Fail(esUsage, formatsError);
    const std::vector<const TPageFormat *> matches =
        Options.Format.isEmpty() ? std::vector<const TPageFormat *>{} : MatchPageFormats(manager, Options.Format);
    if (matches.size() > 1) {
        QStringList names;
        for (const TPageFormat *f : matches)
            names << QLatin1Char('"') + f->FormatName + QLatin1Char('"');
        return Fail(esUsage, QStringLiteral("The paper format \"%1\" is ambiguous: it may be %2")
                                 .arg(Options.Format, names.join(QStringLiteral(", "))));
    }
    const TPageFormat *format = Options.Format.isEmpty() ? DefaultPageFormat(manager)
                                : matches.empty()        ? nullptr
                                                         : matches.front();
    if (!format) {
        QStringList names;
        for (const auto &f : manager.Formats)
            names << f->FormatName;
        return Fail(esUsage, QStringLiteral("Unknown paper format \"%1\"; available: %2")
                                 .arg(Options.Format, names.join(QStringLiteral(", "))));
    }

    TJobRequest request = RequestFromOptions(Options, *format);
    if (!Options.PrinterProfile.isEmpty()) {
        // A profile is read once, here, and must be one the sheets can be converted into.
        const QString why = ReadPrinterProfileFile(Options.PrinterProfile, &request.PrinterChoices.Profile);
        if (!why.isEmpty())
            return Fail(esUsage, QStringLiteral("The printer profile \"%1\" cannot be used: %2")
                                     .arg(QDir::toNativeSeparators(Options.PrinterProfile), why));
    }
    TSheetJobInput input;
    input.Picture = Options.Picture;
    input.Entries = Options.Entries;
    input.Printers = Options.Print ? &Printers() : nullptr;
    input.JobTitle = !Options.JobFile.isEmpty() ? QFileInfo(Options.JobFile).fileName()
                     : Options.Entries.size() > 1
                         ? QStringLiteral("%1 and %2 more").arg(QFileInfo(Options.Picture).fileName()).arg(Options.Entries.size() - 1)
                         : QFileInfo(Options.Picture).fileName();
    TSheetJob job(request, input);
    TProgressBar bar(!Options.Quiet && isatty(STDERR_FILENO));
    TDrawPagesCallbacks callbacks;
    callbacks.Progress = [&](int Maximum, int Position) { bar.Update(Maximum, Position); };
    callbacks.Stopped = [] { return Interrupted.load(); };

    // A dry run refuses what the real run refuses: the picture is read, the printer asked.
    if (Options.DryRun) {
        if (!job.Load(callbacks))
            return Failed(Options, request, job.Result());
        return job.SeveralPictures() ? PrintEntriesDryRun(job, Options.Entries) : PrintDryRun(job.Settings());
    }
    if (!job.Prepare(callbacks))
        return Failed(Options, request, job.Result());

    // The files of the user's that the save will replace, named once they are replaced.
    const QStringList existing =
        Options.Print ? QStringList()
                      : ExistingJobOutputFiles(request.FileType, Options.Output,
                                               job.SeveralPictures() ? int(job.EntriesPlan().Sheets.size())
                                                                     : ComputeSheetGeometry(job.Settings()).SheetCount);
    const TSheetJobResult &result = job.Run(callbacks);
    bar.End();
    for (const QString &file : result.Made)
        if (existing.contains(file))
            PrintLine(stderr, QStringLiteral("orvoprint-export: replaced the existing file \"%1\"")
                                  .arg(QDir::toNativeSeparators(file)));
    if (!result.Ok)
        return Failed(Options, request, result);
    if (result.Notice.Failed())
        Warn(JobErrorInEnglish(result.Notice));
    if (!Options.Quiet)
        for (const QString &line : result.Made)
            PrintLine(stdout, line);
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

namespace {

int RunCommand()
{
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
        return ListPrinters(options.Details);

    HandleSignals();
    return Run(options);
}

// The command has written and closed everything it makes and printed its lines. Tearing the
// libraries down after that costs more than a small job's own start: Qt's font database reads
// every font configuration file of the system only to drop it again, and the DICOM library frees
// its dictionary entry by entry. The process ends here instead. Sanitizer builds end the usual
// way, so that their leak check still sees everything.
[[noreturn, maybe_unused]] void EndNow(int Status)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(Status);
}

} // namespace

int main(int argc, char **argv)
{
    KeepFreedImageMemory();
    if (qEnvironmentVariableIsEmpty("ORVO_EXPORT_DEBUG"))
        qInstallMessageHandler(QuietMessages);
    // A command for scripts and hosts without a display: never ask for a window system.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    const int status = RunCommand();
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    return status;
#else
    EndNow(status);
#endif
}
