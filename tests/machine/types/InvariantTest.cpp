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
namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

using namespace TestStates;

constexpr uint32_t kNaN = 0x7FC00000u;

// The conjuncts, each evaluated on its own, so a row can show that it
// breaks exactly the one it names.
struct Conjunct {
    const char* name;
    std::function<bool(const Core&)> holds;
};

const std::vector<Conjunct>& conjuncts() {
    static const std::vector<Conjunct> all = {
        {"world", [](const Core& c) { return installedWorldWellFormed(kEpoch, c); }},
        {"triggers", [](const Core& c) { return runtimeTriggersWellFormed(*c.runtimeTriggers); }},
        {"slots",
         [](const Core& c) {
             for (const SlotIndex s : slotIndices) {
                 if (!slotCellWellFormed(kEpoch, Core::worldOf(c), c.reservationSerials, s,
                                         Core::slotAt(c, s))) {
                     return false;
                 }
             }
             return true;
         }},
        {"bots", botBrainsWellFormed},
        {"clients", slotClientsUnique},
        {"serials", reservationSerialsUnique},
        {"postMatch", postMatchActorWellFormed},
        {"carriers",
         [](const Core& c) {
             return !c.entities.ctf || ctfCarriersWellFormed(c, *c.entities.ctf);
         }},
        {"armor", [](const Core& c) { return Rules::armorAbsorbSupported(c.rules); }},
        {"rocketSpeed", [](const Core& c) { return rocketSpeedWellFormed(c.rules); }},
        {"match", [](const Core& c) { return matchStateWellFormed(c.rules.mode, c.match); }},
        {"rng", [](const Core& c) { return c.rng.schemaVersion == 1; }},
        {"rewind", [](const Core& c) { return RewindHistory::wellFormed(c.rewind); }},
        {"sacrifice", sacrificeWellFormed},
        {"ctf",
         [](const Core& c) {
             return entityCtfWellFormed(c.entities, c.rules.mode, Core::worldOf(c));
         }},
        {"cooldowns",
         [](const Core& c) {
             return EntityTable::itemCooldownsWellFormed(c.entities, Core::worldOf(c));
         }},
        {"projectiles", [](const Core& c) { return projectilesWellFormed(c.entities); }},
        {"npcs", [](const Core& c) { return npcsWellFormed(c.entities); }},
        {"training", trainingGoalWellFormed},
        {"deliveries",
         [](const Core& c) {
             return deliveryStateWellFormed(kEpoch, Core::worldOf(c), c.slots, c.gameNow,
                                            c.deliveries);
         }},
    };
    return all;
}

std::string failingConjuncts(const Core& core) {
    std::string names;
    for (const Conjunct& c : conjuncts()) {
        if (!c.holds(core)) {
            names += names.empty() ? "" : " ";
            names += c.name;
        }
    }
    return names;
}

TEST(InvariantTest, BaseStatesPassEveryConjunct) {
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
    Rules zeroSpeed = validRules(RespawnMode::ffa);
    zeroSpeed.rocketSpeed = F32Bits::zero;
    EXPECT_FALSE(Machine::init(kEpoch, zeroSpeed, MonotonicDurationNs{1000}, 9).has_value());
    Rules timedSacrifice = validRules(RespawnMode::sacrifice);
    timedSacrifice.timeLimit = 1;
    EXPECT_FALSE(Machine::init(kEpoch, timedSacrifice, MonotonicDurationNs{1000}, 9).has_value());
}

TEST(InvariantTest, VersionedStateChecksItsOwnEpochAndIgnoresTheRevision) {
    const Core core = teamCore();
    EXPECT_TRUE(VersionedState::wellFormed(VersionedState{core, kEpoch, Revision{UINT64_MAX}}));
    // The world, the reservation and the forced views were issued under epoch 7.
    EXPECT_FALSE(VersionedState::wellFormed(VersionedState{core, MachineEpoch{8}, Revision{0}}));
    EXPECT_TRUE(
        VersionedState::wellFormed(VersionedState{freshCore(), MachineEpoch{8}, Revision{0}}));
}

struct Row {
    const char* name;
    Core (*base)();
    std::function<void(Core&)> change;
    const char* breaks;  // the one conjunct that fails, or "" when the state passes
};

void addReservation(Core& core, uint64_t slot, uint64_t serial, uint64_t client) {
    core.slots[slot] = reservedCell(slot, serial, client);
}

std::vector<Row> rows() {
    return {
        // Installed world.
        {"map revision not issued", teamCore,
         [](Core& c) { c.mapRevisions = CounterState::next(0); }, "world"},
        {"map revision counter exhausted", teamCore,
         [](Core& c) { c.mapRevisions = CounterState::exhausted(); }, ""},
        {"map of another machine", worldOnlyCore,
         [](Core& c) {
             editWorld(c, [](InstalledWorld& w) { w.mapId.machineEpoch = MachineEpoch{8}; });
         },
         "world"},
        {"65 spawn sites", teamCore,
         [](Core& c) {
             editWorld(c, [](InstalledWorld& w) {
                 w.spawns.sites.resize(65, SpawnSiteF32{at(1, 2, 3), 0, RespawnTeam::unassigned});
             });
         },
         "world"},
        {"spawn site at NaN", teamCore,
         [](Core& c) {
             editWorld(c, [](InstalledWorld& w) { w.spawns.sites[1].position.y = F32Bits{kNaN}; });
         },
         "world"},
        {"ctf without a cyan spawn", ctfCore,
         [](Core& c) {
             editWorld(c, [](InstalledWorld& w) { w.spawns.sites[0].team = RespawnTeam::gold; });
         },
         "world"},
        {"ctf with a neutral spawn", ctfCore,
         [](Core& c) {
             editWorld(c, [](InstalledWorld& w) {
                 w.spawns.sites = {SpawnSiteF32{at(0, 0, 0), 0, RespawnTeam::unassigned}};
             });
         },
         ""},
        {"item keys out of order", teamCore,
         [](Core& c) {
             editWorld(c, [](InstalledWorld& w) {
                 std::swap(w.items.items[0].key, w.items.items[1].key);
             });
         },
         "world"},
        {"items and triggers overflow the wire numbers", worldOnlyCore,
         [](Core& c) {
             c.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(
                 std::vector<RuntimeTrigger>(118, RuntimeTrigger{}));
         },
         "world"},
        {"items and triggers fill the wire numbers", worldOnlyCore,
         [](Core& c) {
             c.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(
                 std::vector<RuntimeTrigger>(117, RuntimeTrigger{}));
         },
         ""},
        {"flag bases of one team", teamCore,
         [](Core& c) {
             editWorld(c, [](InstalledWorld& w) {
                 w.ctfBases = bases();
                 w.ctfBases->second.team = ObjectiveTeam::cyan;
             });
         },
         "world"},
        {"sacrifice layout at -0.0", teamCore,
         [](Core& c) {
             editWorld(c, [](InstalledWorld& w) {
                 w.sacrificeLayout =
                     InstalledSacrificeLayout{at(0, 0, 64), at(-500, 0, 0), at(500, 0, 0)};
                 w.sacrificeLayout->soul.x = F32Bits::negZero;
             });
         },
         "world"},

        // Runtime triggers.
        {"teleport targets itself", teamCore,
         [](Core& c) { edit(c.runtimeTriggers, [](auto& t) { t[0].targets = {0}; }); }, "triggers"},
        {"target past the end", teamCore,
         [](Core& c) { edit(c.runtimeTriggers, [](auto& t) { t[0].targets = {3}; }); }, "triggers"},
        {"target named twice", teamCore,
         [](Core& c) { edit(c.runtimeTriggers, [](auto& t) {
                           t[0].targets = {1, 1};
                       }); },
         "triggers"},
        {"target is a push trigger", teamCore,
         [](Core& c) { edit(c.runtimeTriggers, [](auto& t) { t[0].targets = {2}; }); }, "triggers"},
        {"push trigger with a target", teamCore,
         [](Core& c) { edit(c.runtimeTriggers, [](auto& t) { t[2].targets = {1}; }); }, "triggers"},
        {"more targets than triggers", teamCore,
         [](Core& c) { edit(c.runtimeTriggers, [](auto& t) {
                           t[0].targets = {1, 1, 1, 1};
                       }); },
         "triggers"},
        {"two teleports targeting each other", teamCore,
         [](Core& c) { edit(c.runtimeTriggers, [](auto& t) { t[1].targets = {0}; }); }, ""},
        {"two targets each", teamCore,
         [](Core& c) {
             edit(c.runtimeTriggers, [](auto& t) {
                 t[2].kind = RuntimeTriggerKind::teleport;
                 t[0].targets = {1, 2};
                 t[1].targets = {2, 0};
             });
         },
         ""},
        {"16385 triggers", freshCore,
         [](Core& c) {
             c.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(
                 std::vector<RuntimeTrigger>(16385, RuntimeTrigger{}));
         },
         "triggers"},
        {"16384 triggers", freshCore,
         [](Core& c) {
             c.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(
                 std::vector<RuntimeTrigger>(16384, RuntimeTrigger{}));
         },
         ""},

        // Slot cells.
        {"reservation without a world", freshCore,
         [](Core& c) {
             c.reservationSerials = CounterState::next(1);
             addReservation(c, 0, 0, 100);
         },
         "slots"},
        {"bot without a world", freshCore, [](Core& c) { c.slots[2] = botCell(); }, "slots"},
        {"reservation of another machine", teamCore,
         [](Core& c) {
             std::get<SlotReservation>(c.slots[0].phase.value).token.machineEpoch = MachineEpoch{6};
         },
         "slots"},
        {"reservation token for another slot", teamCore,
         [](Core& c) { std::get<SlotReservation>(c.slots[0].phase.value).token.actor.slot = 3; },
         "slots"},
        {"reservation serial at the counter", teamCore,
         [](Core& c) { c.reservationSerials = CounterState::next(0); }, "slots"},
        {"reservation serial just below the counter", teamCore,
         [](Core& c) {
             c.reservationSerials = CounterState::next(5);
             std::get<SlotReservation>(c.slots[0].phase.value).token.serial = ReservationSerial{4};
         },
         ""},
        {"any serial under an exhausted counter", teamCore,
         [](Core& c) {
             c.reservationSerials = CounterState::exhausted();
             std::get<SlotReservation>(c.slots[0].phase.value).token.serial =
                 ReservationSerial{UINT64_MAX};
         },
         ""},
        {"reservation occupant epoch not issued", teamCore,
         [](Core& c) { c.slots[0].occupantEpochs = CounterState::next(0); }, "slots"},
        {"occupant epoch not issued", teamCore,
         [](Core& c) { c.slots[1].occupantEpochs = CounterState::next(2); }, "slots"},
        {"pending forced view of an old revision", teamCore,
         [](Core& c) { activeAt(c, 1).actor.forcedView.pending->id.revision = ViewRevision{2}; },
         "slots"},
        {"client lock of another occupant", teamCore,
         [](Core& c) {
             activeAt(c, 1).actor.forcedView.clientLock->delivery.id.actor.occupantEpoch =
                 OccupantEpoch{1};
         },
         "slots"},
        {"forced view of another map", teamCore,
         [](Core& c) { activeAt(c, 1).actor.forcedView.pending->id.map.revision = MapRevision{1}; },
         "slots"},
        {"bot with a forced view", teamCore,
         [](Core& c) { activeAt(c, 2).actor.forcedView.pending = forcedViewFor(kBotId, 0); },
         "slots"},
        {"body at NaN", teamCore,
         [](Core& c) {
             auto& body = std::get<AlivePlayer>(activeAt(c, 2).actor.life.value);
             body.velocity.z = F32Bits{kNaN};
             body.movement.reset();
         },
         "slots"},
        {"exact movement that does not project", teamCore,
         [](Core& c) {
             std::get<AlivePlayer>(activeAt(c, 2).actor.life.value).movement->position.x = 1.0e-3;
         },
         "slots"},

        // Bot brains.
        {"legacy brain of another schema", teamCore,
         [](Core& c) { std::get<LegacyBotStateV1>(c.bots[2].value).rng.schemaVersion = 2; },
         "bots"},
        {"modern brain's aim of another schema", teamCore,
         [](Core& c) {
             c.bots[2] = BotBrain::initialize(BotProfile::modernV1, 5);
             std::get<ModernBotStateV1>(c.bots[2].value).aimRng.schemaVersion = 0;
         },
         "bots"},
        {"modern brain", teamCore,
         [](Core& c) { c.bots[2] = BotBrain::initialize(BotProfile::expertV1, 5); }, ""},
        {"human with a brain", teamCore, [](Core& c) { c.bots[1] = BotBrain{BotBrain::Dummy{}}; },
         "bots"},
        {"brain in a reserved slot", teamCore,
         [](Core& c) { c.bots[0] = BotBrain{BotBrain::Dummy{}}; }, "bots"},
        {"brain in a free slot", teamCore, [](Core& c) { c.bots[5] = BotBrain{BotBrain::Dummy{}}; },
         "bots"},
        {"bot brain without the ready flag", teamCore,
         [](Core& c) { activeAt(c, 2).actor.input.ready = false; }, "bots"},
        {"bot without a brain or the ready flag", teamCore,
         [](Core& c) {
             c.bots[2] = BotBrain{};
             activeAt(c, 2).actor.input.ready = false;
         },
         ""},

        // Uniqueness across slots.
        {"reservation with the human's client", teamCore,
         [](Core& c) { std::get<SlotReservation>(c.slots[0].phase.value).client = 101; },
         "clients"},
        {"two reservations of one client", teamCore,
         [](Core& c) {
             c.reservationSerials = CounterState::next(2);
             addReservation(c, 3, 1, 100);
         },
         "clients"},
        {"two reservations of one serial", teamCore, [](Core& c) { addReservation(c, 3, 0, 102); },
         "serials"},
        {"two reservations", teamCore,
         [](Core& c) {
             c.reservationSerials = CounterState::next(2);
             addReservation(c, 3, 1, 102);
         },
         ""},

        // Post-match actor.
        {"post-match actor with the resolution closed", teamCore,
         [](Core& c) { c.contactResolutionOpen = false; }, "postMatch"},
        {"post-match actor while active", teamCore,
         [](Core& c) { c.match.phase = MatchPhase::active; }, "postMatch"},
        {"post-match actor of another result slot", teamCore,
         [](Core& c) { c.match.result = SlotIndex::at<2>(); }, "postMatch"},
        {"post-match actor that left", teamCore,
         [](Core& c) { c.postMatchActor->actor.occupantEpoch = OccupantEpoch{1}; }, "postMatch"},

        // Flag carriers.
        {"carrier that left", ctfCore,
         [](Core& c) {
             std::get<CtfFlagState::Carried>(c.entities.ctf->second.state.value).carrier =
                 ActorId{2, OccupantEpoch{1}};
         },
         "carriers"},
        {"carrier spectating", ctfCore, [](Core& c) { activeAt(c, 2).actor.life = PlayerLife{}; },
         "carriers"},
        {"carrier dead", ctfCore,
         [](Core& c) {
             auto& life = activeAt(c, 2).actor.life;
             life = PlayerLife{DeadPlayer{std::get<AlivePlayer>(life.value), GameTime{3000}}};
         },
         ""},

        // Rule values.
        {"armor factor -0.5", teamCore, [](Core& c) { c.rules.armorAbsorb = F32Bits{0xBF000000u}; },
         "armor"},
        {"armor factor above 1.0", teamCore,
         [](Core& c) { c.rules.armorAbsorb = F32Bits{0x3F800001u}; }, "armor"},
        {"armor factor -0.0", teamCore, [](Core& c) { c.rules.armorAbsorb = F32Bits::negZero; },
         ""},
        {"armor factor 1.0", teamCore, [](Core& c) { c.rules.armorAbsorb = F32Bits::one; }, ""},
        {"rocket speed +0.0", teamCore, [](Core& c) { c.rules.rocketSpeed = F32Bits::zero; },
         "rocketSpeed"},
        {"rocket speed -0.0", teamCore, [](Core& c) { c.rules.rocketSpeed = F32Bits::negZero; },
         "rocketSpeed"},
        {"rocket speed -900", teamCore, [](Core& c) { c.rules.rocketSpeed = F32Bits{0xC4610000u}; },
         "rocketSpeed"},
        {"rocket speed subnormal", teamCore,
         [](Core& c) { c.rules.rocketSpeed = F32Bits{0x00000001u}; }, "rocketSpeed"},
        {"rocket speed infinite", teamCore,
         [](Core& c) { c.rules.rocketSpeed = F32Bits{0x7F800000u}; }, "rocketSpeed"},

        // Match state.
        {"free for all with a team score", teamCore,
         [](Core& c) { c.rules.mode = RespawnMode::ffa; }, "match"},
        {"free for all at 0:0", teamCore,
         [](Core& c) {
             c.rules.mode = RespawnMode::ffa;
             c.match.teamScores = TeamScores{};
         },
         ""},
        {"duel with a gold score", teamCore,
         [](Core& c) {
             c.rules.mode = RespawnMode::duel;
             c.match.teamScores = TeamScores{0, 1};
         },
         "match"},
        {"team score 2^31", teamCore,
         [](Core& c) { c.match.teamScores.cyan = int64_t{2147483648}; }, "match"},
        {"team score -2^31", teamCore,
         [](Core& c) { c.match.teamScores.gold = -int64_t{2147483648}; }, ""},

        {"generator of another schema", teamCore, [](Core& c) { c.rng.schemaVersion = 2; }, "rng"},

        // Rewind history.
        {"newest frame with gap 0", teamCore,
         [](Core& c) {
             RewindFrame frame = c.rewind.newest();
             frame.gapMs = 0;
             c.rewind = c.rewind.appended(frame);
         },
         "rewind"},
        {"older frame with gap 65", teamCore,
         [](Core& c) {
             RewindFrame bad = c.rewind.newest();
             bad.gapMs = 65;
             RewindFrame good = c.rewind.newest();
             c.rewind = RewindHistory{}.appended(bad).appended(good);
         },
         ""},
        {"newest pose at NaN", teamCore,
         [](Core& c) {
             RewindFrame frame = c.rewind.newest();
             frame.poses[1]->previousPosition.x = F32Bits{kNaN};
             c.rewind = c.rewind.appended(frame);
         },
         "rewind"},

        // Sacrifice.
        {"sacrifice with a time limit", sacrificeCore, [](Core& c) { c.rules.timeLimit = 600000; },
         "sacrifice"},
        {"sacrifice round outside sacrifice", teamCore,
         [](Core& c) { c.sacrificeRound = SacrificeRoundState{openingSoul()}; }, "sacrifice"},
        {"sacrifice world without a layout", sacrificeCore,
         [](Core& c) { editWorld(c, [](InstalledWorld& w) { w.sacrificeLayout.reset(); }); },
         "sacrifice"},
        {"sacrifice active without a round", sacrificeCore,
         [](Core& c) { c.sacrificeRound.reset(); }, "sacrifice"},
        {"sacrifice active with a match score of 2", sacrificeCore,
         [](Core& c) { c.match.teamScores.cyan = 2; }, "sacrifice"},
        {"sacrifice active with a decided round", sacrificeCore,
         [](Core& c) {
             auto& round = std::get<SacrificeAssignedRound>(c.sacrificeRound->value);
             round.points.value = SacrificeRoundPoints::Decided{40, ObjectiveTeam::cyan};
             round.soul.value = SacrificeScoringClock{};
         },
         "sacrifice"},
        {"soul carrier on the other team", sacrificeCore,
         [](Core& c) { activeAt(c, 2).actor.team = RespawnTeam::gold; }, "sacrifice"},
        {"soul carrier dead", sacrificeCore,
         [](Core& c) {
             auto& life = activeAt(c, 2).actor.life;
             life = PlayerLife{DeadPlayer{std::get<AlivePlayer>(life.value), GameTime{3000}}};
         },
         "sacrifice"},
        {"extraction by a player who left", sacrificeCore,
         [](Core& c) {
             auto& round = std::get<SacrificeAssignedRound>(c.sacrificeRound->value);
             round.owner = ObjectiveTeam::gold;
             round.soul.value = SacrificeExtraction{
                 SacrificeParticipant{ActorId{2, OccupantEpoch{5}}, ObjectiveTeam::cyan}, 100, {}};
         },
         "sacrifice"},
        {"sacrifice warmup with a score", sacrificeCore,
         [](Core& c) {
             c.match.phase = MatchPhase::warmup;
             c.sacrificeRound.reset();
         },
         "sacrifice"},
        {"sacrifice warmup", sacrificeCore,
         [](Core& c) {
             c.match.phase = MatchPhase::warmup;
             c.match.teamScores = TeamScores{};
             c.sacrificeRound.reset();
         },
         ""},
        {"sacrifice won", sacrificeCore,
         [](Core& c) {
             c.match.phase = MatchPhase::postMatch;
             c.match.teamScores = TeamScores{2, 1};
             c.match.endedAt = GameTime{1000};
             auto& round = std::get<SacrificeAssignedRound>(c.sacrificeRound->value);
             round.points.value = SacrificeRoundPoints::Decided{40, ObjectiveTeam::cyan};
             round.soul.value = SacrificeScoringClock{};
         },
         ""},
        {"sacrifice won by the other team than the round", sacrificeCore,
         [](Core& c) {
             c.match.phase = MatchPhase::postMatch;
             c.match.teamScores = TeamScores{0, 2};
             c.match.endedAt = GameTime{1000};
             auto& round = std::get<SacrificeAssignedRound>(c.sacrificeRound->value);
             round.points.value = SacrificeRoundPoints::Decided{40, ObjectiveTeam::cyan};
             round.soul.value = SacrificeScoringClock{};
         },
         "sacrifice"},

        // Capture-the-flag objective.
        {"ctf world without an objective", ctfCore, [](Core& c) { c.entities.ctf.reset(); }, "ctf"},
        {"objective outside ctf", teamCore,
         [](Core& c) {
             issueGeneration(c, 6);
             issueGeneration(c, 7);
             c.entities.ctf =
                 CtfObjectiveState{flag(6, ObjectiveTeam::cyan), flag(7, ObjectiveTeam::gold)};
         },
         "ctf"},
        {"ctf objective without a world", freshCore,
         [](Core& c) {
             c.rules.mode = RespawnMode::ctf;
             issueGeneration(c, 6);
             issueGeneration(c, 7);
             c.entities.ctf =
                 CtfObjectiveState{flag(6, ObjectiveTeam::cyan), flag(7, ObjectiveTeam::gold)};
         },
         "ctf"},
        {"ctf world without bases", ctfCore,
         [](Core& c) { editWorld(c, [](InstalledWorld& w) { w.ctfBases.reset(); }); }, "ctf"},
        {"flag on a base's wire number", ctfCore,
         [](Core& c) {
             issueGeneration(c, 0);
             c.entities.ctf->first.id.index = 0;  // 0 + 8 is the cyan base's number
         },
         "ctf"},
        {"flag generation not issued", ctfCore,
         [](Core& c) { c.entities.ctf->first.id.generation = 1; }, "ctf"},
        {"flag number past the table", ctfCore,
         [](Core& c) {
             c.entities.ctf->second.id.index = 500;
             std::get<CtfFlagState::Carried>(c.entities.ctf->second.state.value).carrier = kBotId;
         },
         "ctf"},
        {"flags of one team", ctfCore,
         [](Core& c) { c.entities.ctf->second.team = ObjectiveTeam::cyan; }, "ctf"},

        // Item cooldowns.
        {"cooldown of an unknown item", teamCore,
         [](Core& c) { edit(c.entities.itemCooldowns, [](auto& v) {
                           v.push_back({10, 3});
                       }); },
         "cooldowns"},
        {"two cooldowns of one item", teamCore,
         [](Core& c) { edit(c.entities.itemCooldowns, [](auto& v) {
                           v.push_back({10, 2});
                       }); },
         "cooldowns"},
        {"cooldown without a world", freshCore,
         [](Core& c) {
             c.entities.itemCooldowns = Shared<std::vector<ItemCooldown>>({{10, 2}});
         },
         "cooldowns"},

        // Rockets.
        {"rocket expiring at its launch", teamCore,
         [](Core& c) { edit(c.entities.projectiles, [](auto& v) { v[1].expiresAtMs = 900; }); },
         "projectiles"},
        {"two rockets of one id", teamCore,
         [](Core& c) { edit(c.entities.projectiles, [](auto& v) { v[1].id = 0; }); },
         "projectiles"},
        {"rocket id not issued", teamCore,
         [](Core& c) { c.entities.projectileIds = CounterState::next(1); }, "projectiles"},
        {"rocket at NaN", teamCore,
         [](Core& c) {
             edit(c.entities.projectiles, [](auto& v) { v[0].velocity.y = F32Bits{kNaN}; });
         },
         "projectiles"},
        {"121 rockets", teamCore,
         [](Core& c) {
             std::vector<ProjectileEntity> v;
             for (uint64_t id = 0; id < 121; ++id)
                 v.push_back(rocket(id));
             c.entities.projectiles = Shared<std::vector<ProjectileEntity>>(v);
             c.entities.projectileIds = CounterState::next(121);
         },
         "projectiles"},
        {"120 rockets", teamCore,
         [](Core& c) {
             std::vector<ProjectileEntity> v;
             for (uint64_t id = 0; id < 120; ++id)
                 v.push_back(rocket(119 - id));
             c.entities.projectiles = Shared<std::vector<ProjectileEntity>>(v);
             c.entities.projectileIds = CounterState::next(120);
         },
         ""},

        // NPCs.
        {"33 NPCs", teamCore,
         [](Core& c) {
             std::vector<NpcEntity> v = *c.entities.npcs;
             for (uint64_t i = 0; i < 31; ++i) {
                 issueGeneration(c, 117 - i);
                 v.push_back(npc(117 - i, false));
             }
             c.entities.npcs = Shared<std::vector<NpcEntity>>(v);
         },
         "npcs"},
        {"two NPCs of one identity", teamCore,
         [](Core& c) { edit(c.entities.npcs, [](auto& v) { v[1].id = v[0].id; }); }, "npcs"},
        {"NPC with a flag's identity", ctfCore,
         [](Core& c) { edit(c.entities.npcs, [](auto& v) {
                           v[0].id = DynamicEntityId{6, 0};
                       }); },
         "npcs"},
        {"NPC generation not issued", teamCore,
         [](Core& c) { edit(c.entities.npcs, [](auto& v) { v[0].id.generation = 1; }); }, "npcs"},
        {"NPC without a brain", teamCore,
         [](Core& c) { edit(c.entities.npcs, [](auto& v) { v[0].brain = BotBrain{}; }); }, "npcs"},

        // Training goal.
        {"survive for 0 ms", teamCore,
         [](Core& c) {
             c.trainingGoal->kind = TrainingGoalKind::surviveDuration;
             c.trainingGoal->durationMs = 0;
         },
         "training"},
        {"survive for 2^31 ms", teamCore,
         [](Core& c) {
             c.trainingGoal->kind = TrainingGoalKind::surviveDuration;
             c.trainingGoal->durationMs = uint64_t{1} << 31;
         },
         "training"},
        {"survive for 2^31 - 1 ms", teamCore,
         [](Core& c) {
             c.trainingGoal->kind = TrainingGoalKind::surviveDuration;
             c.trainingGoal->durationMs = (uint64_t{1} << 31) - 1;
         },
         ""},
        {"eliminate with a duration", teamCore, [](Core& c) { c.trainingGoal->durationMs = 5; },
         "training"},
        {"zones without a challenge", teamCore,
         [](Core& c) { c.trainingGoal->kind = TrainingGoalKind::orderedZones; }, "training"},
        {"zones with a challenge", teamCore,
         [](Core& c) {
             c.trainingGoal->kind = TrainingGoalKind::orderedZones;
             c.challenge = ChallengeRun{};
         },
         ""},
        {"more NPC deaths to wait for than NPCs", teamCore,
         [](Core& c) {
             c.trainingGoal->startAfterNpcDeaths = 3;
             c.trainingGoal->status = TrainingGoalStatus::waiting;
             c.trainingGoal->startedAt.reset();
         },
         "training"},
        {"waiting for no NPC death", teamCore,
         [](Core& c) {
             c.trainingGoal->startAfterNpcDeaths = 0;
             c.trainingGoal->status = TrainingGoalStatus::waiting;
             c.trainingGoal->startedAt.reset();
         },
         "training"},
        {"waiting for a second NPC death", teamCore,
         [](Core& c) {
             c.trainingGoal->startAfterNpcDeaths = 2;
             c.trainingGoal->status = TrainingGoalStatus::waiting;
             c.trainingGoal->startedAt.reset();
         },
         ""},
        {"running after its player died", teamCore,
         [](Core& c) {
             auto& life = activeAt(c, 1).actor.life;
             life = PlayerLife{DeadPlayer{std::get<AlivePlayer>(life.value), GameTime{3000}}};
         },
         "training"},
        {"running for a player who left", teamCore,
         [](Core& c) { c.trainingGoal->actor.occupantEpoch = OccupantEpoch{1}; }, "training"},
        {"running from a start in the future", teamCore,
         [](Core& c) { c.trainingGoal->startedAt = GameTime{1001}; }, "training"},
        {"finished in the future", teamCore,
         [](Core& c) {
             c.trainingGoal->status = TrainingGoalStatus::succeeded;
             c.trainingGoal->finishedAt = GameTime{1001};
         },
         "training"},
        {"finished before its start", teamCore,
         [](Core& c) {
             c.trainingGoal->status = TrainingGoalStatus::succeeded;
             c.trainingGoal->finishedAt = GameTime{399};
         },
         "training"},
        {"finished after its player left", teamCore,
         [](Core& c) {
             c.trainingGoal->status = TrainingGoalStatus::succeeded;
             c.trainingGoal->finishedAt = GameTime{1000};
             c.trainingGoal->actor.occupantEpoch = OccupantEpoch{1};
         },
         ""},

        // Weapon decision journal.
        {"journal counter at 0", freshCore,
         [](Core& c) { c.deliveries.journalNumbers = CounterState::next(0); }, "deliveries"},
        {"journal counter exhausted", teamCore,
         [](Core& c) { c.deliveries.journalNumbers = CounterState::exhausted(); }, ""},
        {"recipient without a world", freshCore,
         [](Core& c) { edit(c.deliveries.recipients, [](auto& r) { r[1] = recipient(); }); },
         "deliveries"},
        {"decision without a world", freshCore,
         [](Core& c) {
             c.deliveries.journalNumbers = CounterState::next(2);
             c.deliveries.journal = Shared<std::vector<WeaponDecision>>({decision(1, 1)});
         },
         "deliveries"},
        {"journal numbers 1, 3, 4", teamCore,
         [](Core& c) {
             c.deliveries.journalNumbers = CounterState::next(5);
             c.deliveries.journal = Shared<std::vector<WeaponDecision>>(
                 {decision(1, 1), decision(3, 2), decision(4, 3)});
         },
         ""},
        {"journal numbers 1, 3, 3", teamCore,
         [](Core& c) {
             c.deliveries.journalNumbers = CounterState::next(5);
             c.deliveries.journal = Shared<std::vector<WeaponDecision>>(
                 {decision(1, 1), decision(3, 2), decision(3, 3)});
         },
         "deliveries"},
        {"journal numbers 1, 4, 3", teamCore,
         [](Core& c) {
             c.deliveries.journalNumbers = CounterState::next(5);
             c.deliveries.journal = Shared<std::vector<WeaponDecision>>(
                 {decision(1, 1), decision(4, 2), decision(3, 3)});
         },
         "deliveries"},
        {"one request decided twice", teamCore,
         [](Core& c) {
             c.deliveries.journalNumbers = CounterState::next(5);
             c.deliveries.journal =
                 Shared<std::vector<WeaponDecision>>({decision(1, 1), decision(3, 1)});
         },
         "deliveries"},
        {"decision in the future", teamCore,
         [](Core& c) { edit(c.deliveries.journal, [](auto& j) { j[0].decidedAtMs = 1001; }); },
         "deliveries"},
        {"cached decision missing from the journal", teamCore,
         [](Core& c) {
             c.deliveries.journal =
                 Shared<std::vector<WeaponDecision>>(std::vector<WeaponDecision>{});
         },
         "deliveries"},
        {"cached decision of another request", teamCore,
         [](Core& c) { edit(c.deliveries.journal, [](auto& j) { j[0].request.sequence = 2; }); },
         "deliveries"},
        {"recipient in a free slot", teamCore,
         [](Core& c) {
             edit(c.deliveries.recipients, [](auto& r) {
                 r[4] = recipient();
                 r[4]->actor = ActorId{4, OccupantEpoch{0}};
                 r[4]->decisionCache.clear();
                 r[4]->lastDecision.reset();
             });
         },
         "deliveries"},
        {"recipient in a bot's slot", teamCore,
         [](Core& c) {
             edit(c.deliveries.recipients, [](auto& r) {
                 r[2] = recipient();
                 r[2]->actor = kBotId;
                 r[2]->decisionCache.clear();
                 r[2]->lastDecision.reset();
             });
         },
         "deliveries"},
        {"recipient of an earlier occupant", teamCore,
         [](Core& c) {
             edit(c.deliveries.recipients,
                  [](auto& r) { r[1]->actor.occupantEpoch = OccupantEpoch{1}; });
         },
         "deliveries"},
        {"recipient with a bad window", teamCore,
         [](Core& c) { edit(c.deliveries.recipients, [](auto& r) { r[1]->decidedAbove = {2}; }); },
         "deliveries"},
    };
}

TEST(InvariantTest, EachRowBreaksExactlyTheConjunctItNames) {
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        Core core = row.base();
        row.change(core);
        EXPECT_EQ(failingConjuncts(core), row.breaks);
        const bool passes = std::string(row.breaks).empty();
        EXPECT_EQ(Core::wellFormed(kEpoch, core), passes);
        EXPECT_EQ(VersionedState::wellFormed(VersionedState{core, kEpoch, Revision{3}}), passes);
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
    activeAt(spectator, 1).actor.team = RespawnTeam::unassigned;
    EXPECT_EQ(trySacrificeParticipantAt(spectator, human), std::nullopt);

    EXPECT_TRUE(sacrificeParticipantCurrent(core, {kHumanId, ObjectiveTeam::cyan}));
    EXPECT_FALSE(sacrificeParticipantCurrent(core, {kHumanId, ObjectiveTeam::gold}));
    EXPECT_FALSE(
        sacrificeParticipantCurrent(core, {ActorId{1, OccupantEpoch{1}}, ObjectiveTeam::cyan}));
    EXPECT_FALSE(
        sacrificeParticipantCurrent(core, {ActorId{8, OccupantEpoch{2}}, ObjectiveTeam::cyan}));

    EXPECT_TRUE(trainingParticipantAlive(core, kHumanId));
    EXPECT_FALSE(trainingParticipantAlive(core, kReservedId));
    EXPECT_FALSE(trainingParticipantAlive(core, ActorId{1, OccupantEpoch{3}}));
}

TEST(InvariantTest, RoundsThatNameNoParticipantReferenceNoOne) {
    const Core core = freshCore();
    EXPECT_TRUE(sacrificeRoundReferencesCurrentActors(core, SacrificeRoundState{openingSoul()}));
    const SacrificeOpeningSoul carried{SacrificeParticipant{kHumanId, ObjectiveTeam::cyan}};
    EXPECT_FALSE(sacrificeRoundReferencesCurrentActors(core, SacrificeRoundState{carried}));
    const SacrificeAssignedRound secured{SacrificeRoundPoints{SacrificeRoundPoints::Running{}},
                                         SacrificeAssignedSoul{SacrificeScoringClock{300}},
                                         SacrificeObelisk::first, ObjectiveTeam::gold};
    EXPECT_TRUE(sacrificeRoundReferencesCurrentActors(core, SacrificeRoundState{secured}));
}

TEST(InvariantTest, SmallPredicates) {
    EXPECT_TRUE(signedInt16Representable(-32768));
    EXPECT_FALSE(signedInt16Representable(32768));
    EXPECT_TRUE(signedInt32Representable(2147483647));
    EXPECT_FALSE(signedInt32Representable(-2147483649LL));
    const std::vector<uint64_t> ascending{3, 4, 9};
    const std::vector<uint64_t> repeated{3, 3};
    EXPECT_TRUE(strictlyAscendingNats(ascending));
    EXPECT_FALSE(strictlyAscendingNats(repeated));
    EXPECT_TRUE(strictlyAscendingNats({}));
}

}  // namespace
}  // namespace QzGameMachine
