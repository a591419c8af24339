/*
 * Checks the step from map text to the world the server plays in, then the questions the game asks
 * of that world. Small XML fragments are parsed and converted, and the tests compare either the
 * error message or the converted values. The mode checks build worlds directly, so they can hold
 * teams and coordinates chosen freely. The touch tests use one flat square, moved along x where
 * several triggers are needed, so distances can be worked out by hand.
 */
#include "server/game/game_map.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>

namespace game_map_test {

namespace gm = qz_server::game_map;
using qz_server::game_mode::GameModeKind;

// std::to_string writes six decimals, so 0.1 becomes "0.100000" and anything finer than a
// millionth is lost.
std::string point(double x, double y, double z) {
    return "<point><x>" + std::to_string(x) + "</x><y>" + std::to_string(y) + "</y><z>" +
           std::to_string(z) + "</z></point>";
}

// A valid triangle in the plane y = 0. The order of its corners makes the normal point up:
// (0,0,10) cross (10,0,10) is (0,100,0). Reversing them would turn it down.
std::string pad() {
    return point(0, 0, 0) + point(0, 0, 10) + point(10, 0, 10);
}

// The spawn added here takes index 0, so a spawn in the body starts at index 1.
std::string with_spawn(const std::string& body) {
    return "<map><world><spawn></spawn>" + body + "</world></map>";
}

// Parsing and conversion can both fail; a parse error is wrapped so that callers handle one error
// type. The parsed map is moved into the conversion and must not be used afterwards.
std::expected<gm::GameMap, gm::GameMapError> convert(const std::string& text) {
    auto map = qz_map::Map::parse(text);
    if (!map) return std::unexpected(gm::GameMapError::of_map(map.error()));
    return gm::GameMap::from_map(std::move(*map));
}

// Returns the word "converted" on success, so a test can compare success and failure as plain
// strings.
std::string message_of(const std::string& text) {
    const auto converted = convert(text);
    return converted ? "converted" : gm::display(converted.error());
}

std::string repeated(const std::string& element, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) out += element;
    return out;
}

TEST(GameMapAngles, DegreesToUnits) {
    // The results fit a scale of 65535 units to 360 degrees, cut towards zero and reduced to the
    // low 16 bits. So 90 gives 16383.75 and then 16383, and 360 gives 65535, which reads as -1 in
    // a signed 16-bit value. Two turns give 131070, whose low bits read as -2.
    const std::pair<float, std::int16_t> cases[] = {
        {0.0f, 0},    {90.0f, 16383}, {180.0f, 32767}, {-90.0f, -16383}, {360.0f, -1},
        {720.0f, -2}, {45.0f, 8191},  {-360.0f, 1},    {0.004f, 0},      {-0.004f, 0}};
    for (const auto& [degrees, units] : cases) {
        SCOPED_TRACE(degrees);
        EXPECT_EQ(gm::angle_units(degrees), units);
    }
    // Scaled, 3e7 degrees is about 5.5e9, beyond a 32-bit integer, so there is no result instead
    // of a wrapped one.
    EXPECT_EQ(gm::angle_units(3e7f), std::nullopt);
    EXPECT_EQ(gm::angle_units(INFINITY), std::nullopt);
    // Exactly 2^31 is in range and saturates to 2^31 - 1, whose low 16 bits
    // are 0xFFFF; the next float above it is out of range.
    EXPECT_EQ(gm::angle_units_of_scaled(2147483648.0f), -1);
    // Floats of this size are 256 apart, so the next one is 2^31 + 256.
    EXPECT_EQ(gm::angle_units_of_scaled(std::nextafter(2147483648.0f, INFINITY)), std::nullopt);
    // The low 16 bits of -2^31 are zero. The last two cases drop the fraction first: 65535.9
    // becomes 65535, read as -1, and -65536.5 becomes -65536, whose low bits are zero.
    EXPECT_EQ(gm::angle_units_of_scaled(-2147483648.0f), 0);
    EXPECT_EQ(gm::angle_units_of_scaled(65535.9f), -1);
    EXPECT_EQ(gm::angle_units_of_scaled(-65536.5f), 0);
}

TEST(GameMapConversion, RefusalsNameTheElement) {
    const std::string twoPoints = point(0, 0, 0) + point(1, 0, 0);
    // The fourth point lies off the line, yet the shape is still refused, so the first three
    // points decide whether a surface is degenerate.
    const std::string collinear = point(0, 0, 0) + point(1, 0, 0) + point(2, 0, 0) + point(0, 0, 5);
    const std::string zone = "<challengezone><name>a</name>" + pad() + "</challengezone>";
    // Indexes count from zero within each kind of element; the case with two triggers puts a good
    // one first so that the message must say 1. Quotes and backslashes in a name are escaped in
    // the message. Zone names are trimmed before they are checked, so two spaces become an empty
    // name and " a " duplicates "a".
    const std::pair<std::string, const char*> cases[] = {
        {"<map><world><spawn><yaw>3e7</yaw></spawn></world></map>",
         "invalid game map: spawn 0 yaw is out of range"},
        {with_spawn("<item><name>item_health</name></item>"),
         "invalid game map: item 0 missing <rt>"},
        {with_spawn("<trigger><name>trigger_teleport</name>" + twoPoints + "</trigger>"),
         "invalid game map: trigger 0 has a degenerate surface"},
        {with_spawn("<trigger><name>trigger_hurt</name>" + pad() + "</trigger>"),
         "invalid game map: trigger 0 has unknown name \"trigger_hurt\""},
        {with_spawn("<trigger><name>trigger_push</name>" + pad() +
                    "</trigger>"
                    "<trigger><name>a\"b\\</name>" +
                    pad() + "</trigger>"),
         "invalid game map: trigger 1 has unknown name \"a\\\"b\\\\\""},
        {with_spawn("<trigger><name>trigger_kill</name><yaw>3e7</yaw>" + pad() + "</trigger>"),
         "invalid game map: trigger 0 yaw is out of range"},
        {with_spawn("<trigger><name>trigger_kill</name><pitch>-3e7</pitch>" + pad() + "</trigger>"),
         "invalid game map: trigger 0 pitch is out of range"},
        {with_spawn("<challengezone><name>zone_1</name>" + pad() + "</challengezone>"),
         "invalid game map: challenge zone 0 has invalid name \"zone_1\""},
        {with_spawn("<challengezone><name>" + std::string(33, 'z') + "</name>" + pad() +
                    "</challengezone>"),
         "invalid game map: challenge zone 0 has invalid name "
         "\"zzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzzz\""},
        {with_spawn("<challengezone><name>  </name>" + pad() + "</challengezone>"),
         "invalid game map: challenge zone 0 has invalid name \"\""},
        {with_spawn(zone + "<challengezone><name> a </name>" + pad() + "</challengezone>"),
         "invalid game map: duplicate challenge zone name \"a\""},
        {with_spawn("<challengezone><name>b</name>" + collinear + "</challengezone>"),
         "invalid game map: challenge zone 0 has a degenerate surface"},
        {with_spawn(repeated("<flagbase><x>0</x><y>0</y><z>0</z><team>cyan</team></flagbase>", 65)),
         "invalid game map: too many flag bases (65)"},
        {with_spawn(repeated("<soulspawn><x>0</x><y>0</y><z>0</z></soulspawn>", 65)),
         "invalid game map: too many soul spawns (65)"},
        {with_spawn(repeated(zone, 257)), "invalid game map: too many challenge zones (257)"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(message);
        EXPECT_EQ(message_of(text), message);
    }
    // Exactly 64 of each is accepted, one fewer than the counts refused above.
    EXPECT_EQ(message_of(with_spawn(
                  repeated("<flagbase><x>0</x><y>0</y><z>0</z><team>gold</team></flagbase>", 64) +
                  repeated("<soulspawn><x>0</x><y>0</y><z>0</z></soulspawn>", 64))),
              "converted");
    // The longest zone name allowed is 32 characters, and capitals, digits and hyphens pass where
    // the underscore was refused. The two zones share one polygon, so only their names have to
    // differ.
    EXPECT_EQ(message_of(with_spawn("<challengezone><name>" + std::string(32, 'Z') + "</name>" +
                                    pad() + "</challengezone><challengezone><name>A-9</name>" +
                                    pad() + "</challengezone>")),
              "converted");
}

TEST(GameMapConversion, ValuesOfEveryList) {
    // Each value sits at an edge of its conversion: fractions, negatives, numbers too large for
    // their type, and 0.1, which a float and a double store differently.
    const std::string text = with_spawn(
        "<spawn><x>0.1</x><yaw>90</yaw><team>gold</team></spawn>"
        "<poly>" +
        point(0, 0, 0) + point(1, 0, 0) +
        "</poly>"
        "<poly>" +
        point(0.1, 0, 0) + point(0, 0, 10) + point(10, 0, 10) +
        "</poly>"
        "<item><name>item_megahealth</name><rt>1e10</rt><val>-5</val></item>"
        "<item><name>item_quad</name><rt>-1e10</rt><val>1e20</val></item>"
        "<item><name>item_armor</name><rt>-2.5</rt><val>3.9</val><x>0.1</x></item>"
        "<item><name>item_ammo_cells</name><rt>2147483520</rt><val>18446744073709551615</val></"
        "item>"
        "<flagbase><x>1</x><y>2</y><z>3</z><team>gold</team></flagbase>"
        "<soulspawn><x>4</x><y>5</y><z>6</z></soulspawn>"
        "<trigger><name>trigger_push</name><pitch>-90</pitch><vy>0.1</vy>" +
        pad() +
        "</trigger>"
        "<challengezone><name> zone-a </name>" +
        point(0.1, 0, 0) + point(0, 0, 10) + point(10, 0, 10) + "</challengezone>");
    const auto converted = convert(text);
    ASSERT_TRUE(converted) << gm::display(converted.error());
    const gm::GameMap& map = *converted;
    // The two-point poly is dropped without a message.
    ASSERT_EQ(map.surfaces.size(), 1u);
    // The coordinate passes through a float, so it is about 0.1000000015 and a comparison with
    // plain 0.1 would fail.
    EXPECT_EQ(map.surfaces[0].points[0][0], static_cast<double>(0.1f));
    EXPECT_EQ(map.surfaces[0].normal, (gm::Vec3{0.0, 1.0, 0.0}));
    ASSERT_EQ(map.spawns.size(), 2u);
    EXPECT_EQ(map.spawns[1].position[0], static_cast<double>(0.1f));
    EXPECT_EQ(map.spawns[1].yaw, 16383);
    EXPECT_EQ(map.spawns[1].team, 2);
    ASSERT_EQ(map.items.size(), 4u);
    // An item with an unknown name is kept without a kind, unlike a trigger, whose unknown name
    // refuses the whole map.
    EXPECT_EQ(map.items[0].kind, std::nullopt);
    // Numbers outside the range of the target type stop at its nearest end: 1e10 becomes
    // INT32_MAX, and -5 becomes 0 in the unsigned val. Neither is an error.
    EXPECT_EQ(map.items[0].rt, INT32_MAX);
    EXPECT_EQ(map.items[0].val, 0u);
    EXPECT_EQ(map.items[1].kind, gm::ItemKind::Quad);
    EXPECT_EQ(map.items[1].rt, INT32_MIN);
    EXPECT_EQ(map.items[1].val, UINT64_MAX);
    EXPECT_EQ(map.items[2].kind, gm::ItemKind::Armor);
    // Fractions are cut towards zero, so -2.5 gives -2 and 3.9 gives 3.
    EXPECT_EQ(map.items[2].rt, -2);
    EXPECT_EQ(map.items[2].val, 3u);
    EXPECT_EQ(map.items[2].position[0], static_cast<double>(0.1f));
    // This is 2^31 - 128, the largest float below 2^31, so it passes through exactly and does not
    // saturate.
    EXPECT_EQ(map.items[3].rt, 2147483520);
    EXPECT_EQ(map.items[3].val, UINT64_MAX);  // the float 2^64 is at or above 2^64
    ASSERT_EQ(map.flag_bases.size(), 1u);
    EXPECT_EQ(map.flag_bases[0].team, 2);
    EXPECT_EQ(map.flag_bases[0].position, (gm::Vec3{1, 2, 3}));
    EXPECT_EQ(map.soul_spawns.at(0), (gm::Vec3{4, 5, 6}));
    ASSERT_EQ(map.triggers.size(), 1u);
    EXPECT_EQ(map.triggers[0].kind, 2);
    EXPECT_EQ(map.triggers[0].pitch, -16383);
    EXPECT_EQ(map.triggers[0].velocity[1], static_cast<double>(0.1f));
    EXPECT_EQ(map.triggers[0].polygon.size(), 3u);
    ASSERT_EQ(map.challenge_zones.size(), 1u);
    EXPECT_EQ(map.challenge_zones[0].name, "zone-a");
    // Zone corners stay doubles as parsed, unlike the surface corner above, so here the comparison
    // is with the double 0.1.
    EXPECT_EQ(map.challenge_zones[0].polygon[0][0], 0.1);  // kept as read
    EXPECT_EQ(map.challenge_zones[0].normal, (gm::Vec3{0.0, 1.0, 0.0}));
}

// Builds a world without the parser, which lets a test use a team such as 7 or a coordinate no
// float can hold. Bases stand at x = 100, 200 and so on in the order given, and the expected
// obelisk positions below depend on that.
gm::GameMap world(std::vector<std::uint16_t> spawnTeams, std::vector<std::uint16_t> baseTeams,
                  std::vector<gm::Vec3> souls) {
    gm::GameMap map;
    for (const std::uint16_t team : spawnTeams) map.spawns.push_back({{0, 0, 0}, 0, team});
    double x = 100;
    for (const std::uint16_t team : baseTeams) {
        map.flag_bases.push_back({{x, 0, 0}, team});
        x += 100;
    }
    map.soul_spawns = std::move(souls);
    return map;
}

std::string outcome(GameModeKind mode, const gm::GameMap& map) {
    const auto checked = gm::validate_mode_world(mode, map);
    return checked ? "ok" : display(checked.error());
}

TEST(GameMapModes, CaptureTheFlagAndSacrificeChecks) {
    // The bases are counted before the spawns are looked at, and Cyan's spawns before Gold's, so a
    // world without spawns is reported for Cyan. A spawn of team 0 serves both sides, which is why
    // {0, 0} passes and {2, 2} leaves Cyan with none.
    const std::pair<gm::GameMap, const char*> ctf[] = {
        {world({0}, {}, {}),
         "CTF maps require exactly one cyan and one gold flag base (found cyan=0, gold=0, "
         "invalid=0)"},
        {world({0}, {1, 1, 2}, {}),
         "CTF maps require exactly one cyan and one gold flag base (found cyan=2, gold=1, "
         "invalid=0)"},
        {world({0}, {1, 2, 7}, {}),
         "CTF maps require exactly one cyan and one gold flag base (found cyan=1, gold=1, "
         "invalid=1)"},
        {world({2, 2}, {1, 2}, {}), "CTF map has no spawn eligible for the Cyan team"},
        {world({1}, {2, 1}, {}), "CTF map has no spawn eligible for the Gold team"},
        {world({}, {2, 1}, {}), "CTF map has no spawn eligible for the Cyan team"},
        {world({0, 0}, {2, 1}, {}), "ok"},
        {world({1, 2}, {2, 1}, {}), "ok"},
    };
    for (const auto& [map, message] : ctf) {
        SCOPED_TRACE(message);
        EXPECT_EQ(outcome(GameModeKind::Ctf, map), message);
    }
    const std::string layout = "game map error: invalid game map: invalid Sacrifice layout: ";
    // A world with no soul spawn gets the short message without the layout prefix; the other
    // failures carry it. The soul at (100,0,0) stands on the first base. The refused coordinates
    // are negative zero, 1e-40, which is below the smallest normal float, and 1e39, which is above
    // the largest.
    const std::pair<gm::GameMap, std::string> sacrifice[] = {
        {world({0}, {1, 2}, {}),
         "Sacrifice requires one Soul spawn and one Cyan/Gold obelisk pair"},
        {world({0}, {1, 2}, {{0, 0, 0}, {1, 1, 1}}),
         layout + "Sacrifice requires exactly one <soulspawn>; found 2"},
        {world({0}, {1}, {{0, 0, 0}}),
         layout +
             "Sacrifice requires exactly one Cyan and one Gold flag base; found 1 Cyan and 0 Gold"},
        {world({0}, {1, 2}, {{100, 0, 0}}),
         layout + "Sacrifice Soul and obelisk positions must be pairwise distinct"},
        {world({0}, {1, 2}, {{0, -0.0, 0}}),
         layout +
             "Sacrifice Soul position contains an unstable or non-canonical binary32 coordinate"},
        {world({0}, {1, 2}, {{1e-40, 0, 0}}),
         layout +
             "Sacrifice Soul position contains an unstable or non-canonical binary32 coordinate"},
        {world({0}, {1, 2}, {{0, 1e39, 0}}),
         layout +
             "Sacrifice Soul position contains an unstable or non-canonical binary32 coordinate"},
        {world({0}, {1, 2}, {{0, 0, 0}}), "ok"},
    };
    for (const auto& [map, message] : sacrifice) {
        SCOPED_TRACE(message);
        EXPECT_EQ(outcome(GameModeKind::Sacrifice, map), message);
    }
    // The obelisks are checked after the soul, cyan before gold.
    gm::GameMap unstableGold = world({0}, {1, 2}, {{0, 0, 0}});
    // Index 1 is the gold base. The soul and the cyan base remain valid, so the check has to reach
    // the last position to fail.
    unstableGold.flag_bases[1].position[2] = -0.0;
    EXPECT_EQ(display(gm::SacrificeLayout::try_from(unstableGold).error()),
              "Sacrifice Gold obelisk position contains an unstable or non-canonical binary32 "
              "coordinate");
    // Distinct as doubles, equal as floats.
    gm::GameMap close = world({0}, {1, 2}, {{100.000000001, 0, 0}});
    // Floats near 100 are about 0.0000076 apart, so 100.000000001 rounds to 100 and falls on the
    // cyan base.
    EXPECT_EQ(gm::SacrificeLayout::try_from(close).error().kind,
              gm::SacrificeLayoutError::Kind::NotDistinct);
    // Gold is listed first here and so stands at x = 100. The obelisks must be told apart by team,
    // not by their place in the list.
    const auto layoutOk = gm::SacrificeLayout::try_from(world({0}, {2, 1}, {{1, 2, 3}}));
    ASSERT_TRUE(layoutOk);
    EXPECT_EQ(layoutOk->cyan_obelisk, (gm::Vec3{200, 0, 0}));
    EXPECT_EQ(layoutOk->gold_obelisk, (gm::Vec3{100, 0, 0}));
    // These modes ask nothing of the map in this check, so even an empty world passes.
    for (const GameModeKind mode :
         {GameModeKind::Ffa, GameModeKind::Duel, GameModeKind::Tdm, GameModeKind::MidairRocket,
          GameModeKind::ClanArena, GameModeKind::Dmm4}) {
        EXPECT_EQ(outcome(mode, gm::GameMap{}), "ok");
    }
}

// Ten by ten in the plane y = 0, with x and z from 0 to 10. A centre over it is as far away as its
// height; one beside it is measured to the nearest edge or corner.
const std::vector<gm::Vec3> square = {{0, 0, 0}, {0, 0, 10}, {10, 0, 10}, {10, 0, 0}};
const gm::Vec3 up{0, 1, 0};

TEST(GameMapTouches, SphereAgainstPolygon) {
    struct Case {
        const char* label;
        std::vector<gm::Vec3> polygon;
        gm::Vec3 centre;
        double radius;
        bool touches;
    };
    // The first corner appears twice, giving an edge of length zero. Finding the nearest point on
    // an edge normally divides by its squared length, so this edge needs its own handling. The
    // centre (-3,0,-4) is exactly 5 from that corner.
    const std::vector<gm::Vec3> repeated = {
        {0, 0, 0}, {0, 0, 0}, {0, 0, 10}, {10, 0, 10}, {10, 0, 0}};
    // A distance equal to the radius counts as touching, as with height 3 and radius 3. The corner
    // case measures from (12,0,12) to (10,0,10), the root of 8 or about 2.828, so 2.83 touches and
    // 2.82 does not. The last two centres lie just outside an edge: 0.00000005 is forgiven and
    // 0.0000002 is not.
    const Case cases[] = {
        {"over, within", square, {5, 3, 5}, 3.0, true},
        {"over, beyond", square, {5, 3, 5}, 2.9, false},
        {"below, within", square, {5, -2, 5}, 2.0, true},
        {"near an edge", square, {12, 0, 5}, 2.0, true},
        {"near an edge, short", square, {12, 0, 5}, 1.9, false},
        {"near a vertex", square, {12, 0, 12}, 2.83, true},
        {"near a vertex, short", square, {12, 0, 12}, 2.82, false},
        {"zero-length edge", repeated, {-3, 0, -4}, 5.0, true},
        {"zero-length edge, short", repeated, {-3, 0, -4}, 4.99, false},
        {"within the tolerance", square, {5, 1, -0.00000005}, 1.0, true},
        {"beyond the tolerance", square, {5, 1, -0.0000002}, 1.0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        EXPECT_EQ(gm::polygon_touches(c.polygon, up, c.centre, c.radius), c.touches);
    }
}

// Moves the square along x without changing its size or normal. For kind 0 the push value is the
// landing point, which the adjacency test measures against the other triggers.
gm::MapTrigger trigger_at(double x, std::uint8_t kind, gm::Vec3 push) {
    gm::MapTrigger trigger;
    for (const gm::Vec3& p : square) trigger.polygon.push_back({p[0] + x, p[1], p[2]});
    trigger.normal = up;
    trigger.kind = kind;
    trigger.push = push;
    return trigger;
}

TEST(GameMapTouches, TeleportAdjacency) {
    const std::vector<gm::MapTrigger> triggers = {
        trigger_at(0, 0, {105, 5, 5}),    // 0: teleport onto 1, 3 and the push pad 2
        trigger_at(100, 0, {5, 5, 5}),    // 1: teleport back onto 0
        trigger_at(100, 2, {5, 5, 5}),    // 2: a push pad over 1, never a source
        trigger_at(100, 0, {105, 5, 5}),  // 3: teleport onto itself and 1
        trigger_at(500, 0, {0, 500, 0}),  // 4: teleport onto nothing
    };
    // Trigger 0 lands at (105,5,5), five above triggers 1, 2 and 3. Pad 2 is left out because it
    // is not a teleport, and the matches come back in index order.
    EXPECT_EQ(gm::touching(triggers, 0, 10.0), (std::vector<std::uint16_t>{1, 3}));
    EXPECT_EQ(gm::touching(triggers, 1, 10.0), (std::vector<std::uint16_t>{0}));
    // The pad's push value would lie over trigger 0, but a source that is not a teleport gives an
    // empty list.
    EXPECT_TRUE(gm::touching(triggers, 2, 10.0).empty());
    // Trigger 3 lands on itself as well, and a trigger is not listed as its own neighbour.
    EXPECT_EQ(gm::touching(triggers, 3, 10.0), (std::vector<std::uint16_t>{1}));
    // The landing point is 500 above trigger 0, far outside a radius of 10.
    EXPECT_TRUE(gm::touching(triggers, 4, 10.0).empty());
    // The radius decides: 5 above the pads touches at 5, not at 4.9.
    EXPECT_EQ(gm::touching(triggers, 1, 5.0), (std::vector<std::uint16_t>{0}));
    EXPECT_TRUE(gm::touching(triggers, 1, 4.9).empty());
}

}  // namespace game_map_test
