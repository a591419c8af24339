#include "tests/support/SourceTree.hpp"

// The build gives this one file the source directory, so that no other test
// file's compilation depends on where the tree was checked out.
#ifndef QZ_TEST_SOURCE_DIR
#error "QZ_TEST_SOURCE_DIR must name the source tree"
#endif

namespace qz_test_support {

const std::filesystem::path& source_root() {
    static const std::filesystem::path root(QZ_TEST_SOURCE_DIR);
    return root;
}

}  // namespace qz_test_support
