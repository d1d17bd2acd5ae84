#include "size_budget.hpp"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <utility>

#include "codecs.hpp"
#include "formats.hpp"

namespace marrowfen::converter {

namespace {

// Before a second size is known, how much smaller one quality step makes a file:
// halving it takes about 25 steps of the slider for JPEG, WebP, HEIC and AVIF
// photos between 30 and 90 (steeper above, flatter below). Only the first guess
// rests on it; later ones interpolate between sizes actually seen.
constexpr double kStepsPerHalving = 25.0;

}  // namespace

Expected<BudgetedEncoding> encodeWithinBudget(std::int64_t maxBytes, int highest,
                                              const QualityEncoder& encode) {
    highest = std::clamp(highest, 1, 100);
    int encodes = 0;
    auto first = encode(highest);
    ++encodes;
    if (!first) return std::unexpected(first.error());
    if (static_cast<std::int64_t>(first->size()) <= maxBytes)
        return BudgetedEncoding{std::move(*first), highest, false, encodes};

    // The bracket: `lo` the highest quality seen to fit (0: none yet, as if 0
    // fitted), `hi` the lowest seen too large. The search ends when they touch.
    int lo = 0, hi = highest;
    double loSize = 0, hiSize = static_cast<double>(first->size());
    std::vector<std::uint8_t> loBytes, hiBytes = std::move(*first);
    // The last two probes, for the slope of log size over quality where it is now.
    struct Probe {
        int quality;
        double logSize;
    };
    Probe last{highest, std::log(hiSize)}, before{0, 0};
    bool lastFitted = false, beforeFitted = false;
    const double target = std::log(static_cast<double>(std::max<std::int64_t>(maxBytes, 1)));
    while (hi - lo > 1 && encodes < kMaxBudgetEncodes) {
        // Where log size reaches the budget: on the line through the last two probes
        // while it rises with quality; else between the bracket's ends; with one
        // size only, by the usual slope.
        double estimate;
        if (before.quality != 0 && before.quality != last.quality &&
            (last.logSize - before.logSize) * (last.quality - before.quality) > 0) {
            estimate = last.quality + (target - last.logSize) * (last.quality - before.quality) /
                                          (last.logSize - before.logSize);
        } else if (lo > 0 && hiSize > loSize) {
            estimate = lo + (target - std::log(loSize)) /
                                (std::log(hiSize) - std::log(loSize)) * (hi - lo);
        } else if (lo == 0) {
            estimate = hi - kStepsPerHalving * (std::log(hiSize) - target) / std::log(2.0);
        } else {
            estimate = (lo + hi) / 2.0;
        }
        if (!std::isfinite(estimate)) estimate = (lo + hi) / 2.0;
        estimate = std::clamp(estimate, -1.0, 101.0);
        // Just below the estimate after a probe that was too large, just above it
        // after one that fitted: each side of the boundary is tried in turn, so
        // the bracket closes from both ends instead of creeping up on one.
        int q = static_cast<int>(std::floor(estimate)) + (lastFitted ? 1 : 0);
        // Codecs map several slider values to one setting of their own (AVIF's
        // quantiser), so a run of qualities can give the very same size: two probes
        // on one side with one size say nothing of the slope, and the next steps
        // twice as far, so a plateau costs a few probes rather than one per step.
        if (before.quality != 0 && last.logSize == before.logSize &&
            lastFitted == beforeFitted) {
            const int stride = 2 * std::abs(last.quality - before.quality);
            q = lastFitted ? std::max(q, last.quality + stride)
                           : std::min(q, last.quality - stride);
        }
        q = std::clamp(q, lo + 1, hi - 1);
        // With one encode left and nothing fitted yet, it goes to quality 1, where a
        // file that cannot fit is written.
        if (lo == 0 && encodes == kMaxBudgetEncodes - 1) q = 1;
        auto bytes = encode(q);
        ++encodes;
        if (!bytes) return std::unexpected(bytes.error());
        const double size = static_cast<double>(std::max<std::size_t>(bytes->size(), 1));
        before = last;
        beforeFitted = lastFitted;
        last = {q, std::log(size)};
        lastFitted = static_cast<std::int64_t>(bytes->size()) <= maxBytes;
        if (lastFitted) {
            lo = q;
            loSize = size;
            loBytes = std::move(*bytes);
        } else {
            hi = q;
            hiSize = size;
            hiBytes = std::move(*bytes);
        }
    }
    if (lo > 0) return BudgetedEncoding{std::move(loBytes), lo, false, encodes};
    // Nothing fitted, so quality 1 was the last too large.
    return BudgetedEncoding{std::move(hiBytes), hi, true, encodes};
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
    return encodeWithinBudget(*budget, quality, [&](int q) {
        at.Quality = q;
        return encodeToBytes(image, at);
    });
}

}  // namespace marrowfen::converter
