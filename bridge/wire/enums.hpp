// The small enumerations the command and configuration records carry, each
// written as its number. The numbers are the machine's wire codes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qz_game_machine::wire_generated {

enum class RejectReason : uint8_t {
    ProtocolError = 0,
    Password = 1,
    Version = 2,
    GameError = 3,
    Timeout = 4
};

enum class DropReason : uint8_t { Error = 0, Quit = 1, Timeout = 2, Kick = 3 };

enum class GameMode : uint8_t {
    Ffa = 0,
    Duel = 1,
    Tdm = 2,
    Ctf = 3,
    MidairRocket = 4,
    ClanArena = 5,
    Dmm4 = 6,
    Sacrifice = 7,
};

enum class RuleKey : uint8_t {
    StartHealth = 0,
    StartArmor = 1,
    StartSlugs = 2,
    StartRockets = 3,
    StartCells = 4,
    RailDamage = 5,
    RailReload = 6,
    FragLimit = 7,
    ShaftDamage = 8,
    ShaftReload = 9,
    RocketDamage = 10,
    RocketReload = 11,
    TimeLimit = 12,
    CaptureLimit = 13,
    AirAccel = 14,
    ArmorAbsorb = 15,
    ArmorRegen = 16,
    Friction = 17,
    Gravity = 18,
    GroundAccel = 19,
    HealthRegen = 20,
    ItemRadius = 21,
    JumpSpeed = 22,
    Knockback = 23,
    MaxSpeed = 24,
    NoItem = 25,
    NoWeapon = 26,
    PhysicsMode = 27,
    PlayerRadius = 28,
    RocketRadius = 29,
    RocketSpeed = 30,
    SelfDamage = 31,
    SelfFactor = 32,
    WeakFactor = 33,
    Powerups = 34,
    ArenaRoundLimit = 35,
    ArenaRoundTimeLimit = 36,
    BotInaccuracy = 37,
    RailTrail = 38,
};

enum class BotProfile : uint8_t {
    LegacyV1 = 0,
    DummyV1 = 1,
    ModernV1 = 2,
    NoviceV1 = 3,
    ExpertV1 = 4
};

enum class HitscanWeapon : uint8_t { Rail = 0, Shaft = 1 };

enum class TrainingGoalKind : uint8_t { EliminateNpcs = 0, SurviveDuration = 1, OrderedZones = 2 };

enum class GameFireWeapon : uint8_t { Rail = 0, Rocket = 1, Shaft = 2 };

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
