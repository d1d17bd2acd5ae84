#include "intake.hpp"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <string_view>

#include "base/paths.hpp"
#include "base/uuid.hpp"
#include "converter/codecs.hpp"
#include "converter/formats.hpp"
#include "converter/preview.hpp"

namespace marrowfen::intake {

using converter::ImageFile;

namespace {

// The text from the last "." of the last path element, or none.
std::optional<std::string_view> extensionOf(std::string_view path) {
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    if (path.find_first_of("/\\", dot) != std::string_view::npos) return std::nullopt;
    return path.substr(dot);
}

// The last element of the path, trailing separators ignored.
std::string_view lastElement(std::string_view path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// Entry names of a folder in ascending byte order; what was read before a failure
// part-way is kept.
std::vector<std::string> listFolder(const std::string& dir) {
    std::vector<std::string> names;
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
    if (!handle) return names;
    while (dirent* entry = ::readdir(handle.get())) {
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        names.emplace_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

}  // namespace

std::optional<ImageFile> buildImageFile(const std::string& path, Options options) {
    if (holdsNul(path)) return std::nullopt;
    auto ext = extensionOf(path);
    if (!ext || !converter::IsSupportedInput(*ext)) return std::nullopt;

    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return std::nullopt;
    // Only regular files: opening a pipe or device for its thumbnail could block for
    // ever, and a folder can never be converted.
    if (!S_ISREG(st.st_mode)) return std::nullopt;

    auto id = newUuid();
    if (!id) return std::nullopt;

    ImageFile file;
    file.ID = *id;
    file.Path = path;
    std::string_view base = lastElement(path);
    file.Name = std::string(base.substr(0, base.size() - (ext->size())));
    file.Ext = std::string(ext->substr(1));
    file.Size = static_cast<std::int64_t>(st.st_size);
    if (options.readImageDetails) {
        if (auto size = converter::GetImageDimensions(path)) {
            file.Width = size->first;
            file.Height = size->second;
        }
        if (options.makeThumbnail) {
            if (auto thumb = converter::GenerateThumbnail(path)) file.Thumb = std::move(*thumb);
        }
    }
    file.Status = "pending";
    return file;
}

std::vector<ImageFile> buildImageFiles(const std::vector<std::string>& paths, Options options) {
    std::vector<ImageFile> files;
    for (const std::string& path : paths) {
        struct stat st;
        if (holdsNul(path) || ::stat(path.c_str(), &st) != 0) continue;
        if (!S_ISDIR(st.st_mode)) {
            if (auto file = buildImageFile(path, options)) files.push_back(std::move(*file));
            continue;
        }
        for (const std::string& name : listFolder(path)) {
            std::string entry = joinPath(path, name);
            struct stat entrySt;
            // Sub-folders, also those reached through a link, are never opened.
            if (::stat(entry.c_str(), &entrySt) == 0 && S_ISDIR(entrySt.st_mode)) continue;
            if (auto file = buildImageFile(entry, options)) files.push_back(std::move(*file));
        }
    }
    return files;
}

}  // namespace marrowfen::intake
