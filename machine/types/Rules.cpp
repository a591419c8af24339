#include "machine/types/Rules.hpp"

#include <array>
#include <cstdlib>

#include "machine/Text.hpp"

namespace QzGameMachine {

using QzGamelogicModel::F32Bits;

namespace {

enum class Accepts : uint8_t {
    range,         // lo <= v <= hi
    armorFactor,   // a stable pattern from +0.0 to 1.0
    nonZeroFloat,  // any stable pattern except +0.0
    finiteDouble,  // a finite binary64 pattern of +0.0 or more
};

struct KeyRow {
    std::string_view name;
    std::string_view wireName;
    Accepts accepts;
    uint64_t lo;
    uint64_t hi;
};

constexpr uint64_t int16Max = 32767;
constexpr uint64_t int31Max = 2147483647;  // 2^31 - 1, not 2^32 - 1
constexpr uint64_t uint16Max = 65535;

constexpr KeyRow rangeRow(std::string_view name, std::string_view wire, uint64_t lo, uint64_t hi) {
    return KeyRow{name, wire, Accepts::range, lo, hi};
}
constexpr KeyRow patternRow(std::string_view name, std::string_view wire, Accepts accepts) {
    return KeyRow{name, wire, accepts, 0, 0};
}

// Indexed by tag.
constexpr std::array<KeyRow, ruleKeyCount> keyTable{{
    rangeRow("startHealth", "start-health", 0, int16Max),
    rangeRow("startArmor", "start-armor", 0, int16Max),
    rangeRow("startSlugs", "start-slugs", 0, int16Max),
    rangeRow("startRockets", "start-rockets", 0, int16Max),
    rangeRow("startCells", "start-cells", 0, int16Max),
    rangeRow("railDamage", "rail-damage", 0, 30000),
    rangeRow("railReload", "rail-reload", 0, int31Max),
    rangeRow("fragLimit", "frag-limit", 0, int16Max),
    rangeRow("shaftDamage", "shaft-damage", 0, 30000),
    rangeRow("shaftReload", "shaft-reload", 0, int31Max),
    rangeRow("rocketDamage", "rocket-damage", 0, 30000),
    rangeRow("rocketReload", "rocket-reload", 0, int31Max),
    rangeRow("timeLimit", "time-limit", 0, int31Max),
    rangeRow("captureLimit", "capture-limit", 0, int16Max),
    rangeRow("airAccel", "air-accel", 0, int31Max),
    patternRow("armorAbsorb", "armor-absorb", Accepts::armorFactor),
    rangeRow("armorRegen", "armor-regen", 0, 200),
    rangeRow("friction", "friction", 0, int31Max),
    rangeRow("gravity", "gravity", 0, int31Max),
    rangeRow("groundAccel", "ground-accel", 0, int31Max),
    rangeRow("healthRegen", "health-regen", 0, 200),
    rangeRow("itemRadius", "item-radius", 0, uint16Max),
    rangeRow("jumpSpeed", "jump-speed", 0, int31Max),
    rangeRow("knockback", "knockback", 0, int16Max),
    rangeRow("maxSpeed", "max-speed", 0, int31Max),
    rangeRow("noItem", "no-item", 0, uint16Max),
    rangeRow("noWeapon", "no-weapon", 0, uint16Max),
    rangeRow("physicsMode", "physics-mode", 0, 0),
    rangeRow("playerRadius", "player-radius", 1, int16Max),
    patternRow("rocketRadius", "rocket-radius", Accepts::nonZeroFloat),
    patternRow("rocketSpeed", "rocket-speed", Accepts::nonZeroFloat),
    rangeRow("selfDamage", "self-damage", 0, 1),
    patternRow("selfFactor", "self-factor", Accepts::nonZeroFloat),
    patternRow("weakFactor", "weak-factor", Accepts::nonZeroFloat),
    rangeRow("powerups", "powerups", 0, 1),
    rangeRow("arenaRoundLimit", "arena-round-limit", 0, int16Max),
    rangeRow("arenaRoundTimeLimit", "arena-round-time-limit", 0, int31Max),
    patternRow("botInaccuracy", "bot-inaccuracy", Accepts::finiteDouble),
    rangeRow("railTrail", "rail-trail", 0, int31Max),
}};

const KeyRow& rowOf(RuleKey key) {
    const auto index = static_cast<unsigned>(key);
    // A value outside the enumeration is a fault of the caller; never read
    // past the table.
    if (index >= keyTable.size()) {
        std::abort();
    }
    return keyTable[index];
}

constexpr uint64_t f32SignBit = 0x80000000u;
constexpr uint64_t f32One = 0x3F800000u;
constexpr uint64_t f64SignBit = 0x8000000000000000u;
constexpr uint64_t f64ExponentField = 0x7FF0000000000000u;

bool fitsF32Pattern(uint64_t v) {
    return v <= UINT32_MAX;
}
F32Bits lowPattern(uint64_t v) {
    return F32Bits{static_cast<uint32_t>(v)};
}

bool acceptsArmorFactor(uint64_t v) {
    return fitsF32Pattern(v) && F32Bits::stable(lowPattern(v)) && (v & f32SignBit) == 0 &&
           v <= f32One;
}

bool acceptsNonZeroFloat(uint64_t v) {
    return v >= 1 && fitsF32Pattern(v) && F32Bits::stable(lowPattern(v));
}

bool acceptsFiniteDouble(uint64_t v) {
    return (v & f64SignBit) == 0 && (v & f64ExponentField) != f64ExponentField;
}

// The low 16 bits as a signed number: 32768..65535 become negative.
int16_t lowInt16(uint64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

void store(Rules& r, RuleKey key, uint64_t v) {
    const auto asInteger = static_cast<int64_t>(v);  // v <= 2^31 - 1 here
    switch (key) {
        case RuleKey::startHealth:
            r.start.health = v;
            return;
        case RuleKey::startArmor:
            r.start.armor = v;
            return;
        case RuleKey::startSlugs:
            r.start.slugs = v;
            return;
        case RuleKey::startRockets:
            r.start.rockets = v;
            return;
        case RuleKey::startCells:
            r.start.cells = v;
            return;
        case RuleKey::railDamage:
            r.railDamage = v;
            return;
        case RuleKey::railReload:
            r.railReload = v;
            return;
        case RuleKey::fragLimit:
            r.fragLimit = v;
            return;
        case RuleKey::shaftDamage:
            r.shaftDamage = v;
            return;
        case RuleKey::shaftReload:
            r.shaftReload = v;
            return;
        case RuleKey::rocketDamage:
            r.rocketDamage = v;
            return;
        case RuleKey::rocketReload:
            r.rocketReload = v;
            return;
        case RuleKey::timeLimit:
            r.timeLimit = v;
            return;
        case RuleKey::captureLimit:
            r.captureLimit = v;
            return;
        case RuleKey::airAccel:
            r.airAccel = asInteger;
            return;
        case RuleKey::armorAbsorb:
            r.armorAbsorb = lowPattern(v);
            return;
        case RuleKey::armorRegen:
            r.armorRegen = v;
            return;
        case RuleKey::friction:
            r.friction = asInteger;
            return;
        case RuleKey::gravity:
            r.gravity = asInteger;
            return;
        case RuleKey::groundAccel:
            r.groundAccel = asInteger;
            return;
        case RuleKey::healthRegen:
            r.healthRegen = v;
            return;
        case RuleKey::itemRadius:
            r.itemRadius = lowInt16(v);
            return;
        case RuleKey::jumpSpeed:
            r.jumpSpeed = asInteger;
            return;
        case RuleKey::knockback:
            r.knockback = v;
            return;
        case RuleKey::maxSpeed:
            r.maxSpeed = asInteger;
            return;
        case RuleKey::noItem:
            r.noItem = static_cast<uint32_t>(v);
            return;
        case RuleKey::noWeapon:
            r.noWeapon = static_cast<uint32_t>(v);
            return;
        case RuleKey::physicsMode:
            r.physicsMode = asInteger;
            return;
        case RuleKey::playerRadius:
            r.playerRadius = lowInt16(v);
            return;
        case RuleKey::rocketRadius:
            r.rocketRadius = lowPattern(v);
            return;
        case RuleKey::rocketSpeed:
            r.rocketSpeed = lowPattern(v);
            return;
        case RuleKey::selfDamage:
            r.selfDamage = v == 1;
            return;
        case RuleKey::selfFactor:
            r.selfFactor = lowPattern(v);
            return;
        case RuleKey::weakFactor:
            r.weakFactor = lowPattern(v);
            return;
        case RuleKey::powerups:
            r.powerups = v == 1;
            return;
        case RuleKey::arenaRoundLimit:
            r.arenaRoundLimit = v;
            return;
        case RuleKey::arenaRoundTimeLimit:
            r.arenaRoundTimeLimit = v;
            return;
        case RuleKey::botInaccuracy:
            r.botInaccuracy = v;
            return;
        case RuleKey::railTrail:
            r.railTrail = v;
            return;
    }
    std::abort();
}

}  // namespace

bool supports(RuleKey key, uint64_t v) {
    const KeyRow& row = rowOf(key);
    switch (row.accepts) {
        case Accepts::range:
            return row.lo <= v && v <= row.hi;
        case Accepts::armorFactor:
            return acceptsArmorFactor(v);
        case Accepts::nonZeroFloat:
            return acceptsNonZeroFloat(v);
        case Accepts::finiteDouble:
            return acceptsFiniteDouble(v);
    }
    return false;
}

std::string_view ruleKeyName(RuleKey key) {
    return rowOf(key).name;
}
std::string_view wireName(RuleKey key) {
    return rowOf(key).wireName;
}

std::optional<RuleKey> tryRuleKeyOfTag(uint64_t tag) {
    if (tag >= ruleKeyCount) {
        return std::nullopt;
    }
    return static_cast<RuleKey>(tag);
}

std::string repr(RuleKey key, unsigned prec) {
    const std::string dotted = "QzGameMachine.RuleKey." + std::string(rowOf(key).name);
    return Text::constructor(dotted, {}, prec);
}

bool Rules::armorAbsorbSupported(const Rules& rules) {
    const uint32_t a = rules.armorAbsorb.bits;
    const uint32_t magnitude = a & 0x7FFFFFFFu;
    const bool negativeNonZero = (a & 0x80000000u) != 0 && magnitude != 0;
    return F32Bits::stable(rules.armorAbsorb) && !negativeNonZero && magnitude <= 0x3F800000u;
}

std::optional<Rules> Rules::trySet(const Rules& rules, RuleKey key, uint64_t v) {
    if (!supports(key, v)) {
        return std::nullopt;
    }
    Rules changed = rules;
    store(changed, key, v);
    return changed;
}

bool operator==(const Rules& a, const Rules& b) {
    // F32Bits compares bit patterns, botInaccuracy is held as its pattern.
    return a.mode == b.mode && a.playerRadius == b.playerRadius && a.start == b.start &&
           a.railDamage == b.railDamage && a.railReload == b.railReload &&
           a.fragLimit == b.fragLimit && a.shaftDamage == b.shaftDamage &&
           a.shaftReload == b.shaftReload && a.rocketReload == b.rocketReload &&
           a.timeLimit == b.timeLimit && a.healthRegen == b.healthRegen &&
           a.armorRegen == b.armorRegen && a.captureLimit == b.captureLimit &&
           a.rocketDamage == b.rocketDamage && a.rocketRadius.bits == b.rocketRadius.bits &&
           a.selfFactor.bits == b.selfFactor.bits && a.weakFactor.bits == b.weakFactor.bits &&
           a.selfDamage == b.selfDamage && a.gravity == b.gravity && a.jumpSpeed == b.jumpSpeed &&
           a.maxSpeed == b.maxSpeed && a.groundAccel == b.groundAccel && a.airAccel == b.airAccel &&
           a.friction == b.friction && a.physicsMode == b.physicsMode &&
           a.knockback == b.knockback && a.powerups == b.powerups && a.noItem == b.noItem &&
           a.armorAbsorb.bits == b.armorAbsorb.bits && a.noWeapon == b.noWeapon &&
           a.rocketSpeed.bits == b.rocketSpeed.bits && a.shaftRange.bits == b.shaftRange.bits &&
           a.arenaRoundLimit == b.arenaRoundLimit &&
           a.arenaRoundTimeLimit == b.arenaRoundTimeLimit && a.botInaccuracy == b.botInaccuracy &&
           a.railTrail == b.railTrail && a.itemRadius == b.itemRadius;
}

}  // namespace QzGameMachine
