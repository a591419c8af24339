/*
 * Checks the steps around the contact pass: installing the two flags into the entity table,
 * releasing a flag from its carrier, and turning objective events into texts and cues. Cores and
 * flag states come from the shared fixtures, and the tests then edit the condition they are about.
 * The drop, release and announcement tests also use an actor id with epoch 0, which shares a slot
 * with the present occupant but must not be taken for him. Refusals come in two forms: the
 * installer answers an empty optional, the release an error value.
 */
#include "machine/objectives/CtfInstall.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "machine/types/EntityTable.hpp"
#include "tests/machine/objectives/CtfFixtures.hpp"

namespace QzGameMachine {
namespace CtfInstallTest {
namespace {

using namespace CtfFixtures;
using namespace Step::Internal;

// Serves both as the last serial a counter can give and as the last moment of the game clock.
constexpr uint64_t kMax = UINT64_MAX;

// Entity slots 6 and 7 hold cyan's and gold's flag. The array is copied out, edited and wrapped in
// a new Shared, so the table passed in keeps its own counters.
EntityTable withGenerations(const EntityTable& table, CounterState six, CounterState seven) {
    std::array<CounterState, maxDynamicEntitySlots> generations = *table.entityGenerations;
    generations[6] = six;
    generations[7] = seven;
    EntityTable next = table;
    next.entityGenerations = Shared<std::array<CounterState, maxDynamicEntitySlots>>(generations);
    return next;
}

TransientEffect toAll(const std::string& text) {
    return TransientEffect::sendText(MessageAudience::all(), text, "");
}

// The two counters start at different values, 41 and 9, so a mix-up of the slots would show. Each
// flag takes the current value as its serial and leaves the counter one higher, at 42 and 10.
TEST(InstallCtfObjectives, FlagsAtBaseWithSerialsFromTheirCounters) {
    const EntityTable table =
        withGenerations(EntityTable::empty(), CounterState::next(41), CounterState::next(9));
    const std::optional<EntityTable> installed = installCtfObjectives(table);
    ASSERT_TRUE(installed);
    const CtfObjectiveState expected{
        CtfFlagEntity{DynamicEntityId{6, 41}, home(), F32Bits{0x43480000u}, ObjectiveTeam::cyan},
        CtfFlagEntity{DynamicEntityId{7, 9}, home(), F32Bits{0x43480000u}, ObjectiveTeam::gold}};
    EXPECT_EQ(installed->ctf, std::optional<CtfObjectiveState>{expected});
    EXPECT_EQ((*installed->entityGenerations)[6], CounterState::next(42));
    EXPECT_EQ((*installed->entityGenerations)[7], CounterState::next(10));
    // A neighbouring slot's counter must not move.
    EXPECT_EQ((*installed->entityGenerations)[5], CounterState::next(0));

    // Installing again overwrites the flags in play with fresh ones at base.
    EntityTable inPlay = *installed;
    // One flag is carried and the other dropped, so the second install has both kinds of state to
    // overwrite.
    inPlay.ctf = setFlagState(*inPlay.ctf, 1, carriedBy(actorAt(2)));
    inPlay.ctf = setFlagState(*inPlay.ctf, 0, droppedAt(at(1, 2, 3), 700));
    const std::optional<EntityTable> again = installCtfObjectives(inPlay);
    ASSERT_TRUE(again);
    // The serials continue from the first install, 41 to 42 and 9 to 10, so an id held from before
    // no longer matches the new flag.
    EXPECT_EQ(again->ctf->first, (CtfFlagEntity{DynamicEntityId{6, 42}, home(),
                                                F32Bits{0x43480000u}, ObjectiveTeam::cyan}));
    EXPECT_EQ(again->ctf->second, (CtfFlagEntity{DynamicEntityId{7, 10}, home(),
                                                 F32Bits{0x43480000u}, ObjectiveTeam::gold}));
}

// Both flags need a serial, so one exhausted counter is enough to refuse the whole install,
// whichever team it belongs to.
TEST(InstallCtfObjectives, ExhaustedCountersAnswerNone) {
    struct Case {
        const char* name;
        CounterState six;
        CounterState seven;
        bool installs;
    };
    const std::vector<Case> cases = {
        {"cyan's counter exhausted", CounterState::exhausted(), CounterState::next(0), false},
        {"gold's counter exhausted", CounterState::next(0), CounterState::exhausted(), false},
        // The last serial is still handed out; the counter is exhausted after it.
        {"last serials", CounterState::next(kMax), CounterState::next(kMax), true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const EntityTable table = withGenerations(EntityTable::empty(), c.six, c.seven);
        const std::optional<EntityTable> installed = installCtfObjectives(table);
        ASSERT_EQ(installed.has_value(), c.installs);
        if (installed) {
            // The largest value is a valid serial. Only the step after it is impossible, so the
            // counter turns exhausted instead of wrapping to 0.
            EXPECT_EQ(installed->ctf->first.id, (DynamicEntityId{6, kMax}));
            EXPECT_TRUE((*installed->entityGenerations)[7].isExhausted());
        }
    }
}

TEST(ObjectiveDropPose, TheBodyAliveOrKeptAtDeathElseZero) {
    AlivePlayer body = bodyAt(at(1, 2, 3), at(7, 8, 9));
    // Gives position, previous position and velocity three different values, so the pose below
    // would reveal swapped fields.
    body.previousPosition = at(4, 5, 6);
    Core core = ctfCore();
    core = withOccupant(std::move(core), 0, humanActor(0, RespawnTeam::cyan, PlayerLife{body}));
    core =
        withOccupant(std::move(core), 1,
                     humanActor(1, RespawnTeam::cyan, PlayerLife{DeadPlayer{body, GameTime{9}}}));
    // This player is present but has no body, neither alive nor kept from a death, so there is
    // nothing to take a pose from.
    core = withOccupant(std::move(core), 2, humanActor(2, RespawnTeam::cyan, PlayerLife{}));
    const ObjectiveDropPose pose{at(1, 2, 3), at(4, 5, 6), at(7, 8, 9)};
    EXPECT_EQ(objectiveDropPose(core, actorAt(0)), pose);
    EXPECT_EQ(objectiveDropPose(core, actorAt(1)), pose);
    EXPECT_EQ(objectiveDropPose(core, actorAt(2)), ObjectiveDropPose{});
    // Slot 0 does hold a living body, but for epoch 1. An id with epoch 0 must get the zero pose,
    // not the body of his successor.
    EXPECT_EQ(objectiveDropPose(core, ActorId{0, OccupantEpoch{0}}), ObjectiveDropPose{});
}

// Gold's flag carried by "p2" (cyan), standing at (30, 40, 50) moving (1, 0, 0).
Core carrierCore(uint64_t nowMs) {
    // The clock is a parameter because the release derives the flag's return time from it.
    Core core = withHuman(ctfCore(), 2, ObjectiveTeam::cyan, at(30, 40, 50), at(1, 0, 0));
    core = withFlagState(std::move(core), 1, carriedBy(actorAt(2)));
    core.gameNow = GameTime{nowMs};
    return core;
}

// The flag is due back 30000 ms after the drop: 12000 + 30000 = 42000. Its positions and velocity
// are those of the carrier's body.
TEST(ReleaseCtfCarrier, DropsTheCarriedFlagAtTheBody) {
    const Core core = carrierCore(12000);
    const std::expected<ObjectiveReleaseResult, Error> released =
        releaseCtfCarrierBy(core, actorAt(2));
    ASSERT_TRUE(released);
    EXPECT_EQ(flag(*released->core.entities.ctf, 1).state,
              (CtfFlagState{
                  CtfDroppedFlag{at(30, 40, 50), at(30, 40, 50), at(1, 0, 0), GameTime{42000}}}));
    // Releasing one flag leaves the other as it was.
    EXPECT_EQ(flag(*released->core.entities.ctf, 0).state, home());
    EXPECT_EQ(released->effects,
              std::vector<TransientEffect>{toAll("'p2' dropped the gold flag.")});
    const std::vector<SoundEntity>& sounds = *released->core.entities.sounds;
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(soundKindByte(sounds[0].kind), 18);
    // The cue belongs to no entity and no place: it has no source and a zero position and
    // velocity, though the flag itself fell at (30, 40, 50).
    EXPECT_EQ(sounds[0].source, std::nullopt);
    EXPECT_EQ(sounds[0].position, Vec3F32{});
    EXPECT_EQ(sounds[0].velocity, Vec3F32{});
    EXPECT_EQ(sounds[0].startMs, 12000u);
    // The carrier's own record is untouched, and the result holds the invariant.
    EXPECT_EQ(released->core.slots, core.slots);
    EXPECT_TRUE(Core::wellFormed(kEpoch, released->core));
}

// An actor without a flag is a normal outcome and returns the core unchanged. An error arises only
// when there is a flag to drop and its return time does not fit the clock.
TEST(ReleaseCtfCarrier, NothingToReleaseAndClockOverflow) {
    Core noObjective = carrierCore(12000);
    // Removes the flags but keeps the player who carried one, so the release has to cope with an
    // absent objective.
    noObjective.entities.ctf.reset();
    struct Case {
        const char* name;
        Core core;
        ActorId actor;
        std::optional<Error> refusal;  // none: unchanged, no effects
    };
    // The carrier is looked up before any time is computed, so an actor with no flag succeeds even
    // at the clock's end. In the last case kMax - 29999 + 30000 would be one past the maximum.
    const std::vector<Case> cases = {
        {"carries nothing", carrierCore(12000), actorAt(3), std::nullopt},
        {"an older occupant of the carrier's slot", carrierCore(12000),
         ActorId{2, OccupantEpoch{0}}, std::nullopt},
        {"no objective", noObjective, actorAt(2), std::nullopt},
        {"carries nothing at the clock's end", carrierCore(kMax), actorAt(3), std::nullopt},
        {"return time overflows", carrierCore(kMax - 29999), actorAt(2),
         Error{Error::gameClockOverflow{}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::expected<ObjectiveReleaseResult, Error> released =
            releaseCtfCarrierBy(c.core, c.actor);
        if (c.refusal) {
            ASSERT_FALSE(released);
            EXPECT_EQ(released.error(), *c.refusal);
        } else {
            ASSERT_TRUE(released);
            EXPECT_EQ(released->core, c.core);
            EXPECT_TRUE(released->effects.empty());
        }
    }
    // The other side of the limit: kMax - 30000 + 30000 is exactly kMax, which is still a valid
    // return time.
    const std::expected<ObjectiveReleaseResult, Error> last =
        releaseCtfCarrierBy(carrierCore(kMax - 30000), actorAt(2));
    ASSERT_TRUE(last);
    EXPECT_EQ(std::get<CtfDroppedFlag>(flag(*last->core.entities.ctf, 1).state.value).returnAt,
              GameTime{kMax});
}

TEST(CtfEventAnnouncements, TextsAndCues) {
    Core core = withHuman(ctfCore(), 2, ObjectiveTeam::cyan, at(0, 0, 0));
    // Replaces the fixture's "p2", so the expected texts show that the name is read from the actor
    // in the core.
    activeAt(core, 2).actor.name = "Ann";
    const ActorId ann = actorAt(2);
    // Same slot as Ann but an older epoch. The name lookup finds nobody, and the text gets an
    // empty name between the quotes instead of hers.
    const ActorId gone = ActorId{2, OccupantEpoch{0}};
    struct Case {
        CtfObjectiveEvent event;
        std::string text;
        CtfCue cue;
    };
    // A return names a player only if the cause is a teammate's touch and an actor is given. A
    // timeout with an actor, or a touch without one, falls back to the nameless text.
    const std::vector<Case> cases = {
        {{CtfObjectiveEvent::Taken{ann, ObjectiveTeam::gold}},
         "'Ann' took the gold flag.",
         CtfCue::taken},
        {{CtfObjectiveEvent::Returned{ann, CtfFlagReturnCause::teammateTouch, ObjectiveTeam::cyan}},
         "'Ann' returned the cyan flag.",
         CtfCue::returned},
        {{CtfObjectiveEvent::Returned{ann, CtfFlagReturnCause::timeout, ObjectiveTeam::gold}},
         "The gold flag returned home.",
         CtfCue::returned},
        {{CtfObjectiveEvent::Returned{std::nullopt, CtfFlagReturnCause::teammateTouch,
                                      ObjectiveTeam::cyan}},
         "The cyan flag returned home.",
         CtfCue::returned},
        {{CtfObjectiveEvent::Captured{ann, ObjectiveTeam::gold}},
         "'Ann' captured the gold flag!",
         CtfCue::captured},
        {{CtfObjectiveEvent::Taken{gone, ObjectiveTeam::cyan}},
         "'' took the cyan flag.",
         CtfCue::taken},
        {{CtfObjectiveEvent::Returned{gone, CtfFlagReturnCause::teammateTouch,
                                      ObjectiveTeam::gold}},
         "'' returned the gold flag.",
         CtfCue::returned},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        // The text needs the core to look up the name, whereas the cue follows from the kind of
        // event alone.
        EXPECT_EQ(ctfEffectOfEvent(core, c.event), toAll(c.text));
        EXPECT_EQ(ctfCueOfEvent(c.event), c.cue);
    }
}

}  // namespace
}  // namespace CtfInstallTest
}  // namespace QzGameMachine
