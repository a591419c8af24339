// The snapshot projection's entities as the composer takes them: every line
// record checked against the legacy image it will be drawn into (entity
// records, 16-bit fields, 31-bit clocks, finite vectors) and converted.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <variant>
#include <vector>

#include "bridge/actor_id.hpp"
#include "bridge/error.hpp"
#include "bridge/wire/enums.hpp"
#include "bridge/wire/snapshot_sections.hpp"

namespace qz_game_machine {

using wire_generated::Vec3Bits;

struct SnapshotItem {
    uint64_t amount = 0;
    uint64_t respawn_ms = 0;
    uint64_t entity = 0;  // its legacy entity record
    uint64_t next_available_at_ms = 0;
    Vec3Bits position_bits{};
    uint16_t authored_index = 0;
    uint8_t legacy_kind = 0;
    std::optional<uint8_t> pickup;  // the pickup kind 0..4; none grants nothing

    friend bool operator==(const SnapshotItem&, const SnapshotItem&) = default;
};

struct SnapshotFlag {
    struct AtBase {
        friend bool operator==(const AtBase&, const AtBase&) = default;
    };
    struct Carried {
        ActorId carrier;
        friend bool operator==(const Carried&, const Carried&) = default;
    };
    struct Dropped {
        friend bool operator==(const Dropped&, const Dropped&) = default;
    };

    uint8_t team = 0;  // 1 Cyan, 2 Gold
    std::variant<AtBase, Carried, Dropped> state;
    uint64_t return_at_ms = 0;  // 0 unless dropped
    Vec3Bits position_bits{};
    Vec3Bits previous_position_bits{};
    Vec3Bits velocity_bits{};
    Vec3Bits base_position_bits{};

    friend bool operator==(const SnapshotFlag&, const SnapshotFlag&) = default;
};

struct SnapshotNpc {
    uint8_t entity_index = 0;  // 8..127
    uint64_t generation = 0;
    uint64_t death_at_ms = 0;
    uint32_t body_rgb = 0;
    uint32_t eye_rgb = 0;
    bool alive = false;
    bool active = false;
    Vec3Bits position_bits{};
    Vec3Bits previous_position_bits{};
    Vec3Bits velocity_bits{};
    int16_t yaw = 0;
    int16_t pitch = 0;
    int16_t health = 0;
    int16_t armor = 0;
    int16_t slugs = 0;
    int16_t rockets = 0;
    int16_t cells = 0;

    friend bool operator==(const SnapshotNpc&, const SnapshotNpc&) = default;
};

struct SnapshotTrigger {
    uint16_t world_index = 0;
    uint64_t next_activation_at_ms = 0;
    uint8_t kind_code = 0;
    Vec3Bits position_bits{};

    friend bool operator==(const SnapshotTrigger&, const SnapshotTrigger&) = default;
};

// The transients keep their lines as read; the checks guarantee a wire slot
// below 128, unique across all four kinds.
using SnapshotRocket = wire_generated::RocketLine;
using SnapshotExplosion = wire_generated::ExplosionLine;
using SnapshotBeam = wire_generated::BeamLine;
using SnapshotSound = wire_generated::SoundLine;

}  // namespace qz_game_machine

namespace qz_game_machine::decoder {

// The legacy entity record of the first item: after the players' eight and
// the mode's objective entities (four in ctf, three in sacrifice).
uint64_t snapshot_item_entity_base(wire_generated::GameMode mode);

std::expected<std::vector<SnapshotItem>, Error> check_snapshot_items(
    std::span<const wire_generated::ItemLine> lines, uint64_t entity_base);
std::expected<std::vector<SnapshotFlag>, Error> check_snapshot_flags(
    std::span<const wire_generated::FlagLine> lines);
std::expected<std::vector<SnapshotNpc>, Error> check_snapshot_npcs(
    std::span<const wire_generated::NpcLine> lines);
std::expected<std::vector<SnapshotTrigger>, Error> check_snapshot_triggers(
    std::span<const wire_generated::TriggerLine> lines);
// Rockets, explosions, beams and sounds in that order.
std::expected<void, Error> check_snapshot_transients(std::span<const SnapshotRocket> rockets,
                                                     std::span<const SnapshotExplosion> explosions,
                                                     std::span<const SnapshotBeam> beams,
                                                     std::span<const SnapshotSound> sounds);

// The exponent bits are not all ones: zero, negative zero and subnormal
// values are finite.
constexpr bool finite_bits(uint32_t bits) {
    return (bits & 0x7F800000u) != 0x7F800000u;
}
constexpr bool finite_bits(const Vec3Bits& vector) {
    return finite_bits(vector[0]) && finite_bits(vector[1]) && finite_bits(vector[2]);
}

}  // namespace qz_game_machine::decoder
