/*
 * Turns one slot's occupant into the text lines of the step response. A renderer first filters: it
 * looks for an occupant, then for the life, kind or lock its section needs, and returns false
 * before touching the buffer if that is missing. Most then gather the values of the line into a
 * key and hand key, place and a writing lambda to RenderedLine, which can reuse the earlier text
 * when the key is unchanged. That makes the keys part of correctness: a value that is written but
 * not compared would leave an outdated line in the response.
 */
#include "machine/bridge/SlotLines.hpp"

#include <algorithm>
#include <array>
#include <variant>

#include "machine/bridge/ResponseLines.hpp"

namespace QzGameMachine::Bridge::Native {

namespace {

// Gives null for a slot without an active occupant; the renderers below use that as their first
// filter.
const ActiveSlot* occupied(const SlotCell& cell) {
    return SlotPhase::activeOf(cell.phase);
}

// The body of an alive occupant, or the one kept by a dead one.
const AlivePlayer* bodyOf(const Actor& actor) {
    // Null is left for a life that is neither alive nor dead, which projectKeyOf and
    // appendProjectionLine treat as a spectator.
    if (const auto* alive = std::get_if<AlivePlayer>(&actor.life.value)) return alive;
    if (const auto* dead = std::get_if<DeadPlayer>(&actor.life.value)) return &dead->body;
    return nullptr;
}

LineValue actorValue(SlotIndex slot, const ActiveSlot& active) {
    return LineValue::actor(ActiveSlot::actorId(slot, active));
}

// The flags of an input, one bit each in the order given.
template <size_t N>
uint16_t flagBits(const std::array<bool, N>& flags) {
    // The result has 16 bits. A flag beyond them would be cut off by the cast, and two different
    // inputs could then compare as equal.
    static_assert(N <= 16);
    uint16_t bits = 0;
    // Flag i sets bit i: {true, false, true} gives 1 | 4 = 5. The number serves for comparing
    // keys; the lines write each flag as a value of its own.
    for (size_t i = 0; i < N; ++i) bits = static_cast<uint16_t>(bits | (flags[i] ? 1u << i : 0u));
    return bits;
}

// Collects the values appendProjectionLine writes for the same occupant, so the two must change
// together. Fields that a given life does not write stay at their defaults, which keeps a change
// in them from forcing a new line.
ProjectLineKey projectKeyOf(const ActorId& id, const Actor& actor, bool ready) {
    ProjectLineKey key;
    // The id holds the occupant epoch besides the slot, so a line kept for an occupant with
    // another epoch does not match.
    key.actor = id;
    key.team = teamCode(actor.team);
    key.joinTime = actor.joinTime.value;
    key.ready = ready;
    key.score = actor.score;
    if (const auto* alive = std::get_if<AlivePlayer>(&actor.life.value)) {
        key.life = 1;
        key.resources = alive->resources;
        key.view = alive->view;
        key.nextFireAt = alive->runtime.nextFireAt;
        key.poseRevision = alive->poseRevision.value;
    } else if (const auto* dead = std::get_if<DeadPlayer>(&actor.life.value)) {
        key.life = 2;
        key.respawnAt = dead->respawnAt.value;
        // Health and armor are copied one by one because the dead line leaves out slugs, rockets
        // and cells. Those go into the dead-resource line, together with the next fire time.
        key.resources.health = dead->body.resources.health;
        key.resources.armor = dead->body.resources.armor;
        key.view = dead->body.view;
        key.poseRevision = dead->body.poseRevision.value;
    } else {
        // The spectator line has no score, so the score set above is cleared again; otherwise a
        // score change would rewrite an identical line.
        key.score = 0;
    }
    return key;
}

// Writes the line afresh, with the shared head first and then the values of the life. A value
// added here also belongs in projectKeyOf, or a change in that value alone would bring back the
// old text.
void appendProjectionLine(std::string& out, SlotIndex slot, const ActiveSlot& active, bool ready) {
    const Actor& actor = active.actor;
    const std::array head = {actorValue(slot, active), LineValue::u64(teamCode(actor.team)),
                             LineValue::u64(actor.joinTime.value), LineValue::bool_(ready)};
    if (const auto* alive = std::get_if<AlivePlayer>(&actor.life.value)) {
        const auto& r = alive->resources;
        const std::array values = {LineValue::int_(r.health),
                                   LineValue::int_(r.armor),
                                   LineValue::int_(r.slugs),
                                   LineValue::int_(r.rockets),
                                   LineValue::int_(r.cells),
                                   LineValue::int_(alive->view.yaw),
                                   LineValue::int_(alive->view.pitch),
                                   LineValue::int_(actor.score),
                                   LineValue::u64(alive->runtime.nextFireAt),
                                   LineValue::u64(alive->poseRevision.value)};
        responseLine(out, "project", head, ChosenVariant{"alive", values});
    } else if (const auto* dead = std::get_if<DeadPlayer>(&actor.life.value)) {
        const auto& body = dead->body;
        const std::array values = {
            LineValue::u64(dead->respawnAt.value),  LineValue::int_(body.resources.health),
            LineValue::int_(body.resources.armor),  LineValue::int_(body.view.yaw),
            LineValue::int_(body.view.pitch),       LineValue::int_(actor.score),
            LineValue::u64(body.poseRevision.value)};
        responseLine(out, "project", head, ChosenVariant{"dead", values});
    } else {
        // A spectator has no body to describe, so the variant carries no values beyond the head.
        responseLine(out, "project", head, ChosenVariant{"spectator", {}});
    }
}

}  // namespace

// Works on the number behind the enum, so a value outside the known teams still gets a code: 0
// gives 0, 1 gives 1, and 2 or 7 both give 2.
uint64_t teamCode(QzGamelogicModel::RespawnTeam team) {
    const auto code = static_cast<uint64_t>(team);
    return code <= 1 ? code : 2;
}

// The empty result is also what keeps a slot out of the bot section, since renderBotProjectionLine
// tests it before writing.
std::optional<uint64_t> tryBotProfileCode(const BotBrain& brain) {
    const auto profile = BotBrain::tryProfile(brain);
    if (!profile) return std::nullopt;
    return wireCode(*profile);
}

bool renderProjectionLine(std::string& out, std::span<const uint64_t> readySlots, SlotIndex slot,
                          const SlotCell& cell, RenderedLine<ProjectLineKey>* place) {
    const auto* active = occupied(cell);
    if (active == nullptr) return false;
    // Readiness comes from the caller's list and not from the ready flag of the player's input.
    // The list is searched from the front, so it needs no order and duplicates do no harm.
    const bool ready = std::ranges::find(readySlots, slot.value()) != readySlots.end();
    // The key is built on each call, while the lambda does the formatting when the earlier line
    // cannot be reused. Without a place there is no earlier line to compare with.
    RenderedLine<ProjectLineKey>::append(
        out, place, projectKeyOf(ActiveSlot::actorId(slot, *active), active->actor, ready),
        [&](std::string& o) { appendProjectionLine(o, slot, *active, ready); });
    return true;
}

bool renderBotProjectionLine(std::string& out, SlotIndex slot, const BotBrain& brain,
                             const SlotCell& cell, RenderedLine<InputLineKey>* place) {
    const auto profile = tryBotProfileCode(brain);
    const auto* active = occupied(cell);
    // All three conditions have to hold. A brain with a profile gives no line if the slot is empty
    // or its occupant is not a bot.
    if (!profile || active == nullptr || !ActorKind::isBot(active->actor.kind)) return false;
    const PlayerInput& in = active->actor.input;
    // Sequence, kill and throwSoul are absent from the bot line and so are left out of its key; a
    // change in them alone does not rewrite it.
    InputLineKey key;
    key.actor = ActiveSlot::actorId(slot, *active);
    key.profile = *profile;
    key.view = in.view;
    key.gameTime = in.gameTime;
    // Ready is bit 8 here, while bit 8 is kill in the input line. Both lines use the same key
    // type, so a place must serve one of the two and not be passed to both.
    key.flags = flagBits(std::array{in.forward, in.back, in.left, in.right, in.jump, in.fire1,
                                    in.fire2, in.fire3, in.ready});
    RenderedLine<InputLineKey>::append(out, place, key, [&](std::string& o) {
        const std::array head = {actorValue(slot, *active),    LineValue::u64(*profile),
                                 LineValue::int_(in.view.yaw), LineValue::int_(in.view.pitch),
                                 LineValue::u64(in.gameTime),  LineValue::bool_(in.forward),
                                 LineValue::bool_(in.back),    LineValue::bool_(in.left),
                                 LineValue::bool_(in.right),   LineValue::bool_(in.jump),
                                 LineValue::bool_(in.fire1),   LineValue::bool_(in.fire2),
                                 LineValue::bool_(in.fire3),   LineValue::bool_(in.ready)};
        responseLine(o, "bot", head);
    });
    return true;
}

bool renderInputProjectionLine(std::string& out, SlotIndex slot, const SlotCell& cell,
                               RenderedLine<InputLineKey>* place) {
    const auto* active = occupied(cell);
    if (active == nullptr) return false;
    const PlayerInput& in = active->actor.input;
    // The profile stays at its default because this line does not write it. The sequence is set,
    // unlike in the bot key, because here it is part of the text.
    InputLineKey key;
    key.actor = ActiveSlot::actorId(slot, *active);
    key.view = in.view;
    key.gameTime = in.gameTime;
    key.sequence = in.sequence;
    // Eleven flags, in the order the line writes them: kill is bit 8, ready bit 9 and throwSoul
    // bit 10. A flag missing here could change without the line being rewritten.
    key.flags = flagBits(std::array{in.forward, in.back, in.left, in.right, in.jump, in.fire1,
                                    in.fire2, in.fire3, in.kill, in.ready, in.throwSoul});
    RenderedLine<InputLineKey>::append(out, place, key, [&](std::string& o) {
        // The line's own flag order: kill and ready before throw_soul.
        const std::array head = {actorValue(slot, *active),      LineValue::int_(in.view.yaw),
                                 LineValue::int_(in.view.pitch), LineValue::u64(in.gameTime),
                                 LineValue::int_(in.sequence),   LineValue::bool_(in.forward),
                                 LineValue::bool_(in.back),      LineValue::bool_(in.left),
                                 LineValue::bool_(in.right),     LineValue::bool_(in.jump),
                                 LineValue::bool_(in.fire1),     LineValue::bool_(in.fire2),
                                 LineValue::bool_(in.fire3),     LineValue::bool_(in.kill),
                                 LineValue::bool_(in.ready),     LineValue::bool_(in.throwSoul)};
        responseLine(o, "input", head);
    });
    return true;
}

// Complements the dead variant of the project line with the values that one omits: the remaining
// ammunition and the next fire time of the body kept at death.
bool renderDeadResourcesLine(std::string& out, SlotIndex slot, const SlotCell& cell,
                             RenderedLine<DeadResourceLineKey>* place) {
    const auto* active = occupied(cell);
    if (active == nullptr) return false;
    const auto* dead = std::get_if<DeadPlayer>(&active->actor.life.value);
    if (dead == nullptr) return false;
    const auto& r = dead->body.resources;
    DeadResourceLineKey key;
    key.actor = ActiveSlot::actorId(slot, *active);
    // Health and armor keep their defaults in the key, as this line does not show them and should
    // not be rewritten for them.
    key.resources.slugs = r.slugs;
    key.resources.rockets = r.rockets;
    key.resources.cells = r.cells;
    key.nextFireAt = dead->body.runtime.nextFireAt;
    RenderedLine<DeadResourceLineKey>::append(out, place, key, [&](std::string& o) {
        const std::array head = {actorValue(slot, *active), LineValue::int_(r.slugs),
                                 LineValue::int_(r.rockets), LineValue::int_(r.cells),
                                 LineValue::u64(dead->body.runtime.nextFireAt)};
        responseLine(o, "dead-resource", head);
    });
    return true;
}

bool renderSpawnProtectionLine(std::string& out, QzGamelogicModel::RespawnMode mode, SlotIndex slot,
                               const SlotCell& cell) {
    // The mode is tested first, so in the other modes a deadline left on a player produces no
    // line.
    if (mode != QzGamelogicModel::RespawnMode::dmm4) return false;
    const auto* active = occupied(cell);
    if (active == nullptr) return false;
    const auto* alive = std::get_if<AlivePlayer>(&active->actor.life.value);
    // What counts is that a deadline is set. No clock is read here, so the reader has to compare
    // the written time with its own to tell whether protection still lasts.
    if (alive == nullptr || !alive->runtime.protectedUntil) return false;
    const std::array head = {actorValue(slot, *active),
                             LineValue::u64(*alive->runtime.protectedUntil)};
    responseLine(out, "protection", head);
    return true;
}

bool renderCaptureLine(std::string& out, SlotIndex slot, const SlotCell& cell,
                       RenderedLine<CaptureLineKey>* place) {
    const auto* active = occupied(cell);
    // The body itself is not written; asking for it is the test that leaves out spectators, who
    // get no capture line even though the count is stored on the actor.
    if (active == nullptr || bodyOf(active->actor) == nullptr) return false;
    CaptureLineKey key;
    key.actor = ActiveSlot::actorId(slot, *active);
    // Converted once, so that the comparison and the written text use the same signed number.
    key.captures = static_cast<int64_t>(active->actor.captures);
    RenderedLine<CaptureLineKey>::append(out, place, key, [&](std::string& o) {
        const std::array head = {actorValue(slot, *active), LineValue::int_(key.captures)};
        responseLine(o, "capture", head);
    });
    return true;
}

bool renderDuelQueueLine(std::string& out, const Core& core, uint64_t queuedSlot,
                         uint64_t queueIndex) {
    // The queue holds plain numbers. One that is no valid slot index ends here, before it could be
    // used to look up a cell in the core.
    const auto slot = SlotIndex::tryOf(queuedSlot);
    if (!slot) return false;
    const auto* active = occupied(Core::slotAt(core, *slot));
    if (active == nullptr) return false;
    // The position comes from the queue index, not from the lines written so far: if the entry at
    // index 1 is skipped, indices 0 and 2 still give 1 and 3.
    const std::array head = {actorValue(*slot, *active), LineValue::u64(queueIndex + 1)};
    responseLine(out, "queued", head);
    return true;
}

// Differs from the other reusing renderers in doing the comparison itself, because an ordinary key
// would have to copy the name string on every call.
bool renderDisplayIdentityLine(std::string& out, SlotIndex slot, const SlotCell& cell,
                               RenderedLine<IdentityLineKey>* place) {
    const auto* active = occupied(cell);
    if (active == nullptr) return false;
    const ActorId actor = ActiveSlot::actorId(slot, *active);
    const std::string& name = active->actor.name;
    // Reads the name through a view of the actor's own string, so the actor must stay unchanged
    // until the line has been appended.
    const auto render = [&](std::string& o) {
        const std::array head = {LineValue::actor(actor), LineValue::bytes(std::string_view(name))};
        responseLine(o, "identity", head);
    };
    // Compared in place: the name is copied only when the line is written.
    const bool same =
        place != nullptr && place->key && place->key->actor == actor && place->key->name == name;
    // The comparison result is passed in, so it has to cover each value that render writes. A
    // further value in the line would need a place in the comparison, in the key built here and in
    // render.
    RenderedLine<IdentityLineKey>::appendKnown(
        out, place, same, [&] { return IdentityLineKey{actor, name}; }, render);
    return true;
}

bool renderPoseProjectionLine(std::string& out, SlotIndex slot, const SlotCell& cell,
                              RenderedLine<PoseLineKey>* place) {
    const auto* active = occupied(cell);
    if (active == nullptr) return false;
    // A dead occupant goes through the same path with the body kept at death, so the line does not
    // say which of the two it describes; the project line does.
    const AlivePlayer* body = bodyOf(active->actor);
    if (body == nullptr) return false;
    PoseLineKey key;
    key.actor = ActiveSlot::actorId(slot, *active);
    key.position = body->position;
    key.previousPosition = body->previousPosition;
    key.velocity = body->velocity;
    key.nextJumpAt = body->runtime.nextJumpAt;
    key.poseRevision = body->poseRevision.value;
    // The damage pulse sits on the actor and not on the body, yet it is part of the line and
    // therefore of the key.
    key.damagePulse = active->actor.damagePulse;
    // The text is made from the key alone, so what is compared and what is written cannot drift
    // apart.
    RenderedLine<PoseLineKey>::append(out, place, key, [&](std::string& o) {
        const std::array head = {
            LineValue::actor(key.actor),          LineValue::vec(key.position),
            LineValue::vec(key.previousPosition), LineValue::vec(key.velocity),
            LineValue::u64(key.nextJumpAt),       LineValue::u64(key.poseRevision),
            LineValue::int_(key.damagePulse)};
        responseLine(o, "pose", head);
    });
    return true;
}

// Takes no place, so the line is formatted anew on each call for as long as the occupant has a
// client lock.
bool renderClientForcedViewLine(std::string& out, SlotIndex slot, const SlotCell& cell) {
    const auto* active = occupied(cell);
    if (active == nullptr) return false;
    const auto& lock = active->actor.forcedView.clientLock;
    if (!lock) return false;
    const auto& delivery = lock->delivery;
    // Two revisions identify the delivery, that of the map first and then its own. The publishing
    // time is optional and is passed on as such, so a lock without one still gets its line.
    const std::array head = {actorValue(slot, *active),
                             LineValue::u64(delivery.id.map.revision.value),
                             LineValue::u64(delivery.id.revision.value),
                             LineValue::int_(delivery.view.yaw),
                             LineValue::int_(delivery.view.pitch),
                             LineValue::optInt(lock->publishedAt)};
    responseLine(out, "view-lock", head);
    return true;
}

}  // namespace QzGameMachine::Bridge::Native
