// The help texts; the settings options are listed straight from their table.
#include <string>

#include "options.hpp"

namespace marrowfen::cli {

namespace {

// helpText returns this for any topic it does not name, the empty topic included.
constexpr std::string_view kOverview =
    R"(marrowfen-cli: convert, resize, rename and inspect images from the command line.

Usage:
  marrowfen-cli convert [options] PATH...   convert files, or the images in folders
  marrowfen-cli info PATH...                print each image's size from its header
  marrowfen-cli thumbnail [--out DIR] PATH...
                                            write each image's 160x120 queue thumbnail
  marrowfen-cli undo                        move the files of the last "convert --move"
                                            back to their old names
  marrowfen-cli help [COMMAND]              show this text, or a command's options
  marrowfen-cli --version

A folder stands for the image files directly inside it, in name order; sub-folders
are opened only with --recursive. Files are taken by extension: jpg, jpeg, png, webp, heic, heif,
avif, jxl, gif, bmp, tif, tiff, svg, svgz and the camera RAW extensions (dng, cr2, cr3,
crw, nef, nrw, arw, srf, sr2, raf, orf, rw2, pef, srw, 3fr, iiq, erf, mrw, x3f). An
SVG drawing is drawn at the size the resize asks for (larger as well as smaller),
or at its own size without a resize. A RAW is developed with the camera's white
balance into 16-bit sRGB; its thumbnail is its embedded preview.

Run "marrowfen-cli convert --help" for the conversion options.
)";

// Ends with a single newline, so the first generated option line follows its last paragraph
// directly.
constexpr std::string_view kConvertIntro = R"(Usage: marrowfen-cli convert [options] PATH...

Converts each file, several at once, reporting them in the order given; a folder stands for the
image files directly inside it, in name order (with --recursive, also those in its
sub-folders at every depth). Each file is written to the output
folder under its new name; the source is only replaced with --overwrite when the
output's folder, name and format all equal the source's.

Settings options (each sets one field of the conversion settings; a switch also
takes =true or =false). Without --settings a run starts from the application's
defaults: progressive jpg at quality 85 keeping the source's EXIF and XMP, no
resize, name {name}, and a watermark (when one is given) at 70 % opacity, bottom
right, 20 % of the width, 20 pixels from the edges.

Every picture is turned upright by its EXIF orientation and converted to sRGB
through its embedded colour profile before anything else (unless
--keep-wide-colour keeps a wide one), so crop fractions and watermark corners
refer to the picture as a viewer shows it.
)";

// The leading newline leaves one blank line after the last option line, since optionLines ends
// every entry with "\n". The "rest" delimiter lets the text contain `)"`, as in `quality 1)"`.
constexpr std::string_view kConvertRest = R"rest(
Other options:
  --settings FILE     read the settings from a JSON object first (keys as in a saved
                      preset, e.g. {"outputFormat": "webp", "quality": 80}); options on
                      the command line override its fields
  --edits FILE        apply the crop and adjustments of a JSON object to every file,
                      e.g. {"cropEnabled": true, "cropX": 0.25, "cropY": 0, "cropW": 0.5,
                      "cropH": 1, "brightness": 10, "contrast": 0, "saturation": 0,
                      "sharpness": 1}; crop values are fractions of the image size
  --recursive         open folders at every depth: each folder's files first, then its
                      sub-folders in name order; hidden files and folders (names
                      starting with ".") are passed over and links to folders are not
                      followed. With --out each file goes to the same sub-folder of
                      DIR as it had under the folder given (created as needed). A
                      folder that cannot be read is reported and the rest converted
                      (exit status 1)
  --json              print one result object per line instead of the text lines:
                      {"id":..., "success":..., "output":..., "error":..., "duration":...,
                      "lossless":..., "overBudget":..., "sourceSize":...,
                      "outputSize":..., "keptOriginal":..., "skipped":...,
                      "variant":...} (lossless: the output is the source's own bytes;
                      overBudget: larger than --max-size even at quality 1; sizes in
                      bytes; keptOriginal and skipped: what --if-smaller did, skipped
                      giving the reason; variant: which --variant, from 0)
  --jobs N            convert N files at once (default: one per core); names, bytes
                      and the order of the lines are the same for every N
  --dry-run           print "SOURCE → OUTPUT" for every file, numbered free names
                      included, exactly as the run would write them, and write nothing
  -h, --help          show this text

Output: one line per file, "SOURCE → OUTPUT" or "SOURCE: ERROR", with --if-smaller
also "SOURCE: not written: REASON" followed by the two sizes; with --variant one
line per output, a failed variant failing only its own line, and the outputs
counted. Then "N converted, M failed" ("N moved, M failed" with --move) and, when
anything was written, the sizes before and after: "N files: 4.2 GB → 1.1 GB" (1 KB =
1,024 bytes; each source counted once, every output of it). A file written at
quality 1 and still larger than --max-size reads "SOURCE → OUTPUT (over the size
limit: SIZE at quality 1)" and the summary counts it: "N converted (K over the size
limit), M failed". A progress bar goes to the terminal (standard error only).
Ctrl+C (SIGINT or SIGTERM) stops the run: files not yet started are left alone,
files under way finish, the summary is printed and the exit status is 130.
Exit status: 0 when every file converted (within --max-size), 1 when any failed,
came out over the size limit or a folder could not be read, 2 for a usage error
(unknown option, bad value, an invalid --regex expression, --move for a run that
would change a file's bytes, no paths, a path that gives no image files).

Examples:
  marrowfen-cli convert --format webp --quality 80 photos/
  marrowfen-cli convert --recursive --format webp --if-smaller --out web/ library/
  marrowfen-cli convert --resize fit:1920x1080 --out small/ a.jpg b.png
  marrowfen-cli convert --resize maxHeight:800 --format png scan.tif
  marrowfen-cli convert --pattern "holiday-{date}-{n}" --out renamed/ photos/
  marrowfen-cli convert --find " " --replace _ --prefix web- photos/
  marrowfen-cli convert --pattern "{taken:YYYY-MM-DD hhmmss} {camera}" --spaces _ \
      --case lower --dry-run photos/
  marrowfen-cli convert --find "^IMG_([0-9]+)$" --replace "photo-$1" --regex photos/
  marrowfen-cli convert --watermark logo.png --watermark-position right,bottom \
      --watermark-opacity 60 --watermark-scale 15 --watermark-padding 24 photos/
  marrowfen-cli convert --settings preset.json --quality 70 --json photos/ > results.jsonl
  marrowfen-cli convert --format webp --max-size 500K --metadata no-location photos/
  marrowfen-cli convert --edits crop.json --overwrite portrait.jpg
  marrowfen-cli convert --format original --move --pattern "{taken} {camera}" photos/
)rest";

// The "info" delimiter is needed because the text contains `(stored WxH)"`.
constexpr std::string_view kInfo = R"info(Usage: marrowfen-cli info [--recursive] PATH...

Prints "PATH: WIDTHxHEIGHT" for each file, read from its header alone (the format is
recognised by the file's first bytes, whatever its extension), or "PATH: ERROR".
The size is the upright one: a file whose EXIF orientation turns it sideways shows
its sides swapped. Then, when they apply, ", orientation N (stored WxH)" for an
EXIF orientation other than 1, and ", colour profile" for an embedded ICC profile
(converted to sRGB on conversion).
A folder stands for the image files directly inside it (--recursive: at every depth).
Exit status: 0 when every size was read, 1 when any failed, 2 for a usage error.

Example:
  marrowfen-cli info photos/ scan.tif
)info";

constexpr std::string_view kThumbnail =
    R"(Usage: marrowfen-cli thumbnail [--out DIR] [--overwrite] [--recursive] PATH...

Writes the thumbnail the application shows in its queue (a JPEG at quality 70 that
fits 160x120, never enlarged) as NAME_thumb.jpg beside each source, or in DIR.
Without --overwrite an existing file is kept and a free name NAME_thumb_2.jpg ... is
used. Prints "SOURCE → THUMBNAIL" or "SOURCE: ERROR" per file.
Exit status: 0 when every thumbnail was written, 1 when any failed, 2 for a usage
error.

Example:
  marrowfen-cli thumbnail --out thumbs/ photos/
)";

constexpr std::string_view kUndo = R"(Usage: marrowfen-cli undo

Moves every file of the last "convert --move" run back to its old name, last move
first, reading that run's journal in the configuration folder ($XDG_CONFIG_HOME or
~/.config, then Marrowfen/last-rename.journal). A file is moved back only when its
new path still holds the very bytes that were moved there (size and SHA-256) and
its old path is free; otherwise it is left where it is and a line
"NEW: not moved back to OLD: REASON" says why. Then "N moved back, M at their old
path already, K refused". Once nothing was refused the journal is marked undone,
and a second undo prints "nothing to undo". A run that was stopped or killed part
way is undone the same way: the journal and the disk together tell where each file is.
Exit status: 0 when everything was moved back (or there was nothing to undo), 1 when
any file was refused or the journal could not be read, 2 for a usage error.
)";

// Builds one entry per element of settingOptions(), in table order: a head "  --NAME", followed by
// " VALUENAME" unless the option is a switch, then the help text word-wrapped starting at column
// 28.
std::string optionLines() {
    std::string out;
    for (const SettingOption& option : settingOptions()) {
        std::string head = "  --" + std::string(option.name);
        if (!option.isSwitch()) head += " " + std::string(option.valueName);
        constexpr std::size_t kColumn = 28;
        // The head needs at least two spaces before the text column. A 26-character head is padded
        // with 2 spaces; a 27-character one (27 + 2 = 29 > 28) gets a line of its own, and its
        // text starts on the next line after 28 spaces.
        if (head.size() + 2 > kColumn) {
            out += head + "\n" + std::string(kColumn, ' ');
        } else {
            out += head + std::string(kColumn - head.size(), ' ');
        }
        // Wrap the help text at 88 columns, continuing under the first line.
        std::string_view text = option.help;
        // column counts the characters already on the current output line; it starts at 28 because
        // the head was padded or wrapped to exactly that width.
        std::size_t column = kColumn;
        bool first = true;
        while (!text.empty()) {
            // Words are split on single spaces. Two spaces in a row yield an empty word, which
            // still adds one space to the output.
            std::size_t space = text.find(' ');
            std::string_view word = text.substr(0, space);
            // Greedy wrap that allows 88 characters. At column 80, a 7-letter word ends the line
            // at 88 and stays, while an 8-letter word (80 + 1 + 8 = 89) moves to a new line. The
            // first word on a line is never moved, so a word too long for the line overruns column
            // 88 instead of looping.
            if (!first && column + 1 + word.size() > 88) {
                out += "\n" + std::string(kColumn, ' ');
                column = kColumn;
                // Setting first again keeps a space from being written before the first word of
                // the continued line.
                first = true;
            }
            if (!first) {
                out += ' ';
                ++column;
            }
            out += word;
            column += word.size();
            first = false;
            // With no space left, the remaining text is the last word; clearing the view ends the
            // loop. An empty help text leaves the head followed only by the newline.
            text = space == std::string_view::npos ? std::string_view() : text.substr(space + 1);
        }
        out += "\n";
    }
    return out;
}

}  // namespace

// Topics are compared exactly and case-sensitively. The convert text is built from the intro, the
// option lines generated from the settings table, and the rest, in that order.
std::string helpText(std::string_view topic) {
    if (topic == "convert")
        return std::string(kConvertIntro) + optionLines() + std::string(kConvertRest);
    if (topic == "info") return std::string(kInfo);
    if (topic == "thumbnail") return std::string(kThumbnail);
    if (topic == "undo") return std::string(kUndo);
    return std::string(kOverview);
}

}  // namespace marrowfen::cli
