// The server's start-up configuration: its defaults, the legacy key/value
// vocabulary of the command line and the configuration file, the reading of
// configuration text, the game parameters' normalisation and notes and the
// readers of the settings table (settings.hpp), the lenient readers every
// setting shares, and the tick period.
#pragma once

#include "server-core/monotonic.hpp"
#include "server/base/server_error.hpp"
#include "server/base/stderr_line.hpp"
#include "server/config/settings.hpp"
#include "server/game/server_parameters.hpp"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz_server::config {

using server_parameters::ServerParameters;

using StartupParams = std::vector<std::pair<std::string, std::string>>;

// The configuration file's exec reads through this; it answers the file's
// text, or why it cannot be read.
using ConfigFileReader =
    std::function<std::expected<std::string, std::string>(std::string_view path)>;

// Nested exec and do run while the depth is below this, so depths 0 to 16
// apply their assignments.
inline constexpr std::size_t maxConfigNesting = 16;
// A configuration exec file larger than the console's exec limit is skipped.
inline constexpr std::size_t maxConfigExecFileBytes = 65536;

// A command that expands to more than this is skipped.
inline constexpr std::size_t maxConfigCommandBytes = 65536;

// The machine stretches an idle client's timeout six times and adds it to
// its clock, which counts from the machine's start. A map restart starts a
// fresh machine long before its clock passes 2^63 ns (about 292 years), so
// this largest timeout (about 48 years) can never overflow that sum.
inline constexpr std::uint64_t idleTimeoutFactor = 6;
inline constexpr std::uint64_t machineClockReserveNs = std::uint64_t{1} << 63;
inline constexpr std::uint64_t maxClientTimeoutMs =
    (std::numeric_limits<std::uint64_t>::max() - machineClockReserveNs) / idleTimeoutFactor /
    1'000'000u;

// Below a second an ordinary network hiccup drops every client (and "20"
// meant as seconds is the usual slip).
inline constexpr std::uint64_t minClientTimeoutMs = 1000;

// Refuses a client timeout below minClientTimeoutMs or above maxClientTimeoutMs.
std::expected<void, ServerError> check_client_timeout_ms(std::uint64_t ms);

// The product's reader: the path as written, relative to the working
// directory; only a regular UTF-8 file of at most 65536 bytes is read, and a
// special file is never waited on.
std::expected<std::string, std::string> read_config_exec_file(std::string_view path);

// The default log of a configuration reading.
using qz_server::write_stderr_line;

// At most this many skipped commands are named, then one line says the rest
// are not.
inline constexpr std::size_t maxConfigSkipNotices = 100;

struct ConfigTextReading {
    ConfigFileReader read_file = read_config_exec_file;
    std::size_t max_nesting = maxConfigNesting;
    // Hears one line for each command skipped (an unknown setting, a setting
    // without a value, an exec file that cannot be read, a command too long
    // once expanded, a game parameter's value without a number, a setting
    // other than the passwords given a value from a password), one for each
    // setting's value used as the nearest in its range, and the one line
    // that says a text met its work budget. A word that may be a password is
    // named by its place only.
    std::function<void(std::string_view line)> log = write_stderr_line;
    // The text's origin as those lines name it, with the line number after a
    // colon: the configuration file's path.
    std::string source = "configuration";
};

inline constexpr std::string_view defaultUpdateSite = "the game's web site";

struct ServerConfig {
    std::string bind_addr;
    std::string master_addr;
    std::string map_name;
    std::string map_path;
    // The name map_path was looked up by; empty when a path was given as is.
    std::string map_lookup;
    std::string server_name;
    std::string password;
    std::string admin_password;
    std::filesystem::path config_dir;
    StartupParams startup_params;
    std::optional<std::string> server_id;
    std::chrono::milliseconds heartbeat_interval{0};
    std::chrono::milliseconds client_timeout{0};
    std::chrono::seconds latency_report_interval{0};
    std::optional<std::chrono::milliseconds> match_time_override;
    std::uint64_t machine_seed = 0;
    std::uint32_t net_poll_budget = 0;
    std::uint32_t max_clients = 0;
    std::uint64_t startup_bots = 0;
    std::map<std::string, std::string, std::less<>> extra_params;
    std::uint32_t antilag_mask = 0;
    std::int32_t antilag_max_ms = 0;
    std::uint16_t public_port = 0;
    bool force_version = false;
    bool bots_yield_to_humans = false;
    std::string update_site;
    // Start-up values that came from a password through "$", directly or
    // through a variable: no error or line shows them.
    std::vector<std::string> not_shown_values;

    // The value as an error or a line may show it: "(not shown)" for one
    // that came from a password.
    std::string shown_value(std::string_view value) const;
    // The error as it may be shown: a mode or preset it names that came from
    // a password is "(not shown)".
    ServerError without_secrets(ServerError error) const;

    // Not a constructor: a value-initialised record is the empty one.
    static ServerConfig default_();

    // Whether the key is known; an unknown key changes nothing.
    bool apply_legacy_param(std::string_view key, std::string_view value);

    // Whether a net_port of this text, or of a file or value it ran, set the
    // public port.
    bool apply_legacy_config_text_with_depth(std::string_view text, std::size_t depth);
    bool apply_legacy_config_text_with_depth(std::string_view text, std::size_t depth,
                                             const ConfigTextReading& reading);

    std::optional<std::string> legacy_config_variable_value(std::string_view name) const;

    static std::string current_game_param_value(
        std::span<const std::pair<std::string, std::string>> startup_params, std::string_view key);
};

// The canonical text of a game parameter's value: the number its row reads,
// within the row's nearest range; a value of no other setting unchanged.
std::string normalize_game_param_value(std::string_view key, std::string_view value);

// Whether the key's own reader finds a number in the value, for the integer
// and decimal keys of the table (true for every other key); nan is none.
bool game_param_value_holds_number(std::string_view key, std::string_view value);

inline constexpr std::int64_t minFps = 16;
inline constexpr std::int64_t maxFps = 500;

// What becomes of a setting's value that is not used as written: one that
// names no number the setting takes is skipped (the setting keeps its
// value), one outside the setting's range is replaced by the nearest value
// in it.
struct GameParamNote {
    bool skipped = false;
    std::string used;  // the value stored instead, unless skipped
    // The tail of the line that tells it, after the key and the value:
    // "not a number", "not a whole number", "not a finite number", "is
    // above 500; using 500", "would make frames longer than 64 ms; using 16".
    std::string why;
};
// Nothing when the value is used as written, and for every key outside the
// game-parameter table.
std::optional<GameParamNote> game_param_note(std::string_view key, std::string_view value);

// game_param_note, and for the host's numeric settings the value used
// instead ("is not a number from 1 to 8; using 1").
std::optional<GameParamNote> setting_note(std::string_view key, std::string_view value);

// The host setting's value used for the text, within its range.
std::int64_t host_setting_value(const HostSettingRow& row, std::string_view text);
// "is not a number from 1 to 8; using 1" for a text that is not a number of
// the range as written; nothing when it is used as written.
std::optional<std::string> host_setting_note(const HostSettingRow& row, std::string_view text);

// The rule change's raw value of the normalised text; nothing for no rule
// change at all (no rule key, or the single bits of an unreadable text).
std::optional<std::uint64_t> rule_value(const SettingRow& row, std::string_view text);
// The live rules' value of the row: the parameter read by the row's live
// reading, or its fallback.
std::uint64_t live_value(const SettingRow& row, const ServerParameters& parameters);
// The fallback, in the setting's unit, that the live rules take instead of
// a text they do not read because it is below zero; nothing when they read
// it, and for a reading that refuses it (the machine then answers).
std::optional<std::uint64_t> live_fallback(const SettingRow& row, std::string_view text);

// How a line names a word read as a setting's name: the word when it has the
// shape of one (ASCII letters, digits and "_", beginning as the settings do:
// g_, sv_, net_, bot_, debug, or exec, do, set); its part before the first "="
// followed by "=(not shown)" when that part has; else nothing, for the word
// may be a value, such as a password, that lost its option or key.
std::optional<std::string> shown_setting_name(std::string_view word);

std::optional<std::int64_t> parse_legacy_int_prefix_opt(std::string_view text);
// A port is 0..65535; the lenient prefix reading finds it.
std::optional<std::uint16_t> port_of(std::string_view text);
// An optional "+", then one or more digits and nothing else, within 64 bits.
std::optional<std::uint64_t> parse_strict_u64(std::string_view text);
double parse_legacy_float_prefix(std::string_view text);
// The whole text as a decimal floating-point number (optional sign, digits
// with an optional point, optional exponent, or inf, infinity and nan in any
// case), rounded once to the type; nothing for any other text.
std::optional<double> parse_strict_f64(std::string_view text);
// The whole text as an optional sign and one or more digits, within the
// signed 64-bit range; nothing for any other text.
std::optional<std::int64_t> parse_strict_i64(std::string_view text);
std::optional<float> parse_strict_f32(std::string_view text);
bool parse_legacy_bool(std::string_view text);
std::uint32_t normalized_antilag_mask(std::string_view text);
// Requires min <= max.
std::string legacy_clamped_int_string(std::string_view text, std::int64_t min, std::int64_t max);

// The shortest decimal that reads back to the same value, without exponent
// and without a fraction when whole ("8", "0.5", "inf", "NaN").
std::string decimal_text(double value);

// The tick period from g_fps.
std::chrono::milliseconds step_msec(const ServerParameters& parameters);

// The client timeout as the server and the machine count it: at least a
// millisecond.
qz_server_core::Duration client_timeout_of(const ServerConfig& config);

}  // namespace qz_server::config
