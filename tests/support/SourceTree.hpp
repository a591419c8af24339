// Files of the source tree for tests, found from the build that compiled
// them, whatever the working directory and wherever the build tree lives.
#pragma once

#include <filesystem>
#include <string_view>

namespace qz_test_support {

// The source tree the build was configured from.
const std::filesystem::path& source_root();

// A file or folder of the source tree, "maps/qzmap1.map".
inline std::filesystem::path repository_file(std::string_view relative) {
    return source_root() / std::filesystem::path(relative);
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
