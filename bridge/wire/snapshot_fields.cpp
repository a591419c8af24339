/*
 * Turns the words of a snapshot line into typed values. The read_field overloads draw from one
 * shared decoder::Words cursor, so the order of calls decides which word lands in which member,
 * and a failed read passes the cursor's error on. parse_line_fields in the header makes those
 * calls in the record's field order and finishes with expect_no_trailing_word. Sound kinds go
 * through one name table in both directions, the code being the index.
 */
#include "bridge/wire/snapshot_fields.hpp"

#include <algorithm>

namespace qz_game_machine::wire_generated {

namespace {

// The sound kinds' wire names by code, from the machine's enumerations.
#include "bridge/wire/snapshot_enum_names.inc"

}  // namespace

std::span<const std::string_view> sound_kind_names() {
    return soundKindNames;
}

std::string_view wire_name(SoundKind kind) {
    // A value cast from a code past the table gives an empty view instead of an out-of-range read.
    const auto code = static_cast<size_t>(kind);
    return code < soundKindNames.size() ? soundKindNames[code] : std::string_view{};
}

std::optional<SoundKind> sound_kind_from_name(std::string_view word) {
    const auto found = std::find(soundKindNames.begin(), soundKindNames.end(), word);
    if (found == soundKindNames.end()) return std::nullopt;
    // The position found is the code, so the table must stay in enumerator order: a match at index
    // 0 gives the kind with code 0.
    return static_cast<SoundKind>(found - soundKindNames.begin());
}

std::expected<void, Error> expect_no_trailing_word(const decoder::Words& words,
                                                   std::string_view keyword) {
    if (!words.at_end()) {
        return std::unexpected(Error::invalid("trailing `" + std::string(keyword) + "` fields"));
    }
    return {};
}

std::expected<void, Error> read_field(decoder::Words& words, uint64_t& value) {
    const auto word = words.u64();
    if (!word) return std::unexpected(word.error());
    // Assigned only after the word has parsed, so a failed read leaves the caller's value as it
    // was.
    value = *word;
    return {};
}

std::expected<void, Error> read_field(decoder::Words& words, int64_t& value) {
    const auto word = words.i64();
    if (!word) return std::unexpected(word.error());
    value = *word;
    return {};
}

std::expected<void, Error> read_field(decoder::Words& words, uint32_t& value) {
    const auto word = words.u32();
    if (!word) return std::unexpected(word.error());
    value = *word;
    return {};
}

std::expected<void, Error> read_field(decoder::Words& words, bool& value) {
    const auto word = words.u64();
    if (!word) return std::unexpected(word.error());
    value = *word != 0;
    return {};
}

std::expected<void, Error> read_field(decoder::Words& words, uint8_t& value) {
    const auto word = words.u64();
    if (!word) return std::unexpected(word.error());
    // A larger slot keeps 255 so that the range checks still see it.
    value = static_cast<uint8_t>(std::min<uint64_t>(*word, 255));
    return {};
}

std::expected<void, Error> read_field(decoder::Words& words, Vec3Bits& value) {
    // Coordinates are stored as they are read: if the second word fails, the first is already
    // overwritten. parse_line_fields drops the whole record in that case.
    for (uint32_t& coordinate : value) {
        const auto word = words.u32();
        if (!word) return std::unexpected(word.error());
        coordinate = *word;
    }
    return {};
}

std::expected<void, Error> read_field(decoder::Words& words, SoundKind& value) {
    const auto word = words.next();
    if (!word) return std::unexpected(word.error());
    const auto kind = sound_kind_from_name(*word);
    if (!kind) {
        return std::unexpected(Error::invalid("unknown SoundKind `" + std::string(*word) + "`"));
    }
    value = *kind;
    return {};
}

}  // namespace qz_game_machine::wire_generated
