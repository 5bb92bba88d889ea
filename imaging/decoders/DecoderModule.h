#pragma once

#include "imaging/decoders/PictureDecoders.h"

#include <memory>

// The kinds whose libraries are large (HEIF and AVIF with their codecs, camera raw, DICOM,
// Windows metafiles) are decoded by a module of their own, orvoprint-decoders.so, which the
// program loads the first time such a picture is opened: a JPEG job never maps those libraries
// nor runs their start-up code. The registry (PictureDecoders.cpp) knows these kinds by their
// names, extensions and magic bytes without the module; only an open goes to it.
//
// The module's code calls the program's own decode helpers (the failure texts, the context's
// memory budget, the decode running on the thread): the executables export those symbols
// (DecoderModuleImports.list), so there is one copy of them and of their state.

// The decode routines of the module, one table.
struct TDecoderModule
{
    // Both sides are built from one tree: a module of another build is refused. Version guards
    // the place of Stamp; Stamp names the shared headers' contents (ORVO_DECODER_MODULE_STAMP).
    int Version;
    const char *Stamp;
    std::unique_ptr<TOpenedPicture> (*OpenHeif)(const uchar *Data, qint64 Size);
    std::unique_ptr<TOpenedPicture> (*OpenCameraRaw)(const uchar *Data, qint64 Size);
    TPictureInfo (*ReadDicomInfo)(const uchar *Data, qint64 Size);
    TDecodedPicture (*DecodeDicom)(const uchar *Data, qint64 Size, TDecodeContext &Context);
    TPictureInfo (*ReadWmfInfo)(const uchar *Data, qint64 Size, double ScreenDpi);
    TDecodedPicture (*DecodeWmf)(const uchar *Data, qint64 Size, const TDecodeWish &Wish);
    TPictureInfo (*ReadEmfInfo)(const uchar *Data, qint64 Size, double ScreenDpi);
    TDecodedPicture (*DecodeEmf)(const uchar *Data, qint64 Size, const TDecodeWish &Wish);
};

// The table's first field: 1 was a table without a stamp.
constexpr int DecoderModuleVersion = 2;

// The module's one exported function.
#define ORVO_DECODER_MODULE_ENTRY "OrvoPictureDecoderModule"
extern "C" const TDecoderModule *OrvoPictureDecoderModule();

// The module's file name, and where the program looks for it: beside the executable (the build
// folder), then in the installed library folder "../lib/orvoprint/" from it.
#define ORVO_DECODER_MODULE_FILE "orvoprint-decoders.so"

// The module's table, loaded by the first call (from any thread); null when the module is
// missing or cannot be loaded. A load that failed is tried again by a later call.
const TDecoderModule *DecoderModule();
// What opening a picture of Kind gives when the module could not be loaded: an unsupported
// kind, or no memory when that stopped the load; the detail names the files tried and the
// loader's words.
TPictureInfo DecoderModuleMissing(const QString &Kind);
