// Records for machines made through the bridge in tests: the server's
// default game parameters and a bare floor with four spawn sites.
#pragma once

#include <bit>
#include <cstdint>

#include "bridge/wire/config.hpp"
#include "bridge/world_input.hpp"

namespace qz_test_support {

// Only the epoch varies between calls. Fields ending in _bits carry the bit pattern of a
// floating-point value, while the others take plain integers, enumerators or booleans, so a new
// value has to be written in the form its field expects.
inline qz_game_machine::wire_generated::Config hostDefaultBridgeConfig(uint64_t epoch = 1) {
    using qz_game_machine::wire_generated::GameMode;
    // Reinterprets the float instead of converting it: 2.0f becomes 0x40000000, where a conversion
    // would store the integer 2.
    const auto single = [](float value) { return std::bit_cast<uint32_t>(value); };
    qz_game_machine::wire_generated::Config c;
    c.epoch = epoch;
    c.timeout_ns = 20'000'000'000;
    c.seed = 0x5EED;
    c.mode = GameMode::Ffa;
    c.player_radius = 200;
    c.start_health = 100;
    c.start_armor = 50;
    c.start_slugs = 20;
    c.start_rockets = 40;
    c.start_cells = 160;
    c.rail_damage = 75;
    c.rail_reload_ms = 500;
    c.frag_limit = 50;
    c.shaft_damage = 15;
    c.shaft_reload_ms = 32;
    c.rocket_reload_ms = 750;
    c.time_limit_ms = 600'000;
    c.health_regen = 5;
    c.armor_regen = 2;
    c.capture_limit = 5;
    c.rocket_damage = 125;
    c.rocket_radius_bits = single(1500.0f);
    c.self_factor_bits = single(2.0f);
    c.weak_factor_bits = single(3.0f);
    c.self_damage = 1;
    c.movement_gravity = 3700;
    c.movement_jump_speed = 1350;
    c.movement_max_speed = 4000;
    c.movement_ground_accel = 20000;
    c.movement_air_accel = 3500;
    c.movement_friction = 8;
    c.movement_physics_mode = 0;
    c.knockback = 75;
    c.powerups = false;
    c.noitem_mask = 0;
    c.armor_absorb_bits = single(0.6666667f);
    c.noweapon_mask = 0;
    c.rocket_speed_bits = single(15000.0f);
    c.shaft_range_bits = single(5000.0f);
    c.arena_round_limit = 7;
    c.arena_round_time_limit_ms = 300'000;
    // This pattern is 64 bits wide and comes from a double, so single() would give the wrong bits
    // here.
    c.bot_inaccuracy_bits = std::bit_cast<uint64_t>(1500.0);
    c.rail_trail_ms = 1000;
    return c;
}

// Here y is up: the one surface is a square at y = 0 reaching 2000 units from the centre along x
// and z, with its normal along +y and no walls round it.
inline qz_game_machine::WorldInput smallBridgeWorld() {
    qz_game_machine::WorldInput world;
    world.item_radius = 512;
    // The sites stand 24 units above the floor and at most 900 from the centre on each axis. Each
    // index equals the entry's place in the list.
    world.spawns = {{.yaw = 0, .x = -900.0f, .y = 24.0f, .z = 900.0f, .index = 0, .team = 0},
                    {.yaw = 32767, .x = 900.0f, .y = 24.0f, .z = -900.0f, .index = 1, .team = 0},
                    {.yaw = 16384, .x = 900.0f, .y = 24.0f, .z = 0.0f, .index = 2, .team = 0},
                    {.yaw = -16384, .x = -900.0f, .y = 24.0f, .z = 0.0f, .index = 3, .team = 0}};
    world.surfaces = {
        {.vertices = {{-2000, 0, -2000}, {2000, 0, -2000}, {2000, 0, 2000}, {-2000, 0, 2000}},
         .normal = {0.0, 1.0, 0.0},
         .flag = 1}};
    return world;
}

}  // namespace qz_test_support
