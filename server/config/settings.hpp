// Every game setting in one row: its default and how its text is read, the
// range it is used in, the machine rule it becomes, where the live rules
// hold it and what they take when they read none, when a change made while
// the server runs reaches the game, how the game state image every client
// receives carries it, and the vote that sets it. The configuration, the
// console, votes, the live rules and the image check all read these rows
// (their readers are the configuration's, config.hpp), so a new setting is
// one more row. The host's own numeric settings have a smaller row below.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/wire/enums.hpp"
#include "protocol/legacy_game_state_layout_generated.hpp"
#include "server/vorn_game_machine/live_rules.hpp"

namespace qz_server::config {

using qz_game_machine::wire_generated::RuleKey;

// Every rule key's range check refuses it.
inline constexpr std::uint64_t invalidRuleValue = std::numeric_limits<std::uint64_t>::max();

// How a value's text is read: Integer is a whole number, written in digits
// or in decimal notation (1e3 is 1000); Decimal any decimal number.
enum class Number : std::uint8_t { Integer, Decimal };

// The values a setting is used in; a value outside is used as the nearest
// one in it, with a line. Unbounded where the game's own ranges decide.
struct Range {
    double min = -std::numeric_limits<double>::infinity();
    double max = std::numeric_limits<double>::infinity();
};

// How the rule change reads the normalised text; invalid is the value every
// range check refuses, so that the machine answers it.
enum class RuleReading : std::uint8_t {
    Integer,         // signed 64-bit digits; negative or unreadable: invalid
    Low16,           // that integer clamped to 16 signed bits, its low 16 bits; unreadable: 0
    Minutes,         // the integer times 60000; overflow or unreadable: invalid
    WholeNumber,     // a double that is finite, not negative, whole and below 2^64
    PositiveSingle,  // a positive finite single's bits
    SingleBits,      // any single's bits; unreadable: no rule change at all
    DoubleBits,      // a double's bits, finite and not negative (or minus zero)
};

// How the live rules read the parameter; a missing or unreadable text gives
// the row's fallback.
enum class LiveReading : std::uint8_t {
    Unsigned,  // unsigned digits
    Radius,    // unsigned digits, at most 32767
    Minutes,   // unsigned minutes, in milliseconds
    Whole,     // as the rule change's whole number (a number that is not: invalid)
    Single,    // a single float not below zero, its bits
    Double,    // a double not below zero, its bits
    Low16,     // as the rule change's 16 bits
};

// When a change made while the server runs reaches the game: as a rule
// change of the running machine, at the next tick (the host reads it), or
// with the next machine (a map restart or change), for a rule no key sets.
enum class Reaches : std::uint8_t { RuleChange, NextTick, NextWorld };

// How the game state image carries the rule value.
enum class Carried : std::uint8_t {
    No,           // not at all
    Short,        // an integer in 16 signed bits: at most 32767
    Minutes,      // milliseconds as whole minutes in 16 signed bits
    ShortSingle,  // a single truncated into 16 signed bits: whole and at most 32767
    Single,       // an integer as a single: only one a single holds exactly
    Kept,         // as the reading keeps it: a float's bits, a mask, a flag, 16 bits
};

// Writes a rule value read by the row's live reading into the live rules.
using LiveStore = void (*)(vorn_game_machine::LiveRules& rules, std::uint64_t value);

struct SettingRow {
    std::string_view key;
    std::string_view default_value;
    Number number = Number::Integer;
    Range nearest{};
    // Why a value below the range is not used, when the range's floor says
    // more than "is below".
    std::string_view below{};
    // The values the game takes, where the live rules could not carry one
    // outside to the machine for it to refuse (a flag, 16 bits): one outside
    // is refused as the machine refuses it. Unbounded where the machine's
    // own range check answers.
    Range takes{};
    std::optional<RuleKey> rule{};
    RuleReading rule_reading = RuleReading::Integer;
    Reaches reaches = Reaches::RuleChange;
    // No live store: the live rules do not hold it (the tick reads it).
    LiveReading live_reading = LiveReading::Unsigned;
    LiveStore live = nullptr;
    // What the live rules take when they read no value, in the setting's
    // unit; the game's own value, which may differ from the default.
    std::string_view fallback{};
    Carried carried = Carried::No;
    // Where in the image's constants block, when it is there.
    const qz_protocol::legacy_game_state_layout_generated::Field* image = nullptr;
    // The vote subject that sets it, and the range a vote's number is
    // clamped to.
    std::string_view vote{};
    Range vote_range{};
    // One of the game parameters (bot_inacc is a rule the configuration
    // keeps among its other values).
    bool parameter = true;
};

// Every row: the game parameters in key order, then the rest.
std::span<const SettingRow> setting_table();
// The game parameters alone, in key order.
std::span<const SettingRow> game_param_table();
const SettingRow* find_setting(std::string_view key);
const SettingRow* find_game_param(std::string_view key);
// The row a vote subject sets, or nothing for a subject that sets none.
const SettingRow* find_vote_setting(std::string_view subject);

// Whether the normalised text is a value outside the range the row takes.
bool outside_takes(const SettingRow& row, std::string_view text);

// Why the image cannot carry the rule value, or nothing when it can.
std::optional<std::string> image_refusal(const SettingRow& row, std::uint64_t value);

// Two settings the game takes each alone but refuses together: with each
// counted as at least `counted_from` (what the game itself raises it to),
// the two add up to at most `most`. Values are the live rules'.
struct SumBound {
    std::array<std::string_view, 2> keys;
    std::uint64_t counted_from;
    std::uint64_t most;
    std::string_view why;
};

std::span<const SumBound> sum_bounds();
// Whether the two live values, in the bound's key order, break it.
bool breaks(const SumBound& bound, std::uint64_t first, std::uint64_t second);

// A setting of the host's own, an integer the lenient prefix reads, used
// within its range: a value without a number takes `none`. The readers are
// the configuration's (config.hpp).
struct HostSettingRow {
    std::string_view key;
    std::int64_t min;
    std::int64_t max;
    std::int64_t none;
    // A mask of the two lag-compensation bits: words, and the low two bits
    // of a number from 0 to 4294967295 (else 0).
    bool mask = false;
};

std::span<const HostSettingRow> host_setting_table();
const HostSettingRow* find_host_setting(std::string_view key);

}  // namespace qz_server::config
