// The twelve counted sections between the head and the tail of a step
// response: the step's effects, the durable deliveries, one projection line
// per occupied slot and nine kinds of per-actor line. Each line is checked
// here as far as it can be alone (field kinds, seat range, enumerations,
// byte limits, no surplus words); how the lines fit together is the report
// parser's business.
// The section, line and effect tables are generated from the machine's
// schema (tools/wire_tables.cpp); tests/bridge/SectionsSchemaTest.cpp holds
// all three against the machine's tables.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "bridge/actor_id.hpp"
#include "bridge/delivery.hpp"
#include "bridge/error.hpp"
#include "bridge/lines.hpp"
#include "bridge/wire/line_fields.hpp"

namespace qz_game_machine::wire_generated {

enum class MessageAudience : uint8_t { All = 0, Actor = 1 };

// "all" or "actor".
std::string_view wire_name(MessageAudience audience);
// "All" or "Actor".
std::string_view debug_name(MessageAudience audience);

// The longest text or info an effect may carry.
inline constexpr size_t max_effect_text_bytes = 96;

struct Effect {
    struct ReservationIdsExhausted {
        uint64_t client = 0;
        bool operator==(const ReservationIdsExhausted&) const = default;
    };
    struct OccupantEpochsExhausted {
        uint64_t client = 0;
        bool operator==(const OccupantEpochsExhausted&) const = default;
    };
    struct ClockRegressed {
        uint64_t observed_ns = 0;
        uint64_t current_ns = 0;
        bool operator==(const ClockRegressed&) const = default;
    };
    struct SendText {
        MessageAudience audience = MessageAudience::All;
        std::optional<ActorId> actor;
        std::vector<uint8_t> text;
        std::vector<uint8_t> info;
        bool operator==(const SendText&) const = default;
    };
    // A kind outside the schema, kept whole (kind word and all) for the
    // driver's message.
    struct Other {
        std::string text;
        bool operator==(const Other&) const = default;
    };

    using Value = std::variant<ReservationIdsExhausted, OccupantEpochsExhausted, ClockRegressed,
                               SendText, Other>;
    Value value;

    bool operator==(const Effect&) const = default;
};

struct DeliveryLine {
    struct PrepareHuman {
        uint64_t client = 0;
        uint64_t occupant_epoch = 0;
        uint64_t serial = 0;
        bool operator==(const PrepareHuman&) const = default;
    };
    struct ForcedView {
        uint64_t map_revision = 0;
        uint64_t occupant_epoch = 0;
        uint64_t view_revision = 0;
        int64_t yaw = 0;
        int64_t pitch = 0;
        bool operator==(const ForcedView&) const = default;
    };

    uint8_t slot = 0;
    std::variant<PrepareHuman, ForcedView> kind;

    bool operator==(const DeliveryLine&) const = default;
};

// The same values as the driver's delivery.
Delivery to_delivery(const DeliveryLine& line);

struct ProjectLine {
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
        uint64_t next_fire_at_ms = 0;
        uint64_t pose_revision = 0;
        bool operator==(const Alive&) const = default;
    };
    struct Dead {
        uint64_t respawn_at_ms = 0;
        int64_t health = 0;
        int64_t armor = 0;
        int64_t yaw = 0;
        int64_t pitch = 0;
        int64_t score = 0;
        uint64_t pose_revision = 0;
        bool operator==(const Dead&) const = default;
    };

    ActorId actor;
    uint8_t team = 0;  // read as a u64; anything above 255 is kept as 255
    uint64_t join_time_ms = 0;
    bool ready = false;
    std::variant<Spectator, Alive, Dead> life;

    bool operator==(const ProjectLine&) const = default;
};

struct BotLine {
    ActorId actor;
    uint8_t profile = 0;  // a BotProfile code, below 5
    int64_t yaw = 0;
    int64_t pitch = 0;
    uint64_t game_time_ms = 0;
    bool forward = false;
    bool back = false;
    bool left = false;
    bool right = false;
    bool jump = false;
    bool fire1 = false;
    bool fire2 = false;
    bool fire3 = false;
    bool ready = false;

    bool operator==(const BotLine&) const = default;
};

struct InputLine {
    ActorId actor;
    int64_t yaw = 0;
    int64_t pitch = 0;
    uint64_t game_time_ms = 0;
    int64_t sequence = 0;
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

    bool operator==(const InputLine&) const = default;
};

struct DeadResourceLine {
    ActorId actor;
    int64_t slugs = 0;
    int64_t rockets = 0;
    int64_t cells = 0;
    uint64_t next_fire_at_ms = 0;

    bool operator==(const DeadResourceLine&) const = default;
};

struct ProtectionLine {
    ActorId actor;
    uint64_t deadline_ms = 0;

    bool operator==(const ProtectionLine&) const = default;
};

struct CaptureLine {
    ActorId actor;
    int64_t captures = 0;

    bool operator==(const CaptureLine&) const = default;
};

struct QueuedLine {
    ActorId actor;
    uint64_t position = 0;

    bool operator==(const QueuedLine&) const = default;
};

struct IdentityLine {
    ActorId actor;
    std::vector<uint8_t> name;

    bool operator==(const IdentityLine&) const = default;
};

// x, y and z as single-precision bit patterns, taken as they stand.
using VectorBits = std::array<uint32_t, 3>;

struct PoseLine {
    ActorId actor;
    VectorBits position_bits{};
    VectorBits previous_position_bits{};
    VectorBits velocity_bits{};
    uint64_t next_jump_at_ms = 0;
    uint64_t revision = 0;
    int64_t damage_pulse = 0;

    bool operator==(const PoseLine&) const = default;
};

struct ViewLockLine {
    ActorId actor;
    uint64_t map_revision = 0;
    uint64_t view_revision = 0;
    int64_t yaw = 0;
    int64_t pitch = 0;
    std::optional<int32_t> published_at;

    bool operator==(const ViewLockLine&) const = default;
};

struct ResponseSections {
    std::vector<Effect> effects;
    std::vector<DeliveryLine> deliveries;
    std::vector<ProjectLine> projection;
    std::vector<BotLine> bots;
    std::vector<InputLine> inputs;
    std::vector<DeadResourceLine> dead_resources;
    std::vector<ProtectionLine> protections;
    std::vector<CaptureLine> captures;
    std::vector<QueuedLine> duel_queue;
    std::vector<IdentityLine> identities;
    std::vector<PoseLine> poses;
    std::vector<ViewLockLine> view_locks;

    bool operator==(const ResponseSections&) const = default;
};

// The twelve sections from the line after the outcome line on; the first
// malformed line refuses them all.
std::expected<ResponseSections, Error> parse_response_sections(decoder::Lines& lines);

// The twelve sections of the latest response, kept from one response to the
// next so that a line is read again only when its text differs from the
// line read last at its place.
struct SectionsRead {
    LinesRead<Effect> effects;
    LinesRead<DeliveryLine> deliveries;
    LinesRead<ProjectLine> projection;
    LinesRead<BotLine> bots;
    LinesRead<InputLine> inputs;
    LinesRead<DeadResourceLine> dead_resources;
    LinesRead<ProtectionLine> protections;
    LinesRead<CaptureLine> captures;
    LinesRead<QueuedLine> duel_queue;
    LinesRead<IdentityLine> identities;
    LinesRead<PoseLine> poses;
    LinesRead<ViewLockLine> view_locks;
};

// The same reading as `parse_response_sections`, with the same refusals,
// into `read`. A line whose text equals the one at its place in `read`
// keeps its record; any other is parsed, and kept only when it parses.
std::optional<Error> read_response_sections(decoder::Lines& lines, SectionsRead& read);

// Each takes the text after its line keyword and one blank.
std::expected<Effect, Error> parse_effect_line(std::string_view rest);
std::expected<DeliveryLine, Error> parse_delivery_line(std::string_view rest);
std::expected<ProjectLine, Error> parse_project_line(std::string_view rest);
std::expected<BotLine, Error> parse_bot_line(std::string_view rest);
std::expected<InputLine, Error> parse_input_line(std::string_view rest);
std::expected<DeadResourceLine, Error> parse_dead_resource_line(std::string_view rest);
std::expected<ProtectionLine, Error> parse_protection_line(std::string_view rest);
std::expected<CaptureLine, Error> parse_capture_line(std::string_view rest);
std::expected<QueuedLine, Error> parse_queued_line(std::string_view rest);
std::expected<IdentityLine, Error> parse_identity_line(std::string_view rest);
std::expected<PoseLine, Error> parse_pose_line(std::string_view rest);
std::expected<ViewLockLine, Error> parse_view_lock_line(std::string_view rest);

// ---- The grammar as tables, in the machine's schema vocabulary ----

struct ResponseSectionRow {
    std::string_view head;          // "dead-resources"
    std::string_view line_keyword;  // "dead-resource"
    bool optional = false;          // left out of the text when empty
};

// The twelve sections in the order they appear.
std::span<const ResponseSectionRow> response_section_table();

// The lines of the sections after the effects, in section order.
std::span<const LineRow> response_line_table();

struct EffectRow {
    std::string_view wire_name;
    std::string_view variant_name;
    std::span<const LineField> fields;
};

// The four effects with fields; any other kind word is `Other`.
std::span<const EffectRow> effect_table();

}  // namespace qz_game_machine::wire_generated
