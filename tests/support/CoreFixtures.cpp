/*
 * Builds test states from the inside out: a body becomes a life, the life goes into an actor, the
 * actor into a slot cell, and withActor puts the cell into a core. Values are passed on by copy or
 * move, so the fixtures share no state.
 */
#include "tests/support/CoreFixtures.hpp"

#include <utility>

namespace QzGameMachine::CoreFixtures {

QzGamelogicModel::Vec3F32 vec(uint32_t x, uint32_t y, uint32_t z) {
    return QzGamelogicModel::Vec3F32{{x}, {y}, {z}};
}

// Both positions are the same, so the body has no movement behind it, and the movement state is
// derived from that position too.
AlivePlayer bodyAt(const QzGamelogicModel::Vec3F32& position) {
    AlivePlayer body;
    body.position = position;
    body.previousPosition = position;
    body.movement = canonicalMovementAt(position);
    body.resources.health = 100;
    return body;
}

PlayerLife aliveAt(const QzGamelogicModel::Vec3F32& position) {
    return PlayerLife{bodyAt(position)};
}

// The body keeps its 100 health; it is the DeadPlayer around it that makes the life a dead one.
PlayerLife deadAt(const QzGamelogicModel::Vec3F32& position, uint64_t respawnAtMs) {
    return PlayerLife{DeadPlayer{bodyAt(position), GameTime{respawnAtMs}}};
}

Actor humanActor(uint64_t client, PlayerLife life) {
    Actor actor;
    actor.kind = ActorKind::human(HumanClient{client, MonotonicTimeNs{1000}, false});
    actor.name = "player";
    actor.life = std::move(life);
    return actor;
}

Actor botActor(PlayerLife life) {
    Actor actor;
    actor.kind = ActorKind::bot();
    actor.name = "bot";
    actor.life = std::move(life);
    return actor;
}

// The counter stands one past the occupant, so epoch 2 gives 3 and the next occupant cannot get 2
// again.
SlotCell activeCell(uint64_t occupantEpoch, Actor actor) {
    return SlotCell{CounterState::next(occupantEpoch + 1),
                    SlotPhase::active(ActiveSlot{std::move(actor), OccupantEpoch{occupantEpoch}})};
}

// The slot goes into the token alone, so the caller must place the cell at that same index.
SlotCell reservedCell(MachineEpoch epoch, uint64_t slot, uint64_t occupantEpoch, uint64_t serial,
                      uint64_t client) {
    const ReservationToken token{epoch, ActorId{slot, OccupantEpoch{occupantEpoch}},
                                 ReservationSerial{serial}};
    return SlotCell{CounterState::next(occupantEpoch + 1),
                    SlotPhase::reserved(SlotReservation{token, client, MonotonicTimeNs{5000}})};
}

// Dereferenced unchecked: the index must be one that SlotIndex accepts.
SlotIndex slot(uint64_t index) {
    return *SlotIndex::tryOf(index);
}

AlivePlayer plainBodyAt(const QzGamelogicModel::Vec3F32& position,
                        const QzGamelogicModel::Vec3F32& velocity) {
    AlivePlayer body;
    body.position = position;
    body.previousPosition = position;
    body.velocity = velocity;
    return body;
}

PlayerLife alive(const AlivePlayer& body) {
    return PlayerLife{body};
}

// Respawn time 0 is never in the future.
PlayerLife dead(const AlivePlayer& body) {
    return PlayerLife{DeadPlayer{body, GameTime{0}}};
}

PlayerLife spectating() {
    return PlayerLife{PlayerLife::Absent{}};
}

Core withActor(Core core, uint64_t index, const ActorSeat& seat) {
    Actor actor = botActor(seat.life);
    actor.name = seat.name;
    actor.team = seat.team;
    actor.joinTime = GameTime{seat.joinTimeMs};
    actor.score = seat.score;
    actor.captures = seat.captures;
    return Core::setSlot(std::move(core), slot(index), activeCell(seat.occupantEpoch, actor));
}

ActorId actorId(uint64_t slot, uint64_t occupantEpoch) {
    return ActorId{slot, OccupantEpoch{occupantEpoch}};
}

Core coreIn(QzGamelogicModel::RespawnMode mode) {
    Core core;
    core.rules.mode = mode;
    return core;
}

}  // namespace QzGameMachine::CoreFixtures
