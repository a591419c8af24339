/*
 * Checks the commands that configure a training goal, configure an ordered challenge and touch its
 * zones. States come from a builder, and goals or clock times are edited in by hand where no
 * command should run for them. A command returns an error or a commit; the accepted helper checks
 * the commit's version, revision and effects before handing on its state, which lets tests chain
 * commands. A zones goal needs a challenge first, so the tests configure the challenge before such
 * a goal.
 */
#include "machine/step/TrainingCommands.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace TrainingCommandsTest {
namespace {

using TestStates::editCore;

using namespace TestStates;
using Status = TrainingGoalStatus;

// Kinds are passed as raw numbers because the command takes a uint8_t; the tests compare them with
// the stored enum through a cast. 3 lies past them and serves as the unknown kind.
constexpr uint8_t kEliminate = 0;
constexpr uint8_t kSurvive = 1;
constexpr uint8_t kZones = 2;
// The longest survive duration accepted, 2^31 - 1 ms; one more is refused.
constexpr uint64_t kMaxSurviveMs = 2147483647;

// Slot 0 alive, slot 1 dead, slot 2 spectating, slot 3 alive with epoch 4;
// two NPCs, one dead; game time 1200.
StateBuilder trainingBuilder() {
    StateBuilder builder;
    builder.gameTime(1200).human(0).human(1, SeatLife::dead).human(2, SeatLife::spectating);
    // Epoch 4 tells the present occupant from an earlier one: seatId(3, 4) is accepted as an
    // actor, seatId(3, 3) is stale.
    builder.seat(3, Seat{.occupantEpoch = 4});
    builder.npcs(1, 1);
    return builder;
}

// Puts a goal straight into the core, without the command. The times must agree with the status:
// waiting has no start, running has only a start at 1000, and a settled goal also ends at 1100. A
// waiting goal gets threshold 2, which the builder's single dead NPC has not reached.
VersionedState withGoal(VersionedState state, Status status) {
    TrainingGoalState goal;
    goal.actor = seatId(0);
    goal.kind = TrainingGoalKind::surviveDuration;
    goal.durationMs = 100000;
    goal.status = status;
    goal.startAfterNpcDeaths = status == Status::waiting ? 2 : 0;
    if (status != Status::waiting) goal.startedAt = GameTime{1000};
    if (status == Status::succeeded || status == Status::failed) goal.finishedAt = GameTime{1100};
    editCore(state, [&](Core& changed) { changed.trainingGoal = goal; });
    return state;
}

// Reads the commit without checking it, so call it only where the command is accepted: no
// challenge set yet and zones at least 1.
VersionedState withChallenge(VersionedState state, uint8_t zones) {
    return applyConfigureOrderedChallenge(state, zones)->state;
}

// An accepted command: one revision, no effects.
VersionedState accepted(const VersionedState& before, const std::expected<Commit, Error>& result) {
    EXPECT_TRUE(result.has_value()) << "refused";
    // EXPECT does not stop the test, so a refusal has to leave here before the commit is read; the
    // caller then goes on with the state it passed in.
    if (!result) return before;
    EXPECT_EQ(result->baseVersion, before.version());
    EXPECT_EQ(result->state.revision.value, before.revision.value + 1);
    EXPECT_TRUE(result->effects.empty());
    return result->state;
}

struct GoalCase {
    const char* name;
    VersionedState state;
    ActorId actor;
    uint8_t kind;
    uint64_t durationMs;
    uint8_t threshold;
    std::optional<Error> refusal;
};

// The order of checks shows in cases that break two rules at once. A stale actor with a goal
// already set, or with threshold 3 for 2 NPCs, gives invalidState, so those checks come before the
// actor's. A dead player asking for 0 ms gives playerNotAlive, so the actor is checked before the
// duration.
TEST(TrainingCommands, ConfigureTrainingGoalChecksInOrder) {
    const VersionedState base = trainingBuilder().state(5);
    const VersionedState zones = withChallenge(base, 3);
    const VersionedState noNpcs = StateBuilder().gameTime(1200).human(0).state(5);
    const ActorId stale = seatId(3, 3);
    const Error invalid = Error::invalidState{};
    const std::vector<GoalCase> cases = {
        {"goal waiting", withGoal(base, Status::waiting), stale, kSurvive, 5, 0, invalid},
        {"goal running", withGoal(base, Status::running), stale, kSurvive, 5, 0, invalid},
        {"goal succeeded", withGoal(base, Status::succeeded), seatId(0), kSurvive, 5, 0, invalid},
        {"goal failed", withGoal(base, Status::failed), seatId(0), kSurvive, 5, 0, invalid},
        {"3 deaths of 2 NPCs, before the actor", base, stale, kSurvive, 5, 3, invalid},
        {"stale occupant", base, stale, kSurvive, 5, 0, Error::actorUnavailable{stale}},
        {"free slot", base, seatId(6), kSurvive, 5, 0, Error::actorUnavailable{seatId(6)}},
        {"dead", base, seatId(1), kSurvive, 0, 0, Error::playerNotAlive{seatId(1)}},
        {"spectating", base, seatId(2), kSurvive, 0, 0, Error::playerNotAlive{seatId(2)}},
        {"survive 0 ms", base, seatId(0), kSurvive, 0, 0, invalid},
        {"survive 2^31 ms", base, seatId(0), kSurvive, kMaxSurviveMs + 1, 0, invalid},
        {"survive 1 ms", base, seatId(0), kSurvive, 1, 2, std::nullopt},
        {"survive 2^31 - 1 ms", base, seatId(3, 4), kSurvive, kMaxSurviveMs, 0, std::nullopt},
        {"eliminate without NPCs", noNpcs, seatId(0), kEliminate, 0, 0, invalid},
        {"eliminate for 5 ms", base, seatId(0), kEliminate, 5, 0, invalid},
        {"eliminate", base, seatId(0), kEliminate, 0, 2, std::nullopt},
        {"zones before the challenge", base, seatId(0), kZones, 0, 0, invalid},
        {"zones for 5 ms", zones, seatId(0), kZones, 5, 0, invalid},
        {"zones", zones, seatId(0), kZones, 0, 0, std::nullopt},
        {"unknown kind", base, seatId(0), 3, 0, 0, invalid},
    };
    for (const GoalCase& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(VersionedState::wellFormed(c.state));
        const VersionedState before = c.state;
        const std::expected<Commit, Error> result =
            applyConfigureTrainingGoal(c.state, c.actor, c.kind, c.durationMs, c.threshold);
        EXPECT_EQ(c.state, before);
        if (c.refusal) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *c.refusal);
            continue;
        }
        const VersionedState after = accepted(c.state, result);
        ASSERT_TRUE(after.core.trainingGoal.has_value());
        const TrainingGoalState& goal = *after.core.trainingGoal;
        EXPECT_EQ(goal.actor, c.actor);
        EXPECT_EQ(static_cast<uint8_t>(goal.kind), c.kind);
        EXPECT_EQ(goal.durationMs, c.durationMs);
        EXPECT_EQ(goal.startAfterNpcDeaths, c.threshold);
        // Accepted cases start without a goal, so clearing the new one must give back the old core
        // exactly.
        Core rest = after.core;
        rest.trainingGoal.reset();
        EXPECT_EQ(rest, c.state.core) << "only the goal is new";
    }
}

// The configuring commit settles the new goal like any other commit.
TEST(TrainingCommands, ConfiguredGoalStartsInItsOwnCommitWhenDue) {
    struct Case {
        const char* name;
        uint64_t aliveNpcs, deadNpcs;
        uint8_t kind;
        uint64_t durationMs;
        uint8_t threshold;
        Status status;
        std::optional<uint64_t> startMs, settleMs;
    };
    // One dead NPC meets thresholds 0 and 1, so those goals start at the current 1200; threshold 2
    // leaves the goal waiting with neither time set. With both NPCs dead, eliminate has nothing
    // left to do and starts and finishes at 1200 in one commit.
    const std::vector<Case> cases = {
        {"threshold 0", 1, 1, kSurvive, 500, 0, Status::running, 1200, std::nullopt},
        {"threshold already reached", 1, 1, kSurvive, 500, 1, Status::running, 1200, std::nullopt},
        {"threshold ahead", 1, 1, kSurvive, 500, 2, Status::waiting, std::nullopt, std::nullopt},
        {"won at its start", 0, 2, kEliminate, 0, 0, Status::succeeded, 1200, 1200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState state =
            StateBuilder().gameTime(1200).human(0).npcs(c.aliveNpcs, c.deadNpcs).state();
        const std::expected<Commit, Error> result =
            applyConfigureTrainingGoal(state, seatId(0), c.kind, c.durationMs, c.threshold);
        const TrainingGoalState goal = *accepted(state, result).core.trainingGoal;
        EXPECT_EQ(goal.status, c.status);
        EXPECT_EQ(goal.startedAt,
                  c.startMs ? std::optional(GameTime{*c.startMs}) : std::optional<GameTime>());
        EXPECT_EQ(goal.finishedAt,
                  c.settleMs ? std::optional(GameTime{*c.settleMs}) : std::optional<GameTime>());
    }
}

TEST(TrainingCommands, ConfigureOrderedChallenge) {
    const VersionedState base = trainingBuilder().state(2);
    const VersionedState set = withChallenge(base, 3);
    for (const auto& [name, state, zones] :
         {std::tuple{"zone count 0", base, uint8_t{0}},
          std::tuple{"zone count 0 with a challenge set", set, uint8_t{0}},
          std::tuple{"challenge set", set, uint8_t{3}}}) {
        SCOPED_TRACE(name);
        const std::expected<Commit, Error> result = applyConfigureOrderedChallenge(state, zones);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), Error(Error::invalidState{}));
    }
    // A finished challenge still counts as set, so it blocks a new one just as a running one does.
    Core completed = set.core;
    completed.challenge->progress.completed = true;
    EXPECT_FALSE(applyConfigureOrderedChallenge(VersionedState{completed, kEpoch, Revision{3}}, 1)
                     .has_value());

    const VersionedState after = accepted(base, applyConfigureOrderedChallenge(base, 3));
    const ChallengeRun& run = *after.core.challenge;
    EXPECT_EQ(*run.tracks, (std::vector<ChallengeTrack>{{0, 1, 2}}));
    EXPECT_EQ(run.progress, (Challenge{{0}, false}));
    EXPECT_EQ(run.finishedAt, std::nullopt);
    EXPECT_EQ(run.startedAt, GameTime{1200});

    // 255 is the most a uint8_t count can ask for; zones are numbered from 0, so the last is 254.
    const VersionedState wide = accepted(base, applyConfigureOrderedChallenge(base, 255));
    ASSERT_EQ((*wide.core.challenge->tracks)[0].size(), 255u);
    EXPECT_EQ((*wide.core.challenge->tracks)[0][254], 254);
}

TEST(TrainingCommands, TouchesCompleteTheChallengeInOrder) {
    const VersionedState base = trainingBuilder().state();
    // Without a challenge a touch is refused, unlike a touch on a wrong zone, which is accepted
    // and ignored.
    const std::expected<Commit, Error> none = applyTouchChallengeZone(base, 0);
    ASSERT_FALSE(none.has_value());
    EXPECT_EQ(none.error(), Error(Error::invalidState{}));

    VersionedState state = withChallenge(base, 3);
    struct Touch {
        uint16_t zone;
        uint64_t nowMs;
        uint64_t progress;
        bool completed;
    };
    // 2 before 1 is ignored; the fourth touch completes; later ones and an
    // unknown zone change nothing but the revision.
    const std::vector<Touch> touches = {{0, 1300, 1, false}, {2, 1400, 1, false},
                                        {1, 1500, 2, false}, {2, 1600, 3, true},
                                        {0, 1700, 3, true},  {70, 1800, 3, true}};
    for (const Touch& t : touches) {
        SCOPED_TRACE(t.nowMs);
        editCore(state, [&](Core& changed) { changed.gameNow = GameTime{t.nowMs}; });
        // Taken after the clock edit, so the new time is in both states and the comparison below
        // sees only what the touch did.
        const VersionedState before = state;
        state = accepted(before, applyTouchChallengeZone(before, t.zone));
        EXPECT_EQ(state.core.challenge->progress, (Challenge{{t.progress}, t.completed}));
        // The end stays at 1600, the time of the completing touch, though later touches come at
        // 1700 and 1800.
        EXPECT_EQ(state.core.challenge->finishedAt,
                  t.completed ? std::optional(GameTime{1600}) : std::optional<GameTime>());
        Core rest = state.core;
        rest.challenge = before.core.challenge;
        EXPECT_EQ(rest, before.core);
    }

    const VersionedState fresh = withChallenge(base, 3);
    const VersionedState unknown = accepted(fresh, applyTouchChallengeZone(fresh, 70));
    EXPECT_EQ(unknown.core, fresh.core);
}

// The challenge is configured before the goal because a zones goal is refused without one. With
// threshold 0 the goal starts at 1200. Zone 0 at 2000 leaves one of two zones, so the goal keeps
// running; zone 1 at 2500 completes the challenge, and both get 2500 as their end without a second
// commit.
TEST(TrainingCommands, CompletingTouchWinsARunningZonesGoalInTheSameCommit) {
    VersionedState state = withChallenge(trainingBuilder().state(), 2);
    state = accepted(state, applyConfigureTrainingGoal(state, seatId(0), kZones, 0, 0));
    ASSERT_EQ(state.core.trainingGoal->status, Status::running);
    editCore(state, [&](Core& changed) { changed.gameNow = GameTime{2000}; });
    state = accepted(state, applyTouchChallengeZone(state, 0));
    EXPECT_EQ(state.core.trainingGoal->status, Status::running);
    editCore(state, [&](Core& changed) { changed.gameNow = GameTime{2500}; });
    state = accepted(state, applyTouchChallengeZone(state, 1));
    EXPECT_EQ(state.core.trainingGoal->status, Status::succeeded);
    EXPECT_EQ(state.core.trainingGoal->startedAt, GameTime{1200});
    EXPECT_EQ(state.core.trainingGoal->finishedAt, GameTime{2500});
    EXPECT_EQ(state.core.challenge->finishedAt, GameTime{2500});
}

}  // namespace
}  // namespace TrainingCommandsTest
}  // namespace QzGameMachine
