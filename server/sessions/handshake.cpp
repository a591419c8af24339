// The connection handshake: compatibility, password and capabilities, then a
// slot reserved and committed in the machine in two steps. Every failure
// after the reservation gives the slot back, so that the machine never keeps
// a reservation the host gave up.
#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "protocol/parameters.hpp"
#include "server/base/secrets.hpp"
#include "server/config/config.hpp"
#include "server/packets/wire.hpp"
#include "server/rules/world_rules.hpp"
#include "server/sessions/session_layer.hpp"
#include "server/state/client_session.hpp"

namespace qz_server::server {

namespace {

namespace vgm = vorn_game_machine;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;

constexpr std::string_view passwordRefusal =
    "Server requires a password and yours was unset or invalid.\n"
    "See Menu.Multiplayer.EnterPassword or console variable 'password'.";

// The refusal text index of an old client.
constexpr std::uint8_t oldClientText = 4;

OutboundPacket drop_with_text(const SocketAddress& address, std::string_view text) {
    qz_protocol::Parameters parameters;
    parameters.insert("msg", text);
    return wire::tagged_packet(address, qz_protocol::PacketKind::Drop, parameters);
}

// The old-client text names the configured update site, so it is written out here; other indexes
// go to drop_packet as they are.
OutboundPacket refusal(const SessionLayer& server, const SocketAddress& address,
                       std::uint8_t text) {
    if (text == oldClientText) {
        return drop_with_text(address,
                              "Old client version, update at " + server.config.update_site + ".");
    }
    return server.drop_packet(address, text);
}

bool has_key(const qz_protocol::Parameters& params, std::string_view key) {
    return params.entries.find(key) != params.entries.end();
}

// The match is on exact text: a value of "01" does not pass for "1", and a missing key does not
// match.
bool value_is(const qz_protocol::Parameters& params, std::string_view key,
              std::string_view expected) {
    const auto found = params.entries.find(key);
    return found != params.entries.end() && found->second == expected;
}

// Zero and negative settings become 1 millisecond, so the cast to unsigned cannot wrap into a huge
// timeout. The refresh in dispatch.cpp applies the same floor and has to stay in step with this
// one.
qz_server_core::Duration client_timeout(const config::ServerConfig& config) {
    const auto configured = config.client_timeout.count();
    return qz_server_core::Duration::from_millis(
        configured <= 1 ? 1 : static_cast<std::uint64_t>(configured));
}

bool has_projected_bot(const vgm::GameMachine& driver) {
    return std::ranges::any_of(driver.projection(),
                               [](const auto& projection) { return projection.bot.has_value(); });
}

void append(Packets& out, Packets more) {
    out.insert(out.end(), std::make_move_iterator(more.begin()),
               std::make_move_iterator(more.end()));
}

}  // namespace

// A missing version, or one whose number is not 2, counts as old.
bool SessionLayer::client_is_current(const qz_protocol::Parameters& params) {
    const auto version_value = params.entries.find(std::string_view("version"));
    return version_value != params.entries.end() &&
           config::parse_legacy_int_prefix_opt(version_value->second) == 2;
}

// An old client may hold only slots 0, 1 and 2, and none when force_version is set: slot 2 passes,
// slot 3 does not.
bool SessionLayer::may_play_at(const qz_protocol::Parameters& params, std::uint8_t slot) const {
    return client_is_current(params) || (slot <= 2 && !config.force_version);
}

// Tells which slot would be the lowest free one if `leaving` were gone, without changing anything.
// With slots 0 to 7 taken and 5 leaving, the answer is 5; with 0 to 2 taken and 6 leaving, it is
// 3. When none is free, the result is the array's size, one past the last slot.
std::uint8_t SessionLayer::first_free_slot_after(std::uint8_t leaving) const {
    std::array<bool, qz_server_core::MAX_PLAYERS> taken{};
    for (const auto& projection : driver.projection()) {
        const std::uint8_t slot = projection.actor.slot;
        if (slot < taken.size() && slot != leaving) taken[slot] = true;
    }
    const auto free = std::ranges::find(taken, false);
    return static_cast<std::uint8_t>(free - taken.begin());
}

// Holds the checks that need no slot, so a join can be turned away before anything is reserved.
// Nothing returned means that the join passes. Compatibility comes before the password, so an
// outdated client hears about the update first.
std::optional<OutboundPacket> SessionLayer::join_refusal(const qz_protocol::Parameters& params,
                                                         const SocketAddress& address) const {
    if (!modern_client_is_compatible(params)) return refusal(*this, address, oldClientText);
    // An empty configured password means that none is asked for. A missing password and a wrong
    // one get the same text.
    if (!config.password.empty()) {
        const auto given = params.entries.find(std::string_view("password"));
        if (given == params.entries.end() || !same_secret(given->second, config.password)) {
            return drop_with_text(address, passwordRefusal);
        }
    }
    const auto capabilities = client_session::ClientCapabilities::from_params(params);
    const auto mode = static_cast<vgm::GameMode>(driver.mode());
    // Only these two modes ask for a capability of their own. A client without it is refused as
    // old, even if its version number is current.
    if ((mode == vgm::GameMode::Ctf && !capabilities.ctf_v1) ||
        (mode == vgm::GameMode::Sacrifice && !capabilities.sacrifice_v1)) {
        return refusal(*this, address, oldClientText);
    }
    return std::nullopt;
}

bool SessionLayer::modern_client_is_compatible(const qz_protocol::Parameters& params) {
    // A client that sends none of the four keys passes here. Once it sends one, all of them must
    // fit: discovery_schema "1" alone fails, because the other three are missing.
    if (!has_key(params, "discovery_schema") && !has_key(params, "game_protocol_epoch") &&
        !has_key(params, "required_features") && !has_key(params, "asset_cohort")) {
        return true;
    }
    const auto features = params.entries.find(std::string_view("required_features"));
    return value_is(params, "discovery_schema", "1") &&
           value_is(params, "game_protocol_epoch", "2") &&
           value_is(params, "asset_cohort", "core-v1") && features != params.entries.end() &&
           client_session::required_features_contain(features->second);
}

// The steps run from checks that change no slot to those that do: budget, room, parameters,
// refusals, making room, reserving, activating, announcing. Each early return leaves in `out`
// whatever has to be sent.
Packets SessionLayer::handle_init(std::span<const std::uint8_t> payload,
                                  const SocketAddress& address, Instant now) {
    Packets out;
    // The ask is counted before the budget check, so a join that gets no answer still counts.
    const std::uint32_t asks = note_join_ask(address, now);
    // A join the budget could not answer is not handled at all: the machine
    // is not asked and nothing is reserved.
    if (!connectionless_room_for_join(now)) return out;
    // Only a client never heard from can make room, and only on a server
    // that is just full.
    const std::size_t max_clients = std::min<std::uint32_t>(config.max_clients, 8);
    // This only looks whether room could be made; make_room_for_join does it later, once the
    // parameters have passed. The count must equal the limit because one client at most is given
    // up: with a limit of 4 and 5 projected, 4 would remain and the server would still be full.
    if (full_for_join(address) && !bot_yields_to_join() &&
        !(driver.projection().size() == max_clients && never_heard_client_connected())) {
        send_join_refusal(drop_packet(address, 3), asks, now, out);
        return out;
    }
    const auto params = qz_protocol::Parameters::decode(payload);
    if (!params) {
        send_join_refusal(drop_packet(address, 0), asks, now, out);
        return out;
    }
    // This comes before room is made, so a join with a wrong password costs no client or bot its
    // place.
    if (auto refused = join_refusal(*params, address)) {
        send_join_refusal(std::move(*refused), asks, now, out);
        return out;
    }
    if (auto refused = make_room_for_join(*params, address, now, out)) {
        send_join_refusal(std::move(*refused), asks, now, out);
        return out;
    }
    const auto slot = begin_join(address, now, out);
    // No slot does not always mean a refusal: an address that is already connected has had its
    // init packet put in `out`.
    if (!slot) return out;
    if (const auto given_up = activate_join(*params, address, *slot, now, out)) {
        // The refusal itself counts against the connectionless budget; giving
        // the slot back happens either way.
        const std::uint8_t text =
            *given_up == vgm::RejectReason::Version ? oldClientText : std::uint8_t{0};
        Packets rejected = reject_reserved_init(*slot, address, text, *given_up);
        // The refusal is the last packet that reject_reserved_init adds, and it adds one on every
        // path, so back() is valid. It is taken out to pass through the join refusal budget, while
        // the packets of the machine's abort go out regardless.
        OutboundPacket last = std::move(rejected.back());
        rejected.pop_back();
        append(out, std::move(rejected));
        send_join_refusal(std::move(last), asks, now, out);
        return out;
    }
    announce_join(*params, address, *slot, now, out);
    return out;
}

// An address that already holds a slot never finds the server full, so its repeated request gets
// through to begin_join. Bots are projected too and count against the limit, which is capped at 8
// whatever the configuration says.
bool SessionLayer::full_for_join(const SocketAddress& address) const {
    const std::size_t max_clients = std::min<std::uint32_t>(config.max_clients, 8);
    return !session.clients.connected_slot(address).has_value() &&
           driver.projection().size() >= max_clients;
}

bool SessionLayer::bot_yields_to_join() const {
    return config.bots_yield_to_humans && has_projected_bot(driver);
}

// Returns nothing when there is room, or a refusal for the caller to send. Packets about those
// removed go to `out`. A silent client is considered only when no bot can yield.
std::optional<OutboundPacket> SessionLayer::make_room_for_join(
    const qz_protocol::Parameters& params, const SocketAddress& address, Instant now,
    Packets& out) {
    if (full_for_join(address) && !bot_yields_to_join()) {
        // A client is given up only for a join that is then admitted, and
        // only for the one that has waited longest.
        const auto victim = silent_client_to_give_up(now);
        // The slot that the departure would open is checked first. If slots 0 to 7 are taken and
        // the victim holds 5, an old client could not play there, so it is refused and the victim
        // stays.
        if (victim && !may_play_at(params, first_free_slot_after(*victim))) {
            leave_join_line(address);
            return refusal(*this, address, oldClientText);
        }
        // The line is asked even when there is no client to give up; the second argument tells it
        // which case this is.
        if (!takes_turn_in_join_line(address, victim.has_value(), now)) {
            return drop_packet(address, 3);
        }
        append(out, give_up_silent_client(now));
        // Fullness is measured again instead of assuming that the removal worked, so the join
        // cannot go over the limit.
        if (full_for_join(address)) return drop_packet(address, 3);
    }
    if (!full_for_join(address)) return std::nullopt;
    auto yielded = remove_managed_bot();
    // On this path `out` has received nothing yet, so replacing it with the packets of the failure
    // loses none.
    if (!yielded) {
        write_peer_line(log_budget::LineKind::JoinError, address,
                        "qz-server could not yield a bot for " + qz_server_core::to_text(address) +
                            ": " + display(yielded.error().error),
                        now);
        // The drops of a machine that failed on the way still go out.
        out = std::move(yielded.error().packets);
        return drop_packet(address, 0);
    }
    append(out, std::move(*yielded));
    return std::nullopt;
}

// Returns a slot only when the machine has newly reserved one and the client table has taken the
// address. In the other cases `out` already holds what is to be sent, and the caller must stop.
std::optional<std::uint8_t> SessionLayer::begin_join(const SocketAddress& address, Instant now,
                                                     Packets& out) {
    // Returning nullopt from the helper lets each failure queue its answer and leave in one
    // statement.
    const auto refuse = [&](OutboundPacket packet) {
        send_connectionless(std::move(packet), now, out);
        return std::nullopt;
    };
    // The machine reserves a slot, or already holds the address.
    auto begin = driver.decide_begin_init(address, now);
    if (!begin) {
        append(out, game_machine_failed(begin.error().reason));
        return refuse(drop_packet(address, 0));
    }
    // The effects of the decision are applied before it is examined, so their packets go out even
    // if this address then has to wait.
    auto begun = apply_effects(begin->actions, begin->match_ended, FillForm::ArenaEntry);
    if (!begun) {
        append(out, game_machine_failed(begun.error()));
        return refuse(drop_packet(address, 0));
    }
    append(out, std::move(*begun));

    const vgm::BeginDecision decision = begin->decision;
    if (std::holds_alternative<vgm::BeginDecision::Waiting>(decision.value)) {
        return refuse(drop_packet(address, 3));
    }
    // The address already has its slot, so this is a repeated request, for example after the first
    // answer was lost. It gets the init packet again, without a second announcement and without a
    // reset of the slot's state.
    if (const auto* active = std::get_if<vgm::BeginDecision::Active>(&decision.value)) {
        // The slot is used as an index just below, so one out of range fails the machine instead
        // of reaching the array.
        if (active->slot >= 8) {
            append(out, game_machine_failed(driver.fail("already-connected slot " +
                                                        std::to_string(active->slot) +
                                                        " is out of range")));
            return refuse(drop_packet(address, 0));
        }
        session.slots[active->slot].map_generation = session.map_generation;
        out.push_back(init_packet(address, active->slot));
        return std::nullopt;
    }
    // Waiting and Active have been handled above; std::get throws if the decision is anything but
    // Prepared.
    const std::uint8_t slot = std::get<vgm::BeginDecision::Prepared>(decision.value).slot;
    // The range is tested first, so the client table is never asked about a slot of 8 or more. If
    // the table refuses a slot that the machine reserved, the two disagree about who is connected,
    // and the machine is failed rather than this one join.
    if (slot >= 8 ||
        !session.clients.connect_human_at(address, slot, now, client_timeout(config))) {
        append(out, game_machine_failed(driver.fail("admitted slot " + std::to_string(slot) +
                                                    " for " + qz_server_core::to_text(address) +
                                                    " was not executable")));
        return refuse(drop_packet(address, 0));
    }
    return slot;
}

// Turns the reservation into a player and returns nothing on success. On a reason, the slot is
// still held in both the client table and the machine, and the caller must give it back through
// reject_reserved_init.
std::optional<vgm::RejectReason> SessionLayer::activate_join(const qz_protocol::Parameters& params,
                                                             const SocketAddress& address,
                                                             std::uint8_t slot, Instant now,
                                                             Packets& out) {
    const auto capabilities = client_session::ClientCapabilities::from_params(params);
    // The release comes first, so that the new client's flags are written after the slot is reset
    // and not before.
    session.release_slot(slot, client_session::input_floor_ms(driver.frame_ms_total()));
    // Stays set until the client sends something such as a chat line, a vote or a request to play;
    // dispatch.cpp clears it then. Inputs and parameters leave it set.
    session.slots[slot].fresh_admission = true;
    session.slots[slot].ctf_v1 = capabilities.ctf_v1;
    session.slots[slot].sacrifice_v1 = capabilities.sacrifice_v1;

    // Only now is the slot certain. An old client given slot 3 is turned away here, and
    // handle_init answers it with the old-client text.
    if (!may_play_at(params, slot)) return vgm::RejectReason::Version;
    if (driver.failed()) return vgm::RejectReason::GameError;

    const auto name = client_session::client_name_from_params(params);
    // Before the commit this sets the colours; the name is set only if the machine already
    // projects the slot. The commit below carries the name otherwise.
    auto applied = apply_client_params(
        slot, params, name ? std::optional<std::string_view>(name->bytes) : std::nullopt);
    if (!applied) {
        out.clear();
        return vgm::RejectReason::GameError;
    }
    append(out, std::move(*applied));

    // The activation carries the name, so that every text of the join quotes
    // it; setting it once more afterwards changes nothing in the machine.
    const std::string name_bytes = name ? name->bytes : std::string();
    // The span only views name_bytes, which has to live until both calls below are done. A client
    // without a name gives an empty span.
    const std::span name_span(reinterpret_cast<const std::uint8_t*>(name_bytes.data()),
                              name_bytes.size());
    // apply_committed returns true when the change did not commit, so true is the failing branch
    // here.
    if (apply_committed(driver.commit_init(address, slot, now, name_span), FillForm::None, out)) {
        return vgm::RejectReason::GameError;
    }
    if (apply_committed(driver.set_display_name(address, name_span), FillForm::ArenaEntry, out)) {
        return vgm::RejectReason::GameError;
    }
    return std::nullopt;
}

// Called only after the commit has succeeded, since it tells everyone about the player. The
// newcomer's init packet is queued ahead of the broadcasts.
void SessionLayer::announce_join(const qz_protocol::Parameters& params,
                                 const SocketAddress& address, std::uint8_t slot, Instant now,
                                 Packets& out) {
    session.slots[slot].map_generation = session.map_generation;
    out.push_back(init_packet(address, slot));
    // Reads the init packet through out.back(), so nothing may be added to `out` between the line
    // above and this one.
    admit_unconfirmed(slot, out.back(), now);
    // The name shown is the one the machine projects, not the text the client sent. If it projects
    // none, nothing is broadcast, but the log line is still written.
    if (const auto shown = client_session::client_info_display_name(driver.projection(), slot)) {
        append(out, broadcast_message("'" + *shown + "' connected."));
        // An old client gets this far only in slots 0 to 2 with force_version off, which is what
        // the text about the first 3 players rests on. A change to the limit in may_play_at needs
        // a change here.
        if (!client_is_current(params)) {
            append(out, broadcast_message(
                            "'" + *shown +
                            "' is running an old version and should download an "
                            "update from " +
                            config.update_site +
                            ", but is currently permitted to play because he is one of the "
                            "first 3 players."));
        }
    }
    const auto name = client_session::client_name_from_params(params);
    const auto& entry = session.clients.entry(slot);
    // The human count is read after begin_join has connected the client.
    write_peer_line(log_budget::LineKind::Connect, address,
                    client_session::client_connect_log_line(
                        slot, entry ? entry->address : address,
                        name ? std::optional<std::string_view>(name->text) : std::nullopt,
                        session.clients.human_count(), config.max_clients, config.map_name),
                    now);
}

// Undoes a reservation on both sides, first in the host's table and slot state, then in the
// machine. The refusal must stay the last packet, because handle_init takes it from the end. For a
// slot of 8 or more there is nothing to undo and only the refusal is returned.
Packets SessionLayer::reject_reserved_init(std::uint8_t slot, const SocketAddress& address,
                                           std::uint8_t text, vgm::RejectReason reason) {
    Packets out;
    if (slot < 8) {
        session.clients.drop_human(slot, qz_server_core::DropReason::Error);
        session.release_slot(slot, client_session::input_floor_ms(driver.frame_ms_total()));
        // An abandoned driver holds no reservation to give back.
        if (!driver.failed())
            apply_committed(driver.abort_init(slot, reason), FillForm::ArenaEntry, out);
    }
    out.push_back(refusal(*this, address, text));
    return out;
}

}  // namespace qz_server::server
