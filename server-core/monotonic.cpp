/*
 * Reads CLOCK_MONOTONIC and folds its two fields into one saturating nanosecond count: 2 s and 5
 * ns become 2,000,000,005.
 */
#include "server-core/monotonic.hpp"

#include <time.h>

namespace qz_server_core {

Instant monotonic_now() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    const auto seconds = static_cast<std::uint64_t>(now.tv_sec);
    const auto nanos = static_cast<std::uint64_t>(now.tv_nsec);
    return Instant::from_nanos(0)
        .plus(Duration::from_secs(seconds))
        .plus(Duration::from_nanos(nanos));
}

}  // namespace qz_server_core
