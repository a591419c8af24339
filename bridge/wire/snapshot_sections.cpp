/*
 * Reads the counted sections of a projection from one line cursor into vectors of records. Each
 * section is a count line followed by that many keyword lines, whose remainder goes through
 * parse_line_fields; the later tail sections are tried only when the next line names them. Since
 * the cursor is shared, the head must be read first and the caller must consume the fixed lines
 * before asking for the tail. The overloads taking SnapshotLinesRead also reuse records from an
 * earlier projection where the text is unchanged. The first error ends the parse and no partial
 * result is returned.
 */
#include "bridge/wire/snapshot_sections.hpp"

#include <algorithm>
#include <array>
#include <string>

namespace qz_game_machine::wire_generated {

namespace {

// The sections before and after the fixed lines, from the machine's section
// schema.
#include "bridge/wire/snapshot_section_rows.inc"

// The most lines of one section a valid projection can hold: the image's 120
// world entities, two flags, 32 NPCs, 128 wire slots for the transients.
constexpr size_t itemLimit = 120;
constexpr size_t flagLimit = 2;
constexpr size_t npcLimit = 32;
constexpr size_t triggerLimit = 120;
constexpr size_t transientLimit = 128;

// Room reserved before a section is read: no more than the lines the text
// still holds (each the keyword, a blank, a word and a line feed, the last
// perhaps none) and no more than the section may keep, whatever its count
// line announces.
size_t reservation(const decoder::Lines& lines, uint64_t announced, size_t limit,
                   std::string_view keyword) {
    // The shortest line is the keyword plus three bytes, and the added one stands for a line feed
    // the last line may lack. With a four-letter keyword and 20 bytes left, 21 / 7 gives 3 lines:
    // two of 7 bytes and a last one of 6.
    const uint64_t fitting = (lines.remaining() + 1) / (keyword.size() + 3);
    return static_cast<size_t>(std::min<uint64_t>({announced, limit, fitting}));
}

bool beginsWith(std::string_view line, std::string_view keyword) {
    // The length test comes first so that the index is valid. Requiring the blank keeps a longer
    // word apart: a line starting "items " does not begin with the keyword "item".
    return line.size() > keyword.size() && line.starts_with(keyword) && line[keyword.size()] == ' ';
}

// Appends one record per announced line to `out`. With `kept`, texts[i] and records[i] describe
// the line last parsed at place i, and the two vectors must stay the same length. On a refusal
// `out` holds the lines read so far, which the callers discard.
template <typename Record>
std::expected<void, Error> readSection(decoder::Lines& lines, const SnapshotSection& section,
                                       size_t limit, std::vector<Record>& out,
                                       LinesRead<Record>* kept = nullptr) {
    const auto announced = count(section.name, lines);
    if (!announced) return std::unexpected(announced.error());
    // The limit bounds only this reservation. A larger announced count is still read line by line
    // and the vector grows as needed.
    out.reserve(reservation(lines, *announced, limit, Record::keyword));
    for (uint64_t taken = 0; taken < *announced; ++taken) {
        const auto line = lines.next();
        if (!line) {
            return std::unexpected(
                Error::invalid("truncated `" + std::string(section.name) + "` section"));
        }
        if (!beginsWith(*line, Record::keyword)) {
            return std::unexpected(Error::invalid("expected a `" + std::string(Record::keyword) +
                                                  "` line, got `" + std::string(*line) + "`"));
        }
        const std::string_view rest = line->substr(Record::keyword.size() + 1);
        const auto at = static_cast<size_t>(taken);
        // Lines are compared by place, not searched for: one inserted near the top shifts those
        // after it, so they are parsed again unless the text at their new place happens to match.
        // The keyword was checked above, so comparing the remainder is enough.
        if (kept != nullptr && at < kept->texts.size() && same_text(kept->texts[at], rest)) {
            out.push_back(kept->records[at]);
            continue;
        }
        auto record = parse_line_fields<Record>(rest, Record::keyword);
        // Returning before `kept` is touched leaves the older text and record at this place still
        // paired.
        if (!record) return std::unexpected(std::move(record.error()));
        out.push_back(*record);
        if (kept == nullptr) continue;
        // Entries past the end of a shorter section are not erased. After sections of 5, 3 and 5
        // lines, places 3 and 4 can still match, because each text is stored beside its own
        // record.
        if (at < kept->texts.size()) {
            kept->texts[at].assign(rest);
            kept->records[at] = *record;
        } else {
            kept->texts.emplace_back(rest);
            kept->records.push_back(*record);
        }
    }
    return {};
}

template <typename Record>
std::expected<void, Error> readOptionalSection(decoder::Lines& lines,
                                               const SnapshotSection& section, size_t limit,
                                               std::vector<Record>& out,
                                               LinesRead<Record>* kept = nullptr) {
    // Peeking leaves the cursor where it is, so an absent section counts as success and its line
    // is there for the next reader.
    const auto next = lines.peek();
    if (!next || !beginsWith(*next, section.name)) return {};
    return readSection(lines, section, limit, out, kept);
}

}  // namespace

std::span<const SnapshotSection> snapshot_head_sections() {
    return headSections;
}

std::span<const SnapshotSection> snapshot_tail_sections() {
    return tailSections;
}

std::expected<SnapshotHeadSections, Error> parse_snapshot_head_sections(decoder::Lines& lines) {
    SnapshotHeadSections head;
    // The record type follows from the vector passed, so row 0 of the table must describe item
    // lines and row 1 flag lines.
    if (auto read = readSection(lines, headSections[0], itemLimit, head.items); !read) {
        return std::unexpected(std::move(read.error()));
    }
    if (auto read = readSection(lines, headSections[1], flagLimit, head.flags); !read) {
        return std::unexpected(std::move(read.error()));
    }
    return head;
}

std::expected<SnapshotTailSections, Error> parse_snapshot_tail_sections(decoder::Lines& lines) {
    SnapshotTailSections tail;
    std::expected<void, Error> read = readSection(lines, tailSections[0], npcLimit, tail.npcs);
    // Each step runs only while `read` holds success, so the first error survives to the end.
    // Optional sections are tried once, in table order: if "beams" came before "rockets", beams
    // would be read and the "rockets" line left to the caller.
    if (read) read = readSection(lines, tailSections[1], triggerLimit, tail.triggers);
    if (read) read = readOptionalSection(lines, tailSections[2], transientLimit, tail.rockets);
    if (read) read = readOptionalSection(lines, tailSections[3], transientLimit, tail.explosions);
    if (read) read = readOptionalSection(lines, tailSections[4], transientLimit, tail.beams);
    if (read) read = readOptionalSection(lines, tailSections[5], transientLimit, tail.sounds);
    if (!read) return std::unexpected(std::move(read.error()));
    return tail;
}

// Lines parsed before a later refusal stay in `kept`, which is sound because each entry depends on
// its own text alone.
std::expected<SnapshotHeadSections, Error> parse_snapshot_head_sections(decoder::Lines& lines,
                                                                        SnapshotLinesRead& kept) {
    SnapshotHeadSections head;
    if (auto read = readSection(lines, headSections[0], itemLimit, head.items, &kept.items);
        !read) {
        return std::unexpected(std::move(read.error()));
    }
    if (auto read = readSection(lines, headSections[1], flagLimit, head.flags, &kept.flags);
        !read) {
        return std::unexpected(std::move(read.error()));
    }
    return head;
}

std::expected<SnapshotTailSections, Error> parse_snapshot_tail_sections(decoder::Lines& lines,
                                                                        SnapshotLinesRead& kept) {
    SnapshotTailSections tail;
    std::expected<void, Error> read =
        readSection(lines, tailSections[0], npcLimit, tail.npcs, &kept.npcs);
    if (read)
        read = readSection(lines, tailSections[1], triggerLimit, tail.triggers, &kept.triggers);
    if (read) {
        read = readOptionalSection(lines, tailSections[2], transientLimit, tail.rockets,
                                   &kept.rockets);
    }
    if (read) {
        read = readOptionalSection(lines, tailSections[3], transientLimit, tail.explosions,
                                   &kept.explosions);
    }
    if (read) {
        read = readOptionalSection(lines, tailSections[4], transientLimit, tail.beams, &kept.beams);
    }
    if (read) {
        read =
            readOptionalSection(lines, tailSections[5], transientLimit, tail.sounds, &kept.sounds);
    }
    if (!read) return std::unexpected(std::move(read.error()));
    return tail;
}

std::expected<BeamLine, Error> parse_beam_line(std::string_view rest) {
    return parse_line_fields<BeamLine>(rest, BeamLine::keyword);
}

std::expected<SoundLine, Error> parse_sound_line(std::string_view rest) {
    return parse_line_fields<SoundLine>(rest, SoundLine::keyword);
}

}  // namespace qz_game_machine::wire_generated
