/*
 * Checks the text lines that describe the sacrifice mode in a snapshot: the layout line, the round
 * line and two of the smaller pieces. Round states are turned into projections by
 * snapshotProjection and then rendered, and the text is compared with a fixture whose first line
 * is the layout and whose other lines follow the order of everyRoundForm. The table of token
 * counts uses the same order, so a new round form has to be added at the same place in all three.
 */
#include "machine/bridge/SacrificeLines.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ResponseReader.hpp"
#include "tests/support/SnapshotReader.hpp"
#include "tests/support/SourceTree.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace SacrificeLinesTest {
namespace {

namespace Native = Bridge::Native;
using TestStates::at;

// Binary mode keeps the bytes as they are on disk, without newline translation. A file that can't
// be opened raises no error here; the line count asserted by the test has to catch it.
std::vector<std::string> sacrificeFixtureLines() {
    std::ifstream in(
        qz_test_support::repository_file("tests/fixtures/snapshot-projection/sacrifice-lines.txt"),
        std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return TestResponse::splitResponseLines(text.str());
}

SacrificeParticipant participant(uint64_t slot, uint64_t epoch, ObjectiveTeam team) {
    return SacrificeParticipant{ActorId{slot, OccupantEpoch{epoch}}, team};
}

// Actor and time are fixed because neither has a token: an opening round with a dropped soul is 13
// tokens, three words and the ten numbers of the motion.
SacrificeDroppedSoul droppedSoul(SacrificeSoulMotion motion) {
    return SacrificeDroppedSoul{motion, ActorId{1, OccupantEpoch{0}}, GameTime{1}};
}

// Every round form, in the fixture's order, as the core holds it; the
// projection of each is what the line is written from.
std::vector<std::optional<SacrificeRoundState>> everyRoundForm() {
    using Points = SacrificeRoundPoints;
    const SacrificeSoulMotion thrown{at(10, 0, 64), at(10, 0, 64), at(300, 0, 200),
                                     GameTime{20000}};
    // The first two points differ by one in the last coordinate, so swapping them would change the
    // line. In the state above they are equal and a swap would go unnoticed.
    const SacrificeSoulMotion fallen{at(1, 2, 4), at(1, 2, 3), at(0, 0, -1), GameTime{15000}};
    return {
        std::nullopt,
        SacrificeRoundState{SacrificeOpeningSoul{SacrificeOpeningSoul::Waiting{GameTime{7000}}}},
        SacrificeRoundState{SacrificeOpeningSoul{SacrificeOpeningSoul::Available{}}},
        SacrificeRoundState{SacrificeOpeningSoul{participant(2, 9, ObjectiveTeam::cyan)}},
        SacrificeRoundState{SacrificeOpeningSoul{droppedSoul(thrown)}},
        SacrificeRoundState{
            SacrificeAssignedRound{Points{Points::Running{10, 20}},
                                   SacrificeAssignedSoul{participant(2, 9, ObjectiveTeam::gold)},
                                   SacrificeObelisk::first, ObjectiveTeam::gold}},
        SacrificeRoundState{SacrificeAssignedRound{Points{Points::Running{0, 0}},
                                                   SacrificeAssignedSoul{droppedSoul(fallen)},
                                                   SacrificeObelisk::second, ObjectiveTeam::cyan}},
        SacrificeRoundState{
            SacrificeAssignedRound{Points{Points::Decided{40, ObjectiveTeam::gold}},
                                   SacrificeAssignedSoul{SacrificeScoringClock{999}},
                                   SacrificeObelisk::second, ObjectiveTeam::gold}},
        SacrificeRoundState{SacrificeAssignedRound{
            Points{Points::Running{55, 60}},
            SacrificeAssignedSoul{SacrificeExtraction{participant(5, 3, ObjectiveTeam::gold), 1200,
                                                      SacrificeScoringClock{400}}},
            SacrificeObelisk::first, ObjectiveTeam::cyan}},
    };
}

TEST(SacrificeLines, EveryFormWithItsTextAndTokenCount) {
    const auto expected = sacrificeFixtureLines();
    const auto forms = everyRoundForm();
    // Nine forms and the layout line make ten. The loops below index both lists by this relation.
    ASSERT_EQ(expected.size(), forms.size() + 1);

    const SacrificeProjection layout{at(0, 0, 64), at(-500, 0, 0),      at(500, 0, 0),
                                     std::nullopt, sacrificeSoulRadius, sacrificeObeliskRadius};
    std::string line;
    Native::renderSnapshotSacrificeLayoutLine(line, layout);
    EXPECT_EQ(line, expected[0]);

    // Layout, none, opening waiting, available, carried, dropped, assigned
    // carried, dropped, secured, extracting.
    const std::vector<size_t> tokenCounts = {13, 2, 4, 3, 5, 13, 9, 17, 8, 11};
    for (size_t i = 0; i < forms.size(); ++i) {
        SCOPED_TRACE(expected[i + 1]);
        std::optional<SacrificeRoundProjection> round;
        // No round stays an empty projection, which the renderer writes as the two-token none
        // form.
        if (forms[i]) round = snapshotProjection(*forms[i]);
        line.clear();
        Native::renderSnapshotSacrificeRoundLine(line, round);
        EXPECT_EQ(line, expected[i + 1]);
    }
    // The length is checked twice, by counting the tokens and through the reader's own idea of how
    // long such a line is. An assigned round with a dropped soul has 17: two words, four numbers,
    // the word dropped and ten numbers of motion.
    for (size_t i = 0; i < expected.size(); ++i) {
        const auto tokens = TestResponse::splitTokens(expected[i]);
        EXPECT_EQ(tokens.size(), tokenCounts[i]) << expected[i];
        EXPECT_EQ(TestSnapshot::sacrificeLineTokens(tokens), tokenCounts[i]) << expected[i];
    }
}

TEST(SacrificeLines, TheSmallPiecesAndTheirEdges) {
    std::string out;
    Native::renderSnapshotActor(out, ActorId{7, OccupantEpoch{UINT64_MAX}});
    EXPECT_EQ(out, "7 18446744073709551615");
    out.clear();
    // Coordinates are written as the decimal value of their float bits, so negative zero keeps its
    // sign as 2147483648 and 1.0 becomes 1065353216.
    Native::renderSnapshotDroppedObjective(
        out, SacrificeSoulMotion{at(-0.0f, 1, 2), at(-0.0f, 1, 2), at(0, 0, 0), GameTime{1}});
    EXPECT_EQ(out, "2147483648 1065353216 1073741824 2147483648 1065353216 1073741824 0 0 0 1");

    // The first team at 100 after a cyan win; scores of either team as they stand.
    out.clear();
    // Decided holds the loser's points and the winner, so the 100 is nowhere in the state and has
    // to come from the projection.
    Native::renderSnapshotSacrificeRoundLine(
        out, snapshotProjection(SacrificeRoundState{SacrificeAssignedRound{
                 SacrificeRoundPoints{SacrificeRoundPoints::Decided{0, ObjectiveTeam::cyan}},
                 SacrificeAssignedSoul{SacrificeScoringClock{0}}, SacrificeObelisk::first,
                 ObjectiveTeam::cyan}}));
    EXPECT_EQ(out, "sacrifice-round assigned 0 1 100 0 secured 0");
}

}  // namespace
}  // namespace SacrificeLinesTest
}  // namespace QzGameMachine
