/*
 * Checks how a request or a finished transaction becomes the next state of the machine. A request
 * passes an envelope check against a state, a candidate opened from a state collects core changes,
 * effects and perhaps a match end, and a commit yields a new state one revision higher together
 * with the ordered effects. The tables pair faults to pin which refusal wins, and compare the base
 * state before and after to show that it stays as it was. The last tests follow the remembered
 * check that lets a state made by creation or a commit be told apart from one built by hand.
 */
#include "machine/commit/Commit.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/Machine.hpp"
#include "machine/match/MatchLeaders.hpp"
#include "machine/types/Scoreboard.hpp"
#include "tests/support/CoreFixtures.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace StepTest {
namespace {

using TestStates::editCore;

using namespace CoreFixtures;

// The highest revision a state can carry. A commit from kMax - 1 still succeeds and lands here; a
// commit from here is refused, since adding one to a uint64_t of this value would wrap to 0.
constexpr uint64_t kMax = UINT64_MAX;

// Epoch 4 is repeated as a literal in the expected versions and errors below, so changing it here
// means changing it there as well.
std::expected<VersionedState, Error> initialState() {
    Rules rules;
    rules.rocketSpeed = QzGamelogicModel::F32Bits{0x44160000u};
    return Machine::init(MachineEpoch{4}, rules, MonotonicDurationNs{10}, 9);
}

// Puts the initial core under a chosen revision without running that many commits. Equal arguments
// give equal states, so a test can call this again to prove that its base did not change. Going
// through the constructor also means the result does not remember a check.
VersionedState stateAt(uint64_t revision) {
    const VersionedState state = *initialState();
    return VersionedState{state.core, state.machineEpoch, Revision{revision}};
}

// The state with a changed core; a new value that remembers no check.
template <typename Change>
VersionedState withCore(const VersionedState& state, Change&& change) {
    // The change works on a copy, so the state passed in keeps its core and can still serve as the
    // valid counterpart of the changed one.
    Core core = state.core;
    change(core);
    return VersionedState{std::move(core), state.machineEpoch, state.revision};
}

// A reservation without an installed world breaks the invariant.
Core brokenCore(const Core& core) {
    return Core::setSlot(core, slot(2), reservedCell(MachineEpoch{4}, 2, 0, 0, 1));
}

// Numbers the texts from 0, so a swapped, lost or doubled effect shows up when lists are compared.
// The output depends on the count alone, which lets a test build its expected list with a second
// call.
std::vector<TransientEffect> texts(uint64_t count) {
    std::vector<TransientEffect> effects;
    for (uint64_t i = 0; i < count; ++i) {
        effects.push_back(
            TransientEffect::sendText(MessageAudience::all(), "line " + std::to_string(i), ""));
    }
    return effects;
}

// Each refusal must come from the first check that fails: request version, then epoch, then
// revision, then the state itself.
TEST(ValidateRequestEnvelope, ChecksVersionEpochRevisionThenState) {
    const VersionedState good = stateAt(7);
    const VersionedState broken = withCore(good, [](Core& c) { c = brokenCore(c); });
    struct Case {
        const char* name;
        const VersionedState* state;
        RequestEnvelope envelope;
        std::optional<Error> refusal;
    };
    // Rows with more than one fault fix the order. Version 2 with epoch 5 and revision 1 is wrong
    // in all three fields, yet only the version is reported. The stale errors carry the request's
    // value first and the state's value second, so a request at revision 8 gives staleRevision 8,
    // 7.
    const std::vector<Case> cases = {
        {"current", &good, {1, MachineEpoch{4}, Revision{7}}, std::nullopt},
        {"version 0",
         &good,
         {0, MachineEpoch{4}, Revision{7}},
         Error::unsupportedRequestVersion{0}},
        {"version 2 before a stale epoch",
         &good,
         {2, MachineEpoch{5}, Revision{1}},
         Error::unsupportedRequestVersion{2}},
        {"stale epoch before a stale revision",
         &good,
         {1, MachineEpoch{3}, Revision{1}},
         Error::staleMachineEpoch{MachineEpoch{3}, MachineEpoch{4}}},
        {"stale revision",
         &good,
         {1, MachineEpoch{4}, Revision{8}},
         Error::staleRevision{Revision{8}, Revision{7}}},
        {"stale revision before a broken state",
         &broken,
         {1, MachineEpoch{4}, Revision{6}},
         Error::staleRevision{Revision{6}, Revision{7}}},
        {"broken state", &broken, {1, MachineEpoch{4}, Revision{7}}, Error::invalidState{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState before = *c.state;
        const std::expected<void, Error> result = validateRequestEnvelope(*c.state, c.envelope);
        // Must be an ASSERT: reading error() from a result that holds a value is undefined, so the
        // case has to stop here when the outcomes differ.
        ASSERT_EQ(result.has_value(), !c.refusal.has_value());
        if (c.refusal) {
            EXPECT_EQ(result.error(), *c.refusal);
        }
        EXPECT_EQ(*c.state, before);
    }
}

// Starts one below the limit, so a single commit shows both the step of one and the last revision
// that can be reached.
TEST(FinishCommit, AdvancesTheRevisionByOneAndKeepsTheEffectsInOrder) {
    const VersionedState base = stateAt(kMax - 1);
    Core core = base.core;
    // Makes the new core differ from the base, so the equality below proves that the commit took
    // the core it was handed and not the one in the base.
    core.gameNow = GameTime{33};
    const auto commit = finishCommit(base, core, texts(3));
    ASSERT_TRUE(commit.has_value());
    EXPECT_EQ(commit->baseVersion, (MachineVersion{MachineEpoch{4}, Revision{kMax - 1}}));
    EXPECT_EQ(commit->state.machineEpoch, MachineEpoch{4});
    EXPECT_EQ(commit->state.revision, Revision{kMax});
    EXPECT_EQ(commit->state.core, core);
    EXPECT_EQ(commit->effects.list(), texts(3));

    // The state just committed has no revision left for another command.
    const auto next = finishCommit(commit->state, commit->state.core, {});
    ASSERT_FALSE(next.has_value());
    EXPECT_EQ(next.error(), Error(Error::revisionExhausted{}));
}

// The revision is checked first, then the number of effects, then the invariant of the core. Each
// row with two faults expects the error of the earlier check.
TEST(FinishCommit, RefusesInOrderAndLeavesTheBase) {
    const VersionedState base = stateAt(2);
    const VersionedState exhausted = stateAt(kMax);
    struct Case {
        const char* name;
        const VersionedState* base;
        Core core;
        uint64_t effects;
        std::optional<Error> refusal;
    };
    // The effect limit is inclusive: 4080 pass and 4081 are refused. A broken core with 4081
    // effects still reports the limit, and the same core without effects reports the invariant.
    const std::vector<Case> cases = {
        {"no effects", &base, base.core, 0, std::nullopt},
        {"4080 effects", &base, base.core, 4080, std::nullopt},
        {"4081 effects", &base, base.core, 4081, Error::transientEffectLimitExceeded{}},
        {"exhausted revision before the effect limit", &exhausted, exhausted.core, 4081,
         Error::revisionExhausted{}},
        {"effect limit before the invariant", &base, brokenCore(base.core), 4081,
         Error::transientEffectLimitExceeded{}},
        {"broken core", &base, brokenCore(base.core), 0, Error::internalInvariantViolation{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState before = *c.base;
        const auto commit = finishCommit(*c.base, c.core, texts(c.effects));
        ASSERT_EQ(commit.has_value(), !c.refusal.has_value());
        if (c.refusal) {
            EXPECT_EQ(commit.error(), *c.refusal);
        } else {
            EXPECT_EQ(commit->effects.size(), c.effects);
            // Base revision 2 plus one. The number of effects has no influence on the step, as the
            // rows with 0 and 4080 both end at 3.
            EXPECT_EQ(commit->state.revision, Revision{3});
        }
        EXPECT_EQ(*c.base, before);
    }
}

// A candidate can be finished only on the version it was opened from. Both a newer and an older
// current state are refused, so the rule is equality and not "at least as new".
TEST(FinishCandidate, RefusesACandidateOfAnotherVersion) {
    const VersionedState opened = stateAt(5);
    const Candidate candidate = Candidate::start(opened);
    for (const VersionedState& current : {stateAt(6), stateAt(4)}) {
        SCOPED_TRACE(current.revision.value);
        const auto commit = finishCandidate(current, candidate);
        ASSERT_FALSE(commit.has_value());
        EXPECT_EQ(commit.error(),
                  Error(Error::candidateBaseVersionMismatch{opened.version(), current.version()}));
    }
    // The revision is still 5 here and the epoch alone differs, which shows that equal revision
    // numbers from different epochs do not match.
    const VersionedState otherEpoch{opened.core, MachineEpoch{5}, opened.revision};
    EXPECT_FALSE(finishCandidate(otherEpoch, candidate).has_value());
}

// Without a match end the working core is committed as it stands, with its effects in their order
// and nothing appended.
TEST(FinishCandidate, CommitsTheWorkingCoreAndEffectsWithoutARequest) {
    const VersionedState state = stateAt(5);
    Candidate candidate = Candidate::start(state);
    candidate.core.gameNow = GameTime{90};
    candidate.core.railShots = 3;
    candidate.effects = texts(2);
    // Copied before the call, so the comparison below does not depend on what finishing does with
    // the candidate.
    const Core working = candidate.core;
    const auto commit = finishCandidate(state, candidate);
    ASSERT_TRUE(commit.has_value());
    EXPECT_EQ(commit->baseVersion, state.version());
    EXPECT_EQ(commit->state.revision, Revision{6});
    EXPECT_EQ(commit->state.core, working);
    EXPECT_EQ(commit->effects.list(), texts(2));
    EXPECT_EQ(state, stateAt(5));
}

// A match end is carried out while finishing, not by the code that asked for it: the candidate's
// match is still active when handed over, and the commit holds the ended one.
TEST(FinishCandidate, EndsTheMatchOfARequest) {
    // The base itself must have an active match. Changing the phase in the candidate alone would
    // not do, as the table of phases further down shows.
    const VersionedState state =
        withCore(stateAt(5), [](Core& c) { c.match.phase = MatchPhase::active; });
    Candidate candidate = Candidate::start(state);
    candidate.core.gameNow = GameTime{1234};
    candidate.effects = texts(1);
    candidate.matchEnd = MatchEndRequest{ActorId{3, OccupantEpoch{0}}, MatchEndCause::fragLimit};
    const auto commit = finishCandidate(state, candidate);
    ASSERT_TRUE(commit.has_value());
    const MatchState& match = commit->state.core.match;
    EXPECT_EQ(match.phase, MatchPhase::postMatch);
    EXPECT_EQ(match.result, SlotIndex::tryOf(3));
    EXPECT_EQ(match.endedAt, std::optional(GameTime{1234}));
    // The transaction's own effects first, then the announcements of the
    // ended match.
    Core ended = candidate.core;
    // The announcements are derived from a core whose match has already ended, so the committed
    // match is put into the working core before the expected effects are computed.
    ended.match = match;
    std::vector<TransientEffect> expected = texts(1);
    for (const TransientEffect& e :
         matchEndEffects(ended, ActorId{3, OccupantEpoch{0}}, MatchEndCause::fragLimit)) {
        expected.push_back(e);
    }
    // Guards the comparison below: if matchEndEffects returned nothing, the lists would still
    // agree and the test would no longer show that announcements are appended.
    EXPECT_GT(expected.size(), 1u);
    EXPECT_EQ(commit->effects.list(), expected);
    EXPECT_EQ(state.core.match.phase, MatchPhase::active);
}

// A winner outside the eight slots cannot be recorded as the result.
TEST(FinishCandidate, RequestNeedsAWinnerAmongTheSlots) {
    VersionedState state = stateAt(5);
    editCore(state, [&](Core& changed) { changed.match.phase = MatchPhase::active; });
    // Slot 7 is the last valid one, 8 the first past the end and UINT64_MAX the far extreme. The
    // bad ones must come back as an error before the number is used to name a result.
    for (const uint64_t slot : {uint64_t{7}, uint64_t{8}, UINT64_MAX}) {
        SCOPED_TRACE(slot);
        Candidate candidate = Candidate::start(state);
        candidate.matchEnd =
            MatchEndRequest{ActorId{slot, OccupantEpoch{0}}, MatchEndCause::fragLimit};
        const auto commit = finishCandidate(state, candidate);
        if (slot < maxPlayerSlots) {
            ASSERT_TRUE(commit.has_value());
            EXPECT_EQ(commit->state.core.match.result, SlotIndex::tryOf(slot));
        } else {
            ASSERT_FALSE(commit.has_value());
            EXPECT_EQ(commit.error(), Error(Error::internalInvariantViolation{}));
        }
    }
}

// What counts is the phase in the state the candidate is finished on, not the phase in its working
// core.
TEST(FinishCandidate, RequestNeedsTheCommittedMatchInProgress) {
    struct Case {
        const char* name;
        MatchPhase committed;
        MatchPhase working;
        bool accepted;
    };
    // The two mixed rows separate the phases. Warmup turned active inside the transaction is
    // refused although the working match runs; active turned postMatch is accepted although the
    // working match is over.
    const std::vector<Case> cases = {
        {"running", MatchPhase::active, MatchPhase::active, true},
        {"started inside the transaction", MatchPhase::warmup, MatchPhase::active, false},
        {"already ended inside the transaction", MatchPhase::active, MatchPhase::postMatch, true},
        {"in warmup", MatchPhase::warmup, MatchPhase::warmup, false},
        {"after the match", MatchPhase::postMatch, MatchPhase::postMatch, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState state =
            withCore(stateAt(5), [&c](Core& core) { core.match.phase = c.committed; });
        Candidate candidate = Candidate::start(state);
        candidate.core.match.phase = c.working;
        candidate.core.gameNow = GameTime{70};
        candidate.matchEnd =
            MatchEndRequest{ActorId{0, OccupantEpoch{0}}, MatchEndCause::timeLimit};
        const auto commit = finishCandidate(state, candidate);
        ASSERT_EQ(commit.has_value(), c.accepted);
        if (c.accepted) {
            EXPECT_EQ(commit->state.core.match.phase, MatchPhase::postMatch);
            // In the row that already ended, the test set the phase by hand and gave no end time,
            // so 70 has to be filled in from the candidate's game time during finishing.
            EXPECT_EQ(commit->state.core.match.endedAt, std::optional(GameTime{70}));
        } else {
            EXPECT_EQ(commit.error(), Error(Error::internalInvariantViolation{}));
        }
    }
    // The version is checked before the match.
    VersionedState state = stateAt(5);
    Candidate candidate = Candidate::start(stateAt(4));
    candidate.matchEnd = MatchEndRequest{ActorId{0, OccupantEpoch{0}}, MatchEndCause::timeLimit};
    const auto commit = finishCandidate(state, candidate);
    ASSERT_FALSE(commit.has_value());
    // Compares the kind of error alone, because the expected value is built without the two
    // versions that the real error carries.
    EXPECT_EQ(commit.error().tag(), Error(Error::candidateBaseVersionMismatch{}).tag());
}

// A dmm4 match in play: slot 0 holds the ready button, slot 3 is dead, slot
// 6 spectates.
VersionedState dmm4InPlay() {
    using TestStates::Seat;
    using TestStates::SeatLife;
    TestStates::StateBuilder builder(QzGamelogicModel::RespawnMode::dmm4);
    builder.gameTime(60000)
        .phase(MatchPhase::active)
        .seat(0, Seat{.score = 5, .name = "zero"})
        .seat(3, Seat{.life = SeatLife::dead, .score = 5, .name = "three", .respawnAtMs = 60500})
        .seat(6, Seat{.life = SeatLife::spectating, .score = 1, .name = "six"});
    VersionedState state = builder.state(8);
    editCore(state, [&](Core& changed) {
        // Read back later through readyActors, which must list slot 0 once the match has ended.
        std::get<ActiveSlot>(changed.slots[0].phase.value).actor.input.ready = true;
    });
    return state;
}

// Ends a dmm4 match in three ways and expects the same match state and the same body resets from
// each; the announcements depend on the cause.
TEST(FinishCandidate, ARequestEndsTheMatchAndResetsTheSeatedBodies) {
    struct Case {
        const char* name;
        MatchEndCause cause;
        bool endedInTheTransaction;  // as a sudden-death frag leaves it
    };
    const std::vector<Case> cases = {
        {"frag limit", MatchEndCause::fragLimit, false},
        {"sudden death already ended", MatchEndCause::fragLimit, true},
        {"vacated seat", MatchEndCause::seatVacancy, false},
    };
    const ActorId winner = TestStates::seatId(0);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState state = dmm4InPlay();
        Candidate candidate = Candidate::start(state);
        candidate.core.gameNow = GameTime{60033};
        // The committed score is still 5, so a final score of 6 shows that the result is built
        // from the working core.
        std::get<ActiveSlot>(candidate.core.slots[0].phase.value).actor.score = 6;
        // Ends the match beforehand with the same winner and time. Finishing must then arrive at
        // the same match state as in the other rows, and must still reset the bodies and announce
        // the end.
        if (c.endedInTheTransaction)
            candidate.core.match = endedMatchState(candidate.core, 0, GameTime{60033});
        candidate.effects = texts(2);
        candidate.matchEnd = MatchEndRequest{winner, c.cause};
        const auto commit = finishCandidate(state, candidate);
        ASSERT_TRUE(commit.has_value());

        Core ended = candidate.core;
        ended.match = endedMatchState(candidate.core, 0, GameTime{60033});
        const MatchState& match = commit->state.core.match;
        EXPECT_EQ(match, ended.match);
        EXPECT_EQ(match.phase, MatchPhase::postMatch);
        EXPECT_EQ(match.result, std::optional<SlotIndex>(SlotIndex::at<0>()));
        EXPECT_EQ(match.readyActors, (std::vector<uint64_t>{0}));

        std::vector<TransientEffect> expected = texts(2);
        for (const TransientEffect& e : matchEndEffects(ended, winner, c.cause))
            expected.push_back(e);
        EXPECT_EQ(commit->effects.list(), expected);
        // With a vacated seat no limit was hit and nobody won by play, so neither phrase may
        // appear. std::get also throws on an effect that is not a text, so this loop requires
        // texts throughout.
        if (c.cause == MatchEndCause::seatVacancy) {
            for (const TransientEffect& e : commit->effects.list()) {
                const std::string& text = std::get<TransientEffect::SendText>(e.value).text;
                EXPECT_EQ(text.find("hit."), std::string::npos) << text;
                EXPECT_EQ(text.find("wins the match."), std::string::npos) << text;
            }
        }

        // Slot 0 was alive and slot 3 already dead, and both must end up dead. Respawn is 1000 ms
        // after the end, 60033 + 1000 = 61033, which for slot 3 replaces the earlier 60500. Scores
        // are not touched by the reset.
        const std::vector<std::pair<uint64_t, int64_t>> seatedScores = {{0, 6}, {3, 5}};
        for (const auto& [slot, score] : seatedScores) {
            SCOPED_TRACE(slot);
            const Actor& actor =
                std::get<ActiveSlot>(commit->state.core.slots[slot].phase.value).actor;
            const auto* dead = std::get_if<DeadPlayer>(&actor.life.value);
            ASSERT_NE(dead, nullptr);
            EXPECT_EQ(dead->respawnAt, GameTime{61033});
            EXPECT_EQ(dead->body.resources.health, 0);
            EXPECT_EQ(actor.score, score);
        }
        // A spectator has no body to reset, so the whole slot stays equal to the candidate's.
        EXPECT_EQ(commit->state.core.slots[6], candidate.core.slots[6]);
        EXPECT_EQ(commit->state.core.entities.sounds->size(), 2u);
    }
}

// The reset adds 1000 ms to the game time, and the sum may not exceed 2147483647. Starting 999
// below gives 2147483648, one too many, and the whole commit is refused, match end included.
TEST(FinishCandidate, ABodyResetThatOverflowsTheClockCommitsNothing) {
    const VersionedState state = dmm4InPlay();
    Candidate candidate = Candidate::start(state);
    candidate.core.gameNow = GameTime{2147483647 - 999};
    candidate.matchEnd = MatchEndRequest{TestStates::seatId(0), MatchEndCause::timeLimit};
    const auto commit = finishCandidate(state, candidate);
    ASSERT_FALSE(commit.has_value());
    EXPECT_EQ(commit.error(), Error(Error::gameClockOverflow{}));
    EXPECT_EQ(state, dmm4InPlay());

    // Now the sum is exactly 2147483647, which is still allowed. The same candidate is used again,
    // so the refused attempt must have left it usable.
    candidate.core.gameNow = GameTime{2147483647 - 1000};
    EXPECT_TRUE(finishCandidate(state, candidate).has_value());
}

}  // namespace
}  // namespace StepTest
}  // namespace QzGameMachine

namespace QzGameMachine {
namespace StepTest {
namespace {

// Creation and commits mark the state as checked; any other way of building
// a state, or the state a move leaves behind, is checked in full again.
TEST(CheckedState, OnlyCreationAndCommitsRememberTheCheck) {
    const VersionedState created = stateAt(0);  // rebuilt by the constructor
    EXPECT_FALSE(VersionedState::remembersCheck(created));
    const auto initial = initialState();
    ASSERT_TRUE(initial.has_value());
    EXPECT_TRUE(VersionedState::remembersCheck(*initial));

    const auto commit = finishCommit(*initial, initial->core, texts(1));
    ASSERT_TRUE(commit.has_value());
    EXPECT_TRUE(VersionedState::remembersCheck(commit->state));
    VersionedState copy = commit->state;
    EXPECT_TRUE(VersionedState::remembersCheck(copy));
    // The right side is built by hand and so remembers no check, yet the two are equal: the memory
    // is not part of a state's value.
    EXPECT_EQ(copy, VersionedState(commit->state.core, MachineEpoch{4}, Revision{1}));
    const VersionedState moved = std::move(copy);
    EXPECT_TRUE(VersionedState::remembersCheck(moved));
    EXPECT_FALSE(VersionedState::remembersCheck(copy));  // NOLINT: the state a move left
    EXPECT_EQ(moved.core, commit->state.core);
    // Equal cores at different addresses: the state that was copied and then moved reads its own
    // core, not the one inside the commit it came from.
    EXPECT_NE(&moved.core, &commit->state.core);

    // A broken core wrapped by hand is checked in full, before a command
    // and at a commit on top of a checked base, with the same refusals.
    const VersionedState broken{brokenCore(initial->core), MachineEpoch{4}, Revision{0}};
    EXPECT_FALSE(VersionedState::wellFormed(broken));
    EXPECT_EQ(validateRequestEnvelope(broken, {1, MachineEpoch{4}, Revision{0}}).error(),
              Error(Error::invalidState{}));
    // A checked base does not vouch for the new core; the core handed to the commit is checked for
    // itself.
    EXPECT_EQ(finishCommit(*initial, broken.core, {}).error(),
              Error(Error::internalInvariantViolation{}));
    // The reverse is accepted: the broken core sits in the base, which the commit replaces, and
    // the new core is valid.
    EXPECT_TRUE(finishCommit(broken, initial->core, {}).has_value());
}

// An assigned state takes the other's value and memory, and its fields read
// its own storage.
TEST(CheckedState, AssignmentCarriesTheValueAndTheMemory) {
    const auto initial = initialState();
    ASSERT_TRUE(initial.has_value());
    VersionedState state = stateAt(7);
    state = *initial;
    EXPECT_TRUE(VersionedState::remembersCheck(state));
    EXPECT_EQ(state.revision, Revision{0});
    EXPECT_NE(&state.core, &initial->core);
    // Assigning an unchecked state must also clear the memory gained from the previous assignment.
    // If it stayed set, a state that was never checked would pass for a checked one.
    state = stateAt(9);
    EXPECT_FALSE(VersionedState::remembersCheck(state));
    EXPECT_EQ(state.revision, Revision{9});
}

}  // namespace
}  // namespace StepTest
}  // namespace QzGameMachine
