/*
 * Pins the exact bytes of the two frag messages: the public one, built from attacker, victim, a
 * self flag and a cause, and the private one, built from the victim's name alone. A table fixes
 * the phrase for each listed cause, and further tests cover unusual names and the 96-byte limit.
 * The comparisons are bytewise, so a changed word, quote or full stop fails here.
 */
#include "machine/combat/FragTexts.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace QzGameMachine::Combat {
namespace FragTextsTest {
namespace {

TEST(CombatFragTexts, EveryPhraseByCauseAndSelf) {
    // The cause is kept as a raw number so the table can go beyond 7; 8, 200 and 255 must fall
    // back to the generic phrase.
    struct Case {
        uint8_t cause;
        bool self;
        std::string text;
    };
    // The self flag changes which causes have a phrase of their own. Causes 1, 4 and 5 have one
    // only with an attacker, 6 and 7 only for a self frag, while 2 and 3 share one text for self
    // but differ otherwise.
    const Case cases[] = {
        {0, true, "'Vic' was inexplicably fragged."},
        {1, true, "'Vic' was inexplicably fragged."},
        {2, true, "'Vic' was caught in their own rocket blast."},
        {3, true, "'Vic' was caught in their own rocket blast."},
        {4, true, "'Vic' was inexplicably fragged."},
        {5, true, "'Vic' was inexplicably fragged."},
        {6, true, "'Vic' chose to respawn."},
        {7, true, "'Vic' succumbed to the environment."},
        {8, true, "'Vic' was inexplicably fragged."},
        {255, true, "'Vic' was inexplicably fragged."},
        {0, false, "'Vic' was inexplicably fragged by 'Ann'."},
        {1, false, "'Vic' was railed by 'Ann'."},
        {2, false, "'Vic' was rocketed by 'Ann'."},
        {3, false, "'Vic' ate the direct rocket of 'Ann'."},
        {4, false, "'Vic' was lightning gunned by 'Ann'."},
        {5, false, "'Vic' was telefragged by 'Ann'."},
        {6, false, "'Vic' was inexplicably fragged by 'Ann'."},
        {7, false, "'Vic' was inexplicably fragged by 'Ann'."},
        {200, false, "'Vic' was inexplicably fragged by 'Ann'."},
    };
    for (const Case& c : cases) {
        // The braces turn the cause into an int; a uint8_t would be streamed as a character.
        SCOPED_TRACE(testing::Message() << "cause " << int{c.cause} << " self " << c.self);
        EXPECT_EQ(fragPublicText("Ann", "Vic", c.self, static_cast<DamageCause>(c.cause)).bytes(),
                  c.text);
    }
}

TEST(CombatFragTexts, NamesAreBytesQuotedOnlyInThePublicText) {
    // A self text never uses the attacker's name.
    EXPECT_EQ(fragPublicText("Other", "Vic", true, DamageCause::suicide).bytes(),
              "'Vic' chose to respawn.");
    EXPECT_EQ(fragPublicText("", "", false, DamageCause::rail).bytes(), "'' was railed by ''.");
    EXPECT_EQ(fragPublicText("", "", true, DamageCause::environment).bytes(),
              "'' succumbed to the environment.");
    // Stored bytes pass unchanged, a zero byte and an apostrophe included.
    const std::string odd("a\0'\xff", 4);
    EXPECT_EQ(fragPublicText(odd, "b", false, DamageCause::shaft).bytes(),
              "'b' was lightning gunned by '" + odd + "'.");

    // The private text adds no quotes, so an empty name leaves just a space before the full stop.
    EXPECT_EQ(privateFragText("Vic").bytes(), "You fragged Vic.");
    EXPECT_EQ(privateFragText("").bytes(), "You fragged .");
    EXPECT_EQ(privateFragText(odd).bytes(), "You fragged " + odd + ".");
}

TEST(CombatFragTexts, CutAfterTheNinetySixthByte) {
    // The longest text from 16-byte names is 66 bytes and stays whole.
    const std::string sixteen(16, 'n');
    const std::string longest =
        fragPublicText(sixteen, sixteen, false, DamageCause::unspecified).bytes();
    // The fixed part takes 34 bytes and the two names 32, which gives 66.
    EXPECT_EQ(longest.size(), 66u);
    EXPECT_EQ(longest, "'" + sixteen + "' was inexplicably fragged by '" + sixteen + "'.");

    const std::string victim(60, 'v');
    const std::string attacker(40, 'a');
    // This text is 120 bytes long. The limit applies to the finished text, not to each name: 78
    // bytes come before the attacker's name, so 18 of its 40 bytes survive and the ending is lost.
    const std::string full = "'" + victim + "' was railed by '" + attacker + "'.";
    EXPECT_EQ(fragPublicText(attacker, victim, false, DamageCause::rail).bytes(),
              full.substr(0, 96));

    const std::string selfFull = "'" + victim + "' was caught in their own rocket blast.";
    // Without this guard a shorter phrase would make substr return the whole text, and the
    // comparison would no longer exercise the cut. The text has 100 bytes, so four are dropped.
    ASSERT_GT(selfFull.size(), 96u);
    EXPECT_EQ(fragPublicText("", victim, true, DamageCause::directRocket).bytes(),
              selfFull.substr(0, 96));

    const std::string name(90, 'x');
    EXPECT_EQ(privateFragText(name).bytes(), ("You fragged " + name).substr(0, 96));
    // Exactly at the limit: 12 bytes of prefix, 83 of name and the full stop make 96, so nothing
    // is cut and the full stop remains last.
    EXPECT_EQ(privateFragText(std::string(83, 'y')).bytes().size(), 96u);
    EXPECT_EQ(privateFragText(std::string(83, 'y')).bytes().back(), '.');
}

}  // namespace
}  // namespace FragTextsTest
}  // namespace QzGameMachine::Combat
