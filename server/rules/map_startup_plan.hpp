// The game machine's start-up decision for a map as the host acts on it, and
// the request it is made from. The machine's call fills the plan; until the
// bridge reads it from the machine's reply, callers pass the call in.
#pragma once

#include "server/game/game_mode.hpp"
#include "server/game/presets.hpp"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <variant>

namespace qz_server::map_policy {

using game_mode::GameModeKind;
using presets::PresetKind;

struct AuthoredPolicy {
    bool specialized = false;
    PresetKind preferred_preset = PresetKind::Standard;
    GameModeKind preferred_mode = GameModeKind::Ffa;
    bool operator==(const AuthoredPolicy&) const = default;
};

struct MapCapabilities {
    std::uint32_t neutral_spawns = 0;
    std::uint32_t cyan_spawns = 0;
    std::uint32_t gold_spawns = 0;
    bool ctf_ready = false;
    bool sacrifice_ready = false;
    bool operator==(const MapCapabilities&) const = default;
};

struct MapStartupRequest {
    MapCapabilities capabilities;
    std::optional<AuthoredPolicy> authored;
    std::optional<GameModeKind> configured_mode;
    bool operator==(const MapStartupRequest&) const = default;
};

namespace startup_plan {
struct Preserve {
    bool operator==(const Preserve&) const = default;
};
struct Seed {
    GameModeKind mode;
    PresetKind preset;
    bool operator==(const Seed&) const = default;
};
struct RefuseUnplayable {
    GameModeKind mode;
    bool operator==(const RefuseUnplayable&) const = default;
};
struct RefuseSpecializedConflict {
    GameModeKind configured;
    GameModeKind required;
    bool operator==(const RefuseSpecializedConflict&) const = default;
};
}  // namespace startup_plan

using MapStartupPlan =
    std::variant<startup_plan::Preserve, startup_plan::Seed, startup_plan::RefuseUnplayable,
                 startup_plan::RefuseSpecializedConflict>;

// The machine's start-up call: its plan, or the call's failure with its
// display text.
using MapStartupAnswer = std::expected<MapStartupPlan, presets::PolicyCallError>;
using MapStartupSource = std::function<MapStartupAnswer(const MapStartupRequest&)>;

}  // namespace qz_server::map_policy
