// A world with more triggers than any machine can number is refused before
// its teleports are linked (a test per pair of them), with the error the
// machine's install gives; a world within the limit is linked and installs.
#include <gtest/gtest.h>

#include <string>

#include "machine/step/MapInstall.hpp"
#include "machine/types/Identity.hpp"
#include "server/game/game_map.hpp"
#include "server/server.hpp"
#include "tests/support/ConsoleBench.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TeleportMaps.hpp"
#include "tests/support/TempDirectory.hpp"

namespace map_trigger_limit_test {

namespace game_map = qz_server::game_map;
namespace qs = qz_server::server;
namespace vgm = qz_server::vorn_game_machine;
namespace wg = qz_game_machine::wire_generated;
namespace cb = qz_test_support::console_bench;
using qz_test_support::teleport_maps::teleport_map_text;

// Both the parse and the conversion throw on failure, so a broken fixture shows up as an exception
// and can't be mistaken for the refusal under test.
game_map::GameMap teleport_map(std::size_t count, bool keep_items) {
    auto parsed = qz_map::Map::parse(teleport_map_text(count, keep_items));
    if (!parsed) throw std::runtime_error("teleport map: " + qz_map::display(parsed.error()));
    auto map = game_map::GameMap::from_map(std::move(*parsed));
    if (!map) throw std::runtime_error("teleport map: " + game_map::display(map.error()));
    return std::move(*map);
}

// Keeps the installed line out of the test's output.
struct QuietStderr {
    // GoogleTest allows one stderr capture at a time, so no capture may be open when this is
    // constructed. The destructor ends the capture and drops its text.
    QuietStderr() { testing::internal::CaptureStderr(); }
    ~QuietStderr() { testing::internal::GetCapturedStderr(); }
};

// The guard lives until the result has been built, so everything printed during start-up is
// swallowed whether the server is created or refused.
std::expected<qs::Server, qz_server::ServerError> create(const game_map::GameMap& map) {
    const QuietStderr quiet;
    return qs::Server::create_with_map(qz_server::config::ServerConfig::default_(), map,
                                       std::nullopt, qz_test_support::in_process::startedAt);
}

TEST(MapTriggerLimit, TheHostsLimitIsTheMachines) {
    // Every trigger takes a wire entity after the players, in every mode.
    EXPECT_EQ(game_map::maxMachineTriggers, QzGameMachine::maxDynamicEntitySlots);
    // The staged limit may be larger than the host's but not smaller, or a world the host accepts
    // could still be too big to stage.
    EXPECT_LE(game_map::maxMachineTriggers, QzGameMachine::stagedTriggerLimit);

    // The machine itself, given the unlinked world, answers the host's text.
    auto rules = qs::Server::build_live_rules(qz_test_support::in_process::default_parameters(),
                                              teleport_map(game_map::maxMachineTriggers + 1, false),
                                              std::nullopt, 0);
    ASSERT_TRUE(rules.has_value());
    // Empty touching lists show that the rules were built without linking the triggers, even
    // though the world is one over the limit.
    for (const vgm::LiveTrigger& trigger : rules->triggers)
        EXPECT_TRUE(trigger.trigger.touching.empty());
    testing::internal::CaptureStderr();
    const auto machine = vgm::GameMachine::create(qz_server_core::Instant{0},
                                                  qz_server_core::Duration::from_secs(20), *rules,
                                                  wg::GameMode::Ffa);
    // The capture is closed before the assertions. A failed ASSERT returns at once and would leave
    // it open for the next test.
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(machine.has_value());
    EXPECT_EQ(machine.error().reason, game_map::machineCatalogFullRefusal);
}

TEST(MapTriggerLimit, StartUpRefusesATooLargeWorldAndInstallsTheLargestOne) {
    const std::string refusal =
        "GameMachineExecution(\"" + std::string(game_map::machineCatalogFullRefusal) + "\")";
    // The sizes run from modest to huge. Linking 16384 triggers would mean testing over 134
    // million pairs, which is why the refusal has to come first.
    for (const std::size_t count : {std::size_t{121}, std::size_t{4096}, std::size_t{16384}}) {
        SCOPED_TRACE(count);
        const game_map::GameMap map = teleport_map(count, false);
        // The map is first asked directly, then a server is started with it. Start-up must give
        // the same reason, wrapped in its own error type.
        EXPECT_EQ(game_map::machine_world_refusal(map), game_map::machineCatalogFullRefusal);
        const auto server = create(map);
        ASSERT_FALSE(server.has_value());
        EXPECT_EQ(qz_server::debug(server.error()), refusal);
    }
    // Exactly the limit is still accepted, so together with the limit-plus-one case above the
    // boundary is pinned from both sides.
    const game_map::GameMap largest = teleport_map(game_map::maxMachineTriggers, false);
    EXPECT_FALSE(game_map::machine_world_refusal(largest).has_value());
    const auto server = create(largest);
    ASSERT_TRUE(server.has_value()) << qz_server::debug(server.error());
    // Some triggers of this layout do touch, so the empty lists in the test above come from
    // skipped linking and not from a map with nothing to link.
    EXPECT_FALSE(game_map::touching(largest.triggers, 0, 200.0).empty());
}

TEST(MapTriggerLimit, AMapChangeRefusesATooLargeWorldAndKeepsTheRunningOne) {
    qz_test_support::TempDirectory root;
    const auto path = root.write("many.map", teleport_map_text(4096, true));
    cb::ConsoleBench bench;
    const auto replies = bench.replies("g_map " + path.string());
    // Stops here unless there is exactly one reply, since the next check reads the first element.
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0],
              "Couldn't change map: game map error: invalid game map: the game machine refused "
              "the new world: " +
                  std::string(game_map::machineCatalogFullRefusal));
    // The refused change leaves the map setting at its former value, and the driver has not
    // failed, so the refusal reaches the console as a reply and does not stop the server.
    EXPECT_EQ(bench.value("g_map"), "qzmap1");
    EXPECT_FALSE(bench.server.driver.failed());
}

}  // namespace map_trigger_limit_test
