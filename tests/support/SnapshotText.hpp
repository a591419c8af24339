// Snapshot projection texts for the bridge's tests: the hand-typed fixtures
// of tests/fixtures/snapshot/ and single-line edits of them.
#pragma once

#include <algorithm>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bridge/error.hpp"
#include "tests/support/SourceTree.hpp"

namespace qz_test_support::snapshot_text {

inline std::string fixture(std::string_view name) {
    std::ifstream in(repository_file("tests/fixtures/snapshot/" + std::string(name)),
                     std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// Where the first line that begins with `prefix` starts, or npos.
inline size_t line_start(const std::string& text, std::string_view prefix) {
    for (size_t at = 0; at < text.size();) {
        if (std::string_view(text).substr(at).starts_with(prefix)) return at;
        const size_t feed = text.find('\n', at);
        if (feed == std::string::npos) break;
        at = feed + 1;
    }
    return std::string::npos;
}

inline size_t line_end(const std::string& text, size_t start) {
    const size_t feed = text.find('\n', start);
    return feed == std::string::npos ? text.size() : feed + 1;
}

// The first line beginning with `prefix` with some of its words replaced;
// word 0 is the keyword, word 1 its first value.
inline std::string with_words(const std::string& text, std::string_view prefix,
                              std::initializer_list<std::pair<size_t, std::string_view>> words) {
    const size_t start = line_start(text, prefix);
    if (start == std::string::npos) return text;
    std::string line = text.substr(start, line_end(text, start) - start);
    if (line.ends_with('\n')) line.pop_back();
    std::vector<std::string> split;
    for (size_t at = 0; at <= line.size();) {
        const size_t blank = std::min(line.find(' ', at), line.size());
        split.push_back(line.substr(at, blank - at));
        at = blank + 1;
    }
    for (const auto& [index, word] : words) {
        if (index < split.size()) split[index] = word;
    }
    std::string edited;
    for (const std::string& word : split) edited += (edited.empty() ? "" : " ") + word;
    std::string result = text;
    result.replace(start, line.size(), edited);
    return result;
}

// The rest of the first line beginning with `prefix`, without its line feed.
inline std::string rest_of(const std::string& text, std::string_view prefix) {
    const size_t start = line_start(text, prefix);
    if (start == std::string::npos) return {};
    std::string line = text.substr(start + prefix.size(), line_end(text, start) - start - prefix.size());
    if (line.ends_with('\n')) line.pop_back();
    return line;
}

// The first line beginning with `prefix` replaced by `line` (which carries no
// line feed); the text unchanged, and so failing the caller's expectations,
// when there is no such line.
inline std::string replace_line(std::string text, std::string_view prefix, std::string_view line) {
    const size_t start = line_start(text, prefix);
    if (start == std::string::npos) return text;
    text.replace(start, line_end(text, start) - start, std::string(line) + "\n");
    return text;
}

inline std::string remove_line(std::string text, std::string_view prefix) {
    const size_t start = line_start(text, prefix);
    if (start == std::string::npos) return text;
    text.erase(start, line_end(text, start) - start);
    return text;
}

// `lines` (each ended by a line feed) put in before the first line beginning
// with `prefix`.
inline std::string insert_before(std::string text, std::string_view prefix,
                                 std::string_view lines) {
    const size_t start = line_start(text, prefix);
    if (start == std::string::npos) return text;
    text.insert(start, lines);
    return text;
}

// The text of an `Invalid` error, or a marker that no test expects.
inline std::string invalid_message(const qz_game_machine::Error& error) {
    const auto* invalid = std::get_if<qz_game_machine::Error::Invalid>(&error.value);
    return invalid ? invalid->message : "(not Invalid)";
}

}  // namespace qz_test_support::snapshot_text
