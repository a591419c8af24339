// The checks of the protocol_records fuzz target, shared with the replay of
// its corpus in the ordinary test run. The first input byte picks the
// decoder, the rest is its input:
//   even: Parameters::decode. Parameters::well_formed agrees with it; a
//         block that decodes encodes to at most its input's size, and that
//         encoding decodes to the same block.
//   odd:  ClientInput::decode_payload. An accepted record written back as the
//         24-byte image record equals the input but for the unread bytes 6
//         and 7, and reads back the same fields.
// Each answers false when its property fails; a refusal is no failure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/legacy_wire.hpp"
#include "protocol/parameters.hpp"

namespace qz_fuzz::protocol_records {

inline bool parameters_hold(std::span<const std::uint8_t> input) {
    const auto block = qz_protocol::Parameters::decode(input);
    if (qz_protocol::Parameters::well_formed(input) != block.has_value()) return false;
    if (!block) return true;
    const auto encoded = block->encode();
    if (encoded.size() > input.size()) return false;
    const auto again = qz_protocol::Parameters::decode(encoded);
    return again.has_value() && *again == *block && again->encode() == encoded;
}

inline bool client_input_holds(std::span<const std::uint8_t> input) {
    using qz_protocol::legacy_wire::ClientInput;
    const auto decoded = ClientInput::decode_payload(input);
    if (!decoded) return true;
    qz_protocol::legacy_wire::WireSnapshot snapshot;
    if (!snapshot.set_player_input(0, *decoded)) return false;
    const auto record = snapshot.bytes().subspan(16, 24);
    for (std::size_t i = 0; i < record.size(); ++i) {
        const bool unread = i == 6 || i == 7;
        if (record[i] != (unread ? 0 : input[i])) return false;
    }
    const auto again = ClientInput::decode_payload(record);
    return again.has_value() && *again == *decoded;
}

inline bool holds(std::span<const std::uint8_t> data) {
    if (data.empty()) return true;
    const auto input = data.subspan(1);
    return data[0] % 2 == 0 ? parameters_hold(input) : client_input_holds(input);
}

}  // namespace qz_fuzz::protocol_records
