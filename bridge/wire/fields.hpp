// How the host describes the 64-bit words of its binary records: the same
// vocabulary as the machine's schema tables, so that a test can hold the two
// against each other.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace qz_game_machine::wire_generated {

enum class WireKind : uint8_t { u64, i64, u32, u8, u16, bool_, range, enum_, actor };

struct WireField {
    std::string_view name;
    WireKind kind = WireKind::u64;
    uint64_t lo = 0;             // range only
    uint64_t hi = 0;             // range only
    std::string_view enum_type;  // enum only: "RejectReason", …
};

constexpr WireField field(std::string_view name, WireKind kind) {
    return WireField{name, kind, 0, 0, {}};
}
constexpr WireField range_field(std::string_view name, uint64_t lo, uint64_t hi) {
    return WireField{name, WireKind::range, lo, hi, {}};
}
constexpr WireField enum_field(std::string_view name, std::string_view enum_type) {
    return WireField{name, WireKind::enum_, 0, 0, enum_type};
}

// An actor takes two words (slot, then occupant epoch), every other field one.
constexpr size_t word_count(std::span<const WireField> fields) {
    size_t words = 0;
    for (const WireField& f : fields) {
        words += f.kind == WireKind::actor ? 2 : 1;
    }
    return words;
}

}  // namespace qz_game_machine::wire_generated
