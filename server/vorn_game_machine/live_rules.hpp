// The complete rule values the driver gives a new machine, in the fields of
// the configuration record (the world lists join them with the driver).
#pragma once

#include <cstdint>

namespace qz_server::vorn_game_machine {

struct LiveRules {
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

    bool operator==(const LiveRules&) const = default;
};

}  // namespace qz_server::vorn_game_machine
