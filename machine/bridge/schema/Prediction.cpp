/*
 * Describes nine binary record layouts as constant lists of named items and answers questions
 * about them: the name of a scalar type, a record by its name, and the bytes its scalars take.
 * Each item list becomes reachable through its row in predictionRows, the table both lookup and
 * enumeration use. Array items point to their length and element layout by name, so those strings
 * must match an earlier scalar and a row. All tables have static storage, so the spans and views
 * handed out stay valid for the whole run.
 */
#include "machine/bridge/schema/Prediction.hpp"

namespace QzGameMachine::Bridge::Schema {

namespace {

// One item of count 3 instead of three items: 3 × 8 = 24 bytes here, and 3 × 4 = 12 in the f32
// twin below.
constexpr std::array<PredictionItem, 1> vec3F64Items = {{
    PredictionItem::scalar("xyz", 3, PredictionScalar::f64),
}};
constexpr std::array<PredictionItem, 1> vec3F32Items = {{
    PredictionItem::scalar("xyz", 3, PredictionScalar::f32),
}};
// vertex_count has to come before vertices, whose length it holds. The scalars add up to 1 + 4 +
// 24 = 29 bytes, and each Vec3F64 vertex adds 24 more.
constexpr std::array<PredictionItem, 4> worldSurfaceItems = {{
    PredictionItem::scalar("clips", 1, PredictionScalar::bool_),
    PredictionItem::scalar("vertex_count", 1, PredictionScalar::u32),
    PredictionItem::scalar("normal", 3, PredictionScalar::f64),
    PredictionItem::array("vertices", "vertex_count", "Vec3F64"),
}};
// Scalars stand on both sides of the array: 33 bytes before vertices and 28 after it, 61 in all.
// The later ones therefore have no fixed offset in item order.
constexpr std::array<PredictionItem, 9> worldTriggerItems = {{
    PredictionItem::scalar("world_index", 1, PredictionScalar::u32),
    PredictionItem::scalar("kind", 1, PredictionScalar::u8),
    PredictionItem::scalar("vertex_count", 1, PredictionScalar::u32),
    PredictionItem::scalar("normal", 3, PredictionScalar::f64),
    PredictionItem::array("vertices", "vertex_count", "Vec3F64"),
    PredictionItem::scalar("target_position", 3, PredictionScalar::f32),
    PredictionItem::scalar("target_velocity", 3, PredictionScalar::f32),
    PredictionItem::scalar("yaw", 1, PredictionScalar::i16),
    PredictionItem::scalar("pitch", 1, PredictionScalar::i16),
}};
// Two pairs of count and array. trigger_count follows surfaces, whose elements vary in size
// themselves, so it is found only by walking the items from the front.
constexpr std::array<PredictionItem, 5> worldItems = {{
    PredictionItem::scalar("map_revision", 1, PredictionScalar::u64),
    PredictionItem::scalar("surface_count", 1, PredictionScalar::u32),
    PredictionItem::array("surfaces", "surface_count", "WorldSurface"),
    PredictionItem::scalar("trigger_count", 1, PredictionScalar::u32),
    PredictionItem::array("triggers", "trigger_count", "WorldTrigger"),
}};
// The start-up size comes from this list: 2 + 2 + 1 + 4 = 9 bytes. A changed item changes that
// result with no other edit.
constexpr std::array<PredictionItem, 4> inputItems = {{
    PredictionItem::scalar("yaw", 1, PredictionScalar::i16),
    PredictionItem::scalar("pitch", 1, PredictionScalar::i16),
    PredictionItem::scalar("controls", 1, PredictionScalar::u8),
    PredictionItem::scalar("dt_msec", 1, PredictionScalar::i32),
}};
// Not the Input list with additions: dt_msec is absent and controls moves to the end. The total is
// 17 bytes.
constexpr std::array<PredictionItem, 6> timestampedInputItems = {{
    PredictionItem::scalar("yaw", 1, PredictionScalar::i16),
    PredictionItem::scalar("pitch", 1, PredictionScalar::i16),
    PredictionItem::scalar("game_time_msec", 1, PredictionScalar::i32),
    PredictionItem::scalar("sequence", 1, PredictionScalar::i32),
    PredictionItem::scalar("acknowledged_game_sequence", 1, PredictionScalar::i32),
    PredictionItem::scalar("controls", 1, PredictionScalar::u8),
}};
// The two optional limits are a has_ flag plus a value, and both are listed unconditionally, so
// the 27 scalar bytes don't depend on the flags.
constexpr std::array<PredictionItem, 9> frameItems = {{
    PredictionItem::scalar("generation", 1, PredictionScalar::u64),
    PredictionItem::scalar("target_time_msec", 1, PredictionScalar::i32),
    PredictionItem::scalar("has_max_predict_msec", 1, PredictionScalar::bool_),
    PredictionItem::scalar("max_predict_msec", 1, PredictionScalar::i32),
    PredictionItem::scalar("has_force_wait_msec", 1, PredictionScalar::bool_),
    PredictionItem::scalar("force_wait_msec", 1, PredictionScalar::i32),
    PredictionItem::scalar("probe_rollback", 1, PredictionScalar::bool_),
    PredictionItem::scalar("input_count", 1, PredictionScalar::u32),
    PredictionItem::array("inputs", "input_count", "TimestampedInput"),
}};
// Without an array item, the scalar total of 192 bytes is the whole record. The reserved items
// keep later offsets in place: reserved0 brings next_jump_time_msec to 56, and reserved1 brings
// held_input_game_time_msec to 80. previous_position falls at 108, not a multiple of 8, so a
// naturally aligned struct would differ. Note that delta_pitch precedes delta_yaw, the reverse of
// yaw and pitch.
constexpr std::array<PredictionItem, 33> advanceResultItems = {{
    PredictionItem::scalar("position", 3, PredictionScalar::f64),
    PredictionItem::scalar("velocity", 3, PredictionScalar::f64),
    PredictionItem::scalar("yaw", 1, PredictionScalar::i16),
    PredictionItem::scalar("pitch", 1, PredictionScalar::i16),
    PredictionItem::scalar("force_view", 1, PredictionScalar::u8),
    PredictionItem::scalar("no_lerp", 1, PredictionScalar::bool_),
    PredictionItem::scalar("alive", 1, PredictionScalar::bool_),
    PredictionItem::scalar("reserved0", 1, PredictionScalar::u8),
    PredictionItem::scalar("next_jump_time_msec", 1, PredictionScalar::i32),
    PredictionItem::scalar("game_time_msec", 1, PredictionScalar::i32),
    PredictionItem::scalar("delta_pitch", 1, PredictionScalar::i16),
    PredictionItem::scalar("delta_yaw", 1, PredictionScalar::i16),
    PredictionItem::scalar("effective_anchor_time_msec", 1, PredictionScalar::i32),
    PredictionItem::scalar("held_input_yaw", 1, PredictionScalar::i16),
    PredictionItem::scalar("held_input_pitch", 1, PredictionScalar::i16),
    PredictionItem::scalar("held_input_controls", 1, PredictionScalar::u8),
    PredictionItem::scalar("reserved1", 3, PredictionScalar::u8),
    PredictionItem::scalar("held_input_game_time_msec", 1, PredictionScalar::i32),
    PredictionItem::scalar("held_input_sequence", 1, PredictionScalar::i32),
    PredictionItem::scalar("held_input_acknowledged_game_sequence", 1, PredictionScalar::i32),
    PredictionItem::scalar("substep_count", 1, PredictionScalar::u32),
    PredictionItem::scalar("query_count", 1, PredictionScalar::u32),
    PredictionItem::scalar("trigger_contact_count", 1, PredictionScalar::u32),
    PredictionItem::scalar("presentation_kind", 1, PredictionScalar::u8),
    PredictionItem::scalar("snap_reason", 1, PredictionScalar::u8),
    PredictionItem::scalar("has_previous_position", 1, PredictionScalar::bool_),
    PredictionItem::scalar("has_rollback", 1, PredictionScalar::bool_),
    PredictionItem::scalar("previous_position", 3, PredictionScalar::f64),
    PredictionItem::scalar("rollback_baseline_sequence", 1, PredictionScalar::i32),
    PredictionItem::scalar("rollback_baseline_input_time_msec", 1, PredictionScalar::i32),
    PredictionItem::scalar("rollback_baseline_prediction_time_msec", 1, PredictionScalar::i32),
    PredictionItem::scalar("rollback_anchor_position", 3, PredictionScalar::f64),
    PredictionItem::scalar("rollback_final_position", 3, PredictionScalar::f64),
}};
// The names here are what array items refer to as their element. The array size must equal the
// number of rows: a larger one would still compile and add a blank record with an empty name.
constexpr std::array<PredictionRecordSpec, 9> predictionRows = {{
    {"Vec3F64", vec3F64Items},
    {"Vec3F32", vec3F32Items},
    {"WorldSurface", worldSurfaceItems},
    {"WorldTrigger", worldTriggerItems},
    {"World", worldItems},
    {"Input", inputItems},
    {"TimestampedInput", timestampedInputItems},
    {"Frame", frameItems},
    {"AdvanceResult", advanceResultItems},
}};

}  // namespace

std::string_view predictionScalarName(PredictionScalar scalar) {
    // Indexed by the enumerator's value, so the order must follow PredictionScalar: i16 has value
    // 3 and gives names[3].
    static constexpr std::array<std::string_view, 9> names = {"u8",  "bool", "u16", "i16", "u32",
                                                              "i32", "u64",  "f32", "f64"};
    const auto i = static_cast<size_t>(scalar);
    // A value cast from outside the enumeration gives an empty view instead of a read past the
    // table.
    return i < names.size() ? names[i] : std::string_view();
}

std::span<const PredictionRecordSpec> predictionRecordSchema() {
    return predictionRows;
}

// The result is a copy of a name and a span, so the items themselves still lie in the static
// tables.
std::optional<PredictionRecordSpec> tryPredictionRecord(std::string_view name) {
    for (const auto& record : predictionRows) {
        if (record.name == name) return record;
    }
    return std::nullopt;
}

uint64_t predictionFixedPrefixBytes(const PredictionRecordSpec& record) {
    uint64_t bytes = 0;
    for (const auto& item : record.items) {
        // Array items are skipped wherever they stand, and scalars after them still count. The sum
        // is thus not always the offset of the first array: WorldTrigger gives 61, while its array
        // begins after 33.
        if (item.form == PredictionItem::Form::scalar) bytes += item.count * widthOf(item.type);
    }
    return bytes;
}

uint64_t computePredictionInputBodyBytes() {
    const auto input = tryPredictionRecord("Input");
    // A renamed row would show up here as a size of 0, not as an error.
    return input ? predictionFixedPrefixBytes(*input) : 0;
}

}  // namespace QzGameMachine::Bridge::Schema
