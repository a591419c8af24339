// The game-machine driver against scripted exports: the checks a report must
// pass before it is absorbed, the counted call path, building a machine,
// the frame step, the snapshot, restarts and failing closed.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "bridge/little_endian.hpp"
#include "server/vorn_game_machine/game_machine.hpp"
#include "tests/support/DriverFixtures.hpp"

namespace game_machine_test {

namespace vgm = qz_server::vorn_game_machine;
namespace gm = qz_game_machine;
namespace wg = qz_game_machine::wire_generated;
using gm::ReportOutcome;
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
using vgm::GameMachineTestAccess;

// The one client address used here. The driver gives it client id 0, and later tests look the
// client up again by this address, before and after its actor leaves.
const SocketAddress first_address = SocketAddress::v4(10, 0, 0, 1, 27960);

// Builds a report directly, without going through the response text, so a test can hand absorb
// shapes that would be awkward to script. The enum and its text are set separately and are not
// checked against each other: the enum picks the path taken, while the text turns up word for word
// in failure messages, so a caller has to keep the two in step.
gm::StepReport reportAt(uint64_t epoch, uint64_t revision,
                        ReportOutcome outcome = ReportOutcome::Committed,
                        std::string text = "committed") {
    gm::StepReport report;
    report.epoch = epoch;
    report.revision = revision;
    report.outcome = outcome;
    report.outcome_text = std::move(text);
    return report;
}

// Sets only the identity and leaves the rest at its defaults. An actor is named by slot and
// occupant epoch together, so the same slot with another epoch is a different actor.
gm::SlotProjection spectator(uint8_t slot, uint64_t epoch) {
    gm::SlotProjection entry;
    entry.actor = gm::ActorId{slot, epoch};
    return entry;
}

// Matches the scripted text "0 prepare-human 0 0 1" when called with slot 0 and client 0. Only
// slot and client vary, because those are the values the delivery checks look at.
gm::Delivery prepare(uint8_t slot, uint64_t client) {
    return gm::Delivery{gm::Delivery::PrepareHuman{slot, client, 0, 1}};
}

// Matches the scripted text "2 forced-view 3 5 4 -90 12" when called with slot 2 and epoch 5. Slot
// and epoch must name an actor in the same report's projection, or absorb refuses the report.
gm::Delivery forcedView(uint8_t slot, uint64_t epoch) {
    return gm::Delivery{gm::Delivery::ForcedView{slot, 3, epoch, 4, -90, 12}};
}

// Audience All goes with no actor; naming one would fail the audience/actor shape check. The text
// is carried as raw bytes and the info bytes stay empty.
wg::Effect sendAll(std::string text) {
    return wg::Effect{wg::Effect::SendText{wg::MessageAudience::All,
                                           std::nullopt,
                                           std::vector<uint8_t>(text.begin(), text.end()),
                                           {}}};
}

// A scripted driver at (1, 2) with client 0 reserved in slot 0.
vgm::GameMachine driverWithReservation(ExportStandIn& stand_in) {
    vgm::GameMachine driver = scriptedDriver(stand_in);
    // The reply has to be queued before decide_begin_init makes its step call. Its delivery
    // reserves slot 0 for client 0 and moves the driver from (1, 1) to (1, 2), the version the
    // reports below are measured against.
    scriptStep(stand_in, ScriptedStep{.revision = 2, .deliveries = {"0 prepare-human 0 0 1"}});
    const auto begun = driver.decide_begin_init(first_address, Instant{2000});
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that returns one.
    EXPECT_TRUE(begun.has_value());
    return driver;
}

// Gives every result type used here one comparable text. A value becomes "success", so an
// unexpected success shows up as a text mismatch instead of an error() call on a result that holds
// none.
std::string failure(const auto& result) {
    if (result.has_value()) return "success";
    // absorb fails with a plain string, the public calls with a struct holding a reason. The
    // branch must be chosen at compile time because a string has no reason member.
    if constexpr (std::is_same_v<std::decay_t<decltype(result.error())>, std::string>) {
        return result.error();
    } else {
        return result.error().reason;
    }
}

TEST(GameMachineReports, ChecksInOrderWithTheirTexts) {
    // Each report meets a driver standing at (1, 2) with client 0 reserved. Where a report breaks
    // several rules, the expected text shows which check comes first. Versions compare by epoch
    // and then revision, so (0, 9) is behind (1, 2) although 9 is greater than 2.
    const struct {
        const char* name;
        gm::StepReport report;
        std::string text;
    } cases[] = {
        {"invalid command", reportAt(1, 3, ReportOutcome::InvalidCommand, "invalid-command 99"),
         "machine returned invalid-command report at version (1, 3)"},
        {"refusal with an effect",
         [] {
             // The version equals the absorbed one, and an equal version without effects is
             // absorbed as nothing. The check for effects must therefore come before the version
             // comparison, or these two effects would vanish silently. The quote inside the text
             // shows that the message escapes it.
             auto r = reportAt(1, 2, ReportOutcome::Rejected,
                               "rejected QzGameMachine.Error.invalidState");
             r.effects = {wg::Effect{wg::Effect::ClockRegressed{5, 9}}, sendAll("a\"b")};
             return r;
         }(),
         "rejected QzGameMachine.Error.invalidState report at version (1, 2) carried committed "
         "effects: [ClockRegressed { observed_ns: 5, current_ns: 9 }, SendText { audience: All, "
         "actor: none, text: \"a\\\"b\", info: \"\" }]"},
        {"frame refusal with an effect",
         [] {
             // The version is ahead this time, so the refusal kind alone decides. A refused frame
             // is held to the same rule as a refused command.
             auto r = reportAt(1, 3, ReportOutcome::FrameRejected, "frame-rejected x");
             r.effects = {wg::Effect{wg::Effect::OccupantEpochsExhausted{4}}};
             return r;
         }(),
         "frame-rejected x report at version (1, 3) carried committed effects: "
         "[OccupantEpochsExhausted { client: 4 }]"},
        {"stale even when committed", reportAt(1, 1),
         "machine returned stale report version (1, 1) behind (1, 2)"},
        {"stale epoch", reportAt(0, 9),
         "machine returned stale report version (0, 9) behind (1, 2)"},
        {"delivery slot 8",
         [] {
             // Client 0 is known to the driver, so the slot is the only thing wrong with this
             // delivery.
             auto r = reportAt(1, 3);
             r.deliveries = {gm::Delivery{gm::Delivery::PrepareHuman{8, 0, 0, 1}}};
             return r;
         }(),
         "durable delivery named out-of-range slot 8"},
        {"two deliveries for one slot",
         [] {
             // Actor 3:5 is in the projection, so either delivery would pass alone; only the
             // repeated slot is at fault.
             auto r = reportAt(1, 3);
             r.projection = {spectator(3, 5)};
             r.deliveries = {forcedView(3, 5), forcedView(3, 5)};
             return r;
         }(),
         "machine emitted two durable deliveries for slot 3"},
        {"forced view of an absent actor",
         [] {
             // Slot 2 is occupied, but by epoch 4 while the delivery names epoch 5. A check on the
             // slot alone would let this through.
             auto r = reportAt(1, 3);
             r.projection = {spectator(2, 4)};
             r.deliveries = {forcedView(2, 5)};
             return r;
         }(),
         "forced-view delivery names absent actor 2:5"},
        {"prepare-human of an unknown client",
         [] {
             // The driver has given out client id 0 only, so 77 belongs to nobody.
             auto r = reportAt(1, 3);
             r.deliveries = {prepare(1, 77)};
             return r;
         }(),
         "prepare-human delivery names unknown client 77"},
        {"prepare-human twice for one client",
         [] {
             // The slots differ, so the rule of one delivery per slot is kept. What is broken is a
             // second rule: a client may be prepared in one slot only.
             auto r = reportAt(1, 3);
             r.deliveries = {prepare(4, 0), prepare(1, 0)};
             return r;
         }(),
         "prepare-human delivery duplicated client 0"},
        {"two exhaustions",
         [] {
             // Two different kinds for the same client still count as several. The driver hands
             // back a single exhaustion, so it could not report both.
             auto r = reportAt(1, 3);
             r.effects = {wg::Effect{wg::Effect::ReservationIdsExhausted{0}},
                          wg::Effect{wg::Effect::OccupantEpochsExhausted{0}}};
             return r;
         }(),
         "report produced multiple admission exhaustion effects"},
        {"send-text to everyone naming an actor",
         [] {
             // Audience and actor must agree in both directions: All with an actor is refused
             // here, and Actor without one in the next case.
             auto r = reportAt(1, 3);
             r.effects = {wg::Effect{
                 wg::Effect::SendText{wg::MessageAudience::All, gm::ActorId{1, 2}, {}, {}}}};
             return r;
         }(),
         "send-text audience/actor shape mismatch"},
        {"send-text to an actor naming none",
         [] {
             auto r = reportAt(1, 3);
             r.effects = {wg::Effect{
                 wg::Effect::SendText{wg::MessageAudience::Actor, std::nullopt, {}, {}}}};
             return r;
         }(),
         "send-text audience/actor shape mismatch"},
        {"an effect outside the schema",
         [] {
             // Other carries an effect that fits no known kind. The driver refuses the whole
             // report and passes the carried text on, so the message tells which effect it was.
             auto r = reportAt(1, 3);
             r.effects = {wg::Effect{wg::Effect::Other{"codec-mismatch send-text"}}};
             return r;
         }(),
         "machine emitted effect outside the exhaustive schema: codec-mismatch send-text"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Declared before the driver so that it is destroyed after it: the swapped export table
        // has to stay in place while the driver frees its machine.
        ExportStandIn stand_in;
        vgm::GameMachine driver = driverWithReservation(stand_in);
        EXPECT_EQ(failure(GameMachineTestAccess::absorb(driver, c.report)), c.text);
    }
}

// A refused command changes nothing in the machine, so its report comes back at the version
// already absorbed. The driver treats it as a success with no actions and replaces none of its
// state.
TEST(GameMachineReports, AnEqualVersionIsAbsorbedAsNothing) {
    ExportStandIn stand_in;
    vgm::GameMachine driver = driverWithReservation(stand_in);
    // These are copies, so the comparison further down is against the state from before absorb and
    // not against the driver's own, possibly changed, storage.
    const auto projection = driver.projection();
    const auto deliveries = driver.deliveries();
    auto refused =
        reportAt(1, 2, ReportOutcome::Rejected, "rejected QzGameMachine.Error.invalidState");
    // Projection, deliveries and phase all differ from what the driver holds. If any of them were
    // taken over, one of the comparisons below would fail.
    refused.projection = {spectator(5, 1)};
    refused.deliveries = {prepare(3, 0)};
    refused.phase = 2;
    const auto actions = GameMachineTestAccess::absorb(driver, refused);
    ASSERT_TRUE(actions.has_value()) << actions.error();
    EXPECT_TRUE(actions->empty());
    EXPECT_EQ(driver.projection(), projection);
    EXPECT_EQ(driver.deliveries(), deliveries);
    EXPECT_EQ(driver.match_phase(), 0);
    EXPECT_EQ(driver.last_version(), (vgm::MachineVersion{1, 2}));
}

TEST(GameMachineReports, AbsorbsEffectsAndWritesClockRegressions) {
    ExportStandIn stand_in;
    vgm::GameMachine driver = driverWithReservation(stand_in);
    // Revision 3 follows the driver's (1, 2), so this report replaces the driver's state instead
    // of being passed over as equal.
    auto report = reportAt(1, 3);
    report.projection = {spectator(6, 2)};
    report.phase = 1;
    report.started_at_ms = 500;
    report.cyan = -3;
    report.gold = 12;
    report.mode = 3;
    // The three effects leave the driver by different ways: the clock regression is written to
    // stderr, the text becomes an action for the caller, and the exhaustion is handed back
    // separately.
    report.effects = {wg::Effect{wg::Effect::ClockRegressed{5, 9}},
                      wg::Effect{wg::Effect::SendText{
                          wg::MessageAudience::Actor, gm::ActorId{6, 2}, {72, 105}, {1}}},
                      wg::Effect{wg::Effect::OccupantEpochsExhausted{0}}};
    testing::internal::CaptureStderr();
    // Besides returning the exhaustion this absorbs the report, which is why the getters below
    // already show its contents.
    const auto exhaustion = GameMachineTestAccess::exhaustion_of(driver, report);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "qz-server Vorn game machine rejected regressed observation 5ns behind 9ns\n");
    EXPECT_EQ(exhaustion,
              (vgm::AdmissionExhaustion{vgm::AdmissionExhaustion::Kind::OccupantEpochs, 0}));
    EXPECT_EQ(driver.projection(), report.projection);
    EXPECT_FALSE(driver.deliveries()[0].has_value());  // replaced as a whole
    EXPECT_EQ(driver.match_phase(), 1);
    EXPECT_EQ(driver.match_started_at_ms(), 500u);
    EXPECT_EQ(driver.cyan_score(), -3);
    EXPECT_EQ(driver.gold_score(), 12);
    EXPECT_EQ(driver.mode(), 3);

    // The revision must move on to 4. At (1, 3) the report would equal the absorbed version and
    // yield no actions at all.
    auto next = reportAt(1, 4);
    next.effects = report.effects;
    // Drops the exhaustion and leaves the clock regression and the text. Only the text becomes an
    // action, hence a count of 1 from two effects.
    next.effects.pop_back();
    testing::internal::CaptureStderr();
    const auto actions = GameMachineTestAccess::absorb(driver, next);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(actions.has_value());
    ASSERT_EQ(actions->size(), 1u);
    // The debug form prints bytes as text where it can: 72 and 105 read "Hi", while the control
    // byte 1 is escaped.
    EXPECT_EQ(vgm::debug_form(*actions),
              "[SendText { audience: Actor(ActorId { slot: 6, occupant_epoch: 2 }), bytes: \"Hi\", "
              "info: \"\\u{1}\" }]");
}

// One stand-in at a time: each swaps the export table for its lifetime.
TEST(GameMachineCalls, EveryCallCountsAndFailuresNameTheOperation) {
    {
        ExportStandIn stand_in;
        vgm::GameMachine driver = scriptedDriver(stand_in);
        EXPECT_EQ(driver.calls(), 1u);  // the install
        // A throwing export must not let its exception escape the driver. It becomes a failure
        // text that names the operation, and the call still counts: one for the install and one
        // for this step make 2.
        stand_in.push(Export::Step, ScriptedReply::throwing());
        testing::internal::CaptureStderr();
        EXPECT_EQ(failure(driver.change_mode(wg::GameMode::Duel)), "compiled Vorn step panicked");
        const std::string lines = testing::internal::GetCapturedStderr();
        EXPECT_EQ(driver.calls(), 2u);
        // Abandoning writes two lines, the reason and then the statistics. Only the beginning is
        // compared, because the times after "total=" are measured and differ from run to run.
        EXPECT_TRUE(lines.starts_with(
            "qz-server Vorn game machine abandoned: compiled Vorn step panicked\n"
            "qz-server Vorn game machine abandoned: epoch=1, ticks=0, commands=2, total="))
            << lines;
        // The slowest call is itself part of the total, so this holds whatever the clock measured.
        EXPECT_GE(driver.total_call_time(), driver.slowest_call());
    }

    // The same status can mean different things per export: 1 is unknown for a frame, while a
    // later test shows it as a refused configuration when it comes from New.
    const struct {
        Export which;
        ScriptedReply reply;
        std::string text;
    } cases[] = {
        {Export::Step, ScriptedReply{5},
         "compiled Vorn step failed: the native shim could not allocate a response"},
        {Export::Step, ScriptedReply::throwing(), "compiled Vorn step panicked"},
        {Export::RunFrame, ScriptedReply::throwing(), "compiled Vorn frame panicked"},
        {Export::RunFrame, ScriptedReply{1}, "compiled Vorn frame failed: unknown native status 1"},
    };
    for (const auto& c : cases) {
        ExportStandIn scripted;
        vgm::GameMachine fresh = scriptedDriver(scripted);
        scripted.push(c.which, c.reply);
        testing::internal::CaptureStderr();
        const auto result =
            c.which == Export::Step
                ? failure(fresh.change_mode(wg::GameMode::Duel))
                : failure(fresh.step_frame(vgm::TickInput{Instant{5000}, 33, 0, 0}));
        (void)testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, c.text);
        EXPECT_EQ(fresh.calls(), 2u) << c.text;
        EXPECT_TRUE(fresh.failed());
        // Every response buffer handed out has been given back, on the failing paths too. A leak
        // here would otherwise go unnoticed, as the result text is right either way.
        EXPECT_EQ(scripted.live_buffers(), 0u);
    }
}

TEST(GameMachineCalls, TheLastOrdinalIsNeverUsed) {
    ExportStandIn stand_in;
    vgm::GameMachine driver = scriptedDriver(stand_in);
    // After UINT64_MAX there is no next ordinal a 64-bit counter could hold. The driver gives up
    // before the native call, so the step export is never reached, and it closes rather than wrap
    // round to 0.
    GameMachineTestAccess::set_next_ordinal(driver, UINT64_MAX);
    testing::internal::CaptureStderr();
    EXPECT_EQ(failure(driver.force_ready_all()), "command ordinal exhausted u64");
    (void)testing::internal::GetCapturedStderr();
    EXPECT_EQ(stand_in.calls(Export::Step), 0u);
    EXPECT_TRUE(driver.failed());
}

// A duration uses the largest unit, up to seconds, in which it is at least 1, with trailing zeros
// of the fraction cut: 999 stays in ns, 1500 becomes 1.5 of the next unit, 1'000'000'001 keeps all
// nine places. The bytes c2 b5 are the micro sign in UTF-8.
TEST(GameMachineText, DurationsAndVersions) {
    const struct {
        uint64_t ns;
        const char* text;
    } cases[] = {
        {0, "0ns"},
        {999, "999ns"},
        {1000, "1\xc2\xb5s"},
        {1500, "1.5\xc2\xb5s"},
        {1'500'000, "1.5ms"},
        {2'000'000'000, "2s"},
        {1'000'000'001, "1.000000001s"},
        {12'345'678, "12.345678ms"},
        {UINT64_MAX, "18446744073.709551615s"},
    };
    for (const auto& c : cases) EXPECT_EQ(vgm::duration_text(Duration{c.ns}), c.text) << c.ns;
    EXPECT_EQ(vgm::version_text(vgm::MachineVersion{3, 5}), "(3, 5)");
    EXPECT_EQ(vgm::version_text(std::optional<vgm::MachineVersion>{}), "none");
}

// Reads the 64-bit word at byte offset 8 * word, for configuration and frame records alike.
// Nothing is bounds-checked, so a caller must have asserted the record's size first.
uint64_t configWord(const std::vector<uint8_t>& record, size_t word) {
    uint64_t value = 0;
    // memcpy because the bytes come from a vector of uint8_t; reading them through a uint64_t
    // pointer would break the aliasing rules.
    std::memcpy(&value, record.data() + 8 * word, 8);
    return value;  // the test hosts are little-endian
}

TEST(GameMachineBuild, TheConfigurationAndTheInstalledLine) {
    // The timeout has a floor of one millisecond. Zero is raised to 1'000'000 ns, exactly
    // 1'000'000 stays, and 1'000'001 goes through without rounding.
    const struct {
        uint64_t timeout_ns;
        uint64_t sent_ns;
    } timeouts[] = {{0, 1'000'000},
                    {1'000'000, 1'000'000},
                    {1'000'001, 1'000'001},
                    {20'000'000'000, 20'000'000'000}};
    for (const auto& t : timeouts) {
        ExportStandIn stand_in;
        qz_test_support::driver::scriptCreate(stand_in);
        auto rules = qz_test_support::driver::smallLiveRules();
        rules.seed = 77;
        testing::internal::CaptureStderr();
        auto driver =
            vgm::GameMachine::create(Instant{0}, Duration{t.timeout_ns}, rules, wg::GameMode::Ctf);
        const std::string lines = testing::internal::GetCapturedStderr();
        ASSERT_TRUE(driver.has_value()) << driver.error().reason;
        EXPECT_EQ(lines, "qz-server Vorn game machine installed: epoch=1, 4 spawn sites\n");
        // 344 bytes are 43 words of 8 bytes. This must be an ASSERT, since the word reads below do
        // not check the size.
        ASSERT_EQ(stand_in.last_config.size(), 344u);
        // The first four words are the epoch, the timeout, the seed and the mode, with Ctf sent as
        // 3.
        EXPECT_EQ(configWord(stand_in.last_config, 0), 1u);
        EXPECT_EQ(configWord(stand_in.last_config, 1), t.sent_ns);
        EXPECT_EQ(configWord(stand_in.last_config, 2), 77u);
        EXPECT_EQ(configWord(stand_in.last_config, 3), 3u);
        // Comparing against the whole encoded record also catches a change in any field that the
        // single words above do not look at.
        auto expected = qz_test_support::hostDefaultBridgeConfig();
        expected.timeout_ns = t.sent_ns;
        expected.seed = 77;
        expected.mode = wg::GameMode::Ctf;
        const auto encoded = expected.encoded();
        EXPECT_EQ(stand_in.last_config, std::vector<uint8_t>(encoded.begin(), encoded.end()));
        EXPECT_EQ(driver->epoch(), 1u);
        // The epoch a restart would use; it moves on only once a restart has gone through.
        EXPECT_EQ(driver->next_epoch(), 2u);
        // mode() answers from the absorbed report and not from the requested configuration, so it
        // is still 0 although Ctf was sent.
        EXPECT_EQ(driver->mode(), 0u);  // the install report's
        // The heads are there before the first frame because create already takes one projection
        // after the install.
        ASSERT_TRUE(driver->snapshot_heads().has_value());
        EXPECT_TRUE(driver->snapshot_heads()->items.empty());
    }
}

TEST(GameMachineBuild, InstallFailuresAreMapInstallFailures) {
    // A well-formed reply is not enough for an install. It must also be accepted, and it may carry
    // neither an exhaustion nor an action for the caller; the third and fourth replies are
    // committed and still fail.
    const struct {
        ScriptedReply install;
        std::string text;
    } cases[] = {
        {ScriptedReply{
             0, ScriptedStep{.outcome = "rejected QzGameMachine.Error.invalidWorld"}.render()},
         "map install failed: world install was rejected: rejected "
         "QzGameMachine.Error.invalidWorld"},
        {ScriptedReply{0, ScriptedStep{.outcome = "invalid-command 254"}.render()},
         "map install failed: machine returned invalid-command report at version (1, 1)"},
        {ScriptedReply{0, ScriptedStep{.effects = {"occupant-epochs-exhausted 4"}}.render()},
         "map install failed: world install produced unexpected admission exhaustion: "
         "OccupantEpochs { client: 4 }"},
        {ScriptedReply{0, ScriptedStep{.effects = {"send-text all - - 72 -"}}.render()},
         "map install failed: world install unexpectedly produced external actions"},
        {ScriptedReply{6},
         "map install failed: compiled Vorn world install failed: Vorn's response exceeded the "
         "native bridge limit"},
    };
    for (const auto& c : cases) {
        ExportStandIn stand_in;
        stand_in.push(Export::New, ScriptedReply{0});
        stand_in.push(Export::InstallWorld, c.install);
        testing::internal::CaptureStderr();
        const auto driver =
            vgm::GameMachine::create(Instant{0}, Duration::from_secs(20),
                                     qz_test_support::driver::smallLiveRules(), wg::GameMode::Ffa);
        // A failed install logs nothing: the "installed" line is written only after success, and
        // there is no driver yet that could be abandoned.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        EXPECT_EQ(failure(driver), c.text);
        // New had already handed out a machine, so each failed install must free it, and exactly
        // once.
        EXPECT_EQ(stand_in.calls(Export::Free), 1u);
    }

    ExportStandIn stand_in;
    // Here New itself refuses, so no world is installed and the message begins with "machine init
    // failed" instead of "map install failed".
    stand_in.push(Export::New, ScriptedReply{1});
    const auto refused =
        vgm::GameMachine::create(Instant{0}, Duration::from_secs(20),
                                 qz_test_support::driver::smallLiveRules(), wg::GameMode::Ffa);
    EXPECT_TRUE(failure(refused).starts_with(
        "machine init failed: Vorn rejected game-machine config Config { epoch: 1, "))
        << failure(refused);
}

// The machine holds no time limit in Sacrifice and refuses a configuration
// with one; every other mode gets the live rules' limit.
TEST(GameMachineBuild, TheConfigurationCarriesNoTimeLimitInSacrifice) {
    const struct {
        wg::GameMode mode;
        uint64_t time_limit_ms;
    } cases[] = {{wg::GameMode::Ffa, 600'000},
                 {wg::GameMode::ClanArena, 600'000},
                 {wg::GameMode::Sacrifice, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        ExportStandIn stand_in;
        qz_test_support::driver::scriptCreate(stand_in);
        auto rules = qz_test_support::driver::smallLiveRules();
        rules.time_limit_ms = 600'000;
        testing::internal::CaptureStderr();
        const auto driver =
            vgm::GameMachine::create(Instant{0}, Duration::from_secs(20), rules, c.mode);
        (void)testing::internal::GetCapturedStderr();
        ASSERT_TRUE(driver.has_value()) << driver.error().reason;
        ASSERT_EQ(stand_in.last_config.size(), 344u);
        EXPECT_EQ(configWord(stand_in.last_config, 3), static_cast<uint64_t>(c.mode));
        EXPECT_EQ(configWord(stand_in.last_config, 16), c.time_limit_ms);
        // The frag limit is checked beside the time limit to show that Sacrifice clears the time
        // limit and leaves its neighbours as the rules give them.
        EXPECT_EQ(configWord(stand_in.last_config, 12), rules.frag_limit);
    }
}

TEST(GameMachineBuild, AFailedFirstProjectionAbandonsTheNewDriver) {
    ExportStandIn stand_in;
    stand_in.push(Export::New, ScriptedReply{0});
    // The install leaves the driver at (1, 5) while the snapshot queued next answers for (1, 4),
    // so the first projection cannot belong to the absorbed state.
    stand_in.push(Export::InstallWorld, ScriptedReply{0, ScriptedStep{.revision = 5}.render()});
    stand_in.push(Export::SnapshotProjection,
                  ScriptedReply{0, qz_test_support::driver::scriptedSnapshot(1, 4)});
    testing::internal::CaptureStderr();
    const auto driver =
        vgm::GameMachine::create(Instant{0}, Duration::from_secs(20),
                                 qz_test_support::driver::smallLiveRules(), wg::GameMode::Ffa);
    const std::string lines = testing::internal::GetCapturedStderr();
    const std::string reason = "snapshot projection version (1, 4) is not the absorbed (1, 5)";
    EXPECT_EQ(failure(driver), "post-install projection failed: " + reason);
    // Unlike a failed install, this comes after the driver exists and has logged its installation,
    // so it ends in the two lines of an abandonment. commands=1 is the install; the projection is
    // not counted.
    EXPECT_TRUE(lines.starts_with(
        "qz-server Vorn game machine installed: epoch=1, 4 spawn sites\n"
        "qz-server Vorn game machine abandoned: " +
        reason +
        "\n"
        "qz-server Vorn game machine abandoned: epoch=1, ticks=0, commands=1, total="))
        << lines;
}

TEST(GameMachineFrame, TheFrameRecordAndItsResult) {
    ExportStandIn stand_in;
    vgm::GameMachine driver = driverWithReservation(stand_in);
    // Both actors must be in this projection. Commit turns the reservation of client 0 into actor
    // 0:0, and the later frames decide by the projection whether that actor is still there.
    scriptStep(stand_in, ScriptedStep{.revision = 3, .actors = {{0, 0}, {1, 9, true}}});
    ASSERT_TRUE(driver.commit_init(first_address, 0, Instant{3000}, {}).has_value());
    ASSERT_EQ(driver.admitted_actor(first_address), (gm::ActorId{0, 0}));

    // Before the driver's start the host time is 0.
    stand_in.push(Export::RunFrame, ScriptedReply{0, ScriptedStep{.revision = 4,
                                                                  .actors = {{0, 0}, {1, 9, true}},
                                                                  .phase = "active"}
                                                         .render()});
    // The driver started at 1000 ns, and this observation at 10 ns lies before it. The difference
    // is held at 0, as an unsigned subtraction would wrap to a huge time.
    auto frame = driver.step_frame(vgm::TickInput{Instant{10}, 33, 3, 200});
    ASSERT_TRUE(frame.has_value()) << frame.error().reason;
    // The words are, in order, the record word, the epoch, the ticks done so far, the host time,
    // the frame milliseconds and the last two inputs as given. Seven words of 8 bytes make the 56
    // asserted next.
    const std::array<uint64_t, 7> first{gm::frame_record_word, 1, 0, 0, 33, 3, 200};
    ASSERT_EQ(stand_in.last_frame.size(), 56u);
    for (size_t i = 0; i < 7; ++i) EXPECT_EQ(configWord(stand_in.last_frame, i), first[i]) << i;
    EXPECT_TRUE(frame->released.empty());
    EXPECT_FALSE(frame->match_ended);

    // The human's actor leaves the projection: its address is released.
    stand_in.push(
        Export::RunFrame,
        ScriptedReply{
            0,
            ScriptedStep{.revision = 5, .actors = {{1, 9, true}}, .phase = "post-match"}.render()});
    // 5'001'000 less the start at 1000 gives the 5'000'000 checked below. The frame length is
    // chosen to overflow the running sum: 33 from the first frame plus UINT64_MAX - 10 does not
    // fit in 64 bits.
    frame = driver.step_frame(vgm::TickInput{Instant{1000 + 5'000'000}, UINT64_MAX - 10, 0, 1000});
    ASSERT_TRUE(frame.has_value()) << frame.error().reason;
    EXPECT_EQ(configWord(stand_in.last_frame, 2), 1u);          // ticks
    EXPECT_EQ(configWord(stand_in.last_frame, 3), 5'000'000u);  // since the driver's start
    EXPECT_EQ(frame->released, std::vector<SocketAddress>{first_address});
    // Set by the change from active to post-match, not by the phase as such, so a caller sees the
    // end of a match once.
    EXPECT_TRUE(frame->match_ended);
    EXPECT_FALSE(driver.admitted_actor(first_address).has_value());
    // Losing the actor does not lose the client: the address keeps its id 0 although it is no
    // longer admitted.
    EXPECT_EQ(driver.client_id(first_address), 0u);
    EXPECT_EQ(driver.ticks(), 2u);
    EXPECT_EQ(driver.frame_ms_total(), UINT64_MAX);  // saturated

    stand_in.push(Export::RunFrame,
                  ScriptedReply{0, ScriptedStep{.revision = 6, .phase = "post-match"}.render()});
    frame = driver.step_frame(vgm::TickInput{Instant{9'000'000}, 33, 0, 0});
    ASSERT_TRUE(frame.has_value());
    EXPECT_FALSE(frame->match_ended);  // post-match to post-match
}

TEST(GameMachineFrame, FailuresOfTheFrameStep) {
    // The refused frame comes at (1, 1), the version already absorbed. Absorbing an equal version
    // is not an error in itself, so the frame step has to turn the refusal into a failure of its
    // own.
    const struct {
        const char* name;
        std::optional<std::string> frame;  // absent: no frame call is expected
        std::string text;
    } cases[] = {
        {"refused frame",
         ScriptedStep{.revision = 1, .outcome = "frame-rejected QzGameMachine.FrameError.staleTick"}
             .render(),
         "Vorn frame was rejected: frame-rejected QzGameMachine.FrameError.staleTick"},
        {"exhaustion",
         ScriptedStep{.revision = 2, .effects = {"reservation-ids-exhausted 3"}}.render(),
         "frame produced unexpected admission exhaustion: ReservationIds { client: 3 }"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportStandIn stand_in;
        vgm::GameMachine driver = scriptedDriver(stand_in);
        stand_in.push(Export::RunFrame, ScriptedReply{0, *c.frame});
        testing::internal::CaptureStderr();
        EXPECT_EQ(failure(driver.step_frame(vgm::TickInput{Instant{0}, 33, 0, 0})), c.text);
        (void)testing::internal::GetCapturedStderr();
        EXPECT_TRUE(driver.failed());
        // A tick is counted only for a frame that succeeded.
        EXPECT_EQ(driver.ticks(), 0u);
    }

    // A forced view not yet acknowledged stops the next tick before any call.
    {
        ExportStandIn stand_in;
        vgm::GameMachine driver = scriptedDriver(stand_in);
        // The actor's own entry shows the same view as pending: 3, 4, -90 and 12 match the
        // delivery. Actor 2:5 has to be projected, or the report would be refused before the frame
        // step is ever tried.
        scriptStep(stand_in, ScriptedStep{.revision = 2,
                                          .deliveries = {"2 forced-view 3 5 4 -90 12"},
                                          .actors = {{2, 5, false, "3 4 -90 12 -"}}});
        // force_ready_all serves only to make the step call that fetches the scripted report.
        ASSERT_TRUE(driver.force_ready_all().has_value());
        testing::internal::CaptureStderr();
        EXPECT_EQ(failure(driver.step_frame(vgm::TickInput{Instant{0}, 33, 0, 0})),
                  "server tick began before preceding effects were consumed");
        (void)testing::internal::GetCapturedStderr();
        EXPECT_EQ(stand_in.calls(Export::RunFrame), 0u);
        // The first failure closed the driver, so the same call now gives the fixed text for a
        // closed driver and no longer the original reason.
        EXPECT_EQ(failure(driver.step_frame(vgm::TickInput{Instant{0}, 33, 0, 0})),
                  "Vorn game machine has failed closed");
    }

    ExportStandIn last_tick;
    vgm::GameMachine counted = scriptedDriver(last_tick);
    // No count follows UINT64_MAX, and wrapping to 0 would send the machine a tick it has long
    // passed. The driver fails instead.
    GameMachineTestAccess::set_ticks(counted, UINT64_MAX);
    last_tick.push(Export::RunFrame, ScriptedReply{0, ScriptedStep{.revision = 2}.render()});
    testing::internal::CaptureStderr();
    EXPECT_EQ(failure(counted.step_frame(vgm::TickInput{Instant{0}, 33, 0, 0})),
              "tick counter exhausted u64");
    (void)testing::internal::GetCapturedStderr();
}

TEST(GameMachineSnapshot, TheVersionMustBeTheAbsorbedOne) {
    {
        ExportStandIn stand_in;
        vgm::GameMachine driver = scriptedDriver(stand_in);
        // Going from (1, 1) to (3, 5) is accepted: a newer version need not be the direct
        // successor.
        auto report = reportAt(3, 5);
        report.projection = {spectator(1, 2)};
        ASSERT_TRUE(GameMachineTestAccess::absorb(driver, report).has_value());

        stand_in.push(Export::SnapshotProjection,
                      ScriptedReply{0, qz_test_support::driver::scriptedSnapshot(3, 5)});
        const auto snapshot = driver.snapshot_projection();
        ASSERT_TRUE(snapshot.has_value()) << snapshot.error().reason;
        // The scripted snapshot is made from a version alone, so the slots have to agree with the
        // projection absorbed before, while the world part carries the snapshot's revision.
        EXPECT_EQ(snapshot->slots, report.projection);
        EXPECT_EQ(snapshot->world.revision, 5u);
        EXPECT_EQ(driver.snapshot_heads()->revision, 5u);
        EXPECT_EQ(driver.calls(), 1u);  // a snapshot is no counted call

        // One revision behind is already a failure. Slots and world are handed out together, so
        // they must describe the same moment.
        stand_in.push(Export::SnapshotProjection,
                      ScriptedReply{0, qz_test_support::driver::scriptedSnapshot(3, 4)});
        testing::internal::CaptureStderr();
        EXPECT_EQ(failure(driver.snapshot_projection()),
                  "snapshot projection version (3, 4) is not the absorbed (3, 5)");
        (void)testing::internal::GetCapturedStderr();
        EXPECT_TRUE(driver.failed());
    }

    ExportStandIn bad;
    vgm::GameMachine other = scriptedDriver(bad);
    // A response that cannot be decoded fails before any version is compared. Only the prefix is
    // checked, since the decoder's own detail follows it.
    bad.push(Export::SnapshotProjection, ScriptedReply{0, "not a projection\n"});
    testing::internal::CaptureStderr();
    EXPECT_TRUE(
        failure(other.snapshot_projection())
            .starts_with(
                "snapshot projection failed: Vorn returned an invalid versioned response: "));
    (void)testing::internal::GetCapturedStderr();
}

TEST(GameMachineFailure, AbandonedOnceAndClosedForGood) {
    ExportStandIn stand_in;
    vgm::GameMachine driver = scriptedDriver(stand_in);
    testing::internal::CaptureStderr();
    EXPECT_EQ(driver.fail("first reason"), "first reason");
    // Each call gives back the reason it was handed, but only the first is logged. The single
    // newline counted in the statistics part below proves that the second wrote nothing.
    EXPECT_EQ(driver.fail("second reason"), "second reason");
    const std::string lines = testing::internal::GetCapturedStderr();
    // Splits the captured text after its first line, so the reason can be compared whole and the
    // statistics, with their measured times, in pieces.
    const size_t feed = lines.find('\n');
    ASSERT_NE(feed, std::string::npos);
    EXPECT_EQ(lines.substr(0, feed + 1), "qz-server Vorn game machine abandoned: first reason\n");
    const std::string statistics = lines.substr(feed + 1);
    EXPECT_TRUE(statistics.starts_with(
        "qz-server Vorn game machine abandoned: epoch=1, ticks=0, commands=1, total="))
        << statistics;
    EXPECT_EQ(std::count(statistics.begin(), statistics.end(), '\n'), 1);
    // With the install as the only call, the average equals the total. The average is printed in
    // plain nanoseconds, the slowest call in the scaled form of duration_text.
    const std::string average = "average=" + std::to_string(driver.total_call_time().ns) +
                                "ns, slowest=" + vgm::duration_text(driver.slowest_call()) + "\n";
    EXPECT_TRUE(statistics.ends_with(average)) << statistics;

    // From here on each public operation must return this text at once. The default-constructed
    // arguments do not matter, because the closed state is checked before they are used.
    const std::string closed = "Vorn game machine has failed closed";
    EXPECT_EQ(failure(driver.step_frame(vgm::TickInput{})), closed);
    EXPECT_EQ(failure(driver.snapshot_projection()), closed);
    EXPECT_EQ(failure(driver.force_ready_all()), closed);
    EXPECT_EQ(failure(driver.decide_begin_init(first_address, Instant{})), closed);
    EXPECT_EQ(
        failure(driver.restart_world(Instant{}, Duration{},
                                     qz_test_support::driver::smallLiveRules(), wg::GameMode::Ffa)),
        closed);
    // The single call is the New that built the driver. A closed driver has reached neither a
    // step, a frame nor the building of a next machine.
    EXPECT_EQ(stand_in.calls(Export::Step) + stand_in.calls(Export::RunFrame) +
                  stand_in.calls(Export::New),
              1u);
}

// When Vorn refuses the new configuration or world, restart_world succeeds and reports the refusal
// inside its value. The old machine was never touched, so the match can go on. An error is kept
// for failures that end the driver.
TEST(GameMachineRestart, RefusedWorldsLeaveTheDriverRunning) {
    const struct {
        const char* name;
        ScriptedReply create;
        std::optional<ScriptedReply> install;
        // Compared as a prefix, because the configuration case prints the remaining fields after
        // the epoch. Epoch 2 there shows that the next machine was being built.
        std::string refusal;
    } cases[] = {
        {"configuration", ScriptedReply{1}, std::nullopt,
         "machine init failed: Vorn rejected game-machine config Config { epoch: 2, "},
        {"world", ScriptedReply{0},
         ScriptedReply{
             0, ScriptedStep{.epoch = 2, .outcome = "rejected QzGameMachine.Error.invalidWorld"}
                    .render()},
         "map install failed: world install was rejected: rejected "
         "QzGameMachine.Error.invalidWorld"},
        {"world record", ScriptedReply{0},
         ScriptedReply{0, ScriptedStep{.epoch = 2, .outcome = "invalid-command 254"}.render()},
         "map install failed: machine returned invalid-command report at version (2, 1)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ExportStandIn stand_in;
        vgm::GameMachine driver = scriptedDriver(stand_in);
        stand_in.push(Export::New, c.create);
        // With a refused configuration no install is queued, since the build stops at New.
        if (c.install) stand_in.push(Export::InstallWorld, *c.install);
        testing::internal::CaptureStderr();
        const auto restarted =
            driver.restart_world(Instant{0}, Duration::from_secs(20),
                                 qz_test_support::driver::smallLiveRules(), wg::GameMode::Ffa);
        // Neither an installation nor an abandonment is logged for a refused world.
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
        ASSERT_TRUE(restarted.has_value()) << restarted.error().reason;
        ASSERT_TRUE(restarted->refusal.has_value());
        EXPECT_TRUE(restarted->refusal->starts_with(c.refusal)) << *restarted->refusal;
        EXPECT_FALSE(driver.failed());
        EXPECT_EQ(driver.epoch(), 1u);
        // Proves that the old machine is still in use: it answers at epoch 1 with revision 2 and
        // the driver absorbs it.
        scriptStep(stand_in, ScriptedStep{.revision = 2});
        EXPECT_TRUE(driver.force_ready_all().has_value());
    }
}

TEST(GameMachineRestart, OtherBuildFailuresEndTheDriver) {
    ExportStandIn stand_in;
    vgm::GameMachine driver = scriptedDriver(stand_in);
    stand_in.push(Export::New, ScriptedReply{0});
    // Status 5 is a failure of the native shim and says nothing about the world offered. It
    // therefore ends the running driver, where a rejected world would only be reported as a
    // refusal.
    stand_in.push(Export::InstallWorld, ScriptedReply{5});
    testing::internal::CaptureStderr();
    const auto restarted =
        driver.restart_world(Instant{0}, Duration::from_secs(20),
                             qz_test_support::driver::smallLiveRules(), wg::GameMode::Ffa);
    const std::string lines = testing::internal::GetCapturedStderr();
    const std::string reason =
        "map install failed: compiled Vorn world install failed: the native shim could not "
        "allocate a response";
    EXPECT_EQ(failure(restarted), reason);
    EXPECT_TRUE(lines.starts_with("qz-server Vorn game machine abandoned: " + reason + "\n"))
        << lines;
    EXPECT_TRUE(driver.failed());
}

TEST(GameMachineRestart, AReservedHumanStopsTheMigration) {
    ExportStandIn stand_in;
    // The reservation of client 0 is neither committed nor aborted, which makes the old session
    // not idle and blocks the migration.
    vgm::GameMachine driver = driverWithReservation(stand_in);
    stand_in.push(Export::New, ScriptedReply{0});
    stand_in.push(Export::InstallWorld, ScriptedReply{0, ScriptedStep{.epoch = 2}.render()});
    testing::internal::CaptureStderr();
    // restart_world in two halves. Preparing builds the next driver completely, here at (2, 1),
    // while the old one keeps running; finishing migrates the roster and swaps them.
    auto prepared =
        driver.prepare_restart(Instant{0}, Duration::from_secs(20),
                               qz_test_support::driver::smallLiveRules(), wg::GameMode::Ffa);
    ASSERT_TRUE(prepared.has_value());
    ASSERT_TRUE(prepared->next.has_value());
    EXPECT_EQ(prepared->next->epoch(), 2u);
    EXPECT_EQ(prepared->next->last_version(), (vgm::MachineVersion{2, 1}));
    // The prepared driver is moved in, so finish_restart owns it and its machine goes away with it
    // when the migration fails.
    const auto finished = driver.finish_restart(std::move(*prepared->next));
    const std::string lines = testing::internal::GetCapturedStderr();
    const std::string reason =
        "roster migration failed: roster migration requires two idle game-machine sessions";
    EXPECT_EQ(failure(finished), reason);
    EXPECT_TRUE(
        lines.starts_with("qz-server Vorn game machine installed: epoch=2, 4 spawn sites\n"
                          "qz-server Vorn game machine abandoned: " +
                          reason + "\n"))
        << lines;
    // The idle check comes before the native call, so the migration export is never asked.
    EXPECT_EQ(stand_in.calls(Export::MigrateRoster), 0u);
    EXPECT_TRUE(driver.failed());
    EXPECT_EQ(stand_in.calls(Export::Free), 1u);  // the prepared machine
}

TEST(GameMachineRestart, TheMigratedDriverReplacesTheOld) {
    // The replies answer MigrateRoster, after New and the install at epoch 2 have succeeded. Past
    // that point every failure ends the old driver; there is no refusal to fall back on as there
    // is for a rejected world.
    const struct {
        ScriptedReply migration;
        std::string failure;  // empty: the restart succeeds
    } cases[] = {
        {ScriptedReply{
             0, ScriptedStep{.epoch = 2, .revision = 2, .effects = {"send-text all - - 72 -"}}
                    .render()},
         ""},
        {ScriptedReply{
             0, ScriptedStep{.epoch = 2, .outcome = "rejected QzGameMachine.Error.invalidState"}
                    .render()},
         "roster migration failed: Vorn roster migration was rejected: rejected "
         "QzGameMachine.Error.invalidState"},
        {ScriptedReply{
             0, ScriptedStep{.epoch = 2, .revision = 2, .effects = {"reservation-ids-exhausted 0"}}
                    .render()},
         "roster migration failed: roster migration produced unexpected admission exhaustion: "
         "ReservationIds { client: 0 }"},
        {ScriptedReply{4},
         "roster migration failed: compiled Vorn roster migration failed: the native shim rejected "
         "an FFI argument"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failure);
        ExportStandIn stand_in;
        vgm::GameMachine driver = driverWithReservation(stand_in);
        // Aborting client 0 frees its reservation, so both sessions are idle and the migration may
        // run. This step takes the old driver to (1, 3).
        scriptStep(stand_in, ScriptedStep{.revision = 3});
        ASSERT_TRUE(driver.abort_init(0, wg::RejectReason::Timeout).has_value());
        // Queued in the order the restart uses them: create, install at (2, 1), then the
        // migration, whose report at (2, 2) is newer than the install and is therefore absorbed.
        stand_in.push(Export::New, ScriptedReply{0});
        stand_in.push(Export::InstallWorld, ScriptedReply{0, ScriptedStep{.epoch = 2}.render()});
        stand_in.push(Export::MigrateRoster, c.migration);
        testing::internal::CaptureStderr();
        const auto restarted =
            driver.restart_world(Instant{7000}, Duration::from_secs(20),
                                 qz_test_support::driver::smallLiveRules(), wg::GameMode::Duel);
        const std::string lines = testing::internal::GetCapturedStderr();
        if (!c.failure.empty()) {
            EXPECT_EQ(failure(restarted), c.failure);
            EXPECT_TRUE(driver.failed());
            // The failed restart leaves the old driver in place, closed and still at epoch 1, not
            // half replaced by the new one.
            EXPECT_EQ(driver.epoch(), 1u);
            continue;
        }
        ASSERT_TRUE(restarted.has_value()) << restarted.error().reason;
        EXPECT_FALSE(restarted->refusal.has_value());
        // Unlike a world install, a migration may produce actions. The one text it sent is passed
        // on to the caller.
        ASSERT_EQ(restarted->actions.size(), 1u);
        // The old driver's statistics are logged under "map restart" instead of "abandoned". Its
        // three commands are the install, the reservation and the abort.
        EXPECT_TRUE(lines.starts_with(
            "qz-server Vorn game machine installed: epoch=2, 4 spawn sites\n"
            "qz-server Vorn game machine map restart: epoch=1, ticks=0, commands=3, total="))
            << lines;
        EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 2);
        EXPECT_FALSE(driver.failed());
        EXPECT_EQ(driver.epoch(), 2u);
        EXPECT_EQ(driver.next_epoch(), 3u);
        // The install left the new driver at (2, 1) and the migration report moved it to (2, 2).
        EXPECT_EQ(driver.last_version(), (vgm::MachineVersion{2, 2}));
        EXPECT_EQ(driver.calls(), 2u);  // the new driver's install and migration
        // The address keeps its client id across the restart although it holds no slot at that
        // moment.
        EXPECT_EQ(driver.client_id(first_address), 0u);
        EXPECT_EQ(stand_in.calls(Export::Free), 1u);  // the old machine
    }
}

}  // namespace game_machine_test
