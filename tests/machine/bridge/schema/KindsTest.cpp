// The field kinds of the text lines, as one table of cases, and the matrix of
// kinds against value constructors; the word kinds and a command's words.
#include "machine/bridge/schema/Kinds.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/bridge/schema/Enumerations.hpp"
#include "tests/support/SchemaDump.hpp"

namespace QzGameMachine::Bridge::Schema {
namespace schema_kinds_test {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;
using Tokens = std::vector<std::string>;

// Pins how single values become tokens on a text line: which value constructor a kind takes, which
// numbers or names it accepts, and how many tokens it writes. A table of cases goes through both
// the rendering call that returns tokens and the one that appends to a line, and the two must
// agree on what is refused. Further tests try kinds against constructors, compare codes and counts
// with a fixture, and check that a list of fields is written whole or not at all.
struct RenderCase {
    const char* what;
    LineKind kind;
    LineValue value;
    // An empty optional means the value must be refused, which differs from an absent value: that
    // one is rendered as "-".
    std::optional<Tokens> expected;
};

TEST(SchemaLineKind, RendersEveryKindAndEdge) {
    const std::vector<uint8_t> twoBytes = {80, 49};
    const std::vector<uint8_t> bytes96(96, 7);
    const std::vector<uint8_t> bytes97(97, 7);
    // One seven and 95 more after commas make 96 numbers in a single token, the longest list the
    // bounded kind below accepts.
    std::string sevens96 = "7";
    for (int i = 1; i < 96; ++i) sevens96 += ",7";
    // The second component is negative zero, which printing as a number could confuse with zero;
    // as raw bits it comes out as 2147483648, and 1.0 as 1065353216.
    const Vec3F32 unitX{F32Bits{0x3F80'0000}, F32Bits{0x8000'0000}, F32Bits{0}};
    // Limits are tried on both sides: 127 and 128 for the range, 7 and 8 for the slot, 96 and 97
    // bytes for the bounded list. The string holding 255 and 0 is given its length, because
    // without it the view would end at the null byte. The last case shows that a fitting number is
    // still refused when it comes from the wrong constructor.
    const std::vector<RenderCase> cases = {
        {"u64 max", LineKind::u64(), LineValue::u64(UINT64_MAX), Tokens{"18446744073709551615"}},
        {"u64 zero", LineKind::u64(), LineValue::u64(0), Tokens{"0"}},
        {"int -5", LineKind::int_(), LineValue::int_(-5), Tokens{"-5"}},
        {"int 0", LineKind::int_(), LineValue::int_(0), Tokens{"0"}},
        {"int min", LineKind::int_(), LineValue::int_(INT64_MIN), Tokens{"-9223372036854775808"}},
        {"int max", LineKind::int_(), LineValue::int_(INT64_MAX), Tokens{"9223372036854775807"}},
        {"range lo", LineKind::range(0, 127), LineValue::u64(0), Tokens{"0"}},
        {"range hi", LineKind::range(0, 127), LineValue::u64(127), Tokens{"127"}},
        {"range above", LineKind::range(0, 127), LineValue::u64(128), std::nullopt},
        {"range below lo", LineKind::range(1, 2), LineValue::u64(0), std::nullopt},
        {"range at lo", LineKind::range(1, 2), LineValue::u64(1), Tokens{"1"}},
        {"flag true", LineKind::flag(), LineValue::bool_(true), Tokens{"1"}},
        {"flag false", LineKind::flag(), LineValue::bool_(false), Tokens{"0"}},
        {"bool true", LineKind::bool_(), LineValue::bool_(true), Tokens{"true"}},
        {"bool false", LineKind::bool_(), LineValue::bool_(false), Tokens{"false"}},
        {"actor", LineKind::actor(), LineValue::actor(ActorId{3, OccupantEpoch{UINT64_MAX}}),
         Tokens{"3", "18446744073709551615"}},
        {"optActor present", LineKind::optActor(),
         LineValue::optActor(ActorId{2, OccupantEpoch{11}}), Tokens{"2", "11"}},
        {"optActor absent", LineKind::optActor(), LineValue::optActor(std::nullopt),
         Tokens{"-", "-"}},
        {"vec3Bits", LineKind::vec3Bits(), LineValue::vec(unitX),
         Tokens{"1065353216", "2147483648", "0"}},
        {"bytes", LineKind::bytes(), LineValue::bytes(LineValue::Bytes(twoBytes)), Tokens{"80,49"}},
        {"bytes empty", LineKind::bytes(), LineValue::bytes(LineValue::Bytes()), Tokens{"-"}},
        {"bytes 255 0", LineKind::bytes(), LineValue::bytes(std::string_view("\xFF\0", 2)),
         Tokens{"255,0"}},
        {"boundedBytes 96", LineKind::boundedBytes(96), LineValue::bytes(LineValue::Bytes(bytes96)),
         Tokens{sevens96}},
        {"boundedBytes 97", LineKind::boundedBytes(96), LineValue::bytes(LineValue::Bytes(bytes97)),
         std::nullopt},
        {"boundedBytes empty", LineKind::boundedBytes(96), LineValue::bytes(LineValue::Bytes()),
         Tokens{"-"}},
        {"namedEnum boom", LineKind::namedEnum(soundKindEnum), LineValue::text("boom"),
         Tokens{"boom"}},
        {"namedEnum Boom", LineKind::namedEnum(soundKindEnum), LineValue::text("Boom"),
         std::nullopt},
        {"namedEnum empty", LineKind::namedEnum(soundKindEnum), LineValue::text(""), std::nullopt},
        {"namedEnum with space", LineKind::namedEnum(messageAudienceEnum), LineValue::text("all "),
         std::nullopt},
        {"slot 7", LineKind::slot(), LineValue::u64(7), Tokens{"7"}},
        {"slot 8", LineKind::slot(), LineValue::u64(8), std::nullopt},
        {"optInt absent", LineKind::optInt(), LineValue::optInt(std::nullopt), Tokens{"-"}},
        {"optInt -90", LineKind::optInt(), LineValue::optInt(-90), Tokens{"-90"}},
        {"codedEnum 4", LineKind::codedEnum(botProfileEnum), LineValue::u64(4), Tokens{"4"}},
        {"codedEnum 5", LineKind::codedEnum(botProfileEnum), LineValue::u64(5), std::nullopt},
        {"u32 max", LineKind::u32(), LineValue::u64(4294967295u), Tokens{"4294967295"}},
        {"u32 2^32", LineKind::u32(), LineValue::u64(4294967296u), std::nullopt},
        {"u64 given an int", LineKind::u64(), LineValue::int_(3), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto got = LineKind::render(c.kind, c.value);
        EXPECT_EQ(got, c.expected);
        if (got) {
            // The token count depends on the kind alone, not on the value: an absent actor still
            // writes two dashes, so the fields after it keep their positions.
            EXPECT_EQ(got->size(), LineKind::tokenCount(c.kind));
            for (const auto& token : *got) {
                EXPECT_FALSE(token.empty());
                // Tokens are parted by spaces and lines by newlines, so whitespace inside a token
                // would break the splitting.
                EXPECT_EQ(token.find_first_of(" \n\r\t"), std::string::npos);
            }
        }
        // A refusal leaves the line exactly as it was.
        std::string line = "head";
        // The appending call starts from a non-empty line, so a separator or token written before
        // the refusal would show.
        const bool appended = LineKind::appendTokens(line, c.kind, c.value);
        EXPECT_EQ(appended, c.expected.has_value());
        if (!appended) {
            EXPECT_EQ(line, "head");
        }
    }
}

// Each kind takes exactly one value constructor; every other one is refused.
TEST(SchemaLineKind, EachKindAcceptsExactlyOneConstructor) {
    // The values are small enough to pass the limits of the kinds they belong to: 1 lies in the
    // range 0 to 2, is a slot and is a profile code, and no bytes at all fit a bound of 96. A
    // refusal can therefore only come from the constructor.
    const std::array<LineValue, 9> oneOfEach = {
        LineValue::u64(1),
        LineValue::int_(1),
        LineValue::bool_(true),
        LineValue::actor(ActorId{1, OccupantEpoch{1}}),
        LineValue::optActor(ActorId{1, OccupantEpoch{1}}),
        LineValue::vec(Vec3F32{}),
        LineValue::bytes(LineValue::Bytes()),
        LineValue::text("boom"),
        LineValue::optInt(1),
    };
    // The constructor index each kind takes, in kind-code order.
    const std::array<std::pair<LineKind, size_t>, 15> kinds = {{
        {LineKind::u64(), 0},
        {LineKind::int_(), 1},
        {LineKind::range(0, 2), 0},
        {LineKind::flag(), 2},
        {LineKind::actor(), 3},
        {LineKind::optActor(), 4},
        {LineKind::vec3Bits(), 5},
        {LineKind::bytes(), 6},
        {LineKind::boundedBytes(96), 6},
        {LineKind::namedEnum(soundKindEnum), 7},
        {LineKind::slot(), 0},
        {LineKind::bool_(), 2},
        {LineKind::optInt(), 8},
        {LineKind::codedEnum(botProfileEnum), 0},
        {LineKind::u32(), 0},
    }};
    for (size_t k = 0; k < kinds.size(); ++k) {
        // The position must equal the numeric code, so a kind inserted in the middle of the enum
        // fails here.
        EXPECT_EQ(static_cast<size_t>(kinds[k].first.code), k);
        for (size_t v = 0; v < oneOfEach.size(); ++v) {
            SCOPED_TRACE(testing::Message() << lineKindName(kinds[k].first.code) << " value " << v);
            // Confirms that the array is in the order of the variant's alternatives, since the
            // expected indices rely on it.
            EXPECT_EQ(oneOfEach[v].value.index(), v);
            // Of the 15 times 9 pairs, exactly 15 may render, one for each kind.
            EXPECT_EQ(LineKind::render(kinds[k].first, oneOfEach[v]).has_value(),
                      v == kinds[k].second);
        }
    }
}

TEST(SchemaKinds, CodesNamesWordsAndTokensMatchTheFixture) {
    std::string dump;
    for (unsigned c = 0; c < 9; ++c) {
        // Only the code is set here, so the dump is limited to the name and the word count, which
        // need no bounds or enumeration.
        const WireKind kind{static_cast<WireKind::Code>(c)};
        dump += "wire-kind " + std::to_string(c) + " " + std::string(wireKindName(kind.code)) +
                " words " + std::to_string(WireKind::words(kind)) + "\n";
    }
    const std::array<const char*, 9> valueNames = {"u64", "int",   "bool", "actor", "optActor",
                                                   "vec", "bytes", "text", "optInt"};
    // Maps a kind's code to an index in valueNames: code 8, the bounded bytes, gives 6 and so
    // "bytes". Kinds that share a constructor repeat its index.
    const std::array<size_t, 15> valueOfKind = {0, 1, 0, 2, 3, 4, 5, 6, 6, 7, 0, 2, 8, 0, 0};
    for (unsigned c = 0; c < 15; ++c) {
        const LineKind kind{static_cast<LineKind::Code>(c)};
        dump += "line-kind " + std::to_string(c) + " " + std::string(lineKindName(kind.code)) +
                " value " + valueNames[valueOfKind[c]] + " tokens " +
                std::to_string(LineKind::tokenCount(kind)) + "\n";
    }
    EXPECT_EQ(dump, TestSupport::readSchemaFixture("kinds.txt"));
    EXPECT_EQ(WireKind::words(WireKind::actor()), 2u);
    EXPECT_EQ(WireKind::words(WireKind::enum_(gameModeEnum)), 1u);
    EXPECT_EQ(TestSupport::dumpWireKind(WireKind::range(1, 64)), "range 1 64");
}

TEST(SchemaKinds, CommandWordsCountAnActorTwice) {
    const std::array<WireField, 3> actorAndTwo = {{
        {"actor", WireKind::actor()},
        {"serial", WireKind::u64()},
        {"observed_ns", WireKind::u64()},
    }};
    // The actor takes two words and the two numbers one each, which makes 4 from three fields.
    EXPECT_EQ(CommandSpec::words(CommandSpec{"a", "A", "a", actorAndTwo, 4}), 4u);
    // Without fields the count is 0, so the 14 at the end of the initializer plays no part in it.
    EXPECT_EQ(CommandSpec::words(CommandSpec{"b", "B", "b", {}, 14}), 0u);
}

TEST(SchemaKinds, FieldListsRenderWholeOrNotAtAll) {
    const std::array<LineField, 2> fields = {{{"a", LineKind::u64()}, {"b", LineKind::slot()}}};
    std::string line = "k";
    const std::array<LineValue, 2> good = {LineValue::u64(5), LineValue::u64(7)};
    // The first value fits and only the second is out of range, so the refusal comes after a field
    // that could already have been written.
    const std::array<LineValue, 2> bad = {LineValue::u64(5), LineValue::u64(8)};
    EXPECT_TRUE(appendFieldTokens(line, fields, good));
    EXPECT_EQ(line, "k 5 7");
    EXPECT_FALSE(appendFieldTokens(line, fields, bad));
    // One value for two fields is refused even though that value fits its field.
    EXPECT_FALSE(appendFieldTokens(line, fields, std::span(good).first(1)));
    // Both refusals must leave the earlier successful text untouched, with no part of a second
    // attempt behind it.
    EXPECT_EQ(line, "k 5 7");
    std::string actor = "x";
    // Writes the slot and then the epoch, each after a space, so the caller's line needs no
    // trailing space.
    renderActorTokens(actor, ActorId{0, OccupantEpoch{42}});
    EXPECT_EQ(actor, "x 0 42");
}

}  // namespace schema_kinds_test
}  // namespace QzGameMachine::Bridge::Schema
