// The game machine's own start-up decision and preset rules, called directly
// (tests may cross the boundary), as the host's policy calls answer them.
#pragma once

#include "machine/MapPolicy.hpp"
#include "server/game/presets.hpp"
#include "server/rules/map_startup_plan.hpp"

#include <type_traits>
#include <variant>

namespace machine_policy_stand_in {

namespace mp = QzGameMachine::MapPolicy;
using qz_server::game_mode::GameModeKind;
using qz_server::presets::PresetKind;

// Goes through the enum's number, so the two enums must give each mode the same value. Nothing
// checks this: renumbering one of them would turn a mode into another without an error.
inline mp::RespawnMode machine_mode(GameModeKind mode) {
    return static_cast<mp::RespawnMode>(static_cast<std::uint8_t>(mode));
}
inline GameModeKind host_mode(mp::RespawnMode mode) {
    return static_cast<GameModeKind>(static_cast<std::uint8_t>(mode));
}
// Same conversion by number as for the modes, on the same condition for the preset enums.
inline PresetKind host_preset(mp::Preset preset) {
    return static_cast<PresetKind>(static_cast<std::uint8_t>(preset));
}

// Copies the request into the machine's own type, lets `resolveStartup` decide, and translates the
// alternative it returns into the matching host plan.
inline qz_server::map_policy::MapStartupAnswer machine_startup(
    const qz_server::map_policy::MapStartupRequest& request) {
    namespace plan = qz_server::map_policy::startup_plan;
    mp::StartupRequest asked;
    // Filled by position: neutral, cyan, gold. Swapping two of them would still compile.
    asked.capabilities.spawnTags = {request.capabilities.neutral_spawns,
                                    request.capabilities.cyan_spawns,
                                    request.capabilities.gold_spawns};
    asked.capabilities.ctf = request.capabilities.ctf_ready;
    asked.capabilities.sacrifice = request.capabilities.sacrifice_ready;
    // Without an authored policy the field keeps its default, so the decision can tell "none" from
    // a chosen mode. The configured mode below works alike.
    if (request.authored) {
        asked.authored = mp::AuthoredPolicy{
            machine_mode(request.authored->preferred_mode),
            static_cast<mp::Preset>(static_cast<std::uint8_t>(request.authored->preferred_preset)),
            request.authored->specialized};
    }
    if (request.configured_mode) asked.configuredMode = machine_mode(*request.configured_mode);
    const mp::StartupDecision decision = mp::resolveStartup(asked);
    // The return type is spelled out because the branches return different plan types, which a
    // deduced type would reject.
    return std::visit(
        [](const auto& d) -> qz_server::map_policy::MapStartupPlan {
            using D = std::decay_t<decltype(d)>;
            if constexpr (std::is_same_v<D, mp::StartupDecision::Preserve>) {
                return plan::Preserve{};
            } else if constexpr (std::is_same_v<D, mp::StartupDecision::Seed>) {
                return plan::Seed{host_mode(d.mode), host_preset(d.preset)};
            } else if constexpr (std::is_same_v<D, mp::StartupDecision::RefuseUnplayable>) {
                return plan::RefuseUnplayable{host_mode(d.mode)};
            } else {
                // Takes whatever alternative is left, so a new one would land here and compile
                // only if it had both `configured` and `authored`.
                return plan::RefuseSpecializedConflict{host_mode(d.configured),
                                                       host_mode(d.authored)};
            }
        },
        decision.value);
}

// Answers with an empty optional when the preset does not fit the mode, otherwise with the
// machine's values copied field by field.
inline qz_server::presets::PresetRulesAnswer machine_preset_rules(GameModeKind mode,
                                                                  PresetKind preset) {
    const auto machinePreset = static_cast<mp::Preset>(static_cast<std::uint8_t>(preset));
    if (!mp::compatibleWith(machinePreset, machine_mode(mode))) {
        return std::optional<qz_server::presets::PresetRules>{};
    }
    const mp::RuleWords words = mp::presetRules(machine_mode(mode), machinePreset);
    // Narrows without a range check, so values must fit 32 bits: 2147483648 would come out as
    // -2147483648.
    const auto i32 = [](std::int64_t value) { return static_cast<std::int32_t>(value); };
    qz_server::presets::PresetRules rules;
    rules.start_health = i32(words.startHealth);
    rules.start_armor = i32(words.startArmor);
    rules.start_slugs = i32(words.startSlugs);
    rules.start_rockets = i32(words.startRockets);
    rules.start_cells = i32(words.startCells);
    rules.timelimit = i32(words.timeLimit);
    rules.fraglimit = i32(words.fragLimit);
    rules.item_mask = static_cast<std::int32_t>(words.noItem);
    // Copied as a bit pattern, so no rounding can creep in between the two sides.
    rules.armor_absorb_bits = words.armorAbsorb.bits;
    rules.powerups = words.powerups;
    rules.capturelimit = i32(words.captureLimit);
    rules.roundlimit = i32(words.arenaRoundLimit);
    rules.roundtimelimit = i32(words.arenaRoundTimeLimit);
    return std::optional<qz_server::presets::PresetRules>{rules};
}

}  // namespace machine_policy_stand_in
