/*
 * Checks how an admission puts a human or bot into a slot. Most tests build a Core, wrap it with
 * stateOf and pass it with an admission to prepareActorAdmission, whose successful result takes
 * one of two forms. A Commit is a finished next state, used when the newcomer gets no live body
 * yet; a SpawnSelectionRequest carries a candidate whose actor stands at an interim site until a
 * real one is selected. The final test calls tryBuildFreshSpawnedActor directly, and the refusal
 * test covers the errors.
 */
#include "machine/spawn/ActorAdmission.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "machine/actor/SpawnBodies.hpp"
#include "machine/types/ExternalText.hpp"
#include "tests/support/StateBuilder.hpp"

namespace QzGameMachine::Step::Internal {
namespace ActorAdmissionTest {
namespace {

using QzGamelogicModel::RespawnMode;
using QzGamelogicModel::RespawnTeam;
using TestStates::activeAt;
using TestStates::editWorld;
using TestStates::kEpoch;
using TestStates::kMap;
using TestStates::Seat;
using TestStates::seatId;
using TestStates::SeatKind;
using TestStates::SeatLife;
using TestStates::StateBuilder;

// Shared game time in milliseconds. Tests that compare join times, input or respawn times must
// build their core with this same value, since the expected actors are derived from it.
constexpr uint64_t kNowMs = 7000;

// The revision is fixed at 4, which is why a commit made from this state is expected at revision
// 5.
VersionedState stateOf(Core core) {
    return VersionedState{std::move(core), kEpoch, Revision{4}};
}

// The counter stands one past the epoch handed out: with the default epoch 2 the slot keeps
// next(3). The empty string is the display name, so join texts for this actor are built from "".
ActorAdmission humanAdmission(uint64_t slot, uint64_t epoch = 2) {
    return ActorAdmission{ActorId{slot, OccupantEpoch{epoch}},
                          CounterState::next(epoch + 1),
                          ActorKind::human(HumanClient{900, MonotonicTimeNs{4000}, false}),
                          std::string(),
                          {},
                          false};
}

// Uses epoch 0 and a counter at 1, as for the first occupant of a slot. Unlike the human
// admission, it carries a name that must reach the actor.
ActorAdmission botAdmission(uint64_t slot, std::string name) {
    return ActorAdmission{ActorId{slot, OccupantEpoch{0}},
                          CounterState::next(1),
                          ActorKind::bot(),
                          std::move(name),
                          {},
                          true};
}

// std::get throws if the slot isn't active, so a wrong phase fails the test. The reference points
// into the core, which must outlive it.
const Actor& occupantAt(const Core& core, uint64_t slot) {
    return std::get<ActiveSlot>(core.slots[slot].phase.value).actor;
}

TransientEffect toAll(const ExternalText& text) {
    return TransientEffect::sendText(MessageAudience::all(), text.bytes(), "");
}

std::vector<TransientEffect> fillerEffects(uint64_t count) {
    return std::vector<TransientEffect>(count,
                                        TransientEffect{TransientEffect::ClockRegressed{1, 2}});
}

// Duel with humans seated in 0 and 1 and a spectator in 5 already queued.
Core fullDuel() {
    Core core = StateBuilder(RespawnMode::duel)
                    .gameTime(kNowMs)
                    .human(0)
                    .human(1)
                    .human(5, SeatLife::spectating)
                    .core();
    // One waiting spectator makes the newcomer second: admitting slot 3 must give {5, 3} and a
    // text for place 2.
    core.match.duelQueue = {5};
    // A non-empty ready list shows that queueing leaves it alone, even for a bot, which is put at
    // its front when it is placed in a team mode.
    core.match.readyActors = {0};
    return core;
}

TEST(ActorAdmission, DuelWithBothSeatsTakenQueuesWithoutABody) {
    for (const bool bot : {false, true}) {
        SCOPED_TRACE(bot);
        const VersionedState state = stateOf(fullDuel());
        ActorAdmission admission = bot ? botAdmission(3, "Newb") : humanAdmission(3);
        admission.priorEffects = fillerEffects(1);
        const std::expected<SpawnPreparation, Error> prepared =
            prepareActorAdmission(state, state.core, admission);
        ASSERT_TRUE(prepared.has_value());
        // std::get also asserts the outcome: a spawn request here would throw.
        const Commit& commit = std::get<Commit>(*prepared);
        EXPECT_EQ(commit.state.revision, Revision{5});

        const Core& core = commit.state.core;
        // Only four fields are set; life, team and forced view stay at their defaults. Comparing
        // the whole slot cell therefore catches a body or view given to a queued player.
        Actor expected;
        expected.kind = admission.kind;
        expected.name = admission.displayName;
        expected.input = freshPlayerInput(GameTime{kNowMs});
        expected.joinTime = GameTime{kNowMs};
        EXPECT_EQ(core.slots[3],
                  (SlotCell{admission.slotCounter, SlotPhase::active(ActiveSlot{
                                                       expected, admission.actor.occupantEpoch})}));
        EXPECT_EQ(core.match.duelQueue, (std::vector<uint64_t>{5, 3}));
        EXPECT_EQ(core.match.readyActors, state.core.match.readyActors);
        // Prior effects come first, then the queue text, addressed to the newcomer alone and not
        // to everyone.
        EXPECT_EQ(commit.effects.list(),
                  (std::vector<TransientEffect>{
                      fillerEffects(1)[0],
                      TransientEffect::sendText(MessageAudience::actor(admission.actor),
                                                duelQueueText(2).bytes(), "")}));
    }
}

TEST(ActorAdmission, AHumanInFreeForAllIsHandedBackForPlacement) {
    const VersionedState state = stateOf(StateBuilder().gameTime(kNowMs).human(0).core());
    const ActorAdmission admission = humanAdmission(4);
    const std::expected<SpawnPreparation, Error> prepared =
        prepareActorAdmission(state, state.core, admission);
    ASSERT_TRUE(prepared.has_value());
    const SpawnSelectionRequest& request = std::get<SpawnSelectionRequest>(*prepared);
    EXPECT_EQ(request.actor, admission.actor);
    // The candidate still names the version it was built from; unlike a Commit, it has no advanced
    // revision at this point.
    EXPECT_EQ(request.candidate.baseVersion, state.version());
    EXPECT_FALSE(request.candidate.matchEnd.has_value());
    EXPECT_TRUE(request.candidate.effects.empty());

    const Core& core = request.candidate.core;
    EXPECT_EQ(core.slots[4].occupantEpochs, CounterState::next(3));
    const Actor& actor = occupantAt(core, 4);
    // The expected body is built at the interim site because no real spawn site has been selected
    // yet.
    const AlivePlayer body = *aliveAtSpawn(RespawnMode::ffa, GameTime{kNowMs}, PoseRevision{0},
                                           spawnConstantsForMode(core.rules), interimSpawnSite);
    Actor expected;
    expected.kind = admission.kind;
    expected.input = freshPlayerInput(GameTime{kNowMs});
    expected.joinTime = GameTime{kNowMs};
    expected.life = PlayerLife{body};
    // The forced view starts from an empty state, so this first one gets view revision 1 and stays
    // pending.
    expected.forcedView =
        tryForceView(kEpoch, kMap, admission.actor, ForcedViewState{}, View{})->state;
    EXPECT_EQ(actor, expected);
    // The expected actor was made with library helpers, so these checks pin the forced view to
    // literal values as well.
    ASSERT_TRUE(actor.forcedView.pending.has_value());
    EXPECT_EQ(actor.forcedView.viewRevision, ViewRevision{1});
    EXPECT_EQ(actor.forcedView.pending->view, (View{0, 0}));

    // The tele-in sound stands at the interim site.
    ASSERT_EQ(core.entities.sounds->size(), state.core.entities.sounds->size() + 1);
    const SoundEntity& sound = core.entities.sounds->back();
    EXPECT_EQ(sound.kind, SoundKind::teleIn);
    EXPECT_EQ(sound.source, ProjectileOwner::byActor(admission.actor));
    EXPECT_EQ(sound.position, QzGamelogicModel::Vec3F32{});
    EXPECT_EQ(sound.velocity, QzGamelogicModel::Vec3F32{});
}

// Traced for the human: cyan has 3 and gold 0, so the newcomer goes to gold. That leaves 3 against
// 1, and moving the bot from slot 2 makes it 2 against 2. The newcomer's text must precede the
// bot's.
TEST(ActorAdmission, TeamModesAnnounceTheTeamBeforeTheRebalance) {
    // Humans on cyan in 0 and 1; a bot on cyan in 2 belongs on gold once a
    // human joins gold.
    StateBuilder builder(RespawnMode::tdm);
    builder.gameTime(kNowMs)
        .human(0, SeatLife::alive, RespawnTeam::cyan)
        .human(1, SeatLife::alive, RespawnTeam::cyan)
        .seat(2, Seat{.kind = SeatKind::bot, .team = RespawnTeam::cyan, .name = "old"});
    Core core = builder.core();
    // A human's admission must leave this list as it is; only the bot cases below add to it.
    core.match.readyActors = {1};
    const VersionedState state = stateOf(core);

    ActorAdmission joining = humanAdmission(4);
    joining.priorEffects = fillerEffects(1);
    const std::expected<SpawnPreparation, Error> human =
        prepareActorAdmission(state, state.core, joining);
    ASSERT_TRUE(human.has_value());
    const Candidate& joined = std::get<SpawnSelectionRequest>(*human).candidate;
    EXPECT_EQ(occupantAt(joined.core, 4).team, RespawnTeam::gold);
    EXPECT_EQ(joined.core.match.readyActors, (std::vector<uint64_t>{1}));
    EXPECT_EQ(joined.effects, (std::vector<TransientEffect>{
                                  fillerEffects(1)[0], toAll(teamJoinedText("", RespawnTeam::gold)),
                                  toAll(teamJoinedText("old", RespawnTeam::gold))}));

    // A bot takes the team the rebalance keeps it on, named by the admission,
    // and goes to the front of the ready list once.
    const struct {
        // With {1}, bot 5 is put in front, giving {5, 1}. With {1, 5} it is already listed, so it
        // is neither repeated nor moved.
        std::vector<uint64_t> before;
        std::vector<uint64_t> after;
    } readyLists[] = {{{1}, {5, 1}}, {{1, 5}, {1, 5}}};
    for (const auto& [ready, readyAfter] : readyLists) {
        SCOPED_TRACE(ready.size());
        Core withReady = core;
        withReady.match.readyActors = ready;
        const VersionedState botState = stateOf(withReady);
        const std::expected<SpawnPreparation, Error> bot =
            prepareActorAdmission(botState, botState.core, botAdmission(5, "Monger"));
        ASSERT_TRUE(bot.has_value());
        const Candidate& added = std::get<SpawnSelectionRequest>(*bot).candidate;
        const Actor& actor = occupantAt(added.core, 5);
        EXPECT_EQ(actor.name, "Monger");
        // A bot gets no forced view, whereas an admitted human with a body has one pending.
        EXPECT_EQ(actor.forcedView, ForcedViewState{});
        EXPECT_EQ(actor.team, RespawnTeam::gold);
        EXPECT_EQ(added.core.match.readyActors, readyAfter);
        // This admission has no prior effects, so the newcomer's own announcement must be the very
        // first effect.
        EXPECT_EQ(added.effects.front(), toAll(teamJoinedText("Monger", RespawnTeam::gold)));
    }
}

TEST(ActorAdmission, ClanArenaArrivalsWaitForTheNextRound) {
    StateBuilder builder(RespawnMode::clanArena);
    builder.gameTime(kNowMs).phase(MatchPhase::active).human(0, SeatLife::alive, RespawnTeam::cyan);
    Core running = builder.core();
    // The round began 100 ms ago, at 6900, with only slot 0 taking part, so slot 3 arrives too
    // late to join it.
    running.match.roundStartedAt = GameTime{kNowMs - 100};
    running.match.roundSlots = {SlotIndex::at<0>()};
    const VersionedState state = stateOf(running);
    // The match fields were edited by hand, so this confirms the starting state obeys the state
    // rules before anything is concluded from it.
    ASSERT_TRUE(VersionedState::wellFormed(state));
    ActorAdmission admission = humanAdmission(3);
    admission.priorEffects = fillerEffects(1);

    const std::expected<SpawnPreparation, Error> dead =
        prepareActorAdmission(state, state.core, admission);
    ASSERT_TRUE(dead.has_value());
    const Commit& commit = std::get<Commit>(*dead);
    const Actor& actor = occupantAt(commit.state.core, 3);
    const DeadPlayer* kept = std::get_if<DeadPlayer>(&actor.life.value);
    ASSERT_NE(kept, nullptr);
    // The respawn time is the admission time itself, with no added delay.
    EXPECT_EQ(kept->respawnAt, GameTime{kNowMs});
    // Health and armor are zero, yet the rockets match the clan arena spawn amount: the dead body
    // keeps that part of its loadout.
    EXPECT_EQ(kept->body.resources.health, 0);
    EXPECT_EQ(kept->body.resources.armor, 0);
    EXPECT_EQ(kept->body.resources.rockets, clanArenaSpawnConstants.rockets);
    EXPECT_EQ(actor.team, RespawnTeam::gold);
    EXPECT_TRUE(actor.forcedView.pending.has_value());
    // With no arrival in the world there is no tele-in sound, so the sound list is unchanged.
    EXPECT_EQ(commit.state.core.entities.sounds, state.core.entities.sounds);
    EXPECT_EQ(commit.effects.list(),
              (std::vector<TransientEffect>{fillerEffects(1)[0],
                                            toAll(teamJoinedText("", RespawnTeam::gold))}));

    // Between rounds the newcomer gets a body and a site.
    Core between = running;
    // These three fields change together: no round is running, no slots belong to one, and the
    // next starts at 8000.
    between.match.roundStartedAt.reset();
    between.match.roundSlots.clear();
    between.match.roundStartsAt = GameTime{kNowMs + 1000};
    const VersionedState betweenState = stateOf(between);
    const std::expected<SpawnPreparation, Error> alive =
        prepareActorAdmission(betweenState, betweenState.core, humanAdmission(3));
    ASSERT_TRUE(alive.has_value());
    const Core& placed = std::get<SpawnSelectionRequest>(*alive).candidate.core;
    EXPECT_TRUE(std::holds_alternative<AlivePlayer>(occupantAt(placed, 3).life.value));
}

TEST(ActorAdmission, RefusesInOrderAndChangesNothing) {
    Core noSites = StateBuilder().gameTime(kNowMs).core();
    // The world stays installed and only its sites are removed, which separates missingSpawn from
    // mapNotInstalled.
    editWorld(noSites, [](InstalledWorld& world) { world.spawns.sites.clear(); });
    // This is 2147481648, 2000 ms short of 2^31, late enough for the dmm4 admission to be refused
    // with gameClockOverflow.
    Core dmm4Late = StateBuilder(RespawnMode::dmm4).gameTime((uint64_t{1} << 31) - 2000).core();
    const struct {
        const char* name;
        Core core;
        uint64_t priorEffects;
        Error error;
    } cases[] = {
        {"no map", StateBuilder().withoutWorld().gameTime(kNowMs).core(), 0,
         Error::mapNotInstalled{}},
        {"no spawn", noSites, 0, Error::missingSpawn{}},
        {"dmm4 protection", dmm4Late, 0, Error::gameClockOverflow{}},
        {"placement effects", StateBuilder(RespawnMode::tdm).core(), maxTransientEffectsPerCommit,
         Error::transientEffectLimitExceeded{}},
        {"queue text", fullDuel(), maxTransientEffectsPerCommit,
         Error::transientEffectLimitExceeded{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const VersionedState state = stateOf(c.core);
        ActorAdmission admission = humanAdmission(3);
        admission.priorEffects = fillerEffects(c.priorEffects);
        EXPECT_EQ(prepareActorAdmission(state, state.core, admission).error(), c.error);
    }
    // Exactly the bound still opens a candidate.
    const VersionedState ffa = stateOf(StateBuilder().core());
    ActorAdmission bounded = humanAdmission(3);
    bounded.priorEffects = fillerEffects(maxTransientEffectsPerCommit);
    EXPECT_TRUE(prepareActorAdmission(ffa, ffa.core, bounded).has_value());
}

TEST(ActorAdmission, AFreshBodyInATeamModeNeedsATeam) {
    const Core core = StateBuilder(RespawnMode::ctf).core();
    const ActorId actor = seatId(2);
    EXPECT_EQ(tryBuildFreshSpawnedActor(core, kEpoch, **core.installedWorld, interimSpawnSite,
                                        actor, ActorKind::bot(), RespawnTeam::unassigned)
                  .error(),
              Error{Error::teamAssignmentRequired{actor}});
    // Only the team differs from the call above, so the refusal there comes from the unassigned
    // team and not from the core, site or actor.
    EXPECT_TRUE(tryBuildFreshSpawnedActor(core, kEpoch, **core.installedWorld, interimSpawnSite,
                                          actor, ActorKind::bot(), RespawnTeam::cyan)
                    .has_value());
}

}  // namespace
}  // namespace ActorAdmissionTest
}  // namespace QzGameMachine::Step::Internal
