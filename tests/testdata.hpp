#pragma once
// Paths to the sample images in tests/data, a temporary folder per test, and
// reading a whole file back.

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <stdexcept>
#include <string>

namespace marrowfen::testing {

// The path of a sample image or folder under tests/data. A sample that is not
// there throws, which GoogleTest reports as that test's failure with the path,
// instead of letting the test go on with an empty file and crash.
inline std::string sample(const std::string& relative) {
    const std::string path = std::string(MARROWFEN_TESTDATA) + "/" + relative;
    std::error_code error;
    if (!std::filesystem::exists(path, error)) {
        throw std::runtime_error("missing sample image " + path +
                                 " (the tests read their samples from tests/data)");
    }
    return path;
}

// Every byte of a file; empty when it cannot be read.
inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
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
