/*
 * Checks applyThrowSacrificeSoul, the command by which the carrier of the sacrifice soul throws it
 * along his view. Each test seats actors in a Core, wraps it with stateWith into a versioned state
 * holding a chosen round, calls the command once or twice and compares the returned commit with a
 * core built by hand. The outcomes fall into three groups: an error for an actor id that matches
 * no seat or a throw whose times do not fit, a commit that changes nothing but the revision, and a
 * commit that replaces the carried soul with a dropped one. Floats are compared by their bits, so
 * the expected arithmetic must round exactly as the command does.
 */
#include "machine/step/SoulThrow.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "machine/Machine.hpp"
#include "machine/combat/ProjectileFlight.hpp"
#include "machine/objectives/SacrificeRuntime.hpp"
#include "tests/machine/types/CoreFixtures.hpp"

namespace QzGameMachine {
namespace SoulThrowTest {
namespace {

using namespace CoreFixtures;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

// The expected deadlines are counted from this game time: 50000 + 30000 = 80000 and 50000 + 1000 =
// 51000.
constexpr uint64_t nowMs = 50000;

// Vec3F32 stores the bit patterns of single-precision floats, so bit_cast keeps even the sign of
// zero: 0.0f and -0.0f give different vectors here.
Vec3F32 floats(float x, float y, float z) {
    return Vec3F32{
        {std::bit_cast<uint32_t>(x)}, {std::bit_cast<uint32_t>(y)}, {std::bit_cast<uint32_t>(z)}};
}

// Slot 0: cyan holder; 1: cyan teammate; 2: gold opponent; 3: dead cyan;
// 4: cyan spectator; 5: bot without a team; 6 and 7 free.
const Vec3F32 holderPosition = floats(120.5f, -33.25f, 64.0f);
// 310.7, 0.1 and -42.3 have no exact binary form, so the sum with the throw has to round; whole
// numbers could hide a difference in the order of the arithmetic.
const Vec3F32 holderVelocity = floats(310.7f, 0.1f, -42.3f);
const SacrificeParticipant holder{actorId(0, 2), ObjectiveTeam::cyan};

// Takes the mode alone; the match phase and the round come later from stateWith. Slot 0 is seated
// with epoch 2 and the others with epoch 1, so an id for slot 0 can be wrong by being too old as
// well as too new.
Core seated(RespawnMode mode) {
    Core core = coreIn(mode);
    core.gameNow = GameTime{nowMs};
    // withActor takes the core by value and hands back the changed one, so each call must be
    // assigned back before the next seat is added.
    core = withActor(std::move(core), 0,
                     ActorSeat{.name = "p",
                               .life = alive(plainBodyAt(holderPosition, holderVelocity)),
                               .occupantEpoch = 2,
                               .team = RespawnTeam::cyan});
    core = withActor(std::move(core), 1,
                     ActorSeat{.name = "p",
                               .life = alive(plainBodyAt(floats(1, 2, 3))),
                               .occupantEpoch = 1,
                               .team = RespawnTeam::cyan});
    core = withActor(std::move(core), 2,
                     ActorSeat{.name = "p",
                               .life = alive(plainBodyAt(floats(4, 5, 6))),
                               .occupantEpoch = 1,
                               .team = RespawnTeam::gold});
    // The dead actor still has a body and a team, so a refusal to let him throw cannot rest on a
    // missing position.
    core = withActor(std::move(core), 3,
                     ActorSeat{.name = "p",
                               .life = dead(plainBodyAt(floats(7, 8, 9))),
                               .occupantEpoch = 1,
                               .team = RespawnTeam::cyan});
    core = withActor(
        std::move(core), 4,
        ActorSeat{
            .name = "p", .life = spectating(), .occupantEpoch = 1, .team = RespawnTeam::cyan});
    // No team is named for this bot, which leaves the seat's default in place.
    core = withActor(
        std::move(core), 5,
        ActorSeat{.name = "p", .life = alive(plainBodyAt(floats(0, 0, 0))), .occupantEpoch = 1});
    return core;
}

// Turns a seated core into a state that the command accepts. A throwaway Machine::init supplies
// the rules in their checked form; the world, the match and the round are then written over the
// given core. Pass nullopt for a match that has no round, as in warmup or in another mode.
VersionedState stateWith(Core core, std::optional<SacrificeRoundState> round,
                         MatchPhase phase = MatchPhase::active) {
    constexpr MachineEpoch epoch{4};
    Rules rules;
    // The mode is copied from the core, so rules built here cannot disagree with the mode the
    // seats were made for.
    rules.mode = core.rules.mode;
    rules.timeLimit = 0;
    rules.rocketSpeed = F32Bits{0x44160000u};
    const std::expected<VersionedState, Error> initial =
        Machine::init(epoch, rules, MonotonicDurationNs{10}, 9);
    // This has to be EXPECT: the ASSERT macros return without a value, which does not compile in a
    // function that returns a state. The next line therefore falls back to the unchecked rules
    // when init fails.
    EXPECT_TRUE(initial.has_value());
    const Rules checkedRules = initial.has_value() ? initial->core.rules : rules;
    InstalledWorld world;
    // The map carries the same epoch as the state and revision 0, and the counter below is set to
    // give 1 next, so the installed revision counts as already used.
    world.mapId = MapId{epoch, MapRevision{0}};
    world.sacrificeLayout =
        InstalledSacrificeLayout{floats(0, 0, 0), floats(500, 0, 0), floats(-500, 0, 0)};
    core.rules = checkedRules;
    core.mapRevisions = CounterState::next(1);
    core.installedWorld = Shared<InstalledWorld>(world);
    core.match.phase = phase;
    core.match.startedAt = GameTime{1000};
    core.sacrificeRound = std::move(round);
    // Starting at revision 7 means that a single accepted command must give 8.
    return VersionedState{std::move(core), epoch, Revision{7}};
}

SacrificeRoundState openingCarriedBy(const SacrificeParticipant& carrier) {
    return SacrificeRoundState{SacrificeOpeningSoul{carrier}};
}

// The points, the obelisk and the team are there to be preserved: a throw in an assigned round may
// replace the soul and must leave these three as they are.
SacrificeRoundState assignedCarriedBy(const SacrificeParticipant& carrier) {
    return SacrificeRoundState{SacrificeAssignedRound{
        SacrificeRoundPoints{SacrificeRoundPoints::Running{12, 40}}, SacrificeAssignedSoul{carrier},
        SacrificeObelisk::second, ObjectiveTeam::gold}};
}

// What every accepted throw that does nothing must give.
void expectUnchangedCommit(const VersionedState& before,
                           const std::expected<Commit, Error>& result) {
    // A fatal failure leaves this helper and not the test that called it; it keeps the lines below
    // from reading a commit that does not exist.
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->baseVersion, before.version());
    // An accepted command takes a new revision even when the core stays equal, so 7 becomes 8
    // here.
    EXPECT_EQ(result->state.revision.value, before.revision.value + 1);
    EXPECT_TRUE(result->state.core == before.core);
    EXPECT_TRUE(result->effects.empty());
}

// An actor id is a slot together with an occupant epoch, and both must match the seat.
TEST(SoulThrow, RefusesAnActorWithoutItsSlot) {
    const VersionedState state =
        stateWith(seated(RespawnMode::sacrifice), openingCarriedBy(holder));
    ASSERT_TRUE(VersionedState::wellFormed(state));
    // Slot 0 is held under epoch 2, so epoch 1 is too old and epoch 3 too new; slot 6 is free, and
    // slot 8 lies past the last slot, 7.
    for (const ActorId actor : {actorId(0, 1), actorId(0, 3), actorId(6, 0), actorId(8, 0)}) {
        SCOPED_TRACE(actor.slot);
        const std::expected<Commit, Error> result = applyThrowSacrificeSoul(state, actor, View{});
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), Error(Error::actorUnavailable{actor}));
    }
}

// An accepted throw by someone who cannot throw is not an error. The first five cases vary the
// actor while the soul is carried by the holder; the last four keep the holder and vary the round,
// so that neither half of the condition can be dropped unnoticed.
TEST(SoulThrow, AnyoneButTheHolderCommitsWithoutChange) {
    struct Case {
        std::string name;
        VersionedState state;
        ActorId actor;
    };
    // One seated core serves most of the cases; stateWith takes it by value, so no case sees
    // another's round.
    const Core sacrifice = seated(RespawnMode::sacrifice);
    const std::vector<Case> cases = {
        {"teammate", stateWith(sacrifice, openingCarriedBy(holder)), actorId(1, 1)},
        {"opponent", stateWith(sacrifice, assignedCarriedBy(holder)), actorId(2, 1)},
        {"dead actor", stateWith(sacrifice, openingCarriedBy(holder)), actorId(3, 1)},
        {"spectator", stateWith(sacrifice, openingCarriedBy(holder)), actorId(4, 1)},
        {"actor without a team", stateWith(sacrifice, openingCarriedBy(holder)), actorId(5, 1)},
        {"soul available",
         stateWith(sacrifice,
                   SacrificeRoundState{SacrificeOpeningSoul{SacrificeOpeningSoul::Available{}}}),
         holder.actor},
        {"soul secured",
         stateWith(sacrifice, SacrificeRoundState{SacrificeAssignedRound{
                                  SacrificeRoundPoints{SacrificeRoundPoints::Running{1, 2}},
                                  SacrificeAssignedSoul{SacrificeScoringClock{5}},
                                  SacrificeObelisk::first, ObjectiveTeam::cyan}}),
         holder.actor},
        {"no round in warmup", stateWith(sacrifice, std::nullopt, MatchPhase::warmup),
         holder.actor},
        {"no round outside sacrifice", stateWith(seated(RespawnMode::tdm), std::nullopt),
         holder.actor},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Checking the starting state first shows that a failure below comes from the command and
        // not from a badly built case.
        ASSERT_TRUE(VersionedState::wellFormed(c.state));
        // A throw made by mistake would put a dropped soul into the round, and the comparison of
        // the whole core would show it.
        expectUnchangedCommit(c.state, applyThrowSacrificeSoul(c.state, c.actor, View{4000, -900}));
    }
}

// Runs the same throw from an opening round and from an assigned one, since the soul sits in a
// different type in each and the rest of an assigned round must survive.
TEST(SoulThrow, TheHolderThrowsTheSoulAlongHisLook) {
    const View aim{-11000, 2500};
    const Vec3F32 look = ProjectileFlight::lookDirection(aim);
    // Each component: one single-precision product, then one sum.
    const auto component = [](F32Bits velocity, F32Bits direction) {
        const float thrown = std::bit_cast<float>(direction.bits) * 5000.0f;
        // Equality is by bits, so working in double or grouping the terms differently could miss
        // the expected value in its last bit.
        return F32Bits{std::bit_cast<uint32_t>(std::bit_cast<float>(velocity.bits) + thrown)};
    };
    const Vec3F32 expectedVelocity{component(holderVelocity.x, look.x),
                                   component(holderVelocity.y, look.y),
                                   component(holderVelocity.z, look.z)};
    // The soul starts at the holder's position, with the previous position equal to it, so it has
    // not moved yet at the moment of the throw. At game time 50000 the motion carries 80000 and
    // the soul 51000, beside the id of the thrower.
    const SacrificeDroppedSoul expectedSoul{
        SacrificeSoulMotion{holderPosition, holderPosition, expectedVelocity, nowMs + 30000},
        holder.actor, nowMs + 1000};

    struct Case {
        std::string name;
        SacrificeRoundState round;
        SacrificeRoundState thrown;
    };
    SacrificeRoundState assignedThrown = assignedCarriedBy(holder);
    // Only the soul of the copied round is replaced. std::get throws if the round is not an
    // assigned one, which would end the test at once.
    std::get<SacrificeAssignedRound>(assignedThrown.value).soul = {expectedSoul};
    const std::vector<Case> cases = {
        {"opening", openingCarriedBy(holder),
         SacrificeRoundState{SacrificeOpeningSoul{expectedSoul}}},
        {"assigned round", assignedCarriedBy(holder), assignedThrown},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState state = stateWith(seated(RespawnMode::sacrifice), c.round);
        ASSERT_TRUE(VersionedState::wellFormed(state));
        const std::expected<Commit, Error> result =
            applyThrowSacrificeSoul(state, holder.actor, aim);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->state.revision.value, 8u);
        EXPECT_TRUE(result->effects.empty());
        EXPECT_EQ(result->state.core.sacrificeRound, c.thrown);
        // Only the round changed: the thrower's body, and every sound, stay.
        Core expected = state.core;
        // Starts from the core before the throw and changes one field, so the comparison also
        // covers seats, match, entities and rules.
        expected.sacrificeRound = c.thrown;
        EXPECT_TRUE(result->state.core == expected);

        // The thrower no longer holds the soul: a second throw does nothing.
        expectUnchangedCommit(result->state,
                              applyThrowSacrificeSoul(result->state, holder.actor, aim));
    }
}

TEST(SoulThrow, AHolderStandingStillThrowsAtTheThrowSpeed) {
    Core core = seated(RespawnMode::sacrifice);
    // Seats slot 0 again without a velocity. The epoch stays 2, as otherwise the carrier recorded
    // in the round would no longer name this seat.
    core = withActor(std::move(core), 0,
                     ActorSeat{.name = "p",
                               .life = alive(plainBodyAt(holderPosition)),
                               .occupantEpoch = 2,
                               .team = RespawnTeam::cyan});
    const VersionedState state = stateWith(std::move(core), openingCarriedBy(holder));
    const View aim{0, 0};  // looks along -z
    const std::expected<Commit, Error> result = applyThrowSacrificeSoul(state, holder.actor, aim);
    ASSERT_TRUE(result.has_value());
    // The outer get needs the round to be still an opening soul and the inner one needs that soul
    // to be dropped; either throws if the throw left something else.
    const auto& soul = std::get<SacrificeDroppedSoul>(
        std::get<SacrificeOpeningSoul>(result->state.core.sacrificeRound->value).value);
    EXPECT_EQ(soul.motion.position, holderPosition);
    EXPECT_EQ(soul.motion.previousPosition, holderPosition);
    // 5000 times the look (0, -0, -1), each component summed with the still
    // velocity: +0 + -0 is +0.
    EXPECT_EQ(soul.motion.velocity, floats(0.0f, 0.0f, -5000.0f));
}

// A deadline that does not fit into 64 bits must give an error and no commit, since a wrapped sum
// would lie far in the past.
TEST(SoulThrow, AThrowThatCannotDropIsRefused) {
    // The return time would pass 2^64 - 1.
    Core core = seated(RespawnMode::sacrifice);
    // Adding 30000 to this time passes the largest value by 10000, while adding 1000 still fits,
    // so it is the longer deadline that fails.
    core.gameNow = GameTime{UINT64_MAX - 20000};
    const VersionedState state = stateWith(std::move(core), openingCarriedBy(holder));
    // The late clock alone does not make the state invalid; the error arises only when the throw
    // is worked out.
    ASSERT_TRUE(VersionedState::wellFormed(state));
    const std::expected<Commit, Error> result =
        applyThrowSacrificeSoul(state, holder.actor, View{});
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), Error(Error::internalInvariantViolation{}));
}

}  // namespace
}  // namespace SoulThrowTest
}  // namespace QzGameMachine
