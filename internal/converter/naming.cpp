#include "naming.hpp"

#include "base/path_text.hpp"
#include "base/paths.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <ctime>
#include <string_view>

namespace marrowfen::converter {

namespace {

constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes one code point at `pos`; a byte that does not begin a valid sequence
// (stray continuation byte, overlong form, surrogate, beyond U+10FFFF, cut short)
// gives U+FFFD and a length of 1, so decoding resynchronises on the next byte.
char32_t decodeUtf8(std::string_view s, std::size_t pos, std::size_t& length) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
    unsigned char b0 = byte(pos);
    length = 1;
    if (b0 < 0x80) return b0;
    std::size_t need;
    char32_t cp;
    char32_t min;
    if (b0 >= 0xC2 && b0 <= 0xDF) {
        need = 1, cp = b0 & 0x1F, min = 0x80;
    } else if (b0 >= 0xE0 && b0 <= 0xEF) {
        need = 2, cp = b0 & 0x0F, min = 0x800;
    } else if (b0 >= 0xF0 && b0 <= 0xF4) {
        need = 3, cp = b0 & 0x07, min = 0x10000;
    } else {
        return kReplacementChar;
    }
    if (pos + need >= s.size()) return kReplacementChar;
    for (std::size_t i = 1; i <= need; ++i) {
        unsigned char b = byte(pos + i);
        if ((b & 0xC0) != 0x80) return kReplacementChar;
        cp = (cp << 6) | (b & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return kReplacementChar;
    length = need + 1;
    return cp;
}

bool isForbidden(char32_t cp) {
    constexpr std::u32string_view kForbidden(U"\0\"*/:<>?\\|", 10);
    return kForbidden.find(cp) != std::u32string_view::npos;
}

// Unicode White_Space: the ASCII blanks and line breaks, NEL, no-break space and the
// space separators.
bool isUnicodeSpace(char32_t cp) {
    constexpr std::u32string_view kSpaces(
        U"\t\n\v\f\r \x85\u00A0\u1680\u2028\u2029\u202F\u205F\u3000");
    return (cp >= 0x2000 && cp <= 0x200A) || kSpaces.find(cp) != std::u32string_view::npos;
}

// The text with every byte that does not begin a valid UTF-8 sequence replaced
// by U+FFFD, as sanitiseFilename would; all else unchanged.
std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t pos = 0; pos < text.size();) {
        std::size_t length = 1;
        const char32_t cp = decodeUtf8(text, pos, length);
        if (cp == kReplacementChar && length == 1)
            appendUtf8(out, kReplacementChar);
        else
            out.append(text, pos, length);
        pos += length;
    }
    return out;
}

}  // namespace

std::string ApplyNaming(const std::string& name, const std::string& pattern,
                        const std::string& prefix, const std::string& suffix, std::int64_t index,
                        const std::string& find, const std::string& replace) {
    Settings settings;
    settings.NamingPattern = pattern;
    settings.NamingPrefix = prefix;
    settings.NamingSuffix = suffix;
    settings.FindText = find;
    settings.ReplaceText = replace;
    // Plain find-and-replace cannot fail, so neither can this.
    return Namer::make(settings)->name(name, index, NameFacts{});
}

std::string nameText(std::string_view text) { return pathToText(validUtf8(text)); }

char32_t nextCodePoint(std::string_view text, std::size_t pos, std::size_t& length) {
    return decodeUtf8(text, pos, length);
}

std::string sanitiseFilename(const std::string& text) {
    // Each kept code point with its byte range in `out`, so trimming can work on
    // whole characters.
    std::string out;
    out.reserve(text.size());
    std::size_t firstKept = std::string::npos;  // byte offset in `out` of the first non-space
    std::size_t endKept = 0;                    // byte offset just past the last non-space
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 1;
        char32_t cp = decodeUtf8(text, pos, length);
        std::size_t start = out.size();
        if (isForbidden(cp)) {
            out.push_back('_');
        } else if (cp == kReplacementChar && length == 1) {
            appendUtf8(out, kReplacementChar);
        } else {
            out.append(text, pos, length);
        }
        if (!isUnicodeSpace(cp)) {
            if (firstKept == std::string::npos) firstKept = start;
            endKept = out.size();
        }
        pos += length;
    }
    if (firstKept == std::string::npos) return {};
    return out.substr(firstKept, endKept - firstKept);
}

bool isFreeName(const std::string& path) {
    struct stat st;
    // Only a definite "does not exist" frees a name: a file, a folder, a link or
    // an unanswerable query (access denied, a file where a folder should be)
    // all count as taken.
    return ::lstat(path.c_str(), &st) != 0 && errno == ENOENT;
}

Expected<std::string> uniquePath(const std::string& path) { return firstFreePath(path, isFreeName); }


namespace {

// A name too long for the file system is no question of taken or free: no number
// makes it shorter, so it is reported as it is, at once.
bool nameTooLong(const std::string& candidate) {
    struct stat st;
    return ::lstat(candidate.c_str(), &st) != 0 && errno == ENAMETOOLONG;
}

// Candidate `number` of the search from `path`: 1 is the path itself, then
// "stem_2.ext", "stem_3.ext", ...
struct Candidates {
    std::string path, stem, ext;

    explicit Candidates(const std::string& wanted) : path(wanted) {
        std::size_t lastSeparator = path.find_last_of("/\\");
        std::size_t dot = path.rfind('.');
        if (dot != std::string::npos && lastSeparator != std::string::npos && dot < lastSeparator)
            dot = std::string::npos;
        stem = dot == std::string::npos ? path : path.substr(0, dot);
        ext = dot == std::string::npos ? std::string() : path.substr(dot);
    }

    std::string at(int number) const {
        return number == 1 ? path : stem + "_" + std::to_string(number) + ext;
    }
};

constexpr int kLastCandidate = 1 + kMaxUniqueCandidates;

Error noFreeName(const std::string& path) {
    return Error("no free file name for " + path + " after " +
                 std::to_string(kMaxUniqueCandidates) + " tries");
}

}  // namespace

Expected<std::string> firstFreePath(const std::string& path,
                                    const std::function<bool(const std::string&)>& isFree) {
    const Candidates candidates(path);
    for (int n = 1; n <= kLastCandidate; ++n) {
        std::string candidate = candidates.at(n);
        if (isFree(candidate)) return candidate;
        if (nameTooLong(candidate)) return fail(systemError("open", candidate, ENAMETOOLONG));
    }
    return fail(noFreeName(path));
}

Expected<std::string> FreeNameSearch::find(const std::string& path, const Check& check) {
    int start = 1;
    {
        std::lock_guard lock(mutex_);
        if (auto it = next_.find(path); it != next_.end()) start = it->second;
    }
    const Candidates candidates(path);
    int firstMayFree = 0;
    const auto remember = [&](int reached) {
        std::lock_guard lock(mutex_);
        next_[path] = firstMayFree != 0 ? firstMayFree : reached;
    };
    for (int n = start; n <= kLastCandidate; ++n) {
        std::string candidate = candidates.at(n);
        const Answer answer = check(candidate);
        if (answer == Answer::Free) {
            // The name found is tried first next time: its claim may yet fail.
            remember(n);
            return candidate;
        }
        if (nameTooLong(candidate)) return fail(systemError("open", candidate, ENAMETOOLONG));
        if (answer == Answer::TakenForNow && firstMayFree == 0) firstMayFree = n;
    }
    remember(kLastCandidate + 1);
    return fail(noFreeName(path));
}

}  // namespace marrowfen::converter
