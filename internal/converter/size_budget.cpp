#include "size_budget.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "codecs.hpp"
#include "codecs/codec.hpp"
#include "formats.hpp"

namespace marrowfen::converter {

namespace {

// Before a second size is known, how much smaller one slider step makes a file:
// halving it takes about 25 steps of the slider for JPEG and WebP photos between
// 30 and 90 (steeper above, flatter below). Only the first guess rests on it;
// later ones interpolate between sizes actually seen.
constexpr double kSliderStepsPerHalving = 25.0;
// The same for the encoders' own steps, measured on the photos of bench/budget.sh
// fitted to 1920x1080: a file halves about every 8 of aom's quantiser levels (from
// 25 to 60; more slowly below 25, that is above slider value 75) and every 5 to 6
// of x265's rate factors. On those photos, 8 and 5 placed the first guess so that
// most searches end after 3 or 4 encodes.
constexpr double kAvifLevelsPerHalving = 8.0;
constexpr double kHeicFactorsPerHalving = 5.0;

// JPEG XL's sizes bend too much for one slope (a halving takes 40 slider values
// between 30 and 75, about 10 above 85): the 12 MP photo's log2 sizes against
// quality 75's. The 16 MP photo's agree within 0.05 from 10 to 95 and part by up to
// 0.26 above; only the first guess rests on them.
struct SizePoint {
    int slider;
    double log2Size;
};
constexpr SizePoint kJxlSizes[] = {{1, -1.93},  {10, -1.73}, {20, -1.45}, {30, -1.12}, {40, -0.88},
                                   {50, -0.62}, {60, -0.42}, {70, -0.14}, {75, 0.0},   {80, 0.20},
                                   {85, 0.61},  {90, 1.05},  {95, 1.75},  {99, 3.0},   {100, 4.57}};

double jxlLog2Size(int quality) {
    quality = std::clamp(quality, 1, 100);
    for (std::size_t i = 1; i < std::size(kJxlSizes); ++i) {
        const SizePoint a = kJxlSizes[i - 1], b = kJxlSizes[i];
        if (quality <= b.slider)
            return a.log2Size +
                   (quality - a.slider) * (b.log2Size - a.log2Size) / (b.slider - a.slider);
    }
    return kJxlSizes[std::size(kJxlSizes) - 1].log2Size;
}

}  // namespace

Expected<BudgetedEncoding> encodeWithinBudget(std::int64_t maxBytes, int highest,
                                              const QualityEncoder& encode,
                                              const QualitySteps& steps) {
    highest = std::clamp(highest, 1, 100);
    // The slider values worth encoding: of each run that comes to one step, the
    // highest. The search works on places in this list (1 for its first), so a
    // step is never encoded twice and the bracket closes when no untried step is
    // left in it; on sizes it runs as it would on the slider where every value is
    // a step of its own.
    std::vector<int> tops;
    for (int q = 1; q <= highest; ++q)
        if (q == highest || !steps.step || steps.step(q + 1) != steps.step(q)) tops.push_back(q);
    const int count = static_cast<int>(tops.size());
    const auto log2Size = [&](int place) {
        const int q = tops[static_cast<std::size_t>(place - 1)];
        return steps.log2Size ? steps.log2Size(q) : q / kSliderStepsPerHalving;
    };

    int encodes = 0;
    auto first = encode(tops.back());
    ++encodes;
    if (!first) return std::unexpected(first.error());
    if (static_cast<std::int64_t>(first->size()) <= maxBytes)
        return BudgetedEncoding{std::move(*first), highest, false, encodes};

    // The bracket, in places: `lo` the highest seen to fit (0: none yet, as if 0
    // fitted), `hi` the lowest seen too large. The search ends when they touch.
    int lo = 0, hi = count;
    double loSize = 0, hiSize = static_cast<double>(first->size());
    std::vector<std::uint8_t> loBytes, hiBytes = std::move(*first);
    // The last two probes, for the slope of log size over place where it is now.
    struct Probe {
        int place;
        double logSize;
    };
    Probe last{count, std::log(hiSize)}, before{0, 0};
    bool lastFitted = false, beforeFitted = false;
    const double target = std::log(static_cast<double>(std::max<std::int64_t>(maxBytes, 1)));
    while (hi - lo > 1 && encodes < kMaxBudgetEncodes) {
        // Where log size reaches the budget: on the line through the last two probes
        // while it rises with quality; else between the bracket's ends; with one
        // size only, by the usual slope.
        double estimate;
        if (before.place != 0 && before.place != last.place &&
            (last.logSize - before.logSize) * (last.place - before.place) > 0) {
            estimate = last.place + (target - last.logSize) * (last.place - before.place) /
                                        (last.logSize - before.logSize);
        } else if (lo > 0 && hiSize > loSize) {
            estimate = lo + (target - std::log(loSize)) /
                                (std::log(hiSize) - std::log(loSize)) * (hi - lo);
        } else if (lo == 0) {
            // Where a typical photo is as much smaller than at `hi` as the budget
            // asks, between the two places around it (0 below the lowest).
            const double wanted = log2Size(hi) - (std::log(hiSize) - target) / std::log(2.0);
            int below = hi;
            while (below >= 1 && log2Size(below) > wanted) --below;
            estimate = below;
            if (below >= 1 && below < hi && log2Size(below + 1) > log2Size(below))
                estimate += (wanted - log2Size(below)) / (log2Size(below + 1) - log2Size(below));
        } else {
            estimate = (lo + hi) / 2.0;
        }
        if (!std::isfinite(estimate)) estimate = (lo + hi) / 2.0;
        estimate = std::clamp(estimate, -1.0, count + 1.0);
        // Just below the estimate after a probe that was too large, just above it
        // after one that fitted: each side of the boundary is tried in turn, so
        // the bracket closes from both ends instead of creeping up on one.
        int place = static_cast<int>(std::floor(estimate)) + (lastFitted ? 1 : 0);
        // Sizes can still stay flat over a run of steps: two probes on one side
        // with one size say nothing of the slope, and the next steps twice as far,
        // so a plateau costs a few probes rather than one per step.
        if (before.place != 0 && last.logSize == before.logSize && lastFitted == beforeFitted) {
            const int stride = 2 * std::abs(last.place - before.place);
            place = lastFitted ? std::max(place, last.place + stride)
                               : std::min(place, last.place - stride);
        }
        place = std::clamp(place, lo + 1, hi - 1);
        // With one encode left and nothing fitted yet, it goes to the lowest step,
        // where a file that cannot fit is written.
        if (lo == 0 && encodes == kMaxBudgetEncodes - 1) place = 1;
        auto bytes = encode(tops[static_cast<std::size_t>(place - 1)]);
        ++encodes;
        if (!bytes) return std::unexpected(bytes.error());
        const double size = static_cast<double>(std::max<std::size_t>(bytes->size(), 1));
        before = last;
        beforeFitted = lastFitted;
        last = {place, std::log(size)};
        lastFitted = static_cast<std::int64_t>(bytes->size()) <= maxBytes;
        if (lastFitted) {
            lo = place;
            loSize = size;
            loBytes = std::move(*bytes);
        } else {
            hi = place;
            hiSize = size;
            hiBytes = std::move(*bytes);
        }
    }
    if (lo > 0)
        return BudgetedEncoding{std::move(loBytes), tops[static_cast<std::size_t>(lo - 1)], false,
                                encodes};
    // Nothing fitted, so the lowest step was the last too large: its run starts at
    // quality 1, whose bytes these are.
    return BudgetedEncoding{std::move(hiBytes), 1, true, encodes};
}

QualitySteps qualitySteps(const Settings& settings) {
    const auto format = lookupOutputFormat(settings.OutputFormat);
    if (!format) return {};
    switch (format->kind) {
        case OutputKind::Avif:
            return {codecs::avifQuantiser,
                    [](int q) { return -codecs::avifQuantiser(q) / kAvifLevelsPerHalving; }};
        case OutputKind::Heic:
            return {codecs::heicRateFactor,
                    [](int q) { return -codecs::heicRateFactor(q) / kHeicFactorsPerHalving; }};
        case OutputKind::Jxl:
            // libjxl's distance, like libjpeg's tables and WebP's quality, changes
            // with every slider value.
            return {{}, jxlLog2Size};
        default:
            return {};
    }
}

std::optional<std::int64_t> sizeBudget(const Settings& settings) {
    if (settings.MaxSizeKb <= 0) return std::nullopt;
    const auto format = lookupOutputFormat(settings.OutputFormat);
    if (!format) return std::nullopt;
    switch (format->kind) {
        case OutputKind::Jpeg:
        case OutputKind::Heic:
        case OutputKind::Avif:
            break;
        case OutputKind::WebP:
        case OutputKind::Jxl:
            if (settings.Lossless) return std::nullopt;
            break;
        default:
            return std::nullopt;
    }
    constexpr std::int64_t kMaxKb = std::numeric_limits<std::int64_t>::max() / 1024;
    return std::min(settings.MaxSizeKb, kMaxKb) * 1024;
}

Expected<BudgetedEncoding> encodeToBudget(const Image& image, const Settings& settings) {
    const int quality =
        settings.Quality <= 0 ? 85 : static_cast<int>(std::min<std::int64_t>(settings.Quality, 100));
    const auto budget = sizeBudget(settings);
    if (!budget) {
        auto bytes = encodeToBytes(image, settings);
        if (!bytes) return std::unexpected(bytes.error());
        return BudgetedEncoding{std::move(*bytes), quality, false, 1};
    }
    // The pixels stay as they are between the encodes; only the quality changes.
    Settings at = settings;
    return encodeWithinBudget(
        *budget, quality,
        [&](int q) {
            at.Quality = q;
            return encodeToBytes(image, at);
        },
        qualitySteps(settings));
}

}  // namespace marrowfen::converter
