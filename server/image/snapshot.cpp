/*
 * Builds the legacy game-state image of one tick by writing client infos, inputs, the header, the
 * world's entities and the player records through one image writer. compose starts from a new
 * image and compose_over reuses an old one after clearing its entities; both end in compose_into,
 * which fixes the order of the passes. Defaults are laid down for the whole player pool first, and
 * slots present in the projection then overwrite their own. The world pass can fail and runs
 * before the player records, so a flag carrier or Soul holder that disagrees with the slots stops
 * the image there.
 */
#include "server/image/snapshot.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <span>
#include <utility>
#include <variant>

#include "server-core/client_slots.hpp"
#include "server/image/static_snapshot.hpp"
#include "server/packets/wire.hpp"

namespace qz_server::snapshot {

namespace {

using qz_game_machine::ProjectedPose;
using qz_game_machine::ProjectionLife;
using qz_game_machine::SlotProjection;
using qz_protocol::legacy_wire::ClientInput;
using qz_protocol::legacy_wire::WireClientInfo;
using qz_protocol::legacy_wire::WireEntityType;
using qz_protocol::legacy_wire::WireGameStateView;
using qz_protocol::legacy_wire::WireImageWriter;
using qz_protocol::legacy_wire::WireSnapshot;
using qz_protocol::legacy_wire::WireVec3;
using static_snapshot::clamp_time;
using static_snapshot::image_time;

constexpr std::size_t player_slots = qz_server_core::MAX_PLAYERS;
using Rgb = std::array<std::uint8_t, 3>;
// Team 1 takes the first colour and team 2 the second; both replace the client's own body colour
// in write_client_info.
constexpr Rgb cyan_body{46, 212, 230};
constexpr Rgb gold_body{242, 181, 61};

// The comparison is made at 64 bits, so the final cast cannot wrap: limited<std::int16_t>(40000)
// gives 32767, not a negative number.
template <typename Int>
Int limited(std::int64_t value) noexcept {
    return static_cast<Int>(std::clamp<std::int64_t>(value, std::numeric_limits<Int>::min(),
                                                     std::numeric_limits<Int>::max()));
}

WireVec3 vec3(const qz_game_machine::wire_generated::VectorBits& bits) noexcept {
    // The bits are reinterpreted, not converted: 0x3F800000 becomes 1.0.
    return WireVec3{std::bit_cast<float>(bits[0]), std::bit_cast<float>(bits[1]),
                    std::bit_cast<float>(bits[2])};
}

std::uint32_t packed(const Rgb& rgb) noexcept {
    // Red ends up in bits 16 to 23 and blue in the low byte, so {46, 212, 230} becomes 0x2ED4E6;
    // unpacked reverses this and drops whatever stands above bit 23.
    return (std::uint32_t{rgb[0]} << 16) | (std::uint32_t{rgb[1]} << 8) | rgb[2];
}

Rgb unpacked(std::uint32_t colour) noexcept {
    return Rgb{static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 8),
               static_cast<std::uint8_t>(colour)};
}

WireClientInfo stored_info(const server::client_session::WireClientInfo& stored) noexcept {
    // The name is left at its default here; write_client_info adds it for slots that have a
    // projection.
    WireClientInfo info;
    info.ping_ms = stored.ping_ms;
    info.body_rgb = stored.body_rgb;
    info.eye_rgb = stored.eye_rgb;
    info.admin = stored.admin != 0;
    return info;
}

bool is_alive(const SlotProjection& slot) noexcept {
    return std::holds_alternative<ProjectionLife::Alive>(slot.life.value);
}

void write_input(const SnapshotComposeInput& request, const SlotProjection& slot,
                 WireImageWriter image) {
    // Without a latched input the record keeps its defaults, yet readiness and the acknowledged
    // sequence are still filled in below.
    ClientInput record;
    if (const auto& latched = slot.input) {
        record.client_time_ms = static_cast<std::int32_t>(latched->game_time_ms);
        record.sequence = latched->sequence;
        record.pitch = latched->pitch;
        record.yaw = latched->yaw;
        record.forward = latched->forward;
        record.back = latched->back;
        record.left = latched->left;
        record.right = latched->right;
        record.jump = latched->jump;
        record.fire1 = latched->fire1;
        record.fire2 = latched->fire2;
        record.fire3 = latched->fire3;
        record.kill = latched->kill;
        record.throw_soul = latched->throw_soul;
    }
    // The slot's own readiness: a bot's latched input does not carry it.
    record.ready = slot.ready;
    record.acked_snapshot_sequence =
        request.input_sequences[slot.actor.slot].acked_snapshot_sequence;
    // A bot's time replaces the latched one: its own game time while alive, the clamped world
    // clock when it is dead or a spectator.
    if (slot.bot) {
        const std::uint32_t time = is_alive(slot)
                                       ? slot.bot->game_time_ms
                                       : clamp_time(request.projection.world.game_now_ms);
        record.client_time_ms = static_cast<std::int32_t>(time);
    }
    (void)image.set_player_input(slot.actor.slot, record);
}

void write_header(const SnapshotComposeInput& request, WireImageWriter image) {
    const auto& world = request.projection.world;
    image.set_time_current(clamp_time(world.game_now_ms));
    // Phase 1 alone is sent as active; phase 0 and other values read as inactive.
    image.set_match_active(world.match_phase == 1);
    image.set_constants_bytes(request.constants);
    image.set_time_beginning(clamp_time(world.match_started_at_ms));
    image.set_team_scores(limited<std::int32_t>(world.cyan_score),
                          limited<std::int32_t>(world.gold_score));
}

// The life's values the player record draws, alive or dead alike.
struct LifeValues {
    // Kept at 64 bits so that narrowing happens in one place, write_player, where limited
    // saturates instead of wrapping.
    std::int64_t health, armor, slugs, rockets, cells, yaw, pitch, score;
    std::uint64_t next_fire_at_ms, pose_revision;
    bool dead;
    // Read when dead is set; living players pass 0.
    std::uint64_t respawn_at_ms;
};

// Alive and Dead are separate types that share these field names, hence the template. The list is
// positional, so reordering the members of LifeValues without it would silently swap numbers.
template <typename Life>
LifeValues life_values(const Life& life, bool dead, std::uint64_t respawn_at_ms) noexcept {
    return LifeValues{life.health,          life.armor,         life.slugs, life.rockets,
                      life.cells,           life.yaw,           life.pitch, life.score,
                      life.next_fire_at_ms, life.pose_revision, dead,       respawn_at_ms};
}

// 0 tells the client that the pose is the one it already holds.
bool pose_changed(const LegacyImage* previous, std::size_t slot, std::uint64_t epoch,
                  std::uint64_t revision) noexcept {
    // Doubt counts as changed: with no earlier image, or one that cannot be viewed, a wrong 0
    // would leave the client on a pose it does not hold.
    if (previous == nullptr) return true;
    const auto view = WireGameStateView::from_bytes(*previous);
    if (!view) return true;
    const auto previous_epoch = view->player_occupant_epoch(slot);
    const auto previous_revision = view->player_pose_revision(slot);
    // The epoch is compared too, so a new occupant whose revision happens to equal the old one's
    // still counts as changed.
    return !previous_epoch || !previous_revision || *previous_epoch != epoch ||
           *previous_revision != revision;
}

void write_player(const SnapshotComposeInput& request, const SlotProjection& slot,
                  const LifeValues& life, WireImageWriter image) {
    const std::uint64_t now = request.projection.world.game_now_ms;
    const std::size_t index = slot.actor.slot;
    // A player's entity number is its slot number, which is why shots and sounds can name a player
    // owner by slot.
    auto writer = image.entity_writer(index, WireEntityType::Player);
    if (!writer) return;
    // A flag carrier or Soul holder cannot reach this fallback, because the world pass has already
    // refused one without a pose.
    const ProjectedPose pose = slot.pose.value_or(ProjectedPose{});
    const std::uint16_t team = slot.team == 1 || slot.team == 2 ? slot.team : 0;
    const std::uint32_t respawn = life.dead ? image_time(now, life.respawn_at_ms) : 0;
    const std::uint32_t protection =
        slot.protection_deadline_ms ? image_time(now, *slot.protection_deadline_ms) : 0;
    // A pulse below 1 goes out as 0 and a large one is capped at 32767.
    const std::int16_t feedback =
        pose.damage_pulse < 1 ? std::int16_t{0} : limited<std::int16_t>(pose.damage_pulse);
    // The epoch and revision stored at the end of this chain are what pose_changed reads back when
    // this image serves as the previous one.
    writer
        ->set_player_pose(vec3(pose.position_bits), vec3(pose.velocity_bits),
                          vec3(pose.previous_position_bits))
        .set_player_non_life(
            limited<std::int16_t>(life.yaw), limited<std::int16_t>(life.pitch),
            slot.view_lock.has_value(),
            pose_changed(request.previous, index, slot.actor.occupant_epoch, life.pose_revision),
            team, clamp_time(slot.join_time_ms), clamp_time(pose.next_jump_at_ms))
        .set_player_life(limited<std::int16_t>(life.health), limited<std::int16_t>(life.armor),
                         limited<std::int16_t>(life.score), limited<std::int16_t>(life.slugs),
                         limited<std::int16_t>(life.rockets), limited<std::int16_t>(life.cells),
                         life.dead, image_time(now, life.next_fire_at_ms), respawn, protection)
        .set_player_damage_feedback(feedback)
        .set_player_snapshot_identity(slot.actor.occupant_epoch, life.pose_revision);
}

void write_players(const SnapshotComposeInput& request, WireImageWriter image) {
    const auto& slots = request.projection.slots;
    // Walking the slot numbers rather than the projections keeps out-of-pool slots from matching;
    // if two projections name one slot, the first is drawn.
    for (std::size_t s = 0; s < player_slots; ++s) {
        const auto first = std::find_if(slots.begin(), slots.end(),
                                        [s](const SlotProjection& p) { return p.actor.slot == s; });
        if (first == slots.end()) continue;  // the record stays Null
        const auto& life = first->life.value;
        if (std::holds_alternative<ProjectionLife::Spectator>(life)) {
            (void)image.entity_writer(s, WireEntityType::Spectator);
        } else if (const auto* alive = std::get_if<ProjectionLife::Alive>(&life)) {
            write_player(request, *first, life_values(*alive, false, 0), image);
        } else {
            // Dead is the one case left; another alternative added to the variant would make
            // std::get throw here.
            const auto& dead = std::get<ProjectionLife::Dead>(life);
            write_player(request, *first, life_values(dead, true, dead.respawn_at_ms), image);
        }
    }
}

void write_client_info(const SnapshotComposeInput& request, const SlotProjection& slot,
                       WireImageWriter image) {
    WireClientInfo info = stored_info(request.client_infos.slots[slot.actor.slot]);
    // The name is cut at the field's size in bytes, and a shorter one leaves the rest of the field
    // at its default.
    const std::size_t name_bytes = std::min(slot.name.size(), info.name.size());
    std::copy_n(slot.name.begin(), name_bytes, info.name.begin());
    if (slot.team == 1 || slot.team == 2) {
        const Rgb& body = slot.team == 1 ? cyan_body : gold_body;
        info.body_rgb = body;
        // The eyes are chosen against the team's body colour, with the client's stored eye colour
        // as the starting point.
        info.eye_rgb =
            unpacked(server::wire::contrasting_eye_rgb8(packed(body), packed(info.eye_rgb)));
    }
    (void)image.set_client_info(slot.actor.slot, info);
}

}  // namespace

std::expected<WireSnapshot, ServerError> SnapshotComposer::compose(
    const SnapshotComposeInput& input) {
    WireSnapshot image;
    // On failure the half-written image is dropped with this local, so the caller receives just
    // the error.
    if (auto composed = compose_into(input, image); !composed)
        return std::unexpected(std::move(composed.error()));
    return image;
}

std::expected<void, ServerError> SnapshotComposer::compose_over(const SnapshotComposeInput& input,
                                                                WireImageWriter image) {
    // Every other field is written whole below, whatever it held.
    image.clear_entities();
    // Old entities must go first because compose_into opens records only for what exists now.
    // input.previous has to be a different image, or pose_changed would look for the old identity
    // in cleared records.
    return compose_into(input, image);
}

std::expected<void, ServerError> SnapshotComposer::compose_into(const SnapshotComposeInput& input,
                                                                WireImageWriter image) {
    image.set_sequence_number(input.sequence);
    // Resets the whole pool, so a slot that has lost its occupant does not keep the input or
    // client info of an earlier image.
    for (std::size_t s = 0; s < player_slots; ++s) {
        (void)image.set_client_info(s, stored_info(input.client_infos.slots[s]));
        (void)image.set_player_input(s, ClientInput{});
    }
    const std::span<const SlotProjection> slots(input.projection.slots);
    // Slot numbers past the pool cannot come out of the report parser.
    const auto in_pool = [](const SlotProjection& slot) { return slot.actor.slot < player_slots; };
    // The pool check comes first because write_input indexes the MAX_PLAYERS-long sequence table
    // with the slot number.
    for (const SlotProjection& slot : slots) {
        if (in_pool(slot)) write_input(input, slot, image);
    }
    write_header(input, image);
    // By now infos, inputs and the header are written, which is why a failure leaves a partial
    // image.
    if (auto world = static_snapshot::project(input.projection, image); !world) {
        return std::unexpected(
            ServerError(server_error::GameMachineExecution{std::move(world.error())}));
    }
    write_players(input, image);
    // Has to follow the default loop above, which would otherwise wipe the names and team colours
    // again.
    for (const SlotProjection& slot : slots) {
        if (in_pool(slot)) write_client_info(input, slot, image);
    }
    return {};
}

}  // namespace qz_server::snapshot
