// Fuzz target for the two small decoders of client bytes. The first byte
// picks the decoder, the rest is its input:
//   even: Parameters::decode. A block that decodes encodes to at most its
//         input's size, and that encoding decodes to the same block.
//   odd:  ClientInput::decode_payload. An accepted record written back as the
//         24-byte image record equals the input but for the unread bytes 6
//         and 7, and reads back the same fields.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/legacy_wire.hpp"
#include "protocol/parameters.hpp"

namespace {

void check(bool holds) {
    if (!holds) std::abort();
}

void check_parameters(std::span<const std::uint8_t> input) {
    const auto block = qz_protocol::Parameters::decode(input);
    if (!block) return;
    const auto encoded = block->encode();
    check(encoded.size() <= input.size());
    const auto again = qz_protocol::Parameters::decode(encoded);
    check(again.has_value() && *again == *block);
    check(again->encode() == encoded);
}

void check_client_input(std::span<const std::uint8_t> input) {
    using qz_protocol::legacy_wire::ClientInput;
    const auto decoded = ClientInput::decode_payload(input);
    if (!decoded) return;
    qz_protocol::legacy_wire::WireSnapshot snapshot;
    check(snapshot.set_player_input(0, *decoded).has_value());
    const auto record = snapshot.bytes().subspan(16, 24);
    for (std::size_t i = 0; i < record.size(); ++i) {
        check(i == 6 || i == 7 ? record[i] == 0 : record[i] == input[i]);
    }
    const auto again = ClientInput::decode_payload(record);
    check(again.has_value() && *again == *decoded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    const std::span<const std::uint8_t> input(data + 1, size - 1);
    if (data[0] % 2 == 0) {
        check_parameters(input);
    } else {
        check_client_input(input);
    }
    return 0;
}
