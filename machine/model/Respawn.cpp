/*
 * Answers questions about a mode by using its numeric value as an index into one constant table,
 * so the policy, the single-flag queries and the printed name come from the same row. Rows
 * therefore have to stand in the order of the enumerators. Spawn site eligibility is decided apart
 * from the table, by a direct test for ctf.
 */
#include "machine/model/Respawn.hpp"

#include <array>
#include <string_view>

#include "machine/base/Assert.hpp"
#include "machine/base/Text.hpp"

namespace QzGamelogicModel {

namespace {

// The policy half is filled by position with plain booleans, so reordering the fields of
// RespawnPolicy would still compile but change what the rows mean.
struct ModeRow {
    std::string_view name;
    RespawnPolicy policy;
};

// teamMode, duelLike, arenaRounds, worldItems, timedRespawn,
// selfDamageAllowed, teammateDamageAllowed.
constexpr std::array<ModeRow, respawnModeCount> modeTable{{
    {"QzGamelogicModel.RespawnMode.ffa", {false, false, false, true, true, true, true}},
    {"QzGamelogicModel.RespawnMode.duel", {false, true, false, true, true, true, true}},
    {"QzGamelogicModel.RespawnMode.tdm", {true, false, false, true, true, true, true}},
    {"QzGamelogicModel.RespawnMode.ctf", {true, false, false, true, true, true, true}},
    {"QzGamelogicModel.RespawnMode.midairRocket", {false, true, false, true, true, true, true}},
    {"QzGamelogicModel.RespawnMode.clanArena", {true, false, true, false, false, false, false}},
    {"QzGamelogicModel.RespawnMode.dmm4", {false, true, false, true, true, true, true}},
    {"QzGamelogicModel.RespawnMode.sacrifice", {true, false, false, true, true, true, false}},
}};

const ModeRow& rowOf(RespawnMode mode) {
    const auto index = static_cast<unsigned>(mode);
    // A value outside the enumeration is a fault of the caller; never read
    // past the table.
    QZ_ASSERT(index < modeTable.size());
    return modeTable[index];
}

}  // namespace

RespawnPolicy policy(RespawnMode mode) {
    return rowOf(mode).policy;
}
bool teamMode(RespawnMode mode) {
    return rowOf(mode).policy.teamMode;
}
bool duelLike(RespawnMode mode) {
    return rowOf(mode).policy.duelLike;
}

bool teamIsAssigned(RespawnTeam team) {
    return team == RespawnTeam::cyan || team == RespawnTeam::gold;
}

bool spawnEligible(RespawnMode mode, RespawnTeam playerTeam, RespawnTeam siteTeam) {
    if (mode != RespawnMode::ctf) {
        return true;
    }
    // Neutral sites are accepted before teams are compared, so in ctf an unassigned player can use
    // a neutral site but no cyan or gold one.
    if (siteTeam == RespawnTeam::unassigned) {
        return true;
    }
    return playerTeam == siteTeam;
}

std::string repr(RespawnMode mode, unsigned prec) {
    return QzGameMachine::Text::constructor(rowOf(mode).name, {}, prec);
}

}  // namespace QzGamelogicModel
