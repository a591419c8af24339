// Where an installed server finds its own files: under the prefix it was
// installed to, found from the running executable, so the prefix may be
// moved and the source tree removed. A server run from its build tree has
// no such folder and uses the source tree's files.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace qz_server::install_layout {

// The running executable, links resolved (the target of /proc/self/exe).
std::optional<std::filesystem::path> running_executable();

// PREFIX/share/qz-server for an executable PREFIX/bin/NAME, when that
// folder holds a maps folder; nothing otherwise.
std::optional<std::filesystem::path> installed_data_root(const std::filesystem::path& executable);

// The same for the running executable.
std::optional<std::filesystem::path> installed_data_root();

// PREFIX/share/doc/qz-server/README.md beside an installed data root.
std::filesystem::path installed_readme(const std::filesystem::path& data_root);

// The source tree the server was built from.
std::string build_source_root();

// The README the running server points to: the installed one, else the
// source tree's.
std::filesystem::path readme();

}  // namespace qz_server::install_layout
