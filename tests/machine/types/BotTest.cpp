#include "machine/types/Bot.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace QzGameMachine {
namespace BotTest {
namespace {

const std::vector<BotProfile> allProfiles = {BotProfile::legacyV1, BotProfile::dummyV1,
                                             BotProfile::noviceV1, BotProfile::modernV1,
                                             BotProfile::expertV1};

TEST(BotProfileNumbering, WireCodesAndMachineTagsStayApart) {
    struct Case {
        uint64_t wireCode;
        BotProfile profile;
        uint8_t machineTag;
    };
    const std::vector<Case> cases = {
        {0, BotProfile::legacyV1, 0}, {1, BotProfile::dummyV1, 1},  {2, BotProfile::modernV1, 3},
        {3, BotProfile::noviceV1, 2}, {4, BotProfile::expertV1, 4},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wireCode);
        EXPECT_EQ(tryBotProfileOfWireCode(c.wireCode), c.profile);
        EXPECT_EQ(wireCode(c.profile), c.wireCode);
        EXPECT_EQ(static_cast<uint8_t>(c.profile), c.machineTag);
    }
    for (uint64_t code : {uint64_t{5}, uint64_t{255}, uint64_t{1} << 32, UINT64_MAX}) {
        EXPECT_EQ(tryBotProfileOfWireCode(code), std::nullopt);
    }
}

TEST(BotBrain, InitializeByProfile) {
    const uint64_t seed = 0x0123456789ABCDEFull;
    EXPECT_EQ(BotBrain::initialize(BotProfile::dummyV1, seed), BotBrain{BotBrain::Dummy{}});
    EXPECT_EQ(BotBrain::initialize(BotProfile::legacyV1, seed),
              (BotBrain{LegacyBotStateV1{GameplayRng{1, seed}, 0, 0}}));

    const struct {
        BotProfile profile;
        BotSkill skill;
    } modern[] = {{BotProfile::noviceV1, BotSkill::novice},
                  {BotProfile::modernV1, BotSkill::standard},
                  {BotProfile::expertV1, BotSkill::expert}};
    const uint64_t firstOutput = GameplayRng::next(GameplayRng::seed(seed)).output;
    for (const auto& m : modern) {
        SCOPED_TRACE(static_cast<int>(m.profile));
        const BotBrain brain = BotBrain::initialize(m.profile, seed);
        const auto* state = std::get_if<ModernBotStateV1>(&brain.value);
        ASSERT_NE(state, nullptr);
        EXPECT_EQ(state->skill, m.skill);
        // The motor keeps the unadvanced generator; aiming starts from its first output.
        EXPECT_EQ(state->motor, (ModernBotMotorStateV1{GameplayRng{1, seed}, 0, 0}));
        EXPECT_EQ(state->aimRng, (GameplayRng{1, firstOutput}));
        EXPECT_EQ(state->lastDecisionAt, GameTime{0});
        EXPECT_EQ(state->acquireAt, GameTime{0});
        EXPECT_EQ(state->target, std::nullopt);
        EXPECT_EQ(state->nextErrorAt, GameTime{0});
        EXPECT_EQ(state->aimError, (View{0, 0}));
        EXPECT_EQ(state->aimErrorGoal, (View{0, 0}));
    }
}

TEST(BotBrain, ProfileRoundTrips) {
    for (BotProfile p : allProfiles) {
        for (uint64_t seed : {uint64_t{0}, uint64_t{42}, UINT64_MAX}) {
            SCOPED_TRACE(testing::Message() << static_cast<int>(p) << " seed " << seed);
            EXPECT_EQ(BotBrain::tryProfile(BotBrain::initialize(p, seed)), p);
        }
    }
    EXPECT_EQ(BotBrain::tryProfile(BotBrain{}), std::nullopt);
}

TEST(BotBrain, SeedsDecideTheBrain) {
    EXPECT_EQ(BotBrain::initialize(BotProfile::expertV1, 99),
              BotBrain::initialize(BotProfile::expertV1, 99));
    const BotBrain a = BotBrain::initialize(BotProfile::modernV1, 0x10);
    const BotBrain b = BotBrain::initialize(BotProfile::modernV1, 0x11);
    EXPECT_NE(a, b);
    const auto& sa = std::get<ModernBotStateV1>(a.value);
    const auto& sb = std::get<ModernBotStateV1>(b.value);
    EXPECT_EQ(sa.motor.rng.state ^ sb.motor.rng.state, 1u);
    EXPECT_NE(sa.aimRng, sb.aimRng);
    // Same seed, different skill: different brains.
    EXPECT_NE(BotBrain::initialize(BotProfile::noviceV1, 7),
              BotBrain::initialize(BotProfile::expertV1, 7));
}

TEST(NpcLoadout, DecodesSixBits) {
    using S = WeaponSupply;
    struct Case {
        uint64_t raw;
        std::optional<NpcLoadout> loadout;
    };
    const std::vector<Case> cases = {
        {0, NpcLoadout{S::none, S::none, S::none}},
        {42, NpcLoadout{S::armed, S::armed, S::armed}},
        {0b100001, NpcLoadout{S::decisionOnly, S::none, S::armed}},
        {0b000100, NpcLoadout{S::none, S::decisionOnly, S::none}},
        {0b010000, NpcLoadout{S::none, S::none, S::decisionOnly}},
        {63, std::nullopt},
        {64, std::nullopt},
        {0b000011, std::nullopt},
        {0b001100, std::nullopt},
        {0b110000, std::nullopt},
        {UINT64_MAX, std::nullopt},
        {(uint64_t{1} << 32) | 42, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.raw);
        EXPECT_EQ(NpcLoadout::tryOfRaw(c.raw), c.loadout);
    }
}

TEST(NpcLoadout, ResourcesAndColour) {
    using S = WeaponSupply;
    const Resources start{125, 50, 7, 8, 9};
    struct Case {
        NpcLoadout loadout;
        Resources resources;
        Resources decision;
        uint32_t color;
    };
    const std::vector<Case> cases = {
        {{S::none, S::none, S::none}, {125, 50, 0, 0, 0}, {125, 50, 0, 0, 0}, 0x000000u},
        {{S::armed, S::armed, S::armed}, {125, 50, 999, 999, 999}, {125, 50, 1, 1, 1}, 0xF0F0F0u},
        {{S::decisionOnly, S::none, S::armed}, {125, 50, 0, 0, 999}, {125, 50, 1, 0, 1}, 0x0060F0u},
        {{S::none, S::decisionOnly, S::none}, {125, 50, 0, 0, 0}, {125, 50, 0, 1, 0}, 0x600000u},
        {{S::armed, S::decisionOnly, S::decisionOnly},
         {125, 50, 999, 0, 0},
         {125, 50, 1, 1, 1},
         0x60F060u},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.color);
        EXPECT_EQ(NpcLoadout::resources(c.loadout, start), c.resources);
        EXPECT_EQ(NpcLoadout::decisionResources(c.loadout, start), c.decision);
        EXPECT_EQ(NpcLoadout::bodyColor(c.loadout), c.color);
    }
}

TEST(BotText, SkillNames) {
    EXPECT_EQ(repr(BotSkill::novice), "QzGameMachine.BotSkill.novice");
    EXPECT_EQ(repr(BotSkill::standard), "QzGameMachine.BotSkill.standard");
    EXPECT_EQ(repr(BotSkill::expert, 1024), "(QzGameMachine.BotSkill.expert)");
}

TEST(BotText, FreshExpertState) {
    const BotBrain brain = BotBrain::initialize(BotProfile::expertV1, 0);
    EXPECT_EQ(repr(std::get<ModernBotStateV1>(brain.value)),
              "{ skill := QzGameMachine.BotSkill.expert, motor := { rng := { schemaVersion := 1, "
              "state := 0 }, burstTicksLeft := 0, movesLeft := 0 }, aimRng := { schemaVersion := "
              "1, state := 16294208416658607535 }, lastDecisionAt := { value := 0 }, acquireAt := "
              "{ value := 0 }, target := none, nextErrorAt := { value := 0 }, aimError := { yaw := "
              "0, pitch := 0 }, aimErrorGoal := { yaw := 0, pitch := 0 } }");
}

TEST(BotText, StateWithTargetAndNegativeNumbers) {
    ModernBotStateV1 s;
    s.skill = BotSkill::novice;
    s.motor = ModernBotMotorStateV1{GameplayRng{1, 42}, -3, 17};
    s.aimRng = GameplayRng{1, UINT64_MAX};
    s.lastDecisionAt = GameTime{100};
    s.acquireAt = GameTime{250};
    s.target = ActorId{3, OccupantEpoch{7}};
    s.nextErrorAt = GameTime{18446744073709551615ull};
    s.aimError = View{-512, 40};
    s.aimErrorGoal = View{12, -7};
    EXPECT_EQ(repr(s, 1024),
              "{ skill := QzGameMachine.BotSkill.novice, motor := { rng := { schemaVersion := 1, "
              "state := 42 }, burstTicksLeft := -3, movesLeft := 17 }, aimRng := { schemaVersion "
              ":= 1, state := 18446744073709551615 }, lastDecisionAt := { value := 100 }, "
              "acquireAt := { value := 250 }, target := some { slot := 3, occupantEpoch := { value "
              ":= 7 } }, nextErrorAt := { value := 18446744073709551615 }, aimError := { yaw := "
              "-512, pitch := 40 }, aimErrorGoal := { yaw := 12, pitch := -7 } }");
}

}  // namespace
}  // namespace BotTest
}  // namespace QzGameMachine
