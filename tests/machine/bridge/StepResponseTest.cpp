/*
 * Builds machine states by hand or from a seeded generator, renders them to response text, and
 * compares that text with fixture files, literal lines or the checks of a separate response
 * reader. Most tests start from emptyCore, put occupants in core.slots and brains in core.bots,
 * and wrap the result with machineOf. They then render either the whole response or one piece of
 * it through sectionOf, digestOf or effectText. The ordinal is not part of the machine; it goes in
 * with the render call. Expected strings are exact down to spaces and separators, so a format
 * change has to reach these literals and the fixture files together.
 */
#include "machine/bridge/StepResponse.hpp"

#include <gtest/gtest.h>

#include <array>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "machine/bridge/ResponseLines.hpp"
#include "machine/bridge/SlotLines.hpp"
#include "machine/bridge/schema/Sections.hpp"
#include "tests/support/ResponseReader.hpp"
#include "tests/support/SourceTree.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace StepResponseTest {
namespace {

using Bridge::Native::NativeMachine;
using Bridge::Native::NativeOutcome;
using Bridge::Native::renderResponse;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::at;

// Opens in binary mode so that newlines reach the comparison untranslated. A file that cannot be
// opened gives an empty string rather than an error, which is why the golden test asserts that the
// text is not empty.
std::string fixtureText(const std::string& name) {
    std::ifstream in(qz_test_support::repository_file("tests/fixtures/step-response/" + name),
                     std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds the machine with fresh and then replaces its outcome. The epoch is fixed at 7, so
// revision 3 is written as "revision 7:3"; the tokens and forced view ids built by hand for
// ordinary states use the same epoch.
NativeMachine machineOf(Core core, uint64_t revision, NativeOutcome outcome) {
    return NativeMachine::withOutcome(
        NativeMachine::fresh(VersionedState{std::move(core), MachineEpoch{7}, Revision{revision}}),
        std::move(outcome));
}

// Nothing held, clocks at 1000 ns and 50 ms, mode ffa, warmup.
Core emptyCore() {
    // Everything the expected strings depend on is set again here, so the literals do not hang on
    // what freshCore chooses for these fields.
    Core core = TestStates::freshCore();
    core.rules.mode = RespawnMode::ffa;
    core.monotonicNow = MonotonicTimeNs{1000};
    core.gameNow = GameTime{50};
    core.reservationSerials = CounterState::next(0);
    core.match = MatchState{};
    // Clearing slots and brains is what gives eight "f:0" tokens and eight "empty" entries in the
    // digest of this state.
    for (auto& cell : core.slots) cell = SlotCell{};
    for (auto& brain : core.bots) brain = BotBrain{};
    return core;
}

// Only the client id varies between human occupants; the time stays zero and the flag false.
ActorKind humanKind(uint64_t client) {
    return ActorKind::human(HumanClient{client, MonotonicTimeNs{}, false});
}

// Sets only what identity and projection lines need and leaves every other Actor field at its
// default, so tests add score, input or forced views afterwards. The name is treated as raw bytes,
// and a default PlayerLife is rendered as a spectator.
ActiveSlot occupant(ActorKind kind, uint64_t epoch, RespawnTeam team, uint64_t joinMs,
                    std::string name, PlayerLife life) {
    Actor actor;
    actor.kind = kind;
    actor.team = team;
    actor.joinTime = GameTime{joinMs};
    actor.name = std::move(name);
    actor.life = std::move(life);
    return ActiveSlot{std::move(actor), OccupantEpoch{epoch}};
}

// dmm4 in play: a reservation, an alive human with a pending forced view and
// a client lock, a dead dummy bot, a spectating legacy bot on an exhausted
// counter, a spectating human whose slot holds a dummy brain, and a duel
// queue with a free slot in it.
Core occupantsCore() {
    Core core = emptyCore();
    core.rules.mode = RespawnMode::dmm4;
    core.monotonicNow = MonotonicTimeNs{123456789};
    core.gameNow = GameTime{1000};
    core.reservationSerials = CounterState::next(6);
    core.match.phase = MatchPhase::active;
    core.match.startedAt = GameTime{500};
    core.match.teamScores = TeamScores{-3, 12};
    core.match.readyActors = {3};
    // Slot 5 is free, so the middle of the queue has no occupant. DuelQueueInQueueOrderKeepingGaps
    // pins the lines for this same queue: slot 3 at position 1, slot 2 still at position 3.
    core.match.duelQueue = {3, 5, 2};

    // Counters stand one past the last number handed out: this reservation holds epoch 0 while the
    // slot counter is at 1, and serial 5 while the core's serial counter is at 6.
    core.slots[0] = SlotCell{
        CounterState::next(1),
        SlotPhase::reserved(SlotReservation{
            ReservationToken{MachineEpoch{7}, ActorId{0, OccupantEpoch{0}}, ReservationSerial{5}},
            900, MonotonicTimeNs{5000}})};

    AlivePlayer body;
    // The negative zero is deliberate: vectors are written as stored bits, so it comes out as
    // 2147483648 and not as the 0 of the last component.
    body.position = at(1.0f, -0.0f, 0.0f);
    body.previousPosition = body.position;
    body.view = View{10, -5};
    body.resources = Resources{100, 50, 10, 5, 20};
    body.runtime.nextFireAt = 300;
    body.runtime.nextJumpAt = 250;
    body.runtime.protectedUntil = 1500;
    body.poseRevision = PoseRevision{3};
    ActiveSlot human = occupant(humanKind(901), 2, RespawnTeam::cyan, 100, "Ab", PlayerLife{body});
    human.actor.score = 4;
    human.actor.captures = 1;
    human.actor.input.view = View{10, -5};
    human.actor.input.gameTime = 200;
    human.actor.input.sequence = 7;
    human.actor.input.forward = true;
    human.actor.input.fire1 = true;
    human.actor.input.throwSoul = true;
    // The id names slot 1 with epoch 2, the same occupant that carries it. One delivery serves
    // both as the pending view and as the client lock, and the lock's missing second value is
    // written as "-".
    const ForcedViewDelivery forced{
        ForcedViewId{MachineEpoch{7}, MapId{MachineEpoch{7}, MapRevision{2}},
                     ActorId{1, OccupantEpoch{2}}, ViewRevision{4}},
        View{-90, 12}};
    human.actor.forcedView.pending = forced;
    human.actor.forcedView.clientLock = ClientForcedViewLock{forced, std::nullopt};
    core.slots[1] = SlotCell{CounterState::next(3), SlotPhase::active(human)};

    AlivePlayer corpse;
    corpse.position = at(2.0f, 0.0f, -1.0f);
    corpse.previousPosition = corpse.position;
    corpse.velocity = at(0.0f, 0.0f, -1.0f);
    corpse.resources = Resources{-20, 7, 3, 4, 5};
    corpse.runtime.nextFireAt = 900;
    corpse.runtime.protectedUntil = 1600;  // dead: never a protection line
    corpse.poseRevision = PoseRevision{6};
    // This occupant keeps its body inside DeadPlayer, so resources, velocity and pose revision
    // exist for it just as for an alive one. The negative first resource and the negative score
    // put signs into the text.
    ActiveSlot deadBot = occupant(ActorKind::bot(), 0, RespawnTeam::gold, 150, "",
                                  PlayerLife{DeadPlayer{corpse, GameTime{2000}}});
    deadBot.actor.score = -1;
    deadBot.actor.damagePulse = 2;
    deadBot.actor.input.view = View{-90, 0};
    deadBot.actor.input.gameTime = 1200;
    deadBot.actor.input.forward = true;
    core.slots[2] = SlotCell{CounterState::next(1), SlotPhase::active(deadBot)};
    core.bots[2] = BotBrain{BotBrain::Dummy{}};

    // An exhausted counter has no next epoch, yet the occupant already seated stays active with
    // epoch 0. The team is a raw 5 cast into the enum; TeamCodesReadyAndFreeSlots pins that raw 3
    // and 255 are written with the same code as gold.
    core.slots[3] =
        SlotCell{CounterState::exhausted(),
                 SlotPhase::active(occupant(ActorKind::bot(), 0, static_cast<RespawnTeam>(5), 0,
                                            "B", PlayerLife{}))};
    core.bots[3] = BotBrain{LegacyBotStateV1{GameplayRng{1, 42}, -3, 7}};

    // The name is the single byte 255, which is not valid UTF-8. Names are written as decimal
    // bytes, so the line reads "identity 4 0 255" and no text decoding is involved.
    core.slots[4] = SlotCell{CounterState::next(1),
                             SlotPhase::active(occupant(humanKind(904), 0, RespawnTeam::unassigned,
                                                        0, "\xff", PlayerLife{}))};
    // A brain beside a human must not produce a bot line; BotLinesOnlyForBotsWithAProfile checks
    // the same pairing alone.
    core.bots[4] = BotBrain{BotBrain::Dummy{}};

    // The counter outlives the occupant: a free slot still carries its next epoch, here 3.
    core.slots[5] = SlotCell{CounterState::next(3), SlotPhase::free()};
    return core;
}

// Order and length matter to the callers: EachEffectThroughItsRow pairs these by index with its
// expected lines, OneLineForEveryOutcome expects "effects 6", and the random test draws an index
// below 6. The last entry has 97 bytes of text, one more than fits, so it renders as a
// codec-mismatch line while still counting as an effect.
std::vector<TransientEffect> everyEffect() {
    return {
        TransientEffect{TransientEffect::ReservationIdsExhausted{11}},
        TransientEffect{TransientEffect::OccupantEpochsExhausted{12}},
        TransientEffect{TransientEffect::ClockRegressed{5, 9}},
        TransientEffect::sendText(MessageAudience{MessageAudience::All{}}, "Hi", ""),
        TransientEffect::sendText(
            MessageAudience{MessageAudience::ToActor{ActorId{2, OccupantEpoch{11}}}}, "OK",
            "major"),
        TransientEffect::sendText(MessageAudience{MessageAudience::All{}}, std::string(97, 'x'),
                                  ""),
    };
}

TEST(StepResponseGolden, MatchesTheTypedTexts) {
    // This state belongs to effects.txt and combines a finished match, a negative team score and
    // an exhausted serial counter.
    Core post = emptyCore();
    post.rules.mode = RespawnMode::sacrifice;
    post.match.phase = MatchPhase::postMatch;
    post.match.startedAt = GameTime{77};
    post.match.teamScores = TeamScores{-3, 12};
    post.reservationSerials = CounterState::exhausted();

    struct Golden {
        std::string file;
        NativeMachine machine;
        uint64_t ordinal;
    };
    // The effects row uses UINT64_MAX for both revision and ordinal. These must appear as
    // 18446744073709551615; a detour through a signed type would show up as -1.
    const std::vector<Golden> goldens = {
        {"empty.txt", machineOf(emptyCore(), 3, NativeOutcome::initialized{}), 0},
        {"rejected.txt", machineOf(emptyCore(), 3, NativeOutcome::rejected{Error::invalidState{}}),
         5},
        {"frame-rejected.txt",
         machineOf(emptyCore(), 3, NativeOutcome::frameRejected{FrameError::invalidDelta{65}}), 6},
        {"effects.txt", machineOf(post, UINT64_MAX, NativeOutcome::committed{everyEffect()}),
         UINT64_MAX},
        {"occupants.txt", machineOf(occupantsCore(), 9, NativeOutcome::committed{}), 42},
    };
    for (const auto& golden : goldens) {
        // Names the fixture in any failure raised inside the loop, since all rows share the same
        // assertions.
        SCOPED_TRACE(golden.file);
        const std::string expected = fixtureText(golden.file);
        // Ends the whole test when a fixture is missing or unreadable, instead of reporting a full
        // response as a difference from nothing.
        ASSERT_FALSE(expected.empty());
        const std::string text = renderResponse(golden.machine, golden.ordinal);
        EXPECT_EQ(text, expected);
        // Comparing with an empty list rather than calling empty() makes a failure print the
        // faults the reader found.
        EXPECT_EQ(TestResponse::responseFaults(text), std::vector<std::string>{});
        // The same value and ordinal give the same bytes; the managed entry
        // answers them as they are.
        EXPECT_EQ(renderResponse(golden.machine, golden.ordinal), text);
        const auto bytes = Bridge::Native::machineRenderManaged(golden.machine, golden.ordinal);
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), text);
    }
}

// Rebuilds the section part of the response from the schema, row by row, and looks for it as one
// unbroken block. That checks the order of the sections and that nothing stands between them,
// besides their content.
TEST(StepResponseGolden, SectionsAreWhatTheSectionRowsGive) {
    const NativeMachine machine =
        machineOf(occupantsCore(), 9, NativeOutcome::committed{everyEffect()});
    std::string expected;
    for (const auto& row : Bridge::Schema::responseSectionSchema()) {
        std::string lines;
        Bridge::Native::appendSectionLines(lines, row.name, machine);
        std::vector<std::string> list;
        for (const auto& line : TestResponse::splitResponseLines(lines)) list.push_back(line);
        // appendSectionLines gives bare lines only; renderSection turns them into the finished
        // section and decides what an empty one looks like.
        for (const auto& line : Bridge::Schema::ResponseSectionSpec::renderSection(row, list))
            expected += line + "\n";
    }
    const std::string text = renderResponse(machine, 1);
    // A search, not an equality, because the response also holds lines outside the sections, such
    // as the revision and the outcome.
    EXPECT_NE(text.find(expected), std::string::npos);
}

TEST(StepResponseOutcome, OneLineForEveryOutcome) {
    // Codes 200 and 255 would turn into -56 and -1 if they passed through a signed byte. An
    // error's own argument follows its name after a space, as in "invalidDelta 65", while an error
    // nested in another goes into parentheses.
    const std::vector<std::pair<NativeOutcome, std::string>> table = {
        {NativeOutcome::initialized{}, "outcome initialized"},
        {NativeOutcome::committed{everyEffect()}, "outcome committed"},
        {NativeOutcome::rejected{Error::invalidState{}},
         "outcome rejected QzGameMachine.Error.invalidState"},
        {NativeOutcome::invalidCommand{0}, "outcome invalid-command 0"},
        {NativeOutcome::invalidCommand{200}, "outcome invalid-command 200"},
        {NativeOutcome::invalidCommand{255}, "outcome invalid-command 255"},
        {NativeOutcome::frameRejected{FrameError::invalidDelta{65}},
         "outcome frame-rejected QzGameMachine.FrameError.invalidDelta 65"},
        {NativeOutcome::frameRejected{FrameError::machine{Error::invalidState{}}},
         "outcome frame-rejected QzGameMachine.FrameError.machine "
         "(QzGameMachine.Error.invalidState)"},
    };
    for (const auto& [outcome, line] : table) {
        const std::string text = renderResponse(machineOf(emptyCore(), 3, outcome), 1);
        const auto lines = TestResponse::splitResponseLines(text);
        // The checks below index up to lines[4], so fewer than five lines must stop the test
        // before they read past the end.
        ASSERT_GE(lines.size(), 5u);
        EXPECT_EQ(lines[3], line);
        // Only a committed outcome carries effects. The other outcomes still write the header,
        // with a count of 0, so the line after the outcome can be checked in each row.
        const bool committed = std::holds_alternative<NativeOutcome::committed>(outcome.value);
        EXPECT_EQ(lines[4], committed ? "effects 6" : "effects 0") << line;
        EXPECT_EQ(lines[2], "revision 7:3");
    }
    // A machine error with arguments stays on one line inside a frame error.
    const NativeOutcome nested = NativeOutcome::frameRejected{
        FrameError::machine{Error::playerNotAlive{ActorId{3, OccupantEpoch{7}}}}};
    // renderOutcome gives the part after the "outcome " keyword, so the expected prefix here
    // starts at "frame-rejected".
    const std::string line = Bridge::Native::renderOutcome(nested);
    EXPECT_EQ(line.find('\n'), std::string::npos);
    // Only the frame around the argument is pinned: the text up to the error name and the closing
    // parenthesis. How the actor id itself is spelled stays open.
    EXPECT_TRUE(line.starts_with(
        "frame-rejected QzGameMachine.FrameError.machine (QzGameMachine.Error.playerNotAlive "))
        << line;
    EXPECT_TRUE(line.ends_with(")")) << line;
}

// renderEffectLine appends to its argument; starting from an empty string leaves just the text of
// this one effect, without a line end.
std::string effectText(const TransientEffect& effect) {
    std::string out;
    Bridge::Native::renderEffectLine(out, effect);
    return out;
}

TEST(StepResponseEffects, EachEffectThroughItsRow) {
    const auto effects = everyEffect();
    // A send-text line holds the audience, its slot and epoch, then text and info as decimal bytes
    // joined by commas, with "-" where there is nothing. "Hi" to all becomes "all - - 72,105 -",
    // and "OK" to slot 2 with epoch 11 becomes "actor 2 11 79,75" before the bytes of "major".
    const std::vector<std::string> expected = {"reservation-ids-exhausted 11",
                                               "occupant-epochs-exhausted 12",
                                               "clock-regressed 5 9",
                                               "send-text all - - 72,105 -",
                                               "send-text actor 2 11 79,75 109,97,106,111,114",
                                               "codec-mismatch send-text"};
    for (size_t i = 0; i < effects.size(); ++i) EXPECT_EQ(effectText(effects[i]), expected[i]);
    // 96 bytes still fit, in the info as in the text; 97 in the info do not.
    EXPECT_TRUE(effectText(TransientEffect::sendText(MessageAudience{MessageAudience::All{}}, "",
                                                     std::string(96, 'a')))
                    .starts_with("send-text all - - - 97,97"));
    // One field that is too long replaces the entire effect line; the text "a", which would fit,
    // is not kept.
    EXPECT_EQ(effectText(TransientEffect::sendText(MessageAudience{MessageAudience::All{}}, "a",
                                                   std::string(97, 'a'))),
              "codec-mismatch send-text");
}

TEST(StepResponseGateways, MismatchesKeepTheirPlace) {
    using Bridge::Native::LineValue;
    // Each call below appends to out, hence the clear between cases. A line that cannot be encoded
    // is replaced by "codec-mismatch" and the keyword as the caller passed it, so later lines do
    // not move up.
    std::string out;
    const std::array slot8 = {LineValue::u64(8)};
    const std::array three = {LineValue::u64(1), LineValue::u64(2), LineValue::u64(3)};
    Bridge::Native::responseLine(out, "delivery", slot8,
                                 Bridge::Native::ChosenVariant{"prepare-human", three});
    EXPECT_EQ(out, "codec-mismatch delivery");
    out.clear();
    Bridge::Native::responseLine(out, "no-such-line", slot8);
    EXPECT_EQ(out, "codec-mismatch no-such-line");
    // The existing "x " must survive, which shows that a mismatch does not wipe what was rendered
    // before it. The name "sendText" is not the row's keyword "send-text" and is echoed unchanged.
    out = "x ";
    Bridge::Native::effectLine(out, "sendText", three);
    EXPECT_EQ(out, "x codec-mismatch sendText");

    out.clear();
    const NativeMachine machine = machineOf(occupantsCore(), 9, NativeOutcome::initialized{});
    // The mismatch counts as one line in the return value. Unlike the two line functions above,
    // appendSectionLines ends its line with a newline.
    EXPECT_EQ(Bridge::Native::appendSectionLines(out, "no-such-section", machine), 1u);
    EXPECT_EQ(out, "codec-mismatch no-such-section\n");
}

// The digest starts at the monotonic clock and shows neither epoch nor revision, so fixed values
// do for both.
std::string digestOf(const Core& core) {
    std::string out;
    Bridge::Native::renderDigest(out, VersionedState{core, MachineEpoch{7}, Revision{0}});
    return out;
}

TEST(StepResponseDigest, SlotTokensAndBotEntries) {
    Core core = emptyCore();
    // Slot tokens are a letter for the state and the slot's counter: f free, r reserved, s
    // spectating, a alive. The number is the next epoch, not the one in use.
    EXPECT_EQ(digestOf(core),
              "mono 1000 game 50 reservation 0 phase warmup slots "
              "f:0,f:0,f:0,f:0,f:0,f:0,f:0,f:0 bots "
              "empty,empty,empty,empty,empty,empty,empty,empty");

    // A living dummy bot, an exhausted counter on an alive slot, a free slot
    // at 3, a human and a reserved slot whose brains add no input.
    core.reservationSerials = CounterState::exhausted();
    ActiveSlot bot = occupant(ActorKind::bot(), 0, RespawnTeam::unassigned, 0, "b",
                              PlayerLife{TestStates::bodyAt(at(0, 0, 0))});
    bot.actor.input.view = View{-90, 0};
    bot.actor.input.gameTime = 1200;
    bot.actor.input.forward = true;
    core.slots[0] = SlotCell{CounterState::exhausted(), SlotPhase::active(bot)};
    core.bots[0] = BotBrain{BotBrain::Dummy{}};
    core.slots[1] = SlotCell{CounterState::next(3), SlotPhase::free()};
    // A dummy brain in a free slot is written as plain "dummy-v1". The ":input:" part appears for
    // slot 0 because a bot sits there, and not for the human in slot 2 or the reserved slot 3.
    core.bots[1] = BotBrain{BotBrain::Dummy{}};
    core.slots[2] = SlotCell{CounterState::next(1),
                             SlotPhase::active(occupant(humanKind(1), 0, RespawnTeam::unassigned, 0,
                                                        "h", PlayerLife{}))};
    core.bots[2] = BotBrain{LegacyBotStateV1{GameplayRng{1, 9}, 4, -2}};
    core.slots[3] = TestStates::reservedCell(3, 0, 100);
    // A novice profile is held as ModernBotStateV1 too, so its digest entry begins with
    // "modern-v1:"; std::get below would throw if that changed.
    const auto modern = BotBrain::initialize(BotProfile::noviceV1, 5);
    core.bots[3] = modern;
    core.match.phase = MatchPhase::postMatch;

    const std::string digest = digestOf(core);
    // Taken from flatRepr instead of a literal, so this test pins that the digest embeds that
    // text, not how each modern field is written.
    const std::string modernText =
        "modern-v1:" + Bridge::Native::flatRepr(std::get<ModernBotStateV1>(modern.value));
    EXPECT_EQ(digest,
              "mono 1000 game 50 reservation exhausted phase post-match slots "
              "a:exhausted,f:3,s:1,r:1,f:0,f:0,f:0,f:0 bots "
              "dummy-v1:input:-90:0:1200:true:false:false:false:false:false:false:false:"
              "false:false:false,dummy-v1,legacy-v1:1:9:4:-2," +
                  modernText + ",empty,empty,empty,empty");
    // The entry must stay on one line but does contain spaces, and spaces also separate the
    // digest's own parts. The split below confirms that the reader still finds eight slots and
    // eight bots.
    EXPECT_EQ(modernText.find('\n'), std::string::npos);
    EXPECT_NE(modernText.find(' '), std::string::npos);
    const auto parts = TestResponse::splitDigest("digest " + digest);
    EXPECT_EQ(parts.slots.size(), 8u);
    EXPECT_EQ(parts.bots.size(), 8u);
}

TEST(StepResponseDigest, DigestFlagOrderEndsInThrowSoulKillReady) {
    Core core = emptyCore();
    ActiveSlot bot = occupant(ActorKind::bot(), 0, RespawnTeam::unassigned, 0, "b", PlayerLife{});
    bot.actor.input.throwSoul = true;
    bot.actor.input.ready = true;
    // Slot 7 is the last one, so its bot entry closes the digest and ends_with can check it whole.
    // The brain is empty, yet input is written because the occupant is a bot.
    core.slots[7] = SlotCell{CounterState::next(1), SlotPhase::active(bot)};
    // After the two view numbers and the game time come eleven flags. throwSoul is the ninth and
    // ready the eleventh, with kill false between them.
    EXPECT_TRUE(digestOf(core).ends_with(
        ",empty:input:0:0:0:false:false:false:false:false:false:false:false:true:false:true"));
}

TEST(StepResponseVectors, StoredBitsNeverConverted) {
    std::string out;
    // 1.0f is stored as 0x3f800000, which is 1065353216; negative zero has only the sign bit set,
    // which is 2147483648.
    Bridge::Native::renderVec3F32(out, at(1.0f, -0.0f, 0.0f));
    EXPECT_EQ(out, "1065353216 2147483648 0");
    out.clear();
    // A NaN with a payload, the smallest subnormal and a pattern with all bits set. Arithmetic or
    // a conversion on the way could change such values, so the stored words have to be printed
    // directly.
    Bridge::Native::renderVec3F32(out,
                                  QzGamelogicModel::Vec3F32{{0x7fc00001u}, {1u}, {0xffffffffu}});
    EXPECT_EQ(out, "2143289345 1 4294967295");
}

// Gives one section's bare lines, without the header and count that a whole response adds. No
// effects are present, since the outcome is initialized.
std::string sectionOf(const Core& core, std::string_view name) {
    std::string out;
    Bridge::Native::appendSectionLines(out, name, machineOf(core, 1, NativeOutcome::initialized{}));
    return out;
}

// Runs each brain against a seat held by a bot or a human. The number after slot and epoch is the
// profile code: legacy 0, dummy 1, modern 2, novice 3, expert 4. An empty brain or a human
// occupant gives no line.
TEST(StepResponseSlots, BotLinesOnlyForBotsWithAProfile) {
    struct Case {
        BotBrain brain;
        bool bot;
        std::string line;  // empty: no line
    };
    const std::vector<Case> table = {
        {BotBrain{}, true, ""},
        {BotBrain::initialize(BotProfile::legacyV1, 1), true, "bot 6 0 0"},
        {BotBrain{BotBrain::Dummy{}}, true, "bot 6 0 1"},
        {BotBrain::initialize(BotProfile::noviceV1, 1), true, "bot 6 0 3"},
        {BotBrain::initialize(BotProfile::modernV1, 1), true, "bot 6 0 2"},
        {BotBrain::initialize(BotProfile::expertV1, 1), true, "bot 6 0 4"},
        {BotBrain{BotBrain::Dummy{}}, false, ""},
        {BotBrain::initialize(BotProfile::expertV1, 1), false, ""},
    };
    for (const auto& c : table) {
        Core core = emptyCore();
        core.slots[6] =
            SlotCell{CounterState::next(1),
                     SlotPhase::active(occupant(c.bot ? ActorKind::bot() : humanKind(1), 0,
                                                RespawnTeam::unassigned, 0, "x", PlayerLife{}))};
        core.bots[6] = c.brain;
        const std::string lines = sectionOf(core, "bots");
        if (c.line.empty()) {
            EXPECT_EQ(lines, "");
        } else {
            // Only the brain differs between the bot rows, so they share the twelve zeros that
            // follow the profile code.
            EXPECT_EQ(lines, c.line + " 0 0 0 0 0 0 0 0 0 0 0 0\n");
        }
        // The empty brain, a human: still projected, with input and identity.
        EXPECT_EQ(sectionOf(core, "projection"), "project 6 0 0 0 false spectator\n");
        // 120 is the byte of the name "x".
        EXPECT_EQ(sectionOf(core, "identities"), "identity 6 0 120\n");
    }
}

TEST(StepResponseSlots, TeamCodesReadyAndFreeSlots) {
    // Any raw team value tried above gold falls back to code 2 rather than being printed as it is
    // or refused.
    const std::vector<std::pair<RespawnTeam, std::string>> teams = {
        {RespawnTeam::unassigned, "0"},
        {RespawnTeam::cyan, "1"},
        {RespawnTeam::gold, "2"},
        {static_cast<RespawnTeam>(3), "2"},
        {static_cast<RespawnTeam>(255), "2"}};
    for (const auto& [team, code] : teams) {
        Core core = emptyCore();
        core.slots[2] =
            SlotCell{CounterState::next(1),
                     SlotPhase::active(occupant(ActorKind::bot(), 0, team, 9, "x", PlayerLife{}))};
        // The columns are slot, epoch, team code, join time, ready flag and life, so the 9 is the
        // join time given to occupant.
        EXPECT_EQ(sectionOf(core, "projection"), "project 2 0 " + code + " 9 false spectator\n");
    }
    Core core = emptyCore();
    for (uint64_t s = 0; s < 8; ++s) {
        core.slots[s] =
            SlotCell{CounterState::next(1),
                     SlotPhase::active(occupant(ActorKind::bot(), 0, RespawnTeam::unassigned, 0,
                                                "x", PlayerLife{}))};
    }
    // With all eight slots occupied, line s belongs to slot s, and only slot 4 may read true.
    core.match.readyActors = {4};
    const auto lines = TestResponse::splitResponseLines(sectionOf(core, "projection"));
    ASSERT_EQ(lines.size(), 8u);
    for (uint64_t s = 0; s < 8; ++s)
        EXPECT_EQ(lines[s].ends_with(s == 4 ? "true spectator" : "false spectator"), true) << s;

    // Reserved and free slots give no line in any per-slot section.
    Core reserved = emptyCore();
    reserved.slots[0] = TestStates::reservedCell(0, 1, 100);
    // The queue and the ready list name slots without an occupant, so neither may bring a line
    // into being by itself.
    reserved.match.duelQueue = {0, 1};
    reserved.match.readyActors = {0};
    for (const auto& row : Bridge::Schema::responseSectionSchema()) {
        // Other schema rows are checked without being listed, so a section added later must also
        // stay empty for a reserved slot or be named in this condition.
        if (row.name == "deliveries" || row.name == "effects") continue;
        EXPECT_EQ(sectionOf(reserved, row.name), "") << row.name;
    }
}

TEST(StepResponseSlots, ProtectionsOnlyInDmm4ForAliveBodies) {
    // Three bodies cover the cases: alive with a deadline in slot 1, alive without one in slot 2,
    // dead with one in slot 3. Only the first may give a protection line.
    AlivePlayer body = TestStates::bodyAt(at(0, 0, 0));
    body.runtime.protectedUntil = 700;
    AlivePlayer bare = body;
    bare.runtime.protectedUntil.reset();
    for (const auto mode : {RespawnMode::ffa, RespawnMode::duel, RespawnMode::tdm, RespawnMode::ctf,
                            RespawnMode::midairRocket, RespawnMode::clanArena, RespawnMode::dmm4,
                            RespawnMode::sacrifice}) {
        Core core = emptyCore();
        core.rules.mode = mode;
        core.slots[1] =
            SlotCell{CounterState::next(1),
                     SlotPhase::active(occupant(ActorKind::bot(), 0, RespawnTeam::unassigned, 0,
                                                "x", PlayerLife{body}))};
        core.slots[2] =
            SlotCell{CounterState::next(1),
                     SlotPhase::active(occupant(ActorKind::bot(), 0, RespawnTeam::unassigned, 0,
                                                "x", PlayerLife{bare}))};
        core.slots[3] =
            SlotCell{CounterState::next(1),
                     SlotPhase::active(occupant(ActorKind::bot(), 0, RespawnTeam::unassigned, 0,
                                                "x", PlayerLife{DeadPlayer{body, GameTime{1}}}))};
        // The whole response is needed here because a section's header, and its absence, do not
        // show in sectionOf.
        const std::string text =
            renderResponse(machineOf(core, 1, NativeOutcome::initialized{}), 1);
        if (mode == RespawnMode::dmm4) {
            // The leading newline anchors the match at a line start, and running on to the
            // captures header proves that exactly one protection line follows the count.
            EXPECT_NE(text.find("\nprotections 1\nprotection 1 0 700\ncaptures 3\n"),
                      std::string::npos);
        } else {
            // The shorter word matches the header as well as a line, so this rules out both.
            EXPECT_EQ(text.find("protection"), std::string::npos);
        }
        // The mode affects protections alone: inputs cover all three occupants, the dead one
        // included, and the dead body gives its resources line in each mode.
        EXPECT_NE(text.find("\ninputs 3\n"), std::string::npos);
        EXPECT_NE(text.find("dead-resources 1\ndead-resource 3 0 0 0 0 0\n"), std::string::npos);
    }
    // dmm4 with no deadline at all: the section is left out.
    Core core = emptyCore();
    core.rules.mode = RespawnMode::dmm4;
    core.slots[2] =
        SlotCell{CounterState::next(1),
                 SlotPhase::active(occupant(ActorKind::bot(), 0, RespawnTeam::unassigned, 0, "x",
                                            PlayerLife{bare}))};
    const std::string text = renderResponse(machineOf(core, 1, NativeOutcome::initialized{}), 1);
    EXPECT_EQ(text.find("protections"), std::string::npos);
    // Shows that the occupant was rendered, so the missing section is not the result of an empty
    // state.
    EXPECT_NE(text.find("\ninputs 1\ninput 2 0 "), std::string::npos);
}

TEST(StepResponseSlots, DuelQueueInQueueOrderKeepingGaps) {
    Core core = emptyCore();
    for (const uint64_t s : std::array<uint64_t, 4>{1, 2, 3, 6}) {
        // The epoch equals the slot number, which makes "queued 6 6 1" read as slot, epoch and
        // position counted from 1.
        core.slots[s] =
            SlotCell{CounterState::next(s + 1),
                     SlotPhase::active(occupant(ActorKind::bot(), s, RespawnTeam::unassigned, 0,
                                                "x", PlayerLife{}))};
    }
    // Slot 6 stands before slot 1, so output in slot order would fail here.
    core.match.duelQueue = {6, 1};
    EXPECT_EQ(sectionOf(core, "duel-queue"), "queued 6 6 1\nqueued 1 1 2\n");
    core.match.duelQueue = {3, 5, 2};
    EXPECT_EQ(sectionOf(core, "duel-queue"), "queued 3 3 1\nqueued 2 2 3\n");
    // Slot 5 is free and 9 lies past the last slot, 7; both are passed over without a mismatch
    // line.
    core.match.duelQueue = {5, 9};
    EXPECT_EQ(sectionOf(core, "duel-queue"), "");
}

TEST(StepResponseSlots, ViewLocksForAnyLife) {
    const ForcedViewDelivery forced{
        ForcedViewId{MachineEpoch{7}, MapId{MachineEpoch{7}, MapRevision{3}},
                     ActorId{0, OccupantEpoch{0}}, ViewRevision{8}},
        View{1, -2}};
    Core core = emptyCore();
    ActiveSlot spectator =
        occupant(ActorKind::bot(), 0, RespawnTeam::unassigned, 0, "x", PlayerLife{});
    spectator.actor.forcedView.clientLock = ClientForcedViewLock{forced, -5};
    core.slots[0] = SlotCell{CounterState::next(1), SlotPhase::active(spectator)};
    ActiveSlot dead = occupant(ActorKind::bot(), 0, RespawnTeam::unassigned, 0, "x",
                               PlayerLife{DeadPlayer{TestStates::bodyAt(at(0, 0, 0)), GameTime{}}});
    // The lock's id still names slot 0, but the expected line starts with 5: slot and epoch come
    // from the seat, while map revision 3, view revision 8 and the view 1 -2 come from the
    // delivery. The missing last value is written as "-".
    dead.actor.forcedView.clientLock = ClientForcedViewLock{forced, std::nullopt};
    core.slots[5] = SlotCell{CounterState::next(1), SlotPhase::active(dead)};
    EXPECT_EQ(sectionOf(core, "view-locks"),
              "view-lock 0 0 3 8 1 -2 -5\nview-lock 5 0 3 8 1 -2 -\n");
    // A pending forced view of a bot is no delivery.
    core.slots[5] = SlotCell{};
    // The slot holds a copy of spectator, so the change takes effect only once the cell is built
    // again below.
    spectator.actor.forcedView.pending = forced;
    core.slots[0] = SlotCell{CounterState::next(1), SlotPhase::active(spectator)};
    EXPECT_EQ(sectionOf(core, "deliveries"), "");
}

// ---- Random states: structure and the host's cross-line rules ----

Core randomCore(std::mt19937_64& rng) {
    // Gives a number from 0 to n - 1. All draws share one generator, so adding or removing one
    // changes every state that follows it.
    auto draw = [&rng](uint64_t n) { return rng() % n; };
    const auto mode = static_cast<RespawnMode>(draw(8));
    TestStates::StateBuilder builder(mode);
    builder.gameTime(draw(100000));
    for (uint64_t s = 0; s < 8; ++s) {
        // One in four slots stays free, one in four is reserved, and the remaining half get an
        // occupant.
        switch (draw(4)) {
            case 0:
                break;
            case 1:
                builder.reserve(s, 100 + s);
                break;
            default: {
                TestStates::Seat seat;
                seat.kind = draw(2) ? TestStates::SeatKind::human : TestStates::SeatKind::bot;
                seat.life = static_cast<TestStates::SeatLife>(draw(3));
                // The range includes raw 3, one above gold, so the fallback team code is exercised
                // as well.
                seat.team = static_cast<RespawnTeam>(draw(4));
                // The cast comes before the subtraction because the draw is unsigned and would
                // wrap below 20; the score lies between -20 and 20.
                seat.score = static_cast<int64_t>(draw(41)) - 20;
                // Zero to sixteen copies of a single arbitrary byte, so empty names and names that
                // are not valid text both occur.
                seat.name = std::string(draw(17), static_cast<char>(draw(256)));
                seat.occupantEpoch = draw(5);
                seat.respawnAtMs = draw(5000);
                builder.seat(s, seat);
            }
        }
    }
    Core core = builder.core();
    // Brains are drawn whatever the slot holds, so they also land beside humans, reservations and
    // free slots, where no bot line may come from them.
    for (uint64_t s = 0; s < 8; ++s) {
        switch (draw(5)) {
            case 0:
                core.bots[s] = BotBrain{};
                break;
            case 1:
                core.bots[s] = BotBrain::initialize(BotProfile::legacyV1, rng());
                break;
            case 2:
                core.bots[s] = BotBrain{BotBrain::Dummy{}};
                break;
            default:
                core.bots[s] = BotBrain::initialize(static_cast<BotProfile>(2 + draw(3)), rng());
        }
        // Null for free and reserved slots, which have no actor to vary.
        if (auto* active = std::get_if<ActiveSlot>(&core.slots[s].phase.value)) {
            auto& actor = active->actor;
            actor.input.view = View{static_cast<int64_t>(draw(65536)) - 32768, 0};
            actor.input.kill = draw(2);
            actor.captures = static_cast<uint8_t>(draw(256));
            if (auto* alive = std::get_if<AlivePlayer>(&actor.life.value)) {
                // Set in any mode, and below for dead bodies too, so the rule that protections
                // need dmm4 and an alive body meets states that would break it.
                if (draw(2)) alive->runtime.protectedUntil = draw(9000);
                alive->poseRevision = PoseRevision{draw(100)};
            }
            if (auto* dead = std::get_if<DeadPlayer>(&actor.life.value)) {
                if (draw(2)) dead->body.runtime.protectedUntil = draw(9000);
                dead->body.poseRevision = PoseRevision{draw(100)};
            }
            // The id is taken from the occupant in this very slot, so slot and epoch agree with
            // the seat. The lock is set each time and the pending view half the time, so a lock
            // also occurs on its own.
            if (draw(3) == 0) {
                const ForcedViewDelivery forced{
                    ForcedViewId{MachineEpoch{7}, MapId{MachineEpoch{7}, MapRevision{draw(4)}},
                                 ActiveSlot::actorId(*SlotIndex::tryOf(s), *active),
                                 ViewRevision{draw(9)}},
                    View{static_cast<int64_t>(draw(100)) - 50, 3}};
                if (draw(2)) actor.forcedView.pending = forced;
                actor.forcedView.clientLock = ClientForcedViewLock{
                    forced, draw(2) ? std::optional<int64_t>(draw(50)) : std::nullopt};
            }
        }
        // Neither list looks at the slot's state, so ready entries and queue entries may name
        // empty slots, and the queue may hold duplicates.
        if (draw(3) == 0) core.match.readyActors.push_back(s);
        if (draw(3) == 0) core.match.duelQueue.push_back(draw(8));
    }
    core.match.phase = static_cast<MatchPhase>(draw(3));
    return core;
}

TEST(StepResponseStructure, RandomStatesReadBackWithoutFaults) {
    // The fixed seed repeats the same number sequence on each run; one generator feeds all 300
    // rounds.
    std::mt19937_64 rng(4646);
    for (int round = 0; round < 300; ++round) {
        std::vector<TransientEffect> effects;
        // Zero to three effects, repeats allowed, including the one that renders as a mismatch
        // line. They are dropped when the outcome drawn next is the invalid command.
        for (uint64_t i = rng() % 4; i > 0; --i) effects.push_back(everyEffect()[rng() % 6]);
        const NativeOutcome outcome = rng() % 2 ? NativeOutcome{NativeOutcome::committed{effects}}
                                                : NativeOutcome{NativeOutcome::invalidCommand{7}};
        const NativeMachine machine = machineOf(randomCore(rng), rng(), outcome);
        const std::string text = renderResponse(machine, rng());
        // Stops at the first faulty state and prints its full text, which is all that is needed to
        // study it.
        ASSERT_EQ(TestResponse::responseFaults(text), std::vector<std::string>{}) << text;
    }
}

// Tests the reader rather than the renderer: the random test proves something only if
// responseFaults does report damaged text. Each case makes one small change to a good response and
// expects at least one fault.
TEST(StepResponseStructure, ReaderFindsBrokenResponses) {
    const std::string text =
        renderResponse(machineOf(occupantsCore(), 9, NativeOutcome::committed{}), 42);
    // If the untouched text already had faults, every damaged copy would pass for the wrong
    // reason.
    ASSERT_TRUE(TestResponse::responseFaults(text).empty());
    // Changes the first occurrence only. If the searched text is gone after a format change, the
    // expectation names it and replace then throws, so a stale case cannot pass unnoticed.
    auto broken = [&text](std::string_view from, std::string_view to) {
        std::string copy = text;
        const auto at = copy.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        copy.replace(at, from.size(), to);
        return TestResponse::responseFaults(copy);
    };
    // Slots 1 to 4 are occupied, so there are four input lines. This case makes the header's count
    // wrong; the next one removes a line and leaves its header alone.
    EXPECT_FALSE(broken("inputs 4\n", "inputs 3\n").empty());
    EXPECT_FALSE(broken("capture 2 0 0\n", "").empty());
    // The occupant of slot 4 has epoch 0, so this identity line disagrees with the other lines
    // about the same seat.
    EXPECT_FALSE(broken("identity 4 0 255\n", "identity 4 1 255\n").empty());
    EXPECT_FALSE(broken("250 3 0\n", "250 4 0\n").empty());
    // dmm4 is written as mode 6. The state has a protection line, which belongs to no other mode.
    EXPECT_FALSE(broken("mode 6\n", "mode 2\n").empty());
    // 5 is one past the highest profile code, 4 for expert.
    EXPECT_FALSE(broken("bot 3 0 0 ", "bot 3 0 5 ").empty());
    EXPECT_FALSE(broken("65,98\n", "65 98\n").empty());
    // Removes the newline in front together with the line, so the fault is a missing line and not
    // a blank one.
    EXPECT_FALSE(broken("\nmode 6", "").empty());
}

// ---- Size ----

TEST(StepResponseSize, LargestOrdinaryResponseFitsTheReply) {
    // Each number gets its longest spelling: UINT64_MAX has twenty digits, and INT64_MIN has
    // nineteen and a sign. dmm4 is chosen because only there do the protection lines add to the
    // size.
    Core core = emptyCore();
    core.rules.mode = RespawnMode::dmm4;
    core.monotonicNow = MonotonicTimeNs{UINT64_MAX};
    core.gameNow = GameTime{UINT64_MAX};
    core.reservationSerials = CounterState::next(UINT64_MAX);
    core.match.phase = MatchPhase::postMatch;
    core.match.startedAt = GameTime{UINT64_MAX};
    core.match.teamScores = TeamScores{INT64_MIN, INT64_MIN};
    core.match.duelQueue = {0, 1, 2, 3, 4, 5, 6, 7};
    // Vectors print as 32-bit words, and this one is 4286578687, ten digits, the most such a word
    // can take.
    const QzGamelogicModel::Vec3F32 wide{{0xff7fffffu}, {0xff7fffffu}, {0xff7fffffu}};
    for (uint64_t s = 0; s < 8; ++s) {
        AlivePlayer body;
        body.position = wide;
        body.previousPosition = wide;
        body.velocity = wide;
        body.view = View{INT64_MIN, INT64_MIN};
        body.resources = Resources{INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN, INT64_MIN};
        body.runtime.nextFireAt = UINT64_MAX;
        body.runtime.nextJumpAt = UINT64_MAX;
        body.runtime.protectedUntil = UINT64_MAX;
        body.poseRevision = PoseRevision{UINT64_MAX};
        // Byte 255 takes three digits, so the sixteen-byte name becomes 63 characters with its
        // commas. The epoch is one below the slot counter, as for any seated occupant.
        ActiveSlot bot = occupant(ActorKind::bot(), UINT64_MAX - 1, RespawnTeam::gold, UINT64_MAX,
                                  std::string(16, '\xff'), PlayerLife{body});
        auto& actor = bot.actor;
        actor.score = INT64_MIN;
        actor.damagePulse = INT64_MIN;
        actor.captures = 255;
        actor.input.view = View{INT64_MIN, INT64_MIN};
        actor.input.sequence = INT64_MIN;
        actor.input.gameTime = UINT64_MAX;
        const ForcedViewDelivery forced{
            ForcedViewId{MachineEpoch{UINT64_MAX},
                         MapId{MachineEpoch{UINT64_MAX}, MapRevision{UINT64_MAX}},
                         ActorId{s, OccupantEpoch{UINT64_MAX - 1}}, ViewRevision{UINT64_MAX}},
            View{INT64_MIN, INT64_MIN}};
        actor.forcedView.pending = forced;
        actor.forcedView.clientLock = ClientForcedViewLock{forced, INT64_MIN};
        core.slots[s] = SlotCell{CounterState::next(UINT64_MAX), SlotPhase::active(bot)};
        // The digest spells out a modern brain through flatRepr, so its numeric fields are widened
        // one by one after initialize has built a valid state.
        ModernBotStateV1 modern = std::get<ModernBotStateV1>(
            BotBrain::initialize(BotProfile::expertV1, UINT64_MAX).value);
        modern.motor.rng.state = UINT64_MAX;
        modern.aimRng.state = UINT64_MAX;
        modern.motor.burstTicksLeft = INT64_MIN;
        modern.motor.movesLeft = INT64_MIN;
        modern.lastDecisionAt = GameTime{UINT64_MAX};
        modern.acquireAt = GameTime{UINT64_MAX};
        modern.nextErrorAt = GameTime{UINT64_MAX};
        modern.target = ActorId{7, OccupantEpoch{UINT64_MAX}};
        modern.aimError = View{INT64_MIN, INT64_MIN};
        modern.aimErrorGoal = View{INT64_MIN, INT64_MIN};
        core.bots[s] = BotBrain{modern};
    }
    // Eight deliveries: bots owe none, so the widest humans' forced views
    // are counted once more by hand below.
    std::vector<TransientEffect> effects;
    const auto to =
        MessageAudience{MessageAudience::ToActor{ActorId{7, OccupantEpoch{UINT64_MAX}}}};
    // Text and info use 96 bytes each, the most that still fits. One byte more would shrink the
    // line to a short codec-mismatch and make the measured size too small.
    for (uint64_t i = 0; i < transientEffectsPerMatchEnd; ++i)
        effects.push_back(
            TransientEffect::sendText(to, std::string(96, '\xff'), std::string(96, '\xff')));
    const NativeMachine machine = machineOf(core, UINT64_MAX, NativeOutcome::committed{effects});
    std::string text = renderResponse(machine, UINT64_MAX);
    ASSERT_TRUE(TestResponse::responseFaults(text).empty());

    // The same state with eight human occupants gives the eight deliveries
    // (and no bot lines); the larger of the two counts, plus the other's
    // bot lines, bounds every ordinary response.
    Core humans = core;
    for (uint64_t s = 0; s < 8; ++s) {
        // Only the kind changes, so the difference between the two texts comes from what humans
        // and bots are owed, not from other values.
        std::get<ActiveSlot>(humans.slots[s].phase.value).actor.kind = humanKind(UINT64_MAX);
    }
    const std::string humanText = renderResponse(
        machineOf(humans, UINT64_MAX, NativeOutcome::committed{effects}), UINT64_MAX);
    ASSERT_TRUE(TestResponse::responseFaults(humanText).empty());
    // The added 1 counts the newline that splitting removed. Callers pass the keyword with its
    // trailing space, so "bot " does not match a line starting with "bots".
    auto sectionBytes = [](const std::string& t, std::string_view keyword) {
        size_t n = 0;
        for (const auto& line : TestResponse::splitResponseLines(t))
            if (line.starts_with(keyword)) n += line.size() + 1;
        return n;
    };
    // No single state reaches this size: it adds the bot lines, which humans do not have, to the
    // human text with its deliveries, and so covers any mix of the two.
    const size_t bound = humanText.size() + sectionBytes(text, "bot ");
    const size_t largest = std::max({text.size(), humanText.size(), bound});
    // Prints the figures on a passing run too, so growth towards the limit can be seen before the
    // assertion fails.
    std::cout << "largest step response: " << largest << " bytes (bots " << text.size()
              << ", humans " << humanText.size() << ")\n";
    EXPECT_LT(largest, Bridge::Native::maxResponseBytes);
}

TEST(StepResponseSize, StopsSoonAfterTheLimit) {
    // Each line takes more than 780 bytes, since 96 bytes of 255 become 383 characters in both
    // text and info. Rendered in full, 5000 of them would come to nearly four million bytes.
    std::vector<TransientEffect> effects(
        5000, TransientEffect::sendText(MessageAudience{MessageAudience::All{}},
                                        std::string(96, '\xff'), std::string(96, '\xff')));
    const std::string text =
        renderResponse(machineOf(emptyCore(), 1, NativeOutcome::committed{effects}), 1);
    // The text runs past the limit instead of being cut to it, so its size alone shows that the
    // response is too large. The 2048 bytes of slack leave room for about two such lines after the
    // limit is crossed.
    EXPECT_GT(text.size(), Bridge::Native::maxResponseBytes);
    EXPECT_LT(text.size(), Bridge::Native::maxResponseBytes + 2048);
}

}  // namespace
}  // namespace StepResponseTest
}  // namespace QzGameMachine
