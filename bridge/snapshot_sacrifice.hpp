// The Sacrifice objective in the snapshot projection: the "sacrifice" line
// with the fixed layout and, when the objective is present, the
// "sacrifice-round" line with the state of the current round. Teams are 1
// Cyan and 2 Gold; obelisk 0 is the layout's first, 1 its second.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string_view>
#include <variant>

#include "bridge/actor_id.hpp"
#include "bridge/decoder.hpp"
#include "bridge/error.hpp"
#include "bridge/lines.hpp"
#include "bridge/wire/snapshot_fields.hpp"

namespace qz_game_machine {

struct SacrificeLayoutProjection {
    wire_generated::Vec3Bits soul_spawn_bits{};
    wire_generated::Vec3Bits first_obelisk_bits{};
    wire_generated::Vec3Bits second_obelisk_bits{};
    uint32_t soul_radius_bits = 0;
    uint32_t obelisk_radius_bits = 0;

    friend bool operator==(const SacrificeLayoutProjection&,
                           const SacrificeLayoutProjection&) = default;
};

// A Soul lying or flying free.
struct SacrificeSoulBody {
    wire_generated::Vec3Bits position_bits{};
    wire_generated::Vec3Bits previous_position_bits{};
    wire_generated::Vec3Bits velocity_bits{};
    uint64_t return_at_ms = 0;  // never 0: when it goes back to its spawn

    friend bool operator==(const SacrificeSoulBody&, const SacrificeSoulBody&) = default;
};

// The Soul before any team holds the round.
struct SacrificeOpeningSoul {
    struct Waiting {
        uint64_t opens_at_ms = 0;
        friend bool operator==(const Waiting&, const Waiting&) = default;
    };
    struct Available {
        friend bool operator==(const Available&, const Available&) = default;
    };
    struct Carried {
        ActorId carrier;  // slot 0..7
        friend bool operator==(const Carried&, const Carried&) = default;
    };
    struct Dropped {
        SacrificeSoulBody body;
        friend bool operator==(const Dropped&, const Dropped&) = default;
    };

    std::variant<Waiting, Available, Carried, Dropped> state;
    friend bool operator==(const SacrificeOpeningSoul&, const SacrificeOpeningSoul&) = default;
};

// The Soul once a team has taken the round.
struct SacrificeAssignedSoul {
    struct Carried {
        ActorId carrier;  // slot 0..7
        friend bool operator==(const Carried&, const Carried&) = default;
    };
    struct Dropped {
        SacrificeSoulBody body;
        friend bool operator==(const Dropped&, const Dropped&) = default;
    };
    struct Secured {
        uint64_t scoring_remainder_ms = 0;  // below 1000
        friend bool operator==(const Secured&, const Secured&) = default;
    };
    struct Extracting {
        ActorId extractor;                  // slot 0..7
        uint64_t extraction_ms = 0;         // below 3000
        uint64_t scoring_remainder_ms = 0;  // below 1000
        friend bool operator==(const Extracting&, const Extracting&) = default;
    };

    std::variant<Carried, Dropped, Secured, Extracting> state;
    friend bool operator==(const SacrificeAssignedSoul&, const SacrificeAssignedSoul&) = default;
};

struct SacrificeRoundProjection {
    struct NoRound {
        friend bool operator==(const NoRound&, const NoRound&) = default;
    };
    struct Opening {
        SacrificeOpeningSoul soul;
        friend bool operator==(const Opening&, const Opening&) = default;
    };
    struct Assigned {
        uint8_t cyan_home = 0;    // obelisk 0 or 1; Gold's is the other
        uint8_t controller = 1;   // 1 or 2
        uint8_t cyan_points = 0;  // 0..100, not both 100
        uint8_t gold_points = 0;
        SacrificeAssignedSoul soul;
        friend bool operator==(const Assigned&, const Assigned&) = default;
    };

    std::variant<NoRound, Opening, Assigned> state;
    friend bool operator==(const SacrificeRoundProjection&,
                           const SacrificeRoundProjection&) = default;
};

struct SacrificeProjection {
    SacrificeLayoutProjection layout;
    SacrificeRoundProjection round;
    friend bool operator==(const SacrificeProjection&, const SacrificeProjection&) = default;
};

}  // namespace qz_game_machine

namespace qz_game_machine::decoder {

// The "sacrifice" line and, after "present", the "sacrifice-round" line.
std::expected<std::optional<SacrificeProjection>, Error> parse_snapshot_sacrifice(Lines& lines);

// The words after "present".
std::expected<SacrificeLayoutProjection, Error> parse_snapshot_sacrifice_layout(Words& words);
// The rest of a "sacrifice-round" line after its keyword and blank.
std::expected<SacrificeRoundProjection, Error> parse_snapshot_sacrifice_round(
    std::string_view rest);

// The pieces of a round line; `line` is the rest of the round line, quoted
// by the slot message.
std::expected<SacrificeAssignedSoul, Error> parse_snapshot_sacrifice_assigned_soul(
    Words& words, std::string_view line);
std::expected<SacrificeSoulBody, Error> parse_snapshot_sacrifice_body(Words& words);
// Three patterns, each finite and zero (of either sign) or normal.
std::expected<wire_generated::Vec3Bits, Error> parse_snapshot_sacrifice_vec3(Words& words);
// A scoring remainder, below one second.
std::expected<uint64_t, Error> parse_snapshot_sacrifice_remainder(Words& words);

// The objective against the mode number, the match phase (0 warmup, 1
// active, 2 post-match) and the team scores of the match line.
std::expected<void, Error> validate_snapshot_sacrifice_phase(
    uint64_t mode, uint64_t phase, int64_t cyan, int64_t gold,
    const std::optional<SacrificeProjection>& sacrifice);

}  // namespace qz_game_machine::decoder
