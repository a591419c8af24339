// The datagrams fuzz corpus replayed in the ordinary builds, so that a seed
// which breaks a property of the transport fails here too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/datagrams.hpp"
#include "tests/support/SourceTree.hpp"

namespace datagrams_corpus_test {

TEST(DatagramsCorpusTest, EverySeedKeepsTheTransportsProperties) {
    const auto corpus = qz_test_support::repository_file("tests/fuzz/corpus/datagrams");
    ASSERT_TRUE(std::filesystem::is_directory(corpus)) << "corpus directory not found";
    std::size_t seeds = 0;
    for (const auto& entry : std::filesystem::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)),
                                             std::istreambuf_iterator<char>());
        EXPECT_TRUE(qz_fuzz::datagrams::holds(data));
        ++seeds;
    }
    EXPECT_GE(seeds, 10u);
}

}  // namespace datagrams_corpus_test
