// A capture-the-flag state that holds the whole-state invariant, and small
// edits of it: humans and bots placed on teams, flags carried or dropped.
#pragma once

#include <bit>
#include <cstdint>
#include <string>
#include <utility>
#include <variant>

#include "machine/model/Model.hpp"
#include "machine/objectives/CtfInstall.hpp"
#include "machine/objectives/CtfObjective.hpp"
#include "machine/types/Core.hpp"

namespace QzGameMachine::CtfFixtures {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

// The map id in ctfCore and the state from versioned both carry this epoch, so a domain check run
// under another one, such as 6, refuses the core.
inline constexpr MachineEpoch kEpoch{5};
// Game clock of a fresh core. A dropped flag whose return time equals it is already due; one at
// 5001 is not.
inline constexpr uint64_t kNowMs = 5000;
// Adds to the 200 of a flag or base, so a touch reaches as far as 16 + 200 = 216.
inline constexpr int16_t kPlayerRadius = 16;
inline constexpr F32Bits kBaseRadius{0x43480000u};  // 200.0, like the flags

inline Vec3F32 at(float x, float y, float z) {
    return Vec3F32{
        {std::bit_cast<uint32_t>(x)}, {std::bit_cast<uint32_t>(y)}, {std::bit_cast<uint32_t>(z)}};
}

// The float64 movement state is derived from the same vectors as the F32 fields, so both views of
// the body agree. The previous position equals the position; a test that needs them to differ sets
// it afterwards.
inline AlivePlayer bodyAt(const Vec3F32& position, const Vec3F32& velocity = {}) {
    AlivePlayer body;
    body.position = position;
    body.previousPosition = position;
    body.velocity = velocity;
    body.movement = CanonicalMovementState{float64OfVec3F32(position), float64OfVec3F32(velocity)};
    body.resources.health = 100;
    return body;
}

inline Rules ctfRules() {
    Rules rules;
    rules.mode = RespawnMode::ctf;
    rules.playerRadius = kPlayerRadius;
    rules.armorAbsorb = F32Bits{0x3F000000u};  // 0.5
    rules.rocketSpeed = F32Bits{0x44610000u};  // 900.0
    return rules;
}

// Cyan's base at the origin, gold's at (goldBaseX, 0, 0).
inline Core ctfCore(float goldBaseX = 2000) {
    Core core = Core::initial(ctfRules(), MonotonicDurationNs{1000000}, 11);
    // The world below uses revision 0, so the next one to hand out is 1.
    core.mapRevisions = CounterState::next(1);
    InstalledWorld world;
    world.mapId = MapId{kEpoch, MapRevision{0}};
    world.spawns.sites = {SpawnSiteF32{at(0, 0, 0), 0, RespawnTeam::cyan},
                          SpawnSiteF32{at(goldBaseX, 0, 0), 0, RespawnTeam::gold}};
    world.ctfBases = InstalledCtfBaseCatalog{
        InstalledCtfBase{at(0, 0, 0), kBaseRadius, 8, ObjectiveTeam::cyan},
        InstalledCtfBase{at(goldBaseX, 0, 0), kBaseRadius, 9, ObjectiveTeam::gold}};
    core.installedWorld = Shared<InstalledWorld>(std::move(world));
    // Unwrapped without a check, because the flag counters of a fresh table still have serials to
    // give.
    core.entities = *Step::Internal::installCtfObjectives(core.entities);
    core.gameNow = GameTime{kNowMs};
    core.match.phase = MatchPhase::active;
    return core;
}

inline RespawnTeam respawnTeamOf(ObjectiveTeam team) {
    return team == ObjectiveTeam::cyan ? RespawnTeam::cyan : RespawnTeam::gold;
}

// An occupant with epoch 1 in the slot (its counter at 2).
inline Core withOccupant(Core core, uint64_t slot, Actor actor) {
    // The slot must be a valid index, as the optional from tryOf is unwrapped unchecked.
    return Core::setSlot(std::move(core), *SlotIndex::tryOf(slot),
                         SlotCell{CounterState::next(2), SlotPhase::active(ActiveSlot{
                                                             std::move(actor), OccupantEpoch{1}})});
}

// Matches the epoch that withOccupant assigns. The same slot with epoch 0 stands for an occupant
// who is no longer there.
inline ActorId actorAt(uint64_t slot) {
    return ActorId{slot, OccupantEpoch{1}};
}

// "p3" for the human in slot 3, "b3" for a bot.
inline std::string slotName(char kind, uint64_t slot) {
    // Braces build a two-character string; parentheses would mean the second character repeated.
    // The digit is right for slots 0 to 9 only.
    return std::string{kind, static_cast<char>('0' + slot)};
}

// The caller supplies the life, so one builder serves living, dead and bodiless players.
inline Actor humanActor(uint64_t slot, RespawnTeam team, PlayerLife life) {
    Actor actor;
    actor.kind = ActorKind::human(HumanClient{100 + slot, MonotonicTimeNs{1000000}, false});
    actor.name = slotName('p', slot);
    actor.team = team;
    actor.life = std::move(life);
    return actor;
}

inline Core withHuman(Core core, uint64_t slot, ObjectiveTeam team, const Vec3F32& position,
                      const Vec3F32& velocity = {}) {
    return withOccupant(
        std::move(core), slot,
        humanActor(slot, respawnTeamOf(team), PlayerLife{bodyAt(position, velocity)}));
}

inline Core withBot(Core core, uint64_t slot, ObjectiveTeam team, const Vec3F32& position) {
    Actor actor;
    actor.kind = ActorKind::bot();
    actor.name = slotName('b', slot);
    actor.team = respawnTeamOf(team);
    actor.life = PlayerLife{bodyAt(position)};
    actor.input.ready = true;  // a bot's slot holds a brain, whose occupant is ready
    Core next = withOccupant(std::move(core), slot, std::move(actor));
    // The brain is stored under the same index as the slot, which pairs it with the actor placed
    // above.
    next.bots[slot] = BotBrain::initialize(BotProfile::legacyV1, 7 + slot);
    return next;
}

// Gives a reference into the core for editing in place. std::get throws if the slot has no active
// occupant.
inline ActiveSlot& activeAt(Core& core, uint64_t slot) {
    return std::get<ActiveSlot>(core.slots[slot].phase.value);
}

inline uint8_t capturesAt(const Core& core, uint64_t slot) {
    return std::get<ActiveSlot>(core.slots[slot].phase.value).actor.captures;
}

// Replaces one flag and keeps the other. The core must already hold an objective, since the
// optional is unwrapped unchecked.
inline Core withFlagState(Core core, uint8_t ordinal, CtfFlagState state) {
    core.entities.ctf = setFlagState(*core.entities.ctf, ordinal, std::move(state));
    return core;
}

inline CtfFlagState carriedBy(ActorId actor) {
    return CtfFlagState{CtfFlagState::Carried{actor}};
}

// The return time is a point on the game clock, not a delay. Both positions are the same and the
// velocity is zero, so the flag lies still.
inline CtfFlagState droppedAt(const Vec3F32& position, uint64_t returnAtMs) {
    return CtfFlagState{CtfDroppedFlag{position, position, Vec3F32{}, GameTime{returnAtMs}}};
}

inline CtfFlagState home() {
    return CtfFlagState{CtfFlagState::AtBase{}};
}

inline VersionedState versioned(Core core) {
    return VersionedState{std::move(core), kEpoch, Revision{3}};
}

}  // namespace QzGameMachine::CtfFixtures
