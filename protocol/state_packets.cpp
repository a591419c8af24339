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

// The bytes to code: an image, or the XOR of an image and its base, which is
// never written out.
struct Image {
    const std::uint8_t* image;
    std::uint8_t at(std::size_t i) const noexcept { return image[i]; }
    std::uint64_t word(std::size_t i) const noexcept {
        std::uint64_t word = 0;
        std::memcpy(&word, image + i, 8);
        return word;
    }
};

struct Difference {
    const std::uint8_t* image;
    const std::uint8_t* base;
    std::uint8_t at(std::size_t i) const noexcept {
        return static_cast<std::uint8_t>(image[i] ^ base[i]);
    }
    std::uint64_t word(std::size_t i) const noexcept {
        std::uint64_t a = 0;
        std::uint64_t b = 0;
        std::memcpy(&a, image + i, 8);
        std::memcpy(&b, base + i, 8);
        return a ^ b;
    }
};

// The end of the run of equal bytes that starts at `start`, at most `end`.
// Images and above all deltas are mostly long runs, so past the first byte
// compare a word, then four words, at a time.
template <class Source>
std::size_t run_end(const Source& in, std::size_t start, std::size_t end) noexcept {
    const std::uint8_t byte = in.at(start);
    std::size_t i = start + 1;
    if (i < end && in.at(i) != byte) return i;
    if constexpr (std::endian::native == std::endian::little) {
        const std::uint64_t pattern = byte * std::uint64_t{0x0101010101010101};
        while (i + 8 <= end) {
            const std::uint64_t differs = in.word(i) ^ pattern;
            if (differs != 0) return i + static_cast<std::size_t>(std::countr_zero(differs) / 8);
            i += 8;
            for (; i + 32 <= end; i += 32) {
                const std::uint64_t any = (in.word(i) ^ pattern) | (in.word(i + 8) ^ pattern) |
                                          (in.word(i + 16) ^ pattern) | (in.word(i + 24) ^ pattern);
                if (any != 0) break;
            }
        }
    }
    while (i < end && in.at(i) == byte) ++i;
    return i;
}

constexpr std::uint32_t run_of(std::uint8_t byte, std::size_t length) noexcept {
    return static_cast<std::uint32_t>(length) << 8 | byte;
}

// Cuts the data into the runs the code is written in (maximal stretches of
// one byte, cut after every 32,768 bytes) at `runs`, which holds n entries;
// returns their number and sets the escape: the least frequent byte value,
// the lowest on a tie.
template <class Source>
std::size_t collect_runs(const Source& in, std::size_t n, std::uint32_t* runs,
                         std::uint8_t& escape) noexcept {
    std::array<std::uint64_t, 256> counts{};
    std::size_t count = 0;
    std::size_t i = 0;
    while (i < n) {
        const std::size_t end = (n - i < rle_max_run) ? n : i + rle_max_run;
        const std::size_t next = run_end(in, i, end);
        const std::uint8_t byte = in.at(i);
        counts[byte] += next - i;
        runs[count++] = run_of(byte, next - i);
        i = next;
    }
    std::size_t least = 0;
    for (std::size_t value = 1; value < counts.size(); ++value) {
        if (counts[value] < counts[least]) least = value;
    }
    escape = static_cast<std::uint8_t>(least);
    return count;
}

// Writes the code of the runs at out: the escape byte, then the tokens; returns
// the end of what it wrote. Only occurrences of the escape cost an extra byte,
// and it is the least frequent value: at most n / 256 of them.
std::uint8_t* write_code(std::span<const std::uint32_t> runs, std::uint8_t escape,
                         std::uint8_t* out) noexcept {
    *out++ = escape;
    for (const std::uint32_t run : runs) {
        const auto byte = static_cast<std::uint8_t>(run);
        const std::size_t length = run >> 8;
        if (length == 1 && byte != escape) {
            *out++ = byte;
        } else {
            out = write_rep(out, escape, byte, length);
        }
    }
    return out;
}

std::size_t rle_worst_case(std::size_t n) noexcept {
    return n + n / 256 + 1;
}

void write_header(std::uint8_t* p, std::uint32_t sequence, bool delta, std::uint32_t base_sequence,
                  std::size_t code_size) noexcept {
    put_u32_le(p, static_cast<std::uint32_t>(PacketKind::GameState));
    // A type-13 packet is at most 33,924 bytes: the length fits.
    put_u32_le(p + 4, static_cast<std::uint32_t>(code_size));
    put_u32_le(p + 8, sequence);
    put_u32_le(p + 12, delta ? 1u : 0u);
    put_u32_le(p + 16, base_sequence);
}

// The packet of the source's code, in the encoder's buffers.
template <class Source>
std::span<const std::uint8_t> encode_packet(const Source& in, std::size_t n, std::uint32_t sequence,
                                            bool delta, std::uint32_t base_sequence,
                                            StatePacketEncoder::Buffer<std::uint32_t>& runs,
                                            StatePacketEncoder::Buffer<std::uint8_t>& packet) {
    std::uint8_t* out =
        packet.at_least(state_packet_header_size + (n == 0 ? 0 : rle_worst_case(n)));
    std::size_t code_size = 0;
    if (n > 0) {
        std::uint8_t escape = 0;
        std::uint32_t* found = runs.at_least(n);
        const std::size_t count = collect_runs(in, n, found, escape);
        std::uint8_t* code = out + state_packet_header_size;
        code_size = static_cast<std::size_t>(
            write_code(std::span<const std::uint32_t>(found, count), escape, code) - code);
    }
    write_header(out, sequence, delta, base_sequence, code_size);
    return std::span<const std::uint8_t>(out, state_packet_header_size + code_size);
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
    StatePacketEncoder::Buffer<std::uint32_t> runs;
    StatePacketEncoder::Buffer<std::uint8_t> packet;
    const auto coded = encode_packet(Image{data.data()}, data.size(), 0, false, 0, runs, packet);
    return std::vector<std::uint8_t>(coded.begin() + state_packet_header_size, coded.end());
}

std::span<const std::uint8_t> StatePacketEncoder::full(std::uint32_t sequence,
                                                       std::span<const std::uint8_t> image) {
    return encode_packet(Image{image.data()}, image.size(), sequence, false, 0, runs_, packet_);
}

std::expected<std::span<const std::uint8_t>, StateDeltaError> StatePacketEncoder::delta(
    std::uint32_t sequence, std::uint32_t base_sequence, std::span<const std::uint8_t> base,
    std::span<const std::uint8_t> image) {
    if (base.size() != image.size()) {
        return std::unexpected(StateDeltaError::length_mismatch(base.size(), image.size()));
    }
    return encode_packet(Difference{image.data(), base.data()}, image.size(), sequence, true,
                         base_sequence, runs_, packet_);
}

std::vector<std::uint8_t> encode_full_state_packet(std::uint32_t sequence,
                                                   std::span<const std::uint8_t> image) {
    StatePacketEncoder encoder;
    const auto packet = encoder.full(sequence, image);
    return std::vector<std::uint8_t>(packet.begin(), packet.end());
}

std::expected<std::vector<std::uint8_t>, StateDeltaError> encode_delta_state_packet(
    std::uint32_t sequence, std::uint32_t base_sequence, std::span<const std::uint8_t> base,
    std::span<const std::uint8_t> image) {
    StatePacketEncoder encoder;
    const auto packet = encoder.delta(sequence, base_sequence, base, image);
    if (!packet) return std::unexpected(packet.error());
    return std::vector<std::uint8_t>(packet->begin(), packet->end());
}

}  // namespace qz_protocol::legacy_wire
