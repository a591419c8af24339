// Settings at the edges of what the game and the clients' game state take:
// no value of any game parameter, from the console or at start-up, may end
// the server once taken; the seats and the negative counts say what they
// used; a value taken from a password is never shown.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdint>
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
#include "tests/support/MapTexts.hpp"

namespace setting_limits_test {

namespace cb = qz_test_support::console_bench;
namespace cp = qz_test_support::client_packets;
namespace ip = qz_test_support::in_process;
namespace qs = qz_server::server;
namespace config = qz_server::config;
using Lines = std::vector<std::string>;
using vgm_profile = qz_server::vorn_game_machine::BotProfile;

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
    return qs::Server::create_with_map(std::move(startup), ip::bundled_map(), std::nullopt,
                                       ip::startedAt);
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
        const qs::Packets packets = bench.server.apply_console_variable(
            bench.admin_slot, "sv_maxclients", c.value, cb::benchStart);
        EXPECT_EQ(cp::texts_to(packets, bench.admin_address), c.replies);
        EXPECT_EQ(bench.value("sv_maxclients"), std::to_string(c.seats));
        EXPECT_EQ(bench.server.config.max_clients, c.seats);
        // Only the administrator who set it hears it.
        EXPECT_EQ(cp::texts_to(packets, bench.player_address), Lines{});
    }
}

// ---- Played at the edges ------------------------------------------------
// A telefrag refuses a victim without health, or one that holds more than
// 32767 health and armour together; pickups raise each to 200. A value that
// start-up or the console takes must play, so these matches crowd every
// spawn onto one site stocked with both pickups.

const qz_server::game_map::GameMap& stocked_map() {
    static const qz_server::game_map::GameMap map = [] {
        auto parsed = qz_map::Map::parse(qz_test_support::map_texts::stocked_single_spawn_map());
        if (!parsed) throw std::runtime_error("stocked map: " + qz_map::display(parsed.error()));
        auto converted = qz_server::game_map::GameMap::from_map(std::move(*parsed));
        if (!converted) throw std::runtime_error("stocked map does not convert");
        return std::move(*converted);
    }();
    return map;
}

std::expected<qs::Server, qz_server::ServerError> started_on_stocked_map(
    std::vector<std::pair<std::string, std::string>> settings) {
    config::ServerConfig startup = config::ServerConfig::default_();
    startup.startup_params = std::move(settings);
    testing::internal::CaptureStderr();
    // Released once the server is built: returned as made, never moved, so
    // no conversion of the result is looked for.
    struct StderrReleased {
        ~StderrReleased() { (void)testing::internal::GetCapturedStderr(); }
    } released;
    return qs::Server::create_with_map(std::move(startup), stocked_map(), std::nullopt,
                                       ip::startedAt);
}

// A short match: a bot that stands on the site and takes both pickups, the
// client spawning onto it, a bot at once onto the fresh client, then two
// more bots while the client moves, jumps and fires each weapon in turn,
// every death respawning onto whoever stands on the site. Empty when the
// server played it through, else what ended it.
std::string played_match(qs::Server& server, qz_server_core::Instant now) {
    const auto client = ip::test_address(40);
    const std::uint64_t stepMs = static_cast<std::uint64_t>(
        std::max<std::int64_t>(config::step_msec(server.parameters).count(), 1));
    std::int32_t sequence = 1;
    std::uint64_t playedMs = 0;
    testing::internal::CaptureStderr();
    const auto ended = [&]() -> std::optional<std::string> {
        if (!server.driver.failed() && server.running()) return std::nullopt;
        const std::string log = testing::internal::GetCapturedStderr();
        const std::size_t line = log.find("abandoned: ");
        return line == std::string::npos ? log : log.substr(line, log.find('\n', line) - line);
    };
    const auto play_for = [&](std::uint64_t ms, bool still) -> std::optional<std::string> {
        for (std::uint64_t until = playedMs + ms; playedMs < until; playedMs += stepMs) {
            now = now.plus(qz_server_core::Duration::from_millis(stepMs));
            qz_protocol::legacy_wire::ClientInput input;
            input.sequence = ++sequence;
            input.client_time_ms = static_cast<std::int32_t>(playedMs);
            const std::uint64_t second = playedMs / 1000;
            input.yaw = static_cast<std::int16_t>((playedMs * 40) % 65536 - 32768);
            input.forward = !still && second % 2 == 0;
            input.left = !still && second % 3 == 1;
            input.jump = !still && (playedMs / 250) % 4 == 0;
            input.fire1 = second % 3 == 0;
            input.fire2 = second % 3 == 1;
            input.fire3 = second % 3 == 2;
            server.handle_packet(qz_test_support::input_packet(input), client, now);
            (void)server.tick(now);
            if (auto why = ended()) return why;
        }
        return std::nullopt;
    };
    const auto bot = [&](std::uint64_t seed, vgm_profile profile) -> std::optional<std::string> {
        (void)ip::add_bot(server, seed, profile);
        return ended();
    };
    std::optional<std::string> why = bot(1, vgm_profile::DummyV1);
    if (!why) why = play_for(300, true);
    if (!why) {
        (void)cp::join_and_play(server, client, now);
        why = ended();
    }
    if (!why) why = bot(2, vgm_profile::ModernV1);
    if (!why) why = play_for(700, true);
    if (!why) why = bot(3, vgm_profile::ModernV1);
    if (!why) why = bot(4, vgm_profile::ExpertV1);
    if (!why) why = play_for(3000, false);
    if (!why && !server.session.clients.connected_slot(client)) why = "the client was dropped";
    if (why) return *why;
    (void)testing::internal::GetCapturedStderr();
    return {};
}

const std::string unplayableSum =
    ": start health and armor, each counted as at least the 200 pickups give, may add up to at "
    "most 32767";

// Refused before the machine has them, as a value the image cannot carry
// is: on the console, by a vote and at start-up; what is taken plays.
TEST(SettingLimits, StartingHealthAndArmorTheGameCannotPlayAreRefusedWhereSet) {
    ip::ServerOptions options;
    options.map = stocked_map();
    cb::ConsoleBench bench(options);
    const struct {
        const char* line;
        Lines replies;
        const char* health;  // read back after the line
        const char* armor;
    } steps[] = {
        {"g_start_health 0",
         {"Couldn't set g_start_health to 0: start health must be at least 1"},
         "100",
         "50"},
        {"set g_start_health 0",
         {"Couldn't set g_start_health to 0: start health must be at least 1"},
         "100",
         "50"},
        {"g_start_armor 32568",
         {"Couldn't set g_start_armor to 32568" + unplayableSum},
         "100",
         "50"},
        {"g_start_health 32767",
         {"Couldn't set g_start_health to 32767" + unplayableSum},
         "100",
         "50"},
        {"g_start_armor 32567", {}, "100", "32567"},
        {"g_start_health 201",
         {"Couldn't set g_start_health to 201" + unplayableSum},
         "100",
         "32567"},
        {"g_start_health 200", {}, "200", "32567"},
        {"g_start_health 1", {}, "1", "32567"},
        {"g_start_armor 16383", {}, "1", "16383"},
        {"g_start_health 16384", {}, "16384", "16383"},
        {"g_start_armor 16384",
         {"Couldn't set g_start_armor to 16384" + unplayableSum},
         "16384",
         "16383"},
        // Beyond the game's own range, its own refusal.
        {"g_start_armor 32768",
         {"Couldn't set g_start_armor to 32768: the game refuses that value"},
         "16384",
         "16383"},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.line);
        qz_test_support::ExportStandIn counted{true};
        const qs::Packets packets = bench.run(step.line);
        // Told to everyone, as every refused value is.
        EXPECT_EQ(cp::texts_to(packets, bench.player_address), step.replies);
        EXPECT_EQ(bench.value("g_start_health"), step.health);
        EXPECT_EQ(bench.value("g_start_armor"), step.armor);
        if (!step.replies.empty()) {
            EXPECT_EQ(counted.calls(qz_test_support::Export::Step), 0u);
        }
        ASSERT_FALSE(bench.server.driver.failed());
    }
    ASSERT_TRUE(bench.server.driver.snapshot_heads());
    EXPECT_EQ(bench.server.driver.snapshot_heads()->rules.start_health, 16384u);
    EXPECT_EQ(bench.server.driver.snapshot_heads()->rules.start_armor, 16383u);
    EXPECT_EQ(played_match(bench.server, cb::benchStart), "");

    // A vote's values are clamped to 1..999, and meet the same bound.
    cb::ConsoleBench voted(options);
    EXPECT_EQ(voted.replies("g_start_health 32000"), Lines{});
    EXPECT_EQ(cp::texts_to(voted.server.carry_out_vote("start_armor", "999", cb::benchStart),
                           voted.player_address),
              Lines{"Couldn't set g_start_armor to 999" + unplayableSum});
    EXPECT_EQ(voted.value("g_start_armor"), "50");
    EXPECT_EQ(cp::texts_to(voted.server.carry_out_vote("start_armor", "767", cb::benchStart),
                           voted.player_address),
              Lines{});
    EXPECT_EQ(voted.value("g_start_armor"), "767");
    EXPECT_EQ(played_match(voted.server, cb::benchStart), "");
}

// A preset replaces both; its armour is taken first, so that its health is
// never held against the armour it replaces.
TEST(SettingLimits, APresetsStartingHealthIsTakenBesideTheArmorItBrings) {
    ip::ServerOptions options;
    options.map = stocked_map();
    cb::ConsoleBench bench(options);
    EXPECT_EQ(bench.replies("g_start_armor 32567"), Lines{});
    qz_server::presets::PresetRules rules;
    rules.start_health = 250;
    rules.start_armor = 200;
    rules.start_slugs = 10;
    rules.start_rockets = 20;
    rules.start_cells = 100;
    rules.timelimit = 3;
    rules.armor_absorb_bits = 0x3F2AAAABu;
    const qs::Packets packets =
        bench.server.apply_preset_rules(qz_server::presets::PresetKind::Dmm4, rules);
    for (const std::string& text : cp::texts_to(packets, bench.player_address)) {
        EXPECT_EQ(text.find("Couldn't set"), std::string::npos) << text;
    }
    EXPECT_EQ(bench.value("g_start_health"), "250");
    EXPECT_EQ(bench.value("g_start_armor"), "200");
}

TEST(SettingLimits, StartingHealthAndArmorTheGameCannotPlayEndStartUpNamed) {
    const struct {
        std::vector<std::pair<std::string, std::string>> settings;
        std::string error;
    } cases[] = {
        {{{"g_start_health", "0"}},
         "Couldn't set g_start_health to 0: start health must be at least 1"},
        {{{"g_start_armor", "32767"}}, "Couldn't set g_start_armor to 32767" + unplayableSum},
        {{{"g_start_health", "32568"}}, "Couldn't set g_start_health to 32568" + unplayableSum},
        {{{"g_start_health", "+16384"}, {"g_start_armor", "16384"}},
         "Couldn't set g_start_armor to 16384, g_start_health to +16384" + unplayableSum},
        // In Clan Arena spawns take their own values, but a mode change
        // keeps these.
        {{{"g_mode", "ca"}, {"g_start_armor", "32767"}},
         "Couldn't set g_start_armor to 32767" + unplayableSum},
        // The game's own refusal keeps its words.
        {{{"g_start_health", "40000"}, {"g_start_armor", "32767"}},
         "machine init failed: the game refuses g_start_health 40000"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.settings));
        const auto server = started_with(c.settings);
        ASSERT_FALSE(server.has_value());
        EXPECT_EQ(qz_server::debug(server.error()), "GameMachineExecution(\"" + c.error + "\")");
    }
    // A value from a password is not shown.
    config::ServerConfig startup = config::ServerConfig::default_();
    startup.startup_params = {{"g_start_armor", "32600"}};
    startup.not_shown_values = {"32600"};
    testing::internal::CaptureStderr();
    const auto hidden = qs::Server::create_with_map(std::move(startup), ip::bundled_map(),
                                                    std::nullopt, ip::startedAt);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_FALSE(hidden.has_value());
    EXPECT_EQ(
        qz_server::debug(hidden.error()),
        "GameMachineExecution(\"Couldn't set g_start_armor to (not shown)" + unplayableSum + "\")");
    EXPECT_TRUE(started_with({{"g_start_health", "32567"}}).has_value());
    EXPECT_TRUE(started_with({{"g_start_health", "16384"}, {"g_start_armor", "16383"}}));
}

// Candidates around every range a game parameter has, in increasing order.
std::vector<std::string> candidates(const config::SettingRow& row) {
    const bool decimal = row.number == config::Number::Decimal;
    std::vector<std::string> values = {"-1", "0"};
    if (decimal) values.insert(values.end(), {"1.4e-45", "1.1754942e-38", "1.1754944e-38", "0.5"});
    values.insert(values.end(), {"1", "2", "200", "201", "30000", "30001", "32567", "32568",
                                 "32767", "32768", "35791", "35792", "2147483647", "2147483648"});
    if (decimal) values.insert(values.end(), {"3.4028235e38", "3.5e38"});
    const double step = decimal ? 0.1 : 1;
    for (const config::Range& range : {row.nearest, row.takes}) {
        for (const double end : {range.min, range.max}) {
            if (!std::isfinite(end)) continue;
            for (const double value : {end - step, end, end + step}) {
                char text[64];
                const auto written = std::to_chars(text, text + sizeof text, value);
                values.emplace_back(text, written.ptr);
            }
        }
    }
    std::ranges::sort(values, [](const std::string& a, const std::string& b) {
        return std::stod(a) < std::stod(b);
    });
    const auto same = [](const std::string& a, const std::string& b) {
        return std::stod(a) == std::stod(b);
    };
    values.erase(std::unique(values.begin(), values.end(), same), values.end());
    return values;
}

// Each value at an end of a run of candidates that start-up takes, a range
// of the setting as the server has it, plays a match through; the values
// beside it are refused, naming the setting.
TEST(SettingLimits, EveryEndOfWhatStartUpTakesPlaysWithBotsAndAClient) {
    std::vector<std::pair<std::string, std::vector<std::string>>> table;
    for (const config::SettingRow& row : config::game_param_table()) {
        table.emplace_back(std::string(row.key), candidates(row));
    }
    table.emplace_back("bot_inacc",
                       std::vector<std::string>{"-1", "0", "1.7976931348623157e308", "1.8e308"});
    std::size_t played = 0;
    for (const auto& [key, values] : table) {
        std::vector<bool> taken;
        for (const std::string& value : values) {
            SCOPED_TRACE(key + " " + value);
            const auto server = started_on_stocked_map({{key, value}});
            if (!server) {
                EXPECT_NE(qz_server::display(server.error()).find(key), std::string::npos)
                    << qz_server::display(server.error());
            }
            taken.push_back(server.has_value());
        }
        for (std::size_t i = 0; i < values.size(); ++i) {
            const bool end = i == 0 || i + 1 == values.size() || !taken[i - 1] || !taken[i + 1];
            if (!taken[i] || !end) continue;
            SCOPED_TRACE(key + " " + values[i]);
            auto server = started_on_stocked_map({{key, values[i]}});
            ASSERT_TRUE(server.has_value());
            EXPECT_EQ(played_match(*server, qz_server_core::monotonic_now()), "");
            ++played;
        }
    }
    // Every setting has both ends of its range played, at least.
    EXPECT_GE(played, 2 * table.size() - 1);
}

// The starting health and armour at the ends of what they take together,
// with the neighbours just outside, in every mode the map hosts.
TEST(SettingLimits, StartingHealthAndArmorAtTheirEdgesPlayInEveryMode) {
    using Settings = std::vector<std::pair<std::string, std::string>>;
    const struct {
        Settings settings;
        bool taken;
    } cases[] = {
        {{{"g_start_health", "1"}, {"g_start_armor", "50"}}, true},
        {{{"g_start_health", "0"}, {"g_start_armor", "50"}}, false},
        {{{"g_start_health", "32567"}, {"g_start_armor", "50"}}, true},
        {{{"g_start_health", "32568"}, {"g_start_armor", "50"}}, false},
        {{{"g_start_health", "32767"}, {"g_start_armor", "50"}}, false},
        {{{"g_start_health", "100"}, {"g_start_armor", "0"}}, true},
        {{{"g_start_health", "100"}, {"g_start_armor", "32567"}}, true},
        {{{"g_start_health", "100"}, {"g_start_armor", "32568"}}, false},
        {{{"g_start_health", "100"}, {"g_start_armor", "32767"}}, false},
        {{{"g_start_health", "32567"}, {"g_start_armor", "200"}}, true},
        {{{"g_start_health", "32567"}, {"g_start_armor", "201"}}, false},
        {{{"g_start_health", "200"}, {"g_start_armor", "32567"}}, true},
        {{{"g_start_health", "16384"}, {"g_start_armor", "16383"}}, true},
        {{{"g_start_health", "16384"}, {"g_start_armor", "16384"}}, false},
    };
    std::size_t modes = 0;
    for (const char* mode : {"ffa", "duel", "tdm", "ctf", "midair", "ca", "dmm4", "sacrifice"}) {
        if (!started_on_stocked_map({{"g_mode", mode}})) continue;
        ++modes;
        for (const auto& c : cases) {
            Settings settings{{"g_mode", mode}};
            settings.insert(settings.end(), c.settings.begin(), c.settings.end());
            SCOPED_TRACE(testing::PrintToString(settings));
            auto server = started_on_stocked_map(settings);
            ASSERT_EQ(server.has_value(), c.taken)
                << (server ? std::string() : qz_server::display(server.error()));
            if (server) {
                EXPECT_EQ(played_match(*server, qz_server_core::monotonic_now()), "");
            }
        }
    }
    EXPECT_GE(modes, 4u);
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
            const bool restarted = bench.server.map_restart(cb::benchStart).has_value();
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
