/*
 * Locates the data folder and README of the running server from its executable's path, and falls
 * back to the source tree for the README when no installed data folder is found. File system
 * errors on the way become an empty optional.
 */
#include "server/game/install_layout.hpp"

#include <system_error>

namespace qz_server::install_layout {

namespace fs = std::filesystem;

namespace {

std::string_view source_root_text() {
#ifdef QZ_SOURCE_ROOT
    return QZ_SOURCE_ROOT;
#else
    // This file's own path, less "server/game/install_layout.cpp".
    constexpr std::string_view file = __FILE__;
    constexpr std::string_view tail = "server/game/install_layout.cpp";
    if (!file.ends_with(tail)) return ".";
    // A build given /src/server/game/install_layout.cpp leaves /src/, cut to /src below; a
    // relative path may leave nothing, which becomes the current folder.
    std::string_view root = file.substr(0, file.size() - tail.size());
    while (root.size() > 1 && root.back() == '/') root.remove_suffix(1);
    return root.empty() ? std::string_view(".") : root;
#endif
}

}  // namespace

std::optional<fs::path> running_executable() {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error || !executable.is_absolute()) return std::nullopt;
    return executable;
}

std::optional<fs::path> installed_data_root(const fs::path& executable) {
    const fs::path bin = executable.parent_path();
    // An executable directly under the root has no prefix above its folder.
    if (bin.empty() || bin == bin.root_path()) return std::nullopt;
    // For example, /opt/qz/bin/server gives /opt/qz/share/qz-server.
    const fs::path root = bin.parent_path() / "share" / "qz-server";
    std::error_code error;
    // With the error_code overload, a folder that is absent or cannot be examined counts as not
    // installed instead of throwing.
    if (!fs::is_directory(root / "maps", error)) return std::nullopt;
    return root;
}

std::optional<fs::path> installed_data_root() {
    const auto executable = running_executable();
    if (!executable) return std::nullopt;
    return installed_data_root(*executable);
}

std::string build_source_root() {
    return std::string(source_root_text());
}

fs::path installed_readme(const fs::path& data_root) {
    return data_root.parent_path() / "doc" / "qz-server" / "README.md";
}

fs::path readme() {
    if (const auto installed = installed_data_root()) return installed_readme(*installed);
    return fs::path(build_source_root()) / "README.md";
}

}  // namespace qz_server::install_layout
