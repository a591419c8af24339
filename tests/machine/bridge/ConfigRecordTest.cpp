// Creating a machine from the configuration record: which words pass, where
// each goes, and what a fresh machine holds.
#include "machine/bridge/ConfigRecord.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "machine/Machine.hpp"
#include "machine/bridge/schema/Config.hpp"
#include "machine/types/GameplayRng.hpp"
#include "tests/support/RecordWriters.hpp"

namespace QzGameMachine::Bridge::Native {
namespace {

using QzGamelogicModel::RespawnMode;
using TestRecords::bytesOfWords;
using TestRecords::configWordsOf;
using TestRecords::hostDefaultConfig;

constexpr uint64_t kAllOnes = UINT64_MAX;

std::vector<uint64_t> configRecordBaseWords() {
    std::vector<uint64_t> words = configWordsOf(hostDefaultConfig());
    words[16] = 0;  // no time limit, so that sacrifice passes too
    return words;
}

// Takes the whole path from words to bytes to machine. The result is empty if either the decoding
// of the record or the creation of the machine refuses it.
std::optional<NativeMachine> configRecordCreate(const std::vector<uint64_t>& words) {
    const std::vector<uint8_t> bytes = bytesOfWords(words);
    return machineNewManaged(bytes);
}

// Runs the rules' decoding alone. The first three words, epoch, client timeout and seed, are not
// rules and are skipped, so the rule view starts at word 3. The vector must hold the full
// configWordCount words, because the length is not checked here.
std::optional<Rules> configRecordRules(const std::vector<uint64_t>& words) {
    return tryRulesOfRaw(ConfigRuleWords(words.data() + 3, configWordCount - 3));
}

TEST(ConfigRecord, TheTestWriterFollowsTheSchema) {
    const auto schema = Schema::configSchema();
    const auto writers = TestRecords::configWordWriters();
    // The sizes are asserted first because the loop indexes both lists by the schema's length.
    ASSERT_EQ(writers.size(), schema.size());
    for (size_t i = 0; i < schema.size(); ++i)
        EXPECT_EQ(writers[i].name, schema[i].name) << "row " << i;
}

TEST(ConfigRecord, TheRecordIsExactly344Bytes) {
    // 43 words of 8 bytes make 344.
    EXPECT_EQ(configRecordBytes(), 344u);
    const std::vector<uint8_t> valid = bytesOfWords(configRecordBaseWords());
    ASSERT_TRUE(machineNewManaged(valid));
    // One byte short and one byte long are both refused, and so is 352, which is a whole extra
    // word.
    for (const size_t size : {size_t{0}, size_t{343}, size_t{345}, size_t{352}}) {
        SCOPED_TRACE(size);
        std::vector<uint8_t> bytes = valid;
        // Cuts the valid record or pads it with zeros, so the length is the sole thing wrong with
        // the longer ones.
        bytes.resize(size, 0);
        EXPECT_FALSE(tryDecodeConfigWords(bytes));
        EXPECT_FALSE(machineNewManaged(bytes));
    }
    // Zeros have the length, but a player radius of 0.
    EXPECT_TRUE(tryDecodeConfigWords(std::vector<uint8_t>(344, 0)));
    // Splitting the record into words checks its length and not its contents, so the zeros get
    // past that step and are stopped by the rules.
    EXPECT_FALSE(machineNewManaged(std::vector<uint8_t>(344, 0)));
}

TEST(ConfigRecord, WordsAreLittleEndian) {
    std::vector<uint8_t> bytes(344, 0);
    // Fills the last word, bytes 336 to 343, with 0x10 to 0x17. The first of them must end up as
    // the lowest byte.
    for (uint8_t j = 0; j < 8; ++j) bytes[8 * 42 + j] = static_cast<uint8_t>(0x10 + j);
    const std::optional<ConfigWords> words = tryDecodeConfigWords(bytes);
    ASSERT_TRUE(words);
    EXPECT_EQ((*words)[42], 0x1716151413121110u);
    // The word before stays zero, so the bytes have not leaked over the boundary.
    EXPECT_EQ((*words)[41], 0u);
}

// One change to the base record with the outcome of both stages. A record may decode into rules
// and still be refused when the machine is built from them.
struct ConfigEdge {
    std::vector<std::pair<unsigned, uint64_t>> words;  // set over the base
    bool decodes;                                      // the rules pass
    bool creates;                                      // and the machine is built
};

TEST(ConfigRecord, EachWordAtItsEdges) {
    const uint64_t sign32 = 0x80000000u;
    // Words 35 and 37 are float bits. For 35, 0x3F800000 is 1.0 and the next float up is refused,
    // as are negative zero and the smallest subnormal. For 37, -1.0 and negative zero decode, but
    // no machine is built. Word 41 is a double: its largest finite value and smallest subnormal
    // pass, while infinity, NaN and negative zero don't. Mode 7 is sacrifice, which decodes with a
    // time limit of 1 but can't be created with it.
    std::vector<ConfigEdge> table = {
        {{{3, 7}}, true, true},
        {{{3, 8}}, false, false},
        {{{4, 1}}, true, true},
        {{{4, 32767}}, true, true},
        {{{4, 0}}, false, false},
        {{{4, 32768}}, false, false},
        {{{10, 30000}}, true, true},
        {{{10, 30001}}, false, false},
        {{{17, 200}}, true, true},
        {{{17, 201}}, false, false},
        {{{34, 65535}}, true, true},
        {{{34, 65536}}, false, false},
        {{{36, 65535}}, true, true},
        {{{36, 65536}}, false, false},
        {{{16, 2147483647}}, true, true},
        {{{16, 2147483648}}, false, false},
        {{{31, 1}}, false, false},
        {{{24, 2}}, false, false},
        {{{33, 2}}, false, false},
        {{{24, 1}, {33, 1}}, true, true},
        {{{24, 0}, {33, 0}}, true, true},
        {{{35, 0x3F800000}}, true, true},
        {{{35, 0}}, true, true},
        {{{35, 0x3F800001}}, false, false},
        {{{35, sign32}}, false, false},
        {{{35, 1}}, false, false},
        {{{37, 0xBF800000}}, true, false},
        {{{37, sign32}}, true, false},
        {{{41, 0}}, true, true},
        {{{41, 1}}, true, true},
        {{{41, 0x7FEFFFFFFFFFFFFF}}, true, true},
        {{{41, 0x3FF0000000000000}}, true, true},
        {{{41, 0x7FF0000000000000}}, false, false},
        {{{41, 0x7FF8000000000000}}, false, false},
        {{{41, 0x8000000000000000}}, false, false},
        {{{3, 7}, {16, 0}}, true, true},
        {{{3, 7}, {16, 1}}, true, false},
    };
    // These four words are floats too. Refused are zero, infinity, NaN, the smallest subnormal and
    // a value with a bit above the low 32.
    for (const unsigned word : {21u, 22u, 23u, 38u}) {
        for (const uint64_t refused : {uint64_t{0}, uint64_t{0x7F800000}, uint64_t{0x7FC00000},
                                       uint64_t{1}, uint64_t{0x100000000}})
            table.push_back({{{word, refused}}, false, false});
        // -1.0 passes both stages, so the sign of these four is not restricted.
        table.push_back({{{word, 0xBF800000}}, true, true});
    }
    // Epoch, client timeout and seed use the full 64 bits, and neither end of the range is
    // refused.
    for (const unsigned word : {0u, 1u, 2u})
        for (const uint64_t any : {uint64_t{0}, kAllOnes})
            table.push_back({{{word, any}}, true, true});

    for (const ConfigEdge& edge : table) {
        // Starts again from the base for each edge, so changes don't add up from one case to the
        // next.
        std::vector<uint64_t> words = configRecordBaseWords();
        std::string trace;
        for (const auto& [word, value] : edge.words) {
            words[word] = value;
            trace += std::to_string(word);
            trace += ':';
            trace += std::to_string(value);
            trace += ' ';
        }
        SCOPED_TRACE(trace);
        // The stages are checked apart, which shows whether a refusal came from the rules or from
        // the machine.
        EXPECT_EQ(configRecordRules(words).has_value(), edge.decodes);
        EXPECT_EQ(configRecordCreate(words).has_value(), edge.creates);
    }
}

TEST(ConfigRecord, NoWordButTheInaccuracyTakesHighBits) {
    const std::vector<uint64_t> base = configRecordBaseWords();
    // Words 0 to 2 are left out because they are 64 bits wide, and 41 because it is a double. The
    // other 39 words must fit in 32 bits.
    for (unsigned word = 3; word <= 42; ++word) {
        if (word == 41) continue;
        for (unsigned bit = 32; bit < 64; ++bit) {
            std::vector<uint64_t> words = base;
            // One high bit is set over a valid low half. A decoder that cut the word to 32 bits
            // would see a good value and accept it.
            words[word] |= uint64_t{1} << bit;
            SCOPED_TRACE(testing::Message() << "word " << word << " bit " << bit);
            EXPECT_FALSE(configRecordCreate(words));
        }
    }
}

// Every word a value of its own, each within its word's range.
std::vector<uint64_t> configRecordDistinctWords() {
    // Distinct values reveal swapped fields: if two of the numbered words changed places, both
    // would read wrong.
    std::vector<uint64_t> w(43, 0);
    w[0] = 0xE0E0E0E0E0E0E0E1;
    w[1] = 0xD1D1D1D1D1D1D1D2;
    w[2] = 0xC2C2C2C2C2C2C2C3;
    w[3] = 6;
    w[4] = 31;
    for (unsigned i = 5; i <= 42; ++i)
        w[i] = 1000 + i;  // every range reaches 1042 but the regenerations' and physics'
    // The two regenerations get smaller numbers because 1017 is over the limit of 200.
    w[17] = 117;
    w[18] = 118;
    w[31] = 0;
    // The two switches get opposite values, so exchanging self damage and powerups would show.
    w[24] = 1;
    w[33] = 0;
    w[21] = 0x42010000;          // 32.25f
    w[22] = 0x40100000;          // 2.25f
    w[23] = 0x40500000;          // 3.25f
    w[35] = 0x3F400000;          // 0.75f
    w[37] = 0x45000000;          // 2048.0f
    w[38] = 0x44800000;          // 1024.0f
    w[41] = 0x4097700000000000;  // 1500.0
    return w;
}

TEST(ConfigRecord, EachWordLandsInItsField) {
    const std::vector<uint64_t> w = configRecordDistinctWords();
    const std::optional<NativeMachine> machine = configRecordCreate(w);
    ASSERT_TRUE(machine);
    const Rules& r = machine->state.core.rules;
    // Mode 6 on the wire is dmm4.
    EXPECT_EQ(r.mode, RespawnMode::dmm4);
    EXPECT_EQ(r.playerRadius, 31);
    EXPECT_EQ(r.start, (StartingResources{1005, 1006, 1007, 1008, 1009}));
    EXPECT_EQ(r.railDamage, 1010u);
    EXPECT_EQ(r.railReload, 1011u);
    EXPECT_EQ(r.fragLimit, 1012u);
    EXPECT_EQ(r.shaftDamage, 1013u);
    EXPECT_EQ(r.shaftReload, 1014u);
    EXPECT_EQ(r.rocketReload, 1015u);
    EXPECT_EQ(r.timeLimit, 1016u);
    EXPECT_EQ(r.healthRegen, 117u);
    EXPECT_EQ(r.armorRegen, 118u);
    EXPECT_EQ(r.captureLimit, 1019u);
    EXPECT_EQ(r.rocketDamage, 1020u);
    // Floats are compared by their bits, which allows no rounding and would tell 0 from negative
    // zero.
    EXPECT_EQ(r.rocketRadius.bits, 0x42010000u);
    EXPECT_EQ(r.selfFactor.bits, 0x40100000u);
    EXPECT_EQ(r.weakFactor.bits, 0x40500000u);
    EXPECT_TRUE(r.selfDamage);
    EXPECT_EQ(r.gravity, 1025);
    EXPECT_EQ(r.jumpSpeed, 1026);
    EXPECT_EQ(r.maxSpeed, 1027);
    EXPECT_EQ(r.groundAccel, 1028);
    EXPECT_EQ(r.airAccel, 1029);
    EXPECT_EQ(r.friction, 1030);
    EXPECT_EQ(r.physicsMode, 0);
    EXPECT_EQ(r.knockback, 1032u);
    EXPECT_FALSE(r.powerups);
    EXPECT_EQ(r.noItem, 1034u);
    EXPECT_EQ(r.armorAbsorb.bits, 0x3F400000u);
    EXPECT_EQ(r.noWeapon, 1036u);
    EXPECT_EQ(r.rocketSpeed.bits, 0x45000000u);
    EXPECT_EQ(r.shaftRange.bits, 0x44800000u);
    EXPECT_EQ(r.arenaRoundLimit, 1039u);
    EXPECT_EQ(r.arenaRoundTimeLimit, 1040u);
    EXPECT_EQ(r.botInaccuracy, 0x4097700000000000u);
    EXPECT_EQ(r.railTrail, 1042u);
    // No word carries the item radius. The decoder fills it in, and none of the values set above
    // is 512.
    EXPECT_EQ(r.itemRadius, 512);

    const VersionedState& state = machine->state;
    EXPECT_EQ(state.revision, Revision{0});
    EXPECT_EQ(state.machineEpoch, MachineEpoch{w[0]});
    EXPECT_EQ(state.core.clientTimeout, MonotonicDurationNs{w[1]});
    // The state holds the generator made from the seed and not the seed itself, so the expected
    // value has to be seeded the same way.
    EXPECT_EQ(state.core.rng, GameplayRng::seed(w[2]));
    EXPECT_EQ(machine->outcome, NativeOutcome(NativeOutcome::initialized{}));
    EXPECT_EQ(machine->triggerSurfaces, nullptr);
    EXPECT_EQ(machine->geometry, nullptr);
    EXPECT_FALSE(machine->lastFrameTick);

    // Exactly what the machine's own creation gives for those rules.
    const auto init = Machine::init(MachineEpoch{w[0]}, r, MonotonicDurationNs{w[1]}, w[2]);
    ASSERT_TRUE(init);
    EXPECT_EQ(state, *init);
}

TEST(ConfigRecord, TheWriterGivesBackTheRecordOfEveryAcceptedRecord) {
    // The vector is taken by value because the loop overwrites its first three words.
    for (std::vector<uint64_t> words : {configRecordBaseWords(), configRecordDistinctWords()}) {
        // Gives the three wide words different values near the top of their range: all ones, then
        // one and two less.
        for (const unsigned word : {0u, 1u, 2u}) words[word] = kAllOnes - word;
        const std::optional<NativeMachine> machine = configRecordCreate(words);
        ASSERT_TRUE(machine);
        // Everything is read back from the machine except the seed. That comes from the input,
        // since the machine keeps just the generator's state.
        const TestRecords::ConfigValues values{machine->state.machineEpoch.value,
                                               machine->state.core.clientTimeout.value, words[2],
                                               machine->state.core.rules};
        // Equality over all 43 words means that the decoded rules kept enough to rebuild each word
        // bit for bit.
        EXPECT_EQ(configWordsOf(values), words);
    }
}

}  // namespace
}  // namespace QzGameMachine::Bridge::Native
