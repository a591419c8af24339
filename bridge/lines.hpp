// The line reader every response parser shares: after the header line the
// text is read a line at a time, with one line of look-ahead for optional
// sections.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/error.hpp"

namespace qz_game_machine::decoder {

// Lines end at a line feed, and one carriage return right before it is
// dropped. A last line without a line feed still counts; a final line feed
// does not make an empty last line. The text is borrowed, never copied.
class Lines {
  public:
    explicit Lines(std::string_view text) : text_(text) {}

    std::optional<std::string_view> peek() const;
    std::optional<std::string_view> next();
    // The rest of the next line after `prefix`, which includes its trailing
    // blank; no line left or another beginning refuses the text.
    std::expected<std::string_view, Error> expect(std::string_view prefix);
    bool at_end() const { return cursor_ == text_.size(); }
    // The bytes not yet read.
    size_t remaining() const { return text_.size() - cursor_; }
    std::string_view rest() const { return text_.substr(cursor_); }
    // Passes over `bytes` bytes already known to be whole lines.
    void skip(size_t bytes) { cursor_ += bytes; }

  private:
    struct Cut {
        std::string_view line;
        size_t after = 0;
    };
    Cut cut() const;

    std::string_view text_;
    size_t cursor_ = 0;
};

// The whole text as an unsigned decimal: an optional "+", then ASCII digits
// only, at most 2^64 - 1.
std::optional<uint64_t> unsigned_decimal(std::string_view text);

// The legacy image's 16-bit signed range, which many projected values must fit.
inline constexpr int64_t i16Min = -32768;
inline constexpr int64_t i16Max = 32767;
constexpr bool fitsI16(int64_t value) {
    return value >= i16Min && value <= i16Max;
}

}  // namespace qz_game_machine::decoder

namespace qz_game_machine::wire_generated {

// The lines of one section as they were read last, each with the record
// read from it: the text after the keyword and blank, and its record, at
// the same place. Only the first `count` belong to the latest text.
template <typename Record>
struct LinesRead {
    std::vector<std::string> texts;
    std::vector<Record> records;
    std::size_t count = 0;
    // The whole section as read last, count line to last line feed, when
    // the first `count` records are exactly its lines'; empty otherwise.
    std::string block;
    // Whether an optional section was absent from the text read last.
    bool absent = false;
    // Whether the latest read found `block` again (or the section absent
    // again) and reused it whole.
    bool reused = false;

    std::span<const Record> lines() const { return {records.data(), count}; }
};

// Whether a kept line's text is this one.
inline bool same_text(const std::string& kept, std::string_view text) {
    return kept.size() == text.size() && std::memcmp(kept.data(), text.data(), text.size()) == 0;
}

// A section's count line: `name`, one blank and an unsigned decimal that runs
// to the end of the line.
std::expected<uint64_t, Error> count(std::string_view name, decoder::Lines& lines);

}  // namespace qz_game_machine::wire_generated
