// The longest client timeout start-up accepts, against the machine: an idle
// client's deadline is six timeouts past the machine's clock, and that sum
// must not overflow however long the machine has run before a map restart
// replaces it.
#include <gtest/gtest.h>

#include <string>

#include "machine/types/Identity.hpp"
#include "server/config/config.hpp"
#include "server/vorn_game_machine/game_machine.hpp"
#include "tests/support/DriverFixtures.hpp"
#include "tests/support/InProcessServer.hpp"

namespace client_timeout_test {

namespace config = qz_server::config;
namespace vgm = qz_server::vorn_game_machine;
namespace wg = qz_game_machine::wire_generated;
namespace ip = qz_test_support::in_process;
using qz_server_core::Duration;
using qz_server_core::Instant;

TEST(ClientTimeout, TheHostsIdleFactorIsTheMachines) {
    const QzGameMachine::MonotonicDurationNs timeout{config::maxClientTimeoutMs * 1'000'000u};
    EXPECT_EQ(QzGameMachine::MonotonicDurationNs::forIdle(timeout, true).value,
              config::idleTimeoutFactor * timeout.value);
    EXPECT_LE(config::idleTimeoutFactor * timeout.value,
              UINT64_MAX - config::machineClockReserveNs);
}

std::string failure(const auto& result) {
    return result.has_value() ? std::string("success") : result.error().reason;
}

// A human joins, goes idle and stays active that late in a machine's life
// with the longest timeout, and nothing overflows.
TEST(ClientTimeout, TheLongestTimeoutServesAnIdleClientLateInTheMachinesLife) {
    const Instant started{0};
    testing::internal::CaptureStderr();
    auto created =
        vgm::GameMachine::create(started, Duration::from_millis(config::maxClientTimeoutMs),
                                 qz_test_support::driver::smallLiveRules(), wg::GameMode::Ffa);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(created.has_value()) << created.error().reason;
    vgm::GameMachine& driver = *created;
    const auto address = ip::test_address(1);
    const Instant late{config::machineClockReserveNs - 1'000'000'000u};

    const auto begun = driver.decide_begin_init(address, late);
    ASSERT_TRUE(begun.has_value()) << failure(begun);
    const auto* prepared = std::get_if<vgm::BeginDecision::Prepared>(&begun->decision.value);
    ASSERT_NE(prepared, nullptr);
    ASSERT_TRUE(driver.commit_init(address, prepared->slot, late, {}).has_value());
    ASSERT_TRUE(driver.acknowledge_forced_views().has_value());
    const auto idle = driver.set_client_idle(prepared->slot, true);
    ASSERT_TRUE(idle.has_value()) << failure(idle);
    EXPECT_TRUE(idle->committed);
    const auto active = driver.note_activity(address, Instant{config::machineClockReserveNs});
    EXPECT_TRUE(active.has_value()) << failure(active);
    EXPECT_FALSE(driver.failed());
}

// Whatever built the configuration, the server is not created with a
// timeout above the maximum.
TEST(ClientTimeout, TheServerRefusesATimeoutAboveTheMaximum) {
    auto config = config::ServerConfig::default_();
    config.client_timeout = std::chrono::milliseconds(config::maxClientTimeoutMs + 1);
    testing::internal::CaptureStderr();
    const auto refused = qz_server::server::Server::create_with_map(config, ip::bundled_map(),
                                                                    std::nullopt, ip::startedAt);
    config.client_timeout = std::chrono::milliseconds(config::maxClientTimeoutMs);
    const auto accepted = qz_server::server::Server::create_with_map(config, ip::bundled_map(),
                                                                     std::nullopt, ip::startedAt);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(qz_server::debug(refused.error()),
              "ClientTimeoutTooLong { ms: " + std::to_string(config::maxClientTimeoutMs + 1) +
                  ", max_ms: " + std::to_string(config::maxClientTimeoutMs) + " }");
    EXPECT_TRUE(accepted.has_value()) << qz_server::debug(accepted.error());
}

}  // namespace client_timeout_test
