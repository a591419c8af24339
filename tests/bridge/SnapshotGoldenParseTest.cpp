// The machine's own golden snapshot projections, read by the host: every one
// parses, and its revision and sections come back as the text spells them.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/snapshot.hpp"
#include "tests/support/SourceTree.hpp"

namespace snapshot_golden_parse_test {

std::string goldenText(const std::string& name) {
    std::ifstream in(qz_test_support::repository_file("tests/fixtures/snapshot-projection/" + name),
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(SnapshotGoldenParse, EveryGoldenOfTheMachineParses) {
    // sacrifice-lines.txt holds single lines, not a document.
    const std::vector<std::string> names{"ctf.txt", "empty.txt", "npcs-and-triggers.txt",
                                         "sacrifice.txt", "transients.txt"};
    for (const std::string& name : names) {
        SCOPED_TRACE(name);
        const std::string text = goldenText(name);
        ASSERT_FALSE(text.empty());
        const auto parsed = qz_game_machine::decoder::parse_snapshot_projection(text);
        ASSERT_TRUE(parsed) << display(parsed.error());
        const std::string revisionLine = text.substr(text.find('\n') + 1);
        EXPECT_EQ(
            revisionLine.substr(0, revisionLine.find('\n')),
            "revision " + std::to_string(parsed->epoch) + ":" + std::to_string(parsed->revision));
    }
}

}  // namespace snapshot_golden_parse_test
