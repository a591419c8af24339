// Settings at the edges of what the game plays, through the built server.
// On a map whose every spawn lands on whoever stands at its one site, which
// holds a health and an armour pickup, bots and a client that stands, moves,
// jumps and fires each weapon play: a value the server takes, from the
// file, the command line or the console, never ends it; one the game could
// not play is refused where it is set.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "protocol/parameters.hpp"
#include "tests/support/MapTexts.hpp"
#include "tests/support/ServerProcess.hpp"
#include "tests/support/TempDirectory.hpp"
#include "tests/support/TestClient.hpp"

namespace end_to_end_setting_limits_test {

using namespace std::chrono_literals;
using qz_test_support::button;
using qz_test_support::deadline_after;
using qz_test_support::ServerProcess;
using qz_test_support::TestClient;
namespace bit = qz_protocol::legacy_game_state_layout_generated::button_bit;

const std::string adminPassword = "edge-admin-5";
const std::string unplayableSum =
    ": start health and armor, each counted as at least the 200 pickups give, may add up to at "
    "most 32767";

struct Case {
    std::string config_text;
    std::vector<std::string> arguments;
    // Console lines the client runs as administrator once it has joined,
    // each with the reply it expects (empty for none).
    std::vector<std::pair<std::string, std::string>> console;
};

ServerProcess::Options options_for(const Case& c, const std::string& map) {
    ServerProcess::Options options;
    options.config_text = c.config_text;
    options.arguments = {"--map-path",       map,          "--startup-bots", "3",
                         "--admin-password", adminPassword};
    options.arguments.insert(options.arguments.end(), c.arguments.begin(), c.arguments.end());
    return options;
}

bool joined(TestClient& client, qz_test_support::Deadline deadline) {
    qz_test_support::ConnectRequest request;
    request.name = "edger";
    std::optional<qz_test_support::ServerPacket> init;
    while (!init && std::chrono::steady_clock::now() < deadline) {
        if (!client.send_connect(request)) return false;
        init = client.wait_for_type(qz_protocol::S2CType::Init, deadline_after(250ms));
    }
    return init.has_value();
}

// The replies to each line, in order; "" where none came before the next.
std::vector<std::string> run_as_administrator(TestClient& client, const Case& c) {
    qz_protocol::Parameters login;
    login.insert("arg", adminPassword);
    client.send_kind(qz_test_support::client_kind::admin_login, login);
    std::vector<std::string> replies;
    if (!client.wait_for_text("'edger' has become an admin.", deadline_after(10000ms))) {
        return {"no administrator"};
    }
    for (const auto& [line, reply] : c.console) {
        qz_protocol::Parameters command;
        command.insert("cmd", line);
        client.send_kind(qz_test_support::client_kind::admin_command, command);
        if (reply.empty()) {
            client.play_until(deadline_after(300ms));
            replies.emplace_back();
        } else {
            replies.push_back(client.wait_for_text(reply, deadline_after(5000ms)) ? reply : "");
        }
    }
    return replies;
}

TEST(EndToEnd, SettingsAtTheEdgesOfWhatTheGamePlaysNeverEndTheServer) {
    const qz_test_support::TempDirectory directory;
    const std::string map =
        directory.write("crowded.map", qz_test_support::map_texts::stocked_single_spawn_map())
            .string();
    // Settings that do not act on one another share a run.
    const std::vector<Case> cases = {
        {"g_start_health 32567\ng_start_armor 0\ng_rail_damage 30000\ng_shaftdamage 30000\n"
         "g_rocketdamage 30000\ng_knockback 32767\ng_railreload 0\ng_rocketreload 0\n"
         "g_shaftreload 0\ng_powerups 1\ng_healthregen 200\ng_armorregen 200\n",
         {},
         {}},
        {"",
         {"g_start_health", "1", "g_start_armor", "32567", "g_maxspeed", "32767", "g_jumpspeed",
          "32767",
          // The accelerations at the largest whole number below 2^31 a single holds.
          "g_gravity", "32767", "g_groundaccel", "2147483520", "g_airaccel", "2147483520",
          "g_friction", "0", "g_itemradius", "32767", "g_selffactor", "3.4028235e38",
          "g_weakfactor", "3.4028235e38"},
         {}},
        {"g_start_health 200\ng_start_armor 32567\ng_start_slugs 32767\ng_start_rockets 32767\n"
         "g_start_cells 32767\ng_armorabsorb 1\ng_fraglimit 32767\ng_timelimit 32767\n"
         "bot_inacc 0\n",
         {},
         {}},
        // Set on the console while the game runs, and the bots' spawns after.
        {"",
         {},
         {{"g_start_health 16384", ""},
          {"g_start_armor 16383", ""},
          {"g_start_armor 16384", "Couldn't set g_start_armor to 16384" + unplayableSum},
          {"g_start_health 0", "Couldn't set g_start_health to 0: start health must be at least 1"},
          {"addbot", ""},
          {"addbot", ""}}},
    };
    std::vector<std::unique_ptr<ServerProcess>> processes;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (const Case& c : cases) {
        processes.push_back(std::make_unique<ServerProcess>(options_for(c, map)));
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].config_text + testing::PrintToString(cases[i].arguments));
        ASSERT_TRUE(processes[i]->started());
        clients.push_back(std::make_unique<TestClient>(processes[i]->port()));
        ASSERT_TRUE(joined(*clients[i], deadline_after(20000ms))) << processes[i]->standard_error();
    }
    for (std::size_t i = 0; i < cases.size(); ++i) {
        std::vector<std::string> expected;
        for (const auto& [line, reply] : cases[i].console) expected.push_back(reply);
        EXPECT_EQ(run_as_administrator(*clients[i], cases[i]), expected)
            << processes[i]->standard_error();
    }
    // Standing on the site first, so that every bot's spawn lands on the
    // client, then moving, jumping and firing each weapon in turn.
    const std::uint32_t phases[] = {
        0,
        button(bit::forward) | button(bit::fire1),
        button(bit::left) | button(bit::jump) | button(bit::fire2),
        button(bit::back) | button(bit::fire3),
    };
    std::size_t images = 0;
    for (const std::uint32_t buttons : phases) {
        const auto until = deadline_after(800ms);
        while (std::chrono::steady_clock::now() < until) {
            for (auto& client : clients) {
                images += client->play_until(deadline_after(5ms), buttons);
            }
        }
    }
    EXPECT_GT(images, 0u);
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].config_text + testing::PrintToString(cases[i].arguments));
        const std::string log = processes[i]->standard_error();
        EXPECT_EQ(processes[i]->wait_for_exit(std::chrono::steady_clock::now()), std::nullopt)
            << log;
        EXPECT_EQ(log.find("abandoned"), std::string::npos) << log;
        EXPECT_EQ(log.find("event=drop"), std::string::npos) << log;
        // Still sent the game as it goes on, with every player in it.
        EXPECT_GT(clients[i]->play_until(deadline_after(300ms)), 0u) << log;
        const auto newest = clients[i]->newest_image_sequence();
        ASSERT_TRUE(newest.has_value());
        std::size_t players = 0;
        for (std::size_t slot = 0; slot < 8; ++slot) {
            if (qz_test_support::image_entity_is(*clients[i]->image(*newest), slot,
                                                 qz_protocol::legacy_wire::WireEntityType::Player))
                ++players;
        }
        EXPECT_EQ(players, cases[i].console.empty() ? 4u : 6u);
    }
}

TEST(EndToEnd, StartingValuesTheGameCannotPlayEndStartUpNamed) {
    const qz_test_support::TempDirectory directory;
    const std::string map =
        directory.write("crowded.map", qz_test_support::map_texts::stocked_single_spawn_map())
            .string();
    const std::pair<Case, std::string> cases[] = {
        {{"g_start_health 0\n", {}, {}},
         "Couldn't set g_start_health to 0: start health must be at least 1"},
        {{"", {"g_start_armor", "32568"}, {}},
         "Couldn't set g_start_armor to 32568" + unplayableSum},
        {{"g_start_health 32567\ng_start_armor 201\n", {}, {}},
         "Couldn't set g_start_armor to 201, g_start_health to 32567" + unplayableSum},
    };
    std::vector<std::unique_ptr<ServerProcess>> processes;
    for (const auto& [c, error] : cases) {
        processes.push_back(std::make_unique<ServerProcess>(options_for(c, map)));
    }
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].first.config_text + testing::PrintToString(cases[i].first.arguments));
        ASSERT_TRUE(processes[i]->started());
        EXPECT_EQ(processes[i]->wait_for_exit(deadline_after(20000ms)), 1);
        const std::string log = processes[i]->standard_error();
        EXPECT_NE(log.find("\nError: GameMachineExecution(\"" + cases[i].second + "\")\n"),
                  std::string::npos)
            << log;
    }
}

}  // namespace end_to_end_setting_limits_test
