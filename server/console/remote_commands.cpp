// Console text that clients send: administrators run it whole as trusted
// text; everyone else runs only the public commands, reads only what clients
// may read, and is held to a bounded number of commands per packet.
#include "server/console/console_layer.hpp"

#include <optional>
#include <string>

#include "server/config/console.hpp"
#include "server/console/console_commands.hpp"

namespace qz_server::server {

namespace {
namespace remote_cmd {

// A packet of up to 64 KiB holds tens of thousands of commands, each with a
// reply; beyond this many the rest is skipped, so one packet's replies stay
// a few hundred packets at most.
constexpr std::size_t maxPublicCommandsPerText = 32;

}  // namespace remote_cmd
}  // namespace

Packets ConsoleLayer::handle_remote_command(std::uint8_t slot,
                                            std::span<const std::uint8_t> payload, bool admin_only,
                                            qz_server_core::Instant now) {
    const auto text = client_session::command_text(payload);
    if (!text) {
        return drop_connected_with_packets_policy(slot, qz_server_core::DropReason::Error, true,
                                                  std::nullopt);
    }
    Packets out;
    const auto reply = [&](std::string_view message) {
        if (auto packet = private_message(slot, message)) out.push_back(std::move(*packet));
    };
    // The packet as it came, its kind byte included.
    const std::size_t packet_bytes = payload.size() + 1;
    const auto& entry = session.clients.entry(slot);
    const bool admin = entry.has_value() && entry->admin;
    if (admin) {
        std::size_t first_command_packets = 0;
        out =
            execute_command_with_depth_and_down(slot, *text, 0, true, now, &first_command_packets);
        limit_output(slot, packet_bytes, first_command_packets, out, now);
        return out;
    }
    if (admin_only) {
        reply("You are not an admin.");
        limit_output(slot, packet_bytes, out.size(), out, now);
        return out;
    }

    const console::VariableLookup lookup = [this](std::string_view name) {
        return public_console_variable_value(name);
    };
    std::size_t run = 0;
    std::optional<std::size_t> first_command_packets;
    for (const std::string_view command : console::split_console_commands(*text)) {
        if (run == 1 && !first_command_packets) first_command_packets = out.size();
        if (run == remote_cmd::maxPublicCommandsPerText) break;
        const auto expanded =
            console::expand_console_tokens_within(command, lookup, config::maxConfigCommandBytes);
        if (!expanded) {
            ++run;
            reply(console::tooLongCommandReply);
            continue;
        }
        const std::vector<std::string> arguments = console::parse_console_args(*expanded);
        if (arguments.empty()) continue;
        ++run;
        const std::string& name = arguments.front();
        const console::Command* known = console::find_command(name);
        if (known != nullptr && known->access == console::Access::Anyone) {
            Packets ran = execute_command_args(slot, arguments, 0, true, now);
            out.insert(out.end(), std::make_move_iterator(ran.begin()),
                       std::make_move_iterator(ran.end()));
            continue;
        }
        if (arguments.size() == 1) {
            if (const auto value = public_console_variable_value(name)) {
                reply("'" + name + "' -> '" + *value + "'");
                continue;
            }
        }
        if (known != nullptr || console_variable_exists(name)) {
            reply("You are not an admin.");
        } else {
            reply("Unknown command '" + name + "'.");
        }
    }
    limit_output(slot, packet_bytes, first_command_packets.value_or(out.size()), out, now);
    return out;
}

}  // namespace qz_server::server
