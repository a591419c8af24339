/*
 * Adds NPCs to the entity table and sets how many deaths one waits for. Both commands check first,
 * then copy the shared list, change the copy and store it as a new shared value, which leaves the
 * committed state untouched. An NPC's place in the list is its ordinal: it fixes the entity index
 * at spawning and is the number the activation command takes, so the list must keep its order.
 */
#include "machine/step/NpcCommands.hpp"

#include <array>
#include <utility>
#include <vector>

#include "machine/actor/SpawnBodies.hpp"
#include "machine/base/Assert.hpp"
#include "machine/types/EntityTable.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine {

namespace {

// The NPCs take the wire entities after the world's items and triggers; the
// snapshot fails a whole tick when one lands past the last.
bool npcsFitWireEntities(const Core& core, uint64_t npcCount) {
    static const InstalledWorldItemCatalog noItems;
    // Without a map the count runs on an empty catalog, so the limit still holds for triggers and
    // NPCs.
    const InstalledWorld* world = Core::worldOf(core);
    return worldEntityAllocationFits(core.rules, world != nullptr ? world->items : noItems,
                                     core.runtimeTriggers->size() + npcCount);
}

}  // namespace

uint32_t npcEyeColor(BotProfile profile) {
    switch (profile) {
        case BotProfile::noviceV1:
            return 0x606060u;
        case BotProfile::expertV1:
            return 0xFFE040u;
        case BotProfile::legacyV1:
        case BotProfile::dummyV1:
        case BotProfile::modernV1:
            return 0xF0F0F0u;
    }
    QZ_UNREACHABLE();
}

std::expected<Commit, Error> applySpawnNpc(const VersionedState& state, BotProfile profile,
                                           NpcLoadout loadout, const SpawnSiteF32& site,
                                           uint64_t seed) {
    const Core& base = state.core;
    if (!SpawnSiteF32::stable(site)) {
        return std::unexpected(Error::invalidState{});
    }
    const uint64_t ordinal = base.entities.npcs->size();
    // ordinal is the number of NPCs already there, so the room is tested for one more. With 32
    // present the ordinal would be 32, which is refused.
    if (ordinal >= maxNpcs || !npcsFitWireEntities(base, ordinal + 1)) {
        return std::unexpected(Error::invalidState{});
    }
    if (profile == BotProfile::legacyV1) {
        return std::unexpected(Error::invalidState{});
    }
    // Indices are handed out from the top down: ordinal 0 takes 119, ordinal 1 takes 118, and the
    // last one allowed, 31, takes 88. The limit checked above keeps the subtraction from wrapping.
    const uint64_t index = maxDynamicEntitySlots - 1 - ordinal;
    // The value taken goes into the NPC's id and the advanced counter is stored back below.
    // Without that store the next entity at this index could receive the same id.
    const std::optional<CounterState::Taken> generation =
        CounterState::tryTake((*base.entities.entityGenerations)[index]);
    if (!generation) {
        return std::unexpected(Error::invalidState{});
    }
    std::expected<AlivePlayer, Error> body =
        Step::Internal::aliveAtSpawn(base.rules.mode, base.gameNow, PoseRevision{0},
                                     Step::Internal::spawnConstantsForMode(base.rules), site);
    if (!body) {
        return std::unexpected(body.error());
    }
    // The loadout works from the resources the mode gave the spawned body, so it can be applied
    // only once the body exists.
    body->resources = NpcLoadout::resources(loadout, body->resources);

    NpcEntity npc;
    npc.id = DynamicEntityId{index, generation->value};
    npc.spawnSite = site;
    npc.loadout = loadout;
    npc.brain = BotBrain::initialize(profile, seed);
    npc.life = PlayerLife{std::move(*body)};
    npc.bodyRgb = NpcLoadout::bodyColor(loadout);
    npc.eyeRgb = npcEyeColor(profile);

    Core core = base;
    std::array<CounterState, maxDynamicEntitySlots> generations = *core.entities.entityGenerations;
    generations[index] = generation->counter;
    core.entities.entityGenerations = Shared(std::move(generations));
    std::vector<NpcEntity> npcs = *core.entities.npcs;
    npcs.push_back(std::move(npc));
    core.entities.npcs = Shared(std::move(npcs));
    return finishCommit(state, std::move(core), {});
}

std::expected<Commit, Error> applyConfigureNpcActivation(const VersionedState& state,
                                                         uint8_t ordinal, uint8_t threshold) {
    // The NPC of ordinal 3 has three before it, so thresholds 0 to 3 pass, while 4 would make it
    // wait for its own death or a later NPC's.
    if (ordinal < threshold || ordinal >= state.core.entities.npcs->size()) {
        return std::unexpected(Error::invalidState{});
    }
    Core core = state.core;
    std::vector<NpcEntity> npcs = *core.entities.npcs;
    npcs[ordinal].activationThreshold = threshold;
    core.entities.npcs = Shared(std::move(npcs));
    return finishCommit(state, std::move(core), {});
}

}  // namespace QzGameMachine
