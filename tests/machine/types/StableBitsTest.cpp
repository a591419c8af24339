#include "machine/types/StableBits.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace QzGameMachine {
namespace StableBitsTest {
namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

// Every sign, exponent and top of the fraction, with the low bits at zero,
// one, all ones and a random pattern: every class boundary of the test lies
// in the high bits, and the low bits tell a subnormal from a zero.
TEST(StableBits, AgreesWithTheModelTestOnEveryHighHalf) {
    std::mt19937 random(7);
    for (uint32_t high = 0; high <= 0xFFFFu; ++high) {
        for (const uint32_t low : {0u, 1u, 0xFFFFu, static_cast<uint32_t>(random() & 0xFFFFu)}) {
            const uint32_t bits = high << 16 | low;
            ASSERT_EQ(stableF32Bits(bits), F32Bits::stable(F32Bits{bits})) << std::hex << bits;
        }
    }
}

TEST(StableBits, VectorNeedsEveryComponentStable) {
    const uint32_t values[] = {0u,          0x80000000u, 0x00000001u, 0x00800000u,
                               0x7F7FFFFFu, 0x7F800000u, 0xFFC00000u, 0x3F800000u};
    for (const uint32_t x : values) {
        for (const uint32_t y : values) {
            for (const uint32_t z : values) {
                const Vec3F32 v{{x}, {y}, {z}};
                ASSERT_EQ(stableVec3F32(v), Vec3F32::stable(v)) << x << " " << y << " " << z;
            }
        }
    }
}

}  // namespace
}  // namespace StableBitsTest
}  // namespace QzGameMachine
