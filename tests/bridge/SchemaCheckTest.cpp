// The host's command table and configuration fields against the machine's
// schema tables, entry by entry: the one source of truth on both sides.
#include <gtest/gtest.h>

#include <array>
#include <string_view>

#include "bridge/wire/command.hpp"
#include "bridge/wire/config.hpp"
#include "machine/bridge/schema/Commands.hpp"
#include "machine/bridge/schema/Config.hpp"

namespace schema_check_test {

namespace host = qz_game_machine::wire_generated;
namespace schema = QzGameMachine::Bridge::Schema;

// The kinds are listed in the same order on both sides; their names say so.
constexpr std::array<std::string_view, 9> hostKindNames{"u64",  "i64",   "u32",  "u8",   "u16",
                                                        "bool", "range", "enum", "actor"};

uint8_t codeOf(host::WireKind kind) {
    return static_cast<uint8_t>(kind);
}
uint8_t codeOf(schema::WireKind::Code code) {
    return static_cast<uint8_t>(code);
}

void expectSameField(const host::WireField& ours, const schema::WireField& theirs) {
    SCOPED_TRACE(ours.name);
    EXPECT_EQ(ours.name, theirs.name);
    ASSERT_EQ(codeOf(ours.kind), codeOf(theirs.kind.code));
    EXPECT_EQ(schema::wireKindName(theirs.kind.code), hostKindNames[codeOf(ours.kind)]);
    if (ours.kind == host::WireKind::range) {
        EXPECT_EQ(ours.lo, theirs.kind.lo);
        EXPECT_EQ(ours.hi, theirs.kind.hi);
    }
    if (ours.kind == host::WireKind::enum_) {
        ASSERT_NE(theirs.kind.enumeration, nullptr);
        EXPECT_EQ(ours.enum_type, theirs.kind.enumeration->typeName);
        // The host's enumeration carries the schema's codes and wire names.
        const auto names = host::enum_wire_names(ours.enum_type);
        const auto variants = theirs.kind.enumeration->variants;
        ASSERT_EQ(names.size(), variants.size());
        for (size_t code = 0; code < variants.size(); ++code) {
            EXPECT_EQ(variants[code].code, code);
            EXPECT_EQ(names[code], variants[code].name);
        }
    }
}

TEST(SchemaCheck, CommandTableIsTheMachinesEntryByEntry) {
    const auto ours = host::command_table();
    const auto theirs = schema::commandSchema();
    ASSERT_EQ(ours.size(), 53u);
    ASSERT_EQ(theirs.size(), ours.size());
    for (size_t row = 0; row < ours.size(); ++row) {
        SCOPED_TRACE(ours[row].wire_name);
        EXPECT_EQ(ours[row].opcode, theirs[row].opcode);
        EXPECT_EQ(ours[row].wire_name, theirs[row].wireName);
        EXPECT_EQ(ours[row].variant_name, theirs[row].pascalName);
        ASSERT_EQ(ours[row].fields.size(), theirs[row].fields.size());
        for (size_t f = 0; f < ours[row].fields.size(); ++f) {
            expectSameField(ours[row].fields[f], theirs[row].fields[f]);
        }
        // Same fields in the same order: the same word positions.
        EXPECT_EQ(host::word_count(ours[row].fields), schema::CommandSpec::words(theirs[row]));
    }
}

TEST(SchemaCheck, ConfigFieldsAreTheMachinesInOrder) {
    const auto theirs = schema::configSchema();
    ASSERT_EQ(theirs.size(), host::Config::word_count);
    for (size_t word = 0; word < theirs.size(); ++word) {
        expectSameField(host::Config::fields[word], theirs[word]);
    }
    EXPECT_EQ(host::Config::record_bytes, 8 * theirs.size());
}

}  // namespace schema_check_test
