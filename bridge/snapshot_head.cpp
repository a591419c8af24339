/*
 * Gives each head line its public parser; all of them pass their text to one shared template,
 * which is told the line's struct and has the struct's field list do the reading.
 */
#include "bridge/snapshot_head.hpp"

#include "bridge/wire/snapshot_fields.hpp"

namespace qz_game_machine::decoder {

namespace {

template <typename Line>
std::expected<Line, Error> headLine(std::string_view rest) {
    // The keyword is handed over for the error text; rest already starts after it.
    return wire_generated::parse_line_fields<Line>(rest, Line::keyword);
}

}  // namespace

std::expected<RulesLine, Error> parse_rules_line(std::string_view rest) {
    return headLine<RulesLine>(rest);
}
std::expected<MatchLine, Error> parse_match_line(std::string_view rest) {
    return headLine<MatchLine>(rest);
}
std::expected<TrainingLine, Error> parse_training_line(std::string_view rest) {
    return headLine<TrainingLine>(rest);
}
std::expected<ChallengeLine, Error> parse_challenge_line(std::string_view rest) {
    return headLine<ChallengeLine>(rest);
}
std::expected<TrainingGoalLine, Error> parse_training_goal_line(std::string_view rest) {
    return headLine<TrainingGoalLine>(rest);
}

}  // namespace qz_game_machine::decoder
