/*
 * Checks what happens to a match at its start and end: seated bodies are killed with a shared
 * respawn time, carried or dropped objectives are reset, warmup totals are cleared, and a duel is
 * closed when a seat empties. The tests build a Core with StateBuilder, copy it, edit only the
 * fields that should change and compare whole Cores, so a stray change elsewhere fails too. The
 * body reset includes the objective reset, and the duel ending runs the body reset after it has
 * written the ended match state, so an overflow in the reset surfaces from both. Random draws and
 * sounds follow ascending slot order.
 */
#include "machine/match/MatchBoundary.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/match/DuelSeats.hpp"
#include "machine/types/DeathCues.hpp"
#include "machine/types/Scoreboard.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace MatchBoundaryTest {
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

// 2^31 - 1, the last respawn time the body reset accepts. Cores may hold a later game time as long
// as nobody has to be given a respawn time.
constexpr uint64_t kMaxSigned = 2147483647;

// The slot must be active: std::get throws std::bad_variant_access for any other phase, which
// fails the test instead of reading a wrong alternative.
const Actor& actorAt(const Core& core, uint64_t slot) {
    return std::get<ActiveSlot>(core.slots[slot].phase.value).actor;
}

// Gives the body behind a life whether it is alive or dead, since a reset also handles players who
// were already dead. A spectator holds neither, so std::get throws for one. The reference points
// into the life passed in and ends when that life is replaced.
const AlivePlayer& keptBody(const PlayerLife& life) {
    if (const auto* dead = std::get_if<DeadPlayer>(&life.value)) return dead->body;
    return std::get<AlivePlayer>(life.value);
}

// Slots 0 (alive human), 1 (spectator), 3 (dead bot) and 5 (alive human)
// with scores, captures, join times and a moving body.
Core boundaryCore(RespawnMode mode, uint64_t gameTimeMs) {
    // The four seats cover the cases a reset tells apart: alive, already dead and spectating,
    // human and bot. The scores are nonzero and one is negative, so clearing them is visible. The
    // dead bot's respawn at 90000 lies far behind the new one, which shows whether the reset
    // overwrites an existing respawn time.
    StateBuilder builder(mode);
    builder.gameTime(gameTimeMs)
        .phase(MatchPhase::active)
        .seat(0, Seat{.score = 7, .name = "zero"})
        .seat(1, Seat{.life = SeatLife::spectating, .score = 4, .name = "watcher"})
        .seat(3, Seat{.kind = SeatKind::bot,
                      .life = SeatLife::dead,
                      .score = -2,
                      .name = "bot",
                      .occupantEpoch = 4,
                      .respawnAtMs = 90000})
        .seat(5, Seat{.score = 3, .name = "five", .occupantEpoch = 1});
    Core core = builder.core();
    // Captures become 1, 2, 4 and 6, a different count for each slot, so a cleared or swapped
    // value shows up. Join time 11 differs from the game time, so a reset that forgets to stamp it
    // fails the comparison.
    for (const uint64_t slot : std::vector<uint64_t>{0, 1, 3, 5}) {
        activeAt(core, slot).actor.captures = static_cast<uint8_t>(slot + 1);
        activeAt(core, slot).actor.joinTime = GameTime{11};
    }
    // Slot 5 gets a velocity, armour and rockets because the death must treat them differently:
    // armour is cleared while rockets and velocity stay on the dead body.
    auto& moving = std::get<AlivePlayer>(activeAt(core, 5).actor.life.value);
    moving.velocity = at(3, -4, 0.5f);
    moving.resources.armor = 60;
    moving.resources.rockets = 9;
    return core;
}

// Replays the reset by hand for slots 0, 3 and 5 and expects the same Core. The spectator in slot
// 1 is left out of the loop, so he must keep his life, score and join time and make no sound.
TEST(ResetMatchBodies, KillsEverySeatedBodyWithOneRespawnTimeAndOwnDeathSounds) {
    for (const bool atMatchStart : {false, true}) {
        SCOPED_TRACE(atMatchStart ? "match start" : "match end");
        const Core before = boundaryCore(RespawnMode::ffa, 20000);
        const std::expected<Core, Error> reset = resetMatchBodies(before, atMatchStart);
        ASSERT_TRUE(reset.has_value());

        Core expected = before;
        // Starts from the same generator state as the reset and passes it on from draw to draw.
        // The draws match only if the reset also takes exactly one per seated body in ascending
        // slot order; another order would give the sounds to the wrong variants and an extra draw
        // would leave a different final state.
        GameplayRng rng = before.rng;
        std::vector<SoundEntity> sounds;
        for (const uint64_t slot : std::vector<uint64_t>{0, 3, 5}) {
            SCOPED_TRACE(slot);
            const DeathVariantDraw draw = drawDeathVariant(rng);
            rng = draw.rng;
            ActiveSlot& active = activeAt(expected, slot);
            // Copied by value because the next statement replaces the life that keptBody refers
            // into. The copy is still needed for the position and velocity of the sound.
            const AlivePlayer body = keptBody(active.actor.life);
            // The time is 20000 + 1000 = 21000 for each of them. Slot 3 was already dead until
            // 90000 and is moved to 21000 as well, so everyone seated comes back together.
            active.actor.life = PlayerLife{DeadPlayer{bodyAtMatchDeath(body), GameTime{21000}}};
            active.actor.joinTime = GameTime{20000};
            // Only a start clears score and captures. At the end they have to survive, as they are
            // the result that is still being shown.
            if (atMatchStart) {
                active.actor.score = 0;
                active.actor.captures = 0;
            }
            // The number of sounds checked so far is the index of the next one, which ties the
            // sounds to slot order. at() throws if the reset produced too few.
            const SoundEntity& sound = reset->entities.sounds->at(sounds.size());
            EXPECT_EQ(sound.kind, deathSoundKind(draw.variant));
            EXPECT_EQ(sound.source, std::optional(ProjectileOwner::byActor(
                                        ActiveSlot::actorId(*SlotIndex::tryOf(slot), active))));
            EXPECT_EQ(sound.position, body.position);
            EXPECT_EQ(sound.velocity, body.velocity);
            EXPECT_EQ(sound.startMs, 20000u);
            sounds.push_back(sound);
        }
        // Three sounds for four occupied slots: the spectator adds none.
        ASSERT_EQ(reset->entities.sounds->size(), 3u);
        expected.rng = rng;
        // The sounds were checked field by field above, so they are taken over here and the
        // whole-Core comparison covers the rest, including the final generator state.
        expected.entities.sounds = reset->entities.sounds;
        EXPECT_EQ(*reset, expected);
        // Health and armour went to 0, the rest of the body stayed.
        const auto& dead = std::get<DeadPlayer>(activeAt(expected, 5).actor.life.value);
        EXPECT_EQ(dead.body.resources, (Resources{0, 0, 0, 9, 0}));
        EXPECT_EQ(dead.body.velocity, at(3, -4, 0.5f));
    }
}

// The respawn time is game time + 1000 and must stay within 2^31 - 1. The check applies only when
// somebody is seated, as no respawn time is needed otherwise.
TEST(ResetMatchBodies, RespawnTimeStopsAtTheLargestSignedGameTime) {
    constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
    struct Case {
        const char* name;
        uint64_t gameTimeMs;
        bool seated;
        bool accepted;
    };
    // 2147482647 + 1000 gives exactly 2147483647 and is accepted; one millisecond more gives
    // 2147483648 and is refused. In the third case the 64-bit sum would wrap to 0, which looks
    // like a small valid time, so the addition itself has to be guarded and not just its result.
    const std::vector<Case> cases = {
        {"respawn exactly at 2^31 - 1", kMaxSigned - 1000, true, true},
        {"one millisecond later", kMaxSigned - 999, true, false},
        {"the sum overflows", kMax - 999, true, false},
        {"nobody seated at 2^31", kMaxSigned + 1, false, true},
        {"nobody seated at the largest time", kMax, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateBuilder builder(RespawnMode::ctf);
        builder.gameTime(c.gameTimeMs)
            .human(6, c.seated ? SeatLife::alive : SeatLife::spectating, RespawnTeam::gold);
        Core before = builder.core();
        // A carried flag gives the reset something to do even when the only player is a spectator,
        // so the accepted cases with nobody seated still change the Core.
        before.entities.ctf->first.state.value = CtfFlagState::Carried{seatId(6)};
        const std::expected<Core, Error> reset = resetMatchBodies(before, false);
        ASSERT_EQ(reset.has_value(), c.accepted);
        if (!c.accepted) {
            EXPECT_EQ(reset.error(), Error(Error::gameClockOverflow{}));
            continue;
        }
        if (c.seated) {
            const auto& dead = std::get<DeadPlayer>(actorAt(*reset, 6).life.value);
            EXPECT_EQ(dead.respawnAt, GameTime{kMaxSigned});
        } else {
            // Only the flag went home.
            Core expected = before;
            expected.entities.ctf->first.state.value = CtfFlagState::AtBase{};
            EXPECT_EQ(*reset, expected);
        }
    }
}

// Flags return to base at a start and at an end, from the carried and the dropped state alike. The
// sacrifice round is removed at a start but kept at an end, where the finished round stays
// readable.
TEST(MatchBoundaryObjectives, FlagsGoHomeAtBothBoundariesTheSoulOnlyAtAStart) {
    Core ctf = TestStates::ctfCore();  // the gold flag is carried
    // One flag is dropped and the other carried, so both ways of being away from base are covered
    // in one Core.
    ctf.entities.ctf->first.state.value =
        CtfDroppedFlag{at(1, 2, 3), at(1, 2, 4), at(0, 0, -5), GameTime{4000}};
    const Core sacrifice = TestStates::sacrificeCore();
    for (const bool atMatchStart : {false, true}) {
        SCOPED_TRACE(atMatchStart ? "match start" : "match end");
        const Core flags = resetMatchBoundaryObjectives(ctf, atMatchStart);
        Core expected = ctf;
        expected.entities.ctf->first.state.value = CtfFlagState::AtBase{};
        expected.entities.ctf->second.state.value = CtfFlagState::AtBase{};
        EXPECT_EQ(flags, expected);

        const Core round = resetMatchBoundaryObjectives(sacrifice, atMatchStart);
        EXPECT_EQ(round.sacrificeRound.has_value(), !atMatchStart);
        expected = sacrifice;
        // Whether the round is present was checked above. Taking it over here leaves the
        // comparison to prove that nothing but the round was touched.
        expected.sacrificeRound = round.sacrificeRound;
        EXPECT_EQ(round, expected);

        // The body reset starts from the same objectives.
        const std::expected<Core, Error> bodies = resetMatchBodies(ctf, atMatchStart);
        ASSERT_TRUE(bodies.has_value());
        EXPECT_EQ(bodies->entities.ctf, flags.entities.ctf);
        const std::expected<Core, Error> soul = resetMatchBodies(sacrifice, atMatchStart);
        ASSERT_TRUE(soul.has_value());
        EXPECT_EQ(soul->sacrificeRound, round.sacrificeRound);
    }
}

// Leaving warmup behind clears the numbers but kills nobody: lives, join times and the generator
// are part of the comparison and must be unchanged.
TEST(ResetWarmupMatchTotals, ClearsTeamScoresSeatedTotalsAndTheSacrificeRound) {
    Core before = boundaryCore(RespawnMode::sacrifice, 500);
    before.match.teamScores = TeamScores{1, 2};
    before.sacrificeRound = TestStates::sacrificeCore().sacrificeRound;
    // A nonzero damage pulse is not one of the totals. The expected Core keeps the 12, so a reset
    // that clears more of the actor than score and captures fails.
    activeAt(before, 0).actor.damagePulse = 12;
    const Core reset = resetWarmupMatchTotals(before);

    Core expected = before;
    expected.match.teamScores = TeamScores{0, 0};
    expected.sacrificeRound.reset();
    for (const uint64_t slot : std::vector<uint64_t>{0, 3, 5}) {
        activeAt(expected, slot).actor.score = 0;
        activeAt(expected, slot).actor.captures = 0;
    }
    EXPECT_EQ(reset, expected);
    EXPECT_EQ(activeAt(expected, 1).actor.score, 4);  // the spectator keeps his
}

// ---- A vacated duel seat ----

struct VacancyCase {
    const char* name;
    RespawnMode mode;
    MatchPhase phase;
    std::vector<uint64_t> leaving;  // slots freed by the command
    std::vector<uint64_t> benched;  // slots turned spectator by the command
    bool joins;                     // a new player takes slot 6 alive
    std::optional<uint64_t> winner;
};

// Compares the Core before and after a command. The match ends only if it was active, in duel,
// midair rocket or dmm4, and has fewer seated players than before; a player who turns spectator
// counts as gone just like one who leaves.
TEST(EndActiveDuelAfterSeatVacancy, EndsOnlyARunningDuelLikeMatchThatLostASeat) {
    // If one duellist stays he wins whatever the score: in the first case slot 5 wins because slot
    // 2 left. If both go, the winner is the lowest slot seated before, so 2 wins even though 5 is
    // freed first. With a joiner the count goes from two to two and the duel runs on with a new
    // opponent.
    const std::vector<VacancyCase> cases = {
        {"the one who stays wins", RespawnMode::duel, MatchPhase::active, {2}, {}, false, 5},
        {"benched to spectate", RespawnMode::duel, MatchPhase::active, {}, {5}, false, 2},
        {"midair rocket", RespawnMode::midairRocket, MatchPhase::active, {5}, {}, false, 2},
        {"dmm4", RespawnMode::dmm4, MatchPhase::active, {2}, {}, false, 5},
        {"both leave: lowest seat before",
         RespawnMode::duel,
         MatchPhase::active,
         {5, 2},
         {},
         false,
         2},
        {"warmup", RespawnMode::duel, MatchPhase::warmup, {2}, {}, false, std::nullopt},
        {"post-match", RespawnMode::duel, MatchPhase::postMatch, {2}, {}, false, std::nullopt},
        {"tdm", RespawnMode::tdm, MatchPhase::active, {2}, {}, false, std::nullopt},
        {"ffa", RespawnMode::ffa, MatchPhase::active, {2}, {}, false, std::nullopt},
        {"seat count kept", RespawnMode::duel, MatchPhase::active, {2}, {}, true, std::nullopt},
        {"nobody left", RespawnMode::duel, MatchPhase::active, {}, {}, false, std::nullopt},
    };
    for (const VacancyCase& c : cases) {
        SCOPED_TRACE(c.name);
        StateBuilder builder(c.mode);
        builder.gameTime(30000)
            .phase(c.phase)
            .seat(2, Seat{.score = 4, .name = "two", .occupantEpoch = 3})
            .seat(5, Seat{.life = SeatLife::dead, .score = 6, .name = "five", .respawnAtMs = 31000})
            .human(7, SeatLife::spectating);
        const Core before = builder.core();
        Core after = before;
        // The later Core has its own time, 40 ms on. The end time and the respawn times below must
        // come from it and not from the earlier one.
        after.gameNow = GameTime{30040};
        for (const uint64_t slot : c.leaving)
            after = replaceSlotPhase(after, *SlotIndex::tryOf(slot), SlotPhase::free());
        for (const uint64_t slot : c.benched)
            activeAt(after, slot).actor.life = PlayerLife{PlayerLife::Absent{}};
        if (c.joins) {
            // A second builder makes a complete active slot 6, which is then copied in. Building
            // it in the first one would have put the player into the earlier Core too.
            StateBuilder joiner(c.mode);
            joiner.human(6);
            after.slots[6] = joiner.core().slots[6];
        }

        const std::expected<SeatVacancyOutcome, Error> outcome =
            endActiveDuelAfterSeatVacancy(before, after);
        ASSERT_TRUE(outcome.has_value());
        if (!c.winner) {
            // The Core handed back is the later one, so the command's own changes are kept when no
            // duel ends.
            EXPECT_EQ(outcome->core, after);
            EXPECT_TRUE(outcome->effects.empty());
            continue;
        }
        const MatchState& match = outcome->core.match;
        EXPECT_EQ(match.phase, MatchPhase::postMatch);
        EXPECT_EQ(match.result, SlotIndex::tryOf(*c.winner));
        EXPECT_EQ(match.endedAt, std::optional(GameTime{30040}));

        // The scoreboard of the ended core and the closing line; no
        // headline and no winner line.
        Core ended = after;
        ended.match = match;
        std::vector<TransientEffect> expected = matchScoreboardEffects(ended);
        expected.push_back(
            TransientEffect::sendText(MessageAudience::all(), "Match has ended.", "major"));
        EXPECT_EQ(outcome->effects, expected);

        // Runs over those still seated, so it does nothing in the case where both left.
        for (const SlotIndex slot : seatedSlots(outcome->core)) {
            SCOPED_TRACE(slot.value());
            const auto* dead =
                std::get_if<DeadPlayer>(&actorAt(outcome->core, slot.value()).life.value);
            ASSERT_NE(dead, nullptr);
            // 30040 + 1000 = 31040. Slot 5 was already dead until 31000, so when he stays his
            // earlier respawn time is replaced.
            EXPECT_EQ(dead->respawnAt, GameTime{31040});
            // Ending a match runs the body reset in its match end form, which keeps the scores.
            EXPECT_EQ(actorAt(outcome->core, slot.value()).score,
                      activeAt(after, slot.value()).actor.score);
        }
    }
}

// The earlier time would still give the allowed 2147483647, while the later one gives 2147483648.
// The error therefore also proves that the reset uses the later clock and that its failure is
// passed on instead of a half-ended match.
TEST(EndActiveDuelAfterSeatVacancy, AResetFailureIsAClockOverflow) {
    StateBuilder builder(RespawnMode::duel);
    builder.gameTime(kMaxSigned - 1000).phase(MatchPhase::active).human(2).human(5);
    const Core before = builder.core();
    Core after = replaceSlotPhase(before, *SlotIndex::tryOf(5), SlotPhase::free());
    after.gameNow = GameTime{kMaxSigned - 999};
    const std::expected<SeatVacancyOutcome, Error> outcome =
        endActiveDuelAfterSeatVacancy(before, after);
    ASSERT_FALSE(outcome.has_value());
    EXPECT_EQ(outcome.error(), Error(Error::gameClockOverflow{}));
}

}  // namespace
}  // namespace MatchBoundaryTest
}  // namespace QzGameMachine
