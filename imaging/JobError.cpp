/*
 * Builds TJobError values and turns them into English messages. Of, OfSystem and OfWords fill in
 * one kind with its file, errno or text, and Because hangs a cause under an error.
 * JobErrorInEnglish picks a sentence by Kind and fills it from File, Number, Text, Words or the
 * cause. It renders the cause by calling itself, so a chain of causes reads as one line of parts
 * joined by colons.
 */
#include "imaging/JobError.h"

#include "imaging/OrvoImageUtils.h"

#include <QDir>

#include <cstring>

TJobError TJobError::Of(TJobErrorKind Kind, const QString &File)
{
    TJobError error;
    error.Kind = Kind;
    error.File = File;
    return error;
}

TJobError TJobError::OfSystem(int Errno)
{
    TJobError error;
    error.Kind = TJobErrorKind::System;
    // Only the errno is kept; its text is looked up when the message is made.
    error.Errno = Errno;
    return error;
}

TJobError TJobError::OfWords(const QString &Text)
{
    TJobError error;
    error.Kind = TJobErrorKind::Words;
    error.Text = Text;
    return error;
}

TJobError TJobError::Because(const TJobError &Why) const
{
    TJobError error = *this;
    // A cause that did not fail is not attached, so a CannotWrite without a real cause prints with
    // no reason after it.
    if (Why.Failed())
        error.Cause = std::make_shared<const TJobError>(Why);
    return error;
}

namespace {

QString Quoted(const QString &Path)
{
    // Separators follow the platform, so a path reads as the user's system shows it.
    return QLatin1Char('"') + QDir::toNativeSeparators(Path) + QLatin1Char('"');
}

QString CauseOf(const TJobError &Error)
{
    // A CannotWrite for a.png whose cause is a System error reads Cannot write "a.png": followed
    // by the strerror text.
    return Error.Cause ? JobErrorInEnglish(*Error.Cause) : QString();
}

// " (why)" after a printer's state, when it says more than the state itself.
QString InBrackets(const QString &Why)
{
    // An empty reason adds nothing, so the sentence reads as if no reason had been given.
    return Why.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(Why);
}

} // namespace

QString JobErrorWord(const TJobError &Error, qsizetype Index)
{
    // A word past the end of the list gives an empty string, so a short Words list still formats.
    return Index < Error.Words.size() ? Error.Words.at(Index) : QString();
}

QString JobErrorInEnglish(const TJobError &Error)
{
    using K = TJobErrorKind;
    // The printer messages show File, quoted, as the printer's name.
    const QString queue = Quoted(Error.File);
    switch (Error.Kind) {
    case K::None: return QString();
    case K::CannotWrite:
        // Without a cause the message has no colon and nothing after it.
        if (!Error.Cause)
            return QStringLiteral("Cannot write %1").arg(Quoted(Error.File));
        return QStringLiteral("Cannot write %1: %2").arg(Quoted(Error.File), CauseOf(Error));
    case K::CannotWriteIn: return QStringLiteral("Cannot write in %1: %2").arg(Quoted(Error.File), CauseOf(Error));
    case K::NoFileName: return QStringLiteral("No file name given");
    case K::InvalidResolution: return QStringLiteral("Invalid resolution %1").arg(Error.Number);
    case K::InvalidJpegQuality: return QStringLiteral("Invalid JPEG quality %1").arg(Error.Number);
    case K::NoSheet: return QStringLiteral("No sheet to save");
    case K::PdfNotOpen: return QStringLiteral("The PDF document is not open");
    case K::PdfPageTooSmall: return QStringLiteral("The sheet is too small for a PDF page");
    case K::TiffNotOpen: return QStringLiteral("The TIFF file is not open");
    case K::SheetFileNotOpen: return QStringLiteral("No sheet file is open");
    case K::BandOutside: return QStringLiteral("A band does not fit its sheet");
    case K::NoPixels: return QStringLiteral("The sheet has no pixels");
    // Number holds the largest side, used for both %1.
    case K::JpegTooLarge: return QStringLiteral("A JPEG file holds at most %1 × %1 pixels").arg(Error.Number);
    case K::ProfileNotCompressed: return QStringLiteral("The colour profile could not be compressed");
    case K::DataNotCompressed: return QStringLiteral("The image data could not be compressed");
    // strerror's text is read in the local 8-bit encoding.
    case K::System: return QString::fromLocal8Bit(std::strerror(Error.Errno));
    case K::LinkToNothing: return QStringLiteral("it is a link to %1, which does not exist").arg(Quoted(Error.Text));
    case K::IsFolder: return QStringLiteral("it is a folder");
    case K::NotRegularFile: return QStringLiteral("it is not a regular file");
    case K::ReadOnly: return QStringLiteral("it is read-only");
    case K::NoFolder: return QStringLiteral("the folder does not exist");
    case K::FileNotOpen: return QStringLiteral("the file is not open");
    case K::FileIncomplete: return QStringLiteral("the file is not complete");
    case K::FileNotWritten: return QStringLiteral("the file could not be written");
    case K::DataNotWritten: return QStringLiteral("the data could not be written");
    case K::TiffTooLarge: return QStringLiteral("the sheets are too large for a TIFF file");
    case K::RowsMissing: return QStringLiteral("a sheet ended before all its rows came");
    case K::PageNotAdded: return QStringLiteral("the page could not be added");
    case K::PrintResolution: return QStringLiteral("The print resolution must be positive.");
    case K::NoPrinter: return QStringLiteral("No printer is available.");
    case K::NoPrinters: return QStringLiteral("No printers found");
    case K::UnknownPrinter:
        // File holds the name asked for, and Words the available printers, joined with commas.
        return QStringLiteral("Unknown printer \"%1\"; available: %2").arg(Error.File, Error.Words.join(QStringLiteral(", ")));
    case K::NoPrinterSelected: return QStringLiteral("No printer selected");
    case K::NotBorderless:
        return QStringLiteral("The printer \"%1\" cannot print %2 (\"%3\") borderless")
            .arg(Error.File, JobErrorWord(Error, 0), JobErrorWord(Error, 1));
    case K::OptionsUnknown:
        return QStringLiteral("The printer \"%1\" does not tell which options it takes").arg(Error.File);
    case K::OptionByLayout:
        return QStringLiteral("The option %1 follows the layout and cannot be given").arg(JobErrorWord(Error, 0));
    case K::OptionMissing: {
        // The first word is the missing option, and the rest are the options the printer has.
        const QStringList options = Error.Words.mid(1);
        return QStringLiteral("The printer \"%1\" has no option %2; its options: %3")
            .arg(Error.File, JobErrorWord(Error, 0), options.isEmpty() ? QStringLiteral("none") : options.join(QStringLiteral(", ")));
    }
    case K::OptionValueRefused:
        // %2 appears twice, so the option's name shows both before = and before the list of values
        // it takes.
        return QStringLiteral("The printer \"%1\" does not take %2=%3; %2 takes: %4")
            .arg(Error.File, JobErrorWord(Error, 0), JobErrorWord(Error, 1), JobErrorWord(Error, 2));
    case K::PrintDocumentCreate: return QStringLiteral("Cannot create the print document: %1").arg(CauseOf(Error));
    case K::PrintDocumentWrite: return QStringLiteral("Cannot write the print document: %1").arg(CauseOf(Error));
    case K::PrintNotOpen: return QStringLiteral("The print job is not open.");
    case K::PrintSheetEmpty: return QStringLiteral("The sheet to print is empty.");
    case K::PrinterGone: return QStringLiteral("The printer %1 is no longer there: nothing was printed").arg(queue);
    case K::ServerUnreachable:
        return QStringLiteral("Cannot send the job to the printer %1: the print server cannot be reached (%2)")
            .arg(queue, Error.Text);
    case K::PrinterRejecting:
        return QStringLiteral("The printer %1 does not accept jobs%2: nothing was sent").arg(queue, InBrackets(Error.Text));
    case K::PrinterStopped:
        return QStringLiteral("The printer %1 is stopped%2: nothing was sent; resume the printer and print again")
            .arg(queue, InBrackets(Error.Text));
    case K::PrinterUnreachable: return QStringLiteral("Cannot reach the printer %1: %2").arg(queue, Error.Text);
    case K::PrinterSilent: return QStringLiteral("The printer %1 does not describe itself: %2").arg(queue, Error.Text);
    // The cause's message stands alone when there is one; otherwise the text does.
    case K::OptionRefused: return Error.Cause ? CauseOf(Error) : Error.Text;
    case K::JobRefused: return QStringLiteral("The printer %1 did not accept the job: %2").arg(queue, Error.Text);
    case K::DocumentNotTaken:
        return QStringLiteral("The printer %1 did not take the document: %2").arg(queue, Error.Text);
    case K::DocumentRefused:
        return QStringLiteral("The printer %1 did not accept the document: %2").arg(queue, Error.Text);
    case K::DocumentNotSent:
        return QStringLiteral("The document could not be sent to the printer %1: %2").arg(queue, Error.Text);
    case K::DocumentUnreadable: return QStringLiteral("Cannot read the print document: %1").arg(Error.Text);
    case K::JobCancelled:
        // File and Number together name the job: a File of lab and a Number of 42 give the job
        // lab-42.
        return QStringLiteral("The job %1-%2 was cancelled before it was printed")
            .arg(Error.File, QString::number(Error.Number));
    case K::JobNotPrinted:
        return QStringLiteral("The printer %1 did not print the job %2-%3: %4")
            .arg(queue, Error.File, QString::number(Error.Number),
                 Error.Text.isEmpty() ? QStringLiteral("the print system gave up on it") : Error.Text);
    case K::JobWaits:
        return QStringLiteral("The job %1-%2 waits in the queue: %3")
            .arg(Error.File, QString::number(Error.Number),
                 Error.Text.isEmpty() ? QStringLiteral("the printer has stopped") : Error.Text);
    case K::Picture:
        return QStringLiteral("Cannot load the picture %1: %2")
            .arg(Quoted(Error.File), Error.Load.Failed() ? LoadErrorForUser(LoadErrorText(Error.Load)) : Error.Text);
    case K::Words: return Error.Text;
    }
    // Reached only for a Kind the switch does not name; its Text then stands as the message.
    return Error.Text;
}
