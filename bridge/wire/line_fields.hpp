// How the host describes the fields of the machine's text lines: the same
// vocabulary as the machine's line schema, in which the build writes the
// host's line tables and records (tools/wire_tables.cpp) and a test holds
// them against it.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace qz_game_machine::wire_generated {

// In the order of the machine's line kinds.
enum class LineFieldKind : uint8_t {
    u64,
    int_,
    range,
    flag,
    actor,
    opt_actor,
    vec3_bits,
    bytes,
    bounded_bytes,
    named_enum,
    slot,
    bool_,
    opt_int,
    coded_enum,
    u32,
};

struct LineField {
    std::string_view name;
    LineFieldKind kind = LineFieldKind::u64;
    uint64_t lo = 0;             // range only
    uint64_t hi = 0;             // range; the byte limit of bounded_bytes
    std::string_view enum_type;  // named_enum and coded_enum: "BotProfile", …
};

constexpr LineField line_field(std::string_view name, LineFieldKind kind) {
    return LineField{name, kind, 0, 0, {}};
}
constexpr LineField line_range(std::string_view name, uint64_t lo, uint64_t hi) {
    return LineField{name, LineFieldKind::range, lo, hi, {}};
}
constexpr LineField line_bounded_bytes(std::string_view name, uint64_t max_bytes) {
    return LineField{name, LineFieldKind::bounded_bytes, 0, max_bytes, {}};
}
constexpr LineField line_enum(std::string_view name, LineFieldKind kind, std::string_view type) {
    return LineField{name, kind, 0, 0, type};
}

// A field of a line record as its reader takes it: the kind (and a coded
// enumeration's count of codes) fixed when the reader is compiled, the row
// that describes the field beside it.
template <LineFieldKind Kind, uint64_t Codes = 0>
struct FieldOf {
    const LineField& row;
};

// A line whose kind word picks one of several field lists.
struct LineVariant {
    std::string_view keyword;
    std::string_view variant_name;
    std::span<const LineField> fields;
};

struct LineRow {
    std::string_view keyword;
    std::span<const LineField> head;
    std::span<const LineVariant> variants;  // empty for a line without a kind word
};

}  // namespace qz_game_machine::wire_generated
