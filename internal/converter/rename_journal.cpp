/*
 * Keeps a line-based journal of a batch rename on disk, so that a run cut short, or one to be
 * undone, can be read back step by step. JournalWriter::create lays down a fresh journal and swaps
 * it in; intend records each planned move, and copied, done or skipped records its outcome by step
 * number. finish flushes the tail, and markJournalUndone appends a final mark. readRenameJournal
 * parses the same text, ignoring a last line without its newline and rejecting anything else out
 * of shape.
 */
#include "rename_journal.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <utility>

#include "base/paths.hpp"
#include "base/write_all.hpp"

namespace marrowfen::converter {

namespace {

// The first line of every journal; readRenameJournal rejects a file whose first complete line
// differs.
constexpr std::string_view kHeader = "marrowfen-rename-journal 1";
constexpr char kHex[] = "0123456789ABCDEF";

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

// Splits on each single space, so two spaces in a row give an empty field and an empty line gives
// none; a trailing space adds nothing. Escaped paths hold no spaces, so a move line splits into
// exactly six fields.
std::vector<std::string_view> fields(std::string_view line) {
    std::vector<std::string_view> out;
    while (!line.empty()) {
        const std::size_t space = line.find(' ');
        out.push_back(line.substr(0, space));
        if (space == std::string_view::npos) break;
        line.remove_prefix(space + 1);
    }
    return out;
}

// Accepts only text that from_chars consumes whole: empty text, a sign on an unsigned type, or
// trailing characters as in "12a" all fail.
template <typename Number>
bool parseNumber(std::string_view text, Number& out) {
    if (text.empty()) return false;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
    return ec == std::errc() && end == text.data() + text.size();
}

// Exactly 64 lower-case hex digits; upper-case digits are refused.
bool isHash(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    return true;
}

// Syncing the folder itself makes a rename inside it survive a crash; errno is saved before close
// because close may change it.
Expected<void> syncFolder(const std::filesystem::path& folder) {
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return fail(systemError("open", folder.string(), errno));
    const int synced = ::fsync(fd);
    const int err = errno;
    ::close(fd);
    if (synced != 0) return fail(systemError("sync", folder.string(), err));
    return {};
}

}  // namespace

std::filesystem::path journalPath(const std::filesystem::path& folder) {
    return folder / "last-rename.journal";
}

// Every byte up to space, DEL and '%' itself becomes %XX with upper-case hex, so no blank or
// newline can break the line format: "a b%" becomes "a%20b%25". Bytes above 0x7f pass unchanged.
std::string escapeJournalPath(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte <= 0x20 || byte == 0x7f || c == '%') {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0xf];
        } else {
            out += c;
        }
    }
    return out;
}

// Two hex digits must follow each '%': for a trailing "%4", i + 2 equals the size and the escape
// is cut short, while "%41" gives 'A'. Either case of hex digit is accepted.
Expected<std::string> unescapeJournalPath(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        if (i + 2 >= text.size()) return fail("a path's escape is cut short");
        const int a = hexValue(text[i + 1]), b = hexValue(text[i + 2]);
        if (a < 0 || b < 0) return fail("a path holds a bad escape");
        out += static_cast<char>(a << 4 | b);
        i += 2;
    }
    return out;
}

Expected<RenameJournal> readRenameJournal(const std::filesystem::path& path) {
    RenameJournal journal;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        // No journal at all reads as an empty one: no steps and not undone.
        if (errno == ENOENT) return journal;
        return fail(systemError("open", path.string(), errno));
    }
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(systemError("open", path.string(), errno ? errno : EIO));
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad()) return fail(systemError("read", path.string(), EIO));
    const std::string all = text.str();
    const auto damaged = [&](std::size_t line, const std::string& why) {
        return fail("the rename journal " + path.string() + " is damaged (line " +
                    std::to_string(line) + ": " + why + ")");
    };

    std::size_t at = 0, number = 0;
    while (at < all.size()) {
        const std::size_t end = all.find('\n', at);
        // A line without its end is the one a killed writer was writing.
        if (end == std::string::npos) break;
        const std::string_view line(all.data() + at, end - at);
        at = end + 1;
        ++number;
        if (number == 1) {
            if (line != kHeader) return damaged(number, "not a rename journal");
            continue;
        }
        const auto f = fields(line);
        if (f.empty()) return damaged(number, "empty");
        // Moves must carry consecutive step numbers from 1, so step n always sits at
        // journal.steps[n - 1].
        if (f[0] == "move" && f.size() == 6) {
            std::size_t step = 0;
            JournalStep s;
            if (!parseNumber(f[1], step) || step != journal.steps.size() + 1)
                return damaged(number, "steps out of order");
            auto from = unescapeJournalPath(f[2]);
            auto to = unescapeJournalPath(f[3]);
            // The message comes from whichever path failed to unescape: when from succeeded, to's
            // error is used.
            if (!from || !to) return damaged(number, (from ? to : from).error().message());
            if (from->empty() || to->empty()) return damaged(number, "an empty path");
            if (!parseNumber(f[4], s.size)) return damaged(number, "a bad size");
            if (!isHash(f[5])) return damaged(number, "a bad hash");
            s.from = std::move(*from);
            s.to = std::move(*to);
            s.hash = std::string(f[5]);
            journal.steps.push_back(std::move(s));
        } else if ((f[0] == "done" || f[0] == "skip" || f[0] == "copy") && f.size() == 2) {
            std::size_t step = 0;
            if (!parseNumber(f[1], step) || step == 0 || step > journal.steps.size())
                return damaged(number, "an outcome of no move");
            journal.steps[step - 1].state = f[0] == "done"   ? JournalStep::State::Done
                                            : f[0] == "copy" ? JournalStep::State::Copied
                                                             : JournalStep::State::Skipped;
        } else if (f[0] == "undone" && f.size() == 1) {
            // This line has no step number and marks the whole journal.
            journal.undone = true;
        } else {
            return damaged(number, "unknown line");
        }
    }
    // An empty file reads as an empty journal, but bytes with no complete line at all are damaged,
    // since not even the header is whole.
    if (number == 0 && !all.empty()) return fail("the rename journal " + path.string() + " is damaged (no header)");
    return journal;
}

Expected<JournalWriter> JournalWriter::create(const std::filesystem::path& path) {
    std::filesystem::path fresh = path;
    fresh += ".new";
    // O_TRUNC empties a leftover ".new" file, and O_NOFOLLOW refuses to open it through a symbolic
    // link.
    const int fd = ::open(fresh.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return fail(systemError("open", fresh.string(), errno));
    // The writer owns the descriptor from here, so an early return below closes it through the
    // destructor; after the rename, the same descriptor writes to the file now at path.
    JournalWriter writer(fd, path);
    if (auto written = writer.append(std::string(kHeader) + "\n", true); !written)
        return std::unexpected(written.error());
    // The new journal replaces the last one only once it is on disk, and the
    // replacement is on disk before the first move.
    if (::rename(fresh.c_str(), path.c_str()) != 0)
        return fail(systemError("rename", path.string(), errno));
    // A path with no folder part is synced as the current folder.
    if (auto synced = syncFolder(path.parent_path().empty() ? "." : path.parent_path()); !synced)
        return std::unexpected(synced.error());
    return writer;
}

// The moved-from writer is left holding -1, so only one destructor closes the descriptor.
JournalWriter::JournalWriter(JournalWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)), steps_(other.steps_) {}

JournalWriter::~JournalWriter() {
    if (fd_ >= 0) ::close(fd_);
}

Expected<void> JournalWriter::append(const std::string& line, bool sync) {
    // One write per line: a kill can cut only the last line short.
    if (!writeAll(fd_, line)) return fail(systemError("write", path_.string(), errno));
    // With sync, the line is durable before the caller goes on; without it, the line waits for
    // finish or a later synced append.
    if (sync && ::fdatasync(fd_) != 0) return fail(systemError("write", path_.string(), errno));
    return {};
}

Expected<std::size_t> JournalWriter::intend(const std::string& from, const std::string& to,
                                            std::uint64_t size, const std::string& hash,
                                            bool sync) {
    // The count advances only after the line is written, so a failed append leaves no gap in the
    // sequence the reader demands: after two moves, the next line is "move 3 ...". The returned
    // number is the one copied, done and skipped take.
    const std::size_t step = steps_ + 1;
    const std::string line = "move " + std::to_string(step) + " " + escapeJournalPath(from) + " " +
                             escapeJournalPath(to) + " " + std::to_string(size) + " " + hash + "\n";
    if (auto written = append(line, sync); !written) return std::unexpected(written.error());
    steps_ = step;
    return step;
}

Expected<void> JournalWriter::copied(std::size_t step) {
    // Outcome lines are not synced one by one; finish syncs everything appended so far, and an
    // outcome lost before that reads back as a move without its outcome.
    return append("copy " + std::to_string(step) + "\n", false);
}

Expected<void> JournalWriter::done(std::size_t step) {
    return append("done " + std::to_string(step) + "\n", false);
}

Expected<void> JournalWriter::skipped(std::size_t step) {
    return append("skip " + std::to_string(step) + "\n", false);
}

Expected<void> JournalWriter::finish() {
    if (::fdatasync(fd_) != 0) return fail(systemError("write", path_.string(), errno));
    return {};
}

// Opens the existing journal for appending without creating it, so a missing journal is an error;
// the mark is synced before success is reported.
Expected<void> markJournalUndone(const std::filesystem::path& path) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return fail(systemError("open", path.string(), errno));
    const bool written = writeAll(fd, "undone\n") && ::fdatasync(fd) == 0;
    const int err = errno;
    ::close(fd);
    if (!written) return fail(systemError("write", path.string(), err));
    return {};
}

}  // namespace marrowfen::converter
