#include "parallel.hpp"

#include <algorithm>
#include <exception>
#include <mutex>
#include <utility>
#include <thread>
#include <vector>

namespace marrowfen::converter {

void parallelRows(int rows, const std::function<void(int, int)>& fn, long long workPerRow) {
    if (rows <= 0) return;
    static const int cores = std::max(1u, std::thread::hardware_concurrency());
    // Below about a quarter of a million units of work, starting threads costs more
    // than it saves.
    const long long total = static_cast<long long>(rows) * std::max(1LL, workPerRow);
    int workers = static_cast<int>(std::min<long long>({cores, rows, total / (1 << 18) + 1}));
    if (workers <= 1) {
        fn(0, rows);
        return;
    }
    // A worker's exception (out of memory for its scratch rows) is carried to the
    // caller, never left to end the process; a thread that cannot be started
    // leaves its rows to the calling thread.
    std::mutex failureMutex;
    std::exception_ptr failure;
    auto run = [&](int begin, int end) {
        try {
            fn(begin, end);
        } catch (...) {
            std::lock_guard lock(failureMutex);
            if (!failure) failure = std::current_exception();
        }
    };
    const int chunk = (rows + workers - 1) / workers;
    std::vector<std::pair<int, int>> leftOver;
    {
        std::vector<std::jthread> threads;
        try {
            threads.reserve(workers - 1);
        } catch (...) {
        }
        for (int w = 1; w < workers; ++w) {
            int begin = w * chunk, end = std::min(rows, begin + chunk);
            if (begin >= end) continue;
            try {
                threads.emplace_back(run, begin, end);
            } catch (...) {
                leftOver.emplace_back(begin, end);
            }
        }
        run(0, std::min(rows, chunk));
        for (auto [begin, end] : leftOver) run(begin, end);
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace marrowfen::converter
