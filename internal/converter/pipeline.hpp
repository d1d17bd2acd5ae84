#pragma once
// One queued image to one output file.

#include <cstdint>
#include <string>

#include "base/error.hpp"
#include "records.hpp"

namespace marrowfen::converter {

// Never fails: the outcome, with the error text or the output path and duration.
Result ConvertFile(const ImageFile& file, const Settings& settings, std::int64_t index);

Expected<std::string> convertFile(const ImageFile& file, const Settings& settings,
                                  std::int64_t index);

}  // namespace marrowfen::converter
