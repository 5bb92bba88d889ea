#include "printing/SheetJob.h"

#include "imaging/OrvoImageUtils.h"
#include "layout/StreamedSheet.h"
#include "printing/JobSink.h"
#include "printing/PrintSink.h"
#include "printing/Printers.h"
#include "printing/QueueOptions.h"
#include "printing/QueuePaper.h"
#include "support/Logs.h"

#include <QDir>
#include <QFileInfo>

#include <algorithm>
#include <thread>
#include <utility>

TSheetJob::TSheetJob(const TJobRequest &Request, TSheetJobInput Input) : FRequest(Request), FInput(std::move(Input))
{
}

TSheetJob::~TSheetJob() = default;

bool TSheetJob::Stop(const TDrawPagesCallbacks &Callbacks)
{
    if (!FEnded && Callbacks.Stopped && Callbacks.Stopped()) {
        FResult.Stopped = true;
        FEnded = true;
    }
    return FResult.Stopped;
}

bool TSheetJob::Fail(TSheetJobFailure Failure, const QString &Reason, const QString &File)
{
    FResult.Ok = false;
    FResult.Failure = Failure;
    FResult.Reason = Reason;
    FResult.File = File;
    if (Failure == TSheetJobFailure::Picture) {
        FResult.Error = TJobError::Of(TJobErrorKind::Picture, File);
        FResult.Error.Text = Reason;
    } else {
        FResult.Error = Reason.isEmpty() ? TJobError() : TJobError::OfWords(Reason);
    }
    FEnded = true;
    return false;
}

namespace {

// Decodes Picture into Bitmap. The loader's failure as its kind, and in English in Why (empty
// when the picture was read); what the decode threw has only words.
TLoadError LoadForJob(TBitmap32 &Bitmap, const QString &Picture, const TPictureSizeHint &Hint, QString *Why)
{
    try {
        TDecodeContext context;
        const TLoadError error = LoadPicture(&Bitmap, Picture, Hint, context);
        *Why = LoadErrorText(error);
        return error;
    } catch (...) {
        *Why = ThrownReason(std::current_exception());
        return {};
    }
}

// Why the output failed: the sink's own failure when it refused (the drawing carries it on only
// in English), else what the drawing said.
TJobError OutputFailure(const TSheetSink &Sink, const QString &Drawn)
{
    if (Sink.Failure().Failed())
        return Sink.Failure();
    return Drawn.isEmpty() ? TJobError() : TJobError::OfWords(Drawn);
}

} // namespace

bool TSheetJob::FailPicture(const TLoadError &Load, const QString &Why, const QString &File)
{
    Fail(TSheetJobFailure::Picture, LoadErrorForUser(Why.isEmpty() ? QStringLiteral("Invalid image format") : Why), File);
    FResult.Error.Load = Load;
    return false;
}

bool TSheetJob::FailOutput(const TJobError &Error)
{
    return FailWith(TSheetJobFailure::Output, Error);
}

bool TSheetJob::FailWith(TSheetJobFailure Failure, const TJobError &Error)
{
    Fail(Failure, JobErrorInEnglish(Error));
    FResult.Error = Error;
    return false;
}

TPictureFile &TSheetJob::PictureFile()
{
    if (!FFile)
        FFile = std::make_unique<TPictureFile>(FInput.Picture);
    return *FFile;
}

// Decodes the picture from its opened file into FPicture, with its colour profile; the file is
// closed after, as nothing reads it any more. The loader's failure as its kind, and in English in
// Why (empty when the picture was read); what the decode threw has only words.
TLoadError TSheetJob::DecodePicture(const TPictureSizeHint &Need, QString *Why)
{
    TLoadError error;
    try {
        TPictureFile &file = PictureFile();
        if (!FProfileRead) {
            FProfile = file.Profile();
            FProfileRead = true;
        }
        TDecodeContext context;
        error = LoadPicture(&FPicture, FInput.Picture, Need, context, &file);
        *Why = LoadErrorText(error);
    } catch (...) {
        *Why = ThrownReason(std::current_exception());
        error = {};
    }
    FFile.reset();
    return error;
}

// The whole picture, for a file whose header does not tell its size.
bool TSheetJob::DecodeWhole(const TDrawPagesCallbacks &Callbacks)
{
    QString why;
    const TLoadError loaded = DecodePicture(TPictureSizeHint{-1, -1, false}, &why);
    if (Stop(Callbacks))
        return false;
    if (!why.isEmpty() || FPicture.Empty())
        return FailPicture(loaded, why, FInput.Picture);
    FSize = QSize(FPicture.Width(), FPicture.Height());
    FLoaded = true;
    return true;
}

// The printer learns the paper and the orientation the picture's size gives, and tells its
// strips; the layout takes them as margin minimums.
bool TSheetJob::ReadyPrinterAndLayout()
{
    TPrinterMargins strips;
    if (FRequest.Output == TJobOutput::Printer) {
        if (!FInput.Printers)
            return FailWith(TSheetJobFailure::Printer, TJobError::Of(TJobErrorKind::NoPrinter));
        TJobError why;
        if (!PrepareJobPrinter(FRequest, JobOrientation(FRequest, FSize.width(), FSize.height()), *FInput.Printers,
                               &strips, &why))
            return FailWith(TSheetJobFailure::Printer, why);
        // Printed on other paper than asked for, the sheets would be cut or lost on it.
        if (!FInput.AnyPaper && FRequest.Format && FInput.Printers->QueuePaper().Fit == TPaperFit::Missing)
            return Fail(TSheetJobFailure::PaperMissing, QString());
        TPrinterObject &printers = *FInput.Printers;
        if (FRequest.PrinterChoices.Borderless && !printers.QueuePaper().Borderless) {
            const QSizeF paper = PaperSizeMm(*FRequest.Format, FRequest.Dpi);
            TJobError refused = TJobError::Of(TJobErrorKind::NotBorderless, printers.PrinterName());
            refused.Words = {DescribePaperMm(paper.width(), paper.height()), FRequest.Format->FormatName};
            return FailWith(TSheetJobFailure::Printer, refused);
        }
        // The printer's own options are checked before anything is drawn.
        if (!FRequest.PrinterChoices.Empty()) {
            // Read once for the print: the submission checks against this same reading.
            FQueueOptions = ReadQueueOptions(printers.PrinterName());
            if (!FQueueOptions.Known)
                return FailWith(TSheetJobFailure::Printer,
                                TJobError::Of(TJobErrorKind::OptionsUnknown, printers.PrinterName()));
            TJobOptions choices = ChoicesAsOptions(FRequest.PrinterChoices);
            const TJobError refused = CheckJobOptions(FQueueOptions, &choices, printers.PrinterName());
            if (refused.Failed()) {
                // The command prints the refusal itself; the dialog frames it in a sentence.
                FailWith(TSheetJobFailure::PrinterOptions, refused);
                FResult.Error = TJobError::Of(TJobErrorKind::OptionRefused, printers.PrinterName()).Because(refused);
                return false;
            }
        }
    }
    FSettings = MakeLayoutSettings(FRequest, FSize.width(), FSize.height(), strips);
    if (FSettings.Format) {
        const TSheetGeometry g = ComputeSheetGeometry(FSettings);
        if (!g.Drawable)
            return Fail(TSheetJobFailure::Layout, g.Problem);
    }
    return true;
}

// The request's sink; a print hands on the queue's options read while preparing.
std::unique_ptr<TSheetSink> TSheetJob::MakeSink() const
{
    std::unique_ptr<TSheetSink> sink = CreateJobSink(FRequest, FInput.Printers, FInput.JobTitle);
    if (auto *print = dynamic_cast<TPrintSink *>(sink.get()))
        print->QueueOptions = FQueueOptions;
    return sink;
}

namespace {

// What is wrong with a job's list of pictures, for the user.
QString EntriesProblemText(const TJobEntriesCheck &Check, const std::vector<TJobEntry> &Entries)
{
    const QString picture = Check.Entry >= 0 && size_t(Check.Entry) < Entries.size()
                                ? QDir::toNativeSeparators(Entries[size_t(Check.Entry)].Picture)
                                : QString();
    switch (Check.Problem) {
    case TJobEntriesProblem::Empty:
        return QStringLiteral("The job has no pictures.");
    case TJobEntriesProblem::NoPicture:
        return QStringLiteral("Picture %1 of the job names no file.").arg(Check.Entry + 1);
    case TJobEntriesProblem::Copies:
        return QStringLiteral("The copies of \"%1\" must be from 1 to %2.").arg(picture).arg(MaxCopies);
    case TJobEntriesProblem::NoSize:
        return QStringLiteral("The print size of \"%1\" has no width or height, or is larger than any paper.").arg(picture);
    case TJobEntriesProblem::CropOutside:
        return QStringLiteral("The crop centre of \"%1\" must be within 0 to 1.").arg(picture);
    case TJobEntriesProblem::TooManyCopies:
        return QStringLiteral("The job has more than %1 copies in all.").arg(MaxJobCopies);
    case TJobEntriesProblem::None:
        break;
    }
    return QString();
}

} // namespace

// Several pictures: each one's size from its header (a file that cannot be read ends the job
// here, naming itself, before anything is opened or drawn), the orientation, the printer and
// the sheets.
bool TSheetJob::PrepareEntries()
{
    const TJobEntriesCheck check = CheckJobEntries(FInput.Entries);
    if (!check.Ok())
        return Fail(TSheetJobFailure::Layout, EntriesProblemText(check, FInput.Entries));
    FEntrySizes.clear();
    for (const TJobEntry &e : FInput.Entries) {
        QSize size = UprightPictureFileSize(e.Picture);
        if (!size.isValid()) {
            // The header does not tell: the picture decoded whole tells its size, or why not.
            TBitmap32 whole;
            QString why;
            const TLoadError loaded = LoadForJob(whole, e.Picture, TPictureSizeHint{-1, -1, false}, &why);
            if (!why.isEmpty() || whole.Empty())
                return FailPicture(loaded, why, e.Picture);
            size = QSize(whole.Width(), whole.Height());
        }
        FEntrySizes.push_back(size);
    }
    // The sheets are the job's; no picture's size or placement decides them.
    FRequest.Placement = TPlacement::TopLeft;
    FRequest.Copies = 1;
    if (!FRequest.Orientation) {
        TJobRequest file = FRequest;
        file.Output = TJobOutput::File;
        FRequest.Orientation = EntriesOrientation(MakeLayoutSettings(file, 1, 1), FInput.Entries, FEntrySizes,
                                                  FRequest.ContactSheet);
    }
    FSize = QSize(1, 1);
    if (!ReadyPrinterAndLayout())
        return false;
    FPlan = PlanEntrySheets(FSettings, FInput.Entries, FEntrySizes, FRequest.ContactSheet);
    if (!FPlan.Drawable)
        return Fail(TSheetJobFailure::Layout, FPlan.Problem,
                    FPlan.ProblemEntry >= 0 ? FInput.Entries[size_t(FPlan.ProblemEntry)].Picture : QString());
    return true;
}

const TSheetJobResult &TSheetJob::RunEntries(const TDrawPagesCallbacks &Callbacks)
{
    const std::unique_ptr<TSheetSink> sink = MakeSink();
    if (!sink) {
        Fail(TSheetJobFailure::Output, QStringLiteral("No output"));
        return FResult;
    }
    const TDrawEntriesResult drawn = RunDrawEntries(FPlan, FSettings, FInput.Entries, *sink, Callbacks);
    FEnded = true;
    FResult.Made = sink->Results();
    if (const auto *print = dynamic_cast<const TPrintSink *>(sink.get()))
        FResult.Notice = print->Notice();
    if (drawn.Stopped)
        FResult.Stopped = true;
    else if (!drawn.Ok && !drawn.Picture.isEmpty())
        Fail(TSheetJobFailure::Picture, drawn.Error, drawn.Picture);
    else if (!drawn.Ok)
        FailOutput(OutputFailure(*sink, drawn.Error));
    else
        FResult.Ok = true;
    return FResult;
}

bool TSheetJob::Prepare(const TDrawPagesCallbacks &Callbacks)
{
    if (FPrepared || FEnded)
        return FPrepared && !FEnded;
    if (Stop(Callbacks))
        return false;
    if (SeveralPictures()) {
        if (!PrepareEntries())
            return false;
        FPrepared = true;
        FLoaded = true; // each picture is decoded as its sheet is drawn
        return !Stop(Callbacks);
    }
    if (FInput.LaidOut) {
        FSize = FInput.LaidOut->Size;
    } else {
        // The header tells the size without decoding; a picture whose header does not is
        // decoded whole here, and its size is the one decoded.
        FSize = PictureFile().UprightSize();
        if (!FSize.isValid() && !DecodeWhole(Callbacks))
            return false;
    }
    if (!ReadyPrinterAndLayout())
        return false;
    FPrepared = true;
    return !Stop(Callbacks);
}

bool TSheetJob::Load(const TDrawPagesCallbacks &Callbacks)
{
    if (!Prepare(Callbacks))
        return false;
    if (FLoaded || !FSettings.Format)
        return !Stop(Callbacks);
    if (Stop(Callbacks))
        return false;
    const QString &path = FInput.Picture;
    // The picture is decoded once for the whole job, only as large as the copies need.
    const TPictureSizeHint need = PictureSizeForCopies(ComputeSheetGeometry(FSettings), FSize.width(), FSize.height());
    if (FInput.LaidOut) {
        // The file must still be the one laid out, before and after it is read, and the picture
        // read from it the size laid out: another one would be drawn into the old layout. A file
        // that has gone is reported by the loader.
        if (!SamePictureFile(*FInput.LaidOut, path) && QFileInfo::exists(path))
            return Fail(TSheetJobFailure::PictureChanged, QString(), path);
    }
    // A sheet that shows its copy once is drawn from the picture as it is decoded, unless the
    // whole picture is converted first (a print's colours) or the decoder complained before.
    // One open of the file serves the profile, the streamed rows or the decode. Only a print
    // needs the profile to choose; otherwise it is read once the rows are on their way.
    const auto readProfile = [this] {
        if (!FProfileRead) {
            FProfile = PictureFile().Profile();
            FProfileRead = true;
        }
    };
    if (FSettings.Mode == dpPrint)
        readProfile();
    if (!FWhole && !FSettings.PrinterProfile.Active() && (FSettings.Mode != dpPrint || FProfile.IsDefaultSrgb())) {
        const TSheetGeometry geometry = ComputeSheetGeometry(FSettings);
        std::unique_ptr<TStreamedCopy> streamed = OpenStreamedCopy(PictureFile(), geometry, need);
        if (streamed && (need.AtLeast || streamed->PictureSize() == FSize)) {
            if (FInput.LaidOut
                && (!SamePictureFile(*FInput.LaidOut, path)
                    || !DecodedAsLaidOut(streamed->PictureSize(), need, FInput.LaidOut->Size)))
                return Fail(TSheetJobFailure::PictureChanged, QString(), path);
            FStreamed = std::move(streamed);
            if (FRunning)
                FStreamed->Start(geometry, SheetBandRows(geometry.SheetWidth, geometry.SheetHeight, true));
            readProfile();
            FLoaded = true;
            return !Stop(Callbacks);
        }
    }
    readProfile();
    QString why;
    const TLoadError loaded = DecodePicture(need, &why);
    if (!why.isEmpty() || FPicture.Empty()) {
        FPicture = TBitmap32();
        if (Stop(Callbacks))
            return false;
        return FailPicture(loaded, why, path);
    }
    const QSize decoded(FPicture.Width(), FPicture.Height());
    if (FInput.LaidOut) {
        if (!SamePictureFile(*FInput.LaidOut, path) || !DecodedAsLaidOut(decoded, need, FInput.LaidOut->Size)) {
            FPicture = TBitmap32();
            return Fail(TSheetJobFailure::PictureChanged, QString(), path);
        }
    } else if (!need.AtLeast && decoded != FSize) {
        // Decoded whole at another size than its header said: laid out again for what it is.
        WriteLog(QStringLiteral("SheetJob: the picture decoded at %1 x %2, not its header's size")
                     .arg(decoded.width())
                     .arg(decoded.height()));
        FSize = decoded;
        if (!ReadyPrinterAndLayout())
            return false;
    }
    FLoaded = true;
    return !Stop(Callbacks);
}

const TSheetJobResult &TSheetJob::Run(const TDrawPagesCallbacks &Callbacks)
{
    FRunning = true; // a streamed picture's rows may start at once
    if (!Load(Callbacks))
        return FResult;
    if (SeveralPictures())
        return RunEntries(Callbacks);
    std::unique_ptr<TSheetSink> sink = MakeSink();
    if (!sink) {
        Fail(TSheetJobFailure::Output, QStringLiteral("No output"));
        return FResult;
    }
    TPictureSource source;
    source.Path = FInput.Picture;
    source.Handed = &FPicture; // drawn once: the run may have the pixels
    source.Profile = FProfile;
    source.ProfileRead = FProfileRead;
    TDrawPagesResult drawn;
    if (FStreamed) {
        // A band decoded on this thread (a sheet of one band) hears the stop as it decodes.
        const std::thread::id self = std::this_thread::get_id();
        FStreamed->SetStop([&Callbacks, self] {
            return std::this_thread::get_id() == self && Callbacks.Stopped && Callbacks.Stopped();
        });
        source.Streamed = FStreamed.get();
        // A second run after a complaint starts its progress again: the share shown never goes
        // back.
        int shown = 0;
        TDrawPagesCallbacks callbacks = Callbacks;
        if (Callbacks.Progress)
            callbacks.Progress = [&Callbacks, &shown](int Maximum, int Position) {
                shown = std::max(shown, Position);
                Callbacks.Progress(Maximum, shown);
            };
        drawn = RunDrawPages(FSettings, source, *sink, callbacks);
        if (drawn.Stopped || (FStreamed->Stopped() && Callbacks.Stopped && Callbacks.Stopped())) {
            drawn.Stopped = true;
        } else if (!drawn.Ok && FStreamed->Failed()) {
            // The decoder complained midway; the output is abandoned. The picture goes the whole
            // way, which judges what is wrong with it (and says so) as a job always has.
            WriteLog(QStringLiteral("SheetJob: the streamed decode failed (%1); decoding the picture whole")
                         .arg(FStreamed->Failure()));
            sink.reset();
            FStreamed.reset();
            FWhole = true;
            FLoaded = false;
            if (!Load(Callbacks))
                return FResult;
            sink = MakeSink();
            if (!sink) {
                Fail(TSheetJobFailure::Output, QStringLiteral("No output"));
                return FResult;
            }
            source.Streamed = nullptr;
            drawn = RunDrawPages(FSettings, source, *sink, callbacks);
        }
        FStreamed.reset();
        FFile.reset();
    } else {
        drawn = RunDrawPages(FSettings, source, *sink, Callbacks);
    }
    FPicture = TBitmap32();
    FEnded = true;
    FResult.Made = sink->Results();
    if (const auto *print = dynamic_cast<const TPrintSink *>(sink.get()))
        FResult.Notice = print->Notice();
    if (drawn.Stopped) {
        FResult.Stopped = true;
    } else if (!drawn.Ok) {
        if (!drawn.Geometry.Drawable)
            Fail(TSheetJobFailure::Layout, drawn.Error);
        else
            FailOutput(OutputFailure(*sink, drawn.Error));
    } else {
        FResult.Ok = true;
    }
    return FResult;
}
