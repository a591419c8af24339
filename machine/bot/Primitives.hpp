// The small pure functions every bot brain shares: radians to 16-bit angle
// units, wrapped angle differences, turning and drifting at a bounded rate,
// deadlines on the game clock, the modern motor's draw and the nearest enemy.
//
// Angles are 65536 units to the turn and are returned in -32768..32767; the
// wrap is always explicit. Aim offsets are not angles and never wrap.
#pragma once

#include <cstdint>
#include <optional>

#include "machine/bot/DecisionContext.hpp"
#include "machine/types/Body.hpp"
#include "machine/types/Bot.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// A move lasts botMoveBaseDecisions + (draw mod 30) decisions, a burst
// botBurstBaseDecisions + (draw mod 10).
inline constexpr int64_t botMoveBaseDecisions = 10;
inline constexpr int64_t botBurstBaseDecisions = 10;
// The shortest lead time of a target-leading computation, in seconds.
inline constexpr double botMinimumLeadTime = 0.00001;

// floor(radians * 65535.0 / 6.283185307179586), NaN as 0, saturated to the
// 64-bit range (so +inf gives -1 and -inf 0), then wrapped.
int64_t angle16(double radians);

// to - from, wrapped.
int64_t signedAngleDifference(int64_t from, int64_t to);

// Turns current toward target by at most stepLimit units, the short way
// round; the result is wrapped.
int64_t approachAngleBy(int64_t current, int64_t target, uint64_t stepLimit);
// Yaw and pitch turned separately with the same limit.
View approachViewBy(const View& current, const View& target, uint64_t stepLimit);
// Each component moved toward the goal by at most stepLimit, without wrap.
View approachOffsetBy(const View& current, const View& goal, uint64_t stepLimit);

// now + delayMs, or now itself when the sum would pass 2^64 - 1.
GameTime deadlineAfter(GameTime now, uint64_t delayMs);

// rate * elapsed, held at 2^64 - 1. Any limit of 65536 or more already turns
// an angle or an aim offset all the way, so holding changes no result.
uint64_t stepLimitFor(uint64_t ratePerMs, uint64_t elapsedMs);

struct MotorDraw {
    uint64_t value = 0;  // 0..2^31 - 1
    ModernBotMotorStateV1 motor;
};

// One step of the motor's generator; the low 31 bits of the output.
MotorDraw draw(const ModernBotMotorStateV1& motor);

// Whether the candidate is someone the deciding body fights: never itself,
// and not its own team in a team mode once it has a team.
bool isEnemy(const DecisionContext& context, const ActorCandidate& candidate);

// sqrt((dx*dx + dy*dy) + dz*dz), the distance every brain measures.
double distanceBetween(const QzGamelogicModel::Geometry::Float64::Vec3& from,
                       const QzGamelogicModel::Geometry::Float64::Vec3& to);

// The nearest enemy among the context's actors; of equal distances the
// earliest in slot order.
std::optional<ActorCandidate> tryNearestEnemy(const DecisionContext& context);

}  // namespace QzGameMachine
