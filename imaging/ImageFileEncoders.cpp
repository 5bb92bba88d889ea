/*
 * Writes one PNG or JPEG picture per file through the sheet encoder interface. TOnePictureEncoder
 * keeps the output file given to BeginFile. For each page it wraps the file's device in a checked
 * device, starts a picture through the subclass's BeginPicture, feeds it bands through AddRows and
 * finishes it at EndPage. The PNG and JPEG subclasses only create and drive their own sheet
 * encoder. A failing step drops the encoder and the checked device and reports a write failure.
 */
#include "imaging/ImageFileEncoders.h"

#include "imaging/CheckedWriteDevice.h"
#include "imaging/JpegSheetEncoder.h"
#include "imaging/OutputFile.h"
#include "imaging/PngSheetEncoder.h"

TOnePictureEncoder::~TOnePictureEncoder() = default;

bool TOnePictureEncoder::BeginFile(TOutputFile &File, const TSheetJobInfo &Info)
{
    FFile = &File;
    FInfo = Info;
    return true;
}

bool TOnePictureEncoder::Failed()
{
    // The system's reason first: the encoder only knows that its output stopped.
    TOutputDevice &out = FFile->Device();
    // The checked device's reason wins, then the file device's errno, then whatever the encoder
    // put in FError.
    const TJobError reason = FDevice && FDevice->Failed() ? FDevice->Reason()
                             : out.Failed()                ? TJobError::OfSystem(out.FailedErrno())
                                                           : FError;
    Drop();
    FDevice.reset();
    return Fail(TEncoderFailure::Write, reason);
}

bool TOnePictureEncoder::NotOpen()
{
    return Fail(TEncoderFailure::Refused, TJobErrorKind::SheetFileNotOpen);
}

bool TOnePictureEncoder::BeginPage(const TSheetPage &Page)
{
    if (!FFile)
        return NotOpen();
    // A picture left over from an unfinished page is dropped before the next one starts.
    Drop();
    FDevice = std::make_unique<TCheckedWriteDevice>(&FFile->Device());
    FError = TJobError();
    // FError is cleared first, so a failure reports only what this page's encoder said.
    return BeginPicture(*FDevice, Page, &FError) || Failed();
}

bool TOnePictureEncoder::PageBand(const QImage &Rows)
{
    if (!FFile)
        return NotOpen();
    return AddRows(Rows) || Failed();
}

bool TOnePictureEncoder::EndPage()
{
    if (!FFile)
        return NotOpen();
    // The flush after the encoder finishes brings out write errors the file's device still holds
    // back.
    if (!FinishPicture() || !FFile->Device().Flush())
        return Failed();
    Drop();
    FDevice.reset();
    return true;
}

bool TOnePictureEncoder::RepeatPage(bool)
{
    // Repeated sheets are refused here, since these formats put one picture in each file.
    return Fail(TEncoderFailure::Refused, TJobErrorKind::NoSheet);
}

bool TOnePictureEncoder::EndFile()
{
    return true; // the picture ended with its page
}

void TOnePictureEncoder::DropFile()
{
    Drop();
    FDevice.reset();
    FFile = nullptr;
}

TPngFileEncoder::TPngFileEncoder() = default;
TPngFileEncoder::~TPngFileEncoder() = default;

bool TPngFileEncoder::BeginPicture(QIODevice &Device, const TSheetPage &Page, TJobError *Error)
{
    FPng = std::make_unique<TPngSheetEncoder>();
    // Transparency is kept only for a page that is not opaque.
    return FPng->Begin(Device, Page.Width, Page.Height, !Page.Opaque, FInfo.Dpi, FInfo.Profile, Error);
}

bool TPngFileEncoder::AddRows(const QImage &Rows)
{
    return FPng && FPng->AddRows(Rows);
}

bool TPngFileEncoder::FinishPicture()
{
    return FPng && FPng->Finish();
}

void TPngFileEncoder::Drop()
{
    FPng.reset();
}

TJpegFileEncoder::TJpegFileEncoder(int Quality) : FQuality(Quality) {}
TJpegFileEncoder::~TJpegFileEncoder() = default;

bool TJpegFileEncoder::CheckJob(const TSheetJobInfo &)
{
    // A quality outside 1-100 refuses the job, with the bad value kept in Number.
    if (FQuality < 1 || FQuality > 100)
    {
        TJobError refused = TJobError::Of(TJobErrorKind::InvalidJpegQuality);
        refused.Number = FQuality;
        return Fail(TEncoderFailure::Refused, refused);
    }
    return true;
}

bool TJpegFileEncoder::BeginPicture(QIODevice &Device, const TSheetPage &Page, TJobError *Error)
{
    FJpeg = std::make_unique<TJpegSheetEncoder>();
    // JPEG is given only the profile's ICC bytes.
    return FJpeg->Begin(Device, Page.Width, Page.Height, FQuality, FInfo.Dpi, FInfo.Profile.Icc(), Error);
}

bool TJpegFileEncoder::AddRows(const QImage &Rows)
{
    return FJpeg && FJpeg->AddRows(Rows);
}

bool TJpegFileEncoder::FinishPicture()
{
    return FJpeg && FJpeg->Finish();
}

void TJpegFileEncoder::Drop()
{
    FJpeg.reset();
}
