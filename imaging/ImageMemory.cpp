#include "imaging/ImageMemory.h"

#include <malloc.h>

void KeepFreedImageMemory()
{
    // 32 MB is the most the library takes for blocks from its heaps; larger ones are mapped.
    ::mallopt(M_MMAP_THRESHOLD, 32 << 20);
    ::mallopt(M_TRIM_THRESHOLD, 128 << 20);
}
