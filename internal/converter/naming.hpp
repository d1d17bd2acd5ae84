#pragma once
// Output names: the pattern with its tokens, prefix, suffix, find-and-replace and
// the characters a file name cannot hold; and the first free numbered path.

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <regex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "base/error.hpp"
#include "photo_facts.hpp"
#include "records.hpp"

namespace marrowfen::converter {

std::string ApplyNaming(const std::string& name, const std::string& pattern,
                        const std::string& prefix, const std::string& suffix, std::int64_t index,
                        const std::string& find, const std::string& replace);

// What the tokens beyond {name}, {n} and {date} stand for in one file's name.
// Anything unknown stays empty and its token expands to empty text.
struct NameFacts {
    std::optional<PhotoTime> taken;     // the photo's own moment ({taken} falls back to modified)
    std::optional<PhotoTime> modified;  // the source file's modification time
    std::string make, model, lens, iso;
    std::int64_t width = 0, height = 0;  // of the output; 0 when unknown
    std::string ext;                     // the source's extension, without the dot
    std::string folder;                  // the name of the source's folder
};

// The naming settings made ready once for a whole run: the regular expression
// compiled, the pattern looked at for the facts it needs.
class Namer {
public:
    // Fails only for an invalid regular expression in find ("invalid regular
    // expression: ..."), so a run can refuse to start before touching a file.
    static Expected<Namer> make(const Settings& settings);

    // The base name without folder or extension: the pattern expanded, find and
    // replace, case and spaces applied to it, prefix and suffix around it, and
    // the characters no file name may hold replaced. The clock is read once.
    std::string name(const std::string& sourceName, std::int64_t index,
                     const NameFacts& facts) const;

    // Which of readPhotoFacts's parts the pattern needs (FactsWanted bits); 0 when
    // it uses only {name}, {n}, {date}, {ext} and {folder}.
    unsigned factsWanted() const { return wanted_; }

private:
    Namer() = default;
    std::string pattern_, prefix_, suffix_, find_, replace_, case_, spaces_;
    std::shared_ptr<const std::regex> regex_;
    unsigned wanted_ = 0;
};

// The moment in the naming panel's date language: YYYY, YY, MM, DD, hh, mm and
// ss stand for the parts, any other character stands for itself.
std::string formatMoment(const PhotoTime& moment, std::string_view format);

std::string sanitiseFilename(const std::string& text);

// The code point at `pos` and its length in bytes; a byte that does not begin a
// valid UTF-8 sequence gives U+FFFD and a length of 1.
// Text (a pattern, a camera's make) as it goes through the naming rules: bytes
// that are not UTF-8 become U+FFFD, and the result is in the escaped form of a
// path, so that a source name's own bytes, escaped by pathToText, can meet it and
// be turned back by pathFromText at the end.
std::string nameText(std::string_view text);

char32_t nextCodePoint(std::string_view text, std::size_t pos, std::size_t& length);

// Searching stops after this many candidates with an error instead of counting forever.
inline constexpr int kMaxUniqueCandidates = 100000;

// The path itself when nothing exists there, else the first free "stem_N.ext".
// Only a check: a writer claims the name it writes (writeNewOutputFile).
Expected<std::string> uniquePath(const std::string& path);

// Whether nothing at all is at `path`: a file, a folder, a link or a query that
// cannot be answered (access denied) all make a name taken.
bool isFreeName(const std::string& path);

// The same search with the caller's idea of a free name.
Expected<std::string> firstFreePath(const std::string& path,
                                    const std::function<bool(const std::string&)>& isFree);

// The same search for many files of one run, remembering per wanted path how far
// its last search got: when a thousand files want one name, the thousandth does
// not try the 999 numbers its predecessors took again, yet gets the very name the
// search from the start would give. The answer tells the memory whether a taken
// name stays taken for the rest of the run (claimed, on disk) or may come free
// later (the source of a file still to come); a search never skips past the
// first name that may come free. Safe to use from several threads as long as no
// two search for the same wanted path at once.
class FreeNameSearch {
public:
    enum class Answer { Free, Taken, TakenForNow };
    using Check = std::function<Answer(const std::string& candidate)>;

    Expected<std::string> find(const std::string& path, const Check& check);

private:
    std::mutex mutex_;
    // The first number not known to stay taken; 1 stands for the path itself.
    std::unordered_map<std::string, int> next_;
};

}  // namespace marrowfen::converter
