// Ordered-zone challenges: zones of the map touched in a prescribed order.
// A challenge is a list of tracks; touching a zone advances every track that
// expects it next, and the challenge is complete once any track is finished.
// Pure and clock-free; callers measure elapsed time.
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <variant>
#include <vector>

namespace QzGameMachine {

// Zone numbers in the order they must be touched.
using ChallengeTrack = std::vector<uint16_t>;

struct ChallengeError {
    struct NoTracks {
        friend bool operator==(const NoTracks&, const NoTracks&) = default;
    };
    struct EmptyTrack {
        uint64_t track = 0;
        friend bool operator==(const EmptyTrack&, const EmptyTrack&) = default;
    };
    struct DuplicateZone {
        uint64_t track = 0;
        uint16_t zone = 0;
        friend bool operator==(const DuplicateZone&, const DuplicateZone&) = default;
    };

    std::variant<NoTracks, EmptyTrack, DuplicateZone> kind;

    friend bool operator==(const ChallengeError&, const ChallengeError&) = default;
};

struct Challenge {
    // Zones of each track already touched in order; at most the track's length.
    std::vector<uint64_t> progress;
    // Once true, never false again.
    bool completed = false;

    friend bool operator==(const Challenge&, const Challenge&) = default;

    // The first failing track, in index order, decides the error.
    static std::expected<void, ChallengeError> validate(std::span<const ChallengeTrack> tracks);
    static std::expected<Challenge, ChallengeError> start(std::span<const ChallengeTrack> tracks);
    // The caller passes the tracks that started the challenge.
    static Challenge touch(std::span<const ChallengeTrack> tracks, const Challenge& challenge,
                           uint16_t zone);
};

}  // namespace QzGameMachine
