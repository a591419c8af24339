// One player's body and life: where the body is and how it moves (stored in
// single precision, with the exact double-precision movement state beside
// it), what it carries, the input latched for it, and whether it is absent,
// alive or dead.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "machine/model/Float64Vec3.hpp"
#include "machine/model/Model.hpp"
#include "machine/model/Respawn.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// A view direction in angle units (65536 per turn); also a bot's aim error.
struct View {
    int64_t yaw = 0;
    int64_t pitch = 0;

    friend constexpr bool operator==(const View&, const View&) = default;
};

// The exact working state of movement; the stored body keeps its
// single-precision projection beside it.
struct CanonicalMovementState {
    QzGamelogicModel::Geometry::Float64::Vec3 position;
    QzGamelogicModel::Geometry::Float64::Vec3 velocity;

    // All six doubles finite; subnormals and -0.0 are fine.
    static bool wellFormed(const CanonicalMovementState& m);
    // Both vectors round to the stored ones exactly, position checked first.
    static bool projectsTo(const CanonicalMovementState& m,
                           const QzGamelogicModel::Vec3F32& position,
                           const QzGamelogicModel::Vec3F32& velocity);

    friend bool operator==(const CanonicalMovementState&, const CanonicalMovementState&) = default;
};

// The movement state of a body placed at rest: the position widened exactly,
// velocity +0.0 in every component.
CanonicalMovementState canonicalMovementAt(const QzGamelogicModel::Vec3F32& position);

struct Resources {
    int64_t health = 0;
    int64_t armor = 0;
    int64_t slugs = 0;  // rail ammunition
    int64_t rockets = 0;
    int64_t cells = 0;  // shaft ammunition

    friend constexpr bool operator==(const Resources&, const Resources&) = default;
};

// Per-body weapon and regeneration timers, game time in milliseconds.
struct PlayerRuntime {
    std::optional<uint64_t> reservedDeadline;  // kept and compared; nothing reads it yet
    std::optional<uint64_t> powerupUntil;
    std::optional<uint64_t> protectedUntil;  // spawn protection in dmm4
    uint64_t nextFireAt = 0;                 // shared by rail, shaft and rocket
    uint64_t nextJumpAt = 0;                 // next jump or wall kick
    uint64_t nextCadenceAt = 0;              // next regeneration step
    uint64_t nextPainSoundAt = 0;
    uint64_t shaftSoundUntil = 0;  // no further shaft fire sound before it

    friend constexpr bool operator==(const PlayerRuntime&, const PlayerRuntime&) = default;
};

// A lag-compensation claim: the state image the client was viewing when it
// fired, valid only for the body's pose revision at latch time.
struct RewindClaim {
    uint64_t viewTimeMs = 0;
    uint64_t poseRevision = 0;
    uint64_t weaponCode = 0;  // 1 rail (fire1), 2 shaft (fire3)

    friend constexpr bool operator==(const RewindClaim&, const RewindClaim&) = default;
};

// The input latched for an actor and consumed by the next frame.
struct PlayerInput {
    View view;
    int64_t sequence = 0;  // the client's input sequence number
    std::optional<RewindClaim> rewindClaim;
    uint64_t gameTime = 0;  // milliseconds
    bool forward = false;
    bool back = false;
    bool left = false;
    bool right = false;
    bool jump = false;
    bool fire1 = false;
    bool fire2 = false;
    bool fire3 = false;
    bool throwSoul = false;
    bool kill = false;
    bool ready = false;

    friend constexpr bool operator==(const PlayerInput&, const PlayerInput&) = default;
};

// A body in the world.
struct AlivePlayer {
    QzGamelogicModel::Vec3F32 position;
    QzGamelogicModel::Vec3F32 previousPosition;  // equal to position when placed
    QzGamelogicModel::Vec3F32 velocity;
    std::optional<CanonicalMovementState> movement;
    View view;
    Resources resources;
    PlayerRuntime runtime;
    PoseRevision poseRevision;

    friend bool operator==(const AlivePlayer&, const AlivePlayer&) = default;
};

struct DeadPlayer {
    AlivePlayer body;  // as it was at death
    GameTime respawnAt;

    friend bool operator==(const DeadPlayer&, const DeadPlayer&) = default;
};

struct PlayerLife {
    struct Absent {
        friend constexpr bool operator==(const Absent&, const Absent&) = default;
    };

    std::variant<Absent, AlivePlayer, DeadPlayer> value;

    // A body exists, also while dead.
    static bool physicallyPresent(const PlayerLife& life);
    // The stored vectors of the body (the one kept at death for a dead life)
    // are stable, and its exact movement state, when present, is finite and
    // projects onto them.
    static bool numericallySupported(const PlayerLife& life);

    friend bool operator==(const PlayerLife&, const PlayerLife&) = default;
};

// The body of a life: the living one, or the one kept at death; null for a
// life without a body.
inline const AlivePlayer* bodyOf(const PlayerLife& life) {
    if (const AlivePlayer* alive = std::get_if<AlivePlayer>(&life.value)) return alive;
    if (const DeadPlayer* dead = std::get_if<DeadPlayer>(&life.value)) return &dead->body;
    return nullptr;
}
inline AlivePlayer* bodyOf(PlayerLife& life) {
    if (AlivePlayer* alive = std::get_if<AlivePlayer>(&life.value)) return alive;
    if (DeadPlayer* dead = std::get_if<DeadPlayer>(&life.value)) return &dead->body;
    return nullptr;
}

struct SpawnSiteF32 {
    QzGamelogicModel::Vec3F32 position;
    int64_t yaw = 0;
    QzGamelogicModel::RespawnTeam team = QzGamelogicModel::RespawnTeam::unassigned;

    // The position is stable; the yaw is not tested.
    static bool stable(const SpawnSiteF32& site);

    friend constexpr bool operator==(const SpawnSiteF32&, const SpawnSiteF32&) = default;
};

// "{ yaw := -512, pitch := 0 }"
std::string repr(const View& view, unsigned prec = 0);
void appendRepr(std::string& out, const View& view);

}  // namespace QzGameMachine
