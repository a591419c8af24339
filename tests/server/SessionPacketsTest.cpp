// One scripted session through the server's packet entry and tick, every
// packet it sends compared with a recording: humans joining, playing and
// spectating, inputs that acknowledge every image, every second, third or
// fourth, or none for a while (so that some clients share a delta base and
// others do not), a bot, chat, an information query, a departure, a map
// restart and a late join. Every human sends an input before its first tick.
// The recording pins the server's output byte for byte, so that work on how
// the packets are made cannot change what they are.
//
// QZ_SESSION_PACKETS_RECORD=<file> writes the recording instead of reading it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <span>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/parameters.hpp"
#include "server/config/config.hpp"
#include "server/server.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/SourceTree.hpp"
#include "tests/support/TestClient.hpp"

namespace session_packets_test {

namespace ip = qz_test_support::in_process;
namespace cp = qz_test_support::client_packets;
namespace ck = qz_test_support::client_kind;
namespace qs = qz_server::server;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;

constexpr int session_ticks = 120;
// Ticks whose state packets are kept whole, not only digested.
constexpr int whole_ticks[] = {2, 31, 76, 77, 118};

std::uint64_t session_digest(std::span<const std::uint8_t> bytes) {
    std::uint64_t digest = 0xcbf29ce484222325ull;
    for (const std::uint8_t byte : bytes) {
        digest ^= byte;
        digest *= 0x100000001b3ull;
    }
    return digest;
}

std::string session_hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

// One human of the script: how it acknowledges, and the newest image it got.
struct SessionHuman {
    std::uint8_t host = 0;
    // Acknowledges every `ack_every` ticks from tick `acks_from` on; until
    // then its inputs acknowledge nothing, and it is sent full images.
    int ack_every = 1;
    int acks_from = 0;
    bool joined = false;
    std::uint32_t newest = 0;
    std::uint32_t acked = 0;
    std::int32_t input_sequence = 0;
};

// The information reply carries the build's commit, branch and time, which
// change with every build: they are recorded as "-".
std::vector<std::uint8_t> session_without_build_values(const std::vector<std::uint8_t>& bytes) {
    if (bytes.empty() || bytes[0] != static_cast<std::uint8_t>(qz_protocol::S2CType::Info))
        return bytes;
    auto block = qz_protocol::Parameters::decode(std::span(bytes).subspan(1));
    if (!block) return bytes;
    for (const auto* key : {"build_commit", "build_branch", "build_time"})
        if (block->get(key)) block->insert(key, "-");
    return qz_protocol::encode_tagged(bytes[0], *block);
}

struct SessionRecorder {
    std::vector<std::string> lines;
    std::vector<SessionHuman>* humans = nullptr;

    void record(std::string_view step, const qs::Packets& packets, bool whole_state) {
        for (const auto& packet : packets) {
            const auto bytes = session_without_build_values(packet.bytes);
            const bool state = !bytes.empty() && bytes[0] == static_cast<std::uint8_t>(
                                                                 qz_protocol::S2CType::GameState);
            std::ostringstream line;
            line << step << ' ' << qz_server_core::to_text(packet.destination) << ' '
                 << bytes.size() << ' ' << std::hex << session_digest(bytes);
            if (!state || whole_state) line << ' ' << session_hex(bytes);
            lines.push_back(line.str());
            if (state && bytes.size() >= 12) note_state(packet);
        }
    }

    // The human the packet went to now holds its image.
    void note_state(const qz_server::transport::OutboundPacket& packet) {
        std::uint32_t sequence = 0;
        for (std::size_t i = 4; i-- > 0;) sequence = sequence << 8 | packet.bytes[8 + i];
        for (auto& human : *humans)
            if (human.joined && packet.destination == ip::test_address(human.host))
                human.newest = std::max(human.newest, sequence);
    }
};

std::vector<std::uint8_t> session_tagged(std::uint8_t kind, std::string_view key,
                                         std::string_view value) {
    qz_protocol::Parameters block;
    block.insert(key, value);
    return qz_protocol::encode_tagged(kind, block);
}

std::vector<std::uint8_t> session_input(SessionHuman& human, int tick) {
    if (tick >= human.acks_from && tick % human.ack_every == 0) human.acked = human.newest;
    qz_protocol::legacy_wire::ClientInput input;
    input.sequence = ++human.input_sequence;
    input.client_time_ms = tick * 16;
    input.acked_snapshot_sequence = human.acked;
    input.forward = (tick + human.host * 7) % 40 < 25;
    input.left = (tick + human.host) % 30 < 8;
    input.jump = tick % 23 == static_cast<int>(human.host);
    input.fire1 = human.host == 1 && tick % 17 == 0;
    input.yaw = static_cast<std::int16_t>(tick * 311 + human.host * 4000);
    input.pitch = static_cast<std::int16_t>((tick % 11) * 50);
    return qz_test_support::input_packet(input);
}

// The session's events before the inputs of a tick.
void session_events(qs::Server& server, std::vector<SessionHuman>& humans, int tick, Instant now,
                    SessionRecorder& recorder) {
    const auto step = "t" + std::to_string(tick);
    const auto send = [&](std::uint8_t host, const std::vector<std::uint8_t>& bytes) {
        recorder.record(step, server.handle_packet(bytes, ip::test_address(host), now), false);
    };
    for (auto& human : humans) {
        if (human.joined) continue;
        const int joins_at = human.host == 4 ? 9 : human.host == 5 ? 85 : 0;
        if (tick != joins_at) continue;
        qz_test_support::ConnectRequest request;
        request.name = "human" + std::to_string(human.host);
        send(human.host, cp::connect_packet(request));
        human.joined = true;
        // The third watches; the others play.
        send(human.host, session_tagged(human.host == 3 ? ck::spectate : ck::play, "arg", ""));
    }
    if (tick == 14) {
        auto added = server.add_managed_bot_with_profile(
            qz_game_machine::wire_generated::BotProfile::ModernV1);
        ASSERT_TRUE(added) << qz_server::display(added.error().error);
        recorder.record(step + ".bot", *added, false);
    }
    if (tick == 20) send(1, session_tagged(ck::chat, "msg", "hello all"));
    if (tick == 26) send(40, std::vector<std::uint8_t>{ck::info});
    if (tick == 33) send(2, session_tagged(ck::chat, "msg", "/say from two"));
    if (tick == 45) {
        const std::uint8_t kind = ck::disconnect;
        send(3, std::vector<std::uint8_t>{kind});
        humans[2].joined = false;
    }
    if (tick == 60) {
        auto restarted = server.map_restart(now);
        ASSERT_TRUE(restarted) << qz_server::display(restarted.error().error);
        recorder.record(step + ".restart", *restarted, false);
    }
}

std::vector<std::string> run_session() {
    testing::internal::CaptureStderr();
    qs::Server server = ip::make_server();
    std::vector<SessionHuman> humans{{.host = 1, .ack_every = 1},
                                     {.host = 2, .ack_every = 2},
                                     {.host = 3, .ack_every = 4, .acks_from = 25},
                                     {.host = 4, .ack_every = 3},
                                     {.host = 5, .ack_every = 1}};
    SessionRecorder recorder;
    recorder.humans = &humans;
    const auto step = Duration::from_millis(
        static_cast<std::uint64_t>(qz_server::config::step_msec(server.parameters).count()));
    Instant now = Instant::from_nanos(2'000'000'000);
    for (int tick = 0; tick < session_ticks; ++tick) {
        session_events(server, humans, tick, now, recorder);
        const auto name = "t" + std::to_string(tick);
        for (auto& human : humans) {
            if (!human.joined) continue;
            const auto packet = session_input(human, tick);
            recorder.record(name, server.handle_packet(packet, ip::test_address(human.host), now),
                            false);
        }
        now = now.plus(step);
        auto out = server.tick(now);
        EXPECT_TRUE(out) << "tick " << tick;
        if (!out) break;
        bool whole = false;
        for (const int t : whole_ticks) whole = whole || t == tick;
        recorder.record(name + ".tick", *out, whole);
    }
    EXPECT_TRUE(server.running());
    testing::internal::GetCapturedStderr();
    return recorder.lines;
}

const char* const fixture_header =
    "# The scripted session of SessionPacketsTest: one line per packet the server sent,\n"
    "# in order: step, destination, length, FNV-1a digest, and the bytes in hex for\n"
    "# every packet but the state packets of ticks that are not kept whole. The\n"
    "# build's commit, branch and time in the information reply are recorded as \"-\".\n";

TEST(SessionPackets, AScriptedSessionSendsTheRecordedPacketsByteForByte) {
    const auto lines = run_session();
    ASSERT_FALSE(lines.empty());
    if (const char* target = std::getenv("QZ_SESSION_PACKETS_RECORD")) {
        std::ofstream out(target, std::ios::binary);
        out << fixture_header;
        for (const auto& line : lines) out << line << '\n';
        ASSERT_TRUE(out.good()) << target;
        GTEST_SKIP() << "recorded " << lines.size() << " packets to " << target;
    }
    std::ifstream in(qz_test_support::repository_file("tests/fixtures/session/packets.txt"));
    ASSERT_TRUE(in) << "fixture not found";
    std::vector<std::string> recorded;
    for (std::string line; std::getline(in, line);)
        if (!line.empty() && line[0] != '#') recorded.push_back(line);
    for (std::size_t i = 0; i < std::min(lines.size(), recorded.size()); ++i) {
        // The first difference is the one that matters; the rest follow from it.
        ASSERT_EQ(lines[i], recorded[i]) << "packet " << i;
    }
    EXPECT_EQ(lines.size(), recorded.size());
}

TEST(SessionPackets, TheScriptedSessionRepeatsItself) {
    EXPECT_EQ(run_session(), run_session());
}

}  // namespace session_packets_test
