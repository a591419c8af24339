/*
 * Converts a set of rule values into a fixed 116-byte block of 32-bit floats and 16-bit integers,
 * stored low byte first. Each entry goes to the offset its layout field gives, through a writer
 * method chosen for the conversion that entry needs. The writer holds the bytes and the first
 * refusal; once a refusal is set, later entries have no effect, so the build function can list
 * them without testing each one. The result is taken last and is either the whole block or an
 * error.
 */
#include "bridge/snapshot_constants.hpp"

#include <bit>
#include <limits>
#include <optional>

#include "bridge/lines.hpp"
#include "protocol/legacy_game_state_layout_generated.hpp"

namespace qz_game_machine::decoder {

namespace {

namespace layout = qz_protocol::legacy_game_state_layout_generated;
using layout::Field;

// The writer indexes its array by layout offsets without a bounds check, so a layout of another
// size must stop the build here.
static_assert(layout::constants_block_size == std::tuple_size_v<LegacyConstants>);

constexpr const char* notFinite = "snapshot constant is not finite";
constexpr const char* exceedsI16 = "snapshot constant exceeds legacy i16";
// A limit of 599999 ms becomes 9 minutes and anything below 60000 becomes 0; from 1966080000 ms on
// the count is 32768 and is refused.
constexpr uint64_t msPerMinute = 60000;

// A count as a signed value, saturated where it leaves int64.
constexpr int64_t asSigned(uint64_t value) {
    // The comparison is made unsigned, before the cast, so a count of 2^63 or more stays a large
    // positive number instead of turning negative.
    return value > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())
               ? std::numeric_limits<int64_t>::max()
               : static_cast<int64_t>(value);
}

// An exponent of all ones marks infinity and NaN: 0x7F800000 fails, 0x7F7FFFFF, the largest finite
// value, passes.
constexpr bool finiteBits(uint32_t bits) {
    return (bits & 0x7F800000u) != 0x7F800000u;
}

// Writes the block entry by entry; after the first refusal it writes nothing
// more and keeps that refusal.
class BlockWriter {
  public:
    // Cannot refuse a value, since every int64 lies within float range. Beyond 2^24 low digits may
    // be lost: 16777217 is stored as 16777216.
    void integerToF32(const Field& field, int64_t value) {
        if (failed_) return;
        put32(field, std::bit_cast<uint32_t>(static_cast<float>(value)));
    }
    void f32Bits(const Field& field, uint32_t bits) {
        if (failed_) return;
        if (!finiteBits(bits)) {
            failed_ = notFinite;
            return;
        }
        put32(field, bits);
    }
    // Limited to the i16 range first, then truncated toward zero.
    void f32ToI16(const Field& field, uint32_t bits) {
        if (failed_) return;
        // Must come before the comparisons below: NaN fails both of them and would reach the cast,
        // which is undefined for it.
        if (!finiteBits(bits)) {
            failed_ = notFinite;
            return;
        }
        const float value = std::bit_cast<float>(bits);
        int16_t written = 0;
        // The limits are applied as floats because casting a float outside int16 is undefined.
        // 900.7 gives 900, -0.9 gives 0 and 40000.0 gives 32767.
        if (value <= -32768.0f) {
            written = std::numeric_limits<int16_t>::min();
        } else if (value >= 32767.0f) {
            written = std::numeric_limits<int16_t>::max();
        } else {
            written = static_cast<int16_t>(value);
        }
        put16(field, written);
    }
    void signedToI16(const Field& field, int64_t value) {
        if (failed_) return;
        // Refuses where f32ToI16 would clamp: 32767 passes, 32768 does not.
        if (value < i16Min || value > i16Max) {
            failed_ = exceedsI16;
            return;
        }
        put16(field, static_cast<int16_t>(value));
    }
    void unsignedToI16(const Field& field, uint64_t value) {
        if (failed_) return;
        // Compared as unsigned, so a huge count cannot turn into a small signed one and slip
        // through.
        if (value > static_cast<uint64_t>(i16Max)) {
            failed_ = exceedsI16;
            return;
        }
        put16(field, static_cast<int16_t>(value));
    }
    // Bits 16 to 31 of a mask never reach the block.
    void lowBits(const Field& field, uint32_t mask) {
        if (failed_) return;
        // Going through uint16_t keeps the bit pattern: 0x18001 is stored as 0x8001, though the
        // int16_t in between is negative.
        put16(field, static_cast<int16_t>(static_cast<uint16_t>(mask & 0xFFFFu)));
    }

    std::expected<LegacyConstants, Error> result() const {
        if (failed_) return std::unexpected(Error::invalid(failed_));
        return bytes_;
    }

  private:
    void put32(const Field& field, uint32_t value) {
        // Shifting makes the byte order independent of the host: 0x3F800000 is written as 00 00 80
        // 3F.
        for (uint32_t i = 0; i < 4; ++i)
            bytes_[field.offset + i] = static_cast<uint8_t>(value >> (8 * i));
    }
    void put16(const Field& field, int16_t value) {
        const auto bits = static_cast<uint16_t>(value);
        bytes_[field.offset] = static_cast<uint8_t>(bits);
        bytes_[field.offset + 1] = static_cast<uint8_t>(bits >> 8);
    }

    LegacyConstants bytes_{};
    // Null means nothing has been refused; otherwise it points to one of the constant messages
    // above, so nothing is owned or freed.
    const char* failed_ = nullptr;
};

}  // namespace

std::expected<LegacyConstants, Error> build_legacy_constants(const RulesLine& rules) {
    namespace at = layout::constants;
    // The method picked for an entry decides what an oversized value does: f32ToI16 clamps, the
    // two integer methods refuse, and lowBits drops the high bits.
    BlockWriter block;
    // The order of the entries decides which refusal is reported.
    block.integerToF32(at::friction, rules.friction);
    block.integerToF32(at::ground_acceleration, rules.ground_accel);
    block.integerToF32(at::air_acceleration, rules.air_accel);
    // The first entry that can refuse, as the three integer conversions above it always succeed.
    block.f32Bits(at::weak_factor, rules.weak_factor_bits);
    block.f32Bits(at::self_factor, rules.self_factor_bits);
    block.f32Bits(at::armor_absorption, rules.armor_absorb_bits);
    block.signedToI16(at::jump_speed, rules.jump_speed);
    block.signedToI16(at::maximum_speed, rules.max_speed);
    block.signedToI16(at::gravity, rules.gravity);
    block.signedToI16(at::physics_mode, rules.physics_mode);
    block.unsignedToI16(at::rail_damage, rules.rail_damage);
    block.unsignedToI16(at::knockback, rules.knockback);
    block.f32ToI16(at::rocket_speed, rules.rocket_speed_bits);
    block.f32ToI16(at::rocket_splash_radius, rules.rocket_radius_bits);
    block.unsignedToI16(at::rocket_damage, rules.rocket_damage);
    block.unsignedToI16(at::start_health, rules.start_health);
    block.unsignedToI16(at::start_slugs, rules.start_slugs);
    block.unsignedToI16(at::start_rockets, rules.start_rockets);
    block.unsignedToI16(at::start_cells, rules.start_cells);
    block.unsignedToI16(at::start_armor, rules.start_armor);
    block.unsignedToI16(at::shaft_damage, rules.shaft_damage);
    block.unsignedToI16(at::shaft_reload_ms, rules.shaft_reload_ms);
    block.unsignedToI16(at::rocket_reload_ms, rules.rocket_reload_ms);
    block.unsignedToI16(at::rail_reload_ms, rules.rail_reload_ms);
    block.f32ToI16(at::shaft_range, rules.shaft_range_bits);
    block.unsignedToI16(at::health_regeneration, rules.health_regen);
    block.unsignedToI16(at::armor_regeneration, rules.armor_regen);
    block.unsignedToI16(at::frag_limit, rules.frag_limit);
    // Whole minutes, rounded down.
    block.signedToI16(at::time_limit_minutes, asSigned(rules.time_limit_ms / msPerMinute));
    block.signedToI16(at::self_damage, rules.self_damage ? 1 : 0);
    // The mask is copied as it stands, not inverted: a bit set in the rule is set in the block.
    block.lowBits(at::weapon_mask, rules.noweapon_mask);
    block.unsignedToI16(at::capture_limit, rules.capture_limit);
    // Clamped before the call, so this entry never refuses: 40000 is written as 32767.
    block.unsignedToI16(at::rail_trail_ms, rules.rail_trail_ms > static_cast<uint64_t>(i16Max)
                                               ? static_cast<uint64_t>(i16Max)
                                               : rules.rail_trail_ms);
    block.signedToI16(at::game_mode, asSigned(rules.mode));
    block.signedToI16(at::powerups, rules.powerups ? 1 : 0);
    block.lowBits(at::item_mask, rules.noitem_mask);
    block.signedToI16(at::item_radius, rules.item_radius);
    block.signedToI16(at::player_radius, rules.player_radius);
    return block.result();
}

}  // namespace qz_game_machine::decoder
