/*
 * Builds a new machine from the bytes of a config record, giving none at the first check that
 * fails. The bytes become words, the words from 3 on become the rules, and words 0 to 2 go with
 * those rules into the machine's initial state. machineNewManaged runs the whole path, while
 * tryNewMachine starts from words already decoded.
 */
#include "machine/bridge/ConfigRecord.hpp"

#include <expected>
#include <utility>

#include "machine/Machine.hpp"
#include "machine/base/Assert.hpp"
#include "machine/bridge/RecordWords.hpp"
#include "machine/bridge/schema/Config.hpp"
#include "machine/model/Model.hpp"

namespace QzGameMachine::Bridge::Native {

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;

// The rule key of each keyed word from 5 to 42, in word order. Word 38, the
// shaft range, has no key and is read on its own.
struct KeyedWord {
    unsigned word;
    RuleKey key;
};

// Each row is the only link between a word's position and its rule. The assertion below compares
// the number of rows, not the pairs, so a swapped or repeated key still compiles.
constexpr KeyedWord keyedWords[] = {
    {5, RuleKey::startHealth},
    {6, RuleKey::startArmor},
    {7, RuleKey::startSlugs},
    {8, RuleKey::startRockets},
    {9, RuleKey::startCells},
    {10, RuleKey::railDamage},
    {11, RuleKey::railReload},
    {12, RuleKey::fragLimit},
    {13, RuleKey::shaftDamage},
    {14, RuleKey::shaftReload},
    {15, RuleKey::rocketReload},
    {16, RuleKey::timeLimit},
    {17, RuleKey::healthRegen},
    {18, RuleKey::armorRegen},
    {19, RuleKey::captureLimit},
    {20, RuleKey::rocketDamage},
    {21, RuleKey::rocketRadius},
    {22, RuleKey::selfFactor},
    {23, RuleKey::weakFactor},
    {24, RuleKey::selfDamage},
    {25, RuleKey::gravity},
    {26, RuleKey::jumpSpeed},
    {27, RuleKey::maxSpeed},
    {28, RuleKey::groundAccel},
    {29, RuleKey::airAccel},
    {30, RuleKey::friction},
    {31, RuleKey::physicsMode},
    {32, RuleKey::knockback},
    {33, RuleKey::powerups},
    {34, RuleKey::noItem},
    {35, RuleKey::armorAbsorb},
    {36, RuleKey::noWeapon},
    {37, RuleKey::rocketSpeed},
    {39, RuleKey::arenaRoundLimit},
    {40, RuleKey::arenaRoundTimeLimit},
    {41, RuleKey::botInaccuracy},
    {42, RuleKey::railTrail},
};
// Every key but the player radius (word 4, read first) and the item radius.
static_assert(std::size(keyedWords) == ruleKeyCount - 2);

constexpr unsigned modeWord = 3;
constexpr unsigned playerRadiusWord = 4;
constexpr unsigned shaftRangeWord = 38;
// Words 0 to 2 are not rules; the span given to tryRulesOfRaw starts after them.
constexpr unsigned firstRuleWord = 3;

// A non-zero stable single pattern in the low half, nothing above it.
std::optional<F32Bits> tryNonZeroPatternOfRaw(uint64_t raw) {
    // The upper limit is tested before the cast, which would otherwise drop the high half and
    // might accept what was left.
    if (raw == 0 || raw > UINT32_MAX) return std::nullopt;
    const F32Bits pattern{static_cast<uint32_t>(raw)};
    if (!F32Bits::stable(pattern)) return std::nullopt;
    return pattern;
}

}  // namespace

std::size_t configRecordBytes() {
    // Worked out on the first call and reused afterwards, so the schema is measured and checked
    // against the word count once.
    static const std::size_t bytes = [] {
        const std::size_t rows = Schema::configSchema().size();
        // The decoder reads the words by their fixed positions.
        QZ_ASSERT(rows == configWordCount);
        return 8 * rows;
    }();
    return bytes;
}

std::optional<ConfigWords> tryDecodeConfigWords(std::span<const uint8_t> bytes) {
    // Longer input is refused as well as shorter. The exact size also ensures that each step below
    // has its full eight bytes: word 3 is bytes 24 to 31.
    if (bytes.size() != configRecordBytes()) return std::nullopt;
    ConfigWords words{};
    for (std::size_t i = 0; i < words.size(); ++i)
        words[i] = wordOfBytes(bytes.subspan(8 * i).first<8>());
    return words;
}

std::optional<RespawnMode> tryRespawnModeOfRaw(uint64_t raw) {
    if (raw >= QzGamelogicModel::respawnModeCount) return std::nullopt;
    return static_cast<RespawnMode>(raw);
}

std::optional<int16_t> tryPlayerRadiusOfRaw(uint64_t raw) {
    // Must come before the cast: narrowing to int16_t alone would turn 65537 into 1.
    if (!supports(RuleKey::playerRadius, raw)) return std::nullopt;
    return static_cast<int16_t>(raw);
}

std::optional<Rules> tryRulesOfRaw(ConfigRuleWords words) {
    // Lets the code below use the record's own word numbers: word(5) is element 2 of the span.
    const auto word = [&words](unsigned index) { return words[index - firstRuleWord]; };
    const std::optional<RespawnMode> mode = tryRespawnModeOfRaw(word(modeWord));
    if (!mode) return std::nullopt;
    const std::optional<int16_t> playerRadius = tryPlayerRadiusOfRaw(word(playerRadiusWord));
    if (!playerRadius) return std::nullopt;
    std::optional<Rules> rules = Rules{};
    for (const KeyedWord& keyed : keyedWords) {
        // Each step yields a new set of rules or none. The test has to follow at once, as the next
        // round dereferences the result.
        rules = Rules::trySet(*rules, keyed.key, word(keyed.word));
        if (!rules) return std::nullopt;
    }
    const std::optional<F32Bits> shaftRange = tryNonZeroPatternOfRaw(word(shaftRangeWord));
    if (!shaftRange) return std::nullopt;
    // These three were read outside the table and are stored only now, when every check has
    // passed.
    rules->mode = *mode;
    rules->playerRadius = *playerRadius;
    rules->shaftRange = *shaftRange;
    return rules;
}

std::optional<NativeMachine> tryNewMachine(const ConfigWords& words) {
    const std::optional<Rules> rules =
        tryRulesOfRaw(ConfigRuleWords(words.data() + firstRuleWord, configWordCount - 3));
    if (!rules) return std::nullopt;
    std::expected<VersionedState, Error> state =
        Machine::init(MachineEpoch{words[0]}, *rules, MonotonicDurationNs{words[1]}, words[2]);
    // Valid rules are not enough: the initial state can still be refused, and the error's detail
    // is dropped here.
    if (!state) return std::nullopt;
    return NativeMachine::fresh(std::move(*state));
}

std::optional<NativeMachine> machineNewManaged(std::span<const uint8_t> bytes) {
    const std::optional<ConfigWords> words = tryDecodeConfigWords(bytes);
    if (!words) return std::nullopt;
    return tryNewMachine(*words);
}

}  // namespace QzGameMachine::Bridge::Native
