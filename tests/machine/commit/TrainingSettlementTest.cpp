/*
 * Follows a training goal as it is settled from the participant, the NPCs, the clock and the
 * challenge in a core. A large table drives the settlement directly and compares the goal, the
 * rest of the core and a second settlement. The victory condition of each kind is then tried by
 * itself, and the last two tests go through finishCommit to show that a commit settles the goal at
 * its own game time. Losing the participant fails an unsettled goal, even when its victory has
 * been reached.
 */
#include "machine/commit/TrainingSettlement.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <vector>

#include "machine/commit/Commit.hpp"
#include "machine/types/ObjectiveChecks.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace TrainingSettlementTest {
namespace {

using TestStates::editCore;

using namespace TestStates;
using Kind = TrainingGoalKind;
using Status = TrainingGoalStatus;

// Chosen against the start time of 1000 used for running goals: 5500 ms have then passed, which
// the duration rows hit exactly or miss by one.
constexpr uint64_t kNowMs = 6500;

// The ways the goal's participant can stand at settlement. All but alive fail an unsettled goal.
// With replaced, slot 0 is occupied again but under another epoch, so looking at the slot number
// alone would wrongly find the participant present.
enum class Participant : uint8_t { alive, dead, spectating, replaced, gone };

// A challenge of one track, zones 0 and 1, completed or not.
ChallengeRun challenge(bool completed) {
    ChallengeRun run;
    run.tracks = Shared<std::vector<ChallengeTrack>>({ChallengeTrack{0, 1}});
    // The track has two zones, so 2 goes with a completed run and 1 leaves a zone open. The finish
    // time is set only for the completed run, to keep the two in agreement.
    run.progress = Challenge{{completed ? 2u : 1u}, completed};
    if (completed) run.finishedAt = GameTime{2000};
    return run;
}

// The participant is slot 0, epoch 0; a replaced one left and slot 0 holds
// its successor of epoch 1.
Core goalCore(Participant who, uint64_t aliveNpcs, uint64_t deadNpcs, bool challengeDone,
              const TrainingGoalState& goal) {
    // Slot 3 always holds another living player. A goal that fails therefore fails because of its
    // own participant, and that player must not be taken for a substitute.
    StateBuilder builder;
    builder.gameTime(kNowMs).npcs(aliveNpcs, deadNpcs).human(3);
    switch (who) {
        case Participant::alive:
            builder.human(0);
            break;
        case Participant::dead:
            builder.human(0, SeatLife::dead);
            break;
        case Participant::spectating:
            builder.human(0, SeatLife::spectating);
            break;
        case Participant::replaced:
            builder.seat(0, Seat{.occupantEpoch = 1});
            break;
        // Nobody is seated, so slot 0 stays as the builder leaves it.
        case Participant::gone:
            break;
    }
    Core core = builder.core();
    core.challenge = challenge(challengeDone);
    core.trainingGoal = goal;
    return core;
}

// One case: the goal and its surroundings before settlement, then the status and times expected
// afterwards. The threshold is the number of NPC deaths a waiting goal needs before it starts.
struct Row {
    const char* name;
    Kind kind;
    Status status;
    uint64_t durationMs;
    uint8_t threshold;
    uint64_t aliveNpcs;
    uint64_t deadNpcs;
    bool challengeDone;
    Participant who;
    Status expected;
    std::optional<uint64_t> startMs;   // after settlement
    std::optional<uint64_t> settleMs;  // after settlement
};

// Goals of every kind and status, the participant alive or not, the victory
// reached or not. A running goal started at 1000; a settled one started at
// 1000 and was settled at 3000. Now is 6500.
const std::vector<Row>& rows() {
    using P = Participant;
    // Starting and winning can happen in one settlement: with threshold 0, no NPC alive and 2
    // dead, a waiting goal gets 6500 as both start and finish. With threshold 2 and one death it
    // keeps waiting, and a completed challenge does not help while the threshold is unmet. For
    // survival, 6500 - 1000 = 5500 meets a duration of 5500 but not 5501. A waiting goal that
    // fails gets a finish time and no start time.
    static const std::vector<Row> all = {
        // Waiting.
        {"eliminate waits for a second death", Kind::eliminateNpcs, Status::waiting, 0, 2, 1, 1,
         false, P::alive, Status::waiting, std::nullopt, std::nullopt},
        {"eliminate starts at its threshold", Kind::eliminateNpcs, Status::waiting, 0, 1, 1, 1,
         false, P::alive, Status::running, kNowMs, std::nullopt},
        {"eliminate won at its start", Kind::eliminateNpcs, Status::waiting, 0, 0, 0, 2, false,
         P::alive, Status::succeeded, kNowMs, kNowMs},
        {"eliminate won but the participant died", Kind::eliminateNpcs, Status::waiting, 0, 2, 0, 2,
         false, P::dead, Status::failed, std::nullopt, kNowMs},
        {"eliminate waiting, participant gone", Kind::eliminateNpcs, Status::waiting, 0, 2, 1, 1,
         false, P::gone, Status::failed, std::nullopt, kNowMs},
        {"survive starts with threshold 0", Kind::surviveDuration, Status::waiting, 5000, 0, 0, 0,
         false, P::alive, Status::running, kNowMs, std::nullopt},
        {"survive waiting, participant spectating", Kind::surviveDuration, Status::waiting, 5000, 0,
         0, 0, false, P::spectating, Status::failed, std::nullopt, kNowMs},
        {"zones complete at the start", Kind::orderedZones, Status::waiting, 0, 0, 0, 0, true,
         P::alive, Status::succeeded, kNowMs, kNowMs},
        {"zones complete but the threshold unmet", Kind::orderedZones, Status::waiting, 0, 1, 1, 0,
         true, P::alive, Status::waiting, std::nullopt, std::nullopt},
        {"zones waiting, participant replaced", Kind::orderedZones, Status::waiting, 0, 0, 0, 0,
         true, P::replaced, Status::failed, std::nullopt, kNowMs},
        // Running.
        {"eliminate running, one NPC alive", Kind::eliminateNpcs, Status::running, 0, 1, 1, 1,
         false, P::alive, Status::running, 1000, std::nullopt},
        {"eliminate running, all dead", Kind::eliminateNpcs, Status::running, 0, 1, 0, 2, false,
         P::alive, Status::succeeded, 1000, kNowMs},
        {"eliminate running, all dead and the participant too", Kind::eliminateNpcs,
         Status::running, 0, 1, 0, 2, false, P::dead, Status::failed, 1000, kNowMs},
        {"survive running, exactly the duration", Kind::surviveDuration, Status::running, 5500, 0,
         0, 0, false, P::alive, Status::succeeded, 1000, kNowMs},
        {"survive running, 1 ms short", Kind::surviveDuration, Status::running, 5501, 0, 0, 0,
         false, P::alive, Status::running, 1000, std::nullopt},
        {"survive running, survived but spectating", Kind::surviveDuration, Status::running, 5000,
         0, 0, 0, false, P::spectating, Status::failed, 1000, kNowMs},
        {"zones running, incomplete", Kind::orderedZones, Status::running, 0, 0, 0, 0, false,
         P::alive, Status::running, 1000, std::nullopt},
        {"zones running, complete", Kind::orderedZones, Status::running, 0, 0, 0, 0, true, P::alive,
         Status::succeeded, 1000, kNowMs},
        {"zones running, complete but replaced", Kind::orderedZones, Status::running, 0, 0, 0, 0,
         true, P::replaced, Status::failed, 1000, kNowMs},
        // Settled goals never change.
        {"succeeded, participant dead", Kind::eliminateNpcs, Status::succeeded, 0, 0, 1, 1, false,
         P::dead, Status::succeeded, 1000, 3000},
        {"failed, now won and alive", Kind::orderedZones, Status::failed, 0, 0, 0, 0, true,
         P::alive, Status::failed, 1000, 3000},
        {"survive succeeded, long after", Kind::surviveDuration, Status::succeeded, 100, 0, 0, 0,
         false, P::gone, Status::succeeded, 1000, 3000},
    };
    return all;
}

// Builds a goal whose times fit its status: waiting has none, running has a start, and a settled
// one has both. The finish of 3000 differs from now, so a settled goal that was settled again
// would be noticed.
TrainingGoalState goalOf(const Row& row) {
    TrainingGoalState goal;
    goal.actor = seatId(0);
    goal.kind = row.kind;
    goal.status = row.status;
    goal.durationMs = row.durationMs;
    goal.startAfterNpcDeaths = row.threshold;
    if (row.status != Status::waiting) goal.startedAt = GameTime{1000};
    if (row.status == Status::succeeded || row.status == Status::failed)
        goal.finishedAt = GameTime{3000};
    return goal;
}

TEST(TrainingSettlement, TransitionsOverKindStatusLifeAndVictory) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const Core before =
            goalCore(row.who, row.aliveNpcs, row.deadNpcs, row.challengeDone, goalOf(row));
        const Core after = settleTrainingGoal(before);

        // Starts from the goal as it was and replaces status and times, so the comparison also
        // requires actor, kind, duration and threshold to stay the same.
        TrainingGoalState expected = goalOf(row);
        expected.status = row.expected;
        expected.startedAt = row.startMs ? std::optional(GameTime{*row.startMs}) : std::nullopt;
        expected.finishedAt = row.settleMs ? std::optional(GameTime{*row.settleMs}) : std::nullopt;
        EXPECT_EQ(after.trainingGoal, expected);

        // Putting the old goal back must give the old core again. This covers all fields that take
        // part in the comparison without naming them.
        Core rest = after;
        rest.trainingGoal = before.trainingGoal;
        EXPECT_EQ(rest, before) << "only the goal changes";
        EXPECT_EQ(settleTrainingGoal(after), after) << "settling twice changes nothing more";
        EXPECT_TRUE(trainingGoalWellFormed(after));
    }
}

// Asks for the victory alone. Neither the goal's status nor its participant is set here, so those
// rules belong to the settlement and not to this function.
TEST(TrainingSettlement, VictoryByKind) {
    // Having no NPC alive is not enough, as an arena without NPCs would then win at once; there
    // must also be dead ones.
    TrainingGoalState eliminate;
    eliminate.kind = Kind::eliminateNpcs;
    EXPECT_FALSE(victoryReached(eliminate, StateBuilder().core())) << "no NPC";
    EXPECT_FALSE(victoryReached(eliminate, StateBuilder().npcs(1, 2).core()));
    EXPECT_TRUE(victoryReached(eliminate, StateBuilder().npcs(0, 3).core()));

    TrainingGoalState survive;
    survive.kind = Kind::surviveDuration;
    survive.durationMs = 5000;
    EXPECT_FALSE(victoryReached(survive, StateBuilder().gameTime(9000).core())) << "not started";
    survive.startedAt = GameTime{1000};
    // 5999 - 1000 = 4999 falls one short of 5000, while 6000 - 1000 reaches it exactly and counts
    // as won.
    EXPECT_FALSE(victoryReached(survive, StateBuilder().gameTime(5999).core()));
    EXPECT_TRUE(victoryReached(survive, StateBuilder().gameTime(6000).core()));
    survive.startedAt = GameTime{7000};  // a clock behind the start counts as 0 survived
    // A plain unsigned 6000 - 7000 would wrap to a huge number and count as survived, so the clock
    // being behind needs its own answer.
    EXPECT_FALSE(victoryReached(survive, StateBuilder().gameTime(6000).core()));

    TrainingGoalState zones;
    zones.kind = Kind::orderedZones;
    Core core = StateBuilder().core();
    EXPECT_FALSE(victoryReached(zones, core)) << "no challenge";
    core.challenge = challenge(false);
    EXPECT_FALSE(victoryReached(zones, core));
    core.challenge = challenge(true);
    EXPECT_TRUE(victoryReached(zones, core));
}

// The commit itself settles: a survive goal started at 1000 for 5000 ms
// succeeds at the first commit at or after 6000, at that commit's time.
TEST(TrainingSettlement, EveryCommitSettlesAtItsOwnGameTime) {
    TrainingGoalState goal;
    goal.actor = seatId(0);
    goal.kind = Kind::surviveDuration;
    goal.durationMs = 5000;
    goal.startedAt = GameTime{1000};
    goal.status = Status::running;
    // The goal is added after the core is built, so the well-formed check below makes sure the
    // starting point is valid before the commits begin.
    VersionedState state = StateBuilder().gameTime(5000).human(0).state(3);
    editCore(state, [&](Core& changed) { changed.trainingGoal = goal; });
    ASSERT_TRUE(VersionedState::wellFormed(state));

    // At 5999 the goal has run 4999 ms and goes on; at 6300 it has run 5300 ms and succeeds; at
    // 7000 it is already settled and keeps its finish time of 6300. No commit happens at 6000, so
    // the recorded time is that of the commit and not the moment the duration ran out.
    for (const uint64_t nowMs : {5999u, 6300u, 7000u}) {
        SCOPED_TRACE(nowMs);
        Core next = state.core;
        next.gameNow = GameTime{nowMs};
        const std::expected<Commit, Error> commit = finishCommit(state, next, {});
        ASSERT_TRUE(commit.has_value());
        EXPECT_TRUE(commit->effects.empty());
        // Each commit builds on the one before, so the goal settled at 6300 is what the commit at
        // 7000 receives.
        state = commit->state;
    }
    EXPECT_EQ(state.core.trainingGoal->status, Status::succeeded);
    EXPECT_EQ(state.core.trainingGoal->finishedAt, GameTime{6300});
    EXPECT_EQ(state.core.trainingGoal->startedAt, GameTime{1000});
}

// Killing or removing the participant of a waiting goal commits: the goal
// fails unstarted, and that state passes the invariant.
TEST(TrainingSettlement, CommitThatRemovesTheWaitingParticipantSucceeds) {
    TrainingGoalState goal;
    goal.actor = seatId(0);
    goal.kind = Kind::eliminateNpcs;
    // Both NPCs are alive, so the threshold of one death is unmet and the goal is still waiting
    // when its participant is lost.
    goal.startAfterNpcDeaths = 1;
    VersionedState state = StateBuilder().gameTime(800).human(0).npcs(2, 0).state();
    editCore(state, [&](Core& changed) { changed.trainingGoal = goal; });
    ASSERT_TRUE(VersionedState::wellFormed(state));

    // Two complete replacement cores at the same game time, one with the participant dead and one
    // without a player in slot 0. They carry no goal yet; the loop adds the waiting one, as a
    // transaction that left it alone would.
    const Core killed = StateBuilder().gameTime(800).human(0, SeatLife::dead).npcs(2, 0).core();
    const Core removed = StateBuilder().gameTime(800).npcs(2, 0).core();
    for (const Core* change : {&killed, &removed}) {
        Core next = *change;
        next.trainingGoal = goal;
        const std::expected<Commit, Error> commit = finishCommit(state, next, {});
        ASSERT_TRUE(commit.has_value());
        // Both changes are committed on the same untouched state of revision 0, so each gives
        // revision 1.
        EXPECT_EQ(commit->state.revision, Revision{1});
        // The start time stays empty, because the goal never ran, while the finish time is the
        // game time of the commit.
        TrainingGoalState failed = goal;
        failed.status = Status::failed;
        failed.finishedAt = GameTime{800};
        EXPECT_EQ(commit->state.core.trainingGoal, failed);
    }
}

}  // namespace
}  // namespace TrainingSettlementTest
}  // namespace QzGameMachine
