// The connectionless information query. It never drops anyone: a malformed
// query is simply not answered, and every answer counts against the budget
// of replies to senders that hold no slot.
#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "protocol/parameters.hpp"
#include "server/sessions/session_layer.hpp"

namespace qz_server::server {

namespace {

constexpr std::size_t nonceLength = 32;

bool is_lower_hex_digit(std::uint8_t c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
}

}  // namespace

Packets SessionLayer::handle_getinfo(std::span<const std::uint8_t> payload,
                                     const qz_server_core::SocketAddress& address,
                                     qz_server_core::Instant now) {
    Packets out;
    if (payload.empty()) {
        send_connectionless(info_packet(address, std::nullopt), now, out);
        return out;
    }
    const auto params = qz_protocol::Parameters::decode(payload);
    if (!params) return out;
    const auto nonce = params->get_bytes("probe_nonce");
    if (nonce &&
        (nonce->size() != nonceLength || !std::ranges::all_of(*nonce, is_lower_hex_digit))) {
        return out;
    }
    std::optional<std::span<const std::uint8_t>> echoed;
    if (nonce) echoed = std::span<const std::uint8_t>(*nonce);
    send_connectionless(info_packet(address, echoed), now, out);
    return out;
}

}  // namespace qz_server::server
