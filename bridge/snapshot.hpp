// The read-only snapshot projection of the game machine: the revision, the
// game clock, the rules with the legacy constants block built from them,
// match, training and challenge progress, and every entity clients see. The
// parser checks each value against the width the legacy image gives it, so
// the composer never truncates or wraps; the first deviation refuses the
// whole text and no partial projection is ever returned.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <vector>

#include "bridge/error.hpp"
#include "bridge/snapshot_constants.hpp"
#include "bridge/snapshot_entities.hpp"
#include "bridge/snapshot_head.hpp"
#include "bridge/snapshot_sacrifice.hpp"
#include "bridge/wire/enums.hpp"
#include "bridge/wire/snapshot_sections.hpp"

namespace qz_game_machine {

struct SnapshotWorldProjection {
    uint64_t epoch = 0;
    uint64_t revision = 0;
    uint64_t game_now_ms = 0;
    RulesLine rules;
    wire_generated::GameMode mode = wire_generated::GameMode::Ffa;
    int64_t item_radius = 0;    // -32768..32767
    int16_t player_radius = 1;  // 1..32767
    uint32_t noitem_mask = 0;
    bool powerups = false;
    LegacyConstants legacy_constants{};
    uint8_t match_phase = 0;  // 0 warmup, 1 active, 2 post-match
    uint64_t match_started_at_ms = 0;
    int64_t cyan_score = 0;
    int64_t gold_score = 0;
    TrainingLine training;
    ChallengeLine challenge;
    uint8_t training_goal_status = 0;  // 0 no goal, else 1..4
    uint64_t training_goal_elapsed_ms = 0;
    std::vector<SnapshotItem> items;
    std::vector<SnapshotFlag> flags;
    std::optional<SacrificeProjection> sacrifice;
    std::vector<SnapshotNpc> npcs;
    std::vector<SnapshotTrigger> triggers;
    std::vector<SnapshotRocket> rockets;
    std::vector<SnapshotExplosion> explosions;
    std::vector<SnapshotBeam> beams;
    std::vector<SnapshotSound> sounds;

    friend bool operator==(const SnapshotWorldProjection&,
                           const SnapshotWorldProjection&) = default;
};

}  // namespace qz_game_machine

namespace qz_game_machine::decoder {

inline constexpr std::string_view snapshot_projection_version =
    "qz-authority-snapshot-projection-v7";

// The whole projection text. The epoch and revision are compared with
// nothing here; judging them is the caller's business.
std::expected<SnapshotWorldProjection, Error> parse_snapshot_projection(std::string_view text);
// The same, parsing only the section lines that differ from those `kept`
// holds (and keeping the new ones there); no `kept` is a fresh parse.
std::expected<SnapshotWorldProjection, Error> parse_snapshot_projection(
    std::string_view text, wire_generated::SnapshotLinesRead* kept);

}  // namespace qz_game_machine::decoder
