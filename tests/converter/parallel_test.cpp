#include "converter/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>

namespace marrowfen::converter {
namespace {

TEST(ParallelRows, AWorkersFailureReachesTheCaller) {
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one core: no worker threads";
    // Rows past the first range run on worker threads; an exception there used
    // to end the process.
    std::atomic<int> done{0};
    EXPECT_THROW(parallelRows(
                     1000,
                     [&](int begin, int end) {
                         if (begin > 0) throw std::bad_alloc();
                         done += end - begin;
                     },
                     1 << 20),
                 std::bad_alloc);
    EXPECT_GT(done.load(), 0);  // the caller's own range still ran to its end
}

}  // namespace
}  // namespace marrowfen::converter
