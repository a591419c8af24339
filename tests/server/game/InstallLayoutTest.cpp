#include "server/game/install_layout.hpp"

#include "server/game/game_map.hpp"
#include "tests/support/SourceTree.hpp"
#include "tests/support/TempDirectory.hpp"

#include <gtest/gtest.h>

namespace install_layout_test {

namespace fs = std::filesystem;
namespace il = qz_server::install_layout;

// An installed server's files are found from its executable, wherever the
// prefix is; anything else is no install.
TEST(InstallLayout, TheDataRootIsBesideTheExecutablesFolder) {
    qz_test_support::TempDirectory dir;
    dir.write("moved/prefix/bin/qzsv", "x");
    dir.write("moved/prefix/share/qz-server/maps/qzmap1.map", "x");
    dir.write("bare/bin/qzsv", "x");
    dir.write("bare/share/qz-server/README.md", "x");
    const fs::path prefix = dir.path() / "moved" / "prefix";
    EXPECT_EQ(il::installed_data_root(prefix / "bin" / "qzsv"), prefix / "share" / "qz-server");
    EXPECT_EQ(il::installed_readme(prefix / "share" / "qz-server"),
              prefix / "share" / "doc" / "qz-server" / "README.md");
    // No maps folder, or no folder above the executable's: not installed.
    EXPECT_EQ(il::installed_data_root(dir.path() / "bare" / "bin" / "qzsv"), std::nullopt);
    EXPECT_EQ(il::installed_data_root("/qzsv"), std::nullopt);
    EXPECT_EQ(il::installed_data_root("qzsv"), std::nullopt);
}

// A test binary runs from the build tree: no install, and the bundled maps
// are the source tree's.
TEST(InstallLayout, TheBuildTreeFallsBackToTheSourceTree) {
    const auto executable = il::running_executable();
    ASSERT_TRUE(executable);
    EXPECT_TRUE(fs::exists(*executable));
    EXPECT_EQ(il::installed_data_root(), std::nullopt);
    EXPECT_EQ(fs::path(qz_server::game_map::fallback_root()), qz_test_support::source_root());
    EXPECT_TRUE(fs::exists(fs::path(qz_server::game_map::fallback_map_directory()) / "qzmap1.map"));
}

}  // namespace install_layout_test
