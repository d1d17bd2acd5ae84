#include "batch.hpp"

#include <climits>
#include <condition_variable>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <set>
#include <string>
#include <sys/stat.h>

#include <cerrno>

#include "base/paths.hpp"
#include "codecs.hpp"
#include "name_plan.hpp"
#include "naming.hpp"
#include "ops.hpp"
#include "output_file.hpp"
#include "parallel.hpp"
#include "pipeline.hpp"
#include "run_stop.hpp"
#include "variants.hpp"

namespace marrowfen::converter {

namespace {

// A path split the way the free-name search splits it, with the folder made
// canonical so that two spellings of one folder compare equal.
struct PathKey {
    std::string dir;
    std::string stem;
    std::string ext;

    std::string full() const { return dir + "/" + stem + ext; }
};

std::string canonicalFolder(const std::string& dir) {
    if (char* resolved = ::realpath(dir.c_str(), nullptr)) {
        std::string out = resolved;
        std::free(resolved);
        return out;
    }
    return dir;
}

PathKey keyOf(const std::string& path) {
    const std::size_t slash = path.find_last_of('/');
    const std::string dir = slash == std::string::npos ? "." : path.substr(0, slash == 0 ? 1 : slash);
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.rfind('.');
    PathKey key;
    key.dir = canonicalFolder(dir);
    key.stem = dot == std::string::npos ? name : name.substr(0, dot);
    key.ext = dot == std::string::npos ? std::string() : name.substr(dot);
    return key;
}

// `stem` followed by "_" and a number, as the free-name search forms them.
bool isNumberedForm(const std::string& candidate, const std::string& stem) {
    if (candidate.size() <= stem.size() + 1 || candidate.compare(0, stem.size(), stem) != 0 ||
        candidate[stem.size()] != '_')
        return false;
    for (std::size_t i = stem.size() + 1; i < candidate.size(); ++i)
        if (candidate[i] < '0' || candidate[i] > '9') return false;
    return true;
}

// Whether the searches for a free name starting at `a` and at `b` can meet on
// one name. Answering yes too often only costs waiting, never a wrong name.
bool mayMeet(const PathKey& a, const PathKey& b) {
    if (a.dir != b.dir || a.ext != b.ext) return false;
    return a.stem == b.stem || isNumberedForm(a.stem, b.stem) || isNumberedForm(b.stem, a.stem);
}

// Hands out output names as a run in input order would. Each output of each
// file has a slot, the file's outputs one after another in their order; an
// output's name is chosen when its bytes are ready, after every earlier slot
// whose search could meet its own has settled (written or failed), so it sees
// exactly the files a one-at-a-time run would have left on disk. Slots whose
// names cannot meet never wait for each other.
class RunNames {
public:
    RunNames(const std::vector<ImageFile>& files, std::size_t outputs)
        : outputs_(outputs),
          planned_(files.size() * outputs),
          finished_(files.size() * outputs, false) {
        std::vector<std::string> sources;
        sources.reserve(files.size());
        for (const ImageFile& file : files) sources.push_back(keyOf(file.Path).full());
        sources_ = RunSources(std::move(sources));
    }

    std::size_t slot(std::size_t index, std::size_t output) const {
        return index * outputs_ + output;
    }

    void planned(std::size_t slot, const std::string& wanted) {
        PathKey key = keyOf(wanted);
        std::lock_guard lock(mutex_);
        planned_[slot] = std::move(key);
        changed_.notify_all();
    }

    // Every slot of file `index` has settled.
    void finished(std::size_t index) {
        std::lock_guard lock(mutex_);
        for (std::size_t k = 0; k < outputs_; ++k) finished_[slot(index, k)] = true;
        advance();
    }

    void settled(std::size_t slot) {
        std::lock_guard lock(mutex_);
        finished_[slot] = true;
        advance();
    }

    Expected<std::string> write(std::size_t slot, const std::string& wanted, bool overwrite,
                                const OutputContent& content) {
        const std::size_t index = slot / outputs_;
        const PathKey key = keyOf(wanted);
        const auto fullOf = [&](const std::string& candidate) {
            return key.dir + "/" + candidate.substr(candidate.find_last_of('/') + 1);
        };
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [&] { return earlierSettled(slot, key); });
        if (!overwrite) {
            // No output of the run whose name could meet this one's is under way
            // now (the later ones wait for this one), so the name is searched and
            // claimed on disk without holding the others up; the claim keeps
            // other processes' files out of it.
            lock.unlock();
            auto written = writeNewOutputFile(
                wanted, content,
                [&](const std::string& candidate) {
                    std::lock_guard relock(mutex_);
                    return runMayUse(candidate, fullOf(candidate), index, false, false, claimed_,
                                     sources_) == FreeNameSearch::Answer::Free;
                },
                &search_);
            if (written) {
                std::lock_guard relock(mutex_);
                claimed_.insert(fullOf(*written));
            }
            return written;
        }
        auto free = search_.find(wanted, [&](const std::string& candidate) {
            return runMayUse(candidate, fullOf(candidate), index, true, false, claimed_, sources_);
        });
        if (!free) return std::unexpected(free.error());
        const std::string chosen = *free;
        claimed_.insert(fullOf(chosen));
        lock.unlock();
        if (auto written = writeOutputFile(chosen, content); !written) {
            std::lock_guard relock(mutex_);
            claimed_.erase(fullOf(chosen));
            return std::unexpected(written.error());
        }
        return chosen;
    }

private:
    void advance() {
        while (firstOpen_ < finished_.size() && finished_[firstOpen_]) ++firstOpen_;
        changed_.notify_all();
    }

    bool earlierSettled(std::size_t slot, const PathKey& key) const {
        for (std::size_t j = firstOpen_; j < slot; ++j) {
            if (finished_[j]) continue;
            if (!planned_[j] || mayMeet(*planned_[j], key)) return false;
        }
        return true;
    }

    std::size_t outputs_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<std::optional<PathKey>> planned_;
    std::vector<bool> finished_;
    std::size_t firstOpen_ = 0;
    RunSources sources_;
    std::set<std::string> claimed_;  // written, or being written, by this run
    // Numbers known taken per wanted name, so a thousand files wanting one name
    // do not each try the numbers the earlier ones took.
    FreeNameSearch search_;
};

class RunTarget final : public OutputTarget {
public:
    RunTarget(RunNames& names, std::size_t index) : names_(names), index_(index) {}
    void planned(std::size_t output, const std::string& path) override {
        names_.planned(names_.slot(index_, output), path);
    }
    Expected<std::string> write(std::size_t output, const std::string& wanted, bool overwrite,
                                const OutputContent& content) override {
        return names_.write(names_.slot(index_, output), wanted, overwrite, content);
    }
    void settled(std::size_t output) override { names_.settled(names_.slot(index_, output)); }

private:
    RunNames& names_;
    std::size_t index_;
};

std::vector<Result> convertGuarded(const ImageFile& file, const Settings& settings,
                                   std::size_t index, OutputTarget& target) {
    // A worker thread must not let anything escape: one file's failure to
    // allocate is that file's failure.
    const auto failed = [&](const std::string& message) {
        std::vector<Result> results(outputCount(settings));
        for (std::size_t k = 0; k < results.size(); ++k) {
            results[k].ID = file.ID;
            results[k].Variant = settings.Variants.empty() ? 0 : static_cast<std::int64_t>(k);
            results[k].Error = message;
        }
        return results;
    };
    try {
        return ConvertFileOutputs(file, settings, static_cast<std::int64_t>(index), target);
    } catch (const std::bad_alloc&) {
        return failed("out of memory");
    } catch (const std::exception& e) {
        return failed(e.what());
    }
}

}  // namespace

std::uint64_t estimatedBuffers(const ImageFile& file, const Settings& settings) {
    long long width = std::max<long long>(0, file.Width);
    long long height = std::max<long long>(0, file.Height);
    std::optional<ImageHeader> header;
    auto readHeader = [&] {
        if (header) return;
        auto read = readImageHeader(file.Path);
        header = read ? *read : ImageHeader{};
    };
    if (width == 0 || height == 0) {
        readHeader();
        width = std::max(0, header->width);
        height = std::max(0, header->height);
    }
    const auto pixels = [](long long w, long long h) {
        return static_cast<std::uint64_t>(std::max(0LL, w)) *
               static_cast<std::uint64_t>(std::max(0LL, h));
    };
    // A raster is decoded at its own size and then resized; of the resize modes
    // only an exact size can make it larger.
    const std::vector<Settings> outputs = outputSettings(settings);
    std::uint64_t decoded = pixels(width, height);
    std::uint64_t largest = decoded;
    std::uint64_t drawn = 0;
    for (const Settings& output : outputs) {
        if (output.ResizeMode == "exact" && checkResize(output))
            largest = std::max(largest, pixels(output.ResizeWidth, output.ResizeHeight));
        if (width > 0 && height > 0) {
            const VectorPlan plan =
                planVectorRender(double(width), double(height), file.Edits, output);
            drawn = std::max(drawn, pixels(plan.width, plan.height));
        }
    }
    // A drawing is drawn straight at its final size (the largest output's), which
    // every mode may make larger than its own; the header tells whether the file
    // is one only when that would raise the estimate.
    if (drawn > largest) {
        readHeader();
        if (header->drawing) largest = decoded = drawn;
    }
    // The larger of the picture before and after the resize in 8-bit RGBA, twice
    // (the stages each make a new copy from the last), plus room for the codecs'
    // own buffers.
    const std::uint64_t working = largest * 4 * 2 + (std::uint64_t{16} << 20);
    if (outputs.size() == 1) return working;
    // Several outputs are made one after another from the one decoded picture,
    // which stays until the last of them, and so may the resized pictures that
    // smaller outputs start from; their encoded bytes wait beside them.
    std::uint64_t resized = 0;
    for (const Settings& output : outputs) {
        const auto [w, h] = outputSize(int(std::min<long long>(width, INT_MAX)),
                                       int(std::min<long long>(height, INT_MAX)), output);
        resized += std::min(decoded, pixels(w, h));
    }
    return working + (decoded + resized) * 4 + outputs.size() * (std::uint64_t{4} << 20);
}

std::vector<RunResult> convertRun(const std::vector<ImageFile>& files, const Settings& settings,
                                  const RunOptions& options) {
    WorkPool& pool = WorkPool::shared();
    const int jobs = options.jobs > 0 ? options.jobs : pool.size();
    RunNames names(files, outputCount(settings));
    std::vector<std::optional<std::vector<Result>>> results(files.size());

    struct Slots {
        std::mutex mutex;
        std::condition_variable_any freed;
        int running = 0;
        std::uint64_t inUse = 0;
    };
    auto slots = std::make_shared<Slots>();

    for (std::size_t i = 0; i < files.size(); ++i) {
        const std::uint64_t need = estimatedBuffers(files[i], settings);
        {
            std::unique_lock lock(slots->mutex);
            const bool free = slots->freed.wait(lock, options.stop, [&] {
                return slots->running == 0 ||
                       (slots->running < jobs && slots->inUse + need <= options.memoryBudget);
            });
            if (!free || options.stop.stop_requested()) break;
            ++slots->running;
            slots->inUse += need;
        }
        pool.submit([&, i, need, slots] {
            // A file may wait in the pool's queue behind other work long after it
            // was handed in; a stop that came meanwhile leaves it alone.
            if (!options.stop.stop_requested()) {
                if (options.started) options.started(i);
                RunTarget target(names, i);
                RunStop scope(options.stop);
                std::vector<Result> outputs = convertGuarded(files[i], settings, i, target);
                // A file whose work gave up for the stop did not fail: it did not run.
                if (!scope.gaveUp()) results[i] = std::move(outputs);
            }
            // A skipped file is settled too, so later names need not wait for it.
            names.finished(i);
            if (results[i] && options.finished)
                for (const Result& result : *results[i]) options.finished(i, result);
            std::lock_guard lock(slots->mutex);
            --slots->running;
            slots->inUse -= need;
            slots->freed.notify_all();
        });
    }
    {
        std::unique_lock lock(slots->mutex);
        slots->freed.wait(lock, [&] { return slots->running == 0; });
    }

    std::vector<RunResult> ran;
    for (std::size_t i = 0; i < results.size(); ++i)
        if (results[i])
            for (Result& result : *results[i]) ran.push_back({i, std::move(result)});
    return ran;
}

}  // namespace marrowfen::converter
