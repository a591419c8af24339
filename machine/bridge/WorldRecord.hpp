// The host's world record, one per map: items, spawn sites, sacrifice
// markers, flag bases, runtime triggers with their links, collision
// surfaces and one surface per trigger, decoded into the staged world and
// the surfaces, or refused as a whole.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "machine/model/GeometryFloat.hpp"
#include "machine/types/StagedWorld.hpp"

namespace QzGameMachine::Bridge::Native {

// "QZWL" in the high half, version 1 in the low half.
inline constexpr uint64_t worldInputCodecWord = 0x515A574C00000001;
inline constexpr uint64_t worldHeaderWords = 8;
inline constexpr uint64_t maxWorldSurfaces = 65536;
inline constexpr uint64_t maxWorldSurfaceVertices = 64;
inline constexpr uint64_t maxWorldCtfBases = 64;
inline constexpr uint64_t maxWorldTriggerLinks = 16384;  // listed by one trigger
// The sacrifice markers: none, or the soul and both obelisks.
inline constexpr uint64_t worldSacrificeMarkerCount = 3;

struct DecodedWorld {
    StagedWorld staged;
    std::vector<QzGamelogicModel::Geometry::Float64::Surface> collisionSurfaces;
    // One per staged trigger, in trigger order; none is solid.
    std::vector<QzGamelogicModel::Geometry::Float64::Surface> triggerSurfaces;

    friend bool operator==(const DecodedWorld&, const DecodedWorld&) = default;
};

// The record's words: the header (codec word, item radius, then the seven
// section counts, each within its limit), the sections back to back from
// word 8, and nothing after the last trigger surface. A surface must have
// 3 to 64 vertices, finite coordinates and a normal that normalises to a
// finite non-zero vector. Work and memory stay proportional to the record's
// length, whatever its counts claim.
std::optional<DecodedWorld> tryWorldInputOfBytes(std::span<const uint8_t> bytes);

}  // namespace QzGameMachine::Bridge::Native
