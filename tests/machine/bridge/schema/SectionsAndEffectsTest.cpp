// The section tables and their headers; the effect table and its lines.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/bridge/schema/Effects.hpp"
#include "machine/bridge/schema/ResponseLines.hpp"
#include "machine/bridge/schema/Sections.hpp"
#include "tests/support/SchemaDump.hpp"

namespace QzGameMachine::Bridge::Schema {
namespace schema_sections_effects_test {

using Lines = std::vector<std::string>;

// The three tables are dumped in a fixed order, one text line per row with the table's label,
// name, key, line keyword and omit flag. A row that is moved, added or changed therefore shows up
// as a text difference from sections.txt, and an intended change needs the fixture changed with
// it.
TEST(SchemaSections, TablesMatchTheFixture) {
    std::string dump;
    const auto add = [&](const char* which, std::span<const ResponseSectionSpec> table) {
        for (const auto& s : table) {
            dump += std::string(which) + " " + std::string(s.name) + " " + std::string(s.key) +
                    " " + std::string(s.lineKeyword) + (s.omitWhenEmpty ? " true\n" : " false\n");
        }
    };
    add("response", responseSectionSchema());
    add("snapshot-head", snapshotHeadSectionSchema());
    add("snapshot-tail", snapshotTailSectionSchema());
    EXPECT_EQ(dump, TestSupport::readSchemaFixture("sections.txt"));
    // Every line keyword but "effect" has its row.
    for (const auto table :
         {responseSectionSchema(), snapshotHeadSectionSchema(), snapshotTailSectionSchema()}) {
        for (const auto& s : table) {
            // The comparison works both ways: a keyword without a response line row fails, and so
            // does a row that turns up for "effect".
            EXPECT_EQ(tryResponseLineSpec(s.lineKeyword).has_value(), s.lineKeyword != "effect")
                << s.name;
        }
    }
}

// Rows are picked by position (0, 5 and 8 of the response table, 5 of the snapshot tail), so
// reordering a table means changing these indexes too.
TEST(SchemaSections, HeadersCountTheirLines) {
    const ResponseSectionSpec effects = responseSectionSchema()[0];
    // A section that is not omitted when empty still gives its header, with a count of 0.
    EXPECT_EQ(ResponseSectionSpec::renderSection(effects, {}), (Lines{"effects 0"}));
    const ResponseSectionSpec deadResources = responseSectionSchema()[5];
    // Stops the test if index 5 no longer holds a row that may be left out, because the empty
    // result expected next depends on that flag.
    ASSERT_TRUE(deadResources.omitWhenEmpty);
    EXPECT_TRUE(ResponseSectionSpec::renderSection(deadResources, {}).empty());
    const Lines queued = {"queued 1 1 0", "queued 2 1 1"};
    EXPECT_EQ(ResponseSectionSpec::renderSection(responseSectionSchema()[8], queued),
              (Lines{"duel-queue 2", "queued 1 1 0", "queued 2 1 1"}));
    const Lines ten(10, "x");
    // Ten lines give eleven strings, the header first, and the count in the header takes two
    // digits.
    const auto section = ResponseSectionSpec::renderSection(snapshotTailSectionSchema()[5], ten);
    ASSERT_EQ(section.size(), 11u);
    EXPECT_EQ(section.front(), "sounds 10");
    // Only the name and the omit flag are read.
    const ResponseSectionSpec odd{"odd", "", "", false};
    EXPECT_EQ(ResponseSectionSpec::renderSection(odd, {}), (Lines{"odd 0"}));
}

TEST(SchemaEffects, TableMatchesTheFixture) {
    std::string dump;
    for (const auto& e : effectSchema()) {
        // Starts at 1 for the effect's own name; each field then adds as many tokens as its kind
        // fills. An optional actor fills two, "- -" or "2 11", so the number of tokens can exceed
        // the number of fields.
        unsigned tokens = 1;
        for (const auto& f : e.fields) tokens += LineKind::tokenCount(f.kind);
        dump += "effect " + std::string(e.camelName) + " " + std::string(e.pascalName) + " " +
                std::string(e.wireName) + " tokens " + std::to_string(tokens) + "\n";
        for (const auto& f : e.fields)
            dump +=
                "  field " + std::string(f.name) + " " + TestSupport::dumpLineKind(f.kind) + "\n";
    }
    EXPECT_EQ(dump, TestSupport::readSchemaFixture("effects.txt"));
}

TEST(SchemaEffects, LinesOfTheFourEffects) {
    const auto line = [](std::string_view name, const std::vector<LineValue>& values) {
        // An unknown name is recorded as a failure here, so the nullopt returned for it cannot
        // pass for a refused line in the EXPECT_FALSE checks below.
        const auto entry = tryEffectSpec(name);
        EXPECT_TRUE(entry);
        return entry ? EffectSpec::render(*entry, values) : std::nullopt;
    };
    EXPECT_EQ(line("clock-regressed", {LineValue::u64(5), LineValue::u64(9)}),
              std::optional<std::string>("clock-regressed 5 9"));
    EXPECT_EQ(line("reservation-ids-exhausted", {LineValue::u64(3)}),
              std::optional<std::string>("reservation-ids-exhausted 3"));
    const auto hi = LineValue::bytes(std::string_view("Hi"));
    // Empty bytes are written as a single "-", which keeps the token in place; "Hi" becomes its
    // decimal byte values, 72,105.
    const auto none = LineValue::bytes(std::string_view());
    EXPECT_EQ(
        line("send-text", {LineValue::text("all"), LineValue::optActor(std::nullopt), hi, none}),
        std::optional<std::string>("send-text all - - 72,105 -"));
    EXPECT_EQ(line("send-text", {LineValue::text("actor"),
                                 LineValue::optActor(ActorId{2, OccupantEpoch{11}}), hi, hi}),
              std::optional<std::string>("send-text actor 2 11 72,105 72,105"));
    // The first byte field takes 96 bytes and refuses 97; the second is checked with 97 as well,
    // so the limit is not tied to one position.
    const std::string bytes96(96, 'a');
    const std::string bytes97(97, 'a');
    EXPECT_TRUE(line("send-text", {LineValue::text("all"), LineValue::optActor(std::nullopt),
                                   LineValue::bytes(std::string_view(bytes96)), none}));
    EXPECT_FALSE(line("send-text", {LineValue::text("all"), LineValue::optActor(std::nullopt),
                                    LineValue::bytes(std::string_view(bytes97)), none}));
    EXPECT_FALSE(line("send-text", {LineValue::text("all"), LineValue::optActor(std::nullopt), none,
                                    LineValue::bytes(std::string_view(bytes97))}));
    // An audience word outside the accepted ones refuses the whole line.
    EXPECT_FALSE(line("send-text",
                      {LineValue::text("team"), LineValue::optActor(std::nullopt), none, none}));
    // Three values for four fields: a missing value is refused, not filled in.
    EXPECT_FALSE(
        line("send-text", {LineValue::text("all"), LineValue::optActor(std::nullopt), none}));
    EXPECT_FALSE(line("clock-regressed", {LineValue::u64(5)}));
    // The count is right here but the second value is a signed one, and a value has to be of its
    // field's kind.
    EXPECT_FALSE(line("clock-regressed", {LineValue::u64(5), LineValue::int_(9)}));

    // A refused append must leave the text already in the buffer as it was, with no half-written
    // line after "effect ".
    std::string doc = "effect ";
    EXPECT_FALSE(EffectSpec::appendLine(doc, *tryEffectSpec("clock-regressed"), {}));
    EXPECT_EQ(doc, "effect ");
}

// The match is exact: the camel and Pascal names of the same effect fail, and a trailing space is
// not trimmed away.
TEST(SchemaEffects, LookupIsByWireNameOnly) {
    EXPECT_TRUE(tryEffectSpec("send-text"));
    EXPECT_FALSE(tryEffectSpec("sendText"));
    EXPECT_FALSE(tryEffectSpec("SendText"));
    EXPECT_FALSE(tryEffectSpec("send-text "));
    EXPECT_FALSE(tryEffectSpec("codec-mismatch"));
}

}  // namespace schema_sections_effects_test
}  // namespace QzGameMachine::Bridge::Schema
