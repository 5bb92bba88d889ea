#include "imaging/ParallelBands.h"

#include <algorithm>
#include <atomic>
#include <thread>
#include <vector>

unsigned WorkerCount()
{
    return std::clamp(std::thread::hardware_concurrency(), 1u, 8u);
}

void ForEachBand(int Count, const std::function<void(int Index)> &Work)
{
    if (Count <= 0)
        return;
    std::atomic<int> next{0};
    auto run = [&] {
        for (int i = next++; i < Count; i = next++)
            Work(i);
    };
    const unsigned helpers = std::min<unsigned>(WorkerCount(), unsigned(Count)) - 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (unsigned t = 0; t < helpers; ++t)
        threads.emplace_back(run);
    run();
    for (std::thread &t : threads)
        t.join();
}
