// Fuzz target console_text: arbitrary text through the console language's
// lexical layer (comment removal, command splitting, $ expansion with values
// that hold $, quotes and separators, argument splitting). Every step must
// accept any text and keep its shape. The same text is then applied as
// configuration text to a fresh configuration, its exec files served from a
// small in-memory set, nested once: deeper nesting lets a do of several
// names that each run do again multiply the work at every level.
#include "server/config/config.hpp"
#include "server/config/console.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace {

namespace console = qz_server::config::console;

void require(bool condition) {
    if (!condition) std::abort();
}

std::optional<std::string> fuzz_lookup(std::string_view name) {
    if (name.empty()) return std::nullopt;
    switch (name.front() % 4) {
        case 0:
            return std::string("$") + std::string(name) + "$$";
        case 1:
            return std::string("a \"b;c\" d\n//e");
        case 2:
            return std::nullopt;
        default:
            return std::string();
    }
}

namespace config = qz_server::config;

constexpr std::pair<std::string_view, std::string_view> fuzzExecFiles[] = {
    {"a.cfg", "sv_name A // x\nset v \"g_fps 1; do v\"\nexec b.cfg\ng_mode $g_mode"},
    {"b.cfg", "net_port 27960;set net_port x\r\ndo v v\nset k $sv_name"},
    {"self.cfg", "exec self.cfg\ng_fraglimit 1\n"},
};

void apply_as_configuration(std::string_view text) {
    std::size_t servedBytes = 0;
    std::size_t loggedLines = 0;
    const config::ConfigTextReading reading{
        [&servedBytes](std::string_view path) -> std::expected<std::string, std::string> {
            for (const auto& [name, contents] : fuzzExecFiles) {
                if (path == name) {
                    servedBytes += contents.size();
                    return std::string(contents);
                }
            }
            return std::unexpected(std::string("not served"));
        },
        1,
        // Every line is one short line, and their number is bounded: names
        // are cut and escaped, and skipped commands are named a hundred times
        // at most.
        [&loggedLines](std::string_view line) {
            require(line.find('\n') == std::string_view::npos && line.size() <= 1024);
            ++loggedLines;
            require(loggedLines <= config::maxConfigSkipNotices + 2);
        }};
    config::ServerConfig c = config::ServerConfig::default_();
    const std::size_t extraBefore = c.extra_params.size();
    c.apply_legacy_config_text_with_depth(text, 0, reading);
    // Each entry needs a command of its own, at least two bytes of the text
    // applied: the input, the files it ran and, at the one nested level, the
    // values its do names ran. Without $ in the input, at most one name per
    // two bytes runs, and no value is longer than the input or a served file.
    // With $, expansion may multiply names and values up to the command limit,
    // so only the settings' own ranges are checked.
    if (text.find('$') == std::string_view::npos) {
        const std::size_t longestValue = text.size() + 64;
        const std::size_t applied =
            text.size() + servedBytes + (text.size() / 2 + 1) * longestValue;
        require(c.startup_params.size() <= applied / 2 + 1);
        require(c.extra_params.size() <= extraBefore + applied / 2 + 1);
    }
    require(c.net_poll_budget >= 1 && c.net_poll_budget <= 65536);
    require(c.max_clients >= 1 && c.max_clients <= 8);
    require(c.antilag_mask <= 3);
    require(c.antilag_max_ms >= 0 && c.antilag_max_ms <= 1000);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view stripped = console::strip_console_comment(text);
    require(text.substr(0, stripped.size()) == stripped);
    std::size_t sliced = 0;
    for (const std::string_view command : console::split_console_commands(text)) {
        // Commands are slices of the input, in order, without their separators.
        require(command.data() >= text.data() &&
                command.data() + command.size() <= text.data() + size);
        require(command.data() >= text.data() + sliced);
        sliced = static_cast<std::size_t>(command.data() - text.data()) + command.size();
        const std::string expanded = console::expand_console_tokens_with(command, fuzz_lookup);
        for (const std::string& argument : console::parse_console_args(expanded)) {
            require(argument.find('"') == std::string::npos);
        }
    }
    apply_as_configuration(text);
    return 0;
}
