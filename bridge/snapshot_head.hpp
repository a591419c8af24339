// The fixed lines at the head of the snapshot projection: the rule values,
// the match, training and challenge progress and the training goal. Each
// parser takes the rest of its line after the keyword and its blank.
#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

#include "bridge/error.hpp"

namespace qz_game_machine {

// The forty rule values as the machine wrote them; times in milliseconds of
// game time, the `_bits` fields single-precision patterns.
struct RulesLine {
    static constexpr std::string_view keyword = "rules";
    uint64_t mode = 0;
    bool powerups = false;
    uint32_t noitem_mask = 0;
    int64_t item_radius = 0;
    int64_t player_radius = 0;
    int64_t friction = 0;
    int64_t ground_accel = 0;
    int64_t air_accel = 0;
    uint32_t weak_factor_bits = 0;
    uint32_t self_factor_bits = 0;
    uint32_t armor_absorb_bits = 0;
    int64_t jump_speed = 0;
    int64_t max_speed = 0;
    int64_t gravity = 0;
    int64_t physics_mode = 0;
    uint64_t rail_damage = 0;
    uint64_t knockback = 0;
    uint32_t rocket_speed_bits = 0;
    uint32_t rocket_radius_bits = 0;
    uint64_t rocket_damage = 0;
    uint64_t start_health = 0;
    uint64_t start_slugs = 0;
    uint64_t start_rockets = 0;
    uint64_t start_cells = 0;
    uint64_t start_armor = 0;
    uint64_t shaft_damage = 0;
    uint64_t shaft_reload_ms = 0;
    uint64_t rocket_reload_ms = 0;
    uint64_t rail_reload_ms = 0;
    uint32_t shaft_range_bits = 0;
    uint64_t health_regen = 0;
    uint64_t armor_regen = 0;
    uint64_t frag_limit = 0;
    uint64_t time_limit_ms = 0;
    bool self_damage = false;
    uint32_t noweapon_mask = 0;
    uint64_t capture_limit = 0;
    uint64_t arena_round_limit = 0;
    uint64_t arena_round_time_limit_ms = 0;
    uint64_t rail_trail_ms = 0;

    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("mode", self.mode);
        visit("powerups", self.powerups);
        visit("noitem_mask", self.noitem_mask);
        visit("item_radius", self.item_radius);
        visit("player_radius", self.player_radius);
        visit("friction", self.friction);
        visit("ground_accel", self.ground_accel);
        visit("air_accel", self.air_accel);
        visit("weak_factor_bits", self.weak_factor_bits);
        visit("self_factor_bits", self.self_factor_bits);
        visit("armor_absorb_bits", self.armor_absorb_bits);
        visit("jump_speed", self.jump_speed);
        visit("max_speed", self.max_speed);
        visit("gravity", self.gravity);
        visit("physics_mode", self.physics_mode);
        visit("rail_damage", self.rail_damage);
        visit("knockback", self.knockback);
        visit("rocket_speed_bits", self.rocket_speed_bits);
        visit("rocket_radius_bits", self.rocket_radius_bits);
        visit("rocket_damage", self.rocket_damage);
        visit("start_health", self.start_health);
        visit("start_slugs", self.start_slugs);
        visit("start_rockets", self.start_rockets);
        visit("start_cells", self.start_cells);
        visit("start_armor", self.start_armor);
        visit("shaft_damage", self.shaft_damage);
        visit("shaft_reload_ms", self.shaft_reload_ms);
        visit("rocket_reload_ms", self.rocket_reload_ms);
        visit("rail_reload_ms", self.rail_reload_ms);
        visit("shaft_range_bits", self.shaft_range_bits);
        visit("health_regen", self.health_regen);
        visit("armor_regen", self.armor_regen);
        visit("frag_limit", self.frag_limit);
        visit("time_limit_ms", self.time_limit_ms);
        visit("self_damage", self.self_damage);
        visit("noweapon_mask", self.noweapon_mask);
        visit("capture_limit", self.capture_limit);
        visit("arena_round_limit", self.arena_round_limit);
        visit("arena_round_time_limit_ms", self.arena_round_time_limit_ms);
        visit("rail_trail_ms", self.rail_trail_ms);
    }
    friend bool operator==(const RulesLine&, const RulesLine&) = default;
};

struct MatchLine {
    static constexpr std::string_view keyword = "match";
    uint64_t phase = 0;
    uint64_t started_at_ms = 0;
    int64_t cyan = 0;
    int64_t gold = 0;

    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("phase", self.phase);
        visit("started_at_ms", self.started_at_ms);
        visit("cyan", self.cyan);
        visit("gold", self.gold);
    }
    friend bool operator==(const MatchLine&, const MatchLine&) = default;
};

struct TrainingLine {
    static constexpr std::string_view keyword = "training";
    uint64_t rocket_shots = 0;
    uint64_t rocket_hits = 0;
    uint64_t rail_shots = 0;
    uint64_t rail_hits = 0;
    uint64_t shaft_shots = 0;
    uint64_t shaft_hits = 0;

    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("rocket_shots", self.rocket_shots);
        visit("rocket_hits", self.rocket_hits);
        visit("rail_shots", self.rail_shots);
        visit("rail_hits", self.rail_hits);
        visit("shaft_shots", self.shaft_shots);
        visit("shaft_hits", self.shaft_hits);
    }
    friend bool operator==(const TrainingLine&, const TrainingLine&) = default;
};

// Ordered-zone challenge progress: the position never passes the total.
struct ChallengeLine {
    static constexpr std::string_view keyword = "challenge";
    uint64_t position = 0;
    uint64_t total = 0;
    bool completed = false;
    uint64_t elapsed_ms = 0;

    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("position", self.position);
        visit("total", self.total);
        visit("completed", self.completed);
        visit("elapsed_ms", self.elapsed_ms);
    }
    friend bool operator==(const ChallengeLine&, const ChallengeLine&) = default;
};

// Status 0 without a goal, 1 to 4 for the goal's four states.
struct TrainingGoalLine {
    static constexpr std::string_view keyword = "training-goal";
    uint64_t status = 0;
    uint64_t elapsed_ms = 0;

    template <typename Self, typename Visit>
    static void fields(Self& self, Visit&& visit) {
        visit("status", self.status);
        visit("elapsed_ms", self.elapsed_ms);
    }
    friend bool operator==(const TrainingGoalLine&, const TrainingGoalLine&) = default;
};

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
