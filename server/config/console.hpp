// The lexical layer of the console language, shared by the configuration
// file, run-time exec files, do values, key-state commands and remote
// commands: comments, command splitting, $ expansion and argument splitting,
// and the contained reading of exec files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace qz_server::config::console {

inline constexpr std::size_t maxExecFileBytes = 65536;

// What some editors put before the first line of a file; no part of it.
inline constexpr std::string_view utf8ByteOrderMark = "\xEF\xBB\xBF";

// The work one top-level text (a console line, a remote command, the
// configuration file) may cause, nested text included. Nesting is bounded in
// depth, so a text that runs itself twice per level would otherwise run 2^16
// times.
struct WorkBudget {
    static constexpr std::uint32_t maxCommands = 10'000;
    static constexpr std::uint32_t maxFiles = 64;
    // Texts scanned, expanded commands and their replies, so that neither a
    // long value nor a reply that shows it can be asked for ten thousand
    // times.
    static constexpr std::size_t maxBytes = std::size_t{4} << 20;
    enum class Limit : std::uint8_t { Commands, Files, Bytes };

    std::uint32_t commands = 0;
    std::uint32_t files = 0;
    std::size_t bytes = 0;
    std::optional<Limit> spent;  // the limit met first; nothing more runs

    // Each counts what is about to run (a text to scan, one command of that
    // many expanded bytes, a file to read); false, once a limit is met, for
    // it and everything after it.
    bool take_text(std::size_t text_bytes);
    bool take_command(std::size_t expanded_bytes);
    bool take_file();
    // Replies are made before they can be counted.
    void add_output(std::size_t output_bytes);
};

// The reply to a command that expands past the configuration's command
// limit (64 KiB), which is not run.
inline constexpr std::string_view tooLongCommandReply =
    "Command is longer than 65536 bytes once expanded; it was not run.";

// "stopped after 10000 commands; the rest was skipped" and its kin.
std::string skipped_notice(WorkBudget::Limit limit);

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
// The same, or nothing as soon as the result would pass max_bytes.
std::optional<std::string> expand_console_tokens_within(std::string_view text,
                                                        const VariableLookup& lookup,
                                                        std::size_t max_bytes);

void push_console_arg_section(std::vector<std::string>& arguments, std::string_view section,
                              bool quoted);
std::vector<std::string> parse_console_args(std::string_view text);

// The text of a .cfg file inside the exec directory (symbolic links resolved),
// a regular file of at most 65536 bytes holding UTF-8; file_too_large for a
// longer one, so that its reply can say so.
std::expected<std::string, std::error_code> read_runtime_exec_file(
    const std::filesystem::path& exec_directory, std::string_view relative_path);

}  // namespace qz_server::config::console
