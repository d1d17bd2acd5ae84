#pragma once
// A small owner of SQLite handles. Values always travel as bound parameters,
// never inside the SQL text. Errors carry SQLite's own message.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "error.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace marrowfen::sqlite {

class Statement;

// How long a statement waits for a lock that another connection holds before it
// fails with "database is locked".
inline constexpr std::chrono::milliseconds kBusyTimeout{5000};

// One connection in serialized mode: safe to share between threads.
class Database {
  public:
    Database() = default;
    Database(Database&& other) noexcept;
    Database& operator=(Database&& other) noexcept;
    Database(const Database&) = delete;
    Database& operator=(const Database&) = delete;
    ~Database();

    // Opens (creating if missing) the database file at a plain path.
    static Expected<Database> open(const std::string& path);

    // Runs one statement that takes no parameters and returns no rows.
    Expected<void> exec(std::string_view sql);
    Expected<Statement> prepare(std::string_view sql);
    // Closing twice is no error. Fails (and stays open) while statements are unfinished.
    Expected<void> close();
    bool isOpen() const { return db_ != nullptr; }

  private:
    explicit Database(sqlite3* db) : db_(db) {}
    sqlite3* db_ = nullptr;
};

class Statement {
  public:
    Statement(Statement&& other) noexcept;
    Statement& operator=(Statement&& other) noexcept;
    Statement(const Statement&) = delete;
    Statement& operator=(const Statement&) = delete;
    ~Statement();

    // Parameters count from 1, as in SQL's "?" order.
    Expected<void> bind(int index, std::string_view text);
    Expected<void> bind(int index, std::int64_t value);

    // true: a row is ready to read; false: the statement has finished.
    Expected<bool> step();
    // Steps to completion, for statements that return no rows.
    Expected<void> run();

    enum class Type { Integer, Float, Text, Blob, Null };
    Type columnType(int index) const;
    // The column as text, or nothing when it is NULL.
    std::optional<std::string> columnText(int index) const;
    std::int64_t columnInt64(int index) const;

  private:
    friend class Database;
    Statement(sqlite3* db, sqlite3_stmt* stmt) : db_(db), stmt_(stmt) {}
    Error lastError() const;

    sqlite3* db_ = nullptr;
    sqlite3_stmt* stmt_ = nullptr;
};

}  // namespace marrowfen::sqlite
