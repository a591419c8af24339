// The twelve counted sections between the head and the tail of a step
// response: the step's effects, the durable deliveries, one projection line
// per occupied slot and nine kinds of per-actor line. Each line is checked
// here as far as it can be alone (field kinds, seat range, enumerations,
// byte limits, no surplus words); how the lines fit together is the report
// parser's business.
// The section, line and effect tables and the line and effect records are
// generated from the machine's schema (tools/wire_tables.cpp); the readers
// in sections.cpp walk the records' fields. tests/bridge/SectionsSchemaTest.cpp
// holds the tables against the machine's.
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

// MessageAudience, each enumerator its wire name in PascalCase: written by
// the build from the machine's enumerations.
#include "bridge/wire/response_enum_types.inc"

// "all" or "actor".
std::string_view wire_name(MessageAudience audience);
// "All" or "Actor".
std::string_view debug_name(MessageAudience audience);

// The longest text or info an effect may carry.
inline constexpr size_t max_effect_text_bytes = 96;

// x, y and z as single-precision bit patterns, taken as they stand.
using VectorBits = std::array<uint32_t, 3>;

struct Effect {
    // A kind outside the schema, kept whole (kind word and all) for the
    // driver's message.
    struct Other {
        std::string text;
        bool operator==(const Other&) const = default;
    };

    // ReservationIdsExhausted, OccupantEpochsExhausted, ClockRegressed and
    // SendText, each its wire name, fields and their visitor, and `Value`:
    // written by the build from the machine's effect schema.
#include "bridge/wire/effect_structs.inc"

    Value value;

    bool operator==(const Effect&) const = default;
};

// DeliveryLine, ProjectLine, BotLine, InputLine, DeadResourceLine,
// ProtectionLine, CaptureLine, QueuedLine, IdentityLine, PoseLine and
// ViewLockLine: each its keyword, its row of fields, a member per field, the
// variants its kind word picks, if any, and the `fields` visitor the readers
// walk, written by the build from the machine's line schema.
#include "bridge/wire/response_records.inc"

// The same values as the driver's delivery.
Delivery to_delivery(const DeliveryLine& line);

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
