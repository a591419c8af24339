/*
 * Projections of a world and its player slots are composed into a binary snapshot image, which is
 * then read back field by field through the generated layout. ComposeBench holds the server's
 * per-slot data and makes the composing call, and ImageReader decodes the result, so the
 * expectations are checked on stored bytes and not on the composer's own structures. Some tests
 * build projections by hand. Others render a game machine state and parse it back first. The last
 * three tests cover the history ring, whose spare slot is filled first and stored afterwards, so a
 * caller must take the spare before each push_spare.
 */
#include "server/image/snapshot.hpp"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "machine/bridge/NativeMachine.hpp"
#include "machine/bridge/SnapshotProjection.hpp"
#include "machine/bridge/StepResponse.hpp"
#include "server/image/static_snapshot.hpp"
#include "tests/support/LargeState.hpp"
#include "tests/support/StateBuilder.hpp"

namespace snapshot_composer_test {

namespace layout = qz_protocol::legacy_game_state_layout_generated;
namespace session = qz_server::server::client_session;
using qz_game_machine::ActorId;
using qz_game_machine::ProjectedBot;
using qz_game_machine::ProjectedInput;
using qz_game_machine::ProjectedPose;
using qz_game_machine::ProjectedViewLock;
using qz_game_machine::ProjectionLife;
using qz_game_machine::SlotProjection;
using qz_game_machine::wire_generated::GameMode;
using qz_game_machine::wire_generated::Vec3Bits;
using qz_protocol::legacy_wire::WireEntityType;
using qz_protocol::legacy_wire::WireSnapshot;
using qz_server::ServerError;
using qz_server::snapshot::SnapshotComposeInput;
using qz_server::snapshot::SnapshotComposer;
using qz_server::state_history::LegacyImage;
using qz_server::state_history::StateHistory;
using qz_server::vorn_game_machine::VornSnapshotProjection;
using Field = layout::Field;

// The largest time the image can show, 2^31 - 1. Later times saturate here and do not wrap.
constexpr std::uint32_t clock_max = 2147483647;
// One past clock_max, so adding to it gives times that no longer fit the image clock.
constexpr std::uint64_t two_31 = 2147483648;

// Vectors travel as the bit patterns of their floats, so the tests compare them exactly, with no
// rounding tolerance.
Vec3Bits bits(float x, float y, float z) {
    return {std::bit_cast<std::uint32_t>(x), std::bit_cast<std::uint32_t>(y),
            std::bit_cast<std::uint32_t>(z)};
}

// Starts at the last byte, because the most significant one is stored last: for the bytes 0x34,
// 0x12 the value goes 0, 0x12, 0x1234. A size of 0 gives 0, and a size above 8 would shift the
// high bytes out of the result.
std::uint64_t little_endian(const std::uint8_t* at, std::uint32_t size) {
    std::uint64_t value = 0;
    // The test compares before the decrement takes effect, so the body sees size - 1 down to 0 and
    // the unsigned counter never indexes with its wrapped value.
    for (std::uint32_t i = size; i-- > 0;) value = (value << 8) | at[i];
    return value;
}

// Reads a composed image back through the layout.
struct ImageReader {
    // A view that owns nothing: the composed snapshot must outlive the reader.
    std::span<const std::uint8_t> bytes;

    std::uint64_t image_field(const Field& field) const {
        return little_endian(bytes.data() + field.offset, field.size);
    }
    // Input records have their own offset function, apart from the entity records that player()
    // reads. The same slot number therefore leads to two different places in the image.
    std::uint64_t input(std::size_t slot, const Field& field) const {
        return little_endian(bytes.data() +
                                 layout::player_input_offset(static_cast<std::uint32_t>(slot)) +
                                 field.offset,
                             field.size);
    }
    // Works for any entity index and not just the eight player slots, since it goes through
    // entity_offset. The tests also use it to read flags and the Soul.
    std::uint64_t player(std::size_t slot, const Field& field) const {
        return little_endian(
            bytes.data() + layout::entity_offset(static_cast<std::uint32_t>(slot)) + field.offset,
            field.size);
    }
    // Reinterprets the low 16 bits as signed, so a stored 0xFFF4 reads as -12.
    std::int16_t player_i16(std::size_t slot, const Field& field) const {
        return static_cast<std::int16_t>(player(slot, field));
    }
    WireEntityType type(std::size_t entity) const {
        return static_cast<WireEntityType>(player(entity, layout::entity::type));
    }
    // Reads three consecutive four-byte components by building a field for each one: offset,
    // offset + 4 and offset + 8. The empty label plays no part in the read.
    Vec3Bits player_vec(std::size_t slot, const Field& field) const {
        Vec3Bits out{};
        for (std::uint32_t c = 0; c < 3; ++c) {
            out[c] = static_cast<std::uint32_t>(player(slot, Field{"", field.offset + 4 * c, 4}));
        }
        return out;
    }
    const std::uint8_t* info(std::size_t slot) const {
        return bytes.data() + layout::client_info_offset(static_cast<std::uint32_t>(slot));
    }
    std::array<std::uint8_t, 3> body(std::size_t slot) const {
        const std::uint8_t* at = info(slot) + layout::client_info::body_colour.offset;
        return {at[0], at[1], at[2]};
    }
    std::array<std::uint8_t, 3> eye(std::size_t slot) const {
        const std::uint8_t* at = info(slot) + layout::client_info::eye_colour.offset;
        return {at[0], at[1], at[2]};
    }
    // Returns the whole fixed-width field with its padding zeros, not a string cut at the first
    // zero. Comparisons therefore also check that the bytes after the name are zero.
    std::string name(std::size_t slot) const {
        const std::uint8_t* at = info(slot) + layout::client_info::name.offset;
        return std::string(reinterpret_cast<const char*>(at), layout::client_info::name_size);
    }
};

// What the server keeps per slot, and the composing call over it.
struct ComposeBench {
    // Zeroed like the two members below it, so a test sets only the server data it is about.
    qz_game_machine::LegacyConstants constants{};
    std::array<session::InputSequence, 8> sequences{};
    session::WireClientInfos infos{};

    // Without a previous image there is nothing to compare poses with, so drawn players come out
    // with their pose marked as changed. Pass the last image to exercise that comparison.
    std::expected<WireSnapshot, ServerError> compose(const VornSnapshotProjection& projection,
                                                     const LegacyImage* previous = nullptr,
                                                     std::uint32_t sequence = 1) const {
        return SnapshotComposer::compose(
            SnapshotComposeInput{projection, constants, sequences, infos, previous, sequence});
    }
};

// Copies the bytes into the array type that the history and the previous-image parameter work
// with. The result is independent of the snapshot it came from.
LegacyImage image_of(const WireSnapshot& snapshot) {
    LegacyImage image{};
    std::copy(snapshot.bytes().begin(), snapshot.bytes().end(), image.begin());
    return image;
}

// A running free-for-all with no slots and no entities. The default time of 100 seconds is far
// below clock_max, so no clamping happens unless a test asks for it.
VornSnapshotProjection world_of(std::uint64_t now_ms = 100'000) {
    VornSnapshotProjection projection;
    projection.world.mode = GameMode::Ffa;
    projection.world.game_now_ms = now_ms;
    projection.world.match_phase = 1;
    return projection;
}

// The life and the pose get the same revision. The position and the previous position differ by 1
// in x, so a mix-up of the two fields would show.
SlotProjection alive_actor(std::uint8_t slot, std::uint64_t epoch, std::uint64_t revision = 4) {
    SlotProjection actor;
    actor.actor = ActorId{slot, epoch};
    actor.life.value = ProjectionLife::Alive{.health = 100, .pose_revision = revision};
    actor.pose = ProjectedPose{.revision = revision,
                               .position_bits = bits(100.0f, 24.0f, -50.0f),
                               .previous_position_bits = bits(99.0f, 24.0f, -50.0f),
                               .velocity_bits = bits(60.0f, 0.0f, 0.0f)};
    return actor;
}

// Leaves alive_actor at its default revision, 4, which has to match the literal 4 given to the
// dead life below. Changing one of them alone would make the life and the pose disagree.
SlotProjection dead_actor(std::uint8_t slot, std::uint64_t epoch, std::uint64_t respawn_at_ms) {
    SlotProjection actor = alive_actor(slot, epoch);
    actor.life.value = ProjectionLife::Dead{.respawn_at_ms = respawn_at_ms, .pose_revision = 4};
    return actor;
}

TEST(SnapshotComposer, AnEmptyServerShowsOnlyWhatTheServerStores) {
    ComposeBench bench;
    for (std::size_t s = 0; s < 8; ++s) {
        // Ping and one colour component depend on the slot, so a record written to the wrong slot
        // is caught: slot 0 has ping 3, slot 7 has ping 73. Slot 5 alone is an admin.
        bench.infos.slots[s] = session::WireClientInfo{static_cast<std::uint16_t>(10 * s + 3),
                                                       {static_cast<std::uint8_t>(s), 2, 3},
                                                       {4, 5, static_cast<std::uint8_t>(s)},
                                                       static_cast<std::uint8_t>(s == 5 ? 1 : 0)};
        // Nonzero on purpose: the zeros expected below then prove that the acknowledgement was
        // left out, not that there was none to show.
        bench.sequences[s].acked_snapshot_sequence = 900 + static_cast<std::uint32_t>(s);
    }
    for (std::size_t i = 0; i < bench.constants.size(); ++i) {
        // Neighbouring entries differ and the first is 1, so a table that was shifted or never
        // copied would not compare equal. The cast wraps should the table be longer than 255
        // bytes.
        bench.constants[i] = static_cast<std::uint8_t>(i + 1);
    }
    VornSnapshotProjection projection = world_of(123'456);
    // Phase 0 must read as an inactive match, while the start time is still written.
    projection.world.match_phase = 0;
    projection.world.match_started_at_ms = 7'000;
    const auto composed = bench.compose(projection, nullptr, 4242);
    ASSERT_TRUE(composed.has_value());
    const ImageReader image{composed->bytes()};
    namespace in = layout::player_input;
    for (std::size_t s = 0; s < 8; ++s) {
        SCOPED_TRACE(s);
        EXPECT_EQ(image.type(s), WireEntityType::Null);
        // The kind is written even for a slot nobody occupies, so an empty input record is not
        // made up of zeros alone.
        EXPECT_EQ(image.input(s, in::kind), 12u);
        // Without a slot projection nothing is acknowledged in the image.
        for (const Field& field : {in::pitch, in::yaw, in::zero, in::input_time, in::input_sequence,
                                   in::acked_snapshot_sequence, in::buttons}) {
            EXPECT_EQ(image.input(s, field), 0u) << field.name;
        }
        EXPECT_EQ(little_endian(image.info(s) + layout::client_info::ping.offset, 2), 10 * s + 3);
        EXPECT_EQ(image.body(s), (std::array<std::uint8_t, 3>{static_cast<std::uint8_t>(s), 2, 3}));
        EXPECT_EQ(image.eye(s), (std::array<std::uint8_t, 3>{4, 5, static_cast<std::uint8_t>(s)}));
        // The name comes from the slot projection, unlike the ping, colours and admin flag around
        // it, which come from the server's own infos. With no projection the field stays zero over
        // its full 17 bytes.
        EXPECT_EQ(image.name(s), std::string(17, '\0'));
        EXPECT_EQ(image.info(s)[layout::client_info::admin.offset], s == 5 ? 1 : 0);
    }
    // Entities 0 to 7 belong to the player slots. With no items, triggers, NPCs or transients in
    // the world, the rest up to 127 stay null.
    for (std::size_t e = 8; e < 128; ++e) EXPECT_EQ(image.type(e), WireEntityType::Null);
    namespace im = layout::image;
    EXPECT_EQ(image.image_field(im::time_current), 123'456u);
    EXPECT_EQ(image.image_field(im::sequence_number), 4242u);
    EXPECT_EQ(image.image_field(im::match_active), 0u);
    EXPECT_EQ(image.image_field(im::time_beginning), 7'000u);
    EXPECT_TRUE(std::equal(bench.constants.begin(), bench.constants.end(),
                           image.bytes.begin() + im::constants.offset));
}

TEST(SnapshotComposer, TheHeaderClampsTheClockAndTheScores) {
    ComposeBench bench;
    struct Case {
        std::uint64_t now, started;
        std::int64_t cyan, gold;
        std::uint8_t phase;
        std::uint64_t time_current, time_beginning, active;
        std::int32_t cyan_out, gold_out;
    };
    // The first row passes through unchanged. In the second both times lie beyond the clock and
    // become clock_max, and scores of plus and minus 2^40 stop at the limits of a signed 32-bit
    // integer. Phase 1 counts as active, phase 2 does not.
    const Case cases[] = {
        {5'000, 4'000, 3, -2, 1, 5'000, 4'000, 1, 3, -2},
        {two_31 + 9, two_31 + 1, std::int64_t{1} << 40, -(std::int64_t{1} << 40), 2, clock_max,
         clock_max, 0, std::numeric_limits<std::int32_t>::max(),
         std::numeric_limits<std::int32_t>::min()},
    };
    for (const Case& c : cases) {
        VornSnapshotProjection projection = world_of(c.now);
        projection.world.match_started_at_ms = c.started;
        projection.world.cyan_score = c.cyan;
        projection.world.gold_score = c.gold;
        projection.world.match_phase = c.phase;
        const auto composed = bench.compose(projection);
        ASSERT_TRUE(composed.has_value());
        const ImageReader image{composed->bytes()};
        namespace im = layout::image;
        EXPECT_EQ(image.image_field(im::time_current), c.time_current);
        EXPECT_EQ(image.image_field(im::time_beginning), c.time_beginning);
        EXPECT_EQ(image.image_field(im::match_active), c.active);
        // The reader returns unsigned values, so a score of -2 arrives as 4294967294 and needs the
        // cast to become negative again.
        EXPECT_EQ(static_cast<std::int32_t>(image.image_field(im::cyan_score)), c.cyan_out);
        EXPECT_EQ(static_cast<std::int32_t>(image.image_field(im::gold_score)), c.gold_out);
    }
}

TEST(SnapshotComposer, InputRecordsComeFromTheLatchedInputTheSlotAndTheServer) {
    namespace in = layout::player_input;
    namespace bit = layout::button_bit;
    ComposeBench bench;
    // The second number is the acknowledged snapshot, which the image shows. The first must not
    // appear: the input sequence expected below is 0 for slot 2 and 310 for slot 4, not 55 or 8.
    bench.sequences[2] = {55, 77};
    bench.sequences[4] = {8, 78};
    bench.sequences[6] = {9, 79};
    VornSnapshotProjection projection = world_of(100'000);

    // A human who has sent nothing yet.
    SlotProjection fresh = alive_actor(2, 1);
    fresh.ready = true;
    // A human whose input says not ready while the slot is ready, and the
    // other way round: the slot decides.
    SlotProjection human = alive_actor(4, 1);
    // Between them, this input and the one for slot 6 press each button once, and the two sets do
    // not overlap apart from ready. A bit written to the wrong position therefore shows up in one
    // of the two masks.
    human.input = ProjectedInput{.game_time_ms = 99'984,
                                 .sequence = 310,
                                 .yaw = -1200,
                                 .pitch = 300,
                                 .forward = true,
                                 .right = true,
                                 .jump = true,
                                 .fire2 = true,
                                 .kill = true,
                                 .ready = true,
                                 .throw_soul = true};
    human.ready = false;
    SlotProjection other = alive_actor(6, 1);
    // A sequence of -3 checks that negative values keep their bit pattern in the 32-bit field.
    other.input = ProjectedInput{.game_time_ms = 5,
                                 .sequence = -3,
                                 .back = true,
                                 .left = true,
                                 .fire1 = true,
                                 .fire3 = true};
    other.ready = true;
    projection.slots = {fresh, human, other};
    const auto composed = bench.compose(projection);
    ASSERT_TRUE(composed.has_value());
    const ImageReader image{composed->bytes()};

    EXPECT_EQ(image.input(2, in::kind), 12u);
    EXPECT_EQ(image.input(2, in::pitch), 0u);
    EXPECT_EQ(image.input(2, in::yaw), 0u);
    EXPECT_EQ(image.input(2, in::input_time), 0u);
    EXPECT_EQ(image.input(2, in::input_sequence), 0u);
    // The server's acknowledgement appears as soon as the slot has a projection, even though the
    // human has sent no input.
    EXPECT_EQ(image.input(2, in::acked_snapshot_sequence), 77u);
    EXPECT_EQ(image.input(2, in::buttons), 1u << bit::ready);

    // Stored in 16 bits, -1200 reads back as 64336 until it is cast to signed.
    EXPECT_EQ(static_cast<std::int16_t>(image.input(4, in::yaw)), -1200);
    EXPECT_EQ(image.input(4, in::pitch), 300u);
    EXPECT_EQ(image.input(4, in::input_time), 99'984u);
    EXPECT_EQ(image.input(4, in::input_sequence), 310u);
    EXPECT_EQ(image.input(4, in::acked_snapshot_sequence), 78u);
    // The whole mask is compared, so the missing ready bit counts too: the input said ready, but
    // the slot said no.
    EXPECT_EQ(image.input(4, in::buttons), (1u << bit::forward) | (1u << bit::right) |
                                               (1u << bit::jump) | (1u << bit::fire2) |
                                               (1u << bit::kill) | (1u << bit::throw_soul));

    EXPECT_EQ(static_cast<std::int32_t>(image.input(6, in::input_sequence)), -3);
    EXPECT_EQ(image.input(6, in::buttons), (1u << bit::back) | (1u << bit::left) |
                                               (1u << bit::fire1) | (1u << bit::fire3) |
                                               (1u << bit::ready));
}

TEST(SnapshotComposer, ABotsInputTimeIsItsDecisionWhileAliveElseTheClock) {
    namespace in = layout::player_input;
    struct Case {
        const char* name;
        bool alive;
        std::uint64_t now;
        std::uint64_t input_time;
    };
    // The living bot shows its own decision time, 99'990, and neither the input's 12 nor the
    // clock. The dead one shows the clock, which becomes clock_max once the world time passes it.
    const Case cases[] = {
        {"alive", true, 100'000, 99'990},
        {"dead", false, 100'000, 100'000},
        {"dead past the clock", false, two_31 + 7, clock_max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The respawn lies 10 ms ahead of the clock, so the dead bot is still waiting when the
        // image is composed.
        SlotProjection bot = c.alive ? alive_actor(1, 2) : dead_actor(1, 2, c.now + 10);
        bot.input = ProjectedInput{.game_time_ms = 12, .sequence = 40, .yaw = 99};
        bot.bot = ProjectedBot{.game_time_ms = 99'990, .yaw = 5};
        VornSnapshotProjection projection = world_of(c.now);
        projection.slots = {bot};
        const auto composed = ComposeBench{}.compose(projection);
        ASSERT_TRUE(composed.has_value());
        const ImageReader image{composed->bytes()};
        EXPECT_EQ(image.input(1, in::input_time), c.input_time);
        // The rest still comes from the latched input.
        EXPECT_EQ(image.input(1, in::input_sequence), 40u);
        // The bot's own yaw is 5, so reading 99 shows that just the time is taken from the bot's
        // decision.
        EXPECT_EQ(image.input(1, in::yaw), 99u);
    }
}

TEST(SnapshotComposer, PoseChangedOnlyClearsForTheSameOccupantAndPoseRevision) {
    ComposeBench bench;
    VornSnapshotProjection before = world_of();
    before.slots = {alive_actor(0, 5, 10), alive_actor(1, 5, 10), alive_actor(2, 5, 10),
                    alive_actor(3, 5, 10)};
    // Epoch and revision stay the same as in the later projection. Only the change from spectator
    // to living player can mark the pose of slot 3 as changed.
    before.slots[3].life.value = ProjectionLife::Spectator{};
    const auto first = bench.compose(before);
    ASSERT_TRUE(first.has_value());
    const ImageReader first_image{first->bytes()};
    for (std::size_t s = 0; s < 3; ++s) {
        EXPECT_EQ(first_image.player(s, layout::player::pose_changed), 1u) << "no previous image";
    }
    // The first image acts as the previous one from here on. The composer can compare against it
    // because the occupant epoch and pose revision are themselves stored in the player record.
    const LegacyImage previous = image_of(*first);

    VornSnapshotProjection after = world_of();
    after.slots = {alive_actor(0, 5, 10),   // the same pose
                   alive_actor(1, 6, 10),   // a new occupant of the slot
                   alive_actor(2, 5, 11),   // the pose moved on
                   alive_actor(3, 5, 10),   // was a spectator
                   alive_actor(4, 5, 10)};  // was empty
    const auto second = bench.compose(after, &previous, 2);
    ASSERT_TRUE(second.has_value());
    const ImageReader image{second->bytes()};
    // A 0 needs the same epoch and the same revision in a record that was already a drawn player.
    // Slot 0 alone meets this: slot 1 has epoch 6 instead of 5, slot 2 has revision 11 instead of
    // 10, and slots 3 and 4 held no player before.
    const std::uint64_t expected[] = {0, 1, 1, 1, 1};
    for (std::size_t s = 0; s < 5; ++s) {
        EXPECT_EQ(image.player(s, layout::player::pose_changed), expected[s]) << s;
    }
    EXPECT_EQ(image.player(1, layout::player::occupant_epoch), 6u);
    EXPECT_EQ(image.player(2, layout::player::pose_revision), 11u);
}

TEST(SnapshotComposer, ClockConversionsKeepDistancesOnceNowSaturates) {
    using qz_server::static_snapshot::clamp_time;
    using qz_server::static_snapshot::image_time;
    struct Case {
        std::uint64_t now, t;
        std::uint32_t clamped, image;
    };
    const std::uint64_t big = std::numeric_limits<std::uint64_t>::max();
    // clamp_time just cuts a time off at clock_max. image_time does the same while now fits the
    // clock, but beyond that it returns clock_max less the distance from t to now, never under 0.
    // With now at 2^31 + 1000 and t at 2^31 + 500 the distance is 500, giving clock_max - 500. A t
    // of 3 against the largest now is too far back and gives 0, although clamp_time keeps the 3.
    const Case cases[] = {
        {100'000, 100'500, 100'500, 100'500},
        {100'000, 99'000, 99'000, 99'000},
        {0, 0, 0, 0},
        {clock_max, clock_max, clock_max, clock_max},
        {two_31 + 1000, two_31 + 1500, clock_max, clock_max},
        {two_31 + 1000, two_31 + 500, clock_max, clock_max - 500},
        {two_31 + 1000, 0, 0, 0},
        {100'000, two_31 + 5, clock_max, clock_max},
        {big, big - 1, clock_max, clock_max - 1},
        {big, 3, 3, 0},
        {1'000, big, clock_max, clock_max},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.now) + " " + std::to_string(c.t));
        EXPECT_EQ(clamp_time(c.t), c.clamped);
        EXPECT_EQ(image_time(c.now, c.t), c.image);
    }
}

TEST(SnapshotComposer, PlayerRecordsLimitTheirFieldsToTheImage) {
    namespace p = layout::player;
    // Beyond the clock's range, so the fields that keep their distance to now can be told apart
    // from those that are simply cut off.
    const std::uint64_t now = two_31 + 1000;
    SlotProjection alive = alive_actor(0, 3, 12);
    // Rockets and cells lie exactly one past the signed 16-bit limits, the tightest case for the
    // clamp. Health, armor, yaw and pitch lie far outside, while slugs and score fit and must pass
    // unchanged.
    alive.life.value = ProjectionLife::Alive{.health = 40'000,
                                             .armor = -40'000,
                                             .slugs = 7,
                                             .rockets = 32'768,
                                             .cells = -32'769,
                                             .yaw = 70'000,
                                             .pitch = -70'000,
                                             .score = -12,
                                             .next_fire_at_ms = now + 500,
                                             .pose_revision = 12};
    // Not one of the two teams, so the image must show 0 instead of 3.
    alive.team = 3;
    alive.join_time_ms = two_31 + 2;
    alive.protection_deadline_ms = now + 250;
    alive.pose->next_jump_at_ms = now - 5;
    alive.pose->damage_pulse = 40'000;
    // An empty lock is enough: the image records that a lock is present, whatever it holds.
    alive.view_lock = ProjectedViewLock{};
    SlotProjection dead = dead_actor(1, 4, now - 300);
    std::get<ProjectionLife::Dead>(dead.life.value).next_fire_at_ms = now - 2000;
    dead.team = 2;
    dead.join_time_ms = 50;
    // The damage pulse has a floor of 0, unlike armor or cells, which may go down to -32768. So -3
    // becomes 0 here, and 40'000 becomes 32767 in slot 0.
    dead.pose->damage_pulse = -3;
    SlotProjection spectator = alive_actor(2, 5);
    spectator.life.value = ProjectionLife::Spectator{};
    spectator.pose.reset();
    VornSnapshotProjection projection = world_of(now);
    projection.slots = {alive, dead, spectator};
    const auto composed = ComposeBench{}.compose(projection);
    ASSERT_TRUE(composed.has_value());
    const ImageReader image{composed->bytes()};

    EXPECT_EQ(image.type(0), WireEntityType::Player);
    EXPECT_EQ(image.player_vec(0, p::position), alive.pose->position_bits);
    EXPECT_EQ(image.player_vec(0, p::velocity), alive.pose->velocity_bits);
    EXPECT_EQ(image.player_vec(0, p::previous_position), alive.pose->previous_position_bits);
    EXPECT_EQ(image.player_i16(0, p::health), 32767);
    EXPECT_EQ(image.player_i16(0, p::armor), -32768);
    EXPECT_EQ(image.player_i16(0, p::slugs), 7);
    EXPECT_EQ(image.player_i16(0, p::rockets), 32767);
    EXPECT_EQ(image.player_i16(0, p::cells), -32768);
    EXPECT_EQ(image.player_i16(0, p::score), -12);
    EXPECT_EQ(image.player_i16(0, p::yaw), 32767);
    EXPECT_EQ(image.player_i16(0, p::pitch), -32768);
    EXPECT_EQ(image.player_i16(0, p::damage_feedback), 32767);
    EXPECT_EQ(image.player(0, p::team), 0u);
    EXPECT_EQ(image.player(0, p::view_locked), 1u);
    EXPECT_EQ(image.player(0, p::dead), 0u);
    // The join time is cut off, not kept relative to now. It lies 998 ms back, so a relative
    // conversion would give clock_max - 998. The dead player's 50 staying 50 below shows the same
    // rule.
    EXPECT_EQ(image.player(0, p::join_time), clock_max);
    // Also cut off: the time is 5 ms in the past, yet reads clock_max and not clock_max - 5.
    EXPECT_EQ(image.player(0, p::next_jump_time), clock_max);
    // Future times keep their distance from the saturated clock.
    EXPECT_EQ(image.player(0, p::next_fire_time), clock_max);
    EXPECT_EQ(image.player(0, p::spawn_protection), clock_max);
    EXPECT_EQ(image.player(0, p::respawn_time), 0u);
    EXPECT_EQ(image.player(0, p::occupant_epoch), 3u);
    EXPECT_EQ(image.player(0, p::pose_revision), 12u);

    EXPECT_EQ(image.type(1), WireEntityType::Player);
    EXPECT_EQ(image.player(1, p::dead), 1u);
    EXPECT_EQ(image.player(1, p::team), 2u);
    EXPECT_EQ(image.player(1, p::view_locked), 0u);
    EXPECT_EQ(image.player(1, p::join_time), 50u);
    // Respawn and next fire go through the relative conversion, so 300 ms and 2000 ms in the past
    // remain visible although the clock itself is saturated.
    EXPECT_EQ(image.player(1, p::respawn_time), clock_max - 300);
    EXPECT_EQ(image.player(1, p::next_fire_time), clock_max - 2000);
    EXPECT_EQ(image.player(1, p::spawn_protection), 0u);
    EXPECT_EQ(image.player(1, p::damage_feedback), 0u);

    EXPECT_EQ(image.type(2), WireEntityType::Spectator);
    // Nothing but the type may be set for a spectator, not even the occupant epoch, which is 5
    // here. ASSERT stops at the first nonzero byte and so avoids a failure message for each one
    // after it.
    for (std::size_t offset = 2; offset < layout::entity_record_size; ++offset) {
        ASSERT_EQ(image.player(2, Field{"", static_cast<std::uint32_t>(offset), 1}), 0u) << offset;
    }
    EXPECT_EQ(image.type(3), WireEntityType::Null);
}

TEST(SnapshotComposer, TheFirstSlotProjectionOfASlotDrawsItsPlayer) {
    VornSnapshotProjection projection = world_of();
    SlotProjection spectator = alive_actor(3, 9);
    spectator.life.value = ProjectionLife::Spectator{};
    // Both projections claim slot 3 and the order of the list decides. The first is a spectator
    // and the second a living player, so the type alone tells which one was used.
    projection.slots = {spectator, alive_actor(3, 10)};
    const auto composed = ComposeBench{}.compose(projection);
    ASSERT_TRUE(composed.has_value());
    EXPECT_EQ(ImageReader{composed->bytes()}.type(3), WireEntityType::Spectator);
}

TEST(SnapshotComposer, TeamsWearTheirColoursWithAContrastingEye) {
    using Rgb = std::array<std::uint8_t, 3>;
    struct Case {
        const char* name;
        std::uint8_t team;
        Rgb stored_body, stored_eye;
        Rgb body, eye;
    };
    const Rgb cyan{46, 212, 230};
    const Rgb gold{242, 181, 61};
    // An eye close to the team colour is replaced by black or white, whichever is further away. In
    // squared distance, cyan lies 99960 from black and 46155 from white. Gold lies 95046 from
    // black and 43281 from white. The nearby eye is just 160 from cyan, while the distinct red one
    // is 112920 away and is kept. Without a team, an eye equal to the body stays as stored.
    const Case cases[] = {
        // Black lies further from either team colour than white does.
        {"cyan with the cyan eye", 1, {1, 2, 3}, cyan, cyan, {0, 0, 0}},
        {"cyan with a nearby eye", 1, {1, 2, 3}, {50, 200, 230}, cyan, {0, 0, 0}},
        {"cyan with a distinct eye", 1, {1, 2, 3}, {200, 10, 10}, cyan, {200, 10, 10}},
        {"gold with the gold eye", 2, {1, 2, 3}, gold, gold, {0, 0, 0}},
        {"gold with a distinct eye", 2, {1, 2, 3}, {0, 0, 255}, gold, {0, 0, 255}},
        {"no team keeps both", 0, {9, 8, 7}, {9, 8, 7}, {9, 8, 7}, {9, 8, 7}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ComposeBench bench;
        // Ping 321 needs both bytes of its field, and the admin flag is set, so the checks at the
        // end show that recolouring leaves the rest of the record intact.
        bench.infos.slots[5] = session::WireClientInfo{321, c.stored_body, c.stored_eye, 1};
        SlotProjection player = alive_actor(5, 1);
        player.team = c.team;
        // Sixteen characters fill the 17-byte field except for its last byte, which must stay
        // zero.
        const std::string name = "sixteen-byte-nam";
        player.name.assign(name.begin(), name.end());
        VornSnapshotProjection projection = world_of();
        projection.slots = {player};
        const auto composed = bench.compose(projection);
        ASSERT_TRUE(composed.has_value());
        const ImageReader image{composed->bytes()};
        EXPECT_EQ(image.body(5), c.body);
        EXPECT_EQ(image.eye(5), c.eye);
        EXPECT_EQ(image.name(5), name + std::string(1, '\0'));
        EXPECT_EQ(little_endian(image.info(5) + layout::client_info::ping.offset, 2), 321u);
        EXPECT_EQ(image.info(5)[layout::client_info::admin.offset], 1);
    }
}

// The machine's rendered snapshot and step report of one state, read back.
VornSnapshotProjection machine_projection(QzGameMachine::Core core) {
    namespace native = QzGameMachine::Bridge::Native;
    // Has to happen before the core is moved into the state, which is const from then on.
    core.rules.playerRadius = 200;
    const QzGameMachine::VersionedState state{std::move(core), QzGameMachine::MachineEpoch{3},
                                              QzGameMachine::Revision{12}};
    // Rendering and parsing make the round trip through the machine's output format, so the
    // composer is fed what a real machine would send and not a structure filled in by hand.
    auto world = qz_game_machine::decoder::parse_snapshot_projection(
        native::renderSnapshotWorldProjection(state));
    // EXPECT and not ASSERT, because the fatal form can only be used in functions that return
    // void.
    EXPECT_TRUE(world) << display(world.error());
    const auto machine = native::NativeMachine::withOutcome(native::NativeMachine::fresh(state),
                                                            native::NativeOutcome::committed{});
    auto report = qz_game_machine::decoder::parse_report(native::renderResponse(machine, 1));
    EXPECT_TRUE(report) << display(report.error());
    // Keeps the dereferences below from touching a failed parse. The test has already been marked
    // as failed, and the caller goes on with an empty projection.
    if (!world || !report) return {};
    return VornSnapshotProjection{std::move(*world), std::move(report->projection)};
}

// The machine's own projections of a match with NPCs and transients alive:
// its transient slots start where the composer's NPCs end, so every entity
// it projects is drawn.
TEST(SnapshotComposer, AMatchTheMachineProjectsComposesWithEveryEntity) {
    namespace m = QzGameMachine;
    // The checks below show how the shape is laid out: 60 items, 20 triggers, 4 NPCs and 6
    // rockets. Behind the 8 players the fixed entities thus end at index 91.
    m::Core core = m::LargeState::coreOf(m::LargeState::Shape{60, 0, 20, 4, 6, false});
    core.match.phase = m::MatchPhase::active;
    // One counter hands out the slots of rockets and sounds alike, so no two transients share an
    // entity. The base is 8 + 60 + 20 + 4 = 92, which puts the rockets at 92 to 97 and the sounds
    // at 98 to 100.
    std::uint64_t slot = m::transientSlotBase(core);
    // The entity list is held through a shared wrapper, so the rockets are copied, renumbered and
    // put back as a new list instead of being changed in place.
    std::vector<m::ProjectileEntity> rockets = *core.entities.projectiles;
    for (m::ProjectileEntity& rocket : rockets) rocket.wireSlot = static_cast<std::uint8_t>(slot++);
    core.entities.projectiles = m::Shared<std::vector<m::ProjectileEntity>>(std::move(rockets));
    std::vector<m::SoundEntity> sounds;
    for (std::uint64_t i = 0; i < 3; ++i) {
        m::SoundEntity sound;
        sound.kind = static_cast<m::SoundKind>(i);
        sound.wireSlot = static_cast<std::uint8_t>(slot++);
        sound.startMs = m::LargeState::kNowMs;
        sounds.push_back(sound);
    }
    core.entities.sounds = m::Shared<std::vector<m::SoundEntity>>(std::move(sounds));
    const VornSnapshotProjection projection = machine_projection(std::move(core));
    // Checked first, so the rocket loop below cannot pass by running over an empty list.
    ASSERT_EQ(projection.world.npcs.size(), 4u);
    ASSERT_EQ(projection.world.rockets.size(), 6u);
    const auto composed = ComposeBench{}.compose(projection);
    ASSERT_TRUE(composed.has_value());
    const ImageReader image{composed->bytes()};

    for (std::size_t s = 0; s < 8; ++s) EXPECT_EQ(image.type(s), WireEntityType::Player) << s;
    // The index runs on through the three loops, since the kinds lie back to back: items 8 to 67,
    // triggers 68 to 87, NPCs 88 to 91. Rockets and sounds are looked up by their own wire slot
    // instead.
    std::size_t entity = 8;
    for (; entity < 8 + 60; ++entity) EXPECT_EQ(image.type(entity), WireEntityType::Item) << entity;
    for (; entity < 8 + 60 + 20; ++entity) {
        EXPECT_EQ(image.type(entity), WireEntityType::Trigger) << entity;
    }
    for (; entity < 8 + 60 + 20 + 4; ++entity) {
        EXPECT_EQ(image.type(entity), WireEntityType::Npc) << entity;
    }
    for (const auto& rocket : projection.world.rockets) {
        EXPECT_EQ(image.type(rocket.wire_slot), WireEntityType::Rocket) << int{rocket.wire_slot};
    }
    for (const auto& sound : projection.world.sounds) {
        EXPECT_EQ(image.type(sound.wire_slot), WireEntityType::Sound) << int{sound.wire_slot};
    }
    // The first rocket sits directly behind the last NPC, at 92. A lower slot would land on an
    // entity that is already drawn.
    EXPECT_EQ(projection.world.rockets.front().wire_slot, 8u + 60 + 20 + 4);
}

// The machine's carriers stand where its flag and Soul are drawn.
TEST(SnapshotComposer, TheMachinesCarriedFlagAndSoulCompose) {
    namespace m = QzGameMachine;
    {
        const VornSnapshotProjection projection = machine_projection(m::TestStates::ctfCore());
        ASSERT_EQ(projection.world.flags.size(), 2u);
        const auto composed = ComposeBench{}.compose(projection);
        ASSERT_TRUE(composed.has_value()) << qz_server::display(composed.error());
        const ImageReader image{composed->bytes()};
        bool carried = false;
        // Which of the two flags is carried is left open: it is enough that one of them reads
        // state 1.
        for (const std::size_t flag : {9u, 11u}) {
            carried = carried || image.player(flag, layout::flag::state) == 1;
        }
        EXPECT_TRUE(carried);
    }
    {
        const VornSnapshotProjection projection =
            machine_projection(m::TestStates::sacrificeCore());
        const auto composed = ComposeBench{}.compose(projection);
        ASSERT_TRUE(composed.has_value()) << qz_server::display(composed.error());
        const ImageReader image{composed->bytes()};
        // The Soul takes the first entity after the player slots. A hand-made world in this mode
        // that carries no Soul data fails to compose, as a later test shows.
        EXPECT_EQ(image.type(8), WireEntityType::SacrificeSoul);
        EXPECT_EQ(image.player(8, layout::sacrifice_soul::state), 3u);
    }
    {
        const auto composed = ComposeBench{}.compose(machine_projection(m::TestStates::teamCore()));
        ASSERT_TRUE(composed.has_value()) << qz_server::display(composed.error());
    }
}

// One buffer composed over again and again, as the history's spare slot is:
// after images with more entities, fewer, none, and one that failed half
// way, each image is byte for byte the one composed into a fresh buffer.
TEST(SnapshotComposer, ComposedOverAnEarlierImageItIsTheFreshImage) {
    namespace m = QzGameMachine;
    m::Core large = m::LargeState::coreOf(m::LargeState::Shape{60, 0, 20, 4, 6, false});
    large.match.phase = m::MatchPhase::active;
    // The positions matter, because the order list below refers to them: 0 is the large match, 1
    // the flags, 2 the Soul, 3 the teams and 4 the empty world. Number 5 stands for the failing
    // projection, which is kept outside the vector.
    std::vector<VornSnapshotProjection> projections;
    projections.push_back(machine_projection(std::move(large)));
    projections.push_back(machine_projection(m::TestStates::ctfCore()));
    projections.push_back(machine_projection(m::TestStates::sacrificeCore()));
    projections.push_back(machine_projection(m::TestStates::teamCore()));
    projections.push_back(world_of());
    VornSnapshotProjection failing = world_of();
    failing.world.mode = GameMode::Sacrifice;  // fails after the inputs and the header
    ComposeBench bench;
    for (std::size_t s = 0; s < 8; ++s)
        bench.infos.slots[s].ping_ms = static_cast<std::uint16_t>(s + 1);
    LegacyImage spare{};
    // Covers the changes that could leave old bytes behind: from the large match to the empty
    // world, from a failure to a smaller and to a larger image, and the empty world twice in a
    // row.
    const std::size_t order[] = {0, 4, 1, 0, 5, 2, 3, 5, 0, 2, 1, 4, 4, 3, 0};
    std::uint32_t sequence = 1;
    for (const std::size_t which : order) {
        SCOPED_TRACE(which);
        const bool fails = which == 5;
        // The failing case is chosen before the vector is indexed, since index 5 would lie past
        // its end.
        const VornSnapshotProjection& projection = fails ? failing : projections[which];
        // The sequence is advanced once per round and both calls share this input. Advancing it
        // separately for each call would make the two images differ.
        const SnapshotComposeInput input{projection,  bench.constants, bench.sequences,
                                         bench.infos, nullptr,         sequence++};
        // Writes straight into the spare buffer, which is not cleared between rounds. Whatever the
        // last round left there has to be overwritten or zeroed by the composer.
        const auto over = SnapshotComposer::compose_over(
            input, qz_protocol::legacy_wire::WireImageWriter(std::span(spare)));
        const auto fresh = SnapshotComposer::compose(input);
        ASSERT_EQ(over.has_value(), fresh.has_value());
        // After a failure the buffer's contents are not compared. They stay as they are and become
        // the starting point of the next round.
        if (fresh) {
            EXPECT_EQ(spare, image_of(*fresh));
        }
    }
}

TEST(SnapshotComposer, AFailureIsAMachineExecutionErrorWithTheMessage) {
    VornSnapshotProjection projection = world_of();
    // The world has the Sacrifice mode but none of the data that mode needs, which makes composing
    // fail.
    projection.world.mode = GameMode::Sacrifice;
    const auto composed = ComposeBench{}.compose(projection);
    ASSERT_FALSE(composed.has_value());
    // get_if yields null when the error holds another alternative, so the kind of error is checked
    // before its text is read.
    const auto* execution =
        std::get_if<qz_server::server_error::GameMachineExecution>(&composed.error().value);
    ASSERT_NE(execution, nullptr);
    EXPECT_EQ(execution->text, "Sacrifice snapshot has no installed layout");
}

TEST(SnapshotStateHistory, KeepsTheLastSixHundredImages) {
    StateHistory history;
    EXPECT_EQ(history.newest(), nullptr);
    LegacyImage image{};
    // One push more than the ring holds, so sequence 1 is the only image to drop out.
    for (std::uint32_t sequence = 1; sequence <= 601; ++sequence) {
        // The same local array is changed and pushed each time. That find(2) still shows a 2 at
        // the end proves that push copies the image.
        image[4] = static_cast<std::uint8_t>(sequence);
        history.push(sequence, sequence / 100, image);
    }
    EXPECT_EQ(history.size(), 600u);
    EXPECT_EQ(history.oldest()->sequence, 2u);
    // Age 0 is the newest image, so with 600 stored the oldest has age 599, and age 600 gives
    // null.
    EXPECT_EQ(history.at_age(599), history.oldest());
    EXPECT_EQ(history.at_age(600), nullptr);
    EXPECT_EQ(history.find(1), nullptr);
    ASSERT_NE(history.find(2), nullptr);
    EXPECT_EQ(history.find(2)->image[4], 2);
    ASSERT_NE(history.find(601), nullptr);
    // The generation was pushed as sequence / 100, and 601 / 100 is 6 in integer division. The
    // image byte keeps the low eight bits of 601, which are 89.
    EXPECT_EQ(history.find(601)->map_generation, 6u);
    EXPECT_EQ(history.find(601)->image[4], static_cast<std::uint8_t>(601));
    EXPECT_EQ(history.newest(), history.find(601));
    history.clear();
    EXPECT_TRUE(history.empty());
    EXPECT_EQ(history.find(601), nullptr);
    EXPECT_EQ(history.oldest(), nullptr);
}

// The spare slot is stored as it stands, and the image a full ring pushes
// out becomes the next spare: every stored image stays untouched while the
// next one is composed.
TEST(SnapshotStateHistory, TheSpareSlotIsStoredAndThePushedOutImageBecomesTheSpare) {
    StateHistory history;
    std::vector<const LegacyImage*> stored;
    for (std::uint32_t sequence = 1; sequence <= 700; ++sequence) {
        LegacyImage& spare = history.spare();
        // Compares addresses, not contents: the buffer about to be written must not be one that a
        // lookup can still return.
        for (std::size_t age = 0; age < history.size(); ++age)
            ASSERT_NE(&history.at_age(age)->image, &spare) << sequence;
        // A spare holds zeros or an image pushed out before.
        if (sequence <= StateHistory::capacity + 1) {
            EXPECT_EQ(spare, LegacyImage{}) << sequence;
        } else {
            // At sequence 602 the ring holds 2 to 601, and the buffer of sequence 1 has just been
            // pushed out. The index is 602 - 1 - 600 - 1 = 0, the first stored address, and the
            // marker byte reads 602 - 1 - 600 = 1.
            EXPECT_EQ(&spare, stored[sequence - 1 - StateHistory::capacity - 1]);
            EXPECT_EQ(spare[9], static_cast<std::uint8_t>(sequence - 1 - StateHistory::capacity));
        }
        // A reused spare still carries its old image, so it is cleared before the new marker is
        // set.
        spare.fill(0);
        spare[9] = static_cast<std::uint8_t>(sequence);
        history.push_spare(sequence, sequence / 100);
        // The address is recorded, since later rounds check that this very buffer comes back as
        // the spare.
        stored.push_back(&spare);
        // Storing moves no bytes: the newest entry is the same buffer that was filled a moment
        // ago.
        ASSERT_EQ(&history.newest()->image, &spare);
        EXPECT_EQ(history.newest()->sequence, sequence);
        EXPECT_EQ(history.newest()->map_generation, sequence / 100);
    }
    ASSERT_EQ(history.size(), StateHistory::capacity);
    // After 700 pushes the last 600 remain, which are 101 to 700. Sequence 100 was the last one to
    // drop out.
    for (std::uint32_t sequence = 101; sequence <= 700; ++sequence) {
        const auto* found = history.find(sequence);
        ASSERT_NE(found, nullptr) << sequence;
        EXPECT_EQ(found->image[9], static_cast<std::uint8_t>(sequence));
    }
    EXPECT_EQ(history.find(100), nullptr);
    // A map change empties the ring; the spare stays where it is.
    LegacyImage* spare = &history.spare();
    history.clear();
    EXPECT_EQ(&history.spare(), spare);
    // After the clear, a sequence lower than those stored before is accepted, and the spare that
    // survived the clear becomes the only entry.
    history.push_spare(9, 1);
    EXPECT_EQ(history.size(), 1u);
    EXPECT_EQ(&history.newest()->image, spare);
}

// Ticks that failed before storing their image leave gaps in the sequences;
// every stored image is still found, through the ring's turns, and no other.
TEST(SnapshotStateHistory, FindsEveryStoredSequenceAcrossGapsAndTurnsOfTheRing) {
    StateHistory history;
    LegacyImage image{};
    std::vector<std::uint32_t> stored;
    std::uint32_t sequence = 0xFFFFFF00u;  // the sequences wrap on the way
    for (int push = 0; push < 1700; ++push) {
        // Every 250th push advances by 3 and so skips two sequences. The first such gap comes at
        // push 249, and the counter passes through 0 at push 253.
        sequence += push % 250 == 249 ? 3 : 1;
        image[7] = static_cast<std::uint8_t>(sequence);
        history.push(sequence, 1, image);
        stored.push_back(sequence);
    }
    ASSERT_EQ(history.size(), StateHistory::capacity);
    // The expected contents are the last 600 entries of the test's own list, which here run from
    // 853 to 1456 with two gaps among them.
    const std::vector<std::uint32_t> kept(stored.end() - StateHistory::capacity, stored.end());
    EXPECT_EQ(history.oldest()->sequence, kept.front());
    EXPECT_EQ(history.newest()->sequence, kept.back());
    for (std::size_t age = 0; age < kept.size(); ++age) {
        const std::uint32_t wanted = kept[kept.size() - 1 - age];
        const auto* found = history.find(wanted);
        ASSERT_NE(found, nullptr) << wanted;
        // The lookup by sequence and the lookup by age must lead to the same entry, not merely to
        // equal images.
        EXPECT_EQ(found, history.at_age(age));
        EXPECT_EQ(found->sequence, wanted);
        EXPECT_EQ(found->image[7], static_cast<std::uint8_t>(wanted));
    }
    // Four ways to be absent: 852 was the last to be pushed out, 1457 has not been stored yet, the
    // first sequence dropped out long ago, and 0 was stored while the counter wrapped and has
    // since been pushed out too.
    for (const std::uint32_t absent : {kept.front() - 1, kept.back() + 1, stored.front(), 0u}) {
        EXPECT_EQ(history.find(absent), nullptr) << absent;
    }
    // A gap inside what is kept.
    for (std::size_t i = 1; i < kept.size(); ++i) {
        // For the step from 1001 to 1004, this looks up 1003, which lies between the oldest and
        // newest sequences but was never stored. A lookup that only checked the range would
        // wrongly return an entry.
        if (kept[i] - kept[i - 1] != 1) {
            EXPECT_EQ(history.find(kept[i] - 1), nullptr);
        }
    }
}

}  // namespace snapshot_composer_test
