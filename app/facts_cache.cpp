/*
 * Caches PhotoFacts per path and trusts an entry only while the file's size, nanosecond
 * modification time and inode are unchanged. One mutex guards the map, but the header read itself
 * runs outside the lock.
 */
#include "app/facts_cache.hpp"

#include <sys/stat.h>

namespace marrowfen::app {

namespace {

// Enough for any queue; beyond it the cache starts afresh rather than grow.
constexpr std::size_t kMaxEntries = 200000;

}  // namespace

converter::PhotoFacts FactsCache::get(const std::string& path, unsigned wanted) {
    struct stat st {};
    // A file that cannot be stat'ed is read on every call and never cached.
    if (::stat(path.c_str(), &st) != 0) return converter::readPhotoFacts(path, wanted);
    const std::int64_t mtimeNs =
        static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    {
        std::lock_guard lock(mutex_);
        auto it = entries_.find(path);
        // A hit needs every wanted bit already read: asking for 0b011 when only 0b001 was cached
        // reads the file again.
        if (it != entries_.end() && it->second.size == st.st_size &&
            it->second.mtimeNs == mtimeNs && it->second.inode == st.st_ino &&
            (it->second.parts & wanted) == wanted)
            return it->second.facts;
    }
    Entry entry;
    entry.size = st.st_size;
    entry.mtimeNs = mtimeNs;
    entry.inode = st.st_ino;
    // The stored entry records only the parts just asked for, replacing whatever entry was there.
    entry.parts = wanted;
    entry.facts = converter::readPhotoFacts(path, wanted);
    std::lock_guard lock(mutex_);
    if (entries_.size() >= kMaxEntries) entries_.clear();
    entries_[path] = entry;
    return entry.facts;
}

}  // namespace marrowfen::app
