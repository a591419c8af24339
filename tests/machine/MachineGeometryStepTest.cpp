/*
 * Checks how Machine::stepWithGeometry routes commands, by comparing its results with direct calls
 * of the transactions and with Machine::step. The tests go from refusals that precede every listed
 * command, through the route of each geometry command, to commands that simply pass on to the
 * worldless step. They share a geometry without surfaces and a state at revision 5. The
 * comparisons run both sides on the same unchanged state, so they depend on equal inputs giving
 * equal results.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "machine/Machine.hpp"
#include "machine/combat/FlightTransaction.hpp"
#include "machine/combat/LagCompensatedHitscan.hpp"
#include "machine/combat/NpcHitscan.hpp"
#include "machine/combat/RocketFire.hpp"
#include "machine/movement/MovementTransaction.hpp"
#include "machine/npc/NpcAdvance.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace MachineGeometryStepTest {
namespace {

using QzGamelogicModel::Geometry::Float64::Geometry;
using TestStates::seatId;
using TestStates::StateBuilder;
using Result = std::expected<Commit, Error>;

// The command takes the inaccuracy as a bit pattern, and the direct call in the routing test
// receives the same bits.
constexpr uint64_t kNpcInaccuracyBits = 0x4097700000000000u;  // 1500.0

// Text for failure messages. The error is read only when no commit is held, because error() on a
// success is undefined.
std::string describe(const Result& result) {
    return result ? "commit of revision " + std::to_string(result->state.revision.value)
                  : repr(result.error());
}

// Copies the state's own version and the current schema, so the envelope is valid and any refusal
// comes from a later check. The command is taken by value, which leaves the callers' tables
// reusable.
Request requestFor(const VersionedState& state, Command command) {
    return Request{state.version(), std::move(command), requestSchemaVersion};
}

// Built on the first call and kept for the whole run, so references to it stay valid in the
// transaction lambdas.
const Geometry& openWorld() {
    static const Geometry world = QzGamelogicModel::Geometry::Float64::geometryOfSurfaces({});
    return world;
}

// Free for all at 7000 ms: slots 0 and 1 alive humans, 2 an alive bot, two
// alive NPCs and a dead one.
VersionedState worldState() {
    // At revision 5, a request for 4 is stale and a successful step must give 6.
    return StateBuilder().gameTime(7000).human(0).human(1).bot(2).npcs(2, 1).state(5);
}

TEST(MachineStepWithGeometry, ChecksTheEnvelopeBeforeEveryTransaction) {
    const VersionedState state = worldState();
    const View aim{0, 0};
    // Both loops below run this whole list, so a command added here is checked against the
    // envelope and against the broken state.
    const std::vector<Command> commands = {
        Command::advanceNpcs{16, kNpcInaccuracyBits},
        Command::damageNpcsHitscan{seatId(0), NpcHitscanShot{0, aim, 1, true}},
        // An unknown weapon byte is refused only after the envelope.
        Command::damageNpcsHitscan{seatId(0), NpcHitscanShot{7, aim, 1, true}},
        Command::fireWeapon{seatId(0), aim, FireWeaponTiming{}, 0},
        Command::fireWeapon{seatId(0), aim, FireWeaponTiming{}, 1},
        Command::movePlayer{seatId(0), PlayerMovement{aim, 0, 16}},
        Command::allMovement{16},
        Command::advanceProjectilesBy{16},
        Command::advanceGameBy{16},
    };
    const MachineEpoch other{state.machineEpoch.value + 1};
    struct Case {
        const char* name;
        MachineVersion version;
        uint16_t schema;
        Error error;
    };
    // The first two rows carry two faults each, which fixes the order. The schema row also has a
    // foreign epoch, yet the schema error must win; the epoch row also has revision 4, yet the
    // epoch error must win. The last row is wrong in its revision alone.
    const Case cases[] = {
        {"schema", {other, Revision{5}}, 2, Error::unsupportedRequestVersion{2}},
        {"epoch", {other, Revision{4}}, 1, Error::staleMachineEpoch{other, state.machineEpoch}},
        {"revision",
         {state.machineEpoch, Revision{4}},
         1,
         Error::staleRevision{Revision{4}, Revision{5}}},
    };
    for (const Case& c : cases) {
        for (const Command& command : commands) {
            SCOPED_TRACE(testing::Message()
                         << c.name << " / " << commandConstructorName(command.constructor()));
            const Result result = Machine::stepWithGeometry(
                state, Request{c.version, command, c.schema}, openWorld());
            ASSERT_FALSE(result.has_value()) << describe(result);
            EXPECT_EQ(result.error(), c.error);
        }
    }
    // A state that fails the invariant.
    const VersionedState broken = StateBuilder().withoutWorld().reserve(2, 9).state(5);
    // Without this check the loop below could run on a valid state and prove nothing about the
    // invariant.
    ASSERT_FALSE(VersionedState::wellFormed(broken));
    for (const Command& command : commands) {
        SCOPED_TRACE(commandConstructorName(command.constructor()));
        // The request uses the broken state's own version, so the envelope matches and the
        // invariant is left as the reason to refuse. Weapon byte 7 yields the same error on either
        // ground.
        const Result result =
            Machine::stepWithGeometry(broken, requestFor(broken, command), openWorld());
        ASSERT_FALSE(result.has_value()) << describe(result);
        EXPECT_EQ(result.error(), Error(Error::invalidState{}));
    }
}

// Each row pairs a command with the call it should end in, and both run on the same state. Whole
// results are compared, so an equal refusal is a match too, as in the row for weapon byte 2.
TEST(MachineStepWithGeometry, EveryCommandReachesItsTransaction) {
    const VersionedState state = worldState();
    const Geometry& world = openWorld();
    const ActorId shooter = seatId(0);
    const View aim{2048, 300};
    // The values differ from the defaults, and the claimed time lies 20 ms before the state's
    // 7000, inside the 200 ms limit.
    const FireWeaponTiming timing{.sequence = 4,
                                  .issuedAtMs = 6990,
                                  .claimedTimeMs = 6980,
                                  .maxRewindMs = 200,
                                  .rewind = true};
    using Transaction = std::function<Result(const VersionedState&)>;
    // The weapon is captured by value because the parameter is gone once this factory returns. The
    // rest are references to locals of the test, which outlive the table.
    auto hitscan = [&](HitscanWeapon weapon) -> Transaction {
        return [&, weapon](const VersionedState& s) {
            return applyAuthoritativeHitscan(world, s, shooter, aim, weapon, timing);
        };
    };
    // Takes neither timing nor geometry, so both rocket rows must produce the same commit although
    // their timings differ.
    const Transaction rocket = [&](const VersionedState& s) {
        return Combat::applyFireRocket(s, shooter, aim);
    };
    const Transaction step = [](const VersionedState& s) {
        return Machine::step(s, requestFor(s, Command::advanceGameBy{16}));
    };
    struct Case {
        const char* name;
        Command command;
        Transaction transaction;
    };
    // The weapon byte is read differently by the two commands. For NPC hitscan, 0 is rail, 1 is
    // shaft and 2 is refused; for fireWeapon, 0 is rail, 1 is the rocket, and 2, 3 and 255 all
    // fall to shaft. The rail and shaft rows for NPCs also differ in mask and flag, and the
    // movement row uses seat 1 instead of the shooter, so a fixed or swapped argument would have a
    // chance to show.
    const std::vector<Case> cases = {
        {"npc advance", Command::advanceNpcs{16, kNpcInaccuracyBits},
         [&](const VersionedState& s) {
             return Machine::advanceNpcsWithGeometry(world, s, 16, kNpcInaccuracyBits);
         }},
        {"npc hitscan, rail",
         Command::damageNpcsHitscan{shooter, NpcHitscanShot{0, aim, 0b1, true}},
         [&](const VersionedState& s) {
             return applyNpcHitscanDamage(s, shooter, HitscanWeapon::rail, aim, 0b1, true);
         }},
        {"npc hitscan, shaft",
         Command::damageNpcsHitscan{shooter, NpcHitscanShot{1, aim, 0b11, false}},
         [&](const VersionedState& s) {
             return applyNpcHitscanDamage(s, shooter, HitscanWeapon::shaft, aim, 0b11, false);
         }},
        {"npc hitscan, weapon byte 2",
         Command::damageNpcsHitscan{shooter, NpcHitscanShot{2, aim, 0b1, true}},
         [](const VersionedState&) { return Result(std::unexpected(Error::invalidState{})); }},
        {"fire weapon 0", Command::fireWeapon{shooter, aim, timing, 0},
         hitscan(HitscanWeapon::rail)},
        {"fire weapon 1", Command::fireWeapon{shooter, aim, timing, 1}, rocket},
        {"fire weapon 1, another timing", Command::fireWeapon{shooter, aim, FireWeaponTiming{}, 1},
         rocket},
        {"fire weapon 2", Command::fireWeapon{shooter, aim, timing, 2},
         hitscan(HitscanWeapon::shaft)},
        {"fire weapon 3", Command::fireWeapon{shooter, aim, timing, 3},
         hitscan(HitscanWeapon::shaft)},
        {"fire weapon 255", Command::fireWeapon{shooter, aim, timing, 255},
         hitscan(HitscanWeapon::shaft)},
        {"move player", Command::movePlayer{seatId(1), PlayerMovement{aim, 0b101, 16}},
         [&](const VersionedState& s) {
             return applyMovementWithGeometry(world, s, seatId(1), aim, 0b101, 16);
         }},
        {"all movement", Command::allMovement{16},
         [&](const VersionedState& s) { return applyAllMovementWithGeometry(world, s, 16); }},
        {"projectiles", Command::advanceProjectilesBy{16},
         [&](const VersionedState& s) { return applyDynamicFlightWithGeometry(world, s, 16); }},
        {"advance-game-by goes to step", Command::advanceGameBy{16}, step},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The direct call sets the expectation; neither call can disturb the other, since the
        // state is const and each returns its own result.
        const Result expected = c.transaction(state);
        const Result result = Machine::stepWithGeometry(state, requestFor(state, c.command), world);
        EXPECT_EQ(result, expected) << describe(result) << " against " << describe(expected);
    }
    // The rocket's timing is not read at all: any timing, the same commit.
    const Result plain = Machine::stepWithGeometry(
        state, requestFor(state, Command::fireWeapon{shooter, aim, FireWeaponTiming{}, 1}), world);
    ASSERT_TRUE(plain.has_value()) << describe(plain);
    // One more projectile than before shows that the rocket rows above compared real commits and
    // not two matching refusals.
    EXPECT_EQ(plain->state.core.entities.projectiles->size(),
              state.core.entities.projectiles->size() + 1);
}

// Sends the identical request to both entry points, so the refusal can only come from the missing
// geometry route. That includes the rocket, whose transaction takes no geometry but is still
// refused by Machine::step.
TEST(MachineStepWithGeometry, ServesWhatTheWorldlessStepRefuses) {
    const VersionedState state = worldState();
    const View aim{0, 0};
    const std::vector<Command> commands = {
        Command::advanceNpcs{16, kNpcInaccuracyBits},
        Command::fireWeapon{seatId(0), aim, FireWeaponTiming{}, 0},
        Command::fireWeapon{seatId(0), aim, FireWeaponTiming{}, 1},
        Command::movePlayer{seatId(1), PlayerMovement{aim, 0, 16}},
        Command::allMovement{16},
        Command::advanceProjectilesBy{16},
        Command::damageNpcsHitscan{seatId(0), NpcHitscanShot{0, aim, 1, true}},
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(commandConstructorName(command.constructor()));
        const Request request = requestFor(state, command);
        const Result worldless = Machine::step(state, request);
        ASSERT_FALSE(worldless.has_value());
        EXPECT_EQ(worldless.error(), Error(Error::invalidState{}));
        const Result served = Machine::stepWithGeometry(state, request, openWorld());
        ASSERT_TRUE(served.has_value()) << describe(served);
        // One step is one revision, from 5 to 6, whichever command ran.
        EXPECT_EQ(served->state.revision, Revision{6});
    }
}

// The claim is equality alone: whether a command commits or is refused here, both entry points
// must answer alike. The state supplies a dead human in slot 2 for the respawn, while decideBot
// deliberately names the human in slot 0.
TEST(MachineStepWithGeometry, PassesEveryOtherCommandToTheWorldlessStep) {
    const VersionedState state = StateBuilder()
                                     .gameTime(7000)
                                     .human(0)
                                     .human(2, TestStates::SeatLife::dead)
                                     .reserve(3, 700)
                                     .state(5);
    const std::vector<Command> commands = {
        Command::advanceGameBy{16},       Command::addBot{},
        Command::respawn{seatId(2)},      Command::startMatch{},
        Command::decideBot{seatId(0), 0}, Command::applyKernelPickup{seatId(0), 0, 0, 25},
    };
    for (const Command& command : commands) {
        SCOPED_TRACE(commandConstructorName(command.constructor()));
        const Request request = requestFor(state, command);
        // Compares the full results, so a differing error counts as much as a differing state or
        // version.
        EXPECT_EQ(Machine::stepWithGeometry(state, request, openWorld()),
                  Machine::step(state, request));
    }
}

}  // namespace
}  // namespace MachineGeometryStepTest
}  // namespace QzGameMachine
