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
    std::string line =
        text.substr(start + prefix.size(), line_end(text, start) - start - prefix.size());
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

// A busy capture-the-flag projection with wide values: items up to the
// image's limit (116 from entity 12), both flags, 32 NPCs, 12 triggers and 36
// transients (12 rockets, 8 explosions, 8 beams, 8 sounds).
inline std::string busy_ctf_projection() {
    const auto n = [](uint64_t value) { return std::to_string(value); };
    const std::string vec = " 1150681088 3267362816 1107296256";
    std::string out =
        "qz-authority-snapshot-projection-v7\n"
        "revision 18446744073709551615:4294967296\n"
        "game-now 86400000\n"
        "rules 3 1 0 40 20 6 10 1 1056964608 1056964608 1059648963 270 320 800 0 "
        "100 1000 1147207680 1123024896 100 100 10 10 100 0 7 50 800 1500 "
        "1145044992 0 0 0 600000 1 0 8 0 0 1000\n"
        "match 1 86000000 7 5\n"
        "training 123456 65432 23456 12345 345678 123456\n"
        "challenge 0 0 0 0\n"
        "training-goal 0 0\n";
    out += "items 116\n";
    for (uint64_t i = 0; i < 116; ++i) {
        out += "item " + n(i * 3) + " " + n(i % 6) + " " + n(i % 6) + " 100 30000 " + n(12 + i) +
               " " + n(86400000 + i) + vec + "\n";
    }
    out += "flags 2\n";
    out += "flag 1 1 3 4294967296" + vec + vec + " 3221225472 0 1065353216 0" + vec + "\n";
    out += "flag 2 2 255 0" + vec + vec + " 0 0 0 86430000" + vec + "\n";
    out += "sacrifice none\n";
    out += "npcs 32\n";
    for (uint64_t i = 0; i < 32; ++i) {
        out += "npc " + n(119 - i) + " 18446744073709551615 16711680 65280 1 1" + vec + vec + vec +
               " -16384 -1200 100 50 10 25 150 86390000\n";
    }
    out += "triggers 12\n";
    for (uint64_t i = 0; i < 12; ++i) {
        out += "trigger " + n(i) + " 86401000 " + n(i % 3) + vec + "\n";
    }
    uint64_t slot = 20;
    out += "rockets 12\n";
    for (uint64_t i = 0; i < 12; ++i) {
        out += "rocket " + n(slot++) + " 0 " + n(i % 8) + " 1" + vec + vec + " 86399000 86409000\n";
    }
    out += "explosions 8\n";
    for (uint64_t i = 0; i < 8; ++i) {
        out += "explosion " + n(slot++) + " 1 " + n(i) + " 0" + vec + " 86399900\n";
    }
    out += "beams 8\n";
    for (uint64_t i = 0; i < 8; ++i) {
        out += "beam " + n(slot++) + " " + n(i % 2) + " 0 " + n(i) + " 1" + vec + " -16384 1200" +
               vec + " 1145044992 9223372036854775807 86399950 86400050" + vec + " -16000 1100" +
               vec + " 86399917\n";
    }
    out += "sounds 8\n";
    for (uint64_t i = 0; i < 8; ++i) {
        out += "sound " + n(slot++) + " pain100 1 " + n(i) + vec + vec + " 86399990\n";
    }
    return out;
}

// The text of an `Invalid` error, or a marker that no test expects.
inline std::string invalid_message(const qz_game_machine::Error& error) {
    const auto* invalid = std::get_if<qz_game_machine::Error::Invalid>(&error.value);
    return invalid ? invalid->message : "(not Invalid)";
}

}  // namespace qz_test_support::snapshot_text
