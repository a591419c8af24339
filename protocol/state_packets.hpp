// State packets: a legacy game-state image sent whole or as the XOR against
// an image the client holds, either way in a run-length code whose escape
// byte is chosen per packet.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace qz_protocol::legacy_wire {

// The 20-byte header: type word 13, code length, sequence, delta flag, base.
inline constexpr std::size_t state_packet_header_size = 20;
// The longest run one token covers.
inline constexpr std::size_t rle_max_run = 32768;

struct StateDeltaError {
    enum class Kind : std::uint8_t { LengthMismatch };
    Kind kind = Kind::LengthMismatch;
    // The base image's length, then the new image's.
    std::size_t previous = 0;
    std::size_t current = 0;

    static constexpr StateDeltaError length_mismatch(std::size_t previous,
                                                     std::size_t current) noexcept {
        return {Kind::LengthMismatch, previous, current};
    }
    friend bool operator==(const StateDeltaError&, const StateDeltaError&) = default;
};
// "state delta length mismatch: previous 16952 bytes, current 16951 bytes".
std::string display(const StateDeltaError& error);
// "LengthMismatch { previous: 16952, current: 16951 }".
std::string debug_form(const StateDeltaError& error);

// Codes state packets into buffers it keeps from one packet to the next, so
// that a server coding every tick's packets neither allocates nor clears
// memory for them. A packet's bytes stay valid until the encoder's next call.
class StatePacketEncoder {
  public:
    std::span<const std::uint8_t> full(std::uint32_t sequence, std::span<const std::uint8_t> image);
    std::expected<std::span<const std::uint8_t>, StateDeltaError> delta(
        std::uint32_t sequence, std::uint32_t base_sequence, std::span<const std::uint8_t> base,
        std::span<const std::uint8_t> image);

    // A buffer that only grows, never initialised: every byte read was written
    // by the same call.
    template <typename T>
    struct Buffer {
        std::unique_ptr<T[]> data;
        std::size_t size = 0;
        T* at_least(std::size_t wanted) {
            if (size < wanted) {
                data = std::make_unique_for_overwrite<T[]>(wanted);
                size = wanted;
            }
            return data.get();
        }
    };

  private:
    // Each run of the data as (length << 8) | byte; a run is at most 32,768 long.
    Buffer<std::uint32_t> runs_;
    Buffer<std::uint8_t> packet_;
};

std::vector<std::uint8_t> encode_full_state_packet(std::uint32_t sequence,
                                                   std::span<const std::uint8_t> image);

std::expected<std::vector<std::uint8_t>, StateDeltaError> encode_delta_state_packet(
    std::uint32_t sequence, std::uint32_t base_sequence, std::span<const std::uint8_t> base,
    std::span<const std::uint8_t> image);

// The escape byte, then the tokens; empty for empty data. Never longer than
// n + n / 256 + 1 bytes.
std::vector<std::uint8_t> rle_compress(std::span<const std::uint8_t> data);

// Appends the code of `count` (1 to 32,768) copies of `byte`.
void rle_write_rep(std::vector<std::uint8_t>& out, std::uint8_t escape, std::uint8_t byte,
                   std::size_t count);

}  // namespace qz_protocol::legacy_wire
