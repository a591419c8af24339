// The command table word for word, against the machine's constructor table,
// and against the decoder row by row.
#include "machine/bridge/schema/Commands.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "machine/bridge/CommandRecord.hpp"
#include "machine/types/Command.hpp"
#include "tests/support/SchemaDump.hpp"

namespace QzGameMachine::Bridge::Schema {
namespace command_schema_test {

// These tests hold the command table against three other sources: a text fixture, the constructor
// names and wire names of Command, and the decoder for raw commands. Rows are read through
// commandSchema, and their word counts come from CommandSpec::words. A new, renamed or removed
// command therefore has to be changed in the table, the constructors, the decoder, the fixture and
// the counts written here.
TEST(SchemaCommands, TableMatchesTheFixture) {
    std::string dump;
    for (const auto& row : commandSchema()) {
        const auto opcode = std::to_string(row.opcode);
        const auto words = std::to_string(CommandSpec::words(row));
        TestSupport::appendDumpLine(
            dump, {"command", opcode, row.camelName, row.pascalName, row.wireName, "words", words});
        // Fields are dumped in table order below their command, so swapping two of them changes
        // the text even when the word count stays the same.
        for (const auto& f : row.fields) {
            const auto kind = TestSupport::dumpWireKind(f.kind);
            TestSupport::appendDumpLine(dump, {" ", "field", f.name, kind});
        }
    }
    // The whole dump is compared as one string, which makes the order of the rows part of the
    // check.
    EXPECT_EQ(dump, TestSupport::readSchemaFixture("commands.txt"));
}

TEST(SchemaCommands, NamesAndOpcodesAreDistinctWithTheUnusedOpcodesLeftOver) {
    const auto rows = commandSchema();
    ASSERT_EQ(rows.size(), 53u);
    // Sets drop duplicates, so a size equal to the number of rows proves that no value occurs
    // twice.
    std::set<uint64_t> opcodes;
    std::set<std::string_view> camel, pascal, wire;
    unsigned withoutFields = 0;
    for (const auto& row : rows) {
        opcodes.insert(row.opcode);
        camel.insert(row.camelName);
        pascal.insert(row.pascalName);
        wire.insert(row.wireName);
        if (row.fields.empty()) ++withoutFields;
    }
    EXPECT_EQ(opcodes.size(), 53u);
    EXPECT_EQ(camel.size(), 53u);
    EXPECT_EQ(pascal.size(), 53u);
    EXPECT_EQ(wire.size(), 53u);
    EXPECT_EQ(withoutFields, 10u);
    // These are 31 numbers, and 84 - 31 = 53 leaves one opcode from 0 to 83 for each row.
    const std::set<uint64_t> unused = {2,  11, 12, 13, 15, 16, 17, 19, 30, 31, 33,
                                       35, 36, 37, 38, 39, 41, 42, 44, 45, 46, 47,
                                       50, 55, 56, 58, 59, 60, 67, 68, 79};
    // Both counts are 0 or 1, so being unequal means that each number is either used or listed as
    // unused, never both and never neither.
    for (uint64_t op = 0; op <= 83; ++op) EXPECT_NE(opcodes.count(op), unused.count(op)) << op;
    // Not sorted: 83 between 25 and 26, 80 between 43 and 48.
    EXPECT_EQ(rows[18].opcode, 83u);
    EXPECT_EQ(rows[27].opcode, 80u);

    const auto words = [&](std::string_view w) {
        for (const auto& row : rows)
            if (row.wireName == w) return CommandSpec::words(row);
        // An unknown name is reported here, and the 99 returned after it matches no count expected
        // below.
        ADD_FAILURE() << w;
        return 99u;
    };
    for (const auto* seven : {"activate-human", "latch-player-input", "spawn-npc",
                              "damage-npcs-hitscan", "fire-weapon"})
        EXPECT_EQ(words(seven), 7u) << seven;
    EXPECT_EQ(words("ack-forced-view"), 4u);
    EXPECT_EQ(words("start-match"), 0u);
}

// Every row's camel name is a constructor whose wire name is the row's; the
// two constructors without a wire name have no row.
TEST(SchemaCommands, AgreeWithTheConstructorTable) {
    std::set<std::string_view> rowCamels;
    for (const auto& row : commandSchema()) {
        rowCamels.insert(row.camelName);
        bool found = false;
        // Rows and constructors are numbered differently, so the row's constructor is looked up by
        // name.
        for (uint8_t c = 0; c < Command::constructorCount; ++c) {
            if (commandConstructorName(c) != row.camelName) continue;
            found = true;
            EXPECT_EQ(commandWireName(c), std::optional<std::string_view>(row.wireName))
                << row.camelName;
        }
        EXPECT_TRUE(found) << row.camelName;
    }
    // The other direction: a constructor has a row exactly when it has a wire name, so a command
    // added on one side only is caught.
    for (uint8_t c = 0; c < Command::constructorCount; ++c) {
        EXPECT_EQ(rowCamels.count(commandConstructorName(c)) == 1, commandWireName(c).has_value())
            << commandConstructorName(c);
    }
    EXPECT_FALSE(rowCamels.count("installMap"));
    EXPECT_FALSE(rowCamels.count("allMovement"));
}

// A record of a row's fields at their lowest accepted values decodes exactly
// when its tag has a row, to the row's constructor.
TEST(SchemaCommands, DecoderAgreesRowByRow) {
    // The counter is wider than the tag because an eight-bit one would wrap from 255 to 0 and
    // never end the loop.
    for (unsigned tag = 0; tag <= 255; ++tag) {
        SCOPED_TRACE(tag);
        const CommandSpec* row = nullptr;
        for (const auto& r : commandSchema())
            if (r.opcode == tag) row = &r;
        Native::CommandWords words{};
        if (row) {
            unsigned w = 0;
            for (const auto& f : row->fields) {
                // Zero is the lowest value for the other kinds of field, but a range may start
                // higher, and a zero there would be refused for its value and not for its tag.
                if (f.kind.code == WireKind::Code::range) words[w] = f.kind.lo;
                // A field can take more than one word, so the position moves on by the width of
                // its kind.
                w += WireKind::words(f.kind);
            }
        }
        const auto command = Native::tryCommandOfRaw(0, static_cast<uint8_t>(tag), words);
        // Checked both ways: a row the decoder does not know fails, and so does a tag that decodes
        // without a row, including those above 83.
        ASSERT_EQ(command.has_value(), row != nullptr);
        if (!command) continue;
        EXPECT_EQ(commandConstructorName(command->constructor()), row->camelName);
        EXPECT_NE(command->constructor(), 0u);   // installMap
        EXPECT_NE(command->constructor(), 47u);  // allMovement
    }
    // Opcodes are not constructor numbers: opcode 0 is advanceGameBy, constructor 20.
    EXPECT_EQ(Native::tryCommandOfRaw(0, 0, {})->constructor(), 20u);
}

}  // namespace command_schema_test
}  // namespace QzGameMachine::Bridge::Schema
