/*
 * Builds a populated machine Core directly in memory, sized by a Shape, instead of playing
 * commands to reach it. worldOf and triggerChains make the map side, and coreOf adds players,
 * NPCs, rockets, cooldowns, rewind frames and, if asked, a weapon journal. The parts refer to each
 * other by id, so their numbering and the counters have to agree. Several lists are stored in
 * descending id order.
 */
#include "tests/support/LargeState.hpp"

#include <array>
#include <optional>

#include "machine/types/Invariant.hpp"

namespace QzGameMachine::LargeState {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

// Kind 5 gives every item that kind; any other value is ignored and the kinds cycle from 0 to 4,
// so item 7 gets kind 2. Item ids are the loop index cut to 16 bits, so they are unique only up to
// 65536 items.
InstalledWorld worldOf(uint64_t items, uint8_t kind) {
    InstalledWorld w;
    w.mapId = kMap;
    for (uint64_t i = 0; i < maxSpawnSites; ++i) {
        w.spawns.sites.push_back(
            SpawnSiteF32{at(static_cast<float>(i), 0, 0), 0, RespawnTeam::unassigned});
    }
    for (uint64_t i = 0; i < items; ++i) {
        w.items.items.push_back(InstalledWorldItem{at(static_cast<float>(i), 1, 2), 1, 1000,
                                                   static_cast<uint16_t>(i),
                                                   static_cast<uint8_t>(kind == 5 ? 5 : i % 5)});
    }
    return w;
}

InstalledWorld largeWorld() {
    return worldOf(maxWorldItems, 5);
}

// Each trigger targets the next eight, wrapping round: of 10 triggers, number 7 targets 8, 9 and 0
// to 5. With eight or fewer, a trigger also reaches itself. A count of zero never reaches the
// modulo.
std::vector<RuntimeTrigger> triggerChains(size_t count) {
    std::vector<RuntimeTrigger> triggers(count);
    for (size_t i = 0; i < triggers.size(); ++i) {
        triggers[i].nextActivationAtMs = kNowMs + i;
        for (size_t k = 1; k <= 8; ++k) {
            triggers[i].targets.push_back(static_cast<uint16_t>((i + k) % triggers.size()));
        }
    }
    return triggers;
}

Core largeCore(bool fullJournal) {
    return coreOf(largeShape(fullJournal));
}

Core coreOf(const Shape& shape) {
    Core core = Core::initial(Rules{}, MonotonicDurationNs{1000000}, 1);
    core.rules.mode = RespawnMode::tdm;
    // As IEEE 754 single-precision bits these are 0.5 and 900; the rockets below fly at the same
    // 900.
    core.rules.armorAbsorb = F32Bits{0x3F000000u};
    core.rules.rocketSpeed = F32Bits{0x44610000u};
    core.mapRevisions = CounterState::next(1);
    core.installedWorld = Shared<InstalledWorld>(worldOf(shape.items, shape.itemKind));
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(triggerChains(shape.triggers));
    core.gameNow = GameTime{kNowMs};

    std::array<std::optional<RewindPoseSample>, maxPlayerSlots> poses;
    for (const SlotIndex slot : slotIndices) {
        ActiveSlot active;
        active.actor.kind = ActorKind::human(HumanClient{100 + slot.value(), {}, false});
        active.actor.life = PlayerLife{bodyAt(at(static_cast<float>(slot.value()), 5, 5))};
        core.slots[slot.value()] = SlotCell{CounterState::next(1), SlotPhase::active(active)};
        // The recorded pose is a fixed point, apart from the live body's position, and uses the
        // actor id derived from the same slot.
        poses[slot.value()] =
            rewindPoseSampleOf(ActiveSlot::actorId(slot, active), bodyAt(at(1, 2, 3)));
    }

    std::array<CounterState, maxDynamicEntitySlots> generations{};
    std::vector<NpcEntity> npcs;
    // Ids run down from 119, so three NPCs get 119, 118 and 117, and each one's generation is set
    // at the same index. More than 120 would wrap the unsigned subtraction.
    for (uint64_t n = 0; n < shape.npcs; ++n) {
        NpcEntity npc;
        npc.id = DynamicEntityId{119 - n, 0};
        npc.brain = BotBrain{BotBrain::Dummy{}};
        npc.life = PlayerLife{bodyAt(at(static_cast<float>(n), 9, 9))};
        generations[119 - n] = CounterState::next(1);
        npcs.push_back(npc);
    }
    core.entities.entityGenerations =
        Shared<std::array<CounterState, maxDynamicEntitySlots>>(generations);
    core.entities.npcs = Shared<std::vector<NpcEntity>>(npcs);

    std::vector<ProjectileEntity> rockets;
    for (uint64_t id = 0; id < shape.rockets; ++id) {
        ProjectileEntity p;
        p.owner = ProjectileOwner::byActor(ActorId{id % 8, OccupantEpoch{0}});
        p.position = at(static_cast<float>(id), 0, 0);
        p.velocity = at(0, 900, 0);
        // Newest id first: four rockets are stored as 3, 2, 1, 0. The id counter below is built
        // from the count, one above the highest id used.
        p.id = shape.rockets - 1 - id;
        p.launchedAtMs = kNowMs - 10;
        p.expiresAtMs = kNowMs + 1000;
        rockets.push_back(p);
    }
    core.entities.projectileIds = CounterState::next(shape.rockets);
    core.entities.projectiles = Shared<std::vector<ProjectileEntity>>(rockets);

    std::vector<ItemCooldown> cooldowns;
    for (uint64_t i = 0; i < shape.items; ++i) {
        // Times rise while ids fall: three items give ids 2, 1, 0 at now, now + 1 and now + 2.
        // These are the ids worldOf gave the items.
        cooldowns.push_back(ItemCooldown{kNowMs + i, static_cast<uint16_t>(shape.items - 1 - i)});
    }
    core.entities.itemCooldowns = Shared<std::vector<ItemCooldown>>(cooldowns);

    // Needs the NPC list stored above. Each pass feeds the previous history back in, with frames 1
    // ms apart starting 256 ms before now.
    for (uint64_t f = 0; f < maxRewindFrames; ++f) {
        core.rewind =
            retainRewindFrameOf(core.rewind, poses, *core.entities.npcs, kNowMs - 256 + f);
    }

    if (!shape.fullJournal) {
        return core;  // no command fills the journal
    }
    // 256 decisions per slot, each cached by its recipient.
    std::vector<WeaponDecision> journal;
    std::array<std::optional<WeaponRecipientState>, maxPlayerSlots> recipients;
    for (const SlotIndex slot : slotIndices) {
        WeaponRecipientState r;
        r.actor = ActorId{slot.value(), OccupantEpoch{0}};
        r.decidedThrough = 256;
        // Every recipient must exist before the next loop, which dereferences the optional to
        // append to its cache.
        recipients[slot.value()] = r;
    }
    // Numbers are dealt round the eight slots: number 10 goes to slot 1 as sequence 2, and 2048 to
    // slot 7 as sequence 256, which is what decidedThrough states.
    for (uint64_t number = 1; number <= maxWeaponJournalEntries; ++number) {
        const uint64_t slot = (number - 1) % 8;
        const uint64_t sequence = (number - 1) / 8 + 1;
        WeaponDecision d;
        d.key = WeaponDecisionKey{kMap, number};
        d.request.actor = ActorId{slot, OccupantEpoch{0}};
        d.request.map = kMap;
        d.request.sequence = sequence;
        d.outcome.form = WeaponDecisionOutcome::Fired{{at(1, 1, 1), at(2, 2, 2)}};
        d.decidedAtMs = kNowMs - 1;
        journal.push_back(d);
        // The cache entry repeats the key and time of the journal entry, so the two must be
        // changed together.
        recipients[slot]->decisionCache.push_back(
            WeaponCachedDecision{sequence, d.key, d.decidedAtMs});
    }
    // One past the last number used in the journal.
    core.deliveries.journalNumbers = CounterState::next(maxWeaponJournalEntries + 1);
    core.deliveries.journal = Shared<std::vector<WeaponDecision>>(journal);
    core.deliveries.recipients =
        Shared<std::array<std::optional<WeaponRecipientState>, maxPlayerSlots>>(recipients);
    return core;
}

}  // namespace QzGameMachine::LargeState
