// World installation through the managed entry point: undecodable records
// and refused maps leave the machine as it was, a commit keeps the world's
// surfaces and geometry beside the state, and a machine takes its world once.
#include "machine/bridge/WorldInstall.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "machine/Machine.hpp"
#include "tests/machine/bridge/WorldInstallFixtures.hpp"
#include "tests/support/CommandRecordWriter.hpp"

namespace QzGameMachine::Bridge::Native {
namespace {

namespace Fixtures = WorldInstallFixtures;
using QzGamelogicModel::RespawnMode;

// These tests encode the fixtures' worlds as byte records, pass them to installWorld and compare
// the machine that comes back with the one that went in. The helper here writes a command as a
// tagged record and steps a machine with it, so bots, movement and contacts also go through the
// managed entry point. Each call returns a new machine and the old one stays usable for
// comparison. A world has to be installed before a bot can be added, and the bot's ActorId then
// finds its body in later machines.
NativeMachine worldInstallStep(const NativeMachine& machine, const Command& command) {
    const std::optional<TestSupport::CommandRecord> record =
        TestSupport::writeCommandRecord(command);
    EXPECT_TRUE(record);
    return machineStepManaged(machine, record->tag, record->words);
}

bool worldInstallCommitted(const NativeMachine& machine) {
    return std::holds_alternative<NativeOutcome::committed>(machine.outcome.value);
}

// The actor and body of the lowest occupied slot.
ActorId worldInstallFirstActor(const NativeMachine& machine) {
    // The scan stops at the first slot whose phase is active, so with a single bot the result is
    // that bot. The id is built from the slot and its occupant together, which lets the caller
    // look the same actor up in a later machine.
    for (const SlotIndex slot : slotIndices)
        if (const ActiveSlot* active =
                SlotPhase::activeOf(Core::slotAt(machine.state.core, slot).phase))
            return ActiveSlot::actorId(slot, *active);
    // GoogleTest's ASSERT macros cannot be used in a function that returns a value, so the failure
    // is recorded and a default id is returned only to satisfy the signature.
    ADD_FAILURE() << "no occupant";
    return ActorId{};
}

// The result is null both for an empty slot and for an occupant whose life is not the alive
// alternative. It is a borrowed pointer, so callers keep the machine in a named variable while
// they read through it.
const AlivePlayer* worldInstallBody(const NativeMachine& machine, ActorId actor) {
    const ActiveSlot* active = SlotPhase::activeOf(
        Core::slotAt(machine.state.core, SlotIndex::tryOf(actor.slot).value()).phase);
    return active == nullptr ? nullptr : std::get_if<AlivePlayer>(&active->actor.life.value);
}

// Every refused record answers 254 with nothing else changed, on a fresh
// machine and on one that already has a world.
void expectUndecodable(const std::vector<NativeMachine>& machines, std::span<const uint8_t> bytes) {
    // The machine is taken by reference and stays as it was, which makes it the yardstick for
    // every field compared below.
    for (const NativeMachine& machine : machines) {
        const NativeMachine next = NativeMachine::installWorld(machine, bytes);
        // The number is the tag the outcome carries for a world record; AWorldRecordIsNoRawCommand
        // gets the same answer by stepping with that tag directly.
        EXPECT_EQ(next.outcome, NativeOutcome{NativeOutcome::invalidCommand{254}});
        EXPECT_EQ(next.state, machine.state);
        // Geometry and trigger surfaces are compared as pointers, so a machine that already had a
        // world must go on holding the same objects, not equal copies.
        EXPECT_EQ(next.geometry, machine.geometry);
        EXPECT_EQ(next.triggerSurfaces, machine.triggerSurfaces);
        EXPECT_EQ(next.lastFrameTick, machine.lastFrameTick);
    }
}

TEST(WorldInstall, UndecodableRecordsChangeNothing) {
    NativeMachine fresh = Fixtures::freshMachine();
    // A set tick makes the later comparison meaningful: a refusal that reset the field would
    // differ from 77.
    fresh.lastFrameTick = 77;
    const std::vector<uint8_t> valid = Fixtures::recordOf(Fixtures::arenaWorld());
    const NativeMachine installed = NativeMachine::installWorld(fresh, valid);
    ASSERT_TRUE(worldInstallCommitted(installed));
    // The installed machine matters as much as the fresh one. It must also answer with the
    // undecodable outcome, not with mapAlreadyInstalled, so decoding is judged before the question
    // of an existing world.
    const std::vector<NativeMachine> machines = {fresh, installed};

    expectUndecodable(machines, {});
    // One byte more than a whole number of eight-byte words.
    std::vector<uint8_t> ragged = valid;
    ragged.push_back(0);
    expectUndecodable(machines, ragged);
    // Eight bytes leave only the first header word, 64 leave the complete header without the
    // sections it announces, and the last cut removes just the final word.
    for (const size_t cut : {size_t{8}, size_t{64}, valid.size() / 2, valid.size() - 8})
        expectUndecodable(machines, std::span<const uint8_t>(valid).first(cut));

    // Every word of the record spoiled in the ways the decoder refuses:
    // wide values, out-of-range enumerations and counts, bad doubles.
    const uint64_t values[] = {uint64_t{1} << 32,
                               uint64_t{1} << 63,
                               3,
                               65,
                               std::bit_cast<uint64_t>(std::numeric_limits<double>::infinity()),
                               std::bit_cast<uint64_t>(std::numeric_limits<double>::quiet_NaN())};
    // Counts the spoiled records that really were refused, so that the sweep cannot pass by
    // skipping everything.
    size_t refused = 0;
    for (size_t word = 0; word < valid.size() / 8; ++word) {
        for (const uint64_t value : values) {
            // Each trial starts from a fresh copy of the valid record, so only one word is wrong
            // at a time.
            std::vector<uint8_t> bytes = valid;
            // Words are stored lowest byte first: the value 3 becomes one byte 3 and seven zeros,
            // while 1 << 32 sets only the fifth byte.
            for (size_t b = 0; b < 8; ++b)
                bytes[8 * word + b] = static_cast<uint8_t>(value >> (8 * b));
            // Some values are legal in some words, such as 3 as the item radius. The decoder
            // itself decides which trials count, so this loop checks what the machine does with a
            // refusal, not which words are refused.
            if (tryWorldInputOfBytes(bytes)) continue;
            ++refused;
            SCOPED_TRACE(testing::Message() << "word " << word << " value " << value);
            expectUndecodable(machines, bytes);
        }
    }
    // Six values are tried in each word, and on average more than one of them has to be refused.
    EXPECT_GT(refused, valid.size() / 8);
}

TEST(WorldInstall, ACommitKeepsTheWorldBesideTheState) {
    NativeMachine fresh = Fixtures::freshMachine();
    // The tick belongs to the machine and not to the world, so it has to come through the commit
    // unchanged.
    fresh.lastFrameTick = 42;
    const DecodedWorld world = Fixtures::arenaWorld();
    const NativeMachine next = NativeMachine::installWorld(fresh, Fixtures::recordOf(world));

    ASSERT_EQ(next.outcome, NativeOutcome{NativeOutcome::committed{}});
    // A commit raises the revision by exactly one and leaves the epoch alone.
    EXPECT_EQ(next.state.revision.value, fresh.state.revision.value + 1);
    EXPECT_EQ(next.state.machineEpoch, fresh.state.machineEpoch);
    ASSERT_TRUE(next.state.core.installedWorld.has_value());
    EXPECT_EQ(next.lastFrameTick, std::optional<uint64_t>(42));
    ASSERT_NE(next.geometry, nullptr);
    // Here the contents are compared, since the surfaces were decoded from bytes and cannot be the
    // objects the test built.
    EXPECT_EQ(next.geometry->surfaces, world.collisionSurfaces);
    ASSERT_NE(next.triggerSurfaces, nullptr);
    EXPECT_EQ(*next.triggerSurfaces, world.triggerSurfaces);
    // One runtime trigger per kept surface, in the same order, linked.
    const std::vector<RuntimeTrigger>& triggers = *next.state.core.runtimeTriggers;
    // The two lists are matched by index, so a trigger without its surface, or the reverse, would
    // pair contacts with the wrong trigger.
    ASSERT_EQ(triggers.size(), next.triggerSurfaces->size());
    for (size_t i = 0; i < triggers.size(); ++i) {
        EXPECT_EQ(triggers[i].position, world.staged.triggers[i].position);
        EXPECT_EQ(triggers[i].kind, world.staged.triggers[i].kind);
    }
    // The fixture clears the triggers' own target lists and gives the single link pair (0, 1), so
    // target 1 on trigger 0 can only come from that pair.
    EXPECT_EQ(triggers[0].targets, (std::vector<uint16_t>{1}));
    // The radius travels in the record's header and ends up in the rules of the core.
    EXPECT_EQ(next.state.core.rules.itemRadius, 512);
    EXPECT_TRUE(VersionedState::wellFormed(next.state));
}

TEST(WorldInstall, ARefusedMapDropsTheWorld) {
    struct Refusal {
        std::string what;
        RespawnMode mode;
        DecodedWorld world;
        Error error;
    };
    DecodedWorld noSpawns = Fixtures::arenaWorld({});
    // Assigning the whole list replaces the fixture's valid link from 0 to 1, so the wrong target
    // is the only fault in this world.
    DecodedWorld badLink = Fixtures::arenaWorld();
    badLink.staged.triggerLinks = {{0, 2}};  // to the jump pad
    // The last row uses the same arena that commits in the tests above; only the machine's mode
    // makes it unacceptable. Each record decodes, so these are rejections with an error and not
    // the invalid-command outcome.
    const std::vector<Refusal> table = {
        {"no spawn site", RespawnMode::ffa, noSpawns, Error::missingSpawn{}},
        {"a teleport linked to a jump pad", RespawnMode::ffa, badLink, Error::invalidState{}},
        {"ctf without bases", RespawnMode::ctf, Fixtures::arenaWorld(), Error::invalidState{}},
    };
    for (const Refusal& refusal : table) {
        SCOPED_TRACE(refusal.what);
        NativeMachine machine = Fixtures::freshMachine(1, refusal.mode);
        machine.lastFrameTick = 9;
        const NativeMachine next =
            NativeMachine::installWorld(machine, Fixtures::recordOf(refusal.world));
        // Comparing whole machines covers state, tick and surfaces together: nothing but the
        // outcome may differ from the machine before the call.
        EXPECT_EQ(next, NativeMachine::withOutcome(machine, NativeOutcome::rejected{refusal.error}))
            << renderOutcome(next.outcome);
        // The record was decoded before the map was refused, and none of its surfaces may stay
        // behind on the machine.
        EXPECT_EQ(next.geometry, nullptr);
        EXPECT_EQ(next.triggerSurfaces, nullptr);
    }
}

TEST(WorldInstall, AMachineTakesItsWorldOnce) {
    // The only site stands on the teleport pad, so a bot spawns into it.
    const DecodedWorld first = Fixtures::arenaWorld({Fixtures::site(-600, -600)});
    const NativeMachine installed =
        NativeMachine::installWorld(Fixtures::freshMachine(), Fixtures::recordOf(first));
    ASSERT_TRUE(worldInstallCommitted(installed));
    const NativeMachine withBot = worldInstallStep(installed, Command::addBot{});
    ASSERT_TRUE(worldInstallCommitted(withBot));
    const ActorId bot = worldInstallFirstActor(withBot);

    // The refusal has to depend on the installed world alone, so it is tried both with and without
    // an occupant.
    for (const NativeMachine& machine : {installed, withBot}) {
        const NativeMachine again =
            NativeMachine::installWorld(machine, Fixtures::recordOf(Fixtures::otherWorld()));
        EXPECT_EQ(again.outcome,
                  NativeOutcome{NativeOutcome::rejected{Error::mapAlreadyInstalled{}}});
        EXPECT_EQ(again.state, machine.state);
        EXPECT_EQ(again.geometry, machine.geometry);
        EXPECT_EQ(again.triggerSurfaces, machine.triggerSurfaces);
    }

    // Contact resolution still reads the first world's pads: the bot on the
    // teleport arrives on the other pad (the second world's one pad would
    // not even match the three triggers).
    const NativeMachine refused =
        NativeMachine::installWorld(withBot, Fixtures::recordOf(Fixtures::otherWorld()));
    // The step starts from the machine that refused the second world, not from withBot, so any
    // surface the refusal had swapped would show up here.
    const NativeMachine resolved = worldInstallStep(refused, Command::resolveFrameContacts{});
    ASSERT_TRUE(worldInstallCommitted(resolved)) << renderOutcome(resolved.outcome);
    // Both pointers refer to machines held in local variables, which live until the end of the
    // test.
    const AlivePlayer* before = worldInstallBody(refused, bot);
    const AlivePlayer* after = worldInstallBody(resolved, bot);
    ASSERT_NE(before, nullptr);
    ASSERT_NE(after, nullptr);
    EXPECT_EQ(before->position, TestStates::at(-600, 24, -600));
    // The fixture gives trigger 0 the position of trigger 1, so the bot goes from (-600, 24, -600)
    // on pad 0 to (600, 24, 600) on pad 1.
    EXPECT_EQ(after->position, TestStates::at(600, 24, 600));
}

TEST(WorldInstall, MovementReachesTheInstalledGeometry) {
    const NativeMachine installed = NativeMachine::installWorld(
        Fixtures::freshMachine(), Fixtures::recordOf(Fixtures::arenaWorld()));
    const NativeMachine withBot = worldInstallStep(installed, Command::addBot{});
    ASSERT_TRUE(worldInstallCommitted(withBot));
    const ActorId bot = worldInstallFirstActor(withBot);
    // The same command is sent to every machine below, so a different outcome comes from the
    // machine and not from the input.
    const Command move = Command::movePlayer{bot, PlayerMovement{View{0, 0}, 1, 16}};

    const NativeMachine moved = worldInstallStep(withBot, move);
    ASSERT_TRUE(worldInstallCommitted(moved)) << renderOutcome(moved.outcome);
    EXPECT_NE(worldInstallBody(moved, bot)->position, worldInstallBody(withBot, bot)->position);

    // This copy keeps the state with its world and its bot and loses only the geometry, which
    // shows that the state alone is not enough to move.
    NativeMachine withoutGeometry = withBot;
    withoutGeometry.geometry = nullptr;
    EXPECT_EQ(worldInstallStep(withoutGeometry, move).outcome,
              NativeOutcome{NativeOutcome::rejected{Error::invalidState{}}});
    EXPECT_EQ(worldInstallStep(Fixtures::freshMachine(), move).outcome,
              NativeOutcome{NativeOutcome::rejected{Error::invalidState{}}});
}

TEST(WorldInstall, AWorldRecordIsNoRawCommand) {
    const NativeMachine fresh = Fixtures::freshMachine();
    const std::vector<uint8_t> record = Fixtures::recordOf(Fixtures::arenaWorld());
    // Packs the start of a genuine world record into a raw command's words, lowest byte first, so
    // that the words are not the reason for the refusal.
    RawCommandWords words{};
    for (size_t i = 0; i < words.size(); ++i)
        for (size_t b = 0; b < 8; ++b) words[i] |= uint64_t{record[8 * i + b]} << (8 * b);
    const NativeMachine next = machineStepManaged(fresh, 254, words);
    EXPECT_EQ(next, NativeMachine::withOutcome(fresh, NativeOutcome::invalidCommand{254}));
    // The managed entry point must give the same machine as the static function the other tests
    // call.
    EXPECT_EQ(machineInstallWorldManaged(fresh, record),
              NativeMachine::installWorld(fresh, record));
}

}  // namespace
}  // namespace QzGameMachine::Bridge::Native
