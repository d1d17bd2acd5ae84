#pragma once
// The outputs a run writes from each source: the settings themselves, or one
// per variant, each the run's settings with that variant's format, quality,
// resize and name suffix. Everything that names, plans or converts an output
// maps over this one list, so the preview and the run always agree.

#include <cstddef>
#include <vector>

#include "records.hpp"

namespace marrowfen::converter {

// Never empty; none of the answered settings has variants of its own.
std::vector<Settings> outputSettings(const Settings& settings);

// How many outputs each source gets: at least 1.
std::size_t outputCount(const Settings& settings);

}  // namespace marrowfen::converter
