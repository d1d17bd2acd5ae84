#include "name_plan.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <algorithm>
#include <map>
#include <tuple>
#include <unordered_set>

#include "base/paths.hpp"
#include "codecs.hpp"
#include "formats.hpp"
#include "lossless.hpp"
#include "ops.hpp"
#include "parallel.hpp"
#include "variants.hpp"

namespace marrowfen::converter {

namespace {

std::string extensionOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return {};
    return path.substr(dot + 1);
}

std::string lastElement(const std::string& path) {
    const std::string clean = cleanPath(path);
    const std::size_t slash = clean.find_last_of('/');
    return slash == std::string::npos ? clean : clean.substr(slash + 1);
}

std::string asciiLower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

bool ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

// Whether nothing is at the paths a plan asks about. A stat(2) costs a few
// microseconds, and a plan of ten thousand names asks twice per name, mostly in
// one or two folders: a folder asked about often is listed once instead. The
// listing only ever says "nothing there", and only for a name no entry matches
// even with ASCII case ignored, so that a folder on a file system that ignores
// case (a memory card, a shared drive) still finds "IMG_1.JPG" for "img_1.jpg";
// any other name is asked of the file system itself.
class FolderListings {
public:
    bool nothingAt(const std::string& path) {
        const std::size_t slash = path.find_last_of('/');
        if (slash == std::string::npos) return converter::nothingAt(path);
        const std::string_view name = std::string_view(path).substr(slash + 1);
        const std::string dir = path.substr(0, slash);
        Folder& folder = folders_[dir];
        if (!folder.listed && ++folder.asked == kListAfter) folder.listed = list(dir, folder);
        if (folder.listed && ascii(name) && !folder.names.contains(asciiLower(name))) return true;
        return converter::nothingAt(path);
    }

private:
    // A folder asked about fewer times is not worth listing: it may hold far more.
    static constexpr int kListAfter = 32;

    struct Folder {
        int asked = 0;
        bool listed = false;
        std::unordered_set<std::string> names;  // ASCII-lowercased
    };

    static bool list(const std::string& dir, Folder& folder) {
        DIR* d = ::opendir(dir.empty() ? "/" : dir.c_str());
        if (d == nullptr) return false;  // stat tells, as for a folder not yet made
        errno = 0;
        while (const dirent* entry = ::readdir(d)) folder.names.insert(asciiLower(entry->d_name));
        const bool complete = errno == 0;
        ::closedir(d);
        if (!complete) folder.names.clear();
        return complete;
    }

    std::unordered_map<std::string, Folder> folders_;
};

}  // namespace

bool nothingAt(const std::string& path) {
    struct stat st;
    return ::stat(path.c_str(), &st) != 0 && errno == ENOENT;
}

Expected<std::string> relativeOutputDir(const std::string& relativeDir) {
    if (relativeDir.empty()) return std::string();
    // The records come back from the page, so the text is checked here, where it
    // becomes a path, rather than trusted because intake made it.
    const auto refuse = [&](std::string_view why) {
        return fail("invalid relative folder \"" + relativeDir + "\": " + std::string(why));
    };
    if (holdsNul(relativeDir)) return fail("invalid relative folder: it holds a NUL byte");
    if (relativeDir.front() == '/' || relativeDir.front() == kPathSeparator)
        return refuse("it must not be an absolute path");
    const std::string clean = cleanPath(relativeDir);
    static constexpr char kSeparators[] = {'/', kPathSeparator, '\0'};
    if (clean == ".") return std::string();
    std::size_t start = 0;
    while (start <= clean.size()) {
        std::size_t end = clean.find_first_of(kSeparators, start);
        if (end == std::string::npos) end = clean.size();
        if (std::string_view(clean).substr(start, end - start) == "..")
            return refuse("it must stay inside the output folder");
        start = end + 1;
    }
    return clean;
}

std::string outputFolder(const ImageFile& file, const Settings& settings) {
    if (settings.OutputDir.empty()) return parentDir(file.Path);
    auto sub = relativeOutputDir(file.RelativeDir);
    return sub && !sub->empty() ? joinPath(settings.OutputDir, *sub) : settings.OutputDir;
}

NameFacts nameFactsOf(const ImageFile& file, const Settings& settings, const PhotoFacts& photo) {
    NameFacts facts;
    facts.taken = photo.taken;
    facts.modified = photo.modified;
    facts.make = photo.make;
    facts.model = photo.model;
    facts.lens = photo.lens;
    facts.iso = photo.iso;
    facts.ext = extensionOf(file.Path);
    const std::string folder = parentDir(file.Path);
    facts.folder = folder == "." || folder == "/" ? std::string() : lastElement(folder);
    if (photo.width > 0 && photo.height > 0) {
        int w = photo.width, h = photo.height;
        std::tie(w, h) = croppedSize(w, h, file.Edits);
        std::tie(w, h) = outputSize(w, h, settings);
        facts.width = w;
        facts.height = h;
    }
    return facts;
}

std::string wantedOutputPath(const ImageFile& file, const Settings& settings, std::int64_t index,
                             const Namer& namer, const NameFacts& facts) {
    const std::string base = namer.name(file.Name, index, facts);
    // The original format keeps the source's extension as it is written; a source
    // without one gets that of its format.
    std::string ext = outputExtension(settings.OutputFormat);
    if (settings.OutputFormat == kOriginalFormat) {
        ext = extensionOf(file.Path);
        if (ext.empty()) ext = outputExtension(sourceOutputFormat(file.Path));
    }
    return joinPath(outputFolder(file, settings), base + "." + ext);
}

Expected<std::string> wantedOutputPath(const ImageFile& file, const Settings& settings,
                                       std::int64_t index) {
    if (!settings.OutputDir.empty()) {
        if (auto sub = relativeOutputDir(file.RelativeDir); !sub)
            return std::unexpected(sub.error());
    }
    auto namer = Namer::make(settings);
    if (!namer) return std::unexpected(namer.error());
    PhotoFacts photo;
    if (namer->factsWanted() != 0) photo = readPhotoFacts(file.Path, namer->factsWanted());
    return wantedOutputPath(file, settings, index, *namer, nameFactsOf(file, settings, photo));
}

std::string canonicalPath(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    std::string folder = dir;
    if (char* resolved = ::realpath(dir.c_str(), nullptr)) {
        folder = resolved;
        std::free(resolved);
    }
    return folder + "/" + name;
}

RunSources::RunSources(std::vector<std::string> canonical) {
    last_.reserve(canonical.size());
    for (std::size_t i = 0; i < canonical.size(); ++i) last_[std::move(canonical[i])] = i;
}

bool RunSources::readAfter(const std::string& canonical, std::size_t index) const {
    const auto it = last_.find(canonical);
    return it != last_.end() && it->second > index;
}

FreeNameSearch::Answer runMayUse(const std::string& candidate, const std::string& canonical,
                                 std::size_t index, bool overwrite, bool sourcesLeave,
                                 const std::set<std::string>& claimed, const RunSources& sources,
                                 const NothingAt& nothingThere) {
    using Answer = FreeNameSearch::Answer;
    if (claimed.contains(canonical)) return Answer::Taken;
    if (overwrite) return sources.readAfter(canonical, index) ? Answer::TakenForNow : Answer::Free;
    if (sourcesLeave && sources.contains(canonical)) return Answer::Free;
    return nothingThere(candidate) ? Answer::Free : Answer::Taken;
}

Expected<std::vector<PlannedOutput>> planOutputNames(const std::vector<ImageFile>& files,
                                                     const Settings& settings,
                                                     const FactsReader& readFacts) {
    // Every output of a file is named by its own settings; the variants differ
    // only in their suffix, so they want the same facts of the photo.
    const std::vector<Settings> outputs = outputSettings(settings);
    std::vector<Namer> namers;
    for (const Settings& output : outputs) {
        auto namer = Namer::make(output);
        if (!namer) return std::unexpected(namer.error());
        namers.push_back(std::move(*namer));
    }
    const unsigned factsWanted = namers.front().factsWanted();

    // Ten thousand files live in a handful of folders: each is resolved once.
    std::map<std::string, std::string> folders;
    const auto canonical = [&](const std::string& path) {
        const std::size_t slash = path.find_last_of('/');
        const std::string dir =
            slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
        auto [it, added] = folders.try_emplace(dir);
        if (added) it->second = parentDir(canonicalPath(dir + "/x"));
        const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
        return it->second == "/" ? "/" + name : it->second + "/" + name;
    };
    std::vector<std::string> sourcePaths;
    sourcePaths.reserve(files.size());
    for (const ImageFile& file : files) sourcePaths.push_back(canonical(file.Path));
    const RunSources sources(sourcePaths);
    const bool moving = settings.MoveOriginals;

    // Headers are read on every core: ten thousand of them are most of the work.
    std::vector<PhotoFacts> photos(files.size());
    if (factsWanted != 0) {
        constexpr std::size_t kChunk = 64;
        const int chunks = static_cast<int>((files.size() + kChunk - 1) / kChunk);
        WorkPool::shared().forEach(chunks, [&](int chunk) {
            const std::size_t end = std::min(files.size(), (chunk + 1) * kChunk);
            for (std::size_t i = chunk * kChunk; i < end; ++i)
                photos[i] = readFacts(files[i].Path, factsWanted);
        });
    }
    // A run settles the outputs in this order: the files in input order, each
    // file's outputs in theirs.
    const std::size_t perFile = outputs.size();
    std::vector<std::string> wanted(files.size() * perFile);
    std::map<std::string, int> wantedCount;
    for (std::size_t i = 0; i < files.size(); ++i) {
        for (std::size_t k = 0; k < perFile; ++k) {
            std::string& path = wanted[i * perFile + k];
            path = wantedOutputPath(files[i], outputs[k], static_cast<std::int64_t>(i), namers[k],
                                    nameFactsOf(files[i], outputs[k], photos[i]));
            ++wantedCount[canonical(path)];
        }
    }

    std::set<std::string> claimed;
    FreeNameSearch search;
    FolderListings listings;
    const NothingAt nothingThere = [&](const std::string& path) {
        return listings.nothingAt(path);
    };
    std::vector<PlannedOutput> plan(wanted.size());
    for (std::size_t slot = 0; slot < wanted.size(); ++slot) {
        const std::size_t i = slot / perFile;
        PlannedOutput& out = plan[slot];
        out.id = files[i].ID;
        out.variant = settings.Variants.empty() ? 0 : static_cast<std::int64_t>(slot % perFile);
        out.collides = wantedCount[canonical(wanted[slot])] > 1;
        // A source of a run that renames its originals leaves its name: only
        // another file there is in the way.
        out.exists = !listings.nothingAt(wanted[slot]) &&
                     !(moving && sources.contains(canonical(wanted[slot])));
        auto free = search.find(wanted[slot], [&](const std::string& candidate) {
            return runMayUse(candidate, canonical(candidate), i, settings.Overwrite, moving,
                             claimed, sources, nothingThere);
        });
        // A name that can never be written (too long, no free number) is shown as
        // wanted; the run reports the error on that file.
        out.output = free ? *free : wanted[slot];
        out.wanted = wanted[slot];
        out.replaces = settings.Overwrite && out.exists && out.output == wanted[slot];
        claimed.insert(canonical(out.output));
    }
    return plan;
}

}  // namespace marrowfen::converter
