/*
 * Checks the installation of a staged map into a new machine. The step goes through the catalogs,
 * then the slots and counters, and returns the first refusal it meets; an accepted world becomes
 * the installed world, the trigger table and, in ctf, the flags. The tests start from goodWorld
 * and change the part under test, so the expected error depends on the order of the checks as well
 * as on the fault. Further tests follow an installed world into a mode change and build a very
 * large set of links. A machine takes a map once, so installations start from a new one.
 */
#include "machine/step/MapInstall.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "machine/Machine.hpp"
#include "machine/step/ModeChange.hpp"
#include "tests/machine/types/CoreFixtures.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace MapInstallTest {
namespace {

using TestStates::editCore;

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

Vec3F32 at(int x, int y, int z) {
    return Vec3F32{F32Bits::fromInt(x), F32Bits::fromInt(y), F32Bits::fromInt(z)};
}

Rules rulesIn(RespawnMode mode) {
    Rules rules;
    rules.mode = mode;
    rules.playerRadius = 16;
    rules.armorAbsorb = F32Bits{0x3F000000u};
    rules.rocketSpeed = F32Bits{0x44610000u};
    return rules;
}

// Dereferences the result of init without a check, so the rules passed in must be ones that it
// accepts. Epoch 5 comes back in the map id and in the reserved cell further down.
VersionedState machineIn(RespawnMode mode) {
    return *Machine::init(MachineEpoch{5}, rulesIn(mode), MonotonicDurationNs{1000}, 3);
}

RuntimeTrigger trigger(RuntimeTriggerKind kind, int x) {
    RuntimeTrigger t;
    t.kind = kind;
    t.position = at(x, 0, 0);
    return t;
}

InstalledCtfBase base(ObjectiveTeam team, uint16_t number, int x) {
    return InstalledCtfBase{at(x, 0, 0), F32Bits{0x43480000u}, number, team};
}

// One soul and the two different obelisks make up a full layout. Repeating one obelisk in place of
// the other breaks it, as one of the rows does.
std::vector<StagedSacrificeMarker> sacrificeMarkers() {
    return {StagedSacrificeMarker{SacrificeMarkerKind{SacrificeMarkerKind::Soul{}}, at(1, 2, 3)},
            StagedSacrificeMarker{
                SacrificeMarkerKind{SacrificeMarkerKind::Obelisk{SacrificeObelisk::first}},
                at(100, 2, 3)},
            StagedSacrificeMarker{
                SacrificeMarkerKind{SacrificeMarkerKind::Obelisk{SacrificeObelisk::second}},
                at(-100, 2, 3)}};
}

// A world every mode accepts: team spawns, two bases, three markers, a few
// items and triggers.
StagedWorld goodWorld() {
    StagedWorld w;
    w.header = {11, 22};
    // Rows refer to these by index: 0 is cyan, 1 is gold and 2 belongs to no team.
    w.spawns = {SpawnSiteF32{at(0, 0, 0), 0, RespawnTeam::cyan},
                SpawnSiteF32{at(50, 0, 0), 16384, RespawnTeam::gold},
                SpawnSiteF32{at(0, 50, 0), 0, RespawnTeam::unassigned}};
    // The fourth value is the item's key, 1 and then 4. The keys have to rise, so swapping the two
    // items is refused.
    w.items = {InstalledWorldItem{at(1, 1, 1), 25, 1000, 1, 0},
               InstalledWorldItem{at(2, 2, 2), 50, 1000, 4, 1}};
    w.sacrificeMarkers = sacrificeMarkers();
    w.ctfBases = {base(ObjectiveTeam::cyan, 20, -500), base(ObjectiveTeam::gold, 21, 500)};
    // Indices 0 to 2 are teleporters and 3 is a push. The link rows need both kinds, since a link
    // to the push is refused.
    w.triggers = {trigger(RuntimeTriggerKind::teleport, 10),
                  trigger(RuntimeTriggerKind::teleport, 20),
                  trigger(RuntimeTriggerKind::teleport, 30), trigger(RuntimeTriggerKind::push, 40)};
    // A link is written as source and target. Trigger 0 names 2 before 1, so the installed targets
    // show whether link order is kept or sorted.
    w.triggerLinks = {{0, 2}, {0, 1}};
    return w;
}

// Works on a new copy for each call, so a change made for one row does not reach another.
StagedWorld edited(const std::function<void(StagedWorld&)>& change) {
    StagedWorld w = goodWorld();
    change(w);
    return w;
}

template <typename T>
std::vector<T> copies(const T& value, size_t count) {
    // The parentheses ask for count copies of the value. The new vector is complete before the
    // caller assigns it, so the value may come from the very vector that is about to be replaced.
    return std::vector<T>(count, value);
}

// Keys run from 0 to count - 1, which keeps them in rising order. The largest run used is 16385,
// so the cast to 16 bits loses nothing.
std::vector<InstalledWorldItem> itemRun(size_t count) {
    std::vector<InstalledWorldItem> items;
    for (size_t i = 0; i < count; ++i)
        items.push_back(InstalledWorldItem{at(1, 1, 1), 25, 1000, static_cast<uint16_t>(i), 0});
    return items;
}

struct Row {
    const char* what;
    RespawnMode mode;
    StagedWorld world;
    std::optional<Error> refusal;  // none: installs
};

TEST(InstallMap, ChecksInStepOrder) {
    // NaN is not equal even to itself, and -0.0 equals 0.0 although the bits differ. Both are
    // refused as staged coordinates.
    const F32Bits nan{0x7FC00000u};
    const F32Bits negativeZero{0x80000000u};
    // The sizes sit on the limits: 64 spawns pass and 65 do not; a fourth marker or a third base
    // is too many. For items and triggers 16384 passes the size check but is still refused by the
    // budget, unless the rules hide the items, as in clanArena.
    const std::vector<Row> rows{
        {"good ffa", RespawnMode::ffa, goodWorld(), std::nullopt},
        {"good ctf", RespawnMode::ctf, goodWorld(), std::nullopt},
        {"good sacrifice", RespawnMode::sacrifice, goodWorld(), std::nullopt},
        {"schema version before everything", RespawnMode::ffa, edited([](StagedWorld& w) {
             // Two faults at once: the missing spawns would give missingSpawn, so the version
             // error shows that the version is looked at first.
             w.schemaVersion = 2;
             w.spawns.clear();
         }),
         Error::unsupportedMapVersion{2}},
        {"item radius 32767", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.itemRadius = 32767; }), std::nullopt},
        {"item radius 32768", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.itemRadius = 32768; }), Error::invalidState{}},
        {"16385 items", RespawnMode::ffa, edited([](StagedWorld& w) { w.items = itemRun(16385); }),
         Error::stagingCatalogFull{}},
        {"16384 items pass their size check but not the budget", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.items = itemRun(16384); }), Error::stagingCatalogFull{}},
        {"16384 items the rules hide", RespawnMode::clanArena,
         edited([](StagedWorld& w) { w.items = itemRun(16384); }), std::nullopt},
        {"items out of key order", RespawnMode::ffa,
         edited([](StagedWorld& w) { std::swap(w.items[0], w.items[1]); }), Error::invalidState{}},
        {"65 spawns", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.spawns = copies(w.spawns[0], 65); }),
         Error::stagingCatalogFull{}},
        {"64 spawns", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.spawns = copies(w.spawns[2], 64); }), std::nullopt},
        {"unstable spawn", RespawnMode::ffa,
         edited([&](StagedWorld& w) { w.spawns[1].position.y = nan; }),
         Error::unstableStagedCoordinate{}},
        {"4 markers", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.sacrificeMarkers.push_back(w.sacrificeMarkers[0]); }),
         Error::stagingCatalogFull{}},
        {"a marker at -0.0", RespawnMode::ffa,
         edited([&](StagedWorld& w) { w.sacrificeMarkers[1].position.z = negativeZero; }),
         Error::unstableStagedCoordinate{}},
        {"3 bases", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.ctfBases.push_back(w.ctfBases[0]); }),
         Error::stagingCatalogFull{}},
        {"a base numbered 7", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.ctfBases[0].entityNumber = 7; }), Error::invalidState{}},
        {"16385 triggers", RespawnMode::ffa, edited([](StagedWorld& w) {
             w.triggers = copies(trigger(RuntimeTriggerKind::kill, 1), 16385);
             w.triggerLinks.clear();
         }),
         Error::stagingCatalogFull{}},
        {"16384 triggers pass their size check but not the budget", RespawnMode::ffa,
         edited([](StagedWorld& w) {
             // The links of goodWorld lead to teleporters, but here all triggers are kill
             // triggers. Links left in place could be refused first and hide the budget error.
             w.triggers = copies(trigger(RuntimeTriggerKind::kill, 1), 16384);
             w.triggerLinks.clear();
         }),
         Error::stagingCatalogFull{}},
        {"unstable trigger velocity", RespawnMode::ffa,
         edited([&](StagedWorld& w) { w.triggers[3].velocity.x = F32Bits{1u}; }),
         Error::unstableStagedCoordinate{}},
        {"self link", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.triggerLinks.push_back({2, 2}); }), Error::invalidState{}},
        {"repeated link", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.triggerLinks.push_back({0, 2}); }), Error::invalidState{}},
        {"link past the end", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.triggerLinks.push_back({1, 4}); }), Error::invalidState{}},
        {"link to a push", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.triggerLinks.push_back({1, 3}); }), Error::invalidState{}},
        {"no spawns", RespawnMode::ffa, edited([](StagedWorld& w) { w.spawns.clear(); }),
         Error::missingSpawn{}},
        {"ctf without gold spawns", RespawnMode::ctf,
         edited([](StagedWorld& w) { w.spawns.erase(w.spawns.begin() + 1, w.spawns.end()); }),
         Error::ctfSpawnsUnsupported{}},
        {"markers that form no layout", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.sacrificeMarkers[2] = w.sacrificeMarkers[1]; }),
         Error::invalidSacrificeLayout{}},
        {"sacrifice without markers", RespawnMode::sacrifice,
         edited([](StagedWorld& w) { w.sacrificeMarkers.clear(); }),
         Error::invalidSacrificeLayout{}},
        {"ffa without markers", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.sacrificeMarkers.clear(); }), std::nullopt},
        {"ffa with one base", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.ctfBases.pop_back(); }), std::nullopt},
        {"ctf with one base", RespawnMode::ctf,
         edited([](StagedWorld& w) { w.ctfBases.pop_back(); }), Error::invalidState{}},
        {"ctf with a base numbered like a flag", RespawnMode::ctf,
         edited([](StagedWorld& w) { w.ctfBases[1].entityNumber = 15; }), Error::invalidState{}},
        {"ffa with a base numbered like a flag", RespawnMode::ffa,
         edited([](StagedWorld& w) { w.ctfBases[1].entityNumber = 15; }), std::nullopt},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        // A new machine for each row, because a second installation would be refused with
        // mapAlreadyInstalled.
        const VersionedState state = machineIn(row.mode);
        const auto result = applyInstallMap(state, row.world);
        if (row.refusal) {
            ASSERT_FALSE(result.has_value());
            EXPECT_EQ(result.error(), *row.refusal) << repr(result.error());
        } else {
            ASSERT_TRUE(result.has_value()) << repr(result.error());
        }
    }
}

// The ffa world whose base has a flag's wire number is accepted, but a later
// switch to capture the flag is refused as the ctf installation would be,
// not left to the commit's invariant.
TEST(InstallMap, ModeChangeToCtfGuardsBasesLikeTheInstallation) {
    // 14 and 15 are the wire numbers of the flags, so a base may not have them in ctf. 21 is the
    // number that goodWorld gives this base, and it must go through.
    for (const uint16_t number : {uint16_t{14}, uint16_t{15}, uint16_t{21}}) {
        SCOPED_TRACE(number);
        StagedWorld world = goodWorld();
        world.ctfBases[1].entityNumber = number;
        const auto installed = applyInstallMap(machineIn(RespawnMode::ffa), world);
        ASSERT_TRUE(installed.has_value()) << repr(installed.error());
        const auto changed = applyChangeMode(installed->state, RespawnMode::ctf);
        if (number == 21) {
            ASSERT_TRUE(changed.has_value()) << repr(changed.error());
            // Changing to ctf places the flags from the stored bases, although the ffa
            // installation had made none.
            EXPECT_TRUE(changed->state.core.entities.ctf.has_value());
            continue;
        }
        ASSERT_FALSE(changed.has_value());
        // The error differs from the direct route: a ctf installation with a base numbered 15 is
        // refused with invalidState.
        EXPECT_EQ(changed.error(), Error{Error::ctfSpawnsUnsupported{}}) << repr(changed.error());
        // Other modes stay open on that world.
        EXPECT_TRUE(applyChangeMode(installed->state, RespawnMode::tdm).has_value());
    }
}

TEST(InstallMap, InstalledWorldAndCore) {
    VersionedState state = machineIn(RespawnMode::ctf);
    // A time other than zero, so that the reset of the game clock by the installation can be seen
    // below.
    editCore(state, [&](Core& changed) { changed.gameNow = GameTime{777}; });
    // The counter holds the next number to give out. The installed map takes 41, and 42 is left
    // for the one after it.
    editCore(state, [&](Core& changed) { changed.mapRevisions = CounterState::next(41); });
    StagedWorld staged = goodWorld();
    // A radius in the staged world replaces the one in the rules, and a negative value is accepted
    // as it is.
    staged.itemRadius = -3;
    const auto result = applyInstallMap(state, staged);
    ASSERT_TRUE(result.has_value()) << repr(result.error());
    const Core& core = result->state.core;

    EXPECT_EQ(result->state.revision.value, state.revision.value + 1);
    EXPECT_TRUE(result->effects.empty());
    EXPECT_EQ(core.gameNow, GameTime{0});
    EXPECT_EQ(core.mapRevisions, CounterState::next(42));
    EXPECT_EQ(core.rules.itemRadius, -3);
    ASSERT_NE(Core::worldOf(core), nullptr);
    const InstalledWorld& world = *Core::worldOf(core);
    EXPECT_EQ(world.mapId, (MapId{MachineEpoch{5}, MapRevision{41}}));
    EXPECT_EQ(world.geometryKey, (std::array<uint64_t, 2>{11, 22}));
    EXPECT_EQ(world.spawns.sites, staged.spawns);
    EXPECT_EQ(world.items.items, staged.items);
    ASSERT_TRUE(world.ctfBases.has_value());
    EXPECT_EQ(world.ctfBases->first, staged.ctfBases[0]);
    EXPECT_TRUE(world.sacrificeLayout.has_value());
    // The sacrifice layout is kept with the world in ctf too, but no round is started from it.
    EXPECT_FALSE(core.sacrificeRound.has_value());

    // Links in link order; the trigger keeps its place.
    ASSERT_EQ(core.runtimeTriggers->size(), 4u);
    // The links {0, 2} and {0, 1} become the targets 2 and 1, in the order in which they were
    // staged.
    EXPECT_EQ((*core.runtimeTriggers)[0].targets, (std::vector<uint16_t>{2, 1}));
    EXPECT_EQ((*core.runtimeTriggers)[0].position, staged.triggers[0].position);
    EXPECT_TRUE((*core.runtimeTriggers)[1].targets.empty());

    // Both flags installed.
    EXPECT_TRUE(core.entities.ctf.has_value());

    // Once per machine.
    const auto second = applyInstallMap(result->state, goodWorld());
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error(), Error{Error::mapAlreadyInstalled{}});
}

TEST(InstallMap, RulesKeepTheirItemRadiusWithoutOne) {
    const VersionedState state = machineIn(RespawnMode::ffa);
    const auto result = applyInstallMap(state, goodWorld());
    ASSERT_TRUE(result.has_value());
    // goodWorld stages no radius, so the rules must come out equal as a whole. Its bases do not
    // create flags in ffa either.
    EXPECT_EQ(result->state.core.rules, state.core.rules);
    EXPECT_FALSE(result->state.core.entities.ctf.has_value());
}

TEST(InstallMap, SlotsAndCountersAfterTheCatalogs) {
    using namespace CoreFixtures;
    VersionedState reserved = machineIn(RespawnMode::ffa);
    editCore(reserved, [&](Core& changed) {
        // A reservation is enough to make slot 3 count as not free, even though no player is in
        // it.
        changed = Core::setSlot(changed, slot(3), reservedCell(MachineEpoch{5}, 3, 0, 0, 9));
    });
    const auto noSpawns =
        applyInstallMap(reserved, edited([](StagedWorld& w) { w.spawns.clear(); }));
    ASSERT_FALSE(noSpawns.has_value());
    // This world has no spawns as well, which alone would give missingSpawn. The slot error wins,
    // so slots are checked before the presence of spawns but, as the next case shows, after the
    // links.
    EXPECT_EQ(noSpawns.error(), Error{Error::mapInstallRequiresFreeSlot{}});
    // A catalog fault still comes first.
    const auto badLink =
        applyInstallMap(reserved, edited([](StagedWorld& w) { w.triggerLinks.push_back({2, 2}); }));
    ASSERT_FALSE(badLink.has_value());
    EXPECT_EQ(badLink.error(), Error{Error::invalidState{}});

    VersionedState exhausted = machineIn(RespawnMode::ffa);
    // With the counter used up there is no revision for the new map, so even a good world is
    // refused.
    editCore(exhausted, [&](Core& changed) { changed.mapRevisions = CounterState::exhausted(); });
    const auto noRevision = applyInstallMap(exhausted, goodWorld());
    ASSERT_FALSE(noRevision.has_value());
    EXPECT_EQ(noRevision.error(), Error{Error::mapRevisionExhausted{}});
}

TEST(InstallMap, ManyLinksFromOneTeleporterStayLinear) {
    // 16384 teleporters, one linked to all others: applied before the budget refuses.
    std::vector<RuntimeTrigger> triggers(16384, trigger(RuntimeTriggerKind::teleport, 1));
    std::vector<StagedTriggerLink> links;
    // The targets run from 1 to 16383, which gives 16383 links from trigger 0. The 16-bit counter
    // stops well before it could wrap.
    for (uint16_t target = 1; target < 16384; ++target) links.push_back({0, target});
    const auto linked = tryApplyTriggerLinks(triggers, links);
    ASSERT_TRUE(linked.has_value());
    EXPECT_EQ((*linked)[0].targets.size(), 16383u);
    EXPECT_EQ((*linked)[0].targets.back(), 16383);
    // Repeats an early link after all the others, so finding it takes a check against the whole
    // set and not just against the link before.
    links.push_back({0, 5});
    EXPECT_FALSE(tryApplyTriggerLinks(triggers, links).has_value());
}

}  // namespace
}  // namespace MapInstallTest
}  // namespace QzGameMachine
