/*
 * Decides one step of the legacy brain: aim and weapon first, then movement, then the jump. The
 * state is passed by value from helper to helper, and every draw advances the generator inside it,
 * so the returned state must replace the old one or the same numbers come again. Because the draws
 * share one sequence, adding, dropping or reordering one changes everything decided after it. The
 * dummy brain's input is built here too and draws nothing.
 */
#include "machine/bot/Legacy.hpp"

#include <cmath>
#include <optional>

#include "machine/base/Assert.hpp"
#include "machine/bot/BotInternal.hpp"
#include "machine/bot/Primitives.hpp"

namespace QzGameMachine {

using BotDecision::Internal::movementInput;
using BotDecision::Internal::saturatedFloor;
using BotDecision::Internal::wrapAngle;
using QzGamelogicModel::Geometry::Float64::Vec3;

namespace {

// A fresh hold is 10 plus a draw below this spread, so 10 to 19.
constexpr uint64_t shaftHoldSpread = 10;
using BotDecision::Internal::compassDirections;
using BotDecision::Internal::moveLengthSpread;
using BotDecision::Internal::randomJumpOdds;
constexpr double exactTurnShare = 0.25;
constexpr double noiseTurnShare = 0.0625;

// Advances the state by one draw and gives its value.
uint64_t take(LegacyBotStateV1& state) {
    const LegacyDraw d = draw(state);
    state = d.state;
    return d.value;
}

// Yaw 0 looks along negative z and grows toward positive x: the offset (0, 0, -100) gives atan2(0,
// 100) = 0, and (100, 0, 0) gives a quarter turn. Pitch is positive for a target below, since y is
// negated.
View viewAlong(const Vec3& o) {
    return View{angle16(std::atan2(o.x, -o.z)),
                angle16(std::atan2(-o.y, std::sqrt(o.z * o.z + o.x * o.x)))};
}

int64_t approachedNoisyComponent(int64_t current, int64_t exact, int64_t noisy) {
    const int64_t de = signedAngleDifference(current, exact);
    const int64_t dn = signedAngleDifference(exact, noisy);
    // With current 0, exact 1000 and noisy 1160 this is 0 + 250 + 10 = 260. Going by signed
    // differences lets the turn cross the wrap-around point the short way, and wrapAngle brings
    // the sum back into range.
    const double x =
        std::floor((static_cast<double>(current) + static_cast<double>(de) * exactTurnShare) +
                   static_cast<double>(dn) * noiseTurnShare);
    return wrapAngle(saturatedFloor(x));
}

PlayerInput issued(PlayerInput input, GameTime now) {
    input.gameTime = now.value;
    input.ready = true;
    return input;
}

}  // namespace

LegacyDraw draw(const LegacyBotStateV1& state) {
    const GameplayRng::Draw next = GameplayRng::next(state.rng);
    LegacyBotStateV1 advanced = state;
    advanced.rng = next.rng;
    // The mask caps the value at 2147483647, the divisor noisyAim uses to scale its noise.
    return LegacyDraw{next.output & 0x7FFFFFFFu, advanced};
}

LegacyWeaponChoice selectWeapon(double distance, double shaftRange, LegacyBotStateV1 state,
                                bool targetVisible, bool leadVisible) {
    // A running hold wins over distance and sight, so the shaft stays selected even when the enemy
    // has moved out of range.
    if (state.legacyCounter > 0) {
        return LegacyWeaponChoice{BotWeapon::shaft, state};
    }
    if (distance <= shaftRange) {
        // Remainders 0 and 1 give the shaft, 2 and 3 the rocket, 4 the rail.
        const uint64_t n = take(state) % 5;
        const BotWeapon w = n <= 1   ? BotWeapon::shaft
                            : n <= 3 ? BotWeapon::rocket
                                     : BotWeapon::rail;
        return LegacyWeaponChoice{w, state};
    }
    QZ_ASSERT(targetVisible || leadVisible);
    // Only the lead point is in sight here, and the rocket is the one weapon the caller aims at
    // it.
    if (!targetVisible) {
        return LegacyWeaponChoice{BotWeapon::rocket, state};
    }
    if (!leadVisible) {
        const BotWeapon w = take(state) % 2 == 0 ? BotWeapon::rocket : BotWeapon::rail;
        return LegacyWeaponChoice{w, state};
    }
    const BotWeapon w = take(state) % 3 == 0 ? BotWeapon::rail : BotWeapon::rocket;
    return LegacyWeaponChoice{w, state};
}

NoisyAim noisyAim(double inaccuracy, LegacyBotStateV1 state, const Vec3& offset) {
    const auto noise = [&state]() {
        // Maps a draw of 0 to -1.0 and the largest draw to 1.0. At an inaccuracy of 350.0 a noise
        // of 0.5 shifts a component by 175 units.
        return (2.0 * static_cast<double>(take(state))) / 2147483647.0 - 1.0;
    };
    // Separate statements fix the order of the draws; as operands of one expression they could be
    // evaluated in another order and give other results.
    const double e1 = noise();
    const double e2 = noise();
    const double e3 = noise();
    const Vec3 m{offset.x + e1 * inaccuracy, offset.y + e2 * inaccuracy,
                 offset.z + e3 * inaccuracy};
    return NoisyAim{m, state};
}

View approachedNoisyView(const View& current, const View& exact, const View& noisy) {
    return View{approachedNoisyComponent(current.yaw, exact.yaw, noisy.yaw),
                approachedNoisyComponent(current.pitch, exact.pitch, noisy.pitch)};
}

LegacyMovement selectMovement(LegacyBotStateV1 state, PlayerInput input,
                              const DecisionContext& context) {
    std::optional<uint64_t> bestDirection;
    double bestDistance = 0.0;
    for (uint64_t k = 0; k < compassDirections; ++k) {
        const std::optional<double> p = context.wallDistance(input.view, k);
        // A direction with no wall within reach is passed over, not treated as the most open one.
        // The negated comparison also rejects a NaN distance.
        if (!p || !(*p > bestDistance)) {
            continue;
        }
        // Only a direction that beats the best so far costs a draw, and one in three of those is
        // refused. With distances 100, 300 and 200, the third is drawn for only if the 300 was
        // refused.
        if (take(state) % 3 != 0) {
            bestDirection = k;
            bestDistance = *p;
        }
    }
    uint64_t direction = 0;
    if (!bestDirection) {
        // With no favourite the direction is fully random. With one, it is taken half the time,
        // and otherwise a second draw picks among all eight, the favourite included.
        direction = take(state) % compassDirections;
    } else if (take(state) % 2 == 0) {
        direction = *bestDirection;
    } else {
        direction = take(state) % compassDirections;
    }
    // Gives 10 to 39 further decisions before the next choice, as the caller counts down to 0
    // first.
    state.movesLeft = 10 + static_cast<int64_t>(take(state) % moveLengthSpread);
    return LegacyMovement{state, movementInput(input, direction)};
}

LegacyDecision decideLegacyV1(const LegacyBotStateV1& stateIn, const PlayerInput& previous,
                              const DecisionContext& context) {
    LegacyBotStateV1 state = stateIn;
    PlayerInput input;
    bool shot = false;
    if (const std::optional<ActorCandidate> c = tryNearestEnemy(context)) {
        const double d = distanceBetween(context.position, c->position);
        double t = d / context.rocketSpeed;
        // Keeps the lead time from shrinking to nothing at close range. Above that floor, 3000
        // units at a rocket speed of 15000 give 0.2 seconds, so an enemy moving at 500 is led by
        // 100 units.
        if (t < botMinimumLeadTime) {
            t = botMinimumLeadTime;
        }
        const Vec3 lead{t * c->velocity.x + c->position.x, t * c->velocity.y + c->position.y,
                        t * c->velocity.z + c->position.z};
        const bool targetVisible = context.canSee(c->position);
        const bool leadVisible = context.canSee(lead);
        if (targetVisible || leadVisible) {
            shot = true;
            const LegacyWeaponChoice choice =
                selectWeapon(d, context.shaftRange, state, targetVisible, leadVisible);
            state = choice.state;
            if (choice.weapon == BotWeapon::shaft) {
                // A counter above zero means the shaft was held, not drawn, so one decision is
                // used up. At zero it was just drawn and a new hold starts.
                if (state.legacyCounter > 0) {
                    state.legacyCounter -= 1;
                } else {
                    state.legacyCounter = 10 + static_cast<int64_t>(take(state) % shaftHoldSpread);
                }
            }
            const Vec3 aim = choice.weapon == BotWeapon::rocket ? lead : c->position;
            const Vec3 o{aim.x - context.position.x, aim.y - context.position.y,
                         aim.z - context.position.z};
            const View exact = viewAlong(o);
            // The noise goes on the offset in world units before it becomes angles, so the same
            // error turns the aim less the farther away the target is.
            const NoisyAim noisy = noisyAim(context.inaccuracy, state, o);
            state = noisy.state;
            const Vec3& m = noisy.offset;
            const View noisyView{angle16(std::atan2(m.x, -m.z)),
                                 angle16(std::atan2(-m.y, std::sqrt(m.x * m.x + m.z * m.z)))};
            input = issued(withWeapon(previous, choice.weapon), context.now);
            input.view = approachedNoisyView(previous.view, exact, noisyView);
        }
    }
    if (!shot) {
        // Losing sight ends the hold, so the next enemy seen gets a fresh weapon choice. The input
        // otherwise continues the previous one, which keeps the current move's directions pressed.
        state.legacyCounter = 0;
        input = issued(previous, context.now);
        input.fire1 = false;
        input.fire2 = false;
        input.fire3 = false;
    }
    if (state.movesLeft > 0) {
        state.movesLeft -= 1;
    } else {
        // Runs after aiming, so the open space is measured relative to the view this decision has
        // just set.
        const LegacyMovement movement = selectMovement(state, input, context);
        state = movement.state;
        input = movement.input;
    }
    // Drawn on every decision, with or without an enemy, and it overwrites whatever jump the
    // previous input carried.
    input.jump = take(state) % randomJumpOdds == 0;
    return LegacyDecision{state, input};
}

PlayerInput dummyInput(const PlayerInput& previous, GameTime now) {
    // Starts from a default input instead of the previous one, so buttons held before are not
    // carried over.
    PlayerInput input;
    input.view = previous.view;
    input.gameTime = now.value;
    input.ready = true;
    return input;
}

}  // namespace QzGameMachine
