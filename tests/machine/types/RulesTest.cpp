/*
 * Checks rule keys and the Rules record they write to, from a key's tag and printed names to the
 * field a value ends up in. A rule value travels as a plain unsigned 64-bit word, and the key
 * decides whether it is read as an integer, a binary32 pattern or a binary64 pattern. The loops
 * over tags use keyNames as their reference list, so its order must follow the enum. supportCases
 * lists the edges that supports must accept or refuse, while baseRules gives the Rules::trySet
 * tests a filled record to start from, and whole-record equality then shows that nothing else
 * moved.
 */
#include "machine/types/Rules.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace RulesTest {
namespace {

// Built by appending: gcc 12 warns falsely on "(" + std::string + ")".
std::string parenthesised(std::string_view s) {
    std::string out("(");
    out += s;
    out += ')';
    return out;
}

using namespace QzGameMachine;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;

// All 64 bits set. Cast to a signed type it becomes -1, so a signed comparison against an upper
// limit would wrongly let it through.
constexpr uint64_t kMax = UINT64_MAX;

// Every key, in tag order, by its name.
const char* const keyNames[ruleKeyCount] = {
    "startHealth",
    "startArmor",
    "startSlugs",
    "startRockets",
    "startCells",
    "railDamage",
    "railReload",
    "fragLimit",
    "shaftDamage",
    "shaftReload",
    "rocketDamage",
    "rocketReload",
    "timeLimit",
    "captureLimit",
    "airAccel",
    "armorAbsorb",
    "armorRegen",
    "friction",
    "gravity",
    "groundAccel",
    "healthRegen",
    "itemRadius",
    "jumpSpeed",
    "knockback",
    "maxSpeed",
    "noItem",
    "noWeapon",
    "physicsMode",
    "playerRadius",
    "rocketRadius",
    "rocketSpeed",
    "selfDamage",
    "selfFactor",
    "weakFactor",
    "powerups",
    "arenaRoundLimit",
    "arenaRoundTimeLimit",
    "botInaccuracy",
    "railTrail",
};

// Puts a hyphen before each upper-case letter and lowers the letter, so "arenaRoundTimeLimit"
// becomes "arena-round-time-limit". A name that began with a capital would gain a leading hyphen,
// but keyNames has none.
std::string kebab(std::string_view camel) {
    std::string out;
    for (char c : camel) {
        // The cast matters because isupper and tolower are undefined for negative values other
        // than EOF, and plain char may be signed.
        if (std::isupper(static_cast<unsigned char>(c))) {
            out += '-';
            out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        } else {
            out += c;
        }
    }
    return out;
}

// Walks the tags from 0 and checks that each converts to a key and back to the same number, then
// derives the other spellings from the one name. For railDamage these are "rail-damage" on the
// wire and "QzGameMachine.RuleKey.railDamage" as text, with parentheses added when repr is given
// 1024.
TEST(RuleKey, NamesWireNamesAndTextInTagOrder) {
    for (unsigned tag = 0; tag < ruleKeyCount; ++tag) {
        SCOPED_TRACE(keyNames[tag]);
        const std::optional<RuleKey> key = tryRuleKeyOfTag(tag);
        // ASSERT rather than EXPECT, because the lines below dereference key and an empty optional
        // must stop the test here.
        ASSERT_TRUE(key);
        EXPECT_EQ(static_cast<unsigned>(*key), tag);
        EXPECT_EQ(ruleKeyName(*key), keyNames[tag]);
        EXPECT_EQ(wireName(*key), kebab(keyNames[tag]));
        const std::string text = std::string("QzGameMachine.RuleKey.") + keyNames[tag];
        EXPECT_EQ(repr(*key), text);
        EXPECT_EQ(repr(*key, 1024), parenthesised(text));
    }
    // The count itself is the first tag past the end, so this catches a bound that is off by one.
    EXPECT_FALSE(tryRuleKeyOfTag(ruleKeyCount));
    EXPECT_FALSE(tryRuleKeyOfTag(kMax));
    EXPECT_EQ(repr(RuleKey::railDamage, 1024), "(QzGameMachine.RuleKey.railDamage)");
}

// One raw value for one key, with the answer that supports must give for it.
struct SupportCase {
    RuleKey key;
    uint64_t value;
    bool supported;
};

// Builds the edge cases in two ways. Keys that hold integers are described by a range and expanded
// by one loop, while the float keys are spelled out by bit pattern, because their accepted
// patterns do not form one simple range.
std::vector<SupportCase> supportCases() {
    // Both ends are inclusive, so hi is the last value accepted and hi + 1 the first one refused.
    struct Range {
        RuleKey key;
        uint64_t lo, hi;
    };
    // The largest values of signed 16-bit and 32-bit integers. A key bounded by one of them can be
    // stored in a signed field of that width without changing sign.
    const uint64_t i16 = 32767;
    const uint64_t i31 = 2147483647;
    // Three rows stand out. physicsMode accepts 0 alone, playerRadius starts at 1, and itemRadius
    // runs to 65535 although values above 32767 are stored as negative numbers.
    const Range ranges[] = {
        {RuleKey::startHealth, 0, i16},     {RuleKey::startArmor, 0, i16},
        {RuleKey::startSlugs, 0, i16},      {RuleKey::startRockets, 0, i16},
        {RuleKey::startCells, 0, i16},      {RuleKey::railDamage, 0, 30000},
        {RuleKey::railReload, 0, i31},      {RuleKey::fragLimit, 0, i16},
        {RuleKey::shaftDamage, 0, 30000},   {RuleKey::shaftReload, 0, i31},
        {RuleKey::rocketDamage, 0, 30000},  {RuleKey::rocketReload, 0, i31},
        {RuleKey::timeLimit, 0, i31},       {RuleKey::captureLimit, 0, i16},
        {RuleKey::airAccel, 0, i31},        {RuleKey::armorRegen, 0, 200},
        {RuleKey::friction, 0, i31},        {RuleKey::gravity, 0, i31},
        {RuleKey::groundAccel, 0, i31},     {RuleKey::healthRegen, 0, 200},
        {RuleKey::itemRadius, 0, 65535},    {RuleKey::jumpSpeed, 0, i31},
        {RuleKey::knockback, 0, i16},       {RuleKey::maxSpeed, 0, i31},
        {RuleKey::noItem, 0, 65535},        {RuleKey::noWeapon, 0, 65535},
        {RuleKey::physicsMode, 0, 0},       {RuleKey::playerRadius, 1, i16},
        {RuleKey::selfDamage, 0, 1},        {RuleKey::powerups, 0, 1},
        {RuleKey::arenaRoundLimit, 0, i16}, {RuleKey::arenaRoundTimeLimit, 0, i31},
        {RuleKey::railTrail, 0, i31},
    };
    std::vector<SupportCase> cases;
    for (const Range& r : ranges) {
        // With lo at 0, lo - 1 would wrap round to kMax instead of giving a value below the range.
        // Only playerRadius gets this case, where 1 - 1 gives a refused 0.
        if (r.lo > 0) {
            cases.push_back({r.key, r.lo - 1, false});
        }
        cases.push_back({r.key, r.lo, true});
        cases.push_back({r.key, r.hi, true});
        cases.push_back({r.key, r.hi + 1, false});
        // The low 32 bits of this value are zero, so a check made after narrowing to 32 bits would
        // see 0 and accept it for a range that starts at 0.
        cases.push_back({r.key, uint64_t{1} << 32, false});
        cases.push_back({r.key, kMax, false});
    }
    // 0x3F800000 is 1.0 and 0x3F800001 the next float above it, which marks the upper edge. At the
    // lower end 0x00800000 is the smallest normal number and is accepted, whereas 0x007FFFFF, the
    // largest subnormal, is refused. Infinity, NaN and any set sign bit are refused too, including
    // -0.0.
    cases.insert(cases.end(), {
                                  // +0.0 up to 1.0, positive sign only, stable.
                                  {RuleKey::armorAbsorb, 0x00000000, true},
                                  {RuleKey::armorAbsorb, 0x3F000000, true},
                                  {RuleKey::armorAbsorb, 0x3F800000, true},
                                  {RuleKey::armorAbsorb, 0x3F800001, false},
                                  {RuleKey::armorAbsorb, 0x80000000, false},
                                  {RuleKey::armorAbsorb, 0xBF000000, false},
                                  {RuleKey::armorAbsorb, 0x00000001, false},
                                  {RuleKey::armorAbsorb, 0x007FFFFF, false},
                                  {RuleKey::armorAbsorb, 0x00800000, true},
                                  {RuleKey::armorAbsorb, 0x7F800000, false},
                                  {RuleKey::armorAbsorb, 0x7FC00000, false},
                                  {RuleKey::armorAbsorb, uint64_t{1} << 32, false},
                                  {RuleKey::armorAbsorb, kMax, false},
                              });
    // These four keys share one odd rule: +0.0 is refused while -0.0, pattern 0x80000000, is
    // accepted. Normal numbers of either sign pass up to the largest finite one, 0x7F7FFFFF or
    // 0xFF7FFFFF. Subnormals, infinities and NaN fail, as does anything with bits above the low
    // word.
    for (RuleKey key :
         {RuleKey::rocketRadius, RuleKey::rocketSpeed, RuleKey::selfFactor, RuleKey::weakFactor}) {
        cases.insert(cases.end(),
                     {
                         {key, 0x00000000, false},
                         {key, 0x80000000, true},
                         {key, 0xBF800000, true},
                         {key, 0x3F800000, true},
                         {key, 0x7F7FFFFF, true},
                         {key, 0xFF7FFFFF, true},
                         {key, 0x00000001, false},
                         {key, 0x807FFFFF, false},
                         {key, 0x7F800000, false},
                         {key, 0xFF800000, false},
                         {key, 0x7FC00000, false},
                         {key, 0xFFFFFFFF, false},
                         {key, uint64_t{1} << 32, false},
                         {key, (uint64_t{1} << 32) + 0x3F800000, false},  // 1.0 above the low word
                         {key, kMax, false},
                     });
    }
    // Here the whole 64-bit word is the pattern, so there is no refused case at 2^32, which is
    // just another subnormal. The accepted patterns run without a gap from 0 to
    // 0x7FEFFFFFFFFFFFFF, the largest finite double, and a set sign bit is refused even for -0.0.
    cases.insert(cases.end(), {
                                  // Finite binary64 of +0.0 or more; subnormals allowed.
                                  {RuleKey::botInaccuracy, 0, true},
                                  {RuleKey::botInaccuracy, 1, true},
                                  {RuleKey::botInaccuracy, 0x000FFFFFFFFFFFFFu, true},
                                  {RuleKey::botInaccuracy, 0x3FF0000000000000u, true},
                                  {RuleKey::botInaccuracy, 0x7FEFFFFFFFFFFFFFu, true},
                                  {RuleKey::botInaccuracy, 0x7FF0000000000000u, false},
                                  {RuleKey::botInaccuracy, 0x7FF8000000000000u, false},
                                  {RuleKey::botInaccuracy, 0x8000000000000000u, false},
                                  {RuleKey::botInaccuracy, 0xBFF0000000000000u, false},
                                  {RuleKey::botInaccuracy, kMax, false},
                              });
    return cases;
}

// Runs every case through supports and also records which keys were seen, so a key added to the
// enum without cases in supportCases fails by name instead of going unnoticed.
TEST(RuleKey, SupportsEveryKeyAtItsEdges) {
    const std::vector<SupportCase> cases = supportCases();
    std::vector<bool> covered(ruleKeyCount, false);
    for (const SupportCase& c : cases) {
        SCOPED_TRACE(testing::Message() << ruleKeyName(c.key) << " " << c.value);
        EXPECT_EQ(supports(c.key, c.value), c.supported);
        covered[static_cast<unsigned>(c.key)] = true;
    }
    for (unsigned tag = 0; tag < ruleKeyCount; ++tag) {
        EXPECT_TRUE(covered[tag]) << keyNames[tag];
    }
}

// A filled record for tests that change one thing at a time. No keyed field set here may hold 1,
// or 0x3F800000 for a float, since EqualityCoversEveryFieldByPattern writes those values and
// expects a difference. Fields that are not assigned keep their defaults.
Rules baseRules() {
    Rules r;
    r.mode = RespawnMode::ffa;
    r.playerRadius = 20;
    r.start = {100, 0, 10, 10, 100};
    r.railDamage = 100;
    r.railReload = 1500;
    r.rocketRadius = F32Bits{0x42C80000};  // 100
    // 0x3F000000 is 0.5. Further down, 0x3F19999A is the float nearest 0.6, 0x44480000 is 800 and
    // 0x44C00000 is 1536.
    r.selfFactor = F32Bits{0x3F000000};
    r.weakFactor = F32Bits{0x3F000000};
    r.armorAbsorb = F32Bits{0x3F19999A};
    r.rocketSpeed = F32Bits{0x44480000};
    r.shaftRange = F32Bits{0x44C00000};
    r.gravity = 800;
    return r;
}

// Follows raw words into fields of different types: signed 16-bit, bool, float pattern and full
// 64-bit. Values at the edge of a type are used, where a wrong conversion would show.
TEST(Rules, SetStoresEachKeyInItsFieldsForm) {
    const Rules base = baseRules();
    // Returns base when trySet refuses, so the test reports the failure and carries on.
    // ASSERT_TRUE cannot be used here, because it returns without a value and this lambda has to
    // return Rules.
    const auto set = [&base](RuleKey key, uint64_t v) {
        const std::optional<Rules> r = Rules::trySet(base, key, v);
        EXPECT_TRUE(r);
        return r.value_or(base);
    };
    // The low 16 bits are kept and read as two's complement. 32767 stays as it is, 32768 becomes
    // 32768 - 65536 = -32768, and 65535 becomes -1.
    EXPECT_EQ(set(RuleKey::itemRadius, 32767).itemRadius, 32767);
    EXPECT_EQ(set(RuleKey::itemRadius, 32768).itemRadius, -32768);
    EXPECT_EQ(set(RuleKey::itemRadius, 65535).itemRadius, -1);
    EXPECT_EQ(set(RuleKey::playerRadius, 32767).playerRadius, 32767);
    EXPECT_EQ(set(RuleKey::selfDamage, 1).selfDamage, true);
    EXPECT_EQ(set(RuleKey::selfDamage, 0).selfDamage, false);
    EXPECT_EQ(set(RuleKey::powerups, 1).powerups, true);
    EXPECT_EQ(set(RuleKey::armorAbsorb, 0x3F800000).armorAbsorb, F32Bits::one);
    // The pattern is stored as it came, so the sign of -0.0 survives.
    EXPECT_EQ(set(RuleKey::rocketRadius, 0x80000000).rocketRadius, F32Bits::negZero);
    EXPECT_EQ(set(RuleKey::botInaccuracy, 0x7FEFFFFFFFFFFFFFu).botInaccuracy, 0x7FEFFFFFFFFFFFFFu);
    EXPECT_EQ(set(RuleKey::gravity, 2147483647).gravity, 2147483647);
    EXPECT_EQ(set(RuleKey::noWeapon, 65535).noWeapon, 65535u);

    // A start key changes one field of the starting resources only.
    const Rules armor = set(RuleKey::startArmor, 50);
    EXPECT_EQ(armor.start, (StartingResources{100, 50, 10, 10, 100}));
    // Comparing the whole record shows that fields outside start were left alone as well.
    Rules expected = base;
    expected.start.armor = 50;
    EXPECT_EQ(armor, expected);
}

// Each key writes its own field and no other.
TEST(Rules, EachKeySetsItsOwnField) {
    using Read = int64_t (*)(const Rules&);
    // Pairs each key with a reader for the field it should write. The readers widen to int64_t so
    // that one table can hold bools, integers and float patterns, and they capture nothing, which
    // lets them convert to the plain function pointer Read.
    const struct {
        RuleKey key;
        Read read;
    } fields[] = {
        {RuleKey::startHealth, [](const Rules& r) { return static_cast<int64_t>(r.start.health); }},
        {RuleKey::startArmor, [](const Rules& r) { return static_cast<int64_t>(r.start.armor); }},
        {RuleKey::startSlugs, [](const Rules& r) { return static_cast<int64_t>(r.start.slugs); }},
        {RuleKey::startRockets,
         [](const Rules& r) { return static_cast<int64_t>(r.start.rockets); }},
        {RuleKey::startCells, [](const Rules& r) { return static_cast<int64_t>(r.start.cells); }},
        {RuleKey::railDamage, [](const Rules& r) { return static_cast<int64_t>(r.railDamage); }},
        {RuleKey::railReload, [](const Rules& r) { return static_cast<int64_t>(r.railReload); }},
        {RuleKey::fragLimit, [](const Rules& r) { return static_cast<int64_t>(r.fragLimit); }},
        {RuleKey::shaftDamage, [](const Rules& r) { return static_cast<int64_t>(r.shaftDamage); }},
        {RuleKey::shaftReload, [](const Rules& r) { return static_cast<int64_t>(r.shaftReload); }},
        {RuleKey::rocketDamage,
         [](const Rules& r) { return static_cast<int64_t>(r.rocketDamage); }},
        {RuleKey::rocketReload,
         [](const Rules& r) { return static_cast<int64_t>(r.rocketReload); }},
        {RuleKey::timeLimit, [](const Rules& r) { return static_cast<int64_t>(r.timeLimit); }},
        {RuleKey::captureLimit,
         [](const Rules& r) { return static_cast<int64_t>(r.captureLimit); }},
        {RuleKey::airAccel, [](const Rules& r) { return static_cast<int64_t>(r.airAccel); }},
        {RuleKey::armorAbsorb,
         [](const Rules& r) { return static_cast<int64_t>(r.armorAbsorb.bits); }},
        {RuleKey::armorRegen, [](const Rules& r) { return static_cast<int64_t>(r.armorRegen); }},
        {RuleKey::friction, [](const Rules& r) { return static_cast<int64_t>(r.friction); }},
        {RuleKey::gravity, [](const Rules& r) { return static_cast<int64_t>(r.gravity); }},
        {RuleKey::groundAccel, [](const Rules& r) { return static_cast<int64_t>(r.groundAccel); }},
        {RuleKey::healthRegen, [](const Rules& r) { return static_cast<int64_t>(r.healthRegen); }},
        {RuleKey::itemRadius, [](const Rules& r) { return static_cast<int64_t>(r.itemRadius); }},
        {RuleKey::jumpSpeed, [](const Rules& r) { return static_cast<int64_t>(r.jumpSpeed); }},
        {RuleKey::knockback, [](const Rules& r) { return static_cast<int64_t>(r.knockback); }},
        {RuleKey::maxSpeed, [](const Rules& r) { return static_cast<int64_t>(r.maxSpeed); }},
        {RuleKey::noItem, [](const Rules& r) { return static_cast<int64_t>(r.noItem); }},
        {RuleKey::noWeapon, [](const Rules& r) { return static_cast<int64_t>(r.noWeapon); }},
        {RuleKey::physicsMode, [](const Rules& r) { return static_cast<int64_t>(r.physicsMode); }},
        {RuleKey::playerRadius,
         [](const Rules& r) { return static_cast<int64_t>(r.playerRadius); }},
        {RuleKey::rocketRadius,
         [](const Rules& r) { return static_cast<int64_t>(r.rocketRadius.bits); }},
        {RuleKey::rocketSpeed,
         [](const Rules& r) { return static_cast<int64_t>(r.rocketSpeed.bits); }},
        {RuleKey::selfDamage, [](const Rules& r) { return static_cast<int64_t>(r.selfDamage); }},
        {RuleKey::selfFactor,
         [](const Rules& r) { return static_cast<int64_t>(r.selfFactor.bits); }},
        {RuleKey::weakFactor,
         [](const Rules& r) { return static_cast<int64_t>(r.weakFactor.bits); }},
        {RuleKey::powerups, [](const Rules& r) { return static_cast<int64_t>(r.powerups); }},
        {RuleKey::arenaRoundLimit,
         [](const Rules& r) { return static_cast<int64_t>(r.arenaRoundLimit); }},
        {RuleKey::arenaRoundTimeLimit,
         [](const Rules& r) { return static_cast<int64_t>(r.arenaRoundTimeLimit); }},
        {RuleKey::botInaccuracy,
         [](const Rules& r) { return static_cast<int64_t>(r.botInaccuracy); }},
        {RuleKey::railTrail, [](const Rules& r) { return static_cast<int64_t>(r.railTrail); }},
    };
    // Stops the test when a key is added to the enum without a row in this table.
    ASSERT_EQ(std::size(fields), ruleKeyCount);
    // The restore step below writes 0 back and expects this record again, so fields must start at
    // 0. itemRadius has to be cleared by hand because a new Rules holds 512 there.
    Rules zeros;
    zeros.itemRadius = 0;
    for (const auto& f : fields) {
        SCOPED_TRACE(ruleKeyName(f.key));
        // The largest accepted value that also reads back unchanged.
        uint64_t v = 0;
        // 0x3F800000 is tried first. It is 1.0 for a binary32 key and a plain 1065353216 for a key
        // that takes values up to 2147483647. Keys with smaller limits fall through to 1, and
        // physicsMode accepts neither, which leaves v at 0.
        for (uint64_t candidate : {uint64_t{0x3F800000}, uint64_t{1}}) {
            if (supports(f.key, candidate)) {
                v = candidate;
                break;
            }
        }
        const std::optional<Rules> changed = Rules::trySet(zeros, f.key, v);
        ASSERT_TRUE(changed);
        EXPECT_EQ(f.read(*changed), static_cast<int64_t>(v));
        // Putting the old value back in this one field restores the record.
        const std::optional<Rules> restored = Rules::trySet(*changed, f.key, 0);
        // playerRadius and the four float keys that refuse +0.0 cannot be set back to 0, so they
        // skip this step. For the others, equality with zeros proves that the first trySet touched
        // no second field, since such a change would still be there.
        if (supports(f.key, 0)) {
            ASSERT_TRUE(restored);
            EXPECT_EQ(*restored, zeros);
        }
    }
}

// Some of these values would look valid if they were narrowed before the check: in 16 bits 70000
// becomes 4464, which is below the 30000 limit of railDamage, and 65536 becomes 0. The others are
// -0.0 for armorAbsorb, +0.0 for rocketSpeed and a second physics mode.
TEST(Rules, SetRefusesWhatTheKeyDoesNotAccept) {
    const Rules base = baseRules();
    EXPECT_FALSE(Rules::trySet(base, RuleKey::railDamage, 70000));
    EXPECT_FALSE(Rules::trySet(base, RuleKey::armorAbsorb, 0x80000000));
    EXPECT_FALSE(Rules::trySet(base, RuleKey::rocketSpeed, 0));
    EXPECT_FALSE(Rules::trySet(base, RuleKey::physicsMode, 1));
    EXPECT_FALSE(Rules::trySet(base, RuleKey::itemRadius, 65536));
}

// Changing any one keyed field must make the records differ, so equality
// misses no field; float fields compare by pattern.
TEST(Rules, EqualityCoversEveryFieldByPattern) {
    const Rules base = baseRules();
    EXPECT_EQ(base, base);
    for (unsigned tag = 0; tag < ruleKeyCount; ++tag) {
        const RuleKey key = static_cast<RuleKey>(tag);
        SCOPED_TRACE(ruleKeyName(key));
        // A value that differs from every base value and that the key accepts.
        const bool floatKey = key == RuleKey::armorAbsorb || key == RuleKey::rocketRadius ||
                              key == RuleKey::rocketSpeed || key == RuleKey::selfFactor ||
                              key == RuleKey::weakFactor;
        // The integer 1 is a subnormal pattern to a binary32 key and would be refused, so those
        // keys get 1.0 instead. botInaccuracy needs no such exception because it accepts
        // subnormals.
        const std::optional<Rules> changed = Rules::trySet(base, key, floatKey ? 0x3F800000 : 1);
        if (key == RuleKey::physicsMode) {
            EXPECT_FALSE(changed);  // only 0 exists; checked by hand below
            continue;
        }
        ASSERT_TRUE(changed);
        EXPECT_NE(*changed, base);
    }
    // Fields that trySet cannot change are altered directly: mode and shaftRange have no key, and
    // physicsMode has no second accepted value.
    Rules other = base;
    other.physicsMode = 1;
    EXPECT_NE(other, base);
    other = base;
    other.mode = RespawnMode::ctf;
    EXPECT_NE(other, base);
    other = base;
    // Only the lowest bit differs from the base pattern, so a comparison with a tolerance would
    // miss it.
    other.shaftRange = F32Bits{0x44C00001};
    EXPECT_NE(other, base);

    // As floats, +0.0 and -0.0 compare equal. Only a comparison of the bits tells these two
    // records apart.
    Rules pos = base;
    Rules neg = base;
    pos.armorAbsorb = F32Bits::zero;
    neg.armorAbsorb = F32Bits::negZero;
    EXPECT_NE(pos, neg);
}

// This check looks at a finished record and is wider than the key: 0x80000000 passes here, while
// supports refuses it for armorAbsorb. The limit of 1.0 and the refusal of subnormals are the same
// in both.
TEST(Rules, ArmorAbsorbSupportedAlsoAcceptsNegativeZero) {
    const struct {
        uint32_t bits;
        bool supported;
    } cases[] = {
        {0x00000000, true},  {0x80000000, true},  {0x3F800000, true},  {0x3F800001, false},
        {0x3F000000, true},  {0xBF000000, false}, {0x80000001, false}, {0x00000001, false},
        {0x7F800000, false}, {0x7FC00000, false}, {0xBF800000, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bits);
        Rules r = baseRules();
        r.armorAbsorb = F32Bits{c.bits};
        EXPECT_EQ(Rules::armorAbsorbSupported(r), c.supported);
    }
}

TEST(Rules, NewRulesStartWithItemRadius512) {
    EXPECT_EQ(Rules{}.itemRadius, 512);
}

}  // namespace
}  // namespace RulesTest
