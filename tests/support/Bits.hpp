// Bit patterns for comparing doubles exactly: -0.0 differs from +0.0 and a
// NaN compares by its payload, which == cannot show.
#pragma once

#include <bit>
#include <cstdint>

namespace QzGameMachine::TestSupport {

constexpr uint64_t bits(double v) {
    return std::bit_cast<uint64_t>(v);
}

}  // namespace QzGameMachine::TestSupport
