// The enumerations of the boundary's tables: wire names with their codes,
// each code its position. Where the machine already spells a set of names
// (rule keys, sound kinds, weapons, bot profiles) the list is built from that
// spelling or checked against it.
#pragma once

#include <array>

#include "machine/bridge/schema/Kinds.hpp"
#include "machine/types/Rules.hpp"

namespace QzGameMachine::Bridge::Schema {

// RespawnMode's numbering.
inline constexpr std::array<EnumVariant, 8> gameModeVariants = {{
    {"ffa", 0},
    {"duel", 1},
    {"tdm", 2},
    {"ctf", 3},
    {"midair-rocket", 4},
    {"clan-arena", 5},
    {"dmm4", 6},
    {"sacrifice", 7},
}};

#define QZ_SCHEMA_RULE_KEY_VARIANT(name, wire, accepts, field) \
    EnumVariant{wire, static_cast<uint64_t>(RuleKey::name)},
inline constexpr std::array<EnumVariant, ruleKeyCount> ruleKeyVariants = {
    {QZ_RULE_KEYS(QZ_SCHEMA_RULE_KEY_VARIANT)}};
#undef QZ_SCHEMA_RULE_KEY_VARIANT

inline constexpr std::array<EnumVariant, 5> rejectReasonVariants = {{
    {"protocol-error", 0},
    {"password", 1},
    {"version", 2},
    {"game-error", 3},
    {"timeout", 4},
}};

inline constexpr std::array<EnumVariant, 4> dropReasonVariants = {{
    {"error", 0},
    {"quit", 1},
    {"timeout", 2},
    {"kick", 3},
}};

// The command records' numbering (tryBotProfileOfWireCode), not the machine's.
inline constexpr std::array<EnumVariant, 5> botProfileVariants = {{
    {"legacy-v1", 0},
    {"dummy-v1", 1},
    {"modern-v1", 2},
    {"novice-v1", 3},
    {"expert-v1", 4},
}};

// HitscanWeapon's numbering.
inline constexpr std::array<EnumVariant, 2> hitscanWeaponVariants = {{
    {"rail", 0},
    {"shaft", 1},
}};

// fire-weapon's weapon byte (Command::fireWeapon::rail, rocket, shaft).
inline constexpr std::array<EnumVariant, 3> gameFireWeaponVariants = {{
    {"rail", 0},
    {"rocket", 1},
    {"shaft", 2},
}};

inline constexpr std::array<EnumVariant, 3> trainingGoalKindVariants = {{
    {"eliminate-npcs", 0},
    {"survive-duration", 1},
    {"ordered-zones", 2},
}};

// soundKindName's names in SoundKind's numbering.
inline constexpr std::array<EnumVariant, 21> soundKindVariants = {{
    {"boom", 0},           {"death1", 1},      {"death2", 2},        {"death3", 3},
    {"fire-rail", 4},      {"fire-rocket", 5}, {"fire-shaft", 6},    {"hit", 7},
    {"jump", 8},           {"tele-in", 9},     {"pain25", 10},       {"pain50", 11},
    {"pain75", 12},        {"pain100", 13},    {"item-ammo", 14},    {"item-armor", 15},
    {"item-health", 16},   {"flag-taken", 17}, {"flag-dropped", 18}, {"flag-returned", 19},
    {"flag-captured", 20},
}};

inline constexpr std::array<EnumVariant, 2> messageAudienceVariants = {{
    {"all", 0},
    {"actor", 1},
}};

inline constexpr Enumeration gameModeEnum{"GameMode", gameModeVariants};
inline constexpr Enumeration ruleKeyEnum{"RuleKey", ruleKeyVariants};
inline constexpr Enumeration rejectReasonEnum{"RejectReason", rejectReasonVariants};
inline constexpr Enumeration dropReasonEnum{"DropReason", dropReasonVariants};
inline constexpr Enumeration botProfileEnum{"BotProfile", botProfileVariants};
inline constexpr Enumeration hitscanWeaponEnum{"HitscanWeapon", hitscanWeaponVariants};
inline constexpr Enumeration gameFireWeaponEnum{"GameFireWeapon", gameFireWeaponVariants};
inline constexpr Enumeration trainingGoalKindEnum{"TrainingGoalKind", trainingGoalKindVariants};
inline constexpr Enumeration soundKindEnum{"SoundKind", soundKindVariants};
inline constexpr Enumeration messageAudienceEnum{"MessageAudience", messageAudienceVariants};

// The ten enumerations in the order the tables name them.
inline constexpr std::array<const Enumeration*, 10> schemaEnumerations = {
    &gameModeEnum,   &ruleKeyEnum,         &rejectReasonEnum,   &dropReasonEnum,
    &botProfileEnum, &hitscanWeaponEnum,   &gameFireWeaponEnum, &trainingGoalKindEnum,
    &soundKindEnum,  &messageAudienceEnum,
};

}  // namespace QzGameMachine::Bridge::Schema
