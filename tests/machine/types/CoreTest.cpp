/*
 * Checks the value that holds a whole machine: what a new one contains, how a slot is read and
 * replaced, how a rewind frame is taken, which deliveries the slots owe, and what a copy shares.
 * Updates such as setSlot and retainRewindFrame take a core and return the changed one, so a test
 * can hold on to the source and compare both. Several tests start from occupiedCore, whose slots
 * cover the free, reserved, alive, dead and spectating cases. Reads go by slot and occupant epoch
 * together, so an id from an earlier occupant finds nothing.
 */
#include "machine/types/Core.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "tests/support/CoreFixtures.hpp"

namespace QzGameMachine {
namespace CoreTest {
namespace {

using namespace CoreFixtures;
using QzGamelogicModel::Vec3F32;

// Fills in a few fields so that the comparison in the test below would notice if initial dropped
// the rules it was given. The speed is a bit pattern, which read as an IEEE single is 600.0.
Rules ctfRules() {
    Rules rules;
    rules.mode = QzGamelogicModel::RespawnMode::ctf;
    rules.railDamage = 100;
    rules.rocketSpeed = QzGamelogicModel::F32Bits{0x44160000u};
    return rules;
}

TEST(CoreInitial, HoldsExactlyTheValuesOfANewMachine) {
    const Rules rules = ctfRules();
    const Core core = Core::initial(rules, MonotonicDurationNs{30'000'000'000}, 77);

    EXPECT_EQ(core.reservationSerials, CounterState::next(0));
    EXPECT_EQ(core.mapRevisions, CounterState::next(0));
    EXPECT_EQ(core.rules, rules);
    EXPECT_FALSE(core.installedWorld.has_value());
    EXPECT_TRUE(core.runtimeTriggers->empty());
    // Each slot is looked at, through slotAt for the cell and by index for the brain, because the
    // two are held in separate tables.
    for (const SlotIndex s : slotIndices) {
        SCOPED_TRACE(s.value());
        const SlotCell& cell = Core::slotAt(core, s);
        EXPECT_EQ(cell, emptySlotCell);
        EXPECT_EQ(cell.occupantEpochs, CounterState::next(0));
        EXPECT_TRUE(SlotPhase::isFree(cell.phase));
        EXPECT_TRUE(std::holds_alternative<BotBrain::None>(core.bots[s.value()].value));
    }
    EXPECT_EQ(core.entities, EntityTable::empty());
    EXPECT_EQ(core.entities.projectileIds, CounterState::next(0));
    EXPECT_FALSE(core.entities.ctf.has_value());
    // One sum covers six counters: none of them goes below zero, so a total of zero leaves no room
    // for a hit or shot.
    EXPECT_EQ(core.rocketShots + core.rocketHits + core.railShots + core.railHits +
                  core.shaftShots + core.shaftHits,
              0u);
    EXPECT_FALSE(core.challenge.has_value());
    EXPECT_FALSE(core.trainingGoal.has_value());
    EXPECT_EQ(core.match.phase, MatchPhase::warmup);
    EXPECT_EQ(core.match.teamScores, (TeamScores{0, 0}));
    // These are tested for presence, not value, so even a time of zero would count as set and
    // fail.
    EXPECT_FALSE(core.match.countdownEndsAt || core.match.endedAt || core.match.roundStartsAt ||
                 core.match.roundStartedAt || core.match.result);
    EXPECT_FALSE(core.sacrificeRound.has_value());
    EXPECT_FALSE(core.postMatchActor.has_value());
    EXPECT_EQ(core.rng, GameplayRng::seed(77));
    EXPECT_EQ(core.rng.schemaVersion, 1u);
    EXPECT_TRUE(core.rewind.empty());
    // Journal numbering begins at 1, while the other counters checked here begin at 0.
    EXPECT_EQ(core.deliveries.journalNumbers, CounterState::next(1));
    EXPECT_TRUE(core.deliveries.journal->empty());
    for (const auto& recipient : *core.deliveries.recipients) EXPECT_FALSE(recipient.has_value());
    // Both clocks start at zero, and the first argument of initial ends up only as the timeout,
    // here 30 seconds in nanoseconds.
    EXPECT_EQ(core.monotonicNow, MonotonicTimeNs{0});
    EXPECT_EQ(core.gameNow, GameTime{0});
    EXPECT_EQ(core.clientTimeout, MonotonicDurationNs{30'000'000'000});
    EXPECT_FALSE(core.contactResolutionOpen);
    EXPECT_TRUE(Core::allSlotsFree(core));
}

// The two cores differ in the seed alone, so their inequality must come from the generator.
// Building the first one again gives an equal core, which shows that initial depends on nothing
// but its arguments.
TEST(CoreInitial, SeedSelectsTheGenerator) {
    const Core a = Core::initial(Rules{}, MonotonicDurationNs{1}, 1);
    const Core b = Core::initial(Rules{}, MonotonicDurationNs{1}, 2);
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a, Core::initial(Rules{}, MonotonicDurationNs{1}, 1));
}

// The largest revision would expose a version that narrowed or advanced the number on the way. The
// static and the member form must agree.
TEST(VersionedStateVersion, NamesEpochAndRevision) {
    const VersionedState state{Core{}, MachineEpoch{9}, Revision{UINT64_MAX}};
    EXPECT_EQ(state.version(), (MachineVersion{MachineEpoch{9}, Revision{UINT64_MAX}}));
    EXPECT_EQ(VersionedState::version(state), state.version());
}

TEST(SlotIndexType, AdmitsZeroToSevenOnly) {
    for (uint64_t i = 0; i < 8; ++i) {
        ASSERT_TRUE(SlotIndex::tryOf(i).has_value());
        EXPECT_EQ(SlotIndex::tryOf(i)->value(), i);
        EXPECT_EQ(slotIndices[i].value(), i);
    }
    // Out-of-range numbers give no index instead of wrapping. Keeping only the low three bits
    // would turn 8 into slot 0 and UINT64_MAX into slot 7.
    EXPECT_FALSE(SlotIndex::tryOf(8).has_value());
    EXPECT_FALSE(SlotIndex::tryOf(UINT64_MAX).has_value());
}

// Slot 0 free, 1 reserved, 2 alive human, 3 dead bot, 4 spectating human,
// 5 alive human whose earlier occupant had epoch 0.
Core occupiedCore() {
    // The core is moved into each setSlot call and assigned back, so one value is carried through
    // the steps. Slots 0, 6 and 7 stay as initial made them.
    Core core = Core::initial(Rules{}, MonotonicDurationNs{1}, 0);
    core = Core::setSlot(std::move(core), slot(1), reservedCell(MachineEpoch{3}, 1, 0, 0, 11));
    // The first argument of activeCell is the occupant epoch. An actor id must carry the same
    // number to reach this occupant, so {2, epoch 4} matches and {2, epoch 3} does not.
    core = Core::setSlot(std::move(core), slot(2),
                         activeCell(4, humanActor(12, aliveAt(vec(1, 2, 3)))));
    core =
        Core::setSlot(std::move(core), slot(3), activeCell(0, botActor(deadAt(vec(4, 5, 6), 900))));
    // A default PlayerLife has no body, so this slot is occupied and has a client but yields no
    // position.
    core = Core::setSlot(std::move(core), slot(4), activeCell(1, humanActor(14, PlayerLife{})));
    core = Core::setSlot(std::move(core), slot(5),
                         activeCell(1, humanActor(15, aliveAt(vec(7, 8, 9)))));
    return core;
}

// A body is found only if the slot number is in range, the slot is active and the epoch matches
// its occupant. tryActorBody answers for alive and dead occupants alike, while the two position
// reads split them, so at most one of those gives a value.
TEST(CoreSlotReads, BodyAndPositionsOnlyForTheCurrentOccupant) {
    const Core core = occupiedCore();
    struct Case {
        const char* name;
        ActorId actor;
        std::optional<Vec3F32> body;  // position of the body, when there is one
        std::optional<Vec3F32> alive;
        std::optional<Vec3F32> dead;
    };
    const std::vector<Case> cases = {
        {"free slot", {0, OccupantEpoch{0}}, {}, {}, {}},
        {"reserved slot", {1, OccupantEpoch{0}}, {}, {}, {}},
        {"alive occupant", {2, OccupantEpoch{4}}, vec(1, 2, 3), vec(1, 2, 3), {}},
        {"alive slot, other epoch", {2, OccupantEpoch{3}}, {}, {}, {}},
        {"dead occupant", {3, OccupantEpoch{0}}, vec(4, 5, 6), {}, vec(4, 5, 6)},
        {"spectating occupant", {4, OccupantEpoch{1}}, {}, {}, {}},
        {"vacated and refilled", {5, OccupantEpoch{0}}, {}, {}, {}},
        {"refilled occupant", {5, OccupantEpoch{1}}, vec(7, 8, 9), vec(7, 8, 9), {}},
        {"slot beyond the table", {8, OccupantEpoch{0}}, {}, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<AlivePlayer> body = Core::tryActorBody(core, c.actor);
        // Stops the test on a mismatch, because the next step dereferences the expected position
        // whenever a body was found.
        ASSERT_EQ(body.has_value(), c.body.has_value());
        if (body) {
            EXPECT_EQ(body->position, *c.body);
        }
        EXPECT_EQ(Core::tryAlivePosition(core, c.actor), c.alive);
        EXPECT_EQ(Core::tryDeadPosition(core, c.actor), c.dead);
    }
}

TEST(CoreSlotReads, ClientAndReservationSerialByPhase) {
    const Core core = occupiedCore();
    // Indexed by slot. A reserved slot already knows its client, 11 here, whereas the bot in slot
    // 3 is active and has none.
    const std::vector<std::optional<uint64_t>> clients = {
        std::nullopt, 11, 12, std::nullopt, 14, 15, std::nullopt, std::nullopt};
    for (const SlotIndex s : slotIndices) {
        SCOPED_TRACE(s.value());
        const SlotPhase& phase = Core::slotAt(core, s).phase;
        EXPECT_EQ(SlotPhase::tryClient(phase), clients[s.value()]);
        // The serial in slot 1 is 0, so the optional has to tell a real serial of zero from no
        // reservation at all.
        EXPECT_EQ(SlotPhase::tryReservationSerial(phase),
                  s.value() == 1 ? std::optional(ReservationSerial{0}) : std::nullopt);
    }
}

TEST(CoreSetSlot, ReplacesOneSlotAndLeavesTheSourceAlone) {
    const Core before = occupiedCore();
    const SlotCell refilled = activeCell(7, humanActor(99, PlayerLife{}));
    // The source is passed as an lvalue and therefore copied, which is why it can be checked for
    // its old content afterwards.
    const Core after = Core::setSlot(before, slot(0), refilled);
    EXPECT_EQ(Core::slotAt(after, slot(0)), refilled);
    EXPECT_TRUE(SlotPhase::isFree(Core::slotAt(before, slot(0)).phase));
    // Writing the one cell directly into a copy gives the whole expected core, so the comparison
    // also covers the fields setSlot must not touch.
    Core expected = before;
    expected.slots[0] = refilled;
    EXPECT_EQ(after, expected);
}

// Reserves one slot at a time in an otherwise free core. If allSlotsFree skipped a slot, the round
// for that slot would fail; freeing it again must restore the answer.
TEST(CoreSetSlot, AllSlotsFreeSeesEverySlot) {
    for (const SlotIndex s : slotIndices) {
        SCOPED_TRACE(s.value());
        const Core core =
            Core::setSlot(Core{}, s, reservedCell(MachineEpoch{0}, s.value(), 0, 0, 1));
        EXPECT_FALSE(Core::allSlotsFree(core));
        EXPECT_TRUE(Core::allSlotsFree(Core::setSlot(core, s, emptySlotCell)));
    }
}

// The count saturates: 254 still goes up to 255, and 255 stays there where a byte would wrap to 0.
TEST(ActorCaptures, HeldAt255) {
    EXPECT_EQ(Actor::capturesAfterOneMore(0), 1);
    EXPECT_EQ(Actor::capturesAfterOneMore(254), 255);
    EXPECT_EQ(Actor::capturesAfterOneMore(255), 255);
}

TEST(ActorEquality, ComparesNamesByteForByte) {
    Actor a = humanActor(1, PlayerLife{});
    Actor b = a;
    // The explicit length keeps the zero byte and what follows it. A comparison that stopped at
    // the zero would see "ab" in both names and call them equal.
    a.name = std::string("ab\0c", 4);
    b.name = std::string("ab\0d", 4);
    EXPECT_FALSE(a == b);
    b.name = a.name;
    EXPECT_EQ(a, b);
    // The names are equal again at this point, so the kind alone must make the difference.
    b.kind = ActorKind::bot();
    EXPECT_FALSE(a == b);
}

TEST(CoreRewind, RetainsAlivePosesAtTheGameTime) {
    Core core = occupiedCore();
    core.gameNow = GameTime{500};
    const Core next = retainRewindFrame(core);
    EXPECT_TRUE(core.rewind.empty());  // the source keeps its history
    ASSERT_EQ(next.rewind.size(), 1u);
    const RewindFrame& frame = next.rewind.newest();
    EXPECT_EQ(frame.timeMs, 500u);
    // The first frame has no earlier one to measure from, and its gap is 1, not 0.
    EXPECT_EQ(frame.gapMs, 1u);
    for (const SlotIndex s : slotIndices) {
        SCOPED_TRACE(s.value());
        // Only living occupants leave a pose: the dead bot in slot 3 and the spectator in slot 4
        // have none, just like the free and reserved slots.
        const bool alive = s.value() == 2 || s.value() == 5;
        ASSERT_EQ(frame.poses[s.value()].has_value(), alive);
    }
    EXPECT_EQ(frame.poses[2]->actor, (ActorId{2, OccupantEpoch{4}}));
    EXPECT_EQ(frame.poses[5]->position, vec(7, 8, 9));
    // Putting the old history back must give the source again, which covers every other field in
    // one comparison.
    Core rest = next;
    rest.rewind = core.rewind;
    EXPECT_EQ(rest, core);  // nothing else changed
}

TEST(CoreDeliveries, ReservationAndPendingForcedViewBySlot) {
    Core core = occupiedCore();
    Actor viewed = humanActor(16, aliveAt(vec(1, 1, 1)));
    // The actor id names slot 6 with epoch 2, the same pair under which the cell is stored below.
    const ForcedViewDelivery delivery{
        ForcedViewId{MachineEpoch{3}, MapId{}, ActorId{6, OccupantEpoch{2}}, ViewRevision{1}},
        View{100, -5}};
    viewed.forcedView.pending = delivery;
    core = Core::setSlot(std::move(core), slot(6), activeCell(2, viewed));
    const PendingDeliveries d = pendingDeliveries(core);
    // Slots 2 to 5 are occupied but have no pending view, so being active does not by itself
    // produce a delivery.
    for (const uint64_t s : {0u, 2u, 3u, 4u, 5u, 7u}) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(d[s].has_value());
    }
    ASSERT_TRUE(d[1].has_value());
    const auto* prepare = std::get_if<Delivery::PrepareHuman>(&d[1]->form);
    ASSERT_NE(prepare, nullptr);
    EXPECT_EQ(prepare->client, 11u);
    EXPECT_EQ(prepare->token, SlotPhase::reservationOf(core.slots[1].phase)->token);
    ASSERT_TRUE(d[6].has_value());
    EXPECT_EQ(d[6]->form, (std::variant<Delivery::PrepareHuman, Delivery::ForcedView>(
                              Delivery::ForcedView{delivery})));
}

// Takes slot 4 through its phases. The delivery is worked out from the current cell each time, so
// replacing the cell is enough to change or end it: nothing, then the prepare message with the
// reservation's token, nothing again, then the view.
TEST(CoreDeliveries, OneSlotFromReservationToActivation) {
    const ForcedViewDelivery view{
        ForcedViewId{MachineEpoch{3}, MapId{}, ActorId{4, OccupantEpoch{0}}, ViewRevision{1}},
        View{7, 0}};
    Core core = Core::initial(Rules{}, MonotonicDurationNs{1}, 0);
    EXPECT_EQ(pendingDeliveryAt(core, slot(4)), std::nullopt);  // free

    core = Core::setSlot(std::move(core), slot(4), reservedCell(MachineEpoch{3}, 4, 0, 6, 42));
    const ReservationToken token = SlotPhase::reservationOf(core.slots[4].phase)->token;
    EXPECT_EQ(pendingDeliveryAt(core, slot(4)), (Delivery{Delivery::PrepareHuman{token, 42}}));

    Actor human = humanActor(42, aliveAt(vec(1, 1, 1)));
    core = Core::setSlot(std::move(core), slot(4), activeCell(0, human));
    EXPECT_EQ(pendingDeliveryAt(core, slot(4)), std::nullopt);  // nothing pending
    human.forcedView.pending = view;
    core = Core::setSlot(std::move(core), slot(4), activeCell(0, human));
    EXPECT_EQ(pendingDeliveryAt(core, slot(4)), (Delivery{Delivery::ForcedView{view}}));

    // Only a human's view is delivered, whatever a bot's record holds.
    Actor bot = botActor(aliveAt(vec(1, 1, 1)));
    bot.forcedView.pending = view;
    core = Core::setSlot(std::move(core), slot(5), activeCell(0, bot));
    EXPECT_EQ(pendingDeliveryAt(core, slot(5)), std::nullopt);

    // The table for all slots and the read of a single slot must agree, here with slot 4 owing a
    // view and the others nothing.
    const PendingDeliveries all = pendingDeliveries(core);
    for (const SlotIndex s : slotIndices) {
        SCOPED_TRACE(s.value());
        EXPECT_EQ(all[s.value()], pendingDeliveryAt(core, s));
    }
}

// Equality would hold for a deep copy too, so the test asks sharesWith whether both cores refer to
// the same held object. That is what keeps copying a core cheap as these parts grow.
TEST(CoreCopy, SharesTheLargeParts) {
    Core core = occupiedCore();
    InstalledWorld world;
    world.items.items.resize(100);
    core.installedWorld = Shared<InstalledWorld>(world);
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(std::vector<RuntimeTrigger>(10));
    core.challenge = ChallengeRun{Shared<std::vector<ChallengeTrack>>({{1, 2}}), {}, {}, {}};
    const Core copy = core;
    EXPECT_TRUE(copy.installedWorld->sharesWith(*core.installedWorld));
    EXPECT_TRUE(copy.runtimeTriggers.sharesWith(core.runtimeTriggers));
    EXPECT_TRUE(copy.challenge->tracks.sharesWith(core.challenge->tracks));
    EXPECT_TRUE(copy.entities.npcs.sharesWith(core.entities.npcs));
    EXPECT_TRUE(copy.entities.itemCooldowns.sharesWith(core.entities.itemCooldowns));
    EXPECT_TRUE(copy.entities.entityGenerations.sharesWith(core.entities.entityGenerations));
    EXPECT_TRUE(copy.deliveries.journal.sharesWith(core.deliveries.journal));
    EXPECT_EQ(Core::worldOf(copy), Core::worldOf(core));
    EXPECT_EQ(Core::worldOf(Core{}), nullptr);
}

// The slot table and the bot brains are boxed: a copy owns its own, a move
// hands them over, and an assignment by move leaves the source a table.
TEST(CoreCopy, TheSlotTableAndBrainsAreValuesOfTheirOwn) {
    const Core original = occupiedCore();
    // Finds the first occupied slot, which is slot 1 in this core, so that emptying it in the copy
    // is a visible change. The bound ends the search if no slot is taken.
    size_t taken = 0;
    while (taken < maxPlayerSlots && SlotPhase::isFree(original.slots[taken].phase)) ++taken;
    ASSERT_LT(taken, maxPlayerSlots);
    Core copy = original;
    copy.slots[taken] = emptySlotCell;
    // Picks whichever brain differs from the one in the original, so the inequality below means
    // something whatever the fixture holds.
    copy.bots[1] = original.bots[1] == BotBrain{} ? BotBrain{BotBrain::Dummy{}} : BotBrain{};
    EXPECT_FALSE(SlotPhase::isFree(original.slots[taken].phase));
    EXPECT_NE(copy.bots[1], original.bots[1]);

    Core moved = std::move(copy);
    EXPECT_TRUE(SlotPhase::isFree(moved.slots[taken].phase));
    // The target starts with the original table, in which the slot is still taken. After the move
    // it must show the emptied slot, and the moved-from core is left with the table the target
    // had.
    Core target = original;
    target = std::move(moved);
    EXPECT_TRUE(SlotPhase::isFree(target.slots[taken].phase));
    // The source holds what the target held: still a table to read.
    EXPECT_EQ(moved.slots, original.slots);
    // This core was moved from above, so the assignment also shows that such a core can be given a
    // full value again.
    copy = target;
    EXPECT_EQ(copy, target);
}

}  // namespace
}  // namespace CoreTest
}  // namespace QzGameMachine
