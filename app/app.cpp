/*
 * Serves the page's calls and sends it events through the shell. Startup keeps the shell pointer
 * and opens the settings and presets stores; shutdown stops running conversions, waits for them,
 * then closes the thumbnail queue and the stores. Each ConvertImages registers a stop_source in
 * runs_ under runsMutex_, so CancelConversion and shutdown can stop it and shutdown can wait on
 * runsEnded_ until every run has removed itself. Intake goes through takeIn, which batches rows
 * into "intake:rows" events and queues thumbnails that arrive later as "thumbnail:ready". Every
 * event passes through emit, which sends nothing until startup has set ctx.
 */
#include "app/app.hpp"

#include <chrono>
#include <iostream>
#include <utility>

#include "app/build_info.hpp"
#include "app/open_in_file_manager.hpp"
#include "base/config_dir.hpp"
#include "base/path_text.hpp"
#include "converter/batch.hpp"
#include "converter/codecs.hpp"
#include "converter/naming.hpp"
#include "converter/pipeline.hpp"
#include "converter/preview.hpp"
#include "intake/intake.hpp"

namespace marrowfen::app {

namespace {

// Appended to a non-empty configDir, by openStore for both stores and by journalFolder for the
// rename journal.
constexpr const char* kDataFolderName = "Marrowfen";

// Rows an intake sends in one "intake:rows" event at most (about 250 KB of JSON), so
// that no one batch holds the page up for long: receiving and parsing a batch is one
// task whose length grows with it, while what the page does once per batch no longer
// walks the whole queue more than a few times.
constexpr std::size_t kMostRowsPerEvent = 1024;

// Intake answers once the headers are read; thumbnails follow as events.
constexpr intake::Options kRowsFirst{.readImageDetails = true, .makeThumbnail = false};

// The camera RAW extensions the engine develops (converter/formats.cpp).
constexpr const char* kRawPatterns =
    "*.dng;*.cr2;*.cr3;*.crw;*.nef;*.nrw;*.arw;*.srf;*.sr2;*.raf;*.orf;*.rw2;*.pef;*.srw;"
    "*.3fr;*.iiq;*.erf;*.mrw;*.x3f";

// Built once as a function-local static and then returned by reference. The first entry joins
// every pattern into one, and kRawPatterns is appended through std::string because it is a plain
// const char*.
const std::vector<shell::FileFilter>& imageFilters() {
    static const std::vector<shell::FileFilter> filters = {
        {"Images (JPEG, PNG, WebP, HEIC, AVIF, JPEG XL, GIF, BMP, TIFF, SVG, camera RAW)",
         std::string("*.jpg;*.jpeg;*.png;*.webp;*.heic;*.heif;*.avif;*.jxl;*.gif;*.bmp;*.tiff;*.tif;"
                     "*.svg;*.svgz;") +
             kRawPatterns},
        {"JPEG", "*.jpg;*.jpeg"},
        {"PNG", "*.png"},
        {"WebP", "*.webp"},
        {"HEIC / HEIF", "*.heic;*.heif"},
        {"AVIF", "*.avif"},
        {"JPEG XL", "*.jxl"},
        {"GIF", "*.gif"},
        {"BMP", "*.bmp"},
        {"TIFF", "*.tiff;*.tif"},
        {"SVG", "*.svg;*.svgz"},
        {"Camera RAW", kRawPatterns},
        {"All files", "*"},
    };
    return filters;
}

// Built once, like imageFilters.
const std::vector<shell::FileFilter>& watermarkFilters() {
    static const std::vector<shell::FileFilter> filters = {
        {"Images (PNG, JPEG, WebP)", "*.png;*.jpg;*.jpeg;*.webp"},
        {"All files", "*"},
    };
    return filters;
}

// An empty configDir leaves the location to the store's own open(); otherwise the store opens in
// configDir/"Marrowfen".
template <typename Store>
Expected<std::unique_ptr<Store>> openStore(const std::filesystem::path& configDir) {
    if (configDir.empty()) return Store::open();
    return Store::openIn(configDir / kDataFolderName);
}

}  // namespace

// Delegates with a default AppConfig: empty configDir, default service config and a 100 ms intake
// interval.
App::App() : App(AppConfig{}) {}

// config_ is declared before thumbnails_, so it is already moved in when the queue is built. The
// queue's callback goes through emit, so thumbnails finished before startup are dropped.
App::App(AppConfig config)
    : config_(std::move(config)),
      thumbnails_([this](const std::string& id, const std::string& dataUrl) {
          emit("thumbnail:ready", {id, dataUrl});
      }) {}

App::~App() = default;

// ctx is set before the stores open. A store that fails stays null for the whole run and the
// failure is only printed; every store method below checks for null first.
void App::startup(shell::Shell& shell) {
    ctx = &shell;

    if (auto store = openStore<SettingsStore>(config_.configDir))
        settings = std::move(*store);
    else
        std::cout << "Failed to init settings: " << store.error().message() << std::endl;

    if (auto store = openStore<PresetsStore>(config_.configDir))
        presets = std::move(*store);
    else
        std::cout << "Failed to init presets: " << store.error().message() << std::endl;
}

// closing_ is set under the lock, so a ConvertImages arriving afterwards registers no run. The
// wait releases the lock while blocked, which lets each run erase itself and notify. Only once
// runs_ is empty are the thumbnail queue and the stores closed, and their close results are
// discarded.
void App::shutdown() {
    {
        std::unique_lock lock(runsMutex_);
        closing_ = true;
        for (auto& run : runs_) run.request_stop();
        runsEnded_.wait(lock, [&] { return runs_.empty(); });
    }
    thumbnails_.close();
    if (settings) (void)settings->close();
    if (presets) (void)presets->close();
}

// Drops the event when startup has not run yet.
void App::emit(const char* event, std::vector<nlohmann::ordered_json> values) {
    if (!ctx) return;
    ctx->emitEvent(event, std::move(values));
}

Expected<std::vector<Result>> App::ConvertImages(const std::vector<ImageFile>& files,
                                                 const Settings& settings) {
    // The namer is built only to check the naming settings before anything is touched. A failure
    // is returned as is, and the namer itself is discarded.
    if (auto namer = converter::Namer::make(settings); !namer)
        return std::unexpected(namer.error());
    std::optional<std::filesystem::path> journal;
    if (settings.MoveOriginals) {
        // The refusal comes from the move itself, before it touches anything.
        auto folder = journalFolder();
        // The folder error is wrapped, so the page sees "cannot rename originals" followed by the
        // reason.
        if (!folder) return std::unexpected(Error::wrap("cannot rename originals", folder.error()));
        journal = *folder;
    }
    std::list<std::stop_source>::iterator run;
    {
        std::lock_guard lock(runsMutex_);
        // During shutdown this returns a success holding an empty list, not an error.
        if (closing_) return {};
        // Each run gets its own list node. A std::list iterator stays valid while other runs are
        // added or erased, so this one can be erased later without searching.
        run = runs_.emplace(runs_.end());
    }
    converter::RunOptions options;
    options.stop = run->get_token();
    // The callbacks capture files by reference, and the run has finished before this function
    // returns.
    options.started = [&](std::size_t i) { emit("conversion:start", {files[i].ID}); };
    options.finished = [&](std::size_t, const Result& result) {
        emit("conversion:result", {converter::toJson(result)});
    };
    // A journal folder is present only with MoveOriginals, so that flag alone chooses renaming the
    // sources over converting them.
    Expected<std::vector<converter::RunResult>> ran =
        journal ? converter::moveOriginals(files, settings, options, *journal)
                : converter::convertRun(files, settings, options);
    {
        std::lock_guard lock(runsMutex_);
        // The run unregisters before its result is checked, so a failed run still lets shutdown's
        // wait end.
        runs_.erase(run);
        runsEnded_.notify_all();
    }
    if (!ran) return std::unexpected(ran.error());

    std::vector<Result> results;
    results.reserve(ran->size());
    // Only each RunResult's result field reaches the page, in the order the run returned them.
    for (auto& one : *ran) results.push_back(std::move(one.result));
    return results;
}

// Stops every registered run at once; nothing picks out a single conversion.
void App::CancelConversion() {
    std::lock_guard lock(runsMutex_);
    for (auto& run : runs_) run.request_stop();
}

// Hands the rows to the thumbnail queue and gives the same vector back, so the caller can return
// it directly.
std::vector<ImageFile> App::queueThumbnails(std::vector<ImageFile> files) {
    thumbnails_.add(files);
    return files;
}

void App::CancelThumbnails(const std::vector<std::string>& ids) { thumbnails_.drop(ids); }

// Example with the default 100 ms interval: a walk that ends within 100 ms sends no event and
// answers every row. If one callback brings 1500 rows before then, the size check passes and all
// 1500 go out as one event, because the cap is tested after appending.
std::vector<ImageFile> App::takeIn(const std::vector<std::string>& paths, bool recursive) {
    intake::Options options = kRowsFirst;
    options.recursive = recursive;
    // A small drop is answered whole, as one list; a tree of a hundred thousand
    // files shows its first rows while the rest are still being found.
    std::vector<ImageFile> pending;
    // The thumbnails of rows already sent wait for the end of the walk: made at
    // once, their events would crowd the rows still to come out of the one
    // ordered road to the page, and their decoding would slow the walk.
    std::vector<ImageFile> sentRows;
    // The interval is measured from the start of the call, not from the first row.
    auto sent = std::chrono::steady_clock::now();
    intake::Receiver receiver;
    receiver.rows = [&](std::vector<ImageFile> rows) {
        for (ImageFile& row : rows) pending.push_back(std::move(row));
        const auto now = std::chrono::steady_clock::now();
        // Rows go out at the interval, or sooner once so many wait that the page
        // would spend too long on one batch.
        if (now - sent < config_.intakeRowsInterval && pending.size() < kMostRowsPerEvent)
            return;
        // The event is built from pending alone, so each row is sent once: afterwards it moves to
        // sentRows and pending is cleared.
        nlohmann::ordered_json list = nlohmann::ordered_json::array();
        for (const ImageFile& row : pending) {
            nlohmann::ordered_json one = converter::toJson(row);
            // A row just found has no edits of its own, and the page reads none as
            // none: left out, they would be a third of a tree's rows on the way.
            one.erase("edits");
            list.push_back(std::move(one));
        }
        emit("intake:rows", {std::move(list)});
        for (ImageFile& row : pending) sentRows.push_back(std::move(row));
        pending.clear();
        sent = now;
    };
    receiver.unreadable = [&](const intake::UnreadableFolder& folder) {
        emit("intake:unreadable", {pathToText(folder.path), folder.reason});
    };
    // The walk drives both callbacks. When it returns, sentRows holds every row already sent and
    // pending holds the rest.
    intake::streamImageFiles(paths, options, receiver);
    // Thumbnails of the sent rows are queued before those of the answered rows, so they follow the
    // order the page received the rows in.
    queueThumbnails(std::move(sentRows));
    return queueThumbnails(std::move(pending));
}

// Without a shell there is no dialog, and the answer is the same as a cancel.
std::optional<std::vector<ImageFile>> App::SelectFiles(bool recursive) {
    if (!ctx) return std::nullopt;
    shell::OpenDialogOptions options;
    // Starts as an empty success, so the folder branch can push into it and the check below treats
    // "nothing chosen" the same as an error.
    Expected<std::vector<std::string>> paths = std::vector<std::string>{};
    if (recursive) {
        // Whole trees are picked as the folder they grow from.
        options.Title = "Select Folder";
        auto folder = ctx->openDirectoryDialog(options);
        if (!folder) return std::nullopt;
        // An empty folder text counts as a cancel and leaves the list empty.
        if (!folder->empty()) paths->push_back(*folder);
    } else {
        options.Title = "Select Images";
        options.Filters = imageFilters();
        paths = ctx->openMultipleFilesDialog(options);
    }
    if (!paths || paths->empty()) return std::nullopt;
    return takeIn(*paths, recursive);
}

std::vector<ImageFile> App::AddFilesByPath(const std::vector<std::string>& paths, bool recursive) {
    return takeIn(paths, recursive);
}

std::string App::SelectWatermarkFile() {
    if (!ctx) return {};
    shell::OpenDialogOptions options;
    options.Title = "Select Watermark Image";
    options.Filters = watermarkFilters();
    auto path = ctx->openFileDialog(options);
    return path ? *path : std::string();
}

std::string App::PickOutputDir() {
    if (!ctx) return {};
    shell::OpenDialogOptions options;
    options.Title = "Select Output Folder";
    auto path = ctx->openDirectoryDialog(options);
    return path ? *path : std::string();
}

void App::OpenInFinder(const std::string& path) { revealInFileManager(path); }

std::string App::PreviewOutputName(const std::string& name, const std::string& pattern,
                                   const std::string& prefix, const std::string& suffix,
                                   const std::string& find, const std::string& replace,
                                   std::int64_t index) {
    // The index moves ahead of find and replace here to fit ApplyNaming's order.
    return converter::ApplyNaming(name, pattern, prefix, suffix, index, find, replace);
}

Expected<std::vector<converter::PlannedOutput>> App::PreviewOutputNames(
    const std::vector<ImageFile>& files, const Settings& settings) {
    // File facts are looked up through facts_, the same cache that namePlans_ uses.
    return converter::planOutputNames(
        files, settings, [this](const std::string& path, unsigned wanted) {
            return facts_.get(path, wanted);
        });
}

NamesInView App::OutputNamesInView(const std::string& session, std::int64_t base,
                                   const std::optional<NamedRowsChange>& change,
                                   const Settings& settings, const std::vector<std::string>& ids) {
    return namePlans_.namesInView(session, base, change, settings, ids);
}

std::optional<converter::MoveRefusal> App::CanMoveOriginals(const std::vector<ImageFile>& files,
                                                            const Settings& settings) {
    return converter::moveRefusal(files, settings);
}

Expected<converter::UndoReport> App::UndoLastRename() {
    auto folder = journalFolder();
    if (!folder) return std::unexpected(folder.error());
    return converter::undoLastRename(*folder);
}

// An empty configDir falls back to appDataDir(), which may fail.
Expected<std::filesystem::path> App::journalFolder() const {
    if (config_.configDir.empty()) return appDataDir();
    return config_.configDir / kDataFolderName;
}

std::string App::GetPreview(const std::string& path) {
    auto preview = converter::GeneratePreview(path, converter::kPreviewMaxSize);
    return preview ? *preview : std::string();
}

std::vector<std::string> App::GetWritableFormats() { return converter::writableOutputFormats(); }

// A missing store, a missing key and a failed read all give the same empty text.
std::string App::GetSetting(const std::string& key) {
    if (!settings) return {};
    auto value = settings->get(key);
    return value ? *value : std::string();
}

// Without a store the write is dropped, and the page still sees success.
Expected<void> App::SetSetting(const std::string& key, const std::string& value) {
    if (!settings) return {};
    return settings->set(key, value);
}

// Without a store the answer is an empty map; a failed query gives no map at all.
std::optional<std::map<std::string, std::string>> App::GetAllSettings() {
    if (!settings) return std::map<std::string, std::string>{};
    auto all = settings->getAll();
    if (!all) return std::nullopt;
    return std::move(all->values);
}

// Same as GetAllSettings: an empty list without a store, nothing on a failed query.
std::optional<std::vector<Preset>> App::GetPresets() {
    if (!presets) return std::vector<Preset>{};
    auto list = presets->list();
    if (!list) return std::nullopt;
    return std::move(list->presets);
}

std::optional<Preset> App::SavePreset(const std::string& name, const Settings& settings) {
    if (!presets) return std::nullopt;
    auto preset = presets->create(name, settings);
    if (!preset) return std::nullopt;
    return std::move(*preset);
}

// The update's result is discarded, so the page cannot tell if it failed.
void App::UpdatePreset(const std::string& id, const std::string& name, const Settings& settings) {
    if (presets) (void)presets->update(id, name, settings);
}

std::optional<Preset> App::DuplicatePreset(const std::string& id) {
    if (!presets) return std::nullopt;
    auto preset = presets->duplicate(id);
    if (!preset) return std::nullopt;
    return std::move(*preset);
}

void App::DeletePreset(const std::string& id) {
    if (presets) (void)presets->remove(id);
}

// The raw store pointer is passed on, so it is null when the settings store did not open.
VersionInfo App::GetVersionInfo() { return online::GetVersionInfo(settings.get()); }

VersionInfo App::CheckForUpdate() {
    return online::CheckForUpdate(settings.get(), config_.service);
}

AppEnvironment App::GetAppEnvironment() { return online::GetAppEnvironment(config_.service); }

std::string AppConfig::defaultProductPageUrl() { return std::string(app::productPageUrl()); }

ProductInfo App::GetProductInfo() {
    return {config_.service.appVersion, config_.productPageUrl};
}

// Without a shell the notification is dropped.
void App::NotifyRunEnded(const std::string& title, const std::string& body) {
    if (ctx != nullptr) ctx->notify(title, body);
}

Expected<void> App::ReportIssue(const IssueReportRequest& request) {
    return online::ReportIssue(request, config_.service);
}

}  // namespace marrowfen::app
