// The protocol_records fuzz corpus replayed in the ordinary builds, so that a
// seed which breaks a property or trips a sanitizer fails here too.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "tests/fuzz/protocol_records.hpp"

namespace protocol_records_corpus_test {

namespace fs = std::filesystem;

// The corpus in the source tree, found from the test's working directory
// (ctest runs it in the build tree) or from this file's compiled path.
fs::path corpus_directory() {
    const fs::path relative = "tests/fuzz/corpus/protocol_records";
    std::vector<fs::path> roots = {fs::path(__FILE__).parent_path() / ".." / ".."};
    for (fs::path dir = fs::current_path(); !dir.empty(); dir = dir.parent_path()) {
        roots.push_back(dir);
        if (dir == dir.parent_path()) break;
    }
    for (const auto& root : roots) {
        std::error_code error;
        if (fs::is_directory(root / relative, error)) return root / relative;
    }
    return {};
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
