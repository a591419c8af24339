/*
 * Describes the server's settings in constant tables and answers lookups and range questions from
 * them. A key or vote name leads to a row; outside_takes then tests the raw text against that row,
 * image_refusal tests the converted value against what the client game state can hold, and breaks
 * tests two values together. The checks report a result and change nothing, leaving the action to
 * the caller. Rows, spans and pointers handed out refer to static tables, so they stay valid and
 * need no freeing. The order of the main table matters: the binary search and the split between
 * game parameters and other values depend on it.
 */
#include "server/config/settings.hpp"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <type_traits>

namespace qz_server::config {

namespace {

namespace vgm = vorn_game_machine;
namespace at = qz_protocol::legacy_game_state_layout_generated::constants;
using K = RuleKey;
using N = Number;
using R = RuleReading;
using L = LiveReading;
using C = Carried;

// One instance per member gives each table row a plain function with the same signature, whatever
// the type of the field it fills.
template <auto Member>
void store(vgm::LiveRules& rules, std::uint64_t value) {
    using Field = std::remove_cvref_t<decltype(rules.*Member)>;
    // The cast narrows without a check: a 32-bit field keeps the low 32 bits. Values for members
    // holding the bits of a single or double must arrive as those bits, because this line converts
    // integers and does not encode numbers.
    rules.*Member = static_cast<Field>(value);
}

// The machine's signed reading of the rule's 16 bits.
void store_item_radius(vgm::LiveRules& rules, std::uint64_t value) {
    // Going through 16 unsigned bits first drops the upper bits, and the second cast then reads
    // the sign: 512 stays 512, while 65024 becomes -512.
    rules.item_radius = static_cast<std::int16_t>(static_cast<std::uint16_t>(value));
}

using V = vgm::LiveRuleValues;

// The whole signed 16-bit range, given to the rows whose rule is read as Low16.
constexpr Range shortRange{-32768, 32767};
// Zero may be voted for the frag and time limits; the top equals imageMost, the largest value the
// game state holds for them.
constexpr Range limitVotes{0, 32767};
// Shared by the five g_start_ rows; unlike the limits above, it leaves out zero.
constexpr Range startVotes{1, 999};

// Sorted by key up to bot_inacc, which is no game parameter.
constexpr SettingRow settings[] = {
    {.key = "g_airaccel",
     .default_value = "3500",
     .number = N::Decimal,
     .rule = K::AirAccel,
     .rule_reading = R::WholeNumber,
     .live_reading = L::Whole,
     .live = store<&V::movement_air_accel>,
     .fallback = "3500",
     .carried = C::Single,
     .image = &at::air_acceleration},
    {.key = "g_armorabsorb",
     .default_value = "0.6666667",
     .number = N::Decimal,
     .nearest = {0, 1},
     .rule = K::ArmorAbsorb,
     .rule_reading = R::SingleBits,
     .live_reading = L::Single,
     .live = store<&V::armor_absorb_bits>,
     .fallback = "0.6666667",
     .carried = C::Kept,
     .image = &at::armor_absorption},
    {.key = "g_armorregen",
     .default_value = "2",
     .rule = K::ArmorRegen,
     .live = store<&V::armor_regen>,
     .fallback = "2",
     .carried = C::Short,
     .image = &at::armor_regeneration},
    {.key = "g_capturelimit",
     .default_value = "5",
     .rule = K::CaptureLimit,
     .live = store<&V::capture_limit>,
     .fallback = "5",
     .carried = C::Short,
     .image = &at::capture_limit},
    // The host reads it at every tick and writes it into the image itself.
    {.key = "g_fps",
     .default_value = "30",
     .nearest = {16, 500},
     .below = "would make frames longer than 64 ms",
     .reaches = Reaches::NextTick,
     .image = &at::fps},
    {.key = "g_fraglimit",
     .default_value = "50",
     .rule = K::FragLimit,
     .live = store<&V::frag_limit>,
     .fallback = "0",
     .carried = C::Short,
     .image = &at::frag_limit,
     .vote = "fraglimit",
     .vote_range = limitVotes},
    {.key = "g_friction",
     .default_value = "8",
     .number = N::Decimal,
     .rule = K::Friction,
     .rule_reading = R::WholeNumber,
     .live_reading = L::Whole,
     .live = store<&V::movement_friction>,
     .fallback = "8",
     .carried = C::Single,
     .image = &at::friction},
    {.key = "g_gravity",
     .default_value = "3700",
     .rule = K::Gravity,
     .rule_reading = R::WholeNumber,
     .live_reading = L::Whole,
     .live = store<&V::movement_gravity>,
     .fallback = "3700",
     .carried = C::Short,
     .image = &at::gravity},
    {.key = "g_groundaccel",
     .default_value = "20000",
     .number = N::Decimal,
     .rule = K::GroundAccel,
     .rule_reading = R::WholeNumber,
     .live_reading = L::Whole,
     .live = store<&V::movement_ground_accel>,
     .fallback = "20000",
     .carried = C::Single,
     .image = &at::ground_acceleration},
    {.key = "g_healthregen",
     .default_value = "5",
     .rule = K::HealthRegen,
     .live = store<&V::health_regen>,
     .fallback = "5",
     .carried = C::Short,
     .image = &at::health_regeneration},
    {.key = "g_itemradius",
     .default_value = "512",
     .nearest = shortRange,
     .rule = K::ItemRadius,
     .rule_reading = R::Low16,
     .live_reading = L::Low16,
     .live = store_item_radius,
     .fallback = "512",
     .carried = C::Kept,
     .image = &at::item_radius},
    {.key = "g_jumpspeed",
     .default_value = "1350",
     .rule = K::JumpSpeed,
     .rule_reading = R::WholeNumber,
     .live_reading = L::Whole,
     .live = store<&V::movement_jump_speed>,
     .fallback = "1350",
     .carried = C::Short,
     .image = &at::jump_speed},
    {.key = "g_knockback",
     .default_value = "75",
     .rule = K::Knockback,
     .live = store<&V::knockback>,
     .fallback = "75",
     .carried = C::Short,
     .image = &at::knockback},
    {.key = "g_maxspeed",
     .default_value = "4000",
     .rule = K::MaxSpeed,
     .rule_reading = R::WholeNumber,
     .live_reading = L::Whole,
     .live = store<&V::movement_max_speed>,
     .fallback = "4000",
     .carried = C::Short,
     .image = &at::maximum_speed},
    {.key = "g_noitem",
     .default_value = "0",
     .nearest = shortRange,
     .rule = K::NoItem,
     .rule_reading = R::Low16,
     .live_reading = L::Low16,
     .live = store<&V::noitem_mask>,
     .fallback = "0",
     .carried = C::Kept,
     .image = &at::item_mask},
    {.key = "g_noweapon",
     .default_value = "0",
     .nearest = shortRange,
     .rule = K::NoWeapon,
     .rule_reading = R::Low16,
     .live_reading = L::Low16,
     .live = store<&V::noweapon_mask>,
     .fallback = "0",
     .carried = C::Kept,
     .image = &at::weapon_mask},
    {.key = "g_physicsmode",
     .default_value = "0",
     .rule = K::PhysicsMode,
     .live_reading = L::Whole,
     .live = store<&V::movement_physics_mode>,
     .fallback = "0",
     .carried = C::Short,
     .image = &at::physics_mode},
    {.key = "g_player_radius",
     .default_value = "200",
     .takes = {1, 32767},
     .rule = K::PlayerRadius,
     .live_reading = L::Radius,
     .live = store<&V::player_radius>,
     .fallback = "200",
     .carried = C::Kept,
     .image = &at::player_radius},
    {.key = "g_powerups",
     .default_value = "0",
     .takes = {0, 1},
     .rule = K::Powerups,
     .live = store<&V::powerups>,
     .fallback = "0",
     .carried = C::Kept,
     .image = &at::powerups},
    {.key = "g_rail_damage",
     .default_value = "75",
     .rule = K::RailDamage,
     .live = store<&V::rail_damage>,
     .fallback = "75",
     .carried = C::Short,
     .image = &at::rail_damage},
    {.key = "g_railreload",
     .default_value = "500",
     .rule = K::RailReload,
     .live = store<&V::rail_reload_ms>,
     .fallback = "500",
     .carried = C::Short,
     .image = &at::rail_reload_ms},
    {.key = "g_railtrailtime",
     .default_value = "1000",
     .rule = K::RailTrail,
     .live = store<&V::rail_trail_ms>,
     .fallback = "1000",
     .carried = C::Short,
     .image = &at::rail_trail_ms},
    {.key = "g_rocketdamage",
     .default_value = "125",
     .rule = K::RocketDamage,
     .live = store<&V::rocket_damage>,
     .fallback = "100",
     .carried = C::Short,
     .image = &at::rocket_damage},
    {.key = "g_rocketradius",
     .default_value = "1500",
     .rule = K::RocketRadius,
     .rule_reading = R::PositiveSingle,
     .live_reading = L::Single,
     .live = store<&V::rocket_radius_bits>,
     .fallback = "200",
     .carried = C::ShortSingle,
     .image = &at::rocket_splash_radius},
    {.key = "g_rocketreload",
     .default_value = "750",
     .rule = K::RocketReload,
     .live = store<&V::rocket_reload_ms>,
     .fallback = "750",
     .carried = C::Short,
     .image = &at::rocket_reload_ms},
    {.key = "g_rocketspeed",
     .default_value = "15000",
     .rule = K::RocketSpeed,
     .rule_reading = R::PositiveSingle,
     .live_reading = L::Single,
     .live = store<&V::rocket_speed_bits>,
     .fallback = "15000",
     .carried = C::ShortSingle,
     .image = &at::rocket_speed},
    {.key = "g_roundlimit",
     .default_value = "7",
     .rule = K::ArenaRoundLimit,
     .live = store<&V::arena_round_limit>,
     .fallback = "7"},
    {.key = "g_roundtimelimit",
     .default_value = "5",
     .rule = K::ArenaRoundTimeLimit,
     .rule_reading = R::Minutes,
     .live_reading = L::Minutes,
     .live = store<&V::arena_round_time_limit_ms>,
     .fallback = "5"},
    {.key = "g_selfdamage",
     .default_value = "1",
     .rule = K::SelfDamage,
     .live = store<&V::self_damage>,
     .fallback = "1",
     .carried = C::Kept,
     .image = &at::self_damage},
    {.key = "g_selffactor",
     .default_value = "2",
     .number = N::Decimal,
     .rule = K::SelfFactor,
     .rule_reading = R::PositiveSingle,
     .live_reading = L::Single,
     .live = store<&V::self_factor_bits>,
     .fallback = "2",
     .carried = C::Kept,
     .image = &at::self_factor},
    {.key = "g_shaftdamage",
     .default_value = "15",
     .rule = K::ShaftDamage,
     .live = store<&V::shaft_damage>,
     .fallback = "15",
     .carried = C::Short,
     .image = &at::shaft_damage},
    // No rule key sets it: a new machine takes it.
    {.key = "g_shaftrange",
     .default_value = "5000",
     .reaches = Reaches::NextWorld,
     .live_reading = L::Single,
     .live = store<&V::shaft_range_bits>,
     .fallback = "5000",
     .carried = C::ShortSingle,
     .image = &at::shaft_range},
    {.key = "g_shaftreload",
     .default_value = "32",
     .rule = K::ShaftReload,
     .live = store<&V::shaft_reload_ms>,
     .fallback = "32",
     .carried = C::Short,
     .image = &at::shaft_reload_ms},
    {.key = "g_start_armor",
     .default_value = "50",
     .rule = K::StartArmor,
     .live = store<&V::start_armor>,
     .fallback = "0",
     .carried = C::Short,
     .image = &at::start_armor,
     .vote = "start_armor",
     .vote_range = startVotes},
    {.key = "g_start_cells",
     .default_value = "160",
     .rule = K::StartCells,
     .live = store<&V::start_cells>,
     .fallback = "160",
     .carried = C::Short,
     .image = &at::start_cells,
     .vote = "start_cells",
     .vote_range = startVotes},
    {.key = "g_start_health",
     .default_value = "100",
     .rule = K::StartHealth,
     .live = store<&V::start_health>,
     .fallback = "100",
     .carried = C::Short,
     .image = &at::start_health,
     .vote = "start_health",
     .vote_range = startVotes},
    {.key = "g_start_rockets",
     .default_value = "40",
     .rule = K::StartRockets,
     .live = store<&V::start_rockets>,
     .fallback = "40",
     .carried = C::Short,
     .image = &at::start_rockets,
     .vote = "start_rockets",
     .vote_range = startVotes},
    {.key = "g_start_slugs",
     .default_value = "20",
     .rule = K::StartSlugs,
     .live = store<&V::start_slugs>,
     .fallback = "20",
     .carried = C::Short,
     .image = &at::start_slugs,
     .vote = "start_slugs",
     .vote_range = startVotes},
    {.key = "g_timelimit",
     .default_value = "10",
     .rule = K::TimeLimit,
     .rule_reading = R::Minutes,
     .live_reading = L::Minutes,
     .live = store<&V::time_limit_ms>,
     .fallback = "0",
     .carried = C::Minutes,
     .image = &at::time_limit_minutes,
     .vote = "timelimit",
     .vote_range = limitVotes},
    {.key = "g_weakfactor",
     .default_value = "3",
     .number = N::Decimal,
     .rule = K::WeakFactor,
     .rule_reading = R::PositiveSingle,
     .live_reading = L::Single,
     .live = store<&V::weak_factor_bits>,
     .fallback = "3",
     .carried = C::Kept,
     .image = &at::weak_factor},
    // Kept with the configuration's other values, not a game parameter.
    {.key = "bot_inacc",
     .default_value = "1500",
     .number = N::Decimal,
     .rule = K::BotInaccuracy,
     .rule_reading = R::DoubleBits,
     .live_reading = L::Double,
     .live = store<&V::bot_inaccuracy_bits>,
     .fallback = "1500",
     .parameter = false},
};

// Counts the leading rows of settings that are game parameters. A new parameter goes in at its
// sorted place and raises this by one; otherwise the last parameter falls into the second loop of
// sorted_game_params and the build stops.
constexpr std::size_t gameParamCount = 40;

// Checks both halves of the table at compile time: the first gameParamCount rows must all be
// parameters and the remaining rows must not be.
constexpr bool sorted_game_params() {
    for (std::size_t i = 0; i < gameParamCount; ++i) {
        if (!settings[i].parameter) return false;
        // Strictly less, so a duplicate key fails as well as a misplaced one. The order is by
        // bytes, where '_' comes before the lower-case letters: g_rail_damage stands before
        // g_railreload.
        if (i > 0 && !(settings[i - 1].key < settings[i].key)) return false;
    }
    for (std::size_t i = gameParamCount; i < std::size(settings); ++i) {
        if (settings[i].parameter) return false;
    }
    return true;
}
// Without this, a misplaced row would still compile, and the binary search in find_game_param
// could miss keys that are in the table.
static_assert(sorted_game_params(), "the game parameters come first, in key order");

// Sorted by key.
constexpr HostSettingRow hostSettings[] = {
    {"g_antilag", 0, 3, 0, true},      {"g_antilag_max_ms", 0, 1000, 0},
    {"net_poll_budget", 1, 65536, 1},  {"sv_antilag", 0, 3, 0, true},
    {"sv_antilag_max_ms", 0, 1000, 0}, {"sv_latency_report_secs", 0, 3600, 0},
    {"sv_maxclients", 1, 8, 1},
};

// Two different refusals from image_refusal: the first for a value too large for its place in the
// game state, the second for one that would change when stored there.
constexpr std::string_view carriesAtMost = "the game state sent to clients holds at most 32767";
constexpr std::string_view carriesNotExactly =
    "the game state sent to clients cannot carry it exactly";

// The largest signed 16-bit number.
constexpr std::uint64_t imageMost = 32767;
// Time limits are checked as milliseconds but carried as minutes, so image_refusal divides by
// this.
constexpr std::uint64_t msPerMinute = 60000;

}  // namespace

// A spawn onto a body is refused when its health and armor together pass
// 32767, and pickups raise each to 200 and never above.
constexpr SumBound sumBounds[] = {
    {.keys = {"g_start_health", "g_start_armor"},
     .counted_from = 200,
     .most = 32767,
     .why = "start health and armor, each counted as at least the 200 pickups give, may add up "
            "to at most 32767"},
};

// Includes the rows after the game parameters, such as bot_inacc. The default_value and fallback
// columns are separate and can differ: g_fraglimit has 50 and 0, g_rocketradius 1500 and 200, so
// one cannot stand in for the other. Not every row has a rule or a live function; g_fps names
// neither.
std::span<const SettingRow> setting_table() {
    return settings;
}

std::span<const SettingRow> game_param_table() {
    // Taking a prefix is enough because the static_assert above guarantees that the parameters
    // come first.
    return std::span<const SettingRow>(settings).first(gameParamCount);
}

// Looks among the game parameters only, so bot_inacc gives null here and is found through
// find_setting. The match is exact, including case.
const SettingRow* find_game_param(std::string_view key) {
    const auto table = game_param_table();
    const auto found = std::ranges::lower_bound(table, key, {}, &SettingRow::key);
    // The search returns the first key not less than the one asked for, which need not be equal:
    // "g_frag" lands on g_fraglimit and has to be turned away. The end test comes first because a
    // key past the last row has no row to compare.
    if (found == table.end() || found->key != key) return nullptr;
    return &*found;
}

const SettingRow* find_setting(std::string_view key) {
    if (const SettingRow* row = find_game_param(key)) return row;
    // The rows after the parameters are outside the checked order, so they are scanned one by one.
    for (const SettingRow& row : std::span<const SettingRow>(settings).subspan(gameParamCount)) {
        if (row.key == key) return &row;
    }
    return nullptr;
}

// Takes the name used in a vote, not the key: "fraglimit" finds the g_fraglimit row, while
// "g_fraglimit" finds nothing.
const SettingRow* find_vote_setting(std::string_view subject) {
    // Rows that cannot be voted on set no vote name, so an empty subject is stopped before it is
    // compared with them.
    if (subject.empty()) return nullptr;
    const auto found = std::ranges::find(settings, subject, &SettingRow::vote);
    return found == std::end(settings) ? nullptr : &*found;
}

// Tests the text as typed, before it is converted to a rule value. For g_powerups, which takes 0
// to 1, "2" is outside; "0.5" is not, since this judges the range and not whether the number is
// whole.
bool outside_takes(const SettingRow& row, std::string_view text) {
    double value = 0.0;
    // from_chars does not depend on the locale and skips no leading space. It may stop early, so
    // the end pointer is compared too: "12x" reads as 12 but does not count as a number.
    const auto read = std::from_chars(text.data(), text.data() + text.size(), value);
    // A text that is no number is the readers' to refuse.
    if (read.ec != std::errc{} || read.ptr != text.data() + text.size()) return false;
    // Both ends belong to the range: with 1 to 32767 for g_player_radius, "1" and "32767" pass and
    // "0" does not.
    return value < row.takes.min || value > row.takes.max;
}

// Returns the reason a value cannot be carried to clients, or nothing when this check has no
// objection. The value must already be in the form the row's rule uses: milliseconds for Minutes,
// the bits of a single for ShortSingle, a plain whole number for Short and Single.
std::optional<std::string> image_refusal(const SettingRow& row, std::uint64_t value) {
    // The value every range check refuses is the machine's to refuse.
    if (value == invalidRuleValue) return std::nullopt;
    switch (row.carried) {
        case Carried::No:
        case Carried::Kept:
            // Neither kind has a limit to test here.
            return std::nullopt;
        case Carried::Short:
            if (value > imageMost) return std::string(carriesAtMost);
            return std::nullopt;
        case Carried::Minutes:
            // Whole-number division drops a started minute, so 1966079999 ms still counts as 32767
            // minutes and passes, while 1966080000 ms makes 32768 and is refused.
            if (value / msPerMinute > imageMost) return std::string(carriesAtMost);
            return std::nullopt;
        case Carried::ShortSingle: {
            // Reinterprets the low 32 bits and does not convert the number: 0x44BB8000 is read as
            // 1500.0. A numeric cast would give a huge, wrong value.
            const float single = std::bit_cast<float>(static_cast<std::uint32_t>(value));
            // The machine refuses one that is not finite.
            if (!std::isfinite(single)) return std::nullopt;
            // The size is tested before the fraction, so 40000.5 is reported as too large, not as
            // inexact.
            if (single > static_cast<float>(imageMost)) return std::string(carriesAtMost);
            // The value travels as a whole number, so 1500 passes and 1500.5 would lose its half.
            if (std::trunc(single) != single) return std::string(carriesNotExactly);
            return std::nullopt;
        }
        case Carried::Single: {
            // A single has 24 significant bits, so larger whole numbers may be rounded: 16777216
            // survives, but 16777217 becomes 16777216 and fails the comparison below.
            const float single = static_cast<float>(value);
            constexpr float twoTo64 = 18446744073709551616.0f;
            // Values close to the top of 64 bits round up to 2^64, which does not fit back into
            // the integer type, and that cast would be undefined. The first test has to stay on
            // the left so that such a value never reaches it.
            if (!(single < twoTo64) || static_cast<std::uint64_t>(single) != value) {
                return std::string(carriesNotExactly);
            }
            return std::nullopt;
        }
    }
    return std::nullopt;
}

std::span<const SumBound> sum_bounds() {
    return sumBounds;
}

// The two values are treated alike, so their order does not matter.
bool breaks(const SumBound& bound, std::uint64_t first, std::uint64_t second) {
    // A small value is raised to counted_from before adding. Health 100 with armor 32567 counts as
    // 200 + 32567 = 32767 and is allowed; armor 32568 makes 32768 and breaks the bound.
    const auto counted = [&](std::uint64_t value) { return std::max(value, bound.counted_from); };
    // Either alone beyond the bound is the game's own range to refuse.
    if (first > bound.most || second > bound.most) return false;
    return counted(first) + counted(second) > bound.most;
}

std::span<const HostSettingRow> host_setting_table() {
    return hostSettings;
}

// Searches a table apart from the settings above: g_antilag is found here, and find_setting
// returns null for it. The scan is linear, so unlike find_game_param it would still work if the
// rows were out of order.
const HostSettingRow* find_host_setting(std::string_view key) {
    const auto found = std::ranges::find(hostSettings, key, &HostSettingRow::key);
    return found == std::end(hostSettings) ? nullptr : &*found;
}

}  // namespace qz_server::config
