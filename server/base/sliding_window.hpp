// The one sliding window of the host: the last N things counted, each with
// its time and a weight (a reply's bytes; none for a plain count), oldest
// first in a ring, so that the count and the total over the last second
// hold whatever the window's alignment.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "server-core/monotonic.hpp"

namespace qz_server::sliding_window {

// The count and total under generic names; a user whose readers know them
// by other names brings its own tally with the same two accessors.
struct Tally {
    std::uint32_t count = 0;
    std::uint64_t total = 0;

    std::uint32_t& counted() { return count; }
    std::uint64_t& weighed() { return total; }
};

template <std::size_t N, class Totals = Tally>
struct SlidingWindow : Totals {
    struct Entry {
        qz_server_core::Instant at;
        std::uint64_t weight = 0;
    };
    std::array<Entry, N> entries{};
    std::size_t oldest = 0;

    // Forgets what was counted a whole second ago or earlier.
    void forget_old(qz_server_core::Instant now) {
        while (this->counted() > 0 &&
               now.since(entries[oldest].at) >= qz_server_core::Duration::from_secs(1))
            drop_oldest();
    }
    // Should the ring be full, its oldest entry goes first.
    void add(qz_server_core::Instant now, std::uint64_t weight = 0) {
        if (this->counted() == N) drop_oldest();
        entries[(oldest + this->counted()) % N] = {now, weight};
        ++this->counted();
        this->weighed() += weight;
    }

  private:
    void drop_oldest() {
        this->weighed() -= entries[oldest].weight;
        oldest = (oldest + 1) % N;
        --this->counted();
    }
};

}  // namespace qz_server::sliding_window
