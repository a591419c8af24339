/*
 * Feeds hand-built projections to static_snapshot::project and checks either the error text or the
 * entity records in the resulting image. Small builders make a world that is accepted, and each
 * test changes what it is about, so a refusal can be traced to that change. The expected entity
 * numbers follow one order: world entities start at 8, with flag bases and flags or the Soul and
 * its obelisks first, then items, triggers and NPCs, while rockets, beams, sounds and explosions
 * sit at the wire slot they name. Record then reads an entity back through the generated layout
 * fields, and floats are mostly compared as bit patterns so that signed zeros stay distinct.
 */
#include "server/image/static_snapshot.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace static_snapshot_test {

namespace layout = qz_protocol::legacy_game_state_layout_generated;
namespace ss = qz_server::static_snapshot;
using qz_game_machine::ActorId;
using qz_game_machine::ProjectedPose;
using qz_game_machine::ProjectionLife;
using qz_game_machine::SacrificeAssignedSoul;
using qz_game_machine::SacrificeOpeningSoul;
using qz_game_machine::SacrificeProjection;
using qz_game_machine::SacrificeRoundProjection;
using qz_game_machine::SacrificeSoulBody;
using qz_game_machine::SlotProjection;
using qz_game_machine::SnapshotFlag;
using qz_game_machine::SnapshotItem;
using qz_game_machine::SnapshotNpc;
using qz_game_machine::SnapshotTrigger;
using qz_game_machine::wire_generated::GameMode;
using qz_game_machine::wire_generated::SoundKind;
using qz_game_machine::wire_generated::Vec3Bits;
using qz_protocol::legacy_wire::WireEntityType;
using qz_protocol::legacy_wire::WireSnapshot;
using qz_server::vorn_game_machine::VornSnapshotProjection;
using Field = layout::Field;

// 2^31 - 1, the largest time the image holds. Flag return times, Soul times and transient times
// above it are clamped to it, while trigger deadlines and NPC death times above it refuse the
// image.
constexpr std::uint64_t clock_max = 2147483647;
// The first value past clock_max. It still fits an unsigned 32-bit field, so a plain narrowing
// cast would let it through unchanged and the tests would notice.
constexpr std::uint64_t two_31 = 2147483648;

// Poses travel as raw bit patterns, so comparing two results of this function is an exact
// comparison: 0.0f and -0.0f differ, and a NaN equals itself when its bits match.
Vec3Bits bits(float x, float y, float z) {
    return {std::bit_cast<std::uint32_t>(x), std::bit_cast<std::uint32_t>(y),
            std::bit_cast<std::uint32_t>(z)};
}

// One entity record of a composed image, read field by field.
struct Record {
    // Borrowed, not owned: the record reads straight from the image's bytes, so the image has to
    // outlive it.
    const std::uint8_t* bytes;

    // Assembles a little-endian number by starting at the highest byte and shifting down to the
    // lowest: bytes 34 12 in a two-byte field give 0x1234. The test i-- > 0 compares before it
    // decrements, so the unsigned index ends the loop after byte 0 instead of wrapping inside it.
    // Fields of up to eight bytes fit the result.
    std::uint64_t unsigned_at(const Field& field) const {
        std::uint64_t value = 0;
        for (std::uint32_t i = field.size; i-- > 0;) value = (value << 8) | bytes[field.offset + i];
        return value;
    }
    WireEntityType type() const {
        return static_cast<WireEntityType>(unsigned_at(layout::entity::type));
    }
    // The cast keeps the low 16 bits, so a wider field read through this accessor would lose its
    // upper part without any error. Choose the accessor by the field's size.
    std::uint16_t u16(const Field& field) const {
        return static_cast<std::uint16_t>(unsigned_at(field));
    }
    // Goes through the unsigned read and then reinterprets the sign bit: stored 0xC000 comes back
    // as -16384.
    std::int16_t i16(const Field& field) const { return static_cast<std::int16_t>(u16(field)); }
    std::uint32_t u32(const Field& field) const {
        return static_cast<std::uint32_t>(unsigned_at(field));
    }
    float f32(const Field& field) const { return std::bit_cast<float>(u32(field)); }
    // Reads three consecutive four-byte components. Each step moves the base pointer by 4 * c and
    // reads through a temporary record with a field at offset 0, so component 2 comes from
    // field.offset + 8.
    Vec3Bits vec(const Field& field) const {
        const std::uint8_t* at = bytes + field.offset;
        Vec3Bits out{};
        for (std::size_t c = 0; c < 3; ++c) {
            out[c] = Record{at + 4 * c}.u32(Field{"", 0, 4});
        }
        return out;
    }
};

// The index is the entity number in the whole pool, not a position within one kind, and it is not
// range-checked here. The pool tests treat 127 as the last valid number.
Record entity(const WireSnapshot& image, std::size_t index) {
    return Record{image.bytes().data() + layout::entity_offset(static_cast<std::uint32_t>(index))};
}

// A world with no slots, items or objectives of its own. Match phase 1 matters for Sacrifice,
// where phase 0 together with a round is refused; the default time of 100'000 leaves room for
// moments before and after it.
VornSnapshotProjection world_of(GameMode mode, std::uint64_t now_ms = 100'000) {
    VornSnapshotProjection projection;
    projection.world.mode = mode;
    projection.world.game_now_ms = now_ms;
    projection.world.match_phase = 1;
    return projection;
}

// The slot and epoch together identify the actor, and error texts print them as slot:epoch. The
// position, previous position and velocity all differ, so a record that mixed them up would fail.
// The velocity's y is +0.0, which the sign-of-zero case below relies on.
SlotProjection alive_actor(std::uint8_t slot, std::uint64_t epoch, const Vec3Bits& position) {
    SlotProjection actor;
    actor.actor = ActorId{slot, epoch};
    actor.life.value = ProjectionLife::Alive{.health = 100, .pose_revision = 4};
    actor.pose = ProjectedPose{.next_jump_at_ms = 0,
                               .revision = 4,
                               .damage_pulse = 0,
                               .position_bits = position,
                               .previous_position_bits = bits(1.0f, 2.0f, 3.0f),
                               .velocity_bits = bits(-5.0f, 0.0f, 7.5f)};
    return actor;
}

// Items contiguous from the mode's first item entity.
std::vector<SnapshotItem> items_from(std::uint64_t first_entity, std::size_t count) {
    // The caller has to pass the right first entity for the mode: 8 in Ffa, 12 in Ctf, where two
    // base and flag pairs come first. Each item carries its index as its x coordinate, so a test
    // can tell which item landed in an entity. Kinds cycle through 0 to 5.
    std::vector<SnapshotItem> items(count);
    for (std::size_t i = 0; i < count; ++i) {
        items[i].entity = first_entity + i;
        items[i].legacy_kind = static_cast<std::uint8_t>(i % 6);
        // Engages the optional with the value 0, which counts as having a pickup. Tests that need
        // an item without one call reset().
        items[i].pickup = 0;
        items[i].position_bits = bits(static_cast<float>(i), 0.0f, 0.0f);
    }
    return items;
}

// Turns success into a fixed text so that one string comparison covers both outcomes, and a
// mismatch prints the actual error instead of a bare false.
std::string failure(const std::expected<void, std::string>& result) {
    return result ? std::string("(projected)") : result.error();
}

// --- Flag carriers --------------------------------------------------------

VornSnapshotProjection carried_flag_world() {
    // A Ctf world that is accepted: flag and carrier name the same actor 3:7, and the flag's three
    // pose vectors are copied from the carrier's. The refusal cases each break one of these
    // agreements, so keep the copies in step when the pose gains a part.
    VornSnapshotProjection projection = world_of(GameMode::Ctf);
    const SlotProjection carrier = alive_actor(3, 7, bits(100.0f, 24.0f, -300.0f));
    SnapshotFlag flag;
    flag.team = 1;
    flag.state = SnapshotFlag::Carried{ActorId{3, 7}};
    flag.position_bits = carrier.pose->position_bits;
    flag.previous_position_bits = carrier.pose->previous_position_bits;
    flag.velocity_bits = carrier.pose->velocity_bits;
    flag.base_position_bits = bits(0.0f, 0.0f, 0.0f);
    projection.world.flags.push_back(flag);
    projection.slots.push_back(carrier);
    return projection;
}

// The error texts pin which check speaks for each fault. A slot of 8 is reported as outside the
// pool rather than as missing, and a spectator as not physical, although the same slot still has a
// pose.
TEST(StaticSnapshotFlagCarrier, EveryDisagreementWithTheSlotProjectionsRefusesTheImage) {
    struct Case {
        const char* name;
        std::function<void(VornSnapshotProjection&)> edit;
        const char* message;
    };
    // Returns a reference into the projection so that an edit reaches the flag itself. std::get
    // throws if the flag is in another state, so this works only on worlds built with a carried
    // flag.
    const auto carried = [](VornSnapshotProjection& p) -> SnapshotFlag::Carried& {
        return std::get<SnapshotFlag::Carried>(p.world.flags[0].state);
    };
    const Case cases[] = {
        {"slot 8", [&](auto& p) { carried(p).carrier.slot = 8; },
         "projected flag carrier slot 8 exceeds the legacy player pool"},
        {"other epoch", [&](auto& p) { carried(p).carrier.occupant_epoch = 8; },
         "projected flag carrier 3:8 is missing from slot projection"},
        {"no slots", [](auto& p) { p.slots.clear(); },
         "projected flag carrier 3:7 is missing from slot projection"},
        {"duplicated", [](auto& p) { p.slots.push_back(p.slots[0]); },
         "projected flag carrier 3:7 is duplicated in slot projection"},
        {"spectator", [](auto& p) { p.slots[0].life.value = ProjectionLife::Spectator{}; },
         "projected flag carrier 3:7 is not physical"},
        {"no pose", [](auto& p) { p.slots[0].pose.reset(); },
         "projected flag carrier 3:7 has no pose"},
        {"position one bit off", [](auto& p) { p.world.flags[0].position_bits[2] ^= 1u; },
         "projected flag carrier 3:7 pose disagrees with slot projection"},
        {"previous one bit off", [](auto& p) { p.world.flags[0].previous_position_bits[0] ^= 1u; },
         "projected flag carrier 3:7 pose disagrees with slot projection"},
        {"velocity one bit off", [](auto& p) { p.world.flags[0].velocity_bits[1] ^= 1u; },
         "projected flag carrier 3:7 pose disagrees with slot projection"},
        // +0.0 and -0.0 are equal numbers but different poses.
        {"velocity sign of zero", [](auto& p) { p.world.flags[0].velocity_bits[1] = 0x80000000u; },
         "projected flag carrier 3:7 pose disagrees with slot projection"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Built anew for each case, because the edits change it in place and would otherwise pile
        // up.
        VornSnapshotProjection projection = carried_flag_world();
        c.edit(projection);
        WireSnapshot image;
        EXPECT_EQ(failure(ss::project(projection, image)), c.message);
    }
    // The dead carry flags too.
    VornSnapshotProjection projection = carried_flag_world();
    // The flag still has to agree with the slot's pose here; only the life state changes. A dead
    // actor is accepted as a flag carrier, whereas the Soul extractor must be alive.
    projection.slots[0].life.value = ProjectionLife::Dead{.pose_revision = 4};
    WireSnapshot image;
    EXPECT_EQ(failure(ss::project(projection, image)), "(projected)");
}

// Each projected flag takes two entities, its base and then the flag itself, so the first flag
// fills 8 and 9 and the second 10 and 11. The item at 12 shows where the objective block ends.
TEST(StaticSnapshotFlags, BasesAndFlagsTakeEntitiesEightToElevenInProjectionOrder) {
    VornSnapshotProjection projection = carried_flag_world();
    // Moves the base away from the origin so that a base drawn at the flag's position, or at zero,
    // would be caught.
    projection.world.flags[0].base_position_bits = bits(-1000.0f, 0.0f, 50.0f);
    SnapshotFlag at_base;
    at_base.team = 2;
    at_base.state = SnapshotFlag::AtBase{};
    at_base.position_bits = bits(9.0f, 9.0f, 9.0f);  // not drawn at base
    at_base.velocity_bits = bits(1.0f, 1.0f, 1.0f);
    at_base.base_position_bits = bits(1000.0f, 0.0f, -50.0f);
    projection.world.flags.push_back(at_base);
    projection.world.items = items_from(12, 1);
    WireSnapshot image;
    ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");

    namespace fb = layout::flag_base;
    namespace f = layout::flag;
    const Record cyan_base = entity(image, 8);
    EXPECT_EQ(cyan_base.type(), WireEntityType::FlagBase);
    EXPECT_EQ(cyan_base.vec(fb::position), bits(-1000.0f, 0.0f, 50.0f));
    EXPECT_EQ(cyan_base.u16(fb::team), 1);
    // The projection is given no radius for bases or flags, so 250 and the flag's 200 are supplied
    // while the image is composed.
    EXPECT_EQ(cyan_base.f32(fb::radius), 250.0f);

    const Record cyan = entity(image, 9);
    const SlotProjection& carrier = projection.slots[0];
    EXPECT_EQ(cyan.type(), WireEntityType::Flag);
    // A carried flag is drawn with its carrier's pose, bit for bit. The expected values come from
    // the slot rather than from the flag, although the two must agree for the image to be accepted
    // at all.
    EXPECT_EQ(cyan.vec(f::position), carrier.pose->position_bits);
    EXPECT_EQ(cyan.vec(f::previous_position), carrier.pose->previous_position_bits);
    EXPECT_EQ(cyan.vec(f::velocity), carrier.pose->velocity_bits);
    EXPECT_EQ(cyan.u16(f::state), 1);
    EXPECT_EQ(cyan.u16(f::carrier), 3);
    // Links the flag to the entity number of its own base, which is one below the flag: 8 for the
    // flag at 9, and 10 for the flag at 11.
    EXPECT_EQ(cyan.u16(f::base_entity), 8);
    EXPECT_EQ(cyan.unsigned_at(f::flag_byte), 1u);
    EXPECT_EQ(cyan.u32(f::return_time), 0u);
    EXPECT_EQ(cyan.f32(f::radius), 200.0f);

    const Record gold_base = entity(image, 10);
    EXPECT_EQ(gold_base.type(), WireEntityType::FlagBase);
    EXPECT_EQ(gold_base.u16(fb::team), 2);
    const Record gold = entity(image, 11);
    // At base, the flag takes the base position for both position and previous position, and its
    // velocity is zeroed. The 9, 9, 9 and 1, 1, 1 set above must not show up in the record.
    EXPECT_EQ(gold.vec(f::position), bits(1000.0f, 0.0f, -50.0f));
    EXPECT_EQ(gold.vec(f::previous_position), bits(1000.0f, 0.0f, -50.0f));
    EXPECT_EQ(gold.vec(f::velocity), bits(0.0f, 0.0f, 0.0f));
    EXPECT_EQ(gold.u16(f::team), 2);
    EXPECT_EQ(gold.u16(f::state), 0);
    // 0xFFFF stands for no carrier. Zero could not serve, since it is a valid player slot.
    EXPECT_EQ(gold.u16(f::carrier), 0xFFFF);
    EXPECT_EQ(gold.u16(f::base_entity), 10);
    EXPECT_EQ(gold.unsigned_at(f::flag_byte), 1u);
    EXPECT_EQ(gold.f32(f::radius), 200.0f);

    EXPECT_EQ(entity(image, 12).type(), WireEntityType::Item);
}

TEST(StaticSnapshotFlags, ADroppedFlagLiesWhereItFellUntilItsClampedReturnTime) {
    // Two runs, one on each side of the clock limit: 130'000 is written as it is, while 2^31 + 5
    // comes out as 2147483647. The deadline is clamped here, not refused as a trigger's would be.
    for (const auto& [return_at, expected] :
         {std::pair<std::uint64_t, std::uint32_t>{130'000, 130'000},
          {two_31 + 5, static_cast<std::uint32_t>(clock_max)}}) {
        VornSnapshotProjection projection = world_of(GameMode::Ctf);
        SnapshotFlag flag;
        flag.team = 2;
        flag.state = SnapshotFlag::Dropped{};
        flag.return_at_ms = return_at;
        flag.position_bits = bits(5.0f, 6.0f, 7.0f);
        flag.previous_position_bits = bits(5.0f, 6.5f, 7.0f);
        flag.velocity_bits = bits(0.0f, -30.0f, 0.0f);
        projection.world.flags.push_back(flag);
        WireSnapshot image;
        ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");
        // With a single flag the pair is 8 and 9, although this flag belongs to team 2. Entities
        // are handed out by position in the projection, not by team number.
        const Record dropped = entity(image, 9);
        EXPECT_EQ(dropped.vec(layout::flag::position), flag.position_bits);
        // The previous position differs from the position in y alone, 6.5 against 6.0, which is
        // enough to catch a record that repeats the current position in both fields.
        EXPECT_EQ(dropped.vec(layout::flag::previous_position), flag.previous_position_bits);
        EXPECT_EQ(dropped.vec(layout::flag::velocity), flag.velocity_bits);
        EXPECT_EQ(dropped.u16(layout::flag::state), 2);
        EXPECT_EQ(dropped.u16(layout::flag::carrier), 0xFFFF);
        EXPECT_EQ(dropped.u32(layout::flag::return_time), expected);
    }
}

TEST(StaticSnapshotFlags, ATeamOfThreeIsRefused) {
    VornSnapshotProjection projection = world_of(GameMode::Ctf);
    SnapshotFlag flag;
    // Teams 1 and 2 are accepted elsewhere in these tests, so 3 is the first value above the
    // range.
    flag.team = 3;
    projection.world.flags.push_back(flag);
    WireSnapshot image;
    EXPECT_EQ(failure(ss::project(projection, image)), "projected flag team is out of range");
}

// --- Sacrifice ------------------------------------------------------------

SacrificeProjection sacrifice_layout() {
    // The table test repeats these positions and the radii 64 and 96 as expected values, so a
    // change here has to be made there too. The obelisks lie on opposite sides of the origin, so
    // swapping them would be noticed.
    SacrificeProjection sacrifice;
    sacrifice.layout.soul_spawn_bits = bits(0.0f, 40.0f, 0.0f);
    sacrifice.layout.first_obelisk_bits = bits(-800.0f, 0.0f, 0.0f);
    sacrifice.layout.second_obelisk_bits = bits(800.0f, 0.0f, 0.0f);
    sacrifice.layout.soul_radius_bits = std::bit_cast<std::uint32_t>(64.0f);
    sacrifice.layout.obelisk_radius_bits = std::bit_cast<std::uint32_t>(96.0f);
    return sacrifice;
}

// Inherits match phase 1 from world_of, which suits an opening or assigned round and is also
// accepted with NoRound. Rounds that name a holder need a matching slot pushed by the caller,
// since none is added here.
VornSnapshotProjection sacrifice_world(SacrificeRoundProjection round) {
    VornSnapshotProjection projection = world_of(GameMode::Sacrifice);
    SacrificeProjection sacrifice = sacrifice_layout();
    sacrifice.round = std::move(round);
    projection.world.sacrifice = sacrifice;
    return projection;
}

SacrificeRoundProjection assigned(SacrificeAssignedSoul::Carried soul, std::uint8_t cyan_home = 0,
                                  std::uint8_t controller = 1) {
    // The order is Cyan's home obelisk, controlling team, Cyan's points, Gold's points and then
    // the Soul. Home counts obelisks from 0, while teams count from 1, so the defaults 0 and 1
    // mean that Cyan controls the round and lives at the first obelisk.
    return {SacrificeRoundProjection::Assigned{cyan_home, controller, 30, 45, {soul}}};
}

SacrificeSoulBody soul_body() {
    // The order is position, previous position, velocity and then the time that appears as the
    // Soul's state_time while it lies dropped. All parts are finite, so a case can spoil a single
    // component and know that this is the cause.
    return SacrificeSoulBody{bits(10.0f, 20.0f, 30.0f), bits(10.0f, 21.0f, 30.0f),
                             bits(0.0f, -50.0f, 0.0f), 140'000};
}

TEST(StaticSnapshotSacrifice, EveryObjectiveDisagreementRefusesTheImage) {
    using Round = SacrificeRoundProjection;
    const float inf = std::numeric_limits<float>::infinity();
    struct Case {
        const char* name;
        std::function<VornSnapshotProjection()> build;
        const char* message;
    };
    // Takes bit patterns instead of floats so that negative zero, infinities and NaN reach the
    // check exactly as written. NoRound keeps the round out of the picture, leaving the radii as
    // the part under test.
    const auto with_radii = [](std::uint32_t soul, std::uint32_t obelisk) {
        VornSnapshotProjection p = sacrifice_world({Round::NoRound{}});
        p.world.sacrifice->layout.soul_radius_bits = soul;
        p.world.sacrifice->layout.obelisk_radius_bits = obelisk;
        return p;
    };
    // A valid radius for whichever of the two is not being tested.
    const std::uint32_t r = std::bit_cast<std::uint32_t>(64.0f);
    const char* radius = "projected Sacrifice radius is not finite and positive";
    // The radius patterns cover the border of finite and positive: 0 is +0.0, 0x80000000 is -0.0,
    // 0x80000001 is the negative number closest to zero, 0x7F800000 is infinity and 0x7FC00000 is
    // a NaN. The sign has to be considered as well as the magnitude, since -0.0 has a nonzero
    // pattern without being positive.
    const Case cases[] = {
        {"objective outside sacrifice",
         [] {
             VornSnapshotProjection p = world_of(GameMode::Ctf);
             p.world.sacrifice = sacrifice_layout();
             return p;
         },
         "non-Sacrifice snapshot contains Sacrifice state"},
        {"no layout", [] { return world_of(GameMode::Sacrifice); },
         "Sacrifice snapshot has no installed layout"},
        {"zero soul radius", [&] { return with_radii(0, r); }, radius},
        {"negative soul radius", [&] { return with_radii(0x80000001u, r); }, radius},
        {"negative zero obelisk radius", [&] { return with_radii(r, 0x80000000u); }, radius},
        {"infinite obelisk radius", [&] { return with_radii(r, 0x7F800000u); }, radius},
        {"NaN soul radius", [&] { return with_radii(0x7FC00000u, r); }, radius},
        {"opening dropped Soul with an infinite coordinate",
         [&] {
             SacrificeSoulBody body = soul_body();
             // Spoils the last component of the previous position only, so a check that looked at
             // the current position alone would let it pass.
             body.previous_position_bits = bits(0.0f, 0.0f, inf);
             return sacrifice_world({Round::Opening{{SacrificeOpeningSoul::Dropped{body}}}});
         },
         "projected dropped Soul contains a non-finite pose"},
        {"assigned dropped Soul with a NaN velocity",
         [&] {
             SacrificeSoulBody body = soul_body();
             // The velocity belongs to the checked pose as well, and the assigned round applies
             // the same rule as the opening one, with the same text.
             body.velocity_bits[0] = 0x7FC00000u;
             return sacrifice_world(
                 {Round::Assigned{0, 1, 0, 0, {SacrificeAssignedSoul::Dropped{body}}}});
         },
         "projected dropped Soul contains a non-finite pose"},
        {"warmup with a round",
         [] {
             VornSnapshotProjection p =
                 sacrifice_world({Round::Opening{{SacrificeOpeningSoul::Waiting{120'000}}}});
             // The same kind of round is accepted in phase 1 by the table test, so the phase is
             // what causes the refusal. Before the match starts there must be no round.
             p.world.match_phase = 0;
             return p;
         },
         "Sacrifice match phase disagrees with its round projection"},
        {"controller 0",
         [] {
             // Controllers run from 1 to 2, so this case and the next one stand just outside
             // either end. The Soul is Secured because that state names no actor, which keeps the
             // holder checks from speaking first.
             return sacrifice_world(
                 {Round::Assigned{0, 0, 0, 0, {SacrificeAssignedSoul::Secured{0}}}});
         },
         "projected Sacrifice controller is out of range"},
        {"controller 3",
         [] {
             return sacrifice_world(
                 {Round::Assigned{0, 3, 0, 0, {SacrificeAssignedSoul::Secured{0}}}});
         },
         "projected Sacrifice controller is out of range"},
        {"Cyan home 2",
         [] {
             // Cyan's home is an obelisk number, 0 or 1. Gold's home is the other one, so a value
             // of 2 would leave neither obelisk clearly assigned.
             return sacrifice_world(
                 {Round::Assigned{2, 1, 0, 0, {SacrificeAssignedSoul::Secured{0}}}});
         },
         "projected Sacrifice Cyan home is out of range"},
        // The holder's checks, one label each.
        {"opening carrier slot 9",
         [] {
             // No slots are projected here, yet the text complains about slot 9 and not about a
             // missing actor: the pool check has to come before the lookup.
             return sacrifice_world(
                 {Round::Opening{{SacrificeOpeningSoul::Carried{ActorId{9, 1}}}}});
         },
         "projected Sacrifice opening Soul carrier slot 9 exceeds the legacy player pool"},
        {"assigned carrier missing", [] { return sacrifice_world(assigned({ActorId{2, 5}})); },
         "projected Sacrifice assigned Soul carrier 2:5 is missing"},
        {"extractor dead",
         [] {
             VornSnapshotProjection p = sacrifice_world({Round::Assigned{
                 0, 2, 0, 0, {SacrificeAssignedSoul::Extracting{ActorId{4, 2}, 100, 200}}}});
             // The slot must match actor 4:2 exactly, or the refusal would be about a missing
             // extractor. The actor keeps its pose and only its life changes to dead.
             p.slots.push_back(alive_actor(4, 2, bits(0.0f, 0.0f, 0.0f)));
             p.slots[0].life.value = ProjectionLife::Dead{.pose_revision = 4};
             return p;
         },
         "projected Sacrifice Soul extractor 4:2 is not alive"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WireSnapshot image;
        EXPECT_EQ(failure(ss::project(c.build(), image)), c.message);
    }
    // The smallest and the largest finite positive patterns are radii.
    for (const std::uint32_t edge : {0x00000001u, 0x7F7FFFFFu}) {
        WireSnapshot image;
        EXPECT_EQ(failure(ss::project(with_radii(edge, edge), image)), "(projected)");
    }
}

// Calls the lookup directly instead of going through project, so the caller's label can be checked
// in each message. The label goes between the fixed prefix and the actor, which lets several
// callers share one set of checks.
TEST(StaticSnapshotSacrifice, LivingActorPoseNamesEachFaultWithItsLabel) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // One valid actor, 5:11. The cases edit copies of this list, and the success check at the end
    // uses it unchanged.
    const std::vector<SlotProjection> one{alive_actor(5, 11, bits(1.0f, 2.0f, 3.0f))};
    struct Case {
        const char* name;
        // Separate from the edit because the slot is an argument of the lookup. In the first case
        // the list stays valid and the argument alone is out of the pool.
        std::uint8_t slot;
        std::function<void(std::vector<SlotProjection>&)> edit;
        const char* message;
    };
    const Case cases[] = {
        {"slot 8", 8, [](auto&) {},
         "projected Sacrifice Soul extractor slot 8 exceeds the legacy player pool"},
        {"missing", 5, [](auto& s) { s[0].actor.occupant_epoch = 12; },
         "projected Sacrifice Soul extractor 5:11 is missing"},
        {"duplicated", 5, [](auto& s) { s.push_back(s[0]); },
         "projected Sacrifice Soul extractor 5:11 is duplicated"},
        {"spectator", 5, [](auto& s) { s[0].life.value = ProjectionLife::Spectator{}; },
         "projected Sacrifice Soul extractor 5:11 is not alive"},
        {"no pose", 5, [](auto& s) { s[0].pose.reset(); },
         "projected Sacrifice Soul extractor 5:11 has no pose"},
        {"NaN position", 5, [&](auto& s) { s[0].pose->position_bits = bits(nan, 0.0f, 0.0f); },
         "projected Sacrifice Soul extractor 5:11 contains a non-finite pose"},
        {"infinite previous position", 5,
         [](auto& s) { s[0].pose->previous_position_bits[1] = 0xFF800000u; },
         "projected Sacrifice Soul extractor 5:11 contains a non-finite pose"},
        {"infinite velocity", 5, [](auto& s) { s[0].pose->velocity_bits[2] = 0x7F800000u; },
         "projected Sacrifice Soul extractor 5:11 contains a non-finite pose"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<SlotProjection> slots = one;
        c.edit(slots);
        // The epoch comes first and the slot second, the reverse of the slot:epoch order in
        // ActorId and in the messages. Both are integers, so the compiler may not object if they
        // are swapped.
        const auto pose = ss::living_actor_pose(11, c.slot, slots, "Soul extractor");
        // An assertion, because the next line reads the error, which is valid only when no pose
        // was returned.
        ASSERT_FALSE(pose.has_value());
        EXPECT_EQ(pose.error(), c.message);
    }
    const auto pose = ss::living_actor_pose(11, 5, one, "Soul extractor");
    ASSERT_TRUE(pose.has_value());
    // The result holds position, previous position and velocity in that order, copied bit for bit
    // from the matching slot.
    EXPECT_EQ(*pose, (ss::ActorPose{one[0].pose->position_bits, one[0].pose->previous_position_bits,
                                    one[0].pose->velocity_bits}));
}

// Each row gives a round and the Soul record it must produce. The Soul's place depends on its
// state: the spawn point with no round or while waiting or available, the holder's pose while
// carried or extracting, its own body while dropped, and the controller's home obelisk while
// secured.
TEST(StaticSnapshotSacrifice, TheSoulTableRowByRow) {
    using Round = SacrificeRoundProjection;
    const SlotProjection holder = alive_actor(6, 3, bits(300.0f, 50.0f, -20.0f));
    const SacrificeSoulBody body = soul_body();
    // Must equal the spawn point in sacrifice_layout, as the two obelisk positions below must
    // equal theirs.
    const Vec3Bits spawn = bits(0.0f, 40.0f, 0.0f);
    const Vec3Bits zero = bits(0.0f, 0.0f, 0.0f);
    const Vec3Bits first_obelisk = bits(-800.0f, 0.0f, 0.0f);
    const Vec3Bits second_obelisk = bits(800.0f, 0.0f, 0.0f);
    struct Case {
        const char* name;
        Round round;
        // The codes in the table are 0 for no round, 1 waiting, 2 available, 3 carried, 4 dropped,
        // 5 secured and 6 extracting. Carried and dropped use the same codes in an opening and in
        // an assigned round.
        std::uint16_t state;
        // The slot of the carrier or extractor, 6 in these rows, or 0xFFFF when nobody holds the
        // Soul.
        std::uint16_t player;
        // Filled while waiting and while dropped, and zero in the other rows. A waiting time of
        // 2^31 + 9 is clamped to 2147483647.
        std::uint32_t state_time;
        std::uint32_t extraction;
        // Secured fills this field alone, with 250. Extracting carries two numbers: 1700 goes to
        // the extraction progress and 420 to this remainder, so swapping them would fail.
        std::uint32_t remainder;
        // The rows list velocity before previous position, unlike ActorPose and SacrificeSoulBody,
        // which put it last. All three have the same type, so a mix-up would compile.
        Vec3Bits position, velocity, previous;
    };
    // References into holder, whose pose must stay in place while the rows are being built.
    const Vec3Bits& hp = holder.pose->position_bits;
    const Vec3Bits& hv = holder.pose->velocity_bits;
    const Vec3Bits& hq = holder.pose->previous_position_bits;
    const Case cases[] = {
        {"none", {Round::NoRound{}}, 0, 0xFFFF, 0, 0, 0, spawn, zero, spawn},
        {"opening waiting",
         {Round::Opening{{SacrificeOpeningSoul::Waiting{120'000}}}},
         1,
         0xFFFF,
         120'000,
         0,
         0,
         spawn,
         zero,
         spawn},
        {"opening waiting past the clock",
         {Round::Opening{{SacrificeOpeningSoul::Waiting{two_31 + 9}}}},
         1,
         0xFFFF,
         static_cast<std::uint32_t>(clock_max),
         0,
         0,
         spawn,
         zero,
         spawn},
        {"opening available",
         {Round::Opening{{SacrificeOpeningSoul::Available{}}}},
         2,
         0xFFFF,
         0,
         0,
         0,
         spawn,
         zero,
         spawn},
        {"opening carried",
         {Round::Opening{{SacrificeOpeningSoul::Carried{ActorId{6, 3}}}}},
         3,
         6,
         0,
         0,
         0,
         hp,
         hv,
         hq},
        {"opening dropped",
         {Round::Opening{{SacrificeOpeningSoul::Dropped{body}}}},
         4,
         0xFFFF,
         140'000,
         0,
         0,
         body.position_bits,
         body.velocity_bits,
         body.previous_position_bits},
        {"assigned carried", assigned({ActorId{6, 3}}), 3, 6, 0, 0, 0, hp, hv, hq},
        {"assigned dropped",
         {Round::Assigned{0, 1, 0, 0, {SacrificeAssignedSoul::Dropped{body}}}},
         4,
         0xFFFF,
         140'000,
         0,
         0,
         body.position_bits,
         body.velocity_bits,
         body.previous_position_bits},
        {"assigned secured by cyan at home 1",
         {Round::Assigned{1, 1, 0, 0, {SacrificeAssignedSoul::Secured{250}}}},
         5,
         0xFFFF,
         0,
         0,
         250,
         second_obelisk,
         zero,
         second_obelisk},
        {"assigned extracting",
         {Round::Assigned{
             0, 2, 0, 0, {SacrificeAssignedSoul::Extracting{ActorId{6, 3}, 1700, 420}}}},
         6,
         6,
         0,
         1700,
         420,
         hp,
         hv,
         hq},
    };
    namespace f = layout::sacrifice_soul;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VornSnapshotProjection projection = sacrifice_world(c.round);
        // The holder is projected in each row, including those that name no actor. There the
        // player field must still be 0xFFFF, so the mere presence of a player must not attach the
        // Soul to him.
        projection.slots.push_back(holder);
        WireSnapshot image;
        ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");
        const Record soul = entity(image, 8);
        EXPECT_EQ(soul.type(), WireEntityType::SacrificeSoul);
        EXPECT_EQ(soul.u16(f::state), c.state);
        EXPECT_EQ(soul.u16(f::player), c.player);
        EXPECT_EQ(soul.u32(f::state_time), c.state_time);
        EXPECT_EQ(soul.u32(f::extraction_progress), c.extraction);
        EXPECT_EQ(soul.u32(f::scoring_remainder), c.remainder);
        EXPECT_EQ(soul.vec(f::position), c.position);
        EXPECT_EQ(soul.vec(f::velocity), c.velocity);
        EXPECT_EQ(soul.vec(f::previous_position), c.previous);
        EXPECT_EQ(soul.f32(f::radius), 64.0f);
        // The obelisks are drawn in every row, also with no round, because their positions come
        // from the layout and not from the round.
        EXPECT_EQ(entity(image, 9).vec(layout::sacrifice_obelisk::position), first_obelisk);
        EXPECT_EQ(entity(image, 10).vec(layout::sacrifice_obelisk::position), second_obelisk);
    }
}

TEST(StaticSnapshotSacrifice, ObelisksShowTheirHomeTeamPointsAndTheController) {
    namespace o = layout::sacrifice_obelisk;
    // Gold holds the round and its home is obelisk 0: the Soul lies there.
    VornSnapshotProjection projection = sacrifice_world(
        {SacrificeRoundProjection::Assigned{1, 2, 30, 45, {SacrificeAssignedSoul::Secured{0}}}});
    WireSnapshot image;
    ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");
    // Cyan's home is 1, so Gold's is 0. With controller 2 the secured Soul goes to obelisk 0, the
    // opposite of the table's secured row, where Cyan controls from home 1.
    EXPECT_EQ(entity(image, 8).vec(layout::sacrifice_soul::position), bits(-800.0f, 0.0f, 0.0f));
    const Record gold_home = entity(image, 9);
    EXPECT_EQ(gold_home.type(), WireEntityType::SacrificeObelisk);
    EXPECT_EQ(gold_home.u16(o::number), 0);
    EXPECT_EQ(gold_home.u16(o::home_team), 2);
    // Points follow the home team, not the obelisk number: 45 is Gold's score and appears on
    // obelisk 0 because Gold lives there, while Cyan's 30 appears on obelisk 1.
    EXPECT_EQ(gold_home.u16(o::points), 45);
    // Set on the home of the controlling team, here Gold, and clear on the other obelisk.
    EXPECT_EQ(gold_home.unsigned_at(o::controller_home), 1u);
    EXPECT_EQ(gold_home.f32(o::radius), 96.0f);
    const Record cyan_home = entity(image, 10);
    EXPECT_EQ(cyan_home.u16(o::number), 1);
    EXPECT_EQ(cyan_home.u16(o::home_team), 1);
    EXPECT_EQ(cyan_home.u16(o::points), 30);
    EXPECT_EQ(cyan_home.unsigned_at(o::controller_home), 0u);

    // Before a team holds the round neither obelisk belongs to anyone.
    projection =
        sacrifice_world({SacrificeRoundProjection::Opening{{SacrificeOpeningSoul::Available{}}}});
    // Projects into the same image again. Entity 9 held team 2, 45 points and a set controller
    // flag, so the zeros expected below also show that old values do not survive.
    ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");
    for (const std::size_t index : {9u, 10u}) {
        EXPECT_EQ(entity(image, index).u16(o::home_team), 0);
        EXPECT_EQ(entity(image, index).u16(o::points), 0);
        EXPECT_EQ(entity(image, index).unsigned_at(o::controller_home), 0u);
    }
}

// --- Allocation -----------------------------------------------------------

TEST(StaticSnapshotAllocation, ItemsFillThePoolAndOneTriggerMoreIsRefused) {
    // Ffa has no objective entities, so 120 items starting at 8 end exactly at 127.
    VornSnapshotProjection projection = world_of(GameMode::Ffa);
    projection.world.items = items_from(8, 120);
    WireSnapshot image;
    ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");
    for (std::size_t index = 8; index < 128; ++index) {
        EXPECT_EQ(entity(image, index).type(), WireEntityType::Item) << index;
    }
    // The last item has index 119, which is its x coordinate, and sits at 8 + 119 = 127.
    EXPECT_EQ(entity(image, 127).vec(layout::item::position), bits(119.0f, 0.0f, 0.0f));

    // This trigger would need entity 128. The world is refused as a whole; the trigger is not
    // quietly left out.
    projection.world.triggers.push_back(SnapshotTrigger{});
    EXPECT_EQ(failure(ss::project(projection, image)),
              "snapshot world allocation exceeds the legacy entity pool");

    // The objective entities count: ctf fills the pool with 116 items.
    VornSnapshotProjection ctf = world_of(GameMode::Ctf);
    // 12 + 116 = 128, so the pool is full again. No flag has been projected, yet entities 8 to 11
    // still count as taken in Ctf.
    ctf.world.items = items_from(12, 116);
    EXPECT_EQ(failure(ss::project(ctf, image)), "(projected)");
    ctf.world.triggers.push_back(SnapshotTrigger{});
    EXPECT_EQ(failure(ss::project(ctf, image)),
              "snapshot world allocation exceeds the legacy entity pool");
}

TEST(StaticSnapshotAllocation, ItemsTriggersAndNpcsRefuseWhatTheImageCannotHold) {
    struct Case {
        const char* name;
        std::function<void(VornSnapshotProjection&)> edit;
        const char* message;
    };
    // Most cases change one value in the common world set up below, which holds items at 8 and 9,
    // triggers at 10 and 11 and one NPC at 12. The last case grows that world instead.
    const Case cases[] = {
        {"item entity 128", [](auto& p) { p.world.items[1].entity = 128; },
         "projected item entity exceeds the legacy pool"},
        {"trigger deadline 2^31",
         [](auto& p) { p.world.triggers[1].next_activation_at_ms = two_31; },
         "snapshot trigger deadline exceeds legacy clock"},
        {"NPC death time 2^31", [](auto& p) { p.world.npcs[0].death_at_ms = two_31; },
         "snapshot NPC death time exceeds legacy clock"},
        {"NPC past 127",
         [](auto& p) {
             p.world.items = items_from(8, 110);  // F = 8 + 110 + 2
             // The fixed world ends at 120, so nine NPCs would take 120 to 128. Eight would fit;
             // the ninth is the one named in the message.
             p.world.npcs.resize(9);
         },
         "snapshot NPC entity 128 exceeds the entity pool after fixed world allocation 120"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VornSnapshotProjection projection = world_of(GameMode::Ffa);
        projection.world.items = items_from(8, 2);
        projection.world.triggers.resize(2);
        projection.world.npcs.resize(1);
        c.edit(projection);
        WireSnapshot image;
        EXPECT_EQ(failure(ss::project(projection, image)), c.message);
    }
    // The last value of the clock is still a deadline.
    VornSnapshotProjection projection = world_of(GameMode::Ffa);
    // The fields are world index, next activation, kind and position. With no items in Ffa the
    // trigger takes entity 8 and the NPC entity 9.
    projection.world.triggers.push_back(SnapshotTrigger{0, clock_max, 2, {}});
    projection.world.npcs.push_back(SnapshotNpc{.death_at_ms = clock_max});
    WireSnapshot image;
    ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");
    EXPECT_EQ(entity(image, 8).u32(layout::trigger::next_activation), clock_max);
    EXPECT_EQ(entity(image, 9).u32(layout::npc::death_time), clock_max);
}

// An item is available when it has a pickup and its time is not later than now. Equality counts as
// available, as the row at exactly now shows, and without a pickup no time makes it so.
TEST(StaticSnapshotItems, AvailableOnlyWithAPickupAndOnceItsTimeHasCome) {
    struct Case {
        bool pickup;
        std::uint64_t next_available_at_ms;
        bool available;
    };
    const std::uint64_t now = 100'000;
    const Case cases[] = {
        {true, 0, true},        {true, now - 1, true}, {true, now, true},
        {true, now + 1, false}, {false, 0, false},     {false, now, false},
    };
    VornSnapshotProjection projection = world_of(GameMode::Ffa, now);
    projection.world.items = items_from(8, std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        // items_from gives every item a pickup, so the rows without one have to remove it.
        if (!cases[i].pickup) projection.world.items[i].pickup.reset();
        projection.world.items[i].next_available_at_ms = cases[i].next_available_at_ms;
    }
    WireSnapshot image;
    ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(i);
        const Record item = entity(image, 8 + i);
        EXPECT_EQ(item.unsigned_at(layout::item::available), cases[i].available ? 1u : 0u);
        // The kind is written even when the item is unavailable. The expected value repeats the i
        // % 6 from items_from.
        EXPECT_EQ(item.u16(layout::item::kind), i % 6);
    }
}

TEST(StaticSnapshotTriggers, TriggersFollowTheItemsInProjectionOrder) {
    VornSnapshotProjection projection = world_of(GameMode::Ctf);
    projection.world.items = items_from(12, 3);
    // Three items from 12 end at 14, which puts the triggers at 15 and 16. The two differ in
    // index, time and kind, so an exchange of order or fields would be visible.
    projection.world.triggers = {SnapshotTrigger{0, 120'500, 2, bits(1.0f, 1.0f, 1.0f)},
                                 SnapshotTrigger{1, 0, 7, {}}};
    WireSnapshot image;
    ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");
    namespace t = layout::trigger;
    EXPECT_EQ(entity(image, 14).type(), WireEntityType::Item);
    const Record first = entity(image, 15);
    EXPECT_EQ(first.type(), WireEntityType::Trigger);
    EXPECT_EQ(first.u16(t::kind), 2);
    EXPECT_EQ(first.u16(t::world_index), 0);
    EXPECT_EQ(first.u32(t::next_activation), 120'500u);
    const Record second = entity(image, 16);
    EXPECT_EQ(second.u16(t::kind), 7);
    EXPECT_EQ(second.u16(t::world_index), 1);
    // The entity after the last trigger stays Null: nothing is written past the end of the
    // projected world.
    EXPECT_EQ(entity(image, 17).type(), WireEntityType::Null);
}

// --- NPCs and transients --------------------------------------------------

// Ffa with 10 items and 2 triggers: F = 20.
VornSnapshotProjection fixed_end_twenty() {
    // Ten items take 8 to 17 and two triggers take 18 and 19. The NPC and owner tests count from
    // 20, so changing either number here shifts their expected entities.
    VornSnapshotProjection projection = world_of(GameMode::Ffa);
    projection.world.items = items_from(8, 10);
    projection.world.triggers = {SnapshotTrigger{0, 0, 1, {}}, SnapshotTrigger{1, 0, 1, {}}};
    return projection;
}

TEST(StaticSnapshotNpcs, NpcsFollowTheFixedWorldAndTransientsBelowThemAreLeftOut) {
    VornSnapshotProjection projection = fixed_end_twenty();
    for (std::uint8_t i = 0; i < 4; ++i) {
        SnapshotNpc npc;
        npc.entity_index = static_cast<std::uint8_t>(100 + i);  // not used
        npc.generation = 9000 + i;
        // Only NPC 1 is dead and only NPC 2 is inactive, so a record that confused the two flags
        // would fail on one of them.
        npc.alive = i != 1;
        npc.active = i != 2;
        npc.death_at_ms = i == 1 ? 99'000 : 0;
        npc.body_rgb = 0xFF0000;
        npc.eye_rgb = 0x00FF00;
        npc.position_bits = bits(static_cast<float>(i), 1.0f, 2.0f);
        npc.previous_position_bits = bits(0.5f, 1.0f, 2.0f);
        npc.velocity_bits = bits(0.0f, 3.0f, 0.0f);
        // Yaws from -16384 upwards need the sign to survive the 16-bit field, which is why they
        // are read back through i16.
        npc.yaw = static_cast<std::int16_t>(-16384 + i);
        npc.pitch = 1200;
        projection.world.npcs.push_back(npc);
    }
    // Slot 22 lies under the third NPC; 23 under the fourth; 24 is free.
    projection.world.rockets.push_back({.wire_slot = 22, .owner_index = 1});
    // Wire slots 20 to 23 belong to the four NPCs. The rocket at 22 and the sound at 23 are left
    // out without refusing the image, and the explosion at 24, the first slot past the NPCs, is
    // drawn.
    projection.world.sounds.push_back({.wire_slot = 23, .kind = SoundKind::Jump});
    projection.world.explosions.push_back({.wire_slot = 24, .start_ms = 99'000});
    WireSnapshot image;
    ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");
    namespace n = layout::npc;
    for (std::size_t i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const Record npc = entity(image, 20 + i);
        const SnapshotNpc& projected = projection.world.npcs[i];
        // Besides the layout, this shows that the NPC keeps its entity when a transient names the
        // same slot.
        ASSERT_EQ(npc.type(), WireEntityType::Npc);
        EXPECT_EQ(npc.vec(n::position), projected.position_bits);
        EXPECT_EQ(npc.vec(n::previous_position), projected.previous_position_bits);
        EXPECT_EQ(npc.vec(n::velocity), projected.velocity_bits);
        EXPECT_EQ(npc.i16(n::yaw), projected.yaw);
        EXPECT_EQ(npc.i16(n::pitch), 1200);
        // The image stores the opposite of the projected flags, dead and inactive instead of alive
        // and active, so a living, active NPC has zero in both.
        EXPECT_EQ(npc.unsigned_at(n::dead), projected.alive ? 0u : 1u);
        EXPECT_EQ(npc.unsigned_at(n::inactive), projected.active ? 0u : 1u);
        EXPECT_EQ(npc.u32(n::death_time), projected.death_at_ms);
        EXPECT_EQ(npc.unsigned_at(n::generation), projected.generation);
        EXPECT_EQ(npc.u32(n::body_colour), 0xFF0000u);
        EXPECT_EQ(npc.u32(n::eye_colour), 0x00FF00u);
    }
    EXPECT_EQ(entity(image, 24).type(), WireEntityType::Explosion);
    EXPECT_EQ(entity(image, 25).type(), WireEntityType::Null);
}

TEST(StaticSnapshotNpcs, NpcsRocketsAndSoundsAliveTogetherAreAllDrawn) {
    // The machine hands out transient slots from F + N up.
    VornSnapshotProjection projection = fixed_end_twenty();
    projection.world.npcs.resize(4);
    // The fixed world ends at 20 and four NPCs follow, so 24 is the first slot a transient can
    // have without being dropped. The eight pushes below use 24 to 31.
    std::uint8_t slot = 24;
    for (int i = 0; i < 3; ++i) projection.world.rockets.push_back({.wire_slot = slot++});
    for (int i = 0; i < 3; ++i) projection.world.sounds.push_back({.wire_slot = slot++});
    projection.world.beams.push_back({.wire_slot = slot++});
    projection.world.explosions.push_back({.wire_slot = slot++});
    WireSnapshot image;
    ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");
    // In the order in which the slots were handed out. The beam is expected as a Rail because its
    // shaft flag is left unset.
    const WireEntityType expected[] = {
        WireEntityType::Rocket, WireEntityType::Rocket,    WireEntityType::Rocket,
        WireEntityType::Sound,  WireEntityType::Sound,     WireEntityType::Sound,
        WireEntityType::Rail,   WireEntityType::Explosion,
    };
    for (std::size_t i = 0; i < std::size(expected); ++i) {
        EXPECT_EQ(entity(image, 24 + i).type(), expected[i]) << 24 + i;
    }
}

TEST(StaticSnapshotTransients, OwnersNameThePlayerOrTheNpcEntityUpTo128) {
    VornSnapshotProjection projection = fixed_end_twenty();
    // The NPCs occupy 20 to 23, and an NPC owner is written as 20 plus its index. The transients
    // start at 30, clear of them.
    projection.world.npcs.resize(4);
    auto& w = projection.world;
    w.rockets = {{.wire_slot = 30, .owner_npc = true, .owner_index = 1},
                 {.wire_slot = 31, .owner_npc = false, .owner_index = 5},
                 {.wire_slot = 32, .owner_npc = true, .owner_index = 200},
                 {.wire_slot = 33, .owner_npc = false, .owner_index = 0xFFFFFFFFFFFFFFFFu}};
    w.explosions = {{.wire_slot = 34, .owner_npc = true, .owner_index = 3}};
    w.beams = {{.wire_slot = 35, .shaft = true, .owner_npc = true, .owner_index = 2},
               {.wire_slot = 36, .owner_npc = false, .owner_index = 7}};
    // Kind 0 has no owner and gives 0 even though an index of 6 is set. Kind 1 writes the player
    // index, kind 2 adds the first NPC entity, and the kind 3 row shows that 129 is capped at 128.
    w.sounds = {{.wire_slot = 37, .owner_kind = 0, .owner_index = 6},
                {.wire_slot = 38, .owner_kind = 1, .owner_index = 6},
                {.wire_slot = 39, .owner_kind = 2, .owner_index = 1},
                {.wire_slot = 40, .owner_kind = 2, .owner_index = 0xFFFFFFFFFFFFFFFFu},
                {.wire_slot = 41, .owner_kind = 3, .owner_index = 129}};
    WireSnapshot image;
    ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");
    const std::pair<std::size_t, Field> owners[] = {
        {30, layout::rocket::owner}, {31, layout::rocket::owner},    {32, layout::rocket::owner},
        {33, layout::rocket::owner}, {34, layout::explosion::owner}, {35, layout::beam::owner},
        {36, layout::beam::owner},   {37, layout::sound::owner},     {38, layout::sound::owner},
        {39, layout::sound::owner},  {40, layout::sound::owner},     {41, layout::sound::owner},
    };
    // NPC owners 1, 3 and 2 become 21, 23 and 22, while players 5 and 7 stay as they are. NPC 200
    // would be 220 and is capped at 128. For the sound with the largest 64-bit index, adding 20
    // first would wrap to 19, so the cap must hold without relying on that sum.
    const std::uint16_t expected[] = {21, 5, 128, 128, 23, 22, 7, 0, 6, 21, 128, 128};
    for (std::size_t i = 0; i < std::size(owners); ++i) {
        EXPECT_EQ(entity(image, owners[i].first).u16(owners[i].second), expected[i])
            << "entity " << owners[i].first;
    }
}

TEST(StaticSnapshotTransients, EverySoundKindHasItsLegacyCode) {
    // The codes do not follow the order of the kinds and are written out by hand. The loops cover
    // just these rows, so a newly added kind goes untested until it gets a row of its own.
    const std::pair<SoundKind, std::uint32_t> table[] = {
        {SoundKind::Boom, 0},
        {SoundKind::Death1, 1},
        {SoundKind::Death2, 2},
        {SoundKind::Death3, 3},
        {SoundKind::FireRail, 772},
        {SoundKind::FireRocket, 773},
        {SoundKind::FireShaft, 774},
        {SoundKind::Hit, 263},
        {SoundKind::Jump, 777},
        {SoundKind::TeleIn, 272},
        {SoundKind::Pain25, 11},
        {SoundKind::Pain50, 12},
        {SoundKind::Pain75, 13},
        {SoundKind::Pain100, 14},
        {SoundKind::ItemAmmo, 275},
        {SoundKind::ItemArmor, 276},
        {SoundKind::ItemHealth, 277},
        {SoundKind::FlagTaken, 1047},
        {SoundKind::FlagDropped, 1048},
        {SoundKind::FlagReturned, 1049},
        {SoundKind::FlagCaptured, 1050},
    };
    VornSnapshotProjection projection = world_of(GameMode::Ffa);
    for (std::size_t i = 0; i < std::size(table); ++i) {
        // One image holds the whole table, one sound per slot from 8 on, so row i is read back
        // from entity 8 + i.
        projection.world.sounds.push_back(
            {.wire_slot = static_cast<std::uint8_t>(8 + i), .kind = table[i].first});
    }
    WireSnapshot image;
    ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");
    for (std::size_t i = 0; i < std::size(table); ++i) {
        EXPECT_EQ(entity(image, 8 + i).u32(layout::sound::code), table[i].second)
            << qz_game_machine::wire_generated::wire_name(table[i].first);
    }
}

TEST(StaticSnapshotTransients, TimesAreClampedAndEndsSaturateAtTheClockLimit) {
    VornSnapshotProjection projection = world_of(GameMode::Ffa);
    auto& w = projection.world;
    const Vec3Bits p = bits(1.0f, 2.0f, 3.0f);
    const Vec3Bits v = bits(-4.0f, 0.0f, 4.0f);
    w.rockets = {{.wire_slot = 8,
                  .strong = true,
                  .position_bits = p,
                  .velocity_bits = v,
                  .launched_at_ms = 99'000,
                  .expires_at_ms = two_31 + 50}};
    // Explosions end 500 after they start, as 1000 to 1500 shows. The first starts at max - 99, so
    // its end would pass the limit and stops there. The third starts at 2^33, whose low 32 bits
    // are all zero: a cast without a clamp would give 0 instead of the limit.
    w.explosions = {{.wire_slot = 9, .position_bits = p, .start_ms = clock_max + 1 - 100},
                    {.wire_slot = 10, .strong = true, .start_ms = 1000},
                    {.wire_slot = 11, .start_ms = two_31 * 4}};
    w.sounds = {
        {.wire_slot = 12, .position_bits = p, .velocity_bits = v, .start_ms = clock_max - 99},
        {.wire_slot = 13, .start_ms = 5}};
    WireSnapshot image;
    ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");
    const std::uint32_t max = static_cast<std::uint32_t>(clock_max);

    const Record rocket = entity(image, 8);
    EXPECT_EQ(rocket.vec(layout::rocket::position), p);
    EXPECT_EQ(rocket.vec(layout::rocket::velocity), v);
    EXPECT_EQ(rocket.u32(layout::rocket::expiry_time), max);
    EXPECT_EQ(rocket.u32(layout::rocket::launch_time), 99'000u);
    EXPECT_EQ(rocket.unsigned_at(layout::rocket::strong), 1u);

    namespace e = layout::explosion;
    EXPECT_EQ(entity(image, 9).vec(e::position), p);
    EXPECT_EQ(entity(image, 9).u32(e::start_time), max - 99);
    EXPECT_EQ(entity(image, 9).u32(e::end_time), max);
    EXPECT_EQ(entity(image, 10).u32(e::start_time), 1000u);
    EXPECT_EQ(entity(image, 10).u32(e::end_time), 1500u);
    EXPECT_EQ(entity(image, 10).unsigned_at(e::strong), 1u);
    EXPECT_EQ(entity(image, 11).u32(e::start_time), max);
    EXPECT_EQ(entity(image, 11).u32(e::end_time), max);

    namespace s = layout::sound;
    EXPECT_EQ(entity(image, 12).vec(s::position), p);
    EXPECT_EQ(entity(image, 12).vec(s::velocity), v);
    EXPECT_EQ(entity(image, 12).u32(s::start_time), max - 99);
    EXPECT_EQ(entity(image, 12).u32(s::end_time), max);
    EXPECT_EQ(entity(image, 13).u32(s::start_time), 5u);
    EXPECT_EQ(entity(image, 13).u32(s::end_time), 1005u);
}

// The expected directions fit x = sin(yaw) cos(pitch), y = -sin(pitch) and z = -cos(yaw)
// cos(pitch), with 65536 units to a full turn. Yaw 16384 therefore points along +x, and positive
// pitch points down.
TEST(StaticSnapshotTransients, BeamsCarryTheirDirectionTimesAndActivationSequence) {
    struct Case {
        const char* name;
        // Wider than the 16-bit angles of an NPC: 32768 must be taken as a positive half turn
        // here.
        std::int64_t yaw, pitch;
        float x, y, z;
        bool exact;
    };
    // Sine and cosine of an eighth turn. With both angles at 8192, x is r * r = 0.5, y is -r and z
    // is -0.5.
    const double r = 1.0 / std::sqrt(2.0);
    const Case cases[] = {
        {"straight ahead", 0, 0, 0.0f, -0.0f, -1.0f, true},
        {"a quarter turn of yaw", 16384, 0, 1.0f, -0.0f, 0.0f, false},
        {"straight down", 0, 16384, 0.0f, -1.0f, 0.0f, false},
        {"straight up", 0, -16384, 0.0f, 1.0f, 0.0f, false},
        {"an eighth turn of both", 8192, 8192, 0.5f, static_cast<float>(-r), -0.5f, false},
        {"a half turn of yaw", 32768, 0, 0.0f, -0.0f, 1.0f, false},
        {"a negative yaw", -16384, 0, -1.0f, -0.0f, 0.0f, false},
    };
    namespace b = layout::beam;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VornSnapshotProjection projection = world_of(GameMode::Ffa);
        projection.world.beams.push_back({.wire_slot = 8, .yaw = c.yaw, .pitch = c.pitch});
        WireSnapshot image;
        ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");
        const Vec3Bits direction = entity(image, 8).vec(b::direction);
        const float got[3] = {std::bit_cast<float>(direction[0]),
                              std::bit_cast<float>(direction[1]),
                              std::bit_cast<float>(direction[2])};
        const float want[3] = {c.x, c.y, c.z};
        for (std::size_t axis = 0; axis < 3; ++axis) {
            if (c.exact) {
                // Compares bits, so y has to be -0.0, the negated sine of zero. The tolerance used
                // for the other rows cannot tell the two zeros apart; it is there because the
                // cosine of a quarter turn does not come out as exactly zero in floating point.
                EXPECT_EQ(direction[axis], std::bit_cast<std::uint32_t>(want[axis])) << axis;
            } else {
                EXPECT_NEAR(got[axis], want[axis], 1e-6) << axis;
            }
        }
        // The unit components of the quarter turns are exact on every platform.
        if (c.yaw == 16384 && c.pitch == 0) {
            EXPECT_EQ(got[0], 1.0f);
        }
        if (c.yaw == 0 && c.pitch == 16384) {
            EXPECT_EQ(got[1], -1.0f);
        }
    }

    VornSnapshotProjection projection = world_of(GameMode::Ffa);
    const Vec3Bits origin = bits(10.0f, 20.0f, 30.0f);
    const Vec3Bits endpoint = bits(500.0f, 20.0f, 30.0f);
    auto& beams = projection.world.beams;
    // The previous origin, endpoint and start are filled in although this beam is a rail, so the
    // byte check further down has something that could leak into the record.
    beams.push_back({.wire_slot = 8,
                     .shaft = false,
                     .strong = true,
                     .origin_bits = origin,
                     .endpoint_bits = endpoint,
                     .length_bits = std::bit_cast<std::uint32_t>(490.0f),
                     .activation_sequence = -1,
                     .start_ms = 99'950,
                     .expires_at_ms = two_31,
                     .previous_origin_bits = bits(1.0f, 1.0f, 1.0f),
                     .previous_endpoint_bits = bits(2.0f, 2.0f, 2.0f),
                     .previous_start_ms = 5});
    // Starts past the clock limit and expires at 100'050. The two times are handled separately, so
    // the clamped start ends up later than the expiry and is still accepted.
    beams.push_back({.wire_slot = 9,
                     .shaft = true,
                     .origin_bits = origin,
                     .endpoint_bits = endpoint,
                     .activation_sequence = two_31,
                     .start_ms = two_31 + 1,
                     .expires_at_ms = 100'050,
                     .previous_origin_bits = bits(9.0f, 8.0f, 7.0f),
                     .previous_endpoint_bits = bits(6.0f, 5.0f, 4.0f),
                     .previous_start_ms = 99'917});
    // INT32_MIN is the lowest sequence that fits 32 signed bits, and the beam after it goes one
    // below. The first is kept and the second becomes 0.
    beams.push_back({.wire_slot = 10,
                     .shaft = true,
                     .activation_sequence = INT32_MIN,
                     .previous_start_ms = two_31});
    beams.push_back(
        {.wire_slot = 11, .activation_sequence = -static_cast<std::int64_t>(two_31) - 1});
    WireSnapshot image;
    ASSERT_EQ(failure(ss::project(projection, image)), "(projected)");
    const Record rail = entity(image, 8);
    EXPECT_EQ(rail.type(), WireEntityType::Rail);
    EXPECT_EQ(rail.vec(b::origin), origin);
    EXPECT_EQ(rail.vec(b::endpoint), endpoint);
    EXPECT_EQ(rail.f32(b::length), 490.0f);
    EXPECT_EQ(rail.u32(b::start_time), 99'950u);
    EXPECT_EQ(rail.u32(b::expiry_time), clock_max);
    EXPECT_EQ(rail.unsigned_at(b::strong), 1u);
    // The signed sequence is stored as its 32-bit pattern, so -1 reads back as 0xFFFFFFFF.
    EXPECT_EQ(rail.u32(layout::rail::activation_input_sequence), 0xFFFFFFFFu);
    // A rail has no previous beam: nothing follows its activation sequence.
    for (std::uint32_t offset = 64; offset < layout::entity_record_size; ++offset) {
        ASSERT_EQ(rail.unsigned_at(Field{"", offset, 1}), 0u) << offset;
    }

    namespace sh = layout::shaft;
    const Record shaft = entity(image, 9);
    EXPECT_EQ(shaft.type(), WireEntityType::Shaft);
    // 2^31 is one more than a signed 32-bit number holds, so the sequence becomes 0 and is not
    // clamped as a time would be.
    EXPECT_EQ(shaft.u32(sh::activation_input_sequence), 0u);
    EXPECT_EQ(shaft.u32(b::start_time), clock_max);
    EXPECT_EQ(shaft.u32(b::expiry_time), 100'050u);
    EXPECT_EQ(shaft.vec(sh::previous_origin), bits(9.0f, 8.0f, 7.0f));
    EXPECT_EQ(shaft.vec(sh::previous_endpoint), bits(6.0f, 5.0f, 4.0f));
    EXPECT_EQ(shaft.u32(sh::previous_start_time), 99'917u);
    EXPECT_EQ(entity(image, 10).u32(sh::activation_input_sequence), 0x80000000u);
    // The previous start time is subject to the same clamp as the current one: 2^31 is written as
    // 2147483647.
    EXPECT_EQ(entity(image, 10).u32(sh::previous_start_time), clock_max);
    EXPECT_EQ(entity(image, 11).u32(layout::rail::activation_input_sequence), 0u);
}

}  // namespace static_snapshot_test
