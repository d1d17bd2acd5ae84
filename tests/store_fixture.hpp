#pragma once
// A fixture for the SQLite-backed stores: each test gets a fresh folder with the
// store opened in it, and may open a second connection to the store's file.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>

#include "base/sqlite.hpp"
#include "testdata.hpp"

namespace marrowfen::testing {

template <class Service>
class StoreTest : public ::testing::Test {
  protected:
    explicit StoreTest(std::string dbFile) : dbFile_(std::move(dbFile)) {}

    void SetUp() override { store = openStore(); }

    std::unique_ptr<Service> openStore() {
        auto s = Service::openIn(tmp.path());
        EXPECT_TRUE(s.has_value()) << s.error().message();
        return s ? std::move(*s) : nullptr;
    }

    // A second connection to the same file, for what the store itself never does.
    sqlite::Database rawDb() {
        auto db = sqlite::Database::open(tmp.file(dbFile_));
        EXPECT_TRUE(db.has_value());
        return std::move(*db);
    }

    TempDir tmp;
    std::unique_ptr<Service> store;

  private:
    std::string dbFile_;
};

}  // namespace marrowfen::testing
