#pragma once
// Opening one of the application's small SQLite stores: a "<name>.db" file in a
// private folder whose single table is made on first use.

#include <filesystem>
#include <string_view>

#include "error.hpp"
#include "sqlite.hpp"

namespace marrowfen::sqlite {

// Creates the folder (mode 0700, with missing parents), opens "<name>.db" in it
// and runs `schema`. Folder errors come back unchanged; database errors read
// "open <name> db: ..." or "create <name> table: ...".
Expected<Database> openStore(const std::filesystem::path& folder, std::string_view name,
                             std::string_view schema);

}  // namespace marrowfen::sqlite
