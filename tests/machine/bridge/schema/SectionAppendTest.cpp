// A section appended in place is what renderSection gives, for counts on
// both sides of the one-digit header and for sections that may be left out.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "machine/bridge/schema/Sections.hpp"

namespace QzGameMachine::Bridge::Schema {
namespace schema_section_append_test {

TEST(SchemaSectionAppend, EveryCountGivesTheRenderedSection) {
    const ResponseSectionSpec kept{"poses", "poses", "pose", false};
    const ResponseSectionSpec omitted{"sounds", "sounds", "sound", true};
    for (const auto& row : {kept, omitted}) {
        for (const uint64_t count : {0u, 1u, 9u, 10u, 11u, 99u, 100u, 1234u}) {
            SCOPED_TRACE(testing::Message() << row.name << " " << count);
            std::vector<std::string> lines;
            for (uint64_t i = 0; i < count; ++i) lines.push_back("line " + std::to_string(i));
            std::string expected = "head\n";
            for (const auto& line : ResponseSectionSpec::renderSection(row, lines))
                expected += line + "\n";

            std::string document = "head\n";
            appendSection(document, row, [&lines](std::string& out) {
                for (const auto& line : lines) out += line + "\n";
                return static_cast<uint64_t>(lines.size());
            });
            EXPECT_EQ(document, expected);
        }
    }
}

}  // namespace schema_section_append_test
}  // namespace QzGameMachine::Bridge::Schema
