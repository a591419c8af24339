// Small builders of cores with occupied slots for the state-model tests. They
// build states directly; whether a state would pass the whole-state invariant
// is up to each test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "machine/model/Model.hpp"
#include "machine/types/Core.hpp"

namespace QzGameMachine::CoreFixtures {

inline QzGamelogicModel::Vec3F32 vec(uint32_t x, uint32_t y, uint32_t z) {
    return QzGamelogicModel::Vec3F32{{x}, {y}, {z}};
}

inline AlivePlayer bodyAt(const QzGamelogicModel::Vec3F32& position) {
    AlivePlayer body;
    body.position = position;
    body.previousPosition = position;
    body.movement = canonicalMovementAt(position);
    body.resources.health = 100;
    return body;
}

inline PlayerLife aliveAt(const QzGamelogicModel::Vec3F32& position) {
    return PlayerLife{bodyAt(position)};
}

inline PlayerLife deadAt(const QzGamelogicModel::Vec3F32& position, uint64_t respawnAtMs) {
    return PlayerLife{DeadPlayer{bodyAt(position), GameTime{respawnAtMs}}};
}

inline Actor humanActor(uint64_t client, PlayerLife life) {
    Actor actor;
    actor.kind = ActorKind::human(HumanClient{client, MonotonicTimeNs{1000}, false});
    actor.name = "player";
    actor.life = std::move(life);
    return actor;
}

inline Actor botActor(PlayerLife life) {
    Actor actor;
    actor.kind = ActorKind::bot();
    actor.name = "bot";
    actor.life = std::move(life);
    return actor;
}

// An occupant with epoch e, the cell's counter at e + 1.
inline SlotCell activeCell(uint64_t occupantEpoch, Actor actor) {
    return SlotCell{CounterState::next(occupantEpoch + 1),
                    SlotPhase::active(ActiveSlot{std::move(actor), OccupantEpoch{occupantEpoch}})};
}

inline SlotCell reservedCell(MachineEpoch epoch, uint64_t slot, uint64_t occupantEpoch,
                             uint64_t serial, uint64_t client) {
    const ReservationToken token{epoch, ActorId{slot, OccupantEpoch{occupantEpoch}},
                                 ReservationSerial{serial}};
    return SlotCell{CounterState::next(occupantEpoch + 1),
                    SlotPhase::reserved(SlotReservation{token, client, MonotonicTimeNs{5000}})};
}

inline SlotIndex slot(uint64_t index) {
    return *SlotIndex::tryOf(index);
}

// A body with only its positions and velocity set.
inline AlivePlayer plainBodyAt(const QzGamelogicModel::Vec3F32& position,
                               const QzGamelogicModel::Vec3F32& velocity = {}) {
    AlivePlayer body;
    body.position = position;
    body.previousPosition = position;
    body.velocity = velocity;
    return body;
}

inline PlayerLife alive(const AlivePlayer& body = {}) {
    return PlayerLife{body};
}

inline PlayerLife dead(const AlivePlayer& body = {}) {
    return PlayerLife{DeadPlayer{body, GameTime{0}}};
}

inline PlayerLife spectating() {
    return PlayerLife{PlayerLife::Absent{}};
}

struct ActorSeat {
    std::string name;
    int64_t score = 0;
    PlayerLife life = alive();
    uint64_t occupantEpoch = 0;
    uint64_t joinTimeMs = 0;
    uint8_t captures = 0;
    QzGamelogicModel::RespawnTeam team = QzGamelogicModel::RespawnTeam::unassigned;
};

// The core with slot seated by a bot described by seat.
inline Core withActor(Core core, uint64_t index, const ActorSeat& seat) {
    Actor actor = botActor(seat.life);
    actor.name = seat.name;
    actor.team = seat.team;
    actor.joinTime = GameTime{seat.joinTimeMs};
    actor.score = seat.score;
    actor.captures = seat.captures;
    return Core::setSlot(std::move(core), slot(index), activeCell(seat.occupantEpoch, actor));
}

inline ActorId actorId(uint64_t slot, uint64_t occupantEpoch) {
    return ActorId{slot, OccupantEpoch{occupantEpoch}};
}

inline Core coreIn(QzGamelogicModel::RespawnMode mode) {
    Core core;
    core.rules.mode = mode;
    return core;
}

}  // namespace QzGameMachine::CoreFixtures
