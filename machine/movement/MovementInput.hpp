// One tick's movement input, built from what the machine state says about
// the mover (rules, world, game time, the other bodies) and what the tick
// says (view, buttons, tick length), and the movement state a body starts
// the tick from.
#pragma once

#include <cstdint>
#include <vector>

#include "machine/model/Float64Vec3.hpp"
#include "machine/movement/Movement.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/Identity.hpp"
#include "machine/types/Rules.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine {

// The state-dependent part of a movement input: the first five fields of
// Movement::MoveInput.
struct MovementInputContext {
    MovementConstants constants;
    Movement::GeometryKey geometryKey{};
    int64_t radius = 0;
    std::vector<QzGamelogicModel::Geometry::Float64::Vec3> peers;
    uint64_t now = 0;  // game time, ms

    // Buttons: bit 0 forward, 1 back, 2 left, 3 right, 4 jump; bits 5 to 7
    // are ignored. Angles are reduced to 16 bits first. Total.
    static Movement::MoveInput toMoveInput(const MovementInputContext& context, int64_t yaw,
                                           int64_t pitch, uint8_t buttons, uint8_t dtMs);

    friend bool operator==(const MovementInputContext&, const MovementInputContext&) = default;
};

// The movement input of a mover under these rules at game time `now` in the
// world named by `geometryKey`. Checks nothing; total.
Movement::MoveInput movementInput(const Rules& rules, GameTime now,
                                  const Movement::GeometryKey& geometryKey,
                                  std::vector<QzGamelogicModel::Geometry::Float64::Vec3> peers,
                                  const View& view, uint8_t buttons, uint8_t dtMs);

// The same, with the geometry key taken from the installed world.
Movement::MoveInput movementInput(const Rules& rules, GameTime now, const InstalledWorld& world,
                                  std::vector<QzGamelogicModel::Geometry::Float64::Vec3> peers,
                                  const View& view, uint8_t buttons, uint8_t dtMs);

// The same for a mover in `core`: its rules and current game time, with the
// geometry key of `world`, the core's installed world.
Movement::MoveInput movementInput(const Core& core, const InstalledWorld& world,
                                  std::vector<QzGamelogicModel::Geometry::Float64::Vec3> peers,
                                  const View& view, uint8_t buttons, uint8_t dtMs);

// The step's state of a body: its exact movement and its next-jump time,
// unchanged. Total.
Movement::MoveState movementState(const CanonicalMovementState& movement, uint64_t nextJumpAt);

}  // namespace QzGameMachine
