#include "bridge/wire/enums.hpp"

#include <array>

namespace qz_game_machine::wire_generated {

namespace {

constexpr std::array<std::string_view, 5> rejectReasonNames{"protocol-error", "password", "version",
                                                            "game-error", "timeout"};
constexpr std::array<std::string_view, 4> dropReasonNames{"error", "quit", "timeout", "kick"};
constexpr std::array<std::string_view, 8> gameModeNames{
    "ffa", "duel", "tdm", "ctf", "midair-rocket", "clan-arena", "dmm4", "sacrifice"};
constexpr std::array<std::string_view, 8> gameModeDebugNames{
    "Ffa", "Duel", "Tdm", "Ctf", "MidairRocket", "ClanArena", "Dmm4", "Sacrifice"};
constexpr std::array<std::string_view, 39> ruleKeyNames{"start-health",
                                                        "start-armor",
                                                        "start-slugs",
                                                        "start-rockets",
                                                        "start-cells",
                                                        "rail-damage",
                                                        "rail-reload",
                                                        "frag-limit",
                                                        "shaft-damage",
                                                        "shaft-reload",
                                                        "rocket-damage",
                                                        "rocket-reload",
                                                        "time-limit",
                                                        "capture-limit",
                                                        "air-accel",
                                                        "armor-absorb",
                                                        "armor-regen",
                                                        "friction",
                                                        "gravity",
                                                        "ground-accel",
                                                        "health-regen",
                                                        "item-radius",
                                                        "jump-speed",
                                                        "knockback",
                                                        "max-speed",
                                                        "no-item",
                                                        "no-weapon",
                                                        "physics-mode",
                                                        "player-radius",
                                                        "rocket-radius",
                                                        "rocket-speed",
                                                        "self-damage",
                                                        "self-factor",
                                                        "weak-factor",
                                                        "powerups",
                                                        "arena-round-limit",
                                                        "arena-round-time-limit",
                                                        "bot-inaccuracy",
                                                        "rail-trail"};
constexpr std::array<std::string_view, 5> botProfileNames{"legacy-v1", "dummy-v1", "modern-v1",
                                                          "novice-v1", "expert-v1"};
constexpr std::array<std::string_view, 2> hitscanWeaponNames{"rail", "shaft"};
constexpr std::array<std::string_view, 3> trainingGoalKindNames{
    "eliminate-npcs", "survive-duration", "ordered-zones"};
constexpr std::array<std::string_view, 3> gameFireWeaponNames{"rail", "rocket", "shaft"};

// Every enumerator is declared with its code, so the code indexes its name;
// a value cast from an unknown code has none.
template <size_t N, typename Enum>
std::string_view nameOf(const std::array<std::string_view, N>& names, Enum value) {
    const auto code = static_cast<size_t>(value);
    return code < N ? names[code] : std::string_view{};
}

}  // namespace

std::string_view wire_name(RejectReason reason) {
    return nameOf(rejectReasonNames, reason);
}
std::string_view wire_name(DropReason reason) {
    return nameOf(dropReasonNames, reason);
}
std::string_view wire_name(GameMode mode) {
    return nameOf(gameModeNames, mode);
}
std::string_view wire_name(RuleKey key) {
    return nameOf(ruleKeyNames, key);
}
std::string_view wire_name(BotProfile profile) {
    return nameOf(botProfileNames, profile);
}
std::string_view wire_name(HitscanWeapon weapon) {
    return nameOf(hitscanWeaponNames, weapon);
}
std::string_view wire_name(TrainingGoalKind kind) {
    return nameOf(trainingGoalKindNames, kind);
}
std::string_view wire_name(GameFireWeapon weapon) {
    return nameOf(gameFireWeaponNames, weapon);
}

std::string_view debug_name(GameMode mode) {
    return nameOf(gameModeDebugNames, mode);
}

std::span<const std::string_view> enum_wire_names(std::string_view type_name) {
    if (type_name == "RejectReason") return rejectReasonNames;
    if (type_name == "DropReason") return dropReasonNames;
    if (type_name == "GameMode") return gameModeNames;
    if (type_name == "RuleKey") return ruleKeyNames;
    if (type_name == "BotProfile") return botProfileNames;
    if (type_name == "HitscanWeapon") return hitscanWeaponNames;
    if (type_name == "TrainingGoalKind") return trainingGoalKindNames;
    if (type_name == "GameFireWeapon") return gameFireWeaponNames;
    return {};
}

}  // namespace qz_game_machine::wire_generated
