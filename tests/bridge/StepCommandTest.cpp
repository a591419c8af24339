/*
 * Pins the 64-bit words each bridge command turns into, so a changed layout, opcode or name fails
 * a comparison. One shared list pairs commands with the names and raw words expected of them, and
 * the first test walks it beside command_table() by index, so both must keep one order. Later
 * tests check that unused words are zero and that opcodes do not collide. The last ones cover the
 * helpers that pack names, buttons and fire metadata into words, and the texts of enum codes.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/wire/command.hpp"

namespace step_command_test {

using qz_game_machine::ActorId;
using namespace qz_game_machine::wire_generated;
using C = StepCommand;

// An actor is written as two words, slot first. The two values differ, so swapping them would fail
// in every row that uses A.
constexpr ActorId A{5, 0xE0E0};
constexpr uint64_t S = 5;       // A's slot word
constexpr uint64_t E = 0xE0E0;  // A's epoch word
// Signed fields are sign-extended to a full word, so -1 is expected as sixteen F digits, not as
// the 32-bit pattern 0xFFFFFFFF.
constexpr uint64_t minusOne = 0xFFFFFFFFFFFFFFFF;
constexpr uint64_t minus2 = 0xFFFFFFFFFFFFFFFE;

struct Row {
    StepCommand command;
    std::string_view name;
    // Words left out of the initializer are zero, so {8, {S, E}} also expects zero in the five
    // words after the epoch.
    RawCommand raw;
};

// One row per opcode, in the command table's order, with values that tell
// every word apart.
const std::vector<Row>& rows() {
    // Built once, on the first call. The order is not numeric: opcode 83 stands between 25 and 26,
    // and 80 between 43 and 48. A new command must take the same place here as in the variant.
    // Enum fields appear as their codes, so DropReason::Kick becomes 3.
    static const std::vector<Row> table{
        {C::AdvanceGameBy{33}, "advance-game-by", {0, {33}}},
        {C::SweepTimeouts{1234}, "sweep-timeouts", {1, {1234}}},
        {C::BeginHuman{9, 77}, "begin-human", {3, {9, 77}}},
        {C::ActivateHuman{A, 2, 3, 16, 0x1111, 0x2222},
         "activate-human",
         {4, {S, E, 2, 3, 16, 0x1111, 0x2222}}},
        {C::AbortHuman{A, 2, RejectReason::Timeout}, "abort-human", {5, {S, E, 2, 4}}},
        {C::HumanActivity{A, 88}, "human-activity", {6, {S, E, 88}}},
        {C::DropHuman{A, DropReason::Kick}, "drop-human", {7, {S, E, 3}}},
        {C::MarkDead{A}, "mark-dead", {8, {S, E}}},
        {C::Respawn{A}, "respawn", {9, {S, E}}},
        {C::AckForcedView{11, A, 12}, "ack-forced-view", {10, {11, S, E, 12}}},
        {C::StartMatch{}, "start-match", {14, {}}},
        {C::FireRocket{A, -1, -2}, "fire-rocket", {18, {S, E, minusOne, minus2}}},
        {C::ToSpectator{A}, "to-spectator", {20, {S, E}}},
        {C::ToPlayer{A}, "to-player", {21, {S, E}}},
        {C::ApplyKernelPickup{A, 4, 25, 0xABC}, "apply-kernel-pickup", {22, {S, E, 4, 25, 0xABC}}},
        {C::RotateDuel{}, "rotate-duel", {23, {}}},
        {C::ToTeam{A, 2}, "to-team", {24, {S, E, 2}}},
        {C::ChangeMode{GameMode::Sacrifice}, "change-mode", {25, {7}}},
        {C::PublishHostMatchEnd{}, "publish-host-match-end", {83, {}}},
        {C::CtfTouchFlag{A, 2}, "ctf-touch-flag", {26, {S, E, 2}}},
        {C::CtfTouchBase{A}, "ctf-touch-base", {27, {S, E}}},
        {C::SetReady{A, true}, "set-ready", {28, {S, E, 1}}},
        {C::ForceReadyAll{}, "force-ready-all", {29, {}}},
        {C::FillDuelSeats{}, "fill-duel-seat", {32, {}}},
        {C::AddBot{}, "add-bot", {34, {}}},
        {C::AdvanceProjectilesBy{16}, "advance-projectiles-by", {40, {16}}},
        {C::MovePlayer{A, 16384, -16384, 31, 64},
         "move-player",
         {43, {S, E, 16384, 0xFFFFFFFFFFFFC000, 31, 64}}},
        {C::ResolveFrameContacts{}, "resolve-frame-contacts", {80, {}}},
        {C::ActivateRuntimeTrigger{A, 65535}, "activate-runtime-trigger", {48, {S, E, 65535}}},
        {C::RemoveBot{A}, "remove-bot", {49, {S, E}}},
        {C::DecideBot{A, 0x4097700000000000}, "decide-bot", {51, {S, E, 0x4097700000000000}}},
        {C::ClearFramePublication{}, "clear-frame-publication", {52, {}}},
        {C::PublishForcedView{11, A, 12, -3},
         "publish-forced-view",
         {53, {11, S, E, 12, 0xFFFFFFFFFFFFFFFD}}},
        {C::AckClientForcedView{11, A, 12, 40}, "ack-client-forced-view", {54, {11, S, E, 12, 40}}},
        {C::SetDisplayName{A, 2, 0x6968, 0}, "set-display-name", {57, {S, E, 2, 0x6968, 0}}},
        {C::ChangeRules{RuleKey::RailTrail, 500}, "change-rules", {61, {38, 500}}},
        {C::LatchPlayerInput{A, -1, 2, 1000, 0x7FF, 0x80000001FFFFFFFF},
         "latch-player-input",
         {62, {S, E, minusOne, 2, 1000, 0x7FF, 0x80000001FFFFFFFF}}},
        {C::FireRailHitscan{A, 1, 2, 0xFF}, "fire-rail-hitscan", {63, {S, E, 1, 2, 0xFF}}},
        {C::FireShaftHitscan{A, 3, 4, 0x81}, "fire-shaft-hitscan", {64, {S, E, 3, 4, 0x81}}},
        {C::SetClientIdle{A, false}, "set-client-idle", {65, {S, E, 0}}},
        {C::PlayerSuicide{A}, "player-suicide", {66, {S, E}}},
        {C::ThrowSacrificeSoul{A, 100, -100},
         "throw-sacrifice-soul",
         {69, {S, E, 100, 0xFFFFFFFFFFFFFF9C}}},
        {C::InitializeBotBrain{A, BotProfile::NoviceV1, 0xBEEF},
         "initialize-bot-brain",
         {70, {S, E, 3, 0xBEEF}}},
        {C::SpawnNpc{BotProfile::ExpertV1, 42, 0x3F800000, 0x40000000, 0xC0400000, -32768, 99},
         "spawn-npc",
         {71, {4, 42, 0x3F800000, 0x40000000, 0xC0400000, 0xFFFFFFFFFFFF8000, 99}}},
        {C::AdvanceNpcs{33, 0x3FF0000000000000}, "advance-npcs", {72, {33, 0x3FF0000000000000}}},
        {C::DamageNpcsHitscan{A, HitscanWeapon::Shaft, -5, 6, 0xFFFFFFFF, true},
         "damage-npcs-hitscan",
         {73, {S, E, 1, 0xFFFFFFFFFFFFFFFB, 6, 0xFFFFFFFF, 1}}},
        {C::ConfigureNpcActivation{7, 200}, "configure-npc-activation", {74, {7, 200}}},
        {C::ConfigureOrderedChallenge{5}, "configure-ordered-challenge", {75, {5}}},
        {C::TouchChallengeZone{65535}, "touch-challenge-zone", {76, {65535}}},
        {C::ConfigureTrainingGoal{A, TrainingGoalKind::OrderedZones, 60000, 9},
         "configure-training-goal",
         {77, {S, E, 2, 60000, 9}}},
        {C::FireWeapon{A, GameFireWeapon::Shaft, -7, 8, 0x0000000A00000007, 0x0001003200000064},
         "fire-weapon",
         {78, {S, E, 2, 0xFFFFFFFFFFFFFFF9, 8, 0x0000000A00000007, 0x0001003200000064}}},
        {C::RotateDuelPublicQueue{}, "rotate-duel-public-queue", {81, {}}},
        {C::FillDuelSeatsArenaEntry{}, "fill-duel-seats-arena-entry", {82, {}}},
    };
    return table;
}

// Checks each command from three sides at one index: the variant alternative, the static table row
// and the encoding made by raw().
TEST(StepCommand, EveryRowWritesItsTagAndWords) {
    // ASSERT ends the test at once on a wrong count, which keeps table[i] within range in the loop
    // below.
    ASSERT_EQ(rows().size(), 53u);
    const auto table = command_table();
    ASSERT_EQ(table.size(), 53u);
    for (size_t i = 0; i < rows().size(); ++i) {
        const Row& row = rows()[i];
        SCOPED_TRACE(row.name);
        // The rows above follow the variant order, which is the table's.
        EXPECT_EQ(row.command.value.index(), i);
        EXPECT_EQ(row.command.name(), row.name);
        EXPECT_EQ(table[i].wire_name, row.name);
        EXPECT_EQ(table[i].opcode, row.raw.tag);
        EXPECT_EQ(row.command.raw(), row.raw);
    }
}

// Asks only which words are non-zero, so no field passed to check may encode as 0. RailTrail
// qualifies because its code is 38.
TEST(StepCommand, WordsBeyondTheFieldsStayZero) {
    // All-ones fields fill exactly the words the fields describe.
    const auto check = [](const StepCommand& command, size_t used) {
        SCOPED_TRACE(command.name());
        const RawCommand raw = command.raw();
        for (size_t w = 0; w < 7; ++w) {
            // Both sides are booleans and must match. For ToTeam, used is 3, so words 0 to 2 must
            // be non-zero and words 3 to 6 must be zero.
            EXPECT_EQ(raw.words[w] != 0, w < used) << "w" << (w + 1);
        }
    };
    const ActorId all{255, UINT64_MAX};
    check(C::AdvanceGameBy{UINT64_MAX}, 1);
    check(C::ToTeam{all, 255}, 3);
    check(C::ChangeRules{RuleKey::RailTrail, UINT64_MAX}, 2);
    check(C::SetDisplayName{all, UINT64_MAX, UINT64_MAX, UINT64_MAX}, 5);
    check(C::FireRailHitscan{all, -1, -1, 255}, 5);
    check(C::ConfigureTrainingGoal{all, TrainingGoalKind::OrderedZones, UINT64_MAX, 255}, 5);
    check(C::StartMatch{}, 0);
    // Looks at the field descriptions instead of encoded values. activate-human reaches the limit
    // of seven: two actor words, two more fields and three name words.
    for (size_t i = 0; i < command_table().size(); ++i) {
        EXPECT_LE(word_count(command_table()[i].fields), 7u);
    }
}

TEST(StepCommand, OpcodesAreDistinctAndTheUnusedOnesHaveNoVariant) {
    // Giving one of these 31 opcodes to a new command means removing it here and raising the
    // counts of 53.
    const std::set<uint64_t> unused{2,  11, 12, 13, 15, 16, 17, 19, 30, 31, 33, 35, 36, 37, 38, 39,
                                    41, 42, 44, 45, 46, 47, 50, 55, 56, 58, 59, 60, 67, 68, 79};
    std::set<uint64_t> used;
    std::set<std::string_view> names;
    std::set<std::string_view> variants;
    for (const CommandRow& row : command_table()) {
        // Sets drop duplicates, so two rows with the same opcode or name would leave a set smaller
        // than the table.
        used.insert(row.opcode);
        names.insert(row.wire_name);
        variants.insert(row.variant_name);
        EXPECT_EQ(unused.count(row.opcode), 0u) << row.wire_name;
    }
    EXPECT_EQ(used.size(), 53u);
    EXPECT_EQ(names.size(), 53u);
    EXPECT_EQ(variants.size(), 53u);
    // count() gives 0 or 1 for a set, so a sum of 0 means a forgotten opcode and 2 one listed on
    // both sides. The range holds 53 + 31 = 84 opcodes.
    for (uint64_t opcode = 0; opcode <= 83; ++opcode) {
        EXPECT_TRUE(used.count(opcode) + unused.count(opcode) == 1) << opcode;
    }
}

// set-display-name and activate-human carry a name in the same three words.
TEST(DisplayNames, PackAtMostSixteenBytesLittleEndian) {
    struct Case {
        const char* what;
        std::vector<uint8_t> name;
        uint64_t length, bytes_0, bytes_1;
    };
    const auto bytes = [](std::string_view text) {
        return std::vector<uint8_t>(text.begin(), text.end());
    };
    // The first byte goes into the lowest eight bits. In "cut", 20 bytes are reduced to 16: A
    // (0x41) is lowest in bytes_0, H (0x48) highest, and P (0x50) highest in bytes_1. In "binary"
    // only the length of 3 shows that the leading zero byte belongs to the name.
    const std::vector<Case> cases{
        {"cut", bytes("ABCDEFGHIJKLMNOPQRST"), 16, 0x4847464544434241u, 0x504F4E4D4C4B4A49u},
        {"abc", bytes("abc"), 3, 0x636261u, 0},
        {"nine", bytes("123456789"), 9, 0x3837363534333231u, 0x39u},
        {"empty", {}, 0, 0, 0},
        // Bytes are bytes: a zero byte and high bytes are carried as they are.
        {"binary", {0x00, 0xFF, 0x80}, 3, 0x80FF00u, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const auto renamed = set_display_name(A, c.name);
        EXPECT_EQ(renamed.actor, A);
        EXPECT_EQ(renamed.length, c.length);
        EXPECT_EQ(renamed.bytes_0, c.bytes_0);
        EXPECT_EQ(renamed.bytes_1, c.bytes_1);

        const auto activated = activate_human(A, 7, 8, c.name);
        EXPECT_EQ(activated, (C::ActivateHuman{A, 7, 8, c.length, c.bytes_0, c.bytes_1}));
    }
}

TEST(LatchFlags, ElevenButtonsInTheRecordsOrder) {
    EXPECT_EQ(latch_flags({}), 0u);
    // Each button is set alone, so two buttons with exchanged bits fail here, although the check
    // with all of them pressed would still pass.
    const std::vector<std::pair<LatchButtons, uint64_t>> single{
        {{.forward = true}, 1u << 0}, {{.back = true}, 1u << 1},        {{.left = true}, 1u << 2},
        {{.right = true}, 1u << 3},   {{.jump = true}, 1u << 4},        {{.fire1 = true}, 1u << 5},
        {{.fire2 = true}, 1u << 6},   {{.fire3 = true}, 1u << 7},       {{.kill = true}, 1u << 8},
        {{.ready = true}, 1u << 9},   {{.throw_soul = true}, 1u << 10},
    };
    for (const auto& [buttons, bit] : single) {
        EXPECT_EQ(latch_flags(buttons), bit);
    }
    const LatchButtons all{true, true, true, true, true, true, true, true, true, true, true};
    // Bits 0 to 10 together make 2048 - 1 = 0x7FF.
    EXPECT_EQ(latch_flags(all), 0x7FFu);
}

// The sequence takes the low 32 bits and the rewind time bits 32 to 62, while bit 63 marks that a
// rewind time is present.
TEST(FireMetadata, SequenceLowRewindHigh) {
    EXPECT_EQ(fire_metadata(7, std::nullopt), 7u);
    // 1000 is 0x3E8, and with the mark on top the high half becomes 0x800003E8.
    EXPECT_EQ(fire_metadata(7, 1000), 7u + (uint64_t{0x800003E8} << 32));
    // A rewind time of 0 still sets bit 63, which keeps it apart from no rewind time at all.
    EXPECT_EQ(fire_metadata(7, 0), 7u + (uint64_t{1} << 63));
    // Negative times are encoded like an absent one, with the high half zero.
    EXPECT_EQ(fire_metadata(7, -1), 7u);
    EXPECT_EQ(fire_metadata(7, INT64_MIN), 7u);
    // The sequence's 32-bit pattern, never sign-extended into the high half.
    EXPECT_EQ(fire_metadata(-1, std::nullopt), 0xFFFFFFFFu);
    EXPECT_EQ(fire_metadata(INT32_MIN, std::nullopt), 0x80000000u);
    EXPECT_EQ(fire_metadata(-1, 1000), 0xFFFFFFFFu + (uint64_t{0x800003E8} << 32));
    // Only the low 31 bits of the rewind time travel.
    EXPECT_EQ(fire_metadata(0, 0x7FFFFFFF), uint64_t{0xFFFFFFFF} << 32);
    // Bit 31 of the time is cut off and the mark takes its place, so 0x80000005 gives the same
    // word as a time of 5.
    EXPECT_EQ(fire_metadata(0, 0x80000005), uint64_t{0x80000005} << 32);
}

TEST(StepCommandEnums, WireNamesByCode) {
    EXPECT_EQ(wire_name(RejectReason::ProtocolError), "protocol-error");
    EXPECT_EQ(wire_name(RejectReason::Timeout), "timeout");
    EXPECT_EQ(wire_name(DropReason::Error), "error");
    EXPECT_EQ(wire_name(DropReason::Kick), "kick");
    EXPECT_EQ(wire_name(GameMode::MidairRocket), "midair-rocket");
    EXPECT_EQ(wire_name(GameMode::ClanArena), "clan-arena");
    EXPECT_EQ(wire_name(RuleKey::StartHealth), "start-health");
    EXPECT_EQ(wire_name(RuleKey::BotInaccuracy), "bot-inaccuracy");
    EXPECT_EQ(wire_name(RuleKey::RailTrail), "rail-trail");
    EXPECT_EQ(wire_name(BotProfile::ModernV1), "modern-v1");
    EXPECT_EQ(wire_name(BotProfile::NoviceV1), "novice-v1");
    EXPECT_EQ(wire_name(HitscanWeapon::Shaft), "shaft");
    EXPECT_EQ(wire_name(TrainingGoalKind::SurviveDuration), "survive-duration");
    EXPECT_EQ(wire_name(GameFireWeapon::Rocket), "rocket");
    // 8 is one past Sacrifice, whose code is 7. An unknown code gives an empty name instead of an
    // error.
    EXPECT_EQ(wire_name(static_cast<GameMode>(8)), "");
    // The position in this list is the code, so the order matters. These are the C++ spellings,
    // unlike the hyphenated wire names above.
    const std::vector<std::string_view> shown{"Ffa",          "Duel",      "Tdm",  "Ctf",
                                              "MidairRocket", "ClanArena", "Dmm4", "Sacrifice"};
    for (uint8_t code = 0; code < shown.size(); ++code) {
        EXPECT_EQ(debug_name(static_cast<GameMode>(code)), shown[code]);
    }
    // The enum is looked up by its type name as text, and an unknown name yields an empty list.
    EXPECT_EQ(enum_wire_names("RuleKey").size(), 39u);
    EXPECT_TRUE(enum_wire_names("Other").empty());
}

}  // namespace step_command_test
