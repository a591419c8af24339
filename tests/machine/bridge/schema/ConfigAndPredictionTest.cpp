// The configuration record's table, the prediction records and the legacy
// limits, word for word.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "machine/bridge/schema/Config.hpp"
#include "machine/bridge/schema/Enumerations.hpp"
#include "machine/bridge/schema/Prediction.hpp"
#include "machine/model/Respawn.hpp"
#include "tests/support/SchemaDump.hpp"

namespace QzGameMachine::Bridge::Schema {
namespace config_prediction_test {

// Flattens the configuration table and the prediction records into text, one line per field or
// item, and compares the whole with a stored fixture, so a renamed, reordered or retyped entry
// shows up as a text difference. Facts the text does not carry, such as lookup by exact name and
// the constants of the binary header, are then pinned by value. The tests share no state beyond
// the schema tables they read.
TEST(SchemaConfig, TableMatchesTheFixture) {
    std::string dump;
    std::set<std::string_view> names;
    for (const auto& f : configSchema()) {
        const auto kind = TestSupport::dumpWireKind(f.kind);
        TestSupport::appendDumpLine(dump, {"config", f.name, kind});
        names.insert(f.name);
    }
    EXPECT_EQ(dump, TestSupport::readSchemaFixture("config.txt"));
    EXPECT_EQ(names.size(), 43u);
    // Eight times the row count is 344, so there are 43 rows; with 43 distinct names in the set,
    // no name occurs twice.
    EXPECT_EQ(8 * configSchema().size(), 344u);
    for (size_t i = 0; i < configSchema().size(); ++i) {
        // Index 3 is the one row of enumeration kind, so its enumeration pointer can be read
        // below.
        const bool isEnum = configSchema()[i].kind.code == WireKind::Code::enum_;
        EXPECT_EQ(isEnum, i == 3) << i;
    }
    const auto* modes = configSchema()[3].kind.enumeration;
    ASSERT_EQ(modes, &gameModeEnum);
    // The variants are indexed by the numeric value of RespawnMode, so their order has to follow
    // that enum; a mode inserted in one place alone would shift the names.
    EXPECT_EQ(
        modes->variants[static_cast<size_t>(QzGamelogicModel::RespawnMode::midairRocket)].name,
        "midair-rocket");
    EXPECT_EQ(modes->variants[static_cast<size_t>(QzGamelogicModel::RespawnMode::clanArena)].name,
              "clan-arena");
}

TEST(SchemaPrediction, RecordsMatchTheFixture) {
    std::string dump;
    for (const auto& r : predictionRecordSchema()) {
        // A record with an array item has no single size, so its line says "array" where the
        // others give their byte count.
        bool hasArray = false;
        for (const auto& item : r.items) hasArray |= item.form == PredictionItem::Form::array;
        const auto fixed =
            hasArray ? std::string("array") : std::to_string(predictionFixedPrefixBytes(r));
        TestSupport::appendDumpLine(dump, {"record", r.name, fixed});
        for (const auto& item : r.items) {
            if (item.form == PredictionItem::Form::array) {
                TestSupport::appendDumpLine(dump, {" ", "array", item.name, "of", item.element,
                                                   "counted-by", item.countField});
            } else {
                const auto count = std::to_string(item.count);
                TestSupport::appendDumpLine(
                    dump, {" ", "scalar", item.name, predictionScalarName(item.type), "x", count});
            }
        }
    }
    EXPECT_EQ(dump, TestSupport::readSchemaFixture("prediction-records.txt"));
}

TEST(SchemaPrediction, SizesHeaderAndLegacyLimits) {
    const auto input = tryPredictionRecord("Input");
    // An unknown name gives an empty result, so the test stops here rather than dereference it.
    ASSERT_TRUE(input);
    EXPECT_EQ(predictionFixedPrefixBytes(*input), 9u);
    EXPECT_EQ(computePredictionInputBodyBytes(), 9u);
    EXPECT_EQ(predictionFixedPrefixBytes(*tryPredictionRecord("TimestampedInput")), 17u);
    const auto advance = tryPredictionRecord("AdvanceResult");
    ASSERT_TRUE(advance);
    EXPECT_EQ(predictionFixedPrefixBytes(*advance), 192u);
    // The last header number repeats this record's size, so the two have to change together.
    EXPECT_EQ(predictionFixedPrefixBytes(*advance), predictionBinarySchema.numbers.back());
    EXPECT_FALSE(tryPredictionRecord("advanceresult"));
    EXPECT_FALSE(tryPredictionRecord("Input "));
    // An array item counts nothing: a surface's prefix is its flag, count and normal.
    EXPECT_EQ(predictionFixedPrefixBytes(*tryPredictionRecord("WorldSurface")), 1u + 4u + 24u);

    const std::array<uint64_t, 9> numbers = {12,    67108864, 1048576, 65536, 1048576,
                                             65536, 256,      65536,   192};
    EXPECT_EQ(predictionBinarySchema.numbers, numbers);
    EXPECT_EQ(predictionBinarySchema.version, 3u);
    // The length is given explicitly, so the comparison does not depend on a null after the four
    // characters.
    EXPECT_EQ(std::string(predictionBinarySchema.magic.data(), 4), "QZPD");
    EXPECT_EQ(predictionBinarySchema.furtherBytes, (std::array<uint8_t, 4>{1, 3, 5, 6}));
    EXPECT_EQ(legacyGameStateSize, 16952u);
    EXPECT_EQ(legacyMaxPlayers, 8u);
    EXPECT_EQ(legacyMaxEntities, 128u);
    EXPECT_EQ(legacySoundCount, 27u);
}

}  // namespace config_prediction_test
}  // namespace QzGameMachine::Bridge::Schema
