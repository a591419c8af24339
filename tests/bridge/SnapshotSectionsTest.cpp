// The snapshot projection's counted sections and the checks of their lines
// against the legacy image, each reached from a valid projection by one edit.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/snapshot.hpp"
#include "bridge/wire/snapshot_sections.hpp"
#include "tests/support/SnapshotText.hpp"

namespace snapshot_sections_test {

using namespace qz_game_machine;
namespace text = qz_test_support::snapshot_text;
using decoder::parse_snapshot_projection;
using wire_generated::SoundKind;

// Vector components stand in the text as the decimal value of their 32-bit float pattern:
// 2139095040 is 0x7F800000, positive infinity.
constexpr std::string_view infinity = "2139095040";
// 0x7FC00000, a quiet NaN. It is a separate case from infinity because a check by magnitude alone,
// such as x > max, lets it pass.
constexpr std::string_view quietNan = "2143289344";

// Folds acceptance and refusal into one string: empty when the projection parses, otherwise the
// message of the error. Cases can then be compared with a single EXPECT_EQ.
std::string outcomeOf(const std::string& projection) {
    const auto parsed = parse_snapshot_projection(projection);
    return parsed ? "" : text::invalid_message(parsed.error());
}

// One edited projection and its expected result. The projection is the complete text, not the
// changed line, so a case can be built by chaining several edits.
struct EditCase {
    const char* name;
    std::string projection;
    std::string message;  // "" accepted
};

// The base is not parsed here; it serves to show that the edit changed something. Writing a word
// that already stood there would give the base text back, and an accepted case would then prove
// nothing. The EXPECT checks let the remaining cases run after a failure.
void expectOutcomes(const std::string& base, const std::vector<EditCase>& cases) {
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NE(c.projection, base);  // the edit took
        EXPECT_EQ(outcomeOf(c.projection), c.message);
    }
}

// A whole section of `n` lines made by `line(i)`.
template <typename LineOf>
std::string section(std::string_view name, size_t n, LineOf line) {
    // The count line is written from the same n as the loop, so the announced and the given number
    // agree. With n = 0 the result is the count line alone, which is a valid empty section.
    std::string out = std::string(name) + " " + std::to_string(n) + "\n";
    for (size_t i = 0; i < n; ++i) out += line(i) + "\n";
    return out;
}

// Ten words follow the keyword. Word 1 is the authored index and word 6 the entity; the zeros pass
// the other item checks, so a test can vary these two without tripping a different rule.
std::string itemLine(size_t authored, uint64_t entity) {
    return "item " + std::to_string(authored) + " 0 0 0 0 " + std::to_string(entity) + " 0 0 0 0";
}

// The empty fixture in `mode`, its items section replaced.
std::string withItems(std::string_view mode, size_t n, uint64_t firstEntity) {
    // Words are numbered from the keyword, which is word 0, so word 1 of the rules line is the
    // mode. The mode matters here because the first entity an item may take depends on it.
    std::string projection = text::with_words(text::fixture("empty.txt"), "rules ", {{1, mode}});
    projection = text::remove_line(projection, "items ");
    // The new section brings its own count line, so the old one had to go first. Authored indexes
    // run from 0 and entities from firstEntity: three items from 12 get 12, 13 and 14.
    return text::insert_before(projection, "flags ", section("items", n, [&](size_t i) {
                                   return itemLine(i, firstEntity + i);
                               }));
}

// The ctf fixture with one section's count line and lines taken out.
std::string withoutSection(std::string projection, std::string_view name,
                           std::string_view lineKeyword) {
    // The blank after the name is part of the match. Without it, `rocket` would also find the line
    // `rockets 1`, and the count line and the record lines could not be told apart.
    projection = text::remove_line(projection, std::string(name) + " ");
    // Removes one line per pass until none starts with the keyword, so the section may hold any
    // number of lines, including none.
    while (text::line_start(projection, std::string(lineKeyword) + " ") != std::string::npos) {
        projection = text::remove_line(projection, std::string(lineKeyword) + " ");
    }
    return projection;
}

TEST(SnapshotSections, CountsAndLines) {
    const std::string empty = text::fixture("empty.txt");
    // The text ends right before the items line, so a count line appended to it is the last line
    // of the projection.
    const std::string upToItems = empty.substr(0, text::line_start(empty, "items "));
    const std::string ctf = text::fixture("ctf.txt");
    // An announced line is judged by what stands in its place: a different line gives the
    // expected-line message, while the end of the text gives the truncated one. The largest count
    // ends the same way as 2, at the first line that is not there. After the last field of a line,
    // blanks are accepted, including U+3000 and U+00A0, but any further word is refused. A count
    // line is stricter and refuses even a single trailing blank.
    expectOutcomes(
        empty,
        {
            {"two items announced, one given",
             text::insert_before(text::replace_line(empty, "items ", "items 2"), "flags ",
                                 itemLine(0, 8) + "\n"),
             "expected a `item` line, got `flags 0`"},
            {"two items announced at the end of the text", upToItems + "items 2\n",
             "truncated `items` section"},
            {"the largest count at the end of the text", upToItems + "items 18446744073709551615\n",
             "truncated `items` section"},
            {"the largest count before the flags",
             text::replace_line(empty, "items ", "items 18446744073709551615"),
             "expected a `item` line, got `flags 0`"},
            {"a blank before the keyword",
             text::insert_before(text::replace_line(empty, "items ", "items 1"), "flags ",
                                 " " + itemLine(0, 8) + "\n"),
             "expected a `item` line, got ` item 0 0 0 0 0 8 0 0 0 0`"},
            {"an empty item line",
             text::insert_before(text::replace_line(empty, "items ", "items 1"), "flags ", "\n"),
             "expected a `item` line, got ``"},
            {"one value too many",
             text::insert_before(text::replace_line(empty, "items ", "items 1"), "flags ",
                                 itemLine(0, 8) + " 0\n"),
             "trailing `item` fields"},
            {"blanks after the last field",
             text::insert_before(text::replace_line(empty, "items ", "items 1"), "flags ",
                                 itemLine(0, 8) + " \t \n"),
             ""},
            {"a tab and a word after the last field",
             text::insert_before(text::replace_line(empty, "items ", "items 1"), "flags ",
                                 itemLine(0, 8) + "\t7\n"),
             "trailing `item` fields"},
            {"wide blanks after the last field",
             text::insert_before(text::replace_line(empty, "items ", "items 1"), "flags ",
                                 itemLine(0, 8) + "\u3000\u00A0\n"),
             ""},
            {"a wide blank and a word after the last field",
             text::insert_before(text::replace_line(empty, "items ", "items 1"), "flags ",
                                 itemLine(0, 8) + "\u2028x\n"),
             "trailing `item` fields"},
            {"a count with a trailing blank", text::replace_line(empty, "flags ", "flags 0 "),
             "expected a `flags` count, got `flags 0 `"},
            {"npcs announced, triggers found", text::replace_line(empty, "npcs ", "npcs 1"),
             "expected a `npc` line, got `triggers 0`"},
            {"triggers missing", text::remove_line(empty, "triggers "), "missing `triggers` line"},
        });
    // Sounds are the last section, so a count of 2 with one line runs into the end of the text.
    // Triggers may not be left out, unlike the rockets after them: the reader meets `rockets 1`
    // and names the section it wanted. A line that ends too early is quoted without its keyword.
    expectOutcomes(
        ctf, {
                 {"sounds announced past the end", text::replace_line(ctf, "sounds ", "sounds 2"),
                  "truncated `sounds` section"},
                 {"the triggers section left out", withoutSection(ctf, "triggers", "trigger"),
                  "expected a `triggers` count, got `rockets 1`"},
                 {"a sound line short of its kind", text::replace_line(ctf, "sound ", "sound 23"),
                  "truncated line `23`"},
             });
}

TEST(SnapshotSections, EverySectionsMessages) {
    const std::string ctf = text::fixture("ctf.txt");
    std::vector<EditCase> cases;
    // The cases are built from the section tables themselves, so a section added there is covered
    // without a change here, provided the ctf fixture holds at least one line of it.
    for (const auto table :
         {wire_generated::snapshot_head_sections(), wire_generated::snapshot_tail_sections()}) {
        for (const wire_generated::SnapshotSection& s : table) {
            const std::string name(s.name);
            const std::string keyword(s.line_keyword);
            // Rebuilds the section's first line from the fixture. One more word then makes it too
            // long while the fields before it stay valid.
            const std::string line = keyword + " " + text::rest_of(ctf, keyword + " ");
            const size_t countLine = text::line_start(ctf, name + " ");
            cases.push_back({"trailing field", text::replace_line(ctf, keyword + " ", line + " 0"),
                             "trailing `" + keyword + "` fields"});
            // Cuts the fixture in front of the section and announces one line, so the text ends
            // where that line should be. The sections before it stay whole, which lets the reader
            // get this far.
            cases.push_back({"count line at the end", ctf.substr(0, countLine) + name + " 1\n",
                             "truncated `" + name + "` section"});
            // One line more than the section has: the next line is another kind.
            const std::string oneMore =
                std::to_string(std::stoull(text::rest_of(ctf, name + " ")) + 1);
            // Raises the count by one and leaves the lines alone, so the reader takes the first
            // line after the section for another record.
            const std::string more = text::with_words(ctf, name + " ", {{1, oneMore}});
            const size_t after = text::line_end(more, text::line_start(more, name + " "));
            // Starts after the count line and drops the section's own lines, which leaves the line
            // the message must quote. For rockets that is the count line of the explosions. Each
            // line must end in a newline: find would otherwise return npos, npos + 1 is 0, and the
            // loop would not advance.
            std::string next = more.substr(after);
            while (next.starts_with(keyword + " ")) next = next.substr(next.find('\n') + 1);
            if (next.empty()) continue;  // the last section: the truncated case above
            cases.push_back({"one line too few", more,
                             "expected a `" + keyword + "` line, got `" +
                                 next.substr(0, next.find('\n')) + "`"});
        }
    }
    for (const EditCase& c : cases) {
        // The case names repeat from section to section, so the message, which holds the keyword
        // or the section name, identifies the case.
        SCOPED_TRACE(c.message);
        EXPECT_NE(c.projection, ctf);
        EXPECT_EQ(outcomeOf(c.projection), c.message);
    }
}

// Leaves each of the four optional sections out in turn, once without a trace and once as an
// explicit count of 0. Both must give the full projection with that one list empty.
TEST(SnapshotSections, OptionalTailSectionsEachLeftOutOnItsOwn) {
    const std::string ctf = text::fixture("ctf.txt");
    const auto full = parse_snapshot_projection(ctf);
    ASSERT_TRUE(full);
    struct Omitted {
        std::string_view name;
        std::string_view keyword;
    };
    for (const Omitted& omitted : {Omitted{"rockets", "rocket"}, Omitted{"explosions", "explosion"},
                                   Omitted{"beams", "beam"}, Omitted{"sounds", "sound"}}) {
        SCOPED_TRACE(omitted.name);
        for (const bool explicitZero : {false, true}) {
            std::string projection = withoutSection(ctf, omitted.name, omitted.keyword);
            if (explicitZero) {
                // Put an explicit empty section where the omitted one stood.
                const std::string count = std::string(omitted.name) + " 0\n";
                // Sounds have no section after them to insert in front of, so their count goes to
                // the end of the text.
                if (omitted.name == "sounds") {
                    projection += count;
                } else {
                    // The name of the section that follows the omitted one. The count has to go
                    // exactly there, because the sections are read in a fixed order.
                    const std::string_view after = omitted.name == "rockets"      ? "explosions "
                                                   : omitted.name == "explosions" ? "beams "
                                                                                  : "sounds ";
                    projection = text::insert_before(projection, after, count);
                }
            }
            const auto parsed = parse_snapshot_projection(projection);
            ASSERT_TRUE(parsed) << text::invalid_message(parsed.error());
            // Compares whole projections, not just the emptied list, so a reader that skips a
            // section and then loses part of a later one fails too.
            SnapshotWorldProjection expected = *full;
            if (omitted.name == "rockets") expected.rockets.clear();
            if (omitted.name == "explosions") expected.explosions.clear();
            if (omitted.name == "beams") expected.beams.clear();
            if (omitted.name == "sounds") expected.sounds.clear();
            EXPECT_EQ(*parsed, expected);
        }
    }

    // Rockets absent, beams present: the reader skips the place and goes on.
    const auto beamsOnly = parse_snapshot_projection(
        withoutSection(withoutSection(ctf, "rockets", "rocket"), "explosions", "explosion"));
    ASSERT_TRUE(beamsOnly);
    EXPECT_TRUE(beamsOnly->rockets.empty() && beamsOnly->explosions.empty());
    EXPECT_EQ(beamsOnly->beams, full->beams);

    // A sounds section before the beams section leaves the beams unread.
    const size_t beams = text::line_start(ctf, "beams ");
    const size_t sounds = text::line_start(ctf, "sounds ");
    // Joins the text before the beams, the sounds up to the end, and then the beams section. This
    // relies on beams and sounds being the last two sections, in that order.
    const std::string swapped =
        ctf.substr(0, beams) + ctf.substr(sounds) + ctf.substr(beams, sounds - beams);
    // The reader takes `sounds` to mean that the beams are absent, reads the sounds as the final
    // section and finds the beams lines left over. It does not go back for them.
    EXPECT_EQ(outcomeOf(swapped), "unexpected trailing snapshot projection lines");
}

TEST(SnapshotSections, WordKindsOfTheLines) {
    const std::string ctf = text::fixture("ctf.txt");
    // Any value other than 0 is true.
    const auto bools = parse_snapshot_projection(
        text::with_words(text::with_words(ctf, "rocket ", {{2, "2"}, {4, "18446744073709551615"}}),
                         "npc ", {{5, "5"}, {6, "0"}}));
    // 2 has its lowest bit clear, so a reader that tested one bit would take it for false;
    // 18446744073709551615 covers the top of the range. Word 6 of the npc line is 0 and shows the
    // other side.
    ASSERT_TRUE(bools) << text::invalid_message(bools.error());
    EXPECT_TRUE(bools->rockets[0].owner_npc);
    EXPECT_TRUE(bools->rockets[0].strong);
    EXPECT_TRUE(bools->npcs[0].alive);
    EXPECT_FALSE(bools->npcs[0].active);

    // A slot keeps 255 for anything larger, so the checks still refuse it.
    const std::string beam300 = text::with_words(ctf, "beam ", {{1, "300"}});
    // Parses the single line without the checks of the projection, which is how the stored 255 can
    // be seen before it is refused.
    const auto beamLine = wire_generated::parse_beam_line(text::rest_of(beam300, "beam "));
    ASSERT_TRUE(beamLine);
    EXPECT_EQ(beamLine->wire_slot, 255);
    EXPECT_EQ(outcomeOf(beam300), "snapshot beam wire slot is out of range or duplicated");
    const auto kind300 =
        parse_snapshot_projection(text::with_words(ctf, "trigger 1 ", {{3, "300"}}));
    ASSERT_TRUE(kind300);
    // The same clamping applies to a trigger's kind, but no range check follows, so the projection
    // is accepted with 255 in it. Index 1 is the line that starts with `trigger 1`.
    EXPECT_EQ(kind300->triggers[1].kind_code, 255);

    // Slot 5, the kind word, owner kind 2, and the start time as the last word. The kind stands as
    // a word in the line and is held as a code.
    const auto boom = wire_generated::parse_sound_line("5 boom 2 1 0 0 0 0 0 0 77");
    ASSERT_TRUE(boom);
    EXPECT_EQ(boom->kind, SoundKind::Boom);
    EXPECT_EQ(static_cast<int>(boom->kind), 0);
    EXPECT_EQ(boom->owner_kind, 2);
    EXPECT_EQ(boom->start_ms, 77u);
    // The match is case-sensitive, and the error quotes the word as it was written.
    const auto capitalised = wire_generated::parse_sound_line("5 Boom 2 1 0 0 0 0 0 0 77");
    ASSERT_FALSE(capitalised);
    EXPECT_EQ(text::invalid_message(capitalised.error()), "unknown SoundKind `Boom`");
    // Every kind word reads back as its code.
    const auto names = wire_generated::sound_kind_names();
    // The loop below takes its length from the same table, so a table that lost its last entry
    // would still pass there. The fixed number has to be changed when a kind is added.
    ASSERT_EQ(names.size(), 21u);
    for (size_t code = 0; code < names.size(); ++code) {
        const auto sound = wire_generated::parse_sound_line("0 " + std::string(names[code]) +
                                                            " 0 0 0 0 0 0 0 0 0");
        ASSERT_TRUE(sound) << names[code];
        EXPECT_EQ(static_cast<size_t>(sound->kind), code);
    }
}

TEST(SnapshotSections, ItemCapacityByMode) {
    // Two limits with two messages. This one is a flat bound of 120 items in any mode.
    const std::string exceeds = "snapshot item projection exceeds legacy entity capacity";
    // This one concerns where the run of entities ends: it may not pass 127, and how many items
    // fit depends on where the mode starts them.
    const std::string overruns = "snapshot item projection overruns legacy entity capacity";
    const std::string empty = text::fixture("empty.txt");
    // The last entity is first + n - 1. From 8, 120 items end at 127. In ctf they start at 12, so
    // 116 items end at 127 and 117 would need 128. In sacrifice they start at 11, so 117 fit and
    // 118 do not. With 121 items in ctf both limits are broken, and the flat bound is reported
    // because it is checked first.
    expectOutcomes(empty,
                   {
                       {"ffa, 120 from 8", withItems("0", 120, 8), ""},
                       {"ffa, 121", withItems("0", 121, 8), exceeds},
                       {"ffa, the first at 9", withItems("0", 1, 9),
                        "snapshot item entity allocation is not contiguous"},
                       {"ctf, 116 from 12", withItems("3", 116, 12), ""},
                       {"ctf, 117", withItems("3", 117, 12), overruns},
                       {"ctf, 121: the bound of 120 first", withItems("3", 121, 12), exceeds},
                       {"ctf, the first at 8", withItems("3", 1, 8),
                        "snapshot item entity allocation is not contiguous"},
                       {"sacrifice, 117 from 11", withItems("7", 117, 11), ""},
                       {"sacrifice, 118", withItems("7", 118, 11), overruns},
                       {"duel, 120 from 8", withItems("1", 120, 8), ""},
                   });
}

TEST(SnapshotSections, ItemAndFlagChecks) {
    const std::string ctf = text::fixture("ctf.txt");
    // Each call edits the untouched fixture, so edits do not pile up between cases. A prefix such
    // as `item 2 ` selects the line by its first value, while word numbers still count from the
    // keyword.
    const auto W = [&](std::string_view prefix,
                       std::initializer_list<std::pair<size_t, std::string_view>> words) {
        return text::with_words(ctf, prefix, words);
    };
    // The count is raised along with the added line; otherwise the reader would stop at the
    // mismatch before the limit of two flags is checked. The added flag also repeats a team, so
    // the case shows that the number of flags is judged before their teams.
    const std::string thirdFlag =
        text::insert_before(text::replace_line(ctf, "flags ", "flags 3"), "sacrifice ",
                            "flag 1 0 255 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n");
    const std::string nonFinite = "snapshot flag contains a non-finite vector";
    // The state decides what the other fields may hold. At base, the slot is 255 and the epoch and
    // return time are 0. A carried flag needs a slot from 0 to 7 and no return time. A dropped
    // flag has no carrier and a return time other than 0.
    const std::string sentinel = "snapshot flag state/sentinel fields disagree";
    const std::string teams = "snapshot flag teams are invalid or duplicated";
    // Limits are tried on both sides, such as 30000 and 30001. Cases with two broken words fix the
    // order of the checks: kind before amount, entity before authored order, vectors before state.
    // The item edits rely on the fixture's authored indexes, where 0 comes before 2 and 2 before
    // 7. Flag 1 is the carried flag there and flag 2 the dropped one. The base vector is not
    // checked for finite values, so infinity in word 15 is accepted.
    expectOutcomes(
        ctf,
        {
            {"authored 65536 before the order", W("item 2 ", {{1, "65536"}}),
             "snapshot item authored index out of range"},
            {"authored 65535", W("item 7 ", {{1, "65535"}}), ""},
            {"authored equal", W("item 2 ", {{1, "0"}}),
             "snapshot item authored order is not strictly increasing"},
            {"authored decreasing", W("item 7 ", {{1, "1"}}),
             "snapshot item authored order is not strictly increasing"},
            {"legacy kind 6", W("item 2 ", {{2, "6"}}), "snapshot legacy item kind out of range"},
            {"pickup kind 6", W("item 2 ", {{3, "6"}}), "snapshot pickup kind out of range"},
            {"amount 30000", W("item 2 ", {{4, "30000"}}), ""},
            {"amount 30001", W("item 2 ", {{4, "30001"}}),
             "snapshot item amount exceeds machine bound"},
            {"respawn 2^31-1", W("item 2 ", {{5, "2147483647"}}), ""},
            {"respawn 2^31", W("item 2 ", {{5, "2147483648"}}),
             "snapshot item respawn exceeds legacy clock"},
            {"kind before amount", W("item 2 ", {{2, "6"}, {4, "30001"}}),
             "snapshot legacy item kind out of range"},
            {"entity gap", W("item 7 ", {{6, "15"}}),
             "snapshot item entity allocation is not contiguous"},
            {"entity before order", W("item 7 ", {{1, "1"}, {6, "15"}}),
             "snapshot item entity allocation is not contiguous"},
            {"a third flag", thirdFlag, "snapshot projection has more than two CTF flags"},
            {"team 0", W("flag 1 ", {{1, "0"}}), teams},
            {"team 3", W("flag 1 ", {{1, "3"}}), teams},
            {"team 256", W("flag 1 ", {{1, "256"}}), "snapshot flag team out of range"},
            {"two flags of team 2", W("flag 1 ", {{1, "2"}}), teams},
            {"position infinite", W("flag 1 ", {{6, infinity}}), nonFinite},
            {"previous position not a number", W("flag 1 ", {{10, quietNan}}), nonFinite},
            {"velocity infinite", W("flag 2 ", {{13, infinity}}), nonFinite},
            {"base infinite", W("flag 2 ", {{15, infinity}}), ""},
            {"vector before state", W("flag 2 ", {{5, infinity}, {2, "7"}}), nonFinite},
            {"at base", W("flag 1 ", {{2, "0"}, {3, "255"}, {4, "0"}}), ""},
            {"at base with an epoch", W("flag 1 ", {{2, "0"}, {3, "255"}, {4, "1"}}), sentinel},
            {"at base with a slot", W("flag 1 ", {{2, "0"}, {3, "2"}, {4, "0"}}), sentinel},
            {"at base with a return time",
             W("flag 1 ", {{2, "0"}, {3, "255"}, {4, "0"}, {14, "9"}}), sentinel},
            {"carried by slot 7", W("flag 1 ", {{3, "7"}}), ""},
            {"carried by slot 8", W("flag 1 ", {{3, "8"}}), sentinel},
            {"carried with a return time", W("flag 1 ", {{14, "5"}}), sentinel},
            {"dropped with return time 0", W("flag 2 ", {{14, "0"}}), sentinel},
            {"dropped with a carrier", W("flag 2 ", {{3, "1"}}), sentinel},
            {"state 3", W("flag 2 ", {{2, "3"}}), sentinel},
        });
    // The table above shows just that this text is accepted; here the decoded state is looked at
    // as well.
    const auto atBase = parse_snapshot_projection(W("flag 1 ", {{2, "0"}, {3, "255"}, {4, "0"}}));
    ASSERT_TRUE(atBase);
    // The expected value is built in the member's own type, so the comparison covers which state
    // is held and not merely the wire number.
    EXPECT_EQ(atBase->flags[0].state, (decltype(SnapshotFlag::state){SnapshotFlag::AtBase{}}));
}

TEST(SnapshotSections, NpcAndTriggerChecks) {
    const std::string ctf = text::fixture("ctf.txt");
    const auto W = [&](std::string_view prefix,
                       std::initializer_list<std::pair<size_t, std::string_view>> words) {
        return text::with_words(ctf, prefix, words);
    };
    // The fixture's NPC line serves as the pattern for the generated ones, so their other fields
    // are already valid.
    const std::string npc = "npc " + text::rest_of(ctf, "npc ");
    const auto npcsOf = [&](size_t n, auto indexOf) {
        // Takes out the count line and one npc line, which is enough because the fixture has a
        // single NPC. With a second one, the leftover line would follow the generated section and
        // break the count.
        std::string projection = text::remove_line(text::remove_line(ctf, "npcs "), "npc ");
        return text::insert_before(projection, "triggers ", section("npcs", n, [&](size_t i) {
                                       return text::with_words(npc, "npc ",
                                                               {{1, std::to_string(indexOf(i))}});
                                   }));
    };
    // Replaces the triggers section with one line per given world index and zeros in the other
    // fields. The indexes are taken as given, gaps included, so a case can break their order on
    // purpose.
    const auto triggersOf = [&](std::vector<uint64_t> indexes) {
        std::string projection = text::remove_line(ctf, "triggers ");
        // The fixture has several triggers, so they are removed in a loop. The blank in the prefix
        // keeps other lines that merely begin with the same letters out of it.
        while (text::line_start(projection, "trigger ") != std::string::npos) {
            projection = text::remove_line(projection, "trigger ");
        }
        return text::insert_before(
            projection, "rockets ", section("triggers", indexes.size(), [&](size_t i) {
                return "trigger " + std::to_string(indexes[i]) + " 0 0 0 0 0";
            }));
    };
    // Indexes 0 to 119, the largest accepted set.
    std::vector<uint64_t> contiguous120(120);
    for (size_t i = 0; i < contiguous120.size(); ++i) contiguous120[i] = i;
    // One more index, 120, still without a gap, so the capacity is the one rule this list breaks.
    std::vector<uint64_t> contiguous121 = contiguous120;
    contiguous121.push_back(120);
    // Values outside 8 to 127 and repeated values share this message. 255 still gets it, while 300
    // does not fit a byte and is refused earlier with a message of its own.
    const std::string indexInvalid = "snapshot NPC entity index is invalid or duplicated";
    // The 33 NPCs use indexes 8 to 40, which are all valid, so the count alone is at fault.
    // Colours end at 0xFFFFFF, and angles, health, armor and ammo must fit a signed 16-bit number,
    // from -32768 to 32767. A trigger's world index must equal its place: in 0, 1, 3 the third
    // should be 2. A lone 65536 breaks that rule too, but its range is reported first.
    expectOutcomes(
        ctf, {
                 {"32 NPCs", npcsOf(32, [](size_t i) { return 8 + i; }), ""},
                 {"33 NPCs", npcsOf(33, [](size_t i) { return 8 + i; }),
                  "snapshot NPC count exceeds game-machine bound"},
                 {"two NPCs on one index", npcsOf(2, [](size_t) { return 40; }), indexInvalid},
                 {"index 7", W("npc ", {{1, "7"}}), indexInvalid},
                 {"index 8", W("npc ", {{1, "8"}}), ""},
                 {"index 127", W("npc ", {{1, "127"}}), ""},
                 {"index 128", W("npc ", {{1, "128"}}), indexInvalid},
                 {"index 255", W("npc ", {{1, "255"}}), indexInvalid},
                 {"index 300", W("npc ", {{1, "300"}}), "snapshot NPC entity index out of range"},
                 {"body colour 0x1000000", W("npc ", {{3, "16777216"}}),
                  "snapshot NPC color is out of range"},
                 {"eye colour 0x1000000", W("npc ", {{4, "16777216"}}),
                  "snapshot NPC color is out of range"},
                 {"colours 0xFFFFFF", W("npc ", {{3, "16777215"}, {4, "16777215"}}), ""},
                 {"velocity infinite", W("npc ", {{15, infinity}}),
                  "snapshot NPC contains a non-finite vector"},
                 {"yaw 32768", W("npc ", {{16, "32768"}}), "snapshot NPC yaw out of range"},
                 {"pitch -32769", W("npc ", {{17, "-32769"}}), "snapshot NPC pitch out of range"},
                 {"health 40000", W("npc ", {{18, "40000"}}), "snapshot NPC health out of range"},
                 {"health -32768", W("npc ", {{18, "-32768"}}), ""},
                 {"armor 32768", W("npc ", {{19, "32768"}}), "snapshot NPC armor out of range"},
                 {"slugs 32768", W("npc ", {{20, "32768"}}), "snapshot NPC ammo out of range"},
                 {"rockets -40000", W("npc ", {{21, "-40000"}}), "snapshot NPC ammo out of range"},
                 {"cells 32768", W("npc ", {{22, "32768"}}), "snapshot NPC ammo out of range"},
                 {"yaw before health", W("npc ", {{16, "32768"}, {18, "40000"}}),
                  "snapshot NPC yaw out of range"},
                 {"triggers 0, 1, 3", triggersOf({0, 1, 3}),
                  "snapshot trigger world-index order is not contiguous"},
                 {"trigger world index 65536", triggersOf({65536}),
                  "snapshot trigger world index out of range"},
                 {"120 triggers", triggersOf(contiguous120), ""},
                 {"121 triggers", triggersOf(contiguous121),
                  "snapshot trigger projection exceeds legacy entity capacity"},
                 {"deadline 2^31-1", W("trigger 1 ", {{2, "2147483647"}}), ""},
                 {"deadline 2^31", W("trigger 1 ", {{2, "2147483648"}}),
                  "snapshot trigger deadline exceeds legacy clock"},
             });
}

TEST(SnapshotSections, TransientWireSlotsAndVectors) {
    const std::string ctf = text::fixture("ctf.txt");
    const auto W = [&](std::string_view prefix,
                       std::initializer_list<std::pair<size_t, std::string_view>> words) {
        return text::with_words(ctf, prefix, words);
    };
    // The added rocket is valid except for slot 20, which the fixture's rocket already holds. The
    // count goes up with it so that both lines are read.
    const std::string secondRocket =
        text::insert_before(text::replace_line(ctf, "rockets ", "rockets 2"), "explosions ",
                            "rocket 20 0 1 0 0 0 0 0 0 0 1 2\n");
    // Rockets, explosions, beams and sounds share one set of slots from 0 to 127. The fixture uses
    // 20 for the rocket, 21 for the explosion and 22 for the beam, so a sound on 20 or 22 collides
    // across kinds. The slot is checked before the vectors, as the case with both broken shows. A
    // beam's length and previous endpoint must be finite, but its angles are not checked, and even
    // values beyond 32 bits are accepted there.
    expectOutcomes(
        ctf,
        {
            {"rocket slot 128", W("rocket ", {{1, "128"}}),
             "snapshot rocket wire slot is out of range or duplicated"},
            {"two rockets on one slot", secondRocket,
             "snapshot rocket wire slot is out of range or duplicated"},
            {"explosion on the rocket's slot", W("explosion ", {{1, "20"}}),
             "snapshot explosion wire slot is out of range or duplicated"},
            {"beam on the explosion's slot", W("beam ", {{1, "21"}}),
             "snapshot beam wire slot is out of range or duplicated"},
            {"sound on the rocket's slot", W("sound ", {{1, "20"}}),
             "snapshot sound wire slot is out of range or duplicated"},
            {"sound on the beam's slot", W("sound ", {{1, "22"}}),
             "snapshot sound wire slot is out of range or duplicated"},
            {"sound on slot 127", W("sound ", {{1, "127"}}), ""},
            {"sound on slot 0", W("sound ", {{1, "0"}}), ""},
            {"rocket velocity infinite", W("rocket ", {{9, infinity}}),
             "snapshot rocket contains a non-finite vector"},
            {"rocket slot before its vector", W("rocket ", {{1, "128"}, {9, infinity}}),
             "snapshot rocket wire slot is out of range or duplicated"},
            {"explosion position not a number", W("explosion ", {{7, quietNan}}),
             "snapshot explosion contains a non-finite vector"},
            {"beam length infinite", W("beam ", {{14, infinity}}),
             "snapshot beam contains a non-finite vector"},
            {"beam previous endpoint infinite", W("beam ", {{25, infinity}}),
             "snapshot beam contains a non-finite vector"},
            {"beam angles unchecked", W("beam ", {{9, "-9000000000"}, {22, "9000000000"}}), ""},
            {"sound velocity not a number", W("sound ", {{8, quietNan}}),
             "snapshot sound contains a non-finite vector"},
        });
}

}  // namespace snapshot_sections_test
