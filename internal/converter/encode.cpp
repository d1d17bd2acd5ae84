// Encoding to bytes by output format, and writing them so that a failure never
// leaves a partial file or damages what was at the output path.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <new>
#include <random>

#include "codecs.hpp"
#include "codecs/codec.hpp"
#include "formats.hpp"

namespace marrowfen::converter {

namespace {

std::string randomSuffix() {
    static constexpr char kAlphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 rng{std::random_device{}()};
    std::string s(6, '0');
    for (char& c : s) c = kAlphabet[rng() % (sizeof kAlphabet - 1)];
    return s;
}

// Cuts a file name to at most `limit` bytes without splitting a UTF-8 sequence.
std::string shorten(const std::string& name, std::size_t limit) {
    if (name.size() <= limit) return name;
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xc0) == 0x80) --end;
    return name.substr(0, end);
}

struct TempFile {
    std::string path;
    int fd = -1;
    bool keep = false;
    ~TempFile() {
        if (fd >= 0) ::close(fd);
        if (!keep && !path.empty()) ::unlink(path.c_str());
    }
};

bool writeAll(int fd, const std::uint8_t* data, std::size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data += n;
        size -= static_cast<std::size_t>(n);
    }
    return true;
}

// Errors name `path`, the output the user chose, never the temporary name.
Expected<void> replaceFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    // Writing through a symbolic link replaces the file it points to, as opening
    // the link for writing would.
    std::string target = path;
    struct stat st {};
    if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
        if (char* resolved = ::realpath(path.c_str(), nullptr)) {
            target = resolved;
            std::free(resolved);
        }
    }
    bool exists = false;
    if (::stat(target.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) return fail(codecs::systemError("open", path, EISDIR));
        // A file we may not write stays as it is, as opening it for writing would fail.
        if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0)
            return fail(codecs::systemError("open", path, errno));
        exists = true;
    }

    const auto slash = target.rfind('/');
    const std::string dir = slash == std::string::npos ? "." : target.substr(0, slash + 1);
    const std::string base = slash == std::string::npos ? target : target.substr(slash + 1);
    const std::string stem = dir + (dir == "." ? "/." : ".") + shorten(base, NAME_MAX - 20) + ".";

    TempFile tmp;
    for (int attempt = 0; attempt < 100 && tmp.fd < 0; ++attempt) {
        tmp.path = stem + randomSuffix() + ".tmp";
        tmp.fd = ::open(tmp.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (tmp.fd < 0) {
            const int err = errno;
            tmp.path.clear();
            if (err != EEXIST) return fail(codecs::systemError("open", path, err));
        }
    }
    if (tmp.fd < 0) return fail(codecs::systemError("open", path, EEXIST));

    if (!writeAll(tmp.fd, bytes.data(), bytes.size()))
        return fail(codecs::systemError("write", path, errno));
    if (exists) {
        // The replacement keeps the old file's permissions, and reaches the disk
        // before the rename so a crash cannot swap a good file for an empty one.
        ::fchmod(tmp.fd, st.st_mode & 07777);
        if (::fdatasync(tmp.fd) != 0) return fail(codecs::systemError("write", path, errno));
    }
    const int fd = tmp.fd;
    tmp.fd = -1;
    if (::close(fd) != 0) return fail(codecs::systemError("write", path, errno));
    if (::rename(tmp.path.c_str(), target.c_str()) != 0)
        return fail(codecs::systemError("rename", path, errno));
    tmp.keep = true;
    return {};
}

}  // namespace

Expected<std::vector<std::uint8_t>> encodeToBytes(const Image& image, const Settings& settings) {
    const auto format = lookupOutputFormat(settings.OutputFormat);
    if (!format) return fail("unsupported output format: " + settings.OutputFormat);
    const std::int64_t quality = settings.Quality <= 0 ? 85 : settings.Quality;
    try {
        switch (format->kind) {
            case OutputKind::Jpeg:
                return codecs::encodeJpeg(
                    image, static_cast<int>(std::clamp<std::int64_t>(quality, 1, 100)));
            case OutputKind::Png:
                return codecs::encodePng(image);
            case OutputKind::Gif:
                return codecs::encodeGif(image);
            case OutputKind::Bmp:
                return codecs::encodeBmp(image);
            case OutputKind::Tiff:
                return codecs::encodeTiff(image);
            case OutputKind::WebP:
                if (settings.Lossless) return codecs::encodeWebpLossless(image);
                return codecs::encodeWebpLossy(image, static_cast<float>(quality));
        }
    } catch (const std::bad_alloc&) {
        return fail("image: not enough memory to encode");
    } catch (const std::length_error&) {
        return fail("image: not enough memory to encode");
    }
    return fail("unsupported output format: " + settings.OutputFormat);
}

Expected<void> encodeImage(const Image& image, const std::string& path, const Settings& settings) {
    auto bytes = encodeToBytes(image, settings);
    if (!bytes) return fail(bytes.error());
    return writeImageFile(path, *bytes);
}

Expected<void> writeImageFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
    try {
        return replaceFile(path, bytes);
    } catch (const std::bad_alloc&) {
        return fail("image: not enough memory to write " + path);
    }
}

Expected<std::vector<std::uint8_t>> encodeJpeg(const Image& image, int quality) {
    try {
        return codecs::encodeJpeg(image, std::clamp(quality, 1, 100));
    } catch (const std::bad_alloc&) {
        return fail("image: not enough memory to encode");
    }
}

}  // namespace marrowfen::converter
