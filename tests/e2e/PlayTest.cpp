// Playing against the built server: inputs move a player, state packets
// turn into deltas once acknowledged, and two clients see one world.
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "tests/support/ServerProcess.hpp"
#include "tests/support/TestClient.hpp"

namespace end_to_end_play_test {

using namespace std::chrono_literals;
using qz_protocol::legacy_wire::WireEntityType;
using qz_test_support::deadline_after;
using qz_test_support::ServerProcess;
using qz_test_support::TestClient;
namespace bit = qz_protocol::legacy_game_state_layout_generated::button_bit;

std::string play_test_join(TestClient& client, const std::string& name) {
    qz_test_support::ConnectRequest request;
    request.name = name;
    const auto init = client.connect(request, deadline_after(20000ms));
    if (!init) return "no answer";
    if (!init->is(qz_protocol::S2CType::Init)) return "refused: " + init->text("msg").value_or("");
    return init->text("localid").value_or("no localid");
}

// How far a slot's player is from where it was in an earlier image.
double play_test_travel(const TestClient::Image& from, const TestClient::Image& to,
                        std::size_t slot) {
    const auto a = qz_test_support::image_player_position(from, slot);
    const auto b = qz_test_support::image_player_position(to, slot);
    if (!a || !b) return 0.0;
    const auto axis = [&](std::size_t i) {
        return static_cast<double>((*b)[i]) - static_cast<double>((*a)[i]);
    };
    return std::hypot(axis(0), axis(1), axis(2));
}

const TestClient::Image& play_test_newest(const TestClient& client) {
    return *client.image(*client.newest_image_sequence());
}

// Plays both in turns until each has received this many more images, as
// many as a second of play gives at the tick rate: the checks that follow
// count images and ticks of movement, so the play lasts as many ticks
// whatever the machine's pace (within a generous deadline).
void play_test_for_images(qz_test_support::Player first, qz_test_support::Player second,
                          std::size_t images) {
    const auto deadline = deadline_after(20000ms);
    std::size_t first_images = 0;
    std::size_t second_images = 0;
    while ((first_images < images || second_images < images) &&
           qz_test_support::TestClock::now() < deadline) {
        first_images += first.client->play_until(deadline_after(5ms), first.buttons);
        second_images += second.client->play_until(deadline_after(5ms), second.buttons);
    }
}

TEST(EndToEnd, ForwardMovesThePlayerAndAcknowledgedImagesComeAsDeltas) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    TestClient mover(server.port());
    TestClient watcher(server.port());
    watcher.set_acknowledging(false);
    ASSERT_EQ(play_test_join(mover, "mover"), "0") << server.standard_error();
    ASSERT_EQ(play_test_join(watcher, "watcher"), "1") << server.standard_error();

    // Standing still first, so that the player has spawned and landed.
    play_test_for_images({&mover, 0}, {&watcher, 0}, 21);
    ASSERT_TRUE(mover.newest_image_sequence().has_value());
    const TestClient::Image before = play_test_newest(mover);
    ASSERT_TRUE(qz_test_support::image_entity_is(before, 0, WireEntityType::Player));

    const std::uint32_t forward = qz_test_support::button(bit::forward);
    play_test_for_images({&mover, forward}, {&watcher, 0}, 30);
    const TestClient::Image& after = play_test_newest(mover);
    EXPECT_GT(play_test_travel(before, after, 0), 50.0);
    const auto latched = qz_test_support::image_player_input(after, 0);
    ASSERT_TRUE(latched.has_value());
    EXPECT_TRUE(latched->forward);
    EXPECT_FALSE(latched->back);
    EXPECT_GT(latched->sequence, 0);
    // The watcher stood still all along.
    EXPECT_LT(play_test_travel(before, after, 1), 1.0);

    // Every delta the mover got is against an image it acknowledged; the
    // watcher acknowledges nothing and gets full images only; both hold the
    // same image for every sequence.
    std::size_t deltas = 0;
    for (const auto& update : mover.updates()) {
        if (!update.delta) continue;
        ++deltas;
        EXPECT_TRUE(mover.acknowledged(update.base_sequence)) << update.base_sequence;
    }
    EXPECT_GT(deltas, 10U);
    for (const auto& update : watcher.updates()) EXPECT_FALSE(update.delta) << update.sequence;
    std::size_t compared = 0;
    for (const auto& update : mover.updates()) {
        const auto* full = watcher.image(update.sequence);
        if (!update.delta || full == nullptr) continue;
        ++compared;
        EXPECT_TRUE(*mover.image(update.sequence) == *full) << "sequence " << update.sequence;
    }
    EXPECT_GT(compared, 10U);
    EXPECT_EQ(mover.state_failures(), 0U);
    EXPECT_EQ(watcher.state_failures(), 0U);
}

TEST(EndToEnd, TwoClientsSeeEachOtherInOneWorld) {
    ServerProcess server;
    ASSERT_TRUE(server.started());
    TestClient alice(server.port());
    TestClient bob(server.port());
    ASSERT_EQ(play_test_join(alice, "alice"), "0") << server.standard_error();
    ASSERT_EQ(play_test_join(bob, "bob"), "1") << server.standard_error();

    play_test_for_images({&alice, 0}, {&bob, 0}, 21);
    EXPECT_TRUE(alice.has_received_text("'alice' connected."));
    EXPECT_TRUE(alice.has_received_text("'bob' connected."));
    EXPECT_TRUE(bob.has_received_text("'bob' connected."));
    for (const TestClient* viewer : {&alice, &bob}) {
        ASSERT_TRUE(viewer->newest_image_sequence().has_value());
        const auto& image = play_test_newest(*viewer);
        EXPECT_EQ(qz_test_support::image_client_info(image, 0)->name, "alice");
        EXPECT_EQ(qz_test_support::image_client_info(image, 1)->name, "bob");
        EXPECT_TRUE(qz_test_support::image_entity_is(image, 0, WireEntityType::Player));
        EXPECT_TRUE(qz_test_support::image_entity_is(image, 1, WireEntityType::Player));
    }

    const TestClient::Image before = play_test_newest(alice);
    const std::uint32_t forward = qz_test_support::button(bit::forward);
    play_test_for_images({&alice, 0}, {&bob, forward}, 30);
    EXPECT_GT(play_test_travel(before, play_test_newest(alice), 1), 50.0);
    EXPECT_LT(play_test_travel(before, play_test_newest(alice), 0), 1.0);

    std::size_t compared = 0;
    for (const auto& update : alice.updates()) {
        const auto* other = bob.image(update.sequence);
        if (other == nullptr) continue;
        ++compared;
        EXPECT_TRUE(*alice.image(update.sequence) == *other) << "sequence " << update.sequence;
    }
    EXPECT_GT(compared, 10U);
    EXPECT_EQ(alice.state_failures() + bob.state_failures(), 0U);
}

}  // namespace end_to_end_play_test
