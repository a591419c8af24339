// Fuzz target console_text: arbitrary text through the console language's
// lexical layer (comment removal, command splitting, $ expansion with values
// that hold $, quotes and separators, argument splitting). Every step must
// accept any text and keep its shape.
#include "server/console.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

namespace {

namespace console = qz_server::server::console;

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const std::string_view stripped = console::strip_console_comment(text);
    require(text.substr(0, stripped.size()) == stripped);
    std::size_t sliced = 0;
    for (const std::string_view command : console::split_console_commands(text)) {
        // Commands are slices of the input, in order, without their separators.
        require(command.data() >= text.data() && command.data() + command.size() <= text.data() + size);
        require(command.data() >= text.data() + sliced);
        sliced = static_cast<std::size_t>(command.data() - text.data()) + command.size();
        const std::string expanded = console::expand_console_tokens_with(command, fuzz_lookup);
        for (const std::string& argument : console::parse_console_args(expanded)) {
            require(argument.find('"') == std::string::npos);
        }
    }
    return 0;
}
