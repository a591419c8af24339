// The host's snapshot sections and line records against the machine's schema
// tables: the same sections in the same order, and every line's fields by
// name and kind in the order the host reads them.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/policy_mode.hpp"
#include "bridge/snapshot.hpp"
#include "bridge/snapshot_head.hpp"
#include "bridge/wire/snapshot_sections.hpp"
#include "machine/bridge/schema/Enumerations.hpp"
#include "machine/bridge/schema/ResponseLines.hpp"
#include "machine/bridge/schema/Sections.hpp"
#include "tests/support/SnapshotText.hpp"

namespace snapshot_schema_test {

namespace host = qz_game_machine::wire_generated;
namespace schema = QzGameMachine::Bridge::Schema;
using host::SnapshotFieldKind;
using Code = schema::LineKind::Code;

// Runs the record's own fields visitor over a value-initialised record, so the list comes out in
// the order the visitor reaches the members. The kind is taken from the member itself, which
// leaves no second list here to keep in step.
template <typename Record>
std::vector<std::pair<std::string_view, SnapshotFieldKind>> hostFields() {
    std::vector<std::pair<std::string_view, SnapshotFieldKind>> fields;
    Record record{};
    Record::fields(record, [&](std::string_view name, auto& member) {
        // The list keeps string views, not copies, so the names a record passes must outlive it,
        // as string literals do.
        fields.emplace_back(name, host::kind_of(member));
    });
    return fields;
}

// The machine's line kind for each of the host's field kinds.
bool sameKind(SnapshotFieldKind ours, const schema::LineKind& theirs) {
    // There is no default: a field kind without a case falls through to the false below, and the
    // row comparison fails until the new kind gets its counterpart here.
    switch (ours) {
        case SnapshotFieldKind::u64:
            return theirs.code == Code::u64;
        case SnapshotFieldKind::i64:
            return theirs.code == Code::int_;
        case SnapshotFieldKind::u32:
            return theirs.code == Code::u32;
        case SnapshotFieldKind::bool_:
            return theirs.code == Code::flag;
        // A slot holds any range up to 255.
        case SnapshotFieldKind::slot:
            return theirs.code == Code::range && theirs.hi <= 255;
        case SnapshotFieldKind::vec3:
            return theirs.code == Code::vec3Bits;
        case SnapshotFieldKind::sound_kind:
            // Another enumeration would have the same code, so the type name is compared as well.
            // The pointer is tested first because the name is read through it.
            return theirs.code == Code::namedEnum && theirs.enumeration != nullptr &&
                   theirs.enumeration->typeName == "SoundKind";
    }
    return false;
}

// Looks the machine's row up by the host record's keyword and compares the fields by position, so
// two swapped fields fail on their names even when their kinds agree. A failed ASSERT leaves just
// this function; the caller goes on with the next record.
template <typename Record>
void expectSameRow() {
    SCOPED_TRACE(Record::keyword);
    const auto row = schema::tryResponseLineSpec(Record::keyword);
    ASSERT_TRUE(row);
    // The loop below compares head fields alone. A row with variants would hold fields it never
    // looks at, so such a row fails here.
    EXPECT_TRUE(row->variants.empty());
    const auto ours = hostFields<Record>();
    // Both lists are indexed by the same i, so unequal lengths have to stop the function before
    // the loop.
    ASSERT_EQ(ours.size(), row->headFields.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(ours[i].first);
        EXPECT_EQ(ours[i].first, row->headFields[i].name);
        EXPECT_TRUE(sameKind(ours[i].second, row->headFields[i].kind))
            << schema::lineKindName(row->headFields[i].kind.code);
    }
}

// Compares three lists by position: the host's table, the machine's table and the keywords of the
// host's record types. The caller must therefore give the keywords in section order.
void expectSameSections(std::span<const host::SnapshotSection> ours,
                        std::span<const schema::ResponseSectionSpec> theirs,
                        std::vector<std::string_view> recordKeywords) {
    ASSERT_EQ(ours.size(), theirs.size());
    ASSERT_EQ(ours.size(), recordKeywords.size());
    for (size_t i = 0; i < ours.size(); ++i) {
        SCOPED_TRACE(ours[i].name);
        EXPECT_EQ(ours[i].name, theirs[i].name);
        EXPECT_EQ(ours[i].line_keyword, theirs[i].lineKeyword);
        EXPECT_EQ(ours[i].optional, theirs[i].omitWhenEmpty);
        // The reader of the section reads the record of that keyword.
        EXPECT_EQ(ours[i].line_keyword, recordKeywords[i]);
    }
}

TEST(SnapshotSchema, SectionsAreTheMachinesInOrder) {
    expectSameSections(host::snapshot_head_sections(), schema::snapshotHeadSectionSchema(),
                       {host::ItemLine::keyword, host::FlagLine::keyword});
    expectSameSections(
        host::snapshot_tail_sections(), schema::snapshotTailSectionSchema(),
        {host::NpcLine::keyword, host::TriggerLine::keyword, host::RocketLine::keyword,
         host::ExplosionLine::keyword, host::BeamLine::keyword, host::SoundLine::keyword});
}

// The records are listed by hand, so a new line record is not compared until it gets a call here.
TEST(SnapshotSchema, LineFieldsAreTheMachinesInOrder) {
    expectSameRow<qz_game_machine::RulesLine>();
    expectSameRow<qz_game_machine::MatchLine>();
    expectSameRow<qz_game_machine::TrainingLine>();
    expectSameRow<qz_game_machine::ChallengeLine>();
    expectSameRow<qz_game_machine::TrainingGoalLine>();
    expectSameRow<host::ItemLine>();
    expectSameRow<host::FlagLine>();
    expectSameRow<host::NpcLine>();
    expectSameRow<host::TriggerLine>();
    expectSameRow<host::RocketLine>();
    expectSameRow<host::ExplosionLine>();
    expectSameRow<host::BeamLine>();
    expectSameRow<host::SoundLine>();
    // A field dropped from both sides at once would still match in the comparison above; the fixed
    // count catches that for the longest-watched row, and has to change along with it.
    EXPECT_EQ(hostFields<qz_game_machine::RulesLine>().size(), 40u);
}

// A head line the machine's row writes with a different value in every
// field, read back by the host's parser: each member holds its own field's
// value, so no two fields are swapped, dropped or read as the wrong width.
template <typename Record, typename Parse>
void expectHeadLineReadsAsWritten(Parse parse) {
    SCOPED_TRACE(Record::keyword);
    const auto row = schema::tryResponseLineSpec(Record::keyword);
    ASSERT_TRUE(row);
    std::vector<schema::LineValue> values;
    std::vector<uint64_t> expected;
    // Values depend on the field's index, so a shifted read shows up. With u64 fields at 0 and 1
    // the line carries 18446744073709551615 and 18446744073709551614.
    for (size_t i = 0; i < row->headFields.size(); ++i) {
        switch (row->headFields[i].kind.code) {
            case Code::u64:
                values.push_back(schema::LineValue::u64(UINT64_MAX - i));
                expected.push_back(UINT64_MAX - i);
                break;
            case Code::u32:
                // From 2^31 upward the value fits an unsigned 32-bit field but not a signed one; a
                // signed read would widen to a different 64-bit number.
                values.push_back(schema::LineValue::u64(0x80000000u + i));
                expected.push_back(0x80000000u + i);
                break;
            case Code::int_:
                values.push_back(schema::LineValue::int_(-1000 - static_cast<int64_t>(i)));
                // Expected values share one unsigned list, so a negative number is stored modulo
                // 2^64: -1000 becomes 2^64 - 1000. The cast of the parsed member further down
                // wraps in the same way.
                expected.push_back(static_cast<uint64_t>(-1000 - static_cast<int64_t>(i)));
                break;
            case Code::flag:
                // A flag has just two values, so they alternate: index 4 writes true, index 5
                // writes false.
                values.push_back(schema::LineValue::bool_(i % 2 == 0));
                expected.push_back(i % 2 == 0 ? 1 : 0);
                break;
            default:
                // FAIL returns from the function, so a kind without a case cannot leave the two
                // lists shorter than the row.
                FAIL() << "no head line field of kind "
                       << schema::lineKindName(row->headFields[i].kind.code);
        }
    }
    const auto line = schema::ResponseLineSpec::render(*row, values, std::nullopt);
    ASSERT_TRUE(line);
    const std::string prefix = std::string(Record::keyword) + " ";
    ASSERT_TRUE(line->starts_with(prefix)) << *line;
    // The parser gets the text after the keyword and its blank. The prefix check above must come
    // first, since the cut relies on it.
    const auto read = parse(std::string_view(*line).substr(prefix.size()));
    ASSERT_TRUE(read) << *line;
    std::vector<uint64_t> got;
    // The visitor hands out members by non-const reference and the parse result is const, hence
    // the copy.
    Record copy = *read;
    Record::fields(copy, [&](std::string_view, auto& member) {
        got.push_back(static_cast<uint64_t>(member));
    });
    EXPECT_EQ(got, expected) << *line;
    // A new record holds zero in every field.
    Record fresh{};
    Record::fields(fresh, [&](std::string_view name, auto& member) {
        EXPECT_EQ(static_cast<uint64_t>(member), 0u) << name;
    });
}

TEST(SnapshotSchema, HeadLinesReadWhatTheMachineWrites) {
    namespace decoder = qz_game_machine::decoder;
    expectHeadLineReadsAsWritten<qz_game_machine::RulesLine>(decoder::parse_rules_line);
    expectHeadLineReadsAsWritten<qz_game_machine::MatchLine>(decoder::parse_match_line);
    expectHeadLineReadsAsWritten<qz_game_machine::TrainingLine>(decoder::parse_training_line);
    expectHeadLineReadsAsWritten<qz_game_machine::ChallengeLine>(decoder::parse_challenge_line);
    expectHeadLineReadsAsWritten<qz_game_machine::TrainingGoalLine>(
        decoder::parse_training_goal_line);
}

TEST(SnapshotSchema, SoundKindsAreTheMachinesByCode) {
    const auto ours = host::sound_kind_names();
    const auto theirs = schema::soundKindEnum.variants;
    ASSERT_EQ(ours.size(), theirs.size());
    for (size_t code = 0; code < ours.size(); ++code) {
        // The table's position must equal its code, because the next checks use the same number as
        // index and as enum value.
        EXPECT_EQ(theirs[code].code, code);
        EXPECT_EQ(ours[code], theirs[code].name);
        EXPECT_EQ(host::wire_name(static_cast<host::SoundKind>(code)), theirs[code].name);
    }
}

TEST(SnapshotSchema, ModeFromRaw) {
    for (uint64_t raw = 0; raw <= 7; ++raw) {
        const auto mode = qz_game_machine::policy::mode_from_raw(raw);
        ASSERT_TRUE(mode);
        EXPECT_EQ(static_cast<uint64_t>(*mode), raw);
    }
    // Same numbering as the machine's table.
    EXPECT_EQ(host::wire_name(*qz_game_machine::policy::mode_from_raw(7)),
              schema::gameModeEnum.variants[7].name);
    // 8 is the first value past the table. UINT64_MAX would become 255 if it were narrowed to a
    // byte before the check, and the message would then print the wrong number.
    for (const uint64_t raw : {uint64_t{8}, uint64_t{255}, UINT64_MAX}) {
        const auto mode = qz_game_machine::policy::mode_from_raw(raw);
        // The error may be read only when there is no mode, so this has to stop the test first.
        ASSERT_FALSE(mode);
        EXPECT_EQ(qz_test_support::snapshot_text::invalid_message(mode.error()),
                  "mode out of range: " + std::to_string(raw));
    }
}

}  // namespace snapshot_schema_test
