/*
 * Drives a test client over loopback UDP against a fake server that frames, reassembles and
 * encodes with the server's own code. FakeServer has no thread: what a client sends stays in the
 * socket's buffer until a test calls receive(), which feeds datagrams to the transport until a
 * whole packet comes out. send() goes the other way through the same transport, while
 * send_datagram() skips framing so that malformed bytes can reach the client. Two tests at the end
 * need no socket and check the image readers and the raw datagram builder.
 */
#include "tests/support/TestClient.hpp"

#include "protocol/state_packets.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace test_client_test {

namespace lw = qz_protocol::legacy_wire;
namespace layout = qz_protocol::legacy_game_state_layout_generated;
using qz_protocol::Parameters;
using qz_protocol::S2CType;
using qz_server_core::SocketAddress;
using qz_test_support::Deadline;
using qz_test_support::deadline_after;
using qz_test_support::TestClient;
using qz_test_support::TestClock;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::milliseconds;

// Long enough for a loaded machine; a passing test never waits it out.
constexpr milliseconds fake_wait{2000};
// How long a test waits to see that nothing arrives.
constexpr milliseconds quiet_wait{60};

// The server's side of one loopback socket, framing and reassembling with the
// server's own transport.
class FakeServer {
  public:
    // A constructor cannot use gtest's ASSERT macros, so a failed setup is recorded and port_
    // stays 0. The object still counts as built, so its destructor runs and closes a socket that
    // opened but could not be bound.
    FakeServer() {
        // Non-blocking, so that recvfrom returns at once when nothing is queued and receive() can
        // keep checking its deadline.
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        // sin_port stays 0, so bind picks a free port; getsockname then writes the chosen one back
        // into the same struct.
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        if (fd_ < 0 || ::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            ADD_FAILURE() << "no loopback socket";
            return;
        }
        port_ = ntohs(local.sin_port);
    }
    ~FakeServer() {
        if (fd_ >= 0) ::close(fd_);
    }
    FakeServer(const FakeServer&) = delete;
    FakeServer& operator=(const FakeServer&) = delete;

    std::uint16_t port() const { return port_; }

    // The next whole packet and its sender.
    std::optional<std::pair<Bytes, SocketAddress>> receive(Deadline deadline) {
        // Larger than the biggest UDP payload, so a datagram is not cut short. The deadline is
        // checked before each read: one that has passed gives nullopt even with data queued.
        Bytes buffer(65536);
        while (TestClock::now() < deadline) {
            sockaddr_in from{};
            socklen_t length = sizeof from;
            const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &length);
            if (got < 0) {
                // Sleeps until data arrives or 5 ms pass, then the loop looks at the clock again.
                // The wait can thus overrun its deadline by about 5 ms.
                pollfd entry{fd_, POLLIN, 0};
                ::poll(&entry, 1, 5);
                continue;
            }
            const SocketAddress sender = SocketAddress::v4(127, 0, 0, 1, ntohs(from.sin_port));
            auto packet =
                transport.decode_incoming(std::span(buffer.data(), static_cast<std::size_t>(got)),
                                          sender, qz_server_core::monotonic_now());
            if (packet) return std::pair{std::move(*packet), sender};
        }
        return std::nullopt;
    }

    // Sends the bytes exactly as given. The host is fixed to loopback, so `to` supplies nothing
    // but the port, and a partial write counts as failure.
    bool send_datagram(std::span<const std::uint8_t> datagram, const SocketAddress& to) const {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(to.port());
        return ::sendto(fd_, datagram.data(), datagram.size(), 0,
                        reinterpret_cast<const sockaddr*>(&address),
                        sizeof address) == static_cast<ssize_t>(datagram.size());
    }

    // Framed by the transport, its datagrams sent in order or last first.
    bool send(Bytes packet, const SocketAddress& to, bool reversed = false) {
        const qz_server::transport::OutboundPacket outbound{std::move(packet), to};
        auto groups = transport.frame_outgoing_packet_groups(std::span(&outbound, 1));
        // One packet went in, so exactly one group must come out; otherwise it returns false
        // before anything is sent.
        if (groups.size() != 1) return false;
        auto& datagrams = groups[0];
        if (reversed) std::reverse(datagrams.begin(), datagrams.end());
        bool all = true;
        // The call stands left of && so that one failed datagram does not keep the remaining ones
        // from being sent.
        for (const auto& datagram : datagrams) all = send_datagram(datagram.bytes, to) && all;
        return all;
    }

    // Public so that tests can ask what it has learned about a client. Its state has to outlive a
    // single call, as receive() hands it one datagram at a time.
    qz_server::transport::NetTransport transport;

  private:
    int fd_ = -1;
    std::uint16_t port_ = 0;
};

// Puts the type byte ahead of the encoded block. Client packet kinds work too, cast to S2CType,
// since the enum is turned straight back into a byte.
Bytes tagged(S2CType type, std::initializer_list<std::pair<const char*, std::string>> entries) {
    Parameters block;
    for (const auto& [key, value] : entries) block.insert(key, value);
    return qz_protocol::encode_tagged(static_cast<std::uint8_t>(type), block);
}

// An image with a game time and a valid input record in every slot.
Bytes image_at(std::uint32_t time_ms, std::uint8_t fill_seed) {
    Bytes image(layout::image_size, 0);
    // Lowest byte first: 1033 is 0x409, so that image starts 09 04 00 00.
    for (int i = 0; i < 4; ++i)
        image[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(time_ms >> (8 * i));
    for (std::uint32_t slot = 0; slot < layout::max_players; ++slot) {
        image[layout::player_input_offset(slot)] = 12;
    }
    // Entity bytes that differ between seeds, with runs and single bytes.
    for (std::size_t i = 208; i < 208 + 4096; ++i) {
        // Seeds 3 and 5 share no factor with 7, so i * seed is a multiple of 7 exactly when i is:
        // byte 210 holds the seed, while 211 to 216 hold i % 3 under both. Two such images differ
        // here in one byte out of seven. A seed that is itself a multiple of 7 would fill the
        // whole range.
        image[i] = static_cast<std::uint8_t>((i * fill_seed) % 7 == 0 ? fill_seed : i % 3);
    }
    return image;
}

// Follows sequence 7 the whole way round: the client sends it, the server's transport remembers it
// for that address, and the replies carry it back. The request must be received before the server
// replies, as that is where the transport learns the number.
TEST(TestClientFraming, ConnectionRequestAndTheServersReply) {
    FakeServer server;
    TestClient client(server.port(), 7);
    ASSERT_TRUE(client.ok());
    qz_test_support::ConnectRequest request;
    request.name = "Ann";
    request.password = "pw";
    ASSERT_TRUE(client.send_connect(request));

    const auto received = server.receive(deadline_after(fake_wait));
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(received->second, client.address());
    ASSERT_FALSE(received->first.empty());
    EXPECT_EQ(received->first[0], qz_test_support::client_kind::connect);
    const auto block = Parameters::decode(std::span(received->first).subspan(1));
    ASSERT_TRUE(block.has_value());
    EXPECT_EQ(block->get("name"), "Ann");
    EXPECT_EQ(block->get("password"), "pw");
    // The test sets just the name and password, so these values come from the client's side of the
    // code.
    EXPECT_EQ(block->get("version"), "2");
    EXPECT_EQ(block->get("discovery_schema"), "1");
    EXPECT_EQ(block->get("game_protocol_epoch"), "2");
    EXPECT_EQ(block->get("asset_cohort"), "core-v1");
    EXPECT_EQ(block->get("required_features"), "ctf-v1");
    EXPECT_EQ(block->get("cl_extensions"), "ctf-v1 sacrifice-v1");
    EXPECT_EQ(server.transport.remembered_sequence(client.address()), 7u);

    ASSERT_TRUE(server.send(tagged(S2CType::Message, {{"msg", "'Ann' connected."}, {"info", ""}}),
                            client.address()));
    ASSERT_TRUE(server.send(
        tagged(S2CType::Init, {{"g_map", "qzmap1"}, {"map_generation", "0"}, {"localid", "3"}}),
        client.address()));
    ASSERT_TRUE(server.send(tagged(S2CType::Drop, {{"msg", "Server is full."}}), client.address()));
    // Message was sent before Init, so this wait has to step over it, while Drop stays queued for
    // the wait further down.
    const auto init = client.wait_for_type(S2CType::Init, deadline_after(fake_wait));
    ASSERT_TRUE(init.has_value());
    EXPECT_EQ(init->datagram_sequence, 7u);
    EXPECT_EQ(init->text("g_map"), "qzmap1");
    EXPECT_EQ(init->text("localid"), "3");
    // The message the wait passed over is still on record.
    EXPECT_TRUE(client.has_received_text("'Ann' connected."));
    const auto drop = client.wait_for_text("Server is full.", deadline_after(fake_wait));
    ASSERT_TRUE(drop.has_value());
    EXPECT_TRUE(drop->is(S2CType::Drop));
    EXPECT_EQ(drop->datagram_sequence, 7u);
    // Init is not counted, though it carries strings too: the record holds the Message, then the
    // Drop.
    ASSERT_EQ(client.texts().size(), 2u);
    EXPECT_EQ(client.texts()[1].type, S2CType::Drop);
}

// Each row's packet is read back before the next is sent, so a packet cannot be matched with the
// wrong row. The expected bytes are written out or built by the server's encoder, not by the
// client.
TEST(TestClientFraming, ClientPacketsAsTheServerReadsThem) {
    FakeServer server;
    TestClient client(server.port(), 11);
    ASSERT_TRUE(client.ok());
    lw::ClientInput input;
    input.sequence = 5;
    input.acked_snapshot_sequence = 42;
    input.client_time_ms = -3;
    input.pitch = -2;
    input.yaw = 16384;
    input.forward = true;
    input.fire1 = true;
    const std::string long_line(3000, 'x');  // three fragments
    const Bytes nonce_block = tagged(static_cast<S2CType>(19), {{"probe_nonce", "00ff"}});
    // In the input row the first 12 is the packet kind and the second opens the payload. Numbers
    // go lowest byte first: pitch -2 is FE FF, yaw 16384 is 00 40, then after two zero bytes come
    // time -3 as FD FF FF FF, sequence 5 and acknowledgement 42. Forward and fire1 together give
    // 0x21.
    const struct {
        const char* what;
        std::function<bool()> send;
        Bytes expected;
    } cases[] = {
        {"chat", [&] { return client.send_chat("hello"); },
         tagged(static_cast<S2CType>(14), {{"msg", "hello"}})},
        {"long chat", [&] { return client.send_chat(long_line); },
         tagged(static_cast<S2CType>(14), {{"msg", long_line}})},
        {"info query", [&] { return client.send_info_query(); }, Bytes{19}},
        {"info query with nonce", [&] { return client.send_info_query("00ff"); }, nonce_block},
        {"disconnect", [&] { return client.send_disconnect(); }, Bytes{3}},
        {"input", [&] { return client.send_input(input); },
         Bytes{12, 12, 0, 0xFE, 0xFF, 0x00, 0x40, 0, 0,    0xFD, 0xFF, 0xFF, 0xFF,
               5,  0,  0, 0,    42,   0,    0,    0, 0x21, 0,    0,    0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(c.send());
        const auto received = server.receive(deadline_after(fake_wait));
        ASSERT_TRUE(received.has_value());
        EXPECT_EQ(received->first, c.expected);
    }
    // The input record reads back as the server's decoder reads it.
    const Bytes packet = qz_test_support::input_packet(input);
    EXPECT_EQ(lw::ClientInput::decode_payload(std::span(packet).subspan(1)).value(), input);
}

// The junk goes out first, so the client must get past it to reach the real message. A bad
// datagram that stopped the reader or spoiled its fragment state would make the wait time out.
TEST(TestClientFraming, FragmentsReassembleInAnyOrderAndJunkIsPassedOver) {
    FakeServer server;
    TestClient client(server.port(), 3);
    ASSERT_TRUE(client.ok());
    const SocketAddress to = client.address();
    // 60 bytes is a header with no payload, so the 59-byte entry below is one byte short of a
    // header.
    Bytes stray(60, 0);
    stray[44] = 1;  // a count without the fragment flag
    Bytes too_many = qz_protocol::encode_net_datagram({0, qz_protocol::NetFragmentFields{9, 0, 65}},
                                                      Bytes(10, 15));
    // The fields are group, index and count. Indexes start at 0, so with a count of 2 the last is
    // 1, and 2 is just past the end.
    Bytes index_at_count = qz_protocol::encode_net_datagram(
        {0, qz_protocol::NetFragmentFields{9, 2, 2}}, Bytes(10, 15));
    // Well formed, but fragment 1 of group 10 is not sent. This half has to stay pending without
    // holding up the message after it.
    Bytes never_completes = qz_protocol::encode_net_datagram(
        {0, qz_protocol::NetFragmentFields{10, 0, 2}}, Bytes(1024, 15));
    for (const Bytes& junk : {Bytes(59, 0), stray, too_many, index_at_count, never_completes}) {
        ASSERT_TRUE(server.send_datagram(junk, to));
    }
    const std::string long_text(2500, 'm');
    ASSERT_TRUE(server.send(tagged(S2CType::Message, {{"msg", long_text}, {"info", ""}}), to,
                            /*reversed=*/true));
    const auto message = client.wait_for_type(S2CType::Message, deadline_after(fake_wait));
    ASSERT_TRUE(message.has_value());
    EXPECT_EQ(message->text("msg"), long_text);
    // The message has been taken already; nothing may follow it, neither a second copy nor the
    // unfinished group.
    EXPECT_FALSE(client.receive(deadline_after(quiet_wait)).has_value());
}

TEST(TestClientState, FullAndDeltaPacketsGiveTheSameImage) {
    FakeServer server;
    TestClient by_delta(server.port(), 1);
    TestClient by_full(server.port(), 2);
    ASSERT_TRUE(by_delta.ok() && by_full.ok());
    const Bytes first = image_at(1000, 3);
    const Bytes second = image_at(1033, 5);
    // With equal images, a client that ignored the delta and kept its base would pass.
    ASSERT_NE(first, second);

    ASSERT_TRUE(server.send(lw::encode_full_state_packet(1, first), by_delta.address()));
    const auto full = by_delta.wait_for_state(deadline_after(fake_wait));
    ASSERT_TRUE(full.has_value());
    EXPECT_EQ(full->sequence, 1u);
    EXPECT_FALSE(full->delta);

    ASSERT_TRUE(server.send(lw::encode_delta_state_packet(2, 1, first, second).value(),
                            by_delta.address()));
    ASSERT_TRUE(server.send(lw::encode_full_state_packet(2, second), by_full.address()));
    const auto delta = by_delta.wait_for_state(deadline_after(fake_wait));
    ASSERT_TRUE(delta.has_value());
    EXPECT_TRUE(delta->delta);
    EXPECT_EQ(delta->base_sequence, 1u);
    ASSERT_TRUE(by_full.wait_for_state(deadline_after(fake_wait)).has_value());
    ASSERT_NE(by_delta.image(2), nullptr);
    ASSERT_NE(by_full.image(2), nullptr);
    EXPECT_EQ(*by_delta.image(2), second);
    EXPECT_EQ(*by_full.image(2), second);
    // Applying the delta must make a new image and leave its base unchanged, so that image 1 can
    // still serve as a base.
    EXPECT_EQ(*by_delta.image(1), first);
    EXPECT_EQ(by_delta.state_failures(), 0u);

    // A delta against an image the client never had gives nothing.
    ASSERT_TRUE(server.send(lw::encode_delta_state_packet(3, 9, first, second).value(),
                            by_delta.address()));
    // Waiting lets the client take in the delta before the counters are read. Image 9 was not
    // sent, so the delta counts as a failure and image 2 stays the newest, which the
    // acknowledgement below relies on.
    EXPECT_FALSE(by_delta.wait_for_state(deadline_after(quiet_wait)).has_value());
    EXPECT_EQ(by_delta.state_failures(), 1u);
    EXPECT_EQ(by_delta.image(3), nullptr);
    EXPECT_EQ(by_delta.newest_image_sequence(), 2u);

    // The next input acknowledges the newest image and shows its time.
    auto input = by_delta.next_input();
    EXPECT_EQ(input.sequence, 1);
    EXPECT_EQ(input.acked_snapshot_sequence, 2u);
    EXPECT_EQ(input.client_time_ms, 1033);
    input.forward = true;
    ASSERT_TRUE(by_delta.send_input(input));
    const auto received = server.receive(deadline_after(fake_wait));
    ASSERT_TRUE(received.has_value());
    EXPECT_EQ(lw::ClientInput::decode_payload(std::span(received->first).subspan(1)).value(),
              input);
    EXPECT_EQ(by_delta.next_input().sequence, 2);

    const auto slot_input = qz_test_support::image_player_input(*by_delta.image(2), 7);
    ASSERT_TRUE(slot_input.has_value());
    EXPECT_EQ(*slot_input, lw::ClientInput{});
}

// The client is tied to the port of `server`, which stays silent while a second socket sends a
// well-formed message. That datagram is queued before the waits begin, so they must discard it and
// still wait out the full 60 ms.
TEST(TestClientDeadline, SilenceAndStrangersEndAtTheDeadline) {
    FakeServer server;
    FakeServer stranger;
    TestClient client(server.port());
    ASSERT_TRUE(client.ok());
    ASSERT_TRUE(stranger.send(tagged(S2CType::Message, {{"msg", "not yours"}}), client.address()));
    const struct {
        const char* what;
        std::function<bool(Deadline)> waits;
    } cases[] = {
        {"receive", [&](Deadline d) { return client.receive(d).has_value(); }},
        {"state", [&](Deadline d) { return client.wait_for_state(d).has_value(); }},
        {"text", [&](Deadline d) { return client.wait_for_text("not yours", d).has_value(); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Deadline deadline = deadline_after(quiet_wait);
        EXPECT_FALSE(c.waits(deadline));
        EXPECT_GE(TestClock::now(), deadline);  // it did not give up early
    }
    // The first wait uses up the stranger's datagram, so the count stays at 1 through the other
    // two.
    EXPECT_EQ(client.strangers_ignored(), 1u);
    // A deadline already passed does not wait at all, and still reads nothing.
    EXPECT_FALSE(client.receive(TestClock::now() - milliseconds(1)).has_value());
}

}  // namespace test_client_test

namespace test_client_test {

// The readers the end-to-end checks rely on find what the server's own image
// writers put there.
TEST(TestClientImage, FieldReadersFindWhatTheWritersWrote) {
    lw::WireSnapshot snapshot;
    lw::WireClientInfo info;
    const std::string name = "zed";
    std::copy(name.begin(), name.end(), info.name.begin());
    info.body_rgb = {10, 20, 30};
    info.eye_rgb = {40, 50, 60};
    info.admin = true;
    ASSERT_TRUE(snapshot.set_client_info(7, info).has_value());
    auto player = snapshot.entity_writer(7, lw::WireEntityType::Player);
    ASSERT_TRUE(player.has_value());
    player->set_position({1.5f, -2.0f, 1024.25f});
    ASSERT_TRUE(snapshot.entity_writer(127, lw::WireEntityType::Npc).has_value());
    // A copy, taken after the last write because it does not follow later changes to the snapshot.
    // Indexes 7 and 127 are the highest for players and entities, one below those refused at the
    // end.
    const Bytes image(snapshot.bytes().begin(), snapshot.bytes().end());

    const auto read = qz_test_support::image_client_info(image, 7);
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->name, "zed");
    EXPECT_EQ(read->body, (std::array<std::uint8_t, 3>{10, 20, 30}));
    EXPECT_EQ(read->eye, (std::array<std::uint8_t, 3>{40, 50, 60}));
    EXPECT_EQ(read->admin, 1);
    EXPECT_EQ(qz_test_support::image_player_position(image, 7),
              (std::array<float, 3>{1.5f, -2.0f, 1024.25f}));
    EXPECT_TRUE(qz_test_support::image_entity_is(image, 7, lw::WireEntityType::Player));
    EXPECT_TRUE(qz_test_support::image_entity_is(image, 127, lw::WireEntityType::Npc));
    // Entity 6 was not written, so a reader that is one entity off is caught here.
    EXPECT_TRUE(qz_test_support::image_entity_is(image, 6, lw::WireEntityType::Null));
    // Out of range, or not an image at all.
    EXPECT_FALSE(qz_test_support::image_entity_type(image, 128).has_value());
    EXPECT_FALSE(qz_test_support::image_client_info(image, 8).has_value());
    // Index 0 is in range; it is the 100-byte length that must be refused.
    EXPECT_FALSE(qz_test_support::image_player_position(Bytes(100, 0), 0).has_value());
}

// Header fields go where the receiving side reads them, including the
// combinations no framer produces.
TEST(TestClientFraming, RawDatagramsCarryTheirFieldsAsGiven) {
    const Bytes payload{12, 0, 7};
    // The arguments are sequence, fragment flag, group, index, count and payload. A clear flag
    // contradicts group 3, and the decoder must report the fields it found.
    const Bytes stray_bytes = qz_test_support::raw_datagram(9, 0, 3, 0, 0, payload);
    const auto stray = qz_protocol::decode_net_datagram(stray_bytes);
    ASSERT_FALSE(stray.has_value());
    EXPECT_EQ(stray.error().kind, qz_protocol::NetDatagramError::Kind::StrayFragmentFields);
    EXPECT_EQ(stray.error().fields, (qz_protocol::NetFragmentFields{3, 0, 0}));
    const Bytes fragment_bytes = qz_test_support::raw_datagram(9, 1, 3, 2, 5, payload);
    EXPECT_EQ(fragment_bytes.size(), 63U);
    const auto fragment = qz_protocol::decode_net_datagram(fragment_bytes);
    ASSERT_TRUE(fragment.has_value());
    EXPECT_EQ(fragment->header.sequence, 9U);
    ASSERT_TRUE(fragment->header.fragment.has_value());
    EXPECT_EQ(fragment->header.fragment->group, 3U);
    EXPECT_EQ(fragment->header.fragment->index, 2U);
    EXPECT_EQ(fragment->header.fragment->count, 5U);
    EXPECT_EQ(Bytes(fragment->payload.begin(), fragment->payload.end()), payload);
}

}  // namespace test_client_test
