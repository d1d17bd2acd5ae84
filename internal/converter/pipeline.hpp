#pragma once
// One queued image to one output file.

#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "records.hpp"

namespace marrowfen::converter {

// Where a converted file ends up. The pipeline forms the wanted path, decodes,
// edits and encodes; the target then picks the final name and writes the bytes.
// Alone a file takes the first free name at once; a run of many files at once
// hands in a target that keeps every name as a one-at-a-time run would give it.
class OutputTarget {
public:
    virtual ~OutputTarget() = default;
    // The wanted path, as soon as it is known and before the slow work starts.
    virtual void planned(const std::string& path) { (void)path; }
    // Writes `bytes` at `wanted`, or unless overwriting at the first free
    // numbered form of it ("stem_2.ext", ...); answers the path written.
    virtual Expected<std::string> write(const std::string& wanted, bool overwrite,
                                        const std::vector<std::uint8_t>& bytes);
};

// Never fails: the outcome, with the error text or the output path and duration.
Result ConvertFile(const ImageFile& file, const Settings& settings, std::int64_t index);
Result ConvertFile(const ImageFile& file, const Settings& settings, std::int64_t index,
                   OutputTarget& target);

Expected<std::string> convertFile(const ImageFile& file, const Settings& settings,
                                  std::int64_t index, OutputTarget& target);

// The same, telling also whether the output is the source's own bytes (the
// original format with nothing changing the pixels) rather than a new encoding.
struct Converted {
    std::string output;  // empty when skipped
    bool lossless = false;
    // Written at the lowest quality and still over the settings' size budget.
    bool overBudget = false;
    std::int64_t sourceSize = 0;
    std::int64_t outputSize = 0;  // written, or for a skipped file encoded
    bool keptOriginal = false;    // NeverLarger wrote the source's bytes
    std::string skipped;          // why NeverLarger wrote nothing; empty otherwise
};
Expected<Converted> convertFileDetailed(const ImageFile& file, const Settings& settings,
                                        std::int64_t index, OutputTarget& target);

}  // namespace marrowfen::converter
