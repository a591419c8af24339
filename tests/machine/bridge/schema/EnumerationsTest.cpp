// The enumerations against the fixture typed from their tables, and against
// the machine's own spellings of the same names.
#include "machine/bridge/schema/Enumerations.hpp"

#include <gtest/gtest.h>

#include <string>

#include "machine/types/Bot.hpp"
#include "machine/types/Rules.hpp"
#include "machine/types/SoundKind.hpp"
#include "tests/support/SchemaDump.hpp"

namespace QzGameMachine::Bridge::Schema {
namespace schema_enumerations_test {

// Checks the enumeration tables from two sides: their dump must equal a stored fixture, and their
// names and codes must agree with the functions the machine itself uses to spell and number the
// same things. The second check goes from a number to the machine's value and on to its name, then
// compares that with the table entry at the same index.
TEST(SchemaEnumerations, EveryEnumerationMatchesTheFixture) {
    std::string dump;
    // The dumps are joined in list order, so moving an enumeration within the list fails the
    // comparison too.
    for (const auto* e : schemaEnumerations) dump += TestSupport::dumpEnumeration(*e);
    EXPECT_EQ(dump, TestSupport::readSchemaFixture("enumerations.txt"));
}

TEST(SchemaEnumerations, AgreeWithTheMachinesOwnNames) {
    // The size is asserted first because the loop indexes the table by tag.
    ASSERT_EQ(ruleKeyVariants.size(), 39u);
    for (unsigned k = 0; k < ruleKeyCount; ++k) {
        const auto key = tryRuleKeyOfTag(k);
        ASSERT_TRUE(key);
        EXPECT_EQ(ruleKeyVariants[k].name, wireName(*key));
        EXPECT_EQ(ruleKeyVariants[k].code, k);
    }
    ASSERT_EQ(soundKindVariants.size(), 21u);
    for (uint8_t b = 0; b < soundKindCount; ++b) {
        const auto kind = trySoundKindOfByte(b);
        ASSERT_TRUE(kind);
        EXPECT_EQ(soundKindVariants[b].name, soundKindName(*kind));
    }
    // Wire codes, not the machine's constructor order.
    const BotProfile profiles[] = {BotProfile::legacyV1, BotProfile::dummyV1, BotProfile::noviceV1,
                                   BotProfile::modernV1, BotProfile::expertV1};
    for (const auto profile : profiles) {
        // The code must lead back to the same profile and also be the index of its row, since the
        // table is read by code.
        const auto code = wireCode(profile);
        EXPECT_EQ(tryBotProfileOfWireCode(code), profile);
        EXPECT_EQ(botProfileVariants[code].code, code);
    }
    EXPECT_EQ(botProfileVariants[wireCode(BotProfile::modernV1)].name, "modern-v1");
    EXPECT_EQ(botProfileVariants[wireCode(BotProfile::noviceV1)].name, "novice-v1");
    // Codes start at 0, so the table's size is the first code past the end.
    EXPECT_FALSE(tryBotProfileOfWireCode(botProfileVariants.size()));
}

}  // namespace schema_enumerations_test
}  // namespace QzGameMachine::Bridge::Schema
