#include "converter/parallel.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <new>
#include <thread>

namespace marrowfen::converter {
namespace {

TEST(ParallelRows, AWorkersFailureReachesTheCaller) {
    // Rows past the first range run on worker threads; an exception there used
    // to end the process.
    EXPECT_THROW(parallelRows(
                     1000,
                     [&](int begin, int end) {
                         if (begin > 0) throw std::bad_alloc();
                     },
                     1 << 20),
                 std::bad_alloc);
}

}  // namespace
}  // namespace marrowfen::converter
