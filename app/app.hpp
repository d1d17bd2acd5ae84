#pragma once
// The one backend object: the page calls its public methods (through the
// bindings table) and hears its events through the shell. Failures become empty
// answers; only SetSetting and ReportIssue hand an error to the page.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "app/facts_cache.hpp"
#include "app/issue_report.hpp"
#include "app/name_plans.hpp"
#include "app/service_config.hpp"
#include "app/thumbnails.hpp"
#include "app/update_check.hpp"
#include "base/error.hpp"
#include "converter/move_run.hpp"
#include "converter/name_plan.hpp"
#include "converter/records.hpp"
#include "presets/preset.hpp"
#include "presets/service.hpp"
#include "settings/service.hpp"
#include "shell/shell.hpp"

namespace marrowfen::app {

using converter::ImageFile;
using converter::Result;
using converter::Settings;
using online::AppEnvironment;
using online::IssueReportRequest;
using online::VersionInfo;
using presets::Preset;
using SettingsStore = marrowfen::settings::Service;
using PresetsStore = marrowfen::presets::Service;

// What the page shows of the build: the version ("v1.0.2", or "dev" for a
// development build) and the address of the product's web page.
struct ProductInfo {
    std::string Version;
    std::string ProductPageUrl;
};

struct AppConfig {
    // The user's configuration folder, holding the "Marrowfen" folder of the two
    // databases; empty means the system's own.
    std::filesystem::path configDir;
    online::ServiceConfig service = online::defaultServiceConfig();
    std::string productPageUrl = defaultProductPageUrl();
    // Rows of an intake that takes longer than this go to the page as
    // "intake:rows" events while the walk goes on, at most this often unless
    // thousands of rows wait.
    std::chrono::milliseconds intakeRowsInterval{100};

    static std::string defaultProductPageUrl();
};

class App {
public:
    App();
    explicit App(AppConfig config);
    App(const App&) = delete;
    App& operator=(const App&) = delete;
    ~App();

    // Life-cycle hooks. The start-up hook must finish before the first call is
    // served: it writes the fields below, which are only read afterwards. The
    // shutdown hook cancels the running conversions and waits for the files
    // under way, so that nothing is written once it has returned.
    void startup(shell::Shell& shell);
    void shutdown();

    // Conversion of several files at once (or, with MoveOriginals, the renaming of
    // the sources themselves, journaled so the last one can be undone), with "conversion:start" (the id) as
    // each starts and "conversion:result" (the Result) as each finishes. Answers
    // the results of the files that ran, in input order. Never fails.
    // Fails before any file is touched when the naming settings cannot be used
    // (an invalid regular expression), or the originals cannot be renamed.
    Expected<std::vector<Result>> ConvertImages(const std::vector<ImageFile>& files,
                                                const Settings& settings);
    // Files of the running conversions that have not started are not converted;
    // files under way finish.
    void CancelConversion();

    // File intake. The rows come back as soon as their headers are read; each
    // thumbnail follows as "thumbnail:ready" (id, data URL) when it is made.
    // No list when the dialog was cancelled, failed or chose nothing.
    // `recursive` opens folders at every depth (intake::Options), and makes the
    // dialog one that picks a folder. An intake that outlasts
    // AppConfig::intakeRowsInterval sends the rows found so far as
    // "intake:rows" (list of ImageFile) events on the way, and answers only the
    // rest: every row reaches the page once, in order. Each folder that cannot be
    // read is told as "intake:unreadable" (path, reason).
    std::optional<std::vector<ImageFile>> SelectFiles(bool recursive = false);
    std::vector<ImageFile> AddFilesByPath(const std::vector<std::string>& paths,
                                          bool recursive = false);
    // Thumbnails of rows that left the queue are not made, or not delivered.
    void CancelThumbnails(const std::vector<std::string>& ids);

    // Dialogs; an empty text for cancel or error.
    std::string SelectWatermarkFile();
    std::string PickOutputDir();

    void OpenInFinder(const std::string& path);
    std::string PreviewOutputName(const std::string& name, const std::string& pattern,
                                  const std::string& prefix, const std::string& suffix,
                                  const std::string& find, const std::string& replace,
                                  std::int64_t index);
    // Every file's output path as a run with these settings will write it, with
    // the names that collide marked; fails as ConvertImages would refuse to start.
    Expected<std::vector<converter::PlannedOutput>> PreviewOutputNames(
        const std::vector<ImageFile>& files, const Settings& settings);
    // The outputs of the rows `ids` by the plan of the rows the page sent (see
    // name_plans.hpp), after applying the page's change to them.
    NamesInView OutputNamesInView(const std::string& session, std::int64_t base,
                                  const std::optional<NamedRowsChange>& change,
                                  const Settings& settings, const std::vector<std::string>& ids);
    // Why the originals of these files cannot be renamed with these settings, or
    // nothing when they can: the same decision ConvertImages makes.
    std::optional<converter::MoveRefusal> CanMoveOriginals(const std::vector<ImageFile>& files,
                                                           const Settings& settings);
    // Moves the files of the last rename of originals back, as far as it safely
    // can; fails when the journal cannot be read or another rename is under way.
    Expected<converter::UndoReport> UndoLastRename();
    // The preview data URL, or an empty text when the image cannot be read.
    std::string GetPreview(const std::string& path);
    // The output format values this build can write, so the page need not guess
    // (HEIC, for one, depends on the encoders present).
    std::vector<std::string> GetWritableFormats();

    // Settings store. No map from GetAllSettings when its query fails.
    std::string GetSetting(const std::string& key);
    Expected<void> SetSetting(const std::string& key, const std::string& value);
    std::optional<std::map<std::string, std::string>> GetAllSettings();

    // Presets store. No list when the query fails; no record when nothing was stored.
    std::optional<std::vector<Preset>> GetPresets();
    std::optional<Preset> SavePreset(const std::string& name, const Settings& settings);
    void UpdatePreset(const std::string& id, const std::string& name, const Settings& settings);
    std::optional<Preset> DuplicatePreset(const std::string& id);
    void DeletePreset(const std::string& id);

    // Online services.
    VersionInfo GetVersionInfo();
    VersionInfo CheckForUpdate();
    AppEnvironment GetAppEnvironment();
    Expected<void> ReportIssue(const IssueReportRequest& request);

    // The build's version and product page, so the page carries no copy of them.
    ProductInfo GetProductInfo();

    // The end of a run, told by the page in its own language: the shell shows
    // it as a desktop notification when the window is not focused.
    void NotifyRunEnded(const std::string& title, const std::string& body);

    // Written by the start-up hook only. A store that could not be opened stays
    // empty for the whole run. The stores are closed, not destroyed, at
    // shutdown, so a call still running then fails cleanly instead of touching
    // freed memory.
    shell::Shell* ctx = nullptr;
    std::unique_ptr<SettingsStore> settings;
    std::unique_ptr<PresetsStore> presets;

private:
    void emit(const char* event, std::vector<nlohmann::ordered_json> values);
    std::vector<ImageFile> queueThumbnails(std::vector<ImageFile> files);
    // The folder of the rename journal: the one of the two databases.
    Expected<std::filesystem::path> journalFolder() const;
    std::vector<ImageFile> takeIn(const std::vector<std::string>& paths, bool recursive);

    AppConfig config_;
    ThumbnailQueue thumbnails_;
    FactsCache facts_;
    NamePlans namePlans_{[this](const std::string& path, unsigned wanted) {
        return facts_.get(path, wanted);
    }};

    std::mutex runsMutex_;
    std::condition_variable runsEnded_;
    std::list<std::stop_source> runs_;  // one per ConvertImages under way
    bool closing_ = false;
};

}  // namespace marrowfen::app
