#pragma once

#include <functional>

// The number of threads worth running image work on: the machine's cores, 1 to 8.
unsigned WorkerCount();

// Runs Work(0) ... Work(Count - 1) on WorkerCount() threads, the calling thread one of them;
// each index runs once, in no set order. Returns when all have run. When Work throws (it may
// allocate), no further index is started, the threads are waited for and the first exception is
// thrown again on the calling thread, so the job sees it as if it had run the work itself.
void ForEachBand(int Count, const std::function<void(int Index)> &Work);
