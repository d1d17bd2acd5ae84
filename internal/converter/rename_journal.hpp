#pragma once
// The journal of a run that renames its originals: before each move a line with
// the old path, the new path, the size and the SHA-256 of the file reaches the
// disk, and a line after it says the move was done or did not happen. However
// the run ends (a kill -9 included) every file is at one of the paths a line
// names, and the journal and the disk together tell which. One journal per run;
// a new run's journal replaces the last one.
//
// A text file: a header line, then "move N OLD NEW SIZE HASH", "copy N" (across
// file systems: the checked copy has taken the new name, the source is still
// there), "done N", "skip N", and "undone" once the journal has been undone. Paths are any bytes:
// those up to the space, DEL and "%" are written as "%XX".

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace marrowfen::converter {

struct JournalStep {
    enum class State { Intended, Copied, Done, Skipped };
    std::string from, to;
    std::uint64_t size = 0;
    std::string hash;  // SHA-256, lower-case hex
    State state = State::Intended;
};

struct RenameJournal {
    std::vector<JournalStep> steps;  // in the order they were taken
    bool undone = false;
};

// "last-rename.journal" in `folder`.
std::filesystem::path journalPath(const std::filesystem::path& folder);

// The journal at `path`; no steps when there is none. A last line cut short (the
// writer killed in the middle of it) is left out; anything else that is not a
// journal line makes the journal damaged, an error.
Expected<RenameJournal> readRenameJournal(const std::filesystem::path& path);

std::string escapeJournalPath(std::string_view path);
// Fails on a "%" not followed by two hex digits.
Expected<std::string> unescapeJournalPath(std::string_view text);

class JournalWriter {
public:
    // Starts an empty journal at `path`, replacing the last one in one step once
    // the new one is on disk.
    static Expected<JournalWriter> create(const std::filesystem::path& path);
    JournalWriter(JournalWriter&& other) noexcept;
    JournalWriter& operator=(JournalWriter&&) = delete;
    ~JournalWriter();

    // Appends the move to come and, unless told not to (a batch of moves is then
    // brought to disk by finish() before the first of them), waits until it is on
    // disk; answers its number.
    Expected<std::size_t> intend(const std::string& from, const std::string& to,
                                 std::uint64_t size, const std::string& hash, bool sync = true);
    // Appends the move's outcome. Not waited for: the next intent or finish()
    // brings it to disk, and a lost one is told from the disk by undo.
    Expected<void> copied(std::size_t step);
    Expected<void> done(std::size_t step);
    Expected<void> skipped(std::size_t step);
    // Waits until everything appended is on disk.
    Expected<void> finish();

private:
    JournalWriter(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    Expected<void> append(const std::string& line, bool sync);

    int fd_ = -1;
    std::filesystem::path path_;
    std::size_t steps_ = 0;
};

// Appends "undone" and waits until it is on disk.
Expected<void> markJournalUndone(const std::filesystem::path& path);

}  // namespace marrowfen::converter
