// A running server on the bundled map with humans who joined through the
// handshake, play, send one input per tick and acknowledge the newest image
// they were sent: the load of a full server of moving clients, for the
// benchmarks of the packet entry and the tick. Header-only.
#pragma once

#include <cstdint>
#include <optional>
#include <stdexcept>
#include <vector>

#include "protocol/legacy_wire.hpp"
#include "protocol/parameters.hpp"
#include "server/config/config.hpp"
#include "server/server.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/TestClient.hpp"

namespace qz_test_support::moving_humans {

namespace qs = qz_server::server;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;

struct Human {
    SocketAddress address;
    // The newest image sequence the server sent it.
    std::uint32_t newest = 0;
    std::int32_t input_sequence = 0;
};

struct MovingHumans {
    qs::Server server;
    std::vector<Human> humans;
    Instant now = Instant::from_nanos(2'000'000'000);
    Duration step = Duration::from_millis(16);
    std::int32_t ticks = 0;

    // The human's next input: it runs and turns, now and then strafes and
    // jumps, and acknowledges the newest image it holds.
    std::vector<std::uint8_t> next_input(Human& human) const {
        const auto host = static_cast<std::int32_t>(&human - humans.data());
        qz_protocol::legacy_wire::ClientInput input;
        input.sequence = ++human.input_sequence;
        input.client_time_ms = ticks * 16;
        input.acked_snapshot_sequence = human.newest;
        input.forward = (ticks + host * 5) % 60 < 45;
        input.left = (ticks + host * 3) % 40 < 10;
        input.jump = (ticks + host) % 50 == 0;
        input.yaw = static_cast<std::int16_t>(ticks * 150 + host * 4096);
        return input_packet(input);
    }

    // Keeps the sequence of every state packet a human was sent.
    void note(const qs::Packets& packets) {
        for (const auto& packet : packets) {
            const auto& bytes = packet.bytes;
            if (bytes.size() < 12 ||
                bytes[0] != static_cast<std::uint8_t>(qz_protocol::S2CType::GameState))
                continue;
            std::uint32_t sequence = 0;
            for (int i = 3; i >= 0; --i)
                sequence = sequence << 8 | bytes[8 + static_cast<std::size_t>(i)];
            for (auto& human : humans)
                if (human.address == packet.destination && sequence > human.newest)
                    human.newest = sequence;
        }
    }

    // One input of every human through the packet entry.
    void send_inputs() {
        for (auto& human : humans)
            note(server.handle_packet(next_input(human), human.address, now));
    }

    qs::Packets tick() {
        now = now.plus(step);
        ++ticks;
        auto out = server.tick(now);
        if (!out || !server.running()) throw std::runtime_error("the tick failed");
        note(*out);
        return std::move(*out);
    }
};

// `count` humans joined and playing, after `warm_up` ticks of play: by
// default enough to fill the image history, as on a server that has run for
// a while.
inline MovingHumans make(int count, int warm_up = 650) {
    MovingHumans bench{.server = in_process::make_server(), .humans = {}};
    bench.step = Duration::from_millis(
        static_cast<std::uint64_t>(qz_server::config::step_msec(bench.server.parameters).count()));
    qz_protocol::Parameters play;
    play.insert("arg", "");
    const auto play_request = qz_protocol::encode_tagged(client_kind::play, play);
    for (int i = 0; i < count; ++i) {
        const auto address = in_process::test_address(static_cast<std::uint8_t>(1 + i));
        ConnectRequest request;
        request.name = "runner" + std::to_string(i + 1);
        if (!client_packets::join(bench.server, address, bench.now, request))
            throw std::runtime_error("a human could not join");
        bench.server.handle_packet(play_request, address, bench.now);
        bench.humans.push_back(Human{address});
    }
    for (int i = 0; i < warm_up; ++i) {
        bench.send_inputs();
        bench.tick();
    }
    return bench;
}

}  // namespace qz_test_support::moving_humans
