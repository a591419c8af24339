/*
 * Checks two steps around the publishing of a frame. Clearing turns pending damage pulses into hit
 * sounds and settles the motion of a dropped soul, while publishing the host's match end adds
 * effects and leaves the core as it was. The input cores mix living, dead, spectating and reserved
 * seats, or hold a sacrifice round. stateOf places them at revision 6, so an accepted step from
 * there has to return 7.
 */
#include "machine/step/FramePublication.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "machine/objectives/SacrificeRuntime.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/Scoreboard.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace FramePublicationTest {
namespace {

using namespace TestStates;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;

constexpr uint64_t nowMs = 3000;

// Slots 1, 2 and 7 alive, 5 dead, 3 spectating, 4 reserved.
Core frame() {
    return StateBuilder(RespawnMode::ffa)
        .gameTime(nowMs)
        .phase(MatchPhase::active)
        .human(1)
        .human(2)
        .human(7)
        .seat(5, Seat{.life = SeatLife::dead, .name = "d", .respawnAtMs = 4000})
        .seat(3, Seat{.life = SeatLife::spectating, .name = "p"})
        .reserve(4, 900)
        .core();
}

VersionedState stateOf(Core core, uint64_t revision = 6) {
    return VersionedState{std::move(core), kEpoch, Revision{revision}};
}

const Actor& actorIn(const Core& core, uint64_t slot) {
    return SlotPhase::activeOf(core.slots[slot].phase)->actor;
}
// A dead player still has a position, that of the body kept at death. A spectator has neither
// form, and std::get would throw for one.
Vec3F32 positionIn(const Core& core, uint64_t slot) {
    const PlayerLife& life = actorIn(core, slot).life;
    if (const auto* dead = std::get_if<DeadPlayer>(&life.value)) {
        return dead->body.position;
    }
    return std::get<AlivePlayer>(life.value).position;
}

TEST(ClearFramePublication, TurnsPulsesIntoHitCuesInSlotOrder) {
    Core core = frame();
    // Pulses are set in another order than the slots, so the order of the cues below has to come
    // from the walk over the slots.
    activeAt(core, 5).actor.damagePulse = 32767;  // dead since: still cued
    activeAt(core, 2).actor.damagePulse = 10;
    activeAt(core, 3).actor.damagePulse = 40;  // no body: no cue
    activeAt(core, 7).actor.damagePulse = 0;
    const VersionedState state = stateOf(core);
    const auto commit = applyClearFramePublication(state);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    EXPECT_EQ(commit->state.revision, Revision{7});
    EXPECT_TRUE(commit->effects.empty());
    const Core& after = commit->state.core;
    for (const uint64_t slot : {1u, 2u, 3u, 5u, 7u}) {
        // Slot 3 is included: a spectator gives no cue, but the pulse is cleared all the same and
        // cannot show up in a later frame.
        EXPECT_EQ(actorIn(after, slot).damagePulse, 0) << slot;
    }
    // The reserved slot has no actor to clear and must come through unchanged.
    EXPECT_EQ(after.slots[4], core.slots[4]);

    const std::vector<SoundEntity>& sounds = *after.entities.sounds;
    ASSERT_EQ(sounds.size(), 2u);
    const struct {
        uint64_t slot;
        uint32_t amountBits;
    } expected[] = {{2, 0x41200000u}, {5, 0x46FFFE00u}};  // 10.0 and 32767.0
    for (size_t i = 0; i < 2; ++i) {
        SCOPED_TRACE(i);
        const SoundEntity& sound = sounds[i];
        EXPECT_EQ(sound.kind, SoundKind::hit);
        EXPECT_EQ(sound.source, ProjectileOwner::byActor(seatId(expected[i].slot)));
        EXPECT_EQ(sound.position, positionIn(core, expected[i].slot));
        // The damage amount travels as a float in the x part of the velocity: a pulse of 10
        // becomes 10.0, with y and z zero.
        EXPECT_EQ(sound.velocity,
                  (Vec3F32{F32Bits{expected[i].amountBits}, F32Bits::zero, F32Bits::zero}));
        EXPECT_EQ(sound.startMs, nowMs);
    }
    EXPECT_NE(sounds[0].wireSlot, std::nullopt);
    EXPECT_NE(sounds[0].wireSlot, sounds[1].wireSlot);

    // The next clearing finds nothing to cue.
    const auto again = applyClearFramePublication(commit->state);
    ASSERT_TRUE(again.has_value()) << repr(again.error());
    // With the pulses at zero no new sound is made, and the two from the first clearing are still
    // there, since the whole core is equal.
    EXPECT_EQ(again->state.core, after);
    EXPECT_TRUE(again->effects.empty());
}

TEST(ClearFramePublication, WithoutDamageOnlyTheRevisionMoves) {
    for (const bool sacrifice : {false, true}) {
        SCOPED_TRACE(sacrifice);
        const VersionedState state = stateOf(sacrifice ? sacrificeCore() : frame());
        // Checks the fixture first, so that a malformed input is not mistaken for a fault of the
        // step.
        ASSERT_TRUE(VersionedState::wellFormed(state));
        const auto commit = applyClearFramePublication(state);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        EXPECT_EQ(commit->state.core, state.core);
        EXPECT_EQ(commit->state.revision, Revision{7});
        EXPECT_TRUE(commit->effects.empty());
    }
}

TEST(ClearFramePublication, ADroppedSoulIsPublishedWhereItIs) {
    Core core = sacrificeCore();
    ASSERT_TRUE(core.sacrificeRound.has_value());
    auto& round = std::get<SacrificeAssignedRound>(core.sacrificeRound->value);
    // The id is read from the core rather than written out, so that it names the present occupant
    // of slot 2.
    const ActorId dropper = ActiveSlot::actorId(SlotIndex::at<2>(), activeAt(core, 2));
    // The two points of the motion start apart, (40, 50, 60) and (10, 20, 30), so the effect of
    // clearing is visible: afterwards both have to be (40, 50, 60).
    round.soul.value = SacrificeDroppedSoul{
        SacrificeSoulMotion{at(40, 50, 60), at(10, 20, 30), at(1, 0, 0), GameTime{90000}}, dropper,
        GameTime{core.gameNow.value + 1000}};
    const VersionedState state = stateOf(core);
    ASSERT_TRUE(VersionedState::wellFormed(state));
    const auto commit = applyClearFramePublication(state);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& after = commit->state.core;
    ASSERT_TRUE(after.sacrificeRound.has_value());
    // The step must treat the round exactly as clearPublication does when called on it directly.
    EXPECT_EQ(*after.sacrificeRound, clearPublication(*core.sacrificeRound));
    const auto& soul = std::get<SacrificeDroppedSoul>(
        std::get<SacrificeAssignedRound>(after.sacrificeRound->value).soul.value);
    EXPECT_EQ(soul.motion.previousPosition, at(40, 50, 60));
    EXPECT_EQ(soul.motion.position, at(40, 50, 60));
}

TEST(PublishHostMatchEnd, AnnouncesAnActiveMatchAndChangesNothing) {
    // There is nothing to announce before a match or after its end, so both phases are refused and
    // no commit is made.
    for (const MatchPhase phase : {MatchPhase::warmup, MatchPhase::postMatch}) {
        const VersionedState state = stateOf(StateBuilder().phase(phase).human(1).core());
        const auto refused = applyPublishHostMatchEnd(state);
        ASSERT_FALSE(refused.has_value());
        EXPECT_EQ(refused.error(), Error(Error::invalidState{}));
    }
    Core core = frame();
    activeAt(core, 2).actor.score = 4;
    const VersionedState state = stateOf(core);
    const auto commit = applyPublishHostMatchEnd(state);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    EXPECT_EQ(commit->state.core, state.core);
    // The step announces the end but does not bring it about: the phase stays active.
    EXPECT_EQ(commit->state.core.match.phase, MatchPhase::active);
    EXPECT_EQ(commit->state.revision, Revision{7});
    EXPECT_EQ(commit->effects.list(), hostMatchEndEffects(state.core));
    // Builds the expected list by hand as well, which pins down what hostMatchEndEffects returns
    // and its order: the scoreboard first, then the closing message.
    EXPECT_EQ(commit->effects.list(), [&] {
        std::vector<TransientEffect> effects = matchScoreboardEffects(state.core);
        effects.push_back(
            TransientEffect::sendText(MessageAudience::all(), "Match has ended.", "major"));
        return effects;
    }());
}

}  // namespace
}  // namespace FramePublicationTest
}  // namespace QzGameMachine
