#include "protocol/state_packets.hpp"

#include <array>
#include <bit>
#include <cstring>

#include "protocol/parameters.hpp"

namespace qz_protocol::legacy_wire {

namespace {

void put_u32_le(std::uint8_t* out, std::uint32_t value) noexcept {
    for (unsigned i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The token of `count` copies of `byte` at out; returns the end of what it
// wrote (at most 4 bytes).
std::uint8_t* write_rep(std::uint8_t* out, std::uint8_t escape, std::uint8_t byte,
                        std::size_t count) noexcept {
    const std::size_t c = count - 1;
    if (count >= 4) {
        *out++ = escape;
        if (c >= 128) {
            *out++ = static_cast<std::uint8_t>(0x80 | (c >> 8));
            *out++ = static_cast<std::uint8_t>(c & 0xFF);
        } else {
            *out++ = static_cast<std::uint8_t>(c);
        }
        *out++ = byte;
        return out;
    }
    if (byte == escape) {
        *out++ = escape;
        *out++ = static_cast<std::uint8_t>(c);
        if (count == 3) *out++ = escape;
        return out;
    }
    for (std::size_t i = 0; i < count; ++i) *out++ = byte;
    return out;
}

// The end of the run of equal bytes that starts at `start`, at most `end`.
// Images and above all deltas are mostly long runs, so compare a word at a
// time.
std::size_t run_end(const std::uint8_t* in, std::size_t start, std::size_t end) noexcept {
    const std::uint8_t byte = in[start];
    std::size_t i = start + 1;
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t pattern = byte * std::uint64_t{0x0101010101010101};
        for (; i + 8 <= end; i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, in + i, 8);
            const std::uint64_t differs = word ^ pattern;
            if (differs != 0) return i + static_cast<std::size_t>(std::countr_zero(differs) / 8);
        }
    }
    while (i < end && in[i] == byte) ++i;
    return i;
}

// Cuts data into the runs the code is written in: maximal stretches of one
// byte, cut after every 32,768 bytes.
template <typename Visit>
void for_each_run(std::span<const std::uint8_t> data, Visit&& visit) {
    const std::uint8_t* in = data.data();
    const std::size_t n = data.size();
    std::size_t i = 0;
    while (i < n) {
        const std::size_t end = (n - i < rle_max_run) ? n : i + rle_max_run;
        const std::size_t next = run_end(in, i, end);
        visit(in[i], next - i);
        i = next;
    }
}

// The least frequent byte value, the lowest on a tie.
std::uint8_t escape_byte(std::span<const std::uint8_t> data) noexcept {
    std::array<std::uint64_t, 256> counts{};
    for_each_run(data, [&](std::uint8_t byte, std::size_t run) { counts[byte] += run; });
    std::size_t escape = 0;
    for (std::size_t value = 1; value < counts.size(); ++value) {
        if (counts[value] < counts[escape]) escape = value;
    }
    return static_cast<std::uint8_t>(escape);
}

std::size_t rle_worst_case(std::size_t n) noexcept { return n + n / 256 + 1; }

std::vector<std::uint8_t> state_packet(std::uint32_t sequence, bool delta,
                                       std::uint32_t base_sequence,
                                       std::span<const std::uint8_t> code) {
    std::vector<std::uint8_t> packet(state_packet_header_size + code.size());
    std::uint8_t* p = packet.data();
    put_u32_le(p, static_cast<std::uint32_t>(S2CType::GameState));
    // A type-13 packet is at most 33,924 bytes: the length fits.
    put_u32_le(p + 4, static_cast<std::uint32_t>(code.size()));
    put_u32_le(p + 8, sequence);
    put_u32_le(p + 12, delta ? 1u : 0u);
    put_u32_le(p + 16, base_sequence);
    if (!code.empty()) std::memcpy(p + state_packet_header_size, code.data(), code.size());
    return packet;
}

}  // namespace

std::string display(const StateDeltaError& error) {
    return "state delta length mismatch: previous " + std::to_string(error.previous) +
           " bytes, current " + std::to_string(error.current) + " bytes";
}

std::string debug_form(const StateDeltaError& error) {
    return "LengthMismatch { previous: " + std::to_string(error.previous) +
           ", current: " + std::to_string(error.current) + " }";
}

void rle_write_rep(std::vector<std::uint8_t>& out, std::uint8_t escape, std::uint8_t byte,
                   std::size_t count) {
    std::array<std::uint8_t, 4> token{};
    std::uint8_t* end = write_rep(token.data(), escape, byte, count);
    out.insert(out.end(), token.data(), end);
}

std::vector<std::uint8_t> rle_compress(std::span<const std::uint8_t> data) {
    const std::size_t n = data.size();
    if (n == 0) return {};
    const std::uint8_t escape = escape_byte(data);
    // Only occurrences of the escape cost an extra byte, and it is the least
    // frequent value: at most n / 256 of them.
    std::vector<std::uint8_t> out(rle_worst_case(n));
    std::uint8_t* p = out.data();
    *p++ = escape;
    for_each_run(data, [&](std::uint8_t byte, std::size_t run) {
        if (run == 1 && byte != escape) {
            *p++ = byte;
        } else {
            p = write_rep(p, escape, byte, run);
        }
    });
    out.resize(static_cast<std::size_t>(p - out.data()));
    return out;
}

std::vector<std::uint8_t> encode_full_state_packet(std::uint32_t sequence,
                                                   std::span<const std::uint8_t> image) {
    const std::vector<std::uint8_t> code = rle_compress(image);
    return state_packet(sequence, false, 0, code);
}

std::expected<std::vector<std::uint8_t>, StateDeltaError> encode_delta_state_packet(
    std::uint32_t sequence, std::uint32_t base_sequence, std::span<const std::uint8_t> base,
    std::span<const std::uint8_t> image) {
    if (base.size() != image.size()) {
        return std::unexpected(StateDeltaError::length_mismatch(base.size(), image.size()));
    }
    const std::size_t n = image.size();
    std::vector<std::uint8_t> difference(n);
    std::size_t i = 0;
    for (; i + 8 <= n; i += 8) {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, image.data() + i, 8);
        std::memcpy(&b, base.data() + i, 8);
        a ^= b;
        std::memcpy(difference.data() + i, &a, 8);
    }
    for (; i < n; ++i) difference[i] = static_cast<std::uint8_t>(image[i] ^ base[i]);
    const std::vector<std::uint8_t> code = rle_compress(difference);
    return state_packet(sequence, true, base_sequence, code);
}

}  // namespace qz_protocol::legacy_wire
