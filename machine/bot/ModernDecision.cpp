/*
 * Turns a bot's stored state, its previous input and the current context into its next state and
 * input. The motor phases run first and lay down wander movement, a jump and a burst counter. A
 * visible enemy then gets a weapon, and the aim code says whether the bot may aim at it yet. With
 * an aim view, engage replaces movement, jump and view; without one, seekItem heads for an item
 * and holds fire. All motor draws share one generator, so their order and number shape later
 * decisions.
 */
#include "machine/bot/ModernDecision.hpp"

#include <cmath>
#include <cstdint>
#include <optional>

#include "machine/base/Assert.hpp"
#include "machine/bot/BotInternal.hpp"
#include "machine/bot/ModernItems.hpp"
#include "machine/bot/ModernSkill.hpp"
#include "machine/bot/ModernTarget.hpp"
#include "machine/bot/Primitives.hpp"

namespace QzGameMachine {

using BotDecision::Internal::movementInput;
using BotDecision::Internal::wrapAngle;

namespace {

// Added to the base of 10 as a remainder of 0..9, so a burst counter starts at 10..19.
constexpr uint64_t burstLengthSpread = 10;
constexpr uint64_t burstStartOdds = 5;  // a burst starts on 2 draws in 5
constexpr uint64_t wanderTakeOdds = 3;  // a wander candidate is taken on 2 draws in 3
using BotDecision::Internal::compassDirections;
using BotDecision::Internal::moveLengthSpread;
using BotDecision::Internal::randomJumpOdds;
constexpr double clearDistance = 1500.0;
constexpr double closeInBeyond = 8500.0;
constexpr double backOffWithin = 2500.0;
constexpr uint64_t timedJumpPeriodMs = 1600;
constexpr uint64_t timedJumpWindowMs = 20;

// The motor and the input while both are being decided.
struct Motion {
    ModernBotMotorStateV1 motor;
    PlayerInput input;

    // Stores the advanced generator back before returning, so an added, dropped or reordered call
    // changes the values that later calls get.
    uint64_t take() {
        const MotorDraw next = draw(motor);
        motor = next.motor;
        return next.value;
    }

    // A new wander move: its length, then its buttons.
    void move(uint64_t direction) {
        // The caller's direction argument is evaluated before this draw, so a random direction is
        // drawn first and the length second.
        const uint64_t v = take();
        motor.movesLeft = botMoveBaseDecisions + static_cast<int64_t>(v % moveLengthSpread);
        input = movementInput(input, direction);
    }
};

void burstPhase(Motion& m, const DecisionContext& context,
                const std::optional<ActorCandidate>& candidate) {
    if (!candidate) {
        // Losing the candidate ends a burst at once and spends no draw.
        m.motor.burstTicksLeft = 0;
        return;
    }
    const double d = distanceBetween(context.position, candidate->position);
    if (m.motor.burstTicksLeft > 0) {
        m.motor.burstTicksLeft -= 1;
    } else if (context.shaftRange >= d) {
        // Remainders 0 and 1 of 5 start a burst. Only then is a second draw spent, on the length.
        if (m.take() % burstStartOdds <= 1) {
            m.motor.burstTicksLeft =
                botBurstBaseDecisions + static_cast<int64_t>(m.take() % burstLengthSpread);
        }
    } else if (context.canSee(candidate->position)) {
        // The value is dropped, but the generator still advances; without this call the later
        // motor draws would shift.
        m.take();
    }
    // Three more values are consumed whenever there is a candidate, whichever branch ran above.
    for (int i = 0; i < 3; ++i) {
        m.take();
    }
}

// Wandering probes with the view of the previous input: the view of this
// decision is not known yet.
void movePhase(Motion& m, const DecisionContext& context, const View& previousView) {
    // While a move lasts, no draw is made and the buttons copied from the previous input stay as
    // they are.
    if (m.motor.movesLeft > 0) {
        m.motor.movesLeft -= 1;
        return;
    }
    std::optional<uint64_t> bestDirection;
    double bestClearance = 0.0;
    for (uint64_t direction = 0; direction < compassDirections; ++direction) {
        const std::optional<double> clearance = context.wallDistance(previousView, direction);
        // Only a direction clearer than the best so far costs a draw. With clearances 500, 900 and
        // 700, the third is drawn for only if the 900 was rejected.
        if (!clearance || *clearance <= bestClearance) {
            continue;
        }
        if (m.take() % wanderTakeOdds == 0) {
            continue;
        }
        bestDirection = direction;
        bestClearance = *clearance;
    }
    if (bestDirection) {
        // Half of the time the best direction wins; otherwise a fresh draw picks among all
        // directions and may land on the same one.
        if (m.take() % 2 == 0) {
            m.move(*bestDirection);
        } else {
            m.move(m.take() % compassDirections);
        }
    } else {
        m.move(m.take() % compassDirections);
    }
}

// Used on wrapped differences, which lie in -32768..32767, so the negation cannot overflow.
int64_t magnitude(int64_t angle) {
    return angle < 0 ? -angle : angle;
}

PlayerInput withoutFire(PlayerInput input) {
    input.fire1 = false;
    input.fire2 = false;
    input.fire3 = false;
    return input;
}

// The bot engages: turn toward the aim view plus the error, move by
// distance and clearance with the new view, and fire only when aligned.
PlayerInput engage(PlayerInput input, const PlayerInput& previous, const DecisionContext& context,
                   const ActorCandidate& candidate, const View& aimView, const View& aimError,
                   const ModernSkillConstants& skill, uint64_t elapsedMs) {
    // The sums are formed in 128 bits and then wrapped: yaw 32700 plus error 100 is 32800, which
    // becomes -32736.
    const View desired{wrapAngle(static_cast<__int128>(aimView.yaw) + aimError.yaw),
                       wrapAngle(static_cast<__int128>(aimView.pitch) + aimError.pitch)};
    // The turn starts from the previous view and is bounded by elapsed time: a standard bot after
    // 16 ms turns at most 32 * 16 = 512 units per component.
    const View view =
        approachViewBy(previous.view, desired, stepLimitFor(skill.turnPerMs, elapsedMs));
    // Alignment is measured after the turn and against the view with the error added, so a bot can
    // fire while still off the target by its aim error.
    const bool misaligned =
        magnitude(signedAngleDifference(view.yaw, desired.yaw)) > skill.fireTolerance ||
        magnitude(signedAngleDifference(view.pitch, desired.pitch)) > skill.fireTolerance;
    // A probe that meets nothing counts as clear here, while movePhase passes such a direction
    // over.
    const auto clear = [&context, &view](uint64_t direction) {
        const std::optional<double> wall = context.wallDistance(view, direction);
        return !wall || *wall > clearDistance;
    };
    const double d = distanceBetween(context.position, candidate.position);
    const uint64_t now = context.now.value;
    // Between 2500 and 8500 neither button is set, so the bot only strafes. Directions 0 and 4 are
    // ahead and behind in the compass table.
    input.forward = d > closeInBeyond && clear(0);
    input.back = d < backOffWithin && clear(4);
    // Parity of the slot plus the strafe period number; a wrap of the sum
    // keeps its parity.
    const uint64_t side = context.slot + now / skill.strafeSidePeriodMs;
    // The other side is tried only when the preferred one is blocked, so left and right are never
    // both pressed.
    if (side % 2 == 0) {
        input.right = clear(2);
        input.left = !input.right && clear(6);
    } else {
        input.left = clear(6);
        input.right = !input.left && clear(2);
    }
    // Replaces the jump drawn by the motor, so a skill without timed jumps does not jump while
    // engaging.
    input.jump = skill.timedJump && now % timedJumpPeriodMs < timedJumpWindowMs;
    if (misaligned) {
        input = withoutFire(input);
    }
    input.view = view;
    return input;
}

// No aim view: walk toward the item the bot needs most, if any.
PlayerInput seekItem(PlayerInput input, const PlayerInput& previous, const DecisionContext& context,
                     const ModernSkillConstants& skill, uint64_t elapsedMs) {
    // With no needed item, the wander movement and the previous view remain in the input.
    const std::optional<ItemCandidate> item = tryDesiredItem(context);
    if (item) {
        const double dx = item->position.x - context.position.x;
        const double dy = item->position.y - context.position.y;
        const double dz = item->position.z - context.position.z;
        const View itemView{angle16(std::atan2(dx, -dz)),
                            angle16(std::atan2(-dy, std::sqrt(dz * dz + dx * dx)))};
        const View view =
            approachViewBy(previous.view, itemView, stepLimitFor(skill.turnPerMs, elapsedMs));
        input.view = view;
        // The direction is probed with the view just turned, because the buttons act together with
        // that view.
        input = movementInput(input, itemMovementDirection(context, view));
    }
    // Clears the weapon button chosen earlier, which also keeps the bot from firing during its
    // reaction delay.
    return withoutFire(input);
}

}  // namespace

ModernDecision decideModernV1(const ModernBotStateV1& stateIn, const PlayerInput& previous,
                              const DecisionContext& context) {
    const GameTime now = context.now;
    const ModernSkillConstants& skill = modernSkillConstants(stateIn.skill);

    // A clock that went back forgets the target and counts no elapsed time.
    ModernBotStateV1 state = stateIn;
    std::optional<ActorId> stored = state.target;
    GameTime base = state.lastDecisionAt;
    // Without this branch the unsigned subtraction below would wrap to a huge elapsed time and
    // lift the turn limit. With base set to now, the elapsed time is 0 and the view stays put.
    if (now < state.lastDecisionAt) {
        state = forgetTarget(state);
        stored = std::nullopt;
        base = now;
    }
    const uint64_t elapsedMs = now.value - base.value;

    const std::optional<ActorCandidate> candidate = tryModernTarget(stored, context);

    // Starting from the previous input carries over each field that no later step sets.
    Motion m{state.motor, previous};
    m.input.gameTime = now.value;
    m.input.ready = true;
    burstPhase(m, context, candidate);
    movePhase(m, context, previous.view);
    m.input.jump = m.take() % randomJumpOdds == 0;

    PlayerInput input = m.input;
    if (candidate) {
        // The weapon must be set before candidateAim, which reads fire2 to decide whether to lead
        // the target.
        input = withWeapon(input, intelligentWeapon(context, *candidate));
    } else {
        input = withoutFire(input);
    }

    state.motor = m.motor;
    state.lastDecisionAt = now;

    std::optional<AimedCandidate> aimed;
    if (candidate && (input.fire1 || input.fire2 || input.fire3)) {
        aimed = candidateAim(input, context, *candidate);
    }
    AimAcquisition acquisition = acquireAim(state, now, aimed);
    state = acquisition.state;

    // forgetTarget leaves nextErrorAt at 0, so the first aimed decision draws a goal at once; a
    // standard bot then keeps it for 600 ms.
    if (acquisition.aimView && state.nextErrorAt <= now) {
        state = sampleAimError(state, scaledInaccuracy(state.skill, context.inaccuracy));
        state.nextErrorAt = deadlineAfter(now, skill.errorGoalLifetimeMs);
    }
    // The error creeps toward its goal instead of jumping: a standard bot moves it by at most 4 *
    // 16 = 64 units in 16 ms.
    state.aimError = approachOffsetBy(state.aimError, state.aimErrorGoal,
                                      stepLimitFor(skill.errorDriftPerMs, elapsedMs));

    if (acquisition.aimView) {
        QZ_ASSERT(candidate);  // a view comes back only for an aimed candidate
        input = engage(input, previous, context, *candidate, *acquisition.aimView, state.aimError,
                       skill, elapsedMs);
    } else {
        input = seekItem(input, previous, context, skill, elapsedMs);
    }
    return ModernDecision{state, input};
}

}  // namespace QzGameMachine
