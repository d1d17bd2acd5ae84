#include "variants.hpp"

namespace marrowfen::converter {

std::vector<Settings> outputSettings(const Settings& settings) {
    Settings run = settings;
    run.Variants.clear();
    if (settings.Variants.empty()) return {run};
    std::vector<Settings> outputs;
    outputs.reserve(settings.Variants.size());
    for (const OutputVariant& variant : settings.Variants) {
        Settings out = run;
        if (!variant.OutputFormat.empty()) out.OutputFormat = variant.OutputFormat;
        if (variant.Quality != 0) out.Quality = variant.Quality;
        if (!variant.ResizeMode.empty()) {
            out.ResizeMode = variant.ResizeMode;
            out.ResizeWidth = variant.ResizeWidth;
            out.ResizeHeight = variant.ResizeHeight;
        }
        // After the run's own suffix, so the namer cleans it like any other part
        // of the name: a suffix can never reach into another folder.
        out.NamingSuffix += variant.Suffix;
        outputs.push_back(std::move(out));
    }
    return outputs;
}

std::size_t outputCount(const Settings& settings) {
    return settings.Variants.empty() ? 1 : settings.Variants.size();
}

}  // namespace marrowfen::converter
