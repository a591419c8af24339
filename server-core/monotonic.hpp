// Monotonic instants: whole nanoseconds since an arbitrary origin, read from
// the clock by the caller and passed in, so tests control time. Arithmetic
// saturates: the latest representable instant stands for "never".
#pragma once

#include <compare>
#include <cstdint>

namespace qz_server_core {

struct Duration {
    std::uint64_t ns = 0;

    static constexpr Duration from_nanos(std::uint64_t value) { return Duration{value}; }
    static constexpr Duration from_millis(std::uint64_t value) {
        std::uint64_t out = 0;
        return Duration{__builtin_mul_overflow(value, 1000000ull, &out) ? UINT64_MAX : out};
    }
    static constexpr Duration from_secs(std::uint64_t value) {
        std::uint64_t out = 0;
        return Duration{__builtin_mul_overflow(value, 1000000000ull, &out) ? UINT64_MAX : out};
    }
    auto operator<=>(const Duration&) const = default;
};

struct Instant {
    std::uint64_t ns = 0;

    static constexpr Instant from_nanos(std::uint64_t value) { return Instant{value}; }
    static constexpr Instant latest() { return Instant{UINT64_MAX}; }

    constexpr Instant plus(Duration duration) const {
        std::uint64_t out = 0;
        return Instant{__builtin_add_overflow(ns, duration.ns, &out) ? UINT64_MAX : out};
    }
    // Zero when earlier is not before this instant.
    constexpr Duration since(Instant earlier) const {
        return Duration{ns > earlier.ns ? ns - earlier.ns : 0};
    }
    auto operator<=>(const Instant&) const = default;
};

// The process's monotonic clock (CLOCK_MONOTONIC); only the loop reads it.
Instant monotonic_now();

}  // namespace qz_server_core
