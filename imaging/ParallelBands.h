#pragma once

#include <functional>

// The number of threads worth running image work on: the machine's cores, 1 to 8.
unsigned WorkerCount();

// Runs Work(0) ... Work(Count - 1) on WorkerCount() threads, the calling thread one of them;
// each index runs once, in no set order. Returns when all have run. Work must not throw.
void ForEachBand(int Count, const std::function<void(int Index)> &Work);
