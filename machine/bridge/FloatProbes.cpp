#include "machine/bridge/FloatProbes.hpp"

#include <atomic>
#include <bit>
#include <cfenv>

namespace QzGameMachine::Bridge::Native {

namespace {

int platformRoundingQuery() {
    return std::fegetround();
}

std::atomic<RoundingQuery> roundingQuery{platformRoundingQuery};

// Loaded from memory at run time, so that no build step folds the products.
volatile uint32_t smallestNormalBits = 0x00800000u;
volatile uint32_t halfBits = 0x3F000000u;
volatile uint32_t smallestDenormalBits = 0x00000001u;
volatile uint32_t twoToThe23Bits = 0x4B000000u;
volatile uint32_t oneBits = 0x3F800000u;
volatile uint32_t threeQuartersOfAnUlpBits = 0x33C00000u;  // 0.75 * 2^-23, the ulp of 1

float floatOf(const volatile uint32_t& bits) {
    return std::bit_cast<float>(static_cast<uint32_t>(bits));
}

// Whether the arithmetic the machine computes in rounds to nearest. The
// platform's query may read another unit's control word (x87 on x86-64)
// than the one the machine's single-precision operations obey, so the
// rounding is measured: 1 + 0.75 ulp rounds up to nearest only under
// round-to-nearest or upward, -1 - 0.75 ulp to nearest only under
// round-to-nearest or downward; toward zero fails both.
bool arithmeticRoundsToNearest() {
    const float one = floatOf(oneBits);
    const float part = floatOf(threeQuartersOfAnUlpBits);
    const float up = one + part;
    const float down = -one - part;
    return std::bit_cast<uint32_t>(up) == 0x3F800001u &&
           std::bit_cast<uint32_t>(down) == 0xBF800001u;
}

}  // namespace

uint32_t fpContractProbe(uint32_t a, uint32_t b, uint32_t c) {
    const float x = std::bit_cast<float>(a);
    const float y = std::bit_cast<float>(b);
    const float z = std::bit_cast<float>(c);
    // Written as one expression on purpose: a build that contracts would
    // fuse exactly this, and the answer would show it.
    const float sum = x * y + z;
    return std::bit_cast<uint32_t>(sum);
}

uint32_t fpRuntimeEnvironmentIssues() {
    uint32_t issues = 0;
    const int mode = roundingQuery.load(std::memory_order_relaxed)();
    if (mode < 0) {
        issues |= fpIssueRoundingQueryFailed;
    } else if (mode != FE_TONEAREST || !arithmeticRoundsToNearest()) {
        issues |= fpIssueRoundingNotNearest;
    }
    const float halfOfSmallestNormal = floatOf(smallestNormalBits) * floatOf(halfBits);
    if (std::bit_cast<uint32_t>(halfOfSmallestNormal) != 0x00400000u) {
        issues |= fpIssueFlushToZero;
    }
    const float scaledDenormal = floatOf(smallestDenormalBits) * floatOf(twoToThe23Bits);
    if (std::bit_cast<uint32_t>(scaledDenormal) != 0x00800000u) {
        issues |= fpIssueDenormalsAreZero;
    }
    return issues;
}

RoundingQuery replaceRoundingQueryForTest(RoundingQuery query) {
    return roundingQuery.exchange(query);
}

}  // namespace QzGameMachine::Bridge::Native
