#pragma once

#include "imaging/SheetEncoder.h"
#include "imaging/SheetWriters.h"

#include <memory>
#include <vector>

// Every sheet in one file (PDF, TIFF) encoded by Encoder. The file is written unnamed in the
// target's folder and put in place only when the job completes: a cancelled or failed save
// leaves no file and keeps an existing one.
class TOneFileSheetWriter : public TSheetFileWriter
{
public:
    TOneFileSheetWriter(const QString &FileName, std::unique_ptr<TSheetEncoder> Encoder);
    ~TOneFileSheetWriter() override;

    bool Open(const TSheetJobInfo &Info) override;
    bool BeginPage(const TSheetPage &Page) override;
    bool PageBand(const QImage &Rows) override;
    bool EndPage() override;
    bool RepeatPage(bool Final) override;
    bool Finish(TJobEnd End) override;

private:
    // False with the error set from the encoder's failure; the file is abandoned.
    bool EncodeFailed();

    std::unique_ptr<TSheetEncoder> FEncoder;
    std::unique_ptr<TOutputFile> FFile;
};

// One file per sheet (PNG, JPEG), named by SheetFileName, each encoded by Encoder. Each sheet
// is written to an unnamed file in its folder, and the files take their names only at the end:
// all of them when the job completes, those complete before the cancel when it is cancelled,
// none when it fails. A repeated sheet copies the bytes of the file before it.
class TFilePerSheetWriter : public TSheetFileWriter
{
public:
    TFilePerSheetWriter(const QString &FileName, std::unique_ptr<TSheetEncoder> Encoder);
    ~TFilePerSheetWriter() override;

    bool Open(const TSheetJobInfo &Info) override;
    bool BeginPage(const TSheetPage &Page) override;
    bool PageBand(const QImage &Rows) override;
    bool EndPage() override;
    bool RepeatPage(bool Final) override;
    bool Finish(TJobEnd End) override;

private:
    // False with the error set from the encoder's failure; the sheet's file is abandoned.
    bool EncodeFailed();
    // The file of the next sheet, open; false with the error set.
    bool OpenSheetFile();
    bool CopyPrevious(TOutputFile &File);
    // Puts every finished sheet file in place, in sheet order.
    bool PlaceAll();

    std::unique_ptr<TSheetEncoder> FEncoder;
    std::vector<std::unique_ptr<TOutputFile>> FFiles; // finished sheets, not yet in place
    std::unique_ptr<TOutputFile> FCurrent;            // the sheet in progress
};
