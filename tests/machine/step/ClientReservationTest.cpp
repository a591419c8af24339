/*
 * Exercises the handlers that reserve slots for human clients, keep them alive and free them:
 * begin, abort, activity, idle flag and sweep. The tests build a core, wrap it with stateOf and
 * often compare the committed core with a copy edited by hand, so a change in an unexpected field
 * is caught too. Begin, activity and sweep take an observed time: an equal or later one becomes
 * the machine's time, an older one commits with a ClockRegressed effect and leaves the core alone.
 * Abort reads no time, and the idle flag works from the stored one.
 */
#include "machine/step/ClientReservation.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/types/ExternalText.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace ClientReservationTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::activeAt;
using TestStates::kEpoch;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatKind;
using TestStates::SeatLife;
using TestStates::StateBuilder;

constexpr uint64_t kTimeoutNs = 1000;  // the builder's client timeout

VersionedState stateOf(Core core, uint64_t revision = 4) {
    return VersionedState{std::move(core), kEpoch, Revision{revision}};
}

// Takes the core by value, so the caller's core stays as the baseline to compare with.
Core withNow(Core core, uint64_t nowNs) {
    core.monotonicNow = MonotonicTimeNs{nowNs};
    return core;
}

// std::get throws when the slot is not reserved, so a wrong phase ends the test instead of reading
// something else.
const SlotReservation& reservationAt(const Core& core, uint64_t slot) {
    return std::get<SlotReservation>(core.slots[slot].phase.value);
}

const HumanClient& clientAt(const Core& core, uint64_t slot) {
    return std::get<HumanClient>(
        std::get<ActiveSlot>(core.slots[slot].phase.value).actor.kind.value);
}

TransientEffect regressed(uint64_t observed, uint64_t current) {
    return TransientEffect{TransientEffect::ClockRegressed{observed, current}};
}

// The committed core must be the incoming one with only the monotonic time
// moved.
void expectOnlyTimeMoved(const VersionedState& before, const Commit& commit, uint64_t nowNs) {
    EXPECT_EQ(commit.state.core, withNow(before.core, nowNs));
    // Moving the time is itself a commit, so the revision still goes up by one.
    EXPECT_EQ(commit.state.revision.value, before.revision.value + 1);
}

TEST(BeginHuman, AFreshMachineReservesSlotsInOrderUnderFreshIdentities) {
    const VersionedState fresh = StateBuilder().state();
    const std::expected<Commit, Error> first = applyBeginHuman(fresh, 500, MonotonicTimeNs{100});
    ASSERT_TRUE(first.has_value());
    EXPECT_TRUE(first->effects.empty());
    EXPECT_EQ(first->baseVersion, fresh.version());
    const Core& one = first->state.core;
    // Slot 0 is the first free one. The deadline is 100 + 1000 = 1100. Occupant epoch and serial
    // both start at 0, and their counters then stand at 1.
    EXPECT_EQ(reservationAt(one, 0),
              (SlotReservation{
                  ReservationToken{kEpoch, ActorId{0, OccupantEpoch{0}}, ReservationSerial{0}}, 500,
                  MonotonicTimeNs{100 + kTimeoutNs}}));
    EXPECT_EQ(one.slots[0].occupantEpochs, CounterState::next(1));
    EXPECT_EQ(one.reservationSerials, CounterState::next(1));
    EXPECT_EQ(one.monotonicNow, MonotonicTimeNs{100});
    // The host learns the reservation from the pending deliveries.
    EXPECT_TRUE(pendingDeliveryAt(one, SlotIndex::at<0>()).has_value());

    const std::expected<Commit, Error> second =
        applyBeginHuman(first->state, 501, MonotonicTimeNs{150});
    ASSERT_TRUE(second.has_value());
    // The serial counts across the whole machine and is now 1, while the occupant epoch is counted
    // per slot and starts at 0 in slot 1.
    EXPECT_EQ(reservationAt(second->state.core, 1).token,
              (ReservationToken{kEpoch, ActorId{1, OccupantEpoch{0}}, ReservationSerial{1}}));
    EXPECT_EQ(second->state.core.reservationSerials, CounterState::next(2));
    EXPECT_EQ(reservationAt(second->state.core, 0), reservationAt(one, 0));
}

TEST(BeginHuman, NeedsAMapBeforeTheClockAndRefusesNoOlderTime) {
    // Time 10 lies before the machine's 50, which alone would be a regression; the missing map is
    // tested first and gives an error instead of a commit.
    const Core noMap = withNow(StateBuilder().withoutWorld().core(), 50);
    EXPECT_EQ(applyBeginHuman(stateOf(noMap), 500, MonotonicTimeNs{10}).error(),
              Error{Error::mapNotInstalled{}});

    const VersionedState state = stateOf(withNow(StateBuilder().core(), 50));
    // 49 is before 50. The request still commits, from revision 4 to 5, but it reserves nothing
    // and the time stays at 50; the caller learns of it through the effect.
    const std::expected<Commit, Error> older = applyBeginHuman(state, 500, MonotonicTimeNs{49});
    ASSERT_TRUE(older.has_value());
    EXPECT_EQ(older->effects.list(), std::vector<TransientEffect>{regressed(49, 50)});
    EXPECT_EQ(older->state.core, state.core);
    EXPECT_EQ(older->state.revision, Revision{5});

    // Only a strictly earlier time counts as a regression, so 50 at 50 reserves, with the deadline
    // 1050.
    const std::expected<Commit, Error> equal = applyBeginHuman(state, 500, MonotonicTimeNs{50});
    ASSERT_TRUE(equal.has_value());
    EXPECT_TRUE(equal->effects.empty());
    EXPECT_EQ(reservationAt(equal->state.core, 0).deadline, MonotonicTimeNs{50 + kTimeoutNs});
}

// A client that begins again keeps its slot and identity. It must be found among the reserved and
// active slots before a free slot is taken, or one client would end up holding two.
TEST(BeginHuman, ARepeatedBeginOnlyMovesTheDeadline) {
    Core core = withNow(StateBuilder().human(2).reserve(4, 700).core(), 3000);
    // Puts client 702 with the idle flag set into slot 2; the builder numbers a human 100 plus its
    // slot, which would be 102.
    activeAt(core, 2).actor.kind = ActorKind::human(HumanClient{702, MonotonicTimeNs{3500}, true});
    const VersionedState state = stateOf(core);

    const std::expected<Commit, Error> reserved =
        applyBeginHuman(state, 700, MonotonicTimeNs{4000});
    ASSERT_TRUE(reserved.has_value());
    Core expected = withNow(core, 4000);
    SlotReservation renewed = reservationAt(core, 4);
    // 4000 + 1000 = 5000 replaces the old deadline. Token and client number are kept, and neither
    // counter moves.
    renewed.deadline = MonotonicTimeNs{4000 + kTimeoutNs};
    expected.slots[4].phase = SlotPhase::reserved(renewed);
    EXPECT_EQ(reserved->state.core, expected);
    EXPECT_TRUE(reserved->effects.empty());

    // An idle human is renewed with the ordinary timeout and stays idle.
    const std::expected<Commit, Error> active = applyBeginHuman(state, 702, MonotonicTimeNs{4000});
    ASSERT_TRUE(active.has_value());
    // Had the idle factor of six applied here, the deadline would be 10000 instead of 5000.
    expected = withNow(core, 4000);
    activeAt(expected, 2).actor.kind =
        ActorKind::human(HumanClient{702, MonotonicTimeNs{4000 + kTimeoutNs}, true});
    EXPECT_EQ(active->state.core, expected);
}

TEST(BeginHuman, WithoutAFreeSlotOrIdentitiesNothingIsReserved) {
    StateBuilder full;
    // Six humans, a bot and a reservation fill all eight slots. The commit then carries neither an
    // error nor an effect, so a caller can tell only from the missing reservation.
    for (uint64_t slot = 0; slot < 6; ++slot) full.human(slot);
    full.bot(6).reserve(7, 800);
    const VersionedState fullState = stateOf(full.core());
    const std::expected<Commit, Error> noSlot =
        applyBeginHuman(fullState, 900, MonotonicTimeNs{70});
    ASSERT_TRUE(noSlot.has_value());
    EXPECT_TRUE(noSlot->effects.empty());
    expectOnlyTimeMoved(fullState, *noSlot, 70);

    Core noSerials = StateBuilder().core();
    // There are free slots, but no serial is left to put in a token. The effect names the client
    // that got nothing, 900.
    noSerials.reservationSerials = CounterState::exhausted();
    const VersionedState serialState = stateOf(noSerials);
    const std::expected<Commit, Error> serials =
        applyBeginHuman(serialState, 900, MonotonicTimeNs{70});
    ASSERT_TRUE(serials.has_value());
    EXPECT_EQ(serials->effects.list(), std::vector<TransientEffect>{TransientEffect{
                                           TransientEffect::ReservationIdsExhausted{900}}});
    expectOnlyTimeMoved(serialState, *serials, 70);

    // Every free slot's epochs exhausted: the serial is not consumed.
    StateBuilder busy;
    for (uint64_t slot = 0; slot < 4; ++slot) busy.human(slot);
    Core noEpochs = busy.core();
    // Slots 4 to 7 are free but can issue no occupant epoch. This has its own effect, distinct
    // from exhausted serials, and the comparison of the whole core shows that the serial counter
    // did not move.
    for (uint64_t slot = 4; slot < 8; ++slot)
        noEpochs.slots[slot].occupantEpochs = CounterState::exhausted();
    const VersionedState epochState = stateOf(noEpochs);
    const std::expected<Commit, Error> epochs =
        applyBeginHuman(epochState, 900, MonotonicTimeNs{70});
    ASSERT_TRUE(epochs.has_value());
    EXPECT_EQ(epochs->effects.list(), std::vector<TransientEffect>{TransientEffect{
                                          TransientEffect::OccupantEpochsExhausted{900}}});
    expectOnlyTimeMoved(epochState, *epochs, 70);

    // A free slot that cannot issue an epoch is passed over.
    Core partly = StateBuilder().core();
    // The reservation lands in slot 1 with that slot's next epoch, 6, and its counter moves on to
    // 7.
    partly.slots[0].occupantEpochs = CounterState::exhausted();
    partly.slots[1].occupantEpochs = CounterState::next(6);
    const std::expected<Commit, Error> skipped =
        applyBeginHuman(stateOf(partly), 900, MonotonicTimeNs{70});
    ASSERT_TRUE(skipped.has_value());
    EXPECT_EQ(reservationAt(skipped->state.core, 1).token.actor, (ActorId{1, OccupantEpoch{6}}));
    EXPECT_EQ(skipped->state.core.slots[1].occupantEpochs, CounterState::next(7));
}

TEST(BeginHuman, ADeadlinePastTheClockRangeIsRefused) {
    Core core = StateBuilder().reserve(3, 700).core();
    // With this timeout 1 + UINT64_MAX does not fit in 64 bits, while 0 + UINT64_MAX just does. A
    // wrapped sum would be 0, a deadline that is due at once.
    core.clientTimeout = MonotonicDurationNs{UINT64_MAX};
    const VersionedState state = stateOf(core);
    // Client 700 takes the renewal path through its reservation and 900 the path that makes a new
    // one; both must check the sum.
    for (const uint64_t client : {uint64_t{700}, uint64_t{900}}) {
        SCOPED_TRACE(client);
        EXPECT_EQ(applyBeginHuman(state, client, MonotonicTimeNs{1}).error(),
                  Error{Error::monotonicClockOverflow{}});
        EXPECT_TRUE(applyBeginHuman(state, client, MonotonicTimeNs{0}).has_value());
    }
}

TEST(AbortHuman, FreesOnlyTheVeryReservationAndReadsNoTime) {
    const VersionedState state =
        stateOf(withNow(StateBuilder().human(1).reserve(2, 700).core(), 9000));
    const ReservationToken token = reservationAt(state.core, 2).token;

    const std::expected<Commit, Error> aborted = applyAbortHuman(state, token);
    ASSERT_TRUE(aborted.has_value());
    EXPECT_TRUE(aborted->effects.empty());
    Core expected = state.core;
    expected.slots[2].phase = SlotPhase::free();
    EXPECT_EQ(aborted->state.core, expected);  // the counter stays advanced, the time stays
    // Because the counter stays at 1, the next reservation of slot 2 gets occupant epoch 1 and the
    // old token cannot match it.
    EXPECT_EQ(aborted->state.core.slots[2].occupantEpochs, CounterState::next(1));

    // The first three tokens differ from the good one in a single field each, and one difference
    // is enough to refuse. The remaining cases name a slot that is active, a slot that does not
    // exist and a reservation that has already been freed.
    ReservationToken otherSerial = token;
    otherSerial.serial.value += 1;
    ReservationToken otherEpoch = token;
    otherEpoch.actor.occupantEpoch.value += 1;
    ReservationToken otherMachine = token;
    otherMachine.machineEpoch.value -= 1;
    const ReservationToken activeSlot{kEpoch, seatId(1), ReservationSerial{0}};
    // Slot 9 is past the last index, 7, so the handler has to check the range before it looks the
    // slot up.
    const ReservationToken outOfRange{kEpoch, ActorId{9, OccupantEpoch{0}}, ReservationSerial{0}};
    const struct {
        const char* name;
        const VersionedState& state;
        ReservationToken token;
    } cases[] = {{"serial", state, otherSerial},         {"occupant epoch", state, otherEpoch},
                 {"machine epoch", state, otherMachine}, {"active slot", state, activeSlot},
                 {"no such slot", state, outOfRange},    {"aborted twice", aborted->state, token}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(applyAbortHuman(c.state, c.token).error(),
                  Error{Error::reservationUnavailable{c.token}});
    }
}

TEST(HumanActivity, RefusesBeforeTheClockTestAndRenewsWithTheIdleTimeout) {
    Core core = withNow(StateBuilder().human(1).human(3).bot(5).reserve(6, 700).core(), 2000);
    activeAt(core, 3).actor.kind = ActorKind::human(HumanClient{103, MonotonicTimeNs{2100}, true});
    const VersionedState state = stateOf(core);

    // The actor is checked before the time: the last case sends time 10 against the machine's 2000
    // and still gets wrongActorKind, not a regression.
    const struct {
        const char* name;
        ActorId actor;
        uint64_t observed;
        Error error;
    } refusals[] = {
        {"reservation", seatId(6), 3000, Error::actorUnavailable{seatId(6)}},
        {"old occupant", seatId(1, 1), 3000, Error::actorUnavailable{seatId(1, 1)}},
        {"bot", seatId(5), 3000, Error::wrongActorKind{seatId(5)}},
        {"bot with an old time", seatId(5), 10, Error::wrongActorKind{seatId(5)}},
    };
    for (const auto& c : refusals) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(applyHumanActivity(state, c.actor, MonotonicTimeNs{c.observed}).error(), c.error);
    }

    // For a valid human an older time is no error. The core stays equal, so the deadline is not
    // renewed either.
    const std::expected<Commit, Error> older =
        applyHumanActivity(state, seatId(1), MonotonicTimeNs{1999});
    ASSERT_TRUE(older.has_value());
    EXPECT_EQ(older->effects.list(), std::vector<TransientEffect>{regressed(1999, 2000)});
    EXPECT_EQ(older->state.core, state.core);

    const struct {
        uint64_t slot;
        uint64_t deadline;
        bool idle;
    } renewals[] = {{1, 3000 + kTimeoutNs, false}, {3, 3000 + 6 * kTimeoutNs, true}};
    // From time 3000 the client in slot 1 gets 3000 + 1000 = 4000 and the idle one in slot 3 gets
    // 3000 + 6 * 1000 = 9000. Activity does not clear the idle flag.
    for (const auto& c : renewals) {
        SCOPED_TRACE(c.slot);
        const std::expected<Commit, Error> renewed =
            applyHumanActivity(state, seatId(c.slot), MonotonicTimeNs{3000});
        ASSERT_TRUE(renewed.has_value());
        Core expected = withNow(core, 3000);
        activeAt(expected, c.slot).actor.kind =
            ActorKind::human(HumanClient{100 + c.slot, MonotonicTimeNs{c.deadline}, c.idle});
        EXPECT_EQ(renewed->state.core, expected);
    }

    Core overflowing = core;
    // One more than a sixth of the range, so six times it passes UINT64_MAX before the time is
    // even added. Wrapped, the product would be 2 and the client would be due almost at once. Slot
    // 3 is used because its client is idle and so gets the factor.
    overflowing.clientTimeout = MonotonicDurationNs{UINT64_MAX / 6 + 1};
    EXPECT_EQ(applyHumanActivity(stateOf(overflowing), seatId(3), MonotonicTimeNs{2000}).error(),
              Error{Error::monotonicClockOverflow{}});
}

// The handler takes no time argument, so the stored 5 s is the base of each deadline here.
TEST(SetClientIdle, RestartsTheDeadlineFromTheMachineTime) {
    constexpr uint64_t second = 1'000'000'000;
    Core core = withNow(StateBuilder().human(1).bot(2).core(), 5 * second);
    core.clientTimeout = MonotonicDurationNs{10 * second};
    const VersionedState state = stateOf(core);
    EXPECT_EQ(MonotonicDurationNs::forIdle(core.clientTimeout, true).value,
              idleClientTimeoutFactor * 10 * second);

    // Setting the flag gives 5 s + 6 * 10 s = 65 s. Clearing it gives 5 s + 10 s = 15 s, counted
    // afresh from the machine's time rather than from what was left of the 65 s.
    const std::expected<Commit, Error> idle = applySetClientIdle(state, seatId(1), true);
    ASSERT_TRUE(idle.has_value());
    EXPECT_EQ(clientAt(idle->state.core, 1),
              (HumanClient{101, MonotonicTimeNs{65 * second}, true}));
    const std::expected<Commit, Error> back = applySetClientIdle(idle->state, seatId(1), false);
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(clientAt(back->state.core, 1),
              (HumanClient{101, MonotonicTimeNs{15 * second}, false}));
    // The same flag again still restarts the deadline.
    const std::expected<Commit, Error> again = applySetClientIdle(state, seatId(1), false);
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(clientAt(again->state.core, 1),
              (HumanClient{101, MonotonicTimeNs{15 * second}, false}));
    EXPECT_EQ(again->state.core.monotonicNow, core.monotonicNow);

    // The bot is refused for its kind and the free slot 4 as unavailable, the same two errors that
    // activity gives.
    EXPECT_EQ(applySetClientIdle(state, seatId(2), true).error(),
              Error{Error::wrongActorKind{seatId(2)}});
    EXPECT_EQ(applySetClientIdle(state, seatId(4), true).error(),
              Error{Error::actorUnavailable{seatId(4)}});
}

// Copies the client, changes its deadline and writes it back, so number and idle flag survive. The
// slot must hold an active human, otherwise std::get throws.
Core withDeadline(Core core, uint64_t slot, uint64_t deadlineNs) {
    HumanClient client = std::get<HumanClient>(activeAt(core, slot).actor.kind.value);
    client.activityDeadline = MonotonicTimeNs{deadlineNs};
    activeAt(core, slot).actor.kind = ActorKind::human(client);
    return core;
}

TEST(SweepTimeouts, FreesWhatIsDueAtOrBeforeTheTimeAndNeverABot) {
    // Reservations in 0 (deadline 5000, the builder's) and 1 (6000); humans
    // in 2 (5000, queued) and 3 (5001); a bot in 4.
    Core core = StateBuilder().reserve(0, 700).reserve(1, 701).human(2).human(3).bot(4).core();
    core.slots[1].phase = SlotPhase::reserved(
        SlotReservation{reservationAt(core, 1).token, 701, MonotonicTimeNs{6000}});
    core = withDeadline(withDeadline(core, 2, 5000), 3, 5001);
    // Both humans wait in the queue, so freeing slot 2 must also take its entry out; left behind,
    // it would point at an empty slot.
    core.match.duelQueue = {2, 3};
    core = withNow(core, 4000);
    const VersionedState state = stateOf(core);

    // A deadline equal to the time is due: the two at 5000 go, while 5001 and 6000 stay.
    const std::expected<Commit, Error> swept = applySweepTimeouts(state, MonotonicTimeNs{5000});
    ASSERT_TRUE(swept.has_value());
    EXPECT_TRUE(swept->effects.empty());
    Core expected = withNow(core, 5000);
    expected.slots[0].phase = SlotPhase::free();
    expected.slots[2].phase = SlotPhase::free();
    expected.match.duelQueue = {3};
    EXPECT_EQ(swept->state.core, expected);

    // Nothing due: still one revision and the time advances.
    const std::expected<Commit, Error> idle = applySweepTimeouts(state, MonotonicTimeNs{4999});
    ASSERT_TRUE(idle.has_value());
    expectOnlyTimeMoved(state, *idle, 4999);

    const std::expected<Commit, Error> older = applySweepTimeouts(state, MonotonicTimeNs{3999});
    ASSERT_TRUE(older.has_value());
    EXPECT_EQ(older->effects.list(), std::vector<TransientEffect>{regressed(3999, 4000)});
    EXPECT_EQ(older->state.core, state.core);
}

TEST(SweepTimeouts, ReleasesInSlotOrderBeforeTheRebalance) {
    // Humans on cyan in 1 and 4, on gold in 3; 1 carries the gold flag and
    // 3 the cyan one. A bot on cyan in 5 moves to gold once 1 and 3 are gone.
    StateBuilder builder(RespawnMode::ctf);
    builder.phase(MatchPhase::active)
        .seat(1, Seat{.team = RespawnTeam::cyan, .name = "low"})
        .seat(3, Seat{.team = RespawnTeam::gold, .name = "high"})
        .seat(4, Seat{.team = RespawnTeam::cyan, .name = "stays"})
        .seat(5, Seat{.kind = SeatKind::bot, .team = RespawnTeam::cyan, .name = "bot"});
    // Slots 1 and 3 are due at 100, slot 4 is not. After both have left, cyan has 4 and 5 and gold
    // has nobody, so moving the bot leaves one player on each side.
    Core core = withDeadline(withDeadline(builder.core(), 1, 100), 3, 100);
    core = withDeadline(core, 4, 1'000'000);
    // The pair holds the cyan flag first and the gold flag second. Each leaving player carries the
    // other team's flag, so both releases have a flag to drop.
    core.entities.ctf->second.state.value = CtfFlagState::Carried{seatId(1)};
    core.entities.ctf->first.state.value = CtfFlagState::Carried{seatId(3)};
    const VersionedState state = stateOf(core);
    // The carriers were written in by hand, so this confirms that the scene is one the machine
    // accepts.
    ASSERT_TRUE(VersionedState::wellFormed(state));

    const std::expected<Commit, Error> swept = applySweepTimeouts(state, MonotonicTimeNs{100});
    ASSERT_TRUE(swept.has_value());
    const auto toAll = [](const ExternalText& text) {
        return TransientEffect::sendText(MessageAudience::all(), text.bytes(), "");
    };
    // The order is part of the check: the drop from slot 1, the drop from slot 3, then the bot's
    // new team. Rebalancing between the releases would count a player who is about to leave.
    EXPECT_EQ(swept->effects.list(),
              (std::vector<TransientEffect>{toAll(ctfDroppedText("low", ObjectiveTeam::gold)),
                                            toAll(ctfDroppedText("high", ObjectiveTeam::cyan)),
                                            toAll(teamJoinedText("bot", RespawnTeam::gold))}));
    EXPECT_TRUE(SlotPhase::isFree(swept->state.core.slots[1].phase));
    EXPECT_TRUE(SlotPhase::isFree(swept->state.core.slots[3].phase));
    EXPECT_EQ(std::get<ActiveSlot>(swept->state.core.slots[5].phase.value).actor.team,
              RespawnTeam::gold);
}

TEST(SweepTimeouts, ADuelThatLosesASeatEndsAndAFailingEndKeepsNothing) {
    Core core = StateBuilder(RespawnMode::duel)
                    .phase(MatchPhase::active)
                    .gameTime(60000)
                    .human(0)
                    .human(1)
                    .core();
    // Slot 0 is due and slot 1 is not, so the duel loses one of its two players. The sweep ends
    // the match, and slot 1, who stays, becomes the result.
    core = withDeadline(withDeadline(core, 0, 100), 1, 1'000'000);
    const std::expected<Commit, Error> swept =
        applySweepTimeouts(stateOf(core), MonotonicTimeNs{100});
    ASSERT_TRUE(swept.has_value());
    EXPECT_TRUE(SlotPhase::isFree(swept->state.core.slots[0].phase));
    EXPECT_EQ(swept->state.core.match.phase, MatchPhase::postMatch);
    EXPECT_EQ(swept->state.core.match.result, SlotIndex::tryOf(1));
    EXPECT_FALSE(swept->effects.empty());

    // The reset after the end would pass the game clock's range.
    core.gameNow = GameTime{2147483647 - 999};
    EXPECT_EQ(applySweepTimeouts(stateOf(core), MonotonicTimeNs{100}).error(),
              Error{Error::gameClockOverflow{}});
}

}  // namespace
}  // namespace ClientReservationTest
}  // namespace QzGameMachine
