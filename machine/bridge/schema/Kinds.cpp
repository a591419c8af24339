/*
 * Turns typed values into the space-separated tokens of a text line, writing straight into room
 * reserved beforehand. Each append first computes an upper bound on the bytes, then runs a writer
 * that returns the new end, or null when kind and value do not match. The bound and the writer
 * must agree: a kind that writes more than its bound would run past the reserved room. Lists take
 * a short path for the common pairs and fall back to the full dispatch for the rest.
 */
#include "machine/bridge/schema/Kinds.hpp"

#include <algorithm>
#include <array>
#include <type_traits>

#include "machine/base/Text.hpp"

namespace QzGameMachine::Bridge::Schema {

namespace {

// The widest decimal of a 64-bit value, its sign included, and one space.
constexpr size_t maxSpacedDecimal = LineKind::maxFixedBytes(LineKind::u64());

// Writes at most 21 bytes: one space, then up to 20 characters, which is the length of both the
// largest unsigned and the lowest signed 64-bit decimal.
template <typename Integer>
char* writeSpaced(char* at, Integer v) {
    *at++ = ' ';
    if constexpr (std::is_signed_v<Integer>) {
        return Text::writeInteger(at, v);
    } else {
        return Text::writeNat(at, v);
    }
}

char* writeLiteral(char* at, std::string_view text) {
    return std::copy(text.begin(), text.end(), at);
}

// The whole list is one token, so only the first separator is a space: 1, 20, 255 gives "
// 1,20,255". An empty list becomes "-" because an empty token would vanish between spaces and
// shift the fields after it.
char* writeByteList(char* at, LineValue::Bytes bytes) {
    if (bytes.empty()) return writeLiteral(at, " -");
    char separator = ' ';
    for (const uint8_t b : bytes) {
        *at++ = separator;
        at = Text::writeNat(at, b);
        separator = ',';
    }
    return at;
}

// Cannot refuse: neither number is checked against a range here.
char* writeActor(char* at, ActorId actor) {
    at = writeSpaced(at, actor.slot);
    return writeSpaced(at, actor.occupantEpoch.value);
}

// The match is exact, and a kind without an enumeration accepts no name.
bool hasVariantNamed(const Enumeration* e, std::string_view name) {
    if (e == nullptr) return false;
    for (const auto& v : e->variants) {
        if (v.name == name) return true;
    }
    return false;
}

bool hasVariantCoded(const Enumeration* e, uint64_t code) {
    if (e == nullptr) return false;
    for (const auto& v : e->variants) {
        if (v.code == code) return true;
    }
    return false;
}

// The kinds that take LineValue.u64, each with its own bound.
char* writeUnsigned(char* at, const LineKind& kind, uint64_t v) {
    using Code = LineKind::Code;
    // Every bound is tested before the first byte is written, so null means nothing was written.
    // Both ends of a range are allowed: with lo 1 and hi 5, 5 passes and 6 is refused.
    switch (kind.code) {
        case Code::u64:
            break;
        case Code::range:
            if (v < kind.lo || v > kind.hi) return nullptr;
            break;
        case Code::slot:
            if (v > 7) return nullptr;
            break;
        case Code::u32:
            if (v > 0xFFFF'FFFFu) return nullptr;
            break;
        case Code::codedEnum:
            if (!hasVariantCoded(kind.enumeration, v)) return nullptr;
            break;
        // Kinds that take another constructor land here; an int_ field refuses even a small
        // unsigned value.
        default:
            return nullptr;
    }
    return writeSpaced(at, v);
}

// The two boolean kinds differ only in spelling; " false" is the 6 bytes maxFixedBytes allows for.
char* writeBool(char* at, const LineKind& kind, bool v) {
    if (kind.code == LineKind::Code::flag) return writeLiteral(at, v ? " 1" : " 0");
    if (kind.code == LineKind::Code::bool_) return writeLiteral(at, v ? " true" : " false");
    return nullptr;
}

// Writes the stored bits as integers, so no float formatting or rounding is involved.
char* writeVec(char* at, const QzGamelogicModel::Vec3F32& vec) {
    at = writeSpaced(at, vec.x.bits);
    at = writeSpaced(at, vec.y.bits);
    return writeSpaced(at, vec.z.bits);
}

// The kind and value pairs nearly every line is made of, written without
// the general dispatch; anything else goes through writeTokens.
[[gnu::always_inline]] inline char* writeCommonTokens(char* at, const LineKind& kind,
                                                      const LineValue& value) {
    using Code = LineKind::Code;
    const auto& v = value.value;
    // The case numbers are positions in LineValue::Value, so reordering that variant means
    // renumbering here and in writeTokens. A break is not a refusal: an unsigned value for a range
    // field leaves the switch and is checked by writeTokens.
    switch (v.index()) {
        case 0:
            if (kind.code == Code::u64) return writeSpaced(at, *std::get_if<0>(&v));
            break;
        case 1:
            if (kind.code == Code::int_) return writeSpaced(at, *std::get_if<1>(&v));
            break;
        case 2:
            if (kind.code == Code::flag) return writeBool(at, kind, *std::get_if<2>(&v));
            break;
        case 3:
            if (kind.code == Code::actor) return writeActor(at, *std::get_if<3>(&v));
            break;
        case 5:
            if (kind.code == Code::vec3Bits) return writeVec(at, *std::get_if<5>(&v));
            break;
        default:
            break;
    }
    return LineKind::writeTokens(at, kind, value);
}

}  // namespace

// For three bytes the bound is 2 + 4 * 3 = 14, while the longest list, " 255,255,255", takes 12.
// With no bytes it is exactly the 2 of " -".
size_t LineKind::maxTokenBytes(const LineKind& kind, const LineValue& value) {
    if (!growsWithValue(kind)) return maxFixedBytes(kind);
    // Each byte is a separator and at most three digits; none is " -". A
    // value of another constructor is refused before anything is written.
    if (const auto* bytes = std::get_if<6>(&value.value)) return 2 + 4 * bytes->size();
    if (const auto* text = std::get_if<7>(&value.value)) return 1 + text->size();
    return 0;
}

// The value's constructor picks the case and the kind must then agree; nothing is converted
// between signed, unsigned and optional.
char* LineKind::writeTokens(char* at, const LineKind& kind, const LineValue& value) {
    using Code = LineKind::Code;
    const auto& v = value.value;
    switch (v.index()) {
        case 0:
            return writeUnsigned(at, kind, *std::get_if<0>(&v));
        case 1:
            return kind.code == Code::int_ ? writeSpaced(at, *std::get_if<1>(&v)) : nullptr;
        case 2:
            return writeBool(at, kind, *std::get_if<2>(&v));
        case 3:
            return kind.code == Code::actor ? writeActor(at, *std::get_if<3>(&v)) : nullptr;
        case 4: {
            if (kind.code != Code::optActor) return nullptr;
            const auto& actor = *std::get_if<4>(&v);
            // An absent actor still gives two tokens, so the fields after it keep their positions.
            return actor ? writeActor(at, *actor) : writeLiteral(at, " - -");
        }
        case 5:
            return kind.code == Code::vec3Bits ? writeVec(at, *std::get_if<5>(&v)) : nullptr;
        case 6: {
            const auto bytes = *std::get_if<6>(&v);
            // The limit counts the bytes handed in, not the characters written: 96 bytes may take
            // up to 386.
            if (kind.code == Code::boundedBytes && bytes.size() > kind.hi) return nullptr;
            if (kind.code != Code::bytes && kind.code != Code::boundedBytes) return nullptr;
            return writeByteList(at, bytes);
        }
        case 7: {
            const auto text = *std::get_if<7>(&v);
            // Only a variant's own name can stand as a token: no space, no line break.
            if (kind.code != Code::namedEnum || !hasVariantNamed(kind.enumeration, text))
                return nullptr;
            *at++ = ' ';
            return writeLiteral(at, text);
        }
        case 8: {
            if (kind.code != Code::optInt) return nullptr;
            const auto& n = *std::get_if<8>(&v);
            return n ? writeSpaced(at, *n) : writeLiteral(at, " -");
        }
        default:
            return nullptr;
    }
}

bool LineKind::appendTokens(std::string& line, const LineKind& kind, const LineValue& value) {
    return Text::appendWritten(line, maxTokenBytes(kind, value),
                               [&](char* at) { return writeTokens(at, kind, value); });
}

std::optional<std::vector<std::string>> LineKind::render(const LineKind& kind,
                                                         const LineValue& value) {
    std::string line;
    if (!appendTokens(line, kind, value)) return std::nullopt;
    // Every token was appended after one space and holds none itself.
    std::vector<std::string> tokens;
    // Starting at 1 skips the leading space. For " 3 17" the first pass takes "3" and moves start
    // to 3; the second finds no space, takes "17" and sets start to 6, past the size of 5, which
    // ends the loop.
    size_t start = 1;
    while (start <= line.size()) {
        const size_t space = line.find(' ', start);
        const size_t end = space == std::string::npos ? line.size() : space;
        tokens.emplace_back(line.substr(start, end - start));
        start = end + 1;
    }
    return tokens;
}

// The result can be ignored because writeActor never returns null; two decimals need at most 42
// bytes.
void renderActorTokens(std::string& line, ActorId actor) {
    Text::appendWritten(line, 2 * maxSpacedDecimal,
                        [actor](char* at) { return writeActor(at, actor); });
}

size_t maxGrowingFieldBytes(std::span<const LineField> fields, std::span<const LineValue> values) {
    // Zero is enough on a count mismatch, since writeFieldTokens refuses before writing, and the
    // early return keeps values[i] in range.
    if (fields.size() != values.size()) return 0;
    size_t bytes = 0;
    for (size_t i = 0; i < fields.size(); ++i) {
        if (LineKind::growsWithValue(fields[i].kind)) {
            bytes += LineKind::maxTokenBytes(fields[i].kind, values[i]);
        }
    }
    return bytes;
}

// The fixed part depends on the field list alone, so only the growing part has to be worked out
// per call.
size_t maxFieldTokenBytes(std::span<const LineField> fields, std::span<const LineValue> values) {
    return maxFixedFieldBytes(fields) + maxGrowingFieldBytes(fields, values);
}

char* writeFieldTokens(char* at, std::span<const LineField> fields,
                       std::span<const LineValue> values) {
    if (fields.size() != values.size()) return nullptr;
    // Stops at the first refused field and returns null. Tokens of earlier fields are already in
    // the room by then, so the caller must discard them. An empty list with no values succeeds and
    // returns at unchanged.
    for (size_t i = 0; i < fields.size() && at != nullptr; ++i) {
        at = writeCommonTokens(at, fields[i].kind, values[i]);
    }
    return at;
}

bool appendFieldTokens(std::string& line, std::span<const LineField> fields,
                       std::span<const LineValue> values) {
    return Text::appendWritten(line, maxFieldTokenBytes(fields, values),
                               [&](char* at) { return writeFieldTokens(at, fields, values); });
}

std::string_view wireKindName(WireKind::Code code) {
    // Indexed by the code's number, so the order must follow WireKind::Code; a code past the end
    // gives an empty view.
    static constexpr std::array<std::string_view, 9> names = {
        "u64", "i64", "u32", "u8", "u16", "bool", "range", "enum", "actor"};
    const auto i = static_cast<size_t>(code);
    return i < names.size() ? names[i] : std::string_view();
}

std::string_view lineKindName(LineKind::Code code) {
    // Same rule for LineKind::Code: codedEnum is 13 and must stay the fourteenth name.
    static constexpr std::array<std::string_view, 15> names = {
        "u64",          "int",       "range", "flag", "actor",  "optActor",  "vec3Bits", "bytes",
        "boundedBytes", "namedEnum", "slot",  "bool", "optInt", "codedEnum", "u32"};
    const auto i = static_cast<size_t>(code);
    return i < names.size() ? names[i] : std::string_view();
}

}  // namespace QzGameMachine::Bridge::Schema
