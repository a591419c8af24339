// The fixed lines at the head of the snapshot projection: the rule values,
// the match, training and challenge progress and the training goal. Each
// parser takes the rest of its line after the keyword and its blank.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "bridge/error.hpp"

namespace qz_game_machine {

// RulesLine, MatchLine, TrainingLine, ChallengeLine and TrainingGoalLine:
// each its keyword, a member per field and the `fields` visitor that lists
// them in line order, written by the build from the machine's line schema.
// The rules carry the forty rule values, times in milliseconds of game time
// and the `_bits` fields single-precision patterns; the challenge's position
// never passes its total; the goal's status is 0 without a goal, 1 to 4 for
// its four states.
#include "bridge/wire/snapshot_head_lines.inc"

}  // namespace qz_game_machine

namespace qz_game_machine::decoder {

// Each reads its fields in line order; a word after the last one gives
// "trailing `{keyword}` fields".
std::expected<RulesLine, Error> parse_rules_line(std::string_view rest);
std::expected<MatchLine, Error> parse_match_line(std::string_view rest);
std::expected<TrainingLine, Error> parse_training_line(std::string_view rest);
std::expected<ChallengeLine, Error> parse_challenge_line(std::string_view rest);
std::expected<TrainingGoalLine, Error> parse_training_goal_line(std::string_view rest);

}  // namespace qz_game_machine::decoder
