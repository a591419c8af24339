// A server in Sacrifice over the real machine on the bundled map: started
// from parameters that carry a time limit, reached by a map change, joined
// through the handshake and played into an active match.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>

#include "server/config/config.hpp"
#include "server/server.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"

namespace sacrifice_server_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
namespace qs = qz_server::server;
using qz_server::game_mode::GameModeKind;
using qz_server_core::Duration;
using qz_server_core::Instant;

// The mode number that the startup parameter g_mode, the restart call and the machine's own mode()
// share; the first test passes it as the text "7".
constexpr std::uint8_t sacrifice_number = 7;

// The machine's own rules: Sacrifice without a time limit, the layout held.
void expect_sacrifice_machine(const qs::Server& server) {
    EXPECT_EQ(server.driver.mode(), sacrifice_number);
    // The heads are optional, so their presence is checked before they are dereferenced. A failed
    // ASSERT here leaves only this helper; the calling test goes on.
    ASSERT_TRUE(server.driver.snapshot_heads().has_value());
    EXPECT_EQ(server.driver.snapshot_heads()->rules.time_limit_ms, 0u);
    EXPECT_TRUE(server.driver.snapshot_heads()->sacrifice.has_value());
}

// The parameter and the running rule are checked apart: g_timelimit must still read "10" after the
// start, while the machine's time_limit_ms must be 0.
TEST(SacrificeServer, StartsWhenTheStartupParametersAlsoSetATimeLimit) {
    auto config = qz_server::config::ServerConfig::default_();
    config.startup_params = {{"g_mode", "7"}, {"g_timelimit", "10"}};
    testing::internal::CaptureStderr();
    auto server = qs::Server::create_with_map(std::move(config), ip::bundled_map(), std::nullopt,
                                              ip::startedAt);
    // Read before the first assertion, which ends the capture on every path and lets a failed
    // start print what the server wrote.
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(server.has_value()) << qz_server::display(server.error()) << lines;
    EXPECT_EQ(server->parameters.get("g_timelimit"), "10");
    expect_sacrifice_machine(*server);
}

TEST(SacrificeServer, AMapChangeIntoSacrificeIsNotRefused) {
    testing::internal::CaptureStderr();
    qs::Server server = ip::make_server();
    auto rules = qs::Server::build_live_rules(server.parameters, server.map, std::nullopt, 0);
    ASSERT_TRUE(rules);
    // The rules handed to the restart must carry a time limit, or the final check for 0 would
    // prove nothing about the change of mode.
    ASSERT_NE(rules->time_limit_ms, 0u);
    const auto restarted = server.restart_game_world_as(sacrifice_number, *rules, ip::startedAt);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(restarted.has_value());
    // The result has two layers: the call may fail outright, or succeed and carry a refusal. The
    // refusal's text is dereferenced only when this expectation fails, and then it is there.
    EXPECT_FALSE(restarted->refusal.has_value()) << *restarted->refusal;
    EXPECT_TRUE(server.running());
    EXPECT_EQ(server.driver.epoch(), 2u);
    ASSERT_TRUE(server.driver.snapshot_projection());
    expect_sacrifice_machine(server);
}

TEST(SacrificeServer, AClientJoinsThroughTheHandshakeAndFollowsTheMatch) {
    testing::internal::CaptureStderr();
    qs::Server server = ip::make_server(ip::in_mode(GameModeKind::Sacrifice));
    expect_sacrifice_machine(server);
    ASSERT_TRUE(ip::add_bot(server, 3));
    ASSERT_TRUE(ip::add_bot(server, 4));
    // At least 1 ms, so that time moves on at every tick even if the configured step came out as
    // 0.
    const Duration step = Duration::from_millis(static_cast<std::uint64_t>(
        std::max<std::int64_t>(qz_server::config::step_msec(server.parameters).count(), 1)));
    Instant now = Instant::from_nanos(2'000'000'000);
    // Two ready bots: a countdown, then a match whose start needs the layout.
    for (int i = 0; i < 400 && server.driver.match_phase() != 1; ++i) {
        now = now.plus(step);
        ASSERT_TRUE(server.tick(now).has_value());
    }
    (void)testing::internal::GetCapturedStderr();
    // The loop also gives up after 400 ticks, so this tells a started match from a countdown that
    // never finished.
    ASSERT_EQ(server.driver.match_phase(), 1);
    ASSERT_TRUE(server.running());

    // A client without the Sacrifice extension is told to update.
    qz_test_support::ConnectRequest old_client;
    old_client.extensions = "ctf-v1";
    const auto refused_at = ip::test_address(2);
    testing::internal::CaptureStderr();
    // Both requests arrive at the same instant from different addresses, so the refusal and the
    // join can each be checked by destination.
    const auto refused = server.handle_packet(cp::connect_packet(old_client), refused_at, now);
    const auto address = ip::test_address(1);
    const auto joined = server.handle_packet(cp::connect_packet(), address, now);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(cp::drop_text_to(refused, refused_at),
              "Old client version, update at " + server.config.update_site + ".");
    EXPECT_FALSE(server.session.clients.connected_slot(refused_at));
    ASSERT_TRUE(cp::has_init_to(joined, address));
    ASSERT_TRUE(server.session.clients.connected_slot(address));
    server.handle_packet(cp::first_input_packet(), address, now);

    testing::internal::CaptureStderr();
    for (int i = 0; i < 30; ++i) {
        // It plays on: an input a tick pays for its state packets.
        qz_protocol::legacy_wire::ClientInput input;
        // Numbered 2 to 31, since one input has already been sent above.
        input.sequence = 2 + i;
        server.handle_packet(qz_test_support::input_packet(input), address, now);
        now = now.plus(step);
        const auto out = server.tick(now);
        ASSERT_TRUE(out.has_value()) << i;
        // Counts this client's packets whose first byte is 13, ruling out empty ones before that
        // byte is read. Exactly one is expected per tick: neither a gap nor a duplicate passes.
        std::size_t states = 0;
        for (const auto& packet : *out)
            states +=
                packet.destination == address && !packet.bytes.empty() && packet.bytes[0] == 13;
        EXPECT_EQ(states, 1u) << i;
    }
    (void)testing::internal::GetCapturedStderr();
    EXPECT_TRUE(server.running());
    EXPECT_FALSE(server.driver.failed());
    EXPECT_TRUE(server.driver.snapshot_heads()->sacrifice.has_value());
}

}  // namespace sacrifice_server_test
