// The response line rows word for word, their token counts, and lines that
// are written whole or not at all.
#include "machine/bridge/schema/ResponseLines.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/SchemaDump.hpp"

namespace QzGameMachine::Bridge::Schema {
namespace schema_lines_test {

using Chosen = ResponseLineSpec::ChosenVariant;
using Values = std::vector<LineValue>;

// Checks the response rows in three ways: the table's dump against a fixture, chosen lines against
// their literal text, and generated lines against the token count computed from the row. That
// count is the sum over the fields plus one for each keyword, and tokensOf supplies the sum to
// both the dump and the generated check. The literal cases mostly pair a valid line with a close
// miss, such as a number one too high or a name one letter short. Refusals must also leave the
// caller's buffer as it was.
unsigned tokensOf(std::span<const LineField> fields) {
    unsigned n = 0;
    for (const auto& f : fields) n += LineKind::tokenCount(f.kind);
    return n;
}

TEST(SchemaResponseLines, TableMatchesTheFixtureWithItsTokenCounts) {
    std::string dump;
    for (const auto& row : responseLineSchema()) {
        // The added 1 is the row's keyword; the count covers the head alone, and the variants
        // below add their own.
        dump += "line " + std::string(row.keyword) + " " + std::string(row.typeName) + " tokens " +
                std::to_string(1 + tokensOf(row.headFields)) + "\n";
        for (const auto& f : row.headFields)
            dump +=
                "  head " + std::string(f.name) + " " + TestSupport::dumpLineKind(f.kind) + "\n";
        for (const auto& v : row.variants) {
            // Here the 1 is the variant's keyword, so a full line has the head's count plus this
            // one.
            dump += "  variant " + std::string(v.keyword) + " " + std::string(v.typeName) +
                    " tokens " + std::to_string(1 + tokensOf(v.fields)) + "\n";
            for (const auto& f : v.fields)
                dump += "    field " + std::string(f.name) + " " +
                        TestSupport::dumpLineKind(f.kind) + "\n";
        }
    }
    EXPECT_EQ(dump, TestSupport::readSchemaFixture("response-lines.txt"));
    EXPECT_EQ(responseLineSchema().size(), 24u);
}

ActorId actorAt(uint64_t slot, uint64_t epoch) {
    return ActorId{slot, OccupantEpoch{epoch}};
}

// Looks up the row by keyword and renders it, with no variant unless one is given. An unknown
// keyword is recorded as a failure of its own, because an empty result alone would let the tests
// that expect a refusal pass for a misspelt row.
std::optional<std::string> renderRow(
    std::string_view keyword, const Values& head,
    const std::optional<std::pair<std::string_view, Values>>& variant = std::nullopt) {
    const auto entry = tryResponseLineSpec(keyword);
    EXPECT_TRUE(entry) << keyword;
    // A fatal assertion cannot be used in a function that returns a value, so it returns before
    // the empty entry is dereferenced.
    if (!entry) return std::nullopt;
    std::optional<Chosen> chosen;
    if (variant) chosen = Chosen{variant->first, variant->second};
    return ResponseLineSpec::render(*entry, head, chosen);
}

TEST(SchemaResponseLines, TheLinesOfTheTable) {
    const Values spectatorHead = {LineValue::actor(actorAt(3, 7)), LineValue::u64(1),
                                  LineValue::u64(5000), LineValue::bool_(true)};
    EXPECT_EQ(renderRow("project", spectatorHead, {{"spectator", {}}}),
              std::optional<std::string>("project 3 7 1 5000 true spectator"));
    // The same head is refused without a variant, with one in the wrong case, and with a value
    // that the variant has no field for.
    EXPECT_FALSE(renderRow("project", spectatorHead));
    EXPECT_FALSE(renderRow("project", spectatorHead, {{"Spectator", {}}}));
    EXPECT_FALSE(renderRow("project", spectatorHead, {{"spectator", {LineValue::u64(1)}}}));

    const Values queued = {LineValue::actor(actorAt(1, 2)), LineValue::u64(0)};
    EXPECT_EQ(renderRow("queued", queued), std::optional<std::string>("queued 1 2 0"));
    // The reverse case: this row has no variants, so naming one is refused although the head is
    // valid.
    EXPECT_FALSE(renderRow("queued", queued, {{"spectator", {}}}));

    const Values prepare = {LineValue::u64(9), LineValue::u64(10), LineValue::u64(11)};
    // 7 is the highest number this head takes; 8 fails the whole line although the variant's
    // values are valid.
    EXPECT_FALSE(renderRow("delivery", {LineValue::u64(8)}, {{"prepare-human", prepare}}));
    EXPECT_EQ(renderRow("delivery", {LineValue::u64(7)}, {{"prepare-human", prepare}}),
              std::optional<std::string>("delivery 7 prepare-human 9 10 11"));
    // The last two are signed, so -90 is written with its sign, and zero as a plain 0.
    const Values forced = {LineValue::u64(1), LineValue::u64(2), LineValue::u64(3),
                           LineValue::int_(-90), LineValue::int_(0)};
    const auto forcedLine = renderRow("delivery", {LineValue::u64(0)}, {{"forced-view", forced}});
    EXPECT_EQ(forcedLine, std::optional<std::string>("delivery 0 forced-view 1 2 3 -90 0"));

    // Empty text becomes a dash, so the line keeps its four tokens and does not end in a space.
    EXPECT_EQ(renderRow("identity",
                        {LineValue::actor(actorAt(0, 1)), LineValue::bytes(std::string_view())}),
              std::optional<std::string>("identity 0 1 -"));
    EXPECT_EQ(renderRow("identity", {LineValue::actor(actorAt(0, 1)),
                                     LineValue::bytes(std::string_view("AB"))}),
              std::optional<std::string>("identity 0 1 65,66"));

    const QzGamelogicModel::Vec3F32 zero{};
    // Only the slot and the sound's name vary; the remaining values are zeros, which give nine
    // tokens: two numbers, two vectors of three and one more number.
    const auto sound = [&](uint64_t wireSlot, std::string_view kind) {
        return renderRow("sound", {LineValue::u64(wireSlot), LineValue::text(kind),
                                   LineValue::u64(0), LineValue::u64(0), LineValue::vec(zero),
                                   LineValue::vec(zero), LineValue::u64(0)});
    };
    EXPECT_EQ(sound(127, "flag-captured"),
              std::optional<std::string>("sound 127 flag-captured 0 0 0 0 0 0 0 0 0"));
    // One letter short of a known name, which shows that a prefix is not enough.
    EXPECT_FALSE(sound(127, "flag-capture"));
    EXPECT_FALSE(sound(128, "boom"));

    // The last field is an absent number and gives a lone dash, distinct from the minus sign in
    // -7.
    EXPECT_EQ(renderRow("view-lock",
                        {LineValue::actor(actorAt(2, 3)), LineValue::u64(4), LineValue::u64(5),
                         LineValue::int_(6), LineValue::int_(-7), LineValue::optInt(std::nullopt)}),
              std::optional<std::string>("view-lock 2 3 4 5 6 -7 -"));
}

// One value too many or too few, each fitting its kind, gives nothing.
TEST(SchemaResponseLines, WrongCountsGiveNothingAndLeaveTheBufferAsItWas) {
    const auto entry = tryResponseLineSpec("protection");
    ASSERT_TRUE(entry);
    const Values two = {LineValue::actor(actorAt(1, 1)), LineValue::u64(5)};
    Values three = two;
    // The extra value equals the one before it, so only the count can be the reason for the
    // refusal.
    three.push_back(LineValue::u64(5));
    std::string doc = "before\n";
    EXPECT_TRUE(ResponseLineSpec::appendLine(doc, *entry, two, std::nullopt));
    // The line is written without a newline at its end.
    EXPECT_EQ(doc, "before\nprotection 1 1 5");
    doc = "before\n";
    EXPECT_FALSE(ResponseLineSpec::appendLine(doc, *entry, three, std::nullopt));
    EXPECT_FALSE(ResponseLineSpec::appendLine(doc, *entry, std::span(two).first(1), std::nullopt));
    // The digits would look the same, but the field takes an unsigned number and this is a signed
    // one.
    const Values wrongKind = {LineValue::actor(actorAt(1, 1)), LineValue::int_(5)};
    EXPECT_FALSE(ResponseLineSpec::appendLine(doc, *entry, wrongKind, std::nullopt));
    // The three refused calls share the buffer, so a partial write by any of them would be found
    // here.
    EXPECT_EQ(doc, "before\n");
}

// Every row renders with values of its kinds, and the line splits into
// exactly the row's token count.
TEST(SchemaResponseLines, EveryRowAndVariantSplitsIntoItsTokenCount) {
    // Picks a value that the kind accepts, so that a failure to render points to the row and not
    // to the input.
    const auto valueFor = [](const LineKind& kind) {
        using Code = LineKind::Code;
        switch (kind.code) {
            case Code::int_:
                return LineValue::int_(-1);
            case Code::flag:
            case Code::bool_:
                return LineValue::bool_(true);
            case Code::actor:
                return LineValue::actor(ActorId{7, OccupantEpoch{1}});
            case Code::optActor:
                // Even when absent, this kind gives two tokens, as many as a present actor would.
                return LineValue::optActor(std::nullopt);
            case Code::vec3Bits:
                return LineValue::vec(QzGamelogicModel::Vec3F32{});
            case Code::bytes:
            case Code::boundedBytes:
                // Gives 97,98, a single token, because the bytes are joined by a comma without a
                // space.
                return LineValue::bytes(std::string_view("ab"));
            case Code::namedEnum:
                return LineValue::text(kind.enumeration->variants[0].name);
            case Code::optInt:
                return LineValue::optInt(std::nullopt);
            case Code::range:
                // The upper bound lies within the range, while 0 would fall below one that starts
                // at 1.
                return LineValue::u64(kind.hi);
            default:
                return LineValue::u64(0);
        }
    };
    const auto valuesFor = [&](std::span<const LineField> fields) {
        Values values;
        for (const auto& f : fields) values.push_back(valueFor(f.kind));
        return values;
    };
    // Counts spaces and adds one, which equals the number of tokens only if no space is doubled,
    // leading or trailing; the checks before the count establish that.
    const auto countTokens = [](const std::string& line) {
        EXPECT_EQ(line.find("  "), std::string::npos);
        EXPECT_NE(line.front(), ' ');
        EXPECT_NE(line.back(), ' ');
        EXPECT_EQ(line.find('\n'), std::string::npos);
        return 1 + std::count(line.begin(), line.end(), ' ');
    };
    for (const auto& row : responseLineSchema()) {
        SCOPED_TRACE(row.keyword);
        const Values head = valuesFor(row.headFields);
        if (row.variants.empty()) {
            const auto line = ResponseLineSpec::render(row, head, std::nullopt);
            // The line is dereferenced next, so a refusal has to end the test here.
            ASSERT_TRUE(line);
            EXPECT_EQ(countTokens(*line), 1 + tokensOf(row.headFields));
            // A row without variants must refuse one even if the name exists in another row.
            EXPECT_FALSE(ResponseLineSpec::render(row, head, Chosen{"alive", {}}));
        }
        for (const auto& v : row.variants) {
            const Values values = valuesFor(v.fields);
            const auto line = ResponseLineSpec::render(row, head, Chosen{v.keyword, values});
            ASSERT_TRUE(line) << v.keyword;
            // The 2 stands for the row's and the variant's keywords: "project 3 7 1 5000 true
            // spectator" has these two, five head tokens and no variant fields, so 7.
            EXPECT_EQ(countTokens(*line), 2 + tokensOf(row.headFields) + tokensOf(v.fields));
        }
    }
    // The total is fixed as a plain number too, since the comparisons above take both sides from
    // the same table and would not notice a lost field.
    EXPECT_EQ(1 + tokensOf(tryResponseLineSpec("rules")->headFields), 41u);
    EXPECT_EQ(1 + tokensOf(tryResponseLineSpec("beam")->headFields), 27u);
}

TEST(SchemaResponseLines, LookupTakesKeywordsByteForByte) {
    EXPECT_TRUE(tryResponseLineSpec("view-lock"));
    // The type name is stored with the row but is not a key: looking it up finds nothing.
    EXPECT_EQ(tryResponseLineSpec("view-lock")->typeName, "ViewLockLine");
    EXPECT_FALSE(tryResponseLineSpec("ViewLockLine"));
    EXPECT_FALSE(tryResponseLineSpec("View-lock"));
    EXPECT_FALSE(tryResponseLineSpec("view-lock "));
    // Effects have a table of their own, so their word is not a row here.
    EXPECT_FALSE(tryResponseLineSpec("effect"));
    EXPECT_FALSE(tryResponseLineSpec(""));
}

}  // namespace schema_lines_test
}  // namespace QzGameMachine::Bridge::Schema
