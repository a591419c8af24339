/*
 * Checks how the touches of one frame turn into at most one transition of a sacrifice round. A
 * case gives a round, three slot masks and a game time; resolveSacrificeContacts receives them
 * with a core of eight living players, and its answer, a round with an optional transition, is
 * compared as a whole. The masks are resolved against the core into participants in rising slot
 * order, so the core supplies team and identity and the lower slot wins a tie. The later tests
 * look at that resolving step and at the two search helpers by themselves.
 */
#include "machine/objectives/SacrificeContact.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/machine/types/CoreFixtures.hpp"

namespace QzGameMachine {
namespace SacrificeContactTest {
namespace {

using namespace CoreFixtures;
using QzGamelogicModel::RespawnTeam;
using T = SacrificeTransition;
using O = SacrificeObelisk;

// Shared by arena and the participant helpers. An actor id includes the epoch, so a different
// value in one of them would make a recorded carrier a stranger to the core.
constexpr uint64_t epoch = 3;

// The team is set by the helper and has to agree with arena's seating: cyanAt fits slots 0, 1, 3
// and 6, and goldAt fits 2, 4, 5 and 7.
SacrificeParticipant cyanAt(uint64_t slot) {
    return SacrificeParticipant{actorId(slot, epoch), ObjectiveTeam::cyan};
}
SacrificeParticipant goldAt(uint64_t slot) {
    return SacrificeParticipant{actorId(slot, epoch), ObjectiveTeam::gold};
}

// Bit s stands for slot s, so bits({6, 2}) is 64 + 4 = 68. The order of the arguments is lost,
// which lets cases list slots out of order to show that the slot number decides. Slots must be
// below 8, since the cast cuts off higher bits.
uint8_t bits(std::initializer_list<uint64_t> slots) {
    unsigned mask = 0;
    for (const uint64_t s : slots) {
        mask |= 1u << s;
    }
    return static_cast<uint8_t>(mask);
}

// Eight living players: cyan in slots 0, 1, 3 and 6, gold in 2, 4, 5 and 7.
Core arena(uint64_t nowMs) {
    Core core = coreIn(QzGamelogicModel::RespawnMode::sacrifice);
    const RespawnTeam teams[] = {RespawnTeam::cyan, RespawnTeam::cyan, RespawnTeam::gold,
                                 RespawnTeam::cyan, RespawnTeam::gold, RespawnTeam::gold,
                                 RespawnTeam::cyan, RespawnTeam::gold};
    for (uint64_t s = 0; s < 8; ++s) {
        core = withActor(std::move(core), s,
                         ActorSeat{.name = "p", .occupantEpoch = epoch, .team = teams[s]});
    }
    core.gameNow = GameTime{nowMs};
    return core;
}

SacrificeRoundState available() {
    return SacrificeRoundState{SacrificeOpeningSoul{SacrificeOpeningSoul::Available{}}};
}
SacrificeRoundState openCarried(const SacrificeParticipant& carrier) {
    return SacrificeRoundState{SacrificeOpeningSoul{carrier}};
}
// A drop at 5000 gives immunity until 6000 and a return at 35000. The motion is left at zero
// because contacts are given as masks here and not worked out from positions.
SacrificeDroppedSoul droppedBy(const SacrificeParticipant& dropper, uint64_t dropAt) {
    return SacrificeDroppedSoul{SacrificeSoulMotion{{}, {}, {}, dropAt + 30000}, dropper.actor,
                                dropAt + 1000};
}
// Cyan's home is the first obelisk, gold's the second.
SacrificeRoundState assigned(SacrificeAssignedSoul soul, ObjectiveTeam owner,
                             SacrificeRoundPoints points = {SacrificeRoundPoints::Running{3, 4}}) {
    // owner is the team the soul is, or was last, secured for. It is separate from the homes,
    // which stay fixed at O::first for cyan.
    return SacrificeRoundState{SacrificeAssignedRound{points, soul, O::first, owner}};
}
SacrificeAssignedSoul secured(uint64_t clockMs) {
    return SacrificeAssignedSoul{SacrificeScoringClock{clockMs}};
}
SacrificeAssignedSoul extracting(const SacrificeParticipant& who, uint64_t elapsedMs) {
    // 640 is the saved scoring clock. It must survive a change of extractor and come back when the
    // extraction is cancelled.
    return SacrificeAssignedSoul{SacrificeExtraction{who, elapsedMs, SacrificeScoringClock{640}}};
}

struct Case {
    std::string name;
    SacrificeRoundState state;
    // In order: the slots touching the soul, those at the first obelisk and those at the second.
    SacrificeContactMasks masks;
    uint64_t nowMs;
    SacrificeContactResult expected;
};

// Expects no transition. The state given may still differ from the case's input, as when another
// opponent takes over an extraction.
SacrificeContactResult same(const SacrificeRoundState& state) {
    return SacrificeContactResult{state, std::nullopt};
}
SacrificeContactResult became(const SacrificeRoundState& state, const T& transition) {
    return SacrificeContactResult{state, transition};
}

// Once the soul is secured, the home of the securing team is searched for opponents. With cyan
// owning and slots 0, 4, 5 and 7 present, slot 0 is passed over as a teammate and slot 4 starts
// extracting. The lowest opponent is looked up again in later frames, so the extraction can change
// hands with its 1700 ms kept and no transition reported. It is cancelled when no opponent is left
// there, even if the old extractor now stands at the other obelisk.
TEST(SacrificeContacts, OneTransitionPerFrameInSlotOrder) {
    // Slot 1 is the dropper, so it is refused up to 5999 and accepted from 6000 on. While it is
    // refused, the search moves on to the next slot in the mask.
    const SacrificeDroppedSoul soul = droppedBy(cyanAt(1), 5000);
    const SacrificeRoundState openDropped{SacrificeOpeningSoul{soul}};
    const SacrificeRoundState assignedDropped = assigned({soul}, ObjectiveTeam::gold);
    const SacrificeRoundState won = assigned(
        secured(0), ObjectiveTeam::gold, {SacrificeRoundPoints::Decided{3, ObjectiveTeam::gold}});
    // In the opening the obelisk reached decides the homes: gold at the first one makes the second
    // cyan's home. A carrier at both at once leaves that choice open, so nothing is delivered.
    // With the homes assigned, the carrier's own home is the one that counts, so touching both
    // still delivers. Teammates of the securing team at their home have no effect, and neither
    // have touches on a soul that is waiting or carried.
    const std::vector<Case> cases = {
        {"available soul: the lower slot of two teams takes",
         available(),
         {bits({6, 2}), 0, 0},
         0,
         became(openCarried(goldAt(2)), T{T::Taken{goldAt(2).actor}})},
        {"the immune dropper lets the next toucher take",
         openDropped,
         {bits({1, 4}), 0, 0},
         5999,
         became(openCarried(goldAt(4)), T{T::Taken{goldAt(4).actor}})},
        {"the dropper takes first once immunity ends",
         openDropped,
         {bits({1, 4}), 0, 0},
         6000,
         became(openCarried(cyanAt(1)), T{T::Taken{cyanAt(1).actor}})},
        {"an assigned dropped soul goes to the lowest accepted toucher",
         assignedDropped,
         {bits({1, 3}), 0, 0},
         5500,
         became(assigned({cyanAt(3)}, ObjectiveTeam::gold), T{T::Taken{cyanAt(3).actor}})},
        {"only the immune dropper touches",
         openDropped,
         {bits({1}), bits({1}), 0},
         5500,
         same(openDropped)},
        {"a waiting soul cannot be touched",
         SacrificeRoundState{SacrificeOpeningSoul{SacrificeOpeningSoul::Waiting{3000}}},
         {0xFF, 0xFF, 0xFF},
         0,
         same(SacrificeRoundState{SacrificeOpeningSoul{SacrificeOpeningSoul::Waiting{3000}}})},

        {"opening carrier at both obelisks delivers nowhere",
         openCarried(goldAt(2)),
         {0, bits({2}), bits({2})},
         0,
         same(openCarried(goldAt(2)))},
        {"opening carrier at the first obelisk only",
         openCarried(goldAt(2)),
         {0, bits({2}), bits({0})},
         0,
         became(SacrificeRoundState{SacrificeAssignedRound{
                    SacrificeRoundPoints{SacrificeRoundPoints::Running{0, 0}}, secured(0),
                    O::second, ObjectiveTeam::gold}},
                T{T::Delivered{goldAt(2).actor, O::first}})},
        {"opening carrier at the second obelisk only",
         openCarried(cyanAt(3)),
         {0, 0, bits({3})},
         0,
         became(SacrificeRoundState{SacrificeAssignedRound{
                    SacrificeRoundPoints{SacrificeRoundPoints::Running{0, 0}}, secured(0),
                    O::second, ObjectiveTeam::cyan}},
                T{T::Delivered{cyanAt(3).actor, O::second}})},
        {"opening carrier at no obelisk, others touch the soul",
         openCarried(cyanAt(3)),
         {0xFF, bits({0}), bits({2})},
         0,
         same(openCarried(cyanAt(3)))},

        {"assigned carrier at the other team's home keeps carrying",
         assigned({goldAt(4)}, ObjectiveTeam::cyan),
         {0, bits({4}), 0},
         0,
         same(assigned({goldAt(4)}, ObjectiveTeam::cyan))},
        {"assigned carrier delivers home even touching both",
         assigned({goldAt(4)}, ObjectiveTeam::cyan),
         {0, bits({4}), bits({4})},
         0,
         became(assigned(secured(0), ObjectiveTeam::gold),
                T{T::Delivered{goldAt(4).actor, O::second}})},

        {"teammates of the securing team at their home are ignored",
         assigned(secured(250), ObjectiveTeam::cyan),
         {0xFF, bits({0, 1, 3, 6}), bits({2})},
         0,
         same(assigned(secured(250), ObjectiveTeam::cyan))},
        {"the lowest opponent at the securing home extracts",
         assigned(secured(250), ObjectiveTeam::cyan),
         {0, bits({0, 5, 7, 4}), 0},
         0,
         became(assigned({SacrificeExtraction{goldAt(4), 0, SacrificeScoringClock{250}}},
                         ObjectiveTeam::cyan),
                T{T::ExtractionStarted{goldAt(4).actor}})},
        {"a lower-slot opponent takes over with the elapsed time",
         assigned(extracting(goldAt(5), 1700), ObjectiveTeam::cyan),
         {0, bits({2, 5}), 0},
         0,
         same(assigned(extracting(goldAt(2), 1700), ObjectiveTeam::cyan))},
        {"and it passes back when he leaves",
         assigned(extracting(goldAt(2), 1800), ObjectiveTeam::cyan),
         {0, bits({5}), 0},
         0,
         same(assigned(extracting(goldAt(5), 1800), ObjectiveTeam::cyan))},
        {"the extractor alone keeps extracting",
         assigned(extracting(goldAt(5), 1800), ObjectiveTeam::cyan),
         {0, bits({5, 6}), 0},
         0,
         same(assigned(extracting(goldAt(5), 1800), ObjectiveTeam::cyan))},
        {"no opponent at the home cancels at once",
         assigned(extracting(goldAt(5), 1800), ObjectiveTeam::cyan),
         {0, bits({0}), bits({5})},
         0,
         became(assigned(secured(640), ObjectiveTeam::cyan), T{T::ExtractionCancelled{}})},
        {"gold's home is the second obelisk",
         assigned(secured(10), ObjectiveTeam::gold),
         {0, bits({0}), bits({2, 6})},
         0,
         became(assigned({SacrificeExtraction{cyanAt(6), 0, SacrificeScoringClock{10}}},
                         ObjectiveTeam::gold),
                T{T::ExtractionStarted{cyanAt(6).actor}})},

        {"a won round ignores every contact", won, {0xFF, 0xFF, 0xFF}, 0, same(won)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(SacrificeRoundState::wellFormed(c.state));
        // The case's time reaches the resolver through the core's game clock, where it decides
        // whether a dropper is still immune.
        EXPECT_EQ(resolveSacrificeContacts(arena(c.nowMs), c.state, c.masks), c.expected);
    }
}

// The excluded seats differ in their reason: slot 1 is dead, 2 is spectating, 3 has no team, 4 is
// reserved and 5 is free. Slots 0, 6 and 7 remain. Their epochs 7, 2 and 5 differ, so the
// identities have to be read from the core.
TEST(SacrificeContacts, OnlyLivingTeamPlayersAreParticipants) {
    Core core = coreIn(QzGamelogicModel::RespawnMode::sacrifice);
    core = withActor(std::move(core), 0,
                     ActorSeat{.name = "p", .occupantEpoch = 7, .team = RespawnTeam::gold});
    core = withActor(
        std::move(core), 1,
        ActorSeat{.name = "p", .life = dead(), .occupantEpoch = 1, .team = RespawnTeam::cyan});
    core = withActor(
        std::move(core), 2,
        ActorSeat{
            .name = "p", .life = spectating(), .occupantEpoch = 1, .team = RespawnTeam::cyan});
    core = withActor(std::move(core), 3,
                     ActorSeat{.name = "p", .occupantEpoch = 1, .team = RespawnTeam::unassigned});
    core = Core::setSlot(std::move(core), slot(4), reservedCell(MachineEpoch{1}, 4, 2, 1, 9));
    // slot 5 is free
    core = withActor(std::move(core), 6,
                     ActorSeat{.name = "p", .occupantEpoch = 2, .team = RespawnTeam::cyan});
    core = withActor(std::move(core), 7,
                     ActorSeat{.name = "p", .occupantEpoch = 5, .team = RespawnTeam::gold});

    const SacrificeParticipant slot0{actorId(0, 7), ObjectiveTeam::gold};
    const SacrificeParticipant slot6{actorId(6, 2), ObjectiveTeam::cyan};
    const SacrificeParticipant slot7{actorId(7, 5), ObjectiveTeam::gold};
    EXPECT_EQ(sacrificeParticipants(core, 0xFF), (SacrificeParticipantList{slot0, slot6, slot7}));
    // Written as 7, 1, 6, the mask still yields slot 6 before slot 7, and the dead player in slot
    // 1 drops out.
    EXPECT_EQ(sacrificeParticipants(core, bits({7, 1, 6})),
              (SacrificeParticipantList{slot6, slot7}));
    EXPECT_EQ(sacrificeParticipants(core, 0), SacrificeParticipantList{});
    // The three masks are resolved independently, so slots 0 and 7 can appear in two lists each,
    // while 2 and 3 are filtered out of the second.
    EXPECT_EQ(SacrificeContactMasks::resolve({bits({0}), bits({2, 3, 7}), 0xFF}, core),
              (SacrificeContactLists{{slot0}, {slot7}, {slot0, slot6, slot7}}));

    // A dead carrier at an obelisk delivers nothing.
    const SacrificeRoundState carried = openCarried({actorId(1, 1), ObjectiveTeam::cyan});
    // Slot 1 is the recorded carrier and its bit is set, but it is missing from the resolved list.
    // The soul is not dropped here either: the round comes back unchanged.
    EXPECT_EQ(resolveSacrificeContacts(core, carried, {0, 0xFF, 0}), same(carried));
}

TEST(SacrificeContacts, SearchHelpers) {
    const SacrificeParticipantList list = {cyanAt(0), cyanAt(1), goldAt(4), goldAt(5)};
    // The first list entry of the other team is returned, so the two cyan entries are skipped to
    // reach slot 4. A list holding just teammates gives nothing.
    EXPECT_EQ(tryFirstOpponent(ObjectiveTeam::cyan, list), goldAt(4));
    EXPECT_EQ(tryFirstOpponent(ObjectiveTeam::gold, list), cyanAt(0));
    EXPECT_EQ(tryFirstOpponent(ObjectiveTeam::gold, {goldAt(4)}), std::nullopt);
    // Accepts by returning a value and rejects by returning nothing. The search hands back what
    // the callback produced, here the slot number 4, and not the participant.
    const auto slotAboveOne = [](const SacrificeParticipant& p) -> std::optional<uint64_t> {
        return p.actor.slot > 1 ? std::optional<uint64_t>{p.actor.slot} : std::nullopt;
    };
    EXPECT_EQ(tryFirstAccepted<uint64_t>(list, slotAboveOne), 4u);
    EXPECT_EQ(tryFirstAccepted<uint64_t>({cyanAt(0)}, slotAboveOne), std::nullopt);
    EXPECT_EQ(tryFirstAccepted<uint64_t>({}, slotAboveOne), std::nullopt);
}

}  // namespace
}  // namespace SacrificeContactTest
}  // namespace QzGameMachine
