// The driver over the real machine on a small world: building and
// installing, bots with and without brains, a human's admission and
// time-out, the host actions the server uses, and restarts with the roster.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "server/vorn_game_machine/game_machine.hpp"
#include "tests/support/DriverFixtures.hpp"

namespace driver_end_to_end_test {

namespace vgm = qz_server::vorn_game_machine;
namespace gm = qz_game_machine;
namespace wg = qz_game_machine::wire_generated;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;

const SocketAddress player = SocketAddress::v4(127, 0, 0, 1, 40000);
// Five seconds rather than zero, so the times in these tests are offsets from a start that is not
// the clock's own zero.
const Instant origin{5'000'000'000};

Instant at_ms(Instant start, uint64_t ms) {
    return start.plus(Duration::from_millis(ms));
}

// Reads the error only when there is no value, so it can be streamed into an assertion message
// whatever the result was.
std::string failure(const auto& result) {
    return result.has_value() ? std::string("success") : result.error().reason;
}

// Builds the driver on the small world and checks the exact line it logs. Later tests rely on both
// numbers in it: the first world is epoch 1, so a restart gives epoch 2, and the world has 4 spawn
// sites. With no driver to return, a failed creation throws.
vgm::GameMachine realDriver(Duration timeout = Duration::from_secs(1), Instant started = origin) {
    testing::internal::CaptureStderr();
    auto driver = vgm::GameMachine::create(
        started, timeout, qz_test_support::driver::smallLiveRules(), wg::GameMode::Ffa);
    const std::string lines = testing::internal::GetCapturedStderr();
    EXPECT_EQ(lines, "qz-server Vorn game machine installed: epoch=1, 4 spawn sites\n");
    if (!driver) throw std::runtime_error(driver.error().reason);
    return std::move(*driver);
}

// The 33 is the frame's length in milliseconds and stays the same however far `now` has moved. A
// test can therefore jump hundreds of milliseconds ahead in a single step.
vgm::TickInput tick(Instant now) {
    return vgm::TickInput{now, 33, 0, 0};
}

// What the server does after every batch of actions: acknowledge the forced
// views the machine published.
void settle(vgm::GameMachine& driver) {
    const auto acknowledged = driver.acknowledge_forced_views();
    EXPECT_TRUE(acknowledged.has_value()) << failure(acknowledged);
}

// Begins and commits the human at `address`; answers its slot.
uint8_t admit(vgm::GameMachine& driver, const SocketAddress& address, Instant now) {
    // Admission has two phases: this call reserves a slot for the address, and commit_init turns
    // the reservation into an admitted human. Stopping between the two leaves a reserved human,
    // which the failing restart test uses.
    const auto begun = driver.decide_begin_init(address, now);
    EXPECT_TRUE(begun.has_value()) << failure(begun);
    // The expectations above do not stop the function, so a failed begin has to be guarded here
    // before its decision is read.
    const auto* prepared =
        begun ? std::get_if<vgm::BeginDecision::Prepared>(&begun->decision.value) : nullptr;
    EXPECT_NE(prepared, nullptr);
    // 255 lies outside the slot range the caller checks (below 8), so a failed admission cannot
    // pass for a real slot. ASSERT macros cannot be used here because the function returns a
    // value.
    if (prepared == nullptr) return 255;
    const auto committed = driver.commit_init(address, prepared->slot, now, {});
    EXPECT_TRUE(committed.has_value()) << failure(committed);
    settle(driver);
    return prepared->slot;
}

TEST(DriverEndToEnd, BotsWithBrainsPlayFrames) {
    vgm::GameMachine driver = realDriver();
    EXPECT_EQ(driver.last_version()->epoch, 1u);
    std::vector<uint8_t> bots;
    for (int i = 0; i < 3; ++i) {
        const auto added = driver.add_bot();
        ASSERT_TRUE(added.has_value()) << failure(added);
        ASSERT_TRUE(added->bot.has_value());
        bots.push_back(added->bot->slot);
        // Each bot gets its brain before the first frame, since a single bot without one makes the
        // machine reject the whole frame.
        const auto brain = driver.initialize_bot_brain(added->bot->slot, wg::BotProfile::ModernV1,
                                                       7u + static_cast<uint64_t>(i));
        ASSERT_TRUE(brain.has_value()) << failure(brain);
    }
    // Starts at 1 so the first frame is 33 ms past the start, and each later one moves the clock
    // by the same 33 ms the tick declares.
    for (uint64_t i = 1; i <= 30; ++i) {
        const auto frame = driver.step_frame(tick(at_ms(origin, 33 * i)));
        ASSERT_TRUE(frame.has_value()) << failure(frame);
        const auto snapshot = driver.snapshot_projection();
        ASSERT_TRUE(snapshot.has_value()) << failure(snapshot);
        EXPECT_EQ(snapshot->slots.size(), 3u);
        ASSERT_TRUE(driver.clear_frame_publication().has_value());
    }
    EXPECT_EQ(driver.ticks(), 30u);
    // 30 frames of 33 ms each make 990, the same offset as the last frame's time.
    EXPECT_EQ(driver.frame_ms_total(), 990u);
    EXPECT_EQ(driver.snapshot_heads()->epoch, 1u);

    // Removes the bot added second, by the slot the machine gave it, so two of the three must
    // remain.
    const auto removed = driver.remove_bot(bots[1]);
    ASSERT_TRUE(removed.has_value()) << failure(removed);
    EXPECT_TRUE(removed->committed);
    EXPECT_EQ(driver.projection().size(), 2u);
}

TEST(DriverEndToEnd, ABotWithoutItsBrainStopsTheFrame) {
    vgm::GameMachine driver = realDriver();
    // The brain is deliberately not initialised here, which is what the frame below is rejected
    // for.
    ASSERT_TRUE(driver.add_bot()->bot.has_value());
    testing::internal::CaptureStderr();
    const auto frame = driver.step_frame(tick(at_ms(origin, 33)));
    const std::string lines = testing::internal::GetCapturedStderr();
    // The machine error is always in parentheses.
    EXPECT_TRUE(failure(frame).starts_with(
        "Vorn frame was rejected: frame-rejected QzGameMachine.FrameError.machine ("))
        << failure(frame);
    EXPECT_NE(failure(frame).find("invalidState"), std::string::npos) << failure(frame);
    // The reason returned to the caller is also logged, after the "abandoned" prefix.
    EXPECT_TRUE(
        lines.starts_with("qz-server Vorn game machine abandoned: Vorn frame was rejected: "))
        << lines;
    // A rejected frame is final for the driver, unlike the refusals in later tests that leave it
    // running.
    EXPECT_TRUE(driver.failed());
    // The machine projects bot data only once the brain is initialised.
    EXPECT_TRUE(driver.retire_failed_bot_slots().empty());
}

TEST(DriverEndToEnd, AddingBotsToAFullMachineAnswersNone) {
    vgm::GameMachine driver = realDriver();
    int added = 0;
    std::optional<gm::ActorId> last;
    // 20 is only a ceiling on the attempts. The loop normally ends at the first result that
    // succeeds but holds no bot, which is how a full machine answers.
    for (int i = 0; i < 20; ++i) {
        const auto result = driver.add_bot();
        ASSERT_TRUE(result.has_value()) << failure(result);
        last = result->bot;
        if (!last) break;
        ++added;
    }
    // Tells a full machine from a loop that ran out of attempts: in the second case `last` would
    // still hold a bot.
    EXPECT_FALSE(last.has_value());
    EXPECT_GE(added, 1);
    EXPECT_LE(added, 8);
    EXPECT_FALSE(driver.failed());
}

TEST(DriverEndToEnd, AHumanIsAdmittedServedAndTimedOut) {
    vgm::GameMachine driver = realDriver(Duration::from_secs(1));
    const uint8_t slot = admit(driver, player, at_ms(origin, 10));
    ASSERT_LT(slot, 8);
    EXPECT_EQ(driver.admitted_actor(player)->slot, slot);
    // A second begin for an admitted address reserves nothing new; it answers Active with the slot
    // already held.
    EXPECT_EQ(driver.decide_begin_init(player, at_ms(origin, 11))->decision,
              (vgm::BeginDecision{vgm::BeginDecision::Active{slot}}));

    // The spawn view, as the tick publishes it and an input acknowledges it.
    const auto entry =
        std::ranges::find(driver.projection(), slot, [](const auto& e) { return e.actor.slot; });
    ASSERT_NE(entry, driver.projection().end());
    if (entry->view_lock) {
        const auto view = driver.publish_forced_view(slot, 10);
        ASSERT_TRUE(view.has_value());
        // The view is found only under the number it was published with: 10 returns it and 11
        // returns nothing. A mismatch is an ordinary answer and does not fail the driver.
        EXPECT_EQ(driver.forced_view_for_input(slot, 10), view);
        EXPECT_FALSE(driver.forced_view_for_input(slot, 11).has_value());
        EXPECT_FALSE(driver.failed());
    } else {
        // Without this branch, a missing view lock would skip the checks above and the test would
        // still pass.
        ADD_FAILURE() << "no view lock after admission";
    }

    const std::vector<uint8_t> name{'b', 'o', 'b'};
    ASSERT_TRUE(driver.set_display_name(player, name).has_value());
    settle(driver);
    // Searched again instead of reusing `entry`, which was looked up before the name was set.
    const auto named =
        std::ranges::find(driver.projection(), slot, [](const auto& e) { return e.actor.slot; });
    ASSERT_NE(named, driver.projection().end());
    EXPECT_EQ(named->name, name);

    qz_protocol::legacy_wire::ClientInput input;
    input.sequence = 3;
    input.yaw = -200;
    input.forward = true;
    ASSERT_TRUE(driver.latch_player_input(player, input, false, 0).has_value());
    settle(driver);
    ASSERT_TRUE(driver.note_activity(player, at_ms(origin, 500)).has_value());
    settle(driver);
    // Spectates first and then returns, so the steps that follow act on a client that is playing
    // again.
    for (const bool spectate : {true, false}) {
        const auto state = driver.request_client_state(player, spectate);
        ASSERT_TRUE(state.has_value()) << failure(state);
        settle(driver);
    }
    ASSERT_TRUE(driver.set_client_idle(slot, true).has_value());
    settle(driver);
    // Idle has to be off again before the time-out is checked, because an idle client gets a much
    // longer deadline.
    ASSERT_TRUE(driver.set_client_idle(slot, false).has_value());
    settle(driver);
    ASSERT_TRUE(driver.kill_input(slot).has_value());
    settle(driver);
    ASSERT_TRUE(driver.force_ready_all().has_value());
    settle(driver);

    // The last activity was at 500 ms and the timeout is 1000 ms, so the deadline is 1500 ms. The
    // frame at 1400 must keep the client and the one at 1600 must release it.
    auto frame = driver.step_frame(tick(at_ms(origin, 1400)));
    ASSERT_TRUE(frame.has_value()) << failure(frame);
    EXPECT_TRUE(frame->released.empty());
    frame = driver.step_frame(tick(at_ms(origin, 1600)));
    ASSERT_TRUE(frame.has_value()) << failure(frame);
    EXPECT_EQ(frame->released, std::vector<SocketAddress>{player});
    // The release ends the admission, while client_id still answers 0 for the address. Timing a
    // client out is normal work and does not fail the driver.
    EXPECT_FALSE(driver.admitted_actor(player).has_value());
    EXPECT_EQ(driver.client_id(player), 0u);
    EXPECT_FALSE(driver.failed());
}

TEST(DriverEndToEnd, RefusalsTheMachineRendersKeepTheDriverRunning) {
    vgm::GameMachine driver = realDriver();
    admit(driver, player, at_ms(origin, 1));
    // This refusal comes back as a successful call that committed nothing, so callers have to look
    // at `committed` as well as at the result.
    const auto team = driver.request_team(player, 1);  // no teams in free for all
    ASSERT_TRUE(team.has_value()) << failure(team);
    EXPECT_FALSE(team->committed);
    // An out-of-range value is refused with a text instead. The call itself still succeeds, and
    // the refusal carries the machine's error name.
    const auto rules = driver.change_rules(wg::RuleKey::PlayerRadius, UINT64_MAX);
    ASSERT_TRUE(rules.has_value()) << failure(rules);
    ASSERT_TRUE(rules->refusal.has_value());
    EXPECT_TRUE(rules->refusal->starts_with("rejected QzGameMachine.Error.")) << *rules->refusal;
    // Switches to Duel before the two duel calls below, so they run in the mode they belong to.
    const auto mode = driver.change_mode(wg::GameMode::Duel);
    ASSERT_TRUE(mode.has_value()) << failure(mode);
    EXPECT_FALSE(mode->refusal.has_value());
    EXPECT_EQ(driver.mode(), 1);
    EXPECT_TRUE(driver.rotate_duel(false).has_value());
    EXPECT_TRUE(driver.fill_duel_seats(false).has_value());
    EXPECT_FALSE(driver.failed());
}

TEST(DriverEndToEnd, ARestartKeepsTheRosterAndCountsFromItsOwnStart) {
    vgm::GameMachine driver = realDriver(Duration::from_secs(1));
    const uint8_t slot = admit(driver, player, at_ms(origin, 100));
    ASSERT_TRUE(driver.note_activity(player, at_ms(origin, 500)).has_value());
    settle(driver);
    // The actor and the version are copied out now, because the restart replaces the machine they
    // are compared against.
    const gm::ActorId actor = *driver.admitted_actor(player);
    const auto before = *driver.last_version();

    // With activity at 500 ms the old deadline is 1500 ms. Restarting at 1200 moves it to 2200.
    // The frames below fall at 1600, past the old deadline only, and at 2300, past the new one.
    const Instant restarted_at = at_ms(origin, 1200);
    testing::internal::CaptureStderr();
    const auto restarted =
        driver.restart_world(restarted_at, Duration::from_secs(1),
                             qz_test_support::driver::smallLiveRules(), wg::GameMode::Ffa);
    const std::string lines = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(restarted.has_value()) << failure(restarted);
    EXPECT_FALSE(restarted->refusal.has_value());
    // The new world is installed before the old one is summed up, so epoch 2 is logged ahead of
    // epoch 1. No frame was stepped, hence ticks=0. The match stops before the command count.
    EXPECT_TRUE(
        lines.starts_with("qz-server Vorn game machine installed: epoch=2, 4 spawn sites\n"
                          "qz-server Vorn game machine map restart: epoch=1, ticks=0, commands="))
        << lines;
    EXPECT_EQ(driver.epoch(), 2u);
    // Versions must keep rising across a restart, so that one from the new machine compares
    // greater than the last one from the old.
    EXPECT_GT(*driver.last_version(), before);
    EXPECT_EQ(driver.admitted_actor(player), actor);
    EXPECT_EQ(driver.client_id(player), 0u);
    settle(driver);
    ASSERT_TRUE(driver.snapshot_projection().has_value());

    // Past the old machine's deadline, but the new machine counts the
    // migrated human's time from its own start.
    auto frame = driver.step_frame(tick(at_ms(restarted_at, 400)));
    ASSERT_TRUE(frame.has_value()) << failure(frame);
    EXPECT_TRUE(frame->released.empty());
    frame = driver.step_frame(tick(at_ms(restarted_at, 1100)));
    ASSERT_TRUE(frame.has_value()) << failure(frame);
    EXPECT_EQ(frame->released, std::vector<SocketAddress>{player});
    (void)slot;

    // A new client after the restart gets the next id.
    const SocketAddress other = SocketAddress::v4(127, 0, 0, 2, 40000);
    // Beginning is enough to be given an id; no commit is needed. The first human had 0 and has
    // been released by now, but the newcomer gets 1, so the id is not reused.
    ASSERT_TRUE(driver.decide_begin_init(other, at_ms(restarted_at, 1200)).has_value());
    EXPECT_EQ(driver.client_id(other), 1u);
}

TEST(DriverEndToEnd, ARestartWithAReservedHumanFailsClosed) {
    vgm::GameMachine driver = realDriver();
    // Begun but never committed, so the human holds only a reservation when the restart tries to
    // move the roster.
    const auto begun = driver.decide_begin_init(player, at_ms(origin, 1));
    ASSERT_TRUE(begun.has_value());
    ASSERT_TRUE(std::holds_alternative<vgm::BeginDecision::Prepared>(begun->decision.value));
    testing::internal::CaptureStderr();
    const auto restarted =
        driver.restart_world(at_ms(origin, 2), Duration::from_secs(1),
                             qz_test_support::driver::smallLiveRules(), wg::GameMode::Ffa);
    const std::string lines = testing::internal::GetCapturedStderr();
    const std::string reason =
        "roster migration failed: roster migration requires two idle game-machine sessions";
    EXPECT_EQ(failure(restarted), reason);
    // Looks for the line anywhere in the output, so other lines logged during the attempt do not
    // matter.
    EXPECT_NE(lines.find("qz-server Vorn game machine abandoned: " + reason + "\n"),
              std::string::npos)
        << lines;
    // A roster that cannot be moved abandons the driver, whereas a refused world leaves the old
    // machine in service.
    EXPECT_TRUE(driver.failed());
}

TEST(DriverEndToEnd, AWorldTheMachineRefusesIsARefusedRestart) {
    vgm::GameMachine driver = realDriver();
    auto crowded = qz_test_support::driver::smallLiveRules();
    // The world already has 4 spawns, so the added indexes run from 4 to 64 without repeating one,
    // and each spawn gets its own x.
    for (uint16_t i = 0; i < 61; ++i) {
        crowded.spawns.push_back(
            {.yaw = 0, .x = float(i), .y = 24.0f, .z = 0.0f, .index = uint16_t(4 + i), .team = 0});
    }
    // Guards the arithmetic (4 + 61 = 65): if the shared small world changes size, the test stops
    // here and not at a confusing refusal check.
    ASSERT_EQ(crowded.spawns.size(), 65u);
    testing::internal::CaptureStderr();
    const auto restarted =
        driver.restart_world(at_ms(origin, 5), Duration::from_secs(1), crowded, wg::GameMode::Ffa);
    // A refused restart logs nothing; the caller learns of it from the refusal text alone.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    ASSERT_TRUE(restarted.has_value()) << failure(restarted);
    ASSERT_TRUE(restarted->refusal.has_value());
    // The version names epoch 2 because the machine being built for the restart refused the world.
    // The driver itself stays on epoch 1, as checked below.
    EXPECT_TRUE(restarted->refusal->starts_with(
        "map install failed: machine returned invalid-command report at version (2, "))
        << *restarted->refusal;
    EXPECT_FALSE(driver.failed());
    EXPECT_EQ(driver.epoch(), 1u);
    // The old world must still play a frame after the refusal.
    ASSERT_TRUE(driver.step_frame(tick(at_ms(origin, 40))).has_value());

    // At start-up a refused world still ends start-up.
    testing::internal::CaptureStderr();
    // There is no earlier machine to keep at start-up, so the same refusal becomes the error of
    // create, this time with epoch 1 in its version.
    const auto started =
        vgm::GameMachine::create(origin, Duration::from_secs(1), crowded, wg::GameMode::Ffa);
    (void)testing::internal::GetCapturedStderr();
    EXPECT_TRUE(failure(started).starts_with(
        "map install failed: machine returned invalid-command report at version (1, "))
        << failure(started);
}

}  // namespace driver_end_to_end_test
