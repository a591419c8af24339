// The step report parser against one valid response and single changes of
// it: each change either keeps the response valid or refuses it with one
// exact message, and the first failing step decides which.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "bridge/report.hpp"

namespace report_refusal_test {

using qz_game_machine::Error;
using qz_game_machine::ReportOutcome;
using qz_game_machine::StepReport;
using qz_game_machine::decoder::parse_report;

// dmm4 in play: an alive human (1, 2) with a protection and a view lock, a
// dead bot (2, 5), and a queued spectator (3, 7).
const std::string baseText =
    "qz-authority-runtime-step-v19\n"
    "ordinal 42\n"
    "revision 3:9\n"
    "outcome committed\n"
    "effects 3\n"
    "effect send-text actor 1 2 104,105 -\n"
    "effect clock-regressed 5 9\n"
    "effect reservation-ids-exhausted 11\n"
    "deliveries 2\n"
    "delivery 0 prepare-human 900 4 5\n"
    "delivery 1 forced-view 2 2 4 -90 12\n"
    "projection 3\n"
    "project 1 2 1 100 true alive 100 50 10 5 20 10 -5 4 300 3\n"
    "project 2 5 2 150 false dead 2000 -20 7 1 2 -1 6\n"
    "project 3 7 0 0 false spectator\n"
    "bots 1\n"
    "bot 2 5 4 -90 0 1200 1 0 0 0 0 0 0 0 1\n"
    "inputs 3\n"
    "input 1 2 10 -5 200 7 1 0 0 0 0 1 0 0 0 0 1\n"
    "input 2 5 -90 0 1200 0 1 0 0 0 0 0 0 0 0 0 0\n"
    "input 3 7 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"
    "dead-resources 1\n"
    "dead-resource 2 5 3 4 5 900\n"
    "protections 1\n"
    "protection 1 2 1500\n"
    "captures 2\n"
    "capture 1 2 1\n"
    "capture 2 5 0\n"
    "duel-queue 1\n"
    "queued 3 7 2\n"
    "identities 3\n"
    "identity 1 2 65,98\n"
    "identity 2 5 -\n"
    "identity 3 7 66\n"
    "poses 2\n"
    "pose 1 2 1065353216 2147483648 0 1065353216 2147483648 0 0 0 0 250 3 0\n"
    "pose 2 5 1073741824 0 3212836864 1073741824 0 3212836864 0 0 3212836864 0 6 2\n"
    "view-locks 1\n"
    "view-lock 1 2 2 4 -90 12 -\n"
    "match-state active 500\n"
    "team-scores -3 12\n"
    "mode 6\n"
    "digest mono 1 game 2\n";

// Reads the text only when the error holds the Invalid alternative. For any other alternative
// get_if returns null and the placeholder is returned, which equals none of the expected messages,
// so a comparison fails with a readable text instead of throwing.
std::string messageOf(const Error& error) {
    const auto* invalid = std::get_if<Error::Invalid>(&error.value);
    return invalid ? invalid->message : "(not Invalid)";
}

// The base text with the first `from` replaced by `to`; empty when `from`
// is not in it (the case then fails on its own).
std::string changed(const std::string& from, const std::string& to) {
    // Works on a copy, since the tests in this file share the one constant base text and each
    // change has to start from it unaltered.
    std::string text = baseText;
    // Only the first match is replaced, so `from` needs enough context to hit the intended line.
    // For example "-90 12 -\n" reaches the view lock because the earlier forced-view line ends in
    // "-90 12\n" without the dash.
    const size_t at = text.find(from);
    if (at == std::string::npos) {
        // Records a non-fatal failure, because the fatal gtest macros work only in functions
        // returning void. The empty text returned next would still give the header message, so
        // without this record a mistyped header row could pass.
        ADD_FAILURE() << "not in the base text: " << from;
        return {};
    }
    text.replace(at, from.size(), to);
    return text;
}

// Writes `count` copies of one byte in the decimal, comma-separated form of the report's byte
// lists: bytesOf(3, 'x') gives "120,120,120". A count of zero gives an empty string, not the "-"
// that the base text uses in such places.
std::string bytesOf(size_t count, char letter) {
    std::string list;
    for (size_t i = 0; i < count; ++i) {
        // The comma goes in front of every number but the first. A comma at the end would be an
        // error of its own: the parser refuses "66," with an unparsable empty byte.
        if (i != 0) list += ',';
        // The cast keeps a character above 127 from being printed as a negative number where char
        // is signed.
        list += std::to_string(static_cast<unsigned char>(letter));
    }
    return list;
}

// Folds both results into one string, so that a table row can expect "(accepted)" in the same
// column where other rows expect a refusal, and one comparison serves both.
std::string parseMessage(const std::string& text) {
    const auto report = parse_report(text);
    return report ? std::string("(accepted)") : messageOf(report.error());
}

// One table row: `from` must occur in the base text, `to` takes the place of its first occurrence,
// and `message` is the complete text expected from parseMessage, either a refusal or "(accepted)".
struct Change {
    std::string from;
    std::string to;
    std::string message;
};

// The other tests lean on this one: a refusal says something about a change only while the
// unchanged text parses. When it fails, look here first.
TEST(ReportRefusal, TheBaseIsValid) {
    const auto report = parse_report(baseText);
    // ASSERT rather than EXPECT, because the lines below dereference the report. The streamed
    // message is evaluated only when the check fails, so error() is not called on a report that
    // parsed.
    ASSERT_TRUE(report) << messageOf(report.error());
    EXPECT_EQ(report->ordinal, 42u);
    EXPECT_EQ(report->epoch, 3u);
    EXPECT_EQ(report->revision, 9u);
    EXPECT_EQ(report->projection.size(), 3u);
    EXPECT_EQ(report->mode, 6);
}

// The messages of the section reader and its line parsers.
TEST(ReportRefusal, EachChangeOfASectionLineGivesItsMessage) {
    // One byte over the limit of 96 that the message names; LenientFormsAreAccepted holds the
    // matching list of exactly 96. In the row where "zz" follows this list, the expected message
    // also shows that the first list is refused before the second is read.
    const std::string s97 = bytesOf(97, 'x');
    const std::vector<Change> changes{
        // Counts.
        {"effects 3\n", "effects  3\n", "expected a `effects` count, got `effects  3`"},
        {"effects 3\n", "effects 3 \n", "expected a `effects` count, got `effects 3 `"},
        {"effects 3\n", "effects -3\n", "expected a `effects` count, got `effects -3`"},
        {"effects 3\n", "effects\n", "expected a `effects` count, got `effects`"},
        {"bots 1\n", "", "expected a `bots` count, got `bot 2 5 4 -90 0 1200 1 0 0 0 0 0 0 0 1`"},
        {"captures 2\n", "", "expected a `captures` count, got `capture 1 2 1`"},
        // Optional sections are recognised by their head only.
        {"dead-resources 1\n", "dead-resources  1\n",
         "expected a `dead-resources` count, got `dead-resources  1`"},
        {"duel-queue 1\n", "duel-queue x\n", "expected a `duel-queue` count, got `duel-queue x`"},
        // Delivery lines.
        {"delivery 0 prepare-human", "delivery 8 prepare-human",
         "slot out of range in `8 prepare-human 900 4 5`"},
        {"delivery 0 prepare-human", "delivery 0 prepare", "unknown `delivery` kind `prepare`"},
        {"delivery 0 prepare-human 900 4 5\n", "delivery 0 prepare-human 900 4 5 6\n",
         "trailing `delivery` fields"},
        {"delivery 1 forced-view 2 2 4 -90 12\n", "delivery 1 forced-view 2 2 4 -90\n",
         "truncated line `1 forced-view 2 2 4 -90`"},
        {"delivery 0 prepare-human 900", "delivery x prepare-human 900",
         "unparsable word `x` in `x prepare-human 900 4 5`"},
        // Project lines.
        {"project 3 7 0 0 false spectator", "project 3 7 0 0 yes spectator",
         "invalid boolean `yes`"},
        {"project 3 7 0 0 false spectator", "project 3 7 0 0 1 spectator", "invalid boolean `1`"},
        {"project 3 7 0 0 false spectator", "project 3 7 0 0 false zombie",
         "unknown `project` kind `zombie`"},
        {"project 3 7 0 0 false spectator\n", "project 3 7 0 0 false spectator 0\n",
         "trailing `project` fields"},
        {"project 3 7 0 0", "project 9 7 0 0", "slot out of range in `9 7 0 0 false spectator`"},
        // Bot lines.
        {"bot 2 5 4 ", "bot 2 5 5 ", "unknown BotProfile value `5`"},
        {"bot 2 5 4 -90 0 1200 1 0 0 0 0 0 0 0 1\n", "bot 2 5 4 -90 0 1200 1 0 0 0 0 0 0 0 1 1\n",
         "trailing `bot` fields"},
        // Input lines.
        {"input 3 7 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n", "input 3 7 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
         "trailing `input` fields"},
        // Dead resources.
        {"dead-resource 2 5 3 4 5 900\n", "dead-resource 2 5 3 4 5 900 0\n",
         "trailing `dead-resource` fields"},
        // Protections.
        {"protection 1 2 1500\n", "protection 1 2 1500 0\n", "trailing `protection` fields"},
        // Captures.
        {"capture 1 2 1\n", "capture 1 2 1 1\n", "trailing `capture` fields"},
        {"capture 1 2 1\n", "capture 1 2 1\u3000x\n", "trailing `capture` fields"},
        {"capture 1 2 1\n", "capture 1 2 1 \t\u3000\n", "(accepted)"},
        {"identity 3 7 66\n", "identity 3 7 66\u00A0\n", "(accepted)"},
        {"identity 3 7 66\n", "identity 3 7 66\u00A0,\n", "trailing `identity` fields"},
        {"capture 1 2 1\n", "capture 1 2 1 \t 1 \n", "trailing `capture` fields"},
        // Duel queue.
        {"queued 3 7 2\n", "queued 3 7 2 2\n", "trailing `queued` fields"},
        // Identities.
        {"identity 3 7 66\n", "identity 3 7 66,\n", "unparsable byte `` in `3 7 66,`"},
        {"identity 3 7 66\n", "identity 3 7 256\n", "unparsable byte `256` in `3 7 256`"},
        {"identity 3 7 66\n", "identity 3 7 66 67\n", "trailing `identity` fields"},
        // Poses.
        {"poses 2\npose 1 2", "poses 1\npose 1 2",
         "expected a `view-locks` count, got `pose 2 5 1073741824 0 3212836864 1073741824 0 "
         "3212836864 0 0 3212836864 0 6 2`"},
        {"pose 2 5 1073741824 0 3212836864 1073741824 0 3212836864 0 0 3212836864 0 6 2\n", "",
         "expected a `pose` line, got `view-locks 1`"},
        {"0 0 3212836864 0 6 2\n", "0 0 3212836864 0 6 2 0\n", "trailing `pose` fields"},
        {"pose 1 2 1065353216", "pose 1 2 4294967296",
         "unparsable word `4294967296` in `1 2 4294967296 2147483648 0 1065353216 2147483648 0 0 0 "
         "0 250 3 0`"},
        // View locks.
        {"-90 12 -\n", "-90 12 2147483648\n", "invalid i32 `2147483648`"},
        {"-90 12 -\n", "-90 12 -2147483649\n", "invalid i32 `-2147483649`"},
        {"-90 12 -\n", "-90 12 x\n", "invalid i32 `x`"},
        {"-90 12 -\n", "-90 12 - 0\n", "trailing `view-lock` fields"},
        // Effects.
        {"send-text actor", "send-text everyone", "unknown MessageAudience `everyone`"},
        {"send-text actor 1 2 104,105 -", "send-text actor 300 2 104,105 -",
         "unparsable slot `300`"},
        {"send-text actor 1 2 104,105 -", "send-text actor 1 2 " + s97 + " zz",
         "byte list exceeds 96 bytes"},
        {"send-text actor 1 2 104,105 -", "send-text actor 1 2 104,105 " + s97,
         "byte list exceeds 96 bytes"},
        {"send-text actor 1 2 104,105 -", "send-text actor 1 2 104,105",
         "truncated line `send-text actor 1 2 104,105`"},
        {"effect clock-regressed 5 9", "effect clock-regressed 5",
         "truncated line `clock-regressed 5`"},
        {"effect clock-regressed 5 9", "effect", "expected a `effect` line, got `effect`"},
        {"effect clock-regressed 5 9", "effect ", "truncated line ``"},
    };
    // The trace prints the replaced and the new text with a failure, which is the only way to tell
    // the rows apart, since they all fail on the same source line.
    for (const Change& change : changes) {
        SCOPED_TRACE(change.from + " -> " + change.to);
        EXPECT_EQ(parseMessage(changed(change.from, change.to)), change.message);
    }
}

// The messages of the head, the folding of the per-actor lines and the tail.
TEST(ReportRefusal, EachChangeOfTheReportGivesItsMessage) {
    // Seventeen bytes, too long for an identity name. The row using it also names actor 6 7, which
    // the base does not project; the row after it keeps that actor with the short name 66 and gets
    // the absent-actor message instead.
    const std::string s17 = bytesOf(17, 'n');
    // To reach the checks across sections, a row must leave each section well formed, so rows that
    // add or drop a record change its count too: "identities 3" becomes 2 as one identity line
    // goes, and only the coverage check can refuse it. Base values are also tied together: the
    // dead actor's project line ends in 6 and its pose carries the same 6, so changing the pose to
    // 7 gives the revision message. Mode is matched as exact text, hence `06` is refused although
    // the ordinal takes leading zeros.
    const std::vector<Change> changes{
        // Head lines.
        {"qz-authority-runtime-step-v19\n", "qz-authority-runtime-step-v18\n",
         "missing `qz-authority-runtime-step-v19` header"},
        {"qz-authority-runtime-step-v19\n", "qz-authority-runtime-step-v19 \n",
         "missing `qz-authority-runtime-step-v19` header"},
        {"ordinal 42\n", "ordinals 42\n", "expected a `ordinal ` line, got `ordinals 42`"},
        {"ordinal 42\n", "ordinal 4 2\n", "unparsable ordinal"},
        {"ordinal 42\n", "ordinal -1\n", "unparsable ordinal"},
        {"ordinal 42\n", "ordinal \n", "unparsable ordinal"},
        {"revision 3:9\n", "revisions 3:9\n", "expected a `revision ` line, got `revisions 3:9`"},
        {"revision 3:9\n", "revision 3:\n", "unparsable revision `3:`"},
        {"revision 3:9\n", "revision :9\n", "unparsable revision `:9`"},
        {"revision 3:9\n", "revision 3:4:5\n", "unparsable revision `3:4:5`"},
        {"revision 3:9\n", "revision 39\n", "unparsable revision `39`"},
        {"outcome committed\n", "outcome initialized\n", "unknown outcome `initialized`"},
        {"outcome committed\n", "outcome Committed\n", "unknown outcome `Committed`"},
        {"outcome committed\n", "outcome \n", "unknown outcome ``"},
        {"outcome committed\n", "", "expected a `outcome ` line, got `effects 3`"},
        // Project lines.
        {"project 3 7 0 0", "project 3 7 300 0", "projection team out of range"},
        {"project 3 7 0 0", "project 3 7 3 0", "projection team out of range"},
        // Bot lines.
        {"bot 2 5 4 -90 0", "bot 2 5 4 32768 0", "bot yaw out of range"},
        {"bot 2 5 4 -90 0", "bot 2 5 4 -90 -32769", "bot pitch out of range"},
        {"bot 2 5 4 -90 0 1200", "bot 2 5 4 -90 0 2147483648", "bot time out of range"},
        {"bot 2 5 4", "bot 2 6 4",
         "bot projection names absent actor ActorId { slot: 2, occupant_epoch: 6 }"},
        {"bots 1\nbot 2 5 4 -90 0 1200 1 0 0 0 0 0 0 0 1\n",
         "bots 2\nbot 2 5 4 -90 0 1200 1 0 0 0 0 0 0 0 1\nbot 2 5 0 0 0 0 0 0 0 0 0 0 0 0 0\n",
         "duplicate bot projection for actor ActorId { slot: 2, occupant_epoch: 5 }"},
        // Input lines: the four range tests come before the lookup.
        {"input 3 7 0 0 0 0", "input 3 8 32768 0 0 0", "input yaw out of range"},
        {"input 3 7 0 0 0 0", "input 3 8 0 -32769 0 0", "input pitch out of range"},
        {"input 3 7 0 0 0 0", "input 3 8 0 0 2147483648 0", "input time out of range"},
        {"input 3 7 0 0 0 0", "input 3 8 0 0 0 2147483648", "input sequence out of range"},
        {"input 3 7 0 0 0 0", "input 3 8 0 0 0 -2147483649", "input sequence out of range"},
        {"input 3 7 0 0 0 0", "input 3 8 0 0 0 0",
         "input projection names absent actor ActorId { slot: 3, occupant_epoch: 8 }"},
        // Dead resources.
        {"dead-resource 2 5", "dead-resource 4 5",
         "dead-resource tag names absent actor ActorId { slot: 4, occupant_epoch: 5 }"},
        {"dead-resource 2 5", "dead-resource 1 2",
         "dead-resource tag names non-dead actor ActorId { slot: 1, occupant_epoch: 2 }"},
        {"dead-resources 1\ndead-resource 2 5 3 4 5 900\n",
         "dead-resources 2\ndead-resource 2 5 3 4 5 900\ndead-resource 2 5 3 4 5 900\n",
         "duplicate dead-resource tag for actor ActorId { slot: 2, occupant_epoch: 5 }"},
        {"dead-resources 1\ndead-resource 2 5 3 4 5 900\n", "",
         "dead projection missing additive dead-resource tag"},
        {"dead-resources 1\ndead-resource 2 5 3 4 5 900\n", "dead-resources 0\n",
         "dead projection missing additive dead-resource tag"},
        // Protections.
        {"protection 1 2", "protection 1 3",
         "spawn-protection tag names absent actor ActorId { slot: 1, occupant_epoch: 3 }"},
        {"protection 1 2", "protection 2 5",
         "spawn-protection tag names non-living actor ActorId { slot: 2, occupant_epoch: 5 }"},
        {"protection 1 2", "protection 3 7",
         "spawn-protection tag names non-living actor ActorId { slot: 3, occupant_epoch: 7 }"},
        {"protections 1\nprotection 1 2 1500\n",
         "protections 2\nprotection 1 2 1500\nprotection 1 2 1600\n",
         "duplicate spawn-protection tag for actor ActorId { slot: 1, occupant_epoch: 2 }"},
        {"mode 6\n", "mode 1\n", "spawn protection projected outside DMM4"},
        // Captures.
        {"capture 2 5", "capture 2 4",
         "capture projection names absent actor ActorId { slot: 2, occupant_epoch: 4 }"},
        {"capture 2 5", "capture 1 2",
         "duplicate capture projection for actor ActorId { slot: 1, occupant_epoch: 2 }"},
        {"capture 2 5", "capture 3 7",
         "capture projection names spectator actor ActorId { slot: 3, occupant_epoch: 7 }"},
        {"captures 2\ncapture 1 2 1\ncapture 2 5 0\n", "captures 1\ncapture 1 2 1\n",
         "capture projection does not cover every player body"},
        // Duel queue: the position is tested before the lookup.
        {"queued 3 7 2", "queued 3 7 0", "duel-queue position out of range"},
        {"queued 3 7 2", "queued 6 7 256", "duel-queue position out of range"},
        {"queued 3 7 2", "queued 6 7 1",
         "duel-queue projection names absent actor ActorId { slot: 6, occupant_epoch: 7 }"},
        {"queued 3 7 2", "queued 2 5 1",
         "duel-queue projection names seated actor ActorId { slot: 2, occupant_epoch: 5 }"},
        {"duel-queue 1\nqueued 3 7 2\n", "duel-queue 2\nqueued 3 7 2\nqueued 3 7 3\n",
         "duplicate duel-queue projection for actor ActorId { slot: 3, occupant_epoch: 7 }"},
        // Identities: the length is tested before the lookup.
        {"identity 3 7 66\n", "identity 6 7 " + s17 + "\n",
         "identity name exceeds legacy byte limit"},
        {"identity 3 7 66\n", "identity 6 7 66\n",
         "identity tag names absent actor ActorId { slot: 6, occupant_epoch: 7 }"},
        {"identity 3 7 66\n", "identity 2 5 66\n",
         "duplicate identity tag for actor ActorId { slot: 2, occupant_epoch: 5 }"},
        {"identities 3\nidentity 1 2 65,98\n", "identities 2\n",
         "identity projection does not cover every occupied actor"},
        // Poses.
        {"pose 2 5", "pose 2 6",
         "pose tag names absent actor ActorId { slot: 2, occupant_epoch: 6 }"},
        {"pose 2 5", "pose 1 2",
         "duplicate pose tag for actor ActorId { slot: 1, occupant_epoch: 2 }"},
        {"pose 2 5", "pose 3 7",
         "pose tag names spectator actor ActorId { slot: 3, occupant_epoch: 7 }"},
        {"0 0 3212836864 0 6 2\n", "0 0 3212836864 0 7 2\n",
         "pose revision disagrees with life projection for actor ActorId { slot: 2, "
         "occupant_epoch: 5 }"},
        {"poses 2\npose 1 2 1065353216 2147483648 0 1065353216 2147483648 0 0 0 0 250 3 0\n"
         "pose 2 5 1073741824 0 3212836864 1073741824 0 3212836864 0 0 3212836864 0 6 2\n",
         "poses 1\npose 1 2 1065353216 2147483648 0 1065353216 2147483648 0 0 0 0 250 3 0\n",
         "player projection missing pose tag"},
        // View locks.
        {"view-lock 1 2", "view-lock 1 1",
         "view-lock tag names absent actor ActorId { slot: 1, occupant_epoch: 1 }"},
        {"view-locks 1\nview-lock 1 2 2 4 -90 12 -\n",
         "view-locks 2\nview-lock 1 2 2 4 -90 12 -\nview-lock 1 2 2 4 -90 12 5\n",
         "duplicate view-lock tag for actor ActorId { slot: 1, occupant_epoch: 2 }"},
        // Tail lines.
        {"match-state active 500\n", "match-state \n", "missing match phase"},
        {"match-state active 500\n", "match-state Active 500\n", "unknown match phase `Active`"},
        {"match-state active 500\n", "match-state active\u3000500\n",
         "unknown match phase `active\u3000500`"},
        {"match-state active 500\n", "match-state active\n", "unparsable match start time"},
        {"match-state active 500\n", "match-state active -5\n", "unparsable match start time"},
        {"match-state active 500\n", "match-state active 500 0\n", "trailing match-state fields"},
        {"match-state active 500\n", "match-status active 500\n",
         "expected a `match-state ` line, got `match-status active 500`"},
        {"team-scores -3 12\n", "team-scores\n",
         "expected a `team-scores ` line, got `team-scores`"},
        {"team-scores -3 12\n", "team-scores --3 12\n", "unparsable cyan team score"},
        {"team-scores -3 12\n", "team-scores -3\n", "unparsable gold team score"},
        {"team-scores -3 12\n", "team-scores -3 9223372036854775808\n",
         "unparsable gold team score"},
        {"mode 6\n", "mode 8\n", "unknown projected game mode `8`"},
        {"mode 6\n", "mode 06\n", "unknown projected game mode `06`"},
        {"mode 6\n", "mode \n", "unknown projected game mode ``"},
        {"mode 6\n", "", "expected a `mode ` line, got `digest mono 1 game 2`"},
        {"digest mono 1 game 2\n", "", "missing `digest ` line"},
        {"digest mono 1 game 2\n", "digest mono 1 game 2\n\n",
         "unexpected trailing response lines"},
        {"digest mono 1 game 2\n", "digest mono 1 game 2\nmode 6\n",
         "unexpected trailing response lines"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.from + " -> " + change.to);
        // The whole message is compared, so a row whose text trips an earlier check than intended
        // fails here, even though the report was refused as well.
        EXPECT_EQ(parseMessage(changed(change.from, change.to)), change.message);
    }
}

// Texts that are not single changes of the base.
TEST(ReportRefusal, ShortTextsNameTheFirstMissingLine) {
    // Each text from the third on goes one line further than the one before and fails on the line
    // after its end. The second has the header without its line feed and still counts as having
    // none. The last shows that a rejected outcome does not excuse the sections: `effects` is
    // still required.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"", "missing `qz-authority-runtime-step-v19` header"},
        {"qz-authority-runtime-step-v19", "missing `qz-authority-runtime-step-v19` header"},
        {"qz-authority-runtime-step-v19\n", "missing `ordinal ` line"},
        {"qz-authority-runtime-step-v19\nordinal 1\n", "missing `revision ` line"},
        {"qz-authority-runtime-step-v19\nordinal 1\nrevision 1:1\n", "missing `outcome ` line"},
        {"qz-authority-runtime-step-v19\nordinal 1\nrevision 1:1\noutcome rejected\n",
         "missing `effects` line"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parseMessage(text), message);
    }
}

// Every section, once with one line too many announced before the next
// section, and once cut off at the end of the text.
TEST(ReportRefusal, AnOverstatedCountFailsOnTheNextLineOrAtTheEnd) {
    // Both words are listed because the record keyword cannot be derived from the head:
    // "projection" counts `project` lines and "duel-queue" counts `queued` lines. The two expected
    // messages use one each.
    struct Section {
        std::string head;
        std::string keyword;
    };
    // The loop finds each section by its head, so the order here is free, but every head must
    // stand in the base text at the start of a line and be followed by a space and a count.
    const std::vector<Section> sections{
        {"effects", "effect"},
        {"deliveries", "delivery"},
        {"projection", "project"},
        {"bots", "bot"},
        {"inputs", "input"},
        {"dead-resources", "dead-resource"},
        {"protections", "protection"},
        {"captures", "capture"},
        {"duel-queue", "queued"},
        {"identities", "identity"},
        {"poses", "pose"},
        {"view-locks", "view-lock"},
    };
    for (const Section& section : sections) {
        SCOPED_TRACE(section.head);
        // The line feed in the search pins the head to the start of a line, and the 1 added steps
        // over it. For "effects" this gives offset 72, after the header and the three head lines
        // of 30, 11, 13 and 18 characters.
        const size_t head = baseText.find("\n" + section.head + " ") + 1;
        // Skips the head and the one space after it to reach the first digit. For "effects" that
        // is 72 + 7 + 1 = 80, with the line feed at 81, so the count read is 3.
        const size_t countAt = head + section.head.size() + 1;
        const size_t headEnd = baseText.find('\n', countAt);
        const size_t count = std::stoul(baseText.substr(countAt, headEnd - countAt));
        size_t sectionEnd = headEnd + 1;
        // Steps over one line per announced record and stops at the first character after the
        // section. This relies on the base text's counts being right, which TheBaseIsValid checks.
        for (size_t i = 0; i < count; ++i) sectionEnd = baseText.find('\n', sectionEnd) + 1;
        // The line that the reader will meet in place of the extra record, without its line feed,
        // as messages quote it. It exists for every section, since even the last one, view-locks,
        // is followed by the match-state line.
        const std::string nextLine =
            baseText.substr(sectionEnd, baseText.find('\n', sectionEnd) - sectionEnd);
        std::string overstated = baseText;
        // With "effects 3" turned into "effects 4", the reader takes the three effect lines, then
        // wants a fourth and gets `deliveries 2`.
        overstated.replace(countAt, headEnd - countAt, std::to_string(count + 1));
        EXPECT_EQ(parseMessage(overstated),
                  "expected a `" + section.keyword + "` line, got `" + nextLine + "`");
        // The offset was measured in the base text but cuts the changed one. That holds while the
        // raised count has as many digits as the old one, as with 1 to 3 becoming 2 to 4. A
        // section growing from 9 to 10 would shift the text by one and cut off the last record's
        // line feed.
        const std::string cut = overstated.substr(0, sectionEnd);
        // Running out of text is told apart from meeting a wrong line, and this message names the
        // section's head instead of its record keyword.
        EXPECT_EQ(parseMessage(cut), "truncated `" + section.head + "` section");
    }
}

TEST(ReportRefusal, AHugeCountIsNotTrustedForRoom) {
    // The count is 2^64 - 1, the largest unsigned 64-bit value, with a single record behind it.
    // Setting aside room for that many elements up front would fail before a line was read; the
    // expected result is the ordinary truncation message.
    const std::string text =
        "qz-authority-runtime-step-v19\nordinal 1\nrevision 1:1\noutcome committed\n"
        "effects 0\ndeliveries 0\nprojection 18446744073709551615\n"
        "project 1 2 1 100 true spectator\n";
    EXPECT_EQ(parseMessage(text), "truncated `projection` section");
    // The same count in the middle of a full report: the three real effects are read and the
    // reader stops at the next head, just as it does for a count that is one too high.
    EXPECT_EQ(parseMessage(changed("effects 3\n", "effects 18446744073709551615\n")),
              "expected a `effect` line, got `deliveries 2`");
    // One more is 2^64, which no longer fits in 64 bits, so the count line itself is refused and
    // no effect is read.
    EXPECT_EQ(parseMessage(changed("effects 3\n", "effects 18446744073709551616\n")),
              "expected a `effects` count, got `effects 18446744073709551616`");
}

// Two project lines for one actor pass the projection step; the lines that
// must cover the second one never can.
TEST(ReportRefusal, ATwiceProjectedActorFailsOnCoverage) {
    // The checks run in section order, so the kind of actor decides which one fails. A second dead
    // line is caught at the dead resources, a second living one at the captures, and a second
    // spectator, which needs neither, only at the identities. Adding another covering line would
    // not help, because a repeated tag for one actor is refused as a duplicate.
    const std::vector<Change> changes{
        {"projection 3\n", "projection 4\nproject 3 7 0 0 false spectator\n",
         "identity projection does not cover every occupied actor"},
        {"projection 3\n", "projection 4\nproject 2 5 2 150 false dead 2000 -20 7 1 2 -1 6\n",
         "dead projection missing additive dead-resource tag"},
        {"projection 3\n",
         "projection 4\nproject 1 2 1 100 true alive 100 50 10 5 20 10 -5 4 300 3\n",
         "capture projection does not cover every player body"},
    };
    for (const Change& change : changes) {
        SCOPED_TRACE(change.to);
        EXPECT_EQ(parseMessage(changed(change.from, change.to)), change.message);
    }
}

// Fixes what the parser tolerates, so that making it stricter shows up as a failure. Only
// acceptance is checked here; what several of these forms are read as is checked in
// AcceptedChangesAreReadAsWritten.
TEST(ReportRefusal, LenientFormsAreAccepted) {
    struct Accepted {
        std::string from;
        std::string to;
    };
    // Exactly at the byte limit; used for both lists of the send-text effect in one row, so the
    // limit applies to each list and not to their sum.
    const std::string s96 = bytesOf(96, 'x');
    // Tolerance differs from line to line. Extra words after a clock-regressed effect or the gold
    // score pass, while bot, pose or capture lines refuse them. A tab separates the team scores,
    // and repeated blanks are fine in match-state, yet an ideographic space between phase and time
    // is refused in the table of report changes.
    const std::vector<Accepted> cases{
        {"revision 3:9\n", "revision +3:+9\n"},
        {"ordinal 42\n", "ordinal +042\n"},
        {"deliveries 2\n", "deliveries +2\n"},
        {"outcome committed\n", "outcome committedX\n"},
        {"effect clock-regressed 5 9\n", "effect clock-regressed 5 9 and more\n"},
        {"send-text actor 1 2 104,105 -", "send-text actor 1 2 " + s96 + " " + s96},
        {"send-text actor 1 2", "send-text actor 9 2"},  // no seat range on the optional actor
        {"team-scores -3 12\n", "team-scores -3 12 7\n"},
        {"team-scores -3 12\n", "team-scores -3\t12\n"},
        {"match-state active 500\n", "match-state \tactive  500 \n"},
        {"input 1 2 10 -5 200 7 1", "input 1 2 10 -5 200 7 2"},  // any non-zero flag
        {"project 1 2 1 100", "project 1 2 +1 100"},
        {"capture 1 2 1\n", "capture 1 2 1 \t\n"},  // white space after the last field
        {"capture 1 2 1\n", "capture 1 2 1\u3000\n"},
        {"project 3 7 0 0 false spectator\n", "project 3 7 0 0 false spectator\u2003\n"},
    };
    for (const Accepted& c : cases) {
        SCOPED_TRACE(c.to);
        const std::string text = changed(c.from, c.to);
        const auto report = parse_report(text);
        EXPECT_TRUE(report) << messageOf(report.error());
    }
}

TEST(ReportRefusal, CarriageReturnsAndAMissingLastLineFeedChangeNothing) {
    const auto base = parse_report(baseText);
    ASSERT_TRUE(base);
    std::string crlf;
    for (const char c : baseText) {
        // Puts a carriage return before every line feed, the header's included, so each line
        // parser gets to see the other line ending.
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    const auto fromCrlf = parse_report(crlf);
    ASSERT_TRUE(fromCrlf) << messageOf(fromCrlf.error());
    // Compares the complete reports, so a carriage return left behind in any compared field, such
    // as the digest text, would show.
    EXPECT_EQ(*fromCrlf, *base);
    // Drops only the final line feed, so the digest is the last line and ends with the text. The
    // header is stricter: standing alone without its line feed, it is refused.
    const auto unterminated = parse_report(baseText.substr(0, baseText.size() - 1));
    ASSERT_TRUE(unterminated) << messageOf(unterminated.error());
    EXPECT_EQ(*unterminated, *base);
    // One carriage return only: a second one stays in the digest.
    const auto doubled = parse_report(changed("game 2\n", "game 2\r\r\n"));
    ASSERT_TRUE(doubled);
    EXPECT_EQ(doubled->digest, "mono 1 game 2\r");
    // A line holding just a carriage return is empty once that is stripped, but it still counts as
    // a line after the digest and is refused.
    EXPECT_EQ(parseMessage(changed("game 2\n", "game 2\n\r\n")),
              "unexpected trailing response lines");
}

TEST(ReportRefusal, AcceptedChangesAreReadAsWritten) {
    // Records a failure if the text is refused and then hands back a default StepReport, so the
    // caller gets a value either way and can be written without a check after each call.
    auto parsed = [](const std::string& text) {
        auto report = parse_report(text);
        EXPECT_TRUE(report) << messageOf(report.error());
        return report.value_or(StepReport{});
    };
    const StepReport base = parsed(baseText);

    const StepReport signs = parsed(changed("revision 3:9\n", "revision +3:+4\n"));
    EXPECT_EQ(signs.epoch, 3u);
    EXPECT_EQ(signs.revision, 4u);

    // The outcome is kept twice, as the enum value and as the text after the keyword. The next
    // cases show why both are compared: the start of the text picks the enum value, while the text
    // keeps everything that follows, so "committedX" is Committed with the X preserved.
    const StepReport rejected = parsed(changed("outcome committed\n", "outcome rejected\n"));
    EXPECT_EQ(rejected.outcome, ReportOutcome::Rejected);
    EXPECT_EQ(rejected.outcome_text, "rejected");
    const StepReport loose = parsed(changed("outcome committed\n", "outcome committedX\n"));
    EXPECT_EQ(loose.outcome, ReportOutcome::Committed);
    EXPECT_EQ(loose.outcome_text, "committedX");
    const StepReport invalid =
        parsed(changed("outcome committed\n", "outcome invalid-command 99\n"));
    EXPECT_EQ(invalid.outcome, ReportOutcome::InvalidCommand);
    EXPECT_EQ(invalid.outcome_text, "invalid-command 99");
    const StepReport frame = parsed(changed(
        "outcome committed\n", "outcome frame-rejected QzGameMachine.FrameError.machine (x)\n"));
    EXPECT_EQ(frame.outcome, ReportOutcome::FrameRejected);
    EXPECT_EQ(frame.outcome_text, "frame-rejected QzGameMachine.FrameError.machine (x)");

    EXPECT_EQ(parsed(changed("deliveries 2\n", "deliveries +2\n")).deliveries, base.deliveries);

    // A second input line for an actor replaces the first.
    const StepReport twice =
        parsed(changed("inputs 3\n", "inputs 4\ninput 3 7 1 2 3 4 0 0 0 0 0 0 0 0 0 0 0\n"));
    // Index 2 is the third project line, the spectator 3 7; entries keep the order of the project
    // lines. The input has to be present before the next line dereferences it.
    ASSERT_TRUE(twice.projection[2].input);
    EXPECT_EQ(twice.projection[2].input->yaw, 0);
    std::string laterText = changed("inputs 3\n", "inputs 4\n");
    const std::string lastInput = "input 3 7 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n";
    // The reverse order: the insertion point is just past the base's line for 3 7, so the new line
    // is the later one and its values must win. `lastInput` has to match that base line exactly
    // for the search to find it.
    laterText.insert(laterText.find(lastInput) + lastInput.size(),
                     "input 3 7 1 2 3 -4 0 0 0 0 0 0 0 0 0 0 1\n");
    const StepReport later = parsed(laterText);
    ASSERT_TRUE(later.projection[2].input);
    EXPECT_EQ(later.projection[2].input->yaw, 1);
    EXPECT_EQ(later.projection[2].input->sequence, -4);
    // The 1 in the last column of the inserted line; the base has 0 there, so this too can come
    // only from the second line.
    EXPECT_TRUE(later.projection[2].input->throw_soul);

    // The limits of the input's and view lock's narrower fields are accepted.
    const StepReport limits =
        parsed(changed("input 3 7 0 0 0 0", "input 3 7 -32768 32767 2147483647 -2147483648"));
    const auto& input = *limits.projection[2].input;
    EXPECT_EQ(input.yaw, -32768);
    EXPECT_EQ(input.pitch, 32767);
    EXPECT_EQ(input.game_time_ms, 2147483647u);
    EXPECT_EQ(input.sequence, INT32_MIN);
    // The smallest 32-bit value is a real time here and not a marker for "none"; the dash in the
    // base text is what leaves the field empty, as the check on `base` shows.
    const StepReport published = parsed(changed("-90 12 -\n", "-90 12 -2147483648\n"));
    EXPECT_EQ(published.projection[0].view_lock->published_at, INT32_MIN);
    EXPECT_EQ(base.projection[0].view_lock->published_at, std::nullopt);

    // Anything after the gold score is not looked at.
    const StepReport scores = parsed(changed("team-scores -3 12\n", "team-scores +3 -12 x y\n"));
    EXPECT_EQ(scores.cyan, 3);
    EXPECT_EQ(scores.gold, -12);
}

}  // namespace report_refusal_test
