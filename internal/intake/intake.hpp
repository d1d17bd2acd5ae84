#pragma once
// Turns picked or dropped paths into queue records: folders are opened one level
// deep, or at every depth when asked; files are accepted by their extension
// alone. Reads the disk, writes nothing.

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "converter/records.hpp"

namespace marrowfen::intake {

struct Options {
    // Read each file's size from its header and make its thumbnail. Tools that only
    // convert turn this off: both need a decode and the records' other fields do not.
    bool readImageDetails = true;
    // With the details, also make the thumbnail here. The application answers
    // with the rows first and has the thumbnails made in the background.
    bool makeThumbnail = true;
    // Open folders at every depth. Hidden files and folders (a name that starts
    // with ".") are passed over, and links to folders are not followed, so no
    // link can lead the walk round in a circle. Each record found below a given
    // folder carries its folder relative to that one (ImageFile::RelativeDir).
    bool recursive = false;
};

// A folder that could not be opened, or not listed to its end (what was listed
// before the failure is used).
struct UnreadableFolder {
    std::string path;
    std::string reason;  // the system's words: "permission denied"
    bool operator==(const UnreadableFolder&) const = default;
};

// Where a walk hands what it finds, as it finds it: the records in their final
// order, a few at a time, and each folder it cannot read.
struct Receiver {
    std::function<void(std::vector<converter::ImageFile> rows)> rows;
    std::function<void(const UnreadableFolder& folder)> unreadable;
};

// Walks `paths` in order: a file stands for itself, a folder for the image files
// in it (in ascending byte order of their names; when recursive, each folder's
// files before its sub-folders, which follow in the same order). Paths that
// cannot be reached or are not accepted are skipped without a word; a folder
// that cannot be read is told to the receiver.
void streamImageFiles(const std::vector<std::string>& paths, Options options,
                      const Receiver& receiver);

// The same, collected: every record, and the folders that could not be read.
struct Found {
    std::vector<converter::ImageFile> files;
    std::vector<UnreadableFolder> unreadable;
};
Found findImageFiles(const std::vector<std::string>& paths, Options options = {});

// Only the records of findImageFiles.
std::vector<converter::ImageFile> buildImageFiles(const std::vector<std::string>& paths,
                                                  Options options = {});

// The record for one file, or none when its extension is not an input format or the
// path is not a readable regular file.
std::optional<converter::ImageFile> buildImageFile(const std::string& path, Options options = {});

}  // namespace marrowfen::intake
