#pragma once
// Writing a whole buffer to a descriptor: write(2) may take less than it is
// given, and a signal may interrupt it before it takes anything.

#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace marrowfen {

// False with errno set when a write fails.
inline bool writeAll(int fd, const void* data, std::size_t size) {
    const auto* at = static_cast<const std::uint8_t*>(data);
    while (size > 0) {
        const ssize_t n = ::write(fd, at, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        at += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

inline bool writeAll(int fd, std::string_view text) { return writeAll(fd, text.data(), text.size()); }

}  // namespace marrowfen
