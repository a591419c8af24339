// The one token bucket of the host: every budget that refills with time
// (client packets and commands, the output a client's packets make, failed
// administrator logins, log lines) keeps one. All integers: a token is
// `period` nanoseconds' worth of units and each nanosecond adds `tokens`
// units, so any rate of whole tokens per whole period refills exactly.
#pragma once

#include <cstdint>
#include <optional>

#include "server-core/monotonic.hpp"

namespace qz_server::token_bucket {

struct TokenRate {
    std::uint64_t tokens = 0;  // added each period; none: never refills
    qz_server_core::Duration period = qz_server_core::Duration::from_secs(1);
    // What a full bucket holds; times `period` it must fit in 64 bits.
    std::uint64_t capacity = 0;
};

// Held as what was taken and not yet refilled, so that a bucket whose rate
// grows keeps what it lacked, not what it held.
struct TokenBucket {
    std::uint64_t owed = 0;                            // units, one token = period.ns
    std::optional<qz_server_core::Instant> filled_at;  // none: never taken from, full

    // Refills for the time since the last call, then takes `count` tokens
    // when the bucket holds them; nothing is taken when it does not. Time
    // that runs backwards adds nothing and does not move the refill back.
    bool try_take(std::uint64_t count, const TokenRate& rate, qz_server_core::Instant now) {
        if (!filled_at) {
            owed = 0;
        } else if (rate.tokens != 0) {
            const std::uint64_t elapsed_ns = now.since(*filled_at).ns;
            // Beyond owed / tokens nanoseconds the bucket is full; within
            // them the product is at most owed, so it cannot wrap.
            owed = elapsed_ns > owed / rate.tokens ? 0 : owed - elapsed_ns * rate.tokens;
        }
        if (!filled_at || *filled_at < now) filled_at = now;
        const std::uint64_t unit = rate.period.ns;
        const std::uint64_t full = rate.capacity * unit;
        if (count > rate.capacity || owed > full - count * unit) return false;
        owed += count * unit;
        return true;
    }

    // The nanoseconds until `count` tokens are held, 0 when they are now;
    // the bucket is not changed.
    std::uint64_t wait_ns(std::uint64_t count, const TokenRate& rate,
                          qz_server_core::Instant now) const {
        if (!filled_at) return 0;
        std::uint64_t owed_now = owed;
        if (rate.tokens != 0) {
            const std::uint64_t elapsed_ns = now.since(*filled_at).ns;
            owed_now = elapsed_ns > owed / rate.tokens ? 0 : owed - elapsed_ns * rate.tokens;
        }
        const std::uint64_t full = rate.capacity * rate.period.ns;
        const std::uint64_t wanted = count * rate.period.ns;
        if (owed_now <= full && wanted <= full - owed_now) return 0;
        if (rate.tokens == 0 || count > rate.capacity) return UINT64_MAX;
        return (owed_now - (full - wanted) + rate.tokens - 1) / rate.tokens;
    }
};

}  // namespace qz_server::token_bucket
