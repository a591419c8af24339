// The step report: what the host learns of a committing machine call, read
// strictly from the step response. The per-actor sections are folded into
// one projection per projected actor, with every line checked against the
// life it belongs to; any deviation refuses the whole text.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/actor_id.hpp"
#include "bridge/delivery.hpp"
#include "bridge/error.hpp"
#include "bridge/wire/sections.hpp"

namespace qz_game_machine {

enum class ReportOutcome : uint8_t {
    Committed = 0,
    Rejected = 1,
    InvalidCommand = 2,
    FrameRejected = 3
};

struct ProjectionLife {
    struct Spectator {
        bool operator==(const Spectator&) const = default;
    };
    struct Alive {
        int64_t health = 0;
        int64_t armor = 0;
        int64_t slugs = 0;
        int64_t rockets = 0;
        int64_t cells = 0;
        int64_t yaw = 0;
        int64_t pitch = 0;
        int64_t score = 0;
        int64_t captures = 0;
        uint64_t next_fire_at_ms = 0;
        uint64_t pose_revision = 0;
        bool operator==(const Alive&) const = default;
    };
    // The resources and fire time come from the dead-resource line.
    struct Dead {
        uint64_t respawn_at_ms = 0;
        int64_t health = 0;
        int64_t armor = 0;
        int64_t slugs = 0;
        int64_t rockets = 0;
        int64_t cells = 0;
        int64_t yaw = 0;
        int64_t pitch = 0;
        int64_t score = 0;
        int64_t captures = 0;
        uint64_t next_fire_at_ms = 0;
        uint64_t pose_revision = 0;
        bool operator==(const Dead&) const = default;
    };

    using Value = std::variant<Spectator, Alive, Dead>;
    Value value;

    bool operator==(const ProjectionLife&) const = default;
};

struct ProjectedPose {
    uint64_t next_jump_at_ms = 0;
    uint64_t revision = 0;
    int64_t damage_pulse = 0;
    wire_generated::VectorBits position_bits{};
    wire_generated::VectorBits previous_position_bits{};
    wire_generated::VectorBits velocity_bits{};

    bool operator==(const ProjectedPose&) const = default;
};

struct ProjectedInput {
    uint32_t game_time_ms = 0;  // at most 2^31 - 1
    int32_t sequence = 0;
    int16_t yaw = 0;
    int16_t pitch = 0;
    bool forward = false;
    bool back = false;
    bool left = false;
    bool right = false;
    bool jump = false;
    bool fire1 = false;
    bool fire2 = false;
    bool fire3 = false;
    bool kill = false;
    bool ready = false;
    bool throw_soul = false;

    bool operator==(const ProjectedInput&) const = default;
};

struct ProjectedBot {
    uint8_t profile = 0;        // 0 legacy-v1, 1 dummy-v1, 2 modern-v1, 3 novice-v1, 4 expert-v1
    uint32_t game_time_ms = 0;  // at most 2^31 - 1
    int16_t yaw = 0;
    int16_t pitch = 0;
    bool forward = false;
    bool back = false;
    bool left = false;
    bool right = false;
    bool jump = false;
    bool fire1 = false;
    bool fire2 = false;
    bool fire3 = false;
    bool ready = false;

    bool operator==(const ProjectedBot&) const = default;
};

struct ProjectedViewLock {
    uint64_t map_revision = 0;
    uint64_t view_revision = 0;
    int64_t yaw = 0;
    int64_t pitch = 0;
    std::optional<int32_t> published_at;

    bool operator==(const ProjectedViewLock&) const = default;
};

// One projected actor with its per-actor lines folded in.
struct SlotProjection {
    ActorId actor;
    uint8_t team = 0;  // 0 to 2
    uint64_t join_time_ms = 0;
    bool ready = false;
    ProjectionLife life;
    std::optional<uint64_t> protection_deadline_ms;
    std::optional<ProjectedPose> pose;
    std::vector<uint8_t> name;  // at most 16 bytes
    std::optional<ProjectedInput> input;
    std::optional<ProjectedBot> bot;
    std::optional<uint8_t> queue_position;  // 1 to 255
    std::optional<ProjectedViewLock> view_lock;

    bool operator==(const SlotProjection&) const = default;
};

struct StepReport {
    uint64_t ordinal = 0;
    uint64_t epoch = 0;
    uint64_t revision = 0;
    ReportOutcome outcome = ReportOutcome::Committed;
    std::string outcome_text;  // the outcome line after "outcome ", as written
    std::vector<wire_generated::Effect> effects;
    std::vector<Delivery> deliveries;
    std::vector<SlotProjection> projection;
    uint8_t phase = 0;  // 0 warmup, 1 active, 2 post-match
    uint64_t started_at_ms = 0;
    int64_t cyan = 0;
    int64_t gold = 0;
    uint8_t mode = 0;  // the game-mode number 0 to 7
    std::string digest;

    bool operator==(const StepReport&) const = default;
};

// The longest display name a projection may carry.
inline constexpr size_t max_name_bytes = 16;

}  // namespace qz_game_machine

namespace qz_game_machine::decoder {

inline constexpr std::string_view step_response_version = "qz-authority-runtime-step-v19";

// The whole response text. Ordinal and version are reported, never judged:
// that is the caller's business.
std::expected<StepReport, Error> parse_report(std::string_view text);

// Reads one machine's responses one after another. A section whose bytes
// equal the ones read last is not split again, nor folded again when every
// per-actor section is so; a line whose text equals
// the line read last at its place is not parsed again, and the report given
// keeps its storage, so that a response whose lines mostly stay as they were
// is read without allocating. The report read is always the one
// `parse_report` gives for the same text, refusals included.
class ReportReader {
  public:
    // On a refusal the report holds nothing of use.
    std::expected<void, Error> read(std::string_view text, StepReport& report);

  private:
    wire_generated::SectionsRead sections_;
    std::vector<uint8_t> seen_;
    // The projection folded from the sections kept, while they fold cleanly.
    std::vector<SlotProjection> folded_;
    bool folded_valid_ = false;
    // Everything after the outcome line as it was last read whole, and what
    // it gave: the same bytes give the same report, so a call that changed
    // nothing the text shows is not read again.
    std::string body_;
    StepReport body_report_;  // all but the projection, which is folded_
    bool body_valid_ = false;
};

}  // namespace qz_game_machine::decoder
