// Every row and effect of the schema against a plain reference renderer:
// random values of each field's kind at the edges of their ranges, now and
// then one of the wrong constructor, through the row's own entry and through
// the keyword lookup the machine's renderers use. A line is the reference's
// byte for byte, or refused with the buffer as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "machine/bridge/schema/Effects.hpp"
#include "machine/bridge/schema/Kinds.hpp"
#include "machine/bridge/schema/ResponseLines.hpp"

namespace QzGameMachine::Bridge::Schema {
namespace schema_line_property_test {

using Chosen = ResponseLineSpec::ChosenVariant;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;

// Generates random field values from a fixed seed, renders them with a simple second
// implementation, and demands that the schema's own rendering gives the same text or the same
// refusal. For a row, valuesOf draws the values, referenceFields turns them into the expected
// tokens, and the tests put the keyword in front and compare. Some draws are deliberately out of
// range, of another kind or one too few, so refusals are exercised as well as written lines. The
// reference alone decides what is expected; the generator does not report whether it spoiled a
// value.
struct Rng {
    uint64_t state;

    // The state moves by an odd constant, so it passes through all 64-bit values before it
    // repeats; the shifts and multiplications then scatter neighbouring states. Overflow wraps, as
    // is defined for unsigned numbers.
    uint64_t next() {
        uint64_t z = (state += 0x9E3779B97F4A7C15u);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9u;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBu;
        return z ^ (z >> 31);
    }
    // Gives 0 to n - 1; n must not be zero, since it is the divisor.
    uint64_t below(uint64_t n) { return next() % n; }
    // Small, at a digit boundary, at the type's ends, or anything.
    uint64_t edgy() {
        // The pairs sit on either side of a limit: 7 and 8 for slots, 9 and 10 or 99 and 100 for
        // the digit count, 255 and 256 for a byte, and the two large ones for 32 bits.
        static constexpr uint64_t edges[] = {0,   1,   7,   8,           9,           10,        99,
                                             100, 255, 256, 4294967295u, 4294967296u, UINT64_MAX};
        switch (below(3)) {
            case 0:
                return edges[below(std::size(edges))];
            case 1:
                // Shifting by 0 to 63 spreads the results over all lengths, whereas plain 64-bit
                // draws are nearly all huge. A shift of 64 would be undefined.
                return next() >> below(64);
            default:
                return next();
        }
    }
};

// The values of a round live as long as its lines.
struct Storage {
    // A deque does not move its elements when it grows at the end, so views of earlier entries
    // stay valid; a growing vector could move short strings together with their characters.
    std::deque<std::vector<uint8_t>> bytes;
    std::deque<std::string> texts;
};

// Draws a value from the constructor that the kind takes, but not necessarily one the kind
// accepts. Bytes and made-up texts are placed in the storage, which has to outlive the returned
// value.
LineValue valueOf(const LineKind& kind, Rng& rng, Storage& storage) {
    using Code = LineKind::Code;
    switch (kind.code) {
        case Code::int_:
            // The conversion turns the upper half of the unsigned numbers into negatives, so
            // UINT64_MAX becomes -1.
            return LineValue::int_(static_cast<int64_t>(rng.edgy()));
        case Code::flag:
        case Code::bool_:
            return LineValue::bool_(rng.below(2) == 1);
        case Code::actor:
            return LineValue::actor(ActorId{rng.edgy(), OccupantEpoch{rng.edgy()}});
        case Code::optActor:
            if (rng.below(2) == 0) return LineValue::optActor(std::nullopt);
            return LineValue::optActor(ActorId{rng.edgy(), OccupantEpoch{rng.edgy()}});
        case Code::vec3Bits:
            // Only the low 32 bits survive, so the edge 4294967296 becomes zero bits.
            return LineValue::vec(Vec3F32{F32Bits{static_cast<uint32_t>(rng.edgy())},
                                          F32Bits{static_cast<uint32_t>(rng.edgy())},
                                          F32Bits{static_cast<uint32_t>(rng.edgy())}});
        case Code::bytes:
        case Code::boundedBytes: {
            // At least a quarter of the lists are empty, to exercise the dash; the others reach
            // 109 bytes, enough to exceed a bound of 96.
            auto& bytes = storage.bytes.emplace_back(rng.below(4) == 0 ? 0 : rng.below(110));
            for (auto& b : bytes) b = static_cast<uint8_t>(rng.edgy());
            return LineValue::bytes(LineValue::Bytes(bytes));
        }
        case Code::namedEnum: {
            const auto variants = kind.enumeration->variants;
            // This text is expected to match no variant, and as it contains a space it would also
            // split into two tokens if it were let through.
            if (rng.below(5) == 0) return LineValue::text(storage.texts.emplace_back("no such"));
            return LineValue::text(variants[rng.below(variants.size())].name);
        }
        case Code::optInt:
            if (rng.below(2) == 0) return LineValue::optInt(std::nullopt);
            return LineValue::optInt(static_cast<int64_t>(rng.edgy()));
        case Code::slot:
            // Draws 0 to 9, so 8 and 9, a fifth of the draws, must be refused.
            return LineValue::u64(rng.below(10));
        case Code::codedEnum:
            // Goes two past the number of variants: with five of them, coded 0 to 4, the draws 5
            // and 6 are refused.
            return LineValue::u64(rng.below(kind.enumeration->variants.size() + 2));
        case Code::range:
            // Starts at the lower bound and goes two past the upper: for 1 to 64 it draws 1 to 66.
            // Numbers below the range are not drawn here.
            return LineValue::u64(kind.lo + rng.below(kind.hi - kind.lo + 3));
        case Code::u32:
            // Past 32 bits now and then only: a rules line has fifteen of them.
            return LineValue::u64(rng.below(50) == 0 ? rng.edgy() : rng.edgy() & 0xFFFFFFFFu);
        default:
            return LineValue::u64(rng.edgy());
    }
}

bool hasName(const Enumeration& e, std::string_view name) {
    for (const auto& v : e.variants)
        if (v.name == name) return true;
    return false;
}

// Searches the codes themselves rather than comparing with the table's size, so the reference does
// not assume that codes run without gaps.
bool hasCode(const Enumeration& e, uint64_t code) {
    for (const auto& v : e.variants)
        if (v.code == code) return true;
    return false;
}

std::string actorText(const ActorId& a) {
    return " " + std::to_string(a.slot) + " " + std::to_string(a.occupantEpoch.value);
}

// The tokens as the row's description gives them, each after one space.
std::optional<std::string> referenceTokens(const LineKind& kind, const LineValue& value) {
    using Code = LineKind::Code;
    // The branches follow the value's constructor and then ask whether the kind takes it, so a
    // mismatch ends in a refusal within the branch.
    const auto& v = value.value;
    if (const auto* n = std::get_if<uint64_t>(&v)) {
        // Five kinds take an unsigned number and differ only in their limits; for another kind all
        // the terms are false.
        const bool fits = (kind.code == Code::u64) ||
                          (kind.code == Code::range && *n >= kind.lo && *n <= kind.hi) ||
                          (kind.code == Code::slot && *n <= 7) ||
                          (kind.code == Code::u32 && *n <= 0xFFFFFFFFu) ||
                          (kind.code == Code::codedEnum && hasCode(*kind.enumeration, *n));
        if (!fits) return std::nullopt;
        return " " + std::to_string(*n);
    }
    if (const auto* i = std::get_if<int64_t>(&v)) {
        if (kind.code != Code::int_) return std::nullopt;
        return " " + std::to_string(*i);
    }
    if (const auto* b = std::get_if<bool>(&v)) {
        if (kind.code == Code::flag) return std::string(*b ? " 1" : " 0");
        if (kind.code == Code::bool_) return std::string(*b ? " true" : " false");
        return std::nullopt;
    }
    if (const auto* a = std::get_if<ActorId>(&v)) {
        if (kind.code != Code::actor) return std::nullopt;
        return actorText(*a);
    }
    if (const auto* a = std::get_if<std::optional<ActorId>>(&v)) {
        if (kind.code != Code::optActor) return std::nullopt;
        // The outer pointer says which constructor was used, the optional inside it whether there
        // is an actor; an absent one still gives two tokens.
        return *a ? actorText(**a) : std::string(" - -");
    }
    if (const auto* vec = std::get_if<Vec3F32>(&v)) {
        if (kind.code != Code::vec3Bits) return std::nullopt;
        return " " + std::to_string(vec->x.bits) + " " + std::to_string(vec->y.bits) + " " +
               std::to_string(vec->z.bits);
    }
    if (const auto* bytes = std::get_if<LineValue::Bytes>(&v)) {
        if (kind.code != Code::bytes && kind.code != Code::boundedBytes) return std::nullopt;
        // A bounded list keeps its largest length in hi, the field that a range uses for its upper
        // bound.
        if (kind.code == Code::boundedBytes && bytes->size() > kind.hi) return std::nullopt;
        if (bytes->empty()) return std::string(" -");
        std::string text;
        // The text is empty only before the first byte, which therefore gets the space and the
        // later ones a comma: 65 and 66 give " 65,66".
        for (const uint8_t b : *bytes) text += (text.empty() ? " " : ",") + std::to_string(b);
        return text;
    }
    if (const auto* text = std::get_if<std::string_view>(&v)) {
        // The kind is tested first, because only then is the enumeration pointer used.
        if (kind.code != Code::namedEnum || !hasName(*kind.enumeration, *text)) return std::nullopt;
        return " " + std::string(*text);
    }
    // The other eight constructors have returned by now, so this get cannot throw for a value that
    // holds one.
    const auto& n = std::get<std::optional<int64_t>>(v);
    if (kind.code != Code::optInt) return std::nullopt;
    return n ? " " + std::to_string(*n) : std::string(" -");
}

std::optional<std::string> referenceFields(std::span<const LineField> fields,
                                           const std::vector<LineValue>& values) {
    // The counts are compared before the loop, which indexes both lists with the same number.
    if (fields.size() != values.size()) return std::nullopt;
    std::string text;
    for (size_t i = 0; i < fields.size(); ++i) {
        const auto tokens = referenceTokens(fields[i].kind, values[i]);
        if (!tokens) return std::nullopt;
        text += *tokens;
    }
    return text;
}

// Values for the fields; now and then one of them of a constructor its kind
// may refuse, or one too few.
std::vector<LineValue> valuesOf(std::span<const LineField> fields, Rng& rng, Storage& storage) {
    std::vector<LineValue> values;
    for (const auto& field : fields) values.push_back(valueOf(field.kind, rng, storage));
    // The replacement is drawn for a randomly picked field, possibly of the same kind, so the
    // result may still be valid. The check for an empty list also keeps below from dividing by
    // zero.
    if (!values.empty() && rng.below(10) == 0) {
        const LineField& other = fields[rng.below(fields.size())];
        values[rng.below(values.size())] = valueOf(other.kind, rng, storage);
    }
    if (!values.empty() && rng.below(40) == 0) values.pop_back();
    return values;
}

constexpr int roundsPerRow = 400;

TEST(SchemaLineRendering, EveryRowWritesWhatTheReferenceWrites) {
    Rng rng{77};
    int refused = 0;
    for (const auto& row : responseLineSchema()) {
        SCOPED_TRACE(row.keyword);
        int written = 0;
        for (int round = 0; round < roundsPerRow; ++round) {
            // A new storage for each round, declared before the values that refer to it, so it is
            // destroyed after them.
            Storage storage;
            const auto head = valuesOf(row.headFields, rng, storage);
            std::optional<std::string> expected = referenceFields(row.headFields, head);
            std::optional<Chosen> chosen;
            std::vector<LineValue> variantValues;
            if (!row.variants.empty()) {
                const auto& variant = row.variants[rng.below(row.variants.size())];
                variantValues = valuesOf(variant.fields, rng, storage);
                chosen = Chosen{variant.keyword, variantValues};
                const auto tokens = referenceFields(variant.fields, variantValues);
                // Head and variant must both be valid; if either fails the whole line is expected
                // to be refused, not cut short after the head.
                if (expected && tokens)
                    *expected += " " + std::string(variant.keyword) + *tokens;
                else
                    expected.reset();
            }
            if (expected) expected = std::string(row.keyword) + *expected;

            EXPECT_EQ(ResponseLineSpec::render(row, head, chosen), expected);
            std::string document = "before\n";
            // The same values go through the lookup by keyword, onto a document that already has
            // text, which shows both that the right row is found and that earlier lines survive.
            EXPECT_EQ(appendResponseLine(document, row.keyword, head, chosen),
                      expected.has_value());
            EXPECT_EQ(document, "before\n" + expected.value_or(""));
            written += expected.has_value();
            refused += !expected.has_value();
        }
        // More than 40 of the 400 rounds must produce a line, or a row that refused nearly
        // everything could pass almost untested.
        EXPECT_GT(written, roundsPerRow / 10);
    }
    // The opposite guard, counted over all rows together: refusals must be frequent enough to test
    // them.
    EXPECT_GT(refused, roundsPerRow);
}

TEST(SchemaLineRendering, EveryEffectWritesWhatTheReferenceWrites) {
    Rng rng{78};
    for (const auto& row : effectSchema()) {
        SCOPED_TRACE(row.wireName);
        for (int round = 0; round < roundsPerRow; ++round) {
            Storage storage;
            const auto values = valuesOf(row.fields, rng, storage);
            auto expected = referenceFields(row.fields, values);
            // An effect has no variants, so its line is the wire name followed by the field
            // tokens.
            if (expected) expected = std::string(row.wireName) + *expected;
            EXPECT_EQ(EffectSpec::render(row, values), expected);
        }
    }
}

TEST(SchemaLineRendering, AVariantOutsideTheRowOrMissingIsRefused) {
    // These values fit the row, as the last call proves, so the earlier refusals with this head
    // come from the keyword or the variant.
    const std::vector<LineValue> head = {LineValue::actor(ActorId{1, OccupantEpoch{2}}),
                                         LineValue::u64(1), LineValue::u64(5),
                                         LineValue::bool_(false)};
    std::string document = "x";
    EXPECT_FALSE(appendResponseLine(document, "project", head, Chosen{"alivee", {}}));
    EXPECT_FALSE(appendResponseLine(document, "project", head, std::nullopt));
    EXPECT_FALSE(appendResponseLine(document, "bot", {}, Chosen{"alive", {}}));
    EXPECT_FALSE(appendResponseLine(document, "projects", head, Chosen{"spectator", {}}));
    EXPECT_FALSE(appendResponseLine(document, "", {}, std::nullopt));
    // One buffer serves all the refused calls, so a leftover from any of them would show here.
    EXPECT_EQ(document, "x");
    EXPECT_TRUE(appendResponseLine(document, "project", head, Chosen{"spectator", {}}));
    // The line follows the existing text directly: no newline or space is put in front, so
    // separating lines is left to the caller.
    EXPECT_EQ(document, "xproject 1 2 1 5 false spectator");
}

}  // namespace schema_line_property_test
}  // namespace QzGameMachine::Bridge::Schema
