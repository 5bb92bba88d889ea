#pragma once

#include "imaging/SheetEncoder.h"

#include <memory>

class TCheckedWriteDevice;
class TJpegSheetEncoder;
class TPngSheetEncoder;

// Base of the formats of one picture per file (PNG, JPEG): each file holds one sheet, so a
// repeated sheet is never asked of them (their placement copies the file before). Every failure
// is a write failure of the file, with the system's reason first: the encoder only knows that
// its output stopped.
class TOnePictureEncoder : public TSheetEncoder
{
public:
    ~TOnePictureEncoder() override;

    bool BeginFile(TOutputFile &File, const TSheetJobInfo &Info) override;
    bool BeginPage(const TSheetPage &Page) override;
    bool PageBand(const QImage &Rows) override;
    bool EndPage() override;
    bool RepeatPage(bool Final) override;
    bool EndFile() override;
    void DropFile() override;

protected:
    virtual bool BeginPicture(QIODevice &Device, const TSheetPage &Page, TJobError *Error) = 0;
    virtual bool AddRows(const QImage &Rows) = 0;
    virtual bool FinishPicture() = 0;
    virtual void Drop() = 0;

    TSheetJobInfo FInfo;

private:
    bool Failed();
    bool NotOpen();

    TOutputFile *FFile = nullptr;
    std::unique_ptr<TCheckedWriteDevice> FDevice;
    TJobError FError; // what the encoder knows of what stopped it
};

// PNG: 8-bit RGB (RGBA for a sheet with transparency), the resolution and the picture's profile.
class TPngFileEncoder : public TOnePictureEncoder
{
public:
    TPngFileEncoder();
    ~TPngFileEncoder() override;

protected:
    bool BeginPicture(QIODevice &Device, const TSheetPage &Page, TJobError *Error) override;
    bool AddRows(const QImage &Rows) override;
    bool FinishPicture() override;
    void Drop() override;

private:
    std::unique_ptr<TPngSheetEncoder> FPng;
};

// JPEG at a quality of 1-100 (100, 90, 80 or 65 from the save menu), with the resolution and the
// picture's profile.
class TJpegFileEncoder : public TOnePictureEncoder
{
public:
    explicit TJpegFileEncoder(int Quality);
    ~TJpegFileEncoder() override;

    bool CheckJob(const TSheetJobInfo &Info) override;

protected:
    bool BeginPicture(QIODevice &Device, const TSheetPage &Page, TJobError *Error) override;
    bool AddRows(const QImage &Rows) override;
    bool FinishPicture() override;
    void Drop() override;

private:
    int FQuality;
    std::unique_ptr<TJpegSheetEncoder> FJpeg;
};
