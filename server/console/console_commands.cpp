// The console's commands, run on behalf of one client slot: the table of
// commands with their help texts, dispatch, key states and nesting, and the
// commands with bodies of their own. Replies go to the issuing client as private messages.
#include "server/console/console_layer.hpp"

#include <array>
#include <span>
#include <string>
#include <utility>
#include <variant>

#include "map/text.hpp"
#include "server/base/plain_text.hpp"
#include "server/config/config.hpp"
#include "server/config/console.hpp"
#include "server/console/console_commands.hpp"
#include "server/packets/wire.hpp"
#include "server/rules/world_rules.hpp"

namespace qz_server::server {

namespace {
namespace console_cmd {

// Text nested by do, exec and the key-state commands runs only from depths
// up to this, so the deepest nested text runs at depth 16.
constexpr std::uint32_t maxNestingDepth = 15;

// Joins the arguments from index `first` on: {"set", "x", "1", "2"} from 2 with a blank gives "1
// 2". A `first` at or past the end gives an empty text. Only the separator is put between
// arguments; no quotes are added.
std::string joined_from(const std::vector<std::string>& arguments, std::size_t first,
                        std::string_view separator) {
    std::string text;
    for (std::size_t i = first; i < arguments.size(); ++i) {
        if (i > first) text.append(separator);
        text.append(arguments[i]);
    }
    return text;
}

// Moves the packets over and keeps their order, which is the order the client reads the replies
// in. `more` is taken by value, so a caller that still needs its list passes a copy.
void append(Packets& out, Packets more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
}

// Counts payload bytes alone, with no datagram headers; run_console_text charges the result to the
// work budget as output.
std::size_t payload_bytes(const Packets& packets) {
    std::size_t bytes = 0;
    for (const OutboundPacket& packet : packets) bytes += packet.bytes.size();
    return bytes;
}

// Raises the first byte only when it is an ASCII lower-case letter, so an empty text or one
// starting with a digit or a UTF-8 sequence comes back unchanged.
std::string capitalized(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// The reply is a fixed text that cannot follow the limit, so changing the limit stops the build
// here until the text is changed with it.
static_assert(config::maxConfigCommandBytes == 65536, "the text of tooLongCommandReply");

// Searches by the slot stored in the projection, not by position, and gives null for a slot the
// machine does not project. The pointer leads into the driver's projection, so copy what is needed
// before a request that may change it and look it up again afterwards.
const qz_game_machine::SlotProjection* projection_of(const ConsoleLayer& server,
                                                     std::uint8_t slot) {
    for (const auto& projection : server.driver.projection()) {
        if (projection.actor.slot == slot) return &projection;
    }
    return nullptr;
}

// The mode arrives as a raw byte; one that matches none of the four kinds below simply allows no
// team change.
bool allows_team_changes(std::uint8_t mode) {
    using game_mode::GameModeKind;
    const auto kind = static_cast<GameModeKind>(mode);
    return kind == GameModeKind::Tdm || kind == GameModeKind::Ctf ||
           kind == GameModeKind::ClanArena || kind == GameModeKind::Sacrifice;
}

// An empty slot is no admin. The flag is the one a successful administrator login sets on the
// client's entry.
bool is_connected_admin(const ConsoleLayer& server, std::uint8_t slot) {
    const auto& entry = server.session.clients.entry(slot);
    return entry.has_value() && entry->admin;
}

// The list stays empty when private_message gives no packet for the slot, so callers can append
// the result without checking it.
Packets reply(const ConsoleLayer& server, std::uint8_t slot, std::string_view text) {
    Packets out;
    if (auto packet = server.private_message(slot, text)) out.push_back(std::move(*packet));
    return out;
}

// The name may itself come from an expanded variable, so it is shown through shown_console_value
// and not as it stands.
Packets unknown_command(const ConsoleLayer& server, std::uint8_t slot, std::string_view name) {
    return reply(server, slot, "Unknown command '" + server.shown_console_value(name) + "'.");
}

// The packets of a world change, or those that must still go out with its
// failure followed by the reply naming it.
Packets change_replied(const ConsoleLayer& server, std::uint8_t slot,
                       WorldLayer::ChangeResult result, std::string_view command) {
    // Both outcomes are moved out of `result`, which must not be read afterwards.
    if (result) return std::move(*result);
    Packets out = std::move(result.error().packets);
    append(out,
           reply(server, slot, std::string(command) + " failed: " + display(result.error().error)));
    return out;
}

// Inside asup only the key-state commands act.
Packets released_key_command(ConsoleLayer& server, std::uint8_t slot,
                             const std::vector<std::string>& arguments, std::uint32_t depth,
                             qz_server_core::Instant now) {
    // Needs at least one argument; execute_command_args has already read the first one by the time
    // it calls this.
    const std::string_view name = arguments.front();
    const bool has_rest = arguments.size() > 1;
    // Text at depth 15 may still nest and its content runs at 16; there this is false and the
    // key-state commands do nothing, without a reply.
    const bool nests = depth <= maxNestingDepth;
    if (name == "asup" || name == "asdown") {
        if (!has_rest) return server.console_help(slot, name);
        if (!nests) return {};
        // asdown turns the key back to pressed for its rest, while asup keeps it released. So
        // "asup onup echo hi" runs "onup echo hi" with the key up one level deeper, and that in
        // turn runs "echo hi" one level deeper still.
        return server.execute_command_with_depth_and_down(slot, joined_from(arguments, 1, " "),
                                                          depth + 1, name == "asdown", now);
    }
    // The rest runs as if the key were down, because released text comes back to this function,
    // where an ordinary command such as echo would do nothing.
    if (name == "onup") {
        if (!has_rest || !nests) return {};
        return server.execute_command_with_depth_and_down(slot, joined_from(arguments, 1, " "),
                                                          depth + 1, true, now);
    }
    // A known command or variable is silently ignored while the key is up, ondown among them; only
    // a name that is neither gets a reply.
    if (console::find_command(name) != nullptr || server.console_variable_exists(name)) return {};
    return unknown_command(server, slot, name);
}

Packets addbot_command(ConsoleLayer& server, std::uint8_t slot,
                       const std::vector<std::string>& arguments) {
    // The profile used when addbot stands alone; an argument replaces it.
    std::optional<qz_game_machine::wire_generated::BotProfile> profile =
        qz_game_machine::wire_generated::BotProfile::LegacyV1;
    // An unreadable profile name leaves the optional empty, which the next line answers with the
    // help instead of falling back to the default.
    if (arguments.size() == 2) profile = world::parse_bot_profile(arguments[1]);
    if (arguments.size() > 2 || !profile) return server.console_help(slot, arguments.front());
    return change_replied(server, slot, server.add_managed_bot_with_profile(*profile),
                          arguments.front());
}

// Exactly the slot the argument names, or nobody.
Packets kick_command(ConsoleLayer& server, std::uint8_t slot,
                     const std::vector<std::string>& arguments) {
    // A missing argument and one that is no slot number both end as nullopt and get the help.
    // Arguments after the first are ignored.
    const auto target = arguments.size() > 1 ? plain_text::slot_number(arguments[1]) : std::nullopt;
    if (!target) return server.console_help(slot, arguments.front());
    if (!server.session.clients.entry(*target)) {
        return reply(server, slot,
                     "No connected player in slot " +
                         server.shown_console_value(std::to_string(*target)) + ".");
    }
    // The packets returned are those of dropping the target, which need not be the issuing client.
    return server.drop_connected_with_packets_policy(*target, qz_server_core::DropReason::Kick,
                                                     true, std::nullopt);
}

// A name that is no command: a variable read alone or written with a value.
Packets variable_by_name(ConsoleLayer& server, std::uint8_t slot,
                         const std::vector<std::string>& arguments) {
    const std::string& name = arguments.front();
    // Existence is asked before anything is written, so a mistyped command name with arguments is
    // reported as unknown instead of being stored as a variable.
    if (!server.console_variable_exists(name)) return unknown_command(server, slot, name);
    if (arguments.size() > 1)
        return server.apply_console_variable(slot, name, joined_from(arguments, 1, " "));
    // A variable can exist and still give no value to read; it is then answered like an unknown
    // name.
    const auto value = server.console_variable_value(name);
    if (!value) return unknown_command(server, slot, name);
    return reply(server, slot, "'" + name + "' -> '" + *value + "'");
}

// The commands of one text, under the running budget.
Packets run_console_text(ConsoleLayer& server, std::uint8_t slot, std::string_view text,
                         std::uint32_t depth, bool down, qz_server_core::Instant now,
                         std::size_t* first_command_packets) {
    Packets out;
    bool first = true;
    // Records how many packets the first command produced, once. Empty commands do not count as
    // the first, but one refused for its length does.
    const auto note_first = [&] {
        if (first && first_command_packets != nullptr) *first_command_packets = out.size();
        first = false;
    };
    // The budget must already be running: execute_command_with_depth_and_down starts it before
    // calling here. The reference stays good through nested texts, since only the top-level call
    // resets it, after this has returned.
    console::WorkBudget& work = *server.console_work;
    // The whole text is charged before it is split, so a refused text costs no splitting or
    // expansion.
    if (!work.take_text(text.size())) return out;
    // What runs this text took a password if the command that runs it did.
    const bool outer = server.console_reads_password;
    bool reads = outer;
    // Expansion calls this for the variables it meets. `reads` is captured by reference, so a
    // secret value marks the command being expanded while the lookup itself stays the same for all
    // commands.
    const console::VariableLookup lookup = [&server, &reads](std::string_view name) {
        auto value = server.console_variable_value(name);
        if (value && server.console_value_is_secret(name, *value)) reads = true;
        return value;
    };
    for (const std::string_view command : console::split_console_commands(text)) {
        // Starts again from the surrounding state for each command: in "echo $a; echo b" a secret
        // in a does not mark the second one.
        reads = outer;
        const auto expanded =
            console::expand_console_tokens_within(command, lookup, config::maxConfigCommandBytes);
        if (!expanded) {
            // Its expansion cost the whole limit before it was refused.
            if (!work.take_command(config::maxConfigCommandBytes)) break;
            // The refusal is itself output and is charged as such. The text then goes on with its
            // next command, as one command being too long does not end the others.
            Packets refused = reply(server, slot, console::tooLongCommandReply);
            work.add_output(payload_bytes(refused));
            append(out, std::move(refused));
            note_first();
            continue;
        }
        const std::vector<std::string> arguments = console::parse_console_args(*expanded);
        // Empty commands, as between the semicolons of "a;;b", are skipped before they are
        // charged.
        if (arguments.empty()) continue;
        // The expanded size is charged, not the written one: a command of a few characters can
        // expand to thousands.
        if (!work.take_command(expanded->size())) break;
        // Set only after expansion, when `reads` is known, and put back right after the command.
        // Text the command runs meanwhile takes this value as its own `outer`, so the mark is
        // passed down through nesting but not on to the next command.
        server.console_reads_password = reads;
        Packets ran = server.execute_command_args(slot, arguments, depth, down, now);
        server.console_reads_password = outer;
        // Charged after the command has run, so its packets are kept whatever they cost. Packets
        // of nested text are handed to the budget once at each level they pass through.
        work.add_output(payload_bytes(ran));
        append(out, std::move(ran));
        note_first();
    }
    return out;
}

// False when no budget is running. The loops of do and exec ask it between values and lines, so
// that they stop reading once nothing more would run.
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
    const std::string_view name = call.arguments.front();
    // Without a rest the help is sent at any depth; with one, text past the nesting limit is
    // dropped without a reply.
    if (!has_rest(call)) return server.console_help(call.slot, name);
    if (call.depth > maxNestingDepth) return {};
    return server.execute_command_with_depth_and_down(call.slot, rest(call), call.depth + 1, down,
                                                      call.now);
}

Packets run_echo(ConsoleLayer& server, const CommandCall& call) {
    if (!has_rest(call)) return server.console_help(call.slot, call.arguments.front());
    return reply(server, call.slot, rest(call));
}

Packets run_help(ConsoleLayer& server, const CommandCall& call) {
    // Only the first argument is looked up. An empty name makes console_help_lines show help's own
    // entry.
    return server.console_help(call.slot,
                               has_rest(call) ? std::string_view(call.arguments[1]) : "");
}

// Dispatch comes here only with the key down, since released text goes to released_key_command
// instead. So a rest is left unrun, and just the help for a lone onup remains.
Packets run_onup(ConsoleLayer& server, const CommandCall& call) {
    return has_rest(call) ? Packets{} : server.console_help(call.slot, call.arguments.front());
}

Packets run_quit(ConsoleLayer& server, const CommandCall& call) {
    // Checks the admin flag itself before anything is logged or the run state is touched.
    if (!is_connected_admin(server, call.slot))
        return reply(server, call.slot, "You are not an admin.");
    // Written while the issuer still has an entry; log_admin_event writes nothing for an empty
    // slot.
    server.log_admin_event("quit", call.slot);
    // A failed run stays failed: its exit status must say so.
    if (server.run_state == RunState::Running) server.run_state = RunState::Stopped;
    return {};
}

Packets run_say(ConsoleLayer& server, const CommandCall& call) {
    if (!has_rest(call)) return server.console_help(call.slot, call.arguments.front());
    // What everyone hears shows no password, as echo's reply to the issuer may.
    return server.broadcast_message(server.shown_console_value(rest(call)));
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
         // Values are separated: with a = 1 and b = 2, "cat d a b" stores "1 2".
         return s.execute_cat_command(c.slot, c.arguments, true);
     }},
    {"cat_ns", Access::Admin, "Usage: cat_ns [vardest] [varsrc]*",
     "Concatenate variable values, without space separators.\n"
     "Note: if no varsrc are supplied, \"cat vardest\" will clear the value of vardest.",
     [](ConsoleLayer& s, const CommandCall& c) {
         // The same command without separators: with a = 1 and b = 2, "cat_ns d a b" stores "12".
         return s.execute_cat_command(c.slot, c.arguments, false);
     }},
    {"cycle", Access::Admin, "Usage: cycle [var] <value>*",
     "Cycle a var between 0 and 1, or through any sequence of values.",
     [](ConsoleLayer& s, const CommandCall& c) {
         return s.execute_cycle_command(c.slot, c.arguments);
     }},
    {"do", Access::Admin, "Usage: do [variable]+",
     "Execute the values of a sequence of one or more variables.",
     [](ConsoleLayer& s, const CommandCall& c) {
         // Depth and time are handed on because do runs further text, which must count as one
         // level deeper.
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
         return reply(s, c.slot, ConsoleLayer::console_command_list());
     }},
    {"lv", Access::Anyone, "Usage: lv", "Display a list of variables.",
     [](ConsoleLayer& s, const CommandCall& c) {
         return reply(s, c.slot, s.console_variable_list());
     }},
    {"maprestart", Access::Admin, "Usage: maprestart", "",
     [](ConsoleLayer& s, const CommandCall& c) {
         // A restart can fail; change_replied then sends the packets that must still go out,
         // followed by "maprestart failed:" and the reason.
         return change_replied(s, c.slot, s.map_restart(), c.arguments.front());
     }},
    {"new", Access::Admin, "Usage: new [variable]+",
     "Create one or more new variables.\n"
     "Note: if a variable already exists, its value will be cleared.",
     [](ConsoleLayer& s, const CommandCall& c) {
         return s.execute_new_command(c.slot, c.arguments);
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
         // The last argument picks the fold: false multiplies, true, as the sum row passes, adds.
         return s.execute_numeric_fold_command(c.slot, c.arguments, false);
     }},
    {"quit", Access::Admin, "Usage: quit", "", run_quit},
    {"readyall", Access::Admin, "Usage: readyall", "",
     [](ConsoleLayer& s, const CommandCall&) { return s.ready_all(); }},
    {"rembot", Access::Admin, "Usage: rembot", "",
     [](ConsoleLayer& s, const CommandCall& c) {
         return change_replied(s, c.slot, s.remove_managed_bot(), c.arguments.front());
     }},
    {"say", Access::Admin, "Usage: say [text]+", "", run_say},
    {"set", Access::Admin, "Usage: set [variable] [value]*",
     "Examine or change the value of a variable.\n"
     "To view a list of variables, type lv.",
     [](ConsoleLayer& s, const CommandCall& c) {
         return s.execute_set_command(c.slot, c.arguments);
     }},
    {"sum", Access::Admin, "Usage: sum [var] [term]*",
     "Sums the terms and stores the result in var.\n"
     "Example: 'sum sens 1.0 $sens' adds one to sens.",
     [](ConsoleLayer& s, const CommandCall& c) {
         return s.execute_numeric_fold_command(c.slot, c.arguments, true);
     }},
    {"team", Access::Anyone, "Usage: team <cyan|gold|auto>", "Change teams during warmup.",
     [](ConsoleLayer& s, const CommandCall& c) {
         return s.execute_team_command(c.slot, c.arguments, c.now);
     }},
}};

}  // namespace console_cmd
}  // namespace

// The table is a constant with static storage, so the span and the texts in it can be kept. Its
// row order is the order lc lists the commands in.
std::span<const console::Command> console::commands() {
    return console_cmd::commandTable;
}

// The match is exact, case included. Null is an ordinary answer: dispatch then tries the name as a
// variable. A command thus hides a variable of the same name, which set can still reach.
const console::Command* console::find_command(std::string_view name) {
    for (const Command& command : console_cmd::commandTable) {
        if (command.name == name) return &command;
    }
    return nullptr;
}

// The views lead into the constant table, so they outlive the call. An unknown name gives a single
// line saying so.
std::vector<std::string_view> ConsoleLayer::console_help_lines(std::string_view name) {
    // Help alone is help's own help.
    const console::Command* command = console::find_command(name.empty() ? "help" : name);
    if (command == nullptr) return {"Unknown command."};
    std::vector<std::string_view> lines = {command->usage};
    // Cuts the help at line feeds: "a\nb" gives "a" and "b". An empty help text adds nothing after
    // the usage line, and a line feed at the very end would add no empty line.
    for (std::string_view help = command->help; !help.empty();) {
        const std::size_t end = help.find('\n');
        lines.push_back(help.substr(0, end));
        // Without a further line feed the rest becomes empty, which ends the loop; adding 1 to
        // npos would wrap to 0 and start over.
        help = end == std::string_view::npos ? std::string_view() : help.substr(end + 1);
    }
    return lines;
}

// Sends one private message per line, in the table's order; a line that yields no packet is left
// out.
Packets ConsoleLayer::console_help(std::uint8_t slot, std::string_view name) const {
    Packets out;
    for (const std::string_view line : console_help_lines(name)) {
        if (auto packet = private_message(slot, line)) out.push_back(std::move(*packet));
    }
    return out;
}

// The count comes from the table, so a new row needs no change here: 26 rows give "Commands (26):
// addbot asdown" and so on.
std::string ConsoleLayer::console_command_list() {
    const std::span<const console::Command> all = console::commands();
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
    // Whether a budget is already running is what tells a top-level text from a nested one; the
    // depth is not asked, so a caller may start at any depth.
    const bool top_level = !console_work.has_value();
    if (top_level) console_work.emplace();
    // Set before anything runs, so the caller reads 0 when no command ran. A nested call gets 0 as
    // well, since the pointer is passed on for a top-level text only.
    if (first_command_packets != nullptr) *first_command_packets = 0;
    Packets out = console_cmd::run_console_text(*this, slot, text, depth, down, now,
                                                top_level ? first_command_packets : nullptr);
    if (top_level) {
        // The reason is copied out before the reset destroys it. The reset has to happen on this
        // path, or the next text would count as nested and go on with the spent budget.
        const std::optional<console::WorkBudget::Limit> spent = console_work->spent;
        console_work.reset();
        if (spent)
            console_cmd::append(
                out,
                console_cmd::reply(
                    *this, slot, console_cmd::capitalized(console::skipped_notice(*spent)) + "."));
    }
    return out;
}

Packets ConsoleLayer::execute_command_args(std::uint8_t slot,
                                           const std::vector<std::string>& arguments,
                                           std::uint32_t depth, bool down,
                                           qz_server_core::Instant now) {
    // Needs at least one argument; run_console_text skips commands that parse to none.
    const std::string_view name = arguments.front();
    // An argument can be present and empty; such a name is neither command nor variable and gets
    // no reply.
    if (name.empty()) return {};
    // Asked before the table, so that a released key does not run an ordinary command.
    if (!down) return console_cmd::released_key_command(*this, slot, arguments, depth, now);

    // Commands come before variables; a name that is no command is read or written as a variable.
    if (const console::Command* command = console::find_command(name))
        return command->run(*this, {slot, arguments, depth, now});
    return console_cmd::variable_by_name(*this, slot, arguments);
}

Packets ConsoleLayer::execute_do_command(std::uint8_t slot,
                                         const std::vector<std::string>& arguments,
                                         std::uint32_t depth, qz_server_core::Instant now) {
    if (arguments.size() < 2) return console_help(slot, arguments.front());
    Packets out;
    // Text at depth 16 may not nest further, so do ends here without a reply.
    if (depth > console_cmd::maxNestingDepth) return out;
    for (std::size_t i = 1; i < arguments.size() && !console_cmd::work_spent(*this); ++i) {
        // The arguments are names, written without "$". One without a value is skipped and the
        // rest still run.
        const auto value = console_variable_value(arguments[i]);
        if (!value) continue;
        // A password run as text takes a password as much as "$" does.
        const bool outer =
            std::exchange(console_reads_password,
                          console_reads_password || console_value_is_secret(arguments[i], *value));
        // Each value is a text of its own, one level deeper and with the key down, and shares the
        // running budget.
        console_cmd::append(
            out, execute_command_with_depth_and_down(slot, *value, depth + 1, true, now));
        // Put back after each value, so that a password in one variable does not mark the values
        // run after it.
        console_reads_password = outer;
    }
    return out;
}

Packets ConsoleLayer::execute_cat_command(std::uint8_t slot,
                                          const std::vector<std::string>& arguments,
                                          bool separated) {
    if (arguments.size() < 2) return console_help(slot, arguments.front());
    std::string joined;
    bool secret = false;
    // Index 1 is the variable written, so the sources start at 2; with none, as in "cat d", the
    // loop is skipped and d is set to an empty text.
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        if (separated && i > 2) joined.push_back(' ');
        // An unknown source counts as empty but keeps its separator: with a unknown and b = 5,
        // "cat d a b" stores a blank followed by 5.
        const std::string value = console_variable_value(arguments[i]).value_or(std::string());
        secret = secret || console_value_is_secret(arguments[i], value);
        joined.append(value);
        // Past the limit the value is refused whatever follows.
        if (joined.size() > config::maxConfigCommandBytes) break;
    }
    // The mark has to stand while the variable is written, because the sources are read here and
    // not through "$", where the expansion would have set it. One secret source marks the whole
    // joined value.
    const bool outer = std::exchange(console_reads_password, console_reads_password || secret);
    Packets out = apply_console_variable(slot, arguments[1], joined);
    console_reads_password = outer;
    return out;
}

Packets ConsoleLayer::execute_new_command(std::uint8_t slot,
                                          const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return console_help(slot, arguments.front());
    Packets out;
    // Each name is written with an empty text and the replies are gathered in order; the result
    // for one name does not stop the following ones.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        console_cmd::append(out, apply_console_variable(slot, arguments[i], ""));
    }
    return out;
}

Packets ConsoleLayer::execute_set_command(std::uint8_t slot,
                                          const std::vector<std::string>& arguments) {
    // At least one value argument is needed; with a name alone the help is sent and nothing is
    // written.
    if (arguments.size() < 3) return console_help(slot, arguments.front());
    // Several value arguments become one text: "set x 1 2" stores "1 2" in x.
    return apply_console_variable(slot, arguments[1], console_cmd::joined_from(arguments, 2, " "));
}

Packets ConsoleLayer::execute_exec_command(std::uint8_t slot,
                                           const std::vector<std::string>& arguments,
                                           std::uint32_t depth, qz_server_core::Instant now) {
    if (arguments.size() < 2) return console_help(slot, arguments.front());
    Packets out;
    // Exec asks for the admin flag itself, before the depth, the budget or the file system is
    // touched.
    if (!console_cmd::is_connected_admin(*this, slot)) {
        if (auto packet = private_message(slot, "You are not an admin.")) {
            out.push_back(std::move(*packet));
        }
        return out;
    }
    // The depth is tested first, so a call refused for it takes no file from the budget. With no
    // budget running no file is charged, and each line below then starts a budget of its own.
    if (depth > console_cmd::maxNestingDepth || (console_work && !console_work->take_file()))
        return out;
    const auto text = console::read_runtime_exec_file(config.config_dir, arguments[1]);
    // Every way the read can fail gets the same reply; the error code is not shown to the client.
    if (!text) {
        if (auto packet = private_message(
                slot, "error: couldn't open '" + shown_console_value(arguments[1]) + "'.")) {
            out.push_back(std::move(*packet));
        }
        return out;
    }
    // A view into `text`, which must stay alive and unchanged until the loop is done.
    const std::string_view body = *text;
    // A byte-order mark some editors write is no part of the first line.
    std::size_t start =
        body.starts_with(console::utf8ByteOrderMark) ? console::utf8ByteOrderMark.size() : 0;
    while (start < body.size() && !console_cmd::work_spent(*this)) {
        // take_line moves `start` past the line it returns, and that is what brings the loop to
        // its end.
        const std::string_view line = plain_text::take_line(body, start);
        // Each line runs as a separate text one level deeper, so a quote left open on one line
        // does not reach into the next. Comments are cut here because the splitter does not know
        // them.
        console_cmd::append(
            out, execute_command_with_depth_and_down(slot, console::strip_console_comment(line),
                                                     depth + 1, true, now));
    }
    return out;
}

Packets ConsoleLayer::execute_idle_command(std::uint8_t slot,
                                           const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return console_help(slot, arguments.front());
    // A copy, since it is folded to lower case below: "ON" and "on" are the same word here.
    std::string word(qz_map::text::trim_white_space(arguments[1]));
    for (char& c : word) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    bool on = false;
    if (word == "1" || word == "on" || word == "yes" || word == "true") {
        on = true;
    } else if (!(word == "0" || word == "no" || word == "off" || word == "false")) {
        // Any other word changes nothing and gets the help.
        return console_help(slot, arguments.front());
    }
    Packets out;
    auto result = driver.set_client_idle(slot, on);
    // Read before `result` is moved into apply_committed; afterwards it no longer holds the
    // answer.
    const bool committed = result.has_value() && result->committed;
    // A true return ends the command with the packets gathered so far and without the idle reply.
    if (apply_committed(std::move(result), FillForm::ArenaEntry, out)) return out;
    // The session's own flag follows only a committed change, so it does not claim a state the
    // driver refused. The slot is checked against the limit before the entry is looked up.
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
    if (arguments.size() != 2) return console_help(slot, arguments.front());
    const std::string& wanted = arguments[1];
    // Only these three words, in lower case, are taken, so that the mapping to a team number below
    // has no fourth case.
    if (wanted != "cyan" && wanted != "gold" && wanted != "auto") {
        return console_help(slot, arguments.front());
    }
    Packets out;
    const auto reply = [&](std::string_view text) {
        if (auto packet = private_message(slot, text)) out.push_back(std::move(*packet));
    };
    // A failed driver is refused with the same reply as a mode without team changes.
    if (driver.failed() || !console_cmd::allows_team_changes(driver.mode())) {
        reply("Team changes are only available in TDM or CTF.");
        return out;
    }
    if (driver.match_phase() == 1) {
        reply("Teams can only be changed during warmup.");
        return out;
    }
    auto& entry = session.clients.entry(slot);
    // Valid only until the request below; the team is copied from it before that.
    const qz_game_machine::SlotProjection* before = console_cmd::projection_of(*this, slot);
    if (!entry || before == nullptr ||
        std::holds_alternative<qz_game_machine::ProjectionLife::Spectator>(before->life.value)) {
        reply("You must be playing to change teams.");
        return out;
    }
    // Cleared once the client is known to be playing, even if the waiting time below then refuses
    // the change.
    session.slots[slot].fresh_admission = false;
    if (now < entry->next_team_change_at) {
        // The test above makes the difference positive. Nanoseconds are cut to whole milliseconds:
        // 2,500,000,000 gives 2500, and a rest under one millisecond shows as 0.
        const std::uint64_t wait_ms = entry->next_team_change_at.since(now).ns / 1'000'000u;
        out.push_back(wire::message_packet(
            entry->address, "You must wait " + std::to_string(wait_ms) + " msec to change teams."));
        return out;
    }
    // Recorded before the request is made, so an attempt the driver rejects counts as well.
    entry->record_team_change_at(now);
    // Cyan is 1, gold 2, and 0 stands for auto.
    const std::uint8_t team = wanted == "cyan" ? 1 : (wanted == "gold" ? 2 : 0);
    // Team and address are copied now, because the request can change the projection that `before`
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
    // Committed but with the same team as before, so the client is told that nothing moved. This
    // also answers an auto that ends on the old team.
    if (after != nullptr && after->team == remembered) {
        reply(std::string("You are already on the ") + (remembered == 1 ? "Cyan" : "Gold") +
              " team.");
    }
    return out;
}

Packets ConsoleLayer::execute_cycle_command(std::uint8_t slot,
                                            const std::vector<std::string>& arguments) {
    if (arguments.size() < 2) return console_help(slot, arguments.front());
    // An unknown variable counts as empty, so cycle can also create one.
    const std::string current = console_variable_value(arguments[1]).value_or(std::string());
    std::string next;
    if (arguments.size() == 2) {
        // One character assigned, not a literal: g++ 12 misreads the
        // literal's copy as an overlapping one when this file is built alone.
        next.assign(1, config::parse_legacy_bool(current) ? '0' : '1');
    } else {
        // The first value is the answer when the current one is not in the list.
        next = arguments[2];
        for (std::size_t i = 2; i < arguments.size(); ++i) {
            // Compared as text, so "1.0" does not match "1". The first match decides: "cycle x 1 2
            // 1 3" goes from 1 to 2 and from 2 to 1, and does not get to 3.
            if (arguments[i] != current) continue;
            // Past the last value it wraps: with "cycle x a b c", b gives c and c gives a.
            next = i + 1 < arguments.size() ? arguments[i + 1] : arguments[2];
            break;
        }
    }
    return apply_console_variable(slot, arguments[1], next);
}

Packets ConsoleLayer::execute_numeric_fold_command(std::uint8_t slot,
                                                   const std::vector<std::string>& arguments,
                                                   bool sum) {
    if (arguments.size() < 2) return console_help(slot, arguments.front());
    // Each start value leaves the first term unchanged. For the sum that takes minus zero, as 0.0
    // + -0.0 would lose the sign. With no terms the start value itself is stored.
    double value = sum ? -0.0 : 1.0;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        // Terms are numbers, not variable names; "$sens" has already become its value when the
        // arguments arrive. With terms 2 and 3 the product runs 1, 2, 6.
        const double term = config::parse_legacy_float_prefix(arguments[i]);
        value = sum ? value + term : value * term;
    }
    // The result is stored as text through the same path as set, so the checks made there hold for
    // it too.
    return apply_console_variable(slot, arguments[1], config::decimal_text(value));
}

}  // namespace qz_server::server
