// Helpers the bot brains share and nothing outside them uses.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/bot/DecisionContext.hpp"
#include "machine/bot/Primitives.hpp"
#include "machine/types/Body.hpp"

namespace QzGameMachine::BotDecision::Internal {

// The random walk both brains share: a move lasts up to 30 decisions, a
// random jump comes on 1 draw in 40, and there are eight compass directions.
inline constexpr uint64_t moveLengthSpread = 30;
inline constexpr uint64_t randomJumpOdds = 40;
inline constexpr uint64_t compassDirections = 8;

// Reduces an exact integer angle into -32768..32767 (two's complement of its
// low 16 bits).
int64_t wrapAngle(__int128 angle);

// floor(x) as a 64-bit integer: NaN gives 0, and values beyond the range
// (infinities included) are held at its ends.
int64_t saturatedFloor(double x);

// The input with forward, back, left and right set as the compass direction
// prescribes (0 ahead, turning right, 7 ahead left); 8 and above release all
// four. Every other field is kept.
PlayerInput movementInput(PlayerInput input, uint64_t direction);

// The nearest enemy among the actors that keep(candidate) accepts; of equal
// distances the earliest. keep is asked only about enemies.
template <typename Keep>
std::optional<ActorCandidate> nearestEnemyWhere(const DecisionContext& context, Keep keep) {
    std::optional<ActorCandidate> nearest;
    double nearestDistance = 0.0;
    for (const ActorCandidate& candidate : context.actors) {
        if (!isEnemy(context, candidate) || !keep(candidate)) {
            continue;
        }
        const double d = distanceBetween(context.position, candidate.position);
        if (!nearest || d < nearestDistance) {
            nearest = candidate;
            nearestDistance = d;
        }
    }
    return nearest;
}

}  // namespace QzGameMachine::BotDecision::Internal
