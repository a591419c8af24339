// The step report parser on the machine's own responses: the typed golden
// texts, and responses that the machine's renderer writes for built states.
// Every projection, delivery and effect read back equals the state it came
// from, computed here from the state itself.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "bridge/report.hpp"
#include "machine/bridge/NativeMachine.hpp"
#include "machine/bridge/StepResponse.hpp"
#include "tests/support/SourceTree.hpp"
#include "tests/support/StateBuilder.hpp"

namespace report_machine_test {

namespace m = QzGameMachine;
namespace h = qz_game_machine;
namespace wg = qz_game_machine::wire_generated;
using m::Bridge::Native::NativeMachine;
using m::Bridge::Native::NativeOutcome;
using m::Bridge::Native::renderResponse;
using m::TestStates::SeatLife;
using m::TestStates::StateBuilder;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;

// Lets a test compare a refusal by its message. An error of another alternative gives a fixed
// placeholder, so the comparison fails with readable text and no null pointer is followed.
std::string messageOf(const h::Error& error) {
    const auto* invalid = std::get_if<h::Error::Invalid>(&error.value);
    return invalid ? invalid->message : "(not Invalid)";
}

// Opened in binary so that line endings reach the parser exactly as stored. A file that cannot be
// opened gives an empty string and no error here; the failure shows up in the caller.
std::string goldenText(const std::string& name) {
    std::ifstream in(qz_test_support::repository_file("tests/fixtures/step-response/" + name),
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Puts a core and an outcome together without running a command. The machine epoch is fixed at 7,
// the same epoch RandomCore writes into its forced-view ids; revision and outcome are the caller's
// choice.
NativeMachine machineOf(m::Core core, uint64_t revision, NativeOutcome outcome) {
    return NativeMachine::withOutcome(
        NativeMachine::fresh(
            m::VersionedState{std::move(core), m::MachineEpoch{7}, m::Revision{revision}}),
        std::move(outcome));
}

// Names and texts are compared as unsigned bytes, so a char of value -1 becomes 255 on a platform
// where char is signed.
std::vector<uint8_t> bytesOf(std::string_view text) {
    return {text.begin(), text.end()};
}

// ---- What the report must hold for a state, read off the state ----

h::ActorId hostActor(const m::ActorId& actor) {
    return h::ActorId{static_cast<uint8_t>(actor.slot), actor.occupantEpoch.value};
}

// Spelled out case by case, so the expected code does not depend on the enum's underlying values.
// Whatever is neither unassigned nor cyan gives 2.
uint8_t teamCode(RespawnTeam team) {
    switch (team) {
        case RespawnTeam::unassigned:
            return 0;
        case RespawnTeam::cyan:
            return 1;
        default:
            return 2;
    }
}

// Vectors are compared as bit patterns, not as floats: a NaN would not equal itself, and the two
// zeros would pass as equal. The damage pulse is a parameter because the state keeps it on the
// actor, not on the body.
h::ProjectedPose poseOf(const m::AlivePlayer& body, int64_t damagePulse) {
    h::ProjectedPose pose;
    pose.next_jump_at_ms = body.runtime.nextJumpAt;
    pose.revision = body.poseRevision.value;
    pose.damage_pulse = damagePulse;
    pose.position_bits = {body.position.x.bits, body.position.y.bits, body.position.z.bits};
    pose.previous_position_bits = {body.previousPosition.x.bits, body.previousPosition.y.bits,
                                   body.previousPosition.z.bits};
    pose.velocity_bits = {body.velocity.x.bits, body.velocity.y.bits, body.velocity.z.bits};
    return pose;
}

// Builds the expected projection of one seated actor straight from the state, without the renderer
// or the parser. Parts the state does not have stay at their defaults: a spectator matches neither
// life branch and so gets no pose.
h::SlotProjection projectionOf(const m::Core& core, uint64_t slot, const m::ActiveSlot& active) {
    const m::Actor& actor = active.actor;
    h::SlotProjection p;
    p.actor = h::ActorId{static_cast<uint8_t>(slot), active.occupantEpoch.value};
    p.team = teamCode(actor.team);
    p.join_time_ms = actor.joinTime.value;
    // Readiness is taken from the match's list, not from the ready button in the actor's input.
    // The two can differ, and RandomCore draws them separately.
    p.ready = std::ranges::find(core.match.readyActors, slot) != core.match.readyActors.end();
    p.name = bytesOf(actor.name);
    if (const auto* alive = std::get_if<m::AlivePlayer>(&actor.life.value)) {
        const auto& r = alive->resources;
        // The values are given by position, so their order must follow the struct. In the
        // occupants golden, 100, 50, 10, 5, 20 are health, armor, slugs, rockets and cells, then
        // view 10 and -5, score 4, captures 1, next fire 300 and pose revision 3. Score and
        // captures come from the actor, the rest from the body.
        p.life.value = h::ProjectionLife::Alive{r.health,
                                                r.armor,
                                                r.slugs,
                                                r.rockets,
                                                r.cells,
                                                alive->view.yaw,
                                                alive->view.pitch,
                                                actor.score,
                                                actor.captures,
                                                alive->runtime.nextFireAt,
                                                alive->poseRevision.value};
        p.pose = poseOf(*alive, actor.damagePulse);
        // A body can carry a protection deadline in any mode, but it is expected in the report in
        // dmm4 alone, and for living players alone.
        if (core.rules.mode == RespawnMode::dmm4) {
            p.protection_deadline_ms = alive->runtime.protectedUntil;
        }
    } else if (const auto* dead = std::get_if<m::DeadPlayer>(&actor.life.value)) {
        const auto& body = dead->body;
        const auto& r = body.resources;
        // The same order as for the living, with the respawn time put in front. The golden's dead
        // bot reads 2000 for the respawn, then health -20, which shows that a negative health must
        // survive the trip.
        p.life.value = h::ProjectionLife::Dead{dead->respawnAt.value,
                                               r.health,
                                               r.armor,
                                               r.slugs,
                                               r.rockets,
                                               r.cells,
                                               body.view.yaw,
                                               body.view.pitch,
                                               actor.score,
                                               actor.captures,
                                               body.runtime.nextFireAt,
                                               body.poseRevision.value};
        // A dead actor still has a body in the world, so its pose is expected as well.
        p.pose = poseOf(body, actor.damagePulse);
    }
    const m::PlayerInput& in = actor.input;
    // The state holds wider integers than the report, so each cast needs a value that fits: a view
    // within 16 signed bits, a sequence within 32 signed bits, a game time within 32 unsigned
    // bits. RandomCore draws its inputs inside these ranges.
    p.input = h::ProjectedInput{static_cast<uint32_t>(in.gameTime),
                                static_cast<int32_t>(in.sequence),
                                static_cast<int16_t>(in.view.yaw),
                                static_cast<int16_t>(in.view.pitch),
                                in.forward,
                                in.back,
                                in.left,
                                in.right,
                                in.jump,
                                in.fire1,
                                in.fire2,
                                in.fire3,
                                in.kill,
                                in.ready,
                                in.throwSoul};
    const auto profile = m::BotBrain::tryProfile(core.bots[slot]);
    // Two things are needed for the bot part: the actor's kind and a brain that yields a profile.
    // A bot whose brain yields none is expected without it. The part repeats the input's time,
    // view and buttons, but leaves out sequence, kill and throwSoul.
    if (m::ActorKind::isBot(actor.kind) && profile) {
        p.bot = h::ProjectedBot{m::wireCode(*profile),
                                static_cast<uint32_t>(in.gameTime),
                                static_cast<int16_t>(in.view.yaw),
                                static_cast<int16_t>(in.view.pitch),
                                in.forward,
                                in.back,
                                in.left,
                                in.right,
                                in.jump,
                                in.fire1,
                                in.fire2,
                                in.fire3,
                                in.ready};
    }
    const auto& queue = core.match.duelQueue;
    // Positions count from 1 over the whole queue, entries for empty slots included. With the
    // queue {3, 5, 2}, slot 3 gets 1 and slot 2 gets 3, even if nobody sits in slot 5.
    if (const auto queued = std::ranges::find(queue, slot); queued != queue.end()) {
        p.queue_position = static_cast<uint8_t>(queued - queue.begin() + 1);
    }
    // The lock belongs to the projection, while a pending forced view is a delivery and is handled
    // in deliveriesOf. The publish time stays empty until the lock has one.
    if (const auto& lock = actor.forcedView.clientLock) {
        const auto& delivery = lock->delivery;
        std::optional<int32_t> published;
        if (lock->publishedAt) published = static_cast<int32_t>(*lock->publishedAt);
        p.view_lock =
            h::ProjectedViewLock{delivery.id.map.revision.value, delivery.id.revision.value,
                                 delivery.view.yaw, delivery.view.pitch, published};
    }
    return p;
}

// Goes through the slots in ascending order and skips free and reserved ones, so an index in the
// result is not a slot number. The vectors are compared in order, which makes ascending slots part
// of what the report must hold.
std::vector<h::SlotProjection> projectionsOf(const m::Core& core) {
    std::vector<h::SlotProjection> result;
    for (uint64_t slot = 0; slot < m::maxPlayerSlots; ++slot) {
        if (const auto* active = m::SlotPhase::activeOf(core.slots[slot].phase)) {
            result.push_back(projectionOf(core, slot, *active));
        }
    }
    return result;
}

// A slot gives at most one delivery: a reservation asks for a human to be prepared, and an active
// slot with a pending forced view asks for that view. As with the projections, the order is by
// slot.
std::vector<h::Delivery> deliveriesOf(const m::Core& core) {
    std::vector<h::Delivery> result;
    for (uint64_t slot = 0; slot < m::maxPlayerSlots; ++slot) {
        const auto s = static_cast<uint8_t>(slot);
        const auto& phase = core.slots[slot].phase;
        if (const auto* reservation = m::SlotPhase::reservationOf(phase)) {
            result.push_back(h::Delivery{h::Delivery::PrepareHuman{
                s, reservation->client, reservation->token.actor.occupantEpoch.value,
                reservation->token.serial.value}});
        } else if (const auto* active = m::SlotPhase::activeOf(phase)) {
            if (const auto& pending = active->actor.forcedView.pending) {
                result.push_back(h::Delivery{h::Delivery::ForcedView{
                    s, pending->id.map.revision.value, pending->id.actor.occupantEpoch.value,
                    pending->id.revision.value, pending->view.yaw, pending->view.pitch}});
            }
        }
    }
    return result;
}

wg::Effect effectOf(const m::TransientEffect& effect) {
    if (const auto* e = std::get_if<m::TransientEffect::ReservationIdsExhausted>(&effect.value)) {
        return {wg::Effect::ReservationIdsExhausted{e->client}};
    }
    if (const auto* e = std::get_if<m::TransientEffect::OccupantEpochsExhausted>(&effect.value)) {
        return {wg::Effect::OccupantEpochsExhausted{e->client}};
    }
    if (const auto* e = std::get_if<m::TransientEffect::ClockRegressed>(&effect.value)) {
        return {wg::Effect::ClockRegressed{e->observedNs, e->currentNs}};
    }
    // The last alternative is fetched with std::get, which throws if the effect is of some other
    // kind. A new kind of effect therefore stops the test until it is handled above.
    const auto& send = std::get<m::TransientEffect::SendText>(effect.value);
    wg::Effect::SendText text;
    // For an audience that is not a single actor, the text keeps its default audience and has no
    // actor.
    if (const auto* to = std::get_if<m::MessageAudience::ToActor>(&send.audience.form)) {
        text.audience = wg::MessageAudience::Actor;
        text.actor = hostActor(to->actor);
    }
    text.text = bytesOf(send.text);
    text.info = bytesOf(send.info);
    return {std::move(text)};
}

// Written out like teamCode, so the expected number does not come from the enum's own values.
// Phases other than warmup and active give 2.
uint8_t phaseCode(m::MatchPhase phase) {
    switch (phase) {
        case m::MatchPhase::warmup:
            return 0;
        case m::MatchPhase::active:
            return 1;
        default:
            return 2;
    }
}

h::StepReport parsedOrFail(const std::string& text) {
    auto report = h::decoder::parse_report(text);
    // The streamed operands are evaluated on failure alone, so error() is not called on a report
    // that holds a value. EXPECT is used because ASSERT cannot leave a function that returns a
    // value; the caller then goes on with an empty report.
    EXPECT_TRUE(report) << messageOf(report.error()) << "\n" << text;
    return report.value_or(h::StepReport{});
}

// Renders the machine, parses the text, and compares every part of the
// report with the machine's value.
void expectReportOf(const NativeMachine& machine, uint64_t ordinal) {
    const std::string text = renderResponse(machine, ordinal);
    const h::StepReport report = parsedOrFail(text);
    const m::Core& core = machine.state.core;
    EXPECT_EQ(report.ordinal, ordinal);
    EXPECT_EQ(report.epoch, machine.state.machineEpoch.value);
    EXPECT_EQ(report.revision, machine.state.revision.value);
    EXPECT_EQ(report.projection, projectionsOf(core));
    EXPECT_EQ(report.deliveries, deliveriesOf(core));
    std::vector<wg::Effect> effects;
    // Effects are expected from a committed outcome and no other. For the rest the list stays
    // empty, so a refused step whose report carried effects would fail below, and the kind of
    // outcome is checked through its text.
    if (const auto* committed = std::get_if<NativeOutcome::committed>(&machine.outcome.value)) {
        EXPECT_EQ(report.outcome, h::ReportOutcome::Committed);
        for (const auto& effect : committed->effects) effects.push_back(effectOf(effect));
    }
    EXPECT_EQ(report.effects, effects);
    EXPECT_EQ(report.outcome_text, m::Bridge::Native::renderOutcome(machine.outcome));
    EXPECT_EQ(report.phase, phaseCode(core.match.phase));
    EXPECT_EQ(report.started_at_ms, core.match.startedAt.value);
    EXPECT_EQ(report.cyan, core.match.teamScores.cyan);
    EXPECT_EQ(report.gold, core.match.teamScores.gold);
    EXPECT_EQ(report.mode, static_cast<uint8_t>(core.rules.mode));
    // The digest is the last line and ends in a line feed. Eight characters are skipped for the
    // marker, and the 9 subtracted are those plus the final line feed. For a text ending in
    // "\ndigest ab\n" the tail is 11 long, which leaves 11 - 9 = 2 characters, "ab".
    const size_t digest = text.rfind("\ndigest ");
    EXPECT_EQ(report.digest, text.substr(digest + 8, text.size() - digest - 9));
}

// ---- Goldens ----

TEST(ReportMachine, TheGoldenTextsParse) {
    const h::StepReport rejected = parsedOrFail(goldenText("rejected.txt"));
    EXPECT_EQ(rejected.outcome, h::ReportOutcome::Rejected);
    EXPECT_EQ(rejected.outcome_text, "rejected QzGameMachine.Error.invalidState");
    EXPECT_EQ(rejected.ordinal, 5u);
    EXPECT_TRUE(rejected.projection.empty());

    const h::StepReport frame = parsedOrFail(goldenText("frame-rejected.txt"));
    EXPECT_EQ(frame.outcome, h::ReportOutcome::FrameRejected);
    EXPECT_EQ(frame.outcome_text, "frame-rejected QzGameMachine.FrameError.invalidDelta 65");

    const h::StepReport effects = parsedOrFail(goldenText("effects.txt"));
    // The largest 64-bit values must come through whole, so neither number may pass through a
    // signed or floating type on the way.
    EXPECT_EQ(effects.ordinal, UINT64_MAX);
    EXPECT_EQ(effects.revision, UINT64_MAX);
    EXPECT_EQ(effects.phase, 2);
    EXPECT_EQ(effects.started_at_ms, 77u);
    EXPECT_EQ(effects.cyan, -3);
    EXPECT_EQ(effects.gold, 12);
    EXPECT_EQ(effects.mode, 7);
    const std::vector<wg::Effect> expected{
        {wg::Effect::ReservationIdsExhausted{11}},
        {wg::Effect::OccupantEpochsExhausted{12}},
        {wg::Effect::ClockRegressed{5, 9}},
        {wg::Effect::SendText{wg::MessageAudience::All, std::nullopt, bytesOf("Hi"), {}}},
        {wg::Effect::SendText{wg::MessageAudience::Actor, h::ActorId{2, 11}, bytesOf("OK"),
                              bytesOf("major")}},
        // The machine could not write its 97-byte text and said so.
        {wg::Effect::Other{"codec-mismatch send-text"}},
    };
    EXPECT_EQ(effects.effects, expected);
}

// The two other goldens show renderings a host must refuse: a freshly built
// machine's outcome, and a dead occupant in the duel queue.
TEST(ReportMachine, TheGoldensOfImpossibleResponsesAreRefused) {
    const auto empty = h::decoder::parse_report(goldenText("empty.txt"));
    ASSERT_FALSE(empty);
    EXPECT_EQ(messageOf(empty.error()), "unknown outcome `initialized`");

    std::string occupants = goldenText("occupants.txt");
    const auto refused = h::decoder::parse_report(occupants);
    ASSERT_FALSE(refused);
    EXPECT_EQ(messageOf(refused.error()),
              "duel-queue projection names seated actor ActorId { slot: 2, occupant_epoch: 0 }");

    // Without that queue entry everything else is read.
    const std::string entry = "duel-queue 2\nqueued 3 0 1\nqueued 2 0 3\n";
    // Must hold before the replacement, since replace throws when given npos. The count in the
    // section's head drops from 2 to 1 together with the entry, or the section would announce more
    // lines than it has.
    ASSERT_NE(occupants.find(entry), std::string::npos);
    occupants.replace(occupants.find(entry), entry.size(), "duel-queue 1\nqueued 3 0 1\n");
    const h::StepReport report = parsedOrFail(occupants);
    // Asserted, not just expected, because the lines below index up to 3.
    ASSERT_EQ(report.projection.size(), 4u);
    const std::vector<h::Delivery> deliveries{
        {h::Delivery::PrepareHuman{0, 900, 0, 5}},
        {h::Delivery::ForcedView{1, 2, 2, 4, -90, 12}},
    };
    EXPECT_EQ(report.deliveries, deliveries);
    // Index 0 is slot 1, not slot 0: slot 0 is only reserved, so it appears among the deliveries
    // and not in the projection.
    const h::SlotProjection& human = report.projection[0];
    EXPECT_EQ(human.actor, (h::ActorId{1, 2}));
    EXPECT_EQ(
        human.life,
        (h::ProjectionLife{h::ProjectionLife::Alive{100, 50, 10, 5, 20, 10, -5, 4, 1, 300, 3}}));
    EXPECT_EQ(human.protection_deadline_ms, 1500u);
    EXPECT_EQ(human.name, bytesOf("Ab"));
    ASSERT_TRUE(human.view_lock);
    EXPECT_EQ(*human.view_lock, (h::ProjectedViewLock{2, 4, -90, 12, std::nullopt}));
    const h::SlotProjection& dead = report.projection[1];
    EXPECT_EQ(
        dead.life,
        (h::ProjectionLife{h::ProjectionLife::Dead{2000, -20, 7, 3, 4, 5, 0, 0, -1, 0, 900, 6}}));
    ASSERT_TRUE(dead.bot);
    EXPECT_EQ(dead.bot->profile, 1);
    EXPECT_EQ(dead.pose->damage_pulse, 2);
    EXPECT_EQ(report.projection[2].queue_position, 1);
    EXPECT_TRUE(report.projection[2].ready);
    // A name is a run of bytes, not text in some encoding. The byte 255 never occurs in UTF-8 and
    // must still be read back.
    EXPECT_EQ(report.projection[3].name, std::vector<uint8_t>{255});
}

// ---- Rendered states ----

TEST(ReportMachine, AnEmptyMachineHasTheNineRequiredSectionsOnly) {
    const NativeMachine machine =
        machineOf(StateBuilder().withoutWorld().core(), 1, NativeOutcome::committed{});
    const std::string text = renderResponse(machine, 0);
    // With nobody seated, these sections are left out altogether, not written with a count of
    // zero. The parser has to accept their absence, which the call after the loop checks.
    for (const char* head : {"dead-resources", "protections", "duel-queue"}) {
        EXPECT_EQ(text.find(head), std::string::npos) << head;
    }
    expectReportOf(machine, 0);
}

TEST(ReportMachine, TheBaseCoresReadBackAsTheyAre) {
    for (const m::Core& core : {m::TestStates::teamCore(), m::TestStates::ctfCore(),
                                m::TestStates::sacrificeCore(), m::TestStates::worldOnlyCore()}) {
        // Revision 12 and ordinal 3 differ on purpose of the check: a parser that mixed up the two
        // fields would be caught.
        expectReportOf(machineOf(core, 12, NativeOutcome::committed{}), 3);
    }
}

TEST(ReportMachine, EightPlayersAliveDeadAndSpectating) {
    StateBuilder builder(RespawnMode::tdm);
    builder.phase(m::MatchPhase::active).gameTime(5000);
    for (uint64_t slot = 0; slot < 8; ++slot) {
        // Slots 0, 3 and 6 live, 1, 4 and 7 are dead, 2 and 5 watch. Humans take slots 0 to 3 and
        // bots 4 to 7, so each of the three lives occurs for both kinds.
        const SeatLife life = slot % 3 == 0   ? SeatLife::alive
                              : slot % 3 == 1 ? SeatLife::dead
                                              : SeatLife::spectating;
        const RespawnTeam team = slot % 2 == 0 ? RespawnTeam::cyan : RespawnTeam::gold;
        if (slot < 4) {
            builder.human(slot, life, team);
        } else {
            builder.bot(slot, life, team);
        }
    }
    expectReportOf(machineOf(builder.core(), 4, NativeOutcome::committed{}), 9);
}

TEST(ReportMachine, ADuelQueueWithAFreeSlotKeepsItsPositions) {
    m::Core core = StateBuilder(RespawnMode::duel)
                       .human(0)
                       .human(1)
                       .human(2, SeatLife::spectating)
                       .bot(3, SeatLife::spectating)
                       .core();
    // Slot 5 is free, yet it holds the second place. The report must therefore give slot 2
    // position 3, and not close the gap to 2.
    core.match.duelQueue = {3, 5, 2};
    const NativeMachine machine = machineOf(core, 2, NativeOutcome::committed{});
    const h::StepReport report = parsedOrFail(renderResponse(machine, 1));
    ASSERT_EQ(report.projection.size(), 4u);
    EXPECT_EQ(report.projection[2].queue_position, 3);
    EXPECT_EQ(report.projection[3].queue_position, 1);
    expectReportOf(machine, 1);
}

TEST(ReportMachine, ARefusedCommandKeepsTheStateAndCarriesNoEffects) {
    const NativeMachine before =
        machineOf(StateBuilder(RespawnMode::ffa).human(1).bot(2, SeatLife::dead).core(), 6,
                  NativeOutcome::committed{});
    // Activating a human in a slot that holds no reservation.
    m::Bridge::Native::RawCommandWords words{};
    words[0] = 4;
    const NativeMachine refused = NativeMachine::stepRaw(before, 4, words);
    // Makes sure the step was really refused; with a committed outcome the checks below would say
    // nothing about refusals.
    ASSERT_FALSE(std::holds_alternative<NativeOutcome::committed>(refused.outcome.value));
    const h::StepReport report = parsedOrFail(renderResponse(refused, 8));
    EXPECT_NE(report.outcome, h::ReportOutcome::Committed);
    EXPECT_TRUE(report.effects.empty());
    expectReportOf(refused, 8);
    // Here no outcome is asserted beforehand: the report must simply agree with whatever the
    // machine answered. The last case sets its rejection directly, without a step.
    expectReportOf(NativeMachine::stepRaw(before, 250, words), 9);
    expectReportOf(
        machineOf(before.state.core, 6, NativeOutcome::rejected{m::Error::invalidState{}}), 10);
}

// ---- Random states ----

class RandomCore {
  public:
    // One generator serves make() and effects(), so the order of calls and draws decides the
    // result. A draw added anywhere changes everything drawn after it for the same seed.
    // std::shuffle may also differ between standard libraries.
    explicit RandomCore(uint64_t seed) : rng_(seed) {}

    m::Core make() {
        const auto mode = static_cast<RespawnMode>(below(8));
        StateBuilder builder(mode);
        builder.phase(static_cast<m::MatchPhase>(below(3))).gameTime(below(100000));
        for (uint64_t slot = 0; slot < 8; ++slot) {
            // Out of five equal picks, 0 leaves the slot free, 1 reserves it, 2 and 3 seat a human
            // and 4 seats a bot.
            const uint64_t pick = below(5);
            if (pick == 0) continue;
            if (pick == 1) {
                builder.reserve(slot, 200 + below(50));
                continue;
            }
            m::TestStates::Seat seat;
            seat.kind = pick == 4 ? m::TestStates::SeatKind::bot : m::TestStates::SeatKind::human;
            seat.life = static_cast<SeatLife>(below(3));
            seat.team = static_cast<RespawnTeam>(below(3));
            seat.score = signedBelow(1000);
            // One seat in four gets an epoch from the whole range below 2^63, as the shift clears
            // the top bit; the others get 0 to 19.
            seat.occupantEpoch = below(4) == 0 ? rng_() >> 1 : below(20);
            seat.respawnAtMs = below(100000);
            seat.name.clear();
            // Gives 0 to 16 bytes of any value. The limit matters, because the parser refuses an
            // identity whose name is too long.
            for (uint64_t i = below(17); i > 0; --i)
                seat.name.push_back(static_cast<char>(below(256)));
            builder.seat(slot, seat);
        }
        m::Core core = builder.core();
        core.match.startedAt = m::GameTime{below(100000)};
        core.match.teamScores = m::TeamScores{signedBelow(500), signedBelow(500)};
        std::vector<uint64_t> spectators;
        for (uint64_t slot = 0; slot < 8; ++slot) {
            auto* active = std::get_if<m::ActiveSlot>(&core.slots[slot].phase.value);
            if (active == nullptr) continue;
            shake(core, slot, *active);
            if (below(2) == 0) core.match.readyActors.push_back(slot);
            // Only actors without a body are candidates for the queue, since the parser refuses a
            // response whose queue names a seated actor.
            if (std::holds_alternative<m::PlayerLife::Absent>(active->actor.life.value)) {
                spectators.push_back(slot);
            }
        }
        // Spectators in any order, now and then with a free slot among them.
        std::shuffle(spectators.begin(), spectators.end(), rng_);
        for (const uint64_t slot : spectators) {
            if (below(2) == 0) core.match.duelQueue.push_back(slot);
            // Each spectator can bring in its mirror slot, such as 5 for spectator 2, if that one
            // is free. Distinct spectators have distinct mirrors, and a free slot is no spectator,
            // so no slot enters the queue twice.
            if (below(4) == 0 &&
                std::holds_alternative<m::SlotPhase::Free>(core.slots[7 - slot].phase.value)) {
                core.match.duelQueue.push_back(7 - slot);
            }
        }
        return core;
    }

    // Takes the core because a text for one actor must name a slot that is in use, with its
    // current occupant epoch. If the drawn slot has no active player, the text goes to all. The
    // list has 0 to 13 effects.
    std::vector<m::TransientEffect> effects(const m::Core& core) {
        std::vector<m::TransientEffect> list;
        for (uint64_t i = below(14); i > 0; --i) {
            switch (below(4)) {
                case 0:
                    list.push_back({m::TransientEffect::ReservationIdsExhausted{rng_()}});
                    break;
                case 1:
                    list.push_back({m::TransientEffect::OccupantEpochsExhausted{rng_()}});
                    break;
                case 2:
                    list.push_back({m::TransientEffect::ClockRegressed{rng_(), rng_()}});
                    break;
                default: {
                    const uint64_t slot = below(8);
                    const auto* active = m::SlotPhase::activeOf(core.slots[slot].phase);
                    const m::MessageAudience audience =
                        active == nullptr
                            ? m::MessageAudience::all()
                            : m::MessageAudience::actor(m::ActorId{slot, active->occupantEpoch});
                    list.push_back(m::TransientEffect::sendText(audience, text(), text()));
                }
            }
        }
        return list;
    }

  private:
    // The argument must not be zero, as the remainder would then be undefined.
    uint64_t below(uint64_t n) { return rng_() % n; }
    // Covers -n to n - 1: for n = 1000 the draw is 0 to 1999, which gives -1000 to 999.
    int64_t signedBelow(int64_t n) {
        return static_cast<int64_t>(below(static_cast<uint64_t>(2 * n))) - n;
    }
    std::string text() {
        std::string bytes;
        // At most 96 bytes. The effects golden shows that a text of 97 is replaced by a
        // codec-mismatch line, which would not read back as the effect it came from.
        for (uint64_t i = below(97); i > 0; --i) bytes.push_back(static_cast<char>(below(256)));
        return bytes;
    }
    // Any 32-bit pattern can come up, NaNs, infinities and negative zero among them.
    QzGamelogicModel::Vec3F32 bits() {
        return {{static_cast<uint32_t>(rng_())},
                {static_cast<uint32_t>(rng_())},
                {static_cast<uint32_t>(rng_())}};
    }
    m::View view() { return m::View{signedBelow(32768), signedBelow(32768)}; }
    m::ForcedViewDelivery delivery(uint64_t slot, const m::ActiveSlot& active) {
        return m::ForcedViewDelivery{
            m::ForcedViewId{m::MachineEpoch{7},
                            m::MapId{m::MachineEpoch{7}, m::MapRevision{below(9)}},
                            m::ActorId{slot, active.occupantEpoch}, m::ViewRevision{below(99)}},
            view()};
    }

    // Serves living and dead bodies alike and changes values only, so the actor keeps the life the
    // builder gave it. Times and the pose revision use all 64 bits. Half of the bodies get a
    // protection deadline whatever the mode, which also tests that other modes leave it out.
    void shakeBody(m::AlivePlayer& body) {
        body.position = bits();
        body.previousPosition = bits();
        body.velocity = bits();
        body.view = view();
        body.resources = m::Resources{signedBelow(200), signedBelow(200), signedBelow(50),
                                      signedBelow(50), signedBelow(200)};
        body.runtime.nextFireAt = rng_();
        body.runtime.nextJumpAt = rng_();
        body.runtime.protectedUntil =
            below(2) == 0 ? std::optional<uint64_t>(rng_()) : std::nullopt;
        body.poseRevision = m::PoseRevision{rng_()};
    }

    void shake(m::Core& core, uint64_t slot, m::ActiveSlot& active) {
        m::Actor& actor = active.actor;
        actor.joinTime = m::GameTime{below(100000)};
        actor.captures = static_cast<uint8_t>(below(256));
        actor.damagePulse = signedBelow(100);
        if (auto* alive = std::get_if<m::AlivePlayer>(&actor.life.value)) shakeBody(*alive);
        if (auto* dead = std::get_if<m::DeadPlayer>(&actor.life.value)) shakeBody(dead->body);
        m::PlayerInput& in = actor.input;
        in.view = view();
        in.sequence = signedBelow(INT32_MAX);
        in.gameTime = below(uint64_t{1} << 31);
        for (bool* flag : {&in.forward, &in.back, &in.left, &in.right, &in.jump, &in.fire1,
                           &in.fire2, &in.fire3, &in.throwSoul, &in.kill, &in.ready}) {
            *flag = below(2) == 0;
        }
        if (m::ActorKind::isBot(actor.kind)) {
            const uint64_t profile = below(6);
            // Profiles 0 to 4 set up a brain, and 5 leaves a default one, for the case of a bot
            // without a profile. The return below means that bots get neither a pending forced
            // view nor a lock here.
            core.bots[slot] =
                profile == 5 ? m::BotBrain{}
                             : m::BotBrain::initialize(static_cast<m::BotProfile>(profile), rng_());
            return;
        }
        // Pending view and lock are drawn apart, each with a delivery of its own, so an actor can
        // have either, both or neither, and the two need not agree.
        if (below(2) == 0) actor.forcedView.pending = delivery(slot, active);
        if (below(2) == 0) {
            std::optional<int64_t> published;
            if (below(2) == 0) published = signedBelow(INT32_MAX);
            actor.forcedView.clientLock =
                m::ClientForcedViewLock{delivery(slot, active), published};
        }
    }

    std::mt19937_64 rng_;
};

TEST(ReportMachine, RandomStatesReadBackAsTheyAre) {
    // How often each kind of per-actor line was seen: the states must reach
    // every one of them.
    std::array<int, 8> seen{};
    for (uint64_t seed = 1; seed <= 300; ++seed) {
        SCOPED_TRACE(seed);
        RandomCore random(seed);
        const m::Core core = random.make();
        auto effects = random.effects(core);
        expectReportOf(machineOf(core, seed, NativeOutcome::committed{std::move(effects)}),
                       seed * 3);
        // Stops at the first seed that fails, which the trace names; later seeds would only bury
        // its output.
        if (HasFailure()) break;
        for (const h::SlotProjection& p : projectionsOf(core)) {
            seen[0] += std::holds_alternative<h::ProjectionLife::Dead>(p.life.value);
            seen[1] += p.protection_deadline_ms.has_value();
            seen[2] += p.bot.has_value();
            seen[3] += p.queue_position.has_value();
            seen[4] += p.view_lock && p.view_lock->published_at;
            seen[5] += p.view_lock && !p.view_lock->published_at;
            seen[6] += p.ready;
        }
        // Counted once for each seed that has a delivery, while the entries above count actors.
        seen[7] += !deliveriesOf(core).empty();
    }
    // Guards against a generator that no longer produces some kind of line: the comparisons would
    // still pass then, but would prove nothing about it.
    for (size_t kind = 0; kind < seen.size(); ++kind) {
        EXPECT_GT(seen[kind], 10) << kind;
    }
}

}  // namespace report_machine_test
