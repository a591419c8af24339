/*
 * Tests the two commands that kill a player. A suicide goes through damage: it is announced, can
 * cost points and can even end the match. Marking dead only records the death, with its sound and
 * the release of a carried flag, and leaves the match alone. Both set the respawn 1000 after the
 * current game time, and both refuse a stale or empty seat and one that is spectating. The states
 * come from a builder, and the expected sounds and effects partly from the same helpers the game
 * code offers.
 */
#include "machine/step/DeathCommands.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "machine/objectives/ObjectiveRelease.hpp"
#include "machine/types/DeathCues.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace DeathCommandsTest {
namespace {

using namespace TestStates;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

// The slot must hold an active player, since the result of activeOf is dereferenced unchecked. The
// reference points into the core, which has to outlive it.
const Actor& actorIn(const Core& core, uint64_t slot) {
    return SlotPhase::activeOf(core.slots[slot].phase)->actor;
}
// Gives null when the player is not dead, which lets a test assert on the life before reading the
// body.
const DeadPlayer* deadIn(const Core& core, uint64_t slot) {
    return std::get_if<DeadPlayer>(&actorIn(core, slot).life.value);
}

TEST(PlayerSuicide, DiesThroughTheDamagePath) {
    struct Case {
        const char* name;
        RespawnMode mode;
        MatchPhase phase;
        RespawnTeam team;
        int64_t score;
        TeamScores teams;
    };
    // The seat starts with a score of 2. Warmup leaves it there, and an active match takes it to
    // 1. In tdm the gold team loses a point as well, which takes it from 0 to -1, so team scores
    // can go below zero.
    const Case cases[] = {
        {"warmup keeps the score",
         RespawnMode::ffa,
         MatchPhase::warmup,
         RespawnTeam::unassigned,
         2,
         {0, 0}},
        {"a match costs a point",
         RespawnMode::ffa,
         MatchPhase::active,
         RespawnTeam::unassigned,
         1,
         {0, 0}},
        {"tdm also costs the team",
         RespawnMode::tdm,
         MatchPhase::active,
         RespawnTeam::gold,
         1,
         {0, -1}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState state = StateBuilder(c.mode)
                                         .gameTime(4000)
                                         .phase(c.phase)
                                         .seat(3, Seat{.team = c.team, .score = 2, .name = "s"})
                                         .state(5);
        const std::expected<Commit, Error> commit = applyPlayerSuicide(state, seatId(3));
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        EXPECT_EQ(commit->state.revision, Revision{6});
        const Core& core = commit->state.core;
        const DeadPlayer* dead = deadIn(core, 3);
        ASSERT_NE(dead, nullptr);
        // The game time of 4000 plus the delay of 1000.
        EXPECT_EQ(dead->respawnAt, GameTime{5000});
        EXPECT_EQ(dead->body.resources.health, 0);
        EXPECT_EQ(actorIn(core, 3).score, c.score);
        EXPECT_EQ(core.match.teamScores, c.teams);
        const std::vector<TransientEffect> effects{
            TransientEffect::sendText(MessageAudience::all(), "'s' chose to respawn.", "")};
        EXPECT_EQ(commit->effects.list(), effects);
    }
}

// In dmm4 sudden death a suicide breaks the tie: the other seat wins at the
// time limit, and the commit ends the match and resets the seated bodies.
TEST(PlayerSuicide, BreakingASuddenDeathTieEndsTheMatch) {
    VersionedState state = StateBuilder(RespawnMode::dmm4)
                               .gameTime(4000)
                               .phase(MatchPhase::active)
                               .seat(0, Seat{.score = 3, .name = "a"})
                               .seat(1, Seat{.score = 3, .name = "b"})
                               .state(2);
    // The limit equals the game time, so time is already up and only the 3:3 tie keeps the match
    // going. The suicide takes a down to 2, which leaves b ahead and makes slot 1 the result.
    editCore(state, [&](Core& changed) { changed.rules.timeLimit = 4000; });
    const std::expected<Commit, Error> commit = applyPlayerSuicide(state, seatId(0));
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& core = commit->state.core;
    EXPECT_EQ(core.match.phase, MatchPhase::postMatch);
    EXPECT_EQ(core.match.result, SlotIndex::tryOf(1));
    EXPECT_EQ(core.match.endedAt, GameTime{4000});
    const std::vector<TransientEffect>& effects = commit->effects.list();
    // The suicide is announced before the end of the match, so the headline is the second effect
    // and the list must hold at least two.
    ASSERT_GE(effects.size(), 2u);
    EXPECT_EQ(effects[0],
              TransientEffect::sendText(MessageAudience::all(), "'a' chose to respawn.", ""));
    const auto* headline = std::get_if<TransientEffect::SendText>(&effects[1].value);
    ASSERT_NE(headline, nullptr);
    EXPECT_EQ(headline->text, "Timelimit hit.");
    // b did nothing, yet it is dead too, because the end of the match resets both bodies with the
    // same respawn time.
    for (const uint64_t slot : {0u, 1u}) {
        SCOPED_TRACE(slot);
        const DeadPlayer* dead = deadIn(core, slot);
        ASSERT_NE(dead, nullptr);
        EXPECT_EQ(dead->respawnAt, GameTime{5000});
    }
}

// A dead or spectating player is refused for its life. An occupied slot addressed with another
// epoch and an empty slot both give actorUnavailable.
TEST(PlayerSuicide, RefusesWhoCannotDie) {
    const VersionedState state =
        StateBuilder().human(0, SeatLife::dead).human(1, SeatLife::spectating).human(2).state();
    EXPECT_EQ(applyPlayerSuicide(state, seatId(0)).error(),
              Error(Error::combatantNotAlive{seatId(0)}));
    EXPECT_EQ(applyPlayerSuicide(state, seatId(1)).error(),
              Error(Error::combatantNotAlive{seatId(1)}));
    EXPECT_EQ(applyPlayerSuicide(state, seatId(2, 1)).error(),
              Error(Error::actorUnavailable{seatId(2, 1)}));
    EXPECT_EQ(applyPlayerSuicide(state, seatId(5)).error(),
              Error(Error::actorUnavailable{seatId(5)}));
}

// Marking a player who is already dead is not refused: the death is recorded afresh, and the old
// respawn time of 5200 becomes 5000 + 1000 = 6000.
TEST(MarkDead, RecordsTheDeathWhereTheBodyIs) {
    for (const SeatLife life : {SeatLife::alive, SeatLife::dead}) {
        SCOPED_TRACE(life == SeatLife::alive ? "alive" : "already dead");
        VersionedState state =
            StateBuilder(RespawnMode::tdm)
                .gameTime(5000)
                .phase(MatchPhase::active)
                .seat(
                    2,
                    Seat{.life = life, .team = RespawnTeam::cyan, .score = 4, .respawnAtMs = 5200})
                .state(1);
        AlivePlayer original;
        editCore(state, [&](Core& changed) {
            Actor& actor = activeAt(changed, 2).actor;
            // The body lives in a different place for each life, but the command must treat both
            // alike, so one pointer serves the two cases.
            AlivePlayer* body = life == SeatLife::alive
                                    ? &std::get<AlivePlayer>(actor.life.value)
                                    : &std::get<DeadPlayer>(actor.life.value).body;
            // Nonzero values make the change visible: health and armor must drop to 0 while the
            // other resources stay as they were.
            body->resources = Resources{55, 20, 3, 4, 5};
            original = *body;
        });
        const Actor actor = actorIn(state.core, 2);

        const std::expected<Commit, Error> commit = applyMarkDead(state, seatId(2));

        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        const Core& core = commit->state.core;
        const DeadPlayer* dead = deadIn(core, 2);
        ASSERT_NE(dead, nullptr);
        EXPECT_EQ(dead->respawnAt, GameTime{6000});
        AlivePlayer expected = original;
        expected.resources.health = 0;
        expected.resources.armor = 0;
        EXPECT_EQ(dead->body, expected);
        // Putting the old life back makes the comparison cover the rest of the actor, including
        // the score of 4, which a marked death does not lower.
        Actor keptActor = actorIn(core, 2);
        keptActor.life = actor.life;
        EXPECT_EQ(keptActor, actor);
        // The cue is drawn from the generator as it was before the command and from the body with
        // health already at 0. Drawing at another point would give a different input and could
        // pick another sound.
        const DeathCueDraw draw = drawDeathCue(state.core.rng, seatId(2), expected, GameTime{5000});
        EXPECT_EQ(core.rng, draw.rng);
        ASSERT_EQ(core.entities.sounds->size(), 1u);
        const SoundEntity& sound = core.entities.sounds->at(0);
        EXPECT_EQ(sound.kind, deathSoundKind(draw.cue.variant));
        EXPECT_EQ(sound.source, ProjectileOwner::byActor(seatId(2)));
        EXPECT_EQ(sound.position, expected.position);
        EXPECT_EQ(sound.velocity, expected.velocity);
        EXPECT_TRUE(commit->effects.empty());
        // Unlike a suicide in an active tdm match, this costs neither the player nor the team a
        // point.
        EXPECT_EQ(core.match, state.core.match);
        // The same state gives the same sound.
        EXPECT_EQ(applyMarkDead(state, seatId(2)), commit);
    }
}

TEST(MarkDead, Refusals) {
    // At this clock the deadline does not fit: UINT64_MAX - 999 + 1000 is one past the largest
    // value. The spectator in slot 0 still gets playerNotAlive, so life is checked before the
    // deadline.
    const VersionedState state =
        StateBuilder().human(0, SeatLife::spectating).human(1).gameTime(UINT64_MAX - 999).state();
    EXPECT_EQ(applyMarkDead(state, seatId(3)).error(), Error(Error::actorUnavailable{seatId(3)}));
    EXPECT_EQ(applyMarkDead(state, seatId(0, 1)).error(),
              Error(Error::actorUnavailable{seatId(0, 1)}));
    EXPECT_EQ(applyMarkDead(state, seatId(0)).error(), Error(Error::playerNotAlive{seatId(0)}));
    EXPECT_EQ(applyMarkDead(state, seatId(1)).error(),
              Error(Error::deathDeadlineOverflow{seatId(1)}));
}

// A carrier marked dead drops its flag: the commit carries the release's
// effects, and after the release's own flag sound come the death sound and
// one more flag sound.
TEST(MarkDead, ACarrierDropsItsFlag) {
    VersionedState state{ctfCore(), kEpoch, Revision{0}};
    // Runs the release alone on the same state, as the measure for what the command must contain.
    const auto release = Step::Internal::releaseObjectiveParticipationBy(state.core, kBotId);
    ASSERT_TRUE(release.has_value());
    // Without this check, comparing the effects below could pass with two empty lists.
    ASSERT_FALSE(release->effects.empty());
    const size_t soundsBefore = state.core.entities.sounds->size();

    const std::expected<Commit, Error> commit = applyMarkDead(state, kBotId);

    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    EXPECT_EQ(commit->effects.list(), release->effects);
    const std::vector<SoundEntity>& sounds = *commit->state.core.entities.sounds;
    const size_t released = release->core.entities.sounds->size();
    ASSERT_EQ(sounds.size(), released + 2);
    // The release must have added a sound of its own, which also makes the index released - 1
    // valid.
    ASSERT_GT(released, soundsBefore);
    EXPECT_EQ(sounds[released - 1].kind, SoundKind::flagDropped);
    // The death sound names the bot as its source, while the flag sound after it has none.
    EXPECT_EQ(sounds[released].source, ProjectileOwner::byActor(kBotId));
    EXPECT_EQ(sounds[released + 1].kind, SoundKind::flagDropped);
    EXPECT_EQ(sounds[released + 1].source, std::nullopt);
    EXPECT_EQ(commit->state.core.entities.ctf, release->core.entities.ctf);
}

}  // namespace
}  // namespace DeathCommandsTest
}  // namespace QzGameMachine
