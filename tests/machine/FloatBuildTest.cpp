// The build must keep binary32/binary64 arithmetic exactly as written: no
// fused multiply-add, no flushing of subnormals, no excess precision.
#include <gtest/gtest.h>

#include <bit>
#include <cfloat>
#include <cmath>
#include <cstdint>

namespace FloatBuildTest {
namespace {

// Opaque to the optimiser, so the operations happen at run time.
template <typename T>
T launder(T v) {
    volatile T x = v;
    return x;
}

TEST(FloatBuild, EvaluatesInDeclaredPrecision) {
    EXPECT_EQ(FLT_EVAL_METHOD, 0);
}

TEST(FloatBuild, DoesNotContractMultiplyAdd) {
    // a*b rounds to 1 exactly; a fused operation would keep -2^-60.
    const double a = launder(1.0 + 0x1p-30);
    const double b = launder(1.0 - 0x1p-30);
    const double c = launder(-1.0);
    const double r = a * b + c;
    EXPECT_EQ(std::bit_cast<uint64_t>(r), std::bit_cast<uint64_t>(0.0));
    EXPECT_NE(std::bit_cast<uint64_t>(std::fma(a, b, c)), std::bit_cast<uint64_t>(0.0));
}

TEST(FloatBuild, KeepsSubnormals) {
    const float tiny = launder(std::bit_cast<float>(uint32_t{0x00800000}));  // smallest normal
    const float half = tiny / launder(2.0f);
    EXPECT_EQ(std::bit_cast<uint32_t>(half), 0x00400000u);
    const double dmin = launder(DBL_MIN);
    EXPECT_NE(dmin / launder(4.0), 0.0);
    EXPECT_TRUE(launder(std::bit_cast<float>(uint32_t{1})) != 0.0f);
}

}  // namespace
}  // namespace FloatBuildTest
