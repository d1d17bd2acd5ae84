/*
 * Keeps settings as key and text pairs in one SQLite table. The locking is the same as in the
 * presets store: get, set and getAll hold lifetime_ shared while they use the single handle, and
 * close holds it alone. Writes are upserts, so each key has at most one row, and reading a key
 * with no row gives empty text.
 */
#include "service.hpp"

#include <mutex>
#include <utility>

#include "base/config_dir.hpp"
#include "base/sqlite_store.hpp"

namespace marrowfen::settings {

namespace {

constexpr std::string_view kSchema =
    "CREATE TABLE IF NOT EXISTS settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)";
constexpr std::string_view kSelectOne = "SELECT value FROM settings WHERE key = ?";
constexpr std::string_view kUpsert =
    "INSERT INTO settings(key,value) VALUES(?,?) ON CONFLICT(key) DO UPDATE SET "
    "value=excluded.value";
constexpr std::string_view kSelectAll = "SELECT key, value FROM settings";

}  // namespace

Service::Service(sqlite::Database db) : db_(std::move(db)) {}

Service::~Service() {
    (void)close();
}

Expected<std::unique_ptr<Service>> Service::open() {
    auto dir = appDataDir();
    if (!dir) return fail(dir.error());
    return openIn(*dir);
}

Expected<std::unique_ptr<Service>> Service::openIn(const std::filesystem::path& folder) {
    auto db = sqlite::openStore(folder, "settings", kSchema);
    if (!db) return fail(db.error());
    return std::unique_ptr<Service>(new Service(std::move(*db)));
}

Expected<std::string> Service::get(std::string_view key) {
    std::shared_lock lock(lifetime_);
    auto stmt = db_.prepare(kSelectOne);
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind(1, key); !bound) return fail(bound.error());
    auto row = stmt->step();
    if (!row) return fail(row.error());
    // No row means the key was never written. The empty text returned cannot be told apart from an
    // empty value that was stored.
    if (!*row) return std::string();
    auto value = stmt->columnText(0);
    // The value column holds something other than text, such as NULL, so it is reported with its
    // key rather than read as empty.
    if (!value) return fail("settings: value of \"" + std::string(key) + "\" is not a text");
    return std::move(*value);
}

Expected<void> Service::set(std::string_view key, std::string_view value) {
    std::shared_lock lock(lifetime_);
    auto stmt = db_.prepare(kUpsert);
    if (!stmt) return fail(stmt.error());
    if (auto bound = stmt->bind(1, key); !bound) return fail(bound.error());
    if (auto bound = stmt->bind(2, value); !bound) return fail(bound.error());
    return stmt->run();
}

Expected<AllSettings> Service::getAll() {
    std::shared_lock lock(lifetime_);
    auto stmt = db_.prepare(kSelectAll);
    if (!stmt) return fail(stmt.error());
    AllSettings all;
    for (;;) {
        auto row = stmt->step();
        if (!row) {
            // A failed step stops the read. The pairs already collected are returned together with
            // the error.
            all.error = row.error();
            break;
        }
        if (!*row) break;
        auto key = stmt->columnText(0);
        auto value = stmt->columnText(1);
        // A NULL key is possible in SQLite despite the primary key; such a row has no place in the
        // map.
        if (!key || !value) continue;
        all.values.insert_or_assign(std::move(*key), std::move(*value));
    }
    return all;
}

Expected<void> Service::close() {
    std::unique_lock lock(lifetime_);
    // Exclusive, so any get, set or getAll under way finishes before the handle is released.
    return db_.close();
}

}  // namespace marrowfen::settings
