// The protocol_records fuzz corpus replayed in the ordinary builds, so that a
// seed which breaks a property or trips a sanitizer fails here too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/protocol_records.hpp"
#include "tests/support/SourceTree.hpp"

namespace protocol_records_corpus_test {

namespace fs = std::filesystem;

fs::path corpus_directory() {
    const fs::path corpus = qz_test_support::repository_file("tests/fuzz/corpus/protocol_records");
    std::error_code error;
    return fs::is_directory(corpus, error) ? corpus : fs::path();
}

TEST(ProtocolRecordsCorpusTest, EverySeedKeepsTheTargetsProperties) {
    const fs::path corpus = corpus_directory();
    ASSERT_FALSE(corpus.empty()) << "corpus directory not found";
    std::size_t seeds = 0;
    for (const auto& entry : fs::directory_iterator(corpus)) {
        if (!entry.is_regular_file()) continue;
        SCOPED_TRACE(entry.path().filename().string());
        std::ifstream file(entry.path(), std::ios::binary);
        const std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(file)),
                                             std::istreambuf_iterator<char>());
        EXPECT_TRUE(qz_fuzz::protocol_records::holds(data));
        ++seeds;
    }
    EXPECT_GE(seeds, 10u);
}

}  // namespace protocol_records_corpus_test
