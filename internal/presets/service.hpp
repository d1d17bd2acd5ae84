#pragma once
// The presets store: "presets.db" beside the settings database. One handle,
// opened in serialized mode, is shared by every caller, so all methods may run
// from several threads at once.

#include <filesystem>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/sqlite.hpp"
#include "converter/records.hpp"
#include "presets/preset.hpp"

namespace marrowfen::presets {

// Presets oldest first. `error` is set when reading stopped part-way; `presets`
// then holds those read before it. Damaged rows are left out without an error.
struct PresetList {
    std::vector<Preset> presets;
    std::optional<Error> error;
};

class Service {
  public:
    // Opens the store in the user's configuration folder (created with mode 0700).
    // Folder errors come back unchanged; a database file that cannot be opened or
    // made into the store reads "create presets table: ...".
    static Expected<std::unique_ptr<Service>> open();
    // The same in a given folder (created with mode 0700 and missing parents).
    static Expected<std::unique_ptr<Service>> openIn(const std::filesystem::path& folder);

    Service(const Service&) = delete;
    Service& operator=(const Service&) = delete;
    ~Service();

    // All presets, oldest first; an error only when the query itself fails.
    Expected<PresetList> list();
    // Stores a new preset with a fresh id and the current time. An error means
    // nothing was stored.
    Expected<Preset> create(std::string_view name, const converter::Settings& settings);
    // Renames and replaces the settings; id and creation time stay. Unknown id: no change, no
    // error.
    Expected<void> update(std::string_view id, std::string_view name,
                          const converter::Settings& settings);
    // A new preset named "<name> Copy" with the source's settings. Unknown id or
    // undecodable settings: an error and nothing stored.
    Expected<Preset> duplicate(std::string_view id);
    // Unknown id: no change, no error.
    Expected<void> remove(std::string_view id);
    // Releases the database. Later calls fail with "database is closed"; a second close is no
    // error.
    Expected<void> close();

  private:
    explicit Service(sqlite::Database db);
    Expected<Preset> insert(std::string_view name, const converter::Settings& settings);

    // Calls share the lock; close takes it alone, so no call sees a handle being released.
    std::shared_mutex lifetime_;
    sqlite::Database db_;
};

}  // namespace marrowfen::presets
