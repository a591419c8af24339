// The bound on the standard-error lines that remote peers can make the
// server write. Each kind of line has a burst (eight players joining at
// once are each written) and then a slow refill; a line that finds its kind
// spent is counted instead, under the address it came from, and a summary
// about every ten seconds says how many of each kind were left out and
// which address sent most of them. A lockout may be all that shows an
// attack on the administrator password, so lockouts refill faster and the
// summary names every address whose lockout it held, over as many lines as
// that takes. Lines an operator or the server itself causes (start-up,
// errors, successful logins, quit, reports an operator asked for) do not
// pass here.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "server-core/monotonic.hpp"
#include "server-core/socket_address.hpp"

namespace qz_server::server::log_budget {

enum class LineKind : std::uint8_t {
    Connect,      // a client joined
    Drop,         // a client left
    Flood,        // a client's packets dropped over its budget
    AdminFailed,  // refused administrator logins (weighted by their count)
    AdminLocked,  // an address locked out of the administrator login
    JoinError,    // a join that could not make room
    MapChange,    // the two lines of a map change, which a vote can ask for
    Vote,         // a vote passed
};
inline constexpr std::size_t lineKindCount = 8;

// The kind's name in the summary line: "connect", "admin_failed", ...
std::string_view kind_name(LineKind kind);

inline constexpr std::size_t burstLines = 16;
// One line of a kind every two seconds once its burst is spent.
inline constexpr qz_server_core::Duration refillPerLine = qz_server_core::Duration::from_secs(2);
// Lockouts: a line a second past the same burst.
inline constexpr qz_server_core::Duration lockoutRefillPerLine =
    qz_server_core::Duration::from_secs(1);
inline constexpr qz_server_core::Duration summaryInterval = qz_server_core::Duration::from_secs(10);
// The sources each kind tells apart while it counts; beyond them the most
// frequent is estimated (a source that sent more than one in this many of
// the held lines is always among them).
inline constexpr std::size_t trackedSources = 8;
// The addresses whose lockouts were held, named this many to a summary line.
inline constexpr std::size_t lockoutsPerSummaryLine = 16;
// The addresses a summary can name. Each lockout spends at least one
// failure of the shared login budget (forty at once, then twenty a second),
// so ten seconds lock out at most about 240; lockouts beyond these would be
// counted, not named.
inline constexpr std::size_t mostNamedLockouts = 256;

// The lines one admitted line of the kind stands for: a map change writes
// two (the new machine's install, the old one's statistics).
std::uint64_t lines_per_admit(LineKind kind);

struct HeldSource {
    std::optional<qz_server_core::SocketAddress> address;  // the IP, port 0
    std::uint64_t count = 0;
};

struct KindState {
    // Whole lines left in the burst, in refill steps; the refill is counted
    // from `filled_at`.
    std::uint64_t level_ns = 0;
    std::optional<qz_server_core::Instant> filled_at;
    std::uint64_t held = 0;
    std::array<HeldSource, trackedSources> sources{};
};

// The addresses whose lockouts were held, in the order first held, each
// once, and the lockouts held from addresses beyond `mostNamedLockouts`.
struct NamedSources {
    std::vector<qz_server_core::SocketAddress> addresses;  // the IPs, port 0
    std::uint64_t unnamed = 0;
};

struct LogBudget {
    std::array<KindState, lineKindCount> kinds{};
    NamedSources locked{};
    // When the first line since the last summary was held.
    std::optional<qz_server_core::Instant> holding_since;
    // The latest time the server was handed, for lines written where no
    // time is at hand (a drop).
    std::optional<qz_server_core::Instant> latest;

    void note_time(qz_server_core::Instant now) {
        if (!latest || *latest < now) latest = now;
    }
    qz_server_core::Instant now_or(qz_server_core::Instant fallback) const {
        return latest.value_or(fallback);
    }
};

// Whether a line of the kind from `source` may be written now; when not, it
// is counted (`weight` times: the failures a failed-login line carries).
bool admit(LogBudget& budget, LineKind kind,
           const std::optional<qz_server_core::SocketAddress>& source, qz_server_core::Instant now,
           std::uint64_t weight = 1);

// The summary once `summaryInterval` has passed since the first held line,
// which clears the counts; nothing otherwise. Its first line is
// "qz-server log event=held secs=10 connect=120 connect_from=192.0.2.7
// connect_most=40 drop=..." for each kind that held any; held lockouts add
// "admin_locked_addresses=192.0.2.7,198.51.100.4" with the first
// `lockoutsPerSummaryLine` addresses, and each further line
// "qz-server log event=held secs=10 admin_locked_addresses=..." the next
// ones; the last line adds "admin_locked_unnamed=3" for lockouts past
// `mostNamedLockouts` addresses.
std::vector<std::string> take_summary(LogBudget& budget, qz_server_core::Instant now);

}  // namespace qz_server::server::log_budget
