/*
 * Decides which enemy a bot fights and when and where it may aim. tryModernTarget picks a
 * candidate, candidateAim turns it into a view, and acquireAim compares it with the target in the
 * state to run the reaction delay. The state passes through by value, so a caller must keep the
 * returned copy. A time of 0 in the state means nothing is pending, and forgetTarget, acquireAim
 * and the caller rely on that.
 */
#include "machine/bot/ModernTarget.hpp"

#include <cmath>
#include <utility>

#include "machine/bot/BotInternal.hpp"
#include "machine/bot/ModernSkill.hpp"
#include "machine/bot/Primitives.hpp"

namespace QzGameMachine {

using QzGamelogicModel::Geometry::Float64::Vec3;

namespace {

// distance / rocket speed, at least the minimum lead; a NaN quotient (a
// rocket speed of zero at distance zero) takes the minimum too.
double leadTime(const DecisionContext& context, const ActorCandidate& candidate) {
    const double t = distanceBetween(context.position, candidate.position) / context.rocketSpeed;
    return (t > botMinimumLeadTime) ? t : botMinimumLeadTime;
}

// Extrapolates in a straight line at the present velocity, with t in seconds.
Vec3 leadPoint(const ActorCandidate& candidate, double t) {
    return Vec3{candidate.position.x + candidate.velocity.x * t,
                candidate.position.y + candidate.velocity.y * t,
                candidate.position.z + candidate.velocity.z * t};
}

}  // namespace

bool candidateVisible(const DecisionContext& context, const ActorCandidate& candidate) {
    // The lead point is probed only when the present position is hidden, so an enemy about to
    // leave cover can already count as visible.
    if (context.canSee(candidate.position)) {
        return true;
    }
    return context.canSee(leadPoint(candidate, leadTime(context, candidate)));
}

std::optional<ActorCandidate> tryModernTarget(const std::optional<ActorId>& stored,
                                              const DecisionContext& context) {
    // Looking for the stored target first stops the bot from switching between enemies at similar
    // distances, which would restart the reaction delay each time.
    if (stored) {
        for (const ActorCandidate& candidate : context.actors) {
            if (candidate.actor == *stored && isEnemy(context, candidate) &&
                candidateVisible(context, candidate)) {
                return candidate;
            }
        }
    }
    return BotDecision::Internal::nearestEnemyWhere(
        context, [&context](const ActorCandidate& c) { return candidateVisible(context, c); });
}

AimedCandidate candidateAim(const PlayerInput& input, const DecisionContext& context,
                            const ActorCandidate& candidate) {
    double dx = candidate.position.x - context.position.x;
    double dy = candidate.position.y - context.position.y;
    double dz = candidate.position.z - context.position.z;
    // fire2 is the rocket button, so withWeapon must have run on this input.
    if (input.fire2) {
        const Vec3 lead = leadPoint(candidate, leadTime(context, candidate));
        dx = lead.x - context.position.x;
        dy = lead.y - context.position.y;
        dz = lead.z - context.position.z;
    }
    // Yaw 0 points along -z and grows toward +x: dx 100 with dz 0 is a quarter turn, 16383 after
    // rounding down.
    const int64_t yaw = angle16(std::atan2(dx, -dz));
    // A target at greater y gives a negative pitch.
    const int64_t pitch = angle16(std::atan2(-dy, std::sqrt(dz * dz + dx * dx)));
    return AimedCandidate{candidate.actor, View{yaw, pitch}};
}

double scaledInaccuracy(BotSkill skill, double inaccuracy) {
    switch (skill) {
        case BotSkill::novice:
            return inaccuracy * 1.7;
        case BotSkill::standard:
            return inaccuracy;
        case BotSkill::expert:
            return inaccuracy * 0.35;
    }
    QZ_UNREACHABLE();
}

ModernBotStateV1 sampleAimError(ModernBotStateV1 state, double amplitude) {
    int64_t a = BotDecision::Internal::saturatedFloor(amplitude);
    a = (a <= maxAimErrorAmplitude) ? a : maxAimErrorAmplitude;
    a = (a >= 0) ? a : 0;
    // The span covers both signs and zero: an amplitude of 340.5 gives a = 340 and span 681, so
    // remainders 0..680 become -340..340. With a = 0 the span is 1, which keeps the modulo valid.
    const uint64_t span = 2 * static_cast<uint64_t>(a) + 1;
    const GameplayRng::Draw first = GameplayRng::next(state.aimRng);
    const GameplayRng::Draw second = GameplayRng::next(first.rng);
    state.aimErrorGoal = View{static_cast<int64_t>(first.output % span) - a,
                              static_cast<int64_t>(second.output % span) - a};
    // The second draw continues from the first, so only its generator is kept.
    state.aimRng = second.rng;
    return state;
}

ModernBotStateV1 forgetTarget(ModernBotStateV1 state) {
    state.target = std::nullopt;
    state.aimError = View{};
    state.aimErrorGoal = View{};
    state.acquireAt = GameTime{0};
    state.nextErrorAt = GameTime{0};
    return state;
}

AimAcquisition acquireAim(ModernBotStateV1 state, GameTime now,
                          const std::optional<AimedCandidate>& aimed) {
    if (!aimed) {
        return AimAcquisition{forgetTarget(std::move(state)), std::nullopt};
    }
    if (state.target == aimed->actor) {
        // Zero means the delay has already been served, so the view is given without a wait.
        if (state.acquireAt == GameTime{0}) {
            return AimAcquisition{std::move(state), aimed->view};
        }
        if (now >= state.acquireAt) {
            // Clearing the deadline sends later decisions on this target through the branch above.
            state.acquireAt = GameTime{0};
            return AimAcquisition{std::move(state), aimed->view};
        }
        return AimAcquisition{std::move(state), std::nullopt};
    }
    // A change of target also drops the old aim error and its goal.
    ModernBotStateV1 fresh = forgetTarget(std::move(state));
    fresh.target = aimed->actor;
    // An expert that meets a target at 1000 may aim from 1070. Each skill's delay is above zero,
    // so the deadline cannot be mistaken for the 0 that means nothing pending.
    fresh.acquireAt = deadlineAfter(now, modernSkillConstants(fresh.skill).reactionDelayMs);
    return AimAcquisition{std::move(fresh), std::nullopt};
}

}  // namespace QzGameMachine
