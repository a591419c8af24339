// The machine's three stateless decisions: whether and how a map can be
// played after a map change, what a freshly loaded map starts with, and the
// rule values of a preset in a mode. The inputs go to the exports as plain
// integers; the one-line replies are read back strictly.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "bridge/decoder.hpp"
#include "bridge/error.hpp"
#include "bridge/policy_mode.hpp"
#include "bridge/wire/enums.hpp"

namespace qz_game_machine::policy {

using wire_generated::GameMode;

struct Preset {
    enum Kind : uint8_t { Standard = 0, Heavyweight = 1, Dmm4 = 2 };
    Kind kind = Standard;

    // 0 standard, 1 heavyweight, 2 dmm4; any other number is refused.
    static std::expected<Preset, Error> from_raw(uint64_t raw);
    uint8_t raw() const { return kind; }
    bool operator==(const Preset&) const = default;
};

// The thirteen values of a preset's rules, in reply order.
struct PresetRuleValues {
    int32_t start_health = 0;
    int32_t start_armor = 0;
    int32_t start_slugs = 0;
    int32_t start_rockets = 0;
    int32_t start_cells = 0;
    int32_t time_limit = 0;
    int32_t frag_limit = 0;
    uint32_t noitem_mask = 0;
    uint32_t armor_absorb = 0;
    bool powerups = false;
    int32_t capture_limit = 0;
    int32_t round_limit = 0;
    int32_t round_time_limit = 0;
    bool operator==(const PresetRuleValues&) const = default;
};

struct MapCapabilities {
    uint32_t neutral_spawns = 0;
    uint32_t cyan_spawns = 0;
    uint32_t gold_spawns = 0;
    bool ctf_ready = false;
    bool sacrifice_ready = false;
    bool operator==(const MapCapabilities&) const = default;
};

// A map's policy file.
struct AuthoredPolicy {
    bool specialized = false;
    Preset preferred_preset{};
    GameMode preferred_mode = GameMode::Ffa;
    bool operator==(const AuthoredPolicy&) const = default;
};

struct MapPolicyRequest {
    MapCapabilities capabilities;
    std::optional<AuthoredPolicy> authored;
    GameMode current_mode = GameMode::Ffa;
    std::optional<Preset> requested_preset;
    uint32_t ctf_incapable_clients = 0;
    uint32_t sacrifice_incapable_clients = 0;
    bool operator==(const MapPolicyRequest&) const = default;
};

struct MapStartupRequest {
    MapCapabilities capabilities;
    std::optional<AuthoredPolicy> authored;
    std::optional<GameMode> configured_mode;
    bool operator==(const MapStartupRequest&) const = default;
};

struct MapPolicyPlan {
    struct Preserve {
        bool operator==(const Preserve&) const = default;
    };
    struct Apply {
        Preset preset{};
        PresetRuleValues rules;
        bool operator==(const Apply&) const = default;
    };
    struct Commit {
        GameMode mode = GameMode::Ffa;
        uint8_t adjustment = 0;  // 0 as requested, 1 specialised, 2 fallback
        std::variant<Preserve, Apply> rules;
        bool operator==(const Commit&) const = default;
    };
    struct Unplayable {
        GameMode mode = GameMode::Ffa;
        bool operator==(const Unplayable&) const = default;
    };
    struct IncompatiblePreset {
        Preset preset{};
        GameMode mode = GameMode::Ffa;
        bool operator==(const IncompatiblePreset&) const = default;
    };
    struct IncapableClients {
        GameMode mode = GameMode::Ffa;
        uint32_t count = 0;
        bool operator==(const IncapableClients&) const = default;
    };
    struct Refuse {
        std::variant<Unplayable, IncompatiblePreset, IncapableClients> reason;
        bool operator==(const Refuse&) const = default;
    };

    std::variant<Commit, Refuse> value;
    bool operator==(const MapPolicyPlan&) const = default;
};

struct MapStartupPlan {
    struct Preserve {
        bool operator==(const Preserve&) const = default;
    };
    struct Seed {
        GameMode mode = GameMode::Ffa;
        Preset preset{};
        bool operator==(const Seed&) const = default;
    };
    struct Unplayable {
        GameMode mode = GameMode::Ffa;
        bool operator==(const Unplayable&) const = default;
    };
    struct SpecializedConflict {
        GameMode configured = GameMode::Ffa;
        GameMode required = GameMode::Ffa;
        bool operator==(const SpecializedConflict&) const = default;
    };
    struct Refuse {
        std::variant<Unplayable, SpecializedConflict> reason;
        bool operator==(const Refuse&) const = default;
    };

    std::variant<Preserve, Seed, Refuse> value;
    bool operator==(const MapStartupPlan&) const = default;
};

inline constexpr std::string_view preset_rules_version = "preset-rules v3";
inline constexpr std::string_view map_policy_version = "map-policy-plan v4";
inline constexpr std::string_view map_startup_version = "map-startup-plan v1";

// None when the preset does not suit the mode.
std::expected<std::optional<PresetRuleValues>, Error> preset_rules(Preset preset, GameMode mode);
std::expected<MapPolicyPlan, Error> resolve_map_policy(const MapPolicyRequest& request);
std::expected<MapStartupPlan, Error> resolve_map_startup(const MapStartupRequest& request);

// The one line after `header`, its line ending removed.
std::expected<std::string_view, Error> machine_free_body(std::string_view text,
                                                         std::string_view header);
// The thirteen rule words, each checked.
std::expected<PresetRuleValues, Error> parse_rule_words(decoder::Words& words);

// The readers of the three replies, whole texts.
std::expected<std::optional<PresetRuleValues>, Error> parse_preset_rules_reply(
    std::string_view text);
std::expected<MapPolicyPlan, Error> parse_map_policy_reply(std::string_view text);
std::expected<MapStartupPlan, Error> parse_map_startup_reply(std::string_view text);

}  // namespace qz_game_machine::policy
