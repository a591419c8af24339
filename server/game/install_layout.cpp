#include "server/game/install_layout.hpp"

#include "server/game/game_map.hpp"

#include <system_error>

namespace qz_server::install_layout {

namespace fs = std::filesystem;

std::optional<fs::path> running_executable() {
    std::error_code error;
    fs::path executable = fs::read_symlink("/proc/self/exe", error);
    if (error || !executable.is_absolute()) return std::nullopt;
    return executable;
}

std::optional<fs::path> installed_data_root(const fs::path& executable) {
    const fs::path bin = executable.parent_path();
    if (bin.empty() || bin == bin.root_path()) return std::nullopt;
    const fs::path root = bin.parent_path() / "share" / "qz-server";
    std::error_code error;
    if (!fs::is_directory(root / "maps", error)) return std::nullopt;
    return root;
}

std::optional<fs::path> installed_data_root() {
    const auto executable = running_executable();
    if (!executable) return std::nullopt;
    return installed_data_root(*executable);
}

fs::path installed_readme(const fs::path& data_root) {
    return data_root.parent_path() / "doc" / "qz-server" / "README.md";
}

fs::path readme() {
    if (const auto installed = installed_data_root()) return installed_readme(*installed);
    return fs::path(game_map::build_source_root()) / "README.md";
}

}  // namespace qz_server::install_layout
