/*
 * Moves a sacrifice round forward by building a new state from the old one, so a refused step
 * leaves the caller's round untouched. A round is held either as an opening, which is just a soul,
 * or as an assigned round with points, assignment and owner; deliverFirst turns the first into the
 * second. Which step applies depends on the alternative the soul's variant holds. Passing time
 * enters through advanceTime, which picks the step for the soul it finds, while takes, drops,
 * deliveries and the start of an extraction are separate calls. Points grow only in
 * advanceSecured, and once they are decided activeRound stops the steps of an assigned round.
 */
#include "machine/objectives/SacrificeRuntime.hpp"

#include <utility>

namespace QzGameMachine {

namespace {

using Transition = SacrificeTransition;

SacrificeRoundChange changed(SacrificeRoundState state, Transition transition) {
    return SacrificeRoundChange{std::move(state), std::move(transition)};
}

SacrificeRoundState openingWith(SacrificeOpeningSoul soul) {
    return SacrificeRoundState{std::move(soul)};
}

// Swaps the soul alone: points, assignment and owner carry over from round. Steps that change one
// of those copy or build the round themselves.
SacrificeRoundState assignedWith(const SacrificeAssignedRound& round, SacrificeAssignedSoul soul) {
    SacrificeAssignedRound next = round;
    next.soul = std::move(soul);
    return SacrificeRoundState{std::move(next)};
}

bool roundActive(const SacrificeAssignedRound& round) {
    return !SacrificeRoundPoints::tryWinner(round.points).has_value();
}

// The assigned round while its points are still running; none otherwise.
const SacrificeAssignedRound* activeRound(const SacrificeRoundState& state) {
    // The pointer aims into state, so it is good only as long as the caller's state lives
    // unchanged.
    const auto* round = std::get_if<SacrificeAssignedRound>(&state.value);
    return round != nullptr && roundActive(*round) ? round : nullptr;
}

// Null means the round is assigned; the steps use this to choose between the two forms.
const SacrificeOpeningSoul* openingSoul(const SacrificeRoundState& state) {
    return std::get_if<SacrificeOpeningSoul>(&state.value);
}

// Taking a dropped soul: never at or after its return time, and not by its
// dropper while he is immune. Only the identity is compared, not the team.
bool takeable(const SacrificeDroppedSoul& soul, const SacrificeParticipant& participant,
              GameTime now) {
    // Meets the test in returnDropped exactly: at returnAt itself the soul can go back but no
    // longer be taken, so the two never both apply at one time.
    if (now >= soul.motion.returnAt) {
        return false;
    }
    // Dropped at 5000, immunity ends at 6000: the dropper is refused at 5999 and accepted at 6000,
    // while another actor may take the soul at 5000 already.
    return !(participant.actor == soul.dropper && now < soul.immunityEndsAt);
}

// The builtin reports whether the sum wrapped; a wrapped sum would look small and lose the
// progress made.
uint64_t saturatingAdd(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

}  // namespace

SacrificeRoundPoints award(const SacrificeRoundPoints& points, ObjectiveTeam team,
                           uint64_t amount) {
    const auto* running = std::get_if<SacrificeRoundPoints::Running>(&points.value);
    // Decided points come back as they are, so a late award can neither change the winner nor
    // raise the loser's count.
    if (running == nullptr) {
        return points;
    }
    const uint64_t own = team == ObjectiveTeam::cyan ? running->cyan : running->gold;
    const uint64_t others = team == ObjectiveTeam::cyan ? running->gold : running->cyan;
    // A sum past 2^64 - 1 is far beyond the target: it saturates and wins.
    const uint64_t total = saturatingAdd(own, amount);
    if (total >= sacrificeRoundTarget) {
        // Only the loser's count and the winner are kept. What the winner scored beyond the target
        // is dropped here, and score answers the target for him.
        return SacrificeRoundPoints{SacrificeRoundPoints::Decided{others, team}};
    }
    SacrificeRoundPoints::Running next = *running;
    (team == ObjectiveTeam::cyan ? next.cyan : next.gold) = total;
    return SacrificeRoundPoints{next};
}

uint64_t score(const SacrificeRoundPoints& points, ObjectiveTeam team) {
    if (const auto* decided = std::get_if<SacrificeRoundPoints::Decided>(&points.value)) {
        return decided->winner == team ? sacrificeRoundTarget : decided->loserPoints;
    }
    const auto& running = std::get<SacrificeRoundPoints::Running>(points.value);
    return team == ObjectiveTeam::cyan ? running.cyan : running.gold;
}

SacrificeClockAdvance advance(SacrificeScoringClock clock, uint64_t elapsedMs) {
    // 128 bits hold any sum of two 64-bit times; the quotient fits 64 bits again.
    const unsigned __int128 total = static_cast<unsigned __int128>(clock.accumulatedMs) + elapsedMs;
    // The remainder stays on the clock, so no time is lost between frames: a clock one millisecond
    // short of the period, advanced by 1, gives one point and a clock of 0.
    return SacrificeClockAdvance{
        static_cast<uint64_t>(total / sacrificePointPeriodMs),
        SacrificeScoringClock{static_cast<uint64_t>(total % sacrificePointPeriodMs)}};
}

std::optional<SacrificeDroppedSoul> tryCreateDroppedSoul(const SacrificeParticipant& participant,
                                                         const SacrificeDropPose& pose,
                                                         GameTime now) {
    // Both times count from the drop: at now 5000 the immunity ends at 6000 and the return is due
    // at 35000.
    const std::optional<GameTime> immunityEnd = GameTime::tryAdd(now, sacrificePickupImmunity);
    const std::optional<GameTime> returnAt = GameTime::tryAdd(now, sacrificeSoulReturnDelay);
    if (!immunityEnd.has_value() || !returnAt.has_value()) {
        return std::nullopt;
    }
    const SacrificeDroppedSoul soul{
        SacrificeSoulMotion{pose.position, pose.previousPosition, pose.velocity, *returnAt},
        participant.actor, *immunityEnd};
    // Checked before the soul can enter a round; a refusal here makes drop answer none, and the
    // carrier keeps the soul.
    if (!SacrificeDroppedSoul::wellFormed(soul)) {
        return std::nullopt;
    }
    return soul;
}

SacrificeDroppedSoul collapsePublication(const SacrificeDroppedSoul& soul) {
    SacrificeDroppedSoul next = soul;
    // Position, velocity and both times stay; only the trace of the last movement goes.
    next.motion.previousPosition = soul.motion.position;
    return next;
}

std::optional<SacrificeRoundChange> take(const SacrificeRoundState& state,
                                         const SacrificeParticipant& participant, GameTime now) {
    const Transition taken{Transition::Taken{participant.actor}};
    if (const SacrificeOpeningSoul* opening = openingSoul(state)) {
        // An available soul has no dropper and no return time, so now plays no part here.
        if (std::holds_alternative<SacrificeOpeningSoul::Available>(opening->value)) {
            return changed(openingWith({participant}), taken);
        }
        const auto* dropped = std::get_if<SacrificeDroppedSoul>(&opening->value);
        if (dropped != nullptr && takeable(*dropped, participant, now)) {
            return changed(openingWith({participant}), taken);
        }
        // Reached while the soul still waits for its release, is already carried, or is dropped
        // but not takeable.
        return std::nullopt;
    }
    const SacrificeAssignedRound* round = activeRound(state);
    if (round == nullptr) {
        return std::nullopt;
    }
    // In an assigned round only a dropped soul can be taken. A secured one has to be won through
    // an extraction.
    const auto* dropped = std::get_if<SacrificeDroppedSoul>(&round->soul.value);
    if (dropped == nullptr || !takeable(*dropped, participant, now)) {
        return std::nullopt;
    }
    // The owner stays the team that last secured the soul, even when an opponent now carries it;
    // returnDropped relies on that to find the home.
    return changed(assignedWith(*round, {participant}), taken);
}

std::optional<SacrificeRoundChange> deliverFirst(const SacrificeRoundState& state,
                                                 const SacrificeParticipant& participant,
                                                 SacrificeObelisk obelisk) {
    const SacrificeOpeningSoul* opening = openingSoul(state);
    if (opening == nullptr) {
        return std::nullopt;
    }
    const auto* carrier = std::get_if<SacrificeParticipant>(&opening->value);
    // The whole participant is compared here, where takeable looks at the actor alone.
    if (carrier == nullptr || !(*carrier == participant)) {
        return std::nullopt;
    }
    // If gold delivers at one obelisk, the assignment becomes the other one, since it names cyan's
    // home; home then gives gold the obelisk it delivered at. The delivering team is also the
    // first owner.
    const SacrificeAssignedRound round{SacrificeRoundPoints{SacrificeRoundPoints::Running{0, 0}},
                                       SacrificeAssignedSoul{SacrificeScoringClock{0}},
                                       forDelivery(participant.team, obelisk), participant.team};
    return changed(SacrificeRoundState{round},
                   Transition{Transition::Delivered{participant.actor, obelisk}});
}

std::optional<SacrificeRoundChange> deliverHome(const SacrificeRoundState& state,
                                                const SacrificeParticipant& participant,
                                                SacrificeObelisk obelisk) {
    const SacrificeAssignedRound* round = activeRound(state);
    if (round == nullptr) {
        return std::nullopt;
    }
    const auto* carrier = std::get_if<SacrificeParticipant>(&round->soul.value);
    // A delivery at the opponents' home is refused and the soul stays with its carrier.
    if (carrier == nullptr || !(*carrier == participant) ||
        obelisk != home(round->assignment, participant.team)) {
        return std::nullopt;
    }
    // Points and assignment survive the delivery. The owner may change, which is how a team that
    // took the soul away starts scoring, so assignedWith alone would not do.
    SacrificeAssignedRound next = *round;
    next.soul = SacrificeAssignedSoul{SacrificeScoringClock{0}};
    next.owner = participant.team;
    return changed(SacrificeRoundState{next},
                   Transition{Transition::Delivered{participant.actor, obelisk}});
}

std::optional<SacrificeRoundChange> drop(const SacrificeRoundState& state,
                                         const SacrificeParticipant& participant,
                                         const SacrificeDropPose& pose, GameTime now) {
    // Built before the carrier is checked, as both forms of the round need the same soul and
    // report.
    const std::optional<SacrificeDroppedSoul> soul = tryCreateDroppedSoul(participant, pose, now);
    if (!soul.has_value()) {
        return std::nullopt;
    }
    // The return time is read from the soul, so the report and the state cannot disagree.
    const Transition dropped{
        Transition::Dropped{participant.actor, GameTime{soul->motion.returnAt}}};
    if (const SacrificeOpeningSoul* opening = openingSoul(state)) {
        const auto* carrier = std::get_if<SacrificeParticipant>(&opening->value);
        if (carrier == nullptr || !(*carrier == participant)) {
            return std::nullopt;
        }
        return changed(openingWith({*soul}), dropped);
    }
    const SacrificeAssignedRound* round = activeRound(state);
    if (round == nullptr) {
        return std::nullopt;
    }
    const auto* carrier = std::get_if<SacrificeParticipant>(&round->soul.value);
    if (carrier == nullptr || !(*carrier == participant)) {
        return std::nullopt;
    }
    // The owner is kept, so a soul dropped by an opponent still goes back to the securing team if
    // nobody takes it.
    return changed(assignedWith(*round, {*soul}), dropped);
}

std::optional<SacrificeRoundChange> returnDropped(const SacrificeRoundState& state, GameTime now) {
    if (const SacrificeOpeningSoul* opening = openingSoul(state)) {
        const auto* dropped = std::get_if<SacrificeDroppedSoul>(&opening->value);
        if (dropped == nullptr || now < dropped->motion.returnAt) {
            return std::nullopt;
        }
        // Available rather than Waiting: the soul can be taken at once, without a second opening
        // delay.
        return changed(openingWith({SacrificeOpeningSoul::Available{}}),
                       Transition{Transition::Returned{{SacrificeReturnPlace::SoulSpawn{}}}});
    }
    const SacrificeAssignedRound* round = activeRound(state);
    if (round == nullptr) {
        return std::nullopt;
    }
    const auto* dropped = std::get_if<SacrificeDroppedSoul>(&round->soul.value);
    if (dropped == nullptr || now < dropped->motion.returnAt) {
        return std::nullopt;
    }
    // The clock restarts at 0, so the part of a point gathered before the soul was carried off is
    // lost; the points already scored stay.
    return changed(assignedWith(*round, {SacrificeScoringClock{0}}),
                   Transition{Transition::Returned{{SacrificeReturnPlace::Home{round->owner}}}});
}

std::optional<SacrificeRoundChange> beginExtraction(const SacrificeRoundState& state,
                                                    const SacrificeParticipant& participant) {
    const SacrificeAssignedRound* round = activeRound(state);
    if (round == nullptr) {
        return std::nullopt;
    }
    const auto* secured = std::get_if<SacrificeScoringClock>(&round->soul.value);
    // The owner's own team cannot extract, and an extraction already running is not started anew,
    // since the soul then no longer holds a scoring clock.
    if (secured == nullptr || participant.team != other(round->owner)) {
        return std::nullopt;
    }
    // The scoring clock is stored inside the extraction and stands still there: while it runs,
    // advanceTime calls advanceExtraction and the owner gains no points.
    return changed(assignedWith(*round, {SacrificeExtraction{participant, 0, *secured}}),
                   Transition{Transition::ExtractionStarted{participant.actor}});
}

std::optional<SacrificeRoundState> retargetExtraction(const SacrificeRoundState& state,
                                                      const SacrificeParticipant& participant) {
    const SacrificeAssignedRound* round = activeRound(state);
    if (round == nullptr) {
        return std::nullopt;
    }
    const auto* extraction = std::get_if<SacrificeExtraction>(&round->soul.value);
    // Answers none for the participant already extracting, so a caller can tell a real change of
    // hands from none. The result is a bare state, with no transition to report.
    if (extraction == nullptr || participant.team != other(round->owner) ||
        extraction->participant == participant) {
        return std::nullopt;
    }
    // The copy keeps the elapsed time and the saved clock, so a change of extractor does not
    // restart the extraction.
    SacrificeExtraction next = *extraction;
    next.participant = participant;
    return assignedWith(*round, {next});
}

std::optional<SacrificeRoundChange> cancelExtraction(const SacrificeRoundState& state) {
    const SacrificeAssignedRound* round = activeRound(state);
    if (round == nullptr) {
        return std::nullopt;
    }
    const auto* extraction = std::get_if<SacrificeExtraction>(&round->soul.value);
    if (extraction == nullptr) {
        return std::nullopt;
    }
    // The extraction's elapsed time is discarded; the next beginExtraction counts from 0 again.
    return changed(assignedWith(*round, {extraction->securedClock}),
                   Transition{Transition::ExtractionCancelled{}});
}

std::optional<SacrificeRoundChange> advanceSecured(const SacrificeRoundState& state,
                                                   uint64_t elapsedMs) {
    // Without this a frame in which no time passed would still report SecuredProgressed.
    if (elapsedMs == 0) {
        return std::nullopt;
    }
    const SacrificeAssignedRound* round = activeRound(state);
    if (round == nullptr) {
        return std::nullopt;
    }
    const auto* secured = std::get_if<SacrificeScoringClock>(&round->soul.value);
    if (secured == nullptr) {
        return std::nullopt;
    }
    const ObjectiveTeam team = round->owner;
    const SacrificeClockAdvance step = advance(*secured, elapsedMs);
    SacrificeAssignedRound next = *round;
    // With no whole point completed this adds 0 and the points stay as they were.
    next.points = award(round->points, team, step.wholePoints);
    // The gain is measured on the scores, not taken from wholePoints, because award caps the
    // winner: 2 short of the target, a step worth 5 points reports 2.
    const uint64_t before = score(round->points, team);
    const uint64_t after = score(next.points, team);
    const uint64_t gained = after > before ? after - before : 0;
    const bool won = SacrificeRoundPoints::tryWinner(next.points).has_value();
    // A won round keeps no leftover time, as there is no further point for it to count towards.
    const SacrificeScoringClock clock = won ? SacrificeScoringClock{0} : step.clock;
    next.soul = SacrificeAssignedSoul{clock};
    // One report per step: when points were gained, the leftover clock is found only in the new
    // state.
    if (gained != 0) {
        return changed(SacrificeRoundState{next}, Transition{Transition::Scored{gained, team}});
    }
    return changed(SacrificeRoundState{next},
                   Transition{Transition::SecuredProgressed{clock, team}});
}

std::optional<SacrificeRoundChange> advanceExtraction(const SacrificeRoundState& state,
                                                      const SacrificeParticipant& extractor,
                                                      uint64_t elapsedMs) {
    if (elapsedMs == 0) {
        return std::nullopt;
    }
    const SacrificeAssignedRound* round = activeRound(state);
    if (round == nullptr) {
        return std::nullopt;
    }
    const auto* extraction = std::get_if<SacrificeExtraction>(&round->soul.value);
    // The extractor need not be the participant stored in the extraction. Any opponent of the
    // owner continues the same elapsed time and is stored in his place.
    if (extraction == nullptr || extractor.team != other(round->owner)) {
        return std::nullopt;
    }
    // Saturating: past 2^64 - 1 the extraction is long complete.
    const uint64_t total = saturatingAdd(extraction->elapsedMs, elapsedMs);
    // The saved clock and any time past the duration end here. The owner does not change yet; that
    // waits until the extractor delivers at his own home.
    if (total >= sacrificeExtractionDurationMs) {
        return changed(assignedWith(*round, {extractor}),
                       Transition{Transition::Extracted{extractor.actor}});
    }
    // The saved clock is passed on each time, so that cancelExtraction can still restore it.
    return changed(
        assignedWith(*round, {SacrificeExtraction{extractor, total, extraction->securedClock}}),
        Transition{Transition::ExtractionProgressed{extractor.actor, total}});
}

std::optional<SacrificeRoundChange> advanceTime(const SacrificeRoundState& state, GameTime now,
                                                uint64_t elapsedMs) {
    if (const SacrificeOpeningSoul* opening = openingSoul(state)) {
        if (const auto* waiting = std::get_if<SacrificeOpeningSoul::Waiting>(&opening->value)) {
            // Release happens at releaseAt itself, not one step later. The soul only becomes
            // available in this call; taking it needs a call of its own.
            if (waiting->releaseAt > now) {
                return std::nullopt;
            }
            return changed(openingWith({SacrificeOpeningSoul::Available{}}),
                           Transition{Transition::Released{}});
        }
        if (std::holds_alternative<SacrificeDroppedSoul>(opening->value)) {
            return returnDropped(state, now);
        }
        return std::nullopt;  // available or carried
    }
    // Past the opening branch the round must be assigned, as std::get throws on another
    // alternative. A won round gets here too and is stopped by activeRound inside the steps called
    // below.
    const auto& round = std::get<SacrificeAssignedRound>(state.value);
    const auto& soul = round.soul.value;
    if (std::holds_alternative<SacrificeScoringClock>(soul)) {
        return advanceSecured(state, elapsedMs);
    }
    if (std::holds_alternative<SacrificeDroppedSoul>(soul)) {
        return returnDropped(state, now);
    }
    if (const auto* extraction = std::get_if<SacrificeExtraction>(&soul)) {
        // Time alone does not change hands: the stored participant goes on extracting.
        return advanceExtraction(state, extraction->participant, elapsedMs);
    }
    return std::nullopt;  // carried
}

SacrificeRoundState clearPublication(const SacrificeRoundState& state) {
    if (const SacrificeOpeningSoul* opening = openingSoul(state)) {
        if (const auto* dropped = std::get_if<SacrificeDroppedSoul>(&opening->value)) {
            return openingWith({collapsePublication(*dropped)});
        }
        return state;
    }
    // Read directly and not through activeRound, so a dropped soul is collapsed whether or not the
    // points are decided.
    const auto& round = std::get<SacrificeAssignedRound>(state.value);
    if (const auto* dropped = std::get_if<SacrificeDroppedSoul>(&round.soul.value)) {
        return assignedWith(round, {collapsePublication(*dropped)});
    }
    return state;
}

}  // namespace QzGameMachine
