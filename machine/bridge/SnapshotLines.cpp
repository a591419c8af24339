/*
 * Formats the world side of the snapshot, from the rules and items to flags, NPCs, triggers,
 * projectiles, beams and sounds. Each function puts its values into an array in line order and
 * passes it to responseLine with the line's name. Rules, items and sounds can also reuse the text
 * of an earlier line when their key is unchanged. Rockets, explosions, beams and sounds with a
 * source first resolve their owner against the NPC list, and are dropped without output if they
 * have no wire slot or the owner cannot be found.
 */
#include "machine/bridge/SnapshotLines.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "machine/bridge/ResponseLines.hpp"
#include "machine/types/SoundKind.hpp"
#include "machine/types/WorldCatalog.hpp"

namespace QzGameMachine::Bridge::Native {

namespace {

// A flag's or soul's team as the host numbers it.
uint64_t teamCode(ObjectiveTeam team) {
    // Any value but cyan becomes 2, so the codes start at 1, unlike the team code of the slot
    // lines, which starts at 0.
    return team == ObjectiveTeam::cyan ? 1 : 2;
}

}  // namespace

// The rules object is its own key, so a change in any field that its comparison covers rewrites
// the whole line.
void renderSnapshotRulesLine(std::string& out, const Rules& rules, RenderedLine<Rules>* place) {
    RenderedLine<Rules>::append(out, place, rules, [&rules](std::string& o) {
        // Fields with a bits member go out as that stored integer instead of a fraction. Signed
        // fields use int_ and unsigned ones u64; swapping the two would change how values with the
        // top bit set are written.
        const std::array values = {
            LineValue::u64(static_cast<uint64_t>(rules.mode)),
            LineValue::bool_(rules.powerups),
            LineValue::u64(rules.noItem),
            // The stored 16 bits read as signed: the host sets the radius that
            // way and refuses anything outside the signed range.
            LineValue::int_(rules.itemRadius),
            LineValue::int_(rules.playerRadius),
            LineValue::int_(rules.friction),
            LineValue::int_(rules.groundAccel),
            LineValue::int_(rules.airAccel),
            LineValue::u64(rules.weakFactor.bits),
            LineValue::u64(rules.selfFactor.bits),
            LineValue::u64(rules.armorAbsorb.bits),
            LineValue::int_(rules.jumpSpeed),
            LineValue::int_(rules.maxSpeed),
            LineValue::int_(rules.gravity),
            LineValue::int_(rules.physicsMode),
            LineValue::u64(rules.railDamage),
            LineValue::u64(rules.knockback),
            LineValue::u64(rules.rocketSpeed.bits),
            LineValue::u64(rules.rocketRadius.bits),
            LineValue::u64(rules.rocketDamage),
            LineValue::u64(rules.start.health),
            LineValue::u64(rules.start.slugs),
            LineValue::u64(rules.start.rockets),
            LineValue::u64(rules.start.cells),
            LineValue::u64(rules.start.armor),
            LineValue::u64(rules.shaftDamage),
            LineValue::u64(rules.shaftReload),
            LineValue::u64(rules.rocketReload),
            LineValue::u64(rules.railReload),
            LineValue::u64(rules.shaftRange.bits),
            LineValue::u64(rules.healthRegen),
            LineValue::u64(rules.armorRegen),
            LineValue::u64(rules.fragLimit),
            LineValue::u64(rules.timeLimit),
            LineValue::bool_(rules.selfDamage),
            LineValue::u64(rules.noWeapon),
            LineValue::u64(rules.captureLimit),
            LineValue::u64(rules.arenaRoundLimit),
            LineValue::u64(rules.arenaRoundTimeLimit),
            LineValue::u64(rules.railTrail),
        };
        responseLine(o, "rules", values);
    });
}

void renderSnapshotWorldItemLine(std::string& out, const WorldItemProjection& item,
                                 RenderedLine<WorldItemProjection>* place) {
    RenderedLine<WorldItemProjection>::append(out, place, item, [&item](std::string& o) {
        // A present kind is capped at 4, which keeps 5 free to mean that the item has none: kind 3
        // gives 3, kind 9 gives 4 and an empty one gives 5.
        const uint64_t pickup =
            item.pickupKind ? std::min<uint64_t>(*item.pickupKind, 4) : uint64_t{5};
        const std::array values = {
            LineValue::u64(item.key),
            LineValue::u64(LegacyWorldItemKind::value(item.kind)),
            LineValue::u64(pickup),
            LineValue::u64(item.amount),
            LineValue::u64(item.respawnMs),
            LineValue::u64(item.wireSlot),
            LineValue::u64(item.nextAvailableAt),
            LineValue::vec(item.position),
        };
        responseLine(o, "item", values);
    });
}

void renderSnapshotCtfFlagLine(std::string& out, const CtfFlagProjection& flag) {
    // The line always has the same number of values: a flag without a carrier writes slot 255 and
    // epoch 0 in their place. A state above 2 is written as 2.
    const std::array values = {
        LineValue::u64(teamCode(flag.team)),
        LineValue::u64(std::min<uint64_t>(static_cast<uint64_t>(flag.state), 2)),
        LineValue::u64(flag.carrier ? flag.carrier->slot : uint64_t{255}),
        LineValue::u64(flag.carrier ? flag.carrier->occupantEpoch.value : uint64_t{0}),
        LineValue::vec(flag.position),
        LineValue::vec(flag.previousPosition),
        LineValue::vec(flag.velocity),
        LineValue::u64(flag.returnAt),
        LineValue::vec(flag.basePosition),
    };
    responseLine(out, "flag", values);
}

void renderSnapshotNpcLine(std::string& out, uint64_t deaths, const NpcEntity& npc) {
    // Worked out from the death count before the life is looked at, so a dead NPC carries the
    // active flag as well.
    const bool active = NpcEntity::activeAfter(npc, deaths);
    if (const auto* alive = std::get_if<AlivePlayer>(&npc.life.value)) {
        renderSnapshotNpcBody(out, npc, true, active, *alive);
    } else if (const auto* dead = std::get_if<DeadPlayer>(&npc.life.value)) {
        renderSnapshotNpcBody(out, npc, false, active, dead->body);
    } else {
        // An NPC that is neither alive nor dead still gets a line, bare text without values, as
        // there is no body to read them from.
        out.append("npc-invalid");
    }
}

// The body has the same type for a living and a dead NPC, so alive has to be passed separately.
// The death time is written in both cases.
void renderSnapshotNpcBody(std::string& out, const NpcEntity& npc, bool alive, bool active,
                           const AlivePlayer& body) {
    const std::array values = {
        LineValue::u64(wireEntityNumber(npc.id)),
        LineValue::u64(npc.id.generation),
        LineValue::u64(npc.bodyRgb),
        LineValue::u64(npc.eyeRgb),
        LineValue::bool_(alive),
        LineValue::bool_(active),
        LineValue::vec(body.position),
        LineValue::vec(body.previousPosition),
        LineValue::vec(body.velocity),
        LineValue::int_(body.view.yaw),
        LineValue::int_(body.view.pitch),
        LineValue::int_(body.resources.health),
        LineValue::int_(body.resources.armor),
        LineValue::int_(body.resources.slugs),
        LineValue::int_(body.resources.rockets),
        LineValue::int_(body.resources.cells),
        LineValue::u64(npc.deathAtMs),
    };
    responseLine(out, "npc", values);
}

void renderSnapshotRuntimeTriggerLine(std::string& out, uint64_t worldIndex,
                                      const RuntimeTrigger& trigger) {
    // The index is the caller's and is written unchecked, whereas a kind above 2 is written as 2.
    const std::array values = {
        LineValue::u64(worldIndex),
        LineValue::u64(trigger.nextActivationAtMs),
        LineValue::u64(std::min<uint64_t>(static_cast<uint64_t>(trigger.kind), 2)),
        LineValue::vec(trigger.position),
    };
    responseLine(out, "trigger", values);
}

// Reduces an owner to a flag and an index. For an actor the index is its slot; for an NPC it is
// the position in the given list, so the third entry gives {true, 2}. That number has meaning only
// against the same list in the same order.
std::optional<SnapshotOwner> trySnapshotOwner(std::span<const NpcEntity> npcs,
                                              const ProjectileOwner& owner) {
    if (const auto* actor = std::get_if<ProjectileOwner::ByActor>(&owner.form)) {
        return SnapshotOwner{false, actor->actor.slot};
    }
    const DynamicEntityId& id = std::get<ProjectileOwner::ByNpc>(owner.form).npc;
    for (size_t i = 0; i < npcs.size(); ++i) {
        if (npcs[i].id == id) return SnapshotOwner{true, i};
    }
    // The owning NPC is no longer in the list. The callers then leave out the whole line instead
    // of naming a wrong owner.
    return std::nullopt;
}

bool renderSnapshotRocketLine(std::string& out, std::span<const NpcEntity> npcs,
                              const ProjectileEntity& rocket) {
    // This test and the owner lookup come before any output, so a false result leaves the buffer
    // as it was.
    if (!rocket.wireSlot) return false;
    const auto owner = trySnapshotOwner(npcs, rocket.owner);
    if (!owner) return false;
    const std::array values = {
        LineValue::u64(*rocket.wireSlot),    LineValue::bool_(owner->npc),
        LineValue::u64(owner->index),        LineValue::bool_(rocket.strong),
        LineValue::vec(rocket.position),     LineValue::vec(rocket.velocity),
        LineValue::u64(rocket.launchedAtMs), LineValue::u64(rocket.expiresAtMs),
    };
    responseLine(out, "rocket", values);
    return true;
}

bool renderSnapshotExplosionLine(std::string& out, std::span<const NpcEntity> npcs,
                                 const ExplosionEntity& explosion) {
    if (!explosion.wireSlot) return false;
    const auto owner = trySnapshotOwner(npcs, explosion.owner);
    if (!owner) return false;
    // Unlike the rocket line there is no velocity and no expiry, just the position and the start
    // time.
    const std::array values = {
        LineValue::u64(*explosion.wireSlot), LineValue::bool_(owner->npc),
        LineValue::u64(owner->index),        LineValue::bool_(explosion.strong),
        LineValue::vec(explosion.position),  LineValue::u64(explosion.startMs),
    };
    responseLine(out, "explosion", values);
    return true;
}

bool renderSnapshotBeamLine(std::string& out, std::span<const NpcEntity> npcs,
                            const BeamEntity& beam) {
    if (!beam.wireSlot) return false;
    const auto owner = trySnapshotOwner(npcs, beam.owner);
    if (!owner) return false;
    // The current origin, view and endpoint come first, with their previous counterparts and
    // previous start at the end. The length is written as its raw bits.
    const std::array values = {
        LineValue::u64(*beam.wireSlot),
        LineValue::bool_(beam.shaft),
        LineValue::bool_(owner->npc),
        LineValue::u64(owner->index),
        LineValue::bool_(beam.strong),
        LineValue::vec(beam.origin),
        LineValue::int_(beam.view.yaw),
        LineValue::int_(beam.view.pitch),
        LineValue::vec(beam.endpoint),
        LineValue::u64(beam.lengthBits),
        LineValue::int_(beam.activationSequence),
        LineValue::u64(beam.startMs),
        LineValue::u64(beam.expiresAtMs),
        LineValue::vec(beam.previousOrigin),
        LineValue::int_(beam.previousView.yaw),
        LineValue::int_(beam.previousView.pitch),
        LineValue::vec(beam.previousEndpoint),
        LineValue::u64(beam.previousStartMs),
    };
    responseLine(out, "beam", values);
    return true;
}

bool renderSnapshotSoundLine(std::string& out, std::span<const NpcEntity> npcs,
                             const SoundEntity& sound, RenderedLine<SoundLineKey>* place) {
    if (!sound.wireSlot) return false;
    SoundLineKey key;
    // A sound without a source is still written, with the key's default owner fields. One whose
    // source is an NPC missing from the list is dropped.
    if (sound.source) {
        const auto owner = trySnapshotOwner(npcs, *sound.source);
        if (!owner) return false;
        // The key stores the resolved owner, 1 for an actor and 2 for an NPC, instead of the
        // entity id. If the NPC moves to another position in the list, the key differs and the
        // line is written again with the new index.
        key.ownerKind = owner->npc ? 2 : 1;
        key.ownerIndex = owner->index;
    }
    key.wireSlot = *sound.wireSlot;
    key.kind = sound.kind;
    key.position = sound.position;
    key.velocity = sound.velocity;
    key.startMs = sound.startMs;
    // Only the key is captured, so a new value in this line has to pass through the key and is
    // then compared as well.
    RenderedLine<SoundLineKey>::append(out, place, key, [&key](std::string& o) {
        const std::array values = {
            LineValue::u64(key.wireSlot),  LineValue::text(soundKindName(key.kind)),
            LineValue::u64(key.ownerKind), LineValue::u64(key.ownerIndex),
            LineValue::vec(key.position),  LineValue::vec(key.velocity),
            LineValue::u64(key.startMs),
        };
        responseLine(o, "sound", values);
    });
    return true;
}

}  // namespace QzGameMachine::Bridge::Native
