// Game modes, teams, and the per-mode policy table the rest of the machine
// consults instead of testing modes one by one.
#pragma once

#include <cstdint>
#include <string>

namespace QzGamelogicModel {

// The tags are the host's game-mode numbers.
enum class RespawnMode : uint8_t {
    ffa = 0,
    duel = 1,
    tdm = 2,
    ctf = 3,
    midairRocket = 4,
    clanArena = 5,
    dmm4 = 6,
    sacrifice = 7,
};

inline constexpr unsigned respawnModeCount = 8;

enum class RespawnTeam : uint8_t {
    unassigned = 0,  // announced as "spectator"
    cyan = 1,
    gold = 2,
};

struct RespawnPolicy {
    bool teamMode = false;
    bool duelLike = false;
    bool arenaRounds = false;
    bool worldItems = false;
    bool timedRespawn = false;
    bool selfDamageAllowed = false;
    bool teammateDamageAllowed = false;

    friend constexpr bool operator==(const RespawnPolicy&, const RespawnPolicy&) = default;
};

RespawnPolicy policy(RespawnMode mode);
bool teamMode(RespawnMode mode);
bool duelLike(RespawnMode mode);

bool teamIsAssigned(RespawnTeam team);

// Whether a player of playerTeam may use a spawn site of siteTeam. Only
// capture the flag restricts sites; neutral sites serve everyone.
bool spawnEligible(RespawnMode mode, RespawnTeam playerTeam, RespawnTeam siteTeam);

// "QzGamelogicModel.RespawnMode.ctf", parenthesised at argument precedence.
std::string repr(RespawnMode mode, unsigned prec = 0);

}  // namespace QzGamelogicModel
