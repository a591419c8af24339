/*
 * Decides which 64-bit values a rule key accepts and writes an accepted one into a copy of the
 * rules. The key table and the switch that stores values are expanded from the same rows as the
 * enumeration, so a key's tag, accepted values and field stay in step. A change goes through
 * trySet, which asks supports first and only then converts v to the field's type. The conversions
 * narrow without checking, so they rely on that order.
 */
#include "machine/types/Rules.hpp"

#include <array>

#include "machine/base/Assert.hpp"
#include "machine/base/Text.hpp"

namespace QzGameMachine {

using QzGamelogicModel::F32Bits;

namespace {

enum class Accepts : uint8_t {
    range,         // lo <= v <= hi
    armorFactor,   // a stable pattern from +0.0 to 1.0
    nonZeroFloat,  // any stable pattern except +0.0
    finiteDouble,  // a finite binary64 pattern of +0.0 or more
};

// lo and hi are inclusive and are read only for Accepts::range; pattern rows leave both 0.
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

// The rows of QZ_RULE_KEYS call range and pattern and use the limits above by name, so all of them
// must be declared before keyTable is expanded. The names stay blank here until named fills them
// in.
constexpr KeyRow range(uint64_t lo, uint64_t hi) {
    return KeyRow{{}, {}, Accepts::range, lo, hi};
}
constexpr KeyRow pattern(Accepts accepts) {
    return KeyRow{{}, {}, accepts, 0, 0};
}
constexpr KeyRow named(std::string_view name, std::string_view wire, KeyRow row) {
    row.name = name;
    row.wireName = wire;
    return row;
}

// Indexed by tag.
#define QZ_RULE_KEY_ROW(name, wire, accepts, field) named(#name, wire, accepts),
constexpr std::array<KeyRow, ruleKeyCount> keyTable{{QZ_RULE_KEYS(QZ_RULE_KEY_ROW)}};
#undef QZ_RULE_KEY_ROW

const KeyRow& rowOf(RuleKey key) {
    const auto index = static_cast<unsigned>(key);
    // A value outside the enumeration is a fault of the caller; never read
    // past the table.
    QZ_ASSERT(index < keyTable.size());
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

// Without a sign bit, binary32 patterns order as their values do, so an integer comparison is
// enough: 0.5 is 0x3F000000 and passes, 2.0 is 0x40000000 and fails.
bool acceptsArmorFactor(uint64_t v) {
    return fitsF32Pattern(v) && F32Bits::stable(lowPattern(v)) && (v & f32SignBit) == 0 &&
           v <= f32One;
}

// The width test matters because lowPattern drops the high half: 0x13F800000 would otherwise be
// judged as 0x3F800000, which is 1.0.
bool acceptsNonZeroFloat(uint64_t v) {
    return v >= 1 && fitsF32Pattern(v) && F32Bits::stable(lowPattern(v));
}

// An exponent field of all ones means infinity or NaN. The clear sign bit also rules out -0.0.
bool acceptsFiniteDouble(uint64_t v) {
    return (v & f64SignBit) == 0 && (v & f64ExponentField) != f64ExponentField;
}

// The low 16 bits as a signed number: 32768..65535 become negative.
int16_t lowInt16(uint64_t v) {
    return static_cast<int16_t>(static_cast<uint16_t>(v));
}

// The key's value in its field's storage form; v is accepted by the key.
void storeInto(uint64_t& field, uint64_t v) {
    field = v;
}
void storeInto(int64_t& field, uint64_t v) {
    field = static_cast<int64_t>(v);  // v <= 2^31 - 1 here
}
void storeInto(uint32_t& field, uint64_t v) {
    field = static_cast<uint32_t>(v);  // 16 bits here
}
// A value up to 32767 is kept as it is; 40000, which itemRadius accepts, is held as 40000 - 65536
// = -25536.
void storeInto(int16_t& field, uint64_t v) {
    field = lowInt16(v);
}
void storeInto(bool& field, uint64_t v) {
    field = v == 1;
}
void storeInto(F32Bits& field, uint64_t v) {
    field = lowPattern(v);
}

// The field's type picks the storeInto overload, and a nested field such as start.health expands
// to r.start.health.
void store(Rules& r, RuleKey key, uint64_t v) {
    switch (key) {
#define QZ_RULE_KEY_STORE(name, wire, accepts, field) \
    case RuleKey::name:                               \
        storeInto(r.field, v);                        \
        return;
        QZ_RULE_KEYS(QZ_RULE_KEY_STORE)
#undef QZ_RULE_KEY_STORE
    }
    QZ_UNREACHABLE();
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

// The bound is tested before the cast because the enumeration is one byte wide: tag 256 would
// otherwise turn into 0, startHealth.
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

// Looser than the key itself: -0.0 (0x80000000) has magnitude 0 and is not refused for its sign,
// while acceptsArmorFactor wants the sign bit clear. 0x80000001 has magnitude 1 and is refused.
bool Rules::armorAbsorbSupported(const Rules& rules) {
    const uint32_t a = rules.armorAbsorb.bits;
    const uint32_t magnitude = a & 0x7FFFFFFFu;
    const bool negativeNonZero = (a & 0x80000000u) != 0 && magnitude != 0;
    return F32Bits::stable(rules.armorAbsorb) && !negativeNonZero && magnitude <= 0x3F800000u;
}

// The caller's rules are never touched: a refused value returns before the copy is made, and an
// accepted one changes only the copy.
std::optional<Rules> Rules::trySet(const Rules& rules, RuleKey key, uint64_t v) {
    if (!supports(key, v)) {
        return std::nullopt;
    }
    Rules changed = rules;
    store(changed, key, v);
    return changed;
}

}  // namespace QzGameMachine
