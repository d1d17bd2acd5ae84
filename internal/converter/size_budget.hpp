#pragma once
// Fitting an output into a size budget: the highest quality whose encoding is no
// larger than the budget, found by encoding the same pixels again at the
// qualities a bracketing search picks.

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "base/error.hpp"
#include "image.hpp"
#include "records.hpp"

namespace marrowfen::converter {

// No search encodes one picture more often than this.
inline constexpr int kMaxBudgetEncodes = 8;

struct BudgetedEncoding {
    std::vector<std::uint8_t> bytes;
    int quality = 0;          // the quality `bytes` were encoded at
    bool overBudget = false;  // even quality 1 is larger than the budget
    int encodes = 0;          // how often the encoder ran
};

// Encodes the picture the caller holds at one quality (1..100).
using QualityEncoder = std::function<Expected<std::vector<std::uint8_t>>(int quality)>;

// How an encoder takes the slider. `step` gives the setting of its own that a
// slider value comes to, where several values come to one (AVIF's quantiser
// levels, HEIC's rate factors): values with the same step must give the same
// bytes. Empty, every value is a step of its own. `log2Size` is a typical photo's
// size at a slider value, as a base-2 logarithm and up to a constant, rising with
// quality: the search's first guess reads the budget off it. Empty, a file halves
// every 25 slider values.
struct QualitySteps {
    std::function<int(int quality)> step;
    std::function<double(int quality)> log2Size;
};

// The encoding at `highest` when it fits in `maxBytes`; else the highest quality
// below it that fits; when even quality 1 does not, the encoding at quality 1 with
// `overBudget` set. The search runs over the encoder's steps, not the slider's
// values: it encodes each step at most once, at the highest slider value that
// comes to it (never above `highest`), which is the quality it answers (over
// budget, quality 1, whose step it is). It
// narrows a bracket (the highest step seen to fit, the lowest seen too large) with
// probes placed where the sizes seen so far, on a log scale, put the budget, one
// step to either side of it in turn, so that the bracket closes on the answer from
// both ends; it ends when no step lies untried between the two. Photos' sizes grow
// smoothly enough from step to step that it mostly takes 3 to 6 encodes. It never
// takes more than kMaxBudgetEncodes: a search that has not closed by then (sizes
// that stay flat or jump) answers the highest quality it saw fit, which fits but
// may not be the highest that would. The encoder's first error ends the search
// with that error.
Expected<BudgetedEncoding> encodeWithinBudget(std::int64_t maxBytes, int highest,
                                              const QualityEncoder& encode,
                                              const QualitySteps& steps = {});

// The steps of the encoder `settings` name.
QualitySteps qualitySteps(const Settings& settings);

// The most bytes `settings.MaxSizeKb` allows an output in the format the settings
// name; nullopt without a limit, and for outputs without a quality to lower
// (PNG, GIF, BMP, TIFF, lossless WebP and JPEG XL, unknown formats).
std::optional<std::int64_t> sizeBudget(const Settings& settings);

// encodeToBytes for `settings`, searched within their size budget when one
// applies (from Quality, or 85 when that is unset, downwards); without one, the
// one encoding at Quality.
Expected<BudgetedEncoding> encodeToBudget(const Image& image, const Settings& settings);

}  // namespace marrowfen::converter
