// The rule values of a game and the keys that change them in a running
// machine. supports(RuleKey, v) is the one place that says which values a key
// accepts; nothing reaches a Rules without passing it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "machine/model/Model.hpp"
#include "machine/model/Respawn.hpp"

namespace QzGameMachine {

// What a spawning player receives; each 0..32767.
struct StartingResources {
    uint64_t health = 0;
    uint64_t armor = 0;
    uint64_t slugs = 0;
    uint64_t rockets = 0;
    uint64_t cells = 0;

    friend constexpr bool operator==(const StartingResources&, const StartingResources&) = default;
};

// The tag is the key's code in command records.
enum class RuleKey : uint8_t {
    startHealth = 0,
    startArmor = 1,
    startSlugs = 2,
    startRockets = 3,
    startCells = 4,
    railDamage = 5,
    railReload = 6,
    fragLimit = 7,
    shaftDamage = 8,
    shaftReload = 9,
    rocketDamage = 10,
    rocketReload = 11,
    timeLimit = 12,
    captureLimit = 13,
    airAccel = 14,
    armorAbsorb = 15,
    armorRegen = 16,
    friction = 17,
    gravity = 18,
    groundAccel = 19,
    healthRegen = 20,
    itemRadius = 21,
    jumpSpeed = 22,
    knockback = 23,
    maxSpeed = 24,
    noItem = 25,
    noWeapon = 26,
    physicsMode = 27,
    playerRadius = 28,
    rocketRadius = 29,
    rocketSpeed = 30,
    selfDamage = 31,
    selfFactor = 32,
    weakFactor = 33,
    powerups = 34,
    arenaRoundLimit = 35,
    arenaRoundTimeLimit = 36,
    botInaccuracy = 37,
    railTrail = 38,
};

inline constexpr unsigned ruleKeyCount = 39;

// RuleKey.supports: whether the key accepts v, the value exactly as the
// command or configuration word carries it (float keys carry their pattern).
bool supports(RuleKey key, uint64_t v);
// The key's name, "railDamage".
std::string_view ruleKeyName(RuleKey key);
// The kebab-case form of the schema tables, "rail-damage".
std::string_view wireName(RuleKey key);
// The key of a command-record tag 0..38.
std::optional<RuleKey> tryRuleKeyOfTag(uint64_t tag);

// "QzGameMachine.RuleKey.railDamage", parenthesised at argument precedence.
std::string repr(RuleKey key, unsigned prec = 0);

// Fields in the order of the configuration record's words; itemRadius, which
// that record does not carry, comes last. Naturals are held in 64 bits, the
// movement integers signed.
struct Rules {
    QzGamelogicModel::RespawnMode mode = QzGamelogicModel::RespawnMode::ffa;
    int16_t playerRadius = 0;
    StartingResources start;
    uint64_t railDamage = 0;
    uint64_t railReload = 0;  // ms
    uint64_t fragLimit = 0;
    uint64_t shaftDamage = 0;
    uint64_t shaftReload = 0;   // ms
    uint64_t rocketReload = 0;  // ms
    uint64_t timeLimit = 0;     // ms
    uint64_t healthRegen = 0;
    uint64_t armorRegen = 0;
    uint64_t captureLimit = 0;
    uint64_t rocketDamage = 0;
    QzGamelogicModel::F32Bits rocketRadius;
    QzGamelogicModel::F32Bits selfFactor;
    QzGamelogicModel::F32Bits weakFactor;
    bool selfDamage = false;
    int64_t gravity = 0;
    int64_t jumpSpeed = 0;
    int64_t maxSpeed = 0;
    int64_t groundAccel = 0;
    int64_t airAccel = 0;
    int64_t friction = 0;
    int64_t physicsMode = 0;
    uint64_t knockback = 0;
    bool powerups = false;
    uint32_t noItem = 0;  // 16 bits used
    QzGamelogicModel::F32Bits armorAbsorb;
    uint32_t noWeapon = 0;  // 16 bits used: 1 rail, 2 rocket, 4 shaft
    QzGamelogicModel::F32Bits rocketSpeed;
    QzGamelogicModel::F32Bits shaftRange;
    uint64_t arenaRoundLimit = 0;
    uint64_t arenaRoundTimeLimit = 0;  // ms
    uint64_t botInaccuracy = 0;        // binary64 pattern
    uint64_t railTrail = 0;            // ms
    // 32768..65535 are held as their 16-bit two's complement; readers use the
    // magnitude.
    int16_t itemRadius = 512;

    // The armor factor as combat and the state invariant accept it: a stable
    // pattern from -0.0 or +0.0 up to 1.0.
    static bool armorAbsorbSupported(const Rules& rules);

    // The rules with the key's field set from v in the field's storage form;
    // none when the key does not accept v.
    static std::optional<Rules> trySet(const Rules& rules, RuleKey key, uint64_t v);

    // Field by field, float fields by bit pattern.
    friend bool operator==(const Rules& a, const Rules& b);
};

}  // namespace QzGameMachine
