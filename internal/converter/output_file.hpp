#pragma once
// Writing an output file so that nothing but a complete file ever appears at its
// path: a failure, a full disk or a kill mid-write leaves the path as it was.

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "naming.hpp"

namespace marrowfen::converter {

// What an output file is made of: bytes in memory, or all of the file at
// `copyOf` (when set), copied inside the system without passing through this
// process, so a run that copies large files costs about what cp costs.
struct OutputContent {
    OutputContent(std::span<const std::uint8_t> data) : bytes(data) {}
    OutputContent(const std::vector<std::uint8_t>& data) : bytes(data) {}
    static OutputContent copyOfFile(std::string path) {
        OutputContent content{std::span<const std::uint8_t>()};
        content.copyOf = std::move(path);
        return content;
    }
    std::span<const std::uint8_t> bytes;
    std::string copyOf;
};

// The bytes go to a hidden temporary file in the same folder, which is renamed
// over `path` once complete. The last element of `path` is never resolved: a
// symbolic link there is replaced by the new file and its target is left alone.
// A replaced file keeps its permission bits; a new one gets 0666 less the umask.
// Errors name `path`, never the temporary name ("write /x/a.png: no space left on
// device").
//
// The first write into a folder in this process also removes the temporary
// files that a killed process left there: only names of our own pattern, only
// regular files of this user, and only those whose writer is gone (each writer
// holds a lock on its temporary for as long as it exists, which the system drops
// when the process ends).
Expected<void> writeOutputFile(const std::string& path, const OutputContent& content);

// Writes `bytes` as a new file under `path` or, when that name is taken, the
// first free numbered form of it ("stem_2.ext", ...), never replacing anything:
// each name is claimed on disk in one step (a rename that refuses to replace), so
// two processes writing into one folder at once never take the same name. Names
// for which `mayTake` answers false are passed over without a try. Answers the
// path written. With `search`, the numbers it remembers as taken are not tried
// again (see FreeNameSearch).
Expected<std::string> writeNewOutputFile(const std::string& path, const OutputContent& content,
                                         const std::function<bool(const std::string&)>& mayTake,
                                         FreeNameSearch* search = nullptr);

// Moves `from` to the name `to` only if nothing is there, in one step as far as
// any other process can see: 0, EEXIST when the name is taken, or the errno
// (EXDEV across file systems).
int claimName(const std::string& from, const std::string& to);

// A new file being written under a hidden temporary name in the folder of the
// path it is meant for, locked against the clean-up for as long as it lives (as
// writeOutputFile's temporaries are), and removed on destruction unless it took a
// name. For a writer that fills the file itself and may try several names.
class PendingFile {
public:
    // The temporary for a file to be named `path`; errors name `path`.
    static Expected<std::unique_ptr<PendingFile>> create(const std::string& path);
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    // Open for writing until close().
    int fd() const;
    const std::string& temporary() const;
    // Closes the writing descriptor; the lock stays until destruction.
    Expected<void> close();
    // Gives the file the name `to` if nothing is there, as claimName: 0, EEXIST
    // or the errno. Once it succeeded the file is no longer removed.
    int claim(const std::string& to);

private:
    PendingFile();
    struct State;
    std::unique_ptr<State> state_;
    std::string path_;  // the name the file is meant for, for errors
};

// True for a file name of our temporary pattern: "." + the output's name +
// ".marrowfen-" + six letters or digits + ".tmp".
bool isTemporaryName(std::string_view name);

// Removes from `dir` what writeOutputFile's first write there removes.
void removeStaleTemporaries(const std::string& dir);

}  // namespace marrowfen::converter
