// The world_install fuzz corpus replayed in the ordinary builds: every seed
// keeps the target's checks, and the seeds of real layouts (the bundled
// map's record, a capture-the-flag and a sacrifice layout) still install.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "tests/fuzz/world_install.hpp"
#include "tests/support/SourceTree.hpp"

namespace QzGameMachine::world_install_corpus_test {
namespace {

TEST(WorldInstallCorpus, EverySeedHoldsAndTheLayoutsInstall) {
    const auto corpus = qz_test_support::repository_file("tests/fuzz/corpus/world_install");
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << "corpus directory not found";
    const std::set<std::string> layouts = {"bundled-map-ffa", "bundled-map-duel-idle",
                                           "ctf-layout",      "sacrifice-layout",
                                           "arena-tdm",       "other-world-clan-arena"};
    std::set<std::string> installed;
    size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        const std::string name = entry.path().filename().string();
        SCOPED_TRACE(name);
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<uint8_t> data((std::istreambuf_iterator<char>(file)),
                                        std::istreambuf_iterator<char>());
        const WorldInstallFuzz::Verdict verdict = WorldInstallFuzz::judge(data);
        EXPECT_EQ(verdict.fault, "");
        if (verdict.installed) installed.insert(name);
        ++seeds;
    }
    EXPECT_GE(seeds, 9u);
    for (const std::string& layout : layouts) EXPECT_TRUE(installed.contains(layout)) << layout;
}

}  // namespace
}  // namespace QzGameMachine::world_install_corpus_test
