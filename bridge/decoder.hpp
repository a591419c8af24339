// The one reader of the space-separated values of a machine response line.
// A caller strips the line's keyword and hands the rest to a `Words`, then
// takes the fields in order; the first malformed word refuses the line with
// a message that quotes the word and the line.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "bridge/actor_id.hpp"
#include "bridge/error.hpp"

namespace qz_game_machine::decoder {

// Words are maximal runs of characters outside Unicode White_Space; they are
// slices of the line, which the reader borrows and never copies.
class Words {
public:
    explicit Words(std::string_view line) : line_(line) {}

    std::expected<std::string_view, Error> next();
    std::expected<uint64_t, Error> u64();
    std::expected<uint32_t, Error> u32();
    std::expected<int64_t, Error> i64();
    // "-" and one more word (discarded unseen) is no actor; otherwise a slot
    // of 0..255 and an occupant epoch.
    std::expected<std::optional<ActorId>, Error> actor_opt();
    // "-" is empty; otherwise comma-separated decimal bytes, every piece
    // counted (an empty one is refused).
    std::expected<std::vector<uint8_t>, Error> byte_list();

    // Whether no word is left; unlike a read, it builds no refusal.
    bool at_end() const;

private:
    std::optional<std::string_view> take();
    Error truncated() const;

    std::string_view line_;
    size_t cursor_ = 0;
};

}  // namespace qz_game_machine::decoder
