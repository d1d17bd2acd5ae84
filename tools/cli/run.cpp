#include "run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/paths.hpp"
#include "converter/batch.hpp"
#include "converter/codecs.hpp"
#include "converter/name_plan.hpp"
#include "converter/naming.hpp"
#include "converter/output_file.hpp"
#include "converter/pipeline.hpp"
#include "converter/preview.hpp"
#include "converter/variants.hpp"
#include "intake/intake.hpp"

namespace marrowfen::cli {

using converter::ImageFile;

namespace {

// Files for the given paths as the application's intake finds them, without the
// header read and thumbnail the queue needs. A path that gives no file at all is a
// usage error: most likely a typing mistake, and converting the rest would hide it.
Expected<std::vector<ImageFile>> expandPaths(const std::vector<std::string>& paths) {
    std::vector<ImageFile> files;
    std::string problems;
    for (const std::string& path : paths) {
        auto found = intake::buildImageFiles({path}, intake::Options{.readImageDetails = false});
        if (found.empty()) {
            struct stat st;
            std::string reason;
            if (::stat(path.c_str(), &st) != 0)
                reason = systemError("stat", path, errno).message();
            else if (S_ISDIR(st.st_mode))
                reason = path + ": no image files in this folder";
            else
                reason = path + ": not an image file (by its extension)";
            problems += (problems.empty() ? "" : "\n") + reason;
            continue;
        }
        for (ImageFile& file : found) files.push_back(std::move(file));
    }
    if (!problems.empty()) return fail(problems);
    return files;
}

// Turns SIGINT and SIGTERM into a stop request for the run, so that files under
// way finish and nothing is left half written. The signals are blocked for the
// whole process while it lives and taken by a watcher thread.
class StopOnSignals {
  public:
    StopOnSignals() {
        sigemptyset(&signals_);
        sigaddset(&signals_, SIGINT);
        sigaddset(&signals_, SIGTERM);
        pthread_sigmask(SIG_BLOCK, &signals_, &previous_);
        watcher_ = std::thread([this] {
            const timespec tick{0, 100'000'000};
            while (!done_.load()) {
                if (sigtimedwait(&signals_, nullptr, &tick) > 0) {
                    interrupted_ = true;
                    stop_.request_stop();
                }
            }
        });
    }
    ~StopOnSignals() {
        done_ = true;
        watcher_.join();
        // A second Ctrl+C while the last files finished is spent here rather
        // than ending the process once the mask is back.
        const timespec now{0, 0};
        while (sigtimedwait(&signals_, nullptr, &now) > 0) {
        }
        pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
    }

    std::stop_token token() const { return stop_.get_token(); }
    bool interrupted() const { return interrupted_.load(); }

  private:
    sigset_t signals_{};
    sigset_t previous_{};
    std::stop_source stop_;
    std::atomic<bool> interrupted_{false};
    std::atomic<bool> done_{false};
    std::thread watcher_;
};

class ProgressBar {
  public:
    ProgressBar(std::ostream& err, std::size_t total, bool enabled)
        : err_(err), total_(total), enabled_(enabled) {}
    ~ProgressBar() { clear(); }

    void show(std::size_t done, const std::string& current) {
        if (!enabled_) return;
        constexpr std::size_t kWidth = 30;
        std::size_t filled = total_ ? done * kWidth / total_ : kWidth;
        std::string name = current;
        if (std::size_t slash = name.find_last_of('/'); slash != std::string::npos)
            name = name.substr(slash + 1);
        err_ << "\r\033[K[" << std::string(filled, '#') << std::string(kWidth - filled, '-') << "] "
             << done << "/" << total_ << " " << name << std::flush;
        shown_ = true;
    }
    void clear() {
        if (!shown_) return;
        err_ << "\r\033[K" << std::flush;
        shown_ = false;
    }

  private:
    std::ostream& err_;
    std::size_t total_;
    bool enabled_;
    bool shown_ = false;
};

}  // namespace

int usageError(std::ostream& err, const std::string& message) {
    std::size_t start = 0;
    while (start <= message.size()) {
        std::size_t end = message.find('\n', start);
        if (end == std::string::npos) end = message.size();
        err << "marrowfen-cli: " << message.substr(start, end - start) << "\n";
        start = end + 1;
    }
    err << "Try \"marrowfen-cli --help\".\n";
    return kExitUsage;
}

int runConvert(const Command& command, std::ostream& out, std::ostream& err, bool progress) {
    auto settings = resolveSettings(command);
    if (!settings) return usageError(err, settings.error().message());
    auto edits = resolveEdits(command);
    if (!edits) return usageError(err, edits.error().message());
    auto files = expandPaths(command.paths);
    if (!files) return usageError(err, files.error().message());
    for (ImageFile& file : *files) file.Edits = *edits;

    if (command.dryRun) {
        // The names come from the same plan the run follows.
        auto plan = converter::planOutputNames(*files, *settings);
        if (!plan) return usageError(err, plan.error().message());
        const std::size_t perFile = converter::outputCount(*settings);
        for (std::size_t i = 0; i < plan->size(); ++i)
            out << (*files)[i / perFile].Path << " → " << (*plan)[i].output << "\n";
        return kExitOk;
    }

    // Before the work pool's threads exist, so that they inherit the blocked mask
    // and only the watcher sees the signals.
    StopOnSignals interrupt;

    std::mutex printing;
    // A file's line (one per output) waits until all of its outputs are in.
    const std::size_t perFile = converter::outputCount(*settings);
    std::vector<std::vector<converter::Result>> finished(files->size());
    std::size_t nextLine = 0;
    std::size_t done = 0;
    std::size_t converted = 0;
    std::size_t failed = 0;
    ProgressBar bar(err, files->size(), progress);

    converter::RunOptions options;
    options.jobs = command.jobs;
    options.stop = interrupt.token();
    options.finished = [&](std::size_t index, const converter::Result& result) {
        std::lock_guard lock(printing);
        finished[index].push_back(result);
        (result.Success ? converted : failed)++;
        if (finished[index].size() < perFile) return;
        ++done;
        bar.clear();
        // Lines come out in input order: a file's lines wait for those before it.
        for (; nextLine < finished.size() && finished[nextLine].size() == perFile; ++nextLine) {
            const std::string& path = (*files)[nextLine].Path;
            for (const converter::Result& r : finished[nextLine]) {
                if (command.json)
                    out << converter::toJson(r).dump() << "\n";
                else if (r.Success)
                    out << path << " → " << r.Output << "\n";
                else
                    out << path << ": " << r.Error << "\n";
            }
        }
        out.flush();
        bar.show(done, (*files)[index].Path);
    };
    converter::convertRun(*files, *settings, options);
    bar.clear();

    // With --json, standard output carries only result objects.
    std::ostream& summary = command.json ? err : out;
    summary << converted << " converted, " << failed << " failed";
    if (interrupt.interrupted())
        summary << ", " << (files->size() - done) * perFile << " not converted (interrupted)";
    summary << "\n";
    if (interrupt.interrupted()) return kExitInterrupted;
    return failed == 0 ? kExitOk : kExitFailed;
}

int runInfo(const Command& command, std::ostream& out, std::ostream& err) {
    // A file named on the command line is read whatever its extension, since the
    // header tells its format; folders give their image files as for conversion.
    std::vector<std::string> targets;
    for (const std::string& path : command.paths) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            auto files = expandPaths({path});
            if (!files) return usageError(err, files.error().message());
            for (const ImageFile& file : *files) targets.push_back(file.Path);
        } else {
            targets.push_back(path);
        }
    }
    bool anyFailed = false;
    for (const std::string& path : targets) {
        auto header = converter::readImageHeader(path);
        if (!header) {
            out << path << ": " << header.error().message() << "\n";
            anyFailed = true;
            continue;
        }
        out << path << ": " << header->width << "x" << header->height;
        if (header->orientation != 1)
            out << ", orientation " << header->orientation << " (stored " << header->storedWidth
                << "x" << header->storedHeight << ")";
        if (header->colourProfile) out << ", colour profile";
        out << "\n";
    }
    return anyFailed ? kExitFailed : kExitOk;
}

int runThumbnail(const Command& command, std::ostream& out, std::ostream& err) {
    auto files = expandPaths(command.paths);
    if (!files) return usageError(err, files.error().message());
    if (!command.outDir.empty()) {
        std::error_code ec;
        std::filesystem::create_directories(command.outDir, ec);
        if (ec) {
            err << "marrowfen-cli: cannot create output dir: " << command.outDir << ": "
                << ec.message() << "\n";
            return kExitFailed;
        }
    }
    bool anyFailed = false;
    for (const ImageFile& file : *files) {
        std::string dir = command.outDir.empty() ? parentDir(file.Path) : command.outDir;
        std::string path =
            joinPath(dir, converter::sanitiseFilename(file.Name + "_thumb") + ".jpg");
        Expected<void> written;
        if (!command.overwrite) {
            auto free = converter::uniquePath(path);
            if (free)
                path = *free;
            else
                written = std::unexpected(free.error());
        }
        if (written) {
            auto jpeg = converter::thumbnailJpeg(file.Path);
            written = jpeg ? converter::writeOutputFile(path, *jpeg) : std::unexpected(jpeg.error());
        }
        if (written) {
            out << file.Path << " → " << path << "\n";
        } else {
            out << file.Path << ": " << written.error().message() << "\n";
            anyFailed = true;
        }
    }
    return anyFailed ? kExitFailed : kExitOk;
}

}  // namespace marrowfen::cli
