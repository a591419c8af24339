// Fuzz target snapshot_projection: any text through the host's strict
// reading of the machine's snapshot projection; refusal or a projection,
// never a fault.
#include "bridge/snapshot.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    [[maybe_unused]] const auto projection =
        qz_game_machine::decoder::parse_snapshot_projection(text);
    return 0;
}
