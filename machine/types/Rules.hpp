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

// Every rule key, one row each, in tag order (the tag is the key's code in
// command records): the name, the kebab-case wire name, the values the key
// accepts, and the field of Rules it sets. The enumeration, the key table
// and the store are all expanded from it.
#define QZ_RULE_KEYS(ROW)                                                                       \
    ROW(startHealth, "start-health", range(0, int16Max), start.health)                          \
    ROW(startArmor, "start-armor", range(0, int16Max), start.armor)                             \
    ROW(startSlugs, "start-slugs", range(0, int16Max), start.slugs)                             \
    ROW(startRockets, "start-rockets", range(0, int16Max), start.rockets)                       \
    ROW(startCells, "start-cells", range(0, int16Max), start.cells)                             \
    ROW(railDamage, "rail-damage", range(0, 30000), railDamage)                                 \
    ROW(railReload, "rail-reload", range(0, int31Max), railReload)                              \
    ROW(fragLimit, "frag-limit", range(0, int16Max), fragLimit)                                 \
    ROW(shaftDamage, "shaft-damage", range(0, 30000), shaftDamage)                              \
    ROW(shaftReload, "shaft-reload", range(0, int31Max), shaftReload)                           \
    ROW(rocketDamage, "rocket-damage", range(0, 30000), rocketDamage)                           \
    ROW(rocketReload, "rocket-reload", range(0, int31Max), rocketReload)                        \
    ROW(timeLimit, "time-limit", range(0, int31Max), timeLimit)                                 \
    ROW(captureLimit, "capture-limit", range(0, int16Max), captureLimit)                        \
    ROW(airAccel, "air-accel", range(0, int31Max), airAccel)                                    \
    ROW(armorAbsorb, "armor-absorb", pattern(Accepts::armorFactor), armorAbsorb)                \
    ROW(armorRegen, "armor-regen", range(0, 200), armorRegen)                                   \
    ROW(friction, "friction", range(0, int31Max), friction)                                     \
    ROW(gravity, "gravity", range(0, int31Max), gravity)                                        \
    ROW(groundAccel, "ground-accel", range(0, int31Max), groundAccel)                           \
    ROW(healthRegen, "health-regen", range(0, 200), healthRegen)                                \
    ROW(itemRadius, "item-radius", range(0, uint16Max), itemRadius)                             \
    ROW(jumpSpeed, "jump-speed", range(0, int31Max), jumpSpeed)                                 \
    ROW(knockback, "knockback", range(0, int16Max), knockback)                                  \
    ROW(maxSpeed, "max-speed", range(0, int31Max), maxSpeed)                                    \
    ROW(noItem, "no-item", range(0, uint16Max), noItem)                                         \
    ROW(noWeapon, "no-weapon", range(0, uint16Max), noWeapon)                                   \
    ROW(physicsMode, "physics-mode", range(0, 0), physicsMode)                                  \
    ROW(playerRadius, "player-radius", range(1, int16Max), playerRadius)                        \
    ROW(rocketRadius, "rocket-radius", pattern(Accepts::nonZeroFloat), rocketRadius)            \
    ROW(rocketSpeed, "rocket-speed", pattern(Accepts::nonZeroFloat), rocketSpeed)               \
    ROW(selfDamage, "self-damage", range(0, 1), selfDamage)                                     \
    ROW(selfFactor, "self-factor", pattern(Accepts::nonZeroFloat), selfFactor)                  \
    ROW(weakFactor, "weak-factor", pattern(Accepts::nonZeroFloat), weakFactor)                  \
    ROW(powerups, "powerups", range(0, 1), powerups)                                            \
    ROW(arenaRoundLimit, "arena-round-limit", range(0, int16Max), arenaRoundLimit)              \
    ROW(arenaRoundTimeLimit, "arena-round-time-limit", range(0, int31Max), arenaRoundTimeLimit) \
    ROW(botInaccuracy, "bot-inaccuracy", pattern(Accepts::finiteDouble), botInaccuracy)         \
    ROW(railTrail, "rail-trail", range(0, int31Max), railTrail)

#define QZ_RULE_KEY_ENUMERATOR(name, wire, accepts, field) name,
enum class RuleKey : uint8_t { QZ_RULE_KEYS(QZ_RULE_KEY_ENUMERATOR) };
#undef QZ_RULE_KEY_ENUMERATOR

#define QZ_RULE_KEY_COUNT(name, wire, accepts, field) +1
inline constexpr unsigned ruleKeyCount = 0 QZ_RULE_KEYS(QZ_RULE_KEY_COUNT);
#undef QZ_RULE_KEY_COUNT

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
// that record does not carry, comes last. mode and shaftRange have no key;
// every other field is named by its key's row above. Naturals are held in 64 bits, the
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

    // Field by field; F32Bits and the binary64 pattern compare as bit patterns.
    friend bool operator==(const Rules&, const Rules&) = default;
};

// The weapons' bits in the rule noWeapon.
inline constexpr uint32_t railDisabledBit = 1;
inline constexpr uint32_t rocketDisabledBit = 2;
inline constexpr uint32_t shaftDisabledBit = 4;

}  // namespace QzGameMachine
