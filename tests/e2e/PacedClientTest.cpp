// A client that sends an input every other tick, among seven that send one
// every tick, all moving and firing: through the built server it still gets
// every image, as its inputs pay for them.
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "protocol/legacy_game_state_layout_generated.hpp"
#include "protocol/parameters.hpp"
#include "tests/support/ServerProcess.hpp"
#include "tests/support/TestClient.hpp"

namespace end_to_end_paced_client_test {

using namespace std::chrono_literals;
using qz_test_support::deadline_after;
using qz_test_support::ServerProcess;
using qz_test_support::TestClient;
using qz_test_support::TestClock;
namespace button = qz_protocol::legacy_game_state_layout_generated::button_bit;

TEST(EndToEnd, AClientSendingFifteenInputsASecondAmongMovingPlayersGetsEveryImage) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    constexpr std::size_t count = 8;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (std::size_t i = 0; i < count; ++i) {
        clients.push_back(std::make_unique<TestClient>(server.port()));
        qz_test_support::ConnectRequest request;
        request.name = "runner" + std::to_string(i);
        const auto init = clients.back()->connect(request, deadline_after(20000ms));
        ASSERT_TRUE(init && init->is(qz_protocol::S2CType::Init)) << server.standard_error();
        qz_protocol::Parameters play;
        play.insert("arg", "");
        ASSERT_TRUE(clients.back()->send_kind(qz_test_support::client_kind::play, play));
    }
    // The first sends 15 inputs a second, the others 30; each on its own
    // cadence, whatever the loop's own delays.
    const auto period = [](std::size_t i) {
        return i == 0 ? std::chrono::microseconds(1'000'000 / 15)
                      : std::chrono::microseconds(1'000'000 / 30);
    };
    std::array<TestClock::time_point, count> next{};
    std::array<std::uint64_t, count> inputs{};
    const auto play = [&](TestClock::time_point until) {
        while (TestClock::now() < until) {
            const auto now = TestClock::now();
            for (std::size_t i = 0; i < count; ++i) {
                if (next[i] == TestClock::time_point{}) next[i] = now;
                if (now < next[i]) continue;
                next[i] += period(i);
                // Runs, turns, strafes, jumps and fires; t counts its ticks.
                const auto t = static_cast<std::int64_t>(inputs[i]++ * (i == 0 ? 2 : 1) + i * 7);
                auto input = clients[i]->next_input();
                input.forward = t % 60 < 45;
                input.left = t % 40 < 10;
                input.jump = t % 50 == 0;
                input.fire1 = t % 20 < 3;
                input.yaw = static_cast<std::int16_t>(t * 150);
                clients[i]->send_input(input);
            }
            for (auto& client : clients)
                while (client->receive(TestClock::now())) {
                }
            clients[0]->receive(std::min(until, deadline_after(1ms)));
        }
    };
    // A second to settle, then four seconds counted.
    play(deadline_after(1000ms));
    TestClient& paced = *clients[0];
    const std::size_t before = paced.updates().size();
    const std::uint64_t inputs_before = inputs[0];
    const auto counted_from = TestClock::now();
    play(deadline_after(4000ms));
    const double seconds = std::chrono::duration<double>(TestClock::now() - counted_from).count();

    const auto& updates = paced.updates();
    ASSERT_GT(updates.size(), before + 1);
    std::size_t missed = 0;
    for (std::size_t k = before + 1; k < updates.size(); ++k)
        missed += updates[k].sequence - updates[k - 1].sequence - 1;
    const std::size_t got = updates.size() - before - 1;
    // The images the server made in the run are those it sent and those
    // it skipped: none skipped.
    EXPECT_EQ(missed, 0u) << got << " images, " << inputs[0] - inputs_before << " inputs in "
                          << seconds << " s";
    EXPECT_EQ(paced.state_failures(), 0u);
    EXPECT_EQ(server.standard_error().find("event=drop"), std::string::npos)
        << server.standard_error();
}

}  // namespace end_to_end_paced_client_test
