// Large buffers go back to the system when freed, however the heap is cut up.

#include "base/allocator.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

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

// Keeps the compiler from dropping writes to memory that is only freed.
void touched(void* p) { asm volatile("" : : "r"(p) : "memory"); }

// In a child, so the allocator starts fresh: a burst of picture-sized buffers,
// each followed by a smaller block that lives on (as a call's records and codec
// state do), all freed again. Exits 0 when less than a tenth of the burst stays
// resident afterwards.
int burstLeavesLittleResident() {
    returnLargeBuffersToSystem();
    constexpr int kBuffers = 32;
    constexpr std::size_t kSize = 7u << 20;
    // A large block freed first, as a first preview's would be.
    void* first = std::malloc(16u << 20);
    std::memset(first, 1, 16u << 20);
    touched(first);
    std::free(first);
    const long before = residentBytes();
    void* buffers[kBuffers];
    void* keep[kBuffers];
    for (int i = 0; i < kBuffers; ++i) {
        buffers[i] = std::malloc(kSize);
        if (buffers[i] == nullptr) return 2;
        std::memset(buffers[i], 1, kSize);
        touched(buffers[i]);
        keep[i] = std::malloc(256u << 10);  // below the threshold: from the heap
        touched(keep[i]);
    }
    for (void* b : buffers) std::free(b);
    const long after = residentBytes();
    for (void* k : keep) std::free(k);
    return after - before < static_cast<long>(kBuffers * kSize / 10) ? 0 : 1;
}

TEST(Allocator, PictureSizedBuffersGoBackToTheSystemWhenFreed) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizer brings an allocator of its own";
#endif
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) ::_exit(burstLeavesLittleResident());
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the freed buffers stayed resident";
}

TEST(Allocator, RestartsForHugePagesOnlyWhereTheyMustBeAskedForAndNobodyChoseYet) {
    struct Case {
        const char* present;
        const char* modes;
        std::optional<std::string> wanted;
    };
    const Case cases[] = {
        {nullptr, "always [madvise] never\n", "glibc.malloc.hugetlb=1"},
        {"", "always [madvise] never\n", "glibc.malloc.hugetlb=1"},
        // The user's own tunables are kept, in their order.
        {"glibc.malloc.arena_max=2", "always [madvise] never\n",
         "glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1"},
        // Chosen already, by the user or by the restart itself: no second one.
        {"glibc.malloc.hugetlb=0", "always [madvise] never\n", std::nullopt},
        {"glibc.malloc.arena_max=2:glibc.malloc.hugetlb=1", "always [madvise] never",
         std::nullopt},
        // Huge pages given to every large mapping, or to none: nothing to gain.
        {nullptr, "[always] madvise never\n", std::nullopt},
        {nullptr, "always madvise [never]\n", std::nullopt},
        // A kernel without the file, or with a text of another shape.
        {nullptr, "", std::nullopt},
        {nullptr, "madvise", std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(tunablesForHugePages(c.present, c.modes), c.wanted)
            << (c.present ? c.present : "(unset)") << " / " << c.modes;
}

}  // namespace
}  // namespace marrowfen
