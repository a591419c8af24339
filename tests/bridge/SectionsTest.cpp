// The section reader alone: which optional sections a text may leave out,
// how a count is read, and what each line parser keeps.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "bridge/wire/sections.hpp"

namespace sections_test {

namespace wg = qz_game_machine::wire_generated;
using qz_game_machine::ActorId;
using qz_game_machine::Delivery;
using qz_game_machine::Error;
using qz_game_machine::decoder::Lines;

// Gives the message to compare. An error of another alternative yields a fixed text instead, so
// the comparison fails readably and nothing is thrown.
std::string messageOf(const Error& error) {
    const auto* invalid = std::get_if<Error::Invalid>(&error.value);
    return invalid ? invalid->message : "(not Invalid)";
}

// Frames the part under test with empty sections before and after it. The `captures` count is not
// in the frame, so a middle must supply it or the parse fails. The closing match-state line lies
// beyond the sections.
std::string sectionsText(std::string_view middle) {
    return "effects 0\ndeliveries 0\nprojection 0\nbots 0\ninputs 0\n" + std::string(middle) +
           "identities 0\nposes 0\nview-locks 0\nmatch-state warmup 0\n";
}

TEST(Sections, OptionalSectionsMayBeLeftOutOrWrittenEmpty) {
    const std::vector<std::string> middles{
        "captures 0\n",
        "protections 0\ncaptures 0\n",
        "dead-resources 0\nprotections 0\ncaptures 0\n",
        "dead-resources 0\ncaptures 0\n",
        "captures 0\nduel-queue 0\n",
        "dead-resources 0\nprotections 0\ncaptures 0\nduel-queue 0\n",
    };
    for (const std::string& middle : middles) {
        SCOPED_TRACE(middle);
        const std::string text = sectionsText(middle);
        Lines lines(text);
        const auto sections = wg::parse_response_sections(lines);
        ASSERT_TRUE(sections) << messageOf(sections.error());
        // Leaving a section out and writing it with a count of 0 give the same value, equal to a
        // default-constructed result.
        EXPECT_EQ(*sections, wg::ResponseSections{});
        // The reader stops at the first tail line, leaving it.
        EXPECT_EQ(lines.next(), "match-state warmup 0");
    }
}

// An optional section that is not next in the text is passed over for good, so one that comes late
// is reported against the next required section. In the second case `captures` is read, the absent
// duel-queue is skipped, and `identities` is expected where `protections 0` stands.
TEST(Sections, OptionalSectionsKeepTheirOrder) {
    const std::vector<std::pair<std::string, std::string>> cases{
        {"protections 0\ndead-resources 0\ncaptures 0\n",
         "expected a `captures` count, got `dead-resources 0`"},
        {"captures 0\nprotections 0\n", "expected a `identities` count, got `protections 0`"},
        {"duel-queue 0\ncaptures 0\n", "expected a `captures` count, got `duel-queue 0`"},
        {"", "expected a `captures` count, got `identities 0`"},
        // A head is recognised by its keyword and a blank only.
        {"dead-resources\ncaptures 0\n", "expected a `captures` count, got `dead-resources`"},
    };
    for (const auto& [middle, message] : cases) {
        SCOPED_TRACE(middle);
        const std::string text = sectionsText(middle);
        Lines lines(text);
        const auto sections = wg::parse_response_sections(lines);
        ASSERT_FALSE(sections);
        EXPECT_EQ(messageOf(sections.error()), message);
    }
}

// A count the text cannot hold is read until the lines run out; the
// sequence never takes the room the count announces (the sanitizer build
// would fail such a reservation).
TEST(Sections, AnAnnouncedCountReservesNothingBeyondTheText) {
    // The number is the largest 64-bit unsigned value. It is tried on a required section and on an
    // optional one, each followed by a single line, so the reader runs out of text while looking
    // for the second.
    for (const std::string_view head :
         {"effects 18446744073709551615\neffect x\n",
          "effects 0\ndeliveries 0\nprojection 0\nbots 0\ninputs 0\n"
          "dead-resources 18446744073709551615\ndead-resource 1 2 3 4 5 6\n"}) {
        SCOPED_TRACE(head);
        Lines lines(head);
        const auto sections = wg::parse_response_sections(lines);
        ASSERT_FALSE(sections);
        // Only the opening of the message is compared, which leaves the rest of its wording free.
        EXPECT_TRUE(messageOf(sections.error()).starts_with("truncated `"));
    }
}

TEST(Sections, LineParsersKeepEveryField) {
    // The parser receives the line without its leading `effect` keyword. The two numbers after the
    // audience form the actor, and each comma-separated list becomes bytes. The closing x does not
    // fail the parse and leaves nothing in the result.
    const auto effect =
        wg::parse_effect_line("send-text actor 7 18446744073709551615 104,105 0,255 x");
    ASSERT_TRUE(effect);
    EXPECT_EQ(*effect,
              (wg::Effect{wg::Effect::SendText{
                  wg::MessageAudience::Actor, ActorId{7, UINT64_MAX}, {104, 105}, {0, 255}}}));
    // Dashes stand for absent values: no actor, and two empty byte lists.
    const auto everyone = wg::parse_effect_line("send-text all - - - -");
    ASSERT_TRUE(everyone);
    EXPECT_EQ(*everyone,
              (wg::Effect{wg::Effect::SendText{wg::MessageAudience::All, std::nullopt, {}, {}}}));
    // An unknown effect is no error. Its text is kept exactly, with the double blank and the tab,
    // rather than split and joined again.
    const auto other = wg::parse_effect_line("future-thing 1  2\t3");
    ASSERT_TRUE(other);
    EXPECT_EQ(*other, (wg::Effect{wg::Effect::Other{"future-thing 1  2\t3"}}));

    // The slot stands before the variant's keyword and the other fields after it; to_delivery puts
    // them together into one value. The distinct numbers, one of them negative, would expose two
    // swapped fields.
    const auto forced = wg::parse_delivery_line("7 forced-view 1 2 3 -4 5");
    ASSERT_TRUE(forced);
    EXPECT_EQ(wg::to_delivery(*forced), (Delivery{Delivery::ForcedView{7, 1, 2, 3, -4, 5}}));
    EXPECT_EQ(
        debug_form(wg::to_delivery(*forced)),
        "ForcedView { slot: 7, map_revision: 1, occupant_epoch: 2, view_revision: 3, yaw: -4, "
        "pitch: 5 }");
    const auto prepare = wg::parse_delivery_line("0 prepare-human 900 4 5");
    ASSERT_TRUE(prepare);
    EXPECT_EQ(debug_form(wg::to_delivery(*prepare)),
              "PrepareHuman { slot: 0, client: 900, occupant_epoch: 4, serial: 5 }");

    const auto project = wg::parse_project_line("3 7 18446744073709551615 9 true spectator");
    ASSERT_TRUE(project);
    // None of the numbers written on this line is 255, yet the parse succeeds, so success here
    // does not mean that the team is valid.
    EXPECT_EQ(project->team, 255);  // kept for the report to refuse
    EXPECT_TRUE(project->ready);

    // The 14 numbers fill the actor with two, three triples with nine, and the last three fields
    // with one each. 4294967295, the largest 32-bit unsigned value, must come through unchanged.
    const auto pose = wg::parse_pose_line("1 2 1 2 3 4 5 6 4294967295 8 9 10 11 -12");
    ASSERT_TRUE(pose);
    EXPECT_EQ(*pose, (wg::PoseLine{
                         ActorId{1, 2}, {1, 2, 3}, {4, 5, 6}, {4294967295u, 8, 9}, 10, 11, -12}));

    // A signed field also accepts an explicit plus: `+7` reads as 7.
    const auto lock = wg::parse_view_lock_line("1 2 3 4 -5 -6 +7");
    ASSERT_TRUE(lock);
    EXPECT_EQ(lock->published_at, 7);
}

}  // namespace sections_test
