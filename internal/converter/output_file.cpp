#include "output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "base/paths.hpp"

namespace marrowfen::converter {

namespace {

constexpr std::string_view kMarker = ".marrowfen-";
constexpr std::string_view kTempEnd = ".tmp";
constexpr std::size_t kRandomLength = 6;
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// Read at load time: temporaries last changed before it cannot belong to a write
// of this process.
const std::chrono::system_clock::time_point kProcessStart = std::chrono::system_clock::now();

// What this process is writing right now, so a folder's clean-up never takes a
// file from under another thread (file times are coarser than the clock).
// Folders already cleaned, as they were named.
struct Registry {
    std::mutex mutex;
    std::set<std::string> writing;
    std::set<std::string> cleaned;
};

Registry& registry() {
    static Registry r;
    return r;
}

std::string randomSuffix() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string s(kRandomLength, '0');
    for (char& c : s) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
    return s;
}

// Cuts a file name to at most `limit` bytes without splitting a UTF-8 sequence.
std::string shorten(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) return name;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) --end;
    return name.substr(0, end);
}

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// A temporary file being written; removed unless it was renamed into place.
class TempFile {
  public:
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) {
            if (!renamed_) ::unlink(path_.c_str());
            std::lock_guard lock(registry().mutex);
            registry().writing.erase(path_);
        }
    }

    // Creates "<folder>/.<name>.marrowfen-XXXXXX.tmp"; 0 or the errno.
    int create(const std::string& folder, const std::string& name) {
        const std::string stem = folder + "/." +
                                 shorten(name, NAME_MAX - 1 - kMarker.size() - kRandomLength -
                                                   kTempEnd.size()) +
                                 std::string(kMarker);
        for (int attempt = 0; attempt < 100; ++attempt) {
            std::string candidate = stem + randomSuffix() + std::string(kTempEnd);
            {
                std::lock_guard lock(registry().mutex);
                if (!registry().writing.insert(candidate).second) continue;
            }
            fd_ = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                         0666);
            if (fd_ >= 0) {
                path_ = std::move(candidate);
                return 0;
            }
            const int err = errno;
            {
                std::lock_guard lock(registry().mutex);
                registry().writing.erase(candidate);
            }
            if (err != EEXIST) return err;
        }
        return EEXIST;
    }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Closes the descriptor; 0 or the errno.
    int close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

    void markRenamed() { renamed_ = true; }

  private:
    std::string path_;
    int fd_ = -1;
    bool renamed_ = false;
};

void cleanOnce(const std::string& folder) {
    {
        std::lock_guard lock(registry().mutex);
        if (!registry().cleaned.insert(folder).second) return;
    }
    removeStaleTemporaries(folder);
}

}  // namespace

bool isTemporaryName(std::string_view name) {
    // "." + at least one byte of the output's name + marker + random + ".tmp"
    const std::size_t tail = kMarker.size() + kRandomLength + kTempEnd.size();
    if (name.size() < 2 + tail || name.front() != '.' || !name.ends_with(kTempEnd)) return false;
    const std::string_view end = name.substr(name.size() - tail);
    if (!end.starts_with(kMarker)) return false;
    for (char c : end.substr(kMarker.size(), kRandomLength)) {
        if (std::string_view(kAlphabet).find(c) == std::string_view::npos) return false;
    }
    return true;
}

void removeStaleTemporaries(const std::string& dir) {
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
    if (!handle) return;
    const int dirFd = ::dirfd(handle.get());
    const uid_t me = ::geteuid();
    while (dirent* entry = ::readdir(handle.get())) {
        const std::string_view name = entry->d_name;
        if (!isTemporaryName(name)) continue;
        struct stat st {};
        if (::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
        if (!S_ISREG(st.st_mode) || st.st_uid != me) continue;
        const auto changed = std::chrono::system_clock::time_point(
            std::chrono::duration_cast<std::chrono::system_clock::duration>(
                std::chrono::seconds(st.st_mtim.tv_sec) +
                std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
        if (changed >= kProcessStart) continue;
        std::lock_guard lock(registry().mutex);
        if (registry().writing.contains((dir == "/" ? "" : dir) + "/" + std::string(name)))
            continue;
        ::unlinkat(dirFd, entry->d_name, 0);
    }
}

Expected<void> writeOutputFile(const std::string& path, std::span<const std::uint8_t> bytes) {
    struct stat st {};
    bool replacing = false;
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return fail(systemError("open", path, EISDIR));
        if (S_ISREG(st.st_mode)) {
            // A file we may not write stays as it is, as opening it for writing would fail.
            if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0)
                return fail(systemError("open", path, errno));
            replacing = true;
        }
    }

    const auto slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty()) return fail(systemError("open", path, EISDIR));
    cleanOnce(folder);

    TempFile tmp;
    if (const int err = tmp.create(folder == "/" ? "" : folder, name); err != 0)
        return fail(systemError("open", path, err));
    if (!writeAll(tmp.fd(), bytes.data(), bytes.size()))
        return fail(systemError("write", path, errno));
    if (replacing) {
        // The replacement keeps the old file's permissions, and reaches the disk
        // before the rename so a crash cannot swap a good file for an empty one.
        ::fchmod(tmp.fd(), st.st_mode & 07777);
        if (::fdatasync(tmp.fd()) != 0) return fail(systemError("write", path, errno));
    }
    if (const int err = tmp.close(); err != 0) return fail(systemError("write", path, err));
    // rename() replaces the directory entry itself, never what a link there names.
    if (::rename(tmp.path().c_str(), path.c_str()) != 0)
        return fail(systemError("rename", path, errno));
    tmp.markRenamed();
    return {};
}

}  // namespace marrowfen::converter
