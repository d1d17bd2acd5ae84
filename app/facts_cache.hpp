#pragma once
// The header facts of queued files, kept while the files stay as they were, so
// that a change of naming pattern renames ten thousand rows without reading ten
// thousand headers again.

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>

#include "converter/photo_facts.hpp"

namespace marrowfen::app {

class FactsCache {
public:
    // The facts of `path`, read again when the file changed (size, modification
    // time or inode) or when more parts are wanted than were read.
    converter::PhotoFacts get(const std::string& path, unsigned wanted);

private:
    struct Entry {
        std::int64_t size = 0, mtimeNs = 0;
        std::uint64_t inode = 0;
        unsigned parts = 0;
        converter::PhotoFacts facts;
    };
    std::mutex mutex_;
    std::unordered_map<std::string, Entry> entries_;
};

}  // namespace marrowfen::app
