// The configuration record a new machine is created from: 43 words of 8
// bytes, word i holding field i, each little-endian, with no header and no
// padding. Narrower fields are zero-extended; the `_bits` fields carry IEEE
// 754 patterns (single precision in the low half, the bot inaccuracy a
// double).
// Written by hand: tests/bridge/SchemaCheckTest.cpp holds the fields against
// the machine's configuration table, ConfigDecodeCheckTest.cpp the record
// against the machine's decoder.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "bridge/wire/enums.hpp"
#include "bridge/wire/fields.hpp"

namespace qz_game_machine::wire_generated {

struct Config {
    uint64_t epoch = 0;
    uint64_t timeout_ns = 0;
    uint64_t seed = 0;
    GameMode mode = GameMode::Ffa;
    uint16_t player_radius = 0;
    uint64_t start_health = 0;
    uint64_t start_armor = 0;
    uint64_t start_slugs = 0;
    uint64_t start_rockets = 0;
    uint64_t start_cells = 0;
    uint64_t rail_damage = 0;
    uint64_t rail_reload_ms = 0;
    uint64_t frag_limit = 0;
    uint64_t shaft_damage = 0;
    uint64_t shaft_reload_ms = 0;
    uint64_t rocket_reload_ms = 0;
    uint64_t time_limit_ms = 0;
    uint64_t health_regen = 0;
    uint64_t armor_regen = 0;
    uint64_t capture_limit = 0;
    uint64_t rocket_damage = 0;
    uint64_t rocket_radius_bits = 0;
    uint64_t self_factor_bits = 0;
    uint64_t weak_factor_bits = 0;
    uint64_t self_damage = 0;
    uint64_t movement_gravity = 0;
    uint64_t movement_jump_speed = 0;
    uint64_t movement_max_speed = 0;
    uint64_t movement_ground_accel = 0;
    uint64_t movement_air_accel = 0;
    uint64_t movement_friction = 0;
    uint64_t movement_physics_mode = 0;
    uint64_t knockback = 0;
    bool powerups = false;
    uint32_t noitem_mask = 0;
    uint64_t armor_absorb_bits = 0;
    uint32_t noweapon_mask = 0;
    uint64_t rocket_speed_bits = 0;
    uint64_t shaft_range_bits = 0;
    uint64_t arena_round_limit = 0;
    uint64_t arena_round_time_limit_ms = 0;
    uint64_t bot_inaccuracy_bits = 0;
    uint64_t rail_trail_ms = 0;

    static constexpr size_t word_count = 43;
    static constexpr size_t record_bytes = 8 * word_count;

    // The field descriptions, in word order.
    static const std::array<WireField, word_count> fields;

    // The words in field order.
    std::array<uint64_t, word_count> words() const;
    // The 344-byte record.
    std::array<uint8_t, record_bytes> encoded() const;

    friend bool operator==(const Config&, const Config&) = default;
};

// "Config { epoch: 1, timeout_ns: …, mode: Ffa, …, powerups: false, … }": every
// field by name in word order, the mode by its debug name, bit patterns as
// the decimal value of their word.
std::string debug_form(const Config& config);

}  // namespace qz_game_machine::wire_generated
