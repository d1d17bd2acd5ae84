#pragma once
// Where each file of a run will be written, worked out once for the run and for
// its preview alike: the wanted path from the naming settings and the photo's own
// facts, then the free name a run in input order gives it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "naming.hpp"
#include "photo_facts.hpp"
#include "records.hpp"

namespace marrowfen::converter {

// What a file's name may draw on: its header facts (when the namer wants any),
// its extension and folder, and the size the edits and resize will give it.
NameFacts nameFactsOf(const ImageFile& file, const Settings& settings, const PhotoFacts& photo);

// The output path before any free-name search: the output folder, the base name
// and the output extension.
std::string wantedOutputPath(const ImageFile& file, const Settings& settings, std::int64_t index,
                             const Namer& namer, const NameFacts& facts);

// The same, reading the facts the pattern needs from the file's header. Names
// one output: for a run with variants, give it one of outputSettings.
Expected<std::string> wantedOutputPath(const ImageFile& file, const Settings& settings,
                                       std::int64_t index);

// A path with its folder resolved, so two spellings of one file compare equal.
std::string canonicalPath(const std::string& path);

// Whether file `index` of a run may be written at `candidate` (`canonical` being
// canonicalPath of it): not when the run already claimed that name, nor, when
// overwriting, when a later file of the run is read from there; without
// overwriting only a name where nothing exists is free. `sources` are the run's
// source paths made canonical, in input order.
bool runMayUse(const std::string& candidate, const std::string& canonical, std::size_t index,
               bool overwrite, const std::set<std::string>& claimed,
               const std::vector<std::string>& sources);

// One output's name as the run will give it.
struct PlannedOutput {
    std::string id;
    std::string output;   // the path the run will write, numbered when needed
    bool collides = false;  // another queued file wants the same path
    bool exists = false;    // a file is at the wanted path already
    bool replaces = false;  // ... and overwriting will replace it
    std::int64_t variant = 0;  // which of the settings' variants; 0 without variants
    bool operator==(const PlannedOutput&) const = default;
};

using FactsReader = std::function<PhotoFacts(const std::string& path, unsigned wanted)>;

// Every file's outputs as convertRun will name them when every file succeeds,
// in input order and each file's outputs in their order (one per variant);
// fails only for naming settings a run refuses (an invalid regular expression).
// Reads headers, never pixels; writes nothing.
Expected<std::vector<PlannedOutput>> planOutputNames(const std::vector<ImageFile>& files,
                                                     const Settings& settings,
                                                     const FactsReader& facts = readPhotoFacts);

}  // namespace marrowfen::converter
