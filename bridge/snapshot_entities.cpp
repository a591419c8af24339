/*
 * Checks parsed entity lines against the limits of a 128-record image and converts items, flags,
 * NPCs and triggers into narrower structures. Each check stops at the first line that fails and
 * returns an error in place of its list, so a caller gets the whole list or nothing. Range tests
 * run before the narrowing casts they protect, and their order settles which message is reported.
 * Items are numbered from a base record that depends on the game mode and is passed in. Rockets,
 * explosions, beams and sounds are validated but not converted, and they share one set of slots.
 */
#include "bridge/snapshot_entities.hpp"

#include <bitset>
#include <limits>
#include <string>

#include "bridge/lines.hpp"

namespace qz_game_machine::decoder {

namespace {

using wire_generated::GameMode;

// The image's entity records, the first eight of them the players'.
constexpr uint64_t legacyEntityRecords = 128;
constexpr uint64_t playerRecords = 8;
// 128 - 8 = 120 records, the cap for items and for triggers, each list counted on its own.
constexpr size_t worldEntityLimit = legacyEntityRecords - playerRecords;
constexpr size_t npcLimit = 32;
constexpr size_t flagLimit = 2;
// The largest signed 32-bit value; in milliseconds it covers a little under 25 days.
constexpr uint64_t legacyClockMax = 2147483647;
constexpr uint64_t itemAmountMax = 30000;
// The line's code for an item without a pickup; check_snapshot_items turns it into an empty
// optional.
constexpr uint64_t noPickup = 5;
// Lies outside the carrier slots 0 to 7, so it cannot be mistaken for a player.
constexpr uint64_t sentinelSlot = 255;

std::unexpected<Error> refused(const char* message) {
    return std::unexpected(Error::invalid(message));
}

// The state fields of a flag line against its state: the fields a state does
// not use hold slot 255, epoch 0 and time 0.
std::optional<decltype(SnapshotFlag::state)> flagState(const wire_generated::FlagLine& line) {
    // Both fields must agree: slot 255 with a nonzero epoch is neither a carrier nor the absence
    // of one, and is refused in every state.
    const bool noCarrier = line.carrier_slot == sentinelSlot && line.carrier_epoch == 0;
    switch (line.state) {
        case 0:
            if (noCarrier && line.return_at_ms == 0) return SnapshotFlag::AtBase{};
            return std::nullopt;
        case 1:
            // The slot limit also makes the cast to uint8_t below lossless. The epoch is passed on
            // without a check, so 0 is accepted here.
            if (line.carrier_slot <= 7 && line.return_at_ms == 0) {
                return SnapshotFlag::Carried{
                    ActorId{static_cast<uint8_t>(line.carrier_slot), line.carrier_epoch}};
            }
            return std::nullopt;
        case 2:
            // A dropped flag needs a return time, as that is all that sets its fields apart from a
            // flag at base. Slot 255, epoch 0 and time 5000 pass; the same with time 0 is refused.
            if (noCarrier && line.return_at_ms != 0) return SnapshotFlag::Dropped{};
            return std::nullopt;
        default:
            return std::nullopt;
    }
}

// Takes the slot when it is below 128 and not yet taken by any transient.
bool takeWireSlot(std::bitset<legacyEntityRecords>& taken, uint8_t slot) {
    // The range test must come first, because bitset::test throws for a position of 128 or more.
    if (slot >= legacyEntityRecords || taken.test(slot)) return false;
    taken.set(slot);
    return true;
}

}  // namespace

uint64_t snapshot_item_entity_base(GameMode mode) {
    // Gives 12 in ctf, 11 in sacrifice and 8 otherwise, which leaves 116, 117 or 120 records for
    // items.
    switch (mode) {
        case GameMode::Ctf:
            return playerRecords + 4;
        case GameMode::Sacrifice:
            return playerRecords + 3;
        default:
            return playerRecords;
    }
}

std::expected<std::vector<SnapshotItem>, Error> check_snapshot_items(
    std::span<const wire_generated::ItemLine> lines, uint64_t entity_base) {
    if (lines.size() > worldEntityLimit) {
        return refused("snapshot item projection exceeds legacy entity capacity");
    }
    // Needs an entity_base of at most 128, or the unsigned subtraction wraps; the bases computed
    // above keep to that. With base 12, 116 items fit and end at record 127, while 117 are
    // refused. With base 8 this limit equals the one before it.
    if (lines.size() > legacyEntityRecords - entity_base) {
        return refused("snapshot item projection overruns legacy entity capacity");
    }
    std::vector<SnapshotItem> items;
    items.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const wire_generated::ItemLine& line = lines[i];
        if (line.authored_index > std::numeric_limits<uint16_t>::max()) {
            return refused("snapshot item authored index out of range");
        }
        if (line.legacy_kind > 5) return refused("snapshot legacy item kind out of range");
        if (line.pickup_kind > noPickup) return refused("snapshot pickup kind out of range");
        if (line.amount > itemAmountMax)
            return refused("snapshot item amount exceeds machine bound");
        if (line.respawn_ms > legacyClockMax) {
            return refused("snapshot item respawn exceeds legacy clock");
        }
        // Each item must name the record its place in the list gives it: with base 12 the third
        // line must hold 14. This keeps the records unique and, with the count check above, below
        // 128.
        if (line.entity_ref != entity_base + i) {
            return refused("snapshot item entity allocation is not contiguous");
        }
        // The previous line has already passed its own checks, so comparing neighbours is enough
        // to order the whole list. Gaps are allowed and repeats are not: 3, 7, 8 passes, 3, 3
        // fails.
        if (i > 0 && line.authored_index <= lines[i - 1].authored_index) {
            return refused("snapshot item authored order is not strictly increasing");
        }
        SnapshotItem item;
        item.amount = line.amount;
        item.respawn_ms = line.respawn_ms;
        item.entity = line.entity_ref;
        item.next_available_at_ms = line.next_available_at_ms;
        item.position_bits = line.position_bits;
        item.authored_index = static_cast<uint16_t>(line.authored_index);
        item.legacy_kind = static_cast<uint8_t>(line.legacy_kind);
        // Kinds 0 to 4 are stored; for 5 the optional stays empty.
        if (line.pickup_kind != noPickup) item.pickup = static_cast<uint8_t>(line.pickup_kind);
        items.push_back(item);
    }
    return items;
}

std::expected<std::vector<SnapshotFlag>, Error> check_snapshot_flags(
    std::span<const wire_generated::FlagLine> lines) {
    // Fewer than two flags are accepted, and an empty span gives an empty list.
    if (lines.size() > flagLimit) return refused("snapshot projection has more than two CTF flags");
    std::vector<SnapshotFlag> flags;
    flags.reserve(lines.size());
    for (const wire_generated::FlagLine& line : lines) {
        if (line.team > 255) return refused("snapshot flag team out of range");
        // Comparing with the first flag alone finds every duplicate, since the limit above leaves
        // at most one earlier flag.
        const bool seen = !flags.empty() && flags.front().team == line.team;
        if ((line.team != 1 && line.team != 2) || seen) {
            return refused("snapshot flag teams are invalid or duplicated");
        }
        // The base is where the flag returns to; only the moving vectors are
        // drawn.
        if (!finite_bits(line.position_bits) || !finite_bits(line.previous_position_bits) ||
            !finite_bits(line.velocity_bits)) {
            return refused("snapshot flag contains a non-finite vector");
        }
        // Runs after the team and vector tests, so a line wrong in several ways reports those
        // first.
        const auto state = flagState(line);
        if (!state) return refused("snapshot flag state/sentinel fields disagree");
        SnapshotFlag flag;
        flag.team = static_cast<uint8_t>(line.team);
        flag.state = *state;
        // Needs no test of its own: flagState has let a nonzero time through only for a dropped
        // flag.
        flag.return_at_ms = line.return_at_ms;
        flag.position_bits = line.position_bits;
        flag.previous_position_bits = line.previous_position_bits;
        flag.velocity_bits = line.velocity_bits;
        flag.base_position_bits = line.base_position_bits;
        flags.push_back(flag);
    }
    return flags;
}

std::expected<std::vector<SnapshotNpc>, Error> check_snapshot_npcs(
    std::span<const wire_generated::NpcLine> lines) {
    if (lines.size() > npcLimit) return refused("snapshot NPC count exceeds game-machine bound");
    std::vector<SnapshotNpc> npcs;
    npcs.reserve(lines.size());
    // Records the indexes used by NPC lines in this call, so that each record is drawn from one
    // NPC line at most.
    std::bitset<legacyEntityRecords> indexes;
    for (const wire_generated::NpcLine& line : lines) {
        if (line.entity_index > 255) return refused("snapshot NPC entity index out of range");
        // The bounds are tested before the bitset, which throws above 127. Records 0 to 7 belong
        // to the players, so 8 to 127 pass; 200 gets past the previous test and is refused here.
        if (line.entity_index < playerRecords || line.entity_index >= legacyEntityRecords ||
            indexes.test(line.entity_index)) {
            return refused("snapshot NPC entity index is invalid or duplicated");
        }
        indexes.set(line.entity_index);
        // Colors are 24 bits wide, so 0xFFFFFF passes and 0x1000000 is refused.
        if (line.body_rgb > 0xFFFFFF || line.eye_rgb > 0xFFFFFF) {
            return refused("snapshot NPC color is out of range");
        }
        if (!finite_bits(line.position_bits) || !finite_bits(line.previous_position_bits) ||
            !finite_bits(line.velocity_bits)) {
            return refused("snapshot NPC contains a non-finite vector");
        }
        // These tests are what makes the int16_t casts further down lossless; a new 16-bit field
        // needs its own test here.
        if (!fitsI16(line.yaw)) return refused("snapshot NPC yaw out of range");
        if (!fitsI16(line.pitch)) return refused("snapshot NPC pitch out of range");
        if (!fitsI16(line.health)) return refused("snapshot NPC health out of range");
        if (!fitsI16(line.armor)) return refused("snapshot NPC armor out of range");
        if (!fitsI16(line.slugs) || !fitsI16(line.rockets) || !fitsI16(line.cells)) {
            return refused("snapshot NPC ammo out of range");
        }
        SnapshotNpc npc;
        npc.entity_index = static_cast<uint8_t>(line.entity_index);
        npc.generation = line.generation;
        npc.death_at_ms = line.death_at_ms;
        npc.body_rgb = line.body_rgb;
        npc.eye_rgb = line.eye_rgb;
        npc.alive = line.alive;
        npc.active = line.active;
        npc.position_bits = line.position_bits;
        npc.previous_position_bits = line.previous_position_bits;
        npc.velocity_bits = line.velocity_bits;
        npc.yaw = static_cast<int16_t>(line.yaw);
        npc.pitch = static_cast<int16_t>(line.pitch);
        npc.health = static_cast<int16_t>(line.health);
        npc.armor = static_cast<int16_t>(line.armor);
        npc.slugs = static_cast<int16_t>(line.slugs);
        npc.rockets = static_cast<int16_t>(line.rockets);
        npc.cells = static_cast<int16_t>(line.cells);
        npcs.push_back(npc);
    }
    return npcs;
}

std::expected<std::vector<SnapshotTrigger>, Error> check_snapshot_triggers(
    std::span<const wire_generated::TriggerLine> lines) {
    if (lines.size() > worldEntityLimit) {
        return refused("snapshot trigger projection exceeds legacy entity capacity");
    }
    std::vector<SnapshotTrigger> triggers;
    triggers.reserve(lines.size());
    for (size_t i = 0; i < lines.size(); ++i) {
        const wire_generated::TriggerLine& line = lines[i];
        // The order test below would refuse such an index too, as i stays under 120; testing here
        // first gives it a separate message.
        if (line.world_index > std::numeric_limits<uint16_t>::max()) {
            return refused("snapshot trigger world index out of range");
        }
        // The index must equal the position in the list, so 0, 1, 2 passes, while a gap, a repeat
        // or a swapped pair is refused.
        if (line.world_index != i) {
            return refused("snapshot trigger world-index order is not contiguous");
        }
        // A deadline of 0 is accepted, and so is 2147483647 itself.
        if (line.next_activation_at_ms > legacyClockMax) {
            return refused("snapshot trigger deadline exceeds legacy clock");
        }
        triggers.push_back(SnapshotTrigger{static_cast<uint16_t>(line.world_index),
                                           line.next_activation_at_ms, line.kind_code,
                                           line.position_bits});
    }
    return triggers;
}

std::expected<void, Error> check_snapshot_transients(std::span<const SnapshotRocket> rockets,
                                                     std::span<const SnapshotExplosion> explosions,
                                                     std::span<const SnapshotBeam> beams,
                                                     std::span<const SnapshotSound> sounds) {
    // One set serves all four kinds. If a rocket and a beam both name slot 40, the rocket takes it
    // and the beam is refused, so the order of the loops decides which kind the message names.
    std::bitset<legacyEntityRecords> taken;
    for (const SnapshotRocket& rocket : rockets) {
        // In each loop the slot is tested before the vectors, so a line that fails both reports
        // its slot.
        if (!takeWireSlot(taken, rocket.wire_slot)) {
            return refused("snapshot rocket wire slot is out of range or duplicated");
        }
        if (!finite_bits(rocket.position_bits) || !finite_bits(rocket.velocity_bits)) {
            return refused("snapshot rocket contains a non-finite vector");
        }
    }
    for (const SnapshotExplosion& explosion : explosions) {
        if (!takeWireSlot(taken, explosion.wire_slot)) {
            return refused("snapshot explosion wire slot is out of range or duplicated");
        }
        if (!finite_bits(explosion.position_bits)) {
            return refused("snapshot explosion contains a non-finite vector");
        }
    }
    for (const SnapshotBeam& beam : beams) {
        if (!takeWireSlot(taken, beam.wire_slot)) {
            return refused("snapshot beam wire slot is out of range or duplicated");
        }
        // The length is a single float and the other four are vectors; the two finite_bits
        // overloads cover both.
        if (!finite_bits(beam.length_bits) || !finite_bits(beam.origin_bits) ||
            !finite_bits(beam.endpoint_bits) || !finite_bits(beam.previous_origin_bits) ||
            !finite_bits(beam.previous_endpoint_bits)) {
            return refused("snapshot beam contains a non-finite vector");
        }
    }
    // Sounds come last, so a slot shared with another kind is reported as the sound's.
    for (const SnapshotSound& sound : sounds) {
        if (!takeWireSlot(taken, sound.wire_slot)) {
            return refused("snapshot sound wire slot is out of range or duplicated");
        }
        if (!finite_bits(sound.position_bits) || !finite_bits(sound.velocity_bits)) {
            return refused("snapshot sound contains a non-finite vector");
        }
    }
    // Success carries no value, because the caller goes on using the lines it passed in.
    return {};
}

}  // namespace qz_game_machine::decoder
