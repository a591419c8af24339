// How the match is played: the game mode, rule presets, and forcing every
// player ready.
#include <string>
#include <variant>

#include "server/packets/wire.hpp"
#include "server/world/world_changes.hpp"
#include "server/world/world_layer.hpp"

namespace qz_server::server {

namespace {

namespace vgm = vorn_game_machine;
using game_mode::GameModeKind;

// Changes the game mode, applies rule presets and forces players ready, collecting the packets
// each step produces in the order clients should get them. set_game_mode checks the map and the
// connected clients before it touches the running match, then commits the mode to the machine, and
// only then stores the parameter and publishes the new mode's preset. Presets go through
// apply_rules, which sends each rule down the same path as a single parameter change and stops
// once the machine has failed.
constexpr std::string_view readyAllText = "An admin has issued the 'readyall' command.";
constexpr std::string_view readyAllInfo = "forceready";

// Counts connected clients whose session lacks the flag the member pointer selects. Empty slots
// are skipped, so a flag left unset there cannot block a mode.
std::size_t lacking(const WorldLayer& server, bool client_session::SlotSession::* capability) {
    std::size_t count = 0;
    for (std::uint8_t slot = 0; slot < qz_server_core::MAX_PLAYERS; ++slot) {
        if (server.session.clients.entry(slot) && !(server.session.slots[slot].*capability))
            ++count;
    }
    return count;
}

}  // namespace

std::expected<Packets, ServerError> WorldLayer::set_game_mode(std::string_view value) {
    const std::string normalised = config::normalize_game_param_value("g_mode", value);
    const auto mode = game_mode::parse(normalised);
    // Text that names no mode is only stored as the parameter; the match goes on and the caller
    // gets no packets and no error.
    if (!mode) {
        parameters.set_param("g_mode", normalised);
        return Packets{};
    }
    if (auto hosted = game_map::validate_mode_world(*mode, map); !hosted) {
        return std::unexpected(std::move(hosted.error()));
    }
    const auto refuse_incapable =
        [&](std::string mode_name, std::string feature,
            bool client_session::SlotSession::* capability) -> std::optional<ServerError> {
        const std::size_t count = lacking(*this, capability);
        if (count == 0) return std::nullopt;
        return ServerError{
            server_error::IncapableClients{std::move(mode_name), std::move(feature), count}};
    };
    // Only Ctf and Sacrifice ask anything of the clients. For other modes this stays empty and the
    // change goes ahead.
    std::optional<ServerError> incapable;
    if (*mode == GameModeKind::Ctf) {
        incapable = refuse_incapable("ctf", "ctf-v1", &client_session::SlotSession::ctf_v1);
    } else if (*mode == GameModeKind::Sacrifice) {
        incapable = refuse_incapable("sacrifice", "sacrifice-v1",
                                     &client_session::SlotSession::sacrifice_v1);
    }
    if (incapable) return std::unexpected(std::move(*incapable));

    // Read before the commit, since afterwards the driver's mode could no longer tell a real
    // change from choosing the same mode again.
    const bool changes = game_mode::number(*mode) != driver.mode();
    Packets out;
    if (changes) out = world_change::end_running_match(*this).packets;
    const auto refusal = apply_machine_commit(
        driver.change_mode(static_cast<vgm::GameMode>(game_mode::number(*mode))),
        &vgm::RefusalResult::refusal, out);
    // Two layers: an empty outer value means the commit produced no result, so the packets
    // gathered so far are returned, while a filled inner value is the machine's refusal.
    if (!refusal) return out;
    if (*refusal) {
        return std::unexpected(ServerError{server_error::GameMachineExecution{**refusal}});
    }
    // Stored only after the machine has accepted the mode, and as its number, whatever spelling
    // was asked for.
    parameters.set_param("g_mode", std::to_string(game_mode::number(*mode)));
    // Choosing the current mode again does not reapply its preset, so rules changed since then are
    // kept.
    if (changes) world_change::append(out, publish_mode_transition(*mode));
    return out;
}

Packets WorldLayer::publish_mode_transition(GameModeKind mode) {
    static const presets::PresetRulesSource preset_source = machine_preset_rules;
    Packets out = broadcast_message("Game mode changed to '" +
                                    std::string(game_mode::display_name(mode)) + "'.");
    // Dmm4 has a preset of its own; every other mode starts from Standard.
    const presets::PresetKind canonical =
        mode == GameModeKind::Dmm4 ? presets::PresetKind::Dmm4 : presets::PresetKind::Standard;
    const auto rules = presets::try_rules_for(mode, canonical, preset_source);
    if (!rules || !*rules) {
        // A machine without a mode's own preset is broken; it does not play on.
        const std::string reason = driver.fail("every mode has a canonical default preset");
        world_change::append(out, game_machine_failed(reason));
        return out;
    }
    world_change::append(out, apply_rules(**rules));
    return out;
}

Packets WorldLayer::apply_rules(const presets::PresetRules& rules) {
    Packets out;
    // The run state is checked before each rule, because applying the previous one may have failed
    // the machine.
    for (const auto& [key, value] : rules.params()) {
        // A failed machine takes no further rule.
        if (run_state == RunState::Failed) break;
        world_change::append(out, apply_game_param(key, value));
    }
    return out;
}

Packets WorldLayer::apply_preset_rules(presets::PresetKind preset,
                                       const presets::PresetRules& rules) {
    Packets out = apply_rules(rules);
    world_change::append(
        out, broadcast_message("Preset changed to '" + std::string(presets::display_name(preset)) +
                               "' (" + rules.describe() + ")."));
    return out;
}

Packets WorldLayer::ready_all() {
    Packets out;
    // Players are told before the machine is changed: the loop skips anyone already ready, so
    // after force_ready_all it would find nobody left to tell. Spectators and slots beyond the
    // player range are skipped too.
    for (const auto& projection : driver.projection()) {
        const std::uint8_t slot = projection.actor.slot;
        if (slot >= qz_server_core::MAX_PLAYERS || projection.ready ||
            std::holds_alternative<qz_game_machine::ProjectionLife::Spectator>(
                projection.life.value)) {
            continue;
        }
        const std::span<const std::uint8_t> info(
            reinterpret_cast<const std::uint8_t*>(readyAllInfo.data()), readyAllInfo.size());
        if (auto told = private_message(slot, readyAllText, info)) out.push_back(std::move(*told));
    }
    apply_committed(driver.force_ready_all(), FillForm::ArenaEntry, out);
    return out;
}

}  // namespace qz_server::server
