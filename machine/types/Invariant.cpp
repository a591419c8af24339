#include "machine/types/Invariant.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <utility>
#include <vector>

namespace QzGameMachine {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;

namespace {

inline constexpr uint64_t maxProjectiles = 120;

// Sorts a bounded copy and looks for a neighbour pair; the bound keeps the
// copy on the stack.
template <typename T, size_t N>
bool pairwiseDifferent(std::array<T, N>& values, size_t count) {
    std::sort(values.begin(), values.begin() + count);
    return std::adjacent_find(values.begin(), values.begin() + count) == values.begin() + count;
}

bool generationIssued(const EntityTable& entities, const DynamicEntityId& id) {
    // An index past the table names no counter, so it was never issued.
    return id.index < maxDynamicEntitySlots &&
           counterAdmits((*entities.entityGenerations)[id.index], id.generation);
}

bool forcedViewIdWellFormed(MachineEpoch epoch, const InstalledWorld* world, ActorId id,
                            ViewRevision revision, const ForcedViewId& view) {
    return view.machineEpoch == epoch && world != nullptr && view.map == world->mapId &&
           view.actor == id && view.revision == revision;
}

}  // namespace

bool signedInt16Representable(int64_t x) { return x >= -32768 && x <= 32767; }

bool signedInt32Representable(int64_t x) { return x >= -2147483648LL && x <= 2147483647LL; }

bool strictlyAscendingNats(std::span<const uint64_t> values) {
    for (size_t i = 1; i < values.size(); ++i) {
        if (!(values[i - 1] < values[i])) {
            return false;
        }
    }
    return true;
}

bool counterAdmits(const CounterState& counter, uint64_t v) {
    return counter.isExhausted() || v < counter.value;
}

bool runtimeTriggersWellFormed(std::span<const RuntimeTrigger> triggers) {
    const size_t count = triggers.size();
    if (count > maxRuntimeTriggers) {
        return false;
    }
    // seenBy[j] is i + 1 once trigger i has named target j; allocated only
    // when some trigger has two targets or more.
    std::vector<uint32_t> seenBy;
    for (size_t i = 0; i < count; ++i) {
        const std::vector<uint16_t>& targets = triggers[i].targets;
        if (targets.size() > count) {
            return false;
        }
        if (targets.empty()) {
            continue;
        }
        if (triggers[i].kind != RuntimeTriggerKind::teleport) {
            return false;
        }
        if (targets.size() > 1 && seenBy.empty()) {
            seenBy.assign(count, 0);
        }
        const uint32_t mark = static_cast<uint32_t>(i) + 1;
        for (const uint16_t j : targets) {
            if (j == i || j >= count || triggers[j].kind != RuntimeTriggerKind::teleport) {
                return false;
            }
            if (targets.size() > 1) {
                if (seenBy[j] == mark) {
                    return false;
                }
                seenBy[j] = mark;
            }
        }
    }
    return true;
}

bool forcedViewStateWellFormed(MachineEpoch epoch, const InstalledWorld* world, ActorId id,
                               bool human, const ForcedViewState& state) {
    if (!human) {
        return !state.pending.has_value() && !state.clientLock.has_value();
    }
    if (state.pending.has_value() &&
        !forcedViewIdWellFormed(epoch, world, id, state.viewRevision, state.pending->id)) {
        return false;
    }
    if (state.clientLock.has_value() &&
        !forcedViewIdWellFormed(epoch, world, id, state.viewRevision,
                                state.clientLock->delivery.id)) {
        return false;
    }
    return true;
}

bool matchStateWellFormed(RespawnMode mode, const MatchState& match) {
    const TeamScores& scores = match.teamScores;
    if (!signedInt32Representable(scores.cyan) || !signedInt32Representable(scores.gold)) {
        return false;
    }
    switch (mode) {
        case RespawnMode::ffa:
        case RespawnMode::duel:
        case RespawnMode::midairRocket:
        case RespawnMode::dmm4:
            return scores.cyan == 0 && scores.gold == 0;
        case RespawnMode::tdm:
        case RespawnMode::ctf:
        case RespawnMode::clanArena:
        case RespawnMode::sacrifice:
            return true;
    }
    return false;
}

bool rocketSpeedWellFormed(const Rules& rules) {
    const F32Bits speed = rules.rocketSpeed;
    return F32Bits::stable(speed) && std::bit_cast<int32_t>(speed.bits) > 0;
}

bool ctfObjectiveWellFormed(const EntityTable& entities, const InstalledCtfBaseCatalog& bases,
                            const CtfObjectiveState& objective) {
    if (!InstalledCtfBaseCatalog::wellFormed(bases) ||
        !CtfObjectiveState::structurallyWellFormed(objective)) {
        return false;
    }
    for (const CtfFlagEntity* flag : {&objective.first, &objective.second}) {
        if (!generationIssued(entities, flag->id)) {
            return false;
        }
    }
    // The indices are below 120 by now, so the sums cannot overflow.
    for (const CtfFlagEntity* flag : {&objective.first, &objective.second}) {
        const uint64_t wireNumber = flag->id.index + 8;
        if (wireNumber == bases.first.entityNumber || wireNumber == bases.second.entityNumber) {
            return false;
        }
    }
    return true;
}

bool entityCtfWellFormed(const EntityTable& entities, RespawnMode mode,
                         const InstalledWorld* world) {
    if (mode != RespawnMode::ctf || world == nullptr) {
        return !entities.ctf.has_value();
    }
    return entities.ctf.has_value() && world->ctfBases.has_value() &&
           ctfObjectiveWellFormed(entities, *world->ctfBases, *entities.ctf);
}

bool projectilesWellFormed(const EntityTable& entities) {
    const std::vector<ProjectileEntity>& projectiles = *entities.projectiles;
    if (projectiles.size() > maxProjectiles) {
        return false;
    }
    std::array<uint64_t, maxProjectiles> ids{};
    for (size_t i = 0; i < projectiles.size(); ++i) {
        ids[i] = projectiles[i].id;
    }
    if (!pairwiseDifferent(ids, projectiles.size())) {
        return false;
    }
    for (const ProjectileEntity& p : projectiles) {
        if (!Vec3F32::stable(p.position) || !Vec3F32::stable(p.velocity) ||
            !(p.launchedAtMs < p.expiresAtMs) || !counterAdmits(entities.projectileIds, p.id)) {
            return false;
        }
    }
    return true;
}

bool npcsWellFormed(const EntityTable& entities) {
    const std::vector<NpcEntity>& npcs = *entities.npcs;
    if (npcs.size() > maxNpcs) {
        return false;
    }
    std::array<std::pair<uint64_t, uint64_t>, maxNpcs + 2> ids{};
    size_t count = 0;
    for (const NpcEntity& npc : npcs) {
        ids[count++] = {npc.id.index, npc.id.generation};
    }
    if (!pairwiseDifferent(ids, count)) {
        return false;
    }
    if (entities.ctf.has_value()) {
        ids[count++] = {entities.ctf->first.id.index, entities.ctf->first.id.generation};
        ids[count++] = {entities.ctf->second.id.index, entities.ctf->second.id.generation};
        if (!pairwiseDifferent(ids, count)) {
            return false;
        }
    }
    for (const NpcEntity& npc : npcs) {
        if (!NpcEntity::wellFormed(npc) || !generationIssued(entities, npc.id)) {
            return false;
        }
    }
    return true;
}

}  // namespace QzGameMachine
