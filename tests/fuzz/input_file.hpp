#pragma once
// The engine reads images from files, so a file-level target writes each input to
// a file of its own on a memory file system and hands over the path: the code
// under test is the code that runs, reading included.

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace marrowfen::fuzz {

class InputFile {
  public:
    // `name` is the file's name inside a fresh private folder, extension included.
    explicit InputFile(const std::string& name) {
        const char* base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : std::getenv("TMPDIR");
        std::string dir = std::string(base ? base : "/tmp") + "/marrowfen-fuzz-XXXXXX";
        if (!::mkdtemp(dir.data())) {
            std::perror("mkdtemp");
            std::abort();
        }
        dir_ = dir;
        path_ = dir + "/" + name;
    }
    ~InputFile() {
        ::unlink(path_.c_str());
        ::rmdir(dir_.c_str());
    }
    InputFile(const InputFile&) = delete;
    InputFile& operator=(const InputFile&) = delete;

    // Replaces the file's content; the path stays the same.
    const std::string& write(const std::uint8_t* data, std::size_t size) {
        const int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        if (fd < 0) {
            std::perror(path_.c_str());
            std::abort();
        }
        while (size > 0) {
            const ssize_t n = ::write(fd, data, size);
            if (n <= 0) {
                std::perror(path_.c_str());
                std::abort();
            }
            data += n;
            size -= static_cast<std::size_t>(n);
        }
        ::close(fd);
        return path_;
    }

  private:
    std::string dir_;
    std::string path_;
};

}  // namespace marrowfen::fuzz
