/*
 * Validates track lists and advances progress through them as pure functions: start refuses
 * whatever validate refuses and otherwise gives every track zero progress, and touch builds a new
 * value from the old one. Progress belongs to a track by index alone, so later touches need the
 * same tracks in the same order.
 */
#include "machine/types/Challenge.hpp"

#include <algorithm>
#include <optional>
#include <utility>

namespace QzGameMachine {

namespace {

// The repeated zone whose first occurrence comes earliest, as a pairwise scan
// from the front would find it. Sorting keeps long tracks from costing n^2.
std::optional<uint16_t> firstRepeatedZone(const ChallengeTrack& track) {
    std::vector<std::pair<uint16_t, size_t>> byZone;
    byZone.reserve(track.size());
    for (size_t i = 0; i < track.size(); ++i) {
        byZone.emplace_back(track[i], i);
    }
    // Pairs sort by zone, then by position, so a group of equal zones begins with its first
    // occurrence.
    std::sort(byZone.begin(), byZone.end());
    std::optional<size_t> earliest;
    for (size_t g = 0; g + 1 < byZone.size(); ++g) {
        const bool groupStart = g == 0 || byZone[g - 1].first != byZone[g].first;
        // For the track 5, 7, 7, 5 the groups begin at positions 0 and 1, so zone 5 is returned
        // although 7 repeats sooner.
        if (groupStart && byZone[g + 1].first == byZone[g].first) {
            if (!earliest || byZone[g].second < *earliest) {
                earliest = byZone[g].second;
            }
        }
    }
    if (!earliest) {
        return std::nullopt;
    }
    return track[*earliest];
}

}  // namespace

std::expected<void, ChallengeError> Challenge::validate(std::span<const ChallengeTrack> tracks) {
    if (tracks.empty()) {
        return std::unexpected(ChallengeError{ChallengeError::NoTracks{}});
    }
    for (size_t i = 0; i < tracks.size(); ++i) {
        if (tracks[i].empty()) {
            return std::unexpected(ChallengeError{ChallengeError::EmptyTrack{i}});
        }
        if (const auto zone = firstRepeatedZone(tracks[i])) {
            return std::unexpected(ChallengeError{ChallengeError::DuplicateZone{i, *zone}});
        }
    }
    return {};
}

std::expected<Challenge, ChallengeError> Challenge::start(std::span<const ChallengeTrack> tracks) {
    if (auto valid = validate(tracks); !valid) {
        return std::unexpected(valid.error());
    }
    return Challenge{std::vector<uint64_t>(tracks.size(), 0), false};
}

Challenge Challenge::touch(std::span<const ChallengeTrack> tracks, const Challenge& challenge,
                           uint16_t zone) {
    if (challenge.completed) {
        return challenge;
    }
    Challenge next{std::vector<uint64_t>(tracks.size(), 0), false};
    for (size_t i = 0; i < tracks.size(); ++i) {
        const uint64_t p = i < challenge.progress.size() ? challenge.progress[i] : 0;
        const ChallengeTrack& track = tracks[i];
        // The bound is tested before the lookup. A zone touched out of order leaves the progress
        // as it was; it does not reset it.
        const bool advances = p < track.size() && track[p] == zone;
        next.progress[i] = advances ? p + 1 : p;
        // An empty track would count as finished at once, which is why validate refuses one.
        if (next.progress[i] == track.size()) {
            next.completed = true;
        }
    }
    return next;
}

}  // namespace QzGameMachine
