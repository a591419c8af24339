/*
 * Tests the well-formedness check of a machine state, clause by clause. A table of rows starts
 * from base states that pass, applies a small change and names the one clause that must then fail,
 * or none where the change is allowed. One loop runs the rows through the full check, the search
 * for the first failing clause, the check since a known good base and the commit, and requires the
 * same answer from them. Other tests cover machine start, the epoch kept beside the core, and the
 * helper predicates about participants.
 */
#include "machine/types/Invariant.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/Machine.hpp"
#include "machine/types/Core.hpp"
#include "machine/types/ObjectiveChecks.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace InvariantTest {
namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

using namespace TestStates;

// A quiet NaN given as raw bits, because F32Bits is built from the bit pattern and not from a
// float.
constexpr uint32_t kNaN = 0x7FC00000u;

// Collects the names of all failing clauses, separated by spaces, in the order of
// invariantClauses. It does not stop at the first failure, so a row can prove that its change
// breaks nothing besides the clause it names. For the same reason a clause must give an answer
// even on a state that breaks another one. An empty string means that the state passes.
std::string failingConjuncts(const Core& core) {
    std::string names;
    for (const InvariantClause clause : invariantClauses) {
        if (!invariantClauseHolds(clause, kEpoch, core)) {
            names += names.empty() ? "" : " ";
            names += invariantClauseName(clause);
        }
    }
    return names;
}

TEST(InvariantTest, BaseStatesPassEveryConjunct) {
    // The rows further down start from these five states. If a base failed by itself, its rows
    // would fail for reasons unrelated to their change.
    const std::vector<std::pair<const char*, Core>> bases = {
        {"fresh", freshCore()}, {"world only", worldOnlyCore()}, {"team", teamCore()},
        {"ctf", ctfCore()},     {"sacrifice", sacrificeCore()},
    };
    for (const auto& [name, core] : bases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(failingConjuncts(core), "");
        EXPECT_TRUE(Core::wellFormed(kEpoch, core));
        EXPECT_TRUE(VersionedState::wellFormed(VersionedState{core, kEpoch, Revision{0}}));
    }
}

TEST(InvariantTest, FreshMachinePassesAndBadRulesAreRefused) {
    for (const RespawnMode mode : {RespawnMode::ffa, RespawnMode::ctf, RespawnMode::sacrifice}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const auto state = Machine::init(kEpoch, validRules(mode), MonotonicDurationNs{1000}, 9);
        ASSERT_TRUE(state.has_value());
        EXPECT_TRUE(VersionedState::wellFormed(*state));
    }
    // Each refused rule set differs in one value from a valid set that the loop above accepts, so
    // the refusal comes from that value. Init reports it with nullopt and yields no state.
    Rules zeroSpeed = validRules(RespawnMode::ffa);
    zeroSpeed.rocketSpeed = F32Bits::zero;
    EXPECT_FALSE(Machine::init(kEpoch, zeroSpeed, MonotonicDurationNs{1000}, 9).has_value());
    Rules timedSacrifice = validRules(RespawnMode::sacrifice);
    // Even a limit of 1 is refused: sacrifice is played without a time limit.
    timedSacrifice.timeLimit = 1;
    EXPECT_FALSE(Machine::init(kEpoch, timedSacrifice, MonotonicDurationNs{1000}, 9).has_value());
}

TEST(InvariantTest, VersionedStateChecksItsOwnEpochAndIgnoresTheRevision) {
    const Core core = teamCore();
    EXPECT_TRUE(VersionedState::wellFormed(VersionedState{core, kEpoch, Revision{UINT64_MAX}}));
    // The world, the reservation and the forced views were issued under epoch 7.
    EXPECT_FALSE(VersionedState::wellFormed(VersionedState{core, MachineEpoch{8}, Revision{0}}));
    // A fresh core holds nothing that was issued under an epoch, so it passes under epoch 8 as
    // well.
    EXPECT_TRUE(
        VersionedState::wellFormed(VersionedState{freshCore(), MachineEpoch{8}, Revision{0}}));
}

// One change to one base state. The rows are filled in by position, so the order of these fields
// matters to the whole table.
struct Row {
    const char* name;
    // A plain function pointer. A lambda without captures converts to it, which lets a row build a
    // special base in place.
    Core (*base)();
    std::function<void(Core&)> change;
    std::optional<InvariantClause> breaks;  // the one clause that fails, or none
};

// Puts the cell in the slot and nothing more. It does not touch reservationSerials, so a row that
// uses a new serial must also set that counter above it, or slotCells fails too.
void addReservation(Core& core, uint64_t slot, uint64_t serial, uint64_t client) {
    core.slots[slot] = reservedCell(slot, serial, client);
}

// Builds the table. Since a row may break one clause at most, many changes carry a second edit
// that keeps the other clauses satisfied; removing such an edit makes the row fail. Rows with
// nullopt guard against a check that is too strict, often right beside a limit. For counters,
// next(n) means that the values below n have been issued, so a stored number equal to n is not
// valid yet, while an exhausted counter has issued them all.
std::vector<Row> rows() {
    return {
        // Installed world.
        {"map revision not issued", teamCore,
         [](Core& c) { c.mapRevisions = CounterState::next(0); }, InvariantClause::installedWorld},
        {"map revision counter exhausted", teamCore,
         [](Core& c) { c.mapRevisions = CounterState::exhausted(); }, std::nullopt},
        {"map of another machine", worldOnlyCore,
         [](Core& c) {
             // Uses the world-only base because the team base has forced views that name the map.
             // Changing the map's epoch there would break slotCells as well.
             editWorld(c, [](InstalledWorld& w) { w.mapId.machineEpoch = MachineEpoch{8}; });
         },
         InvariantClause::installedWorld},
        {"65 spawn sites", teamCore,
         [](Core& c) {
             editWorld(c, [](InstalledWorld& w) {
                 // resize keeps the sites already present and fills the list up to 65 with copies
                 // of this one, so the number of sites is what breaks the clause.
                 w.spawns.sites.resize(65, SpawnSiteF32{at(1, 2, 3), 0, RespawnTeam::unassigned});
             });
         },
         InvariantClause::installedWorld},
        {"spawn site at NaN", teamCore,
         [](Core& c) {
             // One NaN coordinate in one site is enough to refuse the whole world.
             editWorld(c, [](InstalledWorld& w) { w.spawns.sites[1].position.y = F32Bits{kNaN}; });
         },
         InvariantClause::installedWorld},
        {"ctf without a cyan spawn", ctfCore,
         [](Core& c) {
             // The site changes sides but stays where it is, so gold has its spawns and cyan is
             // left with none.
             editWorld(c, [](InstalledWorld& w) { w.spawns.sites[0].team = RespawnTeam::gold; });
         },
         InvariantClause::installedWorld},
        {"ctf with a neutral spawn", ctfCore,
         [](Core& c) {
             editWorld(c, [](InstalledWorld& w) {
                 // One neutral site is enough here, with no cyan or gold site beside it. The
                 // requirement for both teams therefore does not apply to a world with neutral
                 // spawns.
                 w.spawns.sites = {SpawnSiteF32{at(0, 0, 0), 0, RespawnTeam::unassigned}};
             });
         },
         std::nullopt},
        {"item keys out of order", teamCore,
         [](Core& c) {
             editWorld(c, [](InstalledWorld& w) {
                 // Swaps the keys and not the whole items. Both keys still exist, so a cooldown
                 // that names one of them still finds its item, and the order alone is at fault.
                 std::swap(w.items.items[0].key, w.items.items[1].key);
             });
         },
         InvariantClause::installedWorld},
        {"items and triggers overflow the wire numbers", worldOnlyCore,
         [](Core& c) {
             // Items and triggers share one range of wire numbers. Beside the items of this world
             // 117 triggers still fit, as a row below shows, and 118 do not.
             c.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(
                 std::vector<RuntimeTrigger>(118, RuntimeTrigger{}));
         },
         InvariantClause::installedWorld},
        // The item switches decide which items take a wire number: turning
        // one back on is a change the check of a commit must see.
        {"a switched-on item overflows the wire numbers",
         [] {
             // With the item switches set, 120 triggers fit, three more than with the items on, so
             // this base passes. The change then touches the rules alone; a check that looks for
             // changes in the world and the triggers would not notice it.
             Core core = worldOnlyCore();
             core.rules.noItem = 0x1F;
             core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(
                 std::vector<RuntimeTrigger>(120, RuntimeTrigger{}));
             return core;
         },
         [](Core& c) { c.rules.noItem = 0; }, InvariantClause::installedWorld},
        {"items and triggers fill the wire numbers", worldOnlyCore,
         [](Core& c) {
             c.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(
                 std::vector<RuntimeTrigger>(117, RuntimeTrigger{}));
         },
         std::nullopt},
        {"flag bases of one team", teamCore,
         [](Core& c) {
             editWorld(c, [](InstalledWorld& w) {
                 // The bases are checked whenever the world has them, also in a game that is not
                 // capture the flag. Both now belong to cyan.
                 w.ctfBases = bases();
                 w.ctfBases->second.team = ObjectiveTeam::cyan;
             });
         },
         InvariantClause::installedWorld},
        {"sacrifice layout at -0.0", teamCore,
         [](Core& c) {
             editWorld(c, [](InstalledWorld& w) {
                 w.sacrificeLayout =
                     InstalledSacrificeLayout{at(0, 0, 64), at(-500, 0, 0), at(500, 0, 0)};
                 // As floats, -0.0 and +0.0 compare equal, so the clause has to look at the bits
                 // to refuse this position. The armor factor, in contrast, may be -0.0.
                 w.sacrificeLayout->soul.x = F32Bits::negZero;
             });
         },
         InvariantClause::installedWorld},

        // Runtime triggers.
        {"teleport targets itself", teamCore,
         [](Core& c) { edit(c.runtimeTriggers, [](auto& t) { t[0].targets = {0}; }); },
         InvariantClause::runtimeTriggers},
        {"target past the end", teamCore,
         [](Core& c) { edit(c.runtimeTriggers, [](auto& t) { t[0].targets = {3}; }); },
         InvariantClause::runtimeTriggers},
        {"target named twice", teamCore,
         [](Core& c) { edit(c.runtimeTriggers, [](auto& t) { t[0].targets = {1, 1}; }); },
         InvariantClause::runtimeTriggers},
        {"target is a push trigger", teamCore,
         [](Core& c) { edit(c.runtimeTriggers, [](auto& t) { t[0].targets = {2}; }); },
         InvariantClause::runtimeTriggers},
        {"push trigger with a target", teamCore,
         [](Core& c) { edit(c.runtimeTriggers, [](auto& t) { t[2].targets = {1}; }); },
         InvariantClause::runtimeTriggers},
        {"more targets than triggers", teamCore,
         [](Core& c) { edit(c.runtimeTriggers, [](auto& t) { t[0].targets = {1, 1, 1, 1}; }); },
         InvariantClause::runtimeTriggers},
        {"two teleports targeting each other", teamCore,
         [](Core& c) { edit(c.runtimeTriggers, [](auto& t) { t[1].targets = {0}; }); },
         std::nullopt},
        {"two targets each", teamCore,
         [](Core& c) {
             // In the team base triggers 0 and 1 are teleports and 2 is a push trigger, which the
             // rows above rely on. Once 2 is a teleport it becomes a legal target. Then 0 names 1
             // and 2, and 1 names 2 and 0: other teleports, without repeats. Two triggers may
             // target each other, but a trigger may not target itself.
             edit(c.runtimeTriggers, [](auto& t) {
                 t[2].kind = RuntimeTriggerKind::teleport;
                 t[0].targets = {1, 2};
                 t[1].targets = {2, 0};
             });
         },
         std::nullopt},
        {"16385 triggers", freshCore,
         [](Core& c) {
             // The fresh base has no world, so the limit on wire numbers, reached at far fewer
             // triggers, does not apply. What remains is the limit of the list itself: 16384 pass
             // in the next row, and this is one more.
             c.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(
                 std::vector<RuntimeTrigger>(16385, RuntimeTrigger{}));
         },
         InvariantClause::runtimeTriggers},
        {"16384 triggers", freshCore,
         [](Core& c) {
             c.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(
                 std::vector<RuntimeTrigger>(16384, RuntimeTrigger{}));
         },
         std::nullopt},

        // Slot cells.
        {"reservation without a world", freshCore,
         [](Core& c) {
             // Marks serial 0 as issued. Without this line slotCells would still fail, but because
             // of the serial, and the row would say nothing about the missing world.
             c.reservationSerials = CounterState::next(1);
             addReservation(c, 0, 0, 100);
         },
         InvariantClause::slotCells},
        {"bot without a world", freshCore, [](Core& c) { c.slots[2] = botCell(); },
         InvariantClause::slotCells},
        {"reservation of another machine", teamCore,
         [](Core& c) {
             // std::get throws unless slot 0 holds a reservation, so this row and those like it
             // depend on how the team base fills that slot.
             std::get<SlotReservation>(c.slots[0].phase.value).token.machineEpoch = MachineEpoch{6};
         },
         InvariantClause::slotCells},
        {"reservation token for another slot", teamCore,
         [](Core& c) { std::get<SlotReservation>(c.slots[0].phase.value).token.actor.slot = 3; },
         InvariantClause::slotCells},
        {"reservation serial at the counter", teamCore,
         [](Core& c) { c.reservationSerials = CounterState::next(0); }, InvariantClause::slotCells},
        {"reservation serial just below the counter", teamCore,
         [](Core& c) {
             // A counter at 5 has issued 0 to 4, so 4 is the highest serial it allows. The row
             // above has the serial equal to the counter, which is refused.
             c.reservationSerials = CounterState::next(5);
             std::get<SlotReservation>(c.slots[0].phase.value).token.serial = ReservationSerial{4};
         },
         std::nullopt},
        {"any serial under an exhausted counter", teamCore,
         [](Core& c) {
             // UINT64_MAX counts as issued here. With the counter at next(UINT64_MAX) it would
             // still be waiting to be handed out, and the row would fail.
             c.reservationSerials = CounterState::exhausted();
             std::get<SlotReservation>(c.slots[0].phase.value).token.serial =
                 ReservationSerial{UINT64_MAX};
         },
         std::nullopt},
        {"reservation occupant epoch not issued", teamCore,
         [](Core& c) { c.slots[0].occupantEpochs = CounterState::next(0); },
         InvariantClause::slotCells},
        {"occupant epoch not issued", teamCore,
         [](Core& c) { c.slots[1].occupantEpochs = CounterState::next(2); },
         InvariantClause::slotCells},
        {"pending forced view of an old revision", teamCore,
         [](Core& c) { activeAt(c, 1).actor.forcedView.pending->id.revision = ViewRevision{2}; },
         InvariantClause::slotCells},
        {"client lock of another occupant", teamCore,
         [](Core& c) {
             // The lock holds a whole delivery, so its identity lies one level deeper than that of
             // the pending view and needs its own check. Epoch 1 belongs to an earlier occupant of
             // slot 1.
             activeAt(c, 1).actor.forcedView.clientLock->delivery.id.actor.occupantEpoch =
                 OccupantEpoch{1};
         },
         InvariantClause::slotCells},
        {"forced view of another map", teamCore,
         [](Core& c) { activeAt(c, 1).actor.forcedView.pending->id.map.revision = MapRevision{1}; },
         InvariantClause::slotCells},
        {"bot with a forced view", teamCore,
         [](Core& c) { activeAt(c, 2).actor.forcedView.pending = forcedViewFor(kBotId, 0); },
         InvariantClause::slotCells},
        {"body at NaN", teamCore,
         [](Core& c) {
             auto& body = std::get<AlivePlayer>(activeAt(c, 2).actor.life.value);
             body.velocity.z = F32Bits{kNaN};
             // The exact movement has to agree with the body, as the next row shows. Left in
             // place, it would no longer match the changed velocity and could break slotCells for
             // that reason instead of the NaN.
             body.movement.reset();
         },
         InvariantClause::slotCells},
        {"exact movement that does not project", teamCore,
         [](Core& c) {
             // Changes the exact position and leaves the body as it was, so the two no longer
             // describe the same place. Code that moves a player must update both or drop the
             // exact form.
             std::get<AlivePlayer>(activeAt(c, 2).actor.life.value).movement->position.x = 1.0e-3;
         },
         InvariantClause::slotCells},

        // Bot brains.
        {"legacy brain of another schema", teamCore,
         [](Core& c) { std::get<LegacyBotStateV1>(c.bots[2].value).rng.schemaVersion = 2; },
         InvariantClause::botBrains},
        {"modern brain's aim of another schema", teamCore,
         [](Core& c) {
             // The brain is replaced first because the next line needs a modern brain to be
             // stored; std::get throws on the legacy one.
             c.bots[2] = BotBrain::initialize(BotProfile::modernV1, 5);
             // The aim generator carries a schema version of its own, and it is checked too.
             std::get<ModernBotStateV1>(c.bots[2].value).aimRng.schemaVersion = 0;
         },
         InvariantClause::botBrains},
        {"modern brain", teamCore,
         [](Core& c) { c.bots[2] = BotBrain::initialize(BotProfile::expertV1, 5); }, std::nullopt},
        {"human with a brain", teamCore, [](Core& c) { c.bots[1] = BotBrain{BotBrain::Dummy{}}; },
         InvariantClause::botBrains},
        {"brain in a reserved slot", teamCore,
         [](Core& c) { c.bots[0] = BotBrain{BotBrain::Dummy{}}; }, InvariantClause::botBrains},
        {"brain in a free slot", teamCore, [](Core& c) { c.bots[5] = BotBrain{BotBrain::Dummy{}}; },
         InvariantClause::botBrains},
        {"bot brain without the ready flag", teamCore,
         [](Core& c) { activeAt(c, 2).actor.input.ready = false; }, InvariantClause::botBrains},
        {"bot without a brain or the ready flag", teamCore,
         [](Core& c) {
             // A bot's brain and its ready flag go together. The row above clears the flag alone
             // and fails; with both gone the state passes.
             c.bots[2] = BotBrain{};
             activeAt(c, 2).actor.input.ready = false;
         },
         std::nullopt},

        // Uniqueness across slots.
        {"reservation with the human's client", teamCore,
         [](Core& c) { std::get<SlotReservation>(c.slots[0].phase.value).client = 101; },
         InvariantClause::slotClientsUnique},
        {"two reservations of one client", teamCore,
         [](Core& c) {
             // The added cell uses serial 1, so the counter must stand at 2. Otherwise slotCells
             // would fail besides the clash of clients.
             c.reservationSerials = CounterState::next(2);
             addReservation(c, 3, 1, 100);
         },
         InvariantClause::slotClientsUnique},
        {"two reservations of one serial", teamCore, [](Core& c) { addReservation(c, 3, 0, 102); },
         InvariantClause::reservationSerialsUnique},
        {"two reservations", teamCore,
         [](Core& c) {
             c.reservationSerials = CounterState::next(2);
             // Serial 1 and client 102 are both new, so two reservations stand side by side
             // without a clash.
             addReservation(c, 3, 1, 102);
         },
         std::nullopt},

        // Post-match actor.
        {"post-match actor with the resolution closed", teamCore,
         [](Core& c) { c.contactResolutionOpen = false; }, InvariantClause::postMatchActor},
        {"post-match actor while active", teamCore,
         [](Core& c) { c.match.phase = MatchPhase::active; }, InvariantClause::postMatchActor},
        {"post-match actor of another result slot", teamCore,
         [](Core& c) { c.match.result = SlotIndex::at<2>(); }, InvariantClause::postMatchActor},
        {"post-match actor that left", teamCore,
         [](Core& c) { c.postMatchActor->actor.occupantEpoch = OccupantEpoch{1}; },
         InvariantClause::postMatchActor},

        // Flag carriers.
        {"carrier that left", ctfCore,
         [](Core& c) {
             // Slot 2 is still occupied, but not by epoch 1. A carrier is matched by occupant
             // epoch as well as by slot, so a newcomer does not take over the flag of the player
             // before.
             std::get<CtfFlagState::Carried>(c.entities.ctf->second.state.value).carrier =
                 ActorId{2, OccupantEpoch{1}};
         },
         InvariantClause::ctfCarriers},
        {"carrier spectating", ctfCore, [](Core& c) { activeAt(c, 2).actor.life = PlayerLife{}; },
         InvariantClause::ctfCarriers},
        {"carrier dead", ctfCore,
         [](Core& c) {
             auto& life = activeAt(c, 2).actor.life;
             // The DeadPlayer is built from the alive state inside life and is complete before the
             // assignment replaces that state. A dead flag carrier passes, unlike a spectating one
             // and unlike a dead soul carrier in sacrifice.
             life = PlayerLife{DeadPlayer{std::get<AlivePlayer>(life.value), GameTime{3000}}};
         },
         std::nullopt},

        // Rule values.
        {"armor factor -0.5", teamCore, [](Core& c) { c.rules.armorAbsorb = F32Bits{0xBF000000u}; },
         InvariantClause::armorAbsorb},
        {"armor factor above 1.0", teamCore,
         [](Core& c) { c.rules.armorAbsorb = F32Bits{0x3F800001u}; }, InvariantClause::armorAbsorb},
        {"armor factor -0.0", teamCore, [](Core& c) { c.rules.armorAbsorb = F32Bits::negZero; },
         std::nullopt},
        {"armor factor 1.0", teamCore, [](Core& c) { c.rules.armorAbsorb = F32Bits::one; },
         std::nullopt},
        {"rocket speed +0.0", teamCore, [](Core& c) { c.rules.rocketSpeed = F32Bits::zero; },
         InvariantClause::rocketSpeed},
        {"rocket speed -0.0", teamCore, [](Core& c) { c.rules.rocketSpeed = F32Bits::negZero; },
         InvariantClause::rocketSpeed},
        {"rocket speed -900", teamCore, [](Core& c) { c.rules.rocketSpeed = F32Bits{0xC4610000u}; },
         InvariantClause::rocketSpeed},
        {"rocket speed subnormal", teamCore,
         [](Core& c) { c.rules.rocketSpeed = F32Bits{0x00000001u}; }, InvariantClause::rocketSpeed},
        {"rocket speed infinite", teamCore,
         [](Core& c) { c.rules.rocketSpeed = F32Bits{0x7F800000u}; }, InvariantClause::rocketSpeed},

        // Match state.
        {"free for all with a team score", teamCore,
         [](Core& c) { c.rules.mode = RespawnMode::ffa; }, InvariantClause::matchState},
        {"free for all at 0:0", teamCore,
         [](Core& c) {
             // The team base has a team score, which free for all does not allow. The row above
             // changes the mode alone and fails; here the scores are cleared with it.
             c.rules.mode = RespawnMode::ffa;
             c.match.teamScores = TeamScores{};
         },
         std::nullopt},
        {"duel with a gold score", teamCore,
         [](Core& c) {
             c.rules.mode = RespawnMode::duel;
             // Duel has no team scores either: a single point for gold is enough to break the
             // clause.
             c.match.teamScores = TeamScores{0, 1};
         },
         InvariantClause::matchState},
        {"team score 2^31", teamCore,
         [](Core& c) { c.match.teamScores.cyan = int64_t{2147483648}; },
         InvariantClause::matchState},
        {"team score -2^31", teamCore,
         [](Core& c) { c.match.teamScores.gold = -int64_t{2147483648}; }, std::nullopt},

        {"generator of another schema", teamCore, [](Core& c) { c.rng.schemaVersion = 2; },
         InvariantClause::rngSchema},

        // Rewind history.
        {"newest frame with gap 0", teamCore,
         [](Core& c) {
             RewindFrame frame = c.rewind.newest();
             frame.gapMs = 0;
             // appended yields the extended history, which has to be assigned back. The copied
             // frame with gap 0 is then the newest one, where the clause looks.
             c.rewind = c.rewind.appended(frame);
         },
         InvariantClause::rewindHistory},
        {"older frame with gap 65", teamCore,
         [](Core& c) {
             RewindFrame bad = c.rewind.newest();
             bad.gapMs = 65;
             RewindFrame good = c.rewind.newest();
             // The order of the two calls is the point: the bad frame goes in first and lies under
             // a good one, and the history passes. The clause judges the newest frame, so a long
             // history costs no more to check than a short one.
             c.rewind = RewindHistory{}.appended(bad).appended(good);
         },
         std::nullopt},
        {"newest pose at NaN", teamCore,
         [](Core& c) {
             RewindFrame frame = c.rewind.newest();
             // Relies on the base frame having a pose for slot 1. The NaN sits in the previous
             // position, and that alone makes the frame unusable.
             frame.poses[1]->previousPosition.x = F32Bits{kNaN};
             c.rewind = c.rewind.appended(frame);
         },
         InvariantClause::rewindHistory},

        // Sacrifice.
        {"sacrifice with a time limit", sacrificeCore, [](Core& c) { c.rules.timeLimit = 600000; },
         InvariantClause::sacrifice},
        {"sacrifice round outside sacrifice", teamCore,
         [](Core& c) { c.sacrificeRound = SacrificeRoundState{openingSoul()}; },
         InvariantClause::sacrifice},
        {"sacrifice world without a layout", sacrificeCore,
         [](Core& c) { editWorld(c, [](InstalledWorld& w) { w.sacrificeLayout.reset(); }); },
         InvariantClause::sacrifice},
        {"sacrifice active without a round", sacrificeCore,
         [](Core& c) { c.sacrificeRound.reset(); }, InvariantClause::sacrifice},
        {"sacrifice active with a match score of 2", sacrificeCore,
         [](Core& c) { c.match.teamScores.cyan = 2; }, InvariantClause::sacrifice},
        {"sacrifice active with a decided round", sacrificeCore,
         [](Core& c) {
             auto& round = std::get<SacrificeAssignedRound>(c.sacrificeRound->value);
             // Decided points together with a scoring clock are a valid pair, as the won match
             // below shows. What breaks the clause is that the match is still active.
             round.points.value = SacrificeRoundPoints::Decided{40, ObjectiveTeam::cyan};
             round.soul.value = SacrificeScoringClock{};
         },
         InvariantClause::sacrifice},
        {"soul carrier on the other team", sacrificeCore,
         [](Core& c) { activeAt(c, 2).actor.team = RespawnTeam::gold; },
         InvariantClause::sacrifice},
        {"soul carrier dead", sacrificeCore,
         [](Core& c) {
             auto& life = activeAt(c, 2).actor.life;
             // The soul may not stay with a dead carrier, so code that kills a player in sacrifice
             // has to settle the soul in the same step.
             life = PlayerLife{DeadPlayer{std::get<AlivePlayer>(life.value), GameTime{3000}}};
         },
         InvariantClause::sacrifice},
        {"extraction by a player who left", sacrificeCore,
         [](Core& c) {
             // Builds a round in which a cyan player extracts while gold is the owner. The
             // participant names epoch 5 in slot 2, which is not the present occupant, so the
             // reference is stale even though the slot is in use.
             auto& round = std::get<SacrificeAssignedRound>(c.sacrificeRound->value);
             round.owner = ObjectiveTeam::gold;
             round.soul.value = SacrificeExtraction{
                 SacrificeParticipant{ActorId{2, OccupantEpoch{5}}, ObjectiveTeam::cyan}, 100, {}};
         },
         InvariantClause::sacrifice},
        {"sacrifice warmup with a score", sacrificeCore,
         [](Core& c) {
             // The round is removed along with the change of phase, so the score left over from
             // the active match is what is wrong. The next row clears the score as well and
             // passes.
             c.match.phase = MatchPhase::warmup;
             c.sacrificeRound.reset();
         },
         InvariantClause::sacrifice},
        {"sacrifice warmup", sacrificeCore,
         [](Core& c) {
             c.match.phase = MatchPhase::warmup;
             c.match.teamScores = TeamScores{};
             c.sacrificeRound.reset();
         },
         std::nullopt},
        {"sacrifice won", sacrificeCore,
         [](Core& c) {
             // These edits belong together. A score of 2 is refused while the match is active, and
             // the decided round must name the team that reached 2, here cyan.
             c.match.phase = MatchPhase::postMatch;
             c.match.teamScores = TeamScores{2, 1};
             c.match.endedAt = GameTime{1000};
             auto& round = std::get<SacrificeAssignedRound>(c.sacrificeRound->value);
             round.points.value = SacrificeRoundPoints::Decided{40, ObjectiveTeam::cyan};
             round.soul.value = SacrificeScoringClock{};
         },
         std::nullopt},
        {"sacrifice won by the other team than the round", sacrificeCore,
         [](Core& c) {
             c.match.phase = MatchPhase::postMatch;
             // Gold has the 2 while the decided round went to cyan. Apart from the scores, the
             // edits are those of the row above.
             c.match.teamScores = TeamScores{0, 2};
             c.match.endedAt = GameTime{1000};
             auto& round = std::get<SacrificeAssignedRound>(c.sacrificeRound->value);
             round.points.value = SacrificeRoundPoints::Decided{40, ObjectiveTeam::cyan};
             round.soul.value = SacrificeScoringClock{};
         },
         InvariantClause::sacrifice},

        // Capture-the-flag objective.
        {"ctf world without an objective", ctfCore, [](Core& c) { c.entities.ctf.reset(); },
         InvariantClause::entityCtf},
        {"objective outside ctf", teamCore,
         [](Core& c) {
             // Issues the generations of both flags first. An unissued one breaks entityCtf too,
             // and the row would then not show that the mode is the problem.
             issueGeneration(c, 6);
             issueGeneration(c, 7);
             c.entities.ctf =
                 CtfObjectiveState{flag(6, ObjectiveTeam::cyan), flag(7, ObjectiveTeam::gold)};
         },
         InvariantClause::entityCtf},
        {"ctf objective without a world", freshCore,
         [](Core& c) {
             // With the mode set to ctf and both generations issued, the missing world is what
             // remains wrong.
             c.rules.mode = RespawnMode::ctf;
             issueGeneration(c, 6);
             issueGeneration(c, 7);
             c.entities.ctf =
                 CtfObjectiveState{flag(6, ObjectiveTeam::cyan), flag(7, ObjectiveTeam::gold)};
         },
         InvariantClause::entityCtf},
        {"ctf world without bases", ctfCore,
         [](Core& c) { editWorld(c, [](InstalledWorld& w) { w.ctfBases.reset(); }); },
         InvariantClause::entityCtf},
        {"flag on a base's wire number", ctfCore,
         [](Core& c) {
             // Makes the new index a properly issued one, so the clash with the base's number is
             // the reason for the failure.
             issueGeneration(c, 0);
             c.entities.ctf->first.id.index = 0;  // 0 + 8 is the cyan base's number
         },
         InvariantClause::entityCtf},
        {"flag generation not issued", ctfCore,
         [](Core& c) { c.entities.ctf->first.id.generation = 1; }, InvariantClause::entityCtf},
        {"flag number past the table", ctfCore,
         [](Core& c) {
             c.entities.ctf->second.id.index = 500;
             // Keeps the carrier a current player, so ctfCarriers holds and the number past the
             // table is refused by entityCtf alone.
             std::get<CtfFlagState::Carried>(c.entities.ctf->second.state.value).carrier = kBotId;
         },
         InvariantClause::entityCtf},
        {"flags of one team", ctfCore,
         [](Core& c) { c.entities.ctf->second.team = ObjectiveTeam::cyan; },
         InvariantClause::entityCtf},

        // Item cooldowns.
        {"cooled item gone from a new world", teamCore,
         [](Core& c) {
             // Removes the second item, which a cooldown in the base still names. The remaining
             // keys keep their order, so installedWorld holds. Installing a new world therefore
             // has to drop the cooldowns of items that are gone.
             editWorld(c,
                       [](InstalledWorld& w) { w.items.items.erase(w.items.items.begin() + 1); });
         },
         InvariantClause::itemCooldowns},
        {"cooldown of an unknown item", teamCore,
         [](Core& c) { edit(c.entities.itemCooldowns, [](auto& v) { v.push_back({10, 3}); }); },
         InvariantClause::itemCooldowns},
        {"two cooldowns of one item", teamCore,
         [](Core& c) { edit(c.entities.itemCooldowns, [](auto& v) { v.push_back({10, 2}); }); },
         InvariantClause::itemCooldowns},
        {"cooldown without a world", freshCore,
         [](Core& c) { c.entities.itemCooldowns = Shared<std::vector<ItemCooldown>>({{10, 2}}); },
         InvariantClause::itemCooldowns},

        // Rockets.
        {"rocket expiring at its launch", teamCore,
         [](Core& c) { edit(c.entities.projectiles, [](auto& v) { v[1].expiresAtMs = 900; }); },
         InvariantClause::projectiles},
        {"two rockets of one id", teamCore,
         [](Core& c) { edit(c.entities.projectiles, [](auto& v) { v[1].id = 0; }); },
         InvariantClause::projectiles},
        {"rocket id not issued", teamCore,
         [](Core& c) { c.entities.projectileIds = CounterState::next(1); },
         InvariantClause::projectiles},
        {"rocket at NaN", teamCore,
         [](Core& c) {
             // One bad velocity component is enough; the rocket's position is left as it was.
             edit(c.entities.projectiles, [](auto& v) { v[0].velocity.y = F32Bits{kNaN}; });
         },
         InvariantClause::projectiles},
        {"121 rockets", teamCore,
         [](Core& c) {
             std::vector<ProjectileEntity> v;
             // The ids 0 to 120 are distinct, and the counter at 121 covers them, so the number of
             // rockets is what breaks the clause.
             for (uint64_t id = 0; id < 121; ++id) v.push_back(rocket(id));
             c.entities.projectiles = Shared<std::vector<ProjectileEntity>>(v);
             c.entities.projectileIds = CounterState::next(121);
         },
         InvariantClause::projectiles},
        {"120 rockets", teamCore,
         [](Core& c) {
             std::vector<ProjectileEntity> v;
             // The ids run down from 119 to 0. Besides the allowed number, the row shows that
             // rockets need not be sorted by id.
             for (uint64_t id = 0; id < 120; ++id) v.push_back(rocket(119 - id));
             c.entities.projectiles = Shared<std::vector<ProjectileEntity>>(v);
             c.entities.projectileIds = CounterState::next(120);
         },
         std::nullopt},

        // NPCs.
        {"flag with an NPC's identity", ctfCore,
         [](Core& c) { c.entities.ctf->second.id = DynamicEntityId{119, 0}; },
         InvariantClause::npcs},
        {"33 NPCs", teamCore,
         [](Core& c) {
             // The team base has two NPCs, and 31 more make 33. The new ones take the indices 117
             // down to 87, each with its generation issued first, so that their number is at fault
             // and not their identities.
             std::vector<NpcEntity> v = *c.entities.npcs;
             for (uint64_t i = 0; i < 31; ++i) {
                 issueGeneration(c, 117 - i);
                 v.push_back(npc(117 - i, false));
             }
             c.entities.npcs = Shared<std::vector<NpcEntity>>(v);
         },
         InvariantClause::npcs},
        {"two NPCs of one identity", teamCore,
         [](Core& c) { edit(c.entities.npcs, [](auto& v) { v[1].id = v[0].id; }); },
         InvariantClause::npcs},
        {"NPC with a flag's identity", ctfCore,
         [](Core& c) { edit(c.entities.npcs, [](auto& v) { v[0].id = DynamicEntityId{6, 0}; }); },
         InvariantClause::npcs},
        {"NPC generation not issued", teamCore,
         [](Core& c) { edit(c.entities.npcs, [](auto& v) { v[0].id.generation = 1; }); },
         InvariantClause::npcs},
        {"NPC without a brain", teamCore,
         [](Core& c) { edit(c.entities.npcs, [](auto& v) { v[0].brain = BotBrain{}; }); },
         InvariantClause::npcs},

        // Training goal.
        {"survive for 0 ms", teamCore,
         [](Core& c) {
             c.trainingGoal->kind = TrainingGoalKind::surviveDuration;
             // The kind is changed as well because a duration belongs to the survive goal; the
             // eliminate goal of the base is refused when it has one.
             c.trainingGoal->durationMs = 0;
         },
         InvariantClause::trainingGoal},
        {"survive for 2^31 ms", teamCore,
         [](Core& c) {
             c.trainingGoal->kind = TrainingGoalKind::surviveDuration;
             // 2^31 is one more than a signed 32-bit number can hold. The next row uses 2147483647
             // and passes.
             c.trainingGoal->durationMs = uint64_t{1} << 31;
         },
         InvariantClause::trainingGoal},
        {"survive for 2^31 - 1 ms", teamCore,
         [](Core& c) {
             c.trainingGoal->kind = TrainingGoalKind::surviveDuration;
             c.trainingGoal->durationMs = (uint64_t{1} << 31) - 1;
         },
         std::nullopt},
        {"eliminate with a duration", teamCore, [](Core& c) { c.trainingGoal->durationMs = 5; },
         InvariantClause::trainingGoal},
        {"zones without a challenge", teamCore,
         [](Core& c) { c.trainingGoal->kind = TrainingGoalKind::orderedZones; },
         InvariantClause::trainingGoal},
        {"zones with a challenge", teamCore,
         [](Core& c) {
             c.trainingGoal->kind = TrainingGoalKind::orderedZones;
             // Ordered zones need a challenge to take the zones from, and a default one satisfies
             // the clause. The row above sets the kind alone and fails.
             c.challenge = ChallengeRun{};
         },
         std::nullopt},
        {"more NPC deaths to wait for than NPCs", teamCore,
         [](Core& c) {
             // The base has two NPCs, so a third death could not come and the goal would wait
             // forever. The status and the start time are set back to match a waiting goal, which
             // leaves the number as the fault.
             c.trainingGoal->startAfterNpcDeaths = 3;
             c.trainingGoal->status = TrainingGoalStatus::waiting;
             c.trainingGoal->startedAt.reset();
         },
         InvariantClause::trainingGoal},
        {"waiting for no NPC death", teamCore,
         [](Core& c) {
             // A goal that needs no death has nothing to wait for, so it may not be in the waiting
             // state.
             c.trainingGoal->startAfterNpcDeaths = 0;
             c.trainingGoal->status = TrainingGoalStatus::waiting;
             c.trainingGoal->startedAt.reset();
         },
         InvariantClause::trainingGoal},
        {"waiting for a second NPC death", teamCore,
         [](Core& c) {
             // 2 equals the number of NPCs in the base, so the upper bound is included.
             c.trainingGoal->startAfterNpcDeaths = 2;
             c.trainingGoal->status = TrainingGoalStatus::waiting;
             c.trainingGoal->startedAt.reset();
         },
         std::nullopt},
        {"running after its player died", teamCore,
         [](Core& c) {
             // A running goal needs its player alive, not merely present. The weapon recipient in
             // the same slot is still valid, since deliveries does not fail here.
             auto& life = activeAt(c, 1).actor.life;
             life = PlayerLife{DeadPlayer{std::get<AlivePlayer>(life.value), GameTime{3000}}};
         },
         InvariantClause::trainingGoal},
        {"running for a player who left", teamCore,
         [](Core& c) { c.trainingGoal->actor.occupantEpoch = OccupantEpoch{1}; },
         InvariantClause::trainingGoal},
        {"running from a start in the future", teamCore,
         [](Core& c) { c.trainingGoal->startedAt = GameTime{1001}; },
         InvariantClause::trainingGoal},
        {"finished in the future", teamCore,
         [](Core& c) {
             c.trainingGoal->status = TrainingGoalStatus::succeeded;
             // The game time of the base is 1000, so this lies one step ahead of it.
             c.trainingGoal->finishedAt = GameTime{1001};
         },
         InvariantClause::trainingGoal},
        {"finished before its start", teamCore,
         [](Core& c) {
             c.trainingGoal->status = TrainingGoalStatus::succeeded;
             // 399 is in the past but before the start stored in the base, so the finish is
             // bounded on both sides.
             c.trainingGoal->finishedAt = GameTime{399};
         },
         InvariantClause::trainingGoal},
        {"finished after its player left", teamCore,
         [](Core& c) {
             c.trainingGoal->status = TrainingGoalStatus::succeeded;
             // A finish at the current game time is allowed. The stale epoch on the next line is
             // accepted as well: once the goal has ended its player may leave, whereas a running
             // goal with the same epoch fails above.
             c.trainingGoal->finishedAt = GameTime{1000};
             c.trainingGoal->actor.occupantEpoch = OccupantEpoch{1};
         },
         std::nullopt},

        // Weapon decision journal.
        {"game time before a decision", teamCore, [](Core& c) { c.gameNow = GameTime{499}; },
         InvariantClause::deliveries},
        {"game time moved on", teamCore, [](Core& c) { c.gameNow = GameTime{1500}; }, std::nullopt},
        {"recipient's player became a bot", teamCore,
         [](Core& c) {
             activeAt(c, 1).actor.kind = ActorKind::bot();
             // A bot may not hold a forced view, so without this line slotCells would fail too.
             activeAt(c, 1).actor.forcedView = ForcedViewState{};
         },
         InvariantClause::deliveries},
        {"journal counter at 0", freshCore,
         [](Core& c) { c.deliveries.journalNumbers = CounterState::next(0); },
         InvariantClause::deliveries},
        {"journal counter exhausted", teamCore,
         [](Core& c) { c.deliveries.journalNumbers = CounterState::exhausted(); }, std::nullopt},
        {"recipient without a world", freshCore,
         [](Core& c) { edit(c.deliveries.recipients, [](auto& r) { r[1] = recipient(); }); },
         InvariantClause::deliveries},
        {"decision without a world", freshCore,
         [](Core& c) {
             // Number 1 now counts as issued, and the missing world is what the clause refuses.
             c.deliveries.journalNumbers = CounterState::next(2);
             c.deliveries.journal = Shared<std::vector<WeaponDecision>>({decision(1, 1)});
         },
         InvariantClause::deliveries},
        {"journal numbers 1, 3, 4", teamCore,
         [](Core& c) {
             // Gaps are allowed: 1, 3 and 4 rise strictly and lie below the counter at 5. The
             // second argument of decision is the request, which differs in all three.
             c.deliveries.journalNumbers = CounterState::next(5);
             c.deliveries.journal = Shared<std::vector<WeaponDecision>>(
                 {decision(1, 1), decision(3, 2), decision(4, 3)});
         },
         std::nullopt},
        {"journal numbers 1, 3, 3", teamCore,
         [](Core& c) {
             // Number 3 appears twice, for the requests 2 and 3, so the repeated journal number is
             // the fault and not a repeated request.
             c.deliveries.journalNumbers = CounterState::next(5);
             c.deliveries.journal = Shared<std::vector<WeaponDecision>>(
                 {decision(1, 1), decision(3, 2), decision(3, 3)});
         },
         InvariantClause::deliveries},
        {"journal numbers 1, 4, 3", teamCore,
         [](Core& c) {
             // The numbers are those of the accepted row; their order alone differs.
             c.deliveries.journalNumbers = CounterState::next(5);
             c.deliveries.journal = Shared<std::vector<WeaponDecision>>(
                 {decision(1, 1), decision(4, 2), decision(3, 3)});
         },
         InvariantClause::deliveries},
        {"one request decided twice", teamCore,
         [](Core& c) {
             // The journal numbers 1 and 3 are fine, but both entries answer request 1. A request
             // may be decided once.
             c.deliveries.journalNumbers = CounterState::next(5);
             c.deliveries.journal =
                 Shared<std::vector<WeaponDecision>>({decision(1, 1), decision(3, 1)});
         },
         InvariantClause::deliveries},
        {"decision in the future", teamCore,
         [](Core& c) { edit(c.deliveries.journal, [](auto& j) { j[0].decidedAtMs = 1001; }); },
         InvariantClause::deliveries},
        {"cached decision missing from the journal", teamCore,
         [](Core& c) {
             // The recipient in slot 1 still caches a decision. Code that shortens the journal
             // must drop the cached copies of what it removes.
             c.deliveries.journal =
                 Shared<std::vector<WeaponDecision>>(std::vector<WeaponDecision>{});
         },
         InvariantClause::deliveries},
        {"cached decision of another request", teamCore,
         [](Core& c) { edit(c.deliveries.journal, [](auto& j) { j[0].request.sequence = 2; }); },
         InvariantClause::deliveries},
        {"recipient in a free slot", teamCore,
         [](Core& c) {
             edit(c.deliveries.recipients, [](auto& r) {
                 r[4] = recipient();
                 // Makes the recipient match the slot it is stored in, and the next two lines
                 // clear its decisions. The empty slot is then what the clause refuses, not a
                 // mismatch of actor or cache.
                 r[4]->actor = ActorId{4, OccupantEpoch{0}};
                 r[4]->decisionCache.clear();
                 r[4]->lastDecision.reset();
             });
         },
         InvariantClause::deliveries},
        {"recipient in a bot's slot", teamCore,
         [](Core& c) {
             edit(c.deliveries.recipients, [](auto& r) {
                 r[2] = recipient();
                 // The recipient names the current occupant and holds no decision, so it is
                 // refused because that occupant is a bot.
                 r[2]->actor = kBotId;
                 r[2]->decisionCache.clear();
                 r[2]->lastDecision.reset();
             });
         },
         InvariantClause::deliveries},
        {"recipient of an earlier occupant", teamCore,
         [](Core& c) {
             // A recipient is tied to the occupant epoch, so it has to be replaced or removed when
             // the slot changes hands.
             edit(c.deliveries.recipients,
                  [](auto& r) { r[1]->actor.occupantEpoch = OccupantEpoch{1}; });
         },
         InvariantClause::deliveries},
        {"recipient with a bad window", teamCore,
         [](Core& c) { edit(c.deliveries.recipients, [](auto& r) { r[1]->decidedAbove = {2}; }); },
         InvariantClause::deliveries},
    };
}

// Runs each row through the different ways to check a state and expects one answer from all of
// them. A new clause or a new shortcut in the check since a base is covered as soon as a row
// exists for it.
TEST(InvariantTest, EachRowBreaksExactlyTheConjunctItNames) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        const Core base = row.base();
        // The change goes to a copy because the untouched base is needed again below. If an edit
        // reached through to the base, the check since the base would see no difference and miss
        // the failure.
        Core core = base;
        row.change(core);
        // Comparing the joined names catches a second broken clause, which the search for the
        // first one would hide.
        EXPECT_EQ(failingConjuncts(core),
                  row.breaks ? std::string(invariantClauseName(*row.breaks)) : "");
        EXPECT_EQ(firstFailingInvariantClause(kEpoch, core), row.breaks);
        const bool passes = !row.breaks.has_value();
        EXPECT_EQ(Core::wellFormed(kEpoch, core), passes);
        EXPECT_EQ(VersionedState::wellFormed(VersionedState{core, kEpoch, Revision{3}}), passes);
        // The check of a commit on the checked base, which re-examines only
        // what the row changed, gives the full check's answer.
        EXPECT_EQ(firstFailingInvariantClauseSince(kEpoch, core, base), row.breaks);
        // A commit starts from a state that has already passed the check, so the base goes through
        // tryChecked first. The assertion below keeps a failing base from being dereferenced.
        const std::optional<VersionedState> checked =
            VersionedState::tryChecked(base, kEpoch, Revision{3});
        ASSERT_TRUE(checked.has_value());
        // The commit takes the changed core under the next revision and must refuse exactly the
        // rows that name a clause.
        EXPECT_EQ(VersionedState::tryCommitted(*checked, core, Revision{4}).has_value(), passes);
    }
}

TEST(InvariantTest, SacrificeParticipantIsTheAliveOccupantWithAnObjectiveTeam) {
    Core core = sacrificeCore();
    const SlotIndex human = SlotIndex::at<1>();
    EXPECT_EQ(trySacrificeParticipantAt(core, human),
              (SacrificeParticipant{kHumanId, ObjectiveTeam::cyan}));
    EXPECT_EQ(trySacrificeParticipantAt(core, SlotIndex::at<0>()), std::nullopt);  // reserved
    EXPECT_EQ(trySacrificeParticipantAt(core, SlotIndex::at<5>()), std::nullopt);  // free

    Core spectator = core;
    // The player is still alive in the slot, but unassigned maps to no objective team, so there is
    // no participant.
    activeAt(spectator, 1).actor.team = RespawnTeam::unassigned;
    EXPECT_EQ(trySacrificeParticipantAt(spectator, human), std::nullopt);

    EXPECT_TRUE(sacrificeParticipantCurrent(core, {kHumanId, ObjectiveTeam::cyan}));
    // A participant is an actor together with a team: the right player with the wrong team is not
    // current.
    EXPECT_FALSE(sacrificeParticipantCurrent(core, {kHumanId, ObjectiveTeam::gold}));
    EXPECT_FALSE(
        sacrificeParticipantCurrent(core, {ActorId{1, OccupantEpoch{1}}, ObjectiveTeam::cyan}));
    EXPECT_FALSE(
        sacrificeParticipantCurrent(core, {ActorId{8, OccupantEpoch{2}}, ObjectiveTeam::cyan}));

    EXPECT_TRUE(trainingParticipantAlive(core, kHumanId));
    // A reservation has an actor identity but no living player behind it.
    EXPECT_FALSE(trainingParticipantAlive(core, kReservedId));
    EXPECT_FALSE(trainingParticipantAlive(core, ActorId{1, OccupantEpoch{3}}));
}

TEST(InvariantTest, RoundsThatNameNoParticipantReferenceNoOne) {
    // No player is present in this core, so a round that names a participant must fail, and one
    // that names none must pass.
    const Core core = freshCore();
    EXPECT_TRUE(sacrificeRoundReferencesCurrentActors(core, SacrificeRoundState{openingSoul()}));
    const SacrificeOpeningSoul carried{SacrificeParticipant{kHumanId, ObjectiveTeam::cyan}};
    EXPECT_FALSE(sacrificeRoundReferencesCurrentActors(core, SacrificeRoundState{carried}));
    // A secured soul records the owning team and a clock but no player. There is nothing to look
    // up, so it passes even in an empty machine.
    const SacrificeAssignedRound secured{SacrificeRoundPoints{SacrificeRoundPoints::Running{}},
                                         SacrificeAssignedSoul{SacrificeScoringClock{300}},
                                         SacrificeObelisk::first, ObjectiveTeam::gold};
    EXPECT_TRUE(sacrificeRoundReferencesCurrentActors(core, SacrificeRoundState{secured}));
}

TEST(InvariantTest, SmallPredicates) {
    // The 16-bit range is -32768 to 32767, so the first value is the lowest inside and 32768 the
    // first outside. Likewise 2147483647 is the highest 32-bit value, and -2147483649 is one below
    // the lowest.
    EXPECT_TRUE(signedInt16Representable(-32768));
    EXPECT_FALSE(signedInt16Representable(32768));
    EXPECT_TRUE(signedInt32Representable(2147483647));
    EXPECT_FALSE(signedInt32Representable(-2147483649LL));
    const std::vector<uint64_t> ascending{3, 4, 9};
    const std::vector<uint64_t> repeated{3, 3};
    EXPECT_TRUE(strictlyAscendingNats(ascending));
    EXPECT_FALSE(strictlyAscendingNats(repeated));
    // An empty list has no neighbours to compare and counts as ascending, while two equal
    // neighbours do not.
    EXPECT_TRUE(strictlyAscendingNats({}));
}

}  // namespace
}  // namespace InvariantTest
}  // namespace QzGameMachine
