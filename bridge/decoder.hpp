// The one reader of the space-separated values of a machine response line.
// A caller strips the line's keyword and hands the rest to a `Words`, then
// takes the fields in order; the first malformed word refuses the line with
// a message that quotes the word and the line.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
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
    std::expected<uint64_t, Error> u64() {
        uint64_t value = 0;
        if (plain_u64(value)) return value;
        return full_u64();
    }
    std::expected<uint32_t, Error> u32() {
        uint32_t value = 0;
        if (plain_u32(value)) return value;
        return full_u32();
    }
    std::expected<int64_t, Error> i64() {
        int64_t value = 0;
        if (plain_i64(value)) return value;
        return full_i64();
    }

    // Almost every numeric word is bare ASCII digits ("-" first where a sign
    // is allowed) that end at an ASCII blank or the end of the line: these
    // read such a word in one pass and say whether they did. Any other form,
    // and any value out of range, is left unread for the reads above, which
    // give the same value or the refusal.
    [[gnu::always_inline]] bool plain_u64(uint64_t& value) {
        return plain_unsigned(UINT64_MAX, value);
    }
    bool plain_u32(uint32_t& value);
    [[gnu::always_inline]] bool plain_i64(int64_t& value) { return plain_signed(value); }
    // The same for a word of printable ASCII (and DEL) that ends at a space
    // or the end of the line: the slice `next` would give.
    bool plain_word(std::string_view& word);
    // "-" and one more word (discarded unseen) is no actor; otherwise a slot
    // of 0..255 and an occupant epoch.
    std::expected<std::optional<ActorId>, Error> actor_opt();
    // "-" is empty; otherwise comma-separated decimal bytes, every piece
    // counted (an empty one is refused).
    std::expected<std::vector<uint8_t>, Error> byte_list();

    // Whether no word is left; unlike a read, it builds no refusal.
    bool at_end() const;

  private:
    static bool ascii_blank(unsigned char c) { return c == ' ' || (c >= 0x09 && c <= 0x0D); }

    bool plain_unsigned(uint64_t max, uint64_t& value);
    bool plain_digits(size_t at, uint64_t max, uint64_t& value);
    size_t skip_ascii_blanks();
    bool plain_signed(int64_t& value);
    // Comma-separated bytes of one to three digits each.
    bool plain_byte_list(std::vector<uint8_t>& bytes);
    std::expected<uint64_t, Error> full_u64();
    std::expected<uint32_t, Error> full_u32();
    std::expected<int64_t, Error> full_i64();

    std::optional<std::string_view> take();
    Error truncated() const;

    std::string_view line_;
    size_t cursor_ = 0;
};

[[gnu::always_inline]] inline size_t Words::skip_ascii_blanks() {
    const char* const text = line_.data();
    const size_t size = line_.size();
    size_t at = cursor_;
    while (at < size && ascii_blank(static_cast<unsigned char>(text[at]))) {
        ++at;
    }
    cursor_ = at;
    return at;
}

[[gnu::always_inline]] inline bool Words::plain_digits(size_t at, uint64_t max, uint64_t& value) {
    const char* const text = line_.data();
    const size_t size = line_.size();
    if (at >= size) {
        return false;
    }
    // A single digit before a blank (every flag, most counts) needs no loop.
    // The one blank after a word is passed over at once: every read and
    // `at_end` would skip it first anyway.
    const unsigned first = static_cast<unsigned char>(text[at]) - unsigned{'0'};
    if (first < 10 && (at + 1 == size || text[at + 1] == ' ') && first <= max) {
        cursor_ = at + 1 == size ? size : at + 2;
        value = first;
        return true;
    }
    const char* const start = text + at;
    const char* const end = text + size;
    const char* p = start;
    uint64_t magnitude = 0;
    // Wraps past 19 digits, where the count below refuses the word anyway.
    while (p != end) {
        const unsigned digit = static_cast<unsigned char>(*p) - unsigned{'0'};
        if (digit >= 10) {
            break;
        }
        magnitude = magnitude * 10 + digit;
        ++p;
    }
    const auto digits = static_cast<size_t>(p - start);
    if (digits == 0 || digits > 19 || magnitude > max ||
        (p != end && !ascii_blank(static_cast<unsigned char>(*p)))) {
        return false;
    }
    cursor_ = at + digits + (p != end && *p == ' ' ? 1 : 0);
    value = magnitude;
    return true;
}

namespace eight_digits {

// How many of the eight bytes, first byte lowest, are ASCII digits before
// the first that is not. Each byte is judged on its low seven bits and its
// top bit apart, so that no sum carries into the next byte.
inline unsigned leading(uint64_t chunk) {
    constexpr uint64_t lowBits = 0x7F7F7F7F7F7F7F7Fu;
    constexpr uint64_t topBits = 0x8080808080808080u;
    const uint64_t low = chunk & lowBits;
    const uint64_t aboveNine = low + 0x4646464646464646u;  // top bit where above '9'
    const uint64_t fromZero = low + 0x5050505050505050u;   // top bit where '0' or above
    const uint64_t notDigit = (chunk | aboveNine | ~fromZero) & topBits;
    return notDigit == 0 ? 8 : static_cast<unsigned>(__builtin_ctzll(notDigit)) / 8;
}

// The value of the `count` (1 to 8) leading digits: shifted up so that the
// bytes after them fall out and zeros lead, then combined in pairs, fours
// and eights.
inline uint64_t value(uint64_t chunk, unsigned count) {
    uint64_t digits = (chunk - 0x3030303030303030u) << (8 * (8 - count));
    digits = digits * 10 + (digits >> 8);
    constexpr uint64_t pairMask = 0x000000FF000000FFu;
    constexpr uint64_t high = 100 + (uint64_t{1000000} << 32);
    constexpr uint64_t low = 1 + (uint64_t{10000} << 32);
    return (((digits & pairMask) * high) + (((digits >> 16) & pairMask) * low)) >> 32;
}

}  // namespace eight_digits

// Bit patterns are mostly ten digits long: eight of them are read at once
// where the line holds eight more bytes.
[[gnu::always_inline]] inline bool Words::plain_u32(uint32_t& value) {
    const char* const text = line_.data();
    const size_t size = line_.size();
    const size_t at = skip_ascii_blanks();
    uint64_t magnitude = 0;
    if (std::endian::native != std::endian::little || at + 8 > size) {
        const bool read = plain_digits(at, UINT32_MAX, magnitude);
        value = static_cast<uint32_t>(magnitude);
        return read;
    }
    uint64_t chunk = 0;
    std::memcpy(&chunk, text + at, sizeof chunk);
    const unsigned leading = eight_digits::leading(chunk);
    if (leading == 0) {
        return false;
    }
    magnitude = eight_digits::value(chunk, leading);
    size_t end = at + leading;
    // At most three more: a longer run is left to the full reading.
    for (unsigned digit = 0; leading == 8 && end < size && end - at < 11 &&
                             (digit = static_cast<unsigned char>(text[end]) - unsigned{'0'}) < 10;
         ++end) {
        magnitude = magnitude * 10 + digit;
    }
    if (end - at > 10 || magnitude > UINT32_MAX ||
        (end < size && !ascii_blank(static_cast<unsigned char>(text[end])))) {
        return false;
    }
    cursor_ = end + (end < size && text[end] == ' ' ? 1 : 0);
    value = static_cast<uint32_t>(magnitude);
    return true;
}

[[gnu::always_inline]] inline bool Words::plain_word(std::string_view& word) {
    const char* const text = line_.data();
    const size_t size = line_.size();
    const size_t start = skip_ascii_blanks();
    size_t at = start;
    while (at < size &&
           static_cast<unsigned char>(static_cast<unsigned char>(text[at]) - 0x21) < 0x5F) {
        ++at;
    }
    if (at == start || (at < size && text[at] != ' ')) {
        return false;
    }
    word = line_.substr(start, at - start);
    cursor_ = at;
    return true;
}

[[gnu::always_inline]] inline bool Words::plain_unsigned(uint64_t max, uint64_t& value) {
    return plain_digits(skip_ascii_blanks(), max, value);
}

[[gnu::always_inline]] inline bool Words::plain_signed(int64_t& value) {
    const size_t at = skip_ascii_blanks();
    const bool minus = at < line_.size() && line_[at] == '-';
    constexpr uint64_t largest = (uint64_t{1} << 63) - 1;
    uint64_t magnitude = 0;
    if (!plain_digits(at + (minus ? 1 : 0), minus ? largest + 1 : largest, magnitude)) {
        return false;
    }
    // Negating in unsigned arithmetic wraps exactly onto the two's-complement
    // pattern, -2^63 included.
    value = static_cast<int64_t>(minus ? 0 - magnitude : magnitude);
    return true;
}

}  // namespace qz_game_machine::decoder
