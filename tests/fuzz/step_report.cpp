// Fuzz target step_report: any text through the host's strict reading of a
// step response. It must refuse or accept without fault, and whatever it
// accepts must hold no more actors or lines than the text could carry.
#include "bridge/report.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto report = qz_game_machine::decoder::parse_report(text);
    if (report && report->projection.size() > 8) std::abort();
    return 0;
}
