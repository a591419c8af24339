// The Sacrifice lines of the snapshot projection: the layout, every round
// form, and the check of the objective against the mode, phase and scores.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "bridge/snapshot.hpp"
#include "bridge/snapshot_sacrifice.hpp"
#include "tests/support/SnapshotText.hpp"

namespace snapshot_sacrifice_test {

using namespace qz_game_machine;
namespace text = qz_test_support::snapshot_text;
using decoder::parse_snapshot_projection;
using decoder::parse_snapshot_sacrifice_round;
using decoder::validate_snapshot_sacrifice_phase;
using Round = SacrificeRoundProjection;

// Tests the Sacrifice objective at three levels: the round line by itself, the lines inside a full
// projection, and the check of a parsed objective against mode, phase and scores. Round texts go
// straight to the round parser, which gives a value or a message. The projection tests edit the
// fixtures and run the whole parser, so they also show which neighbouring line is expected next.
// The phase check takes ready-made objects and plain numbers and needs no text. Coordinates and
// radii are float bit patterns throughout, which is why the texts spell them as large integers.
constexpr uint32_t one = 0x3F800000;
// The texts write this as the decimal number 1128792064, the bits of 200.0f; the next constant is
// 250.0f.
constexpr uint32_t twoHundred = 1128792064;
constexpr uint32_t twoHundredFifty = 1132068864;

std::string outcomeOf(const std::string& projection) {
    const auto parsed = parse_snapshot_projection(projection);
    return parsed ? "" : text::invalid_message(parsed.error());
}

// A body's three vectors and return time.
const std::string body = "1065353216 0 0 1065353216 0 0 0 0 0 95000";
// This is the parsed form of the text above, where 1065353216 is the decimal spelling of the bits
// of 1.0f. The two must change together, since the round table pairs them.
const SacrificeSoulBody parsedBody{{one, 0, 0}, {one, 0, 0}, {0, 0, 0}, 95000};

TEST(SnapshotSacrifice, FixtureParsesIntoLayoutAndRound) {
    const auto parsed = parse_snapshot_projection(text::fixture("sacrifice.txt"));
    ASSERT_TRUE(parsed) << text::invalid_message(parsed.error());
    ASSERT_TRUE(parsed->sacrifice);
    // Three positions come first, then the soul radius and the obelisk radius. The positions have
    // to differ from each other, or the parser would refuse the layout.
    const SacrificeLayoutProjection layout{
        {0, 0, 0}, {twoHundred, 0, 0}, {0, twoHundred, 0}, twoHundred, twoHundredFifty};
    EXPECT_EQ(parsed->sacrifice->layout, layout);
    // Reads as home 1, controller 2, 40 points for Cyan and 60 for Gold, with the soul being
    // extracted by the actor in slot 3. The last two numbers are the extraction progress and the
    // scoring remainder.
    const Round round{Round::Assigned{
        1, 2, 40, 60,
        SacrificeAssignedSoul{SacrificeAssignedSoul::Extracting{ActorId{3, 5}, 1200, 400}}}};
    EXPECT_EQ(parsed->sacrifice->round, round);
    ASSERT_EQ(parsed->items.size(), 2u);
    EXPECT_EQ(parsed->items[0].entity, 11u);
}

TEST(SnapshotSacrifice, RoundForms) {
    // A row with no round expects a refusal, and its message is then compared; rows with a round
    // leave the message empty and it is not read.
    struct Case {
        std::string rest;
        std::optional<Round> round;
        std::string message;
    };
    using Opening = SacrificeOpeningSoul;
    using Assigned = SacrificeAssignedSoul;
    // The arguments follow the order of the words in the text: home, controller, Cyan points, Gold
    // points, then the soul's state.
    const auto assigned = [](uint8_t home, uint8_t controller, uint8_t cyan, uint8_t gold,
                             Assigned soul) {
        return Round{Round::Assigned{home, controller, cyan, gold, soul}};
    };
    // Pairs of rows mark the limits: a remainder of 999 passes and 1000 does not, progress of 2999
    // passes and 3000 does not, and slot 8 is refused. Checks run from left to right, so "assigned
    // 2 x" is refused for its home before x is read, and two scores of 100 are refused before the
    // word bogus. A coordinate of 1 is a bit pattern for a subnormal float, hence the unstable
    // vector. Blanks include Unicode ones: an ideographic space may trail, and a no-break space
    // separates none from x.
    const std::vector<Case> cases{
        {"none", Round{Round::NoRound{}}, ""},
        {"opening waiting 5000", Round{Round::Opening{Opening{Opening::Waiting{5000}}}}, ""},
        {"opening available", Round{Round::Opening{Opening{Opening::Available{}}}}, ""},
        {"opening carried 2 9", Round{Round::Opening{Opening{Opening::Carried{ActorId{2, 9}}}}},
         ""},
        {"opening dropped " + body, Round{Round::Opening{Opening{Opening::Dropped{parsedBody}}}},
         ""},
        {"assigned 0 2 0 100 carried 7 9",
         assigned(0, 2, 0, 100, Assigned{Assigned::Carried{ActorId{7, 9}}}), ""},
        {"assigned 1 1 100 40 dropped " + body,
         assigned(1, 1, 100, 40, Assigned{Assigned::Dropped{parsedBody}}), ""},
        {"assigned 1 1 40 60 secured 999", assigned(1, 1, 40, 60, Assigned{Assigned::Secured{999}}),
         ""},
        {"assigned 1 2 40 60 extracting 3 5 2999 999",
         assigned(1, 2, 40, 60, Assigned{Assigned::Extracting{ActorId{3, 5}, 2999, 999}}), ""},
        {"opening carried 8 9", std::nullopt, "slot out of range in `opening carried 8 9`"},
        {"opening sleeping", std::nullopt, "unknown opening Sacrifice Soul state `sleeping`"},
        {"opening", std::nullopt, "truncated line `opening`"},
        {"opening waiting", std::nullopt, "truncated line `opening waiting`"},
        {"opening dropped 1065353216 0 0 1065353216 0 0 0 0 0 0", std::nullopt,
         "dropped Sacrifice Soul has no return deadline"},
        {"opening dropped 1 0 0 1065353216 0 0 0 0 0 95000", std::nullopt,
         "Sacrifice projection contains an unstable vector"},
        {"assigned 1 1 40 60 secured 1000", std::nullopt,
         "Sacrifice scoring remainder reaches one second"},
        {"assigned 1 2 40 60 extracting 3 5 3000 0", std::nullopt,
         "Sacrifice extraction progress reaches its duration"},
        {"assigned 1 2 40 60 extracting 3 5 2999 1000", std::nullopt,
         "Sacrifice scoring remainder reaches one second"},
        {"assigned 1 2 40 60 extracting 8 5 0 0", std::nullopt,
         "slot out of range in `assigned 1 2 40 60 extracting 8 5 0 0`"},
        {"assigned 1 2 40 60 carried 8 5", std::nullopt,
         "slot out of range in `assigned 1 2 40 60 carried 8 5`"},
        {"assigned 1 2 40 60 dropped 0 0 0 0 0 0 0 0 0 0", std::nullopt,
         "dropped Sacrifice Soul has no return deadline"},
        {"assigned 2 x", std::nullopt, "Sacrifice Cyan home is out of range"},
        {"assigned 0 0 0 0 secured 0", std::nullopt, "Sacrifice controller is out of range"},
        {"assigned 0 3 0 0 secured 0", std::nullopt, "Sacrifice controller is out of range"},
        {"assigned 0 1 101 0 secured 0", std::nullopt, "Sacrifice round points exceed 100"},
        {"assigned 0 1 0 101 secured 0", std::nullopt, "Sacrifice round points exceed 100"},
        {"assigned 0 1 100 100 bogus", std::nullopt,
         "both Sacrifice teams have terminal round points"},
        {"assigned 0 1 40 60 held", std::nullopt, "unknown assigned Sacrifice Soul state `held`"},
        {"assigned 1 2 40", std::nullopt, "truncated line `assigned 1 2 40`"},
        {"none \t\u3000", Round{Round::NoRound{}}, ""},
        {"none\u00A0x", std::nullopt, "trailing Sacrifice round fields"},
        {"none extra", std::nullopt, "trailing Sacrifice round fields"},
        {"opening available now", std::nullopt, "trailing Sacrifice round fields"},
        {"Opening available", std::nullopt, "unknown Sacrifice round projection `Opening`"},
        {"", std::nullopt, "truncated line ``"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rest);
        // The round parser gets the text without the line's keyword, so the lines quoted in its
        // messages start at the first round word.
        const auto round = parse_snapshot_sacrifice_round(c.rest);
        if (c.round) {
            ASSERT_TRUE(round) << text::invalid_message(round.error());
            EXPECT_EQ(*round, *c.round);
        } else {
            ASSERT_FALSE(round);
            EXPECT_EQ(text::invalid_message(round.error()), c.message);
        }
    }
}

// Edits two fixtures: one with an objective for layout and round errors, and one without for the
// forms that begin with none.
TEST(SnapshotSacrifice, SacrificeLinesInTheProjection) {
    const std::string base = text::fixture("sacrifice.txt");
    const std::string layout = text::rest_of(base, "sacrifice present ");
    // Replaces everything after present, for rows that change the number of layout words and not a
    // single value.
    const auto present = [&](std::string rest) {
        return text::replace_line(base, "sacrifice ", "sacrifice present " + rest);
    };
    // Words 2 to 10 are the three positions, spawn first and then the two obelisks; word 11 is the
    // soul radius and word 12 the obelisk radius.
    const auto layoutWith = [&](std::initializer_list<std::pair<size_t, std::string_view>> words) {
        return text::with_words(base, "sacrifice ", words);  // word 2 is the first coordinate
    };
    const std::string unstable = "Sacrifice projection contains an unstable vector";
    const std::string radius = "Sacrifice objective radius is not finite and positive";
    // Ends just before the sacrifice line, so the parser runs out of text where that line should
    // be.
    const std::string upToSacrifice = base.substr(0, text::line_start(base, "sacrifice "));
    const std::string empty = text::fixture("empty.txt");
    struct Case {
        const char* name;
        std::string projection;
        std::string message;
    };
    // Moving the spawn to 0, 200, 0 puts it on the last position, which is refused as not
    // distinct. With 2147483648, the bits of negative zero, the refusal names the negative zero
    // instead. Vectors reject subnormal and infinite values, while a radius need just be finite
    // and above zero, so the subnormal 1 passes there. The tdm row also removes both item lines
    // and sets their count to 0, which keeps count and lines in agreement. After none no round
    // line may follow, so the last row takes that line out as well.
    const std::vector<Case> cases{
        {"none with a word after it", text::replace_line(empty, "sacrifice ", "sacrifice none x"),
         "trailing absent Sacrifice projection fields"},
        {"capitalised Present", text::with_words(base, "sacrifice ", {{1, "Present"}}),
         "unknown Sacrifice projection `Present`"},
        {"keyword without its blank", text::replace_line(empty, "sacrifice ", "sacrifice"),
         "expected a `sacrifice` line, got `sacrifice`"},
        {"keyword and blank only", text::replace_line(empty, "sacrifice ", "sacrifice "),
         "truncated line ``"},
        {"text ends before the line", upToSacrifice, "missing `sacrifice` line"},
        {"spawn on obelisk 1", layoutWith({{2, "0"}, {3, "1128792064"}, {4, "0"}}),
         "Sacrifice layout positions are not distinct"},
        {"obelisks on one place", layoutWith({{5, "0"}, {6, "1128792064"}, {7, "0"}}),
         "Sacrifice layout positions are not distinct"},
        {"distinct only by the sign of zero", layoutWith({{8, "2147483648"}, {9, "0"}, {10, "0"}}),
         "Sacrifice layout contains negative zero"},
        {"a subnormal coordinate", layoutWith({{4, "1"}}), unstable},
        {"an infinite coordinate", layoutWith({{7, "2139095040"}}), unstable},
        {"a negative subnormal coordinate", layoutWith({{10, "2147483649"}}), unstable},
        {"soul radius 0", layoutWith({{11, "0"}}), radius},
        {"obelisk radius negative zero", layoutWith({{12, "2147483648"}}), radius},
        {"obelisk radius -1", layoutWith({{12, "3212836864"}}), radius},
        {"soul radius infinite", layoutWith({{11, "2139095040"}}), radius},
        {"positive subnormal radius", layoutWith({{11, "1"}}), ""},
        {"blanks after the layout", present(layout + " \u3000"), ""},
        {"one more layout word", present(layout + " 0"), "trailing Sacrifice layout fields"},
        {"layout without the obelisk radius", present(layout.substr(0, layout.rfind(' '))),
         "truncated line `present " + layout.substr(0, layout.rfind(' ')) + "`"},
        {"text ends after the layout", base.substr(0, text::line_start(base, "sacrifice-round ")),
         "missing `sacrifice-round` line"},
        {"round line missing", text::remove_line(base, "sacrifice-round "),
         "expected a `sacrifice-round` line, got `npcs 0`"},
        {"round line refused",
         text::replace_line(base, "sacrifice-round ", "sacrifice-round later"),
         "unknown Sacrifice round projection `later`"},
        {"none, then a round line", text::insert_before(empty, "npcs ", "sacrifice-round none\n"),
         "expected a `npcs` count, got `sacrifice-round none`"},
        {"the objective in tdm",
         text::replace_line(
             text::remove_line(
                 text::remove_line(text::with_words(base, "rules ", {{1, "2"}}), "item "), "item "),
             "items ", "items 0"),
         "non-Sacrifice mode contains Sacrifice projection"},
        {"no objective in an active match",
         text::remove_line(text::replace_line(base, "sacrifice ", "sacrifice none"),
                           "sacrifice-round "),
         "active Sacrifice projection is not a live series"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(c.projection, base);
        EXPECT_EQ(outcomeOf(c.projection), c.message);
    }
}

// Calls the check directly, so each combination of mode, phase, scores and objective can be set
// without writing a valid text around it.
TEST(SnapshotSacrifice, PhaseCheck) {
    const SacrificeLayoutProjection layout{
        {0, 0, 0}, {twoHundred, 0, 0}, {0, twoHundred, 0}, twoHundred, twoHundredFifty};
    const auto objective = [&](Round round) {
        return std::optional<SacrificeProjection>{SacrificeProjection{layout, round}};
    };
    // Home, controller and soul state stay fixed; the rows that use this differ in the points
    // alone, which is what marks a round as decided.
    const auto assignedAt = [&](uint8_t cyan, uint8_t gold) {
        return objective(Round{Round::Assigned{
            0, 1, cyan, gold, SacrificeAssignedSoul{SacrificeAssignedSoul::Secured{0}}}});
    };
    const std::optional<SacrificeProjection> absent;
    // This objective has a layout but no round, unlike absent, which has no objective at all.
    // Warmup accepts both, an active match accepts neither.
    const auto noRound = objective(Round{Round::NoRound{}});
    const auto opening =
        objective(Round{Round::Opening{SacrificeOpeningSoul{SacrificeOpeningSoul::Available{}}}});
    const auto live = assignedAt(40, 60);
    // 100 points decide a round; the live round at 40 to 60 has no winner yet.
    const auto goldWon = assignedAt(40, 100);
    const auto cyanWon = assignedAt(100, 40);

    const std::string other = "non-Sacrifice mode contains Sacrifice projection";
    const std::string warmup = "Sacrifice warmup contains live round state";
    const std::string active = "active Sacrifice projection is not a live series";
    const std::string post = "post-match Sacrifice projection has no winner";
    struct Case {
        const char* name;
        uint64_t mode;
        uint64_t phase;
        int64_t cyan;
        int64_t gold;
        std::optional<SacrificeProjection> sacrifice;
        std::string message;
    };
    // Mode 7 is Sacrifice, and phases 0, 1 and 2 are warmup, active and post-match. Other modes
    // must have no objective, even one without a round, and their scores are not judged. Warmup
    // wants both scores at 0 and no round under way. An active match wants scores of 0 or 1 and an
    // undecided round, so 2:0 is refused. Post-match wants one side at exactly 2 and the other
    // below it, plus a decided round; 2:1 passes with a round won by Gold, so the round's winner
    // need not match the series score.
    const std::vector<Case> cases{
        {"ffa warmup without", 0, 0, 5, 5, absent, ""},
        {"ffa active without", 0, 1, 0, 0, absent, ""},
        {"ffa post-match without", 0, 2, 9, 3, absent, ""},
        {"ffa with an objective", 0, 1, 0, 0, opening, other},
        {"ctf with an empty objective", 3, 0, 0, 0, noRound, other},
        {"warmup without", 7, 0, 0, 0, absent, ""},
        {"warmup, no round", 7, 0, 0, 0, noRound, ""},
        {"warmup, opening round", 7, 0, 0, 0, opening, warmup},
        {"warmup with a score", 7, 0, 1, 0, absent, warmup},
        {"active 1:1 opening", 7, 1, 1, 1, opening, ""},
        {"active 0:0 assigned", 7, 1, 0, 0, live, ""},
        {"active 2:0", 7, 1, 2, 0, opening, active},
        {"active, negative score", 7, 1, -1, 0, opening, active},
        {"active, no round", 7, 1, 1, 1, noRound, active},
        {"active without", 7, 1, 0, 0, absent, active},
        {"active, decided round", 7, 1, 1, 0, cyanWon, active},
        {"post-match 2:1 decided", 7, 2, 2, 1, goldWon, ""},
        {"post-match 0:2 decided", 7, 2, 0, 2, cyanWon, ""},
        {"post-match 2:2", 7, 2, 2, 2, goldWon, post},
        {"post-match 3:0", 7, 2, 3, 0, goldWon, post},
        {"post-match 1:1", 7, 2, 1, 1, goldWon, post},
        {"post-match, live round", 7, 2, 2, 1, live, post},
        {"post-match without", 7, 2, 2, 0, absent, post},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The result carries no value on success, so it is tested as a flag, and an empty string
        // stands for acceptance in the comparison.
        const auto checked =
            validate_snapshot_sacrifice_phase(c.mode, c.phase, c.cyan, c.gold, c.sacrifice);
        EXPECT_EQ(checked ? "" : text::invalid_message(checked.error()), c.message);
    }
}

}  // namespace snapshot_sacrifice_test
