// Cost of the per-client, per-tick work on the legacy image: the run-length
// code of a whole busy image, of a typical delta, and one delta packet (XOR
// over the image plus the code).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <random>
#include <vector>

#include "protocol/legacy_wire.hpp"
#include "protocol/state_packets.hpp"

namespace {

using namespace qz_protocol::legacy_wire;

// Eight players, items, triggers, rockets, beams and sounds, client infos and
// constants: about what a full arena puts in the image.
WireSnapshot busy_image(std::uint32_t tick) {
    // A fixed seed makes each run build the same image, so code sizes can be compared between
    // runs. Adding or moving a draw changes all values after it.
    std::mt19937 random(7);
    // The range is -1999.75 to 1999.25 in steps of one. The added quarter means that no coordinate
    // is exactly zero.
    const auto coordinate = [&] { return static_cast<float>(random() % 4000) - 2000.0f + 0.25f; };
    const auto vec = [&] { return WireVec3{coordinate(), coordinate(), coordinate()}; };
    WireSnapshot image;
    image.set_time_current(120000 + tick * 33);
    image.set_sequence_number(tick);
    image.set_match_active(true);
    for (std::size_t slot = 0; slot < 8; ++slot) {
        ClientInput input;
        input.client_time_ms = static_cast<std::int32_t>(119000 + tick * 33);
        input.sequence = static_cast<std::int32_t>(tick);
        // Unsigned, so tick must be at least 2 or this wraps. The callers pass 100, which
        // acknowledges 98.
        input.acked_snapshot_sequence = tick - 2;
        input.yaw = static_cast<std::int16_t>(random());
        input.forward = true;
        (void)image.set_player_input(slot, input);
        // The players take entities 0 to 7, the same numbers as their slots. The identity is given
        // slot + 1, so it is never 0.
        image.entity_writer(slot, WireEntityType::Player)
            .value()
            .set_player_pose(vec(), vec(), vec())
            .set_player_life(100, 50, 3, 10, 10, 100, false, 0, 0, 0)
            .set_player_non_life(static_cast<std::int16_t>(random()), 0, false, true, 1, 1000, 0)
            .set_player_snapshot_identity(slot + 1, tick);
        WireClientInfo info;
        info.ping_ms = 40;
        // '0' + slot yields one digit, which holds for slots below 10.
        info.name = {'p', 'l', 'a', 'y', 'e', 'r', static_cast<std::uint8_t>('0' + slot)};
        info.body_rgb = {0x20, 0x80, 0xFF};
        (void)image.set_client_info(slot, info);
    }
    // The counter runs on through the loops below: items take 8 to 37, triggers 38 to 43, rockets
    // 44 to 53, shafts 54 to 57 and sounds 58 to 69.
    std::size_t entity = 8;
    for (int i = 0; i < 30; ++i) {
        image.entity_writer(entity++, WireEntityType::Item)
            .value()
            .set_position(vec())
            .set_item(static_cast<std::uint16_t>(i % 6), i % 3 != 0);
    }
    for (int i = 0; i < 6; ++i) {
        image.entity_writer(entity++, WireEntityType::Trigger)
            .value()
            .set_trigger(1, static_cast<std::uint16_t>(i), 0);
    }
    for (int i = 0; i < 10; ++i) {
        image.entity_writer(entity++, WireEntityType::Rocket)
            .value()
            .set_position(vec())
            .set_velocity(vec())
            .set_rocket(130000, 2, 119000, false);
    }
    // The velocity given to a shaft has length one: 0.36 + 0.64 = 1.
    for (int i = 0; i < 4; ++i) {
        image.entity_writer(entity++, WireEntityType::Shaft)
            .value()
            .set_position(vec())
            .set_velocity({0.6f, 0.0f, -0.8f})
            .set_endpoint(vec())
            .set_beam_times(121000, 120000)
            .set_beam_length(768.0f);
    }
    for (int i = 0; i < 12; ++i) {
        image.entity_writer(entity++, WireEntityType::Sound)
            .value()
            .set_position(vec())
            .set_sound(121000, static_cast<std::uint32_t>(i), 1, 120000);
    }
    // The first 100 bytes are random and give the run-length code little to shorten; the last 16
    // stay zero and form one run.
    std::array<std::uint8_t, 116> constants{};
    for (std::size_t i = 0; i < 100; ++i) constants[i] = static_cast<std::uint8_t>(random());
    image.set_constants_bytes(constants);
    image.set_map_revision(3);
    return image;
}

// The next tick's image: the clock, the sequence and a few hundred bytes of
// moved bodies.
std::vector<std::uint8_t> next_tick(std::span<const std::uint8_t> image) {
    std::vector<std::uint8_t> next(image.begin(), image.end());
    std::mt19937 random(11);
    // The XOR value is 1 to 255 and never 0, so each hit changes its byte. The offsets run from
    // 208 to 8399. Two hits can share an offset, so at most 300 bytes differ here, not exactly
    // 300.
    for (int i = 0; i < 300; ++i)
        next[208 + random() % (64 * 128)] ^= static_cast<std::uint8_t>(1 + random() % 255);
    next[0] ^= 0x21;
    // Flipping the low bit turns 100 (0x64) into 101 (0x65), the pair of sequence numbers the
    // delta benchmarks pass.
    next[4] ^= 0x01;
    return next;
}

// The code size is taken from one more compression after the loop, so reporting it costs no
// measured time.
void rle_full_busy_image(benchmark::State& bench) {
    const WireSnapshot image = busy_image(100);
    for (auto _ : bench) {
        auto code = rle_compress(image.bytes());
        benchmark::DoNotOptimize(code);
    }
    // Throughput counts image bytes, not code bytes. The size is a literal repeated in four
    // benchmarks, so a change of the image's size must be made in each.
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * 16952);
    bench.counters["code_bytes"] = static_cast<double>(rle_compress(image.bytes()).size());
}

void rle_typical_delta(benchmark::State& bench) {
    const WireSnapshot image = busy_image(100);
    const auto next = next_tick(image.bytes());
    std::vector<std::uint8_t> difference(next.size());
    // The XOR is done ahead of the loop, so only the run-length code is timed.
    // delta_packet_one_client does the XOR inside its loop, and the gap between the two shows what
    // XOR and packet building add.
    for (std::size_t i = 0; i < next.size(); ++i) difference[i] = next[i] ^ image.bytes()[i];
    for (auto _ : bench) {
        auto code = rle_compress(difference);
        benchmark::DoNotOptimize(code);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * 16952);
    bench.counters["code_bytes"] = static_cast<double>(rle_compress(difference).size());
}

// Codes image 101 against image 100 through the free function, which returns a new packet each
// time. Compare delta_packet_kept_encoder, which has the same input.
void delta_packet_one_client(benchmark::State& bench) {
    const WireSnapshot image = busy_image(100);
    const auto next = next_tick(image.bytes());
    for (auto _ : bench) {
        auto packet = encode_delta_state_packet(101, 100, image.bytes(), next);
        benchmark::DoNotOptimize(packet);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * 16952);
}

// Needs no base image and no XOR. It sets no byte count, so it reports time without throughput.
void full_packet_one_client(benchmark::State& bench) {
    const WireSnapshot image = busy_image(100);
    for (auto _ : bench) {
        auto packet = encode_full_state_packet(100, image.bytes());
        benchmark::DoNotOptimize(packet);
    }
}

// As the server codes it: one encoder whose buffers are kept, the packet's
// bytes copied out once.
void delta_packet_kept_encoder(benchmark::State& bench) {
    const WireSnapshot image = busy_image(100);
    const auto next = next_tick(image.bytes());
    // Declared outside the loop so that its buffers survive from one iteration to the next;
    // inside, the benchmark would measure their allocation again. The copy into a fresh vector is
    // part of the timed work.
    StatePacketEncoder encoder;
    for (auto _ : bench) {
        const auto packet = encoder.delta(101, 100, image.bytes(), next);
        std::vector<std::uint8_t> bytes(packet->begin(), packet->end());
        benchmark::DoNotOptimize(bytes);
    }
    bench.SetBytesProcessed(static_cast<std::int64_t>(bench.iterations()) * 16952);
}

BENCHMARK(rle_full_busy_image);
BENCHMARK(rle_typical_delta);
BENCHMARK(delta_packet_one_client);
BENCHMARK(full_packet_one_client);
BENCHMARK(delta_packet_kept_encoder);

}  // namespace
