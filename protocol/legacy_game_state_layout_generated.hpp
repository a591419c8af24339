// Where every field of the 16,952-byte legacy game-state image lives. The
// image's writers and readers take their offsets from here and nowhere else;
// tests/protocol/LegacyGameStateLayoutTest.cpp checks the tables against one
// another and against the machine's own image limits.
#pragma once

#include <cstdint>

namespace qz_protocol::legacy_game_state_layout_generated {

// A byte range: offset within its record (or within the image for the image's
// own table) and size in bytes.
struct Field {
    // Repeats the constant's own identifier. Nothing in the type ties the two together, so a
    // rename has to change both.
    const char* name;
    std::uint32_t offset;
    // Gives the width but no value type. Code using the table has to know that constants::friction
    // is a float and constants::jump_speed an i16.
    std::uint32_t size;
};

// A literal that has to match the areas below: 16 header bytes, 192 of inputs, 16384 of entities,
// 208 of client infos, 116 of constants and 36 at the end make 16952.
inline constexpr std::uint32_t image_size = 16952;
// Sizes two areas, but the offsets after them are literals and do not follow. With 9 players the
// inputs would end at 16 + 9 * 24 = 232, past the start of entities at 208.
inline constexpr std::uint32_t max_players = 8;
// Equal to entity_record_size in value only. This one counts records and the other counts bytes,
// so a change to one must not be copied to the other.
inline constexpr std::uint32_t max_entities = 128;
// The legacy protocol's sound table; no field of the image is sized by it.
inline constexpr std::uint32_t sound_count = 27;

// Has to equal the end of the record's last field, buttons, at 20 + 4.
inline constexpr std::uint32_t player_input_size = 24;
// The stride is the same for every entity type. The furthest field is npc::eye_colour, which ends
// at 124, so a new field has only the space up to 128.
inline constexpr std::uint32_t entity_record_size = 128;
// Not a multiple of 4, so successive records start at 16592, 16618, 16644 and are sure of two-byte
// alignment only.
inline constexpr std::uint32_t client_info_size = 26;
inline constexpr std::uint32_t constants_block_size = 116;

// The image, back to back.
namespace image {
inline constexpr Field time_current{"time_current", 0, 4};
inline constexpr Field sequence_number{"sequence_number", 4, 4};
inline constexpr Field match_active{"match_active", 8, 1};
// Fills the bytes after the one-byte match_active, so that player_inputs starts at 16.
inline constexpr Field header_zero{"header_zero", 9, 7};
// clang-format off: it reads a product in braces as a pointer declaration.
inline constexpr Field player_inputs{"player_inputs", 16, max_players * player_input_size};
// Ends at 208 + 128 * 128 = 16592, where client_infos begins.
inline constexpr Field entities{"entities", 208, max_entities * entity_record_size};
inline constexpr Field client_infos{"client_infos", 16592, max_players * client_info_size};
// clang-format on
inline constexpr Field constants{"constants", 16800, constants_block_size};
// Follows the constants block directly: 16800 + 116 = 16916.
inline constexpr Field time_beginning{"time_beginning", 16916, 4};
inline constexpr Field cyan_score{"cyan_score", 16920, 4};
inline constexpr Field gold_score{"gold_score", 16924, 4};
inline constexpr Field tail_zero{"tail_zero", 16928, 24};

// In ascending order and without gaps: each offset is the end of the area before it, and the last
// area ends at image_size. An area added or resized in the middle moves every later offset.
inline constexpr Field areas[] = {
    time_current, sequence_number, match_active,   header_zero, player_inputs, entities,
    client_infos, constants,       time_beginning, cyan_score,  gold_score,    tail_zero,
};
}  // namespace image

// One player input record; also the whole payload of a client's input packet.
namespace player_input {
inline constexpr std::uint16_t kind_value = 12;
// Bits 11 and up are never set.
inline constexpr std::uint32_t button_limit = 2048;

// Four two-byte fields fill bytes 0 to 7 and four four-byte fields fill 8 to 23, so each field
// sits on a multiple of its size. Records start at 16 + 24 * slot, which keeps that alignment in
// the image.
inline constexpr Field kind{"kind", 0, 2};
inline constexpr Field pitch{"pitch", 2, 2};
inline constexpr Field yaw{"yaw", 4, 2};
inline constexpr Field zero{"zero", 6, 2};
inline constexpr Field input_time{"input_time", 8, 4};
inline constexpr Field input_sequence{"input_sequence", 12, 4};
inline constexpr Field acked_snapshot_sequence{"acked_snapshot_sequence", 16, 4};
// Four bytes wide although the set bits stay below button_limit, so the largest value is 2047.
inline constexpr Field buttons{"buttons", 20, 4};

inline constexpr Field fields[] = {
    kind, pitch, yaw, zero, input_time, input_sequence, acked_snapshot_sequence, buttons,
};
}  // namespace player_input

// Button bit numbers.
namespace button_bit {
// These are shift counts, not masks. Forward and jump held together give (1 << 0) | (1 << 4) = 17.
inline constexpr unsigned forward = 0;
inline constexpr unsigned back = 1;
inline constexpr unsigned left = 2;
inline constexpr unsigned right = 3;
inline constexpr unsigned jump = 4;
inline constexpr unsigned fire1 = 5;
inline constexpr unsigned fire2 = 6;
inline constexpr unsigned fire3 = 7;
inline constexpr unsigned kill = 8;
inline constexpr unsigned ready = 9;
// The highest bit in use, which is why button_limit is 1 << 11. A further button would need the
// limit doubled to 4096.
inline constexpr unsigned throw_soul = 10;
}  // namespace button_bit

// Offset 0 of every entity record, and the two vectors most types share.
namespace entity {
// Read this first: it decides which of the namespaces below describes the rest of the record.
// Bytes 2 and 3 belong to no field, and the type-specific part starts at 4.
inline constexpr Field type{"type", 0, 2};
// Three four-byte components. Not every type has it: a trigger keeps kind, world_index and
// next_activation in these same bytes.
inline constexpr Field position{"position", 4, 12};
// Holds only for types that list a velocity. In an explosion bytes 16 to 27 are end_time, owner
// and start_time, and in a beam they are direction.
inline constexpr Field velocity{"velocity", 16, 12};
}  // namespace entity

namespace player {
inline constexpr Field position{"position", 4, 12};
inline constexpr Field velocity{"velocity", 16, 12};
// Flags, souls and NPCs keep their previous position at this same offset, 28.
inline constexpr Field previous_position{"previous_position", 28, 12};
inline constexpr Field next_fire_time{"next_fire_time", 40, 4};
inline constexpr Field next_jump_time{"next_jump_time", 44, 4};
inline constexpr Field respawn_time{"respawn_time", 48, 4};
// Eight bytes at an offset that is not a multiple of 8, in a record that starts on one. Copy it as
// bytes; a 64-bit access through a cast pointer would be misaligned.
inline constexpr Field pose_revision{"pose_revision", 52, 8};
inline constexpr Field join_time{"join_time", 60, 4};
inline constexpr Field yaw{"yaw", 64, 2};
inline constexpr Field pitch{"pitch", 66, 2};
inline constexpr Field health{"health", 68, 2};
inline constexpr Field armor{"armor", 70, 2};
inline constexpr Field score{"score", 72, 2};
inline constexpr Field slugs{"slugs", 74, 2};
inline constexpr Field rockets{"rockets", 76, 2};
inline constexpr Field cells{"cells", 78, 2};
inline constexpr Field damage_feedback{"damage_feedback", 80, 2};
// First of three one-byte fields, at 82, 83 and 84. An NPC also has dead at 82, but its byte 83 is
// inactive where a player has pose_changed.
inline constexpr Field dead{"dead", 82, 1};
inline constexpr Field pose_changed{"pose_changed", 83, 1};
inline constexpr Field view_locked{"view_locked", 84, 1};
// Bytes 85 to 99 before this field, and 102 and 103 after it, belong to no player field.
inline constexpr Field team{"team", 100, 2};
inline constexpr Field occupant_epoch{"occupant_epoch", 104, 8};
inline constexpr Field spawn_protection{"spawn_protection", 112, 4};

// Ascending by offset, with the shared type first. The fields do not cover the whole record, so
// their sizes add up to less than entity_record_size.
inline constexpr Field fields[] = {
    entity::type,   position,
    velocity,       previous_position,
    next_fire_time, next_jump_time,
    respawn_time,   pose_revision,
    join_time,      yaw,
    pitch,          health,
    armor,          score,
    slugs,          rockets,
    cells,          damage_feedback,
    dead,           pose_changed,
    view_locked,    team,
    occupant_epoch, spawn_protection,
};
}  // namespace player

namespace item {
inline constexpr Field position{"position", 4, 12};
// Bytes 16 to 27, a velocity in moving types, belong to no item field, so kind comes only at 28.
inline constexpr Field kind{"kind", 28, 2};
inline constexpr Field available{"available", 30, 1};

inline constexpr Field fields[] = {entity::type, position, kind, available};
}  // namespace item

namespace trigger {
// Starts where other types have their position. The record stores no coordinates.
inline constexpr Field kind{"kind", 4, 2};
inline constexpr Field world_index{"world_index", 6, 2};
// Ends at 12, which makes this the shortest of the entity layouts.
inline constexpr Field next_activation{"next_activation", 8, 4};

inline constexpr Field fields[] = {entity::type, kind, world_index, next_activation};
}  // namespace trigger

namespace rocket {
inline constexpr Field position{"position", 4, 12};
inline constexpr Field velocity{"velocity", 16, 12};
inline constexpr Field expiry_time{"expiry_time", 28, 4};
// Two bytes, followed by two that belong to no field, so that launch_time falls on a multiple of
// 4.
inline constexpr Field owner{"owner", 32, 2};
inline constexpr Field launch_time{"launch_time", 36, 4};
inline constexpr Field strong{"strong", 40, 1};

inline constexpr Field fields[] = {
    entity::type, position, velocity, expiry_time, owner, launch_time, strong,
};
}  // namespace rocket

namespace explosion {
inline constexpr Field position{"position", 4, 12};
// An explosion stores no velocity, so its times and owner move up to 16, while a rocket's
// expiry_time is at 28.
inline constexpr Field end_time{"end_time", 16, 4};
inline constexpr Field owner{"owner", 20, 2};
inline constexpr Field start_time{"start_time", 24, 4};
inline constexpr Field strong{"strong", 28, 1};

inline constexpr Field fields[] = {entity::type, position, end_time, owner, start_time, strong};
}  // namespace explosion

// Rail and shaft share the first fields; the tails differ.
namespace beam {
// This namespace has no fields table because no record is a bare beam. The rail and shaft tables
// both list these constants, so moving one changes both types, and each tail has to start at or
// after 60, where length ends.
inline constexpr Field origin{"origin", 4, 12};
inline constexpr Field direction{"direction", 16, 12};
inline constexpr Field endpoint{"endpoint", 28, 12};
inline constexpr Field expiry_time{"expiry_time", 40, 4};
inline constexpr Field owner{"owner", 44, 2};
inline constexpr Field start_time{"start_time", 48, 4};
inline constexpr Field strong{"strong", 52, 1};
inline constexpr Field length{"length", 56, 4};
}  // namespace beam

namespace rail {
// Directly after the shared part. The shaft has a field of the same name at 92, so the two
// constants cannot stand in for each other.
inline constexpr Field activation_input_sequence{"activation_input_sequence", 60, 4};

inline constexpr Field fields[] = {
    entity::type, beam::origin,     beam::direction, beam::endpoint, beam::expiry_time,
    beam::owner,  beam::start_time, beam::strong,    beam::length,   activation_input_sequence,
};
}  // namespace rail

namespace shaft {
// The shaft's tail begins where the rail keeps its input sequence, so reading one type with the
// other's table mixes a coordinate with a counter.
inline constexpr Field previous_origin{"previous_origin", 60, 12};
inline constexpr Field previous_endpoint{"previous_endpoint", 72, 12};
inline constexpr Field previous_start_time{"previous_start_time", 84, 4};
// Bytes 88 to 91 before it belong to no field.
inline constexpr Field activation_input_sequence{"activation_input_sequence", 92, 4};

inline constexpr Field fields[] = {
    entity::type,
    beam::origin,
    beam::direction,
    beam::endpoint,
    beam::expiry_time,
    beam::owner,
    beam::start_time,
    beam::strong,
    beam::length,
    previous_origin,
    previous_endpoint,
    previous_start_time,
    activation_input_sequence,
};
}  // namespace shaft

namespace sound {
inline constexpr Field position{"position", 4, 12};
inline constexpr Field velocity{"velocity", 16, 12};
inline constexpr Field end_time{"end_time", 28, 4};
// Four bytes wide, unlike the two-byte kind of items and triggers.
inline constexpr Field code{"code", 32, 4};
inline constexpr Field owner{"owner", 36, 2};
inline constexpr Field start_time{"start_time", 40, 4};

inline constexpr Field fields[] = {
    entity::type, position, velocity, end_time, code, owner, start_time,
};
}  // namespace sound

namespace flag_base {
inline constexpr Field position{"position", 4, 12};
// The team's place depends on the type: 16 here, 40 in a flag and 100 in a player.
inline constexpr Field team{"team", 16, 2};
inline constexpr Field radius{"radius", 20, 4};

inline constexpr Field fields[] = {entity::type, position, team, radius};
}  // namespace flag_base

namespace flag {
// Carrier slot of a flag nobody carries.
inline constexpr std::uint16_t no_carrier = 0xFFFF;

inline constexpr Field position{"position", 4, 12};
inline constexpr Field velocity{"velocity", 16, 12};
inline constexpr Field previous_position{"previous_position", 28, 12};
inline constexpr Field team{"team", 40, 2};
inline constexpr Field state{"state", 42, 2};
// Slot 0 is a real player, so a zeroed record does not mean an uncarried flag; no_carrier has to
// be stored explicitly.
inline constexpr Field carrier{"carrier", 44, 2};
inline constexpr Field base_entity{"base_entity", 46, 2};
// One byte, with 49 to 51 left without a field so that return_time starts at 52.
inline constexpr Field flag_byte{"flag_byte", 48, 1};
inline constexpr Field return_time{"return_time", 52, 4};
inline constexpr Field radius{"radius", 56, 4};

inline constexpr Field fields[] = {
    entity::type, position,    velocity,  previous_position, team,   state,
    carrier,      base_entity, flag_byte, return_time,       radius,
};
}  // namespace flag

namespace sacrifice_soul {
// Far above the valid slots 0 to 7. Read as a signed 16-bit number it would be -1, so compare it
// unsigned.
inline constexpr std::uint16_t no_player = 0xFFFF;

inline constexpr Field position{"position", 4, 12};
inline constexpr Field velocity{"velocity", 16, 12};
inline constexpr Field previous_position{"previous_position", 28, 12};
// The first 40 bytes match a flag's layout, but here state comes at 40, where a flag has its team,
// and player at 42, where a flag has its state.
inline constexpr Field state{"state", 40, 2};
inline constexpr Field player{"player", 42, 2};
inline constexpr Field state_time{"state_time", 44, 4};
inline constexpr Field extraction_progress{"extraction_progress", 48, 4};
inline constexpr Field scoring_remainder{"scoring_remainder", 52, 4};
inline constexpr Field radius{"radius", 56, 4};

inline constexpr Field fields[] = {
    entity::type,        position,          velocity, previous_position, state, player, state_time,
    extraction_progress, scoring_remainder, radius,
};
}  // namespace sacrifice_soul

namespace sacrifice_obelisk {
inline constexpr Field position{"position", 4, 12};
inline constexpr Field number{"number", 16, 2};
inline constexpr Field home_team{"home_team", 18, 2};
inline constexpr Field points{"points", 20, 2};
// A single byte at 22; byte 23 belongs to no field, and radius follows at 24.
inline constexpr Field controller_home{"controller_home", 22, 1};
inline constexpr Field radius{"radius", 24, 4};

inline constexpr Field fields[] = {
    entity::type, position, number, home_team, points, controller_home, radius,
};
}  // namespace sacrifice_obelisk

namespace npc {
inline constexpr Field position{"position", 4, 12};
inline constexpr Field velocity{"velocity", 16, 12};
inline constexpr Field previous_position{"previous_position", 28, 12};
// The same bytes as a player's respawn_time, so the type must be known before this is read as a
// time of death.
inline constexpr Field death_time{"death_time", 48, 4};
// Yaw, pitch and dead share their offsets with the player record; the fields between them, such as
// health, have no NPC counterpart.
inline constexpr Field yaw{"yaw", 64, 2};
inline constexpr Field pitch{"pitch", 66, 2};
inline constexpr Field dead{"dead", 82, 1};
inline constexpr Field inactive{"inactive", 83, 1};
inline constexpr Field generation{"generation", 104, 8};
// Four bytes, whereas client_info stores a colour in three, so a colour cannot be copied between
// the two records at one size.
inline constexpr Field body_colour{"body_colour", 116, 4};
inline constexpr Field eye_colour{"eye_colour", 120, 4};

inline constexpr Field fields[] = {
    entity::type, position, velocity, previous_position, death_time,  yaw,
    pitch,        dead,     inactive, generation,        body_colour, eye_colour,
};
}  // namespace npc

// One client-info record.
namespace client_info {
// The colours' offsets are literals that rely on this: the name starts at 2 and ends at 2 + 17 =
// 19, where body_colour begins.
inline constexpr std::uint32_t name_size = 17;

inline constexpr Field ping{"ping", 0, 2};
inline constexpr Field name{"name", 2, name_size};
inline constexpr Field body_colour{"body_colour", 19, 3};
inline constexpr Field eye_colour{"eye_colour", 22, 3};
inline constexpr Field admin{"admin", 25, 1};

// Gapless from 0 to 26, so the sizes add up to client_info_size.
inline constexpr Field fields[] = {ping, name, body_colour, eye_colour, admin};
}  // namespace client_info

// The constants block, offsets within the block (the image adds
// image::constants.offset). Six f32, then i16 values.
namespace constants {
inline constexpr Field friction{"friction", 0, 4};
inline constexpr Field ground_acceleration{"ground_acceleration", 4, 4};
inline constexpr Field air_acceleration{"air_acceleration", 8, 4};
inline constexpr Field weak_factor{"weak_factor", 12, 4};
inline constexpr Field self_factor{"self_factor", 16, 4};
inline constexpr Field armor_absorption{"armor_absorption", 20, 4};
// From here the step between fields is two bytes, apart from the wider zero runs and map_revision.
inline constexpr Field jump_speed{"jump_speed", 24, 2};
inline constexpr Field maximum_speed{"maximum_speed", 26, 2};
inline constexpr Field gravity{"gravity", 28, 2};
inline constexpr Field physics_mode{"physics_mode", 30, 2};
inline constexpr Field player_radius{"player_radius", 32, 2};
inline constexpr Field rail_damage{"rail_damage", 34, 2};
inline constexpr Field knockback{"knockback", 36, 2};
inline constexpr Field rocket_speed{"rocket_speed", 38, 2};
inline constexpr Field rocket_splash_radius{"rocket_splash_radius", 40, 2};
inline constexpr Field rocket_damage{"rocket_damage", 42, 2};
inline constexpr Field start_health{"start_health", 44, 2};
inline constexpr Field start_slugs{"start_slugs", 46, 2};
inline constexpr Field start_rockets{"start_rockets", 48, 2};
inline constexpr Field start_cells{"start_cells", 50, 2};
inline constexpr Field start_armor{"start_armor", 52, 2};
inline constexpr Field item_radius{"item_radius", 54, 2};
inline constexpr Field shaft_damage{"shaft_damage", 56, 2};
inline constexpr Field shaft_reload_ms{"shaft_reload_ms", 58, 2};
inline constexpr Field rocket_reload_ms{"rocket_reload_ms", 60, 2};
inline constexpr Field rail_reload_ms{"rail_reload_ms", 62, 2};
inline constexpr Field rail_trail_ms{"rail_trail_ms", 64, 2};
inline constexpr Field shaft_range{"shaft_range", 66, 2};
inline constexpr Field health_regeneration{"health_regeneration", 68, 2};
inline constexpr Field armor_regeneration{"armor_regeneration", 70, 2};
inline constexpr Field game_mode{"game_mode", 72, 2};
inline constexpr Field frag_limit{"frag_limit", 74, 2};
inline constexpr Field time_limit_minutes{"time_limit_minutes", 76, 2};
// The four fields the server tick sets over the projection's block.
inline constexpr Field fps{"fps", 78, 2};
// Six bytes, the width of three values, so item_mask comes at 86 and not at 82.
inline constexpr Field zero_after_fps{"zero_after_fps", 80, 6};
inline constexpr Field item_mask{"item_mask", 86, 2};
inline constexpr Field weapon_mask{"weapon_mask", 88, 2};
inline constexpr Field powerups{"powerups", 90, 2};
inline constexpr Field self_damage{"self_damage", 92, 2};
inline constexpr Field antilag_mask{"antilag_mask", 94, 2};
inline constexpr Field antilag_max_ms{"antilag_max_ms", 96, 2};
inline constexpr Field protocol_three{"protocol_three", 98, 2};
inline constexpr Field capture_limit{"capture_limit", 100, 2};
// Brings the next offset to 104, a multiple of 8, for the eight-byte map_revision.
inline constexpr Field zero_after_capture_limit{"zero_after_capture_limit", 102, 2};
inline constexpr Field map_revision{"map_revision", 104, 8};
// Closes the block at 112 + 4 = 116, which has to equal constants_block_size.
inline constexpr Field tail_zero{"tail_zero", 112, 4};

// The value the tick writes into protocol_three.
inline constexpr std::int16_t protocol_three_value = 3;

// Gapless and ascending, so each entry starts where the one before it ends. For a place in the
// image add 16800: fps is at 16878.
inline constexpr Field fields[] = {
    friction,
    ground_acceleration,
    air_acceleration,
    weak_factor,
    self_factor,
    armor_absorption,
    jump_speed,
    maximum_speed,
    gravity,
    physics_mode,
    player_radius,
    rail_damage,
    knockback,
    rocket_speed,
    rocket_splash_radius,
    rocket_damage,
    start_health,
    start_slugs,
    start_rockets,
    start_cells,
    start_armor,
    item_radius,
    shaft_damage,
    shaft_reload_ms,
    rocket_reload_ms,
    rail_reload_ms,
    rail_trail_ms,
    shaft_range,
    health_regeneration,
    armor_regeneration,
    game_mode,
    frag_limit,
    time_limit_minutes,
    fps,
    zero_after_fps,
    item_mask,
    weapon_mask,
    powerups,
    self_damage,
    antilag_mask,
    antilag_max_ms,
    protocol_three,
    capture_limit,
    zero_after_capture_limit,
    map_revision,
    tail_zero,
};
}  // namespace constants

// The slot is not checked and must be below max_players. Slot 7 gives 16 + 7 * 24 = 184, and 8
// would already give 208, the first entity.
constexpr std::uint32_t player_input_offset(std::uint32_t slot) noexcept {
    return image::player_inputs.offset + slot * player_input_size;
}
// Add a field's offset to reach it in the image: the health of a player in entity 2 is at 208 + 2
// * 128 + 68 = 532. The index must be below max_entities, as 128 would give the start of
// client_infos.
constexpr std::uint32_t entity_offset(std::uint32_t index) noexcept {
    return image::entities.offset + index * entity_record_size;
}
// Slot 7 gives 16592 + 7 * 26 = 16774. A slot of 8 would give 16800, the constants block, so the
// caller has to keep to the range.
constexpr std::uint32_t client_info_offset(std::uint32_t slot) noexcept {
    return image::client_infos.offset + slot * client_info_size;
}
// The map revision, in the image: it overlays the constants block.
inline constexpr std::uint32_t map_revision_offset =
    image::constants.offset + constants::map_revision.offset;

}  // namespace qz_protocol::legacy_game_state_layout_generated
