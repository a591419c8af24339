// The world record that installs a map into a fresh machine: a header of
// eight words, then items, spawn sites, the Sacrifice layout, flag bases,
// runtime triggers, map surfaces and one surface per runtime trigger, every
// value one little-endian 64-bit word. The host checks none of the machine's
// limits: a world the machine refuses is answered by the machine.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

namespace qz_game_machine {

// "QZWL" as a big-endian 32-bit value in the high half, version 1 in the low.
inline constexpr uint64_t world_record_word = 0x515A574C00000001;

struct WorldItemInput {
    uint64_t amount = 0;
    uint64_t respawn_ms = 0;
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    uint16_t index = 0;  // position in the map's item list
    uint8_t kind = 0;
};

struct WorldSpawnInput {
    int64_t yaw = 0;  // the spawn's 16-bit angle, sign-extended
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    uint16_t index = 0;
    uint8_t team = 0;
};

// role 0 the soul spawn, 1 the cyan obelisk, 2 the gold obelisk.
struct WorldSacrificePointInput {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    uint8_t role = 0;
};

struct WorldFlagBaseInput {
    float x = 0.0f;
    float y = 0.0f;
    float z = 0.0f;
    float radius = 0.0f;
    uint16_t entity = 0;
    uint8_t team = 0;
};

struct RuntimeTriggerInput {
    float px = 0.0f;
    float py = 0.0f;
    float pz = 0.0f;
    float vx = 0.0f;
    float vy = 0.0f;
    float vz = 0.0f;
    int16_t yaw = 0;
    int16_t pitch = 0;
    uint8_t kind = 0;
    std::vector<uint16_t> touching;  // trigger indices
};

struct WorldSurfaceInput {
    std::vector<std::array<double, 3>> vertices;
    std::array<double, 3> normal{};
    uint8_t flag = 0;  // map surfaces carry 1; a trigger surface's is not sent
};

struct WorldInput {
    int64_t item_radius = 0;
    std::vector<WorldItemInput> items;
    std::vector<WorldSpawnInput> spawns;
    std::vector<WorldSacrificePointInput> sacrifice;  // empty or three points
    std::vector<WorldFlagBaseInput> flag_bases;
    std::vector<RuntimeTriggerInput> runtime_triggers;
    std::vector<WorldSurfaceInput> surfaces;
    std::vector<WorldSurfaceInput> trigger_surfaces;  // one per runtime trigger

    // The whole record, exactly as long as its content.
    std::vector<uint8_t> encoded() const;
};

// Appends one surface without its flag: the normal, the vertex count and the
// vertices.
void extend_surface(std::vector<uint8_t>& record, const WorldSurfaceInput& surface);

}  // namespace qz_game_machine
