#pragma once
// A camera RAW's embedded preview read straight from its file, for thumbnails and
// previews that need nothing else of a large RAW.

#include <optional>
#include <string>

#include "converter/codecs.hpp"
#include "converter/image.hpp"

namespace marrowfen::converter::codecs {

// The embedded preview of the RAW file at `path`, upright, read without the rest of
// the file, when the hint allows it and the preview is large enough for its box;
// nullopt otherwise (the caller then decodes the file as usual).
std::optional<Image> rawPreviewFromFile(const std::string& path, const DecodeHint& hint);

}  // namespace marrowfen::converter::codecs
