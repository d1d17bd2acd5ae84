#pragma once
// Makes a folder without permissions unreadable for the superuser as well, so a
// test run as root meets what any other user would.

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace marrowfen::testing {

// Takes the superuser's power to read any file or folder from the calling thread
// for as long as the object lives. Capabilities belong to each thread: code that
// opens its folders on the thread that made this object is held to the
// permission bits.
class WithoutReadOverride {
public:
    WithoutReadOverride() {
        if (::geteuid() != 0) return;
        if (::syscall(SYS_capget, &header_, saved_) != 0) return;
        __user_cap_data_struct lowered[2] = {saved_[0], saved_[1]};
        const unsigned mask = (1u << CAP_DAC_OVERRIDE) | (1u << CAP_DAC_READ_SEARCH);
        lowered[0].effective &= ~mask;
        active_ = ::syscall(SYS_capset, &header_, lowered) == 0;
    }
    ~WithoutReadOverride() {
        if (active_) ::syscall(SYS_capset, &header_, saved_);
    }
    WithoutReadOverride(const WithoutReadOverride&) = delete;
    WithoutReadOverride& operator=(const WithoutReadOverride&) = delete;

    // Whether a folder without permissions is unreadable on this thread now.
    bool works() const { return ::geteuid() != 0 || active_; }

private:
    __user_cap_header_struct header_{_LINUX_CAPABILITY_VERSION_3, 0};
    __user_cap_data_struct saved_[2]{};
    bool active_ = false;
};

}  // namespace marrowfen::testing
