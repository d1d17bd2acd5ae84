#pragma once
// A conversion run: many files at once on the shared work pool, each file's bytes
// and output name exactly what converting them one after another would give.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <vector>

#include "records.hpp"

namespace marrowfen::converter {

// Files start only while the pixel buffers they are estimated to need fit in
// this much memory together; a file that alone needs more still runs, alone.
inline constexpr std::uint64_t kRunMemoryBudget = std::uint64_t{1536} << 20;

struct RunOptions {
    int jobs = 0;  // files at once; 0: one per worker of the shared pool
    std::uint64_t memoryBudget = kRunMemoryBudget;
    // Once stop is requested no further file starts; files under way finish.
    std::stop_token stop;
    // Called on worker threads as each file starts and as each of its outputs
    // finishes, a file's start before its outputs, and those in their order (one
    // Result per output: several with variants); files of one run may report at
    // the same time.
    std::function<void(std::size_t index)> started;
    std::function<void(std::size_t index, const Result& result)> finished;
};

struct RunResult {
    std::size_t index;  // position in the input
    Result result;
};

// Results of the files that ran, in input order, each file's outputs in their
// order. File i is converted as ConvertFileOutputs with position i would, with
// two guarantees over the whole run:
// names are handed out as if the files ran in input order, and no output of the
// run replaces another output of the run or the source of a file still to come.
std::vector<RunResult> convertRun(const std::vector<ImageFile>& files, const Settings& settings,
                                  const RunOptions& options = {});

// The pixel memory a file is expected to need with these settings: from the
// larger of its decoded size (its header's, or a drawing's drawn size) and its
// size after the resize, and with variants the decoded picture kept beside the
// largest output's work.
std::uint64_t estimatedBuffers(const ImageFile& file, const Settings& settings);

}  // namespace marrowfen::converter
