/*
 * Exercises the capture-the-flag rules from the bottom up: the touch computation, the change of a
 * single flag, scoring, who may take part, and the contact pass that joins them. A pass takes the
 * humans in rising slot order and measures each against both flags. After that a carrier is
 * measured against his own team's base, provided that team's flag is home. What an earlier slot
 * changes is already in force for a later one, so the expected events and observations depend on
 * this order. A touch that cannot be computed, or a state outside the supported domain, yields no
 * result instead of a partial one.
 */
#include "machine/objectives/CtfObjective.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "tests/machine/objectives/CtfFixtures.hpp"

namespace QzGameMachine {
namespace CtfObjectiveTest {
namespace {

using namespace CtfFixtures;
using CtfObjective::CtfObjectiveWork;
using CtfObjective::CtfPostpassResult;

// A quiet NaN and positive infinity as float32 bit patterns, for inputs that the touch test must
// refuse.
constexpr uint32_t kNaN = 0x7FC00000u;
constexpr uint32_t kInf = 0x7F800000u;

// Takes raw patterns where the fixture's at takes floats, so a test can name NaN, a subnormal or
// the very next float after a value.
Vec3F32 bits(uint32_t x, uint32_t y, uint32_t z) {
    return Vec3F32{{x}, {y}, {z}};
}

CtfObjectiveEvent taken(ActorId actor, ObjectiveTeam team) {
    return {CtfObjectiveEvent::Taken{actor, team}};
}
CtfObjectiveEvent returnedBy(ActorId actor, ObjectiveTeam team) {
    return {CtfObjectiveEvent::Returned{actor, CtfFlagReturnCause::teammateTouch, team}};
}
// A timeout has no actor: the clock returns the flag, not a player.
CtfObjectiveEvent timedOut(ObjectiveTeam team) {
    return {CtfObjectiveEvent::Returned{std::nullopt, CtfFlagReturnCause::timeout, team}};
}
// The team is that of the captured flag, so a cyan player's capture carries gold.
CtfObjectiveEvent captured(ActorId actor, ObjectiveTeam team) {
    return {CtfObjectiveEvent::Captured{actor, team}};
}

// ---- Touch test ----

TEST(CtfTouchTrace, EveryIntermediateInTheWrittenOrder) {
    // Summing dy² + dz² first would give 0x46463369 for the squared distance.
    const std::optional<CtfTouchTrace> trace = CtfObjective::tryCtfTouchTrace(
        bits(0x3F8CCCCDu, 0x400CCCCDu, 0x40533333u), bits(0x42C96666u, 0xC2490000u, 0x40E00000u),
        16, F32Bits{0x43480000u});
    ASSERT_TRUE(trace);
    // The values run in the order they are computed: dx and its square, dy and its square, dz and
    // its square, dx² + dy², that sum plus dz², the reach and its square. Differences are target
    // minus participant, so dx is 100.7 - 1.1 = 99.6. The reach is 16 + 200 = 216, its square
    // 46656, and the squared distance of about 12685 lies below it.
    const CtfTouchTrace expected{{0x42C73333u}, {0x461B00A4u}, {0xC251CCCDu}, {0x452BF00Bu},
                                 {0x406CCCCDu}, {0x415B0A3Eu}, {0x4645FCA7u}, {0x4646336Au},
                                 {0x43580000u}, {0x47364000u}, true};
    EXPECT_EQ(*trace, expected);
}

TEST(CtfTouchTrace, ReachAndStabilityTable) {
    const F32Bits flagRadius{0x43480000u};  // 200
    // Keeps "too far" apart from "not computable": false means that a trace exists and the
    // distance exceeds the reach, none means that some input or intermediate value was refused.
    struct Case {
        const char* name;
        Vec3F32 participant;
        Vec3F32 target;
        int16_t playerRadius;
        F32Bits targetRadius;
        std::optional<bool> touching;  // none: no trace
    };
    // The limit is inclusive, and one float step past 216 already fails. Inputs and intermediates
    // must be finite and not subnormal, though a difference of exactly zero is fine; the target
    // radius must also be positive. The values are picked so that one step fails: 1e-20 squared is
    // 1e-40, below the smallest normal float; 2e19 squared is 4e38, above the largest, about
    // 3.4e38; 1.5e19 squared is 2.25e38, which fits, but twice that does not; with 1.1e19 on three
    // axes, two squares sum to 2.42e38 and the third takes it to 3.63e38.
    const std::vector<Case> cases = {
        {"exactly at the reach", at(0, 0, 0), at(216, 0, 0), 16, flagRadius, true},
        {"one step past the reach", at(0, 0, 0), bits(0x43580001u, 0, 0), 16, flagRadius, false},
        {"reach along all three axes", at(1, 2, 3), at(1, 2, 3 + 216), 16, flagRadius, true},
        {"negative radius converted as signed", at(0, 0, 0), at(32568, 0, 0), -32768, flagRadius,
         true},
        {"zero player radius", at(0, 0, 0), at(200, 0, 0), 0, flagRadius, true},
        {"participant NaN", bits(kNaN, 0, 0), at(0, 0, 0), 16, flagRadius, std::nullopt},
        {"target infinite", at(0, 0, 0), bits(0, kInf, 0), 16, flagRadius, std::nullopt},
        {"target subnormal", at(0, 0, 0), bits(0, 0, 1), 16, flagRadius, std::nullopt},
        {"radius zero", at(0, 0, 0), at(0, 0, 0), 16, F32Bits{0}, std::nullopt},
        {"radius negative zero", at(0, 0, 0), at(0, 0, 0), 16, F32Bits{0x80000000u}, std::nullopt},
        {"radius negative", at(0, 0, 0), at(0, 0, 0), 16, F32Bits{0xC3480000u}, std::nullopt},
        {"radius subnormal", at(0, 0, 0), at(0, 0, 0), 16, F32Bits{1}, std::nullopt},
        {"radius infinite", at(0, 0, 0), at(0, 0, 0), 16, F32Bits{kInf}, std::nullopt},
        // Two neighbours just above the smallest normal number differ by a subnormal.
        {"dx subnormal", bits(0x00800001u, 0, 0), bits(0x00800002u, 0, 0), 16, flagRadius,
         std::nullopt},
        {"dy squared subnormal", at(0, 0, 0), at(0, 1e-20f, 0), 16, flagRadius, std::nullopt},
        {"dz squared infinite", at(0, 0, 0), at(0, 0, 2e19f), 16, flagRadius, std::nullopt},
        {"planar sum infinite", at(0, 0, 0), at(1.5e19f, 1.5e19f, 0), 16, flagRadius, std::nullopt},
        {"distance infinite", at(0, 0, 0), at(1.1e19f, 1.1e19f, 1.1e19f), 16, flagRadius,
         std::nullopt},
        {"dx infinite", at(-3e38f, 0, 0), at(3e38f, 0, 0), 16, flagRadius, std::nullopt},
        {"reach squared infinite", at(0, 0, 0), at(0, 0, 0), 16, F32Bits{0x7F000000u},
         std::nullopt},
        {"reach squared subnormal", at(0, 0, 0), at(0, 0, 0), 0, F32Bits{0x1E3CE508u},
         std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::optional<CtfTouchTrace> trace =
            CtfObjective::tryCtfTouchTrace(c.participant, c.target, c.playerRadius, c.targetRadius);
        // Presence is asserted first, so that a refusal where a trace was expected stops the test
        // here.
        ASSERT_EQ(trace.has_value(), c.touching.has_value());
        if (trace) {
            EXPECT_EQ(trace->touching, *c.touching);
        }
    }
}

// The table compares squares, which hide the sign of a negative reach, so this test looks at the
// reach itself. Read as unsigned, the radius would give +32968 instead of -32568.
TEST(CtfTouchTrace, PlayerRadiusComesFromTheSigned16BitRule) {
    const std::optional<CtfTouchTrace> trace =
        CtfObjective::tryCtfTouchTrace(at(0, 0, 0), at(0, 0, 0), -32768, F32Bits{0x43480000u});
    ASSERT_TRUE(trace);
    EXPECT_EQ(trace->reach, F32Bits{0xC6FE7000u});  // -32768 + 200
}

// ---- Flag states ----

TEST(CtfFlagPair, AccessorsAndCarrierLookup) {
    const Core core = ctfCore();
    CtfObjectiveState state = *core.entities.ctf;
    EXPECT_EQ(flag(state, 0).team, ObjectiveTeam::cyan);
    EXPECT_EQ(flag(state, 1).team, ObjectiveTeam::gold);
    EXPECT_EQ(ordinalForTeam(state, ObjectiveTeam::cyan), 0);
    EXPECT_EQ(ordinalForTeam(state, ObjectiveTeam::gold), 1);
    // With the teams exchanged the lookup must follow the team stored in each flag, not assume
    // that cyan comes first.
    std::swap(state.first.team, state.second.team);
    EXPECT_EQ(ordinalForTeam(state, ObjectiveTeam::cyan), 1);

    state = setFlagState(state, 1, carriedBy(actorAt(2)));
    EXPECT_EQ(tryCarriedBy(state, actorAt(2)), std::optional<uint8_t>{1});
    // The slot matches but the epoch does not, so a later occupant does not inherit the flag of an
    // earlier one.
    EXPECT_EQ(tryCarriedBy(state, ActorId{2, OccupantEpoch{0}}), std::nullopt);
    // One actor with both flags lies outside the supported domain, yet the lookup still has a
    // defined answer, the lower ordinal.
    state = setFlagState(state, 0, carriedBy(actorAt(2)));
    EXPECT_EQ(tryCarriedBy(state, actorAt(2)), std::optional<uint8_t>{0});  // first tested first
}

// The toucher is a cyan player, so ordinal 0 is his own flag and ordinal 1 the enemy's. A touch
// can return his own flag if it is dropped, or take the enemy's from its base or from the ground.
// Any other combination in the table changes nothing and answers none.
TEST(CtfFlagPair, ResolveFlagTouchTable) {
    const ActorId cyanPlayer = actorAt(1);
    const ActorId other = actorAt(3);
    const CtfObjectiveState installed = *ctfCore().entities.ctf;
    const CtfFlagState dropped = droppedAt(at(5, 5, 5), 9000);
    struct Case {
        const char* name;
        CtfFlagState cyanFlag;
        CtfFlagState goldFlag;
        uint8_t ordinal;
        std::optional<CtfFlagTouchResult> expected;
    };
    // Builds the expected answer from the state before the touch and replaces just the touched
    // flag, so a change to the other flag would also fail the comparison.
    const auto result = [&](uint8_t ordinal, CtfFlagState after, CtfObjectiveEvent event,
                            const CtfFlagState& cyanFlag, const CtfFlagState& goldFlag) {
        CtfObjectiveState s = setFlagState(setFlagState(installed, 0, cyanFlag), 1, goldFlag);
        return CtfFlagTouchResult{setFlagState(s, ordinal, std::move(after)), std::move(event)};
    };
    // The last case has the player already holding a flag. He may not take a second one, even
    // though the enemy flag is at home and free.
    const std::vector<Case> cases = {
        {"own dropped goes home", dropped, home(), 0,
         result(0, home(), returnedBy(cyanPlayer, ObjectiveTeam::cyan), dropped, home())},
        {"own at home", home(), home(), 0, std::nullopt},
        {"own carried", carriedBy(other), home(), 0, std::nullopt},
        {"enemy at home taken", home(), home(), 1,
         result(1, carriedBy(cyanPlayer), taken(cyanPlayer, ObjectiveTeam::gold), home(), home())},
        {"enemy dropped taken", home(), dropped, 1,
         result(1, carriedBy(cyanPlayer), taken(cyanPlayer, ObjectiveTeam::gold), home(), dropped)},
        {"enemy carried by another", home(), carriedBy(other), 1, std::nullopt},
        {"enemy while carrying a flag", carriedBy(cyanPlayer), home(), 1, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const CtfObjectiveState before =
            setFlagState(setFlagState(installed, 0, c.cyanFlag), 1, c.goldFlag);
        EXPECT_EQ(resolveFlagTouch(before, c.ordinal, cyanPlayer, ObjectiveTeam::cyan), c.expected);
    }
}

// ---- Scoring ----

TEST(CtfScoring, ScoresAndCapturesSaturate) {
    // The score is a signed 32-bit value that stays at its maximum, 2147483647, instead of
    // overflowing.
    EXPECT_EQ(CtfObjective::saturatingCtfScoreSucc(0), 1);
    EXPECT_EQ(CtfObjective::saturatingCtfScoreSucc(2147483646), 2147483647);
    EXPECT_EQ(CtfObjective::saturatingCtfScoreSucc(2147483647), 2147483647);
    // Only the scoring team's number moves.
    EXPECT_EQ(incrementCtf(TeamScores{4, 9}, ObjectiveTeam::cyan), (TeamScores{5, 9}));
    EXPECT_EQ(incrementCtf(TeamScores{4, 2147483647}, ObjectiveTeam::gold),
              (TeamScores{4, 2147483647}));

    Core core = withHuman(ctfCore(), 2, ObjectiveTeam::cyan, at(0, 0, 0));
    // Captures have a limit of 255: the first increment goes from 254 to 255 and the second stays
    // there instead of wrapping to 0.
    activeAt(core, 2).actor.captures = 254;
    const std::optional<Core> once = tryIncrementCtfCapture(core, actorAt(2));
    ASSERT_TRUE(once);
    const std::optional<Core> twice = tryIncrementCtfCapture(*once, actorAt(2));
    ASSERT_TRUE(twice);
    EXPECT_EQ(capturesAt(*twice, 2), 255);
    // A stale epoch and an empty slot are both refused, as there is no actor whose captures could
    // be counted.
    EXPECT_FALSE(tryIncrementCtfCapture(core, ActorId{2, OccupantEpoch{0}}));
    EXPECT_FALSE(tryIncrementCtfCapture(core, actorAt(3)));
}

TEST(CtfScoring, ResolveCaptureTouchScoresCountsAndSendsTheFlagHome) {
    Core core = withHuman(ctfCore(), 2, ObjectiveTeam::cyan, at(0, 0, 0));
    // Cyan already has the highest score, so the capture must still be counted for the player and
    // send the flag home while the team score stands still.
    core.match.teamScores = TeamScores{2147483647, 3};
    core = withFlagState(std::move(core), 1, carriedBy(actorAt(2)));
    const CtfObjectiveState state = *core.entities.ctf;

    const std::optional<CtfObjective::CtfCaptureTouchResult> result =
        CtfObjective::resolveCaptureTouch(core, state, actorAt(2), ObjectiveTeam::cyan, 1);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->core.match.teamScores, (TeamScores{2147483647, 3}));
    EXPECT_EQ(capturesAt(result->core, 2), 1);
    // The new flag state is returned beside the core, and only the carried flag has changed in it.
    EXPECT_EQ(result->state, setFlagState(state, 1, home()));
    EXPECT_EQ(result->event, captured(actorAt(2), ObjectiveTeam::gold));
    // The core's own objective is the caller's to store.
    EXPECT_EQ(result->core.entities.ctf, core.entities.ctf);

    // When the actor cannot be found the answer is none, so no team scores without a player being
    // credited.
    EXPECT_FALSE(CtfObjective::resolveCaptureTouch(core, state, ActorId{2, OccupantEpoch{0}},
                                                   ObjectiveTeam::cyan, 1));
}

// ---- Participants and the domain ----

TEST(CtfParticipants, OnlyAliveHumansOnATeam) {
    // Slot 0 is the one valid participant. Slots 1 to 4 each fail for one reason: a bot, a dead
    // player, a player without a body, and a living human without a team. Slot 5 is empty.
    Core core = ctfCore();
    core = withHuman(std::move(core), 0, ObjectiveTeam::gold, at(1, 2, 3), at(4, 5, 6));
    core = withBot(std::move(core), 1, ObjectiveTeam::cyan, at(0, 0, 0));
    core = withOccupant(std::move(core), 2,
                        humanActor(2, RespawnTeam::cyan,
                                   PlayerLife{DeadPlayer{bodyAt(at(0, 0, 0)), GameTime{9000}}}));
    core = withOccupant(std::move(core), 3,
                        humanActor(3, RespawnTeam::cyan, PlayerLife{PlayerLife::Absent{}}));
    core = withOccupant(std::move(core), 4,
                        humanActor(4, RespawnTeam::unassigned, PlayerLife{bodyAt(at(0, 0, 0))}));

    EXPECT_EQ(tryCtfParticipantAt(core, *SlotIndex::tryOf(0)),
              (CtfParticipant{actorAt(0), at(1, 2, 3), at(4, 5, 6), ObjectiveTeam::gold}));
    for (const uint64_t slot : {1u, 2u, 3u, 4u, 5u}) {
        SCOPED_TRACE(slot);
        EXPECT_FALSE(tryCtfParticipantAt(core, *SlotIndex::tryOf(slot)));
    }
    // Lookup by actor id adds the epoch to the conditions: the player in slot 0 is found with
    // epoch 1 but not with epoch 0. Nobody was placed in slot 8.
    EXPECT_TRUE(tryCtfParticipant(core, actorAt(0)));
    EXPECT_FALSE(tryCtfParticipant(core, ActorId{0, OccupantEpoch{0}}));
    EXPECT_FALSE(tryCtfParticipant(core, ActorId{8, OccupantEpoch{1}}));
}

// The base core has one living human per team, which lets a case set up a valid or an invalid
// carrier with a single edit. A flag's carrier must be a living human of the other team.
TEST(CtfDomain, EachConditionTable) {
    const Core base = withHuman(withHuman(ctfCore(), 0, ObjectiveTeam::cyan, at(500, 0, 0)), 1,
                                ObjectiveTeam::gold, at(900, 0, 0));
    struct Case {
        const char* name;
        std::function<void(Core&)> edit;
        bool supported;
    };
    const std::vector<Case> cases = {
        {"as built", [](Core&) {}, true},
        {"cyan carries gold's flag",
         [](Core& c) { c = withFlagState(std::move(c), 1, carriedBy(actorAt(0))); }, true},
        {"whole-state invariant broken", [](Core& c) { c.rules.rocketSpeed = F32Bits{0}; }, false},
        {"dead player without a team",
         [](Core& c) {
             // Even a dead player needs a team; compare the next case, where a player with no body
             // may go without one.
             c = withOccupant(std::move(c), 5,
                              humanActor(5, RespawnTeam::unassigned,
                                         PlayerLife{DeadPlayer{bodyAt(at(0, 0, 0)), GameTime{1}}}));
         },
         false},
        {"spectator without a team",
         [](Core& c) {
             c = withOccupant(std::move(c), 5,
                              humanActor(5, RespawnTeam::unassigned, PlayerLife{}));
         },
         true},
        {"both flags with one carrier",
         [](Core& c) {
             // Slot 1 is on gold, so carrying cyan's flag alone would be allowed. It is the second
             // flag, his own, that makes the state unsupported.
             c = withFlagState(std::move(c), 0, carriedBy(actorAt(1)));
             c = withFlagState(std::move(c), 1, carriedBy(actorAt(1)));
         },
         false},
        {"carrier of his own flag",
         [](Core& c) { c = withFlagState(std::move(c), 0, carriedBy(actorAt(0))); }, false},
        {"carrier is a bot",
         [](Core& c) {
             // The bot is on the right team for gold's flag, so its being a bot is the sole reason
             // for the refusal.
             c = withBot(std::move(c), 6, ObjectiveTeam::cyan, at(0, 0, 0));
             c = withFlagState(std::move(c), 1, carriedBy(actorAt(6)));
         },
         false},
        {"carrier is dead",
         [](Core& c) {
             // The same carrier and flag as in the supported case above, except that he is dead.
             activeAt(c, 0).actor.life = PlayerLife{DeadPlayer{bodyAt(at(0, 0, 0)), GameTime{1}}};
             c = withFlagState(std::move(c), 1, carriedBy(actorAt(0)));
         },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case edits its own copy, so no edit leaks into the next one.
        Core core = base;
        c.edit(core);
        EXPECT_EQ(CtfObjective::ctfObjectiveCoreDomainSupported(kEpoch, core), c.supported);
    }
    // The core is unchanged here. It was built for kEpoch, 5, and is refused when checked under 6.
    EXPECT_FALSE(CtfObjective::ctfObjectiveCoreDomainSupported(MachineEpoch{6}, base));
}

// ---- The contact pass ----

const CtfFlagState& flagStateOf(const CtfPostpassResult& result, uint8_t ordinal) {
    // The reference points into the result, which must outlive it.
    return flag(*result.core.entities.ctf, ordinal).state;
}

// Reduces the observations to who was measured, in order, which is enough to check the sequence of
// a pass.
std::vector<ActorId> observers(const CtfPostpassResult& result) {
    std::vector<ActorId> actors;
    for (const CtfTouchObservation& o : result.observations) {
        actors.push_back(o.actor);
    }
    return actors;
}

TEST(CtfPostpass, TheLowerSlotTakesAndTheHigherOnlyObserves) {
    Core core = ctfCore();
    // Both players stand 10 from gold's flag, well within the reach of 216, so slot order alone
    // decides who gets it.
    core = withHuman(std::move(core), 1, ObjectiveTeam::cyan, at(1990, 0, 0));
    core = withHuman(std::move(core), 4, ObjectiveTeam::cyan, at(2010, 0, 0));
    const std::optional<CtfPostpassResult> result =
        CtfObjective::previewCtfObjectivePostpass(versioned(core));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->events,
              std::vector<CtfObjectiveEvent>{taken(actorAt(1), ObjectiveTeam::gold)});
    EXPECT_EQ(flagStateOf(*result, 1), carriedBy(actorAt(1)));
    // The new carrier is then measured against his own base, out of reach.
    ASSERT_EQ(result->observations.size(), 5u);
    // Two flag measurements for slot 1, two for slot 4, then one base measurement for the new
    // carrier. Slot 4 touches the flag as well, but it is already carried and he causes no event.
    EXPECT_EQ(observers(*result),
              (std::vector<ActorId>{actorAt(1), actorAt(1), actorAt(4), actorAt(4), actorAt(1)}));
    EXPECT_FALSE(result->observations[4].trace.touching);
    // Slot 4 measures the gold flag where its new carrier stands.
    const CtfTouchObservation& late = result->observations[3];
    // The target keeps the flag's id and ordinal although the flag has moved from its base to the
    // carrier, 20 away from slot 4.
    EXPECT_EQ(late.target, (CtfTouchTarget{CtfTouchTarget::Flag{flag(*core.entities.ctf, 1).id, 1,
                                                                ObjectiveTeam::gold}}));
    EXPECT_EQ(late.targetPosition, at(1990, 0, 0));
    EXPECT_EQ(late.participantPosition, at(2010, 0, 0));
    EXPECT_EQ(late.playerRadius, F32Bits{0x41800000u});
    EXPECT_EQ(late.targetRadius, F32Bits{0x43480000u});
    EXPECT_TRUE(late.trace.touching);
    // Nothing else of the core changes.
    Core expected = core;
    // Takes over the new flag state and compares the rest of the core, so an unwanted change to
    // scores, slots or sounds would show.
    expected.entities.ctf = result->core.entities.ctf;
    EXPECT_EQ(result->core, expected);
}

TEST(CtfPostpass, ATeammatesReturnEarlierInThePassLetsTheCaptureHappen) {
    Core core = ctfCore();
    // This player stands 50 from the dropped cyan flag and can return it. Slot 2 stands on cyan's
    // base with gold's flag but is 950 away from his own.
    core = withHuman(std::move(core), 0, ObjectiveTeam::cyan, at(0, 900, 0));
    core = withHuman(std::move(core), 2, ObjectiveTeam::cyan, at(10, 0, 0));
    core = withFlagState(std::move(core), 0, droppedAt(at(0, 950, 0), 90000));
    core = withFlagState(std::move(core), 1, carriedBy(actorAt(2)));
    core.match.teamScores = TeamScores{6, 2};

    const std::optional<CtfPostpassResult> result =
        CtfObjective::previewCtfObjectivePostpass(versioned(core));
    ASSERT_TRUE(result);
    EXPECT_EQ(result->events,
              (std::vector<CtfObjectiveEvent>{returnedBy(actorAt(0), ObjectiveTeam::cyan),
                                              captured(actorAt(2), ObjectiveTeam::gold)}));
    EXPECT_EQ(flagStateOf(*result, 0), home());
    EXPECT_EQ(flagStateOf(*result, 1), home());
    EXPECT_EQ(result->core.match.teamScores, (TeamScores{7, 2}));
    EXPECT_EQ(capturesAt(result->core, 2), 1);
    // Two flag measurements for each of the two players, plus the carrier's measurement against
    // cyan's base, which comes last.
    ASSERT_EQ(result->observations.size(), 5u);
    EXPECT_EQ(result->observations[4].target,
              (CtfTouchTarget{CtfTouchTarget::Base{8, ObjectiveTeam::cyan}}));
    EXPECT_EQ(result->observations[4].targetRadius, kBaseRadius);

    // Without the teammate the cyan flag stays dropped, and no base is measured.
    Core alone = core;
    // Empties the teammate's slot and keeps the rest, so the capture is missing for this one
    // reason.
    alone.slots[0] = SlotCell{};
    const std::optional<CtfPostpassResult> noCapture =
        CtfObjective::previewCtfObjectivePostpass(versioned(alone));
    ASSERT_TRUE(noCapture);
    EXPECT_TRUE(noCapture->events.empty());
    // Only the two flag measurements of slot 2 remain. The base is left out as soon as the
    // carrier's own flag is away, however close he stands to it.
    EXPECT_EQ(noCapture->observations.size(), 2u);
    EXPECT_EQ(noCapture->core.match.teamScores, (TeamScores{6, 2}));
}

// The carrier stands right on his base in each case, so it is the state of his own flag that
// decides. With two players there are 2 * 2 = 4 flag measurements, and the fifth, against the
// base, appears only when that flag is home.
TEST(CtfPostpass, CaptureOnlyWithOneFlagCarriedAndTheOtherHome) {
    struct Case {
        const char* name;
        CtfFlagState cyanFlag;
        size_t observations;
        std::vector<CtfObjectiveEvent> events;
    };
    // Slot 2 (cyan) carries gold's flag on cyan's base; slot 3 (gold) stands far away.
    const std::vector<Case> cases = {
        {"own flag home", home(), 5, {captured(actorAt(2), ObjectiveTeam::gold)}},
        {"both carried", carriedBy(actorAt(3)), 4, {}},
        {"own flag dropped far away", droppedAt(at(0, 5000, 0), 90000), 4, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = ctfCore();
        core = withHuman(std::move(core), 2, ObjectiveTeam::cyan, at(0, 0, 0));
        core = withHuman(std::move(core), 3, ObjectiveTeam::gold, at(1000, 3000, 0));
        core = withFlagState(std::move(core), 0, c.cyanFlag);
        core = withFlagState(std::move(core), 1, carriedBy(actorAt(2)));
        const std::optional<CtfPostpassResult> result =
            CtfObjective::previewCtfObjectivePostpass(versioned(core));
        ASSERT_TRUE(result);
        EXPECT_EQ(result->events, c.events);
        EXPECT_EQ(result->observations.size(), c.observations);
    }
}

TEST(CtfPostpass, ADroppedFlagGoesHomeWhenItsReturnTimeIsNow) {
    // The core has no players, so the clock alone can bring the flag back. A return time of 5000
    // is due at 5000, while 5001 has to wait for a later pass.
    for (const uint64_t returnAt : {kNowMs, kNowMs + 1}) {
        SCOPED_TRACE(returnAt);
        const Core core = withFlagState(ctfCore(), 1, droppedAt(at(700, 0, 0), returnAt));
        const std::optional<CtfPostpassResult> result =
            CtfObjective::previewCtfObjectivePostpass(versioned(core));
        ASSERT_TRUE(result);
        if (returnAt == kNowMs) {
            EXPECT_EQ(result->events,
                      std::vector<CtfObjectiveEvent>{timedOut(ObjectiveTeam::gold)});
            EXPECT_EQ(flagStateOf(*result, 1), home());
        } else {
            EXPECT_TRUE(result->events.empty());
            EXPECT_EQ(flagStateOf(*result, 1), droppedAt(at(700, 0, 0), returnAt));
        }
    }
}

TEST(CtfPostpass, FourEventsInOnePass) {
    // Bases 300 apart: slot 1 (gold) stands between them, within reach of both.
    Core core = ctfCore(300);
    core = withHuman(std::move(core), 0, ObjectiveTeam::cyan, at(150, 1000, 0));
    core = withHuman(std::move(core), 1, ObjectiveTeam::gold, at(150, 0, 0));
    core = withHuman(std::move(core), 2, ObjectiveTeam::gold, at(150, -1000, 0));
    // The dropped flags lie exactly where slots 0 and 2 stand and are not due until 90000, so the
    // returns below come from touches and not from the clock.
    core = withFlagState(std::move(core), 0, droppedAt(at(150, 1000, 0), 90000));
    core = withFlagState(std::move(core), 1, droppedAt(at(150, -1000, 0), 90000));
    const std::optional<CtfPostpassResult> result =
        CtfObjective::previewCtfObjectivePostpass(versioned(core));
    ASSERT_TRUE(result);
    // Each event enables a later one. Slot 0 sends cyan's flag home, where slot 1 can then take
    // it; slot 2 sends gold's flag home, which slot 1 needs for the capture. The capture comes
    // after slot 2's return because bases are checked once all players have been measured against
    // the flags.
    EXPECT_EQ(result->events,
              (std::vector<CtfObjectiveEvent>{returnedBy(actorAt(0), ObjectiveTeam::cyan),
                                              taken(actorAt(1), ObjectiveTeam::cyan),
                                              returnedBy(actorAt(2), ObjectiveTeam::gold),
                                              captured(actorAt(1), ObjectiveTeam::cyan)}));
    // Three players against two flags make 6, and the carrier's base makes 7.
    EXPECT_EQ(result->observations.size(), 7u);
    EXPECT_EQ(result->core.match.teamScores, (TeamScores{0, 1}));
}

TEST(CtfPostpass, EightHumansGiveSeventeenObservations) {
    Core core = ctfCore();
    // Fills slots 0 to 7 with alternating teams, at a distance from both bases and flags, so these
    // players are measured but touch nothing.
    for (uint64_t slot = 0; slot < 8; ++slot) {
        const ObjectiveTeam team = slot % 2 == 0 ? ObjectiveTeam::cyan : ObjectiveTeam::gold;
        core = withHuman(std::move(core), slot, team,
                         at(1000, 500 + 10 * static_cast<float>(slot), 0));
    }
    // Replaces the first occupant of slot 0 with one who stands 100 from cyan's base, within reach
    // for a capture.
    core = withHuman(std::move(core), 0, ObjectiveTeam::cyan, at(0, 100, 0));
    core = withFlagState(std::move(core), 1, carriedBy(actorAt(0)));
    // Score and captures are already at their maximum. The capture event is still reported, while
    // both numbers stay where they are.
    core.match.teamScores = TeamScores{2147483647, 0};
    activeAt(core, 0).actor.captures = 255;

    const std::optional<CtfPostpassResult> result =
        CtfObjective::previewCtfObjectivePostpass(versioned(core));
    ASSERT_TRUE(result);
    // Eight humans against two flags make 16, plus one base measurement for the carrier: 17, the
    // most that a pass may record.
    EXPECT_EQ(result->observations.size(), maxCtfTouchObservations);
    EXPECT_EQ(result->events,
              std::vector<CtfObjectiveEvent>{captured(actorAt(0), ObjectiveTeam::gold)});
    EXPECT_EQ(result->core.match.teamScores, (TeamScores{2147483647, 0}));
    EXPECT_EQ(capturesAt(result->core, 0), 255);
}

TEST(CtfPostpass, ABotOnATeamTouchesNothing) {
    // The bot stands right on gold's flag, where a cyan human would take it. Bots are not even
    // measured, hence the empty observations and the unchanged core.
    Core core = withBot(ctfCore(), 3, ObjectiveTeam::cyan, at(2000, 0, 0));
    const std::optional<CtfPostpassResult> result =
        CtfObjective::previewCtfObjectivePostpass(versioned(core));
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->events.empty());
    EXPECT_TRUE(result->observations.empty());
    EXPECT_EQ(result->core, core);
}

TEST(CtfPostpass, FailuresAnswerNone) {
    struct Case {
        const char* name;
        std::function<Core()> build;
    };
    // The first, third and fourth cases are refused as states, while the second is a valid-looking
    // state that fails during measuring: 3e38 is finite, but its square is not. One such touch
    // discards the whole pass.
    const std::vector<Case> cases = {
        {"carrier is a bot",
         [] {
             Core c = withBot(ctfCore(), 3, ObjectiveTeam::cyan, at(0, 0, 0));
             return withFlagState(std::move(c), 1, carriedBy(actorAt(3)));
         }},
        {"touch not computable",
         [] { return withHuman(ctfCore(), 2, ObjectiveTeam::cyan, at(-3e38f, 0, 0)); }},
        {"dead player without a team",
         [] {
             return withOccupant(
                 ctfCore(), 5,
                 humanActor(5, RespawnTeam::unassigned,
                            PlayerLife{DeadPlayer{bodyAt(at(0, 0, 0)), GameTime{1}}}));
         }},
        {"whole-state invariant broken",
         [] {
             Core c = ctfCore();
             c.rules.rocketSpeed = F32Bits{0};
             return c;
         }},
        {"not capture the flag",
         [] {
             // The objective is removed along with the mode, so the core has no flags for the pass
             // to work on.
             Core c = ctfCore();
             c.rules.mode = RespawnMode::tdm;
             c.entities.ctf.reset();
             return c;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_FALSE(CtfObjective::previewCtfObjectivePostpass(versioned(c.build())));
    }
}

TEST(CtfPostpass, FinalizeChecksTheBoundsAndTheDomainAfter) {
    const Core core = withHuman(ctfCore(), 0, ObjectiveTeam::cyan, at(0, 0, 0));
    // The work of a pass that has not recorded anything: the core, its bases, its flags, and two
    // empty lists for events and observations.
    const CtfObjectiveWork fresh{core, *Core::worldOf(core)->ctfBases, *core.entities.ctf, {}, {}};
    struct Case {
        const char* name;
        std::function<void(CtfObjectiveWork&)> edit;
        bool succeeds;
    };
    // The bounds are inclusive: 4 events and 17 observations pass, one more of either fails. The
    // contents of the lists do not matter here. The last case has a cyan player carry cyan's flag,
    // which shows that the domain is checked again on the final state and not just on the core at
    // the start.
    const std::vector<Case> cases = {
        {"as it is", [](CtfObjectiveWork&) {}, true},
        {"four events",
         [](CtfObjectiveWork& w) { w.events.assign(4, timedOut(ObjectiveTeam::cyan)); }, true},
        {"five events",
         [](CtfObjectiveWork& w) { w.events.assign(5, timedOut(ObjectiveTeam::cyan)); }, false},
        {"seventeen observations", [](CtfObjectiveWork& w) { w.observations.resize(17); }, true},
        {"eighteen observations", [](CtfObjectiveWork& w) { w.observations.resize(18); }, false},
        {"own flag carried after the pass",
         [](CtfObjectiveWork& w) { w.state = setFlagState(w.state, 0, carriedBy(actorAt(0))); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Copies the work so that each case starts from empty lists and untouched flags.
        CtfObjectiveWork work = fresh;
        c.edit(work);
        const std::optional<CtfPostpassResult> result =
            CtfObjective::finalizeCtfObjectivePostpass(kEpoch, work);
        ASSERT_EQ(result.has_value(), c.succeeds);
        if (result) {
            // Finalizing is what stores the flags from the work in the core; until then they are
            // kept apart from the core's own objective.
            EXPECT_EQ(result->core.entities.ctf, std::optional<CtfObjectiveState>{work.state});
            EXPECT_EQ(result->events, work.events);
            EXPECT_EQ(result->observations, work.observations);
        }
    }
}

}  // namespace
}  // namespace CtfObjectiveTest
}  // namespace QzGameMachine
