// The server tick over the real machine on the bundled map: the latency
// report, timed-out clients, the bot decision lines, pings, the constants the
// server sets, full images, deltas and map-change packets, a human waiting
// out a clan-arena round, and the failures that end the run.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "protocol/legacy_game_state_layout_generated.hpp"
#include "protocol/legacy_wire.hpp"
#include "server/config/config.hpp"
#include "server/game/game_map.hpp"
#include "server/server.hpp"
#include "tests/support/DriverFixtures.hpp"
#include "tests/support/ExportStandIn.hpp"
#include "tests/support/SourceTree.hpp"
#include "tests/support/StatePacketDecoder.hpp"
#include "tests/support/TestClient.hpp"

namespace server_tick_test {

namespace srv = qz_server::server;
namespace vgm = qz_server::vorn_game_machine;
namespace wg = qz_game_machine::wire_generated;
namespace layout = qz_protocol::legacy_game_state_layout_generated;
using qz_protocol::legacy_wire::legacy_game_state_size;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;

// Each world starts its clock here and moves it forward by its step, so the instants a test hands
// to the server do not depend on the wall clock.
const Instant tick_origin{1'000'000'000};

// Throws instead of using an ASSERT macro, because gtest's fatal assertions return void and the
// callers here return values. gtest reports the exception as a failure of the running test. The
// error type must carry a string named reason.
template <class Result>
void tick_require(const Result& result, const char* what) {
    if (!result) throw std::runtime_error(std::string(what) + ": " + result.error().reason);
}

// A running server on the bundled map with the given bots and humans; the
// machine's install line is swallowed.
struct TickWorld {
    // Empty only until make() emplaces the server, since the driver it needs does not exist when
    // the world is first built. The operators below dereference it unchecked, so a world must come
    // from make().
    std::optional<srv::Server> server;
    Instant now = tick_origin;
    // A starting value only: make() replaces it with the frame length that the parameters give. A
    // test may set it again afterwards, as the latency test does with one second.
    Duration step = Duration::from_millis(16);
    // The images each human holds, by sequence, as it decoded them.
    std::vector<std::vector<std::uint8_t>> last_image = std::vector<std::vector<std::uint8_t>>(8);

    // Through these two operators world->x reaches the server's members, while world.x reaches the
    // fixture's own, such as now and step.
    srv::Server& operator*() { return *server; }
    srv::Server* operator->() { return &*server; }

    // Builds in a fixed order: map, default parameters and config, the test's adjust, live rules,
    // machine, server, bots. The client_timeout goes to the machine alone; its default of an hour
    // keeps clients seated in tests that do not study timeouts.
    static TickWorld make(
        wg::GameMode mode, int bots,
        const std::function<void(qz_server::config::ServerConfig&,
                                 qz_server::server_parameters::ServerParameters&)>& adjust = {},
        Duration client_timeout = Duration::from_secs(3600)) {
        auto loaded =
            qz_map::Map::load(qz_test_support::repository_file("maps/qzmap1.map").string());
        if (!loaded) throw std::runtime_error("bundled map");
        auto map = qz_server::game_map::GameMap::from_map(std::move(*loaded));
        if (!map) throw std::runtime_error("bundled map conversion");
        qz_server::server_parameters::ServerParameters parameters;
        // Every parameter in the table starts from its default, so that adjust needs to name only
        // the ones a test changes.
        for (const auto& row : qz_server::config::game_param_table())
            parameters.set_param(row.key, row.default_value);
        auto config = qz_server::config::ServerConfig::default_();
        // Set before adjust runs, so that a test can still put in its own interval; the latency
        // test chooses 10 seconds.
        config.latency_report_interval = std::chrono::seconds(0);
        if (adjust) adjust(config, parameters);
        // The rules are derived after adjust, so a parameter changed there reaches the machine as
        // well as the server. They also read the map, which is moved into the server further down
        // and must not be used here after that.
        auto live = srv::Server::build_live_rules(parameters, *map, std::nullopt, 77);
        if (!live) throw std::runtime_error("live rules");
        TickWorld world;
        // gtest allows one stderr capture at a time, so make() must not be called while a test is
        // capturing.
        testing::internal::CaptureStderr();
        auto driver = vgm::GameMachine::create(world.now, client_timeout, *live, mode);
        (void)testing::internal::GetCapturedStderr();
        tick_require(driver, "machine");
        // The locals are moved from here on. Later code has to read config, parameters and map
        // through the server.
        world.server.emplace(std::move(*driver), std::move(config), std::move(*map),
                             std::move(parameters));
        // At least 1 ms, so that the clock moves on every tick even if the parameters yield a step
        // of 0. With g_fps at 10 the step is 100 ms.
        world.step = Duration::from_millis(static_cast<std::uint64_t>(
            std::max<std::int64_t>(qz_server::config::step_msec(world->parameters).count(), 1)));
        constexpr wg::BotProfile profiles[] = {wg::BotProfile::ModernV1, wg::BotProfile::ExpertV1,
                                               wg::BotProfile::NoviceV1, wg::BotProfile::LegacyV1,
                                               wg::BotProfile::DummyV1};
        // Profiles repeat after five bots while the last argument keeps counting: of eight bots,
        // number 5 gets ModernV1 again, but with 505 instead of 500. The values are fixed, so two
        // worlds made alike have bots that decide alike.
        for (int i = 0; i < bots; ++i) {
            auto added = world->driver.add_bot();
            tick_require(added, "bot");
            // The call can succeed and still bring no bot, which is how a full machine answers, so
            // both the result and its bot are checked.
            if (!added->bot) throw std::runtime_error("no slot for a bot");
            tick_require(world->driver.initialize_bot_brain(added->bot->slot, profiles[i % 5],
                                                            500u + static_cast<unsigned>(i)),
                         "brain");
        }
        return world;
    }

    // Connects a human at the address; answers its slot.
    std::uint8_t connect(const SocketAddress& address, std::string_view name = {}) {
        auto& s = **this;
        // Joining takes two steps in the machine: the decision names a slot, and commit_init then
        // takes that slot for the same address. The session's client table is given the same
        // number afterwards, because the machine's projection and the session's arrays are both
        // indexed by it.
        auto begun = s.driver.decide_begin_init(address, now);
        tick_require(begun, "begin");
        // Any other kind of decision means that the human was not given a slot, and the test
        // cannot go on.
        const auto* prepared = std::get_if<vgm::BeginDecision::Prepared>(&begun->decision.value);
        if (prepared == nullptr) throw std::runtime_error("no slot for a human");
        const std::uint8_t slot = prepared->slot;
        const std::vector<std::uint8_t> bytes(name.begin(), name.end());
        tick_require(s.driver.commit_init(address, slot, now, bytes), "commit");
        // The hour given here belongs to the session's table and is separate from the machine's
        // client_timeout. The timeout tests shorten only the machine's.
        if (!s.session.clients.connect_human_at(address, slot, now, Duration::from_secs(3600)))
            throw std::runtime_error("slot table");
        s.session.release_slot(slot, 0);
        if (!name.empty()) tick_require(s.driver.set_display_name(address, bytes), "name");
        tick_require(s.driver.acknowledge_forced_views(), "views");
        // Joined without its packets: given credit for all it is sent.
        s.session.address_budget(slot, address).earned.bytes = std::int64_t{1} << 48;
        return slot;
    }

    // The clock moves before the server runs, so the first tick is one step after tick_origin.
    // Between ticks, now still holds the instant of the last one, and that is what a later
    // connect() uses. Errors go back to the caller.
    std::expected<srv::Packets, qz_server::ServerError> tick() {
        now = now.plus(step);
        return (**this).tick(now);
    }
    // Throws only when the tick itself returns an error. A machine failure comes back as an
    // ordinary list of packets with run_state set to Failed, so tests that care must check that
    // separately.
    srv::Packets tick_ok() {
        auto out = tick();
        if (!out) throw std::runtime_error("tick error: " + qz_server::display(out.error()));
        return std::move(*out);
    }
    // The human acknowledges the newest image.
    void acknowledge(std::uint8_t slot) {
        // Writes the sequence straight into the session, as if an input from the client had
        // carried it. The effect shows in the next tick, which uses that image as the base of the
        // delta.
        auto& s = **this;
        s.session.input_sequences[slot].acked_snapshot_sequence = s.session.snapshot_sequence;
    }
};

struct StateSeen {
    qz_test_support::DecodedStatePacket packet;
    SocketAddress to;
};

// Keeps the state packets in sending order, each with its destination. A packet that cannot be
// decoded records a failure and is left out, so a caller that checks the size notices it too.
std::vector<StateSeen> state_packets(const srv::Packets& out) {
    std::vector<StateSeen> seen;
    for (const auto& packet : out) {
        // A state packet is known by its first byte, 13. The empty check has to come first, or
        // reading that byte would go out of bounds.
        if (packet.bytes.empty() || packet.bytes[0] != 13) continue;
        auto decoded = qz_test_support::decode_state_packet(packet.bytes, legacy_game_state_size);
        EXPECT_TRUE(decoded.has_value());
        if (decoded) seen.push_back({std::move(*decoded), packet.destination});
    }
    return seen;
}

// Returns a copy, so callers may keep it across ticks or overwrite parts of it without touching
// the history. With no entry the failure is recorded and the result is empty, so it must not be
// indexed.
std::vector<std::uint8_t> newest_image(srv::Server& server) {
    const auto* entry = server.session.history.newest();
    EXPECT_NE(entry, nullptr);
    if (entry == nullptr) return {};
    return {entry->image.begin(), entry->image.end()};
}

// Low byte first: the bytes 0x2C 0x01 give 44 + 256 = 300, and 0xFF 0xFF gives -1 through the
// cast. There is no bounds check; offset + 1 must lie inside the image.
std::int16_t image_i16(std::span<const std::uint8_t> image, std::size_t offset) {
    return static_cast<std::int16_t>(image[offset] | image[offset + 1] << 8);
}
std::uint32_t image_u32(std::span<const std::uint8_t> image, std::size_t offset) {
    std::uint32_t value = 0;
    // Each byte is widened before the shift, because a byte of 0x80 or more shifted by 24 as a
    // plain int would run into the sign bit. The bytes 01 00 00 80 give 0x80000001.
    for (std::size_t i = 0; i < 4; ++i) value |= std::uint32_t{image[offset + i]} << (8 * i);
    return value;
}
std::uint64_t image_u64(std::span<const std::uint8_t> image, std::size_t offset) {
    std::uint64_t value = 0;
    // Widening to 64 bits first is essential here: from the fifth byte on the shift is 32 or more,
    // which is undefined for a 32-bit int.
    for (std::size_t i = 0; i < 8; ++i) value |= std::uint64_t{image[offset + i]} << (8 * i);
    return value;
}

// The latency report labels this loopback address as gateway and the one below as native, so the
// pair covers both kinds of client.
const SocketAddress gateway_peer = SocketAddress::v4(127, 0, 0, 1, 41000);
const SocketAddress native_peer = SocketAddress::v4(192, 168, 4, 9, 27960);

// Two clients watch the same 30 ticks. One acknowledges each image and the other claims a sequence
// that the history does not know, so delta and full packets are compared against the same server
// image in every tick.
TEST(ServerTick, AcknowledgingClientsGetDeltasOthersFullImagesEachDecodingToTheImage) {
    auto world = TickWorld::make(wg::GameMode::Ffa, 3);
    const std::uint8_t eager = world.connect(native_peer, "eager");
    const std::uint8_t silent = world.connect(gateway_peer, "silent");
    std::vector<std::uint8_t> held_eager, held_silent;
    for (int i = 0; i < 30; ++i) {
        const auto out = world.tick_ok();
        const auto image = newest_image(*world);
        const auto* entry = world->session.history.newest();
        EXPECT_EQ(entry->sequence, world->session.snapshot_sequence);
        EXPECT_EQ(entry->map_generation, 0u);
        const auto seen = state_packets(out);
        ASSERT_EQ(seen.size(), 2u);
        for (const auto& state : seen) {
            EXPECT_EQ(state.packet.sequence, world->session.snapshot_sequence);
            auto& held = state.to == native_peer ? held_eager : held_silent;
            // At i = 0 nothing has been acknowledged yet, so both clients get full images. From i
            // = 1 on, the eager client has acknowledged the previous image, and its base is
            // therefore the newest sequence minus 1.
            const bool expect_delta = state.to == native_peer && i > 0;
            EXPECT_EQ(state.packet.delta_flag, expect_delta ? 1u : 0u) << i;
            if (expect_delta) {
                EXPECT_EQ(state.packet.base_sequence, entry->sequence - 1);
            }
            // The packet is applied to what this very client holds. A delta made against a
            // different base would produce other bytes, so the comparison with the server's image
            // checks the base as well as the content.
            auto applied = qz_test_support::apply_state_packet(state.packet, held);
            ASSERT_TRUE(applied.has_value());
            EXPECT_EQ(*applied, image) << "tick " << i;
            held = *applied;
        }
        world.acknowledge(eager);
        // The silent client acknowledges an image the history never held.
        world->session.input_sequences[silent].acked_snapshot_sequence = 0xFFFF'0000u;
    }
}

TEST(ServerTick, AClientWhoseImageLeftTheHistoryGetsAFullImage) {
    auto world = TickWorld::make(wg::GameMode::Ffa, 1);
    const std::uint8_t slot = world.connect(native_peer);
    world.tick_ok();
    world.acknowledge(slot);
    // Read before the next tick raises the sequence, so it names the image that was just
    // acknowledged.
    const std::uint32_t first = world->session.snapshot_sequence;
    auto seen = state_packets(world.tick_ok());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].packet.delta_flag, 1u);
    EXPECT_EQ(seen[0].packet.base_sequence, first);
    // Six hundred later images push the acknowledged one out.
    for (int i = 0; i < 600; ++i) world.tick_ok();
    // A precondition for the last check: if the history still held this image, a delta would be
    // the right answer and the test would prove nothing. No later image was acknowledged during
    // the loop.
    ASSERT_EQ(world->session.history.find(first), nullptr);
    seen = state_packets(world.tick_ok());
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0].packet.delta_flag, 0u);
}

TEST(ServerTick, AMapChangePacketPrecedesEveryStatePacketUntilTheNewGenerationIsAcknowledged) {
    auto world = TickWorld::make(wg::GameMode::Ffa, 1);
    const std::uint8_t slot = world.connect(native_peer);
    world.tick_ok();
    world.acknowledge(slot);
    // The generation is raised directly, without loading another map. The client's acknowledged
    // image still belongs to the old generation, which is the state the server is in just after a
    // map change.
    world->session.map_generation = 3;
    const std::uint32_t old_image = world->session.snapshot_sequence;
    for (int i = 0; i < 3; ++i) {
        const auto out = world.tick_ok();
        ASSERT_EQ(out.size(), 2u);
        // The expected bytes come from the server's own packet builder, so this pins the order and
        // the content sent to this client, not the format of the packet.
        EXPECT_EQ(out[0].bytes, world->mapchange_packet(native_peer).bytes);
        EXPECT_EQ(out[1].bytes[0], 13);
        // Still acknowledging the image of the old generation.
        world->session.input_sequences[slot].acked_snapshot_sequence = old_image;
    }
    const auto* entry = world->session.history.newest();
    EXPECT_EQ(entry->map_generation, 3u);
    EXPECT_EQ(image_u64(entry->image,
                        layout::image::constants.offset + layout::constants::map_revision.offset),
              3u);
    // This image was stored with generation 3. Acknowledging it proves that the client has the new
    // map, so the next tick sends the state packet alone and notes generation 3 in the client's
    // slot.
    world.acknowledge(slot);
    const auto out = world.tick_ok();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].bytes[0], 13);
    EXPECT_EQ(world->session.slots[slot].map_generation, 3);

    // A negative generation is stamped as 0.
    world->session.map_generation = -5;
    world.tick_ok();
    EXPECT_EQ(image_u64(world->session.history.newest()->image,
                        layout::image::constants.offset + layout::constants::map_revision.offset),
              0u);
}

TEST(ServerTick, TheServerSetsFourConstantsOfTheImage) {
    struct Case {
        const char* fps;
        std::int16_t expected_fps;
        std::int32_t antilag_max;
        std::int16_t expected_max;
    };
    const Case cases[] = {{"60", 60, 200, 200}, {"125", 125, 1000, 1000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.fps);
        // Capturing the case by reference is fine because make() calls adjust before it returns.
        auto world = TickWorld::make(wg::GameMode::Ffa, 1, [&](auto& config, auto& parameters) {
            parameters.set_param("g_fps", c.fps);
            config.antilag_mask = 3;
            config.antilag_max_ms = c.antilag_max;
        });
        world.tick_ok();
        const auto image = newest_image(*world);
        const std::size_t block = layout::image::constants.offset;
        // Pins the absolute position, so a regenerated layout that moved the field would fail here
        // even though the reads below, which use the same layout, would still agree with the
        // server.
        EXPECT_EQ(block + layout::constants::fps.offset, 16878u);
        EXPECT_EQ(image_i16(image, block + layout::constants::fps.offset), c.expected_fps);
        EXPECT_EQ(image_i16(image, block + layout::constants::antilag_mask.offset), 3);
        EXPECT_EQ(image_i16(image, block + layout::constants::antilag_max_ms.offset),
                  c.expected_max);
        EXPECT_EQ(image_i16(image, block + layout::constants::protocol_three.offset), 3);
    }
}

TEST(ServerTick, PingsFollowTheAcknowledgedImageTheLatestInputOrTheBotDecision) {
    auto world = TickWorld::make(wg::GameMode::Ffa, 2);
    const std::uint8_t slot = world.connect(native_peer);
    // Without an acknowledged image or an input the base is 0: ping 0.
    world.tick_ok();
    EXPECT_EQ(world->session.client_infos.slots[slot].ping_ms, 0);
    world.acknowledge(slot);
    // Taken now because the next tick makes another image the newest. The ping is measured from
    // the game time inside the acknowledged image, not from the moment the acknowledgement
    // arrived.
    const std::uint32_t acked_time =
        qz_protocol::legacy_wire::WireGameStateView::from_bytes(newest_image(*world))
            ->time_current();
    // The acknowledgement stays where it is while the game goes on, so the ping grows with each
    // frame. With a total of 1100 ms and an image made at 1020 ms the result would be 80.
    for (int i = 0; i < 5; ++i) world.tick_ok();
    const auto total = static_cast<std::int64_t>(world->driver.frame_ms_total());
    EXPECT_EQ(world->session.client_infos.slots[slot].ping_ms, total - acked_time);
    EXPECT_GT(world->session.client_infos.slots[slot].ping_ms, 0);
    for (const auto& projection : world->driver.projection()) {
        if (!projection.bot) continue;
        const std::uint8_t bot = projection.actor.slot;
        if (!std::holds_alternative<qz_game_machine::ProjectionLife::Alive>(projection.life.value))
            continue;
        // A bot's ping is the age of its last decision. A time of 0 gives ping 0 instead of the
        // whole running time, and the upper limit of 32767 is the largest value a signed 16-bit
        // field holds. Bots that are not alive are not checked.
        const std::int64_t t = projection.bot->game_time_ms;
        EXPECT_EQ(world->session.client_infos.slots[bot].ping_ms,
                  t == 0 ? 0 : std::clamp<std::int64_t>(total - t, 0, 32767));
    }
}

TEST(ServerTick, DebugbotPrintsOneLinePerAliveBotWhenTrue) {
    // The empty string is not itself set as a value: it selects the case in which the key is
    // erased from the config.
    for (const char* value : {"1", "0", ""}) {
        SCOPED_TRACE(value);
        auto world = TickWorld::make(wg::GameMode::Ffa, 3, [&](auto& config, auto&) {
            if (*value == 0)
                config.extra_params.erase("debugbot");
            else
                config.extra_params["debugbot"] = value;
        });
        // With debugbot on, each tick prints, so the output of these warm-up ticks is discarded.
        // The second capture then holds the lines of exactly one tick.
        testing::internal::CaptureStderr();
        for (int i = 0; i < 20; ++i) world.tick_ok();
        (void)testing::internal::GetCapturedStderr();
        testing::internal::CaptureStderr();
        world.tick_ok();
        const std::string lines = testing::internal::GetCapturedStderr();
        if (std::string(value) != "1") {
            EXPECT_EQ(lines, "");
            continue;
        }
        std::string expected;
        // The expected text is built from the projection left by that tick and in its order, so
        // the comparison covers the order of the lines as well as their content.
        for (const auto& p : world->driver.projection()) {
            if (!p.bot ||
                !std::holds_alternative<qz_game_machine::ProjectionLife::Alive>(p.life.value))
                continue;
            const auto f = [](bool b) { return std::string(b ? "true" : "false"); };
            const auto& b = *p.bot;
            expected += "qz-server debugbot slot=" + std::to_string(p.actor.slot) +
                        " decision yaw=" + std::to_string(b.yaw) +
                        " pitch=" + std::to_string(b.pitch) + " move=" + f(b.forward) + "/" +
                        f(b.back) + "/" + f(b.left) + "/" + f(b.right) + " jump=" + f(b.jump) +
                        " fire=" + f(b.fire1) + "/" + f(b.fire2) + "/" + f(b.fire3) +
                        " ready=" + f(b.ready) + "\n";
        }
        // Without this check a tick with no living bot would compare two empty strings and pass.
        EXPECT_FALSE(expected.empty());
        EXPECT_EQ(lines, expected);
    }
}

TEST(ServerTick, TheLatencyReportComesAfterItsPeriodAndEscapesTheName) {
    auto world = TickWorld::make(wg::GameMode::Ffa, 0, [](auto& config, auto&) {
        config.latency_report_interval = std::chrono::seconds(10);
    });
    // This changes only the instants handed to tick(). The length of the machine's frame does not
    // follow the clock, or a step of 1 s would be refused just as a frame of 100 ms is in the next
    // test.
    world.step = Duration::from_secs(1);
    const std::uint8_t near = world.connect(gateway_peer, "a\nb");
    const std::uint8_t far = world.connect(native_peer, "far");
    const std::uint8_t quiet = world.connect(SocketAddress::v4(127, 9, 9, 9, 5000), "quiet");
    for (const std::uint8_t slot : {near, far}) {
        auto& stats = world->session.slots[slot];
        // Chosen so that rounding shows in both directions: 41.6 is printed as 42ms and the
        // deviation of 2.4 as 2ms.
        stats.latency_mean = 41.6;
        stats.latency_deviation = 2.4;
        stats.latency_range_samples = 12;
        stats.latency_min = 30;
        stats.latency_max = 55;
    }
    // This client has a mean but no samples in the window, so it gets no line, and its mean must
    // survive the report unchanged.
    world->session.slots[quiet].latency_mean = 9.0;
    testing::internal::CaptureStderr();
    for (int i = 0; i < 10; ++i) world.tick_ok();  // up to 9 s after the first tick
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    testing::internal::CaptureStderr();
    world.tick_ok();  // 10 s after the first tick
    // The newline in the first name is printed as a backslash and an n, which keeps one client on
    // one line of the log.
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "qz-server latency: slot " + std::to_string(near) +
                  " \"a\\nb\" 127.0.0.1:41000 (gateway) behind 42ms jitter 2ms window min 30ms "
                  "max 55ms samples 12\n"
                  "qz-server latency: slot " +
                  std::to_string(far) +
                  " \"far\" 192.168.4.9:27960 (native) behind 42ms jitter 2ms window min 30ms "
                  "max 55ms samples 12\n");
    // The report closes the window: sample count, minimum and maximum start again from 0, while
    // the running mean and deviation carry on.
    for (const std::uint8_t slot : {near, far}) {
        const auto& stats = world->session.slots[slot];
        EXPECT_EQ(stats.latency_range_samples, 0u);
        EXPECT_EQ(stats.latency_min, 0);
        EXPECT_EQ(stats.latency_max, 0);
        EXPECT_EQ(stats.latency_mean, 41.6);
        EXPECT_EQ(stats.latency_deviation, 2.4);
    }
    EXPECT_EQ(world->session.slots[quiet].latency_mean, 9.0);
    // The next window prints nothing: every window is empty.
    testing::internal::CaptureStderr();
    // The last of these ticks is 20 s after the first, when the next report falls due. No samples
    // have been added since the reset, so no client has anything to report.
    for (int i = 0; i < 10; ++i) world.tick_ok();
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}

TEST(ServerTick, ARefusedFrameDropsEveryClientAndLaterTicksRepeatTheEmptyDrop) {
    // A frame of 100 ms is longer than the machine takes.
    auto world = TickWorld::make(
        wg::GameMode::Ffa, 2, [](auto&, auto& parameters) { parameters.set_param("g_fps", "10"); });
    world.connect(native_peer);
    world.connect(gateway_peer);
    testing::internal::CaptureStderr();
    const auto out = world.tick();
    (void)testing::internal::GetCapturedStderr();
    // The refusal is handled inside the tick: the result is a value that carries the drop packets,
    // and the failure shows in run_state and in the driver.
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(world->run_state, srv::RunState::Failed);
    EXPECT_TRUE(world->driver.failed());
    std::vector<SocketAddress> dropped;
    for (const auto& packet : *out) {
        EXPECT_NE(packet.bytes[0], 13);
        // Comparing with the packet built for the packet's own destination counts a drop only if
        // it is addressed properly. Two clients must give exactly two, and no state packet may go
        // out beside them.
        if (packet.bytes == world->drop_packet(packet.destination, 0).bytes)
            dropped.push_back(packet.destination);
    }
    EXPECT_EQ(dropped.size(), 2u);
    EXPECT_EQ(world->session.clients.human_count(), 0u);
    testing::internal::CaptureStderr();
    const auto again = world.tick();
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->empty());
}

// After a machine failure: every client got the drop with "Error." and no
// state packet, the run has failed, and a later tick asks the machine
// nothing and sends nothing.
void tick_expect_failed_closed(TickWorld& world, const srv::Packets& out,
                               const std::vector<SocketAddress>& clients,
                               const qz_test_support::ExportStandIn& stand_in) {
    EXPECT_EQ(world->run_state, srv::RunState::Failed);
    EXPECT_TRUE(world->driver.failed());
    EXPECT_EQ(world->session.clients.human_count(), 0u);
    for (const auto& packet : out) EXPECT_NE(packet.bytes[0], 13);
    for (const auto& client : clients) {
        // Counted for each client, because a total alone would accept two drops to one client and
        // none to another.
        std::size_t drops = 0;
        for (const auto& packet : out) {
            if (!(packet.destination == client)) continue;
            const qz_test_support::ServerPacket read{packet.bytes, 0};
            if (!read.is(qz_protocol::S2CType::Drop)) continue;
            ++drops;
            EXPECT_EQ(read.text("msg"), "Error.");
        }
        EXPECT_EQ(drops, 1u) << qz_server_core::to_text(client);
    }
    // The failing tick has already made some calls, so the counters are noted first and must be
    // unchanged after one more tick. That is how the test sees that a failed driver is left alone.
    const auto frames = stand_in.calls(qz_test_support::Export::RunFrame);
    const auto projections = stand_in.calls(qz_test_support::Export::SnapshotProjection);
    const auto steps = stand_in.calls(qz_test_support::Export::Step);
    // Starts its own capture, so callers must have ended theirs before they call this function.
    testing::internal::CaptureStderr();
    const auto again = world.tick();
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(again.has_value());
    EXPECT_TRUE(again->empty());
    EXPECT_EQ(stand_in.calls(qz_test_support::Export::RunFrame), frames);
    EXPECT_EQ(stand_in.calls(qz_test_support::Export::SnapshotProjection), projections);
    EXPECT_EQ(stand_in.calls(qz_test_support::Export::Step), steps);
}

TEST(ServerTick, AFrameTheMachineRefusesOrCannotAnswerFailsTheServerClosed) {
    struct Case {
        const char* what;
        bool refused;  // else the export itself fails
        std::string reason_start;
    };
    const Case cases[] = {
        {"refused", true,
         "Vorn frame was rejected: frame-rejected QzGameMachine.FrameError.invalidDelta 65"},
        {"export failure", false, "compiled Vorn frame failed: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto world = TickWorld::make(wg::GameMode::Ffa, 2);
        world.connect(native_peer);
        world.connect(gateway_peer);
        // One good tick comes first, so the driver has a last version to read below and the
        // failure strikes a server that is already running.
        world.tick_ok();
        qz_test_support::ExportStandIn stand_in(true);
        if (c.refused) {
            // The scripted reply carries the epoch and revision the driver saw last, so that the
            // rejection it reports is the only thing wrong with it.
            const auto version = *world->driver.last_version();
            stand_in.push(qz_test_support::Export::RunFrame,
                          qz_test_support::ScriptedReply{
                              0,
                              qz_test_support::driver::ScriptedStep{
                                  .epoch = version.epoch,
                                  .revision = version.revision,
                                  .outcome = "frame-rejected "
                                             "QzGameMachine.FrameError.invalidDelta 65"}
                                  .render()});
        } else {
            // A first field other than 0 makes the call itself fail, with no step text to read.
            // The refused case above passes 0 together with a rendered step.
            stand_in.push(qz_test_support::Export::RunFrame, qz_test_support::ScriptedReply{4});
        }
        testing::internal::CaptureStderr();
        const auto out = world.tick();
        const std::string lines = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(out.has_value());
        const std::string abandoned = "qz-server Vorn game machine abandoned: ";
        const auto at = lines.find(abandoned);
        ASSERT_NE(at, std::string::npos) << lines;
        // Cuts out what stands between the prefix and the end of that line. The same text must
        // come back in the failed-closed line below, so both messages are shown to give one
        // reason.
        const std::string reason =
            lines.substr(at + abandoned.size(), lines.find('\n', at) - at - abandoned.size());
        EXPECT_TRUE(reason.starts_with(c.reason_start)) << reason;
        EXPECT_NE(lines.find("qz-server Vorn game machine failed closed (" + reason +
                             "): disconnecting 2 client(s) and removing 2 bot(s)\n"),
                  std::string::npos)
            << lines;
        tick_expect_failed_closed(world, *out, {native_peer, gateway_peer}, stand_in);
    }
}

TEST(ServerTick, AClientTheMachineTimesOutIsDroppedUnderItsFormerName) {
    auto world = TickWorld::make(wg::GameMode::Ffa, 1, {}, Duration::from_millis(200));
    const std::uint8_t slot = world.connect(native_peer, "sleeper");
    testing::internal::CaptureStderr();
    std::optional<srv::Packets> dropping;
    // Nothing reports activity for this client, so the 200 ms run out after some ticks. The loop
    // stops at the first tick that sends the drop, and the limit of 40 keeps a missing timeout
    // from looping forever.
    for (int i = 0; i < 40 && !dropping; ++i) {
        auto out = world.tick_ok();
        for (const auto& packet : out)
            if (packet.destination == native_peer &&
                packet.bytes == world->drop_packet(native_peer, 2).bytes)
                dropping = out;
    }
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(dropping.has_value()) << lines;
    EXPECT_FALSE(world->session.clients.entry(slot).has_value());
    // By now the client's entry is gone, yet the log must still carry the name, so the server has
    // to take the name before it clears the slot.
    EXPECT_NE(lines.find("event=drop index=" + std::to_string(slot)), std::string::npos) << lines;
    EXPECT_NE(lines.find("name=\"sleeper\" reason=Timeout"), std::string::npos) << lines;
    EXPECT_TRUE(world->running());
}

TEST(ServerTick, InDuelTheTimedOutPlayersSeatIsRefilledInTheSameTick) {
    struct Case {
        wg::GameMode mode;
        bool refilled;
    };
    // Duel seats two players and queues the rest; Tdm serves as the contrast, where nobody waits
    // and the queue stays empty.
    for (const auto& c : {Case{wg::GameMode::Duel, true}, Case{wg::GameMode::Tdm, false}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        auto world = TickWorld::make(c.mode, 0, {}, Duration::from_millis(300));
        const std::uint8_t sleeper = world.connect(native_peer, "sleeper");
        const std::uint8_t awake = world.connect(gateway_peer, "awake");
        // The bots come after both humans, so in Duel the humans have the seats and the bots
        // queue. Once the sleeper is gone, three are left: two seated and one queued. Without the
        // refill two would still be queued.
        for (int i = 0; i < 2; ++i) {
            auto added = world->driver.add_bot();
            ASSERT_TRUE(added && added->bot);
            ASSERT_TRUE(world->driver.initialize_bot_brain(
                added->bot->slot, wg::BotProfile::DummyV1, 9u + static_cast<unsigned>(i)));
        }
        testing::internal::CaptureStderr();
        bool dropped = false;
        std::vector<std::string> queues;
        for (int i = 0; i < 60 && !dropped; ++i) {
            (void)world->driver.note_activity(gateway_peer, world.now);
            // The loop ends with the very tick that sent the drop, and the projection below is
            // read without another one. That is what shows the refill happening in the same tick.
            const auto out = world.tick_ok();
            for (const auto& packet : out)
                dropped |= packet.destination == native_peer &&
                           packet.bytes == world->drop_packet(native_peer, 2).bytes;
        }
        (void)testing::internal::GetCapturedStderr();
        ASSERT_TRUE(dropped);
        EXPECT_FALSE(world->session.clients.entry(sleeper).has_value());
        EXPECT_TRUE(world->session.clients.entry(awake).has_value());
        std::size_t queued = 0;
        for (const auto& p : world->driver.projection()) queued += p.queue_position.has_value();
        // Only for the failure message: each slot is followed by q for queued or s for seated, as
        // in "1s 2q 3s ".
        std::string shape;
        for (const auto& p : world->driver.projection())
            shape += std::to_string(p.actor.slot) + (p.queue_position ? "q " : "s ");
        if (c.refilled)
            EXPECT_EQ(queued, 1u) << shape;
        else
            EXPECT_EQ(queued, 0u) << shape;
    }
}

TEST(ServerTick, AProjectionTheServerCannotReadFailsTheServerClosed) {
    auto world = TickWorld::make(wg::GameMode::Ffa, 1);
    world.connect(native_peer);
    world.tick_ok();
    qz_test_support::ExportStandIn stand_in(true);
    // Replaces the answer to the next projection request, so the frame itself succeeds and the
    // failure comes only when the server reads the state afterwards.
    stand_in.corrupt(qz_test_support::Export::SnapshotProjection, 1, "not a projection\n");
    testing::internal::CaptureStderr();
    const auto out = world.tick();
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(world->run_state, srv::RunState::Failed);
    EXPECT_TRUE(world->driver.failed());
    ASSERT_FALSE(out->empty());
    std::size_t drops = 0;
    for (const auto& packet : *out)
        drops += packet.bytes == world->drop_packet(native_peer, 0).bytes;
    EXPECT_EQ(drops, 1u);
    for (const auto& packet : *out) EXPECT_NE(packet.bytes[0], 13);
    EXPECT_NE(lines.find("abandoned"), std::string::npos) << lines;
    EXPECT_EQ(world->session.clients.human_count(), 0u);
    tick_expect_failed_closed(world, *out, {native_peer}, stand_in);
}

TEST(ServerTick, ACompositionFailureAbandonsTheDriverWithItsMessage) {
    // Two identical servers: the second shows the text the first one's next
    // projection will carry, in which a flag at its base then names a carrier
    // no slot holds.
    auto build = [] {
        auto world = TickWorld::make(wg::GameMode::Ctf, 1);
        world.connect(native_peer);
        world.tick_ok();
        return world;
    };
    auto shown = build();
    std::string text;
    {
        // Repeats by hand what the other server's tick will do: move the clock one step, run a
        // frame with the same arguments, then ask for the projection. A different argument here
        // could make the captured text differ from that server's own.
        shown.now = shown.now.plus(shown.step);
        const auto frame_ms =
            static_cast<std::uint64_t>(qz_server::config::step_msec(shown->parameters).count());
        ASSERT_TRUE(
            shown->driver.step_frame({shown.now, frame_ms, shown->config.antilag_mask,
                                      static_cast<std::uint16_t>(shown->config.antilag_max_ms)}));
        qz_test_support::ExportStandIn stand_in(true);
        ASSERT_TRUE(shown->driver.snapshot_projection());
        text = stand_in.last_response;
    }
    // The leading newline ties the match to the start of a line. The replacement turns a flag
    // without a carrier into one carried by slot 7 with the number 999, which the error message
    // shows as 7:999, and leaves the rest of the line alone.
    const std::string at_base = "\nflag 1 0 255 0 ";
    const auto at = text.find(at_base);
    ASSERT_NE(at, std::string::npos) << text;
    text.replace(at, at_base.size(), "\nflag 1 1 7 999 ");

    auto world = build();
    qz_test_support::ExportStandIn stand_in(true);
    stand_in.corrupt(qz_test_support::Export::SnapshotProjection, 1, text);
    testing::internal::CaptureStderr();
    const auto out = world.tick();
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(out.has_value());
    EXPECT_EQ(world->run_state, srv::RunState::Failed);
    EXPECT_TRUE(world->driver.failed());
    // The altered text still parses, so the failure arises while the parts are checked against
    // each other. The whole message is compared to tell this path from an unreadable projection.
    EXPECT_NE(lines.find("qz-server Vorn game machine abandoned: Vorn game machine "
                         "executor failed closed: projected flag carrier 7:999 is missing from "
                         "slot projection\n"),
              std::string::npos)
        << lines;
    std::size_t drops = 0;
    for (const auto& packet : *out) {
        EXPECT_NE(packet.bytes[0], 13);
        drops += packet.bytes == world->drop_packet(native_peer, 0).bytes;
    }
    EXPECT_EQ(drops, 1u);
    tick_expect_failed_closed(world, *out, {native_peer}, stand_in);
}

// What the image a client holds says of one slot's player.
struct TickPlayerSeen {
    bool dead = false;
};
// A player's entity index is its slot number, so the slot leads straight to its part of the image.
TickPlayerSeen tick_player_in(std::span<const std::uint8_t> image, std::uint8_t slot) {
    return {image[layout::entity_offset(slot) + layout::player::dead.offset] != 0};
}

// Also false for a slot that is missing from the projection, so a false result alone does not
// prove that a dead player is there.
bool tick_alive(const srv::Server& server, std::uint8_t slot) {
    for (const auto& p : server.driver.projection())
        if (p.actor.slot == slot)
            return std::holds_alternative<qz_game_machine::ProjectionLife::Alive>(p.life.value);
    return false;
}

TEST(ServerTick, AHumanJoiningARunningClanArenaRoundWaitsDeadForTheNextRound) {
    auto world = TickWorld::make(wg::GameMode::ClanArena, 0);
    // Bots that never fire: nobody dies unless the test says so.
    std::vector<std::uint8_t> bots;
    for (int i = 0; i < 4; ++i) {
        auto added = world->driver.add_bot();
        ASSERT_TRUE(added && added->bot);
        bots.push_back(added->bot->slot);
        ASSERT_TRUE(world->driver.initialize_bot_brain(added->bot->slot, wg::BotProfile::DummyV1,
                                                       40u + static_cast<unsigned>(i)));
    }
    testing::internal::CaptureStderr();
    // Seated bots are always ready: a countdown, the match, then the first
    // round once everybody is back from the match-start reset.
    int ticks = 0;
    // The limit of 2000 ticks only prevents an endless loop; whether the match really began is
    // asserted after the loop.
    while (world->driver.match_phase() != 1 && ticks < 2000) {
        world.tick_ok();
        ++ticks;
    }
    // Phase 1 can begin before the bots are back from the reset, so these ticks give the first
    // round time to start. The check that every bot is alive confirms it.
    for (int i = 0; i < 200; ++i) world.tick_ok();
    (void)testing::internal::GetCapturedStderr();
    ASSERT_EQ(world->driver.match_phase(), 1);
    for (const std::uint8_t bot : bots) ASSERT_TRUE(tick_alive(*world, bot)) << int(bot);

    const std::uint8_t human = world.connect(native_peer, "late");
    ASSERT_FALSE(tick_alive(*world, human));
    // Starts empty, like a client that has just joined, so the first packet must be a full image
    // for the comparison to hold.
    std::vector<std::uint8_t> held;
    // Each tick's state packet, applied to what the client holds.
    const auto receive = [&](const srv::Packets& out) {
        // Uses EXPECT because the lambda returns a value, which ASSERT does not allow. After a
        // failure it returns a default result that says not dead.
        const auto seen = state_packets(out);
        EXPECT_EQ(seen.size(), 1u);
        if (seen.size() != 1) return TickPlayerSeen{};
        auto applied = qz_test_support::apply_state_packet(seen[0].packet, held);
        EXPECT_TRUE(applied.has_value());
        if (!applied) return TickPlayerSeen{};
        held = std::move(*applied);
        EXPECT_EQ(held, newest_image(*world));
        // Acknowledged only after the image has been applied and compared, so the next delta
        // starts from exactly what the client holds.
        world.acknowledge(human);
        return tick_player_in(held, human);
    };
    // Its respawn is due at once and refused while the round runs: the
    // frames go on and the client sees itself dead.
    for (int i = 0; i < 30; ++i) {
        const auto seen = receive(world.tick_ok());
        ASSERT_TRUE(world->running());
        EXPECT_TRUE(seen.dead) << i;
        const auto view = qz_protocol::legacy_wire::WireGameStateView::from_bytes(held);
        const std::size_t at = layout::entity_offset(human);
        // The respawn time is already reached while the player is still dead, which shows that the
        // running round holds the player back and not the timer.
        EXPECT_LE(image_u32(held, at + layout::player::respawn_time.offset), view->time_current());
    }

    // Gold's bots give up: Cyan wins the round, everybody is reset for the
    // next one, and the newcomer comes back with the others.
    for (const auto& p : std::vector(world->driver.projection())) {
        if (p.bot && p.team == 2) {
            ASSERT_TRUE(world->driver.kill_input(p.actor.slot));
        }
    }
    int waited = 0;
    // Counts the ticks in which the newcomer is still dead. Leaving by the break keeps waited
    // below 200, so reaching 200 means that the player never came back.
    for (; waited < 200; ++waited) {
        const auto seen = receive(world.tick_ok());
        ASSERT_TRUE(world->running());
        if (!seen.dead) break;
    }
    ASSERT_LT(waited, 200);
    EXPECT_GT(waited, 0);  // the intermission after the round
    EXPECT_EQ(world->driver.cyan_score(), 1);
    EXPECT_TRUE(tick_alive(*world, human));
    // And plays on in the new round.
    for (int i = 0; i < 60; ++i) EXPECT_FALSE(receive(world.tick_ok()).dead) << i;
    // The bots never fire, so after the reset nobody has a reason to die and every slot must still
    // be alive.
    for (const auto& p : world->driver.projection())
        EXPECT_TRUE(tick_alive(*world, p.actor.slot)) << int(p.actor.slot);
}

// FNV-1a over every image of the run, the beams' direction fields left out:
// they come from the platform's sine and cosine.
std::uint64_t tick_run_digest(wg::GameMode mode, int ticks) {
    auto world = TickWorld::make(mode, 8);
    std::uint64_t digest = 0xcbf29ce484222325ull;
    for (int i = 0; i < ticks; ++i) {
        const auto out = world.tick_ok();
        EXPECT_TRUE(world->running()) << "tick " << i;
        // There are no humans in this run, so no state packet may be sent. The digest reads the
        // images from the history instead.
        EXPECT_TRUE(state_packets(out).empty());
        auto image = newest_image(*world);
        for (std::uint32_t e = 0; e < layout::max_entities; ++e) {
            const std::size_t at = layout::entity_offset(e);
            const auto type = image_i16(image, at + layout::entity::type.offset);
            // Types 3 and 4 are the entities whose bytes include a beam direction. Clearing those
            // bytes for another type would wipe unrelated fields and hide differences in them.
            if (type != 3 && type != 4) continue;
            for (std::size_t b = 0; b < layout::beam::direction.size; ++b)
                image[at + layout::beam::direction.offset + b] = 0;
        }
        // The digest runs on from tick to tick, so a difference in one image also changes the
        // final value. The multiplication wraps modulo 2^64, which is well defined for unsigned
        // numbers.
        for (const std::uint8_t byte : image) {
            digest ^= byte;
            digest *= 0x100000001b3ull;
        }
    }
    return digest;
}

TEST(ServerTick, AScriptedRunOfEightBotsRepeatsItsImages) {
    struct Case {
        wg::GameMode mode;
        std::uint64_t digest;
    };
    const Case cases[] = {{wg::GameMode::Duel, 0x712dcc5630f49a95ull},
                          {wg::GameMode::Ctf, 0xd0568ede5de97755ull}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        const std::uint64_t first = tick_run_digest(c.mode, 300);
        // The second run in the same process must give the same digest, which would fail if a run
        // left state behind that the next one picked up.
        EXPECT_EQ(first, tick_run_digest(c.mode, 300));
        // Compares with a fixed value, so a change in the images or in how the bots play shows up
        // even when both runs agree. The failure message prints the new digest in hexadecimal,
        // ready for the table if the change was intended.
        EXPECT_EQ(first, c.digest) << std::hex << first;
    }
}

}  // namespace server_tick_test
