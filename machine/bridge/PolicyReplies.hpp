// The three stateless questions the host asks about maps and presets, as
// two-line replies: a header naming the reply's version, then one decision
// line. Arguments outside their accepted values give the line "invalid".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "machine/MapPolicy.hpp"

namespace QzGameMachine::Bridge::Native {

inline constexpr std::string_view mapPolicyPlanVersion = "map-policy-plan v4";
inline constexpr std::string_view mapStartupPlanVersion = "map-startup-plan v1";
inline constexpr std::string_view presetRulesVersion = "preset-rules v3";

// What both map questions say about the map itself.
struct MapPolicyMapArguments {
    uint32_t neutralSpawns = 0;
    uint32_t firstTeamSpawns = 0;
    uint32_t secondTeamSpawns = 0;
    uint8_t ctf = 0;           // 0 false, anything else true
    uint8_t sacrifice = 0;     // likewise
    uint8_t authoredKind = 0;  // 0 none, 1 authored, 2 authored and specialized
    uint8_t authoredMode = 0;
    uint8_t authoredPreset = 0;
};

struct MapPolicyArguments {
    MapPolicyMapArguments map;
    uint8_t mode = 0;             // the mode the change would keep
    uint8_t requestedPreset = 0;  // 255 for none
    uint32_t ctfIncapableClients = 0;
    uint32_t sacrificeIncapableClients = 0;
};

struct MapStartupArguments {
    MapPolicyMapArguments map;
    uint8_t requestedMode = 0;  // 255 for none
};

// The value that asks for no preset or no mode.
inline constexpr uint8_t noPolicyRequest = 255;

// 0 to 2.
std::optional<MapPolicy::Preset> tryPresetOfValue(uint64_t value);

struct InvalidAuthoredPolicy {
    friend constexpr bool operator==(const InvalidAuthoredPolicy&,
                                     const InvalidAuthoredPolicy&) = default;
};
struct NoAuthoredPolicy {
    friend constexpr bool operator==(const NoAuthoredPolicy&, const NoAuthoredPolicy&) = default;
};
using AuthoredPolicyOfValues =
    std::variant<InvalidAuthoredPolicy, NoAuthoredPolicy, MapPolicy::AuthoredPolicy>;

// Kind 0 reads neither mode nor preset; kinds 1 and 2 need a mode, a preset
// and the preset to suit the mode; any other kind is invalid.
AuthoredPolicyOfValues authoredPolicyOfValues(uint8_t kind, uint8_t mode, uint8_t preset);

// Thirteen words: the integers signed, the item mask and the armour
// absorption's pattern unsigned, powerups as 1 or 0.
std::string renderRuleWords(const MapPolicy::RuleWords& rules);

// The decision lines, without their line feed.
std::string renderPolicyDecision(const MapPolicy::PolicyDecision& decision);
std::string renderStartupDecision(const MapPolicy::StartupDecision& decision);

// The whole replies.
std::string mapPolicyReply(const MapPolicyArguments& arguments);
std::string mapStartupReply(const MapStartupArguments& arguments);
std::string presetRulesReply(uint8_t mode, uint8_t preset);

// The managed replies behind the three policy exports, as bytes.
std::vector<uint8_t> machineMapPolicyResolveManaged(const MapPolicyArguments& arguments);
std::vector<uint8_t> machineMapStartupResolveManaged(const MapStartupArguments& arguments);
std::vector<uint8_t> machinePresetRulesManaged(uint8_t mode, uint8_t preset);

}  // namespace QzGameMachine::Bridge::Native
