#include "sqlite_store.hpp"

#include <string>
#include <utility>

#include "config_dir.hpp"

namespace marrowfen::sqlite {

Expected<Database> openStore(const std::filesystem::path& folder, std::string_view name,
                             std::string_view schema) {
    if (auto made = createPrivateDirs(folder); !made) return fail(made.error());
    const std::string store(name);
    auto db = Database::open((folder / (store + ".db")).string());
    // SQLite opens (and creates) the file here already, but users know this step as
    // the one that makes the table: a file that cannot be opened reads the same
    // whichever step first touches it.
    if (!db) return fail(Error::wrap("create " + store + " table", db.error()));
    if (auto made = db->exec(schema); !made) {
        (void)db->close();
        return fail(Error::wrap("create " + store + " table", made.error()));
    }
    return std::move(*db);
}

}  // namespace marrowfen::sqlite
