// The live rules read from the game parameters and the map, and what the
// real machine makes of them.
#include <gtest/gtest.h>

#include <bit>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "server/rules/world_rules.hpp"
#include "tests/support/InProcessServer.hpp"

namespace live_rules_test {

namespace ip = qz_test_support::in_process;
namespace qs = qz_server::server;
namespace vgm = qz_server::vorn_game_machine;
namespace gmap = qz_server::game_map;
using qz_server_core::Duration;
using qz_server_core::Instant;

// Written when a parameter can be read as a number but has no valid whole 64-bit form, as opposed
// to text that cannot be read, which takes the fallback. The rows below expect it for a friction
// of 8.5 and a gravity of -1.
constexpr std::uint64_t refusedValue = std::numeric_limits<std::uint64_t>::max();

// Goes through the same build_live_rules call the server uses, on an empty map unless one is
// given. A build error is thrown as its display text, so callers may use the result without
// checking it.
vgm::LiveRules rules_with(std::vector<std::pair<std::string, std::string>> values,
                          const gmap::GameMap& map = gmap::GameMap{}) {
    qz_server::server_parameters::ServerParameters parameters;
    for (const auto& [key, value] : values) parameters.set_param(key, value);
    // With std::nullopt there is no time limit override, so g_timelimit decides. The final 0 is
    // the seed.
    auto rules = qs::Server::build_live_rules(parameters, map, std::nullopt, 0);
    if (!rules) throw std::runtime_error(qz_server::display(rules.error()));
    // Dereferencing the named result gives an lvalue, so without the move the payload would be
    // copied.
    return std::move(*rules);
}

// Widens a float's 32-bit pattern to the type of Row::expected. Comparing patterns rather than
// floats keeps -0 apart from 0 and makes a NaN comparable.
std::uint64_t bits(float value) {
    return std::bit_cast<std::uint32_t>(value);
}

// Each row sets a single parameter, builds fresh rules from it and compares one field, so no row
// depends on another.
TEST(LiveRules, ParametersAreReadWithTheirReaderOrFallBack) {
    using Field = std::function<std::uint64_t(const vgm::LiveRules&)>;
    // Fields of different types share one table by being widened to 64 unsigned bits. A signed
    // field must be sign-extended on both sides of the comparison.
    struct Row {
        const char* key;
        const char* text;
        Field field;
        std::uint64_t expected;
    };
    // Minutes become milliseconds, so 3 gives 180000, and unreadable text gives 0. For the longest
    // row the step to seconds alone reaches 18446744073709551660, 45 more than 64 bits can hold,
    // so the result is refusedValue rather than a wrapped small limit.
    const Field timelimit = [](const vgm::LiveRules& r) { return r.time_limit_ms; };
    // The fallback of 8 is for text that is no number, such as "soft". A number that is
    // fractional, infinite or too large for 64 bits, such as 1e20, gives refusedValue, while 8.0
    // is whole and passes as 8.
    const Field friction = [](const vgm::LiveRules& r) { return r.movement_friction; };
    // Negative zero compares equal to zero, so "-0" is accepted as 0 while "-1" is refused.
    const Field gravity = [](const vgm::LiveRules& r) { return r.movement_gravity; };
    // Negative and infinite values both take the fallback. "-0" is not below zero, so it is kept
    // with its sign bit, 0x80000000.
    const Field absorb = [](const vgm::LiveRules& r) { return std::uint64_t{r.armor_absorb_bits}; };
    // The text is clamped to the signed 16-bit range and then held as an unsigned mask: -1 becomes
    // 0xFFFF, 40000 is held at 32767, and -40000 stops at -32768, which is 0x8000.
    const Field noitem = [](const vgm::LiveRules& r) { return std::uint64_t{r.noitem_mask}; };
    const Field noweapon = [](const vgm::LiveRules& r) { return std::uint64_t{r.noweapon_mask}; };
    // The radius is signed, so it needs a cast where the unsigned fields use braces, which reject
    // a sign-changing conversion at compile time. -5 arrives as 2^64 - 5, the same value the
    // expected column computes.
    const Field radius = [](const vgm::LiveRules& r) {
        return static_cast<std::uint64_t>(r.item_radius);
    };
    // Clamped at 32767 like the item radius, but a negative text falls back to 200 instead of
    // being kept.
    const Field player = [](const vgm::LiveRules& r) { return std::uint64_t{r.player_radius}; };
    // A leading plus is accepted. "7.0" is not a whole-number text, and 18446744073709551616 is
    // one past the 64-bit maximum, so both give the fallback of 100.
    const Field health = [](const vgm::LiveRules& r) { return r.start_health; };
    // A switch rather than a count: "2" is stored as 1.
    const Field powerups = [](const vgm::LiveRules& r) { return std::uint64_t{r.powerups}; };
    const Field inaccuracy = [](const vgm::LiveRules& r) { return r.bot_inaccuracy_bits; };
    // Surrounding spaces are ignored, so " 2 " is two minutes, or 120000 ms. Unreadable text gives
    // five minutes instead of the 0 that g_timelimit falls back to.
    const Field round = [](const vgm::LiveRules& r) { return r.arena_round_time_limit_ms; };
    // The text "nan" does not reach the rules; the fallback of 200 takes its place.
    const Field rocket = [](const vgm::LiveRules& r) {
        return std::uint64_t{r.rocket_radius_bits};
    };
    const Row rows[] = {
        {"g_timelimit", "3", timelimit, 180'000},
        {"g_timelimit", "abc", timelimit, 0},
        {"g_timelimit", "-1", timelimit, 0},
        {"g_timelimit", "307445734561825861", timelimit, refusedValue},
        {"g_roundtimelimit", "x", round, 300'000},
        {"g_roundtimelimit", " 2 ", round, 120'000},
        {"g_friction", "8.5", friction, refusedValue},
        {"g_friction", "8.0", friction, 8},
        {"g_friction", "1e20", friction, refusedValue},
        {"g_friction", "inf", friction, refusedValue},
        {"g_friction", "soft", friction, 8},
        {"g_gravity", "-1", gravity, refusedValue},
        {"g_gravity", "-0", gravity, 0},
        {"g_armorabsorb", "-0.5", absorb, 0x3F2AAAAB},
        {"g_armorabsorb", "inf", absorb, 0x3F2AAAAB},
        {"g_armorabsorb", "0.5", absorb, bits(0.5f)},
        {"g_armorabsorb", "-0", absorb, 0x80000000},
        {"g_rocketradius", "nan", rocket, bits(200.0f)},
        {"g_noitem", "-1", noitem, 0xFFFF},
        {"g_noitem", "40000", noitem, 32767},
        {"g_noitem", "70000", noitem, 32767},
        {"g_noitem", "-40000", noitem, 0x8000},
        {"g_noweapon", "-1", noweapon, 0xFFFF},
        {"g_noweapon", "70000", noweapon, 32767},
        {"g_itemradius", "40000", radius, 32767},
        {"g_itemradius", "65535", radius, 32767},
        {"g_itemradius", "-40000", radius, static_cast<std::uint64_t>(std::int64_t{-32768})},
        {"g_itemradius", "-5", radius, static_cast<std::uint64_t>(std::int64_t{-5})},
        {"g_itemradius", "512", radius, 512},
        {"g_player_radius", "70000", player, 32767},
        {"g_player_radius", "-5", player, 200},
        {"g_start_health", "+7", health, 7},
        {"g_start_health", "18446744073709551616", health, 100},
        {"g_start_health", "7.0", health, 100},
        {"g_powerups", "2", powerups, 1},
        {"g_powerups", "no", powerups, 0},
        {"bot_inacc", "-1", inaccuracy, 0x4097700000000000},
        {"bot_inacc", "0.5", inaccuracy, std::bit_cast<std::uint64_t>(0.5)},
    };
    for (const Row& row : rows) {
        // Names the key and text in a failure, since the rows share one expectation.
        SCOPED_TRACE(std::string(row.key) + " " + row.text);
        EXPECT_EQ(row.field(rules_with({{row.key, row.text}})), row.expected);
    }
}

// Spells out the fallbacks in one place, then shows that a time limit passed as an argument beats
// the parameter.
TEST(LiveRules, AnEmptyTableGivesEveryFallbackAndTheOverrideWinsTheTimeLimit) {
    // Members not assigned below keep their default values, and the comparison covers them too. A
    // rule whose fallback differs from its member default must therefore be added to this list.
    vgm::LiveRuleValues expected;
    expected.seed = 77;
    expected.start_health = 100;
    expected.start_slugs = 20;
    expected.start_rockets = 40;
    expected.start_cells = 160;
    expected.rail_damage = 75;
    expected.rail_reload_ms = 500;
    expected.shaft_damage = 15;
    expected.shaft_reload_ms = 32;
    expected.rocket_reload_ms = 750;
    expected.health_regen = 5;
    expected.armor_regen = 2;
    expected.capture_limit = 5;
    expected.rocket_damage = 100;
    expected.rocket_radius_bits = std::bit_cast<std::uint32_t>(200.0f);
    expected.self_factor_bits = std::bit_cast<std::uint32_t>(2.0f);
    expected.weak_factor_bits = std::bit_cast<std::uint32_t>(3.0f);
    expected.self_damage = 1;
    expected.movement_gravity = 3700;
    expected.movement_jump_speed = 1350;
    expected.movement_max_speed = 4000;
    expected.movement_ground_accel = 20000;
    expected.movement_air_accel = 3500;
    expected.movement_friction = 8;
    expected.knockback = 75;
    expected.armor_absorb_bits = 0x3F2AAAAB;
    expected.rocket_speed_bits = std::bit_cast<std::uint32_t>(15000.0f);
    expected.shaft_range_bits = std::bit_cast<std::uint32_t>(5000.0f);
    expected.arena_round_limit = 7;
    expected.arena_round_time_limit_ms = 300000;
    expected.bot_inaccuracy_bits = 0x4097700000000000;
    expected.rail_trail_ms = 1000;
    expected.player_radius = 200;
    const auto rules = qs::Server::build_live_rules({}, gmap::GameMap{}, std::nullopt, 77);
    ASSERT_TRUE(rules);
    EXPECT_EQ(static_cast<const vgm::LiveRuleValues&>(*rules), expected);
    EXPECT_EQ(rules->item_radius, 512);

    qz_server::server_parameters::ServerParameters parameters;
    parameters.set_param("g_timelimit", "10");
    // Ten minutes from the parameter would be 600000 ms; the 90 seconds passed here must win and
    // give 90000.
    const auto overridden =
        qs::Server::build_live_rules(parameters, gmap::GameMap{}, std::chrono::seconds(90), 0);
    ASSERT_TRUE(overridden);
    EXPECT_EQ(overridden->time_limit_ms, 90'000u);
}

// Uses a hand-made map whose entries each exercise one conversion: narrowing, numbering, clamping
// or skipping.
TEST(LiveRules, TheMapBecomesTheWorldLists) {
    gmap::GameMap map;
    // 1.1 has no exact binary form, so the later comparison with 1.1f shows that the double was
    // rounded to single precision.
    map.spawns = {{{1.1, 2.0, 3.0}, -16384, 1}, {{0.0, 0.0, 0.0}, 5, 2}};
    // Two bases share team 1, which shows that entity numbers follow map order and not team: 8, 10
    // and 12 for positions 0, 1 and 2.
    map.flag_bases = {{{0, 0, 0}, 1}, {{1, 0, 0}, 2}, {{2, 0, 0}, 1}};
    // The first item's respawn time of -5 must come out as 0 rather than wrap to a huge unsigned
    // delay. The second has no kind and must disappear from the list.
    map.items = {{{0, 0, 0}, 25, -5, gmap::ItemKind::Health},
                 {{1, 0, 0}, 5, 10, std::nullopt},
                 {{2, 0, 0}, 50, 30000, gmap::ItemKind::Armor}};
    const vgm::LiveRules rules = rules_with({}, map);
    ASSERT_EQ(rules.spawns.size(), 2u);
    EXPECT_EQ(rules.spawns[0].yaw, -16384);
    EXPECT_EQ(rules.spawns[0].x, 1.1f);
    EXPECT_EQ(rules.spawns[1].index, 1);
    EXPECT_EQ(rules.spawns[1].team, 2);
    ASSERT_EQ(rules.flag_bases.size(), 3u);
    EXPECT_EQ(rules.flag_bases[0].entity, 8);
    EXPECT_EQ(rules.flag_bases[1].entity, 10);
    EXPECT_EQ(rules.flag_bases[2].entity, 12);
    EXPECT_EQ(rules.flag_bases[2].radius, 250.0f);
    ASSERT_EQ(rules.items.size(), 2u);
    EXPECT_EQ(rules.items[0].amount, 25u);
    EXPECT_EQ(rules.items[0].respawn_ms, 0u);
    // The item of unknown kind is left out and still counted.
    EXPECT_EQ(rules.items[1].index, 2);
    EXPECT_EQ(rules.items[1].kind, static_cast<std::uint8_t>(gmap::ItemKind::Armor));
    // Flag bases without a soul spawn are no error; the rules simply carry no Sacrifice layout.
    EXPECT_FALSE(rules.sacrifice.has_value());
}

// Which triggers touch depends on the player's size, so the links are computed while the rules are
// built and must use the configured radius.
TEST(LiveRules, TeleportLinksFollowThePlayerRadius) {
    const gmap::GameMap& map = ip::bundled_map();
    const vgm::LiveRules rules = rules_with({}, map);
    ASSERT_EQ(rules.triggers.size(), map.triggers.size());
    for (std::size_t i = 0; i < map.triggers.size(); ++i) {
        SCOPED_TRACE(i);
        // With no parameter set, the links must match those computed with the fallback radius of
        // 200.
        EXPECT_EQ(rules.triggers[i].trigger.touching, gmap::touching(map.triggers, i, 200.0));
        EXPECT_EQ(rules.triggers[i].trigger.px, static_cast<float>(map.triggers[i].push[0]));
        EXPECT_EQ(rules.triggers[i].trigger.vz, static_cast<float>(map.triggers[i].velocity[2]));
    }
    // Zero is a valid radius and must reach the link computation, unlike a negative one, which
    // would turn back into 200.
    const vgm::LiveRules tiny = rules_with({{"g_player_radius", "0"}}, map);
    for (std::size_t i = 0; i < map.triggers.size(); ++i) {
        EXPECT_EQ(tiny.triggers[i].trigger.touching, gmap::touching(map.triggers, i, 0.0));
    }
    EXPECT_TRUE(rules.sacrifice.has_value());
    EXPECT_EQ(rules.surfaces.size(), map.surfaces.size());
}

// One soul spawn with a single flag base is an incomplete layout, and it fails the whole build
// instead of leaving the layout out. The check stops at the message's fixed prefix, so the detail
// after it may change.
TEST(LiveRules, AnInvalidSacrificeLayoutIsAGameMapError) {
    gmap::GameMap map;
    map.soul_spawns = {{0.0, 0.0, 0.0}};
    map.flag_bases = {{{100, 0, 0}, 1}};
    const auto rules = qs::Server::build_live_rules(
        qz_server::server_parameters::ServerParameters{}, map, std::nullopt, 0);
    ASSERT_FALSE(rules);
    EXPECT_TRUE(std::holds_alternative<qz_server::server_error::GameMap>(rules.error().value));
    EXPECT_TRUE(qz_server::display(rules.error())
                    .starts_with("game map error: invalid game map: invalid Sacrifice layout: "))
        << qz_server::display(rules.error());
}

// The table's defaults include a time limit, which Sacrifice does without.
TEST(LiveRules, TheBundledMapInstallsInEveryMode) {
    for (const auto mode : qz_server::game_mode::allModes) {
        SCOPED_TRACE(static_cast<int>(mode));
        // Google Test allows one stderr capture at a time, so each round must end its capture
        // before the next begins.
        testing::internal::CaptureStderr();
        EXPECT_NO_THROW(ip::make_server(ip::in_mode(mode)));
        testing::internal::GetCapturedStderr();
    }
}

// A machine built with the text and a running machine given the same text
// as a rule change hold the same three values.
TEST(LiveRules, TheSixteenBitRulesAgreeWithTheRuleChange) {
    // The numbers sit on both sides of the 16-bit limits, such as 32767 and 32768 or 65535 and
    // 65536. "12abc" checks that both routes treat text with a numeric start alike.
    const char* const texts[] = {"-70000", "-32769", "-1",    "0",     "512",   "32767",
                                 "32768",  "40000",  "65535", "65536", "70000", "12abc"};
    const char* const keys[] = {"g_noitem", "g_noweapon", "g_itemradius"};
    testing::internal::CaptureStderr();
    // One machine takes all the changes in turn, while a new one is built for each text. A value
    // left over from the previous text would show up as a difference.
    qs::Server running = ip::make_server();
    for (const char* text : texts) {
        SCOPED_TRACE(text);
        ip::ServerOptions options;
        for (const char* key : keys) options.parameters.emplace_back(key, text);
        qs::Server built = ip::make_server(options);
        for (const char* key : keys) {
            const auto change =
                qz_server::server::world_rules::transactional_rule_change(key, text);
            ASSERT_TRUE(change);
            // Two layers can fail here: the call itself, and the machine's refusal of the value
            // inside a successful call. Both must be clear before the snapshots are compared.
            const auto changed = running.driver.change_rules(change->key, change->value);
            ASSERT_TRUE(changed) << changed.error().reason;
            EXPECT_FALSE(changed->refusal.has_value()) << *changed->refusal;
        }
        const auto a = built.driver.snapshot_projection();
        const auto b = running.driver.snapshot_projection();
        ASSERT_TRUE(a && b);
        EXPECT_EQ(built.driver.snapshot_heads()->rules.noitem_mask,
                  running.driver.snapshot_heads()->rules.noitem_mask);
        EXPECT_EQ(built.driver.snapshot_heads()->rules.noweapon_mask,
                  running.driver.snapshot_heads()->rules.noweapon_mask);
        EXPECT_EQ(built.driver.snapshot_heads()->rules.item_radius,
                  running.driver.snapshot_heads()->rules.item_radius);
        // A positive setting is never read as a negative radius.
        if (text[0] != '-') {
            // Cutting 40000 down to 16 bits would give -25536. Equality alone would miss that if
            // both routes wrapped the same way.
            EXPECT_GE(running.driver.snapshot_heads()->rules.item_radius, 0);
        }
    }
    testing::internal::GetCapturedStderr();
}

// Pads the bundled map with copies of its first spawn, so the map must have at least one. A map
// that already has enough spawns comes back unchanged.
gmap::GameMap with_spawns(std::size_t count) {
    gmap::GameMap map = ip::bundled_map();
    while (map.spawns.size() < count) map.spawns.push_back(map.spawns.front());
    return map;
}

gmap::GameMap with_huge_point() {
    gmap::GameMap map = ip::bundled_map();
    // A file's 1e39 as the map model holds it: finite for the parser's
    // 64-bit reading, infinite once rounded through single precision.
    for (gmap::MapSurface& surface : map.surfaces) {
        // The fourth point is the one edited, so shorter surfaces are passed over. Returning at
        // once leaves the rest of the map intact, and the single infinite coordinate is the only
        // cause of a refusal.
        if (surface.points.size() >= 4) {
            surface.points[3][0] = std::numeric_limits<double>::infinity();
            return map;
        }
    }
    throw std::runtime_error("no surface of four points");
}

// Worlds the host accepts and the machine refuses: start-up fails with the
// install text, a restart into them is a refusal that keeps the server.
TEST(LiveRules, WorldsTheMachineRefusesAreRefusedByTheMachine) {
    const std::pair<const char*, gmap::GameMap> maps[] = {{"65 spawns", with_spawns(65)},
                                                          {"x = 1e39", with_huge_point()}};
    for (const auto& [what, map] : maps) {
        SCOPED_TRACE(what);
        // This step must succeed, otherwise the test would show a refusal by the host and not by
        // the machine.
        const auto rules =
            qs::Server::build_live_rules(ip::default_parameters(), map, std::nullopt, 0);
        ASSERT_TRUE(rules);
        testing::internal::CaptureStderr();
        const auto created = vgm::GameMachine::create(
            Instant::from_nanos(1), Duration::from_secs(20), *rules, vgm::GameMode::Ffa);
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(created);
        EXPECT_TRUE(created.error().reason.starts_with("map install failed: "))
            << created.error().reason;

        testing::internal::CaptureStderr();
        qs::Server server = ip::make_server();
        // The outer result has a value because the call worked; the refusal sits inside it. The
        // server must then still be running at epoch 1, with its driver not marked as failed.
        const auto restarted = server.restart_game_world_as(0, *rules, ip::startedAt);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(restarted.has_value());
        ASSERT_TRUE(restarted->refusal.has_value());
        EXPECT_TRUE(server.running());
        EXPECT_FALSE(server.driver.failed());
        EXPECT_EQ(server.driver.epoch(), 1u);
    }
}

}  // namespace live_rules_test
