// World changes, the match's flow, managed bots and votes: the
// operations that change the world the machine runs and its rules.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "server/budgets/budget_layer.hpp"

namespace qz_server::server {

class WorldLayer : public BudgetLayer {
  public:
    using BudgetLayer::BudgetLayer;

    static std::expected<vorn_game_machine::LiveRules, ServerError> build_live_rules(
        const server_parameters::ServerParameters& parameters, const game_map::GameMap& map,
        std::optional<std::chrono::milliseconds> match_time_override, std::uint64_t machine_seed);
    // The value, in the parameter's own unit, that the live rules take
    // instead of a text their unsigned reader does not read (a negative
    // count); nothing when they read it, or the parameter is read otherwise.
    static std::optional<std::uint64_t> live_rule_fallback(std::string_view key,
                                                           std::string_view text);

    // ---- world changes, match flow and votes ----
    // A world change that failed: its error, and the packets that must still
    // go out with it (the "Error." drops when the machine failed closed on
    // the way; empty otherwise).
    struct ChangeFailure {
        ServerError error;
        Packets packets;
    };
    using ChangeResult = std::expected<Packets, ChangeFailure>;

    // A new world's time starts at `now`.
    ChangeResult map_restart(qz_server_core::Instant now);
    Packets apply_game_param(std::string_view key, std::string_view value);
    ChangeResult change_map_with_preset(std::string_view map,
                                        std::optional<presets::PresetKind> preset,
                                        qz_server_core::Instant now);
    ChangeResult add_managed_bot_with_profile(qz_game_machine::wire_generated::BotProfile profile);
    ChangeResult remove_managed_bot();
    std::expected<Packets, ServerError> set_game_mode(std::string_view value);
    Packets apply_preset_rules(presets::PresetKind preset, const presets::PresetRules& rules);
    Packets apply_rules(const presets::PresetRules& rules);
    Packets publish_mode_transition(game_mode::GameModeKind mode);
    Packets ready_all();
    Packets handle_vote(std::uint8_t slot, std::span<const std::uint8_t> payload,
                        qz_server_core::Instant now);
    // A passed vote: its change, and the broadcast of a change that failed.
    Packets carry_out_vote(std::string_view key, std::string_view value,
                           qz_server_core::Instant now);
    // The line on standard error that a vote passed: the client who called
    // it (the first of its holders to cast that ballot), what passed, and
    // every voter who held it (`before` holds the voters as they were before
    // the sender cast its ballot).
    void log_passed_vote(std::uint8_t sender, std::string_view sender_name,
                         const vote::Ballot& cast, const vote::VoteOutcome& passed,
                         std::span<const vote::Voter> before) const;
};

}  // namespace qz_server::server
