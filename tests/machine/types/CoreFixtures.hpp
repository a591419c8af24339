// Small builders of cores with occupied slots for the state-model tests.
#pragma once

#include <cstdint>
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

}  // namespace QzGameMachine::CoreFixtures
