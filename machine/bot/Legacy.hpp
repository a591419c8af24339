// The legacy brain, which aims at the nearest enemy with random noise, picks
// its weapon at random by distance and sight, wanders toward open space and
// jumps now and then; and the dummy brain, which only declares itself ready.
// All of the legacy brain's randomness is the generator in its state.
//
// The state's middle counter holds the shaft for that many further
// decisions; its last counts the decisions the current move still runs.
#pragma once

#include <cstdint>

#include "machine/bot/DecisionContext.hpp"
#include "machine/bot/ModernItems.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Bot.hpp"

namespace QzGameMachine {

struct LegacyDraw {
    uint64_t value = 0;  // 0..2^31 - 1
    LegacyBotStateV1 state;
};

// One step of the brain's generator; the low 31 bits of the output.
LegacyDraw draw(const LegacyBotStateV1& state);

struct LegacyDecision {
    LegacyBotStateV1 state;
    PlayerInput input;

    friend constexpr bool operator==(const LegacyDecision&, const LegacyDecision&) = default;
};

LegacyDecision decideLegacyV1(const LegacyBotStateV1& state, const PlayerInput& previous,
                              const DecisionContext& context);

// Stands still with the previous view: only ready pressed, issued now,
// sequence 0 and no rewind claim.
PlayerInput dummyInput(const PlayerInput& previous, GameTime now);

struct LegacyWeaponChoice {
    BotWeapon weapon;
    LegacyBotStateV1 state;
};

// The held shaft without a draw; in range a draw (shaft 2 in 5, rocket 2 in
// 5, rail 1 in 5); beyond it (or at a NaN distance) by what is in sight.
// At least one of the target and its lead point must be visible.
LegacyWeaponChoice selectWeapon(double distance, double shaftRange, LegacyBotStateV1 state,
                                bool targetVisible, bool leadVisible);

struct NoisyAim {
    QzGamelogicModel::Geometry::Float64::Vec3 offset;
    LegacyBotStateV1 state;
};

// The aim offset with a noise of up to inaccuracy world units added to each
// component; three draws, x first.
NoisyAim noisyAim(double inaccuracy, LegacyBotStateV1 state,
                  const QzGamelogicModel::Geometry::Float64::Vec3& offset);

// A quarter of the way toward the exact aim, the short way round, plus a
// sixteenth of the noisy aim's deviation from it; NaN gives 0.
View approachedNoisyView(const View& current, const View& exact, const View& noisy);

struct LegacyMovement {
    LegacyBotStateV1 state;
    PlayerInput input;
};

// A new move: a direction that favours open space as the input's view sees
// it, and its length.
LegacyMovement selectMovement(LegacyBotStateV1 state, PlayerInput input,
                              const DecisionContext& context);

}  // namespace QzGameMachine
