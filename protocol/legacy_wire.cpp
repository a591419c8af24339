/*
 * Serialises the game-state image to and from raw bytes, one field at a time, at offsets taken
 * from the generated layout tables. The low-level put and get helpers fix the byte order, and the
 * setters above them choose which field each value goes to. Writing starts at WireImageWriter,
 * which either borrows a WireSnapshot's array or works on an image held elsewhere; its
 * entity_writer clears one record and hands out a WireEntityWriter pointing into the same bytes.
 * Input packets take the opposite path through ClientInput::decode_payload and can then be stored
 * in a player slot, while WireGameStateView reads a few fields back from a finished image.
 * Failures are returned as error values, which the text functions here turn into strings.
 */
#include "protocol/legacy_wire.hpp"

#include <bit>
#include <cstring>

namespace qz_protocol::legacy_wire {

namespace layout = legacy_game_state_layout_generated;

namespace {

using Field = layout::Field;

// The put and get helpers add field.offset to whatever base they are given, so the base must be
// the start of the record that the field table describes. They check no bounds and ignore
// field.size; callers validate the index before computing the base.
void put_u8(std::uint8_t* record, const Field& field, std::uint8_t value) noexcept {
    record[field.offset] = value;
}
void put_bool(std::uint8_t* record, const Field& field, bool value) noexcept {
    record[field.offset] = value ? 1 : 0;
}
// Low byte first whatever the host's byte order, and a byte at a time so that the address need not
// be aligned: 0x1234 is stored as 34 12.
void put_u16(std::uint8_t* record, const Field& field, std::uint16_t value) noexcept {
    std::uint8_t* p = record + field.offset;
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
}
// The cast keeps the two's complement bits, so -2 becomes 0xFFFE and is stored as FE FF.
// decode_payload casts back the same way.
void put_i16(std::uint8_t* record, const Field& field, std::int16_t value) noexcept {
    put_u16(record, field, static_cast<std::uint16_t>(value));
}
void put_u32(std::uint8_t* record, const Field& field, std::uint32_t value) noexcept {
    std::uint8_t* p = record + field.offset;
    for (unsigned i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
void put_i32(std::uint8_t* record, const Field& field, std::int32_t value) noexcept {
    put_u32(record, field, static_cast<std::uint32_t>(value));
}
void put_u64(std::uint8_t* record, const Field& field, std::uint64_t value) noexcept {
    std::uint8_t* p = record + field.offset;
    for (unsigned i = 0; i < 8; ++i) p[i] = static_cast<std::uint8_t>(value >> (8 * i));
}
// Stores the float's bit pattern rather than a converted number: 1.0f is 0x3F800000 and goes out
// as 00 00 80 3F. NaN and infinity pass through unchecked.
void put_f32(std::uint8_t* record, const Field& field, float value) noexcept {
    put_u32(record, {field.name, field.offset, 4}, std::bit_cast<std::uint32_t>(value));
}
// A vector has one table entry, so the components' entries are derived from it: x at the field's
// offset, y 4 bytes on and z 8 bytes on, 12 bytes in all.
void put_vec3(std::uint8_t* record, const Field& field, const WireVec3& value) noexcept {
    put_f32(record, {field.name, field.offset, 4}, value.x);
    put_f32(record, {field.name, field.offset + 4, 4}, value.y);
    put_f32(record, {field.name, field.offset + 8, 4}, value.z);
}

std::uint16_t get_u16(const std::uint8_t* record, const Field& field) noexcept {
    const std::uint8_t* p = record + field.offset;
    // Both bytes are promoted to int before the shift, so the largest result, 0xFFFF, fits and the
    // narrowing cast loses nothing.
    return static_cast<std::uint16_t>(p[0] | p[1] << 8);
}
std::uint32_t get_u32(const std::uint8_t* record, const Field& field) noexcept {
    const std::uint8_t* p = record + field.offset;
    std::uint32_t value = 0;
    // Widening before the shift matters: a bare byte would promote to a signed int, and a top byte
    // of 0x80 or more shifted by 24 would run into the sign bit.
    for (unsigned i = 0; i < 4; ++i) value |= static_cast<std::uint32_t>(p[i]) << (8 * i);
    return value;
}
std::uint64_t get_u64(const std::uint8_t* record, const Field& field) noexcept {
    const std::uint8_t* p = record + field.offset;
    std::uint64_t value = 0;
    // The cast to 64 bits has to come first here too, since bytes 4 to 7 are shifted by 32 or
    // more, which is undefined on a 32-bit int.
    for (unsigned i = 0; i < 8; ++i) value |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    return value;
}

// Gives the mask for one flag, or 0 when it is clear, so that results can be ORed together: a set
// flag at bit 3 gives 8.
std::uint32_t flag_bit(bool flag, unsigned bit) noexcept {
    return flag ? std::uint32_t{1} << bit : 0;
}
bool has_bit(std::uint32_t buttons, unsigned bit) noexcept {
    // The shift binds tighter than the &, so this tests the bit after moving it to position 0: for
    // buttons 10 (binary 1010), bit 3 gives 1 and bit 2 gives 0.
    return (buttons >> bit & 1u) != 0;
}

// Indexed by the raw type value, so the order must match WireEntityType exactly. A type added
// after Npc needs an entry here and a new upper bound in is_other, because debug_form relies on
// that test to stay inside the table.
constexpr const char* entity_type_names[] = {
    "Null",   "Player",    "Sound", "Rail",          "Shaft",
    "Rocket", "Explosion", "Item",  "Trigger",       "Spectator",
    "Ball",   "FlagBase",  "Flag",  "SacrificeSoul", "SacrificeObelisk",
    "Npc",
};

// Shared by the errors that carry nothing but an index: ("InvalidPlayerIndex", 9) gives
// "InvalidPlayerIndex { index: 9 }".
std::string index_debug(const char* name, std::size_t index) {
    return std::string(name) + " { index: " + std::to_string(index) + " }";
}

}  // namespace

std::string debug_form(WireEntityType type) {
    const auto raw = static_cast<std::uint16_t>(type);
    // Must precede the table lookup. Types may hold any 16-bit value read from an image, and the
    // table covers only 0 to 15; 300 leaves here as "Other(300)".
    if (is_other(type)) return "Other(" + std::to_string(raw) + ")";
    return entity_type_names[raw];
}

// Prints just the members that the error's kind fills in; the others hold 0 and would mislead.
std::string debug_form(const ClientInputError& error) {
    switch (error.kind) {
        case ClientInputError::Kind::WrongLength:
            return "WrongLength { actual: " + std::to_string(error.actual) + " }";
        case ClientInputError::Kind::UnexpectedKind:
            return "UnexpectedKind { actual: " + std::to_string(error.actual) +
                   ", expected: " + std::to_string(error.expected) + " }";
        case ClientInputError::Kind::InvalidButtons:
            // The last kind leaves the switch and is formatted below it, so that every path
            // returns a string without a default case. The other formatting functions with a
            // switch follow the same pattern.
            break;
    }
    return "InvalidButtons { value: " + std::to_string(error.value) + " }";
}

std::string debug_form(const WireSnapshotWriteError& error) {
    if (error.kind == WireSnapshotWriteError::Kind::EntityIndexOutOfRange) {
        return index_debug("EntityIndexOutOfRange", error.index);
    }
    return index_debug("PlayerIndexOutOfRange", error.index);
}

// The sentence form, for messages; debug_form below prints the same error with its kind and member
// names. A new kind needs a case in both, or it falls through to the NotAPlayer text.
std::string display(const DecodeGameStateError& error) {
    switch (error.kind) {
        case DecodeGameStateError::Kind::BadLength:
            return "legacy game state length mismatch: expected " + std::to_string(error.expected) +
                   " bytes, got " + std::to_string(error.actual);
        case DecodeGameStateError::Kind::InvalidPlayerIndex:
            return "invalid player index " + std::to_string(error.index);
        case DecodeGameStateError::Kind::InvalidEntityIndex:
            return "invalid entity index " + std::to_string(error.index);
        case DecodeGameStateError::Kind::NotAPlayer:
            break;
    }
    return "entity " + std::to_string(error.index) +
           " is not a player: " + debug_form(error.entity_type);
}

std::string debug_form(const DecodeGameStateError& error) {
    switch (error.kind) {
        case DecodeGameStateError::Kind::BadLength:
            return "BadLength { expected: " + std::to_string(error.expected) +
                   ", actual: " + std::to_string(error.actual) + " }";
        case DecodeGameStateError::Kind::InvalidPlayerIndex:
            return index_debug("InvalidPlayerIndex", error.index);
        case DecodeGameStateError::Kind::InvalidEntityIndex:
            return index_debug("InvalidEntityIndex", error.index);
        case DecodeGameStateError::Kind::NotAPlayer:
            break;
    }
    return "NotAPlayer { index: " + std::to_string(error.index) +
           ", entity_type: " + debug_form(error.entity_type) + " }";
}

// --- Client input ---------------------------------------------------------

std::uint32_t ClientInput::buttons() const noexcept {
    namespace bit = layout::button_bit;
    // The inverse of the has_bit calls in decode_payload. Both sides take their bit numbers from
    // layout::button_bit, so a new flag must be added in both places or it is lost when a decoded
    // input is stored in the image.
    return flag_bit(forward, bit::forward) | flag_bit(back, bit::back) | flag_bit(left, bit::left) |
           flag_bit(right, bit::right) | flag_bit(jump, bit::jump) | flag_bit(fire1, bit::fire1) |
           flag_bit(fire2, bit::fire2) | flag_bit(fire3, bit::fire3) | flag_bit(kill, bit::kill) |
           flag_bit(ready, bit::ready) | flag_bit(throw_soul, bit::throw_soul);
}

std::expected<ClientInput, ClientInputError> ClientInput::decode_payload(
    std::span<const std::uint8_t> payload) {
    namespace in = layout::player_input;
    // The length is checked before any field is read, since the get helpers do no bounds checks of
    // their own. Only an exact match passes: a longer payload is refused, not truncated.
    if (payload.size() != layout::player_input_size) {
        return std::unexpected(ClientInputError::wrong_length(payload.size()));
    }
    const std::uint8_t* record = payload.data();
    const std::uint16_t kind = get_u16(record, in::kind);
    // Checked before the buttons, so a packet with both a wrong kind and a bad button word is
    // reported as UnexpectedKind.
    if (kind != in::kind_value) {
        return std::unexpected(ClientInputError::unexpected_kind(kind, in::kind_value));
    }
    const std::uint32_t buttons = get_u32(record, in::buttons);
    // The limit is exclusive. A word at or above it rejects the whole packet instead of having its
    // extra bits dropped, and the error carries the word as read.
    if (buttons >= in::button_limit) {
        return std::unexpected(ClientInputError::invalid_buttons(buttons));
    }
    namespace bit = layout::button_bit;
    ClientInput input;
    // The get helpers return unsigned values; the cast restores the sign, so stored bytes FF FF FF
    // FF become -1. Times, sequences and angles are passed on without a range check, which leaves
    // judging them to the caller.
    input.client_time_ms = static_cast<std::int32_t>(get_u32(record, in::input_time));
    input.sequence = static_cast<std::int32_t>(get_u32(record, in::input_sequence));
    input.acked_snapshot_sequence = get_u32(record, in::acked_snapshot_sequence);
    input.pitch = static_cast<std::int16_t>(get_u16(record, in::pitch));
    input.yaw = static_cast<std::int16_t>(get_u16(record, in::yaw));
    input.forward = has_bit(buttons, bit::forward);
    input.back = has_bit(buttons, bit::back);
    input.left = has_bit(buttons, bit::left);
    input.right = has_bit(buttons, bit::right);
    input.jump = has_bit(buttons, bit::jump);
    input.fire1 = has_bit(buttons, bit::fire1);
    input.fire2 = has_bit(buttons, bit::fire2);
    input.fire3 = has_bit(buttons, bit::fire3);
    input.kill = has_bit(buttons, bit::kill);
    input.ready = has_bit(buttons, bit::ready);
    input.throw_soul = has_bit(buttons, bit::throw_soul);
    return input;
}

// --- Entity records -------------------------------------------------------

WireEntityWriter& WireEntityWriter::set_position(const WireVec3& position) {
    put_vec3(record_, layout::entity::position, position);
    return *this;
}

WireEntityWriter& WireEntityWriter::set_velocity(const WireVec3& velocity) {
    put_vec3(record_, layout::entity::velocity, velocity);
    return *this;
}

// The endpoint lies in the beam layout, which rail and shaft records share, so this belongs with
// the beam setters below rather than with position and velocity.
WireEntityWriter& WireEntityWriter::set_endpoint(const WireVec3& endpoint) {
    put_vec3(record_, layout::beam::endpoint, endpoint);
    return *this;
}

// A player record is filled by several setters: this one, life, non-life, damage feedback and
// snapshot identity. They write separate fields and may be called in any order; whatever a skipped
// setter would have written stays 0 from the clearing in entity_writer.
WireEntityWriter& WireEntityWriter::set_player_pose(const WireVec3& position,
                                                    const WireVec3& velocity,
                                                    const WireVec3& previous) {
    namespace f = layout::player;
    put_vec3(record_, f::position, position);
    put_vec3(record_, f::velocity, velocity);
    put_vec3(record_, f::previous_position, previous);
    return *this;
}

// Six int16 values followed by three uint32 times are easy to transpose, and the compiler accepts
// any order among them. Negative values are kept as they are, since put_i16 does not clamp.
WireEntityWriter& WireEntityWriter::set_player_life(std::int16_t health, std::int16_t armor,
                                                    std::int16_t score, std::int16_t slugs,
                                                    std::int16_t rockets, std::int16_t cells,
                                                    bool dead, std::uint32_t next_fire,
                                                    std::uint32_t respawn,
                                                    std::uint32_t protection) {
    namespace f = layout::player;
    put_i16(record_, f::health, health);
    put_i16(record_, f::armor, armor);
    put_i16(record_, f::score, score);
    put_i16(record_, f::slugs, slugs);
    put_i16(record_, f::rockets, rockets);
    put_i16(record_, f::cells, cells);
    put_bool(record_, f::dead, dead);
    put_u32(record_, f::next_fire_time, next_fire);
    put_u32(record_, f::respawn_time, respawn);
    put_u32(record_, f::spawn_protection, protection);
    return *this;
}

WireEntityWriter& WireEntityWriter::set_player_non_life(std::int16_t yaw, std::int16_t pitch,
                                                        bool view_locked, bool pose_changed,
                                                        std::uint16_t team, std::uint32_t join_time,
                                                        std::uint32_t next_jump) {
    namespace f = layout::player;
    put_i16(record_, f::yaw, yaw);
    put_i16(record_, f::pitch, pitch);
    put_bool(record_, f::view_locked, view_locked);
    put_bool(record_, f::pose_changed, pose_changed);
    put_u16(record_, f::team, team);
    put_u32(record_, f::join_time, join_time);
    put_u32(record_, f::next_jump_time, next_jump);
    return *this;
}

WireEntityWriter& WireEntityWriter::set_player_damage_feedback(std::int16_t damage_feedback) {
    put_i16(record_, layout::player::damage_feedback, damage_feedback);
    return *this;
}

// These two 64-bit values are the ones WireGameStateView can read back from a stored image,
// through player_occupant_epoch and player_pose_revision. Both sides must keep using the same
// layout fields.
WireEntityWriter& WireEntityWriter::set_player_snapshot_identity(std::uint64_t occupant_epoch,
                                                                 std::uint64_t pose_revision) {
    put_u64(record_, layout::player::occupant_epoch, occupant_epoch);
    put_u64(record_, layout::player::pose_revision, pose_revision);
    return *this;
}

WireEntityWriter& WireEntityWriter::set_item(std::uint16_t kind, bool available) {
    put_u16(record_, layout::item::kind, kind);
    put_bool(record_, layout::item::available, available);
    return *this;
}

WireEntityWriter& WireEntityWriter::set_trigger(std::uint16_t kind, std::uint16_t world_index,
                                                std::uint32_t next_activation) {
    namespace f = layout::trigger;
    put_u16(record_, f::kind, kind);
    put_u16(record_, f::world_index, world_index);
    put_u32(record_, f::next_activation, next_activation);
    return *this;
}

// The expiry comes before the launch time, with the owner between them; set_explosion and
// set_sound likewise take the end before the start. Swapped times would still compile.
WireEntityWriter& WireEntityWriter::set_rocket(std::uint32_t expiry, std::uint16_t owner,
                                               std::uint32_t launch, bool strong) {
    namespace f = layout::rocket;
    put_u32(record_, f::expiry_time, expiry);
    put_u16(record_, f::owner, owner);
    put_u32(record_, f::launch_time, launch);
    put_bool(record_, f::strong, strong);
    return *this;
}

WireEntityWriter& WireEntityWriter::set_explosion(std::uint32_t end, std::uint16_t owner,
                                                  std::uint32_t start, bool strong) {
    namespace f = layout::explosion;
    put_u32(record_, f::end_time, end);
    put_u16(record_, f::owner, owner);
    put_u32(record_, f::start_time, start);
    put_bool(record_, f::strong, strong);
    return *this;
}

WireEntityWriter& WireEntityWriter::set_sound(std::uint32_t end, std::uint32_t code,
                                              std::uint16_t owner, std::uint32_t start) {
    namespace f = layout::sound;
    put_u32(record_, f::end_time, end);
    put_u32(record_, f::code, code);
    put_u16(record_, f::owner, owner);
    put_u32(record_, f::start_time, start);
    return *this;
}

// Rail and shaft records are put together from this setter, set_beam_times, set_beam_length,
// set_beam_strong and set_endpoint, then completed by the setters specific to rail or shaft.
WireEntityWriter& WireEntityWriter::set_weapon_owner(std::uint16_t owner) {
    put_u16(record_, layout::beam::owner, owner);
    return *this;
}

WireEntityWriter& WireEntityWriter::set_beam_times(std::uint32_t expiry, std::uint32_t start) {
    put_u32(record_, layout::beam::expiry_time, expiry);
    put_u32(record_, layout::beam::start_time, start);
    return *this;
}

// The length is stored as given; it is not computed from, or compared with, the position and
// endpoint, so the caller has to keep them consistent.
WireEntityWriter& WireEntityWriter::set_beam_length(float length) {
    put_f32(record_, layout::beam::length, length);
    return *this;
}

WireEntityWriter& WireEntityWriter::set_beam_strong(bool strong) {
    put_bool(record_, layout::beam::strong, strong);
    return *this;
}

WireEntityWriter& WireEntityWriter::set_rail_input_sequence_number(std::uint32_t sequence) {
    put_u32(record_, layout::rail::activation_input_sequence, sequence);
    return *this;
}

// Holds a second origin, endpoint and start time in shaft-only fields, beside the current ones in
// the shared beam fields. Left uncalled, all three read as zero.
WireEntityWriter& WireEntityWriter::set_shaft_previous(const WireVec3& origin,
                                                       const WireVec3& endpoint,
                                                       std::uint32_t start) {
    namespace f = layout::shaft;
    put_vec3(record_, f::previous_origin, origin);
    put_vec3(record_, f::previous_endpoint, endpoint);
    put_u32(record_, f::previous_start_time, start);
    return *this;
}

WireEntityWriter& WireEntityWriter::set_shaft_activation_input_sequence_number(
    std::uint32_t sequence) {
    put_u32(record_, layout::shaft::activation_input_sequence, sequence);
    return *this;
}

WireEntityWriter& WireEntityWriter::set_flag_base(const WireVec3& position, std::uint16_t team,
                                                  float radius) {
    namespace f = layout::flag_base;
    put_vec3(record_, f::position, position);
    put_u16(record_, f::team, team);
    put_f32(record_, f::radius, radius);
    return *this;
}

WireEntityWriter& WireEntityWriter::set_flag(const WireVec3& position, const WireVec3& velocity,
                                             const WireVec3& previous, std::uint16_t team,
                                             std::uint16_t state, std::uint16_t carrier,
                                             std::uint16_t base_entity, std::uint8_t flag_byte,
                                             std::uint32_t return_time, float radius) {
    namespace f = layout::flag;
    put_vec3(record_, f::position, position);
    put_vec3(record_, f::velocity, velocity);
    put_vec3(record_, f::previous_position, previous);
    put_u16(record_, f::team, team);
    put_u16(record_, f::state, state);
    put_u16(record_, f::carrier, carrier);
    put_u16(record_, f::base_entity, base_entity);
    // Stored unchanged, unlike the booleans, which put_bool reduces to 0 or 1; any of the 256
    // values reaches the image.
    put_u8(record_, f::flag_byte, flag_byte);
    put_u32(record_, f::return_time, return_time);
    put_f32(record_, f::radius, radius);
    return *this;
}

WireEntityWriter& WireEntityWriter::set_npc(const WireVec3& position, const WireVec3& velocity,
                                            const WireVec3& previous, std::int16_t yaw,
                                            std::int16_t pitch, bool dead, bool inactive,
                                            std::uint32_t death_time, std::uint64_t generation,
                                            std::uint32_t body_rgb, std::uint32_t eye_rgb) {
    namespace f = layout::npc;
    put_vec3(record_, f::position, position);
    put_vec3(record_, f::velocity, velocity);
    put_vec3(record_, f::previous_position, previous);
    put_i16(record_, f::yaw, yaw);
    put_i16(record_, f::pitch, pitch);
    put_bool(record_, f::dead, dead);
    put_bool(record_, f::inactive, inactive);
    put_u32(record_, f::death_time, death_time);
    put_u64(record_, f::generation, generation);
    // Each colour is one 32-bit number, stored low byte first: 0x112233 becomes 33 22 11 00. The
    // client-info colours differ, being three bytes copied in array order.
    put_u32(record_, f::body_colour, body_rgb);
    put_u32(record_, f::eye_colour, eye_rgb);
    return *this;
}

// Writes only the values that the state's kind uses and neutral ones for the rest, so stale
// members of the state never reach the image. For extracting(2, 1500, 300) the record gets player
// 2, state time 0, progress 1500 and remainder 300; for waiting(9000) it gets no_player, state
// time 9000 and zeros for the other two.
std::expected<void, WireSnapshotWriteError> WireEntityWriter::set_sacrifice_soul(
    const WireVec3& position, const WireVec3& velocity, const WireVec3& previous,
    const WireSoulState& state, float radius) {
    namespace f = layout::sacrifice_soul;
    using Kind = WireSoulState::Kind;
    const bool names_slot = state.kind == Kind::Carried || state.kind == Kind::Extracting;
    // Checked before the first put, so a failure leaves the record as entity_writer made it:
    // cleared, with just its type set. The slot is tested only for kinds that name one; in other
    // kinds its value is ignored.
    if (names_slot && state.slot >= layout::max_players) {
        return std::unexpected(WireSnapshotWriteError::player_index_out_of_range(state.slot));
    }
    // Slot 0 is a real player, so a state without a player needs the separate no_player value;
    // writing the default slot of 0 would name the first player. The narrowing cast loses nothing
    // after the range check.
    const std::uint16_t player = names_slot ? static_cast<std::uint16_t>(state.slot) : f::no_player;
    const bool timed = state.kind == Kind::Waiting || state.kind == Kind::Dropped;
    const bool scoring = state.kind == Kind::Secured || state.kind == Kind::Extracting;
    put_vec3(record_, f::position, position);
    put_vec3(record_, f::velocity, velocity);
    put_vec3(record_, f::previous_position, previous);
    put_u16(record_, f::state, static_cast<std::uint16_t>(state.kind));
    put_u16(record_, f::player, player);
    put_u32(record_, f::state_time, timed ? state.time : 0);
    put_u32(record_, f::extraction_progress,
            state.kind == Kind::Extracting ? state.extraction_progress_ms : 0);
    put_u32(record_, f::scoring_remainder, scoring ? state.scoring_remainder_ms : 0);
    put_f32(record_, f::radius, radius);
    return {};
}

WireEntityWriter& WireEntityWriter::set_sacrifice_obelisk(const WireVec3& position,
                                                          std::uint16_t number,
                                                          std::uint16_t home_team,
                                                          std::uint16_t points,
                                                          bool controller_home, float radius) {
    namespace f = layout::sacrifice_obelisk;
    put_vec3(record_, f::position, position);
    put_u16(record_, f::number, number);
    put_u16(record_, f::home_team, home_team);
    put_u16(record_, f::points, points);
    put_bool(record_, f::controller_home, controller_home);
    put_f32(record_, f::radius, radius);
    return *this;
}

// --- The image ------------------------------------------------------------

WireSnapshot::WireSnapshot() noexcept : bytes_{} {}

// Keeps a pointer into the snapshot's own array, so the snapshot must outlive the writer and stay
// where it is: copying or moving it leaves the writer on the old object.
WireImageWriter::WireImageWriter(WireSnapshot& snapshot) noexcept
    : bytes_(snapshot.bytes_.data()) {}

// This and the forwarding methods below build a temporary WireImageWriter over the snapshot's
// bytes, so the encoding exists once and serves both a snapshot and an image kept elsewhere.
void WireSnapshot::set_time_current(std::uint32_t time) {
    WireImageWriter(*this).set_time_current(time);
}

void WireSnapshot::set_sequence_number(std::uint32_t sequence) {
    WireImageWriter(*this).set_sequence_number(sequence);
}

void WireSnapshot::set_match_active(bool active) {
    WireImageWriter(*this).set_match_active(active);
}

void WireSnapshot::set_time_beginning(std::uint32_t time) {
    WireImageWriter(*this).set_time_beginning(time);
}

void WireSnapshot::set_team_scores(std::int32_t cyan, std::int32_t gold) {
    WireImageWriter(*this).set_team_scores(cyan, gold);
}

void WireSnapshot::set_map_revision(std::uint64_t revision) {
    WireImageWriter(*this).set_map_revision(revision);
}

void WireSnapshot::set_constants_bytes(
    std::span<const std::uint8_t, layout::constants_block_size> constants) {
    WireImageWriter(*this).set_constants_bytes(constants);
}

std::expected<void, WireSnapshotWriteError> WireSnapshot::set_player_input(
    std::size_t slot, const ClientInput& input) {
    return WireImageWriter(*this).set_player_input(slot, input);
}

std::expected<void, WireSnapshotWriteError> WireSnapshot::set_client_info(
    std::size_t slot, const WireClientInfo& info) {
    return WireImageWriter(*this).set_client_info(slot, info);
}

// The returned writer stays usable after the temporary image writer is gone, because it points
// into the snapshot's array and not into the temporary.
std::expected<WireEntityWriter, WireSnapshotWriteError> WireSnapshot::entity_writer(
    std::size_t index, WireEntityType type) {
    return WireImageWriter(*this).entity_writer(index, type);
}

void WireImageWriter::clear_entities() {
    for (std::uint32_t index = 0; index < layout::max_entities; ++index) {
        std::uint8_t* record = bytes_ + layout::entity_offset(index);
        // Both bytes of the type must be tested: type 256 is stored as 00 01, so the low byte
        // alone would make it look Null. Skipping Null records saves clearing them again, but
        // relies on no fields being set in a record opened with type Null, as those would survive
        // this pass.
        if (record[layout::entity::type.offset] != 0 ||
            record[layout::entity::type.offset + 1] != 0)
            std::memset(record, 0, layout::entity_record_size);
    }
}

void WireImageWriter::set_time_current(std::uint32_t time) {
    put_u32(bytes_, layout::image::time_current, time);
}

void WireImageWriter::set_sequence_number(std::uint32_t sequence) {
    put_u32(bytes_, layout::image::sequence_number, sequence);
}

void WireImageWriter::set_match_active(bool active) {
    put_bool(bytes_, layout::image::match_active, active);
}

void WireImageWriter::set_time_beginning(std::uint32_t time) {
    put_u32(bytes_, layout::image::time_beginning, time);
}

void WireImageWriter::set_team_scores(std::int32_t cyan, std::int32_t gold) {
    put_i32(bytes_, layout::image::cyan_score, cyan);
    put_i32(bytes_, layout::image::gold_score, gold);
}

void WireImageWriter::set_map_revision(std::uint64_t revision) {
    // Two offsets add up here: the constants block within the image, then the revision within that
    // block.
    put_u64(bytes_ + layout::image::constants.offset, layout::constants::map_revision, revision);
}

void WireImageWriter::set_constants_bytes(
    std::span<const std::uint8_t, layout::constants_block_size> constants) {
    // Replaces the whole block, including the map revision inside it, so set_map_revision must be
    // called after this and not before. The span's fixed extent makes a block of the wrong size a
    // compile-time matter.
    std::memcpy(bytes_ + layout::image::constants.offset, constants.data(), constants.size());
}

std::expected<void, WireSnapshotWriteError> WireImageWriter::set_player_input(
    std::size_t slot, const ClientInput& input) {
    namespace in = layout::player_input;
    // The test is made on the full size_t, before the cast to 32 bits below; cast first, a slot of
    // 2^32 would wrap to 0 and overwrite the first player. set_client_info and entity_writer keep
    // the same order.
    if (slot >= layout::max_players) {
        return std::unexpected(WireSnapshotWriteError::player_index_out_of_range(slot));
    }
    std::uint8_t* record = bytes_ + layout::player_input_offset(static_cast<std::uint32_t>(slot));
    // The record is not cleared beforehand, and the image may be an old one being written over, so
    // each field is set explicitly, the constant kind and the zero field included. The result has
    // the same layout that decode_payload reads.
    put_u16(record, in::kind, in::kind_value);
    put_i16(record, in::pitch, input.pitch);
    put_i16(record, in::yaw, input.yaw);
    put_u16(record, in::zero, 0);
    put_i32(record, in::input_time, input.client_time_ms);
    put_i32(record, in::input_sequence, input.sequence);
    put_u32(record, in::acked_snapshot_sequence, input.acked_snapshot_sequence);
    put_u32(record, in::buttons, input.buttons());
    return {};
}

std::expected<void, WireSnapshotWriteError> WireImageWriter::set_client_info(
    std::size_t slot, const WireClientInfo& info) {
    namespace f = layout::client_info;
    if (slot >= layout::max_players) {
        return std::unexpected(WireSnapshotWriteError::player_index_out_of_range(slot));
    }
    std::uint8_t* record = bytes_ + layout::client_info_offset(static_cast<std::uint32_t>(slot));
    put_u16(record, f::ping, info.ping_ms);
    // Copies the full fixed width, so the zero padding after a short name also wipes what remains
    // of a longer one stored there earlier. The byte counts come from the layout and must not
    // exceed the arrays in WireClientInfo.
    std::memcpy(record + f::name.offset, info.name.data(), f::name.size);
    std::memcpy(record + f::body_colour.offset, info.body_rgb.data(), f::body_colour.size);
    std::memcpy(record + f::eye_colour.offset, info.eye_rgb.data(), f::eye_colour.size);
    put_bool(record, f::admin, info.admin);
    return {};
}

std::expected<WireEntityWriter, WireSnapshotWriteError> WireImageWriter::entity_writer(
    std::size_t index, WireEntityType type) {
    if (index >= layout::max_entities) {
        return std::unexpected(WireSnapshotWriteError::entity_index_out_of_range(index));
    }
    std::uint8_t* record = bytes_ + layout::entity_offset(static_cast<std::uint32_t>(index));
    // Clearing first means no field of the record's previous entity can show through, even if its
    // type had a different layout. It also means that a second call for the same index discards
    // everything set since the first.
    std::memset(record, 0, layout::entity_record_size);
    put_u16(record, layout::entity::type, static_cast<std::uint16_t>(type));
    return WireEntityWriter(record);
}

// --- Reading a stored image -----------------------------------------------

std::expected<WireGameStateView, DecodeGameStateError> WireGameStateView::from_bytes(
    std::span<const std::uint8_t> image) {
    // The one check on the image as a whole. Later reads depend on it, since they validate the
    // index but not that the record lies inside the buffer. Contents are not examined, and the
    // view keeps the bare pointer without copying.
    if (image.size() != layout::image_size) {
        return std::unexpected(DecodeGameStateError::bad_length(layout::image_size, image.size()));
    }
    return WireGameStateView(image.data());
}

std::expected<WireEntityType, DecodeGameStateError> WireGameStateView::entity_type(
    std::size_t index) const {
    if (index >= layout::max_entities) {
        return std::unexpected(DecodeGameStateError::invalid_entity_index(index));
    }
    const std::uint8_t* record = image_ + layout::entity_offset(static_cast<std::uint32_t>(index));
    // Any 16-bit value converts to the enum, so an unlisted type comes back as Other and not as an
    // error. An unused record succeeds with Null.
    return static_cast<WireEntityType>(get_u16(record, layout::entity::type));
}

std::uint32_t WireGameStateView::time_current() const noexcept {
    return get_u32(image_, layout::image::time_current);
}

std::expected<std::uint64_t, DecodeGameStateError> WireGameStateView::player_u64(
    std::size_t slot, const Field& field) const {
    if (slot >= layout::max_players) {
        return std::unexpected(DecodeGameStateError::invalid_player_index(slot));
    }
    // A player's slot doubles as an entity index: slot 3 is looked up in entity record 3. Player
    // entities must therefore be written at the index equal to their slot for the readers below to
    // find them.
    const std::uint8_t* record = image_ + layout::entity_offset(static_cast<std::uint32_t>(slot));
    const auto type = static_cast<WireEntityType>(get_u16(record, layout::entity::type));
    // The field's offset only has its meaning in a player record; in another type the same bytes
    // could belong to something else. The type found is returned in the error, so a caller can
    // tell an empty slot (Null) from, say, a Spectator.
    if (type != WireEntityType::Player) {
        return std::unexpected(DecodeGameStateError::not_a_player(slot, type));
    }
    return get_u64(record, field);
}

std::expected<std::uint64_t, DecodeGameStateError> WireGameStateView::player_pose_revision(
    std::size_t slot) const {
    return player_u64(slot, layout::player::pose_revision);
}

std::expected<std::uint64_t, DecodeGameStateError> WireGameStateView::player_occupant_epoch(
    std::size_t slot) const {
    return player_u64(slot, layout::player::occupant_epoch);
}

}  // namespace qz_protocol::legacy_wire
