/*
 * Runs the two capture-the-flag touch commands, one for a flag and one for the base, on small
 * hand-built cores and compares the commit with the state before it. The fixtures build on one
 * another: touchCore seats the players, carrierCore adds a carried flag and a score, and the tests
 * alter copies to reach one rule at a time. A touch is refused, commits with nothing but a new
 * revision, or commits with one flag sound and an announcement. A capture that reaches the limit
 * also ends the match, either at once or, inside a contact resolution, as a pending end.
 */
#include "machine/step/CtfTouch.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "machine/types/Scoreboard.hpp"
#include "tests/machine/objectives/CtfFixtures.hpp"

namespace QzGameMachine {
namespace CtfTouchTest {
namespace {

using namespace CtfFixtures;
using QzGamelogicModel::RespawnMode;

// Slot 2: "p2" on cyan at cyan's base. Slot 3: "p3" on gold, far away.
// Slot 5: a cyan bot at gold's base.
Core touchCore() {
    // Slot 4 stays free, and the refusal cases rely on that for their empty seat.
    Core core = ctfCore();
    core = withHuman(std::move(core), 2, ObjectiveTeam::cyan, at(0, 0, 0));
    core = withHuman(std::move(core), 3, ObjectiveTeam::gold, at(1000, 3000, 0));
    core = withBot(std::move(core), 5, ObjectiveTeam::cyan, at(2000, 0, 0));
    return core;
}

// p2 carries gold's flag, cyan leads 4 to 1.
Core carrierCore() {
    // Flag index 0 is cyan's and index 1 is gold's, and the team scores use the same order. Cyan's
    // own flag stays at home, which a capture needs, so one base touch by p2 takes the score from
    // 4:1 to 5:1.
    Core core = withFlagState(touchCore(), 1, carriedBy(actorAt(2)));
    core.match.teamScores = TeamScores{4, 1};
    return core;
}

TransientEffect toAll(const std::string& text) {
    return TransientEffect::sendText(MessageAudience::all(), text, "");
}

// A touch without a result is still a commit: the revision rises by one while the core compares
// equal and no effect is sent. A failed fatal assertion returns from this helper and not from the
// calling test, so the callers make it the last step of a loop pass.
void expectUnchangedCommit(const VersionedState& before,
                           const std::expected<Commit, Error>& commit) {
    ASSERT_TRUE(commit) << repr(commit.error());
    EXPECT_EQ(commit->state.revision, Revision{before.revision.value + 1});
    EXPECT_EQ(commit->state.core, before.core);
    EXPECT_TRUE(commit->effects.empty());
}

// Exactly one flag sound, the last sound added: of the kind, without a
// source, at zero vectors, now. A body reset at a match end adds its death
// sounds before it.
void expectOneFlagSound(const Core& core, uint8_t kind) {
    const std::vector<SoundEntity>& sounds = *core.entities.sounds;
    // Reading back() of an empty list is undefined, so the helper has to stop here first.
    ASSERT_FALSE(sounds.empty());
    // Counting over the whole list catches a second flag sound even when it sits before the last
    // one. Death sounds fall outside 17 to 20 and are not counted.
    uint64_t flagSounds = 0;
    for (const SoundEntity& sound : sounds) {
        flagSounds += soundKindByte(sound.kind) >= 17 && soundKindByte(sound.kind) <= 20 ? 1 : 0;
    }
    EXPECT_EQ(flagSounds, 1u);
    const SoundEntity& last = sounds.back();
    EXPECT_EQ(soundKindByte(last.kind), kind);
    EXPECT_EQ(last.source, std::nullopt);
    EXPECT_EQ(last.position, Vec3F32{});
    EXPECT_EQ(last.velocity, Vec3F32{});
    EXPECT_EQ(last.startMs, core.gameNow.value);
}

using Touch = std::function<std::expected<Commit, Error>(const VersionedState&, ActorId)>;

// Several cases break two conditions at once, and the error that comes back shows which check runs
// first. The order is objective support, then the occupant of the slot, then its team, then its
// life.
TEST(CtfTouchCommands, CommonChecksInOrder) {
    // A core straight from its initial state has no flags installed and no one in slot 4, so the
    // refusal for slot 4 tells the two checks apart: it names the objective, not the actor.
    Core noWorld = Core::initial(ctfRules(), MonotonicDurationNs{1000}, 1);
    Core tdm = touchCore();
    tdm.rules.mode = RespawnMode::tdm;
    tdm.entities.ctf.reset();
    Core unassigned = touchCore();
    // Having no team is reported with the same error as a mode without flags, although the flags
    // are installed here.
    activeAt(unassigned, 2).actor.team = RespawnTeam::unassigned;
    Core dead = touchCore();
    activeAt(dead, 2).actor.life = PlayerLife{DeadPlayer{bodyAt(at(0, 0, 0)), GameTime{9000}}};
    Core spectating = touchCore();
    activeAt(spectating, 2).actor.life = PlayerLife{};
    struct Case {
        const char* name;
        Core core;
        ActorId actor;
        Error refusal;
    };
    const std::vector<Case> cases = {
        {"another mode", tdm, actorAt(2), Error::ctfObjectiveUnsupported{actorAt(2)}},
        {"objectives not installed, before the slot", noWorld, actorAt(4),
         Error::ctfObjectiveUnsupported{actorAt(4)}},
        {"free slot", touchCore(), actorAt(4), Error::actorUnavailable{actorAt(4)}},
        {"older occupant", touchCore(), ActorId{2, OccupantEpoch{0}},
         Error::actorUnavailable{ActorId{2, OccupantEpoch{0}}}},
        {"no team, before life",
         [&] {
             // This copy has neither a team nor a living body. The expected error is the one for
             // the team, so a swap of the two checks would show up as combatantNotAlive.
             Core c = unassigned;
             activeAt(c, 2).actor.life = PlayerLife{};
             return c;
         }(),
         actorAt(2), Error::ctfObjectiveUnsupported{actorAt(2)}},
        {"no team", unassigned, actorAt(2), Error::ctfObjectiveUnsupported{actorAt(2)}},
        {"dead", dead, actorAt(2), Error::combatantNotAlive{actorAt(2)}},
        {"spectating", spectating, actorAt(2), Error::combatantNotAlive{actorAt(2)}},
    };
    // The wrappers give both commands one signature, with gold fixed as the touched flag. The 8
    // cases run through both, 16 touches in all, which keeps the two commands to the same refusals
    // in the same order.
    const std::vector<std::pair<const char*, Touch>> touches = {
        {"flag", [](const VersionedState& s,
                    ActorId a) { return applyCtfTouchFlag(s, a, ObjectiveTeam::gold); }},
        {"base", [](const VersionedState& s, ActorId a) { return applyCtfTouchBase(s, a); }},
    };
    for (const auto& [touchName, touch] : touches) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string{touchName} + ": " + c.name);
            const std::expected<Commit, Error> commit = touch(versioned(c.core), c.actor);
            // The error may be read only when there is no value, so this has to be a fatal check.
            ASSERT_FALSE(commit);
            EXPECT_EQ(commit.error(), c.refusal);
        }
    }
}

TEST(CtfTouchFlag, TouchesThatChangeNothingCommitWithoutChange) {
    struct Case {
        const char* name;
        Core core;
        ActorId actor;
        ObjectiveTeam flag;
    };
    // A flag at home is of no use to its own team, and a flag in someone's hands cannot be touched
    // away, not even by its carrier. Bots neither take the enemy flag nor return their own dropped
    // one, where a human in the same place would do both.
    const std::vector<Case> cases = {
        {"own flag at home", touchCore(), actorAt(2), ObjectiveTeam::cyan},
        {"own flag carried", withFlagState(touchCore(), 0, carriedBy(actorAt(3))), actorAt(2),
         ObjectiveTeam::cyan},
        {"enemy flag carried", withFlagState(touchCore(), 1, carriedBy(actorAt(2))), actorAt(2),
         ObjectiveTeam::gold},
        {"enemy flag while carrying one", withFlagState(touchCore(), 0, carriedBy(actorAt(3))),
         actorAt(3), ObjectiveTeam::gold},
        {"a bot at the enemy flag", touchCore(), actorAt(5), ObjectiveTeam::gold},
        {"a bot at its dropped flag", withFlagState(touchCore(), 0, droppedAt(at(9, 9, 9), 90000)),
         actorAt(5), ObjectiveTeam::cyan},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState before = versioned(c.core);
        expectUnchangedCommit(before, applyCtfTouchFlag(before, c.actor, c.flag));
    }
}

// Covers the three flag events: taking from home, taking a dropped flag and returning one's own.
// The command does not measure distance: p2 at the origin takes gold's flag from its home at
// gold's base, so deciding that there was contact is up to the caller.
TEST(CtfTouchFlag, AnEventGivesOneSoundAndOneAnnouncement) {
    struct Case {
        const char* name;
        Core core;
        ActorId actor;
        ObjectiveTeam flag;
        CtfFlagState cyanAfter;
        CtfFlagState goldAfter;
        std::string text;
        uint8_t soundKind;
    };
    const std::vector<Case> cases = {
        {"take at home", touchCore(), actorAt(2), ObjectiveTeam::gold, home(),
         carriedBy(actorAt(2)), "'p2' took the gold flag.", 17},
        {"take dropped", withFlagState(touchCore(), 0, droppedAt(at(9, 9, 9), 90000)), actorAt(3),
         ObjectiveTeam::cyan, carriedBy(actorAt(3)), home(), "'p3' took the cyan flag.", 17},
        {"return", withFlagState(touchCore(), 1, droppedAt(at(9, 9, 9), 90000)), actorAt(3),
         ObjectiveTeam::gold, home(), home(), "'p3' returned the gold flag.", 19},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState before = versioned(c.core);
        const std::expected<Commit, Error> commit = applyCtfTouchFlag(before, c.actor, c.flag);
        ASSERT_TRUE(commit) << repr(commit.error());
        EXPECT_EQ(commit->effects.list(), std::vector<TransientEffect>{toAll(c.text)});
        const Core& after = commit->state.core;
        expectOneFlagSound(after, c.soundKind);
        EXPECT_EQ(flag(*after.entities.ctf, 0).state, c.cyanAfter);
        EXPECT_EQ(flag(*after.entities.ctf, 1).state, c.goldAfter);
        // The expected core is the old one with the new flags and sounds copied in. Those two were
        // checked above, so the comparison fails if the command touches anything else, such as
        // scores or a player's body.
        Core expected = before.core;
        expected.entities.ctf = after.entities.ctf;
        expected.entities.sounds = after.entities.sounds;
        EXPECT_EQ(after, expected);
    }
}

TEST(CtfTouchBase, TouchesThatChangeNothingCommitWithoutChange) {
    // p2 still carries gold's flag and cyan's is at home, so this touch would capture if no match
    // end were pending. The phase alone is not what stops it, since a capture in postMatch without
    // a pending end still scores in the next test.
    Core pending = carrierCore();
    pending.contactResolutionOpen = true;
    pending.match = MatchState::ended(pending.match, SlotIndex::at<3>(), GameTime{kNowMs});
    pending.postMatchActor = PostMatchActor{actorAt(3), MatchEndCause::fragLimit};
    struct Case {
        const char* name;
        Core core;
        ActorId actor;
    };
    // Carrying the enemy flag is not enough: with cyan's own flag carried or dropped, the base
    // touch leaves gold's flag with p2 and the score at 4:1.
    const std::vector<Case> cases = {
        {"carries nothing", touchCore(), actorAt(2)},
        {"a bot carries nothing", touchCore(), actorAt(5)},
        {"own flag carried", withFlagState(carrierCore(), 0, carriedBy(actorAt(3))), actorAt(2)},
        {"own flag dropped", withFlagState(carrierCore(), 0, droppedAt(at(9, 9, 9), 90000)),
         actorAt(2)},
        {"a match end pending", pending, actorAt(2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState before = versioned(c.core);
        expectUnchangedCommit(before, applyCtfTouchBase(before, c.actor));
    }
}

TEST(CtfTouchBase, CapturesWithoutEndingTheMatch) {
    struct Case {
        const char* name;
        uint64_t captureLimit;
        MatchPhase phase;
    };
    // The capture brings cyan to 5. A limit of 0 means no limit, since 5 would otherwise be past
    // it; 6 is not reached; and a limit of 5 ends the match only from the active phase.
    const std::vector<Case> cases = {
        {"no limit", 0, MatchPhase::active},
        {"limit not reached", 6, MatchPhase::active},
        {"limit reached in warmup", 5, MatchPhase::warmup},
        {"limit reached after the match", 5, MatchPhase::postMatch},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = carrierCore();
        core.rules.captureLimit = c.captureLimit;
        core.match.phase = c.phase;
        // The player's own count is separate from the team score: it goes from 254 to 255 while
        // the team goes from 4 to 5.
        activeAt(core, 2).actor.captures = 254;
        const VersionedState before = versioned(core);
        const std::expected<Commit, Error> commit = applyCtfTouchBase(before, actorAt(2));
        ASSERT_TRUE(commit) << repr(commit.error());
        EXPECT_EQ(commit->effects.list(),
                  std::vector<TransientEffect>{toAll("'p2' captured the gold flag!")});
        const Core& after = commit->state.core;
        expectOneFlagSound(after, 20);
        EXPECT_EQ(flag(*after.entities.ctf, 1).state, home());
        EXPECT_EQ(after.match.teamScores, (TeamScores{5, 1}));
        EXPECT_EQ(after.match.phase, c.phase);
        EXPECT_EQ(capturesAt(after, 2), 255);
    }
}

TEST(CtfTouchBase, ACaptureAtTheLimitEndsTheMatch) {
    struct Case {
        const char* name;
        TeamScores scores;
        uint64_t captureLimit;
    };
    // The capturer wins even when only the other team stands at a lowered limit.
    const std::vector<Case> cases = {
        {"capturing team reaches the limit", TeamScores{4, 1}, 5},
        {"other team already past a lowered limit", TeamScores{1, 4}, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = carrierCore();
        // In the second case cyan rises from 1 to 2, still below the limit of 3, while gold
        // already has 4. The match ends all the same, with p2's slot as the result.
        core.match.teamScores = c.scores;
        core.rules.captureLimit = c.captureLimit;
        const VersionedState before = versioned(core);
        const std::expected<Commit, Error> commit = applyCtfTouchBase(before, actorAt(2));
        ASSERT_TRUE(commit) << repr(commit.error());
        const Core& after = commit->state.core;
        EXPECT_EQ(after.match.phase, MatchPhase::postMatch);
        EXPECT_EQ(after.match.result, std::optional<SlotIndex>{SlotIndex::at<2>()});
        EXPECT_EQ(after.match.endedAt, std::optional<GameTime>{GameTime{kNowMs}});
        // Outside a contact resolution the command completes the end itself, so no actor is left
        // waiting for it.
        EXPECT_EQ(after.postMatchActor, std::nullopt);
        expectOneFlagSound(after, 20);

        // The end is announced from the ended core before its bodies are reset.
        Core ended = core;
        // Repeats the capture by hand: score, the player's count, flag back home, and the match
        // ended last so that it is built from the raised score. The end effects are computed from
        // this core, so a step left out here could change the expected texts.
        ended.match.teamScores = incrementCtf(ended.match.teamScores, ObjectiveTeam::cyan);
        activeAt(ended, 2).actor.captures = 1;
        ended.entities.ctf = setFlagState(*ended.entities.ctf, 1, home());
        ended.match = MatchState::ended(ended.match, SlotIndex::at<2>(), GameTime{kNowMs});
        std::vector<TransientEffect> expected{toAll("'p2' captured the gold flag!")};
        for (const TransientEffect& e :
             matchEndEffects(ended, actorAt(2), MatchEndCause::captureLimit)) {
            expected.push_back(e);
        }
        EXPECT_EQ(commit->effects.list(), expected);
        // Guards the index below. The capture is announced first, so the headline of the match end
        // is the second effect.
        ASSERT_GE(expected.size(), 2u);
        EXPECT_EQ(std::get<TransientEffect::SendText>(expected[1].value).text, "Capturelimit hit.");
    }
}

// With a resolution open, the match is already in postMatch with its result, but the end effects
// are held back. The capturing actor and the cause are stored in the core instead, and the
// resolution stays open.
TEST(CtfTouchBase, InsideAContactResolutionTheMatchEndIsLeftPending) {
    Core core = carrierCore();
    core.rules.captureLimit = 5;
    core.contactResolutionOpen = true;
    const VersionedState before = versioned(core);
    const std::expected<Commit, Error> commit = applyCtfTouchBase(before, actorAt(2));
    ASSERT_TRUE(commit) << repr(commit.error());
    EXPECT_EQ(commit->effects.list(),
              std::vector<TransientEffect>{toAll("'p2' captured the gold flag!")});
    const Core& after = commit->state.core;
    EXPECT_EQ(after.match.phase, MatchPhase::postMatch);
    EXPECT_EQ(after.match.result, std::optional<SlotIndex>{SlotIndex::at<2>()});
    EXPECT_EQ(
        after.postMatchActor,
        (std::optional<PostMatchActor>{PostMatchActor{actorAt(2), MatchEndCause::captureLimit}}));
    EXPECT_TRUE(after.contactResolutionOpen);
    expectOneFlagSound(after, 20);

    // The end reset every seated body, so a second touch in the same
    // resolution comes from a dead player: refused, and the resolution passes
    // such a touch over.
    Core again = after;
    // Hands the flag back to p2, so the refusal that follows is due to the dead body and not to
    // empty hands.
    again = withFlagState(std::move(again), 1, carriedBy(actorAt(2)));
    const VersionedState second = VersionedState{again, kEpoch, commit->state.revision};
    const auto secondTouch = applyCtfTouchBase(second, actorAt(2));
    ASSERT_FALSE(secondTouch.has_value());
    EXPECT_EQ(secondTouch.error(), Error{Error::combatantNotAlive{actorAt(2)}});
}

}  // namespace
}  // namespace CtfTouchTest
}  // namespace QzGameMachine
