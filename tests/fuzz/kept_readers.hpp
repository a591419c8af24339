// The checks of the step_report_sequence and snapshot_projection_sequence
// fuzz targets, shared with the replay of their corpora in the ordinary test
// run, and the edits of their mutator. An input is a sequence of texts
// separated by zero bytes, as one machine's consecutive answers come: each
// text goes through one reader kept for the whole sequence and through a
// fresh one, and the two must give the same, refusals to the message. The
// kept report's storage goes round as the driver's does: every second
// accepted report hands its projection over and gets the one held before
// back, and every third has its entries scribbled on.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bridge/report.hpp"
#include "bridge/snapshot.hpp"

namespace qz_fuzz::kept_readers {

// Texts past this many are not read: a long run of short texts says no more.
inline constexpr std::size_t max_texts = 64;

inline std::vector<std::string_view> texts_of(std::span<const std::uint8_t> data) {
    const std::string_view all(reinterpret_cast<const char*>(data.data()), data.size());
    std::vector<std::string_view> texts;
    std::size_t start = 0;
    while (texts.size() < max_texts) {
        const std::size_t end = all.find('\0', start);
        if (end == std::string_view::npos) {
            texts.push_back(all.substr(start));
            break;
        }
        texts.push_back(all.substr(start, end - start));
        start = end + 1;
    }
    return texts;
}

// What went wrong first, or none when every kept read was the fresh one.
inline std::optional<std::string> report_sequence_fault(std::span<const std::uint8_t> data) {
    namespace h = qz_game_machine;
    h::decoder::ReportReader reader;
    h::StepReport report;
    std::vector<h::SlotProjection> held;
    std::size_t accepted = 0;
    const auto texts = texts_of(data);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto fresh = h::decoder::parse_report(texts[i]);
        const auto read = reader.read(texts[i], report);
        const std::string at = "text " + std::to_string(i) + ": ";
        if (read.has_value() != fresh.has_value()) {
            return at + (fresh ? "refused by the kept reader: " + display(read.error())
                               : "accepted by the kept reader, refused fresh: " +
                                     display(fresh.error()));
        }
        if (!fresh) {
            if (!(read.error() == fresh.error())) {
                return at + "refused as " + display(read.error()) + ", fresh as " +
                       display(fresh.error());
            }
            continue;
        }
        if (!(report == *fresh)) return at + "the kept reader's report differs";
        ++accepted;
        if (accepted % 2 == 0) held.swap(report.projection);
        if (accepted % 3 == 0) {
            for (auto& entry : report.projection) {
                entry.name.push_back('z');
                entry.pose.reset();
            }
            if (!report.projection.empty()) report.projection.pop_back();
        }
    }
    return std::nullopt;
}

inline std::optional<std::string> snapshot_sequence_fault(std::span<const std::uint8_t> data) {
    namespace h = qz_game_machine;
    h::wire_generated::SnapshotLinesRead kept;
    const auto texts = texts_of(data);
    for (std::size_t i = 0; i < texts.size(); ++i) {
        const auto fresh = h::decoder::parse_snapshot_projection(texts[i]);
        const auto read = h::decoder::parse_snapshot_projection(texts[i], &kept);
        const std::string at = "text " + std::to_string(i) + ": ";
        if (read.has_value() != fresh.has_value()) {
            return at +
                   (fresh ? "refused with kept lines: " + display(read.error())
                          : "accepted with kept lines, refused fresh: " + display(fresh.error()));
        }
        if (!fresh) {
            if (!(read.error() == fresh.error())) {
                return at + "refused as " + display(read.error()) + ", fresh as " +
                       display(fresh.error());
            }
            continue;
        }
        if (!(*read == *fresh)) return at + "the projection read with kept lines differs";
    }
    return std::nullopt;
}

// ---- The mutator ----

namespace edits {

using Lines = std::vector<std::string>;

struct Text {
    Lines lines;
    bool final_line_feed = false;
};

inline Text split(std::string_view text) {
    Text out;
    out.final_line_feed = text.ends_with('\n');
    if (out.final_line_feed) text.remove_suffix(1);
    if (text.empty() && !out.final_line_feed) return out;
    std::size_t start = 0;
    for (;;) {
        const std::size_t end = text.find('\n', start);
        out.lines.emplace_back(text.substr(start, end - start));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

inline std::string joined(const Text& text) {
    std::string out;
    for (std::size_t i = 0; i < text.lines.size(); ++i) {
        if (i > 0) out += '\n';
        out += text.lines[i];
    }
    if (text.final_line_feed) out += '\n';
    return out;
}

// A count line: a word, one blank and a decimal, nothing more.
inline std::optional<std::pair<std::string, std::size_t>> count_line(std::string_view line) {
    const std::size_t blank = line.find(' ');
    if (blank == 0 || blank == std::string_view::npos || blank + 1 == line.size()) {
        return std::nullopt;
    }
    std::size_t value = 0;
    for (const char c : line.substr(blank + 1)) {
        if (c < '0' || c > '9' || value > 100000) return std::nullopt;
        value = value * 10 + static_cast<std::size_t>(c - '0');
    }
    return std::pair{std::string(line.substr(0, blank)), value};
}

// The lines of the counted section that starts at `at`: from the count line
// to its last line that is there.
inline std::size_t section_end(const Lines& lines, std::size_t at, std::size_t count) {
    return std::min(lines.size(), at + 1 + count);
}

inline std::vector<std::size_t> count_lines(const Lines& lines) {
    std::vector<std::size_t> out;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        if (count_line(lines[i])) out.push_back(i);
    }
    return out;
}

class Editor {
  public:
    explicit Editor(unsigned seed) : random_(seed) {}

    std::size_t below(std::size_t n) {
        return n == 0 ? 0 : std::uniform_int_distribution<std::size_t>(0, n - 1)(random_);
    }
    bool chance(unsigned percent) { return below(100) < percent; }

    // One edit of the lines of a text; `other` is another text of the
    // sequence, for lines and sections taken from it.
    void edit(Text& text, const Text& other) {
        Lines& lines = text.lines;
        if (lines.empty()) {
            lines.push_back("0");
            return;
        }
        const std::size_t at = below(lines.size());
        std::string& line = lines[at];
        switch (below(12)) {
            case 0:
            case 1: {  // a digit changed
                std::vector<std::size_t> digits;
                for (std::size_t i = 0; i < line.size(); ++i)
                    if (line[i] >= '0' && line[i] <= '9') digits.push_back(i);
                if (!digits.empty())
                    line[digits[below(digits.size())]] = static_cast<char>('0' + below(10));
                break;
            }
            case 2: {  // the last word replaced
                static constexpr std::string_view words[] = {
                    "-",     "x", "true", "false", "2147483648", "-1",  "18446744073709551616",
                    "255,0", "0", "1",    "none",  "alive",      "dead"};
                const std::size_t blank = line.rfind(' ');
                if (blank != std::string::npos) {
                    line = line.substr(0, blank + 1) + std::string(words[below(std::size(words))]);
                }
                break;
            }
            case 3:  // a line dropped
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at));
                break;
            case 4:  // a line doubled
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(at), line);
                break;
            case 5:  // two lines swapped
                std::swap(lines[at], lines[below(lines.size())]);
                break;
            case 6: {  // a block of lines moved
                const std::size_t end = at + 1 + below(std::min<std::size_t>(8, lines.size() - at));
                Lines block(lines.begin() + static_cast<std::ptrdiff_t>(at),
                            lines.begin() + static_cast<std::ptrdiff_t>(end));
                lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(at),
                            lines.begin() + static_cast<std::ptrdiff_t>(end));
                const std::size_t to = below(lines.size() + 1);
                lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(to), block.begin(),
                             block.end());
                break;
            }
            case 7:
            case 8:  // a section grown or shrunk with its count
                resize_section(lines, chance(50));
                break;
            case 9:  // a section taken from the other text
                take_section(lines, other.lines);
                break;
            case 10:  // the other text's line at this place
                if (at < other.lines.size()) line = other.lines[at];
                break;
            default:  // a word appended, or a carriage return
                line += chance(70) ? " 0" : "\r";
                break;
        }
    }

  private:
    void resize_section(Lines& lines, bool grow) {
        const auto heads = count_lines(lines);
        if (heads.empty()) return;
        const std::size_t head = heads[below(heads.size())];
        const auto [name, count] = *count_line(lines[head]);
        const std::size_t end = section_end(lines, head, count);
        if (grow) {
            // A copy of one of its lines, or of the line after it.
            const std::size_t from = head + 1 + below(std::max<std::size_t>(end - head - 1, 1));
            const std::string copy = from < lines.size() ? lines[from] : "0";
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(from), copy);
            lines[head] = name + " " + std::to_string(count + 1);
        } else if (end > head + 1) {
            lines.erase(lines.begin() +
                        static_cast<std::ptrdiff_t>(head + 1 + below(end - head - 1)));
            lines[head] = name + " " + std::to_string(count - 1);
        }
    }

    void take_section(Lines& lines, const Lines& other) {
        const auto theirs = count_lines(other);
        if (theirs.empty()) return;
        const std::size_t from = theirs[below(theirs.size())];
        const auto [name, count] = *count_line(other[from]);
        const Lines section(
            other.begin() + static_cast<std::ptrdiff_t>(from),
            other.begin() + static_cast<std::ptrdiff_t>(section_end(other, from, count)));
        for (const std::size_t head : count_lines(lines)) {
            const auto mine = count_line(lines[head]);
            if (mine->first != name) continue;
            const std::size_t end = section_end(lines, head, mine->second);
            lines.erase(lines.begin() + static_cast<std::ptrdiff_t>(head),
                        lines.begin() + static_cast<std::ptrdiff_t>(end));
            lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(head), section.begin(),
                         section.end());
            return;
        }
        // Not there: in at a place of its own, as an optional section comes back.
        const std::size_t to = below(lines.size() + 1);
        lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(to), section.begin(),
                     section.end());
    }

    std::minstd_rand random_;
};

}  // namespace edits

// One change of the sequence, as consecutive answers differ: most often a
// text followed by an edited copy of itself; else a text's lines edited in
// place, the text cut short, repeated, dropped or moved, or (through
// `byte_mutate`, libFuzzer's own) its bytes changed. Answers the new size,
// at most `max_size`.
template <typename ByteMutate>
std::size_t mutate(std::uint8_t* data, std::size_t size, std::size_t max_size, unsigned seed,
                   ByteMutate byte_mutate) {
    edits::Editor editor(seed);
    if (size == 0 || editor.chance(20)) return byte_mutate(data, size, max_size);
    std::vector<std::string> texts;
    for (const std::string_view text : texts_of({data, size})) texts.emplace_back(text);
    const std::size_t at = editor.below(texts.size());
    const edits::Text other = edits::split(texts[editor.below(texts.size())]);
    const auto edited = [&](const std::string& text) {
        edits::Text lines = edits::split(text);
        const std::size_t count = 1 + editor.below(3);
        for (std::size_t i = 0; i < count; ++i) editor.edit(lines, other);
        return edits::joined(lines);
    };
    switch (editor.below(8)) {
        case 0:
        case 1:
        case 2:  // an edited copy follows
            if (texts.size() < max_texts) {
                texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(at + 1),
                             edited(texts[at]));
            }
            break;
        case 3:
        case 4:  // edited in place
            texts[at] = edited(texts[at]);
            break;
        case 5:  // cut short
            texts[at].resize(editor.below(texts[at].size() + 1));
            break;
        case 6:  // repeated
            if (texts.size() < max_texts) {
                texts.insert(texts.begin() + static_cast<std::ptrdiff_t>(at), texts[at]);
            }
            break;
        default:  // dropped, or moved to another place
            if (texts.size() > 1) {
                std::string moved = std::move(texts[at]);
                texts.erase(texts.begin() + static_cast<std::ptrdiff_t>(at));
                if (editor.chance(50)) {
                    texts.insert(
                        texts.begin() + static_cast<std::ptrdiff_t>(editor.below(texts.size() + 1)),
                        std::move(moved));
                }
            }
            break;
    }
    std::string out;
    for (std::size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out += '\0';
        out += texts[i];
    }
    const std::size_t written = std::min(out.size(), max_size);
    std::copy_n(out.data(), written, data);
    return written;
}

}  // namespace qz_fuzz::kept_readers
