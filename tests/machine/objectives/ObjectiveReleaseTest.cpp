/*
 * Checks that releasing an actor's hold on an objective changes what the current game mode owns
 * and leaves the rest of the core alone. holderCore builds a world in which the slot 2 player
 * carries a flag and, depending on the round passed in, may hold the soul as well, so a release
 * acting on the wrong objective would show. The first two tests call
 * releaseObjectiveParticipationBy and compare the whole resulting core with a copy that carries
 * just the expected change. The last one covers refusals: a clock that would overflow, a won round
 * and a drop pose that is not finite.
 */
#include "machine/objectives/ObjectiveRelease.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tests/machine/objectives/CtfFixtures.hpp"

namespace QzGameMachine {
namespace ObjectiveReleaseTest {
namespace {

using namespace CtfFixtures;
using namespace Step::Internal;
using QzGamelogicModel::RespawnMode;

constexpr uint64_t kMax = UINT64_MAX;
const ActorId kHolder = actorAt(2);
const ActorId kOther = actorAt(3);
const SacrificeParticipant kHolderCyan{kHolder, ObjectiveTeam::cyan};
const SacrificeParticipant kOtherGold{kOther, ObjectiveTeam::gold};

SacrificeRoundState opening(SacrificeOpeningSoul soul) {
    return SacrificeRoundState{std::move(soul)};
}

// Gold is the securing team and the second obelisk is cyan's home, so the cyan holder is an
// opponent of the securing team and can be its extractor. The default points 10 and 20 differ from
// each other and from zero, so a release that reset or swapped them would be noticed.
SacrificeRoundState assigned(SacrificeAssignedSoul soul,
                             SacrificeRoundPoints points = {
                                 SacrificeRoundPoints::Running{10, 20}}) {
    return SacrificeRoundState{SacrificeAssignedRound{
        std::move(points), std::move(soul), SacrificeObelisk::second, ObjectiveTeam::gold}};
}

// 1200 ms of extraction are done and the saved scoring clock stands at 345. A release must bring
// back the 345 and discard the 1200.
const SacrificeExtraction kExtraction{kHolderCyan, 1200, SacrificeScoringClock{345}};

// The holder in slot 2 stands at (30, 40, 50), previously (31, 41, 51), moving (1, 2, 3).
Core holderCore(RespawnMode mode, std::optional<SacrificeRoundState> round, uint64_t nowMs = 8000) {
    AlivePlayer body = bodyAt(at(30, 40, 50), at(1, 2, 3));
    body.previousPosition = at(31, 41, 51);
    Core core = ctfCore();
    core = withOccupant(std::move(core), 2, humanActor(2, RespawnTeam::cyan, PlayerLife{body}));
    core = withHuman(std::move(core), 3, ObjectiveTeam::gold, at(0, 0, 0));
    // The flag is carried whatever mode is set below, so in sacrifice mode it must survive the
    // release, just as the soul must in ctf mode.
    core = withFlagState(std::move(core), 1, carriedBy(kHolder));
    core.rules.mode = mode;
    core.sacrificeRound = std::move(round);
    core.gameNow = GameTime{nowMs};
    return core;
}

// The soul takes over the holder's position, previous position and velocity unchanged. Dropped at
// 8000, it returns at 38000 and its dropper cannot retake it before 9000.
SacrificeDroppedSoul soulDroppedByHolder(uint64_t nowMs) {
    return SacrificeDroppedSoul{
        SacrificeSoulMotion{at(30, 40, 50), at(31, 41, 51), at(1, 2, 3), nowMs + 30000}, kHolder,
        nowMs + 1000};
}

TEST(ReleaseObjectiveParticipation, EveryModeReleasesOnlyItsOwnObjective) {
    const SacrificeRoundState carried = assigned({kHolderCyan});
    for (const RespawnMode mode :
         {RespawnMode::ffa, RespawnMode::duel, RespawnMode::tdm, RespawnMode::ctf,
          RespawnMode::midairRocket, RespawnMode::clanArena, RespawnMode::dmm4,
          RespawnMode::sacrifice}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const Core core = holderCore(mode, carried);
        const std::expected<ObjectiveReleaseResult, Error> released =
            releaseObjectiveParticipationBy(core, kHolder);
        ASSERT_TRUE(released);
        Core expected = core;
        if (mode == RespawnMode::ctf) {
            // The ctf expectation comes from the flag operation itself, so what is tested here is
            // the dispatch. The two checks below make sure that a flag really was dropped and that
            // one effect came with it.
            expected = releaseCtfCarrierBy(core, kHolder)->core;
            EXPECT_EQ(released->effects.size(), 1u);
            EXPECT_TRUE(std::holds_alternative<CtfDroppedFlag>(
                flag(*released->core.entities.ctf, 1).state.value));
        } else if (mode == RespawnMode::sacrifice) {
            expected.sacrificeRound = assigned({soulDroppedByHolder(8000)});
            EXPECT_TRUE(released->effects.empty());
        } else {
            EXPECT_TRUE(released->effects.empty());
        }
        EXPECT_EQ(released->core, expected);
    }
}

TEST(ReleaseObjectiveParticipation, SacrificeHolderCases) {
    // Dropped by the slot 3 player, with immunity until 8500 and the return due at 9000. The
    // core's clock is at 8000, and a release by the holder must leave this soul as it is.
    const SacrificeDroppedSoul byOther{
        SacrificeSoulMotion{at(0, 0, 0), at(0, 0, 0), at(0, 0, 0), 9000}, kOther, 8500};
    struct Case {
        const char* name;
        std::optional<SacrificeRoundState> before;
        std::optional<SacrificeRoundState> after;  // none: the core unchanged
    };
    const std::vector<Case> cases = {
        {"opening carrier", opening({kHolderCyan}), opening({soulDroppedByHolder(8000)})},
        {"assigned carrier", assigned({kHolderCyan}), assigned({soulDroppedByHolder(8000)})},
        // The recorded team is not compared, only the actor.
        {"carrier recorded on the other team",
         opening({SacrificeParticipant{kHolder, ObjectiveTeam::gold}}),
         opening({soulDroppedByHolder(8000)})},
        {"extractor", assigned({kExtraction}), assigned({SacrificeScoringClock{345}})},
        {"another carrier", assigned({kOtherGold}), std::nullopt},
        {"another extractor", assigned({SacrificeExtraction{kOtherGold, 5, {}}}), std::nullopt},
        {"waiting", opening({SacrificeOpeningSoul::Waiting{9000}}), std::nullopt},
        {"available", opening({SacrificeOpeningSoul::Available{}}), std::nullopt},
        {"dropped", opening({byOther}), std::nullopt},
        {"secured", assigned({SacrificeScoringClock{7}}), std::nullopt},
        {"no round", std::nullopt, std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Core core = holderCore(RespawnMode::sacrifice, c.before);
        const std::expected<ObjectiveReleaseResult, Error> released =
            releaseObjectiveParticipationBy(core, kHolder);
        ASSERT_TRUE(released);
        EXPECT_TRUE(released->effects.empty());
        Core expected = core;
        // Without an after state, expected stays equal to the input, so any change to the round
        // fails the comparison.
        if (c.after) {
            expected.sacrificeRound = c.after;
        }
        EXPECT_EQ(released->core, expected);

        // A second release in the same transaction finds nothing to let go.
        const std::expected<ObjectiveReleaseResult, Error> again =
            releaseObjectiveParticipationBy(released->core, kHolder);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->core, released->core);
    }
}

TEST(ReleaseObjectiveParticipation, SacrificeRefusals) {
    // Cyan has won and 40 is the loser's score. A carried or extracted soul does not fit a won
    // round, so a release that finds one must report internalInvariantViolation.
    const SacrificeRoundPoints won{SacrificeRoundPoints::Decided{40, ObjectiveTeam::cyan}};
    Core unstablePose = holderCore(RespawnMode::sacrifice, opening({kHolderCyan}));
    // These bits are positive infinity in binary32. The velocity has to be spoiled before the case
    // table is built, because the table takes a copy of this core.
    std::get<AlivePlayer>(activeAt(unstablePose, 2).actor.life.value).velocity.x =
        F32Bits{0x7F800000u};
    struct Case {
        const char* name;
        Core core;
        ActorId actor;
        std::optional<Error> refusal;
        std::optional<SacrificeRoundState> after = std::nullopt;  // without a refusal
    };
    // A drop adds 1000 ms for the immunity and 30000 ms for the return. At kMax - 29999 the
    // immunity end still fits while the return time is one past the range; at kMax - 999 both sums
    // overflow. Where nothing is dropped no time is added, so even a clock at kMax is no obstacle.
    const std::vector<Case> cases = {
        {"immunity end overflows",
         holderCore(RespawnMode::sacrifice, assigned({kHolderCyan}), kMax - 999), kHolder,
         Error{Error::gameClockOverflow{}}},
        {"return time overflows",
         holderCore(RespawnMode::sacrifice, opening({kHolderCyan}), kMax - 29999), kHolder,
         Error{Error::gameClockOverflow{}}},
        {"no carrier at the clock's end",
         holderCore(RespawnMode::sacrifice, opening({kHolderCyan}), kMax), kOther, std::nullopt,
         opening({kHolderCyan})},
        // A cancelled extraction sets no time.
        {"extractor at the clock's end",
         holderCore(RespawnMode::sacrifice, assigned({kExtraction}), kMax), kHolder, std::nullopt,
         assigned({SacrificeScoringClock{345}})},
        {"ctf return time overflows", holderCore(RespawnMode::ctf, std::nullopt, kMax - 29999),
         kHolder, Error{Error::gameClockOverflow{}}},
        {"carried in a won round", holderCore(RespawnMode::sacrifice, assigned({kHolderCyan}, won)),
         kHolder, Error{Error::internalInvariantViolation{}}},
        {"extracting in a won round",
         holderCore(RespawnMode::sacrifice, assigned({kExtraction}, won)), kHolder,
         Error{Error::internalInvariantViolation{}}},
        {"drop pose not stable", unstablePose, kHolder, Error{Error::internalInvariantViolation{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::expected<ObjectiveReleaseResult, Error> released =
            releaseObjectiveParticipationBy(c.core, c.actor);
        if (c.refusal) {
            // Leaves the test before error() is read from a result that holds a value, which would
            // be undefined.
            ASSERT_FALSE(released);
            EXPECT_EQ(released.error(), *c.refusal);
        } else {
            ASSERT_TRUE(released);
            EXPECT_EQ(released->core.sacrificeRound, c.after);
        }
    }
}

}  // namespace
}  // namespace ObjectiveReleaseTest
}  // namespace QzGameMachine
