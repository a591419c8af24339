/*
 * Checks the operations that move a sacrifice round from one state to the next, each a function of
 * the state and its arguments that answers with a new state or with nothing where it does not
 * apply. Small builders make the states, and others bind an operation to its arguments, so a table
 * row reads as state, operation and expected answer and runCases can drive them alike. A soul
 * waits, becomes available, is carried, and is then dropped or delivered; once secured it scores
 * until it is extracted or a team reaches 100 points. Further tests cover won rounds, the
 * arithmetic helpers and random sequences.
 */
#include "machine/objectives/SacrificeRuntime.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

namespace QzGameMachine {
namespace SacrificeRuntimeTest {
namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;
using T = SacrificeTransition;
using Points = SacrificeRoundPoints;

constexpr uint64_t maxTime = UINT64_MAX;

// Takes raw binary32 bit patterns and not numbers, so that a value such as negative zero can be
// written exactly.
Vec3F32 vec(uint32_t x, uint32_t y, uint32_t z) {
    return Vec3F32{{x}, {y}, {z}};
}

// Slots and epochs differ among these four, so an answer that recorded the wrong player cannot
// equal the expected one.
const SacrificeParticipant cyanA{ActorId{1, OccupantEpoch{4}}, ObjectiveTeam::cyan};
const SacrificeParticipant cyanB{ActorId{3, OccupantEpoch{2}}, ObjectiveTeam::cyan};
const SacrificeParticipant goldA{ActorId{2, OccupantEpoch{9}}, ObjectiveTeam::gold};
const SacrificeParticipant goldB{ActorId{5, OccupantEpoch{1}}, ObjectiveTeam::gold};
// cyanA's identity under the other team: the immunity compares identities only.
const SacrificeParticipant cyanAAsGold{cyanA.actor, ObjectiveTeam::gold};
// A later occupant of cyanA's slot.
const SacrificeParticipant cyanASuccessor{ActorId{1, OccupantEpoch{5}}, ObjectiveTeam::cyan};

// The three vectors differ, so a drop that mixed them up would show. Negative zero is an
// acceptable coordinate: drops with this pose succeed.
const SacrificeDropPose pose{vec(0x41200000u, 0x41A00000u, 0x41F00000u),   // 10, 20, 30
                             vec(0x40A00000u, 0, 0x80000000u),             // 5, 0, -0
                             vec(0x3F800000u, 0xBF800000u, 0x40000000u)};  // 1, -1, 2

// The soul expected from a drop at dropAt with the shared pose. For 5000 the immunity ends at 6000
// and the return is due at 35000. The sums are plain additions, so dropAt has to leave room for
// the 30000.
SacrificeDroppedSoul droppedBy(const SacrificeParticipant& dropper, uint64_t dropAt) {
    return SacrificeDroppedSoul{
        SacrificeSoulMotion{pose.position, pose.previousPosition, pose.velocity, dropAt + 30000},
        dropper.actor, dropAt + 1000};
}

SacrificeRoundState waiting(uint64_t until) {
    return SacrificeRoundState{SacrificeOpeningSoul{SacrificeOpeningSoul::Waiting{until}}};
}
SacrificeRoundState available() {
    return SacrificeRoundState{SacrificeOpeningSoul{SacrificeOpeningSoul::Available{}}};
}
SacrificeRoundState openCarried(const SacrificeParticipant& carrier) {
    return SacrificeRoundState{SacrificeOpeningSoul{carrier}};
}
SacrificeRoundState openDropped(const SacrificeDroppedSoul& soul) {
    return SacrificeRoundState{SacrificeOpeningSoul{soul}};
}

Points running(uint64_t cyan, uint64_t gold) {
    return Points{Points::Running{cyan, gold}};
}
// Stores the loser's points and the winner's team. The winner's own score is not kept, as it is
// 100 by rule and score answers with that.
Points won(uint64_t loser, ObjectiveTeam winner) {
    return Points{Points::Decided{loser, winner}};
}

// Cyan's home is the first obelisk in these rounds unless said otherwise.
SacrificeRoundState assigned(SacrificeAssignedSoul soul, ObjectiveTeam owner,
                             Points points = running(3, 4),
                             SacrificeObelisk assignment = SacrificeObelisk::first) {
    // owner is the securing team, while assignment is cyan's home, with gold's at the other
    // obelisk. The two are independent, so a row can vary one and keep the other. The default
    // points 3 and 4 are unequal, which makes a swapped score visible.
    return SacrificeRoundState{SacrificeAssignedRound{points, soul, assignment, owner}};
}
SacrificeAssignedSoul secured(uint64_t clockMs) {
    return SacrificeAssignedSoul{SacrificeScoringClock{clockMs}};
}
// savedClockMs is what the scoring clock showed when the extraction began. It stands still during
// the extraction, comes back if that is cancelled and is lost if it completes.
SacrificeAssignedSoul extracting(const SacrificeParticipant& who, uint64_t elapsedMs,
                                 uint64_t savedClockMs) {
    return SacrificeAssignedSoul{
        SacrificeExtraction{who, elapsedMs, SacrificeScoringClock{savedClockMs}}};
}

// Every operation's answer as (state, optional transition); retargetExtraction
// reports no transition.
struct Outcome {
    SacrificeRoundState state;
    std::optional<SacrificeTransition> transition;
    // Compares state and transition in one step, so a right state with a wrong transition still
    // fails.
    friend bool operator==(const Outcome&, const Outcome&) = default;
};
using Operation = std::function<std::optional<Outcome>(const SacrificeRoundState&)>;

// Keeps a refusal apart from an answer: no change stays empty, so a test can tell "does not apply"
// from "applied".
std::optional<Outcome> asOutcome(const std::optional<SacrificeRoundChange>& change) {
    if (!change.has_value()) {
        return std::nullopt;
    }
    return Outcome{change->state, change->transition};
}

// These wrappers capture by copy because the closures are stored in tables and run later, when the
// parameters are gone. Capturing the reference p this way copies the participant itself.
Operation takeBy(const SacrificeParticipant& p, uint64_t now) {
    return [=](const SacrificeRoundState& s) { return asOutcome(take(s, p, GameTime{now})); };
}
// For a first delivery the obelisk decides the homes; for a home delivery it is checked against
// homes already assigned.
Operation deliverFirstBy(const SacrificeParticipant& p, SacrificeObelisk o) {
    return [=](const SacrificeRoundState& s) { return asOutcome(deliverFirst(s, p, o)); };
}
Operation deliverHomeBy(const SacrificeParticipant& p, SacrificeObelisk o) {
    return [=](const SacrificeRoundState& s) { return asOutcome(deliverHome(s, p, o)); };
}
// The default pose serves the cases about who drops and when. Those about unusable coordinates
// pass a changed one.
Operation dropBy(const SacrificeParticipant& p, uint64_t now, SacrificeDropPose at = pose) {
    return [=](const SacrificeRoundState& s) { return asOutcome(drop(s, p, at, GameTime{now})); };
}
Operation returnAt(uint64_t now) {
    return [=](const SacrificeRoundState& s) { return asOutcome(returnDropped(s, GameTime{now})); };
}
Operation beginBy(const SacrificeParticipant& p) {
    return [=](const SacrificeRoundState& s) { return asOutcome(beginExtraction(s, p)); };
}
Operation retargetTo(const SacrificeParticipant& p) {
    // retargetExtraction returns a bare state and no change record, so the refusal is handled here
    // and not through asOutcome.
    return [=](const SacrificeRoundState& s) -> std::optional<Outcome> {
        const std::optional<SacrificeRoundState> next = retargetExtraction(s, p);
        if (!next.has_value()) {
            return std::nullopt;
        }
        return Outcome{*next, std::nullopt};
    };
}
Operation cancel() {
    return [](const SacrificeRoundState& s) { return asOutcome(cancelExtraction(s)); };
}
// elapsedMs is a length of time to add, unlike the absolute game time that takeBy, dropBy and
// returnAt pass.
Operation securedFor(uint64_t elapsedMs) {
    return [=](const SacrificeRoundState& s) { return asOutcome(advanceSecured(s, elapsedMs)); };
}
// p is named by the caller and may be another opponent than the recorded extractor; the answer
// then records p.
Operation extractionBy(const SacrificeParticipant& p, uint64_t elapsedMs) {
    return
        [=](const SacrificeRoundState& s) { return asOutcome(advanceExtraction(s, p, elapsedMs)); };
}
// Passes both kinds of time, since which of the two counts depends on the state of the soul.
Operation timeTo(uint64_t now, uint64_t elapsedMs) {
    return [=](const SacrificeRoundState& s) {
        return asOutcome(advanceTime(s, GameTime{now}, elapsedMs));
    };
}

std::optional<Outcome> to(SacrificeRoundState state, SacrificeTransition transition) {
    return Outcome{std::move(state), std::move(transition)};
}
// For a retarget, whose success carries no transition.
std::optional<Outcome> toState(SacrificeRoundState state) {
    return Outcome{std::move(state), std::nullopt};
}
// The expected answer of an operation that does not apply.
const std::optional<Outcome> none = std::nullopt;

struct Case {
    std::string name;
    SacrificeRoundState state;
    Operation operation;
    std::optional<Outcome> expected;
};

// The starting state has to be well formed, since the expectations are stated for sound rounds; a
// failure there leaves the function and the remaining rows are not run. An answer is checked for
// soundness as well as equality, so an expected state that is itself malformed does not pass
// unnoticed.
void runCases(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SacrificeRoundState::wellFormed(c.state));
        const std::optional<Outcome> got = c.operation(c.state);
        EXPECT_EQ(got, c.expected);
        if (got.has_value()) {
            EXPECT_TRUE(SacrificeRoundState::wellFormed(got->state));
        }
    }
}

// The immunity ends at its limit: 5999 refuses the dropper and 6000 accepts him. It compares slot
// and epoch, so a change of team does not lift it, while epoch 5 in the same slot is another
// actor. At the return time the rule turns: 34999 still allows a take and 35000 does not, which
// leaves that millisecond to returnDropped. A waiting soul cannot be taken at 5000 although its
// wait ended at 3000, because it has to be released by advanceTime first.
TEST(SacrificeRound, TakeAndImmunity) {
    const SacrificeDroppedSoul soul = droppedBy(cyanA, 5000);  // immune to 6000, returns 35000
    const T taken{T::Taken{goldA.actor}};
    runCases({
        {"available soul, anyone", available(), takeBy(goldA, 0), to(openCarried(goldA), taken)},
        {"dropper at 999 ms", openDropped(soul), takeBy(cyanA, 5999), none},
        {"dropper at exactly 1000 ms", openDropped(soul), takeBy(cyanA, 6000),
         to(openCarried(cyanA), T{T::Taken{cyanA.actor}})},
        {"dropper under another team is still the dropper", openDropped(soul),
         takeBy(cyanAAsGold, 5999), none},
        {"the slot's next occupant is someone else", openDropped(soul),
         takeBy(cyanASuccessor, 5000),
         to(openCarried(cyanASuccessor), T{T::Taken{cyanASuccessor.actor}})},
        {"a teammate at once", openDropped(soul), takeBy(cyanB, 5000),
         to(openCarried(cyanB), T{T::Taken{cyanB.actor}})},
        {"an opponent at once", openDropped(soul), takeBy(goldA, 5000),
         to(openCarried(goldA), taken)},
        {"one ms before the return", openDropped(soul), takeBy(goldA, 34999),
         to(openCarried(goldA), taken)},
        {"at the return time", openDropped(soul), takeBy(goldA, 35000), none},
        {"assigned, dropped: points and homes stay",
         assigned({soul}, ObjectiveTeam::gold, running(7, 8), SacrificeObelisk::second),
         takeBy(goldA, 5000),
         to(assigned({goldA}, ObjectiveTeam::gold, running(7, 8), SacrificeObelisk::second),
            taken)},
        {"assigned, dropper immune", assigned({soul}, ObjectiveTeam::cyan), takeBy(cyanA, 5999),
         none},
        {"assigned, at the return time", assigned({soul}, ObjectiveTeam::cyan),
         takeBy(goldA, 35000), none},
        {"waiting", waiting(3000), takeBy(goldA, 5000), none},
        {"carried", openCarried(cyanA), takeBy(goldA, 0), none},
        {"assigned, carried", assigned({cyanA}, ObjectiveTeam::cyan), takeBy(goldA, 0), none},
        {"assigned, secured", assigned(secured(0), ObjectiveTeam::cyan), takeBy(goldA, 0), none},
        {"assigned, extracting", assigned(extracting(goldB, 0, 0), ObjectiveTeam::cyan),
         takeBy(goldA, 0), none},
    });
}

// A first delivery turns the opening into an assigned round with points 0 and 0, a clock at 0 and
// the obelisk as home of the carrier's team. The stored assignment is cyan's home, so gold at the
// first obelisk stores second. Later deliveries count at the carrier's own home, keep points and
// homes, and hand the securing role to his team. The carrier is matched with his team included, so
// cyanAAsGold is refused here, although the immunity rule treats him as the same actor.
TEST(SacrificeRound, Deliveries) {
    const T goldAtFirst{T::Delivered{goldA.actor, SacrificeObelisk::first}};
    const T goldAtSecond{T::Delivered{goldA.actor, SacrificeObelisk::second}};
    runCases({
        // Gold's home becomes the first obelisk, so cyan's is the second.
        {"first delivery of gold at the first obelisk", openCarried(goldA),
         deliverFirstBy(goldA, SacrificeObelisk::first),
         to(assigned(secured(0), ObjectiveTeam::gold, running(0, 0), SacrificeObelisk::second),
            goldAtFirst)},
        {"first delivery of gold at the second obelisk", openCarried(goldA),
         deliverFirstBy(goldA, SacrificeObelisk::second),
         to(assigned(secured(0), ObjectiveTeam::gold, running(0, 0), SacrificeObelisk::first),
            goldAtSecond)},
        {"first delivery of cyan at the second obelisk", openCarried(cyanA),
         deliverFirstBy(cyanA, SacrificeObelisk::second),
         to(assigned(secured(0), ObjectiveTeam::cyan, running(0, 0), SacrificeObelisk::second),
            T{T::Delivered{cyanA.actor, SacrificeObelisk::second}})},
        {"first delivery by someone else", openCarried(goldA),
         deliverFirstBy(goldB, SacrificeObelisk::first), none},
        {"first delivery by the carrier's identity under another team", openCarried(cyanA),
         deliverFirstBy(cyanAAsGold, SacrificeObelisk::first), none},
        {"first delivery without a carrier", available(),
         deliverFirstBy(goldA, SacrificeObelisk::first), none},
        {"first delivery in an assigned round", assigned({goldA}, ObjectiveTeam::cyan),
         deliverFirstBy(goldA, SacrificeObelisk::second), none},
        // Cyan's home is the first obelisk, gold's the second.
        {"home delivery restarts the clock for the carrier's team",
         assigned({goldA}, ObjectiveTeam::cyan, running(30, 40)),
         deliverHomeBy(goldA, SacrificeObelisk::second),
         to(assigned(secured(0), ObjectiveTeam::gold, running(30, 40)), goldAtSecond)},
        {"home delivery by the securing team's own player",
         assigned({cyanA}, ObjectiveTeam::cyan, running(30, 40)),
         deliverHomeBy(cyanA, SacrificeObelisk::first),
         to(assigned(secured(0), ObjectiveTeam::cyan, running(30, 40)),
            T{T::Delivered{cyanA.actor, SacrificeObelisk::first}})},
        {"at the other team's home", assigned({goldA}, ObjectiveTeam::cyan),
         deliverHomeBy(goldA, SacrificeObelisk::first), none},
        {"by someone else", assigned({goldA}, ObjectiveTeam::cyan),
         deliverHomeBy(goldB, SacrificeObelisk::second), none},
        {"in the opening", openCarried(goldA), deliverHomeBy(goldA, SacrificeObelisk::second),
         none},
        {"of a secured soul", assigned(secured(10), ObjectiveTeam::gold),
         deliverHomeBy(goldA, SacrificeObelisk::second), none},
    });
}

TEST(SacrificeRound, DropAndReturn) {
    const SacrificeDroppedSoul soul = droppedBy(cyanA, 5000);
    const T droppedAt5000{T::Dropped{cyanA.actor, GameTime{35000}}};
    // A quiet NaN, the smallest positive subnormal and positive infinity, placed in three
    // different vectors, so a check that left one vector out would let a row through.
    SacrificeDropPose nanVelocity = pose;
    nanVelocity.velocity.y = F32Bits{0x7FC00000u};
    SacrificeDropPose subnormalPrevious = pose;
    subnormalPrevious.previousPosition.z = F32Bits{0x00000001u};
    SacrificeDropPose infinitePosition = pose;
    infinitePosition.position.x = F32Bits{0x7F800000u};
    // Expected from a drop at maxTime - 30000: the return falls exactly on maxTime, and the
    // immunity ends at maxTime - 30000 + 1000 = maxTime - 29000.
    const SacrificeDroppedSoul lateSoul{
        SacrificeSoulMotion{pose.position, pose.previousPosition, pose.velocity, maxTime},
        cyanA.actor, maxTime - 29000};
    // A time that does not fit refuses the drop and leaves the soul with its carrier: one
    // millisecond after the latest fitting drop the return time overflows, and at maxTime - 999
    // the immunity end does too. A return is accepted from its due time onwards, so a late call
    // does not lose it. In the opening the soul becomes available at its spawn again. In an
    // assigned round it is secured at once for the team that last secured it, with the clock at 0
    // and the points unchanged.
    runCases({
        {"opening carrier", openCarried(cyanA), dropBy(cyanA, 5000),
         to(openDropped(soul), droppedAt5000)},
        {"assigned carrier: points and homes stay",
         assigned({cyanA}, ObjectiveTeam::gold, running(1, 2), SacrificeObelisk::second),
         dropBy(cyanA, 5000),
         to(assigned({soul}, ObjectiveTeam::gold, running(1, 2), SacrificeObelisk::second),
            droppedAt5000)},
        {"at game time 0", openCarried(cyanA), dropBy(cyanA, 0),
         to(openDropped(droppedBy(cyanA, 0)), T{T::Dropped{cyanA.actor, GameTime{30000}}})},
        {"latest time that fits", openCarried(cyanA), dropBy(cyanA, maxTime - 30000),
         to(openDropped(lateSoul), T{T::Dropped{cyanA.actor, GameTime{maxTime}}})},
        {"return time overflows", openCarried(cyanA), dropBy(cyanA, maxTime - 29999), none},
        {"immunity end overflows", openCarried(cyanA), dropBy(cyanA, maxTime - 999), none},
        {"NaN velocity", openCarried(cyanA), dropBy(cyanA, 5000, nanVelocity), none},
        {"subnormal previous position", openCarried(cyanA), dropBy(cyanA, 5000, subnormalPrevious),
         none},
        {"infinite position", assigned({cyanA}, ObjectiveTeam::cyan),
         dropBy(cyanA, 5000, infinitePosition), none},
        {"not the carrier", openCarried(cyanA), dropBy(cyanB, 5000), none},
        {"carrier's identity under another team", openCarried(cyanA), dropBy(cyanAAsGold, 5000),
         none},
        {"available soul", available(), dropBy(cyanA, 5000), none},
        {"dropped soul", openDropped(soul), dropBy(cyanA, 5000), none},
        {"secured soul", assigned(secured(5), ObjectiveTeam::cyan), dropBy(cyanA, 5000), none},

        {"opening return one ms early", openDropped(soul), returnAt(34999), none},
        {"opening return at the time", openDropped(soul), returnAt(35000),
         to(available(), T{T::Returned{{SacrificeReturnPlace::SoulSpawn{}}}})},
        {"opening return later", openDropped(soul), returnAt(90000),
         to(available(), T{T::Returned{{SacrificeReturnPlace::SoulSpawn{}}}})},
        {"assigned return goes home to the securing team",
         assigned({soul}, ObjectiveTeam::gold, running(9, 11), SacrificeObelisk::second),
         returnAt(35000),
         to(assigned(secured(0), ObjectiveTeam::gold, running(9, 11), SacrificeObelisk::second),
            T{T::Returned{{SacrificeReturnPlace::Home{ObjectiveTeam::gold}}}})},
        {"assigned return one ms early", assigned({soul}, ObjectiveTeam::gold), returnAt(34999),
         none},
        {"nothing dropped", openCarried(cyanA), returnAt(90000), none},
        {"secured", assigned(secured(0), ObjectiveTeam::gold), returnAt(90000), none},
    });
}

// An extraction takes 3000 ms. Completing it makes the extractor the carrier and drops the saved
// clock of 400, while cancelling at 2999 gives back the saved 737 with nothing added for the time
// between. In plain 64-bit addition 2999 + maxTime would wrap to 2998 and look unfinished, so that
// row guards the sum. An elapsed time of 0 is refused, even at 2999, and not reported as progress.
TEST(SacrificeRound, Extraction) {
    // Beginning, retargeting and advancing share one condition: the extractor must be an opponent
    // of the securing team. A different opponent may be given to advanceExtraction, and the time
    // runs on under his name, here 100 + 16 = 116. Retargeting to the present extractor is refused
    // because nothing would change.
    runCases({
        {"an opponent begins and the clock is saved", assigned(secured(400), ObjectiveTeam::cyan),
         beginBy(goldA),
         to(assigned(extracting(goldA, 0, 400), ObjectiveTeam::cyan),
            T{T::ExtractionStarted{goldA.actor}})},
        {"a teammate of the securing team cannot begin",
         assigned(secured(400), ObjectiveTeam::cyan), beginBy(cyanA), none},
        {"nothing to extract while carried", assigned({cyanA}, ObjectiveTeam::cyan), beginBy(goldA),
         none},
        {"no second begin", assigned(extracting(goldA, 0, 400), ObjectiveTeam::cyan),
         beginBy(goldB), none},
        {"another opponent retargets and keeps the elapsed time",
         assigned(extracting(goldB, 1200, 400), ObjectiveTeam::cyan), retargetTo(goldA),
         toState(assigned(extracting(goldA, 1200, 400), ObjectiveTeam::cyan))},
        {"the extractor himself does not retarget",
         assigned(extracting(goldB, 1200, 400), ObjectiveTeam::cyan), retargetTo(goldB), none},
        {"a teammate of the securing team does not retarget",
         assigned(extracting(goldB, 1200, 400), ObjectiveTeam::cyan), retargetTo(cyanA), none},
        {"no retarget of a secured soul", assigned(secured(400), ObjectiveTeam::cyan),
         retargetTo(goldA), none},
        {"cancel restores exactly the saved clock",
         assigned(extracting(goldB, 2999, 737), ObjectiveTeam::cyan), cancel(),
         to(assigned(secured(737), ObjectiveTeam::cyan), T{T::ExtractionCancelled{}})},
        {"nothing to cancel", assigned(secured(737), ObjectiveTeam::cyan), cancel(), none},
        {"nothing to cancel in the opening", openCarried(goldA), cancel(), none},

        {"completes at 2999 + 1 and loses the clock",
         assigned(extracting(goldA, 2999, 400), ObjectiveTeam::cyan, running(50, 60)),
         extractionBy(goldA, 1),
         to(assigned({goldA}, ObjectiveTeam::cyan, running(50, 60)), T{T::Extracted{goldA.actor}})},
        {"progress keeps the saved clock",
         assigned(extracting(goldA, 100, 400), ObjectiveTeam::cyan), extractionBy(goldA, 1100),
         to(assigned(extracting(goldA, 1200, 400), ObjectiveTeam::cyan),
            T{T::ExtractionProgressed{goldA.actor, 1200}})},
        {"the given extractor is recorded",
         assigned(extracting(goldA, 100, 400), ObjectiveTeam::cyan), extractionBy(goldB, 16),
         to(assigned(extracting(goldB, 116, 400), ObjectiveTeam::cyan),
            T{T::ExtractionProgressed{goldB.actor, 116}})},
        {"an elapsed time near 2^64 completes",
         assigned(extracting(goldA, 2999, 400), ObjectiveTeam::cyan), extractionBy(goldA, maxTime),
         to(assigned({goldA}, ObjectiveTeam::cyan), T{T::Extracted{goldA.actor}})},
        {"elapsed 0", assigned(extracting(goldA, 2999, 400), ObjectiveTeam::cyan),
         extractionBy(goldA, 0), none},
        {"an extractor of the securing team",
         assigned(extracting(goldA, 100, 400), ObjectiveTeam::cyan), extractionBy(cyanA, 10), none},
        {"no extraction", assigned(secured(400), ObjectiveTeam::cyan), extractionBy(goldA, 10),
         none},
    });
}

// The transition reports the points really gained, which the limit of 100 can make fewer than the
// full seconds: 5000 ms from 99 points gives 1 and not 5. A win also discards the rest of the
// clock: 300 + 750 = 1050 would leave 50, but the won round has its clock at 0. An elapsed time of
// 0 is refused even with the clock at 999.
TEST(SacrificeRound, SecuredScoring) {
    const ObjectiveTeam cyan = ObjectiveTeam::cyan;
    const ObjectiveTeam gold = ObjectiveTeam::gold;
    // Points go to the securing team, so from 3 and 4 a single point for gold gives 3 and 5, and
    // two for cyan give 5 and 4.
    runCases({
        {"999 + 1 ms scores one point", assigned(secured(999), gold, running(3, 4)), securedFor(1),
         to(assigned(secured(0), gold, running(3, 5)), T{T::Scored{1, gold}})},
        {"0 + 2500 ms scores two and keeps 500", assigned(secured(0), cyan, running(3, 4)),
         securedFor(2500), to(assigned(secured(500), cyan, running(5, 4)), T{T::Scored{2, cyan}})},
        {"below a point only the clock moves", assigned(secured(100), cyan, running(3, 4)),
         securedFor(899),
         to(assigned(secured(999), cyan, running(3, 4)),
            T{T::SecuredProgressed{SacrificeScoringClock{999}, cyan}})},
        {"99 + 5 points wins at 100", assigned(secured(0), gold, running(37, 99)), securedFor(5000),
         to(assigned(secured(0), gold, won(37, gold)), T{T::Scored{1, gold}})},
        {"a win keeps no clock", assigned(secured(300), cyan, running(99, 12)), securedFor(750),
         to(assigned(secured(0), cyan, won(12, cyan)), T{T::Scored{1, cyan}})},
        {"an elapsed time near 2^64 wins at the cap", assigned(secured(999), cyan, running(0, 5)),
         securedFor(maxTime),
         to(assigned(secured(0), cyan, won(5, cyan)), T{T::Scored{100, cyan}})},
        {"elapsed 0", assigned(secured(999), cyan), securedFor(0), none},
        {"not secured", assigned(extracting(goldA, 5, 999), cyan), securedFor(1000), none},
    });
}

// advanceTime chooses the operation from the state of the soul. Waiting and dropped souls look at
// the absolute time, so a return at 35000 happens even with elapsed 0. Secured and extracting ones
// look at the elapsed time and advance even with the clock at 0: 990 + 16 = 1006 scores one point
// and keeps 6, and 2990 + 16 = 3006 completes the extraction for goldB, who is taken from the
// state as no participant is passed. For available and carried souls no time runs, so the answer
// is none.
TEST(SacrificeRound, AdvanceTimeDispatch) {
    const SacrificeDroppedSoul soul = droppedBy(cyanA, 5000);
    runCases({
        {"wait not over", waiting(3000), timeTo(2999, 16), none},
        {"wait ends exactly now", waiting(3000), timeTo(3000, 16),
         to(available(), T{T::Released{}})},
        {"wait long over", waiting(3000), timeTo(9000, 16), to(available(), T{T::Released{}})},
        {"available", available(), timeTo(9000, 16), none},
        {"opening carried", openCarried(cyanA), timeTo(9000, 16), none},
        {"opening dropped returns", openDropped(soul), timeTo(35000, 16),
         to(available(), T{T::Returned{{SacrificeReturnPlace::SoulSpawn{}}}})},
        {"opening dropped not due", openDropped(soul), timeTo(34999, 16), none},
        {"assigned carried", assigned({cyanA}, ObjectiveTeam::cyan), timeTo(9000, 16), none},
        {"assigned dropped returns home", assigned({soul}, ObjectiveTeam::cyan), timeTo(35000, 0),
         to(assigned(secured(0), ObjectiveTeam::cyan),
            T{T::Returned{{SacrificeReturnPlace::Home{ObjectiveTeam::cyan}}}})},
        {"secured scores by the elapsed time", assigned(secured(990), ObjectiveTeam::cyan),
         timeTo(0, 16),
         to(assigned(secured(6), ObjectiveTeam::cyan, running(4, 4)),
            T{T::Scored{1, ObjectiveTeam::cyan}})},
        {"secured with elapsed 0", assigned(secured(990), ObjectiveTeam::cyan), timeTo(9000, 0),
         none},
        {"extracting advances the recorded extractor",
         assigned(extracting(goldB, 2990, 5), ObjectiveTeam::cyan), timeTo(0, 16),
         to(assigned({goldB}, ObjectiveTeam::cyan), T{T::Extracted{goldB.actor}})},
    });
}

TEST(SacrificeRound, WonRoundAnswersNoneToEveryOperation) {
    const SacrificeRoundState state =
        assigned(secured(0), ObjectiveTeam::gold, won(37, ObjectiveTeam::gold));
    // States no sound round reaches, to show that the won points alone block.
    SacrificeRoundState carried = state;
    std::get<SacrificeAssignedRound>(carried.value).soul = {goldA};
    SacrificeRoundState droppedSoul = state;
    std::get<SacrificeAssignedRound>(droppedSoul.value).soul = {droppedBy(goldA, 5000)};
    SacrificeRoundState extractingSoul = state;
    std::get<SacrificeAssignedRound>(extractingSoul.value).soul = extracting(cyanA, 100, 0);

    // The arguments are meant not to be the cause of the refusal. For instance, goldA delivers at
    // the second obelisk, which is gold's home here, cyanA is not the dropper of the soul he
    // takes, and 5000 ms would complete the extraction that stands at 100.
    const std::vector<std::pair<SacrificeRoundState, Operation>> operations = {
        {droppedSoul, takeBy(cyanA, 5000)},
        {carried, deliverFirstBy(goldA, SacrificeObelisk::first)},
        {carried, deliverHomeBy(goldA, SacrificeObelisk::second)},
        {carried, dropBy(goldA, 5000)},
        {droppedSoul, returnAt(90000)},
        {state, beginBy(cyanA)},
        {extractingSoul, retargetTo(cyanB)},
        {extractingSoul, cancel()},
        {state, securedFor(5000)},
        {extractingSoul, extractionBy(cyanA, 5000)},
        {state, timeTo(90000, 5000)},
        {droppedSoul, timeTo(90000, 5000)},
        {extractingSoul, timeTo(90000, 5000)},
    };
    // The operations are called directly because runCases insists on a well-formed starting state,
    // which the altered copies are not.
    for (size_t i = 0; i < operations.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(operations[i].second(operations[i].first), std::nullopt);
    }
    // clearPublication answers with a state and not an optional, so having no effect on a won
    // round means returning that same state.
    EXPECT_EQ(clearPublication(state), state);
}

TEST(SacrificeRound, ClearPublicationCollapsesOnlyADroppedSoul) {
    const SacrificeDroppedSoul soul = droppedBy(cyanA, 5000);
    // Guards the test itself: with equal positions collapsing would change nothing, and the checks
    // below would pass without proving anything.
    ASSERT_FALSE(soul.motion.position == soul.motion.previousPosition);
    SacrificeDroppedSoul collapsed = soul;
    // The previous position is moved up to the current one. Velocity, return time, dropper and
    // immunity end have to stay as they were.
    collapsed.motion.previousPosition = soul.motion.position;
    EXPECT_EQ(collapsePublication(soul), collapsed);
    EXPECT_EQ(clearPublication(openDropped(soul)), openDropped(collapsed));
    EXPECT_EQ(clearPublication(assigned({soul}, ObjectiveTeam::gold, running(1, 2))),
              assigned({collapsed}, ObjectiveTeam::gold, running(1, 2)));
    // States without a dropped soul, from both the opening and the assigned phase, plus a won
    // round. They have no previous position to collapse, so they must come back equal.
    const std::vector<SacrificeRoundState> others = {
        waiting(3000),
        available(),
        openCarried(cyanA),
        assigned({cyanA}, ObjectiveTeam::cyan),
        assigned(secured(5), ObjectiveTeam::cyan),
        assigned(extracting(goldA, 5, 6), ObjectiveTeam::cyan),
        assigned(secured(0), ObjectiveTeam::cyan, won(4, ObjectiveTeam::cyan)),
    };
    for (const SacrificeRoundState& state : others) {
        EXPECT_EQ(clearPublication(state), state);
    }
}

TEST(SacrificeRound, PointsClockAndHomes) {
    EXPECT_EQ(score(won(37, ObjectiveTeam::cyan), ObjectiveTeam::cyan), 100u);
    EXPECT_EQ(score(won(37, ObjectiveTeam::cyan), ObjectiveTeam::gold), 37u);
    EXPECT_EQ(score(running(12, 34), ObjectiveTeam::cyan), 12u);
    EXPECT_EQ(score(running(12, 34), ObjectiveTeam::gold), 34u);
    // 34 + 65 = 99 keeps the round running and 34 + 66 = 100 decides it. 12 + maxTime would wrap
    // to 11 in plain 64-bit addition, so the expected win shows that the sum is limited and not
    // wrapped. A decided round takes no further points, not even for the loser.
    EXPECT_EQ(award(running(12, 34), ObjectiveTeam::gold, 0), running(12, 34));
    EXPECT_EQ(award(running(12, 34), ObjectiveTeam::gold, 65), running(12, 99));
    EXPECT_EQ(award(running(12, 34), ObjectiveTeam::gold, 66), won(12, ObjectiveTeam::gold));
    EXPECT_EQ(award(running(12, 34), ObjectiveTeam::cyan, maxTime), won(34, ObjectiveTeam::cyan));
    EXPECT_EQ(award(won(5, ObjectiveTeam::gold), ObjectiveTeam::cyan, 500),
              won(5, ObjectiveTeam::gold));

    EXPECT_EQ(advance(SacrificeScoringClock{999}, 1), (SacrificeClockAdvance{1, {0}}));
    EXPECT_EQ(advance(SacrificeScoringClock{0}, 2500), (SacrificeClockAdvance{2, {500}}));
    // 999 + maxTime does not fit in 64 bits, so the expected value is built without that sum: 1 ms
    // of the elapsed time completes the first point, and the remaining maxTime - 1 is split by
    // 1000 into further points and the rest left on the clock.
    EXPECT_EQ(advance(SacrificeScoringClock{999}, maxTime),
              (SacrificeClockAdvance{(maxTime - 1) / 1000 + 1, {(maxTime - 1) % 1000}}));

    using O = SacrificeObelisk;
    // The assignment names cyan's home, so home returns it as it is for cyan and the opposite
    // obelisk for gold. forDelivery goes the other way, from a team and the obelisk it reached to
    // the assignment to store.
    EXPECT_EQ(home(O::first, ObjectiveTeam::cyan), O::first);
    EXPECT_EQ(home(O::first, ObjectiveTeam::gold), O::second);
    EXPECT_EQ(home(O::second, ObjectiveTeam::gold), O::first);
    EXPECT_EQ(forDelivery(ObjectiveTeam::cyan, O::second), O::second);
    EXPECT_EQ(forDelivery(ObjectiveTeam::gold, O::second), O::first);
    for (const O obelisk : {O::first, O::second}) {
        for (const ObjectiveTeam team : {ObjectiveTeam::cyan, ObjectiveTeam::gold}) {
            // The two functions undo each other in the four combinations: the team that delivers
            // first at an obelisk must afterwards find its home there.
            EXPECT_EQ(home(forDelivery(team, obelisk), team), obelisk);
        }
    }

    EXPECT_EQ(sacrificeThrowSpeed, F32Bits::fromInt(5000));
}

// Random operation sequences from a fresh round: every answer is a sound round,
// and a refused operation is the caller's to ignore.
TEST(SacrificeRound, RandomSequencesStayWellFormed) {
    // cyanAAsGold shares his actor with cyanA, so the sequences also meet one identity that turns
    // up under both teams.
    const std::vector<SacrificeParticipant> players = {cyanA, cyanB, goldA, goldB, cyanAAsGold};
    // The fixed seed gives the same sequences on each run, so a failure can be found again by its
    // run and step. Adding, removing or reordering draws changes what comes after them.
    std::mt19937_64 rng(0x5ac71f1ceULL);
    // Gives an index from 0 to n - 1; n must not be zero.
    const auto pick = [&rng](uint64_t n) { return static_cast<size_t>(rng() % n); };
    const std::vector<uint64_t> elapsedChoices = {0, 1, 16, 999, 1000, 2999, 40000, maxTime};
    uint64_t wonRounds = 0;
    for (int run = 0; run < 200; ++run) {
        SacrificeRoundState state = waiting(3000);
        uint64_t now = 0;
        for (int step = 0; step < 300; ++step) {
            // The index stays within 0 to 6, so maxTime is not drawn and the largest step is
            // 40000. Over 300 steps now reaches at most 12000000 ms, far from wrapping or from the
            // drop overflow.
            const uint64_t elapsed = elapsedChoices[pick(elapsedChoices.size() - 1)];
            now += elapsed;
            const SacrificeParticipant& p = players[pick(players.size())];
            const SacrificeObelisk obelisk =
                pick(2) == 0 ? SacrificeObelisk::first : SacrificeObelisk::second;
            std::optional<SacrificeRoundState> next;
            // A refusal leaves next empty, so the round stays as it was and the sequence goes on
            // with the following draw.
            const auto keep = [&next](const std::optional<SacrificeRoundChange>& change) {
                if (change.has_value()) {
                    next = change->state;
                }
            };
            // The draw runs from 0 to 10. Ten values have a case of their own and 10 falls to the
            // default, so time advances through advanceTime in about one step out of eleven.
            switch (pick(11)) {
                case 0:
                    keep(take(state, p, GameTime{now}));
                    break;
                case 1:
                    keep(deliverFirst(state, p, obelisk));
                    break;
                case 2:
                    keep(deliverHome(state, p, obelisk));
                    break;
                case 3:
                    keep(drop(state, p, pose, GameTime{now}));
                    break;
                case 4:
                    keep(returnDropped(state, GameTime{now}));
                    break;
                case 5:
                    keep(beginExtraction(state, p));
                    break;
                case 6:
                    // Retargeting returns an optional state and clearPublication a plain one, so
                    // both are assigned directly and do not go through keep.
                    next = retargetExtraction(state, p);
                    break;
                case 7:
                    keep(cancelExtraction(state));
                    break;
                case 8:
                    keep(advanceExtraction(state, p, elapsed));
                    break;
                case 9:
                    next = clearPublication(state);
                    break;
                default:
                    keep(advanceTime(state, GameTime{now}, elapsed));
                    break;
            }
            if (next.has_value()) {
                // Checked before the state is adopted, so the step reported is the one that first
                // broke the round and not a later one that inherited the damage.
                ASSERT_TRUE(SacrificeRoundState::wellFormed(*next)) << run << ":" << step;
                state = *next;
            }
        }
        // Looking once at the end of a run is enough, because a won round refuses the other
        // operations and clearPublication returns it unchanged.
        wonRounds += SacrificeRoundState::terminal(state) ? 1 : 0;
    }
    EXPECT_GT(wonRounds, 0u);  // the sequences reach the end of a round
}

}  // namespace
}  // namespace SacrificeRuntimeTest
}  // namespace QzGameMachine
