// The host actions: one method per kind of event, almost each sending one
// command through the checked step. The machine reports some requests that
// change nothing as commits, so results are read from the absorbed
// projection, never from the outcome alone.
#include <algorithm>
#include <charconv>
#include <limits>
#include <type_traits>

#include "server/vorn_game_machine/driver_internal.hpp"
#include "server/vorn_game_machine/game_machine.hpp"

namespace qz_server::vorn_game_machine {

namespace {

namespace gm = qz_game_machine;
namespace wg = qz_game_machine::wire_generated;
using gm::ReportOutcome;

using driver_internal::decimal;
using driver_internal::failed_closed;

// Used when failed_ is already set, so it builds the fixed error without going through abandoned a
// second time.
std::unexpected<MachineError> closed() {
    return std::unexpected(MachineError{std::string(failed_closed)});
}

// Both ends are included: -32768 and 32767 fit, 32768 does not. forced_view_of relies on this
// before it narrows angles to 16 bits.
bool fits_i16(std::int64_t value) {
    return value >= std::numeric_limits<std::int16_t>::min() &&
           value <= std::numeric_limits<std::int16_t>::max();
}

// The outcome lists handed to step_checked. Commands for which a refusal is a normal answer use
// the second list. At namespace scope the lists' backing arrays live as long as the program, so
// passing them on by value is fine.
constexpr std::initializer_list<ReportOutcome> committed_only{ReportOutcome::Committed};
constexpr std::initializer_list<ReportOutcome> committed_or_rejected{ReportOutcome::Committed,
                                                                     ReportOutcome::Rejected};

}  // namespace

// Searches by the slot stored in each entry, not by index, because the projection need not hold an
// entry for every slot. The pointer leads into projection_, so it must not be used after a step or
// anything else that changes that list. An unoccupied slot gives null.
const SlotProjection* GameMachine::projection_of_slot(std::uint8_t slot) const {
    const auto it = std::ranges::find(projection_, slot,
                                      [](const SlotProjection& entry) { return entry.actor.slot; });
    return it == projection_.end() ? nullptr : &*it;
}

// Returns a copy of the actor, which stays valid across a later step, unlike the pointer from
// projection_of_slot.
std::optional<ActorId> GameMachine::actor_of_slot(std::uint8_t slot) const {
    const SlotProjection* entry = projection_of_slot(slot);
    if (entry == nullptr) return std::nullopt;
    return entry->actor;
}

// Runs one command and adds its external actions to the caller's list, so several sends can share
// one list. It does not test failed_; callers do that first. A failed step abandons the driver,
// with `wrap` put before the reason, as in "kill input failed: " followed by the step's error.
std::expected<GameMachine::CheckedStep, MachineError> GameMachine::send(
    const StepCommand& command, std::initializer_list<ReportOutcome> allowed,
    std::vector<ExternalAction>& actions, std::string_view wrap) {
    auto checked = step_checked(command, allowed, actions);
    if (!checked) return abandoned(std::string(wrap) + checked.error());
    return std::move(*checked);
}

// The common path of the host actions: refuse if the driver has failed, send one command, then
// fill in the result type the caller chose. Methods that need no lookup before their step can
// leave the failed_ test to this one.
template <typename Result>
std::expected<Result, MachineError> GameMachine::act(const StepCommand& command,
                                                     std::initializer_list<ReportOutcome> allowed,
                                                     std::string_view wrap) {
    if (failed_) return closed();
    // Must be read before the step, since match_ended_since compares the phase after the step with
    // this one.
    const std::uint8_t phase = match_phase_;
    Result result;
    auto sent = send(command, allowed, result.actions, wrap);
    if (!sent) return std::unexpected(sent.error());
    // The branches are chosen at compile time because `committed` and `refusal` each exist in just
    // one result type. ActionResult and AddBotResult take neither branch, so a rejection allowed
    // for an ActionResult looks the same to its caller as a commit.
    if constexpr (std::is_same_v<Result, CommittedResult>) {
        result.committed = sent->outcome == ReportOutcome::Committed;
    } else if constexpr (std::is_same_v<Result, RefusalResult>) {
        if (sent->outcome == ReportOutcome::Rejected)
            result.refusal = std::move(sent->outcome_text);
    }
    result.match_ended = match_ended_since(phase);
    return result;
}

// Turns one client input packet into a latch command for the actor admitted at that address. Input
// from an address that is not admitted is no error: it gives an empty result and no step is sent.
std::expected<ActionResult, MachineError> GameMachine::latch_player_input(
    const SocketAddress& address, const qz_protocol::legacy_wire::ClientInput& input,
    bool rewind_present, std::int64_t rewind_time_ms) {
    if (failed_) return closed();
    const auto admitted = admitted_.find(address);
    if (admitted == admitted_.end()) return ActionResult{};
    // Filled by position, so the order here must follow the member order of LatchButtons; a
    // swapped pair of bools would still compile.
    const wg::LatchButtons buttons{input.forward, input.back,  input.left,      input.right,
                                   input.jump,    input.fire1, input.fire2,     input.fire3,
                                   input.kill,    input.ready, input.throw_soul};
    // A negative client time becomes 0, because a plain cast would wrap: -1 would turn into
    // 18446744073709551615. The rewind time is passed on only when rewind_present is set;
    // otherwise its value is ignored.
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

// Frees table space by dropping each client whose id is not held. An id is held if its address is
// admitted or if a pending PrepareHuman delivery names it. Dropping a reserved client would make
// the later commit_init or abort_init fail to find its address and abandon the driver.
void GameMachine::forget_idle_clients() {
    std::vector<std::uint64_t> held;
    for (const auto& [address, actor] : admitted_) {
        if (const auto it = clients_.find(address); it != clients_.end())
            held.push_back(it->second);
    }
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
        // The reverse entry goes first, while `it` still gives the id. clients_ and
        // client_addresses_ mirror each other, so an entry must leave both.
        client_addresses_.erase(it->second);
        it = clients_.erase(it);
    }
}

// Gives the address a client id, or finds the one it has, tells the machine that this human wants
// in, and then reads the answer from the absorbed state. Active means already admitted, Prepared
// means a slot is reserved and commit_init may follow, and Waiting means neither. Repeated calls
// from one address reuse its id for as long as the table keeps it.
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
        // Still full after the clean-up, so every remaining entry is in use. The client is told to
        // wait; no id is spent and no step is sent.
        if (clients_.size() >= client_bound_)
            return BeginResult{BeginDecision{BeginDecision::Waiting{}}, {}, false};
        // Tested before the increment, so the counter stops at UINT64_MAX instead of wrapping to 0
        // and handing out old ids again.
        if (next_client_ == UINT64_MAX) return abandoned("client identity space exhausted");
        client = next_client_++;
        // Both directions are stored: address to id for repeated calls, id to address for matching
        // the machine's reservations.
        clients_.emplace(address, client);
        client_addresses_.emplace(client, address);
    }

    const std::uint8_t phase = match_phase_;
    // The step is driven by hand here instead of through act, because the exhaustion record is
    // read from the absorbed report.
    if (auto stepped = call_step(StepCommand::BeginHuman{client, observed_ns(now)}); !stepped)
        return abandoned(std::move(stepped.error()));
    auto absorbed = execute_report(report_);
    if (!absorbed) return abandoned(std::move(absorbed.error()));
    if (report_.outcome != ReportOutcome::Committed) {
        return abandoned("unexpected outcome for begin-human: " + report_.outcome_text);
    }
    // Exhaustion ends the driver either way. The client id is compared first so that a record
    // naming some other client is reported as an invalid answer, not as a real shortage.
    if (const auto& exhaustion = absorbed->exhaustion) {
        if (exhaustion->client != client) {
            return abandoned("begin-human produced invalid admission exhaustion: " +
                             debug_form(*exhaustion));
        }
        return abandoned(exhaustion->kind == AdmissionExhaustion::Kind::ReservationIds
                             ? "machine reservation identity space exhausted"
                             : "machine occupant epoch space exhausted");
    }

    // Waiting is the starting answer and stands unless one of the checks below replaces it.
    BeginResult result{BeginDecision{BeginDecision::Waiting{}}, std::move(absorbed->actions),
                       match_ended_since(phase)};
    // Admission is checked before reservations, so a client that repeats its connect request after
    // being admitted gets its current slot back.
    if (const auto admitted = admitted_.find(address); admitted != admitted_.end()) {
        result.decision.value = BeginDecision::Active{admitted->second.slot};
        return result;
    }
    // Looks for a reservation that leads back to this address. For example, if deliveries_[2]
    // prepares client 7 and client_addresses_ maps 7 to this address, the answer is Prepared with
    // slot 2.
    for (std::uint8_t slot = 0; slot < qz_server_core::MAX_PLAYERS; ++slot) {
        const auto& delivery = deliveries_[slot];
        if (!delivery) continue;
        const auto* human = std::get_if<Delivery::PrepareHuman>(&delivery->value);
        if (human == nullptr) continue;
        const auto reserved = client_addresses_.find(human->client);
        if (reserved == client_addresses_.end() || !(reserved->second == address)) continue;
        // This address is not admitted, or the method would have returned above, so a match here
        // means another address still occupies the slot. The reservation is then passed over and
        // the answer can stay Waiting.
        const bool taken = std::ranges::any_of(
            admitted_, [&](const auto& entry) { return entry.second.slot == slot; });
        if (taken) continue;
        result.decision.value = BeginDecision::Prepared{slot};
        break;
    }
    return result;
}

// Gives up a reservation that decide_begin_init reported as Prepared. The slot must still hold a
// PrepareHuman delivery for a known client; calling it for another slot abandons the driver.
std::expected<ActionResult, MachineError> GameMachine::abort_init(std::uint8_t slot,
                                                                  RejectReason reason) {
    if (failed_) return closed();
    // The range test comes first because it guards the index into deliveries_.
    const Delivery::PrepareHuman* human =
        slot < qz_server_core::MAX_PLAYERS && deliveries_[slot]
            ? std::get_if<Delivery::PrepareHuman>(&deliveries_[slot]->value)
            : nullptr;
    if (human == nullptr || !client_addresses_.contains(human->client)) {
        return abandoned("abort for slot " + decimal(slot) + " without a reservation");
    }
    // The occupant epoch and serial come from the delivery itself, so the command names this very
    // reservation and not just the slot.
    const StepCommand::AbortHuman abort{ActorId{slot, human->occupant_epoch}, human->serial,
                                        reason};
    return act(abort);
}

// Turns a reservation into an admitted player. It needs the slot from a Prepared decision and the
// same address that asked for it; a missing reservation or a different address abandons the
// driver.
std::expected<ActionResult, MachineError> GameMachine::commit_init(
    const SocketAddress& address, std::uint8_t slot, Instant now,
    std::span<const std::uint8_t> name) {
    if (failed_) return closed();
    const Delivery::PrepareHuman* human =
        slot < qz_server_core::MAX_PLAYERS && deliveries_[slot]
            ? std::get_if<Delivery::PrepareHuman>(&deliveries_[slot]->value)
            : nullptr;
    // With no PrepareHuman in the slot this yields end(), so the single test below covers both an
    // absent reservation and a client whose address is no longer known.
    const auto reserved = human ? client_addresses_.find(human->client) : client_addresses_.end();
    if (reserved == client_addresses_.end()) {
        return abandoned("commit for slot " + decimal(slot) + " without a reservation");
    }
    if (!(reserved->second == address)) {
        return abandoned("commit for slot " + decimal(slot) + " names " +
                         qz_server_core::to_text(address) + ", reserved for " +
                         qz_server_core::to_text(reserved->second));
    }
    // Copied out before the step, since the step can change deliveries_, which `human` points
    // into.
    const ActorId actor{slot, human->occupant_epoch};
    auto result = act(wg::activate_human(actor, human->serial, observed_ns(now), name));
    // Recorded only after the activation succeeds, so a failed one leaves the address unadmitted.
    // From here on, the methods that take an address can find the actor.
    if (result) admitted_[address] = actor;
    return result;
}

// Reports that the client was heard from at `now`. An address that is not admitted is ignored with
// an empty result.
std::expected<ActionResult, MachineError> GameMachine::note_activity(const SocketAddress& address,
                                                                     Instant now) {
    if (failed_) return closed();
    const auto admitted = admitted_.find(address);
    if (admitted == admitted_.end()) return ActionResult{};
    const StepCommand::HumanActivity activity{admitted->second, observed_ns(now)};
    return act(activity);
}

std::expected<ActionResult, MachineError> GameMachine::note_drop(const SocketAddress& address,
                                                                 DropReason reason) {
    if (failed_) return closed();
    const auto admitted = admitted_.find(address);
    if (admitted == admitted_.end()) return ActionResult{};
    // Copied first, because the erase invalidates the iterator.
    const ActorId actor = admitted->second;
    // The address is forgotten before the step, so it stays unadmitted even if the step fails, and
    // a second drop for it sends nothing.
    admitted_.erase(admitted);
    return act(StepCommand::DropHuman{actor, reason});
}

// A rejected suicide is accepted as an ordinary answer. The result does not show it, so the caller
// cannot tell a rejection from a commit.
std::expected<ActionResult, MachineError> GameMachine::kill_input(std::uint8_t slot) {
    if (failed_) return closed();
    const auto actor = actor_of_slot(slot);
    if (!actor) return ActionResult{};
    return act(StepCommand::PlayerSuicide{*actor}, committed_or_rejected, "kill input failed: ");
}

// An empty slot answers with `committed` false and no step. An occupied one is sent to the
// machine, and its rejection also comes back as `committed` false, not as an error.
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

// Unlike kill_input, this allows only a commit. An empty slot still gives an empty result.
std::expected<ActionResult, MachineError> GameMachine::throw_sacrifice_soul_input(
    std::uint8_t slot, std::int16_t yaw, std::int16_t pitch) {
    if (failed_) return closed();
    const auto actor = actor_of_slot(slot);
    if (!actor) return ActionResult{};
    return act(StepCommand::ThrowSacrificeSoul{*actor, yaw, pitch}, committed_only,
               "Sacrifice throw input failed: ");
}

// Gives the bot in this slot its profile and seed, normally after add_bot has returned its actor.
// An empty slot is an error here, where the input methods return an empty result, but the driver
// is not abandoned for it. A failing step does abandon it.
std::expected<ActionResult, MachineError> GameMachine::initialize_bot_brain(std::uint8_t slot,
                                                                            BotProfile profile,
                                                                            std::uint64_t seed) {
    const auto actor = actor_of_slot(slot);
    // Not a machine failure: the caller named a slot without a bot.
    if (!actor)
        return std::unexpected(MachineError{"Vorn bot slot " + decimal(slot) + " is not occupied"});
    return act(StepCommand::InitializeBotBrain{*actor, profile, seed}, committed_only,
               "Vorn bot initialization failed: ");
}

// An address that is not admitted and a team change the machine rejects give the same answer: no
// error and `committed` false.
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
    // Both arms are wrapped in StepCommand because the two commands are different types, and the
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
    return set_actor_display_name(admitted->second, name);
}

// Takes the actor directly, so it also serves actors that have no admitted address.
// set_display_name ends here once it has looked up its address.
std::expected<ActionResult, MachineError> GameMachine::set_actor_display_name(
    ActorId actor, std::span<const std::uint8_t> name) {
    if (failed_) return closed();
    return act(wg::set_display_name(actor, name));
}

// There are two ways to be told no: an error means the driver has failed, while a result with
// `refusal` set means the machine declined the mode and play goes on.
std::expected<RefusalResult, MachineError> GameMachine::change_mode(GameMode mode) {
    return act<RefusalResult>(StepCommand::ChangeMode{mode}, committed_or_rejected);
}

std::expected<RefusalResult, MachineError> GameMachine::change_rules(RuleKey key,
                                                                     std::uint64_t value) {
    return act<RefusalResult>(StepCommand::ChangeRules{key, value}, committed_or_rejected);
}

// A rejected rotation is accepted but not shown in the result; fill_duel_seats, by contrast,
// reports it through `committed`.
std::expected<ActionResult, MachineError> GameMachine::rotate_duel(bool public_queue) {
    if (failed_) return closed();
    const StepCommand command = public_queue ? StepCommand{StepCommand::RotateDuelPublicQueue{}}
                                             : StepCommand{StepCommand::RotateDuel{}};
    return act(command, committed_or_rejected);
}

std::expected<CommittedResult, MachineError> GameMachine::fill_duel_seats(bool arena_entry) {
    if (failed_) return closed();
    const StepCommand command = arena_entry ? StepCommand{StepCommand::FillDuelSeatsArenaEntry{}}
                                            : StepCommand{StepCommand::FillDuelSeats{}};
    return act<CommittedResult>(command, committed_or_rejected);
}

// Like the two methods after it, this looks up no slot or address, so the failed_ test inside act
// is enough.
std::expected<ActionResult, MachineError> GameMachine::force_ready_all() {
    return act(StepCommand::ForceReadyAll{});
}

std::expected<ActionResult, MachineError> GameMachine::publish_host_match_end() {
    return act(StepCommand::PublishHostMatchEnd{});
}

std::expected<ActionResult, MachineError> GameMachine::clear_frame_publication() {
    return act(StepCommand::ClearFramePublication{});
}

// Finds the admitted bot by comparing the projection before and after the step, since the result
// of the step does not name it. When no new actor appears, `bot` stays empty and the call still
// succeeds.
std::expected<AddBotResult, MachineError> GameMachine::add_bot() {
    std::vector<ActorId> before;
    before.reserve(projection_.size());
    // Whole actors are copied, not just slots, so a newcomer in a slot that had another occupant
    // epoch before still counts as new.
    for (const SlotProjection& entry : projection_) before.push_back(entry.actor);
    auto result = act<AddBotResult>(StepCommand::AddBot{});
    if (!result) return result;
    // A full machine commits without a new bot. The machine projects a
    // bot's data only once its brain is initialised, so a new actor without
    // it is the bot just admitted (add-bot admits nothing else).
    const auto is_new = [&](const SlotProjection& entry) {
        return std::ranges::find(before, entry.actor) == before.end();
    };
    // A new entry that carries bot data is the surest match and is preferred; any other new actor
    // is the fallback.
    const auto with_data = std::ranges::find_if(
        projection_, [&](const SlotProjection& entry) { return entry.bot && is_new(entry); });
    const auto any_new = std::ranges::find_if(projection_, is_new);
    if (with_data != projection_.end()) {
        result->bot = with_data->actor;
    } else if (any_new != projection_.end()) {
        result->bot = any_new->actor;
    }
    return result;
}

// Gives the slot's lock entry together with its angles narrowed to 16 bits. There is no view if
// the slot is empty, has no lock, or an angle does not fit: a yaw of 40000 would otherwise wrap to
// -25536. The returned pointer leads into projection_ and shares its lifetime limits.
std::optional<std::pair<const SlotProjection*, ForcedViewAngles>> GameMachine::forced_view_of(
    std::uint8_t slot) const {
    const SlotProjection* entry = projection_of_slot(slot);
    if (entry == nullptr || !entry->view_lock) return std::nullopt;
    const auto& lock = *entry->view_lock;
    if (!fits_i16(lock.yaw) || !fits_i16(lock.pitch)) return std::nullopt;
    return std::pair{entry, ForcedViewAngles{static_cast<std::int16_t>(lock.yaw),
                                             static_cast<std::int16_t>(lock.pitch)}};
}

// Returns the angles to send to the client and, the first time, tells the machine which sequence
// they go out with. That sequence is what forced_view_for_input later compares inputs against.
std::optional<ForcedViewAngles> GameMachine::publish_forced_view(std::uint8_t slot,
                                                                 std::int32_t sequence) {
    const auto view = forced_view_of(slot);
    if (!view) return std::nullopt;
    const auto& [entry, angles] = *view;
    // Tested before failed_, so a view published earlier is still returned after the driver has
    // failed, and no second publication is sent.
    if (entry->view_lock->published_at) return angles;
    if (failed_) return std::nullopt;
    const StepCommand::PublishForcedView publish{entry->view_lock->map_revision, entry->actor,
                                                 entry->view_lock->view_revision, sequence};
    const ForcedViewAngles published = angles;  // `entry` does not outlive the step
    std::vector<ExternalAction> actions;
    // The error itself is dropped because the return type has no room for it, but send has already
    // abandoned the driver with the reason.
    if (!send(publish, committed_only, actions)) return std::nullopt;
    // The actions are in a local list that the caller never sees, so any action here is treated as
    // a failure instead of being lost silently.
    if (!actions.empty()) {
        abandon("forced-view publication unexpectedly produced external actions");
        return std::nullopt;
    }
    return published;
}

// Decides whether an input must use the locked angles or may use its own. With a view published at
// sequence 100, input 100 still gets the forced angles, while input 101 acknowledges the view and
// gets none. A failed driver sends no step and keeps forcing the published angles.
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
    // The acknowledgement did not go through, so the lock still counts and this input keeps the
    // forced angles.
    if (!driven) return held;
    if (!driven->actions.empty()) {
        abandon("forced-view acknowledgement unexpectedly produced external actions");
        return held;
    }
    return std::nullopt;
}

// Acknowledges the pending ForcedView deliveries one per step. With views waiting in slots 1 and
// 4, the first round answers slot 1, the second slot 4, and the third finds none and stops. The
// actions of all rounds gather in one result.
std::expected<ActionResult, MachineError> GameMachine::acknowledge_forced_views() {
    if (failed_) return closed();
    // Returns a copy, because each step may rewrite deliveries_ while the loop still needs the old
    // value for its comparison.
    const auto pending_view = [this]() -> std::optional<Delivery> {
        for (const auto& delivery : deliveries_) {
            if (delivery && std::holds_alternative<Delivery::ForcedView>(delivery->value))
                return delivery;
        }
        return std::nullopt;
    };
    // Taken before the first round, so the comparison at the end covers the phase change of the
    // whole series.
    const std::uint8_t phase = match_phase_;
    ActionResult result;
    for (std::size_t round = 0; round < qz_server_core::MAX_PLAYERS; ++round) {
        const auto pending = pending_view();
        if (!pending) break;
        const auto& view = std::get<Delivery::ForcedView>(pending->value);
        const StepCommand::AckForcedView ack{
            view.map_revision, ActorId{view.slot, view.occupant_epoch}, view.view_revision};
        if (auto sent = send(ack, committed_only, result.actions); !sent) {
            return std::unexpected(sent.error());
        }
        // An unchanged delivery means the acknowledgement had no effect, and further rounds would
        // only repeat it. A different delivery in the same slot is fine and gets its own round.
        if (deliveries_[view.slot] == pending) {
            return abandoned("forced-view acknowledgement left delivery " +
                             gm::debug_form(*pending) + " pending");
        }
    }
    // The loop can also end by using up its rounds, so a view still waiting here means new ones
    // kept arriving.
    if (pending_view()) {
        return abandoned("forced-view acknowledgement exceeded the eight-slot delivery bound");
    }
    result.match_ended = match_ended_since(phase);
    return result;
}

// Clears the bots out of the projection once the driver has failed and returns their slots for the
// caller to release. On a working driver it changes nothing and returns an empty list. A second
// call finds no bots left.
std::vector<std::uint8_t> GameMachine::retire_failed_bot_slots() {
    std::vector<std::uint8_t> slots;
    if (!failed_) return slots;
    for (const SlotProjection& entry : projection_) {
        if (entry.bot) slots.push_back(entry.actor.slot);
    }
    // Runs after the slots are collected, since it removes the entries they are read from. Entries
    // without bot data stay.
    std::erase_if(projection_, [](const SlotProjection& entry) { return entry.bot.has_value(); });
    return slots;
}

}  // namespace qz_server::vorn_game_machine
