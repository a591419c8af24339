/*
 * Exercises spawning as two steps over a versioned state. A prepare call for activating a human,
 * adding a bot, respawning or leaving the spectators returns an error, a finished Commit, or a
 * SpawnSelectionRequest whose candidate core already contains the actor but not its final place.
 * commitSpawnPreparation then takes the same state and that preparation, and yields the next
 * revision or refuses. The tests build a core, edit it, wrap it with stateOf and compare cores,
 * effects and errors. Reservations run on the monotonic clock, respawns and rounds on game time.
 */
#include "machine/spawn/RespawnTransaction.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/actor/SpawnBodies.hpp"
#include "machine/types/ExternalText.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace RespawnTransactionTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::activeAt;
using TestStates::editWorld;
using TestStates::forcedViewFor;
using TestStates::kEpoch;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatKind;
using TestStates::SeatLife;
using TestStates::StateBuilder;

constexpr uint64_t kNowMs = 7000;

// The state starts at revision 4, so the tests expect revision 5 from a commit, even from one that
// leaves the core as it was.
VersionedState stateOf(Core core) {
    return VersionedState{std::move(core), kEpoch, Revision{4}};
}

// std::get throws std::bad_variant_access when the slot is not reserved, so a wrong set-up cannot
// pass for a match. The reference points into the core, which must outlive it.
const SlotReservation& reservationAt(const Core& core, uint64_t slot) {
    return std::get<SlotReservation>(core.slots[slot].phase.value);
}

const Actor& occupantAt(const Core& core, uint64_t slot) {
    return std::get<ActiveSlot>(core.slots[slot].phase.value).actor;
}

// Callers assert has_value() first, since dereferencing an expected that holds an error is
// undefined. If the preparation still asks for a placement, std::get throws. The result is a
// reference into prepared.
const Commit& readyCommit(const std::expected<SpawnPreparation, Error>& prepared) {
    return std::get<Commit>(*prepared);
}

const Candidate& candidateOf(const std::expected<SpawnPreparation, Error>& prepared) {
    return std::get<SpawnSelectionRequest>(*prepared).candidate;
}

TransientEffect toActor(ActorId actor, const std::string& text) {
    return TransientEffect::sendText(MessageAudience::actor(actor), text, "");
}

// ---- activate-human ----

// Reservations of slot 1 (client 700) and slot 2 (client 701), deadline
// 5000; the machine's time at 3000.
Core reservedCore() {
    Core core = StateBuilder().gameTime(kNowMs).human(0).reserve(1, 700).reserve(2, 701).core();
    // 3000 lies below the deadline 5000, so the tests can try a time behind the clock (2999),
    // times between the two (4000, 4999) and the deadline itself.
    core.monotonicNow = MonotonicTimeNs{3000};
    return core;
}

TEST(ActivateHuman, OnlyTheVeryReservationIsActivated) {
    const VersionedState state = stateOf(reservedCore());
    // The first three wrong tokens each differ from slot 1's real one in a single part: serial,
    // occupant epoch or machine epoch. The last two name slots without a reservation, one occupied
    // and one free. The time 4000 is before the deadline, so the mismatch alone causes the
    // refusal, and the error hands back the token it was given.
    const ReservationToken token = reservationAt(state.core, 1).token;
    ReservationToken olderSerial = token;
    olderSerial.serial.value = 1;  // slot 2's
    ReservationToken otherEpoch = token;
    otherEpoch.actor.occupantEpoch.value = 1;
    ReservationToken otherMachine = token;
    otherMachine.machineEpoch.value += 1;
    const ReservationToken activeSlot{kEpoch, seatId(0), ReservationSerial{0}};
    const ReservationToken freeSlot{kEpoch, seatId(5), ReservationSerial{0}};
    for (const ReservationToken& wrong :
         {olderSerial, otherEpoch, otherMachine, activeSlot, freeSlot}) {
        SCOPED_TRACE(repr(wrong));
        EXPECT_EQ(prepareActivateHumanSpawn(state, wrong, MonotonicTimeNs{4000}, "").error(),
                  Error{Error::reservationUnavailable{wrong}});
    }
}

TEST(ActivateHuman, AnOldTimeOrAnExpiredReservationCommitsWithoutAdmission) {
    const VersionedState state = stateOf(reservedCore());
    const ReservationToken token = reservationAt(state.core, 1).token;

    // 2999 is one nanosecond behind the stored 3000. The step still counts as a commit, but the
    // core stays equal, its clock included, and the effect reports both the received and the
    // stored time.
    const std::expected<SpawnPreparation, Error> older =
        prepareActivateHumanSpawn(state, token, MonotonicTimeNs{2999}, "");
    ASSERT_TRUE(older.has_value());
    EXPECT_EQ(readyCommit(older).state.core, state.core);
    EXPECT_EQ(readyCommit(older).effects.list(),
              (std::vector<TransientEffect>{
                  TransientEffect{TransientEffect::ClockRegressed{2999, 3000}}}));

    // The deadline itself is already too late: 5000 against a deadline of 5000 expires the
    // reservation. The clock moves on and slot 1 becomes free, while slot 2 keeps its reservation
    // despite the same deadline, because only the slot named by the token is settled.
    const std::expected<SpawnPreparation, Error> expired =
        prepareActivateHumanSpawn(state, token, MonotonicTimeNs{5000}, "");
    ASSERT_TRUE(expired.has_value());
    Core expected = state.core;
    expected.monotonicNow = MonotonicTimeNs{5000};
    expected.slots[1].phase = SlotPhase::free();
    EXPECT_EQ(readyCommit(expired).state.core, expected);
    EXPECT_TRUE(readyCommit(expired).effects.empty());
    EXPECT_EQ(readyCommit(expired).state.revision, Revision{5});
}

TEST(ActivateHuman, TheReservationBecomesAPlacedHumanWithItsDeadline) {
    const VersionedState state = stateOf(reservedCore());
    const ReservationToken token = reservationAt(state.core, 1).token;
    // 4999 is the last nanosecond before the deadline. The candidate takes this time as its clock,
    // so the time advance and the admission land in the same commit.
    const std::expected<SpawnPreparation, Error> prepared =
        prepareActivateHumanSpawn(state, token, MonotonicTimeNs{4999}, "");
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(candidateOf(prepared).core.monotonicNow, MonotonicTimeNs{4999});

    const std::expected<Commit, Error> commit = commitSpawnPreparation(state, *prepared);
    ASSERT_TRUE(commit.has_value());
    EXPECT_EQ(commit->state.revision, Revision{5});
    // The occupant epoch was handed out when the slot was reserved. Activation reuses it and
    // leaves the slot's counter alone, so an actor id taken from the token goes on naming the
    // player.
    const ActiveSlot& active = std::get<ActiveSlot>(commit->state.core.slots[1].phase.value);
    EXPECT_EQ(active.occupantEpoch, token.actor.occupantEpoch);
    EXPECT_EQ(commit->state.core.slots[1].occupantEpochs, state.core.slots[1].occupantEpochs);
    // Client 700 and the deadline 5000 pass from the reservation into the human's kind; activating
    // at 4999 does not extend the deadline.
    EXPECT_EQ(active.actor.kind, ActorKind::human(HumanClient{700, MonotonicTimeNs{5000}, false}));
    EXPECT_TRUE(std::holds_alternative<AlivePlayer>(active.actor.life.value));
    EXPECT_TRUE(SlotPhase::reservationOf(commit->state.core.slots[2].phase) != nullptr);
}

// The newcomer carries its name from the activation on, so every text its
// admission produces quotes it: the team text of a team mode, and the
// telefrag of whoever stands on the only spawn site.
TEST(ActivateHuman, EveryTextOfTheJoinQuotesTheNewcomersName) {
    struct Case {
        const char* what;
        RespawnMode mode;
        bool oneSite;
        std::string text;
    };
    const Case cases[] = {
        {"tdm", RespawnMode::tdm, false, "'bob' joined the gold team."},
        {"a telefrag", RespawnMode::ffa, true, "'alice' was telefragged by 'bob'."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Core core = StateBuilder(c.mode)
                        .gameTime(kNowMs)
                        .seat(0, Seat{.team = c.mode == RespawnMode::tdm ? RespawnTeam::cyan
                                                                         : RespawnTeam::unassigned,
                                      .name = "alice"})
                        .reserve(1, 700)
                        .core();
        core.monotonicNow = MonotonicTimeNs{3000};
        if (c.oneSite) editWorld(core, [](InstalledWorld& world) { world.spawns.sites.resize(1); });
        const VersionedState state = stateOf(core);
        std::expected<SpawnPreparation, Error> prepared = prepareActivateHumanSpawn(
            state, reservationAt(state.core, 1).token, MonotonicTimeNs{4000}, "bob");
        ASSERT_TRUE(prepared.has_value());
        const std::expected<Commit, Error> commit =
            commitSpawnPreparation(state, std::move(*prepared));
        ASSERT_TRUE(commit.has_value());
        EXPECT_EQ(occupantAt(commit->state.core, 1).name, "bob");
        const std::vector<TransientEffect> effects = commit->effects.list();
        // The join may produce other effects too, so the text is searched for rather than compared
        // with the whole list.
        EXPECT_NE(std::ranges::find(effects,
                                    TransientEffect::sendText(MessageAudience::all(), c.text, "")),
                  effects.end());
    }
}

TEST(ActivateHuman, TheNameIsRawBytesOfAtMostSixteen) {
    const VersionedState state = stateOf(reservedCore());
    const ReservationToken token = reservationAt(state.core, 1).token;
    const ReservationToken wrong{kEpoch, seatId(5), ReservationSerial{0}};
    const std::string seventeen(17, 'x');
    // The length is checked before the reservation.
    EXPECT_EQ(prepareActivateHumanSpawn(state, token, MonotonicTimeNs{4000}, seventeen).error(),
              Error{Error::invalidState{}});
    EXPECT_EQ(prepareActivateHumanSpawn(state, wrong, MonotonicTimeNs{4000}, seventeen).error(),
              Error{Error::invalidState{}});
    // Sixteen bytes is the longest accepted name. A zero byte in front would cut a C string to
    // nothing, so equality with the full string shows that the name is carried by its length.
    std::string sixteen(16, 'y');
    sixteen[0] = '\0';
    sixteen[1] = '\xFF';
    std::expected<SpawnPreparation, Error> prepared =
        prepareActivateHumanSpawn(state, token, MonotonicTimeNs{4000}, sixteen);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(occupantAt(candidateOf(prepared).core, 1).name, sixteen);
}

// ---- add-bot ----

TEST(AddBot, TakesTheLowestAllocatableSlotAndANameByTheBotsPresent) {
    const struct {
        const char* name;
        uint64_t botsBefore;
        std::string expectedName;
    } cases[] = {{"first", 0, "d4Rkl0Rd"}, {"fourth", 3, "Monger"}, {"sixth", 5, "Sniper"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StateBuilder builder;
        builder.gameTime(kNowMs).human(1);
        for (uint64_t i = 0; i < c.botsBefore; ++i) builder.bot(2 + i);
        Core core = builder.core();
        // Slot 0 is empty but its epoch counter is spent, so it cannot take an occupant and the
        // search moves past it. Slot 7 continues at epoch 4, which shows that the bot takes the
        // counter's next value and not a fresh 0.
        core.slots[0].occupantEpochs = CounterState::exhausted();
        core.slots[7].occupantEpochs = CounterState::next(4);
        core.match.readyActors = {1};
        const VersionedState state = stateOf(core);
        // The human sits in slot 1 and the bots fill up from slot 2. With 0 bots the lowest usable
        // slot is 2, with 3 (slots 2 to 4) it is 5, and with 5 (slots 2 to 6) only slot 7 is left.
        const uint64_t slot = c.botsBefore == 5 ? 7 : 2 + c.botsBefore;
        const uint64_t epoch = slot == 7 ? 4 : 0;

        const std::expected<SpawnPreparation, Error> prepared = prepareAddBotSpawn(state);
        ASSERT_TRUE(prepared.has_value());
        const SpawnSelectionRequest& request = std::get<SpawnSelectionRequest>(*prepared);
        EXPECT_EQ(request.actor, (ActorId{slot, OccupantEpoch{epoch}}));
        const Core& candidate = request.candidate.core;
        // Allocation uses up one epoch: slot 7, whose counter stood at 4, gives the bot epoch 4
        // and then stands at 5.
        EXPECT_EQ(candidate.slots[slot].occupantEpochs, CounterState::next(epoch + 1));
        EXPECT_EQ(occupantAt(candidate, slot).name, c.expectedName);
        EXPECT_TRUE(ActorKind::isBot(occupantAt(candidate, slot).kind));
        // The bot is ready at once and goes in front of the human already listed: for slot 2 the
        // list turns from {1} into {2, 1}.
        EXPECT_EQ(candidate.match.readyActors, (std::vector<uint64_t>{slot, 1}));

        const std::expected<Commit, Error> commit = commitSpawnPreparation(state, *prepared);
        ASSERT_TRUE(commit.has_value());
        EXPECT_TRUE(
            std::holds_alternative<AlivePlayer>(occupantAt(commit->state.core, slot).life.value));
    }
}

TEST(AddBot, AFullMachineCommitsWithoutChange) {
    // Slots 0 to 6 are occupied, and slot 7 has no epoch left to give. Finding no slot is not an
    // error here: the command yields a finished commit with an equal core, no effects and a raised
    // revision.
    StateBuilder builder;
    for (uint64_t slot = 0; slot < 7; ++slot) builder.bot(slot);
    Core core = builder.core();
    core.slots[7].occupantEpochs = CounterState::exhausted();  // free but spent
    const VersionedState state = stateOf(core);
    const std::expected<SpawnPreparation, Error> prepared = prepareAddBotSpawn(state);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(readyCommit(prepared).state.core, state.core);
    EXPECT_TRUE(readyCommit(prepared).effects.empty());
    EXPECT_EQ(readyCommit(prepared).state.revision, Revision{5});
}

// ---- respawn ----

ForcedViewState exhaustedView() {
    // At the maximum of its 64-bit counter the view has no next revision, so forcing a new view on
    // this actor has to fail.
    ForcedViewState view;
    view.viewRevision = ViewRevision{UINT64_MAX};
    return view;
}

// One dead human in slot 3 with respawn time 1000 at game time 1000.
struct RespawnCase {
    const char* name;
    RespawnMode mode = RespawnMode::ffa;
    // Runs on the finished core and by default does nothing, so a case states only what sets it
    // apart.
    std::function<void(Core&)> change = [](Core&) {};
    ActorId actor = seatId(3);
    // Left empty when the preparation is expected to succeed.
    std::optional<Error> error = std::nullopt;
};

// Slot 3 is due at exactly 1000, which already counts as due. The human in slot 5 is alive and
// serves the case of an actor who is not dead. The change comes last so that it can override what
// the builder set.
Core deadCore(const RespawnCase& c) {
    StateBuilder builder(c.mode);
    builder.gameTime(1000).seat(3, Seat{.life = SeatLife::dead, .respawnAtMs = 1000});
    builder.human(5);
    Core core = builder.core();
    c.change(core);
    return core;
}

DeadPlayer& deadAt(Core& core, uint64_t slot) {
    return std::get<DeadPlayer>(activeAt(core, slot).actor.life.value);
}

// A round counts as running once roundStartedAt is set in the active phase; with only
// roundStartsAt set, the core is still between rounds. The current game time is copied, so set the
// clock before calling.
void roundRunning(Core& core) {
    core.match.phase = MatchPhase::active;
    core.match.roundStartedAt = core.gameNow;
}

// Several cases carry two faults at once, and the expected error tells which check comes first.
// Read from top to bottom they give the order: occupant, dead or not, running round or due time,
// team, map, spawn site, pose revision, dmm4 protection, view revision. Moving a check changes
// which error a caller gets.
TEST(Respawn, RefusesInTheOrderOfItsChecks) {
    const RespawnCase cases[] = {
        {.name = "a free slot", .actor = seatId(6), .error = Error::actorUnavailable{seatId(6)}},
        {.name = "an old occupant",
         .actor = seatId(3, 1),
         .error = Error::actorUnavailable{seatId(3, 1)}},
        {.name = "alive", .actor = seatId(5), .error = Error::playerNotDead{seatId(5)}},
        {.name = "spectating",
         .change = [](Core& core) { activeAt(core, 3).actor.life = PlayerLife{}; },
         .error = Error::playerNotDead{seatId(3)}},
        {.name = "a running clan-arena round beats the team",
         .mode = RespawnMode::clanArena,
         .change = [](Core& core) { roundRunning(core); },
         .error = Error::respawnNotDue{GameTime{1000}, GameTime{1000}}},
        {.name = "a millisecond early beats the team",
         .mode = RespawnMode::tdm,
         .change = [](Core& core) { deadAt(core, 3).respawnAt = GameTime{1001}; },
         .error = Error::respawnNotDue{GameTime{1000}, GameTime{1001}}},
        {.name = "the team beats the map",
         .mode = RespawnMode::tdm,
         .change = [](Core& core) { core.installedWorld.reset(); },
         .error = Error::teamAssignmentRequired{seatId(3)}},
        {.name = "the map",
         .change = [](Core& core) { core.installedWorld.reset(); },
         .error = Error::mapNotInstalled{}},
        {.name = "no spawn beats the pose",
         .change =
             [](Core& core) {
                 editWorld(core, [](InstalledWorld& world) { world.spawns.sites.clear(); });
                 deadAt(core, 3).body.poseRevision = PoseRevision{UINT64_MAX};
             },
         .error = Error::missingSpawn{}},
        {.name = "the pose beats the view",
         .change =
             [](Core& core) {
                 deadAt(core, 3).body.poseRevision = PoseRevision{UINT64_MAX};
                 activeAt(core, 3).actor.forcedView = exhaustedView();
             },
         .error = Error::poseRevisionExhausted{seatId(3)}},
        {.name = "dmm4 protection beats the view",
         .mode = RespawnMode::dmm4,
         .change =
             [](Core& core) {
                 // 2^31 - 2000 is 2147481648, far past the respawn time 1000, so the respawn is
                 // due. The protection added on top no longer fits the game clock, and this is
                 // found before the exhausted view.
                 core.gameNow = GameTime{(uint64_t{1} << 31) - 2000};
                 activeAt(core, 3).actor.forcedView = exhaustedView();
             },
         .error = Error::gameClockOverflow{}},
        {.name = "the view of a human",
         .change = [](Core& core) { activeAt(core, 3).actor.forcedView = exhaustedView(); },
         .error = Error::forcedViewRevisionExhausted{seatId(3)}},
        {.name = "a bot has no view to exhaust",
         .change =
             [](Core& core) {
                 // A respawn does not advance a bot's view revision, so the exhausted counter that
                 // stops a human does not stop the bot.
                 activeAt(core, 3).actor.kind = ActorKind::bot();
                 activeAt(core, 3).actor.forcedView = exhaustedView();
             }},
        {.name = "clan arena between rounds",
         .mode = RespawnMode::clanArena,
         .change =
             [](Core& core) {
                 // The phase is active, but the next round starts at 2000 and none is running, so
                 // the clan-arena rule does not bar the respawn. The team is set to get past the
                 // team check.
                 core.match.phase = MatchPhase::active;
                 core.match.roundStartsAt = GameTime{2000};
                 activeAt(core, 3).actor.team = RespawnTeam::gold;
             }},
    };
    for (const RespawnCase& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState state = stateOf(deadCore(c));
        const std::expected<SpawnPreparation, Error> prepared = prepareRespawnSpawn(state, c.actor);
        if (c.error) {
            EXPECT_EQ(prepared.error(), *c.error);
        } else {
            EXPECT_TRUE(prepared.has_value());
        }
    }
}

TEST(Respawn, TheBodyComesBackWithTheNextPoseAndView) {
    Core core = deadCore({.name = "due"});
    // Distinct starting numbers make the steps visible: pose 8 must become 9 and view 4 must
    // become 5. The score -2 has to survive, since expected is copied from the dead actor and only
    // its life and forced view are replaced.
    deadAt(core, 3).body.poseRevision = PoseRevision{8};
    activeAt(core, 3).actor.score = -2;
    const ActorId human = seatId(3);
    activeAt(core, 3).actor.forcedView.viewRevision = ViewRevision{4};
    activeAt(core, 3).actor.forcedView.clientLock =
        ClientForcedViewLock{forcedViewFor(human, 4), 12};
    const VersionedState state = stateOf(core);

    const std::expected<SpawnPreparation, Error> prepared = prepareRespawnSpawn(state, human);
    ASSERT_TRUE(prepared.has_value());
    EXPECT_EQ(std::get<SpawnSelectionRequest>(*prepared).actor, human);
    const Candidate& candidate = candidateOf(prepared);
    EXPECT_TRUE(candidate.effects.empty());
    const Actor& actor = occupantAt(candidate.core, 3);
    Actor expected = occupantAt(core, 3);
    // The candidate's body stands on interimSpawnSite with its pose already advanced. The real
    // site is chosen in commitSpawnPreparation, so this comparison has to be made on the candidate
    // and not on the commit.
    expected.life = PlayerLife{*Step::Internal::aliveAtSpawn(
        RespawnMode::ffa, GameTime{1000}, PoseRevision{9},
        Step::Internal::spawnConstantsForMode(core.rules), Step::Internal::interimSpawnSite)};
    expected.forcedView = Step::Internal::tryForceView(kEpoch, TestStates::kMap, human,
                                                       occupantAt(core, 3).forcedView, View{})
                              ->state;
    EXPECT_EQ(actor, expected);
    EXPECT_EQ(actor.forcedView.viewRevision, ViewRevision{5});
    EXPECT_FALSE(actor.forcedView.clientLock.has_value());
    // The arrival sound is already recorded, still at the zero position, before a site has been
    // picked.
    EXPECT_EQ(candidate.core.entities.sounds->back().kind, SoundKind::teleIn);
    EXPECT_EQ(candidate.core.entities.sounds->back().position, QzGamelogicModel::Vec3F32{});

    const std::expected<Commit, Error> commit = commitSpawnPreparation(state, *prepared);
    ASSERT_TRUE(commit.has_value());
    EXPECT_TRUE(std::holds_alternative<AlivePlayer>(occupantAt(commit->state.core, 3).life.value));

    // A bot's pending view and lock are cleared; its revision stays.
    Core botCore = core;
    activeAt(botCore, 3).actor.kind = ActorKind::bot();
    activeAt(botCore, 3).actor.forcedView.pending = forcedViewFor(human, 4);
    const std::expected<SpawnPreparation, Error> bot = prepareRespawnSpawn(stateOf(botCore), human);
    ASSERT_TRUE(bot.has_value());
    ForcedViewState cleared;
    cleared.viewRevision = ViewRevision{4};
    EXPECT_EQ(occupantAt(candidateOf(bot).core, 3).forcedView, cleared);
}

// ---- to-player ----

TEST(ToPlayer, WithBothDuelSeatsTakenASpectatorIsQueuedOnce) {
    Core core = StateBuilder(RespawnMode::duel)
                    .human(0)
                    .human(1)
                    .human(4, SeatLife::spectating)
                    .human(6, SeatLife::spectating)
                    .core();
    core.match.duelQueue = {4};
    const VersionedState state = stateOf(core);
    const ActorId spectator = seatId(6);

    const std::expected<SpawnPreparation, Error> first = prepareToPlayerSpawn(state, spectator);
    ASSERT_TRUE(first.has_value());
    const Commit& queued = readyCommit(first);
    // Slot 4 already waits, so slot 6 joins behind it and is told place 2. No placement follows,
    // so the preparation is a finished commit.
    EXPECT_EQ(queued.state.core.match.duelQueue, (std::vector<uint64_t>{4, 6}));
    EXPECT_EQ(queued.effects.list(),
              std::vector<TransientEffect>{toActor(spectator, duelQueueText(2).bytes())});

    // Asking again from the committed state must not enter slot 6 twice: the queue keeps {4, 6}
    // and only a message goes out.
    const std::expected<SpawnPreparation, Error> second =
        prepareToPlayerSpawn(queued.state, spectator);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(readyCommit(second).state.core.match.duelQueue, (std::vector<uint64_t>{4, 6}));
    EXPECT_EQ(readyCommit(second).effects.list(),
              std::vector<TransientEffect>{toActor(spectator, "You are already in line to play.")});

    // Seat 0 is alive and seat 1 dead. Neither counts as spectating, so a dead duelist cannot use
    // this command in place of a respawn.
    for (const uint64_t seated : {uint64_t{0}, uint64_t{1}}) {
        Core dead = core;
        activeAt(dead, 1).actor.life =
            PlayerLife{DeadPlayer{TestStates::bodyAt(TestStates::at(0, 0, 0)), GameTime{0}}};
        EXPECT_EQ(prepareToPlayerSpawn(stateOf(dead), seatId(seated)).error(),
                  Error{Error::notSpectating{seatId(seated)}});
    }
    EXPECT_EQ(prepareToPlayerSpawn(state, seatId(7)).error(),
              Error{Error::actorUnavailable{seatId(7)}});
}

TEST(ToPlayer, AnotherSpectatorLeavesTheQueueAndIsPlaced) {
    Core core = StateBuilder(RespawnMode::duel).human(0).human(4, SeatLife::spectating).core();
    // Only one duel seat is taken, so the waiting spectator can play at once and is gone from the
    // queue in the candidate already.
    core.match.duelQueue = {4};
    const VersionedState state = stateOf(core);
    const std::expected<SpawnPreparation, Error> prepared = prepareToPlayerSpawn(state, seatId(4));
    ASSERT_TRUE(prepared.has_value());
    EXPECT_TRUE(candidateOf(prepared).core.match.duelQueue.empty());
    const std::expected<Commit, Error> commit = commitSpawnPreparation(state, *prepared);
    ASSERT_TRUE(commit.has_value());
    EXPECT_TRUE(std::holds_alternative<AlivePlayer>(occupantAt(commit->state.core, 4).life.value));

    // In a running clan-arena round the placement refuses the whole step.
    Core arena = StateBuilder(RespawnMode::clanArena)
                     .gameTime(kNowMs)
                     .human(0, SeatLife::alive, RespawnTeam::cyan)
                     .human(4, SeatLife::spectating)
                     .core();
    roundRunning(arena);
    arena.match.roundSlots = {SlotIndex::at<0>()};
    const VersionedState arenaState = stateOf(arena);
    // The running round lists slot 0 only. Preparing slot 4 still succeeds, and the refusal comes
    // from the commit, so a prepared spawn is no promise of a placement.
    const std::expected<SpawnPreparation, Error> waiting =
        prepareToPlayerSpawn(arenaState, seatId(4));
    ASSERT_TRUE(waiting.has_value());
    EXPECT_EQ(commitSpawnPreparation(arenaState, *waiting).error(),
              Error{Error::combatantNotAlive{seatId(4)}});
}

// ---- all four ----

// Every preparation, accepted or refused: one revision when committed, the
// generator untouched before the placement, the input state never changed.
TEST(SpawnPreparation, NoPreparationDrawsOrChangesTheCommittedState) {
    Core duel = StateBuilder(RespawnMode::duel)
                    .gameTime(kNowMs)
                    .human(0)
                    .human(1)
                    .human(2, SeatLife::spectating)
                    .reserve(3, 700)
                    .core();
    // Seat 0 is due at exactly the present time and seat 2 one millisecond later, so the same
    // respawn command gives one success and one refusal.
    Core ffa = StateBuilder()
                   .gameTime(kNowMs)
                   .seat(0, Seat{.life = SeatLife::dead, .respawnAtMs = kNowMs})
                   .human(1, SeatLife::spectating)
                   .seat(2, Seat{.life = SeatLife::dead, .respawnAtMs = kNowMs + 1})
                   .reserve(3, 700)
                   .core();
    const std::vector<std::function<std::expected<SpawnPreparation, Error>(const VersionedState&)>>
        commands = {
            [](const VersionedState& s) { return prepareAddBotSpawn(s); },
            [](const VersionedState& s) {
                return prepareActivateHumanSpawn(s, reservationAt(s.core, 3).token,
                                                 MonotonicTimeNs{10}, "");
            },
            [](const VersionedState& s) { return prepareRespawnSpawn(s, seatId(0)); },
            [](const VersionedState& s) { return prepareRespawnSpawn(s, seatId(2)); },
            [](const VersionedState& s) { return prepareToPlayerSpawn(s, seatId(1)); },
            [](const VersionedState& s) { return prepareToPlayerSpawn(s, seatId(2)); },
            [](const VersionedState& s) { return prepareToPlayerSpawn(s, seatId(0)); },
        };
    uint64_t committed = 0;
    for (const Core& core : {duel, ffa}) {
        const VersionedState state = stateOf(core);
        const VersionedState copy = state;
        for (size_t i = 0; i < commands.size(); ++i) {
            SCOPED_TRACE(i);
            const std::expected<SpawnPreparation, Error> prepared = commands[i](state);
            if (prepared.has_value()) {
                // A preparation keeps its core in one of two places, depending on whether it is
                // finished or waits for a site, and the generator is read from there. An abandoned
                // preparation thus costs no random numbers.
                const GameplayRng& rng = std::holds_alternative<Commit>(*prepared)
                                             ? readyCommit(prepared).state.core.rng
                                             : candidateOf(prepared).core.rng;
                EXPECT_EQ(rng, state.core.rng);
                // A finished Commit goes through this call as well, so a caller need not tell the
                // two kinds apart.
                const std::expected<Commit, Error> commit =
                    commitSpawnPreparation(state, *prepared);
                if (commit.has_value()) {
                    ++committed;
                    EXPECT_EQ(commit->baseVersion, state.version());
                    EXPECT_EQ(commit->state.revision, Revision{5});
                }
            }
            EXPECT_EQ(state, copy);
        }
    }
    // Seven of the 14 runs commit. In duel these are the bot, the activation and the queueing of
    // spectator 2. In ffa they are the bot, the activation, the due respawn of slot 0 and the
    // placement of spectator 1. The others are refused: respawns of actors not dead or not yet
    // due, and to-player for actors who are not spectating.
    EXPECT_EQ(committed, 7u);
}

}  // namespace
}  // namespace RespawnTransactionTest
}  // namespace QzGameMachine
