// The world's part of the legacy game-state image: flags, the Sacrifice
// objective, items, triggers, NPCs, rockets, explosions, beams and sounds,
// drawn from the snapshot projection into entities 8 to 127. Everything that
// ties the world to the slot projections (flag and Soul carriers, the entity
// allocation) is checked here; any disagreement refuses the whole image.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>

#include "bridge/report.hpp"
#include "bridge/snapshot.hpp"
#include "protocol/legacy_wire.hpp"
#include "server/vorn_game_machine/snapshot_projection.hpp"

namespace qz_server::static_snapshot {

using qz_game_machine::SlotProjection;
using qz_game_machine::wire_generated::SoundKind;
using qz_game_machine::wire_generated::Vec3Bits;

// The image's clock never passes 2^31 - 1 ms.
inline constexpr std::uint64_t legacy_clock_max_ms = 2147483647;

// A machine time as an image time, saturated at the clock's limit.
constexpr std::uint32_t clamp_time(std::uint64_t time_ms) noexcept {
    return static_cast<std::uint32_t>(time_ms < legacy_clock_max_ms ? time_ms
                                                                    : legacy_clock_max_ms);
}

// A machine time as an image time relative to the image's own clock, so that
// the distance to now survives once now itself has saturated.
constexpr std::uint32_t image_time(std::uint64_t now_ms, std::uint64_t time_ms) noexcept {
    const std::uint64_t current = clamp_time(now_ms);
    if (time_ms >= now_ms) {
        const std::uint64_t ahead = clamp_time(time_ms - now_ms);
        return clamp_time(current + ahead);
    }
    // Never below zero: the distance is at most now itself, and at most the
    // limit once now has saturated.
    return static_cast<std::uint32_t>(current - clamp_time(now_ms - time_ms));
}

// The legacy protocol's sound number for each kind the machine emits.
std::uint32_t sound_code(SoundKind kind) noexcept;

// The moving vectors of a living actor's pose, as bit patterns.
struct ActorPose {
    Vec3Bits position_bits{};
    Vec3Bits previous_position_bits{};
    Vec3Bits velocity_bits{};

    friend bool operator==(const ActorPose&, const ActorPose&) = default;
};

// The pose of the one alive actor (slot, epoch) among the slot projections;
// the message names the role by `label` ("opening Soul carrier", ...).
std::expected<ActorPose, std::string> living_actor_pose(std::uint64_t epoch, std::uint8_t slot,
                                                        std::span<const SlotProjection> slots,
                                                        std::string_view label);

// Writes entities 8 and up of the image; the player records are the
// composer's. Returns the first disagreement's message and leaves the image
// half written.
std::expected<void, std::string> project(
    const vorn_game_machine::VornSnapshotProjection& projection,
    qz_protocol::legacy_wire::WireImageWriter image);

}  // namespace qz_server::static_snapshot
