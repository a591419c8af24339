// One raw command record (machine epoch, tag, w1 … w7, little-endian; short
// inputs are padded with zeros) through the decoder, and every accepted
// record through the round trip with the test-side writer.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tests/support/CommandRecordRoundTrip.hpp"

namespace {

uint64_t wordAt(const uint8_t* bytes) {
    uint64_t w = 0;
    for (unsigned i = 0; i < 8; ++i) w |= uint64_t{bytes[i]} << (8 * i);
    return w;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    constexpr size_t recordBytes = 8 + 1 + 7 * 8;
    uint8_t bytes[recordBytes] = {};
    std::memcpy(bytes, data, size < recordBytes ? size : recordBytes);
    QzGameMachine::TestSupport::CommandRecord record;
    const uint64_t epoch = wordAt(bytes);
    record.tag = bytes[8];
    for (unsigned i = 0; i < 7; ++i) record.words[i] = wordAt(bytes + 9 + 8 * i);
    if (const auto fault = QzGameMachine::TestSupport::commandRecordRoundTripFault(epoch, record)) {
        std::fprintf(stderr, "command record round trip: %.*s (tag %u)\n",
                     static_cast<int>(fault->size()), fault->data(), unsigned{record.tag});
        std::abort();
    }
    return 0;
}
