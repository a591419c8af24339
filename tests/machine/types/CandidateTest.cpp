#include "machine/types/Candidate.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/support/CoreFixtures.hpp"

namespace QzGameMachine {
namespace CandidateTest {
namespace {

using namespace CoreFixtures;

std::vector<TransientEffect> numberedEffects(uint64_t count, uint64_t first = 0) {
    std::vector<TransientEffect> effects;
    effects.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        effects.push_back(TransientEffect{TransientEffect::ReservationIdsExhausted{first + i}});
    }
    return effects;
}

// A state with a world, triggers, occupied slots, cooldowns and rewind frames.
VersionedState busyState(Revision revision) {
    Core core = Core::initial(Rules{}, MonotonicDurationNs{10}, 5);
    InstalledWorld world;
    world.mapId = MapId{MachineEpoch{2}, MapRevision{0}};
    world.items.items.resize(50);
    core.installedWorld = Shared<InstalledWorld>(world);
    core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(std::vector<RuntimeTrigger>(4));
    core = Core::setSlot(std::move(core), slot(0),
                         activeCell(0, humanActor(1, aliveAt(vec(1, 2, 3)))));
    core = Core::setSlot(std::move(core), slot(3), activeCell(2, botActor(aliveAt(vec(4, 5, 6)))));
    core.entities = *EntityTable::tryWithItemCooldown(core.entities, 7, 900);
    for (uint64_t t = 0; t < 20; ++t) {
        core.gameNow = GameTime{t * 10};
        core = retainRewindFrame(std::move(core));
    }
    return VersionedState{std::move(core), MachineEpoch{2}, revision};
}

TEST(CandidateStart, OpensOnTheStatesVersionWithNothingPending) {
    for (const uint64_t revision : {uint64_t{0}, uint64_t{41}, UINT64_MAX}) {
        SCOPED_TRACE(revision);
        const VersionedState state = busyState(Revision{revision});
        const Candidate candidate = Candidate::start(state);
        EXPECT_EQ(candidate.baseVersion, (MachineVersion{MachineEpoch{2}, Revision{revision}}));
        EXPECT_EQ(candidate.core, state.core);
        EXPECT_TRUE(candidate.effects.empty());
        EXPECT_FALSE(candidate.matchEnd.has_value());
    }
}

TEST(CandidateStart, SharesTheLargePartsOfTheState) {
    const VersionedState state = busyState(Revision{3});
    const Candidate candidate = Candidate::start(state);
    EXPECT_TRUE(candidate.core.installedWorld->sharesWith(*state.core.installedWorld));
    EXPECT_TRUE(candidate.core.runtimeTriggers.sharesWith(state.core.runtimeTriggers));
    EXPECT_TRUE(
        candidate.core.entities.itemCooldowns.sharesWith(state.core.entities.itemCooldowns));
    EXPECT_TRUE(candidate.core.entities.sounds.sharesWith(state.core.entities.sounds));
    EXPECT_TRUE(candidate.core.deliveries.recipients.sharesWith(state.core.deliveries.recipients));
    // The newest rewind frame is the same object, not a copy.
    EXPECT_EQ(&candidate.core.rewind.newest(), &state.core.rewind.newest());
}

TEST(CandidateDiscard, LeavesTheStateUntouched) {
    const VersionedState state = busyState(Revision{8});
    // Built anew, so a change made through a shared part would show.
    const VersionedState rebuilt = busyState(Revision{8});
    const auto* worldBefore = Core::worldOf(state.core);
    {
        Candidate candidate = Candidate::start(state);
        Core& core = candidate.core;
        core = Core::setSlot(std::move(core), slot(0), emptySlotCell);
        core = Core::setSlot(std::move(core), slot(5), activeCell(0, humanActor(9, PlayerLife{})));
        core.gameNow = GameTime{5000};
        core = retainRewindFrame(std::move(core));
        core.entities = EntityTable::withSound(std::move(core.entities), 8, SoundKind::death3,
                                               std::nullopt, vec(0, 0, 0), vec(0, 0, 0), 5000);
        core.entities = *EntityTable::tryWithItemCooldown(core.entities, 7, 1);
        core.runtimeTriggers = Shared<std::vector<RuntimeTrigger>>(std::vector<RuntimeTrigger>(1));
        core.installedWorld.reset();
        core.match.phase = MatchPhase::active;
        core.rng = GameplayRng::next(core.rng).rng;
        candidate.effects.push_back(TransientEffect::sendText(MessageAudience::all(), "hi", ""));
        candidate.matchEnd =
            MatchEndRequest{ActorId{5, OccupantEpoch{0}}, MatchEndCause::timeLimit};
        ASSERT_FALSE(candidate.core == state.core);
    }
    EXPECT_EQ(state, rebuilt);
    EXPECT_EQ(Core::worldOf(state.core), worldBefore);
    EXPECT_EQ(state.core.rewind.size(), 20u);
    EXPECT_TRUE(state.core.entities.sounds->empty());
    EXPECT_EQ(EntityTable::itemAvailableAt(state.core.entities, 7), 900u);
    EXPECT_EQ(state.core.runtimeTriggers->size(), 4u);
}

TEST(TransientEffectBuilderAppend, BoundedAt4080InOrder) {
    struct Case {
        uint64_t held;
        uint64_t more;
        bool accepted;
    };
    const std::vector<Case> cases = {
        {0, 0, true},      {0, 4080, true}, {0, 4081, false}, {4000, 80, true},
        {4000, 81, false}, {4080, 0, true}, {4080, 1, false}, {1, 4080, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.held << " + " << c.more);
        const TransientEffectBuilder builder{numberedEffects(c.held)};
        const std::vector<TransientEffect> more = numberedEffects(c.more, c.held);
        const std::optional<TransientEffectBuilder> joined =
            TransientEffectBuilder::tryAppend(builder, more);
        ASSERT_EQ(joined.has_value(), c.accepted);
        if (joined) {
            EXPECT_EQ(joined->effects, numberedEffects(c.held + c.more));
        }
    }
    EXPECT_TRUE(TransientEffectBuilder::empty().effects.empty());
}

TEST(TransientEffectsOfList, KeepsAtMost4080Unchanged) {
    for (const uint64_t count : {uint64_t{0}, uint64_t{1}, uint64_t{4080}, uint64_t{4081}}) {
        SCOPED_TRACE(count);
        const std::optional<TransientEffects> effects =
            TransientEffects::tryOfList(numberedEffects(count));
        ASSERT_EQ(effects.has_value(), count <= maxTransientEffectsPerCommit);
        if (effects) {
            EXPECT_EQ(effects->list(), numberedEffects(count));
        }
    }
    EXPECT_EQ(*TransientEffects::tryOfList({}), TransientEffects{});
}

TEST(TransientEffectKinds, TagsInSchemaOrderAndTextsAsBytes) {
    const std::string withZero("a\0b", 3);
    const std::vector<std::pair<TransientEffect, uint8_t>> cases = {
        {{TransientEffect::ReservationIdsExhausted{1}}, 0},
        {{TransientEffect::OccupantEpochsExhausted{1}}, 1},
        {{TransientEffect::ClockRegressed{5, 9}}, 2},
        {TransientEffect::sendText(MessageAudience::actor(ActorId{1, OccupantEpoch{2}}), withZero,
                                   "major"),
         3},
    };
    for (const auto& [effect, tag] : cases) {
        SCOPED_TRACE(static_cast<int>(tag));
        EXPECT_EQ(effect.tag(), tag);
    }
    const auto& text = std::get<TransientEffect::SendText>(cases[3].first.value);
    EXPECT_EQ(text.text.size(), 3u);
    EXPECT_FALSE(TransientEffect::sendText(MessageAudience::all(), withZero, "") ==
                 TransientEffect::sendText(MessageAudience::all(), std::string("a\0c", 3), ""));
}

}  // namespace
}  // namespace CandidateTest
}  // namespace QzGameMachine
