// The sliding window the host counts requests and connectionless replies
// in: what a whole second ago is forgotten, whatever the alignment; a full
// ring lets its oldest go; the weights' total follows every entry in and
// out; and a clock that runs backwards forgets nothing.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "server/base/sliding_window.hpp"

namespace sliding_window_test {

using qz_server::sliding_window::SlidingWindow;
using qz_server_core::Instant;

constexpr std::uint64_t ms = 1'000'000;

struct Step {
    bool add;  // else forget what is old
    std::uint64_t at_ns;
    std::uint64_t weight = 0;
    // What the window holds after the step.
    std::uint32_t count = 0;
    std::uint64_t total = 0;
};

TEST(SlidingWindow, SlidesLimitsAndExpires) {
    struct Case {
        const char* what;
        std::vector<Step> steps;
    };
    const std::vector<Case> cases = {
        {"a second of any alignment",
         {{true, 0, 1, 1, 1},
          {true, 500 * ms, 2, 2, 3},
          {true, 900 * ms, 4, 3, 7},
          {false, 1'400 * ms, 0, 2, 6},
          {false, 1'500 * ms - 1, 0, 2, 6},
          {false, 1'500 * ms, 0, 1, 4}}},
        {"a whole second is old, a nanosecond less is not",
         {{true, 7, 5, 1, 5}, {false, 1'000 * ms + 6, 0, 1, 5}, {false, 1'000 * ms + 7, 0, 0, 0}}},
        {"a full ring lets its oldest go, weight and all",
         {{true, 0, 1, 1, 1},
          {true, 1, 10, 2, 11},
          {true, 2, 100, 3, 111},
          {true, 3, 1000, 4, 1111},
          {true, 4, 10000, 4, 11110},
          {true, 5, 0, 4, 11100}}},
        {"the ring wraps and keeps its order",
         {{true, 0, 1, 1, 1},
          {true, 100 * ms, 2, 2, 3},
          {true, 200 * ms, 3, 3, 6},
          {false, 1'100 * ms, 0, 1, 3},
          {true, 1'150 * ms, 4, 2, 7},
          {true, 1'160 * ms, 5, 3, 12},
          {true, 1'170 * ms, 6, 4, 18},
          {false, 2'155 * ms, 0, 2, 11}}},
        {"time backwards forgets nothing",
         {{true, 2'000 * ms, 3, 1, 3}, {false, 0, 0, 1, 3}, {true, 0, 1, 2, 4}}},
        {"the same instant adds and forgets nothing",
         {{true, 9, 2, 1, 2}, {true, 9, 2, 2, 4}, {false, 9, 0, 2, 4}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SlidingWindow<4> window;
        for (const Step& step : c.steps) {
            if (step.add) {
                window.forget_old(Instant{step.at_ns});
                window.add(Instant{step.at_ns}, step.weight);
            } else {
                window.forget_old(Instant{step.at_ns});
            }
            EXPECT_EQ(window.count, step.count) << "at " << step.at_ns;
            EXPECT_EQ(window.total, step.total) << "at " << step.at_ns;
        }
    }
}

}  // namespace sliding_window_test
