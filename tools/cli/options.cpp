/*
 * Parses the arguments of the convert, info, thumbnail and undo commands (plus help and --version)
 * into a Command, and turns a convert run's options into converter Settings. makeSettingOptions
 * builds a table of SettingOption entries, once, each pairing an option name and help text with an
 * apply function that checks the text and writes Settings fields. parseCommandLine finds convert
 * options in that table and applies each value to a throwaway Settings, so a bad value fails at
 * parse time; only the raw text is kept as an override. resolveSettings then starts from the
 * application defaults or a JSON settings file and replays the overrides in command-line order.
 * resolveEdits reads the optional JSON edits file on its own.
 */
#include "options.hpp"

#include <cctype>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>

#include "base/paths.hpp"
#include "converter/formats.hpp"
#include "converter/lossless.hpp"
#include "converter/naming.hpp"

namespace marrowfen::cli {

using converter::ImageEdits;
using converter::Settings;

namespace {

// Used only in error and help messages; validation goes through lookupOutputFormat plus
// kOriginalFormat, so this list must be kept in step with that lookup by hand.
constexpr std::string_view kOutputFormats = "jpg, jpeg, png, webp, heic, avif, jxl, gif, bmp, tif, tiff, original";

// Produces messages such as: --quality: bad value "abc" (a whole number from 1 to 100).
Error badValue(std::string_view option, std::string_view value, std::string_view expected) {
    return Error("--" + std::string(option) + ": bad value \"" + std::string(value) + "\" (" +
                 std::string(expected) + ")");
}

// Accepts only text that is wholly an integer in [min, max], both ends included: "12a" fails
// because from_chars stops at 'a', " 5" and "+5" fail because from_chars takes no blank or plus
// sign, and a value too large for int64 fails through the error code.
Expected<std::int64_t> parseInteger(std::string_view option, std::string_view text,
                                    std::int64_t min, std::int64_t max, std::string_view expected) {
    std::int64_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The empty check is needed on its own, since for empty text end equals the text's end and
    // only the error code reports the failure.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || value < min ||
        value > max)
        return std::unexpected(badValue(option, text, expected));
    return value;
}

// Same rules as parseInteger but for a double, so fractions such as "62.5" are allowed.
Expected<double> parseNumber(std::string_view option, std::string_view text, double min, double max,
                             std::string_view expected) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    // The negated comparisons also reject NaN: from_chars can parse "nan", and every comparison
    // with NaN is false, so value < min alone would let it through. "inf" fails the max test.
    if (ec != std::errc() || end != text.data() + text.size() || text.empty() || !(value >= min) ||
        !(value <= max))
        return std::unexpected(badValue(option, text, expected));
    return value;
}

// The cast to int cannot lose anything because the range stops at 1024.
Expected<int> parseJobs(std::string_view text) {
    auto jobs = parseInteger("jobs", text, 1, 1024, "a whole number from 1 to 1024");
    if (!jobs) return std::unexpected(jobs.error());
    return static_cast<int>(*jobs);
}

// Matching is exact and case-sensitive: "Yes" or "TRUE" is refused.
Expected<bool> parseSwitch(std::string_view option, std::string_view text) {
    if (text == "true" || text == "yes" || text == "on" || text == "1") return true;
    if (text == "false" || text == "no" || text == "off" || text == "0") return false;
    return std::unexpected(badValue(option, text, "true or false"));
}

// Builders for the common shapes of an option; each binds one Settings field.
SettingOption textOption(std::string_view name, std::string_view valueName, std::string_view help,
                         std::string Settings::*field) {
    // Stores the text unchanged; any text, including an empty one, is accepted.
    return {name, valueName, help, [field](Settings& s, std::string_view v) -> Expected<void> {
                s.*field = std::string(v);
                return {};
            }};
}

// Gives no value name. parseCommandLine hands a switch "true" when no "=value" is written, so
// "--lossless" sets the field and "--lossless=off" clears it.
SettingOption switchOption(std::string_view name, std::string_view help, bool Settings::*field) {
    return {name, "", help, [name, field](Settings& s, std::string_view v) -> Expected<void> {
                auto on = parseSwitch(name, v);
                if (!on) return std::unexpected(on.error());
                s.*field = *on;
                return {};
            }};
}

SettingOption integerOption(std::string_view name, std::string_view valueName,
                            std::string_view help, std::int64_t Settings::*field, std::int64_t min,
                            std::int64_t max, std::string_view expected) {
    // Captures name, expected and the range by copy, so each option checks against its own limits
    // when applied, possibly long after this call.
    return {name, valueName, help, [=](Settings& s, std::string_view v) -> Expected<void> {
                auto n = parseInteger(name, v, min, max, expected);
                if (!n) return std::unexpected(n.error());
                s.*field = *n;
                return {};
            }};
}

// MODE[:SIZE]; SIZE is WxH with either side left out, and a bare number is the width,
// except for maxHeight where it is the height.
Expected<void> applyResizeSpec(Settings& s, std::string_view spec) {
    constexpr std::string_view kExpected =
        "none, maxWidth:W, maxHeight:H, fit:WxH or exact:WxH with sizes in pixels";
    // Splits at the first colon only: "fit:800x600" gives mode "fit" and size "800x600"; with no
    // colon the size is empty.
    std::size_t colon = spec.find(':');
    std::string_view modeText = spec.substr(0, colon);
    std::string_view size = colon == std::string_view::npos ? "" : spec.substr(colon + 1);

    // The mode is compared case-insensitively, but the spelling stored is the table's, so
    // "MAXWIDTH:800" stores "maxWidth". An empty mode text matches nothing and is refused.
    static constexpr std::string_view kModes[] = {"none", "maxWidth", "maxHeight", "fit", "exact"};
    std::string_view mode;
    for (std::string_view known : kModes) {
        if (known.size() != modeText.size()) continue;
        bool same = true;
        for (std::size_t i = 0; i < known.size() && same; ++i)
            same = std::tolower(static_cast<unsigned char>(known[i])) ==
                   std::tolower(static_cast<unsigned char>(modeText[i]));
        if (same) mode = known;
    }
    if (mode.empty()) return std::unexpected(badValue("resize", spec, kExpected));

    std::int64_t width = 0;
    std::int64_t height = 0;
    // An empty side leaves its value at 0; a written side must be 1 to 1,048,576 (1 << 20), so
    // "fit:0x600" is refused.
    auto side = [&](std::string_view text, std::int64_t& out) -> bool {
        if (text.empty()) return true;
        auto n = parseInteger("resize", text, 1, 1 << 20, "");
        if (!n) return false;
        out = *n;
        return true;
    };
    // Either x or X separates the sides. Without one, a bare number is the width except for
    // maxHeight: "maxHeight:720" sets height 720, "maxWidth:800" width 800.
    std::size_t x = size.find_first_of("xX");
    bool ok = true;
    if (x == std::string_view::npos)
        ok = side(size, mode == "maxHeight" ? height : width);
    else
        ok = side(size.substr(0, x), width) && side(size.substr(x + 1), height);
    if (!ok) return std::unexpected(badValue("resize", spec, kExpected));

    // Each mode needs its sides: none takes none ("none:100" is refused), maxWidth needs a width
    // ("maxWidth:x720" is refused), fit and exact need both. An extra side, as in
    // "maxWidth:800x600", is accepted and stored.
    bool complete = (mode == "none" && width == 0 && height == 0) ||
                    (mode == "maxWidth" && width > 0) || (mode == "maxHeight" && height > 0) ||
                    ((mode == "fit" || mode == "exact") && width > 0 && height > 0);
    if (!complete) return std::unexpected(badValue("resize", spec, kExpected));
    // All three fields are written only after every check, so a refused spec leaves the Settings
    // untouched.
    s.ResizeMode = std::string(mode);
    s.ResizeWidth = width;
    s.ResizeHeight = height;
    return {};
}

Expected<void> applyWatermarkPosition(Settings& s, std::string_view value) {
    constexpr std::string_view kExpected =
        "H,V with H one of left, center, right and V one of top, center, bottom";
    // Splits at the first comma, so "left,top,x" gives V "top,x" and is refused.
    std::size_t comma = value.find(',');
    if (comma == std::string_view::npos)
        return std::unexpected(badValue("watermark-position", value, kExpected));
    std::string_view h = value.substr(0, comma);
    std::string_view v = value.substr(comma + 1);
    // The British spelling is stored as "center", so later code sees only the three words checked
    // below; matching is otherwise case-sensitive.
    if (h == "centre") h = "center";
    if (v == "centre") v = "center";
    if ((h != "left" && h != "center" && h != "right") ||
        (v != "top" && v != "center" && v != "bottom"))
        return std::unexpected(badValue("watermark-position", value, kExpected));
    s.WatermarkPositionH = std::string(h);
    s.WatermarkPositionV = std::string(v);
    return {};
}

// N, NK or NM (or NKB, NMB, any case): kilobytes (a bare number too) or
// megabytes, of 1,024.
Expected<void> applyMaxSize(Settings& s, std::string_view value) {
    constexpr std::string_view kExpected =
        "a size such as 500K or 2M, or a number of kilobytes; 0 for no limit";
    // Strips at most one unit: a trailing B only when K or M stands before it, then K or M. "2MB"
    // becomes "2" with scale 1024, "500k" becomes "500" with scale 1, and "500B" keeps its B and
    // fails to parse.
    std::string_view digits = value;
    auto upper = [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); };
    if (digits.size() >= 2 && upper(digits.back()) == 'B' &&
        (upper(digits[digits.size() - 2]) == 'K' || upper(digits[digits.size() - 2]) == 'M'))
        digits.remove_suffix(1);
    std::int64_t scale = 1;
    if (!digits.empty() && (upper(digits.back()) == 'K' || upper(digits.back()) == 'M')) {
        // K keeps the value in kilobytes; M multiplies by 1,024, so "2M" stores 2048.
        scale = upper(digits.back()) == 'M' ? 1024 : 1;
        digits.remove_suffix(1);
    }
    constexpr std::int64_t kMaxKb = std::int64_t{1} << 40;  // a petabyte: far beyond any picture
    // Dividing the limit by the scale keeps n * scale at most 2^40, so the multiplication below
    // cannot overflow. A unit with no digits, as in "K", leaves empty text and fails.
    auto n = parseInteger("max-size", digits, 0, kMaxKb / scale, kExpected);
    // The message quotes the whole value as written, not the stripped digits.
    if (!n) return std::unexpected(badValue("max-size", value, kExpected));
    s.MaxSizeKb = *n * scale;
    return {};
}

// One --variant: KEY=VALUE pairs joined by commas. Every key at most once, and
// each value checked as its own option checks it, so a typing mistake stops the
// run before any file is touched.
Expected<void> applyVariant(Settings& s, std::string_view pairs) {
    constexpr std::string_view kKeys = "suffix, format, quality or resize";
    // Every error quotes the whole --variant text after the reason.
    const auto bad = [&](const std::string& why) {
        return std::unexpected(Error("--variant: " + why + " in \"" + std::string(pairs) + "\""));
    };
    if (pairs.empty()) return bad("no KEY=VALUE pairs");
    converter::OutputVariant variant;
    std::vector<std::string_view> seen;
    std::size_t start = 0;
    // The <= lets a trailing or doubled comma yield an empty pair, which then fails as not
    // KEY=VALUE: "suffix=-a," is refused.
    while (start <= pairs.size()) {
        std::size_t comma = pairs.find(',', start);
        if (comma == std::string_view::npos) comma = pairs.size();
        const std::string_view pair = pairs.substr(start, comma - start);
        // After the last pair start becomes size + 1, which ends the loop.
        start = comma + 1;
        // Splits at the first '=', so a value may itself contain '='.
        const std::size_t eq = pair.find('=');
        if (eq == std::string_view::npos)
            return bad("\"" + std::string(pair) + "\" is not KEY=VALUE (keys: " +
                       std::string(kKeys) + ")");
        const std::string_view key = pair.substr(0, eq);
        const std::string_view value = pair.substr(eq + 1);
        if (key != "suffix" && key != "format" && key != "quality" && key != "resize")
            return bad("unknown key \"" + std::string(key) + "\" (keys: " + std::string(kKeys) +
                       ")");
        // seen holds views into pairs, which outlive the loop; a linear scan is enough for at most
        // four keys.
        for (std::string_view earlier : seen)
            if (earlier == key) return bad("\"" + std::string(key) + "\" given twice");
        seen.push_back(key);
        if (key == "suffix") {
            // An empty suffix is accepted; only / and NUL are refused.
            if (value.find('/') != std::string_view::npos || value.find('\0') != std::string_view::npos)
                return bad("bad suffix \"" + std::string(value) +
                           "\" (a suffix is part of the file name: no / in it)");
            variant.Suffix = std::string(value);
        } else if (key == "format") {
            // The same check as --format, so a variant cannot name a format the main option would
            // refuse.
            if (!converter::lookupOutputFormat(value) && value != converter::kOriginalFormat)
                return bad("bad format \"" + std::string(value) + "\" (" +
                           std::string(kOutputFormats) + ")");
            variant.OutputFormat = std::string(value);
        } else if (key == "quality") {
            // The parse error is replaced by one quoting the variant's own wording.
            auto n = parseInteger("variant", value, 1, 100, "");
            if (!n)
                return bad("bad quality \"" + std::string(value) +
                           "\" (a whole number from 1 to 100)");
            variant.Quality = *n;
        } else {
            // Parses the resize value into a throwaway Settings to reuse applyResizeSpec's rules,
            // and copies only its three resize fields.
            Settings sized;
            if (auto resized = applyResizeSpec(sized, value); !resized)
                return bad("bad resize \"" + std::string(value) +
                           "\" (none, maxWidth:W, maxHeight:H, fit:WxH or exact:WxH)");
            variant.ResizeMode = sized.ResizeMode;
            variant.ResizeWidth = sized.ResizeWidth;
            variant.ResizeHeight = sized.ResizeHeight;
        }
    }
    // The variant is added only after every pair passed; keys left out keep the values
    // OutputVariant is built with. Each --variant appends one more entry.
    s.Variants.push_back(std::move(variant));
    return {};
}

// The order of push_back here is the order settingOptions returns, which parseCommandLine and
// findSettingOption search.
std::vector<SettingOption> makeSettingOptions() {
    std::vector<SettingOption> t;
    t.push_back({"format", "FORMAT",
                 "output format: jpg, jpeg, png, webp, heic, avif, jxl, gif, bmp, tif, tiff or "
                 "original (default jpg); jpeg writes .jpg, tif writes .tiff; original keeps "
                 "each file's format and extension, and copies its bytes unchanged when "
                 "nothing changes its pixels (with --metadata a JPEG loses what it names, "
                 "its compressed picture untouched; with --max-size a file over the limit "
                 "is encoded anew)",
                 [](Settings& s, std::string_view v) -> Expected<void> {
                     // Refuses any name neither known to lookupOutputFormat nor the
                     // original-format keyword.
                     if (!converter::lookupOutputFormat(v) && v != converter::kOriginalFormat)
                         return std::unexpected(badValue("format", v, kOutputFormats));
                     s.OutputFormat = std::string(v);
                     return {};
                 }});
    t.push_back(integerOption("quality", "N", "JPEG, lossy WebP, HEIC, AVIF and JPEG XL quality, 1 to 100 "
                              "(default 85); JPEG XL at 100 is lossless, and an unchanged "
                              "JPEG then keeps its own coefficients, so djxl rebuilds it "
                              "byte for byte",
                              &Settings::Quality, 1, 100, "a whole number from 1 to 100"));
    t.push_back(switchOption("lossless", "WebP and JPEG XL: encode losslessly (quality is then ignored)",
                             &Settings::Lossless));
    t.push_back(switchOption("progressive",
                             "JPEG: write progressive scans with optimised Huffman tables, "
                             "same quality tables and chroma subsampling (default on; "
                             "--progressive=false writes baseline)",
                             &Settings::Progressive));
    // Takes applyMaxSize directly; it has the apply signature.
    t.push_back({"max-size", "SIZE",
                 "at most this size per output, as 500K or 2M (kilobytes and megabytes of "
                 "1,024; KB and MB also do, and a bare number is kilobytes; 0 for no limit): JPEG, lossy WebP, HEIC, "
                 "AVIF and lossy JPEG XL search for the highest quality up to --quality that "
                 "fits, in at most 8 encodes; a file larger even at quality 1 is written at "
                 "quality 1 and reported as over the size limit. PNG, GIF, BMP, TIFF and "
                 "lossless outputs ignore it",
                 applyMaxSize});
    t.push_back({"metadata", "keep|no-location|no-personal|none",
                 "what of the source's EXIF and XMP the output keeps (default keep: JPEG, "
                 "PNG, WebP, TIFF, HEIC, AVIF and JPEG XL keep them with orientation 1, "
                 "without the embedded previews and with the new pixel size; GIF and BMP "
                 "never carry any). no-location leaves out the GPS position and the XMP "
                 "location fields; no-personal also the owner's name, the camera and lens "
                 "serial numbers and the maker notes (camera, lens and copyright stay); "
                 "none writes no EXIF, XMP or text",
                 [](Settings& s, std::string_view v) -> Expected<void> {
                     // Exactly these four words, case-sensitive.
                     if (v != "keep" && v != "no-location" && v != "no-personal" && v != "none")
                         return std::unexpected(
                             badValue("metadata", v, "keep, no-location, no-personal or none"));
                     s.Metadata = std::string(v);
                     return {};
                 }});
    t.push_back({"strip-metadata", "",
                 "the same as --metadata none (--strip-metadata=false: --metadata keep)",
                 [](Settings& s, std::string_view v) -> Expected<void> {
                     auto on = parseSwitch("strip-metadata", v);
                     if (!on) return std::unexpected(on.error());
                     // Writes the same field as --metadata, so of --metadata and --strip-metadata
                     // the one given later on the command line wins, since resolveSettings applies
                     // overrides in order.
                     s.Metadata = *on ? "none" : "keep";
                     return {};
                 }});
    t.push_back(switchOption("keep-wide-colour",
                             "a photo tagged with a profile wider than sRGB (Display P3, Adobe "
                             "RGB) keeps its colours, and the profile is embedded in the output "
                             "(also with --metadata none, since the colours depend on it); GIF "
                             "and BMP cannot carry one and are converted to sRGB (default off: "
                             "every output is sRGB)",
                             &Settings::KeepWideColour));
    // Shares applyResizeSpec with the resize key of --variant.
    t.push_back({"resize", "MODE[:SIZE]",
                 "none, maxWidth:W, maxHeight:H, fit:WxH (never enlarges) or exact:WxH; "
                 "SIZE may also be written Wx or xH",
                 applyResizeSpec});
    t.push_back(switchOption("exact-decode",
                             "decode every photo at full size before resizing (default off: "
                             "a JPEG or WebP that the resize at least halves is decoded at "
                             "1/2, 1/4 or 1/8 of its size, still at least the target size, "
                             "which is much faster and differs from the full decode by a "
                             "few levels at most; with --variant, a variant is likewise "
                             "resized from a larger variant's picture that holds twice its "
                             "size, and with --exact-decode every variant from the full one)",
                             &Settings::ExactDecode));
    t.push_back({"variant", "KEY=VALUE,...",
                 "write one more output of every file, as KEY=VALUE pairs joined by "
                 "commas: suffix (put after the name, before the extension), format, "
                 "quality and resize, each value as its own option takes it, e.g. "
                 "suffix=-1280,format=webp,resize=fit:1280x1280,quality=80; a key left "
                 "out takes the run's own setting. Repeat it for each output: with any "
                 "--variant only the variants are written, in their order, all from one "
                 "decode of the source, each with the adjustments and watermark at its "
                 "own size (the variants replace those of a --settings file)",
                 applyVariant});
    t.push_back(textOption("out", "DIR",
                           "folder for the output files, created when missing "
                           "(default: each source's own folder)",
                           &Settings::OutputDir));
    t.push_back(textOption("pattern", "PATTERN",
                           "output name pattern (default {name}) with the tokens {name} "
                           "(source name), {n} (position, 001, 002 ...), {n:WIDTH} and "
                           "{n:START:STEP:WIDTH} (counter), {date} (today, YYYYMMDD), "
                           "{taken} (when the photo was taken, else the file's modification "
                           "time; YYYYMMDD_hhmmss), {modified} (the file's modification time), "
                           "{camera}, {make}, {model}, {lens}, {iso}, {width} and {height} (of "
                           "the output), {ext} (source extension) and {folder} (source folder "
                           "name); {taken:FORMAT}, {date:FORMAT} and {modified:FORMAT} write "
                           "the time in FORMAT, where YYYY, YY, MM, DD, hh, mm and ss stand for "
                           "its parts and any other character for itself. A value the photo "
                           "does not have is empty",
                           &Settings::NamingPattern));
    t.push_back(textOption("prefix", "TEXT", "text put before the expanded pattern",
                           &Settings::NamingPrefix));
    t.push_back(textOption("suffix", "TEXT", "text put after the expanded pattern",
                           &Settings::NamingSuffix));
    t.push_back(textOption("find", "TEXT",
                           "text to replace in the expanded pattern (not in prefix or suffix)",
                           &Settings::FindText));
    t.push_back(textOption("replace", "TEXT", "replacement for every occurrence of --find",
                           &Settings::ReplaceText));
    t.push_back(switchOption("regex",
                             "--find is an ECMAScript regular expression, replaced at every "
                             "match; --replace may name its groups as $1, $2 ... (an invalid "
                             "expression is refused before any file is touched)",
                             &Settings::FindRegex));
    t.push_back({"case", "keep|lower|upper|title",
                 "case of the expanded pattern (not of prefix or suffix); default keep",
                 [](Settings& s, std::string_view v) -> Expected<void> {
                     if (v != "keep" && v != "lower" && v != "upper" && v != "title")
                         return std::unexpected(badValue("case", v, "keep, lower, upper or title"));
                     // "keep" is stored as an empty string, so an empty NamingCase means keep;
                     // --spaces below does the same.
                     s.NamingCase = v == "keep" ? std::string() : std::string(v);
                     return {};
                 }});
    t.push_back({"spaces", "keep|_|-",
                 "blanks of the expanded pattern become _ or - (not in prefix or suffix); "
                 "default keep",
                 [](Settings& s, std::string_view v) -> Expected<void> {
                     if (v != "keep" && v != "_" && v != "-")
                         return std::unexpected(badValue("spaces", v, "keep, _ or -"));
                     s.NamingSpaces = v == "keep" ? std::string() : std::string(v);
                     return {};
                 }});
    t.push_back(switchOption("overwrite",
                             "replace existing files at the output path; without it a free "
                             "name NAME_2, NAME_3 ... is chosen",
                             &Settings::Overwrite));
    t.push_back(switchOption("move",
                             "rename the source files themselves (move them to their new names "
                             "and folder) instead of writing copies; only with --format original "
                             "when nothing changes a file's bytes (no crop, resize, adjustments, "
                             "watermark, --strip-metadata or --overwrite), otherwise refused before "
                             "any file is touched. A move never replaces a file; each is written "
                             "to a journal in the configuration folder first, and \"marrowfen-cli "
                             "undo\" moves the files of the last such run back",
                             &Settings::MoveOriginals));
    t.push_back(switchOption("if-smaller",
                             "never write an output larger than its source: when the "
                             "conversion comes out larger, the source's own bytes are written "
                             "under the output's name if it is of the output's format and "
                             "nothing but the encoding would change it (no crop, resize that "
                             "changes its size, adjustment or watermark, and metadata to strip "
                             "only from a JPEG); otherwise the file is skipped and the reason "
                             "printed",
                             &Settings::NeverLarger));
    t.push_back({"watermark", "PATH", "lay this image over every output (turns the watermark on)",
                 [](Settings& s, std::string_view v) -> Expected<void> {
                     // Refuses an empty path, and turns the watermark on as it stores the path.
                     if (v.empty())
                         return std::unexpected(
                             badValue("watermark", v, "the watermark image's path"));
                     s.WatermarkPath = std::string(v);
                     s.WatermarkEnabled = true;
                     return {};
                 }});
    t.push_back({"watermark-opacity", "PERCENT", "watermark opacity, 0 to 100",
                 [](Settings& s, std::string_view v) -> Expected<void> {
                     // Takes fractions, such as "62.5", unlike the integer options.
                     auto n = parseNumber("watermark-opacity", v, 0, 100, "a number from 0 to 100");
                     if (!n) return std::unexpected(n.error());
                     s.WatermarkOpacity = *n;
                     return {};
                 }});
    t.push_back({"watermark-position", "H,V",
                 "watermark corner: H left, center or right; V top, center or bottom "
                 "(default right,bottom)",
                 applyWatermarkPosition});
    // Width percent from 1 to 1000, so the watermark may be ten times the output's width.
    t.push_back(integerOption("watermark-scale", "PERCENT",
                              "watermark width in percent of the output's width",
                              &Settings::WatermarkScale, 1, 1000, "a whole number from 1 to 1000"));
    // Padding of 0 is allowed, putting the watermark against the edges.
    t.push_back(integerOption(
        "watermark-padding", "PIXELS", "distance between the watermark and the image edges",
        &Settings::WatermarkPadding, 0, 1 << 20, "a whole number of pixels, 0 or more"));
    return t;
}

// Linear search by exact name. The pointer points into the static table and stays valid to the end
// of the program, which lets Command store it.
const SettingOption* findSettingOption(std::string_view name) {
    for (const SettingOption& option : settingOptions())
        if (option.name == name) return &option;
    return nullptr;
}

Expected<std::string> readFile(const std::string& path, std::string_view what) {
    // Binary mode so the text is read byte for byte.
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        // errno is not guaranteed set when an ifstream fails to open, so EIO stands in when it is
        // zero.
        int err = errno ? errno : EIO;
        return std::unexpected(
            Error::wrap("cannot read " + std::string(what), systemError("open", path, err)));
    }
    std::ostringstream text;
    // Reads the whole stream; an empty file gives an empty string, which readJsonFile then refuses
    // as invalid JSON.
    text << in.rdbuf();
    if (in.bad()) return fail("cannot read " + std::string(what) + " " + path);
    return text.str();
}

Expected<nlohmann::json> readJsonFile(const std::string& path, std::string_view what) {
    auto text = readFile(path, what);
    if (!text) return std::unexpected(text.error());
    // Parsing without exceptions returns a discarded value on bad input, which the next line turns
    // into an error.
    nlohmann::json j = nlohmann::json::parse(*text, nullptr, /*allow_exceptions=*/false);
    if (j.is_discarded()) return fail(std::string(what) + " " + path + ": not valid JSON");
    // A valid array or number is still refused: both settings and edits files must be objects.
    if (!j.is_object()) return fail(std::string(what) + " " + path + ": must be a JSON object");
    return j;
}

// A cursor over the arguments; next is the index of the next unread word.
struct Words {
    std::span<const std::string> args;
    std::size_t next = 0;
    bool done() const { return next >= args.size(); }
};

// "--name=value" or "--name value"; switches take only the first form.
Expected<std::string> takeValue(Words& words, std::string_view name,
                                const std::optional<std::string_view>& inline_) {
    // An inline value wins even when empty: "--out=" gives an empty string and consumes no further
    // word.
    if (inline_) return std::string(*inline_);
    if (words.done()) return fail("--" + std::string(name) + " needs a value");
    // Takes the next word whatever it looks like, so "--out --json" uses "--json" as the folder.
    return words.args[words.next++];
}

bool isHelp(std::string_view word) {
    return word == "--help" || word == "-h";
}

}  // namespace

const std::vector<SettingOption>& settingOptions() {
    // Built once, on the first call; later calls return the same table.
    static const std::vector<SettingOption> table = makeSettingOptions();
    return table;
}

Expected<Command> parseCommandLine(std::span<const std::string> args) {
    Command command;
    // An empty list is an error, not a request for help.
    if (args.empty()) return fail("no command given");
    std::string_view verb = args[0];
    if (isHelp(verb) || verb == "help") {
        command.kind = CommandKind::Help;
        // Only "help TOPIC" sets a topic; "--help" or "-h" first ignores the rest.
        if (verb == "help" && args.size() > 1) command.helpTopic = args[1];
        return command;
    }
    // --version is recognised only as the first word.
    if (verb == "--version") {
        command.kind = CommandKind::Version;
        return command;
    }
    if (verb == "convert")
        command.kind = CommandKind::Convert;
    else if (verb == "info")
        command.kind = CommandKind::Info;
    else if (verb == "thumbnail")
        command.kind = CommandKind::Thumbnail;
    else if (verb == "undo")
        command.kind = CommandKind::Undo;
    else
        return fail("unknown command \"" + std::string(verb) + "\"");

    // Starts after the verb.
    Words words{args, 1};
    bool optionsEnded = false;
    while (!words.done()) {
        const std::string& word = words.args[words.next++];
        // A lone "-" and any word after "--" are paths, even ones that start with a dash.
        if (optionsEnded || word == "-" || !word.starts_with("-")) {
            command.paths.push_back(word);
            continue;
        }
        if (word == "--") {
            optionsEnded = true;
            continue;
        }
        // -h or --help anywhere before "--" turns the whole command into help for this verb,
        // dropping what was parsed so far.
        if (isHelp(word)) {
            command.helpTopic = std::string(verb);
            command.kind = CommandKind::Help;
            return command;
        }
        // Single-dash words other than -h are refused, so "-r" is not a short form of --recursive.
        if (!word.starts_with("--")) return fail("unknown option \"" + word + "\"");
        std::string_view body = std::string_view(word).substr(2);
        std::optional<std::string_view> inlineValue;
        // Splits at the first '=': "--find=a=b" gives name "find" and value "a=b".
        if (std::size_t eq = body.find('='); eq != std::string_view::npos) {
            inlineValue = body.substr(eq + 1);
            body = body.substr(0, eq);
        }

        // Accepted for every verb, undo included, before any verb-specific check.
        if (body == "recursive") {
            auto on = parseSwitch("recursive", inlineValue.value_or("true"));
            if (!on) return std::unexpected(on.error());
            command.recursive = *on;
            continue;
        }
        if (command.kind == CommandKind::Convert) {
            if (const SettingOption* option = findSettingOption(body)) {
                // A switch never consumes the next word: "--lossless false" sets lossless and
                // treats "false" as a path.
                std::string value =
                    option->isSwitch() ? std::string(inlineValue.value_or("true")) : "";
                if (!option->isSwitch()) {
                    auto taken = takeValue(words, body, inlineValue);
                    if (!taken) return std::unexpected(taken.error());
                    value = *taken;
                }
                // Check the value now, so a bad one is reported before any work starts.
                Settings scratch;
                // The scratch Settings is thrown away; resolveSettings applies the same text again
                // to the real Settings.
                if (auto applied = option->apply(scratch, value); !applied)
                    return std::unexpected(applied.error());
                // Kept in command-line order; resolveSettings depends on that order.
                command.overrides.push_back({option, std::move(value)});
                continue;
            }
            // Only a path is stored here; reading and checking the file waits for resolveSettings
            // and resolveEdits. A repeated option replaces the earlier path.
            if (body == "settings" || body == "edits") {
                auto taken = takeValue(words, body, inlineValue);
                if (!taken) return std::unexpected(taken.error());
                (body == "settings" ? command.settingsFile : command.editsFile) = *taken;
                continue;
            }
            // json and dry-run take no "=value"; "--json=true" falls through to the unknown option
            // error.
            if (body == "json" && !inlineValue) {
                command.json = true;
                continue;
            }
            if (body == "dry-run" && !inlineValue) {
                command.dryRun = true;
                continue;
            }
            if (body == "jobs") {
                auto taken = takeValue(words, body, inlineValue);
                if (!taken) return std::unexpected(taken.error());
                auto jobs = parseJobs(*taken);
                if (!jobs) return std::unexpected(jobs.error());
                command.jobs = *jobs;
                continue;
            }
        }
        // A thumbnail run knows only these two; --out and --overwrite of convert come from the
        // settings table above, which is searched only for convert.
        if (command.kind == CommandKind::Thumbnail) {
            if (body == "out") {
                auto taken = takeValue(words, body, inlineValue);
                if (!taken) return std::unexpected(taken.error());
                command.outDir = *taken;
                continue;
            }
            if (body == "overwrite") {
                auto on = parseSwitch("overwrite", inlineValue.value_or("true"));
                if (!on) return std::unexpected(on.error());
                command.overwrite = *on;
                continue;
            }
        }
        // Reached by any option the verb does not take, such as a convert option given to info.
        return fail("unknown option \"--" + std::string(body) + "\" for " + std::string(verb));
    }
    // undo needs no paths and refuses any; every other verb needs at least one.
    if (command.kind == CommandKind::Undo) {
        if (!command.paths.empty()) return fail("undo: takes no paths");
        return command;
    }
    if (command.paths.empty()) return fail(std::string(verb) + ": no paths given");
    return command;
}

// The starting point when no settings file is given. ResizeWidth and ResizeHeight are preset while
// the mode is none; a --resize value replaces all three resize fields together.
Settings applicationDefaults() {
    Settings s;
    s.OutputFormat = "jpg";
    s.Quality = 85;
    s.Progressive = true;
    s.ResizeMode = "none";
    s.ResizeWidth = 1920;
    s.ResizeHeight = 1080;
    s.NamingPattern = "{name}";
    s.WatermarkOpacity = 70;
    s.WatermarkPositionH = "right";
    s.WatermarkPositionV = "bottom";
    s.WatermarkScale = 20;
    s.WatermarkPadding = 20;
    return s;
}

Expected<Settings> resolveSettings(const Command& command) {
    // Without a file, zero would make "--watermark logo.png" alone invisible (opacity
    // 0), so the run starts where the application's page starts.
    Settings settings = applicationDefaults();
    // A settings file's Settings replaces the defaults as a whole, not field by field.
    if (!command.settingsFile.empty()) {
        auto j = readJsonFile(command.settingsFile, "settings file");
        if (!j) return std::unexpected(j.error());
        auto read = converter::settingsFromJson(*j);
        if (!read)
            return std::unexpected(
                Error::wrap("settings file " + command.settingsFile, read.error()));
        settings = *read;
    }
    // Variants on the command line replace the file's list rather than add to it.
    for (const SettingOverride& o : command.overrides)
        if (o.option->name == "variant") settings.Variants.clear();
    // Overrides are applied in command-line order, so a later option wins over an earlier one that
    // writes the same field. They were already checked while parsing, so a failure here is not
    // expected.
    for (const SettingOverride& o : command.overrides)
        if (auto applied = o.option->apply(settings, o.value); !applied)
            return std::unexpected(applied.error());
    // An empty format or pattern, as from "--pattern=" or from a file, falls back to jpg and
    // {name}.
    if (settings.OutputFormat.empty()) settings.OutputFormat = "jpg";
    if (settings.NamingPattern.empty()) settings.NamingPattern = "{name}";
    // Checked again because a settings file's format did not pass through the --format option.
    if (!converter::lookupOutputFormat(settings.OutputFormat) &&
        settings.OutputFormat != converter::kOriginalFormat)
        return fail("unsupported output format: " + settings.OutputFormat + " (use one of " +
                    std::string(kOutputFormats) + ")");
    // The Namer is built only to check the naming settings and then dropped; its error is reported
    // under --find even when the text came from a settings file.
    if (auto namer = converter::Namer::make(settings); !namer)
        return fail("--find: " + namer.error().message());
    return settings;
}

Expected<ImageEdits> resolveEdits(const Command& command) {
    // Without an edits file the run uses default-constructed edits.
    if (command.editsFile.empty()) return ImageEdits{};
    auto j = readJsonFile(command.editsFile, "edits file");
    if (!j) return std::unexpected(j.error());
    auto read = converter::imageEditsFromJson(*j);
    // Errors name the edits file's path before the reader's own message.
    if (!read) return std::unexpected(Error::wrap("edits file " + command.editsFile, read.error()));
    return *read;
}

}  // namespace marrowfen::cli
