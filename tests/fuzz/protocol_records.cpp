// Fuzz target over the parameter-block and input-record decoders; the checks
// are in protocol_records.hpp.
#include "tests/fuzz/protocol_records.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!qz_fuzz::protocol_records::holds({data, size})) std::abort();
    return 0;
}
