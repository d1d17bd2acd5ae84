// The naming pattern's tokens beyond {name}, and what is done to the expanded
// pattern afterwards (find and replace, case, blanks).

#include <locale.h>
#include <wctype.h>

#include <cstdio>
#include <ctime>
#include <string_view>

#include "base/path_text.hpp"
#include "base/paths.hpp"
#include "naming.hpp"

namespace marrowfen::converter {

namespace {

// Non-overlapping, left to right; the inserted text is not scanned again.
std::string replaceAll(std::string_view text, std::string_view from, std::string_view to) {
    // An empty `from` returns the text as it is; without this check, find("") would match at every
    // position and the loop would never end.
    if (from.empty()) return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (true) {
        std::size_t hit = text.find(from, pos);
        if (hit == std::string_view::npos) break;
        out.append(text.substr(pos, hit - pos));
        out.append(to);
        // The scan goes on past the whole match, so hits never overlap: replacing "aa" by "b" in
        // "aaa" gives "ba".
        pos = hit + from.size();
    }
    out.append(text.substr(pos));
    return out;
}

// One expansion step: every "{...}" that `expand` knows is replaced by its text,
// everything else is copied. What a step inserts is not looked at by that step.
template <typename Expand>
std::string expandTokens(std::string_view text, Expand&& expand) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t open = text.find('{', pos);
        if (open == std::string_view::npos) break;
        const std::size_t close = text.find('}', open + 1);
        // An unmatched '{' or '}' ends the scan, and the rest from `pos` is copied unchanged by
        // the append after the loop.
        if (close == std::string_view::npos) break;
        // The innermost candidate: "{{taken}" expands its second brace.
        const std::size_t inner = text.rfind('{', close);
        // Text before the innermost brace is copied as it is, so the first brace of "{{taken}"
        // stays a literal '{' before the expansion.
        out.append(text.substr(pos, inner - pos));
        std::string value;
        // A token `expand` does not know is copied back with its braces, so a later step such as
        // the counter pass can still expand it.
        if (expand(text.substr(inner + 1, close - inner - 1), value))
            out.append(value);
        else
            out.append(text.substr(inner, close - inner + 1));
        pos = close + 1;
    }
    out.append(text.substr(pos));
    return out;
}

// Pads to at least two digits, so 7 gives "07"; larger or negative values print in full.
std::string twoDigits(int v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%02d", v);
    return buf;
}

// Reads the clock; name() calls this at most once per name through its lazy `today`.
PhotoTime nowLocal() { return localPhotoTime(std::time(nullptr)); }

constexpr std::string_view kDefaultMoment = "YYYYMMDD_hhmmss";

// "{n}", "{n:WIDTH}" or "{n:START:STEP:WIDTH}" for the file at `index`.
bool counter(std::string_view token, std::int64_t index, std::string& out) {
    // The plain counter is one-based and at least three digits wide: index 0 gives "001", index
    // 1233 gives "1234".
    if (token == "n") {
        char number[32];
        if (index >= 0)  // unsigned, so the largest index still counts up without overflow
            std::snprintf(number, sizeof number, "%03llu", static_cast<unsigned long long>(index) + 1);
        else
            std::snprintf(number, sizeof number, "%03lld", static_cast<long long>(index) + 1);
        out = number;
        return true;
    }
    if (!token.starts_with("n:")) return false;
    std::string_view rest = token.substr(2);
    std::int64_t parts[3];
    int count = 0;
    // Parses up to three colon-separated parts, each an optional minus and 1 to 15 digits; any
    // other character rejects the token.
    while (count < 3) {
        const std::size_t colon = rest.find(':');
        std::string_view part = rest.substr(0, colon);
        bool negative = !part.empty() && part[0] == '-';
        if (negative) part.remove_prefix(1);
        // Up to 15 digits keeps start + index * step well inside 64 bits.
        if (part.empty() || part.size() > 15) return false;
        std::int64_t v = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return false;
            v = v * 10 + (c - '0');
        }
        parts[count++] = negative ? -v : v;
        if (colon == std::string_view::npos) break;
        rest.remove_prefix(colon + 1);
        // A fourth part rejects the token, so "{n:1:2:3:4}" is left unexpanded.
        if (count == 3) return false;
    }
    std::int64_t start = 1, step = 1, width;
    // One part is a width, with start 1 and step 1. Three parts are start, step and width. Two
    // parts reject the token, so "{n:5:2}" stays as written.
    if (count == 1) {
        width = parts[0];
    } else if (count == 3) {
        start = parts[0], step = parts[1], width = parts[2];
    } else {
        return false;
    }
    // Widths outside 0 to 32 reject the token.
    if (width < 0 || width > 32) return false;
    // The arithmetic is done in 128 bits, so a 15-digit start and step times any 64-bit index
    // cannot overflow. For example, "{n:10:5:4}" at index 2 gives 10 + 2*5 = 20, written "0020".
    const __int128 value = static_cast<__int128>(start) + static_cast<__int128>(index) * step;
    // The digits come from the magnitude, so the sign goes in front of the zero padding: start -5,
    // width 3, index 0 gives "-005".
    unsigned __int128 magnitude = value < 0 ? static_cast<unsigned __int128>(-value)
                                            : static_cast<unsigned __int128>(value);
    std::string digitsText;
    do {
        digitsText.insert(digitsText.begin(), static_cast<char>('0' + static_cast<int>(magnitude % 10)));
        magnitude /= 10;
    } while (magnitude != 0);
    while (digitsText.size() < static_cast<std::size_t>(width)) digitsText.insert(0, "0");
    out = (value < 0 ? "-" : "") + digitsText;
    return true;
}

locale_t utf8Locale() {
    // Created once and kept for the process. If newlocale fails, the handle is null, and
    // changeCase then leaves every code point unchanged.
    static const locale_t locale = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    return locale;
}

// Case changes by code point; bytes that are not UTF-8 pass as they are.
std::string changeCase(std::string_view text, std::string_view mode) {
    // Any mode other than lower, upper or title returns the text untouched.
    const bool lower = mode == "lower", upper = mode == "upper", title = mode == "title";
    if (!lower && !upper && !title) return std::string(text);
    const locale_t loc = utf8Locale();
    std::string out;
    out.reserve(text.size());
    bool wordStart = true;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 1;
        char32_t cp = nextCodePoint(text, pos, length);
        // A byte that is not UTF-8 is copied raw and counts as a word break.
        if (cp == 0xFFFD && length == 1) {
            out.push_back(text[pos++]);
            wordStart = true;
            continue;
        }
        const bool letterOrDigit = loc && iswalnum_l(static_cast<wint_t>(cp), loc);
        char32_t mapped = cp;
        if (loc) {
            // Title case uppercases the first code point of a word and lowercases the rest.
            if (upper || (title && wordStart))
                mapped = static_cast<char32_t>(towupper_l(static_cast<wint_t>(cp), loc));
            else
                mapped = static_cast<char32_t>(towlower_l(static_cast<wint_t>(cp), loc));
        }
        appendUtf8(out, mapped);
        // An apostrophe does not start a new word, so "o'neil smith" becomes "O'neil Smith".
        wordStart = !letterOrDigit && cp != '\'';
        pos += length;
    }
    return out;
}

// Only horizontal blanks count here; line breaks, which isUnicodeSpace includes, are not turned
// into the mode's character.
bool isBlank(char32_t cp) {
    constexpr std::u32string_view kSpaces(U"\t \u00A0\u1680\u202F\u205F\u3000");
    return (cp >= 0x2000 && cp <= 0x200A) || kSpaces.find(cp) != std::u32string_view::npos;
}

std::string changeSpaces(std::string_view text, std::string_view mode) {
    // Only "_" and "-" are modes. Each blank code point becomes one such character, so two spaces
    // give "__".
    if (mode != "_" && mode != "-") return std::string(text);
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t length = 1;
        const char32_t cp = nextCodePoint(text, pos, length);
        if (isBlank(cp))
            out.append(mode);
        else
            out.append(text.substr(pos, length));
        pos += length;
    }
    return out;
}

// Whether the pattern holds a token `{word}` or `{word:...}`.
bool uses(std::string_view pattern, std::string_view word) {
    // Matches by substring, so "{taken:YYYY}" counts as using taken, while "{takenx}" does not.
    const std::string plain = "{" + std::string(word) + "}";
    const std::string formatted = "{" + std::string(word) + ":";
    return pattern.find(plain) != std::string_view::npos ||
           pattern.find(formatted) != std::string_view::npos;
}

}  // namespace

// Tokens are matched left to right and case-sensitively, so "MM" is the month and "mm" the minute.
// "YYYY" is tried before "YY", so four Y's give the full year.
std::string formatMoment(const PhotoTime& t, std::string_view format) {
    std::string out;
    std::size_t i = 0;
    while (i < format.size()) {
        const std::string_view rest = format.substr(i);
        if (rest.starts_with("YYYY")) {
            char buf[16];
            std::snprintf(buf, sizeof buf, "%04d", t.year);
            out += buf, i += 4;
        } else if (rest.starts_with("YY")) {
            // Only the last two digits of the year.
            out += twoDigits(t.year % 100), i += 2;
        } else if (rest.starts_with("MM")) {
            out += twoDigits(t.month), i += 2;
        } else if (rest.starts_with("DD")) {
            out += twoDigits(t.day), i += 2;
        } else if (rest.starts_with("hh")) {
            out += twoDigits(t.hour), i += 2;
        } else if (rest.starts_with("mm")) {
            out += twoDigits(t.minute), i += 2;
        } else if (rest.starts_with("ss")) {
            out += twoDigits(t.second), i += 2;
        } else {
            out += format[i++];
        }
    }
    return out;
}

Expected<Namer> Namer::make(const Settings& settings) {
    Namer namer;
    // A source name is any bytes and must reach the output as they are, or
    // "caf\xE9" would come out under another name: names go through the rules in
    // the escaped form of a path, the texts of the settings in that form too, and
    // the escape is undone once the name is whole.
    namer.pattern_ =
        settings.NamingPattern.empty() ? std::string("{name}") : nameText(settings.NamingPattern);
    namer.prefix_ = nameText(settings.NamingPrefix);
    namer.suffix_ = nameText(settings.NamingSuffix);
    namer.find_ = nameText(settings.FindText);
    namer.replace_ = nameText(settings.ReplaceText);
    namer.case_ = settings.NamingCase;
    namer.spaces_ = settings.NamingSpaces;
    // The expression is compiled only when regex mode is on and find text is given. Otherwise
    // name() does a plain replace of find_, or nothing when find_ is empty.
    if (settings.FindRegex && !settings.FindText.empty()) {
        try {
            namer.regex_ = std::make_shared<const std::regex>(namer.find_,
                                                              std::regex::ECMAScript);
        } catch (const std::regex_error& e) {
            return fail(std::string("invalid regular expression: ") + e.what());
        }
    }
    const std::string_view p = namer.pattern_;
    // Any fact token from the camera tags sets kFactsTags, and so does {modified}. Only {width}
    // and {height} set kFactsSize.
    for (const char* word : {"taken", "camera", "make", "model", "lens", "iso"})
        if (uses(p, word)) namer.wanted_ |= kFactsTags;
    if (uses(p, "taken") || uses(p, "modified")) namer.wanted_ |= kFactsTags;
    if (uses(p, "width") || uses(p, "height")) namer.wanted_ |= kFactsSize;
    return namer;
}

std::string Namer::name(const std::string& sourceName, std::int64_t index,
                        const NameFacts& facts) const {
    // The source name goes in first, escaped by pathToText, so it meets the settings texts in the
    // same escaped form.
    std::string base = replaceAll(pattern_, "{name}", pathToText(sourceName));

    // The photo's own facts, before the counter and today's date.
    std::optional<PhotoTime> today;
    // The clock is read at most once, on first need, so {date} and {date:...} in one pattern
    // agree.
    const auto now = [&]() -> const PhotoTime& {
        if (!today) today = nowLocal();
        return *today;
    };
    // First pass: the photo's facts and formatted dates. The tokens it refuses stay for the
    // counter pass, and plain {date} stays for the replace below.
    base = expandTokens(base, [&](std::string_view token, std::string& out) {
        const std::size_t colon = token.find(':');
        const std::string_view word = token.substr(0, colon);
        const bool formatted = colon != std::string_view::npos;
        // A fact or date token without a format uses "YYYYMMDD_hhmmss".
        const std::string_view format = formatted ? token.substr(colon + 1) : kDefaultMoment;
        if (word == "taken") {
            // {taken} falls back to the modification time and expands to empty when neither is
            // known.
            const auto& moment = facts.taken ? facts.taken : facts.modified;
            out = moment ? formatMoment(*moment, format) : std::string();
            return true;
        }
        if (word == "modified") {
            out = facts.modified ? formatMoment(*facts.modified, format) : std::string();
            return true;
        }
        if (word == "date" && formatted) {
            out = formatMoment(now(), format);
            return true;
        }
        // Other words with a format, such as "{n:3}", are left for the counter pass.
        if (formatted) return false;
        if (word == "camera") out = nameText(metadata::cameraName(facts.make, facts.model));
        else if (word == "make") out = nameText(facts.make);
        else if (word == "model") out = nameText(facts.model);
        else if (word == "lens") out = nameText(facts.lens);
        else if (word == "iso") out = nameText(facts.iso);
        else if (word == "width") out = facts.width > 0 ? std::to_string(facts.width) : "";
        else if (word == "height") out = facts.height > 0 ? std::to_string(facts.height) : "";
        else if (word == "ext") out = pathToText(facts.ext);
        else if (word == "folder") out = pathToText(facts.folder);
        else return false;
        return true;
    });

    // Second pass: the counter tokens, for which the file's index is needed.
    base = expandTokens(base, [&](std::string_view token, std::string& out) {
        return counter(token, index, out);
    });
    // Plain {date} is today's date only, in the form "YYYYMMDD".
    base = replaceAll(base, "{date}", formatMoment(now(), "YYYYMMDD"));

    if (regex_) {
        // A name is short, but a pathological expression can still exhaust what
        // the matcher may use; the name is then left as it was.
        try {
            // The replace text follows std::regex_replace's default ECMAScript format, so "$1"
            // refers to a group.
            base = std::regex_replace(base, *regex_, replace_);
        } catch (const std::regex_error&) {
        }
    } else if (!find_.empty()) {
        // Plain find replaces every non-overlapping occurrence.
        base = replaceAll(base, find_, replace_);
    }
    // Case comes before spaces, and both act on the expanded base only; prefix and suffix are
    // added after them, untouched.
    base = changeSpaces(changeCase(base, case_), spaces_);
    // Forbidden characters become '_' and blanks are trimmed from both ends of the whole name;
    // pathFromText then turns the escaped form back into the name's bytes.
    return pathFromText(sanitiseFilename(prefix_ + base + suffix_));
}

}  // namespace marrowfen::converter
