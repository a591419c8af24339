// The host's names for commands and rule keys against the machine's own.
#include <gtest/gtest.h>

#include <set>
#include <string_view>

#include "bridge/wire/command.hpp"
#include "machine/types/Command.hpp"
#include "machine/types/Rules.hpp"

namespace machine_vocabulary_test {

namespace host = qz_game_machine::wire_generated;

// Collects the wire names of each side into a set and compares the sets, then compares the rule
// keys code by code. A name added or respelled on one side alone fails.
TEST(MachineVocabulary, CommandWireNamesAreTheMachines) {
    std::set<std::string_view> machine;
    for (unsigned constructor = 0; constructor < QzGameMachine::Command::constructorCount;
         ++constructor) {
        // Constructors without a wire name are skipped.
        if (const auto wire = QzGameMachine::commandWireName(static_cast<uint8_t>(constructor))) {
            machine.insert(*wire);
        }
    }
    std::set<std::string_view> hosts;
    for (const host::CommandRow& row : host::command_table()) {
        hosts.insert(row.wire_name);
    }
    EXPECT_EQ(hosts, machine);
}

TEST(MachineVocabulary, RuleKeyCodesAndNamesAreTheMachines) {
    // The fixed count makes a new key fail here until the loop covers it.
    ASSERT_EQ(QzGameMachine::ruleKeyCount, 39u);
    for (uint8_t code = 0; code < 39; ++code) {
        // The same number must mean the same key on both sides, since the host casts it directly.
        const auto key = QzGameMachine::tryRuleKeyOfTag(code);
        ASSERT_TRUE(key) << int{code};
        EXPECT_EQ(host::wire_name(static_cast<host::RuleKey>(code)), QzGameMachine::wireName(*key));
    }
}

}  // namespace machine_vocabulary_test
