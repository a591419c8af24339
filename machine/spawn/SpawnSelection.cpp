/*
 * Chooses a spawn site by random draws and works out which actors a touch mask names. selectSite
 * keeps the sites open to the mode and team, then draws one evenly when there is no death
 * position, or walks the list from the farthest site when there is one. The generator is passed by
 * value semantics: each draw returns the advanced one, and a caller that drops it would repeat the
 * same draws. The mask functions share resolveTouchMask and differ only in what they do with the
 * living among the touched actors.
 */
#include "machine/spawn/SpawnSelection.hpp"

#include <algorithm>
#include <utility>
#include <variant>

#include "machine/base/Assert.hpp"
#include "machine/types/SlotIndex.hpp"

namespace QzGameMachine::SpawnSelection {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

namespace {

struct DistanceEntry {
    F32Bits squared;
    uint64_t index = 0;
};

// (dx*dx + dy*dy) + dz*dz, p minus q, one rounding per operation.
F32Bits squaredDistance(const Vec3F32& p, const Vec3F32& q) {
    const F32Bits dx = F32Bits::sub(p.x, q.x);
    const F32Bits dy = F32Bits::sub(p.y, q.y);
    const F32Bits dz = F32Bits::sub(p.z, q.z);
    const F32Bits planar = F32Bits::add(F32Bits::mul(dx, dx), F32Bits::mul(dy, dy));
    return F32Bits::add(planar, F32Bits::mul(dz, dz));
}

// Farther first; the same pattern by index. Squares of stable coordinates
// are never NaN, so this is a strict order.
bool fartherFirst(const DistanceEntry& a, const DistanceEntry& b) {
    // The tie break by index makes the result independent of std::sort, which does not keep equal
    // elements in order. Squares 9, 25, 25 at indices 0, 1, 2 sort to 1, 2, 0.
    if (a.squared.bits != b.squared.bits) return F32Bits::lt(b.squared, a.squared);
    return a.index < b.index;
}

bool aliveOccupant(const Core& core, ActorId id) {
    const ActiveSlot* active = Core::occupantOf(core, id);
    return active != nullptr && std::holds_alternative<AlivePlayer>(active->actor.life.value);
}

}  // namespace

// The result holds positions in sites, not copies, in ascending order. The later steps keep using
// these original indices, so sites must stay the same throughout.
std::vector<uint64_t> eligibleIndices(std::span<const SpawnSiteF32> sites, RespawnMode mode,
                                      RespawnTeam team) {
    std::vector<uint64_t> eligible;
    for (uint64_t index = 0; index < sites.size(); ++index) {
        if (QzGamelogicModel::spawnEligible(mode, team, sites[index].team))
            eligible.push_back(index);
    }
    return eligible;
}

std::vector<uint64_t> orderedByDistance(std::span<const SpawnSiteF32> sites,
                                        std::span<const uint64_t> indices,
                                        const Vec3F32& deathPosition) {
    std::vector<DistanceEntry> entries;
    entries.reserve(indices.size());
    for (const uint64_t index : indices) {
        QZ_ASSERT(index < sites.size());
        entries.push_back(
            DistanceEntry{squaredDistance(deathPosition, sites[index].position), index});
    }
    std::sort(entries.begin(), entries.end(), fartherFirst);
    std::vector<uint64_t> ordered;
    ordered.reserve(entries.size());
    for (const DistanceEntry& entry : entries) ordered.push_back(entry.index);
    return ordered;
}

// The lowest bit of one output decides, so an odd output stops and an even one goes on.
StopDraw drawStop(const GameplayRng& rng) {
    const GameplayRng::Draw draw = GameplayRng::next(rng);
    return StopDraw{(draw.output & 1u) == 1u, draw.rng};
}

// A draw is spent even when n is 0, where the value is 0 and the division is avoided. An output of
// 10 with n of 4 gives 2.
UniformDraw drawUniform(const GameplayRng& rng, uint64_t n) {
    const GameplayRng::Draw draw = GameplayRng::next(rng);
    return UniformDraw{n == 0 ? 0 : draw.output % n, draw.rng};
}

// Each place but the last is taken on a stop bit; the last takes what remains without a draw. With
// n of 3 and even odds per bit, the chances are 1/2, 1/4 and 1/4, and at most two draws are used.
WalkDraw walkToCandidate(uint64_t n, const GameplayRng& rng) {
    QZ_ASSERT(n >= 2);
    GameplayRng current = rng;
    uint64_t position = 0;
    while (position + 1 < n) {
        const StopDraw draw = drawStop(current);
        current = draw.rng;
        if (draw.stop) return WalkDraw{position, current};
        ++position;
    }
    return WalkDraw{n - 1, current};
}

SiteChoice selectDeadSite(const RejectionTest& rejects, std::vector<uint64_t> candidates,
                          const GameplayRng& rng) {
    GameplayRng current = rng;
    // Each rejection removes one candidate, so the budget runs out together
    // with the list.
    uint64_t budget = candidates.size();
    while (budget != 0 && !candidates.empty()) {
        // The last candidate is returned without a draw and without asking rejects, so a list that
        // starts non-empty always yields a site. From {4, 1, 7}, rejecting 4 and then 1 gives 7
        // untested.
        if (candidates.size() == 1) return SiteChoice{candidates.front(), current};
        const WalkDraw walk = walkToCandidate(candidates.size(), current);
        current = walk.rng;
        const uint64_t site = candidates[walk.position];
        if (!rejects(site)) return SiteChoice{site, current};
        // Erasing in place keeps the others farthest first, so the next walk still favours distant
        // sites.
        candidates.erase(candidates.begin() + static_cast<std::ptrdiff_t>(walk.position));
        --budget;
    }
    return SiteChoice{std::nullopt, current};
}

SiteChoice selectSite(const GameplayRng& rng, std::span<const SpawnSiteF32> sites, RespawnMode mode,
                      RespawnTeam team, bool hasDeathPosition, const Vec3F32& deathPosition,
                      const RejectionTest& rejects) {
    const std::vector<uint64_t> eligible = eligibleIndices(sites, mode, team);
    if (eligible.empty()) return SiteChoice{std::nullopt, rng};
    // Without a death position there is nothing to measure from, and rejects is not consulted on
    // this path.
    if (!hasDeathPosition) {
        const UniformDraw draw = drawUniform(rng, eligible.size());
        return SiteChoice{eligible[draw.value], draw.rng};
    }
    return selectDeadSite(rejects, orderedByDistance(sites, eligible, deathPosition), rng);
}

// Bit i stands for slot i, and the actor's own bit is ignored. Mask 0b00100101 with the actor in
// slot 2 names slots 0 and 5. If any other set bit has no physically present occupant, the whole
// mask is void rather than partly resolved.
std::optional<std::vector<ActorId>> resolveTouchMask(uint8_t mask, ActorId actor,
                                                     const Core& core) {
    std::vector<ActorId> resolved;
    for (const SlotIndex slot : slotIndices) {
        if (((mask >> slot.value()) & 1u) == 0) continue;
        if (slot.value() == actor.slot) continue;
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        if (active == nullptr || !PlayerLife::physicallyPresent(active->actor.life))
            return std::nullopt;
        resolved.push_back(ActiveSlot::actorId(slot, *active));
    }
    return resolved;
}

// An empty result means the mask did not resolve, which differs from false, where no touched actor
// is alive.
std::optional<bool> maskTelefrags(const Core& core, ActorId actor, uint8_t mask) {
    const std::optional<std::vector<ActorId>> resolved = resolveTouchMask(mask, actor, core);
    if (!resolved) return std::nullopt;
    return std::ranges::any_of(*resolved, [&](ActorId id) { return aliveOccupant(core, id); });
}

// Drops resolved actors that are present but not alive. The list is therefore empty exactly when
// maskTelefrags gives false for the same input.
std::optional<std::vector<ActorId>> maskTelefragVictims(const Core& core, ActorId actor,
                                                        uint8_t mask) {
    std::optional<std::vector<ActorId>> resolved = resolveTouchMask(mask, actor, core);
    if (!resolved) return std::nullopt;
    std::erase_if(*resolved, [&](ActorId id) { return !aliveOccupant(core, id); });
    return resolved;
}

}  // namespace QzGameMachine::SpawnSelection
