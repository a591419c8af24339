// The live rules: the game parameters read into the machine's rule values,
// and the server's map turned into the world lists a new machine installs.
#include "server/world/world_layer.hpp"

#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <type_traits>

#include "map/text.hpp"
#include "server/rules/world_rules.hpp"

namespace qz_server::server {

namespace {

namespace gm = qz_game_machine;
namespace vgm = vorn_game_machine;
using config::ServerParameters;

// Turns parameter text and a map into one LiveRules value for a machine to install.
// build_live_rules settles the player radius first, because build_world needs it to link triggers,
// and then fills in the remaining rules one parameter at a time. Each reader has its own answer to
// unusable text: a fallback, a saturated value, or ruleMaxValue, which the machine's range checks
// refuse. live_rule_fallback searches the same tables as the readers, so what it reports is what
// the rules use. Only a bad Sacrifice layout makes the build fail here.
constexpr std::uint64_t ruleMaxValue = std::numeric_limits<std::uint64_t>::max();

// The parameters read as unsigned counts, and minutes, with what each takes
// when its text is missing or is no such number. The fallbacks are the game's
// own values, not the defaults table's (config.cpp): that table is what
// normally reaches this reader, and a value that cannot be read plays as the
// game would, which start-up tells ("the game uses"). So g_start_armor 0,
// g_fraglimit 0, g_timelimit 0 and g_rocketdamage 100 here, and g_rocketradius
// 200 below, differ from its 50, 50, 10, 125 and 1500 on purpose.
struct UnsignedRead {
    std::string_view key;
    // Held in the unit of the parameter's text, so the rows of minutesReads are in minutes and
    // become milliseconds only in minutes_or: 5 there ends up as 300'000.
    std::uint64_t fallback;
};

constexpr UnsignedRead unsignedReads[] = {
    {"g_player_radius", 200}, {"g_start_health", 100}, {"g_start_armor", 0},
    {"g_start_slugs", 20},    {"g_start_rockets", 40}, {"g_start_cells", 160},
    {"g_rail_damage", 75},    {"g_railreload", 500},   {"g_fraglimit", 0},
    {"g_shaftdamage", 15},    {"g_shaftreload", 32},   {"g_rocketreload", 750},
    {"g_healthregen", 5},     {"g_armorregen", 2},     {"g_capturelimit", 5},
    {"g_roundlimit", 7},      {"g_rocketdamage", 100}, {"g_selfdamage", 1},
    {"g_knockback", 75},      {"g_powerups", 0},       {"g_railtrailtime", 1000},
};

constexpr UnsignedRead minutesReads[] = {{"g_timelimit", 0}, {"g_roundtimelimit", 5}};

// A linear search that gives nullopt for a key without a row. live_rule_fallback relies on that to
// pass over keys these tables do not cover.
template <std::size_t Count>
std::optional<std::uint64_t> fallback_in(const UnsignedRead (&reads)[Count], std::string_view key) {
    for (const UnsignedRead& read : reads) {
        if (read.key == key) return read.fallback;
    }
    return std::nullopt;
}

// Gives nullopt only when the parameter is missing. Text that is present comes back trimmed, even
// if no reader can parse it.
std::optional<std::string_view> trimmed_param(const ServerParameters& parameters,
                                              std::string_view key) {
    const auto value = parameters.get(key);
    if (!value) return std::nullopt;
    return qz_map::text::trim_white_space(*value);
}

std::uint64_t unsigned_or(const ServerParameters& parameters, std::string_view key) {
    // A key without a row in unsignedReads quietly falls back to 0, so a new rule read through
    // here needs its row as well.
    const std::uint64_t fallback = fallback_in(unsignedReads, key).value_or(0);
    const auto text = trimmed_param(parameters, key);
    if (!text) return fallback;
    return config::parse_strict_u64(*text).value_or(fallback);
}

std::uint64_t minutes_or(const ServerParameters& parameters, std::string_view key) {
    const std::uint64_t fallback_ms = fallback_in(minutesReads, key).value_or(0) * 60'000u;
    const auto text = trimmed_param(parameters, key);
    if (!text) return fallback_ms;
    const auto minutes = config::parse_strict_u64(*text);
    if (!minutes) return fallback_ms;
    std::uint64_t ms = 0;
    // The builtin returns true when the product does not fit in 64 bits. The limit then saturates,
    // where a wrapped product could turn a huge limit into a short one. Text of 10 gives 600'000.
    return __builtin_mul_overflow(*minutes, 60'000u, &ms) ? ruleMaxValue : ms;
}

// The bits of a float or a double, by the fallback's width: finite and not
// below zero; a negative zero stays as it is.
template <class Float>
auto float_bits_or(const ServerParameters& parameters, std::string_view key, Float fallback) {
    using Bits = std::conditional_t<sizeof(Float) == 4, std::uint32_t, std::uint64_t>;
    const auto text = trimmed_param(parameters, key);
    std::optional<Float> value;
    if (text) {
        // The type of the fallback literal at the call picks both parser and width: 200.0f reads a
        // float and yields 32 bits, while the 1500.0 of bot_inacc reads a double and yields 64.
        // Dropping or adding an f suffix changes which bits reach the rule.
        if constexpr (sizeof(Float) == 4) {
            value = config::parse_strict_f32(*text);
        } else {
            value = config::parse_strict_f64(*text);
        }
    }
    // A NaN compares false with zero, so the isfinite test is what keeps it out; the sign test
    // alone would let it through.
    if (!value || !std::isfinite(*value) || *value < Float{0}) return std::bit_cast<Bits>(fallback);
    return std::bit_cast<Bits>(*value);
}

// A number that is not a whole value the rules can hold gives the value
// every range check refuses, so the machine answers it.
std::uint64_t whole_or(const ServerParameters& parameters, std::string_view key,
                       std::uint64_t fallback) {
    const auto text = trimmed_param(parameters, key);
    const auto value = text ? config::parse_strict_f64(*text) : std::nullopt;
    // Missing text and text that is no number both take the fallback. Only a number that parsed
    // but cannot be held goes on to be refused: for g_gravity, "abc" gives 3700 and "3700.5" gives
    // ruleMaxValue.
    if (!value) return fallback;
    constexpr double twoTo64 = 18446744073709551616.0;
    // The bound is 2^64 itself, which a double holds exactly; the largest 64-bit integer would
    // round up to it. Values must be strictly below, because converting a double outside the
    // target's range is undefined.
    if (!std::isfinite(*value) || *value < 0.0 || !(*value < twoTo64) ||
        std::floor(*value) != *value) {
        return ruleMaxValue;
    }
    return static_cast<std::uint64_t>(*value);
}

// The same clamped 16 bits a rule change sends, so that a map restart keeps
// what a rule change set.
std::uint64_t low16_or(const ServerParameters& parameters, std::string_view key,
                       std::uint64_t fallback) {
    const auto text = trimmed_param(parameters, key);
    if (!text) return fallback;
    const auto change = world::transactional_rule_change(key, *text);
    // Only the low 16 bits are kept, so a negative value arrives in two's complement: -1 becomes
    // 0xFFFF, which g_itemradius reads back as -1 and the masks read as all 16 bits set.
    return change ? change->value & 0xFFFFu : fallback;
}

float to_single(double value) {
    return static_cast<float>(value);
}

// Without the cap, index 65'536 would wrap to 0 and share the index of the first entry.
std::uint16_t saturated_u16(std::size_t value) {
    return value < 65'535u ? static_cast<std::uint16_t>(value) : std::uint16_t{65'535};
}

std::expected<void, ServerError> build_world(const game_map::GameMap& map, double radius,
                                             vgm::LiveRules& rules) {
    // A map with soul spawns must have a complete Sacrifice layout. This is checked before any
    // list is filled, so a failure leaves rules as it came in. A map without soul spawns leaves
    // rules.sacrifice untouched.
    if (!map.soul_spawns.empty()) {
        const auto layout = game_map::SacrificeLayout::try_from(map);
        if (!layout) {
            return std::unexpected(
                ServerError{server_error::GameMap{game_map::GameMapError::invalid(
                    "invalid Sacrifice layout: " + game_map::display(layout.error()))}});
        }
        // The position in this array becomes the role number: 0 for the soul, 1 for the cyan
        // obelisk, 2 for the gold one. Reordering the pointers would swap the roles.
        const game_map::Vec3* points[3] = {&layout->soul, &layout->cyan_obelisk,
                                           &layout->gold_obelisk};
        std::array<gm::WorldSacrificePointInput, 3> sacrifice{};
        for (std::uint8_t role = 0; role < 3; ++role) {
            const game_map::Vec3& p = *points[role];
            sacrifice[role] = {to_single(p[0]), to_single(p[1]), to_single(p[2]), role};
        }
        rules.sacrifice = sacrifice;
    }
    rules.spawns.reserve(map.spawns.size());
    for (std::size_t i = 0; i < map.spawns.size(); ++i) {
        const game_map::MapSpawn& spawn = map.spawns[i];
        rules.spawns.push_back({spawn.yaw, to_single(spawn.position[0]),
                                to_single(spawn.position[1]), to_single(spawn.position[2]),
                                saturated_u16(i), static_cast<std::uint8_t>(spawn.team)});
    }
    rules.surfaces.reserve(map.surfaces.size());
    for (const game_map::MapSurface& surface : map.surfaces) {
        rules.surfaces.push_back({surface.points, surface.normal, 1});
    }
    // Linking costs a test per pair of teleports; a world with more triggers
    // than any machine holds is refused by the machine unlinked.
    const bool links = !game_map::machine_world_refusal(map);
    // Every trigger is added even when linking is skipped, so the machine still sees the full
    // count it has to refuse.
    rules.triggers.reserve(map.triggers.size());
    for (std::size_t i = 0; i < map.triggers.size(); ++i) {
        const game_map::MapTrigger& trigger = map.triggers[i];
        vgm::LiveTrigger live;
        live.trigger = {
            to_single(trigger.push[0]),
            to_single(trigger.push[1]),
            to_single(trigger.push[2]),
            to_single(trigger.velocity[0]),
            to_single(trigger.velocity[1]),
            to_single(trigger.velocity[2]),
            trigger.yaw,
            trigger.pitch,
            trigger.kind,
            links ? game_map::touching(map.triggers, i, radius) : std::vector<std::uint16_t>{}};
        live.polygon = {trigger.polygon, trigger.normal, 0};
        rules.triggers.push_back(std::move(live));
    }
    rules.flag_bases.reserve(map.flag_bases.size());
    for (std::size_t i = 0; i < map.flag_bases.size(); ++i) {
        // Bases are numbered 8, 10, 12 and so on in map order, from 8 + 2 * i.
        const game_map::MapFlagBase& base = map.flag_bases[i];
        rules.flag_bases.push_back({to_single(base.position[0]), to_single(base.position[1]),
                                    to_single(base.position[2]), 250.0f, saturated_u16(8 + 2 * i),
                                    static_cast<std::uint8_t>(base.team)});
    }
    // Items left out still count in the indices of those after them.
    for (std::size_t i = 0; i < map.items.size() && i <= 65'535u; ++i) {
        // The loop ends after index 65'535, so the 16-bit cast of i below cannot wrap.
        const game_map::MapItem& item = map.items[i];
        // If the second of three items has no kind, the list holds two entries with indices 0 and
        // 2. An entry's place in rules.items is therefore not its index.
        if (!item.kind) continue;
        // A negative rt becomes 0, since a plain conversion to unsigned would make it an enormous
        // number.
        rules.items.push_back({item.val, item.rt < 0 ? 0u : static_cast<std::uint64_t>(item.rt),
                               to_single(item.position[0]), to_single(item.position[1]),
                               to_single(item.position[2]), static_cast<std::uint16_t>(i),
                               static_cast<std::uint8_t>(*item.kind)});
    }
    return {};
}

// A negative override counts as 0 for the same reason: converted directly it would become a limit
// of nearly 2^64 milliseconds.
std::uint64_t override_ms(std::chrono::milliseconds override_time) {
    const auto count = override_time.count();
    return count < 0 ? 0u : static_cast<std::uint64_t>(count);
}

}  // namespace

// Returns the fallback that will be played when the text cannot be read, and nullopt when the text
// parses or the key is in neither table. The text is trimmed as the readers trim it, so " 7 " is
// not reported. Minute parameters are answered in minutes: unreadable g_roundtimelimit gives 5,
// although the rule itself holds 300'000.
std::optional<std::uint64_t> WorldLayer::live_rule_fallback(std::string_view key,
                                                            std::string_view text) {
    auto fallback = fallback_in(unsignedReads, key);
    if (!fallback) fallback = fallback_in(minutesReads, key);
    if (!fallback || config::parse_strict_u64(qz_map::text::trim_white_space(text))) {
        return std::nullopt;
    }
    return fallback;
}

std::expected<vgm::LiveRules, ServerError> WorldLayer::build_live_rules(
    const ServerParameters& parameters, const game_map::GameMap& map,
    std::optional<std::chrono::milliseconds> match_time_override, std::uint64_t machine_seed) {
    const ServerParameters& p = parameters;
    vgm::LiveRules rules;
    rules.seed = machine_seed;
    const std::uint64_t radius = unsigned_or(p, "g_player_radius");
    // Capped before narrowing, because 70'000 would otherwise wrap to 4'464. The capped value is
    // the one build_world links triggers with, so the links agree with the radius in the rules.
    rules.player_radius = static_cast<std::uint16_t>(radius < 32'767u ? radius : 32'767u);
    if (auto world = build_world(map, static_cast<double>(rules.player_radius), rules); !world) {
        return std::unexpected(std::move(world.error()));
    }
    // The item radius is the rule's signed 16-bit reading.
    rules.item_radius = static_cast<std::int16_t>(low16_or(p, "g_itemradius", 512));
    rules.start_health = unsigned_or(p, "g_start_health");
    rules.start_armor = unsigned_or(p, "g_start_armor");
    rules.start_slugs = unsigned_or(p, "g_start_slugs");
    rules.start_rockets = unsigned_or(p, "g_start_rockets");
    rules.start_cells = unsigned_or(p, "g_start_cells");
    rules.rail_damage = unsigned_or(p, "g_rail_damage");
    rules.rail_reload_ms = unsigned_or(p, "g_railreload");
    rules.frag_limit = unsigned_or(p, "g_fraglimit");
    rules.shaft_damage = unsigned_or(p, "g_shaftdamage");
    rules.shaft_reload_ms = unsigned_or(p, "g_shaftreload");
    rules.rocket_reload_ms = unsigned_or(p, "g_rocketreload");
    // An override replaces g_timelimit altogether, even when it is zero, and is already in
    // milliseconds.
    rules.time_limit_ms =
        match_time_override ? override_ms(*match_time_override) : minutes_or(p, "g_timelimit");
    rules.health_regen = unsigned_or(p, "g_healthregen");
    rules.armor_regen = unsigned_or(p, "g_armorregen");
    rules.capture_limit = unsigned_or(p, "g_capturelimit");
    rules.arena_round_limit = unsigned_or(p, "g_roundlimit");
    rules.arena_round_time_limit_ms = minutes_or(p, "g_roundtimelimit");
    rules.rocket_damage = unsigned_or(p, "g_rocketdamage");
    // The game's own radius, not the defaults table's 1500 (see unsignedReads).
    rules.rocket_radius_bits = float_bits_or(p, "g_rocketradius", 200.0f);
    rules.self_factor_bits = float_bits_or(p, "g_selffactor", 2.0f);
    rules.weak_factor_bits = float_bits_or(p, "g_weakfactor", 3.0f);
    rules.self_damage = unsigned_or(p, "g_selfdamage");
    // The movement rules are read as decimals that must come out whole, so "8.0" is accepted as 8,
    // where unsigned_or would use its fallback for text that is no plain count.
    rules.movement_gravity = whole_or(p, "g_gravity", 3700);
    rules.movement_jump_speed = whole_or(p, "g_jumpspeed", 1350);
    rules.movement_max_speed = whole_or(p, "g_maxspeed", 4000);
    rules.movement_ground_accel = whole_or(p, "g_groundaccel", 20'000);
    rules.movement_air_accel = whole_or(p, "g_airaccel", 3500);
    rules.movement_friction = whole_or(p, "g_friction", 8);
    rules.movement_physics_mode = whole_or(p, "g_physicsmode", 0);
    rules.knockback = unsigned_or(p, "g_knockback");
    // Any nonzero number turns powerups on.
    rules.powerups = unsigned_or(p, "g_powerups") != 0;
    rules.noitem_mask = static_cast<std::uint32_t>(low16_or(p, "g_noitem", 0));
    // The fallback is written as bits so that it passes through float_bits_or unchanged; it is the
    // float nearest to two thirds.
    rules.armor_absorb_bits = float_bits_or(p, "g_armorabsorb", std::bit_cast<float>(0x3F2AAAABu));
    rules.noweapon_mask = static_cast<std::uint32_t>(low16_or(p, "g_noweapon", 0));
    rules.rocket_speed_bits = float_bits_or(p, "g_rocketspeed", 15'000.0f);
    rules.shaft_range_bits = float_bits_or(p, "g_shaftrange", 5'000.0f);
    rules.rail_trail_ms = unsigned_or(p, "g_railtrailtime");
    rules.bot_inaccuracy_bits = float_bits_or(p, "bot_inacc", 1500.0);
    return rules;
}

}  // namespace qz_server::server
