// The game mode, rule presets and forcing everyone ready on the in-process
// server with the real machine.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/support/ClientPackets.hpp"
#include "tests/support/ExportStandIn.hpp"
#include "tests/support/InProcessServer.hpp"

namespace match_flow_test {

namespace ip = qz_test_support::in_process;
namespace qs = qz_server::server;
namespace cp = qz_test_support::client_packets;
using qz_server::game_mode::GameModeKind;
using qz_server::presets::PresetKind;
using qz_server_core::Duration;
using qz_server_core::Instant;

// Every join in these tests happens at this instant, and run_until_active counts its ticks up from
// it, so simulated time never runs backwards past a join.
const Instant joinedAt = Instant::from_nanos(2'000'000'000);
const auto first = ip::test_address(10);

// Both capability flags are overwritten after the connect, so the test alone decides whether this
// client supports the two modes that need them. The connect has to yield a slot, because the
// result is dereferenced directly.
std::uint8_t join(qs::Server& server, std::uint8_t host, bool capable = true) {
    const auto joined = ip::connect_human_at(server, ip::test_address(host), joinedAt);
    server.session.slots[*joined.slot].ctf_v1 = capable;
    server.session.slots[*joined.slot].sacrifice_v1 = capable;
    return *joined.slot;
}

// Readies everyone, then feeds the server simulated time in 33 ms steps until the driver reports
// phase 1. The limit of 2000 ticks, 66 simulated seconds, turns a match that never starts into a
// false result instead of a hang. A failing tick also gives false, so callers assert on the
// result.
bool run_until_active(qs::Server& server) {
    server.ready_all();
    Instant now = joinedAt;
    for (int i = 0; i < 2000 && server.driver.match_phase() != 1; ++i) {
        now = now.plus(Duration::from_millis(33));
        if (!server.tick(now)) return false;
    }
    return server.driver.match_phase() == 1;
}

std::string shown(const qz_server::ServerError& error) {
    return qz_server::display(error);
}

// The number of machine steps is how these tests tell a change that was committed from one that
// was only stored.
std::uint64_t steps(const qz_test_support::ExportStandIn& stand_in) {
    return stand_in.calls(qz_test_support::Export::Step);
}

TEST(SetGameMode, TheModeInForceCommitsAndAnnouncesNothing) {
    qs::Server server = ip::make_server();
    join(server, 10);
    // Created after the join, so the steps that the join itself causes are not in the count.
    qz_test_support::ExportStandIn stand_in(true);
    const auto set = server.set_game_mode("ffa");
    ASSERT_TRUE(set) << shown(set.error());
    EXPECT_TRUE(cp::texts_to(*set, first).empty());
    // Naming the current mode is not short-circuited: the machine is still stepped once, although
    // the client hears nothing about it.
    EXPECT_EQ(steps(stand_in), 1u);
    // The name is stored as the mode's number, so "ffa" reads back as "0".
    EXPECT_EQ(server.parameters.get("g_mode"), "0");
}

TEST(SetGameMode, ValuesThatAreNoModeAreStoredAndChangeNothingElse) {
    // One value is no name and the other is a number that matches no mode. Both succeed with no
    // packets, are kept exactly as given, and leave the machine unstepped in mode 0.
    for (const std::string value : {"abc", "9"}) {
        SCOPED_TRACE(value);
        qs::Server server = ip::make_server();
        qz_test_support::ExportStandIn stand_in(true);
        const auto set = server.set_game_mode(value);
        ASSERT_TRUE(set);
        EXPECT_TRUE(set->empty());
        EXPECT_EQ(server.parameters.get("g_mode"), value);
        EXPECT_EQ(server.driver.mode(), 0);
        EXPECT_EQ(steps(stand_in), 0u);
    }
}

TEST(SetGameMode, ClientsLackingTheModesCapabilityRefuseIt) {
    {
        qs::Server server = ip::make_server();
        join(server, 10);
        // Only this client lacks the capability, so the message must count 1 although two clients
        // are connected.
        join(server, 11, false);
        const auto set = server.set_game_mode("ctf");
        ASSERT_FALSE(set);
        EXPECT_EQ(shown(set.error()),
                  "cannot enable ctf while 1 connected client(s) lack ctf-v1 support");
        EXPECT_EQ(server.driver.mode(), 0);
    }
    {
        qs::Server server = ip::make_server();
        join(server, 11, false);
        const auto set = server.set_game_mode("sacrifice");
        ASSERT_FALSE(set);
        EXPECT_EQ(shown(set.error()),
                  "cannot enable sacrifice while 1 connected client(s) lack sacrifice-v1 support");
    }
    // With nobody connected there is no client to lack the capability, so the same request goes
    // through and "ctf" is stored as "3".
    qs::Server server = ip::make_server();
    const auto set = server.set_game_mode("ctf");
    ASSERT_TRUE(set) << shown(set.error());
    EXPECT_EQ(server.driver.mode(), 3);
    EXPECT_EQ(server.parameters.get("g_mode"), "3");
}

TEST(SetGameMode, AMapThatCannotHostTheModeAnswersItsError) {
    qs::Server server = ip::make_server();
    server.map.flag_bases.clear();
    // The expected error comes from running the validation directly on the same altered map, which
    // ties the test to the two answers agreeing and not to the wording.
    const auto expected = qz_server::game_map::validate_mode_world(GameModeKind::Ctf, server.map);
    ASSERT_FALSE(expected);
    const auto set = server.set_game_mode("ctf");
    ASSERT_FALSE(set);
    EXPECT_EQ(shown(set.error()), shown(expected.error()));
    EXPECT_EQ(server.driver.mode(), 0);
}

TEST(SetGameMode, ARunningMatchEndsBeforeTheSwitchAndWarmupDoesNot) {
    // The same switch is made once in warmup and once in a running match; only the second may
    // announce an end.
    for (const bool active : {false, true}) {
        SCOPED_TRACE(active);
        qs::Server server = ip::make_server();
        join(server, 10);
        join(server, 11);
        if (active) {
            ASSERT_TRUE(run_until_active(server));
        }
        const auto set = server.set_game_mode("duel");
        ASSERT_TRUE(set) << shown(set.error());
        const auto texts = cp::texts_to(*set, first);
        // Both searches run over the same vector, so the iterators can be compared below to show
        // which text was sent first.
        const auto ended = std::ranges::find(texts, "Match has ended.");
        const auto changed = std::ranges::find(texts, "Game mode changed to 'tournament'.");
        ASSERT_NE(changed, texts.end());
        // The end text must be present exactly when the match was active, so this checks its
        // absence in warmup as well.
        EXPECT_EQ(ended != texts.end(), active);
        if (active) {
            EXPECT_LT(ended, changed);
        }
        EXPECT_EQ(server.parameters.get("g_mode"), "1");
        EXPECT_EQ(server.driver.mode(), 1);
    }
}

TEST(SetGameMode, TheCanonicalPresetOfTheNewModeIsApplied) {
    // The duel row shows that a mode's own preset need not share its name: duel takes Standard,
    // while dmm4 takes Dmm4.
    for (const auto& [value, mode, preset] :
         {std::tuple{"dmm4", GameModeKind::Dmm4, PresetKind::Dmm4},
          std::tuple{"duel", GameModeKind::Duel, PresetKind::Standard}}) {
        SCOPED_TRACE(value);
        // Starting with 150 health and a frag limit of 77 gives the preset something to replace,
        // so a switch that skipped the preset would not pass by finding untouched defaults.
        qs::Server server = ip::make_server(
            ip::ServerOptions{.mode = GameModeKind::Ffa,
                              .parameters = {{"g_start_health", "150"}, {"g_fraglimit", "77"}},
                              .map = std::nullopt});
        ASSERT_TRUE(server.set_game_mode(value));
        const auto rules = qs::machine_preset_rules(mode, preset);
        // The result has two layers: the call itself can fail, and a successful call can still
        // hold no rules. Both are checked before the double dereference.
        ASSERT_TRUE(rules && *rules);
        for (const auto& [key, text] : (*rules)->params()) {
            SCOPED_TRACE(std::string(key));
            // Parameters are compared in normalized form, since the text a preset gives may differ
            // from the form it is stored in.
            EXPECT_EQ(server.parameters.get(key),
                      qz_server::config::normalize_game_param_value(key, text));
        }
    }
}

// The machine that cannot name a mode's own preset is broken: the server
// fails closed instead of playing on without it.
TEST(SetGameMode, AMissingCanonicalPresetFailsClosed) {
    const std::string unsuitable =
        "preset-rules v3\nrules 0 100 0 20 40 160 0 0 0 1059760811 0 5 7 5\n";
    // The first reply fails by its status; the second reports status 0 but carries rules the
    // server must not accept. Both have to end in the same way.
    for (const auto& reply :
         {qz_test_support::ScriptedReply{4}, qz_test_support::ScriptedReply{0, unsuitable}}) {
        SCOPED_TRACE(reply.status);
        qs::Server server = ip::make_server();
        join(server, 10);
        qz_test_support::ExportStandIn stand_in(true);
        // Queued once the server is built and the client joined, so the scripted reply is there
        // for the mode switch.
        stand_in.push(qz_test_support::Export::PresetRules, reply);
        testing::internal::CaptureStderr();
        const auto set = server.set_game_mode("tdm");
        // The capture is ended before any assertion that can leave the test, because gtest allows
        // only one stderr capture at a time.
        const std::string lines = testing::internal::GetCapturedStderr();
        // The call still returns packets and not an error; the failure shows in the drop text sent
        // to the client and in the run state.
        ASSERT_TRUE(set) << shown(set.error());
        EXPECT_NE(lines.find("abandoned: every mode has a canonical default preset"),
                  std::string::npos)
            << lines;
        EXPECT_EQ(cp::drop_text_to(*set, first), "Error.");
        EXPECT_EQ(server.run_state, qs::RunState::Failed);
    }
}

TEST(ApplyPresetRules, TheAnnouncementFollowsTheRules) {
    qs::Server server = ip::make_server();
    join(server, 10);
    const auto rules = qs::machine_preset_rules(GameModeKind::Ffa, PresetKind::Heavyweight);
    ASSERT_TRUE(rules && *rules);
    const qs::Packets packets = server.apply_preset_rules(PresetKind::Heavyweight, **rules);
    const auto texts = cp::texts_to(packets, first);
    // Guards the back() that follows, which is undefined on an empty vector.
    ASSERT_FALSE(texts.empty());
    EXPECT_EQ(texts.back(), "Preset changed to 'Heavyweight' (" + (*rules)->describe() + ").");
    EXPECT_EQ(server.parameters.get("g_start_health"), std::to_string((*rules)->start_health));
}

TEST(ReadyAll, TellsOnlyPlayersWhoAreNeitherSpectatingNorReady) {
    qs::Server server = ip::make_server();
    join(server, 10);
    server.ready_all();
    // Host 10 was readied by the first call, while 11 and 12 join after it and are still unready
    // when the second call comes.
    join(server, 11);
    join(server, 12);
    ASSERT_TRUE(ip::add_bot(server));
    qs::Packets ignored;
    // Moves host 12 out of play, so that it is unready but must not be told. The packets of this
    // change are of no interest and are discarded.
    server.apply_committed(server.driver.request_client_state(ip::test_address(12), true),
                           qs::FillForm::ArenaEntry, ignored);
    const qs::Packets packets = server.ready_all();
    const auto told = [&](std::uint8_t host) {
        return std::ranges::count(cp::texts_to(packets, ip::test_address(host)),
                                  "An admin has issued the 'readyall' command.");
    };
    EXPECT_EQ(told(10), 0);
    EXPECT_EQ(told(11), 1);
    EXPECT_EQ(told(12), 0);
    const qz_test_support::ServerPacket read{packets.front().bytes, 0};
    EXPECT_EQ(read.text("info"), "forceready");
    // Being told and being readied are separate: the bot receives no check on its texts, but like
    // every other non-spectator it must be ready afterwards.
    for (const auto& p : server.driver.projection()) {
        if (!std::holds_alternative<qz_game_machine::ProjectionLife::Spectator>(p.life.value)) {
            EXPECT_TRUE(p.ready) << int(p.actor.slot);
        }
    }
}

}  // namespace match_flow_test
