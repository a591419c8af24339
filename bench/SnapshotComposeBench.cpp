// One tick's image: a full eight-player capture-the-flag projection, one flag
// carried, with items, triggers, NPCs and a spread of transients, composed
// against the previous image as the tick does; and the history's lookup of a
// recently acknowledged image when it is full.
#include <benchmark/benchmark.h>

#include <bit>
#include <cstdint>
#include <string>

#include "server/image/snapshot.hpp"

namespace {

using qz_game_machine::ActorId;
using qz_game_machine::ProjectedBot;
using qz_game_machine::ProjectedInput;
using qz_game_machine::ProjectedPose;
using qz_game_machine::ProjectionLife;
using qz_game_machine::SlotProjection;
using qz_game_machine::SnapshotFlag;
using qz_game_machine::SnapshotItem;
using qz_game_machine::SnapshotNpc;
using qz_game_machine::SnapshotTrigger;
using qz_game_machine::wire_generated::GameMode;
using qz_game_machine::wire_generated::SoundKind;
using qz_game_machine::wire_generated::Vec3Bits;
using qz_server::snapshot::SnapshotComposeInput;
using qz_server::snapshot::SnapshotComposer;
using qz_server::state_history::LegacyImage;
using qz_server::vorn_game_machine::VornSnapshotProjection;

// Coordinates travel as the raw IEEE 754 pattern of each float, so they are bit-cast and never
// converted: 24.0f becomes 0x41C00000, where a numeric conversion would give 24.
Vec3Bits composeBenchBits(float x, float y, float z) {
    return {std::bit_cast<std::uint32_t>(x), std::bit_cast<std::uint32_t>(y),
            std::bit_cast<std::uint32_t>(z)};
}

VornSnapshotProjection fullCtfProjection() {
    // The instant the other times are offset from. Transients start before it and the rockets and
    // beams expire after it, so each is in the middle of its life when composed: a beam starts at
    // 599980 and ends at 600200.
    constexpr std::uint64_t now = 600'000;
    VornSnapshotProjection projection;
    auto& world = projection.world;
    world.mode = GameMode::Ctf;
    world.game_now_ms = now;
    world.match_phase = 1;
    world.match_started_at_ms = 20'000;
    world.cyan_score = 2;
    world.gold_score = 1;
    // Eight occupied slots, four of them bots and one dead. The second half of the actor id is 100
    // + s, so it differs from the slot number, and a mix-up of the two would be visible.
    for (std::uint8_t s = 0; s < 8; ++s) {
        SlotProjection slot;
        slot.actor = ActorId{s, 100u + s};
        // Even slots get team 1 and odd slots team 2, which makes four players a side.
        slot.team = static_cast<std::uint8_t>(1 + s % 2);
        slot.join_time_ms = 20'000;
        slot.ready = true;
        const float x = 100.0f * s;
        // The revision 5000 + s is repeated as pose_revision in the life below, so that pose and
        // life name the same state of the player. Change both together. The previous position lies
        // one unit back along x, which gives the pose a movement to carry.
        slot.pose = ProjectedPose{.next_jump_at_ms = now + 40,
                                  .revision = 5000u + s,
                                  .damage_pulse = s,
                                  .position_bits = composeBenchBits(x, 24.0f, -x),
                                  .previous_position_bits = composeBenchBits(x - 1.0f, 24.0f, -x),
                                  .velocity_bits = composeBenchBits(60.0f, 0.0f, -60.0f)};
        // Slot 7 is the one dead player, due back in 900 ms. It keeps its pose and input, so both
        // alternatives of the life go through composition in one image.
        if (s == 7) {
            slot.life.value =
                ProjectionLife::Dead{.respawn_at_ms = now + 900, .pose_revision = 5000u + s};
        } else {
            slot.life.value = ProjectionLife::Alive{.health = 100,
                                                    .armor = 50,
                                                    .slugs = 10,
                                                    .rockets = 20,
                                                    .cells = 80,
                                                    .yaw = 1000 * s,
                                                    .pitch = -200,
                                                    .score = 3,
                                                    .next_fire_at_ms = now + 300,
                                                    .pose_revision = 5000u + s};
        }
        const std::string name = "player-" + std::to_string(s);
        slot.name.assign(name.begin(), name.end());
        // The input is 16 ms older than the projection. fire1 is held where s % 3 is 0, so in
        // slots 0, 3 and 6.
        slot.input = ProjectedInput{.game_time_ms = now - 16,
                                    .sequence = 9000,
                                    .yaw = 1000,
                                    .pitch = -200,
                                    .forward = true,
                                    .fire1 = s % 3 == 0};
        // Slots 4 to 7 carry bot data in addition to the ordinary input, so the dead player in
        // slot 7 is a bot too.
        if (s >= 4) slot.bot = ProjectedBot{.game_time_ms = now - 16, .yaw = 1000};
        projection.slots.push_back(slot);
    }
    // The carried flag copies actor, position, previous position and velocity from slot 2, so flag
    // and carrier agree exactly. This must come after the slot loop: before it, slots[2] does not
    // exist and has no pose to dereference.
    SnapshotFlag carried;
    carried.team = 1;
    carried.state = SnapshotFlag::Carried{projection.slots[2].actor};
    carried.position_bits = projection.slots[2].pose->position_bits;
    carried.previous_position_bits = projection.slots[2].pose->previous_position_bits;
    carried.velocity_bits = projection.slots[2].pose->velocity_bits;
    carried.base_position_bits = composeBenchBits(-2000.0f, 0.0f, 0.0f);
    // A flag at its base gets only the base position here; its current position, previous position
    // and velocity stay at their defaults.
    SnapshotFlag home;
    home.team = 2;
    home.state = SnapshotFlag::AtBase{};
    home.base_position_bits = composeBenchBits(2000.0f, 0.0f, 0.0f);
    world.flags = {carried, home};
    // Forty items with entity numbers 12 to 51. The kind cycles through 0 to 5 and the pickup
    // through 0 to 4, so the two drift apart and give 30 different pairs.
    for (std::uint64_t i = 0; i < 40; ++i) {
        SnapshotItem item;
        item.entity = 12 + i;
        item.legacy_kind = static_cast<std::uint8_t>(i % 6);
        item.pickup = static_cast<std::uint8_t>(i % 5);
        // Every fourth item, ten in all, becomes available 5 seconds from now. The other thirty
        // hold 0, a time already past.
        item.next_available_at_ms = i % 4 == 0 ? now + 5000 : 0;
        item.position_bits = composeBenchBits(static_cast<float>(i) * 50.0f, 10.0f, 0.0f);
        world.items.push_back(item);
    }
    for (std::uint16_t i = 0; i < 6; ++i) {
        world.triggers.push_back(SnapshotTrigger{i, now + 100, 1, {}});
    }
    // The four NPCs are alive and active and differ only in generation, 0 to 3; what is not set
    // keeps its default.
    for (std::uint8_t i = 0; i < 4; ++i) {
        SnapshotNpc npc;
        npc.alive = true;
        npc.active = true;
        npc.generation = i;
        world.npcs.push_back(npc);
    }
    // One counter runs through the four loops below, so no two transients share a wire slot:
    // rockets take 62 to 73, explosions 74 to 79, beams 80 to 85 and sounds 86 to 95. Adding a
    // transient to one loop moves the slots of all later ones.
    std::uint8_t wire = 62;  // F + N
    // Twelve rockets over eight owners: i % 8 gives owners 0 to 3 two rockets each and owners 4 to
    // 7 one each.
    for (int i = 0; i < 12; ++i) {
        world.rockets.push_back({.wire_slot = wire++,
                                 .owner_index = static_cast<std::uint64_t>(i % 8),
                                 .launched_at_ms = now - 100,
                                 .expires_at_ms = now + 9000});
    }
    for (int i = 0; i < 6; ++i) {
        world.explosions.push_back({.wire_slot = wire++, .owner_index = 1, .start_ms = now - 50});
    }
    // The shaft flag alternates, so three beams have it set and three do not. The length is stored
    // as float bits, like the coordinates.
    for (int i = 0; i < 6; ++i) {
        world.beams.push_back({.wire_slot = wire++,
                               .shaft = i % 2 == 1,
                               .owner_index = static_cast<std::uint64_t>(i),
                               .yaw = 1000 * i,
                               .pitch = -300,
                               .length_bits = std::bit_cast<std::uint32_t>(800.0f),
                               .activation_sequence = 9000,
                               .start_ms = now - 20,
                               .expires_at_ms = now + 200});
    }
    for (int i = 0; i < 10; ++i) {
        world.sounds.push_back({.wire_slot = wire++,
                                .kind = SoundKind::Pain50,
                                .owner_kind = 1,
                                .owner_index = static_cast<std::uint64_t>(i % 8),
                                .start_ms = now - 10});
    }
    return projection;
}

// Each iteration composes the same projection against the same previous image. The result is not
// fed back, so the work stays constant however many iterations run; only the sequence number moves
// on.
void BM_ComposeFullCtfImage(benchmark::State& state) {
    const VornSnapshotProjection projection = fullCtfProjection();
    const qz_game_machine::LegacyConstants constants{};
    const std::array<qz_server::server::client_session::InputSequence, 8> sequences{};
    const qz_server::server::client_session::WireClientInfos infos{};
    // Composed once without a previous image, for two reasons: it supplies the previous image for
    // the timed calls, and it proves that the projection composes at all. Otherwise the loop could
    // end up timing an early failure.
    auto first = SnapshotComposer::compose({projection, constants, sequences, infos, nullptr, 1});
    if (!first) {
        state.SkipWithError("the projection does not compose");
        return;
    }
    // Zeroed before the copy, so bytes past the end of the composed image would be defined. The
    // copy has no bound of its own and relies on the image fitting into a LegacyImage.
    LegacyImage previous{};
    std::copy(first->bytes().begin(), first->bytes().end(), previous.begin());
    // Sequence 1 belongs to the first image, so the timed ones start at 2.
    std::uint32_t sequence = 2;
    for (auto _ : state) {
        auto image = SnapshotComposer::compose(
            {projection, constants, sequences, infos, &previous, sequence++});
        benchmark::DoNotOptimize(image);
    }
}
BENCHMARK(BM_ComposeFullCtfImage);

// After 600 pushes the loop looks up sequence 600 - lag. The arguments 1, 3 and 599 give sequences
// 599, 597 and 1: two recent images and the first one pushed. A lag above 600 would wrap around,
// since the subtraction is unsigned.
void BM_HistoryFindRecentInFullHistory(benchmark::State& state) {
    qz_server::state_history::StateHistory history;
    const LegacyImage image{};
    for (std::uint32_t sequence = 1; sequence <= 600; ++sequence) history.push(sequence, 1, image);
    const auto lag = static_cast<std::uint32_t>(state.range(0));
    for (auto _ : state) {
        benchmark::DoNotOptimize(history.find(600 - lag));
    }
}
BENCHMARK(BM_HistoryFindRecentInFullHistory)->Arg(1)->Arg(3)->Arg(599);

// The counter is declared outside the filling loop and leaves it at 601, so the timed pushes carry
// on with rising sequence numbers and never repeat one.
void BM_HistoryPushIntoFullHistory(benchmark::State& state) {
    qz_server::state_history::StateHistory history;
    const LegacyImage image{};
    std::uint32_t sequence = 1;
    for (; sequence <= 600; ++sequence) history.push(sequence, 1, image);
    for (auto _ : state) {
        history.push(sequence++, 1, image);
        // Nothing reads the history afterwards, so this makes the compiler treat the pushed bytes
        // as observed and keep the writes.
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_HistoryPushIntoFullHistory);

}  // namespace
