// The server's driver of one game machine. It owns the machine handle and
// everything the server has learnt from the machine's answers: the last
// absorbed version, the slot projections, the pending deliveries, the client
// identities and the admitted humans. Every call gets the next command
// ordinal; every report is checked against what may come back before it is
// absorbed; the external actions it asks for are handed to the server.
//
// The driver fails closed: the first unexpected answer abandons it for good
// (an "abandoned" line and a statistics line on standard error, once), and
// every later operation answers "Vorn game machine has failed closed".
// Failures come back as a `MachineError` whose reason is the text the driver
// was abandoned with. The driver is used by the main thread only.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>
#include <utility>
#include <vector>

#include "bridge/delivery.hpp"
#include "bridge/machine.hpp"
#include "bridge/report.hpp"
#include "bridge/snapshot.hpp"
#include "bridge/wire/command.hpp"
#include "bridge/wire/enums.hpp"
#include "protocol/legacy_wire.hpp"
#include "server-core/client_slots.hpp"
#include "server-core/monotonic.hpp"
#include "server-core/socket_address.hpp"
#include "server/vorn_game_machine/driver_text.hpp"
#include "server/vorn_game_machine/live_rules.hpp"
#include "server/vorn_game_machine/records.hpp"
#include "server/vorn_game_machine/snapshot_projection.hpp"

namespace qz_server::vorn_game_machine {

using qz_game_machine::Delivery;
using qz_game_machine::SlotProjection;
using qz_game_machine::StepReport;
using qz_game_machine::wire_generated::BotProfile;
using qz_game_machine::wire_generated::DropReason;
using qz_game_machine::wire_generated::GameMode;
using qz_game_machine::wire_generated::RejectReason;
using qz_game_machine::wire_generated::RuleKey;
using qz_game_machine::wire_generated::StepCommand;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;

// The most client addresses the identity table holds by default.
inline constexpr std::size_t default_client_bound = 65'536;

// A machine version: (epoch, revision).
struct MachineVersion {
    std::uint64_t epoch = 0;
    std::uint64_t revision = 0;
    auto operator<=>(const MachineVersion&) const = default;
};

// The modes that seat two players for a duel: a departure or a released
// player leaves seats for the machine to fill.
inline bool seats_duels(std::uint8_t mode) {
    const auto kind = static_cast<GameMode>(mode);
    return kind == GameMode::Duel || kind == GameMode::MidairRocket || kind == GameMode::Dmm4;
}

// "(3, 5)"; an absent version is "none".
std::string version_text(MachineVersion version);
std::string version_text(const std::optional<MachineVersion>& version);

// A new machine built and installed for a restart, not yet holding the
// roster; or the machine's refusal of the new world or configuration.
struct PreparedRestart;

class GameMachine {
  public:
    // Builds a machine of epoch 1 for the live rules and the mode, installs
    // the world and takes a first snapshot projection. `client_bound` is the
    // most addresses the identity table holds.
    // `map_name`, when given, is named in the line that says the world was
    // installed, as it stands (the caller escapes it).
    static std::expected<GameMachine, MachineError> create(
        Instant started, Duration client_timeout, const LiveRules& live_rules, GameMode mode,
        std::size_t client_bound = default_client_bound, std::string_view map_name = {});
    // Whether the machine refuses the configuration these rules make, as
    // `create` would; nothing is installed and nothing is written.
    static bool refuses_config(Duration client_timeout, const LiveRules& live_rules, GameMode mode);

    GameMachine(GameMachine&&) noexcept;
    GameMachine& operator=(GameMachine&&) noexcept;
    GameMachine(const GameMachine&) = delete;
    GameMachine& operator=(const GameMachine&) = delete;
    ~GameMachine();

    // A map change in two steps. `prepare_restart` builds and installs the
    // machine of the next epoch: a configuration or world the machine
    // refuses is answered as a refusal with this driver untouched; any other
    // failure abandons this driver. `finish_restart` moves the roster into
    // the prepared machine (`PreparedRestart::next`) and replaces this
    // driver by it; a failure abandons this driver ("roster migration
    // failed: …"). The answer is the migration's external actions.
    // The statistics line of the machine replaced names `change`.
    std::expected<PreparedRestart, MachineError> prepare_restart(Instant started,
                                                                 Duration client_timeout,
                                                                 const LiveRules& live_rules,
                                                                 GameMode mode,
                                                                 std::string_view map_name = {});
    std::expected<std::vector<ExternalAction>, MachineError> finish_restart(
        GameMachine next, std::string_view change = "map restart");
    // Whether the next map change writes its lines (the new machine's
    // install and this one's statistics): peers can ask for map changes, and
    // the host bounds how often they make the server write.
    void set_restart_lines(bool written) { restart_lines_ = written; }
    // Both steps in a row.
    std::expected<RestartResult, MachineError> restart_world(Instant started,
                                                             Duration client_timeout,
                                                             const LiveRules& live_rules,
                                                             GameMode mode,
                                                             std::string_view map_name = {});

    // One machine frame. The released addresses are those whose actors
    // left the projection; they are no longer admitted.
    std::expected<FrameResult, MachineError> step_frame(const TickInput& tick);

    // The machine's world projection with the slot projections as last
    // absorbed; its version must be the last absorbed one.
    std::expected<VornSnapshotProjection, MachineError> snapshot_projection();

    // Abandons the driver with the reason (nothing more is written when it
    // has already failed) and gives the reason back.
    std::string fail(std::string reason);

    // Host actions. Unless a method says otherwise, an actor that is not
    // found sends nothing and answers empty; a failure abandons the driver.

    // Latches one client input for the next frame. The angles are the
    // input's, sign-extended; a negative input time is sent as 0; the rewind
    // time counts only when present and not negative.
    std::expected<ActionResult, MachineError> latch_player_input(
        const SocketAddress& address, const qz_protocol::legacy_wire::ClientInput& input,
        bool rewind_present, std::int64_t rewind_time_ms);
    // The first step of admitting a connecting human: interns its address and
    // sends begin-human. `Waiting` without a command when the identity table
    // is full of addresses the machine still holds something for.
    std::expected<BeginResult, MachineError> decide_begin_init(const SocketAddress& address,
                                                               Instant now);
    std::expected<ActionResult, MachineError> abort_init(std::uint8_t slot, RejectReason reason);
    // Admits the human reserved in the slot under its display name (cut to 16
    // bytes), which the texts of its admission already quote; the address
    // must be the one the reservation was made for.
    std::expected<ActionResult, MachineError> commit_init(const SocketAddress& address,
                                                          std::uint8_t slot, Instant now,
                                                          std::span<const std::uint8_t> name);
    std::expected<ActionResult, MachineError> note_activity(const SocketAddress& address,
                                                            Instant now);
    // No longer admitted; the address keeps its client id.
    std::expected<ActionResult, MachineError> note_drop(const SocketAddress& address,
                                                        DropReason reason);
    std::expected<ActionResult, MachineError> kill_input(std::uint8_t slot);
    // An empty slot answers not committed, even after a failure.
    std::expected<CommittedResult, MachineError> remove_bot(std::uint8_t slot);
    std::expected<CommittedResult, MachineError> set_client_idle(std::uint8_t slot, bool idle);
    std::expected<ActionResult, MachineError> throw_sacrifice_soul_input(std::uint8_t slot,
                                                                         std::int16_t yaw,
                                                                         std::int16_t pitch);
    // An empty slot answers "Vorn bot slot {} is not occupied" without
    // abandoning, even after a failure.
    std::expected<ActionResult, MachineError> initialize_bot_brain(std::uint8_t slot,
                                                                   BotProfile profile,
                                                                   std::uint64_t seed);
    std::expected<CommittedResult, MachineError> request_team(const SocketAddress& address,
                                                              std::uint8_t team);
    std::expected<CommittedResult, MachineError> request_client_state(const SocketAddress& address,
                                                                      bool spectate);
    std::expected<ActionResult, MachineError> set_display_name(const SocketAddress& address,
                                                               std::span<const std::uint8_t> name);
    std::expected<ActionResult, MachineError> set_actor_display_name(
        ActorId actor, std::span<const std::uint8_t> name);
    std::expected<RefusalResult, MachineError> change_mode(GameMode mode);
    std::expected<RefusalResult, MachineError> change_rules(RuleKey key, std::uint64_t value);
    std::expected<ActionResult, MachineError> rotate_duel(bool public_queue);
    std::expected<CommittedResult, MachineError> fill_duel_seats(bool arena_entry);
    std::expected<ActionResult, MachineError> force_ready_all();
    std::expected<ActionResult, MachineError> publish_host_match_end();
    std::expected<ActionResult, MachineError> clear_frame_publication();
    // The bot is the first projected bot that was not projected before.
    std::expected<AddBotResult, MachineError> add_bot();
    // Publishes the slot's view lock with the sequence once, and answers the
    // view's angles when it is published. A failure abandons the driver and
    // answers no view; after a failure nothing is sent and a view already
    // published is still answered.
    std::optional<ForcedViewAngles> publish_forced_view(std::uint8_t slot, std::int32_t sequence);
    // The angles an input with this sequence must take: the published view
    // while its sequence is not lower than the input's; a later input
    // acknowledges it (and answers no view).
    std::optional<ForcedViewAngles> forced_view_for_input(std::uint8_t slot,
                                                          std::int32_t input_sequence);
    // Acknowledges every pending forced-view delivery, lowest slot first.
    std::expected<ActionResult, MachineError> acknowledge_forced_views();
    // After a failure only: the slots of the projected bots, which leave the
    // projection. An empty list while the driver runs.
    std::vector<std::uint8_t> retire_failed_bot_slots();

    // What the driver has absorbed.
    bool failed() const { return failed_; }
    std::uint64_t epoch() const { return epoch_; }
    std::uint64_t next_epoch() const { return next_epoch_; }
    std::optional<MachineVersion> last_version() const { return last_version_; }
    const std::vector<SlotProjection>& projection() const { return projection_; }
    const std::array<std::optional<Delivery>, qz_server_core::MAX_PLAYERS>& deliveries() const {
        return deliveries_;
    }
    std::uint8_t match_phase() const { return match_phase_; }
    std::uint64_t match_started_at_ms() const { return match_started_at_ms_; }
    std::int64_t cyan_score() const { return cyan_score_; }
    std::int64_t gold_score() const { return gold_score_; }
    std::uint8_t mode() const { return mode_; }
    // The head records of the latest snapshot projection (its entity lists
    // left empty); absent until the first one.
    const std::optional<qz_game_machine::SnapshotWorldProjection>& snapshot_heads() const {
        return snapshot_heads_;
    }
    std::optional<std::uint64_t> client_id(const SocketAddress& address) const;
    std::size_t client_count() const { return clients_.size(); }
    std::optional<ActorId> admitted_actor(const SocketAddress& address) const;
    std::uint64_t ticks() const { return ticks_; }
    std::uint64_t calls() const { return calls_; }
    std::uint64_t frame_ms_total() const { return frame_ms_total_; }
    Duration total_call_time() const { return total_call_time_; }
    Duration slowest_call() const { return slowest_call_; }

  private:
    // Tests reach the counters' limits and single reports through it.
    friend struct GameMachineTestAccess;

    struct CheckedStep {
        qz_game_machine::ReportOutcome outcome = qz_game_machine::ReportOutcome::Committed;
        std::string outcome_text;
    };
    struct Absorbed {
        std::vector<ExternalAction> actions;
        std::optional<AdmissionExhaustion> exhaustion;
    };
    // A build's failure; `refused` when the machine refused the
    // configuration or the world.
    struct BuildFailure {
        std::string reason;
        bool refused = false;
    };

    GameMachine(qz_game_machine::Machine machine, std::uint64_t epoch,
                std::optional<MachineVersion> last_version, Instant started, GameMode mode,
                std::size_t client_bound);

    static std::expected<GameMachine, BuildFailure> build(
        std::uint64_t epoch, std::optional<MachineVersion> last_version, Instant started,
        Duration client_timeout, const LiveRules& live_rules, GameMode mode,
        std::size_t client_bound, bool installed_line, std::string_view map_name);

    // One counted, timed machine call under the next ordinal.
    template <typename Call>
    auto call_machine(std::string_view op, Call&& call)
        -> std::expected<typename std::invoke_result_t<Call&, std::uint64_t>::value_type,
                         std::string>;
    // Into `report_`.
    std::expected<void, std::string> call_step(const StepCommand& command);
    std::expected<CheckedStep, std::string> step_checked(
        const StepCommand& command, std::initializer_list<qz_game_machine::ReportOutcome> allowed,
        std::vector<ExternalAction>& actions);
    // Absorbs the report; its projection is moved into the driver.
    std::expected<Absorbed, std::string> execute_report(StepReport& report);
    std::expected<qz_game_machine::SnapshotWorldProjection, std::string>
    snapshot_world_projection();
    void abandon(std::string_view reason);
    void write_statistics(std::string_view phase) const;
    // The reason as a failure, after abandoning with it.
    std::unexpected<MachineError> abandoned(std::string reason);

    // The common shape of the host actions that send one command.
    std::expected<CheckedStep, MachineError> send(
        const StepCommand& command, std::initializer_list<qz_game_machine::ReportOutcome> allowed,
        std::vector<ExternalAction>& actions, std::string_view wrap = {});
    // The frame of a host action that sends one command: refused once the
    // driver has failed, else the command sent (its failure abandons, under
    // `wrap`) and the result's actions and whether the match ended with it; a
    // CommittedResult says too whether the command committed, a RefusalResult
    // what the machine refused it with.
    template <typename Result = ActionResult>
    std::expected<Result, MachineError> act(
        const StepCommand& command,
        std::initializer_list<qz_game_machine::ReportOutcome> allowed =
            {qz_game_machine::ReportOutcome::Committed},
        std::string_view wrap = {});
    // The slot's view lock with angles that fit 16 bits.
    std::optional<std::pair<const SlotProjection*, ForcedViewAngles>> forced_view_of(
        std::uint8_t slot) const;
    std::optional<ActorId> actor_of_slot(std::uint8_t slot) const;
    const SlotProjection* projection_of_slot(std::uint8_t slot) const;
    std::uint64_t observed_ns(Instant now) const;
    bool match_ended_since(std::uint8_t phase_before) const;
    bool has_prepare_human() const;
    // Forgets the addresses the machine holds nothing for.
    void forget_idle_clients();

    qz_game_machine::Machine machine_;
    std::uint64_t epoch_ = 0;
    std::uint64_t next_epoch_ = 0;
    std::optional<MachineVersion> last_version_;
    std::vector<SlotProjection> projection_;
    // The report of the latest step or frame, whose storage the next one
    // reuses.
    StepReport report_;
    std::array<std::optional<Delivery>, qz_server_core::MAX_PLAYERS> deliveries_{};
    std::uint8_t match_phase_ = 0;
    std::uint64_t match_started_at_ms_ = 0;
    std::int64_t cyan_score_ = 0;
    std::int64_t gold_score_ = 0;
    std::uint8_t mode_ = 0;
    std::optional<qz_game_machine::SnapshotWorldProjection> snapshot_heads_;
    std::unordered_map<SocketAddress, std::uint64_t> clients_;
    std::unordered_map<std::uint64_t, SocketAddress> client_addresses_;  // the reverse of clients_
    std::unordered_map<SocketAddress, ActorId> admitted_;
    std::uint64_t next_client_ = 0;
    std::size_t client_bound_ = default_client_bound;
    Instant started_;
    std::uint64_t next_ordinal_ = 0;
    std::uint64_t ticks_ = 0;
    std::uint64_t calls_ = 0;
    std::uint64_t frame_ms_total_ = 0;
    Duration total_call_time_;
    Duration slowest_call_;
    bool failed_ = false;
    bool restart_lines_ = true;
};

struct PreparedRestart {
    std::optional<GameMachine> next;     // absent when refused
    std::optional<std::string> refusal;  // the build's reason text
};

}  // namespace qz_server::vorn_game_machine
