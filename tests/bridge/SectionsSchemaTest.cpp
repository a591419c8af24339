// The host's grammar of the step response against the machine's schema
// tables, entry by entry: the sections in their order, every line's fields
// in their order and kind, and the effects.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "bridge/wire/sections.hpp"
#include "machine/bridge/schema/Effects.hpp"
#include "machine/bridge/schema/ResponseLines.hpp"
#include "machine/bridge/schema/Sections.hpp"

namespace sections_schema_test {

namespace host = qz_game_machine::wire_generated;
namespace schema = QzGameMachine::Bridge::Schema;

// The kinds stand in the same order on both sides; the names say so.
constexpr std::array<std::string_view, 15> hostKindNames{
    "u64",          "int",       "range", "flag", "actor",  "optActor",  "vec3Bits", "bytes",
    "boundedBytes", "namedEnum", "slot",  "bool", "optInt", "codedEnum", "u32"};

void expectSameFields(std::span<const host::LineField> ours,
                      std::span<const schema::LineField> theirs) {
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        const host::LineField& a = ours[i];
        const schema::LineField& b = theirs[i];
        SCOPED_TRACE(a.name);
        EXPECT_EQ(a.name, b.name);
        const auto code = static_cast<size_t>(a.kind);
        ASSERT_EQ(code, static_cast<size_t>(b.kind.code));
        EXPECT_EQ(hostKindNames[code], schema::lineKindName(b.kind.code));
        switch (a.kind) {
            case host::LineFieldKind::range:
                EXPECT_EQ(a.lo, b.kind.lo);
                EXPECT_EQ(a.hi, b.kind.hi);
                break;
            case host::LineFieldKind::bounded_bytes:
                EXPECT_EQ(a.hi, b.kind.hi);
                break;
            case host::LineFieldKind::named_enum:
            case host::LineFieldKind::coded_enum:
                ASSERT_NE(b.kind.enumeration, nullptr);
                EXPECT_EQ(a.enum_type, b.kind.enumeration->typeName);
                break;
            default:
                break;
        }
    }
}

TEST(SectionsSchema, TheSectionsAreTheMachinesInOrder) {
    const auto ours = host::response_section_table();
    const auto theirs = schema::responseSectionSchema();
    ASSERT_EQ(ours.size(), 12u);
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(ours[i].head);
        EXPECT_EQ(ours[i].head, theirs[i].name);
        EXPECT_EQ(ours[i].line_keyword, theirs[i].lineKeyword);
        EXPECT_EQ(ours[i].optional, theirs[i].omitWhenEmpty);
    }
}

TEST(SectionsSchema, EveryLineHasTheMachinesFields) {
    const auto sections = host::response_section_table();
    const auto lines = host::response_line_table();
    // One line row per section after the effects, in section order.
    ASSERT_EQ(lines.size(), sections.size() - 1);
    for (size_t i = 0; i < lines.size(); ++i) {
        const host::LineRow& ours = lines[i];
        SCOPED_TRACE(ours.keyword);
        EXPECT_EQ(ours.keyword, sections[i + 1].line_keyword);
        const auto theirs = schema::tryResponseLineSpec(ours.keyword);
        ASSERT_TRUE(theirs);
        expectSameFields(ours.head, theirs->headFields);
        ASSERT_EQ(ours.variants.size(), theirs->variants.size());
        for (size_t v = 0; v < ours.variants.size(); ++v) {
            SCOPED_TRACE(ours.variants[v].keyword);
            EXPECT_EQ(ours.variants[v].keyword, theirs->variants[v].keyword);
            EXPECT_EQ(ours.variants[v].variant_name, theirs->variants[v].typeName);
            expectSameFields(ours.variants[v].fields, theirs->variants[v].fields);
        }
    }
}

TEST(SectionsSchema, TheEffectsAreTheMachinesInOrder) {
    const auto ours = host::effect_table();
    const auto theirs = schema::effectSchema();
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(ours[i].wire_name);
        EXPECT_EQ(ours[i].wire_name, theirs[i].wireName);
        EXPECT_EQ(ours[i].variant_name, theirs[i].pascalName);
        expectSameFields(ours[i].fields, theirs[i].fields);
    }
    EXPECT_EQ(host::max_effect_text_bytes, 96u);
}

}  // namespace sections_schema_test
