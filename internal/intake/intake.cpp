#include "intake.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <set>
#include <string_view>
#include <utility>

#include "base/paths.hpp"
#include "base/uuid.hpp"
#include "converter/codecs.hpp"
#include "converter/formats.hpp"
#include "converter/parallel.hpp"
#include "converter/preview.hpp"

namespace marrowfen::intake {

using converter::ImageFile;

namespace {

// Records are handed on in groups of at most this many, so the first rows of a
// large folder are on their way long before its last header is read.
constexpr std::size_t kChunk = 128;

// The text from the last "." of the last path element, or none.
std::optional<std::string_view> extensionOf(std::string_view path) {
    std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos) return std::nullopt;
    if (path.find_first_of("/\\", dot) != std::string_view::npos) return std::nullopt;
    return path.substr(dot);
}

bool acceptedName(std::string_view name) {
    auto ext = extensionOf(name);
    return ext && converter::IsSupportedInput(*ext);
}

// The last element of the path, trailing separators ignored.
std::string_view lastElement(std::string_view path) {
    while (path.size() > 1 && (path.back() == '/' || path.back() == '\\')) path.remove_suffix(1);
    std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

// One folder's entries: the names that may be image files and, for a walk at
// every depth, the sub-folders, each in ascending byte order.
struct Listing {
    std::vector<std::string> files;
    std::vector<std::string> folders;
    int error = 0;  // errno of a failed open or read; what was read before is kept
    bool opened = false;
    dev_t device = 0;
    ino_t inode = 0;
};

enum class Kind { File, Folder, Other };

// What an entry is, from the type the listing gives where it can. A link counts
// as the file it points to but never as a folder, so a walk cannot follow one
// into a folder it has seen, or round in a circle; a dangling link is a file
// that the record builder then refuses.
Kind kindOf(int dirFd, const dirent& entry) {
    unsigned char type = entry.d_type;
    struct stat st {};
    if (type == DT_UNKNOWN) {
        if (::fstatat(dirFd, entry.d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) return Kind::Other;
        type = S_ISLNK(st.st_mode) ? DT_LNK : S_ISDIR(st.st_mode) ? DT_DIR
                                          : S_ISREG(st.st_mode) ? DT_REG
                                                                : DT_UNKNOWN;
    }
    switch (type) {
        case DT_REG: return Kind::File;
        case DT_DIR: return Kind::Folder;
        case DT_LNK:
            if (::fstatat(dirFd, entry.d_name, &st, 0) == 0 && S_ISDIR(st.st_mode))
                return Kind::Other;
            return Kind::File;
        default: return Kind::Other;  // pipes, sockets, devices: never opened
    }
}

Listing listFolder(const std::string& dir, bool recursive) {
    Listing out;
    std::unique_ptr<DIR, int (*)(DIR*)> handle(::opendir(dir.c_str()), ::closedir);
    if (!handle) {
        out.error = errno;
        return out;
    }
    out.opened = true;
    const int fd = ::dirfd(handle.get());
    struct stat st {};
    if (::fstat(fd, &st) == 0) {
        out.device = st.st_dev;
        out.inode = st.st_ino;
    }
    for (;;) {
        errno = 0;
        dirent* entry = ::readdir(handle.get());
        if (entry == nullptr) {
            out.error = errno;
            break;
        }
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        // Hidden entries are the system's and the applications' own (".git",
        // ".thumbnails", a photo manager's caches), never the user's photos.
        if (recursive && name.front() == '.') continue;
        const Kind kind = kindOf(fd, *entry);
        if (kind == Kind::File && acceptedName(name))
            out.files.emplace_back(name);
        else if (kind == Kind::Folder && recursive)
            out.folders.emplace_back(name);
    }
    std::sort(out.files.begin(), out.files.end());
    std::sort(out.folders.begin(), out.folders.end());
    return out;
}

// Builds the records of one folder's files and hands them on in chunks. Reading
// the headers is most of the work, so with details a chunk's files are read on
// every core but one (the calling thread takes part, so a busy pool never stalls
// it). The one left is the window's: a tree of a hundred thousand files read on
// both cores of a small machine took no less time than on one, and froze the
// list's scrolling for a fifth of a second at a time.
void emitFiles(const std::string& dir, const std::string& relative,
               const std::vector<std::string>& names, Options options, const Receiver& receiver) {
    for (std::size_t start = 0; start < names.size(); start += kChunk) {
        const std::size_t count = std::min(kChunk, names.size() - start);
        std::vector<std::optional<ImageFile>> built(count);
        const auto build = [&](int i) {
            built[i] = buildImageFile(joinPath(dir, names[start + i]), options);
            if (built[i]) built[i]->RelativeDir = relative;
        };
        if (options.readImageDetails && count > 1)
            converter::WorkPool::shared().forEach(static_cast<int>(count), build,
                                                  converter::WorkPool::shared().size() - 2);
        else
            for (std::size_t i = 0; i < count; ++i) build(static_cast<int>(i));
        std::vector<ImageFile> rows;
        rows.reserve(count);
        for (auto& file : built)
            if (file) rows.push_back(std::move(*file));
        if (!rows.empty() && receiver.rows) receiver.rows(std::move(rows));
    }
}

void report(const Receiver& receiver, const std::string& dir, int error) {
    if (receiver.unreadable) receiver.unreadable({dir, systemReason(error)});
}

// A folder given by the user, and at every depth below it when recursive. The
// walk keeps its own stack, so a deep tree cannot exhaust the thread's.
void walkFolder(const std::string& root, Options options, const Receiver& receiver) {
    struct Pending {
        std::string path;
        std::string relative;
    };
    std::vector<Pending> stack{{root, ""}};
    // Folders already walked, by identity: a bind mount can show a folder inside
    // itself, which no link test sees.
    std::set<std::pair<dev_t, ino_t>> seen;
    while (!stack.empty()) {
        Pending folder = std::move(stack.back());
        stack.pop_back();
        Listing listing = listFolder(folder.path, options.recursive);
        if (listing.error != 0) report(receiver, folder.path, listing.error);
        if (!listing.opened) continue;
        if (!seen.insert({listing.device, listing.inode}).second) continue;
        emitFiles(folder.path, folder.relative, listing.files, options, receiver);
        for (auto it = listing.folders.rbegin(); it != listing.folders.rend(); ++it)
            stack.push_back({joinPath(folder.path, *it),
                             folder.relative.empty() ? *it : folder.relative + "/" + *it});
    }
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

void streamImageFiles(const std::vector<std::string>& paths, Options options,
                      const Receiver& receiver) {
    for (const std::string& path : paths) {
        struct stat st;
        if (holdsNul(path) || ::stat(path.c_str(), &st) != 0) continue;
        if (S_ISDIR(st.st_mode)) {
            walkFolder(path, options, receiver);
            continue;
        }
        if (auto file = buildImageFile(path, options); file && receiver.rows) {
            std::vector<ImageFile> one;
            one.push_back(std::move(*file));
            receiver.rows(std::move(one));
        }
    }
}

Found findImageFiles(const std::vector<std::string>& paths, Options options) {
    Found found;
    streamImageFiles(paths, options,
                     {.rows =
                          [&](std::vector<ImageFile> rows) {
                              for (ImageFile& row : rows) found.files.push_back(std::move(row));
                          },
                      .unreadable =
                          [&](const UnreadableFolder& folder) {
                              found.unreadable.push_back(folder);
                          }});
    return found;
}

std::vector<ImageFile> buildImageFiles(const std::vector<std::string>& paths, Options options) {
    return findImageFiles(paths, options).files;
}

}  // namespace marrowfen::intake
