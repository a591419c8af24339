// The counted sections of the snapshot projection: "items" and "flags" after
// the training-goal line, "npcs", "triggers", "rockets", "explosions",
// "beams" and "sounds" after the Sacrifice lines. The readers give one line
// record per line, exactly as the text wrote it; the projection parser checks
// them against the legacy image afterwards.
// The section tables and the line records are generated from the machine's
// section and line schema (tools/wire_tables.cpp);
// tests/bridge/SnapshotSchemaTest.cpp holds both against the machine's tables.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "bridge/error.hpp"
#include "bridge/lines.hpp"
#include "bridge/snapshot_constants.hpp"
#include "bridge/wire/enums.hpp"
#include "bridge/wire/snapshot_fields.hpp"

namespace qz_game_machine::wire_generated {

// ItemLine, FlagLine, NpcLine, TriggerLine, RocketLine, ExplosionLine,
// BeamLine and SoundLine: each its keyword, a member per field and the
// `fields` visitor that lists them in line order, written by the build from
// the machine's line schema.
#include "bridge/wire/snapshot_lines.inc"

// A section: the count line's name and the keyword of its lines; an optional
// section is read only when the next line begins it.
struct SnapshotSection {
    std::string_view name;
    std::string_view line_keyword;
    bool optional = false;
};

// "items", "flags", in document order.
std::span<const SnapshotSection> snapshot_head_sections();
// "npcs", "triggers", then the optional "rockets", "explosions", "beams",
// "sounds", in document order.
std::span<const SnapshotSection> snapshot_tail_sections();

struct SnapshotHeadSections {
    std::vector<ItemLine> items;
    std::vector<FlagLine> flags;
};

struct SnapshotTailSections {
    std::vector<NpcLine> npcs;
    std::vector<TriggerLine> triggers;
    std::vector<RocketLine> rockets;
    std::vector<ExplosionLine> explosions;
    std::vector<BeamLine> beams;
    std::vector<SoundLine> sounds;
};

std::expected<SnapshotHeadSections, Error> parse_snapshot_head_sections(decoder::Lines& lines);
// An optional section that is not there is empty; a line that begins no
// later section is left for the caller.
std::expected<SnapshotTailSections, Error> parse_snapshot_tail_sections(decoder::Lines& lines);

// The section lines of the projection read last, each with its record, kept
// from one projection to the next: a line whose text is the one at its
// place keeps its record, any other is parsed (and kept only when it
// parses). The sections read are the same, refusals included.
// The rules line as it was read last, with what reading it gave: the same
// bytes give the same rules.
struct RulesRead {
    std::string text;
    RulesLine rules;
    GameMode mode = GameMode::Ffa;
    LegacyConstants constants{};
};

struct SnapshotLinesRead {
    std::optional<RulesRead> rules;
    LinesRead<ItemLine> items;
    LinesRead<FlagLine> flags;
    LinesRead<NpcLine> npcs;
    LinesRead<TriggerLine> triggers;
    LinesRead<RocketLine> rockets;
    LinesRead<ExplosionLine> explosions;
    LinesRead<BeamLine> beams;
    LinesRead<SoundLine> sounds;
};
std::expected<SnapshotHeadSections, Error> parse_snapshot_head_sections(decoder::Lines& lines,
                                                                        SnapshotLinesRead& kept);
std::expected<SnapshotTailSections, Error> parse_snapshot_tail_sections(decoder::Lines& lines,
                                                                        SnapshotLinesRead& kept);

// The rest of one line after its keyword and blank.
std::expected<BeamLine, Error> parse_beam_line(std::string_view rest);
std::expected<SoundLine, Error> parse_sound_line(std::string_view rest);

}  // namespace qz_game_machine::wire_generated
