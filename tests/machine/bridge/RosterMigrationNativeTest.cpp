// The managed roster migration of a map change: what it reads of the
// source, what the target keeps, and every refusal.
#include "machine/bridge/RosterMigrationNative.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "machine/bridge/FrameRecord.hpp"
#include "machine/bridge/WorldInstall.hpp"
#include "tests/machine/bridge/WorldInstallFixtures.hpp"
#include "tests/support/CommandRecordWriter.hpp"

namespace QzGameMachine::Bridge::Native {
namespace {

namespace Fixtures = WorldInstallFixtures;

// The command goes through its written record, tag and words, so the fixtures are built by the
// same managed step a host uses. The checks are EXPECTs because a gtest ASSERT cannot be used in a
// function that returns a value.
NativeMachine migrationStep(const NativeMachine& machine, const Command& command) {
    const std::optional<TestSupport::CommandRecord> record =
        TestSupport::writeCommandRecord(command);
    EXPECT_TRUE(record);
    const NativeMachine next = machineStepManaged(machine, record->tag, record->words);
    EXPECT_TRUE(std::holds_alternative<NativeOutcome::committed>(next.outcome.value))
        << renderOutcome(next.outcome);
    return next;
}

// The epoch tells the machines apart: the tests install the source at 1 and the target at 2, both
// with the same arena world.
NativeMachine migrationInstalled(uint64_t epoch) {
    const NativeMachine next = NativeMachine::installWorld(
        Fixtures::freshMachine(epoch), Fixtures::recordOf(Fixtures::arenaWorld()));
    EXPECT_TRUE(std::holds_alternative<NativeOutcome::committed>(next.outcome.value));
    return next;
}

// A client reserved a slot; its reservation is still pending.
NativeMachine migrationReserve(const NativeMachine& machine, uint64_t client) {
    return migrationStep(machine, Command::beginHuman{client, machine.state.core.monotonicNow});
}

// Admission takes two commands, and the second needs the token the first one put into a slot. The
// search takes the first reservation it finds, so the machine passed in must have none pending.
NativeMachine migrationAdmitHuman(const NativeMachine& machine, uint64_t client) {
    NativeMachine reserved = migrationReserve(machine, client);
    for (const SlotIndex slot : slotIndices) {
        const SlotReservation* reservation =
            SlotPhase::reservationOf(Core::slotAt(reserved.state.core, slot).phase);
        if (reservation != nullptr)
            return migrationStep(
                reserved,
                Command::activateHuman{reservation->token, reserved.state.core.monotonicNow, ""});
    }
    ADD_FAILURE() << "no reservation";
    return reserved;
}

// Declared ahead because migrationAddBot compares the occupants before and after its command.
std::vector<std::optional<ActorId>> migrationOccupants(const NativeMachine& machine);

// A bot as the host adds one: the slot, then its brain.
NativeMachine migrationAddBot(const NativeMachine& machine, BotProfile profile) {
    const std::vector<std::optional<ActorId>> before = migrationOccupants(machine);
    const NativeMachine added = migrationStep(machine, Command::addBot{});
    const std::vector<std::optional<ActorId>> after = migrationOccupants(added);
    // The new bot is the first slot empty before and occupied now. The list has one entry per
    // slot, so i is the slot's place, and 40 + i gives each bot's brain a different number: 41 at
    // place 1, 43 at place 3.
    for (size_t i = 0; i < after.size(); ++i)
        if (after[i] && !before[i])
            return migrationStep(added, Command::initializeBotBrain{*after[i], 40 + i, profile});
    ADD_FAILURE() << "no bot added";
    return added;
}

// One entry for each slot in slot order, empty where nobody is active. Equal lists from two
// machines therefore mean the same actor ids in the same slots.
std::vector<std::optional<ActorId>> migrationOccupants(const NativeMachine& machine) {
    std::vector<std::optional<ActorId>> ids;
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active =
            SlotPhase::activeOf(Core::slotAt(machine.state.core, slot).phase);
        ids.push_back(active == nullptr
                          ? std::nullopt
                          : std::optional<ActorId>(ActiveSlot::actorId(slot, *active)));
    }
    return ids;
}

NativeMachine migrationFrame(const NativeMachine& machine, uint64_t tick) {
    // The host time is the machine's own plus 33'000'000 ns, that is 33 ms, so each frame lies
    // after the one before. The epoch is the machine's own too, which lets the same helper drive
    // source and migrated target.
    const FrameInput frame{machine.state.machineEpoch,
                           tick,
                           33,
                           machine.state.core.monotonicNow.value + 33'000'000,
                           0,
                           0};
    // The outcome is left unchecked here; the callers look at it themselves.
    return machineRunFrameManaged(machine,
                                  TestRecords::bytesOfWords(TestRecords::frameWordsOf(frame)));
}

// Two humans and two bots on the old map, a few frames played.
NativeMachine migrationSource() {
    NativeMachine source = migrationInstalled(1);
    // Humans and bots are admitted in turn, and the bots have different profiles, so that a mix-up
    // between slots would show.
    source = migrationAdmitHuman(source, 501);
    source = migrationAddBot(source, BotProfile::modernV1);
    source = migrationAdmitHuman(source, 502);
    source = migrationAddBot(source, BotProfile::legacyV1);
    for (uint64_t tick = 1; tick <= 3; ++tick) {
        source = migrationFrame(source, tick);
        EXPECT_TRUE(std::holds_alternative<NativeOutcome::committed>(source.outcome.value))
            << renderOutcome(source.outcome);
    }
    // The source must have a last tick, or the test that the target starts without one would prove
    // nothing.
    EXPECT_EQ(source.lastFrameTick, std::optional<uint64_t>(3));
    return source;
}

TEST(RosterMigrationNative, TheTargetTakesTheRosterAndKeepsItsWorld) {
    const NativeMachine source = migrationSource();
    const NativeMachine target = migrationInstalled(2);
    const NativeMachine migrated = machineMigrateRosterManaged(target, source);

    ASSERT_TRUE(std::holds_alternative<NativeOutcome::committed>(migrated.outcome.value))
        << renderOutcome(migrated.outcome);
    EXPECT_EQ(migrated.state.machineEpoch, MachineEpoch{2});
    // One revision for the whole migration, not one for each actor moved: four occupants still add
    // just 1.
    EXPECT_EQ(migrated.state.revision.value, target.state.revision.value + 1);
    EXPECT_EQ(migrationOccupants(migrated), migrationOccupants(source));
    EXPECT_EQ(migrated.geometry, target.geometry);
    EXPECT_EQ(migrated.triggerSurfaces, target.triggerSurfaces);
    // The source stood at tick 3; that count belongs to the old machine and is not carried over.
    EXPECT_EQ(migrated.lastFrameTick, std::nullopt);
    EXPECT_TRUE(VersionedState::wellFormed(migrated.state));

    // Nothing but the source's state is read.
    NativeMachine bare =
        NativeMachine::withOutcome(source, NativeOutcome::rejected{Error::mapAlreadyInstalled{}});
    // Everything beside the state gets a value that would show if it were read: a refusal as
    // outcome, no geometry, no surfaces, and a tick far ahead. The result must still equal the
    // first migration in full.
    bare.geometry = nullptr;
    bare.triggerSurfaces = nullptr;
    bare.lastFrameTick = 999999;
    EXPECT_EQ(machineMigrateRosterManaged(target, bare), migrated);

    // The first frame of the new machine is taken at tick 0.
    const NativeMachine first = migrationFrame(migrated, 0);
    // Had the source's tick 3 been kept, tick 0 would lie behind it.
    EXPECT_TRUE(std::holds_alternative<NativeOutcome::committed>(first.outcome.value))
        << renderOutcome(first.outcome);
    EXPECT_EQ(first.lastFrameTick, std::optional<uint64_t>(0));
}

TEST(RosterMigrationNative, RefusalsKeepTheTarget) {
    const NativeMachine source = migrationSource();
    const NativeMachine installed = migrationInstalled(2);
    // A target whose host time has run to the end of the clock: a human's
    // new deadline cannot be reached.
    NativeMachine lateTarget = installed;
    // Only 1 ns is left before the largest 64-bit value, so a deadline further ahead than that
    // does not fit.
    TestStates::editCore(lateTarget.state,
                         [](Core& core) { core.monotonicNow = MonotonicTimeNs{UINT64_MAX - 1}; });
    struct Refusal {
        std::string what;
        NativeMachine target;
        NativeMachine source;
        Error error;
    };
    // Each row starts from a pair that migrates and spoils one thing, so the error can only come
    // from that.
    const std::vector<Refusal> table = {
        {"a target without a world", Fixtures::freshMachine(2), source, Error::invalidState{}},
        {"a source without a world", installed, Fixtures::freshMachine(1), Error::invalidState{}},
        {"an occupied target slot", migrationStep(installed, Command::addBot{}), source,
         Error::invalidState{}},
        {"a source slot still reserved", installed, migrationReserve(source, 503),
         Error::invalidState{}},
        {"a deadline past the clock", lateTarget, source, Error::monotonicClockOverflow{}},
    };
    for (const Refusal& refusal : table) {
        SCOPED_TRACE(refusal.what);
        // The expected machine is the target with nothing but its outcome replaced, so a refusal
        // that had already moved part of the roster or raised the revision would fail here. The
        // second migration runs only to print a failure.
        EXPECT_EQ(
            machineMigrateRosterManaged(refusal.target, refusal.source),
            NativeMachine::withOutcome(refusal.target, NativeOutcome::rejected{refusal.error}))
            << renderOutcome(machineMigrateRosterManaged(refusal.target, refusal.source).outcome);
    }
}

TEST(RosterMigrationNative, AMachineIntoItself) {
    // Nobody to move: an empty migration commits.
    const NativeMachine empty = migrationInstalled(2);
    // Target and source are the same object here, so the migration must cope with reading what it
    // also starts from.
    const NativeMachine same = machineMigrateRosterManaged(empty, empty);
    EXPECT_TRUE(std::holds_alternative<NativeOutcome::committed>(same.outcome.value))
        << renderOutcome(same.outcome);
    EXPECT_EQ(migrationOccupants(same), migrationOccupants(empty));
    // With one bot seated, the machine's own slot counts as an occupied target slot, and the
    // refusal is the same invalidState as in the table above.
    const NativeMachine occupied = migrationStep(empty, Command::addBot{});
    EXPECT_EQ(machineMigrateRosterManaged(occupied, occupied),
              NativeMachine::withOutcome(occupied, NativeOutcome::rejected{Error::invalidState{}}));
}

}  // namespace
}  // namespace QzGameMachine::Bridge::Native
