/*
 * Turns a backend filter string into GTK file-filter globs. splitPatterns cuts a ";"-separated
 * list into trimmed patterns, and caseInsensitiveGlob then rewrites each one so that a
 * case-sensitive glob matcher accepts every letter case. The helpers above know only ASCII, so a
 * non-ASCII letter is copied as written and still matches only in that case.
 */
#include "shell/gtk/dialog_filters.hpp"

namespace marrowfen::shell::gtk {
namespace {

bool isAsciiLetter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}
char upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace

std::vector<std::string> splitPatterns(std::string_view patterns) {
    std::vector<std::string> out;
    while (true) {
        // With no ";" left, end is npos and substr takes the rest, so the last pattern is handled
        // in the same pass before the loop breaks; "a;;b" yields "a" and "b".
        const auto end = patterns.find(';');
        std::string_view item = patterns.substr(0, end);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
        if (!item.empty()) out.emplace_back(item);
        if (end == std::string_view::npos) break;
        patterns.remove_prefix(end + 1);
    }
    return out;
}

std::string caseInsensitiveGlob(std::string_view pattern) {
    std::string out;
    // A letter grows to four characters, so this is the most a pattern made only of letters can
    // need.
    out.reserve(pattern.size() * 4);
    for (std::size_t i = 0; i < pattern.size(); ++i) {
        const char c = pattern[i];
        // A lone trailing backslash fails this test and is copied as is by the last branch.
        if (c == '\\' && i + 1 < pattern.size()) {
            out += pattern.substr(i, 2);
            ++i;
        } else if (c == '[') {
            // A bracket expression runs to the next "]" that is not its first
            // member; an unterminated one is an ordinary character.
            std::size_t close = i + 1;
            // A "]" right after "[", or after "[!" or "[^", is a member and not the close: for
            // "[]a]" the search starts at index 2 and finds the "]" at index 3.
            if (close < pattern.size() && (pattern[close] == '!' || pattern[close] == '^')) ++close;
            if (close < pattern.size() && pattern[close] == ']') ++close;
            close = pattern.find(']', close);
            if (close == std::string_view::npos) {
                out += c;
            } else {
                out += pattern.substr(i, close - i + 1);
                i = close;
            }
        } else if (isAsciiLetter(c)) {
            out += '[';
            out += lower(c);
            out += upper(c);
            out += ']';
        } else {
            out += c;
        }
    }
    return out;
}

}  // namespace marrowfen::shell::gtk
