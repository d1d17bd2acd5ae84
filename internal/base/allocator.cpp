#include "base/allocator.hpp"

#if defined(__GLIBC__)
#include <malloc.h>
#endif

namespace marrowfen {

void returnLargeBuffersToSystem() {
#if defined(__GLIBC__)
    // A fixed threshold also turns off glibc's raising of it.
    ::mallopt(M_MMAP_THRESHOLD, static_cast<int>(kOwnPagesFrom));
#endif
}

}  // namespace marrowfen
