/*
 * Checks the text that players receive for a scoreboard and at the end of a match, byte for byte
 * and in order. Tests build a Core with coreIn and add players through withActor, which returns
 * the changed Core, so its result has to be assigned back. The effects made from that Core go
 * through textsOf, which checks audience, info and length and leaves plain strings to compare. The
 * column, time and headline helpers are tested on their own first, so a fault in one of them shows
 * up there as well as in the full rows.
 */
#include "machine/types/Scoreboard.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/CoreFixtures.hpp"

namespace QzGameMachine {
namespace ScoreboardTest {
namespace {

using namespace CoreFixtures;
using QzGamelogicModel::RespawnMode;
using namespace std::string_literals;

// The texts of the effects, after checking that each is a text to everybody
// with an empty info, except a closing line whose info is "major".
std::vector<std::string> textsOf(const std::vector<TransientEffect>& effects) {
    std::vector<std::string> texts;
    for (const TransientEffect& effect : effects) {
        const auto* send = std::get_if<TransientEffect::SendText>(&effect.value);
        EXPECT_NE(send, nullptr);
        // EXPECT_NE does not stop the function, so this skip keeps a null pointer from being
        // dereferenced. The dropped text then also shows up as a difference in the caller's list.
        if (send == nullptr) {
            continue;
        }
        EXPECT_EQ(send->audience, MessageAudience::all());
        EXPECT_LE(send->text.size(), maxExternalTextBytes);
        EXPECT_EQ(send->info, send->text == "Match has ended." ? "major" : "");
        texts.push_back(send->text);
    }
    return texts;
}

// The columns are 5 bytes of score, 16 of name and a time, each followed by a space. That makes
// the header 6 + 17 + 5 = 28 bytes, the length of the rule; the capture column adds 4 bytes and a
// space, giving 33.
const std::string ffaHeader = "score name             time \n";
const std::string ffaRule = std::string(28, '-') + "\n";
const std::string ctfHeader = "score caps name             time \n";
const std::string ctfRule = std::string(33, '-') + "\n";

// Widths count bytes, not characters. rightPadBytes both fills and cuts to the exact width, even
// in the middle of a UTF-8 sequence, whereas scoreBytes pads on the left to 5 and lets longer
// numbers run over.
TEST(Scoreboard, ByteColumns) {
    EXPECT_EQ(rightPadBytes(16, "Bob"), "Bob             ");
    EXPECT_EQ(rightPadBytes(16, "abcdefghijklmnopqrst"), "abcdefghijklmnop");
    // The s suffix keeps the length of the literal. Without it the string would end at the zero
    // byte and be empty.
    EXPECT_EQ(rightPadBytes(4, "\0\xFF"s), "\0\xFF  "s);
    EXPECT_EQ(rightPadBytes(0, "x"), "");
    EXPECT_EQ(rightPadBytes(3, "ab\xC3\xA9"), "ab\xC3");  // cut inside a character
    EXPECT_EQ(scoreBytes(0), "    0");
    EXPECT_EQ(scoreBytes(-3), "   -3");
    EXPECT_EQ(scoreBytes(12345), "12345");
    EXPECT_EQ(scoreBytes(123456), "123456");
    // The smallest int64_t has no positive counterpart, so code that negates the value before
    // printing it would overflow.
    EXPECT_EQ(scoreBytes(INT64_MIN), "-9223372036854775808");
}

// Whole minutes are taken modulo 60 and part seconds are dropped: 3725000 ms is 3725 s, or 62
// minutes and 5 seconds, shown as "2:05". In the wrapped case the difference is 2^64 - 1000 ms,
// whose whole seconds leave 1550 when divided by 3600, and that is 25:50.
TEST(Scoreboard, ElapsedTimeDropsHours) {
    struct Case {
        uint64_t nowMs;
        uint64_t sinceMs;
        std::string expected;
    };
    const std::vector<Case> cases = {
        {3725000, 0, "2:05"},  {1009999, 1000000, "0:09"}, {5000, 5000, "0:00"},
        {3599999, 0, "59:59"}, {3600000, 0, "0:00"},       {60000, 0, "1:00"},
        {1000, 2000, "25:50"},  // a join after now wraps modulo 2^64
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(matchElapsedBytes(GameTime{c.nowMs}, GameTime{c.sinceMs}), c.expected);
    }
}

// A vacated seat has no headline, so callers must test the optional before they use it.
TEST(Scoreboard, Headlines) {
    EXPECT_EQ(matchHeadline(MatchEndCause::fragLimit)->bytes(), "Fraglimit hit.");
    EXPECT_EQ(matchHeadline(MatchEndCause::captureLimit)->bytes(), "Capturelimit hit.");
    EXPECT_EQ(matchHeadline(MatchEndCause::timeLimit)->bytes(), "Timelimit hit.");
    EXPECT_FALSE(matchHeadline(MatchEndCause::seatVacancy));
    EXPECT_EQ(matchHeadline(MatchEndCause::roundLimit)->bytes(), "Roundlimit hit.");
}

// Higher scores come first and equal scores go by the lower slot, so slot 1 precedes slot 5 at
// score 2. Dead players stay in the list, but the spectator is left out despite the highest score.
// Players are added out of slot order so that insertion order cannot pass for sorting.
TEST(Scoreboard, PlayersInTheMatchSortedByScoreThenSlot) {
    Core core = coreIn(RespawnMode::ffa);
    core = withActor(core, 5, {.name = "e", .score = 2});
    core = withActor(core, 1, {.name = "a", .score = 2, .life = dead()});
    core = withActor(core, 3, {.name = "watcher", .score = 9, .life = spectating()});
    core = withActor(core, 6, {.name = "f", .score = 7});
    core = withActor(core, 0, {.name = "z", .score = -1});
    std::vector<uint64_t> order;
    for (const MatchActor& entry : sortedMatchActors(core)) {
        order.push_back(entry.slot.value());
    }
    EXPECT_EQ(order, (std::vector<uint64_t>{6, 1, 5, 0}));
}

// Each row is a separate text. A six-digit score makes its row one byte wider instead of losing a
// digit, a long name is cut to 16 bytes, and a name holding a zero byte is padded like any other.
// The second time is 3725000 - 3716000 = 9000 ms, or "0:09".
TEST(Scoreboard, FreeForAllRows) {
    Core core = coreIn(RespawnMode::ffa);
    core.gameNow = GameTime{3725000};
    core = withActor(core, 2, {.name = "Bob", .score = 3});
    core = withActor(core, 4,
                     {.name = "abcdefghijklmnopqrst", .score = 123456, .joinTimeMs = 3716000});
    core = withActor(core, 7, {.name = "\0\xFF"s, .score = -3, .joinTimeMs = 3725000});
    EXPECT_EQ(textsOf(matchScoreboardEffects(core)), (std::vector<std::string>{
                                                         ffaHeader,
                                                         ffaRule,
                                                         "123456 abcdefghijklmnop 0:09\n",
                                                         "    3 Bob              2:05\n",
                                                         "   -3 \0\xFF               0:00\n"s,
                                                     }));
}

// The team line comes before the header, and the captures sit right-aligned in 4 bytes between
// score and name. Ann's time runs from 0 and gives 61 s, while Bob joined at 1000 ms and gets 60
// s.
TEST(Scoreboard, CaptureTheFlagRowsAndTeamLine) {
    Core core = coreIn(RespawnMode::ctf);
    core.gameNow = GameTime{61000};
    core.match.teamScores = TeamScores{2, -1};
    core = withActor(core, 0, {.name = "Ann", .score = 10, .captures = 255});
    core = withActor(core, 1, {.name = "Bob", .score = 4, .joinTimeMs = 1000, .captures = 1});
    EXPECT_EQ(textsOf(matchScoreboardEffects(core)), (std::vector<std::string>{
                                                         "Cyan 2  Gold -1\n",
                                                         ctfHeader,
                                                         ctfRule,
                                                         "   10  255 Ann              1:01\n",
                                                         "    4    1 Bob              1:00\n",
                                                     }));
}

// With nobody in the match the header and rule are still sent. The team line depends on the mode:
// tdm has it and duel does not, though both use the header without captures.
TEST(Scoreboard, EmptyMatchKeepsItsHeaders) {
    EXPECT_EQ(textsOf(matchScoreboardEffects(coreIn(RespawnMode::duel))),
              (std::vector<std::string>{ffaHeader, ffaRule}));
    EXPECT_EQ(textsOf(matchScoreboardEffects(coreIn(RespawnMode::tdm))),
              (std::vector<std::string>{"Cyan 0  Gold 0\n", ffaHeader, ffaRule}));
}

// The full order is headline, team line, header, rule, rows, winner and closing line. In a team
// mode the team ahead is named, and a tie falls back to the actor's name. A vacated seat drops
// both the headline and the winner line.
TEST(Scoreboard, MatchEndByAPlayersResult) {
    struct Case {
        std::string name;
        RespawnMode mode;
        TeamScores scores;
        // A slot together with the epoch of its occupant. Bob sits in slot 1 with epoch 4, so
        // actorId(1, 4) finds his name, while actorId(1, 3) refers to an earlier occupant and
        // yields an empty name.
        ActorId winner;
        MatchEndCause cause;
        std::vector<std::string> expected;
    };
    // Both players have 5 points, so the slot decides and Ann in slot 0 is listed first in every
    // case.
    const std::string row0 = "    5 Ann              0:00\n";
    const std::string row1 = "    5 Bob              0:00\n";
    const std::vector<Case> cases = {
        {"ffa frag limit",
         RespawnMode::ffa,
         {},
         actorId(1, 4),
         MatchEndCause::fragLimit,
         {"Fraglimit hit.", ffaHeader, ffaRule, row0, row1, "'Bob' wins the match.",
          "Match has ended."}},
        {"winner no longer seated",
         RespawnMode::ffa,
         {},
         actorId(1, 3),
         MatchEndCause::timeLimit,
         {"Timelimit hit.", ffaHeader, ffaRule, row0, row1, "'' wins the match.",
          "Match has ended."}},
        {"winner slot out of range",
         RespawnMode::ffa,
         {},
         actorId(9, 0),
         MatchEndCause::fragLimit,
         {"Fraglimit hit.", ffaHeader, ffaRule, row0, row1, "'' wins the match.",
          "Match has ended."}},
        {"vacated duel seat",
         RespawnMode::duel,
         {},
         actorId(0, 2),
         MatchEndCause::seatVacancy,
         {ffaHeader, ffaRule, row0, row1, "Match has ended."}},
        {"tdm cyan ahead",
         RespawnMode::tdm,
         {3, 1},
         actorId(1, 4),
         MatchEndCause::fragLimit,
         {"Fraglimit hit.", "Cyan 3  Gold 1\n", ffaHeader, ffaRule, row0, row1,
          "The cyan team wins the match.", "Match has ended."}},
        {"tdm gold ahead",
         RespawnMode::tdm,
         {-2, 0},
         actorId(1, 4),
         MatchEndCause::timeLimit,
         {"Timelimit hit.", "Cyan -2  Gold 0\n", ffaHeader, ffaRule, row0, row1,
          "The gold team wins the match.", "Match has ended."}},
        {"tdm tie names the actor",
         RespawnMode::tdm,
         {2, 2},
         actorId(0, 2),
         MatchEndCause::timeLimit,
         {"Timelimit hit.", "Cyan 2  Gold 2\n", ffaHeader, ffaRule, row0, row1,
          "'Ann' wins the match.", "Match has ended."}},
        {"ctf capture limit",
         RespawnMode::ctf,
         {1, 0},
         actorId(0, 2),
         MatchEndCause::captureLimit,
         {"Capturelimit hit.", "Cyan 1  Gold 0\n", ctfHeader, ctfRule,
          "    5    0 Ann              0:00\n", "    5    0 Bob              0:00\n",
          "The cyan team wins the match.", "Match has ended."}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = coreIn(c.mode);
        core.match.teamScores = c.scores;
        core = withActor(core, 0, {.name = "Ann", .score = 5, .occupantEpoch = 2});
        core = withActor(core, 1, {.name = "Bob", .score = 5, .occupantEpoch = 4});
        EXPECT_EQ(textsOf(matchEndEffects(core, c.winner, c.cause)), c.expected);
    }
}

// The limit applies to the finished line, not to the name. One quote and 95 name bytes fill the 96
// bytes that remain, so the closing quote and the words after it are lost.
TEST(Scoreboard, WinnerNameIsCutWithTheLine) {
    Core core = withActor(coreIn(RespawnMode::ffa), 0, {.name = std::string(120, '\xFF')});
    const std::vector<std::string> texts =
        textsOf(matchEndEffects(core, actorId(0, 0), MatchEndCause::fragLimit));
    // Headline, header, rule, one row, winner and closing line make six. ASSERT protects the index
    // below if there are fewer.
    ASSERT_EQ(texts.size(), 6u);
    EXPECT_EQ(texts[4], "'" + std::string(95, '\xFF'));
}

// The winning team comes from the argument and not from the scores: cyan is named while it trails
// 1 to 3. A vacated seat removes only the headline here, and an end by the host names no winner at
// all.
TEST(Scoreboard, MatchEndByATeamResultAndByTheHost) {
    Core core = coreIn(RespawnMode::clanArena);
    core.match.teamScores = TeamScores{1, 3};
    core = withActor(core, 3, {.name = "Cy", .score = 1});
    const std::string row = "    1 Cy               0:00\n";
    EXPECT_EQ(textsOf(teamMatchEndEffects(core, ObjectiveTeam::gold, MatchEndCause::roundLimit)),
              (std::vector<std::string>{"Roundlimit hit.", "Cyan 1  Gold 3\n", ffaHeader, ffaRule,
                                        row, "The gold team wins the match.", "Match has ended."}));
    EXPECT_EQ(textsOf(teamMatchEndEffects(core, ObjectiveTeam::cyan, MatchEndCause::seatVacancy)),
              (std::vector<std::string>{"Cyan 1  Gold 3\n", ffaHeader, ffaRule, row,
                                        "The cyan team wins the match.", "Match has ended."}));
    EXPECT_EQ(textsOf(hostMatchEndEffects(core)),
              (std::vector<std::string>{"Cyan 1  Gold 3\n", ffaHeader, ffaRule, row,
                                        "Match has ended."}));
}

// Capture the flag with all slots taken and a capture limit reached produces every optional line
// plus a row for each slot, so the number of effects must equal transientEffectsPerMatchEnd
// exactly. Long names and an eight-byte score stretch the rows.
TEST(Scoreboard, FullTeamMatchEndFitsTheBound) {
    Core core = coreIn(RespawnMode::ctf);
    core.match.teamScores = TeamScores{1, 0};
    for (uint64_t slot = 0; slot < maxPlayerSlots; ++slot) {
        core = withActor(core, slot, {.name = std::string(40, 'n'), .score = -1000000});
    }
    const std::vector<TransientEffect> effects =
        matchEndEffects(core, actorId(0, 0), MatchEndCause::captureLimit);
    EXPECT_EQ(effects.size(), transientEffectsPerMatchEnd);
    // Called only for the checks inside it, which hold each of these long texts to
    // maxExternalTextBytes.
    textsOf(effects);
}

}  // namespace
}  // namespace ScoreboardTest
}  // namespace QzGameMachine
