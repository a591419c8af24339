/*
 * Checks the machine's world projection against the slot projections and draws the world into the
 * entity records of the legacy image. project fixes the layout: player records, then four records
 * for Ctf or three for Sacrifice, room for items and triggers, then the NPCs, with transients
 * confined to the slots after those. The Soul holder's pose found by check_sacrifice is handed to
 * write_sacrifice, so a held Soul is drawn where its holder stands. From the items on, checks and
 * writes are interleaved, so an error there leaves earlier records in the image. Nothing is kept
 * between calls.
 */
#include "server/image/static_snapshot.hpp"

#include <bit>
#include <cmath>
#include <numbers>
#include <optional>
#include <variant>

#include "bridge/snapshot_entities.hpp"
#include "server-core/client_slots.hpp"

namespace qz_server::static_snapshot {

namespace {

using qz_game_machine::ActorId;
using qz_game_machine::ProjectionLife;
using qz_game_machine::SacrificeAssignedSoul;
using qz_game_machine::SacrificeOpeningSoul;
using qz_game_machine::SacrificeProjection;
using qz_game_machine::SacrificeRoundProjection;
using qz_game_machine::SnapshotFlag;
using qz_game_machine::SnapshotWorldProjection;
using qz_game_machine::decoder::finite_bits;
using qz_game_machine::wire_generated::GameMode;
using qz_protocol::legacy_wire::WireEntityType;
using qz_protocol::legacy_wire::WireEntityWriter;
using qz_protocol::legacy_wire::WireImageWriter;
using qz_protocol::legacy_wire::WireSoulState;
using qz_protocol::legacy_wire::WireVec3;

// The entity records begin with one for each slot.
constexpr std::uint64_t player_records = qz_server_core::MAX_PLAYERS;
// Record numbers run from 0 to 127. An end position of 128 is therefore still allowed, while an
// entity numbered 128 is not.
constexpr std::uint64_t entity_records = 128;
// Owner entity of a shot or sound whose owner the image cannot name.
constexpr std::uint64_t owner_limit = 128;
// Written for a flag at its base or lying dropped; 0 could not serve, since slot 0 is a real
// carrier.
constexpr std::uint16_t no_carrier = 0xFFFF;
// The flag radii are fixed here, whereas the Soul and obelisk radii come with the Sacrifice layout
// and have to be checked.
constexpr float flag_base_radius = 250.0f;
constexpr float flag_radius = 200.0f;

using Message = std::unexpected<std::string>;

// Copies bit patterns, so no rounding comes between the machine's coordinates and the image.
WireVec3 vec3(const Vec3Bits& bits) noexcept {
    return WireVec3{std::bit_cast<float>(bits[0]), std::bit_cast<float>(bits[1]),
                    std::bit_cast<float>(bits[2])};
}

// Slot 3 with epoch 17 reads as 3:17. The slot is a byte, but std::to_string takes it as an int
// and prints digits, not a character.
std::string actor_text(std::uint8_t slot, std::uint64_t epoch) {
    return std::to_string(slot) + ":" + std::to_string(epoch);
}

// The first slot projection of the actor, and whether a second one exists.
struct ActorMatch {
    // Borrowed from the caller's slots and null when nothing matched; duplicated can be true only
    // when this is set.
    const SlotProjection* first = nullptr;
    bool duplicated = false;
};

ActorMatch find_actor(std::span<const SlotProjection> slots, const ActorId& actor) noexcept {
    ActorMatch match;
    for (const SlotProjection& projection : slots) {
        // The whole ActorId is compared, not just the slot, so a reference to an earlier occupant
        // does not match the one who holds the slot now.
        if (projection.actor != actor) continue;
        if (match.first != nullptr) {
            match.duplicated = true;
            // Callers need to know that a second match exists, not how many there are.
            break;
        }
        match.first = &projection;
    }
    return match;
}

bool finite_pose(const ActorPose& pose) noexcept {
    return finite_bits(pose.position_bits) && finite_bits(pose.previous_position_bits) &&
           finite_bits(pose.velocity_bits);
}

// Radii are drawn as they are: only a positive, finite, non-zero pattern.
bool positive_finite_radius(std::uint32_t bits) noexcept {
    // Positive floats sort like their bit patterns, so one integer range is enough. 0x7F7FFFFF is
    // the largest finite value, with infinity and NaN above it; a set sign bit also puts the
    // pattern out of range. Zero fails, while the smallest subnormal, 0x00000001, passes.
    return bits >= 0x00000001u && bits <= 0x7F7FFFFFu;
}

std::uint16_t owner_entity(std::uint64_t owner, std::uint64_t offset) noexcept {
    std::uint64_t entity = 0;
    // A sum that overflows 64 bits would wrap to a small number and name an unrelated entity, so
    // it becomes the limit as well. Owner 5 with offset 40 gives 45; owner 100 with offset 40
    // gives 140, which is sent as 128.
    if (__builtin_add_overflow(owner, offset, &entity)) entity = owner_limit;
    return static_cast<std::uint16_t>(entity < owner_limit ? entity : owner_limit);
}

// Player owners need no offset because their record number is their slot; an NPC index counts from
// the first NPC record.
std::uint16_t shot_owner(bool owner_npc, std::uint64_t owner_index, std::uint64_t npc_base) {
    return owner_entity(owner_index, owner_npc ? npc_base : 0);
}

// --- The checks of the whole projection -----------------------------------

std::expected<void, std::string> check_flag_carriers(const SnapshotWorldProjection& world,
                                                     std::span<const SlotProjection> slots) {
    // Flags that are not carried are skipped, and the first disagreement ends the check with a
    // text naming the actor.
    for (const SnapshotFlag& flag : world.flags) {
        const auto* carried = std::get_if<SnapshotFlag::Carried>(&flag.state);
        if (carried == nullptr) continue;
        const ActorId& carrier = carried->carrier;
        if (carrier.slot >= player_records) {
            return Message("projected flag carrier slot " + std::to_string(carrier.slot) +
                           " exceeds the legacy player pool");
        }
        const std::string actor = actor_text(carrier.slot, carrier.occupant_epoch);
        const ActorMatch match = find_actor(slots, carrier);
        if (match.first == nullptr) {
            return Message("projected flag carrier " + actor + " is missing from slot projection");
        }
        // With two projections of one actor there would be no telling which pose the flag should
        // agree with.
        if (match.duplicated) {
            return Message("projected flag carrier " + actor + " is duplicated in slot projection");
        }
        // A dead carrier passes; this is looser than the rule for the Soul's holder, who must be
        // alive.
        if (std::holds_alternative<ProjectionLife::Spectator>(match.first->life.value)) {
            return Message("projected flag carrier " + actor + " is not physical");
        }
        if (!match.first->pose) {
            return Message("projected flag carrier " + actor + " has no pose");
        }
        const auto& pose = *match.first->pose;
        // The comparison is on bits, so 0.0 and -0.0 differ. write_flags draws a carried flag from
        // the flag's own pose, and this equality is what keeps it on the carrier's player record.
        if (flag.position_bits != pose.position_bits ||
            flag.previous_position_bits != pose.previous_position_bits ||
            flag.velocity_bits != pose.velocity_bits) {
            return Message("projected flag carrier " + actor +
                           " pose disagrees with slot projection");
        }
    }
    return {};
}

// The Soul's holder, when an actor holds it.
struct SoulHolder {
    ActorId actor;
    // Points to a string literal, so it needs no owner; living_actor_pose puts it into its error
    // texts.
    const char* label = "";
};

// An actor holds the Soul when it is carried in either round state or being extracted in an
// assigned round. Waiting, available, dropped and secured Souls give none, as does the absence of
// a round.
std::optional<SoulHolder> soul_holder(const SacrificeRoundProjection& round) noexcept {
    if (const auto* opening = std::get_if<SacrificeRoundProjection::Opening>(&round.state)) {
        if (const auto* c = std::get_if<SacrificeOpeningSoul::Carried>(&opening->soul.state)) {
            return SoulHolder{c->carrier, "opening Soul carrier"};
        }
        return std::nullopt;
    }
    if (const auto* assigned = std::get_if<SacrificeRoundProjection::Assigned>(&round.state)) {
        const auto& soul = assigned->soul.state;
        if (const auto* c = std::get_if<SacrificeAssignedSoul::Carried>(&soul)) {
            return SoulHolder{c->carrier, "assigned Soul carrier"};
        }
        if (const auto* e = std::get_if<SacrificeAssignedSoul::Extracting>(&soul)) {
            return SoulHolder{e->extractor, "Soul extractor"};
        }
    }
    return std::nullopt;
}

// The pointer leads into the given round and is valid only as long as that is; null means that the
// Soul is not lying dropped.
const qz_game_machine::SacrificeSoulBody* dropped_body(
    const SacrificeRoundProjection& round) noexcept {
    if (const auto* opening = std::get_if<SacrificeRoundProjection::Opening>(&round.state)) {
        if (const auto* d = std::get_if<SacrificeOpeningSoul::Dropped>(&opening->soul.state)) {
            return &d->body;
        }
    }
    if (const auto* assigned = std::get_if<SacrificeRoundProjection::Assigned>(&round.state)) {
        if (const auto* d = std::get_if<SacrificeAssignedSoul::Dropped>(&assigned->soul.state)) {
            return &d->body;
        }
    }
    return nullptr;
}

// The Sacrifice checks; the holder's pose when an actor holds the Soul.
std::expected<std::optional<ActorPose>, std::string> check_sacrifice(
    const SacrificeProjection& sacrifice, std::uint8_t match_phase,
    std::span<const SlotProjection> slots) {
    // write_sacrifice draws both radii without a further test, so they have to be settled here.
    if (!positive_finite_radius(sacrifice.layout.soul_radius_bits) ||
        !positive_finite_radius(sacrifice.layout.obelisk_radius_bits)) {
        return Message("projected Sacrifice radius is not finite and positive");
    }
    const SacrificeRoundProjection& round = sacrifice.round;
    // A dropped Soul brings its own pose, which is tested here; a held one takes its holder's
    // pose, which living_actor_pose tests.
    if (const auto* body = dropped_body(round)) {
        if (!finite_bits(body->position_bits) || !finite_bits(body->previous_position_bits) ||
            !finite_bits(body->velocity_bits)) {
            return Message("projected dropped Soul contains a non-finite pose");
        }
    }
    // Phase 0 excludes a round, but the reverse is not demanded: other phases may also come
    // without one.
    if (match_phase == 0 &&
        !std::holds_alternative<SacrificeRoundProjection::NoRound>(round.state)) {
        return Message("Sacrifice match phase disagrees with its round projection");
    }
    if (const auto* assigned = std::get_if<SacrificeRoundProjection::Assigned>(&round.state)) {
        // assigned_soul reads a controller other than 1 as team 2, so stray values have to be
        // stopped here.
        if (assigned->controller != 1 && assigned->controller != 2) {
            return Message("projected Sacrifice controller is out of range");
        }
        // This value selects one of two obelisks, and the other side is found as 1 - cyan_home; a
        // 2 would wrap to 255 in the byte that assigned_soul keeps it in.
        if (assigned->cyan_home > 1) {
            return Message("projected Sacrifice Cyan home is out of range");
        }
    }
    const std::optional<SoulHolder> holder = soul_holder(round);
    // An empty optional is success: nobody holds the Soul and no pose is needed.
    if (!holder) return std::optional<ActorPose>();
    auto pose =
        living_actor_pose(holder->actor.occupant_epoch, holder->actor.slot, slots, holder->label);
    if (!pose) return Message(std::move(pose.error()));
    return std::optional<ActorPose>(*pose);
}

// --- Writing --------------------------------------------------------------

void write_flags(const SnapshotWorldProjection& world, WireImageWriter image) {
    // Doubles as the velocity of a flag standing at its base.
    const WireVec3 zero{};
    for (std::size_t i = 0; i < world.flags.size(); ++i) {
        const SnapshotFlag& flag = world.flags[i];
        // A flag takes two neighbouring records, its base first: flag 0 uses player_records and
        // the one after it, flag 1 the next two. That is the block of four project sets aside in
        // Ctf.
        const auto base_entity = static_cast<std::uint16_t>(player_records + 2 * i);
        const WireVec3 base = vec3(flag.base_position_bits);
        auto base_writer = image.entity_writer(base_entity, WireEntityType::FlagBase);
        auto flag_writer = image.entity_writer(base_entity + 1u, WireEntityType::Flag);
        if (!base_writer || !flag_writer) return;
        base_writer->set_flag_base(base, flag.team, flag_base_radius);
        if (std::holds_alternative<SnapshotFlag::AtBase>(flag.state)) {
            // State 0: the previous position equals the current one and the velocity is zero, so
            // the flag stands still.
            flag_writer->set_flag(base, zero, base, flag.team, 0, no_carrier, base_entity, 1, 0,
                                  flag_radius);
        } else if (const auto* carried = std::get_if<SnapshotFlag::Carried>(&flag.state)) {
            // State 1: the one case that names a carrier; its pose was matched against the slots
            // by check_flag_carriers.
            flag_writer->set_flag(vec3(flag.position_bits), vec3(flag.velocity_bits),
                                  vec3(flag.previous_position_bits), flag.team, 1,
                                  carried->carrier.slot, base_entity, 1, 0, flag_radius);
        } else {
            // State 2: dropped, the one case that sends a return time; the other two send 0.
            flag_writer->set_flag(vec3(flag.position_bits), vec3(flag.velocity_bits),
                                  vec3(flag.previous_position_bits), flag.team, 2, no_carrier,
                                  base_entity, 1, clamp_time(flag.return_at_ms), flag_radius);
        }
    }
}

// The Soul's record: its state and where it is drawn.
struct SoulDrawing {
    WireSoulState state;
    Vec3Bits position_bits{};
    Vec3Bits velocity_bits{};
    Vec3Bits previous_position_bits{};
};

// Current and previous position are the same and the velocity stays zero, so the Soul shows no
// movement.
SoulDrawing at_spawn(const SacrificeProjection& sacrifice, WireSoulState state) {
    return SoulDrawing{
        state, sacrifice.layout.soul_spawn_bits, {}, sacrifice.layout.soul_spawn_bits};
}

SoulDrawing held(WireSoulState state, const ActorPose& pose) {
    // ActorPose lists the previous position before the velocity and SoulDrawing after it. Both
    // have the same type, so passing them in the wrong order would still compile.
    return SoulDrawing{state, pose.position_bits, pose.velocity_bits, pose.previous_position_bits};
}

SoulDrawing lying(WireSoulState state, const qz_game_machine::SacrificeSoulBody& body) {
    return SoulDrawing{state, body.position_bits, body.velocity_bits, body.previous_position_bits};
}

std::uint32_t remainder_ms(std::uint64_t remainder) noexcept {
    // A span of time rather than a moment, but it passes through the same clamp as the clock
    // values.
    return clamp_time(remainder);
}

SoulDrawing opening_soul(const SacrificeProjection& sacrifice, const SacrificeOpeningSoul& soul,
                         const ActorPose& holder) {
    // Waiting and available Souls both rest at the spawn point; only the waiting state carries an
    // opening time.
    if (const auto* waiting = std::get_if<SacrificeOpeningSoul::Waiting>(&soul.state)) {
        return at_spawn(sacrifice, WireSoulState::waiting(clamp_time(waiting->opens_at_ms)));
    }
    if (std::holds_alternative<SacrificeOpeningSoul::Available>(soul.state)) {
        return at_spawn(sacrifice, WireSoulState::available());
    }
    // The sole branch here that reads holder, which project leaves at its default when no actor
    // holds the Soul.
    if (const auto* carried = std::get_if<SacrificeOpeningSoul::Carried>(&soul.state)) {
        return held(WireSoulState::carried(carried->carrier.slot), holder);
    }
    // Dropped is the remaining alternative, and std::get would throw for a newly added one.
    const auto& body = std::get<SacrificeOpeningSoul::Dropped>(soul.state).body;
    return lying(WireSoulState::dropped(clamp_time(body.return_at_ms)), body);
}

SoulDrawing assigned_soul(const SacrificeProjection& sacrifice,
                          const SacrificeRoundProjection::Assigned& round,
                          const ActorPose& holder) {
    const SacrificeAssignedSoul& soul = round.soul;
    if (const auto* carried = std::get_if<SacrificeAssignedSoul::Carried>(&soul.state)) {
        return held(WireSoulState::carried(carried->carrier.slot), holder);
    }
    if (const auto* dropped = std::get_if<SacrificeAssignedSoul::Dropped>(&soul.state)) {
        return lying(WireSoulState::dropped(clamp_time(dropped->body.return_at_ms)), dropped->body);
    }
    if (const auto* secured = std::get_if<SacrificeAssignedSoul::Secured>(&soul.state)) {
        // Finds the controlling team's own obelisk. With cyan_home 1, controller 1 gives home 1,
        // the second obelisk, and controller 2 gives 1 - 1 = 0, the first. check_sacrifice has
        // already limited both values.
        const std::uint8_t home = round.controller == 1 ? round.cyan_home : 1 - round.cyan_home;
        const Vec3Bits& obelisk =
            home == 0 ? sacrifice.layout.first_obelisk_bits : sacrifice.layout.second_obelisk_bits;
        // A secured Soul rests on the obelisk without velocity, its position coming from the
        // layout and not from an actor.
        return SoulDrawing{WireSoulState::secured(remainder_ms(secured->scoring_remainder_ms)),
                           obelisk,
                           {},
                           obelisk};
    }
    // While being extracted the Soul follows the extractor's pose, and the state carries the
    // extraction time and the scoring remainder together.
    const auto& extracting = std::get<SacrificeAssignedSoul::Extracting>(soul.state);
    return held(
        WireSoulState::extracting(extracting.extractor.slot, clamp_time(extracting.extraction_ms),
                                  remainder_ms(extracting.scoring_remainder_ms)),
        holder);
}

void write_sacrifice(const SacrificeProjection& sacrifice, const ActorPose& holder,
                     WireImageWriter image) {
    const auto* assigned = std::get_if<SacrificeRoundProjection::Assigned>(&sacrifice.round.state);
    // The starting value stands when there is no round, so the Soul's record is written at the
    // spawn point even then.
    SoulDrawing soul = at_spawn(sacrifice, WireSoulState::no_round());
    if (const auto* opening =
            std::get_if<SacrificeRoundProjection::Opening>(&sacrifice.round.state)) {
        soul = opening_soul(sacrifice, opening->soul, holder);
    } else if (assigned != nullptr) {
        soul = assigned_soul(sacrifice, *assigned, holder);
    }
    const float soul_radius = std::bit_cast<float>(sacrifice.layout.soul_radius_bits);
    const float obelisk_radius = std::bit_cast<float>(sacrifice.layout.obelisk_radius_bits);
    // The Soul takes the first record after the players and the obelisks the next two, which
    // together are the three records project reserves.
    if (auto writer = image.entity_writer(player_records, WireEntityType::SacrificeSoul)) {
        // The holder's slot was checked to lie in the player pool.
        (void)writer->set_sacrifice_soul(vec3(soul.position_bits), vec3(soul.velocity_bits),
                                         vec3(soul.previous_position_bits), soul.state,
                                         soul_radius);
    }
    const Vec3Bits* positions[2] = {&sacrifice.layout.first_obelisk_bits,
                                    &sacrifice.layout.second_obelisk_bits};
    for (std::uint16_t number = 0; number < 2; ++number) {
        // Before an assignment an obelisk belongs to no team: team 0, no points, not the
        // controller's home.
        std::uint16_t home_team = 0;
        std::uint16_t points = 0;
        bool controller_home = false;
        if (assigned != nullptr) {
            // With cyan_home 0, obelisk 0 goes to team 1 and obelisk 1 to team 2, and the points
            // follow the team, not the obelisk's number.
            home_team = number == assigned->cyan_home ? 1 : 2;
            points = home_team == 1 ? assigned->cyan_points : assigned->gold_points;
            // True for the same obelisk on which assigned_soul places a secured Soul: with
            // cyan_home 0 and controller 2, both choose number 1.
            controller_home = home_team == assigned->controller;
        }
        auto writer =
            image.entity_writer(player_records + 1 + number, WireEntityType::SacrificeObelisk);
        if (!writer) continue;
        writer->set_sacrifice_obelisk(vec3(*positions[number]), number, home_team, points,
                                      controller_home, obelisk_radius);
    }
}

std::expected<void, std::string> write_items(const SnapshotWorldProjection& world,
                                             WireImageWriter image) {
    for (const auto& item : world.items) {
        // Items carry their own record number from the machine instead of being counted up here,
        // so the number has to be tested one item at a time.
        if (item.entity >= entity_records) {
            return Message("projected item entity exceeds the legacy pool");
        }
        // The deadline itself counts as available: for 5000 the item is absent at 4999 and present
        // at 5000. An item without a pickup stays unavailable whatever the time.
        const bool available =
            item.pickup.has_value() && world.game_now_ms >= item.next_available_at_ms;
        if (auto writer = image.entity_writer(item.entity, WireEntityType::Item)) {
            writer->set_position(vec3(item.position_bits)).set_item(item.legacy_kind, available);
        }
    }
    return {};
}

std::expected<void, std::string> write_triggers(const SnapshotWorldProjection& world,
                                                std::uint64_t first_entity, WireImageWriter image) {
    // Triggers are numbered in list order after the room for the items; project has already made
    // sure that the last one fits the pool.
    std::uint64_t entity = first_entity;
    for (const auto& trigger : world.triggers) {
        // Refused rather than clamped; past this test the cast to 32 bits below loses nothing.
        if (trigger.next_activation_at_ms > legacy_clock_max_ms) {
            return Message("snapshot trigger deadline exceeds legacy clock");
        }
        if (auto writer = image.entity_writer(entity, WireEntityType::Trigger)) {
            writer->set_trigger(trigger.kind_code, trigger.world_index,
                                static_cast<std::uint32_t>(trigger.next_activation_at_ms));
        }
        // Counts on even if no writer was given, so a trigger's record number depends on its place
        // in the list alone.
        ++entity;
    }
    return {};
}

std::expected<void, std::string> write_npcs(const SnapshotWorldProjection& world,
                                            std::uint64_t fixed_end, WireImageWriter image) {
    std::uint64_t entity = fixed_end;
    for (const auto& npc : world.npcs) {
        // The NPC count is not part of project's allocation test, so the pool is checked here.
        // With fixed_end 126 two NPCs fit in 126 and 127, and a third fails after those two have
        // been written.
        if (entity >= entity_records) {
            return Message("snapshot NPC entity " + std::to_string(entity) +
                           " exceeds the entity pool after fixed world allocation " +
                           std::to_string(fixed_end));
        }
        if (npc.death_at_ms > legacy_clock_max_ms) {
            return Message("snapshot NPC death time exceeds legacy clock");
        }
        if (auto writer = image.entity_writer(entity, WireEntityType::Npc)) {
            // The record holds the opposite senses, dead and inactive, hence the two negations.
            writer->set_npc(vec3(npc.position_bits), vec3(npc.velocity_bits),
                            vec3(npc.previous_position_bits), npc.yaw, npc.pitch, !npc.alive,
                            !npc.active, static_cast<std::uint32_t>(npc.death_at_ms),
                            npc.generation, npc.body_rgb, npc.eye_rgb);
        }
        // The number must rise by one for an NPC in list order, because shot_owner finds an NPC as
        // npc_base plus its index.
        ++entity;
    }
    return {};
}

// The beam's direction from its angles, 65536 units a turn; the platform's
// double sine and cosine, as the clients compute it.
WireVec3 beam_direction(std::int64_t yaw, std::int64_t pitch) {
    const double turn = 2.0 * std::numbers::pi;
    // Both angles become radians: 16384 units are a quarter turn.
    const double a = static_cast<double>(pitch) * turn / 65536.0;
    const double b = static_cast<double>(yaw) * turn / 65536.0;
    const double cos_a = std::cos(a);
    // Yaw 0 with pitch 0 points along negative z, yaw 16384 swings the beam to positive x, and
    // pitch 16384 turns it to negative y. The products are formed in double and narrowed once at
    // the end; rounding earlier could give other bits than the clients get.
    return WireVec3{static_cast<float>(std::sin(b) * cos_a), static_cast<float>(-std::sin(a)),
                    static_cast<float>(-std::cos(b) * cos_a)};
}

std::uint32_t activation_sequence(std::int64_t sequence) noexcept {
    // A number that does not fit 32 signed bits becomes 0 instead of being cut to an unrelated
    // sequence.
    if (sequence < INT32_MIN || sequence > INT32_MAX) return 0;
    // Negative numbers keep their two's complement pattern, so -1 is sent as 4294967295.
    return static_cast<std::uint32_t>(static_cast<std::int32_t>(sequence));
}

std::uint32_t end_after(std::uint32_t start, std::uint32_t duration_ms) noexcept {
    // The sum is formed at 64 bits before clamping; at 32 bits a start of 4294967295 plus 500
    // would wrap to 499 and the effect would end before it began.
    return clamp_time(static_cast<std::uint64_t>(start) + duration_ms);
}

// Transients at wire slots below `first_free` lie under the fixed world or an
// NPC and are left out; a later kind wins a slot an earlier one took.
void write_transients(const SnapshotWorldProjection& world, std::uint64_t npc_base,
                      std::uint64_t first_free, WireImageWriter image) {
    // The four loops run in a fixed order, rockets, explosions, beams, sounds, and that order
    // decides which kind keeps a contested slot.
    for (const auto& rocket : world.rockets) {
        if (rocket.wire_slot < first_free) continue;
        auto writer = image.entity_writer(rocket.wire_slot, WireEntityType::Rocket);
        if (!writer) continue;
        writer->set_position(vec3(rocket.position_bits))
            .set_velocity(vec3(rocket.velocity_bits))
            .set_rocket(clamp_time(rocket.expires_at_ms),
                        shot_owner(rocket.owner_npc, rocket.owner_index, npc_base),
                        clamp_time(rocket.launched_at_ms), rocket.strong);
    }
    for (const auto& explosion : world.explosions) {
        if (explosion.wire_slot < first_free) continue;
        auto writer = image.entity_writer(explosion.wire_slot, WireEntityType::Explosion);
        if (!writer) continue;
        // The clamped start is used for both ends of the span: an explosion starting at 2000 ends
        // at 2500.
        const std::uint32_t start = clamp_time(explosion.start_ms);
        writer->set_position(vec3(explosion.position_bits))
            .set_explosion(end_after(start, 500),
                           shot_owner(explosion.owner_npc, explosion.owner_index, npc_base), start,
                           explosion.strong);
    }
    for (const auto& beam : world.beams) {
        if (beam.wire_slot < first_free) continue;
        // Shafts and rails share one list, and the flag picks the record type here and the type's
        // own fields further down.
        auto writer = image.entity_writer(
            beam.wire_slot, beam.shaft ? WireEntityType::Shaft : WireEntityType::Rail);
        if (!writer) continue;
        // A beam has no motion of its own: its record holds the origin as position and the
        // direction in the velocity field.
        writer->set_position(vec3(beam.origin_bits))
            .set_velocity(beam_direction(beam.yaw, beam.pitch))
            .set_endpoint(vec3(beam.endpoint_bits))
            .set_beam_length(std::bit_cast<float>(beam.length_bits))
            .set_beam_times(clamp_time(beam.expires_at_ms), clamp_time(beam.start_ms))
            .set_weapon_owner(shot_owner(beam.owner_npc, beam.owner_index, npc_base))
            .set_beam_strong(beam.strong);
        const std::uint32_t sequence = activation_sequence(beam.activation_sequence);
        if (beam.shaft) {
            // A shaft also sends its previous origin, endpoint and start time; a rail has just its
            // input sequence number.
            writer->set_shaft_activation_input_sequence_number(sequence).set_shaft_previous(
                vec3(beam.previous_origin_bits), vec3(beam.previous_endpoint_bits),
                clamp_time(beam.previous_start_ms));
        } else {
            writer->set_rail_input_sequence_number(sequence);
        }
    }
    for (const auto& sound : world.sounds) {
        if (sound.wire_slot < first_free) continue;
        auto writer = image.entity_writer(sound.wire_slot, WireEntityType::Sound);
        if (!writer) continue;
        // Kind 2 is an NPC, counted from npc_base; kind 0 sends owner 0 without looking at the
        // index; other kinds use the index unshifted, as for a player's slot.
        const std::uint64_t offset = sound.owner_kind == 2 ? npc_base : 0;
        const std::uint16_t owner =
            sound.owner_kind == 0 ? 0 : owner_entity(sound.owner_index, offset);
        const std::uint32_t start = clamp_time(sound.start_ms);
        // A sound lasts 1000 ms where an explosion lasts 500, with the same overflow protection
        // from end_after.
        writer->set_position(vec3(sound.position_bits))
            .set_velocity(vec3(sound.velocity_bits))
            .set_sound(end_after(start, 1000), sound_code(sound.kind), owner, start);
    }
}

}  // namespace

// The codes follow no formula, so a new kind needs its own case. Leaving out a default label lets
// the compiler warn about a missing one.
std::uint32_t sound_code(SoundKind kind) noexcept {
    switch (kind) {
        case SoundKind::Boom:
            return 0;
        case SoundKind::Death1:
            return 1;
        case SoundKind::Death2:
            return 2;
        case SoundKind::Death3:
            return 3;
        case SoundKind::FireRail:
            return 772;
        case SoundKind::FireRocket:
            return 773;
        case SoundKind::FireShaft:
            return 774;
        case SoundKind::Hit:
            return 263;
        case SoundKind::Jump:
            return 777;
        case SoundKind::TeleIn:
            return 272;
        case SoundKind::Pain25:
            return 11;
        case SoundKind::Pain50:
            return 12;
        case SoundKind::Pain75:
            return 13;
        case SoundKind::Pain100:
            return 14;
        case SoundKind::ItemAmmo:
            return 275;
        case SoundKind::ItemArmor:
            return 276;
        case SoundKind::ItemHealth:
            return 277;
        case SoundKind::FlagTaken:
            return 1047;
        case SoundKind::FlagDropped:
            return 1048;
        case SoundKind::FlagReturned:
            return 1049;
        case SoundKind::FlagCaptured:
            return 1050;
    }
    // The parser admits no other kind.
    return 0;
}

// Looks up the one living projection of an actor and returns its pose, or a text naming the first
// rule it breaks. The order matters: life and pose are read only after the match is known to exist
// and to be unique.
std::expected<ActorPose, std::string> living_actor_pose(std::uint64_t epoch, std::uint8_t slot,
                                                        std::span<const SlotProjection> slots,
                                                        std::string_view label) {
    const std::string role = "projected Sacrifice " + std::string(label) + " ";
    if (slot >= player_records) {
        return Message(role + "slot " + std::to_string(slot) + " exceeds the legacy player pool");
    }
    // With the label "Soul extractor", slot 3 and epoch 17, a failure reads "projected Sacrifice
    // Soul extractor 3:17 is not alive".
    const std::string actor = role + actor_text(slot, epoch);
    const ActorMatch match = find_actor(slots, ActorId{slot, epoch});
    if (match.first == nullptr) return Message(actor + " is missing");
    if (match.duplicated) return Message(actor + " is duplicated");
    if (!std::holds_alternative<ProjectionLife::Alive>(match.first->life.value)) {
        return Message(actor + " is not alive");
    }
    if (!match.first->pose) return Message(actor + " has no pose");
    const auto& projected = *match.first->pose;
    // Positional: position, previous position, velocity, in that order.
    const ActorPose pose{projected.position_bits, projected.previous_position_bits,
                         projected.velocity_bits};
    // This keeps non-finite coordinates out of a held Soul's record, which copies the pose
    // unchanged.
    if (!finite_pose(pose)) return Message(actor + " contains a non-finite pose");
    return pose;
}

std::expected<void, std::string> project(
    const vorn_game_machine::VornSnapshotProjection& projection, WireImageWriter image) {
    const SnapshotWorldProjection& world = projection.world;
    const std::span<const SlotProjection> slots(projection.slots);
    if (auto carriers = check_flag_carriers(world, slots); !carriers) return carriers;

    std::uint64_t world_base = player_records;
    // Stays at its default when no actor holds the Soul; the drawing branches for those states do
    // not read it.
    ActorPose holder;
    if (world.mode != GameMode::Sacrifice) {
        // Mode and state must agree both ways: Sacrifice data in another mode is refused, and so
        // is Sacrifice mode without its layout.
        if (world.sacrifice) return Message("non-Sacrifice snapshot contains Sacrifice state");
        // Two flags with two records each, a base and the flag itself.
        if (world.mode == GameMode::Ctf) world_base = player_records + 4;
    } else {
        if (!world.sacrifice) return Message("Sacrifice snapshot has no installed layout");
        world_base = player_records + 3;
        auto pose = check_sacrifice(*world.sacrifice, world.match_phase, slots);
        if (!pose) return std::unexpected(std::move(pose.error()));
        if (*pose) holder = **pose;
    }

    // One past the last fixed record. In Ctf with 3 items and 2 triggers it is player_records + 9,
    // and the triggers start at player_records + 7.
    const std::uint64_t fixed_end = world_base + world.items.size() + world.triggers.size();
    if (fixed_end > entity_records) {
        return Message("snapshot world allocation exceeds the legacy entity pool");
    }
    // The last check before the first write, so an error up to this point leaves the image as
    // project received it.
    for (const SnapshotFlag& flag : world.flags) {
        if (flag.team >= 3) return Message("projected flag team is out of range");
    }
    write_flags(world, image);
    if (world.sacrifice) write_sacrifice(*world.sacrifice, holder, image);
    if (auto items = write_items(world, image); !items) return items;
    if (auto triggers = write_triggers(world, world_base + world.items.size(), image); !triggers) {
        return triggers;
    }
    // Needs the same fixed_end as the transients below; otherwise shots and sounds would name the
    // wrong NPC as owner.
    if (auto npcs = write_npcs(world, fixed_end, image); !npcs) return npcs;
    // fixed_end serves as the base of NPC owner numbers, and adding the NPC count gives the first
    // slot a transient may use.
    write_transients(world, fixed_end, fixed_end + world.npcs.size(), image);
    return {};
}

}  // namespace qz_server::static_snapshot
