/*
 * Checks the two transitions that open a match: advanceWarmup prunes the ready list and starts,
 * keeps or aborts the countdown, and startMatchCore turns a warmup state into a running match or
 * refuses with an error. Both take a whole Core, so the tests build one with StateBuilder, edit
 * it, and compare complete states and effects more than single fields. The table tests send their
 * rows through one loop. busyMatch and startedMatch belong together: the first fills the match
 * state, the second is what a start must leave of it.
 */
#include "machine/match/Warmup.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "machine/match/MatchBoundary.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace WarmupTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::activeAt;
using TestStates::Seat;
using TestStates::SeatLife;
using TestStates::StateBuilder;

constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();

// The slot must hold an active actor: std::get throws std::bad_variant_access for another phase,
// which fails the test. The reference points into core, so core has to outlive it.
const Actor& actorAt(const Core& core, uint64_t slot) {
    return std::get<ActiveSlot>(core.slots[slot].phase.value).actor;
}

TransientEffect major(const std::string& text) {
    return TransientEffect::sendText(MessageAudience::all(), text, "major");
}

// Holds for the rules the table loop sets: fragLimit 20, and timeLimit 600000 ms / 60000 = 10
// minutes. This text has to change with them.
const std::string kCountdown = "Match begins in 5. FL:20 TL:10";

// State and ready list before the call, then what must come out of it. An empty optional means no
// countdown is running. Rows are initialised by position, so the member order matters.
struct WarmupCase {
    const char* name;
    StateBuilder builder;
    std::vector<uint64_t> ready;
    std::optional<uint64_t> countdown;
    std::vector<uint64_t> readyAfter;
    std::optional<uint64_t> countdownAfter;
    std::vector<TransientEffect> effects;
};

// At the default clock of 1000 ms a new countdown ends at 1000 + 5000 = 6000, the value the
// starting rows expect.
StateBuilder warmup(uint64_t gameTimeMs = 1000) {
    StateBuilder builder(RespawnMode::ffa);
    builder.gameTime(gameTimeMs);
    return builder;
}

// A countdown needs at least two seated players, all of them ready. The ready list is cut down to
// seated slots in its own order, then bots not yet on it follow in slot order: {6, 2} with bots 1,
// 3 and 6 becomes {6, 2, 1, 3}, without a second 6. Dead players still count as seated;
// spectators, reserved and empty slots do not. An end beyond kMax starts nothing: kMax - 4999 +
// 5000 would wrap, while kMax - 5000 + 5000 is exactly kMax.
TEST(AdvanceWarmup, KeepsTheReadyListAndRunsOrAbortsTheCountdown) {
    const std::vector<WarmupCase> cases = {
        {"one seated and ready: no countdown", warmup().human(0), {0}, {}, {0}, {}, {}},
        {"two bots start at once",
         warmup().bot(3).bot(6),
         {},
         {},
         {3, 6},
         6000,
         {major(kCountdown)}},
        {"two humans, one ready", warmup().human(0).human(4), {4}, {}, {4}, {}, {}},
        {"ready slots no longer seated drop out",
         warmup().human(0).human(1, SeatLife::spectating).human(2, SeatLife::dead).reserve(5, 9),
         {5, 1, 2, 7, 0},
         {},
         {2, 0},
         6000,
         {major(kCountdown)}},
        {"ready-list order first, then bots in slot order",
         warmup().bot(1).human(2).bot(3).bot(6),
         {6, 2},
         {},
         {6, 2, 1, 3},
         6000,
         {major(kCountdown)}},
        {"countdown goes on", warmup(3000).human(0).bot(1), {0, 1}, 4200, {0, 1}, 4200, {}},
        {"an unready newcomer aborts",
         warmup(3000).human(0).bot(1).human(2),
         {0, 1},
         4200,
         {0, 1},
         {},
         {major("Match aborted.")}},
        {"a seat left aborts",
         warmup(3000).human(0).human(1, SeatLife::spectating),
         {0, 1},
         4200,
         {0},
         {},
         {major("Match aborted.")}},
        {"the countdown end would overflow",
         warmup(kMax - 4999).human(0).human(1),
         {1, 0},
         {},
         {1, 0},
         {},
         {}},
        {"the countdown end just fits",
         warmup(kMax - 5000).human(0).human(1),
         {1, 0},
         {},
         {1, 0},
         kMax,
         {major(kCountdown)}},
    };
    for (const WarmupCase& c : cases) {
        SCOPED_TRACE(c.name);
        Core before = c.builder.core();
        before.rules.fragLimit = 20;
        before.rules.timeLimit = 600000;
        before.match.readyActors = c.ready;
        if (c.countdown) before.match.countdownEndsAt = GameTime{*c.countdown};
        const WarmupAdvance advance = advanceWarmup(before);

        // Starting from the input makes a change to any other compared field a failure.
        Core expected = before;
        expected.match.readyActors = c.readyAfter;
        // The copy carries the row's starting countdown; without this reset the abort rows would
        // expect 4200 to remain.
        expected.match.countdownEndsAt.reset();
        if (c.countdownAfter) expected.match.countdownEndsAt = GameTime{*c.countdownAfter};
        EXPECT_EQ(advance.core, expected);
        EXPECT_EQ(advance.effects, c.effects);
    }
}

// The state is chosen so that a warmup step would show: the two bots would join the ready list and
// start a countdown, and spectator 2 would drop out of it.
TEST(AdvanceWarmup, DoesNothingOutsideWarmup) {
    for (const MatchPhase phase : {MatchPhase::active, MatchPhase::postMatch}) {
        SCOPED_TRACE(static_cast<int>(phase));
        StateBuilder builder(RespawnMode::duel);
        builder.phase(phase).bot(0).bot(1).human(2, SeatLife::spectating);
        Core before = builder.core();
        before.match.readyActors = {2};
        const WarmupAdvance advance = advanceWarmup(before);
        EXPECT_EQ(advance.core, before);
        EXPECT_TRUE(advance.effects.empty());
    }
}

// Clan arena shows round limits in place of the frag and time limits. Minutes round down: 119999 /
// 60000 gives 1, although two minutes are only a millisecond away.
TEST(AdvanceWarmup, ClanArenaAnnouncesItsRoundLimits) {
    StateBuilder builder(RespawnMode::clanArena);
    builder.bot(0, SeatLife::alive, RespawnTeam::cyan).bot(1, SeatLife::alive, RespawnTeam::gold);
    Core before = builder.core();
    before.rules.arenaRoundLimit = 5;
    before.rules.arenaRoundTimeLimit = 119999;
    const WarmupAdvance advance = advanceWarmup(before);
    EXPECT_EQ(advance.effects,
              (std::vector<TransientEffect>{major("Match begins in 5. RL:5 RTL:1")}));
}

// Everything a match state can hold, none of which survives a start but the
// duel queue.
MatchState busyMatch() {
    MatchState match;
    match.teamScores = TeamScores{3, 5};
    match.duelQueue = {4, 1};
    match.result = SlotIndex::at<6>();
    match.readyActors = {0, 2};
    match.countdownEndsAt = GameTime{900};
    match.endedAt = GameTime{800};
    match.roundStartsAt = GameTime{700};
    match.roundStartedAt = GameTime{600};
    match.roundSlots = {SlotIndex::at<0>(), SlotIndex::at<7>()};
    match.startedAt = GameTime{50};
    match.phase = MatchPhase::warmup;
    return match;
}

// The queue repeats the one in busyMatch and has to change with it. Fields not set here keep their
// defaults, which is how the tests demand that the rest was cleared.
MatchState startedMatch(uint64_t now) {
    MatchState match;
    match.duelQueue = {4, 1};
    match.startedAt = GameTime{now};
    match.phase = MatchPhase::active;
    return match;
}

// The seated player's score of 3 goes back to 0 while the spectator keeps 2. The dead player's
// respawn is counted anew from the start: 4000 + 1000 = 5000 replaces 9000.
TEST(StartMatchCore, KeepsOnlyTheDuelQueueAndResetsTheBodies) {
    StateBuilder builder(RespawnMode::duel);
    builder.gameTime(4000)
        .seat(0, Seat{.score = 3})
        .seat(2, Seat{.life = SeatLife::dead, .score = -1, .respawnAtMs = 9000})
        .seat(4, Seat{.life = SeatLife::spectating, .score = 2});
    Core before = builder.core();
    before.match = busyMatch();
    const std::expected<Core, Error> started = startMatchCore(before, GameTime{4000});
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->match, startedMatch(4000));

    // A start must equal replacing the match and then resetting the bodies. The concrete values
    // checked below still catch an error that both sides of this comparison share.
    Core reset = before;
    reset.match = startedMatch(4000);
    EXPECT_EQ(*started, *resetMatchBodies(reset, true));
    EXPECT_EQ(actorAt(*started, 0).score, 0);
    EXPECT_EQ(actorAt(*started, 4).score, 2);
    const auto& dead = std::get<DeadPlayer>(actorAt(*started, 2).life.value);
    EXPECT_EQ(dead.respawnAt, GameTime{5000});
}

// The first round starts a second after the match, at 7000 + 1000 = 8000. Its slots are the seated
// ones, 1 and the dead bot 5, without spectator 3, and they replace the 0 and 7 left by busyMatch.
TEST(StartMatchCore, ClanArenaOpensItsFirstRoundForTheSeated) {
    StateBuilder builder(RespawnMode::clanArena);
    builder.gameTime(7000)
        .human(1, SeatLife::alive, RespawnTeam::cyan)
        .human(3, SeatLife::spectating)
        .bot(5, SeatLife::dead, RespawnTeam::gold);
    Core before = builder.core();
    before.match = busyMatch();
    const std::expected<Core, Error> started = startMatchCore(before, GameTime{7000});
    ASSERT_TRUE(started.has_value());
    MatchState expected = startedMatch(7000);
    expected.roundStartsAt = GameTime{8000};
    expected.roundSlots = {SlotIndex::at<1>(), SlotIndex::at<5>()};
    EXPECT_EQ(started->match, expected);
}

// The wait for the soul ends at 12000 + 3000 = 15000, whatever the earlier round held. The match
// has no roundStartsAt or roundSlots here, unlike in clan arena.
TEST(StartMatchCore, SacrificeOpensAFreshRoundWaitingForItsSoul) {
    Core before = TestStates::sacrificeCore();  // an assigned round in play
    before.match = busyMatch();
    before.gameNow = GameTime{12000};
    const std::expected<Core, Error> started = startMatchCore(before, GameTime{12000});
    ASSERT_TRUE(started.has_value());
    EXPECT_EQ(started->sacrificeRound, std::optional(SacrificeRoundState{SacrificeOpeningSoul{
                                           SacrificeOpeningSoul::Waiting{15000}}}));
    EXPECT_EQ(started->match, startedMatch(12000));
}

// A missing map or layout is reported even when the clock is at its limit too, which fixes the
// order of the checks. The overflow edges follow from the delays: kMax - 999 + 1000 for the arena
// round and kMax - 2999 + 3000 for the soul are both one past the range.
TEST(StartMatchCore, RefusesInOrder) {
    const auto sacrificeWithoutLayout = [] {
        Core core = StateBuilder(RespawnMode::sacrifice).human(0).core();
        TestStates::editWorld(core, [](InstalledWorld& w) { w.sacrificeLayout.reset(); });
        return core;
    };
    // Moves the core's own clock, which is separate from the time passed to startMatchCore. The
    // body reset row passes 0, so its overflow can only come from this clock.
    const auto lateClock = [](Core core) {
        core.gameNow = GameTime{maxSignedGameTime};
        return core;
    };
    struct Case {
        const char* name;
        Core core;
        uint64_t now;
        Error refusal;
    };
    const std::vector<Case> cases = {
        {"sacrifice without a map before the clock",
         lateClock(StateBuilder(RespawnMode::sacrifice).withoutWorld().human(0).core()), kMax,
         Error::mapNotInstalled{}},
        {"sacrifice without a layout before the clock", lateClock(sacrificeWithoutLayout()), kMax,
         Error::invalidSacrificeLayout{}},
        {"clan arena's first round overflows", StateBuilder(RespawnMode::clanArena).core(),
         kMax - 999, Error::gameClockOverflow{}},
        {"the body reset fails", lateClock(StateBuilder(RespawnMode::ffa).human(0).core()), 0,
         Error::gameClockOverflow{}},
        {"the soul's release overflows", StateBuilder(RespawnMode::sacrifice).human(0).core(),
         kMax - 2999, Error::gameClockOverflow{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::expected<Core, Error> started = startMatchCore(c.core, GameTime{c.now});
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error(), c.refusal);
    }
    // One millisecond earlier each time fits.
    EXPECT_TRUE(startMatchCore(StateBuilder(RespawnMode::clanArena).core(), GameTime{kMax - 1000})
                    .has_value());
    EXPECT_TRUE(
        startMatchCore(StateBuilder(RespawnMode::sacrifice).human(0).core(), GameTime{kMax - 3000})
            .has_value());
}

TEST(MatchStartedEffect, IsAMajorAnnouncementToEverybody) {
    EXPECT_EQ(matchStartedEffect(), major("Match has begun."));
}

}  // namespace
}  // namespace WarmupTest
}  // namespace QzGameMachine
