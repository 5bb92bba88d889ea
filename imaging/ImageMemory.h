#pragma once

// Image work allocates and frees blocks of a few hundred kilobytes to a few megabytes many times
// a second: bands of rows, compressed blocks, the compressors' and decoders' state. The C library
// would give each such block fresh pages from the system and hand them back when it is freed, so
// the kernel faults in and clears the same amount of memory again for every band (a 44 x 60 in
// poster saved as PNG took 165,000 page faults and a sixth of its CPU time for it). This keeps
// freed blocks of up to 32 MB, and up to 128 MB of free memory, for the next ones instead.
// Called first thing in main, before any thread starts; the peak memory stays about the same.
void KeepFreedImageMemory();
