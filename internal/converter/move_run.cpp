#include "move_run.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <unordered_map>
#include <utility>

#include "base/config_dir.hpp"
#include "base/paths.hpp"
#include "base/write_all.hpp"
#include "lossless.hpp"
#include "metadata/level.hpp"
#include "name_plan.hpp"
#include "naming.hpp"
#include "output_file.hpp"
#include "parallel.hpp"
#include "rename_journal.hpp"

namespace marrowfen::converter {

namespace {

constexpr std::size_t kBufferSize = std::size_t{1} << 20;

// ---- bytes and their digest ----

struct DigestContextDeleter {
    void operator()(EVP_MD_CTX* ctx) const { EVP_MD_CTX_free(ctx); }
};

class Sha256 {
public:
    Sha256() : ctx_(EVP_MD_CTX_new()) {
        if (!ctx_ || EVP_DigestInit_ex(ctx_.get(), EVP_sha256(), nullptr) != 1) ctx_.reset();
    }
    bool ok() const { return ctx_ != nullptr; }
    void update(const std::uint8_t* data, std::size_t size) {
        if (ctx_ && EVP_DigestUpdate(ctx_.get(), data, size) != 1) ctx_.reset();
    }
    // Empty when the digest could not be made.
    std::string hex() {
        unsigned char digest[EVP_MAX_MD_SIZE];
        unsigned int length = 0;
        if (!ctx_ || EVP_DigestFinal_ex(ctx_.get(), digest, &length) != 1) return {};
        static constexpr char kHex[] = "0123456789abcdef";
        std::string out;
        for (unsigned int i = 0; i < length; ++i) {
            out += kHex[digest[i] >> 4];
            out += kHex[digest[i] & 0xf];
        }
        return out;
    }

private:
    std::unique_ptr<EVP_MD_CTX, DigestContextDeleter> ctx_;
};

class Fd {
public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = std::exchange(other.fd_, -1);
        }
        return *this;
    }
    ~Fd() { reset(); }
    int get() const { return fd_; }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

private:
    int fd_;
};

// Reads `fd` to its end, handing each piece to `sink`; the errno on failure.
template <typename Sink>
int readAll(int fd, Sink&& sink) {
    // One buffer per thread for all the files it reads, most of them small.
    thread_local std::vector<std::uint8_t> buffer(kBufferSize);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return errno;
        if (n == 0) return 0;
        if (const int err = sink(buffer.data(), static_cast<std::size_t>(n)); err != 0) return err;
    }
}

// Opens the regular file at `path` for reading, never through a symbolic link.
Expected<Fd> openRegular(const std::string& path, struct stat& st) {
    Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
    if (fd.get() < 0) {
        const int err = errno;
        if (err == ELOOP) return fail(path + ": a symbolic link, not a file");
        return fail(systemError("open", path, err));
    }
    if (::fstat(fd.get(), &st) != 0) return fail(systemError("stat", path, errno));
    if (!S_ISREG(st.st_mode)) return fail(path + ": not a regular file");
    return fd;
}

bool somethingAt(const std::string& path) {
    struct stat st;
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

// Whether the regular file at `path` has exactly these bytes.
bool holds(const std::string& path, const FileDigest& digest) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        static_cast<std::uint64_t>(st.st_size) != digest.size)
        return false;
    auto found = digestFile(path);
    return found && *found == digest;
}

bool sameFile(const std::string& a, const std::string& b) {
    struct stat sa {}, sb {};
    return ::lstat(a.c_str(), &sa) == 0 && ::lstat(b.c_str(), &sb) == 0 &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

Expected<void> syncFolder(const std::string& folder) {
    Fd fd(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.get() < 0) return fail(systemError("open", folder, errno));
    if (::fsync(fd.get()) != 0) return fail(systemError("sync", folder, errno));
    return {};
}

// The path with its folder resolved and made absolute, as the journal keeps it:
// an undo may run from anywhere.
std::string absolutePath(const std::string& path) {
    std::string out = canonicalPath(path);
    if (!out.starts_with('/')) {
        std::error_code ec;
        const auto absolute = std::filesystem::absolute(out, ec);
        if (!ec) out = absolute.string();
    }
    return out;
}

// ---- the lock that keeps one rename or undo at a time ----

class RenameLock {
public:
    static Expected<RenameLock> take(const std::filesystem::path& folder) {
        if (auto made = createPrivateDirs(folder); !made) return std::unexpected(made.error());
        const std::filesystem::path path = folder / "rename.lock";
        Fd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (fd.get() < 0) return fail(systemError("open", path.string(), errno));
        int locked;
        do {
            locked = ::flock(fd.get(), LOCK_EX | LOCK_NB);
        } while (locked != 0 && errno == EINTR);
        if (locked != 0) {
            if (errno == EWOULDBLOCK)
                return fail("another renaming of originals, or its undo, is under way");
            return fail(systemError("lock", path.string(), errno));
        }
        // The lock ends with the process however it ends.
        return RenameLock(std::move(fd));
    }

private:
    explicit RenameLock(Fd fd) : fd_(std::move(fd)) {}
    Fd fd_;
};

// ---- moving one file ----

// A copy of `from` beside the name it is meant for, on disk, with the source's
// permission bits and times, checked against `digest` after it was written.
Expected<std::unique_ptr<PendingFile>> copyBeside(const std::string& from, const std::string& to,
                                                  const FileDigest& digest) {
    struct stat st {};
    auto source = openRegular(from, st);
    if (!source) return std::unexpected(source.error());
    auto pending = PendingFile::create(to);
    if (!pending) return std::unexpected(pending.error());
    PendingFile& copy = **pending;
    Sha256 sha;
    std::uint64_t copied = 0;
    int writeError = 0;
    const int readError = readAll(source->get(), [&](const std::uint8_t* data, std::size_t size) {
        sha.update(data, size);
        copied += size;
        if (!writeAll(copy.fd(), data, size)) return writeError = errno;
        return 0;
    });
    if (writeError != 0) return fail(systemError("write", to, writeError));
    if (readError != 0) return fail(systemError("read", from, readError));
    if (copied != digest.size || sha.hex() != digest.hash)
        return fail(from + ": changed while it was being moved");
    ::fchmod(copy.fd(), st.st_mode & 07777);
    const timespec times[2] = {st.st_atim, st.st_mtim};
    ::futimens(copy.fd(), times);
    if (::fsync(copy.fd()) != 0) return fail(systemError("write", to, errno));
    if (auto closed = copy.close(); !closed) return std::unexpected(closed.error());
    // Read back from the new file system: what is there is what was read.
    auto written = digestFile(copy.temporary());
    if (!written || *written != digest) return fail("the copy of " + from + " beside " + to + " differs from it");
    return std::move(*pending);
}

// One file on its way from where it is to a new name, journaled when a journal
// is given. Tries names one at a time; across file systems the copy is made once
// and offered to each name.
class FileMove {
public:
    FileMove(std::string from, FileDigest digest, JournalWriter* journal)
        : from_(std::move(from)), digest_(std::move(digest)), journal_(journal) {}

    // Appends the journal line of the move to `to` without waiting for the disk:
    // the caller brings a batch of them to disk at once before the first move.
    Expected<void> announce(const std::string& to) {
        auto step = journal_->intend(absolutePath(from_), absolutePath(to), digest_.size,
                                     digest_.hash, false);
        if (!step) return std::unexpected(step.error());
        announced_ = {to, *step};
        return {};
    }

    // True once the file is at `to`, false when the name is taken (the file is
    // then where it was).
    Expected<bool> to(const std::string& to) {
        if (!copy_ && sameFileSystem(to)) {
            auto step = intend(to);
            if (!step) return std::unexpected(step.error());
            const int err = claimName(from_, to);
            if (err == 0) {
                if (auto noted = outcome(*step, true); !noted) return std::unexpected(noted.error());
                return true;
            }
            if (auto noted = outcome(*step, false); !noted) return std::unexpected(noted.error());
            if (err == EEXIST) return false;
            // A mount point within one file system moves like another one.
            if (err != EXDEV) return fail(systemError("rename", to, err));
        }
        if (!copy_) {
            auto copy = copyBeside(from_, to, digest_);
            if (!copy) return std::unexpected(copy.error());
            copy_ = std::move(*copy);
            copyFolder_ = folderOf(to);
        }
        if (folderOf(to) != copyFolder_) return fail(systemError("rename", to, EXDEV));
        auto step = intend(to);
        if (!step) return std::unexpected(step.error());
        if (const int err = copy_->claim(to); err != 0) {
            if (auto noted = outcome(*step, false); !noted) return std::unexpected(noted.error());
            if (err == EEXIST) return false;
            return fail(systemError("rename", to, err));
        }
        copy_.reset();
        // From here both names hold the file until the source goes: the journal
        // says the new one is the copy, so an undo may remove it.
        if (journal_ != nullptr) {
            if (auto noted = journal_->copied(*step); !noted) {
                (void)::unlink(to.c_str());
                return std::unexpected(noted.error());
            }
        }
        // The new name is on disk before the source goes.
        if (auto synced = syncFolder(copyFolder_); !synced) {
            (void)::unlink(to.c_str());
            (void)outcome(*step, false);
            return std::unexpected(synced.error());
        }
        if (::unlink(from_.c_str()) != 0) {
            const int err = errno;
            // The copy goes again: a move leaves one file, never two.
            (void)::unlink(to.c_str());
            (void)outcome(*step, false);
            return fail(systemError("remove", from_, err));
        }
        if (auto noted = outcome(*step, true); !noted) return std::unexpected(noted.error());
        return true;
    }

private:
    bool sameFileSystem(const std::string& to) {
        struct stat source {}, folder {};
        if (::lstat(from_.c_str(), &source) != 0 || ::stat(folderOf(to).c_str(), &folder) != 0)
            return true;  // the rename reports what is wrong
        return source.st_dev == folder.st_dev;
    }

    Expected<std::size_t> intend(const std::string& to) {
        if (journal_ == nullptr) return 0;
        // The line announced for this name serves its first try.
        if (announced_ && announced_->first == to) return std::exchange(announced_, std::nullopt)->second;
        return journal_->intend(absolutePath(from_), absolutePath(to), digest_.size, digest_.hash);
    }

    Expected<void> outcome(std::size_t step, bool done) {
        if (journal_ == nullptr) return {};
        return done ? journal_->done(step) : journal_->skipped(step);
    }

    std::string from_;
    FileDigest digest_;
    JournalWriter* journal_;
    std::unique_ptr<PendingFile> copy_;
    std::string copyFolder_;
    std::optional<std::pair<std::string, std::size_t>> announced_;
};

std::string randomLetters() {
    thread_local std::mt19937_64 rng{std::random_device{}()};
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string s(6, 'a');
    for (char& c : s) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
    return s;
}

// A hidden name in the folder of `to` for a file passing through on a circle of
// renames. Not of the temporaries' pattern, which a clean-up may remove.
std::string hopName(const std::string& to) {
    const std::size_t slash = to.find_last_of('/');
    const std::string folder = slash == std::string::npos ? "" : to.substr(0, slash + 1);
    const std::string name = slash == std::string::npos ? to : to.substr(slash + 1);
    return folder + "." + name.substr(0, 180) + ".marrowfen-move-" + randomLetters();
}

}  // namespace

Expected<FileDigest> digestFile(const std::string& path) {
    struct stat st {};
    auto fd = openRegular(path, st);
    if (!fd) return std::unexpected(fd.error());
    Sha256 sha;
    if (!sha.ok()) return fail("SHA-256 is not available");
    FileDigest digest;
    const int err = readAll(fd->get(), [&](const std::uint8_t* data, std::size_t size) {
        sha.update(data, size);
        digest.size += size;
        return 0;
    });
    if (err != 0) return fail(systemError("read", path, err));
    digest.hash = sha.hex();
    if (digest.hash.empty()) return fail("SHA-256 is not available");
    return digest;
}

std::optional<MoveRefusal> moveRefusal(const std::vector<ImageFile>& files,
                                       const Settings& settings) {
    if (settings.OutputFormat != kOriginalFormat)
        return MoveRefusal{"format", "the output format must be original"};
    // A file renamed has one new name; variants would ask for several.
    if (!settings.Variants.empty())
        return MoveRefusal{"format", "a rename gives each file one name: remove the variants"};
    if (metadata::levelFromText(settings.Metadata) != metadata::Level::Keep)
        return MoveRefusal{"strip", "removing metadata would change the files"};
    if (settings.Overwrite)
        return MoveRefusal{"overwrite", "a rename never replaces a file: overwriting must be off"};
    // The same decision the run makes for each file: only a plain copy may be a move.
    std::vector<char> copied(files.size(), 0);
    constexpr std::size_t kChunk = 64;
    const int chunks = static_cast<int>((files.size() + kChunk - 1) / kChunk);
    WorkPool::shared().forEach(chunks, [&](int chunk) {
        const std::size_t end = std::min(files.size(), (chunk + 1) * kChunk);
        for (std::size_t i = chunk * kChunk; i < end; ++i)
            copied[i] = losslessWay(files[i], settings) == LosslessWay::Copy;
    });
    for (std::size_t i = 0; i < files.size(); ++i)
        if (!copied[i])
            return MoveRefusal{"pixels", files[i].Path +
                                             " would be re-encoded (a crop, resize, adjustment or "
                                             "watermark changes it, or it cannot be read)"};
    return std::nullopt;
}

Expected<std::vector<RunResult>> moveOriginals(const std::vector<ImageFile>& files,
                                               const Settings& settings,
                                               const RunOptions& options,
                                               const std::filesystem::path& journalFolder) {
    if (auto refused = moveRefusal(files, settings))
        return fail("cannot rename originals: " + refused->message);
    for (const ImageFile& file : files)
        if (holdsNul(file.Path)) return fail("invalid path: it holds a NUL byte");
    if (holdsNul(settings.OutputDir)) return fail("invalid path: it holds a NUL byte");
    auto plan = planOutputNames(files, settings);
    if (!plan) return std::unexpected(plan.error());
    auto lock = RenameLock::take(journalFolder);
    if (!lock) return std::unexpected(lock.error());
    if (!settings.OutputDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(settings.OutputDir, ec);
        if (ec)
            return fail(Error::wrap("cannot create output dir",
                                    systemError("mkdir", settings.OutputDir, ec.value())));
    }

    const std::size_t n = files.size();
    enum class State { Pending, Scheduled, Finished };
    struct Item {
        std::string fromKey, toKey;  // canonical, to compare
        State state = State::Pending;
    };
    std::vector<Item> items(n);
    // The files still at their old names, by those names: a file whose new name
    // is one of them waits for it to move.
    std::unordered_map<std::string, std::size_t> waitingAt;
    std::set<std::string> planned;  // every new name of the run
    std::vector<std::optional<Result>> results(n);
    const auto now = [] { return std::chrono::steady_clock::now(); };
    const auto finish = [&](std::size_t i, Result result) {
        items[i].state = State::Finished;
        result.ID = files[i].ID;
        result.Lossless = result.Success;
        if (options.finished) options.finished(i, result);
        results[i] = std::move(result);
    };
    for (std::size_t i = 0; i < n; ++i) {
        items[i].fromKey = canonicalPath(files[i].Path);
        items[i].toKey = canonicalPath((*plan)[i].output);
        planned.insert(items[i].toKey);
    }
    for (std::size_t i = 0; i < n; ++i) {
        if (options.stop.stop_requested()) break;
        if (!waitingAt.try_emplace(items[i].fromKey, i).second) {
            Result twice;
            twice.Error = files[i].Path + ": queued twice";
            if (options.started) options.started(i);
            finish(i, std::move(twice));
        }
    }

    // Sizes and digests, read a block of files ahead on every core: reading the
    // files is most of the work of a rename within one file system, and the
    // first files move before the last are read.
    std::vector<std::optional<Expected<FileDigest>>> digests(n);
    const auto readDigests = [&](const std::vector<std::size_t>& wanted) {
        std::vector<std::size_t> missing;
        for (std::size_t i : wanted)
            if (!digests[i] && items[i].state != State::Finished && items[i].toKey != items[i].fromKey)
                missing.push_back(i);
        WorkPool::shared().forEach(static_cast<int>(missing.size()), [&](int k) {
            digests[missing[k]] = digestFile(files[missing[k]].Path);
        });
    };
    constexpr std::size_t kReadAhead = kMovesPerJournalSync;

    std::optional<JournalWriter> journal;
    std::optional<Error> journalError;
    // The moves are taken in batches: the journal lines of a batch's moves are
    // appended and brought to disk together, before the first of them, and the
    // moves then follow one by one. A move that has to try another name writes
    // and syncs that line on its own.
    struct Step {
        std::size_t item;
        std::string to;                   // the planned name, or a hidden one
        bool hop = false;                 // the first of a circle stepping aside
        std::unique_ptr<FileMove> move;   // announced in the journal; none: not yet
    };
    std::vector<std::string> at(n);  // where each file is now
    for (std::size_t i = 0; i < n; ++i) at[i] = files[i].Path;

    // Moves file i from where it is to `to` (its planned name), or the next free
    // one when someone took that meanwhile.
    const auto moveItem = [&](Step& step) {
        const std::size_t i = step.item;
        const auto start = now();
        if (options.started) options.started(i);
        Result result;
        const PlannedOutput& target = (*plan)[i];
        auto found = [&]() -> Expected<std::string> {
            if (!digests[i]) return fail("not read");
            if (!*digests[i]) return std::unexpected(digests[i]->error());
            if (!step.move) step.move = std::make_unique<FileMove>(at[i], **digests[i], &*journal);
            FileMove& move = *step.move;
            auto moved = move.to(target.output);
            if (!moved) return std::unexpected(moved.error());
            if (*moved) return target.output;
            std::optional<Error> failure;
            auto name = firstFreePath(target.wanted, [&](const std::string& candidate) {
                if (candidate == target.output || planned.contains(canonicalPath(candidate)) ||
                    !isFreeName(candidate))
                    return false;
                auto tried = move.to(candidate);
                if (!tried) failure = tried.error();
                return !tried || *tried;
            });
            if (failure) return std::unexpected(*failure);
            return name;
        }();
        if (found) {
            result.Success = true;
            result.Output = *found;
        } else {
            result.Error = found.error().message();
        }
        result.Duration =
            std::chrono::duration_cast<std::chrono::milliseconds>(now() - start).count();
        finish(i, std::move(result));
    };
    // The first of a circle to a hidden name beside its new one; where it stays
    // when that fails, the others then find its name taken and number theirs.
    const auto stepAside = [&](Step& step) {
        const std::size_t i = step.item;
        if (!step.move || !digests[i] || !*digests[i]) return;
        for (int attempt = 0; attempt < 20; ++attempt) {
            auto moved = step.move->to(step.to);
            if (!moved) return;
            if (*moved) {
                at[i] = step.to;
                return;
            }
            step.to = hopName((*plan)[i].output);
            step.move = std::make_unique<FileMove>(at[i], **digests[i], &*journal);
        }
    };
    // The journal is started with the first move, so a run that moves nothing
    // leaves the last one alone.
    const auto journalReady = [&]() -> bool {
        if (journal) return true;
        if (journalError) return false;
        auto created = JournalWriter::create(journalPath(journalFolder));
        if (!created) {
            journalError = created.error();
            return false;
        }
        journal.emplace(std::move(*created));
        return true;
    };

    std::size_t first = 0;
    while (first < n && !options.stop.stop_requested()) {
        // The next batch: whole chains and circles, in the order they must move.
        std::vector<Step> steps;
        std::vector<std::size_t> circleEnds;  // positions in `steps` that end a circle
        for (; first < n && steps.size() < kMovesPerJournalSync; ++first) {
            if (first % kReadAhead == 0) {
                std::vector<std::size_t> block;
                for (std::size_t i = first; i < std::min(n, first + kReadAhead); ++i)
                    block.push_back(i);
                readDigests(block);
            }
            if (items[first].state != State::Pending) continue;
            if (items[first].toKey == items[first].fromKey) {
                // Its new name is its old one: nothing to move.
                if (options.started) options.started(first);
                Result same;
                same.Success = true;
                same.Output = (*plan)[first].output;
                waitingAt.erase(items[first].fromKey);
                finish(first, std::move(same));
                continue;
            }
            // The files in the way: each wants the old name of the next.
            std::vector<std::size_t> chain = {first};
            bool circle = false;
            for (;;) {
                const auto next = waitingAt.find(items[chain.back()].toKey);
                if (next == waitingAt.end() || next->second == chain.back()) break;
                if (next->second == first) {
                    circle = true;
                    break;
                }
                chain.push_back(next->second);
            }
            readDigests(chain);
            // Scheduled files are no longer in anyone's way: the batch moves
            // them before whatever wants their names.
            for (std::size_t i : chain) {
                waitingAt.erase(items[i].fromKey);
                items[i].state = State::Scheduled;
            }
            if (circle) steps.push_back({first, hopName((*plan)[first].output), true, nullptr});
            for (std::size_t k = chain.size(); k-- > 1;)
                steps.push_back({chain[k], (*plan)[chain[k]].output, false, nullptr});
            steps.push_back({first, (*plan)[first].output, false, nullptr});
            if (circle) circleEnds.push_back(steps.size() - 1);
        }
        if (steps.empty()) continue;
        if (!journalReady()) break;
        // Every move that starts where its file is now is announced at once; the
        // last move of a circle starts from the hidden name and is written when
        // it comes.
        std::set<std::size_t> hopped;
        for (Step& step : steps) {
            const std::size_t i = step.item;
            if (hopped.contains(i) || !digests[i] || !*digests[i]) continue;
            if (step.hop) hopped.insert(i);
            step.move = std::make_unique<FileMove>(at[i], **digests[i], &*journal);
            if (auto announced = step.move->announce(step.to); !announced) {
                journalError = announced.error();
                break;
            }
        }
        if (journalError) break;
        if (auto synced = journal->finish(); !synced) {
            journalError = synced.error();
            break;
        }
        // A stop leaves the rest of the batch as it is (its journal lines then
        // name moves that never happened), but never a file at a hidden name.
        std::size_t openCircleEnd = 0;
        bool inCircle = false;
        for (std::size_t k = 0; k < steps.size(); ++k) {
            Step& step = steps[k];
            if (step.hop) {
                if (options.stop.stop_requested()) break;
                inCircle = true;
                openCircleEnd = *std::find_if(circleEnds.begin(), circleEnds.end(),
                                              [&](std::size_t end) { return end > k; });
                stepAside(step);
                continue;
            }
            if (options.stop.stop_requested() && !inCircle) break;
            moveItem(step);
            if (inCircle && k == openCircleEnd) inCircle = false;
        }
    }
    if (journal) (void)journal->finish();
    // Without its journal no file was moved.
    if (journalError) return fail(Error::wrap("cannot write the rename journal", *journalError));

    std::vector<RunResult> ran;
    for (std::size_t i = 0; i < n; ++i)
        if (results[i]) ran.push_back({i, std::move(*results[i])});
    return ran;
}

Expected<UndoReport> undoLastRename(const std::filesystem::path& journalFolder) {
    auto lock = RenameLock::take(journalFolder);
    if (!lock) return std::unexpected(lock.error());
    const std::filesystem::path path = journalPath(journalFolder);
    auto journal = readRenameJournal(path);
    if (!journal) return std::unexpected(journal.error());
    UndoReport report;
    const bool anyMove = std::any_of(journal->steps.begin(), journal->steps.end(), [](const auto& s) {
        return s.state != JournalStep::State::Skipped;
    });
    if (journal->undone || !anyMove) {
        report.nothingToUndo = true;
        return report;
    }
    // Last move first: a name a later move took is free again when an earlier
    // move comes back to it.
    for (auto step = journal->steps.rbegin(); step != journal->steps.rend(); ++step) {
        if (step->state == JournalStep::State::Skipped) continue;
        const FileDigest digest{step->size, step->hash};
        const auto refuse = [&](std::string reason, std::string message) {
            report.refused.push_back({step->from, step->to, std::move(reason), std::move(message)});
        };
        if (!holds(step->to, digest)) {
            // A move that never happened (the run was stopped or killed first).
            if (holds(step->from, digest))
                ++report.unchanged;
            else if (somethingAt(step->to))
                refuse("changed", step->to + " no longer holds the file moved there");
            else
                refuse("missing", step->to + " is gone");
            continue;
        }
        if (somethingAt(step->from)) {
            // Both names hold the bytes. The new one goes only when it is surely
            // the run's own: a second link to the very file (a move on a file
            // system without renames that refuse to replace, cut short), or the
            // copy of a move across file systems cut short before the source's
            // removal. A move the journal leaves open may never have happened,
            // and the new name then holds another file with the same bytes.
            const bool both = holds(step->from, digest);
            if (both && (sameFile(step->from, step->to) ||
                         step->state == JournalStep::State::Copied)) {
                if (::unlink(step->to.c_str()) != 0)
                    refuse("failed", systemError("remove", step->to, errno).message());
                else
                    ++report.restored;
            } else if (both && step->state == JournalStep::State::Intended) {
                ++report.unchanged;
            } else {
                refuse("taken", step->from + " is taken by another file");
            }
            continue;
        }
        FileMove back(step->to, digest, nullptr);
        auto moved = back.to(step->from);
        if (!moved)
            refuse("failed", moved.error().message());
        else if (!*moved)
            refuse("taken", step->from + " is taken by another file");
        else
            ++report.restored;
    }
    if (report.refused.empty())
        if (auto marked = markJournalUndone(path); !marked) return std::unexpected(marked.error());
    return report;
}

}  // namespace marrowfen::converter
