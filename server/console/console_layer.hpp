// The console: its variables, its commands, the console text clients send,
// and administration.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include <map>

#include "server/config/console.hpp"
#include "server/world/world_layer.hpp"

namespace qz_server::server {

class ConsoleLayer : public WorldLayer {
  public:
    using WorldLayer::WorldLayer;

    // ---- console variables, console commands and remote commands ----
    // Console variables: the server's settings, the game parameters and the
    // variables console text makes for itself.
    bool console_variable_exists(std::string_view name) const;
    std::optional<std::string> console_variable_value(std::string_view name) const;
    // What clients that are not administrators may read: no passwords, no
    // user variables.
    std::optional<std::string> public_console_variable_value(std::string_view name) const;
    // Only g_mode, g_map, g_preset and the game parameters answer with the
    // world's packets; the issuing slot hears their errors, and why any
    // other write changes nothing or less than asked. A map change's world
    // starts at `now`.
    Packets apply_console_variable(std::uint8_t slot, std::string_view name, std::string_view value,
                                   qz_server_core::Instant now);
    std::string console_variable_list() const;
    // Whether a variable's value came from a password: one of the two
    // passwords, a user variable set from one, or a value start-up keeps
    // hidden; an empty value shows nothing.
    bool console_value_is_secret(std::string_view name, std::string_view value) const;
    // A text of the running command as its replies and lines show it:
    // "(not shown)" when the command took a password.
    std::string shown_console_value(std::string_view value) const;
    // A value as a reply quotes it: as shown_console_value shows it, cut to
    // console::maxReplyValueBytes, so that every reply fits in one message.
    std::string reply_value(std::string_view value) const;

    // Console commands on behalf of the issuing slot. `down` is false only
    // inside asup; nested text runs at depth + 1 while depth <= 15.
    // A top-level caller may ask how many of the packets the text's first
    // command made.
    Packets execute_command_with_depth_and_down(std::uint8_t slot, std::string_view text,
                                                std::uint32_t depth, bool down,
                                                qz_server_core::Instant now,
                                                std::size_t* first_command_packets = nullptr);
    // Requires at least one argument.
    Packets execute_command_args(std::uint8_t slot, const std::vector<std::string>& arguments,
                                 std::uint32_t depth, bool down, qz_server_core::Instant now);
    static std::vector<std::string_view> console_help_lines(std::string_view name);
    Packets console_help(std::uint8_t slot, std::string_view name) const;
    static std::string console_command_list();
    Packets execute_do_command(std::uint8_t slot, const std::vector<std::string>& arguments,
                               std::uint32_t depth, qz_server_core::Instant now);
    Packets execute_cat_command(std::uint8_t slot, const std::vector<std::string>& arguments,
                                bool separated, qz_server_core::Instant now);
    Packets execute_new_command(std::uint8_t slot, const std::vector<std::string>& arguments,
                                qz_server_core::Instant now);
    Packets execute_set_command(std::uint8_t slot, const std::vector<std::string>& arguments,
                                qz_server_core::Instant now);
    Packets execute_exec_command(std::uint8_t slot, const std::vector<std::string>& arguments,
                                 std::uint32_t depth, qz_server_core::Instant now);
    Packets execute_idle_command(std::uint8_t slot, const std::vector<std::string>& arguments);
    Packets execute_team_command(std::uint8_t slot, const std::vector<std::string>& arguments,
                                 qz_server_core::Instant now);
    Packets execute_cycle_command(std::uint8_t slot, const std::vector<std::string>& arguments,
                                  qz_server_core::Instant now);
    Packets execute_numeric_fold_command(std::uint8_t slot,
                                         const std::vector<std::string>& arguments, bool sum,
                                         qz_server_core::Instant now);

    // Console text a client sent in an `AdminCommand` (admin_only) or a `ConsoleCommand`.
    Packets handle_remote_command(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                  bool admin_only, qz_server_core::Instant now);
    // ---- end of console ----

    // ---- administration ----
    Packets handle_admin_request(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                 qz_server_core::Instant now);
    // One "qz-server admin event=…" line on standard error about the client
    // in the slot; never a password.
    void log_admin_event(std::string_view event, std::uint8_t slot) const;
    // Writes the failed logins held back while their address's last line
    // was under a second old.
    void report_admin_failures(qz_server_core::Instant now);

    // ---- state of the console ----
    // Made by console text, never removed while the server runs.
    std::map<std::string, std::string, std::less<>> user_variables;
    // The work left to the top-level console text that is running, if any.
    std::optional<config::console::WorkBudget> console_work;
    // The user variables whose values came from a password.
    std::vector<std::string> secret_variables;
    // The running command took a password through "$" or a variable set
    // from one, or runs in the text of a command that did (do, exec and the
    // key-state commands).
    bool console_reads_password = false;
    // ---- end of state of the console ----
};

}  // namespace qz_server::server

// The console's commands as one table: a command's name, who may send it
// from a client, its help text and its body stand in one row. The help, the
// command list, dispatch and the check of remote text all read it.
namespace qz_server::server::console {

// The most of one value a reply quotes: a message carries about 4 KiB, and a
// reply may quote a name and several paths made from it.
inline constexpr std::size_t maxReplyValueBytes = 400;

// The text cut at a character boundary to at most max_bytes, with "..."
// after it when anything was cut.
std::string cut_for_reply(std::string_view text, std::size_t max_bytes = maxReplyValueBytes);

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
