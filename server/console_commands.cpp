// The console's commands, run on behalf of one client slot: dispatch, key
// states and nesting, the help texts, and the commands with bodies of their
// own. Replies go to the issuing client as private messages.
#include "server/server.hpp"

#include <algorithm>
#include <array>
#include <string>
#include <variant>

#include "map/text.hpp"
#include "server/config.hpp"
#include "server/console.hpp"
#include "server/wire.hpp"
#include "server/world_rules.hpp"

namespace qz_server::server {

namespace {
namespace console_cmd {

// Text nested by do, exec and the key-state commands runs only from depths
// up to this, so the deepest nested text runs at depth 16.
constexpr std::uint32_t maxNestingDepth = 15;

// Used for the lc listing, in this order, and by is_command. Dispatch does not use it: a new
// command needs a branch in execute_command_args, an entry here with the array size raised, and
// its lines in help_table.
constexpr std::array<std::string_view, 26> commandNames = {
    "addbot",  "asdown", "asup",     "cat",    "cat_ns", "cycle",      "do",  "echo",   "exec",
    "help",    "idle",   "kick",     "lc",     "lv",     "maprestart", "new", "ondown", "onup",
    "product", "quit",   "readyall", "rembot", "say",    "set",        "sum", "team"};

// Lets released_key_command tell a known command, which it ignores, from a name that deserves an
// "Unknown command" reply.
bool is_command(std::string_view name) {
    return std::find(commandNames.begin(), commandNames.end(), name) != commandNames.end();
}

// Holds views, not copies, so the texts must live as long as the program. The string literals in
// help_table do.
struct HelpEntry {
    std::string_view name;
    std::vector<std::string_view> lines;
};

constexpr std::string_view catNote =
    "Note: if no varsrc are supplied, \"cat vardest\" will clear the value of vardest.";

const std::vector<HelpEntry>& help_table() {
    // Built on the first request and kept. The entry with the empty name answers a bare "help",
    // for which execute_command_args passes an empty string.
    static const std::vector<HelpEntry> table = {
        {"", {"Usage: help [command]", "Display the help info for a command."}},
        {"addbot", {"Usage: addbot [legacy|dummy|novice|rival|ace]"}},
        {"asdown",
         {"Usage: asdown [commands]+", "Executes the command string as if it were bound",
          "to a key and that key was pressed."}},
        {"asup",
         {"Usage: asup [commands]+", "Executes the command string as if it were bound",
          "to a key and that key was released."}},
        {"cat",
         {"Usage: cat [vardest] [varsrc]*", "Concatenate variable values, separating with spaces.",
          catNote}},
        {"cat_ns",
         {"Usage: cat_ns [vardest] [varsrc]*",
          "Concatenate variable values, without space separators.", catNote}},
        {"cycle",
         {"Usage: cycle [var] <value>*",
          "Cycle a var between 0 and 1, or through any sequence of values."}},
        {"do",
         {"Usage: do [variable]+", "Execute the values of a sequence of one or more variables."}},
        {"echo", {"Usage: echo [text]+", "Display a line of text."}},
        {"exec", {"Usage: exec [file]", "Execute a server-local config file (admin only)."}},
        {"help", {"Usage: help [command]", "Display the help info for a command."}},
        {"idle",
         {"Usage: idle on|off", "Judge this client against the longer connection timeout.",
          "A browser tab that loses focus stops sending, and the server has",
          "only silence to go on; this buys a bounded multiple of the",
          "configured timeout. It does not keep a client that has gone for", "good."}},
        {"kick", {"Usage: kick"}},
        {"lc", {"Usage: lc", "Display a list of commands."}},
        {"lv", {"Usage: lv", "Display a list of variables."}},
        {"maprestart", {"Usage: maprestart"}},
        {"new",
         {"Usage: new [variable]+", "Create one or more new variables.",
          "Note: if a variable already exists, its value will be cleared."}},
        {"ondown",
         {"Usage: ondown [commands]+", "Executes the command string only when a key",
          "is pressed.  Only applies to bound commands."}},
        {"onup",
         {"Usage: onup [commands]+", "Executes the command string only when a key",
          "is released.  Only applies to bound commands."}},
        {"product",
         {"Usage: product [var] [factor]*", "Multiplies the factors and stores the result in var.",
          "Example: 'product sens 0.5 $sens' halves sens."}},
        {"quit", {"Usage: quit"}},
        {"readyall", {"Usage: readyall"}},
        {"rembot", {"Usage: rembot"}},
        {"say", {"Usage: say"}},
        {"set",
         {"Usage: set [variable] [value]*", "Examine or change the value of a variable.",
          "To view a list of variables, type lv."}},
        {"sum",
         {"Usage: sum [var] [term]*", "Sums the terms and stores the result in var.",
          "Example: 'sum sens 1.0 $sens' adds one to sens."}},
        {"team", {"Usage: team <cyan|gold|auto>", "Change teams during warmup."}},
    };
    return table;
}

// Rebuilds text from arguments that have already been split. With "set", "a", "b", "c", first 2
// and a space it gives "b c"; a first index past the end gives empty text.
std::string joined_from(const std::vector<std::string>& arguments, std::size_t first,
                        std::string_view separator) {
    std::string text;
    for (std::size_t i = first; i < arguments.size(); ++i) {
        if (i > first)
            text.append(separator);
        text.append(arguments[i]);
    }
    return text;
}

// Moves the packets across in order. Order matters to callers, which put replies behind the
// packets they refer to.
void append(Packets& out, Packets more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
}

// Measures what a command sent back, so that output counts against the running budget along with
// text and commands.
std::size_t payload_bytes(const Packets& packets) {
    std::size_t bytes = 0;
    for (const OutboundPacket& packet : packets)
        bytes += packet.bytes.size();
    return bytes;
}

// Changes an ASCII lower-case first letter and leaves other text, including empty text, as it is.
// It turns the skipped notice into a sentence.
std::string capitalized(std::string text) {
    if (!text.empty() && text[0] >= 'a' && text[0] <= 'z')
        text[0] = static_cast<char>(text[0] - 'a' + 'A');
    return text;
}

// That reply is a constant text, so a changed limit stops the build here until its wording has
// been looked at as well.
static_assert(config::maxConfigCommandBytes == 65536, "the text of tooLongCommandReply");

// A slot number: trimmed, ASCII digits only, 0 to 7.
std::optional<std::uint8_t> kick_slot(std::string_view text) {
    const std::string_view trimmed = qz_map::text::trim_white_space(text);
    if (trimmed.empty())
        return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : trimmed) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after every digit, so a long row of digits is refused before the number can
        // overflow. Leading zeros pass: "007" is slot 7, while "8" and "12" name nobody.
        if (value >= qz_server_core::MAX_PLAYERS)
            return std::nullopt;
    }
    return static_cast<std::uint8_t>(value);
}

// Searches by the actor's slot, since the position in the projection need not be the slot number.
// Null means the slot has no projection, which callers must check. The pointer leads into the
// driver's data, so it should not be used across a change to the world.
const qz_game_machine::SlotProjection* projection_of(const Server& server, std::uint8_t slot) {
    for (const auto& projection : server.driver.projection()) {
        if (projection.actor.slot == slot)
            return &projection;
    }
    return nullptr;
}

// The modes in which the team command acts. In the others it is answered with a refusal before any
// other state is looked at.
bool allows_team_changes(std::uint8_t mode) {
    using game_mode::GameModeKind;
    const auto kind = static_cast<GameModeKind>(mode);
    return kind == GameModeKind::Tdm || kind == GameModeKind::Ctf ||
           kind == GameModeKind::ClanArena || kind == GameModeKind::Sacrifice;
}

// An empty slot counts as no administrator, so callers need no separate test for a client that has
// gone.
bool is_connected_admin(const Server& server, std::uint8_t slot) {
    const auto& entry = server.session.clients.entry(slot);
    return entry.has_value() && entry->admin;
}

// Yields no packet when private_message has none to give, so a caller can return or append the
// result without a check.
Packets reply(const Server& server, std::uint8_t slot, std::string_view text) {
    Packets out;
    if (auto packet = server.private_message(slot, text))
        out.push_back(std::move(*packet));
    return out;
}

Packets unknown_command(const Server& server, std::uint8_t slot, std::string_view name) {
    return reply(server, slot, "Unknown command '" + std::string(name) + "'.");
}

// The packets of a world change, or those that must still go out with its
// failure followed by the reply naming it.
Packets change_replied(const Server& server, std::uint8_t slot, Server::ChangeResult result,
                       std::string_view command) {
    if (result)
        return std::move(*result);
    Packets out = std::move(result.error().packets);
    // The packets already produced go out ahead of the message, so the client sees what did happen
    // before it reads that the command failed.
    append(out,
           reply(server, slot, std::string(command) + " failed: " + display(result.error().error)));
    return out;
}

// Inside asup only the key-state commands act.
Packets released_key_command(Server& server, std::uint8_t slot,
                             const std::vector<std::string>& arguments, std::uint32_t depth,
                             qz_server_core::Instant now) {
    // Follows a released key through nested text. "asup onup echo hi" runs "onup echo hi" as
    // released, and onup then runs "echo hi" as pressed, so "hi" is sent. "asup echo hi" sends
    // nothing, because echo is a known command and is ignored here.
    const std::string_view name = arguments.front();
    const bool has_rest = arguments.size() > 1;
    const bool nests = depth <= maxNestingDepth;
    if (name == "asup" || name == "asdown") {
        if (!has_rest)
            return server.console_help(slot, name);
        if (!nests)
            return {};
        // asdown turns the rest back to the pressed state, where ordinary commands act again; asup
        // stays in the released state.
        return server.execute_command_with_depth_and_down(slot, joined_from(arguments, 1, " "),
                                                          depth + 1, name == "asdown", now);
    }
    if (name == "onup") {
        if (!has_rest || !nests)
            return {};
        // The text behind onup runs as pressed although the key was released. Passing the released
        // state on would make its ordinary commands do nothing.
        return server.execute_command_with_depth_and_down(slot, joined_from(arguments, 1, " "),
                                                          depth + 1, true, now);
    }
    // Known names, ondown among them, are ignored without a reply. An unknown name is still
    // reported, so a typing error shows up on release too.
    if (is_command(name) || server.console_variable_exists(name))
        return {};
    return unknown_command(server, slot, name);
}

Packets addbot_command(Server& server, std::uint8_t slot,
                       const std::vector<std::string>& arguments) {
    // Without an argument the legacy profile is used. With one argument the parsed profile takes
    // its place, and an unrecognised word leaves it empty, which leads to the help text below.
    std::optional<qz_game_machine::wire_generated::BotProfile> profile =
        qz_game_machine::wire_generated::BotProfile::LegacyV1;
    if (arguments.size() == 2)
        profile = world::parse_bot_profile(arguments[1]);
    if (arguments.size() > 2 || !profile)
        return server.console_help(slot, arguments.front());
    return change_replied(server, slot, server.add_managed_bot_with_profile(*profile),
                          arguments.front());
}

// Exactly the slot the argument names, or nobody.
Packets kick_command(Server& server, std::uint8_t slot, const std::vector<std::string>& arguments) {
    // A missing argument and one that names no slot are treated alike: both get the usage line,
    // and nobody is dropped.
    const auto target = arguments.size() > 1 ? kick_slot(arguments[1]) : std::nullopt;
    if (!target)
        return server.console_help(slot, arguments.front());
    return server.drop_connected_with_packets_policy(*target, qz_server_core::DropReason::Kick,
                                                     true, std::nullopt);
}

// A name that is no command: a variable read alone or written with a value.
Packets variable_by_name(Server& server, std::uint8_t slot,
                         const std::vector<std::string>& arguments) {
    const std::string& name = arguments.front();
    // Checked before writing as well as reading, so a mistyped command with arguments is reported
    // instead of creating a variable. New variables are made with new, set or the other commands
    // that store a result.
    if (!server.console_variable_exists(name))
        return unknown_command(server, slot, name);
    if (arguments.size() > 1)
        return server.apply_console_variable(slot, name, joined_from(arguments, 1, " "));
    const auto value = server.console_variable_value(name);
    // A name can exist without having a value, as a game parameter with nothing stored, so this
    // second test is needed before the value is used.
    if (!value)
        return unknown_command(server, slot, name);
    return reply(server, slot, "'" + name + "' -> '" + *value + "'");
}

// The commands of one text, under the running budget.
Packets run_console_text(Server& server, std::uint8_t slot, std::string_view text,
                         std::uint32_t depth, bool down, qz_server_core::Instant now,
                         std::size_t* first_command_packets) {
    Packets out;
    bool first = true;
    // Records how many packets the first command produced, for callers that pass a place for it.
    // Later calls leave the number alone. Commands without arguments do not count as the first,
    // but a refused one does.
    const auto note_first = [&] {
        if (first && first_command_packets != nullptr)
            *first_command_packets = out.size();
        first = false;
    };
    // Needs a running budget, which execute_command_with_depth_and_down sets up before calling.
    // The reference stays good through nested texts because only the top-level call resets the
    // budget.
    console::WorkBudget& work = *server.console_work;
    // The text is charged for before it is split, so one that goes over the limit costs no further
    // work.
    if (!work.take_text(text.size()))
        return out;
    const console::VariableLookup lookup = [&server](std::string_view name) {
        return server.console_variable_value(name);
    };
    for (const std::string_view command : console::split_console_commands(text)) {
        // Variables are expanded one command at a time, just before the command runs. In a text
        // that first sets a variable and then uses it, the second command therefore sees the new
        // value.
        const auto expanded =
            console::expand_console_tokens_within(command, lookup, config::maxConfigCommandBytes);
        if (!expanded) {
            // Its expansion cost the whole limit before it was refused.
            if (!work.take_command(config::maxConfigCommandBytes))
                break;
            // An expansion past the limit refuses this one command and tells the issuer; the rest
            // of the text still runs.
            Packets refused = reply(server, slot, console::tooLongCommandReply);
            work.add_output(payload_bytes(refused));
            append(out, std::move(refused));
            note_first();
            continue;
        }
        const std::vector<std::string> arguments = console::parse_console_args(*expanded);
        if (arguments.empty())
            continue;
        // Charged by expanded size, since a short command can grow greatly through its variables.
        // When the budget is spent, this command and those behind it are skipped, and the
        // top-level call reports that.
        if (!work.take_command(expanded->size()))
            break;
        Packets ran = server.execute_command_args(slot, arguments, depth, down, now);
        work.add_output(payload_bytes(ran));
        append(out, std::move(ran));
        note_first();
    }
    return out;
}

// False when no budget is running. That case is real: handle_remote_command calls
// execute_command_args directly for the public commands, without a surrounding text.
bool work_spent(const Server& server) {
    return server.console_work && server.console_work->spent;
}

}  // namespace console_cmd
}  // namespace

// An unknown name gives one line saying so, never an empty list, so asking for help about a
// mistyped command still gets an answer.
std::vector<std::string_view> Server::console_help_lines(std::string_view name) {
    for (const console_cmd::HelpEntry& entry : console_cmd::help_table()) {
        if (entry.name == name)
            return entry.lines;
    }
    return {"Unknown command."};
}

// Sends one private message per line, in the table's order. It also serves as the reply to missing
// or wrong arguments throughout the dispatch.
Packets Server::console_help(std::uint8_t slot, std::string_view name) const {
    Packets out;
    for (const std::string_view line : console_help_lines(name)) {
        if (auto packet = private_message(slot, line))
            out.push_back(std::move(*packet));
    }
    return out;
}

std::string Server::console_command_list() {
    std::string text = "Commands (" + std::to_string(console_cmd::commandNames.size()) + "):";
    for (const std::string_view name : console_cmd::commandNames) {
        text.push_back(' ');
        text.append(name);
    }
    return text;
}

// Nesting recurses through the commands that run text; every path to here
// from within a command goes up one depth and stops past maxNestingDepth.
// The text that finds no budget running is a top-level one: everything it
// runs shares its budget, and its issuer hears once that the rest was
// skipped.
Packets Server::execute_command_with_depth_and_down(std::uint8_t slot, std::string_view text,
                                                    std::uint32_t depth, bool down,
                                                    qz_server_core::Instant now,
                                                    std::size_t* first_command_packets) {
    // The missing budget marks the outermost call. Nested texts find one in place, so do or exec
    // cannot win a fresh allowance by starting another text.
    const bool top_level = !console_work.has_value();
    if (top_level)
        console_work.emplace();
    // Cleared up front so that the caller reads 0 if no command runs at all.
    if (first_command_packets != nullptr)
        *first_command_packets = 0;
    Packets out = console_cmd::run_console_text(*this, slot, text, depth, down, now,
                                                top_level ? first_command_packets : nullptr);
    if (top_level) {
        // Copied out first because the reset destroys the budget that holds it. The reset itself
        // is essential: a budget left behind would make the next text look nested, with this one's
        // spending still counted against it.
        const std::optional<console::WorkBudget::Limit> spent = console_work->spent;
        console_work.reset();
        if (spent)
            console_cmd::append(out, console_cmd::reply(*this, slot,
                                                        console_cmd::capitalized(
                                                            console::skipped_notice(*spent)) +
                                                            "."));
    }
    return out;
}

// Runs one command that is already expanded and split. The list must not be empty, as the first
// argument is read unchecked. Names are tried against the commands first, so a variable named like
// a command cannot be read or written by its bare name, and what matches no command is taken as a
// variable.
Packets Server::execute_command_args(std::uint8_t slot, const std::vector<std::string>& arguments,
                                     std::uint32_t depth, bool down, qz_server_core::Instant now) {
    const std::string_view name = arguments.front();
    if (name.empty())
        return {};
    // Must come before the dispatch, because in the released state ordinary commands have no
    // effect.
    if (!down)
        return console_cmd::released_key_command(*this, slot, arguments, depth, now);

    const bool has_rest = arguments.size() > 1;
    // At depth 15 a command may still start nested text, which runs at depth 16. There plain
    // commands work as usual, but those that would nest further do nothing.
    const bool nests = depth <= console_cmd::maxNestingDepth;
    if (name == "addbot")
        return console_cmd::addbot_command(*this, slot, arguments);
    if (name == "asdown" || name == "asup" || name == "ondown") {
        if (!has_rest)
            return console_help(slot, name);
        if (!nests)
            return {};
        // Of the three commands, asup alone passes on the released state. asdown and ondown run
        // their text as pressed and behave alike here, since a key known to be down satisfies
        // both.
        return execute_command_with_depth_and_down(
            slot, console_cmd::joined_from(arguments, 1, " "), depth + 1, name != "asup", now);
    }
    if (name == "cat" || name == "cat_ns")
        return execute_cat_command(slot, arguments, name == "cat");
    if (name == "cycle")
        return execute_cycle_command(slot, arguments);
    if (name == "do")
        return execute_do_command(slot, arguments, depth, now);
    if (name == "echo") {
        if (!has_rest)
            return console_help(slot, name);
        return console_cmd::reply(*this, slot, console_cmd::joined_from(arguments, 1, " "));
    }
    if (name == "exec")
        return execute_exec_command(slot, arguments, depth, now);
    if (name == "help")
        return console_help(slot, has_rest ? std::string_view(arguments[1]) : "");
    if (name == "idle")
        return execute_idle_command(slot, arguments);
    if (name == "kick")
        return console_cmd::kick_command(*this, slot, arguments);
    if (name == "lc")
        return console_cmd::reply(*this, slot, console_command_list());
    if (name == "lv")
        return console_cmd::reply(*this, slot, console_variable_list());
    if (name == "maprestart")
        return console_cmd::change_replied(*this, slot, map_restart(), name);
    if (name == "new")
        return execute_new_command(slot, arguments);
    // Accepted but without effect while the key is down: its text waits for the released state,
    // which released_key_command handles.
    if (name == "onup")
        return has_rest ? Packets{} : console_help(slot, name);
    if (name == "product" || name == "sum")
        return execute_numeric_fold_command(slot, arguments, name == "sum");
    if (name == "quit") {
        // Checked here in addition to whatever decided that the command may run, so stopping the
        // server needs a connected administrator at this very moment.
        if (!console_cmd::is_connected_admin(*this, slot))
            return console_cmd::reply(*this, slot, "You are not an admin.");
        log_admin_event("quit", slot);
        // A failed run stays failed: its exit status must say so.
        if (run_state == RunState::Running)
            run_state = RunState::Stopped;
        return {};
    }
    if (name == "readyall")
        return ready_all();
    if (name == "rembot")
        return console_cmd::change_replied(*this, slot, remove_managed_bot(), name);
    if (name == "say") {
        if (!has_rest)
            return console_help(slot, name);
        return broadcast_message(console_cmd::joined_from(arguments, 1, " "));
    }
    if (name == "set")
        return execute_set_command(slot, arguments);
    if (name == "team")
        return execute_team_command(slot, arguments, now);
    return console_cmd::variable_by_name(*this, slot, arguments);
}

// Treats the value of each named variable as a text of its own, one depth further down and in the
// order given.
Packets Server::execute_do_command(std::uint8_t slot, const std::vector<std::string>& arguments,
                                   std::uint32_t depth, qz_server_core::Instant now) {
    if (arguments.size() < 2)
        return console_help(slot, arguments.front());
    Packets out;
    if (depth > console_cmd::maxNestingDepth)
        return out;
    // The loop asks again before each variable, so once the shared budget is spent the remaining
    // values are not even looked up.
    for (std::size_t i = 1; i < arguments.size() && !console_cmd::work_spent(*this); ++i) {
        // The value is a copy, which keeps the text intact if the commands in it overwrite the
        // very variable they came from. A name without a value is passed over in silence.
        const auto value = console_variable_value(arguments[i]);
        if (!value)
            continue;
        console_cmd::append(
            out, execute_command_with_depth_and_down(slot, *value, depth + 1, true, now));
    }
    return out;
}

// Reads all sources before writing, so the target may be among them. If a is "1" and b is "2",
// "cat a a b" stores "1 2" in a, and cat_ns stores "12". Without sources the target becomes empty.
Packets Server::execute_cat_command(std::uint8_t slot, const std::vector<std::string>& arguments,
                                    bool separated) {
    if (arguments.size() < 2)
        return console_help(slot, arguments.front());
    std::string joined;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        if (separated && i > 2)
            joined.push_back(' ');
        // A source without a value adds nothing, but cat still puts its space there, so two
        // neighbouring spaces can result.
        joined.append(console_variable_value(arguments[i]).value_or(std::string()));
        // Past the limit the value is refused whatever follows.
        if (joined.size() > config::maxConfigCommandBytes)
            break;
    }
    return apply_console_variable(slot, arguments[1], joined);
}

Packets Server::execute_new_command(std::uint8_t slot, const std::vector<std::string>& arguments) {
    if (arguments.size() < 2)
        return console_help(slot, arguments.front());
    Packets out;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        // Writes the empty text through the ordinary path. A new name becomes an empty user
        // variable, while the name of a setting or game parameter gets whatever that path makes of
        // an empty value.
        console_cmd::append(out, apply_console_variable(slot, arguments[i], ""));
    }
    return out;
}

Packets Server::execute_set_command(std::uint8_t slot, const std::vector<std::string>& arguments) {
    if (arguments.size() < 3)
        return console_help(slot, arguments.front());
    // Everything behind the name is joined with single spaces into one value: "set a b c" stores
    // "b c" in a.
    return apply_console_variable(slot, arguments[1], console_cmd::joined_from(arguments, 2, " "));
}

// Runs a file from the configuration directory line by line, each line being a nested text one
// depth down. The budget is shared with the command that started it, so files that call files
// cannot multiply the work.
Packets Server::execute_exec_command(std::uint8_t slot, const std::vector<std::string>& arguments,
                                     std::uint32_t depth, qz_server_core::Instant now) {
    if (arguments.size() < 2)
        return console_help(slot, arguments.front());
    Packets out;
    // The test is made on the issuing slot before the file is touched, so others cannot learn from
    // the reply whether a file exists.
    if (!console_cmd::is_connected_admin(*this, slot)) {
        if (auto packet = private_message(slot, "You are not an admin.")) {
            out.push_back(std::move(*packet));
        }
        return out;
    }
    // The depth is tested first, so a call nested too deeply does not use up the budget's count of
    // files.
    if (depth > console_cmd::maxNestingDepth || (console_work && !console_work->take_file()))
        return out;
    const auto text = console::read_runtime_exec_file(config.config_dir, arguments[1]);
    if (!text) {
        if (auto packet = private_message(slot, "error: couldn't open '" + arguments[1] + "'.")) {
            out.push_back(std::move(*packet));
        }
        return out;
    }
    const std::string_view body = *text;
    std::size_t start = 0;
    while (start < body.size() && !console_cmd::work_spent(*this)) {
        std::size_t end = body.find('\n', start);
        // Past the line break if there is one, else the end of the file. As it lies beyond start
        // in both cases, the loop moves on with every pass, even over empty lines.
        const std::size_t next = end == std::string_view::npos ? body.size() : end + 1;
        if (end == std::string_view::npos)
            end = body.size();
        std::string_view line = body.substr(start, end - start);
        // The two positions differ only when a line break was found, so a carriage return is
        // removed only as part of a CR LF ending. "set a 1\r\n" runs as "set a 1", while a
        // carriage return at the end of an unfinished last line is kept.
        if (next != end && line.ends_with('\r'))
            line.remove_suffix(1);
        start = next;
        console_cmd::append(
            out, execute_command_with_depth_and_down(slot, console::strip_console_comment(line),
                                                     depth + 1, true, now));
    }
    return out;
}

Packets Server::execute_idle_command(std::uint8_t slot, const std::vector<std::string>& arguments) {
    if (arguments.size() < 2)
        return console_help(slot, arguments.front());
    std::string word(qz_map::text::trim_white_space(arguments[1]));
    // Lowers ASCII letters only, independent of the locale, so "ON" and "True" are accepted like
    // their lower-case forms.
    for (char& c : word) {
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    }
    bool on = false;
    if (word == "1" || word == "on" || word == "yes" || word == "true") {
        on = true;
    } else if (!(word == "0" || word == "no" || word == "off" || word == "false")) {
        return console_help(slot, arguments.front());
    }
    Packets out;
    auto result = driver.set_client_idle(slot, on);
    // Read before the result is moved into apply_committed, after which it can no longer be relied
    // on.
    const bool committed = result.has_value() && result->committed;
    if (apply_committed(std::move(result), FillForm::ArenaEntry, out))
        return out;
    // The session's copy of the flag follows the driver's and is changed only after a commit, so
    // the two agree when the change is turned down. The slot range is checked before the lookup,
    // and the slot may turn out empty.
    if (committed && slot < qz_server_core::MAX_PLAYERS) {
        if (auto& entry = session.clients.entry(slot))
            entry->idle = on;
    }
    const std::string_view text =
        !committed ? "Couldn't set idle: try again in a moment."
        : on       ? "Idle: this client is now judged against the longer timeout."
                   : "Idle off: this client is back on the ordinary timeout.";
    if (auto packet = private_message(slot, text))
        out.push_back(std::move(*packet));
    return out;
}

Packets Server::execute_team_command(std::uint8_t slot, const std::vector<std::string>& arguments,
                                     qz_server_core::Instant now) {
    if (arguments.size() != 2)
        return console_help(slot, arguments.front());
    const std::string& wanted = arguments[1];
    // The word must match exactly, in lower case and without trimming, unlike the words that idle
    // takes.
    if (wanted != "cyan" && wanted != "gold" && wanted != "auto") {
        return console_help(slot, arguments.front());
    }
    Packets out;
    const auto reply = [&](std::string_view text) {
        if (auto packet = private_message(slot, text))
            out.push_back(std::move(*packet));
    };
    if (driver.failed() || !console_cmd::allows_team_changes(driver.mode())) {
        reply("Team changes are only available in TDM or CTF.");
        return out;
    }
    if (driver.match_phase() == 1) {
        reply("Teams can only be changed during warmup.");
        return out;
    }
    auto& entry = session.clients.entry(slot);
    const qz_game_machine::SlotProjection* before = console_cmd::projection_of(*this, slot);
    // An empty slot, a slot without a projection and a spectator get the same answer. The test
    // also protects the uses of entry and before further down.
    if (!entry || before == nullptr ||
        std::holds_alternative<qz_game_machine::ProjectionLife::Spectator>(before->life.value)) {
        reply("You must be playing to change teams.");
        return out;
    }
    // Cleared before the waiting time is checked, so an attempt made too early counts for this as
    // well.
    session.slots[slot].fresh_admission = false;
    if (now < entry->next_team_change_at) {
        // Whole milliseconds, rounded down: 1,999,999 ns reads as 1, and a wait of less than a
        // millisecond reads as 0 although the change is still refused.
        const std::uint64_t wait_ms = entry->next_team_change_at.since(now).ns / 1'000'000u;
        out.push_back(wire::message_packet(
            entry->address, "You must wait " + std::to_string(wait_ms) + " msec to change teams."));
        return out;
    }
    // The wait starts before the driver is asked, so a rejected request, or one for the team the
    // player is already on, uses up the attempt too.
    entry->record_team_change_at(now);
    const std::uint8_t team = wanted == "cyan" ? 1 : (wanted == "gold" ? 2 : 0);
    // Team and address are copied before the request, because the projection that before points
    // into may be different afterwards.
    const std::uint8_t remembered = before->team;
    const qz_server_core::SocketAddress address = entry->address;

    auto result = driver.request_team(address, team);
    const bool committed = result.has_value() && result->committed;
    if (apply_committed(std::move(result), FillForm::ArenaEntry, out))
        return out;
    // No commit means the team is unchanged, and the issuer is told so instead of being compared
    // with an old projection.
    if (!committed) {
        reply("Team change rejected.");
        return out;
    }
    // Without a projection afterwards there is no team to compare.
    const qz_game_machine::SlotProjection* after = console_cmd::projection_of(*this, slot);
    // Judged by the outcome rather than the wish, so this also answers "auto" when the choice
    // falls on the team the player already had.
    if (after != nullptr && after->team == remembered) {
        reply(std::string("You are already on the ") + (remembered == 1 ? "Cyan" : "Gold") +
              " team.");
    }
    return out;
}

// Steps a variable through a list by finding its current value. With "cycle v a b c", b becomes c,
// c goes round to a, and a value not in the list, or no value at all, becomes a.
Packets Server::execute_cycle_command(std::uint8_t slot,
                                      const std::vector<std::string>& arguments) {
    if (arguments.size() < 2)
        return console_help(slot, arguments.front());
    const std::string current = console_variable_value(arguments[1]).value_or(std::string());
    std::string next;
    if (arguments.size() == 2) {
        // Without a list the value is read as a boolean and written back as its opposite, so other
        // spellings settle to "0" or "1" after the first step.
        next = config::parse_legacy_bool(current) ? "0" : "1";
    } else {
        next = arguments[2];
        // Stops at the first match, so a value listed twice always leads to what follows its first
        // place: in "a b a c" the step from a is to b, and c is not reached from there.
        for (std::size_t i = 2; i < arguments.size(); ++i) {
            if (arguments[i] != current)
                continue;
            next = i + 1 < arguments.size() ? arguments[i + 1] : arguments[2];
            break;
        }
    }
    return apply_console_variable(slot, arguments[1], next);
}

// Combines the numbers from left to right and stores the result as text. Variables such as $sens
// were replaced before the arguments were split, so the target can appear among its own terms:
// with sens at 2, "product sens 0.5 $sens" stores 1.
Packets Server::execute_numeric_fold_command(std::uint8_t slot,
                                             const std::vector<std::string>& arguments, bool sum) {
    if (arguments.size() < 2)
        return console_help(slot, arguments.front());
    // The starting values are neutral. Negative zero is the exact one for sums, since adding it
    // leaves any number as it is, whereas starting from 0.0 would turn a lone term of -0.0 into
    // 0.0. With no factors, product stores 1.
    double value = sum ? -0.0 : 1.0;
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const double term = config::parse_legacy_float_prefix(arguments[i]);
        value = sum ? value + term : value * term;
    }
    return apply_console_variable(slot, arguments[1], config::decimal_text(value));
}

}  // namespace qz_server::server
