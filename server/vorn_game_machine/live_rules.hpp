// The complete rule values and world the driver gives a new machine: the
// rule values in the fields of the configuration record, the item radius and
// the map's world lists in the forms of the world record.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "bridge/world_input.hpp"

namespace qz_server::vorn_game_machine {

// The rule values, one per configuration field from `seed` to
// `rail_trail_ms`, with the same names, widths and units.
struct LiveRuleValues {
    std::uint64_t seed = 0;
    std::uint64_t start_health = 0;
    std::uint64_t start_armor = 0;
    std::uint64_t start_slugs = 0;
    std::uint64_t start_rockets = 0;
    std::uint64_t start_cells = 0;
    std::uint64_t rail_damage = 0;
    std::uint64_t rail_reload_ms = 0;
    std::uint64_t frag_limit = 0;
    std::uint64_t shaft_damage = 0;
    std::uint64_t shaft_reload_ms = 0;
    std::uint64_t rocket_reload_ms = 0;
    std::uint64_t time_limit_ms = 0;
    std::uint64_t health_regen = 0;
    std::uint64_t armor_regen = 0;
    std::uint64_t capture_limit = 0;
    std::uint64_t rocket_damage = 0;
    std::uint32_t rocket_radius_bits = 0;
    std::uint32_t self_factor_bits = 0;
    std::uint32_t weak_factor_bits = 0;
    std::uint64_t self_damage = 0;
    std::uint64_t movement_gravity = 0;
    std::uint64_t movement_jump_speed = 0;
    std::uint64_t movement_max_speed = 0;
    std::uint64_t movement_ground_accel = 0;
    std::uint64_t movement_air_accel = 0;
    std::uint64_t movement_friction = 0;
    std::uint64_t movement_physics_mode = 0;
    std::uint64_t knockback = 0;
    bool powerups = false;
    std::uint32_t noitem_mask = 0;
    std::uint32_t armor_absorb_bits = 0;
    std::uint32_t noweapon_mask = 0;
    std::uint32_t rocket_speed_bits = 0;
    std::uint32_t shaft_range_bits = 0;
    std::uint64_t arena_round_limit = 0;
    std::uint64_t arena_round_time_limit_ms = 0;
    std::uint64_t bot_inaccuracy_bits = 0;
    std::uint64_t rail_trail_ms = 0;
    std::uint16_t player_radius = 0;

    bool operator==(const LiveRuleValues&) const = default;
};

// One runtime trigger of the map: what the machine runs and the polygon it
// is touched through.
struct LiveTrigger {
    qz_game_machine::RuntimeTriggerInput trigger;
    qz_game_machine::WorldSurfaceInput polygon;  // its flag is not sent
};

struct LiveRules : LiveRuleValues {
    std::int64_t item_radius = 0;  // -32768..32767
    std::vector<qz_game_machine::WorldSpawnInput> spawns;
    std::vector<qz_game_machine::WorldItemInput> items;
    std::vector<qz_game_machine::WorldFlagBaseInput> flag_bases;
    // The soul spawn, the cyan obelisk and the gold obelisk, in that order.
    std::optional<std::array<qz_game_machine::WorldSacrificePointInput, 3>> sacrifice;
    std::vector<LiveTrigger> triggers;
    std::vector<qz_game_machine::WorldSurfaceInput> surfaces;

    // Positions and vectors compare as bit patterns.
    bool operator==(const LiveRules& other) const;
};

// The world record the live rules describe: copies of the lists, the layout
// points when there is a layout, one runtime trigger and one trigger surface
// per live trigger.
qz_game_machine::WorldInput world_input(const LiveRules& rules);

}  // namespace qz_server::vorn_game_machine
