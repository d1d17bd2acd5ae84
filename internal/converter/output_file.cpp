#include "output_file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <utility>

#include "base/paths.hpp"
#include "base/write_all.hpp"
#include "naming.hpp"

namespace marrowfen::converter {

namespace {

constexpr std::string_view kMarker = ".marrowfen-";
constexpr std::string_view kTempEnd = ".tmp";
constexpr std::size_t kRandomLength = 6;
constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";

// The names this process is writing right now, so no two threads pick one, and
// the folders already cleaned, as they were named.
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

// A temporary file being written; removed unless it was renamed into place.
//
// Its writer holds an exclusive lock on it from just after creating it until it
// is renamed or removed, through a second descriptor that outlives the writing
// one. The lock ends with the process however it ends, so a temporary whose lock
// can be taken has no writer left: that is how a clean-up tells a killed run's
// leftovers from another run's file in progress.
class TempFile {
  public:
    ~TempFile() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) {
            // Removed while still locked, so no clean-up can meet it half gone.
            if (!renamed_) ::unlink(path_.c_str());
            std::lock_guard lock(registry().mutex);
            registry().writing.erase(path_);
        }
        if (lockFd_ >= 0) ::close(lockFd_);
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
            const int err = open(candidate);
            if (err == 0) {
                path_ = std::move(candidate);
                return 0;
            }
            {
                std::lock_guard lock(registry().mutex);
                registry().writing.erase(candidate);
            }
            // EAGAIN: another process's clean-up took the new file before it was
            // locked; a fresh name is as good.
            if (err != EEXIST && err != EAGAIN) return err;
        }
        return EEXIST;
    }

    int fd() const { return fd_; }
    const std::string& path() const { return path_; }

    // Closes the writing descriptor (the lock stays); 0 or the errno.
    int close() {
        const int fd = std::exchange(fd_, -1);
        return ::close(fd) == 0 ? 0 : errno;
    }

    void markRenamed() { renamed_ = true; }

  private:
    // Creates and locks `candidate`; 0, the errno, or EAGAIN when it was removed
    // before the lock was had.
    int open(const std::string& candidate) {
        const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                              0666);
        if (fd < 0) return errno;
        const int lockFd = ::open(candidate.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
        // Blocking: a clean-up holds the lock only for as long as it takes to
        // remove the file.
        int locked;
        do {
            locked = lockFd >= 0 ? ::flock(lockFd, LOCK_EX) : -1;
        } while (locked != 0 && errno == EINTR);
        struct stat st {};
        if (lockFd >= 0 && locked == 0 && ::fstat(lockFd, &st) == 0 && st.st_nlink == 0) {
            // Taken and removed by a clean-up between the creation and the lock.
            ::close(lockFd);
            ::close(fd);
            return EAGAIN;
        }
        // A file system without locks: the file is written unlocked, and no
        // clean-up will ever take it, since none can lock it either.
        fd_ = fd;
        lockFd_ = lockFd;
        return 0;
    }

    std::string path_;
    int fd_ = -1;
    int lockFd_ = -1;
    bool renamed_ = false;
};

}  // namespace

int claimName(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
    int err = errno;
    if (err != EINVAL && err != ENOSYS && err != EOPNOTSUPP) return err;
    // A file system without that kind of rename: a hard link fails just the same
    // on a taken name.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    err = errno;
    if (err != EPERM && err != EOPNOTSUPP && err != ENOSYS) return err;
    // Nor hard links (FAT): an empty file made exclusively holds the name, and
    // the complete one replaces it.
    const int fd = ::open(to.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return errno;
    ::close(fd);
    if (::rename(from.c_str(), to.c_str()) == 0) return 0;
    err = errno;
    ::unlink(to.c_str());
    return err;
}

namespace {

// The folder and the last element of `path`.
std::pair<std::string, std::string> splitPath(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

// Copies all of the file at `source` to `fd` (the temporary of `path`), inside
// the system where it can (copy_file_range: no pass through this process's
// memory, or no copy at all on a file system that shares extents), else through
// a buffer.
Expected<void> copyInto(int fd, const std::string& source, const std::string& path) {
    const int in = ::open(source.c_str(), O_RDONLY | O_CLOEXEC);
    if (in < 0) return fail(systemError("open", source, errno));
    bool inSystem = true;
    Expected<void> outcome;
    for (;;) {
        if (inSystem) {
            const ssize_t n = ::copy_file_range(in, nullptr, fd, nullptr, std::size_t{1} << 30, 0);
            if (n > 0) continue;
            if (n == 0) break;
            if (errno == EINTR) continue;
            // Not between these file systems, or not on this kernel: the same
            // bytes the long way, from where the system stopped.
            if (errno == EXDEV || errno == EINVAL || errno == ENOSYS || errno == EOPNOTSUPP ||
                errno == EBADF) {
                inSystem = false;
                continue;
            }
            outcome = fail(systemError("write", path, errno));
            break;
        }
        std::uint8_t buffer[1 << 16];
        const ssize_t n = ::read(in, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            outcome = fail(systemError("read", source, errno));
            break;
        }
        if (n == 0) break;
        if (!writeAll(fd, buffer, static_cast<std::size_t>(n))) {
            outcome = fail(systemError("write", path, errno));
            break;
        }
    }
    ::close(in);
    return outcome;
}

// Writes the content to a new locked temporary in `folder`, closed and complete.
Expected<void> writeTemporary(TempFile& tmp, const std::string& folder, const std::string& name,
                              const std::string& path, const OutputContent& content,
                              const struct stat* replaced) {
    if (const int err = tmp.create(folder == "/" ? "" : folder, name); err != 0)
        return fail(systemError("open", path, err));
    if (!content.copyOf.empty()) {
        if (auto copied = copyInto(tmp.fd(), content.copyOf, path); !copied) return copied;
    } else if (!writeAll(tmp.fd(), content.bytes.data(), content.bytes.size())) {
        return fail(systemError("write", path, errno));
    }
    if (replaced != nullptr) {
        // The replacement keeps the old file's permissions, and reaches the disk
        // before the rename so a crash cannot swap a good file for an empty one.
        ::fchmod(tmp.fd(), replaced->st_mode & 07777);
        if (::fdatasync(tmp.fd()) != 0) return fail(systemError("write", path, errno));
    }
    if (const int err = tmp.close(); err != 0) return fail(systemError("write", path, err));
    return {};
}

void cleanOnce(const std::string& folder) {
    {
        std::lock_guard lock(registry().mutex);
        if (!registry().cleaned.insert(folder).second) return;
    }
    removeStaleTemporaries(folder);
}

}  // namespace

struct PendingFile::State {
    TempFile tmp;
};

PendingFile::PendingFile() : state_(std::make_unique<State>()) {}
PendingFile::~PendingFile() = default;

Expected<std::unique_ptr<PendingFile>> PendingFile::create(const std::string& path) {
    const auto [folder, name] = splitPath(path);
    if (name.empty()) return fail(systemError("open", path, EISDIR));
    cleanOnce(folder);
    std::unique_ptr<PendingFile> file(new PendingFile());
    file->path_ = path;
    if (const int err = file->state_->tmp.create(folder == "/" ? "" : folder, name); err != 0)
        return fail(systemError("open", path, err));
    return file;
}

int PendingFile::fd() const { return state_->tmp.fd(); }
const std::string& PendingFile::temporary() const { return state_->tmp.path(); }

Expected<void> PendingFile::close() {
    if (const int err = state_->tmp.close(); err != 0) return fail(systemError("write", path_, err));
    return {};
}

int PendingFile::claim(const std::string& to) {
    const int err = claimName(state_->tmp.path(), to);
    if (err == 0) state_->tmp.markRenamed();
    return err;
}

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
        {
            std::lock_guard lock(registry().mutex);
            if (registry().writing.contains((dir == "/" ? "" : dir) + "/" + std::string(name)))
                continue;
        }
        // Only a file whose lock can be had has no writer left; it is removed
        // under that lock, and only if it is still the file that was locked.
        const int fd = ::openat(dirFd, entry->d_name, O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
        if (fd < 0) continue;
        struct stat locked {};
        if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &locked) == 0 &&
            ::fstatat(dirFd, entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0 &&
            locked.st_dev == st.st_dev && locked.st_ino == st.st_ino)
            ::unlinkat(dirFd, entry->d_name, 0);
        ::close(fd);
    }
}

Expected<void> writeOutputFile(const std::string& path, const OutputContent& content) {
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

    const auto [folder, name] = splitPath(path);
    if (name.empty()) return fail(systemError("open", path, EISDIR));
    cleanOnce(folder);

    TempFile tmp;
    if (auto written = writeTemporary(tmp, folder, name, path, content, replacing ? &st : nullptr);
        !written)
        return written;
    // rename() replaces the directory entry itself, never what a link there names.
    if (::rename(tmp.path().c_str(), path.c_str()) != 0)
        return fail(systemError("rename", path, errno));
    tmp.markRenamed();
    return {};
}

Expected<std::string> writeNewOutputFile(const std::string& path,
                                         const OutputContent& content,
                                         const std::function<bool(const std::string&)>& mayTake,
                                         FreeNameSearch* search) {
    const auto [folder, name] = splitPath(path);
    if (name.empty()) return fail(systemError("open", path, EISDIR));
    cleanOnce(folder);

    TempFile tmp;
    if (auto written = writeTemporary(tmp, folder, name, path, content, nullptr); !written)
        return fail(written.error());
    // Each candidate the search offers is claimed on disk at once; one that
    // another process took since it was looked at is passed over like any taken
    // name.
    int failure = 0;
    std::string failedAt;
    const auto claim = [&](const std::string& candidate) {
        using Answer = FreeNameSearch::Answer;
        if (!mayTake(candidate)) return Answer::Taken;
        const int err = claimName(tmp.path(), candidate);
        // A name too long is the search's own error to report.
        if (err == EEXIST || err == ENAMETOOLONG) return Answer::Taken;
        if (err != 0) failure = err, failedAt = candidate;
        return Answer::Free;
    };
    auto chosen = search != nullptr
                      ? search->find(path, claim)
                      : firstFreePath(path, [&](const std::string& candidate) {
                            return claim(candidate) == FreeNameSearch::Answer::Free;
                        });
    if (!chosen) return fail(chosen.error());
    if (failure != 0) return fail(systemError("rename", failedAt, failure));
    tmp.markRenamed();
    return *chosen;
}

}  // namespace marrowfen::converter
