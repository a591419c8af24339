// Explosions on hand-built candidates: rocket rules with round numbers, a
// point above a floor, and small worlds with a floor and walls.
//
// With these rules a strong direct hit deals ceil(100 * 16 / 120) = 14 and
// a splash at distance d deals 100 * (1 - d / 120): 75 at 30, 50 at 60, 25
// at 90. Knockback multiplies the amount by 4.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "machine/combat/RocketTransaction.hpp"
#include "machine/model/GeometryFloat.hpp"
#include "machine/types/Candidate.hpp"
#include "machine/types/Core.hpp"
#include "tests/machine/model/GeometryFixtures.hpp"
#include "tests/support/Bits.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::RocketFixtures {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;
namespace World = QzGamelogicModel::Geometry::Float64;

inline constexpr uint64_t nowMs = 5000;
inline constexpr F32Bits radius120{0x42F00000u};
inline constexpr F32Bits two{0x40000000u};

inline Vec3F32 at(float x, float y, float z) {
    return TestStates::at(x, y, z);
}
using TestSupport::f32;

// The explosion point of every test, 100 above the floor.
inline const Vec3F32 point = at(0, 100, 0);
// A rocket flying up.
inline const Vec3F32 upwards = at(0, 900, 0);

inline void setRocketRules(Core& core) {
    core.rules.rocketDamage = 100;
    core.rules.knockback = 4;
    core.rules.rocketRadius = radius120;
    core.rules.selfFactor = two;
    core.rules.weakFactor = two;
    core.rules.selfDamage = true;
}

// The body of the slot's occupant, alive or kept at death.
inline AlivePlayer& bodyIn(Core& core, uint64_t slot) {
    PlayerLife& life = TestStates::activeAt(core, slot).actor.life;
    if (DeadPlayer* dead = std::get_if<DeadPlayer>(&life.value)) {
        return dead->body;
    }
    return std::get<AlivePlayer>(life.value);
}

// Moves the slot's body, at rest, to the position.
inline void place(Core& core, uint64_t slot, const Vec3F32& position) {
    AlivePlayer& body = bodyIn(core, slot);
    const Resources resources = body.resources;
    const PlayerRuntime runtime = body.runtime;
    body = TestStates::bodyAt(position);
    body.resources = resources;
    body.runtime = runtime;
}

inline const Actor& actorIn(const Core& core, uint64_t slot) {
    return SlotPhase::activeOf(core.slots[slot].phase)->actor;
}
inline const AlivePlayer* aliveIn(const Core& core, uint64_t slot) {
    return std::get_if<AlivePlayer>(&actorIn(core, slot).life.value);
}
inline const DeadPlayer* deadIn(const Core& core, uint64_t slot) {
    return std::get_if<DeadPlayer>(&actorIn(core, slot).life.value);
}
// Health of the slot's body, alive or dead.
inline int64_t healthIn(const Core& core, uint64_t slot) {
    const PlayerLife& life = actorIn(core, slot).life;
    if (const DeadPlayer* dead = std::get_if<DeadPlayer>(&life.value)) {
        return dead->body.resources.health;
    }
    return std::get<AlivePlayer>(life.value).resources.health;
}
inline const AlivePlayer& bodyOf(const Core& core, uint64_t slot) {
    const PlayerLife& life = actorIn(core, slot).life;
    if (const DeadPlayer* dead = std::get_if<DeadPlayer>(&life.value)) {
        return dead->body;
    }
    return std::get<AlivePlayer>(life.value);
}
inline Vec3F32 velocityIn(const Core& core, uint64_t slot) {
    const PlayerLife& life = actorIn(core, slot).life;
    if (const DeadPlayer* dead = std::get_if<DeadPlayer>(&life.value)) {
        return dead->body.velocity;
    }
    return std::get<AlivePlayer>(life.value).velocity;
}

inline Candidate candidateOn(const Core& core) {
    return Candidate::start(VersionedState{core, TestStates::kEpoch, Revision{3}});
}

inline World::Surface quad(std::vector<World::Vec3> vertices, World::Vec3 normal) {
    return geometry_fixtures::surfaceOf(std::move(vertices), normal);
}

// The floor y = 0, facing up.
inline World::Surface floorSurface() {
    return quad({{-2000, 0, -2000}, {-2000, 0, 2000}, {2000, 0, 2000}, {2000, 0, -2000}},
                {0, 1, 0});
}

// A wall x = x0, facing -x (towards the explosion point at x = 0 when x0 > 0)
// or +x; wound counter-clockwise seen from the side it faces.
inline World::Surface wallAt(double x0, bool facingMinusX) {
    if (facingMinusX) {
        return quad({{x0, -100, 2000}, {x0, 400, 2000}, {x0, 400, -2000}, {x0, -100, -2000}},
                    {-1, 0, 0});
    }
    return quad({{x0, -100, -2000}, {x0, 400, -2000}, {x0, 400, 2000}, {x0, -100, 2000}},
                {1, 0, 0});
}

inline World::Geometry worldOf(std::vector<World::Surface> surfaces) {
    return World::geometryOfSurfaces(std::move(surfaces));
}

}  // namespace QzGameMachine::RocketFixtures
