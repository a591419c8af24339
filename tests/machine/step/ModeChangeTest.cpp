/*
 * Checks applyChangeMode, which turns a versioned state and a requested mode into either a Commit
 * or an Error. The tests build a Core with StateBuilder, adjust it by hand where the builder does
 * not reach, and compare the outcome with values derived from the same input. Accepted changes go
 * through committed, which also checks the version step, so the tests themselves look at rules,
 * match, teams, queue, flags and notices. Refused changes call the handler directly, because there
 * the error and the unchanged input matter.
 */
#include "machine/step/ModeChange.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/objectives/CtfInstall.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace ModeChangeTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::activeAt;
using TestStates::Seat;
using TestStates::SeatKind;
using TestStates::SeatLife;
using TestStates::StateBuilder;

// The default revision is not zero, so a commit that restarted the count instead of adding one
// would fail in committed.
VersionedState stateOf(Core core, uint64_t revision = 3) {
    return VersionedState{std::move(core), TestStates::kEpoch, Revision{revision}};
}

// The reference points into the core passed in, so that core has to outlive it.
const Actor& actorAt(const Core& core, uint64_t slot) {
    const ActiveSlot* active = SlotPhase::activeOf(core.slots[slot].phase);
    EXPECT_NE(active, nullptr);
    return active->actor;
}

TransientEffect publicText(const std::string& text) {
    return TransientEffect::sendText(MessageAudience::all(), text, "");
}

// Applies a change that the test expects to succeed and hands back the commit. The checks common
// to accepted changes sit here: the commit names the version it was based on, and the revision
// rises by exactly one, for example from 3 to 4.
Commit committed(const VersionedState& state, RespawnMode mode) {
    std::expected<Commit, Error> result = applyChangeMode(state, mode);
    // The streamed message is evaluated only when the check fails, so error() is not read from a
    // successful result.
    EXPECT_TRUE(result.has_value()) << repr(result.error());
    // EXPECT does not leave the function, and ASSERT cannot be used where a value is returned. A
    // refusal therefore yields the old state with no effects, and the caller's own checks run
    // against that.
    if (!result) return Commit{state.version(), state, {}};
    EXPECT_EQ(result->baseVersion, state.version());
    EXPECT_EQ(result->state.revision.value, state.revision.value + 1);
    return std::move(*result);
}

// A world item at a distinct key; kind 0 is admitted in every mode with
// pickups.
InstalledWorldItem healthItem(uint16_t key) {
    // The items share one position; the key alone tells them apart.
    return InstalledWorldItem{TestStates::at(64, 64, 0), 25, 1000, key, 0};
}

// 114 items: the 120 wire numbers leave 6 for the objectives and the NPCs.
Core crowdedCore(uint64_t aliveNpcs) {
    Core core = StateBuilder().npcs(aliveNpcs, 0).core();
    TestStates::editWorld(core, [](InstalledWorld& w) {
        // The builder's own items have to go first, otherwise the count would not be exactly 114.
        w.items.items.clear();
        for (uint16_t key = 0; key < 114; ++key) w.items.items.push_back(healthItem(key));
    });
    return core;
}

// Gives each case a defect aimed at one refusal and expects that refusal's error. Where two rules
// could object, as with budget and flags, the differing error types show which one was tested
// first.
TEST(ApplyChangeMode, RefusalsInTheirOrderLeaveNothingChanged) {
    Core noLayout = StateBuilder().core();
    TestStates::editWorld(noLayout, [](InstalledWorld& w) { w.sacrificeLayout.reset(); });
    Core sacrificeNoLayout = StateBuilder(RespawnMode::sacrifice).core();
    TestStates::editWorld(sacrificeNoLayout, [](InstalledWorld& w) { w.sacrificeLayout.reset(); });
    // With the sites all cyan, gold has nowhere to spawn, while the map itself and its bases are
    // still present.
    Core cyanSpawnsOnly = StateBuilder().core();
    TestStates::editWorld(cyanSpawnsOnly, [](InstalledWorld& w) {
        for (SpawnSiteF32& site : w.spawns.sites) site.team = RespawnTeam::cyan;
    });
    Core noBases = StateBuilder().core();
    TestStates::editWorld(noBases, [](InstalledWorld& w) { w.ctfBases.reset(); });
    // The world is left intact here, so the change passes the map, budget and spawn tests and
    // stops only when the flags need their generations. One used-up counter, that of entity 7, is
    // enough.
    Core flagNumbersUsedUp = StateBuilder().core();
    TestStates::edit(flagNumbersUsedUp.entities.entityGenerations,
                     [](auto& generations) { generations[7] = CounterState::exhausted(); });

    struct Case {
        const char* name;
        Core core;
        RespawnMode mode;
        Error error;
    };
    // The two budget cases sit just past the limit of 120. For ctf, 114 items, 3 NPCs and 4
    // objective numbers make 121. For sacrifice, 114 items and 4 NPCs make 118, which leaves 2
    // numbers, fewer than that mode's objectives need.
    const std::vector<Case> cases = {
        {"sacrifice without a map", StateBuilder().withoutWorld().core(), RespawnMode::sacrifice,
         Error::modeChangeUnsupported{RespawnMode::sacrifice}},
        {"sacrifice without a layout", noLayout, RespawnMode::sacrifice,
         Error::modeChangeUnsupported{RespawnMode::sacrifice}},
        // The layout test comes before the same-mode path (the handler
        // itself does not look at the invariant).
        {"sacrifice to sacrifice without a layout", sacrificeNoLayout, RespawnMode::sacrifice,
         Error::modeChangeUnsupported{RespawnMode::sacrifice}},
        // 114 items and 3 NPCs fit ffa; capture the flag's 4 objective
        // numbers do not, and the budget comes before the flags.
        {"budget with the NPCs counted", crowdedCore(3), RespawnMode::ctf,
         Error::modeChangeUnsupported{RespawnMode::ctf}},
        {"budget in sacrifice", crowdedCore(4), RespawnMode::sacrifice,
         Error::modeChangeUnsupported{RespawnMode::sacrifice}},
        {"ctf without a map", StateBuilder().withoutWorld().core(), RespawnMode::ctf,
         Error::modeChangeUnsupported{RespawnMode::ctf}},
        {"ctf without a gold spawn", cyanSpawnsOnly, RespawnMode::ctf,
         Error::ctfSpawnsUnsupported{}},
        {"ctf without bases", noBases, RespawnMode::ctf, Error::ctfSpawnsUnsupported{}},
        {"flags cannot be numbered", flagNumbersUsedUp, RespawnMode::ctf,
         Error::internalInvariantViolation{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState state = stateOf(c.core);
        const VersionedState before = state;
        const std::expected<Commit, Error> result = applyChangeMode(state, c.mode);
        // The test must stop here on an unexpected success, because error() may not be read from a
        // result that holds a value.
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(state, before);
    }
}

// The accepted side of the budget limit: one NPC more is the refused ctf case above.
TEST(ApplyChangeMode, BudgetCountsTheNpcsAgainstTheWireNumbers) {
    // 114 items + 4 flag numbers + 2 NPCs = 120 fits.
    const Commit commit = committed(stateOf(crowdedCore(2)), RespawnMode::ctf);
    EXPECT_EQ(commit.state.core.rules.mode, RespawnMode::ctf);
    EXPECT_TRUE(commit.state.core.entities.ctf.has_value());
}

// Asking for the mode already running must not restart the match. Comparing the whole Core proves
// that phase, scores and bodies survive, with the team of slot 1 as the one permitted difference.
TEST(ApplyChangeMode, SameModeOnlyReconcilesTheTeamsWithoutText) {
    struct Case {
        const char* name;
        VersionedState state;
        RespawnMode mode;
        // Empty means that no team changes at all, so the Core must come back equal to the input.
        std::optional<RespawnTeam> slot1Team;  // the team the human in slot 1 gets
    };
    // Cyan has one player and gold none, so the unassigned human in slot 1 must join gold, the
    // smaller team.
    Core runningTdm = StateBuilder(RespawnMode::tdm)
                          .phase(MatchPhase::active)
                          .seat(0, Seat{.team = RespawnTeam::cyan, .score = 5})
                          .human(1)
                          .core();
    runningTdm.match.teamScores = TeamScores{5, 0};
    const std::vector<Case> cases = {
        {"ffa", StateBuilder().phase(MatchPhase::active).human(1).seat(2, Seat{.score = 4}).state(),
         RespawnMode::ffa, RespawnTeam::unassigned},
        {"tdm", stateOf(runningTdm), RespawnMode::tdm, RespawnTeam::gold},
        {"sacrifice in play", stateOf(TestStates::sacrificeCore()), RespawnMode::sacrifice,
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Guards the fixture: if this fails, the hand-made state is at fault and not the handler.
        ASSERT_TRUE(VersionedState::wellFormed(c.state));
        const Commit commit = committed(c.state, c.mode);
        EXPECT_TRUE(commit.effects.empty());
        Core expected = c.state.core;
        if (c.slot1Team) activeAt(expected, 1).actor.team = *c.slot1Team;
        EXPECT_EQ(commit.state.core, expected);
    }
}

// Covers the seat kinds that matter when a running team match becomes a duel. Slots 0 and 1 keep
// the two places, although slot 1 is a dead bot. Slot 2 only watches and is neither seated nor
// queued. Slots 3 and 6 wait in slot order, whether alive or dead.
TEST(ApplyChangeMode, RunningTdmToDuelQueuesEverySeatBeyondTheFirstTwo) {
    const std::string longName(90, 'n');
    Core core =
        StateBuilder(RespawnMode::tdm)
            .gameTime(20000)
            .phase(MatchPhase::active)
            .seat(0, Seat{.team = RespawnTeam::cyan, .score = 3, .name = "zero"})
            .seat(1, Seat{.kind = SeatKind::bot,
                          .life = SeatLife::dead,
                          .team = RespawnTeam::gold,
                          .score = 2,
                          .name = "one",
                          .respawnAtMs = 21000})
            .seat(2, Seat{.life = SeatLife::spectating, .score = 7, .name = "two"})
            .seat(3,
                  Seat{.team = RespawnTeam::cyan, .score = -1, .name = "three", .occupantEpoch = 4})
            .seat(6, Seat{.life = SeatLife::dead,
                          .team = RespawnTeam::gold,
                          .name = longName,
                          .respawnAtMs = 21000})
            .core();
    // The totals agree with the seats: cyan has 3 - 1 = 2, gold has the bot's 2, and the
    // spectator's 7 belongs to no team.
    core.match.teamScores = TeamScores{2, 2};
    core.match.readyActors = {0, 1};
    core.match.startedAt = GameTime{10000};
    // Slot 3 gets captures, a pending forced view and a client lock, so the test can tell what
    // queueing clears from what it keeps. The seat id uses epoch 4 to match the occupant epoch
    // given to the seat above.
    activeAt(core, 3).actor.captures = 2;
    ForcedViewState& view = activeAt(core, 3).actor.forcedView;
    view.viewRevision = ViewRevision{4};
    view.pending = TestStates::forcedViewFor(TestStates::seatId(3, 4), 4);
    view.clientLock =
        ClientForcedViewLock{TestStates::forcedViewFor(TestStates::seatId(3, 4), 4), 9};
    const VersionedState state = stateOf(core);
    ASSERT_TRUE(VersionedState::wellFormed(state));

    const Commit commit = committed(state, RespawnMode::duel);
    const Core& next = commit.state.core;
    EXPECT_EQ(next.rules.mode, RespawnMode::duel);
    EXPECT_EQ(next.rules.timeLimit, core.rules.timeLimit);
    // Starts from a default MatchState, so the old phase, team scores, ready list and start time
    // must all be gone, with the queue as the only content.
    MatchState expectedMatch;
    expectedMatch.duelQueue = {3, 6};
    EXPECT_EQ(next.match, expectedMatch);

    // The notice is cut at 96 characters. The quoted name takes 92 of them, so only the first four
    // characters after the closing quote, a space and 'wai', remain.
    const std::string cutLongText =
        std::string("'" + longName + "' waits in the duel queue (position 2).").substr(0, 96);
    EXPECT_EQ(
        commit.effects.list(),
        (std::vector<TransientEffect>{publicText("'three' waits in the duel queue (position 1)."),
                                      publicText(cutLongText)}));

    // Starts from the actor as it was and applies only the permitted changes, so a change to
    // another field, such as the name, fails the comparison.
    for (uint64_t slot : {0u, 1u, 2u, 3u, 6u}) {
        SCOPED_TRACE(slot);
        const Actor& before = actorAt(core, slot);
        Actor expected = before;
        expected.score = 0;
        expected.team = RespawnTeam::unassigned;
        expected.captures = 0;
        // Only the queued seats lose their body and their forced view. The dead bot in slot 1
        // stays dead and the spectator in slot 2 stays a spectator.
        if (slot == 3 || slot == 6) {
            expected.life = PlayerLife{PlayerLife::Absent{}};
            expected.forcedView.pending.reset();
            expected.forcedView.clientLock.reset();
        }
        EXPECT_EQ(actorAt(next, slot), expected);
        // The same occupants stay in their slots, so a move to the queue must not use up an
        // occupant epoch.
        EXPECT_EQ(next.slots[slot].occupantEpochs, core.slots[slot].occupantEpochs);
    }
    // The revision survives although the pending view and the lock are cleared.
    EXPECT_EQ(actorAt(next, 3).forcedView.viewRevision, ViewRevision{4});
    EXPECT_EQ(next.gameNow, core.gameNow);
    EXPECT_EQ(next.installedWorld, core.installedWorld);
}

// The places go by seats in play and not by slot number: slots 2 and 5 fill both, even though 5 is
// dead, and the spectator in slot 6 takes none.
TEST(ApplyChangeMode, DuelLikeModesWithTwoSeatedQueueNobody) {
    for (RespawnMode mode : {RespawnMode::duel, RespawnMode::midairRocket, RespawnMode::dmm4}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const VersionedState state = StateBuilder()
                                         .human(2)
                                         .human(5, SeatLife::dead)
                                         .seat(6, Seat{.life = SeatLife::spectating})
                                         .state();
        const Commit commit = committed(state, mode);
        EXPECT_TRUE(commit.effects.empty());
        EXPECT_TRUE(commit.state.core.match.duelQueue.empty());
        EXPECT_EQ(actorAt(commit.state.core, 5).life, actorAt(state.core, 5).life);
    }
}

TEST(ApplyChangeMode, TeamsAreKeptInTeamModesAndDroppedOtherwise) {
    // tdm to ffa: every team goes.
    {
        // The spectator in slot 4 has a team too, which shows that dropping teams is not limited
        // to players in play.
        const VersionedState state =
            StateBuilder(RespawnMode::tdm)
                .human(0, SeatLife::alive, RespawnTeam::gold)
                .bot(1, SeatLife::alive, RespawnTeam::cyan)
                .seat(4, Seat{.life = SeatLife::spectating, .team = RespawnTeam::cyan})
                .state();
        const Commit commit = committed(state, RespawnMode::ffa);
        for (uint64_t slot : {0u, 1u, 4u})
            EXPECT_EQ(actorAt(commit.state.core, slot).team, RespawnTeam::unassigned) << slot;
        EXPECT_TRUE(commit.effects.empty());
    }
    // ffa to tdm and to sacrifice: the assigned keep their team, the
    // unassigned humans in play get the smaller team in slot order, the
    // spectator stays unassigned, and nothing is announced.
    for (RespawnMode mode : {RespawnMode::tdm, RespawnMode::sacrifice}) {
        SCOPED_TRACE(static_cast<int>(mode));
        Core core = StateBuilder()
                        .human(0)
                        .human(1, SeatLife::alive, RespawnTeam::cyan)
                        .human(3, SeatLife::dead)
                        .seat(5, Seat{.life = SeatLife::spectating})
                        .human(6)
                        .core();
        core.rules.timeLimit = 600000;
        const Commit commit = committed(stateOf(core), mode);
        const Core& next = commit.state.core;
        // Slot 0 gets gold because the cyan team of slot 1 is counted before anyone is assigned:
        // gold 0, cyan 1. That makes it 1 to 1, and the tie gives slot 3 cyan. With cyan at 2 and
        // gold at 1, slot 6 gets gold.
        EXPECT_EQ(actorAt(next, 0).team, RespawnTeam::gold);
        EXPECT_EQ(actorAt(next, 1).team, RespawnTeam::cyan);
        EXPECT_EQ(actorAt(next, 3).team, RespawnTeam::cyan);
        EXPECT_EQ(actorAt(next, 5).team, RespawnTeam::unassigned);
        EXPECT_EQ(actorAt(next, 6).team, RespawnTeam::gold);
        EXPECT_TRUE(commit.effects.empty());
        // Sacrifice clears the time limit, while tdm keeps the 600000 set above.
        EXPECT_EQ(next.rules.timeLimit, mode == RespawnMode::sacrifice ? 0u : 600000u);
        // Entering sacrifice leaves the match in warmup and does not open a round yet.
        EXPECT_FALSE(next.sacrificeRound.has_value());
        EXPECT_EQ(next.match.phase, MatchPhase::warmup);
    }
}

TEST(ApplyChangeMode, FlagsComeWithCaptureTheFlagAndGoWithIt) {
    const VersionedState ffa = StateBuilder().human(0).state();
    const Commit toCtf = committed(ffa, RespawnMode::ctf);
    // The expected table comes from the installer itself, run on the ffa entities without
    // objectives. Comparing whole tables covers the generation counters as well as the flags.
    EntityTable cleared = ffa.core.entities;
    cleared.ctf.reset();
    const std::optional<EntityTable> flags = Step::Internal::installCtfObjectives(cleared);
    ASSERT_TRUE(flags.has_value());
    EXPECT_EQ(toCtf.state.core.entities, *flags);

    // ctf to tdm while the bot carries the gold flag: both flags go, the
    // carrier keeps its body, the match goes back to warmup.
    Core ctf = TestStates::ctfCore();
    // Replaces the fixture's match with a plain running one and clears the contact and post-match
    // fields, so that the state is well formed before the change.
    ctf.match = MatchState{};
    ctf.match.phase = MatchPhase::active;
    ctf.contactResolutionOpen = false;
    ctf.postMatchActor.reset();
    const VersionedState carrying = stateOf(ctf);
    ASSERT_TRUE(VersionedState::wellFormed(carrying));
    const Commit toTdm = committed(carrying, RespawnMode::tdm);
    EXPECT_FALSE(toTdm.state.core.entities.ctf.has_value());
    EXPECT_EQ(actorAt(toTdm.state.core, 2).life, actorAt(ctf, 2).life);
    EXPECT_EQ(toTdm.state.core.match.phase, MatchPhase::warmup);
}

}  // namespace
}  // namespace ModeChangeTest
}  // namespace QzGameMachine
