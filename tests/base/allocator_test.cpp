// A conversion's pictures come and go by the tens of megabytes. Their memory
// must come in huge pages, where the system has them, and go back to the system
// soon after the work stops, however the heap is cut up.

#include "base/allocator.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#if defined(MARROWFEN_JEMALLOC)
#include <jemalloc/jemalloc.h>
#endif

namespace marrowfen {
namespace {

long residentBytes() {
    long pages = 0, resident = 0;
    if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(f);
    }
    return resident * ::sysconf(_SC_PAGESIZE);
}

long minorFaults() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Keeps the compiler from dropping writes to memory that is only freed.
void touched(void* p) { asm volatile("" : : "r"(p) : "memory"); }

void* filled(std::size_t size) {
    void* p = std::malloc(size);
    if (p != nullptr) std::memset(p, 1, size);
    touched(p);
    return p;
}

TEST(Allocator, PictureSizedBuffersGoBackToTheSystemSoonAfterTheyAreFreed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer brings an allocator of its own";
#endif
    configureAllocator();
    // A large block freed first, as a first preview's would be.
    std::free(filled(16u << 20));
    // A burst of pictures, each followed by a smaller block that lives on (as a
    // call's records and codec state do): small pictures, and ones over the 8 MiB
    // that jemalloc would otherwise keep apart.
    const struct {
        int count;
        std::size_t size;
    } bursts[] = {{64, 7u << 20}, {16, 24u << 20}};
    for (const auto& burst : bursts) {
        SCOPED_TRACE(std::to_string(burst.size >> 20) + " MiB");
        const long before = residentBytes();
        std::vector<void*> buffers, keep;
        for (int i = 0; i < burst.count; ++i) {
            buffers.push_back(filled(burst.size));
            ASSERT_NE(buffers.back(), nullptr);
            keep.push_back(filled(256u << 10));
        }
        for (void* b : buffers) std::free(b);
        // Given back within about a second; ten allow for a loaded machine.
        const long limit = before + static_cast<long>(burst.count * burst.size / 10);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (residentBytes() >= limit && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        EXPECT_LT(residentBytes(), limit) << "the freed buffers stayed resident";
        for (void* k : keep) std::free(k);
    }
}

TEST(Allocator, PicturesComeInHugePages) {
#if !defined(MARROWFEN_JEMALLOC)
    GTEST_SKIP() << "built without jemalloc";
#else
    std::string modes;
    if (std::FILE* f = std::fopen("/sys/kernel/mm/transparent_hugepage/enabled", "r")) {
        char line[128] = {};
        if (std::fgets(line, sizeof line, f)) modes = line;
        std::fclose(f);
    }
    if (modes.find("[never]") != std::string::npos || modes.empty())
        GTEST_SKIP() << "this system gives no huge pages";
    configureAllocator();
    // The settings in allocator.cpp reached the allocator.
    const char* thp = nullptr;
    std::size_t size = sizeof thp;
    ASSERT_EQ(mallctl("opt.thp", &thp, &size, nullptr, 0), 0);
    EXPECT_STREQ(thp, "always");

    // A 24 MP picture in pages of 4 KiB would fault 23,000 times.
    constexpr std::size_t kPicture = std::size_t{6000} * 4000 * 4;
    const long faults = minorFaults();
    void* picture = filled(kPicture);
    ASSERT_NE(picture, nullptr);
    EXPECT_LT(minorFaults() - faults, 1000);
    std::free(picture);
#endif
}

}  // namespace
}  // namespace marrowfen
