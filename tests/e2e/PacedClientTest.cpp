// A client that sends an input every other tick, among seven that send one
// every tick, all moving and firing: through the built server it still gets
// every image, as its inputs pay for them. Where the machine running the
// test cannot keep that pace, the client is owed the images its inputs paid
// for.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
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
    // cadence. A client that falls behind skips the inputs it missed
    // rather than sending them at once: a burst of inputs that all
    // acknowledge the same image is not what a paced client sends.
    const auto period = [](std::size_t i) {
        return i == 0 ? std::chrono::microseconds(1'000'000 / 15)
                      : std::chrono::microseconds(1'000'000 / 30);
    };
    std::array<TestClock::time_point, count> next{};
    std::array<std::uint64_t, count> inputs{};
    // The paced client's receipts: inputs that acknowledged an image no
    // input of its own had, sent soon after its previous input, so that
    // both acknowledged images were recent when they arrived. Each pays
    // for two images: what the client is owed follows what this run let
    // it send, not the machine's speed.
    std::uint64_t receipts = 0;
    std::optional<std::uint32_t> last_acked;
    TestClock::time_point last_sent{};
    const auto play = [&](TestClock::time_point until) {
        while (TestClock::now() < until) {
            // What came first, so that each input acknowledges the newest image.
            for (auto& client : clients)
                while (client->receive(TestClock::now())) {
                }
            const auto now = TestClock::now();
            for (std::size_t i = 0; i < count; ++i) {
                if (next[i] == TestClock::time_point{}) next[i] = now;
                if (now < next[i]) continue;
                next[i] += period(i);
                if (next[i] <= now) next[i] = now + period(i);
                // Runs, turns, strafes, jumps and fires; t counts its ticks.
                const auto t = static_cast<std::int64_t>(inputs[i]++ * (i == 0 ? 2 : 1) + i * 7);
                auto input = clients[i]->next_input();
                input.forward = t % 60 < 45;
                input.left = t % 40 < 10;
                input.jump = t % 50 == 0;
                input.fire1 = t % 20 < 3;
                input.yaw = static_cast<std::int16_t>(t * 150);
                if (i == 0) {
                    const auto acked = clients[0]->newest_image_sequence();
                    if (acked && last_acked && *acked > *last_acked && now - last_sent < 300ms)
                        ++receipts;
                    if (acked) last_acked = acked;
                    last_sent = now;
                }
                clients[i]->send_input(input);
            }
            clients[0]->receive(std::min(until, deadline_after(1ms)));
        }
    };
    // A second to settle, then four seconds counted.
    play(deadline_after(1000ms));
    TestClient& paced = *clients[0];
    const std::size_t before = paced.updates().size();
    const std::uint64_t inputs_before = inputs[0];
    const std::uint64_t receipts_before = receipts;
    const auto counted_from = TestClock::now();
    play(deadline_after(4000ms));
    const double seconds = std::chrono::duration<double>(TestClock::now() - counted_from).count();

    const auto& updates = paced.updates();
    ASSERT_GT(updates.size(), before + 1);
    // The images the server made in the window are the span of their
    // sequences; those it sent the paced client are those it got.
    const std::size_t made = updates.back().sequence - updates[before].sequence;
    const std::size_t got = updates.size() - before - 1;
    const std::uint64_t paid = receipts - receipts_before;
    const std::size_t owed = std::min<std::size_t>(made, 2 * paid);
    // Two images of slack for the window's edges: what was earned just
    // before it and spent just after.
    EXPECT_GE(got + 2, owed) << got << " of " << made << " images, " << inputs[0] - inputs_before
                             << " inputs (" << paid << " receipts) in " << seconds << " s";
    EXPECT_EQ(paced.state_failures(), 0u);
    EXPECT_EQ(server.standard_error().find("event=drop"), std::string::npos)
        << server.standard_error();
}

}  // namespace end_to_end_paced_client_test
