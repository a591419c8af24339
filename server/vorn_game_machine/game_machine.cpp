//
#include "server/vorn_game_machine/game_machine.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <exception>
#include <limits>
#include <type_traits>

#include "server/base/stderr_line.hpp"

namespace qz_server::vorn_game_machine {

namespace {

namespace gm = qz_game_machine;
namespace wg = qz_game_machine::wire_generated;
using gm::ReportOutcome;

// Each standard-error line goes out whole, in one write.
void write_driver_line(std::string_view line) {
    write_stderr_line(line);
}

// Error text handed back when a call arrives after `failed_` was set. Such a call returns it
// without stepping the machine.
constexpr std::string_view failed_closed = "Vorn game machine has failed closed";

// The largest u64 has 20 digits, so 24 characters always hold the result and the error code of
// `to_chars` needs no check. The returned `ptr` marks the end of the digits; no terminator is
// written.
std::string decimal(std::uint64_t value) {
    char digits[24];
    return std::string(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}
// One millisecond in nanoseconds, the smallest client timeout that `config_for` passes on.
constexpr std::uint64_t min_timeout_ns = 1'000'000;

// Stops at UINT64_MAX instead of wrapping, so a running total that overflows stays at the top and
// does not restart near zero. UINT64_MAX plus 1 gives UINT64_MAX.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    std::uint64_t sum = 0;
    return __builtin_add_overflow(a, b, &sum) ? UINT64_MAX : sum;
}

// Both `build` and `refuses_config` take their configuration from here, so a trial run asks the
// machine about the same values a real start would use.
wg::Config config_for(std::uint64_t epoch, Duration client_timeout, const LiveRules& rules,
                      GameMode mode) {
    wg::Config c;
    c.epoch = epoch;
    // Raises short timeouts to the floor: 0 and 500,000 ns both become 1,000,000 ns, while
    // 2,000,000 ns passes unchanged.
    c.timeout_ns = client_timeout.ns <= min_timeout_ns ? min_timeout_ns : client_timeout.ns;
    c.seed = rules.seed;
    c.mode = mode;
    c.player_radius = rules.player_radius;
    c.start_health = rules.start_health;
    c.start_armor = rules.start_armor;
    c.start_slugs = rules.start_slugs;
    c.start_rockets = rules.start_rockets;
    c.start_cells = rules.start_cells;
    c.rail_damage = rules.rail_damage;
    c.rail_reload_ms = rules.rail_reload_ms;
    c.frag_limit = rules.frag_limit;
    c.shaft_damage = rules.shaft_damage;
    c.shaft_reload_ms = rules.shaft_reload_ms;
    c.rocket_reload_ms = rules.rocket_reload_ms;
    // Sacrifice rounds end the match, so the machine holds no time limit in
    // that mode (its own change into Sacrifice clears it too) and refuses a
    // configuration with one.
    c.time_limit_ms = mode == GameMode::Sacrifice ? 0 : rules.time_limit_ms;
    c.health_regen = rules.health_regen;
    c.armor_regen = rules.armor_regen;
    c.capture_limit = rules.capture_limit;
    c.rocket_damage = rules.rocket_damage;
    c.rocket_radius_bits = rules.rocket_radius_bits;
    c.self_factor_bits = rules.self_factor_bits;
    c.weak_factor_bits = rules.weak_factor_bits;
    c.self_damage = rules.self_damage;
    c.movement_gravity = rules.movement_gravity;
    c.movement_jump_speed = rules.movement_jump_speed;
    c.movement_max_speed = rules.movement_max_speed;
    c.movement_ground_accel = rules.movement_ground_accel;
    c.movement_air_accel = rules.movement_air_accel;
    c.movement_friction = rules.movement_friction;
    c.movement_physics_mode = rules.movement_physics_mode;
    c.knockback = rules.knockback;
    c.powerups = rules.powerups;
    c.noitem_mask = rules.noitem_mask;
    c.armor_absorb_bits = rules.armor_absorb_bits;
    c.noweapon_mask = rules.noweapon_mask;
    c.rocket_speed_bits = rules.rocket_speed_bits;
    c.shaft_range_bits = rules.shaft_range_bits;
    c.arena_round_limit = rules.arena_round_limit;
    c.arena_round_time_limit_ms = rules.arena_round_time_limit_ms;
    c.bot_inaccuracy_bits = rules.bot_inaccuracy_bits;
    c.rail_trail_ms = rules.rail_trail_ms;
    return c;
}

// Slot and occupant epoch must both match. A slot that has passed to a later occupant has another
// epoch, so the earlier actor counts as gone although the slot is filled.
bool projects(const std::vector<SlotProjection>& projection, std::uint8_t slot,
              std::uint64_t occupant_epoch) {
    return std::ranges::any_of(projection, [&](const SlotProjection& entry) {
        return entry.actor.slot == slot && entry.actor.occupant_epoch == occupant_epoch;
    });
}

// Exchanges just the entity lists and leaves the other fields where they are. A second call with
// the same pair undoes the first, which `snapshot_projection` relies on. A list not named here
// would be copied along with the heads there.
void swap_entity_lists(gm::SnapshotWorldProjection& a, gm::SnapshotWorldProjection& b) {
    std::swap(a.items, b.items);
    std::swap(a.flags, b.flags);
    std::swap(a.npcs, b.npcs);
    std::swap(a.triggers, b.triggers);
    std::swap(a.rockets, b.rockets);
    std::swap(a.explosions, b.explosions);
    std::swap(a.beams, b.beams);
    std::swap(a.sounds, b.sounds);
}

}  // namespace

// Epoch first, then revision: epoch 3 and revision 17 read "(3, 17)".
std::string version_text(MachineVersion version) {
    std::string text = "(";
    text += decimal(version.epoch);
    text += ", ";
    text += decimal(version.revision);
    text += ")";
    return text;
}

// A driver that has absorbed no report and was given no earlier version has none to print, so
// messages show "none".
std::string version_text(const std::optional<MachineVersion>& version) {
    return version ? version_text(*version) : std::string("none");
}

// `last_version` comes from the machine being replaced, or is empty for the first one; the first
// report is measured against it. `mode_` holds the requested mode only until an absorbed report
// overwrites it. `next_epoch_` is what a later restart builds with.
GameMachine::GameMachine(gm::Machine machine, std::uint64_t epoch,
                         std::optional<MachineVersion> last_version, Instant started, GameMode mode,
                         std::size_t client_bound)
    : machine_(std::move(machine)),
      epoch_(epoch),
      next_epoch_(saturating_add(epoch, 1)),
      last_version_(last_version),
      mode_(static_cast<std::uint8_t>(mode)),
      client_bound_(client_bound),
      started_(started) {}

GameMachine::GameMachine(GameMachine&&) noexcept = default;
GameMachine& GameMachine::operator=(GameMachine&&) noexcept = default;
GameMachine::~GameMachine() = default;

// Every command to the machine passes through here, apart from creation and snapshot reads. It
// numbers and times the call and folds an exception, an error and a value into one result. It
// neither reads the report nor sets `failed_`: the callers absorb the report and decide whether an
// error abandons the machine.
template <typename Call>
auto GameMachine::call_machine(std::string_view op, Call&& call)
    -> std::expected<typename std::invoke_result_t<Call&, std::uint64_t>::value_type, std::string> {
    using Result = std::invoke_result_t<Call&, std::uint64_t>;
    // UINT64_MAX itself is never issued, so the increment below cannot wrap and repeat an ordinal.
    // The ordinal is used up even if the call then fails.
    if (next_ordinal_ == UINT64_MAX) return std::unexpected("command ordinal exhausted u64");
    const std::uint64_t ordinal = next_ordinal_++;

    // Stays empty if the call throws, which keeps an exception apart from an error the machine
    // returned.
    std::optional<Result> result;
    const auto begin = std::chrono::steady_clock::now();
    try {
        result.emplace(call(ordinal));
    } catch (...) {
        // A call that raised instead of answering leaves `result` empty.
    }
    const auto elapsed = std::chrono::steady_clock::now() - begin;
    const auto elapsed_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(elapsed).count();
    // A negative span would turn into a huge unsigned number, so it is recorded as 0.
    const Duration took{elapsed_ns > 0 ? static_cast<std::uint64_t>(elapsed_ns) : 0};
    total_call_time_ = Duration{saturating_add(total_call_time_.ns, took.ns)};
    if (took > slowest_call_) slowest_call_ = took;
    // Failed calls are counted and timed too, so the statistics written by `abandon` include the
    // call that caused it.
    calls_ = saturating_add(calls_, 1);

    // The empty case must be tested first, because the next test dereferences `result`.
    if (!result) return std::unexpected("compiled Vorn " + std::string(op) + " panicked");
    if (!*result) {
        return std::unexpected("compiled Vorn " + std::string(op) +
                               " failed: " + gm::display(result->error()));
    }
    // A call such as `step` leaves its answer in `report_` and has no value to hand over. Others,
    // such as the world install, return their report by value and it is moved out here.
    if constexpr (std::is_void_v<typename Result::value_type>)
        return {};
    else
        return std::move(**result);
}

// Fills the shared `report_`, which the next step or frame overwrites. Callers check this result
// before they read the report, and copy or move out whatever must last longer.
std::expected<void, std::string> GameMachine::call_step(const StepCommand& command) {
    return call_machine(
        "step", [&](std::uint64_t ordinal) { return machine_.step(command, ordinal, report_); });
}

// Checks a report against what the driver already knows, then takes over its state. The deliveries
// are checked before any member changes. An error found later, among the effects, leaves the
// driver half updated, so callers abandon the machine or discard the driver on every error.
std::expected<GameMachine::Absorbed, std::string> GameMachine::execute_report(StepReport& report) {
    const MachineVersion version{report.epoch, report.revision};
    if (report.outcome == ReportOutcome::InvalidCommand) {
        return std::unexpected("machine returned invalid-command report at version " +
                               version_text(version));
    }
    // Comes before the version test because an equal version returns early without looking at the
    // effects. A refusal that still carried effects would otherwise lose them unnoticed.
    if ((report.outcome == ReportOutcome::Rejected ||
         report.outcome == ReportOutcome::FrameRejected) &&
        !report.effects.empty()) {
        return std::unexpected(report.outcome_text + " report at version " + version_text(version) +
                               " carried committed effects: " + debug_form(report.effects));
    }
    // With (1, 7) absorbed, a report at (1, 6) is an error and one at (1, 7) returns an empty
    // result, leaving deliveries and projection as they were. A report at (1, 8) is absorbed.
    // Without a last version, the first report is accepted at whatever version it has.
    if (last_version_) {
        if (version < *last_version_) {
            return std::unexpected("machine returned stale report version " +
                                   version_text(version) + " behind " +
                                   version_text(last_version_));
        }
        // The normal answer to a refused command: nothing happened.
        if (version == *last_version_) return Absorbed{};
    }

    // Built aside, so a bad report leaves `deliveries_` untouched. The new array later replaces
    // the old one whole: a slot this report does not mention has no delivery afterwards.
    std::array<std::optional<Delivery>, qz_server_core::MAX_PLAYERS> next{};
    for (const Delivery& delivery : report.deliveries) {
        const std::uint8_t slot = gm::slot_of(delivery);
        // Must precede the lookup below, which uses the slot as an index.
        if (slot >= qz_server_core::MAX_PLAYERS)
            return std::unexpected("durable delivery named out-of-range slot " + decimal(slot));
        if (next[slot]) {
            return std::unexpected("machine emitted two durable deliveries for slot " +
                                   decimal(slot));
        }
        next[slot] = delivery;
    }
    // Clients that already have a prepare-human in this report. One delivery per slot means at
    // most `MAX_PLAYERS` entries, so the fixed array cannot overflow; `prepared` counts the part
    // in use.
    std::array<std::uint64_t, qz_server_core::MAX_PLAYERS> prepared_clients{};
    std::size_t prepared = 0;
    for (const auto& entry : next) {
        if (!entry) continue;
        if (const auto* view = std::get_if<Delivery::ForcedView>(&entry->value)) {
            // Looks in the report's own projection, because `projection_` still shows the state
            // before this report.
            if (!projects(report.projection, view->slot, view->occupant_epoch)) {
                return std::unexpected("forced-view delivery names absent actor " +
                                       decimal(view->slot) + ":" + decimal(view->occupant_epoch));
            }
            continue;
        }
        const auto& human = std::get<Delivery::PrepareHuman>(entry->value);
        // The client must be registered before the step that reserves a slot for it, as
        // `decide_begin_init` does. A new driver has no clients yet, so a prepare-human in its
        // world-install or migration report fails here.
        if (!client_addresses_.contains(human.client)) {
            return std::unexpected("prepare-human delivery names unknown client " +
                                   decimal(human.client));
        }
        // Searches only the filled part; the rest still holds zeros, which would wrongly match a
        // client with id 0.
        if (std::find(prepared_clients.begin(), prepared_clients.begin() + prepared,
                      human.client) != prepared_clients.begin() + prepared) {
            return std::unexpected("prepare-human delivery duplicated client " +
                                   decimal(human.client));
        }
        prepared_clients[prepared++] = human.client;
    }
    // From here on the driver's own state changes.
    deliveries_ = next;
    last_version_ = version;

    Absorbed absorbed;
    // The texts move into the actions: the report is read no further.
    for (wg::Effect& effect : report.effects) {
        // Exhaustion is passed up and not judged here: `decide_begin_init` words its own error for
        // it, while the other callers treat it as unexpected.
        std::optional<AdmissionExhaustion> exhaustion;
        if (const auto* ids = std::get_if<wg::Effect::ReservationIdsExhausted>(&effect.value)) {
            exhaustion =
                AdmissionExhaustion{AdmissionExhaustion::Kind::ReservationIds, ids->client};
        } else if (const auto* epochs =
                       std::get_if<wg::Effect::OccupantEpochsExhausted>(&effect.value)) {
            exhaustion =
                AdmissionExhaustion{AdmissionExhaustion::Kind::OccupantEpochs, epochs->client};
        } else if (const auto* clock = std::get_if<wg::Effect::ClockRegressed>(&effect.value)) {
            // A regressed clock is only logged. It yields no action and no error, and the loop
            // goes on with the next effect.
            write_driver_line("qz-server Vorn game machine rejected regressed observation " +
                              decimal(clock->observed_ns) + "ns behind " +
                              decimal(clock->current_ns) + "ns");
        } else if (auto* send = std::get_if<wg::Effect::SendText>(&effect.value)) {
            // The actor must be present exactly when the audience is one actor. A text for
            // everyone that names an actor is refused, and so is a text for one actor that names
            // none.
            if (send->actor.has_value() != (send->audience == MessageAudience::Actor)) {
                return std::unexpected("send-text audience/actor shape mismatch");
            }
            // Actions keep the order of the report's effects.
            absorbed.actions.push_back(ExternalAction{ExternalAction::SendText{
                send->audience, send->actor, std::move(send->text), std::move(send->info)}});
        } else {
            // Expects the `Other` alternative; for an alternative not handled above, `std::get`
            // would throw.
            return std::unexpected("machine emitted effect outside the exhaustive schema: " +
                                   std::get<wg::Effect::Other>(effect.value).text);
        }
        if (exhaustion) {
            // One result has room for one exhaustion, so a second is an error and does not replace
            // the first.
            if (absorbed.exhaustion) {
                return std::unexpected("report produced multiple admission exhaustion effects");
            }
            absorbed.exhaustion = exhaustion;
        }
    }

    // Swapped, not moved: the report keeps storage for the next one.
    projection_.swap(report.projection);
    // Overwrites the phase, so a caller that wants to notice a match end saves `match_phase_`
    // before it steps.
    match_phase_ = report.phase;
    match_started_at_ms_ = report.started_at_ms;
    cyan_score_ = report.cyan;
    gold_score_ = report.gold;
    mode_ = report.mode;
    return absorbed;
}

// Steps, absorbs and judges one command. Actions are appended to the caller's list only after all
// checks pass, so a failed command adds none. It returns errors as text and leaves abandoning the
// machine to `send`.
std::expected<GameMachine::CheckedStep, std::string> GameMachine::step_checked(
    const StepCommand& command, std::initializer_list<ReportOutcome> allowed,
    std::vector<ExternalAction>& actions) {
    if (auto stepped = call_step(command); !stepped)
        return std::unexpected(std::move(stepped.error()));
    // Refers to the same object that `execute_report` changes next. That call moves out the
    // message texts and swaps the projection, but the outcome and its text stay readable.
    const StepReport& report = report_;
    auto absorbed = execute_report(report_);
    if (!absorbed) return std::unexpected(std::move(absorbed.error()));
    if (absorbed->exhaustion) {
        return std::unexpected(
            std::string(command.name()) +
            " produced unexpected admission exhaustion: " + debug_form(*absorbed->exhaustion));
    }
    // Tested after absorbing, so a refusal that changed nothing has already passed as an empty
    // result. It is a normal answer only if the caller listed it.
    if (std::ranges::find(allowed, report.outcome) == allowed.end()) {
        return std::unexpected("unexpected outcome for " + std::string(command.name()) + ": " +
                               report.outcome_text);
    }
    std::ranges::move(absorbed->actions, std::back_inserter(actions));
    // Takes its own copy of the text, since the next step overwrites `report_`.
    return CheckedStep{report.outcome, report.outcome_text};
}

// Lets a method fail the machine and return the error in one statement. The reason is moved only
// after `abandon` has logged it.
std::unexpected<MachineError> GameMachine::abandoned(std::string reason) {
    abandon(reason);
    return std::unexpected(MachineError{std::move(reason)});
}

// Only the first reason is logged, together with the statistics up to that moment. Later calls do
// nothing, so a failure passed through several methods gives one pair of lines.
void GameMachine::abandon(std::string_view reason) {
    if (failed_) return;
    write_driver_line("qz-server Vorn game machine abandoned: " + std::string(reason));
    write_statistics("abandoned");
    failed_ = true;
}

// The average is a whole number of nanoseconds, rounded down: 10 ns over 3 calls prints 3ns.
// Without a call it is 0, which also avoids a division by zero.
void GameMachine::write_statistics(std::string_view phase) const {
    const std::uint64_t average = calls_ == 0 ? 0 : total_call_time_.ns / calls_;
    write_driver_line(
        "qz-server Vorn game machine " + std::string(phase) + ": epoch=" + decimal(epoch_) +
        ", ticks=" + decimal(ticks_) + ", commands=" + decimal(calls_) +
        ", total=" + duration_text(total_call_time_) + ", average=" + decimal(average) +
        "ns, slowest=" + duration_text(slowest_call_));
}

// The reason comes back unchanged even if the machine had failed before and nothing was logged
// this time.
std::string GameMachine::fail(std::string reason) {
    abandon(reason);
    return reason;
}

// Creates a machine, installs the world and absorbs the install report, all in a separate driver,
// so a running machine is not touched. The `refused` flag of a failure tells a configuration or
// world the machine turned down from a real fault. `prepare_restart` keeps the old machine running
// only for the former.
std::expected<GameMachine, GameMachine::BuildFailure> GameMachine::build(
    std::uint64_t epoch, std::optional<MachineVersion> last_version, Instant started,
    Duration client_timeout, const LiveRules& live_rules, GameMode mode, std::size_t client_bound,
    bool installed_line, std::string_view map_name) {
    auto machine = gm::Machine::create(config_for(epoch, client_timeout, live_rules, mode));
    if (!machine) {
        // Only a rejected configuration counts as a refusal; any other creation error is a fault.
        const bool refused =
            std::holds_alternative<gm::Error::ConfigRejected>(machine.error().value);
        return std::unexpected(
            BuildFailure{"machine init failed: " + gm::display(machine.error()), refused});
    }
    GameMachine driver(std::move(*machine), epoch, last_version, started, mode, client_bound);

    const gm::WorldInput world = world_input(live_rules);
    const auto install_failed = [](std::string reason, bool refused) {
        return std::unexpected(BuildFailure{"map install failed: " + reason, refused});
    };
    auto report = driver.call_machine("world install", [&](std::uint64_t ordinal) {
        return driver.machine_.install_world(world, ordinal);
    });
    if (!report) return install_failed(std::move(report.error()), false);
    // Kept because the failure branch below needs it to classify an error from `execute_report`.
    const ReportOutcome outcome = report->outcome;
    auto absorbed = driver.execute_report(*report);
    // `execute_report` turns an invalid-command report into an error, so that refusal is
    // recognised here, not in the outcome test below. Its other errors count as faults.
    if (!absorbed)
        return install_failed(std::move(absorbed.error()),
                              outcome == ReportOutcome::InvalidCommand);
    if (outcome != ReportOutcome::Committed) {
        return install_failed("world install was rejected: " + report->outcome_text,
                              outcome == ReportOutcome::Rejected);
    }
    if (absorbed->exhaustion) {
        return install_failed("world install produced unexpected admission exhaustion: " +
                                  debug_form(*absorbed->exhaustion),
                              false);
    }
    // The result has no place for actions, so any that appeared would be lost; they are reported
    // as a failure instead.
    if (!absorbed->actions.empty()) {
        return install_failed("world install unexpectedly produced external actions", false);
    }
    if (installed_line) {
        const std::string map =
            map_name.empty() ? std::string() : "map " + std::string(map_name) + ", ";
        write_driver_line("qz-server Vorn game machine installed: epoch=" + decimal(epoch) + ", " +
                          map + decimal(world.spawns.size()) + " spawn sites");
    }
    return driver;
}

// Creates a machine only to see whether the configuration is accepted, and drops it on return. No
// world is installed, so a refusal of the map does not show here. Creation errors other than a
// rejected configuration also answer false.
bool GameMachine::refuses_config(Duration client_timeout, const LiveRules& live_rules,
                                 GameMode mode) {
    const auto machine = gm::Machine::create(config_for(1, client_timeout, live_rules, mode));
    return !machine && std::holds_alternative<gm::Error::ConfigRejected>(machine.error().value);
}

// The first machine gets epoch 1 and has no earlier version to be measured against. There is
// nothing to fall back on, so refusals and faults alike become errors.
std::expected<GameMachine, MachineError> GameMachine::create(
    Instant started, Duration client_timeout, const LiveRules& live_rules, GameMode mode,
    std::size_t client_bound, std::string_view map_name) {
    auto built = build(1, std::nullopt, started, client_timeout, live_rules, mode, client_bound,
                       true, map_name);
    if (!built) return std::unexpected(MachineError{std::move(built.error().reason)});
    // Takes one snapshot at once, so a machine that cannot deliver one, or whose version differs
    // from the absorbed one, is never handed out. It also fills `snapshot_heads_`.
    auto first = built->snapshot_projection();
    if (!first) {
        return std::unexpected(
            MachineError{"post-install projection failed: " + first.error().reason});
    }
    return std::move(*built);
}

// Gives one of three answers: a ready driver for `finish_restart`, a refusal that leaves this
// machine running, or an error after which this machine is abandoned too.
std::expected<PreparedRestart, MachineError> GameMachine::prepare_restart(
    Instant started, Duration client_timeout, const LiveRules& live_rules, GameMode mode,
    std::string_view map_name) {
    if (failed_) return std::unexpected(MachineError{std::string(failed_closed)});
    // `next_epoch_` is not advanced here, so after a refusal the next attempt uses the same epoch.
    // Passing `last_version_` makes the new driver refuse reports that fall behind what this one
    // has already absorbed.
    auto built = build(next_epoch_, last_version_, started, client_timeout, live_rules, mode,
                       client_bound_, restart_lines_, map_name);
    if (!built) {
        // A world or configuration the machine refuses leaves this machine
        // running; the host may offer another map.
        if (built.error().refused) return PreparedRestart{std::nullopt, built.error().reason};
        return abandoned(std::move(built.error().reason));
    }
    return PreparedRestart{std::move(*built), std::nullopt};
}

bool GameMachine::has_prepare_human() const {
    return std::ranges::any_of(deliveries_, [](const std::optional<Delivery>& delivery) {
        return delivery && std::holds_alternative<Delivery::PrepareHuman>(delivery->value);
    });
}

// Moves the roster into `next`, copies the connection tables and then replaces this object with
// it. Until that last assignment the old driver is still whole, so a failed migration can be
// logged with its statistics.
std::expected<std::vector<ExternalAction>, MachineError> GameMachine::finish_restart(
    GameMachine next, std::string_view change) {
    if (failed_) return std::unexpected(MachineError{std::string(failed_closed)});
    auto migrated = [&]() -> std::expected<Absorbed, std::string> {
        // The new driver must not know any peer yet, and neither side may hold an open
        // reservation. The old driver may have clients and admitted peers; they are what gets
        // carried over. Pending forced views do not stop the migration.
        if (!next.clients_.empty() || !next.admitted_.empty() || next.has_prepare_human() ||
            has_prepare_human()) {
            return std::unexpected("roster migration requires two idle game-machine sessions");
        }
        // The ordinal is drawn from `next`, because it is the new machine that runs the command.
        // The old one is the source and must stay alive until this call returns.
        auto report = next.call_machine("roster migration", [&](std::uint64_t ordinal) {
            return next.machine_.migrate_roster_from(machine_, ordinal);
        });
        if (!report) return std::unexpected(std::move(report.error()));
        if (report->outcome != ReportOutcome::Committed) {
            return std::unexpected("Vorn roster migration was rejected: " + report->outcome_text);
        }
        auto absorbed = next.execute_report(*report);
        if (!absorbed) return std::unexpected(std::move(absorbed.error()));
        if (absorbed->exhaustion) {
            return std::unexpected("roster migration produced unexpected admission exhaustion: " +
                                   debug_form(*absorbed->exhaustion));
        }
        return absorbed;
    }();
    // The abandoned machine is this one; `next` is destroyed on return.
    if (!migrated) return abandoned("roster migration failed: " + migrated.error());

    // The migration call moves only the machine's side of the roster, so the address tables are
    // carried over by hand. An admitted actor the new projection does not show is released by the
    // next `step_frame`.
    next.clients_ = clients_;
    next.client_addresses_ = client_addresses_;
    next.admitted_ = admitted_;
    // Without this, the new driver could give a client id already in the copied tables to another
    // address.
    next.next_client_ = next_client_;
    // Has to run before the assignment below, which replaces the old machine's counters.
    if (restart_lines_) write_statistics(change);
    std::vector<ExternalAction> actions = std::move(migrated->actions);
    *this = std::move(next);  // releases the old machine
    return actions;
}

// Runs both restart halves in one call. A refusal is returned as a successful result with the
// reason in it, so the caller can tell it from a failed machine.
std::expected<RestartResult, MachineError> GameMachine::restart_world(Instant started,
                                                                      Duration client_timeout,
                                                                      const LiveRules& live_rules,
                                                                      GameMode mode,
                                                                      std::string_view map_name) {
    auto prepared = prepare_restart(started, client_timeout, live_rules, mode, map_name);
    if (!prepared) return std::unexpected(std::move(prepared.error()));
    // Also guards the dereference below: a refusal carries no driver.
    if (!prepared->next) return RestartResult{{}, std::move(prepared->refusal)};
    auto actions = finish_restart(std::move(*prepared->next));
    if (!actions) return std::unexpected(std::move(actions.error()));
    return RestartResult{std::move(*actions), std::nullopt};
}

// Time as the machine sees it, counted from the start of the current one. A finished restart
// replaces `started_`, so the count begins anew.
std::uint64_t GameMachine::observed_ns(Instant now) const {
    return now.since(started_).ns;
}

// True only for a step that went from phase 1 to phase 2. A step that begins in phase 2 gives
// false, so one match end is reported once, by the call that caused it.
bool GameMachine::match_ended_since(std::uint8_t phase_before) const {
    return phase_before == 1 && match_phase_ == 2;
}

// Runs one frame and then releases the peers whose actors have left the projection. Unlike many
// commands, a frame has no acceptable refusal: everything but a commit abandons the machine.
std::expected<FrameResult, MachineError> GameMachine::step_frame(const TickInput& tick) {
    if (failed_) return std::unexpected(MachineError{std::string(failed_closed)});
    // Forced views must be acknowledged through `acknowledge_forced_views` before the tick, since
    // absorbing the frame replaces all deliveries. Open prepare-human deliveries do not hold the
    // tick up.
    const bool view_pending = std::ranges::any_of(deliveries_, [](const auto& delivery) {
        return delivery && std::holds_alternative<Delivery::ForcedView>(delivery->value);
    });
    if (view_pending) return abandoned("server tick began before preceding effects were consumed");

    const gm::FrameInput frame{epoch_,
                               ticks_,
                               observed_ns(tick.now),
                               tick.delta_ms,
                               tick.antilag_mask,
                               tick.antilag_max_ms};
    const std::uint8_t phase_before = match_phase_;
    auto ran = call_machine("frame", [&](std::uint64_t ordinal) {
        return machine_.run_frame(frame, ordinal, report_);
    });
    if (!ran) return abandoned(std::move(ran.error()));
    auto absorbed = execute_report(report_);
    if (!absorbed) return abandoned(std::move(absorbed.error()));
    if (absorbed->exhaustion) {
        return abandoned("frame produced unexpected admission exhaustion: " +
                         debug_form(*absorbed->exhaustion));
    }
    if (report_.outcome != ReportOutcome::Committed) {
        return abandoned("Vorn frame was rejected: " + report_.outcome_text);
    }
    frame_ms_total_ = saturating_add(frame_ms_total_, tick.delta_ms);
    // Tested before the increment, so the counter cannot wrap and give two frames the same number.
    if (ticks_ == UINT64_MAX) return abandoned("tick counter exhausted u64");
    ++ticks_;

    FrameResult result;
    std::vector<std::pair<std::uint8_t, SocketAddress>> released;
    for (auto it = admitted_.begin(); it != admitted_.end();) {
        // The frame may have ended an actor by itself. The peer then loses its admission but keeps
        // its entry in `clients_`, so it has the same client id if it begins again.
        if (projects(projection_, it->second.slot, it->second.occupant_epoch)) {
            ++it;
            continue;
        }
        released.emplace_back(it->second.slot, it->first);
        // `erase` returns the following entry, so the loop does not advance the iterator itself.
        it = admitted_.erase(it);
    }
    // Orders the released peers by slot, so the result does not depend on the order of
    // `admitted_`: slots 5 and 2 come out as 2, 5.
    std::ranges::sort(released, {}, &std::pair<std::uint8_t, SocketAddress>::first);
    for (auto& [slot, address] : released) result.released.push_back(address);
    result.actions = std::move(absorbed->actions);
    result.match_ended = match_ended_since(phase_before);
    return result;
}

// Returns its error as text without abandoning the machine; `snapshot_projection` does that.
std::expected<gm::SnapshotWorldProjection, std::string> GameMachine::snapshot_world_projection() {
    auto world = machine_.snapshot_projection();
    if (!world) return std::unexpected("snapshot projection failed: " + gm::display(world.error()));
    const MachineVersion version{world->epoch, world->revision};
    // The world data is later paired with `projection_`, which belongs to the last absorbed
    // report. Another version would combine two different states, so it is an error.
    if (!last_version_ || version != *last_version_) {
        return std::unexpected("snapshot projection version (" + decimal(version.epoch) + ", " +
                               decimal(version.revision) + ") is not the absorbed " +
                               version_text(last_version_));
    }
    return std::move(*world);
}

// Pairs the world data with the slot projection of the same version and keeps the world's fields,
// without the lists, in `snapshot_heads_`.
std::expected<VornSnapshotProjection, MachineError> GameMachine::snapshot_projection() {
    if (failed_) return std::unexpected(MachineError{std::string(failed_closed)});
    auto world = snapshot_world_projection();
    if (!world) return abandoned(std::move(world.error()));
    // The heads are copied without the entity lists, which are set aside
    // for the copy.
    gm::SnapshotWorldProjection lists;
    // `lists` starts empty, so after this swap `world` has empty lists and the copy below is
    // cheap. The second swap puts them back before `world` is returned.
    swap_entity_lists(lists, *world);
    snapshot_heads_ = *world;
    swap_entity_lists(lists, *world);
    return VornSnapshotProjection{std::move(*world), projection_};
}

// An address has a client id from its first `decide_begin_init`, but an actor only after
// `commit_init`. The id can outlive the actor, until `forget_idle_clients` removes it.
std::optional<std::uint64_t> GameMachine::client_id(const SocketAddress& address) const {
    const auto it = clients_.find(address);
    if (it == clients_.end()) return std::nullopt;
    return it->second;
}

std::optional<ActorId> GameMachine::admitted_actor(const SocketAddress& address) const {
    const auto it = admitted_.find(address);
    if (it == admitted_.end()) return std::nullopt;
    return it->second;
}

// ---- Host actions -----------------------------------------------------------
// The host actions: one method per kind of event, almost each sending one
// command through the checked step. The machine reports some requests that
// change nothing as commits, so results are read from the absorbed
// projection, never from the outcome alone.

namespace {

std::unexpected<MachineError> closed() {
    return std::unexpected(MachineError{std::string(failed_closed)});
}

// 32767 passes and 32768 does not. The test runs on the wide value, before the cast that would
// change it.
bool fits_i16(std::int64_t value) {
    return value >= std::numeric_limits<std::int16_t>::min() &&
           value <= std::numeric_limits<std::int16_t>::max();
}

// Commands sent with this list treat a refusal as a failure and abandon the machine; with the list
// below a refusal is an ordinary answer. An initializer_list does not own its elements, but at
// namespace scope they last as long as the program.
constexpr std::initializer_list<ReportOutcome> committed_only{ReportOutcome::Committed};
constexpr std::initializer_list<ReportOutcome> committed_or_rejected{ReportOutcome::Committed,
                                                                     ReportOutcome::Rejected};

}  // namespace

// Searches and does not index, so a slot out of range simply gives null. The pointer leads into
// `projection_` and must not be used after a further step, which swaps that storage.
const SlotProjection* GameMachine::projection_of_slot(std::uint8_t slot) const {
    const auto it = std::ranges::find(projection_, slot,
                                      [](const SlotProjection& entry) { return entry.actor.slot; });
    return it == projection_.end() ? nullptr : &*it;
}

std::optional<ActorId> GameMachine::actor_of_slot(std::uint8_t slot) const {
    const SlotProjection* entry = projection_of_slot(slot);
    if (entry == nullptr) return std::nullopt;
    return entry->actor;
}

// Turns every failure of the checked step into an abandoned machine, with `wrap` put before the
// reason. It does not look at `failed_`, so callers do that first. The forced-view methods use it
// directly when they handle the actions themselves.
std::expected<GameMachine::CheckedStep, MachineError> GameMachine::send(
    const StepCommand& command, std::initializer_list<ReportOutcome> allowed,
    std::vector<ExternalAction>& actions, std::string_view wrap) {
    auto checked = step_checked(command, allowed, actions);
    if (!checked) return abandoned(std::string(wrap) + checked.error());
    return std::move(*checked);
}

// The common path of the host actions: refuse if failed, send the command, fill in the result. The
// result type decides what the caller learns of the outcome: `CommittedResult` gets a flag,
// `RefusalResult` the text of a refusal. For other types an allowed refusal looks like a command
// that did nothing.
template <typename Result>
std::expected<Result, MachineError> GameMachine::act(const StepCommand& command,
                                                     std::initializer_list<ReportOutcome> allowed,
                                                     std::string_view wrap) {
    if (failed_) return closed();
    // Saved before the step, because absorbing the report overwrites it.
    const std::uint8_t phase = match_phase_;
    Result result;
    auto sent = send(command, allowed, result.actions, wrap);
    if (!sent) return std::unexpected(sent.error());
    if constexpr (std::is_same_v<Result, CommittedResult>) {
        result.committed = sent->outcome == ReportOutcome::Committed;
    } else if constexpr (std::is_same_v<Result, RefusalResult>) {
        if (sent->outcome == ReportOutcome::Rejected)
            result.refusal = std::move(sent->outcome_text);
    }
    result.match_ended = match_ended_since(phase);
    return result;
}

// Input from an address that is not admitted is dropped without a machine call and without an
// error, for instance when a packet arrives after the peer's release.
std::expected<ActionResult, MachineError> GameMachine::latch_player_input(
    const SocketAddress& address, const qz_protocol::legacy_wire::ClientInput& input,
    bool rewind_present, std::int64_t rewind_time_ms) {
    if (failed_) return closed();
    const auto admitted = admitted_.find(address);
    if (admitted == admitted_.end()) return ActionResult{};
    const wg::LatchButtons buttons{input.forward, input.back,  input.left,      input.right,
                                   input.jump,    input.fire1, input.fire2,     input.fire3,
                                   input.kill,    input.ready, input.throw_soul};
    // A negative client time would become a huge unsigned number, so it is sent as 0: -5 gives 0
    // and 250 stays 250. The rewind time is passed only when present, which keeps a real 0 apart
    // from none.
    const StepCommand::LatchPlayerInput latch{
        .actor = admitted->second,
        .yaw = input.yaw,
        .pitch = input.pitch,
        .issued_at_ms =
            input.client_time_ms < 0 ? 0 : static_cast<std::uint64_t>(input.client_time_ms),
        .flags = wg::latch_flags(buttons),
        .fire_metadata = wg::fire_metadata(
            input.sequence,
            rewind_present ? std::optional<std::int64_t>(rewind_time_ms) : std::nullopt),
    };
    return act(latch);
}

// Drops the table entries of addresses that neither play nor hold a reservation.
// `decide_begin_init` calls it only when the table is full.
void GameMachine::forget_idle_clients() {
    std::vector<std::uint64_t> held;
    for (const auto& [address, actor] : admitted_) {
        if (const auto it = clients_.find(address); it != clients_.end())
            held.push_back(it->second);
    }
    // A reserved peer is not admitted yet but will be looked up by its id. Forgetting it would
    // make the later `commit_init` or `abort_init` find no reservation and abandon the machine.
    for (const auto& delivery : deliveries_) {
        if (!delivery) continue;
        if (const auto* human = std::get_if<Delivery::PrepareHuman>(&delivery->value)) {
            held.push_back(human->client);
        }
    }
    // Ids are never handed out again, so the machine never sees one id for
    // two peers.
    for (auto it = clients_.begin(); it != clients_.end();) {
        if (std::ranges::find(held, it->second) != held.end()) {
            ++it;
            continue;
        }
        // The reverse entry goes first, because its key is read from the entry erased next. The
        // two tables must always hold the same pairs.
        client_addresses_.erase(it->second);
        it = clients_.erase(it);
    }
}

// Finds or assigns the peer's client id, sends a begin command and then reads the answer from the
// driver's tables: already playing, a slot reserved, or waiting. A repeated request from the same
// address reuses its id.
std::expected<BeginResult, MachineError> GameMachine::decide_begin_init(
    const SocketAddress& address, Instant now) {
    if (failed_) return closed();
    std::uint64_t client = 0;
    if (const auto known = clients_.find(address); known != clients_.end()) {
        client = known->second;
    } else {
        // A stream of new source ports must not exhaust the table: addresses
        // the machine holds nothing for are forgotten first.
        if (clients_.size() >= client_bound_) forget_idle_clients();
        // If each entry is still in use, the peer is told to wait. The machine is not stepped and
        // no id is spent.
        if (clients_.size() >= client_bound_)
            return BeginResult{BeginDecision{BeginDecision::Waiting{}}, {}, false};
        if (next_client_ == UINT64_MAX) return abandoned("client identity space exhausted");
        client = next_client_++;
        // Both tables are filled before the step, because `execute_report` rejects a prepare-human
        // for a client it cannot find.
        clients_.emplace(address, client);
        client_addresses_.emplace(client, address);
    }

    const std::uint8_t phase = match_phase_;
    // Uses the plain step and not `step_checked`, which would report an exhaustion as unexpected.
    // Here it is a known possible answer with its own error texts.
    if (auto stepped = call_step(StepCommand::BeginHuman{client, observed_ns(now)}); !stepped)
        return abandoned(std::move(stepped.error()));
    auto absorbed = execute_report(report_);
    if (!absorbed) return abandoned(std::move(absorbed.error()));
    if (report_.outcome != ReportOutcome::Committed) {
        return abandoned("unexpected outcome for begin-human: " + report_.outcome_text);
    }
    if (const auto& exhaustion = absorbed->exhaustion) {
        // This command began one client, so an exhaustion that names another contradicts the
        // request.
        if (exhaustion->client != client) {
            return abandoned("begin-human produced invalid admission exhaustion: " +
                             debug_form(*exhaustion));
        }
        return abandoned(exhaustion->kind == AdmissionExhaustion::Kind::ReservationIds
                             ? "machine reservation identity space exhausted"
                             : "machine occupant epoch space exhausted");
    }

    BeginResult result{BeginDecision{BeginDecision::Waiting{}}, std::move(absorbed->actions),
                       match_ended_since(phase)};
    // Tested before the reservations, so a peer that already plays gets its slot back and is not
    // prepared again.
    if (const auto admitted = admitted_.find(address); admitted != admitted_.end()) {
        result.decision.value = BeginDecision::Active{admitted->second.slot};
        return result;
    }
    // Deliveries for other peers may be open at the same time, so each one is traced from client
    // id to address and compared.
    for (std::uint8_t slot = 0; slot < qz_server_core::MAX_PLAYERS; ++slot) {
        const auto& delivery = deliveries_[slot];
        if (!delivery) continue;
        const auto* human = std::get_if<Delivery::PrepareHuman>(&delivery->value);
        if (human == nullptr) continue;
        const auto reserved = client_addresses_.find(human->client);
        if (reserved == client_addresses_.end() || !(reserved->second == address)) continue;
        // A slot still held by an admitted peer is not offered; if no other slot fits, the answer
        // stays waiting.
        const bool taken = std::ranges::any_of(
            admitted_, [&](const auto& entry) { return entry.second.slot == slot; });
        if (taken) continue;
        result.decision.value = BeginDecision::Prepared{slot};
        break;
    }
    return result;
}

// Gives back a reserved slot. An abort without an open reservation means host and machine disagree
// about the slot, so it abandons the machine instead of being ignored.
std::expected<ActionResult, MachineError> GameMachine::abort_init(std::uint8_t slot,
                                                                  RejectReason reason) {
    if (failed_) return closed();
    // The range test comes first, as it guards the index. A slot that holds a forced view and not
    // a prepare-human also yields null.
    const Delivery::PrepareHuman* human =
        slot < qz_server_core::MAX_PLAYERS && deliveries_[slot]
            ? std::get_if<Delivery::PrepareHuman>(&deliveries_[slot]->value)
            : nullptr;
    if (human == nullptr || !client_addresses_.contains(human->client)) {
        return abandoned("abort for slot " + decimal(slot) + " without a reservation");
    }
    // Epoch and serial come from the delivery, so the command names this very reservation and not
    // merely the slot.
    const StepCommand::AbortHuman abort{ActorId{slot, human->occupant_epoch}, human->serial,
                                        reason};
    return act(abort);
}

// Turns a reservation into an admitted peer. The slot must have an open prepare-human, and it must
// belong to this address.
std::expected<ActionResult, MachineError> GameMachine::commit_init(
    const SocketAddress& address, std::uint8_t slot, Instant now,
    std::span<const std::uint8_t> name) {
    if (failed_) return closed();
    const Delivery::PrepareHuman* human =
        slot < qz_server_core::MAX_PLAYERS && deliveries_[slot]
            ? std::get_if<Delivery::PrepareHuman>(&deliveries_[slot]->value)
            : nullptr;
    // A missing delivery and an unknown client both end as `end()`, so the single test below
    // covers the two cases.
    const auto reserved = human ? client_addresses_.find(human->client) : client_addresses_.end();
    if (reserved == client_addresses_.end()) {
        return abandoned("commit for slot " + decimal(slot) + " without a reservation");
    }
    if (!(reserved->second == address)) {
        return abandoned("commit for slot " + decimal(slot) + " names " +
                         qz_server_core::to_text(address) + ", reserved for " +
                         qz_server_core::to_text(reserved->second));
    }
    // Copied now because `human` points into `deliveries_`, which the step may replace; the actor
    // is needed again afterwards.
    const ActorId actor{slot, human->occupant_epoch};
    auto result = act(wg::activate_human(actor, human->serial, observed_ns(now), name));
    // Recorded only after the machine has committed. A failed step abandons the machine and admits
    // nobody.
    if (result) admitted_[address] = actor;
    return result;
}

std::expected<ActionResult, MachineError> GameMachine::note_activity(const SocketAddress& address,
                                                                     Instant now) {
    if (failed_) return closed();
    const auto admitted = admitted_.find(address);
    if (admitted == admitted_.end()) return ActionResult{};
    const StepCommand::HumanActivity activity{admitted->second, observed_ns(now)};
    return act(activity);
}

// The actor is copied before its entry is erased. Erasing first means the peer is gone even if the
// step fails, and a later frame does not list it as released. Its client id stays known.
std::expected<ActionResult, MachineError> GameMachine::note_drop(const SocketAddress& address,
                                                                 DropReason reason) {
    if (failed_) return closed();
    const auto admitted = admitted_.find(address);
    if (admitted == admitted_.end()) return ActionResult{};
    const ActorId actor = admitted->second;
    admitted_.erase(admitted);
    return act(StepCommand::DropHuman{actor, reason});
}

// Goes by slot and not by address, so it also reaches bots. A refusal is allowed and gives a plain
// result.
std::expected<ActionResult, MachineError> GameMachine::kill_input(std::uint8_t slot) {
    if (failed_) return closed();
    const auto actor = actor_of_slot(slot);
    if (!actor) return ActionResult{};
    return act(StepCommand::PlayerSuicide{*actor}, committed_or_rejected, "kill input failed: ");
}

// `act` makes the check for a failed machine, so an empty slot answers with an uncommitted result
// before that check is reached.
std::expected<CommittedResult, MachineError> GameMachine::remove_bot(std::uint8_t slot) {
    const auto actor = actor_of_slot(slot);
    if (!actor) return CommittedResult{};
    return act<CommittedResult>(StepCommand::RemoveBot{*actor}, committed_or_rejected);
}

std::expected<CommittedResult, MachineError> GameMachine::set_client_idle(std::uint8_t slot,
                                                                          bool idle) {
    if (failed_) return closed();
    const auto actor = actor_of_slot(slot);
    if (!actor) return CommittedResult{};
    return act<CommittedResult>(StepCommand::SetClientIdle{*actor, idle}, committed_or_rejected);
}

// Only a commit is accepted here, so a refusal abandons the machine, unlike in `kill_input`.
std::expected<ActionResult, MachineError> GameMachine::throw_sacrifice_soul_input(
    std::uint8_t slot, std::int16_t yaw, std::int16_t pitch) {
    if (failed_) return closed();
    const auto actor = actor_of_slot(slot);
    if (!actor) return ActionResult{};
    return act(StepCommand::ThrowSacrificeSoul{*actor, yaw, pitch}, committed_only,
               "Sacrifice throw input failed: ");
}

std::expected<ActionResult, MachineError> GameMachine::initialize_bot_brain(std::uint8_t slot,
                                                                            BotProfile profile,
                                                                            std::uint64_t seed) {
    const auto actor = actor_of_slot(slot);
    // Not a machine failure: the caller named a slot without a bot.
    if (!actor)
        return std::unexpected(MachineError{"Vorn bot slot " + decimal(slot) + " is not occupied"});
    // A refusal by the machine is fatal here, while the empty slot above is only an error for the
    // caller.
    return act(StepCommand::InitializeBotBrain{*actor, profile, seed}, committed_only,
               "Vorn bot initialization failed: ");
}

std::expected<CommittedResult, MachineError> GameMachine::request_team(const SocketAddress& address,
                                                                       std::uint8_t team) {
    if (failed_) return closed();
    const auto admitted = admitted_.find(address);
    if (admitted == admitted_.end()) return CommittedResult{};
    return act<CommittedResult>(StepCommand::ToTeam{admitted->second, team}, committed_or_rejected);
}

std::expected<CommittedResult, MachineError> GameMachine::request_client_state(
    const SocketAddress& address, bool spectate) {
    if (failed_) return closed();
    const auto admitted = admitted_.find(address);
    if (admitted == admitted_.end()) return CommittedResult{};
    const ActorId actor = admitted->second;
    // Both branches are wrapped in `StepCommand` because the two command types differ and the
    // conditional needs one common type.
    const StepCommand command = spectate ? StepCommand{StepCommand::ToSpectator{actor}}
                                         : StepCommand{StepCommand::ToPlayer{actor}};
    return act<CommittedResult>(command, committed_or_rejected);
}

std::expected<ActionResult, MachineError> GameMachine::set_display_name(
    const SocketAddress& address, std::span<const std::uint8_t> name) {
    if (failed_) return closed();
    const auto admitted = admitted_.find(address);
    if (admitted == admitted_.end()) return ActionResult{};
    // Resolves the address to its actor and leaves the rest to the method below, which serves
    // callers that already have the actor.
    return set_actor_display_name(admitted->second, name);
}

std::expected<ActionResult, MachineError> GameMachine::set_actor_display_name(
    ActorId actor, std::span<const std::uint8_t> name) {
    if (failed_) return closed();
    return act(wg::set_display_name(actor, name));
}

std::expected<RefusalResult, MachineError> GameMachine::change_mode(GameMode mode) {
    // A refused change leaves the machine running and hands its reason back in `refusal`; the same
    // holds for `change_rules`.
    return act<RefusalResult>(StepCommand::ChangeMode{mode}, committed_or_rejected);
}

std::expected<RefusalResult, MachineError> GameMachine::change_rules(RuleKey key,
                                                                     std::uint64_t value) {
    return act<RefusalResult>(StepCommand::ChangeRules{key, value}, committed_or_rejected);
}

std::expected<ActionResult, MachineError> GameMachine::rotate_duel(bool public_queue) {
    if (failed_) return closed();
    const StepCommand command = public_queue ? StepCommand{StepCommand::RotateDuelPublicQueue{}}
                                             : StepCommand{StepCommand::RotateDuel{}};
    // The refusal is accepted but not passed on: this result type has no field for it.
    return act(command, committed_or_rejected);
}

std::expected<CommittedResult, MachineError> GameMachine::fill_duel_seats(bool arena_entry) {
    if (failed_) return closed();
    const StepCommand command = arena_entry ? StepCommand{StepCommand::FillDuelSeatsArenaEntry{}}
                                            : StepCommand{StepCommand::FillDuelSeats{}};
    return act<CommittedResult>(command, committed_or_rejected);
}

std::expected<ActionResult, MachineError> GameMachine::force_ready_all() {
    return act(StepCommand::ForceReadyAll{});
}

std::expected<ActionResult, MachineError> GameMachine::publish_host_match_end() {
    return act(StepCommand::PublishHostMatchEnd{});
}

std::expected<ActionResult, MachineError> GameMachine::clear_frame_publication() {
    return act(StepCommand::ClearFramePublication{});
}

// Finds the new bot by comparing the projection before and after the step. The `bot` field stays
// empty when no new actor appears.
std::expected<AddBotResult, MachineError> GameMachine::add_bot() {
    std::vector<ActorId> before;
    before.reserve(projection_.size());
    // Copied before the step, which replaces `projection_`.
    for (const SlotProjection& entry : projection_) before.push_back(entry.actor);
    auto result = act<AddBotResult>(StepCommand::AddBot{});
    if (!result) return result;
    // A full machine commits without a new bot. The machine projects a
    // bot's data only once its brain is initialised, so a new actor without
    // it is the bot just admitted (add-bot admits nothing else).
    const auto is_new = [&](const SlotProjection& entry) {
        // Compares whole actors and not slots, so a new occupant of a slot used before still
        // counts as new.
        return std::ranges::find(before, entry.actor) == before.end();
    };
    const auto with_data = std::ranges::find_if(
        projection_, [&](const SlotProjection& entry) { return entry.bot && is_new(entry); });
    const auto any_new = std::ranges::find_if(projection_, is_new);
    // A new actor with bot data is preferred; one without it is taken only if there is none.
    if (with_data != projection_.end()) {
        result->bot = with_data->actor;
    } else if (any_new != projection_.end()) {
        result->bot = any_new->actor;
    }
    return result;
}

// The returned pointer leads into `projection_` and is usable only until the next step.
std::optional<std::pair<const SlotProjection*, ForcedViewAngles>> GameMachine::forced_view_of(
    std::uint8_t slot) const {
    const SlotProjection* entry = projection_of_slot(slot);
    if (entry == nullptr || !entry->view_lock) return std::nullopt;
    const auto& lock = *entry->view_lock;
    // A lock outside the 16-bit range counts as no view. Cast without this test, a yaw of 40000
    // would turn into -25536.
    if (!fits_i16(lock.yaw) || !fits_i16(lock.pitch)) return std::nullopt;
    return std::pair{entry, ForcedViewAngles{static_cast<std::int16_t>(lock.yaw),
                                             static_cast<std::int16_t>(lock.pitch)}};
}

// Publishes the slot's locked view once, with the given sequence, and returns its angles. A view
// already published is returned without a step, even after a failure. A view that could not be
// published gives none.
std::optional<ForcedViewAngles> GameMachine::publish_forced_view(std::uint8_t slot,
                                                                 std::int32_t sequence) {
    const auto view = forced_view_of(slot);
    if (!view) return std::nullopt;
    const auto& [entry, angles] = *view;
    if (entry->view_lock->published_at) return angles;
    if (failed_) return std::nullopt;
    const StepCommand::PublishForcedView publish{entry->view_lock->map_revision, entry->actor,
                                                 entry->view_lock->view_revision, sequence};
    const ForcedViewAngles published = angles;  // `entry` does not outlive the step
    std::vector<ExternalAction> actions;
    // The reason of a failure is not returned, but `send` has already logged it and abandoned the
    // machine.
    if (!send(publish, committed_only, actions)) return std::nullopt;
    if (!actions.empty()) {
        abandon("forced-view publication unexpectedly produced external actions");
        return std::nullopt;
    }
    return published;
}

// Tells which angles, if any, still override this input. With a view published at 100, inputs 99
// and 100 get the angles. Input 101 sends the acknowledgement and, if that succeeds, is no longer
// overridden.
std::optional<ForcedViewAngles> GameMachine::forced_view_for_input(std::uint8_t slot,
                                                                   std::int32_t input_sequence) {
    const auto view = forced_view_of(slot);
    if (!view) return std::nullopt;
    const auto& [entry, angles] = *view;
    const auto& published_at = entry->view_lock->published_at;
    if (!published_at) return std::nullopt;
    // The view holds for every input up to the sequence it was published with.
    if (failed_ || *published_at >= input_sequence) return angles;
    const ForcedViewAngles held = angles;  // `entry` does not outlive the step
    const StepCommand::AckClientForcedView acknowledgement{
        entry->view_lock->map_revision, entry->actor, entry->view_lock->view_revision,
        input_sequence};
    auto driven = act(acknowledgement);
    // If the acknowledgement fails, the machine has not released the view, so the angles keep
    // applying.
    if (!driven) return held;
    if (!driven->actions.empty()) {
        abandon("forced-view acknowledgement unexpectedly produced external actions");
        return held;
    }
    return std::nullopt;
}

// Acknowledges the pending forced views one at a time, as needed before `step_frame`. Each
// absorbed answer can replace all deliveries, so every round searches them afresh.
std::expected<ActionResult, MachineError> GameMachine::acknowledge_forced_views() {
    if (failed_) return closed();
    // Returns a copy, so the delivery can still be read and compared after the step has replaced
    // the array.
    const auto pending_view = [this]() -> std::optional<Delivery> {
        for (const auto& delivery : deliveries_) {
            if (delivery && std::holds_alternative<Delivery::ForcedView>(delivery->value))
                return delivery;
        }
        return std::nullopt;
    };
    const std::uint8_t phase = match_phase_;
    ActionResult result;
    // The bound keeps the loop finite even if each acknowledgement brings a new view.
    for (std::size_t round = 0; round < qz_server_core::MAX_PLAYERS; ++round) {
        const auto pending = pending_view();
        if (!pending) break;
        const auto& view = std::get<Delivery::ForcedView>(pending->value);
        const StepCommand::AckForcedView ack{
            view.map_revision, ActorId{view.slot, view.occupant_epoch}, view.view_revision};
        if (auto sent = send(ack, committed_only, result.actions); !sent) {
            return std::unexpected(sent.error());
        }
        // The same delivery still in place means the acknowledgement had no effect. A different
        // one in this slot is a new view and waits for a later round.
        if (deliveries_[view.slot] == pending) {
            return abandoned("forced-view acknowledgement left delivery " +
                             gm::debug_form(*pending) + " pending");
        }
    }
    // The loop also ends when its rounds are used up, so this tells that apart from having nothing
    // left.
    if (pending_view()) {
        return abandoned("forced-view acknowledgement exceeded the eight-slot delivery bound");
    }
    // The phase was saved before the first round, so a match end in any round is reported.
    result.match_ended = match_ended_since(phase);
    return result;
}

// Works only on a failed machine, which accepts no remove command any more, and changes just the
// driver's copy of the projection. The slots are collected before their entries are erased, so a
// second call returns none.
std::vector<std::uint8_t> GameMachine::retire_failed_bot_slots() {
    std::vector<std::uint8_t> slots;
    if (!failed_) return slots;
    for (const SlotProjection& entry : projection_) {
        if (entry.bot) slots.push_back(entry.actor.slot);
    }
    std::erase_if(projection_, [](const SlotProjection& entry) { return entry.bot.has_value(); });
    return slots;
}

}  // namespace qz_server::vorn_game_machine
