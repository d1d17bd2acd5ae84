/*
 * Tests the settings store, a Service that keeps string keys and values in a single SQLite table
 * named settings. The StoreTest fixture, built with the file name settings.db, supplies the
 * service as store, a raw handle through rawDb and reopening through openStore. get returns an
 * empty string for a key that was never written, and set replaces any earlier value. getAll
 * returns every readable row as a map and leaves out rows without a text key. The open tests cover
 * the folder taken from XDG_CONFIG_HOME, that folder's mode, and the messages given when the
 * folder or file is unusable.
 */
#include "settings/service.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/sqlite.hpp"
#include "store_fixture.hpp"
#include "testdata.hpp"

using namespace marrowfen;
using marrowfen::settings::Service;
using marrowfen::testing::TempDir;

namespace {

class SettingsStore : public marrowfen::testing::StoreTest<Service> {
  protected:
    SettingsStore() : StoreTest("settings.db") {}

    // Flags both the failure of the call and the inner error field. On failure it returns an empty
    // map, so the comparison that follows still runs.
    std::map<std::string, std::string> all() {
        auto a = store->getAll();
        EXPECT_TRUE(a.has_value()) << a.error().message();
        if (!a) return {};
        EXPECT_FALSE(a->error.has_value());
        return a->values;
    }
};

}  // namespace

TEST_F(SettingsStore, MissingKeyIsEmptyWithoutError) {
    auto v = store->get("never-written");
    ASSERT_TRUE(v.has_value()) << v.error().message();
    // A missing key reads the same as a key stored with an empty value.
    EXPECT_EQ(*v, "");
    EXPECT_TRUE(all().empty());
}

TEST_F(SettingsStore, SetInsertsThenReplaces) {
    ASSERT_TRUE(store->set("theme", "dark").has_value());
    ASSERT_TRUE(store->set("theme", "light").has_value());
    EXPECT_EQ(store->get("theme").value(), "light");
    // The map holds one entry, so set replaced the row instead of adding a second one.
    EXPECT_EQ(all(), (std::map<std::string, std::string>{{"theme", "light"}}));

    // An empty value is a value, and replaces the old one.
    ASSERT_TRUE(store->set("theme", "").has_value());
    EXPECT_EQ(store->get("theme").value(), "");
    EXPECT_EQ(all().count("theme"), 1u);
}

TEST_F(SettingsStore, KeysAndValuesAreExact) {
    const std::pair<std::string, std::string> pairs[] = {
        {"theme", "dark"},
        {"Theme", "light"},  // letter case makes another key
        {"THEME", ""},
        {"language", "zh-CN"},
        {"x'); DROP TABLE settings; --", "still a value"},
        {"update_latest_version", "v1.0.3 \"beta\"\nline two"},
        {"emoji ✓", "写真"},
        {"", "empty key"},
    };
    // The eight keys are all distinct, case included, so every pair must read back unchanged.
    for (const auto& [k, v] : pairs) ASSERT_TRUE(store->set(k, v).has_value()) << k;
    for (const auto& [k, v] : pairs) EXPECT_EQ(store->get(k).value(), v) << k;
    // The whole map is compared, so any extra row or altered key would also fail.
    EXPECT_EQ(all(), (std::map<std::string, std::string>(std::begin(pairs), std::end(pairs))));
}

TEST_F(SettingsStore, ValuesSurviveReopening) {
    ASSERT_TRUE(store->set("update_available", "true").has_value());
    ASSERT_TRUE(store->set("language", "de").has_value());
    ASSERT_TRUE(store->close().has_value());
    // The closed service is dropped before a second service is opened on the same file.
    store.reset();

    auto again = openStore();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->get("update_available").value(), "true");
    EXPECT_EQ(again->get("language").value(), "de");
}

TEST_F(SettingsStore, SchemaIsStoredAsWritten) {
    auto db = rawDb();
    // The filter on type leaves out the primary key's automatic index, which sqlite_master also
    // lists.
    auto q = db.prepare("SELECT sql FROM sqlite_master WHERE type = 'table'");
    ASSERT_TRUE(q.has_value());
    ASSERT_TRUE(q->step().value());
    EXPECT_EQ(q->columnText(0),
              "CREATE TABLE settings (key TEXT PRIMARY KEY, value TEXT NOT NULL)");
    EXPECT_FALSE(q->step().value()) << "only one table";
}

TEST_F(SettingsStore, GetAllSkipsRowsWithoutTextKey) {
    ASSERT_TRUE(store->set("theme", "dark").has_value());
    // SQLite lets a NULL into a text primary key; such a row is left out, not fatal.
    auto db = rawDb();
    ASSERT_TRUE(db.exec("INSERT INTO settings(key, value) VALUES(NULL, 'orphan')").has_value());
    // The value column has TEXT affinity, so the number 7 is stored as the text "7".
    ASSERT_TRUE(db.exec("INSERT INTO settings(key, value) VALUES('n', 7)").has_value());
    EXPECT_EQ(all(), (std::map<std::string, std::string>{{"theme", "dark"}, {"n", "7"}}));
}

TEST_F(SettingsStore, ClosedStoreFailsEveryCall) {
    ASSERT_TRUE(store->close().has_value());
    // A second close also succeeds.
    EXPECT_TRUE(store->close().has_value()) << "closing twice is harmless";
    auto g = store->get("theme");
    ASSERT_FALSE(g.has_value());
    EXPECT_EQ(g.error().message(), "database is closed");
    // Each call fails on a closed store, not only get.
    EXPECT_FALSE(store->set("theme", "dark").has_value());
    EXPECT_FALSE(store->getAll().has_value());
}

TEST_F(SettingsStore, ConcurrentCallsShareOneHandle) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 50;
    std::vector<std::thread> threads;
    std::vector<int> failures(kThreads, 0);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                std::string key = "k" + std::to_string(t) + "_" + std::to_string(i);
                if (!store->set(key, "v" + std::to_string(i))) ++failures[t];
                // Now and then everyone fights over one key, while others read.
                if (i % 5 == 0 && !store->set("shared", std::to_string(t))) ++failures[t];
                auto back = store->get(key);
                if (!back || *back != "v" + std::to_string(i)) ++failures[t];
                if (i % 10 == 0 && !store->getAll()) ++failures[t];
            }
        });
    }
    for (auto& th : threads) th.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(failures[t], 0) << "thread " << t;

    auto values = all();
    // 8 threads times 50 keys gives 400 distinct keys, plus the one "shared" key, which makes 401.
    EXPECT_EQ(values.size(), std::size_t(kThreads * kPerThread + 1));
    for (int t = 0; t < kThreads; ++t)
        for (int i = 0; i < kPerThread; ++i)
            EXPECT_EQ(values["k" + std::to_string(t) + "_" + std::to_string(i)],
                      "v" + std::to_string(i));
    ASSERT_TRUE(values.count("shared"));
    // The last writer wins. Every thread writes a single digit from 0 to 7, so the value must be
    // one character long whichever thread wrote last.
    EXPECT_EQ(values["shared"].size(), 1u);
}

TEST(SettingsOpen, UsesTheUsersConfigFolder) {
    TempDir tmp;
    auto cfg = tmp.path() / "home" / ".config";
    const char* old = std::getenv("XDG_CONFIG_HOME");
    std::optional<std::string> saved = old ? std::optional<std::string>(old) : std::nullopt;
    ::setenv("XDG_CONFIG_HOME", cfg.c_str(), 1);
    // With umask 022, a folder requested as 0755 would stay 0755. The 0700 check therefore shows
    // the mode that the service itself set.
    mode_t oldMask = ::umask(022);
    auto store = Service::open();
    ::umask(oldMask);
    if (saved)
        ::setenv("XDG_CONFIG_HOME", saved->c_str(), 1);
    else
        ::unsetenv("XDG_CONFIG_HOME");

    ASSERT_TRUE(store.has_value()) << store.error().message();
    ASSERT_TRUE((*store)->set("theme", "light").has_value());
    EXPECT_TRUE(std::filesystem::is_regular_file(cfg / "Marrowfen" / "settings.db"));
    struct stat st {};
    ASSERT_EQ(::stat((cfg / "Marrowfen").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST(SettingsOpen, FailuresSayWhatFailed) {
    TempDir tmp;
    // The folder cannot be made: the system's error, unchanged.
    std::ofstream(tmp.file("file")) << "x";
    auto noFolder = Service::openIn(tmp.path() / "file" / "Marrowfen");
    ASSERT_FALSE(noFolder.has_value());
    EXPECT_EQ(noFolder.error().message(), "mkdir " + tmp.file("file") + ": Not a directory");

    // The database file cannot be opened.
    auto dirDb = tmp.path() / "dirdb";
    std::filesystem::create_directories(dirDb / "settings.db");
    auto noFile = Service::openIn(dirDb);
    ASSERT_FALSE(noFile.has_value());
    EXPECT_EQ(noFile.error().message(), "create settings table: unable to open database file");
    // cause() holds SQLite's own message beneath the added prefix.
    ASSERT_NE(noFile.error().cause(), nullptr);
    EXPECT_EQ(noFile.error().cause()->message(), "unable to open database file");

    // The file is there but is no database, so the table cannot be made.
    auto junk = tmp.path() / "junk";
    std::filesystem::create_directories(junk);
    std::ofstream(junk / "settings.db") << std::string(4096, 'j');
    auto noTable = Service::openIn(junk);
    ASSERT_FALSE(noTable.has_value());
    EXPECT_EQ(noTable.error().message(), "create settings table: file is not a database");
}

TEST(SettingsOpen, UnwritableFolderFails) {
    // The superuser is not held to permission bits, so the folder would not be read-only for that
    // user.
    if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind the superuser";
    TempDir tmp;
    auto locked = tmp.path() / "locked";
    std::filesystem::create_directories(locked);
    ::chmod(locked.c_str(), 0500);
    auto store = Service::openIn(locked);
    ::chmod(locked.c_str(), 0700);
    ASSERT_FALSE(store.has_value());
    EXPECT_EQ(store.error().message(), "create settings table: unable to open database file");
}
