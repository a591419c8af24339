// Bit patterns for comparing doubles exactly (-0.0 differs from +0.0 and a
// NaN compares by its payload, which == cannot show), and single-precision
// values written as floats.
#pragma once

#include <bit>
#include <cstdint>

#include "machine/model/Model.hpp"

namespace QzGameMachine::TestSupport {

constexpr uint64_t bits(double v) {
    return std::bit_cast<uint64_t>(v);
}

constexpr QzGamelogicModel::F32Bits f32(float v) {
    return QzGamelogicModel::F32Bits{std::bit_cast<uint32_t>(v)};
}

}  // namespace QzGameMachine::TestSupport
