/*
 * Turns a Core into plain projection values and leaves the core as it was. snapshotWorldProjection
 * drives the rest: it copies counters and match figures, derives the challenge and training
 * figures, then takes items, flags and the sacrifice objective from their own builders. Item
 * numbering rests on candidateItems and projectedItemLimit, which transientSlotBase uses too, so
 * the numbers handed out and the numbers counted as taken agree. Cooldowns are merged only once
 * the item list is complete. Objective states are variants, translated one alternative at a time.
 */
#include "machine/types/Projection.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <span>

#include "machine/model/Respawn.hpp"

namespace QzGameMachine {

using QzGamelogicModel::Vec3F32;

namespace {

// The installed items a world-item projection starts from: none when the
// mode has no pickups or no world is installed.
std::span<const InstalledWorldItem> candidateItems(const Core& core) {
    const InstalledWorld* world = Core::worldOf(core);
    if (world == nullptr || !QzGamelogicModel::policy(core.rules.mode).worldItems) {
        return {};
    }
    // The span borrows the installed world's storage, so it must not be kept longer than that
    // world.
    return world->items.items;
}

// How many admitted items fit after the prefix and the runtime triggers.
uint64_t projectedItemLimit(const Core& core) {
    // NPCs are not part of this sum, so they never shorten the item list. With a capacity of 120,
    // a prefix of 2 and 10 triggers leave room for 108 items.
    const uint64_t taken = worldEntityPrefixSlots(core.rules.mode) + core.runtimeTriggers->size();
    // The comparison comes before the subtraction because the values are unsigned: one slot too
    // many would otherwise wrap to a huge limit.
    return taken >= maxDynamicEntitySlots ? 0 : maxDynamicEntitySlots - taken;
}

// A bit per key of the projected items. Only the words between the lowest
// and the highest key are cleared and read: a key outside them is not
// projected.
class ProjectedKeySet {
  public:
    // Needs low <= high. Both end words are included: low 70 and high 200 clear words 1 to 3 and
    // leave the other words unset.
    ProjectedKeySet(uint16_t low, uint16_t high) : low_(low), high_(high) {
        std::fill(words_.begin() + low / 64, words_.begin() + high / 64 + 1, 0);
    }
    // The key must lie within low_ and high_, which is not checked here; a word outside them was
    // never cleared. Key 130 sets bit 2 of word 2.
    void add(uint16_t key) { words_[key / 64] |= uint64_t{1} << (key % 64); }
    bool contains(uint16_t key) const {
        // The range test has to come first, since it keeps the read away from words that hold no
        // defined value.
        return key >= low_ && key <= high_ && ((words_[key / 64] >> (key % 64)) & 1) != 0;
    }

  private:
    uint16_t low_;
    uint16_t high_;
    std::array<uint64_t, 65536 / 64> words_;  // cleared between low_ and high_ only
};

// Sets each projected item's next availability from the first cooldown entry
// of its key. One pass over the cooldowns, each looked up among the few
// projected keys, keeps a snapshot linear in the cooldown list. The pass runs
// from the last entry to the first and every entry overwrites, so the first
// entry of a key is the one that stays.
void fillNextAvailable(std::vector<WorldItemProjection>& items,
                       const std::vector<ItemCooldown>& cooldowns) {
    // Beyond saving work, this guards the front() and back() calls below, which need at least one
    // item.
    if (items.empty() || cooldowns.empty()) {
        return;
    }
    // Generic parameters let the same order serve the projected items here and the Pending records
    // further down.
    const auto byKeyOrder = [](const auto& a, const auto& b) { return a.key < b.key; };
    // A well-formed catalog projects in rising key order: the items are
    // then searched as they are.
    if (std::is_sorted(items.begin(), items.end(), byKeyOrder)) {
        // In a sorted list the first and last items carry the lowest and highest key, which is
        // what the set needs as its bounds.
        ProjectedKeySet projectedKeys(items.front().key, items.back().key);
        for (const WorldItemProjection& item : items) {
            projectedKeys.add(item.key);
        }
        // For entries (5, 900), (7, 300), (5, 400) in list order, key 5 is first given 400 and
        // then 900, so 900 remains.
        for (auto entry = cooldowns.rbegin(); entry != cooldowns.rend(); ++entry) {
            if (!projectedKeys.contains(entry->item)) {
                continue;
            }
            // The set has confirmed that the key is present, so the search lands on the first item
            // of that key.
            auto it = std::lower_bound(
                items.begin(), items.end(), entry->item,
                [](const WorldItemProjection& p, uint16_t key) { return p.key < key; });
            // A catalog may repeat a key; every item of the key takes the entry.
            for (; it != items.end() && it->key == entry->item; ++it) {
                it->nextAvailableAt = entry->availableAtMs;
            }
        }
        return;
    }
    // Pairs a key with the item's index, so that sorting moves these records and not the items,
    // whose order must keep matching their wire numbers.
    struct Pending {
        uint16_t key;
        std::size_t item;
    };
    std::vector<Pending> byKey;
    byKey.reserve(items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
        byKey.push_back(Pending{items[i].key, i});
    }
    // The sort need not be stable: items with equal keys all receive the same time, so their order
    // among themselves does not matter.
    std::sort(byKey.begin(), byKey.end(), byKeyOrder);
    ProjectedKeySet projectedKeys(byKey.front().key, byKey.back().key);
    for (const Pending& pending : byKey) {
        projectedKeys.add(pending.key);
    }
    for (auto entry = cooldowns.rbegin(); entry != cooldowns.rend(); ++entry) {
        if (!projectedKeys.contains(entry->item)) {
            continue;
        }
        auto it = std::lower_bound(byKey.begin(), byKey.end(), entry->item,
                                   [](const Pending& p, uint16_t key) { return p.key < key; });
        for (; it != byKey.end() && it->key == entry->item; ++it) {
            // The stored index leads back to the item in its original place.
            items[it->item].nextAvailableAt = entry->availableAtMs;
        }
    }
}

SoulCarrierProjection carrierOf(const SacrificeParticipant& participant) {
    return SoulCarrierProjection{participant.actor};
}

// The visitor has an overload for each state. Waiting and available pass through unchanged, while
// a carried soul is reduced to its carrier and a dropped one to its motion.
SacrificeOpeningSoulProjection projectOpeningSoul(const SacrificeOpeningSoul& soul) {
    struct Visitor {
        SacrificeOpeningSoulProjection operator()(const SacrificeOpeningSoul::Waiting& w) const {
            return {w};
        }
        SacrificeOpeningSoulProjection operator()(const SacrificeOpeningSoul::Available& a) const {
            return {a};
        }
        SacrificeOpeningSoulProjection operator()(const SacrificeParticipant& p) const {
            return {carrierOf(p)};
        }
        SacrificeOpeningSoulProjection operator()(const SacrificeDroppedSoul& d) const {
            return {d.motion};
        }
    };
    return std::visit(Visitor{}, soul.value);
}

// Carried and dropped souls are reduced as in projectOpeningSoul; the scoring clock passes through
// whole.
SacrificeAssignedSoulProjection projectAssignedSoul(const SacrificeAssignedSoul& soul) {
    struct Visitor {
        SacrificeAssignedSoulProjection operator()(const SacrificeParticipant& p) const {
            return {carrierOf(p)};
        }
        SacrificeAssignedSoulProjection operator()(const SacrificeDroppedSoul& d) const {
            return {d.motion};
        }
        SacrificeAssignedSoulProjection operator()(const SacrificeScoringClock& c) const {
            return {c};
        }
        SacrificeAssignedSoulProjection operator()(const SacrificeExtraction& e) const {
            // An extraction keeps the secured clock next to its own elapsed time, and of the
            // participant only the identity.
            return {
                SacrificeExtractionProjection{e.participant.actor, e.elapsedMs, e.securedClock}};
        }
    };
    return std::visit(Visitor{}, soul.value);
}

// The end is the finish when there is one, else now; never below the start.
uint64_t challengeElapsedMs(const ChallengeRun& run, GameTime now) {
    const GameTime end = run.finishedAt ? *run.finishedAt : now;
    // A start later than the end gives 0, as the unsigned difference would wrap. A run started at
    // 5000 and finished at 8200 gives 3200, however far now has moved on.
    if (end.value < run.startedAt.value) {
        return 0;
    }
    return end.value - run.startedAt.value;
}

}  // namespace

std::vector<WorldItemProjection> worldItemProjection(const Core& core) {
    std::vector<WorldItemProjection> projected;
    const std::span<const InstalledWorldItem> items = candidateItems(core);
    if (items.empty()) {
        return projected;
    }
    // Player numbers come first, then the mode's prefix: with 8 players and a prefix of 2, the
    // first item gets 10.
    const uint64_t firstSlot = maxPlayerSlots + worldEntityPrefixSlots(core.rules.mode);
    const uint64_t limit = projectedItemLimit(core);
    projected.reserve(std::min<uint64_t>(items.size(), limit));  // one allocation
    for (const InstalledWorldItem& item : items) {
        // Tested before each item, so a limit of 0 yields an empty list and the items past the
        // limit are dropped from the end of the catalog.
        if (projected.size() >= limit) {
            break;
        }
        if (!worldItemKindAdmitted(core.rules, item.kind)) {
            continue;  // a refused item takes no wire number
        }
        // size() is read before the push and so equals the new item's index. From a first slot of
        // 10, the third admitted item gets 12 even when refused items stood between. The 0 is the
        // next availability, which stays unless a cooldown entry replaces it.
        projected.push_back(WorldItemProjection{
            LegacyWorldItemKind::tryPickupKind(item.kind), item.amount, item.position,
            item.respawnMs, firstSlot + projected.size(), 0, item.key, item.kind});
    }
    fillNextAvailable(projected, *core.entities.itemCooldowns);
    return projected;
}

CtfFlagProjection snapshotProjection(const Core& core, const CtfFlagEntity& flag) {
    CtfFlagProjection projection;
    const InstalledWorld* world = Core::worldOf(core);
    // Without a world or installed bases the base falls back to zero, and the rest of the flag is
    // still projected.
    projection.basePosition =
        (world != nullptr && world->ctfBases)
            ? InstalledCtfBaseCatalog::forTeam(*world->ctfBases, flag.team).position
            : zeroVec3F32;
    // These zeros are what a flag at its base shows: neither branch below runs for it, and only
    // basePosition places it.
    projection.position = zeroVec3F32;
    projection.previousPosition = zeroVec3F32;
    projection.velocity = zeroVec3F32;
    if (const auto* carried = std::get_if<CtfFlagState::Carried>(&flag.state.value)) {
        projection.carrier = carried->carrier;
        // The carrier's identity is set even when no living body is found for it; position and
        // velocity then stay zero.
        if (const std::optional<AlivePlayer> body = Core::tryActorBody(core, carried->carrier)) {
            projection.position = body->position;
            projection.previousPosition = body->previousPosition;
            projection.velocity = body->velocity;
        }
    } else if (const auto* dropped = std::get_if<CtfDroppedFlag>(&flag.state.value)) {
        projection.position = dropped->position;
        projection.previousPosition = dropped->previousPosition;
        projection.velocity = dropped->velocity;
        projection.returnAt = dropped->returnAt.value;
    }
    projection.state = CtfFlagState::tag(flag.state);
    projection.team = flag.team;
    return projection;
}

std::vector<CtfFlagProjection> ctfFlagProjection(const Core& core) {
    // The test is on the stored objective and not on the mode. When present, it yields exactly two
    // flags.
    if (!core.entities.ctf) {
        return {};
    }
    return {snapshotProjection(core, core.entities.ctf->first),
            snapshotProjection(core, core.entities.ctf->second)};
}

SacrificeRoundScores snapshotScores(const SacrificeRoundPoints& points) {
    if (const auto* running = std::get_if<SacrificeRoundPoints::Running>(&points.value)) {
        return SacrificeRoundScores{running->cyan, running->gold};
    }
    // Anything but a running score must be a decided one here; std::get throws on another
    // alternative.
    const auto& decided = std::get<SacrificeRoundPoints::Decided>(points.value);
    if (decided.winner == ObjectiveTeam::cyan) {
        return SacrificeRoundScores{sacrificeRoundTarget, decided.loserPoints};
    }
    // Only the loser's points are stored. If gold wins while cyan has 3, the result is 3 for cyan
    // and the round target for gold.
    return SacrificeRoundScores{decided.loserPoints, sacrificeRoundTarget};
}

SacrificeRoundProjection snapshotProjection(const SacrificeRoundState& round) {
    if (const auto* opening = std::get_if<SacrificeOpeningSoul>(&round.value)) {
        return {projectOpeningSoul(*opening)};
    }
    // Scores, assignment and owner exist only in an assigned round, so the opening case above
    // returns without them.
    const auto& assigned = std::get<SacrificeAssignedRound>(round.value);
    const SacrificeRoundScores scores = snapshotScores(assigned.points);
    return {SacrificeAssignedProjection{scores.cyan, scores.gold,
                                        projectAssignedSoul(assigned.soul), assigned.assignment,
                                        assigned.owner}};
}

std::optional<SacrificeProjection> sacrificeProjection(const Core& core) {
    const InstalledWorld* world = Core::worldOf(core);
    if (core.rules.mode != QzGamelogicModel::RespawnMode::sacrifice || world == nullptr ||
        !world->sacrificeLayout) {
        return std::nullopt;
    }
    const InstalledSacrificeLayout& layout = *world->sacrificeLayout;
    // Stays empty when the core holds no round; the layout positions and radii are projected all
    // the same.
    std::optional<SacrificeRoundProjection> round;
    if (core.sacrificeRound) {
        round = snapshotProjection(*core.sacrificeRound);
    }
    return SacrificeProjection{layout.soul, layout.firstObelisk, layout.secondObelisk,
                               round,       sacrificeSoulRadius, sacrificeObeliskRadius};
}

bool worldItemProjectionFits(const Core& core) {
    const InstalledWorld* world = Core::worldOf(core);
    // A static empty catalog gives the conditional below two operands of one type, so it can bind
    // a reference and copy no catalog.
    static const InstalledWorldItemCatalog noItems;
    return worldEntityAllocationFits(core.rules, world != nullptr ? world->items : noItems,
                                     core.runtimeTriggers->size());
}

uint64_t transientSlotBase(const Core& core) {
    // Counts what worldItemProjection would number, without building it.
    uint64_t items = 0;
    // The limit and the admission test must stay the same as in worldItemProjection, or transient
    // numbers would overlap item numbers or leave a gap.
    const uint64_t limit = projectedItemLimit(core);
    for (const InstalledWorldItem& item : candidateItems(core)) {
        if (items >= limit) {
            break;
        }
        if (worldItemKindAdmitted(core.rules, item.kind)) {
            ++items;
        }
    }
    // With 8 players, a prefix of 2, 5 items, 3 triggers and 4 NPCs, the first transient number is
    // 22.
    return maxPlayerSlots + worldEntityPrefixSlots(core.rules.mode) + items +
           core.runtimeTriggers->size() + core.entities.npcs->size();
}

std::optional<InstalledWorldItem> tryWorldItemPositionAtRef(const Core& core,
                                                            const WorldItemProjection& item) {
    const InstalledWorld* world = Core::worldOf(core);
    if (world == nullptr) {
        return std::nullopt;
    }
    // Searches the whole catalog without the admission test or the item limit, and returns a copy
    // of the entry.
    for (const InstalledWorldItem& candidate : world->items.items) {
        if (candidate.key == item.key) {
            return candidate;
        }
    }
    return std::nullopt;
}

SnapshotWorldProjection snapshotWorldProjection(const Core& core) {
    SnapshotWorldProjection projection;
    projection.teamScores = core.match.teamScores;
    projection.rocketShots = core.rocketShots;
    projection.rocketHits = core.rocketHits;
    projection.railShots = core.railShots;
    projection.railHits = core.railHits;
    projection.shaftShots = core.shaftShots;
    projection.shaftHits = core.shaftHits;
    // Without a challenge its fields keep their defaults of zero and false.
    if (core.challenge) {
        const ChallengeRun& run = *core.challenge;
        const std::vector<uint64_t>& progress = run.progress.progress;
        // Position and total both come from the first track alone; an empty list gives 0, as
        // front() must not be called on it.
        projection.challengePosition = progress.empty() ? 0 : progress.front();
        projection.challengeTotal = run.tracks->empty() ? 0 : run.tracks->front().size();
        projection.challengeElapsedMs = challengeElapsedMs(run, core.gameNow);
        projection.challengeCompleted = run.progress.completed;
    }
    // The status stays empty without a goal, which tells that case apart from a goal with zero
    // elapsed time.
    if (core.trainingGoal) {
        projection.trainingGoalStatus = core.trainingGoal->status;
        projection.trainingGoalElapsedMs =
            TrainingGoalState::elapsedMs(*core.trainingGoal, core.gameNow);
    }
    projection.items = worldItemProjection(core);
    projection.flags = ctfFlagProjection(core);
    projection.sacrifice = sacrificeProjection(core);
    projection.npcs = core.entities.npcs;
    projection.gameNow = core.gameNow.value;
    projection.matchStartedAt = core.match.startedAt.value;
    projection.phase = core.match.phase;
    return projection;
}

}  // namespace QzGameMachine
