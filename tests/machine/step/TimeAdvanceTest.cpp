/*
 * Checks how a game state moves forward by a number of milliseconds: applyAdvanceGameBy takes a
 * versioned state and yields either a commit, holding the next state and its effects, or an error.
 * Small cores come from the builder helpers, get a few fields set by hand, and are wrapped by
 * stateOf at revision 5. One table covers single rules on either side of their due time; further
 * tests cover the order of effects, refusals, regeneration, the rewind samples and the sharing of
 * unchanged parts. Where a whole core is compared, the expected one is rebuilt from the same step
 * functions in the same order.
 */
#include "machine/step/TimeAdvance.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "machine/match/ArenaRounds.hpp"
#include "machine/match/MatchBoundary.hpp"
#include "machine/match/MatchLeaders.hpp"
#include "machine/objectives/CtfObjective.hpp"
#include "machine/step/Regeneration.hpp"
#include "machine/types/Scoreboard.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace TimeAdvanceTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::activeAt;
using TestStates::at;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatKind;
using TestStates::SeatLife;
using TestStates::StateBuilder;

// The refusal cases count back from this value: a clock at kTop - 16 can still move by 16, while
// one at kTop - 15 cannot.
constexpr uint64_t kTop = std::numeric_limits<uint64_t>::max();

VersionedState stateOf(Core core) {
    // The starting revision is fixed at 5 so that the table test can expect exactly 6 after one
    // accepted advance.
    return VersionedState{std::move(core), TestStates::kEpoch, Revision{5}};
}

std::vector<std::string> textsOf(const std::vector<TransientEffect>& effects) {
    std::vector<std::string> texts;
    // std::get throws if an effect holds anything but a SendText, so this helper also demands that
    // the list consists of texts alone.
    for (const TransientEffect& e : effects)
        texts.push_back(std::get<TransientEffect::SendText>(e.value).text);
    return texts;
}

std::vector<std::string> textsOf(const Commit& commit) {
    return textsOf(commit.effects.list());
}

AlivePlayer& aliveBody(Core& core, uint64_t slot) {
    // Returns a reference into the core, so callers edit the body in place. The slot must be
    // active and its occupant alive; std::get throws for any other life. The reference dies once
    // that life is replaced.
    return std::get<AlivePlayer>(activeAt(core, slot).actor.life.value);
}

const AlivePlayer& aliveBodyOf(const Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(
        std::get<ActiveSlot>(core.slots[slot].phase.value).actor.life.value);
}

CtfFlagState droppedUntil(uint64_t returnAtMs) {
    // The positions are fixed and only the return time varies, so a flag that was left untouched
    // compares equal to a second droppedUntil call with the same time.
    return CtfFlagState{
        CtfDroppedFlag{at(10, 20, 0), at(10, 20, 0), at(0, 0, 0), GameTime{returnAtMs}}};
}

// ---- States ----

// Two bots (always ready) seated in warmup at 10000 with a countdown.
Core countdownCore(uint64_t deadlineMs) {
    StateBuilder builder(RespawnMode::ffa);
    builder.gameTime(10000).bot(0).bot(1);
    Core core = builder.core();
    // The clock stands at 10000, so an advance by 16 reaches a deadline of 10016 and falls one
    // millisecond short of 10017.
    core.match.countdownEndsAt = GameTime{deadlineMs};
    return core;
}

// A match of mode started at 1000 with a 60-second limit; slot 0 (cyan,
// score 5) and slot 1 (gold, score 3) alive.
Core timedCore(RespawnMode mode, uint64_t gameTimeMs) {
    StateBuilder builder(mode);
    builder.gameTime(gameTimeMs)
        .phase(MatchPhase::active)
        .seat(0, Seat{.team = RespawnTeam::cyan, .score = 5, .name = "zero"})
        .seat(1, Seat{.team = RespawnTeam::gold, .score = 3, .name = "one"});
    Core core = builder.core();
    // Start and limit together put the end of the match at 61000. A core at 60984 reaches it with
    // a 16 ms advance and stays just below it, at 60999, with 15 ms.
    core.match.startedAt = GameTime{1000};
    core.rules.timeLimit = 60000;
    return core;
}

// Clan arena with cyan in slots 0 and 2 and gold in 1 and 3, all alive, the
// round roster the four of them.
Core arenaCore(uint64_t gameTimeMs) {
    StateBuilder builder(RespawnMode::clanArena);
    builder.gameTime(gameTimeMs)
        .phase(MatchPhase::active)
        .human(0, SeatLife::alive, RespawnTeam::cyan)
        .human(1, SeatLife::alive, RespawnTeam::gold)
        .human(2, SeatLife::alive, RespawnTeam::cyan)
        .human(3, SeatLife::alive, RespawnTeam::gold);
    Core core = builder.core();
    core.match.startedAt = GameTime{1000};
    // The roster is written by hand because the round is not opened by an advance here; it has to
    // match the four seats above.
    core.match.roundSlots = {SlotIndex::at<0>(), SlotIndex::at<1>(), SlotIndex::at<2>(),
                             SlotIndex::at<3>()};
    return core;
}

// A running arena round started at 2000 with a 60-second round limit.
Core arenaRoundCore(uint64_t gameTimeMs) {
    Core core = arenaCore(gameTimeMs);
    core.match.roundStartedAt = GameTime{2000};
    // The round is due to time out at 2000 + 60000 = 62000, which is why the cases start at 61984
    // or, for one millisecond too early, at 61983.
    core.rules.arenaRoundTimeLimit = 60000;
    return core;
}

Core ctfCore(uint64_t gameTimeMs) {
    StateBuilder builder(RespawnMode::ctf);
    builder.gameTime(gameTimeMs)
        .phase(MatchPhase::active)
        .human(0, SeatLife::alive, RespawnTeam::cyan)
        .human(1, SeatLife::alive, RespawnTeam::gold);
    Core core = builder.core();
    core.match.startedAt = GameTime{1000};
    return core;
}

// ---- The table ----

struct AdvanceCase {
    const char* name;
    // Builds the core when the row is run, so each row starts from a state of its own.
    std::function<Core()> build;
    uint64_t deltaMs;
    // The complete list of texts in order, except that a list starting with "Timelimit hit." has
    // only that first text compared.
    std::vector<std::string> texts;
    // Runs after the common checks and gets the core as it was before the advance, so that a row
    // can state its expectation as a difference.
    std::function<void(const Core& before, const Commit& commit)> check;
};

void noCheck(const Core&, const Commit&) {}

const MatchState& matchOf(const Commit& commit) {
    return commit.state.core.match;
}

// The respawn time of a dead occupant; none for any other life.
std::optional<GameTime> respawnAtOf(const Core& core, uint64_t slot) {
    // The slot must be active, or std::get throws. get_if gives null for a living, absent or
    // spectating occupant, which becomes nullopt below.
    const auto* dead = std::get_if<DeadPlayer>(
        &std::get<ActiveSlot>(core.slots[slot].phase.value).actor.life.value);
    return dead != nullptr ? std::optional<GameTime>(dead->respawnAt) : std::nullopt;
}

// Clan arena with slot 3 dead until the next round; the opening time and
// the round start time as given.
Core arenaCoreWithRoundDead(uint64_t gameTimeMs, std::optional<GameTime> opening,
                            std::optional<GameTime> roundStart) {
    Core core = arenaCore(gameTimeMs);
    core.match.roundStartsAt = opening;
    core.match.roundStartedAt = roundStart;
    // The respawn time lies far beyond the clocks of the cases using this helper, so it can only
    // come due if the advance rewrites it. The right-hand side is complete before the assignment
    // replaces the living body it was built from.
    activeAt(core, 3).actor.life = PlayerLife{DeadPlayer{aliveBody(core, 3), GameTime{2147483647}}};
    return core;
}

// Most rules appear with a due time that equals the new clock and again with one a millisecond
// later. This pins the comparison as inclusive: with a 16 ms step from 7000, an event at 7016
// happens and one at 7017 waits.
std::vector<AdvanceCase> advanceCases() {
    return {
        {"a countdown ending at the new time starts the match",
         [] { return countdownCore(10016); },
         16,
         {"Match has begun."},
         [](const Core&, const Commit& c) {
             EXPECT_EQ(matchOf(c).phase, MatchPhase::active);
             // The start is stamped with the new clock, not the 10000 the advance began from, and
             // the used countdown is cleared.
             EXPECT_EQ(matchOf(c).startedAt, GameTime{10016});
             EXPECT_FALSE(matchOf(c).countdownEndsAt.has_value());
         }},
        {"a countdown one millisecond later waits",
         [] { return countdownCore(10017); },
         16,
         {},
         [](const Core&, const Commit& c) {
             EXPECT_EQ(matchOf(c).phase, MatchPhase::warmup);
             EXPECT_EQ(matchOf(c).countdownEndsAt, GameTime{10017});
         }},
        {"a match started in the advance is not held against its limit",
         [] {
             Core core = countdownCore(10016);
             // A limit of 1 measured from the old start at 0 would be long past at 10016. The
             // match must take its new start time first, or it would end in the very advance that
             // started it.
             core.rules.timeLimit = 1;
             core.match.startedAt = GameTime{0};
             return core;
         },
         16,
         {"Match has begun."},
         [](const Core&, const Commit& c) { EXPECT_EQ(matchOf(c).phase, MatchPhase::active); }},
        {"the time limit ends the match at start + limit",
         [] { return timedCore(RespawnMode::ffa, 60984); },
         16,
         {"Timelimit hit."},  // followed by the scoreboard, checked below
         [](const Core&, const Commit& c) {
             EXPECT_EQ(matchOf(c).phase, MatchPhase::postMatch);
             // Slot 0 leads with 5 points against 3, and its index is recorded as the result.
             EXPECT_EQ(matchOf(c).result, std::optional<SlotIndex>(SlotIndex::at<0>()));
             EXPECT_EQ(matchOf(c).endedAt, GameTime{61000});
         }},
        {"one millisecond before the limit",
         [] { return timedCore(RespawnMode::ffa, 60984); },
         15,
         {},
         [](const Core&, const Commit& c) { EXPECT_EQ(matchOf(c).phase, MatchPhase::active); }},
        {"time limit 0 never ends the match",
         [] {
             Core core = timedCore(RespawnMode::ffa, 1'000'000'000'000);
             // Zero switches the limit off. Read as a length of 0 ms, it would end the match at
             // once, since the clock is far beyond the start at 1000.
             core.rules.timeLimit = 0;
             return core;
         },
         64,
         {},
         [](const Core&, const Commit& c) { EXPECT_EQ(matchOf(c).phase, MatchPhase::active); }},
        {"capture the flag goes on while tied",
         [] {
             Core core = timedCore(RespawnMode::ctf, 90000);
             // The limit passed at 61000 and the clock is at 90000, so only the level team scores
             // keep this match running.
             core.match.teamScores = TeamScores{1, 1};
             return core;
         },
         16,
         {},
         [](const Core&, const Commit& c) { EXPECT_EQ(matchOf(c).phase, MatchPhase::active); }},
        {"capture the flag ends at the first advance after the tie is broken",
         [] {
             Core core = timedCore(RespawnMode::ctf, 90000);
             core.match.teamScores = TeamScores{1, 2};
             return core;
         },
         16,
         {"Timelimit hit."},
         [](const Core&, const Commit& c) {
             EXPECT_EQ(matchOf(c).phase, MatchPhase::postMatch);
             // The leader of the leading team.
             EXPECT_EQ(matchOf(c).result, std::optional<SlotIndex>(SlotIndex::at<1>()));
         }},
        {"dmm4 goes on while the seated scores tie",
         [] {
             Core core = timedCore(RespawnMode::dmm4, 90000);
             // Raises gold from 3 to the 5 that cyan has. Here it is the scores of the seated
             // players that hold the match open, not the team scores.
             activeAt(core, 1).actor.score = 5;
             return core;
         },
         16,
         {},
         [](const Core&, const Commit& c) { EXPECT_EQ(matchOf(c).phase, MatchPhase::active); }},
        {"without a leader nothing ends",
         [] {
             Core core = timedCore(RespawnMode::ffa, 90000);
             // Emptying both seats leaves nobody to lead, and the overdue limit then has no
             // effect.
             core.slots[0] = emptySlotCell;
             core.slots[1] = emptySlotCell;
             return core;
         },
         16,
         {},
         [](const Core&, const Commit& c) { EXPECT_EQ(matchOf(c).phase, MatchPhase::active); }},
        {"post-match returns to warmup at its restart time",
         [] {
             StateBuilder builder(RespawnMode::sacrifice);
             builder.gameTime(5000)
                 .phase(MatchPhase::postMatch)
                 .seat(0, Seat{.team = RespawnTeam::cyan, .score = 7})
                 .seat(1, Seat{.team = RespawnTeam::gold, .score = 2});
             Core core = builder.core();
             // With these rules an endedAt equal to the new clock already counts as time to
             // restart; the next case sets 5017 and stays in post-match.
             core.match.endedAt = GameTime{5016};
             core.match.teamScores = TeamScores{2, 1};
             // A round in progress is planted here so that the check can see it removed on the
             // return to warmup.
             core.sacrificeRound = SacrificeRoundState{SacrificeAssignedRound{
                 SacrificeRoundPoints{SacrificeRoundPoints::Decided{40, ObjectiveTeam::cyan}},
                 SacrificeAssignedSoul{SacrificeScoringClock{0}}, SacrificeObelisk::first,
                 ObjectiveTeam::cyan}};
             return core;
         },
         16,
         {},
         [](const Core& before, const Commit& c) {
             // Starting from the old match state means that any field not changed below must come
             // through the restart untouched.
             MatchState expected = before.match;
             expected.teamScores = TeamScores{0, 0};
             expected.countdownEndsAt.reset();
             expected.endedAt.reset();
             expected.phase = MatchPhase::warmup;
             EXPECT_EQ(matchOf(c), expected);
             EXPECT_FALSE(c.state.core.sacrificeRound.has_value());
             // The seat had 7 points, so the restart also has to clear player scores, which the
             // comparison of match states does not cover.
             EXPECT_EQ(std::get<ActiveSlot>(c.state.core.slots[0].phase.value).actor.score, 0);
         }},
        {"post-match waits for its restart time",
         [] {
             Core core = timedCore(RespawnMode::ffa, 5000);
             core.match.phase = MatchPhase::postMatch;
             core.match.endedAt = GameTime{5017};
             return core;
         },
         16,
         {},
         [](const Core&, const Commit& c) { EXPECT_EQ(matchOf(c).phase, MatchPhase::postMatch); }},
        {"an arena round opens when every seated slot is alive",
         [] {
             Core core = arenaCore(7000);
             // Equal to the new clock of 7016, so the round opens in this advance; afterwards the
             // opening time is gone and the same instant is recorded as the round start.
             core.match.roundStartsAt = GameTime{7016};
             return core;
         },
         16,
         {"Round has begun."},
         [](const Core&, const Commit& c) {
             EXPECT_FALSE(matchOf(c).roundStartsAt.has_value());
             EXPECT_EQ(matchOf(c).roundStartedAt, GameTime{7016});
         }},
        {"an arena round waits for a dead player",
         [] {
             Core core = arenaCore(7000);
             // The opening time is already reached, so the dead player in slot 3 is the only thing
             // holding the round back.
             core.match.roundStartsAt = GameTime{7000};
             activeAt(core, 3).actor.life =
                 PlayerLife{DeadPlayer{aliveBody(core, 3), GameTime{9000}}};
             return core;
         },
         16,
         {},
         [](const Core&, const Commit& c) {
             // The opening time stays in place while the round waits, which lets a later advance
             // try again.
             EXPECT_EQ(matchOf(c).roundStartsAt, GameTime{7000});
             EXPECT_FALSE(matchOf(c).roundStartedAt.has_value());
             // A running respawn timer is kept.
             EXPECT_EQ(respawnAtOf(c.state.core, 3), GameTime{9000});
         }},
        {"a player killed in the intermission comes due once the opening time is reached",
         [] { return arenaCoreWithRoundDead(7000, GameTime{7000}, std::nullopt); },
         16,
         {},
         [](const Core&, const Commit& c) {
             // Due now, so the frame's respawns bring it back; the round
             // itself waits for the next advance.
             EXPECT_EQ(matchOf(c).roundStartsAt, GameTime{7000});
             EXPECT_FALSE(matchOf(c).roundStartedAt.has_value());
             // The far-off respawn time has been replaced by the new clock. A timer such as the
             // 9000 of the previous case is left alone instead.
             EXPECT_EQ(respawnAtOf(c.state.core, 3), GameTime{7016});
         }},
        {"a player killed in the intermission waits for the opening time",
         [] { return arenaCoreWithRoundDead(7000, GameTime{7017}, std::nullopt); },
         16,
         {},
         [](const Core&, const Commit& c) {
             // The opening at 7017 is a millisecond away at 7016, so the respawn time is not yet
             // pulled forward.
             EXPECT_EQ(respawnAtOf(c.state.core, 3), GameTime{2147483647});
         }},
        {"the dead of a running round wait for its end",
         [] { return arenaCoreWithRoundDead(7000, std::nullopt, GameTime{2000}); },
         16,
         {},
         [](const Core&, const Commit& c) {
             // Once a round has started and no opening is pending, nothing shortens the wait of
             // the dead.
             EXPECT_EQ(respawnAtOf(c.state.core, 3), GameTime{2147483647});
         }},
        {"an opening left over in warmup brings nobody back",
         [] {
             Core core = arenaCoreWithRoundDead(7000, GameTime{7000}, std::nullopt);
             // The opening time alone would be due. The phase has to be checked as well, or a
             // leftover value would bring players back during warmup.
             core.match.phase = MatchPhase::warmup;
             return core;
         },
         16,
         {},
         [](const Core&, const Commit& c) {
             EXPECT_EQ(respawnAtOf(c.state.core, 3), GameTime{2147483647});
         }},
        {"an arena round waits while nobody is seated",
         [] {
             Core core = arenaCore(7000);
             core.match.roundStartsAt = GameTime{7000};
             for (uint64_t slot = 0; slot < 4; ++slot)
                 activeAt(core, slot).actor.life = PlayerLife{PlayerLife::Absent{}};
             return core;
         },
         16,
         {},
         [](const Core&, const Commit& c) { EXPECT_FALSE(matchOf(c).roundStartedAt.has_value()); }},
        {"an arena round opening a millisecond later waits",
         [] {
             Core core = arenaCore(7000);
             core.match.roundStartsAt = GameTime{7017};
             return core;
         },
         16,
         {},
         [](const Core&, const Commit& c) { EXPECT_FALSE(matchOf(c).roundStartedAt.has_value()); }},
        {"an arena round times out to the stronger side",
         [] {
             Core core = arenaRoundCore(61984);
             // The sides are otherwise alike, so these 50 points of armor alone make gold the
             // stronger side.
             aliveBody(core, 1).resources.armor = 50;
             return core;
         },
         16,
         {"Gold wins the round.  Cyan 0 - 1 Gold"},
         [](const Core&, const Commit& c) {
             EXPECT_EQ(matchOf(c).teamScores, (TeamScores{0, 1}));
             // The round ends at 62000 and the next one is set to open 1000 ms later.
             EXPECT_EQ(matchOf(c).roundStartsAt, GameTime{63000});
             EXPECT_FALSE(matchOf(c).roundStartedAt.has_value());
         }},
        {"equal strength: the side with more living wins",
         [] {
             Core core = arenaRoundCore(61984);
             // Cyan keeps two living bodies at 50 health, while gold is left with slot 1 alone
             // once slot 3 is dead. With strength level, two living players beat one.
             aliveBody(core, 0).resources.health = 50;
             aliveBody(core, 2).resources.health = 50;
             activeAt(core, 3).actor.life =
                 PlayerLife{DeadPlayer{aliveBody(core, 3), GameTime{90000}}};
             return core;
         },
         16,
         {"Cyan wins the round.  Cyan 1 - 0 Gold"},
         noCheck},
        {"equal strength and count: a drawn round",
         [] { return arenaRoundCore(61984); },
         16,
         {"Round drawn.  Cyan 0 - 0 Gold"},
         [](const Core&, const Commit& c) {
             // A draw gives neither side a point, yet the next opening is scheduled just as after
             // a win.
             EXPECT_EQ(matchOf(c).roundStartsAt, GameTime{63000});
         }},
        {"an arena round a millisecond before its limit",
         [] { return arenaRoundCore(61983); },
         16,
         {},
         [](const Core&, const Commit& c) {
             EXPECT_EQ(matchOf(c).roundStartedAt, GameTime{2000});
         }},
        {"a dropped flag returns at its return time",
         [] {
             Core core = ctfCore(3000);
             core.entities.ctf->first.state = droppedUntil(3016);
             return core;
         },
         16,
         {"The cyan flag returned home."},
         [](const Core& before, const Commit& c) {
             const CtfObjectiveState& ctf = *c.state.core.entities.ctf;
             EXPECT_EQ(ctf.first.state, CtfFlagState{CtfFlagState::AtBase{}});
             EXPECT_EQ(std::get<TransientEffect::SendText>(c.effects.list()[0].value).info, "");
             const std::vector<SoundEntity>& sounds = *c.state.core.entities.sounds;
             // The new sound is appended, so back() below is the right element only if exactly one
             // was added. A failed ASSERT here leaves this lambda, not the whole test.
             ASSERT_EQ(sounds.size(), before.entities.sounds->size() + 1);
             EXPECT_EQ(sounds.back().kind, SoundKind::flagReturned);
             EXPECT_FALSE(sounds.back().source.has_value());
             // The sound starts at the new clock, 3000 + 16.
             EXPECT_EQ(sounds.back().startMs, 3016u);
         }},
        {"two flags return, the first flag first",
         [] {
             Core core = ctfCore(3000);
             // This return time had already passed when the advance began, while the other is
             // reached by it. Both flags go home in the same advance, each with its own text and
             // sound.
             core.entities.ctf->first.state = droppedUntil(2000);
             core.entities.ctf->second.state = droppedUntil(3016);
             return core;
         },
         16,
         {"The cyan flag returned home.", "The gold flag returned home."},
         [](const Core& before, const Commit& c) {
             EXPECT_EQ(c.state.core.entities.sounds->size(), before.entities.sounds->size() + 2);
         }},
        {"a flag returning a millisecond later stays",
         [] {
             Core core = ctfCore(3000);
             core.entities.ctf->second.state = droppedUntil(3017);
             return core;
         },
         16,
         {},
         [](const Core&, const Commit& c) {
             // Comparing the whole flag state also shows that the position and return time of the
             // dropped flag have not moved.
             EXPECT_EQ(c.state.core.entities.ctf->second.state, droppedUntil(3017));
         }},
    };
}

// Runs each row through one advance and checks what they share, namely the revision, the clock and
// the texts, before the row's own check. A failed ASSERT in this body ends the test, so the rows
// after it are not run.
TEST(AdvanceGameBy, TimeDrivenRulesOnSmallStates) {
    for (const AdvanceCase& c : advanceCases()) {
        SCOPED_TRACE(c.name);
        const VersionedState before = stateOf(c.build());
        // Guards against a row whose hand-set fields contradict each other, which would make its
        // result meaningless.
        ASSERT_TRUE(VersionedState::wellFormed(before));
        const std::expected<Commit, Error> commit = applyAdvanceGameBy(before, c.deltaMs);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        // Every accepted advance uses up one revision, 5 to 6, including those in which only time
        // passes.
        EXPECT_EQ(commit->state.revision, Revision{6});
        EXPECT_EQ(commit->state.core.gameNow, GameTime{before.core.gameNow.value + c.deltaMs});
        const std::vector<std::string> texts = textsOf(*commit);
        // The scoreboard follows this headline, so only the first text is compared. The empty
        // check must come first because front() on an empty vector is undefined.
        if (!c.texts.empty() && c.texts.front() == "Timelimit hit.") {
            ASSERT_FALSE(texts.empty());
            EXPECT_EQ(texts.front(), "Timelimit hit.");
        } else {
            EXPECT_EQ(texts, c.texts);
        }
        c.check(before.core, *commit);
    }
}

// The core as the first three steps leave it: the rewind sample, the clock
// and the expired transients.
Core clockedCore(const Core& before, uint64_t nowMs) {
    // The sample has to be taken while gameNow still holds the old time, as it is stamped from the
    // core's clock. Setting the clock first would date the frame at nowMs.
    Core core = retainRewindFrame(before);
    core.entities = EntityTable::pruneExplosions(core.entities, nowMs);
    core.gameNow = GameTime{nowMs};
    return core;
}

// Rebuilds the expected core step by step and compares it as a whole, so that a regeneration pass
// after a time-limit end would show up as a difference.
TEST(AdvanceGameBy, TimeLimitEndRecordsTheLeaderAndResetsTheBodiesWithoutRegeneration) {
    Core source = timedCore(RespawnMode::ffa, 60984);
    source.rules.healthRegen = 5;
    aliveBody(source, 1).resources.health = 40;  // regeneration would be due
    const VersionedState before = stateOf(source);
    const std::expected<Commit, Error> commit = applyAdvanceGameBy(before, 16);
    ASSERT_TRUE(commit.has_value());

    // 60984 + 16 = 61000, exactly the start at 1000 plus the 60000 limit.
    Core ended = clockedCore(before.core, 61000);
    ended.match = endedMatchState(ended, 0, GameTime{61000});
    // The texts are built from the ended core before its bodies are reset, whereas the commit
    // holds the core after the reset.
    const std::vector<TransientEffect> effects =
        matchEndEffects(ended, seatId(0), MatchEndCause::timeLimit);
    const std::expected<Core, Error> reset = resetMatchBodies(ended, false);
    ASSERT_TRUE(reset.has_value());
    EXPECT_EQ(commit->state.core, *reset);
    EXPECT_EQ(commit->effects.list(), effects);
    EXPECT_EQ(textsOf(effects).front(), "Timelimit hit.");
}

// Puts two rules due in the same advance into one state and checks the sequence of their texts:
// flag returns come before the match start or countdown, and round events before the end of the
// match.
TEST(AdvanceGameBy, EffectsComeInStepOrderWhateverTheMode) {
    struct Case {
        const char* name;
        std::function<Core()> build;
        std::vector<std::string> leading;
        // The headline of the match-end texts that follow, if any.
        std::optional<std::string> then;
    };
    // Sacrifice plays without a time limit.
    const auto sacrificeCore = [](SacrificeRoundState round, TeamScores scores) {
        Core core = timedCore(RespawnMode::sacrifice, 61000);
        // timedCore sets a limit that ran out at 61000. Left in place, it could end these matches
        // for a reason the cases do not mean to test.
        core.rules.timeLimit = 0;
        core.match.teamScores = scores;
        core.sacrificeRound = std::move(round);
        return core;
    };
    // One point short of the win: the 16 ms step takes the scoring clock from 990 to 1006, which
    // brings the 100th point and the 100-37 in the expected text.
    const SacrificeRoundState nearlyWon{
        SacrificeAssignedRound{SacrificeRoundPoints{SacrificeRoundPoints::Running{99, 37}},
                               SacrificeAssignedSoul{SacrificeScoringClock{990}},
                               SacrificeObelisk::first, ObjectiveTeam::cyan}};
    // Some of these lambdas capture sacrificeCore and nearlyWon by reference, so both must stay
    // alive until the loop below has run.
    const std::vector<Case> cases = {
        {"the sacrifice clock releases the soul",
         [&] {
             return sacrificeCore(SacrificeRoundState{SacrificeOpeningSoul{
                                      SacrificeOpeningSoul::Waiting{GameTime{61016}}}},
                                  TeamScores{0, 1});
         },
         {"The Soul is available."},
         std::nullopt},
        {"a round won on the clock is settled in the same advance",
         [&] { return sacrificeCore(nearlyWon, TeamScores{0, 0}); },
         {"Cyan wins the round, 100-37.  Cyan 1 - 0 Gold"},
         std::nullopt},
        {"a second round win ends the match",
         [&] { return sacrificeCore(nearlyWon, TeamScores{1, 1}); },
         {"Cyan wins the round, 100-37.  Cyan 2 - 1 Gold"},
         "Roundlimit hit."},
        {"round start, then the time limit",
         [] {
             Core core = arenaCore(61000);
             core.rules.timeLimit = 60000;
             // The round opens at 61016 although the match limit passed at 61000. The opening is
             // handled first, so its text appears before the match ends in the same advance.
             core.match.roundStartsAt = GameTime{61016};
             return core;
         },
         {"Round has begun."},
         "Timelimit hit."},
        {"an arena round timing out, then the time limit",
         [] {
             Core core = arenaRoundCore(61984);
             core.rules.timeLimit = 60000;
             // A small lead in strength makes gold win the round that times out at 62000, so the
             // round text is not a draw.
             aliveBody(core, 1).resources.armor = 5;
             activeAt(core, 1).actor.score = 4;
             return core;
         },
         {"Gold wins the round.  Cyan 0 - 1 Gold"},
         "Timelimit hit."},
        {"a flag return, then the match start",
         [] {
             StateBuilder builder(RespawnMode::ctf);
             builder.gameTime(3000)
                 .bot(0, SeatLife::alive, RespawnTeam::cyan)
                 .bot(1, SeatLife::alive, RespawnTeam::gold);
             Core core = builder.core();
             // Countdown and flag return fall on the same millisecond, so the order of the two
             // texts comes from the order of the steps and not from their times.
             core.match.countdownEndsAt = GameTime{3016};
             core.entities.ctf->first.state = droppedUntil(3016);
             return core;
         },
         {"The cyan flag returned home.", "Match has begun."},
         std::nullopt},
        {"a flag return, then the countdown",
         [] {
             StateBuilder builder(RespawnMode::ctf);
             builder.gameTime(3000)
                 .bot(0, SeatLife::alive, RespawnTeam::cyan)
                 .bot(1, SeatLife::alive, RespawnTeam::gold);
             Core core = builder.core();
             // No countdown is set here. Two bots are always ready, so the advance begins one and
             // announces it after the returned flag.
             core.entities.ctf->second.state = droppedUntil(3016);
             return core;
         },
         {"The gold flag returned home.",
          matchCountdownText(TestStates::validRules(RespawnMode::ctf)).bytes()},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState before = stateOf(c.build());
        ASSERT_TRUE(VersionedState::wellFormed(before));
        const std::expected<Commit, Error> commit = applyAdvanceGameBy(before, 16);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        const std::vector<std::string> texts = textsOf(*commit);
        const std::size_t n = c.leading.size();
        // Without this guard, the range below could run past the end of texts, which is undefined.
        ASSERT_GE(texts.size(), n);
        EXPECT_EQ(
            std::vector<std::string>(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(n)),
            c.leading);
        if (c.then) {
            // One more text than the leading ones must exist before texts[n] may be read.
            ASSERT_GT(texts.size(), n);
            EXPECT_EQ(texts[n], *c.then);
            EXPECT_EQ(commit->state.core.match.phase, MatchPhase::postMatch);
        } else {
            // Without an end of the match, no text may follow the leading ones.
            EXPECT_EQ(texts.size(), n);
            EXPECT_NE(commit->state.core.match.phase, MatchPhase::postMatch);
        }
    }
}

// Gold's win at 62000 reaches the round limit of 1 while the time limit, due at 61000, has passed
// too. The round limit ends the match first, and the time-limit step must then leave it alone.
TEST(AdvanceGameBy, ARoundLimitEndAndTheTimeLimitInOneAdvanceEndTheMatchOnce) {
    Core source = arenaRoundCore(61984);
    source.rules.timeLimit = 60000;
    source.rules.arenaRoundLimit = 1;
    aliveBody(source, 1).resources.armor = 5;
    const VersionedState before = stateOf(source);
    const std::expected<Commit, Error> commit = applyAdvanceGameBy(before, 16);
    ASSERT_TRUE(commit.has_value());

    // finishArenaRound has to work on a core whose clock already reads 62000, so the earlier steps
    // are replayed first.
    Core clocked = clockedCore(before.core, 62000);
    const std::expected<ArenaRoundOutcome, Error> round =
        finishArenaRound(clocked, RespawnTeam::gold);
    ASSERT_TRUE(round.has_value());
    // An end by round limit is still followed by the regeneration pass, unlike an end by time
    // limit.
    EXPECT_EQ(commit->state.core, applyRegen(round->core));
    EXPECT_EQ(commit->effects.list(), round->effects);
    const std::vector<std::string> texts = textsOf(*commit);
    // The round result is the first text, so the headline for the end of the match comes second.
    EXPECT_EQ(texts[1], "Roundlimit hit.");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), "Timelimit hit."), 0);
    // This end records no winning slot, while the time-limit end stores the leader.
    EXPECT_FALSE(commit->state.core.match.result.has_value());
}

TEST(AdvanceGameBy, ARoundOpeningLeftOverFromAnEndedMatchStaysSilentInWarmup) {
    StateBuilder builder(RespawnMode::clanArena);
    builder.gameTime(8000)
        .bot(0, SeatLife::alive, RespawnTeam::cyan)
        .bot(1, SeatLife::alive, RespawnTeam::gold);
    Core source = builder.core();
    // Long past at a clock of 8000, so only the warmup phase keeps this opening from being acted
    // on. The countdown at 9000 is still ahead when the clock reaches 8016.
    source.match.roundStartsAt = GameTime{3000};
    source.match.countdownEndsAt = GameTime{9000};
    const std::expected<Commit, Error> quiet = applyAdvanceGameBy(stateOf(source), 16);
    ASSERT_TRUE(quiet.has_value());
    EXPECT_TRUE(quiet->effects.empty());
    // The leftover time is ignored, not cleared; it stays in the state until the next match
    // starts.
    EXPECT_EQ(quiet->state.core.match.roundStartsAt, GameTime{3000});
    EXPECT_FALSE(quiet->state.core.match.roundStartedAt.has_value());

    // The next match start sets the round fields afresh.
    const std::expected<Commit, Error> start = applyAdvanceGameBy(quiet->state, 984);
    // 8016 + 984 = 9000, exactly the end of the countdown.
    ASSERT_TRUE(start.has_value());
    EXPECT_EQ(textsOf(*start), std::vector<std::string>{"Match has begun."});
    // The first round opens 1000 ms after the start at 9000; the old value of 3000 has been
    // overwritten.
    EXPECT_EQ(start->state.core.match.roundStartsAt, GameTime{10000});
    EXPECT_FALSE(start->state.core.match.roundStartedAt.has_value());
}

// Calls the pass directly with a body that is due, one that is not, a dead player and a spectator,
// then runs it again as part of an advance.
TEST(ApplyRegen, WritesBackOnlyChangedLivingBodies) {
    StateBuilder builder(RespawnMode::ffa);
    builder.gameTime(5000)
        .phase(MatchPhase::active)
        .human(0)
        .human(1)
        .seat(2, Seat{.life = SeatLife::dead, .respawnAtMs = 9000})
        .seat(3, Seat{.life = SeatLife::spectating});
    Core core = builder.core();
    core.rules.healthRegen = 10;
    core.rules.armorRegen = 5;
    aliveBody(core, 0).resources.health = 50;  // due at once
    aliveBody(core, 1).resources.health = 50;
    // One millisecond after the clock of 5000, so the direct call must skip this body although its
    // health is low.
    aliveBody(core, 1).runtime.nextCadenceAt = 5001;  // not yet due
    // A dead player's body also has health to regain, which shows that the pass goes by life and
    // not by the numbers alone.
    std::get<DeadPlayer>(activeAt(core, 2).actor.life.value).body.resources.health = 50;

    const Core after = applyRegen(core);
    // The function for a single body supplies the expected value, and the fixed numbers below pin
    // its arithmetic: 50 + 10 = 60 health and 0 + 5 = 5 armor.
    const AlivePlayer expected0 =
        Step::Internal::advanceBodyCadence(core.rules, GameTime{5000}, aliveBody(core, 0));
    EXPECT_EQ(aliveBodyOf(after, 0), expected0);
    EXPECT_EQ(expected0.resources.health, 60);
    EXPECT_EQ(expected0.resources.armor, 5);
    // Covers the body not yet due, the dead player, the spectator and the empty slots up to 7;
    // each must come out unchanged.
    for (uint64_t slot = 1; slot < 8; ++slot) {
        SCOPED_TRACE(slot);
        EXPECT_EQ(after.slots[slot], core.slots[slot]);
    }
    Core rest = after;
    // With slot 0 put back, the rest of the core must equal the input, so the pass changes nothing
    // outside the slots.
    rest.slots[0] = core.slots[0];
    EXPECT_EQ(rest, core);

    // Through the advance the pass runs at the new game time.
    const std::expected<Commit, Error> commit = applyAdvanceGameBy(stateOf(core), 16);
    ASSERT_TRUE(commit.has_value());
    const Core& advanced = commit->state.core;
    EXPECT_EQ(aliveBodyOf(advanced, 0).resources.health, 60);
    // The cadence continues from the new clock: 5016 + 1000 = 6016. A pass that ran before the
    // clock moved would have counted from 5000.
    EXPECT_EQ(aliveBodyOf(advanced, 0).runtime.nextCadenceAt, 6016u);
    // Its cadence time of 5001 is reached at 5016, so the body skipped by the direct call now
    // gains its 10 points.
    EXPECT_EQ(aliveBodyOf(advanced, 1).resources.health, 60);
}

// A refusal at any step gives an error in place of a commit and leaves the input as it was. The
// cases cover the clock itself, steps that fail after it could move, and a revision that has no
// successor.
TEST(AdvanceGameBy, ARefusalKeepsNothing) {
    struct Case {
        const char* name;
        std::function<VersionedState()> build;
        uint64_t deltaMs;
        Error error;
    };
    // The clock alone can go past this value, as the table row at 1'000'000'000'000 shows. What is
    // refused here is ending the overdue round or match at such a time.
    const uint64_t pastSigned = 2147483000;
    const std::vector<Case> cases = {
        {"clock past 2^64 - 1",
         [] { return StateBuilder(RespawnMode::ffa).human(0).gameTime(kTop - 15).state(5); }, 16,
         Error{Error::gameClockOverflow{}}},
        {"match start refused",
         [] {
             StateBuilder builder(RespawnMode::clanArena);
             builder.gameTime(kTop - 1000).bot(0).bot(1);
             Core core = builder.core();
             // The clock reaches kTop - 984 without overflow and the match becomes due. Its first
             // round would open 1000 ms later, which is 16 beyond the largest value, so the start
             // is refused.
             core.match.countdownEndsAt = GameTime{kTop - 984};
             return stateOf(std::move(core));
         },
         16, Error{Error::gameClockOverflow{}}},
        {"arena round settlement refused",
         [=] {
             Core core = arenaRoundCore(pastSigned);
             return stateOf(std::move(core));
         },
         16, Error{Error::gameClockOverflow{}}},
        {"time-limit end refused", [=] { return stateOf(timedCore(RespawnMode::ffa, pastSigned)); },
         16, Error{Error::gameClockOverflow{}}},
        {"revision exhausted",
         [] { return StateBuilder(RespawnMode::ffa).human(0).gameTime(100).state(kTop); }, 16,
         Error{Error::revisionExhausted{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState before = c.build();
        ASSERT_TRUE(VersionedState::wellFormed(before));
        // A second value to compare against after the call, since the refused advance must leave
        // its input unchanged.
        const VersionedState copy = before;
        const std::expected<Commit, Error> commit = applyAdvanceGameBy(before, c.deltaMs);
        ASSERT_FALSE(commit.has_value());
        EXPECT_EQ(commit.error(), c.error);
        EXPECT_EQ(before, copy);
        EXPECT_EQ(before.core.rewind.size(), copy.core.rewind.size());
    }
    // The last representable time is reached.
    const std::expected<Commit, Error> last =
        applyAdvanceGameBy(StateBuilder(RespawnMode::ffa).gameTime(kTop - 16).state(5), 16);
    // From kTop - 16 a step of 16 lands exactly on the maximum, so the overflow check must let
    // this sum through.
    ASSERT_TRUE(last.has_value());
    EXPECT_EQ(last->state.core.gameNow, GameTime{kTop});
}

// Chains several advances and reads the newest frame after each, which shows what time and which
// players a sample holds, and how many frames are kept.
TEST(AdvanceGameBy, TakesTheRewindSampleBeforeTheClockMoves) {
    StateBuilder builder(RespawnMode::ffa);
    builder.gameTime(1000)
        .phase(MatchPhase::active)
        .human(0)
        .seat(3, Seat{.life = SeatLife::spectating})
        .seat(4, Seat{.life = SeatLife::dead, .respawnAtMs = 90000})
        .npcs(2, 1);
    VersionedState state = builder.state();
    std::vector<uint64_t> gaps;
    std::vector<uint64_t> times;
    for (const uint64_t delta : {16u, 500u, 16u, 0u, 16u}) {
        const std::expected<Commit, Error> commit = applyAdvanceGameBy(state, delta);
        ASSERT_TRUE(commit.has_value());
        state = commit->state;
        gaps.push_back(state.core.rewind.newest().gapMs);
        times.push_back(state.core.rewind.newest().timeMs);
    }
    // Each sample carries the clock from before its advance. The clock goes 1000, 1016, 1516,
    // 1532, 1532 and ends at 1548, which does not appear because the last sample was taken at
    // 1532.
    EXPECT_EQ(times, (std::vector<uint64_t>{1000, 1016, 1516, 1532, 1532}));
    // The gap is the time since the previous sample, held between 1 and 64: the step of 500 is
    // stored as 64 and the step of 0 as 1. The first sample has no predecessor and also gets 1.
    EXPECT_EQ(gaps, (std::vector<uint64_t>{1, 16, 64, 16, 1}));
    const RewindFrame& frame = state.core.rewind.newest();
    ASSERT_TRUE(frame.poses[0].has_value());
    EXPECT_EQ(frame.poses[0]->actor, seatId(0));
    EXPECT_EQ(frame.poses[0]->poseRevision, aliveBodyOf(state.core, 0).poseRevision);
    // The spectator in slot 3, the dead player in slot 4 and the empty slots leave no pose; only
    // living bodies are sampled.
    for (uint64_t slot = 1; slot < 8; ++slot) EXPECT_FALSE(frame.poses[slot].has_value()) << slot;
    EXPECT_EQ(frame.npcs.size(), 2u);

    // The 257th frame drops the oldest.
    for (int i = 0; i < 252; ++i) {
        const std::expected<Commit, Error> commit = applyAdvanceGameBy(state, 1);
        ASSERT_TRUE(commit.has_value());
        state = commit->state;
    }
    EXPECT_EQ(state.core.rewind.size(), 256u);
    // The frame from 1000 has been dropped, so the oldest one left is the second sample, from
    // 1016.
    EXPECT_EQ(state.core.rewind.frameAt(0).timeMs, 1016u);
}

// Checks that an advance in which nothing happens reuses the parts of the old state instead of
// copying them. Equal contents would not be enough here, so the test asks for shared storage.
TEST(AdvanceGameBy, AQuietAdvanceKeepsTheSharedParts) {
    StateBuilder builder(RespawnMode::ffa);
    builder.gameTime(4000).phase(MatchPhase::active).human(0).bot(1).npcs(3, 1);
    Core source = builder.core();
    source.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(TestStates::baseTriggers());
    // The 9000 lies beyond the new clock of 4016, so this entry gives the advance no reason to
    // rewrite the cooldown table.
    source.entities = *EntityTable::tryWithItemCooldown(source.entities, 2, 9000);
    for (uint64_t t = 0; t < 40; ++t) {
        // retainRewindFrame reads the time from the core, so the clock is set by hand before each
        // sample. The 40 frames run from 3000 to 3624, and the clock is then put at 4000, after
        // the last of them.
        source.gameNow = GameTime{3000 + t * 16};
        source = retainRewindFrame(source);
    }
    source.gameNow = GameTime{4000};
    const VersionedState before = stateOf(std::move(source));
    ASSERT_TRUE(VersionedState::wellFormed(before));
    const std::expected<Commit, Error> commit = applyAdvanceGameBy(before, 16);
    ASSERT_TRUE(commit.has_value());
    EXPECT_TRUE(commit->effects.empty());
    const Core& a = commit->state.core;
    const Core& b = before.core;
    EXPECT_TRUE(a.installedWorld->sharesWith(*b.installedWorld));
    EXPECT_TRUE(a.runtimeTriggers.sharesWith(b.runtimeTriggers));
    EXPECT_TRUE(a.entities.itemCooldowns.sharesWith(b.entities.itemCooldowns));
    EXPECT_TRUE(a.entities.npcs.sharesWith(b.entities.npcs));
    EXPECT_TRUE(a.entities.projectiles.sharesWith(b.entities.projectiles));
    EXPECT_TRUE(a.entities.explosions.sharesWith(b.entities.explosions));
    EXPECT_TRUE(a.entities.beams.sharesWith(b.entities.beams));
    EXPECT_TRUE(a.entities.sounds.sharesWith(b.entities.sounds));
    // There is room for one more frame, 40 to 41, so nothing is dropped and the old frames keep
    // their indices for the loop below.
    ASSERT_EQ(a.rewind.size(), b.rewind.size() + 1);
    // Comparing addresses shows that the old frames themselves are carried over; a copy with equal
    // contents would fail.
    for (uint64_t i = 0; i < b.rewind.size(); ++i)
        EXPECT_EQ(&a.rewind.frameAt(i), &b.rewind.frameAt(i)) << i;
}

}  // namespace
}  // namespace TimeAdvanceTest
}  // namespace QzGameMachine
