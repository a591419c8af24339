/*
 * Maps enumeration values to their names, and an enumeration's type name to its whole list of
 * names. The generated arrays are indexed by numeric code, so the order of each must follow its
 * enumerators' numbers. Lookups by value share one bounds-checked helper, and the lookup by type
 * name compares strings one after another.
 */
#include "bridge/wire/enums.hpp"

#include <array>

namespace qz_game_machine::wire_generated {

namespace {

// The wire names by code, and the modes' debug names.
#include "bridge/wire/enum_names.inc"

// Every enumerator is declared with its code, so the code indexes its name;
// a value cast from an unknown code has none.
template <size_t N, typename Enum>
std::string_view nameOf(const std::array<std::string_view, N>& names, Enum value) {
    const auto code = static_cast<size_t>(value);
    // With eight names, code 7 gives the last one and code 8 an empty view, where plain indexing
    // would read past the array.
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
    // The span points into an array at namespace scope, so it stays valid for as long as the
    // program runs.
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
