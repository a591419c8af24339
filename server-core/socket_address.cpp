/*
 * Gives socket addresses their equality, text form and hash, each of which picks the IPv4 or IPv6
 * part by the address's family. Equality and hash must cover the same fields, since the hash
 * serves unordered containers keyed by address. The text is built by small helpers that append to
 * one string.
 */
#include "server-core/socket_address.hpp"

#include <charconv>

namespace qz_server_core {

SocketAddress SocketAddress::v4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d,
                                std::uint16_t port) {
    return SocketAddress(SocketAddressV4{{a, b, c, d}, port});
}

bool SocketAddress::operator==(const SocketAddress& other) const {
    // Different families never match, so an IPv4 address and its IPv4-mapped IPv6 form count as
    // two peers.
    if (v6_ != other.v6_) return false;
    return v6_ ? v6value_ == other.v6value_ : v4_ == other.v4_;
}

namespace {

void append_decimal(std::string& out, std::uint64_t value) {
    char buffer[24];
    // to_chars writes no terminator, so result.ptr marks the end; 24 bytes hold the 20 digits of
    // the largest value.
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, result.ptr);
}

void append_hex(std::string& out, std::uint16_t value) {
    char buffer[8];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value, 16);
    out.append(buffer, result.ptr);
}

void append_dotted(std::string& out, const std::uint8_t* ip) {
    for (std::size_t i = 0; i < 4; ++i) {
        if (i > 0) out.push_back('.');
        append_decimal(out, ip[i]);
    }
}

void append_ipv6(std::string& out, const std::array<std::uint8_t, 16>& ip) {
    std::array<std::uint16_t, 8> groups{};
    for (std::size_t i = 0; i < 8; ++i) {
        // The bytes are in network order: 0x20 then 0x01 gives the group 0x2001.
        groups[i] = static_cast<std::uint16_t>((ip[2 * i] << 8) | ip[2 * i + 1]);
    }
    // An IPv4-mapped address keeps its dotted tail.
    const bool mapped = groups[0] == 0 && groups[1] == 0 && groups[2] == 0 && groups[3] == 0 &&
                        groups[4] == 0 && groups[5] == 0xFFFF;
    if (mapped) {
        out.append("::ffff:");
        append_dotted(out, ip.data() + 12);
        return;
    }
    // The longest run of at least two zero groups, the first of equal runs,
    // becomes "::".
    std::size_t bestStart = 8;
    // Starting at 1 keeps a lone zero group from qualifying, and a start of 8 matches no index
    // when nothing is shortened.
    std::size_t bestLength = 1;
    for (std::size_t i = 0; i < 8;) {
        if (groups[i] != 0) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < 8 && groups[end] == 0) ++end;
        if (end - i > bestLength) {
            bestStart = i;
            bestLength = end - i;
        }
        i = end;
    }
    for (std::size_t i = 0; i < 8; ++i) {
        if (i == bestStart) {
            out.append("::");
            // The loop's own increment takes the last step past the run.
            i += bestLength - 1;
            continue;
        }
        // The group right after the "::" needs no colon of its own. For 2001:db8:0:0:1:0:0:1 the
        // run starts at 2 with length 2, so group 4 follows directly: 2001:db8::1:0:0:1.
        if (i > 0 && i != bestStart + bestLength) out.push_back(':');
        append_hex(out, groups[i]);
    }
}

}  // namespace

std::string to_text(const SocketAddressV6& address) {
    std::string out = "[";
    append_ipv6(out, address.ip);
    if (address.scope_id != 0) {
        out.push_back('%');
        append_decimal(out, address.scope_id);
    }
    out.append("]:");
    append_decimal(out, address.port);
    return out;
}

std::string to_text(const SocketAddress& address) {
    if (address.is_v6()) return to_text(address.as_v6());
    std::string out;
    append_dotted(out, address.as_v4().ip.data());
    out.push_back(':');
    append_decimal(out, address.as_v4().port);
    return out;
}

std::size_t hash_value(const SocketAddress& address) {
    // FNV-1a over every part that equality compares.
    std::uint64_t hash = 0xcbf29ce484222325ull;
    const auto mix = [&](std::uint64_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) {
            // Taking the low byte first by shifting makes the result independent of the machine's
            // byte order.
            hash ^= (value >> (8 * i)) & 0xFFu;
            hash *= 0x100000001b3ull;
        }
    };
    mix(address.is_v6() ? 6 : 4, 1);
    if (address.is_v6()) {
        const SocketAddressV6& v6 = address.as_v6();
        for (const std::uint8_t byte : v6.ip) mix(byte, 1);
        mix(v6.port, 2);
        mix(v6.flowinfo, 4);
        mix(v6.scope_id, 4);
    } else {
        for (const std::uint8_t byte : address.as_v4().ip) mix(byte, 1);
        mix(address.as_v4().port, 2);
    }
    return static_cast<std::size_t>(hash);
}

}  // namespace qz_server_core
