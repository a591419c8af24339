// The server copy that the client-packets fuzz target starts every input
// from: a copy plays on exactly as the server it was taken from, and
// playing it changes neither that server nor another copy.
#include <gtest/gtest.h>

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include "server/server.hpp"
#include "tests/support/MovingHumans.hpp"
#include "tests/support/ServerCopy.hpp"

namespace server_copy_test {

namespace qs = qz_server::server;
using qz_test_support::moving_humans::MovingHumans;

// Every packet of `ticks` more ticks of play, as destination and bytes.
std::vector<std::pair<std::string, std::vector<std::uint8_t>>> play(MovingHumans& run, int ticks) {
    std::vector<std::pair<std::string, std::vector<std::uint8_t>>> sent;
    const auto keep = [&](const qs::Packets& packets) {
        for (const auto& packet : packets)
            sent.emplace_back(qz_server_core::to_text(packet.destination), packet.bytes);
    };
    for (int i = 0; i < ticks; ++i) {
        for (auto& human : run.humans) {
            const auto packets =
                run.server.handle_packet(run.next_input(human), human.address, run.now);
            run.note(packets);
            keep(packets);
        }
        keep(run.tick());
    }
    return sent;
}

MovingHumans copy_of(const MovingHumans& run) {
    return MovingHumans{.server = qz_test_support::copy_server(run.server),
                        .humans = run.humans,
                        .now = run.now,
                        .step = run.step,
                        .ticks = run.ticks};
}

TEST(ServerCopy, PlaysOnAsTheOriginalAndLeavesItAsItWas) {
    MovingHumans original = qz_test_support::moving_humans::make(3, 40);
    // A console command first, so that the copy also carries console state.
    original.server.execute_command_with_depth_and_down(0, "set copied yes", 0, true, original.now);
    MovingHumans first = copy_of(original);
    MovingHumans second = copy_of(original);
    EXPECT_EQ(first.server.driver.last_version(), original.server.driver.last_version());
    EXPECT_EQ(first.server.driver.ticks(), original.server.driver.ticks());

    const auto first_sent = play(first, 60);
    ASSERT_TRUE(first.server.running());
    ASSERT_GE(first_sent.size(), 60u * 3);
    EXPECT_NE(first.server.driver.last_version(), original.server.driver.last_version());

    const auto original_sent = play(original, 60);
    const auto second_sent = play(second, 60);
    ASSERT_EQ(original_sent.size(), first_sent.size());
    for (std::size_t i = 0; i < first_sent.size(); ++i) {
        SCOPED_TRACE(i);
        ASSERT_EQ(original_sent[i], first_sent[i]);
        ASSERT_EQ(second_sent[i], first_sent[i]);
    }
    EXPECT_EQ(first.server.console_variable_value("copied"), std::string("yes"));
    EXPECT_EQ(first.server.driver.last_version(), original.server.driver.last_version());
}

}  // namespace server_copy_test
