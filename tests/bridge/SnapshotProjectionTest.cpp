// The snapshot projection parser end to end: the hand-typed fixtures parse
// into exactly the values they spell, and every head-line refusal is reached
// from a valid projection by one edit, the first failing step deciding.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/snapshot.hpp"
#include "tests/support/SnapshotText.hpp"

namespace snapshot_projection_test {

using namespace qz_game_machine;
namespace text = qz_test_support::snapshot_text;
using decoder::parse_snapshot_projection;
using wire_generated::GameMode;
using wire_generated::SoundKind;

// Feeds whole snapshot texts to the parser and compares either the resulting projection or the
// refusal's message. The hand-typed ctf text is the base: one test checks its parsed values,
// another changes its line endings, and the table of head lines replaces, drops or appends lines
// in it. Rules edits go through a helper that finds a value by field name, other edits replace a
// line by its prefix, and both hand back a complete text. A shared helper turns the parse into a
// string, empty for success, so accepted and refused rows are compared in the same way.
constexpr uint32_t one = 0x3F800000;      // 1.0f
constexpr uint32_t two = 0x40000000;      // 2.0f
constexpr uint32_t hundred = 0x42C80000;  // 100.0f

// "" when the text parses, else its refusal.
std::string outcomeOf(const std::string& projection) {
    // Mapping success to an empty string lets a row that should parse fail with the actual refusal
    // in the output.
    const auto parsed = parse_snapshot_projection(projection);
    return parsed ? "" : text::invalid_message(parsed.error());
}

// The ctf fixture's rules line with the values at the given field names
// replaced; the names are the record's, so the positions follow its order.
std::string rulesWith(std::vector<std::pair<std::string_view, std::string>> values) {
    // The prefix is cut off here, so index 0 of the words is the first rule value and lines up
    // with index 0 of the field names.
    const std::string base = text::fixture("ctf.txt");
    const std::string rest = text::rest_of(base, "rules ");
    std::vector<std::string> words;
    // The bound is inclusive so that a trailing blank would still yield its empty last word. For
    // "3 1" the words start at 0 and 2; the second search finds no blank, the end is taken as 3,
    // and at becomes 4, which ends the loop.
    for (size_t at = 0; at <= rest.size();) {
        const size_t blank = std::min(rest.find(' ', at), rest.size());
        words.push_back(rest.substr(at, blank - at));
        at = blank + 1;
    }
    std::vector<std::string_view> names;
    // Just the names passed to the visitor are used; the values of this record are ignored.
    RulesLine probe;
    RulesLine::fields(probe, [&](std::string_view name, auto&) { names.push_back(name); });
    // A name that matches no field changes nothing and raises no error here. The table's check
    // that each text differs from the base would catch such a misspelling when it is the row's
    // sole edit.
    for (const auto& [name, value] : values) {
        for (size_t i = 0; i < names.size(); ++i) {
            if (names[i] == name) words[i] = value;
        }
    }
    // Each word gets one blank in front of it, which restores the original spacing between keyword
    // and values.
    std::string line = "rules";
    for (const auto& word : words) line += " " + word;
    return text::replace_line(base, "rules ", line);
}

// Checks the sections in turn, so a value that lands in a neighbouring field shows up in the
// section it belongs to.
TEST(SnapshotProjection, CtfFixtureGivesEveryValueInItsPlace) {
    const auto parsed = parse_snapshot_projection(text::fixture("ctf.txt"));
    ASSERT_TRUE(parsed) << text::invalid_message(parsed.error());
    const SnapshotWorldProjection& p = *parsed;
    EXPECT_EQ(p.epoch, 3u);
    EXPECT_EQ(p.revision, 12u);
    EXPECT_EQ(p.game_now_ms, 45000u);

    // Fields ending in _bits hold the raw pattern of a float, not its value: 1056964608 is 0.5f,
    // 1147207680 is 900.0f, 1123024896 is 120.0f and 1145044992 is 768.0f. Designated initialisers
    // have to follow the record's declaration order, which is also the order that the name lookup
    // in rulesWith relies on.
    const RulesLine rules{.mode = 3,
                          .powerups = true,
                          .noitem_mask = 0,
                          .item_radius = 40,
                          .player_radius = 20,
                          .friction = 6,
                          .ground_accel = 10,
                          .air_accel = 1,
                          .weak_factor_bits = 1056964608,
                          .self_factor_bits = 1056964608,
                          .armor_absorb_bits = 1059648963,
                          .jump_speed = 270,
                          .max_speed = 320,
                          .gravity = 800,
                          .physics_mode = 0,
                          .rail_damage = 100,
                          .knockback = 1000,
                          .rocket_speed_bits = 1147207680,
                          .rocket_radius_bits = 1123024896,
                          .rocket_damage = 100,
                          .start_health = 100,
                          .start_slugs = 10,
                          .start_rockets = 10,
                          .start_cells = 100,
                          .start_armor = 0,
                          .shaft_damage = 7,
                          .shaft_reload_ms = 50,
                          .rocket_reload_ms = 800,
                          .rail_reload_ms = 1500,
                          .shaft_range_bits = 1145044992,
                          .health_regen = 0,
                          .armor_regen = 0,
                          .frag_limit = 0,
                          .time_limit_ms = 600000,
                          .self_damage = true,
                          .noweapon_mask = 0,
                          .capture_limit = 8,
                          .arena_round_limit = 0,
                          .arena_round_time_limit_ms = 0,
                          .rail_trail_ms = 1000};
    EXPECT_EQ(p.rules, rules);
    // These members repeat values from the rules line in the projection itself, with mode 3 turned
    // into its enumerator, so both places are checked.
    EXPECT_EQ(p.mode, GameMode::Ctf);
    EXPECT_EQ(p.item_radius, 40);
    EXPECT_EQ(p.player_radius, 20);
    EXPECT_EQ(p.noitem_mask, 0u);
    EXPECT_TRUE(p.powerups);

    EXPECT_EQ(p.match_phase, 1);
    EXPECT_EQ(p.match_started_at_ms, 10000u);
    EXPECT_EQ(p.cyan_score, 2);
    EXPECT_EQ(p.gold_score, 1);
    EXPECT_EQ(p.training, (TrainingLine{5, 3, 4, 2, 100, 40}));
    // The first two values are position and total, the third is the completed flag and the last
    // the elapsed time; the head-line table tests the relation between the first two.
    EXPECT_EQ(p.challenge, (ChallengeLine{1, 3, false, 2500}));
    EXPECT_EQ(p.training_goal_status, 2);
    EXPECT_EQ(p.training_goal_elapsed_ms, 7000u);

    // The entities run 25, 0, 100, so the list has to keep the order of the text and not sort it.
    // The last field tells a present 0 in the first item from an absent value in the second.
    // 0xBF800000 is -1.0f.
    const std::vector<SnapshotItem> items{
        {25, 30000, 12, 0, {one, two, 0}, 0, 1, 0},
        {0, 20000, 13, 50000, {0, 0, 0}, 2, 3, std::nullopt},
        {100, 60000, 14, 0, {0xBF800000, 0, one}, 7, 5, 4},
    };
    EXPECT_EQ(p.items, items);
    // One flag is carried and the other dropped, so both forms are read, and the carrier's slot
    // and second number are compared too.
    const std::vector<SnapshotFlag> flags{
        {1,
         SnapshotFlag::Carried{ActorId{2, 9}},
         0,
         {one, 0, 0},
         {one, 0, 0},
         {0, 0, 0},
         {hundred, 0, 0}},
        {2, SnapshotFlag::Dropped{}, 52000, {0, one, 0}, {0, one, 0}, {0, 0, 0}, {0, hundred, 0}},
    };
    EXPECT_EQ(p.flags, flags);
    EXPECT_FALSE(p.sacrifice);

    const std::vector<SnapshotNpc> npcs{{119,
                                         3,
                                         0,
                                         0xFF0000,
                                         0x00FF00,
                                         true,
                                         true,
                                         {one, one, 0},
                                         {one, one, 0},
                                         {0, 0, 0},
                                         16384,
                                         -500,
                                         100,
                                         50,
                                         10,
                                         5,
                                         0}};
    EXPECT_EQ(p.npcs, npcs);
    const std::vector<SnapshotTrigger> triggers{{0, 0, 1, {0, 0, 0}}, {1, 46000, 2, {two, two, 0}}};
    EXPECT_EQ(p.triggers, triggers);
    // The second vector starts with 1147207680, the same 900.0f bits as the rocket speed in the
    // rules.
    EXPECT_EQ(p.rockets, (std::vector<SnapshotRocket>{
                             {20, false, 5, true, {one, 0, 0}, {1147207680, 0, 0}, 44000, 49000}}));
    EXPECT_EQ(p.explosions,
              (std::vector<SnapshotExplosion>{{21, true, 0, false, {two, 0, 0}, 44900}}));
    // The long run of similar values is easy to shift by one, so the two sets of angles differ
    // slightly: 8192 and -100 in the first, 8000 and -90 in the second.
    const SnapshotBeam beam{22,
                            true,
                            false,
                            3,
                            false,
                            {0, 0, one},
                            8192,
                            -100,
                            {1145044992, 0, one},
                            1145044992,
                            17,
                            44900,
                            45100,
                            {0, 0, one},
                            8000,
                            -90,
                            {1145044992, 0, one},
                            44867};
    EXPECT_EQ(p.beams, std::vector<SnapshotBeam>{beam});
    EXPECT_EQ(
        p.sounds,
        (std::vector<SnapshotSound>{{23, SoundKind::FireRail, 1, 3, {0, 0, 0}, {0, 0, 0}, 44950}}));
}

// A world without entities has to parse into empty lists, not be refused for having nothing in its
// sections.
TEST(SnapshotProjection, EmptyWorldEndsAfterTheFiveRequiredCounts) {
    const auto parsed = parse_snapshot_projection(text::fixture("empty.txt"));
    ASSERT_TRUE(parsed) << text::invalid_message(parsed.error());
    EXPECT_EQ(parsed->mode, GameMode::Ffa);
    EXPECT_TRUE(parsed->items.empty());
    EXPECT_TRUE(parsed->flags.empty());
    // An absent objective is an empty optional, which differs from an objective that is present
    // but has no round.
    EXPECT_FALSE(parsed->sacrifice);
    EXPECT_TRUE(parsed->npcs.empty());
    EXPECT_TRUE(parsed->triggers.empty());
    EXPECT_TRUE(parsed->rockets.empty() && parsed->explosions.empty() && parsed->beams.empty() &&
                parsed->sounds.empty());
}

// Compares whole projections, so a carriage return left on the end of a word would show up as a
// refusal or as a changed value.
TEST(SnapshotProjection, LineEndingsAfterTheVersionLine) {
    const std::string base = text::fixture("ctf.txt");
    const auto expected = parse_snapshot_projection(base);
    ASSERT_TRUE(expected);

    // The version line is 35 characters long, so its feed sits at index 35 and fails the test
    // against 36. The later feeds come after that index and each get a carriage return in front.
    std::string crlf;
    for (size_t at = 0; at < base.size(); ++at) {
        // The version line keeps its bare line feed.
        if (base[at] == '\n' && at > 36) crlf += '\r';
        crlf += base[at];
    }
    const auto withCarriageReturns = parse_snapshot_projection(crlf);
    ASSERT_TRUE(withCarriageReturns) << text::invalid_message(withCarriageReturns.error());
    EXPECT_EQ(*withCarriageReturns, *expected);

    // Dropping the last byte removes the feed that closes the final line; a last line without one
    // must still be read in full.
    const auto withoutFinalFeed = parse_snapshot_projection(base.substr(0, base.size() - 1));
    ASSERT_TRUE(withoutFinalFeed) << text::invalid_message(withoutFinalFeed.error());
    EXPECT_EQ(*withoutFinalFeed, *expected);
}

TEST(SnapshotProjection, BusyProjectionWithinTheImagesLimits) {
    const auto parsed = parse_snapshot_projection(text::busy_ctf_projection());
    ASSERT_TRUE(parsed) << text::invalid_message(parsed.error());
    // The epoch is the largest 64-bit value, 18446744073709551615. The table below refuses the
    // next number up, so the two tests fix both sides of the limit.
    EXPECT_EQ(parsed->epoch, UINT64_MAX);
    EXPECT_EQ(parsed->items.size(), 116u);
    EXPECT_EQ(parsed->items.back().entity, 127u);
    EXPECT_EQ(parsed->flags.size(), 2u);
    EXPECT_EQ(parsed->npcs.size(), 32u);
    EXPECT_EQ(parsed->triggers.size(), 12u);
    // The four kinds of transient are added up because the total is what is being checked, not how
    // it is split among them.
    EXPECT_EQ(parsed->rockets.size() + parsed->explosions.size() + parsed->beams.size() +
                  parsed->sounds.size(),
              36u);
}

// One row holds a complete text after its edit, so the loop needs no knowledge of how the text was
// made.
struct HeadCase {
    const char* name;
    std::string projection;
    std::string message;  // "" accepted
};

// Rows that break two rules at once show the order of the checks, because the parser stops at the
// first failing step.
TEST(SnapshotProjection, HeadLinesOneEditEach) {
    const std::string base = text::fixture("ctf.txt");
    // Index 36 is just past the 35 characters of the version line and its feed, so a different
    // version line can be put in front of an unchanged body.
    const std::string body = base.substr(36);
    // Only the line that starts with the prefix is swapped, which leaves the lines around it valid
    // and ties the refusal to this edit.
    const auto R = [&](std::string_view prefix, std::string_view line) {
        return text::replace_line(base, prefix, line);
    };
    const std::string missingHeader = "missing `qz-authority-snapshot-projection-v7` header";
    const std::string rulesRest = text::rest_of(base, "rules ");
    // Kept in a variable because the refusal quotes the full list of values, and the expected
    // message is built from this same text.
    const std::string unparsableRules = rulesWith({{"knockback", "1e3"}});
    // Cutting at the last blank drops the final value and leaves 39 of the 40.
    const std::string rules39 = rulesRest.substr(0, rulesRest.rfind(' '));
    // Each range is tried on both sides of its limits: modes stop at 7, item radius runs from
    // -32768 to 32767 and player radius from 1 to 32767. Paired edits give the order as mode, item
    // radius, player radius, then the constants, where 2139095040 is the bit pattern of infinity.
    // Extra fields are refused, but a lone trailing blank is not. A line that is absent is named
    // as missing if the text ends there; otherwise the message quotes the line found in its place.
    // A goal status of 0 may not carry elapsed time, while status 3 may have none.
    const std::vector<HeadCase> cases{
        {"empty text", "", missingHeader},
        {"version line alone without its feed", "qz-authority-snapshot-projection-v7",
         missingHeader},
        {"older version", "qz-authority-snapshot-projection-v6\n" + body, missingHeader},
        {"version line with a carriage return", "qz-authority-snapshot-projection-v7\r\n" + body,
         missingHeader},
        {"version only", "qz-authority-snapshot-projection-v7\n", "missing `revision ` line"},
        {"revision 3:4", R("revision ", "revision 3:4"), ""},
        {"revision with plus signs", R("revision ", "revision +3:+4"), ""},
        {"blank after the colon", R("revision ", "revision 3: 4"), "unparsable revision `3: 4`"},
        {"second colon", R("revision ", "revision 3:4:5"), "unparsable revision `3:4:5`"},
        {"nothing before the colon", R("revision ", "revision :4"), "unparsable revision `:4`"},
        {"no colon", R("revision ", "revision 34"), "unparsable revision `34`"},
        {"epoch beyond 64 bits", R("revision ", "revision 18446744073709551616:4"),
         "unparsable revision `18446744073709551616:4`"},
        {"revision line missing", text::remove_line(base, "revision "),
         "expected a `revision ` line, got `game-now 45000`"},
        {"game time with a blank", R("game-now ", "game-now 45 000"),
         "unparsable snapshot projection game time"},
        {"game time empty", R("game-now ", "game-now "),
         "unparsable snapshot projection game time"},
        {"39 rule values", R("rules ", "rules " + rules39), "truncated line `" + rules39 + "`"},
        {"41 rule values", R("rules ", "rules " + rulesRest + " 0"), "trailing `rules` fields"},
        {"rule value unparsable", unparsableRules,
         "unparsable word `1e3` in `" + text::rest_of(unparsableRules, "rules ") + "`"},
        {"mode 8", rulesWith({{"mode", "8"}}), "snapshot mode out of range: 8"},
        {"mode 2^64-1", rulesWith({{"mode", "18446744073709551615"}}),
         "snapshot mode out of range: 18446744073709551615"},
        {"mode before the radii", rulesWith({{"mode", "8"}, {"item_radius", "32768"}}),
         "snapshot mode out of range: 8"},
        {"item radius -32768", rulesWith({{"item_radius", "-32768"}}), ""},
        {"item radius 32767", rulesWith({{"item_radius", "32767"}}), ""},
        {"item radius 32768", rulesWith({{"item_radius", "32768"}}),
         "snapshot item radius exceeds legacy i16"},
        {"item radius -32769", rulesWith({{"item_radius", "-32769"}}),
         "snapshot item radius exceeds legacy i16"},
        {"item radius before player radius",
         rulesWith({{"item_radius", "32768"}, {"player_radius", "0"}}),
         "snapshot item radius exceeds legacy i16"},
        {"player radius 0", rulesWith({{"player_radius", "0"}}),
         "snapshot player radius is out of range"},
        {"player radius 32768", rulesWith({{"player_radius", "32768"}}),
         "snapshot player radius is out of range"},
        {"player radius -1", rulesWith({{"player_radius", "-1"}}),
         "snapshot player radius is out of range"},
        {"player radius 1", rulesWith({{"player_radius", "1"}}), ""},
        {"player radius 32767", rulesWith({{"player_radius", "32767"}}), ""},
        {"player radius before the constants",
         rulesWith({{"player_radius", "0"}, {"weak_factor_bits", "2139095040"}}),
         "snapshot player radius is out of range"},
        {"match phase 2", R("match ", "match 2 10000 2 1"), ""},
        {"match phase 3", R("match ", "match 3 10000 2 1"), "snapshot match phase out of range: 3"},
        {"match with five values", R("match ", "match 1 10000 2 1 0"), "trailing `match` fields"},
        {"negative scores read", R("match ", "match 1 10000 -2 -1"), ""},
        {"training with seven values", R("training ", "training 5 3 4 2 100 40 1"),
         "trailing `training` fields"},
        {"training truncated", R("training ", "training 5 3 4 2 100"),
         "truncated line `5 3 4 2 100`"},
        {"challenge position equal to total", R("challenge ", "challenge 2 2 1 9000"), ""},
        {"challenge position past total", R("challenge ", "challenge 3 2 0 0"),
         "invalid ordered challenge projection"},
        {"challenge completed 5", R("challenge ", "challenge 0 0 5 0"), ""},
        {"challenge with five values", R("challenge ", "challenge 0 0 0 0 0"),
         "trailing `challenge` fields"},
        {"goal status 5", R("training-goal ", "training-goal 5 0"),
         "training goal status out of range: 5"},
        {"no goal yet elapsed", R("training-goal ", "training-goal 0 5"),
         "invalid training goal projection"},
        {"goal status 3 with no time", R("training-goal ", "training-goal 3 0"), ""},
        {"goal status 4", R("training-goal ", "training-goal 4 123456"), ""},
        {"goal with three values", R("training-goal ", "training-goal 1 0 0"),
         "trailing `training-goal` fields"},
        {"a blank after the goal's last field", R("training-goal ", "training-goal 2 7000 "), ""},
        {"goal line is a challenge line", R("training-goal ", "challenge 0 0 0 0"),
         "expected a `training-goal ` line, got `challenge 0 0 0 0`"},
        {"text ends after the goal", base.substr(0, text::line_start(base, "items ")),
         "missing `items` line"},
        {"one more empty line", base + "\n", "unexpected trailing snapshot projection lines"},
        {"one more line", base + "digest 0\n", "unexpected trailing snapshot projection lines"},
    };
    for (const HeadCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(c.projection, base);  // the edit took
        // Compares the full message, so a row refused for another reason than the intended one
        // fails.
        EXPECT_EQ(outcomeOf(c.projection), c.message);
    }
}

}  // namespace snapshot_projection_test
