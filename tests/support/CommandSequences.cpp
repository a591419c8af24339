/*
 * Drives game states with a seeded stream of random commands and stops at the first broken rule.
 * runCommandSequences draws a starting state, then for a step draws a command with an eye on the
 * current core, sends it through stepLikeMachine, and either keeps the state after a refusal or
 * goes on from the committed one. A single SequenceDraws feeds states and commands alike, so a
 * draw added, removed or moved changes what later steps of the same seed get. After a drawn number
 * of steps the state gives way to a fresh one.
 */
#include "tests/support/CommandSequences.hpp"

#include <optional>
#include <utility>
#include <variant>
#include <vector>

#include "machine/combat/RailTransaction.hpp"
#include "machine/combat/RocketFire.hpp"
#include "machine/spawn/RespawnTransaction.hpp"
#include "machine/spawn/SpawnSiteTransaction.hpp"
#include "machine/step/Apply.hpp"
#include "tests/support/SequenceDraws.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::TestStates {

namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

using Draws = SequenceDraws;

// Joins the two halves of a spawn command. A failed preparation comes back as the refusal and
// nothing is committed; a good one is moved into the commit, which must get the same state the
// preparation was made from.
std::expected<Commit, Error> prepared(const VersionedState& state,
                                      std::expected<SpawnPreparation, Error> preparation) {
    if (!preparation) return std::unexpected(preparation.error());
    return commitSpawnPreparation(state, std::move(*preparation));
}

// A small state in a random mode: up to five occupants, sometimes a client
// connecting, some NPCs.
VersionedState startingState(Draws& draws) {
    // The changeMode command draws from the same range, so a mode numbered 8 or above would be
    // reached by neither.
    const auto mode = static_cast<RespawnMode>(draws.below(8));
    StateBuilder builder(mode);
    builder.gameTime(draws.below(5000));
    const bool teams = QzGamelogicModel::teamMode(mode);
    // Zero to five seats fill slots 0 to 4 from the bottom, which leaves slot 6 free for the
    // reservation below.
    const uint64_t seats = draws.below(6);
    for (uint64_t slot = 0; slot < seats; ++slot) {
        const bool spectator = draws.chance(20);
        // Spectators stay unassigned even in a team mode. Players go by slot parity: with five of
        // them, cyan gets slots 0, 2 and 4 and gold gets 1 and 3.
        const RespawnTeam team = !teams || spectator ? RespawnTeam::unassigned
                                 : slot % 2 == 0     ? RespawnTeam::cyan
                                                     : RespawnTeam::gold;
        // The name grows with the slot, "p" for slot 0 up to "ppppp" for slot 4, so no two seats
        // start with the same name.
        builder.seat(slot, Seat{.kind = draws.chance(40) ? SeatKind::bot : SeatKind::human,
                                .life = spectator          ? SeatLife::spectating
                                        : draws.chance(20) ? SeatLife::dead
                                                           : SeatLife::alive,
                                .team = team,
                                .name = std::string(1 + slot, 'p'),
                                .respawnAtMs = draws.below(6000)});
    }
    // The tokens of activateHuman and abortHuman in someCommand name slot 6, so this number has to
    // change together with theirs.
    if (draws.chance(30)) builder.reserve(6, 600);
    if (draws.chance(30)) builder.npcs(draws.below(3), draws.below(2));
    return builder.state(draws.below(10));
}

// Slots run from 0 to 8 while the starting seats end at slot 4, so a command may also name an
// actor who is not there and exercise the refusals.
ActorId someActor(Draws& draws) {
    return ActorId{draws.below(9), OccupantEpoch{draws.below(2)}};
}

// Most host times move forward a little; some go back.
MonotonicTimeNs observedTime(Draws& draws, const Core& core) {
    const uint64_t now = core.monotonicNow.value;
    // The time is unsigned, so going back stops at 0 instead of wrapping: 800 becomes 300, but 300
    // becomes 0.
    if (draws.chance(10)) return MonotonicTimeNs{now > 500 ? now - 500 : 0};
    return MonotonicTimeNs{now + draws.below(3000)};
}

// Prefers the view the drawn actor really has pending, since a made-up id would seldom match one.
// The made-up ids remain in the mix to try acknowledgements of views that were not asked for.
ForcedViewId someForcedView(Draws& draws, const Core& core) {
    const ActorId actor = someActor(draws);
    if (const ActiveSlot* active = Core::occupantOf(core, actor)) {
        if (active->actor.forcedView.pending && draws.chance(70))
            return active->actor.forcedView.pending->id;
    }
    // Before a world is installed there is no map to name, so the id carries a default MapId.
    const MapId map = core.installedWorld ? (*core.installedWorld)->mapId : MapId{};
    return ForcedViewId{kEpoch, map, actor, ViewRevision{draws.below(3)}};
}

// The actor and the aim are drawn before the command is chosen, so they use up draws even for
// commands that ignore them.
Command someCommand(Draws& draws, const Core& core) {
    const ActorId actor = someActor(draws);
    // The second draw is made signed before 8192 is taken off; unsigned, a draw of 0 would wrap
    // instead of giving -8192. The range ends at 16383 - 8192 = 8191.
    const View aim{static_cast<int64_t>(draws.below(65536)),
                   static_cast<int64_t>(draws.below(16384)) - 8192};
    // The case numbers are this switch's own list and run from 0 to 53, with the default taking
    // the rest. If constructorCount grows, the new index lands in the default as one more
    // setClientIdle, so a new command is not sent until it has a case here.
    switch (draws.below(Command::constructorCount)) {
        case 0:
            return Command::installMap{};
        case 1:
            return Command::resolveFrameContacts{};
        case 2:
            return Command::activateRuntimeTrigger{actor, static_cast<uint16_t>(draws.below(3))};
        case 3:
            // With just four clients, 500 to 503, the same one soon asks to join again.
            return Command::beginHuman{500 + draws.below(4), observedTime(draws, core)};
        case 4: {
            // The token is spelled out with occupant epoch 0 and serial 0, not read from the core,
            // so it can also name a reservation that is gone or was never made.
            const ActorId slot{6, OccupantEpoch{0}};
            const MonotonicTimeNs observed = observedTime(draws, core);
            return Command::activateHuman{ReservationToken{kEpoch, slot, ReservationSerial{0}},
                                          observed, std::string(draws.below(18), 'h')};
        }
        case 5:
            return Command::abortHuman{
                ReservationToken{kEpoch, ActorId{6, OccupantEpoch{0}}, ReservationSerial{0}},
                draws.byte(5)};
        case 6:
            return Command::humanActivity{actor, observedTime(draws, core)};
        case 7:
            return Command::sweepTimeouts{observedTime(draws, core)};
        case 8:
            return Command::dropHuman{actor, draws.byte(4)};
        case 9:
            return Command::addBot{};
        case 10:
            return Command::removeBot{actor};
        case 11:
            return Command::initializeBotBrain{actor, draws.next(),
                                               static_cast<BotProfile>(draws.below(5))};
        case 12:
            // The loadout is dereferenced unchecked, so the bound must stay within the raw values
            // tryOfRaw accepts.
            return Command::spawnNpc{*NpcLoadout::tryOfRaw(draws.below(3)),
                                     NpcPose{at(static_cast<float>(draws.below(512)), 64, 0), 0},
                                     draws.next(), static_cast<BotProfile>(draws.below(5))};
        case 13:
            return Command::configureNpcActivation{draws.byte(3), draws.byte(3)};
        case 14:
            return Command::configureTrainingGoal{actor, draws.below(3) * 1000, draws.byte(3),
                                                  draws.byte(2)};
        case 15:
            return Command::configureOrderedChallenge{draws.byte(4)};
        case 16:
            return Command::touchChallengeZone{static_cast<uint16_t>(draws.below(4))};
        case 17:
            return Command::advanceNpcs{16, 0};
        case 18:
            return Command::damageNpcsHitscan{actor, NpcHitscanShot{0, aim, 1, false}};
        case 19:
            return Command::decideBot{actor, 0};
        case 20:
            // The rare long advance, up to 19999, can pass the seats' respawn times, drawn below
            // 6000, in a single step.
            return Command::advanceGameBy{draws.chance(5) ? draws.below(20000) : draws.below(100)};
        case 21:
            return Command::playerSuicide{actor};
        case 22:
            return Command::markDead{actor};
        case 23:
            return Command::respawn{actor};
        case 24:
            return Command::acknowledgeForcedView{someForcedView(draws, core)};
        case 25:
            return Command::publishForcedView{someForcedView(draws, core),
                                              static_cast<int64_t>(draws.below(10))};
        case 26:
            return Command::acknowledgeClientForcedView{someForcedView(draws, core),
                                                        static_cast<int64_t>(draws.below(10))};
        case 27:
            return Command::fireRocket{actor, aim};
        case 28:
            return Command::fireRailHitscan{actor, HitscanShot{aim, draws.byte(256)}};
        case 29:
            return Command::fireShaftHitscan{actor, HitscanShot{aim, draws.byte(256)}};
        case 30:
            return Command::fireWeapon{actor, aim, FireWeaponTiming{}, draws.byte(3)};
        case 31:
            return Command::clearFramePublication{};
        case 32:
            return Command::startMatch{};
        case 33:
            return Command::toSpectator{actor};
        case 34:
            return Command::toPlayer{actor};
        case 35:
            return Command::applyKernelPickup{actor, 0, draws.byte(5), 25};
        case 36:
            return Command::rotateDuel{};
        case 37:
            return Command::toTeam{actor, draws.byte(4)};
        case 38:
            return Command::changeMode{static_cast<RespawnMode>(draws.below(8))};
        case 39:
            return Command::publishHostMatchEnd{};
        case 40: {
            // A key gets values from both ranges, 0 to 2 and 0 to 599999, whatever its rule means.
            const auto key = static_cast<RuleKey>(draws.below(39));
            const uint64_t value = draws.chance(50) ? draws.below(3) : draws.below(600000);
            return Command::changeRules{value, key};
        }
        case 41:
            return Command::ctfTouchFlag{actor, draws.byte(4)};
        case 42:
            return Command::ctfTouchBase{actor};
        case 43:
            return Command::throwSacrificeSoul{actor, aim};
        case 44:
            return Command::setReady{actor, draws.chance(70)};
        case 45: {
            PlayerInput input;
            input.view = aim;
            // Stamped with the core's own game time, so the input is neither late nor early.
            input.gameTime = core.gameNow.value;
            input.ready = draws.chance(50);
            input.kill = draws.chance(5);
            input.fire1 = draws.chance(20);
            // The number after the input is drawn afresh, so it can repeat or fall from one input
            // to the next.
            return Command::latchPlayerInput{actor, input, static_cast<int64_t>(draws.below(100)),
                                             std::nullopt};
        }
        case 46:
            return Command::movePlayer{actor, PlayerMovement{aim, 1, 16}};
        case 47:
            return Command::allMovement{16};
        case 48:
            return Command::forceReadyAll{};
        case 49:
            return Command::fillDuelSeats{};
        case 50:
            return Command::rotateDuelPublicQueue{};
        case 51:
            return Command::fillDuelSeatsArenaEntry{};
        case 52:
            return Command::advanceProjectilesBy{16};
        case 53:
            // Lengths run from 0 to 19, so the empty name is tried too.
            return Command::setDisplayName{actor, std::string(draws.below(20), 'x')};
        default:
            return Command::setClientIdle{actor, draws.chance(50)};
    }
}

}  // namespace

// The envelope is checked before the branches because the direct handlers get the state and the
// command's fields but not the request, and so cannot see which version it was based on. The
// branches test different alternatives of one variant, so at most one matches and their order does
// not matter.
std::expected<Commit, Error> stepLikeMachine(const VersionedState& state, const Request& request) {
    if (const std::expected<void, Error> envelope = validateRequestEnvelope(state, request);
        !envelope)
        return std::unexpected(envelope.error());
    const Command::Value& command = request.command.value;
    if (const auto* c = std::get_if<Command::activateHuman>(&command))
        return prepared(state,
                        prepareActivateHumanSpawn(state, c->reservation, c->observed, c->name));
    if (std::holds_alternative<Command::addBot>(command))
        return prepared(state, prepareAddBotSpawn(state));
    if (const auto* c = std::get_if<Command::respawn>(&command))
        return prepared(state, prepareRespawnSpawn(state, c->actor));
    if (const auto* c = std::get_if<Command::toPlayer>(&command))
        return prepared(state, prepareToPlayerSpawn(state, c->actor));
    if (const auto* c = std::get_if<Command::fireRocket>(&command))
        return Combat::applyFireRocket(state, c->actor, c->aim);
    if (const auto* c = std::get_if<Command::fireRailHitscan>(&command))
        return applyHitscanAttack(HitscanWeapon::rail, state, c->actor, c->shot.aim,
                                  c->shot.hitMask);
    if (const auto* c = std::get_if<Command::fireShaftHitscan>(&command))
        return applyHitscanAttack(HitscanWeapon::shaft, state, c->actor, c->shot.aim,
                                  c->shot.hitMask);
    if (std::holds_alternative<Command::fillDuelSeats>(command)) return fillDuelSeats(state, false);
    if (std::holds_alternative<Command::fillDuelSeatsArenaEntry>(command))
        return fillDuelSeats(state, true);
    return apply(state, request);
}

// A step ends as a commit or a refusal, and a faulty one is counted before the run stops, so steps
// equals commits plus refusals on return.
SequenceOutcome runCommandSequences(uint64_t seed, uint64_t steps, const SequenceWatch& watch) {
    Draws draws{seed};
    SequenceOutcome outcome;
    std::optional<VersionedState> state;
    uint64_t left = 0;
    while (outcome.steps < steps) {
        // A state serves 50 to 449 steps unless a fault ends the run sooner.
        if (!state || left == 0) {
            state.emplace(startingState(draws));
            left = 50 + draws.below(400);
            ++outcome.states;
            // A draw that is not well formed would blame the commands for a fault of the starting
            // state. Dropping it forces a new draw; it costs no step but is counted in states.
            if (!VersionedState::wellFormed(*state)) {
                state.reset();
                continue;
            }
        }
        --left;
        ++outcome.steps;
        const Command command = someCommand(draws, state->core);
        // Based on the state's current version, so stale requests are not part of the run.
        const Request request{state->version(), command, requestSchemaVersion};
        // Kept so that the state can be compared after a refusal, and shown to the watch as it was
        // when the command was sent.
        const VersionedState before = *state;
        std::expected<Commit, Error> result = stepLikeMachine(*state, request);
        // Comes before the checks, so the watch also sees the step that ends the run. Calling an
        // empty std::function would throw, hence the test.
        if (watch) watch(before, result);
        const std::string what = "step " + std::to_string(outcome.steps) + " " +
                                 std::string(commandConstructorName(command.constructor()));
        if (!result) {
            ++outcome.refusals;
            // Other refusals are expected, as random commands often do not apply; this one means
            // the machine broke its own rules.
            if (std::holds_alternative<Error::internalInvariantViolation>(result.error().value)) {
                outcome.fault = what + ": internalInvariantViolation";
                return outcome;
            }
            if (!(*state == before)) {
                outcome.fault = what + ": a refusal changed the state";
                return outcome;
            }
            continue;
        }
        ++outcome.commits;
        // The state is still the one the command was sent on. At revision 7 the commit must be
        // based on that version, keep the machine epoch and carry revision 8; 7 again or 9 is a
        // fault.
        if (!(result->baseVersion == state->version()) ||
            result->state.machineEpoch != state->machineEpoch ||
            result->state.revision.value != state->revision.value + 1) {
            outcome.fault = what + ": not the next revision";
            return outcome;
        }
        // Last, because it empties the result that the watch and the checks read.
        state.emplace(std::move(result->state));
    }
    return outcome;
}

}  // namespace QzGameMachine::TestStates
