/*
 * Turns the process arguments, one configuration file and the environment into the StartupConfig
 * the server starts from, and answers the arguments that only ask for information. The arguments
 * are walked twice: the first walk finds the configuration file, whose settings go over the
 * defaults, and the second applies the options over those. KEY VALUE pairs met in the second walk
 * are collected and applied after the options, and the bind address is resolved last. Whether the
 * bind address and the announced port were given travels along in SecondPass, because the
 * announced port falls back to the bound one. Problems that would start a server the operator did
 * not ask for come back as a ServerError; the others are logged through StartupInputs and start-up
 * goes on.
 */
#include "server/startup/cli.hpp"

#include "bridge/machine.hpp"
#include "map/text.hpp"
#include "server/base/bounded_file.hpp"
#include "server/base/build_values.hpp"
#include "server/base/debug_text.hpp"
#include "server/game/game_map.hpp"
#include "server/game/install_layout.hpp"
#include "server/network/posix_socket.hpp"
#include "server/network/socket_activation.hpp"
#include "server/packets/wire.hpp"

#include <netdb.h>
#include <sys/socket.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <limits>
#include <map>
#include <system_error>
#include <utility>

namespace qz_server::cli {

namespace {

using config::ServerConfig;
using qz_server_core::SocketAddress;

ServerError io_error(std::string message) {
    return ServerError(server_error::Io{std::move(message)});
}

// An option's shape: "-c" is an option this server does not know, never a
// key, so that its value is not taken as a setting's.
bool starts_with_dashes(std::string_view argument) {
    return argument.starts_with('-');
}

// A word that is an option wherever it stands, and so never the value of the
// word before it: taken as one, a mistyped option's stray value would
// swallow the bind address or the password given after it.
bool is_option_word(std::string_view argument) {
    // A single dash is not enough to count here, so a value such as "-5" is still taken as the
    // value of the word before it; only "--" words and the two short query options are held back.
    return argument.starts_with("--") || argument == "-V" || argument == "-h";
}

// Whether the argument after `at` is there to be its value.
bool value_follows(std::span<const std::string> arguments, std::size_t at) {
    // The bound is tested first, so the last argument has no value and nothing past the end is
    // read.
    return at + 1 < arguments.size() && !is_option_word(arguments[at + 1]);
}

// The options that take the next argument as their value.
constexpr std::array<std::string_view, 15> value_options = {
    "--config",
    "--map",
    "--map-path",
    "--bind",
    "--name",
    "--password",
    "--server-id",
    "--master-addr",
    "--max-clients",
    "--public-port",
    "--heartbeat-ms",
    "--startup-bots",
    "--admin-password",
    "--admin-password-env",
    "--client-timeout-ms",
};

bool is_value_option(std::string_view argument) {
    // Matches whole names only. Callers pass the name that option_word cut off, since "--bind=X"
    // as one word would match nothing here.
    for (const std::string_view option : value_options) {
        if (argument == option) return true;
    }
    return false;
}

// The options that take no value.
constexpr std::array<std::string_view, 4> flag_options = {
    "--no-master", "--no-startup-bots", "--force-version", "--check-float-environment"};

bool is_flag_option(std::string_view argument) {
    for (const std::string_view option : flag_options) {
        if (argument == option) return true;
    }
    return false;
}

// "--bind=ADDRESS" is "--bind ADDRESS": an option's value may follow its
// name after the first "=", in the same argument.
struct OptionWord {
    std::string_view name;
    // An empty value and no value differ: "--name=" holds an empty text here, while "--name" alone
    // holds nothing and looks to the next argument.
    std::optional<std::string_view> value;
};

// Both views point into the argument, which must outlive the result. Only a word that starts with
// a dash is split, so a key such as "a=b" stays whole.
OptionWord option_word(std::string_view argument) {
    if (!starts_with_dashes(argument)) return {argument, std::nullopt};
    // The first "=" splits, so a value may hold more of them: "--password=a=b" gives the name
    // "--password" and the value "a=b".
    const std::size_t equals = argument.find('=');
    if (equals == std::string_view::npos) return {argument, std::nullopt};
    return {argument.substr(0, equals), argument.substr(equals + 1)};
}

// Milliseconds are counted in a signed type, so a count above the signed 64-bit maximum would turn
// negative when converted. It is held at that maximum instead: 2^64 - 1 becomes 2^63 - 1.
std::chrono::milliseconds saturated_ms(std::uint64_t count) {
    constexpr auto most = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    return std::chrono::milliseconds(static_cast<std::int64_t>(count > most ? most : count));
}

bool is_ascii_letter(char c) {
    // Compared by character ranges rather than through the C library, so the locale has no say in
    // what counts as a letter.
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

bool is_environment_variable_name(std::string_view name) {
    // The first character is tested apart because a digit may not lead: "_A1" passes and "1A" does
    // not. An empty name is refused before its first character is read.
    if (name.empty() || !(is_ascii_letter(name[0]) || name[0] == '_')) return false;
    for (const char c : name) {
        if (!(is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_')) return false;
    }
    return true;
}

// The positional start of the command line. options_start is where both walks over the arguments
// begin: 0 without a leading port, 1 after a port, 2 after a port and a master server.
struct LegacyForm {
    std::optional<std::uint16_t> port;
    std::optional<std::string> master;
    std::size_t options_start = 0;
};

// "15050 master.example --map x" gives the port 15050, that master and options_start 2; "--map x"
// gives nothing and options_start 0.
LegacyForm legacy_form(std::span<const std::string> arguments) {
    LegacyForm form;
    if (arguments.empty() || starts_with_dashes(arguments[0])) return form;
    form.port = config::port_of(arguments[0]);
    // A first word that is no port is left in place with options_start at 0, and the walks then
    // read it as a key.
    if (!form.port) return form;
    form.options_start = 1;
    // The second word is a master only when it is neither an option nor a key. Without the key
    // test, "15050 sv_name Arena" would announce to a host called sv_name and leave Arena as a
    // stray key.
    if (arguments.size() > 1 && !starts_with_dashes(arguments[1]) &&
        !looks_like_legacy_param_key(arguments[1])) {
        form.master = arguments[1];
        form.options_start = 2;
    }
    return form;
}

// The first pass: the last "--config" value, if any.
std::expected<std::optional<std::string>, ServerError> find_config_path(
    std::span<const std::string> arguments, std::size_t start) {
    // This walk has to step over words just as apply_arguments does. If the two disagreed about
    // which word is a value, a file could be loaded that the second walk sees as something else.
    std::optional<std::string> path;
    std::size_t at = start;
    while (at < arguments.size()) {
        const OptionWord word = option_word(arguments[at]);
        if (word.name == "--config" && word.value) {
            // Overwrites what an earlier "--config" gave, so the last one on the line is the file
            // that is read.
            path = std::string(*word.value);
            at += 1;
        } else if (word.name == "--config") {
            // Refused outright: falling back to the default file would hide that the operator
            // named another one.
            if (!value_follows(arguments, at)) {
                return std::unexpected(ServerError(server_error::MissingArgumentValue{"--config"}));
            }
            path = arguments[at + 1];
            at += 2;
        } else if (is_value_option(word.name) || !starts_with_dashes(word.name)) {
            // An option or a key, with its value when one follows.
            at += !word.value && value_follows(arguments, at) ? 2 : 1;
        } else {
            // Flags and unknown options move on by one word only. The word after an unknown option
            // is then looked at in its own right, as a key.
            at += 1;
        }
    }
    return path;
}

// Why a configuration file was not read: a missing file, or the error's
// message and the reason alone, as the line about a skipped default file
// gives it.
struct UnreadConfig {
    // Set only when the file does not exist. It is the one failure that apply_config_file passes
    // over in silence, and only for the default file.
    bool missing = false;
    std::string message;
    std::string why;
};

// A configuration file: a regular UTF-8 file within the size bound, opened
// without waiting, so a pipe or a device named by mistake never stalls or
// floods start-up.
std::expected<std::string, UnreadConfig> read_config_file(const std::filesystem::path& path) {
    const std::string named = "configuration file " + path.string();
    const auto contents = bounded_file::read_regular_file(path.string(), max_config_file_bytes);
    if (!contents) {
        const int error_number = contents.error().error_number;
        // A directory can show up either as a file of the wrong kind or as the EISDIR error of the
        // read; both get the same wording.
        if (contents.error().kind == bounded_file::ReadError::Kind::NotRegular ||
            error_number == EISDIR) {
            return std::unexpected(
                UnreadConfig{false, named + " is not a regular file", "it is not a regular file"});
        }
        const std::string reason = posix_socket::os_error_text(error_number);
        // Only ENOENT counts as missing. A file that exists but may not be opened is told, because
        // its settings were probably meant to apply.
        return std::unexpected(UnreadConfig{error_number == ENOENT,
                                            "couldn't read the " + named + ": " + reason, reason});
    }
    // A file over the bound is refused whole. Applying just the part that was read could drop
    // settings from its end or cut one in half.
    if (contents->over_limit) {
        const std::string exceeds = "exceeds " + std::to_string(max_config_file_bytes) + " bytes";
        return std::unexpected(UnreadConfig{false, named + " " + exceeds, "it " + exceeds});
    }
    if (!qz_map::text::is_valid_utf8(contents->bytes)) {
        return std::unexpected(
            UnreadConfig{false, named + " is not valid UTF-8", "it is not valid UTF-8"});
    }
    return contents->bytes;
}

// Whether the file's text set the public port through net_port.
std::expected<bool, ServerError> apply_config_file(ServerConfig& config,
                                                   const std::optional<std::string>& explicit_path,
                                                   const std::filesystem::path& default_path,
                                                   const StartupInputs& inputs) {
    // A path from the command line makes any failure to read the file end start-up; the default
    // path does not.
    const std::filesystem::path path =
        explicit_path ? std::filesystem::path(*explicit_path) : default_path;
    const auto text = read_config_file(path);
    if (!text) {
        if (explicit_path) return std::unexpected(io_error(text.error().message));
        // The default file is optional; one that is there but cannot be
        // read would otherwise leave the server on its defaults unnoticed.
        if (!text.error().missing) {
            const std::string shown = path.string();
            inputs.log("qz-server ignoring the configuration file " +
                       debug_text::log_name(shown, shown.size()) + ": " + text.error().why);
        }
        return false;
    }
    config::ConfigTextReading reading;
    reading.log = inputs.log;
    reading.source = path.string();
    // The answer goes up to build_startup_config, which leaves the announced port alone when the
    // file has set it.
    const bool port_set = config.apply_legacy_config_text_with_depth(*text, 0, reading);
    // Symbolic links are resolved here, so config_dir is the directory of the real file and not
    // that of a link to it. A failure ends start-up for the default file too.
    auto directory = config_parent(path);
    if (!directory) return std::unexpected(directory.error());
    config.config_dir = std::move(*directory);
    return port_set;
}

// A key read from the command line and its value; `named` is how a line
// names the key.
struct Pair {
    std::string value;
    std::string named;
    // False keeps both the key and its value out of the log lines; `named` then holds only the
    // place of the word on the command line.
    bool shown = false;
};

struct SecondPass {
    // Set when the command line fixes the address to listen on. apply_pairs then lets net_port
    // change only the announced port.
    bool bind_given = false;
    // Set when the command line names a port to announce, which stops build_startup_config from
    // announcing the bound port instead.
    bool port_given = false;
    // Ordered bytewise; a later pair replaces an earlier one.
    std::map<std::string, Pair> pairs;
    // A --public-port value that is no port; told once the port announced
    // instead is known.
    std::optional<std::string> refused_public_port;
};

// Prints the value itself, so it is called only for the numeric options and never for a password.
void tell_value(const StartupInputs& inputs, std::string_view option, std::string_view value,
                std::string_view what) {
    inputs.log("qz-server " + std::string(option) + " " + debug_text::quoted(value) + " " +
               std::string(what));
}

// What is wrong with a value that is no strict unsigned 64-bit decimal.
std::string_view whole_number_problem(std::string_view value) {
    // Called only once the strict parse has failed, so a text made of digits alone can only be too
    // large. "99999999999999999999" is more than 64 bits hold, while "12ms" and a lone "+" are not
    // whole numbers.
    std::string_view digits = value;
    if (digits.starts_with('+')) digits.remove_prefix(1);
    const bool all_digits =
        !digits.empty() && digits.find_first_not_of("0123456789") == std::string_view::npos;
    return all_digits ? "is more than 64 bits hold" : "is not a whole number";
}

// A malformed number never ends start-up: the setting falls back as it
// always has, and one line says what was used instead.
std::expected<void, ServerError> apply_value_option(ServerConfig& config, SecondPass& pass,
                                                    std::string_view option,
                                                    const std::string& value,
                                                    const StartupInputs& inputs) {
    // Parsed once for all the numeric branches; the text options do not look at it.
    const auto strict = config::parse_strict_u64(value);
    if (option == "--map") {
        // Path, lookup name and advertised name change together, here and under "--map-path", so
        // whichever of the two options comes last decides all three.
        config.map_path = game_map::default_map_path(value);
        config.map_lookup = value;
        config.map_name = game_map::advertised_map_name(value);
    } else if (option == "--map-path") {
        // The map played is the map clients are told to load.
        config.map_path = value;
        // Cleared so that a name from an earlier "--map" or from the configuration file is not
        // looked up in place of the path.
        config.map_lookup.clear();
        config.map_name = game_map::advertised_map_name(value);
    } else if (option == "--bind") {
        config.bind_addr = value;
        pass.bind_given = true;
    } else if (option == "--name") {
        config.server_name = value;
    } else if (option == "--password") {
        config.password = value;
    } else if (option == "--server-id") {
        // An empty value takes away an id that the configuration file set, rather than announcing
        // an empty one.
        config.server_id = value.empty() ? std::nullopt : std::optional<std::string>(value);
    } else if (option == "--master-addr") {
        config.master_addr = value;
    } else if (option == "--max-clients") {
        // A text without a leading number counts as 1, and the result is then held within 1 to 8:
        // 0 becomes 1 and 20 becomes 8. The line below is logged whenever the text was not already
        // a plain number in that range.
        const std::int64_t wanted = config::parse_legacy_int_prefix_opt(value).value_or(1);
        config.max_clients = static_cast<std::uint32_t>(wanted < 1 ? 1 : wanted > 8 ? 8 : wanted);
        if (!strict || *strict < 1 || *strict > 8) {
            tell_value(inputs, option, value,
                       "is not a number from 1 to 8; using " + std::to_string(config.max_clients));
        }
    } else if (option == "--public-port") {
        // port_of accepts more than the strict parse does, so a value can be used as a port and
        // still be told as malformed.
        if (const auto port = config::port_of(value)) {
            config.public_port = *port;
            pass.port_given = true;
            // Taken by its leading number, so the line says what else it holds.
            if (!strict) {
                tell_value(inputs, option, value,
                           "holds more than a port number; using " + std::to_string(*port));
            }
        } else {
            // public_port and port_given stay as they were, so an earlier good value, or else the
            // bound port, can still be the one announced. Only the last refused value is kept for
            // the log line.
            pass.refused_public_port = value;
        }
    } else if (option == "--heartbeat-ms") {
        if (strict) {
            config.heartbeat_interval = saturated_ms(*strict);
            // The short interval is still used; the line is only a warning.
            if (*strict < 1000) {
                tell_value(inputs, option, value,
                           "is below one second: the master server hears from this server more "
                           "than once a second");
            }
        } else {
            tell_value(inputs, option, value,
                       std::string(whole_number_problem(value)) + "; keeping " +
                           std::to_string(config.heartbeat_interval.count()) + " ms");
        }
    } else if (option == "--startup-bots") {
        if (strict) {
            // Taken as given, without an upper bound at this point.
            config.startup_bots = *strict;
        } else {
            tell_value(inputs, option, value,
                       std::string(whole_number_problem(value)) + "; keeping " +
                           std::to_string(config.startup_bots));
        }
    } else if (option == "--admin-password") {
        config.admin_password = value;
    } else if (option == "--admin-password-env") {
        // Checked before the environment is read, so that a word that cannot be a variable's name
        // gets its own error and not the one for an unset variable.
        if (!is_environment_variable_name(value)) {
            return std::unexpected(
                ServerError(server_error::InvalidEnvironmentVariableName{value}));
        }
        EnvironmentValue password = inputs.read_environment(value);
        // An unset variable ends start-up, but one that is set and empty is accepted with a log
        // line, since setting it was a deliberate act.
        if (password.state == EnvironmentValue::State::Unset) {
            return std::unexpected(ServerError(server_error::MissingEnvironmentVariable{value}));
        }
        if (password.state == EnvironmentValue::State::NotUnicode) {
            return std::unexpected(ServerError(server_error::NonUnicodeEnvironmentVariable{value}));
        }
        if (password.text.empty()) {
            // Names the variable only; what it holds is never logged.
            inputs.log("qz-server --admin-password-env " + value +
                       ": the variable is set but empty, so the administrator password is empty");
        }
        config.admin_password = std::move(password.text);
    } else if (option == "--client-timeout-ms") {
        if (strict) {
            // A well-formed number outside the allowed range ends start-up, unlike a malformed
            // one, which keeps the timeout already set.
            const auto fits = config::check_client_timeout_ms(*strict);
            if (!fits) return std::unexpected(fits.error());
            config.client_timeout = saturated_ms(*strict);
        } else {
            tell_value(inputs, option, value,
                       std::string(whole_number_problem(value)) + "; keeping " +
                           std::to_string(config.client_timeout.count()) + " ms");
        }
    }
    return {};
}

// Only `name` comes from the command line, so only it goes through log_name; the other two are
// fixed texts of the callers.
std::string ignoring(std::string_view what, std::string_view name, std::string_view after = {}) {
    std::string line = "qz-server ignoring ";
    line.append(what).append(debug_text::log_name(name)).append(after);
    return line;
}

// How a line names a key of the command line. A key that follows an
// unrecognised option is most likely that option's value, and any key
// without the shape of a setting's name may be a value that lost its option
// (a password after a mistyped option name): those are named by their
// place, counted from 1 as the process arguments are, never quoted.
Pair pair_naming(std::string_view key, std::size_t at, bool after_unknown) {
    // After an unknown option the key stays hidden even if it looks like a setting's name. The
    // value is left empty for the caller to fill in.
    if (!after_unknown) {
        if (auto shown = config::shown_setting_name(key)) return Pair{{}, std::move(*shown), true};
    }
    // The program's own name is not among the arguments, so index 0 is the process's argument 1.
    return Pair{{}, "argument " + std::to_string(at + 1) + " (not shown)", false};
}

std::expected<SecondPass, ServerError> apply_arguments(ServerConfig& config,
                                                       std::span<const std::string> arguments,
                                                       const LegacyForm& legacy,
                                                       const StartupInputs& inputs) {
    // Options change the configuration as they are met, so the last one wins, while keys are only
    // gathered in pass.pairs. The positional port and master go in first, which lets any later
    // option override them.
    SecondPass pass;
    if (legacy.port) {
        config.bind_addr = "0.0.0.0:" + std::to_string(*legacy.port);
        config.public_port = *legacy.port;
        // With both flags set, a later net_port changes only the announced port, and the bound
        // port does not replace it: "15050 net_port 16000" listens on 15050 and announces 16000.
        pass.bind_given = true;
        pass.port_given = true;
        if (legacy.master) config.master_addr = *legacy.master;
    }
    std::size_t at = legacy.options_start;
    bool after_unknown = false;
    while (at < arguments.size()) {
        const std::string& argument = arguments[at];
        const OptionWord word = option_word(argument);
        const bool has_value = value_follows(arguments, at);
        // Reads the mark and clears it in one step, so it covers only the word right after the
        // unknown option. In "--nmae Arena", Arena is told as "argument 2 (not shown)".
        const bool follows_unknown = std::exchange(after_unknown, false);
        // Comes before the plain flag tests, which compare the whole word: "--no-master=1" would
        // fail them and end up among the unknown options. The flag is not applied.
        if (is_flag_option(word.name) && word.value) {
            inputs.log(ignoring("", word.name, "=(not shown), which takes no value"));
        } else if (argument == "--no-master") {
            config.master_addr.clear();
        } else if (argument == "--no-startup-bots") {
            config.startup_bots = 0;
        } else if (argument == "--force-version") {
            config.force_version = true;
        } else if (is_value_option(word.name)) {
            // Either form of value will do; with "=" the next argument is left for the next turn
            // of the loop.
            if (!word.value && !has_value) {
                // Starting without the configuration or the password the
                // operator meant to give would go unnoticed, and without the
                // address on every interface; the rest is ignored.
                if (argument == "--config" || argument == "--admin-password" ||
                    argument == "--admin-password-env" || argument == "--bind") {
                    return std::unexpected(
                        ServerError(server_error::MissingArgumentValue{argument}));
                }
                // The setting keeps what it had, and only the option itself is stepped over,
                // because the next word, if there is one, is an option of its own.
                inputs.log(ignoring("", argument, " without a value"));
                at += 1;
                continue;
            }
            // The file was found by find_config_path and has been applied by now; here its words
            // are only stepped over.
            if (word.name != "--config") {
                const std::string value = word.value ? std::string(*word.value) : arguments[at + 1];
                auto applied = apply_value_option(config, pass, word.name, value, inputs);
                if (!applied) return std::unexpected(applied.error());
            }
            // One word for "--map=x", two for "--map x".
            at += word.value ? 1 : 2;
            continue;
        } else if (!starts_with_dashes(argument)) {
            // Named before the value test, because the line about a key without a value needs the
            // name as well.
            Pair pair = pair_naming(argument, at, follows_unknown);
            if (!has_value) {
                inputs.log("qz-server ignoring " + pair.named +
                           (pair.shown ? " without a value" : ", a key without a value"));
                at += 1;
                continue;
            }
            // Set by the key alone, before its value is looked at; apply_pairs settles what the
            // port becomes.
            if (argument == "net_port") pass.port_given = true;
            pair.value = arguments[at + 1];
            // A repeated key replaces the value and also the naming, so log lines point at the
            // pair that is in force.
            pass.pairs.insert_or_assign(argument, std::move(pair));
            at += 2;
            continue;
        } else if (argument == "--check-float-environment") {
            // query_form acts on this option only when it is the sole argument; next to others it
            // has no effect.
            inputs.log(ignoring("", argument, ", which is only read alone"));
        } else if (word.value) {
            // The value is in the same word, so the next argument is not suspected of being it and
            // after_unknown stays clear.
            inputs.log(ignoring("unknown option ", word.name, "=(not shown)"));
        } else {
            inputs.log(ignoring("unknown option ", argument));
            after_unknown = true;
        }
        at += 1;  // a flag without a value, or one this server does not know
    }
    return pass;
}

// A game parameter's value as it is stored, told when it is not used as
// written; false when it names no number and is skipped. A pair whose key
// is not shown has its value hidden too.
bool checked_game_param(std::string_view key, Pair& pair, const StartupInputs& inputs) {
    std::string& value = pair.value;
    const auto note = config::setting_note(key, value);
    // No note means the value is used just as written.
    if (!note) return true;
    // Built before the value is replaced below, so the line shows what the operator typed.
    const std::string named =
        pair.shown ? std::string(key) + " " + debug_text::quoted(value) : pair.named;
    if (note->skipped) {
        inputs.log("qz-server ignoring " + named + ": " + note->why);
        return false;
    }
    inputs.log("qz-server " + named + " " + note->why);
    // Changes the pair itself, so apply_pairs hands the corrected value on to the configuration.
    value = note->used;
    return true;
}

void apply_pairs(ServerConfig& config, SecondPass& pass, const StartupInputs& inputs) {
    // The mode goes first so that the other pairs land on top of whatever it sets. In the map's
    // bytewise order, keys such as those starting with "bot_" would come before it.
    if (const auto mode = pass.pairs.find("g_mode"); mode != pass.pairs.end()) {
        config.apply_legacy_param(mode->first, mode->second.value);
    }
    for (auto& [key, pair] : pass.pairs) {
        if (key == "g_mode") continue;
        // An address given on the command line is kept, and net_port then only changes the
        // announced port. A value that is no port leaves public_port as it was.
        if (key == "net_port" && pass.bind_given) {
            if (const auto port = config::port_of(pair.value)) config.public_port = *port;
            continue;
        }
        if (!checked_game_param(key, pair, inputs)) continue;
        // A false answer means that no setting has this key; only then is the pair told as
        // unknown.
        if (!config.apply_legacy_param(key, pair.value)) {
            inputs.log(pair.shown
                           ? "qz-server ignoring unknown setting " + pair.named
                           : "qz-server ignoring " + pair.named + ", which no setting knows");
        }
        if (key == "net_port") pass.bind_given = true;
    }
}

// A reply too large to send would leave every server browser unanswered:
// the reply carries what fits of a name or server id, and a line says so.
void tell_info_cuts(const ServerConfig& config, const StartupInputs& inputs) {
    // Asks the code that builds the reply for the texts it will send, so the lengths told here
    // match what server lists receive.
    const server::wire::InfoTexts sent =
        server::wire::info_texts(config.server_name, config.server_id);
    const auto tell = [&](std::string_view what, std::size_t bytes, std::size_t used) {
        inputs.log("qz-server the " + std::string(what) + " is " + std::to_string(bytes) +
                   " bytes, more than the information reply has room for; server lists are "
                   "sent its first " +
                   std::to_string(used));
    };
    // An id left out of the reply altogether counts as 0 bytes sent, so that case is told as well.
    const std::size_t id_sent = sent.server_id ? sent.server_id->size() : 0;
    if (config.server_id && config.server_id->size() > id_sent) {
        tell("server id", config.server_id->size(), id_sent);
    }
    if (config.server_name.size() > sent.name.size()) {
        tell("server name", config.server_name.size(), sent.name.size());
    }
}

std::expected<SocketAddress, ServerError> first_address(const std::string& host,
                                                        const std::string& port, bool numeric) {
    addrinfo hints{};
    // Either address family will do; the order of the resolver's answers decides which one is
    // used.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_DGRAM;
    // The port is known to be digits, so no service name is looked up. For a bracketed address the
    // host must be numeric too, which rules out a DNS query.
    hints.ai_flags = AI_NUMERICSERV | (numeric ? AI_NUMERICHOST : 0);
    addrinfo* found = nullptr;
    const int status = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found);
    if (status != 0) {
        // For EAI_SYSTEM the true reason is in errno, which has to be read before another call can
        // change it.
        const std::string reason = status == EAI_SYSTEM ? posix_socket::os_error_text(errno)
                                                        : std::string(::gai_strerror(status));
        return std::unexpected(io_error("couldn't resolve the host " + debug_text::log_name(host) +
                                        " of the bind address: " + reason));
    }
    std::optional<SocketAddress> first;
    // Stops at the first entry that converts to an address. The result is a copy, so the list can
    // be freed before it is returned.
    for (const addrinfo* entry = found; entry != nullptr && !first; entry = entry->ai_next) {
        sockaddr_storage storage{};
        // Skips an entry larger than the buffer, which keeps the copy below within bounds.
        if (entry->ai_addrlen > sizeof storage) continue;
        std::memcpy(&storage, entry->ai_addr, entry->ai_addrlen);
        first = posix_socket::from_sockaddr(storage, entry->ai_addrlen);
    }
    ::freeaddrinfo(found);
    if (!first) return std::unexpected(ServerError(server_error::InvalidBindAddr{}));
    return *first;
}

bool is_port_text(std::string_view text) {
    // Five characters at most keep the sum at or below 99999, so it cannot overflow. "65536"
    // passes here and is refused at the end, while "00080" is accepted as 80.
    if (text.empty() || text.size() > 5) return false;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    return value <= 65535;
}

}  // namespace

std::string version_text() {
    // One line of space-separated fields without a line break; query_answer adds that.
    std::string text = "qz-server 0.1.0 protocol=2 commit=";
    text += build_values::commit;
    text += " branch=";
    text += build_values::branch;
    text += " built_at=";
    text += build_values::built_at;
    text += " vorn_game_machine_build=qz-game-machine-build-v1";
    return text;
}

bool looks_like_legacy_param_key(std::string_view text) {
    // Judges the shape and not whether the setting exists: any word starting with "g_" or "sv_"
    // counts as a key, and so is never taken as the master server after a leading port.
    return text == "net_poll_budget" || text == "net_master" || text == "net_port" ||
           text == "debugmap" || (text.starts_with("bot_") && text.size() >= 4) ||
           text.starts_with("g_") || text.starts_with("sv_");
}

std::expected<std::filesystem::path, ServerError> config_parent(const std::filesystem::path& path) {
    std::error_code error;
    // The path has to exist for this. A bare "server.cfg" becomes absolute, so its parent is a
    // real directory and not an empty path.
    const std::filesystem::path canonical = std::filesystem::canonical(path, error);
    if (error) {
        return std::unexpected(io_error("couldn't resolve the path " + path.string() + ": " +
                                        posix_socket::os_error_text(error.value())));
    }
    if (!canonical.has_parent_path()) return canonical;
    return canonical.parent_path();
}

std::expected<std::vector<std::string>, ServerError> arguments_from_process(
    int argc, const char* const* argv) {
    std::vector<std::string> arguments;
    // Starts at 1 to leave out the program's name.
    for (int index = 1; index < argc; ++index) {
        std::string argument(argv[index]);
        if (!qz_map::text::is_valid_utf8(argument)) {
            // Names the argument by its place, since its bytes cannot be printed as text.
            return std::unexpected(
                io_error("command-line argument " + std::to_string(index) + " is not valid UTF-8"));
        }
        arguments.push_back(std::move(argument));
    }
    return arguments;
}

QueryForm query_form(std::span<const std::string> arguments) {
    for (const std::string& argument : arguments) {
        // Found wherever they stand, even after an option that wants a value: "--name -h" prints
        // the help. If both kinds are given, the first one on the line decides.
        if (argument == "-V" || argument == "--version") return QueryForm::Version;
        if (argument == "-h" || argument == "--help") return QueryForm::Help;
    }
    // Counts only as the sole argument; beside others the server starts and apply_arguments logs
    // that it was ignored.
    if (arguments.size() == 1 && arguments[0] == "--check-float-environment") {
        return QueryForm::FloatEnvironment;
    }
    return QueryForm::None;
}

std::expected<void, ServerError> check_float_environment() {
    const auto checked = qz_game_machine::validate_floating_point_environment();
    if (checked) return {};
    // Carries the machine's findings over into the server's own error type, so callers handle one
    // kind of error.
    return std::unexpected(
        ServerError(server_error::FloatingPointEnvironment{FloatingPointEnvironmentError{
            checked.error().contraction_result, checked.error().runtime_issues}}));
}

std::string usage_text() {
    // The defaults and limits are written out in this text and not read from the configuration, so
    // a change to either has to be repeated here.
    std::string text =
        "usage: qzsv [PORT [MASTER]] [OPTION | KEY VALUE]...\n"
        "\n"
        "Runs the qz-server dedicated game server. Settings come from their defaults,\n"
        "then the configuration file, then the command line, later ones winning.\n"
        "\n"
        "  -h, --help                 print this text and exit\n"
        "  -V, --version              print the version line and exit\n"
        "  --check-float-environment  alone: check the floating-point environment\n"
        "  --config FILE              the configuration file (default server.cfg)\n"
        "  --map NAME                 the map, looked up by name (default qzmap1)\n"
        "  --map-path PATH            the map file itself\n"
        "  --bind ADDRESS:PORT        the UDP address to listen on (0.0.0.0:15050)\n"
        "  --public-port PORT         the port announced to clients and the master\n"
        "  --name TEXT                the name shown in server lists\n"
        "  --password TEXT            the join password\n"
        "  --admin-password TEXT      the administrator password\n"
        "  --admin-password-env NAME  the administrator password from that variable\n"
        "  --max-clients N            human players, 1 to 8 (default 8)\n"
        "  --client-timeout-ms MS     drop a client silent this long, at least 1000\n"
        "                             (default 20000)\n"
        "  --master-addr HOST[:PORT]  the master server to announce to\n"
        "  --no-master                announce to no master server\n"
        "  --heartbeat-ms MS          the period of the announcements (default 15000)\n"
        "  --server-id TEXT           an identity in the information reply; empty: none\n"
        "  --startup-bots N           managed bots added at start (default 0)\n"
        "  --no-startup-bots          no bots at start\n"
        "  --force-version            refuse every client of an older protocol version\n"
        "  KEY VALUE                  any key of the configuration file: sv_name Arena\n"
        "\n"
        "An option's value may also follow it after \"=\": --bind=127.0.0.1:27960;\n"
        "a value that starts with \"--\" must, since such a word is always an option.\n"
        "A first argument PORT binds 0.0.0.0:PORT, and a second MASTER is the master\n"
        "server. Every option and key is described in the README:\n";
    // The place of the README comes from the install layout at run time, and the text above ends
    // in a colon to lead into it.
    text += install_layout::readme().string();
    text += "\n";
    return text;
}

std::expected<std::string, ServerError> query_answer(QueryForm form) {
    if (form == QueryForm::Version) return version_text() + "\n";
    if (form == QueryForm::Help) return usage_text();
    if (form == QueryForm::FloatEnvironment) {
        if (auto checked = check_float_environment(); !checked) {
            return std::unexpected(checked.error());
        }
        return std::string(float_environment_supported) + "\n";
    }
    // Reached for QueryForm::None, which asks nothing and so gets an empty answer.
    return std::string();
}

EnvironmentReader process_environment() {
    // Maps the three outcomes of a read: an error becomes NotUnicode, an absent variable a default
    // EnvironmentValue, and anything else its text. apply_value_option relies on telling these
    // apart.
    return [](std::string_view name) {
        auto read = socket_activation::read_activation_environment::read(name);
        if (!read) return EnvironmentValue{EnvironmentValue::State::NotUnicode, {}};
        if (!*read) return EnvironmentValue{};
        return EnvironmentValue{EnvironmentValue::State::Text, std::move(**read)};
    };
}

std::expected<SocketAddress, ServerError> resolve_bind_address(std::string_view text) {
    // Each refusal names the address as given and what is wrong with it.
    const auto refused = [text](std::string_view what) {
        return std::unexpected(
            io_error("bind address " + debug_text::log_name(text, 256) + " " + std::string(what)));
    };
    std::string host;
    std::string_view port;
    bool numeric = false;
    // Brackets mark an IPv6 address, whose own colons would blur where the port begins. Without
    // them the last colon is the divider.
    if (text.starts_with('[')) {
        const std::size_t close = text.find(']');
        if (close == std::string_view::npos)
            return refused("has no closing ] after its IPv6 address");
        // The length is tested first, so a text ending in "]" is refused without reading past its
        // end.
        if (close + 1 >= text.size() || text[close + 1] != ':') {
            return refused(
                "has no port after its IPv6 address (expected [ADDRESS]:PORT, such as "
                "[::]:15050)");
        }
        // For "[::]:15050" the bracket closes at index 3, so the host is the two characters from
        // index 1, "::", and the port starts at index 5.
        host = std::string(text.substr(1, close - 1));
        port = text.substr(close + 2);
        numeric = true;
    } else {
        // The last colon, so everything before it belongs to the host: "localhost:15050" gives
        // "localhost" and "15050".
        const std::size_t colon = text.rfind(':');
        if (colon == std::string_view::npos) {
            return refused("has no port (expected HOST:PORT, such as 0.0.0.0:15050)");
        }
        host = std::string(text.substr(0, colon));
        port = text.substr(colon + 1);
    }
    if (!is_port_text(port)) {
        // Tells the two refusals apart: "70000" is digits but out of range, while "http" or an
        // empty text is no port number at all.
        const bool digits =
            !port.empty() && std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; });
        return refused(digits ? "has a port out of range (0 to 65535)"
                              : "has no port number after its last colon (expected HOST:PORT)");
    }
    // The resolver takes a C string and would stop at the NUL, looking up only the front part of
    // the host.
    if (host.find('\0') != std::string::npos) return refused("holds a NUL byte");
    return first_address(host, std::string(port), numeric);
}

std::expected<StartupConfig, ServerError> build_startup_config(const StartupInputs& inputs) {
    const std::span<const std::string> arguments = inputs.arguments;
    // Worked out once, so that both walks over the arguments start at the same word.
    const LegacyForm legacy = legacy_form(arguments);
    const auto config_path = find_config_path(arguments, legacy.options_start);
    if (!config_path) return std::unexpected(config_path.error());

    StartupConfig startup{ServerConfig::default_(), {}};
    ServerConfig& config = startup.config;
    // Applied before any option, which is why the path needed a walk of its own: what the command
    // line gives must land on top of the file.
    const auto file_set_port =
        apply_config_file(config, *config_path, inputs.default_config_path, inputs);
    if (!file_set_port) return std::unexpected(file_set_port.error());

    auto pass = apply_arguments(config, arguments, legacy, inputs);
    if (!pass) return std::unexpected(pass.error());
    // Runs after all the options, so where a pair and an option touch the same setting the pair is
    // applied later, wherever each stood on the line. net_port beside a given bind address is the
    // exception made in apply_pairs.
    apply_pairs(config, *pass, inputs);
    tell_info_cuts(config, inputs);
    // An unusable master address does not end start-up; the server runs and is simply not
    // announced.
    if (const auto problem = server::wire::master_addr_problem(config.master_addr)) {
        const std::string shown = config.shown_value(config.master_addr);
        // Quoted only when shown_value hands the address back unchanged; otherwise its substitute
        // text is printed as it is.
        inputs.log("qz-server master address " +
                   (shown == config.master_addr ? debug_text::quoted(shown) : shown) +
                   " cannot be used: " + *problem + "; no heartbeats are sent");
    }

    // Left until the address is final, because resolving a host name may query DNS. A failure here
    // ends start-up.
    const auto bind = resolve_bind_address(config.bind_addr);
    if (!bind) return std::unexpected(bind.error());
    startup.bind_address = *bind;
    if (!*file_set_port && !pass->port_given && bind->port() != 0) {
        config.public_port = bind->port();
    }
    // Told only now because public_port could still change up to the step above, and the line
    // names the port really announced.
    if (pass->refused_public_port) {
        tell_value(
            inputs, "--public-port", *pass->refused_public_port,
            "is not a port from 0 to 65535; announcing " + std::to_string(config.public_port));
    }
    return startup;
}

}  // namespace qz_server::cli
