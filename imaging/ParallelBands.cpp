#include "imaging/ParallelBands.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <system_error>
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
    std::mutex lock;
    std::exception_ptr thrown;
    auto run = [&] {
        for (int i = next++; i < Count; i = next++) {
            try {
                Work(i);
            } catch (...) {
                // An exception must not leave a thread (that ends the program): the first one
                // is kept for the caller and the others stop taking work.
                std::lock_guard<std::mutex> held(lock);
                if (!thrown)
                    thrown = std::current_exception();
                next = Count;
                return;
            }
        }
    };
    const unsigned helpers = std::min<unsigned>(WorkerCount(), unsigned(Count)) - 1;
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    for (unsigned t = 0; t < helpers; ++t) {
        try {
            threads.emplace_back(run);
        } catch (const std::system_error &) {
            break; // no more threads to be had: the ones running (or this one alone) do the work
        }
    }
    run();
    for (std::thread &t : threads)
        t.join();
    if (thrown)
        std::rethrow_exception(thrown);
}
