// A game client for tests, on a loopback UDP socket: it frames and fragments
// what it sends, reassembles what it receives, reads parameter blocks, keeps
// the game-state images the server sends by their sequence (full or delta),
// acknowledges them in its inputs, chats and asks for server information.
// It talks to 127.0.0.1 alone, and every wait ends at a deadline.
//
// Header-only, so that a test binary links it over whichever host libraries
// it already links, in any order.
#pragma once

#include "protocol/legacy_game_state_layout_generated.hpp"
#include "protocol/legacy_wire.hpp"
#include "protocol/net_datagram.hpp"
#include "protocol/parameters.hpp"
#include "server-core/monotonic.hpp"
#include "server-core/socket_address.hpp"
#include "server/network/transport.hpp"
#include "tests/support/StatePacketDecoder.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <array>
#include <bit>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qz_test_support {

using TestClock = std::chrono::steady_clock;
using Deadline = TestClock::time_point;

inline Deadline deadline_after(std::chrono::milliseconds wait) {
    return TestClock::now() + wait;
}

// The first byte of a client packet.
namespace client_kind {
inline constexpr std::uint8_t none = 0;
inline constexpr std::uint8_t connect = 1;
inline constexpr std::uint8_t disconnect = 3;
inline constexpr std::uint8_t parameters = 5;
inline constexpr std::uint8_t admin_login = 7;
inline constexpr std::uint8_t admin_command = 8;
inline constexpr std::uint8_t spectate = 9;
inline constexpr std::uint8_t play = 10;
inline constexpr std::uint8_t vote = 11;
inline constexpr std::uint8_t input = 12;
inline constexpr std::uint8_t chat = 14;
inline constexpr std::uint8_t info = 19;
inline constexpr std::uint8_t console = 21;
}  // namespace client_kind

// One whole packet from the server.
struct ServerPacket {
    std::vector<std::uint8_t> bytes;
    // The sequence value of the datagram that completed it.
    std::uint32_t datagram_sequence = 0;

    // 0 for an empty packet.
    std::uint8_t type() const { return bytes.empty() ? 0 : bytes[0]; }
    bool is(qz_protocol::S2CType wanted) const {
        return !bytes.empty() && bytes[0] == static_cast<std::uint8_t>(wanted);
    }
    // The block of a tagged packet; none for an empty or state packet or a
    // block that does not decode.
    std::optional<qz_protocol::Parameters> parameters() const {
        if (bytes.empty() || is(qz_protocol::S2CType::GameState)) return std::nullopt;
        auto block = qz_protocol::Parameters::decode(std::span(bytes).subspan(1));
        if (!block) return std::nullopt;
        return std::move(*block);
    }
    // A parameter's text; none when the packet has no block or the key.
    std::optional<std::string> text(std::string_view key) const {
        const auto block = parameters();
        if (!block) return std::nullopt;
        return block->get(key);
    }
};

// What a connecting client says about itself. By default a current client
// that declares every capability.
struct ConnectRequest {
    std::string name = "tester";
    std::string body_color = "1 0 0";
    std::string eye_color = "0 0 1";
    std::optional<std::string> password;
    std::optional<std::string> version = "2";
    std::string extensions = "ctf-v1 sacrifice-v1";
    // Whether the four compatibility keys of a current client are sent.
    bool discovery_keys = true;

    qz_protocol::Parameters block() const {
        qz_protocol::Parameters out;
        out.insert("name", name);
        out.insert("cl_color_body", body_color);
        out.insert("cl_color_eye", eye_color);
        out.insert("cl_extensions", extensions);
        if (password) out.insert("password", *password);
        if (version) out.insert("version", *version);
        if (discovery_keys) {
            out.insert("discovery_schema", "1");
            out.insert("game_protocol_epoch", "2");
            out.insert("required_features", "ctf-v1");
            out.insert("asset_cohort", "core-v1");
        }
        return out;
    }
};

// The 25-byte input packet: the kind byte, then the 24-byte record.
inline std::vector<std::uint8_t> input_packet(const qz_protocol::legacy_wire::ClientInput& input) {
    std::vector<std::uint8_t> out;
    out.reserve(25);
    const auto put = [&out](std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    };
    out.push_back(client_kind::input);
    put(client_kind::input, 2);
    put(static_cast<std::uint16_t>(input.pitch), 2);
    put(static_cast<std::uint16_t>(input.yaw), 2);
    put(0, 2);
    put(static_cast<std::uint32_t>(input.client_time_ms), 4);
    put(static_cast<std::uint32_t>(input.sequence), 4);
    put(input.acked_snapshot_sequence, 4);
    put(input.buttons(), 4);
    return out;
}

// The input record of a player slot (0 to 7) in an image.
inline std::optional<qz_protocol::legacy_wire::ClientInput> image_player_input(
    std::span<const std::uint8_t> image, std::size_t slot) {
    namespace layout = qz_protocol::legacy_game_state_layout_generated;
    if (image.size() != layout::image_size || slot >= layout::max_players) return std::nullopt;
    const auto record = image.subspan(layout::player_input_offset(static_cast<std::uint32_t>(slot)),
                                      layout::player_input_size);
    auto input = qz_protocol::legacy_wire::ClientInput::decode_payload(record);
    if (!input) return std::nullopt;
    return *input;
}

// Readers of one image's fields, for the scenarios' checks. Each answers
// none for an image of the wrong size or an index out of range.
inline std::optional<std::uint16_t> image_entity_type(std::span<const std::uint8_t> image,
                                                      std::size_t index) {
    namespace layout = qz_protocol::legacy_game_state_layout_generated;
    if (image.size() != layout::image_size || index >= layout::max_entities) return std::nullopt;
    const std::size_t at = layout::entity_offset(static_cast<std::uint32_t>(index));
    return static_cast<std::uint16_t>(image[at] | image[at + 1] << 8);
}
inline bool image_entity_is(std::span<const std::uint8_t> image, std::size_t index,
                            qz_protocol::legacy_wire::WireEntityType type) {
    return image_entity_type(image, index) == static_cast<std::uint16_t>(type);
}

// The three f32 of a player record's position.
inline std::optional<std::array<float, 3>> image_player_position(
    std::span<const std::uint8_t> image, std::size_t slot) {
    namespace layout = qz_protocol::legacy_game_state_layout_generated;
    if (image.size() != layout::image_size || slot >= layout::max_players) return std::nullopt;
    const std::size_t at =
        layout::entity_offset(static_cast<std::uint32_t>(slot)) + layout::player::position.offset;
    std::array<float, 3> out{};
    for (std::size_t axis = 0; axis < 3; ++axis) {
        std::uint32_t bits = 0;
        for (int i = 3; i >= 0; --i)
            bits = bits << 8 | image[at + 4 * axis + static_cast<std::size_t>(i)];
        out[axis] = std::bit_cast<float>(bits);
    }
    return out;
}

// A slot's client-info record: the name up to its first zero byte and the
// two colours as red, green, blue.
struct ImageClientInfo {
    std::string name;
    std::array<std::uint8_t, 3> body{};
    std::array<std::uint8_t, 3> eye{};
    std::uint8_t admin = 0;
};
inline std::optional<ImageClientInfo> image_client_info(std::span<const std::uint8_t> image,
                                                        std::size_t slot) {
    namespace layout = qz_protocol::legacy_game_state_layout_generated;
    namespace info = layout::client_info;
    if (image.size() != layout::image_size || slot >= layout::max_players) return std::nullopt;
    const auto record = image.subspan(layout::client_info_offset(static_cast<std::uint32_t>(slot)),
                                      layout::client_info_size);
    ImageClientInfo out;
    for (std::size_t i = 0; i < info::name_size && record[info::name.offset + i] != 0; ++i) {
        out.name.push_back(static_cast<char>(record[info::name.offset + i]));
    }
    for (std::size_t i = 0; i < 3; ++i) {
        out.body[i] = record[info::body_colour.offset + i];
        out.eye[i] = record[info::eye_colour.offset + i];
    }
    out.admin = record[info::admin.offset];
    return out;
}

// A datagram with any header fields, for traffic the framing would never
// produce: the 60-byte header (fragment flag as given) and the payload.
inline std::vector<std::uint8_t> raw_datagram(std::uint32_t sequence, std::uint8_t fragment_flag,
                                              std::uint32_t group, std::uint32_t index,
                                              std::uint32_t count,
                                              std::span<const std::uint8_t> payload) {
    std::vector<std::uint8_t> out(qz_protocol::net_datagram_header_size + payload.size(), 0);
    const auto put = [&out](std::size_t at, std::uint32_t value) {
        for (std::size_t i = 0; i < 4; ++i)
            out[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
    };
    put(0, sequence);
    out[4] = fragment_flag;
    put(36, group);
    put(40, index);
    put(44, count);
    for (std::size_t i = 0; i < payload.size(); ++i) {
        out[qz_protocol::net_datagram_header_size + i] = payload[i];
    }
    return out;
}

// A message (type 15) or drop (type 4) as received.
struct ReceivedText {
    qz_protocol::S2CType type = qz_protocol::S2CType::Message;
    std::string msg;
    std::string info;
};

// What one state packet did to the client's images.
struct StateUpdate {
    std::uint32_t sequence = 0;
    bool delta = false;
    std::uint32_t base_sequence = 0;
};

class TestClient {
  public:
    using Image = std::vector<std::uint8_t>;
    // Older images are forgotten beyond this many; the server deltas against
    // recent ones only.
    static constexpr std::size_t max_images = 256;

    // The server at 127.0.0.1:server_port; the client's own sequence value
    // goes into every datagram it frames.
    explicit TestClient(std::uint16_t server_port, std::uint32_t sequence_value = 1)
        : server_(qz_server_core::SocketAddress::v4(127, 0, 0, 1, server_port)),
          sequence_value_(sequence_value) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd_ < 0) return;
        const int buffer_bytes = 1 << 20;  // a burst of state packets must not overflow it
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &buffer_bytes, sizeof buffer_bytes);
        sockaddr_in local{};
        local.sin_family = AF_INET;
        local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof local;
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
            ::close(fd_);
            fd_ = -1;
            return;
        }
        port_ = ntohs(local.sin_port);
    }
    ~TestClient() {
        if (fd_ >= 0) ::close(fd_);
    }
    TestClient(const TestClient&) = delete;
    TestClient& operator=(const TestClient&) = delete;

    bool ok() const { return fd_ >= 0; }
    std::uint16_t port() const { return port_; }
    qz_server_core::SocketAddress address() const {
        return qz_server_core::SocketAddress::v4(127, 0, 0, 1, port_);
    }
    std::uint32_t sequence_value() const { return sequence_value_; }

    // Sending. Each answers whether every datagram went out whole.

    bool send_raw(std::span<const std::uint8_t> datagram) const {
        if (fd_ < 0) return false;
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never anywhere else
        to.sin_port = htons(server_.port());
        const ssize_t sent = ::sendto(fd_, datagram.data(), datagram.size(), 0,
                                      reinterpret_cast<const sockaddr*>(&to), sizeof to);
        return sent == static_cast<ssize_t>(datagram.size());
    }

    // Framed with the given sequence value; above 1024 bytes in fragments of
    // a fresh group.
    bool send_packet_with_sequence(std::uint32_t sequence, std::span<const std::uint8_t> packet) {
        const std::uint32_t group = next_group_;
        if (packet.size() > qz_protocol::net_datagram_payload_size) ++next_group_;  // wraps
        bool all = true;
        for (const auto& datagram : qz_protocol::encode_net_datagrams(sequence, group, packet)) {
            all = send_raw(datagram) && all;
        }
        return all;
    }
    bool send_packet(std::span<const std::uint8_t> packet) {
        return send_packet_with_sequence(sequence_value_, packet);
    }
    bool send_kind(std::uint8_t kind, const qz_protocol::Parameters& block) {
        return send_packet(qz_protocol::encode_tagged(kind, block));
    }
    bool send_connect(const ConnectRequest& request = {}) {
        return send_kind(client_kind::connect, request.block());
    }
    bool send_disconnect() {
        const std::uint8_t kind = client_kind::disconnect;
        return send_packet(std::span(&kind, 1));
    }
    bool send_chat(std::string_view line) {
        qz_protocol::Parameters block;
        block.insert("msg", line);
        return send_kind(client_kind::chat, block);
    }
    // An empty query, or one with a nonce to be echoed.
    bool send_info_query(std::optional<std::string_view> nonce = std::nullopt) {
        if (!nonce) {
            const std::uint8_t kind = client_kind::info;
            return send_packet(std::span(&kind, 1));
        }
        qz_protocol::Parameters block;
        block.insert("probe_nonce", *nonce);
        return send_kind(client_kind::info, block);
    }
    bool send_input(const qz_protocol::legacy_wire::ClientInput& input) {
        return send_packet(input_packet(input));
    }

    // Asks to join until the server answers with an init or a drop packet
    // (it may still be starting): that packet, or none at the deadline.
    std::optional<ServerPacket> connect(const ConnectRequest& request, Deadline deadline) {
        while (TestClock::now() < deadline) {
            if (!send_connect(request)) return std::nullopt;
            const Deadline retry =
                std::min(deadline, deadline_after(std::chrono::milliseconds(250)));
            if (auto answer = wait_for(
                    [](const ServerPacket& packet) {
                        return packet.is(qz_protocol::S2CType::Init) ||
                               packet.is(qz_protocol::S2CType::Drop);
                    },
                    retry)) {
                return answer;
            }
        }
        return std::nullopt;
    }

    // Asks for the server information until it is answered: the reply, or
    // none at the deadline.
    std::optional<ServerPacket> query_info(Deadline deadline) {
        while (TestClock::now() < deadline) {
            if (!send_info_query()) return std::nullopt;
            const Deadline retry =
                std::min(deadline, deadline_after(std::chrono::milliseconds(250)));
            if (auto reply = wait_for_type(qz_protocol::S2CType::Info, retry)) return reply;
        }
        return std::nullopt;
    }

    // Sends the next input with these buttons.
    bool send_next_input(std::uint32_t buttons = 0) {
        auto input = next_input();
        const auto flag = [buttons](unsigned bit) { return (buttons >> bit & 1U) != 0; };
        namespace button = qz_protocol::legacy_game_state_layout_generated::button_bit;
        input.forward = flag(button::forward);
        input.back = flag(button::back);
        input.left = flag(button::left);
        input.right = flag(button::right);
        input.jump = flag(button::jump);
        input.fire1 = flag(button::fire1);
        input.fire2 = flag(button::fire2);
        input.fire3 = flag(button::fire3);
        input.kill = flag(button::kill);
        input.ready = flag(button::ready);
        input.throw_soul = flag(button::throw_soul);
        return send_input(input);
    }

    // Plays until the deadline: takes every packet and sends an input with
    // these buttons every period. Answers the number of state packets that
    // gave an image.
    std::size_t play_until(Deadline deadline, std::uint32_t buttons = 0,
                           std::chrono::milliseconds period = std::chrono::milliseconds(30)) {
        std::size_t updates = 0;
        while (TestClock::now() < deadline) {
            if (TestClock::now() >= next_input_at_) {
                send_next_input(buttons);
                next_input_at_ = TestClock::now() + period;
            }
            if (receive(std::min(deadline, next_input_at_)) && last_update_) {
                last_update_.reset();
                ++updates;
            }
        }
        return updates;
    }

    // Whether inputs acknowledge the newest image held (by default they do);
    // a client that acknowledges none is sent full state packets only.
    void set_acknowledging(bool acknowledging) { acknowledging_ = acknowledging; }
    // Whether an input sent so far acknowledged the image of this sequence.
    bool acknowledged(std::uint32_t sequence) const { return acknowledged_.contains(sequence); }

    // The next input: the next input sequence, acknowledging the newest image
    // held and showing its game time; no buttons, angles 0.
    qz_protocol::legacy_wire::ClientInput next_input() {
        qz_protocol::legacy_wire::ClientInput input;
        input.sequence = ++input_sequence_;
        if (newest_image_ && acknowledging_) {
            acknowledged_.insert(*newest_image_);
            input.acked_snapshot_sequence = *newest_image_;
            if (const Image* held = image(*newest_image_)) {
                std::uint32_t time_ms = 0;
                for (int i = 3; i >= 0; --i)
                    time_ms = time_ms << 8 | (*held)[static_cast<std::size_t>(i)];
                input.client_time_ms = static_cast<std::int32_t>(time_ms);
            }
        }
        return input;
    }

    // Receiving. Only datagrams from the server's address count; a state
    // packet is applied to the images as it arrives.

    // The next whole packet, or none at the deadline.
    std::optional<ServerPacket> receive(Deadline deadline) {
        // Kept between calls: a test drains several clients in a busy loop,
        // and a fresh 64 KiB buffer per call costs more than the packets.
        std::vector<std::uint8_t>& buffer = receive_buffer_;
        while (fd_ >= 0) {
            sockaddr_in from{};
            socklen_t from_length = sizeof from;
            const ssize_t got = ::recvfrom(fd_, buffer.data(), buffer.size(), 0,
                                           reinterpret_cast<sockaddr*>(&from), &from_length);
            if (got < 0) {
                if (errno == EINTR) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) return std::nullopt;
                if (!wait_readable(deadline)) return std::nullopt;
                continue;
            }
            if (from.sin_family != AF_INET || from.sin_addr.s_addr != htonl(INADDR_LOOPBACK) ||
                ntohs(from.sin_port) != server_.port()) {
                ++strangers_ignored_;
                continue;
            }
            const std::span<const std::uint8_t> datagram(buffer.data(),
                                                         static_cast<std::size_t>(got));
            const auto header = qz_protocol::decode_net_datagram(datagram);
            auto packet =
                reassembly_.decode_incoming(datagram, server_, qz_server_core::monotonic_now());
            if (!header || !packet) continue;
            ServerPacket whole{std::move(*packet), header->header.sequence};
            if (whole.is(qz_protocol::S2CType::GameState)) take_state_packet(whole.bytes);
            if (whole.is(qz_protocol::S2CType::Message) || whole.is(qz_protocol::S2CType::Drop)) {
                note_text(whole);
            }
            return whole;
        }
        return std::nullopt;
    }

    // Packets before the first that matches are passed over (state packets
    // still update the images).
    std::optional<ServerPacket> wait_for(const std::function<bool(const ServerPacket&)>& wanted,
                                         Deadline deadline) {
        while (auto packet = receive(deadline)) {
            if (wanted(*packet)) return packet;
        }
        return std::nullopt;
    }
    std::optional<ServerPacket> wait_for_type(qz_protocol::S2CType type, Deadline deadline) {
        return wait_for([type](const ServerPacket& packet) { return packet.is(type); }, deadline);
    }
    // A message or drop packet whose "msg" is exactly the text.
    std::optional<ServerPacket> wait_for_text(std::string_view msg, Deadline deadline) {
        return wait_for(
            [msg](const ServerPacket& packet) {
                return (packet.is(qz_protocol::S2CType::Message) ||
                        packet.is(qz_protocol::S2CType::Drop)) &&
                       packet.text("msg") == msg;
            },
            deadline);
    }
    // The next state packet that gave an image.
    std::optional<StateUpdate> wait_for_state(Deadline deadline) {
        while (auto packet = receive(deadline)) {
            if (packet->is(qz_protocol::S2CType::GameState) && last_update_) {
                return std::exchange(last_update_, std::nullopt);
            }
        }
        return std::nullopt;
    }

    // Images by sequence.
    const Image* image(std::uint32_t sequence) const {
        const auto found = images_.find(sequence);
        return found == images_.end() ? nullptr : &found->second;
    }
    std::optional<std::uint32_t> newest_image_sequence() const { return newest_image_; }
    std::size_t image_count() const { return images_.size(); }
    // Every state packet that gave an image, oldest first (the newest
    // max_images).
    const std::deque<StateUpdate>& updates() const { return updates_; }
    // State packets that did not decode or whose base was not held.
    std::size_t state_failures() const { return state_failures_; }
    std::size_t strangers_ignored() const { return strangers_ignored_; }

    // Every message and drop received so far, oldest first (the newest
    // max_texts), whether or not a wait passed over it.
    static constexpr std::size_t max_texts = 1024;
    const std::deque<ReceivedText>& texts() const { return texts_; }
    bool has_received_text(std::string_view msg) const {
        for (const ReceivedText& text : texts_) {
            if (text.msg == msg) return true;
        }
        return false;
    }

  private:
    bool wait_readable(Deadline deadline) const {
        for (;;) {
            const auto left = deadline - TestClock::now();
            if (left <= TestClock::duration::zero()) return false;
            // Rounded up, so the wait never ends before the deadline.
            const auto wait_ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            pollfd entry{fd_, POLLIN, 0};
            const int ready =
                ::poll(&entry, 1, static_cast<int>(wait_ms > 60000 ? 60000 : wait_ms));
            if (ready > 0) return true;
            if (ready < 0 && errno != EINTR) return false;
        }
    }

    void note_text(const ServerPacket& packet) {
        const auto block = packet.parameters();
        if (!block) return;
        texts_.push_back(ReceivedText{static_cast<qz_protocol::S2CType>(packet.type()),
                                      block->get("msg").value_or(""),
                                      block->get("info").value_or("")});
        if (texts_.size() > max_texts) texts_.pop_front();
    }

    void take_state_packet(std::span<const std::uint8_t> bytes) {
        namespace layout = qz_protocol::legacy_game_state_layout_generated;
        last_update_.reset();
        const auto decoded = decode_state_packet(bytes, layout::image_size);
        if (!decoded) {
            ++state_failures_;
            return;
        }
        std::optional<Image> result;
        if (decoded->delta_flag == 0) {
            result = decoded->payload;
        } else if (const Image* base = image(decoded->base_sequence)) {
            result = apply_state_packet(*decoded, *base);
        }
        if (!result) {
            ++state_failures_;
            return;
        }
        images_.insert_or_assign(decoded->sequence, std::move(*result));
        while (images_.size() > max_images) images_.erase(images_.begin());
        newest_image_ = decoded->sequence;
        last_update_ =
            StateUpdate{decoded->sequence, decoded->delta_flag == 1, decoded->base_sequence};
        updates_.push_back(*last_update_);
        if (updates_.size() > max_images) updates_.pop_front();
    }

    int fd_ = -1;
    std::vector<std::uint8_t> receive_buffer_ = std::vector<std::uint8_t>(65536);
    std::uint16_t port_ = 0;
    qz_server_core::SocketAddress server_;
    std::uint32_t sequence_value_ = 0;
    std::uint32_t next_group_ = 0;
    std::int32_t input_sequence_ = 0;
    // The server's own reassembly serves the client's side too: bounded, and
    // a group that never completes is forgotten after a second.
    qz_server::transport::NetTransport reassembly_;
    std::map<std::uint32_t, Image> images_;
    std::optional<std::uint32_t> newest_image_;
    std::optional<StateUpdate> last_update_;
    std::deque<StateUpdate> updates_;
    bool acknowledging_ = true;
    Deadline next_input_at_{};
    std::set<std::uint32_t> acknowledged_;
    std::size_t state_failures_ = 0;
    std::size_t strangers_ignored_ = 0;
    std::deque<ReceivedText> texts_;
};

// Several clients played in turns until the deadline, each sending its
// buttons (see TestClient::play_until).
struct Player {
    TestClient* client = nullptr;
    std::uint32_t buttons = 0;
};
inline void play_together(std::initializer_list<Player> players, Deadline deadline) {
    while (TestClock::now() < deadline) {
        for (const Player& player : players) {
            player.client->play_until(
                std::min(deadline, deadline_after(std::chrono::milliseconds(5))), player.buttons);
        }
    }
}

// The button bit set of an input.
inline constexpr std::uint32_t button(unsigned bit) {
    return 1U << bit;
}

}  // namespace qz_test_support
