// The machine's answers applied by the server: texts to the right clients,
// the duel seats turned after a match, failing closed, and restarts.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/parameters.hpp"
#include "tests/support/ExportStandIn.hpp"
#include "tests/support/InProcessServer.hpp"

namespace apply_results_test {

namespace ip = qz_test_support::in_process;
namespace qs = qz_server::server;
namespace vgm = qz_server::vorn_game_machine;
using qz_server_core::Instant;

// One fixed instant, two seconds on the clock, serves every join and restart here, so no time
// passes between a client's connect and the restart that follows it.
const Instant joinedAt = Instant::from_nanos(2'000'000'000);

std::string summary_of(const qz_server::transport::OutboundPacket& packet) {
    if (packet.bytes.empty()) return "<empty>";
    const auto block = qz_protocol::Parameters::decode(std::span(packet.bytes).subspan(1));
    return qz_server_core::to_text(packet.destination) + " " + std::to_string(packet.bytes[0]) +
           " " + (block ? block->get("msg").value_or("<no msg>") : "<undecodable>");
}

std::vector<std::string> summaries_of(const qs::Packets& packets) {
    std::vector<std::string> out;
    for (const auto& packet : packets) out.push_back(summary_of(packet));
    return out;
}

// The audience follows from the actor: without one the text is for All, with one it is for that
// Actor alone.
vgm::ExternalAction text_action(std::string_view text, std::optional<vgm::ActorId> actor) {
    vgm::ExternalAction::SendText send;
    send.audience = actor ? vgm::MessageAudience::Actor : vgm::MessageAudience::All;
    send.actor = actor;
    send.bytes.assign(text.begin(), text.end());
    return vgm::ExternalAction{send};
}

// Four actions go in and three packets come out: "all" once for each of the two humans, "mine" for
// its own actor, and nothing for "stale" or "nobody". The bot takes a seat but must get no packet.
TEST(ApplyEffectBatch, TextsReachEveryHumanOrTheirOwnActorOnly) {
    qs::Server server = ip::make_server();
    const auto a = ip::connect_human_at(server, ip::test_address(1), joinedAt);
    const auto b = ip::connect_human_at(server, ip::test_address(2), joinedAt);
    ASSERT_TRUE(a.slot && b.slot);
    ASSERT_TRUE(ip::add_bot(server).has_value());
    std::optional<vgm::ActorId> actor_a;
    // The projection lists actors, not addresses, so the first client's full identity, slot and
    // epoch together, is found through its slot.
    for (const auto& entry : server.driver.projection()) {
        if (entry.actor.slot == *a.slot) actor_a = entry.actor;
    }
    ASSERT_TRUE(actor_a);
    // Same slot with the epoch one higher, so only the occupant differs. A text for it must not
    // reach whoever holds the slot now.
    vgm::ActorId newer = *actor_a;
    ++newer.occupant_epoch;
    const std::vector<vgm::ExternalAction> actions = {
        text_action("all", std::nullopt), text_action("mine", actor_a), text_action("stale", newer),
        text_action("nobody", vgm::ActorId{7, 1})};
    const auto packets = server.apply_effect_batch(actions);
    ASSERT_TRUE(packets) << packets.error();
    // The broadcast is expected in slot order. The test does not assume which client got the lower
    // slot, so it works out the order from the slots themselves.
    const std::string first = *a.slot < *b.slot ? "192.0.2.1:27960" : "192.0.2.2:27960";
    const std::string second = *a.slot < *b.slot ? "192.0.2.2:27960" : "192.0.2.1:27960";
    EXPECT_EQ(summaries_of(*packets),
              (std::vector<std::string>{first + " 15 all", second + " 15 all",
                                        "192.0.2.1:27960 15 mine"}));
}

// A match that ends in a seated mode turns the seats once and fills them as
// the fill form says; elsewhere nothing follows.
TEST(ApplyEffects, AnEndedMatchRotatesAndFillsOnlyInSeatedModes) {
    // One row of the table; commands is the number of Step calls that apply_effects must add.
    struct Case {
        ip::GameModeKind mode;
        bool ended;
        qs::FillForm fill;
        std::uint64_t commands;
    };
    // In a seated mode an ended match costs one Step for the rotation and one for the fill, so
    // Duel gives 2 and Dmm4 with no fill gives 1. The Duel row that has not ended, and Tdm and
    // Ffa, give 0 even though a fill form is passed.
    const Case cases[] = {
        {ip::GameModeKind::Duel, true, qs::FillForm::DuelSeat, 2},
        {ip::GameModeKind::MidairRocket, true, qs::FillForm::ArenaEntry, 2},
        {ip::GameModeKind::Dmm4, true, qs::FillForm::None, 1},
        {ip::GameModeKind::Duel, false, qs::FillForm::DuelSeat, 0},
        {ip::GameModeKind::Tdm, true, qs::FillForm::DuelSeat, 0},
        {ip::GameModeKind::Ffa, true, qs::FillForm::ArenaEntry, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode) * 10 + static_cast<int>(c.fill));
        // Made afresh for each row and declared before the server, so it is destroyed after it.
        qz_test_support::ExportStandIn stand_in(true);
        qs::Server server = ip::make_server(ip::in_mode(c.mode));
        // Building the server may itself call Step, so only the difference from this count is
        // compared.
        const std::uint64_t before = stand_in.calls(qz_test_support::Export::Step);
        const auto packets = server.apply_effects({}, c.ended, c.fill);
        ASSERT_TRUE(packets) << packets.error();
        EXPECT_EQ(stand_in.calls(qz_test_support::Export::Step) - before, c.commands);
    }
}

// The driver is failed first, then the server clears up: each human gets a drop, the bots are
// retired, and the driver goes on refusing new work.
TEST(GameMachineFailed, DropsEveryHumanRetiresTheBotsAndStaysFailed) {
    qs::Server server = ip::make_server();
    std::vector<std::uint8_t> humans;
    for (std::uint8_t host = 1; host <= 3; ++host) {
        const auto joined = ip::connect_human_at(server, ip::test_address(host), joinedAt);
        ASSERT_TRUE(joined.slot);
        humans.push_back(*joined.slot);
    }
    std::vector<std::uint8_t> bots;
    for (std::uint64_t seed = 1; seed <= 2; ++seed) {
        const auto bot = ip::add_bot(server, seed);
        ASSERT_TRUE(bot);
        bots.push_back(*bot);
        // A ping that is not zero, so the zero expected at the end can only come from the bot's
        // retirement.
        server.session.client_infos.slots[*bot].ping_ms = 40;
    }
    testing::internal::CaptureStderr();
    server.driver.fail("test failure");
    testing::internal::GetCapturedStderr();

    // A second capture keeps the driver's own output out of these lines, since the check below
    // looks at how they start.
    testing::internal::CaptureStderr();
    const qs::Packets packets = server.game_machine_failed("test failure");
    const std::string lines = testing::internal::GetCapturedStderr();

    EXPECT_TRUE(
        lines.starts_with("qz-server Vorn game machine failed closed (test failure): "
                          "disconnecting 3 client(s) and removing 2 bot(s)\n"))
        << lines;
    std::vector<std::string> drops;
    for (const auto& packet : packets) {
        // Other kinds of packet may be returned as well; only those whose first byte is 4 count as
        // drops.
        if (packet.bytes[0] == 4) drops.push_back(summary_of(packet));
    }
    EXPECT_EQ(drops,
              (std::vector<std::string>{"192.0.2.1:27960 4 Error.", "192.0.2.2:27960 4 Error.",
                                        "192.0.2.3:27960 4 Error."}));
    EXPECT_EQ(server.run_state, qs::RunState::Failed);
    EXPECT_EQ(server.session.clients.human_count(), 0u);
    for (const std::uint8_t bot : bots)
        EXPECT_EQ(server.session.client_infos.slots[bot].ping_ms, 0);
    // Asked after the clean-up, this shows that game_machine_failed does not bring the driver
    // back.
    const auto later = server.driver.add_bot();
    ASSERT_FALSE(later.has_value());
    EXPECT_EQ(later.error().reason, "Vorn game machine has failed closed");
}

// A failure hands its drops back with its error, so the clients are told.
TEST(RestartGameWorld, AFailedRestartReturnsTheDropsWithItsError) {
    qz_test_support::ExportStandIn stand_in(true);
    qs::Server server = ip::make_server();
    ASSERT_TRUE(ip::connect_human_at(server, ip::test_address(1), joinedAt).slot);
    const auto rules = qs::Server::build_live_rules(server.parameters, server.map, std::nullopt, 0);
    ASSERT_TRUE(rules);
    // Set only after the server is built and the client has joined, so the fault strikes the
    // restart and not the setup.
    stand_in.corrupt(qz_test_support::Export::MigrateRoster, 1, "not a report");
    testing::internal::CaptureStderr();
    const auto restarted = server.restart_game_world_as(0, *rules, joinedAt);
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_FALSE(restarted.has_value());
    EXPECT_EQ(
        qz_server::display(restarted.error().error),
        qz_server::display(qz_server::ServerError{qz_server::server_error::GameMachineExecution{
            "Vorn game machine could not start a fresh map epoch"}}));
    // The drop and the announcement of the removal.
    ASSERT_EQ(restarted.error().drops.size(), 2u);
    // The drop comes first; the size check above makes this index valid.
    EXPECT_EQ(summary_of(restarted.error().drops[0]), "192.0.2.1:27960 4 Error.");
    EXPECT_EQ(server.run_state, qs::RunState::Failed);
    EXPECT_NE(lines.find("failed closed"), std::string::npos) << lines;
}

// The counterpart of the failed restart: the mode changes to Tdm and the epoch moves on, yet the
// client is still admitted under its address without connecting again.
TEST(RestartGameWorld, AFreshEpochKeepsTheHumans) {
    qs::Server server = ip::make_server();
    const auto joined = ip::connect_human_at(server, ip::test_address(1), joinedAt);
    ASSERT_TRUE(joined.slot);
    const auto rules = qs::Server::build_live_rules(server.parameters, server.map, std::nullopt, 0);
    ASSERT_TRUE(rules);
    testing::internal::CaptureStderr();
    const auto restarted = server.restart_game_world_as(
        static_cast<std::uint8_t>(ip::GameModeKind::Tdm), *rules, joinedAt);
    testing::internal::GetCapturedStderr();
    ASSERT_TRUE(restarted.has_value());
    // A restart that returns a value can still carry a refusal, so has_value alone does not prove
    // that it went through.
    EXPECT_FALSE(restarted->refusal.has_value());
    EXPECT_EQ(server.driver.epoch(), 2u);
    EXPECT_EQ(server.driver.mode(), static_cast<std::uint8_t>(ip::GameModeKind::Tdm));
    EXPECT_TRUE(server.driver.admitted_actor(ip::test_address(1)).has_value());
    EXPECT_TRUE(server.running());
}

}  // namespace apply_results_test
