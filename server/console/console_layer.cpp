// The console: its commands, its variables, the console text clients send,
// and the administrator login.
#include "server/console/console_layer.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "map/text.hpp"
#include "server/base/debug_text.hpp"
#include "server/base/plain_text.hpp"
#include "server/base/secrets.hpp"
#include "server/config/config.hpp"
#include "server/config/console.hpp"
#include "server/network/transport.hpp"
#include "server/packets/wire.hpp"
#include "server/rules/map_policy.hpp"
#include "server/rules/world_rules.hpp"
#include "server/state/client_session.hpp"

namespace qz_server::server {

// Text within max_bytes comes back unchanged. Longer text keeps the whole characters that fit and
// gains three dots on top of the limit, so the result may be max_bytes + 3 bytes long. With a
// limit of 5, the seven bytes of "abcdéf" stop before the two-byte é, since 4 + 2 is past 5, and
// give "abcd...". A caller with a hard bound takes the three off first, as fitted does.
std::string console::cut_for_reply(std::string_view text, std::size_t max_bytes) {
    if (text.size() <= max_bytes) return std::string(text);
    std::size_t cut = 0;
    while (cut < text.size()) {
        const auto next = qz_map::text::decode_next(text, cut);
        if (cut + next.length > max_bytes) break;
        // The loop ends because decode_next gives a length above zero; cutting at a byte count
        // instead could leave half a character at the end.
        cut += next.length;
    }
    std::string kept(text.substr(0, cut));
    kept.append("...");
    return kept;
}

// ---- Commands ---------------------------------------------------------------
// The console's commands, run on behalf of one client slot: the table of
// commands with their help texts, dispatch, key states and nesting, and the
// commands with bodies of their own. Replies go to the issuing client as private messages.

namespace {
namespace console_cmd {

// Text nested by do, exec and the key-state commands runs only from depths
// up to this, so the deepest nested text runs at depth 16.
constexpr std::uint32_t maxNestingDepth = 15;

// Joins the arguments from first onward. The blanks of the text as typed were lost when it was
// parsed, so the separator stands once between neighbours: {"echo", "a", "b"} from 1 with " "
// gives "a b". A first at or past the end gives empty text.
std::string joined_from(const std::vector<std::string>& arguments, std::size_t first,
                        std::string_view separator) {
    std::string text;
    for (std::size_t i = first; i < arguments.size(); ++i) {
        if (i > first) text.append(separator);
        text.append(arguments[i]);
    }
    return text;
}

// The measure run_console_text charges to the budget for replies: the bytes of the packets,
// whoever they are addressed to.
std::size_t payload_bytes(const Packets& packets) {
    std::size_t bytes = 0;
    for (const OutboundPacket& packet : packets) bytes += packet.bytes.size();
    return bytes;
}

// Changes one ASCII letter by arithmetic, so no locale has a say and a text that starts with a
// digit, a capital or a multi-byte character stays as it is. The skipped-work notice needs it to
// stand as a sentence of its own.
std::string capitalized(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

static_assert(config::maxConfigCommandBytes == 65536, "the text of tooLongCommandReply");

// The room a message leaves for its text: the transport never sends a
// longer one, and its issuer would hear nothing at all.
std::size_t message_text_room() {
    // Worked out on the first call and kept: the size limit less the size of a message with no
    // text. This holds as long as a message costs the same beyond its text for any address, so
    // wire::message_packet must keep that overhead fixed.
    static const std::size_t room =
        transport::max_other_packet_size -
        wire::message_packet(qz_server_core::SocketAddress{}, "").bytes.size();
    return room;
}

// What one message carries of a text.
std::string fitted(std::string_view text) {
    if (text.size() <= message_text_room()) return std::string(text);
    // The three bytes taken off are those cut_for_reply adds as dots, so a cut text fills the room
    // at most and doesn't run over it.
    return console::cut_for_reply(text, message_text_room() - 3);
}

// Every occurrence of a long value cut as a reply quotes it: an error text
// names it, and the paths made from it, whole.
std::string with_value_cut(std::string text, std::string_view value) {
    // The same threshold as cut_for_reply uses, so a value that would be quoted whole is left
    // whole here too.
    if (value.size() <= console::maxReplyValueBytes) return text;
    const std::string cut = console::cut_for_reply(value);
    // The search goes on after the cut just put in. A value three bytes over the limit that ends
    // in "..." is equal to its own cut, and searching again from the same place would find it
    // without end.
    for (std::size_t at = text.find(value); at != std::string::npos;
         at = text.find(value, at + cut.size())) {
        text.replace(at, value.size(), cut);
    }
    return text;
}

// Finds the slot's entry in the driver's current projection, or null when it has none. The pointer
// goes into the driver's own data, so take what is needed from it before asking the driver for a
// change and look it up again afterwards, as execute_team_command does.
const qz_game_machine::SlotProjection* projection_of(const ConsoleLayer& server,
                                                     std::uint8_t slot) {
    for (const auto& projection : server.driver.projection()) {
        if (projection.actor.slot == slot) return &projection;
    }
    return nullptr;
}

// The mode arrives as a plain byte. One that matches none of the four kinds, a number without a
// name included, gives false, so a new team mode has to be added here before the team command
// works in it.
bool allows_team_changes(std::uint8_t mode) {
    using game_mode::GameModeKind;
    const auto kind = static_cast<GameModeKind>(mode);
    return kind == GameModeKind::Tdm || kind == GameModeKind::Ctf ||
           kind == GameModeKind::ClanArena || kind == GameModeKind::Sacrifice;
}

// False for an empty slot as well as for a client without the right. quit and exec ask this in
// their own bodies, because the table's Access is looked at in handle_remote_command and not in
// execute_command_args.
bool is_connected_admin(const ConsoleLayer& server, std::uint8_t slot) {
    const auto& entry = server.session.clients.entry(slot);
    return entry.has_value() && entry->admin;
}

// One private message, shortened to what a packet carries. When private_message makes no packet
// the result is empty, so callers can append it without a check.
Packets reply(const ConsoleLayer& server, std::uint8_t slot, std::string_view text) {
    Packets out;
    if (auto packet = server.private_message(slot, fitted(text))) out.push_back(std::move(*packet));
    return out;
}

// The name may be the product of an expansion, so it goes through reply_value: a name built from a
// password is answered as "(not shown)", and a long one is cut.
Packets unknown_command(const ConsoleLayer& server, std::uint8_t slot, std::string_view name) {
    return reply(server, slot, "Unknown command '" + server.reply_value(name) + "'.");
}

// The packets that must still go out with a world change's failure,
// followed by the reply naming it.
Packets failure_replied(const ConsoleLayer& server, std::uint8_t slot,
                        WorldLayer::ChangeFailure failure, std::string_view command) {
    // Just the packets are moved out here; the error is still whole for the next line to show.
    Packets out = std::move(failure.packets);
    append(out, reply(server, slot, std::string(command) + " failed: " + display(failure.error)));
    return out;
}

// Inside asup only the key-state commands act.
Packets released_key_command(ConsoleLayer& server, std::uint8_t slot,
                             const std::vector<std::string>& arguments, std::uint32_t depth,
                             qz_server_core::Instant now) {
    // The branch execute_command_args takes when down is false. asdown turns the key to pressed
    // for its rest, asup leaves it released, and onup runs its rest as pressed so that ordinary
    // commands act again. "asup onup echo hi" at depth 0 reaches here with "onup echo hi" at depth
    // 1, which runs "echo hi" at depth 2 with the key down.
    const std::string_view name = arguments.front();
    const bool has_rest = arguments.size() > 1;
    const bool nests = depth <= maxNestingDepth;
    if (name == "asup" || name == "asdown") {
        if (!has_rest) return server.console_help(slot, name);
        if (!nests) return {};
        return server.execute_command_with_depth_and_down(slot, joined_from(arguments, 1, " "),
                                                          depth + 1, name == "asdown", now);
    }
    if (name == "onup") {
        if (!has_rest || !nests) return {};
        return server.execute_command_with_depth_and_down(slot, joined_from(arguments, 1, " "),
                                                          depth + 1, true, now);
    }
    // A known command, ondown among them, or a variable does nothing on release and says nothing.
    // A name that is neither is still answered, so a mistyped one doesn't go unheard.
    if (console::find_command(name) != nullptr || server.console_variable_exists(name)) return {};
    return unknown_command(server, slot, name);
}

using BotSlots = std::array<bool, qz_server_core::MAX_PLAYERS>;

// Marks slots rather than counting bots, so that two of these taken around a change show which
// slot is new. A slot number past the array is passed over.
BotSlots bot_slots(const ConsoleLayer& server) {
    BotSlots bots{};
    for (const auto& projection : server.driver.projection()) {
        if (projection.bot && projection.actor.slot < bots.size())
            bots[projection.actor.slot] = true;
    }
    return bots;
}

// The slot rembot takes its bot from: the last bot of the projection.
std::optional<std::uint8_t> last_bot_slot(const ConsoleLayer& server) {
    // The search runs backwards, so the first hit is the last bot. An empty projection, or one
    // with people alone, ends at rend and gives nothing.
    const auto& projections = server.driver.projection();
    const auto last = std::ranges::find_if(projections.rbegin(), projections.rend(),
                                           [](const auto& p) { return p.bot.has_value(); });
    if (last == projections.rend()) return std::nullopt;
    return last->actor.slot;
}

// A bot joins without a word to anyone, so its issuer hears where it went,
// or why none did.
Packets addbot_command(ConsoleLayer& server, std::uint8_t slot,
                       const std::vector<std::string>& arguments) {
    // The profile used when no name is given. A name that parse_bot_profile doesn't know empties
    // it, and the next check then answers with the help, as it does for more than one argument.
    std::optional<qz_game_machine::wire_generated::BotProfile> profile =
        qz_game_machine::wire_generated::BotProfile::LegacyV1;
    if (arguments.size() == 2) profile = world_rules::parse_bot_profile(arguments[1]);
    if (arguments.size() > 2 || !profile) return server.console_help(slot, arguments.front());
    const BotSlots before = bot_slots(server);
    // Taken before the attempt, as it explains a failure to add and must describe the state the
    // attempt met. The test is "at least" and not "equal" because sv_maxclients can be set at any
    // time, with no tie here to the number of clients already in.
    const bool full = server.driver.projection().size() >= server.config.max_clients;
    // Success means the change went through, not that a bot came in: the two readings of bot_slots
    // decide that.
    auto added = server.add_managed_bot_with_profile(*profile);
    if (!added) return failure_replied(server, slot, std::move(added).error(), arguments.front());
    Packets out = std::move(*added);
    const BotSlots after = bot_slots(server);
    // The first slot that holds a bot now and held none before is the one reported. With bots in 2
    // and 5 before and in 2, 3 and 5 after, the reply names slot 3.
    for (std::size_t at = 0; at < after.size(); ++at) {
        if (after[at] && !before[at]) {
            append(out, reply(server, slot, "Added a bot in slot " + std::to_string(at) + "."));
            return out;
        }
    }
    append(out, reply(server, slot,
                      full ? "Couldn't add a bot: the server is full (sv_maxclients " +
                                 std::to_string(server.config.max_clients) + ")."
                           : std::string("Couldn't add a bot: the game admitted none.")));
    return out;
}

Packets rembot_command(ConsoleLayer& server, std::uint8_t slot,
                       const std::vector<std::string>& arguments) {
    // Read before the removal, since the reply has to name a slot whose bot is gone from the
    // projection by then.
    const std::optional<std::uint8_t> bot = last_bot_slot(server);
    if (!bot) return reply(server, slot, "There is no bot to remove.");
    auto removed = server.remove_managed_bot();
    if (!removed)
        return failure_replied(server, slot, std::move(removed).error(), arguments.front());
    Packets out = std::move(*removed);
    append(out, reply(server, slot, "Removed the bot in slot " + std::to_string(*bot) + "."));
    return out;
}

Packets maprestart_command(ConsoleLayer& server, std::uint8_t slot,
                           const std::vector<std::string>& arguments, qz_server_core::Instant now) {
    // The reply is appended behind the restart's own packets, and a failure goes through
    // failure_replied so that packets it still owes are not lost.
    auto restarted = server.map_restart(now);
    if (!restarted)
        return failure_replied(server, slot, std::move(restarted).error(), arguments.front());
    Packets out = std::move(*restarted);
    append(out, reply(server, slot, "Map restarted."));
    return out;
}

// Exactly the slot the argument names, or nobody.
Packets kick_command(ConsoleLayer& server, std::uint8_t slot,
                     const std::vector<std::string>& arguments) {
    // A missing argument and one that is no slot number both end in the help text. Words after the
    // slot are ignored.
    const auto target = arguments.size() > 1 ? plain_text::slot_number(arguments[1]) : std::nullopt;
    if (!target) return server.console_help(slot, arguments.front());
    // Checked apart from the number's form, so that an empty slot gets its own answer rather than
    // the usage line.
    if (!server.session.clients.entry(*target)) {
        return reply(
            server, slot,
            "No connected player in slot " + server.reply_value(std::to_string(*target)) + ".");
    }
    return server.drop_connected_with_packets_policy(*target, qz_server_core::DropReason::Kick,
                                                     true, std::nullopt);
}

// A name that is no command: a variable read alone or written with a value.
Packets variable_by_name(ConsoleLayer& server, std::uint8_t slot,
                         const std::vector<std::string>& arguments, qz_server_core::Instant now) {
    // Reached when the first word is no command. "sv_name My Server" writes "My Server", the rest
    // joined by single blanks; "sv_name" alone is answered with its value. Writing goes through
    // apply_console_variable, so this short form keeps the same rules as set.
    const std::string& name = arguments.front();
    if (!server.console_variable_exists(name)) return unknown_command(server, slot, name);
    if (arguments.size() > 1)
        return server.apply_console_variable(slot, name, joined_from(arguments, 1, " "), now);
    // A name can exist without having a value: a start-up name such as debugmap is known by its
    // list, yet reads as nothing when neither the configuration nor a user variable holds it. It
    // is then answered as unknown.
    const auto value = server.console_variable_value(name);
    if (!value) return unknown_command(server, slot, name);
    // Shown as asked for, passwords included: only the length is bounded.
    return reply(
        server, slot,
        "'" + console::cut_for_reply(name) + "' -> '" + console::cut_for_reply(*value) + "'");
}

// The commands of one text, under the running budget.
Packets run_console_text(ConsoleLayer& server, std::uint8_t slot, std::string_view text,
                         std::uint32_t depth, bool down, qz_server_core::Instant now,
                         std::size_t* first_command_packets) {
    // Splits the text, then expands, parses and runs one command at a time. A command therefore
    // sees what the one before it has set, and a separator that comes out of a variable's value
    // doesn't start a new command. console_work must hold a budget on entry;
    // execute_command_with_depth_and_down sees to that.
    Packets out;
    bool first = true;
    // Records how many packets stood in the result after the first command that ran or was
    // refused. Empty commands in front of it don't count, and when no command gets that far the
    // caller's value stays untouched.
    const auto note_first = [&] {
        if (first && first_command_packets != nullptr) *first_command_packets = out.size();
        first = false;
    };
    config::console::WorkBudget& work = *server.console_work;
    // The text is charged by its length before it is split, so a long text made of nothing but
    // empty commands still costs something.
    if (!work.take_text(text.size())) return out;
    // What runs this text took a password if the command that runs it did.
    const bool outer = server.console_reads_password;
    bool reads = outer;
    // The lookup notes in passing whether a secret value went into the command. The note is taken
    // during expansion because afterwards the value is just part of the text.
    const config::console::VariableLookup lookup = [&server, &reads](std::string_view name) {
        auto value = server.console_variable_value(name);
        if (value && server.console_value_is_secret(name, *value)) reads = true;
        return value;
    };
    for (const std::string_view command : config::console::split_console_commands(text)) {
        // Set back for each command, so a password read by one doesn't hide the replies of the
        // next. When the text itself came from a password, outer is true and each of its commands
        // stays marked.
        reads = outer;
        const auto expanded = config::console::expand_console_tokens_within(
            command, lookup, config::maxConfigCommandBytes);
        if (!expanded) {
            // Its expansion cost the whole limit before it was refused.
            if (!work.take_command(config::maxConfigCommandBytes)) break;
            Packets refused = reply(server, slot, config::console::tooLongCommandReply);
            work.add_output(payload_bytes(refused));
            append(out, std::move(refused));
            note_first();
            continue;
        }
        const std::vector<std::string> arguments = config::console::parse_console_args(*expanded);
        if (arguments.empty()) continue;
        // Charged by the expanded size, since a short command can grow long through its variables.
        // A refusal ends the text here; the top-level call tells the issuer that the rest was
        // skipped.
        if (!work.take_command(expanded->size())) break;
        // The mark lives on the server while the command runs, where reply_value,
        // apply_console_variable and nested texts read it. It goes back to outer right after, or
        // later commands would be treated as if they too had read a password.
        server.console_reads_password = reads;
        Packets ran = server.execute_command_args(slot, arguments, depth, down, now);
        server.console_reads_password = outer;
        // Counted once the command is done. Packets from nested text were already counted by the
        // inner call and count again here, so deep nesting spends the output budget faster.
        work.add_output(payload_bytes(ran));
        append(out, std::move(ran));
        note_first();
    }
    return out;
}

// False when no budget is running. do and exec ask it between their texts, so that a spent budget
// ends their loops instead of leaving each remaining variable or line to be refused in turn.
bool work_spent(const ConsoleLayer& server) {
    return server.console_work && server.console_work->spent;
}

// The bodies the table names; dispatch hands each its call.
using console::Access;
using console::CommandCall;

bool has_rest(const CommandCall& call) {
    return call.arguments.size() > 1;
}

std::string rest(const CommandCall& call) {
    return joined_from(call.arguments, 1, " ");
}

// asdown, asup and ondown: the rest runs one level deeper, the key as given.
Packets run_key_state(ConsoleLayer& server, const CommandCall& call, bool down) {
    // This runs with the key pressed; a release goes to released_key_command. The three commands
    // differ by the state they hand on: asdown and ondown pass pressed, asup passes released.
    // Without a rest the help is sent, and past the depth limit nothing runs and nothing is said.
    const std::string_view name = call.arguments.front();
    if (!has_rest(call)) return server.console_help(call.slot, name);
    if (call.depth > maxNestingDepth) return {};
    return server.execute_command_with_depth_and_down(call.slot, rest(call), call.depth + 1, down,
                                                      call.now);
}

Packets run_echo(ConsoleLayer& server, const CommandCall& call) {
    if (!has_rest(call)) return server.console_help(call.slot, call.arguments.front());
    return reply(server, call.slot, rest(call));
}

// Looks at the first argument and ignores further ones. Without an argument the empty name is
// passed on, which console_help_lines takes as a request for help's own text.
Packets run_help(ConsoleLayer& server, const CommandCall& call) {
    return server.console_help(call.slot,
                               has_rest(call) ? std::string_view(call.arguments[1]) : "");
}

// With the key pressed there is nothing to do: the rest is run by released_key_command when the
// key state is released. A bare onup gets its usage line here, while on release it stays silent.
Packets run_onup(ConsoleLayer& server, const CommandCall& call) {
    return has_rest(call) ? Packets{} : server.console_help(call.slot, call.arguments.front());
}

Packets run_quit(ConsoleLayer& server, const CommandCall& call) {
    // Asked here as well as in handle_remote_command, since a command can also arrive through
    // execute_command_args without passing the table's Access.
    if (!is_connected_admin(server, call.slot))
        return reply(server, call.slot, "You are not an admin.");
    // Logged before the run state changes, while the client's slot still supplies the address and
    // name for the line.
    server.log_admin_event("quit", call.slot);
    // A failed run stays failed: its exit status must say so.
    if (server.run_state == RunState::Running) server.run_state = RunState::Stopped;
    return {};
}

Packets run_say(ConsoleLayer& server, const CommandCall& call) {
    if (!has_rest(call)) return server.console_help(call.slot, call.arguments.front());
    // What everyone hears shows no password, as echo's reply to the issuer may.
    return server.broadcast_message(fitted(server.shown_console_value(rest(call))));
}

// Help texts are sent one line a message; two blanks inside a line are the
// text's own.
constexpr std::array<console::Command, 26> commandTable = {{
    {"addbot", Access::Admin, "Usage: addbot [legacy|dummy|novice|rival|ace]", "",
     [](ConsoleLayer& s, const CommandCall& c) { return addbot_command(s, c.slot, c.arguments); }},
    {"asdown", Access::Admin, "Usage: asdown [commands]+",
     "Executes the command string as if it were bound\n"
     "to a key and that key was pressed.",
     [](ConsoleLayer& s, const CommandCall& c) { return run_key_state(s, c, true); }},
    {"asup", Access::Admin, "Usage: asup [commands]+",
     "Executes the command string as if it were bound\n"
     "to a key and that key was released.",
     [](ConsoleLayer& s, const CommandCall& c) { return run_key_state(s, c, false); }},
    {"cat", Access::Admin, "Usage: cat [vardest] [varsrc]*",
     "Concatenate variable values, separating with spaces.\n"
     "Note: if no varsrc are supplied, \"cat vardest\" will clear the value of vardest.",
     [](ConsoleLayer& s, const CommandCall& c) {
         // The flag asks for a blank between the values; cat_ns shares the body and passes false.
         return s.execute_cat_command(c.slot, c.arguments, true, c.now);
     }},
    {"cat_ns", Access::Admin, "Usage: cat_ns [vardest] [varsrc]*",
     "Concatenate variable values, without space separators.\n"
     "Note: if no varsrc are supplied, \"cat vardest\" will clear the value of vardest.",
     [](ConsoleLayer& s, const CommandCall& c) {
         return s.execute_cat_command(c.slot, c.arguments, false, c.now);
     }},
    {"cycle", Access::Admin, "Usage: cycle [var] <value>*",
     "Cycle a var between 0 and 1, or through any sequence of values.",
     [](ConsoleLayer& s, const CommandCall& c) {
         return s.execute_cycle_command(c.slot, c.arguments, c.now);
     }},
    {"do", Access::Admin, "Usage: do [variable]+",
     "Execute the values of a sequence of one or more variables.",
     [](ConsoleLayer& s, const CommandCall& c) {
         // do, exec and the key-state commands are the rows that hand on the depth, because their
         // bodies run further text. A new command that runs text must do so too, or the nesting
         // limit would not see it.
         return s.execute_do_command(c.slot, c.arguments, c.depth, c.now);
     }},
    {"echo", Access::Anyone, "Usage: echo [text]+", "Display a line of text.", run_echo},
    {"exec", Access::Admin, "Usage: exec [file]",
     "Execute a server-local config file (admin only).",
     [](ConsoleLayer& s, const CommandCall& c) {
         return s.execute_exec_command(c.slot, c.arguments, c.depth, c.now);
     }},
    {"help", Access::Anyone, "Usage: help [command]", "Display the help info for a command.",
     run_help},
    {"idle", Access::Anyone, "Usage: idle on|off",
     "Judge this client against the longer connection timeout.\n"
     "A browser tab that loses focus stops sending, and the server has\n"
     "only silence to go on; this buys a bounded multiple of the\n"
     "configured timeout. It does not keep a client that has gone for\n"
     "good.",
     [](ConsoleLayer& s, const CommandCall& c) {
         return s.execute_idle_command(c.slot, c.arguments);
     }},
    {"kick", Access::Admin, "Usage: kick [slot]", "",
     [](ConsoleLayer& s, const CommandCall& c) { return kick_command(s, c.slot, c.arguments); }},
    {"lc", Access::Anyone, "Usage: lc", "Display a list of commands.",
     [](ConsoleLayer& s, const CommandCall& c) {
         // The list goes out as one message, so reply shortens it should the table outgrow a
         // packet.
         return reply(s, c.slot, ConsoleLayer::console_command_list());
     }},
    {"lv", Access::Anyone, "Usage: lv", "Display a list of variables.",
     [](ConsoleLayer& s, const CommandCall& c) {
         return reply(s, c.slot, s.console_variable_list());
     }},
    {"maprestart", Access::Admin, "Usage: maprestart", "",
     [](ConsoleLayer& s, const CommandCall& c) {
         return maprestart_command(s, c.slot, c.arguments, c.now);
     }},
    {"new", Access::Admin, "Usage: new [variable]+",
     "Create one or more new variables.\n"
     "Note: if a variable already exists, its value will be cleared.",
     [](ConsoleLayer& s, const CommandCall& c) {
         return s.execute_new_command(c.slot, c.arguments, c.now);
     }},
    {"ondown", Access::Admin, "Usage: ondown [commands]+",
     "Executes the command string only when a key\n"
     "is pressed.  Only applies to bound commands.",
     [](ConsoleLayer& s, const CommandCall& c) { return run_key_state(s, c, true); }},
    {"onup", Access::Admin, "Usage: onup [commands]+",
     "Executes the command string only when a key\n"
     "is released.  Only applies to bound commands.",
     run_onup},
    {"product", Access::Admin, "Usage: product [var] [factor]*",
     "Multiplies the factors and stores the result in var.\n"
     "Example: 'product sens 0.5 $sens' halves sens.",
     [](ConsoleLayer& s, const CommandCall& c) {
         // The flag chooses between the two folds: false multiplies, as here, and true adds, as in
         // the row for sum.
         return s.execute_numeric_fold_command(c.slot, c.arguments, false, c.now);
     }},
    {"quit", Access::Admin, "Usage: quit", "", run_quit},
    {"readyall", Access::Admin, "Usage: readyall", "",
     [](ConsoleLayer& s, const CommandCall&) { return s.ready_all(); }},
    {"rembot", Access::Admin, "Usage: rembot", "",
     [](ConsoleLayer& s, const CommandCall& c) { return rembot_command(s, c.slot, c.arguments); }},
    {"say", Access::Admin, "Usage: say [text]+", "", run_say},
    {"set", Access::Admin, "Usage: set [variable] [value]*",
     "Examine or change the value of a variable.\n"
     "To view a list of variables, type lv.",
     [](ConsoleLayer& s, const CommandCall& c) {
         return s.execute_set_command(c.slot, c.arguments, c.now);
     }},
    {"sum", Access::Admin, "Usage: sum [var] [term]*",
     "Sums the terms and stores the result in var.\n"
     "Example: 'sum sens 1.0 $sens' adds one to sens.",
     [](ConsoleLayer& s, const CommandCall& c) {
         return s.execute_numeric_fold_command(c.slot, c.arguments, true, c.now);
     }},
    {"team", Access::Anyone, "Usage: team <cyan|gold|auto>", "Change teams during warmup.",
     [](ConsoleLayer& s, const CommandCall& c) {
         return s.execute_team_command(c.slot, c.arguments, c.now);
     }},
}};

}  // namespace console_cmd
}  // namespace

// The table is a constant with static storage, so the span, and the row pointers find_command
// gives out, stay valid for the whole run of the program.
std::span<const console::Command> console::commands() {
    return console_cmd::commandTable;
}

const console::Command* console::find_command(std::string_view name) {
    // A walk over 26 rows. execute_command_args asks here before it looks at variables, so a user
    // variable named like a command can't be read by typing its name, though "$" still reaches it.
    for (const Command& command : console_cmd::commandTable) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

std::vector<std::string_view> ConsoleLayer::console_help_lines(std::string_view name) {
    // Help alone is help's own help.
    const console::Command* command = console::find_command(name.empty() ? "help" : name);
    if (command == nullptr) return {"Unknown command."};
    // The lines are views into the table's own texts or a literal, so the result may outlive the
    // command object and needs no copies. For asup it holds three lines: the usage and the two
    // halves of its help.
    std::vector<std::string_view> lines = {command->usage};
    for (std::string_view help = command->help; !help.empty();) {
        const std::size_t end = help.find('\n');
        lines.push_back(help.substr(0, end));
        // After the last line there is no '\n' left, and the remainder becomes empty, which ends
        // the loop. A '\n' at the very end of a help text adds no empty line, while two in a row
        // inside it would.
        help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    }
    return lines;
}

// Sends one message per line, in order. An unknown name yields the single line "Unknown command.",
// so callers may pass a name they haven't checked.
Packets ConsoleLayer::console_help(std::uint8_t slot, std::string_view name) const {
    Packets out;
    for (const std::string_view line : console_help_lines(name)) {
        if (auto packet = private_message(slot, line)) out.push_back(std::move(*packet));
    }
    return out;
}

std::string ConsoleLayer::console_command_list() {
    const std::span<const console::Command> all = console::commands();
    // Gives "Commands (26): addbot asdown asup" and so on in the table's order. The count is read
    // from the table, so a new row needs no change here.
    std::string text = "Commands (" + std::to_string(all.size()) + "):";
    for (const console::Command& command : all) {
        text.push_back(' ');
        text.append(command.name);
    }
    return text;
}

// Nesting recurses through the commands that run text; every path to here
// from within a command goes up one depth and stops past maxNestingDepth.
// The text that finds no budget running is a top-level one: everything it
// runs shares its budget, and its issuer hears once that the rest was
// skipped.
Packets ConsoleLayer::execute_command_with_depth_and_down(std::uint8_t slot, std::string_view text,
                                                          std::uint32_t depth, bool down,
                                                          qz_server_core::Instant now,
                                                          std::size_t* first_command_packets) {
    // An absent budget marks the outermost text. A nested call finds one running and neither
    // starts nor ends it, which is how a chain of do and exec draws on a single allowance.
    const bool top_level = !console_work.has_value();
    if (top_level) console_work.emplace();
    // Cleared first, so a caller reads 0 when the text holds no command or the budget refuses it.
    // Nested calls don't pass the pointer on, as the count concerns the top-level text's first
    // command.
    if (first_command_packets != nullptr) *first_command_packets = 0;
    Packets out = console_cmd::run_console_text(*this, slot, text, depth, down, now,
                                                top_level ? first_command_packets : nullptr);
    if (top_level) {
        // Copied out before the reset destroys the budget that holds it. Without the reset the
        // next client's text would look nested and go on spending an old budget.
        const std::optional<config::console::WorkBudget::Limit> spent = console_work->spent;
        console_work.reset();
        if (spent)
            append(out,
                   console_cmd::reply(
                       *this, slot,
                       console_cmd::capitalized(config::console::skipped_notice(*spent)) + "."));
    }
    return out;
}

Packets ConsoleLayer::execute_command_args(std::uint8_t slot,
                                           const std::vector<std::string>& arguments,
                                           std::uint32_t depth, bool down,
                                           qz_server_core::Instant now) {
    // The list must not be empty, since front is taken unchecked; both run_console_text and
    // handle_remote_command skip empty lists before calling. The first argument itself may be an
    // empty string, and then nothing happens.
    const std::string_view name = arguments.front();
    if (name.empty()) return {};
    // The key state is judged before the table, because on release the key-state commands do
    // something else and other commands do nothing.
    if (!down) return console_cmd::released_key_command(*this, slot, arguments, depth, now);

    if (const console::Command* command = console::find_command(name))
        return command->run(*this, {slot, arguments, depth, now});
    // What is left is a variable or a mistake, and variable_by_name tells the two apart.
    return console_cmd::variable_by_name(*this, slot, arguments, now);
}

Packets ConsoleLayer::execute_do_command(std::uint8_t slot,
                                         const std::vector<std::string>& arguments,
                                         std::uint32_t depth, qz_server_core::Instant now) {
    if (arguments.size() < 2) return console_help(slot, arguments.front());
    Packets out;
    // At depth 15 the values still run, at depth 16; a do found at depth 16 stops here without a
    // word.
    if (depth > console_cmd::maxNestingDepth) return out;
    for (std::size_t i = 1; i < arguments.size() && !console_cmd::work_spent(*this); ++i) {
        // The value is a copy, so its text may rewrite or clear the very variable it came from
        // while it runs. A name without a value is skipped and the rest go on.
        const auto value = console_variable_value(arguments[i]);
        if (!value) continue;
        // A password run as text takes a password as much as "$" does.
        const bool outer =
            std::exchange(console_reads_password,
                          console_reads_password || console_value_is_secret(arguments[i], *value));
        append(out, execute_command_with_depth_and_down(slot, *value, depth + 1, true, now));
        // Put back after each variable, so that a password run as text marks its own commands and
        // not those of the variable after it.
        console_reads_password = outer;
    }
    return out;
}

Packets ConsoleLayer::execute_cat_command(std::uint8_t slot,
                                          const std::vector<std::string>& arguments, bool separated,
                                          qz_server_core::Instant now) {
    if (arguments.size() < 2) return console_help(slot, arguments.front());
    std::string joined;
    bool secret = false;
    // The target is argument 1 and the sources start at 2. A source without a value counts as
    // empty but keeps its separator: with a = 1 and b = 2, "cat x a nosuch b" stores "1", two
    // blanks and "2". With no sources the target is set to empty text.
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        if (separated && i > 2) joined.push_back(' ');
        const std::string value = console_variable_value(arguments[i]).value_or(std::string());
        // One secret source marks the whole joined value, since the parts can't be told apart once
        // they are joined.
        secret = secret || console_value_is_secret(arguments[i], value);
        joined.append(value);
        // Past the limit the value is refused whatever follows.
        if (joined.size() > config::maxConfigCommandBytes) break;
    }
    // The mark has to be up while the value is written. apply_console_variable then refuses it for
    // a setting, or stores it in a user variable that is remembered as secret.
    const bool outer = std::exchange(console_reads_password, console_reads_password || secret);
    Packets out = apply_console_variable(slot, arguments[1], joined, now);
    console_reads_password = outer;
    return out;
}

Packets ConsoleLayer::execute_new_command(std::uint8_t slot,
                                          const std::vector<std::string>& arguments,
                                          qz_server_core::Instant now) {
    if (arguments.size() < 2) return console_help(slot, arguments.front());
    Packets out;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // Each name is written as empty text through the same path as set, so a name that turns
        // out to be a setting follows that setting's rules instead of becoming a user variable.
        append(out, apply_console_variable(slot, arguments[i], "", now));
    }
    return out;
}

Packets ConsoleLayer::execute_set_command(std::uint8_t slot,
                                          const std::vector<std::string>& arguments,
                                          qz_server_core::Instant now) {
    if (arguments.size() < 3) return console_help(slot, arguments.front());
    // Everything after the name is the value, joined by single blanks: "set a 1 2" stores "1 2".
    return apply_console_variable(slot, arguments[1], console_cmd::joined_from(arguments, 2, " "),
                                  now);
}

Packets ConsoleLayer::execute_exec_command(std::uint8_t slot,
                                           const std::vector<std::string>& arguments,
                                           std::uint32_t depth, qz_server_core::Instant now) {
    if (arguments.size() < 2) return console_help(slot, arguments.front());
    Packets out;
    if (!console_cmd::is_connected_admin(*this, slot)) {
        if (auto packet = private_message(slot, "You are not an admin.")) {
            out.push_back(std::move(*packet));
        }
        return out;
    }
    // The depth is tested first, so a call that is nested too deep doesn't use up one of the
    // budget's files. Both refusals give no packet here; a spent budget is reported by the
    // top-level call.
    if (depth > console_cmd::maxNestingDepth || (console_work && !console_work->take_file()))
        return out;
    const auto text = config::console::read_runtime_exec_file(config.config_dir, arguments[1]);
    if (!text) {
        const std::string file = reply_value(arguments[1]);
        // A file over the size limit gets an answer of its own, with the limit in bytes. Other
        // errors share one wording. The name passes through reply_value, as it may come from a
        // variable.
        return console_cmd::reply(*this, slot,
                                  text.error() == std::errc::file_too_large
                                      ? "error: '" + file + "' is larger than " +
                                            std::to_string(config::console::maxExecFileBytes) +
                                            " bytes."
                                      : "error: couldn't open '" + file + "'.");
    }
    // A view into text, which stays alive until the loop below is done.
    const std::string_view body = *text;
    // A byte-order mark some editors write is no part of the first line.
    std::size_t start = body.starts_with(config::console::utf8ByteOrderMark)
                            ? config::console::utf8ByteOrderMark.size()
                            : 0;
    // take_line moves start past the line it returns, which is what carries the loop to the end of
    // the body. The budget is looked at before each line, so a long file stops soon after it is
    // spent.
    while (start < body.size() && !console_cmd::work_spent(*this)) {
        const std::string_view line = plain_text::take_line(body, start);
        // Each line is a text of its own, one level deeper and with the key pressed. The comment
        // is stripped before the line is split, so a separator inside a comment starts no command.
        append(out, execute_command_with_depth_and_down(
                        slot, config::console::strip_console_comment(line), depth + 1, true, now));
    }
    return out;
}

Packets ConsoleLayer::execute_idle_command(std::uint8_t slot,
                                           const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return console_help(slot, arguments.front());
    // Trimmed and put in lower case before comparing, so "ON" and a quoted " yes " both count as
    // on.
    std::string word(qz_map::text::trim_white_space(arguments[1]));
    for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    bool on = false;
    if (word == "1" || word == "on" || word == "yes" || word == "true") {
        on = true;
    } else if (!(word == "0" || word == "no" || word == "off" || word == "false")) {
        // A word that means neither on nor off changes nothing. Taking it for off would undo an
        // earlier "idle on" because of a typing mistake.
        return console_help(slot, arguments.front());
    }
    Packets out;
    auto result = driver.set_client_idle(slot, on);
    // Read before the result is moved into apply_committed on the next line; afterwards there is
    // nothing reliable left to ask.
    const bool committed = result.has_value() && result->committed;
    if (apply_committed(std::move(result), FillForm::ArenaEntry, out)) return out;
    // The session's own flag follows the driver and is set after the commit. Setting it for a
    // rejected change would leave the two in disagreement.
    if (committed && slot < qz_server_core::MAX_PLAYERS) {
        if (auto& entry = session.clients.entry(slot)) entry->idle = on;
    }
    const std::string_view text =
        !committed ? "Couldn't set idle: try again in a moment."
        : on       ? "Idle: this client is now judged against the longer timeout."
                   : "Idle off: this client is back on the ordinary timeout.";
    if (auto packet = private_message(slot, text)) out.push_back(std::move(*packet));
    return out;
}

Packets ConsoleLayer::execute_team_command(std::uint8_t slot,
                                           const std::vector<std::string>& arguments,
                                           qz_server_core::Instant now) {
    // Exactly one word is taken, in lower case as written; "Cyan" or an extra word brings the
    // help.
    if (arguments.size() != 2) return console_help(slot, arguments.front());
    const std::string& wanted = arguments[1];
    if (wanted != "cyan" && wanted != "gold" && wanted != "auto") {
        return console_help(slot, arguments.front());
    }
    Packets out;
    const auto reply = [&](std::string_view text) {
        if (auto packet = private_message(slot, text)) out.push_back(std::move(*packet));
    };
    if (driver.failed() || !console_cmd::allows_team_changes(driver.mode())) {
        reply("Team changes are only available in TDM or CTF.");
        return out;
    }
    // Phase 1 is the one value refused here. The checks go from the server to the client: mode,
    // phase, then whether this slot is playing, so the reply names the broadest reason.
    if (driver.match_phase() == 1) {
        reply("Teams can only be changed during warmup.");
        return out;
    }
    auto& entry = session.clients.entry(slot);
    const qz_game_machine::SlotProjection* before = console_cmd::projection_of(*this, slot);
    if (!entry || before == nullptr ||
        std::holds_alternative<qz_game_machine::ProjectionLife::Spectator>(before->life.value)) {
        reply("You must be playing to change teams.");
        return out;
    }
    // Cleared before the waiting time is looked at, so a request that comes too early clears it as
    // well.
    session.slots[slot].fresh_admission = false;
    if (now < entry->next_team_change_at) {
        // Whole milliseconds, rounded down: 1,999,999 ns left is told as 1 msec. The subtraction
        // stands behind the comparison above, so the time left is above zero.
        const std::uint64_t wait_ms = entry->next_team_change_at.since(now).ns / 1'000'000u;
        out.push_back(wire::message_packet(
            entry->address, "You must wait " + std::to_string(wait_ms) + " msec to change teams."));
        return out;
    }
    // The wait starts with the request and not with its success, so a request the game rejects
    // also has to be waited out.
    entry->record_team_change_at(now);
    const std::uint8_t team = wanted == "cyan" ? 1 : (wanted == "gold" ? 2 : 0);
    // Team and address are copied now, because the request can replace the projection that before
    // points into.
    const std::uint8_t remembered = before->team;
    const qz_server_core::SocketAddress address = entry->address;

    auto result = driver.request_team(address, team);
    const bool committed = result.has_value() && result->committed;
    if (apply_committed(std::move(result), FillForm::ArenaEntry, out)) return out;
    if (!committed) {
        reply("Team change rejected.");
        return out;
    }
    // Without a projection afterwards there is no team to compare.
    const qz_game_machine::SlotProjection* after = console_cmd::projection_of(*this, slot);
    // The reply covers a request for the team already held and an "auto" that led back to it. A
    // real change is not reported from here.
    if (after != nullptr && after->team == remembered) {
        reply(std::string("You are already on the ") + (remembered == 1 ? "Cyan" : "Gold") +
              " team.");
    }
    return out;
}

Packets ConsoleLayer::execute_cycle_command(std::uint8_t slot,
                                            const std::vector<std::string>& arguments,
                                            qz_server_core::Instant now) {
    if (arguments.size() < 2) return console_help(slot, arguments.front());
    // A variable without a value counts as empty, which also lets an unknown name be started by
    // cycling it.
    const std::string current = console_variable_value(arguments[1]).value_or(std::string());
    std::string next;
    if (arguments.size() == 2) {
        // One character assigned, not a literal: g++ 12 misreads the
        // literal's copy as an overlapping one when this file is built alone.
        next.assign(1, config::parse_legacy_bool(current) ? '0' : '1');
    } else {
        // The first value is the fallback when the current one isn't in the list. With "cycle x 1
        // 2 3", 2 goes to 3, 3 wraps to 1, and 9 also goes to 1.
        next = arguments[2];
        for (std::size_t i = 2; i < arguments.size(); ++i) {
            // Values are compared as text, so "1.0" is not "1". The first match decides: "cycle x
            // 1 2 1 3" swings between 1 and 2 and doesn't reach 3.
            if (arguments[i] != current) continue;
            next = i + 1 < arguments.size() ? arguments[i + 1] : arguments[2];
            break;
        }
    }
    return apply_console_variable(slot, arguments[1], next, now);
}

Packets ConsoleLayer::execute_numeric_fold_command(std::uint8_t slot,
                                                   const std::vector<std::string>& arguments,
                                                   bool sum, qz_server_core::Instant now) {
    if (arguments.size() < 2) return console_help(slot, arguments.front());
    // The starting values are the ones that change nothing. Negative zero is the neutral element
    // of floating-point addition: starting from 0.0, a single term of -0.0 would come out as 0.0.
    double value = sum ? -0.0 : 1.0;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        // The terms are already expanded when they arrive. With sens at 3, "product sens 0.5
        // $sens" computes 1 × 0.5 × 3 and stores 1.5.
        const double term = config::parse_legacy_float_prefix(arguments[i]);
        value = sum ? value + term : value * term;
    }
    return apply_console_variable(slot, arguments[1], config::decimal_text(value), now);
}

// ---- Variables --------------------------------------------------------------
// Console variables: reading and writing the server's settings, the game
// parameters and the user variables by name, and what clients that are not
// administrators may read.

namespace {
namespace console_var {

// The server's own settings. bandwidth reads here but is written as a user
// variable; the two passwords are hidden from clients.
constexpr std::array<std::string_view, 18> serverVariableNames = {"bandwidth",
                                                                  "g_antilag",
                                                                  "g_antilag_max_ms",
                                                                  "g_map",
                                                                  "g_mode",
                                                                  "g_preset",
                                                                  "net_master",
                                                                  "net_poll_budget",
                                                                  "net_port",
                                                                  "sv_adminpass",
                                                                  "sv_antilag",
                                                                  "sv_antilag_max_ms",
                                                                  "sv_bots_yield_to_humans",
                                                                  "sv_forceversion",
                                                                  "sv_latency_report_secs",
                                                                  "sv_maxclients",
                                                                  "sv_name",
                                                                  "sv_password"};

// Configuration names that only ever appear in the list: the console keeps
// them as user variables.
constexpr std::array<std::string_view, 3> listedConfigurationNames = {"bot_inacc", "debugbot",
                                                                      "debugmap"};

bool is_server_variable(std::string_view name) {
    return std::find(serverVariableNames.begin(), serverVariableNames.end(), name) !=
           serverVariableNames.end();
}

bool is_listed_configuration_name(std::string_view name) {
    return std::ranges::find(listedConfigurationNames, name) != listedConfigurationNames.end();
}

// The names that public_console_variable_value withholds and console_value_is_secret marks.
// Another password setting has to be added here too, or clients without the administrator's right
// could read it.
bool is_password(std::string_view name) {
    return name == "sv_password" || name == "sv_adminpass";
}

// Every setting but the passwords: none takes a value from a password, so
// none shows one. A user variable takes it and keeps the mark instead.
bool takes_no_password(std::string_view name) {
    // One password may be set from the other, since the target is itself kept from view.
    if (is_password(name)) return false;
    return is_server_variable(name) || config::find_game_param(name) != nullptr ||
           std::ranges::find(listedConfigurationNames, name) != listedConfigurationNames.end();
}

std::string u128_text(unsigned __int128 value) {
    // Zero needs its own answer because the loop below would produce no digit for it.
    if (value == 0) return "0";
    std::string digits;
    while (value != 0) {
        // std::to_string has no form for 128 bits. The digits come out lowest first, 305 as "503",
        // and are turned round at the end.
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string flag_text(bool value) {
    return value ? "1" : "0";
}

// The setting's reading; nothing for a name that is not a server variable.
std::optional<std::string> server_variable_value(const ConsoleLayer& server,
                                                 std::string_view name) {
    const config::ServerConfig& config = server.config;
    if (name == "g_map") return config.map_name;
    // One character is enough while the mode stays a single digit; mode_names gives the range as 0
    // to 7. Each name in serverVariableNames has a branch in this function, and a name added to
    // that list needs one as well.
    if (name == "g_mode") return std::string(1, static_cast<char>('0' + server.driver.mode()));
    if (name == "g_preset") {
        const auto& heads = server.driver.snapshot_heads();
        // Without a snapshot there are no live rules to compare with a preset, so the reading is
        // "custom".
        if (!heads) return std::string("custom");
        static const presets::PresetRulesSource machine_presets = machine_preset_rules;
        return presets::classify(static_cast<game_mode::GameModeKind>(server.driver.mode()),
                                 wire::live_rules_of(heads->rules), machine_presets);
    }
    if (name == "sv_name") return config.server_name;
    if (name == "net_port") return std::to_string(config.public_port);
    if (name == "bandwidth") {
        return u128_text(server.session.upload_rate) + " up, " +
               u128_text(server.session.download_rate) + " down";
    }
    // Both spellings of the two antilag settings read the same field, and store_host_variable
    // writes that same field for both.
    if (name == "g_antilag" || name == "sv_antilag") return std::to_string(config.antilag_mask);
    if (name == "g_antilag_max_ms" || name == "sv_antilag_max_ms") {
        return std::to_string(config.antilag_max_ms);
    }
    if (name == "net_master") return config.master_addr;
    if (name == "sv_password") return config.password;
    if (name == "sv_adminpass") return config.admin_password;
    if (name == "sv_maxclients") return std::to_string(config.max_clients);
    if (name == "net_poll_budget") return std::to_string(config.net_poll_budget);
    if (name == "sv_forceversion") return flag_text(config.force_version);
    if (name == "sv_bots_yield_to_humans") return flag_text(config.bots_yield_to_humans);
    if (name == "sv_latency_report_secs") {
        return std::to_string(config.latency_report_interval.count());
    }
    return std::nullopt;
}

// The text with every occurrence of the part as "(not shown)".
std::string without_part(std::string text, std::string_view part) {
    constexpr std::string_view hidden = "(not shown)";
    // An empty part matches at any position, so the loop would insert the placeholder without end.
    if (part.empty()) return text;
    // Going on after the placeholder keeps a part such as "shown" from being found inside the
    // words just put in.
    for (std::size_t at = text.find(part); at != std::string::npos;
         at = text.find(part, at + hidden.size())) {
        text.replace(at, part.size(), hidden);
    }
    return text;
}

// A map change's error without the name or what is made of it: the paths
// tried, the name's own forms and its key, the longest first.
std::string without_map_name(const ConsoleLayer& server, std::string text, std::string_view name) {
    std::vector<std::string> parts =
        game_map::map_change_lookup_paths(server.config.map_path, name);
    parts.push_back(game_map::default_map_path(name));
    parts.emplace_back(name);
    parts.emplace_back(qz_map::text::trim_white_space(name));
    parts.push_back(map_policy::policy_key(name));
    // Order matters because the paths contain the name. If the name went first, a path would
    // already read as its folder followed by "(not shown)", would no longer match, and would leave
    // its remaining pieces in the text.
    std::ranges::sort(
        parts, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& part : parts) text = without_part(std::move(text), part);
    return text;
}

// A value the running command took from a password is one the configuration
// does not show, for as long as it is being written.
class HiddenWhileWritten {
  public:
    // Whether to hide is decided once and kept in hidden_, so the destructor takes out exactly
    // what was put in even if the server's mark has changed meanwhile. The value is taken from the
    // back of the list, so these objects have to end in reverse order of their making, as locals
    // do.
    HiddenWhileWritten(ConsoleLayer& server, std::string_view value)
        : config_(server.config), hidden_(server.console_reads_password) {
        if (hidden_) config_.not_shown_values.emplace_back(value);
    }
    ~HiddenWhileWritten() {
        if (hidden_) config_.not_shown_values.pop_back();
    }
    // A copy would take an entry out a second time.
    HiddenWhileWritten(const HiddenWhileWritten&) = delete;
    HiddenWhileWritten& operator=(const HiddenWhileWritten&) = delete;

  private:
    config::ServerConfig& config_;
    bool hidden_;
};

}  // namespace console_var
}  // namespace

bool ConsoleLayer::console_variable_exists(std::string_view name) const {
    // True means the name is known, not that it has a value; callers still check the result of
    // console_variable_value.
    return console_var::is_server_variable(name) || config::find_game_param(name) != nullptr ||
           console_var::is_listed_configuration_name(name) || user_variables.contains(name);
}

std::optional<std::string> ConsoleLayer::console_variable_value(std::string_view name) const {
    // The first source that has the name wins. A server variable's reading therefore covers a user
    // variable of the same name, as with bandwidth, whose stored text isn't what is read back. A
    // game parameter is looked up last.
    if (auto value = console_var::server_variable_value(*this, name)) return value;
    // What start-up read, which is what the server goes by.
    if (console_var::is_listed_configuration_name(name)) {
        const auto found = config.extra_params.find(name);
        if (found != config.extra_params.end()) return found->second;
    }
    if (const auto found = user_variables.find(name); found != user_variables.end()) {
        return found->second;
    }
    if (config::find_game_param(name) != nullptr) {
        if (const auto stored = parameters.get(name)) return std::string(*stored);
    }
    return std::nullopt;
}

bool ConsoleLayer::console_value_is_secret(std::string_view name, std::string_view value) const {
    // An empty value gives nothing away. Without this test an unset password would mark each
    // command that reads it, and its replies would be hidden for no reason.
    if (value.empty()) return false;
    // Three ways to be secret: the name is a password setting, the name is a user variable that
    // took a password earlier, or the configuration would itself alter the value before showing
    // it.
    return console_var::is_password(name) ||
           std::ranges::find(secret_variables, name) != secret_variables.end() ||
           config.shown_value(value) != value;
}

std::string ConsoleLayer::shown_console_value(std::string_view value) const {
    // While the mark is up the whole value is replaced, because text built from a password need
    // not contain it in a form the configuration would recognise.
    return console_reads_password ? std::string("(not shown)") : config.shown_value(value);
}

std::string ConsoleLayer::reply_value(std::string_view value) const {
    // Hidden first and cut second, so the judgement is made on the full value.
    return console::cut_for_reply(shown_console_value(value));
}

std::optional<std::string> ConsoleLayer::public_console_variable_value(
    std::string_view name) const {
    // What a client without the administrator's right may read: server settings other than the
    // passwords, and game parameters. User variables and the start-up names give nothing, so
    // "$name" in public text learns nothing from them either.
    if (console_var::is_password(name)) return std::nullopt;
    if (!console_var::is_server_variable(name) && config::find_game_param(name) == nullptr)
        return std::nullopt;
    return console_variable_value(name);
}

namespace {

// "0 to 7, ffa, duel, ... or sacrifice": what g_mode takes.
std::string mode_names() {
    std::string names = "0 to 7";
    for (const game_mode::GameModeKind mode : game_mode::allModes) {
        // The last mode gets " or " and the others a comma, by comparing with the list's last
        // entry; a mode must therefore not stand in the list twice.
        names += mode == game_mode::allModes.back() ? " or " : ", ";
        names += game_mode::discovery_name(mode);
    }
    return names;
}

std::int64_t host_value(std::string_view name, std::string_view value) {
    // The row is used without a check, so the name must be one that find_host_setting knows. The
    // callers below pass names they have just compared with fixed ones.
    return config::host_setting_value(*config::find_host_setting(name), value);
}

// A variable the host keeps itself, or one the user made.
template <class Reply>
void store_host_variable(ConsoleLayer& server, std::string_view name, std::string_view value,
                         const Reply& reply) {
    // Called at the end of apply_console_variable, after g_mode, g_map, g_preset, the game
    // parameters and the start-up names have been dealt with. Whatever isn't matched here becomes
    // a user variable, so a new setting needs its branch or it would be stored without effect.
    if (name == "sv_name") {
        server.config.server_name = std::string(value);
        // The information reply carries only what fits of it.
        const std::size_t sent =
            wire::info_texts(server.config.server_name, server.config.server_id).name.size();
        // The full name is kept and the shortfall reported, so reading sv_name back still gives
        // what was set.
        if (value.size() > sent) {
            reply("sv_name is " + std::to_string(value.size()) +
                  " bytes, more than the information reply has room for; server lists are sent "
                  "its first " +
                  std::to_string(sent) + ".");
        }
    } else if (name == "net_port") {
        const auto port = config::parse_legacy_int_prefix_opt(value);
        // The range is tested before the narrowing cast, which would turn 70000 into 4464. Outside
        // the range the old port stays.
        if (port && *port >= 0 && *port <= 65535)
            server.config.public_port = static_cast<std::uint16_t>(*port);
    } else if (name == "g_antilag" || name == "sv_antilag") {
        server.config.antilag_mask = static_cast<std::uint32_t>(host_value(name, value));
    } else if (name == "g_antilag_max_ms" || name == "sv_antilag_max_ms") {
        server.config.antilag_max_ms = static_cast<std::int32_t>(host_value(name, value));
    } else if (name == "net_master") {
        server.config.master_addr = std::string(value);
        server.apply_non_dns_master_addr(server.config.master_addr);
        if (const auto problem = wire::master_addr_problem(server.config.master_addr)) {
            // If hiding changes the address, the hidden form is shown as it is; otherwise it is
            // quoted and cut. The same wording goes to the log and to the issuer.
            const std::string shown = server.config.shown_value(server.config.master_addr);
            const std::string told = "master address " +
                                     (shown == server.config.master_addr
                                          ? debug_text::quoted(console::cut_for_reply(shown))
                                          : shown) +
                                     " cannot be used: " + *problem + "; no heartbeats are sent";
            world_rules::write_stderr_line("qz-server " + told);
            reply(told + ".");
        }
    } else if (name == "sv_password") {
        server.config.password = std::string(value);
    } else if (name == "sv_adminpass") {
        server.config.admin_password = std::string(value);
    } else if (name == "sv_maxclients") {
        server.config.max_clients = static_cast<std::uint32_t>(host_value(name, value));
    } else if (name == "net_poll_budget") {
        server.config.net_poll_budget = static_cast<std::uint32_t>(host_value(name, value));
    } else if (name == "sv_forceversion") {
        server.config.force_version = config::parse_legacy_bool(value);
    } else if (name == "sv_bots_yield_to_humans") {
        server.config.bots_yield_to_humans = config::parse_legacy_bool(value);
    } else if (name == "sv_latency_report_secs") {
        server.config.latency_report_interval = std::chrono::seconds(host_value(name, value));
        // A fresh report window: nothing measured under the old interval
        // carries over.
        server.restart_latency_reports();
    } else {
        // bandwidth included: its reading is the session's rates, whatever is
        // stored here.
        if (name == "bandwidth") reply("bandwidth shows the session's rates; it cannot be set.");
        server.user_variables.insert_or_assign(std::string(name), std::string(value));
        // The old mark goes first and comes back just if this write took a password. After "set a
        // $sv_password" the variable is secret, and after "set a 1" it no longer is; a repeated
        // secret write doesn't list the name twice.
        std::erase(server.secret_variables, name);
        if (server.console_reads_password) server.secret_variables.emplace_back(name);
    }
    // A number the setting does not take as written is used as the nearest
    // one it takes; the issuer hears which.
    if (const config::HostSettingRow* row = config::find_host_setting(name)) {
        if (const auto why = config::host_setting_note(*row, value)) {
            reply(std::string(name) + " " + server.reply_value(value) + " " + *why + ".");
        }
    }
}

}  // namespace

Packets ConsoleLayer::apply_console_variable(std::uint8_t slot, std::string_view name,
                                             std::string_view value, qz_server_core::Instant now) {
    // The one path by which set, new, cat, cycle, sum, product and a bare "name value" write a
    // variable. Refusals come first, then the settings that change the world, then game
    // parameters, start-up names and finally the host's own variables. Failures are told in
    // replies, and the caller gets no other sign of them.
    Packets out;
    const auto reply = [&](std::string_view text) {
        if (auto packet = private_message(slot, console_cmd::fitted(text))) {
            out.push_back(std::move(*packet));
        }
    };
    // Stays until the function returns, so errors and log lines produced further down are made
    // while the configuration already counts this value as hidden.
    const console_var::HiddenWhileWritten hidden(*this, value);
    // No value outgrows the longest command that could have set it.
    if (value.size() > config::maxConfigCommandBytes) {
        reply("Couldn't set " + reply_value(name) + ": the value is longer than " +
              std::to_string(config::maxConfigCommandBytes) + " bytes.");
        return out;
    }
    // Tested before any branch changes something, so a setting that could repeat the value to
    // clients is left as it was.
    if (console_reads_password && console_var::takes_no_password(name)) {
        const std::string refused =
            "Couldn't set " + std::string(name) + " to (not shown): it came from a password";
        // Everyone hears a game parameter refused, as its other refusals.
        if (config::find_game_param(name) != nullptr) return broadcast_message(refused);
        reply(refused + ".");
        return out;
    }
    if (name == "g_mode") {
        auto changed = set_game_mode(value);
        if (!changed) {
            reply("Couldn't set g_mode: " + display(changed.error()));
            return out;
        }
        // The change's packets are taken over before the reply below is added, since this
        // assignment would throw away replies already in out.
        out = std::move(*changed);
        // A value that names no mode changes nothing; the issuer hears so.
        if (!game_mode::parse(config::normalize_game_param_value("g_mode", value))) {
            const std::string shown = config.shown_value(value);
            reply("Couldn't set g_mode: " + (shown == value ? debug_text::log_name(value) : shown) +
                  " names no mode (" + mode_names() + ").");
        }
        return out;
    }
    if (name == "g_map") {
        // The value may carry a preset beside the map name. Just the map part is used for hiding
        // and cutting in the error below.
        const auto [map_text, preset] = map_policy::split_map_and_preset(value);
        auto changed = change_map_with_preset(map_text, preset, now);
        if (!changed) {
            out = std::move(changed.error().packets);
            std::string why = display(changed.error().error);
            if (config.shown_value(value) != value)
                why = console_var::without_map_name(*this, why, map_text);
            // The name is hidden before long values are cut. The other way round the shortened
            // name would no longer match what without_map_name looks for.
            reply("Couldn't change map: " + console_cmd::with_value_cut(std::move(why), map_text));
            return out;
        }
        return std::move(*changed);
    }
    if (name == "g_preset") {
        static const presets::PresetRulesSource machine_presets = machine_preset_rules;
        // Resolved against the mode now running, so the same preset name can succeed in one mode
        // and fail in another.
        const auto resolved = presets::resolve(static_cast<game_mode::GameModeKind>(driver.mode()),
                                               value, machine_presets);
        if (!resolved) {
            reply("Couldn't set g_preset: " +
                  console_cmd::with_value_cut(display(config.without_secrets(resolved.error())),
                                              value));
            return out;
        }
        return apply_preset_rules(resolved->first, resolved->second);
    }
    if (const config::SettingRow* row = config::find_game_param(name)) {
        // Every game parameter is one number: "g_fraglimit 20 30" would
        // otherwise be taken as 20 without a word.
        const std::string_view trimmed = qz_map::text::trim_white_space(value);
        // Trimming comes first, so " 20 " passes while "20 30" has a blank left inside and is
        // refused.
        if (trimmed.find_first_of(" \t\n\v\f\r") != std::string_view::npos) {
            reply("Couldn't set " + std::string(name) + " to " + reply_value(value) +
                  ": it takes one number.");
            return out;
        }
        // Copied as text before the change, since it is compared afterwards with what is stored
        // then.
        const std::string before(parameters.get(name).value_or(""));
        // Assigned before the replies that follow, which are appended to it and would otherwise be
        // lost.
        out = apply_game_param(name, value);
        // A value out of range is stored as the value used; only the issuer
        // hears why. One that names no number is refused by the change.
        if (const auto note = config::game_param_note(name, value); note && !note->skipped) {
            reply(std::string(name) + " " + reply_value(value) + " " + note->why + ".");
        }
        // The stored value is compared rather than the typed one: setting the value already in
        // force changes nothing, and no restart is announced.
        if (row->reaches == config::Reaches::NextWorld && parameters.get(name) != before) {
            reply(std::string(name) + " " + reply_value(value) +
                  " takes effect at the next map restart or map change.");
        }
        return out;
    }
    if (console_var::is_listed_configuration_name(name)) {
        reply(std::string(name) +
              " is read at start-up only: set it in the configuration file or on the command "
              "line.");
        return out;
    }

    store_host_variable(*this, name, value, reply);
    return out;
}

std::string ConsoleLayer::console_variable_list() const {
    std::vector<std::string_view> names(console_var::serverVariableNames.begin(),
                                        console_var::serverVariableNames.end());
    names.insert(names.end(), console_var::listedConfigurationNames.begin(),
                 console_var::listedConfigurationNames.end());
    for (const config::SettingRow& row : config::game_param_table()) names.push_back(row.key);
    // The binding is a reference, so the view points at the key inside user_variables. With a copy
    // it would point at a string that is gone after each round.
    for (const auto& [name, value] : user_variables) names.push_back(name);
    std::sort(names.begin(), names.end());
    // unique removes neighbours, which is why the sort stands before it. The count below is taken
    // afterwards, so a name found in two sources counts once.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string text = "Variables (" + std::to_string(names.size()) + "):";
    for (const std::string_view name : names) {
        text.push_back(' ');
        text.append(name);
    }
    return text;
}

// ---- Remote commands --------------------------------------------------------
// Console text that clients send: administrators run it whole as trusted
// text; everyone else runs only the public commands, reads only what clients
// may read, and is held to a bounded number of commands per packet.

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
    // An administrator's text goes through execute_command_with_depth_and_down, with nesting and a
    // work budget. Other clients' text is handled in the loop below, which checks each command
    // against the table. limit_output is the last step of each path whose text could be read, so
    // it sees the finished replies.
    const auto text = client_session::command_text(payload);
    // A payload that can't be read as command text costs the client its connection; there is
    // nothing in it to answer.
    if (!text) {
        return drop_connected_with_packets_policy(slot, qz_server_core::DropReason::Error, true,
                                                  std::nullopt);
    }
    Packets out;
    const auto reply = [&](std::string_view message) {
        if (auto packet = private_message(slot, console_cmd::fitted(message))) {
            out.push_back(std::move(*packet));
        }
    };
    // The packet as it came, its kind byte included.
    const std::size_t packet_bytes = payload.size() + 1;
    const auto& entry = session.clients.entry(slot);
    const bool admin = entry.has_value() && entry->admin;
    if (admin) {
        // Filled in by the run and passed to limit_output, which is told how many packets belong
        // to the first command.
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

    // Expansion uses the public reading here, so "echo $sv_password" finds no value, while
    // settings such as sv_name can be echoed.
    const config::console::VariableLookup lookup = [this](std::string_view name) {
        return public_console_variable_value(name);
    };
    // Counts commands that are not empty, the refused ones included.
    std::size_t run = 0;
    std::optional<std::size_t> first_command_packets;
    for (const std::string_view command : config::console::split_console_commands(*text)) {
        // Met on arriving at the next command after the first counted one, when out holds just
        // that one's packets. With a single command this isn't reached, and the value_or at the
        // end takes the whole of out.
        if (run == 1 && !first_command_packets) first_command_packets = out.size();
        if (run == remote_cmd::maxPublicCommandsPerText) break;
        const auto expanded = config::console::expand_console_tokens_within(
            command, lookup, config::maxConfigCommandBytes);
        if (!expanded) {
            // An overlong command counts as well, or a text full of them would draw a reply apiece
            // past the limit of 32.
            ++run;
            reply(config::console::tooLongCommandReply);
            continue;
        }
        const std::vector<std::string> arguments = config::console::parse_console_args(*expanded);
        if (arguments.empty()) continue;
        ++run;
        const std::string& name = arguments.front();
        const console::Command* known = console::find_command(name);
        // None of the commands open to anyone (echo, help, idle, lc, lv and team) runs further
        // text, so calling execute_command_args at depth 0 without a budget is enough. A row
        // changed to Anyone has to keep to that.
        if (known != nullptr && known->access == console::Access::Anyone) {
            Packets ran = execute_command_args(slot, arguments, 0, true, now);
            out.insert(out.end(), std::make_move_iterator(ran.begin()),
                       std::make_move_iterator(ran.end()));
            continue;
        }
        // A bare name may be read. With a value behind it the same name is an attempt to write and
        // falls through to the refusal.
        if (arguments.size() == 1) {
            if (const auto value = public_console_variable_value(name)) {
                reply("'" + console::cut_for_reply(name) + "' -> '" +
                      console::cut_for_reply(*value) + "'");
                continue;
            }
        }
        // Passwords and user variables end up here too: they exist, but the public reading gave
        // nothing. The issuer is told about the missing right, while a name that means nothing is
        // reported as unknown.
        if (known != nullptr || console_variable_exists(name)) {
            reply("You are not an admin.");
        } else {
            reply("Unknown command '" + console::cut_for_reply(name) + "'.");
        }
    }
    limit_output(slot, packet_bytes, first_command_packets.value_or(out.size()), out, now);
    return out;
}

// ---- The administrator login ------------------------------------------------
// The administrator login, guarded against guessing twice over: a lockout
// per address (per socket address for loopback peers, so local clients
// count apart) and a budget of failures shared by every client, so that many
// addresses guessing together are slowed down as one. Logins, failures and
// lockouts are logged; failures at most once a second per address and
// client, with their count, and under the log's bound with the lockouts, so
// guessing cannot fill the log.

namespace {

using qz_server_core::Duration;
using qz_server_core::Instant;

// The failure is counted before it is compared, so the fifth wrong password is the one that locks.
constexpr std::uint8_t failuresBeforeLock = 5;
constexpr Duration lockLength = Duration::from_secs(30);
// Counted from the latest failure, so each new one starts the five minutes again.
constexpr Duration failureMemory = Duration::from_secs(300);
// The most keys remembered at once. At this size a new key needs pruning to make room, while a
// known key goes on as before.
constexpr std::size_t attemptTableLimit = 4096;
constexpr Duration pruneInterval = Duration::from_secs(1);
// Forty failures at once, then twenty a second, shared by every address.
constexpr token_bucket::TokenRate failureRate{20, Duration::from_secs(1), 40};
constexpr Duration failureLineInterval = Duration::from_secs(1);

// Sent for a running lock, for a spent shared budget and for a full table alike, so the client
// can't tell which it was.
constexpr std::string_view lockedText = "Administrator login temporarily locked.";

bool failures_forgotten(const client_session::AdminAttempt& attempt, Instant now) {
    // An entry that never failed counts as forgotten, and exactly 300 seconds after the last
    // failure is already enough.
    return !attempt.last_failure_at || now.since(*attempt.last_failure_at) >= failureMemory;
}

bool admin_lock_over(const client_session::AdminAttempt& attempt, Instant now) {
    // Over at the very instant it ends, which matches the "now <" test in handle_admin_request;
    // the two must agree on that edge.
    return !attempt.locked_until || now >= *attempt.locked_until;
}

// Refills the shared budget and spends one failure from it; false when
// nothing is left to spend.
bool spend_admin_failure(client_session::ServerSessionState& session, Instant now) {
    return session.admin_failures.try_take(1, failureRate, now);
}

// Whether the table has room for the key, pruning it at most once a second.
bool admin_table_room(client_session::ServerSessionState& session,
                      const client_session::AdminAttemptKey& key, Instant now) {
    auto& attempts = session.admin_attempts;
    // A key already in the table needs no new room, so its count goes on growing however full the
    // table is.
    if (attempts.size() < attemptTableLimit || attempts.contains(key)) return true;
    if (!session.admin_prune_at || now.since(*session.admin_prune_at) >= pruneInterval) {
        std::erase_if(attempts, [now](const auto& entry) {
            // Both must hold. Dropping an entry whose lock is running would end the lock early,
            // and dropping a recent failure would give that address its five tries again.
            return admin_lock_over(entry.second, now) && failures_forgotten(entry.second, now);
        });
        // Noted even when nothing could be removed, so a full table isn't scanned for each
        // request.
        session.admin_prune_at = now;
    }
    return attempts.size() < attemptTableLimit;
}

// " index=… remote=… name=…", the name as the machine projects it, quoted
// and escaped ("" without one), as the connect line has it.
std::string admin_log_client(const ConsoleLayer& server, std::uint8_t slot,
                             const qz_server_core::SocketAddress& address) {
    const auto name = client_session::narration_player_name(server.driver.projection(), slot);
    return " index=" + std::to_string(slot) + " remote=" + qz_server_core::to_text(address) +
           " name=" + (name ? debug_text::quoted(*name) : std::string("\"\""));
}

void write_failures(ConsoleLayer& server, client_session::AdminFailureReport& report, Instant now) {
    // The key must be set, as its address is read here. The count goes into the line and also
    // beside it as a number, and is then cleared, which is what keeps a failure from being
    // reported twice.
    server.write_peer_line(log_budget::LineKind::AdminFailed, report.key->address,
                           "qz-server admin event=failed" + report.client +
                               " failed=" + std::to_string(report.unreported),
                           now, report.unreported);
    report.unreported = 0;
    report.last_line_at = now;
}

// What the address's entry holds back, written now.
void flush_failures(ConsoleLayer& server, const client_session::AdminAttemptKey& key, Instant now) {
    for (auto& report : server.session.admin_failure_reports) {
        if (report.key == key && report.unreported > 0) write_failures(server, report, now);
    }
}

// The key's entry, or the one it takes over: a free one, else the one with
// nothing held back whose line is oldest, else the oldest line, whose count
// is written first so that none is lost.
client_session::AdminFailureReport& failure_report_of(ConsoleLayer& server,
                                                      const client_session::AdminAttemptKey& key,
                                                      Instant now) {
    std::span<client_session::AdminFailureReport> reports = server.session.admin_failure_reports;
    // Example: A holds back 2 with a line at 10 s, while B and C hold back none with lines at 12 s
    // and 11 s. A new key takes C, as quiet goes before held back and 11 before 12. The table must
    // have at least one entry, since taken is used without a check.
    client_session::AdminFailureReport* taken = nullptr;
    const auto rank = [](const client_session::AdminFailureReport& report) {
        // Free before quiet before held back; older lines first within each.
        return std::pair{!report.key              ? 0
                         : report.unreported == 0 ? 1
                                                  : 2,
                         report.last_line_at.value_or(Instant{}).ns};
    };
    for (auto& report : reports) {
        if (report.key == key) return report;
        if (taken == nullptr || rank(report) < rank(*taken)) taken = &report;
    }
    if (taken->key && taken->unreported > 0) write_failures(server, *taken, now);
    *taken = client_session::AdminFailureReport{};
    taken->key = key;
    return *taken;
}

void note_admin_failure(ConsoleLayer& server, const client_session::AdminAttemptKey& key,
                        std::string client, Instant now) {
    auto& report = failure_report_of(server, key, now);
    // The count held back belongs to whoever failed before: under their name.
    if (report.unreported > 0 && report.client != client) write_failures(server, report, now);
    report.client = std::move(client);
    ++report.unreported;
    // The first failure is written at once. With more at 0.2 s and 0.5 s the line at 0 s says
    // failed=1, and the two held back come out together as failed=2 once a second has passed.
    if (!report.last_line_at || now.since(*report.last_line_at) >= failureLineInterval) {
        write_failures(server, report, now);
    }
}

}  // namespace

void ConsoleLayer::log_admin_event(std::string_view event, std::uint8_t slot) const {
    const auto& entry = session.clients.entry(slot);
    // An empty slot has no address to log, so nothing is written and quit can call this without a
    // check.
    if (!entry) return;
    world_rules::write_stderr_line("qz-server admin event=" + std::string(event) +
                                   admin_log_client(*this, slot, entry->address));
}

void ConsoleLayer::report_admin_failures(Instant now) {
    // Brings out counts that no later failure, login or lock has written. It has to be called as
    // time goes on, or the end of a burst would stay out of the log.
    for (auto& report : session.admin_failure_reports) {
        if (report.key && report.unreported > 0 &&
            (!report.last_line_at || now.since(*report.last_line_at) >= failureLineInterval)) {
            write_failures(*this, report, now);
        }
    }
}

Packets ConsoleLayer::handle_admin_request(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                           Instant now) {
    const auto given = client_session::request_arg(payload);
    if (!given) {
        return drop_connected_with_packets_policy(slot, qz_server_core::DropReason::Error, true,
                                                  std::nullopt);
    }
    // A request without an argument is well formed but holds no password, so it gets no answer and
    // isn't counted as a failure.
    if (!*given) return {};
    Packets out;
    const auto reply = [&](std::string_view text) {
        if (auto packet = private_message(slot, text)) out.push_back(std::move(*packet));
        return out;
    };
    // Stands before the comparison, since an empty password would otherwise be matched by an empty
    // guess.
    if (config.admin_password.empty()) return reply("sv_adminpass not set.");
    auto& entry = session.clients.entry(slot);
    if (!entry) return out;

    const client_session::AdminAttemptKey key{transport::request_source_key(entry->address)};
    // Every refused login counts in the log, a locked one too.
    const auto refuse = [&](std::string_view text) {
        // Noted before the reply, and for each refusal that goes through here. The two plain
        // replies above it, for no password set and for a malformed request, are not counted.
        note_admin_failure(*this, key, admin_log_client(*this, slot, entry->address), now);
        return reply(text);
    };
    if (const auto known = session.admin_attempts.find(key);
        known != session.admin_attempts.end()) {
        auto& attempt = known->second;
        if (attempt.locked_until) {
            // The lock is looked at before the password, so the right one is refused too while it
            // runs. A try during the lock doesn't lengthen it and spends nothing from the shared
            // budget.
            if (now < *attempt.locked_until) return refuse(lockedText);
            // Once the lock has run out, the address starts again from zero and has its five tries
            // back.
            attempt = client_session::AdminAttempt{};
        } else if (attempt.last_failure_at && failures_forgotten(attempt, now)) {
            attempt = client_session::AdminAttempt{};
        }
    }

    // Reached before the shared budget is touched, so a right password gets in even when other
    // addresses have used the budget up.
    if (same_secret(**given, config.admin_password)) {
        session.admin_attempts.erase(key);
        // The right is kept in two places, the client information and the session entry, and both
        // are set together. The command checks read the entry.
        session.client_infos.slots[slot].admin = 1;
        entry->admin = true;
        // The failures held back come first, so the log reads in order.
        flush_failures(*this, key, now);
        log_admin_event("login", slot);
        const std::string name = client_session::narration_player_name(driver.projection(), slot)
                                     .value_or("player " + std::to_string(slot));
        return broadcast_message("'" + name + "' has become an admin.");
    }

    // The shared budget comes first. When it is empty the try is logged and refused but not
    // counted against the address, so no lock follows from it.
    if (!spend_admin_failure(session, now)) return refuse(lockedText);
    // With no room for a new address the failure has still been paid for from the shared budget,
    // which goes on slowing such tries down.
    if (!admin_table_room(session, key, now)) return refuse(lockedText);
    auto& attempt = session.admin_attempts[key];
    // Stops at 255 so that a one-byte count can't wrap to zero.
    if (attempt.failures < 255) ++attempt.failures;
    attempt.last_failure_at = now;
    if (attempt.failures >= failuresBeforeLock) {
        attempt.locked_until = now.plus(lockLength);
        // The refusal is made, and so noted, before the flush, which puts the fifth failure in the
        // log ahead of the locked line. The client that caused the lock hears the locked text and
        // not "Invalid password."
        Packets refused = refuse(lockedText);
        // After the failures that caused it, as the login line is.
        flush_failures(*this, key, now);
        write_peer_line(
            log_budget::LineKind::AdminLocked, entry->address,
            "qz-server admin event=locked" + admin_log_client(*this, slot, entry->address), now);
        return refused;
    }
    return refuse("Invalid password.");
}

}  // namespace qz_server::server
