// Stateless decisions the host asks before it builds a machine: each mode's
// baseline rules, each preset's adjustment of them, and whether a map can be
// played at start-up and at a map change. Nothing here reads or changes a
// machine; the same request always gives the same answer.
#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "machine/model/Model.hpp"
#include "machine/model/Respawn.hpp"

namespace QzGameMachine::MapPolicy {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;

// ---- Presets and baseline rules ----

enum class Preset : uint8_t {
    standard = 0,
    heavyweight = 1,
    dmm4 = 2,
};

inline constexpr int64_t loadedSlugs = 255;
inline constexpr int64_t loadedRockets = 255;
inline constexpr int64_t loadedCells = 255;

// The two armour shares: 0.6666667f and 0.8f.
inline constexpr F32Bits standardArmorAbsorb{0x3F2AAAABu};
inline constexpr F32Bits heavyArmorAbsorb{0x3F4CCCCDu};

// The pickups a preset can leave out (the bit layout of the noItem rule).
inline constexpr uint32_t noItemRocketAmmo = 2;
inline constexpr uint32_t noItemAllButArmor = 23;
inline constexpr uint32_t noItemAll = 31;

// The rule values of a mode under a preset.
struct RuleWords {
    int64_t startHealth = 0;
    int64_t startArmor = 0;
    int64_t startSlugs = 0;
    int64_t startRockets = 0;
    int64_t startCells = 0;
    int64_t timeLimit = 0;  // minutes, 0 for none
    int64_t fragLimit = 0;  // 0 for none
    uint32_t noItem = 0;
    F32Bits armorAbsorb;
    bool powerups = false;
    int64_t captureLimit = 0;
    int64_t arenaRoundLimit = 0;
    int64_t arenaRoundTimeLimit = 0;  // minutes, 0 for none

    friend constexpr bool operator==(const RuleWords&, const RuleWords&) = default;
};

struct MatchLimits {
    struct Keep {
        friend constexpr bool operator==(const Keep&, const Keep&) = default;
    };
    struct Fixed {
        int64_t timeLimit = 0;
        int64_t fragLimit = 0;
        friend constexpr bool operator==(const Fixed&, const Fixed&) = default;
    };

    std::variant<Keep, Fixed> value;

    friend constexpr bool operator==(const MatchLimits&, const MatchLimits&) = default;
};

// What a preset changes of a mode's baseline.
struct Profile {
    MatchLimits limits;
    uint8_t vitality = 0;       // 0 keep, 1 health and armour 200, 2 health 250 and armour 200
    bool loadedAmmo = false;    // every weapon starts with 255
    uint8_t pickupRemoval = 0;  // 0 none left out, 1 all but armour, 2 all
    bool heavyArmor = false;    // armour absorbs 0.8

    friend constexpr bool operator==(const Profile&, const Profile&) = default;
};

Profile profile(Preset preset);
bool compatibleWith(Preset preset, RespawnMode mode);

// A mode value outside the eight reads the sacrifice row.
RuleWords baseline(RespawnMode mode);

// Defined for every pair, also those compatibleWith rejects.
RuleWords presetRules(RespawnMode mode, Preset preset);

// ---- Map policy decisions ----

// Spawn sites of a map by team tag.
struct SpawnTagCounts {
    uint64_t neutral = 0;
    uint64_t cyan = 0;
    uint64_t gold = 0;

    // Some site serves a cyan and some site a gold capture-the-flag player.
    static bool coverTeams(const SpawnTagCounts& counts);

    friend constexpr bool operator==(const SpawnTagCounts&, const SpawnTagCounts&) = default;
};

struct Capabilities {
    SpawnTagCounts spawnTags;
    bool ctf = false;        // exactly one base of each team and none without a team
    bool sacrifice = false;  // a valid sacrifice layout

    static bool permits(const Capabilities& caps, RespawnMode mode);

    friend constexpr bool operator==(const Capabilities&, const Capabilities&) = default;
};

// What the map's own policy file says. Its preset always suits its mode.
struct AuthoredPolicy {
    RespawnMode mode = RespawnMode::ffa;
    Preset preset = Preset::standard;
    bool specialized = false;  // the map is made for that mode only

    friend constexpr bool operator==(const AuthoredPolicy&, const AuthoredPolicy&) = default;
};

struct PolicyRequest {
    Capabilities capabilities;
    std::optional<AuthoredPolicy> authored;
    std::optional<Preset> preset;  // none: keep the current rules
    uint64_t ctfIncapableClients = 0;
    uint64_t sacrificeIncapableClients = 0;
    RespawnMode mode = RespawnMode::ffa;

    friend constexpr bool operator==(const PolicyRequest&, const PolicyRequest&) = default;
};

struct StartupRequest {
    Capabilities capabilities;
    std::optional<AuthoredPolicy> authored;
    std::optional<RespawnMode> configuredMode;

    friend constexpr bool operator==(const StartupRequest&, const StartupRequest&) = default;
};

struct RulesPlan {
    struct Preserve {
        friend constexpr bool operator==(const Preserve&, const Preserve&) = default;
    };
    struct Apply {
        RuleWords rules;
        Preset preset = Preset::standard;
        friend constexpr bool operator==(const Apply&, const Apply&) = default;
    };

    std::variant<Preserve, Apply> value;

    static RulesPlan preserve() { return {Preserve{}}; }
    static RulesPlan apply(RespawnMode mode, Preset preset) {
        return {Apply{presetRules(mode, preset), preset}};
    }

    friend constexpr bool operator==(const RulesPlan&, const RulesPlan&) = default;
};

enum class PolicyAdjustment : uint8_t {
    asRequested = 0,
    specialized = 1,  // the map's specialized mode replaced the requested one
    fallback = 2,     // the requested mode was not playable
};

struct PolicyDecision {
    struct Commit {
        RulesPlan plan;
        RespawnMode mode = RespawnMode::ffa;
        PolicyAdjustment adjustment = PolicyAdjustment::asRequested;
        friend constexpr bool operator==(const Commit&, const Commit&) = default;
    };
    struct RefuseUnplayable {
        RespawnMode mode = RespawnMode::ffa;
        friend constexpr bool operator==(const RefuseUnplayable&,
                                         const RefuseUnplayable&) = default;
    };
    struct RefuseIncompatiblePreset {
        Preset preset = Preset::standard;
        RespawnMode mode = RespawnMode::ffa;
        friend constexpr bool operator==(const RefuseIncompatiblePreset&,
                                         const RefuseIncompatiblePreset&) = default;
    };
    struct RefuseIncapableClients {
        uint64_t clients = 0;
        RespawnMode mode = RespawnMode::ffa;
        friend constexpr bool operator==(const RefuseIncapableClients&,
                                         const RefuseIncapableClients&) = default;
    };

    // In constructor order.
    std::variant<Commit, RefuseUnplayable, RefuseIncompatiblePreset, RefuseIncapableClients> value;

    friend constexpr bool operator==(const PolicyDecision&, const PolicyDecision&) = default;
};

struct StartupDecision {
    struct Preserve {
        friend constexpr bool operator==(const Preserve&, const Preserve&) = default;
    };
    struct Seed {
        RespawnMode mode = RespawnMode::ffa;
        Preset preset = Preset::standard;
        friend constexpr bool operator==(const Seed&, const Seed&) = default;
    };
    struct RefuseUnplayable {
        RespawnMode mode = RespawnMode::ffa;
        friend constexpr bool operator==(const RefuseUnplayable&,
                                         const RefuseUnplayable&) = default;
    };
    struct RefuseSpecializedConflict {
        RespawnMode configured = RespawnMode::ffa;
        RespawnMode authored = RespawnMode::ffa;
        friend constexpr bool operator==(const RefuseSpecializedConflict&,
                                         const RefuseSpecializedConflict&) = default;
    };

    // In constructor order.
    std::variant<Preserve, Seed, RefuseUnplayable, RefuseSpecializedConflict> value;

    friend constexpr bool operator==(const StartupDecision&, const StartupDecision&) = default;
};

// The mode, rules plan and adjustment a map change chooses.
struct PolicyChoice {
    RespawnMode mode = RespawnMode::ffa;
    RulesPlan plan;
    PolicyAdjustment adjustment = PolicyAdjustment::asRequested;

    friend constexpr bool operator==(const PolicyChoice&, const PolicyChoice&) = default;
};

// The decision for a map change.
PolicyDecision resolve(const PolicyRequest& request);
// Its two stages, exposed for tests.
PolicyChoice preserveOrFallback(const PolicyRequest& request);
PolicyDecision commitOrRefuseIncapableClients(const PolicyRequest& request, RespawnMode mode,
                                              const RulesPlan& plan, PolicyAdjustment adjustment);

// The decision for the map the server starts with.
StartupDecision resolveStartup(const StartupRequest& request);

}  // namespace QzGameMachine::MapPolicy
