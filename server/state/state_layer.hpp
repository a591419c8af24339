// The state every operation of the server reads: the driver of the game
// machine, the client sessions, the configuration, the map, the game
// parameters, the votes and the run state; the packets built from it; and
// the paths every operation shares: applying what the machine answered,
// failing closed, and a connected client's departure. Everything runs on
// the main thread; every operation answers with the packets it produced.
//
// The server is one object built in layers, each a folder of `server/`:
// `StateLayer` here, then `BudgetLayer`, `WorldLayer`, `ConsoleLayer`,
// `SessionLayer` and `TickLayer`, each deriving from the one below, so
// that an operation reaches the state and the operations of its own layer
// and those below it, never those above; `Server` (server/server.hpp) is
// the top.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <iterator>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "bridge/wire/enums.hpp"
#include "server-core/client_slots.hpp"
#include "server-core/monotonic.hpp"
#include "server-core/socket_address.hpp"
#include "server/base/server_error.hpp"
#include "server/config/config.hpp"
#include "server/game/game_map.hpp"
#include "server/game/game_mode.hpp"
#include "server/game/presets.hpp"
#include "server/game/server_parameters.hpp"
#include "server/network/transport.hpp"
#include "server/rules/votes.hpp"
#include "server/state/client_session.hpp"
#include "server/vorn_game_machine/game_machine.hpp"
#include "server/vorn_game_machine/live_rules.hpp"

namespace qz_game_machine::policy {
struct PresetRuleValues;
}

namespace qz_server::server {

using qz_server::transport::OutboundPacket;
using Packets = std::vector<OutboundPacket>;

// Moves `more` to the end of `out`, in order.
inline void append(Packets& out, Packets more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
}

enum class RunState : std::uint8_t { Stopped = 0, Failed = 1, Running = 2 };

// A world restart the machine answered: the packets of the migration, or the
// machine's refusal of the new world or configuration (nothing changed then).
struct WorldRestart {
    Packets packets;
    std::optional<std::string> refusal;
};

// An operation that failed the server closed: its error, and the drops that
// tell every client, which the caller must still send.
struct FailedClosed {
    ServerError error;
    Packets drops;
};

// What follows a duel rotation when a result ended the match.
enum class FillForm : std::uint8_t {
    DuelSeat = 0,    // fill-duel-seat
    ArenaEntry = 1,  // fill-duel-seats-arena-entry
    None = 2,        // rotation only
};

// The machine's preset values in the server's form.
presets::PresetRules preset_rules_from_machine(
    const qz_game_machine::policy::PresetRuleValues& values);

// The machine's own preset rules, through its policy call.
presets::PresetRulesAnswer machine_preset_rules(game_mode::GameModeKind mode,
                                                presets::PresetKind preset);

class StateLayer {
  public:
    // Assembles a server from its finished parts, running. Start-up builds
    // the parts (`Server::create`); tests assemble them directly.
    StateLayer(vorn_game_machine::GameMachine driver, config::ServerConfig config,
               game_map::GameMap map, server_parameters::ServerParameters parameters);

    // ---- applying machine results ----
    std::expected<Packets, std::string> apply_effect_batch(
        std::span<const vorn_game_machine::ExternalAction> actions);
    std::expected<Packets, std::string> apply_effects(
        std::span<const vorn_game_machine::ExternalAction> actions, bool match_ended,
        FillForm fill_form);
    // True when the machine failed; the failure has then been handled and its
    // packets appended to `out`.
    template <class Result>
    bool apply_committed(std::expected<Result, vorn_game_machine::MachineError> result,
                         FillForm fill_form, Packets& out);
    // The one-byte form: the command's value (0 or 1), or 2 when the machine failed.
    std::uint8_t apply_committed_value(
        std::expected<vorn_game_machine::CommittedResult, vorn_game_machine::MachineError> result,
        FillForm fill_form, Packets& out);
    // The result's value, or nothing when the machine failed (fill form 1).
    template <class Result, class Value>
    std::optional<Value> apply_machine_commit(
        std::expected<Result, vorn_game_machine::MachineError> result, Value Result::* value,
        Packets& out);
    Packets game_machine_failed(std::string_view reason);
    // A refusal leaves the server running; a failure fails it closed. The
    // fresh world starts at `now`.
    std::expected<WorldRestart, FailedClosed> restart_game_world_as(
        std::uint8_t mode, const vorn_game_machine::LiveRules& live_rules,
        qz_server_core::Instant now);

    // ---- dropping clients ----
    Packets drop_connected_with_packets_policy(std::uint8_t slot, qz_server_core::DropReason reason,
                                               bool tell_machine,
                                               std::optional<std::string_view> name);

    // ---- packets (the builders of server/packets/wire.hpp over this server's state) ----
    OutboundPacket drop_packet(const qz_server_core::SocketAddress& to, std::uint8_t reason) const;
    OutboundPacket init_packet(const qz_server_core::SocketAddress& to, std::uint8_t slot) const;
    OutboundPacket mapchange_packet(const qz_server_core::SocketAddress& to) const;
    OutboundPacket info_packet(const qz_server_core::SocketAddress& to,
                               std::optional<std::span<const std::uint8_t>> probe_nonce) const;
    std::optional<OutboundPacket> private_message(std::uint8_t slot, std::string_view text,
                                                  std::span<const std::uint8_t> info = {}) const;
    Packets broadcast_message(std::string_view text, std::span<const std::uint8_t> info = {}) const;
    std::expected<std::optional<OutboundPacket>, ServerError> heartbeat_packet() const;
    bool apply_non_dns_master_addr(std::string_view text);

    // A fresh latency report window for every slot, from now.
    void restart_latency_reports();

    // ---- the lines remote peers make the server write ----
    // A line that a remote peer's traffic made, from `source`: written when
    // its kind's bound allows, else counted for the summary (`weight` times).
    void write_peer_line(log_budget::LineKind kind, const qz_server_core::SocketAddress& source,
                         std::string_view line, qz_server_core::Instant now,
                         std::uint64_t weight = 1);
    // The same for a line written elsewhere (`source`: none when no one
    // peer caused it): whether it may be written; if not it is counted.
    bool peer_line_allowed(log_budget::LineKind kind,
                           const std::optional<qz_server_core::SocketAddress>& source,
                           qz_server_core::Instant now, std::uint64_t weight = 1);
    // The summary of the lines held back, once it is due.
    void report_held_lines(qz_server_core::Instant now);

    bool running() const { return run_state == RunState::Running; }

    // The server's state, by role. Public: the operations of several modules
    // and their tests read and write it.
    vorn_game_machine::GameMachine driver;
    client_session::ServerSessionState session;
    std::optional<qz_server_core::Instant> last_latency_report_at;
    std::optional<qz_server_core::SocketAddress> master_addr;
    config::ServerConfig config;
    game_map::GameMap map;
    vote::VoteController votes;
    server_parameters::ServerParameters parameters;
    RunState run_state = RunState::Running;
    // Where a generated player name takes its wall-clock time, in
    // nanoseconds since 1970: the loop gives the system's; without one (a
    // server a test assembles) the time stands at 1970.
    std::uint64_t (*wall_clock_ns)() = nullptr;
    std::uint64_t wall_ns() const { return wall_clock_ns != nullptr ? wall_clock_ns() : 0; }
};

template <class Result>
bool StateLayer::apply_committed(std::expected<Result, vorn_game_machine::MachineError> result,
                                 FillForm fill_form, Packets& out) {
    if (!result) {
        Packets drops = game_machine_failed(result.error().reason);
        out.insert(out.end(), drops.begin(), drops.end());
        return true;
    }
    auto packets = apply_effects(result->actions, result->match_ended, fill_form);
    if (!packets) {
        Packets drops = game_machine_failed(packets.error());
        out.insert(out.end(), drops.begin(), drops.end());
        return true;
    }
    out.insert(out.end(), packets->begin(), packets->end());
    return false;
}

template <class Result, class Value>
std::optional<Value> StateLayer::apply_machine_commit(
    std::expected<Result, vorn_game_machine::MachineError> result, Value Result::* value,
    Packets& out) {
    std::optional<Value> answer;
    if (result) answer = (*result).*value;
    if (apply_committed(std::move(result), FillForm::ArenaEntry, out)) return std::nullopt;
    return answer;
}

}  // namespace qz_server::server
