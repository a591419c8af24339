// Small builders of core records for the tests of the projection, the
// scoreboard and the cue sounds. They build states directly; whether a state
// would pass the whole-state invariant is up to each test.
#pragma once

#include <cstdint>
#include <string>
#include <utility>

#include "machine/types/Core.hpp"

namespace QzGameMachine::Fixture {

inline QzGamelogicModel::Vec3F32 vec(uint32_t x, uint32_t y, uint32_t z) {
    return {{x}, {y}, {z}};
}

inline AlivePlayer bodyAt(const QzGamelogicModel::Vec3F32& position,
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
inline Core withActor(Core core, uint64_t slot, const ActorSeat& seat) {
    Actor actor;
    actor.kind = ActorKind::bot();
    actor.name = seat.name;
    actor.team = seat.team;
    actor.joinTime = GameTime{seat.joinTimeMs};
    actor.score = seat.score;
    actor.captures = seat.captures;
    actor.life = seat.life;
    const SlotCell cell{CounterState::next(seat.occupantEpoch + 1),
                        SlotPhase::active(ActiveSlot{actor, OccupantEpoch{seat.occupantEpoch}})};
    return Core::setSlot(std::move(core), *SlotIndex::tryOf(slot), cell);
}

inline ActorId actorId(uint64_t slot, uint64_t occupantEpoch) {
    return ActorId{slot, OccupantEpoch{occupantEpoch}};
}

inline Core coreIn(QzGamelogicModel::RespawnMode mode) {
    Core core;
    core.rules.mode = mode;
    return core;
}

}  // namespace QzGameMachine::Fixture
