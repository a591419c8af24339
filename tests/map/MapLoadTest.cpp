/*
 * Writes maps to a temporary directory, hands their paths to Map::load and checks either the
 * parsed map or the refusal. Failures fall into three groups: too large, not readable as a regular
 * file, and readable but refused by the parser. Messages are mostly compared in full through
 * qz_map::display, so a change of wording fails these tests too.
 */
#include "map/map.hpp"

#include "tests/support/TempDirectory.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <string>

namespace map_load_test {

using qz_map::Map;

// A valid map padded with comment bytes to exactly the given size.
std::string map_of_size(std::size_t size) {
    // The '#' starts a comment that runs to the end of the text, so the padding adds bytes but no
    // map content. A size below the literal's own length would cut the map itself.
    std::string text = "<map><world><spawn><x>3</x></spawn></world></map>\n#";
    text.resize(size, 'c');
    return text;
}

TEST(MapLoad, SizeLimitIsExact) {
    qz_test_support::TempDirectory dir;
    const auto exact = dir.write("exact.map", map_of_size(qz_map::maxMapBytes));
    const auto loaded = Map::load(exact.string());
    ASSERT_TRUE(loaded) << qz_map::display(loaded.error());
    EXPECT_EQ(loaded->spawns.at(0).x, 3.0f);

    const auto over = dir.write("over.map", map_of_size(qz_map::maxMapBytes + 1));
    const auto refused = Map::load(over.string());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, qz_map::Error::Kind::TooLarge);
    EXPECT_EQ(qz_map::display(refused.error()), "map exceeds 33554432 bytes");
}

TEST(MapLoad, UnreadablePathsAreIoWithoutThePath) {
    qz_test_support::TempDirectory dir;
    const std::string missing = (dir.path() / "missing.map").string();
    const auto absent = Map::load(missing);
    ASSERT_FALSE(absent);
    EXPECT_EQ(absent.error().kind, qz_map::Error::Kind::Io);
    EXPECT_EQ(qz_map::display(absent.error()), "cannot read map: No such file or directory");

    const auto directory = Map::load(dir.path().string());
    ASSERT_FALSE(directory);
    EXPECT_EQ(qz_map::display(directory.error()), "cannot read map: not a regular file");

    // A named pipe without a writer is refused at once instead of blocking.
    const std::string fifo = (dir.path() / "pipe.map").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const auto pipe = Map::load(fifo);
    ASSERT_FALSE(pipe);
    EXPECT_EQ(qz_map::display(pipe.error()), "cannot read map: not a regular file");

    // This device yields bytes without end, so reading up to end of file would not return. Only
    // the error kind is checked here, not the message.
    const auto device = Map::load("/dev/zero");
    ASSERT_FALSE(device);
    EXPECT_EQ(device.error().kind, qz_map::Error::Kind::Io);
}

TEST(MapLoad, InvalidContentKeepsTheParserMessage) {
    qz_test_support::TempDirectory dir;
    const auto bad = dir.write("bad.map", "<map><world>\xff</world></map>");
    EXPECT_EQ(qz_map::display(Map::load(bad.string()).error()), "invalid map: map is not UTF-8");
    // An empty file opens and reads without error, so the refusal has the parser's prefix and not
    // the one for unreadable paths.
    const auto empty = dir.write("empty.map", "");
    EXPECT_EQ(qz_map::display(Map::load(empty.string()).error()), "invalid map: map missing <map>");
}

}  // namespace map_load_test
