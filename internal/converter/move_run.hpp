#pragma once
// Renaming the originals: a run whose every output would be its source's own
// bytes moves each source to its new name instead of copying it, and the last
// such run can be undone. Every move is written to the rename journal first (see
// rename_journal.hpp), nothing is ever replaced, and a file is only ever at its
// old path or its new one.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "batch.hpp"
#include "records.hpp"

namespace marrowfen::converter {

// The moves whose journal lines reach the disk together, before the first of
// them: after a crash up to this many lines may name moves that never happened,
// which undo tells from the disk.
inline constexpr std::size_t kMovesPerJournalSync = 64;

struct MoveRefusal {
    // "format": the output format is not the original one; "strip": stripping
    // metadata changes the bytes; "overwrite": a move never replaces a file;
    // "pixels": a file would be re-encoded (crop, resize, adjustments, watermark,
    // or a file whose header cannot be read).
    std::string reason;
    std::string message;  // what the command line prints
};

// Why the originals of these files cannot be renamed with these settings, or
// nullopt when they can: only when the original format would copy every file as
// it is (losslessWay). Reads headers, never pixels.
std::optional<MoveRefusal> moveRefusal(const std::vector<ImageFile>& files,
                                       const Settings& settings);

// Moves every file to the name planOutputNames gives it (with MoveOriginals set,
// the run's sources leave their names free for each other). A file whose name is
// another's old name waits for that one to move; files whose names go round in a
// circle pass one of them through a hidden name in its new folder. Within a file
// system a move is one rename that refuses to replace; across file systems the
// file is copied beside its new name, brought to disk and checked against its
// size and SHA-256, takes the name, and only then is the source removed. A name
// taken meanwhile by someone else gives the next free numbered one.
//
// Fails before touching anything when moveRefusal refuses, the naming settings
// are invalid, or another rename (or undo) holds the journal folder's lock. The
// journal is kept in `journalFolder` and replaces the last one with the first
// move. Results as convertRun's; a stop leaves the files not yet moved alone.
Expected<std::vector<RunResult>> moveOriginals(const std::vector<ImageFile>& files,
                                               const Settings& settings,
                                               const RunOptions& options,
                                               const std::filesystem::path& journalFolder);

struct UndoRefusal {
    std::string from, to;  // the file's old path and the new path it was moved to
    // "changed": the new path no longer holds the moved bytes; "missing": nothing
    // is there; "taken": another file is at the old path; "failed": the move back
    // failed (message says why).
    std::string reason;
    std::string message;
};

struct UndoReport {
    bool nothingToUndo = false;  // no journal, no move in it, or undone already
    std::size_t restored = 0;    // moved back now
    std::size_t unchanged = 0;   // at their old path already (a run stopped or killed before)
    std::vector<UndoRefusal> refused;
};

// Moves every file of the last journal back, last move first, each only when its
// new path still holds the bytes moved there (size and SHA-256) and its old path
// is free. Once nothing was refused the journal is marked undone. Safe to repeat
// after a refusal was dealt with, or after an undo that was killed.
Expected<UndoReport> undoLastRename(const std::filesystem::path& journalFolder);

struct FileDigest {
    std::uint64_t size = 0;
    std::string hash;  // SHA-256, lower-case hex
    bool operator==(const FileDigest&) const = default;
};

// The size and SHA-256 of the regular file at `path` (a symbolic link is refused).
Expected<FileDigest> digestFile(const std::string& path);

}  // namespace marrowfen::converter
