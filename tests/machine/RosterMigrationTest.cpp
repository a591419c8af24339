/*
 * Moves the occupants of a finished source machine into a fresh target machine with migrateRoster
 * and inspects the resulting commit. Sources come from StateBuilder and targets mostly from
 * freshTarget, and the tests then read slots, bot brains, duel queue, effects and generator from
 * the committed core. Who the occupants are comes from the source, while clock, generator and game
 * mode come from the target. A roster that cannot be moved gives an error in place of a commit.
 */
#include "machine/RosterMigration.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/types/ExternalText.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace RosterMigrationTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatKind;
using TestStates::SeatLife;
using TestStates::StateBuilder;

constexpr MachineEpoch kTargetEpoch{8};

// A fresh machine of the next epoch with the builder world, its host clock
// at nowNs.
VersionedState freshTarget(RespawnMode mode, uint64_t nowNs = 0) {
    Core core = StateBuilder(mode).core();
    core.monotonicNow = MonotonicTimeNs{nowNs};
    // The map id has to carry the same epoch as the VersionedState returned below, so it is
    // replaced in the builder's world.
    TestStates::editWorld(core, [](InstalledWorld& w) { w.mapId = MapId{kTargetEpoch, {}}; });
    // Starting at revision 1 is why the tests expect revision 2 after a successful migration.
    return VersionedState{std::move(core), kTargetEpoch, Revision{1}};
}

// The result can be null, so tests assert on it before reading through it. They use the pointer
// only while the commit that owns the core is alive.
const ActiveSlot* activeIn(const Core& core, uint64_t slot) {
    return SlotPhase::activeOf(core.slots[slot].phase);
}

// A spectator still holds an active slot. Only the Absent life tells it from a player, so a slot
// check alone is not enough.
bool spectating(const ActiveSlot& active) {
    return std::holds_alternative<PlayerLife::Absent>(active.actor.life.value);
}

TEST(MigrateRoster, RefusesWhatIsNotAFreshTargetOrAFinishedSource) {
    const VersionedState target = freshTarget(RespawnMode::ffa);
    const VersionedState source = StateBuilder().human(0).bot(1).state(40);
    Core occupied = target.core;
    // Only the record of slot 3 is taken from the other core, so the rest of the target stays as
    // freshTarget made it.
    occupied.slots[3] = StateBuilder().human(3).core().slots[3];
    Core noMap = StateBuilder().withoutWorld().core();
    struct Case {
        const char* name;
        VersionedState target;
        VersionedState source;
    };
    // Each row spoils one side and pairs it with the plain target or source, which ties the
    // refusal to the named defect.
    const std::vector<Case> cases = {
        {"target without a map", VersionedState{noMap, kTargetEpoch, Revision{1}}, source},
        {"target with an occupant", VersionedState{occupied, kTargetEpoch, Revision{1}}, source},
        {"source without a map", target, StateBuilder().withoutWorld().state()},
        // The reservation in slot 6 comes after two occupants who would migrate.
        {"source with a client connecting", target,
         StateBuilder().human(0).bot(1).reserve(6, 77).state(40)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::expected<Commit, Error> result = migrateRoster(c.target, c.source);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), (Error{Error::invalidState{}}));
    }
}

TEST(MigrateRoster, AnEmptySourceCommitsOneRevisionWithNobody) {
    const VersionedState target = freshTarget(RespawnMode::tdm);
    const std::expected<Commit, Error> commit =
        migrateRoster(target, StateBuilder().gameTime(5000).state(12));
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    // The commit is based on the target's version. The source is only read and its revision 12
    // plays no part.
    EXPECT_EQ(commit->baseVersion, target.version());
    EXPECT_EQ(commit->state.revision, Revision{2});
    EXPECT_TRUE(commit->effects.empty());
    // Full equality also shows that the source's game time of 5000 does not leak into the new
    // machine.
    EXPECT_EQ(commit->state.core, target.core);
}

TEST(MigrateRoster, HumansKeepTheirIdentityClientAndIdleFlag) {
    // The two seats differ in occupant epoch, 3 against the default 0, so an epoch that is reset
    // or taken from the wrong slot shows up.
    Core sourceCore =
        StateBuilder(RespawnMode::tdm)
            .seat(2, Seat{.team = RespawnTeam::gold, .score = 9, .name = "two", .occupantEpoch = 3})
            .seat(5, Seat{.team = RespawnTeam::cyan, .name = "five"})
            .core();
    // Only slot 5 is made idle, so a migration that set the flag to one fixed value would fail for
    // one of the two. The std::get calls throw if the seat is not an active human.
    std::get<HumanClient>(std::get<ActiveSlot>(sourceCore.slots[5].phase.value).actor.kind.value)
        .idle = true;
    const VersionedState source{sourceCore, TestStates::kEpoch, Revision{30}};
    // The builder's client timeout is 1000 ns.
    const VersionedState target = freshTarget(RespawnMode::ffa, 50'000);
    const std::expected<Commit, Error> commit = migrateRoster(target, source);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& core = commit->state.core;

    struct Expected {
        uint64_t slot;
        uint64_t epoch;
        uint64_t client;
        bool idle;
        uint64_t deadlineNs;
        const char* name;
    };
    // Deadlines are counted from the target's clock of 50'000 ns. The client of slot 2 gets one
    // timeout, 50'000 + 1'000 = 51'000, while the idle client of slot 5 gets 6'000 ns and ends at
    // 56'000.
    for (const Expected& e :
         {Expected{2, 3, 102, false, 51'000, "two"}, Expected{5, 0, 105, true, 56'000, "five"}}) {
        SCOPED_TRACE(e.slot);
        const ActiveSlot* active = activeIn(core, e.slot);
        ASSERT_NE(active, nullptr);
        EXPECT_EQ(ActiveSlot::actorId(*SlotIndex::tryOf(e.slot), *active), seatId(e.slot, e.epoch));
        // The slot's epoch counter has to move along with the occupant. Starting it anew could
        // give a later occupant an epoch that was already used.
        EXPECT_EQ(core.slots[e.slot].occupantEpochs, sourceCore.slots[e.slot].occupantEpochs);
        EXPECT_EQ(active->actor.kind,
                  ActorKind::human(HumanClient{e.client, MonotonicTimeNs{e.deadlineNs}, e.idle}));
        EXPECT_EQ(active->actor.name, e.name);
        // Score and team are a newcomer's of the new machine.
        EXPECT_EQ(active->actor.score, 0);
        EXPECT_EQ(active->actor.team, RespawnTeam::unassigned);
        EXPECT_TRUE(std::holds_alternative<AlivePlayer>(active->actor.life.value));
    }
    // Two humans were admitted, yet the migration counts as a single revision.
    EXPECT_EQ(commit->state.revision, Revision{2});
}

// The bot in slot 0 sits before the human in slot 4 whose deadline overflows. Since the result is
// an error and not a commit, no roster with only the bot in it can come out.
TEST(MigrateRoster, ADeadlinePastTheClockRefusesTheWholeMigration) {
    const VersionedState source = StateBuilder().bot(0).human(4).state(3);
    // With the timeout of 1000 ns the deadline would be UINT64_MAX - 999 + 1000, one more than 64
    // bits can hold.
    const VersionedState target = freshTarget(RespawnMode::ffa, UINT64_MAX - 999);
    const std::expected<Commit, Error> result = migrateRoster(target, source);
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), (Error{Error::monotonicClockOverflow{}}));
}

TEST(MigrateRoster, BotsGetAFreshBrainOfTheirProfileAndHoldReady) {
    Core sourceCore = StateBuilder()
                          .seat(1, Seat{.kind = SeatKind::bot, .name = "Newb", .occupantEpoch = 6})
                          .seat(4, Seat{.kind = SeatKind::bot, .name = "Sniper"})
                          .core();
    // The seed 999 must not survive: the profile is kept, but the brain is started again from the
    // target's generator. The default brain of slot 4 is expected to come back as legacyV1.
    sourceCore.bots[1] = BotBrain::initialize(BotProfile::expertV1, 999);
    sourceCore.bots[4] = BotBrain{};
    const VersionedState target = freshTarget(RespawnMode::ffa);
    const std::expected<Commit, Error> commit =
        migrateRoster(target, VersionedState{sourceCore, TestStates::kEpoch, Revision{3}});
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& core = commit->state.core;
    // Read from the target as it was before the migration, because admitting occupants may advance
    // the generator in the committed core.
    const uint64_t generator = target.core.rng.state;
    // The seed is the generator mixed with occupant epoch and slot, so bots admitted together
    // start differently. Here 6 ^ 1 = 7 for slot 1 and 0 ^ 4 = 4 for slot 4.
    EXPECT_EQ(core.bots[1], BotBrain::initialize(BotProfile::expertV1, generator ^ 6 ^ 1));
    EXPECT_EQ(core.bots[4], BotBrain::initialize(BotProfile::legacyV1, generator ^ 0 ^ 4));
    for (uint64_t slot : {1u, 4u}) {
        const ActiveSlot* active = activeIn(core, slot);
        ASSERT_NE(active, nullptr);
        EXPECT_TRUE(ActorKind::isBot(active->actor.kind));
        EXPECT_TRUE(active->actor.input.ready);
        EXPECT_EQ(active->actor.name, slot == 1 ? "Newb" : "Sniper");
    }
}

TEST(MigrateRoster, SpectatorsArriveAsSpectatorsQueuedInDuelLikeModes) {
    const VersionedState source = StateBuilder(RespawnMode::ffa)
                                      .human(0)
                                      .seat(3, Seat{.life = SeatLife::spectating, .name = "three"})
                                      .state(8);
    // The source is an ffa machine both times, so the queueing can only follow from the target's
    // mode.
    for (RespawnMode mode : {RespawnMode::ffa, RespawnMode::duel}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const std::expected<Commit, Error> commit = migrateRoster(freshTarget(mode), source);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        const ActiveSlot* three = activeIn(commit->state.core, 3);
        ASSERT_NE(three, nullptr);
        EXPECT_TRUE(spectating(*three));
        const bool queued = mode == RespawnMode::duel;
        // In duel the queue holds slot 3 alone. The player of slot 0 must not appear in it.
        EXPECT_EQ(commit->state.core.match.duelQueue,
                  queued ? std::vector<uint64_t>{3} : std::vector<uint64_t>{});
        // The text is built for place 1, as the spectator is the only one waiting, and is
        // addressed to that actor alone.
        const TransientEffect queueText = TransientEffect::sendText(
            MessageAudience::actor(seatId(3)), duelQueueText(1).bytes(), std::string());
        const std::vector<TransientEffect>& effects = commit->effects.list();
        // Counting equal effects lets other effects be in the list, but catches a queue text that
        // is sent twice or sent in ffa.
        EXPECT_EQ(std::count(effects.begin(), effects.end(), queueText), queued ? 1 : 0);
    }
}

TEST(MigrateRoster, ASpectatorDrawsNoSiteAndTelefragsNobody) {
    // One spawn site: the player of slot 0 stands on it when the spectator
    // of slot 1 is admitted.
    VersionedState target = freshTarget(RespawnMode::ffa);
    Core core = target.core;
    TestStates::editWorld(core, [](InstalledWorld& w) { w.spawns.sites.resize(1); });
    // The world was changed in a copy of the core, so the target is wrapped again at the same
    // epoch and revision to remain a fresh one.
    target = VersionedState{std::move(core), kTargetEpoch, Revision{1}};
    const VersionedState source =
        StateBuilder()
            .seat(0, Seat{.name = "player"})
            .seat(1, Seat{.life = SeatLife::spectating, .name = "watcher"})
            .state(5);
    const std::expected<Commit, Error> commit = migrateRoster(target, source);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const ActiveSlot* player = activeIn(commit->state.core, 0);
    ASSERT_NE(player, nullptr);
    EXPECT_TRUE(std::holds_alternative<AlivePlayer>(player->actor.life.value));
    // A second body placed on the only site would have cost the player its life or changed a
    // score, so both are checked.
    EXPECT_EQ(player->actor.score, 0);
    EXPECT_TRUE(spectating(*activeIn(commit->state.core, 1)));

    // Without the spectator the generator ends where it ends with it: the
    // spectator drew nothing.
    const VersionedState playerOnly = StateBuilder().seat(0, Seat{.name = "player"}).state(5);
    // Both runs start from the same target and thus from the same generator state, which makes
    // their end states comparable.
    const std::expected<Commit, Error> alone = migrateRoster(target, playerOnly);
    ASSERT_TRUE(alone.has_value());
    EXPECT_EQ(commit->state.core.rng, alone->state.core.rng);
}

}  // namespace
}  // namespace RosterMigrationTest
}  // namespace QzGameMachine
