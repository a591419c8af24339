/*
 * Decides whether a line of a given kind may be written now, by taking tokens from a bucket kept
 * in the caller's LogBudget, and counts the lines it refuses. A refused line raises its kind's
 * held total and a small table of sources, and a held lockout also enters the list of addresses to
 * name. The first refusal starts a clock; take_summary turns the counts into text once that clock
 * has run long enough, then clears them and stops it. The buckets are left alone by a summary, so
 * a spent kind stays spent.
 */
#include "server/state/log_budget.hpp"
#include "server/base/token_bucket.hpp"

#include <algorithm>

namespace qz_server::server::log_budget {

namespace {

using qz_server_core::Instant;
using qz_server_core::SocketAddress;

// The address a line is counted under: its IP, whatever the port.
SocketAddress without_port(const SocketAddress& address) {
    if (address.is_v6()) {
        auto v6 = address.as_v6();
        v6.port = 0;
        // Cleared too, so that one IP with varying flow information still counts as one source.
        v6.flowinfo = 0;
        return SocketAddress(v6);
    }
    auto v4 = address.as_v4();
    v4.port = 0;
    return SocketAddress(v4);
}

std::string ip_text(const SocketAddress& address) {
    std::string text = qz_server_core::to_text(address);
    // Cuts at the last colon, so the colons inside a v6 address stay and only what follows the
    // last one, the port, goes.
    return text.substr(0, text.rfind(':'));
}

token_bucket::TokenRate rate_of(LineKind kind) {
    const auto refill = kind == LineKind::AdminLocked ? lockoutRefillPerLine : refillPerLine;
    return {1, refill, burstLines};
}

bool take_line(KindState& state, LineKind kind, Instant now) {
    const token_bucket::TokenRate rate = rate_of(kind);
    // The state keeps what is left rather than what was taken.
    const std::uint64_t full = rate.capacity * rate.period.ns;
    // The level is time: with a 2 s refill and a burst of 16, full is 32 s, so three lines left
    // are 6 s of level and 26 s owed. The level must not exceed full, or this unsigned subtraction
    // wraps.
    token_bucket::TokenBucket bucket{full - state.level_ns, state.filled_at};
    const bool taken = bucket.try_take(lines_per_admit(kind), rate, now);
    state.level_ns = full - bucket.owed;
    state.filled_at = bucket.filled_at;
    return taken;
}

// Counts under the source: its own entry, a free one, or else the entry
// with the least count, which the source takes over with that count added
// (so a source that sends most of the lines ends on top however many others
// pass through).
void count_source(KindState& state, const SocketAddress& source, std::uint64_t weight) {
    const SocketAddress key = without_port(source);
    HeldSource* least = &state.sources[0];
    for (HeldSource& entry : state.sources) {
        if (entry.address == key) {
            entry.count += weight;
            return;
        }
        // Entries fill from the front and are cleared together, so past a free one there is no
        // entry for this source left to find.
        if (!entry.address) {
            least = &entry;
            break;
        }
        if (least->address && entry.count < least->count) least = &entry;
    }
    least->address = key;
    // A free entry starts from 0; a taken-over one keeps its count, so a newcomer with weight 1
    // that replaces a count of 3 stands at 4.
    least->count += weight;
}

void name_source(NamedSources& named, const SocketAddress& source) {
    const SocketAddress key = without_port(source);
    if (std::find(named.addresses.begin(), named.addresses.end(), key) != named.addresses.end()) {
        return;
    }
    if (named.addresses.size() < mostNamedLockouts) {
        named.addresses.push_back(key);
    } else {
        // Counts lockouts, not addresses: the same address past the limit adds one each time.
        ++named.unnamed;
    }
}

// " admin_locked_addresses=a,b,..." for the addresses from `first`, at most
// a line's worth. Appended piece by piece: g++ 12 at -O3 takes a literal +
// a temporary for an overlapping copy (-Wrestrict).
std::string named_addresses(const NamedSources& named, std::size_t first) {
    std::string text(" ");
    text += kind_name(LineKind::AdminLocked);
    text += "_addresses=";
    // With 40 addresses and first at 32, end is 40 rather than 48, so the last line carries the
    // remaining eight.
    const std::size_t end = std::min(named.addresses.size(), first + lockoutsPerSummaryLine);
    for (std::size_t index = first; index < end; ++index) {
        if (index != first) text += ',';
        text += ip_text(named.addresses[index]);
    }
    return text;
}

}  // namespace

std::string_view kind_name(LineKind kind) {
    switch (kind) {
        case LineKind::Connect:
            return "connect";
        case LineKind::Drop:
            return "drop";
        case LineKind::Flood:
            return "flood";
        case LineKind::AdminFailed:
            return "admin_failed";
        case LineKind::AdminLocked:
            return "admin_locked";
        case LineKind::JoinError:
            return "join_error";
        case LineKind::MapChange:
            return "map_change";
        case LineKind::Vote:
            return "vote";
    }
    return "other";
}

std::uint64_t lines_per_admit(LineKind kind) {
    return kind == LineKind::MapChange ? 2 : 1;
}

bool admit(LogBudget& budget, LineKind kind, const std::optional<SocketAddress>& source,
           Instant now, std::uint64_t weight) {
    budget.note_time(now);
    KindState& state = budget.kinds[static_cast<std::size_t>(kind)];
    if (take_line(state, kind, now)) return true;
    if (!budget.holding_since) budget.holding_since = now;
    // The weight counts only here: a line that is admitted costs its kind's tokens whatever its
    // weight.
    state.held += weight;
    if (source) {
        count_source(state, *source, weight);
        if (kind == LineKind::AdminLocked) name_source(budget.locked, *source);
    }
    return false;
}

std::vector<std::string> take_summary(LogBudget& budget, Instant now) {
    budget.note_time(now);
    if (!budget.holding_since || now.since(*budget.holding_since) < summaryInterval) return {};
    const std::string head = "qz-server log event=held secs=" +
                             std::to_string(now.since(*budget.holding_since).ns / 1'000'000'000u);
    std::vector<std::string> lines{head};
    for (std::size_t index = 0; index < lineKindCount; ++index) {
        KindState& state = budget.kinds[index];
        if (state.held == 0) continue;
        const std::string name(kind_name(static_cast<LineKind>(index)));
        const auto top = std::max_element(
            state.sources.begin(), state.sources.end(),
            [](const HeldSource& a, const HeldSource& b) { return a.count < b.count; });
        lines[0] += " " + name + "=" + std::to_string(state.held);
        if (top->address) {
            lines[0] += " " + name + "_from=" + ip_text(*top->address) + " " + name +
                        "_most=" + std::to_string(top->count);
        }
        if (index == static_cast<std::size_t>(LineKind::AdminLocked)) {
            const NamedSources& locked = budget.locked;
            if (!locked.addresses.empty()) lines[0] += named_addresses(locked, 0);
            // Addresses past the first line's go on lines of their own.
            for (std::size_t first = lockoutsPerSummaryLine; first < locked.addresses.size();
                 first += lockoutsPerSummaryLine) {
                lines.push_back(head + named_addresses(locked, first));
            }
            if (locked.unnamed > 0) {
                // Comes after the further lines are added, so that back() is the last of them, or
                // the first line if there are none.
                lines.back() += " " + name + "_unnamed=" + std::to_string(locked.unnamed);
            }
            budget.locked = {};
        }
        state.held = 0;
        state.sources = {};
    }
    // The next held line starts a new interval; without this reset the next call would give a
    // summary again at once.
    budget.holding_since.reset();
    return lines;
}

}  // namespace qz_server::server::log_budget
