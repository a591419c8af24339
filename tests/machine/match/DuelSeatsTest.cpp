/*
 * Checks who counts as seated, how the waiting queue is edited, and how a spectator becomes a
 * player. The queue tests work on a bare MatchState, while the promotion tests wrap a core in a
 * VersionedState and inspect the returned core and effects. promoteSpectatorBody is covered first,
 * through body, view, sound, texts and refusals; promoteDuelChallenger then applies such a
 * promotion to a spectator taken from the queue, within a fuel limit. Some tests put the expected
 * changes back to their old values and compare whole cores, to show that nothing else moved.
 */
#include "machine/match/DuelSeats.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "machine/actor/SlotAccess.hpp"
#include "machine/actor/SpawnBodies.hpp"
#include "machine/types/DeathCues.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace DuelSeatsTest {
namespace {

using TestStates::editCore;

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatKind;
using TestStates::SeatLife;
using TestStates::StateBuilder;

// Unwraps the indices in their given order, so expectations can be written as plain numbers and
// still test ordering.
std::vector<uint64_t> valuesOf(const std::vector<SlotIndex>& slots) {
    std::vector<uint64_t> values;
    for (const SlotIndex s : slots) {
        values.push_back(s.value());
    }
    return values;
}

TEST(SeatedSlots, BodiesAliveOrDeadCountSpectatorsDoNot) {
    StateBuilder builder(RespawnMode::duel);
    // Four kinds of occupancy: a spectator, a dead bot, a reserved slot and a living human. Only
    // the two with a body, 2 and 5, are seated, and two are enough to fill the duel.
    builder.human(0, SeatLife::spectating).bot(2, SeatLife::dead).reserve(3, 50).human(5);
    const Core core = builder.core();
    EXPECT_EQ(valuesOf(seatedSlots(core)), (std::vector<uint64_t>{2, 5}));
    EXPECT_TRUE(duelSeatsFull(core));

    StateBuilder one(RespawnMode::ffa);  // the mode plays no part
    // Three occupants but a single body, and that one dead, so one seat is still open.
    one.human(0, SeatLife::spectating).human(1, SeatLife::dead).human(2, SeatLife::spectating);
    EXPECT_FALSE(duelSeatsFull(one.core()));
}

TEST(SeatedInputReadySlots, KeepsTheGivenOrder) {
    StateBuilder builder(RespawnMode::duel);
    builder.human(0).human(2).human(5);
    Core core = builder.core();
    TestStates::activeAt(core, 2).actor.input.ready = true;
    TestStates::activeAt(core, 5).actor.input.ready = true;
    // Slot 0 is seated but not ready and slot 7 is empty, so both drop out. The remaining 5 and 2
    // keep the order of the request, not slot order.
    const std::vector<SlotIndex> asked = {*SlotIndex::tryOf(5), *SlotIndex::tryOf(0),
                                          *SlotIndex::tryOf(7), *SlotIndex::tryOf(2)};
    EXPECT_EQ(valuesOf(seatedInputReadySlots(core, asked)), (std::vector<uint64_t>{5, 2}));
}

TEST(DuelQueue, EnqueueRemoveAndPosition) {
    struct Case {
        std::string name;
        std::vector<uint64_t> queue;
        bool enqueue;  // else remove
        uint64_t slot;
        std::vector<uint64_t> after;
    };
    // Enqueueing a slot that is already waiting keeps its place and adds no second entry. Removal
    // takes out every entry of the slot, so {5, 3, 5, 1} without 5 becomes {3, 1}, and an absent
    // slot changes nothing.
    const std::vector<Case> cases = {
        {"append", {3, 5}, true, 2, {3, 5, 2}},
        {"queued at the front stays", {3, 5}, true, 3, {3, 5}},
        {"queued at the back stays", {3, 5}, true, 5, {3, 5}},
        {"into an empty queue", {}, true, 0, {0}},
        {"every entry of the slot goes", {5, 3, 5, 1}, false, 5, {3, 1}},
        {"absent slot", {3, 5}, false, 7, {3, 5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MatchState match;
        match.duelQueue = c.queue;
        // A non-default field beside the queue: comparing whole match states then shows that
        // editing the queue leaves the rest alone.
        match.readyActors = {1};
        MatchState expected = match;
        expected.duelQueue = c.after;
        const MatchState result =
            c.enqueue ? enqueueDuel(match, c.slot) : removeFromDuelQueue(match, c.slot);
        EXPECT_EQ(result, expected);
    }

    MatchState match;
    match.duelQueue = {6, 2, 4};
    // Positions count from 1, which leaves 0 free to mean not queued: in {6, 2, 4}, slot 4 is
    // third.
    EXPECT_EQ(duelQueuePosition(match, 6), 1);
    EXPECT_EQ(duelQueuePosition(match, 4), 3);
    EXPECT_EQ(duelQueuePosition(match, 0), 0);
    EXPECT_EQ(duelQueuePosition(MatchState{}, 6), 0);
}

// Besides collecting the texts in order, this expects each one to go to everyone with an empty
// info string. An effect of any other kind makes std::get throw, so callers may pass text effects
// only.
std::vector<std::string> textsOf(const std::vector<TransientEffect>& effects) {
    std::vector<std::string> texts;
    for (const TransientEffect& effect : effects) {
        const auto& send = std::get<TransientEffect::SendText>(effect.value);
        EXPECT_EQ(send.audience, MessageAudience::all());
        EXPECT_EQ(send.info, "");
        texts.push_back(send.text);
    }
    return texts;
}

// The slot must hold an active occupant, since the result of activeOf is dereferenced unchecked.
// The reference points into the core, which has to outlive it.
const Actor& actorAt(const Core& core, uint64_t slot) {
    return SlotPhase::activeOf(core.slots[slot].phase)->actor;
}

// Leaves the team at the Seat default, so a team seen after promotion was given by the promotion.
Seat spectator(std::string name, SeatKind kind = SeatKind::human) {
    return Seat{.kind = kind, .life = SeatLife::spectating, .name = std::move(name)};
}

TEST(PromoteSpectatorBody, AHumanGetsABodyAForcedViewAndAnArrivalSound) {
    StateBuilder builder(RespawnMode::ffa);
    builder.human(0).seat(4, spectator("Ann")).gameTime(5000);
    VersionedState state = builder.state();
    // Unusual starting values, so a body built from anything but the rules of this core would not
    // match.
    editCore(state,
             [&](Core& changed) { changed.rules.start = StartingResources{90, 10, 3, 4, 5}; });
    editCore(state, [&](Core& changed) {
        // Starts with revision 6 and a client lock still held, so the test can see both replaced.
        ForcedViewState& view = TestStates::activeAt(changed, 4).actor.forcedView;
        view.viewRevision = ViewRevision{6};
        view.clientLock = ClientForcedViewLock{TestStates::forcedViewFor(seatId(4), 6), 3};
    });

    const std::expected<SpectatorPromotion, Error> promoted =
        promoteSpectatorBody(state, state.core, seatId(4));
    ASSERT_TRUE(promoted.has_value());
    EXPECT_TRUE(promoted->effects.empty());

    const Actor& actor = actorAt(promoted->core, 4);
    // The expected body is built with the same spawn function, at the current game time and with
    // the edited starting resources, so all its fields are compared at once.
    const AlivePlayer body = *Step::Internal::aliveAtSpawn(
        RespawnMode::ffa, GameTime{5000}, PoseRevision{0}, StartingResources{90, 10, 3, 4, 5},
        Step::Internal::interimSpawnSite);
    EXPECT_EQ(actor.life, PlayerLife{body});
    // The forced view takes the next revision, 6 + 1 = 7, and the revision counter moves with it.
    // The old client lock is dropped.
    const ForcedViewDelivery forced{
        ForcedViewId{TestStates::kEpoch, TestStates::kMap, seatId(4), ViewRevision{7}}, View{0, 0}};
    EXPECT_EQ(actor.forcedView, (ForcedViewState{forced, std::nullopt, ViewRevision{7}}));
    EXPECT_EQ(actor.team, RespawnTeam::unassigned);  // no team outside the team modes

    const std::vector<SoundEntity>& sounds = *promoted->core.entities.sounds;
    // An ASSERT, because the lines below index the first sound and must not run on an empty list.
    ASSERT_EQ(sounds.size(), 1u);
    EXPECT_EQ(sounds[0].kind, SoundKind::teleIn);
    EXPECT_EQ(sounds[0].source, ProjectileOwner::byActor(seatId(4)));
    EXPECT_EQ(sounds[0].position, body.position);
    EXPECT_EQ(sounds[0].velocity, body.velocity);
    EXPECT_EQ(sounds[0].startMs, 5000u);

    // Only the occupant and the sound changed.
    Core rest = promoted->core;
    // Putting the old slot and the old sounds back must give the input core again.
    rest.slots[4] = state.core.slots[4];
    rest.entities.sounds = state.core.entities.sounds;
    EXPECT_EQ(rest, state.core);
}

TEST(PromoteSpectatorBody, ABotKeepsItsForcedViewState) {
    StateBuilder builder(RespawnMode::dmm4);
    builder.seat(2, spectator("Bot", SeatKind::bot));
    VersionedState state = builder.state();
    // The highest revision has no successor, and a human in this state would be refused. A bot
    // gets no forced view, so its promotion succeeds and the counter stays where it is.
    const ForcedViewState last{std::nullopt, std::nullopt,
                               ViewRevision{std::numeric_limits<uint64_t>::max()}};
    editCore(state,
             [&](Core& changed) { TestStates::activeAt(changed, 2).actor.forcedView = last; });
    const std::expected<SpectatorPromotion, Error> promoted =
        promoteSpectatorBody(state, state.core, seatId(2));
    ASSERT_TRUE(promoted.has_value());
    const Actor& actor = actorAt(promoted->core, 2);
    EXPECT_EQ(actor.forcedView, last);
    const AlivePlayer& body = std::get<AlivePlayer>(actor.life.value);
    // Spawn protection in this mode lasts 2000 ms, counted here from game time 0.
    EXPECT_EQ(body.runtime.protectedUntil, 2000u);
    EXPECT_TRUE(VersionedState::wellFormed(
        VersionedState{promoted->core, state.machineEpoch, state.revision}));
}

TEST(PromoteSpectatorBody, IntoARunningClanArenaRoundTheBodyWaitsDead) {
    struct Case {
        std::string name;
        MatchPhase phase;
        bool betweenRounds;
        bool dead;
    };
    // The body waits dead only while the phase is active and no next round is scheduled. A set
    // roundStartsAt marks the pause between rounds, where the newcomer may spawn alive for the
    // round to come.
    const std::vector<Case> cases = {
        {"round being played", MatchPhase::active, false, true},
        {"between two rounds", MatchPhase::active, true, false},
        {"warmup", MatchPhase::warmup, false, false},
        {"after the match", MatchPhase::postMatch, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateBuilder builder(RespawnMode::clanArena);
        builder.seat(3, Seat{.life = SeatLife::spectating, .team = RespawnTeam::gold})
            .gameTime(8000);
        Core core = builder.core();
        core.match.phase = c.phase;
        if (c.betweenRounds) {
            core.match.roundStartsAt = GameTime{9000};
        }
        const VersionedState state{core, TestStates::kEpoch, Revision{0}};
        const std::expected<SpectatorPromotion, Error> promoted =
            promoteSpectatorBody(state, core, seatId(3));
        ASSERT_TRUE(promoted.has_value());
        // In this mode the starting resources come from the clan-arena constants, not from the
        // rules of the core.
        const AlivePlayer body = *Step::Internal::aliveAtSpawn(
            RespawnMode::clanArena, GameTime{8000}, PoseRevision{0},
            Step::Internal::clanArenaSpawnConstants, Step::Internal::interimSpawnSite);
        // The waiting body is the freshly spawned one passed through bodyAtMatchDeath, with the
        // promotion time 8000 as its time of death.
        const PlayerLife expected =
            c.dead ? PlayerLife{DeadPlayer{bodyAtMatchDeath(body), GameTime{8000}}}
                   : PlayerLife{body};
        EXPECT_EQ(actorAt(promoted->core, 3).life, expected);
        EXPECT_EQ(promoted->core.entities.sounds->size(), 1u);  // dead or alive
        EXPECT_TRUE(promoted->effects.empty());                 // the team was set
    }
}

TEST(PromoteSpectatorBody, TheTeamTextComesBeforeTheRebalanceTexts) {
    StateBuilder builder(RespawnMode::tdm);
    // Each team has one member, but the gold one is a bot. Cyan has the only human, and Nu joins
    // gold. B4 starts without a team, so the rebalance has a bot to move and a bot to place.
    builder.seat(0, Seat{.team = RespawnTeam::cyan, .name = "Cy"})
        .seat(1, spectator("Nu"))
        .seat(3, Seat{.kind = SeatKind::bot, .team = RespawnTeam::gold, .name = "B3"})
        .seat(4, Seat{.kind = SeatKind::bot, .name = "B4"});
    const VersionedState state = builder.state();
    const std::expected<SpectatorPromotion, Error> promoted =
        promoteSpectatorBody(state, state.core, seatId(1));
    ASSERT_TRUE(promoted.has_value());
    // Humans 1-1 after the promotion: bot 3 goes to cyan, then bot 4 to gold.
    EXPECT_EQ(textsOf(promoted->effects),
              (std::vector<std::string>{"'Nu' joined the gold team.", "'B3' joined the cyan team.",
                                        "'B4' joined the gold team."}));
    EXPECT_EQ(actorAt(promoted->core, 1).team, RespawnTeam::gold);
}

TEST(PromoteSpectatorBody, RefusalsInOrder) {
    constexpr uint64_t kLastRevision = std::numeric_limits<uint64_t>::max();
    // 2^31 - 2000 plus the 2000 ms of protection is 2^31, one past the signed 32-bit maximum.
    const uint64_t lateMs = (uint64_t{1} << 31) - 2000;  // dmm4 protection would end at 2^31
    struct Case {
        std::string name;
        RespawnMode mode;
        uint64_t nowMs;
        bool world;
        bool spawns;
        uint64_t viewRevision;
        ActorId actor;
        Error error;
    };
    // Each row clears the obstacle of the row before and leaves the later ones in place, so the
    // error returned proves the order of the checks: actor, map, spawn, clock, view revision. The
    // last row switches to duel, where the same late time is no obstacle, to reach the exhausted
    // revision.
    const std::vector<Case> cases = {
        {"stale actor", RespawnMode::dmm4, lateMs, false, false, kLastRevision, seatId(4, 1),
         Error::actorUnavailable{seatId(4, 1)}},
        {"no map", RespawnMode::dmm4, lateMs, false, false, kLastRevision, seatId(4),
         Error::mapNotInstalled{}},
        {"no spawn", RespawnMode::dmm4, lateMs, true, false, kLastRevision, seatId(4),
         Error::missingSpawn{}},
        {"dmm4 clock", RespawnMode::dmm4, lateMs, true, true, kLastRevision, seatId(4),
         Error::gameClockOverflow{}},
        {"view revision", RespawnMode::duel, lateMs, true, true, kLastRevision, seatId(4),
         Error::forcedViewRevisionExhausted{seatId(4)}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        StateBuilder builder(c.mode);
        builder.seat(4, spectator("Ann")).gameTime(c.nowMs);
        if (!c.world) {
            builder.withoutWorld();
        }
        Core core = builder.core();
        // Spawn sites can be cleared only where a world is installed; the rows without one stop at
        // the missing map anyway.
        if (c.world && !c.spawns) {
            TestStates::editWorld(core, [](InstalledWorld& w) { w.spawns.sites.clear(); });
        }
        TestStates::activeAt(core, 4).actor.forcedView.viewRevision = ViewRevision{c.viewRevision};
        const VersionedState state{core, TestStates::kEpoch, Revision{0}};
        const std::expected<SpectatorPromotion, Error> promoted =
            promoteSpectatorBody(state, core, c.actor);
        ASSERT_FALSE(promoted.has_value());
        EXPECT_EQ(promoted.error(), c.error);
    }
}

// Slot 0 plays, slot 2 is free, slots 5 and 6 spectate.
Core challengers(std::vector<uint64_t> queue) {
    // The queue is stored as given, so tests can plant stale entries: slot 0 already plays and
    // slot 2 is empty. Promotion from the queue works here in a team mode, not just in a duel.
    StateBuilder builder(RespawnMode::tdm);
    builder.seat(0, Seat{.team = RespawnTeam::cyan, .name = "Pro"})
        .seat(5, spectator("Five"))
        .seat(6, spectator("Six"));
    Core core = builder.core();
    core.match.duelQueue = std::move(queue);
    return core;
}

TEST(PromoteDuelChallenger, DropsStaleEntriesWithinTheFuel) {
    struct Case {
        std::string name;
        std::vector<uint64_t> queue;
        uint64_t fuel;
        std::optional<uint64_t> promoted;
        std::vector<uint64_t> queueAfter;
    };
    // Each entry looked at costs one unit of fuel, whether it is dropped as stale or promoted.
    // With {2, 0, 5}, fuel 2 is spent on 2 and 0 and leaves 5 waiting; fuel 3 also reaches 5 and
    // promotes it. Running out of fuel or entries is a success without a promotion, and the stale
    // entries already dropped stay dropped.
    const std::vector<Case> cases = {
        {"two stale, then a spectator", {2, 0, 5, 6}, 8, 5, {6}},
        {"fuel 1, stale head", {2, 5}, 1, std::nullopt, {5}},
        {"fuel runs out on stale entries", {2, 0, 5}, 2, std::nullopt, {5}},
        {"fuel reaches the spectator", {2, 0, 5}, 3, 5, {}},
        {"only stale entries", {0, 2, 0}, 8, std::nullopt, {}},
        {"no fuel", {5}, 0, std::nullopt, {5}},
        {"empty queue", {}, 8, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Core core = challengers(c.queue);
        const VersionedState state{core, TestStates::kEpoch, Revision{0}};
        const std::expected<ChallengerPromotion, Error> result =
            promoteDuelChallenger(state, core, true, c.fuel);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(result->core.match.duelQueue, c.queueAfter);
        if (!c.promoted) {
            EXPECT_EQ(result->promoted, std::nullopt);
            EXPECT_TRUE(result->effects.empty());
            // Without a promotion the shortened queue must be the only change.
            Core rest = result->core;
            rest.match.duelQueue = core.match.duelQueue;
            EXPECT_EQ(rest, core);
            continue;
        }
        EXPECT_EQ(result->promoted, seatId(*c.promoted));
        EXPECT_TRUE(PlayerLife::physicallyPresent(actorAt(result->core, *c.promoted).life));
        // One call promotes at most one spectator: slot 6 keeps watching even when fuel is left
        // and it is next in the queue.
        EXPECT_FALSE(PlayerLife::physicallyPresent(actorAt(result->core, 6).life));
    }
}

TEST(PromoteDuelChallenger, ThePromotionTextComesLast) {
    // The flag picks only the wording of the closing text. The team text, which comes from the
    // promotion itself, is the same both times and stays in front.
    for (const bool entersArena : {true, false}) {
        SCOPED_TRACE(entersArena);
        const Core core = challengers({2, 5, 6});
        const VersionedState state{core, TestStates::kEpoch, Revision{0}};
        const std::expected<ChallengerPromotion, Error> result =
            promoteDuelChallenger(state, core, entersArena, 8);
        ASSERT_TRUE(result.has_value());
        EXPECT_EQ(
            textsOf(result->effects),
            (std::vector<std::string>{"'Five' joined the gold team.",
                                      entersArena ? "'Five' enters the arena."
                                                  : "Spectator 'Five' has become a player."}));
    }
}

TEST(PromoteDuelChallenger, PassesOnThePromotionsRefusal) {
    Core core = challengers({2, 5});
    TestStates::editWorld(core, [](InstalledWorld& w) { w.spawns.sites.clear(); });
    const VersionedState state{core, TestStates::kEpoch, Revision{0}};
    // Entry 2 is stale and is passed over before slot 5 fails to spawn. The caller then gets the
    // error alone, with no core, so the shortened queue is not handed back either.
    EXPECT_EQ(promoteDuelChallenger(state, core, true, 8).error(), Error(Error::missingSpawn{}));
}

}  // namespace
}  // namespace DuelSeatsTest
}  // namespace QzGameMachine
