/*
 * Drives the machine's entry points with hand-built and random states and holds the results
 * against what the handlers behind them return. A test builds a state, wraps a command in a
 * request stamped with that state's version, and gets back either a commit carrying the next state
 * or an error. The fixed cases cover the envelope checks, the routing of commands and the two
 * phases of a spawn. The random test feeds each committed state into the next request, so a step
 * depends on the ones before it in its round.
 */
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/Machine.hpp"
#include "machine/bot/Dispatch.hpp"
#include "machine/combat/RailTransaction.hpp"
#include "machine/combat/RocketFire.hpp"
#include "machine/spawn/RespawnTransaction.hpp"
#include "machine/spawn/SpawnSiteTransaction.hpp"
#include "machine/step/Apply.hpp"
#include "tests/support/SequenceDraws.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace MachineStepTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::activeAt;
using TestStates::editWorld;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatKind;
using TestStates::SeatLife;
using TestStates::StateBuilder;
using Result = std::expected<Commit, Error>;

// Stamps the request with the state's own version and the current schema, so it passes the
// envelope checks and the outcome rests on the command and the state. Tests that want a stale
// request build it by hand or alter the version afterwards.
Request requestFor(const VersionedState& state, Command command) {
    return Request{state.version(), std::move(command), requestSchemaVersion};
}

std::string describe(const Result& result) {
    return result ? "commit of revision " + std::to_string(result->state.revision.value)
                  : repr(result.error());
}

// Runs the second phase of a spawn by hand, so a prepare function can stand as the expected answer
// of a whole step. A refusal from the preparation is passed on as it is; otherwise the preparation
// is committed against the same state it was made from.
Result prepared(const VersionedState& state, std::expected<SpawnPreparation, Error> preparation) {
    if (!preparation) return std::unexpected(preparation.error());
    return commitSpawnPreparation(state, std::move(*preparation));
}

// Slot 0 an alive human, 1 an alive bot, 2 a dead human whose respawn is
// due, 3 reserved for client 700, 4 a spectator; game time 7000.
VersionedState mixedState() {
    // The 6 is the revision; the envelope test picks its old, current and future revisions 5, 6
    // and 7 around it.
    return StateBuilder()
        .gameTime(7000)
        .human(0)
        .bot(1)
        .human(2, SeatLife::dead)
        .reserve(3, 700)
        .human(4, SeatLife::spectating)
        .state(6);
}

// Duel: a bot seated in slot 0, spectators 5 then 4 waiting.
VersionedState duelState() {
    Core core = StateBuilder(RespawnMode::duel)
                    .seat(0, Seat{.kind = SeatKind::bot, .name = "seat0"})
                    .seat(4, Seat{.life = SeatLife::spectating, .name = "q4"})
                    .seat(5, Seat{.life = SeatLife::spectating, .name = "q5"})
                    .core();
    core.rules.start = StartingResources{100, 0, 10, 10, 10};
    core.match.duelQueue = {5, 4};
    return VersionedState{std::move(core), TestStates::kEpoch, Revision{3}};
}

// The slot must hold a reservation: std::get throws std::bad_variant_access for another phase. The
// reference points into the core, so a caller that outlives the core has to copy the token.
const ReservationToken& tokenAt(const Core& core, uint64_t slot) {
    return std::get<SlotReservation>(core.slots[slot].phase.value).token;
}

// Runs seven commands against seven faulty envelopes, 49 refusals in all. Where a row has two
// faults, the expected error belongs to the check that comes first, which pins the order schema,
// epoch, revision, state invariant.
TEST(MachineStep, ChecksTheEnvelopeFirstWhateverTheCommand) {
    const VersionedState good = mixedState();
    // Carries revision 6 like the good state, so in the last row nothing but the broken invariant
    // is left to refuse.
    const VersionedState broken = StateBuilder().withoutWorld().reserve(2, 9).state(6);
    ASSERT_FALSE(VersionedState::wellFormed(broken));
    const MachineEpoch epoch = good.machineEpoch;
    const MachineEpoch other{epoch.value + 1};
    const View aim{0, 0};
    // One command of every route: a spawn, a transaction of its own, a fixed
    // refusal, and the dispatcher (which would refuse decideBot otherwise).
    const std::vector<Command> commands = {
        Command::respawn{seatId(2)},
        Command::addBot{},
        Command::fireRocket{seatId(0), aim},
        Command::fillDuelSeats{},
        Command::fireWeapon{seatId(0), aim, FireWeaponTiming{}, 0},
        Command::decideBot{seatId(1), 0},
        Command::advanceGameBy{16},
    };
    struct Case {
        const char* name;
        const VersionedState* state;
        MachineVersion version;
        uint16_t schema;
        Error error;
    };
    const Case cases[] = {
        {"schema 2 before a stale epoch",
         &good,
         {other, Revision{6}},
         2,
         Error::unsupportedRequestVersion{2}},
        {"schema 0", &good, {epoch, Revision{6}}, 0, Error::unsupportedRequestVersion{0}},
        {"stale epoch before a stale revision",
         &good,
         {other, Revision{2}},
         1,
         Error::staleMachineEpoch{other, epoch}},
        {"old revision",
         &good,
         {epoch, Revision{5}},
         1,
         Error::staleRevision{Revision{5}, Revision{6}}},
        {"future revision",
         &good,
         {epoch, Revision{7}},
         1,
         Error::staleRevision{Revision{7}, Revision{6}}},
        {"stale revision before the invariant",
         &broken,
         {epoch, Revision{0}},
         1,
         Error::staleRevision{Revision{0}, Revision{6}}},
        {"the invariant", &broken, {epoch, Revision{6}}, 1, Error::invalidState{}},
    };
    for (const Case& c : cases) {
        for (const Command& command : commands) {
            SCOPED_TRACE(testing::Message()
                         << c.name << " / " << commandConstructorName(command.constructor()));
            const Result result = Machine::step(*c.state, Request{c.version, command, c.schema});
            ASSERT_FALSE(result.has_value()) << describe(result);
            EXPECT_EQ(result.error(), c.error);
        }
    }
}

// Each row calls the handler and then Machine::step on the same state and compares the whole
// results, commit or error. A command sent to the wrong handler, or with its arguments mixed up,
// would show as a difference between them.
TEST(MachineStep, EveryRouteGivesWhatItsHandlerGives) {
    const VersionedState mixed = mixedState();
    const VersionedState duel = duelState();
    const ActorId human = seatId(0);
    const ActorId bot = seatId(1);
    const View aim{1024, -512};
    const ReservationToken token = tokenAt(mixed.core, 3);
    const MonotonicTimeNs observed = mixed.core.monotonicNow;
    using Handler = std::function<Result(const VersionedState&)>;
    auto refusal = [](Error error) -> Handler {
        return [error](const VersionedState&) { return Result(std::unexpected(error)); };
    };
    struct Case {
        Command command;
        Handler handler;
        bool commits;  // the row shows a real success, not two equal refusals
        // Null stands for the mixed state; the two duel rows that must commit set it.
        const VersionedState* state = nullptr;
    };
    const std::vector<Case> cases = {
        {Command::activateHuman{token, observed, "joiner"},
         [&](const VersionedState& s) {
             return prepared(s, prepareActivateHumanSpawn(s, token, observed, "joiner"));
         },
         true},
        {Command::addBot{},
         [](const VersionedState& s) { return prepared(s, prepareAddBotSpawn(s)); }, true},
        {Command::respawn{seatId(2)},
         [](const VersionedState& s) { return prepared(s, prepareRespawnSpawn(s, seatId(2))); },
         true},
        {Command::toPlayer{seatId(4)},
         [](const VersionedState& s) { return prepared(s, prepareToPlayerSpawn(s, seatId(4))); },
         true},
        {Command::fireRocket{human, aim},
         [&](const VersionedState& s) { return Combat::applyFireRocket(s, human, aim); }, true},
        {Command::fireRailHitscan{human, HitscanShot{aim, 0b10}},
         [&](const VersionedState& s) {
             // Rail and shaft share this handler and differ in its first argument, so the two rows
             // also tell whether step picks the right weapon.
             return applyHitscanAttack(HitscanWeapon::rail, s, human, aim, 0b10);
         },
         true},
        {Command::fireShaftHitscan{human, HitscanShot{aim, 0b10}},
         [&](const VersionedState& s) {
             return applyHitscanAttack(HitscanWeapon::shaft, s, human, aim, 0b10);
         },
         true},
        {Command::fillDuelSeats{}, [](const VersionedState& s) { return fillDuelSeats(s, false); },
         true, &duel},
        {Command::fillDuelSeatsArenaEntry{},
         [](const VersionedState& s) { return fillDuelSeats(s, true); }, true, &duel},
        // The duel filling outside a duel is the handler's refusal, not a fixed one.
        {Command::fillDuelSeats{}, refusal(Error::duelFillUnavailable{}), false},
        {Command::fireWeapon{human, aim, FireWeaponTiming{}, 1}, refusal(Error::invalidState{}),
         false},
        {Command::applyKernelPickup{human, 0, 0, 25}, refusal(Error::invalidState{}), false},
        {Command::movePlayer{human, PlayerMovement{aim, 0, 16}}, refusal(Error::invalidState{}),
         false},
        {Command::allMovement{16}, refusal(Error::invalidState{}), false},
        // apply answers unsupportedGeometryQueryInput here; the entry point does not.
        {Command::advanceProjectilesBy{16}, refusal(Error::invalidState{}), false},
        {Command::advanceNpcs{16, 0}, refusal(Error::invalidState{}), false},
        {Command::damageNpcsHitscan{human, NpcHitscanShot{0, aim, 1, true}},
         refusal(Error::invalidState{}), false},
        {Command::decideBot{bot, 0}, refusal(Error::wrongActorKind{bot}), false},
        {Command::advanceGameBy{16},
         [](const VersionedState& s) {
             return apply(s, requestFor(s, Command::advanceGameBy{16}));
         },
         true},
        {Command::startMatch{},
         [](const VersionedState& s) { return apply(s, requestFor(s, Command::startMatch{})); },
         true},
    };
    for (const Case& c : cases) {
        const VersionedState& state = c.state ? *c.state : mixed;
        SCOPED_TRACE(commandConstructorName(c.command.constructor()));
        const Result expected = c.handler(state);
        const Result result = Machine::step(state, requestFor(state, c.command));
        EXPECT_EQ(expected.has_value(), c.commits) << describe(expected);
        EXPECT_EQ(result, expected) << describe(result) << " against " << describe(expected);
        // A refusal carries no state to look at. For the commits the revision goes from 6 to 7 on
        // the mixed state and from 3 to 4 on the duel state.
        if (result) {
            EXPECT_EQ(result->state.revision.value, state.revision.value + 1);
        }
    }
}

// A spawn may be settled during preparation, by a refusal or a ready commit, or only after a site
// is selected. The test takes one example of each and checks that step answers like the phase that
// settled it.
TEST(MachineStep, ASpawnIsOneRevisionWhicheverPhaseDecidesIt) {
    // The preparation's own refusal, unchanged.
    const VersionedState mixed = mixedState();
    const Result alive = Machine::step(mixed, requestFor(mixed, Command::respawn{seatId(0)}));
    ASSERT_FALSE(alive.has_value());
    EXPECT_EQ(alive.error(), Error(Error::playerNotDead{seatId(0)}));

    // A full machine: the preparation is ready and is the commit as it is.
    StateBuilder fullBuilder;
    // With every slot taken addBot has no seat to give, so no body needs placing and the
    // preparation already holds a Commit.
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot) fullBuilder.human(slot);
    const VersionedState full = fullBuilder.state(2);
    std::expected<SpawnPreparation, Error> ready = prepareAddBotSpawn(full);
    ASSERT_TRUE(ready.has_value());
    ASSERT_TRUE(std::holds_alternative<Commit>(*ready));
    const Result fullResult = Machine::step(full, requestFor(full, Command::addBot{}));
    EXPECT_EQ(fullResult, Result(std::get<Commit>(*ready)));
    // Finishing the same preparation by hand gives the same result, so step adds no second
    // revision on top of a ready commit.
    EXPECT_EQ(Machine::finishSpawnPreparation(full, *ready), fullResult);

    // A selection: the prepared body is placed and committed once.
    std::expected<SpawnPreparation, Error> selection = prepareRespawnSpawn(mixed, seatId(2));
    ASSERT_TRUE(selection.has_value());
    ASSERT_TRUE(std::holds_alternative<SpawnSelectionRequest>(*selection));
    const Result placed = Machine::step(mixed, requestFor(mixed, Command::respawn{seatId(2)}));
    ASSERT_TRUE(placed.has_value()) << describe(placed);
    EXPECT_EQ(placed, commitSpawnSelection(mixed, std::get<SpawnSelectionRequest>(*selection)));
    EXPECT_EQ(placed->baseVersion, mixed.version());
    // Two phases ran, yet the revision rises by one, from 6 to 7.
    EXPECT_EQ(placed->state.revision.value, mixed.revision.value + 1);
    EXPECT_TRUE(std::holds_alternative<AlivePlayer>(
        std::get<ActiveSlot>(placed->state.core.slots[2].phase.value).actor.life.value));
}

// Covers a refusal in the second phase: the preparation succeeds and the error comes only when a
// site has to be selected.
TEST(MachineStep, ARefusedSiteSelectionKeepsTheStateThePreparationStartedFrom) {
    // The only site is where slot 5 stands, with more health and armour than
    // a telefrag can take.
    Core core = StateBuilder().gameTime(7000).human(0, SeatLife::dead).human(5).core();
    const std::optional<QzGamelogicModel::Vec3F32> spot = Core::tryAlivePosition(core, seatId(5));
    ASSERT_TRUE(spot.has_value());
    // The whole list is replaced, so no other site is left to choose instead.
    editWorld(core, [&](InstalledWorld& world) {
        world.spawns.sites = {SpawnSiteF32{*spot, 0, RespawnTeam::unassigned}};
    });
    std::get<AlivePlayer>(activeAt(core, 5).actor.life.value).resources =
        Resources{30000, 3000, 0, 0, 0};
    const VersionedState state{std::move(core), TestStates::kEpoch, Revision{4}};
    // An ill-formed state would be refused with invalidState before the spawn is tried, and the
    // test would look at the wrong refusal.
    ASSERT_TRUE(VersionedState::wellFormed(state));
    const VersionedState before = state;

    std::expected<SpawnPreparation, Error> preparation = prepareRespawnSpawn(state, seatId(0));
    // Shows that the first phase succeeds on this state, so the refusal below comes from the
    // selection.
    ASSERT_TRUE(preparation.has_value());
    ASSERT_TRUE(std::holds_alternative<SpawnSelectionRequest>(*preparation));

    const Result result = Machine::step(state, requestFor(state, Command::respawn{seatId(0)}));
    ASSERT_FALSE(result.has_value()) << describe(result);
    // The error names slot 5, the player standing on the site, and not slot 0, which asked to
    // respawn.
    EXPECT_EQ(result.error(), Error(Error::unsupportedTelefragResources{seatId(5)}));
    EXPECT_EQ(state, before);
    // Asked in addition to equality, which compares contents and would accept an equal world held
    // separately.
    EXPECT_TRUE(state.core.installedWorld->sharesWith(*before.core.installedWorld));
}

// ---- Property: no entry point changes its argument ----
//
// Random requests on small states through the three entry points.

using Draws = TestStates::SequenceDraws;

constexpr uint64_t kBotInaccuracyBits = 0x4075E00000000000u;  // 350.0

const QzGamelogicModel::Geometry::Float64::Geometry& openWorld() {
    static const QzGamelogicModel::Geometry::Float64::Geometry world =
        QzGamelogicModel::Geometry::Float64::geometryOfSurfaces({});
    return world;
}

// A context for the decision the request names, as the boundary would build
// it, or one field off now and then.
DecisionContext contextFor(Draws& draws, const VersionedState& state,
                           const Command::decideBot& command) {
    DecisionContext context = emptyDecisionContext();
    context.slot = command.actor.slot;
    // The command may name a slot that is out of range or has no active player; the team then
    // stays as emptyDecisionContext left it.
    if (const std::optional<SlotIndex> slot = SlotIndex::tryOf(command.actor.slot)) {
        if (const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(state.core, *slot).phase))
            context.team = active->actor.team;
    }
    context.now = state.core.gameNow;
    context.mode = state.core.rules.mode;
    context.inaccuracy = std::bit_cast<double>(command.inaccuracyBits);
    if (draws.below(8) == 0) context.now = GameTime{context.now.value + 1};
    return context;
}

// The route the boundary takes: a decision with its context, a world-bound
// command with the world, anything else through either entry point.
Result routed(Draws& draws, const VersionedState& state, const Request& request) {
    if (const auto* decide = std::get_if<Command::decideBot>(&request.command.value))
        return Machine::decideBotWithContext(state, request, contextFor(draws, state, *decide));
    // Commands that need no world may take either way. A world-bound one such as movePlayer is
    // refused by plain step, as the route table shows, so its commits come through
    // stepWithGeometry.
    if (draws.below(2) == 0) return Machine::stepWithGeometry(state, request, openWorld());
    return Machine::step(state, request);
}

// Draws a mode, a clock and up to five players for slots 0 to 4, with a reservation or npcs now
// and then. A machine without players is possible too.
VersionedState randomState(Draws& draws) {
    const auto mode = static_cast<RespawnMode>(draws.below(8));
    const bool teams = QzGamelogicModel::teamMode(mode);
    StateBuilder builder(mode);
    // Clocks end at 4999 while respawn times run to 5999, so dead players may be due or still
    // waiting.
    builder.gameTime(draws.below(5000));
    const uint64_t seats = draws.below(6);
    for (uint64_t slot = 0; slot < seats; ++slot) {
        // Of the five values 0 is a spectator, 1 a dead player and 2 to 4 an alive one. Spectators
        // and players in modes without teams stay unassigned; in team modes even slots are cyan
        // and odd ones gold.
        const uint64_t life = draws.below(5);
        builder.seat(slot, Seat{.kind = draws.below(2) == 0 ? SeatKind::bot : SeatKind::human,
                                .life = life == 0   ? SeatLife::spectating
                                        : life == 1 ? SeatLife::dead
                                                    : SeatLife::alive,
                                .team = !teams || life == 0 ? RespawnTeam::unassigned
                                        : slot % 2 == 0     ? RespawnTeam::cyan
                                                            : RespawnTeam::gold,
                                .name = std::string(1 + slot, 'p'),
                                .respawnAtMs = draws.below(6000)});
    }
    // Slot 6 lies above the seats drawn here, so the reservation cannot collide with a player;
    // randomCommand looks for it there.
    if (draws.below(3) == 0) builder.reserve(6, 600);
    if (draws.below(3) == 0) builder.npcs(draws.below(3), draws.below(2));
    return builder.state(draws.below(10));
}

// One of the alive bots, or fallback when there is none.
ActorId someAliveBot(Draws& draws, const Core& core, ActorId fallback) {
    // Collects the ids of bots as they are seated now, so that decideBot often meets a real one.
    // With no bot the fallback is returned without a draw, which keeps below from being called
    // with 0.
    std::vector<ActorId> bots;
    for (const SlotIndex slot : slotIndices) {
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active != nullptr && ActorKind::isBot(active->actor.kind) &&
            std::holds_alternative<AlivePlayer>(active->actor.life.value))
            bots.push_back(ActiveSlot::actorId(slot, *active));
    }
    return bots.empty() ? fallback : bots[draws.below(bots.size())];
}

Command randomCommand(Draws& draws, const Core& core) {
    // Slots run to 7 and epochs are 0 or 1, so an actor may name an empty slot or the wrong
    // occupant; such requests feed the refusals.
    const ActorId actor{draws.below(8), OccupantEpoch{draws.below(2)}};
    const View aim{static_cast<int64_t>(draws.below(65536)) - 32768,
                   static_cast<int64_t>(draws.below(32768)) - 16384};
    const uint8_t mask = static_cast<uint8_t>(draws.below(256));
    // The numbers 0 to 20 have cases of their own and 21 falls to default. respawn and decideBot
    // own two numbers each, so they are drawn more often.
    switch (draws.below(22)) {
        case 0:
            // An activation needs the token of a standing reservation; when slot 6 is not reserved
            // the draw is spent on addBot.
            if (const auto* reservation = std::get_if<SlotReservation>(&core.slots[6].phase.value))
                return Command::activateHuman{reservation->token, core.monotonicNow, ""};
            return Command::addBot{};
        case 1:
            return Command::addBot{};
        case 2:
        case 3:
            return Command::respawn{actor};
        case 4:
            return Command::toPlayer{actor};
        case 5:
            return Command::fireRocket{actor, aim};
        case 6:
            return Command::fireRailHitscan{actor, HitscanShot{aim, mask}};
        case 7:
            return Command::fireShaftHitscan{actor, HitscanShot{aim, mask}};
        case 8:
            return draws.below(2) == 0 ? Command(Command::fillDuelSeats{})
                                       : Command(Command::fillDuelSeatsArenaEntry{});
        case 9:
            return Command::fireWeapon{actor, aim, FireWeaponTiming{}, 0};
        case 10:
            return Command::advanceGameBy{draws.below(3000)};
        case 11:
            return Command::playerSuicide{actor};
        case 12:
            return Command::toSpectator{actor};
        case 13:
            return Command::startMatch{};
        case 14:
        case 15:
            return Command::decideBot{
                draws.below(4) == 0 ? actor : someAliveBot(draws, core, actor),
                draws.below(2) == 0 ? 0 : kBotInaccuracyBits};
        case 16:
            return Command::movePlayer{
                actor,
                PlayerMovement{aim, draws.byte(40), static_cast<uint8_t>(1 + draws.below(70))}};
        case 17:
            return Command::allMovement{static_cast<uint8_t>(draws.below(70))};
        case 18:
            return Command::advanceProjectilesBy{draws.below(70)};
        case 19:
            return Command::advanceNpcs{draws.below(70), kBotInaccuracyBits};
        case 20:
            return Command::damageNpcsHitscan{
                actor, NpcHitscanShot{draws.byte(3), aim, static_cast<uint32_t>(draws.below(16)),
                                      draws.below(2) == 0}};
        default:
            return draws.below(2) == 0 ? Command(Command::markDead{actor})
                                       : Command(Command::fireWeapon{actor, aim, FireWeaponTiming{},
                                                                     draws.byte(4)});
    }
}

// Sends 60 rounds of 25 requests, 1500 in all, each round starting from a fresh random state. The
// loop uses ASSERT, since a later step on a state already found wrong would tell nothing.
TEST(MachineEntryPoints, NoRequestChangesItsStateAndEverySuccessIsOneRevision) {
    // The seed is fixed, so the round and step printed with a failure lead back to the same
    // request.
    Draws draws{0x51u};
    uint64_t commits = 0;
    uint64_t refusals = 0;
    uint64_t decisions = 0;
    uint64_t worldCommits = 0;
    for (int round = 0; round < 60; ++round) {
        VersionedState state = randomState(draws);
        for (int step = 0; step < 25; ++step) {
            Request request = requestFor(state, randomCommand(draws, state.core));
            // About one request in ten names the revision after the current one, which the
            // envelope checks refuse as stale.
            if (draws.below(10) == 0)
                request.version.revision = Revision{request.version.revision.value + 1};
            const VersionedState before = state;
            const Result result = routed(draws, state, request);
            SCOPED_TRACE(testing::Message() << round << "/" << step << " "
                                            << commandConstructorName(request.command.constructor())
                                            << " → " << describe(result));
            ASSERT_EQ(state, before);
            ASSERT_TRUE(state.core.runtimeTriggers.sharesWith(before.core.runtimeTriggers));
            // The world is optional. Equality with before, asserted above, means both have one
            // here, so both can be dereferenced.
            if (state.core.installedWorld) {
                ASSERT_TRUE(state.core.installedWorld->sharesWith(*before.core.installedWorld));
            }
            if (!result) {
                ASSERT_FALSE(std::holds_alternative<Error::internalInvariantViolation>(
                    result.error().value));
                ++refusals;
                continue;
            }
            ++commits;
            const uint8_t constructor = request.command.constructor();
            decisions += constructor == Command(Command::decideBot{}).constructor() ? 1 : 0;
            worldCommits += constructor == Command(Command::movePlayer{}).constructor() ||
                                    constructor == Command(Command::fireWeapon{}).constructor() ||
                                    constructor == Command(Command::advanceNpcs{}).constructor()
                                ? 1
                                : 0;
            ASSERT_EQ(result->baseVersion, before.version());
            ASSERT_EQ(result->state.machineEpoch, before.machineEpoch);
            ASSERT_EQ(result->state.revision.value, before.revision.value + 1);
            ASSERT_TRUE(VersionedState::wellFormed(result->state));
            // The next request runs on the committed state, while a refusal leaves the old state
            // in place for the next draw.
            state = result->state;
        }
    }
    // Both outcomes are exercised in earnest.
    EXPECT_GT(commits, 200u);
    // The two counts add up to 1500. Without these floors a run that refused everything would
    // pass, as the checks on a commit would never run.
    EXPECT_GT(refusals, 200u);
    // Counted after the refusals have left the loop body, so these are bot decisions and
    // world-bound commands that committed.
    EXPECT_GT(decisions, 10u);
    EXPECT_GT(worldCommits, 10u);
}

}  // namespace
}  // namespace MachineStepTest
}  // namespace QzGameMachine
