/*
 * Supplies the arithmetic under the bot decisions: angle conversion and wrapping, bounded steps
 * toward a goal, deadlines, generator draws and enemy tests. Sums and differences of angles are
 * taken in 128 bits and then either wrapped, for views, or left unwrapped, for aim offsets. Limits
 * and deadlines that would overflow get a defined result instead of wrapping round.
 */
#include "machine/bot/Primitives.hpp"

#include <array>
#include <cmath>
#include <limits>

#include "machine/bot/BotInternal.hpp"

namespace QzGameMachine {

namespace BotDecision::Internal {

// The wide parameter lets callers add or subtract two 64-bit values first without overflow. 40000
// comes back as -25536.
int64_t wrapAngle(__int128 angle) {
    // The conversion to an unsigned type keeps the low 16 bits; reading them
    // back signed is the two's-complement angle.
    return static_cast<int16_t>(static_cast<uint16_t>(angle));
}

int64_t saturatedFloor(double x) {
    const double f = std::floor(x);
    if (std::isnan(f)) {
        return 0;
    }
    // 2^63 is the first double too large for int64_t, and converting it or anything beyond would
    // be undefined behaviour.
    if (f >= 0x1p63) {
        return std::numeric_limits<int64_t>::max();
    }
    if (f <= -0x1p63) {
        return std::numeric_limits<int64_t>::min();
    }
    return static_cast<int64_t>(f);
}

namespace {

struct CompassButtons {
    bool forward;
    bool back;
    bool left;
    bool right;
};

// The index is the direction number used throughout the bot code: engage pairs 0, 2, 4 and 6 with
// forward, right, back and left, and the slot orders for items list the same numbers.
constexpr std::array<CompassButtons, 8> compass = {{
    {true, false, false, false},  // 0 ahead
    {true, false, false, true},   // 1 ahead right
    {false, false, false, true},  // 2 right
    {false, true, false, true},   // 3 behind right
    {false, true, false, false},  // 4 behind
    {false, true, true, false},   // 5 behind left
    {false, false, true, false},  // 6 left
    {true, false, true, false},   // 7 ahead left
}};

}  // namespace

PlayerInput movementInput(PlayerInput input, uint64_t direction) {
    // A direction of 8 or more releases all four buttons instead of reading past the table.
    const CompassButtons buttons = direction < compass.size()
                                       ? compass[direction]
                                       : CompassButtons{false, false, false, false};
    input.forward = buttons.forward;
    input.back = buttons.back;
    input.left = buttons.left;
    input.right = buttons.right;
    return input;
}

}  // namespace BotDecision::Internal

using BotDecision::Internal::wrapAngle;

int64_t angle16(double radians) {
    // 65535, not 65536, over the double nearest to 2 pi.
    constexpr double unitsPerRadian = 65535.0 / 6.283185307179586;
    // With 65535 units, pi gives 32767.5 and floors to 32767; with 65536 it would reach 32768 and
    // wrap to -32768.
    return wrapAngle(BotDecision::Internal::saturatedFloor(radians * unitsPerRadian));
}

int64_t signedAngleDifference(int64_t from, int64_t to) {
    // The wrap picks the short way: from 32000 to -32000 is -64000, which becomes 1536. An exact
    // half turn comes out as -32768.
    return wrapAngle(static_cast<__int128>(to) - from);
}

namespace {

// The upper bound is tested first; with a limit that is never negative this
// is an ordinary clamp.
__int128 clampStep(__int128 d, uint64_t stepLimit) {
    // A limit can be as large as 2^64 - 1, and its negative fits only in the wider type.
    const __int128 m = stepLimit;
    if (d >= m) {
        d = m;
    }
    if (d < -m) {
        d = -m;
    }
    return d;
}

int64_t approachOffsetComponent(int64_t current, int64_t goal, uint64_t stepLimit) {
    const __int128 d = clampStep(static_cast<__int128>(goal) - current, stepLimit);
    // Lands between current and goal, so it fits.
    return static_cast<int64_t>(current + d);
}

}  // namespace

int64_t approachAngleBy(int64_t current, int64_t target, uint64_t stepLimit) {
    // From 32000 toward -32000 with a limit of 1000, the step is 1000 and the sum 33000 wraps to
    // -32536, passing the seam without turning back.
    const __int128 d = clampStep(signedAngleDifference(current, target), stepLimit);
    return wrapAngle(current + d);
}

View approachViewBy(const View& current, const View& target, uint64_t stepLimit) {
    return View{approachAngleBy(current.yaw, target.yaw, stepLimit),
                approachAngleBy(current.pitch, target.pitch, stepLimit)};
}

View approachOffsetBy(const View& current, const View& goal, uint64_t stepLimit) {
    return View{approachOffsetComponent(current.yaw, goal.yaw, stepLimit),
                approachOffsetComponent(current.pitch, goal.pitch, stepLimit)};
}

GameTime deadlineAfter(GameTime now, uint64_t delayMs) {
    // Falling back to now makes the deadline due at once rather than placing it in the past by
    // wrapping.
    return GameTime::tryAdd(now, delayMs).value_or(now);
}

uint64_t stepLimitFor(uint64_t ratePerMs, uint64_t elapsedMs) {
    uint64_t limit = 0;
    if (__builtin_mul_overflow(ratePerMs, elapsedMs, &limit)) {
        return std::numeric_limits<uint64_t>::max();
    }
    return limit;
}

MotorDraw draw(const ModernBotMotorStateV1& motor) {
    const GameplayRng::Draw next = GameplayRng::next(motor.rng);
    ModernBotMotorStateV1 advanced = motor;
    // The argument is left unchanged, so a caller that does not store the returned motor would
    // draw the same value again.
    advanced.rng = next.rng;
    return MotorDraw{next.output & 0x7FFFFFFFu, advanced};
}

bool isEnemy(const DecisionContext& context, const ActorCandidate& candidate) {
    // Compares the slot alone, so any candidate in the deciding bot's slot is excluded.
    if (candidate.actor.slot == context.slot) {
        return false;
    }
    // In a team mode a bot still unassigned treats everyone else as an enemy.
    const bool ownTeamFiltered = QzGamelogicModel::teamMode(context.mode) &&
                                 context.team != QzGamelogicModel::RespawnTeam::unassigned;
    return !(ownTeamFiltered && candidate.team == context.team);
}

double distanceBetween(const QzGamelogicModel::Geometry::Float64::Vec3& from,
                       const QzGamelogicModel::Geometry::Float64::Vec3& to) {
    const double dx = to.x - from.x;
    const double dy = to.y - from.y;
    const double dz = to.z - from.z;
    // The grouping fixes the order of the additions; another order could round differently and tip
    // a comparison against a range.
    return std::sqrt((dx * dx + dy * dy) + dz * dz);
}

std::optional<ActorCandidate> tryNearestEnemy(const DecisionContext& context) {
    // Accepts enemies out of sight too, unlike tryModernTarget, which filters by candidateVisible.
    return BotDecision::Internal::nearestEnemyWhere(context,
                                                    [](const ActorCandidate&) { return true; });
}

}  // namespace QzGameMachine
