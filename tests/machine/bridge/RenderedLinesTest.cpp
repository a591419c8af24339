// The lines a handle remembers between responses and snapshots: whatever
// was rendered through them before (a commit, a refusal, a candidate that
// never reached the cell, another scene), a text written through them is
// byte for byte the one a fresh render gives.
#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "machine/bridge/MachineCell.hpp"
#include "machine/bridge/NativeMachine.hpp"
#include "machine/bridge/SnapshotProjection.hpp"
#include "machine/bridge/StepResponse.hpp"
#include "machine/bridge/include/qz_game_machine.h"
#include "tests/machine/FrameSequences.hpp"
#include "tests/machine/bridge/NativeMachineFixtures.hpp"
#include "tests/support/CommandRecordWriter.hpp"
#include "tests/support/CommandSequences.hpp"
#include "tests/support/SequenceDraws.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::rendered_lines_test {
namespace {

using Bridge::Native::MachineCell;
using Bridge::Native::NativeMachine;
using Bridge::Native::NativeOutcome;
using Bridge::Native::RenderedLines;
using Bridge::Native::RenderedSnapshotLines;
using Bridge::Native::ResponseBuffer;

// A refused command keeps the state before it and carries the error as its outcome; a commit takes
// the state it produced together with the list of its effects.
NativeMachine machineAfter(const VersionedState& before, const std::expected<Commit, Error>& r) {
    if (!r) {
        return NativeMachine::withOutcome(NativeMachine::fresh(before),
                                          NativeOutcome::rejected{r.error()});
    }
    return NativeMachine::withOutcome(NativeMachine::fresh(r->state),
                                      NativeOutcome::committed{r->effects.list()});
}

// The same for a frame, except that a refusal has an outcome alternative of its own,
// frameRejected, so that both kinds of refusal are rendered through the lines.
NativeMachine machineAfter(const VersionedState& before,
                           const std::expected<FrameReport, FrameError>& r) {
    if (!r) {
        return NativeMachine::withOutcome(NativeMachine::fresh(before),
                                          NativeOutcome::frameRejected{r.error()});
    }
    return NativeMachine::withOutcome(NativeMachine::fresh(r->state),
                                      NativeOutcome::committed{r->effects});
}

// Renders every machine it is shown through one set of remembered lines
// and compares with a fresh render. Now and then it renders one of the last
// few machines again instead, as after a candidate the commit discarded, or
// the previous value after a refusal.
struct FreshComparison {
    // Both sets of lines live as long as the comparison and are not reset between machines: what
    // earlier renders left in them is the very thing under test.
    RenderedLines lines;
    RenderedSnapshotLines snapshotLines;
    // The last machines shown, newest at the back, at most four once show has trimmed it.
    std::deque<NativeMachine> recent;
    // Seeded, so a failing run repeats with the same ordinals and the same replays.
    TestStates::SequenceDraws draws;
    uint64_t renders = 0;
    // Counts differing texts, not machines: a machine whose response and snapshot both differ adds
    // two.
    uint64_t mismatches = 0;
    std::string firstMismatch;

    explicit FreshComparison(uint64_t seed) : draws{seed} {}

    void compare(const NativeMachine& machine) {
        // One ordinal goes to both renders of a comparison, and the next comparison draws again,
        // so a machine rendered a second time usually comes with another ordinal.
        const uint64_t ordinal = draws.below(1000);
        const std::string fresh = Bridge::Native::renderResponse(machine, ordinal);
        // Copied into a string at once, so the comparison does not depend on what a later render
        // does to the lines.
        const std::string kept(Bridge::Native::renderResponse(machine, ordinal, lines));
        ++renders;
        // The count goes up only when the texts differ, and the old count decides whether the text
        // is kept: the first mismatch sees 0 and is stored, the second sees 1 and is only counted.
        if (kept != fresh && mismatches++ == 0) {
            firstMismatch =
                "render " + std::to_string(renders) + ":\n" + kept + "\nfresh:\n" + fresh;
        }
        const std::string freshSnapshot =
            Bridge::Native::renderSnapshotWorldProjection(machine.state);
        const std::string keptSnapshot(
            Bridge::Native::renderSnapshotWorldProjection(machine.state, snapshotLines));
        // The counter is shared with the response above, so a snapshot's text is kept only if no
        // response or snapshot differed before it. Its number is that of the response rendered
        // from the same machine.
        if (keptSnapshot != freshSnapshot && mismatches++ == 0) {
            firstMismatch = "snapshot " + std::to_string(renders) + ":\n" + keptSnapshot +
                            "\nfresh:\n" + freshSnapshot;
        }
    }

    void show(NativeMachine machine) {
        // The comparison comes before the move into recent, which leaves the parameter without its
        // contents.
        compare(machine);
        recent.push_back(std::move(machine));
        if (recent.size() > 4) recent.pop_front();
        // The machine was pushed just above, so recent holds at least one and the index has a
        // range to be drawn from. The draw may hit the newest, which then is rendered twice in a
        // row.
        if (draws.chance(15)) compare(recent[draws.below(recent.size())]);
    }
};

TEST(RenderedLines, RandomFramesAndHostCommandsRenderAsFresh) {
    const FrameFixtures::NativeWorld world = FrameFixtures::smallNativeWorld();
    for (const uint64_t seed : {11u, 12u}) {
        SCOPED_TRACE(seed);
        // A comparison for each seed, so its lines start empty and a mismatch can be reproduced
        // from that seed alone.
        FreshComparison comparison{seed};
        FrameFixtures::FrameSequenceWatch watch;
        // The callbacks hold the comparison by reference; it is declared before the watch and
        // outlives the run below.
        watch.command = [&](const VersionedState& before, const std::expected<Commit, Error>& r) {
            comparison.show(machineAfter(before, r));
        };
        watch.frame = [&](const VersionedState& before,
                          const std::expected<FrameReport, FrameError>& r) {
            comparison.show(machineAfter(before, r));
        };
        // Four scenes, so that modes, worlds and rosters change under the lines.
        const auto outcome = FrameFixtures::runFrameSequences(world, seed, 600, 150, &watch);
        EXPECT_EQ(outcome.fault, "");
        EXPECT_EQ(outcome.scenes, 4u);
        // Guards the check after it: with no machines shown there would be no mismatches either.
        // The run is asked for 600 steps, and the replays in show come on top of the machines it
        // is handed.
        EXPECT_GT(comparison.renders, 600u);
        EXPECT_EQ(comparison.mismatches, 0u) << comparison.firstMismatch;
    }
}

TEST(RenderedLines, RandomCommandSequencesRenderAsFresh) {
    FreshComparison comparison{21};
    // Commands without frames. Refusals are handed to the callback too, so the lines also meet an
    // unchanged state under an error outcome.
    const auto outcome = TestStates::runCommandSequences(
        21, 1500, [&](const VersionedState& before, const std::expected<Commit, Error>& r) {
            comparison.show(machineAfter(before, r));
        });
    EXPECT_EQ(outcome.fault, "");
    EXPECT_GT(outcome.states, 2u);
    // As above, more renders than the 1500 commands asked for, so that zero mismatches means
    // something.
    EXPECT_GT(comparison.renders, 1500u);
    EXPECT_EQ(comparison.mismatches, 0u) << comparison.firstMismatch;
}

// The get throws when the slot is not active, so an edit aimed at the wrong slot fails the test
// instead of changing nothing. The reference points into the core and must not be used after the
// slot is replaced.
Actor& actorIn(Core& core, uint64_t slot) {
    return std::get<ActiveSlot>(core.slots[slot].phase.value).actor;
}

// Needs an actor that is alive; one that is dead or spectating makes the get throw.
AlivePlayer& aliveIn(Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(actorIn(core, slot).life.value);
}

DeadPlayer& deadIn(Core& core, uint64_t slot) {
    return std::get<DeadPlayer>(actorIn(core, slot).life.value);
}

// One value a line shows changed at a time, after the lines of the state
// before were remembered: the changed line must be written again, and the
// lines of the other slots stay right. Negative zero stands for the values
// a float comparison would call unchanged.
TEST(RenderedLines, EveryShownValueWritesItsLineAgain) {
    using Edit = void (*)(Core&);
    // The edit is a plain function pointer, so its lambda can capture nothing and reaches what it
    // changes through the core alone.
    struct Case {
        const char* what;
        Edit edit;
    };
    // The edits rely on the seats of the base state below: slot 0 a living human, slot 1 a dead
    // one, slot 2 a bot, slot 3 a spectator. Changing a seat there means going through this table
    // again.
    const std::vector<Case> cases{
        {"alive health", [](Core& c) { aliveIn(c, 0).resources.health -= 1; }},
        {"alive cells", [](Core& c) { aliveIn(c, 0).resources.cells += 1; }},
        {"alive view", [](Core& c) { aliveIn(c, 0).view.pitch += 1; }},
        {"next fire", [](Core& c) { aliveIn(c, 0).runtime.nextFireAt += 1; }},
        {"pose revision", [](Core& c) { aliveIn(c, 0).poseRevision.value += 1; }},
        {"position to -0", [](Core& c) { aliveIn(c, 0).position.y.bits = 0x80000000u; }},
        {"velocity bit", [](Core& c) { aliveIn(c, 0).velocity.z.bits ^= 1u; }},
        {"previous position", [](Core& c) { aliveIn(c, 0).previousPosition.x.bits ^= 4u; }},
        {"next jump", [](Core& c) { aliveIn(c, 0).runtime.nextJumpAt += 7; }},
        {"damage pulse", [](Core& c) { actorIn(c, 0).damagePulse += 1; }},
        {"score", [](Core& c) { actorIn(c, 0).score -= 1; }},
        {"captures", [](Core& c) { actorIn(c, 0).captures += 1; }},
        {"name", [](Core& c) { actorIn(c, 0).name = "playes"; }},
        {"empty name", [](Core& c) { actorIn(c, 0).name.clear(); }},
        {"team", [](Core& c) { actorIn(c, 0).team = QzGamelogicModel::RespawnTeam::gold; }},
        {"join time", [](Core& c) { actorIn(c, 0).joinTime.value += 1; }},
        {"occupant epoch",
         [](Core& c) { std::get<ActiveSlot>(c.slots[0].phase.value).occupantEpoch.value += 1; }},
        {"ready", [](Core& c) { c.match.readyActors.push_back(0); }},
        {"input sequence", [](Core& c) { actorIn(c, 0).input.sequence += 1; }},
        {"input yaw", [](Core& c) { actorIn(c, 0).input.view.yaw -= 1; }},
        {"input time", [](Core& c) { actorIn(c, 0).input.gameTime += 1; }},
        {"input kill", [](Core& c) { actorIn(c, 0).input.kill = true; }},
        {"input throw", [](Core& c) { actorIn(c, 0).input.throwSoul = true; }},
        {"input fire3", [](Core& c) { actorIn(c, 0).input.fire3 = true; }},
        {"bot input back", [](Core& c) { actorIn(c, 2).input.back = true; }},
        {"bot input not ready", [](Core& c) { actorIn(c, 2).input.ready = false; }},
        {"bot input jump", [](Core& c) { actorIn(c, 2).input.jump = true; }},
        {"bot brain", [](Core& c) { c.bots[2] = BotBrain::initialize(BotProfile::expertV1, 5); }},
        {"bot brain gone", [](Core& c) { c.bots[2] = BotBrain{}; }},
        {"dead respawn", [](Core& c) { deadIn(c, 1).respawnAt.value += 1; }},
        {"dead armor", [](Core& c) { deadIn(c, 1).body.resources.armor += 1; }},
        {"dead slugs", [](Core& c) { deadIn(c, 1).body.resources.slugs += 1; }},
        {"dead fire", [](Core& c) { deadIn(c, 1).body.runtime.nextFireAt += 1; }},
        {"dead body", [](Core& c) { deadIn(c, 1).body.position.x.bits ^= 1u; }},
        {"alive to dead", [](Core& c) { actorIn(c, 0).life = actorIn(c, 1).life; }},
        {"spectator joins", [](Core& c) { actorIn(c, 3).life = actorIn(c, 0).life; }},
        {"slot freed", [](Core& c) { c.slots[0] = SlotCell{}; }},
        {"humans swap", [](Core& c) { std::swap(c.slots[0], c.slots[3]); }},
        // The last lines of their sections: the part of a section before
        // the changed line is the one remembered, the rest is written.
        {"last name", [](Core& c) { actorIn(c, 3).name = "watcher"; }},
        {"last input", [](Core& c) { actorIn(c, 3).input.sequence += 1; }},
        {"last slot freed", [](Core& c) { c.slots[3] = SlotCell{}; }},
        {"player joins after", [](Core& c) { c.slots[5] = c.slots[0]; }},
        {"player joins between",
         [](Core& c) {
             // The spectator has to move to slot 4 before slot 3 is overwritten. The other way
             // round slot 4 would receive the copy of slot 0 and the spectator would be gone.
             c.slots[4] = c.slots[3];
             c.slots[3] = c.slots[0];
         }},
        {"two slots change",
         [](Core& c) {
             // The first and the last seated slot change together, one in its body and one in its
             // input, with unchanged slots between them.
             aliveIn(c, 0).position.x.bits ^= 1u;
             actorIn(c, 3).input.gameTime += 1;
         }},
        // Values outside the slots that the body after the outcome line shows.
        {"game time", [](Core& c) { c.gameNow.value += 1; }},
        {"monotonic time", [](Core& c) { c.monotonicNow.value += 1; }},
        {"reservation counter",
         [](Core& c) {
             c.reservationSerials = CounterState::next(c.reservationSerials.value + 1);
         }},
        {"cyan score", [](Core& c) { c.match.teamScores.cyan += 1; }},
        {"gold score", [](Core& c) { c.match.teamScores.gold -= 1; }},
        {"match start", [](Core& c) { c.match.startedAt.value += 1; }},
        {"match phase", [](Core& c) { c.match.phase = MatchPhase::active; }},
        {"mode", [](Core& c) { c.rules.mode = QzGamelogicModel::RespawnMode::tdm; }},
        {"duel queue", [](Core& c) { c.match.duelQueue.push_back(0); }},
    };
    const Core base = TestStates::StateBuilder()
                          .gameTime(3000)
                          .human(0)
                          .human(1, TestStates::SeatLife::dead)
                          .bot(2)
                          .human(3, TestStates::SeatLife::spectating)
                          .core();
    // Epoch and revision are the same for every machine made here, edited or not. The lines
    // therefore cannot learn of a change from the revision and have to notice the edited value
    // itself.
    const auto machineOf = [](Core core) {
        return NativeMachine::fresh(
            VersionedState{std::move(core), TestStates::kEpoch, Revision{3}});
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // New lines for each case, so that nothing remembered from the case before can help or
        // disturb this one.
        RenderedLines lines;
        const NativeMachine before = machineOf(base);
        // An assertion, since the later comparisons say nothing about the edit if the lines were
        // already wrong for the unedited state.
        ASSERT_EQ(std::string(Bridge::Native::renderResponse(before, 1, lines)),
                  Bridge::Native::renderResponse(before, 1));
        // Again, so that every section is the copy of its remembered block.
        ASSERT_EQ(std::string(Bridge::Native::renderResponse(before, 4, lines)),
                  Bridge::Native::renderResponse(before, 4));
        // The edit works on a copy, so edits do not add up from case to case.
        Core edited = base;
        c.edit(edited);
        const NativeMachine after = machineOf(std::move(edited));
        const std::string fresh = Bridge::Native::renderResponse(after, 2);
        // The edit must show in the text. If it did not, stale lines would pass the case
        // unnoticed. Both sides use ordinal 2, so the ordinal cannot be the difference.
        ASSERT_NE(fresh, Bridge::Native::renderResponse(machineOf(base), 2));
        // The first of these two renders meets lines that still hold the state before the edit;
        // the second meets lines that have just been brought up to the edited state.
        EXPECT_EQ(std::string(Bridge::Native::renderResponse(after, 2, lines)), fresh);
        EXPECT_EQ(std::string(Bridge::Native::renderResponse(after, 2, lines)), fresh);
        // And back: the lines of the edited state do not stay.
        EXPECT_EQ(std::string(Bridge::Native::renderResponse(before, 3, lines)),
                  Bridge::Native::renderResponse(before, 3));
    }
}

// A response with effects writes its body afresh and holds none: the same
// state answered without effects afterwards is written again, not taken
// from the body of an earlier state the sections have moved on from.
TEST(RenderedLines, AnAnswerWithEffectsLeavesNoBodyBehind) {
    const Core base = TestStates::StateBuilder().gameTime(3000).human(0).human(1).core();
    Core moved = base;
    // One bit of one coordinate is enough to make the body of the earlier state the wrong answer
    // for this one.
    aliveIn(moved, 0).position.x.bits ^= 1u;
    // Both kinds are commits at the same epoch and revision. They differ only in the core and in
    // whether the list holds one effect or none.
    const auto machineOf = [](const Core& core, bool effects) {
        NativeMachine machine =
            NativeMachine::fresh(VersionedState{core, TestStates::kEpoch, Revision{3}});
        std::vector<TransientEffect> list;
        if (effects) list.push_back(TransientEffect{TransientEffect::ClockRegressed{1, 2}});
        return NativeMachine::withOutcome(std::move(machine),
                                          NativeOutcome::committed{std::move(list)});
    };
    // In the first order the plain answer for base may leave a body behind, the answer with
    // effects moves the sections on to moved, and the plain answer for moved must not be given the
    // body of base.
    const struct {
        const char* what;
        bool firstEffects;
        bool secondEffects;
        bool thirdEffects;
    } orders[] = {{"plain, effects, plain", false, true, false},
                  {"effects, effects, plain", true, true, false},
                  {"plain, plain, effects", false, false, true}};
    for (const auto& order : orders) {
        SCOPED_TRACE(order.what);
        RenderedLines lines;
        const NativeMachine first = machineOf(base, order.firstEffects);
        const NativeMachine second = machineOf(moved, order.secondEffects);
        const NativeMachine third = machineOf(moved, order.thirdEffects);
        // After the three in order, first and third follow once more, so the lines go back to base
        // and on to moved again without second in between.
        for (const NativeMachine* machine : {&first, &second, &third, &first, &third}) {
            // The ordinal stays 7 throughout, so the texts differ only by state and effects.
            EXPECT_EQ(std::string(Bridge::Native::renderResponse(*machine, 7, lines)),
                      Bridge::Native::renderResponse(*machine, 7));
        }
    }
}

// Takes exactly length bytes and looks for no terminator. The string is a copy, so it stays valid
// after the buffer is freed, but it has to be made before that.
std::string textOf(const ResponseBuffer& out) {
    return std::string(reinterpret_cast<const char*>(out.data), out.length);
}

// The process allocator with every block refused, while it lives.
struct RefusingAllocator {
    static void* refuse(size_t) { return nullptr; }
    // The initializer does the swap and keeps the allocator it replaced, so declaring the object
    // is enough to start refusing.
    Bridge::Native::BlockAllocator previous = Bridge::Native::replaceBlockAllocatorForTest(refuse);
    // Puts the former allocator back at the end of the scope, also when a failed assertion returns
    // from the test early.
    ~RefusingAllocator() { Bridge::Native::replaceBlockAllocatorForTest(previous); }
};

// Random records through the step export, with now and then a commit of
// another scene's machine that fails for want of memory after its response
// was written through the cell's lines: every reply, and every snapshot, is
// the fresh render of what the cell then holds.
TEST(RenderedLines, TheStepExportAnswersFreshRendersAcrossFailedCommits) {
    // The cell is built in a block from the bridge's own allocator because it is handed to
    // qz_game_machine_free at the end, as a handle would be.
    void* block = Bridge::Native::allocateBlock(sizeof(MachineCell));
    MachineCell* cell = new (block)
        MachineCell{std::make_shared<const NativeMachine>(NativeMachineFixtures::sceneMachine())};
    // Another mode than the cell's machine, so that lines left by a failed commit belong to a
    // visibly different scene.
    const NativeMachine other =
        NativeMachineFixtures::sceneMachine(QzGamelogicModel::RespawnMode::tdm);
    TestStates::SequenceDraws draws{8181};
    uint64_t failed = 0;
    for (uint64_t ordinal = 0; ordinal < 300; ++ordinal) {
        SCOPED_TRACE(ordinal);
        ResponseBuffer out{nullptr, 0};
        if (draws.chance(10)) {
            // A second owner of the machine: while it is held, the pointer comparison below cannot
            // be met by a new machine placed at the old address.
            const auto held = cell->machine;
            // The commit takes its candidate by move, so each attempt gets a copy and other stays
            // whole for the next one.
            NativeMachine candidate = other;
            {
                // Only the commit runs under refusal. The scope ends before the loop goes on, so
                // the next step gets its blocks again.
                RefusingAllocator refusing;
                ASSERT_EQ(Bridge::Native::commit_machine_response(*cell, std::move(candidate),
                                                                  ordinal, out),
                          QZ_GAME_MACHINE_ALLOCATION_FAILED);
            }
            // Compares pointers, not contents: after the failure the cell must still hold the very
            // same machine.
            ASSERT_EQ(cell->machine, held);
            ++failed;
            // No render is compared here. The next successful step is the one that meets whatever
            // the failed candidate left in the lines.
            continue;
        }
        TestSupport::CommandRecord record;
        // Most tags come from the smaller range, the rest from all 256 byte values, so that the
        // step also meets records it may be unable to read.
        record.tag = draws.chance(80) ? draws.byte(84) : draws.byte(256);
        // Mostly small words, below 9 or below 200, so that they have a chance of fitting the
        // scene; the rest are full 64-bit draws.
        for (uint64_t& word : record.words)
            word = draws.chance(85) ? draws.below(draws.chance(50) ? 9 : 200) : draws.next();
        const auto& w = record.words;
        // The status must be OK for every record drawn, however odd: a refused command is told in
        // the reply's text, not by the return value.
        ASSERT_EQ(qz_game_machine_step(cell, record.tag, w[0], w[1], w[2], w[3], w[4], w[5], w[6],
                                       ordinal, &out),
                  QZ_GAME_MACHINE_OK);
        // The expected text is rendered from the machine the cell holds after the step, so it also
        // checks that the reply and the committed machine agree.
        EXPECT_EQ(textOf(out), Bridge::Native::renderResponse(*cell->machine, ordinal));
        // Freed before the same variable receives the snapshot, which would otherwise overwrite
        // the only pointer to the reply.
        qz_game_machine_buffer_free(&out);
        ASSERT_EQ(qz_game_machine_snapshot_projection(cell, &out), QZ_GAME_MACHINE_OK);
        EXPECT_EQ(textOf(out), Bridge::Native::renderSnapshotWorldProjection(cell->machine->state));
        qz_game_machine_buffer_free(&out);
    }
    // Makes sure the failing branch really ran, since without it this would be a plain run of
    // steps.
    EXPECT_GT(failed, 10u);
    qz_game_machine_free(cell);
}

}  // namespace
}  // namespace QzGameMachine::rendered_lines_test
