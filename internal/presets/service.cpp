/*
 * Stores presets as rows of one SQLite table. Each public method takes the shared side of
 * lifetime_, then prepares, binds and steps its statement on the single handle; close takes the
 * lock alone before releasing that handle. Settings are stored as the text of encodeSettings and
 * read back through decodeSettings. create and duplicate both end in insert, which relies on its
 * caller already holding the lock, so duplicate reads the source and writes the copy under one
 * shared hold.
 */
#include "service.hpp"

#include <charconv>
#include <chrono>
#include <cmath>
#include <mutex>
#include <utility>

#include "base/config_dir.hpp"
#include "base/sqlite_store.hpp"
#include "base/uuid.hpp"

namespace marrowfen::presets {

namespace {

// Kept byte for byte: SQLite stores this text as the table's definition.
constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS presets (\n"
    "\t\tid         TEXT    PRIMARY KEY,\n"
    "\t\tname       TEXT    NOT NULL,\n"
    "\t\tsettings   TEXT    NOT NULL,\n"
    "\t\tcreated_at INTEGER NOT NULL\n"
    "\t)";
// rowid breaks ties between presets made within one millisecond, in the order
// they were stored, so a list never reorders them from one call to the next.
constexpr std::string_view kList =
    "SELECT id, name, settings, created_at FROM presets ORDER BY created_at ASC, rowid ASC";
// The placeholders are bound in this order by insert: id, name, settings text, created_at.
constexpr std::string_view kInsert =
    "INSERT INTO presets(id, name, settings, created_at) VALUES(?, ?, ?, ?)";
// Only name and settings change, so id and created_at stay as first stored. An id that matches no
// row changes nothing, and SQLite does not count that as an error.
constexpr std::string_view kUpdate = "UPDATE presets SET name=?, settings=? WHERE id=?";
constexpr std::string_view kSelectForCopy = "SELECT name, settings FROM presets WHERE id=?";
constexpr std::string_view kDelete = "DELETE FROM presets WHERE id=?";

// Reads the system clock, and the value becomes created_at. list sorts by this value and falls
// back to rowid when two are equal.
std::int64_t nowMillis() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

// Anything but a whole number in created_at (the column's type turns numeric
// texts into numbers already) makes the row unreadable.
std::optional<std::int64_t> readMillis(const sqlite::Statement& stmt, int column) {
    // Checks the column's stored type, so a NULL, a real or a non-numeric text in created_at gives
    // nullopt rather than a converted number.
    if (stmt.columnType(column) != sqlite::Statement::Type::Integer) return std::nullopt;
    return stmt.columnInt64(column);
}

}  // namespace

// Private: a Service exists only through openIn, which first makes a working database.
Service::Service(sqlite::Database db) : db_(std::move(db)) {}

Service::~Service() {
    (void)close();
}

// The per-user folder comes from appDataDir. If that fails, its error is returned as it stands and
// no database is opened.
Expected<std::unique_ptr<Service>> Service::open() {
    auto dir = appDataDir();
    if (!dir) return fail(dir.error());
    return openIn(*dir);
}

Expected<std::unique_ptr<Service>> Service::openIn(const std::filesystem::path& folder) {
    // openStore makes the folder and applies kSchema, so a store whose table cannot be made never
    // becomes a Service.
    auto db = sqlite::openStore(folder, "presets", kSchema);
    if (!db) return fail(db.error());
    return std::unique_ptr<Service>(new Service(std::move(*db)));
}

Expected<PresetList> Service::list() {
    std::shared_lock lock(lifetime_);
    auto stmt = db_.prepare(kList);
    if (!stmt) return fail(stmt.error());
    PresetList out;
    for (;;) {
        auto row = stmt->step();
        // A failed step ends the loop but not the call. The presets read so far are returned, with
        // the step's error beside them.
        if (!row) {
            out.error = row.error();
            break;
        }
        if (!*row) break;
        auto id = stmt->columnText(0);
        auto name = stmt->columnText(1);
        auto text = stmt->columnText(2);
        auto createdAt = readMillis(*stmt, 3);
        // Any unreadable column skips only this row, so one damaged row does not hide the others.
        if (!id || !name || !text || !createdAt) continue;
        // A row damaged by hand stays in the table but is not shown.
        auto settings = decodeSettings(*text);
        if (!settings) continue;
        out.presets.push_back(
            Preset{std::move(*id), std::move(*name), std::move(*settings), *createdAt});
    }
    return out;
}

Expected<Preset> Service::create(std::string_view name, const converter::Settings& settings) {
    std::shared_lock lock(lifetime_);
    return insert(name, settings);
}

// Takes no lock itself: create and duplicate hold the shared side of lifetime_ while calling it.
Expected<Preset> Service::insert(std::string_view name, const converter::Settings& settings) {
    // Encoding comes first. Settings that cannot be written fail before an id is drawn or the
    // database is touched.
    auto encoded = encodeSettings(settings);
    if (!encoded) return fail(encoded.error());
    auto id = newUuid();
    if (!id) return fail(id.error());
    // The returned preset carries the settings as passed in, not as decoded from the stored text.
    Preset preset{std::move(*id), std::string(name), settings, nowMillis()};

    auto stmt = db_.prepare(kInsert);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, preset.ID); !b) return fail(b.error());
    if (auto b = stmt->bind(2, preset.Name); !b) return fail(b.error());
    if (auto b = stmt->bind(3, *encoded); !b) return fail(b.error());
    if (auto b = stmt->bind(4, preset.CreatedAt); !b) return fail(b.error());
    // A preset that was not stored is not handed back as if it had been.
    if (auto done = stmt->run(); !done) return fail(done.error());
    return preset;
}

Expected<void> Service::update(std::string_view id, std::string_view name,
                               const converter::Settings& settings) {
    // Encoded before the lock is taken, so a failure here returns without waiting on close or
    // touching the database.
    auto encoded = encodeSettings(settings);
    if (!encoded) return fail(encoded.error());
    std::shared_lock lock(lifetime_);
    auto stmt = db_.prepare(kUpdate);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, name); !b) return fail(b.error());
    if (auto b = stmt->bind(2, *encoded); !b) return fail(b.error());
    if (auto b = stmt->bind(3, id); !b) return fail(b.error());
    return stmt->run();
}

Expected<Preset> Service::duplicate(std::string_view id) {
    std::shared_lock lock(lifetime_);
    std::string name;
    std::string text;
    {
        auto stmt = db_.prepare(kSelectForCopy);
        if (!stmt) return fail(stmt.error());
        if (auto b = stmt->bind(1, id); !b) return fail(b.error());
        auto row = stmt->step();
        if (!row) return fail(row.error());
        if (!*row) return fail("preset not found");
        auto n = stmt->columnText(0);
        auto s = stmt->columnText(1);
        // A row whose name or settings column is NULL is reported the same way as a missing row.
        if (!n || !s) return fail("preset not found");
        name = std::move(*n);
        text = std::move(*s);
        // The statement ends here, before the insert below.
    }
    // Stored text that no longer parses as JSON stops the copy, and nothing is inserted.
    auto settings = decodeSettings(text);
    if (!settings) return fail(settings.error());
    // For example, copying "Portrait" makes "Portrait Copy", with a new id and the current time,
    // still under this call's shared lock.
    return insert(name + " Copy", *settings);
}

Expected<void> Service::remove(std::string_view id) {
    std::shared_lock lock(lifetime_);
    auto stmt = db_.prepare(kDelete);
    if (!stmt) return fail(stmt.error());
    if (auto b = stmt->bind(1, id); !b) return fail(b.error());
    return stmt->run();
}

Expected<void> Service::close() {
    // The exclusive lock waits until every call holding the shared side has finished. The
    // destructor calls this too and drops its result.
    std::unique_lock lock(lifetime_);
    return db_.close();
}

}  // namespace marrowfen::presets
