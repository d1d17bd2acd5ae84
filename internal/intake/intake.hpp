#pragma once
// Turns picked or dropped paths into queue records: folders are opened one level
// deep, files are accepted by their extension alone. Reads the disk, writes nothing.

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
};

// One record per accepted file, in the order of `paths`, a folder's files (in
// ascending byte order of their names) standing at the folder's place. Paths that
// cannot be reached or are not accepted are skipped without a word.
std::vector<converter::ImageFile> buildImageFiles(const std::vector<std::string>& paths,
                                                  Options options = {});

// The record for one file, or none when its extension is not an input format or the
// path is not a readable regular file.
std::optional<converter::ImageFile> buildImageFile(const std::string& path, Options options = {});

}  // namespace marrowfen::intake
