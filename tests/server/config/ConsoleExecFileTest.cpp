/*
 * Builds a real temporary tree of files, links and a pipe, then checks which paths
 * read_runtime_exec_file returns as text and which it refuses. A table of paths runs against the
 * tree first; the error codes and unusual spellings of the directory itself follow. What counts is
 * where a path ends up: "sub/../x.cfg" and a link to a file inside are read, while a link or ".."
 * that leads out of the directory is refused.
 */
#include "server/config/console.hpp"

#include "tests/support/TempDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

namespace console_exec_file_test {

namespace console = qz_server::config::console;
namespace fs = std::filesystem;

TEST(ConsoleExecFile, ReadsOnlyContainedCfgFiles) {
    qz_test_support::TempDirectory root;
    const fs::path dir = root.path() / "cfg";
    root.write("cfg/x.cfg", "echo x\n");
    root.write("cfg/x.CFG", "echo upper\n");
    root.write("cfg/sub/y.cfg", "echo sub\n");
    root.write("cfg/x.txt", "echo txt\n");
    root.write("cfg/x.cfg.bak", "echo bak\n");
    root.write("cfg/.cfg", "echo dot\n");
    root.write("outside.cfg", "echo outside\n");
    root.write("cfg-old/z.cfg", "echo sibling\n");
    // The limit is inclusive: big.cfg holds exactly maxExecFileBytes and must come back whole,
    // while huge.cfg is one byte longer and must be refused.
    root.write("cfg/big.cfg", std::string(console::maxExecFileBytes, 'a'));
    root.write("cfg/huge.cfg", std::string(console::maxExecFileBytes + 1, 'a'));
    // The byte 0xff cannot occur in UTF-8 text; the read has to fail with invalid_argument instead
    // of handing the line on.
    root.write("cfg/bad.cfg", "echo \xff\n");
    fs::create_directories(dir / "y.cfg");
    fs::create_symlink(root.path() / "outside.cfg", dir / "link.cfg");
    fs::create_symlink(dir / "x.cfg", dir / "inner.cfg");
    fs::create_symlink(root.path() / "cfg-old", dir / "old");
    // Opening a pipe for reading normally blocks until a writer appears, and none ever does here,
    // so a reader that simply opened pipe.cfg would hang the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.cfg").c_str(), 0600), 0);

    // An empty text means the read must fail; an expected empty file would have to be written as
    // "" instead.
    struct Case {
        std::string path;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"x.cfg", "echo x\n"},
        {"x.CFG", "echo upper\n"},
        {"sub/y.cfg", "echo sub\n"},
        {"sub/../x.cfg", "echo x\n"},
        {"inner.cfg", "echo x\n"},  // a link that stays inside
        {(dir / "x.cfg").string(), {}},
        {"/etc/x.cfg", {}},
        {"x.txt", {}},
        {"x.cfg.bak", {}},
        {".cfg", {}},
        {"x", {}},
        {"y.cfg", {}},  // a directory
        {"../outside.cfg", {}},
        {"link.cfg", {}},
        {"../cfg-old/z.cfg", {}},  // a sibling whose name begins like the directory's
        {"old/z.cfg", {}},
        {"missing.cfg", {}},
        {"pipe.cfg", {}},
        {"big.cfg", std::string(console::maxExecFileBytes, 'a')},
        {"huge.cfg", {}},
        {"bad.cfg", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        const auto read = console::read_runtime_exec_file(dir, c.path);
        EXPECT_EQ(read.has_value(), c.text.has_value());
        // Both sides are tested before the dereference, so a mismatch is reported by the line
        // above and the loop goes on to the next path.
        if (read && c.text) {
            EXPECT_EQ(*read, *c.text);
        }
    }
    // The refusals the caller cannot tell apart still carry a reason.
    EXPECT_EQ(console::read_runtime_exec_file(dir, "../outside.cfg").error(),
              std::make_error_code(std::errc::permission_denied));
    EXPECT_EQ(console::read_runtime_exec_file(dir, "x.txt").error(),
              std::make_error_code(std::errc::permission_denied));
    // A file too large to run is told apart from one that cannot be opened.
    EXPECT_EQ(console::read_runtime_exec_file(dir, "huge.cfg").error(),
              std::make_error_code(std::errc::file_too_large));
    EXPECT_EQ(console::read_runtime_exec_file(dir, "bad.cfg").error(),
              std::make_error_code(std::errc::invalid_argument));
    // The exec directory itself may be given through a link or with "..".
    EXPECT_TRUE(console::read_runtime_exec_file(dir / "sub" / "..", "x.cfg"));
    EXPECT_FALSE(console::read_runtime_exec_file(root.path() / "none", "x.cfg"));
}

}  // namespace console_exec_file_test
