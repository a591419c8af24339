// Command records into machine commands: every edge of every row's checks,
// the packed words, and the identities that take the state's epoch.
#include "machine/bridge/CommandRecord.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace QzGameMachine::Bridge::Native {
namespace command_record_test {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::Vec3F32;

// Read as a signed 64-bit word this is -1, which is how the view cases below use it.
constexpr uint64_t allOnes = ~uint64_t{0};

// Builds an expected actor directly, with no check of the slot. The limit of 7 is the decoder's to
// enforce.
ActorId actorAt(uint64_t slot, uint64_t epoch) {
    return ActorId{slot, OccupantEpoch{epoch}};
}

// One record and what it should become. The words are numbered from 1 in the case names and
// comments, so w1 is words[0].
struct DecodeCase {
    const char* what;
    uint8_t tag;
    CommandWords words;
    // An empty value means that the record must be refused.
    std::optional<Command> expected;
    // The epoch of the machine's state, which is not part of the record. It comes last and has a
    // default, so cases that don't depend on it leave it out.
    uint64_t machineEpoch = 0;
};

// Runs each case through the decoder and compares the result with the expected command.
void expectDecodes(const std::vector<DecodeCase>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = tryCommandOfRaw(c.machineEpoch, c.tag, c.words);
        // This has to be an ASSERT, because the block below dereferences the expected command
        // whenever one was decoded. A mismatch ends the whole table, so later cases are not
        // reported.
        ASSERT_EQ(got.has_value(), c.expected.has_value());
        if (got) {
            // The kind of command is compared apart from its contents, so a failure tells a wrong
            // row from a wrong field.
            EXPECT_EQ(got->constructor(), c.expected->constructor());
            EXPECT_TRUE(*got == *c.expected);
        }
    }
}

TEST(CommandRecordDecode, TagsWithoutARowAreRefusedWhateverTheWords) {
    // There are 31 unused tags among the 84 from 0 to 83, which leaves the 53 rows counted at the
    // end of this test.
    const std::vector<unsigned> unused = {2,  11, 12, 13, 15, 16, 17, 19, 30, 31, 33,
                                          35, 36, 37, 38, 39, 41, 42, 44, 45, 46, 47,
                                          50, 55, 56, 58, 59, 60, 67, 68, 79};
    std::vector<unsigned> refused = unused;
    // The counter is wider than the tag on purpose: a uint8_t would wrap from 255 to 0 and the
    // loop would not end.
    for (unsigned tag = 84; tag <= 255; ++tag) refused.push_back(tag);
    // Three patterns are tried for each tag: zeros, all ones, and a lone 1 in w1. The answer must
    // depend on the tag and not on the words.
    for (const unsigned tag : refused) {
        SCOPED_TRACE(tag);
        EXPECT_FALSE(tryCommandOfRaw(0, static_cast<uint8_t>(tag), CommandWords{}));
        CommandWords ones;
        ones.fill(allOnes);
        EXPECT_FALSE(tryCommandOfRaw(0, static_cast<uint8_t>(tag), ones));
        EXPECT_FALSE(tryCommandOfRaw(0, static_cast<uint8_t>(tag), {1, 0, 0, 0, 0, 0, 0}));
    }
    // Every other tag up to 83 has a row: 53 in all.
    unsigned accepted = 0;
    // Going over all 256 tags also catches a row that was added without being taken off the unused
    // list.
    for (unsigned tag = 0; tag <= 255; ++tag) {
        CommandWords lowest{};
        // The rows whose lowest accepted value is not 0.
        if (tag == 26) lowest[2] = 1;
        // The time step of move-player is in w6 and starts at 1. For tag 26 above, w3 names a
        // flag, 1 or 2.
        if (tag == 43) lowest[5] = 1;
        if (tryCommandOfRaw(0, static_cast<uint8_t>(tag), lowest)) ++accepted;
    }
    EXPECT_EQ(accepted, 53u);
}

TEST(CommandRecordDecode, ActorsSlotsAndPayloadFreeRows) {
    CommandWords ones;
    ones.fill(allOnes);
    // A slot is 0 to 7, while its epoch may be any 64-bit value. Words that a row doesn't read are
    // mostly ignored: begin-human keeps 4 and 5 and drops the 6. The exception here is
    // resolve-frame-contacts, which decodes from zeros and is tried with other words after the
    // table.
    expectDecodes({
        {"rotate-duel ignores every word", 23, ones, Command::rotateDuel{}},
        {"resolve-frame-contacts all zero", 80, {}, Command::resolveFrameContacts{}},
        {"slot 7 with any epoch",
         8,
         {7, allOnes, 5, 5, 5, 5, 5},
         Command::markDead{actorAt(7, allOnes)}},
        {"slot 8 refused", 8, {8, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"slot 2^64-1 refused", 66, {allOnes, 3, 0, 0, 0, 0, 0}, std::nullopt},
        {"to-player", 21, {3, 9, 0, 0, 0, 0, 0}, Command::toPlayer{actorAt(3, 9)}},
        {"advance-game-by", 0, {33, allOnes, 0, 0, 0, 0, 0}, Command::advanceGameBy{33}},
        {"advance-projectiles-by decodes",
         40,
         {16, 0, 0, 0, 0, 0, 0},
         Command::advanceProjectilesBy{16}},
        {"sweep-timeouts",
         1,
         {allOnes, 0, 0, 0, 0, 0, 0},
         Command::sweepTimeouts{MonotonicTimeNs{allOnes}}},
        {"begin-human", 3, {4, 5, 6, 0, 0, 0, 0}, Command::beginHuman{4, MonotonicTimeNs{5}}},
        {"human-activity",
         6,
         {1, 2, 3, 0, 0, 0, 0},
         Command::humanActivity{actorAt(1, 2), MonotonicTimeNs{3}}},
        {"decide-bot keeps all 64 bits",
         51,
         {0, 1, allOnes, 0, 0, 0, 0},
         Command::decideBot{actorAt(0, 1), allOnes}},
        {"advance-npcs", 72, {16, allOnes, 1, 1, 1, 1, 1}, Command::advanceNpcs{16, allOnes}},
    });
    // Each one-word value of w1 … w7 turns resolve-frame-contacts down.
    for (unsigned n = 0; n < 7; ++n) {
        // The trace prints the word's number counted from 1, to agree with the names w1 to w7.
        SCOPED_TRACE(n + 1);
        CommandWords w{};
        w[n] = 1;
        EXPECT_FALSE(tryCommandOfRaw(0, 80, w));
    }
}

TEST(CommandRecordDecode, RangesEnumerationsAndTheTwoNumberings) {
    // Casts the raw number straight to a RuleKey, so the expected value doesn't depend on the
    // decoder's own key check.
    const auto key = [](unsigned k) { return static_cast<RuleKey>(k); };
    // Limits come in pairs, the last accepted value and the first refused one, such as a time step
    // of 64 and 65. The order of words is not the order of fields: the pickup record has 4, 50, 77
    // in w3 to w5, and its command takes 77, 4, 50. Bot profiles are numbered differently on the
    // wire, where 2 is modernV1 and 3 is noviceV1, so a plain cast of the word would not do.
    expectDecodes({
        {"change-rules key 36", 61, {36, 7, 0, 0, 0, 0, 0}, Command::changeRules{7, key(36)}},
        {"change-rules key 38",
         61,
         {38, allOnes, 0, 0, 0, 0, 0},
         Command::changeRules{allOnes, key(38)}},
        {"change-rules key 37", 61, {37, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"change-rules key 39", 61, {39, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"change-rules key 0 w3 1", 61, {0, 0, 1, 0, 0, 0, 0}, std::nullopt},
        {"move-player dt 64",
         43,
         {0, 0, allOnes, 2, 31, 64, allOnes},
         Command::movePlayer{actorAt(0, 0), PlayerMovement{View{-1, 2}, 31, 64}}},
        {"move-player dt 0", 43, {0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"move-player dt 65", 43, {0, 0, 0, 0, 0, 65, 0}, std::nullopt},
        {"move-player controls 32", 43, {0, 0, 0, 0, 32, 1, 0}, std::nullopt},
        {"ctf-touch-flag 0", 26, {0, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"ctf-touch-flag 3", 26, {0, 0, 3, 0, 0, 0, 0}, std::nullopt},
        {"ctf-touch-flag cyan", 26, {1, 1, 1, 0, 0, 0, 0}, Command::ctfTouchFlag{actorAt(1, 1), 1}},
        {"ctf-touch-flag gold", 26, {1, 1, 2, 0, 0, 0, 0}, Command::ctfTouchFlag{actorAt(1, 1), 2}},
        {"bot brain wire 2 is modern",
         70,
         {0, 0, 2, 9, 0, 0, 0},
         Command::initializeBotBrain{actorAt(0, 0), 9, BotProfile::modernV1}},
        {"bot brain wire 3 is novice",
         70,
         {0, 0, 3, 9, 0, 0, 0},
         Command::initializeBotBrain{actorAt(0, 0), 9, BotProfile::noviceV1}},
        {"bot brain wire 5", 70, {0, 0, 5, 9, 0, 0, 0}, std::nullopt},
        {"change-mode sacrifice",
         25,
         {7, 0, 0, 0, 0, 0, 0},
         Command::changeMode{RespawnMode::sacrifice}},
        {"change-mode 8", 25, {8, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"abort-human reason 4",
         5,
         {0, 0, 0, 4, 0, 0, 0},
         Command::abortHuman{ReservationToken{}, 4}},
        {"abort-human reason 5", 5, {0, 0, 0, 5, 0, 0, 0}, std::nullopt},
        {"drop-human reason 3", 7, {0, 0, 3, 0, 0, 0, 0}, Command::dropHuman{actorAt(0, 0), 3}},
        {"drop-human reason 4", 7, {0, 0, 4, 0, 0, 0, 0}, std::nullopt},
        {"to-team 2", 24, {0, 0, 2, 0, 0, 0, 0}, Command::toTeam{actorAt(0, 0), 2}},
        {"to-team 3", 24, {0, 0, 3, 0, 0, 0, 0}, std::nullopt},
        {"pickup kind 4",
         22,
         {0, 0, 4, 50, 77, 1, 1},
         Command::applyKernelPickup{actorAt(0, 0), 77, 4, 50}},
        {"pickup kind 5", 22, {0, 0, 5, 0, 0, 0, 0}, std::nullopt},
        {"set-ready 1", 28, {0, 0, 1, 0, 0, 0, 0}, Command::setReady{actorAt(0, 0), true}},
        {"set-ready 2", 28, {0, 0, 2, 0, 0, 0, 0}, std::nullopt},
        {"set-client-idle 2", 65, {0, 0, 2, 0, 0, 0, 0}, std::nullopt},
        {"trigger 65535",
         48,
         {0, 0, 65535, 0, 0, 0, 0},
         Command::activateRuntimeTrigger{actorAt(0, 0), 65535}},
        {"trigger 65536", 48, {0, 0, 65536, 0, 0, 0, 0}, std::nullopt},
        {"npc activation 255 255",
         74,
         {255, 255, 0, 0, 0, 0, 0},
         Command::configureNpcActivation{255, 255}},
        {"npc activation 256", 74, {0, 256, 0, 0, 0, 0, 0}, std::nullopt},
        {"challenge zones 256", 75, {256, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"touch zone 65535", 76, {65535, 0, 0, 0, 0, 0, 0}, Command::touchChallengeZone{65535}},
        {"touch zone 65536", 76, {65536, 0, 0, 0, 0, 0, 0}, std::nullopt},
        {"training goal",
         77,
         {2, 3, 2, 1000, 255, 0, 0},
         Command::configureTrainingGoal{actorAt(2, 3), 1000, 2, 255}},
        {"training goal kind 3", 77, {0, 0, 3, 0, 0, 0, 0}, std::nullopt},
        {"training goal deaths 256", 77, {0, 0, 0, 0, 256, 0, 0}, std::nullopt},
        {"rail hitscan mask 255",
         63,
         {0, 0, 1, 2, 255, 0, 0},
         Command::fireRailHitscan{actorAt(0, 0), HitscanShot{View{1, 2}, 255}}},
        {"shaft hitscan mask 256", 64, {0, 0, 1, 2, 256, 0, 0}, std::nullopt},
        {"damage npcs shaft",
         73,
         {0, 0, 1, 3, 4, 0xFFFF'FFFF, 1},
         Command::damageNpcsHitscan{actorAt(0, 0),
                                    NpcHitscanShot{1, View{3, 4}, 0xFFFF'FFFF, true}}},
        {"damage npcs weapon 2", 73, {0, 0, 2, 0, 0, 0, 0}, std::nullopt},
        {"damage npcs mask 2^32", 73, {0, 0, 0, 0, 0, uint64_t{1} << 32, 0}, std::nullopt},
        {"damage npcs strong 2", 73, {0, 0, 0, 0, 0, 0, 2}, std::nullopt},
        {"fire-weapon weapon 3", 78, {0, 0, 3, 0, 0, 0, 0}, std::nullopt},
    });
}

TEST(CommandRecordDecode, SignedWordsAndNpcPlacement) {
    // Taking 32767 from 2^64 - 1 leaves 2^64 - 32768, which is -32768 when the word is read as
    // signed.
    const uint64_t minus32768 = allOnes - 32767;  // 2^64 - 32768
    const uint64_t twoTo63 = uint64_t{1} << 63;
    // Builds a vector from raw float bits. Position words are carried as bit patterns, so no
    // number is converted and 0xFFFF'FFFF is as good a value as 1.
    const auto at = [](uint32_t x, uint32_t y, uint32_t z) {
        return Vec3F32{F32Bits{x}, F32Bits{y}, F32Bits{z}};
    };
    // Not every number is a loadout: 42 is one, while 3, 63 and 64 are refused in the table below.
    const auto loadout42 = *NpcLoadout::tryOfRaw(42);
    // For spawn-npc, w1 is the profile, w2 the loadout, w3 to w5 the position, w6 the signed yaw
    // and w7 a plain 64-bit value. Position words must fit 32 bits, so 0xFFFF'FFFF passes and 2^32
    // doesn't. Profile 4 on the wire is expertV1 and 5 is refused. View words are signed over
    // their full width, down to INT64_MIN.
    expectDecodes({
        {"yaw 2^64-32768",
         18,
         {0, 0, minus32768, twoTo63, 0, 0, 0},
         Command::fireRocket{actorAt(0, 0), View{-32768, INT64_MIN}}},
        {"throw soul",
         69,
         {4, 4, allOnes, 1, 0, 0, 0},
         Command::throwSacrificeSoul{actorAt(4, 4), View{-1, 1}}},
        {"spawn-npc loadout 42",
         71,
         {4, 42, 0xFFFF'FFFF, 1, 2, minus32768, 99},
         Command::spawnNpc{loadout42, NpcPose{at(0xFFFF'FFFF, 1, 2), -32768}, 99,
                           BotProfile::expertV1}},
        {"spawn-npc wire 2 modern",
         71,
         {2, 0, 0, 0, 0, 0, 0},
         Command::spawnNpc{NpcLoadout{}, NpcPose{}, 0, BotProfile::modernV1}},
        {"spawn-npc loadout 3", 71, {0, 3, 0, 0, 0, 0, 0}, std::nullopt},
        {"spawn-npc loadout 63", 71, {0, 63, 0, 0, 0, 0, 0}, std::nullopt},
        {"spawn-npc loadout 64", 71, {0, 64, 0, 0, 0, 0, 0}, std::nullopt},
        {"spawn-npc x 2^32", 71, {0, 0, uint64_t{1} << 32, 0, 0, 0, 0}, std::nullopt},
        {"spawn-npc z 2^32", 71, {0, 0, 0, 0, uint64_t{1} << 32, 0, 0}, std::nullopt},
        {"spawn-npc profile 5", 71, {5, 0, 0, 0, 0, 0, 0}, std::nullopt},
    });
}

TEST(CommandRecordDecode, IdentitiesTakeTheStateEpoch) {
    const ActorId actor = actorAt(5, 6);
    // Epoch 7 belongs to the machine and appears twice, in the view's identity and in its map's.
    // The 6 inside the actor is the occupant's epoch, a separate number that the record does
    // carry.
    const ForcedViewId view{MachineEpoch{7}, MapId{MachineEpoch{7}, MapRevision{11}}, actor,
                            ViewRevision{12}};
    // The trailing 7 of each case is the machine epoch handed to the decoder. In the forced-view
    // rows w1 is the map revision, w2 and w3 the actor and w4 the view revision, so {11, 5, 6, 12}
    // gives the identity built above. The slot is still checked: 8 in w2 refuses the record even
    // with a good epoch.
    expectDecodes({
        {"activate-human",
         4,
         {5, 6, 8, 9, 2, 0x3150, allOnes},
         Command::activateHuman{ReservationToken{MachineEpoch{7}, actor, ReservationSerial{8}},
                                MonotonicTimeNs{9}, "P1"},
         7},
        {"abort-human",
         5,
         {5, 6, 8, 0, 0, 0, 0},
         Command::abortHuman{ReservationToken{MachineEpoch{7}, actor, ReservationSerial{8}}, 0},
         7},
        {"ack-forced-view", 10, {11, 5, 6, 12, 3, 3, 3}, Command::acknowledgeForcedView{view}, 7},
        {"ack-forced-view slot 8", 10, {11, 8, 6, 12, 0, 0, 0}, std::nullopt, 7},
        {"publish-forced-view",
         53,
         {11, 5, 6, 12, allOnes, 3, 3},
         Command::publishForcedView{view, -1},
         7},
        {"ack-client-forced-view",
         54,
         {11, 5, 6, 12, 4, 0, 0},
         Command::acknowledgeClientForcedView{view, 4},
         7},
    });
}

TEST(CommandRecordDecode, LatchedInputFlagsAndFireMetadata) {
    // Fixes the actor, view and game time, and leaves the two packed words, flags in w6 and
    // metadata in w7, to the caller.
    const auto latch = [](uint64_t flags, uint64_t meta) {
        return tryCommandOfRaw(0, 62, {1, 2, allOnes, 5, 700, flags, meta});
    };
    // For records that should decode. The check is an EXPECT because an ASSERT can't be used in a
    // lambda that returns a value; on refusal a default input is returned, so the test goes on
    // without reading an empty optional.
    const auto latched = [&](uint64_t flags, uint64_t meta) {
        const auto c = latch(flags, meta);
        EXPECT_TRUE(c);
        return c ? std::get<Command::latchPlayerInput>(c->value) : Command::latchPlayerInput{};
    };
    // 2047 is 2^11 - 1, which sets bits 0 to 10, one for each of the eleven flags.
    const auto all = latched(2047, 0).input;
    EXPECT_TRUE(all.forward && all.back && all.left && all.right && all.jump && all.fire1 &&
                all.fire2 && all.fire3 && all.throwSoul && all.kill && all.ready);
    // Bit 11 has no flag, and an unknown bit refuses the record instead of being ignored.
    EXPECT_FALSE(latch(2048, 0));

    // Comparing the whole input, not one flag, also shows that bit 8 sets nothing besides kill and
    // that the view and time come from the other words.
    PlayerInput killOnly;
    killOnly.view = View{-1, 5};
    killOnly.gameTime = 700;
    killOnly.kill = true;
    const auto kill = latched(256, 0);
    EXPECT_EQ(kill.input, killOnly);
    EXPECT_EQ(kill.actor, actorAt(1, 2));
    EXPECT_EQ(kill.input.sequence, 0);
    EXPECT_FALSE(kill.input.rewindClaim);
    // Bit 10 is throwSoul and bit 9, tried below, is ready. The neighbouring flags are checked to
    // be clear so that a shift by one bit would show.
    const auto soul = latched(1024, 0).input;
    EXPECT_TRUE(soul.throwSoul);
    EXPECT_FALSE(soul.kill || soul.ready || soul.fire3);
    EXPECT_TRUE(latched(512, 0).input.ready);

    // The sequence is the low half of w7 read as a signed 32-bit number, so 0xFFFF'FFFF is -1. It
    // sits on the command itself, beside the input.
    const auto minusOne = latched(0, 0xFFFF'FFFF);
    EXPECT_EQ(minusOne.sequence, -1);
    EXPECT_FALSE(minusOne.viewTimeMs);
    // Bit 63 says that a view time is present, and bits 32 to 62 hold it. Here that gives 7, with
    // 5 as the sequence.
    const auto withValue = latched(0, (uint64_t{1} << 63) | (uint64_t{7} << 32) | 5);
    EXPECT_EQ(withValue.sequence, 5);
    EXPECT_EQ(withValue.viewTimeMs, std::optional<uint64_t>(7));
    // A view time of 0 is not the same as none: the mark alone yields a present value of 0.
    const auto bitAlone = latched(0, uint64_t{1} << 63);
    EXPECT_EQ(bitAlone.sequence, 0);
    EXPECT_EQ(bitAlone.viewTimeMs, std::optional<uint64_t>(0));
    // With bit 63 clear the 123 above the sequence is ignored, not refused. The low half has just
    // its top bit set, which is INT32_MIN.
    const auto ignoredHigh = latched(0, (uint64_t{123} << 32) | 0x8000'0000u);
    EXPECT_EQ(ignoredHigh.sequence, INT32_MIN);
    EXPECT_FALSE(ignoredHigh.viewTimeMs);
    // The mark is not part of the time, so all ones leave 31 bits, 0x7FFF'FFFF.
    EXPECT_EQ(latched(0, allOnes).viewTimeMs, std::optional<uint64_t>(0x7FFF'FFFF));
}

TEST(CommandRecordDecode, FireWeaponTimingWords) {
    // Fixes the actor, the weapon (2, the shaft) and the view, and leaves the packed words w6 and
    // w7 to the caller.
    const auto fire = [](uint64_t timing, uint64_t rewind) {
        return tryCommandOfRaw(0, 78, {3, 4, 2, allOnes, 1, timing, rewind});
    };
    // In w7 bit 48 is the highest with a meaning. Bits 49 and 63, the two ends of the range above
    // it, refuse the record.
    EXPECT_FALSE(fire(0, uint64_t{1} << 49));
    EXPECT_FALSE(fire(0, uint64_t{1} << 63));
    // Bit 48 alone becomes the boolean at the end of the timing, and the four numbers before it
    // stay 0.
    const auto rewindOnly = fire(0, uint64_t{1} << 48);
    ASSERT_TRUE(rewindOnly);
    const Command expected = Command::fireWeapon{
        actorAt(3, 4), View{-1, 1}, FireWeaponTiming{0, 0, 0, 0, true}, Command::fireWeapon::shaft};
    EXPECT_TRUE(*rewindOnly == expected);
    // Fills the number fields to their widths with bit 48 clear. The low half of w6 is signed, so
    // 0xFFFF'FFFE reads as -2. The other halves stay unsigned, and bits 32 to 47 of w7 give
    // 0xFFFF.
    const auto packed =
        fire((uint64_t{0xFFFF'FFFF} << 32) | 0xFFFF'FFFE, (uint64_t{0xFFFF} << 32) | 0xFFFF'FFFF);
    ASSERT_TRUE(packed);
    const auto& shot = std::get<Command::fireWeapon>(packed->value);
    EXPECT_EQ(shot.timing, (FireWeaponTiming{-2, 0xFFFF'FFFF, 0xFFFF'FFFF, 0xFFFF, false}));
}

// set-display-name carries its name in w3 to w5, activate-human in w5 to w7;
// both read it alike.
TEST(CommandRecordDecode, DisplayNameBytes) {
    using Name = std::optional<std::string>;
    // An empty optional stands for a refused record, which keeps it apart from an accepted name of
    // length 0.
    const auto renamed = [](uint64_t length, uint64_t lo, uint64_t hi) -> Name {
        const auto c = tryCommandOfRaw(0, 57, {0, 0, length, lo, hi, 0, 0});
        if (!c) return std::nullopt;
        return std::get<Command::setDisplayName>(c->value).name;
    };
    const auto activated = [](uint64_t length, uint64_t lo, uint64_t hi) -> Name {
        const auto c = tryCommandOfRaw(0, 4, {0, 0, 0, 0, length, lo, hi});
        if (!c) return std::nullopt;
        return std::get<Command::activateHuman>(c->value).name;
    };
    // The two lambdas have different types, so both are wrapped in std::function to share one list
    // and run through the same checks.
    for (const auto& named : {std::function(renamed), std::function(activated)}) {
        // The first character is the lowest byte: 0x50 is P and 0x31 is 1.
        EXPECT_EQ(named(2, 0x3150, 0), std::optional<std::string>("P1"));
        EXPECT_EQ(named(0, allOnes, allOnes), std::optional<std::string>(""));
        EXPECT_EQ(named(16, 0x4847'4645'4443'4241, 0x504F'4E4D'4C4B'4A49),
                  std::optional<std::string>("ABCDEFGHIJKLMNOP"));
        // Name bytes are kept as they are, zeros and 0xFF included. The expected string needs its
        // explicit length of 3, since a plain literal would end at its first zero byte.
        EXPECT_EQ(named(3, 0x0000'0000'0000'FF00, 0),
                  std::optional<std::string>(std::string("\0\xFF\0", 3)));
        // The ninth byte is the lowest of the second word, 0x49 or I. The 0xFF bytes above it are
        // past the length.
        EXPECT_EQ(named(9, 0x4847'4645'4443'4241, 0xFFFF'FFFF'FFFF'FF49),
                  std::optional<std::string>("ABCDEFGHI"));
        // The whole length word is compared with 16, so a huge value is refused and not cut down
        // to its low bits.
        EXPECT_FALSE(named(17, 0, 0));
        EXPECT_FALSE(named(allOnes, 0, 0));
    }
    // In set-display-name w6 and w7 must be zero, though bytes of the name words past the length
    // are ignored.
    EXPECT_FALSE(tryCommandOfRaw(0, 57, {0, 0, 1, 0, 0, 1, 0}));
    EXPECT_FALSE(tryCommandOfRaw(0, 57, {0, 0, 1, 0, 0, 0, 1}));
}

// A must-be-zero word that is not zero refuses the record; one row per word.
TEST(CommandRecordDecode, MustBeZeroWords) {
    struct ZeroRow {
        uint8_t tag;
        CommandWords accepted;
        // Counted from 1 like the names w1 to w7, hence the n - 1 at the index below. From this
        // word to w7 the row accepts zeros and nothing else.
        unsigned firstZeroWord;
    };
    const std::vector<ZeroRow> rows = {
        {80, {}, 1}, {57, {}, 6}, {61, {}, 3}, {63, {}, 6}, {64, {}, 6}, {69, {}, 5},
        {70, {}, 5}, {74, {}, 3}, {75, {}, 2}, {76, {}, 2}, {77, {}, 6},
    };
    for (const auto& row : rows) {
        // The unchanged record has to pass first. Otherwise a refusal below could come from
        // another word and would prove nothing.
        ASSERT_TRUE(tryCommandOfRaw(0, row.tag, row.accepted)) << int{row.tag};
        for (unsigned n = row.firstZeroWord; n <= 7; ++n) {
            SCOPED_TRACE(testing::Message() << "tag " << int{row.tag} << " w" << n);
            // A fresh copy for each n keeps the other words at their accepted values, so a single
            // word is at fault.
            CommandWords w = row.accepted;
            w[n - 1] = 1;
            EXPECT_FALSE(tryCommandOfRaw(0, row.tag, w));
            // All ones after 1 makes sure that the whole word is compared, high bits included.
            w[n - 1] = allOnes;
            EXPECT_FALSE(tryCommandOfRaw(0, row.tag, w));
        }
    }
}

TEST(CommandRecordDecode, HelperFunctions) {
    EXPECT_EQ(trySlotOfRaw(7), std::optional<uint64_t>(7));
    EXPECT_FALSE(trySlotOfRaw(8));
    // An epoch of all ones is fine for an actor. With the arguments swapped, the same number as a
    // slot is refused.
    EXPECT_EQ(tryActorOfRaw(0, allOnes), std::optional<ActorId>(actorAt(0, allOnes)));
    EXPECT_FALSE(tryActorOfRaw(allOnes, 0));
    // The loop runs two past the last key, 38, and crosses the gap at 37. Accepted keys keep their
    // wire number.
    for (uint64_t k = 0; k <= 40; ++k) {
        SCOPED_TRACE(k);
        const auto key = tryRuleKeyOfRaw(k);
        EXPECT_EQ(key.has_value(), k <= 38 && k != 37);
        if (key) {
            EXPECT_EQ(static_cast<uint64_t>(*key), k);
        }
    }
    // The lowest byte comes first, the order in which display names are unpacked.
    EXPECT_EQ(bytesOfWord(0x0807'0605'0403'0201), (std::array<uint8_t, 8>{1, 2, 3, 4, 5, 6, 7, 8}));
}

}  // namespace command_record_test
}  // namespace QzGameMachine::Bridge::Native
