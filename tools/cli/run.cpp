#include "run.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/config_dir.hpp"
#include "base/paths.hpp"
#include "converter/batch.hpp"
#include "converter/codecs.hpp"
#include "converter/move_run.hpp"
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
// A folder inside a tree that cannot be read is no such mistake: it is told on
// `err` and in `unreadable`, and the rest is converted.
Expected<std::vector<ImageFile>> expandPaths(const std::vector<std::string>& paths,
                                             bool recursive, std::ostream& err,
                                             std::size_t& unreadable) {
    std::vector<ImageFile> files;
    std::string problems;
    for (const std::string& path : paths) {
        auto found = intake::findImageFiles(
            {path}, intake::Options{.readImageDetails = false, .recursive = recursive});
        if (found.files.empty()) {
            struct stat st;
            std::string reason;
            if (::stat(path.c_str(), &st) != 0)
                reason = systemError("stat", path, errno).message();
            else if (!found.unreadable.empty() && found.unreadable.front().path == path)
                reason = "cannot read folder " + path + ": " + found.unreadable.front().reason;
            else if (S_ISDIR(st.st_mode))
                reason = path + (recursive ? ": no image files in this folder or below it"
                                           : ": no image files in this folder");
            else
                reason = path + ": not an image file (by its extension)";
            problems += (problems.empty() ? "" : "\n") + reason;
            continue;
        }
        for (const intake::UnreadableFolder& folder : found.unreadable) {
            err << "marrowfen-cli: cannot read folder " << folder.path << ": " << folder.reason
                << "\n";
            ++unreadable;
        }
        for (ImageFile& file : found.files) files.push_back(std::move(file));
    }
    if (!problems.empty()) return fail(problems);
    return files;
}

Expected<std::vector<ImageFile>> expandPaths(const std::vector<std::string>& paths,
                                             bool recursive, std::ostream& err) {
    std::size_t unreadable = 0;
    return expandPaths(paths, recursive, err, unreadable);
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
            for (;;) {
                if (sigwaitinfo(&signals_, nullptr) < 0) {
                    if (errno == EINTR) continue;
                    return;
                }
                if (done_.load()) return;
                interrupted_ = true;
                stop_.request_stop();
            }
        });
    }
    ~StopOnSignals() {
        // The watcher is woken by a signal of the set sent to it alone, so the
        // program ends as soon as its work does.
        done_ = true;
        pthread_kill(watcher_.native_handle(), SIGTERM);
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

std::string countText(std::uint64_t n) {
    std::string digits = std::to_string(n);
    for (std::size_t at = digits.size(); at > 3; at -= 3) digits.insert(at - 3, ",");
    return digits;
}

std::string sizeText(std::int64_t bytes) {
    // The units the page shows (1 KB = 1,024 bytes), with gigabytes for totals.
    constexpr double kKilo = 1024.0;
    const auto oneDecimal = [](double value, const char* unit) {
        char text[48];
        std::snprintf(text, sizeof text, "%.1f %s", value, unit);
        return std::string(text);
    };
    if (bytes < 1024) return std::to_string(bytes) + " B";
    if (bytes < 1024 * 1024) return oneDecimal(bytes / kKilo, "KB");
    if (bytes < 1024LL * 1024 * 1024) return oneDecimal(bytes / (kKilo * kKilo), "MB");
    return oneDecimal(bytes / (kKilo * kKilo * kKilo), "GB");
}

std::string totalsText(std::uint64_t files, std::int64_t sourceBytes, std::int64_t outputBytes) {
    return countText(files) + (files == 1 ? " file: " : " files: ") + sizeText(sourceBytes) +
           " → " + sizeText(outputBytes);
}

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
    std::size_t unreadable = 0;
    auto files = expandPaths(command.paths, command.recursive, err, unreadable);
    if (!files) return usageError(err, files.error().message());
    for (ImageFile& file : *files) file.Edits = *edits;

    // Whether the originals may be moved is asked of the same decision the run
    // makes, before anything is touched.
    const auto refuseMove = [&]() -> std::optional<int> {
        if (!settings->MoveOriginals) return std::nullopt;
        if (auto refused = converter::moveRefusal(*files, *settings))
            return usageError(err, "--move: " + refused->message);
        return std::nullopt;
    };

    if (command.dryRun) {
        if (auto refused = refuseMove()) return *refused;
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
    if (auto refused = refuseMove()) return *refused;

    std::mutex printing;
    // A file's line (one per output) waits until all of its outputs are in.
    const std::size_t perFile = converter::outputCount(*settings);
    std::vector<std::vector<converter::Result>> finished(files->size());
    std::size_t nextLine = 0;
    std::size_t done = 0;
    std::size_t converted = 0;
    std::size_t overBudget = 0;
    std::size_t failed = 0;
    std::size_t skipped = 0;
    std::size_t weighed = 0;  // sources with an output written
    std::int64_t sourceBytes = 0;
    std::int64_t outputBytes = 0;
    ProgressBar bar(err, files->size(), progress);

    converter::RunOptions options;
    options.jobs = command.jobs;
    options.stop = interrupt.token();
    options.finished = [&](std::size_t index, const converter::Result& result) {
        std::lock_guard lock(printing);
        finished[index].push_back(result);
        if (!result.Success) {
            ++failed;
        } else if (!result.Skipped.empty()) {
            ++skipped;
        } else {
            ++converted;
            if (result.OverBudget) ++overBudget;
            outputBytes += result.OutputSize;
        }
        if (finished[index].size() < perFile) return;
        ++done;
        // A source weighs once in the totals, whatever number of its outputs were written.
        for (const converter::Result& r : finished[index]) {
            if (r.Success && r.Skipped.empty()) {
                ++weighed;
                sourceBytes += r.SourceSize;
                break;
            }
        }
        bar.clear();
        // Lines come out in input order: a file's lines wait for those before it.
        for (; nextLine < finished.size() && finished[nextLine].size() == perFile; ++nextLine) {
            const std::string& path = (*files)[nextLine].Path;
            for (const converter::Result& r : finished[nextLine]) {
                if (command.json)
                    out << converter::toJson(r).dump() << "\n";
                else if (!r.Success)
                    out << path << ": " << r.Error << "\n";
                else if (!r.Skipped.empty())
                    out << path << ": not written: " << r.Skipped << " ("
                        << sizeText(r.OutputSize) << " > " << sizeText(r.SourceSize) << ")\n";
                else if (r.OverBudget)
                    out << path << " → " << r.Output << " (over the size limit: "
                        << sizeText(r.OutputSize) << " at quality 1)\n";
                else if (r.KeptOriginal)
                    out << path << " → " << r.Output
                        << " (the source's bytes: the conversion came to more)\n";
                else
                    out << path << " → " << r.Output << "\n";
            }
        }
        out.flush();
        bar.show(done, (*files)[index].Path);
    };
    if (settings->MoveOriginals) {
        auto folder = appDataDir();
        auto moved = folder ? converter::moveOriginals(*files, *settings, options, *folder)
                            : std::unexpected(folder.error());
        if (!moved) {
            bar.clear();
            err << "marrowfen-cli: --move: " << moved.error().message() << "\n";
            return kExitFailed;
        }
    } else {
        converter::convertRun(*files, *settings, options);
    }
    bar.clear();

    // With --json, standard output carries only result objects.
    std::ostream& summary = command.json ? err : out;
    summary << converted << (settings->MoveOriginals ? " moved" : " converted");
    if (overBudget > 0) summary << " (" << overBudget << " over the size limit)";
    summary << ", " << failed << " failed";
    if (skipped > 0) summary << ", " << skipped << " not written (larger than the source)";
    if (interrupt.interrupted())
        summary << ", " << (files->size() - done) * perFile
                << (settings->MoveOriginals ? " not moved" : " not converted") << " (interrupted)";
    summary << "\n";
    // A rename moves files without changing them: there is nothing to weigh.
    if (converted > 0 && !settings->MoveOriginals)
        summary << totalsText(weighed, sourceBytes, outputBytes) << "\n";
    if (interrupt.interrupted()) return kExitInterrupted;
    return failed == 0 && overBudget == 0 && unreadable == 0 ? kExitOk : kExitFailed;
}

int runUndo(std::ostream& out, std::ostream& err) {
    auto folder = appDataDir();
    auto report = folder ? converter::undoLastRename(*folder) : std::unexpected(folder.error());
    if (!report) {
        err << "marrowfen-cli: undo: " << report.error().message() << "\n";
        return kExitFailed;
    }
    if (report->nothingToUndo) {
        out << "nothing to undo\n";
        return kExitOk;
    }
    for (const converter::UndoRefusal& refused : report->refused)
        out << refused.to << ": not moved back to " << refused.from << ": " << refused.message
            << "\n";
    out << report->restored << " moved back, " << report->unchanged << " at their old path already, "
        << report->refused.size() << " refused\n";
    return report->refused.empty() ? kExitOk : kExitFailed;
}

int runInfo(const Command& command, std::ostream& out, std::ostream& err) {
    // A file named on the command line is read whatever its extension, since the
    // header tells its format; folders give their image files as for conversion.
    std::vector<std::string> targets;
    for (const std::string& path : command.paths) {
        struct stat st;
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
            auto files = expandPaths({path}, command.recursive, err);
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
    auto files = expandPaths(command.paths, command.recursive, err);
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
