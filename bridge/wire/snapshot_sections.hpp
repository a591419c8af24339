// The counted sections of the snapshot projection: "items" and "flags" after
// the training-goal line, "npcs", "triggers", "rockets", "explosions",
// "beams" and "sounds" after the Sacrifice lines. The readers give one line
// record per line, exactly as the text wrote it; the projection parser checks
// them against the legacy image afterwards.
// The section tables are generated from the machine's section schema
// (tools/wire_tables.cpp); the line records are written by hand.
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

struct ItemLine {
    static constexpr std::string_view keyword = "item";
    uint64_t authored_index = 0;
    uint64_t legacy_kind = 0;
    uint64_t pickup_kind = 0;
    uint64_t amount = 0;
    uint64_t respawn_ms = 0;
    uint64_t entity_ref = 0;
    uint64_t next_available_at_ms = 0;
    Vec3Bits position_bits{};

    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("authored_index", self.authored_index);
        visit("legacy_kind", self.legacy_kind);
        visit("pickup_kind", self.pickup_kind);
        visit("amount", self.amount);
        visit("respawn_ms", self.respawn_ms);
        visit("entity_ref", self.entity_ref);
        visit("next_available_at_ms", self.next_available_at_ms);
        visit("position_bits", self.position_bits);
    }
    friend bool operator==(const ItemLine&, const ItemLine&) = default;
};

struct FlagLine {
    static constexpr std::string_view keyword = "flag";
    uint64_t team = 0;
    uint64_t state = 0;
    uint64_t carrier_slot = 0;
    uint64_t carrier_epoch = 0;
    Vec3Bits position_bits{};
    Vec3Bits previous_position_bits{};
    Vec3Bits velocity_bits{};
    uint64_t return_at_ms = 0;
    Vec3Bits base_position_bits{};

    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("team", self.team);
        visit("state", self.state);
        visit("carrier_slot", self.carrier_slot);
        visit("carrier_epoch", self.carrier_epoch);
        visit("position_bits", self.position_bits);
        visit("previous_position_bits", self.previous_position_bits);
        visit("velocity_bits", self.velocity_bits);
        visit("return_at_ms", self.return_at_ms);
        visit("base_position_bits", self.base_position_bits);
    }
    friend bool operator==(const FlagLine&, const FlagLine&) = default;
};

struct NpcLine {
    static constexpr std::string_view keyword = "npc";
    uint64_t entity_index = 0;
    uint64_t generation = 0;
    uint32_t body_rgb = 0;
    uint32_t eye_rgb = 0;
    bool alive = false;
    bool active = false;
    Vec3Bits position_bits{};
    Vec3Bits previous_position_bits{};
    Vec3Bits velocity_bits{};
    int64_t yaw = 0;
    int64_t pitch = 0;
    int64_t health = 0;
    int64_t armor = 0;
    int64_t slugs = 0;
    int64_t rockets = 0;
    int64_t cells = 0;
    uint64_t death_at_ms = 0;

    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("entity_index", self.entity_index);
        visit("generation", self.generation);
        visit("body_rgb", self.body_rgb);
        visit("eye_rgb", self.eye_rgb);
        visit("alive", self.alive);
        visit("active", self.active);
        visit("position_bits", self.position_bits);
        visit("previous_position_bits", self.previous_position_bits);
        visit("velocity_bits", self.velocity_bits);
        visit("yaw", self.yaw);
        visit("pitch", self.pitch);
        visit("health", self.health);
        visit("armor", self.armor);
        visit("slugs", self.slugs);
        visit("rockets", self.rockets);
        visit("cells", self.cells);
        visit("death_at_ms", self.death_at_ms);
    }
    friend bool operator==(const NpcLine&, const NpcLine&) = default;
};

struct TriggerLine {
    static constexpr std::string_view keyword = "trigger";
    uint64_t world_index = 0;
    uint64_t next_activation_at_ms = 0;
    uint8_t kind_code = 0;
    Vec3Bits position_bits{};

    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("world_index", self.world_index);
        visit("next_activation_at_ms", self.next_activation_at_ms);
        visit("kind_code", self.kind_code);
        visit("position_bits", self.position_bits);
    }
    friend bool operator==(const TriggerLine&, const TriggerLine&) = default;
};

struct RocketLine {
    static constexpr std::string_view keyword = "rocket";
    uint8_t wire_slot = 0;
    bool owner_npc = false;
    uint64_t owner_index = 0;
    bool strong = false;
    Vec3Bits position_bits{};
    Vec3Bits velocity_bits{};
    uint64_t launched_at_ms = 0;
    uint64_t expires_at_ms = 0;

    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("wire_slot", self.wire_slot);
        visit("owner_npc", self.owner_npc);
        visit("owner_index", self.owner_index);
        visit("strong", self.strong);
        visit("position_bits", self.position_bits);
        visit("velocity_bits", self.velocity_bits);
        visit("launched_at_ms", self.launched_at_ms);
        visit("expires_at_ms", self.expires_at_ms);
    }
    friend bool operator==(const RocketLine&, const RocketLine&) = default;
};

struct ExplosionLine {
    static constexpr std::string_view keyword = "explosion";
    uint8_t wire_slot = 0;
    bool owner_npc = false;
    uint64_t owner_index = 0;
    bool strong = false;
    Vec3Bits position_bits{};
    uint64_t start_ms = 0;

    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("wire_slot", self.wire_slot);
        visit("owner_npc", self.owner_npc);
        visit("owner_index", self.owner_index);
        visit("strong", self.strong);
        visit("position_bits", self.position_bits);
        visit("start_ms", self.start_ms);
    }
    friend bool operator==(const ExplosionLine&, const ExplosionLine&) = default;
};

struct BeamLine {
    static constexpr std::string_view keyword = "beam";
    uint8_t wire_slot = 0;
    bool shaft = false;
    bool owner_npc = false;
    uint64_t owner_index = 0;
    bool strong = false;
    Vec3Bits origin_bits{};
    int64_t yaw = 0;
    int64_t pitch = 0;
    Vec3Bits endpoint_bits{};
    uint32_t length_bits = 0;
    int64_t activation_sequence = 0;
    uint64_t start_ms = 0;
    uint64_t expires_at_ms = 0;
    Vec3Bits previous_origin_bits{};
    int64_t previous_yaw = 0;
    int64_t previous_pitch = 0;
    Vec3Bits previous_endpoint_bits{};
    uint64_t previous_start_ms = 0;

    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("wire_slot", self.wire_slot);
        visit("shaft", self.shaft);
        visit("owner_npc", self.owner_npc);
        visit("owner_index", self.owner_index);
        visit("strong", self.strong);
        visit("origin_bits", self.origin_bits);
        visit("yaw", self.yaw);
        visit("pitch", self.pitch);
        visit("endpoint_bits", self.endpoint_bits);
        visit("length_bits", self.length_bits);
        visit("activation_sequence", self.activation_sequence);
        visit("start_ms", self.start_ms);
        visit("expires_at_ms", self.expires_at_ms);
        visit("previous_origin_bits", self.previous_origin_bits);
        visit("previous_yaw", self.previous_yaw);
        visit("previous_pitch", self.previous_pitch);
        visit("previous_endpoint_bits", self.previous_endpoint_bits);
        visit("previous_start_ms", self.previous_start_ms);
    }
    friend bool operator==(const BeamLine&, const BeamLine&) = default;
};

struct SoundLine {
    static constexpr std::string_view keyword = "sound";
    uint8_t wire_slot = 0;
    SoundKind kind = SoundKind::Boom;
    uint8_t owner_kind = 0;
    uint64_t owner_index = 0;
    Vec3Bits position_bits{};
    Vec3Bits velocity_bits{};
    uint64_t start_ms = 0;

    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("wire_slot", self.wire_slot);
        visit("kind", self.kind);
        visit("owner_kind", self.owner_kind);
        visit("owner_index", self.owner_index);
        visit("position_bits", self.position_bits);
        visit("velocity_bits", self.velocity_bits);
        visit("start_ms", self.start_ms);
    }
    friend bool operator==(const SoundLine&, const SoundLine&) = default;
};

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
