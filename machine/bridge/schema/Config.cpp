/*
 * Holds the configuration record's layout as a compile-time table and hands it out as a read-only
 * view, so describing the record takes no allocation or start-up work.
 */
#include "machine/bridge/schema/Config.hpp"

#include <array>

#include "machine/bridge/schema/Enumerations.hpp"

namespace QzGameMachine::Bridge::Schema {

namespace {

// Row order is word order, and each row stands for one 8-byte word whatever its kind: 43 rows make
// 43 * 8 = 344 bytes. Adding or dropping a row changes the length the decoder expects, while
// changing a kind does not. The array size must move with the rows: too many initialisers fail to
// compile, but too few leave unnamed u64 rows at the end that still count.
constexpr std::array<WireField, 43> configRows = {{
    {"epoch", WireKind::u64()},
    {"timeout_ns", WireKind::u64()},
    {"seed", WireKind::u64()},
    {"mode", WireKind::enum_(gameModeEnum)},
    {"player_radius", WireKind::u16()},
    {"start_health", WireKind::u64()},
    {"start_armor", WireKind::u64()},
    {"start_slugs", WireKind::u64()},
    {"start_rockets", WireKind::u64()},
    {"start_cells", WireKind::u64()},
    {"rail_damage", WireKind::u64()},
    {"rail_reload_ms", WireKind::u64()},
    {"frag_limit", WireKind::u64()},
    {"shaft_damage", WireKind::u64()},
    {"shaft_reload_ms", WireKind::u64()},
    {"rocket_reload_ms", WireKind::u64()},
    {"time_limit_ms", WireKind::u64()},
    {"health_regen", WireKind::u64()},
    {"armor_regen", WireKind::u64()},
    {"capture_limit", WireKind::u64()},
    {"rocket_damage", WireKind::u64()},
    {"rocket_radius_bits", WireKind::u64()},
    {"self_factor_bits", WireKind::u64()},
    {"weak_factor_bits", WireKind::u64()},
    {"self_damage", WireKind::u64()},
    {"movement_gravity", WireKind::u64()},
    {"movement_jump_speed", WireKind::u64()},
    {"movement_max_speed", WireKind::u64()},
    {"movement_ground_accel", WireKind::u64()},
    {"movement_air_accel", WireKind::u64()},
    {"movement_friction", WireKind::u64()},
    {"movement_physics_mode", WireKind::u64()},
    {"knockback", WireKind::u64()},
    {"powerups", WireKind::bool_()},
    {"noitem_mask", WireKind::u32()},
    {"armor_absorb_bits", WireKind::u64()},
    {"noweapon_mask", WireKind::u32()},
    {"rocket_speed_bits", WireKind::u64()},
    {"shaft_range_bits", WireKind::u64()},
    {"arena_round_limit", WireKind::u64()},
    {"arena_round_time_limit_ms", WireKind::u64()},
    {"bot_inaccuracy_bits", WireKind::u64()},
    {"rail_trail_ms", WireKind::u64()},
}};

}  // namespace

// The view points at static storage, so it stays valid for the whole program.
std::span<const WireField> configSchema() {
    return configRows;
}

}  // namespace QzGameMachine::Bridge::Schema
