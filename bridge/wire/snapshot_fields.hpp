// The value kinds of the snapshot projection's lines and the one reader that
// takes a line's fields in the order its record lists them. Each line record
// lists its fields once, by name, in a static `fields` visitor (the build
// writes those of the sections from the machine's line schema); the reader
// and the check against the machine's line rows both walk that list, so the
// order the host reads is the order it is checked against.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "bridge/decoder.hpp"
#include "bridge/error.hpp"

namespace qz_game_machine::wire_generated {

// Three single-precision bit patterns, x, y and z.
using Vec3Bits = std::array<uint32_t, 3>;

// SoundKind, each enumerator its wire name in PascalCase: written by the
// build from the machine's enumerations.
#include "bridge/wire/snapshot_enum_types.inc"

// The 21 words in code order ("boom", "death1", …, "flag-captured").
std::span<const std::string_view> sound_kind_names();
std::string_view wire_name(SoundKind kind);
// Byte for byte; "Boom" is not "boom".
std::optional<SoundKind> sound_kind_from_name(std::string_view word);

// What the C++ type of a record member says about the words it takes:
// uint64_t u64, int64_t i64, uint32_t u32, bool an unsigned decimal where any
// non-zero value is true, uint8_t a slot (an unsigned decimal limited to
// 255), Vec3Bits three u32 words, SoundKind one word of the kind list.
enum class SnapshotFieldKind : uint8_t { u64, i64, u32, bool_, slot, vec3, sound_kind };

constexpr SnapshotFieldKind kind_of(const uint64_t&) {
    return SnapshotFieldKind::u64;
}
constexpr SnapshotFieldKind kind_of(const int64_t&) {
    return SnapshotFieldKind::i64;
}
constexpr SnapshotFieldKind kind_of(const uint32_t&) {
    return SnapshotFieldKind::u32;
}
constexpr SnapshotFieldKind kind_of(const bool&) {
    return SnapshotFieldKind::bool_;
}
constexpr SnapshotFieldKind kind_of(const uint8_t&) {
    return SnapshotFieldKind::slot;
}
constexpr SnapshotFieldKind kind_of(const Vec3Bits&) {
    return SnapshotFieldKind::vec3;
}
constexpr SnapshotFieldKind kind_of(const SoundKind&) {
    return SnapshotFieldKind::sound_kind;
}

std::expected<void, Error> read_field(decoder::Words& words, uint64_t& value);
std::expected<void, Error> read_field(decoder::Words& words, int64_t& value);
std::expected<void, Error> read_field(decoder::Words& words, uint32_t& value);
std::expected<void, Error> read_field(decoder::Words& words, bool& value);
std::expected<void, Error> read_field(decoder::Words& words, uint8_t& value);
std::expected<void, Error> read_field(decoder::Words& words, Vec3Bits& value);
std::expected<void, Error> read_field(decoder::Words& words, SoundKind& value);

// How many words a field of that type takes.
template <typename Field>
constexpr size_t words_of(const Field&) {
    return 1;
}
constexpr size_t words_of(const Vec3Bits&) {
    return 3;
}

// Refuses the line with "trailing `{keyword}` fields" when a word is left.
std::expected<void, Error> expect_no_trailing_word(const decoder::Words& words,
                                                   std::string_view keyword);

// The rest of a line after its keyword and blank, read into a `Record` field
// by field; a word after the last field gives "trailing `{keyword}` fields".
template <typename Record>
std::expected<Record, Error> parse_line_fields(std::string_view rest, std::string_view keyword) {
    decoder::Words words(rest);
    Record record{};
    std::expected<void, Error> read;
    Record::fields(record, [&](std::string_view, auto& member) {
        if (read) read = read_field(words, member);
    });
    if (!read) return std::unexpected(std::move(read.error()));
    if (auto trailing = expect_no_trailing_word(words, keyword); !trailing) {
        return std::unexpected(std::move(trailing.error()));
    }
    return record;
}

}  // namespace qz_game_machine::wire_generated
