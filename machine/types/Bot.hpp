// Managed bots' decision state (seeded so that a bot's behaviour follows from
// the state alone), bot profiles and skills, and NPC weapon loadouts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "machine/types/Body.hpp"
#include "machine/types/GameplayRng.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine {

// Machine order. Command records number the profiles differently; see
// tryBotProfileOfWireCode.
enum class BotProfile : uint8_t {
    legacyV1 = 0,  // "legacy-v1"
    dummyV1 = 1,   // "dummy-v1"
    noviceV1 = 2,  // "novice-v1"
    modernV1 = 3,  // "modern-v1"
    expertV1 = 4,  // "expert-v1"
};

// The command records' numbering: legacy-v1 0, dummy-v1 1, modern-v1 2,
// novice-v1 3, expert-v1 4. Nothing for any other code.
std::optional<BotProfile> tryBotProfileOfWireCode(uint64_t code);
uint8_t wireCode(BotProfile profile);

enum class BotSkill : uint8_t { novice = 0, standard = 1, expert = 2 };

struct LegacyBotStateV1 {
    GameplayRng rng;
    int64_t legacyCounter = 0;
    int64_t movesLeft = 0;

    friend constexpr bool operator==(const LegacyBotStateV1&, const LegacyBotStateV1&) = default;
};

struct ModernBotMotorStateV1 {
    GameplayRng rng;
    int64_t burstTicksLeft = 0;
    int64_t movesLeft = 0;

    friend constexpr bool operator==(const ModernBotMotorStateV1&,
                                     const ModernBotMotorStateV1&) = default;
};

struct ModernBotStateV1 {
    BotSkill skill = BotSkill::standard;
    ModernBotMotorStateV1 motor;
    GameplayRng aimRng;
    GameTime lastDecisionAt;
    GameTime acquireAt;
    std::optional<ActorId> target;
    GameTime nextErrorAt;
    View aimError;
    View aimErrorGoal;

    friend constexpr bool operator==(const ModernBotStateV1&, const ModernBotStateV1&) = default;
};

struct BotBrain {
    struct None {
        friend constexpr bool operator==(const None&, const None&) = default;
    };
    struct Dummy {
        friend constexpr bool operator==(const Dummy&, const Dummy&) = default;
    };

    // Tags 0 none, 1 legacy, 2 dummy, 3 modern.
    std::variant<None, LegacyBotStateV1, Dummy, ModernBotStateV1> value;

    static BotBrain initialize(BotProfile profile, uint64_t seed);
    // The profile that creates a brain of this shape; nothing for none.
    static std::optional<BotProfile> tryProfile(const BotBrain& brain);

    friend constexpr bool operator==(const BotBrain&, const BotBrain&) = default;
};

enum class WeaponSupply : uint8_t { none = 0, decisionOnly = 1, armed = 2 };

bool enabled(WeaponSupply supply);

// The ammunition of an armed NPC weapon.
inline constexpr int64_t midairRocketAmmo = 999;

struct NpcLoadout {
    WeaponSupply rail = WeaponSupply::none;
    WeaponSupply rocket = WeaponSupply::none;
    WeaponSupply shaft = WeaponSupply::none;

    // Six bits: rail in 1..0, rocket in 3..2, shaft in 5..4; the pattern 3
    // and anything above 63 are refused.
    static std::optional<NpcLoadout> tryOfRaw(uint64_t raw);
    // Ammunition of the NPC's body: 999 per armed weapon, else 0.
    static Resources resources(const NpcLoadout& loadout, const Resources& r);
    // Ammunition the NPC reasons with: 1 per enabled weapon, else 0.
    static Resources decisionResources(const NpcLoadout& loadout, const Resources& r);
    // 0xRRGGBB: red from the rocket, green from the rail, blue from the shaft.
    static uint32_t bodyColor(const NpcLoadout& loadout);

    friend constexpr bool operator==(const NpcLoadout&, const NpcLoadout&) = default;
};

// "QzGameMachine.BotSkill.expert", parenthesised at argument precedence.
std::string repr(BotSkill skill, unsigned prec = 0);
// One line; the bot lines of the step response print it verbatim.
std::string repr(const ModernBotStateV1& state, unsigned prec = 0);
void appendRepr(std::string& out, const ModernBotStateV1& state);

}  // namespace QzGameMachine
