// Changing the running world between ticks: the map restart, one game
// parameter, the map change with its refusals, and managed bots.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "server/world/world.hpp"
#include "tests/support/ClientPackets.hpp"
#include "tests/support/DriverFixtures.hpp"
#include "tests/support/ExportStandIn.hpp"
#include "tests/support/InProcessServer.hpp"
#include "tests/support/MapTexts.hpp"
#include "tests/support/TempDirectory.hpp"

namespace world_changes_test {

namespace ip = qz_test_support::in_process;
namespace qs = qz_server::server;
namespace vgm = qz_server::vorn_game_machine;
namespace cp = qz_test_support::client_packets;
using qz_server_core::Duration;
using qz_server_core::Instant;

// The clock of these tests starts 2 s in, at 2'000'000'000 ns. Humans join at this instant and
// later instants are made by adding to it, so no tick in a test lies before the joins.
const Instant joinedAt = Instant::from_nanos(2'000'000'000);

using qz_test_support::map_texts::bundled_text;
using qz_test_support::map_texts::map_with_spawns;

// A server whose running map is a copy of the bundled one in a directory
// of its own, with further maps beside it.
struct MapFolder {
    // The map change reads its files from this directory while a test runs, so the folder is kept
    // alive beside the server that uses it.
    qz_test_support::TempDirectory directory;
    std::filesystem::path running;

    // arena2 gets the same map text as qzmap1 under another name, and no .qz.toml beside it. A
    // change to it therefore shows in the name and path rather than in the geometry, and a test
    // that wants a bad sidecar can write one itself.
    MapFolder() {
        running = directory.write("qzmap1.map", bundled_text("maps/qzmap1.map"));
        directory.write("qzmap1.qz.toml", bundled_text("maps/qzmap1.qz.toml"));
        directory.write("arena2.map", bundled_text("maps/qzmap1.map"));
    }
    // Sets the configured path and name and leaves server.map as it was built. The path matters
    // because the map change looks for its target in the same directory: arena2 is expected at
    // arena2.map beside the running file.
    void serve(qs::Server& server) const {
        server.config.map_path = running.string();
        server.config.map_name = "qzmap1";
    }
};

// Human i joins from test address 10 + i, which is how the tests later find the packets meant for
// it. A join that yields no slot is skipped, so the result can be shorter than count, and tests
// that depend on the number compare the size first.
std::vector<std::uint8_t> connect_humans(qs::Server& server, int count) {
    std::vector<std::uint8_t> slots;
    for (int i = 0; i < count; ++i) {
        const auto joined = ip::connect_human_at(
            server, ip::test_address(static_cast<std::uint8_t>(10 + i)), joinedAt);
        if (joined.slot) slots.push_back(*joined.slot);
    }
    return slots;
}

// Ticks until the match runs; the clients keep sending activity notes.
bool run_until_active(qs::Server& server, Instant& now) {
    // Readying everyone first lets the ticks below carry the match from warmup into phase 1, the
    // running phase.
    server.ready_all();
    // The bound keeps a match that does not start from hanging the test: 2000 ticks of 33 ms are
    // 66 s of simulated time. The caller's now is advanced in place, so its next call continues
    // from the last tick instead of stepping back in time.
    for (int i = 0; i < 2000 && server.driver.match_phase() != 1; ++i) {
        now = now.plus(Duration::from_millis(33));
        if (!server.tick(now)) return false;
    }
    // The loop also ends when the bound is used up, so the phase is read once more to tell the two
    // endings apart.
    return server.driver.match_phase() == 1;
}

std::vector<std::string> messages_to(const qs::Packets& packets,
                                     const qz_server_core::SocketAddress& to) {
    return cp::texts_to(packets, to);
}

// The first byte of a packet is its message type. The emptiness test has to come first, because it
// keeps the index from reading past an empty packet.
bool is_mapchange(const qz_server::transport::OutboundPacket& packet) {
    return !packet.bytes.empty() &&
           packet.bytes[0] == static_cast<std::uint8_t>(qz_protocol::S2CType::MapChange);
}

// Counts over all destinations, so a change told to two clients gives 2.
std::size_t mapchanges_in(const qs::Packets& packets) {
    return static_cast<std::size_t>(std::ranges::count_if(packets, is_mapchange));
}

// A ChangeFailure carries an error and the packets still to be sent. This turns the error into
// text; the tests look at the packets separately, since a refusal leaves them empty while a
// machine failure puts the drops there.
std::string error_text(const qs::Server::ChangeFailure& failure) {
    return qz_server::display(failure.error);
}

// Looks in the client table of the session, not in the machine's projection. An empty slot list
// gives true, so the answer means something only when the joins succeeded.
bool all_connected(const qs::Server& server, const std::vector<std::uint8_t>& slots) {
    return std::ranges::all_of(
        slots, [&](std::uint8_t slot) { return server.session.clients.entry(slot).has_value(); });
}

// Dirties the session state that a restart may touch, restarts in warmup, then sorts the fields
// into those that survive (generation, votes, configuration, connections, capabilities) and those
// that start over (history, input timing, latency).
TEST(MapRestart, InWarmupKeepsGenerationVotesAndConfigurationAndResetsTheSession) {
    qs::Server server = ip::make_server();
    const auto slots = connect_humans(server, 2);
    ASSERT_EQ(slots.size(), 2u);
    ASSERT_TRUE(ip::add_bot(server));
    Instant now = joinedAt;
    for (int i = 0; i < 5; ++i) {
        now = now.plus(Duration::from_millis(33));
        ASSERT_TRUE(server.tick(now));
    }
    ASSERT_FALSE(server.session.history.empty());
    // Neither 0 nor 1, so a restart that reset the generation or counted it up would show: the
    // first gives 0, the second 5.
    server.session.map_generation = 4;
    // The voter has to be in the table before it can cast. It is the one live voter here, so its
    // single ballot passes the vote at once.
    server.votes.reconcile(std::vector<qs::vote::LiveVoter>{{1, slots[0]}});
    ASSERT_EQ(server.votes.cast(1, slots[0], "fraglimit", "9", now).kind,
              qs::vote::VoteOutcome::Kind::Passed);
    // Written straight into the table so that there is a ballot to compare after the restart,
    // whatever the passed vote left behind.
    server.votes.voters[0].ballots.push_back({"map", "x"});
    const auto votes_before = server.votes.voters;
    // The values from here to the latency report differ from their reset values. Without them the
    // checks below would hold even if the restart touched nothing.
    server.session.slots[slots[0]].latency_samples = 3;
    server.session.slots[slots[0]].latency_max = 90;
    server.session.slots[slots[1]].latency_mean = 12.5;
    server.session.slots[slots[1]].ctf_v1 = true;
    server.session.slots[slots[1]].map_generation = 3;
    server.session.input_timing[slots[0]].newest_timed_sequence = 8;
    server.last_latency_report_at = now;
    // Taken before the call: the epoch must grow by exactly one, while the roster, two humans and
    // a bot, must come over to the new world with its size unchanged.
    const auto epoch = server.driver.epoch();
    const auto roster = server.driver.projection().size();
    const auto config_before = server.config.map_name + "|" + server.config.map_path;

    const auto restarted = server.map_restart(now);
    ASSERT_TRUE(restarted) << error_text(restarted.error());
    EXPECT_EQ(server.driver.epoch(), epoch + 1);
    EXPECT_EQ(server.driver.projection().size(), roster);
    const auto texts = messages_to(*restarted, ip::test_address(10));
    // No match was running in warmup, so there is none to announce as ended. The next test covers
    // the other case.
    EXPECT_EQ(std::ranges::count(texts, "Match has ended."), 0);
    EXPECT_EQ(mapchanges_in(*restarted), 0u);
    EXPECT_EQ(server.session.map_generation, 4);
    EXPECT_EQ(server.votes.voters, votes_before);
    EXPECT_EQ(server.config.map_name + "|" + server.config.map_path, config_before);
    EXPECT_TRUE(all_connected(server, slots));

    EXPECT_TRUE(server.session.history.empty());
    // The floor is worked out from the driver's frame time after the restart, so the expected
    // value belongs to the new world's clock and not to the old one's.
    const std::int32_t floor_ms =
        qs::client_session::input_floor_ms(server.driver.frame_ms_total());
    // Goes through all eight slots, including those nobody used, because the reset covers the
    // whole table and not just the connected clients.
    for (std::uint8_t slot = 0; slot < 8; ++slot) {
        SCOPED_TRACE(int(slot));
        EXPECT_EQ(server.session.input_timing[slot],
                  (qs::client_session::InputTiming{std::nullopt, floor_ms}));
        const auto& record = server.session.slots[slot];
        EXPECT_EQ(record.latency_samples, 0u);
        EXPECT_EQ(record.latency_mean, 0.0);
        EXPECT_EQ(record.latency_max, 0);
        // The generation a client last reported is not part of the reset: the 3 written to the
        // second human's record stays, while the latency figures in the same record go back to
        // zero.
        EXPECT_EQ(record.map_generation, slot == slots[1] ? 3 : 0);
    }
    EXPECT_TRUE(server.session.slots[slots[1]].ctf_v1);
    EXPECT_FALSE(server.last_latency_report_at.has_value());
}

// The same restart with a match running. The end of the match is announced to the clients, the
// epoch still moves by one, and the new world begins in phase 0 instead of carrying on in phase 1.
TEST(MapRestart, DuringAMatchTheMatchEndComesFirst) {
    qs::Server server = ip::make_server();
    connect_humans(server, 2);
    Instant now = joinedAt;
    ASSERT_TRUE(run_until_active(server, now));
    const auto epoch = server.driver.epoch();
    const auto restarted = server.map_restart(now);
    ASSERT_TRUE(restarted) << error_text(restarted.error());
    const auto texts = messages_to(*restarted, ip::test_address(10));
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Match has ended.");
    EXPECT_EQ(server.driver.epoch(), epoch + 1);
    EXPECT_EQ(server.driver.match_phase(), 0);
}

// Builds a game map by the two real steps, loading the file and converting the result, so that a
// test can put a map in place without a map change. It throws on failure because gtest's ASSERT
// macros cannot be used in a function that returns a value.
qz_server::game_map::GameMap game_map_of(const std::string& text) {
    qz_test_support::TempDirectory directory;
    const auto path = directory.write("m.map", text);
    auto parsed = qz_map::Map::load(path.string());
    if (!parsed) throw std::runtime_error(qz_map::display(parsed.error()));
    auto converted = qz_server::game_map::GameMap::from_map(std::move(*parsed));
    if (!converted) throw std::runtime_error(qz_server::game_map_error::display(converted.error()));
    // The dereferenced result is not a local variable by name, so without the move the whole map
    // would be copied on return.
    return std::move(*converted);
}

// 65 spawns the host takes and the machine does not: the running world stays.
TEST(MapRestart, AWorldTheMachineRefusesKeepsTheRunningOne) {
    qs::Server server = ip::make_server();
    const auto slots = connect_humans(server, 2);
    Instant now = joinedAt;
    ASSERT_TRUE(run_until_active(server, now));
    // Only the host's map is swapped, and the machine still runs the old world. The restart builds
    // its new world from server.map, which is how the 65 spawns reach the machine.
    server.map = game_map_of(map_with_spawns(65));
    const auto epoch = server.driver.epoch();
    // Captures what is logged to stderr during the refusal, so that an expected failure does not
    // clutter the test output. The text is thrown away.
    testing::internal::CaptureStderr();
    const auto restarted = server.map_restart(now);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(restarted);
    EXPECT_TRUE(
        error_text(restarted.error())
            .starts_with(
                "game map error: invalid game map: the game machine refused the new world: "))
        << error_text(restarted.error());
    // No packets and a phase still at 1 show that the refusal comes before the running match is
    // ended. Had the match ended first, clients would have been told so although the old world
    // goes on.
    EXPECT_TRUE(restarted.error().packets.empty());
    EXPECT_EQ(server.driver.epoch(), epoch);
    EXPECT_EQ(server.driver.match_phase(), 1);
    // A refused world is an answer from a working machine, not a fault of it, so the driver must
    // stay usable and the server running.
    EXPECT_FALSE(server.driver.failed());
    EXPECT_TRUE(server.running());
    EXPECT_TRUE(all_connected(server, slots));
}

// A new world's clock starts at the caller's instant, whichever way it comes:
// clients silent since then are timed out a client timeout after it, not
// before and not never.
TEST(MapRestart, SilentClientsTimeOutMeasuredFromTheGivenInstant) {
    using Change = std::function<bool(qs::Server&, Instant)>;
    // The three ways to a new world: the restart, a new epoch under freshly built rules, and a map
    // change. They share one signature so that the same timing check can run over each.
    const std::pair<const char*, Change> changes[] = {
        {"map restart",
         [](qs::Server& server, Instant at) { return server.map_restart(at).has_value(); }},
        {"fresh epoch",
         [](qs::Server& server, Instant at) {
             // The rules are built from the server's current parameters and map, so this route
             // changes the epoch and the clock but not the settings.
             const auto rules =
                 qs::Server::build_live_rules(server.parameters, server.map, std::nullopt, 0);
             return rules && server.restart_game_world_as(0, *rules, at).has_value();
         }},
        {"map change",
         [](qs::Server& server, Instant at) {
             return server.change_map_with_preset("arena2", std::nullopt, at).has_value();
         }},
    };
    const Duration timeout = Duration::from_millis(2000);
    const Duration frame = Duration::from_millis(33);
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        MapFolder folder;
        qs::Server server = ip::make_server();
        folder.serve(server);
        // The configuration wants milliseconds and Duration holds nanoseconds: 2'000'000'000 /
        // 1'000'000 gives 2000.
        server.config.client_timeout = std::chrono::milliseconds(timeout.ns / 1'000'000);
        const auto slots = connect_humans(server, 2);
        ASSERT_EQ(slots.size(), 2u);
        // The gap of 500 ms tells the two possible starting points apart. Clients join at 2.0 s
        // and the change comes at 2.5 s, so a timeout counted from the join would fall at 4.0 s
        // and one counted from the change at 4.5 s.
        const Instant changed_at = joinedAt.plus(Duration::from_millis(500));
        testing::internal::CaptureStderr();
        const bool changed = change(server, changed_at);
        testing::internal::GetCapturedStderr();
        ASSERT_TRUE(changed);
        Instant now = changed_at;
        // Stops at the last frame before the timeout. With frames of 33 ms that is the 60th, 1980
        // ms after the change and 1480 ms past the point where the join-based count would have
        // only 500 ms left, so a clock that was not restarted would already have dropped both
        // humans.
        while (now.plus(frame) < changed_at.plus(timeout)) {
            now = now.plus(frame);
            ASSERT_TRUE(server.tick(now));
        }
        EXPECT_TRUE(all_connected(server, slots));
        // The first of these frames lies 2013 ms after the change and so past the 2000 ms timeout;
        // the second gives one frame of slack. A clock set too far ahead would leave the clients
        // connected here.
        for (int i = 0; i < 2; ++i) {
            now = now.plus(frame);
            ASSERT_TRUE(server.tick(now));
        }
        for (const std::uint8_t slot : slots) EXPECT_FALSE(server.session.clients.entry(slot));
    }
}

std::optional<qz_server::presets::PresetKind> presets_standard() {
    return qz_server::presets::PresetKind::Standard;
}

// A frag limit set explicitly, so that a value which has to stay can be recognised as 10 and does
// not depend on the default.
ip::ServerOptions fraglimit_ten() {
    ip::ServerOptions options;
    options.parameters = {{"g_fraglimit", "10"}};
    return options;
}

// A forwarding stand-in: the real machine, every call counted.
struct Counted {
    qz_test_support::ExportStandIn stand_in{true};
    std::uint64_t steps() const { return stand_in.calls(qz_test_support::Export::Step); }
};

// Runs each setting on a server of its own and checks three effects apart from one another: the
// text sent to a client, the value in the parameter table, and whether the machine was stepped at
// all.
TEST(ApplyGameParam, WhatReachesTheTableTheMachineAndTheClients) {
    struct Case {
        std::string key;
        std::string value;
        // Compared as the start of the last text. None means that the client must get no text,
        // which is also what an accepted change gives.
        std::optional<std::string> broadcast;
        std::optional<std::string> stored;  // none: as before
        // True also for values the machine refuses, since it has to be asked before it can refuse.
        bool sent;
    };
    // A refusal names the setting and the value as written, not the raw
    // number the machine was given.
    const std::string refused = ": the game refuses that value";
    // Numbers are read from the front and the rest is dropped: "5000xyz" stores 5000, and "10abc"
    // reads as the 10 already stored, so nothing is sent. Text with no leading number is refused
    // before the machine is asked. g_fps and g_shaftrange are stored without a step, while 30001
    // for g_rail_damage is stepped, refused and not stored.
    const Case cases[] = {
        {"g_fraglimit", "10abc", std::nullopt, std::nullopt, false},  // stored "10"
        {"g_fraglimit", "20", std::nullopt, "20", true},
        {"g_fps", "60", std::nullopt, "60", false},
        {"g_shaftrange", "4000", std::nullopt, "4000", false},
        {"g_gravity", "abc", "Couldn't set g_gravity: not a number", std::nullopt, false},
        {"g_fps", "x", "Couldn't set g_fps: not a number", std::nullopt, false},
        {"g_timelimit", "", "Couldn't set g_timelimit: not a number", std::nullopt, false},
        {"g_gravity", "5000xyz", std::nullopt, "5000", true},
        {"g_nosuchrule", "1", "Couldn't set g_nosuchrule: no canonical Vorn rule exists",
         std::nullopt, false},
        // The radius travels to a new machine in 16 bits: the server knows
        // the range itself.
        {"g_player_radius", "99999999", "Couldn't set g_player_radius to 99999999" + refused,
         std::nullopt, false},
        {"g_rail_damage", "30001", "Couldn't set g_rail_damage to 30001" + refused, std::nullopt,
         true},
        {"g_gravity", "-5", "Couldn't set g_gravity to -5" + refused, std::nullopt, true},
        {"g_rocketspeed", "-0", "Couldn't set g_rocketspeed to -0" + refused, std::nullopt, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " " + c.value);
        qs::Server server = ip::make_server(fraglimit_ten());
        ip::connect_human_at(server, ip::test_address(10), joinedAt);
        // Made after the join, so that the steps of the join are not counted and any step seen
        // belongs to the parameter change.
        Counted counted;
        const auto before = server.parameters.get(c.key);
        // Copied into a string of its own before the call, so the comparison cannot follow a
        // change made in the table.
        const std::optional<std::string> stored_before =
            before ? std::optional<std::string>(*before) : std::nullopt;
        const qs::Packets packets = server.apply_game_param(c.key, c.value);
        const auto texts = messages_to(packets, ip::test_address(10));
        if (c.broadcast) {
            ASSERT_FALSE(texts.empty());
            EXPECT_TRUE(texts.back().starts_with(*c.broadcast)) << texts.back();
            // The machine's own wording must not leak into what players read.
            EXPECT_EQ(texts.back().find("QzGameMachine"), std::string::npos) << texts.back();
        } else {
            EXPECT_TRUE(texts.empty());
        }
        const auto after = server.parameters.get(c.key);
        const std::optional<std::string> stored_after =
            after ? std::optional<std::string>(*after) : std::nullopt;
        // With no expected value the table has to match its earlier state, which includes a key
        // that was absent and must stay absent.
        EXPECT_EQ(stored_after, c.stored ? c.stored : stored_before);
        EXPECT_EQ(counted.steps() > 0, c.sent);
        EXPECT_FALSE(server.driver.failed());
    }
}

// The heads must show the new limit straight after the call, with no tick in between. With nobody
// connected there is also nobody to send a packet to.
TEST(ApplyGameParam, AnAcceptedChangeRefreshesTheSnapshotHeads) {
    qs::Server server = ip::make_server();
    EXPECT_TRUE(server.apply_game_param("g_fraglimit", "25").empty());
    ASSERT_TRUE(server.driver.snapshot_heads());
    EXPECT_EQ(server.driver.snapshot_heads()->rules.frag_limit, 25u);
}

// Contrast with a refusal: here the answer of the machine cannot be read, so its state is no
// longer known. The server fails, the client is dropped, and the table keeps 10 because the new
// value is stored only once the machine has accepted it.
TEST(ApplyGameParam, AMachineFailureDropsEveryoneAndKeepsTheTable) {
    qs::Server server = ip::make_server(fraglimit_ten());
    ip::connect_human_at(server, ip::test_address(10), joinedAt);
    Counted counted;
    counted.stand_in.corrupt(qz_test_support::Export::Step, 1, "not a response");
    testing::internal::CaptureStderr();
    const qs::Packets packets = server.apply_game_param("g_fraglimit", "30");
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(cp::drop_text_to(packets, ip::test_address(10)), "Error.");
    EXPECT_EQ(server.parameters.get("g_fraglimit"), "10");
    EXPECT_EQ(server.run_state, qs::RunState::Failed);
}

// What a refused change must leave as it was.
struct WorldState {
    std::uint64_t epoch;
    std::int32_t generation;
    std::string map_name;
    std::string map_path;
    // The spawn count stands in for the map itself. It cannot tell arena2 from qzmap1, which share
    // their text, but it does show the crowded map with its 65 spawns; the name and path cover the
    // rest.
    std::size_t spawns;
    std::vector<qs::vote::Voter> voters;
    std::optional<std::string> g_mode;
    std::uint8_t phase;

    // Copies the values out, so a state taken before a change stays as it was while the server
    // moves on.
    static WorldState of(const qs::Server& server) {
        const auto mode = server.parameters.get("g_mode");
        return {server.driver.epoch(),
                server.session.map_generation,
                server.config.map_name,
                server.config.map_path,
                server.map.spawns.size(),
                server.votes.voters,
                mode ? std::optional<std::string>(*mode) : std::nullopt,
                server.driver.match_phase()};
    }
    // Defaulted, so a field added to the struct joins the comparison without further work.
    bool operator==(const WorldState&) const = default;
};

// Two humans on the running map, one ballot cast, the match running.
struct ChangeFixture {
    // Declared before the server and therefore destroyed after it, so the map files outlast the
    // server configured to use them.
    MapFolder folder;
    qs::Server server = ip::make_server();
    std::vector<std::uint8_t> slots;
    Instant now = joinedAt;

    // Passing false leaves the server in warmup; otherwise now ends at the tick in which the match
    // began, and a test should pass that instant on to the change.
    explicit ChangeFixture(bool active = true) {
        folder.serve(server);
        slots = connect_humans(server, 2);
        if (active) run_until_active(server, now);
        // The voters are taken from the machine's projection, so their occupant epochs and slots
        // are the real ones. Invented pairs would not match the people in the world.
        std::vector<qs::vote::LiveVoter> live;
        for (const auto& p : server.driver.projection())
            live.push_back({p.actor.occupant_epoch, p.actor.slot});
        server.votes.reconcile(live);
        // One ballot in the table makes both outcomes visible: a refused change has to keep it and
        // a committed one has to clear it.
        server.votes.voters[0].ballots.push_back({"map", "elsewhere"});
    }
    qz_server_core::SocketAddress address(std::size_t i) const {
        return ip::test_address(static_cast<std::uint8_t>(10 + i));
    }
};

// The first line of each well-formed scripted plan. The line after it holds the verdict, refuse or
// commit, with its arguments.
const std::string policyHeader = "map-policy-plan v4\n";

// Covers a refusal at each stage: reading the file, checking the layout and sidecar, resolving the
// policy, and installing the world. Each case starts from a running match and compares the whole
// state before and after.
TEST(ChangeMap, RefusalsChangeNothing) {
    struct Case {
        std::string name;
        std::string map;
        std::string file;      // written as the map when not empty
        std::string sidecar;   // written beside it when not empty
        std::string reply;     // the plan, scripted when not empty
        std::string expected;  // the error's display text, its start
    };
    // In the scripted refusals the numbers name modes and counts: "incapable-clients 3 2" reads as
    // ctf with 2 clients, and 7 as sacrifice. Mode 2, tdm, needs no capability, so that refusal
    // makes no sense and is reported as a failed plan. The policy file case expects an empty
    // start, which accepts any error text, so there the unchanged state is what counts.
    const Case cases[] = {
        {"missing file", "nosuch", "", "", "",
         "game map error: cannot read map: No such file or directory"},
        {"unparsable", "broken", "<map><world><poly>", "", "", "game map error: invalid map: "},
        {"sacrifice layout", "souls", "", "", "",
         "game map error: invalid game map: invalid Sacrifice layout: "},
        {"policy file", "arena2", "", "schema = x\n", "", ""},
        {"plan fails", "arena2", "", "", "garbage\n",
         "Vorn game machine executor failed closed: map policy did not resolve: "},
        {"unplayable", "arena2", "", "", policyHeader + "refuse unplayable 3\n",
         "'arena2' is authored for ctf, which it cannot host"},
        {"incompatible preset", "arena2", "", "", policyHeader + "refuse incompatible-preset 1 2\n",
         "the heavyweight preset does not apply to tdm"},
        {"incapable ctf", "arena2", "", "", policyHeader + "refuse incapable-clients 3 2\n",
         "cannot enable ctf while 2 connected client(s) lack ctf-v1 support"},
        {"incapable sacrifice", "arena2", "", "", policyHeader + "refuse incapable-clients 7 1\n",
         "cannot enable sacrifice while 1 connected client(s) lack sacrifice-v1 support"},
        {"incapable other", "arena2", "", "", policyHeader + "refuse incapable-clients 2 1\n",
         "Vorn game machine executor failed closed: map policy did not resolve: "
         "incapable-clients refusal for tdm"},
        {"refused world", "crowded", map_with_spawns(65), "", "",
         "game map error: invalid game map: the game machine refused the new world: "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ChangeFixture fixture;
        qs::Server& server = fixture.server;
        if (!c.file.empty()) fixture.folder.directory.write(c.map + ".map", c.file);
        if (c.name == "sacrifice layout") {
            std::string text = bundled_text("maps/qzmap1.map");
            const std::string soul = "<soulspawn><x>0</x><y>16</y><z>-128</z></soulspawn>";
            // Puts two more soul spawns in front of the one found, one a repeat of it and one at x
            // 64, which the Sacrifice layout does not allow. Should the bundled map lose that
            // element, find gives npos and insert throws, so the case cannot pass by accident.
            text.insert(text.find(soul),
                        soul + "<soulspawn><x>64</x><y>16</y><z>-128</z></soulspawn>");
            fixture.folder.directory.write(c.map + ".map", text);
        }
        if (!c.sidecar.empty()) fixture.folder.directory.write(c.map + ".qz.toml", c.sidecar);
        // Made after the fixture, so that joining and starting the match do not use up the
        // scripted plan.
        qz_test_support::ExportStandIn stand_in(true);
        // Without a scripted reply the real resolver answers, which is how the crowded map gets as
        // far as the machine's own refusal.
        if (!c.reply.empty()) {
            stand_in.push(qz_test_support::Export::MapPolicyResolve, {0, c.reply});
        }
        // Taken as late as possible, so that a difference can come only from the change under
        // test.
        const WorldState before = WorldState::of(server);
        testing::internal::CaptureStderr();
        const auto changed = server.change_map_with_preset(c.map, std::nullopt, fixture.now);
        testing::internal::GetCapturedStderr();
        ASSERT_FALSE(changed);
        EXPECT_TRUE(error_text(changed.error()).starts_with(c.expected))
            << error_text(changed.error());
        EXPECT_TRUE(changed.error().packets.empty());
        EXPECT_EQ(WorldState::of(server), before);
        EXPECT_FALSE(server.driver.failed());
        EXPECT_TRUE(all_connected(server, fixture.slots));
    }
}

// Bots are no clients; each human counts for each capability it lacks.
TEST(ChangeMap, ThePlanCountsConnectedHumansLackingEachCapability) {
    // The first human has both capabilities, the second lacks sacrifice, and the bot has neither.
    // The expected counts are therefore 0 for ctf and 1 for sacrifice; counting the bot as well
    // would give 1 and 2.
    MapFolder folder;
    qs::Server server = ip::make_server();
    folder.serve(server);
    const auto a = ip::connect_human_at(server, ip::test_address(10), joinedAt);
    const auto b = ip::connect_human_at(server, ip::test_address(11), joinedAt);
    ASSERT_TRUE(a.slot && b.slot);
    ASSERT_TRUE(ip::add_bot(server));
    server.session.slots[*a.slot].ctf_v1 = true;
    server.session.slots[*a.slot].sacrifice_v1 = true;
    server.session.slots[*b.slot].ctf_v1 = true;
    qz_test_support::ExportStandIn stand_in(true);
    ASSERT_TRUE(server.change_map_with_preset("arena2", std::nullopt, joinedAt));
    const auto& args = stand_in.last_policy_arguments();
    // Stops the test before arguments 10 and 11 are read from a list that is too short.
    ASSERT_GE(args.size(), 12u);
    EXPECT_EQ(args[10], 0u);
    EXPECT_EQ(args[11], 1u);
}

// Follows a committed change through everything it touches: the configuration, the generation, the
// epoch, the mode, the ballots, and the order in which the clients hear of it.
TEST(ChangeMap, ACommittedChangeInstallsTheMapAndTellsEveryClientOnceLast) {
    ChangeFixture fixture;
    qs::Server& server = fixture.server;
    const WorldState before = WorldState::of(server);
    qz_test_support::ExportStandIn stand_in(true);
    // Switching to tournament with the standard rules, as a fallback.
    stand_in.push(qz_test_support::Export::MapPolicyResolve,
                  {0, policyHeader + "commit 1 2 preserve\n"});
    const auto changed = server.change_map_with_preset("arena2", std::nullopt, fixture.now);
    ASSERT_TRUE(changed) << error_text(changed.error());
    EXPECT_EQ(server.session.map_generation, before.generation + 1);
    EXPECT_EQ(server.config.map_name, "arena2");
    EXPECT_EQ(server.config.map_path, (fixture.folder.directory.path() / "arena2.map").string());
    EXPECT_EQ(server.driver.epoch(), before.epoch + 1);
    EXPECT_EQ(server.driver.mode(), 1);
    EXPECT_EQ(server.parameters.get("g_mode"), "1");
    // The ballots are cleared but the voters stay, since the same people are still connected and
    // may vote again on the new map.
    EXPECT_TRUE(
        std::ranges::all_of(server.votes.voters, [](const auto& v) { return v.ballots.empty(); }));
    EXPECT_EQ(server.votes.voters.size(), before.voters.size());
    EXPECT_TRUE(all_connected(server, fixture.slots));

    const auto texts = messages_to(*changed, fixture.address(0));
    // Gives the position of a text, or the size of the list when it is missing.
    const auto at = [&](std::string_view text) {
        return std::ranges::find(texts, text) - texts.begin();
    };
    // A missing text has the position texts.size(), so the chain of strict comparisons also proves
    // presence: the last text is checked against the size, and the ones before it have to lie
    // lower still.
    ASSERT_LT(at("Match has ended."), at("Game mode changed to 'tournament'."));
    ASSERT_LT(at("Game mode changed to 'tournament'."),
              at("'arena2' cannot host the current mode; switching to tournament."));
    EXPECT_LT(at("'arena2' cannot host the current mode; switching to tournament."),
              static_cast<std::ptrdiff_t>(texts.size()));
    // The map changes close the list, one per client in slot order.
    ASSERT_GE(changed->size(), 2u);
    const auto& last = changed->back();
    const auto& before_last = (*changed)[changed->size() - 2];
    EXPECT_TRUE(is_mapchange(before_last) && is_mapchange(last));
    EXPECT_EQ(mapchanges_in(*changed), 2u);
    // Sorted by slot with min and max, because the order of joining need not be the order of the
    // slots.
    EXPECT_EQ(before_last.destination,
              server.session.clients.entry(std::min(fixture.slots[0], fixture.slots[1]))->address);
    EXPECT_EQ(last.destination,
              server.session.clients.entry(std::max(fixture.slots[0], fixture.slots[1]))->address);
}

// With debugmap set, the host takes the new name and generation and tells the clients, but no
// world is installed, so the epoch stays. The mode still has to change, and it does so on the
// machine that is already running.
TEST(ChangeMap, WithDebugmapTheRunningMachineKeepsItsWorld) {
    ChangeFixture fixture;
    qs::Server& server = fixture.server;
    server.config.extra_params["debugmap"] = "1";
    const WorldState before = WorldState::of(server);
    qz_test_support::ExportStandIn stand_in(true);
    stand_in.push(qz_test_support::Export::MapPolicyResolve,
                  {0, policyHeader + "commit 2 2 preserve\n"});
    const auto changed = server.change_map_with_preset("arena2", std::nullopt, fixture.now);
    ASSERT_TRUE(changed) << error_text(changed.error());
    EXPECT_EQ(server.session.map_generation, before.generation + 1);
    EXPECT_EQ(server.config.map_name, "arena2");
    EXPECT_EQ(server.driver.epoch(), before.epoch);
    EXPECT_EQ(stand_in.calls(qz_test_support::Export::InstallWorld), 0u);
    EXPECT_EQ(mapchanges_in(*changed), 2u);
    // The mode changed on the running machine, which ended the match for it.
    EXPECT_EQ(server.driver.mode(), 2);
    EXPECT_EQ(server.parameters.get("g_mode"), "2");
    const auto texts = messages_to(*changed, fixture.address(0));
    EXPECT_EQ(std::ranges::count(texts, "Game mode changed to 'team deathmatch'."), 1);
}

// The preset values are checked on the way in, after the plan was read but before the map is taken
// over. A plan the server cannot apply counts as a fault and not as a refusal, so the clients are
// dropped and the server fails while the old map name and generation stay.
TEST(ChangeMap, ANegativePresetValueFailsClosedBeforeTheMapIsInstalled) {
    ChangeFixture fixture(false);
    qs::Server& server = fixture.server;
    const WorldState before = WorldState::of(server);
    qz_test_support::ExportStandIn stand_in(true);
    // The -5 in the apply list is the start_health that the log lines name.
    stand_in.push(
        qz_test_support::Export::MapPolicyResolve,
        {0, policyHeader + "commit 0 0 apply 0 -5 0 20 40 160 0 0 0 1059760811 0 5 7 5\n"});
    testing::internal::CaptureStderr();
    const auto changed = server.change_map_with_preset("arena2", presets_standard(), fixture.now);
    // Kept this time, because the reason appears in the log while the clients are told no more
    // than "Error.".
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(changed);
    EXPECT_NE(lines.find("abandoned: Vorn preset rules are nonnegative: start_health -5"),
              std::string::npos)
        << lines;
    EXPECT_NE(lines.find("failed closed (Vorn preset rules are nonnegative: start_health -5)"),
              std::string::npos)
        << lines;
    for (std::size_t i = 0; i < 2; ++i) {
        EXPECT_EQ(cp::drop_text_to(changed.error().packets, fixture.address(i)), "Error.");
    }
    EXPECT_EQ(server.session.map_generation, before.generation);
    EXPECT_EQ(server.config.map_name, before.map_name);
    EXPECT_EQ(server.run_state, qs::RunState::Failed);
}

// The arguments are map name, slot, occupant epoch and operator seed. Two fixed results pin the
// algorithm, so that bots stay reproducible, and each inequality changes a single argument to show
// that it counts.
TEST(BotSeed, AbsorbsTheMapTheSlotTheEpochAndTheOperatorSeed) {
    namespace w = qs::world;
    // Worked out apart from this code.
    EXPECT_EQ(w::bot_seed("qzmap1", 1, 2, 0), 0x6ba7d626e6739221ull);
    EXPECT_EQ(w::bot_seed("qzmap1", 1, 2, 7), 0xa5448ec7950b8383ull);
    EXPECT_NE(w::bot_seed("qzmap1", 2, 2, 0), w::bot_seed("qzmap1", 1, 2, 0));
    EXPECT_NE(w::bot_seed("qzmap1", 1, 3, 0), w::bot_seed("qzmap1", 1, 2, 0));
    EXPECT_NE(w::bot_seed("qzmap2", 1, 2, 0), w::bot_seed("qzmap1", 1, 2, 0));

    // The whole text has to be an unsigned 64-bit number, with blanks around it and a leading plus
    // allowed. Anything else reads as 0, the same as an absent setting: a minus sign, a trailing
    // letter, a lone plus, or twenty nines, which overflow. The largest value that fits,
    // 18446744073709551615, is still taken as it stands.
    const std::pair<std::optional<std::string>, std::uint64_t> readings[] = {
        {std::nullopt, 0}, {"0", 0},
        {"7", 7},          {"-5", 0},
        {"12x", 0},        {"99999999999999999999", 0},
        {" +42 ", 42},     {"", 0},
        {"+", 0},          {"18446744073709551615", 18446744073709551615ull},
    };
    for (const auto& [text, value] : readings) {
        SCOPED_TRACE(text.value_or("<absent>"));
        w::ExtraParams extra;
        if (text) extra["g_bot_seed"] = *text;
        EXPECT_EQ(w::operator_bot_seed(extra), value);
    }
}

// Gives none when the projection has not grown past the size the caller noted before the call.
// Otherwise the last bot in projection order is taken for the new one, so the helper suits one
// addition at a time.
std::optional<std::uint8_t> added_slot(const qs::Server& server, std::size_t before) {
    const auto& projections = server.driver.projection();
    if (projections.size() <= before) return std::nullopt;
    std::vector<std::uint8_t> bots;
    for (const auto& p : projections)
        if (p.bot) bots.push_back(p.actor.slot);
    return bots.empty() ? std::nullopt : std::optional(bots.back());
}

std::array<std::uint8_t, 3> body_of(const qs::Server& server, std::uint8_t slot) {
    return server.session.client_infos.slots[slot].body_rgb;
}

// Shows that the colours depend on how many bots are present and not on how many were ever added:
// after three bots and one removal, the next bot gets the third row again and the one after it the
// fourth.
TEST(ManagedBots, TheAppearanceFollowsTheBotsPresentAndTheSeedReachesTheBrain) {
    qs::Server server = ip::make_server();
    // Set because the brain's seed takes in the map name, and the expected seed below is worked
    // out for "qzmap1".
    server.config.map_name = "qzmap1";
    ip::connect_human_at(server, ip::test_address(10), joinedAt);
    std::vector<std::uint8_t> bots;
    for (int i = 0; i < 3; ++i) {
        const std::size_t before = server.driver.projection().size();
        const auto added = server.add_managed_bot_with_profile(vgm::BotProfile::LegacyV1);
        ASSERT_TRUE(added) << error_text(added.error());
        const auto slot = added_slot(server, before);
        ASSERT_TRUE(slot);
        bots.push_back(*slot);
    }
    EXPECT_EQ(body_of(server, bots[0]), (std::array<std::uint8_t, 3>{255, 0, 0}));
    EXPECT_EQ(body_of(server, bots[2]), (std::array<std::uint8_t, 3>{0, 192, 255}));
    ASSERT_TRUE(server.remove_managed_bot());
    // The slot must go back to an empty client info, or the appearance of the removed bot would
    // stay with a vacant slot.
    EXPECT_EQ(server.session.client_infos.slots[bots[2]], qs::client_session::WireClientInfo{});

    // Brought in after the first bots, so that the recorded steps belong to the additions that
    // follow.
    qz_test_support::ExportStandIn stand_in(true);
    const std::size_t before = server.driver.projection().size();
    ASSERT_TRUE(server.add_managed_bot_with_profile(vgm::BotProfile::LegacyV1));
    const auto slot = added_slot(server, before);
    ASSERT_TRUE(slot);
    EXPECT_EQ(body_of(server, *slot), (std::array<std::uint8_t, 3>{0, 192, 255}));  // row 2
    EXPECT_EQ(server.session.client_infos.slots[*slot].eye_rgb,
              (std::array<std::uint8_t, 3>{255, 192, 0}));
    // The seed depends on the occupant epoch, which the machine assigns, so it is read back from
    // the projection by slot.
    std::uint64_t epoch = 0;
    for (const auto& p : server.driver.projection()) {
        if (p.actor.slot == *slot) epoch = p.actor.occupant_epoch;
    }
    const std::uint64_t seed = qs::world::bot_seed("qzmap1", *slot, epoch, 0);
    // Looks for the seed as one value in any recorded step, without relying on its position in the
    // request.
    EXPECT_TRUE(std::ranges::any_of(stand_in.steps, [&](const auto& step) {
        return std::ranges::find(step, seed) != step.end();
    }));
    const std::size_t fourth = server.driver.projection().size();
    ASSERT_TRUE(server.add_managed_bot_with_profile(vgm::BotProfile::LegacyV1));
    const auto next = added_slot(server, fourth);
    ASSERT_TRUE(next);
    EXPECT_EQ(body_of(server, *next), (std::array<std::uint8_t, 3>{192, 0, 255}));  // row 3
}

// One human and one bot fill the limit of 2. Asking for another bot then succeeds with no packets
// and does not step the machine, so a caller cannot take success to mean that a bot was added.
TEST(ManagedBots, NothingIsAddedAtTheClientLimit) {
    qs::Server server = ip::make_server();
    server.config.max_clients = 2;
    ip::connect_human_at(server, ip::test_address(10), joinedAt);
    ASSERT_TRUE(ip::add_bot(server));
    qz_test_support::ExportStandIn stand_in(true);
    const auto added = server.add_managed_bot_with_profile(vgm::BotProfile::LegacyV1);
    ASSERT_TRUE(added);
    EXPECT_TRUE(added->empty());
    EXPECT_EQ(server.driver.projection().size(), 2u);
    EXPECT_EQ(stand_in.steps.size(), 0u);
}

// A live bot without a brain fails every frame, so a brain that does not
// commit fails the driver before any frame runs.
TEST(ManagedBots, ABrainThatDoesNotCommitFailsTheDriverAndResetsTheSlot) {
    qs::Server server = ip::make_server();
    ip::connect_human_at(server, ip::test_address(10), joinedAt);
    qz_test_support::ExportStandIn stand_in(true);
    // The first step admits the bot and the second sets up its brain. Spoiling the second leaves a
    // bot admitted but without a brain.
    stand_in.corrupt(qz_test_support::Export::Step, 2, "not a response");
    // Compared after the tick below: an unchanged count shows that no frame ran on the failed
    // driver.
    const auto ticks = server.driver.ticks();
    testing::internal::CaptureStderr();
    const auto added = server.add_managed_bot_with_profile(vgm::BotProfile::LegacyV1);
    ASSERT_FALSE(added);
    EXPECT_EQ(error_text(added.error()),
              "Vorn game machine executor failed closed: bot brain initialization failed closed");
    EXPECT_TRUE(server.driver.failed());
    // Covers the slot the bot was given without having to know which it was. Its appearance must
    // be gone again.
    for (std::uint8_t slot = 1; slot < 8; ++slot) {
        EXPECT_EQ(server.session.client_infos.slots[slot], qs::client_session::WireClientInfo{});
    }
    const auto ticked = server.tick(joinedAt.plus(Duration::from_millis(33)));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(server.driver.ticks(), ticks);
    EXPECT_EQ(server.run_state, qs::RunState::Failed);
}

TEST(ManagedBots, RemovalTakesTheLastProjectedBotAndRefillsSeatsInDuel) {
    {
        // With no bot to remove the call succeeds, returns no packets and does not step the
        // machine.
        qs::Server server = ip::make_server();
        qz_test_support::ExportStandIn stand_in(true);
        const auto removed = server.remove_managed_bot();
        ASSERT_TRUE(removed);
        EXPECT_TRUE(removed->empty());
        EXPECT_EQ(stand_in.steps.size(), 0u);
    }
    for (const auto mode : {ip::GameModeKind::Ffa, ip::GameModeKind::Duel}) {
        SCOPED_TRACE(int(mode));
        qs::Server server = ip::make_server(ip::in_mode(mode));
        ASSERT_TRUE(ip::add_bot(server));
        ASSERT_TRUE(ip::add_bot(server));
        // Noted before the removal, since the bot to go is the last one in the projection.
        const std::uint8_t last = server.driver.projection().back().actor.slot;
        qz_test_support::ExportStandIn stand_in(true);
        ASSERT_TRUE(server.remove_managed_bot());
        EXPECT_TRUE(std::ranges::none_of(server.driver.projection(),
                                         [&](const auto& p) { return p.actor.slot == last; }));
        EXPECT_EQ(server.driver.projection().size(), 1u);
        // A removal takes one step. In duel a second follows to refill the seat that became free,
        // so the counts are 1 for ffa and 2 for duel.
        EXPECT_EQ(stand_in.steps.size(), mode == ip::GameModeKind::Duel ? 2u : 1u);
    }
}

// The drops travel inside the error, so a caller has to send the packets of a failed removal too,
// or the clients would not learn that they were dropped.
TEST(ManagedBots, ARemovalTheMachineFailsOnReturnsItsDropsWithTheError) {
    qs::Server server = ip::make_server();
    ip::connect_human_at(server, ip::test_address(10), joinedAt);
    ASSERT_TRUE(ip::add_bot(server));
    // Read while the bot is still there, because the expected error text names its slot.
    const std::uint8_t bot = server.driver.projection().back().actor.slot;
    qz_test_support::ExportStandIn stand_in(true);
    stand_in.corrupt(qz_test_support::Export::Step, 1, "not a response");
    testing::internal::CaptureStderr();
    const auto removed = server.remove_managed_bot();
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(removed);
    EXPECT_EQ(error_text(removed.error()),
              "Vorn game machine executor failed closed: managed bot " + std::to_string(bot) +
                  " removal failed closed");
    EXPECT_EQ(cp::drop_text_to(removed.error().packets, ip::test_address(10)), "Error.");
}

// A server over scripted exports, its driver holding a bot in slot 1.
qs::Server scripted_server(qz_test_support::ExportStandIn& stand_in) {
    namespace df = qz_test_support::driver;
    vgm::GameMachine driver = df::scriptedDriver(stand_in);
    // The scripted reply has to be queued before add_bot, which takes it as the machine's answer.
    df::scriptStep(stand_in, df::ScriptedStep{.revision = 2, .actors = {{1, 9, true}}});
    // EXPECT and not ASSERT, as the function returns a value.
    EXPECT_TRUE(driver.add_bot().has_value());
    return qs::Server(std::move(driver), qz_server::config::ServerConfig::default_(),
                      ip::bundled_map(), ip::default_parameters());
}

// A projection slot above 7 never gets past the report parser; a bot in a
// human's slot does.
TEST(ManagedBots, ABotAdmittedIntoAHumansSlotAbandonsTheDriver) {
    namespace df = qz_test_support::driver;
    // Declared before the server, so it outlives the driver that works through it.
    qz_test_support::ExportStandIn stand_in;
    qs::Server server = scripted_server(stand_in);
    server.config.max_clients = 8;
    // Enters the human in the session's table alone. The scripted machine is not told of slot 2,
    // which is what lets the next report claim it for a bot.
    ASSERT_TRUE(server.session.clients.connect_human_at(ip::test_address(10), 2, joinedAt,
                                                        ip::client_timeout(server)));
    // The report lists the old bot in slot 1 and a new one in slot 2, where the human sits. The
    // server cannot accept both, so it gives up the driver.
    df::scriptStep(stand_in,
                   df::ScriptedStep{.revision = 3, .actors = {{1, 9, true}, {2, 4, true}}});
    testing::internal::CaptureStderr();
    const auto added = server.add_managed_bot_with_profile(vgm::BotProfile::LegacyV1);
    testing::internal::GetCapturedStderr();
    ASSERT_FALSE(added);
    EXPECT_EQ(error_text(added.error()),
              "Vorn game machine executor failed closed: machine admitted "
              "a bot into human transport slot 2");
    EXPECT_TRUE(server.driver.failed());
    // The human keeps the slot: the conflict is settled against the machine and not by overwriting
    // the client's entry.
    EXPECT_TRUE(server.session.clients.entry(2).has_value());
}

}  // namespace world_changes_test
