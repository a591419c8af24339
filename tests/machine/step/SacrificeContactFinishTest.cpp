/*
 * Checks which players touch the soul and the two obelisks in a sacrifice match, and what those
 * touches do to the round. sacrificeContactMasks reports each target's touches as a mask with one
 * bit per slot, and finishSacrificeContacts returns a core with the resulting round. All tests
 * start from one six-player core placed on or just past the contact limits, then replace its
 * round, phase, mode or a body to reach the case they need.
 */
#include "machine/step/SacrificeContactFinish.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace SacrificeContactFinishTest {
namespace {

using namespace TestStates;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;
using Step::Internal::finishSacrificeContacts;
using Step::Internal::sacrificeContactMasks;

constexpr uint64_t kNow = 8000;
const Vec3F32 kDropped = at(1000, 1000, 0);

// The builder world's layout: the soul spawn at (0, 0, 64), the obelisks at
// (-500, 0, 0) and (500, 0, 0). With the player radius of 16 a body touches
// the soul within 216 and an obelisk within 266.
//
// Slot 0 (cyan) exactly 216 from the soul spawn, slot 1 (gold) just beyond,
// slot 2 (gold) on the dropped soul's spot, slot 3 (cyan) exactly 266 from
// the first obelisk, slot 4 (gold) just beyond the second, slot 5 a corpse on
// the second obelisk.
Core sacrificeCore(MatchPhase phase = MatchPhase::active) {
    Core core = StateBuilder(RespawnMode::sacrifice)
                    .phase(phase)
                    .gameTime(kNow)
                    .human(0, SeatLife::alive, RespawnTeam::cyan)
                    .human(1, SeatLife::alive, RespawnTeam::gold)
                    .human(2, SeatLife::alive, RespawnTeam::gold)
                    .human(3, SeatLife::alive, RespawnTeam::cyan)
                    .human(4, SeatLife::alive, RespawnTeam::gold)
                    .human(5, SeatLife::dead, RespawnTeam::cyan)
                    .core();
    // Each body is in reach of one target at most, so a wrong bit points to one distance check.
    // Slot 3 is 266 from the first obelisk (-234 + 500) but about 243 from the soul spawn, beyond
    // its 216. The 0.0001 offsets are larger than the float spacing at these sizes, so they don't
    // round back onto the limit.
    const Vec3F32 positions[] = {at(216, 0, 64), at(0, 216.0001f, 64),  kDropped,
                                 at(-234, 0, 0), at(500, 0, 266.0001f), at(500, 0, 0)};
    for (uint64_t slot = 0; slot < 6; ++slot) {
        PlayerLife& life = activeAt(core, slot).actor.life;
        if (auto* alive = std::get_if<AlivePlayer>(&life.value)) {
            *alive = bodyAt(positions[slot]);
        } else {
            // A corpse keeps its body inside the dead state, so it is placed there. A slot that
            // was neither alive nor dead would make this std::get throw.
            std::get<DeadPlayer>(life.value).body = bodyAt(positions[slot]);
        }
    }
    // The default round has the soul lying at its spawn, where slot 0 reaches it. Tests that need
    // another state overwrite this field.
    core.sacrificeRound =
        SacrificeRoundState{SacrificeOpeningSoul{SacrificeOpeningSoul::Available{}}};
    return core;
}

SacrificeParticipant participant(uint64_t slot, ObjectiveTeam team) {
    return SacrificeParticipant{seatId(slot), team};
}
SacrificeDroppedSoul droppedSoul() {
    // Both positions are the drop spot, where slot 2 stands, and both times lie ahead of the
    // core's clock: 38000 and 9000 against 8000.
    return SacrificeDroppedSoul{SacrificeSoulMotion{kDropped, kDropped, {}, GameTime{kNow + 30000}},
                                seatId(3), GameTime{kNow + 1000}};
}
// Points, obelisk and team are fixed so that rounds built here differ only in the soul's state.
SacrificeRoundState assigned(SacrificeAssignedSoul soul) {
    return SacrificeRoundState{
        SacrificeAssignedRound{SacrificeRoundPoints{SacrificeRoundPoints::Running{3, 4}},
                               std::move(soul), SacrificeObelisk::first, ObjectiveTeam::cyan}};
}

// Bit n stands for slot n. The soul bit moves from slot 0 to slot 2 when the soul lies at the drop
// spot, and the mask is empty while the soul is waiting, carried, secured or extracting. The
// obelisk masks stay the same in every row and count the corpse in slot 5, so this mask alone
// doesn't mean that a living player is there.
TEST(SacrificeContactMasks, SoulMaskFollowsTheSoulObeliskMasksAlways) {
    constexpr uint8_t atSpawn = 0b1;      // slot 0
    constexpr uint8_t atDrop = 0b100;     // slot 2
    constexpr uint8_t first = 0b1000;     // slot 3
    constexpr uint8_t second = 0b100000;  // slot 5, a corpse
    struct Case {
        const char* name;
        SacrificeRoundState round;
        uint8_t soul;
    };
    const Case cases[] = {
        {"waiting",
         SacrificeRoundState{SacrificeOpeningSoul{SacrificeOpeningSoul::Waiting{GameTime{9000}}}},
         0},
        {"available at the spawn",
         SacrificeRoundState{SacrificeOpeningSoul{SacrificeOpeningSoul::Available{}}}, atSpawn},
        {"carried in the opening",
         SacrificeRoundState{SacrificeOpeningSoul{participant(0, ObjectiveTeam::cyan)}}, 0},
        {"dropped in the opening", SacrificeRoundState{SacrificeOpeningSoul{droppedSoul()}},
         atDrop},
        {"carried", assigned({participant(0, ObjectiveTeam::cyan)}), 0},
        {"dropped", assigned({droppedSoul()}), atDrop},
        {"secured", assigned({SacrificeScoringClock{200}}), 0},
        {"extracting",
         assigned({SacrificeExtraction{participant(2, ObjectiveTeam::gold), 100,
                                       SacrificeScoringClock{0}}}),
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = sacrificeCore();
        core.sacrificeRound = c.round;
        const std::expected<SacrificeContactMasks, Error> masks = sacrificeContactMasks(core);
        ASSERT_TRUE(masks) << repr(masks.error());
        // Comparing the whole struct also checks the obelisk masks in rounds where the soul can't
        // be touched.
        EXPECT_EQ(*masks, (SacrificeContactMasks{c.soul, first, second}));
    }
}

// An active sacrifice match needs both the world's layout and a round. With either one missing,
// both functions return the invariant error, and finishing doesn't pass the core through
// unchanged.
TEST(SacrificeContactMasks, InconsistentCoresAreRefused) {
    Core noLayout = sacrificeCore();
    editWorld(noLayout, [](InstalledWorld& w) { w.sacrificeLayout.reset(); });
    Core noRound = sacrificeCore();
    noRound.sacrificeRound.reset();
    for (const Core& core : {noLayout, noRound}) {
        const std::expected<SacrificeContactMasks, Error> masks = sacrificeContactMasks(core);
        ASSERT_FALSE(masks);
        EXPECT_EQ(masks.error(), Error::internalInvariantViolation{});
        const std::expected<Core, Error> finished = finishSacrificeContacts(core);
        ASSERT_FALSE(finished);
        EXPECT_EQ(finished.error(), Error::internalInvariantViolation{});
    }
}

// Slot 0 is the only one in reach of the available soul, so it becomes the carrier and the round
// stays in its opening. The touches at the obelisks by slots 3 and 5 add no second change.
TEST(SacrificeContactFinishing, TheTouchesMakeTheRoundsOneTransition) {
    const Core start = sacrificeCore();
    const std::expected<Core, Error> finished = finishSacrificeContacts(start);
    ASSERT_TRUE(finished) << repr(finished.error());
    EXPECT_EQ(finished->sacrificeRound,
              SacrificeRoundState{SacrificeOpeningSoul{participant(0, ObjectiveTeam::cyan)}});
    Core rest = *finished;
    // Putting the old round back lets one comparison cover every other field of the core.
    rest.sacrificeRound = start.sacrificeRound;
    EXPECT_EQ(rest, start);  // nothing else changes

    // A carried soul cannot be touched away: the gold player on the carrier
    // changes nothing.
    Core carried = sacrificeCore();
    carried.sacrificeRound = assigned({participant(0, ObjectiveTeam::cyan)});
    std::get<AlivePlayer>(activeAt(carried, 1).actor.life.value) = bodyAt(at(216, 0, 64));
    const std::expected<Core, Error> kept = finishSacrificeContacts(carried);
    ASSERT_TRUE(kept);
    EXPECT_EQ(kept->sacrificeRound, carried.sacrificeRound);
}

// The bodies still touch the soul and the obelisks here, so an unchanged core shows that the phase
// or mode stopped the transition, not a lack of contact.
TEST(SacrificeContactFinishing, NothingOutsideAnActiveSacrificeMatch) {
    struct Case {
        const char* name;
        std::function<void(Core&)> edit;
    };
    const Case cases[] = {
        {"warmup", [](Core& c) { c.match.phase = MatchPhase::warmup; }},
        {"after the match", [](Core& c) { c.match.phase = MatchPhase::postMatch; }},
        {"another mode, even without a round",
         [](Core& c) {
             // A missing round is an error in sacrifice mode, so success here shows that the mode
             // is checked before the round is required.
             c.rules.mode = RespawnMode::tdm;
             c.sacrificeRound.reset();
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Core core = sacrificeCore();
        c.edit(core);
        const std::expected<Core, Error> finished = finishSacrificeContacts(core);
        ASSERT_TRUE(finished);
        EXPECT_EQ(*finished, core);
    }
}

}  // namespace
}  // namespace SacrificeContactFinishTest
}  // namespace QzGameMachine
