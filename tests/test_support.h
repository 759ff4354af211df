#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <string_view>

namespace csvio_test {

namespace fs = std::filesystem;

// A fresh folder of a unique name under the system's temporary folder, removed with its
// content unless kept.
class TempDir {
public:
    TempDir() {
        std::random_device seed;
        std::mt19937_64 random(seed());
        for (;;) {
            path_ = fs::temp_directory_path() / ("csvio-" + std::to_string(random()));
            if (fs::create_directory(path_)) {
                break;
            }
        }
    }
    ~TempDir() {
        if (!kept_) {
            std::error_code ignored;
            fs::remove_all(path_, ignored);
        }
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const fs::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }
    // Leaves the folder in place, for a failing input that must outlive the test.
    void keep() { kept_ = true; }

private:
    fs::path path_;
    bool kept_ = false;
};

inline std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

/// Whether `bytes` begin as a gzip or a zstd file does: the readers by path
/// take such a file as compressed, whatever its name.
inline bool beginsAsCompressed(std::string_view bytes) {
    const bool skippableFrame =
        bytes.size() >= 4 && (bytes[0] & 0xF0) == 0x50 && bytes.substr(1, 3) == "\x2a\x4d\x18";
    return bytes.substr(0, 2) == "\x1f\x8b" || bytes.substr(0, 4) == "\x28\xb5\x2f\xfd" ||
           skippableFrame;
}

}  // namespace csvio_test
