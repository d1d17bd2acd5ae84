#pragma once
// How the process's memory allocator treats large buffers.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace marrowfen {

// Allocations of at least this many bytes get pages of their own from the
// system, which go back to it when freed.
inline constexpr std::size_t kOwnPagesFrom = std::size_t{1} << 20;

// Makes every buffer of kOwnPagesFrom bytes or more (pictures, encoded files)
// come from and go back to the system. By default glibc raises that threshold
// as large blocks are freed, up to 32 MB, so after a burst of previews the
// decoded pictures' memory stays in its heap, about a gigabyte of it, until the
// process ends. Called first thing in main, before any thread starts.
void returnLargeBuffersToSystem();

// Every picture a conversion decodes, resizes and encodes is fresh memory from
// the system, and with pages of 4 KiB a batch of photos spent a quarter of its
// CPU time on page faults. Where the system hands out huge pages only to memory
// that asks for them (transparent huge pages in "madvise" mode), glibc asks for
// its large blocks when its `glibc.malloc.hugetlb` tunable is 1; tunables are read
// only as a program starts, so the program starts itself again, once, with it
// set. Returns at once when there is nothing to gain (huge pages always or never
// given, or the tunable already chosen), and when the restart fails. Called
// first thing in main, before anything else has happened.
void useHugePagesForLargeBuffers(char** argv);

// The GLIBC_TUNABLES value for that restart, given the present value (null when
// unset) and the text of /sys/kernel/mm/transparent_hugepage/enabled; nothing
// when no restart is needed.
std::optional<std::string> tunablesForHugePages(const char* present, std::string_view thpModes);

}  // namespace marrowfen
