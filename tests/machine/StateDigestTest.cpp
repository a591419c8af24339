/*
 * Holds digestOf to the equality of the machine's records: equal content must digest alike and
 * changed content differently. The first test takes the edits from coreChanges, applies each to
 * its own copy of one base core, and compares the digest with the base and all earlier rows. The
 * other tests cover a value that equality ignores, neighbouring optional fields, versioned states
 * and lists of effects.
 */
#include "tests/support/StateDigest.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace StateDigestTest {
namespace {

using QzGamelogicModel::F32Bits;
using StateDigest::digestOf;
using TestStates::activeAt;
using TestStates::edit;

// The name labels a failure in the trace. The change edits the given core in place and must leave
// it unequal to the base, or the test stops at that row.
struct CoreChange {
    std::string name;
    std::function<void(Core&)> change;
};

// One small change per record kind, deep in the nested records and behind
// the shared holders, where a walk that skips a field would miss it.
std::vector<CoreChange> coreChanges() {
    // The rows rely on what teamCore puts where: a reservation in slot 0, an active human in slot
    // 1, a legacy bot brain at index 2 and at least two projectiles. If that layout changes, a
    // std::get here throws or an index misses its element.
    return {
        {"velocity sign bit",
         [](Core& c) {
             auto& body = std::get<AlivePlayer>(activeAt(c, 1).actor.life.value);
             body.velocity.y = F32Bits::negZero;  // == +0.0 as a float, not as a pattern
         }},
        {"exact movement state",
         [](Core& c) {
             auto& body = std::get<AlivePlayer>(activeAt(c, 1).actor.life.value);
             body.movement->velocity.z = -0.0;
         }},
        {"item cooldown",
         [](Core& c) { edit(c.entities.itemCooldowns, [](auto& v) { v[0].availableAtMs += 1; }); }},
        {"generator", [](Core& c) { c.rng.state ^= 1; }},
        {"bot brain", [](Core& c) { std::get<LegacyBotStateV1>(c.bots[2].value).movesLeft += 1; }},
        {"NPC brain",
         [](Core& c) {
             edit(c.entities.npcs,
                  [](auto& v) { v[0].brain = BotBrain::initialize(BotProfile::legacyV1, 1); });
         }},
        {"sound",
         [](Core& c) {
             c.entities =
                 EntityTable::withSound(c.entities, 0, SoundKind::jump, std::nullopt,
                                        TestStates::at(1, 2, 3), TestStates::at(0, 0, 0), 1000);
         }},
        {"rocket owner",
         [](Core& c) {
             edit(c.entities.projectiles,
                  [](auto& v) { v[1].owner = ProjectileOwner::byNpc(DynamicEntityId{119, 0}); });
         }},
        {"human idle flag",
         [](Core& c) { std::get<HumanClient>(activeAt(c, 1).actor.kind.value).idle ^= true; }},
        {"input ready bit", [](Core& c) { activeAt(c, 1).actor.input.ready ^= true; }},
        {"forced view lock dropped",
         [](Core& c) { activeAt(c, 1).actor.forcedView.clientLock.reset(); }},
        {"reservation deadline",
         [](Core& c) {
             auto& r = std::get<SlotReservation>(c.slots[0].phase.value);
             r.deadline.value += 1;
         }},
        {"occupant epochs", [](Core& c) { c.slots[5].occupantEpochs = CounterState::next(1); }},
        {"rule float pattern", [](Core& c) { c.rules.shaftRange.bits ^= 1; }},
        {"world spawn yaw",
         [](Core& c) {
             TestStates::editWorld(c, [](InstalledWorld& w) { w.spawns.sites[0].yaw += 1; });
         }},
        {"runtime trigger target",
         [](Core& c) { edit(c.runtimeTriggers, [](auto& v) { v[0].targets.push_back(0); }); }},
        {"rewind frame time",
         [](Core& c) {
             // The history is built from an empty one with the core's own NPCs, so frames the base
             // may have held are dropped.
             c.rewind = retainRewindFrameOf(RewindHistory{}, {}, *c.entities.npcs, 990);
         }},
        {"journal decision",
         [](Core& c) { edit(c.deliveries.journal, [](auto& v) { v[0].decidedAtMs += 1; }); }},
        {"weapon recipient",
         [](Core& c) { edit(c.deliveries.recipients, [](auto& r) { r[1]->journalLow += 1; }); }},
        {"training goal", [](Core& c) { c.trainingGoal->startAfterNpcDeaths = 2; }},
        {"ready list order", [](Core& c) { c.match.readyActors = {2, 1}; }},
        {"duel queue", [](Core& c) { c.match.duelQueue = {1}; }},
        {"post-match cause", [](Core& c) { c.postMatchActor->cause = MatchEndCause::timeLimit; }},
        {"shaft hits", [](Core& c) { c.shaftHits = 1; }},
        {"client timeout", [](Core& c) { c.clientTimeout.value += 1; }},
        {"contact resolution flag", [](Core& c) { c.contactResolutionOpen = false; }},
        {"challenge",
         [](Core& c) {
             c.challenge = ChallengeRun{Shared<std::vector<ChallengeTrack>>({{1, 2}}),
                                        Challenge{{0}, false}, std::nullopt, GameTime{5}};
         }},
        {"sacrifice round",
         [](Core& c) {
             c.sacrificeRound = SacrificeRoundState{
                 SacrificeOpeningSoul{SacrificeOpeningSoul::Waiting{GameTime{0}}}};
         }},
    };
}

TEST(StateDigestTest, EqualCoresDigestAlikeAndEveryChangedFieldIsSeen) {
    const Core base = TestStates::teamCore();
    const uint64_t baseDigest = digestOf(base);
    // Built again: equal content in holders of its own.
    EXPECT_EQ(digestOf(TestStates::teamCore()), baseDigest);
    // A copy may share holders with the base, while the core above has its own. Both must match,
    // so the digest cannot depend on addresses.
    EXPECT_EQ(digestOf(Core(base)), baseDigest);

    std::vector<uint64_t> seen{baseDigest};
    for (const CoreChange& row : coreChanges()) {
        SCOPED_TRACE(row.name);
        // Each row starts from the untouched base, so the changes do not add up and their order
        // does not matter.
        Core changed = base;
        row.change(changed);
        // Checked before the digest, so that a row which changes nothing is reported as a bad row
        // and not as a digest that missed a field.
        ASSERT_FALSE(changed == base);
        const uint64_t d = digestOf(changed);
        EXPECT_NE(d, baseDigest);
        // Rows must also differ from each other. Several of them add 1 to some field, and a digest
        // that merely summed the fields would give those the same value.
        for (const uint64_t other : seen) {
            EXPECT_NE(d, other);
        }
        seen.push_back(d);
    }
}

TEST(StateDigestTest, FollowsEqualityOfCountersAndEmptyPlaces) {
    Core a = TestStates::freshCore();
    Core b = a;
    // An exhausted counter's stale value takes no part in equality.
    a.reservationSerials = CounterState{CounterState::Tag::exhausted, 5};
    // 5 and 9 compare equal once the tag is exhausted, so the digest has to leave the value out
    // for that tag.
    b.reservationSerials = CounterState{CounterState::Tag::exhausted, 9};
    ASSERT_TRUE(a == b);
    EXPECT_EQ(digestOf(a), digestOf(b));

    // Moving a value from one optional place to its neighbour is a change.
    Core c = TestStates::teamCore();
    Core d = c;
    // Afterwards c holds 7 only as the countdown and d holds 7 only as the end time. A digest that
    // fed in just the values present, without marking the empty places, would see the same input
    // twice.
    c.match.countdownEndsAt = GameTime{7};
    d.match.endedAt = GameTime{7};
    // The resets clear whatever teamCore may have set, so that each core has exactly one of the
    // two places filled.
    d.match.countdownEndsAt.reset();
    c.match.endedAt.reset();
    ASSERT_FALSE(c == d);
    EXPECT_NE(digestOf(c), digestOf(d));
}

TEST(StateDigestTest, VersionedStatesAndEffectListsDigestTheirWholeContent) {
    const VersionedState state{TestStates::teamCore(), TestStates::kEpoch, Revision{3}};
    const VersionedState same{TestStates::teamCore(), TestStates::kEpoch, Revision{3}};
    const VersionedState later{TestStates::teamCore(), TestStates::kEpoch, Revision{4}};
    const VersionedState otherEpoch{TestStates::teamCore(), MachineEpoch{8}, Revision{3}};
    EXPECT_EQ(digestOf(state), digestOf(same));
    EXPECT_NE(digestOf(state), digestOf(later));
    EXPECT_NE(digestOf(state), digestOf(otherEpoch));
    // Epoch and revision must enter the digest, so a versioned state cannot digest like its bare
    // core.
    EXPECT_NE(digestOf(state), digestOf(state.core));

    const TransientEffect toAll = TransientEffect::sendText(MessageAudience::all(), "ab", "");
    const TransientEffect toOne =
        TransientEffect::sendText(MessageAudience::actor(TestStates::kHumanId), "ab", "");
    // Joined together, "a" and "b" give the same bytes as "ab" and an empty text. Only a digest
    // that marks where each text ends tells this effect from toAll.
    const TransientEffect split = TransientEffect::sendText(MessageAudience::all(), "a", "b");
    const TransientEffect clock{TransientEffect::ClockRegressed{1, 2}};
    const TransientEffect clockSwapped{TransientEffect::ClockRegressed{2, 1}};
    // Some lists hold the same effects in another order, and the last two hold the same number
    // under different alternatives. Order and kind must therefore both count.
    const std::vector<std::vector<TransientEffect>> lists = {
        {},
        {toAll},
        {toOne},
        {split},
        {toAll, clock},
        {clock, toAll},
        {toAll, clockSwapped},
        {TransientEffect{TransientEffect::ReservationIdsExhausted{1}}},
        {TransientEffect{TransientEffect::OccupantEpochsExhausted{1}}},
    };
    for (std::size_t i = 0; i < lists.size(); ++i) {
        // A plain vector and the TransientEffects made from it must digest alike. The dereference
        // needs tryOfList to accept each list, the empty one included.
        EXPECT_EQ(digestOf(lists[i]), digestOf(*TransientEffects::tryOfList(lists[i])));
        // Stopping below i compares each pair once, which makes 36 pairs for the nine lists.
        for (std::size_t j = 0; j < i; ++j) {
            SCOPED_TRACE(testing::Message() << "lists " << j << " and " << i);
            EXPECT_NE(digestOf(lists[i]), digestOf(lists[j]));
        }
    }
}

}  // namespace
}  // namespace StateDigestTest
}  // namespace QzGameMachine
