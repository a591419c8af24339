// The command line of the long-run drivers: SEED STEPS, both decimal.
#pragma once

#include <charconv>
#include <cstdint>
#include <cstring>

namespace QzGameMachine::Drivers {

inline bool parseDecimal(const char* text, uint64_t& value) {
    const char* end = text + std::strlen(text);
    const auto [ptr, ec] = std::from_chars(text, end, value);
    return ec == std::errc() && ptr == end;
}

inline bool parseSeedAndSteps(int argc, char** argv, uint64_t& seed, uint64_t& steps) {
    return argc == 3 && parseDecimal(argv[1], seed) && parseDecimal(argv[2], steps);
}

}  // namespace QzGameMachine::Drivers
