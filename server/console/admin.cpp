// The administrator login, guarded against guessing twice over: a lockout
// per address (per socket address for loopback peers, so local clients
// count apart) and a budget of failures shared by every client, so that many
// addresses guessing together are slowed down as one. Logins, failures and
// lockouts are logged; failures at most once a second per address and
// client, with their count, and under the log's bound with the lockouts, so
// guessing cannot fill the log.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "server/base/debug_text.hpp"
#include "server/base/secrets.hpp"
#include "server/console/console_layer.hpp"
#include "server/network/transport.hpp"
#include "server/rules/world_rules.hpp"
#include "server/state/client_session.hpp"

namespace qz_server::server {

namespace {

using qz_server_core::Duration;
using qz_server_core::Instant;

constexpr std::uint8_t failuresBeforeLock = 5;
constexpr Duration lockLength = Duration::from_secs(30);
constexpr Duration failureMemory = Duration::from_secs(300);
constexpr std::size_t attemptTableLimit = 4096;
constexpr Duration pruneInterval = Duration::from_secs(1);
// Forty failures at once, then twenty a second, shared by every address.
constexpr budget::TokenRate failureRate{20, Duration::from_secs(1), 40};
constexpr Duration failureLineInterval = Duration::from_secs(1);

constexpr std::string_view lockedText = "Administrator login temporarily locked.";

bool failures_forgotten(const client_session::AdminAttempt& attempt, Instant now) {
    return !attempt.last_failure_at || now.since(*attempt.last_failure_at) >= failureMemory;
}

bool admin_lock_over(const client_session::AdminAttempt& attempt, Instant now) {
    return !attempt.locked_until || now >= *attempt.locked_until;
}

// Refills the shared budget and spends one failure from it; false when
// nothing is left to spend.
bool spend_admin_failure(client_session::ServerSessionState& session, Instant now) {
    return session.admin_failures.try_take(1, failureRate, now);
}

// Whether the table has room for the key, pruning it at most once a second.
bool admin_table_room(client_session::ServerSessionState& session,
                      const client_session::AdminAttemptKey& key, Instant now) {
    auto& attempts = session.admin_attempts;
    if (attempts.size() < attemptTableLimit || attempts.contains(key)) return true;
    if (!session.admin_prune_at || now.since(*session.admin_prune_at) >= pruneInterval) {
        std::erase_if(attempts, [now](const auto& entry) {
            return admin_lock_over(entry.second, now) && failures_forgotten(entry.second, now);
        });
        session.admin_prune_at = now;
    }
    return attempts.size() < attemptTableLimit;
}

// " index=… remote=… name=…", the name as the machine projects it, quoted
// and escaped ("" without one), as the connect line has it.
std::string admin_log_client(const ConsoleLayer& server, std::uint8_t slot,
                             const qz_server_core::SocketAddress& address) {
    const auto name = client_session::narration_player_name(server.driver.projection(), slot);
    return " index=" + std::to_string(slot) + " remote=" + qz_server_core::to_text(address) +
           " name=" + (name ? debug_text::quoted(*name) : std::string("\"\""));
}

void write_failures(ConsoleLayer& server, client_session::AdminFailureReport& report, Instant now) {
    server.write_peer_line(log_budget::LineKind::AdminFailed, report.key->address,
                           "qz-server admin event=failed" + report.client +
                               " failed=" + std::to_string(report.unreported),
                           now, report.unreported);
    report.unreported = 0;
    report.last_line_at = now;
}

// What the address's entry holds back, written now.
void flush_failures(ConsoleLayer& server, const client_session::AdminAttemptKey& key, Instant now) {
    for (auto& report : server.session.admin_failure_reports) {
        if (report.key == key && report.unreported > 0) write_failures(server, report, now);
    }
}

// The key's entry, or the one it takes over: a free one, else the one with
// nothing held back whose line is oldest, else the oldest line, whose count
// is written first so that none is lost.
client_session::AdminFailureReport& failure_report_of(ConsoleLayer& server,
                                                      const client_session::AdminAttemptKey& key,
                                                      Instant now) {
    std::span<client_session::AdminFailureReport> reports = server.session.admin_failure_reports;
    client_session::AdminFailureReport* taken = nullptr;
    const auto rank = [](const client_session::AdminFailureReport& report) {
        // Free before quiet before held back; older lines first within each.
        return std::pair{!report.key              ? 0
                         : report.unreported == 0 ? 1
                                                  : 2,
                         report.last_line_at.value_or(Instant{}).ns};
    };
    for (auto& report : reports) {
        if (report.key == key) return report;
        if (taken == nullptr || rank(report) < rank(*taken)) taken = &report;
    }
    if (taken->key && taken->unreported > 0) write_failures(server, *taken, now);
    *taken = client_session::AdminFailureReport{};
    taken->key = key;
    return *taken;
}

void note_admin_failure(ConsoleLayer& server, const client_session::AdminAttemptKey& key,
                        std::string client, Instant now) {
    auto& report = failure_report_of(server, key, now);
    // The count held back belongs to whoever failed before: under their name.
    if (report.unreported > 0 && report.client != client) write_failures(server, report, now);
    report.client = std::move(client);
    ++report.unreported;
    if (!report.last_line_at || now.since(*report.last_line_at) >= failureLineInterval) {
        write_failures(server, report, now);
    }
}

}  // namespace

void ConsoleLayer::log_admin_event(std::string_view event, std::uint8_t slot) const {
    const auto& entry = session.clients.entry(slot);
    if (!entry) return;
    world::write_stderr_line("qz-server admin event=" + std::string(event) +
                             admin_log_client(*this, slot, entry->address));
}

void ConsoleLayer::report_admin_failures(Instant now) {
    for (auto& report : session.admin_failure_reports) {
        if (report.key && report.unreported > 0 &&
            (!report.last_line_at || now.since(*report.last_line_at) >= failureLineInterval)) {
            write_failures(*this, report, now);
        }
    }
}

Packets ConsoleLayer::handle_admin_request(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                           Instant now) {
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
    if (config.admin_password.empty()) return reply("sv_adminpass not set.");
    auto& entry = session.clients.entry(slot);
    if (!entry) return out;

    const client_session::AdminAttemptKey key{transport::request_source_key(entry->address)};
    // Every refused login counts in the log, a locked one too.
    const auto refuse = [&](std::string_view text) {
        note_admin_failure(*this, key, admin_log_client(*this, slot, entry->address), now);
        return reply(text);
    };
    if (const auto known = session.admin_attempts.find(key);
        known != session.admin_attempts.end()) {
        auto& attempt = known->second;
        if (attempt.locked_until) {
            if (now < *attempt.locked_until) return refuse(lockedText);
            attempt = client_session::AdminAttempt{};
        } else if (attempt.last_failure_at && failures_forgotten(attempt, now)) {
            attempt = client_session::AdminAttempt{};
        }
    }

    if (same_secret(**given, config.admin_password)) {
        session.admin_attempts.erase(key);
        session.client_infos.slots[slot].admin = 1;
        entry->admin = true;
        // The failures held back come first, so the log reads in order.
        flush_failures(*this, key, now);
        log_admin_event("login", slot);
        const std::string name = client_session::narration_player_name(driver.projection(), slot)
                                     .value_or("player " + std::to_string(slot));
        return broadcast_message("'" + name + "' has become an admin.");
    }

    if (!spend_admin_failure(session, now)) return refuse(lockedText);
    if (!admin_table_room(session, key, now)) return refuse(lockedText);
    auto& attempt = session.admin_attempts[key];
    if (attempt.failures < 255) ++attempt.failures;
    attempt.last_failure_at = now;
    if (attempt.failures >= failuresBeforeLock) {
        attempt.locked_until = now.plus(lockLength);
        Packets refused = refuse(lockedText);
        // After the failures that caused it, as the login line is.
        flush_failures(*this, key, now);
        write_peer_line(
            log_budget::LineKind::AdminLocked, entry->address,
            "qz-server admin event=locked" + admin_log_client(*this, slot, entry->address), now);
        return refused;
    }
    return refuse("Invalid password.");
}

}  // namespace qz_server::server
