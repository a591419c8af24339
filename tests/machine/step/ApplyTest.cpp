/*
 * Checks apply, which takes a versioned state and a request, against direct calls of the handlers
 * behind it. A request first passes the envelope (schema version, machine epoch, revision,
 * well-formed state); then its command goes to a handler with its arguments converted, or ends in
 * a fixed refusal. Expected commits are computed by calling the handler on the same state, so
 * these tests pin the routing and not what a handler computes. The last test pins the command
 * numbers and the two name tables.
 */
#include "machine/step/Apply.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "machine/spawn/DisplayNames.hpp"
#include "machine/step/BotBrains.hpp"
#include "machine/step/ClientReservation.hpp"
#include "machine/step/CtfTouch.hpp"
#include "machine/step/DeathCommands.hpp"
#include "machine/step/Departure.hpp"
#include "machine/step/DuelRotation.hpp"
#include "machine/step/ForcedViewCommands.hpp"
#include "machine/step/FrameContacts.hpp"
#include "machine/step/FramePublication.hpp"
#include "machine/step/InputLatch.hpp"
#include "machine/step/MapInstall.hpp"
#include "machine/step/ModeChange.hpp"
#include "machine/step/NpcCommands.hpp"
#include "machine/step/Readiness.hpp"
#include "machine/step/RuleChange.hpp"
#include "machine/step/RuntimeTriggerActivation.hpp"
#include "machine/step/SoulThrow.hpp"
#include "machine/step/Spectating.hpp"
#include "machine/step/TeamChange.hpp"
#include "machine/step/TimeAdvance.hpp"
#include "machine/step/TrainingCommands.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace ApplyTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatLife;
using TestStates::StateBuilder;
using Result = std::expected<Commit, Error>;

// Takes the version from the state itself and the current schema number, so on a well-formed state
// the envelope lets the command through and the result comes from its route.
Request requestFor(const VersionedState& state, Command command) {
    return Request{state.version(), std::move(command), requestSchemaVersion};
}

std::string describe(const Result& result) {
    return result ? "commit of revision " + std::to_string(result->state.revision.value)
                  : repr(result.error());
}

// The checks run in the order schema version, machine epoch, revision, well-formed state. Cases
// that mix two defects expect the earlier error, and that is what fixes the order.
TEST(Apply, ChecksTheEnvelopeBeforeAnyHandler) {
    const VersionedState good = StateBuilder().human(1).state(5);
    // A state without a world is still well formed; the reservation of slot 2 for client 9 is what
    // breaks it. Both states have revision 5, so the same request versions serve both.
    const VersionedState broken = StateBuilder().withoutWorld().reserve(2, 9).state(5);
    ASSERT_FALSE(VersionedState::wellFormed(broken));
    // A command that would commit on the good state.
    const Command command = Command::forceReadyAll{};
    struct Case {
        const char* name;
        const VersionedState* state;
        Request request;
        std::optional<Error> refusal;
    };
    // Taken from the good state but used for the broken one too: the broken state case reaches the
    // last check only because both have the same epoch.
    const MachineEpoch epoch = good.machineEpoch;
    // A revision must match exactly: against revision 5 both the older 4 and the newer 6 are
    // stale. The stale errors carry the requested value first and the state's own value second.
    const std::vector<Case> cases = {
        {"current", &good, {{epoch, Revision{5}}, command, 1}, std::nullopt},
        {"schema 2 before a stale epoch",
         &good,
         {{MachineEpoch{epoch.value + 1}, Revision{5}}, command, 2},
         Error::unsupportedRequestVersion{2}},
        {"stale epoch before a stale revision",
         &good,
         {{MachineEpoch{epoch.value + 1}, Revision{2}}, command, 1},
         Error::staleMachineEpoch{MachineEpoch{epoch.value + 1}, epoch}},
        {"old revision",
         &good,
         {{epoch, Revision{4}}, command, 1},
         Error::staleRevision{Revision{4}, Revision{5}}},
        {"stale revision before a broken state",
         &broken,
         {{epoch, Revision{6}}, command, 1},
         Error::staleRevision{Revision{6}, Revision{5}}},
        {"broken state", &broken, {{epoch, Revision{5}}, command, 1}, Error::invalidState{}},
        // Even a constructor refused by its row is refused by the envelope first.
        {"decide-bot on a stale revision",
         &good,
         {{epoch, Revision{1}}, Command::decideBot{seatId(1), 0}, 1},
         Error::staleRevision{Revision{1}, Revision{5}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A copy, since apply gets a reference to the state. Comparing afterwards shows that a
        // refusal as well as a commit leaves the input as it was.
        const VersionedState before = *c.state;
        const Result result = apply(*c.state, c.request);
        EXPECT_EQ(*c.state, before);
        if (!c.refusal) {
            ASSERT_TRUE(result.has_value()) << describe(result);
            EXPECT_EQ(result, applyForceReadyAll(*c.state));
            continue;
        }
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), *c.refusal);
    }
}

// Slot 0 a cyan human, 1 a gold human who is ready, 2 a gold bot, 3 a
// spectator; two NPCs; a running tdm match.
VersionedState tdmState() {
    // Slot 0 has occupant epoch 1, so its actor id is seatId(0, 1); plain seatId(0) would name
    // another occupant. The clock at 4000 lies just after the times 3990 and 3980 that the latch
    // row sends.
    return StateBuilder(RespawnMode::tdm)
        .gameTime(4000)
        .phase(MatchPhase::active)
        .seat(0, Seat{.team = RespawnTeam::cyan, .name = "zero", .occupantEpoch = 1})
        .seat(1, Seat{.team = RespawnTeam::gold, .name = "one"})
        .bot(2, SeatLife::alive, RespawnTeam::gold)
        .seat(3, Seat{.life = SeatLife::spectating, .name = "three"})
        .npcs(2, 0)
        .state(9);
}

// A duel that has ended with slot 0 the winner: both requeue variants commit
// and differ in their texts.
VersionedState endedDuelState() {
    // Built as a core first, because the result has to be set by hand before the core is wrapped
    // into a versioned state.
    Core core = StateBuilder(RespawnMode::duel)
                    .gameTime(9000)
                    .phase(MatchPhase::postMatch)
                    .seat(0, Seat{.name = "zero"})
                    .seat(1, Seat{.name = "one"})
                    .core();
    core.match.result = SlotIndex::tryOf(0);
    return VersionedState{std::move(core), TestStates::kEpoch, Revision{4}};
}

// One command and the result it must give. The expected side is a function because the loop picks
// the state, and the handler must run on the very state that apply received.
struct Row {
    Command command;
    std::function<Result(const VersionedState&)> expected;
    const VersionedState* state = nullptr;  // tdmState when null
};

// Expected side for a command whose route ends in a fixed error. The state is ignored, and the
// error is captured by value so that the function can outlive the argument.
std::function<Result(const VersionedState&)> refusal(Error error) {
    return [error](const VersionedState&) -> Result { return std::unexpected(error); };
}

// Each row compares the complete result of apply with a direct handler call or a fixed refusal. A
// wrong handler or a swapped argument shows up only if it changes the outcome on the row's state,
// which is why some rows bring a state of their own.
TEST(Apply, RoutesEveryConstructorToItsHandlerOrItsRefusal) {
    const VersionedState tdm = tdmState();
    const VersionedState ctf = StateBuilder(RespawnMode::ctf)
                                   .seat(0, Seat{.team = RespawnTeam::cyan})
                                   .seat(1, Seat{.team = RespawnTeam::gold})
                                   .state(2);
    const VersionedState duel = endedDuelState();
    const VersionedState fresh = StateBuilder().withoutWorld().state();
    const VersionedState reserved = StateBuilder().human(0).reserve(5, 80).state(3);
    // Slot 0 has occupant epoch 1 here too, so the actor id zero names the player in this state as
    // well as in the tdm state.
    Core withTriggers = StateBuilder().seat(0, Seat{.occupantEpoch = 1}).core();
    withTriggers.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(TestStates::baseTriggers());
    const VersionedState triggers{std::move(withTriggers), TestStates::kEpoch, Revision{6}};
    const ActorId zero = seatId(0, 1);
    const ActorId one = seatId(1);
    const ActorId bot = seatId(2);
    // Names the reservation that the builder made in slot 5: occupant epoch 0 and serial 0. The
    // next test asserts that an equal token really commits an abort.
    const ReservationToken token{TestStates::kEpoch, seatId(5), ReservationSerial{0}};
    const ForcedViewId view{TestStates::kEpoch, TestStates::kMap, zero, ViewRevision{1}};
    const NpcLoadout loadout = *NpcLoadout::tryOfRaw(33);
    const NpcPose pose{TestStates::at(64, -32, 16), 16384};
    PlayerInput input;
    input.view = View{100, -200};
    input.forward = true;
    input.gameTime = 3990;
    StagedWorld staged;
    staged.spawns = TestStates::builderWorld().spawns.sites;
    const View aim{1000, -50};

    // Where the Command test below pins a number (0, 1, 24, 26, 47, 49, 54), the row stands at
    // that index, so a new command belongs at the place of its number. The lambdas capture the
    // locals above by reference, which is fine because the rows are used within this function.
    const std::vector<Row> rows = {
        {Command::installMap{staged},
         [&](const VersionedState& s) { return applyInstallMap(s, staged); }, &fresh},
        {Command::resolveFrameContacts{},
         [&](const VersionedState& s) {
             // The route leads to the handler that also takes runtime triggers; a default command
             // corresponds to an empty second argument.
             return applyResolveFrameContactsWithRuntimeTriggers(s, {});
         }},
        {Command::activateRuntimeTrigger{zero, 1},
         [&](const VersionedState& s) { return applyActivateRuntimeTrigger(s, zero, 1); },
         &triggers},
        {Command::beginHuman{77, MonotonicTimeNs{5}},
         [&](const VersionedState& s) { return applyBeginHuman(s, 77, MonotonicTimeNs{5}); }},
        {Command::activateHuman{token, MonotonicTimeNs{5}, ""}, refusal(Error::invalidState{})},
        {Command::abortHuman{token, 4},
         [&](const VersionedState& s) { return applyAbortHuman(s, token); }, &reserved},
        {Command::humanActivity{zero, MonotonicTimeNs{5}},
         [&](const VersionedState& s) { return applyHumanActivity(s, zero, MonotonicTimeNs{5}); }},
        {Command::sweepTimeouts{MonotonicTimeNs{2'000'000'000}},
         [&](const VersionedState& s) {
             return applySweepTimeouts(s, MonotonicTimeNs{2'000'000'000});
         }},
        {Command::dropHuman{one, 0},
         [&](const VersionedState& s) { return applyDropHuman(s, one); }},
        {Command::addBot{}, refusal(Error::invalidState{})},
        {Command::removeBot{bot}, [&](const VersionedState& s) { return applyRemoveBot(s, bot); }},
        {Command::initializeBotBrain{bot, 77, BotProfile::expertV1},
         [&](const VersionedState& s) {
             // The command carries the seed 77 before the profile, while the handler takes it
             // last. The training goal row reorders too: its 5000 and 1 change places.
             return applyInitializeBotBrain(s, bot, BotProfile::expertV1, 77);
         }},
        {Command::spawnNpc{loadout, pose, 77, BotProfile::noviceV1},
         [&](const VersionedState& s) {
             // The handler takes a spawn site, so the pose is split into position and yaw, and the
             // team, which the command does not carry, is filled in as unassigned.
             return applySpawnNpc(s, BotProfile::noviceV1, loadout,
                                  SpawnSiteF32{pose.position, pose.yaw, RespawnTeam::unassigned},
                                  77);
         }},
        {Command::configureNpcActivation{0, 0},
         [&](const VersionedState& s) { return applyConfigureNpcActivation(s, 0, 0); }},
        {Command::configureTrainingGoal{zero, 5000, 1, 2},
         [&](const VersionedState& s) { return applyConfigureTrainingGoal(s, zero, 1, 5000, 2); }},
        {Command::configureOrderedChallenge{2},
         [&](const VersionedState& s) { return applyConfigureOrderedChallenge(s, 2); }},
        {Command::touchChallengeZone{0},
         [&](const VersionedState& s) { return applyTouchChallengeZone(s, 0); }},
        {Command::advanceNpcs{16, 0}, refusal(Error::invalidState{})},
        {Command::damageNpcsHitscan{zero, NpcHitscanShot{0, aim, 1, false}},
         refusal(Error::invalidState{})},
        {Command::decideBot{bot, 0}, refusal(Error::wrongActorKind{bot})},
        {Command::advanceGameBy{16},
         [&](const VersionedState& s) { return applyAdvanceGameBy(s, 16); }},
        {Command::playerSuicide{zero},
         [&](const VersionedState& s) { return applyPlayerSuicide(s, zero); }},
        {Command::markDead{one}, [&](const VersionedState& s) { return applyMarkDead(s, one); }},
        {Command::respawn{zero}, refusal(Error::invalidState{})},
        {Command::acknowledgeForcedView{view},
         [&](const VersionedState& s) { return applyForcedViewAck(s, view); }},
        {Command::publishForcedView{view, 3},
         [&](const VersionedState& s) { return applyPublishForcedView(s, view, 3); }},
        {Command::acknowledgeClientForcedView{view, 3},
         [&](const VersionedState& s) { return applyClientForcedViewAck(s, view, 3); }},
        {Command::fireRocket{zero, aim}, refusal(Error::invalidState{})},
        {Command::fireRailHitscan{zero, HitscanShot{aim, 2}}, refusal(Error::invalidState{})},
        {Command::fireShaftHitscan{zero, HitscanShot{aim, 2}}, refusal(Error::invalidState{})},
        {Command::fireWeapon{zero, aim, FireWeaponTiming{}, 1}, refusal(Error::invalidState{})},
        {Command::clearFramePublication{},
         [&](const VersionedState& s) { return applyClearFramePublication(s); }},
        {Command::startMatch{}, [&](const VersionedState& s) { return applyStartMatch(s); }},
        {Command::toSpectator{one},
         [&](const VersionedState& s) { return applyToSpectator(s, one); }},
        {Command::toPlayer{seatId(3)}, refusal(Error::invalidState{})},
        {Command::applyKernelPickup{zero, 0, 0, 25}, refusal(Error::invalidState{})},
        {Command::rotateDuel{}, [&](const VersionedState& s) { return applyRotateDuel(s, false); },
         &duel},
        {Command::toTeam{zero, 2},
         [&](const VersionedState& s) { return applyToTeam(s, zero, RespawnTeam::gold); }},
        {Command::changeMode{RespawnMode::duel},
         [&](const VersionedState& s) { return applyChangeMode(s, RespawnMode::duel); }},
        {Command::publishHostMatchEnd{},
         [&](const VersionedState& s) { return applyPublishHostMatchEnd(s); }},
        {Command::changeRules{300000, RuleKey::timeLimit},
         [&](const VersionedState& s) { return applyChangeRules(s, RuleKey::timeLimit, 300000); }},
        {Command::ctfTouchFlag{seatId(0), 2},
         [&](const VersionedState& s) {
             return applyCtfTouchFlag(s, seatId(0), ObjectiveTeam::gold);
         },
         &ctf},
        {Command::ctfTouchBase{seatId(0)},
         [&](const VersionedState& s) { return applyCtfTouchBase(s, seatId(0)); }, &ctf},
        {Command::throwSacrificeSoul{zero, aim},
         [&](const VersionedState& s) { return applyThrowSacrificeSoul(s, zero, aim); }},
        {Command::setReady{zero, true},
         [&](const VersionedState& s) { return applySetReady(s, zero, true); }},
        {Command::latchPlayerInput{zero, input, 12, 3980},
         [&](const VersionedState& s) {
             // The handler takes an optional here, so the command's 3980 must arrive as a present
             // value.
             return applyLatchPlayerInput(s, zero, input, 12, std::optional<uint64_t>(3980));
         }},
        {Command::movePlayer{zero, PlayerMovement{aim, 1, 16}}, refusal(Error::invalidState{})},
        {Command::allMovement{16}, refusal(Error::invalidState{})},
        {Command::forceReadyAll{}, [&](const VersionedState& s) { return applyForceReadyAll(s); }},
        {Command::fillDuelSeats{}, refusal(Error::invalidState{})},
        {Command::rotateDuelPublicQueue{},
         [&](const VersionedState& s) { return applyRotateDuel(s, true); }, &duel},
        {Command::fillDuelSeatsArenaEntry{}, refusal(Error::invalidState{})},
        {Command::advanceProjectilesBy{16}, refusal(Error::unsupportedGeometryQueryInput{})},
        {Command::setDisplayName{zero, "renamed"},
         [&](const VersionedState& s) { return applySetDisplayName(s, zero, "renamed"); }},
        {Command::setClientIdle{zero, true},
         [&](const VersionedState& s) { return applySetClientIdle(s, zero, true); }},
    };

    // Collects constructor numbers rather than counting rows, so two rows for one command count
    // once.
    std::set<uint8_t> covered;
    for (const Row& row : rows) {
        const uint8_t number = row.command.constructor();
        SCOPED_TRACE(std::string(commandConstructorName(number)));
        covered.insert(number);
        const VersionedState& state = row.state != nullptr ? *row.state : tdm;
        // A malformed state would be refused with invalidState, which is also what many rows
        // expect, so those rows would pass without their route being reached.
        ASSERT_TRUE(VersionedState::wellFormed(state));
        const VersionedState before = state;
        const Result result = apply(state, requestFor(state, row.command));
        EXPECT_EQ(result, row.expected(state)) << describe(result);
        EXPECT_EQ(state, before);
    }
    // The numbers run from 0 to 54, so the set must reach 55. A command added without a row makes
    // this fail.
    EXPECT_EQ(covered.size(), Command::constructorCount);
}

TEST(Apply, ArgumentsTheHandlersTakeInAnotherForm) {
    const VersionedState tdm = tdmState();
    const VersionedState duel = endedDuelState();
    const ActorId zero = seatId(0, 1);
    const ActorId one = seatId(1);

    // The rotation variants reach one handler and differ only in the flag.
    const Result privateQueue = apply(duel, requestFor(duel, Command::rotateDuel{}));
    const Result publicQueue = apply(duel, requestFor(duel, Command::rotateDuelPublicQueue{}));
    // Both must have committed before their effects can be read. The private variant passes false
    // and the public one true; if the effects were equal on this state, a swapped flag would go
    // unseen.
    ASSERT_TRUE(privateQueue.has_value() && publicQueue.has_value());
    EXPECT_NE(privateQueue->effects, publicQueue->effects);

    // Team bytes 0..2 in RespawnTeam order; anything else never reaches the
    // handler.
    const std::vector<std::pair<uint8_t, std::optional<RespawnTeam>>> teams = {
        {0, RespawnTeam::unassigned},
        {1, RespawnTeam::cyan},
        {2, RespawnTeam::gold},
        {3, std::nullopt},
        {255, std::nullopt}};
    // Bytes 0 to 2 must give what the handler gives for the matching team. 3 is the first value
    // past the accepted range and 255 the largest byte.
    for (const auto& [byte, team] : teams) {
        SCOPED_TRACE(byte);
        const Result result = apply(tdm, requestFor(tdm, Command::toTeam{zero, byte}));
        if (team) {
            EXPECT_EQ(result, applyToTeam(tdm, zero, *team));
        } else {
            EXPECT_EQ(result, Result(std::unexpected(Error::invalidState{})));
        }
    }

    // Flag bytes 1 cyan and 2 gold: the cyan player takes the gold flag and
    // touching its own flag at home does nothing, so the two differ.
    const VersionedState ctf =
        StateBuilder(RespawnMode::ctf).seat(0, Seat{.team = RespawnTeam::cyan}).state(2);
    const Result cyanFlag = apply(ctf, requestFor(ctf, Command::ctfTouchFlag{seatId(0), 1}));
    const Result goldFlag = apply(ctf, requestFor(ctf, Command::ctfTouchFlag{seatId(0), 2}));
    EXPECT_EQ(cyanFlag, applyCtfTouchFlag(ctf, seatId(0), ObjectiveTeam::cyan));
    EXPECT_EQ(goldFlag, applyCtfTouchFlag(ctf, seatId(0), ObjectiveTeam::gold));
    // Shows that the two results can be told apart, so that the comparisons above would notice
    // cyan and gold being swapped.
    EXPECT_NE(cyanFlag, goldFlag);
    // The values on either side of the accepted 1 and 2. Byte 0 is refused here, although toTeam
    // accepts it as unassigned.
    for (uint8_t byte : {uint8_t{0}, uint8_t{3}}) {
        EXPECT_EQ(apply(ctf, requestFor(ctf, Command::ctfTouchFlag{seatId(0), byte})),
                  Result(std::unexpected(Error::invalidState{})))
            << int{byte};
    }

    // The reason bytes change nothing.
    const VersionedState reserved = StateBuilder().reserve(5, 80).state(3);
    const ReservationToken token{TestStates::kEpoch, seatId(5), ReservationSerial{0}};
    // The handlers have no reason parameter, so each value must give the same result. A range
    // check that turned away 200 would break this.
    for (uint8_t reason : {uint8_t{0}, uint8_t{3}, uint8_t{4}, uint8_t{200}}) {
        SCOPED_TRACE(int{reason});
        EXPECT_EQ(apply(tdm, requestFor(tdm, Command::dropHuman{one, reason})),
                  applyDropHuman(tdm, one));
        const Result aborted =
            apply(reserved, requestFor(reserved, Command::abortHuman{token, reason}));
        // Two equal refusals would also compare equal, so the commit is asserted first.
        ASSERT_TRUE(aborted.has_value()) << describe(aborted);
        EXPECT_EQ(aborted, applyAbortHuman(reserved, token));
    }

    // The goal's kind and start count are both bytes: swapped they would
    // configure another goal.
    EXPECT_NE(applyConfigureTrainingGoal(tdm, zero, 1, 5000, 2),
              applyConfigureTrainingGoal(tdm, zero, 2, 5000, 1));
}

// Samples pin the numbers and both name tables, then the wire names are swept for gaps and
// duplicates. Inserting a constructor in the middle shifts the later numbers and fails here.
TEST(Command, ConstructorNumbersAndNames) {
    struct Case {
        Command command;
        uint8_t number;
        std::string_view camel;
        std::optional<std::string_view> wire;
    };
    // Wire names are not a mechanical rewrite of the camel names: acknowledge is shortened to ack,
    // and fillDuelSeats becomes the singular fill-duel-seat. installMap and allMovement have no
    // wire name.
    const std::vector<Case> cases = {
        {Command::installMap{}, 0, "installMap", std::nullopt},
        {Command::resolveFrameContacts{}, 1, "resolveFrameContacts", "resolve-frame-contacts"},
        {Command::acknowledgeForcedView{}, 24, "acknowledgeForcedView", "ack-forced-view"},
        {Command::acknowledgeClientForcedView{}, 26, "acknowledgeClientForcedView",
         "ack-client-forced-view"},
        {Command::allMovement{}, 47, "allMovement", std::nullopt},
        {Command::fillDuelSeats{}, 49, "fillDuelSeats", "fill-duel-seat"},
        {Command::setClientIdle{}, 54, "setClientIdle", "set-client-idle"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.camel);
        EXPECT_EQ(c.command.constructor(), c.number);
        EXPECT_EQ(commandConstructorName(c.number), c.camel);
        EXPECT_EQ(commandWireName(c.number), c.wire);
    }
    std::set<std::string_view> wireNames;
    for (uint8_t n = 0; n < Command::constructorCount; ++n) {
        if (const auto wire = commandWireName(n)) wireNames.insert(*wire);
    }
    // 55 constructors less installMap and allMovement leaves 53. As a set drops repeats, the size
    // also shows that no two commands share a wire name.
    EXPECT_EQ(wireNames.size(), Command::constructorCount - 2);
    // 55 is the first number past the last constructor, 54. Both lookups answer an unknown number
    // with an empty value instead of failing.
    EXPECT_EQ(commandConstructorName(55), "");
    EXPECT_EQ(commandWireName(55), std::nullopt);
}

}  // namespace
}  // namespace ApplyTest
}  // namespace QzGameMachine
