// Small builders of cores with occupied slots for the state-model tests. They
// build states directly; whether a state would pass the whole-state invariant
// is up to each test.
#pragma once

#include <cstdint>
#include <string>

#include "machine/model/Model.hpp"
#include "machine/types/Core.hpp"

namespace QzGameMachine::CoreFixtures {

QzGamelogicModel::Vec3F32 vec(uint32_t x, uint32_t y, uint32_t z);

// At rest at the position with 100 health.
AlivePlayer bodyAt(const QzGamelogicModel::Vec3F32& position);
PlayerLife aliveAt(const QzGamelogicModel::Vec3F32& position);
PlayerLife deadAt(const QzGamelogicModel::Vec3F32& position, uint64_t respawnAtMs);

Actor humanActor(uint64_t client, PlayerLife life);
Actor botActor(PlayerLife life);

// An occupant with epoch e, the cell's counter at e + 1.
SlotCell activeCell(uint64_t occupantEpoch, Actor actor);
SlotCell reservedCell(MachineEpoch epoch, uint64_t slot, uint64_t occupantEpoch, uint64_t serial,
                      uint64_t client);

SlotIndex slot(uint64_t index);

// A body with only its positions and velocity set.
AlivePlayer plainBodyAt(const QzGamelogicModel::Vec3F32& position,
                        const QzGamelogicModel::Vec3F32& velocity = {});

PlayerLife alive(const AlivePlayer& body = {});
PlayerLife dead(const AlivePlayer& body = {});
PlayerLife spectating();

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
Core withActor(Core core, uint64_t index, const ActorSeat& seat);

ActorId actorId(uint64_t slot, uint64_t occupantEpoch);

Core coreIn(QzGamelogicModel::RespawnMode mode);

}  // namespace QzGameMachine::CoreFixtures
