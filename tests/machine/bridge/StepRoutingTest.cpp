// One raw command record through the native machine: what is refused before
// decoding, what the decoder refuses, and where each decoded command goes.
#include "machine/bridge/NativeMachine.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "machine/Machine.hpp"
#include "machine/bridge/CommandRecord.hpp"
#include "machine/step/FrameContacts.hpp"
#include "tests/machine/bridge/NativeMachineFixtures.hpp"
#include "tests/support/CommandRecordWriter.hpp"
#include "tests/support/SequenceDraws.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::Bridge::Native {
namespace {

using NativeMachineFixtures::sharesWorld;
using TestStates::seatId;
using TestStates::SeatLife;
using TestSupport::CommandRecord;
using TestSupport::writeCommandRecord;

// A human in 0, a bot in 1, a dead bot in 2, a reservation of 3 for client
// 103; 4 to 7 free; the small world's three triggers on their pads. With a
// world, the small world's geometry and pads beside it.
NativeMachine stepRoutingMachine(bool withWorld) {
    Core core = TestStates::StateBuilder()
                    .gameTime(2000)
                    .human(0)
                    .bot(1)
                    .bot(2, SeatLife::dead)
                    .reserve(3, 103)
                    .core();
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(FrameFixtures::smallWorldTriggers());
    VersionedState state{std::move(core), TestStates::kEpoch, Revision{0}};
    if (!withWorld) return NativeMachine::fresh(std::move(state));
    return NativeMachineFixtures::withWorld(FrameFixtures::smallNativeWorld(), std::move(state));
}

CommandRecord stepRoutingRecord(const Command& command) {
    const std::optional<CommandRecord> record = writeCommandRecord(command);
    EXPECT_TRUE(record);
    return record.value_or(CommandRecord{});
}

Request stepRoutingRequest(const NativeMachine& machine, Command command) {
    return Request{VersionedState::version(machine.state), std::move(command), 1};
}

NativeMachine stepRoutingRefused(const NativeMachine& machine, Error error) {
    return NativeMachine::withOutcome(machine, NativeOutcome::rejected{std::move(error)});
}

TEST(StepRaw, RefusedBeforeOrByTheDecoder) {
    const NativeMachine machine = stepRoutingMachine(true);
    const RawCommandWords zero{};
    const RawCommandWords ones{UINT64_MAX, UINT64_MAX, UINT64_MAX, UINT64_MAX,
                               UINT64_MAX, UINT64_MAX, UINT64_MAX};
    const RawCommandWords flight{16, 0, 0, 0, 0, 0, 0};
    for (const RawCommandWords& words : {zero, ones, flight}) {
        const NativeMachine next = NativeMachine::stepRaw(machine, 40, words);
        EXPECT_EQ(next, stepRoutingRefused(machine, Error::invalidState{}));
        EXPECT_TRUE(sharesWorld(machine, next));
    }
    for (const uint8_t tag : {uint8_t{2}, uint8_t{200}, uint8_t{254}, uint8_t{255}}) {
        SCOPED_TRACE(unsigned{tag});
        const NativeMachine next = NativeMachine::stepRaw(machine, tag, zero);
        EXPECT_EQ(next, NativeMachine::withOutcome(machine, NativeOutcome::invalidCommand{tag}));
        EXPECT_TRUE(sharesWorld(machine, next));
    }
    // A decide-bot naming slot 8, a timeout sweep with a word it must not have.
    CommandRecord decide = stepRoutingRecord(Command::decideBot{seatId(1), 0});
    decide.words[0] = 8;
    EXPECT_EQ(NativeMachine::stepRaw(machine, decide.tag, decide.words),
              NativeMachine::withOutcome(machine, NativeOutcome::invalidCommand{51}));
    CommandRecord contacts = stepRoutingRecord(Command::resolveFrameContacts{});
    contacts.words[6] = 1;
    EXPECT_EQ(NativeMachine::stepRaw(machine, contacts.tag, contacts.words),
              NativeMachine::withOutcome(machine, NativeOutcome::invalidCommand{contacts.tag}));
}

struct StepRoute {
    std::string name;
    const NativeMachine* machine;
    Command command;
    // The answer the routing must give, from the machine's entry points.
    std::function<std::expected<Commit, Error>(const NativeMachine&, const Request&)> expected;
};

TEST(StepRaw, EachCommandTakesItsRoute) {
    const NativeMachine bare = stepRoutingMachine(false);
    const NativeMachine world = stepRoutingMachine(true);
    NativeMachine oneSurfaceShort = world;
    oneSurfaceShort.triggerSurfaces = std::make_shared<const NativeMachine::Surfaces>(
        world.triggerSurfaces->begin(), world.triggerSurfaces->end() - 1);
    const auto plain = [](const NativeMachine& m, const Request& r) {
        return Machine::step(m.state, r);
    };
    const auto geometry = [](const NativeMachine& m, const Request& r) {
        return Machine::stepWithGeometry(m.state, r, *m.geometry);
    };
    const auto refused = [](const NativeMachine&, const Request&) -> std::expected<Commit, Error> {
        return std::unexpected(Error::invalidState{});
    };
    const auto decided = [](const NativeMachine& m, const Request& r) {
        const auto& decide = std::get<Command::decideBot>(r.command.value);
        const auto bound = tryBotDecisionContext(m.geometry.get(), m.state.core, decide.actor,
                                                 decide.inaccuracyBits);
        return Machine::decideBotWithContext(m.state, r, bound.value().context());
    };
    const auto contacts = [](const NativeMachine& m, const Request&) {
        const auto touches = tryRuntimeTriggerTouches(*m.triggerSurfaces, m.state.core);
        return applyResolveFrameContactsWithRuntimeTriggers(m.state, touches.value());
    };
    const PlayerMovement step{View{100, -50}, 0b101, 16};
    const uint64_t aimBits = 0x4059000000000000;  // 100.0
    const ActorId staleBot{1, OccupantEpoch{9}};
    const std::vector<StepRoute> table = {
        {"advance the game", &world, Command::advanceGameBy{50}, plain},
        {"advance the game without a world", &bare, Command::advanceGameBy{50}, plain},
        {"abort a reservation", &world,
         Command::abortHuman{ReservationToken{TestStates::kEpoch, seatId(3), ReservationSerial{0}},
                             1},
         plain},
        {"move without a world", &bare, Command::movePlayer{seatId(0), step}, refused},
        {"move with a world", &world, Command::movePlayer{seatId(0), step}, geometry},
        {"move a dead body", &world, Command::movePlayer{seatId(2), step}, geometry},
        {"decide for a human", &world, Command::decideBot{seatId(0), aimBits}, refused},
        {"decide for a dead bot", &world, Command::decideBot{seatId(2), aimBits}, refused},
        {"decide for a free slot", &world, Command::decideBot{seatId(5), aimBits}, refused},
        {"decide before a world", &bare, Command::decideBot{seatId(1), aimBits}, refused},
        {"decide for a living bot", &world, Command::decideBot{seatId(1), aimBits}, decided},
        {"decide for a stale occupant", &world, Command::decideBot{staleBot, aimBits}, decided},
        {"resolve contacts", &world, Command::resolveFrameContacts{}, contacts},
        {"resolve contacts, a surface short", &oneSurfaceShort, Command::resolveFrameContacts{},
         refused},
        {"resolve contacts without a world", &bare, Command::resolveFrameContacts{}, refused},
    };
    for (const StepRoute& route : table) {
        SCOPED_TRACE(route.name);
        const NativeMachine& machine = *route.machine;
        const CommandRecord record = stepRoutingRecord(route.command);
        const NativeMachine next = NativeMachine::stepRaw(machine, record.tag, record.words);
        const Request request = stepRoutingRequest(machine, route.command);
        EXPECT_EQ(next, NativeMachine::surfaceOutcome(machine, route.expected(machine, request)));
        EXPECT_TRUE(sharesWorld(machine, next));
        EXPECT_EQ(next.lastFrameTick, machine.lastFrameTick);
    }

    // The stale occupant is refused by the decision itself.
    const CommandRecord stale = stepRoutingRecord(Command::decideBot{staleBot, aimBits});
    const NativeMachine next = NativeMachine::stepRaw(world, stale.tag, stale.words);
    const auto* rejected = std::get_if<NativeOutcome::rejected>(&next.outcome.value);
    ASSERT_NE(rejected, nullptr);
    EXPECT_TRUE(std::holds_alternative<Error::actorUnavailable>(rejected->error.value));
    // The reservation's token is made with the machine's own epoch.
    const CommandRecord abort = stepRoutingRecord(Command::abortHuman{
        ReservationToken{TestStates::kEpoch, seatId(3), ReservationSerial{0}}, 1});
    const NativeMachine aborted = NativeMachine::stepRaw(world, abort.tag, abort.words);
    EXPECT_TRUE(std::holds_alternative<NativeOutcome::committed>(aborted.outcome.value));
    EXPECT_EQ(aborted.state.revision.value, world.state.revision.value + 1);
}

// Records that decode now and then: a tag the decoder knows, or any byte,
// with words that are mostly small.
CommandRecord stepRoutingDraw(TestStates::SequenceDraws& draws) {
    CommandRecord record;
    record.tag = draws.chance(80) ? draws.byte(84) : draws.byte(256);
    for (uint64_t& word : record.words)
        word = draws.chance(85) ? draws.below(draws.chance(50) ? 9 : 200) : draws.next();
    return record;
}

TEST(StepRaw, AnyRecordGivesOneAnswerAndLeavesItsInputAlone) {
    const std::vector<NativeMachine> machines = {
        stepRoutingMachine(false), stepRoutingMachine(true), NativeMachineFixtures::sceneMachine()};
    TestStates::SequenceDraws draws{45};
    uint64_t commits = 0;
    uint64_t refusals = 0;
    for (int i = 0; i < 3000; ++i) {
        const NativeMachine& machine = machines[static_cast<size_t>(i) % machines.size()];
        const NativeMachine before = machine;
        const CommandRecord record = stepRoutingDraw(draws);
        const NativeMachine next = NativeMachine::stepRaw(machine, record.tag, record.words);
        ASSERT_EQ(machine, before);
        ASSERT_EQ(NativeMachine::stepRaw(machine, record.tag, record.words), next);
        ASSERT_TRUE(sharesWorld(machine, next));
        ASSERT_EQ(next.lastFrameTick, machine.lastFrameTick);
        if (std::holds_alternative<NativeOutcome::committed>(next.outcome.value)) {
            ++commits;
            ASSERT_EQ(next.state.revision.value, machine.state.revision.value + 1);
        } else {
            ++refusals;
            ASSERT_EQ(NativeMachine::withOutcome(next, machine.outcome), machine);
        }
    }
    EXPECT_GT(commits, 100u);
    EXPECT_GT(refusals, 100u);
}

}  // namespace
}  // namespace QzGameMachine::Bridge::Native
