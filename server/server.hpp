// The one object that owns the running world on the host side: the driver of
// the game machine, the client sessions, the configuration, the map, the
// game parameters, the votes and the run state. Everything runs on the main
// thread; every operation answers with the packets it produced.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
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
#include "server/base/sliding_window.hpp"
#include "server/client_session.hpp"
#include "server/config/config.hpp"
#include "server/config/console.hpp"
#include "server/game/game_map.hpp"
#include "server/game/game_mode.hpp"
#include "server/game/map_startup_plan.hpp"
#include "server/game/presets.hpp"
#include "server/game/server_parameters.hpp"
#include "server/network/transport.hpp"
#include "server/rules/votes.hpp"
#include "server/vorn_game_machine/game_machine.hpp"
#include "server/vorn_game_machine/live_rules.hpp"

namespace qz_game_machine::policy {
struct PresetRuleValues;
}

namespace qz_server::server {

using qz_server::transport::OutboundPacket;
using Packets = std::vector<OutboundPacket>;

enum class RunState : std::uint8_t { Stopped = 0, Failed = 1, Running = 2 };

// How long a joined client that has sent nothing since its init keeps its
// slot against a newcomer on a full server: a client loading the map on a
// slow machine sends its first packet well within it, and the forged join
// that never will holds the slot for half the default timeout.
inline constexpr qz_server_core::Duration silent_join_grace =
    qz_server_core::Duration::from_secs(10);
// At most one such client is given up in this long, so that the departures
// and joins of clients never heard from reach the players at most about once
// a second, however many joins a flood sends.
inline constexpr qz_server_core::Duration silent_give_up_interval =
    qz_server_core::Duration::from_secs(1);
// A join that finds every slot taken while a client never heard from holds
// one waits in line: an entry is forgotten once its client has not asked
// again for this long (clients resend about once a second), and at most
// this many wait.
inline constexpr qz_server_core::Duration waiting_join_lifetime =
    qz_server_core::Duration::from_secs(3);
inline constexpr std::size_t max_waiting_joins = 256;
// The strangers whose joins were seen lately, so that one that asks again is
// answered before those that asked once: an address is forgotten once it
// has not asked for `join_asker_lifetime`. Room for all the joins the
// transport lets through over that time, and a good deal more.
inline constexpr qz_server_core::Duration join_asker_lifetime =
    qz_server_core::Duration::from_secs(3);
inline constexpr std::size_t max_join_askers = 2048;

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

class Server {
  public:
    // Assembles a server from its finished parts, running. Start-up builds
    // the parts (`create`); tests assemble them directly.
    Server(vorn_game_machine::GameMachine driver, config::ServerConfig config,
           game_map::GameMap map, config::ServerParameters parameters);

    // ---- construction and run ----
    // Loads the configured map and its policy, then builds the server on them.
    static std::expected<Server, ServerError> create(config::ServerConfig config);
    static std::expected<Server, ServerError> create_with_map(
        config::ServerConfig config, game_map::GameMap map,
        const std::optional<map_policy::AuthoredPolicy>& policy);
    // A UDP socket bound to the address, the address named in its error.
    static std::expected<int, ServerError> bind_udp_socket(
        const qz_server_core::SocketAddress& bind_address);
    // Binds its own socket; true when the run ended failed, false when stopped.
    static std::expected<bool, ServerError> run(Server server,
                                                const qz_server_core::SocketAddress& bind_address);
    // Runs on a socket handed over by the supervisor (taken, closed at the end).
    static std::expected<bool, ServerError> run_with_socket(Server server, int fd);

    // ---- applying machine results ----
    static std::expected<vorn_game_machine::LiveRules, ServerError> build_live_rules(
        const config::ServerParameters& parameters, const game_map::GameMap& map,
        std::optional<std::chrono::milliseconds> match_time_override, std::uint64_t machine_seed);
    // The value, in the parameter's own unit, that the live rules take
    // instead of a text their unsigned reader does not read (a negative
    // count); nothing when they read it, or the parameter is read otherwise.
    static std::optional<std::uint64_t> live_rule_fallback(std::string_view key,
                                                           std::string_view text);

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
    // A refusal leaves the server running; a failure fails it closed.
    std::expected<WorldRestart, FailedClosed> restart_game_world_as(
        std::uint8_t mode, const vorn_game_machine::LiveRules& live_rules);

    // ---- dropping clients ----
    Packets drop_connected_with_packets_policy(std::uint8_t slot, qz_server_core::DropReason reason,
                                               bool tell_machine,
                                               std::optional<std::string_view> name);

    // ---- the tick ----
    std::expected<Packets, ServerError> tick(qz_server_core::Instant now);

  private:
    // The tick's phases, in order. Those with `out` return false when the
    // tick ends there with what `out` holds.
    void report_latency(qz_server_core::Instant now);
    bool run_frame(qz_server_core::Instant now, Packets& out);
    void report_bot_decisions() const;
    void measure_lag();
    bool publish_frame(std::uint32_t sequence, Packets& out);

  public:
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

    // ---- handshake, input and dispatch ----
    // One complete client datagram: traffic statistics, the activity note,
    // then the handler of its kind.
    Packets handle_packet(std::span<const std::uint8_t> bytes,
                          const qz_server_core::SocketAddress& address,
                          qz_server_core::Instant now);
    // A connection request from a sender that is not connected.
    Packets handle_init(std::span<const std::uint8_t> payload,
                        const qz_server_core::SocketAddress& address, qz_server_core::Instant now);

  private:
    // The handshake's phases, in order.
    // Whether every slot the server offers is taken, for a sender that holds none.
    bool full_for_join(const qz_server_core::SocketAddress& address) const;
    bool bot_yields_to_join() const;
    // Gives up a silent client or yields a bot when the server is full; the
    // refusal when no room was made.
    std::optional<OutboundPacket> make_room_for_join(const qz_protocol::Parameters& params,
                                                     const qz_server_core::SocketAddress& address,
                                                     qz_server_core::Instant now, Packets& out);
    // The slot the machine reserved and the host connected; none when `out`
    // already answers the join (a refusal, or the init of a client that
    // holds its slot).
    std::optional<std::uint8_t> begin_join(const qz_server_core::SocketAddress& address,
                                           qz_server_core::Instant now, Packets& out);
    // Commits the reserved slot; the reason to give it back when that fails.
    std::optional<vorn_game_machine::RejectReason> activate_join(
        const qz_protocol::Parameters& params, const qz_server_core::SocketAddress& address,
        std::uint8_t slot, qz_server_core::Instant now, Packets& out);
    void announce_join(const qz_protocol::Parameters& params,
                       const qz_server_core::SocketAddress& address, std::uint8_t slot,
                       qz_server_core::Instant now, Packets& out);

  public:
    // A current client sends all four discovery keys with the values the
    // server advertises; an older one sends none.
    static bool modern_client_is_compatible(const qz_protocol::Parameters& params);
    // Whether the request names the current protocol version.
    static bool client_is_current(const qz_protocol::Parameters& params);
    // An older client may play only in the first three slots, and only
    // while the server does not force the version.
    bool may_play_at(const qz_protocol::Parameters& params, std::uint8_t slot) const;
    // The slot the machine reserves for the next join once the occupant of
    // `leaving` is gone (the lowest free one); 8 when none is free.
    std::uint8_t first_free_slot_after(std::uint8_t leaving) const;
    // The refusal of a join that its parameters alone decide (compatibility,
    // password, the mode's capabilities), or nothing when they pass.
    std::optional<OutboundPacket> join_refusal(const qz_protocol::Parameters& params,
                                               const qz_server_core::SocketAddress& address) const;
    // Gives up the slot the machine reserved for this client; `text` indexes
    // the refusal texts (4 is the old-client text).
    Packets reject_reserved_init(std::uint8_t slot, const qz_server_core::SocketAddress& address,
                                 std::uint8_t text, vorn_game_machine::RejectReason reason);
    // A join needs no proof that the joiner receives, so a forged one holds
    // a slot while it sends nothing. When every slot is taken, the client
    // that has been connected longest without sending anything since its
    // join, for at least `silent_join_grace`, gives its slot up to a
    // newcomer, dropped as a timeout; none while the last one given up went
    // less than `silent_give_up_interval` ago.
    std::optional<std::uint8_t> silent_client_to_give_up(qz_server_core::Instant now) const;
    Packets give_up_silent_client(qz_server_core::Instant now);
    // Whether a client that has sent nothing since its join holds a slot.
    bool never_heard_client_connected() const;
    // Notes a join to a full server in the line of waiting joins; true, and
    // the join leaves the line, when a slot is `slot_ready` to be given up
    // and this join is the one to take it: the first to ask of those that
    // asked again, or any join while none did. A forged join is sent once,
    // so a stream of them never takes a slot from a client that resends.
    bool takes_turn_in_join_line(const qz_server_core::SocketAddress& address, bool slot_ready,
                                 qz_server_core::Instant now);
    void leave_join_line(const qz_server_core::SocketAddress& address);
    // Marks a connected client's packet: it has been heard from.
    void note_heard(std::uint8_t slot, qz_server_core::Instant now);
    // A connection request (`packet`, kind byte first) from a connected
    // client's address under another sequence value: a client restarted on
    // the same port. When that connection is not idle and has sent nothing
    // for half the client timeout, and the request would be admitted once it
    // is gone, the connection is dropped as a quit and its packets are
    // answered; the request then joins as any other. Nothing otherwise: an
    // honest client is never that silent unless it declared itself idle, so
    // a forger cannot end it.
    std::optional<Packets> replace_silent_connection(std::span<const std::uint8_t> packet,
                                                     const qz_server_core::SocketAddress& address,
                                                     qz_server_core::Instant now);
    Packets handle_input(std::uint8_t slot, std::span<const std::uint8_t> payload);
    Packets handle_state_request(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                 bool spectate, qz_server_core::Instant now);
    // The refusal a sender that holds no slot gets, unless the connectionless
    // reply budget is spent.
    void send_connectionless(OutboundPacket packet, qz_server_core::Instant now, Packets& out);
    // Counts a join from a sender that holds no slot; how many joins the
    // address has sent lately, this one included, counted up to three.
    std::uint32_t note_join_ask(const qz_server_core::SocketAddress& address,
                                qz_server_core::Instant now);
    // The refusal of a join that was the address's `asks`-th lately: a join
    // sent once may not use the part of the reply budget kept for those
    // that ask again, nor one sent twice the part kept for those that keep
    // asking. A forged join is rarely sent more than once or twice, an
    // honest client resends until it is answered.
    void send_join_refusal(OutboundPacket packet, std::uint32_t asks, qz_server_core::Instant now,
                           Packets& out);
    // ---- world changes, match flow and votes ----
    // A world change that failed: its error, and the packets that must still
    // go out with it (the "Error." drops when the machine failed closed on
    // the way; empty otherwise).
    struct ChangeFailure {
        ServerError error;
        Packets packets;
    };
    using ChangeResult = std::expected<Packets, ChangeFailure>;

    ChangeResult map_restart();
    Packets apply_game_param(std::string_view key, std::string_view value);
    ChangeResult change_map_with_preset(std::string_view map,
                                        std::optional<presets::PresetKind> preset);
    ChangeResult add_managed_bot_with_profile(qz_game_machine::wire_generated::BotProfile profile);
    ChangeResult remove_managed_bot();
    std::expected<Packets, ServerError> set_game_mode(std::string_view value);
    Packets apply_preset_rules(presets::PresetKind preset, const presets::PresetRules& rules);
    Packets apply_rules(const presets::PresetRules& rules);
    Packets publish_mode_transition(game_mode::GameModeKind mode);
    Packets ready_all();
    Packets handle_vote(std::uint8_t slot, std::span<const std::uint8_t> payload,
                        qz_server_core::Instant now);
    // A passed vote: its change, and the broadcast of a change that failed.
    Packets carry_out_vote(std::string_view key, std::string_view value);
    // The line on standard error that a vote passed: the client who called
    // it (the first of its holders to cast that ballot), what passed, and
    // every voter who held it (`before` holds the voters as they were before
    // the sender cast its ballot).
    void log_passed_vote(std::uint8_t sender, std::string_view sender_name,
                         const vote::Ballot& cast, const vote::VoteOutcome& passed,
                         std::span<const vote::Voter> before) const;
    // ---- end of world changes, match flow and votes ----

    // ---- console variables, console commands and remote commands ----
    // Console variables: the server's settings, the game parameters and the
    // variables console text makes for itself.
    bool console_variable_exists(std::string_view name) const;
    std::optional<std::string> console_variable_value(std::string_view name) const;
    // What clients that are not administrators may read: no passwords, no
    // user variables.
    std::optional<std::string> public_console_variable_value(std::string_view name) const;
    // Only g_mode, g_map, g_preset and the game parameters answer with
    // packets; the issuing slot hears their errors.
    Packets apply_console_variable(std::uint8_t slot, std::string_view name,
                                   std::string_view value);
    std::string console_variable_list() const;
    // Whether a variable's value came from a password: one of the two
    // passwords, a user variable set from one, or a value start-up keeps
    // hidden; an empty value shows nothing.
    bool console_value_is_secret(std::string_view name, std::string_view value) const;
    // A text of the running command as its replies and lines show it:
    // "(not shown)" when the command took a password.
    std::string shown_console_value(std::string_view value) const;

    // Console commands on behalf of the issuing slot. `down` is false only
    // inside asup; nested text runs at depth + 1 while depth <= 15.
    // A top-level caller may ask how many of the packets the text's first
    // command made.
    Packets execute_command_with_depth_and_down(std::uint8_t slot, std::string_view text,
                                                std::uint32_t depth, bool down,
                                                qz_server_core::Instant now,
                                                std::size_t* first_command_packets = nullptr);
    // Requires at least one argument.
    Packets execute_command_args(std::uint8_t slot, const std::vector<std::string>& arguments,
                                 std::uint32_t depth, bool down, qz_server_core::Instant now);
    static std::vector<std::string_view> console_help_lines(std::string_view name);
    Packets console_help(std::uint8_t slot, std::string_view name) const;
    static std::string console_command_list();
    Packets execute_do_command(std::uint8_t slot, const std::vector<std::string>& arguments,
                               std::uint32_t depth, qz_server_core::Instant now);
    Packets execute_cat_command(std::uint8_t slot, const std::vector<std::string>& arguments,
                                bool separated);
    Packets execute_new_command(std::uint8_t slot, const std::vector<std::string>& arguments);
    Packets execute_set_command(std::uint8_t slot, const std::vector<std::string>& arguments);
    Packets execute_exec_command(std::uint8_t slot, const std::vector<std::string>& arguments,
                                 std::uint32_t depth, qz_server_core::Instant now);
    Packets execute_idle_command(std::uint8_t slot, const std::vector<std::string>& arguments);
    Packets execute_team_command(std::uint8_t slot, const std::vector<std::string>& arguments,
                                 qz_server_core::Instant now);
    Packets execute_cycle_command(std::uint8_t slot, const std::vector<std::string>& arguments);
    Packets execute_numeric_fold_command(std::uint8_t slot,
                                         const std::vector<std::string>& arguments, bool sum);

    // Console text a client sent in an `AdminCommand` (admin_only) or a `ConsoleCommand`.
    Packets handle_remote_command(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                  bool admin_only, qz_server_core::Instant now);
    // ---- end of console ----

    // ---- administration, chat, client parameters and information queries ----
    Packets handle_client_params(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                 qz_server_core::Instant now);
    Packets handle_admin_request(std::uint8_t slot, std::span<const std::uint8_t> payload,
                                 qz_server_core::Instant now);
    // One "qz-server admin event=…" line on standard error about the client
    // in the slot; never a password.
    void log_admin_event(std::string_view event, std::uint8_t slot) const;
    // Writes the failed logins held back while their address's last line
    // was under a second old.
    void report_admin_failures(qz_server_core::Instant now);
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
    Packets handle_chat(std::uint8_t slot, std::span<const std::uint8_t> payload,
                        qz_server_core::Instant now);
    Packets handle_getinfo(std::span<const std::uint8_t> payload,
                           const qz_server_core::SocketAddress& address,
                           qz_server_core::Instant now);
    std::expected<Packets, ServerError> apply_client_params(std::uint8_t slot,
                                                            const qz_protocol::Parameters& params,
                                                            std::optional<std::string_view> name);
    // Counts the reply in the server-wide budget of what is sent to senders
    // that hold no slot and to unconfirmed clients (100 replies and 131,072
    // bytes of framed datagrams in any second, of which replies like this one
    // may use 84 and 114,688: the rest is kept for init packets and the
    // drops of unconfirmed clients); false, counting nothing, when it does
    // not fit; `kept` replies of those 84 are left for others.
    bool connectionless_reply_allowed(const OutboundPacket& packet, qz_server_core::Instant now,
                                      std::uint32_t kept = 0);
    // Whether the budget can still take a join's init packet and the drop
    // that may end it; a join it cannot take is not handled.
    bool connectionless_room_for_join(qz_server_core::Instant now);
    // A join the handshake admitted: its init packet is counted, and until
    // its first valid input the client is unconfirmed.
    void admit_unconfirmed(std::uint8_t slot, const OutboundPacket& init,
                           qz_server_core::Instant now);
    // Always for a confirmed client; an unconfirmed one gets its first state
    // packet at once and then at most one a second.
    bool state_packet_due(std::uint8_t slot, const qz_server_core::SocketAddress& address,
                          qz_server_core::Instant now) const;
    // Counts what `out` sends to unconfirmed clients in the budget and takes
    // out what does not fit; their drops always go out, and are counted.
    void limit_unconfirmed(Packets& out, qz_server_core::Instant now);
    // Holds the messages in `out` that one packet of `packet_bytes` from the
    // slot's client made: together at most ten times the packet or 2 KiB,
    // whichever is more (the first `first_command_packets` of `out`, the
    // replies of its first command, always pass that bound), and within the
    // client's byte budget. Bytes are those of the encoded message; a
    // broadcast is counted once, as what each recipient gets. What does not
    // fit is dropped with all messages after it, and the client hears
    // "Output limited." at most once a second. Other packets pass. The
    // budget belongs to the address, so leaving and joining again does not
    // refill it.
    void limit_output(std::uint8_t slot, std::size_t packet_bytes,
                      std::size_t first_command_packets, Packets& out, qz_server_core::Instant now);
    // A packet of `packet_bytes` came from the slot's address: what may be
    // sent there grows by a multiple of its bytes on the wire, a larger one
    // for a `receipt` (an input that acknowledged an image sent there lately).
    void earn(std::uint8_t slot, const qz_server_core::SocketAddress& address,
              std::size_t packet_bytes, bool receipt);
    // Holds what `out` sends to connected clients to what their addresses
    // earned. Each address pays first for its map change and init, then its
    // state packet, then the messages still held for it, then new ones: a
    // state packet that does not fit is not sent (the next one is coded
    // against what the client acknowledged, so only its frequency drops), a
    // message leaves what the next images need and otherwise waits in order
    // while the address's queue has room, a drop always goes.
    void limit_to_earned(Packets& out);
    // Whether what goes out is held to what the addresses earned.
    enum class EarnedLimit : std::uint8_t { Applies, Exempt };
    // Where every path that sends packets to clients ends: `out` held to
    // what the addresses earned (unless `earned` exempts it), then to the
    // budget of unconfirmed clients, and counted as uploaded. Only the map
    // restart near the clock limit bypasses it.
    void finish_output(Packets& out, qz_server_core::Instant now,
                       EarnedLimit earned = EarnedLimit::Applies);
    // Whether the slot's client may make everyone hear one more thing now:
    // nothing when it may, else the milliseconds until it may. `spend_broadcast`
    // counts one.
    std::optional<std::uint64_t> broadcast_wait(std::uint8_t slot, qz_server_core::Instant now);
    void spend_broadcast(std::uint8_t slot, qz_server_core::Instant now);
    // ---- end of administration ----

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
    config::ServerParameters parameters;
    RunState run_state = RunState::Running;

    // ---- state of the world changes ----
    // ---- end of state of the world changes ----

    // ---- state of the console ----
    // Made by console text, never removed while the server runs.
    std::map<std::string, std::string, std::less<>> user_variables;
    // The work left to the top-level console text that is running, if any.
    std::optional<console::WorkBudget> console_work;
    // The user variables whose values came from a password.
    std::vector<std::string> secret_variables;
    // The running command took a password through "$" or a variable set
    // from one, or runs in the text of a command that did (do, exec and the
    // key-state commands).
    bool console_reads_password = false;
    // ---- end of state of the console ----

    // ---- state of administration and the information query ----
    // What was sent to senders that hold no slot and to unconfirmed clients
    // in the last second, so that no second of any alignment carries more
    // than the budget: each reply's time and framed size, oldest first in a
    // ring, and their totals.
    struct ConnectionlessTally {
        std::uint32_t replies = 0;
        std::uint64_t datagram_bytes = 0;

        std::uint32_t& counted() { return replies; }
        std::uint64_t& weighed() { return datagram_bytes; }
    };
    using ConnectionlessWindow = budget::SlidingWindow<128, ConnectionlessTally>;
    ConnectionlessWindow connectionless_window;
    // Clients the handshake admitted that have sent no valid input yet. A
    // join from a forged address never will, so what they are sent counts
    // as traffic to strangers.
    struct UnconfirmedClient {
        qz_server_core::SocketAddress address;
        std::optional<qz_server_core::Instant> last_state_at;
    };
    std::array<std::optional<UnconfirmedClient>, qz_server_core::MAX_PLAYERS> unconfirmed{};
    // Joins that found every slot taken while a client never heard from
    // held one, in the order they first asked; at most `max_waiting_joins`.
    struct WaitingJoin {
        qz_server_core::SocketAddress address;
        qz_server_core::Instant first_asked;
        qz_server_core::Instant last_asked;
        bool asked_again = false;
    };
    std::vector<WaitingJoin> waiting_joins;
    // Senders that hold no slot and sent joins lately: their last join and
    // how many they sent, each within `join_asker_lifetime` of the one
    // before. At most `max_join_askers`; swept at most once a second.
    struct JoinAsker {
        qz_server_core::Instant last_asked;
        std::uint32_t asks = 0;
    };
    std::unordered_map<qz_server_core::SocketAddress, JoinAsker> join_askers;
    std::optional<qz_server_core::Instant> join_askers_swept_at;
    std::optional<qz_server_core::Instant> last_silent_give_up_at;
    // ---- end of state of administration ----
};

template <class Result>
bool Server::apply_committed(std::expected<Result, vorn_game_machine::MachineError> result,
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
std::optional<Value> Server::apply_machine_commit(
    std::expected<Result, vorn_game_machine::MachineError> result, Value Result::* value,
    Packets& out) {
    std::optional<Value> answer;
    if (result) answer = (*result).*value;
    if (apply_committed(std::move(result), FillForm::ArenaEntry, out)) return std::nullopt;
    return answer;
}

}  // namespace qz_server::server
