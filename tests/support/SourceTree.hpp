// Files of the source tree for tests, found from the working directory (the
// repository root, or a build directory below it).
#pragma once

#include <filesystem>
#include <string_view>

namespace qz_test_support {

inline std::filesystem::path repository_file(std::string_view relative) {
    std::filesystem::path directory = std::filesystem::current_path();
    for (int up = 0; up < 6; ++up) {
        const std::filesystem::path candidate = directory / relative;
        std::error_code ignored;
        if (std::filesystem::exists(candidate, ignored)) return candidate;
        if (!directory.has_parent_path() || directory.parent_path() == directory) break;
        directory = directory.parent_path();
    }
    return std::filesystem::path(relative);
}

// Runs a test body in another working directory and restores the old one.
class WorkingDirectory {
  public:
    explicit WorkingDirectory(const std::filesystem::path& path)
        : previous_(std::filesystem::current_path()) {
        std::filesystem::current_path(path);
    }
    ~WorkingDirectory() {
        std::error_code ignored;
        std::filesystem::current_path(previous_, ignored);
    }
    WorkingDirectory(const WorkingDirectory&) = delete;
    WorkingDirectory& operator=(const WorkingDirectory&) = delete;

  private:
    std::filesystem::path previous_;
};

}  // namespace qz_test_support
