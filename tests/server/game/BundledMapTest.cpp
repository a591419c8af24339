#include "server/game/game_map.hpp"

#include "tests/support/SourceTree.hpp"

#include <gtest/gtest.h>

namespace bundled_map_test {

namespace gm = qz_server::game_map;

TEST(BundledMap, ParsesConvertsAndHostsEveryMode) {
    const auto path = qz_test_support::repository_file("maps/qzmap1.map");
    auto parsed = qz_map::Map::load(path.string());
    ASSERT_TRUE(parsed) << qz_map::display(parsed.error());
    // Every poly of the bundled map is a real surface.
    const std::size_t polys = parsed->surfaces.size();
    auto converted = gm::GameMap::from_map(std::move(*parsed));
    ASSERT_TRUE(converted) << gm::display(converted.error());
    const gm::GameMap& map = *converted;
    EXPECT_EQ(map.surfaces.size(), polys);

    for (const auto mode : qz_server::game_mode::allModes) {
        SCOPED_TRACE(static_cast<int>(mode));
        const auto checked = gm::validate_mode_world(mode, map);
        EXPECT_TRUE(checked) << display(checked.error());
    }
    EXPECT_TRUE(gm::SacrificeLayout::try_from(map));

    // More spawns than the eight players, of every team, within the
    // machine's 64 spawn sites.
    std::size_t teams[3] = {0, 0, 0};
    for (const gm::MapSpawn& spawn : map.spawns) ++teams[spawn.team];
    EXPECT_GT(map.spawns.size(), 8u);
    EXPECT_LE(map.spawns.size(), 64u);
    EXPECT_GT(teams[0], 0u);
    EXPECT_GT(teams[1], 0u);
    EXPECT_GT(teams[2], 0u);

    bool kinds[6] = {};
    for (const gm::MapItem& item : map.items) {
        ASSERT_TRUE(item.kind.has_value());
        kinds[static_cast<int>(*item.kind)] = true;
    }
    for (const bool present : kinds) EXPECT_TRUE(present);
    // Items and runtime triggers stay far below capture the flag's 116 entities.
    EXPECT_LT(map.items.size() + map.triggers.size(), 32u);

    std::vector<std::size_t> teleports;
    std::size_t pads = 0;
    for (std::size_t i = 0; i < map.triggers.size(); ++i) {
        if (map.triggers[i].kind == 0) teleports.push_back(i);
        if (map.triggers[i].kind == 2) ++pads;
    }
    ASSERT_EQ(teleports.size(), 2u);
    EXPECT_EQ(pads, 1u);
    // The default player radius links the pair both ways.
    const double radius = 200.0;
    EXPECT_EQ(gm::touching(map.triggers, teleports[0], radius),
              (std::vector<std::uint16_t>{static_cast<std::uint16_t>(teleports[1])}));
    EXPECT_EQ(gm::touching(map.triggers, teleports[1], radius),
              (std::vector<std::uint16_t>{static_cast<std::uint16_t>(teleports[0])}));
}

TEST(BundledMap, TheDefaultNameFindsItInTheMapFolder) {
    // The fallback of a bare name is the bundled map folder.
    EXPECT_EQ(gm::default_map_path("qzmap1-nowhere"),
              gm::fallback_map_directory() + "/qzmap1-nowhere.map");
    EXPECT_TRUE(gm::fallback_map_directory().ends_with("maps"));
}

}  // namespace bundled_map_test
