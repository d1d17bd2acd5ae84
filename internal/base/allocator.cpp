#include "base/allocator.hpp"

#if !defined(MARROWFEN_JEMALLOC) && defined(__GLIBC__)
#include <malloc.h>
#endif

#if defined(MARROWFEN_JEMALLOC)
// Read by jemalloc at the program's first allocation, before main; MALLOC_CONF
// in the environment still overrides it (MALLOC_CONF=thp:default times the
// programs without huge pages). Dirty pages are given back over a second, and
// at once rather than through a second, "muzzy", stage, so the memory a process
// shows drops soon after the work stops.
extern "C" {
const char* malloc_conf = "thp:always,background_thread:true,dirty_decay_ms:1000,muzzy_decay_ms:0";
}
#endif

namespace marrowfen {

void configureAllocator() {
#if defined(MARROWFEN_JEMALLOC)
    // Nothing to do at run time: calling this only keeps the settings above in
    // the program.
#elif defined(__GLIBC__)
    // By default glibc raises its threshold for memory of a block's own as large
    // blocks are freed, up to 32 MB, so after a burst of previews the pictures'
    // memory stayed in its heap, about a gigabyte of it, until the process ended.
    // A fixed threshold also turns that raising off.
    ::mallopt(M_MMAP_THRESHOLD, 1 << 20);
#endif
}

}  // namespace marrowfen
