// The lexical layer of the console language, shared by the configuration
// file, run-time exec files, do values, key-state commands and remote
// commands: comments, command splitting, $ expansion and argument splitting,
// and the contained reading of exec files.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qz_server::server::console {

inline constexpr std::size_t maxExecFileBytes = 65536;

// A variable's value by name, or nothing for an unknown name.
using VariableLookup = std::function<std::optional<std::string>(std::string_view)>;

// The line up to its first "//" outside quotes; only text read from a file
// has comments.
std::string_view strip_console_comment(std::string_view line);

// Commands end at ';', line feed or carriage return outside quotes; they are
// slices of the input, untrimmed and possibly empty.
std::vector<std::string_view> split_console_commands(std::string_view text);

// One left-to-right pass; substituted values are not expanded again.
std::string expand_console_tokens_with(std::string_view text, const VariableLookup& lookup);

void push_console_arg_section(std::vector<std::string>& arguments, std::string_view section,
                              bool quoted);
std::vector<std::string> parse_console_args(std::string_view text);

// The text of a .cfg file inside the exec directory (symbolic links resolved),
// a regular file of at most 65536 bytes holding UTF-8.
std::expected<std::string, std::error_code> read_runtime_exec_file(
    const std::filesystem::path& exec_directory, std::string_view relative_path);

}  // namespace qz_server::server::console
