#pragma once
// The settings store: a key-to-text table in "settings.db" inside the per-user
// "Marrowfen" folder. One handle, opened in serialized mode, is shared by every
// caller, so all methods may run from several threads at once.

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/sqlite.hpp"

namespace marrowfen::settings {

// Every pair read. `error` is set when reading stopped part-way; `values` then
// holds the pairs read before it.
struct AllSettings {
    std::map<std::string, std::string> values;
    std::optional<Error> error;
};

class Service {
  public:
    // Opens the store in the user's configuration folder (created with mode 0700).
    // Folder errors come back unchanged; a database file that cannot be opened or
    // made into the store reads "create settings table: ...".
    static Expected<std::unique_ptr<Service>> open();
    // The same in a given folder (created with mode 0700 and missing parents).
    static Expected<std::unique_ptr<Service>> openIn(const std::filesystem::path& folder);

    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    ~Service();

    // The key's value; a key never written gives an empty text and no error.
    Expected<std::string> get(std::string_view key);
    // Inserts the pair or replaces the value of an existing key. Keys are exact (case counts).
    Expected<void> set(std::string_view key, std::string_view value);
    // Every pair; an error only when the query itself fails.
    Expected<AllSettings> getAll();
    // Releases the database. Later calls fail with "database is closed"; a second close is no
    // error.
    Expected<void> close();

  private:
    explicit Service(sqlite::Database db);

    // Calls share the lock; close takes it alone, so no call sees a handle being released.
    std::shared_mutex lifetime_;
    sqlite::Database db_;
};

}  // namespace marrowfen::settings
