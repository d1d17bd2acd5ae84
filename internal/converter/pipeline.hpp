#pragma once
// One queued image to one output file.

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "output_file.hpp"
#include "records.hpp"

namespace marrowfen::converter {

// Where a converted file's outputs end up. The pipeline forms each output's
// wanted path, decodes, edits and encodes; the target then picks the final name
// and writes the bytes. Alone a file takes the first free name at once; a run of
// many files at once hands in a target that keeps every name as a one-at-a-time
// run would give it. `output` is the output's place in outputSettings.
class OutputTarget {
public:
    virtual ~OutputTarget() = default;
    // The wanted path, as soon as it is known and before the slow work starts.
    virtual void planned(std::size_t output, const std::string& path) {
        (void)output;
        (void)path;
    }
    // Writes `content` at `wanted`, or unless overwriting at the first free
    // numbered form of it ("stem_2.ext", ...); answers the path written.
    virtual Expected<std::string> write(std::size_t output, const std::string& wanted,
                                        bool overwrite, const OutputContent& content);
    // The output is written or has failed. Called once for every output, in
    // their order, after all of the file's slow work.
    virtual void settled(std::size_t output) { (void)output; }
};

// Never fails: the outcome, with the error text or the output path and duration.
// With variants every output is converted, and the answer is the first that
// failed, else the first output.
Result ConvertFile(const ImageFile& file, const Settings& settings, std::int64_t index);
Result ConvertFile(const ImageFile& file, const Settings& settings, std::int64_t index,
                   OutputTarget& target);

// One Result per output of the settings (outputSettings), in their order; never fails.
std::vector<Result> ConvertFileOutputs(const ImageFile& file, const Settings& settings,
                                       std::int64_t index, OutputTarget& target);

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

// Every output of the file, from one decode of the source at most: each output's
// own resize, adjustments and watermark are applied to a picture of its own size.
// A failure that concerns the source (it cannot be read) fails every output; one
// that concerns an output (its encoder, its name, its write) fails only that one.
std::vector<Expected<Converted>> convertFileOutputs(const ImageFile& file,
                                                    const Settings& settings, std::int64_t index,
                                                    OutputTarget& target);

// How many times, in this process, the pipeline has decoded a source.
std::uint64_t pipelineDecodes();

}  // namespace marrowfen::converter
