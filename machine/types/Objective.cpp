/*
 * Small pure operations on the flag, sacrifice and team score records: they read their arguments
 * and return a new value or a verdict, keeping no state. The soundness checks nest the way the
 * records do, from the round through the assigned round to a dropped soul, and stop at the first
 * failure. A round's winner is looked up along the same path, down to the points, and is empty
 * until the round is decided. None of this looks at players or at the current time.
 */
#include "machine/types/Objective.hpp"

#include <limits>

#include "machine/types/StableBits.hpp"

namespace QzGameMachine {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

std::optional<ObjectiveTeam> tryOfRespawnTeam(RespawnTeam team) {
    switch (team) {
        case RespawnTeam::cyan:
            return ObjectiveTeam::cyan;
        case RespawnTeam::gold:
            return ObjectiveTeam::gold;
        case RespawnTeam::unassigned:
            break;
    }
    // Reached for an unassigned player and also for a value outside the enumerators, so callers
    // must handle an empty result.
    return std::nullopt;
}

ObjectiveTeam other(ObjectiveTeam team) {
    return team == ObjectiveTeam::cyan ? ObjectiveTeam::gold : ObjectiveTeam::cyan;
}

SacrificeObelisk other(SacrificeObelisk obelisk) {
    return obelisk == SacrificeObelisk::first ? SacrificeObelisk::second : SacrificeObelisk::first;
}

namespace {

// At the largest int64_t the score stays where it is, because a plain signed addition would be
// undefined there; otherwise 1 becomes 2.
int64_t plusOneSaturated(int64_t score) {
    int64_t sum = 0;
    return __builtin_add_overflow(score, int64_t{1}, &sum) ? std::numeric_limits<int64_t>::max()
                                                           : sum;
}

bool liveSacrificeScore(int64_t score) {
    return score >= 0 && score <= 1;
}

bool stableMotion(const Vec3F32& position, const Vec3F32& previousPosition,
                  const Vec3F32& velocity) {
    return stableVec3F32(position) && stableVec3F32(previousPosition) && stableVec3F32(velocity);
}

}  // namespace

TeamScores TeamScores::awardSacrificeRound(const TeamScores& scores, ObjectiveTeam team) {
    TeamScores next = scores;
    if (team == ObjectiveTeam::cyan) {
        next.cyan = plusOneSaturated(scores.cyan);
    } else {
        next.gold = plusOneSaturated(scores.gold);
    }
    return next;
}

bool TeamScores::sacrificeLive(const TeamScores& scores) {
    return liveSacrificeScore(scores.cyan) && liveSacrificeScore(scores.gold);
}

// Exact equality matters: 2 to 1 gives cyan and 0 to 2 gives gold, while 2 to 2, 3 to 0 and 1 to 1
// give no winner.
std::optional<ObjectiveTeam> TeamScores::trySacrificeWinner(const TeamScores& scores) {
    if (scores.cyan == sacrificeMatchTarget && liveSacrificeScore(scores.gold)) {
        return ObjectiveTeam::cyan;
    }
    if (scores.gold == sacrificeMatchTarget && liveSacrificeScore(scores.cyan)) {
        return ObjectiveTeam::gold;
    }
    return std::nullopt;
}

bool CtfFlagEntity::numericallySupported(const CtfFlagEntity& flag) {
    const uint32_t radiusBits = flag.radius.bits;
    // Masking off the sign bit rejects both +0 and -0, and the separate sign test then rejects
    // negative radii.
    const bool positiveRadius = F32Bits::stable(flag.radius) && (radiusBits & 0x7FFFFFFFu) != 0 &&
                                (radiusBits & 0x80000000u) == 0;
    if (!positiveRadius) {
        return false;
    }
    if (const auto* dropped = std::get_if<CtfDroppedFlag>(&flag.state.value)) {
        return stableMotion(dropped->position, dropped->previousPosition, dropped->velocity) &&
               dropped->returnAt.value != 0;
    }
    return true;
}

bool CtfObjectiveState::structurallyWellFormed(const CtfObjectiveState& objective) {
    const CtfFlagEntity& a = objective.first;
    const CtfFlagEntity& b = objective.second;
    // The strict order of entity numbers leaves each pair one valid arrangement: indices 5 and 9
    // pass, while the same flags swapped fail.
    return CtfFlagEntity::numericallySupported(a) && CtfFlagEntity::numericallySupported(b) &&
           a.team != b.team && !(a.id == b.id) && a.id.index < b.id.index;
}

bool SacrificeDroppedSoul::wellFormed(const SacrificeDroppedSoul& soul) {
    const SacrificeSoulMotion& m = soul.motion;
    // The comparison is strict: immunity ending at 500 with a return at 1000 passes, but immunity
    // ending at 1000 fails.
    return stableMotion(m.position, m.previousPosition, m.velocity) && m.returnAt.value != 0 &&
           soul.immunityEndsAt.value != 0 && soul.immunityEndsAt < m.returnAt;
}

std::optional<ObjectiveTeam> SacrificeRoundPoints::tryWinner(const SacrificeRoundPoints& points) {
    if (const auto* decided = std::get_if<Decided>(&points.value)) {
        return decided->winner;
    }
    return std::nullopt;
}

bool SacrificeAssignedRound::wellFormed(const SacrificeAssignedRound& round) {
    const auto& soul = round.soul.value;
    if (const auto* extraction = std::get_if<SacrificeExtraction>(&soul)) {
        if (extraction->participant.team == round.owner) {
            return false;
        }
    }
    if (const auto* dropped = std::get_if<SacrificeDroppedSoul>(&soul)) {
        if (!SacrificeDroppedSoul::wellFormed(*dropped)) {
            return false;
        }
    }
    // A decided round must have its soul secured, its owner as winner and a clock at 0; a running
    // round's clock is not bounded here.
    if (const auto* decided = std::get_if<SacrificeRoundPoints::Decided>(&round.points.value)) {
        const auto* secured = std::get_if<SacrificeScoringClock>(&soul);
        return secured != nullptr && decided->winner == round.owner && secured->accumulatedMs == 0;
    }
    return true;
}

bool SacrificeRoundState::wellFormed(const SacrificeRoundState& state) {
    if (const auto* assigned = std::get_if<SacrificeAssignedRound>(&state.value)) {
        return SacrificeAssignedRound::wellFormed(*assigned);
    }
    const auto& opening = std::get<SacrificeOpeningSoul>(state.value);
    if (const auto* dropped = std::get_if<SacrificeDroppedSoul>(&opening.value)) {
        return SacrificeDroppedSoul::wellFormed(*dropped);
    }
    return true;
}

// An opening round holds no points and so has no winner, which also makes it non-terminal.
std::optional<ObjectiveTeam> SacrificeRoundState::tryWinner(const SacrificeRoundState& state) {
    if (const auto* assigned = std::get_if<SacrificeAssignedRound>(&state.value)) {
        return SacrificeRoundPoints::tryWinner(assigned->points);
    }
    return std::nullopt;
}

bool SacrificeRoundState::terminal(const SacrificeRoundState& state) {
    return tryWinner(state).has_value();
}

}  // namespace QzGameMachine
