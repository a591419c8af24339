// The small enumerations the command and configuration records carry, each
// written as its number. The numbers are the machine's wire codes; the
// enumerations and their names are generated from the machine's schema
// (tools/wire_tables.cpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qz_game_machine::wire_generated {

// RejectReason, DropReason, GameMode, RuleKey, BotProfile, HitscanWeapon,
// TrainingGoalKind and GameFireWeapon, each enumerator its wire name in
// PascalCase: written by the build from the machine's enumerations.
#include "bridge/wire/enum_types.inc"

// The kebab-case wire names, by code ("protocol-error", "midair-rocket", …).
std::string_view wire_name(RejectReason reason);
std::string_view wire_name(DropReason reason);
std::string_view wire_name(GameMode mode);
std::string_view wire_name(RuleKey key);
std::string_view wire_name(BotProfile profile);
std::string_view wire_name(HitscanWeapon weapon);
std::string_view wire_name(TrainingGoalKind kind);
std::string_view wire_name(GameFireWeapon weapon);

// How a mode is shown in debug forms: "Ffa", "MidairRocket", …
std::string_view debug_name(GameMode mode);

// The wire names of an enumeration in code order, by its type name
// ("GameMode"); empty for a name that is none of the eight.
std::span<const std::string_view> enum_wire_names(std::string_view type_name);

}  // namespace qz_game_machine::wire_generated
