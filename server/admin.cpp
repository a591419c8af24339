// The administrator login, guarded against guessing twice over: a lockout
// per address (per socket address for loopback peers, so local clients
// count apart) and a budget of failures shared by every client, so that many
// addresses guessing together are slowed down as one.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "server/client_session.hpp"
#include "server/secrets.hpp"
#include "server/server.hpp"
#include "server/transport.hpp"

namespace qz_server::server {

namespace {

using qz_server_core::Duration;
using qz_server_core::Instant;

// The fifth counted failure sets the lock, so a client sees "Invalid password." four times and the
// locked text on the fifth.
constexpr std::uint8_t failuresBeforeLock = 5;
constexpr Duration lockLength = Duration::from_secs(30);
// Measured from the last failure, so each further counted failure starts the five minutes again.
constexpr Duration failureMemory = Duration::from_secs(300);
constexpr std::size_t attemptTableLimit = 4096;
constexpr Duration pruneInterval = Duration::from_secs(1);
// With a refill of 20 a second, an empty budget is full again after two seconds.
constexpr double failureBudget = 40.0;
constexpr double budgetRefillPerSecond = 20.0;

constexpr std::string_view lockedText = "Administrator login temporarily locked.";

bool failures_forgotten(const client_session::AdminAttempt& attempt, Instant now) {
    return !attempt.last_failure_at || now.since(*attempt.last_failure_at) >= failureMemory;
}

// The end instant itself counts as over, matching the strict "now <" test in handle_admin_request.
bool admin_lock_over(const client_session::AdminAttempt& attempt, Instant now) {
    return !attempt.locked_until || now >= *attempt.locked_until;
}

// Refills the shared budget and spends one failure from it; false when
// nothing is left to spend.
bool spend_admin_failure(client_session::ServerSessionState& session, Instant now) {
    // The first call has no earlier time to refill from and spends from the tokens the session
    // already holds.
    if (session.admin_tokens_at) {
        const double seconds = static_cast<double>(now.since(*session.admin_tokens_at).ns) / 1e9;
        // Half a second adds 10 tokens: 12 left become 22, while 35 would become 45 and are held
        // at 40.
        const double refilled = session.admin_tokens + budgetRefillPerSecond * seconds;
        session.admin_tokens = refilled < failureBudget ? refilled : failureBudget;
    }
    // Moves even when the spend is refused, because the time up to now has been credited already
    // and would otherwise be credited twice.
    session.admin_tokens_at = now;
    if (session.admin_tokens < 1.0) return false;
    session.admin_tokens -= 1.0;
    return true;
}

// Whether the table has room for the key, pruning it at most once a second.
bool admin_table_room(client_session::ServerSessionState& session,
               const client_session::AdminAttemptKey& key, Instant now) {
    auto& attempts = session.admin_attempts;
    // A known key adds no entry, so it passes even when the table is full.
    if (attempts.size() < attemptTableLimit || attempts.contains(key)) return true;
    if (!session.admin_prune_at || now.since(*session.admin_prune_at) >= pruneInterval) {
        // Both conditions must hold: dropping an entry whose failures are still remembered would
        // give that key a fresh count.
        std::erase_if(attempts, [now](const auto& entry) {
            return admin_lock_over(entry.second, now) && failures_forgotten(entry.second, now);
        });
        session.admin_prune_at = now;
    }
    return attempts.size() < attemptTableLimit;
}

}  // namespace

Packets Server::handle_admin_request(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                     Instant now) {
    // Two layers of optional: no outer value drops the client, while an outer value holding
    // nothing is ignored without an answer.
    const auto given = client_session::request_arg(payload);
    if (!given) {
        return drop_connected_with_packets_policy(slot, qz_server_core::DropReason::Error, true,
                                                  std::nullopt);
    }
    if (!*given) return {};
    Packets out;
    const auto reply = [&](std::string_view text) {
        if (auto packet = private_message(slot, text)) out.push_back(std::move(*packet));
        return out;
    };
    // Must come before the comparison, since same_secret finds two empty texts equal.
    if (config.admin_password.empty()) return reply("sv_adminpass not set.");
    auto& entry = session.clients.entry(slot);
    if (!entry) return out;

    const client_session::AdminAttemptKey key{transport::request_source_key(entry->address)};
    if (const auto known = session.admin_attempts.find(key); known != session.admin_attempts.end()) {
        auto& attempt = known->second;
        if (attempt.locked_until) {
            if (now < *attempt.locked_until) return reply(lockedText);
            // Clears the count along with the lock. A count left at 5 would lock the key again on
            // its next single failure.
            attempt = client_session::AdminAttempt{};
        } else if (attempt.last_failure_at && failures_forgotten(attempt, now)) {
            attempt = client_session::AdminAttempt{};
        }
    }

    // Compared before the budget and the table are consulted, so neither can refuse the right
    // password; only a running lock on the key does.
    if (same_secret(**given, config.admin_password)) {
        session.admin_attempts.erase(key);
        session.client_infos.slots[slot].admin = 1;
        entry->admin = true;
        const std::string name = client_session::narration_player_name(driver.projection(), slot)
                                     .value_or("player " + std::to_string(slot));
        return broadcast_message("'" + name + "' has become an admin.");
    }

    // A failure refused here or by the full table gets the locked text but is not counted against
    // the key.
    if (!spend_admin_failure(session, now)) return reply(lockedText);
    if (!admin_table_room(session, key, now)) return reply(lockedText);
    // May insert a new entry, which is why the room check has to come first.
    auto& attempt = session.admin_attempts[key];
    if (attempt.failures < 255) ++attempt.failures;
    attempt.last_failure_at = now;
    if (attempt.failures >= failuresBeforeLock) {
        attempt.locked_until = now.plus(lockLength);
        return reply(lockedText);
    }
    return reply("Invalid password.");
}

}  // namespace qz_server::server
