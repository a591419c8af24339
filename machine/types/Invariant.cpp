/*
 * Decides whether a Core is well formed by testing a fixed list of clauses and reporting the first
 * that fails. The full check runs each clause through invariantClauseHolds, which dispatches to
 * the predicates defined above it or to ones declared elsewhere. The incremental check takes a
 * second core that already passed and skips work whose inputs are shared with it or equal to it.
 * Both walk invariantClauses in the same order. The predicates only read the core, so a caller can
 * test a candidate before adopting it.
 */
#include "machine/types/Invariant.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <utility>
#include <variant>
#include <vector>

#include "machine/base/Assert.hpp"
#include "machine/types/ObjectiveChecks.hpp"
#include "machine/types/StableBits.hpp"

namespace QzGameMachine {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Vec3;

namespace {

// Sizes the stack array in projectilesWellFormed, so the list length must be tested against it
// before the copy.
inline constexpr uint64_t maxProjectiles = 120;

// Sorts a bounded copy and looks for a neighbour pair; the bound keeps the
// copy on the stack.
template <typename T, size_t N>
bool pairwiseDifferent(std::array<T, N>& values, size_t count) {
    // Requires count <= N. The caller's array is reordered, which is harmless where it holds a
    // scratch copy, and entries past count are neither read nor moved.
    std::sort(values.begin(), values.begin() + count);
    // Sorting brings equal values together, so one pass over neighbours finds a duplicate: 4, 9, 4
    // becomes 4, 4, 9 and fails. With a count of zero or one there is no pair and the result is
    // true.
    return std::adjacent_find(values.begin(), values.begin() + count) == values.begin() + count;
}

bool generationIssued(const EntityTable& entities, const DynamicEntityId& id) {
    // An index past the table names no counter, so it was never issued.
    return id.index < maxDynamicEntitySlots &&
           counterAdmits((*entities.entityGenerations)[id.index], id.generation);
}

bool forcedViewIdWellFormed(MachineEpoch epoch, const InstalledWorld* world, ActorId id,
                            ViewRevision revision, const ForcedViewId& view) {
    // The null test has to come before the map comparison, which reads through world. Without a
    // world no forced view can be well formed, since there is no map for it to name.
    return view.machineEpoch == epoch && world != nullptr && view.map == world->mapId &&
           view.actor == id && view.revision == revision;
}

}  // namespace

bool signedInt16Representable(int64_t x) {
    return x >= -32768 && x <= 32767;
}

bool signedInt32Representable(int64_t x) {
    return x >= -2147483648LL && x <= 2147483647LL;
}

// Equal neighbours fail as well as descending ones, so success also means that the values are
// distinct. An empty or single-element span passes because the loop starts at index 1.
bool strictlyAscendingNats(std::span<const uint64_t> values) {
    for (size_t i = 1; i < values.size(); ++i) {
        if (!(values[i - 1] < values[i])) {
            return false;
        }
    }
    return true;
}

// Tells whether v can already have been handed out. A counter at next(5) admits 0 to 4, and one at
// next(0) admits nothing. An exhausted counter admits every value, including 2^64 - 1, which is
// why the tag is tested before the stored value, unused in that state.
bool counterAdmits(const CounterState& counter, uint64_t v) {
    return counter.isExhausted() || v < counter.value;
}

// Accepts triggers without targets whatever their kind. One with targets must be a teleport, and
// its targets must be other teleports in the same list, each named at most once.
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
        // Targets are distinct indices below count, so a longer list must hold a repeat or a bad
        // index. Testing the size first bounds the inner loop by the number of triggers.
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
            // One table serves all triggers and is never cleared between them, because a mark left
            // by an earlier trigger differs from the current one.
            seenBy.assign(count, 0);
        }
        // The added 1 keeps 0 free to mean that no trigger has named the target yet. Trigger 0
        // writes 1 and trigger 3 writes 4, so if trigger 3 finds a 1 it is not a repeat, but a 4
        // is.
        const uint32_t mark = static_cast<uint32_t>(i) + 1;
        for (const uint16_t j : targets) {
            // The range test must stand before triggers[j], since j comes from the data and may
            // lie past the end.
            if (j == i || j >= count || triggers[j].kind != RuntimeTriggerKind::teleport) {
                return false;
            }
            // A single target cannot repeat, and seenBy may still be empty in that case, so this
            // guard also protects the indexing below it.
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
    // An occupant that is not human may hold neither a pending view nor a client lock. For a human
    // both are optional, but each one present must name this epoch, map, actor and the current
    // view revision. Raising viewRevision therefore requires replacing or dropping both.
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
    // The scores are held in a wider type than the range they must fit, so this bound applies in
    // every mode, before the mode is looked at.
    if (!signedInt32Representable(scores.cyan) || !signedInt32Representable(scores.gold)) {
        return false;
    }
    switch (mode) {
        case RespawnMode::ffa:
        case RespawnMode::duel:
        case RespawnMode::midairRocket:
        case RespawnMode::dmm4:
            // These modes keep no team scores, so both must be exactly zero; a leftover score from
            // a team mode would fail here.
            return scores.cyan == 0 && scores.gold == 0;
        case RespawnMode::tdm:
        case RespawnMode::ctf:
        case RespawnMode::clanArena:
        case RespawnMode::sacrifice:
            return true;
    }
    // Reached only when mode holds a value outside the listed enumerators, which is refused. A
    // newly added mode needs its own case above, or each match in it fails.
    return false;
}

bool rocketSpeedWellFormed(const Rules& rules) {
    const F32Bits speed = rules.rocketSpeed;
    // Read as a signed integer, the bits of a float are positive exactly when the sign bit is
    // clear and the value is not +0. Thus 1.0, with bits 0x3F800000, passes, while +0, -0 and
    // negative speeds fail.
    return F32Bits::stable(speed) && std::bit_cast<int32_t>(speed.bits) > 0;
}

bool ctfObjectiveWellFormed(const EntityTable& entities, const InstalledCtfBaseCatalog& bases,
                            const CtfObjectiveState& objective) {
    // Checks run from structure to cross references: the bases and the objective by themselves,
    // then each flag's generation against its counter, then the flags' entity numbers against the
    // bases.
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
        const uint64_t wireNumber = wireEntityNumber(flag->id);
        // A flag may not share its entity number with either base. All four pairings are tested
        // because either flag could collide with either base.
        if (wireNumber == bases.first.entityNumber || wireNumber == bases.second.entityNumber) {
            return false;
        }
    }
    return true;
}

bool entityCtfWellFormed(const EntityTable& entities, RespawnMode mode,
                         const InstalledWorld* world) {
    // An objective may exist only in capture the flag with a world installed. In that case it is
    // mandatory, and so are the world's bases; the order of the tests below keeps both
    // dereferences valid.
    if (mode != RespawnMode::ctf || world == nullptr) {
        return !entities.ctf.has_value();
    }
    return entities.ctf.has_value() && world->ctfBases.has_value() &&
           ctfObjectiveWellFormed(entities, *world->ctfBases, *entities.ctf);
}

bool projectilesWellFormed(const EntityTable& entities) {
    const std::vector<ProjectileEntity>& projectiles = *entities.projectiles;
    // This must come before the copy, which would otherwise write past the fixed array.
    if (projectiles.size() > maxProjectiles) {
        return false;
    }
    std::array<uint64_t, maxProjectiles> ids{};
    for (size_t i = 0; i < projectiles.size(); ++i) {
        ids[i] = projectiles[i].id;
    }
    // Uniqueness is tested on the copied ids, so sorting them leaves the order of the projectile
    // list alone.
    if (!pairwiseDifferent(ids, projectiles.size())) {
        return false;
    }
    for (const ProjectileEntity& p : projectiles) {
        // The launch must be strictly before the expiry, so a projectile with equal times fails.
        // The id must lie below the next one the counter will give, or a later projectile could
        // receive the same id.
        if (!stableVec3F32(p.position) || !stableVec3F32(p.velocity) ||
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
    // The two extra places are for the flags, which draw on the same generation counters as the
    // NPCs and so must not share an id with one.
    std::array<std::pair<uint64_t, uint64_t>, maxNpcs + 2> ids{};
    size_t count = 0;
    for (const NpcEntity& npc : npcs) {
        ids[count++] = {npc.id.index, npc.id.generation};
    }
    // Pairs are compared whole: index 3 with generations 1 and 2 makes two different ids, while
    // the same index and generation twice fails.
    if (!pairwiseDifferent(ids, count)) {
        return false;
    }
    if (entities.ctf.has_value()) {
        // The first pass has sorted the NPC ids in place, but count is unchanged, so the flag ids
        // still go directly after them. The second pass then covers NPC against flag and flag
        // against flag.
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

// ---- Checks that read the whole core ----

namespace {

// Each generator a brain carries must have schema version 1: one for a legacy brain, two for a
// modern one. A brain holding neither kind passes, since it has no generator tested here.
bool botGeneratorsWellFormed(const BotBrain& brain) {
    if (const auto* legacy = std::get_if<LegacyBotStateV1>(&brain.value)) {
        return legacy->rng.schemaVersion == 1;
    }
    if (const auto* modern = std::get_if<ModernBotStateV1>(&brain.value)) {
        return modern->motor.rng.schemaVersion == 1 && modern->aimRng.schemaVersion == 1;
    }
    return true;
}

bool isNoBrain(const BotBrain& brain) {
    return std::holds_alternative<BotBrain::None>(brain.value);
}

// Present values of one slot-phase projection are pairwise different.
template <typename Project>
bool slotValuesUnique(const Core& core, Project&& project) {
    std::array<uint64_t, maxPlayerSlots> values{};
    size_t count = 0;
    for (const SlotIndex slot : slotIndices) {
        // Slots without a value are left out instead of being entered as 0; otherwise two empty
        // slots would count as duplicates, or one would clash with a real 0.
        if (const std::optional<uint64_t> v = project(Core::slotAt(core, slot).phase)) {
            values[count++] = *v;
        }
    }
    return pairwiseDifferent(values, count);
}

// The defaulted ordering compares slot, then epoch, then sequence. Sorting needs that order, and
// two requests are the same only when all three agree, so an occupant's sequence 1 does not clash
// with that of a later occupant.
struct RequestKey {
    uint64_t slot = 0;
    uint64_t occupantEpoch = 0;
    uint64_t sequence = 0;
    friend constexpr auto operator<=>(const RequestKey&, const RequestKey&) = default;
};

bool journalRequestsUnique(const std::vector<WeaponDecision>& journal) {
    std::vector<RequestKey> keys;
    keys.reserve(journal.size());
    for (const WeaponDecision& d : journal) {
        keys.push_back(
            {d.request.actor.slot, d.request.actor.occupantEpoch.value, d.request.sequence});
    }
    // Sorts the separate keys, not the journal, whose order by number must stay as it is.
    std::sort(keys.begin(), keys.end());
    return std::adjacent_find(keys.begin(), keys.end()) == keys.end();
}

// The journal is strictly ascending by number when this runs, so a binary
// search finds the one decision a number can name.
bool journalHolds(const std::vector<WeaponDecision>& journal, const WeaponRecipientState& r,
                  const WeaponCachedDecision& c) {
    const auto it = std::lower_bound(
        journal.begin(), journal.end(), c.key.number,
        [](const WeaponDecision& d, uint64_t number) { return d.key.number < number; });
    // Finding the number is not enough: the complete key, the actor and the sequence must agree
    // too, so a cached decision cannot point at an entry that belongs to another recipient or
    // request.
    return it != journal.end() && it->key == c.key && it->request.actor == r.actor &&
           it->request.sequence == c.sequence;
}

bool journalWellFormed(MachineEpoch epoch, const InstalledWorld& world, GameTime now,
                       const DeliveryState& deliveries) {
    const std::vector<WeaponDecision>& journal = *deliveries.journal;
    const CounterState& counter = deliveries.journalNumbers;
    // The size bound comes first so that the copying and sorting of request keys further down
    // works on a limited number of entries.
    if (journal.size() > maxWeaponJournalEntries) {
        return false;
    }
    for (size_t i = 1; i < journal.size(); ++i) {
        // Strict ascent makes the numbers unique and is what the binary search in journalHolds
        // relies on, so this loop must stay ahead of the recipient checks. Numbers 4, 5, 9 pass,
        // since gaps are allowed, while 4, 4 fails.
        if (!(journal[i - 1].key.number < journal[i].key.number)) {
            return false;
        }
    }
    if (!journalRequestsUnique(journal)) {
        return false;
    }
    for (const WeaponDecision& d : journal) {
        if (!WeaponDecision::wellFormed(epoch.value, world, counter, now.value, d)) {
            return false;
        }
    }
    for (const std::optional<WeaponRecipientState>& r : *deliveries.recipients) {
        if (!r.has_value()) {
            continue;
        }
        // Each decision cached for a recipient must still be in the journal. Removing a journal
        // entry therefore means removing it from the cache as well.
        for (const WeaponCachedDecision& c : r->decisionCache) {
            if (!journalHolds(journal, *r, c)) {
                return false;
            }
        }
    }
    return true;
}

}  // namespace

bool installedWorldWellFormed(MachineEpoch epoch, const Core& core) {
    const InstalledWorld* world = Core::worldOf(core);
    // Having no world is a valid state for this clause; other clauses decide what may exist
    // without one.
    if (world == nullptr) {
        return true;
    }
    // The map must belong to this machine epoch, and its revision must be one that the map counter
    // has already handed out.
    if (world->mapId.machineEpoch != epoch ||
        !counterAdmits(core.mapRevisions, world->mapId.revision.value)) {
        return false;
    }
    // What depends on the world alone was worked out when its holder was built.
    const InstalledWorldFacts& facts = core.installedWorld->facts();
    if (!facts.catalogsWellFormed) {
        return false;
    }
    // The spawn requirement depends on the rules as well as the world, so it is tested here: the
    // same map can be valid in another mode and fail in capture the flag.
    if (core.rules.mode == RespawnMode::ctf && !facts.spawnsSupportCtf) {
        return false;
    }
    return worldEntityAllocationFits(core.rules, facts, core.runtimeTriggers->size());
}

bool slotCellWellFormed(MachineEpoch epoch, const InstalledWorld* world,
                        const CounterState& reservationSerials, SlotIndex slot,
                        const SlotCell& cell) {
    // A free slot passes before the world is looked at, so a core without a world is accepted here
    // only if each of its slots is free.
    if (SlotPhase::isFree(cell.phase)) {
        return true;
    }
    if (world == nullptr) {
        return false;
    }
    if (const SlotReservation* reservation = SlotPhase::reservationOf(cell.phase)) {
        const ReservationToken& token = reservation->token;
        // The token repeats its slot number, which must match the cell holding it. Its serial is
        // checked against the counter of the whole core, but its occupant epoch against this
        // cell's own counter.
        return token.machineEpoch == epoch && token.actor.slot == slot.value() &&
               counterAdmits(reservationSerials, token.serial.value) &&
               counterAdmits(cell.occupantEpochs, token.actor.occupantEpoch.value);
    }
    // With free and reserved ruled out, the phase is taken to be active and the pointer is
    // dereferenced without a test. A further kind of phase would need its own branch before this
    // line.
    const ActiveSlot& active = *SlotPhase::activeOf(cell.phase);
    const Actor& actor = active.actor;
    return counterAdmits(cell.occupantEpochs, active.occupantEpoch.value) &&
           forcedViewStateWellFormed(epoch, world, ActiveSlot::actorId(slot, active),
                                     ActorKind::humanOf(actor.kind) != nullptr, actor.forcedView) &&
           PlayerLife::numericallySupported(actor.life);
}

bool botBrainsWellFormed(const Core& core) {
    for (const SlotIndex slot : slotIndices) {
        const BotBrain& brain = core.bots[slot.value()];
        // Generators are examined for every slot, ahead of the question whether the slot may hold
        // a brain at all.
        if (!botGeneratorsWellFormed(brain)) {
            return false;
        }
        const ActiveSlot* active = SlotPhase::activeOf(Core::slotAt(core, slot).phase);
        // A brain may stay only where a bot is active. When a bot leaves or a human takes its
        // slot, the brain must be reset to none in the same change, or this clause fails.
        if (active == nullptr || !ActorKind::isBot(active->actor.kind)) {
            if (!isNoBrain(brain)) {
                return false;
            }
            continue;
        }
        // Installing a brain sets the last input flag, so a brain without it
        // was never installed by the machine.
        if (!isNoBrain(brain) && !active->actor.input.ready) {
            return false;
        }
    }
    return true;
}

bool slotClientsUnique(const Core& core) {
    return slotValuesUnique(core,
                            [](const SlotPhase& phase) { return SlotPhase::tryClient(phase); });
}

bool reservationSerialsUnique(const Core& core) {
    return slotValuesUnique(core, [](const SlotPhase& phase) -> std::optional<uint64_t> {
        // Unwraps the serial to a plain integer, the form slotValuesUnique sorts. A phase without
        // a serial gives nothing and is skipped.
        if (const std::optional<ReservationSerial> serial =
                SlotPhase::tryReservationSerial(phase)) {
            return serial->value;
        }
        return std::nullopt;
    });
}

bool postMatchActorWellFormed(const Core& core) {
    if (!core.postMatchActor.has_value()) {
        return true;
    }
    const ActorId winner = core.postMatchActor->actor;
    // A post-match actor requires all of this together: contact resolution still open, the
    // post-match phase, a result naming the same slot, and the actor still occupying it. Clearing
    // one of these means clearing the actor too.
    return core.contactResolutionOpen && core.match.phase == MatchPhase::postMatch &&
           core.match.result.has_value() && core.match.result->value() == winner.slot &&
           Core::occupantOf(core, winner) != nullptr;
}

bool ctfFlagCarrierWellFormed(const Core& core, const CtfFlagEntity& flag) {
    const auto* carried = std::get_if<CtfFlagState::Carried>(&flag.state.value);
    if (carried == nullptr) {
        return true;
    }
    // A flag that nobody carries has passed already. A carrier must still be an occupant and
    // physically present, so a flag has to leave the Carried state in the same change that removes
    // its carrier.
    const ActiveSlot* active = Core::occupantOf(core, carried->carrier);
    return active != nullptr && PlayerLife::physicallyPresent(active->actor.life);
}

bool ctfCarriersWellFormed(const Core& core, const CtfObjectiveState& objective) {
    return ctfFlagCarrierWellFormed(core, objective.first) &&
           ctfFlagCarrierWellFormed(core, objective.second);
}

namespace {

// The recipient is the human occupant of its slot.
bool recipientSeated(const SlotTable& slots, SlotIndex slot,
                     const WeaponRecipientState& recipient) {
    // Comparing the full actor id catches a slot that has passed to a new occupant: the slot
    // number is the same but the epoch differs, so the old recipient state must be gone by then.
    const ActiveSlot* active = SlotPhase::activeOf(slots[slot.value()].phase);
    return active != nullptr && ActiveSlot::actorId(slot, *active) == recipient.actor &&
           ActorKind::humanOf(active->actor.kind) != nullptr;
}

}  // namespace

bool weaponRecipientCellWellFormed(const InstalledWorld& world, const CounterState& counter,
                                   GameTime now, const SlotTable& slots, SlotIndex slot,
                                   const std::optional<WeaponRecipientState>& cell) {
    // An empty cell is valid whoever sits in the slot; a human without recipient state does not
    // fail.
    if (!cell.has_value()) {
        return true;
    }
    return recipientSeated(slots, slot, *cell) &&
           WeaponRecipientState::wellFormed(world, counter, now.value, *cell);
}

bool deliveryStateWellFormed(MachineEpoch epoch, const InstalledWorld* world,
                             const SlotTable& slots, GameTime now,
                             const DeliveryState& deliveries) {
    const CounterState& counter = deliveries.journalNumbers;
    // A journal counter that would hand out 0 next is refused, even with no world and an empty
    // journal. An exhausted counter passes: it also stores 0, but its tag differs.
    if (counter == CounterState::next(0)) {
        return false;
    }
    // Without a world there must be no recipients and no journal entries, as both are checked
    // against a world that does not exist.
    if (world == nullptr) {
        for (const std::optional<WeaponRecipientState>& r : *deliveries.recipients) {
            if (r.has_value()) {
                return false;
            }
        }
        return deliveries.journal->empty();
    }
    // The journal goes first because it ties cached decisions to entries; the loop after it ties
    // each recipient to its slot and checks its own contents.
    if (!journalWellFormed(epoch, *world, now, deliveries)) {
        return false;
    }
    for (const SlotIndex slot : slotIndices) {
        if (!weaponRecipientCellWellFormed(*world, counter, now, slots, slot,
                                           (*deliveries.recipients)[slot.value()])) {
            return false;
        }
    }
    return true;
}

// ---- The clauses in order ----

namespace {

bool slotCellsWellFormed(MachineEpoch epoch, const Core& core) {
    const InstalledWorld* world = Core::worldOf(core);
    for (const SlotIndex slot : slotIndices) {
        if (!slotCellWellFormed(epoch, world, core.reservationSerials, slot,
                                Core::slotAt(core, slot))) {
            return false;
        }
    }
    return true;
}

bool sameWorld(const Core& a, const Core& b) {
    // Two absent worlds count as the same, one absent and one present do not. With both present,
    // shared storage is asked for, so an equal but separate copy only costs a repeated check.
    if (!a.installedWorld.has_value() || !b.installedWorld.has_value()) {
        return a.installedWorld.has_value() == b.installedWorld.has_value();
    }
    return a.installedWorld->sharesWith(*b.installedWorld);
}

bool sameFlagIdentities(const EntityTable& a, const EntityTable& b) {
    // Only the ids are compared, since npcsWellFormed reads nothing else of the objective. A flag
    // that was picked up or dropped keeps its id and so does not force the NPC list to be examined
    // again.
    if (!a.ctf.has_value() || !b.ctf.has_value()) {
        return a.ctf.has_value() == b.ctf.has_value();
    }
    return a.ctf->first.id == b.ctf->first.id && a.ctf->second.id == b.ctf->second.id;
}

// The deliveries of a core built from a checked one. The journal's and the
// recipients' contents are checked against the world, the journal counter
// and the game time alone; with all of them as they were, and the time not
// earlier (every time condition of the journal and the recipients bounds a
// time from above by now), those contents still hold, and only each
// recipient's tie to its slot can have changed.
bool deliveriesWellFormedSince(MachineEpoch epoch, const Core& core, const Core& checked) {
    const DeliveryState& now = core.deliveries;
    const DeliveryState& before = checked.deliveries;
    // Time may move forward because the conditions are upper bounds: something stamped 90 and
    // valid at 100 is valid at 120. Moving back to 80 could break it, so an earlier time forces
    // the full check.
    const bool contentsAsChecked =
        now.journal.sharesWith(before.journal) && now.recipients.sharesWith(before.recipients) &&
        now.journalNumbers == before.journalNumbers && sameWorld(core, checked) &&
        !(core.gameNow.value < checked.gameNow.value);
    if (!contentsAsChecked) {
        return deliveryStateWellFormed(epoch, Core::worldOf(core), core.slots, core.gameNow, now);
    }
    // The slot table is not part of the comparison above, so even with unchanged contents a
    // recipient may have lost its slot. This loop repeats just that part of
    // weaponRecipientCellWellFormed.
    for (const SlotIndex slot : slotIndices) {
        const std::optional<WeaponRecipientState>& cell = (*now.recipients)[slot.value()];
        if (cell.has_value() && !recipientSeated(core.slots, slot, *cell)) {
            return false;
        }
    }
    return true;
}

// The body whose numbers PlayerLife::numericallySupported reads, if any.
const AlivePlayer* numericBodyOf(const PlayerLife& life) {
    if (const auto* alive = std::get_if<AlivePlayer>(&life.value)) {
        return alive;
    }
    if (const auto* dead = std::get_if<DeadPlayer>(&life.value)) {
        return &dead->body;
    }
    return nullptr;
}

bool sameDoubleBits(const Vec3& a, const Vec3& b) {
    // Comparing bits separates 0.0 from -0.0, which == would treat as equal, and matches a NaN
    // with its own pattern, which == would not.
    return std::bit_cast<uint64_t>(a.x) == std::bit_cast<uint64_t>(b.x) &&
           std::bit_cast<uint64_t>(a.y) == std::bit_cast<uint64_t>(b.y) &&
           std::bit_cast<uint64_t>(a.z) == std::bit_cast<uint64_t>(b.z);
}

// Whether the occupant's body numbers are, bit for bit, those of an occupant
// of the checked cell: numericallySupported reads nothing else, and it held
// there, so it holds here.
bool bodyNumbersAsChecked(const ActiveSlot& active, const SlotCell& checkedCell) {
    const ActiveSlot* before = SlotPhase::activeOf(checkedCell.phase);
    if (before == nullptr) {
        return false;
    }
    const AlivePlayer* now = numericBodyOf(active.actor.life);
    const AlivePlayer* then = numericBodyOf(before->actor.life);
    // If neither occupant has a body there are no numbers to compare and the result is true. If
    // just one has a body, the earlier check says nothing about the other, so the numbers must be
    // examined.
    if (now == nullptr || then == nullptr) {
        return now == nullptr && then == nullptr;
    }
    if (!(now->position == then->position) || !(now->velocity == then->velocity) ||
        now->movement.has_value() != then->movement.has_value()) {
        return false;
    }
    // Both sides agree by now on whether a movement exists, so testing one of them is enough
    // before both are dereferenced.
    return !now->movement.has_value() ||
           (sameDoubleBits(now->movement->position, then->movement->position) &&
            sameDoubleBits(now->movement->velocity, then->movement->velocity));
}

// slotCellWellFormed for every slot of a core built from checked, with the
// body numbers of an occupant not examined again where they are those of
// the checked cell's occupant.
bool slotCellsWellFormedSince(MachineEpoch epoch, const Core& core, const Core& checked) {
    const InstalledWorld* world = Core::worldOf(core);
    // A cell shared with the checked core was checked there, against the same
    // world and reservation counter when those are unchanged.
    const bool contextAsChecked =
        sameWorld(core, checked) && core.reservationSerials == checked.reservationSerials;
    for (const SlotIndex slot : slotIndices) {
        // When the world or the reservation counter has changed, even a shared cell is examined,
        // because its earlier result was reached against other inputs.
        if (contextAsChecked &&
            core.slots.block(slot.value()) == checked.slots.block(slot.value())) {
            continue;
        }
        const SlotCell& cell = Core::slotAt(core, slot);
        const ActiveSlot* active = SlotPhase::activeOf(cell.phase);
        // The shortcut needs an active occupant, a world and unchanged body numbers. Everything
        // else, including an active slot without a world, goes to the full cell check, which
        // decides pass or fail.
        if (active == nullptr || world == nullptr ||
            !bodyNumbersAsChecked(*active, Core::slotAt(checked, slot))) {
            if (!slotCellWellFormed(epoch, world, core.reservationSerials, slot, cell)) {
                return false;
            }
            continue;
        }
        const Actor& actor = active->actor;
        // These are the active-slot conditions of slotCellWellFormed apart from
        // numericallySupported. A condition added there for active slots has to be added here too,
        // or the two checks will disagree.
        if (!counterAdmits(cell.occupantEpochs, active->occupantEpoch.value) ||
            !forcedViewStateWellFormed(epoch, world, ActiveSlot::actorId(slot, *active),
                                       ActorKind::humanOf(actor.kind) != nullptr,
                                       actor.forcedView)) {
            return false;
        }
    }
    return true;
}

// Whether every slot shows the value it showed in the checked core: a cell
// it shares was not read.
template <typename ValueOf>
bool slotValuesAsChecked(const Core& core, const Core& checked, ValueOf&& valueOf) {
    for (const SlotIndex slot : slotIndices) {
        const size_t i = slot.value();
        if (core.slots.block(i) == checked.slots.block(i)) continue;
        // The extracted values are compared, not the cells. A player who moved has a new cell but
        // the same client, so uniqueness carries over without sorting again. Two empty optionals
        // compare equal.
        if (!(valueOf(core.slots[i].phase) == valueOf(checked.slots[i].phase))) return false;
    }
    return true;
}

// Whether the clause reads only inputs that core shares with checked, so
// that it holds for core as it held for checked. Clauses that cost little
// are always examined.
bool clauseCarriesOver(InvariantClause clause, const Core& core, const Core& checked) {
    const EntityTable& now = core.entities;
    const EntityTable& before = checked.entities;
    // True means the earlier result stands; false only means that the clause must be examined, not
    // that it fails. If a clause's predicate starts to read another input, that input must be
    // compared in its case here, or a broken core could pass unexamined.
    switch (clause) {
        case InvariantClause::installedWorld:
            // The world's own facts, its identity against the map counter,
            // and the items the mode, the item switches and the triggers let
            // in: nothing else of the core is read.
            return sameWorld(core, checked) && core.mapRevisions == checked.mapRevisions &&
                   core.rules.mode == checked.rules.mode &&
                   core.rules.noItem == checked.rules.noItem &&
                   core.rules.powerups == checked.rules.powerups &&
                   core.runtimeTriggers->size() == checked.runtimeTriggers->size();
        case InvariantClause::runtimeTriggers:
            return core.runtimeTriggers.sharesWith(checked.runtimeTriggers);
        case InvariantClause::slotClientsUnique:
            return slotValuesAsChecked(
                core, checked, [](const SlotPhase& phase) { return SlotPhase::tryClient(phase); });
        case InvariantClause::reservationSerialsUnique:
            return slotValuesAsChecked(core, checked, [](const SlotPhase& phase) {
                return SlotPhase::tryReservationSerial(phase);
            });
        case InvariantClause::rewindHistory:
            return core.rewind.sharesWith(checked.rewind);
        case InvariantClause::itemCooldowns:
            return now.itemCooldowns.sharesWith(before.itemCooldowns) && sameWorld(core, checked);
        // The list and the id counter are the two inputs projectilesWellFormed reads, so both must
        // be unchanged.
        case InvariantClause::projectiles:
            return now.projectiles.sharesWith(before.projectiles) &&
                   now.projectileIds == before.projectileIds;
        case InvariantClause::npcs:
            // The objective counts as an input because its flag ids are tested against the NPC
            // ids.
            return now.npcs.sharesWith(before.npcs) &&
                   now.entityGenerations.sharesWith(before.entityGenerations) &&
                   sameFlagIdentities(now, before);
        default:
            return false;
    }
}

}  // namespace

std::string_view invariantClauseName(InvariantClause clause) {
    // Names are found by the enumerator's number, so they must stand in enumerator order. The
    // array takes its length from invariantClauses: a surplus name does not compile, but a missing
    // one leaves an empty name at the end.
    static constexpr std::array<std::string_view, invariantClauses.size()> names = {
        "installedWorld", "runtimeTriggers",   "slotCells",
        "botBrains",      "slotClientsUnique", "reservationSerialsUnique",
        "postMatchActor", "ctfCarriers",       "armorAbsorb",
        "rocketSpeed",    "matchState",        "rngSchema",
        "rewindHistory",  "sacrifice",         "entityCtf",
        "itemCooldowns",  "projectiles",       "npcs",
        "trainingGoal",   "deliveries",
    };
    const auto index = static_cast<size_t>(clause);
    QZ_ASSERT(index < names.size());
    return names[index];
}

bool invariantClauseHolds(InvariantClause clause, MachineEpoch epoch, const Core& core) {
    // May be null. The predicates given this pointer handle that case themselves.
    const InstalledWorld* world = Core::worldOf(core);
    const RespawnMode mode = core.rules.mode;
    switch (clause) {
        case InvariantClause::installedWorld:
            return installedWorldWellFormed(epoch, core);
        case InvariantClause::runtimeTriggers:
            return runtimeTriggersWellFormed(*core.runtimeTriggers);
        case InvariantClause::slotCells:
            return slotCellsWellFormed(epoch, core);
        case InvariantClause::botBrains:
            return botBrainsWellFormed(core);
        case InvariantClause::slotClientsUnique:
            return slotClientsUnique(core);
        case InvariantClause::reservationSerialsUnique:
            return reservationSerialsUnique(core);
        case InvariantClause::postMatchActor:
            return postMatchActorWellFormed(core);
        case InvariantClause::ctfCarriers:
            // Without an objective there is no carrier to check. Whether the objective may be
            // absent is decided by the entityCtf clause, so this one does not report it.
            return !core.entities.ctf.has_value() ||
                   ctfCarriersWellFormed(core, *core.entities.ctf);
        case InvariantClause::armorAbsorb:
            return Rules::armorAbsorbSupported(core.rules);
        case InvariantClause::rocketSpeed:
            return rocketSpeedWellFormed(core.rules);
        case InvariantClause::matchState:
            return matchStateWellFormed(mode, core.match);
        case InvariantClause::rngSchema:
            return core.rng.schemaVersion == 1;
        case InvariantClause::rewindHistory:
            return RewindHistory::wellFormed(core.rewind);
        case InvariantClause::sacrifice:
            return sacrificeWellFormed(core);
        case InvariantClause::entityCtf:
            return entityCtfWellFormed(core.entities, mode, world);
        case InvariantClause::itemCooldowns:
            return EntityTable::itemCooldownsWellFormed(core.entities, world);
        case InvariantClause::projectiles:
            return projectilesWellFormed(core.entities);
        case InvariantClause::npcs:
            return npcsWellFormed(core.entities);
        case InvariantClause::trainingGoal:
            return trainingGoalWellFormed(core);
        case InvariantClause::deliveries:
            return deliveryStateWellFormed(epoch, world, core.slots, core.gameNow, core.deliveries);
    }
    // Every listed case returns, so control gets here only with a value that matches no case. A
    // new clause needs a case above as well as a name in invariantClauseName.
    QZ_UNREACHABLE();
}

std::optional<InvariantClause> firstFailingInvariantClause(MachineEpoch epoch, const Core& core) {
    // When several clauses fail, the order of invariantClauses settles which one is reported, so
    // reordering that list changes the answer but not whether there is a failure.
    for (const InvariantClause clause : invariantClauses) {
        if (!invariantClauseHolds(clause, epoch, core)) {
            return clause;
        }
    }
    return std::nullopt;
}

// Requires that checked passed the full check under this same epoch. The epoch is not compared,
// and a fault already in checked could be carried over as valid.
std::optional<InvariantClause> firstFailingInvariantClauseSince(MachineEpoch epoch,
                                                                const Core& core,
                                                                const Core& checked) {
    for (const InvariantClause clause : invariantClauses) {
        bool holds = false;
        // Deliveries and slot cells have their own incremental forms because they can be partly
        // reused: one changed slot does not force the others to be examined. The remaining clauses
        // are either carried over whole or run in full.
        if (clause == InvariantClause::deliveries) {
            holds = deliveriesWellFormedSince(epoch, core, checked);
        } else if (clause == InvariantClause::slotCells) {
            holds = slotCellsWellFormedSince(epoch, core, checked);
        } else {
            // The cheap comparison stands first, so the full predicate runs only when the clause
            // does not carry over.
            holds = clauseCarriesOver(clause, core, checked) ||
                    invariantClauseHolds(clause, epoch, core);
        }
        if (!holds) {
            return clause;
        }
    }
    return std::nullopt;
}

bool Core::wellFormed(MachineEpoch epoch, const Core& core) {
    // Runs the full check, which needs no earlier core, and drops the name of the failing clause.
    return !firstFailingInvariantClause(epoch, core).has_value();
}

}  // namespace QzGameMachine
