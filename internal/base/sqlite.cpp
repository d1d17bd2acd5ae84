#include "sqlite.hpp"

#include <sqlite3.h>

#include <climits>
#include <mutex>
#include <utility>

namespace marrowfen::sqlite {

namespace {

// In serialized mode the connection's mutex is recursive: holding it across a
// call and the read of its message keeps another thread's failure from
// replacing the message in between.
class ConnectionLock {
  public:
    explicit ConnectionLock(sqlite3* db) : mutex_(sqlite3_db_mutex(db)) {
        if (mutex_) sqlite3_mutex_enter(mutex_);
    }
    ~ConnectionLock() {
        if (mutex_) sqlite3_mutex_leave(mutex_);
    }
    ConnectionLock(const ConnectionLock&) = delete;
    ConnectionLock& operator=(const ConnectionLock&) = delete;

  private:
    sqlite3_mutex* mutex_;
};

Error messageOf(sqlite3* db) {
    return Error(sqlite3_errmsg(db));
}

Error closedError() {
    return Error("database is closed");
}

int lengthOf(std::string_view text) {
    return text.size() > static_cast<std::size_t>(INT_MAX) ? -1 : static_cast<int>(text.size());
}

}  // namespace

Database::Database(Database&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}

Database& Database::operator=(Database&& other) noexcept {
    if (this != &other) {
        if (db_) sqlite3_close_v2(db_);
        db_ = std::exchange(other.db_, nullptr);
    }
    return *this;
}

Database::~Database() {
    if (db_) sqlite3_close_v2(db_);
}

Expected<Database> Database::open(const std::string& path) {
    static std::once_flag init;
    std::call_once(init, [] { sqlite3_initialize(); });

    // The stores share one connection between threads; a library built without
    // mutexes would ignore the serialized flag below.
    if (sqlite3_threadsafe() == 0) return fail("SQLite library is built without thread support");
    sqlite3* db = nullptr;
    int rc = sqlite3_open_v2(path.c_str(), &db,
                             SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_FULLMUTEX,
                             nullptr);
    if (rc != SQLITE_OK) {
        Error e = db ? messageOf(db) : Error(sqlite3_errstr(rc));
        sqlite3_close_v2(db);
        return fail(std::move(e));
    }
    // Another process (a second instance, a backup tool) may hold the file's lock
    // for a moment; waiting a few seconds for it beats failing with "database is
    // locked".
    sqlite3_busy_timeout(db, static_cast<int>(kBusyTimeout.count()));
    return Database(db);
}

Expected<void> Database::exec(std::string_view sql) {
    auto stmt = prepare(sql);
    if (!stmt) return fail(stmt.error());
    return stmt->run();
}

Expected<Statement> Database::prepare(std::string_view sql) {
    if (!db_) return fail(closedError());
    ConnectionLock lock(db_);
    sqlite3_stmt* stmt = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(db_, sql.data(), lengthOf(sql), &stmt, &tail);
    if (rc != SQLITE_OK) {
        Error e = messageOf(db_);
        sqlite3_finalize(stmt);
        return fail(std::move(e));
    }
    if (!stmt) return fail("empty SQL statement");
    // A second statement in the text would be silently ignored; refuse it instead.
    if (tail) {
        std::string_view rest(tail, sql.data() + sql.size() - tail);
        if (rest.find_first_not_of(" \t\r\n;") != std::string_view::npos) {
            sqlite3_finalize(stmt);
            return fail("more than one SQL statement");
        }
    }
    return Statement(db_, stmt);
}

Expected<void> Database::close() {
    if (!db_) return {};
    // No connection lock here: a successful close frees the mutex itself.
    if (sqlite3_close(db_) != SQLITE_OK) return fail(messageOf(db_));
    db_ = nullptr;
    return {};
}

Statement::Statement(Statement&& other) noexcept
    : db_(std::exchange(other.db_, nullptr)), stmt_(std::exchange(other.stmt_, nullptr)) {}

Statement& Statement::operator=(Statement&& other) noexcept {
    if (this != &other) {
        if (stmt_) sqlite3_finalize(stmt_);
        db_ = std::exchange(other.db_, nullptr);
        stmt_ = std::exchange(other.stmt_, nullptr);
    }
    return *this;
}

Statement::~Statement() {
    if (stmt_) sqlite3_finalize(stmt_);
}

Error Statement::lastError() const {
    return messageOf(db_);
}

Expected<void> Statement::bind(int index, std::string_view text) {
    ConnectionLock lock(db_);
    // An empty view may carry a null pointer, which SQLite would store as NULL.
    const char* data = text.data() ? text.data() : "";
    if (sqlite3_bind_text(stmt_, index, data, lengthOf(text), SQLITE_TRANSIENT) != SQLITE_OK)
        return fail(lastError());
    return {};
}

Expected<void> Statement::bind(int index, std::int64_t value) {
    ConnectionLock lock(db_);
    if (sqlite3_bind_int64(stmt_, index, value) != SQLITE_OK) return fail(lastError());
    return {};
}

Expected<bool> Statement::step() {
    ConnectionLock lock(db_);
    int rc = sqlite3_step(stmt_);
    if (rc == SQLITE_ROW) return true;
    if (rc == SQLITE_DONE) return false;
    return fail(lastError());
}

Expected<void> Statement::run() {
    for (;;) {
        auto row = step();
        if (!row) return fail(row.error());
        if (!*row) return {};
    }
}

Statement::Type Statement::columnType(int index) const {
    switch (sqlite3_column_type(stmt_, index)) {
        case SQLITE_INTEGER:
            return Type::Integer;
        case SQLITE_FLOAT:
            return Type::Float;
        case SQLITE_TEXT:
            return Type::Text;
        case SQLITE_BLOB:
            return Type::Blob;
        default:
            return Type::Null;
    }
}

std::optional<std::string> Statement::columnText(int index) const {
    ConnectionLock lock(db_);
    if (sqlite3_column_type(stmt_, index) == SQLITE_NULL) return std::nullopt;
    const auto* text = sqlite3_column_text(stmt_, index);
    if (!text) {
        // An empty blob has no bytes to point at; anything else is out of memory.
        if (sqlite3_errcode(db_) == SQLITE_NOMEM) return std::nullopt;
        return std::string();
    }
    // Length after the conversion to text; texts may hold NUL characters.
    int size = sqlite3_column_bytes(stmt_, index);
    return std::string(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
}

std::int64_t Statement::columnInt64(int index) const {
    return sqlite3_column_int64(stmt_, index);
}

}  // namespace marrowfen::sqlite
