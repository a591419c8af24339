// The host's grammar of the step response against the machine's schema
// tables, entry by entry: the sections in their order, every line's fields
// in their order and kind, and the effects.
#include <gtest/gtest.h>

#include <array>
#include <string_view>
#include <vector>

#include "bridge/wire/sections.hpp"
#include "machine/bridge/schema/Effects.hpp"
#include "machine/bridge/schema/Enumerations.hpp"
#include "machine/bridge/schema/ResponseLines.hpp"
#include "machine/bridge/schema/Sections.hpp"

namespace sections_schema_test {

namespace host = qz_game_machine::wire_generated;
namespace schema = QzGameMachine::Bridge::Schema;

// The kinds stand in the same order on both sides; the names say so.
constexpr std::array<std::string_view, 15> hostKindNames{
    "u64",          "int",       "range", "flag", "actor",  "optActor",  "vec3Bits", "bytes",
    "boundedBytes", "namedEnum", "slot",  "bool", "optInt", "codedEnum", "u32"};

// Compares two field lists position by position, so the same fields in another order fail. The
// size check comes first because the loop indexes both lists with one counter. An ASSERT in here
// leaves only this helper: the calling test goes on to its next row, and SCOPED_TRACE tells which
// row and field failed.
void expectSameFields(std::span<const host::LineField> ours,
                      std::span<const schema::LineField> theirs) {
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        const host::LineField& a = ours[i];
        const schema::LineField& b = theirs[i];
        SCOPED_TRACE(a.name);
        EXPECT_EQ(a.name, b.name);
        const auto code = static_cast<size_t>(a.kind);
        // This must stop the helper rather than just record a failure: the switch below picks what
        // to read from b by the kind of a, which makes sense only when both kinds agree.
        ASSERT_EQ(code, static_cast<size_t>(b.kind.code));
        EXPECT_EQ(hostKindNames[code], schema::lineKindName(b.kind.code));
        // Only kinds with a parameter need more than the code compared. A range has both bounds,
        // bounded bytes are compared by their upper bound alone, and the two enumeration kinds by
        // the name of their type.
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
                // The next line dereferences this pointer, so a missing enumeration has to end the
                // helper here.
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
    // The literal pins the count itself. A section added to both tables alike would still pass the
    // size comparison below, but fails here until the number is changed on purpose.
    ASSERT_EQ(ours.size(), 12u);
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(ours[i].head);
        EXPECT_EQ(ours[i].head, theirs[i].name);
        EXPECT_EQ(ours[i].line_keyword, theirs[i].lineKeyword);
        // The two sides word one rule differently: a section the host may find missing is one the
        // machine omits when it is empty.
        EXPECT_EQ(ours[i].optional, theirs[i].omitWhenEmpty);
    }
}

TEST(SectionsSchema, EveryLineHasTheMachinesFields) {
    const auto sections = host::response_section_table();
    const auto lines = host::response_line_table();
    // One line row per section after the effects, in section order.
    ASSERT_EQ(lines.size(), sections.size() - 1);
    // The effects come first among the sections and have no row in the line table, so row i
    // belongs to section i + 1. With 12 sections there are 11 rows: row 0 pairs with section 1,
    // and row 10 with section 11.
    for (size_t i = 0; i < lines.size(); ++i) {
        const host::LineRow& ours = lines[i];
        SCOPED_TRACE(ours.keyword);
        EXPECT_EQ(ours.keyword, sections[i + 1].line_keyword);
        // The schema's line is looked up by keyword, not by position, so the keyword check above
        // is what ties the row to its place in the section order.
        const auto theirs = schema::tryResponseLineSpec(ours.keyword);
        ASSERT_TRUE(theirs);
        expectSameFields(ours.head, theirs->headFields);
        // A line without variants has an empty list on both sides, and the loop below does not
        // run.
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
    // This limit is checked against a literal, not against a value from the schema table, so
    // changing it means changing this line too.
    EXPECT_EQ(host::max_effect_text_bytes, 96u);
}

// What a record's visitor hands its reader, field by field: the row's name,
// the kind the read is compiled for, the row's kind, and a coded
// enumeration's count of codes.
struct VisitedField {
    std::string_view name;
    // Taken from the template argument, while row_kind comes from the row at run time. Keeping
    // both lets a disagreement between them show up.
    host::LineFieldKind read_as;
    host::LineFieldKind row_kind;
    uint64_t codes;
};

// Lists a record's fields without parsing any text: the record is value-initialised and its
// visitor is run over it. The lambda deduces Kind and Codes from the type of its first argument
// and ignores the reference to the member. Entries are pushed as the visitor calls, so the
// vector's order is the order of reading.
template <typename Record>
std::vector<VisitedField> visitedFields() {
    std::vector<VisitedField> fields;
    Record record{};
    Record::fields(record, [&]<host::LineFieldKind Kind, uint64_t Codes>(
                               host::FieldOf<Kind, Codes> field, auto&) {
        fields.push_back({field.row.name, Kind, field.row.kind, Codes});
    });
    return fields;
}

// Checks one record's visitor against a schema field list. The read kind is compared with the
// schema and the row's kind with the read kind, so all three must agree.
template <typename Record>
void expectReadAsTheMachineWrites(std::span<const schema::LineField> theirs) {
    const auto ours = visitedFields<Record>();
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(ours[i].name);
        EXPECT_EQ(ours[i].name, theirs[i].name);
        EXPECT_EQ(static_cast<size_t>(ours[i].read_as), static_cast<size_t>(theirs[i].kind.code));
        EXPECT_EQ(ours[i].row_kind, ours[i].read_as);
        if (ours[i].read_as == host::LineFieldKind::coded_enum) {
            ASSERT_NE(theirs[i].kind.enumeration, nullptr);
            // The count compiled into the read must equal the number of variants: an enumeration
            // of two variants needs Codes to be 2. Every other kind must carry 0.
            EXPECT_EQ(ours[i].codes, theirs[i].kind.enumeration->variants.size());
        } else {
            EXPECT_EQ(ours[i].codes, 0u);
        }
    }
}

// Covers only the fields in the head of a line. Those of its variants need a separate call to the
// next helper.
template <typename Line>
void expectLineReadAsTheMachineWrites() {
    SCOPED_TRACE(Line::keyword);
    const auto theirs = schema::tryResponseLineSpec(Line::keyword);
    ASSERT_TRUE(theirs);
    expectReadAsTheMachineWrites<Line>(theirs->headFields);
}

// The position is passed by the caller, so this checks the variant's place in the schema's list as
// well as its keyword and fields. The bound is asserted before the list is indexed.
template <typename Line, typename Variant>
void expectVariantReadAsTheMachineWrites(size_t at) {
    SCOPED_TRACE(Variant::keyword);
    const auto theirs = schema::tryResponseLineSpec(Line::keyword);
    ASSERT_TRUE(theirs);
    ASSERT_LT(at, theirs->variants.size());
    EXPECT_EQ(Variant::keyword, theirs->variants[at].keyword);
    expectReadAsTheMachineWrites<Variant>(theirs->variants[at].fields);
}

template <typename Kind>
void expectEffectReadAsTheMachineWrites() {
    SCOPED_TRACE(Kind::wire_name);
    const auto theirs = schema::tryEffectSpec(Kind::wire_name);
    ASSERT_TRUE(theirs);
    expectReadAsTheMachineWrites<Kind>(theirs->fields);
}

// The readers walk the records' visitors, so the fields read, their order
// and the read each is compiled for are the machine's.
TEST(SectionsSchema, EveryRecordIsReadAsTheMachineWritesIt) {
    // Types cannot be looped over like table rows, so each record is named by hand, and a new line
    // or variant has to be added here to be covered. The number passed with a variant is its
    // position in the schema's list.
    expectLineReadAsTheMachineWrites<host::DeliveryLine>();
    expectVariantReadAsTheMachineWrites<host::DeliveryLine, host::DeliveryLine::PrepareHuman>(0);
    expectVariantReadAsTheMachineWrites<host::DeliveryLine, host::DeliveryLine::ForcedView>(1);
    expectLineReadAsTheMachineWrites<host::ProjectLine>();
    expectVariantReadAsTheMachineWrites<host::ProjectLine, host::ProjectLine::Spectator>(0);
    expectVariantReadAsTheMachineWrites<host::ProjectLine, host::ProjectLine::Alive>(1);
    expectVariantReadAsTheMachineWrites<host::ProjectLine, host::ProjectLine::Dead>(2);
    expectLineReadAsTheMachineWrites<host::BotLine>();
    expectLineReadAsTheMachineWrites<host::InputLine>();
    expectLineReadAsTheMachineWrites<host::DeadResourceLine>();
    expectLineReadAsTheMachineWrites<host::ProtectionLine>();
    expectLineReadAsTheMachineWrites<host::CaptureLine>();
    expectLineReadAsTheMachineWrites<host::QueuedLine>();
    expectLineReadAsTheMachineWrites<host::IdentityLine>();
    expectLineReadAsTheMachineWrites<host::PoseLine>();
    expectLineReadAsTheMachineWrites<host::ViewLockLine>();
    expectEffectReadAsTheMachineWrites<host::Effect::ReservationIdsExhausted>();
    expectEffectReadAsTheMachineWrites<host::Effect::OccupantEpochsExhausted>();
    expectEffectReadAsTheMachineWrites<host::Effect::ClockRegressed>();
    expectEffectReadAsTheMachineWrites<host::Effect::SendText>();
    // Every effect of the schema has its alternative, then Other.
    EXPECT_EQ(std::variant_size_v<host::Effect::Value>, schema::effectSchema().size() + 1);
}

TEST(SectionsSchema, MessageAudiencesAreTheMachinesByCode) {
    const auto theirs = schema::messageAudienceEnum.variants;
    ASSERT_EQ(theirs.size(), 2u);
    // The schema's code must equal its index, because the same number is then cast to the host's
    // enumeration to fetch the wire name.
    for (size_t code = 0; code < theirs.size(); ++code) {
        EXPECT_EQ(theirs[code].code, code);
        EXPECT_EQ(host::wire_name(static_cast<host::MessageAudience>(code)), theirs[code].name);
    }
    EXPECT_EQ(host::debug_name(host::MessageAudience::All), "All");
    EXPECT_EQ(host::debug_name(host::MessageAudience::Actor), "Actor");
}

}  // namespace sections_schema_test
