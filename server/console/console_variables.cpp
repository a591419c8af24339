// Console variables: reading and writing the server's settings, the game
// parameters and the user variables by name, and what clients that are not
// administrators may read.
#include "server/console/console_layer.hpp"

#include <algorithm>
#include <array>
#include <string>

#include "map/text.hpp"
#include "server/base/debug_text.hpp"
#include "server/config/config.hpp"
#include "server/packets/wire.hpp"
#include "server/rules/map_policy.hpp"
#include "server/rules/world_rules.hpp"

namespace qz_server::server {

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

// Exact, case-sensitive match against the table. A name found here counts as existing and may be
// read by clients unless is_password also claims it, so adding a name to the table opens it to
// them.
bool is_server_variable(std::string_view name) {
    return std::find(serverVariableNames.begin(), serverVariableNames.end(), name) !=
           serverVariableNames.end();
}

// These names are refused to clients before their value is looked up. A new password setting has
// to be added here as well as to the table, because public_console_variable_value hands out the
// other server variables.
bool is_password(std::string_view name) {
    return name == "sv_password" || name == "sv_adminpass";
}

// std::to_string has no overload for 128-bit integers, so the digits are taken off by hand. They
// come out lowest first: 305 gives '5', '0', '3', which the reversal turns into "305".
std::string u128_text(unsigned __int128 value) {
    // The loop does not run for zero, which would leave the text empty.
    if (value == 0) return "0";
    std::string digits;
    while (value != 0) {
        digits.push_back(static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    }
    std::reverse(digits.begin(), digits.end());
    return digits;
}

std::string flag_text(bool value) {
    return value ? "1" : "0";
}

// Reads the integer at the start of the text, takes the fallback when there is none, then limits
// the outcome to min..max. With fallback 1 and range 1 to 8, as for sv_maxclients, "12" gives 8,
// "0" gives 1 and text without a number gives 1. The fallback is clamped too.
std::int64_t clamped_prefix(std::string_view value, std::int64_t fallback, std::int64_t min,
                            std::int64_t max) {
    const std::int64_t read = config::parse_legacy_int_prefix_opt(value).value_or(fallback);
    return read < min ? min : (read > max ? max : read);
}

// The setting's reading; nothing for a name that is not a server variable.
std::optional<std::string> server_variable_value(const ConsoleLayer& server,
                                                 std::string_view name) {
    const config::ServerConfig& config = server.config;
    if (name == "g_map") return config.map_name;
    // One character is enough because modes run from 0 to 7: mode 3 reads "3". A mode number of
    // two digits would need real number formatting.
    if (name == "g_mode") return std::string(1, static_cast<char>('0' + server.driver.mode()));
    if (name == "g_preset") {
        // Without snapshot heads there are no live rules to compare, so the reading falls back to
        // "custom".
        const auto& heads = server.driver.snapshot_heads();
        if (!heads) return std::string("custom");
        static const presets::PresetRulesSource machine_presets = machine_preset_rules;
        // No preset name is stored anywhere here: the reading is worked out from the current mode
        // and the live rules. It can therefore change after a single game parameter is changed,
        // without a write to g_preset.
        return presets::classify(static_cast<game_mode::GameModeKind>(server.driver.mode()),
                                 wire::live_rules_of(heads->rules), machine_presets);
    }
    if (name == "sv_name") return config.server_name;
    if (name == "net_port") return std::to_string(config.public_port);
    if (name == "bandwidth") {
        // The session's own rates, which is why a value written under this name does not show up
        // here.
        return u128_text(server.session.upload_rate) + " up, " +
               u128_text(server.session.download_rate) + " down";
    }
    // Both spellings read one field, and store_host_variable writes that same field for either, so
    // the pair cannot drift apart. The two names for the time limit work the same way.
    if (name == "g_antilag" || name == "sv_antilag") return std::to_string(config.antilag_mask);
    if (name == "g_antilag_max_ms" || name == "sv_antilag_max_ms") {
        return std::to_string(config.antilag_max_ms);
    }
    if (name == "net_master") return config.master_addr;
    // Both passwords are returned in clear. A caller that answers clients has to go through
    // public_console_variable_value, which stops these names before they reach this function.
    if (name == "sv_password") return config.password;
    if (name == "sv_adminpass") return config.admin_password;
    if (name == "sv_maxclients") return std::to_string(config.max_clients);
    if (name == "net_poll_budget") return std::to_string(config.net_poll_budget);
    if (name == "sv_forceversion") return flag_text(config.force_version);
    if (name == "sv_bots_yield_to_humans") return flag_text(config.bots_yield_to_humans);
    if (name == "sv_latency_report_secs") {
        return std::to_string(config.latency_report_interval.count());
    }
    // A name in serverVariableNames needs a branch above. Without one it would still count as
    // existing, but its reading would fall through to the user variables and the game parameters.
    return std::nullopt;
}

// The text with every occurrence of the part as "(not shown)".
std::string without_part(std::string text, std::string_view part) {
    constexpr std::string_view hidden = "(not shown)";
    // An empty part matches at every position, so the loop below would insert the replacement
    // again and again without reaching an end.
    if (part.empty()) return text;
    // The search resumes behind the inserted text, not inside it. Hiding "n" in "map n" gives "map
    // (not shown)"; resuming at the old position would find the letter again in the replacement
    // itself.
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
    // Order matters because the parts contain one another. With the name "ab" and a path "x/ab",
    // replacing the name first would leave "x/(not shown)", and the full path would no longer be
    // found to hide its folder.
    std::ranges::sort(
        parts, [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
    for (const std::string& part : parts) text = without_part(std::move(text), part);
    return text;
}

// A value the running command took from a password is one the configuration
// does not show, for as long as it is being written.
class HiddenWhileWritten {
  public:
    // Whether to hide is decided once, here, and kept in hidden_, so the destructor undoes exactly
    // what was done even if console_reads_password changes during the write.
    HiddenWhileWritten(ConsoleLayer& server, std::string_view value)
        : config_(server.config), hidden_(server.console_reads_password) {
        if (hidden_) config_.not_shown_values.emplace_back(value);
    }
    // Takes off the last entry, not a particular one. Guards must therefore end in the reverse
    // order of their creation, and nothing done during the write may leave an extra entry behind.
    ~HiddenWhileWritten() {
        if (hidden_) config_.not_shown_values.pop_back();
    }
    // A copy would remove an entry it had not added, so copying is ruled out.
    HiddenWhileWritten(const HiddenWhileWritten&) = delete;
    HiddenWhileWritten& operator=(const HiddenWhileWritten&) = delete;

  private:
    // A reference, so the layer and its configuration must outlive the guard. The guard lives on
    // the stack of apply_console_variable, which meets that.
    config::ServerConfig& config_;
    bool hidden_;
};

}  // namespace console_var
}  // namespace

// True does not promise a value: a game parameter exists by its table row alone, while
// console_variable_value can still return nothing when no value is stored for it.
bool ConsoleLayer::console_variable_exists(std::string_view name) const {
    return console_var::is_server_variable(name) || config::find_game_param(name) != nullptr ||
           user_variables.contains(name);
}

// The server's own reading wins over a user variable of the same name, which matters for
// bandwidth: its value can be stored among the user variables but the reading stays the session's
// rates. Passwords come back in clear, as this is the reading that administrators' text uses.
std::optional<std::string> ConsoleLayer::console_variable_value(std::string_view name) const {
    if (auto value = console_var::server_variable_value(*this, name)) return value;
    if (const auto found = user_variables.find(name); found != user_variables.end()) {
        return found->second;
    }
    if (config::find_game_param(name) != nullptr) {
        if (const auto stored = parameters.get(name)) return std::string(*stored);
    }
    return std::nullopt;
}

// Judges by name and by content. The name is secret if it is a password or was last written by a
// command that had read one; the value is secret if the configuration would alter it before
// showing it, whatever variable holds it.
bool ConsoleLayer::console_value_is_secret(std::string_view name, std::string_view value) const {
    // An empty value gives nothing away, so even an unset password is not reported as secret.
    if (value.empty()) return false;
    return console_var::is_password(name) ||
           std::ranges::find(secret_variables, name) != secret_variables.end() ||
           config.shown_value(value) != value;
}

// Once the running command has read a password, the whole value is withheld, since what was
// derived from it need not contain the password literally. Otherwise the configuration decides
// what to blank out.
std::string ConsoleLayer::shown_console_value(std::string_view value) const {
    return console_reads_password ? std::string("(not shown)") : config.shown_value(value);
}

// Serves both a client's direct reading and the expansion of variables in its commands, so the two
// cannot differ. User variables yield nothing, which handle_remote_command answers with "You are
// not an admin."
std::optional<std::string> ConsoleLayer::public_console_variable_value(
    std::string_view name) const {
    // Must come before the next test, since both passwords are server variables and would pass it.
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
        // The last mode is joined with " or ", the earlier ones with a comma, so the list follows
        // allModes when modes are added. The leading "0 to 7" is fixed text and has to be kept in
        // step by hand.
        names += mode == game_mode::allModes.back() ? " or " : ", ";
        names += game_mode::discovery_name(mode);
    }
    return names;
}

// A variable the host keeps itself, or one the user made.
template <class Reply>
void store_host_variable(ConsoleLayer& server, std::string_view name, std::string_view value,
                         const Reply& reply) {
    if (name == "sv_name") {
        server.config.server_name = std::string(value);
        // The information reply carries only what fits of it.
        const std::size_t sent =
            wire::info_texts(server.config.server_name, server.config.server_id).name.size();
        // The full name stays in the configuration; the issuer is merely told how much of it
        // travels. A name of 50 bytes of which 40 fit gives a reply with both numbers.
        if (value.size() > sent) {
            reply("sv_name is " + std::to_string(value.size()) +
                  " bytes, more than the information reply has room for; server lists are sent "
                  "its first " +
                  std::to_string(sent) + ".");
        }
    } else if (name == "net_port") {
        const auto port = config::parse_legacy_int_prefix_opt(value);
        // The range is checked before the narrowing cast, which would otherwise turn 65536 into
        // port 0. A number outside 0 to 65535, or text without a number, leaves the old port in
        // place.
        if (port && *port >= 0 && *port <= 65535)
            server.config.public_port = static_cast<std::uint16_t>(*port);
    } else if (name == "g_antilag" || name == "sv_antilag") {
        server.config.antilag_mask = config::normalized_antilag_mask(value);
    } else if (name == "g_antilag_max_ms" || name == "sv_antilag_max_ms") {
        // Milliseconds, held to 0 to 1000: "2500" stores 1000, "-5" stores 0, and text without a
        // number stores 0.
        server.config.antilag_max_ms =
            static_cast<std::int32_t>(console_var::clamped_prefix(value, 0, 0, 1000));
    } else if (name == "net_master") {
        server.config.master_addr = std::string(value);
        // The address is stored before it is applied and checked, so an unusable one remains
        // readable under net_master. The problem is reported both on the error stream and to the
        // issuer.
        server.apply_non_dns_master_addr(server.config.master_addr);
        if (const auto problem = wire::master_addr_problem(server.config.master_addr)) {
            // An address shown unchanged is put in quotes; one the configuration has altered to
            // hide something goes out as the altered text, without quotes.
            const std::string shown = server.config.shown_value(server.config.master_addr);
            const std::string told =
                "master address " +
                (shown == server.config.master_addr ? debug_text::quoted(shown) : shown) +
                " cannot be used: " + *problem + "; no heartbeats are sent";
            world::write_stderr_line("qz-server " + told);
            reply(told + ".");
        }
    } else if (name == "sv_password") {
        server.config.password = std::string(value);
    } else if (name == "sv_adminpass") {
        server.config.admin_password = std::string(value);
    } else if (name == "sv_maxclients") {
        // The clamped number is stored first, then the issuer gets a note if the configuration has
        // one for the value as typed. "12" is stored as 8.
        server.config.max_clients =
            static_cast<std::uint32_t>(console_var::clamped_prefix(value, 1, 1, 8));
        if (const auto why = config::max_clients_note(value)) {
            reply("sv_maxclients " + server.config.shown_value(value) + " " + *why + ".");
        }
    } else if (name == "net_poll_budget") {
        server.config.net_poll_budget =
            static_cast<std::uint32_t>(console_var::clamped_prefix(value, 1, 1, 65536));
    } else if (name == "sv_forceversion") {
        server.config.force_version = config::parse_legacy_bool(value);
    } else if (name == "sv_bots_yield_to_humans") {
        server.config.bots_yield_to_humans = config::parse_legacy_bool(value);
    } else if (name == "sv_latency_report_secs") {
        server.config.latency_report_interval =
            std::chrono::seconds(console_var::clamped_prefix(value, 0, 0, 3600));
        // A fresh report window: nothing measured under the old interval
        // carries over.
        server.restart_latency_reports();
    } else {
        // bandwidth included: its reading is the session's rates, whatever is
        // stored here.
        server.user_variables.insert_or_assign(std::string(name), std::string(value));
        // Removing the name first keeps it in the list at most once, and lets a later write that
        // read no password clear the mark left by an earlier one. console_value_is_secret relies
        // on this.
        std::erase(server.secret_variables, name);
        if (server.console_reads_password) server.secret_variables.emplace_back(name);
    }
}

}  // namespace

// The common way in for console writes: a bare name with a value, set, new, cat, cycle, sum and
// product all end here. Names with effects beyond storing are handled first, then the game
// parameters, and whatever remains goes to store_host_variable. The result holds the packets of
// the change followed by replies to the issuer.
Packets ConsoleLayer::apply_console_variable(std::uint8_t slot, std::string_view name,
                                             std::string_view value) {
    Packets out;
    // Appends to out as it stands at the time of the call, so branches that replace out must do so
    // before they reply.
    const auto reply = [&](std::string text) {
        if (auto packet = private_message(slot, text)) out.push_back(std::move(*packet));
    };
    // Has to stand before the branches, because their replies pass the value through shown_value.
    // It lasts until the function returns, whichever return is taken.
    const console_var::HiddenWhileWritten hidden(*this, value);
    // No value outgrows the longest command that could have set it.
    if (value.size() > config::maxConfigCommandBytes) {
        reply("Couldn't set " + std::string(name) + ": the value is longer than " +
              std::to_string(config::maxConfigCommandBytes) + " bytes.");
        return out;
    }
    if (name == "g_mode") {
        auto changed = set_game_mode(value);
        if (!changed) {
            reply("Couldn't set g_mode: " + display(changed.error()));
            return out;
        }
        // Replaces out rather than adding to it, which loses nothing because no reply has been
        // made on this path yet.
        out = std::move(*changed);
        // A value that names no mode changes nothing; the issuer hears so.
        if (!game_mode::parse(config::normalize_game_param_value("g_mode", value))) {
            // If the configuration shows the value unchanged, it is put through log_name for the
            // reply; if something was hidden, the hidden form is used as it is.
            const std::string shown = config.shown_value(value);
            reply("Couldn't set g_mode: " + (shown == value ? debug_text::log_name(value) : shown) +
                  " names no mode (" + mode_names() + ").");
        }
        return out;
    }
    if (name == "g_map") {
        // One value carries the map and, where given, a preset. The map part is kept apart because
        // the error text below has to be searched for it.
        const auto [map_text, preset] = map_policy::split_map_and_preset(value);
        auto changed = change_map_with_preset(map_text, preset);
        if (!changed) {
            // A failed change can still have produced packets that must go out; they are taken
            // first so that the reply follows them.
            out = std::move(changed.error().packets);
            std::string why = display(changed.error().error);
            // The error can spell out paths built from the name, so hiding the value alone would
            // not be enough.
            if (config.shown_value(value) != value)
                why = console_var::without_map_name(*this, why, map_text);
            reply("Couldn't change map: " + why);
            return out;
        }
        return std::move(*changed);
    }
    if (name == "g_preset") {
        static const presets::PresetRulesSource machine_presets = machine_preset_rules;
        // Resolved against the mode now running, so a mode meant to go with the preset has to be
        // set beforehand.
        const auto resolved = presets::resolve(static_cast<game_mode::GameModeKind>(driver.mode()),
                                               value, machine_presets);
        if (!resolved) {
            reply("Couldn't set g_preset: " + display(config.without_secrets(resolved.error())));
            return out;
        }
        return apply_preset_rules(resolved->first, resolved->second);
    }
    if (config::find_game_param(name) != nullptr) {
        out = apply_game_param(name, value);
        // A value out of range is stored as the value used; only the issuer
        // hears why. One that names no number is refused by the change.
        if (const auto note = config::game_param_note(name, value); note && !note->skipped) {
            reply(std::string(name) + " " + config.shown_value(value) + " " + note->why + ".");
        }
        return out;
    }

    // Reached by the remaining server settings and by names unknown so far, which become user
    // variables. Writing to a new name is how such a variable is made.
    store_host_variable(*this, name, value, reply);
    return out;
}

std::string ConsoleLayer::console_variable_list() const {
    // Views into the constant tables, the parameter table and the keys of user_variables. They
    // hold because nothing is written to those before the text is built.
    std::vector<std::string_view> names(console_var::serverVariableNames.begin(),
                                        console_var::serverVariableNames.end());
    names.insert(names.end(), console_var::listedConfigurationNames.begin(),
                 console_var::listedConfigurationNames.end());
    for (const config::GameParamRow& row : config::game_param_table()) names.push_back(row.key);
    for (const auto& [name, value] : user_variables) names.push_back(name);
    std::sort(names.begin(), names.end());
    // std::unique drops equal neighbours, so the sort has to come first. Duplicates do occur: once
    // a user stores debugmap, it is both a listed configuration name and a user variable. The
    // count in the heading is taken after this step.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    std::string text = "Variables (" + std::to_string(names.size()) + "):";
    for (const std::string_view name : names) {
        text.push_back(' ');
        text.append(name);
    }
    return text;
}

}  // namespace qz_server::server
