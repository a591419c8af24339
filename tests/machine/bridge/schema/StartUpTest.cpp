// The schema module's start-up: once, in order, and a failure that stays one.
#include "machine/bridge/schema/StartUp.hpp"

#include <gtest/gtest.h>

#include "machine/bridge/schema/Commands.hpp"
#include "machine/bridge/schema/Config.hpp"

namespace QzGameMachine::Bridge::Schema {
namespace schema_start_up_test {

// Counts the calls the module makes to its types start-up. It outlives a single test, so each test
// that reads it sets it to 0 first.
unsigned typesCalls = 0;

StartUpResult countedTypes() {
    ++typesCalls;
    return {};
}

// Counts the call like countedTypes, but refuses with an error the test expects back unchanged.
StartUpResult failingTypes() {
    ++typesCalls;
    return std::unexpected(ModuleStartUpError{"Types", "refused for the test"});
}

TEST(SchemaStartUp, BuildsOnceAndASecondCallChangesNothing) {
    typesCalls = 0;
    SchemaStartUp module(countedTypes);
    EXPECT_EQ(module.built(), nullptr);
    ASSERT_TRUE(module.run());
    // Kept so that the pointer can be compared after the second run: the same address and a call
    // count of 1 show that nothing was built again.
    const BuiltSchema* built = module.built();
    ASSERT_NE(built, nullptr);
    EXPECT_EQ(built->commandSchema.size(), 53u);
    EXPECT_EQ(built->configSchema.size(), 43u);
    EXPECT_EQ(built->legacyGameStateSize, 16952u);
    EXPECT_EQ(built->legacyMaxPlayers, 8u);
    EXPECT_EQ(built->legacyMaxEntities, 128u);
    EXPECT_EQ(built->legacySoundCount, 27u);
    EXPECT_EQ(built->predictionInputBodyBytes, 9u);
    EXPECT_EQ(built->effectSchema.size(), 4u);
    EXPECT_EQ(built->responseLineSchema.size(), 24u);
    EXPECT_TRUE(module.run());
    EXPECT_EQ(module.built(), built);
    EXPECT_EQ(typesCalls, 1u);
}

TEST(SchemaStartUp, AFailedTypesStartUpIsAnsweredAgainAndBuildsNothing) {
    typesCalls = 0;
    SchemaStartUp module(failingTypes);
    const auto first = module.run();
    ASSERT_FALSE(first);
    EXPECT_EQ(first.error(), (ModuleStartUpError{"Types", "refused for the test"}));
    EXPECT_EQ(module.built(), nullptr);
    // The second run must repeat the stored error without trying the types start-up again, so the
    // call count stays at 1.
    const auto second = module.run();
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), first.error());
    EXPECT_EQ(module.built(), nullptr);
    EXPECT_EQ(typesCalls, 1u);
}

// Uses the process-wide module, whose state other tests may share, so nothing is asserted about it
// before initializeSchema is called.
TEST(SchemaStartUp, TheProcessModuleStartsWithTheMachineTypes) {
    EXPECT_TRUE(initializeTypes());
    ASSERT_TRUE(initializeSchema());
    ASSERT_NE(builtSchema(), nullptr);
    // Equal data addresses show that commandSchema() hands out the built table itself and not a
    // copy.
    EXPECT_EQ(builtSchema()->commandSchema.data(), commandSchema().data());
    EXPECT_TRUE(initializeSchema());
}

}  // namespace schema_start_up_test
}  // namespace QzGameMachine::Bridge::Schema
