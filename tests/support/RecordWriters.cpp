/*
 * Turns configuration, frame and world values into flat lists of 64-bit words, and such lists into
 * bytes. The configuration goes through a table whose row order is the record order, while the
 * frame and world writers start with a codec word and push their fields one after another.
 * Floating-point values travel as bit patterns and signed ones as two's complement, so the words
 * hold exactly what the values held. A caller builds the words first, may alter single ones, and
 * passes them to `bytesOfWords` last. Apart from the constant table nothing is shared between
 * calls.
 */
#include "tests/support/RecordWriters.hpp"

#include <bit>

#include "machine/bridge/FrameRecord.hpp"
#include "machine/types/Objective.hpp"

namespace QzGameMachine::TestRecords {

namespace {

using QzGamelogicModel::F32Bits;
using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Surface;
using QzGamelogicModel::Geometry::Float64::Vec3;

// Narrower arguments are sign-extended on the way in, so -1 of any signed width becomes
// 0xFFFFFFFFFFFFFFFF.
uint64_t signedWord(int64_t v) {
    return static_cast<uint64_t>(v);  // two's complement
}

// The rows of the configuration schema, in record order.
const ConfigWordWriter kConfigWords[] = {
    {"epoch", [](const ConfigValues& c) -> uint64_t { return c.epoch; }},
    {"timeout_ns", [](const ConfigValues& c) -> uint64_t { return c.timeoutNs; }},
    {"seed", [](const ConfigValues& c) -> uint64_t { return c.seed; }},
    {"mode", [](const ConfigValues& c) -> uint64_t { return static_cast<uint64_t>(c.rules.mode); }},
    {"player_radius",
     [](const ConfigValues& c) -> uint64_t { return static_cast<uint16_t>(c.rules.playerRadius); }},
    {"start_health", [](const ConfigValues& c) -> uint64_t { return c.rules.start.health; }},
    {"start_armor", [](const ConfigValues& c) -> uint64_t { return c.rules.start.armor; }},
    {"start_slugs", [](const ConfigValues& c) -> uint64_t { return c.rules.start.slugs; }},
    {"start_rockets", [](const ConfigValues& c) -> uint64_t { return c.rules.start.rockets; }},
    {"start_cells", [](const ConfigValues& c) -> uint64_t { return c.rules.start.cells; }},
    {"rail_damage", [](const ConfigValues& c) -> uint64_t { return c.rules.railDamage; }},
    {"rail_reload_ms", [](const ConfigValues& c) -> uint64_t { return c.rules.railReload; }},
    {"frag_limit", [](const ConfigValues& c) -> uint64_t { return c.rules.fragLimit; }},
    {"shaft_damage", [](const ConfigValues& c) -> uint64_t { return c.rules.shaftDamage; }},
    {"shaft_reload_ms", [](const ConfigValues& c) -> uint64_t { return c.rules.shaftReload; }},
    {"rocket_reload_ms", [](const ConfigValues& c) -> uint64_t { return c.rules.rocketReload; }},
    {"time_limit_ms", [](const ConfigValues& c) -> uint64_t { return c.rules.timeLimit; }},
    {"health_regen", [](const ConfigValues& c) -> uint64_t { return c.rules.healthRegen; }},
    {"armor_regen", [](const ConfigValues& c) -> uint64_t { return c.rules.armorRegen; }},
    {"capture_limit", [](const ConfigValues& c) -> uint64_t { return c.rules.captureLimit; }},
    {"rocket_damage", [](const ConfigValues& c) -> uint64_t { return c.rules.rocketDamage; }},
    {"rocket_radius_bits",
     [](const ConfigValues& c) -> uint64_t { return c.rules.rocketRadius.bits; }},
    {"self_factor_bits", [](const ConfigValues& c) -> uint64_t { return c.rules.selfFactor.bits; }},
    {"weak_factor_bits", [](const ConfigValues& c) -> uint64_t { return c.rules.weakFactor.bits; }},
    {"self_damage", [](const ConfigValues& c) -> uint64_t { return c.rules.selfDamage ? 1 : 0; }},
    {"movement_gravity", [](const ConfigValues& c) { return signedWord(c.rules.gravity); }},
    {"movement_jump_speed", [](const ConfigValues& c) { return signedWord(c.rules.jumpSpeed); }},
    {"movement_max_speed", [](const ConfigValues& c) { return signedWord(c.rules.maxSpeed); }},
    {"movement_ground_accel",
     [](const ConfigValues& c) { return signedWord(c.rules.groundAccel); }},
    {"movement_air_accel", [](const ConfigValues& c) { return signedWord(c.rules.airAccel); }},
    {"movement_friction", [](const ConfigValues& c) { return signedWord(c.rules.friction); }},
    {"movement_physics_mode",
     [](const ConfigValues& c) { return signedWord(c.rules.physicsMode); }},
    {"knockback", [](const ConfigValues& c) -> uint64_t { return c.rules.knockback; }},
    {"powerups", [](const ConfigValues& c) -> uint64_t { return c.rules.powerups ? 1 : 0; }},
    {"noitem_mask", [](const ConfigValues& c) -> uint64_t { return c.rules.noItem; }},
    {"armor_absorb_bits",
     [](const ConfigValues& c) -> uint64_t { return c.rules.armorAbsorb.bits; }},
    {"noweapon_mask", [](const ConfigValues& c) -> uint64_t { return c.rules.noWeapon; }},
    {"rocket_speed_bits",
     [](const ConfigValues& c) -> uint64_t { return c.rules.rocketSpeed.bits; }},
    {"shaft_range_bits", [](const ConfigValues& c) -> uint64_t { return c.rules.shaftRange.bits; }},
    {"arena_round_limit",
     [](const ConfigValues& c) -> uint64_t { return c.rules.arenaRoundLimit; }},
    {"arena_round_time_limit_ms",
     [](const ConfigValues& c) -> uint64_t { return c.rules.arenaRoundTimeLimit; }},
    {"bot_inaccuracy_bits",
     [](const ConfigValues& c) -> uint64_t { return c.rules.botInaccuracy; }},
    {"rail_trail_ms", [](const ConfigValues& c) -> uint64_t { return c.rules.railTrail; }},
};
// Catches a row added or dropped, but not two rows swapped: the order has to be kept by hand.
static_assert(std::size(kConfigWords) == 43);

// Gives the bit pattern, not the rounded number: 2.0f becomes 0x40000000.
F32Bits single(float v) {
    return F32Bits{std::bit_cast<uint32_t>(v)};
}

// One word per coordinate. The 32 bits sit in the low half and the high half is zero.
void putVec3F32(std::vector<uint64_t>& w, const Vec3F32& v) {
    w.push_back(v.x.bits);
    w.push_back(v.y.bits);
    w.push_back(v.z.bits);
}

// Here the coordinates are doubles and fill their words: 1.0 becomes 0x3FF0000000000000. Copying
// bits also keeps the sign of a negative zero.
void putVec3(std::vector<uint64_t>& w, const Vec3& v) {
    w.push_back(std::bit_cast<uint64_t>(v.x));
    w.push_back(std::bit_cast<uint64_t>(v.y));
    w.push_back(std::bit_cast<uint64_t>(v.z));
}

// The normal, the vertex count and the vertices.
void putSurfaceBody(std::vector<uint64_t>& w, const Surface& surface) {
    putVec3(w, surface.normal);
    // The count goes ahead of the vertices because their number varies. A triangle takes 3 + 1 + 9
    // = 13 words.
    w.push_back(surface.vertices.size());
    for (const Vec3& vertex : surface.vertices) putVec3(w, vertex);
}

// 0 stands for any marker that is not an obelisk, 1 for the first obelisk and 2 for the other.
uint64_t markerKindWord(const SacrificeMarkerKind& kind) {
    const auto* obelisk = std::get_if<SacrificeMarkerKind::Obelisk>(&kind.form);
    if (obelisk == nullptr) return 0;
    return obelisk->obelisk == SacrificeObelisk::first ? 1 : 2;
}

}  // namespace

// Shifts the bytes out lowest first, so the result does not depend on the byte order of the
// machine running the tests. The word 0x0102 gives 02, 01 and six zero bytes.
std::vector<uint8_t> bytesOfWords(std::span<const uint64_t> words) {
    std::vector<uint8_t> bytes;
    bytes.reserve(words.size() * 8);
    for (const uint64_t word : words)
        for (unsigned j = 0; j < 8; ++j) bytes.push_back(static_cast<uint8_t>(word >> (8 * j)));
    return bytes;
}

// A view of the static table, valid for the whole run. Row i describes word i of what
// `configWordsOf` returns, so a test can name the word it looks at.
std::span<const ConfigWordWriter> configWordWriters() {
    return kConfigWords;
}

std::vector<uint64_t> configWordsOf(const ConfigValues& values) {
    std::vector<uint64_t> words;
    for (const ConfigWordWriter& row : kConfigWords) words.push_back(row.write(values));
    return words;
}

ConfigValues hostDefaultConfig() {
    ConfigValues c;
    c.epoch = 1;
    // This one is in nanoseconds, whereas the reload times and limits below are in milliseconds.
    c.timeoutNs = 20'000'000'000;
    c.seed = 0;
    Rules& r = c.rules;
    r.mode = QzGamelogicModel::RespawnMode::ffa;
    r.playerRadius = 200;
    // Filled by position, so the numbers must follow the member order of `StartingResources`.
    r.start = StartingResources{100, 50, 20, 40, 160};
    r.railDamage = 75;
    r.railReload = 500;
    r.fragLimit = 50;
    r.shaftDamage = 15;
    r.shaftReload = 32;
    r.rocketReload = 750;
    r.timeLimit = 600'000;  // 10 minutes
    r.healthRegen = 5;
    r.armorRegen = 2;
    r.captureLimit = 5;
    r.rocketDamage = 125;
    r.rocketRadius = single(1500.0f);
    r.selfFactor = single(2.0f);
    r.weakFactor = single(3.0f);
    r.selfDamage = true;
    r.gravity = 3700;
    r.jumpSpeed = 1350;
    r.maxSpeed = 4000;
    r.groundAccel = 20000;
    r.airAccel = 3500;
    r.friction = 8;
    r.physicsMode = 0;
    r.knockback = 75;
    r.powerups = false;
    r.noItem = 0;
    // Rounds to 0x3F2AAAAB, the float nearest to two thirds, so the word equals that of 2.0f /
    // 3.0f.
    r.armorAbsorb = single(0.6666667f);
    r.noWeapon = 0;
    r.rocketSpeed = single(15000.0f);
    r.shaftRange = single(5000.0f);
    r.arenaRoundLimit = 7;
    r.arenaRoundTimeLimit = 300'000;  // 5 minutes
    // Holds the bits of a double in a plain integer, unlike the float fields above, and its table
    // row passes it on unchanged.
    r.botInaccuracy = std::bit_cast<uint64_t>(1500.0);
    r.railTrail = 1000;
    // No row of the configuration table writes this field, so changing it leaves `configWordsOf`
    // as it was. The world record carries an item radius of its own.
    r.itemRadius = 512;
    return c;
}

// Seven words, and the order in the braces is the record's layout.
std::vector<uint64_t> frameWordsOf(const FrameInput& input) {
    return {Bridge::Native::frameInputCodecWord,
            input.epoch.value,
            input.tick,
            input.nowNs,
            input.deltaMs,
            input.antilagMask,
            input.antilagMaxMs};
}

// Writes a header of eight words, then the sections in the order of the header's counts, and the
// trigger surfaces last. Moving a section means moving its count too.
std::vector<uint64_t> worldWordsOf(const Bridge::Native::DecodedWorld& world) {
    const StagedWorld& s = world.staged;
    // An absent item radius is written as 0, so the record does not tell it from a radius of 0.
    std::vector<uint64_t> w = {Bridge::Native::worldInputCodecWord,
                               signedWord(s.itemRadius.value_or(0)),
                               s.items.size(),
                               s.spawns.size(),
                               s.sacrificeMarkers.size(),
                               s.ctfBases.size(),
                               s.triggers.size(),
                               world.collisionSurfaces.size()};
    // Seven words per item, three of them the position.
    for (const InstalledWorldItem& item : s.items) {
        w.push_back(item.key);
        w.push_back(item.kind);
        putVec3F32(w, item.position);
        w.push_back(item.amount);
        w.push_back(item.respawnMs);
    }
    for (const SpawnSiteF32& site : s.spawns) {
        // Holds the place of the site's code, so that the position starts at the second of the
        // site's six words.
        w.push_back(0);
        putVec3F32(w, site.position);
        w.push_back(signedWord(site.yaw));
        w.push_back(static_cast<uint64_t>(site.team));
    }
    for (const StagedSacrificeMarker& marker : s.sacrificeMarkers) {
        w.push_back(markerKindWord(marker.kind));
        putVec3F32(w, marker.position);
    }
    for (const InstalledCtfBase& base : s.ctfBases) {
        w.push_back(base.entityNumber);
        // Any team other than cyan is written as 2.
        w.push_back(base.team == ObjectiveTeam::cyan ? 1 : 2);
        putVec3F32(w, base.position);
        w.push_back(base.radius.bits);
    }
    // The links stand in trigger order; each trigger lists its own run.
    size_t link = 0;
    // `link` is not reset between triggers, so the links must be grouped by source in ascending
    // order. With sources 0, 0, 2 the three triggers get 2, 0 and 1 links. With sources 1, 0 the
    // second link would be left out, since trigger 0 has already been passed when the cursor
    // reaches it.
    for (size_t i = 0; i < s.triggers.size(); ++i) {
        const RuntimeTrigger& trigger = s.triggers[i];
        putVec3F32(w, trigger.position);
        putVec3F32(w, trigger.velocity);
        w.push_back(signedWord(trigger.view.yaw));
        w.push_back(signedWord(trigger.view.pitch));
        w.push_back(static_cast<uint64_t>(trigger.kind));
        size_t end = link;
        while (end < s.triggerLinks.size() && s.triggerLinks[end].source == i) ++end;
        // Written even when it is 0, so a trigger without links still has its count word.
        w.push_back(end - link);
        for (; link < end; ++link) w.push_back(s.triggerLinks[link].target);
    }
    for (const Surface& surface : world.collisionSurfaces) {
        // Only collision surfaces carry this flag, which makes a solid or non-solid triangle 14
        // words long.
        w.push_back(surface.solid ? 1 : 0);
        putSurfaceBody(w, surface);
    }
    // These have no flag and no count in the header, so their section begins right after the last
    // collision surface and runs to the end of the record.
    for (const Surface& surface : world.triggerSurfaces) putSurfaceBody(w, surface);
    return w;
}

}  // namespace QzGameMachine::TestRecords
