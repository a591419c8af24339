/*
 * Drives the frame contact step and checks the commit it returns: one revision higher, contact
 * resolution closed again, all effects of the frame in one list. Tests set up a core, wrap it with
 * a fixed revision and send accepted frames through resolved, which checks what holds for any
 * accepted frame before the test looks at its own outcome. Touches form an ordered list, and a
 * later touch meets the state that the earlier ones left. Frames without touches still settle item
 * pickups, flag captures, the sacrifice soul and the end of an arena round, and the later tests
 * rely on that.
 */
#include "machine/step/FrameContacts.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include "machine/objectives/CtfInstall.hpp"
#include "machine/step/RuntimeTriggerActivation.hpp"
#include "tests/machine/objectives/CtfFixtures.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace FrameContactsTest {
namespace {

using namespace TestStates;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;

// Expected times are offsets from this value: an item taken now with a delay of 1000 is available
// again at 6000.
constexpr uint64_t kNow = 5000;
constexpr uint64_t kRevision = 20;

// These numbers are indices into the trigger table that frameCore builds, so both must be changed
// together. The table has five entries, which makes 5 the first index past its end.
constexpr uint16_t kToEast = 0;   // linked to kToWest
constexpr uint16_t kToWest = 1;   // linked to kToEast
constexpr uint16_t kOntoTwo = 2;  // onto slot 2's spot
constexpr uint16_t kPush = 3;
constexpr uint16_t kKill = 4;

// Has to equal the place where the builder puts slot 2. Otherwise kOntoTwo would land on empty
// floor and the telefrag tests would have no victim.
const Vec3F32 kSlotTwoSpot = at(0, 512, 0);

// Leaves the kind at its default, so the tests depend on a default trigger being a teleport. The
// links are indices into the same trigger table.
RuntimeTrigger teleportTo(const Vec3F32& destination, std::vector<uint16_t> links) {
    RuntimeTrigger t;
    t.position = destination;
    t.targets = std::move(links);
    return t;
}

// ffa in play: humans in slots 0 (0, 0, 0), 1 (512, 0, 0) and 2 (0, 512, 0);
// item radius 0, so nobody stands on an item.
Core frameCore() {
    Core core = StateBuilder(RespawnMode::ffa)
                    .phase(MatchPhase::active)
                    .gameTime(kNow)
                    .human(0)
                    .human(1)
                    .human(2)
                    .core();
    core.rules.itemRadius = 0;
    RuntimeTrigger push;
    push.kind = RuntimeTriggerKind::push;
    push.velocity = at(0, 0, 800);
    RuntimeTrigger kill;
    kill.kind = RuntimeTriggerKind::kill;
    // Entries 0 and 1 name each other, so using one cools down the other. Entry 2 names none,
    // which lets two actors use it in the same frame.
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(
        {teleportTo(at(2000, 0, 0), {kToWest}), teleportTo(at(-2000, 0, 0), {kToEast}),
         teleportTo(kSlotTwoSpot, {}), push, kill});
    return core;
}

// Fixes the revision at 20, so a commit made from the result is expected at 21.
VersionedState versioned(Core core, MachineEpoch epoch = kEpoch) {
    return VersionedState{std::move(core), epoch, Revision{kRevision}};
}

// The slot must have an active occupant, since the result of activeOf is dereferenced without a
// check. The returned reference points into the core and is valid for as long as that core is.
const Actor& actorIn(const Core& core, uint64_t slot) {
    return SlotPhase::activeOf(core.slots[slot].phase)->actor;
}
bool deadIn(const Core& core, uint64_t slot) {
    return std::holds_alternative<DeadPlayer>(actorIn(core, slot).life.value);
}
// std::get throws when the player is dead, so asking for a position also demands that the player
// survived the frame.
Vec3F32 positionIn(const Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(actorIn(core, slot).life.value).position;
}

// std::get throws on an effect that is not a text. Tests that use this helper therefore also fail
// when another kind of effect gets into the list.
std::vector<std::string> texts(const TransientEffects& effects) {
    std::vector<std::string> out;
    for (const TransientEffect& e : effects.list()) {
        out.push_back(std::get<TransientEffect::SendText>(e.value).text);
    }
    return out;
}

// One revision on top of the given state, closed again; a refusal fails the
// test with its error.
Commit resolved(const VersionedState& state, std::vector<RuntimeTriggerTouch> touches) {
    const std::expected<Commit, Error> result =
        applyResolveFrameContactsWithRuntimeTriggers(state, touches);
    // A fatal gtest assertion needs a function that returns void, and this one returns the commit.
    // The exception ends the running test in its place and carries the error text.
    if (!result) {
        throw std::runtime_error("refused: " + repr(result.error()));
    }
    // The commit names the state it was made from, and the revision rises by one however many
    // touches were given: two touches on revision 20 still give 21.
    EXPECT_EQ(result->baseVersion, VersionedState::version(state));
    EXPECT_EQ(result->state.revision, Revision{state.revision.value + 1});
    // The open flag must not leave the call. A core that still had it set would have its next
    // frame refused with contactResolutionAlreadyOpen.
    EXPECT_FALSE(result->state.core.contactResolutionOpen);
    EXPECT_EQ(result->state.core.postMatchActor, std::nullopt);
    return *result;
}

// The effects an activation gives inside the open resolution.
TransientEffects activationEffects(const Core& core, ActorId actor, uint16_t trigger) {
    Core opened = core;
    // Setting the flag by hand puts the single activation in the same situation as a touch within
    // a frame. A limit reached here is not announced yet, which the frag limit test needs for its
    // comparison.
    opened.contactResolutionOpen = true;
    const std::expected<Commit, Error> fired =
        applyActivateRuntimeTrigger(versioned(std::move(opened)), actor, trigger);
    EXPECT_TRUE(fired);
    // A refused activation has already failed the expectation above; the empty list just lets the
    // caller run on.
    return fired ? fired->effects : TransientEffects{};
}

// A frame with nothing to do is not skipped. The core comes back equal, while resolved checks that
// the revision has still moved from 20 to 21.
TEST(FrameContacts, AQuietFrameStillTakesARevision) {
    const VersionedState state =
        StateBuilder(RespawnMode::clanArena).gameTime(kNow).human(0).state(kRevision);
    const Commit commit = resolved(state, {});
    EXPECT_EQ(commit.state.core, state.core);
    EXPECT_TRUE(commit.effects.empty());
}

// The command is one commit against the state of the finished core and all
// the frame's effects; committing that core once more changes nothing, also
// with a training goal that the commit settles.
TEST(FrameContacts, OneCommitOfTheFinishedFrame) {
    Core start = frameCore();
    TrainingGoalState goal;
    goal.actor = seatId(1);
    goal.kind = TrainingGoalKind::surviveDuration;
    goal.durationMs = 1000;
    start.trainingGoal = goal;
    const VersionedState state = versioned(start);
    for (const std::vector<RuntimeTriggerTouch>& touches :
         {std::vector<RuntimeTriggerTouch>{},
          std::vector<RuntimeTriggerTouch>{{seatId(0), kOntoTwo}, {seatId(1), kPush}}}) {
        SCOPED_TRACE(touches.size());
        const Commit commit = resolved(state, touches);
        // The goal must still be running after the first commit, so that the second one below
        // meets a live goal and not one already decided.
        ASSERT_EQ(commit.state.core.trainingGoal->status, TrainingGoalStatus::running);
        // Commits the finished core against the same starting state. Base version, revision, core
        // and effects all have to match, so a step that left work for finishCommit to do would
        // show up as a difference.
        const std::expected<Commit, Error> again =
            finishCommit(state, commit.state.core, commit.effects.list());
        ASSERT_TRUE(again);
        EXPECT_EQ(*again, commit);
    }
}

// The flag guards both ends: a frame cannot be opened while one is open, and a resolution that was
// not opened cannot be finished. Each misuse has its own error.
TEST(FrameContacts, OpenAndCloseAreChecked) {
    Core open = frameCore();
    open.contactResolutionOpen = true;
    const std::expected<Commit, Error> again =
        applyResolveFrameContactsWithRuntimeTriggers(versioned(open), {});
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error(), Error::contactResolutionAlreadyOpen{});

    const std::expected<Commit, Error> closed =
        applyFinishContactResolution(versioned(frameCore()));
    ASSERT_FALSE(closed);
    EXPECT_EQ(closed.error(), Error::contactResolutionNotOpen{});
}

// A touch that can no longer take effect is dropped while the rest of the frame goes on. Cases
// start from a new frameCore, so cooldowns and deaths do not carry over from one to the next.
TEST(FrameContacts, TouchesMadeVoidByAnEarlierTouchArePassedOver) {
    struct Case {
        const char* name;
        std::vector<RuntimeTriggerTouch> touches;
        std::function<void(const Core&)> check;
    };
    const Case cases[] = {
        {"the second of two linked teleports has cooled down",
         {{seatId(0), kToEast}, {seatId(1), kToWest}},
         [](const Core& core) {
             // Slot 0 goes through index 0, which cools down its link, index 1. The touch of slot
             // 1 on index 1 then does nothing, and slot 1 stays at its starting place.
             EXPECT_EQ(positionIn(core, 0), at(2000, 0, 0));
             EXPECT_EQ(positionIn(core, 1), at(512, 0, 0));
         }},
        {"the telefragged actor's own touches",
         {{seatId(0), kOntoTwo}, {seatId(2), kPush}, {seatId(2), kKill}},
         [](const Core& core) {
             // Slot 2 is already dead when its push and kill touches come up. Both are dropped,
             // and slot 0 keeps the single point of its telefrag.
             EXPECT_TRUE(deadIn(core, 2));
             EXPECT_EQ(positionIn(core, 0), kSlotTwoSpot);
             EXPECT_EQ(actorIn(core, 0).score, 1);
         }},
        {"each touch sees the state the previous one left",
         {{seatId(0), kOntoTwo}, {seatId(1), kOntoTwo}},
         [](const Core& core) {
             EXPECT_TRUE(deadIn(core, 2));
             EXPECT_TRUE(deadIn(core, 0));  // the second arrival lands on the first
             EXPECT_EQ(positionIn(core, 1), kSlotTwoSpot);
             // Slot 1 gets one point for slot 0. Slot 2 was already dead at that spot and adds
             // nothing, so the score is 1 and not 2.
             EXPECT_EQ(actorIn(core, 1).score, 1);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Commit commit = resolved(versioned(frameCore()), c.touches);
        c.check(commit.state.core);
    }
}

// A touch that is refused for a reason other than the passed-over ones fails the whole frame,
// including the touches before it and the item pickup that would have followed.
TEST(FrameContacts, AnyOtherRefusalOfATouchRefusesTheFrame) {
    Core exhausted = frameCore();
    // A teleport needs a new pose revision, and at the largest value there is none left. The full
    // counter does no harm by itself, as the last frame of this test shows.
    std::get<AlivePlayer>(activeAt(exhausted, 1).actor.life.value).poseRevision =
        PoseRevision{std::numeric_limits<uint64_t>::max()};
    // Slot 0 would take this item in the same frame.
    editWorld(exhausted, [](InstalledWorld& w) {
        // The item lies exactly where slot 0 stands, which is enough for a pickup even with radius
        // 0. The 1000 is the delay until it returns, and the 3 is the key under which its
        // availability is looked up.
        w.items.items = {InstalledWorldItem{at(0, 0, 0), 25, 1000, 3, 0}};
    });
    struct Case {
        const char* name;
        std::vector<RuntimeTriggerTouch> touches;
        Error refusal;
    };
    // In the first case the push of slot 0 is good and comes first, so the refusal has to undo
    // work already done. Slot 6 has no occupant, and index 5 is one past the last trigger.
    const Case cases[] = {
        {"pose revision exhausted after a good touch",
         {{seatId(0), kPush}, {seatId(1), kOntoTwo}},
         Error::poseRevisionExhausted{seatId(1)}},
        {"a free slot", {{seatId(6), kPush}}, Error::actorUnavailable{seatId(6)}},
        {"an index past the table", {{seatId(0), 5}}, Error::invalidState{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::expected<Commit, Error> result =
            applyResolveFrameContactsWithRuntimeTriggers(versioned(exhausted), c.touches);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error(), c.refusal);
    }
    // Without the touches the item is taken.
    const Commit items = resolved(versioned(exhausted), {});
    // Taken at 5000 with a delay of 1000, so it is available again at 6000. The same core is
    // accepted here, which shows that the touches caused the refusals above.
    EXPECT_EQ(EntityTable::itemAvailableAt(items.state.core.entities, 3), kNow + 1000);
}

TEST(FrameContacts, FragLimitFromATelefragIsAnnouncedOnceAtTheEnd) {
    Core start = frameCore();
    // With a limit of 1, the one telefrag of this frame is enough to end the match.
    start.rules.fragLimit = 1;
    // An item where the teleport lands: the frame's pickups still run after
    // the match has ended.
    editWorld(start, [](InstalledWorld& w) {
        w.items.items = {InstalledWorldItem{kSlotTwoSpot, 25, 1000, 3, 0}};
    });
    // Records what the same teleport gives by itself, as the expected beginning of the whole
    // frame's texts.
    const TransientEffects fragEffects = activationEffects(start, seatId(0), kOntoTwo);
    const Commit commit = resolved(versioned(start), {{seatId(0), kOntoTwo}});
    const Core& core = commit.state.core;
    EXPECT_EQ(core.match.phase, MatchPhase::postMatch);
    EXPECT_EQ(core.match.result, SlotIndex::tryOf(0));
    EXPECT_EQ(EntityTable::itemAvailableAt(core.entities, 3), kNow + 1000);
    const std::vector<std::string> all = texts(commit.effects);
    const std::vector<std::string> frags = texts(fragEffects);
    // Guards the iterator range and the index below: there must be at least one text after those
    // of the frag.
    ASSERT_GT(all.size(), frags.size());
    EXPECT_EQ(std::vector<std::string>(all.begin(),
                                       all.begin() + static_cast<std::ptrdiff_t>(frags.size())),
              frags);
    // The limit is announced after the texts of the frag that reached it, not in the middle of
    // them. The count on the next line rules out a second announcement when the frame closes.
    EXPECT_EQ(all[frags.size()], "Fraglimit hit.");
    EXPECT_EQ(std::count(all.begin(), all.end(), "Fraglimit hit."), 1);
}

// A score at or above the limit does not end the match by itself; the check is tied to a capture
// made in this frame. Lowering the limit during play therefore waits for the next capture.
TEST(FrameContacts, CaptureLimitOnlyWithACaptureInThisFrame) {
    using namespace CtfFixtures;
    struct Case {
        const char* name;
        uint64_t limit;
        TeamScores scores;
        bool capture;
        bool ends;
    };
    // A capture takes the first team from 4 to 5. That meets a limit of 5 and exceeds a limit of
    // 3, but stays below 9, and a limit of 0 switches the check off.
    const Case cases[] = {
        {"the capture reaches the limit", 5, {4, 1}, true, true},
        {"a team above a lowered limit, no capture", 3, {4, 1}, false, false},
        {"above a lowered limit, the next capture ends it", 3, {4, 1}, true, true},
        {"below the limit", 9, {4, 1}, true, false},
        {"no limit", 0, {4, 1}, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = CtfFixtures::ctfCore();
        core = withHuman(std::move(core), 2, ObjectiveTeam::cyan, CtfFixtures::at(0, 0, 0));
        core = withHuman(std::move(core), 3, ObjectiveTeam::gold, CtfFixtures::at(1000, 3000, 0));
        if (c.capture) {
            // Flag 1 is the gold one, as the expected text shows. With it in the hands of slot 2,
            // where that player stands, the frame makes the capture.
            core = withFlagState(std::move(core), 1, carriedBy(actorAt(2)));
        }
        // Limit and scores are set directly on the core, which allows the pair of limit 3 and
        // score 4 that a lowered limit would leave behind.
        core.rules.captureLimit = c.limit;
        core.match.teamScores = c.scores;
        const Commit commit = resolved(CtfFixtures::versioned(core), {});
        const std::vector<std::string> all = texts(commit.effects);
        EXPECT_EQ(commit.state.core.match.phase,
                  c.ends ? MatchPhase::postMatch : MatchPhase::active);
        if (!c.capture) {
            EXPECT_TRUE(all.empty());
            continue;
        }
        ASSERT_FALSE(all.empty());
        EXPECT_EQ(all[0], "'p2' captured the gold flag!");
        if (c.ends) {
            ASSERT_GT(all.size(), 1u);
            EXPECT_EQ(all[1], "Capturelimit hit.");
            // The recorded result is the slot of the player who made the capture.
            EXPECT_EQ(commit.state.core.match.result, SlotIndex::tryOf(2));
        } else {
            EXPECT_EQ(all.size(), 1u);
        }
    }
}

TEST(FrameContacts, SacrificeSoulIsTakenInTheFrame) {
    // The soul spawn of the builder world is (0, 0, 64); slot 0 stands on it.
    Core core = StateBuilder(RespawnMode::sacrifice)
                    .phase(MatchPhase::active)
                    .gameTime(kNow)
                    .human(0, SeatLife::alive, RespawnTeam::gold)
                    .human(1, SeatLife::alive, RespawnTeam::cyan)
                    .core();
    core.rules.itemRadius = 0;
    // With an item radius of 0 the body has to be at the exact place of the soul, so the whole
    // life value is replaced by a body there.
    std::get<AlivePlayer>(activeAt(core, 0).actor.life.value) = bodyAt(at(0, 0, 64));
    core.sacrificeRound =
        SacrificeRoundState{SacrificeOpeningSoul{SacrificeOpeningSoul::Available{}}};
    const Commit commit = resolved(versioned(core), {});
    // The carrier is recorded with actor id and team, and the gold respawn team becomes the gold
    // objective team.
    const SacrificeRoundState carried{
        SacrificeOpeningSoul{SacrificeParticipant{seatId(0), ObjectiveTeam::gold}}};
    EXPECT_EQ(commit.state.core.sacrificeRound, carried);
    EXPECT_TRUE(commit.effects.empty());
}

TEST(FrameContacts, ArenaRoundEndsByElimination) {
    struct Case {
        const char* name;
        std::function<void(Core&)> edit;
        std::vector<std::string> texts;  // empty: the round goes on
    };
    // Returns an editor that kills the given slots. The list is captured by value because the
    // editor runs long after this call has returned.
    const auto kill = [](std::vector<uint64_t> slots) {
        return [slots](Core& core) {
            for (const uint64_t slot : slots) {
                PlayerLife& life = activeAt(core, slot).actor.life;
                // The dead player keeps the former living body. The new value is complete before
                // the assignment, so the old body is read before it is overwritten; a slot that is
                // already dead would throw.
                life = PlayerLife{DeadPlayer{std::get<AlivePlayer>(life.value), GameTime{0}}};
            }
        };
    };
    // Even slots are cyan and odd ones gold, so killing 1 and 3 removes gold. When both sides fall
    // in one frame, neither side scores.
    const Case cases[] = {
        {"gold eliminated", kill({1, 3}), {"Cyan wins the round.  Cyan 1 - 0 Gold"}},
        {"cyan eliminated", kill({0, 2}), {"Gold wins the round.  Cyan 0 - 1 Gold"}},
        {"both sides in one frame", kill({0, 1, 2, 3}), {"Round drawn.  Cyan 0 - 0 Gold"}},
        {"both alive", [](Core&) {}, {}},
        {"gold's roster empty",
         [&](Core& core) {
             kill({1, 3})(core);
             // Takes gold off the round's roster altogether. A side without anyone in the round
             // does not count as eliminated, so no win is given.
             core.match.roundSlots = {*SlotIndex::tryOf(0), *SlotIndex::tryOf(2)};
         },
         {}},
        {"intermission pending",
         [&](Core& core) {
             kill({1, 3})(core);
             // The next round is set for 5500 and none has started, so the dead players belong to
             // a round that is no longer running.
             core.match.roundStartsAt = GameTime{kNow + 500};
             core.match.roundStartedAt.reset();
         },
         {}},
        {"warmup",
         [&](Core& core) {
             kill({1, 3})(core);
             core.match.phase = MatchPhase::warmup;
         },
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = StateBuilder(RespawnMode::clanArena)
                        .phase(MatchPhase::active)
                        .gameTime(kNow)
                        .human(0, SeatLife::alive, RespawnTeam::cyan)
                        .human(1, SeatLife::alive, RespawnTeam::gold)
                        .human(2, SeatLife::alive, RespawnTeam::cyan)
                        .human(3, SeatLife::alive, RespawnTeam::gold)
                        .core();
        // The base case is a round that has been running for 1000 ms with all four slots on its
        // roster.
        core.match.roundStartedAt = GameTime{kNow - 1000};
        for (uint64_t slot = 0; slot < 4; ++slot) {
            core.match.roundSlots.push_back(*SlotIndex::tryOf(slot));
        }
        // Runs after the roster and start time are filled in, because some cases replace or reset
        // exactly those fields.
        c.edit(core);
        const VersionedState state = versioned(core);
        const Commit commit = resolved(state, {});
        EXPECT_EQ(texts(commit.effects), c.texts);
        if (c.texts.empty()) {
            // Compares the whole core, so a round start that was already pending must not be moved
            // either.
            EXPECT_EQ(commit.state.core, state.core);
        } else {
            // A decided or drawn round schedules the next one 1000 ms later, here at 6000.
            EXPECT_EQ(commit.state.core.match.roundStartsAt, GameTime{kNow + 1000});
        }
    }
}

}  // namespace
}  // namespace FrameContactsTest
}  // namespace QzGameMachine
