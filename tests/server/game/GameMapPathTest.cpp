/*
 * Checks how a map name typed by a user becomes a file path, and how a path becomes the name shown
 * to others. The lookup tests build a small tree in a temporary directory and make it the working
 * directory, so relative names resolve against known files. They cover the path chosen, the full
 * list of paths tried, and a map change that looks beside the current map first. The last test
 * works on strings alone and needs no files.
 */
#include "server/game/game_map.hpp"
#include "server/game/install_layout.hpp"

#include "tests/support/SourceTree.hpp"
#include "tests/support/TempDirectory.hpp"

#include <gtest/gtest.h>

namespace game_map_path_test {

namespace gm = qz_server::game_map;
namespace fs = std::filesystem;

TEST(GameMapPaths, DefaultMapPathSteps) {
    qz_test_support::TempDirectory dir;
    dir.write("arena.map", "x");
    dir.write("plain", "x");
    dir.write("map/dm", "x");
    dir.write("map/dm2.map", "x");
    dir.write("map/dm3.map", "x");
    // Present with and without the suffix, to show that the name as given is tried before ".map"
    // is added.
    dir.write("map/both", "x");
    dir.write("map/both.map", "x");
    dir.write("sub/inner.map", "x");
    // Declared after dir and so destroyed before it, which ends the use of the directory before
    // the directory itself goes away.
    const qz_test_support::WorkingDirectory inside(dir.path());
    const std::string maps = gm::fallback_map_directory();
    const std::string root = qz_server::install_layout::build_source_root();
    // The fallback depends on the shape of the name. A bare name ends in the bundled map folder
    // and a name with a folder ends under the source root. A name that already has an extension
    // keeps it, so "sub/nosuch.txt" gains no ".map".
    const std::pair<std::string, std::string> cases[] = {
        {"arena.map", "arena.map"},  // 1: exists as given
        {"plain", "plain"},
        {(dir.path() / "plain").string(), (dir.path() / "plain").string()},      // 1: absolute
        {(dir.path() / "arena").string(), (dir.path() / "arena.map").string()},  // 2: absolute
        {"/nowhere/x", "/nowhere/x.map"},  // absolute, found nowhere: the last path tried
        {"/nowhere/x.map", "/nowhere/x.map"},
        {"arena", "arena.map"},  // 2: ".map" added
        {"sub/inner", "sub/inner.map"},
        {"dm", "map/dm"},        // 3: "map/" joined
        {"dm2", "map/dm2.map"},  // 3: and ".map" added
        {"dm3.map", "map/dm3.map"},
        {"both", "map/both"},
        {"nosuch", maps + "/nosuch.map"},  // 4: the bundled map folder
        {"nosuch.map", maps + "/nosuch.map"},
        {"sub/nosuch", root + "/sub/nosuch.map"},  // 4: the source root
        {"sub/nosuch.txt", root + "/sub/nosuch.txt"},
    };
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(gm::default_map_path(name), path);
    }
}

// Every path a name is looked up as, in the order tried: what a map that is
// not found names.
TEST(GameMapPaths, LookupPathsInTheOrderTried) {
    const std::string maps = gm::fallback_map_directory();
    const std::string root = gm::fallback_root();
    // A bare name without an extension has the longest list, five paths. An extension removes the
    // ".map" variants, and a folder in the name removes the "map/" step.
    const std::pair<const char*, std::vector<std::string>> cases[] = {
        {"arena", {"arena", "arena.map", "map/arena", "map/arena.map", maps + "/arena.map"}},
        {"arena.map", {"arena.map", "map/arena.map", maps + "/arena.map"}},
        {"sub/arena", {"sub/arena", "sub/arena.map", root + "/sub/arena.map"}},
        {"sub/arena.txt", {"sub/arena.txt", root + "/sub/arena.txt"}},
        // An absolute name is looked up as itself and with ".map", and
        // nowhere else: under any folder it is the same path.
        {"/srv/arena", {"/srv/arena", "/srv/arena.map"}},
        {"/srv/arena.map", {"/srv/arena.map"}},
    };
    qz_test_support::TempDirectory dir;
    // The directory is still empty, so each lookup runs to its end and the last path tried is the
    // one returned. The absolute cases also need the machine to have no such file under /srv.
    const qz_test_support::WorkingDirectory inside(dir.path());
    for (const auto& [name, tried] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(gm::map_lookup_paths(name), tried);
        EXPECT_TRUE(gm::map_lookup_found_nothing(name));
        EXPECT_EQ(gm::default_map_path(name), tried.back());
    }
    // One file satisfies both "arena" and "arena.map", while "sub/arena" still finds nothing
    // because a name with a folder is not looked for under "map/".
    dir.write("map/arena.map", "x");
    EXPECT_FALSE(gm::map_lookup_found_nothing("arena"));
    EXPECT_FALSE(gm::map_lookup_found_nothing("arena.map"));
    EXPECT_TRUE(gm::map_lookup_found_nothing("sub/arena"));
}

TEST(GameMapPaths, MapPathForChangePrefersTheCurrentDirectory) {
    qz_test_support::TempDirectory dir;
    dir.write("pack/current.map", "x");
    dir.write("pack/next.map", "x");
    dir.write("pack/raw", "x");
    // A second next.map in the working directory, so that the first case proves the copy in "pack"
    // wins.
    dir.write("next.map", "x");
    dir.write("other.map", "x");
    const qz_test_support::WorkingDirectory inside(dir.path());
    // The name "pack/next" resolves from the working directory and is not doubled into
    // "pack/pack/next".
    const std::pair<const char*, std::string> cases[] = {
        {"next", "pack/next.map"},
        {"next.map", "pack/next.map"},
        {"raw", "pack/raw"},
        {"other", "other.map"},  // not beside the current map: the usual search
        {"pack/next", "pack/next.map"},
        {"nosuch", gm::fallback_map_directory() + "/nosuch.map"},
    };
    for (const auto& [name, path] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(gm::map_path_for_change("pack/current.map", name), path);
    }
    // A current map without a folder gives a plain name with no "./" in front, and an absolute one
    // gives an absolute result.
    EXPECT_EQ(gm::map_path_for_change("current.map", "next"), "next.map");
    EXPECT_EQ(gm::map_path_for_change((dir.path() / "pack" / "current.map").string(), "next"),
              (dir.path() / "pack" / "next.map").string());
}

TEST(GameMapPaths, AdvertisedMapName) {
    // Leading and trailing spaces go and backslashes become slashes. A leading "map/", "./", "../"
    // or "/" reduces the name to its last part, while "maps/arena.map" stays whole. A name of 128
    // characters is kept, but "x/" with 127 more makes 129 and loses its folder. Names with no
    // usable last part, such as "maps/" or two spaces, come back unchanged.
    const std::pair<std::string, std::string> cases[] = {
        {"map/arena", "arena"},
        {"maps/arena.map", "maps/arena.map"},
        {"/srv/maps/arena.map", "arena.map"},
        {"../y/x", "x"},
        {" maps\\arena", "maps/arena"},
        {"my map", "my map"},
        {"qzmap1", "qzmap1"},
        {"./arena", "arena"},
        {"a/./b", "a/./b"},
        {"dir/", "dir/"},
        {std::string(128, 'a'), std::string(128, 'a')},
        {"x/" + std::string(127, 'a'), std::string(127, 'a')},
        {"maps/", "maps/"},
        {"  ", "  "},
        {"a/ ", "a/"},
        {"x/ ../", "x/ ../"},
        {"caf\xc3\xa9", "caf\xc3\xa9"},
    };
    for (const auto& [name, advertised] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(gm::advertised_map_name(name), advertised);
    }
}

}  // namespace game_map_path_test
