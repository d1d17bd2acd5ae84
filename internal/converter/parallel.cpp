#include "parallel.hpp"

#include <algorithm>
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
    std::vector<std::jthread> threads;
    threads.reserve(workers - 1);
    const int chunk = (rows + workers - 1) / workers;
    for (int w = 1; w < workers; ++w) {
        int begin = w * chunk, end = std::min(rows, begin + chunk);
        if (begin < end) threads.emplace_back([&fn, begin, end] { fn(begin, end); });
    }
    fn(0, std::min(rows, chunk));
}

}  // namespace marrowfen::converter
