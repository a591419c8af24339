// Votes of the connected humans: who may vote, the ballots they hold, and
// when a ballot is carried by more than half of the voters.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server-core/monotonic.hpp"
#include "server/config/config.hpp"

namespace qz_server::server::vote {

using qz_server_core::Duration;
using qz_server_core::Instant;

// The least time between two votes of one voter.
inline constexpr Duration vote_interval = Duration::from_millis(250);

// The subjects in the order a pass is looked for.
inline constexpr std::array<std::string_view, 12> vote_subjects = {
    "mode",   "map",          "timelimit",   "fraglimit",   "kick",          "addbot",
    "rembot", "start_health", "start_armor", "start_slugs", "start_rockets", "start_cells"};

bool is_vote_subject(std::string_view key);

// A subject that sets a game parameter (the limits and the start values,
// as their rows say): the parameter and the vote's number clamped to the
// subject's range; nothing for any other subject.
struct VotedSetting {
    std::string_view key;
    std::string value;
};
std::optional<VotedSetting> voted_setting(std::string_view subject, std::string_view value);
// Why a ballot for such a subject cannot be cast with the value ("Vote
// 'fraglimit' needs a number."), or nothing when it can (or the subject
// sets no parameter).
std::optional<std::string> voted_number_refusal(std::string_view subject, std::string_view value);

struct Ballot {
    std::string key;
    std::string value;
    // When it was cast, counted by its controller: the lowest of a passing
    // ballot's holders called the vote. A ballot cast again keeps its count.
    std::uint64_t cast_order = 0;

    // The same ballot, whenever it was cast.
    bool operator==(const Ballot& other) const { return key == other.key && value == other.value; }
};

struct Voter {
    std::vector<Ballot> ballots;  // at most one per subject
    std::optional<Instant> next_vote_at;
    std::uint64_t identity = 0;  // the occupant epoch of the voter's actor
    std::uint8_t slot = 0;       // 0..7

    bool operator==(const Voter&) const = default;
};

// A connected human as the votes know it.
struct LiveVoter {
    std::uint64_t identity = 0;
    std::uint8_t slot = 0;

    bool operator==(const LiveVoter&) const = default;
};

struct VoteOutcome {
    enum class Kind : std::uint8_t { TooSoon, Invalid, Recorded, Passed };
    Kind kind = Kind::Invalid;
    Duration time_left;  // TooSoon only
    std::string key;     // Passed only
    std::string value;   // Passed only

    static VoteOutcome too_soon(Duration left) { return {Kind::TooSoon, left, {}, {}}; }
    static VoteOutcome invalid() { return {}; }
    static VoteOutcome recorded() { return {Kind::Recorded, {}, {}, {}}; }
    static VoteOutcome passed(std::string key, std::string value) {
        return {Kind::Passed, {}, std::move(key), std::move(value)};
    }
    bool operator==(const VoteOutcome&) const = default;
};

struct VoteController {
    std::vector<Voter> voters;  // in the order they were added
    std::uint64_t ballots_cast = 0;

    // Keeps the voters found in `live`, then adds a fresh one for each pair of
    // `live` that has none, in `live` order.
    void reconcile(std::span<const LiveVoter> live);
    VoteOutcome cast(std::uint64_t identity, std::uint8_t slot, std::string_view key,
                     std::string_view value, Instant now);
    // Every ballot goes; the voters and their waits stay.
    void clear();
};

}  // namespace qz_server::server::vote
