// The token bucket every time-refilled budget of the host keeps: exact
// refill at rates that do not divide a second, the burst and its cap, time
// that stands still or runs backwards, gaps too long to multiply out, and a
// rate that changes under a bucket.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <vector>

#include "server/base/token_bucket.hpp"

namespace token_bucket_test {

using qz_server::token_bucket::TokenBucket;
using qz_server::token_bucket::TokenRate;
using qz_server_core::Duration;
using qz_server_core::Instant;

// Used as a timestamp: counted from instant 0 it is a gap of 2^64 - 1 ns, which any rate above one
// token overflows when multiplied in 64 bits.
constexpr std::uint64_t never = std::numeric_limits<std::uint64_t>::max();

// One step of a case. Its calls all carry the same instant, so nothing refills between them and
// `times` shows where the tokens run out.
struct Take {
    std::uint64_t at_ns;
    std::uint64_t tokens;  // asked at once
    std::uint32_t times;   // asked this many times in a row
    // Passed with every call, so it may differ from step to step. In the last case 16384 tokens
    // are owed when the capacity becomes 65536: exactly 49152 pass, then not one more.
    TokenRate rate;
};

// Instants are absolute, not gaps from the step before, which lets a case run time backwards.
TEST(TokenBucket, RefillsExactlyUpToItsCapacity) {
    constexpr TokenRate packets{500, Duration::from_secs(1), 100};
    // A token takes 333,333,333 1/3 ns, so it is still short at 333,333,333 and there at
    // 333,333,334. The 0.6 token earned by 200 ms must survive the refused take for all three to
    // be back at one second.
    constexpr TokenRate thirds{3, Duration::from_secs(1), 3};
    // An hour would earn 1800 tokens; the capacity leaves 16, so the 17th take fails.
    constexpr TokenRate lines{1, Duration::from_secs(2), 16};
    // Half a second earns 4096: asking 4097 must fail without spending any, or the 4096 asked next
    // would fail too.
    constexpr TokenRate bytes{8192, Duration::from_secs(1), 16384};
    constexpr TokenRate fast{std::numeric_limits<std::uint32_t>::max(), Duration::from_secs(1), 4};
    constexpr TokenRate frozen{0, Duration::from_secs(1), 2};
    struct Case {
        const char* what;
        std::vector<Take> takes;
        // Takes granted in each step, in the order of `takes`.
        std::vector<std::uint32_t> passed;
    };
    const std::vector<Case> cases = {
        {"starts full, then empty", {{0, 1, 101, packets}}, {100}},
        {"one per 2 ms once spent",
         {{0, 1, 100, packets}, {1'999'999, 1, 1, packets}, {2'000'000, 1, 2, packets}},
         {100, 0, 1}},
        {"a third of a second is not rounded down",
         {{0, 1, 3, thirds}, {333'333'333, 1, 1, thirds}, {333'333'334, 1, 1, thirds}},
         {3, 0, 1}},
        {"fractions add up across calls",
         {{0, 1, 3, thirds}, {200'000'000, 1, 1, thirds}, {1'000'000'000, 1, 3, thirds}},
         {3, 0, 3}},
        {"idle time fills to the capacity only",
         {{0, 1, 16, lines}, {3'600'000'000'000, 1, 17, lines}},
         {16, 16}},
        {"one line every two seconds",
         {{0, 1, 16, lines}, {1'999'999'999, 1, 1, lines}, {2'000'000'000, 1, 1, lines}},
         {16, 0, 1}},
        {"the same instant adds nothing",
         {{5'000, 1, 100, packets}, {5'000, 1, 1, packets}},
         {100, 0}},
        {"time backwards adds nothing and keeps the refill's start",
         {{10'000'000, 1, 100, packets},
          {0, 1, 1, packets},
          {10'000'000, 1, 1, packets},
          {12'000'000, 1, 1, packets}},
         {100, 0, 0, 1}},
        {"a take larger than the capacity never passes and takes nothing",
         {{0, 16385, 1, bytes}, {0, 16384, 1, bytes}, {0, 1, 1, bytes}},
         {0, 1, 0}},
        {"bytes refill at their rate",
         {{0, 16384, 1, bytes}, {500'000'000, 4097, 1, bytes}, {500'000'000, 4096, 1, bytes}},
         {1, 0, 1}},
        {"gaps and rates too large to multiply out fill it",
         {{0, 4, 1, fast}, {never, 4, 1, fast}, {never, 1, 1, fast}},
         {1, 1, 0}},
        {"no refill rate: the first burst only",
         {{0, 1, 3, frozen}, {never, 1, 1, frozen}},
         {2, 0}},
        // What was taken stays owed: a larger capacity is open at once.
        {"a rate that grows keeps what was owed",
         {{0, 16384, 1, bytes},
          {0, 49152, 1, {32768, Duration::from_secs(1), 65536}},
          {0, 1, 1, {32768, Duration::from_secs(1), 65536}}},
         {1, 1, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Built without a rate, yet it must act as full at whatever capacity the first take
        // brings.
        TokenBucket bucket;
        std::vector<std::uint32_t> passed;
        for (const Take& take : c.takes) {
            std::uint32_t ok = 0;
            for (std::uint32_t i = 0; i < take.times; ++i) {
                ok += bucket.try_take(take.tokens, take.rate, Instant{take.at_ns}) ? 1 : 0;
            }
            passed.push_back(ok);
        }
        EXPECT_EQ(passed, c.passed);
    }
}

}  // namespace token_bucket_test
