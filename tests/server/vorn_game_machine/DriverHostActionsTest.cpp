// The driver's host actions against scripted exports: which actor each
// method finds, the command and words it sends, the outcomes it allows and
// what it answers; client identities and their bound; forced views.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "server/vorn_game_machine/game_machine.hpp"
#include "tests/support/DriverFixtures.hpp"

namespace driver_host_actions_test {

namespace vgm = qz_server::vorn_game_machine;
namespace gm = qz_game_machine;
namespace wg = qz_game_machine::wire_generated;
using qz_server_core::Duration;
using qz_server_core::Instant;
using qz_server_core::SocketAddress;
using qz_test_support::Export;
using qz_test_support::ExportStandIn;
using qz_test_support::ScriptedReply;
using qz_test_support::driver::ScriptedActor;
using qz_test_support::driver::scriptedDriver;
using qz_test_support::driver::ScriptedStep;
using qz_test_support::driver::scriptStep;

// Only this address is joined by admittedDriver, so tests use `stranger` wherever a call has to
// come from an address with no actor.
const SocketAddress human = SocketAddress::v4(10, 0, 0, 1, 27960);
const SocketAddress stranger = SocketAddress::v4(10, 0, 0, 2, 27960);

// The projection after the human was admitted: the human in slot 0, a bot in
// slot 1.
const std::vector<ScriptedActor> roster{{0, 0}, {1, 9, true}};
// As the name in commit_init these five bytes travel as a length of 5 and one word packed lowest
// byte first: 'a' is 0x61, so the word is 0x6563696c61.
const std::vector<uint8_t> alice{'a', 'l', 'i', 'c', 'e'};

// Takes whatever result type a driver method returns. A call that succeeds gives the text
// "success", so a comparison with an expected reason fails with a readable difference instead of
// reading an error that is not there.
std::string failure(const auto& result) {
    return result.has_value() ? std::string("success") : result.error().reason;
}

// A driver at (1, 3) with the human at `human` admitted in slot 0 and a bot
// in slot 1; the driver's clock started at 1000 ns.
vgm::GameMachine admittedDriver(ExportStandIn& stand_in,
                                size_t client_bound = vgm::default_client_bound) {
    // A fresh scripted driver is at revision 1. Each reply that changes the machine must therefore
    // be scripted with the next revision: 2 for the begin, 3 for the commit.
    vgm::GameMachine driver = scriptedDriver(stand_in, client_bound);
    // The delivery reads slot 0, client 0, occupant epoch 0, reservation 5. The client has to be 0
    // because that is the first id a new driver hands out, and a reservation for a different
    // client would leave the human waiting.
    scriptStep(stand_in, ScriptedStep{.revision = 2,
                                      .deliveries = {"0 prepare-human 0 0 5"},
                                      .actors = {{1, 9, true}}});
    const auto begun = driver.decide_begin_init(human, Instant{1500});
    EXPECT_TRUE(begun.has_value());
    EXPECT_EQ(begun->decision, (vgm::BeginDecision{vgm::BeginDecision::Prepared{0}}));
    // The commit's reply is what puts the human into the projection. Until then the driver only
    // holds a reservation for slot 0, and the lookups by address in later tests would find no
    // actor.
    scriptStep(stand_in, ScriptedStep{.revision = 3, .actors = roster});
    EXPECT_TRUE(driver.commit_init(human, 0, Instant{2000}, alice).has_value());
    // The caller gets a driver at revision 3 with two steps already recorded. A test scripts its
    // next change at revision 4 and a refusal at the unchanged revision 3.
    return driver;
}

// Reads the most recent step, so it must be called before another step is sent and only once at
// least one has been recorded. The copy into a vector lets it be compared with a plain list: the
// tag, then seven words.
std::vector<uint64_t> sentStep(const ExportStandIn& stand_in) {
    const auto& last = stand_in.steps.back();
    return std::vector<uint64_t>(last.begin(), last.end());
}

// Rows for an actor give only a slot or an address. The occupant epoch in the sent words comes
// from the projection, which is why commands for the bot in slot 1 carry 9 and those for the human
// carry 0.
TEST(DriverHostActions, EachMethodSendsItsCommand) {
    const std::vector<uint8_t> abc{'a', 'b', 'c'};
    // Four bytes longer than the 16 a name can take in the command. The set_actor_display_name row
    // expects the length 16 and two full words, with the rest cut off.
    const std::vector<uint8_t> twenty(20, 'x');
    // Eight 'x' bytes, 0x78 each, as one packed name word.
    const uint64_t xs = 0x7878787878787878;
    // Times are sent relative to the driver's start at 1000 ns: note_activity at 1077 sends 77,
    // and the commit at 2000 sends 1000. Negative arguments are sign-extended, so the -1 in the
    // throw row becomes UINT64_MAX.
    const struct {
        const char* name;
        std::function<bool(vgm::GameMachine&)> call;
        std::vector<uint64_t> sent;  // tag, then w1..w7
    } rows[] = {
        {"commit_init", nullptr, {4, 0, 0, 5, 1000, 5, 0x6563696c61, 0}},
        {"note_activity",
         [](auto& d) { return d.note_activity(human, Instant{1077}).has_value(); },
         {6, 0, 0, 77, 0, 0, 0, 0}},
        {"note_drop",
         [](auto& d) { return d.note_drop(human, wg::DropReason::Quit).has_value(); },
         {7, 0, 0, 1, 0, 0, 0, 0}},
        {"kill_input",
         [](auto& d) { return d.kill_input(1).has_value(); },
         {66, 1, 9, 0, 0, 0, 0, 0}},
        {"remove_bot",
         [](auto& d) { return d.remove_bot(1)->committed; },
         {49, 1, 9, 0, 0, 0, 0, 0}},
        {"set_client_idle",
         [](auto& d) { return d.set_client_idle(0, true)->committed; },
         {65, 0, 0, 1, 0, 0, 0, 0}},
        {"throw_sacrifice_soul_input",
         [](auto& d) { return d.throw_sacrifice_soul_input(0, -1, 5).has_value(); },
         {69, 0, 0, UINT64_MAX, 5, 0, 0, 0}},
        {"initialize_bot_brain",
         [](auto& d) {
             // The profile is sent as its number, 4 for ExpertV1, and the last argument follows
             // unchanged as 42.
             return d.initialize_bot_brain(1, wg::BotProfile::ExpertV1, 42).has_value();
         },
         {70, 1, 9, 4, 42, 0, 0, 0}},
        {"request_team",
         [](auto& d) { return d.request_team(human, 2)->committed; },
         {24, 0, 0, 2, 0, 0, 0, 0}},
        {"request_client_state spectate",
         [](auto& d) { return d.request_client_state(human, true)->committed; },
         {20, 0, 0, 0, 0, 0, 0, 0}},
        {"request_client_state play",
         [](auto& d) { return d.request_client_state(human, false)->committed; },
         {21, 0, 0, 0, 0, 0, 0, 0}},
        {"set_display_name",
         [&](auto& d) { return d.set_display_name(human, abc).has_value(); },
         {57, 0, 0, 3, 0x636261, 0, 0, 0}},
        {"set_actor_display_name",
         [&](auto& d) { return d.set_actor_display_name(gm::ActorId{1, 9}, twenty).has_value(); },
         {57, 1, 9, 16, xs, xs, 0, 0}},
        {"change_mode",
         [](auto& d) { return !d.change_mode(wg::GameMode::Sacrifice)->refusal; },
         {25, 7, 0, 0, 0, 0, 0, 0}},
        {"change_rules",
         [](auto& d) { return !d.change_rules(wg::RuleKey::FragLimit, 30)->refusal; },
         {61, 7, 30, 0, 0, 0, 0, 0}},
        {"rotate_duel public",
         [](auto& d) { return d.rotate_duel(true).has_value(); },
         {81, 0, 0, 0, 0, 0, 0, 0}},
        {"rotate_duel",
         [](auto& d) { return d.rotate_duel(false).has_value(); },
         {23, 0, 0, 0, 0, 0, 0, 0}},
        {"fill_duel_seats arena",
         [](auto& d) { return d.fill_duel_seats(true)->committed; },
         {82, 0, 0, 0, 0, 0, 0, 0}},
        {"fill_duel_seats",
         [](auto& d) { return d.fill_duel_seats(false)->committed; },
         {32, 0, 0, 0, 0, 0, 0, 0}},
        {"force_ready_all",
         [](auto& d) { return d.force_ready_all().has_value(); },
         {29, 0, 0, 0, 0, 0, 0, 0}},
        {"publish_host_match_end",
         [](auto& d) { return d.publish_host_match_end().has_value(); },
         {83, 0, 0, 0, 0, 0, 0, 0}},
        {"clear_frame_publication",
         [](auto& d) { return d.clear_frame_publication().has_value(); },
         {52, 0, 0, 0, 0, 0, 0, 0}},
        {"add_bot", [](auto& d) { return d.add_bot().has_value(); }, {34, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        ExportStandIn stand_in;
        vgm::GameMachine driver = admittedDriver(stand_in);
        // The commit_init row has no call: the step it checks is the one admittedDriver has just
        // sent.
        if (row.call) {
            // The reply carries a text effect as well as the new revision, so each row also shows
            // that its method accepts a step which produces actions. The roster stays the same, so
            // the add_bot row can only check that the call succeeds, not that a bot came back.
            scriptStep(stand_in,
                       ScriptedStep{
                           .revision = 4, .effects = {"send-text all - - 72 -"}, .actors = roster});
            EXPECT_TRUE(row.call(driver));
        }
        // Compares all eight words, so the unused ones are checked to be zero too.
        EXPECT_EQ(sentStep(stand_in), row.sent);
        EXPECT_FALSE(driver.failed());
    }
}

// Two steps on one driver show match_ended both ways: false while the reply's phase is "active",
// true once the next reply moves to "post-match".
TEST(DriverHostActions, ActionsAndMatchEndComeBack) {
    ExportStandIn stand_in;
    vgm::GameMachine driver = admittedDriver(stand_in);
    scriptStep(stand_in, ScriptedStep{.revision = 4, .actors = roster, .phase = "active"});
    EXPECT_FALSE(driver.force_ready_all()->match_ended);
    // Text bytes are scripted as decimal numbers: 72,105 is "Hi" and 66 is "B". The two effects
    // differ in audience so that the check below also fixes their order.
    scriptStep(stand_in,
               ScriptedStep{.revision = 5,
                            .effects = {"send-text actor 0 0 72,105 -", "send-text all - - 66 -"},
                            .actors = roster,
                            .phase = "post-match"});
    const auto ended = driver.publish_host_match_end();
    ASSERT_TRUE(ended.has_value());
    EXPECT_TRUE(ended->match_ended);
    EXPECT_EQ(vgm::debug_form(ended->actions),
              "[SendText { audience: Actor(ActorId { slot: 0, occupant_epoch: 0 }), bytes: \"Hi\", "
              "info: \"\" }, "
              "SendText { audience: All, bytes: \"B\", info: \"\" }]");
}

TEST(DriverHostActions, ActorsThatAreNotFoundSendNothing) {
    ExportStandIn stand_in;
    vgm::GameMachine driver = admittedDriver(stand_in);
    // admittedDriver has already sent two steps, so the test compares against this count rather
    // than zero.
    const uint64_t before = stand_in.calls(Export::Step);
    const std::vector<uint8_t> name{'n'};
    // Nothing is scripted for these calls. A missing actor is an ordinary result here: the methods
    // succeed with no actions or report committed as false, and the driver goes on running.
    EXPECT_TRUE(driver.note_activity(stranger, Instant{})->actions.empty());
    EXPECT_TRUE(driver.note_drop(stranger, wg::DropReason::Quit).has_value());
    EXPECT_TRUE(driver.latch_player_input(stranger, {}, false, 0).has_value());
    EXPECT_FALSE(driver.request_team(stranger, 1)->committed);
    EXPECT_FALSE(driver.request_client_state(stranger, true)->committed);
    EXPECT_TRUE(driver.set_display_name(stranger, name).has_value());
    EXPECT_TRUE(driver.kill_input(5).has_value());
    EXPECT_FALSE(driver.remove_bot(5)->committed);
    EXPECT_FALSE(driver.set_client_idle(5, true)->committed);
    EXPECT_TRUE(driver.throw_sacrifice_soul_input(5, 0, 0).has_value());
    // The exception among these calls: a missing bot is an error with a reason. It still leaves
    // the driver running, as the last check of the test shows.
    EXPECT_EQ(failure(driver.initialize_bot_brain(5, wg::BotProfile::LegacyV1, 1)),
              "Vorn bot slot 5 is not occupied");
    EXPECT_FALSE(driver.publish_forced_view(0, 1).has_value());  // no view lock
    EXPECT_FALSE(driver.forced_view_for_input(0, 1).has_value());
    EXPECT_EQ(stand_in.calls(Export::Step), before);
    EXPECT_FALSE(driver.failed());
}

// Follows one input from its payload bytes to the eight words of the step. Bytes 2 and 3 hold
// 0xFFFF, which is pitch -1, and bytes 4 and 5 hold 0x8000, which is yaw -32768; the step sends
// yaw before pitch, both sign-extended.
TEST(DriverHostActions, LatchTakesTheDecodedInput) {
    // Pitch in the low and yaw in the high 16 bits of the angles word.
    std::array<uint8_t, 24> payload{12, 0, 0xFF, 0xFF, 0x00, 0x80};
    // Writes a 32-bit value lowest byte first, so 7 at offset 12 becomes the bytes 7, 0, 0, 0. It
    // changes the payload in place, so all calls must come before the decode.
    const auto put32 = [&](size_t at, uint32_t value) {
        for (size_t i = 0; i < 4; ++i) payload[at + i] = static_cast<uint8_t>(value >> (8 * i));
    };
    put32(8, static_cast<uint32_t>(-5));  // input time
    put32(12, 7);                         // sequence
    put32(20, 1 | 16 | 1024);             // forward, jump, throw_soul
    const auto input = qz_protocol::legacy_wire::ClientInput::decode_payload(payload);
    ASSERT_TRUE(input.has_value());

    // The metadata word holds the sequence in its low 32 bits, the rewind from bit 32 up, and bit
    // 63 as the mark that a rewind is given. With sequence 7 and a rewind of 1000 (0x3E8) the
    // upper half is 0x800003E8. A negative rewind, or present being false, leaves just the 7,
    // while a rewind of 0 still sets the mark.
    const struct {
        bool present;
        int64_t rewind_ms;
        int32_t time_ms;
        uint64_t issued_ms;
        uint64_t metadata;
    } cases[] = {
        {true, 1000, -5, 0, 7 | (0x800003E8ull << 32)},
        {true, -3, -5, 0, 7},
        {false, 1000, 250, 250, 7},
        {true, 0, 250, 250, 7 | (1ull << 63)},
    };
    for (const auto& c : cases) {
        ExportStandIn stand_in;
        vgm::GameMachine driver = admittedDriver(stand_in);
        // Only the time changes between cases; angles, sequence and buttons stay as decoded. A
        // time of -5 is sent as 0, because the issued time is not allowed below zero, and 250 is
        // sent unchanged.
        auto latched = *input;
        latched.client_time_ms = c.time_ms;
        scriptStep(stand_in, ScriptedStep{.revision = 4, .actors = roster});
        // The rewind and its presence are arguments of the call and not part of the payload, so
        // they can vary while the decoded input stays the same.
        ASSERT_TRUE(driver.latch_player_input(human, latched, c.present, c.rewind_ms).has_value());
        EXPECT_EQ(sentStep(stand_in),
                  (std::vector<uint64_t>{62, 0, 0, static_cast<uint64_t>(-32768), UINT64_MAX,
                                         c.issued_ms, 1 | 16 | 1024, c.metadata}))
            << c.rewind_ms;
    }
}

// The first part holds methods for which a refusal is a normal answer; the table after it holds
// outcomes that make the driver fail for good. Which of the two a refusal is depends on the
// method.
TEST(DriverHostActions, OutcomesEachMethodAllows) {
    const std::string refusal = "rejected QzGameMachine.Error.invalidState";
    {
        // Refusals at the unchanged version keep the driver running.
        ExportStandIn stand_in;
        vgm::GameMachine driver = admittedDriver(stand_in);
        // Revision 3 is the one the driver is already at. A refusal changes nothing in the
        // machine, so its reply has to repeat the current revision.
        scriptStep(stand_in, ScriptedStep{.revision = 3, .outcome = refusal, .actors = roster});
        // request_team reports the refusal only as committed being false, whereas change_rules and
        // change_mode below hand the refusal text back to the caller.
        const auto team = driver.request_team(human, 1);
        ASSERT_TRUE(team.has_value());
        EXPECT_FALSE(team->committed);
        scriptStep(stand_in, ScriptedStep{.revision = 3, .outcome = refusal});
        const auto rules = driver.change_rules(wg::RuleKey::Gravity, 1);
        ASSERT_TRUE(rules.has_value());
        EXPECT_EQ(rules->refusal, refusal);
        scriptStep(stand_in, ScriptedStep{.revision = 3, .outcome = refusal});
        EXPECT_EQ(driver.change_mode(wg::GameMode::Ctf)->refusal, refusal);
        scriptStep(stand_in, ScriptedStep{.revision = 3, .outcome = refusal});
        // kill_input drops the refusal and simply succeeds. A reply with an error status is a
        // different matter and fails the driver, as the "kill input" row below shows.
        EXPECT_TRUE(driver.kill_input(0).has_value());
        EXPECT_FALSE(driver.failed());
        // The last three refusals were scripted without actors, yet the human and the bot are
        // still there: a reply at the unchanged revision does not replace the projection.
        EXPECT_EQ(driver.projection().size(), 2u);
    }
    // Some methods put their own words in front of the reason, such as "kill input failed: ", and
    // others pass it on as it is. The texts are compared in full, so a change of wording in the
    // driver has to be made here as well.
    const struct {
        const char* name;
        std::function<std::string(vgm::GameMachine&)> call;
        ScriptedReply reply;
        std::string text;
    } failures[] = {
        {"refused activity", [](auto& d) { return failure(d.note_activity(human, Instant{})); },
         ScriptedReply{0, ScriptedStep{.revision = 3, .outcome = refusal}.render()},
         "unexpected outcome for human-activity: " + refusal},
        {"exhaustion", [](auto& d) { return failure(d.force_ready_all()); },
         ScriptedReply{
             0, ScriptedStep{.revision = 4, .effects = {"occupant-epochs-exhausted 3"}}.render()},
         "force-ready-all produced unexpected admission exhaustion: OccupantEpochs { client: 3 }"},
        {"kill input", [](auto& d) { return failure(d.kill_input(0)); }, ScriptedReply{5},
         "kill input failed: compiled Vorn step failed: the native shim could not allocate a "
         "response"},
        {"throw", [](auto& d) { return failure(d.throw_sacrifice_soul_input(0, 1, 2)); },
         ScriptedReply{0, ScriptedStep{.revision = 3, .outcome = refusal}.render()},
         "Sacrifice throw input failed: unexpected outcome for throw-sacrifice-soul: " + refusal},
        {"bot brain",
         [](auto& d) { return failure(d.initialize_bot_brain(1, wg::BotProfile::DummyV1, 3)); },
         ScriptedReply::throwing(), "Vorn bot initialization failed: compiled Vorn step panicked"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        ExportStandIn stand_in;
        vgm::GameMachine driver = admittedDriver(stand_in);
        // Pushes the raw reply instead of using scriptStep, because two of the rows have no step
        // to render: one returns only the status 5 and one throws.
        stand_in.push(Export::Step, f.reply);
        // The driver writes to stderr while it fails, so the capture has to begin before the call
        // and end before the output is checked.
        testing::internal::CaptureStderr();
        EXPECT_EQ(f.call(driver), f.text);
        const std::string lines = testing::internal::GetCapturedStderr();
        // The first line must hold the same text the caller received. Only the start is compared,
        // so further lines may follow it.
        EXPECT_TRUE(lines.starts_with("qz-server Vorn game machine abandoned: " + f.text + "\n"))
            << lines;
        EXPECT_TRUE(driver.failed());
    }
}

// A commit or abort must match a reservation the driver itself remembers. The slot is looked up
// first and then the address, which is why a wrong slot says "without a reservation" and the right
// slot with a wrong address names both addresses.
TEST(DriverHostActions, ReservationsNameTheirSlotAndAddress) {
    const struct {
        const char* name;
        std::function<std::string(vgm::GameMachine&)> call;
        std::string text;
    } cases[] = {
        {"commit from another address",
         [](auto& d) { return failure(d.commit_init(stranger, 0, Instant{}, {})); },
         "commit for slot 0 names 10.0.0.2:27960, reserved for 10.0.0.1:27960"},
        {"commit without a reservation",
         [](auto& d) { return failure(d.commit_init(human, 3, Instant{}, {})); },
         "commit for slot 3 without a reservation"},
        {"commit beyond the slots",
         [](auto& d) { return failure(d.commit_init(human, 200, Instant{}, {})); },
         "commit for slot 200 without a reservation"},
        {"abort without a reservation",
         [](auto& d) { return failure(d.abort_init(3, wg::RejectReason::Timeout)); },
         "abort for slot 3 without a reservation"},
    };
    // Each case starts with slot 0 reserved for `human` and nothing else, so slots 3 and 200 have
    // no reservation. Slot 200 gives the same kind of error as a free slot.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportStandIn stand_in;
        vgm::GameMachine driver = scriptedDriver(stand_in);
        scriptStep(stand_in, ScriptedStep{.revision = 2, .deliveries = {"0 prepare-human 0 0 5"}});
        ASSERT_TRUE(driver.decide_begin_init(human, Instant{}).has_value());
        testing::internal::CaptureStderr();
        EXPECT_EQ(c.call(driver), c.text);
        (void)testing::internal::GetCapturedStderr();
        EXPECT_TRUE(driver.failed());
        // The single step is the begin. The mismatch is found before a command is sent, so the
        // machine never sees the wrong commit or abort, though the driver still fails.
        EXPECT_EQ(stand_in.calls(Export::Step), 1u);
    }

    // An abort that does match. Epoch 4 and reservation 5 come from the delivery, not from the
    // caller, and are sent back with slot 2 and the reason, which is 1 for Password.
    ExportStandIn stand_in;
    vgm::GameMachine driver = scriptedDriver(stand_in);
    scriptStep(stand_in, ScriptedStep{.revision = 2, .deliveries = {"2 prepare-human 0 4 5"}});
    ASSERT_TRUE(driver.decide_begin_init(human, Instant{}).has_value());
    scriptStep(stand_in, ScriptedStep{.revision = 3});
    ASSERT_TRUE(driver.abort_init(2, wg::RejectReason::Password).has_value());
    EXPECT_EQ(sentStep(stand_in), (std::vector<uint64_t>{5, 2, 4, 5, 1, 0, 0, 0}));
    // The abort ends the reservation but not the identity: the address keeps id 0.
    EXPECT_EQ(driver.client_id(human), 0u);
}

TEST(DriverHostActions, BeginDecisionsAndClientIds) {
    {
        ExportStandIn stand_in;
        vgm::GameMachine driver = scriptedDriver(stand_in);
        scriptStep(stand_in, ScriptedStep{.revision = 2, .deliveries = {"3 prepare-human 0 0 5"}});
        // The begin command carries the client id and the time since the driver started: id 0 and
        // 1040 - 1000 = 40. The slot in the answer comes from the delivery.
        EXPECT_EQ(driver.decide_begin_init(human, Instant{1000 + 40})->decision,
                  (vgm::BeginDecision{vgm::BeginDecision::Prepared{3}}));
        EXPECT_EQ(sentStep(stand_in), (std::vector<uint64_t>{3, 0, 40, 0, 0, 0, 0, 0}));

        // The same address again keeps its id and its reservation.
        scriptStep(stand_in, ScriptedStep{.revision = 2, .outcome = "committed"});
        EXPECT_EQ(driver.decide_begin_init(human, Instant{})->decision,
                  (vgm::BeginDecision{vgm::BeginDecision::Prepared{3}}));
        EXPECT_EQ(sentStep(stand_in)[1], 0u);

        // Another address gets the next id; a reservation for someone else is not its own.
        scriptStep(stand_in, ScriptedStep{.revision = 3, .deliveries = {"3 prepare-human 0 0 5"}});
        EXPECT_EQ(driver.decide_begin_init(stranger, Instant{})->decision,
                  (vgm::BeginDecision{vgm::BeginDecision::Waiting{}}));
        EXPECT_EQ(sentStep(stand_in)[1], 1u);

        scriptStep(stand_in, ScriptedStep{.revision = 4, .actors = {{3, 0}}});
        ASSERT_TRUE(driver.commit_init(human, 3, Instant{}, {}).has_value());
        // Revision 4 again and no actors: the driver finds the human in the projection it already
        // has and answers Active, not Prepared.
        scriptStep(stand_in, ScriptedStep{.revision = 4});
        EXPECT_EQ(driver.decide_begin_init(human, Instant{})->decision,
                  (vgm::BeginDecision{vgm::BeginDecision::Active{3}}));
    }

    // For a begin, even a refusal at the unchanged revision is a failure. An exhaustion effect is
    // accepted as the cause only if it names the client that asked, which is 0 on a fresh driver;
    // client 9 gives the "invalid admission exhaustion" text instead.
    const struct {
        const char* name;
        ScriptedReply reply;
        std::string text;
    } failures[] = {
        {"refused",
         ScriptedReply{
             0, ScriptedStep{.revision = 1, .outcome = "rejected QzGameMachine.Error.invalidState"}
                    .render()},
         "unexpected outcome for begin-human: rejected QzGameMachine.Error.invalidState"},
        {"reservation ids",
         ScriptedReply{
             0, ScriptedStep{.revision = 2, .effects = {"reservation-ids-exhausted 0"}}.render()},
         "machine reservation identity space exhausted"},
        {"occupant epochs",
         ScriptedReply{
             0, ScriptedStep{.revision = 2, .effects = {"occupant-epochs-exhausted 0"}}.render()},
         "machine occupant epoch space exhausted"},
        {"another client's",
         ScriptedReply{
             0, ScriptedStep{.revision = 2, .effects = {"occupant-epochs-exhausted 9"}}.render()},
         "begin-human produced invalid admission exhaustion: OccupantEpochs { client: 9 }"},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.name);
        ExportStandIn scripted;
        // A new driver for each row keeps the asking client at id 0 and the revision at 1, which
        // the scripted replies rely on.
        vgm::GameMachine fresh = scriptedDriver(scripted);
        scripted.push(Export::Step, f.reply);
        testing::internal::CaptureStderr();
        EXPECT_EQ(failure(fresh.decide_begin_init(human, Instant{})), f.text);
        (void)testing::internal::GetCapturedStderr();
        EXPECT_TRUE(fresh.failed());
    }
}

TEST(DriverHostActions, TheLastClientIdIsNeverHandedOut) {
    ExportStandIn stand_in;
    vgm::GameMachine driver = scriptedDriver(stand_in);
    // Sets the counter directly, since no test could reach the end of a 64-bit range by joining.
    vgm::GameMachineTestAccess::set_next_client(driver, UINT64_MAX);
    testing::internal::CaptureStderr();
    EXPECT_EQ(failure(driver.decide_begin_init(human, Instant{})),
              "client identity space exhausted");
    (void)testing::internal::GetCapturedStderr();
    // The id is refused before the begin command is built, so the machine is never asked.
    EXPECT_EQ(stand_in.calls(Export::Step), 0u);
}

// Addresses that differ only in their port. The driver treats each as a separate client with an id
// of its own.
SocketAddress port(uint16_t number) {
    return SocketAddress::v4(192, 168, 1, 1, number);
}

TEST(DriverHostActions, JoinsCannotExhaustTheIdentityTable) {
    ExportStandIn stand_in;
    // The bound of 4 counts the human too, so the 100 joins below fit only if entries of aborted
    // joins are dropped.
    vgm::GameMachine driver = admittedDriver(stand_in, 4);  // the human holds id 0
    uint64_t revision = 3;
    for (uint16_t i = 0; i < 100; ++i) {
        // The reservation must name the id the driver is about to give. The human has 0, so join i
        // gets i + 1: the first reads "2 prepare-human 1 0 5", the second "2 prepare-human 2 1 5".
        const std::string reserve =
            "2 prepare-human " + std::to_string(i + 1) + " " + std::to_string(i) + " 5";
        scriptStep(stand_in,
                   ScriptedStep{.revision = ++revision, .deliveries = {reserve}, .actors = roster});
        const auto begun = driver.decide_begin_init(port(i), Instant{});
        ASSERT_TRUE(begun.has_value()) << begun.error().reason;
        ASSERT_EQ(begun->decision, (vgm::BeginDecision{vgm::BeginDecision::Prepared{2}})) << i;
        EXPECT_EQ(sentStep(stand_in)[1], i + 1u) << "ids are never reused";
        scriptStep(stand_in, ScriptedStep{.revision = ++revision, .actors = roster});
        // Ends the reservation so that the entry no longer has to be kept. Without this the table
        // would fill with addresses that still hold something.
        ASSERT_TRUE(driver.abort_init(2, wg::RejectReason::Timeout).has_value());
        EXPECT_LE(driver.client_count(), 4u);
    }
    EXPECT_FALSE(driver.failed());
    // The human is the oldest entry but has an actor, so making room for newcomers must not have
    // removed it.
    EXPECT_EQ(driver.client_id(human), 0u);
    EXPECT_EQ(driver.admitted_actor(human), (gm::ActorId{0, 0}));
}

// GCC names AddressSanitizer with a macro, clang through __has_feature.
#if defined(__SANITIZE_ADDRESS__)
#define DRIVER_HOST_ACTIONS_SANITIZED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
// The feature check has an #if of its own because a preprocessor without __has_feature could not
// parse it in the same condition as the defined() test.
#define DRIVER_HOST_ACTIONS_SANITIZED 1
#endif
#endif
#ifndef DRIVER_HOST_ACTIONS_SANITIZED
// Gives the macro a value in every build, so the test below can use it in an ordinary if and is
// compiled even where it is skipped.
#define DRIVER_HOST_ACTIONS_SANITIZED 0
#endif

TEST(DriverHostActions, TheDefaultBoundHoldsAgainstManyJoins) {
    if (DRIVER_HOST_ACTIONS_SANITIZED) GTEST_SKIP() << "too slow under the sanitizers";
    ExportStandIn stand_in;
    vgm::GameMachine driver = admittedDriver(stand_in);  // the human holds id 0
    // Every begin is answered at the unchanged version: the machine holds
    // nothing for these addresses.
    const std::string unchanged = ScriptedStep{.revision = 3, .actors = roster}.render();
    // One more than the bound, and the human comes on top, so at least two entries have to be
    // dropped for the table to stay within its limit.
    const uint32_t joins = vgm::default_client_bound + 1;
    for (uint32_t i = 0; i < joins; ++i) {
        stand_in.push(Export::Step, ScriptedReply{0, unchanged});
        // Spreads i over two octets and the port so that no address repeats: the port holds the
        // low 16 bits and the third octet the next 8. For i = 65537 the third octet is 1, the
        // fourth 0 and the port 1.
        const SocketAddress address =
            SocketAddress::v4(10, 1, uint8_t(i >> 16), uint8_t(i >> 8), uint16_t(i));
        const auto begun = driver.decide_begin_init(address, Instant{});
        ASSERT_TRUE(begun.has_value()) << i << ": " << begun.error().reason;
        // Checked straight after the begin: making room may remove older entries but not the one
        // just added, and the ids go on counting up.
        ASSERT_EQ(driver.client_id(address), i + 1u);
    }
    EXPECT_LE(driver.client_count(), vgm::default_client_bound);
    EXPECT_EQ(driver.client_id(human), 0u);
    EXPECT_FALSE(driver.failed());
}

// The opposite of the joins that abort: every entry belongs to a connected client, so none can be
// dropped and a fifth address has to wait.
TEST(DriverHostActions, AFullTableOfConnectedClientsIsWaiting) {
    ExportStandIn stand_in;
    vgm::GameMachine driver = scriptedDriver(stand_in, 4);
    uint64_t revision = 1;
    std::vector<ScriptedActor> connected;
    for (uint8_t slot = 0; slot < 4; ++slot) {
        // Slot and client id are the same number here, because ids are given out from 0 in the
        // order of the begins.
        const std::string reserve =
            std::to_string(slot) + " prepare-human " + std::to_string(slot) + " 0 5";
        scriptStep(
            stand_in,
            ScriptedStep{.revision = ++revision, .deliveries = {reserve}, .actors = connected});
        ASSERT_TRUE(driver.decide_begin_init(port(slot), Instant{}).has_value());
        // The actor is added between the two replies: the begin's reply must not show it yet,
        // while the commit's reply must.
        connected.push_back({slot, 0});
        scriptStep(stand_in, ScriptedStep{.revision = ++revision, .actors = connected});
        ASSERT_TRUE(driver.commit_init(port(slot), slot, Instant{}, {}).has_value());
    }
    const uint64_t steps = stand_in.calls(Export::Step);
    const auto fifth = driver.decide_begin_init(port(99), Instant{});
    ASSERT_TRUE(fifth.has_value());
    EXPECT_EQ(fifth->decision, (vgm::BeginDecision{vgm::BeginDecision::Waiting{}}));
    // With no room for an identity there is no client id to send, so the driver answers Waiting
    // without a step. The address is not remembered either, and may ask again later.
    EXPECT_EQ(stand_in.calls(Export::Step), steps);
    EXPECT_FALSE(driver.client_id(port(99)).has_value());
    for (uint8_t slot = 0; slot < 4; ++slot) EXPECT_EQ(driver.client_id(port(slot)), slot);
}

TEST(DriverHostActions, AddBotReadsTheProjection) {
    ExportStandIn stand_in;
    vgm::GameMachine driver = admittedDriver(stand_in);
    // A full machine commits without a new bot.
    scriptStep(stand_in, ScriptedStep{.revision = 4, .actors = roster});
    // The roster is the same before and after, so the call succeeds but has no bot to name.
    const auto full = driver.add_bot();
    ASSERT_TRUE(full.has_value());
    EXPECT_FALSE(full->bot.has_value());
    // Two actors are new, slot 4 without bot data and slot 5 with it. The one marked as a bot is
    // chosen even though slot 4 comes first.
    scriptStep(stand_in,
               ScriptedStep{.revision = 5, .actors = {{0, 0}, {1, 9, true}, {4, 2}, {5, 3, true}}});
    EXPECT_EQ(driver.add_bot()->bot, (gm::ActorId{5, 3}));
    // A bot's data is projected once its brain is initialised: before that
    // the new actor is the bot.
    scriptStep(stand_in,
               ScriptedStep{.revision = 6,
                            .actors = {{0, 0}, {1, 9, true}, {4, 2}, {5, 3, true}, {6, 1}}});
    EXPECT_EQ(driver.add_bot()->bot, (gm::ActorId{6, 1}));
    EXPECT_FALSE(driver.failed());
}

TEST(DriverHostActions, ForcedViewsFollowTheSnapshotSequence) {
    ExportStandIn stand_in;
    vgm::GameMachine driver = admittedDriver(stand_in);
    // The view lock of slot 0 reads map revision 3, view revision 4, yaw -90, pitch 12, then the
    // snapshot sequence it was published at, or "-" if it was not.
    const auto locked = [](std::string published) {
        return std::vector<ScriptedActor>{{0, 0, false, "3 4 -90 12 " + published}, {1, 9, true}};
    };
    scriptStep(stand_in, ScriptedStep{.revision = 4, .actors = locked("-")});
    // force_ready_all is used only because it takes a step without naming an actor; its reply
    // brings the lock into the projection.
    ASSERT_TRUE(driver.force_ready_all().has_value());
    const vgm::ForcedViewAngles view{-90, 12};

    EXPECT_FALSE(driver.forced_view_for_input(0, 5).has_value());  // not yet published
    scriptStep(stand_in, ScriptedStep{.revision = 5, .actors = locked("10")});
    // Sends map revision 3, slot 0, epoch 0, view revision 4 and sequence 10. The reply then shows
    // the lock as published at 10, which later calls depend on.
    EXPECT_EQ(driver.publish_forced_view(0, 10), view);
    EXPECT_EQ(sentStep(stand_in), (std::vector<uint64_t>{53, 3, 0, 0, 4, 10, 0, 0}));
    const uint64_t published = stand_in.calls(Export::Step);
    EXPECT_EQ(driver.publish_forced_view(0, 11), view);  // published once
    // Input 10 is not past the published sequence 10, so the view still applies. Input 11 below is
    // the first that releases it.
    EXPECT_EQ(driver.forced_view_for_input(0, 10), view);
    EXPECT_EQ(stand_in.calls(Export::Step), published);

    // The release is sent when the first later input arrives, and its reply has no lock any more.
    // That is why the second call with 11 gives no view and sends nothing.
    scriptStep(stand_in, ScriptedStep{.revision = 6, .actors = roster});
    EXPECT_FALSE(driver.forced_view_for_input(0, 11).has_value());
    EXPECT_EQ(sentStep(stand_in), (std::vector<uint64_t>{54, 3, 0, 0, 4, 11, 0, 0}));
    EXPECT_FALSE(driver.forced_view_for_input(0, 11).has_value());
    EXPECT_EQ(stand_in.calls(Export::Step), published + 1);
    EXPECT_FALSE(driver.failed());
}

TEST(DriverHostActions, ForcedViewFailures) {
    const auto locked = [](std::string published) {
        return std::vector<ScriptedActor>{{0, 0, false, "3 4 -90 12 " + published}, {1, 9, true}};
    };
    {
        ExportStandIn stand_in;
        vgm::GameMachine driver = admittedDriver(stand_in);
        scriptStep(stand_in, ScriptedStep{.revision = 4, .actors = locked("-")});
        ASSERT_TRUE(driver.force_ready_all().has_value());
        // The reply both marks the view as published and carries a text, which this method has no
        // way to hand on. The call fails, but the new projection has already been taken over.
        scriptStep(stand_in, ScriptedStep{.revision = 5,
                                          .effects = {"send-text all - - 72 -"},
                                          .actors = locked("10")});
        testing::internal::CaptureStderr();
        EXPECT_FALSE(driver.publish_forced_view(0, 10).has_value());
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_TRUE(
            lines.starts_with("qz-server Vorn game machine abandoned: forced-view publication "
                              "unexpectedly produced external actions\n"))
            << lines;
        // After the failure the published view still holds; nothing is sent.
        const uint64_t steps = stand_in.calls(Export::Step);
        EXPECT_EQ(driver.publish_forced_view(0, 10), (vgm::ForcedViewAngles{-90, 12}));
        // Input 99 is far past sequence 10 and would normally release the view. A failed driver
        // cannot send the release, so the angles stay in force.
        EXPECT_EQ(driver.forced_view_for_input(0, 99), (vgm::ForcedViewAngles{-90, 12}));
        EXPECT_EQ(stand_in.calls(Export::Step), steps);
    }
    {
        ExportStandIn stand_in;
        vgm::GameMachine driver = admittedDriver(stand_in);
        scriptStep(stand_in, ScriptedStep{.revision = 4, .actors = locked("10")});
        ASSERT_TRUE(driver.force_ready_all().has_value());
        stand_in.push(Export::Step, ScriptedReply{5});
        testing::internal::CaptureStderr();
        // The release step itself fails here, so the lock is still in the projection and the old
        // view is returned instead of none.
        EXPECT_EQ(driver.forced_view_for_input(0, 11), (vgm::ForcedViewAngles{-90, 12}));
        (void)testing::internal::GetCapturedStderr();
        EXPECT_TRUE(driver.failed());
    }
    {
        // Angles beyond 16 bits are no view.
        ExportStandIn stand_in;
        vgm::GameMachine driver = admittedDriver(stand_in);
        // Yaw 40000 is above 32767, the largest signed 16-bit value. Neither method may cut it
        // down to a different angle; both answer that there is no view.
        scriptStep(stand_in,
                   ScriptedStep{.revision = 4, .actors = {{0, 0, false, "3 4 40000 12 10"}}});
        ASSERT_TRUE(driver.force_ready_all().has_value());
        EXPECT_FALSE(driver.publish_forced_view(0, 10).has_value());
        EXPECT_FALSE(driver.forced_view_for_input(0, 11).has_value());
    }
}

// The deliveries arrive with slot 2 before slot 0, so the order of the acknowledgements shows that
// the driver picks by slot and not by position.
TEST(DriverHostActions, AcknowledgeForcedViewsLowestSlotFirst) {
    const std::vector<ScriptedActor> viewed{{0, 0}, {1, 9, true}, {2, 5}};
    ExportStandIn stand_in;
    vgm::GameMachine driver = admittedDriver(stand_in);
    scriptStep(stand_in,
               ScriptedStep{.revision = 4,
                            .deliveries = {"2 forced-view 7 5 8 0 0", "0 forced-view 3 0 4 -90 12"},
                            .actors = viewed});
    ASSERT_TRUE(driver.force_ready_all().has_value());
    // Each reply lists what is still pending. The first acknowledgement leaves slot 2, the second
    // leaves nothing, and that ends the loop inside the one call.
    scriptStep(
        stand_in,
        ScriptedStep{.revision = 5, .deliveries = {"2 forced-view 7 5 8 0 0"}, .actors = viewed});
    scriptStep(stand_in, ScriptedStep{.revision = 6, .actors = viewed});
    ASSERT_TRUE(driver.acknowledge_forced_views().has_value());
    // Guards the index below, which counts back two from the end to reach the first
    // acknowledgement.
    ASSERT_GE(stand_in.steps.size(), 2u);
    const auto& first = stand_in.steps[stand_in.steps.size() - 2];
    EXPECT_EQ(std::vector<uint64_t>(first.begin(), first.end()),
              (std::vector<uint64_t>{10, 3, 0, 0, 4, 0, 0, 0}));
    EXPECT_EQ(sentStep(stand_in), (std::vector<uint64_t>{10, 7, 2, 5, 8, 0, 0, 0}));
    EXPECT_TRUE(driver.acknowledge_forced_views().has_value());  // nothing pending: nothing sent
    // Five in all: begin, commit, force_ready_all and the two acknowledgements. The repeated call
    // added none.
    EXPECT_EQ(stand_in.steps.size(), 5u);

    scriptStep(
        stand_in,
        ScriptedStep{.revision = 7, .deliveries = {"2 forced-view 7 5 8 0 0"}, .actors = viewed});
    ASSERT_TRUE(driver.force_ready_all().has_value());
    // The reply still lists the delivery that was just acknowledged. The driver must report this
    // as a failure, since sending again for as long as something is pending might never end.
    scriptStep(
        stand_in,
        ScriptedStep{.revision = 8, .deliveries = {"2 forced-view 7 5 8 0 0"}, .actors = viewed});
    testing::internal::CaptureStderr();
    EXPECT_EQ(failure(driver.acknowledge_forced_views()),
              "forced-view acknowledgement left delivery ForcedView { slot: 2, map_revision: 7, "
              "occupant_epoch: 5, "
              "view_revision: 8, yaw: 0, pitch: 0 } pending");
    (void)testing::internal::GetCapturedStderr();
}

TEST(DriverHostActions, AfterAFailure) {
    ExportStandIn stand_in;
    vgm::GameMachine driver = admittedDriver(stand_in);
    // On a running driver this retires nothing, and the bot stays in the projection.
    EXPECT_TRUE(driver.retire_failed_bot_slots().empty());
    EXPECT_EQ(driver.projection().size(), 2u);
    testing::internal::CaptureStderr();
    driver.fail("test");
    (void)testing::internal::GetCapturedStderr();
    const uint64_t steps = stand_in.calls(Export::Step);
    // The slot is looked up before the failure is considered, so an empty slot gives the same
    // answers as on a running driver. Only calls that find their actor get the "failed closed"
    // reason.
    EXPECT_FALSE(driver.remove_bot(5)->committed);
    EXPECT_EQ(failure(driver.initialize_bot_brain(5, wg::BotProfile::LegacyV1, 1)),
              "Vorn bot slot 5 is not occupied");
    const std::string closed = "Vorn game machine has failed closed";
    EXPECT_EQ(failure(driver.remove_bot(1)), closed);
    EXPECT_EQ(failure(driver.initialize_bot_brain(1, wg::BotProfile::LegacyV1, 1)), closed);
    EXPECT_EQ(failure(driver.latch_player_input(human, {}, false, 0)), closed);
    EXPECT_EQ(failure(driver.note_activity(human, Instant{})), closed);
    EXPECT_EQ(failure(driver.add_bot()), closed);
    EXPECT_EQ(failure(driver.acknowledge_forced_views()), closed);
    // None of the calls after the failure reached the machine.
    EXPECT_EQ(stand_in.calls(Export::Step), steps);
    // Only the bot's slot is returned and removed from the projection, which goes from two actors
    // to one; the human keeps slot 0.
    EXPECT_EQ(driver.retire_failed_bot_slots(), std::vector<uint8_t>{1});
    ASSERT_EQ(driver.projection().size(), 1u);
    EXPECT_EQ(driver.projection()[0].actor, (gm::ActorId{0, 0}));
}

}  // namespace driver_host_actions_test
