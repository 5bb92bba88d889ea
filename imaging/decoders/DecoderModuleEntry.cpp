// The decoder module's table: the routines of the kinds it decodes, for the program's registry.
#include "imaging/decoders/DecoderModule.h"

#include "imaging/decoders/FamilyDecoders.h"

#include "DecoderModuleStamp.h"

extern "C" __attribute__((visibility("default"))) const TDecoderModule *OrvoPictureDecoderModule()
{
    static const TDecoderModule table = {
        DecoderModuleVersion, ORVO_DECODER_MODULE_STAMP, OpenHeif,  OpenCameraRaw, ReadDicomInfo,
        DecodeDicom,          ReadWmfInfo,               DecodeWmf, ReadEmfInfo,   DecodeEmf,
    };
    return &table;
}
