#pragma once
// Paths to the shared sample images and a temporary folder per test.

#include <filesystem>
#include <random>
#include <string>

namespace marrowfen::testing {

inline std::string sample(const std::string& relative) {
    return std::string(MARROWFEN_TESTDATA) + "/" + relative;
}

// A fresh folder removed again when the object goes out of scope.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        path_ = std::filesystem::temp_directory_path() /
                ("marrowfen-test-" + std::to_string(rd()) + std::to_string(rd()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    std::filesystem::path path_;
};

}  // namespace marrowfen::testing
