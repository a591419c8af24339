// The vocabulary of the boundary's tables: enumerations, the kinds of the
// binary records' words (descriptive only), and the kinds of the text lines'
// fields with the one renderer that every schema-driven line goes through.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "machine/model/Model.hpp"
#include "machine/types/Identity.hpp"

namespace QzGameMachine::Bridge::Schema {

// One (wire name, code) pair; in every table the code is the position.
struct EnumVariant {
    std::string_view name;
    uint64_t code = 0;
};

struct Enumeration {
    std::string_view typeName;
    std::span<const EnumVariant> variants;
};

// The kind of one 64-bit word of a command or configuration record. No code
// interprets it: the decoders check each word themselves.
struct WireKind {
    enum class Code : uint8_t { u64, i64, u32, u8, u16, bool_, range, enum_, actor };

    Code code = Code::u64;
    uint64_t lo = 0;  // range only
    uint64_t hi = 0;
    const Enumeration* enumeration = nullptr;  // enum_ only

    static constexpr WireKind u64() { return {Code::u64}; }
    static constexpr WireKind i64() { return {Code::i64}; }
    static constexpr WireKind u32() { return {Code::u32}; }
    static constexpr WireKind u8() { return {Code::u8}; }
    static constexpr WireKind u16() { return {Code::u16}; }
    static constexpr WireKind bool_() { return {Code::bool_}; }
    static constexpr WireKind range(uint64_t low, uint64_t high) {
        return {Code::range, low, high};
    }
    static constexpr WireKind enum_(const Enumeration& e) { return {Code::enum_, 0, 0, &e}; }
    static constexpr WireKind actor() { return {Code::actor}; }

    // Two for an actor (slot, then occupant epoch), one for every other kind.
    static constexpr unsigned words(const WireKind& kind) {
        return kind.code == Code::actor ? 2 : 1;
    }
};

// "u64", "i64", …, "enum", "actor".
std::string_view wireKindName(WireKind::Code code);

struct WireField {
    std::string_view name;
    WireKind kind;
};

struct CommandSpec {
    std::string_view camelName;
    std::string_view pascalName;
    std::string_view wireName;
    std::span<const WireField> fields;
    uint64_t opcode = 0;

    // The body words the command uses: an actor field counts two.
    static constexpr unsigned words(const CommandSpec& entry) {
        unsigned n = 0;
        for (const auto& field : entry.fields) n += WireKind::words(field.kind);
        return n;
    }
};

// What a line renderer hands over for one field. Bytes and text are borrowed
// for the call and never kept.
struct LineValue {
    using Bytes = std::span<const uint8_t>;
    // The alternatives in constructor order: the index is the tag.
    using Value =
        std::variant<uint64_t, int64_t, bool, ActorId, std::optional<ActorId>,
                     QzGamelogicModel::Vec3F32, Bytes, std::string_view, std::optional<int64_t>>;

    Value value;

    static constexpr LineValue u64(uint64_t v) { return {Value(std::in_place_index<0>, v)}; }
    static constexpr LineValue int_(int64_t v) { return {Value(std::in_place_index<1>, v)}; }
    static constexpr LineValue bool_(bool v) { return {Value(std::in_place_index<2>, v)}; }
    static constexpr LineValue actor(ActorId v) { return {Value(std::in_place_index<3>, v)}; }
    static constexpr LineValue optActor(std::optional<ActorId> v) {
        return {Value(std::in_place_index<4>, v)};
    }
    static constexpr LineValue vec(QzGamelogicModel::Vec3F32 v) {
        return {Value(std::in_place_index<5>, v)};
    }
    static constexpr LineValue bytes(Bytes v) { return {Value(std::in_place_index<6>, v)}; }
    // A byte string held in a std::string (display names, message texts).
    static LineValue bytes(std::string_view v) {
        return bytes(Bytes(reinterpret_cast<const uint8_t*>(v.data()), v.size()));
    }
    static constexpr LineValue text(std::string_view v) {
        return {Value(std::in_place_index<7>, v)};
    }
    static constexpr LineValue optInt(std::optional<int64_t> v) {
        return {Value(std::in_place_index<8>, v)};
    }
};

// The kind of one field of a text line. Each kind takes exactly one LineValue
// constructor and gives a fixed number of tokens.
struct LineKind {
    enum class Code : uint8_t {
        u64,
        int_,
        range,
        flag,
        actor,
        optActor,
        vec3Bits,
        bytes,
        boundedBytes,
        namedEnum,
        slot,
        bool_,
        optInt,
        codedEnum,
        u32,
    };

    Code code = Code::u64;
    uint64_t lo = 0;                           // range
    uint64_t hi = 0;                           // range; the byte limit of boundedBytes
    const Enumeration* enumeration = nullptr;  // namedEnum, codedEnum

    static constexpr LineKind u64() { return {Code::u64}; }
    static constexpr LineKind int_() { return {Code::int_}; }
    static constexpr LineKind range(uint64_t low, uint64_t high) {
        return {Code::range, low, high};
    }
    static constexpr LineKind flag() { return {Code::flag}; }
    static constexpr LineKind actor() { return {Code::actor}; }
    static constexpr LineKind optActor() { return {Code::optActor}; }
    static constexpr LineKind vec3Bits() { return {Code::vec3Bits}; }
    static constexpr LineKind bytes() { return {Code::bytes}; }
    static constexpr LineKind boundedBytes(uint64_t maxBytes) {
        return {Code::boundedBytes, 0, maxBytes};
    }
    static constexpr LineKind namedEnum(const Enumeration& e) {
        return {Code::namedEnum, 0, 0, &e};
    }
    static constexpr LineKind slot() { return {Code::slot}; }
    static constexpr LineKind bool_() { return {Code::bool_}; }
    static constexpr LineKind optInt() { return {Code::optInt}; }
    static constexpr LineKind codedEnum(const Enumeration& e) {
        return {Code::codedEnum, 0, 0, &e};
    }
    static constexpr LineKind u32() { return {Code::u32}; }

    // The tokens the kind gives for the value, or none when it refuses it.
    static std::optional<std::vector<std::string>> render(const LineKind& kind,
                                                          const LineValue& value);
    // The same tokens appended to a line, each after one space; false, with
    // the line as it was, when the kind refuses the value.
    static bool appendTokens(std::string& line, const LineKind& kind, const LineValue& value);
    // The most bytes the kind writes for any value it takes, spaces
    // included; 0 for the kinds whose tokens grow with the value.
    static constexpr size_t maxFixedBytes(const LineKind& kind) {
        switch (kind.code) {
            case Code::flag:
                return 2;
            case Code::bool_:
                return 6;
            case Code::actor:
            case Code::optActor:
                return 2 * 21;
            case Code::vec3Bits:
                return 3 * 21;
            case Code::bytes:
            case Code::boundedBytes:
            case Code::namedEnum:
                return 0;
            default:
                return 21;  // a space and a 64-bit decimal with its sign
        }
    }
    static constexpr bool growsWithValue(const LineKind& kind) {
        return kind.code == Code::bytes || kind.code == Code::boundedBytes ||
               kind.code == Code::namedEnum;
    }
    // The most bytes the kind writes for this value.
    static size_t maxTokenBytes(const LineKind& kind, const LineValue& value);
    // The tokens written at `at`, which has room for maxTokenBytes: the end
    // of what was written, or null (nothing written) when the kind refuses
    // the value.
    static char* writeTokens(char* at, const LineKind& kind, const LineValue& value);
    // How many tokens the kind gives: 2 for the actor kinds, 3 for vectors.
    static constexpr unsigned tokenCount(const LineKind& kind) {
        switch (kind.code) {
            case Code::actor:
            case Code::optActor:
                return 2;
            case Code::vec3Bits:
                return 3;
            default:
                return 1;
        }
    }
};

// "u64", "int", …, "codedEnum", "u32".
std::string_view lineKindName(LineKind::Code code);

// The two tokens of an actor, slot then occupant epoch, each after one space.
void renderActorTokens(std::string& line, ActorId actor);

struct LineField {
    std::string_view name;
    LineKind kind;
};

// A list of fields rendered in order, appended to the line: all of them, or
// nothing at all when a count or a value does not fit.
bool appendFieldTokens(std::string& line, std::span<const LineField> fields,
                       std::span<const LineValue> values);

// The bytes of a list's tokens that do not depend on the values, and
// whether some field's tokens do.
constexpr size_t maxFixedFieldBytes(std::span<const LineField> fields) {
    size_t bytes = 0;
    for (const LineField& field : fields) bytes += LineKind::maxFixedBytes(field.kind);
    return bytes;
}
constexpr bool anyGrowsWithValue(std::span<const LineField> fields) {
    for (const LineField& field : fields) {
        if (LineKind::growsWithValue(field.kind)) return true;
    }
    return false;
}

// The most bytes the fields' tokens take for these values (only the fields
// that grow with their values are looked at when the count fits), and the
// tokens of a list written at `at` with that much room: the end, or null
// when a count or a value does not fit.
size_t maxFieldTokenBytes(std::span<const LineField> fields, std::span<const LineValue> values);
size_t maxGrowingFieldBytes(std::span<const LineField> fields, std::span<const LineValue> values);
char* writeFieldTokens(char* at, std::span<const LineField> fields,
                       std::span<const LineValue> values);

}  // namespace QzGameMachine::Bridge::Schema
