/*
 * Cuts a borrowed response text into lines and reads a fixed prefix or a decimal count from them.
 * One private cut finds the next line and the offset after it; peeking returns just the line,
 * while taking it also moves the cursor.
 */
#include "bridge/lines.hpp"

#include <string>

namespace qz_game_machine::decoder {

Lines::Cut Lines::cut() const {
    const std::string_view rest = text_.substr(cursor_);
    const size_t feed = rest.find('\n');
    if (feed == std::string_view::npos) {
        return {rest, text_.size()};
    }
    std::string_view line = rest.substr(0, feed);
    if (line.ends_with('\r')) {
        line.remove_suffix(1);
    }
    // With "ab\r\ncd" and the cursor at 0, the feed is at 3: the line is "ab" and the next one
    // starts at 4.
    return {line, cursor_ + feed + 1};
}

std::optional<std::string_view> Lines::peek() const {
    if (at_end()) {
        return std::nullopt;
    }
    return cut().line;
}

std::optional<std::string_view> Lines::next() {
    if (at_end()) {
        return std::nullopt;
    }
    const Cut line = cut();
    cursor_ = line.after;
    return line.line;
}

std::expected<std::string_view, Error> Lines::expect(std::string_view prefix) {
    // The line is consumed even when the prefix does not match, so a caller that can do without it
    // has to peek first.
    const auto line = next();
    if (!line) {
        return std::unexpected(Error::invalid("missing `" + std::string(prefix) + "` line"));
    }
    if (!line->starts_with(prefix)) {
        return std::unexpected(Error::invalid("expected a `" + std::string(prefix) +
                                              "` line, got `" + std::string(*line) + "`"));
    }
    return line->substr(prefix.size());
}

std::optional<uint64_t> unsigned_decimal(std::string_view text) {
    if (text.starts_with('+')) {
        text.remove_prefix(1);
    }
    if (text.empty()) {
        return std::nullopt;
    }
    uint64_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
        // The builtins report overflow instead of letting it wrap: 18446744073709551616 is refused
        // when its last digit is added.
        if (__builtin_mul_overflow(value, 10u, &value) ||
            __builtin_add_overflow(value, static_cast<uint64_t>(c - '0'), &value)) {
            return std::nullopt;
        }
    }
    return value;
}

}  // namespace qz_game_machine::decoder

namespace qz_game_machine::wire_generated {

std::expected<uint64_t, Error> count(std::string_view name, decoder::Lines& lines) {
    const auto line = lines.next();
    if (!line) {
        return std::unexpected(Error::invalid("missing `" + std::string(name) + "` line"));
    }
    std::optional<uint64_t> value;
    // The size test comes first to keep the index inside the line. A second blank would reach
    // `unsigned_decimal` and be refused there.
    if (line->size() > name.size() && line->starts_with(name) && (*line)[name.size()] == ' ') {
        value = decoder::unsigned_decimal(line->substr(name.size() + 1));
    }
    if (!value) {
        return std::unexpected(Error::invalid("expected a `" + std::string(name) +
                                              "` count, got `" + std::string(*line) + "`"));
    }
    return *value;
}

}  // namespace qz_game_machine::wire_generated
