/*
 * Checks what a spawn commit does to the game state. A request pairs an actor with a working core
 * in which it is expected to stand alive; the committed core still shows it dead or spectating,
 * and that decides between the farthest-first walk and the uniform draw. The commit places the
 * body at the site and telefrags the living actors touching it, while a refusal yields an error
 * instead of a new state. Duel filling builds on this, moving queued spectators into free seats
 * within one commit. States are values, so a test can compare the result with the state it began
 * from.
 */
#include "machine/spawn/SpawnSiteTransaction.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "machine/model/MovementFloatState.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine {
namespace SpawnSiteTransactionTest {
namespace {

using TestStates::editCore;

using namespace TestStates;
using QzGamelogicModel::F32Bits;
using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using QzGamelogicModel::Vec3F32;
using QzGamelogicModel::Geometry::Float64::Vec3;

GameplayRng advanced(GameplayRng rng, uint64_t draws) {
    for (uint64_t i = 0; i < draws; ++i) rng = GameplayRng::next(rng).rng;
    return rng;
}

// The first seed from 1 up whose first drawn value has the given lowest bit.
uint64_t seedWithFirstBit(uint64_t bit) {
    // bit must be 0 or 1; the search has no limit and would not end for another value. The seed is
    // returned rather than the generator, as the tests store it through GameplayRng::seed.
    for (uint64_t seed = 1;; ++seed) {
        if ((GameplayRng::next(GameplayRng::seed(seed)).output & 1u) == bit) return seed;
    }
}

void setSites(Core& core, std::vector<SpawnSiteF32> sites) {
    editWorld(core, [&](InstalledWorld& world) { world.spawns.sites = std::move(sites); });
}

Actor& occupant(Core& core, uint64_t slot) {
    return activeAt(core, slot).actor;
}
const Actor& occupant(const Core& core, uint64_t slot) {
    return std::get<ActiveSlot>(core.slots[slot].phase.value).actor;
}

void putAt(Core& core, uint64_t slot, const Vec3F32& position) {
    PlayerLife& life = occupant(core, slot).life;
    // The body is built anew, so resources and timers set earlier are lost; change them after this
    // call, as the telefrag refusal test does.
    AlivePlayer body = bodyAt(position);
    body.resources.health = 100;
    // A corpse stays a corpse and just its body is replaced; any other life, including a
    // spectator's, turns into a living player.
    if (auto* dead = std::get_if<DeadPlayer>(&life.value)) {
        dead->body = body;
    } else {
        life = PlayerLife{body};
    }
}

const AlivePlayer& aliveBody(const Core& core, uint64_t slot) {
    return std::get<AlivePlayer>(occupant(core, slot).life.value);
}

bool isDead(const Core& core, uint64_t slot) {
    // False also covers a spectator, who has no body, so it does not by itself mean alive.
    return std::holds_alternative<DeadPlayer>(occupant(core, slot).life.value);
}

// A prepared spawn of the occupant of slot (epoch 0): in the working core
// it stands alive at the interim site with recognisable resources and
// timers, its pose revision one above the committed one.
SpawnSelectionRequest prepared(const VersionedState& state, uint64_t slot) {
    Candidate candidate = Candidate::start(state);
    AlivePlayer body = bodyAt(at(0, 0, 0));
    body.resources = Resources{100, 25, 3, 4, 5};
    body.runtime.nextFireAt = 777;
    body.poseRevision = PoseRevision{5};
    // Only the candidate's core changes. The committed state keeps the actor dead or spectating,
    // and whether there is a death position is read from there.
    occupant(candidate.core, slot).life = PlayerLife{body};
    return SpawnSelectionRequest{seatId(slot), std::move(candidate)};
}

VersionedState stateOf(Core core) {
    // Starting at revision 3 lets the tests see one commit as revision 4, however many steps it
    // contains.
    return VersionedState{std::move(core), kEpoch, Revision{3}};
}

bool hasTextContaining(const std::vector<TransientEffect>& effects, const std::string& part) {
    for (const TransientEffect& effect : effects) {
        const auto* text = std::get_if<TransientEffect::SendText>(&effect.value);
        if (text != nullptr && text->text.find(part) != std::string::npos) return true;
    }
    return false;
}

// Index of the first text holding part, or the list's size.
size_t textIndex(const std::vector<TransientEffect>& effects, const std::string& part) {
    for (size_t i = 0; i < effects.size(); ++i) {
        const auto* text = std::get_if<TransientEffect::SendText>(&effects[i].value);
        if (text != nullptr && text->text.find(part) != std::string::npos) return i;
    }
    // A missing text sorts after any found one, so a plain less-than check passes when the second
    // text is absent; its presence has to be asserted as well.
    return effects.size();
}

TEST(SpawnSiteTransactionTest, TelefragDiameterIsTwiceThePlayerRadius) {
    const struct {
        int16_t radius;
        uint32_t bits;
    } cases[] = {{16, 0x42000000u}, {1, 0x40000000u}, {32767, 0x477FFE00u}};
    // The patterns are 32.0, 2.0 and 65534.0. The last is twice the largest int16_t, so the
    // doubling has to happen in a wider type.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radius);
        Rules rules = validRules(RespawnMode::ffa);
        rules.playerRadius = c.radius;
        EXPECT_EQ(telefragDiameter(rules), F32Bits{c.bits});
    }
}

TEST(SpawnSiteTransactionTest, TouchMaskOverBodiesAndCorpsesWithinTheDiameter) {
    Core core = StateBuilder()
                    .human(0)
                    .human(1)
                    .human(2, SeatLife::dead)
                    .human(3, SeatLife::spectating)
                    .bot(4)
                    .bot(5)
                    .bot(6)
                    .core();
    const float beyond = std::bit_cast<float>(uint32_t{0x42000001u});  // just above 32.0
    putAt(core, 0, at(32, 0, 0));
    putAt(core, 1, at(beyond, 0, 0));
    putAt(core, 2, at(20, 20, 0));  // 800: a corpse counts
    putAt(core, 4, at(0, 0, -32));
    putAt(core, 5, at(23, 23, 0));         // 1058 > 1024
    putAt(core, 6, at(18.5f, 18.5f, 16));  // (342.25 + 342.25) + 256 = 940.5
    const double diameter = 32.0;
    // Bits 0, 2, 4 and 6 are set. Slot 0 lies at exactly 32 and counts, slot 1 one float step
    // further does not; slot 3 spectates and slot 7 is free, so neither has a position to compare.
    EXPECT_EQ(touchingFloat64Mask(core, Vec3{0, 0, 0}, diameter), 0b01010101);
    // This bit pattern is a NaN. Ordered comparisons with it are false, so no body counts as
    // touching.
    EXPECT_EQ(touchingFloat64Mask(core, Vec3{0, 0, 0}, std::bit_cast<double>(0x7FF8000000000000u)),
              0);
    EXPECT_EQ(tryPhysicalFloat64Position(core, SlotIndex::at<3>()), std::nullopt);
    EXPECT_EQ(tryPhysicalFloat64Position(core, SlotIndex::at<2>()), (Vec3{20, 20, 0}));
    EXPECT_EQ(tryPhysicalFloat64Position(core, SlotIndex::at<7>()), std::nullopt);
}

TEST(SpawnSiteTransactionTest, SpawningTeamOnlyForThatOccupant) {
    const Core core =
        StateBuilder(RespawnMode::tdm).human(1, SeatLife::alive, RespawnTeam::gold).core();
    // A stale epoch or an empty slot gives unassigned rather than an error, so another occupant's
    // team is not taken over.
    EXPECT_EQ(spawningTeam(core, seatId(1)), RespawnTeam::gold);
    EXPECT_EQ(spawningTeam(core, seatId(1, 4)), RespawnTeam::unassigned);
    EXPECT_EQ(spawningTeam(core, seatId(2)), RespawnTeam::unassigned);
}

TEST(SpawnSiteTransactionTest, PlacementMovesTheBodyAndTurnsAPendingView) {
    Core core = StateBuilder().human(0, SeatLife::spectating).human(1, SeatLife::spectating).core();
    setSites(core, {SpawnSiteF32{at(0.1f, -64, 8), 12288, RespawnTeam::unassigned}});
    // Slot 0 has a forced view still to be delivered, slot 1 one that is held as a lock. Placement
    // rewrites the first and must leave the second alone.
    const ForcedViewDelivery pending = forcedViewFor(seatId(0), 1);
    occupant(core, 0).forcedView = ForcedViewState{pending, std::nullopt, ViewRevision{1}};
    const ForcedViewState lockedView{
        std::nullopt, ClientForcedViewLock{forcedViewFor(seatId(1), 2), 4}, ViewRevision{2}};
    occupant(core, 1).forcedView = lockedView;
    const VersionedState state = stateOf(core);

    for (const uint64_t slot : {0u, 1u}) {
        SCOPED_TRACE(slot);
        SpawnSelectionRequest request = prepared(state, slot);
        const AlivePlayer before = aliveBody(request.candidate.core, slot);
        const std::expected<Commit, Error> commit = commitSpawnSelection(state, request);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        EXPECT_EQ(commit->state.revision, Revision{4});
        const Core& after = commit->state.core;
        const AlivePlayer& body = aliveBody(after, slot);
        EXPECT_EQ(body.position, at(0.1f, -64, 8));
        EXPECT_EQ(body.previousPosition, at(0.1f, -64, 8));
        EXPECT_EQ(body.velocity, at(0, 0, 0));
        // The movement state is rebuilt for the site as well; left as it was, it would still
        // describe the interim one.
        EXPECT_EQ(body.movement, canonicalMovementAt(at(0.1f, -64, 8)));
        EXPECT_EQ(body.view, (View{12288, 0}));
        EXPECT_EQ(body.resources, before.resources);
        EXPECT_EQ(body.runtime, before.runtime);
        EXPECT_EQ(body.poseRevision, before.poseRevision);
        // On the uniform path one draw is used even for a single site, unlike the death path,
        // where a sole candidate costs none.
        EXPECT_EQ(after.rng, advanced(state.core.rng, 1));
        if (slot == 0) {
            // The delivery keeps its id and the view revision stays at 1; just the angles are
            // replaced, so it remains the same pending delivery.
            const ForcedViewDelivery turned{pending.id, View{12288, 0}};
            EXPECT_EQ(occupant(after, 0).forcedView,
                      (ForcedViewState{turned, std::nullopt, ViewRevision{1}}));
        } else {
            EXPECT_EQ(occupant(after, 1).forcedView, lockedView);
        }
    }
}

TEST(SpawnSiteTransactionTest, RefusalsInOrder) {
    const VersionedState base = stateOf(StateBuilder().human(0, SeatLife::dead).bot(3).core());

    Core noWorld = base.core;
    noWorld.installedWorld = std::nullopt;
    noWorld.mapRevisions = CounterState::next(0);
    const VersionedState unmapped = stateOf(noWorld);
    EXPECT_EQ(commitSpawnSelection(unmapped, prepared(unmapped, 0)).error(),
              Error(Error::mapNotInstalled{}));

    // Capture the flag on a map of team sites only: an unassigned player has none.
    Core ctf = StateBuilder(RespawnMode::ctf).human(0, SeatLife::dead).core();
    const VersionedState ctfState = stateOf(ctf);
    SpawnSelectionRequest ctfRequest = prepared(ctfState, 0);
    EXPECT_EQ(commitSpawnSelection(ctfState, ctfRequest).error(),
              Error(Error::ineligibleSpawn{seatId(0)}));
    // The team is read from the working core.
    occupant(ctfRequest.candidate.core, 0).team = RespawnTeam::cyan;
    EXPECT_TRUE(commitSpawnSelection(ctfState, ctfRequest).has_value());

    // The touch core holds a body on the site that the working core lacks.
    Core single = base.core;
    setSites(single, {SpawnSiteF32{at(512, 512, 0), 0, RespawnTeam::unassigned}});
    const VersionedState singleState = stateOf(single);
    SpawnSelectionRequest request = prepared(singleState, 0);
    request.candidate.core.slots[3].phase = SlotPhase::free();
    // Touches are measured in the core passed last but resolved in the working core. The bot in
    // the touch core sets bit 3, while slot 3 of the working core is free, so the mask 0b1000
    // cannot be answered and is reported in the error.
    EXPECT_EQ(selectSpawnCandidate(singleState, request, singleState.core).error(),
              Error(Error::geometryMaskUnresolvable{0b1000}));

    // Not alive in the working core when the body is placed.
    SpawnSelectionRequest stillDead = prepared(singleState, 0);
    stillDead.candidate.core = singleState.core;
    // Slot 3 lies dead there: resolvable, but no victim.
    PlayerLife& bot = occupant(stillDead.candidate.core, 3).life;
    // As a corpse the bot resolves to no victim, which leaves the actor's own dead state as the
    // cause of the refusal.
    bot = PlayerLife{DeadPlayer{std::get<AlivePlayer>(bot.value), GameTime{0}}};
    EXPECT_EQ(commitSpawnSelection(singleState, stillDead).error(),
              Error(Error::combatantNotAlive{seatId(0)}));
}

TEST(SpawnSiteTransactionTest, OwnCorpseDoesNotRejectTheSite) {
    // The nearer site lies under the respawning actor's corpse; an even
    // first value picks it and nothing else is drawn.
    Core core = StateBuilder().human(0, SeatLife::dead).core();
    setSites(core, {SpawnSiteF32{at(0, 0, 0), 0, RespawnTeam::unassigned},
                    SpawnSiteF32{at(900, 0, 0), 0, RespawnTeam::unassigned}});
    // The walk starts at the site 900 away, sees an even value and runs on to the last, the one
    // under the corpse. The corpse touches it, but the asking slot's own bit is dropped.
    core.rng = GameplayRng::seed(seedWithFirstBit(0));
    const VersionedState state = stateOf(core);
    const std::expected<Commit, Error> commit = commitSpawnSelection(state, prepared(state, 0));
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    EXPECT_EQ(aliveBody(commit->state.core, 0).position, at(0, 0, 0));
    EXPECT_EQ(commit->state.core.rng, advanced(core.rng, 1));
    EXPECT_TRUE(commit->effects.empty());
}

TEST(SpawnSiteTransactionTest, AnOccupiedPickIsStruckOutOnTheDeathPath) {
    // The farther site holds a living bot: an odd first value picks it, it
    // is rejected and the nearer one is taken without another draw.
    Core core = StateBuilder().human(0, SeatLife::dead).bot(1).core();
    setSites(core, {SpawnSiteF32{at(100, 0, 0), 0, RespawnTeam::unassigned},
                    SpawnSiteF32{at(900, 0, 0), 0, RespawnTeam::unassigned}});
    putAt(core, 1, at(900, 0, 16));
    core.rng = GameplayRng::seed(seedWithFirstBit(1));
    const VersionedState state = stateOf(core);
    const std::expected<Commit, Error> commit = commitSpawnSelection(state, prepared(state, 0));
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    EXPECT_EQ(aliveBody(commit->state.core, 0).position, at(100, 0, 0));
    // Striking out the site spares the bot: on the death path a telefrag is left for when no other
    // candidate remains.
    EXPECT_FALSE(isDead(commit->state.core, 1));
    EXPECT_EQ(commit->state.core.rng, advanced(core.rng, 1));
}

// Slot 0 spawns (a spectator in the committed core, so the uniform path) on
// the only site, where living bots stand in slots 5 and 2 and a corpse in
// slot 3; slot 4's bot stands just out of reach.
Core crowdedSite(MatchPhase phase) {
    StateBuilder builder;
    builder.phase(phase).human(0, SeatLife::spectating);
    builder.seat(2, Seat{.kind = SeatKind::bot, .name = "two"});
    builder.seat(3, Seat{.kind = SeatKind::bot, .life = SeatLife::dead, .name = "three"});
    builder.seat(4, Seat{.kind = SeatKind::bot, .name = "four"});
    builder.seat(5, Seat{.kind = SeatKind::bot, .name = "five"});
    Core core = builder.core();
    setSites(core, {SpawnSiteF32{at(200, 200, 0), 0, RespawnTeam::unassigned}});
    // Distances to the site are 20, 0, 33 and 32 for slots 2 to 5. With a reach of 32, inclusive,
    // slot 4 stays clear and slot 5 is touched right at the limit.
    putAt(core, 2, at(200, 220, 0));
    putAt(core, 3, at(200, 200, 0));
    putAt(core, 4, at(233, 200, 0));
    putAt(core, 5, at(200, 200, 32));
    return core;
}

TEST(SpawnSiteTransactionTest, TheOnlySiteIsUsedAndItsLivingOccupantsDieInSlotOrder) {
    const VersionedState state = stateOf(crowdedSite(MatchPhase::warmup));
    const std::expected<Commit, Error> commit = commitSpawnSelection(state, prepared(state, 0));
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& after = commit->state.core;
    EXPECT_EQ(aliveBody(after, 0).position, at(200, 200, 0));
    EXPECT_TRUE(isDead(after, 2));
    EXPECT_TRUE(isDead(after, 5));
    EXPECT_FALSE(isDead(after, 4));
    const std::vector<TransientEffect>& effects = commit->effects.list();
    ASSERT_TRUE(hasTextContaining(effects, "'two' was telefragged by"));
    ASSERT_TRUE(hasTextContaining(effects, "'five' was telefragged by"));
    EXPECT_LT(textIndex(effects, "'two'"), textIndex(effects, "'five'"));
    // The site draw is stored before the telefrags draw their death cues.
    EXPECT_EQ(after.rng, advanced(state.core.rng, 3));
}

TEST(SpawnSiteTransactionTest, NoTelefragAfterTheMatch) {
    const VersionedState state = stateOf(crowdedSite(MatchPhase::postMatch));
    const std::expected<Commit, Error> commit = commitSpawnSelection(state, prepared(state, 0));
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    EXPECT_EQ(aliveBody(commit->state.core, 0).position, at(200, 200, 0));
    // After the match the actor may overlap living bodies: the spawn goes through, nobody dies, no
    // text is sent and just the site draw is used.
    EXPECT_FALSE(isDead(commit->state.core, 2));
    EXPECT_FALSE(isDead(commit->state.core, 5));
    EXPECT_TRUE(commit->effects.empty());
    EXPECT_EQ(commit->state.core.rng, advanced(state.core.rng, 1));
}

TEST(SpawnSiteTransactionTest, ASpawnTelefragThatReachesTheFragLimitEndsTheMatchAtCommit) {
    Core core = crowdedSite(MatchPhase::active);
    core.rules.fragLimit = 1;
    const VersionedState state = stateOf(core);
    const std::expected<Commit, Error> commit = commitSpawnSelection(state, prepared(state, 0));
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    // The telefrag scores for the spawning actor, so a limit of 1 is reached inside the spawn
    // itself and the returned state is already past the match, with slot 0 as the result.
    EXPECT_EQ(commit->state.core.match.phase, MatchPhase::postMatch);
    EXPECT_EQ(commit->state.core.match.result, SlotIndex::at<0>());
    EXPECT_TRUE(hasTextContaining(commit->effects.list(), "Fraglimit hit."));
}

TEST(SpawnSiteTransactionTest, ATelefragRefusalRefusesThePlacement) {
    Core core = crowdedSite(MatchPhase::warmup);
    // Slot 5 is the second victim in slot order. Its refusal discards the whole commit, so neither
    // the placement nor slot 2's death survives.
    std::get<AlivePlayer>(occupant(core, 5).life.value).resources = Resources{30000, 3000, 0, 0, 0};
    const VersionedState state = stateOf(core);
    EXPECT_EQ(commitSpawnSelection(state, prepared(state, 0)).error(),
              Error(Error::unsupportedTelefragResources{seatId(5)}));
}

// ---- Duel seat filling ----

struct DuelSetup {
    // The seated take slots 0 to seated - 1, so queued slots have to lie above those.
    uint64_t seated = 0;           // seated duellists from slot 0 up
    std::vector<uint64_t> queued;  // spectators, queued in this order
    bool singleSite = false;       // one site, on slot 0's body
    RespawnMode mode = RespawnMode::duel;
};

// prefix followed by the slot's digit.
std::string named(const char* prefix, uint64_t slot) {
    std::string name(prefix);
    // One character is appended, so this works for slots 0 to 9; named("q", 5) gives q5.
    name.push_back(static_cast<char>('0' + slot));
    return name;
}

VersionedState duelState(const DuelSetup& setup) {
    StateBuilder builder(setup.mode);
    for (uint64_t slot = 0; slot < setup.seated; ++slot)
        builder.seat(slot, Seat{.kind = SeatKind::bot, .name = named("seat", slot)});
    for (const uint64_t slot : setup.queued)
        builder.seat(slot, Seat{.life = SeatLife::spectating, .name = named("q", slot)});
    Core core = builder.core();
    core.rules.start = StartingResources{100, 0, 10, 10, 10};
    // Queue order is the order given, not slot order: {5, 4} puts slot 5 at the head.
    for (const uint64_t slot : setup.queued) core.match.duelQueue.push_back(slot);
    if (setup.singleSite) setSites(core, {SpawnSiteF32{at(0, 0, 0), 0, RespawnTeam::unassigned}});
    return stateOf(core);
}

TEST(SpawnSiteTransactionTest, DuelFillUnavailable) {
    // The rows fail on different grounds: a mode without duel seats, both seats taken, and nobody
    // queued in the last two.
    const DuelSetup setups[] = {
        {.seated = 0, .queued = {4}, .mode = RespawnMode::tdm},
        {.seated = 2, .queued = {4}},
        {.seated = 0, .queued = {}},
        {.seated = 1, .queued = {}, .mode = RespawnMode::dmm4},
    };
    for (const DuelSetup& setup : setups) {
        SCOPED_TRACE(testing::Message() << setup.seated << " " << setup.queued.size());
        EXPECT_EQ(fillDuelSeats(duelState(setup), false).error(),
                  Error(Error::duelFillUnavailable{}));
    }
}

TEST(SpawnSiteTransactionTest, OneFreeSeatTakesTheHeadOfTheQueue) {
    for (const RespawnMode mode : {RespawnMode::duel, RespawnMode::midairRocket}) {
        SCOPED_TRACE(static_cast<int>(mode));
        const VersionedState state = duelState({.seated = 1, .queued = {5, 4}, .mode = mode});
        const std::expected<Commit, Error> commit = fillDuelSeats(state, false);
        ASSERT_TRUE(commit.has_value()) << repr(commit.error());
        const Core& after = commit->state.core;
        EXPECT_EQ(commit->state.revision, Revision{4});
        EXPECT_TRUE(std::holds_alternative<AlivePlayer>(occupant(after, 5).life.value));
        EXPECT_TRUE(std::holds_alternative<PlayerLife::Absent>(occupant(after, 4).life.value));
        EXPECT_EQ(after.match.duelQueue, std::vector<uint64_t>{4});
        // Placed at a site, not left at the interim one.
        const std::vector<SpawnSiteF32>& sites = (*after.installedWorld)->spawns.sites;
        // The draw may land on any site of the map, so the test accepts whichever one the body
        // stands on.
        bool onSite = false;
        for (const SpawnSiteF32& site : sites)
            onSite = onSite || aliveBody(after, 5).position == site.position;
        EXPECT_TRUE(onSite);
        // The promotion text must be the last effect; std::get throws if something else ends the
        // list.
        const auto& last = std::get<TransientEffect::SendText>(commit->effects.list().back().value);
        EXPECT_EQ(last.text, "Spectator 'q5' has become a player.");
    }
}

TEST(SpawnSiteTransactionTest, TwoPromotionsInOneCommitTheSecondSeesTheFirst) {
    // One site: the first challenger is placed on it, the second lands on
    // the first and telefrags it.
    const VersionedState state = duelState({.seated = 0, .queued = {6, 3, 5}, .singleSite = true});
    // Spectators draw uniformly and untested, so the occupied site is used all the same. Slot 5
    // keeps its place in the queue because both seats are now taken.
    const std::expected<Commit, Error> commit = fillDuelSeats(state, true);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    const Core& after = commit->state.core;
    EXPECT_EQ(commit->state.revision, Revision{4});
    EXPECT_TRUE(isDead(after, 6));
    EXPECT_EQ(aliveBody(after, 3).position, at(0, 0, 0));
    EXPECT_EQ(after.match.duelQueue, std::vector<uint64_t>{5});
    const std::vector<TransientEffect>& effects = commit->effects.list();
    const size_t first = textIndex(effects, "'q6' enters the arena.");
    const size_t second = textIndex(effects, "'q3' enters the arena.");
    const size_t frag = textIndex(effects, "'q6' was telefragged by 'q3'");
    // Checked first because a missing text yields the list size; with frag below it, the two
    // comparisons that follow also show that the other texts were found.
    ASSERT_LT(frag, effects.size());
    EXPECT_LT(first, second);
    EXPECT_LT(second, frag);
}

TEST(SpawnSiteTransactionTest, AChallengerOnTheOtherDuellistsOnlySiteTelefragsIt) {
    // Slot 0's body already stands on the one site, so promoting slot 2 kills its opponent; being
    // seated first gives no protection.
    const VersionedState state = duelState({.seated = 1, .queued = {2}, .singleSite = true});
    const std::expected<Commit, Error> commit = fillDuelSeats(state, false);
    ASSERT_TRUE(commit.has_value()) << repr(commit.error());
    EXPECT_TRUE(isDead(commit->state.core, 0));
    EXPECT_EQ(aliveBody(commit->state.core, 2).position, at(0, 0, 0));
    EXPECT_TRUE(hasTextContaining(commit->effects.list(), "'seat0' was telefragged by 'q2'"));
}

TEST(SpawnSiteTransactionTest, ARefusedPassRefusesTheFilling) {
    VersionedState state = duelState({.seated = 1, .queued = {2}, .singleSite = true});
    editCore(state, [&](Core& changed) {
        std::get<AlivePlayer>(occupant(changed, 0).life.value).resources.health = 40000;
    });
    // The challenger's promotion gets as far as the telefrag, whose refusal comes back for the
    // whole filling; the error names the victim, not slot 2.
    EXPECT_EQ(fillDuelSeats(state, false).error(),
              Error(Error::unsupportedTelefragResources{seatId(0)}));
}

}  // namespace
}  // namespace SpawnSiteTransactionTest
}  // namespace QzGameMachine
