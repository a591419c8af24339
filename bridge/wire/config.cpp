#include "bridge/wire/config.hpp"

#include <charconv>

#include "bridge/little_endian.hpp"

namespace qz_game_machine::wire_generated {

const std::array<WireField, Config::word_count> Config::fields{{
    field("epoch", WireKind::u64),
    field("timeout_ns", WireKind::u64),
    field("seed", WireKind::u64),
    enum_field("mode", "GameMode"),
    field("player_radius", WireKind::u16),
    field("start_health", WireKind::u64),
    field("start_armor", WireKind::u64),
    field("start_slugs", WireKind::u64),
    field("start_rockets", WireKind::u64),
    field("start_cells", WireKind::u64),
    field("rail_damage", WireKind::u64),
    field("rail_reload_ms", WireKind::u64),
    field("frag_limit", WireKind::u64),
    field("shaft_damage", WireKind::u64),
    field("shaft_reload_ms", WireKind::u64),
    field("rocket_reload_ms", WireKind::u64),
    field("time_limit_ms", WireKind::u64),
    field("health_regen", WireKind::u64),
    field("armor_regen", WireKind::u64),
    field("capture_limit", WireKind::u64),
    field("rocket_damage", WireKind::u64),
    field("rocket_radius_bits", WireKind::u64),
    field("self_factor_bits", WireKind::u64),
    field("weak_factor_bits", WireKind::u64),
    field("self_damage", WireKind::u64),
    field("movement_gravity", WireKind::u64),
    field("movement_jump_speed", WireKind::u64),
    field("movement_max_speed", WireKind::u64),
    field("movement_ground_accel", WireKind::u64),
    field("movement_air_accel", WireKind::u64),
    field("movement_friction", WireKind::u64),
    field("movement_physics_mode", WireKind::u64),
    field("knockback", WireKind::u64),
    field("powerups", WireKind::bool_),
    field("noitem_mask", WireKind::u32),
    field("armor_absorb_bits", WireKind::u64),
    field("noweapon_mask", WireKind::u32),
    field("rocket_speed_bits", WireKind::u64),
    field("shaft_range_bits", WireKind::u64),
    field("arena_round_limit", WireKind::u64),
    field("arena_round_time_limit_ms", WireKind::u64),
    field("bot_inaccuracy_bits", WireKind::u64),
    field("rail_trail_ms", WireKind::u64),
}};

std::array<uint64_t, Config::word_count> Config::words() const {
    return {
        epoch,
        timeout_ns,
        seed,
        static_cast<uint64_t>(mode),
        player_radius,
        start_health,
        start_armor,
        start_slugs,
        start_rockets,
        start_cells,
        rail_damage,
        rail_reload_ms,
        frag_limit,
        shaft_damage,
        shaft_reload_ms,
        rocket_reload_ms,
        time_limit_ms,
        health_regen,
        armor_regen,
        capture_limit,
        rocket_damage,
        rocket_radius_bits,
        self_factor_bits,
        weak_factor_bits,
        self_damage,
        movement_gravity,
        movement_jump_speed,
        movement_max_speed,
        movement_ground_accel,
        movement_air_accel,
        movement_friction,
        movement_physics_mode,
        knockback,
        powerups ? 1u : 0u,
        noitem_mask,
        armor_absorb_bits,
        noweapon_mask,
        rocket_speed_bits,
        shaft_range_bits,
        arena_round_limit,
        arena_round_time_limit_ms,
        bot_inaccuracy_bits,
        rail_trail_ms,
    };
}

std::array<uint8_t, Config::record_bytes> Config::encoded() const {
    std::array<uint8_t, record_bytes> record{};
    const auto values = words();
    for (size_t word = 0; word < word_count; ++word) {
        put_word_le(record.data() + 8 * word, values[word]);
    }
    return record;
}

std::string debug_form(const Config& config) {
    const auto values = config.words();
    std::string text = "Config { ";
    for (size_t i = 0; i < Config::word_count; ++i) {
        const WireField& f = Config::fields[i];
        if (i > 0) {
            text += ", ";
        }
        text += f.name;
        text += ": ";
        if (f.kind == WireKind::enum_) {
            text += debug_name(config.mode);
        } else if (f.kind == WireKind::bool_) {
            text += config.powerups ? "true" : "false";
        } else {
            char digits[20];
            text.append(digits, std::to_chars(digits, digits + sizeof digits, values[i]).ptr);
        }
    }
    text += " }";
    return text;
}

}  // namespace qz_game_machine::wire_generated
