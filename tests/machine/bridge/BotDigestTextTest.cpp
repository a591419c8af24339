// The modern bot state as the digest writes it, spelled out in full: the
// digest appends it in place, and the returned text form must stay the same
// bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "machine/base/Text.hpp"
#include "machine/bridge/ResponseLines.hpp"
#include "machine/types/Bot.hpp"

namespace QzGameMachine {
namespace bot_digest_text_test {

// Every field is set, with the ends of the 64-bit ranges where signs and digits could go wrong.
// The two generators and the two error views differ, so fields written in the wrong place would
// show.
ModernBotStateV1 widest() {
    ModernBotStateV1 state;
    state.skill = BotSkill::expert;
    state.motor = ModernBotMotorStateV1{GameplayRng{1, UINT64_MAX}, INT64_MIN, -1};
    state.aimRng = GameplayRng{0, 0};
    state.lastDecisionAt = GameTime{UINT64_MAX};
    state.acquireAt = GameTime{0};
    state.target = ActorId{7, OccupantEpoch{UINT64_MAX}};
    state.nextErrorAt = GameTime{10};
    state.aimError = View{INT64_MIN, INT64_MAX};
    state.aimErrorGoal = View{-512, 0};
    return state;
}

TEST(BotDigestText, TheModernStateSpelledOut) {
    const std::string expected =
        "{ skill := QzGameMachine.BotSkill.expert, motor := { rng := { schemaVersion := 1, "
        "state := 18446744073709551615 }, burstTicksLeft := -9223372036854775808, "
        "movesLeft := -1 }, aimRng := { schemaVersion := 0, state := 0 }, lastDecisionAt := "
        "{ value := 18446744073709551615 }, acquireAt := { value := 0 }, target := some { "
        "slot := 7, occupantEpoch := { value := 18446744073709551615 } }, nextErrorAt := { "
        "value := 10 }, aimError := { yaw := -9223372036854775808, pitch := "
        "9223372036854775807 }, aimErrorGoal := { yaw := -512, pitch := 0 } }";
    // The returned and the flattened form must both equal the text above, in which a target that
    // is present is written with "some".
    ModernBotStateV1 state = widest();
    EXPECT_EQ(repr(state), expected);
    EXPECT_EQ(Bridge::Native::flatRepr(state), expected);

    // The prefix shows that appending keeps what the string already holds instead of replacing it.
    std::string appended = "modern-v1:";
    appendRepr(appended, state);
    EXPECT_EQ(appended, "modern-v1:" + expected);

    // Without a target the field stays in the text and reads "none"; it is not left out.
    state.target.reset();
    state.skill = BotSkill::novice;
    const std::string untargeted = repr(state);
    EXPECT_NE(untargeted.find("target := none, nextErrorAt"), std::string::npos);
    // rfind with position 0 can only match at the start, so this is a prefix check.
    EXPECT_EQ(untargeted.rfind("{ skill := QzGameMachine.BotSkill.novice, motor := ", 0), 0u);
}

// Four calls in a row on one string: each form is added directly after the last, with no
// separator.
TEST(BotDigestText, TheSmallFormsAppendWhatTheyReturn) {
    std::string out = "x";
    appendRepr(out, View{-5, 6});
    appendRepr(out, GameTime{42});
    appendRepr(out, ActorId{0, OccupantEpoch{3}});
    appendRepr(out, GameplayRng{2, 9});
    EXPECT_EQ(out, "x" + repr(View{-5, 6}) + repr(GameTime{42}) +
                       repr(ActorId{0, OccupantEpoch{3}}) + repr(GameplayRng{2, 9}));
    EXPECT_EQ(repr(View{-5, 6}), "{ yaw := -5, pitch := 6 }");
    EXPECT_EQ(repr(ActorId{0, OccupantEpoch{3}}), "{ slot := 0, occupantEpoch := { value := 3 } }");
    // As an argument the enum name needs brackets; at precedence 0, as inside the record above, it
    // stands bare.
    EXPECT_EQ(repr(BotSkill::standard, Text::argPrec), "(QzGameMachine.BotSkill.standard)");
    EXPECT_EQ(repr(BotSkill::standard, 0), "QzGameMachine.BotSkill.standard");
}

}  // namespace bot_digest_text_test
}  // namespace QzGameMachine
