// A file name from outside that holds a NUL byte: the system would read it
// only up to that byte and open another file, so every reader answers it as
// a name that does not exist.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

#include "server/base/bounded_file.hpp"
#include "server/config/config.hpp"
#include "server/config/console.hpp"
#include "tests/support/ConsoleBench.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TempDirectory.hpp"

namespace nul_file_name_test {

namespace console = qz_server::config::console;
namespace config = qz_server::config;
namespace cb = qz_test_support::console_bench;
namespace ip = qz_test_support::in_process;
using namespace std::string_literals;

TEST(NulFileName, ReadersAnswerItAsAMissingFile) {
    qz_test_support::TempDirectory root;
    root.write("notcfg.txt", "echo txt\n");
    root.write("x.cfg", "sv_name FromFile\n");
    // The s suffix keeps the bytes after the NUL. Cut at the NUL, the first name is a real file
    // without the .cfg ending and the other two are the real x.cfg, so a reader that stopped early
    // would find something to open.
    const std::string names[] = {"notcfg.txt\0.cfg"s, "x.cfg\0"s, "x.cfg\0.cfg"s};
    for (const std::string& name : names) {
        SCOPED_TRACE(name.size());
        EXPECT_EQ(console::read_runtime_exec_file(root.path(), name).error(),
                  std::make_error_code(std::errc::no_such_file_or_directory));
        // Joins the tail, from the NUL on, to the path of a file that exists, so the error can
        // come from the NUL alone. The limit of 100 leaves room for the 17 bytes in x.cfg.
        const std::string absolute =
            (root.path() / "x.cfg").string() + name.substr(name.find('\0'));
        EXPECT_EQ(qz_server::bounded_file::read_regular_file(absolute, 100).error().error_number,
                  ENOENT);
        EXPECT_FALSE(config::read_config_exec_file(absolute).has_value());
    }
}

// exec, g_map and a map change at run time, and the configuration file's
// exec and map at start-up.
TEST(NulFileName, ExecAndMapsReplyAsForAMissingName) {
    qz_test_support::TempDirectory root;
    root.write("notcfg.txt", "sv_name Hijacked\n");
    root.write("x.cfg", "sv_name Hijacked\n");
    const std::filesystem::path map = qz_test_support::repository_file("maps/qzmap1.map");

    cb::ConsoleBench bench;
    bench.server.config.config_dir = root.path();
    // Taken first as the yardstick: the names with a NUL must get the same replies as plainly
    // missing files.
    const auto missing_exec = bench.replies("exec missing.cfg");
    const auto missing_map = bench.replies("g_map " + root.path().string() + "/missing.map");
    ASSERT_EQ(missing_map.size(), 1u);
    EXPECT_TRUE(missing_map[0].starts_with("Couldn't change map: ")) << missing_map[0];
    for (const std::string& name : {"notcfg.txt\0.cfg"s, "x.cfg\0.cfg"s}) {
        const auto replies = bench.replies("exec \"" + name + "\"");
        ASSERT_EQ(replies.size(), 1u);
        EXPECT_EQ(replies[0], "error: couldn't open '" + name + "'.");
    }
    EXPECT_EQ(missing_exec, std::vector<std::string>{"error: couldn't open 'missing.cfg'."});
    // Up to the NUL the path is a real map, which a cut name would load.
    EXPECT_EQ(bench.replies("g_map \"" + map.string() + "\0junk\""s), missing_map);
    // Both scripts would have set Hijacked, so the default name shows that neither ran.
    EXPECT_EQ(bench.value("sv_name"), "QZ Server");
    EXPECT_EQ(bench.value("g_map"), "qzmap1");

    config::ServerConfig start = config::ServerConfig::default_();
    start.apply_legacy_config_text_with_depth(
        "exec \"" + (root.path() / "x.cfg").string() + "\0junk\"\n"s, 0);
    EXPECT_EQ(start.server_name, "QZ Server");
    start.map_path = map.string() + "\0junk"s;
    // Keeps what create() prints out of the test output. The capture is closed before the
    // assertion, which may leave the test early.
    testing::internal::CaptureStderr();
    const auto created = qz_server::server::Server::create(start, cb::benchStart);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(created.has_value());
    // debug() writes the NUL as a backslash and a 0, so the rest of the name stays visible in the
    // error.
    EXPECT_EQ(qz_server::debug(created.error()), "GameMap(Map(Io(\"couldn't read the map file " +
                                                     map.string() +
                                                     "\\0junk: No such file or directory\")))");
}

}  // namespace nul_file_name_test
