// Fuzz target over the server's transport: received datagrams from a few
// senders, the clock and outbound batches; the checks are in datagrams.hpp.
#include "tests/fuzz/datagrams.hpp"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (!qz_fuzz::datagrams::holds({data, size})) std::abort();
    return 0;
}
