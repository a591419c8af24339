/*
 * Takes connection requests through the handshake and checks both sides of the result: what the
 * client is sent, and what the session and the machine hold afterwards. A request is first decoded
 * and checked for compatibility without asking the machine; the machine then reserves a slot, and
 * password, extensions and version may still refuse it. The rule that ties the tests together is
 * that a refusal must leave nothing behind on either side, so the same slot can be taken again at
 * once. Requests start from a default that is accepted, and each test changes only what it is
 * about.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "server/server.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"

namespace handshake_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
using qz_server::server::Server;
using qz_test_support::ConnectRequest;

const qz_server_core::Instant joinedAt = qz_server_core::Instant::from_nanos(2'000'000'000);
const std::string passwordText =
    "Server requires a password and yours was unset or invalid.\n"
    "See Menu.Multiplayer.EnterPassword or console variable 'password'.";

// The change is applied to a fresh default request, so a test names only the fields that matter to
// it and cannot affect another's request.
template <class Change>
ConnectRequest request_with(Change change) {
    ConnectRequest request;
    change(request);
    return request;
}

// Built from the server's own configuration, so the expected text follows the update site whatever
// it is set to.
std::string old_client_text(const Server& server) {
    return "Old client version, update at " + server.config.update_site + ".";
}

qz_protocol::Parameters discovery(std::vector<std::pair<std::string, std::string>> entries) {
    qz_protocol::Parameters params;
    for (const auto& [key, value] : entries) params.insert(key, value);
    return params;
}

TEST(Handshake, CompatibilityNeedsAllFourAdvertisedValuesOrNone) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> entries;
        bool compatible;
    };
    // None of the four keys means an older style of request, which is let through here; an
    // unrelated key such as "name" does not alter that. As soon as one of them is present, all
    // four are needed and must fit: leaving out only required_features is already a refusal. The
    // feature list may hold other names as long as ctf-v1 is among them.
    const std::vector<Case> cases = {
        {{}, true},
        {{{"name", "x"}}, true},
        {{{"asset_cohort", "core-v1"}}, false},
        {{{"discovery_schema", "1"}, {"game_protocol_epoch", "2"}, {"asset_cohort", "core-v1"}},
         false},
        {{{"discovery_schema", "1"},
          {"game_protocol_epoch", "2"},
          {"asset_cohort", "core-v1"},
          {"required_features", "bots, ctf-v1 ,x"}},
         true},
        {{{"discovery_schema", "1"},
          {"game_protocol_epoch", "3"},
          {"asset_cohort", "core-v1"},
          {"required_features", "ctf-v1"}},
         false},
        {{{"discovery_schema", "1"},
          {"game_protocol_epoch", "2"},
          {"asset_cohort", "core-v1"},
          {"required_features", "ctf-v2"}},
         false},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(Server::modern_client_is_compatible(discovery(cases[i].entries)),
                  cases[i].compatible)
            << "case " << i;
    }
}

TEST(Handshake, SuccessPlacesTheClientAnnouncesItAndLogsTheJoin) {
    Server server = ip::make_server();
    const auto address = ip::test_address(1);
    const auto other = ip::test_address(2);
    // Another player has to be present first, since the "connected" text is checked on someone
    // other than the newcomer.
    ASSERT_TRUE(cp::join(server, other, joinedAt, request_with([](auto& r) { r.name = "first"; })));

    // Capturing starts after the first join, so the log holds only the lines of the second one.
    testing::internal::CaptureStderr();
    const auto packets = server.handle_packet(cp::connect_packet(), address, joinedAt);
    const std::string log = testing::internal::GetCapturedStderr();

    const auto slot = server.session.clients.connected_slot(address);
    ASSERT_TRUE(slot);
    EXPECT_TRUE(cp::has_init_to(packets, address));
    EXPECT_EQ(cp::texts_to(packets, other), std::vector<std::string>{"'tester' connected."});
    const auto& record = server.session.slots[*slot];
    // The two capability flags come from the extensions in the default request, and they are kept
    // in the slot's record for later use.
    EXPECT_TRUE(record.fresh_admission);
    EXPECT_TRUE(record.ctf_v1);
    EXPECT_TRUE(record.sacrifice_v1);
    // The search stops at "map=", which leaves the test independent of the map that is loaded. The
    // count 2/8 already includes the newcomer.
    EXPECT_NE(log.find("qz-server client event=connect index=" + std::to_string(*slot) +
                       " remote=192.0.2.1:27960 name=\"tester\" humans=2/8 map="),
              std::string::npos)
        << log;
    // The body colour arrived; the eye is made to contrast with it.
    EXPECT_EQ(server.session.client_infos.slots[*slot].body_rgb,
              (std::array<std::uint8_t, 3>{255, 0, 0}));
}

// The team a join announces quotes the newcomer, whose name the activation
// already carries; the connected broadcast and the log line follow as
// before.
TEST(Handshake, TeamModeJoinsAnnounceTheNewcomerByName) {
    // The second player lands on the other team, so the two joins together show that the announced
    // team is the one actually given and not a fixed word.
    Server server = ip::make_server(ip::in_mode(ip::GameModeKind::Tdm));
    const auto alice = ip::test_address(1);
    const auto bob = ip::test_address(2);
    const auto first = server.handle_packet(
        cp::connect_packet(request_with([](auto& r) { r.name = "alice"; })), alice, joinedAt);
    testing::internal::CaptureStderr();
    const auto second = server.handle_packet(
        cp::connect_packet(request_with([](auto& r) { r.name = "bob"; })), bob, joinedAt);
    const std::string log = testing::internal::GetCapturedStderr();

    const std::vector<std::string> aliceJoin{"'alice' joined the cyan team.", "'alice' connected."};
    const std::vector<std::string> bobJoin{"'bob' joined the gold team.", "'bob' connected."};
    // Order matters in these lists: the team text comes before the "connected" text, and the
    // newcomer receives both just as the others do.
    EXPECT_EQ(cp::texts_to(first, alice), aliceJoin);
    EXPECT_EQ(cp::texts_to(second, alice), bobJoin);
    EXPECT_EQ(cp::texts_to(second, bob), bobJoin);
    EXPECT_TRUE(cp::has_init_to(second, bob));
    EXPECT_NE(log.find("qz-server client event=connect index=1 remote=192.0.2.2:27960 "
                       "name=\"bob\" humans=2/8 map="),
              std::string::npos)
        << log;
}

TEST(Handshake, RefusalsLeaveNoClientAndNoReservation) {
    // "refusal" holds the drop text to expect. The word "old" stands in for the outdated client
    // text, which needs a server's configuration and so cannot be built while the table is.
    struct Case {
        const char* what;
        qz_server::game_mode::GameModeKind mode;
        std::string password;
        ConnectRequest request;
        std::optional<std::string> refusal;  // none: joins
    };
    using qz_server::game_mode::GameModeKind;
    ConnectRequest plain;
    const auto no_ctf = request_with([](auto& r) { r.extensions = "sacrifice-v1"; });
    const auto with_password = request_with([](auto& r) { r.password = "Secret"; });
    const auto wrong_case = request_with([](auto& r) { r.password = "secret"; });
    // A longer password that begins with the right one must fail too, so comparing only the first
    // characters would not be enough.
    const auto longer = request_with([](auto& r) { r.password = "Secret1"; });
    const std::vector<Case> cases = {
        {"password ignored when unset", GameModeKind::Ffa, "", with_password, std::nullopt},
        {"password missing", GameModeKind::Ffa, "Secret", plain, passwordText},
        {"password differently cased", GameModeKind::Ffa, "Secret", wrong_case, passwordText},
        {"password longer", GameModeKind::Ffa, "Secret", longer, passwordText},
        {"password right", GameModeKind::Ffa, "Secret", with_password, std::nullopt},
        {"ctf without ctf-v1", GameModeKind::Ctf, "", no_ctf, "old"},
        {"ffa without ctf-v1", GameModeKind::Ffa, "", no_ctf, std::nullopt},
    };
    for (const auto& c : cases) {
        Server server = ip::make_server(ip::in_mode(c.mode));
        // Set on the running server before the request is sent; the handshake reads the password
        // from there.
        server.config.password = c.password;
        const auto address = ip::test_address(1);
        auto request = c.request;
        const auto packets = server.handle_packet(cp::connect_packet(request), address, joinedAt);
        const auto connected = server.session.clients.connected_slot(address);
        if (!c.refusal) {
            EXPECT_TRUE(connected) << c.what;
            EXPECT_TRUE(cp::has_init_to(packets, address)) << c.what;
            continue;
        }
        const std::string expected = *c.refusal == "old" ? old_client_text(server) : *c.refusal;
        EXPECT_EQ(cp::drop_text_to(packets, address), expected) << c.what;
        EXPECT_FALSE(connected) << c.what;
        // The session having no client is not enough. The machine must hold neither a player nor
        // an admission for the address, or the slot would stay taken by nobody.
        EXPECT_TRUE(server.driver.projection().empty()) << c.what;
        EXPECT_FALSE(server.driver.admitted_actor(address)) << c.what;
    }
}

TEST(Handshake, MalformedOrIncompatibleRequestsAreRefusedBeforeTheMachineIsAsked) {
    Server server = ip::make_server();
    const auto address = ip::test_address(1);
    // Taken before the first request and compared after both, so a single question to the machine
    // in either case would fail the test.
    const std::uint64_t calls = server.driver.calls();

    std::vector<std::uint8_t> malformed{qz_test_support::client_kind::connect, 9, 0};
    EXPECT_EQ(cp::drop_text_to(server.handle_packet(malformed, address, joinedAt), address),
              "Error.");
    // One of the four discovery values alone makes the request incompatible, so it is answered as
    // an outdated client and not as a malformed one.
    qz_protocol::Parameters cohort;
    cohort.insert("asset_cohort", "core-v1");
    EXPECT_EQ(cp::drop_text_to(
                  server.handle_packet(cp::kind_with_block(1, cohort), address, joinedAt), address),
              old_client_text(server));
    EXPECT_EQ(server.driver.calls(), calls);
    EXPECT_FALSE(server.session.clients.connected_slot(address));
}

TEST(Handshake, OlderClientsPlayInTheFirstThreeSlotsOnly) {
    Server server = ip::make_server();
    // Leaving the version out altogether marks the client as an older one, just as an old number
    // does for the fourth player below.
    const auto older = request_with([](auto& r) {
        r.name = "old";
        r.version = std::nullopt;
    });
    for (std::uint8_t host = 1; host <= 3; ++host) {
        const auto address = ip::test_address(host);
        const auto packets = server.handle_packet(cp::connect_packet(older), address, joinedAt);
        ASSERT_TRUE(server.session.clients.connected_slot(address)) << int(host);
        const auto texts = cp::texts_to(packets, address);
        ASSERT_GE(texts.size(), 2u);
        // Only the last two texts are compared, since others may come before them. The size check
        // above keeps the index from running below zero.
        EXPECT_EQ(texts[texts.size() - 2], "'old' connected.") << testing::PrintToString(texts);
        EXPECT_EQ(texts.back(),
                  "'old' is running an old version and should download an update from " +
                      server.config.update_site +
                      ", but is currently permitted to play because he is one of the first 3 "
                      "players.");
    }
    // The slots are numbered from 0, so the fourth player would get slot 3, the first one where an
    // older version is no longer let in.
    const auto fourth = ip::test_address(4);
    const auto refused = server.handle_packet(
        cp::connect_packet(request_with([](auto& r) { r.version = "1"; })), fourth, joinedAt);
    EXPECT_EQ(cp::drop_text_to(refused, fourth), old_client_text(server));
    EXPECT_FALSE(server.session.clients.connected_slot(fourth));
    // Three players remain in the machine and slot 3 is empty in the session, with its admission
    // flag off: the refusal took back everything that had been set up.
    EXPECT_EQ(server.driver.projection().size(), 3u);
    EXPECT_FALSE(server.session.clients.entry(3));
    EXPECT_FALSE(server.session.slots[3].fresh_admission);

    // A current client still takes the slot the old one gave back.
    EXPECT_EQ(cp::join(server, fourth, joinedAt), 3);
}

TEST(Handshake, ForcedVersionRefusesAnOlderClientEvenInTheFirstSlot) {
    Server server = ip::make_server();
    // Without this setting the same request would be let in, as the first three slots accept older
    // clients.
    server.config.force_version = true;
    const auto address = ip::test_address(1);
    const auto packets = server.handle_packet(
        cp::connect_packet(request_with([](auto& r) { r.version = "3"; })), address, joinedAt);
    EXPECT_EQ(cp::drop_text_to(packets, address), old_client_text(server));
    EXPECT_TRUE(server.driver.projection().empty());
    // The address itself is not held against the client: a request with the current version
    // succeeds right after the refusal.
    EXPECT_TRUE(cp::join(server, address, joinedAt));
}

TEST(Handshake, AFullServerRefusesUnlessABotYields) {
    Server server = ip::make_server();
    // One human and one bot fill both places, so the next request depends only on whether the bot
    // may be removed.
    server.config.max_clients = 2;
    ASSERT_TRUE(cp::join(server, ip::test_address(1), joinedAt));
    ASSERT_TRUE(ip::add_bot(server));
    const auto address = ip::test_address(3);

    EXPECT_EQ(
        cp::drop_text_to(server.handle_packet(cp::connect_packet(), address, joinedAt), address),
        "Server is full.");

    // The same address sends the same request as before, so the changed setting alone explains the
    // different answer.
    server.config.bots_yield_to_humans = true;
    const auto packets = server.handle_packet(cp::connect_packet(), address, joinedAt);
    EXPECT_TRUE(cp::has_init_to(packets, address));
    EXPECT_TRUE(server.session.clients.connected_slot(address));
    // Still two players, and neither is a bot: the newcomer took the bot's place and was not added
    // on top of the limit.
    EXPECT_EQ(server.driver.projection().size(), 2u);
    for (const auto& projection : server.driver.projection()) EXPECT_FALSE(projection.bot);

    // Humans only: nobody yields.
    const auto late = ip::test_address(4);
    EXPECT_EQ(cp::drop_text_to(server.handle_packet(cp::connect_packet(), late, joinedAt), late),
              "Server is full.");
}

TEST(Handshake, AnAddressTheMachineStillHoldsGetsAFreshInitPacket) {
    Server server = ip::make_server();
    const auto address = ip::test_address(1);
    const auto slot = cp::join(server, address, joinedAt);
    ASSERT_TRUE(slot);
    // The host forgot the client, the machine did not.
    server.session.clients.drop_human(*slot, qz_server_core::DropReason::Error);
    // The machine still knows the address, so the request must not create a second player. The
    // client gets its init packet again and the projection stays at one.
    const auto packets = server.handle_packet(cp::connect_packet(), address, joinedAt);
    EXPECT_TRUE(cp::has_init_to(packets, address));
    EXPECT_EQ(server.driver.projection().size(), 1u);
}

// Carries out the first half of a handshake by hand, because a reservation that is neither
// completed nor refused cannot be seen from outside when a whole packet is handled.
TEST(Handshake, RejectingAReservationFreesItInTheMachine) {
    Server server = ip::make_server();
    const auto address = ip::test_address(1);
    auto begun = server.driver.decide_begin_init(address, joinedAt);
    ASSERT_TRUE(begun);
    // The decision can be of several kinds, and only the prepared one carries a slot. The pointer
    // looks into "begun", which therefore has to stay alive while it is used.
    const auto* prepared =
        std::get_if<qz_server::vorn_game_machine::BeginDecision::Prepared>(&begun->decision.value);
    ASSERT_NE(prepared, nullptr);
    const std::uint8_t slot = prepared->slot;
    // The session must hold the client in the very slot the machine reserved, so that the
    // rejection has both sides to clear.
    ASSERT_TRUE(server.session.clients.connect_human_at(address, slot, joinedAt,
                                                        ip::client_timeout(server)));
    const auto packets = server.reject_reserved_init(
        slot, address, 4, qz_server::vorn_game_machine::RejectReason::Version);
    EXPECT_EQ(cp::drop_text_to(packets, address), old_client_text(server));
    EXPECT_FALSE(server.session.clients.entry(slot));
    // Giving a reservation back is a normal step and must not put the machine into its failed
    // state.
    EXPECT_FALSE(server.driver.failed());
    // The slot can be reserved again at once.
    EXPECT_EQ(cp::join(server, ip::test_address(2), joinedAt), slot);
}

}  // namespace handshake_test
