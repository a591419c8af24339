/*
 * Pins, byte for byte, the announcement texts built from names, teams, rules and scores. The early
 * tests fix two base rules: a text is cut after 96 bytes, and name bytes pass through without
 * escaping. The later tests rely on both when they compare finished announcements, including names
 * too long to fit. Lengths count bytes, not characters, so a cut may split a UTF-8 character.
 */
#include "machine/types/ExternalText.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace QzGameMachine {
namespace ExternalTextTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using namespace std::string_literals;

// Bytes 0x00 and 0xFF inside a name must pass through unchanged.
const std::string oddName = "a\0b\xFF"s;

// A text of exactly 96 bytes is kept whole, and the 97th byte is dropped without any marker such
// as an ellipsis.
TEST(ExternalText, OfBytesCutsAfterTheNinetySixthByte) {
    EXPECT_EQ(ExternalText::ofBytes("").bytes(), "");
    EXPECT_EQ(ExternalText::ofBytes(std::string(96, 'x')).size(), 96u);
    EXPECT_EQ(ExternalText::ofBytes(std::string(97, 'x')).bytes(), std::string(96, 'x'));
    // The s suffix keeps the literal's full length of three bytes; as a plain C string it would
    // end at the zero byte and the check would prove nothing.
    const std::string withNul = "x\0y"s;
    EXPECT_EQ(ExternalText::ofBytes(withNul).bytes(), withNul);
}

// Quoting adds one quote at each end and escapes nothing, so these three bytes become five.
TEST(ExternalText, NameBytesKeepsEveryByte) {
    const std::vector<uint8_t> name = {'a', 0x00, 0xFF};
    EXPECT_EQ(nameBytes(name), "a\0\xFF"s);
    EXPECT_EQ(quotedExternalName(nameBytes(name)), "'a\0\xFF'"s);
}

// The unassigned team reads "spectator", which is not the name of its enum value, so the word
// cannot be derived from the enumerator.
TEST(ExternalText, TeamWords) {
    EXPECT_EQ(objectiveTeamText(ObjectiveTeam::cyan), "cyan");
    EXPECT_EQ(objectiveTeamText(ObjectiveTeam::gold), "gold");
    EXPECT_EQ(respawnTeamText(RespawnTeam::unassigned), "spectator");
    EXPECT_EQ(respawnTeamText(RespawnTeam::cyan), "cyan");
    EXPECT_EQ(respawnTeamText(RespawnTeam::gold), "gold");
}

TEST(ExternalText, FixedTexts) {
    EXPECT_EQ(majorInfo().bytes(), "major");
    EXPECT_EQ(matchCountdownAbortedText().bytes(), "Match aborted.");
    EXPECT_EQ(matchStartedText().bytes(), "Match has begun.");
    EXPECT_EQ(arenaRoundStartedText().bytes(), "Round has begun.");
    EXPECT_EQ(sacrificeRoundStartedText().bytes(), "The Soul is available.");
}

// Sets the mode and the limits that the countdown cases vary; other fields keep their defaults.
// The four numbers share one type, so their order at the call matters.
Rules rulesOf(RespawnMode mode, uint64_t fragLimit, uint64_t timeLimitMs, uint64_t roundLimit,
              uint64_t roundTimeLimitMs) {
    Rules rules;
    rules.mode = mode;
    rules.fragLimit = fragLimit;
    // Milliseconds, while the countdown shows whole minutes rounded down: 600000 gives "TL:10" and
    // 59999 gives "TL:0".
    rules.timeLimit = timeLimitMs;
    rules.arenaRoundLimit = roundLimit;
    // Also in milliseconds and rounded down, so 179999 gives "RTL:2". The clan arena case shows
    // this and the round limit in place of FL and TL.
    rules.arenaRoundTimeLimit = roundTimeLimitMs;
    return rules;
}

TEST(ExternalText, Announcements) {
    // The name labels a failing row in the trace, which helps because several rows expect the same
    // text.
    struct Case {
        std::string name;
        ExternalText text;
        std::string expected;
    };
    // A name of 100 bytes, and one whose 95th byte starts a two-byte UTF-8
    // character ("é" = C3 A9): the cut keeps C3 and drops A9.
    const std::string long100(100, 'n');
    // The opening quote takes the first of the 96 bytes, which leaves room for 95 bytes of the
    // name.
    const std::string splitChar = std::string(94, 'e') + "\xC3\xA9" + "z";
    // Some rows sit on the edge of a rule. Queue positions 0 and 1 both report 0 players ahead, so
    // the count is the position less one but never below zero, while the broadcast prints the
    // position itself. Round code 0 is a draw, 1 is cyan, and both 2 and 9 print gold. A returned
    // flag with no name "returned home", but an empty name still counts as a player and prints as
    // two quotes.
    const std::vector<Case> cases = {
        {"joined cyan", teamJoinedText("Bob", RespawnTeam::cyan), "'Bob' joined the cyan team."},
        {"joined gold", teamJoinedText("Bob", RespawnTeam::gold), "'Bob' joined the gold team."},
        {"joined spectators", teamJoinedText("Bob", RespawnTeam::unassigned),
         "'Bob' joined the spectator team."},
        {"joined, odd bytes", teamJoinedText(oddName, RespawnTeam::cyan),
         "'a\0b\xFF' joined the cyan team."s},
        {"switched cyan", teamSwitchedText("Bob", RespawnTeam::cyan),
         "'Bob' switched to the Cyan team."},
        {"switched gold", teamSwitchedText("Bob", RespawnTeam::gold),
         "'Bob' switched to the Gold team."},
        {"switched spectators", teamSwitchedText("Bob", RespawnTeam::unassigned),
         "'Bob' switched to the spectator team."},
        {"ready", readinessText("Bob", true), "'Bob' is ready."},
        {"not ready", readinessText("Bob", false), "'Bob' is no longer ready."},
        {"empty name", readinessText("", true), "'' is ready."},
        {"100-byte name cut", readinessText(long100, true), "'" + std::string(95, 'n')},
        {"cut inside a character", readinessText(splitChar, true),
         "'" + std::string(94, 'e') + "\xC3"},
        {"took", ctfTakenText("Bob", ObjectiveTeam::gold), "'Bob' took the gold flag."},
        {"dropped", ctfDroppedText("Bob", ObjectiveTeam::cyan), "'Bob' dropped the cyan flag."},
        {"returned home", ctfReturnedText(std::nullopt, ObjectiveTeam::gold),
         "The gold flag returned home."},
        {"returned by", ctfReturnedText("Bob", ObjectiveTeam::cyan),
         "'Bob' returned the cyan flag."},
        {"returned by empty name", ctfReturnedText("", ObjectiveTeam::cyan),
         "'' returned the cyan flag."},
        {"captured", ctfCapturedText(oddName, ObjectiveTeam::cyan),
         "'a\0b\xFF' captured the cyan flag!"s},
        {"queue 0", duelQueueText(0),
         "You are now in line to play.  There are 0 players ahead of you."},
        {"queue 1", duelQueueText(1),
         "You are now in line to play.  There are 0 players ahead of you."},
        {"queue 3", duelQueueText(3),
         "You are now in line to play.  There are 2 players ahead of you."},
        {"queue 255", duelQueueText(255),
         "You are now in line to play.  There are 254 players ahead of you."},
        {"queue broadcast", duelQueueBroadcastText("Bob", 2),
         "'Bob' waits in the duel queue (position 2)."},
        {"queue broadcast 0", duelQueueBroadcastText("Bob", 0),
         "'Bob' waits in the duel queue (position 0)."},
        {"enters", duelPromotionText("Bob", true), "'Bob' enters the arena."},
        {"became a player", duelPromotionText("Bob", false),
         "Spectator 'Bob' has become a player."},
        {"countdown", matchCountdownText(rulesOf(RespawnMode::ffa, 20, 600000, 7, 120000)),
         "Match begins in 5. FL:20 TL:10"},
        {"countdown below a minute",
         matchCountdownText(rulesOf(RespawnMode::tdm, 0, 59999, 7, 120000)),
         "Match begins in 5. FL:0 TL:0"},
        {"countdown in clan arena",
         matchCountdownText(rulesOf(RespawnMode::clanArena, 20, 600000, 7, 179999)),
         "Match begins in 5. RL:7 RTL:2"},
        {"round drawn", arenaRoundEndedText(0, 3, 3), "Round drawn.  Cyan 3 - 3 Gold"},
        {"cyan round", arenaRoundEndedText(1, -1, 2), "Cyan wins the round.  Cyan -1 - 2 Gold"},
        {"gold round", arenaRoundEndedText(2, 0, 4), "Gold wins the round.  Cyan 0 - 4 Gold"},
        {"gold round, other code", arenaRoundEndedText(9, 0, 4),
         "Gold wins the round.  Cyan 0 - 4 Gold"},
        {"sacrifice gold", sacrificeRoundEndedText(ObjectiveTeam::gold, 37, 100, 0, 1),
         "Gold wins the round, 37-100.  Cyan 0 - 1 Gold"},
        {"sacrifice cyan", sacrificeRoundEndedText(ObjectiveTeam::cyan, 100, 0, 2, -1),
         "Cyan wins the round, 100-0.  Cyan 2 - -1 Gold"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.text.bytes(), c.expected);
        // Holds for the uncut rows as well, so a longer wording that breaks the limit shows up
        // here.
        EXPECT_LE(c.text.size(), maxExternalTextBytes);
    }
}

// With a 200-byte name the cut falls inside the name, so everything after it is lost, including
// the closing quote, team and verb. That is why texts from different functions compare equal here.
TEST(ExternalText, LongNamesAreCutInEveryAnnouncement) {
    // The byte 0xFF never occurs in valid UTF-8, so this also shows that the cut neither checks
    // nor repairs the encoding.
    const std::string name(200, '\xFF');
    const std::vector<ExternalText> texts = {
        teamJoinedText(name, RespawnTeam::cyan),
        teamSwitchedText(name, RespawnTeam::gold),
        ctfTakenText(name, ObjectiveTeam::cyan),
        ctfDroppedText(name, ObjectiveTeam::gold),
        ctfReturnedText(name, ObjectiveTeam::cyan),
        ctfCapturedText(name, ObjectiveTeam::gold),
        duelQueueBroadcastText(name, 1),
        duelPromotionText(name, true),
    };
    for (const ExternalText& text : texts) {
        EXPECT_EQ(text.bytes(), "'" + std::string(95, '\xFF'));
    }
    // This text has words before the name: "Spectator" with its space and quote takes 11 bytes,
    // which leaves 85 of the 96 for the name.
    EXPECT_EQ(duelPromotionText(name, false).bytes(), "Spectator '" + std::string(85, '\xFF'));
}

}  // namespace
}  // namespace ExternalTextTest
}  // namespace QzGameMachine
