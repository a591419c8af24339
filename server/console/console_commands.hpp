// The console's commands as one table: a command's name, who may send it
// from a client, its help text and its body stand in one row. The help, the
// command list, dispatch and the check of remote text all read it.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/console/console_layer.hpp"

namespace qz_server::server::console {

// Who may run a command in console text a client sent. An administrator's
// text runs whole; anyone else hears "You are not an admin." for an Admin
// command.
enum class Access : std::uint8_t { Anyone, Admin };

// One command with the key pressed; inside asup dispatch acts on its own.
struct CommandCall {
    std::uint8_t slot;
    const std::vector<std::string>& arguments;  // arguments[0] is the name
    std::uint32_t depth;
    qz_server_core::Instant now;
};

struct Command {
    std::string_view name;
    Access access;
    std::string_view usage;  // the first line of the help
    std::string_view help;   // the lines after it, parted by '\n'; may be empty
    Packets (*run)(ConsoleLayer& server, const CommandCall& call);
};

// In the order the command list shows them.
std::span<const Command> commands();
// Matched exactly, case included; nothing for a name that is no command.
const Command* find_command(std::string_view name);

}  // namespace qz_server::server::console
