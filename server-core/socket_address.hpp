// A UDP peer's address: IPv4 address and port, or IPv6 address, port, flow
// information and scope. Two addresses are one peer only when every part is
// equal; the text form is what every log line and error text shows.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

namespace qz_server_core {

struct SocketAddressV4 {
    std::array<std::uint8_t, 4> ip{};
    std::uint16_t port = 0;
    bool operator==(const SocketAddressV4&) const = default;
};

struct SocketAddressV6 {
    std::array<std::uint8_t, 16> ip{};
    std::uint16_t port = 0;
    std::uint32_t flowinfo = 0;
    std::uint32_t scope_id = 0;
    bool operator==(const SocketAddressV6&) const = default;
};

class SocketAddress {
  public:
    SocketAddress() = default;
    SocketAddress(SocketAddressV4 v4) : v6_(false), v4_(v4) {}
    SocketAddress(SocketAddressV6 v6) : v6_(true), v6value_(v6) {}

    static SocketAddress v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                            std::uint16_t port);

    bool is_v6() const { return v6_; }
    const SocketAddressV4& as_v4() const { return v4_; }
    const SocketAddressV6& as_v6() const { return v6value_; }
    std::uint16_t port() const { return v6_ ? v6value_.port : v4_.port; }

    bool operator==(const SocketAddress& other) const;

  private:
    bool v6_ = false;
    SocketAddressV4 v4_{};
    SocketAddressV6 v6value_{};
};

// a.b.c.d:port, or [address%scope]:port with the address in its shortest
// lower-case form (RFC 5952) and the scope only when it is not 0.
std::string to_text(const SocketAddress& address);
std::string to_text(const SocketAddressV6& address);

std::size_t hash_value(const SocketAddress& address);

}  // namespace qz_server_core

template <>
struct std::hash<qz_server_core::SocketAddress> {
    std::size_t operator()(const qz_server_core::SocketAddress& address) const {
        return qz_server_core::hash_value(address);
    }
};
