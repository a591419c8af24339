/*
 * Pins down the respawn rules per game mode: the numeric tags, the policy flags, the printed names
 * and which spawn sites a player may use. The list of modes drives the tag and eligibility loops,
 * while the policy table spells out its own rows, so a new mode has to be entered in both to be
 * covered. Expected values are written out here instead of being taken from the functions under
 * test.
 */
#include "machine/model/Respawn.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>
#include <string_view>

namespace RespawnTest {
namespace {

// Built by appending: gcc 12 warns falsely on "(" + std::string + ")".
std::string parenthesised(std::string_view s) {
    std::string out("(");
    out += s;
    out += ')';
    return out;
}

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnPolicy;
using QzGamelogicModel::RespawnTeam;

// The order is part of the test: each mode stands at the index equal to its tag, and the
// eligibility loop visits just the modes listed here.
constexpr std::array<RespawnMode, 8> allModes{
    RespawnMode::ffa,          RespawnMode::duel,      RespawnMode::tdm,  RespawnMode::ctf,
    RespawnMode::midairRocket, RespawnMode::clanArena, RespawnMode::dmm4, RespawnMode::sacrifice,
};

TEST(RespawnMode, TagsAreTheHostsModeNumbers) {
    for (unsigned tag = 0; tag < allModes.size(); ++tag) {
        EXPECT_EQ(static_cast<unsigned>(allModes[tag]), tag);
    }
    EXPECT_EQ(static_cast<unsigned>(RespawnTeam::unassigned), 0u);
    EXPECT_EQ(static_cast<unsigned>(RespawnTeam::cyan), 1u);
    EXPECT_EQ(static_cast<unsigned>(RespawnTeam::gold), 2u);
}

TEST(RespawnMode, PolicyTable) {
    struct Row {
        RespawnMode mode;
        RespawnPolicy policy;  // team, duel, rounds, items, timed, self, mates
        const char* text;
    };
    // The flags are filled in by position, so reordering the fields of RespawnPolicy would shift
    // their meaning without a compile error. clanArena is the one row with rounds on and items,
    // timed and self off; sacrifice differs from tdm only in the last flag.
    const Row rows[] = {
        {RespawnMode::ffa, {0, 0, 0, 1, 1, 1, 1}, "QzGamelogicModel.RespawnMode.ffa"},
        {RespawnMode::duel, {0, 1, 0, 1, 1, 1, 1}, "QzGamelogicModel.RespawnMode.duel"},
        {RespawnMode::tdm, {1, 0, 0, 1, 1, 1, 1}, "QzGamelogicModel.RespawnMode.tdm"},
        {RespawnMode::ctf, {1, 0, 0, 1, 1, 1, 1}, "QzGamelogicModel.RespawnMode.ctf"},
        {RespawnMode::midairRocket,
         {0, 1, 0, 1, 1, 1, 1},
         "QzGamelogicModel.RespawnMode.midairRocket"},
        {RespawnMode::clanArena, {1, 0, 1, 0, 0, 0, 0}, "QzGamelogicModel.RespawnMode.clanArena"},
        {RespawnMode::dmm4, {0, 1, 0, 1, 1, 1, 1}, "QzGamelogicModel.RespawnMode.dmm4"},
        {RespawnMode::sacrifice, {1, 0, 0, 1, 1, 1, 0}, "QzGamelogicModel.RespawnMode.sacrifice"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.text);
        // Only the types are imported by name; policy, teamMode, duelLike and repr are found
        // through the namespace of their enum argument.
        EXPECT_EQ(policy(row.mode), row.policy);
        EXPECT_EQ(teamMode(row.mode), row.policy.teamMode);
        EXPECT_EQ(duelLike(row.mode), row.policy.duelLike);
        EXPECT_EQ(repr(row.mode), row.text);
        EXPECT_EQ(repr(row.mode, 1023), row.text);
        // The second argument decides on parentheses: 1023 still prints the bare name, 1024 wraps
        // it.
        EXPECT_EQ(repr(row.mode, 1024), parenthesised(row.text));
    }
}

TEST(RespawnTeam, OnlyCyanAndGoldAreAssigned) {
    EXPECT_FALSE(teamIsAssigned(RespawnTeam::unassigned));
    EXPECT_TRUE(teamIsAssigned(RespawnTeam::cyan));
    EXPECT_TRUE(teamIsAssigned(RespawnTeam::gold));
}

TEST(SpawnEligible, OnlyCaptureTheFlagRestrictsSitesByTeam) {
    const RespawnTeam teams[] = {RespawnTeam::unassigned, RespawnTeam::cyan, RespawnTeam::gold};
    for (RespawnMode mode : allModes) {
        for (RespawnTeam player : teams) {
            for (RespawnTeam site : teams) {
                SCOPED_TRACE(testing::Message()
                             << repr(mode) << " player " << static_cast<int>(player) << " site "
                             << static_cast<int>(site));
                // In ctf a site without a team is open to everyone and a team's site only to that
                // team. Of the nine player and site pairs, five pass: three with an unassigned
                // site, plus cyan on cyan and gold on gold. The other modes accept all nine.
                const bool expected =
                    mode != RespawnMode::ctf || site == RespawnTeam::unassigned || player == site;
                EXPECT_EQ(QzGamelogicModel::spawnEligible(mode, player, site), expected);
            }
        }
    }
    // The cases the rule is for, spelled out.
    EXPECT_FALSE(spawnEligible(RespawnMode::ctf, RespawnTeam::unassigned, RespawnTeam::cyan));
    EXPECT_TRUE(spawnEligible(RespawnMode::ctf, RespawnTeam::unassigned, RespawnTeam::unassigned));
    EXPECT_FALSE(spawnEligible(RespawnMode::ctf, RespawnTeam::gold, RespawnTeam::cyan));
    // The same kind of mismatch that ctf refuses is accepted in tdm, although both are team modes.
    EXPECT_TRUE(spawnEligible(RespawnMode::tdm, RespawnTeam::cyan, RespawnTeam::gold));
}

}  // namespace
}  // namespace RespawnTest
