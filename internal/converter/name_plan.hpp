#pragma once
// Where each file of a run will be written, worked out once for the run and for
// its preview alike: the wanted path from the naming settings and the photo's own
// facts, then the free name a run in input order gives it.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"
#include "naming.hpp"
#include "photo_facts.hpp"
#include "records.hpp"

namespace marrowfen::converter {

// What a file's name may draw on: its header facts (when the namer wants any),
// its extension and folder, and the size the edits and resize will give it.
NameFacts nameFactsOf(const ImageFile& file, const Settings& settings, const PhotoFacts& photo);

// A file's relative folder (ImageFile::RelativeDir) as the sub-folder of the
// output folder it goes to, cleaned; empty for none. Fails for one that would
// lead out of the output folder: an absolute path or a ".." element.
Expected<std::string> relativeOutputDir(const std::string& relativeDir);

// The folder a file's output goes to: beside its source, or the output folder
// with the file's relative folder under it. A relative folder that
// relativeOutputDir refuses is left out here; the run refuses the file.
std::string outputFolder(const ImageFile& file, const Settings& settings);

// The output path before any free-name search: the output folder (with the
// file's relative folder under it), the base name and the output extension.
std::string wantedOutputPath(const ImageFile& file, const Settings& settings, std::int64_t index,
                             const Namer& namer, const NameFacts& facts);

// The same, reading the facts the pattern needs from the file's header; fails
// also for a relative folder that relativeOutputDir refuses. Names one output:
// for a run with variants, give it one of outputSettings.
Expected<std::string> wantedOutputPath(const ImageFile& file, const Settings& settings,
                                       std::int64_t index);

// A path with its folder resolved, so two spellings of one file compare equal.
std::string canonicalPath(const std::string& path);

// The source paths of a run, made canonical, in input order.
class RunSources {
public:
    RunSources() = default;
    explicit RunSources(std::vector<std::string> canonical);

    // Whether a file after position `index` is read from `canonical`.
    bool readAfter(const std::string& canonical, std::size_t index) const;
    // Whether any file of the run is read from `canonical`.
    bool contains(const std::string& canonical) const { return last_.contains(canonical); }

private:
    std::unordered_map<std::string, std::size_t> last_;  // the last position reading each
};

// Whether nothing is at a path: stat(2) by default, which a plan of ten thousand
// names replaces by one listing of each folder.
using NothingAt = std::function<bool(const std::string& path)>;
bool nothingAt(const std::string& path);

// Whether file `index` of a run may be written at `candidate` (`canonical` being
// canonicalPath of it): not when the run already claimed that name, nor, when
// overwriting, when a later file of the run is read from there (which may change
// as the run goes on); without overwriting only a name where nothing exists is
// free, or, when `sourcesLeave` (the run renames its originals), where a source of
// the run is.
FreeNameSearch::Answer runMayUse(const std::string& candidate, const std::string& canonical,
                                 std::size_t index, bool overwrite, bool sourcesLeave,
                                 const std::set<std::string>& claimed, const RunSources& sources,
                                 const NothingAt& nothingThere = nothingAt);

// One output's name as the run will give it.
struct PlannedOutput {
    std::string id;
    std::string output;   // the path the run will write, numbered when needed
    std::string wanted;   // the path before the free-name search
    bool collides = false;  // another queued file wants the same path
    bool exists = false;    // a file is at the wanted path already (not one the run moves away)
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
