/*
 * Counts ballots among the connected voters and reports a passed vote once more than half of them
 * hold the same one. reconcile must run first, because cast refuses a voter it doesn't find in the
 * shared voters list. The free functions turn a vote's text into a clamped setting or a refusal
 * message, and cast doesn't call them.
 */
#include "server/rules/votes.hpp"

#include <algorithm>

namespace qz_server::server::vote {

namespace {

// Ballot equality ignores cast_order, so votes cast at different times count together.
bool holds(const Voter& voter, const Ballot& ballot) {
    return std::ranges::find(voter.ballots, ballot) != voter.ballots.end();
}

bool same_voter(const Voter& voter, const LiveVoter& live) {
    return voter.identity == live.identity && voter.slot == live.slot;
}

}  // namespace

bool is_vote_subject(std::string_view key) {
    return std::ranges::find(vote_subjects, key) != vote_subjects.end();
}

std::optional<VotedSetting> voted_setting(std::string_view subject, std::string_view value) {
    const config::SettingRow* row = config::find_vote_setting(subject);
    if (row == nullptr) return std::nullopt;
    // The parameter's own reading, so that 1e3 is 1000.
    const auto read = config::parse_strict_i64(config::normalize_game_param_value(row->key, value));
    // Text that doesn't read counts as 0 and is then clamped: with a range of 10 to 50, 70 gives
    // 50 and unreadable text gives 10.
    const std::int64_t number = read.value_or(0);
    const auto least = static_cast<std::int64_t>(row->vote_range.min);
    const auto most = static_cast<std::int64_t>(row->vote_range.max);
    return VotedSetting{row->key,
                        std::to_string(number < least ? least : (number > most ? most : number))};
}

std::optional<std::string> voted_number_refusal(std::string_view subject, std::string_view value) {
    const config::SettingRow* row = config::find_vote_setting(subject);
    if (row == nullptr) return std::nullopt;
    const auto note = config::game_param_note(row->key, value);
    // A note that doesn't skip the value is no refusal here.
    if (!note || !note->skipped) return std::nullopt;
    // 1.5 passed as 1 would carry out something else than was voted.
    const bool whole = note->why == "not a whole number";
    return "Vote '" + std::string(subject) + "' needs a " + (whole ? "whole " : "") + "number.";
}

void VoteController::reconcile(std::span<const LiveVoter> live) {
    // Identity and slot must both match, so a newcomer in a reused slot starts without the former
    // voter's ballots or wait.
    std::erase_if(voters, [&](const Voter& voter) {
        return std::ranges::none_of(live, [&](const LiveVoter& l) { return same_voter(voter, l); });
    });
    for (const LiveVoter& l : live) {
        const bool known =
            std::ranges::any_of(voters, [&](const Voter& voter) { return same_voter(voter, l); });
        if (!known) voters.push_back(Voter{{}, std::nullopt, l.identity, l.slot});
    }
}

VoteOutcome VoteController::cast(std::uint64_t identity, std::uint8_t slot, std::string_view key,
                                 std::string_view value, Instant now) {
    const auto found = std::ranges::find_if(voters, [&](const Voter& voter) {
        return voter.identity == identity && voter.slot == slot;
    });
    if (found == voters.end()) return VoteOutcome::invalid();
    Voter& voter = *found;
    if (voter.next_vote_at && now < *voter.next_vote_at) {
        return VoteOutcome::too_soon(voter.next_vote_at->since(now));
    }
    // The wait starts before the subject is checked: an unknown one costs it too.
    voter.next_vote_at = now.plus(vote_interval);
    if (!is_vote_subject(key)) return VoteOutcome::invalid();
    const auto same =
        std::ranges::find(voter.ballots, Ballot{std::string(key), std::string(value)});
    // Repeating a held ballot keeps its order but still reaches the count below, where it can pass
    // if voters have left since.
    if (same == voter.ballots.end()) {
        std::erase_if(voter.ballots, [&](const Ballot& ballot) { return ballot.key == key; });
        voter.ballots.push_back(Ballot{std::string(key), std::string(value), ++ballots_cast});
    }

    // Strictly more than half: 4 voters give 2, so 3 holders are needed; 5 also give 2 and need 3.
    const std::size_t needed_above = voters.size() / 2;
    // When several subjects have a majority, the earliest in vote_subjects wins, and clear drops
    // the others.
    for (const std::string_view subject : vote_subjects) {
        for (const Voter& candidate : voters) {
            for (const Ballot& ballot : candidate.ballots) {
                if (ballot.key != subject) continue;
                const auto holders = std::ranges::count_if(
                    voters, [&](const Voter& other) { return holds(other, ballot); });
                if (static_cast<std::size_t>(holders) > needed_above) {
                    // The outcome copies the strings first, because ballot refers into the lists
                    // that clear empties.
                    VoteOutcome outcome = VoteOutcome::passed(ballot.key, ballot.value);
                    clear();
                    return outcome;
                }
            }
        }
    }
    return VoteOutcome::recorded();
}

void VoteController::clear() {
    for (Voter& voter : voters) voter.ballots.clear();
}

}  // namespace qz_server::server::vote
