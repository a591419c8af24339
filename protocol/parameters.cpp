/*
 * Holds a set of keys and values and turns it into a byte block and back. The block is a 32-bit
 * entry count, then for each entry the key length, the value length, the key bytes and the value
 * bytes, with integers low byte first. Encoding measures the block first and then fills it through
 * a raw pointer, so encoded_size and encode_into must agree. decode and well_formed walk the same
 * layout, one building the entries and the other only checking them.
 */
#include "protocol/parameters.hpp"

#include <algorithm>
#include <cstring>

namespace qz_protocol {

namespace {

// Shifts fix the byte order whatever the host's: 300 is written as 2C 01 00 00.
void put_u32_le(std::uint8_t* out, std::uint32_t value) noexcept {
    out[0] = static_cast<std::uint8_t>(value);
    out[1] = static_cast<std::uint8_t>(value >> 8);
    out[2] = static_cast<std::uint8_t>(value >> 16);
    out[3] = static_cast<std::uint8_t>(value >> 24);
}

// Each byte is widened before its shift, since a plain byte becomes a signed int and a shift by 24
// could reach its sign bit.
std::uint32_t get_u32_le(const std::uint8_t* in) noexcept {
    return static_cast<std::uint32_t>(in[0]) | static_cast<std::uint32_t>(in[1]) << 8 |
           static_cast<std::uint32_t>(in[2]) << 16 | static_cast<std::uint32_t>(in[3]) << 24;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool is_utf8(std::string_view text) noexcept {
    const auto* p = reinterpret_cast<const unsigned char*>(text.data());
    const auto* end = p + text.size();
    while (p < end) {
        const unsigned char lead = *p;
        if (lead < 0x80) {
            ++p;
            continue;
        }
        std::size_t tail = 0;
        // These bounds apply to the second byte only, where the overlong, surrogate and too-large
        // forms can be told apart; later bytes take the full 80 to BF.
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        // C0 and C1 are left out because they could only start overlong forms of ASCII.
        if (lead >= 0xC2 && lead <= 0xDF) {
            tail = 1;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            tail = 2;
            // After E0, a second byte below A0 would encode something under U+0800, which fits in
            // two bytes; after ED, one above 9F would give a surrogate.
            if (lead == 0xE0) low = 0xA0;
            if (lead == 0xED) high = 0x9F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            tail = 3;
            // After F0, a second byte below 90 would encode something under U+10000; after F4, one
            // above 8F would pass U+10FFFF.
            if (lead == 0xF0) low = 0x90;
            if (lead == 0xF4) high = 0x8F;
        } else {
            return false;
        }
        // The lead byte counts in the distance, hence <=: E2 82 at the end leaves 2 bytes with a
        // tail of 2 and is refused before anything past the end is read.
        if (static_cast<std::size_t>(end - p) <= tail) return false;
        if (p[1] < low || p[1] > high) return false;
        for (std::size_t i = 2; i <= tail; ++i) {
            if (p[i] < 0x80 || p[i] > 0xBF) return false;
        }
        p += tail + 1;
    }
    return true;
}

std::string_view as_chars(std::span<const std::uint8_t> bytes) noexcept {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

// Lengths go on the wire as the low 32 bits of the sizes.
std::uint32_t wire_length(std::size_t size) noexcept {
    return static_cast<std::uint32_t>(size);
}

}  // namespace

std::string debug_form(const ParametersDecodeError& error) {
    switch (error.kind) {
        case ParametersDecodeError::Kind::Truncated:
            return "Truncated { needed: " + std::to_string(error.needed) +
                   ", available: " + std::to_string(error.available) + " }";
        case ParametersDecodeError::Kind::LengthOverflow:
            return "LengthOverflow";
        case ParametersDecodeError::Kind::TrailingBytes:
            return "TrailingBytes { count: " + std::to_string(error.count) + " }";
    }
    // Reached only if kind holds a value outside the three cases.
    return "LengthOverflow";
}

// Orders by bytes, then the shorter key first, so "ab" comes before "abc". Equal keys give false
// both ways, as an ordered container requires.
bool ParameterKeyLess::operator()(std::string_view a, std::string_view b) const noexcept {
    const std::size_t common = std::min(a.size(), b.size());
    // An empty view may hold a null pointer, which memcmp must not be given even for length 0.
    if (common != 0) {
        // memcmp compares as unsigned bytes, unlike char on this platform.
        const int order = std::memcmp(a.data(), b.data(), common);
        if (order != 0) return order < 0;
    }
    return a.size() < b.size();
}

void Parameters::insert(std::string_view key, std::span<const std::uint8_t> value) {
    insert(key, std::string(as_chars(value)));
}

void Parameters::insert(std::string_view key, std::string_view value) {
    insert(key, std::string(value));
}

// Without this overload a string literal would convert equally well to string_view and to
// std::string, and the call would be ambiguous. The value ends at its first zero byte and the
// pointer must not be null.
void Parameters::insert(std::string_view key, const char* value) {
    insert(key, std::string_view(value));
}

// The other overloads end here. An existing key keeps its entry and gets the new value, so the
// last insert wins.
void Parameters::insert(std::string_view key, std::string&& value) {
    const auto it = entries.find(key);
    if (it != entries.end()) {
        it->second = std::move(value);
        return;
    }
    entries.emplace(std::string(key), std::move(value));
}

// Gives nothing both for a missing key and for a value that is not UTF-8; get_bytes tells the two
// apart.
std::optional<std::string> Parameters::get(std::string_view key) const {
    const auto it = entries.find(key);
    if (it == entries.end() || !is_utf8(it->second)) return std::nullopt;
    return it->second;
}

std::optional<std::vector<std::uint8_t>> Parameters::get_bytes(std::string_view key) const {
    const auto it = entries.find(key);
    if (it == entries.end()) return std::nullopt;
    return std::vector<std::uint8_t>(it->second.begin(), it->second.end());
}

// Four bytes for the count and eight for each entry's lengths: one entry "a" = "xyz" takes 4 + 8 +
// 1 + 3 = 16.
std::size_t Parameters::encoded_size() const noexcept {
    std::size_t size = 4;
    for (const auto& [key, value] : entries) size += 8 + key.size() + value.size();
    return size;
}

// Appends after what out already holds, which lets encode_tagged put its type byte first. The
// pointer is taken after the resize because that may move the buffer.
void Parameters::encode_into(std::vector<std::uint8_t>& out) const {
    const std::size_t start = out.size();
    out.resize(start + encoded_size());
    std::uint8_t* p = out.data() + start;
    put_u32_le(p, wire_length(entries.size()));
    p += 4;
    for (const auto& [key, value] : entries) {
        put_u32_le(p, wire_length(key.size()));
        put_u32_le(p + 4, wire_length(value.size()));
        p += 8;
        if (!key.empty()) std::memcpy(p, key.data(), key.size());
        p += key.size();
        if (!value.empty()) std::memcpy(p, value.data(), value.size());
        p += value.size();
    }
}

std::vector<std::uint8_t> Parameters::encode() const {
    std::vector<std::uint8_t> out;
    out.reserve(encoded_size());
    encode_into(out);
    return out;
}

std::expected<Parameters, ParametersDecodeError> Parameters::decode(
    std::span<const std::uint8_t> bytes) {
    const std::size_t length = bytes.size();
    if (length < 4) return std::unexpected(ParametersDecodeError::truncated(4, length));
    // The count sizes nothing: each entry is checked against the buffer as it
    // is read, so a decode never holds more than the buffer's own bytes.
    const std::uint32_t count = get_u32_le(bytes.data());
    std::size_t p = 4;
    Parameters block;
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t remaining = length - p;
        // The two lengths are reported as separate four-byte reads: with 6 bytes left the first
        // fits, and the error says 4 needed, 2 available.
        if (remaining < 4) return std::unexpected(ParametersDecodeError::truncated(4, remaining));
        if (remaining < 8)
            return std::unexpected(ParametersDecodeError::truncated(4, remaining - 4));
        const std::size_t key_length = get_u32_le(bytes.data() + p);
        const std::size_t value_length = get_u32_le(bytes.data() + p + 4);
        const std::size_t after_lengths = remaining - 8;
        // Lengths are compared with what is left rather than added to the position, so a huge
        // length cannot wrap round. The key must pass before its length is subtracted for the
        // value.
        if (after_lengths < key_length) {
            return std::unexpected(ParametersDecodeError::truncated(key_length, after_lengths));
        }
        const std::size_t after_key = after_lengths - key_length;
        if (after_key < value_length) {
            return std::unexpected(ParametersDecodeError::truncated(value_length, after_key));
        }
        std::size_t next = 0;
        if (__builtin_add_overflow(p, 8, &next) ||
            __builtin_add_overflow(next, key_length, &next) ||
            __builtin_add_overflow(next, value_length, &next)) {
            return std::unexpected(ParametersDecodeError::length_overflow());
        }
        const auto key = bytes.subspan(p + 8, key_length);
        const auto value = bytes.subspan(p + 8 + key_length, value_length);
        // A repeated key replaces the earlier value without an error, so the result may hold fewer
        // entries than the count.
        block.insert(as_chars(key), as_chars(value));
        p = next;
    }
    if (p < length) return std::unexpected(ParametersDecodeError::trailing_bytes(length - p));
    return block;
}

// Accepts the same blocks as decode without building entries or saying why one fails; a change to
// the layout or checks must be made in both.
bool Parameters::well_formed(std::span<const std::uint8_t> bytes) noexcept {
    const std::size_t length = bytes.size();
    if (length < 4) return false;
    const std::uint32_t count = get_u32_le(bytes.data());
    std::size_t p = 4;
    // Every entry takes at least 8 bytes, so the loop ends within the buffer
    // however large the count, and p never passes the length.
    for (std::uint32_t i = 0; i < count; ++i) {
        const std::size_t remaining = length - p;
        if (remaining < 8) return false;
        const std::size_t key_length = get_u32_le(bytes.data() + p);
        const std::size_t value_length = get_u32_le(bytes.data() + p + 4);
        // The order of the tests matters: the second subtraction would wrap if the key length were
        // larger than what is left.
        if (remaining - 8 < key_length || remaining - 8 - key_length < value_length) return false;
        p += 8 + key_length + value_length;
    }
    return p == length;
}

// decode expects the block alone, starting at the count, so a reader has to take the type byte off
// first.
std::vector<std::uint8_t> encode_tagged(std::uint8_t type, const Parameters& parameters) {
    std::vector<std::uint8_t> out;
    out.reserve(1 + parameters.encoded_size());
    out.push_back(type);
    parameters.encode_into(out);
    return out;
}

std::vector<std::uint8_t> TaggedParameters::encode_s2c() const {
    return encode_tagged(static_cast<std::uint8_t>(type), parameters);
}

// Carries no parameter block: three bytes, the type and then the port low byte first, so 8080 is
// sent as 90 1F.
std::vector<std::uint8_t> encode_heartbeat_packet(std::uint16_t port) {
    return {heartbeat_packet_type, static_cast<std::uint8_t>(port),
            static_cast<std::uint8_t>(port >> 8)};
}

}  // namespace qz_protocol
