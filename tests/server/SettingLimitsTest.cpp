// Settings at the edges of what the game and the clients' game state take:
// no value of any game parameter, from the console or at start-up, may end
// the server once taken; the seats and the negative counts say what they
// used; a value taken from a password is never shown.
#include <gtest/gtest.h>

#include <bit>
#include <chrono>
#include <cmath>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "protocol/legacy_game_state_layout_generated.hpp"
#include "server/config/config.hpp"
#include "server/server.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/ConsoleBench.hpp"
#include "tests/support/ExportStandIn.hpp"
#include "tests/support/InProcessServer.hpp"

namespace setting_limits_test {

namespace cb = qz_test_support::console_bench;
namespace cp = qz_test_support::client_packets;
namespace ip = qz_test_support::in_process;
namespace qs = qz_server::server;
namespace config = qz_server::config;
using Lines = std::vector<std::string>;

// Around the limits of the 16-bit image, the machine's 31-bit ranges and the
// 64-bit words that carry a rule, and the readings of decimals.
const std::vector<std::string> edges = {"-32769",
                                        "-1",
                                        "0",
                                        "1",
                                        "32767",
                                        "32768",
                                        "65535",
                                        "65536",
                                        "2147483647",
                                        "2147483648",
                                        "18446744073709551615",
                                        "99999999999999999999",
                                        "0.5",
                                        "1e30",
                                        "-0"};

bool mentions(const Lines& texts, const std::string& text) {
    for (const std::string& line : texts) {
        if (line.find(text) != std::string::npos) return true;
    }
    return false;
}

// Every value is either taken, and the image that follows carries it, or
// refused with a reply that names the setting; the server plays on.
TEST(SettingLimits, NoGameParameterValueEndsTheServerFromTheConsole) {
    for (const config::SettingRow& row : config::game_param_table()) {
        cb::ConsoleBench bench;
        const std::string key(row.key);
        for (const std::string& value : edges) {
            SCOPED_TRACE(key + " " + value);
            const auto before = bench.value(key);
            testing::internal::CaptureStderr();
            const Lines texts = bench.replies(key + " " + value);
            const std::string log = testing::internal::GetCapturedStderr();
            ASSERT_FALSE(bench.server.driver.failed()) << log;
            ASSERT_TRUE(bench.server.running());
            EXPECT_EQ(log.find("exceeds legacy i16"), std::string::npos) << log;
            if (bench.value(key) == before) continue;
            // Taken: the image of the next tick is built from it.
            EXPECT_FALSE(mentions(texts, "Couldn't set " + key)) << testing::PrintToString(texts);
        }
        testing::internal::CaptureStderr();
        const auto ticked =
            bench.server.tick(cb::benchStart.plus(qz_server_core::Duration::from_millis(50)));
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(ticked.has_value()) << key << " " << log;
        EXPECT_FALSE(bench.server.driver.failed()) << key << " " << log;
    }
}

// The parameters the machine takes beyond what the image carries; the
// machine's own refusals keep their words.
TEST(SettingLimits, AValueTheImageCannotCarryIsRefusedBeforeTheMachineHasIt) {
    const std::string image = ": the game state sent to clients holds at most 32767";
    const std::string machine = ": the game refuses that value";
    const struct {
        const char* key;
        const char* value;
        std::string reply;
    } cases[] = {
        {"g_gravity", "32768", "Couldn't set g_gravity to 32768" + image},
        {"g_jumpspeed", "32768.0", "Couldn't set g_jumpspeed to 32768.0" + image},
        {"g_maxspeed", "2147483647", "Couldn't set g_maxspeed to 2147483647" + image},
        {"g_railreload", "32768", "Couldn't set g_railreload to 32768" + image},
        {"g_rocketreload", "40000x", "Couldn't set g_rocketreload to 40000x" + image},
        {"g_shaftreload", "32768", "Couldn't set g_shaftreload to 32768" + image},
        {"g_timelimit", "32768", "Couldn't set g_timelimit to 32768" + image},
        // Beyond the machine's range as well, or in it only below the image.
        {"g_gravity", "2147483648", "Couldn't set g_gravity to 2147483648" + machine},
        {"g_fraglimit", "40000", "Couldn't set g_fraglimit to 40000" + machine},
        {"g_start_health", "32768", "Couldn't set g_start_health to 32768" + machine},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.key) + " " + c.value);
        cb::ConsoleBench bench;
        const auto before = bench.value(c.key);
        qz_test_support::ExportStandIn counted{true};
        const qs::Packets packets = bench.run(std::string(c.key) + " " + c.value);
        EXPECT_EQ(cp::texts_to(packets, bench.player_address), Lines{c.reply});
        EXPECT_EQ(bench.value(c.key), before);
        // The machine was never asked to change the rule.
        EXPECT_EQ(counted.calls(qz_test_support::Export::Step), 0u);
        EXPECT_FALSE(bench.server.driver.failed());
    }
    // The largest each carries is taken.
    cb::ConsoleBench bench;
    for (const char* key : {"g_gravity", "g_jumpspeed", "g_maxspeed", "g_railreload",
                            "g_rocketreload", "g_shaftreload", "g_timelimit"}) {
        EXPECT_EQ(bench.replies(std::string(key) + " 32767"), Lines{}) << key;
        EXPECT_EQ(bench.value(key), "32767") << key;
    }
    ASSERT_TRUE(bench.server.driver.snapshot_heads());
    EXPECT_EQ(bench.server.driver.snapshot_heads()->rules.time_limit_ms, 32767u * 60000u);
    EXPECT_FALSE(bench.server.driver.failed());
}

// A preset's values reach the machine one parameter at a time, each under
// the same refusal.
TEST(SettingLimits, APresetValueTheImageCannotCarryIsRefusedAndTheRestTaken) {
    cb::ConsoleBench bench;
    qz_server::presets::PresetRules rules;
    rules.start_health = 150;
    rules.start_armor = 25;
    rules.start_slugs = 10;
    rules.start_rockets = 20;
    rules.start_cells = 100;
    rules.timelimit = 33000;
    rules.fraglimit = 30;
    rules.armor_absorb_bits = 0x3F000000u;  // 0.5
    testing::internal::CaptureStderr();
    const qs::Packets packets =
        bench.server.apply_preset_rules(qz_server::presets::PresetKind::Standard, rules);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_FALSE(bench.server.driver.failed()) << log;
    EXPECT_TRUE(mentions(cp::texts_to(packets, bench.player_address),
                         "Couldn't set g_timelimit to 33000: the game state sent to clients "
                         "holds at most 32767"));
    EXPECT_EQ(bench.value("g_timelimit"), "10");
    EXPECT_EQ(bench.value("g_start_health"), "150");
    EXPECT_EQ(bench.value("g_fraglimit"), "30");
}

// Start-up with these settings; its lines go to *log when one is given.
std::expected<qs::Server, qz_server::ServerError> started_with(
    std::vector<std::pair<std::string, std::string>> settings, std::string* log = nullptr) {
    config::ServerConfig startup = config::ServerConfig::default_();
    startup.startup_params = std::move(settings);
    testing::internal::CaptureStderr();
    struct Captured {
        std::string* log;
        ~Captured() {
            const std::string written = testing::internal::GetCapturedStderr();
            if (log != nullptr) *log = written;
        }
    } captured{log};
    return qs::Server::create_with_map(std::move(startup), ip::bundled_map(), std::nullopt);
}

// At start-up a value is taken, or start-up ends with an error that names
// the setting; no value makes the first image fail.
TEST(SettingLimits, NoGameParameterValueEndsStartUpUnnamed) {
    for (const config::SettingRow& row : config::game_param_table()) {
        const std::string key(row.key);
        for (const std::string& value : edges) {
            SCOPED_TRACE(key + " " + value);
            std::string log;
            const auto server = started_with({{key, value}}, &log);
            EXPECT_EQ(log.find("exceeds legacy i16"), std::string::npos) << log;
            if (server) {
                EXPECT_FALSE(server->driver.failed());
                EXPECT_TRUE(server->driver.snapshot_heads().has_value());
                continue;
            }
            const std::string shown = qz_server::display(server.error());
            EXPECT_NE(shown.find(key), std::string::npos) << shown;
            EXPECT_EQ(shown.find("projection"), std::string::npos) << shown;
        }
    }
    const auto refused = started_with({{"g_timelimit", "32768"}, {"g_gravity", "40000"}});
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(qz_server::debug(refused.error()),
              "GameMachineExecution(\"Couldn't set g_gravity to 40000, g_timelimit to 32768: the "
              "game state sent to clients holds at most 32767\")");
}

// A negative count is no count to the game: it plays the value it takes when
// none is read, and start-up says which, while the console refuses it.
TEST(SettingLimits, ANegativeCountIsToldAtStartUpAndRefusedOnTheConsole) {
    std::string log;
    const auto server = started_with({{"g_timelimit", "-5"},
                                      {"g_fraglimit", "-1"},
                                      {"g_start_health", "-7x"},
                                      {"g_roundtimelimit", "-2"},
                                      {"g_gravity", "3000"}},
                                     &log);
    ASSERT_TRUE(server.has_value()) << qz_server::display(server.error());
    EXPECT_NE(log.find("qz-server g_fraglimit \"-1\" is below 0; the game uses 0\n"
                       "qz-server g_roundtimelimit \"-2\" is below 0; the game uses 5\n"
                       "qz-server g_start_health \"-7x\" is below 0; the game uses 100\n"
                       "qz-server g_timelimit \"-5\" is below 0; the game uses 0\n"),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("g_gravity"), std::string::npos) << log;
    ASSERT_TRUE(server->driver.snapshot_heads());
    const auto& rules = server->driver.snapshot_heads()->rules;
    EXPECT_EQ(rules.time_limit_ms, 0u);
    EXPECT_EQ(rules.frag_limit, 0u);
    EXPECT_EQ(rules.start_health, 100u);
    EXPECT_EQ(rules.arena_round_time_limit_ms, 300000u);
    // As written, read back.
    EXPECT_EQ(server->console_variable_value("g_timelimit"), "-5");

    cb::ConsoleBench bench;
    EXPECT_EQ(bench.replies("g_timelimit -5"),
              Lines{"Couldn't set g_timelimit to -5: the game refuses that value"});
    EXPECT_EQ(bench.replies("g_fraglimit -1"),
              Lines{"Couldn't set g_fraglimit to -1: the game refuses that value"});
}

// The seats keep their clamp and "no number gives 1", and say so.
TEST(SettingLimits, SeatsNotTakenAsWrittenAreToldOnTheConsole) {
    cb::ConsoleBench typed;
    EXPECT_EQ(typed.replies("sv_maxclients abc"),
              Lines{"sv_maxclients abc is not a number from 1 to 8; using 1."});
    const struct {
        const char* value;
        std::uint32_t seats;
        Lines replies;
    } cases[] = {
        {"abc", 1, {"sv_maxclients abc is not a number from 1 to 8; using 1."}},
        {"0", 1, {"sv_maxclients 0 is not a number from 1 to 8; using 1."}},
        {"99", 8, {"sv_maxclients 99 is not a number from 1 to 8; using 8."}},
        {"20", 8, {"sv_maxclients 20 is not a number from 1 to 8; using 8."}},
        {" 5x", 5, {"sv_maxclients  5x is not a number from 1 to 8; using 5."}},
        {"6", 6, {}},
        {"+3", 3, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        cb::ConsoleBench bench;
        const qs::Packets packets =
            bench.server.apply_console_variable(bench.admin_slot, "sv_maxclients", c.value);
        EXPECT_EQ(cp::texts_to(packets, bench.admin_address), c.replies);
        EXPECT_EQ(bench.value("sv_maxclients"), std::to_string(c.seats));
        EXPECT_EQ(bench.server.config.max_clients, c.seats);
        // Only the administrator who set it hears it.
        EXPECT_EQ(cp::texts_to(packets, bench.player_address), Lines{});
    }
}

// Where the image's constants block carries each game parameter, as the
// client reads it; a single is compared as the single the rule is.
struct ImagePlace {
    std::uint32_t offset = 0;
    std::uint32_t size = 0;  // 2: 16 signed bits, 4: a single
    bool single = false;
};

namespace layout = qz_protocol::legacy_game_state_layout_generated::constants;

constexpr ImagePlace at(const qz_protocol::legacy_game_state_layout_generated::Field& field,
                        bool single = false) {
    return {field.offset, field.size, single};
}

// Nothing for a parameter the image does not carry, or the tick writes.
const std::map<std::string, std::optional<ImagePlace>>& image_places() {
    static const std::map<std::string, std::optional<ImagePlace>> places = {
        {"g_airaccel", at(layout::air_acceleration)},
        {"g_armorabsorb", at(layout::armor_absorption, true)},
        {"g_armorregen", at(layout::armor_regeneration)},
        {"g_capturelimit", at(layout::capture_limit)},
        {"g_fps", std::nullopt},
        {"g_fraglimit", at(layout::frag_limit)},
        {"g_friction", at(layout::friction)},
        {"g_gravity", at(layout::gravity)},
        {"g_groundaccel", at(layout::ground_acceleration)},
        {"g_healthregen", at(layout::health_regeneration)},
        {"g_itemradius", at(layout::item_radius)},
        {"g_jumpspeed", at(layout::jump_speed)},
        {"g_knockback", at(layout::knockback)},
        {"g_maxspeed", at(layout::maximum_speed)},
        {"g_noitem", at(layout::item_mask)},
        {"g_noweapon", at(layout::weapon_mask)},
        {"g_physicsmode", at(layout::physics_mode)},
        {"g_player_radius", at(layout::player_radius)},
        {"g_powerups", at(layout::powerups)},
        {"g_rail_damage", at(layout::rail_damage)},
        {"g_railreload", at(layout::rail_reload_ms)},
        {"g_railtrailtime", at(layout::rail_trail_ms)},
        {"g_rocketdamage", at(layout::rocket_damage)},
        {"g_rocketradius", at(layout::rocket_splash_radius)},
        {"g_rocketreload", at(layout::rocket_reload_ms)},
        {"g_rocketspeed", at(layout::rocket_speed)},
        {"g_roundlimit", std::nullopt},
        {"g_roundtimelimit", std::nullopt},
        {"g_selfdamage", at(layout::self_damage)},
        {"g_selffactor", at(layout::self_factor, true)},
        {"g_shaftdamage", at(layout::shaft_damage)},
        {"g_shaftrange", at(layout::shaft_range)},
        {"g_shaftreload", at(layout::shaft_reload_ms)},
        {"g_start_armor", at(layout::start_armor)},
        {"g_start_cells", at(layout::start_cells)},
        {"g_start_health", at(layout::start_health)},
        {"g_start_rockets", at(layout::start_rockets)},
        {"g_start_slugs", at(layout::start_slugs)},
        {"g_timelimit", at(layout::time_limit_minutes)},
        {"g_weakfactor", at(layout::weak_factor, true)},
    };
    return places;
}

// Whether the image's constants carry the parameter's value as read back:
// 16 bits as the number's own 16 bits (masks keep theirs), a single as the
// number, or as the single it is for the rules that are singles.
::testing::AssertionResult carries(const qz_game_machine::LegacyConstants& constants,
                                   const ImagePlace& place, const std::string& value) {
    const auto number = config::parse_strict_f64(value);
    if (!number) return ::testing::AssertionFailure() << "read back " << value;
    if (place.size == 2) {
        const auto held = static_cast<std::uint16_t>(constants[place.offset] |
                                                     (constants[place.offset + 1] << 8));
        const auto wanted = static_cast<std::uint16_t>(static_cast<std::int64_t>(*number));
        if (held == wanted && std::trunc(*number) == *number && std::abs(*number) < 65536) {
            return ::testing::AssertionSuccess();
        }
        return ::testing::AssertionFailure() << "image " << static_cast<std::int16_t>(held);
    }
    std::uint32_t bits = 0;
    for (std::uint32_t i = 0; i < 4; ++i)
        bits |= std::uint32_t{constants[place.offset + i]} << (8 * i);
    const float held = std::bit_cast<float>(bits);
    const bool same =
        place.single ? held == static_cast<float>(*number) : static_cast<double>(held) == *number;
    if (same) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "image " << static_cast<double>(held);
}

// What the game plays is what every client is told: a value taken, on the
// console or at start-up, reaches the image as read back, after a map
// restart for one only a new machine takes. Every parameter's place is
// listed above, so a new one is swept too.
TEST(SettingLimits, TheImageCarriesEveryValueTakenAsItIsReadBack) {
    std::vector<std::string> values = edges;
    for (const char* more : {"16777217", "40000", "100000", "1e9", "1.5", "0.25"}) {
        values.emplace_back(more);
    }
    for (const auto& row : config::game_param_table()) {
        const std::string key(row.key);
        const auto place = image_places().find(key);
        ASSERT_NE(place, image_places().end()) << key << " has no place listed";
        if (!place->second) continue;
        for (const std::string& value : values) {
            SCOPED_TRACE(key + " " + value);
            cb::ConsoleBench bench;
            const auto before = bench.value(key);
            testing::internal::CaptureStderr();
            bench.run(key + " " + value);
            const bool taken = bench.value(key) != before;
            const bool restarted = bench.server.map_restart().has_value();
            auto projection = bench.server.driver.snapshot_projection();
            testing::internal::GetCapturedStderr();
            ASSERT_TRUE(restarted);
            ASSERT_TRUE(projection);
            if (taken) {
                EXPECT_TRUE(
                    carries(projection->world.legacy_constants, *place->second, bench.value(key)));
            }

            std::string log;
            auto server = started_with({{key, value}}, &log);
            if (!server) continue;
            auto started = server->driver.snapshot_projection();
            ASSERT_TRUE(started);
            // A value kept as written that the game reads as none: the
            // line says what it plays instead.
            std::string played = server->console_variable_value(key).value_or("");
            constexpr std::string_view uses = "; the game uses ";
            if (const auto said = log.find(uses); said != std::string::npos) {
                played = log.substr(said + uses.size(), log.find('\n', said) - said - uses.size());
            }
            EXPECT_TRUE(carries(started->world.legacy_constants, *place->second, played)) << log;
        }
    }
}

}  // namespace setting_limits_test
