/*
 * Sends parameter blocks for players who have already joined and checks three places where the
 * effect shows: the texts sent out, the name the machine projects, and the colours stored in the
 * session. Most steps go through the packet entry point. The failure test calls the parameter
 * handlers directly, since a failed machine already makes the packet entry point drop a connected
 * client before the name change could be seen to fail.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "protocol/parameters.hpp"
#include "server/server.hpp"
#include "server/state/client_session.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"

namespace client_params_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
namespace cs = qz_server::server::client_session;
namespace kind = qz_test_support::client_kind;
using qz_server::game_mode::GameModeKind;
using qz_server::server::Packets;
using qz_server::server::Server;
using qz_server_core::Duration;
using qz_server_core::Instant;

// Every test joins at this instant and counts milliseconds from it, so its steps lie in a fixed
// order without a real clock.
const Instant joinedAt = Instant::from_nanos(6'000'000'000);

Instant at_ms(std::uint64_t ms) {
    return joinedAt.plus(Duration::from_millis(ms));
}

std::vector<std::uint8_t> params_packet(
    std::initializer_list<std::pair<std::string_view, std::string_view>> entries) {
    qz_protocol::Parameters block;
    for (const auto& [key, value] : entries) block.insert(key, value);
    return cp::kind_with_block(kind::parameters, block);
}

// Reads the name from the machine's projection and not from the packets, which shows that a rename
// was committed there and not merely announced.
std::optional<std::string> projected_name(const Server& server, std::uint8_t slot) {
    return cs::client_info_display_name(server.driver.projection(), slot);
}

TEST(ClientParams, ARenameIsAnnouncedEvenWhenTheNameStaysAndTheMachineTakesIt) {
    Server server = ip::make_server();
    const auto player = ip::test_address(1);
    const auto other = ip::test_address(2);
    const auto slot = cp::join(server, player, joinedAt);
    ASSERT_TRUE(slot);
    ASSERT_TRUE(cp::join(server, other, joinedAt));

    const auto renamed = server.handle_packet(params_packet({{"name", "bob"}}), player, at_ms(1));
    EXPECT_EQ(cp::texts_to(renamed, other),
              std::vector<std::string>{"'tester' is now known as 'bob'"});
    EXPECT_EQ(projected_name(server, *slot), "bob");

    // The name is already "bob", so old and new are equal; the announcement is sent all the same,
    // and the renamed player receives it too.
    const auto same = server.handle_packet(params_packet({{"name", "bob"}}), player, at_ms(2));
    EXPECT_EQ(cp::texts_to(same, player), std::vector<std::string>{"'bob' is now known as 'bob'"});

    // The machine takes the first sixteen bytes.
    server.handle_packet(params_packet({{"name", "abcdefghijklmnopqrst"}}), player, at_ms(3));
    EXPECT_EQ(projected_name(server, *slot), "abcdefghijklmnop");
}

TEST(ClientParams, ColoursAreStoredAndTeamModesSayTheTeamPicksTheBody) {
    // "told" is whether the player gets the notice about body colour. It needs both a team mode
    // and a body colour in the block: Tdm with only an eye colour stays silent.
    struct Case {
        GameModeKind mode;
        bool body_sent;
        bool told;
    };
    const std::vector<Case> cases = {{GameModeKind::Ffa, true, false},
                                     {GameModeKind::Tdm, true, true},
                                     {GameModeKind::Tdm, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        Server server = ip::make_server(ip::in_mode(c.mode));
        const auto player = ip::test_address(1);
        const auto slot = cp::join(server, player, joinedAt);
        ASSERT_TRUE(slot);
        const auto packets =
            c.body_sent
                ? server.handle_packet(
                      params_packet({{"cl_color_body", "0 1 0"}, {"cl_color_eye", "0 0 1"}}),
                      player, at_ms(1))
                : server.handle_packet(params_packet({{"cl_color_eye", "1 1 0"}}), player,
                                       at_ms(1));
        EXPECT_EQ(cp::texts_to(packets, player),
                  c.told ? std::vector<std::string>{"Body color is controlled by your team."}
                         : std::vector<std::string>{});
        // In Tdm the body colour is stored as well, although the player was just told that the
        // team controls it. Components are sent as 0 to 1 and stored as 0 to 255, so "0 1 0"
        // becomes {0, 255, 0}.
        const auto& info = server.session.client_infos.slots[*slot];
        if (c.body_sent) {
            EXPECT_EQ(info.body_rgb, (std::array<std::uint8_t, 3>{0, 255, 0}));
            EXPECT_EQ(info.eye_rgb, (std::array<std::uint8_t, 3>{0, 0, 255}));
        } else {
            EXPECT_EQ(info.eye_rgb, (std::array<std::uint8_t, 3>{255, 255, 0}));
        }
    }
}

TEST(ClientParams, ANameThatDoesNotCommitDropsTheClientAndEveryoneHearsWhy) {
    Server server = ip::make_server();
    const auto player = ip::test_address(1);
    const auto other = ip::test_address(2);
    const auto slot = cp::join(server, player, joinedAt);
    ASSERT_TRUE(slot);
    ASSERT_TRUE(cp::join(server, other, joinedAt));
    // The machine must fail after both joins, because a failed one refuses new connections.
    server.driver.fail("test failure");

    qz_protocol::Parameters block;
    block.insert("name", "bob");
    // The block is passed in encoded form, as the handler does its own decoding. One name that
    // cannot be committed ends the session for everyone: the other player is dropped too, and the
    // server stops running.
    const auto packets = server.handle_client_params(*slot, block.encode(), joinedAt);
    EXPECT_EQ(cp::drop_text_to(packets, player), "Error.");
    EXPECT_EQ(cp::drop_text_to(packets, other), "Error.");
    EXPECT_FALSE(server.session.clients.connected_slot(player));
    EXPECT_FALSE(server.running());

    // The inner step is called once more on the same slot to see the error itself, which the
    // clients only hear as "Error.".
    const auto answer = server.apply_client_params(*slot, block, std::string_view("bob"));
    // This has to be an assertion that ends the test, because the error may be read only when the
    // answer holds no value.
    ASSERT_FALSE(answer);
    EXPECT_EQ(qz_server::display(answer.error()),
              "Vorn game machine executor failed closed: display name did not commit");
}

}  // namespace client_params_test
