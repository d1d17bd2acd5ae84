/*
 * Exercises a SQLite wrapper on real database files in a temporary folder: bound parameters, typed
 * column reads, error texts, single-statement exec, closing rules and waiting for another
 * connection's lock. Database::open, exec and prepare return expected-style results whose error
 * carries SQLite's own message, and prepare yields a Statement that is bound, then run or stepped.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>
#include <string>

#include "base/sqlite.hpp"
#include "testdata.hpp"

using namespace marrowfen;
using marrowfen::testing::TempDir;

namespace {

sqlite::Database openDb(const std::string& path) {
    auto db = sqlite::Database::open(path);
    EXPECT_TRUE(db.has_value()) << db.error().message();
    // The database is moved out of the result, so each test owns its connection.
    return std::move(*db);
}

}  // namespace

TEST(Sqlite, BoundTextsAreStoredLiterallyWithAnyBytes) {
    TempDir tmp;
    auto db = openDb(tmp.file("t.db"));
    ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT PRIMARY KEY, v TEXT)").has_value());
    // Includes text that would end a quoted SQL literal and a string built with length 10 so the
    // bytes after its NUL are kept; reading each back unchanged shows that bound values never
    // become part of the SQL.
    const std::string values[] = {
        "", "plain", "x'); DROP TABLE t; --", std::string("nul\0inside", 10), "Grüße, 写真 ✓",
    };
    for (std::size_t i = 0; i < std::size(values); ++i) {
        auto ins = db.prepare("INSERT INTO t(k, v) VALUES(?, ?)");
        ASSERT_TRUE(ins.has_value());
        ASSERT_TRUE(ins->bind(1, "k" + std::to_string(i)).has_value());
        ASSERT_TRUE(ins->bind(2, values[i]).has_value());
        ASSERT_TRUE(ins->run().has_value());
    }
    for (std::size_t i = 0; i < std::size(values); ++i) {
        auto sel = db.prepare("SELECT v FROM t WHERE k = ?");
        ASSERT_TRUE(sel.has_value());
        ASSERT_TRUE(sel->bind(1, "k" + std::to_string(i)).has_value());
        auto row = sel->step();
        // step yields true while a row is available.
        ASSERT_TRUE(row.has_value() && *row);
        EXPECT_EQ(sel->columnType(0), sqlite::Statement::Type::Text);
        EXPECT_EQ(sel->columnText(0), values[i]);
    }
}

TEST(Sqlite, NullIsNotAText) {
    TempDir tmp;
    auto db = openDb(tmp.file("t.db"));
    auto sel = db.prepare("SELECT NULL, '', 42");
    ASSERT_TRUE(sel.has_value());
    ASSERT_TRUE(sel->step().value());
    // SQL NULL reads as no text at all, while '' reads as an empty string; an integer column still
    // reads as its decimal text.
    EXPECT_EQ(sel->columnText(0), std::nullopt);
    EXPECT_EQ(sel->columnText(1), std::string());
    EXPECT_EQ(sel->columnType(2), sqlite::Statement::Type::Integer);
    EXPECT_EQ(sel->columnInt64(2), 42);
    EXPECT_EQ(sel->columnText(2), "42");
    // Past the last row step yields false rather than an error.
    EXPECT_FALSE(sel->step().value());
}

TEST(Sqlite, ErrorsCarrySqliteMessage) {
    TempDir tmp;
    auto db = openDb(tmp.file("t.db"));
    ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT PRIMARY KEY)").has_value());
    ASSERT_TRUE(db.exec("INSERT INTO t VALUES('a')").has_value());
    auto dup = db.exec("INSERT INTO t VALUES('a')");
    ASSERT_FALSE(dup.has_value());
    // Messages are SQLite's own, with no prefix added by the wrapper.
    EXPECT_EQ(dup.error().message(), "UNIQUE constraint failed: t.k");

    auto bad = db.prepare("SELECT * FROM missing");
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().message(), "no such table: missing");
}

TEST(Sqlite, RefusesMoreThanOneStatement) {
    TempDir tmp;
    auto db = openDb(tmp.file("t.db"));
    ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT);").has_value());  // a trailing ";" is fine
    // The whole string is refused before either part runs, so the later SELECT still finds the
    // table.
    auto two = db.exec("INSERT INTO t VALUES('a'); DROP TABLE t");
    ASSERT_FALSE(two.has_value());
    EXPECT_EQ(two.error().message(), "more than one SQL statement");
    EXPECT_TRUE(db.exec("SELECT k FROM t").has_value());  // the table is still there
}

TEST(Sqlite, OpenFailuresAndClosing) {
    TempDir tmp;
    std::filesystem::create_directory(tmp.path() / "dir.db");
    auto dir = sqlite::Database::open(tmp.file("dir.db"));
    ASSERT_FALSE(dir.has_value());
    EXPECT_EQ(dir.error().message(), "unable to open database file");

    auto db = openDb(tmp.file("t.db"));
    {
        auto pending = db.prepare("SELECT 1");
        ASSERT_TRUE(pending.has_value());
        // An unfinished statement keeps the connection open, and says so.
        auto busy = db.close();
        ASSERT_FALSE(busy.has_value());
        EXPECT_TRUE(db.isOpen());
    }
    // Leaving the block destroyed pending, so close now succeeds; closing an already closed
    // database is a success too.
    EXPECT_TRUE(db.close().has_value());
    EXPECT_FALSE(db.isOpen());
    EXPECT_TRUE(db.close().has_value());
    auto after = db.prepare("SELECT 1");
    ASSERT_FALSE(after.has_value());
    // Preparing after close fails with its own message.
    EXPECT_EQ(after.error().message(), "database is closed");
}

TEST(Sqlite, AWriterWaitsForAnotherConnectionsLock) {
    // A second instance holding the lock for a moment must not make a write fail
    // with "database is locked".
    TempDir tmp;
    auto db = openDb(tmp.file("t.db"));
    ASSERT_TRUE(db.exec("CREATE TABLE t (k TEXT)").has_value());
    auto other = openDb(tmp.file("t.db"));
    ASSERT_TRUE(other.exec("BEGIN EXCLUSIVE").has_value());
    // The thread keeps other's exclusive transaction for 300 ms, then commits; meanwhile the
    // insert on db has to wait for the lock instead of failing at once.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_TRUE(other.exec("COMMIT").has_value());
    });
    auto written = db.exec("INSERT INTO t VALUES('x')");
    // Joined before the check, so the commit has finished and the lambda no longer uses its
    // reference to other.
    release.join();
    EXPECT_TRUE(written.has_value()) << written.error().message();
}
