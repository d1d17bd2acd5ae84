#include "base/allocator.hpp"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace marrowfen {

namespace {

constexpr std::string_view kHugePagesTunable = "glibc.malloc.hugetlb";

// The mode in brackets, as in "always [madvise] never".
std::string_view chosenMode(std::string_view modes) {
    const auto open = modes.find('[');
    const auto close = modes.find(']', open);
    if (open == std::string_view::npos || close == std::string_view::npos) return {};
    return modes.substr(open + 1, close - open - 1);
}

}  // namespace

void returnLargeBuffersToSystem() {
#if defined(__GLIBC__)
    // A fixed threshold also turns off glibc's raising of it.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnPagesFrom));
#endif
}

std::optional<std::string> tunablesForHugePages(const char* present, std::string_view thpModes) {
    if (chosenMode(thpModes) != "madvise") return std::nullopt;
    const std::string_view before = present ? present : "";
    // A choice of the user's own, either way, stands; and it stops a second restart.
    if (before.find(kHugePagesTunable) != std::string_view::npos) return std::nullopt;
    std::string tunables(before);
    if (!tunables.empty()) tunables += ':';
    tunables += kHugePagesTunable;
    tunables += "=1";
    return tunables;
}

void useHugePagesForLargeBuffers(char** argv) {
#if defined(__GLIBC__) && !defined(__SANITIZE_ADDRESS__)
    std::ifstream file("/sys/kernel/mm/transparent_hugepage/enabled");
    const std::string modes{std::istreambuf_iterator<char>(file), {}};
    const char* present = std::getenv("GLIBC_TUNABLES");
    const auto tunables = tunablesForHugePages(present, modes);
    if (!tunables || argv == nullptr || argv[0] == nullptr) return;
    const std::optional<std::string> before =
        present ? std::optional<std::string>(present) : std::nullopt;
    if (::setenv("GLIBC_TUNABLES", tunables->c_str(), 1) != 0) return;
    ::execv("/proc/self/exe", argv);
    // Without the restart the program runs as it is, only with smaller pages, and
    // what it starts sees the environment it was given.
    if (before)
        ::setenv("GLIBC_TUNABLES", before->c_str(), 1);
    else
        ::unsetenv("GLIBC_TUNABLES");
#else
    (void)argv;
#endif
}

}  // namespace marrowfen
