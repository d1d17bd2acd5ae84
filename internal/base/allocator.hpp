#pragma once
// How the process's memory allocator treats large buffers.

#include <cstddef>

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

}  // namespace marrowfen
